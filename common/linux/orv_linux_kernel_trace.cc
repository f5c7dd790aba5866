/*
 * The trace writer's steps that differ in the kernel: side buffers are
 * touched by code that may run with interrupts off, so the side lock is a
 * spin lock taken with interrupts disabled; the side-data thread
 * (`korvfs_trace`, daemonized, every signal blocked) sleeps on tr_waitq as
 * its one exclusive waiter.
 */
#include "common/linux/orv_linux_kernel.h"
#include "common/orv_trace.h"
#include "common/orv_trace_internal.h"

spinlock_t orv_trace_side_lock;
wait_queue_head_t tr_waitq;

orv_trace_spl_t orv_trace_splhigh(void)
{
    unsigned long flags;
    spin_lock_irqsave(&orv_trace_side_lock, flags);
    return flags;
}

void orv_trace_splx(orv_trace_spl_t flags) { spin_unlock_irqrestore(&orv_trace_side_lock, flags); }

orv_status_t orv_trace_init_side_data_wait(void)
{
    init_waitqueue_head(&tr_waitq);
    return ORV_OK;
}

void orv_trace_shutdown_side_data_wait(void) {}

void orv_trace_wait_for_side_data(void)
{
    DEFINE_WAIT(wait);
    prepare_to_wait_exclusive(&tr_waitq, &wait, TASK_INTERRUPTIBLE);
    while (!orv_trace_side_thread_stop.load(std::memory_order_acquire) &&
           orv_trace_pending_side_buf_bytes.load(std::memory_order_relaxed) < 1) {
        schedule();
        set_current_state(TASK_INTERRUPTIBLE);
    }
    finish_wait(&tr_waitq, &wait);
}

void orv_trace_wakeup_side_data_insertion_thread(void) { wake_up_interruptible(&tr_waitq); }
