/*
 * The common library's start and stop (see the header): the sixteen start
 * steps as one table, so the rollback of a failed start and the final stop
 * are the same reverse walk; the use count, its wait and the exit check;
 * the size and integer helpers.
 *
 * Invariant: steps 1..n are started exactly when orv_common_started_steps
 * is n; it is 0 or 16 outside the mutex.
 */
#include "common/orv_common.h"

#include <stdio.h>

#include "common/orv_assert.h"
#include "common/orv_delay.h"
#include "common/orv_dynamic_array.h"
#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_getopt.h"
#include "common/orv_hash.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_reed_sol.h"
#include "common/orv_shutdown.h"
#include "common/orv_smp_hash.h"
#include "common/orv_sys_thread.h"
#include "common/orv_thread.h"
#include "common/orv_time.h"
#include "common/orv_trace.h"
#include "common/orv_types_printers.h"
#include "common/orv_unicode.h"
#include "common/orv_vhash.h"

// Starts and stops the common library for many users that share one use count. The first
// _orv_common_init walks a step table forwards, later ones just add a reference, and the
// _orv_common_shutdown that drops the last reference walks the table backwards. One static mutex
// guards the count and is held through a whole start or stop, so a concurrent caller blocks until
// that walk has ended. orv_common_wait_refcnt_min and orv_common_exit_check look at the same
// count. The helpers at the end are plain arithmetic on their arguments, apart from one that also
// reads the global page size.
orv_bool_t orv_common_initted = ORV_FALSE;
orv_shutdown_list_t *orv_common_shutdown_list = nullptr;
int orv_common_notify_final_shutdown = 0;
int orv_common_warn_initted_at_exit = 1;
int orv_common_abort_initted_at_exit = 0;
orv_bool_t orv_common_module_init_shutdown_track = ORV_FALSE;
orv_bool_t orv_threads_trylock_always_succeeds = ORV_FALSE;
orv_bool_t orv__running_on_valgrind = ORV_FALSE;
size_t orv_freebsd_mem_pagesize = 4096;
// When set, it is called with the step number (from 1) just before that step's init, with the
// start mutex held. A status other than ORV_OK makes the start fail at that step without running
// its init.
orv_common_init_step_hook_t orv_common_init_step_hook = nullptr;

namespace {

void orv_common_sys_delay(const orv_timespec_t *span) { orv_sys_ts_delay(span, ORV_FALSE); }

} // namespace

// The pause between two looks at the use count in orv_common_wait_refcnt_min. It is a variable, so
// another delay can be put in its place.
orv_common_delay_proc_t orv_common_wait_delay_proc = orv_common_sys_delay;

namespace {

orv_sys_mutex_t orv_common_init_once_mutex = ORV_SYS_MUTEX_INITIALIZER;
orv_uint32_t orv_common_init_once_use_count = 0;
int orv_common_started_steps = 0;
// Filled in by step 1 and passed to orv_mem_init by step 5, so those two steps must keep their
// order.
orv_uint64_t orv_common_physmem = 0;

/* ---- the steps whose calls take arguments ---- */

orv_status_t orv_common_step_sys_mem_init(void) { return orv_sys_mem_init(&orv_common_physmem); }
orv_status_t orv_common_step_mem_init(void) { return orv_mem_init(orv_common_physmem); }

orv_status_t orv_common_step_list_create(void)
{
    return orv_shutdown_list_create(0, &orv_common_shutdown_list);
}

void orv_common_step_list_run(void)
{
    // The global is cleared before the list runs, so a teardown procedure that looks at it finds
    // NULL and not the list being run.
    orv_shutdown_list_t *list = orv_common_shutdown_list;
    orv_common_shutdown_list = nullptr;
    orv_shutdown_list_run(list, 0);
}

void common_trace_shutdown_auto(void *) { orv_trace_common_shutdown(); }

/* The trace writer's common start; its teardown goes on the common list. */
orv_status_t orv_common_step_trace_init(void)
{
    orv_status_t status = orv_trace_common_init();
    if (status != ORV_OK)
        return status;
    // Registered only once the trace start has succeeded. The list runs in the shutdown of step
    // 15, so the trace teardown happens while steps 1 to 14 are still up.
    return orv_shutdown_proc(orv_common_shutdown_list, nullptr, common_trace_shutdown_auto, nullptr);
}

/* What step 16 leaves behind is on the common list, which step 15 runs. */
void orv_common_step_nothing(void) {}

struct orv_common_step {
    orv_status_t (*init)(void);
    void (*shutdown)(void);
};

// Order matters: a step may rely on those above it, and the reverse stop keeps them up until it is
// down. For example, step 16 registers on the list that step 15 creates.
constexpr orv_common_step orv_common_steps[ORV_COMMON_INIT_STEPS] = {
    {orv_common_step_sys_mem_init, orv_sys_mem_shutdown},
    {orv_sys_thread_init, orv_sys_thread_shutdown},
    {orv_sys_common_init, orv_sys_common_shutdown},
    {orv_threads_init, orv_threads_shutdown},
    {orv_common_step_mem_init, orv_mem_shutdown},
    {orv_freelist_init, orv_freelist_shutdown},
    {orv_time_init, orv_time_shutdown},
    {orv_shutdown_init, orv_shutdown_shutdown},
    {orv_hash_init, orv_hash_shutdown},
    {orv_smp_hash_init, orv_smp_hash_shutdown},
    {orv_unicode_init_for_orv_common, orv_unicode_shutdown_for_orv_common},
    {orv_dynamic_array_init, orv_dynamic_array_shutdown},
    {orv_vhash_init, orv_vhash_shutdown},
    {orv_reed_sol_init, orv_reed_sol_shutdown},
    {orv_common_step_list_create, orv_common_step_list_run},
    {orv_common_step_trace_init, orv_common_step_nothing},
};

/* Stops the started steps newest first; called with the mutex held. */
void orv_common_stop_steps(void)
{
    while (orv_common_started_steps > 0) {
        // Lowered first because the new count is also the index of the newest started step: from
        // 16 it becomes 15, the last table entry.
        orv_common_started_steps--;
        orv_common_steps[orv_common_started_steps].shutdown();
    }
}

/* The start mutex is static (never created): named at each use for a
 * platform that checks lock order. */
void orv_common_once_lock(const char *file, int line)
{
    orv_sys_mutex_name_static(&orv_common_init_once_mutex, "&orv_common_init_once_mutex");
    _orv_sys_mutex_lock(&orv_common_init_once_mutex, file, line);
}

} // namespace

