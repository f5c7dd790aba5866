/*
 * The common library's start and stop: the first _orv_common_init starts
 * the runtime in sixteen steps, the matching last _orv_common_shutdown
 * stops it; every started layer holds exactly one use. Also a few size and
 * integer helpers that live in the same module.
 *
 * Invariants:
 * - orv_common_init_once_mutex (a statically initialised system mutex)
 *   serialises every start, stop and use-count read; the whole first start
 *   and last stop run under it. Any layer's module lock comes before it.
 * - The library is stopped (use count 0, nothing started) or started (use
 *   count >= 1, every step done). A start that fails leaves it stopped,
 *   with every step it took undone, and can be tried again.
 * - The start is refused (58) until the option machinery applied a parse.
 */
#pragma once

#include <stddef.h>

#include "common/orv_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

/* ---- module state ------------------------------------------------------------ */

extern orv_bool_t orv_common_initted;
/* The library's own shutdown list (created by step 15, run first at the
 * final stop). */
extern orv_shutdown_list_t *orv_common_shutdown_list;
extern int orv_common_notify_final_shutdown;  /* 0: print a line at the final stop */
extern int orv_common_warn_initted_at_exit;   /* 1: warn at exit while uses remain */
extern int orv_common_abort_initted_at_exit;  /* 0: panic at exit while uses remain */
extern orv_bool_t orv_common_module_init_shutdown_track; /* log every layer start and stop */
extern orv_bool_t orv_threads_trylock_always_succeeds;
extern orv_bool_t orv__running_on_valgrind;
extern size_t orv_freebsd_mem_pagesize; /* 4096 */

/* ---- start and stop ------------------------------------------------------------ */

/* Takes one use; the first starts the library. 58 before the options were
 * applied; the failing step's status after a full rollback. */
orv_status_t _orv_common_init(const char *file, int line);
/* Gives one use back; the last stops the library. More stops than
 * successful starts is an assertion failure. */
void _orv_common_shutdown(const char *file, int line);
#define orv_common_init() _orv_common_init(ORV_FILE_LINE)
#define orv_common_shutdown() _orv_common_shutdown(ORV_FILE_LINE)

/* 0 and the current use count, read under the mutex. */
orv_status_t orv_common_get_refcnt(orv_uint32_t *refcnt_p);
/* Waits (1 ms at a time) until the use count is at most refcnt: 0, or 92
 * after 2000 waits. */
orv_status_t orv_common_wait_refcnt_min(orv_uint32_t refcnt);
/* The wait of orv_common_wait_refcnt_min (the platform's delay); tests
 * replace it. */
typedef void (*orv_common_delay_proc_t)(const orv_timespec_t *span);
extern orv_common_delay_proc_t orv_common_wait_delay_proc;

/* Registered with atexit(3) by the first start: reports (and with
 * orv_common_abort_initted_at_exit panics) when uses remain. */
void orv_common_exit_check(void);
void orv_common_enable_notify_final_shutdown(void);
void orv_common_disable_notify_final_shutdown(void);

/* The number of start steps and, for tests, a seam: when set, the first
 * start calls the hook before each step k (1..16); a nonzero status fails
 * the start at step k (step k not run). Null: no seam. */
enum : int { ORV_COMMON_INIT_STEPS = 16 };
typedef orv_status_t (*orv_common_init_step_hook_t)(int step);
extern orv_common_init_step_hook_t orv_common_init_step_hook;

/* ---- platform pieces (user space) ------------------------------------------------- */

/* The cycle counter's rate into orv_timer_cycles_per_sec_64 and _32 (the
 * platform's when it fixes one, else measured: the measure's failure is
 * returned), then the exit check registered once per process (5 when
 * atexit fails for memory, else 3). */
orv_status_t orv_sys_common_init(void);
/* Nothing: the exit check stays registered. */
void orv_sys_common_shutdown(void);
extern orv_uint64_t orv_timer_cycles_per_sec_64;
extern orv_uint32_t orv_timer_cycles_per_sec_32;
/* How the rate is measured (orv_generic_get_clock_speed_64, about half a
 * second); measured once per process. Tests replace it. */
typedef orv_status_t (*orv_sys_common_clock_speed_proc_t)(orv_uint64_t *ticks_per_secp);
extern orv_sys_common_clock_speed_proc_t orv_sys_common_clock_speed_proc;

/* The platform layer the library runs over; each platform layer defines
 * it once: the programs' (POSIX), the module build's (kernel) or the
 * simulation's (sim/platform: sockets in memory, a clock that may be
 * virtual). Shared code and the suites linked over more than one platform
 * tell the builds apart by it alone. */
typedef enum orv_sys_platform_e {
    ORV_SYS_PLATFORM_POSIX = 0,
    ORV_SYS_PLATFORM_KERNEL = 1,
    ORV_SYS_PLATFORM_SIM = 2,
} orv_sys_platform_t;
extern const orv_sys_platform_t orv_sys_platform;

/* The external leak checker's interface: no checker is ever attached. */
int purify_is_running(void);
int purify_all_leaks(void);

/* The build's platform and variant, as the kernel's measured memory
 * record reports them. */
extern const char orv_build_platform[];
extern const char orv_build_variant[];

/* ---- size and integer helpers --------------------------------------------------------- */

size_t orv_size_roundup(size_t val, size_t boundary);
orv_uint64_t orv_uint64_roundup(orv_uint64_t val, orv_uint64_t boundary);
/* val when it fits in 32 bits, else 0xFFFFFFFF. */
orv_uint32_t orv_uint64_trim_to_uint32(orv_uint64_t val);
/* The 32 bits as a signed int (no clamping). */
int orv_uint32_trim_to_int(orv_uint32_t val);
/* The low 32 bits as int when sign-extending them gives val back, else
 * 0x7FFFFFFF. */
int orv_uint64_trim_to_int(orv_uint64_t val);
size_t orv_uint64_trim_to_size(orv_uint64_t val);
/* The block a size-class allocator would use for sz (page size
 * orv_freebsd_mem_pagesize). */
size_t orv_freebsd_jemalloc_real_size(size_t sz);
