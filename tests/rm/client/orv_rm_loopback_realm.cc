/* The loopback realm fixture's bodies (orv_rm_loopback_realm.h). */
#include "tests/rm/client/orv_rm_loopback_realm.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace orv_rm_loopback {

// Reads the real clock and adds the shared clock_offset_ns, working in whole nanoseconds so that a
// carry lands in the seconds: 5 s 900000000 ns with an offset of 200000000 becomes 6 s 100000000
// ns.
void offset_clock(orv_timespec_t *now)
{
    orv_gettime_no_unique(now);
    orv_uint64_t ns = (orv_uint64_t)now->ts_sec * 1000000000ull + now->ts_nsec + clock_offset_ns.load();
    now->ts_sec = (orv_timespec_sec_t)(ns / 1000000000ull);
    now->ts_nsec = (orv_timespec_nsec_t)(ns % 1000000000ull);
}

fixture::fixture() = default;
fixture::~fixture() = default;

void fixture::SetUp()
{
    // Zeroed before the clock is swapped in, so an offset left by an earlier test does not carry
    // over.
    clock_offset_ns = 0;
    saved_clock = orv_timeout_clock_set(offset_clock);
    orv_test_runtime_start();
    runtime_started();
    set_name(name, "A");
    memcpy(realm.name, name, sizeof(name));
    realm.root = {0x11, 0x22, 0x33};
    realm.root_mgr = FM;
    ASSERT_EQ(ORV_OK, rm1.start(&realm, RM1));
    ASSERT_EQ(ORV_OK, rm2.start(&realm, RM2));
    ASSERT_EQ(ORV_OK, pm.start(PM));
    // The member addresses are read from the servers, so both must have started by here.
    realm.members = {member(RM1, rm1.addr()), member(RM2, rm2.addr())};
    realm.president = RM2;
    realm.set_addrs(PM, {pm.addr()});
    realm.set_addrs(FM, {pm.addr()});
    // Runs before cfg is filled and the platform starts; configure() below runs after both but
    // ahead of preinit, which takes cfg.
    shape();
    orv_sim_realm_bindcache_config(&cfg, name, RM1, rm1.addr(), RM2, rm2.addr());
    platform.start(&realm, real_repset_query);
    configure();
    orv_rm_client_set_bindcache_platform(platform.ops());
    ASSERT_EQ(ORV_OK, orv_rm_client_bindcache_preinit(&cfg));
    ASSERT_EQ(ORV_OK, orv_rm_client_init());
    // A failed ASSERT returns from SetUp early and TearDown still runs, so this flag keeps it from
    // shutting down a client that never came up.
    rm_started = true;
}

void fixture::TearDown()
{
    if (rm_started)
        orv_rm_client_shutdown();
    platform.stop();
    pm.stop();
    rm2.stop();
    rm1.stop();
    servers_stopped();
    orv_test_runtime_stop();
    orv_timeout_clock_set(saved_clock);
}

void fixture::write_client_config(const std::string &path, const std::vector<std::string> &also) const
{
    std::string body;
    std::vector<std::string> names = {"A"};
    names.insert(names.end(), also.begin(), also.end());
    for (const std::string &n : names) {
        body += "<realm> name = \"" + n + "\";\n<realm_mgr>\n";
        for (const orv_net_addr_t a : {rm1.addr(), rm2.addr()}) {
            char ip[64];
            orv_net_addr_to_string(&a, ip, sizeof(ip), ORV_FALSE);
            body += "  <mgr_addr> type = \"ipv4\"; ip_addr = \"" + std::string(ip) +
                    "\"; ip_port = " + std::to_string(orv_net_addr_get_port_host_order(&a)) + "; </mgr_addr>\n";
        }
        body += "</realm_mgr>\n</realm>\n";
    }
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    fputs(body.c_str(), f);
    fclose(f);
}

// Gives the latest deadline, in seconds, among the queue's operations in the wheel, or 0 when
// there are none; deadlines of 40 and 55 give 55.
orv_uint32_t fixture::waiting_until(orv_gen_cli_t *gc)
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

// Runs f on a second thread while this one steps the clock once per change in the latest deadline,
// so f's timed waits need not pass in real time.
void fixture::moving_the_clock(orv_gen_cli_t *gc, const std::function<void()> &f)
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
        // A deadline already acted on is skipped, otherwise this loop would push the clock on at
        // every spin.
        if (at != 0 && at != last) {
            last = at;
            clock_offset_ns += ORV_TIMER_QUEUE_RUN_INTERVAL * 1000000000ull;
            orv_sys_timeout_proc_kick();
        }
        std::this_thread::yield();
    }
    // The thread holds references to f and finished, so it must end before this frame does.
    t.join();
}

} // namespace orv_rm_loopback
