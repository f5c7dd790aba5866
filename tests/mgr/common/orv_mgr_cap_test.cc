/*
 * Manager-issued capabilities: the device and object forms, their buffers
 * by size, the refusals, the signature against an independent HMAC-SHA-1,
 * and a loopback storage device holding the basis key that accepts the
 * signed device capability and refuses it after one flipped bit.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "common/orv_mgr_parse.h"
#include "debug/orv_debug_data.h"
#include "mgr/common/orv_mgr_cap.h"
#include "obsd/common/orv_obsd_cap.h"
#include "obsd/common/orv_obsd_attr_list.h"
#include "obsd/common/orv_obsd_cdb.h"
#include "sec/crypto/orv_sec_crypto_sha1.h"
#include "sim/realm/osd/orv_sim_osd_obj.h"
#include "storage/sm/common/orv_sm_attr.h"
#include "storage/sm/common/orv_sm_cap_conv.h"
#include "storage/sm/common/orv_sm_common.h"

namespace {

typedef std::vector<orv_uint8_t> bytes;

const orv_mgr_id_t DEV = orv_mgr_id_make(ORV_MGR_TYPE_OBSD, 0x1234);
constexpr orv_uint32_t CREATE = 0x20000000, READ = 0x80000000; /* storage action bits */
constexpr orv_uint32_t PARTITION = 0x44;

// The two parts are hashed as if joined, by feeding them one after the other into the same
// context. HMAC can thus put a pad in front of a message without building a combined buffer.
bytes sha1(const bytes &a, const bytes &b = {})
{
    orv_sec_crypto_sha1_context_t ctx;
    orv_sec_crypto_sha1_initial_phase(&ctx);
    orv_sec_crypto_sha1_update_phase(&ctx, a.data(), a.size());
    orv_sec_crypto_sha1_update_phase(&ctx, b.data(), b.size());
    bytes out(20);
    orv_sec_crypto_sha1_final_phase(&ctx, out.data());
    return out;
}

/* RFC 2104 over the SHA-1 primitive: a key longer than a block is hashed. */
bytes hmac_sha1(bytes key, const bytes &msg)
{
    if (key.size() > 64)
        key = sha1(key);
    // A shorter key is filled with zeros up to the 64-byte block. A key that was hashed first is
    // 20 bytes long and gets 44 zeros.
    key.resize(64, 0);
    bytes ipad(64), opad(64);
    for (int i = 0; i < 64; i++) {
        ipad[i] = key[i] ^ 0x36;
        opad[i] = key[i] ^ 0x5c;
    }
    // The inner hash covers the inner pad and the message, and the outer hash covers the outer pad
    // and that 20-byte result.
    return sha1(opad, sha1(ipad, msg));
}

class MgrCap : public testing::Test {
protected:
    void SetUp() override
    {
        // The capability layer is started before the storage layer, and TearDown stops them in the
        // opposite order. ASSERT ends the setup at the first failure, so no test body runs on a
        // half-started pair.
        ASSERT_EQ(orv_mgr_cap_init(), ORV_OK);
        ASSERT_EQ(orv_sm_common_init(), ORV_OK);
        // The bytes run 7, 20, 33 and so on. Neighbours always differ, so a key used with its
        // bytes shifted or reversed would give another signature.
        for (size_t i = 0; i < sizeof(key_); i++)
            key_[i] = (orv_uint8_t)(i * 13 + 7);
    }
    void TearDown() override
    {
        orv_sm_common_shutdown();
        orv_mgr_cap_shutdown();
    }
    // The defaults describe a request that is granted, so each refusal test changes just the
    // argument it is about.
    orv_status_t device(orv_sm_sec_t *out, orv_uint32_t mask = CREATE | READ, orv_uint32_t level = 0,
                        const orv_timespec_t *expires = nullptr, orv_mgr_id_t dev = DEV)
    {
        return orv_mgr_cap_generate(mask, dev, PARTITION, 9, level, expires, 0x77, ORV_FALSE, 0, 0, nullptr, &key_,
                                    3, 0, out);
    }
    // A null spec asks for no attributes and gives the shortest capability, 98 bytes.
    orv_status_t object(orv_sm_sec_t *out, const orv_stor_attr_spec_t *spec)
    {
        orv_stor_obj_id_t id = {DEV, 0x10001, PARTITION};
        orv_timespec_t created = {5, 6};
        return orv_mgr_cap_generate_obj(READ, &id, &created, 0, 9, 0, nullptr, 0x77, ORV_TRUE, 0, 4096, spec, &key_,
                                        3, 0, out);
    }
    bytes key_bytes() const { return bytes(key_, key_ + sizeof(key_)); }
    // The bytes are copied out, so the result stays usable after the record has been freed.
    static bytes cap_of(const orv_sm_sec_t &s) { return bytes(s.u.obsd.cap.data, s.u.obsd.cap.data + s.u.obsd.cap.size); }

