/*
 * The transport-independent RPC interface: the stub set-up with its retry
 * token, the questions about a served request, binding release, the
 * default timeout, and the power-fail shutdown over a stand-in transport
 * whose binding table the test builds.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/orv_error.h"
#include "rpc/api/native/orv_rpc_native.h"
#include "rpc/api/orv_rpc_api_generic.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/api/orv_rpc_status.h"
#include "common/orv_time.h"
#include "common/orv_trace.h"
#include "common/orv_trace_module.h"
#include "tests/rpc/api/orv_rpc_trace_fixture.h"
#include "tests/support/orv_test_log.h"

namespace {

struct stand_in {
    static inline orv_status_t port_rc = ORV_OK;
    static inline orv_net_port_t port = 40123;
    static inline orv_status_t unbind_rc = ORV_E_IN_PROGRESS;
    static inline std::vector<orv_rpc_sequence_number_t> cancels;

    static orv_status_t get_local_port(orv_rpc_binding_t *, orv_net_port_t *p)
    {
        *p = port;
        return port_rc;
    }
    static orv_status_t unbind(orv_rpc_binding_t *) { return unbind_rc; }
    static orv_status_t cancel_from_timeout(orv_rpc_binding_t *, orv_rpc_sequence_number_t seq)
    {
        cancels.push_back(seq);
        return ORV_OK;
    }
};

bool rpc_lock_held()
{
    return orv_rpc_mutex_file_current != nullptr;
}

class RpcGenericApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ORV_OK, orv_rpc_init());
        sys_.subsystem_id = ORV_RPC_NATIVE_SUBSYSTEM;
        sys_.func.get_local_port = stand_in::get_local_port;
        sys_.func.unbind = stand_in::unbind;
        sys_.func.cancel_from_timeout = stand_in::cancel_from_timeout;
        stand_in::port_rc = ORV_OK;
        stand_in::unbind_rc = ORV_E_IN_PROGRESS;
        stand_in::cancels.clear();
        ASSERT_EQ(ORV_OK, orv_rpc_base_bind(&sys_, nullptr, &binding_));
    }
    void TearDown() override
    {
        for (orv_rpc_request_t *r : std::vector<orv_rpc_request_t *>(live_))
            stop(r);
        orv_rpc_release_binding_resources(binding_);
        orv_rpc_shutdown();
    }

    /* A set-up as a generated stub does it; the lock is released again. */
    orv_status_t setup(orv_rpc_retry_token_t *token, orv_rpc_request_t **r)
    {
        orv_status_t rc = orv_rpc_generic_gen_cl_stub_setup(binding_, nullptr, 0, 0, 0, nullptr, nullptr, 0, token,
                                                            nullptr, nullptr, nullptr, ORV_FALSE, r);
        if (rc == ORV_OK) {
            EXPECT_TRUE(rpc_lock_held());
            live_.push_back(*r);
            orv_rpc_unlock();
        } else {
            EXPECT_FALSE(rpc_lock_held());
        }
        return rc;
    }
    void stop(orv_rpc_request_t *r)
    {
        orv_rpc_lock();
        orv_rpc_rts_request_timeout_engine_cancel(r);
        orv_rpc_rts_request_stop(r);
        orv_rpc_unlock();
        std::erase(live_, r);
    }
    static void orv_rpc_rts_request_timeout_engine_cancel(orv_rpc_request_t *r)
    {
        if (r->timeout_set)
            orv_rpc_request_timeout_engine(r, ORV_RPC_TEVENT_REQ_TIMEOUT_CANCEL);
    }

    orv_rpc_sys_t sys_ = {};
    orv_rpc_binding_t *binding_ = nullptr;
    std::vector<orv_rpc_request_t *> live_;
};

TEST_F(RpcGenericApi, RetryTokenFirstAttemptThenRetryReusesNumberAndPort)
{
    orv_rpc_retry_token_t token = {};
    orv_rpc_request_t *first = nullptr;
    ASSERT_EQ(ORV_OK, setup(&token, &first));
    EXPECT_NE(0u, token.seqno);
    EXPECT_EQ(first->sequence_number, token.seqno);
    EXPECT_EQ(40123, token.conn_uniq);
    EXPECT_EQ(40123, first->conn_uniq);
    EXPECT_EQ(0u, first->req_flags & 0xffffu) << "a first attempt carries no uniquifier";
    stop(first);

    orv_rpc_request_t *retry = nullptr;
    ASSERT_EQ(ORV_OK, setup(&token, &retry));
    EXPECT_EQ(token.seqno, retry->sequence_number);
    EXPECT_EQ(40123u, retry->req_flags & 0xffffu);

    /* While that attempt is still live, the same number cannot start again. */
    orv_rpc_request_t *dup = nullptr;
    EXPECT_EQ(ORV_RPC_E_DELAYED_RETRY, setup(&token, &dup));
}

