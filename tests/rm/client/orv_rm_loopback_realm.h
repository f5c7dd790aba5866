/* A loopback realm for the realm-manager and policy-manager client tests:
 * two realm managers (the second the president), a policy manager, the
 * bind cache's platform side over the real RPC layer, and a configuration
 * record naming both realm managers. */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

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
void offset_clock(orv_timespec_t *now);

/* The fixture's bodies are in orv_rm_loopback_realm.cc, compiled once per
 * test binary: inline here, they and the members' construction compiled
 * again in each of the 80-odd test sources built on the fixture. */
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

    fixture();
    ~fixture() override;

    /* The realm: root, the policy manager active, a file manager. */
    virtual void shape() {}
    /* After the configuration record and the platform are set up, before
     * the bind cache reads the record (more realms, say). */
    virtual void configure() {}
    /* Once the runtime is up, before any server starts; and once every
     * server has stopped, before the runtime stops: what every thread
     * reads without a lock (the allocator's entries) changes there. */
    virtual void runtime_started() {}
    virtual void servers_stopped() {}

    orv_timeout_clock_proc_t saved_clock = nullptr;

    void SetUp() override;
    void TearDown() override;
    const char *realm_name() const { return reinterpret_cast<const char *>(name); }

    /* The realm-manager client configuration a program of the realm reads
     * (realm "A", both realm managers), written to path; each of also
     * names one more realm those realm managers serve. */
    void write_client_config(const std::string &path, const std::vector<std::string> &also = {}) const;

    /* The latest expiry (in the clock's seconds) among the operations of
     * gc waiting in its timer queue; 0 when none waits. */
    static orv_uint32_t waiting_until(orv_gen_cli_t *gc);
    /* Runs f on a thread. The delays of gc's calls wait on its timer
     * queue, whose wheel and run timeout go by the timeout services'
     * clock: each new wait moves that clock on by the queue's run interval
     * (past a 1-s delay and the wheel's next run) and wakes the timeout
     * thread, so no test waits out real seconds. */
    static void moving_the_clock(orv_gen_cli_t *gc, const std::function<void()> &f);
};

} // namespace orv_rm_loopback
