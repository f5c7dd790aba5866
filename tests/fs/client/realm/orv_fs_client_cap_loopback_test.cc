/*
 * The capability layer over the whole call chain to a loopback file
 * manager that keeps objects, callbacks and writes: merged write fetches,
 * a batched end write answered element by element, and the attributes an
 * exclusive write capability's end write reports.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/orv_time.h"
#include "common/orv_timeout.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "net/orv_net_mem.h"
#include "net/orv_sock.h"
#include "sim/realm/fm/orv_sim_fm.h"
#include "sim/realm/fm/orv_sim_fm_state.h"
#include "tests/fs/client/orv_fs_client_orvnode_fakes.h"
#include "tests/fs/client/orv_fs_client_test_done.h"
#include "tests/fs/client/realm/orv_fs_client_loopback_fixture.h"
#include "tests/rm/client/orv_rm_loopback_realm.h"

namespace orv_fs_client_cap_loopback_test {

// The key shared by both sides: SetUp makes the node with it, and the last test looks the
// manager's object up by it, so the two uses must stay equal.
constexpr orv_uint64_t OBJ = 42;
constexpr orv_uint32_t kWriteActions = 0x38000000;

class CapLoopback : public orv_fs_client_one_fm_fixture {
protected:
    CapLoopback() : orv_fs_client_one_fm_fixture(std::vector<uint8_t>(20, 0x5C)) {}
    // Set only once the capability layer's init has succeeded. SetUp can leave earlier, and
    // TearDown still runs then, so this keeps it from shutting down a layer that never started.
    bool cap_started = false;

    void SetUp() override
    {
        if (!start_with_fm())
            return;
        ASSERT_EQ(ORV_OK, orv_fs_client_cap_init());
        cap_started = true;
        node = mount.make_node(FM1, OBJ, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
        ASSERT_NE(node, nullptr);
        orv_sim_fm_object_t o;
        // The id is taken from the node rather than built again, so the object the manager stores
        // is the one the client's calls name.
        o.obj_id = node->obj_id;
        o.length = 4096;
        o.devices = {0x0100000000000021ull, 0x0100000000000022ull};
        st1.add_object(o);
        hold_exclusive_callback();
    }
    void TearDown() override
    {
        // The capability layer goes down before the layers and the manager under it. The count is
        // read after the shutdown, so capabilities a test released but left cached, as the first
        // test does, must be gone by then too.
        if (cap_started) {
            orv_fs_client_cap_shutdown();
            EXPECT_EQ(orv_fs_client_cap_outstanding_count, 0u);
        }
        stop_layers();
        fm1.stop();
        orv_rm_loopback::fixture::TearDown();
    }
    // Fetches with no completion callback, so the result is read as soon as the call returns. A
    // failed fetch is recorded without stopping the test, and the zeroed result then gives null,
    // which callers check. The caller must release the capability it gets.
    orv_fs_client_cap_t *granted_write(orv_uint64_t offset, orv_uint64_t length)
    {
        orv_fs_client_cap_request_t r{};
        r.action_mask = kWriteActions;
        r.offset = offset;
        r.length = length;
        orv_fs_client_cap_fetch_res_t res{};
        EXPECT_EQ(ORV_OK, _orv_fs_client_cap_fetch(node, nullptr, ORV_FS_CLIENT_CAP_FETCH_LOOKUP, &r, nullptr, &res,
                                                   nullptr, nullptr, nullptr));
        return res.cap;
    }
};

TEST_F(CapLoopback, TwoAsynchronousWriteFetchesOfOneRangeSendOneStartWrite)
{
    orv_fs_client_cap_request_t r1{kWriteActions, 0, 4096, {}}, r2{kWriteActions, 0, 4096, {}};
    orv_fs_client_cap_fetch_res_t res1{}, res2{};
    Done d1, d2;
    /* The first fetch's call waits at the manager, so the second is asked
     * while it is on the wire (else the second finds the granted one). */
    orv_sim_fm_answer_t slow;
    slow.delay_ms = 200;
    fm1.script({slow});
    EXPECT_EQ(55, _orv_fs_client_cap_fetch(node, nullptr, ORV_FS_CLIENT_CAP_FETCH_LOOKUP, &r1, nullptr, &res1,
                                           Done::proc, &d1, nullptr));
    EXPECT_EQ(55, _orv_fs_client_cap_fetch(node, nullptr, ORV_FS_CLIENT_CAP_FETCH_LOOKUP, &r2, nullptr, &res2,
                                           Done::proc, &d2, nullptr));
    // Both results and both Done objects live on this stack and are filled in later, so nothing in
    // them is read before its wait returns.
    ASSERT_TRUE(d1.wait());
    ASSERT_TRUE(d2.wait());
    EXPECT_EQ(d1.status.load(), ORV_OK);
    EXPECT_EQ(d2.status.load(), ORV_OK);
    EXPECT_EQ(orv_fs_client_opstats.rpc__start_write, 1u);
    ASSERT_NE(res1.cap, nullptr);
    // Both fetches end with the same capability, yet each is released once below, as each fetch
    // took its own reference.
    EXPECT_EQ(res1.cap, res2.cap);
    ASSERT_EQ(st1.writes().size(), 1u);
    EXPECT_EQ(res1.cap->write_id, st1.writes()[0].id);
    orv_fs_client_cap_release(res1.cap, 0);
    orv_fs_client_cap_release(res2.cap, 0);
}

