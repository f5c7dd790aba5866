/*
 * The timeout engine's dispatch thread on the simulation platform: it
 * sleeps on a host condition until the earliest fine-grained timeout is
 * due (at most orv_sys_timeout_max_sleep_ms after the pass) or a kick
 * arrives. A kick is a flag under the condition's lock, so no kick between
 * a pass and the wait is lost.
 */
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "common/orv_time.h"
#include "common/orv_timeout_clock.h"
#include "common/orv_timeout_internal.h"
#include "sim/platform/orv_sim_platform.h"

const orv_uint32_t orv_sys_timeout_max_sleep_ms = 500;

namespace {

constexpr orv_uint64_t orv_sim_timeout_wait_max_ns = orv_sys_timeout_max_sleep_ms * 1000000ull;

orv_sim_waitq_t orv_sim_timeout_q = {{nullptr}, {nullptr}, "orv_timeout_kick"};
bool orv_sim_timeout_kicked; /* under orv_sim_timeout_q */

bool orv_sim_timeout_want_shutdown(void)
{
    orv_mutex_lock(&orv_timeout_threadgroup.lock);
    bool want = orv_timeout_threadgroup.want_shutdown != 0;
    orv_mutex_unlock(&orv_timeout_threadgroup.lock);
    return want;
}

/* Engine lock held: how long the thread may sleep. */
orv_uint64_t orv_sim_timeout_wait_ns(const orv_timespec_t *now)
{
    orv_timeout_t *first = orv_timeout_fg_list_first_cached;
    if (first == nullptr)
        return orv_sim_timeout_wait_max_ns;
    orv_timespec_t left = first->fire_time;
    orv_timespec_sub_nowrap(&left, now);
    orv_uint64_t ns = orv_timespec_to_uint64(&left);
    return ns < orv_sim_timeout_wait_max_ns ? ns : orv_sim_timeout_wait_max_ns;
}

} // namespace

orv_status_t orv_sys_timeout_kick_init(orv_shutdown_list_t *)
{
    orv_sim_waitq_lock(&orv_sim_timeout_q);
    orv_sim_timeout_kicked = false;
    orv_sim_waitq_unlock(&orv_sim_timeout_q);
    return ORV_OK;
}

void orv_sys_timeout_proc_kick(void)
{
    orv_sim_waitq_lock(&orv_sim_timeout_q);
    orv_sim_timeout_kicked = true;
    orv_sim_waitq_broadcast(&orv_sim_timeout_q);
    orv_sim_waitq_unlock(&orv_sim_timeout_q);
}

void orv_sys_timeout_proc(void *)
{
    orv_thread_group_running(&orv_timeout_threadgroup);
    while (!orv_sim_timeout_want_shutdown()) {
        /* The sleep is counted from the pass's time, as the engine assumes. */
        orv_uint64_t pass_ns = orv_sim_now_ns();
        orv_timespec_t now;
        orv_timeout_gettime(&now);
        orv_mutex_lock(&orv_sys_timeout_mutex);
        orv_timeout_run_no_gettime(&now);
        orv_uint64_t wait_ns = orv_sim_timeout_wait_ns(&now);
        orv_mutex_unlock(&orv_sys_timeout_mutex);

        orv_sim_waitq_lock(&orv_sim_timeout_q);
        if (!orv_sim_timeout_kicked)
            orv_sim_waitq_wait(&orv_sim_timeout_q, pass_ns + wait_ns);
        orv_sim_timeout_kicked = false;
        orv_sim_waitq_unlock(&orv_sim_timeout_q);
    }
    orv_thread_group_done(&orv_timeout_threadgroup);
}
