/*
 * Start and stop of the runtime that tests and benchmarks run on, in the
 * order the common library uses: platform memory and threads, the thread
 * wrappers, memory, freelists, time. A start failure aborts: nothing can
 * be measured or tested without it.
 */
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include "common/orv_freelist.h"
#include "common/orv_mem.h"
#include "common/orv_thread.h"
#include "common/orv_time.h"

inline void orv_test_runtime_check(orv_status_t status, const char *what)
{
    if (status != ORV_OK) {
        fprintf(stderr, "runtime start: %s failed with status %u\n", what, status);
        abort();
    }
}

inline void orv_test_runtime_start(void)
{
    orv_uint64_t physmem = 0;
    orv_test_runtime_check(orv_sys_mem_init(&physmem), "orv_sys_mem_init");
    orv_test_runtime_check(orv_sys_thread_init(), "orv_sys_thread_init");
    orv_test_runtime_check(orv_threads_init(), "orv_threads_init");
    orv_test_runtime_check(orv_mem_init(physmem), "orv_mem_init");
    orv_test_runtime_check(orv_freelist_init(), "orv_freelist_init");
    orv_test_runtime_check(orv_time_init(), "orv_time_init");
}

inline void orv_test_runtime_stop(void)
{
    orv_time_shutdown();
    orv_freelist_shutdown();
    orv_mem_shutdown();
    orv_threads_shutdown();
    orv_sys_thread_shutdown();
    orv_sys_mem_shutdown();
}
