/*
 * The simulation host: replay by seed, virtual time, the reports (deadlock,
 * livelock, lock order, misuse, a fiber spinning), the policies. The binary
 * itself runs under the simulation's GoogleTest main, so every run below is
 * nested in the outer run of the test binary.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sim/core/orv_sim.h"
#include "tests/support/orv_test_tsan.h"

namespace orv_sim_test {

// Looks the host up on every call and keeps no copy, because the current host changes while these
// tests go on: a nested run gives the outer one back at its end, and one test sets the host by
// hand.
const orv_sim_host_ops_t *H()
{
    return orv_sim_host();
}

// Nanoseconds in a second, the unit of now_ns, wall_ns and the wait deadlines. It is unsigned, so
// code that needs a negative span casts it first.
constexpr uint64_t kSec = 1000000000ULL;

/* One run of body as the first fiber, reports kept quiet. */
orv_sim_result_t run(uint64_t seed, const std::function<void()> &body, int policy = ORV_SIM_POLICY_BY_SEED,
                     uint64_t livelock_steps = 0, uint64_t spurious_one_in = 0)
{
    orv_sim_config_t cfg;
    orv_sim_config_default(&cfg);
    // The seed and the policy together select the schedule. With ORV_SIM_POLICY_BY_SEED the policy
    // is left to the seed, so one number is enough to repeat a run.
    cfg.seed = seed;
    cfg.policy = policy;
    cfg.quiet = true;
    cfg.livelock_steps = livelock_steps;
    // Zero does not turn wake-ups without a signal off: the spurious wake-up test gets them with
    // this default. ORV_SIM_SPURIOUS_NEVER is the value that stops them.
    cfg.spurious_one_in = spurious_one_in;
    cfg.main_stack_size = 1024 * 1024;
    orv_sim_result_t res;
    // A captureless lambda converts to the plain function pointer the simulation takes, and the
    // body travels as its void pointer argument. The const_cast below exists for that parameter
    // type alone, since the lambda puts the const back before the call.
    auto fn = [](void *p) { (*static_cast<const std::function<void()> *>(p))(); };
    orv_sim_run(&cfg, fn, const_cast<std::function<void()> *>(&body), &res);
    return res;
}

// Takes the report text out and then gives the result back, in that order, because the text
// belongs to the result. A null report becomes an empty string. Fields such as end or chain are
// best read before this call, and the report must not be used through the result after it.
std::string report_of(orv_sim_result_t *res)
{
    std::string s = res->report != nullptr ? res->report : "";
    orv_sim_result_release(res);
    return s;
}

/* Starts fn as a task. */
orv_sim_host_task_t *start(const char *name, std::function<void()> *fn)
{
    // Only the address of fn goes to the task, so the std::function must stay alive and in place
    // until the task has been joined. Callers therefore keep it in a local or in a vector that no
    // longer grows.
    return H()->task_start([](void *p) { (*static_cast<std::function<void()> *>(p))(); }, fn, name, 0);
}

/* Four workers add to a counter under a lock, hand batches over through a
 * condition, sleep for latencies drawn from a stream and note what they
 * did: every kind of step. Returns the counter. */
int workload()
{
    auto *lock = H()->lock_create("work");
    auto *cond = H()->cond_create("batch");
    // Both counters are changed under the lock once the workers run. The return value is the same
    // under every schedule, 4 workers times 20 rounds, which makes 80, while the order of the
    // steps depends on the seed.
    int counter = 0, ready = 0;
    std::vector<std::function<void()>> fns;
    for (int w = 0; w < 4; w++) {
        fns.emplace_back([&, w] {
            for (int i = 0; i < 20; i++) {
                H()->lock(lock, __FILE__, __LINE__);
                counter++;
                // True for i = 4, 9, 14 and 19, so a worker hands over 4 batches and the four
                // workers 16 in all. The collecting loop below waits for exactly that number, so
                // the two must be changed together.
                if (i % 5 == 4) {
                    ready++;
                    H()->cond_signal(cond);
                }
                H()->unlock(lock, __FILE__, __LINE__);
                H()->note("work", static_cast<uint64_t>(w), static_cast<uint64_t>(i));
                // A draw divisible by 4 leads to a second draw and a sleep of 0 to 999 virtual
                // nanoseconds; other draws just yield. How many numbers the stream gives out thus
                // depends on the numbers themselves, which a replay with the same seed repeats.
                if (H()->random("latency") % 4 == 0)
                    H()->sleep_until(H()->now_ns() + H()->random("latency") % 1000);
                else
                    H()->yield();
            }
        });
    }
    // Tasks start after the vector of functions is complete. Started inside the loop above, they
    // could be left with a pointer to an element that a later emplace_back has moved.
    std::vector<orv_sim_host_task_t *> tasks;
    for (auto &f : fns)
        tasks.push_back(start("worker", &f));
    H()->lock(lock, __FILE__, __LINE__);
    for (int got = 0; got < 16;) {
        // The count is tested again after every wait, under the lock. A signal sent before this
        // fiber waits is not missed, since ready already shows it, and a wake-up without a signal
        // just leads to another wait.
        while (ready == 0)
            H()->cond_wait_until(cond, lock, 0, __FILE__, __LINE__);
        // Several batches may have piled up before this fiber runs again, so it takes the whole
        // count and resets it. With ready at 3, got rises by 3 after a single wait.
        got += ready;
        ready = 0;
    }
    H()->unlock(lock, __FILE__, __LINE__);
    // The joins must come before the destroys and before fns goes out of scope, as the workers use
    // the lock, the condition and the functions until they end.
    for (auto *t : tasks)
        H()->task_join(t);
    H()->cond_destroy(cond);
    H()->lock_destroy(lock);
    return counter;
}

