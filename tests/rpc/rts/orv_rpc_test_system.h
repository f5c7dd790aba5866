/*
 * A started RPC layer with a stand-in transport for request and timeout
 * tests: the transport records polls and cancels, and a hand-driven clock
 * replaces the wall clock, so no test waits for wheel seconds.
 */
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "tests/common/orv_fake_clock.h"
#include "common/orv_timeout_clock.h"
#include "rpc/api/orv_rpc_api.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/rts/orv_rpc_rts_request_mgmt.h"

struct orv_rpc_test_transport {
    static inline std::vector<orv_rpc_sequence_number_t> polls;
    static inline std::vector<orv_rpc_sequence_number_t> cancels;

    /* Like the native poll once its send has completed: the request waits
     * on the poll wheel for the reply. */
    static orv_status_t poll_req(orv_rpc_request_t *r)
    {
        polls.push_back(r->sequence_number);
        orv_timespec_t now;
        orv_timeout_gettime(&now);
        r->tw_poll_timeout.timeout_time_sec = now.ts_sec + ORV_RPC_POLL_WAIT_SECS;
        orv_timer_wheel_insert(orv_rpc_poll_timeout_timer_wheel, &r->tw_poll_timeout);
        r->poll_timeout_set = true;
        r->poll_count++;
        r->timeout_state = ORV_RPC_TIMEOUT_POLL;
        return 55;
    }
    static orv_status_t cancel_from_timeout(orv_rpc_binding_t *, orv_rpc_sequence_number_t seq)
    {
        cancels.push_back(seq);
        return ORV_OK;
    }
};

class orv_rpc_started : public ::testing::Test {
protected:
    orv_rpc_started() : clock_(1000000) {}

    void SetUp() override
    {
        ASSERT_EQ(ORV_OK, orv_rpc_init());
        sys_.func.poll_req = orv_rpc_test_transport::poll_req;
        sys_.func.cancel_from_timeout = orv_rpc_test_transport::cancel_from_timeout;
        orv_rpc_test_transport::polls.clear();
        orv_rpc_test_transport::cancels.clear();
        ASSERT_EQ(ORV_OK, orv_rpc_base_bind(&sys_, nullptr, &binding_));
        saved_enabled_ = orv_rpc_timeouts_enabled;
        orv_rpc_lock();
    }
    void TearDown() override
    {
        orv_rpc_unlock();
        orv_rpc_timeouts_enabled = saved_enabled_;
        orv_rpc_release_binding_resources(binding_);
        orv_rpc_shutdown();
    }

    /* Moves the clock on and runs both wheels, as the driver would. */
    void advance(orv_uint32_t secs)
    {
        orv_fake_clock::advance_ms(secs * 1000ull);
        orv_timer_wheel_run(orv_rpc_timeout_timer_wheel);
        orv_timer_wheel_run(orv_rpc_poll_timeout_timer_wheel);
    }

    orv_rpc_request_t *start_client(orv_rpc_sequence_number_t *seq = nullptr)
    {
        orv_rpc_request_t *r = nullptr;
        EXPECT_EQ(ORV_OK, orv_rpc_rts_request_start(1, ORV_RPC_CLIENT, ORV_RPC_CL_REQUEST_SENT, binding_, seq,
                                                    nullptr, &r));
        return r;
    }

    orv_fake_clock clock_;
    orv_rpc_sys_t sys_ = {};
    orv_rpc_binding_t *binding_ = nullptr;
    orv_bool_t saved_enabled_ = ORV_TRUE;
};
