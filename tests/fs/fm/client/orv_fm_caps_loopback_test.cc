/*
 * Capabilities from the loopback file manager, checked by a loopback
 * storage device that shares its secret: the client asks the file manager
 * for a map capability over RPC and signs an object command with the
 * capability and key of the reply. A device accepts what the file manager
 * minted and refuses a capability changed on the way, one minted under
 * another secret, and one that has expired.
 */
#include <gtest/gtest.h>
#include <string.h>
#include <time.h>

#include "obsd/common/orv_obsd_res.h"
#include "sim/realm/fm/orv_sim_fm_caps.h"
#include "sim/realm/osd/orv_sim_osd_obj.h"
#include "sim/realm/osd/orv_sim_osd_proc.h"
#include "tests/fs/fm/client/orv_fm_ops_test_util.h"
#include "tests/obsd/user/orv_obsd_device_call.h"

namespace {

typedef std::vector<uint8_t> bytes;

const bytes kSecret = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

/* A capability and key as the client took them from a reply. */
struct handed_out {
    bytes cap;
    uint8_t key[20] = {};
};

class FmCapsLoopback : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(orv_test_obsd::device_env_start(&dev_, kSecret, &sid_));
        ASSERT_EQ(ORV_OK, fm_.start());
        ASSERT_EQ(ORV_OK, orv_sim_fm_client_bind(fm_.sys(), fm_.port(), true, &b_));
    }
    void TearDown() override
    {
        if (b_ != nullptr)
            orv_sim_rpc_unbind(b_);
        fm_.stop();
        orv_test_obsd::device_env_stop(&dev_);
    }

    /* Asks the file manager for a read capability; it answers with the
     * grants minted by caps. */
    std::vector<handed_out> get_caps(orv_sim_fm_caps_t &caps, std::vector<orv_sim_fm_grant_t> grants)
    {
        fm_.script({caps.answer(std::move(grants))});
        orv_test_fm::call_records<decltype(&orv_fm_obj_get_r_capability_rpc_v1_stub_core)> r;
        EXPECT_EQ(ORV_OK, r.call(orv_fm_obj_get_r_capability_rpc_v1_stub_core, b_));
        auto &res = r.get<1>();
        std::vector<handed_out> out;
        for (orv_rpc_arrdim_t i = 0; i < res.map_cap.secs.size; i++) {
            const orv_sm_sec_t &s = res.map_cap.secs.data[i];
            EXPECT_EQ(2, s.type);
            EXPECT_EQ(2, s.u.obsd.key_holder.type);
            handed_out h;
            h.cap.assign(s.u.obsd.cap.data, s.u.obsd.cap.data + s.u.obsd.cap.size);
            memcpy(h.key, s.u.obsd.key_holder.u.capability_key, sizeof h.key);
            out.push_back(h);
        }
        orv_fm_obj_get_r_capability_rpc_res_v1_t_free(&res);
        return out;
    }

    /* A new group on the device, under the given capability. */
    orv_test_obsd::device_answer create_group(const handed_out &h)
    {
        orv_obsd_wire_data_t cg = orv_test_obsd::device_cmd(ORV_OBSD_CREATE_GROUP);
        cg.set_attr_list_length = cg.get_attr_list_length = 4;
        return orv_test_obsd::device_call(sid_, cg, h.cap, h.key, bytes(8, 0), 64);
    }

    std::unique_ptr<orv_sim_osd_proc> dev_;
    orv_ips_session_id_t sid_ = 0;
    orv_sim_fm_t fm_;
    orv_rpc_binding_t *b_ = nullptr;
};