// Each seed runs the same workload twice and has to give the same chain, step count and virtual
// end time. Then the six chains are compared pair by pair, so that a seed without influence on the
// schedule would show as two equal chains.
TEST(SimReplay, SameSeedSameChainOtherSeedsDiffer)
{
    std::vector<uint64_t> chains;
    for (uint64_t seed : {1, 2, 3, 4, 5, 6}) {
        int c1 = 0, c2 = 0;
        orv_sim_result_t a = run(seed, [&] { c1 = workload(); });
        orv_sim_result_t b = run(seed, [&] { c2 = workload(); });
        EXPECT_EQ(a.end, ORV_SIM_END_OK) << report_of(&a);
        EXPECT_EQ(c1, 80);
        EXPECT_EQ(c2, 80);
        EXPECT_EQ(a.chain, b.chain) << "seed " << seed;
        EXPECT_EQ(a.steps, b.steps);
        EXPECT_EQ(a.now_ns, b.now_ns);
        // The body itself is a fiber: one for it and four for the workers.
        EXPECT_EQ(a.fibers, 5u);
        chains.push_back(a.chain);
    }
    for (size_t i = 0; i < chains.size(); i++)
        for (size_t j = i + 1; j < chains.size(); j++)
            EXPECT_NE(chains[i], chains[j]) << "seeds " << i + 1 << " and " << j + 1;
}

TEST(SimReplay, EveryPolicyRunsTheWorkload)
{
    for (int policy = 0; policy < ORV_SIM_POLICY_COUNT; policy++) {
        int counter = 0;
        // The seed stays at 7 while the policy varies, and the result must name the policy that
        // was asked for, not one drawn from the seed.
        orv_sim_result_t r = run(7, [&] { counter = workload(); }, policy);
        EXPECT_EQ(r.end, ORV_SIM_END_OK) << orv_sim_policy_name(policy) << report_of(&r);
        EXPECT_EQ(r.policy, policy);
        EXPECT_EQ(counter, 80) << orv_sim_policy_name(policy);
    }
    EXPECT_EQ(orv_sim_policy_parse("until-blocked"), ORV_SIM_POLICY_UNTIL_BLOCKED);
    // The parser accepts a policy's number as well as its name, and answers -1 for a word it does
    // not know.
    EXPECT_EQ(orv_sim_policy_parse("1"), ORV_SIM_POLICY_PRIORITY);
    EXPECT_EQ(orv_sim_policy_parse("fair"), -1);
}

// Draws four numbers from stream b alone, then again with a draw from stream a before each one.
// Equal lists show that a draw depends on the seed, the stream's name and the position within that
// stream, so a new stream elsewhere does not shift the numbers of the existing ones.
TEST(SimReplay, StreamsAreIndependentOfEachOther)
{
    std::vector<uint64_t> alone, mixed;
    run(9, [&] {
        for (int i = 0; i < 4; i++)
            alone.push_back(H()->random("b"));
    });
    run(9, [&] {
        for (int i = 0; i < 4; i++) {
            H()->random("a");
            mixed.push_back(H()->random("b"));
        }
    });
    EXPECT_EQ(alone, mixed);
}

// Adds up three spans of virtual time: a sleep of 120 s, a wait that runs out after 120 s and a
// wait that is signalled after 30 s, 270 s together. The comparisons are exact, so the host calls
// in between must not move the clock.
TEST(SimTime, LongSleepsAndTimedWaitsCompleteInVirtualTime)
{
    uint64_t t0 = 0, after_sleep = 0, after_timeout = 0, after_signal = 0;
    bool timed_out_result = true, signalled_result = false;
    orv_sim_result_t r = run(3, [&] {
        t0 = H()->now_ns();
        H()->sleep_until(t0 + 120 * kSec);
        after_sleep = H()->now_ns();

        auto *lock = H()->lock_create("t");
        auto *cond = H()->cond_create("t");
        H()->lock(lock, __FILE__, __LINE__);
        // The deadline is an absolute time, not a duration. Nothing signals this condition yet, so
        // the wait ends at the deadline and returns false; the signalled wait further down returns
        // true.
        timed_out_result = H()->cond_wait_until(cond, lock, after_sleep + 120 * kSec, __FILE__, __LINE__);
        after_timeout = H()->now_ns();
        H()->unlock(lock, __FILE__, __LINE__);

        /* A signal at +30 s ends a wait whose deadline is +120 s. */
        std::function<void()> signaller = [&] {
            H()->sleep_until(after_timeout + 30 * kSec);
            H()->lock(lock, __FILE__, __LINE__);
            H()->cond_signal(cond);
            H()->unlock(lock, __FILE__, __LINE__);
        };
        // The signaller sleeps 30 virtual seconds first, and the test relies on this fiber being
        // in its wait by then. A signal that came earlier would find no waiter, and the wait would
        // run on to its deadline at +120 s.
        auto *t = start("signaller", &signaller);
        H()->lock(lock, __FILE__, __LINE__);
        signalled_result = H()->cond_wait_until(cond, lock, after_timeout + 120 * kSec, __FILE__, __LINE__);
        after_signal = H()->now_ns();
        H()->unlock(lock, __FILE__, __LINE__);
        H()->task_join(t);
        H()->cond_destroy(cond);
        H()->lock_destroy(lock);
    });
    ASSERT_EQ(r.end, ORV_SIM_END_OK) << report_of(&r);
    EXPECT_EQ(after_sleep - t0, 120 * kSec);
    EXPECT_FALSE(timed_out_result);
    EXPECT_EQ(after_timeout - after_sleep, 120 * kSec);
    EXPECT_TRUE(signalled_result);
    EXPECT_EQ(after_signal - after_timeout, 30 * kSec);
    EXPECT_EQ(r.now_ns - t0, 270 * kSec);
}

