/*
 * The memory family: every decode, duplicate and free touches exactly one
 * out-of-line block (counted through the allocator's entry points), a
 * failed allocation at any point leaves nothing behind, and allocation
 * sets discriminants and counts as asked.
 */
#include <gtest/gtest.h>

#include "common/orv_types_wire.h"
#include "tests/common/types/orv_codec_test_util.h"
#include "tests/common/types/orv_codec_test_wire.h"

namespace orv_codec_mem_test {

using orv_test::alloc_counter;
using orv_test::bytes_t;

orv_uint8_t name_bytes[] = {'v', 'o', 'l', '0', '1'};
orv_uint8_t ab[] = {'a', 'b'};
orv_uint8_t cde[] = {'c', 'd', 'e'};

using orv_test::ipv4;

// The records point into the fixture's own arrays, so a copied fixture would still refer to the
// original's data, and none of these records may be freed through its type's free function. The
// manager state has two arrays that share addrs, two elements from the start and one from the
// third, so its copy has to fit both into a single block.
struct fixture {
    orv_test_addr_t addrs[3] = {ipv4(1), ipv4(2), ipv4(3)};
    orv_string_t strs[2] = {{2, ab}, {3, cde}};
    orv_test_config_t config = {};
    orv_test_names_t names = {{2, strs}, 7};
    orv_test_mgr_state_t state = {{2, addrs}, 5, {1, addrs + 2}, 1, {2, 3}, 4};
    fixture()
    {
        config.addr = ipv4(9);
        config.name = {5, name_bytes};
        config.addrs = {3, addrs};
        config.subnet.type = 0;
    }
};

// One record type with its functions behind untyped pointers, so that the same checks run over
// different types. The free function releases what the value points to, not the record itself;
// whoever allocated the record gives that back separately.
struct family {
    const char *what;
    const orv_codec_desc_t *desc;
    const void *value;
    orv_status_t (*dup)(const void *src, void **dest, size_t *size);
    void (*free)(void *value);
};

// The typed functions come in as template arguments and not as parameters, because the lambdas
// below must capture nothing to convert to plain function pointers.
template <typename T, orv_status_t (*DUP)(const T *, T **, size_t *), void (*FREE)(T *)>
family make(const char *what, const orv_codec_desc_t *desc, const T *value)
{
    return {what, desc, value,
            [](const void *src, void **dest, size_t *size) {
                T *d = (T *)*dest;
                // The typed pointer d starts as the caller's *dest, so null still asks for a new
                // record and anything else is filled in place. It is copied back whatever the
                // status, which lets the tests see what a failed duplicate leaves behind.
                orv_status_t st = DUP((const T *)src, &d, size);
                *dest = d;
                return st;
            },
            [](void *v) { FREE((T *)v); }};
}

// The entries hold addresses inside f, so the fixture must outlive the list.
std::vector<family> families(const fixture &f)
{
    return {
        make<orv_test_config_t, orv_test_config_t_dup, orv_test_config_t_free>("config", &orv_test_config_t_codec_desc,
                                                                              &f.config),
        make<orv_test_names_t, orv_test_names_t_dup, orv_test_names_t_free>("names", &orv_test_names_t_codec_desc,
                                                                           &f.names),
        make<orv_test_mgr_state_t, orv_test_mgr_state_t_dup, orv_test_mgr_state_t_free>(
            "manager state", &orv_test_mgr_state_t_codec_desc, &f.state),
    };
}

// Returns the wire form as a vector, so callers have no buffer to release. Its own allocation goes
// through the counted allocator too: tests call it before they start counting, or reset the
// counter afterwards. The check is an EXPECT because gtest's ASSERT macros cannot be used in a
// function that returns a value.
bytes_t encode(const orv_codec_desc_t *desc, const void *v)
{
    orv_otw_t *buf = nullptr;
    size_t size = 0;
    EXPECT_EQ(orv_codec_encode(desc, v, &buf, &size), ORV_OK);
    bytes_t out(buf, buf + size);
    orv_free(buf, size, ORV_MEM_POOL_ID__ORV_MAIN);
    return out;
}

TEST(CodecMemory, DecodeDupAndFreeEachTouchOneBlock)
{
    fixture f;
    for (const family &fam : families(f)) {
        SCOPED_TRACE(fam.what);
        bytes_t wire_form = encode(fam.desc, fam.value);
        size_t core = 0;
        ASSERT_EQ(fam.desc->get_size_core(fam.value, &core), ORV_OK);
        // A value without out-of-line data would get no block at all, and the counts of one
        // allocation and one free below would not hold.
        ASSERT_NE(core, 0u);
        alloc_counter count;

        /* Decode: one block of the core size; the value's free gives it back. */
        orv_test::scratch rec(fam.desc->mem_size);
        void *block = nullptr;
        size_t block_size = 0;
        ASSERT_EQ(orv_codec_decode(fam.desc, wire_form.data(), wire_form.data() + wire_form.size(), rec.get(), &block,
                                   &block_size, nullptr),
                  ORV_OK);
        EXPECT_EQ(alloc_counter::mallocs, 1);
        EXPECT_EQ(alloc_counter::malloc_bytes, core);
        // The block is released through the record that points into it; freeing the block pointer
        // as well would release it twice. The free function gets no size, so it must work out from
        // the value the same number of bytes the decode allocated.
        fam.free(rec.get());
        EXPECT_EQ(alloc_counter::frees, 1);
        EXPECT_EQ(alloc_counter::free_bytes, core);

        /* Dup into a new record: the record and one block; dup_simple: the block only. */
        count.reset();
        // A null destination asks the duplicate to allocate the record too, hence two allocations.
        // The reported size covers the block only and leaves the record out.
        void *copy = nullptr;
        size_t size = 0;
        ASSERT_EQ(fam.dup(fam.value, &copy, &size), ORV_OK);
        EXPECT_EQ(size, core);
        EXPECT_EQ(alloc_counter::mallocs, 2);
        EXPECT_EQ(encode(fam.desc, copy), wire_form);
        count.reset();
        fam.free(copy);
        EXPECT_EQ(alloc_counter::frees, 1);
        EXPECT_EQ(alloc_counter::free_bytes, core);
        // The value's free left the record standing, so it goes back here with its own size.
        orv_free(copy, fam.desc->mem_size, ORV_MEM_POOL_ID__ORV_MAIN);

        count.reset();
        orv_test::scratch mine(fam.desc->mem_size);
        // With a destination given, the duplicate fills that record and keeps the pointer, so one
        // allocation remains. The size argument may be null.
        void *dest = mine.get();
        ASSERT_EQ(fam.dup(fam.value, &dest, nullptr), ORV_OK);
        EXPECT_EQ(dest, mine.get());
        EXPECT_EQ(alloc_counter::mallocs, 1);
        fam.free(mine.get());
        EXPECT_EQ(alloc_counter::frees, 1);
    }
}

TEST(CodecMemory, AFailedAllocationAtAnyStepLeavesNothing)
{
    fixture f;
    for (const family &fam : families(f)) {
        SCOPED_TRACE(fam.what);
        bytes_t wire_form = encode(fam.desc, fam.value);
        alloc_counter count;
        // The first allocation of a duplicate is the record, the second its block, so n = 1 and n
        // = 2 cover both points of failure.
        for (int n = 1; n <= 2; n++) {
            count.reset();
            alloc_counter::fail_at = n;
            void *copy = nullptr;
            size_t size = 9;
            EXPECT_EQ(fam.dup(fam.value, &copy, &size), ORV_E_NOMEM);
            EXPECT_EQ(copy, nullptr);
            /* No record: the size is untouched; no block: it is 0 again. */
            EXPECT_EQ(size, n == 1 ? 9u : 0u);
            // The refused attempt is counted in mallocs as well. For n = 1 that is 1 attempt and
            // no free; for n = 2 it is 2 attempts and 1 free, the record being given back.
            EXPECT_EQ(alloc_counter::mallocs - 1, alloc_counter::frees);
        }
        count.reset();
        alloc_counter::fail_at = 1;
        orv_test::scratch rec(fam.desc->mem_size);
        void *block = nullptr;
        size_t block_size = 0;
        EXPECT_EQ(orv_codec_decode(fam.desc, wire_form.data(), wire_form.data() + wire_form.size(), rec.get(), &block,
                                   &block_size, nullptr),
                  ORV_E_NOMEM);
        EXPECT_EQ(block, nullptr);
        // fail_at is not set again: the check relies on the 1 from above outlasting the reset, so
        // that the encoder's first allocation is the one refused.
        count.reset();
        orv_otw_t *buf = nullptr;
        EXPECT_EQ(orv_codec_encode(fam.desc, fam.value, &buf, &block_size), ORV_E_NOMEM);
        EXPECT_EQ(buf, nullptr);
    }
}

TEST(CodecMemory, AnEmptyValueNeedsNoBlockAndIsFreedWithoutTheAllocator)
{
    orv_test_names_t empty = {{0, nullptr}, 1};
    alloc_counter count;
    orv_test_names_t copy;
    ASSERT_EQ(orv_test_names_t_dup_simple(&empty, &copy), ORV_OK);
    EXPECT_EQ(copy.names.data, nullptr);
    orv_test_names_t_free(&copy);
    // An array count of 0, then the 16-bit tag 1 and its two pad bytes. The block pointer and size
    // start at 1, so the checks show that the decode really cleared them.
    bytes_t in = {0, 0, 0, 0, 1, 0, 0, 0};
    void *block = (void *)1;
    size_t block_size = 1;
    ASSERT_EQ(orv_codec_decode(&orv_test_names_t_codec_desc, in.data(), in.data() + in.size(), &copy, &block,
                               &block_size, nullptr),
              ORV_OK);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(block_size, 0u);
    EXPECT_EQ(alloc_counter::mallocs + alloc_counter::frees, 0);
}

TEST(CodecMemory, DupNoallocLaysTheBlockOutAsTheSizesSay)
{
    orv_string_t strs[2] = {{2, ab}, {3, cde}};
    orv_test_names_t names = {{2, strs}, 7};
    size_t core = 0;
    ASSERT_EQ(orv_test_names_t_get_size_core(&names, &core), ORV_OK);
    ASSERT_EQ(core, 2 * sizeof(orv_string_t) + 5);
    // 64-bit words give the block the alignment its records need. The division rounds up: with
    // 16-byte string records core is 37, and 37 / 8 + 1 = 5 words hold 40 bytes. The vector owns
    // this memory, so the copy must not be freed.
    std::vector<orv_uint64_t> block(core / 8 + 1);
    orv_test_names_t copy, *dest = &copy;
    ASSERT_EQ(orv_test_names_t_dup_noalloc(&names, &dest, block.data()), ORV_OK);
    orv_uint8_t *base = (orv_uint8_t *)block.data();
    EXPECT_EQ((void *)copy.names.data, (void *)base);
    // The string records come first, then the bytes of all strings without gaps: "cde" starts
    // right behind the 2 bytes of "ab", whereas the wire form would pad each string to four.
    EXPECT_EQ(copy.names.data[0].data, base + 2 * sizeof(orv_string_t));
    EXPECT_EQ(copy.names.data[1].data, base + 2 * sizeof(orv_string_t) + 2);
    EXPECT_EQ(memcmp(copy.names.data[1].data, "cde", 3), 0);
    EXPECT_EQ(copy.tag, 7);
}

TEST(CodecMemory, AllocSetsDiscriminantsAndCounts)
{
    alloc_counter count;
    orv_test_config_t *c = nullptr;
    // The first argument becomes the address discriminant and the fifth the subnet's. With both
    // counts zero there is no array to describe, so the template may be null.
    ASSERT_EQ(orv_test_config_t_alloc(2, 0, 0, nullptr, 1, &c), ORV_OK);
    EXPECT_EQ(c->addr.type, 2u);
    EXPECT_EQ(c->subnet.type, 1u);
    EXPECT_EQ(c->name.size, 0u);
    orv_test_config_t_free(c);
    orv_free(c, sizeof(*c), ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_EQ(orv_test_config_t_alloc(0, 0, 0, nullptr, 0, nullptr), ORV_E_INVAL);

    // The array allocator takes each element's discriminant from the template element at the same
    // index, here 1 and 2.
    orv_test_addr_t tmpl[2] = {ipv4(0), {}};
    tmpl[1].type = 2;
    orv_test_addr_a *arr = nullptr;
    count.reset();
    ASSERT_EQ(orv_test_addr_a_alloc(2, tmpl, &arr), ORV_OK);
    EXPECT_EQ(alloc_counter::mallocs, 2);
    EXPECT_EQ(arr->size, 2u);
    EXPECT_EQ(arr->data[0].type, 1u);
    EXPECT_EQ(arr->data[1].type, 2u);
    orv_test_addr_a_free(arr);
    orv_free(arr, sizeof(*arr), ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_EQ(alloc_counter::frees, 2);

    orv_test_addr_a *none = nullptr;
    // The template has only two elements, so a count of 101 must be refused before any of it is
    // read.
    EXPECT_EQ(orv_test_addr_a_alloc(101, tmpl, &none), ORV_E_CODEC_ARRAY_MAX);
    tmpl[1].type = 5;
    EXPECT_EQ(orv_test_addr_a_alloc(2, tmpl, &none), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(none, nullptr);
    count.reset();
    // The record is allocated and the block is refused, so the one free expected below is the
    // record. The template is made valid again first, or the call would fail on the discriminant
    // before allocating.
    alloc_counter::fail_at = 2;
    tmpl[1].type = 2;
    EXPECT_EQ(orv_test_addr_a_alloc(2, tmpl, &none), ORV_E_NOMEM);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(alloc_counter::frees, 1);
}

/* dup_like: a slot whose code is still all ones is copied (as the empty
 * arm) and freed; every codec and size function refuses it, so does _dup. */
TEST(CodecMemory, ADupLikeCodeIsCopiedAndFreedAndRefusedElsewhere)
{
    orv_test_slot_t slots[2] = {};
    slots[0].type = 1;
    memcpy(slots[0].u.ipv4.addr, "\x01\x02\x03\x04", 4);
    slots[0].u.ipv4.port = 0x0506;
    slots[1].u.none = 0x1122334455667788ull;
    orv_test_slots_t rec = {7, {2, slots}};
    /* Both codes valid: the bytes as written by hand. */
    const bytes_t valid = orv_test::hex("07 00 00 00 | 02 00 00 00 | 01 00 00 00 01 02 03 04 06 05 00 00 |"
                                        "00 00 00 00 88 77 66 55 44 33 22 11");
    EXPECT_EQ(encode(&orv_test_slots_t_codec_desc, &rec), valid);
    size_t core = 0;
    // The block size is taken while both codes are still valid. Once the second code is all ones
    // this function refuses the value, yet the block for the copy further down needs this number.
    ASSERT_EQ(orv_test_slots_t_get_size_core(&rec, &core), ORV_OK);
    ASSERT_EQ(core, 2 * sizeof(orv_test_slot_t));

    slots[1].type = 0xFFFFFFFFu;
    size_t size = 9;
    EXPECT_EQ(orv_test_slots_t_get_size(&rec, &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(orv_test_slots_t_get_size_core(&rec, &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
    bytes_t out(valid.size());
    orv_otw_t *p = out.data();
    EXPECT_EQ(orv_test_slots_t_marshall_internal(&rec, &p, out.size(), nullptr), ORV_E_CODEC_BAD_DISCRIMINATOR);
    /* The same code on the wire is refused by the measure and the decoder. */
    bytes_t unset = valid;
    // Offset 20 is the second slot's code: 4 for the leading number, 4 for the count and 12 for
    // the first slot.
    memset(unset.data() + 20, 0xFF, 4);
    const orv_otw_t *in = unset.data();
    EXPECT_EQ(orv_test_slots_t_get_size_otw_internal(&in, &size, nullptr, unset.data() + unset.size()),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
    orv_test_slots_t dec = {};
    std::vector<orv_uint64_t> buf(8);
    EXPECT_EQ(orv_test_slots_t_unmarshall_internal(&in, &dec, buf.data(), 64, nullptr, nullptr),
              ORV_E_CODEC_BAD_DISCRIMINATOR);

    alloc_counter count;
    orv_test_slots_t *dup = nullptr;
    EXPECT_EQ(orv_test_slots_t_dup(&rec, &dup, nullptr), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(dup, nullptr);
    EXPECT_EQ(alloc_counter::mallocs, alloc_counter::frees);

    /* _dup_noalloc copies it with the empty arm's bytes, into a block sized
     * as for the empty arm; _free gives that block back whole. */
    count.reset();
    // The block comes from the same allocator and pool that the value's free returns it to, and
    // has exactly the size that free works out.
    void *block = orv_malloc(core, ORV_MEM_POOL_ID__ORV_MAIN);
    ASSERT_NE(block, nullptr);
    orv_test_slots_t copy = {}, *dest = &copy;
    ASSERT_EQ(orv_test_slots_t_dup_noalloc(&rec, &dest, block), ORV_OK);
    EXPECT_EQ((void *)copy.slots.data, block);
    // The code stays all ones in the copy; it is not turned into the empty arm's 0, though the 8
    // bytes behind it are copied as that arm's.
    EXPECT_EQ(copy.slots.data[1].type, 0xFFFFFFFFu);
    EXPECT_EQ(copy.slots.data[1].u.none, 0x1122334455667788ull);
    EXPECT_EQ(copy.slots.data[0].u.ipv4.port, 0x0506);
    orv_test_slots_t_free(&copy);
    EXPECT_EQ(alloc_counter::frees, 1);
    EXPECT_EQ(alloc_counter::free_bytes, core);
    /* A lone unset slot owns nothing: its free releases nothing. */
    count.reset();
    orv_test_slot_t_free(&slots[1]);
    EXPECT_EQ(alloc_counter::frees, 0);
}

TEST(CodecMemory, ATypeOfItsOwnUnitHasItsFamilies)
{
    orv_test_own_unit_t v = {0x0102, 0x03040506}, back = {};
    // The 16-bit field is padded to four bytes so that the 32-bit one starts at 4, which makes 8
    // bytes in all.
    orv_test_own_unit_t_otw_t wire_form;
    orv_test_own_unit_t_marshall(&v, wire_form);
    EXPECT_EQ(bytes_t(wire_form, wire_form + sizeof(wire_form)), orv_test::hex("02 01 00 00 06 05 04 03"));
    orv_test_own_unit_t_unmarshall(wire_form, &back);
    EXPECT_EQ(back.b, v.b);
    EXPECT_EQ(orv_test_own_unit_t_codec_desc.otw_size, 8u);
}

} // namespace orv_codec_mem_test
