/*
 * The user build's signal check and signal-aware wait of the timer queue:
 * a program's signals never end a delay, which only expiry or an abort
 * ends.
 */
#include "timerq/orv_timer_queue.h"

orv_bool_t orv_timer_queue_sys_interrupted(void) { return ORV_FALSE; }

void orv_timer_queue_sys_cond_wait_impsig(orv_cond_t *cond, orv_mutex_t *mutex) { orv_cond_wait(cond, mutex); }