TEST(SimTime, WallClockJumpsAloneBothWays)
{
    uint64_t mono0 = 0, mono1 = 0, wall0 = 0, wall1 = 0;
    orv_sim_result_t r = run(3, [&] {
        mono0 = H()->now_ns();
        wall0 = H()->wall_ns();
        // The two jumps leave 90 - 30 = 60 s on the wall clock, which shows that they add up and
        // that a jump back works. The casts keep the products signed, as kSec is unsigned.
        orv_sim_jump_wall(90 * (int64_t)kSec);
        orv_sim_jump_wall(-30 * (int64_t)kSec);
        mono1 = H()->now_ns();
        wall1 = H()->wall_ns();
    });
    ASSERT_EQ(r.end, ORV_SIM_END_OK) << report_of(&r);
    EXPECT_EQ(wall1 - wall0, 60 * kSec);
    EXPECT_EQ(mono1, mono0) << "the monotonic clock stays";
    orv_sim_result_release(&r);
}

// Ordinary thread-local storage, which fibers on one thread would share. Registering it with
// task_local gives each task its own value, starting from the one handed over at registration.
thread_local int tl_slot = -1;

TEST(SimTasks, TaskLocalStorageIsEachFibersOwn)
{
    int seen[3] = {0, 0, 0};
    int main_after = 0, late = 0;
    orv_sim_result_t r = run(11, [&] {
        // Set before the registration on purpose: the registering fiber has to keep its 7, while
        // tasks started later must begin with -1 and not inherit it.
        tl_slot = 7;
        const int unclaimed = -1;
        H()->task_local(&tl_slot, &unclaimed, sizeof tl_slot);
        std::vector<std::function<void()>> fns;
        for (int i = 0; i < 3; i++)
            fns.emplace_back([&, i] {
                // The entry becomes 1 if the task starts with the registered value, and falls back
                // to 0 if another fiber's value shows up after any of the 20 yields. The three
                // tasks write 100, 101 and 102, so a mix-up cannot go unnoticed. A sum of 3 means
                // all of them passed.
                seen[i] = tl_slot == -1 ? 1 : 0;
                tl_slot = 100 + i;
                for (int k = 0; k < 20; k++) {
                    H()->yield();
                    if (tl_slot != 100 + i)
                        seen[i] = 0;
                }
            });
        std::vector<orv_sim_host_task_t *> tasks;
        for (auto &f : fns)
            tasks.push_back(start("local", &f));
        for (auto *t : tasks)
            H()->task_join(t);
        main_after = tl_slot;
        /* A second registration of one variable changes nothing. */
        H()->task_local(&tl_slot, &unclaimed, sizeof tl_slot);
        // Started after main has run with 7 and after the second registration, so it shows that a
        // late task still begins with -1.
        std::function<void()> f = [&] { late = tl_slot; };
        H()->task_join(start("late", &f));
    });
    ASSERT_EQ(r.end, ORV_SIM_END_OK) << report_of(&r);
    EXPECT_EQ(seen[0] + seen[1] + seen[2], 3);
    EXPECT_EQ(main_after, 7);
    EXPECT_EQ(late, -1);
}

TEST(SimTasks, AfterTheOutermostRunTheProcessKeepsTheRunsRecords)
{
    /* An outermost run needs a thread no run is on; the host is the
     * process's, so the test's own run gets it back after. */
    const orv_sim_host_ops_t *mine = orv_sim_host();
    bool timed_out = false, real_taken = false, no_task = false;
    const char *after_name = nullptr;
    std::thread([&] {
        // Puts the real host in place so that the next lock is made outside any simulation. The
        // run that follows then replaces this host with its own.
        orv_sim_host_set(&orv_sim_host_real);
        orv_sim_host_lock_t *real_lock = orv_sim_host_real.lock_create("made before the run");
        orv_sim_host_lock_t *l = nullptr;
        orv_sim_host_cond_t *c = nullptr;
        orv_sim_result_t r = run(3, [&] {
            l = H()->lock_create("made in the run");
            c = H()->cond_create("made in the run");
            H()->sleep_until(H()->now_ns() + 5 * kSec);
        });
        EXPECT_EQ(r.end, ORV_SIM_END_OK);
        // The simulation's host is still the current one although the run is over. Its clock
        // stands at the time the run ended, and locks and conditions made in the run can still be
        // used and destroyed through it.
        const orv_sim_host_ops_t *after = orv_sim_host();
        after_name = after->name;
        EXPECT_EQ(after->now_ns(), r.now_ns);
        after->lock(l, __FILE__, __LINE__);
        // No other task exists to signal this, so the wait has to come back by its deadline one
        // virtual second later, instead of hanging or being taken for a deadlock.
        timed_out = !after->cond_wait_until(c, l, after->now_ns() + kSec, __FILE__, __LINE__);
        after->unlock(l, __FILE__, __LINE__);
        // A lock made by the real host before the run must be usable through the simulation's host
        // too, as a process may hold objects from both times.
        real_taken = after->trylock(real_lock, __FILE__, __LINE__);
        after->unlock(real_lock, __FILE__, __LINE__);
        // With the run over there is no scheduler to carry a new task, so the start is refused
        // with a null pointer.
        no_task = after->task_start([](void *) {}, nullptr, "late", 0) == nullptr;
        after->cond_destroy(c);
        after->lock_destroy(l);
        after->lock_destroy(real_lock);
    }).join();
    // Comes before the checks, so that a failing check is already reported under the test's own
    // host, and the tests that follow find it in place.
    orv_sim_host_set(mine);
    EXPECT_STREQ(after_name, "sim");
    EXPECT_TRUE(timed_out);
    EXPECT_TRUE(real_taken);
    EXPECT_TRUE(no_task);
}

