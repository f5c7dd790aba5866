/*
 * The client request engine driven by hand on a binding without a
 * connection: replies, send completions, cancels and connection loss are
 * delivered in the orders the transport can produce, and each call must
 * complete exactly once with the right status and give every buffer back
 * (ASan reports what is left).
 */
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "net/orv_sock.h"
#include "rpc/api/native/orv_rpc_native.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/api/orv_rpc_sec_hooks.h"
#include "rpc/rts/orv_rpc_rts_request_mgmt.h"
#include "rpc/sec/orv_sec_types.h"
#include "tests/common/orv_fake_clock.h"
#include "tests/support/orv_test_thread.h"

namespace {

constexpr orv_uint32_t kSync = 1;
constexpr orv_uint32_t kAsync = 2;

struct completion_log {
    std::atomic<int> calls{0};
    std::atomic<orv_status_t> status{0};
};
completion_log *active_log;

/* What a generated completion does: read the result, clean up (which
 * stops the request), release the lock. */
void record_completion(orv_rpc_binding_t *, orv_rpc_request_t *request)
{
    auto *nreq = (orv_rpc_native_request_t *)request->sys_specific;
    orv_status_t rc = orv_rpc_native_cl_req_cleanup(0, request, nreq->request.cl.pkthdr);
    active_log->status.store(rc);
    active_log->calls.fetch_add(1);
    orv_rpc_unlock();
}

class RpcNativeRequest : public ::testing::Test {
protected:
    RpcNativeRequest() : clock_(1000000) {}

    void SetUp() override
    {
        active_log = &log_;
        ASSERT_EQ(ORV_OK, orv_rpc_init());
        ASSERT_EQ(ORV_OK, orv_sock_init());
        sys_.func.cancel_from_timeout = orv_rpc_native_cancel_from_timeout;
        sys_.func.cancel = orv_rpc_native_cancel;
        ASSERT_EQ(ORV_OK, orv_rpc_base_bind(&sys_, nullptr, &binding_));
        orv_rpc_lock();
    }
    void TearDown() override
    {
        orv_rpc_unlock();
        orv_rpc_release_binding_resources(binding_);
        orv_sock_shutdown();
        orv_rpc_shutdown();
    }

    /* A request set up as a stub does, its header and 100-byte argument
     * buffer allocated, in state `state`. */
    orv_rpc_request_t *start(orv_uint32_t type, orv_rpc_request_state_t state = ORV_RPC_CL_REQUEST_REQUEST)
    {
        orv_rpc_request_t *r = nullptr;
        EXPECT_EQ(ORV_OK, orv_rpc_rts_request_start(type, ORV_RPC_CLIENT, ORV_RPC_CL_REQUEST_REQUEST, binding_,
                                                    nullptr, nullptr, &r));
        orv_uint64_t msize = 100;
        orv_rpc_native_pkthdr_buf_t *hdr = nullptr;
        void *buf = nullptr;
        EXPECT_EQ(ORV_OK, orv_rpc_native_cl_stub_setup(r, &msize, 1, 51, 3, record_completion, &hdr, &buf));
        EXPECT_NE(nullptr, buf);
        nreq(r)->request.cl.pkthdr = hdr;
        r->state = state;
        return r;
    }
    static orv_rpc_native_request_t *nreq(orv_rpc_request_t *r)
    {
        return (orv_rpc_native_request_t *)r->sys_specific;
    }

    /* Delivers a reply block the way the data path does. */
    void reply(orv_rpc_request_t *r, orv_uint16_t status, orv_uint8_t version = 1, orv_uint32_t payload = 8,
               orv_uint32_t sec_flags = 0)
    {
        char *block = (char *)orv_malloc(payload + ORV_RPC_NATIVE_HDR_SIZE, ORV_MEM_POOL_ID__ORV_MAIN);
        memset(block, 0x5a, payload);
        orv_rpc_native_replhdr_t h;
        memset(&h, 0, sizeof(h));
        h.rpc_seq_nonce = h.rpc_ref_nonce = r->sequence_number;
        h.rpc_payload_len = payload;
        h.rpc_op_id = ORV_RPC_MSG_REPLY;
        h.rpc_status = status;
        h.rpc_version = version;
        h.server_version = ORV_RPC_GENERATION_CURRENT;
        h.sec_flags = sec_flags;
        auto *otw = (orv_rpc_native_replhdr_otw_t *)(block + payload);
        orv_rpc_native_pack_replhdr(&h, otw);
        orv_rpc_native_reply_received(binding_, otw, block, payload);
    }

