/*
 * The target's server skeleton: handler table, dispatch by opcode, and the
 * internal handlers of the five request kinds (see orv_ips_skel.h).
 *
 * Every internal handler ends what it created exactly once: the answered
 * request's descriptor is completed by its written response; a request
 * that fails before it is answered has its tag released and its
 * reference dropped here.
 */
#include "ips/orv_ips_skel.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_log.h"
#include "ips/orv_ips_mem.h"
#include "ips/orv_ips_nexus.h"
#include "ips/orv_ips_rsp.h"
#include "ips/orv_ips_txt.h"
#include "ips/orv_ips_wire_ctl.h"
#include "ips/orv_ips_wire_data.h"

namespace {

orv_ips_skel_ctx_t *skel()
{
    return &orv_ips_ctx.skel;
}

orv_ips_id_table_t *skel_cmds() { return orv_ips_cmd_table(); }

// These statuses all mean that the object looked for no longer exists. orv_ips_skel_quiet_removal
// counts them as success, since a removal then has nothing left to do.
bool orv_ips_skel_gone(orv_status_t st)
{
    return st == ORV_E_NOT_FOUND || st == ORV_IPS_E_CONNECTION_NOT_FOUND || st == ORV_IPS_E_SESSION_NOT_FOUND ||
           st == ORV_IPS_E_CMD_NOT_FOUND;
}

/* A request that gets no answer: its tag and the skeleton's reference. */
void orv_ips_skel_drop(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref, orv_status_t st)
{
    // Callers may come with or without the command's lock, and the lock is given back only if this
    // reference holds it.
    if (cmdref->lock_count != 0)
        orv_ips_idref_unlock(skel_cmds(), cmdref);
    (void)orv_ips_cmd_done(cmdref, st);
    // The tag is released while the reference is still held, because the release reads cmdref.
    // Dropping the reference comes last, as the descriptor may go with it.
    orv_ips_nexus_itt_release_impl(sidref, cmdref->type, cmdref);
    orv_ips_idref_cmd_unref_impl(skel_cmds(), sidref, cmdref, ORV_FILE_LINE);
}

orv_status_t orv_ips_skel_fail(const char *label, orv_status_t st, int line)
{
    orv_ips_log_error_internal(5, "%s, ~E, %s:%d\n", label, st, __FILE__, line);
    return st;
}

// A macro so that __LINE__ is the line of the failing step and not one inside orv_ips_skel_fail.
// It yields the status, so a failure can be logged and returned in one statement.
#define SKEL_FAIL(label, st) orv_ips_skel_fail((label), (st), __LINE__)

// The wire layer turns the PDU into a command descriptor and hands back a reference in cmdref;
// from then on each exit drops that reference once. If the wire layer fails, there is no reference
// to drop and data_buffer is not cleared here.
orv_status_t orv_ips_skel_scsi_cmd(orv_ips_idref_t *sidref, orv_ips_cmd_common_t *common,
                                   orv_ips_buffer_t *header_buffer, orv_ips_buffer_t *data_buffer,
                                   orv_ips_buffer_t *data_digest_buffer)
{
    static const char label[] = "skel scsi cmd";
    orv_ips_idref_t cmdref;
    orv_status_t st = orv_ips_wire_scsi_cmd_in(sidref, common, header_buffer, data_buffer, &cmdref);
    if (st != ORV_OK)
        return SKEL_FAIL(label, st);
    /* The segment is the descriptor's now. */
    if (data_buffer != nullptr)
        *data_buffer = {nullptr, 0};
    if ((st = orv_ips_idref_lock(skel_cmds(), &cmdref)) != ORV_OK) {
        orv_ips_idref_cmd_unref_impl(skel_cmds(), sidref, &cmdref, ORV_FILE_LINE);
        return SKEL_FAIL(label, st);
    }
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmdref.ptr;
    // The read lock is held until the handler has returned, so the handler cannot be replaced
    // while it runs. A handler must therefore not call orv_ips_skel_handler_set: the write lock
    // would wait for the read lock of its own thread.
    orv_ips_skel_r_lock_handlers();
    orv_ips_scsi_cmd_handler_fun_t fun = skel()->user_handlers.scsi_cmd;
    if (fun != nullptr) {
        orv_ips_cmd_scsi_request_t *r = &cd->request.scsi;
        orv_ips_cmd_scsi_response_t *p = &cd->response.scsi;
        // The handler gets pointers to these local copies of the buffer descriptions, taken while
        // the command is locked. The bytes they point to still belong to the command, so a handler
        // that uses them after it returns needs its own reference.
        orv_ips_buffer_t cdb = r->cdb, imm = r->imm_data;
        orv_uint32_t saved = 0;
        /* The handler works without the command's lock; the reference stays. */
        orv_ips_idref_release(skel_cmds(), &cmdref, &saved);
        // The response pointers lead straight into the descriptor. They stay valid without the
        // command's lock because cmdref still holds its reference.
        orv_status_t hst = fun(sidref, cd->itt, r->flags, r->attr, &cdb, r->lun, r->edtl, &imm, r->imm_data_offset,
                               &p->rsp_data, &p->sense_data, &p->status);
        orv_ips_skel_r_unlock_handlers();
        // If the lock cannot be taken back, the response is not touched or sent; there is no lock
        // to release, only the reference to drop.
        if ((st = orv_ips_idref_restore(skel_cmds(), &cmdref, saved)) != ORV_OK) {
            orv_ips_idref_cmd_unref_impl(skel_cmds(), sidref, &cmdref, ORV_FILE_LINE);
            return SKEL_FAIL(label, st);
        }
        // Status 0 and 7526 both go on to the response below. Another status, say 5, skips it and
        // returns ORV_OK, since a postponed answer is no failure of the dispatch; the command then
        // lives on through the reference the handler kept.
        if (hst != ORV_OK && hst != ORV_IPS_E_SCSI_CMD_NOT_HANDLED) {
            /* The handler answers later, or never. */
            orv_ips_idref_unlock(skel_cmds(), &cmdref);
            orv_ips_idref_cmd_unref_impl(skel_cmds(), sidref, &cmdref, ORV_FILE_LINE);
            return ORV_OK;
        }
    } else {
        orv_ips_skel_r_unlock_handlers();
    }
    // The command is unlocked before its response is queued, but its reference is dropped only
    // afterwards, so the descriptor cannot vanish while orv_ips_rsp_scsi_cmd works on it.
    orv_ips_idref_unlock(skel_cmds(), &cmdref);
    st = orv_ips_rsp_scsi_cmd(sidref, &cmdref);
    orv_ips_idref_cmd_unref_impl(skel_cmds(), sidref, &cmdref, ORV_FILE_LINE);
    return st == ORV_OK ? ORV_OK : SKEL_FAIL(label, st);
}

// Unlike the SCSI handler, the task handler runs with the command's lock held, so it should finish
// promptly and fill in its response before it returns.
orv_status_t orv_ips_skel_tsk_cmd(orv_ips_idref_t *sidref, orv_ips_cmd_common_t *common,
                                  orv_ips_buffer_t *header_buffer, orv_ips_buffer_t *data_buffer,
                                  orv_ips_buffer_t *data_digest_buffer)
{
    static const char label[] = "skel task mgmt cmd";
    orv_ips_idref_t cmdref;
    orv_status_t st = orv_ips_wire_taskmgmt_cmd_in(sidref, common, (const orv_uint8_t *)header_buffer->ptr,
                                                   data_buffer, &cmdref);
    if (st != ORV_OK)
        return SKEL_FAIL(label, st);
    if ((st = orv_ips_idref_lock(skel_cmds(), &cmdref)) != ORV_OK) {
        orv_ips_idref_cmd_unref_impl(skel_cmds(), sidref, &cmdref, ORV_FILE_LINE);
        return SKEL_FAIL(label, st);
    }
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmdref.ptr;
    orv_ips_skel_r_lock_handlers();
    orv_ips_task_handler_fun_t fun = skel()->user_handlers.tsk_cmd;
    if (fun != nullptr) {
        // The cast keeps the low 8 bits only: 7526 (0x1D66) is sent as 0x66, and 256 would be sent
        // as 0. Handlers should return response codes from 0 to 255.
        cd->common.status = (orv_uint8_t)fun(&cd->request.task, &cd->response.task);
    } else {
        // Without a handler, the response fields are set explicitly, so nothing left in the
        // descriptor goes out with the answer.
        cd->response.task.lun = 0;
        cd->response.task.ref_task_tag = 0;
        cd->common.status = 0;
    }
    orv_ips_skel_r_unlock_handlers();
    orv_ips_idref_unlock(skel_cmds(), &cmdref);
    st = orv_ips_rsp_task_cmd(sidref, &cmdref);
    orv_ips_idref_cmd_unref_impl(skel_cmds(), sidref, &cmdref, ORV_FILE_LINE);
    return st == ORV_OK ? ORV_OK : SKEL_FAIL(label, st);
}

orv_status_t orv_ips_skel_txt_cmd(orv_ips_idref_t *sidref, orv_ips_cmd_common_t *common,
                                  orv_ips_buffer_t *header_buffer, orv_ips_buffer_t *data_buffer,
                                  orv_ips_buffer_t *data_digest_buffer)
{
    static const char label[] = "skel txt cmd";
    orv_ips_idref_t cmdref;
    orv_status_t st = orv_ips_wire_txt_cmd_in(sidref, common, (const orv_uint8_t *)header_buffer->ptr, data_buffer,
                                              &cmdref);
    if (st != ORV_OK)
        return SKEL_FAIL(label, st);
    // Starting empty gives a request without a handler an answer with no parameters, and lets the
    // destroy call below run whether or not a handler filled anything in.
    orv_ips_txt_param_holder_t answer = {0, nullptr};
    if ((st = orv_ips_idref_lock(skel_cmds(), &cmdref)) != ORV_OK) {
        orv_ips_idref_cmd_unref_impl(skel_cmds(), sidref, &cmdref, ORV_FILE_LINE);
        return SKEL_FAIL(label, st);
    }
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmdref.ptr;
    orv_ips_skel_r_lock_handlers();
    orv_ips_text_handler_fun_t fun = skel()->user_handlers.txt_cmd;
    // What the handler put into answer is sent even when it returns an error. It must fill answer
    // with what orv_ips_txt_param_holder_destroy can release, because that is called once the
    // response has been built, whether or not it was queued.
    if (fun != nullptr)
        (void)fun(&cd->request.text.txt_args, &answer);
    orv_ips_skel_r_unlock_handlers();
    orv_ips_idref_unlock(skel_cmds(), &cmdref);
    st = orv_ips_rsp_txt_cmd(sidref, &answer, &cmdref);
    orv_ips_txt_param_holder_destroy(&answer);
    orv_ips_idref_cmd_unref_impl(skel_cmds(), sidref, &cmdref, ORV_FILE_LINE);
    return st == ORV_OK ? ORV_OK : SKEL_FAIL(label, st);
}

// The session stays locked from before the request is parsed until its response is queued. The
// state test and the change to the login state are thus one step for other users of the session's
// lock, and each exit after the lock has to release it.
orv_status_t orv_ips_skel_login_cmd(orv_ips_idref_t *sidref, orv_ips_cmd_common_t *common,
                                    orv_ips_buffer_t *header_buffer, orv_ips_buffer_t *data_buffer,
                                    orv_ips_buffer_t *data_digest_buffer)
{
    static const char label[] = "skel login cmd";
    orv_ips_session_ctx_t *s;
    orv_status_t st = orv_ips_nexus_lock_session(sidref, &s);
    if (st != ORV_OK)
        return SKEL_FAIL(label, st);
    orv_ips_idref_t cmdref;
    if ((st = orv_ips_wire_login_in(sidref, (const orv_uint8_t *)header_buffer->ptr, data_buffer, &cmdref)) !=
        ORV_OK) {
        orv_ips_nexus_unlock_session(sidref);
        return SKEL_FAIL(label, st);
    }
    orv_ips_txt_param_holder_t answer = {0, nullptr};
    if ((st = orv_ips_idref_lock(skel_cmds(), &cmdref)) != ORV_OK) {
        orv_ips_idref_cmd_unref_impl(skel_cmds(), sidref, &cmdref, ORV_FILE_LINE);
        orv_ips_nexus_unlock_session(sidref);
        return SKEL_FAIL(label, st);
    }
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmdref.ptr;
    orv_ips_cmd_login_request_t *r = &cd->request.login;
    orv_status_t login_status = ORV_OK;
    orv_ips_skel_r_lock_handlers();
    orv_ips_login_handler_fun_t fun = skel()->user_handlers.login_cmd;
    if (fun != nullptr)
        login_status = fun(sidref, &cmdref, r->major, r->minor, &r->txt_args, &answer);
    orv_ips_skel_r_unlock_handlers();
    // Only an accepted login changes the session. With any other status, 7519 (more negotiation)
    // included, the state and the counters stay as they are, so a later login request can still
    // find the session connected.
    if (login_status == ORV_OK) {
        if (s->state != ORV_IPS_SESSION_CONNECTED) {
            /* A second login on a logged-in session: refused, not a crash. */
            login_status = ORV_IPS_E_SESSION_BAD_STATE;
        } else {
            s->state = ORV_IPS_SESSION_LOGIN;
            // The command window starts at the initiator's first number: with init_cmdrn 100 and a
            // window_size of 32, the expected number is 100 and the maximum 132. Both are set
            // before the response is queued.
            s->flow.target.exp_cmd_rn = r->init_cmdrn;
            s->flow.target.max_cmd_rn = r->init_cmdrn + s->flow.target.window_size;
        }
    }
    // The received parameters are released before the response is built, so a login handler must
    // not keep pointers into them or put such pointers into its answer.
    orv_ips_txt_param_holder_destroy(&r->txt_args);
    orv_ips_idref_unlock(skel_cmds(), &cmdref);
    // A refused login is answered too, with its status. Only a request that fails in parsing or
    // locking gets no response from here.
    st = orv_ips_rsp_login(sidref, &cmdref, login_status, &answer);
    orv_ips_txt_param_holder_destroy(&answer);
    orv_ips_idref_cmd_unref_impl(skel_cmds(), sidref, &cmdref, ORV_FILE_LINE);
    orv_ips_nexus_unlock_session(sidref);
    return st == ORV_OK ? ORV_OK : SKEL_FAIL(label, st);
}

// Outcomes of a session removal that need no log entry: done, already under way, or nothing left
// to remove.
bool orv_ips_skel_quiet_removal(orv_status_t st)
{
    return st == ORV_OK || st == ORV_E_IN_PROGRESS || orv_ips_skel_gone(st);
}

// The order matters: reading stops first, then the handler may refuse, and only then is the
// session locked and its state changed. The session is aborted after the response has completed,
// since aborting earlier could take the connection away from under the answer.
orv_status_t orv_ips_skel_logout_cmd(orv_ips_idref_t *sidref, orv_ips_cmd_common_t *common,
                                     orv_ips_buffer_t *header_buffer, orv_ips_buffer_t *data_buffer,
                                     orv_ips_buffer_t *data_digest_buffer)
{
    static const char label[] = "skel logout cmd";
    orv_ips_idref_t cmdref;
    orv_status_t st =
        orv_ips_wire_logout_in(sidref, (const orv_uint8_t *)header_buffer->ptr, data_buffer, &cmdref);
    if (st != ORV_OK)
        return SKEL_FAIL(label, st);
    /* Nothing after a logout is read from this connection. */
    (void)orv_ips_nexus_connection_read_cb_disable(sidref);
    orv_ips_skel_r_lock_handlers();
    orv_ips_logout_handler_fun_t fun = skel()->user_handlers.logout_cmd;
    st = fun != nullptr ? fun() : ORV_OK;
    orv_ips_skel_r_unlock_handlers();
    // A refused logout gets no response that would complete the descriptor, so the tag and the
    // reference are both given back here.
    if (st != ORV_OK) {
        orv_ips_skel_drop(sidref, &cmdref, st);
        return SKEL_FAIL(label, st);
    }
    orv_ips_session_ctx_t *s;
    if ((st = orv_ips_nexus_lock_session(sidref, &s)) != ORV_OK) {
        orv_ips_skel_drop(sidref, &cmdref, st);
        return SKEL_FAIL(label, st);
    }
    // Set whatever the state is, and before the response is queued, so whoever takes the session's
    // lock later sees that it is ending.
    s->logout_in_progress = ORV_TRUE;
    orv_status_t logout_status = ORV_OK;
    // A logout on a session that is not logged in is answered with the bad-state status, but the
    // session is still taken down below.
    if (s->state == ORV_IPS_SESSION_LOGIN)
        s->state = ORV_IPS_SESSION_LOGOUT;
    else
        logout_status = ORV_IPS_E_SESSION_BAD_STATE;
    st = orv_ips_rsp_logout(sidref, &cmdref, logout_status);
    // A would-block result is treated like success: the response is still to be written, and the
    // wait below covers it. Any other failure skips both the wait and the abort and is returned
    // after the reference and the lock are released.
    if (st == ORV_OK || st == ORV_E_SOCK_WOULD_BLOCK) {
        /* The connection goes once its answer is on the wire. */
        (void)orv_ips_cmd_wait_done(sidref, &cmdref);
        /* The session ends here: a task it still has (a write whose R2T
         * the initiator gave up on) would otherwise wait for data that
         * never comes, holding its device's command for good. */
        orv_status_t rst = orv_ips_nexus_session_abort(sidref, ORV_IPS_E_SESSION_ABORTING, ORV_FALSE);
        if (!orv_ips_skel_quiet_removal(rst))
            orv_ips_log_error_internal(5, "skel logout, connection remove ~E\n", rst);
        // Clears a would-block status, which would otherwise be logged and returned as a failure
        // although the logout went through.
        st = ORV_OK;
    }
    orv_ips_idref_cmd_unref_impl(skel_cmds(), sidref, &cmdref, ORV_FILE_LINE);
    orv_ips_nexus_unlock_session(sidref);
    return st == ORV_OK ? ORV_OK : SKEL_FAIL(label, st);
}

/* Request opcodes 1, 2, 3, 4 and 8 by index of opcode. */
constexpr orv_ips_skel_fun_t orv_ips_skel_funs[9] = {
    nullptr,
    orv_ips_skel_scsi_cmd,
    orv_ips_skel_tsk_cmd,
    orv_ips_skel_login_cmd,
    orv_ips_skel_txt_cmd,
    nullptr,
    nullptr,
    nullptr,
    orv_ips_skel_logout_cmd,
};

} // namespace