/* ---- a planted lost wake-up ----------------------------------------------- */

struct wakeup_state {
    // What the server and the client of one round share. The client sets ready and signals while
    // it holds the lock; wakeup_rounds clears the flag between rounds, when neither task exists.
    orv_sim_host_lock_t *lock;
    orv_sim_host_cond_t *cond;
    bool ready = false;
};

// Noted as the server runs, so that the test can look for the exact place of the wait in the
// report.
int g_lost_wait_line;

/* Test-only server routine with the fault: it looks at the flag without the
 * lock, and waits once without looking again. */
void lost_wakeup_server(wakeup_state *st)
{
    // The schedule that loses the signal: the server reads false here, the client then locks, sets
    // the flag, signals and unlocks, and the server goes on to wait with no signal left to come.
    // If the client runs first or the server is already waiting, the round ends normally.
    if (!st->ready) {
        H()->lock(st->lock, __FILE__, __LINE__);
        // The + 1 stands for the line directly below, so nothing may come between this line and
        // the wait. The other tests that note line numbers depend on the same layout.
        g_lost_wait_line = __LINE__ + 1;
        H()->cond_wait_until(st->cond, st->lock, 0, __FILE__, __LINE__);
        H()->unlock(st->lock, __FILE__, __LINE__);
    }
}

/* Test-only server routine that takes the end of its one wait for the
 * client's signal: counts the times it went on with the flag unset. */
int g_unset_after_wait;
void once_waiting_server(wakeup_state *st)
{
    // The flag is read under the lock, and the wait gives the lock up, so the client cannot slip
    // in between the test and the wait. What remains is a wait that ends without a signal, which
    // shows as ready still being false.
    H()->lock(st->lock, __FILE__, __LINE__);
    if (!st->ready)
        H()->cond_wait_until(st->cond, st->lock, 0, __FILE__, __LINE__);
    if (!st->ready)
        g_unset_after_wait++;
    H()->unlock(st->lock, __FILE__, __LINE__);
}

/* The same routine written right. */
void sound_server(wakeup_state *st)
{
    H()->lock(st->lock, __FILE__, __LINE__);
    while (!st->ready)
        H()->cond_wait_until(st->cond, st->lock, 0, __FILE__, __LINE__);
    H()->unlock(st->lock, __FILE__, __LINE__);
}

// Plays the server against the client for a number of rounds on one lock and one condition. More
// rounds give a seed more chances to hit the wanted schedule. Both tasks are joined within the
// round, because their functions and the shared state live on this stack.
void wakeup_rounds(void (*server)(wakeup_state *), int rounds = 4)
{
    wakeup_state st;
    st.lock = H()->lock_create("wakeup");
    st.cond = H()->cond_create("wakeup");
    for (int round = 0; round < rounds; round++) {
        st.ready = false;
        std::function<void()> srv = [&] { server(&st); };
        std::function<void()> client = [&] {
            H()->lock(st.lock, __FILE__, __LINE__);
            st.ready = true;
            H()->cond_signal(st.cond);
            H()->unlock(st.lock, __FILE__, __LINE__);
        };
        auto *a = start("server", &srv);
        auto *b = start("client", &client);
        H()->task_join(a);
        H()->task_join(b);
    }
    H()->cond_destroy(st.cond);
    H()->lock_destroy(st.lock);
}

const uint64_t kCiSeeds[] = {ORV_SIM_CI_SEEDS_C};

TEST(SimReports, LostWakeupIsFoundWithinTheCiSeedsAndReplays)
{
    // Zero means that no seed has been found yet, so the seed list must not rely on zero as a
    // seed.
    uint64_t found = 0;
    std::string report;
    uint64_t chain = 0;
    for (uint64_t seed : kCiSeeds) {
        orv_sim_result_t r = run(seed, [] { wakeup_rounds(lost_wakeup_server); });
        orv_sim_result_t sound = run(seed, [] { wakeup_rounds(sound_server); });
        EXPECT_EQ(sound.end, ORV_SIM_END_OK) << report_of(&sound);
        // Keeps the first seed that deadlocks, with its chain and report. report_of releases the
        // result in this branch, so the release in the other one covers the remaining seeds.
        if (r.end == ORV_SIM_END_DEADLOCK && found == 0) {
            found = seed;
            chain = r.chain;
            report = report_of(&r);
        } else {
            orv_sim_result_release(&r);
        }
    }
    ASSERT_NE(found, 0u) << "no CI seed finds the lost wake-up";
    const std::string wait_site = std::string(__FILE__) + ":" + std::to_string(g_lost_wait_line);
    EXPECT_NE(report.find("waits on condition 'wakeup'"), std::string::npos) << report;
    EXPECT_NE(report.find(wait_site + "; nothing will signal it"), std::string::npos) << report;
    EXPECT_NE(report.find("ORV_SIM_SEED=" + std::to_string(found)), std::string::npos) << report;

    // Runs the found seed once more and compares the whole report text, not just the way the run
    // ended. Anything that differs from run to run, such as real time or an address, would break
    // this if it got into the report.
    orv_sim_result_t again = run(found, [] { wakeup_rounds(lost_wakeup_server); });
    EXPECT_EQ(again.end, ORV_SIM_END_DEADLOCK);
    EXPECT_EQ(again.chain, chain);
    EXPECT_EQ(report_of(&again), report);
}

