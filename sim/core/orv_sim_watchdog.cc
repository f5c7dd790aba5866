/*
 * The watchdog: a real thread beside the simulation's one. A fiber that
 * spins without reaching the host never gives the scheduler a step, and
 * nothing on the simulation's thread can stop it; so when no step of any
 * run happens for the innermost run's watchdog_ms of real time, this thread
 * names the fiber and its last host call, prints how to replay, and ends the
 * process.
 */
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "sim/core/orv_sim_internal.h"

namespace orv_sim {

watch g_watch;

namespace {

std::mutex wd_lock;
std::condition_variable wd_cond;
std::thread wd_thread;
bool wd_stop;
int wd_users;

[[noreturn]] void spin_report(uint64_t stalled_ms)
{
    const char *name = g_watch.fiber_name.load(std::memory_order_relaxed);
    const char *call = g_watch.call.load(std::memory_order_relaxed);
    const char *file = g_watch.file.load(std::memory_order_relaxed);
    std::fprintf(stderr,
                 "sim: spinning: fiber %llu '%s' has not reached the host for %llu ms of real time; its last host "
                 "call: %s at %s:%d\n%s",
                 static_cast<unsigned long long>(g_watch.fiber_id.load(std::memory_order_relaxed)),
                 name != nullptr ? name : "?", static_cast<unsigned long long>(stalled_ms),
                 call != nullptr ? call : "?", file != nullptr ? file : "?",
                 g_watch.line.load(std::memory_order_relaxed),
                 replay_text(g_watch.seed.load(), g_watch.policy.load()).c_str());
    std::fflush(stderr);
    std::abort();
}

void watchdog_main()
{
    using clock = std::chrono::steady_clock;
    uint64_t last = g_watch.progress.load(std::memory_order_relaxed);
    auto since = clock::now();
    std::unique_lock<std::mutex> g(wd_lock);
    while (!wd_stop) {
        const uint32_t limit = g_watch.limit_ms.load(std::memory_order_relaxed);
        const uint32_t tick = std::max<uint32_t>(10, std::min<uint32_t>(250, limit / 4));
        wd_cond.wait_for(g, std::chrono::milliseconds(tick));
        const uint64_t p = g_watch.progress.load(std::memory_order_relaxed);
        const auto now = clock::now();
        if (p != last || g_watch.active.load() == 0) {
            last = p;
            since = now;
            continue;
        }
        const auto stalled = std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
        if (limit != 0 && stalled >= limit)
            spin_report(static_cast<uint64_t>(stalled));
    }
}

} // namespace

void watchdog_start()
{
    std::lock_guard<std::mutex> g(wd_lock);
    if (wd_users++ == 0) {
        wd_stop = false;
        wd_thread = std::thread(watchdog_main);
    }
}

void watchdog_stop()
{
    std::thread t;
    {
        std::lock_guard<std::mutex> g(wd_lock);
        if (--wd_users != 0)
            return;
        wd_stop = true;
        t = std::move(wd_thread);
    }
    wd_cond.notify_all();
    t.join();
}

} // namespace orv_sim
