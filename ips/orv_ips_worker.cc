/*
 * Socket callbacks of a connection: the write side and the error side.
 */
#include "ips/orv_ips_worker.h"

#include <string.h>

#include "ips/orv_ips.h"
#include "ips/orv_ips_log.h"
#include "ips/orv_ips_mem.h"
#include "ips/orv_ips_nexus.h"
#include "ips/orv_ips_stat.h"
#include "ips/orv_ips_tx_sched.h"
#include "net/orv_sock_sys.h"

namespace {

void orv_ips_worker_sock_write(orv_socket_t *sock, orv_ips_socket_holder_t *sh)
{
    orv_ips_idref_t sidref;
    orv_ips_idref_init(&sidref, ORV_IPS_IDREF_TYPE_SESSION, sh->sid, 0, nullptr);
    orv_bool_t released = ORV_FALSE;
    orv_status_t st = orv_ips_idref_lock(&orv_ips_ctx.nexus.session_table, &sidref);
    if (st == ORV_OK) {
        orv_ips_session_ctx_t *s = (orv_ips_session_ctx_t *)sidref.ptr;
        st = orv_ips_tx_sched_send_next(&sidref, sh, &released);
        /* Under the session lock, so a unit queued meanwhile sees the
         * callback off and switches it on again. */
        if ((st == ORV_IPS_E_NOTHING_TO_SEND || st == ORV_IPS_E_FLOW_CONTROL_BLOCKING) && !released &&
            orv_ips_nexus_write_callback_disable(sh, ORV_TRUE) == ORV_OK)
            s->connection.write_callback_enabled = ORV_FALSE;
        /* The socket's write lock goes back before the session's: a unit
         * queued next must find it free to switch the callback on again
         * (a busy lock would leave the unit unsent). */
        if (!released) {
            (void)orv_sock_sys_socket_release(sock, ORV_SOCK_CB_WRITE);
            released = ORV_TRUE;
        }
        orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, &sidref);
        orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &sidref);
    } else {
        /* The session is gone: nothing will write this socket again. */
        (void)orv_ips_nexus_write_callback_disable(sh, ORV_TRUE);
    }
    if (!released)
        (void)orv_sock_sys_socket_release(sock, ORV_SOCK_CB_WRITE);
}

} // namespace

void orv_ips_worker_initiator_sock_write_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type,
                                                  orv_status_t rc)
{
    orv_ips_opstats.initiator_sock_write_callbacks++;
    orv_ips_worker_sock_write(sock, (orv_ips_socket_holder_t *)arg1);
}

void orv_ips_worker_target_sock_write_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type,
                                               orv_status_t rc)
{
    orv_ips_worker_sock_write(sock, (orv_ips_socket_holder_t *)arg1);
}

void orv_ips_worker_initiator_sock_read_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type,
                                                 orv_status_t rc)
{
    orv_ips_opstats.initiator_sock_read_callbacks++;
}

void orv_ips_worker_initiator_error_callback(orv_socket_t *sock, orv_status_t failure_code, orv_uint32_t type)
{
    orv_ips_id_table_t *tab = &orv_ips_ctx.nexus.session_table;
    orv_ips_idref_t sidref;
    orv_ips_idref_init(&sidref, ORV_IPS_IDREF_TYPE_SESSION, 0, 0, nullptr);
    orv_status_t st = orv_ips_nexus_socket_to_session(sock, &sidref);
    bool gone = st == ORV_E_NOT_FOUND || st == ORV_IPS_E_CONNECTION_NOT_FOUND || st == ORV_IPS_E_SESSION_NOT_FOUND ||
                st == ORV_IPS_E_CMD_NOT_FOUND;
    if (st == ORV_OK && sidref.id_s == 0) {
        orv_ips_log_info_internal(5, "worker init error callback, no session for socket\n");
    } else if (st != ORV_OK) {
        if (!gone)
            orv_ips_log_error_internal(5, "worker init error callback, couldn't get sessionfrom socket, ~E\n", st);
    } else if ((st = orv_ips_idref_lock(tab, &sidref)) != ORV_OK) {
        gone = st == ORV_E_NOT_FOUND || st == ORV_IPS_E_CONNECTION_NOT_FOUND || st == ORV_IPS_E_SESSION_NOT_FOUND ||
               st == ORV_IPS_E_CMD_NOT_FOUND;
        if (!gone)
            orv_ips_log_error_internal(5, "worker init error callback, could not lock session, ~E\n", st);
    } else {
        orv_ips_session_ctx_t *s = (orv_ips_session_ctx_t *)sidref.ptr;
        bool leave = s->logout_in_progress || s->aborting;
        orv_ips_idref_unlock(tab, &sidref);
        if (!leave) {
            orv_ips_idref_unref(tab, &sidref);
            st = orv_ips_nexus_session_abort(&sidref, failure_code, ORV_TRUE);
            if (st != ORV_OK)
                orv_ips_log_error_internal(5, "worker init error callback,  failed to abort session cleanly, ~E\n",
                                           st);
        }
    }
    st = orv_sock_sys_socket_release(sock, type);
    if (st != ORV_OK)
        orv_ips_log_error_internal(5, "worker init error callback, err releasing sock, ~E\n", st);
    if (sidref.ptr != nullptr)
        orv_ips_idref_unref(tab, &sidref);
}

void orv_ips_worker_initiator_sock_error_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type,
                                                  orv_status_t rc)
{
    orv_ips_opstats.initiator_sock_error_callbacks++;
    orv_sock_optval_t v;
    memset(&v, 0, sizeof(v));
    orv_status_t code = orv_sock_sys_getsockopt(sock, ORV_SOCK_OPT_ERROR, &v);
    if (code == ORV_OK)
        code = v.error != 0 ? v.error : ORV_IPS_E_UNKNOWN_ERROR_CALLBACK;
    else if (code != ORV_E_SOCK_BAD_SOCKET && code != ORV_E_SOCK_OPTION)
        orv_ips_log_error_internal(5, "ips worker init sock error callback, could not get error, ~E\n", code);
    orv_ips_worker_initiator_error_callback(sock, code, type);
}
