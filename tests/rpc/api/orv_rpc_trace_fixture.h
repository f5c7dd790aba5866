/*
 * A started RPC layer whose trace module writes into a trace buffer of
 * its own id, collected from the first record.
 */
#pragma once

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "common/orv_trace.h"
#include "common/orv_trace_module.h"
#include "rpc/api/native/orv_rpc_native_pkthdr.h"
#include "rpc/api/orv_rpc_init.h"
#include "tests/common/orv_trace_test_util.h"

class RpcTraceFixture : public orv_test_trace::Fixture {
protected:
    explicit RpcTraceFixture(orv_uint32_t id) : id_(id) {}

    void SetUp() override
    {
        orv_test_trace::Fixture::SetUp();
        ASSERT_EQ(ORV_OK, orv_rpc_init());
        orv_trace_params_t p = orv_test_trace::collect_first(id_, 65536);
        ASSERT_EQ(ORV_OK, orv_trace_create(&p, nullptr));
    }
    void TearDown() override
    {
        orv_trace_module_disable_external(orv_rpc_tmc);
        orv_rpc_shutdown();
        orv_test_trace::Fixture::TearDown();
    }
    /* Turns the RPC module's trace on with `flags` into buffer `id`. */
    void trace_into(orv_uint32_t id, orv_uint64_t flags)
    {
        orv_trace_set_t sets;
        memset(&sets, 0, sizeof(sets));
        sets.words[0] = flags;
        orv_trace_module_disable_external(orv_rpc_tmc);
        orv_trace_module_maybe_activate(orv_rpc_tmc, id, &sets);
    }
    std::vector<orv_uint8_t> collect()
    {
        orv_status_t st;
        std::vector<orv_uint8_t> d = orv_test_trace::collect(id_, 65536, 0, &st);
        EXPECT_EQ(ORV_OK, st);
        return d;
    }

    const orv_uint32_t id_;
};
