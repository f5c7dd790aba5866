/*
 * Security contexts over a real loopback connection: a server binding and
 * a client binding in one manager process. The authenticated carrier call
 * is the loopback identity operation; the context it needs is established
 * with NFS_AUTH_SYS, whose server entry (version 2) is wrapped so that a
 * test can hold the security operation while other callers arrive.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "common/orv_hash.h"
#include "rpc/sec/orv_sec_init.h"
#include "rpc/sec/orv_sec_prot.h"
#include "tests/rpc/api/native/orv_rpc_native_test_util.h"
#include "tests/rpc/sec/orv_sec_test_util.h"
#include "tests/support/orv_test_build.h"
#include "tests/support/orv_test_thread.h"

namespace orv_sec_rpc_loopback_test {
using orv_test_rpc::loopback_server;
using orv_test_rpc::raw_client;
using orv_test_rpc::wait_for;

/* What the NFS_AUTH_SYS version-2 server entry does before it serves:
 * `hold` runs without the RPC lock; a non-zero `refuse` answers with it. */
std::atomic<int> nfs_ops;
std::function<void()> hold;
orv_status_t refuse;

orv_status_t held_nfs_v2(orv_rpc_binding_t *b, orv_rpc_request_t *r, orv_rpc_native_pkthdr_t *h, void *body,
                         orv_rpc_native_svrconn_t *c)
{
    nfs_ops++;
    if (hold) {
        orv_rpc_unlock();
        hold();
        orv_rpc_lock();
    }
    if (refuse != ORV_OK)
        return refuse;
    return orv_sec_unix_send_uid_rpc_v2_svrnative(b, r, h, body, c);
}

/* Who the carrier calls were served as. */
orv_test_mutex served_m;
std::vector<std::pair<orv_uint32_t, orv_sec_prot_t>> served;

orv_status_t recording_loopback(orv_rpc_binding_t *b, orv_rpc_request_t *r, orv_rpc_native_pkthdr_t *h, void *body,
                                orv_rpc_native_svrconn_t *c)
{
    {
        std::lock_guard<orv_test_mutex> g(served_m);
        served.push_back({r->identity.u.uid, r->sec_prot});
    }
    return orv_sec_loopback_send_identity_rpc_v1_svrnative(b, r, h, body, c);
}

/* Completions of asynchronous carrier calls, in call order. */
orv_test_mutex done_m;
std::vector<std::pair<int, orv_status_t>> done;

void on_done(orv_rpc_binding_t *, orv_status_t status, void *arg1, void *, orv_sec_loopback_send_identity_rpc_res_v1_t *)
{
    std::lock_guard<orv_test_mutex> g(done_m);
    done.push_back({(int)(intptr_t)arg1, status});
}

/* The first client context's fields, read under its locks. */
struct ctx_view {
    bool found = false;
    orv_uint32_t sync_waiters = 0, queued = 0;
    orv_uint64_t session = 0;
};
orv_status_t view_walk(void *item, void *rock)
{
    auto *ctx = (orv_sec_context_t *)item;
    auto *v = (ctx_view *)rock;
    orv_mutex_lock(&ctx->mutex);
    v->found = true;
    v->sync_waiters = ctx->sync_waiter_count;
    v->session = ctx->session_id;
    for (orv_rpc_request_t *w = ctx->first_waiter; w != nullptr; w = w->next_ctx_waiter)
        v->queued++;
    orv_mutex_unlock(&ctx->mutex);
    return 29; /* the first one is enough */
}
ctx_view client_ctx()
{
    ctx_view v;
    orv_mutex_lock(&orv_sec_cl_ctx_hash_lock);
    orv_hash_walk_table_nolock(orv_sec_cl_ctx_hash, view_walk, &v, 0);
    orv_mutex_unlock(&orv_sec_cl_ctx_hash_lock);
    return v;
}

class SecLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        nfs_ops = 0;
        hold = nullptr;
        refuse = ORV_OK;
        served.clear();
        done.clear();
        ASSERT_EQ(ORV_OK, orv_sec_set_binary_type(ORV_SEC_BINARY_MANAGER));
        ASSERT_EQ(ORV_OK, server_.start());
        ASSERT_EQ(ORV_OK, server_.bind_client(&client_));
        memcpy(table_, server_.binding()->call_table[orv_rpc_opset_sec], sizeof(table_));
        table_[6] = recording_loopback;
        table_[8] = held_nfs_v2;
        orv_rpc_lock();
        server_.binding()->call_table[orv_rpc_opset_sec] = table_;
        orv_rpc_unlock();
        orv_sec_package_t *pkg = nullptr;
        ASSERT_EQ(ORV_OK, orv_sec_get_package_by_prot(ORV_SEC_PROT_NFS_AUTH_SYS, &pkg));
        orv_identity_t me = orv_sec_test::uid(501);
        ASSERT_EQ(ORV_OK, orv_sec_get_creds(pkg, &me, nullptr, &creds_));
    }
    void TearDown() override
    {
        hold = nullptr;
        orv_sec_release_creds(creds_);
        if (client_ != nullptr) {
            EXPECT_EQ(ORV_OK, orv_rpc_binding_release(client_));
        }
        server_.stop();
    }

    orv_status_t call_sync()
    {
        orv_sec_loopback_send_identity_rpc_args_v1_t args = {};
        orv_sec_loopback_send_identity_rpc_res_v1_t res = {};
        args.caller = orv_sec_test::uid(1);
        return orv_sec_loopback_send_identity_rpc_v1_stub_core(client_, nullptr, 0, 0, 0, nullptr, creds_, 0, nullptr,
                                                               nullptr, nullptr, nullptr, &args, &res, nullptr);
    }
    orv_status_t call_async(int tag)
    {
        orv_sec_loopback_send_identity_rpc_args_v1_t args = {};
        args.caller = orv_sec_test::uid(1);
        orv_sec_loopback_send_identity_rpc_res_v1_t res = {};
        return orv_sec_loopback_send_identity_rpc_v1_stub_core(client_, nullptr, 0, 0, 0, nullptr, creds_, 0, nullptr,
                                                               on_done, (void *)(intptr_t)tag, nullptr, &args, &res,
                                                               nullptr);
    }
    bool wait_done(size_t n)
    {
        return orv_test_wait_until(
            [&] {
                std::lock_guard<orv_test_mutex> g(done_m);
                return done.size() >= n;
            },
            30);
    }

    /* A raw request of the carrier operation naming session `sid`; the
     * status of the reply. Each call has a sequence number of its own: the
     * server may still hold the previous request after its reply is out,
     * and takes a number it holds for a retry of that request (2034). */
    orv_status_t raw_call(raw_client &rc, orv_uint64_t sid)
    {
        orv_rpc_native_pkthdr_t h = {};
        h.rpc_seq_nonce = ++raw_seq_;
        h.rpc_payload_len = 44;
        h.rpc_op_id = ORV_RPC_MSG_REQUEST;
        h.rpc_version = ORV_RPC_VERSION;
        h.opset_code = orv_rpc_opset_sec;
        h.fn_code = 6;
        h.sec_session_id = sid;
        h.client_version = ORV_RPC_GENERATION_CURRENT;
        orv_rpc_native_pkthdr_otw_t otw;
        orv_rpc_native_pack_pkthdr(&h, &otw);
        orv_uint8_t body[44] = {0, 0, 0, 1};
        if (!rc.send_bytes(otw.b, sizeof(otw.b)) || !rc.send_bytes(body, sizeof(body)))
            return ORV_E_SYSTEM;
        orv_rpc_native_replhdr_t rh = {};
        if (!rc.recv_reply(&rh))
            return ORV_E_SYSTEM;
        return rh.rpc_status;
    }

    loopback_server server_;
    orv_rpc_binding_t *client_ = nullptr;
    orv_sec_creds_t *creds_ = nullptr;
    orv_rpc_native_svrnative_fn_t table_[10] = {};
    orv_uint64_t raw_seq_ = 1000;
};

TEST_F(SecLoopback, TwoSyncCallersShareOneSecurityOperation)
{
    ORV_TEST_USER_BUILD_ONLY("the send-uid server that makes contexts");
    /* The security operation is held until the second caller sleeps on
     * the context it establishes. */
    hold = [] { EXPECT_TRUE(wait_for([] { return client_ctx().sync_waiters == 1; })); };
    orv_status_t rc1 = 1, rc2 = 1;
    orv_test_thread t1([&] { rc1 = call_sync(); });
    ASSERT_TRUE(wait_for([] { return nfs_ops.load() == 1; }));
    orv_test_thread t2([&] { rc2 = call_sync(); });
    t1.join();
    t2.join();
    EXPECT_EQ(ORV_OK, rc1);
    EXPECT_EQ(ORV_OK, rc2);
    EXPECT_EQ(1, nfs_ops.load());
    ctx_view v = client_ctx();
    EXPECT_NE(0u, v.session);
    /* Both were served as the caller of that one session. */
    std::vector<std::pair<orv_uint32_t, orv_sec_prot_t>> want(2, {501u, ORV_SEC_PROT_NFS_AUTH_SYS});
    EXPECT_EQ(want, served);
}