TEST_F(FmCapsLoopback, DevicesAcceptWhatTheFileManagerMintedAndRefuseForgedOrExpiredOnes)
{
    orv_sim_fm_caps_t caps(kSecret);
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    orv_sim_fm_grant_t all, expired, later;
    expired.expires = (uint64_t)(now.tv_sec - 10) * 1000000000ull;
    later.expires = (uint64_t)(now.tv_sec + 3600) * 1000000000ull;
    std::vector<handed_out> got = get_caps(caps, {all, expired, later});
    ASSERT_EQ(3u, got.size());

    for (const handed_out *ok : {&got[0], &got[2]}) {
        orv_test_obsd::device_answer a = create_group(*ok);
        EXPECT_EQ(ORV_OK, a.rc);
        EXPECT_EQ(0, a.status);
        orv_obsd_create_group_res_t gr{};
        EXPECT_EQ(ORV_OK, orv_obsd_create_group_res_t_unmarshall(a.data_in.data(),
                                                                  a.data_in.data() + a.data_in.size(), &gr, nullptr));
        EXPECT_NE(0u, gr.group_id);
    }

    /* Forged: the permissions changed on the way, the key kept; a key of
     * the right capability under another secret; any key at all. */
    handed_out changed = got[0];
    changed.cap[15] ^= 0x40; /* the last byte of the permissions */
    orv_sim_fm_caps_t other(bytes(20, 0x5a));
    handed_out elsewhere = get_caps(other, {all}).at(0);
    EXPECT_EQ(got[0].cap, elsewhere.cap);
    handed_out guessed = got[0];
    guessed.key[0] ^= 1;
    struct {
        const char *what;
        const handed_out *h;
        uint8_t ascq;
    } const refused[] = {
        {"changed capability", &changed, ORV_SIM_OSD_ASCQ_BAD_MAC},
        {"other secret", &elsewhere, ORV_SIM_OSD_ASCQ_BAD_MAC},
        {"changed key", &guessed, ORV_SIM_OSD_ASCQ_BAD_MAC},
        {"expired", &got[1], ORV_SIM_OSD_ASCQ_EXPIRED},
    };
    for (const auto &c : refused) {
        orv_test_obsd::device_answer a = create_group(*c.h);
        EXPECT_EQ(ORV_OK, a.rc) << c.what;
        EXPECT_EQ(1, a.status) << c.what;
        EXPECT_EQ((bytes{2, c.ascq}), a.sense) << c.what;
    }
}

/* A start-write reply carries minted capabilities the same way. */
TEST_F(FmCapsLoopback, StartWriteRepliesCarryMintedCapabilities)
{
    orv_sim_fm_caps_t caps(kSecret);
    orv_sim_fm_grant_t g;
    g.perm = ORV_SIM_OSD_PERM_READ | ORV_SIM_OSD_PERM_WRITE;
    fm_.script({caps.answer({g})});
    orv_test_fm::call_records<decltype(&orv_fm_obj_start_write_rpc_v1_stub_core)> r;
    ASSERT_EQ(ORV_OK, r.call(orv_fm_obj_start_write_rpc_v1_stub_core, b_));
    auto &res = r.get<1>();
    ASSERT_EQ(1u, res.map_cap.secs.size);
    const orv_sm_sec_obsd_t &s = res.map_cap.secs.data[0].u.obsd;
    orv_sim_fm_cap_t expect;
    ASSERT_TRUE(orv_sim_fm_mint(kSecret, g, &expect));
    EXPECT_EQ(expect.cap, bytes(s.cap.data, s.cap.data + s.cap.size));
    EXPECT_EQ(0, memcmp(expect.key, s.key_holder.u.capability_key, 20));
    handed_out h;
    h.cap = expect.cap;
    memcpy(h.key, expect.key, 20);
    /* Without the create permission a group is refused for that reason. */
    orv_test_obsd::device_answer a = create_group(h);
    EXPECT_EQ(1, a.status);
    EXPECT_EQ((bytes{2, ORV_SIM_OSD_ASCQ_PERMISSION}), a.sense);
    orv_fm_obj_start_write_rpc_res_v1_t_free(&res);
}

} // namespace
