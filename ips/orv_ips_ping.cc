/*
 * The ping engine: login, ping, logout as one state machine.
 */
#include "ips/orv_ips_ping.h"

#include <string.h>

#include "common/orv_freelist.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_login.h"
#include "ips/orv_ips_mem.h"
#include "ips/orv_ips_nexus.h"
#include "ips/orv_ips_nop.h"
#include "ips/orv_ips_txt.h"

namespace {

orv_freelist_t *orv_ips_ping_op_fl = nullptr;

/* Next state by state and outcome (success, failure). */
constexpr orv_ips_ping_state_t orv_ips_ping_next_state[3][2] = {
    {ORV_IPS_PING_STATE_PING, ORV_IPS_PING_STATE_COMPLETE},
    {ORV_IPS_PING_STATE_LOGOUT, ORV_IPS_PING_STATE_LOGOUT},
    {ORV_IPS_PING_STATE_COMPLETE, ORV_IPS_PING_STATE_COMPLETE},
};

const orv_ips_callback_t *internal(orv_ips_ping_op_t *op)
{
    return orv_completion_is_set(&op->caller_ucb) ? &op->internal_ucb : nullptr;
}

bool pending(orv_status_t st)
{
    /* 55: an asynchronous login whose callback has run or will run. */
    return st == ORV_IPS_E_CMD_PENDING || st == ORV_E_IN_PROGRESS;
}

/* A login that completed but that the device refused: the refusal is the
 * login's result, and the session it leaves is taken down. */
orv_status_t login_outcome(orv_ips_ping_op_t *op, orv_status_t st)
{
    if (st != ORV_OK || op->login_rc == ORV_OK)
        return st;
    orv_ips_idref_t sidref;
    orv_ips_idref_init(&sidref, ORV_IPS_IDREF_TYPE_SESSION, op->sid, 0, nullptr);
    (void)orv_ips_nexus_session_abort(&sidref, op->login_rc, ORV_FALSE);
    return op->login_rc;
}

} // namespace

orv_status_t orv_ips_ping_init(orv_shutdown_list_t *sl)
{
    return orv_ips_mem_freelist_create("orv_ips_ping_op_fl", sizeof(orv_ips_ping_op_t), offsetof(orv_ips_ping_op_t, next),
                                       ORV_IPS_PING_OP_FL_MAX, ORV_IPS_PING_OP_FL_INITIAL, nullptr, nullptr,
                                       &orv_ips_ping_op_fl, sl);
}

orv_status_t orv_ips_ping_netaddr(const orv_net_addr_t *remote_addr, const orv_ips_callback_t *ucb)
{
    orv_ips_ping_op_t *op =
        orv_ips_ping_op_fl != nullptr ? (orv_ips_ping_op_t *)orv_freelist_get(orv_ips_ping_op_fl) : nullptr;
    if (op == nullptr)
        return ORV_E_NOMEM;
    memset((void *)op, 0, offsetof(orv_ips_ping_op_t, next));
    op->remote_addr = *remote_addr;
    if (ucb != nullptr && orv_completion_is_set(ucb)) {
        op->caller_ucb = *ucb;
        orv_ips_callback_set(&op->internal_ucb, orv_ips_ping_callback_wrapper, op, nullptr);
    }
    op->sync_path = ORV_TRUE;
    op->state = ORV_IPS_PING_STATE_LOGIN;
    return orv_ips_ping_engine(op);
}

orv_status_t orv_ips_ping_engine(orv_ips_ping_op_t *op)
{
    orv_status_t st;
    for (;;) {
        switch (op->state) {
        case ORV_IPS_PING_STATE_LOGIN:
            st = orv_ips_cmd_login_netaddr(&op->remote_addr, nullptr, nullptr, nullptr, internal(op), nullptr,
                                           &op->sid, &op->login_rc, &op->login_txt_out);
            /* Pending: the record is the callback's from here on. */
            if (pending(st))
                return ORV_IPS_E_CMD_PENDING;
            op->cmd_rc = login_outcome(op, st);
            op->state = orv_ips_ping_next_state[ORV_IPS_PING_STATE_LOGIN][op->cmd_rc != ORV_OK];
            break;
        case ORV_IPS_PING_STATE_PING:
            st = orv_ips_cmd_ping(op->sid, &op->null_buf, ORV_TRUE, nullptr, internal(op), &op->null_buf,
                                  &op->bytes_returned, nullptr);
            if (st == ORV_IPS_E_CMD_PENDING)
                return st;
            op->cmd_rc = op->ping_rc = st;
            op->state = orv_ips_ping_next_state[ORV_IPS_PING_STATE_PING][st != ORV_OK];
            break;
        case ORV_IPS_PING_STATE_LOGOUT:
            st = orv_ips_cmd_logout(op->sid, nullptr, internal(op), nullptr);
            if (st == ORV_IPS_E_CMD_PENDING)
                return st;
            op->cmd_rc = st;
            op->state = ORV_IPS_PING_STATE_COMPLETE;
            break;
        case ORV_IPS_PING_STATE_COMPLETE: {
            if (op->login_txt_out.params != nullptr)
                orv_ips_txt_param_holder_destroy(&op->login_txt_out);
            orv_status_t rc = op->cmd_rc != ORV_OK ? op->cmd_rc : op->ping_rc;
            if (op->sync_path) {
                orv_freelist_put(orv_ips_ping_op_fl, op);
                return rc;
            }
            op->cmd_desc.cmd_rc = rc;
            orv_ips_callback_t cb = op->caller_ucb;
            orv_ips_callback_fire(&cb, &op->cmd_desc);
            orv_freelist_put(orv_ips_ping_op_fl, op);
            return ORV_IPS_E_CMD_PENDING;
        }
        default:
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "ips:ping: bad state ~d in state engine\n", (int)op->state);
            return ORV_IPS_E_INTERNAL;
        }
    }
}

void orv_ips_ping_callback_wrapper(orv_ips_cmd_desc_t *cd, void *arg, void *unused)
{
    orv_ips_ping_op_t *op = (orv_ips_ping_op_t *)arg;
    op->sync_path = ORV_FALSE;
    orv_status_t st = cd->cmd_rc;
    if (op->state == ORV_IPS_PING_STATE_LOGIN)
        st = login_outcome(op, st);
    op->cmd_rc = st;
    if (op->state == ORV_IPS_PING_STATE_PING)
        op->ping_rc = st;
    if (op->state <= ORV_IPS_PING_STATE_LOGOUT)
        op->state = orv_ips_ping_next_state[op->state][st != ORV_OK];
    (void)orv_ips_ping_engine(op);
}
