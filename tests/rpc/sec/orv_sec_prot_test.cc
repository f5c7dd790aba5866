/*
 * The security protocols over loopback in one process: a server binding
 * (with the security operation set every server binding carries) and a
 * client binding to it. The process is a manager, so it serves LOOPBACK,
 * NFS_AUTH_SYS and NOKRB5 and may use each as a client. A server that does
 * not know version 2 of an operation is made by replacing entries of the
 * server binding's function table for the security set.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <mutex>

#include "common/orv_error.h"
#include "rpc/sec/orv_sec_init.h"
#include "rpc/sec/orv_sec_prot.h"
#include "tests/rpc/api/native/orv_rpc_native_test_util.h"
#include "tests/support/orv_test_build.h"
#include "tests/support/orv_test_thread.h"

namespace {

using orv_test_rpc::loopback_server;

std::atomic<int> v1_served, v2_served;
orv_status_t v2_answer;

/* A server entry for version 2 that does not know it: the dispatch
 * answers the client with the status. */
orv_status_t refuse_v2(orv_rpc_binding_t *, orv_rpc_request_t *, orv_rpc_native_pkthdr_t *, void *,
                       orv_rpc_native_svrconn_t *)
{
    v2_served++;
    return v2_answer;
}
orv_status_t counted_v1(orv_rpc_binding_t *b, orv_rpc_request_t *r, orv_rpc_native_pkthdr_t *h, void *body,
                        orv_rpc_native_svrconn_t *c)
{
    v1_served++;
    return orv_sec_unix_send_uid_rpc_v1_svrnative(b, r, h, body, c);
}
orv_status_t counted_v2(orv_rpc_binding_t *b, orv_rpc_request_t *r, orv_rpc_native_pkthdr_t *h, void *body,
                        orv_rpc_native_svrconn_t *c)
{
    v2_served++;
    return orv_sec_unix_send_uid_rpc_v2_svrnative(b, r, h, body, c);
}

struct async_wait;
void on_loopback_done(orv_rpc_binding_t *, orv_status_t status, void *arg1, void *,
                      orv_sec_loopback_send_identity_rpc_res_v1_t *res);

struct async_wait {
    orv_test_mutex m;
    bool done = false;
    orv_status_t status = 0;
    bool had_result = false;
    orv_uint64_t session = 0;
};

void on_loopback_done(orv_rpc_binding_t *, orv_status_t status, void *arg1, void *,
                      orv_sec_loopback_send_identity_rpc_res_v1_t *res)
{
    auto *w = (async_wait *)arg1;
    std::lock_guard<orv_test_mutex> g(w->m);
    w->status = status;
    w->had_result = res != nullptr;
    w->session = res != nullptr ? res->session_id : 0;
    w->done = true;
}

/* A server entry whose reply carries 8 bytes where a 16-byte result
 * belongs (a faulty or hostile server). */
orv_status_t short_send_reply(orv_rpc_request_t *request, orv_status_t)
{
    auto *nreq = (orv_rpc_native_request_t *)request->sys_specific;
    orv_uint32_t plen = 0;
    void *data = nullptr;
    orv_status_t rc = orv_rpc_native_svr_reply_buf_setup(nullptr, nreq, 8, &plen, &data);
    if (rc != ORV_OK)
        return rc;
    memset(data, 0, 8);
    orv_rpc_native_pkthdr_buf_t *rh = nullptr;
    const orv_rpc_native_svr_request_t *svr = &nreq->request.svr;
    rc = orv_rpc_native_marshal_replhdr(svr->seqno, plen, ORV_RPC_MSG_REPLY, 0, 1, 0, svr->seqno, nullptr, &rh);
    if (rc != ORV_OK)
        return rc;
    orv_rpc_native_pkthdr_t h = {};
    h.rpc_seq_nonce = svr->seqno;
    h.rpc_version = 1;
    rc = orv_rpc_native_svr_stub_wrapup_core(0, &h, request->binding, request, svr->svrconn, rh, data, nullptr);
    return rc == ORV_E_IN_PROGRESS ? ORV_OK : rc;
}
orv_status_t short_reply_entry(orv_rpc_binding_t *, orv_rpc_request_t *request, orv_rpc_native_pkthdr_t *, void *,
                               orv_rpc_native_svrconn_t *)
{
    request->send_reply_fn = (void *)short_send_reply;
    orv_rpc_unlock();
    orv_rpc_send_reply(request, ORV_OK);
    return ORV_OK;
}

