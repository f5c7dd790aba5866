/*
 * The generated stubs of the security operation set without a connection:
 * registration of both sides on a binding, the stub's refusal on a binding
 * that has not registered the set, the server entry's checks of its body,
 * and the asynchronous completion's handling of a reply that is shorter
 * than the result it should carry.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string.h>

#include <string>

#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "rpc/api/native/orv_rpc_native.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/sec/orv_sec_ops_rpc.h"
#include "rpc/sec/orv_sec_prot.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_build.h"

namespace {

bool active_answer = true;
// Installed as the transport's check_active hook; a test turns active_answer off to make the
// binding look inactive. SetUp sets it to true again because it outlives a test.
orv_bool_t check_active(orv_rpc_binding_t *)
{
    return active_answer;
}

int count(const orv_test_log_capture &log, const std::string &text)
{
    int n = 0;
    for (const auto &e : log.syslog())
        n += e.text.find(text) != std::string::npos;
    return n;
}

// What on_done saw. The session id is copied during the callback, so tests compare result with
// null and do not read through it afterwards.
struct async_result {
    int calls = 0;
    orv_status_t status = 0;
    const void *result = nullptr;
    orv_uint64_t session_id = 0;
};

// Completion callback; arg1 is the async_result handed over by delivering(). res is null when the
// call failed, which gives a session id of 0.
void on_done(orv_rpc_binding_t *, orv_status_t status, void *arg1, void *, orv_sec_unix_send_uid_rpc_res_v2_t *res)
{
    auto *out = (async_result *)arg1;
    out->calls++;
    out->status = status;
    out->result = res;
    out->session_id = res != nullptr ? res->session_id : 0;
    EXPECT_FALSE(orv_rpc_mutex_file_current != nullptr) << "callbacks run without the RPC lock";
}

class RpcSecOpsStub : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ORV_OK, orv_rpc_init());
        sys_.subsystem_id = ORV_RPC_NATIVE_SUBSYSTEM;
        sys_.func.check_active = check_active;
        active_answer = true;
        ASSERT_EQ(ORV_OK, orv_rpc_base_bind(&sys_, nullptr, &binding_));
    }
    void TearDown() override
    {
        orv_rpc_release_binding_resources(binding_);
        orv_rpc_shutdown();
    }

    /* A served request as the dispatch hands it to the entry: its body
     * recorded in the transport part. */
    orv_rpc_request_t *served(orv_uint32_t body_len)
    {
        // The lock is held just for the start, so callers get r with the lock free and take it
        // again to call an entry.
        orv_rpc_request_t *r = nullptr;
        orv_rpc_lock();
        EXPECT_EQ(ORV_OK, orv_rpc_rts_request_start(1, ORV_RPC_SERVER, ORV_RPC_SVR_REQUEST_SERVICE, binding_,
                                                    nullptr, nullptr, &r));
        orv_rpc_unlock();
        auto *nreq = (orv_rpc_native_request_t *)r->sys_specific;
        memset(nreq, 0, sizeof(*nreq));
        // Sets the claimed length alone; the bytes are passed to the entry separately, so a test
        // can declare 40 bytes over a larger buffer.
        nreq->real_inargs_size = body_len;
        return r;
    }
    /* An asynchronous call whose reply is being delivered (RPC lock held):
     * its completion calls on_done with out. */
    orv_rpc_request_t *delivering(async_result *out)
    {
        orv_rpc_request_t *r = nullptr;
        EXPECT_EQ(ORV_OK, orv_rpc_rts_request_start(2, ORV_RPC_CLIENT, ORV_RPC_CL_REQUEST_IN_CALLBACK, binding_,
                                                    nullptr, nullptr, &r));
        if (r == nullptr)
            return nullptr;
        // The field has a generic signature, so on_done is stored through casts. Its parameters
        // must match what the completion passes, as the compiler no longer checks them.
        r->async_info.callback_func = (void (*)(void *, void *, orv_status_t))(void *)on_done;
        r->async_info.callback_arg1 = out;
        memset(r->sys_specific, 0, sizeof(orv_rpc_native_request_t));
        return r;
    }
    // Takes the lock itself, so it is called after the lock has been released.
    void stop(orv_rpc_request_t *r)
    {
        orv_rpc_lock();
        orv_rpc_rts_request_stop(r);
        orv_rpc_unlock();
    }

    orv_rpc_sys_t sys_ = {};
    orv_rpc_binding_t *binding_ = nullptr;
};

