/*
 * The host under the simulation platform (sim/platform/) and the kernel
 * stand-in (sim/kernel/): the few things they need of whatever runs them.
 * Two hosts implement it:
 *   - the real one (orv_sim_host_real): threads, the monotonic clock, the
 *     system's locks and conditions;
 *   - the simulation's (sim/core/): fibers on one thread, virtual time that
 *     moves only when every task waits, and one scheduler that chooses the
 *     next task at every call below, by a policy the seed picks.
 * Code above the host never knows which one runs it, so the same platform
 * code is debugged on real threads and replayed in the simulation.
 *
 * Rules for both hosts:
 *   - Every call may switch to another task (in the simulation each is a
 *     scheduling point and a step of the trace hash chain).
 *   - Locks and conditions are the host's own records, created and
 *     destroyed through it. A lock is not recursive; unlocking a lock the
 *     caller does not hold, or destroying a held one, is reported as a fault
 *     (the simulation stops with its report, the real host aborts).
 *   - file/line are the caller's (ORV_FILE_LINE of the platform call): the
 *     simulation names them in deadlock and lock-order reports.
 *   - Nothing here allocates through the library's memory layer.
 * Stream endpoints with readiness callbacks, the rest of what the kernel
 * stand-in needs, are a table of their own (orv_sim_host_stream.h): the
 * in-memory network they run on in the simulation sits above the host.
 */
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

typedef struct orv_sim_host_task_s orv_sim_host_task_t;
typedef struct orv_sim_host_lock_s orv_sim_host_lock_t;
typedef struct orv_sim_host_cond_s orv_sim_host_cond_t;

typedef void (*orv_sim_host_task_fn_t)(void *arg);

typedef struct orv_sim_host_ops_s {
    /* "real" or "sim". */
    const char *name;

    /* ---- time ---- */
    /* Monotonic nanoseconds. In the simulation: virtual, starting at a
     * fixed point, and moving only when every task waits (or sleeps). */
    uint64_t (*now_ns)(void);
    /* Nanoseconds since the epoch. In the simulation: a fixed start plus
     * now_ns(). */
    uint64_t (*wall_ns)(void);
    /* Returns once now_ns() >= deadline_ns. */
    void (*sleep_until)(uint64_t deadline_ns);

    /* ---- tasks ---- */
    /* Starts a task running fn(arg); stack_size 0 is the host's default
     * (the simulation's fibers have guard pages). Null on failure. The
     * record lives until the task is joined, or until it ends when
     * detached. */
    orv_sim_host_task_t *(*task_start)(orv_sim_host_task_fn_t fn, void *arg, const char *name,
                                       size_t stack_size);
    /* Waits for the task to end and frees its record. */
    void (*task_join)(orv_sim_host_task_t *task);
    /* The record is freed when the task ends. */
    void (*task_detach)(orv_sim_host_task_t *task);
    /* The calling task's id: never 0, unique among live tasks. */
    uint64_t (*task_self)(void);
    void (*yield)(void);

    /* ---- locks and conditions ---- */
    /* Null on failure. name may be null; it is kept (not copied) for
     * reports. */
    orv_sim_host_lock_t *(*lock_create)(const char *name);
    void (*lock_destroy)(orv_sim_host_lock_t *lock);
    void (*lock)(orv_sim_host_lock_t *lock, const char *file, int line);
    /* true when taken; never waits. */
    bool (*trylock)(orv_sim_host_lock_t *lock, const char *file, int line);
    void (*unlock)(orv_sim_host_lock_t *lock, const char *file, int line);

    orv_sim_host_cond_t *(*cond_create)(const char *name);
    void (*cond_destroy)(orv_sim_host_cond_t *cond);
    /* The caller holds lock, and holds it again on return. false when
     * deadline_ns (0: none) passed before a wake-up; a wait may also end
     * with no wake-up, so callers re-test in a loop. */
    bool (*cond_wait_until)(orv_sim_host_cond_t *cond, orv_sim_host_lock_t *lock, uint64_t deadline_ns,
                            const char *file, int line);
    void (*cond_signal)(orv_sim_host_cond_t *cond);
    void (*cond_broadcast)(orv_sim_host_cond_t *cond);

    /* ---- randomness and trace ---- */
    /* 64 bits from the named stream. In the simulation each name is its
     * own stream derived from the seed, so adding draws to one stream does
     * not shift another. */
    uint64_t (*random)(const char *stream);
    /* One event of the platform (a socket segment delivered, a timeout
     * fired) for the simulation's hash chain and ring of recent events; the
     * real host ignores it. Pass values, never addresses: the chain must
     * not depend on where memory was placed. */
    void (*note)(const char *what, uint64_t a, uint64_t b);

    /* ---- task-local storage ---- */
    /* Gives every task its own copy of the calling thread's size bytes at
     * addr (a thread-local variable of code that keeps per-thread state,
     * such as the thread slots): the calling task keeps the bytes it has,
     * every other task starts from initial. In the simulation, where every
     * task runs on one thread, the bytes are saved and restored at every
     * switch; the real host does nothing (its tasks are threads). Before
     * tasks share the variable (a second call for it does nothing); size at
     * most 64. */
    void (*task_local)(void *addr, const void *initial, size_t size);

    /* ---- memory ---- */
    /* size bytes aligned to align (a power of two; 0 is the C heap's
     * own), null when there are none; freed with mem_free. In the
     * simulation every new block is filled with the run's fill byte
     * (ORV_SIM_FILL_BYTE), so a read of memory never written shows as two
     * runs of one seed that part. */
    void *(*mem_alloc)(size_t size, size_t align);
    /* size bytes of zeroes, freed with mem_free; where the host maps a
     * large block fresh, its pages are not written. */
    void *(*mem_alloc_zero)(size_t size);
    void (*mem_free)(void *block);
    /* The machine's memory in bytes: all of it and what is free now. The
     * simulation answers fixed sizes, the same on every machine. */
    void (*mem_info)(uint64_t *total, uint64_t *free);

    /* ---- words to sleep on (optional: null where a lock and condition
     * serve) ---- */
    /* Sleeps while *word is expected, until word_wake or deadline_ns (0:
     * none): false at the deadline. It may return early (the caller looks
     * again). */
    bool (*word_wait)(int *word, int expected, uint64_t deadline_ns);
    /* Wakes one sleeper of the word. */
    void (*word_wake)(int *word);
    /* ---- processors (null: not known) ---- */
    /* The processor the calling task runs on now. */
    int (*processor)(void);
} orv_sim_host_ops_t;

/* The host the process runs on: the real one until orv_sim_host_set is
 * called (once, before any task uses the host). Inline: the platform asks
 * it at every host call. */
extern std::atomic<const orv_sim_host_ops_t *> orv_sim_current_host;
static inline const orv_sim_host_ops_t *orv_sim_host(void)
{
    return orv_sim_current_host.load(std::memory_order_acquire);
}
void orv_sim_host_set(const orv_sim_host_ops_t *ops);

extern const orv_sim_host_ops_t orv_sim_host_real;