    /* The completion of a send the transport had queued. */
    void send_completes(orv_rpc_request_t *r)
    {
        orv_rpc_native_cl_send_cbfunc(nullptr, 0, nreq(r)->request.cl.pkthdr, r, ORV_OK);
    }

    /* Waits (lock released) for the n-th completion run on a pool thread. */
    void await_completions(int n)
    {
        orv_rpc_unlock();
        EXPECT_TRUE(orv_test_wait_until([&] { return log_.calls.load() >= n; }, 60));
        orv_rpc_lock();
    }

    orv_fake_clock clock_;
    completion_log log_;
    orv_rpc_sys_t sys_ = {};
    orv_rpc_binding_t *binding_ = nullptr;
};

/* A send the transport had queued keeps its request alive and is given
 * back by its completion, whatever finished the call meanwhile. */
void mark_queued(orv_rpc_request_t *r)
{
    auto *n = (orv_rpc_native_request_t *)r->sys_specific;
    n->request.cl.flags |= 0x100;
    r->ref_count++;
}

TEST_F(RpcNativeRequest, ReplyOvertakingItsSendCompletionIsAccepted)
{
    /* Synchronous: the waiter is woken with the reply's status. */
    orv_rpc_request_t *r = start(kSync);
    mark_queued(r);
    nreq(r)->request.cl.nwaiters = 1;
    reply(r, 0);
    EXPECT_TRUE(r->flag);
    EXPECT_EQ(ORV_RPC_CL_REQUEST_IN_CALLBACK, r->state);
    EXPECT_EQ(7, (int)orv_rpc_native_cl_req_cleanup(7, r, nullptr)); /* stub's own status wins */
    /* The record waits for the send's completion, which then leaves the
     * call alone and frees the buffers. */
    EXPECT_EQ(ORV_RPC_CL_REQUEST_COMPLETED, r->state);
    send_completes(r);

    /* Asynchronous: the completion runs once, with the server's status. */
    orv_rpc_request_t *a = start(kAsync);
    mark_queued(a);
    reply(a, 2017);
    EXPECT_EQ(1, log_.calls.load());
    EXPECT_EQ(2017, log_.status.load());
    send_completes(a);
    EXPECT_EQ(1, log_.calls.load());
}

TEST_F(RpcNativeRequest, SendCompletionMovesOnlyANewRequestToSent)
{
    orv_rpc_request_t *r = start(kSync);
    mark_queued(r);
    send_completes(r);
    EXPECT_EQ(ORV_RPC_CL_REQUEST_SENT, r->state);
    EXPECT_EQ(nullptr, nreq(r)->request.cl.pkthdr);
    EXPECT_EQ(ORV_OK, orv_rpc_native_cl_req_cleanup(0, r, nullptr));
}

TEST_F(RpcNativeRequest, RepliesThatMustNotCompleteACallAreDropped)
{
    struct row {
        orv_rpc_request_state_t state;
        orv_uint32_t native_flags;
    };
    const row rows[] = {
        {ORV_RPC_CL_REQUEST_CANCELLED, 0},
        {ORV_RPC_CL_REQUEST_TIMEDOUT, 0},
        {ORV_RPC_CL_REQUEST_NULL, 0},
        {ORV_RPC_CL_REQUEST_SENT, ORV_RPC_NATIVE_CLREQ_TAKEN | ORV_RPC_NATIVE_CLREQ_WOKEN}, /* woken by a loss */
        {ORV_RPC_CL_REQUEST_IN_CALLBACK, ORV_RPC_NATIVE_CLREQ_REPLIED},                    /* a duplicate */
    };
    for (const row &w : rows) {
        orv_rpc_request_t *r = start(kSync, w.state);
        nreq(r)->request.cl.flags |= w.native_flags;
        reply(r, 0);
        EXPECT_FALSE(r->flag) << "state " << w.state;
        EXPECT_EQ(nullptr, nreq(r)->outargs_buf) << "state " << w.state;
        r->state = ORV_RPC_CL_REQUEST_SENT;
        orv_rpc_native_cl_req_cleanup(0, r, nullptr);
    }
    /* A version-mismatch reply is told to the program's hook first; a
     * call the hook cancelled takes no reply. */
    orv_rpc_notify_client_version_mismatch = [](orv_uint32_t, orv_rpc_request_t *req) -> orv_status_t {
        req->state = ORV_RPC_CL_REQUEST_CANCELLED;
        return ORV_OK;
    };
    orv_rpc_request_t *m = start(kSync, ORV_RPC_CL_REQUEST_SENT);
    reply(m, 2035);
    orv_rpc_notify_client_version_mismatch = nullptr;
    EXPECT_FALSE(m->flag);
    EXPECT_EQ(nullptr, nreq(m)->outargs_buf);
    orv_rpc_native_cl_req_cleanup(0, m, nullptr);

    /* A reply for a number nobody waits for only frees its block. */
    orv_rpc_request_t *gone = start(kSync);
    orv_rpc_request_t copy = *gone;
    orv_rpc_native_cl_req_cleanup(0, gone, nullptr);
    reply(&copy, 0);
}

TEST_F(RpcNativeRequest, ReplySecurityFlagsReachTheAuthenticator)
{
    orv_rpc_request_t *r = start(kSync, ORV_RPC_CL_REQUEST_SENT);
    r->authn_p = &r->authn;
    r->authn.sec_flags = 0;
    reply(r, 0, 1, 8, 0x1234);
    EXPECT_TRUE(r->flag);
    EXPECT_EQ(0x1234u, r->authn.sec_flags);
    r->authn_p = nullptr;
    orv_rpc_native_cl_req_cleanup(0, r, nullptr);

    /* A security layer that refuses the header drops the reply. */
    const orv_rpc_sec_hooks_t saved = orv_rpc_sec_hooks;
    orv_rpc_sec_hooks_t refusing = saved;
    refusing.orv_sec_unmarshal_rpc_replhdr = [](const orv_rpc_native_replhdr_otw_t *, orv_sec_authn_t *) {
        return (orv_status_t)ORV_E_INVAL;
    };
    orv_rpc_sec_hooks_register(&refusing);
    orv_rpc_request_t *d = start(kSync, ORV_RPC_CL_REQUEST_SENT);
    reply(d, 0);
    orv_rpc_sec_hooks_register(&saved);
    EXPECT_FALSE(d->flag);
    EXPECT_EQ(nullptr, nreq(d)->outargs_buf);
    orv_rpc_native_cl_req_cleanup(0, d, nullptr);
}

TEST_F(RpcNativeRequest, SynchronousResultsFromTheReply)
{
    struct row {
        orv_uint16_t status;
        orv_uint8_t version;
        orv_status_t expect;
    };
    const row rows[] = {{0, 1, 0}, {2028, 1, 2028}, {0, 2, 2304}, {2305, 1, 2305}};
    for (const row &w : rows) {
        orv_rpc_request_t *r = start(kSync, ORV_RPC_CL_REQUEST_SENT);
        reply(r, w.status, w.version);
        void *data = nullptr;
        nreq(r)->request.cl.outargs_res = &data;
        nreq(r)->request.cl.sub_state = ORV_RPC_NATIVE_CL_STEP_FINISH_SYNC;
        orv_status_t rc = orv_rpc_native_cl_req_engine(r);
        if (rc == ORV_OK)
            rc = orv_rpc_native_cl_req_cleanup(0, r, nullptr);
        EXPECT_EQ(w.expect, rc) << w.status << "/" << (int)w.version;
        /* The result data is located only for a good reply. */
        EXPECT_EQ(w.expect == 0, data != nullptr);
    }
}

TEST_F(RpcNativeRequest, CancelsOfAsynchronousCalls)
{
    /* The caller's cancel completes the call once with 2020; a second
     * cancel is refused with 2026 and changes nothing. */
    orv_rpc_request_t *r = start(kAsync, ORV_RPC_CL_REQUEST_SENT);
    orv_rpc_sequence_number_t seq = r->sequence_number;
    EXPECT_EQ(ORV_OK, orv_rpc_native_cancel_core(binding_, seq, ORV_FALSE));
    EXPECT_EQ(2026, (int)orv_rpc_native_cancel_core(binding_, seq, ORV_FALSE));
    await_completions(1);
    EXPECT_EQ(2020, log_.status.load());

    /* Timed out: the caller's cancel answers 2020 without a completion;
     * the timeout path's completes it with 2025. */
    r = start(kAsync, ORV_RPC_CL_REQUEST_TIMEDOUT);
    seq = r->sequence_number;
    EXPECT_EQ(2020, (int)orv_rpc_native_cancel_core(binding_, seq, ORV_FALSE));
    EXPECT_EQ(ORV_OK, orv_rpc_native_cancel_core(binding_, seq, ORV_TRUE));
    await_completions(2);
    EXPECT_EQ(2025, log_.status.load());
    EXPECT_EQ(2, log_.calls.load());

    /* The timeout path never cancels a call that has not timed out. */
    r = start(kAsync, ORV_RPC_CL_REQUEST_SENT);
    EXPECT_EQ(2026, (int)orv_rpc_native_cancel_core(binding_, r->sequence_number, ORV_TRUE));
    orv_rpc_native_cl_req_cleanup(0, r, nullptr);
}

TEST_F(RpcNativeRequest, CancelledSynchronousCallEndsWith2020AndDropsALateReply)
{
    orv_rpc_request_t *r = start(kSync, ORV_RPC_CL_REQUEST_SENT);
    nreq(r)->request.cl.nwaiters = 1;
    EXPECT_EQ(ORV_OK, orv_rpc_native_cancel_core(binding_, r->sequence_number, ORV_FALSE));
    EXPECT_TRUE(r->flag);
    reply(r, 0);
    EXPECT_EQ(nullptr, nreq(r)->outargs_buf);
    nreq(r)->request.cl.sub_state = ORV_RPC_NATIVE_CL_STEP_FINISH_SYNC;
    EXPECT_EQ(ORV_OK, orv_rpc_native_cl_req_engine(r));
    EXPECT_EQ(2020, (int)orv_rpc_native_cl_req_cleanup(0, r, nullptr));
}

TEST_F(RpcNativeRequest, ConnectionLossEndsEveryPendingCallOnce)
{
    orv_rpc_request_t *waiting = start(kSync, ORV_RPC_CL_REQUEST_SENT);
    nreq(waiting)->request.cl.nwaiters = 1;
    start(kAsync, ORV_RPC_CL_REQUEST_SENT);
    /* Not on the wire yet: it ends when its send completes, as timed out. */
    orv_rpc_request_t *unsent = start(kAsync);
    mark_queued(unsent);
    orv_rpc_request_t *answered = start(kSync, ORV_RPC_CL_REQUEST_SENT);
    reply(answered, 0);

    orv_rpc_native_wakeup_cl_waiters(binding_);
    EXPECT_TRUE(waiting->flag);
    EXPECT_EQ(2021, nreq(waiting)->request.cl.remote_rc);
    EXPECT_EQ(1, log_.calls.load());
    EXPECT_EQ(2021, log_.status.load());
    EXPECT_EQ(ORV_RPC_CL_REQUEST_TIMEDOUT, unsent->state);
    EXPECT_EQ(ORV_OK, nreq(answered)->request.cl.remote_rc);

    /* Late events change nothing: a second loss, a reply to the woken. */
    orv_rpc_native_wakeup_cl_waiters(binding_);
    reply(waiting, 0);
    EXPECT_EQ(nullptr, nreq(waiting)->outargs_buf);

    send_completes(unsent);
    await_completions(2);
    EXPECT_EQ(2025, log_.status.load());

    EXPECT_EQ(2021, (int)orv_rpc_native_cl_req_cleanup(0, waiting, nullptr));
    EXPECT_EQ(ORV_OK, orv_rpc_native_cl_req_cleanup(0, answered, nullptr));
    EXPECT_EQ(2, log_.calls.load());
}

TEST_F(RpcNativeRequest, SetupRefusals)
{
    orv_rpc_request_t *r = nullptr;
    ASSERT_EQ(ORV_OK, orv_rpc_rts_request_start(kSync, ORV_RPC_CLIENT, ORV_RPC_CL_REQUEST_REQUEST, binding_, nullptr,
                                                nullptr, &r));
    orv_rpc_native_pkthdr_buf_t *hdr = nullptr;
    void *buf = nullptr;
    orv_uint64_t huge = 1ull << 32;
    EXPECT_EQ(ORV_E_BUF_TOO_LARGE, orv_rpc_native_cl_stub_setup(r, &huge, 1, 51, 1, nullptr, &hdr, &buf));
    orv_rpc_shutdown_flag = ORV_TRUE;
    orv_uint64_t small = 4;
    EXPECT_EQ(2032, (int)orv_rpc_native_cl_stub_setup(r, &small, 1, 51, 1, nullptr, &hdr, &buf));
    orv_rpc_shutdown_flag = ORV_FALSE;
    EXPECT_EQ(nullptr, hdr);

    /* A null call has no argument buffer; with no connection under the
     * binding the call ends as a lost one before anything is written. */
    orv_uint64_t none = 0;
    ASSERT_EQ(ORV_OK, orv_rpc_native_cl_stub_setup(r, &none, 1, 51, 1, nullptr, &hdr, &buf));
    EXPECT_EQ(nullptr, buf);
    void *out = nullptr;
    EXPECT_EQ(2021, (int)orv_rpc_native_cl_stub_body(binding_, r, 51, 1, "null", hdr, &none, buf, &out));
}

} // namespace