TEST_F(SecLoopback, AsyncWaitersOnAFailedContextGet10000InOrder)
{
    refuse = ORV_E_NOT_SUPPORTED;
    hold = [] { EXPECT_TRUE(wait_for([] { return client_ctx().queued == 3; })); };
    ASSERT_EQ(ORV_E_IN_PROGRESS, call_async(0));
    ASSERT_TRUE(wait_for([] { return nfs_ops.load() == 1; }));
    for (int tag = 1; tag <= 3; tag++)
        ASSERT_EQ(ORV_E_IN_PROGRESS, call_async(tag));
    ASSERT_TRUE(wait_done(4));
    std::vector<std::pair<int, orv_status_t>> want = {
        {1, ORV_SEC_E_CONTEXT_INVALID},
        {2, ORV_SEC_E_CONTEXT_INVALID},
        {3, ORV_SEC_E_CONTEXT_INVALID},
        {0, ORV_E_NOT_SUPPORTED},
    };
    EXPECT_EQ(want, done);
    EXPECT_EQ(1, nfs_ops.load());
    EXPECT_TRUE(served.empty()) << "no carrier call was sent";
    EXPECT_FALSE(client_ctx().found) << "the failed context left with its last user";
}

TEST_F(SecLoopback, ReleasedBindingCancelsTheContextInUse)
{
    ORV_TEST_USER_BUILD_ONLY("the send-uid server that makes contexts");
    std::atomic<bool> released{false};
    hold = [&] { EXPECT_TRUE(wait_for([&] { return released.load(); })); };
    orv_status_t rc = 1;
    orv_test_thread t([&] { rc = call_sync(); });
    ASSERT_TRUE(wait_for([] { return nfs_ops.load() == 1; }));
    /* What releasing the binding's resources does to its contexts. */
    orv_rpc_lock();
    orv_sec_cl_clean_context_for_binding(client_->unique_id);
    orv_rpc_unlock();
    released = true;
    t.join();
    EXPECT_EQ(ORV_SEC_E_CONTEXT_CANCELLED, rc);
    EXPECT_FALSE(client_ctx().found);
    EXPECT_TRUE(served.empty());
}

TEST_F(SecLoopback, ServerRefusesUnknownAndForeignSessions)
{
    ORV_TEST_USER_BUILD_ONLY("the send-uid server that makes contexts");
    ASSERT_EQ(ORV_OK, call_sync());
    orv_uint64_t sid = client_ctx().session;
    ASSERT_NE(0u, sid);

    raw_client other(server_.port());
    ASSERT_TRUE(other.connected());
    orv_mutex_lock(&orv_sec_svr_stats_lock);
    orv_uint64_t misses = orv_sec_svr_stats.ctx_cache_misses;
    orv_mutex_unlock(&orv_sec_svr_stats_lock);
    EXPECT_EQ((orv_status_t)ORV_SEC_E_NO_CONTEXT, raw_call(other, sid + 1));
    orv_mutex_lock(&orv_sec_svr_stats_lock);
    EXPECT_EQ(misses + 1, orv_sec_svr_stats.ctx_cache_misses);
    orv_mutex_unlock(&orv_sec_svr_stats_lock);
    /* The live session, presented on a connection that did not make it. */
    EXPECT_EQ((orv_status_t)ORV_SEC_E_CANNOT_AUTHENTICATE, raw_call(other, sid));
    /* Anonymous calls are served as nobody. */
    EXPECT_EQ(ORV_OK, raw_call(other, 0));
    ASSERT_EQ(2u, served.size());
    EXPECT_EQ(ORV_SEC_PROT_NONE, served[1].second);
    /* The session still works where it was made. */
    EXPECT_EQ(ORV_OK, call_sync());
}

/* The module build's send-uid server refuses: both versions answer 49 over
 * the wire, the caller gets the refusal, and neither side keeps a
 * context. */
TEST_F(SecLoopback, ModuleServerAnswers49AndKeepsNoContext)
{
    ORV_TEST_MODULE_BUILD_ONLY("the send-uid server that refuses");
    orv_uint32_t server_contexts = 1;
    auto count_server_contexts = [&] {
        orv_mutex_lock(&orv_sec_svr_ctx_hash_lock);
        EXPECT_EQ(ORV_OK, orv_hash_count_nolock(orv_sec_svr_ctx_hash, 0, &server_contexts));
        orv_mutex_unlock(&orv_sec_svr_ctx_hash_lock);
        return server_contexts;
    };
    /* Version 2 first; a refused version 2 is not a reason to step down. */
    EXPECT_EQ(ORV_E_NOT_IMPLEMENTED, call_sync());
    EXPECT_EQ(1, nfs_ops.load());
    EXPECT_FALSE(client_ctx().found);
    EXPECT_EQ(0u, count_server_contexts());
    EXPECT_TRUE(served.empty()) << "no carrier call was sent";

    /* Version 1, called directly. */
    orv_sec_unix_send_uid_rpc_args_v1_t args = {};
    args.user = orv_sec_test::uid(501);
    orv_sec_unix_send_uid_rpc_res_v1_t res = {};
    EXPECT_EQ(ORV_E_NOT_IMPLEMENTED,
              orv_sec_unix_send_uid_rpc_v1_stub_core(client_, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr,
                                                     nullptr, nullptr, &args, &res, nullptr));
    EXPECT_EQ(0u, res.session_id);
    EXPECT_EQ(0u, count_server_contexts());
}

} // namespace orv_sec_rpc_loopback_test