TEST_F(RpcSecOpsStub, ClientRegistrationTwiceAndDeregistrationTwice)
{
    EXPECT_EQ(ORV_OK, orv_rpc_opset_sec_registration(&sys_, binding_));
    EXPECT_EQ(&orv_rpc_opset_sec_call_table, binding_->call_table[6]);
    EXPECT_EQ((void *)orv_rpc_opset_sec_deregistration_locked, (void *)binding_->deregistration[6]);
    EXPECT_EQ(2029, orv_rpc_opset_sec_registration(&sys_, binding_));

    // Capture starts before both deregistrations, so a count of 1 shows that the first was silent
    // and the second logged.
    orv_test_log_capture log;
    EXPECT_EQ(ORV_OK, orv_rpc_opset_sec_deregistration(&sys_, binding_));
    EXPECT_EQ(nullptr, binding_->call_table[6]);
    EXPECT_EQ(ORV_RPC_E_OPSET_NOT_REGISTERED, orv_rpc_opset_sec_deregistration(&sys_, binding_));
    EXPECT_EQ(1, count(log, "orv_rpc: orv_rpc_opset_sec_deregistration: rpc opset orv_rpc_opset_sec not registered\n"));
}

TEST_F(RpcSecOpsStub, CallTableSlotsInOrder)
{
    // Ten pointers come before dummy: five versioned calls, two of send-uid, one of loopback and
    // two of nokrb5, with a plain and a sync slot for each.
    const orv_rpc_opset_sec_call_table_t &t = orv_rpc_opset_sec_call_table;
    EXPECT_EQ(orv_sec_unix_send_uid_rpc_v1_clnative, t.orv_sec_unix_send_uid_rpc_v1);
    EXPECT_EQ(orv_sec_unix_send_uid_rpc_v1_sync_clnative, t.orv_sec_unix_send_uid_rpc_v1_sync);
    EXPECT_EQ(orv_sec_unix_send_uid_rpc_v2_clnative, t.orv_sec_unix_send_uid_rpc_v2);
    EXPECT_EQ(orv_sec_loopback_send_identity_rpc_v1_sync_clnative, t.orv_sec_loopback_send_identity_rpc_v1_sync);
    EXPECT_EQ(orv_sec_nokrb5_send_caller_rpc_v2_sync_clnative, t.orv_sec_nokrb5_send_caller_rpc_v2_sync);
    /* The slots follow the operations, each with its versions, then dummy. */
    EXPECT_EQ(10 * sizeof(void *), offsetof(orv_rpc_opset_sec_call_table_t, dummy));
}

TEST_F(RpcSecOpsStub, ServerRegistrationFillsTablesByFunctionCode)
{
    EXPECT_EQ(ORV_OK, orv_rpc_opset_sec_svr_registration(&sys_, binding_));
    // On the server side slot 6 holds an array of entries indexed by function code, not the
    // client's call table structure, hence the cast.
    auto *fns = (orv_rpc_native_svrnative_fn_t *)binding_->call_table[6];
    ASSERT_NE(nullptr, fns);
    const orv_uint32_t *max = binding_->max_sizes[6];
    ASSERT_NE(nullptr, max);
    // The highest function code is 9, so the tables have 10 slots, counting 0.
    EXPECT_EQ(10u, binding_->opset_size_table[6]);
    const struct {
        int fn;
        orv_rpc_native_svrnative_fn_t entry;
        orv_uint32_t max;
    } rows[] = {{4, orv_sec_unix_send_uid_rpc_v1_svrnative, 1368},
                {6, orv_sec_loopback_send_identity_rpc_v1_svrnative, 44},
                {7, orv_sec_nokrb5_send_caller_rpc_v1_svrnative, 1368},
                {8, orv_sec_unix_send_uid_rpc_v2_svrnative, 1368},
                {9, orv_sec_nokrb5_send_caller_rpc_v2_svrnative, 1368}};
    for (const auto &row : rows) {
        EXPECT_EQ(row.entry, fns[row.fn]) << row.fn;
        EXPECT_EQ(row.max, max[row.fn]) << row.fn;
    }
    // These codes have no server entry, and a null slot is what marks that.
    for (int unused : {0, 1, 2, 3, 5})
        EXPECT_EQ(nullptr, fns[unused]) << unused;
    EXPECT_EQ(2029, orv_rpc_opset_sec_svr_registration(&sys_, binding_));
    EXPECT_EQ(ORV_OK, orv_rpc_opset_sec_svr_deregistration(&sys_, binding_));
    EXPECT_EQ(nullptr, binding_->call_table[6]);
    EXPECT_EQ(nullptr, binding_->max_sizes[6]);
    EXPECT_EQ(nullptr, (void *)binding_->deregistration[6]);
    EXPECT_EQ(ORV_RPC_E_OPSET_NOT_REGISTERED, orv_rpc_opset_sec_svr_deregistration_native(&sys_, binding_));
}