// Each step runs only if the one before it succeeded, and the first error is returned. The mutex
// and the condition exist before the wait that uses them is registered, and handlers can be
// installed only after this has created their lock.
orv_status_t orv_ips_skel_init(orv_shutdown_list_t *sl)
{
    orv_ips_skel_ctx_t *k = skel();
    k->in_progress = 0;
    orv_status_t st = orv_mutex_init_on_shutdown_list(&k->in_progress_mutex, sl);
    if (st == ORV_OK)
        st = orv_cond_init_on_shutdown_list(&k->in_progress_cond, sl);
    if (st == ORV_OK)
        st = orv_rwlock_init_on_shutdown_list(&k->handler_rwlock, sl);
    if (st != ORV_OK)
        return st;
    orv_ips_skel_w_lock_handlers();
    memset(&k->user_handlers, 0, sizeof(k->user_handlers));
    orv_ips_skel_w_unlock_handlers();
    return orv_shutdown_proc(sl, nullptr, orv_ips_skel_in_progress_wait, nullptr);
}

// The write lock waits for running handlers to return, so once this call is back the previous
// handler is no longer running under the read lock. Only the low byte selects the slot: 0x101 sets
// the SCSI handler, like 1. The pointer is cast unchecked, so its signature must be the one
// declared for that opcode.
orv_status_t orv_ips_skel_handler_set(orv_uint32_t opcode, void *fun)
{
    orv_ips_skel_user_handlers_t *h = &skel()->user_handlers;
    orv_ips_skel_w_lock_handlers();
    switch (opcode & 0xFF) {
    case ORV_IPS_OP_SCSI_CMD:
        h->scsi_cmd = (orv_ips_scsi_cmd_handler_fun_t)fun;
        break;
    case ORV_IPS_OP_TSK_CMD:
        h->tsk_cmd = (orv_ips_task_handler_fun_t)fun;
        break;
    case ORV_IPS_OP_LOGIN_CMD:
        h->login_cmd = (orv_ips_login_handler_fun_t)fun;
        break;
    case ORV_IPS_OP_TXT_CMD:
        h->txt_cmd = (orv_ips_text_handler_fun_t)fun;
        break;
    case ORV_IPS_OP_LOGOUT_CMD:
        h->logout_cmd = (orv_ips_logout_handler_fun_t)fun;
        break;
    default:
        // The lock is released before the message and the assertion, so a build in which the
        // assertion does not stop the program returns without leaving handlers blocked.
        orv_ips_skel_w_unlock_handlers();
        orv_ips_log_error_internal(5, "skel opcode to handler fun, opcode (%d) invalid\n", (int)(opcode & 0xFF));
        ORV_ASSERT(1 == 0);
        return ORV_E_INVAL;
    }
    orv_ips_skel_w_unlock_handlers();
    return ORV_OK;
}

