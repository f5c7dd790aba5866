/*
 * What the provider's tests start with: the fake agent on a free port
 * below the range the system hands out (and the provider pointed at it:
 * once the agent stops, no other process's bind to port 0 is given that
 * port, so a test of "no agent" finds none there), a device-information
 * store in a temporary directory holding the node's data serial, and a
 * test clock whose sleeps only count. stop() undoes it all.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>

#include "common/boot/devinfolib/orv_devinfolib.h"
#include "mgmt/provider/orv_mgmt_prov_call_queue.h"
#include "mgmt/provider/orv_mgmt_prov_clock.h"
#include "mgmt/provider/orv_mgmt_prov_print.h"
#include "sim/realm/magent/orv_sim_magent.h"
#include "tests/support/orv_test_sock.h"
#include "tests/support/orv_test_tmpdir.h"

struct orv_mgmt_prov_test_node {
    static inline std::atomic<int> delays;
    static inline orv_timespec_t wall_now = {1000, 0};
    static void no_sleep(const orv_timespec_t *, orv_bool_t) { delays++; }
    static void wall(orv_timespec_t *now) { *now = wall_now; }
    static void mono(orv_timespec_t *now) { *now = {50, 0}; }
    static inline const orv_mgmt_prov_clock_t clock = {wall, mono, no_sleep};

    orv_test_tmpdir dir;
    orv_sim_magent_t agent;

    /* serial: the data serial's text. */
    void start(const char *serial)
    {
        delays = 0;
        orv_mgmt_prov_clock_set(&clock);
        std::ofstream f(dir.file("dataserial"), std::ios::binary);
        char bytes[32] = {};
        strncpy(bytes, serial, sizeof(bytes) - 1);
        f.write(bytes, sizeof(bytes));
        f.close();
        orv_devinfolib_apply_basedir_option(dir.path().c_str());
        ASSERT_EQ(ORV_OK, agent.start(orv_test_sock_free_port()));
        orv_mgmt_prov_set_magent_port(agent.port());
    }
    void stop()
    {
        agent.stop();
        orv_devinfolib_apply_basedir_option(nullptr);
        orv_mgmt_prov_set_magent_port(10616);
        orv_mgmt_prov_clock_set(nullptr);
        orv_print_mask_clear(~0ull);
    }
};