TEST(SimReplay, SpuriousWakeupsShowAWaitThatDoesNotTestAgain)
{
    // Wake-ups without a signal are a matter of chance per wait, so this test plays 64 rounds
    // instead of the usual 4 to make one likely within the seed list.
    constexpr int kRounds = 64;
    uint64_t found = 0;
    for (uint64_t seed : kCiSeeds) {
        g_unset_after_wait = 0;
        orv_sim_result_t careless = run(seed, [] { wakeup_rounds(once_waiting_server, kRounds); });
        // The careless server still finishes: it leaves its wait early and goes on, so there is no
        // deadlock to report. The counter is the sole sign of what happened, which is why it is
        // reset before each run.
        EXPECT_EQ(careless.end, ORV_SIM_END_OK) << report_of(&careless);
        if (g_unset_after_wait > 0 && found == 0)
            found = seed;
        orv_sim_result_t sound = run(seed, [] { wakeup_rounds(sound_server, kRounds); });
        EXPECT_EQ(sound.end, ORV_SIM_END_OK) << report_of(&sound);
    }
    ASSERT_NE(found, 0u) << "no CI seed ends a wait without a signal";

    /* The same seed wakes the same waits; turned off, none wakes, and the
     * chain shows the difference. */
    uint64_t chains[2], unset[2];
    for (int i = 0; i < 2; i++) {
        g_unset_after_wait = 0;
        chains[i] = run(found, [] { wakeup_rounds(once_waiting_server, kRounds); }).chain;
        unset[i] = g_unset_after_wait;
    }
    EXPECT_EQ(chains[0], chains[1]);
    EXPECT_EQ(unset[0], unset[1]);
    g_unset_after_wait = 0;
    // Same seed and same rounds, with the wake-ups turned off. The counter has to stay at 0, as
    // the client's signal is now the one thing that ends a wait, and the chain has to differ from
    // the one with wake-ups.
    orv_sim_result_t off = run(found, [] { wakeup_rounds(once_waiting_server, kRounds); }, ORV_SIM_POLICY_BY_SEED, 0,
                               ORV_SIM_SPURIOUS_NEVER);
    EXPECT_EQ(g_unset_after_wait, 0);
    EXPECT_NE(off.chain, chains[0]);
}

/* The tests of one process share its simulation, so one test's schedule
 * depends on those before it: the replay a failure prints names them with
 * it, in their order (seed 1003 of the whole-system soak failed only after
 * the binary's earlier tests, and its replay of the one test passed). */
bool g_replay_first_ran = false;

// Leaves a mark that it ran in this process. It must stay directly before the next test, which
// looks for the two names side by side in the filter.
TEST(SimReplay, ATestRunBeforeAnother) { g_replay_first_ran = true; }

TEST(SimReplay, TheReplayNamesTheTestsThatRanBeforeThisOne)
{
    // The first call, with no buffer, yields the length of the command without its terminating
    // zero, hence the + 1. The second call fills the buffer.
    std::vector<char> buf(orv_sim_replay_command(1, ORV_SIM_POLICY_RANDOM, nullptr, 0) + 1);
    orv_sim_replay_command(1, ORV_SIM_POLICY_RANDOM, buf.data(), buf.size());
    const std::string cmd = buf.data(), me = "SimReplay.TheReplayNamesTheTestsThatRanBeforeThisOne";
    EXPECT_EQ(cmd.rfind("ORV_SIM_SEED=1 ORV_SIM_POLICY=random ", 0), 0u) << cmd;
    ASSERT_GE(cmd.size(), me.size());
    EXPECT_EQ(cmd.substr(cmd.size() - me.size()), me) << cmd;
    // Both sides are booleans. When the whole suite runs, the earlier test must be named right
    // before this one; when a filter picks this test alone, the flag is false and the name must be
    // absent.
    EXPECT_EQ(cmd.find("SimReplay.ATestRunBeforeAnother:" + me) != std::string::npos, g_replay_first_ran) << cmd;
}

TEST(SimReports, DeadlockNamesEveryWaiterAndHolder)
{
    int take_line = 0, wait_line = 0, blocked_line = 0;
    orv_sim_result_t r = run(4, [&] {
        // The report numbers these objects in the order they are made, so A is #1, B is #2 and the
        // condition #3. The expected texts below depend on that order, and likewise on the order
        // of the two starts, which makes the holder fiber 2 and the other one fiber 3.
        auto *a = H()->lock_create("A");
        auto *b = H()->lock_create("B");
        auto *c = H()->cond_create("never");
        std::function<void()> holder = [&] {
            take_line = __LINE__ + 1;
            H()->lock(a, __FILE__, __LINE__);
            H()->lock(b, __FILE__, __LINE__);
            wait_line = __LINE__ + 1;
            H()->cond_wait_until(c, b, 0, __FILE__, __LINE__);
        };
        std::function<void()> blocked = [&] {
            // Holds this task back until the holder has both locks. Otherwise it could take A
            // first and end while holding it, which is a different fault from the deadlock wanted
            // here.
            while (take_line == 0 || wait_line == 0)
                H()->yield();
            blocked_line = __LINE__ + 1;
            H()->lock(a, __FILE__, __LINE__);
        };
        auto *t1 = start("holder", &holder);
        auto *t2 = start("blocked", &blocked);
        // Joins the blocked task first, which is why the report is expected to show main joining
        // fiber 3 and not fiber 2.
        H()->task_join(t2);
        H()->task_join(t1);
    });
    ASSERT_EQ(r.end, ORV_SIM_END_DEADLOCK);
    const std::string rep = report_of(&r);
    const std::string f = __FILE__;
    for (const std::string &want : std::vector<std::string>{
             "sim: deadlock: every live fiber waits and no timed event is pending",
             "fiber 1 'main': joins fiber 3 'blocked'",
             "fiber 2 'holder': waits on condition 'never' #3 (with lock 'B' #2) at " + f + ":" +
                 std::to_string(wait_line),
             "holds lock 'A' #1 taken at " + f + ":" + std::to_string(take_line),
             "fiber 3 'blocked': waits for lock 'A' #1 at " + f + ":" + std::to_string(blocked_line) +
                 "; held by fiber 2 'holder' (taken at " + f + ":" + std::to_string(take_line) + ")",
             "sim: recent events:",
             "sim: seed 4 policy ",
             std::string("commit ") + orv_sim_commit(),
             "sim: replay: ORV_SIM_SEED=4 ORV_SIM_POLICY=",
             "SimReports.DeadlockNamesEveryWaiterAndHolder\n", /* the last test the filter names */
         })
        EXPECT_NE(rep.find(want), std::string::npos) << "missing: " << want << "\n" << rep;
}