TEST_F(RpcGenericApi, RetryTokenWithoutLocalPortIsEmptiedAndTheCallGoesAhead)
{
    stand_in::port_rc = ORV_E_NOT_FOUND;
    orv_test_log_capture log;
    orv_rpc_retry_token_t token = {};
    orv_rpc_request_t *r = nullptr;
    ASSERT_EQ(ORV_OK, setup(&token, &r));
    EXPECT_EQ(0u, token.seqno);
    EXPECT_EQ(0, token.conn_uniq);
    EXPECT_EQ(0u, r->req_flags & 0xffffu);
    size_t lines = 0;
    for (const auto &e : log.syslog())
        lines += e.text.find("rpc: can't get local port number") != std::string::npos;
    EXPECT_EQ(1u, lines);
}

TEST_F(RpcGenericApi, SetupOnDeactivatedBindingFailsWithLockReleased)
{
    binding_->deactivated = 1;
    orv_rpc_request_t *r = nullptr;
    EXPECT_EQ(2021, setup(nullptr, &r));
    EXPECT_EQ(nullptr, r);
}

TEST_F(RpcGenericApi, SetupRecordsCallbackAndUninterruptibleFlagOnly)
{
    int a1 = 0, a2 = 0;
    orv_rpc_request_t *r = nullptr;
    auto cb = [](orv_rpc_binding_t *, orv_status_t, void *, void *, void *) {};
    ASSERT_EQ(ORV_OK, orv_rpc_generic_gen_cl_stub_setup(binding_, nullptr, 0, 3, 0xffu, nullptr, nullptr, 0, nullptr,
                                                        cb, &a1, &a2, ORV_TRUE, &r));
    live_.push_back(r);
    orv_rpc_unlock();
    EXPECT_EQ(2u, r->type) << "asynchronous";
    EXPECT_EQ(1u, r->request_flags & 0xffu);
    EXPECT_EQ(&a1, r->async_info.callback_arg1);
    EXPECT_EQ(&a2, r->async_info.callback_arg2);
    EXPECT_EQ(3, r->poll_max_noreply);
}

TEST_F(RpcGenericApi, RequestProperties)
{
    orv_rpc_request_t *r = nullptr;
    ASSERT_EQ(ORV_OK, setup(nullptr, &r));
    const struct {
        orv_uint32_t prot;
        bool trusted;
    } cases[] = {{ORV_SEC_PROT_NONE, false},
                 {ORV_SEC_PROT_LOOPBACK, true},
                 {ORV_SEC_PROT_NT_USER_AUTHN, false},
                 {ORV_SEC_PROT_NFS_AUTH_SYS, false},
                 {ORV_SEC_PROT_NOKRB5, true}};
    for (const auto &c : cases) {
        r->sec_prot = c.prot;
        EXPECT_EQ(c.trusted, (bool)orv_rpc_request_is_trusted(r)) << c.prot;
        orv_uint32_t prot = 99;
        orv_rpc_request_get_authn_prot(r, &prot);
        EXPECT_EQ(c.prot, prot);
    }
    r->sec_flags = 0x31;
    orv_uint32_t flags = 0;
    orv_rpc_request_get_sec_flags(r, &flags);
    EXPECT_EQ(0x31u, flags);
    EXPECT_EQ(10009, orv_rpc_request_set_sec_flags(r, 2));
    EXPECT_EQ(0x31u, r->sec_flags);
    orv_timespec_t start = {};
    EXPECT_EQ(ORV_OK, orv_rpc_request_get_start_time(r, &start));
    EXPECT_EQ(r->start_ts.ts_sec, start.ts_sec);
    EXPECT_EQ(r->start_ts.ts_nsec, start.ts_nsec);
    ((orv_rpc_native_request_t *)r->sys_specific)->request.svr.peer_addr.type = 1;
    EXPECT_EQ(&((orv_rpc_native_request_t *)r->sys_specific)->request.svr.peer_addr, orv_rpc_request_get_peer(r));
}

TEST_F(RpcGenericApi, BindingReleasedTwiceWhileItsUnbindCompletes)
{
    EXPECT_EQ(ORV_OK, orv_rpc_generic_binding_release(binding_)) << "55 from the unbind counts as success";
    EXPECT_EQ(0u, binding_->ref_count);
    EXPECT_EQ(ORV_RPC_E_BINDING_DESTROYED, orv_rpc_generic_binding_release(binding_));
    EXPECT_EQ(0u, binding_->ref_count);
}

