/*
 * Upgrades and cancels over the whole call chain (the file-manager
 * client's wrappers, the bind cache, the RPC layer) to a loopback file
 * manager that keeps its callbacks: what the client gives back ends there.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "fs/client/orv_fs_client_callback_cancel.h"
#include "sim/realm/fm/orv_sim_fm_state.h"
#include "tests/fs/client/orv_fs_client_test_done.h"
#include "tests/fs/client/realm/orv_fs_client_loopback_fixture.h"

namespace {


std::vector<uint8_t> secret() { return std::vector<uint8_t>(20, 0x5C); }

class CallbackCancelLoopback : public orv_fs_client_one_fm_fixture {
protected:
    CallbackCancelLoopback() : orv_fs_client_one_fm_fixture(secret()) {}
    std::vector<orv_fs_client_cache_orvnode_t *> nodes;

    void SetUp() override
    {
        if (!start_with_fm())
            return;
        for (orv_uint64_t obj = 42; obj < 45; obj++) {
            st1.add_object(object(obj));
            nodes.push_back(mount.make_node(FM1, obj, ORV_FS_CLIENT_ORVNODE_TYPE_FILE));
            ASSERT_NE(nodes.back(), nullptr);
        }
    }
    void TearDown() override
    {
        for (auto *n : nodes)
            if (n != nullptr)
                orv_fs_client_cache_orvnode_shared_release(n);
        stop_layers();
        fm1.stop();
        orv_rm_loopback::fixture::TearDown();
    }
    static orv_sim_fm_object_t object(orv_uint64_t obj)
    {
        orv_sim_fm_object_t o;
        o.obj_id.dev_id = 0x0100000000000009ull;
        o.obj_id.obj_id = obj;
        o.obj_id.grp_id = 1;
        o.length = 4096;
        return o;
    }
    /* A callback granted by the manager and kept in the node's cache. */
    orv_fm_cb_id_t grant(orv_fs_client_cache_orvnode_t *n, orv_fm_cb_type_t type) { return grant_callback(n, FM1, type); }
    bool held(orv_fm_cb_id_t id)
    {
        for (auto &c : st1.callbacks())
            if (c.id == id)
                return true;
        return false;
    }
    static bool eventually(std::function<bool()> pred)
    {
        for (int i = 0; i < 10000 && !pred(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return pred();
    }
};

/* A renewal to CW over the wire: the manager and the node agree on the new
 * type. */
TEST_F(CallbackCancelLoopback, AnUpgradeChangesTheTypeAtTheManager)
{
    const orv_fm_cb_id_t id = grant(nodes[0], ORV_FM_CB_TYPE_RO);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(ORV_OK, orv_fs_client_callback_upgrade(nodes[0], nullptr, nullptr, id, ORV_FM_CB_TYPE_CW, 0, nullptr,
                                                     nullptr, nullptr));
    EXPECT_EQ(nodes[0]->callback.cb_type, (orv_fm_cb_type_t)ORV_FM_CB_TYPE_CW);
    ASSERT_EQ(st1.callbacks().size(), 1u);
    EXPECT_EQ(st1.callbacks()[0].type, (orv_uint32_t)ORV_FM_CB_TYPE_CW);
    /* An id the manager no longer holds: the callback is dropped. */
    orv_fs_client_callback_cancel(nullptr, FM1, nodes[0], mount.realm.name, id);
    ASSERT_TRUE(eventually([&] { return !held(id); }));
    EXPECT_EQ(ORV_FS_CLIENT_E_CB_BROKEN, orv_fs_client_callback_upgrade(nodes[0], nullptr, nullptr, id,
                                                                        ORV_FM_CB_TYPE_RO, 0, nullptr, nullptr,
                                                                        nullptr));
    EXPECT_EQ(nodes[0]->callback.cb_id, 0u);
}

/* Ids given up in a batch go back in one cancel-callback-multi call when
 * the timeout's walk sends them; a cancel-all ends the rest with the
 * request flags asked for. */
TEST_F(CallbackCancelLoopback, BatchedIdsAndACancelAllEndAtTheManager)
{
    std::vector<orv_fm_cb_id_t> ids;
    for (auto *n : nodes)
        ids.push_back(grant(n, ORV_FM_CB_TYPE_RO));
    ASSERT_EQ(st1.callbacks().size(), 3u);
    for (int i = 0; i < 2; i++)
        ASSERT_EQ(ORV_OK, orv_fs_client_callback_invalidate(nodes[i], ORV_FS_CLIENT_CALLBACK_INVALIDATE_CANCEL_BATCH,
                                                            nullptr));
    EXPECT_EQ(st1.callbacks().size(), 3u) << "nothing sent before the walk";
    orv_fs_client_callback_batch_cancel_launch_pending();
    ASSERT_TRUE(eventually([&] { return st1.callbacks().size() == 1; }));
    EXPECT_TRUE(held(ids[2]));
    orv_sim_fm_state_t::cancels_t c = st1.cancels();
    EXPECT_EQ(c.multi_sizes, std::vector<uint32_t>{2});
    EXPECT_EQ(c.ids, (std::vector<uint64_t>{ids[0], ids[1]}));

    Done d;
    EXPECT_EQ(ORV_E_IN_PROGRESS, orv_fs_client_callback_cancel_all_cbs(nodes[2], nullptr,
                                                                       ORV_FS_CLIENT_CALLBACK_CANCEL_ALL_FLAGS3,
                                                                       Done::proc, &d, nullptr));
    ASSERT_TRUE(d.wait());
    EXPECT_EQ(d.status.load(), ORV_OK);
    EXPECT_TRUE(st1.callbacks().empty());
    EXPECT_EQ(st1.cancels().cancel_all_flags, std::vector<uint32_t>{3});
    EXPECT_EQ(nodes[2]->fm->cancel_all_result, ORV_OK);
}

/* A client the manager marked awol gives back every callback it holds
 * there (one cancel-all) and asks again; the callbacks cached of the
 * manager stop being valid. */
TEST_F(CallbackCancelLoopback, AnAwolAnswerResynchronisesAndRetries)
{
    const orv_fm_cb_id_t id = grant(nodes[1], ORV_FM_CB_TYPE_RO);
    ASSERT_NE(id, 0u);
    st1.set_awol(true);
    orv_fm_obj_get_r_capability_args_t req{};
    req.target_mgr = FM1;
    req.obj_id = nodes[0]->obj_id;
    req.desired_cb_type = ORV_FM_CB_TYPE_RO;
    orv_fm_obj_get_r_capability_res_t res{};
    orv_uint32_t rflags = 0;
    std::atomic<orv_status_t> rc{0xFFFF};
    std::thread t([&] {
        rc = orv_fs_client_fm_get_r_capability(nodes[0], nullptr, nullptr, 0, &rflags, &req, &res, nullptr, nullptr,
                                               nullptr, nullptr);
    });
    ASSERT_TRUE(eventually([&] { return !st1.cancels().cancel_all_flags.empty(); }));
    st1.set_awol(false);
    t.join();
    EXPECT_EQ(rc.load(), ORV_OK);
    EXPECT_NE(res.callback_id, 0u);
    EXPECT_FALSE(held(id)) << "the cancel-all ended it at the manager";
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_fs_client_callback_peek(nodes[1], nullptr, nullptr, nullptr, nullptr));
    EXPECT_GE(orv_fs_client_opstats.callback__resync_cb_state, 1u);
    orv_fm_obj_get_r_capability_res_free(&res);
}

} // namespace
