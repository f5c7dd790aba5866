/*
 * The simulation: a whole program's tasks as fibers on one thread, one
 * scheduler choosing the next fiber at every host call (orv_sim_host.h) by
 * a policy the seed picks, and virtual time that moves only when every
 * fiber waits. One seed replays one run exactly: every decision and every
 * platform event is folded into a trace hash chain, which two runs of one
 * seed must agree on.
 *
 * Condition waits may end without a wake-up, as on every real platform: at
 * a chance drawn from the seed, so code that does not test its condition
 * again after a wait fails here too, and replays.
 *
 * A run ends when its first fiber (main_fn) returns, as a process ends when
 * main returns (fibers still alive are counted in the result and left), or
 * with a report:
 *   - deadlock: every live fiber blocked and no timed event pending; the
 *     report is the wait-for graph with the file:line of each holder and
 *     waiter;
 *   - livelock: `livelock_steps` scheduling steps in a row without virtual
 *     time moving and without any fiber ending. Waiting fibers park and let
 *     time move, so only fibers that poll (yield, try-lock, a wait whose
 *     deadline has already passed) can keep the clock still that long;
 *   - lock order: a lock taken while holding another, when the learnt order
 *     of lock names already has the two the other way round, or against the
 *     order docs/ARCHITECTURE.md gives ("Lock order the simulation checks");
 *     both acquisition sites are named;
 *   - fault: the host misused (unlock of a lock not held, a lock taken
 *     again by its holder, a held lock destroyed, a wait without its lock,
 *     a host call from a thread outside the simulation);
 *   - failed: orv_sim_fail, for checks of the code above the host.
 * A fiber that spins without reaching the host cannot be stopped: a
 * watchdog thread reports it (the fiber and its last host call) and ends
 * the process when no scheduling step happens while the simulation's
 * thread spends `watchdog_ms` on the processor (where its processor time
 * cannot be read: stays runnable for that long); a fiber waiting in a real
 * blocking call (a lock, condition or atomic wait of its own, a system
 * call) is reported the same way after twelve times as long of real time,
 * so a child process may take its time.
 * Every report carries the seed, the policy, the commit and the command
 * that replays it, and the ring of recent events.
 *
 * Runs nest: orv_sim_run from inside a fiber runs a whole inner simulation
 * on that fiber (the outer one is suspended until it returns), so a test
 * binary running under the simulation can still run its own simulations.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "sim/core/orv_sim_host.h"

typedef enum orv_sim_policy_e {
    /* Every step: any runnable fiber, uniformly. */
    ORV_SIM_POLICY_RANDOM = 0,
    /* The runnable fiber of highest priority runs; priorities are random
     * per fiber, and at random change points the running fiber drops below
     * every other. */
    ORV_SIM_POLICY_PRIORITY = 1,
    /* The running fiber keeps running until it blocks, except at seeded
     * preemption points. */
    ORV_SIM_POLICY_UNTIL_BLOCKED = 2,
    ORV_SIM_POLICY_COUNT = 3,
    /* Chosen by the seed. */
    ORV_SIM_POLICY_BY_SEED = -1,
} orv_sim_policy_t;

typedef enum orv_sim_end_e {
    ORV_SIM_END_OK = 0,
    ORV_SIM_END_DEADLOCK,
    ORV_SIM_END_LIVELOCK,
    ORV_SIM_END_LOCK_ORDER,
    ORV_SIM_END_FAULT,
    ORV_SIM_END_FAILED,
} orv_sim_end_t;

/* orv_sim_config_t.spurious_one_in: no spurious wake-ups. */
#define ORV_SIM_SPURIOUS_NEVER UINT64_MAX

typedef struct orv_sim_config_s {
    uint64_t seed;
    int policy;              /* orv_sim_policy_t; ORV_SIM_POLICY_BY_SEED */
    /* A condition wait ends without a wake-up once in this many waits, as
     * real platforms' waits may; 0: drawn from the seed with the policy's
     * parameters (1 in 8 to 1 in 256); ORV_SIM_SPURIOUS_NEVER: never. */
    uint64_t spurious_one_in;
    uint64_t livelock_steps; /* 0: 10 million */
    uint32_t watchdog_ms;    /* 0: 10 seconds */
    size_t main_stack_size;  /* 0: 8 MiB */
    bool quiet;              /* keep reports out of the standard error */
} orv_sim_config_t;