class RpcSecProt : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ORV_OK, orv_sec_set_binary_type(ORV_SEC_BINARY_MANAGER));
        ASSERT_EQ(ORV_OK, server_.start());
        ASSERT_EQ(ORV_OK, server_.bind_client(&client_));
        v1_served = v2_served = 0;
        unix_send_uid_rpc__version_in_use = 2;
        send_caller_rpc__version_in_use = 2;
        /* The server's table for the security set, entries replaceable. */
        memcpy(table_, server_.binding()->call_table[orv_rpc_opset_sec], sizeof(table_));
        table_[4] = counted_v1;
        table_[8] = counted_v2;
        orv_rpc_lock();
        server_.binding()->call_table[orv_rpc_opset_sec] = table_;
        orv_rpc_unlock();
    }
    void TearDown() override
    {
        for (orv_sec_creds_t *c : creds_)
            orv_sec_release_creds(c);
        if (client_ != nullptr) {
            EXPECT_EQ(ORV_OK, orv_rpc_binding_release(client_));
        }
        server_.stop();
        unix_send_uid_rpc__version_in_use = 2;
        send_caller_rpc__version_in_use = 2;
    }

    orv_sec_creds_t *creds(orv_sec_prot_t prot, const orv_identity_t &who, const orv_user_groups_t *groups = nullptr)
    {
        orv_sec_package_t *pkg = nullptr;
        EXPECT_EQ(ORV_OK, orv_sec_get_package_by_prot(prot, &pkg));
        orv_sec_creds_t *c = nullptr;
        EXPECT_EQ(ORV_OK, orv_sec_get_creds(pkg, &who, groups, &c));
        creds_.push_back(c);
        return c;
    }

    /* An authenticated call (the loopback operation, whose own arguments do
     * not matter here): establishes the caller's context first. */
    orv_status_t call_as(orv_sec_creds_t *c, orv_uint64_t *session = nullptr)
    {
        orv_sec_loopback_send_identity_rpc_args_v1_t args = {};
        orv_sec_loopback_send_identity_rpc_res_v1_t res = {};
        args.caller = orv_identity_uid(1);
        orv_status_t rc = orv_sec_loopback_send_identity_rpc_v1_stub_core(
            client_, nullptr, 0, 0, 0, nullptr, c, 0, nullptr, nullptr, nullptr, nullptr, &args, &res, nullptr);
        if (session != nullptr)
            *session = res.session_id;
        return rc;
    }

    /* The loopback operation called asynchronously (with credentials c, or
     * none): 55, then the callback fills w. */
    void call_async(orv_sec_creds_t *c, async_wait *w)
    {
        orv_sec_loopback_send_identity_rpc_args_v1_t args = {};
        args.caller = orv_identity_uid(7);
        orv_sec_loopback_send_identity_rpc_res_v1_t res = {};
        EXPECT_EQ(ORV_E_IN_PROGRESS,
                  orv_sec_loopback_send_identity_rpc_v1_stub_core(client_, nullptr, 0, 0, 0, nullptr, c, 0, nullptr,
                                                                  on_loopback_done, w, nullptr, &args, &res, nullptr));
        EXPECT_TRUE(orv_test_wait_until(
            [&] {
                std::lock_guard<orv_test_mutex> g(w->m);
                return w->done;
            },
            30));
    }

    static orv_identity_t orv_identity_uid(orv_uint32_t uid)
    {
        orv_identity_t id = {};
        id.type = ORV_IDENTITY_TYPE_UID;
        id.u.uid = uid;
        return id;
    }

    loopback_server server_;
    orv_rpc_binding_t *client_ = nullptr;
    orv_rpc_native_svrnative_fn_t table_[10] = {};
    std::vector<orv_sec_creds_t *> creds_;
};