orv_status_t _orv_common_init(const char *, int)
{
    orv_common_once_lock(ORV_FILE_LINE);
    // The count rises before anything is started, so the failure paths below must put it back to
    // 0. A caller that was blocked during a failed start then finds 0 and tries a full start
    // itself.
    if (orv_common_init_once_use_count++ > 0) {
        orv_sys_mutex_unlock(&orv_common_init_once_mutex);
        return ORV_OK;
    }
    if (!orv_getopt_was_called) {
        orv_common_init_once_use_count = 0;
        orv_sys_mutex_unlock(&orv_common_init_once_mutex);
        return ORV_E_INIT_BEFORE_PARSE;
    }
    orv_common_shutdown_list = nullptr;
    // Set before the first step, so code run by the steps already sees the library as initted; a
    // failed start clears it again.
    orv_common_initted = ORV_TRUE;
    orv_threads_trylock_always_succeeds = ORV_FALSE;
    orv__running_on_valgrind = ORV_FALSE;
    /* Every message from here on, the start's own included, prints and
     * scans the common value types (ids, identities, addresses). */
    orv_types_register_printers();
    orv_status_t status = ORV_OK;
    while (orv_common_started_steps < ORV_COMMON_INIT_STEPS) {
        const int step = orv_common_started_steps + 1;
        if (orv_common_init_step_hook != nullptr)
            status = orv_common_init_step_hook(step);
        if (status == ORV_OK)
            status = orv_common_steps[step - 1].init();
        if (status != ORV_OK)
            break;
        // Counted only after its init succeeded. If step 3 fails the count stays 2, and the
        // rollback stops step 2 and then step 1, but not step 3.
        orv_common_started_steps = step;
    }
    if (status != ORV_OK) {
        orv_common_stop_steps();
        orv_common_initted = ORV_FALSE;
        orv_common_init_once_use_count = 0;
    }
    orv_sys_mutex_unlock(&orv_common_init_once_mutex);
    return status;
}

void _orv_common_shutdown(const char *file, int line)
{
    orv_common_once_lock(ORV_FILE_LINE);
    if (orv_common_init_once_use_count == 0) {
        // Released before the assertion is reported, so the failure handling does not run with the
        // start mutex held. The report carries the caller's file and line.
        orv_sys_mutex_unlock(&orv_common_init_once_mutex);
        orv_assert_failed("orv_common_init_once_use_count > 0", nullptr, file, line);
        return;
    }
    if (--orv_common_init_once_use_count == 0) {
        ORV_ASSERT(orv_common_initted != ((orv_bool_t)0));
        if (orv_common_notify_final_shutdown)
            _orv_printf(file, line, "orv_common: final shutdown\n");
        orv_common_stop_steps();
        orv_common_initted = ORV_FALSE;
    }
    orv_sys_mutex_unlock(&orv_common_init_once_mutex);
}

// The result is a snapshot: the count can change as soon as the mutex is released.
orv_status_t orv_common_get_refcnt(orv_uint32_t *refcnt_p)
{
    orv_common_once_lock(ORV_FILE_LINE);
    *refcnt_p = orv_common_init_once_use_count;
    orv_sys_mutex_unlock(&orv_common_init_once_mutex);
    return ORV_OK;
}

