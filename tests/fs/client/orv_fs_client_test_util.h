/*
 * The client-core suites' fixture (over the module build): the runtime,
 * the socket pool (alternate dispatch), the timeout engine and the client
 * core's layers, started per test; and the kernel stand-in's knobs.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/orv_timeout.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "net/orv_sock.h"
#include "tests/support/orv_test_runtime.h"

void orv_fs_client_test_set_admin(bool admin);
/* A KILL pending for the calling task, and every signal cleared again. */
void orv_fs_client_test_send_kill(void);
void orv_fs_client_test_clear_signals(void);
/* Mapped user memory of the stand-in (zero-filled). */
void *orv_fs_client_test_user_map(size_t size);
void orv_fs_client_test_user_unmap(void *addr);
/* Every kernel allocation fails while set. */
void orv_fs_client_test_fail_allocations(bool fail);
std::string orv_fs_client_test_printk_log(void);
void orv_fs_client_test_printk_clear(void);

class FsClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        orv_test_runtime_start();
        ASSERT_EQ(ORV_OK, orv_sock_init());
        ASSERT_EQ(ORV_OK, orv_timeout_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_trace_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_stats_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_packed_arg_init());
        orv_fs_client_opstats_reset();
        orv_fs_client_test_set_admin(true);
    }
    void TearDown() override
    {
        orv_fs_client_test_clear_signals();
        orv_fs_client_packed_arg_shutdown();
        orv_fs_client_stats_shutdown();
        orv_fs_client_trace_shutdown();
        orv_timeout_shutdown();
        orv_sock_shutdown();
        orv_test_runtime_stop();
    }
    /* Turns trace set n of the module on (or everything off). */
    static void trace_sets(std::initializer_list<orv_uint32_t> sets)
    {
        for (auto &w : orv_fs_client_trace_ctrl.tmc_sets.words)
            w = 0;
        for (orv_uint32_t s : sets)
            orv_fs_client_trace_ctrl.tmc_sets.words[s / 64] |= 1ull << (s % 64);
    }
};