// Shared between threads: several dispatches may run handlers at once, and only
// orv_ips_skel_handler_set and the initialisation shut them out.
void orv_ips_skel_r_lock_handlers(void)
{
    orv_rwlock_read_lock(&skel()->handler_rwlock);
}

void orv_ips_skel_r_unlock_handlers(void)
{
    orv_rwlock_read_unlock(&skel()->handler_rwlock);
}

void orv_ips_skel_w_lock_handlers(void)
{
    orv_rwlock_write_lock(&skel()->handler_rwlock);
}

void orv_ips_skel_w_unlock_handlers(void)
{
    orv_rwlock_write_unlock(&skel()->handler_rwlock);
}

orv_status_t orv_ips_skel_cmd(orv_ips_idref_t *sidref, orv_ips_cmd_common_t *common,
                              orv_ips_buffer_t *header_buffer, orv_ips_buffer_t *data_buffer,
                              orv_ips_buffer_t *data_digest_buffer)
{
    orv_uint8_t op = common->opcode;
    // The bound is tested before the table is read. The table has 9 entries: opcode 8 reaches
    // logout, 5 finds a null entry, and 9 is past the end. Refused opcodes return before the
    // counter is touched, so they need no matching decrement.
    if (op >= sizeof(orv_ips_skel_funs) / sizeof(orv_ips_skel_funs[0]) || orv_ips_skel_funs[op] == nullptr)
        return ORV_IPS_E_NOT_HANDLED_BY_SKEL;
    orv_ips_skel_ctx_t *k = skel();
    // The mutex guards only the counter and is free while the handler runs, so dispatches can
    // overlap. The count goes up before the handler starts, which makes the stop wait for it.
    orv_mutex_lock(&k->in_progress_mutex);
    k->in_progress++;
    orv_mutex_unlock(&k->in_progress_mutex);
    orv_status_t st = orv_ips_skel_funs[op](sidref, common, header_buffer, data_buffer, data_digest_buffer);
    orv_mutex_lock(&k->in_progress_mutex);
    // The last dispatch wakes the waiters. Changing the count and signalling under the mutex means
    // a waiter cannot miss the wake-up between its test and its wait.
    if (--k->in_progress == 0)
        orv_cond_broadcast(&k->in_progress_cond);
    orv_mutex_unlock(&k->in_progress_mutex);
    return st;
}

// The count is tested again after each wake-up, because a condition wait may return without cause
// and a new dispatch may have started meanwhile. It must not be called from a handler: that
// handler's own dispatch is counted, so the count could not reach 0.
void orv_ips_skel_in_progress_wait(void *ignored)
{
    orv_ips_skel_ctx_t *k = skel();
    orv_mutex_lock(&k->in_progress_mutex);
    while (k->in_progress != 0) {
        orv_printf("ips_skel: waiting for ~u commands\n", k->in_progress);
        orv_cond_wait(&k->in_progress_cond, &k->in_progress_mutex);
    }
    orv_mutex_unlock(&k->in_progress_mutex);
}

// Steps back from the request to the descriptor around it: with the request at offset 64, a req of
// 0x1040 gives a descriptor at 0x1000. This relies on the task request starting at the first byte
// of the request member, and req must be the pointer the handler was given; a copy would lead to
// unrelated memory.
orv_ips_session_id_t orv_ips_skel_task_session_id(const orv_ips_cmd_taskmgmt_request_t *req)
{
    const orv_ips_cmd_desc_t *cd =
        (const orv_ips_cmd_desc_t *)((const char *)req - offsetof(orv_ips_cmd_desc_t, request));
    return cd->sidref.id_s;
}
