/*
 * The simulation host's costs: a bare fiber switch, a scheduling step, a
 * host lock and unlock, and a condition hand-off round trip between two
 * tasks, on the simulation's host and on the real one.
 */
#include <benchmark/benchmark.h>

#include "sim/core/orv_sim.h"
#include "sim/core/orv_sim_fiber.h"

namespace {

/* ---- a bare switch: the thread's context and one fiber, back and forth -- */

struct pingpong {
    orv_sim_fiber_ctx_t main_ctx;
    orv_sim_fiber_ctx_t fiber;
};

void pong(void *p)
{
    auto *pp = static_cast<pingpong *>(p);
    for (;;)
        orv_sim_fiber_switch(&pp->fiber, &pp->main_ctx);
}

void BM_FiberSwitch(benchmark::State &state)
{
    pingpong pp;
    orv_sim_fiber_init_current(&pp.main_ctx);
    if (!orv_sim_fiber_create(&pp.fiber, 64 * 1024, pong, &pp)) {
        state.SkipWithError("no fiber stack");
        return;
    }
    for (auto _ : state)
        orv_sim_fiber_switch(&pp.main_ctx, &pp.fiber);
    /* Each iteration is two switches: there and back. */
    state.SetItemsProcessed(2 * state.iterations());
    orv_sim_fiber_destroy(&pp.fiber);
}
BENCHMARK(BM_FiberSwitch);

/* ---- the same loops on either host ---------------------------------------- */

/* The host the running benchmark measures. Not orv_sim_host(): after a
 * run the process host is the one that follows runs, which starts no
 * task. */
const orv_sim_host_ops_t *bench_host = &orv_sim_host_real;

const orv_sim_host_ops_t *H()
{
    return bench_host;
}

/* Runs body(state) on the host range(0) names: 0 real, 1 the simulation
 * (inside the first fiber of a run). */
void on_host(benchmark::State &state, void (*body)(benchmark::State &))
{
    if (state.range(0) == 0) {
        state.SetLabel("real");
        bench_host = &orv_sim_host_real;
        body(state);
        return;
    }
    state.SetLabel("sim");
    struct arg {
        benchmark::State *state;
        void (*body)(benchmark::State &);
    } a{&state, body};
    orv_sim_config_t cfg;
    orv_sim_config_default(&cfg);
    cfg.policy = ORV_SIM_POLICY_RANDOM;
    cfg.livelock_steps = UINT64_MAX;
    orv_sim_result_t res;
    const int rc = orv_sim_run(
        &cfg,
        [](void *p) {
            bench_host = orv_sim_host();
            static_cast<arg *>(p)->body(*static_cast<arg *>(p)->state);
        },
        &a, &res);
    bench_host = &orv_sim_host_real;
    if (rc != 0)
        state.SkipWithError(res.report);
    orv_sim_result_release(&res);
}

void lock_unlock(benchmark::State &state)
{
    auto *l = H()->lock_create("bench");
    for (auto _ : state) {
        H()->lock(l, __FILE__, __LINE__);
        H()->unlock(l, __FILE__, __LINE__);
    }
    H()->lock_destroy(l);
}

void BM_HostLockUnlock(benchmark::State &state)
{
    on_host(state, lock_unlock);
}
BENCHMARK(BM_HostLockUnlock)->Arg(0)->Arg(1);

/* Two tasks hand a turn back and forth through one lock and two
 * conditions: one iteration is a round trip (two signals, two waits). */
struct handoff {
    orv_sim_host_lock_t *lock;
    orv_sim_host_cond_t *to_peer;
    orv_sim_host_cond_t *to_main;
    int turn; /* 0: main's, 1: the peer's, 2: stop */
};

void peer_main(void *p)
{
    auto *h = static_cast<handoff *>(p);
    H()->lock(h->lock, __FILE__, __LINE__);
    for (;;) {
        while (h->turn == 0)
            H()->cond_wait_until(h->to_peer, h->lock, 0, __FILE__, __LINE__);
        if (h->turn == 2)
            break;
        h->turn = 0;
        H()->cond_signal(h->to_main);
    }
    H()->unlock(h->lock, __FILE__, __LINE__);
}

void cond_handoff(benchmark::State &state)
{
    handoff h{H()->lock_create("handoff"), H()->cond_create("to_peer"), H()->cond_create("to_main"), 0};
    auto *peer = H()->task_start(peer_main, &h, "peer", 0);
    H()->lock(h.lock, __FILE__, __LINE__);
    for (auto _ : state) {
        h.turn = 1;
        H()->cond_signal(h.to_peer);
        while (h.turn != 0)
            H()->cond_wait_until(h.to_main, h.lock, 0, __FILE__, __LINE__);
    }
    h.turn = 2;
    H()->cond_signal(h.to_peer);
    H()->unlock(h.lock, __FILE__, __LINE__);
    H()->task_join(peer);
    H()->cond_destroy(h.to_peer);
    H()->cond_destroy(h.to_main);
    H()->lock_destroy(h.lock);
}

void BM_HostCondHandoff(benchmark::State &state)
{
    on_host(state, cond_handoff);
}
BENCHMARK(BM_HostCondHandoff)->Arg(0)->Arg(1)->UseRealTime();

/* A scheduling step with two runnable fibers (the random policy switches
 * at about half of them). */
void yields(benchmark::State &state)
{
    bool stop = false;
    auto *other = H()->task_start(
        [](void *p) {
            while (!*static_cast<bool *>(p))
                H()->yield();
        },
        &stop, "yielder", 0);
    for (auto _ : state)
        H()->yield();
    stop = true;
    H()->task_join(other);
}

void BM_SimYieldStep(benchmark::State &state)
{
    on_host(state, yields);
}
BENCHMARK(BM_SimYieldStep)->Arg(1);

} // namespace