    orv_stor_key_t key_;
};

TEST_F(MgrCap, DeviceFormIsSignedWithTheBasisKey)
{
    orv_sm_sec_t s;
    // The record starts as 0xEE rather than zero, so the fields checked below must have been
    // written by the call.
    memset(&s, 0xEE, sizeof(s));
    ASSERT_EQ(device(&s), ORV_OK);
    EXPECT_EQ(s.type, 2);
    EXPECT_EQ(s.u.obsd.key_holder.type, 2);
    EXPECT_EQ(s.u.obsd.allo_mode, 2);
    bytes cap = cap_of(s);
    // The expected signature is computed from the bytes actually produced, so it covers whatever
    // was encoded. The checks on single bytes below cover the content.
    bytes want = hmac_sha1(key_bytes(), cap);
    EXPECT_EQ(bytes(s.u.obsd.key_holder.u.capability_key, s.u.obsd.key_holder.u.capability_key + 20), want);
    /* version 1, the word, the partition, then a zero expiration */
    ASSERT_GE(cap.size(), 49u);
    // Numbers are stored with the high byte first, so each small value appears in the last byte of
    // its word.
    EXPECT_EQ(cap[3], 1);
    EXPECT_EQ(cap[7], 9);
    EXPECT_EQ(cap[11], PARTITION);
    EXPECT_EQ(bytes(cap.begin() + 16, cap.begin() + 24), bytes(8, 0)) << "no expiration";
    EXPECT_EQ(cap[24 + 17], ORV_OBSD_CAP_SELECT_ATTRS);
    _orv_sm_sec_t_free(&s, ORV_FILE_LINE);

    // Two seconds and five nanoseconds become 2000000005 nanoseconds, or 0x77359405, in the 8
    // bytes from 16 to 23. The last byte is thus 0x05 and the one before it 0x94.
    orv_timespec_t expires = {2, 5};
    ASSERT_EQ(device(&s, CREATE, 0, &expires), ORV_OK);
    cap = cap_of(s);
    EXPECT_EQ(cap[23], (2000000005ull) & 0xFF);
    EXPECT_EQ(cap[22], (2000000005ull >> 8) & 0xFF);
    _orv_sm_sec_t_free(&s, ORV_FILE_LINE);
}

TEST_F(MgrCap, RefusalsLeaveTheRecordAsTheyFoundIt)
{
    orv_sm_sec_t s, before;
    memset(&s, 0xEE, sizeof(s));
    // The copy is taken before the first refused call, so the comparison covers the whole record
    // and not just selected fields.
    before = s;
    EXPECT_EQ(device(&s, CREATE, 0, nullptr, orv_mgr_id_make(ORV_MGR_TYPE_OBSD - 5, 0x1234)), 1u);
    EXPECT_EQ(memcmp(&s, &before, sizeof(s)), 0) << "a manager of kind 1 is no device";
    EXPECT_EQ(device(&s, CREATE | 0x1), 1u) << "an unknown action bit";
    EXPECT_EQ(device(&s, CREATE, 0x0400), 1u) << "an unknown security level bit";
    EXPECT_EQ(device(&s, CREATE, 0x10000), 1u);
    EXPECT_EQ(orv_mgr_cap_sign(0, nullptr, nullptr, nullptr), ORV_E_INVAL);
}

