/*
 * Lock statistics and mutex tracing of the threads layer: neither build
 * keeps them, so the switches stay off and the statistics are empty.
 */
#include "common/orv_thread.h"

void orv_thread_enable_lock_stat_tracing(void) {}
void orv_thread_disable_lock_stat_tracing(void) {}
orv_bool_t orv_thread_is_lock_stat_tracing_on(void) { return ORV_FALSE; }
void orv_thread_enable_mutex_trace(orv_mutex_t *) {}
void orv_thread_disable_mutex_trace(orv_mutex_t *) {}
void orv_thread_insert_all_lock_stat(int, int) {}

void orv_lockprof_fetch_stats(void **prof_ent_a, orv_uint32_t *num_ents_p)
{
    *prof_ent_a = nullptr;
    *num_ents_p = 0;
}