/* The stub pattern end to end: a synchronous call of the security
 * operation fills the result and the server made a context for it. */
TEST_F(RpcSecProt, SecurityOperationEstablishesAServerContext)
{
    ORV_TEST_USER_BUILD_ONLY("the send-uid server that makes contexts");
    orv_uint32_t gids[3] = {10, 11, 12};
    orv_sec_unix_send_uid_rpc_args_v2_t args = {};
    args.user = orv_identity_uid(4242);
    args.groups.type = 1;
    args.groups.u.gids = {3, gids};
    orv_sec_unix_send_uid_rpc_res_v2_t res = {};
    orv_rpc_sequence_number_t handle = 0;
    ASSERT_EQ(ORV_OK, orv_sec_unix_send_uid_rpc_v2_stub_core(client_, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr,
                                                            nullptr, nullptr, nullptr, &args, &res, &handle));
    EXPECT_EQ(0u, res.status);
    EXPECT_NE(0u, res.session_id);
    EXPECT_NE(0u, handle);
    EXPECT_EQ(1, v2_served.load());
    orv_identity_type_t type = 0;
    EXPECT_EQ(ORV_OK, orv_sec_get_caller_type_from_session_id(res.session_id, &type));
    EXPECT_EQ(ORV_IDENTITY_TYPE_UID, type);
}

/* A reply shorter than its result is refused (2306), in both forms of the
 * call, instead of being read past its end. */
TEST_F(RpcSecProt, ShortResultIsRefused)
{
    table_[6] = short_reply_entry;
    EXPECT_EQ(ORV_RPC_E_PACKET_TOO_SMALL, call_as(nullptr));
    async_wait w;
    call_async(nullptr, &w);
    EXPECT_EQ(ORV_RPC_E_PACKET_TOO_SMALL, w.status);
    EXPECT_FALSE(w.had_result);
}

TEST_F(RpcSecProt, AsynchronousCallReturns55AndCallsBackWithTheResult)
{
    async_wait w;
    call_async(nullptr, &w);
    EXPECT_EQ(ORV_OK, w.status);
    EXPECT_TRUE(w.had_result);
    EXPECT_NE(0u, w.session);
}

/* A server that does not know version 2 answers 2036 (or 2302): the first
 * initiation sends version 2 once, then version 1 for the same context;
 * later initiations send version 1 directly. */
TEST_F(RpcSecProt, ServerWithoutVersion2MovesTheProcessToVersion1)
{
    ORV_TEST_USER_BUILD_ONLY("the send-uid server that makes contexts");
    for (orv_status_t answer : {2036, 2302}) {
        SCOPED_TRACE(answer);
        v2_answer = answer;
        v1_served = v2_served = 0;
        unix_send_uid_rpc__version_in_use = 2;
        table_[8] = refuse_v2;
        orv_uint64_t session = 0;
        EXPECT_EQ(ORV_OK, call_as(creds(ORV_SEC_PROT_NFS_AUTH_SYS, orv_identity_uid(answer)), &session));
        EXPECT_NE(0u, session);
        EXPECT_EQ(1, v2_served.load());
        EXPECT_EQ(1, v1_served.load());
        EXPECT_EQ(1u, unix_send_uid_rpc__version_in_use);
        /* Another caller: a new context, established with version 1 only. */
        EXPECT_EQ(ORV_OK, call_as(creds(ORV_SEC_PROT_NFS_AUTH_SYS, orv_identity_uid(answer + 1))));
        EXPECT_EQ(1, v2_served.load());
        EXPECT_EQ(2, v1_served.load());
    }
}

/* The same for an asynchronous call: its context step runs through the
 * version-2 callback, whose completion sends version 1 with its own. */
