/*
 * Storage-manager capability records: their wire form (hand-written
 * golden bytes), the refusals of unknown types and oversized arrays, and
 * the hand-written conversions, copy, free by allocation mode and dynamic
 * size, with every path checked for what it gives back.
 */
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "common/orv_codec.h"
#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_mem.h"
#include "storage/sm/common/orv_sm_cap_conv.h"
#include "storage/sm/common/orv_sm_common.h"
#include "tests/support/orv_test_log.h"

namespace orv_sm_cap_conv_test {

typedef std::vector<orv_uint8_t> bytes;

// Five bytes, so that the encoded data needs three bytes of padding to reach a multiple of four.
orv_uint8_t cap5[5] = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5};

/* A type-2 record over n bytes of data, with a capability key 0..19. */
orv_sm_sec_t obsd_cap(orv_uint8_t *data, orv_uint32_t n, orv_uint8_t mode = 0)
{
    orv_sm_sec_t s;
    // Clears the whole union and the padding too, so records can be compared with memcmp.
    memset(&s, 0, sizeof s);
    s.type = 2;
    s.u.obsd.key_holder.type = 2;
    for (int i = 0; i < 20; i++)
        s.u.obsd.key_holder.u.capability_key[i] = (orv_uint8_t)i;
    s.u.obsd.cap.size = n;
    // The record only borrows the caller's bytes. Whether it may be freed depends on the mode
    // matching how they were allocated.
    s.u.obsd.cap.data = data;
    s.u.obsd.allo_mode = mode;
    return s;
}

// Returns the encoded bytes as a vector, so tests need not release the encoder's buffer. The
// status goes to rc when one is given.
bytes encode(const orv_codec_desc_t *d, const void *rec, orv_status_t *rc = nullptr)
{
    orv_otw_t *buf = nullptr;
    size_t n = 0;
    orv_status_t st = orv_codec_encode(d, rec, &buf, &n);
    if (rc != nullptr)
        *rc = st;
    bytes out(buf, buf + n);
    // The buffer goes back with the size and pool it was made with, and only if the encoder left
    // one.
    if (buf != nullptr)
        orv_free(buf, n, orv_codec_pool(d));
    return out;
}

/* Decoded records: their bytes in a block of their own. */
struct decoded {
    orv_sm_sec_t rec{};
    // The decoder allocates this block for the bytes the record points to. Nothing here frees it;
    // a test does so through the record.
    void *block = nullptr;
    size_t block_size = 0;
};
orv_status_t decode(const bytes &wire, decoded *out)
{
    return orv_codec_decode(&orv_sm_sec_t_codec_desc, wire.data(), wire.data() + wire.size(), &out->rec, &out->block,
                            &out->block_size, nullptr);
}

orv_uint64_t freelist_puts()
{
    // Flushed first, so puts still held in this thread's cache show in the counter.
    orv_generic_freelist_tcache_flush(orv_sm_cap_single_range_freelist);
    return orv_sm_cap_single_range_freelist->stats.put;
}

// Starts and stops the module around each test, which the single-range freelist used below depends
// on.
class SmCap : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ORV_OK, orv_sm_common_init()); }
    void TearDown() override { orv_sm_common_shutdown(); }
};

