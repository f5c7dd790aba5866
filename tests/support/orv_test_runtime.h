/*
 * Start and stop of the runtime that tests and benchmarks run on, in the
 * order the common library uses: platform memory and threads, the thread
 * wrappers, memory, freelists, time, shutdown lists. A failing try-start
 * undoes what it started; orv_test_runtime_start aborts instead: nothing
 * can be measured or tested without it.
 */
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include "common/orv_freelist.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_thread.h"
#include "common/orv_time.h"

inline void orv_test_runtime_stop(void)
{
    orv_shutdown_shutdown();
    orv_time_shutdown();
    orv_freelist_shutdown();
    orv_mem_shutdown();
    orv_threads_shutdown();
    orv_sys_thread_shutdown();
    orv_sys_mem_shutdown();
}

inline orv_status_t orv_test_runtime_try_start(void)
{
    orv_uint64_t physmem = 0;
    orv_status_t status = orv_sys_mem_init(&physmem);
    if (status != ORV_OK)
        return status;
    if ((status = orv_sys_thread_init()) != ORV_OK)
        goto sys_mem;
    if ((status = orv_threads_init()) != ORV_OK)
        goto sys_thread;
    if ((status = orv_mem_init(physmem)) != ORV_OK)
        goto threads;
    if ((status = orv_freelist_init()) != ORV_OK)
        goto mem;
    if ((status = orv_time_init()) != ORV_OK)
        goto freelist;
    if ((status = orv_shutdown_init()) == ORV_OK)
        return ORV_OK;
    orv_time_shutdown();
freelist:
    orv_freelist_shutdown();
mem:
    orv_mem_shutdown();
threads:
    orv_threads_shutdown();
sys_thread:
    orv_sys_thread_shutdown();
sys_mem:
    orv_sys_mem_shutdown();
    return status;
}

inline void orv_test_runtime_start(void)
{
    orv_status_t status = orv_test_runtime_try_start();
    if (status != ORV_OK) {
        fprintf(stderr, "runtime start failed with status %u\n", status);
        abort();
    }
}