// One task takes alpha then beta and ends; a second task then takes beta then alpha. The
// simulation has to remember the first order after the locks are free and the task is gone, and
// name the two places in each task.
TEST(SimReports, LockOrderInversionNamesBothSites)
{
    int ab_hold = 0, ab_take = 0, ba_hold = 0, ba_take = 0;
    orv_sim_result_t r = run(5, [&] {
        auto *a = H()->lock_create("alpha");
        auto *b = H()->lock_create("beta");
        /* One after the other: no deadlock can happen in this run, and the
         * inversion is still reported. */
        std::function<void()> first = [&] {
            ab_hold = __LINE__ + 1;
            H()->lock(a, __FILE__, __LINE__);
            ab_take = __LINE__ + 1;
            H()->lock(b, __FILE__, __LINE__);
            H()->unlock(b, __FILE__, __LINE__);
            H()->unlock(a, __FILE__, __LINE__);
        };
        std::function<void()> second = [&] {
            ba_hold = __LINE__ + 1;
            H()->lock(b, __FILE__, __LINE__);
            ba_take = __LINE__ + 1;
            // The run ends at this call, so the task has no unlocks after it.
            H()->lock(a, __FILE__, __LINE__);
        };
        H()->task_join(start("first", &first));
        H()->task_join(start("second", &second));
    });
    ASSERT_EQ(r.end, ORV_SIM_END_LOCK_ORDER);
    const std::string rep = report_of(&r);
    auto at = [](int line) { return std::string(__FILE__) + ":" + std::to_string(line); };
    EXPECT_NE(rep.find("fiber 3 'second' takes 'alpha' at " + at(ba_take) + " while holding 'beta' (taken at " +
                       at(ba_hold) + ")"),
              std::string::npos)
        << rep;
    EXPECT_NE(rep.find("fiber 2 'first' took 'beta' at " + at(ab_take) + " while holding 'alpha' (taken at " +
                       at(ab_hold) + ")"),
              std::string::npos)
        << rep;
}

TEST(SimReports, LockAgainstTheDocumentedOrder)
{
    /* The first taking of the pair already breaks the order the
     * architecture document gives: the RPC lock before the socket layer's. */
    orv_sim_result_t r = run(6, [] {
        // The locks are recognised by these names, so they have to match the documented ones to
        // the letter, including the ampersand.
        auto *sock = H()->lock_create("&orv_sock_global_info.mutex");
        auto *rpc = H()->lock_create("&orv_rpc_mutex");
        H()->lock(sock, __FILE__, __LINE__);
        H()->lock(rpc, __FILE__, __LINE__);
    });
    ASSERT_EQ(r.end, ORV_SIM_END_LOCK_ORDER);
    const std::string rep = report_of(&r);
    EXPECT_NE(rep.find("against the documented order (docs/ARCHITECTURE.md: '&orv_rpc_mutex' before "
                       "'&orv_sock_global_info.mutex')"),
              std::string::npos)
        << rep;

    /* Two locks of one name taken together (a pair by address) and the
     * documented order kept: no report. */
    orv_sim_result_t ok = run(6, [] {
        auto *rpc = H()->lock_create("&orv_rpc_mutex");
        auto *sock = H()->lock_create("&orv_sock_global_info.mutex");
        auto *p1 = H()->lock_create("pair");
        auto *p2 = H()->lock_create("pair");
        for (int i = 0; i < 2; i++) {
            H()->lock(rpc, __FILE__, __LINE__);
            H()->lock(sock, __FILE__, __LINE__);
            // The first pass takes p1 then p2, the second p2 then p1. With different names this
            // would be an inversion; since both are called pair, it has to pass without a report.
            H()->lock(i ? p2 : p1, __FILE__, __LINE__);
            H()->lock(i ? p1 : p2, __FILE__, __LINE__);
            for (auto *l : {p1, p2, sock, rpc})
                H()->unlock(l, __FILE__, __LINE__);
        }
        for (auto *l : {p1, p2, sock, rpc})
            H()->lock_destroy(l);
    });
    EXPECT_EQ(ok.end, ORV_SIM_END_OK) << report_of(&ok);
}