TEST_F(RpcGenericApi, DefaultTimeoutAndSwitch)
{
    orv_timespec_t t = {};
    EXPECT_EQ(ORV_OK, orv_rpc_get_default_timeout(&t));
    EXPECT_EQ(14400, t.ts_sec);
    EXPECT_EQ(0, t.ts_nsec);
    orv_bool_t saved = orv_rpc_timeouts_enabled;
    orv_rpc_disable_timeouts();
    EXPECT_FALSE(orv_rpc_timeouts_enabled);
    orv_rpc_enable_timeouts();
    EXPECT_TRUE(orv_rpc_timeouts_enabled);
    orv_rpc_timeouts_enabled = saved;
}

TEST(RpcGenericApiStopped, DefaultTimeoutBeforeStart)
{
    orv_timespec_t t = {7, 7};
    EXPECT_EQ(ORV_E_NOT_INITTED, orv_rpc_get_default_timeout(&t));
    EXPECT_EQ(0, t.ts_sec);
    EXPECT_EQ(0, t.ts_nsec);
}

/* ---- power-fail shutdown ---- */

orv_status_t binding_match(void *key, void *item)
{
    return ((orv_rpc_binding_t *)item)->id_num == *(orv_uint32_t *)key ? ORV_OK : ORV_E_HASH_NOT_ITEM;
}
orv_uint32_t binding_key(void *item)
{
    return ((orv_rpc_binding_t *)item)->id_num;
}

class RpcPowerFail : public RpcGenericApi {
protected:
    void SetUp() override
    {
        RpcGenericApi::SetUp();
        ASSERT_EQ(ORV_OK, orv_hash_create(4, binding_match, binding_key, nullptr, nullptr, sizeof(void *),
                                          offsetof(orv_rpc_binding_t, ht_next), 0, &native_sys_.ht, "test bindings"));
        native_binding_.u.live.flags = ORV_RPC_NATIVE_BINDING_CLIENT;
        binding_->sys_specific = &native_binding_;
        orv_hash_insert(native_sys_.ht, binding_->id_num, binding_, 0);
        sys_.sys_specific = &native_sys_;
        saved_list_ = orv_rpc_system_state.active_sys_list;
        sys_.next = nullptr;
        orv_rpc_system_state.active_sys_list = &sys_;
        orv_rpc_power_fail_set_delay(count_delay);
        delays = 0;
        on_delay = nullptr;
    }
    void TearDown() override
    {
        orv_rpc_power_fail_set_delay(nullptr);
        orv_rpc_system_state.active_sys_list = saved_list_;
        orv_rpc_shutdown_flag = ORV_FALSE;
        orv_hash_delete(native_sys_.ht, binding_->id_num, binding_, 0);
        orv_hash_destroy(native_sys_.ht);
        binding_->sys_specific = nullptr;
        RpcGenericApi::TearDown();
    }
    static void count_delay(const orv_timespec_t *ts)
    {
        EXPECT_FALSE(rpc_lock_held()) << "never sleeps with the RPC lock";
        EXPECT_EQ(500000000, ts->ts_nsec);
        delays++;
        if (on_delay)
            on_delay();
    }

    static inline int delays;
    static inline std::function<void()> on_delay;
    orv_rpc_native_sys_t native_sys_ = {};
    orv_rpc_native_binding_t native_binding_ = {};
    orv_rpc_sys_t *saved_list_ = nullptr;
};

TEST_F(RpcPowerFail, CancelsSentRequestsAndRepeatsUntilTheOthersLeave)
{
    orv_rpc_request_t *sent = nullptr, *done = nullptr;
    ASSERT_EQ(ORV_OK, setup(nullptr, &sent));
    ASSERT_EQ(ORV_OK, setup(nullptr, &done));
    orv_rpc_sequence_number_t sent_seq = sent->sequence_number;
    sent->state = ORV_RPC_CL_REQUEST_SENT;
    done->state = ORV_RPC_CL_REQUEST_COMPLETED;
    orv_uint32_t before = power_fail_num_cancelled;
    /* The cancelled call completes (and leaves its table) on another
     * thread; the completed one is released a little later. */
    on_delay = [&] {
        if (delays == 1) {
            EXPECT_EQ(ORV_RPC_CL_REQUEST_TIMEDOUT, sent->state);
            EXPECT_FALSE(sent->timeout_set) << "its timeout was cancelled";
            stop(sent);
        }
        if (delays == 2)
            stop(done);
    };
    orv_test_log_capture log;
    EXPECT_EQ(ORV_OK, orv_rpc_power_fail_shutdown());
    EXPECT_TRUE(orv_rpc_shutdown_flag);
    EXPECT_EQ(2, delays);
    ASSERT_EQ(1u, stand_in::cancels.size());
    EXPECT_EQ(sent_seq, stand_in::cancels[0]);
    EXPECT_EQ(before + 1, power_fail_num_cancelled);
    EXPECT_NE(std::string::npos, log.out().find("rpc: end power fail shutdown.  "));
}