TEST_F(RpcSecOpsStub, OnlyTheNativeTransportRegisters)
{
    // Changed after the bind: registration looks at the id it is given, and refuses before
    // anything is put in slot 6.
    sys_.subsystem_id = 1;
    EXPECT_EQ(ORV_E_NOT_SUPPORTED, orv_rpc_opset_sec_registration(&sys_, binding_));
    EXPECT_EQ(ORV_E_NOT_SUPPORTED, orv_rpc_opset_sec_svr_registration(&sys_, binding_));
    EXPECT_EQ(nullptr, binding_->call_table[6]);
}

TEST_F(RpcSecOpsStub, StubOnUnregisteredBindingNamesItself)
{
    orv_test_log_capture log;
    orv_sec_unix_send_uid_rpc_args_v2_t args = {};
    orv_sec_unix_send_uid_rpc_res_v2_t res = {};
    EXPECT_EQ(ORV_RPC_E_OPSET_NOT_REGISTERED,
              orv_sec_unix_send_uid_rpc_v2_stub_core(binding_, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr,
                                                     nullptr, nullptr, &args, &res, nullptr));
    EXPECT_EQ(1, count(log, "orv_rpc: orv_sec_unix_send_uid_rpc_v2_stub_core: rpc opset orv_rpc_opset_sec not "
                            "registered\n"));
    EXPECT_FALSE(orv_rpc_mutex_file_current != nullptr) << "the lock is not left held";
}

/* The server entry refuses before the server procedure runs: an inactive
 * binding, a fixed argument shorter than its 44 bytes, a group list that
 * claims more entries than the body holds. Each returns with the lock held
 * and nothing hung on the request. */
TEST_F(RpcSecOpsStub, ServerEntryRefusesBadBodies)
{
    // The buffer is larger than the 44 and 40 bytes declared for it below, so the size check
    // depends on the declared length and not on the array.
    orv_uint8_t body[64];
    memset(body, 0, sizeof(body));
    body[3] = 1; /* a UNIX uid identity */

    active_answer = false;
    // 44 bytes is exactly the fixed argument, so the size is in order and the inactive binding
    // alone causes the refusal.
    orv_rpc_request_t *r = served(44);
    orv_rpc_lock();
    EXPECT_EQ(2019, orv_sec_loopback_send_identity_rpc_v1_svrnative(binding_, r, nullptr, body, nullptr));
    EXPECT_EQ(nullptr, r->svr_args);
    orv_rpc_unlock();
    stop(r);
    active_answer = true;

    // Four bytes short of the 44 needed, on a binding that is active again.
    r = served(40);
    orv_rpc_lock();
    EXPECT_EQ(ORV_RPC_E_PACKET_TOO_SMALL,
              orv_sec_loopback_send_identity_rpc_v1_svrnative(binding_, r, nullptr, body, nullptr));
    EXPECT_EQ(nullptr, r->svr_args);
    EXPECT_EQ(nullptr, r->send_reply_fn);
    orv_rpc_unlock();
    stop(r);

    /* identity, group type 1 (gids), a count of 5, one gid present. */
    orv_uint8_t var[56];
    memset(var, 0, sizeof(var));
    var[40] = 1;
    var[44] = 5;
    // The count at byte 44 claims five gids, but bytes 48 to 55 are all that is left of the 56.
    // The entry has to compare the count with the body length before it walks the list.
    r = served(sizeof(var));
    orv_rpc_lock();
    EXPECT_EQ(ORV_RPC_E_PACKET_TOO_SMALL, orv_sec_unix_send_uid_rpc_v2_svrnative(binding_, r, nullptr, var, nullptr));
    EXPECT_EQ(nullptr, r->svr_args);
    orv_rpc_unlock();
    stop(r);
}

