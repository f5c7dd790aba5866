/* A loopback realm for the realm-manager and policy-manager client tests:
 * two realm managers (the second the president), a policy manager, the
 * bind cache's platform side over the real RPC layer, and a configuration
 * record naming both realm managers. */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "common/orv_net_text.h"
#include "common/orv_time.h"
#include "common/orv_timeout_clock.h"

#include "pm/client/orv_pm_client.h"
#include "rm/client/orv_rm_client.h"
#include "sim/realm/fixture/orv_sim_realm_config.h"
#include "sim/realm/mgr/orv_sim_mgr_platform.h"
#include "sim/realm/mgr/orv_sim_rm_server.h"
#include "tests/support/orv_test_runtime.h"

namespace orv_rm_loopback {

constexpr orv_uint64_t RM1 = 0x0100000000000001ull, RM2 = 0x0100000000000002ull;
constexpr orv_uint64_t PM = 0x0500000000000009ull, FM = 0x0400000000000004ull;

inline void set_name(orv_uint8_t *dst, const char *text) { orv_sim_realm_name(dst, text); }

inline orv_rm_bindcache_member_t member(orv_uint64_t id, const orv_net_addr_t &a)
{
    orv_rm_bindcache_member_t m{};
    m.mgr_id = id;
    m.naddrs = 1;
    m.addrs[0] = a;
    return m;
}

/* The timeout services' clock: the wall clock plus what a test adds. */
inline std::atomic<orv_uint64_t> clock_offset_ns{0};
inline void offset_clock(orv_timespec_t *now)
{
    orv_gettime_no_unique(now);
    orv_uint64_t ns = (orv_uint64_t)now->ts_sec * 1000000000ull + now->ts_nsec + clock_offset_ns.load();
    now->ts_sec = (orv_timespec_sec_t)(ns / 1000000000ull);
    now->ts_nsec = (orv_timespec_nsec_t)(ns % 1000000000ull);
}

class fixture : public ::testing::Test {
  protected:
    orv_sim_rm_realm realm;
    orv_sim_rm_server rm1, rm2;
    orv_sim_pm_server pm;
    orv_sim_mgr_platform platform;
    orv_rm_bindcache_config_t cfg{};
    orv_realm_name_a name{};
    bool rm_started = false;
    /* The bind cache asks the realm managers over the consensus client. */
    bool real_repset_query = false;

    /* The realm: root, the policy manager active, a file manager. */
    virtual void shape() {}
    /* After the configuration record and the platform are set up, before
     * the bind cache reads the record (more realms, say). */
    virtual void configure() {}

    orv_timeout_clock_proc_t saved_clock = nullptr;

    void SetUp() override
    {
        clock_offset_ns = 0;
        saved_clock = orv_timeout_clock_set(offset_clock);
        orv_test_runtime_start();
        set_name(name, "A");
        memcpy(realm.name, name, sizeof(name));
        realm.root = {0x11, 0x22, 0x33};
        realm.root_mgr = FM;
        ASSERT_EQ(ORV_OK, rm1.start(&realm, RM1));
        ASSERT_EQ(ORV_OK, rm2.start(&realm, RM2));
        ASSERT_EQ(ORV_OK, pm.start(PM));
        realm.members = {member(RM1, rm1.addr()), member(RM2, rm2.addr())};
        realm.president = RM2;
        realm.mgrs[PM].addrs = {pm.addr()};
        realm.mgrs[FM].addrs = {pm.addr()};
        shape();
        orv_sim_realm_bindcache_config(&cfg, name, RM1, rm1.addr(), RM2, rm2.addr());
        platform.start(&realm, real_repset_query);
        configure();
        orv_rm_client_set_bindcache_platform(platform.ops());
        ASSERT_EQ(ORV_OK, orv_rm_client_bindcache_preinit(&cfg));
        ASSERT_EQ(ORV_OK, orv_rm_client_init());
        rm_started = true;
    }
    void TearDown() override
    {
        if (rm_started)
            orv_rm_client_shutdown();
        platform.stop();
        pm.stop();
        rm2.stop();
        rm1.stop();
        orv_test_runtime_stop();
        orv_timeout_clock_set(saved_clock);
    }
    const char *realm_name() const { return reinterpret_cast<const char *>(name); }

    /* The realm-manager client configuration a program of the realm reads
     * (realm "A", both realm managers), written to path. */
    void write_client_config(const std::string &path) const
    {
        std::string body = "<realm> name = \"A\";\n<realm_mgr>\n";
        for (const orv_net_addr_t a : {rm1.addr(), rm2.addr()}) {
            char ip[64];
            orv_net_addr_to_string(&a, ip, sizeof(ip), ORV_FALSE);
            body += "  <mgr_addr> type = \"ipv4\"; ip_addr = \"" + std::string(ip) +
                    "\"; ip_port = " + std::to_string(orv_net_addr_get_port_host_order(&a)) + "; </mgr_addr>\n";
        }
        body += "</realm_mgr>\n</realm>\n";
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr) << path;
        fputs(body.c_str(), f);
        fclose(f);
    }

    /* The latest expiry (in the clock's seconds) among the operations of
     * gc waiting in its timer queue; 0 when none waits. */
    static orv_uint32_t waiting_until(orv_gen_cli_t *gc)
    {
        orv_timer_queue_t *q = &gc->timer_queue;
        orv_uint32_t at = 0;
        orv_mutex_lock(q->mutex);
        for (orv_timer_queue_op_t *op = q->oldest; op != nullptr; op = op->next)
            if (op->in_wheel)
                at = std::max(at, (orv_uint32_t)op->twe.timeout_time_sec);
        orv_mutex_unlock(q->mutex);
        return at;
    }
    /* Runs f on a thread. The delays of gc's calls wait on its timer
     * queue, whose wheel and run timeout go by the timeout services'
     * clock: each new wait moves that clock on by the queue's run interval
     * (past a 1-s delay and the wheel's next run) and wakes the timeout
     * thread, so no test waits out real seconds. */
    static void moving_the_clock(orv_gen_cli_t *gc, const std::function<void()> &f)
    {
        std::atomic<bool> finished{false};
        std::thread t([&] {
            f();
            finished = true;
        });
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(120); /* a hung test */
        orv_uint32_t last = 0;
        while (!finished && std::chrono::steady_clock::now() < bound) {
            orv_uint32_t at = waiting_until(gc);
            if (at != 0 && at != last) {
                last = at;
                clock_offset_ns += ORV_TIMER_QUEUE_RUN_INTERVAL * 1000000000ull;
                orv_sys_timeout_proc_kick();
            }
            std::this_thread::yield();
        }
        t.join();
    }
};

} // namespace orv_rm_loopback