TEST_F(RpcPowerFail, RequestThatNeverBecomesCancellableEndsAfterBoundedPasses)
{
    orv_rpc_request_t *stuck = nullptr;
    ASSERT_EQ(ORV_OK, setup(nullptr, &stuck));
    stuck->state = ORV_RPC_CL_REQUEST_IN_CALLBACK;
    orv_test_log_capture log;
    EXPECT_EQ(ORV_OK, orv_rpc_power_fail_shutdown());
    EXPECT_EQ((int)ORV_RPC_POWER_FAIL_MAX_PASSES - 1, delays);
    EXPECT_NE(std::string::npos, log.out().find("giving up"));
    EXPECT_TRUE(stand_in::cancels.empty());
}

TEST_F(RpcPowerFail, ServerRequestsAndServerBindingsAreLeftAlone)
{
    orv_rpc_request_t *r = nullptr;
    ASSERT_EQ(ORV_OK, setup(nullptr, &r));
    r->state = ORV_RPC_CL_REQUEST_SENT;
    r->location = ORV_RPC_SERVER;
    EXPECT_EQ(ORV_OK, orv_rpc_power_fail_shutdown());
    native_binding_.u.live.flags = ORV_RPC_NATIVE_BINDING_SERVER;
    r->location = ORV_RPC_CLIENT;
    EXPECT_EQ(ORV_OK, orv_rpc_power_fail_shutdown());
    EXPECT_EQ(0, delays);
    EXPECT_TRUE(stand_in::cancels.empty());
    EXPECT_EQ(ORV_RPC_CL_REQUEST_SENT, r->state);
    r->location = ORV_RPC_CLIENT;
}

}  // namespace

namespace {

/* The call trace records of the stubs, into a trace the test collects. */
class RpcCallTrace : public RpcTraceFixture {
protected:
    static constexpr orv_uint32_t kId = 44;
    RpcCallTrace() : RpcTraceFixture(kId) {}
    void trace_calls(orv_uint64_t flags) { trace_into(kId, flags); }
};

TEST_F(RpcCallTrace, AddressesOnlyWithTheirFlagAndMarshallingTimes)
{
    orv_net_addr_t peer = {}, self = {};
    peer.type = self.type = 1;
    peer.u.ipv4.addr = 0x0100007f;
    self.u.ipv4.addr = 0x0200007f;
    trace_calls(ORV_RPC_TRACE_FLAG_CALLS);
    orv_rpc_trace_core_a_function(6, 8, 3, 0, 77, &peer, &self);
    trace_calls(ORV_RPC_TRACE_FLAG_CALLS | ORV_RPC_TRACE_FLAG_ADDRS);
    orv_rpc_trace_core_a_function(6, 9, 4, 1, 78, &peer, nullptr);
    orv_rpc_trace_marsh_a_function(51, 1, 5, orv_sys_read_cycle_counter_64());

    std::vector<orv_uint8_t> d = collect();
    ASSERT_EQ(40u + 104u + 40u, d.size());
    orv_rpcgen_trace_struct_t basic;
    memcpy(&basic, d.data(), sizeof(basic));
    EXPECT_EQ(0x07020003u, basic.hdr.event_code);
    EXPECT_EQ(6u, basic.opset);
    EXPECT_EQ(8, basic.rpc_id);
    EXPECT_EQ(77u, basic.seqno);

    orv_rpcgen_trace_struct_ex_t ex;
    memcpy(&ex, d.data() + 40, sizeof(ex));
    EXPECT_EQ(0x071B0004u, ex.base.hdr.event_code);
    EXPECT_EQ(78u, ex.base.seqno);
    EXPECT_EQ(0, memcmp(&peer, &ex.peer, sizeof(peer)));
    orv_net_addr_t zero = {};
    EXPECT_EQ(0, memcmp(&zero, &ex.self, sizeof(zero))) << "a missing address is left zero";

    orv_rpcgen_trace_marsh_struct_t m;
    memcpy(&m, d.data() + 144, sizeof(m));
    EXPECT_EQ(0x07220005u, m.hdr.event_code);
    EXPECT_EQ(51u, m.opset);
    EXPECT_EQ(1, m.rpc_id);
}

}  // namespace