/* An object's attribute list whose capability marshals to want bytes (94
 * and a get list of 4 bytes per entry): the largest one, trimmed bit by
 * bit. */
bool spec_for(orv_uint32_t want, orv_stor_attr_spec_t *spec)
{
    // Every mask starts full and the masks are emptied one after another, lowest set bit first,
    // with the size measured after each step. A length of 198 needs a list of 104 bytes, and 294
    // needs one of 200.
    memset(spec, 0, sizeof(*spec));
    spec->type = ORV_STOR_OBJ_TYPE_OBJ;
    orv_stor_attr_spec_obj_t &o = spec->u.obj;
    o.common_max_vers = o.shadow_max_vers = o.sm_map_max_vers = o.fs_obj_max_vers = o.fs_dev_max_vers =
        o.fs_dir_max_vers = o.fs_ace_max_vers = o.fs_parent_info_max_vers = 1;
    orv_stor_attr_mask_t *masks[] = {&o.common, &o.shadow, &o.sm_map, &o.fs_obj, &o.fs_dev, &o.fs_dir,
                                     &o.fs_ace, &o.fs_parent_info};
    for (auto *m : masks)
        *m = ~(orv_stor_attr_mask_t)0;
    for (auto *m : masks) {
        while (true) {
            orv_uint32_t list = 0;
            if (orv_sm_attr_spec_t_get_size_to_ips(spec, &list) != ORV_OK)
                return false;
            // The size only has to be compared once it is no longer above the target. If it has
            // stepped below without being equal, this order of removal cannot give that length and
            // the answer is false.
            if (94 + list <= want)
                return 94 + list == want;
            // This mask has nothing left to remove, so the outer loop goes on with the next one.
            if (*m == 0)
                break;
            *m &= *m - 1;
        }
    }
    return false;
}

TEST_F(MgrCap, ObjectFormTakesItsBufferBySizeAndCounts)
{
    // The counters belong to the process and already include earlier tests, so only their growth
    // is checked: 3 capabilities and 98 + 198 + 294 = 590 bytes.
    orv_uint64_t calls = orv_mgr_cap_stats.generated, total = orv_mgr_cap_stats.bytes;
    /* Object capabilities are 98 + 4n bytes, at most 294 with every
     * attribute the catalogue knows asked for: all fit the freelist's
     * 360-byte items. */
    struct {
        orv_uint32_t len;
        orv_uint8_t mode;
    } cases[] = {{98, 3}, {198, 3}, {294, 3}};
    orv_uint64_t bytes_made = 0;
    for (const auto &c : cases) {
        orv_stor_attr_spec_t spec;
        const orv_stor_attr_spec_t *sp = nullptr;
        // The shortest length comes from passing no spec at all. The other two must be built, and
        // ASSERT stops the test if no spec of that length is found.
        if (c.len != 98) {
            ASSERT_TRUE(spec_for(c.len, &spec)) << c.len;
            sp = &spec;
        }
        orv_sm_sec_t s;
        memset(&s, 0, sizeof(s));
        ASSERT_EQ(object(&s, sp), ORV_OK) << c.len;
        EXPECT_EQ(s.u.obsd.cap.size, c.len);
        EXPECT_EQ(s.u.obsd.allo_mode, c.mode) << c.len;
        EXPECT_EQ(bytes(s.u.obsd.key_holder.u.capability_key, s.u.obsd.key_holder.u.capability_key + 20),
                  hmac_sha1(key_bytes(), cap_of(s)));
        bytes_made += c.len;
        _orv_sm_sec_t_free(&s, ORV_FILE_LINE);
    }
    EXPECT_EQ(orv_mgr_cap_stats.generated, calls + 3);
    EXPECT_EQ(orv_mgr_cap_stats.bytes, total + bytes_made);
}

