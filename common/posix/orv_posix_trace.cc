/*
 * The trace writer's steps that differ in user space: the side lock is a
 * plain lock (no interrupts to fend off), and the side-data thread sleeps
 * on a condition of the trace mutex.
 */
#include <atomic>

#include "common/orv_thread.h"
#include "common/orv_trace.h"
#include "common/orv_trace_internal.h"

static orv_spinlock_t orv_trace_side_lock = ORV_SPINLOCK_INITIALIZER;
static orv_cond_t orv_trace_side_buf_cond = ORV_COND_INITIALIZER;

orv_trace_spl_t orv_trace_splhigh(void)
{
    orv_spinlock_lock(&orv_trace_side_lock);
    return 0;
}

void orv_trace_splx(orv_trace_spl_t) { orv_spinlock_unlock(&orv_trace_side_lock); }

orv_status_t orv_trace_init_side_data_wait(void) { return ORV_OK; }
void orv_trace_shutdown_side_data_wait(void) {}

void orv_trace_wait_for_side_data(void)
{
    orv_trace_lock();
    while (orv_trace_pending_side_buf_bytes.load(std::memory_order_relaxed) < 1 &&
           !orv_trace_side_thread_stop.load(std::memory_order_acquire))
        orv_cond_wait(&orv_trace_side_buf_cond, &orv_trace_mutex);
    orv_trace_unlock();
}

void orv_trace_wakeup_side_data_insertion_thread(void)
{
    orv_trace_lock();
    orv_cond_signal(&orv_trace_side_buf_cond);
    orv_trace_unlock();
}