// Main polls with yield and is therefore always ready to run, so virtual time does not move and
// the sleeper's second never passes. The run has to be stopped after the 1000 steps asked for,
// with main's last host call named as the yield.
TEST(SimReports, PollingThatStarvesTimeIsALivelock)
{
    orv_sim_result_t r = run(
        2,
        [] {
            std::atomic<bool> flag{false};
            std::function<void()> sleeper = [&] {
                H()->sleep_until(H()->now_ns() + kSec);
                flag = true;
            };
            auto *t = start("sleeper", &sleeper);
            while (!flag)
                H()->yield();
            H()->task_join(t);
        },
        ORV_SIM_POLICY_RANDOM, 1000);
    ASSERT_EQ(r.end, ORV_SIM_END_LIVELOCK);
    const std::string rep = report_of(&r);
    EXPECT_NE(rep.find("1000 scheduling steps without virtual time moving or any fiber ending"), std::string::npos)
        << rep;
    EXPECT_NE(rep.find("fiber 1 'main': last host call yield"), std::string::npos) << rep;
}

// One wrong use of the host: the body to run as the first fiber and a piece of text its report
// must contain.
struct misuse_case {
    const char *name;
    std::function<void()> body;
    const char *text;
};

// Takes the array by reference so that its length is deduced and the callers need not pass a
// count. Each case has a run of its own, so one fault does not affect the next and object numbers
// start again at #1. Any end other than OK is accepted; the text decides whether the right fault
// was found.
template <size_t N> void expect_misuse_reported(const misuse_case (&cases)[N])
{
    for (const auto &c : cases) {
        orv_sim_result_t r = run(1, c.body);
        EXPECT_NE(r.end, ORV_SIM_END_OK) << c.name;
        const std::string rep = report_of(&r);
        EXPECT_NE(rep.find(c.text), std::string::npos) << c.name << "\n" << rep;
    }
}

TEST(SimReports, HostMisuseIsAFault)
{
    const misuse_case cases[] = {
        {"unlock not held",
         [] { H()->unlock(H()->lock_create("m"), __FILE__, __LINE__); },
         "an unlock by a task that does not hold the lock (lock 'm' #1)"},
        {"lock twice",
         [] {
             auto *l = H()->lock_create("m");
             H()->lock(l, __FILE__, __LINE__);
             H()->lock(l, __FILE__, __LINE__);
         },
         "a lock taken again by its holder"},
        {"destroy held",
         [] {
             auto *l = H()->lock_create("m");
             H()->lock(l, __FILE__, __LINE__);
             H()->lock_destroy(l);
         },
         "destroying a lock held since"},
        {"wait without lock",
         [] { H()->cond_wait_until(H()->cond_create("c"), H()->lock_create("m"), 0, __FILE__, __LINE__); },
         "a condition wait without its lock"},
        {"task ends holding a lock",
         [] {
             auto *l = H()->lock_create("m");
             // Returns with the lock held. The fault belongs to the end of the task, while main
             // does nothing but wait in its join.
             std::function<void()> f = [&] { H()->lock(l, __FILE__, __LINE__); };
             H()->task_join(start("leaver", &f));
         },
         "a task ended holding a lock taken at"},
        {"failed check",
         [] { orv_sim_fail("the model disagrees: %d", 42); },
         "sim: failed: the model disagrees: 42"},
    };
    expect_misuse_reported(cases);
}

/* The scheduler tells a record used after its destroy by its cleared mark,
 * read from the freed record: its own accesses go unchecked by the address
 * sanitizer, not by the thread sanitizer, which reports the read first. */
TEST(SimReports, ARecordUsedAfterItsDestroyIsAFault)
{
    ORV_TEST_SKIP_UNDER_TSAN("the scheduler reads the destroyed record, which the runtime reports as a use after free");
    const misuse_case cases[] = {
        {"lock used after its destroy",
         [] {
             auto *l = H()->lock_create("m");
             H()->lock_destroy(l);
             H()->lock(l, __FILE__, __LINE__);
         },
         "a lock used after it was destroyed"},
        {"condition used after its destroy",
         [] {
             auto *c = H()->cond_create("c");
             H()->cond_destroy(c);
             H()->cond_signal(c);
         },
         "a condition used after it was destroyed"},
    };
    expect_misuse_reported(cases);
}

TEST(SimReportsDeathTest, FiberSpinningWithoutTheHostIsReported)
{
    // In this style the child process starts the test binary again and runs up to the death test,
    // instead of going on in a bare fork, which is unreliable once a process has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            orv_sim_config_t cfg;
            orv_sim_config_default(&cfg);
            cfg.watchdog_ms = 200;
            orv_sim_run(
                &cfg,
                [](void *) {
                    // Gives the fiber a known last host call, which the expected message quotes.
                    H()->yield();
                    // The loop reads an atomic, so the compiler may not assume that it ends and
                    // drop it. It uses the processor without calling the host, which is what tells
                    // spinning apart from being blocked.
                    std::atomic<bool> never{false};
                    while (!never.load(std::memory_order_relaxed)) {
                    }
                },
                nullptr, nullptr);
        },
        "spinning: fiber 1 'main' has not reached the host for [0-9]+ ms of real time \\([0-9]+ ms on the "
        "processor\\); its last host call: yield");
}

TEST(SimReportsDeathTest, FiberBlockedOutsideTheHostIsReportedLater)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            orv_sim_config_t cfg;
            orv_sim_config_default(&cfg);
            cfg.watchdog_ms = 50;
            orv_sim_run(
                &cfg,
                [](void *) {
                    H()->note("before", 0, 0);
                    /* A real wait nothing ends: what a test helper's own
                     * condition variable does under the simulation. */
                    std::this_thread::sleep_for(std::chrono::hours(1));
                },
                nullptr, nullptr);
        },
        "blocked outside the host: fiber 1 'main' has not reached the host for [0-9]+ ms of real time "
        "\\([0-9]+ ms on the processor\\), waiting in a call that is not the host's");
}