/* The completion of an asynchronous call whose reply carried `payload`
 * bytes: a whole 16-byte result is decoded; anything shorter is refused
 * with 2306 instead of being read past the reply. */
TEST_F(RpcSecOpsStub, CompletionDecodesWholeResultsOnly)
{
    // 16 is the exact size and 15 the nearest failure; 0 covers a reply with a header and no
    // payload.
    const struct {
        orv_uint32_t payload;
        orv_status_t status;
    } cases[] = {{16, ORV_OK}, {15, ORV_RPC_E_PACKET_TOO_SMALL}, {8, ORV_RPC_E_PACKET_TOO_SMALL},
                 {0, ORV_RPC_E_PACKET_TOO_SMALL}};
    for (const auto &c : cases) {
        async_result out;
        // The completion takes over both the lock and the request: on_done checks that the lock is
        // free, and the loop neither unlocks nor stops r before locking again for the next case.
        orv_rpc_lock();
        orv_rpc_request_t *r = delivering(&out);
        ASSERT_NE(nullptr, r);
        auto *nreq = (orv_rpc_native_request_t *)r->sys_specific;
        // The size counts the native header as well as the payload, so the completion has to leave
        // the header out before it compares with 16; otherwise a 15 byte payload would pass.
        nreq->outargs_size = c.payload + ORV_RPC_NATIVE_HDR_SIZE;
        auto *block = (orv_uint8_t *)orv_malloc(nreq->outargs_size, ORV_MEM_POOL_ID__ORV_MAIN);
        memset(block, 0, nreq->outargs_size);
        if (c.payload >= 16)
            block[8] = 0x2a; /* session id 42 */
        nreq->outargs_buf = block;
        orv_sec_unix_send_uid_rpc_v2_async_done(binding_, r);
        EXPECT_EQ(1, out.calls) << c.payload;
        EXPECT_EQ(c.status, out.status) << c.payload;
        EXPECT_EQ(c.status == ORV_OK, out.result != nullptr) << c.payload;
        EXPECT_EQ(c.status == ORV_OK ? 42u : 0u, out.session_id) << c.payload;
    }
}

TEST_F(RpcSecOpsStub, CompletionPassesRemoteFailuresAndShutdown)
{
    // A remote failure is passed on unchanged, and shutdown turns a successful call into
    // ORV_RPC_E_QUICK_SHUTDOWN. No row attaches a reply block, so the outcome must be decided
    // before the reply size is looked at; otherwise the last row would end as a packet that is too
    // small.
    const struct {
        orv_status_t remote;
        bool shutting_down;
        orv_status_t status;
    } cases[] = {{ORV_RPC_E_TIMEOUT, false, ORV_RPC_E_TIMEOUT},
                 {2021, false, 2021},
                 {ORV_OK, true, ORV_RPC_E_QUICK_SHUTDOWN}};
    for (const auto &c : cases) {
        async_result out;
        orv_rpc_lock();
        orv_rpc_request_t *r = delivering(&out);
        ASSERT_NE(nullptr, r);
        auto *nreq = (orv_rpc_native_request_t *)r->sys_specific;
        nreq->request.cl.remote_rc = c.remote;
        // Set after delivering(), since client starts are refused while the flag is on, and
        // cleared again below before the next case and TearDown.
        orv_rpc_shutdown_flag = c.shutting_down;
        orv_test_log_capture log;
        orv_sec_unix_send_uid_rpc_v2_async_done(binding_, r);
        orv_rpc_shutdown_flag = ORV_FALSE;
        EXPECT_EQ(1, out.calls);
        EXPECT_EQ(c.status, out.status);
        EXPECT_EQ(nullptr, out.result);
        if (c.remote == ORV_RPC_E_TIMEOUT) {
            EXPECT_EQ(1, count(log, "request timed out"));
        }
        if (c.shutting_down) {
            EXPECT_EQ(1, count(log, "orv_rpc: native async callback orv_sec_unix_send_uid_rpc_v2 at power fail time\n"));
        }
    }
}

}  // namespace

