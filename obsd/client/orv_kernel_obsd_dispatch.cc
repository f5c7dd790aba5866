/*
 * The module's dispatch: a bound command goes to the socket layer's
 * alternate-dispatch threads in the record's own queue element; a
 * synchronous caller sleeps on the record until its command is done.
 * The module has no fixed session.
 */
#include "common/orv_sys_thread.h"
#include "net/orv_sock.h"
#include "obsd/client/orv_obsd_client.h"
#include "obsd/client/orv_obsd_opstats.h"

void orv_obsd_api_linux_obsd_command_alt_dispatch(void *arg, void *);
void orv_obsd_api_linux_obsd_command_alt_dispatch_sync(void *arg, void *);
void orv_obsd_api_linux_obsd_command_sync_callback(orv_obsd_command_t *wire_data, void *, void *, orv_status_t st);

namespace {

void hand_back(orv_obsd_command_t *wd, orv_status_t st)
{
    orv_sys_mutex_lock(&wd->alt_disp_mutex);
    wd->waiting = 0;
    wd->sync_status = st;
    wd->callback = nullptr;
    /* Signalled under the lock: once the waiter sees waiting 0 the record
     * may be freed. */
    _orv_sys_cond_signal(&wd->alt_disp_cond, ORV_FILE_LINE);
    orv_sys_mutex_unlock(&wd->alt_disp_mutex);
}

} // namespace

void orv_obsd_api_linux_obsd_command_alt_dispatch(void *arg, void *)
{
    orv_obsd_command_t *wd = static_cast<orv_obsd_command_t *>(arg);
    orv_obsd_phase_end(wd, ORV_OBSD_PHASE_ALT_DISPATCH, ORV_OK);
    orv_status_t st = wd->next_step(wd);
    if (st == ORV_E_IN_PROGRESS)
        return;
    /* Not retried on this path: the caller learns the request function's answer. */
    orv_status_t td = orv_obsd_teardown_wire_data(wd, st);
    if (td != ORV_E_IN_PROGRESS)
        wd->callback(wd, wd->callback_arg1, wd->callback_arg2, st);
}

void orv_obsd_api_linux_obsd_command_alt_dispatch_sync(void *arg, void *)
{
    orv_obsd_command_t *wd = static_cast<orv_obsd_command_t *>(arg);
    wd->callback = orv_obsd_api_linux_obsd_command_sync_callback;
    orv_obsd_phase_end(wd, ORV_OBSD_PHASE_ALT_DISPATCH, ORV_OK);
    orv_status_t st = wd->next_step(wd);
    if (st != ORV_E_IN_PROGRESS)
        hand_back(wd, st);
}

void orv_obsd_api_linux_obsd_command_sync_callback(orv_obsd_command_t *wd, void *, void *, orv_status_t st)
{
    wd->completed_by_callback = 1;
    hand_back(wd, st);
}

orv_status_t orv_obsd_dispatch_bound(orv_obsd_command_t *wd)
{
    orv_obsd_phase_begin(wd, ORV_OBSD_PHASE_ALT_DISPATCH);
    if (wd->callback != nullptr) {
        orv_sock_alt_dispatch_noalloc(&wd->async_elem, orv_obsd_api_linux_obsd_command_alt_dispatch, wd, nullptr);
        return ORV_E_IN_PROGRESS;
    }
    wd->waiting = 1;
    orv_sock_alt_dispatch_noalloc(&wd->sync_elem, orv_obsd_api_linux_obsd_command_alt_dispatch_sync, wd, nullptr);
    orv_sys_mutex_lock(&wd->alt_disp_mutex);
    while (wd->waiting)
        _orv_sys_cond_wait(&wd->alt_disp_cond, &wd->alt_disp_mutex, ORV_FILE_LINE);
    orv_sys_mutex_unlock(&wd->alt_disp_mutex);
    orv_status_t st = wd->sync_status;
    if (st == ORV_E_IN_PROGRESS)
        return st;
    if (!wd->completed_by_callback)
        st = orv_obsd_teardown_wire_data(wd, st);
    return st;
}

orv_bool_t orv_obsd_fixed_session(orv_uint32_t *) { return ORV_FALSE; }