TEST(SimReportsDeathTest, HostCallFromAThreadOutsideTheRunIsAFault)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The extra thread is a real one that belongs to no fiber, and its yield must end the process.
    // The pattern allows any text and line breaks before the seed, as the replay command comes
    // further down in the output.
    EXPECT_DEATH(
        {
            orv_sim_config_t cfg;
            orv_sim_config_default(&cfg);
            cfg.seed = 12;
            orv_sim_run(
                &cfg, [](void *) { std::thread([] { H()->yield(); }).join(); }, nullptr, nullptr);
        },
        "a host call from a thread outside the simulation(.|\n)*ORV_SIM_SEED=12 ");
}

// Uses at least 4096 bytes of stack per call. The volatile buffer is written before the recursion
// and read after it, so the frame cannot be dropped or turned into a loop. A stack of 64 KiB has
// room for fewer than 16 such frames, far below the 1048576 levels asked for.
int deep(int n)
{
    volatile char pad[4096];
    pad[0] = static_cast<char>(n);
    return n == 0 ? pad[0] : deep(n - 1) + pad[0];
}

TEST(SimReportsDeathTest, StackOverflowHitsTheGuardPage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            orv_sim_config_t cfg;
            orv_sim_config_default(&cfg);
            cfg.main_stack_size = 64 * 1024;
            orv_sim_run(&cfg, [](void *) { deep(1 << 20); }, nullptr, nullptr);
        },
        "");
}

#if defined(__SANITIZE_ADDRESS__)
TEST(SimReportsDeathTest, SanitizerDeathInARunSaysHowToReplay)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            orv_sim_config_t cfg;
            orv_sim_config_default(&cfg);
            cfg.seed = 77;
            orv_sim_run(
                &cfg,
                [](void *) {
                    // Has to show up among the events printed after the sanitizer's own report,
                    // which proves that the run's history is written out even when the simulation
                    // did not find the fault itself.
                    H()->note("before the fault", 1, 2);
                    auto *p = new int[4];
                    delete[] p;
                    // Volatile keeps the compiler from removing the write below, whose value is
                    // never read. Index 1 lies inside the freed block of four.
                    volatile int *vp = p;
                    vp[1] = 3;
                },
                nullptr, nullptr);
        },
        "heap-use-after-free(.|\n)*sim: the process ends during a simulation run(.|\n)*before the fault(.|\n)*"
        "ORV_SIM_SEED=77 ");
}
#endif

/* The host's memory keeps freed large blocks for the next allocation of
 * about their size (under the sanitizer): the block given again is
 * filled anew, and a use after the free or past the end of the smaller
 * size asked for is still reported. */
constexpr size_t kBigBlock = 1 << 20, kLessBlock = kBigBlock - kBigBlock / 8;

// The first block has 1048576 bytes and the second 917504, an eighth less, which is close enough
// in size for the kept block to be given again.
TEST(SimMemory, ALargeBlockFreedAndGivenAgainIsFilledAnew)
{
    auto *p = static_cast<unsigned char *>(H()->mem_alloc(kBigBlock, 0));
    ASSERT_NE(p, nullptr);
    // Overwrites the block, so that old contents handed out again can be told from a new fill.
    std::memset(p, 0, kBigBlock);
    H()->mem_free(p);
    auto *q = static_cast<unsigned char *>(H()->mem_alloc(kLessBlock, 0));
    ASSERT_NE(q, nullptr);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(q, p);
#endif
    // Counts the wrong bytes and checks the sum once, instead of raising up to 917504 separate
    // failures.
    size_t unfilled = 0;
    for (size_t i = 0; i < kLessBlock; i++)
        unfilled += q[i] != (unsigned char)orv_sim_fill_byte();
    EXPECT_EQ(unfilled, 0u);
    H()->mem_free(q);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(SimReportsDeathTest, AKeptLargeBlockStillReportsUseAfterFreeAndOverflow)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A kept block is still mapped but marked as poisoned, so the sanitizer speaks of poison and
    // not of freed heap memory. The index 917504 is within the freed 1048576 bytes.
    EXPECT_DEATH(
        {
            auto *p = static_cast<volatile char *>(H()->mem_alloc(kBigBlock, 0));
            H()->mem_free((void *)p);
            p[kLessBlock] = 1;
        },
        "use-after-poison");
    // The smaller request gets the kept larger block. Its last byte, index 917503, can be written,
    // while 917504 still lies inside the old block and is caught because the rest stays poisoned.
    EXPECT_DEATH(
        {
            void *p = H()->mem_alloc(kBigBlock, 0);
            H()->mem_free(p);
            auto *q = static_cast<volatile char *>(H()->mem_alloc(kLessBlock, 0));
            q[kLessBlock - 1] = 1;
            q[kLessBlock] = 1; /* a fresh block's overflow would read otherwise */
        },
        "use-after-poison");
}
#endif

/* Runs on the outer simulation of the test binary itself (the CI seed
 * entries run it under each seed, three times, and compare chains). */
TEST(SimOuter, TestsRunInsideTheSimulation)
{
    ASSERT_TRUE(orv_sim_active());
    EXPECT_STREQ(H()->name, "sim");
    // The chain of the outer run moves on with the steps the workload takes there, so it must have
    // another value afterwards.
    const uint64_t before = orv_sim_chain();
    EXPECT_EQ(workload(), 80);
    EXPECT_NE(orv_sim_chain(), before);
    /* A nested run gives the outer host back. */
    orv_sim_result_t r = run(1, [] { H()->yield(); });
    EXPECT_EQ(r.end, ORV_SIM_END_OK);
    EXPECT_STREQ(H()->name, "sim");
    EXPECT_TRUE(orv_sim_active());
}

} // namespace orv_sim_test