TEST_F(CapLoopback, DeprecatedExclusiveWriteCapabilitiesEndInOneBatchAnsweredElementByElement)
{
    // The second range starts at 1048576, far past the first one's last byte at 4095, so the
    // manager records two separate writes.
    orv_fs_client_cap_t *a = granted_write(0, 4096), *b = granted_write(1u << 20, 4096);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(a->flags & ORV_FS_CLIENT_CAP_F_EX_MODE);
    ASSERT_EQ(st1.writes().size(), 2u);
    // The test's references go first, so that the deprecate below can end both writes. Neither
    // pointer is used after this.
    orv_fs_client_cap_release(a, 0);
    orv_fs_client_cap_release(b, 0);
    // Sampled just before the deprecate, so the difference counts only the end writes it sends.
    const auto before = orv_fs_client_opstats.rpc__end_write;
    EXPECT_EQ(ORV_OK, orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS,
                                                                  nullptr, nullptr, nullptr));
    EXPECT_EQ(orv_fs_client_opstats.rpc__end_write - before, 1u); /* one call for both */
    EXPECT_TRUE(st1.writes().empty());
    EXPECT_EQ(orv_fs_client_cap_outstanding_count, 0u);
}

TEST_F(CapLoopback, TheLastExclusiveWriteCapabilityReportsTheLengthTheClientOwns)
{
    orv_fs_client_cap_t *cap = granted_write(0, 65536);
    ASSERT_NE(cap, nullptr);
    // 20000 differs from both the object's initial length, 4096, and the end of the granted range,
    // 65536. Finding it at the manager therefore shows that the client's own value arrived.
    cap->off_plus_len = 20000; /* what the client wrote */
    orv_mutex_lock(&node->attribs.lock);
    node->attribs.cached_length = 20000;
    orv_mutex_unlock(&node->attribs.lock);
    orv_fs_client_cap_release(cap, 0);
    EXPECT_EQ(ORV_OK, orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS,
                                                                  nullptr, nullptr, nullptr));
    orv_sim_fm_object_t o;
    ASSERT_TRUE(st1.object(OBJ, &o));
    EXPECT_EQ(o.length, 20000u); /* exact: the manager took it */
    EXPECT_TRUE(st1.writes().empty());
}

} // namespace orv_fs_client_cap_loopback_test