TEST_F(SmCap, WireFormsOfBothTypes)
{
    orv_sm_sec_t v;
    memset(&v, 0, sizeof v);
    v.u.value = 0x1122334455667788ull;
    // Type 0 is one byte and three of padding, then the 64-bit value with its low byte first: 12
    // bytes in all.
    EXPECT_EQ((bytes{0, 0, 0, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}), encode(&orv_sm_sec_t_codec_desc, &v));

    orv_sm_sec_t o = obsd_cap(cap5, 5);
    bytes want = {2, 0, 0, 0, /* key holder */ 2, 0, 0, 0};
    for (int i = 0; i < 20; i++)
        want.push_back((orv_uint8_t)i);
    // The size is a little-endian 5, the data is padded from 5 to 8 bytes, and the mode takes one
    // byte plus three of padding. The total is 4 + 4 + 20 + 4 + 8 + 4 = 44.
    want.insert(want.end(), {5, 0, 0, 0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0, 0, 0, /* allo_mode, pad */ 0, 0, 0, 0});
    ASSERT_EQ(44u, want.size());
    EXPECT_EQ(want, encode(&orv_sm_sec_t_codec_desc, &o));
    size_t sz = 0;
    // The computed size has to agree with the bytes actually written, padding included.
    ASSERT_EQ(ORV_OK, orv_sm_sec_t_get_size(&o, &sz));
    EXPECT_EQ(44u, sz);

    /* The transit form: no allocation mode. */
    orv_sm_sec_transit_t t;
    memset(&t, 0, sizeof t);
    t.type = 2;
    t.u.obsd.key_holder = o.u.obsd.key_holder;
    t.u.obsd.cap = o.u.obsd.cap;
    // Without the mode and its padding the transit form is the same bytes less the last four, so
    // 40.
    EXPECT_EQ(bytes(want.begin(), want.end() - 4), encode(&orv_sm_sec_transit_t_codec_desc, &t));

    orv_sm_sec_mac_t mac, back;
    // The values run from 255 down to 128 without repeating, so a shifted or reordered byte would
    // show.
    for (int i = 0; i < 128; i++)
        mac[i] = (orv_uint8_t)(255 - i);
    orv_otw_t wire[128];
    orv_sm_sec_mac_t_marshall(&mac, wire);
    EXPECT_EQ(0, memcmp(wire, mac, 128));
    orv_sm_sec_mac_t_unmarshall(wire, &back);
    EXPECT_EQ(0, memcmp(back, mac, 128));
}