TEST_F(RpcSecProt, AsynchronousCallerDowngradesThroughTheCallbacks)
{
    v2_answer = 2036;
    table_[8] = refuse_v2;
    orv_sec_creds_t *c = creds(ORV_SEC_PROT_NOKRB5, orv_identity_uid(31));
    table_[9] = refuse_v2;
    async_wait w;
    call_async(c, &w);
    EXPECT_EQ(ORV_OK, w.status);
    EXPECT_TRUE(w.had_result);
    EXPECT_EQ(1, v2_served.load());
    EXPECT_EQ(1u, send_caller_rpc__version_in_use);
    EXPECT_EQ(2u, unix_send_uid_rpc__version_in_use) << "each operation keeps its own version";
}

TEST_F(RpcSecProt, OtherVersion2FailuresKeepVersion2AndFailTheContext)
{
    v2_answer = ORV_E_NOT_SUPPORTED;
    table_[8] = refuse_v2;
    orv_sec_creds_t *c = creds(ORV_SEC_PROT_NFS_AUTH_SYS, orv_identity_uid(9));
    /* The request that built the context gets the failure. */
    EXPECT_EQ(ORV_E_NOT_SUPPORTED, call_as(c));
    EXPECT_EQ(1, v2_served.load());
    EXPECT_EQ(0, v1_served.load());
    EXPECT_EQ(2u, unix_send_uid_rpc__version_in_use);
}

/* What each protocol's server procedure accepts, through the authenticated
 * path: the caller a request is served as, or the failure. */
TEST_F(RpcSecProt, ServerProceduresCheckTheirCallers)
{
    ORV_TEST_USER_BUILD_ONLY("the send-uid server that makes contexts");
    orv_identity_t group = {};
    group.type = ORV_IDENTITY_TYPE_GID;
    group.u.gid = 5;
    orv_identity_t mgr = {};
    mgr.type = ORV_IDENTITY_TYPE_MGR_ID;
    const struct {
        orv_sec_prot_t prot;
        orv_identity_t who;
        orv_status_t status;
    } cases[] = {
        {ORV_SEC_PROT_LOOPBACK, orv_identity_uid(1), ORV_OK},
        {ORV_SEC_PROT_NFS_AUTH_SYS, orv_identity_uid(2), ORV_OK},
        /* A group is no UNIX user. */
        {ORV_SEC_PROT_NFS_AUTH_SYS, group, ORV_SEC_E_IDENTITY_CHECK},
        {ORV_SEC_PROT_NOKRB5, mgr, ORV_OK},
        {ORV_SEC_PROT_NOKRB5, orv_identity_uid(3), ORV_OK},
    };
    for (const auto &c : cases) {
        orv_uint64_t session = 0;
        EXPECT_EQ(c.status, call_as(creds(c.prot, c.who), &session)) << c.prot;
    }
}

TEST_F(RpcSecProt, ClaimingProtocolsOnlyFromPermittedPeers)
{
    ORV_TEST_USER_BUILD_ONLY("the send-uid server that makes contexts");
    ASSERT_EQ(ORV_OK, orv_sec_svr_set_permitted_peers_text(ORV_SEC_PROT_NFS_AUTH_SYS, "10.9.0.0/16"));
    EXPECT_EQ(ORV_SEC_E_CANNOT_AUTHENTICATE, call_as(creds(ORV_SEC_PROT_NFS_AUTH_SYS, orv_identity_uid(20))));
    EXPECT_EQ(1, v2_served.load()) << "refused by the server procedure, not the transport";
    ASSERT_EQ(ORV_OK, orv_sec_svr_set_permitted_peers_text(ORV_SEC_PROT_NFS_AUTH_SYS, "127.0.0.0/8"));
    EXPECT_EQ(ORV_OK, call_as(creds(ORV_SEC_PROT_NFS_AUTH_SYS, orv_identity_uid(21))));
    ASSERT_EQ(ORV_OK, orv_sec_svr_set_permitted_peers_text(ORV_SEC_PROT_NFS_AUTH_SYS, "any"));
}

}  // namespace
