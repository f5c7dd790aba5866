/*
 * The simulation's records, shared by the scheduler (orv_sim_sched.cc) and
 * its reports (orv_sim_report.cc). Everything here belongs to the one
 * thread a run is on; the watchdog thread reads only the atomics of
 * orv_sim_watch.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/core/orv_sim.h"
#include "sim/core/orv_sim_fiber.h"
#include "sim/core/orv_sim_lockdep.h"
#include "sim/core/orv_sim_rand.h"

namespace orv_sim {

struct sim_lock;
struct sim_cond;

enum class fstate : uint8_t { runnable, lock_wait, cond_wait, sleeping, joining, done };

struct held_lock {
    sim_lock *lock;
    lockdep_site site;
};

struct fiber {
    uint64_t id;
    std::string name;
    const char *iname; /* interned: the watchdog may read it */
    orv_sim_fiber_ctx_t ctx;
    orv_sim_host_task_fn_t fn;
    void *arg;
    fstate state = fstate::runnable;
    bool detached = false;
    fiber *joiner = nullptr;
    /* What it waits for, and where it called from. */
    sim_lock *wait_lock = nullptr;
    sim_cond *wait_cond = nullptr;
    fiber *wait_task = nullptr;
    uint64_t deadline = 0;
    uint64_t wait_gen = 0; /* a timer of an older wait is stale */
    bool woken = false;
    lockdep_site wait_site{nullptr, 0};
    /* The last host call. */
    const char *last_call = "start";
    lockdep_site last_site{nullptr, 0};
    std::vector<held_lock> held;
    std::vector<uint8_t> locals; /* its task-local bytes while switched out */
    uint64_t prio = 0;
    size_t runq_index = SIZE_MAX;
    size_t timer_index = SIZE_MAX; /* its place in timers while it has a deadline */
};

constexpr uint64_t kSpuriousNever = ORV_SIM_SPURIOUS_NEVER;
constexpr uint64_t kWallStartNs = 1600000000ULL * 1000000000ULL; /* wall clock at the start of a run */

/* Marks the simulation's records, so the host after a run can tell them
 * from the real host's. */
constexpr uint64_t kLockMagic = 0x6b636f6c6d6973ULL; /* "simlock" */
constexpr uint64_t kCondMagic = 0x646e6f636d6973ULL; /* "simcond" */

/* A record belongs to the run that made or last adopted it (run: that
 * run's number); the fibers it names are of that run. */
struct sim_lock {
    uint64_t magic = kLockMagic;
    uint64_t run;
    uint64_t id;
    const char *name;
    int cls;
    fiber *owner = nullptr;
    lockdep_site site{nullptr, 0};
    std::vector<fiber *> waiters;
};

struct sim_cond {
    uint64_t magic = kCondMagic;
    uint64_t run;
    uint64_t id;
    const char *name;
    std::vector<fiber *> waiters;
};

/* A new lock or condition record of run `run`. */
template <typename R> R *new_record(uint64_t run, uint64_t id, const char *name)
{
    auto *r = new R;
    r->run = run;
    r->id = id;
    r->name = name;
    return r;
}

/* One entry of the ring of recent events. */
struct ring_entry {
    uint64_t step;
    uint64_t now;
    uint64_t fiber;
    const char *what; /* static text, or null for note_text */
    char note_text[24];
    uint64_t a, b;
    lockdep_site site;
};

constexpr size_t kRingSize = 128;

struct sim {
    uint64_t run; /* unique in the process */
    orv_sim_config_t cfg;
    int policy;
    uint64_t now;
    int64_t wall_jump = 0; /* added to the wall clock (orv_sim_jump_wall) */
    uint64_t chain;
    uint64_t steps = 0;
    uint64_t still_steps = 0; /* steps since time moved or a fiber ended */
    uint64_t next_fiber_id = 1;
    uint64_t next_obj_id = 1;
    uint64_t timer_seq = 0;
    uint32_t fibers_started = 0;
    orv_sim_xoshiro_t sched_rng;
    /* Policy parameters, drawn from the seed. */
    uint64_t change_period = 0;  /* priority: 1 in n steps is a change point */
    uint64_t preempt_period = 0; /* until-blocked: 1 in n steps preempts */
    uint64_t spurious_one_in = 0; /* 1 in n condition waits ends at once, unwoken (kSpuriousNever: none) */
    uint64_t low_prio_next = uint64_t{1} << 32;