typedef struct orv_sim_result_s {
    orv_sim_end_t end;
    uint64_t seed;
    int policy;          /* the policy the run used */
    uint64_t chain;      /* the trace hash chain at the end */
    uint64_t steps;      /* scheduling steps */
    uint64_t now_ns;     /* virtual time at the end */
    uint32_t fibers;     /* fibers started, the first included */
    uint32_t fibers_left; /* alive when the first fiber returned */
    char *report;        /* the report (null when end is OK); owned */
} orv_sim_result_t;

/* Seed 1, policy by seed, default limits. */
void orv_sim_config_default(orv_sim_config_t *cfg);
/* The defaults, then ORV_SIM_SEED (decimal or 0x hex), ORV_SIM_POLICY (a
 * name or a number), ORV_SIM_LIVELOCK_STEPS, ORV_SIM_WATCHDOG_MS,
 * ORV_SIM_SPURIOUS (one spurious wake-up in that many waits; 0: none). false
 * (with a line on the standard error) when a variable is malformed. */
bool orv_sim_config_from_env(orv_sim_config_t *cfg);

/* Runs main_fn(arg) as the first fiber with the simulation as the process
 * host (orv_sim_host()). After it, a nested run restores the outer run's
 * host; the outermost one leaves the host after the run (the run's records
 * on the calling thread, timed waits ending at once, the real host's
 * records to the real host, no new tasks), for what the process still does
 * (its exit handlers). 0 when the run ended without a report; -1 otherwise
 * (res says which). res may be null; else release it with
 * orv_sim_result_release. */
int orv_sim_run(const orv_sim_config_t *cfg, orv_sim_host_task_fn_t main_fn, void *arg, orv_sim_result_t *res);
void orv_sim_result_release(orv_sim_result_t *res);

/* "random", "priority", "until-blocked"; -1 from the parse for an unknown
 * name. */
const char *orv_sim_policy_name(int policy);
int orv_sim_policy_parse(const char *name);
/* The policy a seed picks when none is set. */
int orv_sim_policy_of_seed(uint64_t seed);
const char *orv_sim_end_name(orv_sim_end_t end);

/* True inside a fiber of a run. */
bool orv_sim_active(void);
/* The running simulation's chain, steps and seed (0 outside a run). */
uint64_t orv_sim_chain(void);
uint64_t orv_sim_steps(void);
/* The running simulation's wall clock jumps by ns (back when negative),
 * as a clock set by hand: monotonic time, sleeps and timers stay as they
 * are. Outside a run it does nothing. */
void orv_sim_jump_wall(int64_t ns);
/* Ends the running simulation with a report of kind "failed"; does not
 * return. Outside a simulation prints the text and aborts. */
[[noreturn]] void orv_sim_fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* Writes the running simulation's seed, policy, commit, replay command and
 * recent events to out: for a platform's panic, which ends the process
 * without a report. Nothing outside a run. Sanitizer deaths during a run
 * print the same by themselves. */
void orv_sim_dump(FILE *out);

/* How to replay: the program and the test filter that reports print after
 * the seed, the policy and the environment the run was given
 * ("ORV_SIM_SEED=... ORV_SIM_POLICY=... [ORV_SIM_...=...] program
 * --gtest_filter=..."). The filter names every test the failure needs:
 * tests of one process run in one simulation, so a test's schedule
 * depends on those that ran before it. Both texts are copied; null leaves
 * one unchanged; the environment is read when the program is set. */
void orv_sim_set_replay(const char *program, const char *filter);
/* That command for a seed and a policy, into out (size bytes, cut to fit
 * and terminated); the length of the whole command. */
size_t orv_sim_replay_command(uint64_t seed, int policy, char *out, size_t size);
/* The byte every new block of the simulation's memory is filled with:
 * ORV_SIM_FILL_BYTE, default 0x5a. */
int orv_sim_fill_byte(void);
/* A block of the C heap filled with that byte, and its free: the host's
 * memory and the simulation platform's allocator (under the sanitizer,
 * large blocks freed are kept for the next of about their size). */
void *orv_sim_mem_block_alloc(size_t size);
void orv_sim_mem_block_free(void *block);
/* The commit the binary was built from ("unknown" without git). */
const char *orv_sim_commit(void);
