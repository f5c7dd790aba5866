/*
 * The kernel build's signal check and signal-aware wait of the timer
 * queue: an important signal (hang-up, interrupt, quit, kill, terminate)
 * pending on the task ends a synchronous delay early.
 */
#include "common/linux/orv_linux_kernel.h"
#include "timerq/orv_timer_queue.h"

orv_bool_t orv_timer_queue_sys_interrupted(void) { return orv_interrupted_impsig(); }

void orv_timer_queue_sys_cond_wait_impsig(orv_cond_t *cond, orv_mutex_t *mutex)
{
    orv_linux_cond_wait_impsig_ok(&cond->sys_cond, &mutex->sys_mutex);
}