namespace {

/* The server procedures of the protocols called as the generated entries
 * call them, on a stand-in transport that tells the request's peer and
 * takes the reply. The RPC layer runs as a generic client, which serves
 * LOOPBACK only. */
struct svr_stand_in {
    // Static because the transport hooks are plain function pointers with no place for an object;
    // tests set peer and read back replied and replies.
    static inline orv_net_addr_t peer;
    static inline orv_status_t replied;
    static inline int replies;
    static orv_status_t peer_addr(orv_rpc_request_t *, orv_net_addr_t *a)
    {
        *a = peer;
        return ORV_OK;
    }
    // Records the status the server procedure answers with and reports the send as successful, so
    // a refusal can be told from a failed send.
    static orv_status_t send_reply(orv_rpc_request_t *, orv_status_t rc)
    {
        replied = rc;
        replies++;
        return ORV_OK;
    }
};

class RpcSecProtServer : public RpcSecOpsStub {
protected:
    void SetUp() override
    {
        RpcSecOpsStub::SetUp();
        sys_.func.get_svr_request_peer_addr = svr_stand_in::peer_addr;
        sys_.func.send_reply = svr_stand_in::send_reply;
        svr_stand_in::replies = 0;
    }
    void from(const char *ipv4)
    {
        // Cleared first so that no bytes of an earlier peer remain. Type 1 goes with the ipv4
        // member, which inet_pton fills in network byte order.
        memset(&svr_stand_in::peer, 0, sizeof(svr_stand_in::peer));
        svr_stand_in::peer.type = 1;
        ASSERT_EQ(1, inet_pton(AF_INET, ipv4, &svr_stand_in::peer.u.ipv4.addr));
    }
};

TEST_F(RpcSecProtServer, LoopbackOnlyFromLoopbackPeers)
{
    const struct {
        const char *peer;
        orv_status_t status;
    } cases[] = {{"127.0.0.2", ORV_OK}, {"10.0.0.1", ORV_SEC_E_CANNOT_AUTHENTICATE}};
    for (const auto &c : cases) {
        from(c.peer);
        orv_rpc_request_t *r = served(44);
        orv_sec_loopback_send_identity_rpc_args_v1_t in = {};
        in.caller.type = ORV_IDENTITY_TYPE_UID;
        orv_sec_loopback_send_identity_rpc_res_v1_t out = {};
        orv_sec_loopback_send_identity_rpc_v1_svr(r, &in, &out);
        // A refusal is still answered, exactly once, and the same status goes into the reply and
        // the result.
        EXPECT_EQ(1, svr_stand_in::replies) << c.peer;
        EXPECT_EQ(c.status, svr_stand_in::replied) << c.peer;
        EXPECT_EQ((orv_uint32_t)c.status, out.status) << c.peer;
        EXPECT_EQ(c.status == ORV_OK, out.session_id != 0) << c.peer;
        svr_stand_in::replies = 0;
        stop(r);
    }
}

TEST_F(RpcSecProtServer, ProtocolsThisProcessDoesNotServeAreRefused)
{
    // The peer is a loopback address, so the refusal comes from the protocol and not from where
    // the caller sits.
    from("127.0.0.1");
    orv_rpc_request_t *r = served(48);
    orv_sec_nokrb5_send_caller_rpc_args_v2_t in = {};
    in.caller.type = ORV_IDENTITY_TYPE_UID;
    orv_sec_nokrb5_send_caller_rpc_res_v2_t out = {};
    orv_sec_nokrb5_send_caller_rpc_v2_svr(r, &in, &out);
    EXPECT_EQ(ORV_SEC_E_UNSUPPORTED_PROT, svr_stand_in::replied);
    orv_sec_unix_send_uid_rpc_args_v1_t uin = {};
    uin.user.type = ORV_IDENTITY_TYPE_UID;
    orv_sec_unix_send_uid_rpc_res_v1_t uout = {};
    // r serves a second procedure here, whose reply overwrites replied, so the first status had to
    // be checked before this call.
    orv_sec_unix_send_uid_rpc_v1_svr(r, &uin, &uout);
    /* The module build's send-uid server refuses every caller alike. */
    EXPECT_EQ(orv_test_module_build() ? ORV_E_NOT_IMPLEMENTED : ORV_SEC_E_UNSUPPORTED_PROT, svr_stand_in::replied);
    EXPECT_EQ(0u, uout.session_id);
    stop(r);
}

}  // namespace
