/*
 * The watchdog: a real thread beside the simulation's one. A fiber that
 * spins without reaching the host never gives the scheduler a step, and
 * nothing on the simulation's thread can stop it; so when no step of any
 * run happens while that thread spends the innermost run's watchdog_ms on
 * the processor, this thread names the fiber and its last host call,
 * prints how to replay, and ends the process. Processor time, not real
 * time: on a starved machine a fiber doing honest work between two host
 * calls stays runnable for long without using the processor much, and a
 * spinning one still reaches the limit, only later. A fiber stuck in a
 * real blocking call (not runnable) is reported the same way after a
 * longer while of real time. Where the thread's processor time cannot be
 * read, one that stays runnable is taken to spin.
 * watchdog_start is called on the simulation's thread.
 */
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "sim/core/orv_sim_internal.h"

namespace orv_sim {

watch g_watch;

namespace {

std::mutex wd_lock;
std::condition_variable wd_cond;
std::thread wd_thread;
bool wd_stop;
int wd_users;

/* A stalled fiber that still burns the processor spins; one that does not
 * waits in a call that is not the host's (a real lock, condition, atomic
 * wait or system call), which may be legitimate (a child process) and is
 * reported only after kBlockedFactor times the limit. */
constexpr uint32_t kBlockedFactor = 12;

[[noreturn]] void stall_report(bool spinning, uint64_t stalled_ms, uint64_t cpu_ms)
{
    const char *name = g_watch.fiber_name.load(std::memory_order_relaxed);
    const char *call = g_watch.call.load(std::memory_order_relaxed);
    const char *file = g_watch.file.load(std::memory_order_relaxed);
    std::fprintf(stderr,
                 "sim: %s: fiber %llu '%s' has not reached the host for %llu ms of real time (%llu ms on the "
                 "processor)%s; its last host call: %s at %s:%d\n%s",
                 spinning ? "spinning" : "blocked outside the host",
                 static_cast<unsigned long long>(g_watch.fiber_id.load(std::memory_order_relaxed)),
                 name != nullptr ? name : "?", static_cast<unsigned long long>(stalled_ms),
                 static_cast<unsigned long long>(cpu_ms),
                 spinning ? "" : ", waiting in a call that is not the host's (a real lock, condition, atomic wait "
                                 "or system call)",
                 call != nullptr ? call : "?", file != nullptr ? file : "?",
                 g_watch.line.load(std::memory_order_relaxed),
                 replay_text(g_watch.seed.load(), g_watch.policy.load()).c_str());
    std::fflush(stderr);
    std::abort();
}

/* Processor time of the simulation's thread, in milliseconds. */
uint64_t thread_cpu_ms(clockid_t cid)
{
    struct timespec ts;
    if (clock_gettime(cid, &ts) != 0)
        return 0;
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

/* True when the thread is running or waiting for a processor (state R in
 * /proc), not sleeping in a call. */
bool thread_runnable(pid_t tid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
    FILE *f = std::fopen(path, "r");
    if (f == nullptr)
        return false;
    char buf[512];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    /* "tid (name) state ...": the name may hold anything, the state
     * follows its last parenthesis. */
    const char *p = std::strrchr(buf, ')');
    return p != nullptr && p[1] == ' ' && p[2] == 'R';
}

void watchdog_main(clockid_t sim_cpu, bool cpu_known, pid_t sim_tid)
{
    using clock = std::chrono::steady_clock;
    uint64_t last = g_watch.progress.load(std::memory_order_relaxed);
    auto since = clock::now();
    uint64_t cpu_since = thread_cpu_ms(sim_cpu);
    uint32_t samples = 0, runnable = 0; /* of the state, while stalled */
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
            cpu_since = thread_cpu_ms(sim_cpu);
            samples = runnable = 0;
            continue;
        }
        samples++;
        if (thread_runnable(sim_tid))
            runnable++;
        const auto stalled = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
        const uint64_t cpu = thread_cpu_ms(sim_cpu) - cpu_since;
        if (limit == 0 || stalled < limit)
            continue;
        /* Runnable at three samples in four (state R: on the processor or
         * waiting for it). */
        const bool mostly_runnable = runnable * 4 >= samples * 3;
        if (cpu_known ? cpu >= limit : mostly_runnable)
            stall_report(true, stalled, cpu);
        if (stalled >= uint64_t{limit} * kBlockedFactor && !mostly_runnable)
            stall_report(false, stalled, cpu);
    }
}

} // namespace

void watchdog_start()
{
    std::lock_guard<std::mutex> g(wd_lock);
    if (wd_users++ == 0) {
        wd_stop = false;
        clockid_t cid;
        const bool cpu_known = pthread_getcpuclockid(pthread_self(), &cid) == 0;
        if (!cpu_known)
            cid = CLOCK_THREAD_CPUTIME_ID; /* would read as the watchdog's own */
        wd_thread = std::thread(watchdog_main, cid, cpu_known, gettid());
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
