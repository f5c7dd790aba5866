/*
 * Socket callbacks of a connection: the write side.
 */
#include "ips/orv_ips_worker.h"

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