TEST_F(MgrCap, ObjectFormStatisticsAreADebugDataset)
{
    orv_sm_sec_t s;
    memset(&s, 0, sizeof(s));
    ASSERT_EQ(object(&s, nullptr), ORV_OK);
    // The length is saved now because the record is freed before the comparison at the end.
    orv_uint32_t len = s.u.obsd.cap.size;
    EXPECT_EQ(s.u.obsd.allo_mode, 3);
    EXPECT_EQ(bytes(s.u.obsd.key_holder.u.capability_key, s.u.obsd.key_holder.u.capability_key + 20),
              hmac_sha1(key_bytes(), cap_of(s)));
    _orv_sm_sec_t_free(&s, ORV_FILE_LINE);
    void *data = nullptr;
    orv_rpc_arrdim_t size = 0;
    ASSERT_EQ(orv_debug_data_read(0, "orv_mgr_cap_stats", &data, &size), ORV_OK);
    // The dataset is two 8-byte counters. Its size is checked before a fixed 16 bytes are copied
    // out of it.
    ASSERT_EQ(size, 16u);
    orv_mgr_cap_stats_t got;
    memcpy(&got, data, 16);
    // The read hands its buffer to the caller, who returns it to the debug pool with the size that
    // was reported.
    orv_free(data, size, ORV_MEM_POOL_ID__ORV_DEBUG);
    EXPECT_EQ(got.generated, orv_mgr_cap_stats.generated);
    EXPECT_EQ(got.bytes, orv_mgr_cap_stats.bytes);
    // The total may include capabilities from other tests, so it can only be said to be at least
    // this one's length.
    EXPECT_GE(got.bytes, len);
}

TEST_F(MgrCap, LoopbackDeviceHoldingTheBasisKeyAcceptsTheCapability)
{
    orv_sim_osd_obj_reset();
    orv_sim_osd_register_object_commands(key_bytes());
    orv_sm_sec_t s;
    ASSERT_EQ(device(&s), ORV_OK);
    bytes cap = cap_of(s);
    // This points into the record, so the record is freed only after both runs. The same signature
    // is sent each time, and only the capability bytes change.
    const orv_uint8_t *sig = s.u.obsd.key_holder.u.capability_key;
    // The command creates the very partition the capability names, with an action its mask allows,
    // so the first run has no reason other than the signature to be refused.
    auto run = [&](const bytes &c) {
        orv_obsd_wire_data_t wd;
        memset(&wd, 0, sizeof(wd));
        wd.action_code = ORV_OBSD_CREATE_GROUP;
        wd.args.create_group.group = PARTITION;
        wd.set_attr_list_length = wd.get_attr_list_length = 4;
        // The setup has to come first, because the padded length asked for next depends on the
        // capability size it is given. The marshaller then fills a buffer of exactly that length.
        EXPECT_EQ(orv_obsd_wire_data_cdb_setup(&wd, 0, (orv_uint32_t)c.size()), ORV_OK);
        bytes cdb(orv_obsd_cdb_padded_length(&wd));
        EXPECT_EQ(orv_obsd_cdb_marshall(&wd, c.data(), sig, cdb.data(), (orv_uint32_t)cdb.size()), ORV_OK);
        std::vector<uint8_t> din;
        return orv_sim_osd_obj_answer(cdb.data(), (uint32_t)cdb.size(), bytes(8, 0), &din);
    };
    EXPECT_EQ(run(cap), 0) << "accepted";
    bytes flipped = cap;
    // Byte 5 lies in the word after the version, so the length and the version stay valid. One
    // changed bit is enough for the device's own computation to disagree with the signature sent.
    flipped[5] ^= 0x10;
    EXPECT_EQ(run(flipped), ORV_SIM_OSD_ASCQ_BAD_MAC);
    _orv_sm_sec_t_free(&s, ORV_FILE_LINE);
    // The simulator keeps its registration and objects beyond this test, so both are replaced
    // before the next one runs.
    orv_sim_osd_register_object_commands({});
    orv_sim_osd_obj_reset();
}

}  // namespace