// Polls until the count is at most refcnt. The count is tested before the limit, so a drop during
// the last pause still gives ORV_OK; otherwise ORV_E_TIMED_OUT comes after 2000 pauses of 1 ms,
// about two seconds.
orv_status_t orv_common_wait_refcnt_min(orv_uint32_t refcnt)
{
    static constexpr int max_waits = 2000;
    const orv_timespec_t one_ms = {0, 1000000};
    orv_common_once_lock(ORV_FILE_LINE);
    for (int waits = 0; orv_common_init_once_use_count > refcnt; waits++) {
        if (waits == max_waits) {
            orv_sys_mutex_unlock(&orv_common_init_once_mutex);
            return ORV_E_TIMED_OUT;
        }
        // The mutex must be free during the pause, or no _orv_common_shutdown could lower the
        // count being waited for.
        orv_sys_mutex_unlock(&orv_common_init_once_mutex);
        orv_common_wait_delay_proc(&one_ms);
        orv_common_once_lock(ORV_FILE_LINE);
    }
    orv_sys_mutex_unlock(&orv_common_init_once_mutex);
    return ORV_OK;
}

void orv_common_exit_check(void)
{
    orv_uint32_t refs = 0;
    orv_common_get_refcnt(&refs);
    if (refs > 0) {
        if (orv_common_warn_initted_at_exit)
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "orv_common: common API not shut down (%u refs left)\n", refs);
        // Panics only if both the abort flag and the core dump setting ask for it; by default the
        // flag is 0 and the check just warns.
        if (orv_common_abort_initted_at_exit && orv_panic_should_dump_core_on_panic())
            orv_panic("orv_common: common API not shut down");
        return;
    }
    if (purify_is_running() && orv_mem_purify_report_leaks) {
        fflush(stdout);
        fflush(stderr);
        purify_all_leaks();
    }
}

void orv_common_enable_notify_final_shutdown(void) { orv_common_notify_final_shutdown = 1; }
void orv_common_disable_notify_final_shutdown(void) { orv_common_notify_final_shutdown = 0; }

int purify_is_running(void) { return 0; }
int purify_all_leaks(void) { return 0; }

/* ---- size and integer helpers ---- */

size_t orv_size_roundup(size_t val, size_t boundary) { return (val + boundary - 1) / boundary * boundary; }

const char orv_build_platform[] = "linux_x86_64";
#ifdef NDEBUG
const char orv_build_variant[] = "release";
#else
const char orv_build_variant[] = "debug";
#endif

// Rounds up to a multiple of boundary, which need not be a power of two: 10 with boundary 8 gives
// 17 / 8 * 8 = 16. The boundary must not be 0, and val + boundary - 1 must fit in 64 bits.
orv_uint64_t orv_uint64_roundup(orv_uint64_t val, orv_uint64_t boundary)
{
    return (val + boundary - 1) / boundary * boundary;
}

orv_uint32_t orv_uint64_trim_to_uint32(orv_uint64_t val)
{
    return val > 0xFFFFFFFFull ? 0xFFFFFFFFu : (orv_uint32_t)val;
}

int orv_uint32_trim_to_int(orv_uint32_t val) { return (int)val; }

int orv_uint64_trim_to_int(orv_uint64_t val)
{
    const int low = (int)(orv_uint32_t)val;
    // The low half is sign-extended and compared with the whole value, so small negative numbers
    // stored as 64 bits survive: 0xFFFFFFFFFFFFFFFF gives -1. 0x80000000 extends to
    // 0xFFFFFFFF80000000, differs, and gives 0x7FFFFFFF.
    return (orv_uint64_t)(orv_int64_t)low == val ? low : 0x7FFFFFFF;
}

size_t orv_uint64_trim_to_size(orv_uint64_t val) { return (size_t)val; }

// Maps a request to its size class, the tests running from small to large. With a 4096-byte page,
// 0 gives 2, 100 gives 112, 600 gives 1024, 3000 gives 4096, 5000 gives 8192 and 1048577 gives
// 2097152.
size_t orv_freebsd_jemalloc_real_size(size_t sz)
{
    const size_t page = orv_freebsd_mem_pagesize;
    const size_t mib = 1048576;
    if (sz < 3)
        return 2;
    if (sz < 5)
        return 4;
    if (sz < 9)
        return 8;
    if (sz <= 512)
        return orv_size_roundup(sz, 16);
    if (sz <= page / 2)
        return orv_size_roundup(sz, 1024);
    if (sz <= page)
        return page;
    if (sz <= mib)
        return orv_size_roundup(sz, page);
    return orv_size_roundup(sz, mib);
}