    fiber *cur = nullptr;
    fiber *first = nullptr;
    fiber *zombie = nullptr; /* ended and detached: freed once left */
    orv_sim_fiber_ctx_t main_ctx;
    std::vector<uint8_t> main_locals; /* the task-local bytes of the context the run was started on */
    std::vector<fiber *> all;  /* every fiber not yet freed */
    std::vector<fiber *> runq; /* runnable, the running one included */
    /* Fibers waiting with a deadline, a binary heap by (deadline, the
     * wait's sequence number; each fiber knows its place): equal deadlines
     * wake in the order they were armed. A tree's node a timed wait was
     * an allocation, with the sanitizer's recorded stack, at every one. */
    std::vector<fiber *> timers;
    struct stream {
        uint64_t name_hash;
        std::string name;
        orv_sim_xoshiro_t rng;
    };
    std::vector<stream> streams;

    lockdep deps{lockdep_documented_order()};

    FILE *trace = nullptr; /* ORV_SIM_TRACE_FILE: every event, for diffing two runs */
    /* ORV_SIM_MARKS_FILE: a line every marks_every steps (step, virtual
     * time, chain, that step's event), so two runs that end apart show
     * the stretch they parted in at the cost of a small file. */
    FILE *marks = nullptr;
    uint64_t marks_every = 0;
    /* ORV_SIM_WAITS_AT_S: once virtual time passes this (seconds of the
     * run), every fiber and its wait go to the standard error, for a run
     * that never ends while some fiber times out over and over; 0: off. */
    uint64_t waits_at = 0;

    ring_entry ring[kRingSize];
    size_t ring_next = 0;

    orv_sim_end_t end = ORV_SIM_END_OK;
    fiber *reporter = nullptr; /* the fiber a report was made on */
    std::string report;
    bool ended = false;
};

/* The run of the calling thread (innermost), or null. */
extern thread_local sim *tl_sim;

/* The host once the outermost run has ended (orv_sim_after.cc): the
 * process goes on (its exit handlers, say) with the simulation's records
 * and no fibers. final_now: the virtual time the run ended at. */
const orv_sim_host_ops_t *after_host(uint64_t final_now, uint64_t seed);

/* The memory entries of the simulation's hosts (orv_sim_host_mem.cc). */
void *sim_mem_alloc(size_t size, size_t align);
void *sim_mem_alloc_zero(size_t size);
void sim_mem_free(void *block);
void sim_mem_info(uint64_t *total, uint64_t *free);

/* Reports (orv_sim_report.cc). */
std::string report_text(sim *s, orv_sim_end_t kind, const std::string &body);
std::string wait_graph(sim *s);
const char *fstate_name(fstate st);
/* The seed, policy and commit lines and the command that replays. */
std::string replay_text(uint64_t seed, int policy);
/* The command alone: "ORV_SIM_SEED=... ORV_SIM_POLICY=... [the environment
 * it needs] program [--gtest_filter=...]". */
std::string replay_command(uint64_t seed, int policy);
/* Names shown to the watchdog thread: kept for the life of the process. */
const char *intern(const std::string &name);

/* What the watchdog thread reads: written at every step of any run. */
struct watch {
    std::atomic<uint64_t> progress{0};
    std::atomic<uint64_t> fiber_id{0};
    std::atomic<const char *> fiber_name{nullptr};
    std::atomic<const char *> call{nullptr};
    std::atomic<const char *> file{nullptr};
    std::atomic<int> line{0};
    std::atomic<uint64_t> seed{0};
    std::atomic<int> policy{0};
    std::atomic<uint32_t> limit_ms{0};
    std::atomic<int> active{0};
};
extern watch g_watch;

void watchdog_start();
void watchdog_stop();

} // namespace orv_sim
