/* The front end's run state (see the header). */
#include "mgr/common/orv_mgr_fe_run.h"

#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "common/orv_time.h"
#include "common/orv_timeout.h"

orv_mutex_t orv_mgr_fe_run_lock;
orv_cond_t orv_mgr_fe_run_cond;

namespace {

orv_bool_t run_flag;

/* A timeout ends the wait: under the run lock, so that it cannot fire
 * between the arming and the wait unseen. */
void wait_over(orv_timeout_t *, void *arg1, void *)
{
    orv_mutex_lock(&orv_mgr_fe_run_lock);
    *static_cast<orv_bool_t *>(arg1) = ORV_TRUE;
    orv_cond_broadcast(&orv_mgr_fe_run_cond);
    orv_mutex_unlock(&orv_mgr_fe_run_lock);
}

void timed_wait(const orv_timespec_t *span)
{
    orv_bool_t over = ORV_FALSE;
    orv_timeout_t tm;
    orv_timeout_elem_init(&tm);
    orv_timeout_add_fine_grain(wait_over, &over, nullptr, *span, orv_timespec_t{0, 0}, 0, &tm);
    while (!over && run_flag)
        orv_cond_wait(&orv_mgr_fe_run_cond, &orv_mgr_fe_run_lock);
    orv_mutex_unlock(&orv_mgr_fe_run_lock);
    orv_timeout_cancel(&tm);
    orv_timeout_elem_uninit(&tm);
    orv_mutex_lock(&orv_mgr_fe_run_lock);
}

} // namespace

void (*orv_mgr_fe_wait_proc)(const orv_timespec_t *span) = timed_wait;

orv_status_t orv_mgr_fe_run_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    orv_status_t st = orv_mutex_init_on_shutdown_list(&orv_mgr_fe_run_lock, sl);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr: cannot init run mutex: ~E\n", st);
        return st;
    }
    if ((st = orv_cond_init_on_shutdown_list(&orv_mgr_fe_run_cond, sl)) != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr: cannot init run cond: ~E\n", st);
        return st;
    }
    run_flag = ORV_TRUE;
    return ORV_OK;
}

void orv_mgr_fe_stop(void)
{
    orv_mutex_lock(&orv_mgr_fe_run_lock);
    run_flag = ORV_FALSE;
    orv_cond_broadcast(&orv_mgr_fe_run_cond);
    orv_mutex_unlock(&orv_mgr_fe_run_lock);
}

void orv_mgr_fe_stop_msg(const char *text)
{
    orv_mutex_lock(&orv_mgr_fe_run_lock);
    if (run_flag)
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "%s\n", text);
    run_flag = ORV_FALSE;
    orv_cond_broadcast(&orv_mgr_fe_run_cond);
    orv_mutex_unlock(&orv_mgr_fe_run_lock);
}

orv_bool_t orv_mgr_fe_running_locked(void) { return run_flag; }

void orv_mgr_fe_wait_locked(const orv_timespec_t *span)
{
    if (run_flag)
        orv_mgr_fe_wait_proc(span);
}