TEST_F(SmCap, UnknownTypesAndOversizedArraysAreRefused)
{
    // Types 0 and 2 are the known ones; these two lie next to them. Decoding and both encoders
    // must answer with 2031.
    for (orv_uint8_t type : {1, 3}) {
        SCOPED_TRACE(type);
        bytes wire = {type, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
        decoded d;
        EXPECT_EQ(2031, decode(wire, &d));
        orv_sm_sec_t s;
        memset(&s, 0, sizeof s);
        s.type = type;
        orv_status_t rc = ORV_OK;
        encode(&orv_sm_sec_t_codec_desc, &s, &rc);
        EXPECT_EQ(2031, rc);
        orv_sm_sec_transit_t t;
        memset(&t, 0, sizeof t);
        t.type = type;
        encode(&orv_sm_sec_transit_t_codec_desc, &t, &rc);
        EXPECT_EQ(2031, rc);
    }

    // One element more than the 10000 at which the array is still accepted.
    std::vector<orv_sm_sec_t> many(10001);
    memset(many.data(), 0, many.size() * sizeof(orv_sm_sec_t));
    orv_sm_sec_a a = {10001, many.data()};
    size_t n = 0;
    orv_test_log_capture cap;
    EXPECT_EQ(2030, orv_sm_sec_a_get_size(&a, &n));
    EXPECT_EQ(2030, orv_sm_sec_a_get_size_core(&a, &n));
    // The count 10001 is 0x2711, written low byte first. As many 12-byte type-0 records follow, so
    // the buffer is complete and the count alone is the reason for the refusal.
    bytes wire = {0x11, 0x27, 0, 0};
    for (int i = 0; i < 10001; i++)
        wire.insert(wire.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const orv_otw_t *p = wire.data();
    size_t core = 0, w = 0;
    EXPECT_EQ(2030, orv_sm_sec_a_get_size_otw_internal(&p, &core, &w, wire.data() + wire.size()));
    EXPECT_EQ(2030, orv_sm_sec_a_get_size_otw_only_internal(&p, &w, wire.data() + wire.size()));
}

/* Whatever mode a peer wrote, a decoded record frees as mode 0; a
 * duplicate's bytes are in the duplicate's block, so it is mode 0 too. */
TEST_F(SmCap, DecodedRecordsAndDuplicatesAreMode0)
{
    for (orv_uint8_t mode : {2, 3}) {
        SCOPED_TRACE(mode);
        // The mode goes out on the wire with the record, which lets the test play a peer that
        // sends 2 or 3.
        orv_sm_sec_t o = obsd_cap(cap5, 5, mode);
        decoded d;
        ASSERT_EQ(ORV_OK, decode(encode(&orv_sm_sec_t_codec_desc, &o), &d));
        EXPECT_EQ(0, d.rec.u.obsd.allo_mode);
        EXPECT_EQ(0, memcmp(cap5, d.rec.u.obsd.cap.data, 5));
        // The data sits at the very start of the decoded block, so freeing the data pointer as
        // mode 0 frees the block.
        EXPECT_EQ(d.block, (void *)d.rec.u.obsd.cap.data);
        const orv_uint64_t puts = freelist_puts();
        orv_sm_sec_t_free_auto(&d.rec); /* the block goes back: ASan shows it */
        // Had the wire's mode 3 been believed, the free would have put the block on the freelist
        // and raised this count.
        EXPECT_EQ(puts, freelist_puts());

        orv_sm_sec_t dup;
        memset(&dup, 0, sizeof dup);
        ASSERT_EQ(ORV_OK, orv_sm_sec_t_dup_simple(&o, &dup));
        EXPECT_EQ(0, dup.u.obsd.allo_mode);
        // The duplicate must have bytes of its own, since cap5 is static storage and must not
        // reach a free.
        EXPECT_NE(cap5, dup.u.obsd.cap.data);
        orv_sm_sec_t_free_auto(&dup);
        EXPECT_EQ(puts, freelist_puts());

        orv_sm_sec_a arr = {1, &o}, *arr_dup = nullptr;
        ASSERT_EQ(ORV_OK, orv_sm_sec_a_dup(&arr, &arr_dup, nullptr));
        EXPECT_EQ(0, arr_dup->data[0].u.obsd.allo_mode);
        // This releases what the array holds, not the array structure, which was allocated
        // separately and goes back on the next line.
        orv_sm_sec_a_free(arr_dup);
        orv_free(arr_dup, sizeof(*arr_dup), orv_codec_pool(&orv_sm_sec_a_codec_desc));
    }
}

TEST_F(SmCap, ConversionsToAndFromTransitForm)
{
    orv_sm_sec_t src = obsd_cap(cap5, 5);
    orv_sm_sec_transit_t t;
    memset(&t, 0, sizeof t);
    ASSERT_EQ(ORV_OK, orv_sm_cap_convert_sm_sec_to_sm_sec_transit(&src, &t));
    EXPECT_EQ(2, t.type);
    EXPECT_EQ(0, memcmp(&src.u.obsd.key_holder, &t.u.obsd.key_holder, sizeof t.u.obsd.key_holder));
    ASSERT_EQ(5u, t.u.obsd.cap.size);
    // The conversion makes its own copy of the bytes, so source and result can be released
    // independently.
    EXPECT_NE(cap5, t.u.obsd.cap.data);
    EXPECT_EQ(0, memcmp(cap5, t.u.obsd.cap.data, 5));
    orv_uint32_t size = 99;
    orv_uint8_t *ptr = nullptr;
    // Hands out the record's size and data pointer without copying; the pointer is good only as
    // long as the transit record keeps its buffer.
    orv_sm_cap_sm_sec_transit__save_cap_otw_pointers(&t, &size, &ptr);
    EXPECT_EQ(5u, size);
    EXPECT_EQ(t.u.obsd.cap.data, ptr);

    orv_sm_sec_t back;
    memset(&back, 0, sizeof back);
    ASSERT_EQ(ORV_OK, orv_sm_cap_convert_sm_sec_transit_to_sm_sec(&t, &back));
    // Mode 2 records that the conversion allocated a separate buffer of exactly the data's size,
    // which the free below relies on.
    EXPECT_EQ(2, back.u.obsd.allo_mode);
    EXPECT_EQ(0, memcmp(cap5, back.u.obsd.cap.data, 5));
    orv_sm_sec_t_free_auto(&back); /* mode 2: a buffer of 5 bytes */
    // Freeing also resets pointer, size and mode, so the record no longer refers to the released
    // bytes.
    EXPECT_EQ(nullptr, back.u.obsd.cap.data);
    EXPECT_EQ(0u, back.u.obsd.cap.size);
    EXPECT_EQ(0, back.u.obsd.allo_mode);
    orv_sm_sec_transit_t_free(&t);

    /* An empty capability: the key holder is copied, then 7. */
    orv_sm_sec_t empty = obsd_cap(nullptr, 0);
    orv_sm_sec_transit_t te;
    memset(&te, 0, sizeof te);
    // The refusal comes late: the type and key holder are already in the target, so a failed
    // conversion does not leave it untouched.
    EXPECT_EQ(ORV_E_INVAL, orv_sm_cap_convert_sm_sec_to_sm_sec_transit(&empty, &te));
    EXPECT_EQ(2, te.type);
    EXPECT_EQ(19, te.u.obsd.key_holder.u.capability_key[19]);
    // The 99 is a marker. With an empty capability the function writes nothing, so the marker must
    // still be there afterwards.
    size = 99;
    ptr = nullptr;
    orv_sm_cap_sm_sec_transit__save_cap_otw_pointers(&te, &size, &ptr);
    EXPECT_EQ(99u, size);

    /* Missing records and types other than 2 (which file-manager replies
     * carry) are refused. */
    orv_sm_sec_t value;
    memset(&value, 0, sizeof value);
    orv_sm_sec_transit_t tv;
    memset(&tv, 0, sizeof tv);
    // Both records are zeroed and so of type 0, which neither direction converts.
    EXPECT_EQ(ORV_E_INVAL, orv_sm_cap_convert_sm_sec_to_sm_sec_transit(&value, &tv));
    EXPECT_EQ(ORV_E_INVAL, orv_sm_cap_convert_sm_sec_transit_to_sm_sec(&tv, &value));
    EXPECT_EQ(ORV_E_INVAL, orv_sm_cap_convert_sm_sec_to_sm_sec_transit(nullptr, &tv));
    EXPECT_EQ(ORV_E_INVAL, orv_sm_cap_convert_sm_sec_transit_to_sm_sec(&t, nullptr));
}

TEST_F(SmCap, CopiesAreMode1AndLeaveTheFreelistAlone)
{
    // A real freelist item, because mode 3 means that the data goes back to this list when the
    // record is freed.
    auto *item = (orv_uint8_t *)orv_freelist_get(orv_sm_cap_single_range_freelist);
    ASSERT_NE(nullptr, item);
    memcpy(item, cap5, 5);
    orv_sm_sec_t src = obsd_cap(item, 5, 3);
    orv_sm_sec_t copy;
    memset(&copy, 0, sizeof copy);
    ASSERT_EQ(ORV_OK, _orv_sm_cap_copy(&src, &copy));
    // The copy does not inherit mode 3. Its bytes are not a freelist item, and putting them there
    // would corrupt the list.
    EXPECT_EQ(1, copy.u.obsd.allo_mode);
    EXPECT_NE(item, copy.u.obsd.cap.data);
    const orv_uint64_t puts = freelist_puts();
    orv_sm_sec_t_free_auto(&copy);
    EXPECT_EQ(puts, freelist_puts());
    orv_sm_sec_t_free_auto(&src); /* mode 3: back to the freelist */
    // Exactly one put for the source, after none for the copy.
    EXPECT_EQ(puts + 1, freelist_puts());
    EXPECT_EQ(nullptr, src.u.obsd.cap.data);
    EXPECT_EQ(0, src.u.obsd.allo_mode);

    orv_sm_sec_t value, vcopy;
    memset(&value, 0, sizeof value);
    value.u.value = 7;
    // The target is filled with 0x5a first, so a type of 0 afterwards proves that the copy wrote
    // it before refusing.
    memset(&vcopy, 0x5a, sizeof vcopy);
    EXPECT_EQ(ORV_E_INVAL, _orv_sm_cap_copy(&value, &vcopy));
    EXPECT_EQ(0, vcopy.type);
    EXPECT_EQ(ORV_E_INVAL, _orv_sm_cap_copy(nullptr, &vcopy));
    // Type 0 is known but not copied, which gives the invalid-argument status; type 3 is not known
    // at all and gives 2031.
    value.type = 3;
    EXPECT_EQ(2031, _orv_sm_cap_copy(&value, &vcopy));
}

TEST_F(SmCap, DynamicSizeByAllocationMode)
{
    orv_uint8_t data[100] = {};
    // Modes 0 and 1 count the capability's size alone, here 100.
    for (orv_uint8_t mode : {0, 1}) {
        orv_sm_sec_t c = obsd_cap(data, 100, mode);
        EXPECT_EQ(100u, orv_sm_sec_t_get_dynamic_size(&c)) << (int)mode;
    }
    orv_sm_sec_t c2 = obsd_cap(data, 100, 2);
    // Mode 2 counts the size and the separate buffer of the same length: 100 + 100.
    EXPECT_EQ(200u, orv_sm_sec_t_get_dynamic_size(&c2));
    auto *item = orv_freelist_get(orv_sm_cap_single_range_freelist);
    orv_sm_sec_t c3 = obsd_cap((orv_uint8_t *)item, 100, 3);
    // Mode 3 counts the size plus the item's real size as the freelist reports it, whatever part
    // of the item the data fills.
    EXPECT_EQ(100u + orv_freelist_item_size_real(orv_sm_cap_single_range_freelist, item),
              orv_sm_sec_t_get_dynamic_size(&c3));
    orv_sm_sec_t_free_auto(&c3);
    orv_sm_sec_t v;
    memset(&v, 0, sizeof v);
    EXPECT_EQ(0u, orv_sm_sec_t_get_dynamic_size(&v));

    orv_test_log_capture cap;
    orv_sm_sec_t c9 = obsd_cap(data, 100, 9);
    // An unknown mode is not an error for the caller: the size alone is counted, as for mode 0,
    // and a log line names the mode.
    EXPECT_EQ(100u, orv_sm_sec_t_get_dynamic_size(&c9));
    EXPECT_TRUE(cap.syslog_has("with type OBSD has unknown allo_mode 9")) << cap.out();
}

/* An unknown mode or type is logged and its memory kept, or a panic under
 * the abort switch. */
TEST_F(SmCap, UnknownModesAndTypesLeakWithALogLine)
{
    orv_uint8_t data[5] = {};
    orv_sm_sec_t c = obsd_cap(data, 5, 9);
    orv_test_log_capture cap;
    orv_sm_sec_t_free_auto(&c);
    EXPECT_TRUE(cap.syslog_has("orv_sm_sec_t_free: leaking core for cap with unknown allocation method 9 at "));
    // The pointer is kept, not cleared: the memory was not released, and data here is on the
    // stack, where a real free would crash.
    EXPECT_EQ(data, c.u.obsd.cap.data);
    orv_sm_sec_t t = c;
    // The mode is still 9, but the log line names the type, so an unknown type is dealt with
    // before the mode is looked at.
    t.type = 4;
    orv_sm_sec_t_free_auto(&t);
    EXPECT_TRUE(cap.syslog_has("orv_sm_sec_t_free: leaking core for cap with unknown cap type 4 at "));
}

TEST(SmCapDeathTest, UnknownModesPanicUnderTheAbortSwitch)
{
    orv_uint8_t data[5] = {};
    orv_sm_sec_t c = obsd_cap(data, 5, 9);
    // The statement runs in a child process, so the abort switch stays off for the other tests.
    // EXPECT_DEATH matches only stderr, so stdout is pointed there first to catch the panic text
    // on either stream.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            orv_mem_enable_abort_bad_op();
            orv_sm_sec_t_free_auto(&c);
        },
        "mem-abort-bad-op enabled, aborting");
}

} // namespace orv_sm_cap_conv_test
