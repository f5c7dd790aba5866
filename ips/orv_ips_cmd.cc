/*
 * The command lifecycle: descriptors obtained with their tags, completion
 * statuses, send-time completion, waiting, retirement with its callbacks,
 * and status translation. Every descriptor ends in exactly one retirement;
 * its sys callback runs at most once.
 */
#include "ips/orv_ips_cmd.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_freelist.h"
#include "common/orv_histo.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "common/orv_thread_ctxid.h"
#include "common/orv_time.h"
#include "common/orv_timeout.h"
#include "common/orv_timeout_clock.h"
#include "debug/orv_debug_data.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_cmd_claim.h"
#include "ips/orv_ips_cmd_task_mgmt.h"
#include "ips/orv_ips_cmd_timeout.h"
#include "ips/orv_ips_log.h"
#include "ips/orv_ips_login.h"
#include "ips/orv_ips_mem.h"
#include "ips/orv_ips_nexus.h"
#include "ips/orv_ips_stat.h"
#include "ips/orv_ips_txt.h"
#include "ips/orv_ips_wire_types.h"

namespace {

orv_ips_scheduler_function_t orv_ips_scheduler_function = nullptr;

orv_ips_id_table_t *cmd_table()
{
    return &orv_ips_ctx.nexus.cmd_table;
}

/* Sets bit; whether it was set already. */
bool orv_ips_cmd_flag_test_and_set(orv_ips_cmd_desc_t *cd, orv_uint32_t bit)
{
    return (__atomic_fetch_or(&cd->flags, bit, __ATOMIC_ACQ_REL) & bit) != 0;
}

bool orv_ips_cmd_flag_test_and_clear(orv_ips_cmd_desc_t *cd, orv_uint32_t bit)
{
    return (__atomic_fetch_and(&cd->flags, ~bit, __ATOMIC_ACQ_REL) & bit) != 0;
}

void orv_ips_cmd_timer_cancel(orv_ips_cmd_desc_t *cd)
{
    if (orv_ips_cmd_flag_test_and_clear(cd, ORV_IPS_CMD_FLAG_TIMEOUT_ARMED))
        orv_timeout_cancel(&cd->timeout);
}

void orv_ips_cmd_restore_default_destroy(void *saved)
{
    orv_ips_nexus_cmd_desc_destroy_proc = (void (*)(orv_ips_cmd_desc_t *))saved;
}

/* A pool descriptor back to its pool; a caller's stays with the caller. */
void orv_ips_cmd_give_back(orv_ips_cmd_desc_t *cd)
{
    if (!cd->caller_mem)
        orv_ips_mem_cmd_desc_put(cd);
}

void orv_ips_cmd_wake_waiter(orv_ips_cmd_desc_t *cd)
{
    orv_mutex_lock(&cd->lock);
    cd->pst = ORV_IPS_CMD_STATE_RETIRED;
    orv_cond_broadcast(&cd->done);
    orv_mutex_unlock(&cd->lock);
}

/* Frees what the request, the response and the wire buffers own. */
void orv_ips_cmd_free_owned(orv_ips_cmd_desc_t *cd)
{
    switch (cd->request_opcode) {
    case ORV_IPS_OP_SCSI_CMD: {
        orv_ips_cmd_scsi_request_t *r = &cd->request.scsi;
        if (r->cdb.ptr != nullptr && r->cdb.size > ORV_IPS_STATIC_CDB_SIZE)
            orv_ips_mem_cdb_put(&r->cdb);
        r->cdb.ptr = nullptr;
        if (r->sg_out_index != nullptr)
            orv_ips_mem_iovec_index_put(r->sg_out_index, r->sg_out_iovec.len);
        r->sg_out_index = nullptr;
        if (r->sg_out_iovec.vec != nullptr)
            orv_ips_mem_iovec_put(cd, &r->sg_out_iovec);
        /* A target's command answered with both response and sense data
         * keeps the two buffers until it retires. */
        if (cd->common.opcode == ORV_IPS_OP_SCSI_RSP) {
            orv_ips_cmd_scsi_response_t *rsp = &cd->response.scsi;
            if (rsp->rsp_data.ptr != nullptr)
                orv_ips_mem_generic_buf_put(&rsp->rsp_data);
            if (rsp->sense_data.ptr != nullptr)
                orv_ips_mem_generic_buf_put(&rsp->sense_data);
            rsp->rsp_data.ptr = rsp->sense_data.ptr = nullptr;
        }
        break;
    }
    case ORV_IPS_OP_TXT_CMD:
        orv_ips_txt_param_holder_destroy(&cd->request.text.txt_args);
        break;
    case ORV_IPS_OP_LOGIN_CMD: {
        /* A target's login keeps the keys it received; an initiator's the
         * answer's keys unless the caller took them. */
        orv_ips_txt_param_holder_destroy(&cd->request.login.txt_args);
        orv_ips_txt_param_holder_destroy(&cd->response.login.txt);
        orv_status_t *ls = cd->results.login.login_status;
        if (ls != nullptr)
            orv_ips_cmd_login_let_go(cd, *ls == ORV_OK);
        break;
    }
    case ORV_IPS_OP_SCSI_RSP: {
        orv_ips_cmd_scsi_response_t *r = &cd->response.scsi;
        if (r->rsp_data.ptr != nullptr || r->sense_data.ptr != nullptr)
            orv_ips_mem_scsi_rsp_put(&r->rsp_data, &r->sense_data);
        r->rsp_data.ptr = r->sense_data.ptr = nullptr;
        break;
    }
    default:
        break;
    }
    orv_ips_cmd_buffers_t *w = &cd->wire_buf;
    if (w->digest.ptr != nullptr && w->digest.ptr != cd->static_digest)
        orv_ips_mem_generic_buf_put(&w->digest);
    w->digest.ptr = nullptr;
    w->digest.size = 0;
    if (cd->common.opcode == ORV_IPS_OP_DATA_WRITE || cd->common.opcode == ORV_IPS_OP_DATA_READ ||
        cd->request_opcode == ORV_IPS_OP_DATA_WRITE || cd->request_opcode == ORV_IPS_OP_DATA_READ ||
        cd->request_opcode == ORV_IPS_OP_ASYNC_EVENT)
        w->data.ptr = nullptr; /* the caller's memory (an event's sense data too) */
    else if (w->data.ptr != nullptr)
        orv_ips_mem_generic_buf_put(&w->data);
    w->data.ptr = nullptr;
    if (w->data_digest.ptr != nullptr)
        orv_ips_mem_generic_buf_put(&w->data_digest);
    w->data_digest.ptr = nullptr;
    if (w->sg_iovec.vec != nullptr)
        orv_ips_mem_iovec_put(cd, &w->sg_iovec);
    if (cd->du.iovec.vec != nullptr)
        orv_ips_mem_iovec_put(cd, &cd->du.iovec);
}

} // namespace

orv_ips_id_table_t *orv_ips_cmd_table(void)
{
    return cmd_table();
}

orv_freelist_t *orv_ips_cmd_task_mgmt_fl = nullptr;

namespace {

/* The task-management records, freed when sl runs. */
orv_status_t orv_ips_cmd_task_mgmt_init(orv_shutdown_list_t *sl)
{
    orv_status_t st = orv_ips_mem_freelist_create("orv_ips_cmd_task_mgmt_fl", sizeof(orv_ips_cmd_task_mgmt_op_t),
                                                  offsetof(orv_ips_cmd_task_mgmt_op_t, freelist_next),
                                                  ORV_IPS_CMD_TASK_MGMT_FL_MAX, ORV_IPS_CMD_TASK_MGMT_FL_INITIAL,
                                                  nullptr, nullptr, &orv_ips_cmd_task_mgmt_fl, sl);
    if (st == ORV_E_NOMEM)
        orv_ips_log_error_internal(5, "cmd_task_mgmt_init: couldn't create freelist ~E\n", st);
    if (st != ORV_OK)
        return st;
    /* Runs before the freelist goes: every record is back by then. */
    return orv_ips_cmd_task_mgmt_records_init(sl);
}

} // namespace

orv_status_t orv_ips_cmd_init(orv_shutdown_list_t *sl)
{
    void *saved = (void *)orv_ips_nexus_cmd_desc_destroy_proc;
    orv_status_t st = orv_shutdown_proc(sl, nullptr, orv_ips_cmd_restore_default_destroy, saved);
    if (st != ORV_OK)
        return st;
    orv_ips_nexus_cmd_desc_destroy_proc = orv_ips_cmd_destroy;
    orv_ips_scheduler_function = nullptr;
    if ((st = orv_ips_cmd_timeout_init(sl)) != ORV_OK)
        return st;
    st = orv_ips_cmd_task_mgmt_init(sl);
    if (st != ORV_OK)
        return st;
    return orv_ips_login_init(sl);
}

orv_status_t orv_ips_cmd_desc_init(orv_ips_cmd_desc_t *cd)
{
    orv_status_t st = orv_ips_mem_cmd_desc_fl_init(cd, nullptr);
    if (st != ORV_OK)
        return st;
    orv_timeout_elem_init(&cd->timeout);
    return ORV_OK;
}

void orv_ips_cmd_desc_destroy(orv_ips_cmd_desc_t *cd)
{
    orv_timeout_elem_uninit(&cd->timeout);
    orv_ips_mem_cmd_desc_fl_clean(cd, nullptr);
}

/* ---- obtaining ------------------------------------------------------------------- */

orv_status_t orv_ips_cmd_get_ptr_impl(orv_ips_session_ctx_t *session, orv_ips_connection_ctx_t *conn,
                                      orv_ips_cmd_desc_type_t type, orv_ips_idref_type_t ref_type,
                                      orv_ips_idref_t *cmdref, orv_ips_cmd_desc_t *caller_cd, const char *file,
                                      int line)
{
    if (session->aborting || __atomic_load_n(&conn->remove_in_progress, __ATOMIC_ACQUIRE))
        return ORV_IPS_E_SESSION_ABORTING;
    orv_ips_session_id_t half = orv_ips_nexus_session_half_id(session);
    orv_ips_cmd_desc_t *cd;
    if (type == ORV_IPS_CMD_DESC_TYPE_SCSI) {
        ORV_ASSERT(caller_cd != nullptr);
        cd = caller_cd;
        /* The caller's deadline outlives the clearing: the first expiry
         * is armed below with it. */
        orv_timespec_t deadline = cd->caller_expire_time;
        memset((void *)cd, 0, offsetof(orv_ips_cmd_desc_t, idref));
        cd->caller_expire_time = deadline;
        cd->callback_is_valid = ORV_FALSE;
        cd->caller_mem = ORV_TRUE;
        cd->flags = 0;
    } else {
        orv_status_t st = _orv_ips_mem_cmd_desc_get(half, &cd, file, line);
        if (st != ORV_OK) {
            orv_ips_log_error_internal(5, "%s, ~E, %s:%d\n", "cmd get", st, file, line);
            return st;
        }
        cd->caller_mem = ORV_FALSE;
        cd->callback_is_valid = ORV_TRUE;
    }
    orv_timeout_gettime(&cd->cmd_start_time); /* the time base of the expiry timer */
    cd->cmd_send_time = orv_timespec_t{0, 0};
    cd->cmd_expire_time = cd->cmd_start_time;
    cd->caller_wait = ORV_FALSE;
    cd->pst = ORV_IPS_CMD_STATE_INIT;
    cd->idref.ref_count = 0;
    cd->idref.dont_destroy = ORV_TRUE;
    cd->idref.dont_free = ORV_FALSE;
    cd->type = type;
    cd->cmd_rc = ORV_IPS_E_NO_COMPLETION;
    cd->cmd_rc_file = nullptr;
    cd->cmd_rc_line = 0;
    orv_ips_idref_init(&cd->sidref, ORV_IPS_IDREF_TYPE_SESSION, half, 0, nullptr);
    orv_ips_nexus_counter_increment(&orv_ips_ctx.nexus.cmd_counter);

    orv_ips_tag_t tag = cmdref->id_cmd;
    orv_status_t st = tag != 0 ? orv_ips_nexus_cmd_add_ptr(session, conn, cd, ref_type, tag)
                               : orv_ips_nexus_itt_get_ptr(session, conn, cd, ref_type, &tag);
    if (st != ORV_OK) {
        orv_ips_log_error_internal(5, "%s, ~E, %s:%d\n", "cmd get", st, file, line);
        orv_ips_cmd_give_back(cd);
        orv_ips_nexus_counter_decrement(&orv_ips_ctx.nexus.cmd_counter);
        return st;
    }
    cd->itt = tag;
    cd->common.itt = tag;
    cd->du.cmd_itt = tag;
    cd->du.cmd_idref_type = ref_type;
    orv_ips_idref_init(cmdref, ref_type == ORV_IPS_IDREF_TYPE_CMD_LOCAL ? ORV_IPS_IDREF_TYPE_CMD_LOCAL
                                                                       : ORV_IPS_IDREF_TYPE_CMD,
                       half, tag, nullptr);
    st = orv_ips_idref_ref_ptr_impl(cmd_table(), cmdref, cd, file, line);
    ORV_ASSERT(st == ORV_OK); /* it was entered just now under the session lock */
    (void)orv_ips_cmd_set_expire_time(cmdref);
    return ORV_OK;
}

orv_status_t orv_ips_cmd_get_impl(orv_ips_idref_t *sidref, orv_ips_cmd_desc_type_t type,
                                  orv_ips_idref_type_t ref_type, orv_ips_idref_t *cmdref, orv_ips_cmd_desc_t *caller_cd,
                                  const char *file, int line)
{
    orv_status_t st = orv_ips_idref_lock_impl(&orv_ips_ctx.nexus.session_table, sidref, file, line);
    if (st != ORV_OK)
        return st;
    orv_ips_session_ctx_t *s = (orv_ips_session_ctx_t *)sidref->ptr;
    st = orv_ips_cmd_get_ptr_impl(s, &s->connection, type, ref_type, cmdref, caller_cd, file, line);
    orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, sidref);
    return st;
}

/* ---- completion -------------------------------------------------------------------- */

orv_status_t _orv_ips_cmd_done(orv_ips_idref_t *cmdref, orv_status_t status, const char *file, int line)
{
    bool local = cmdref->ptr == nullptr;
    if (local && orv_ips_idref_ref(cmd_table(), cmdref) != ORV_OK)
        return ORV_IPS_E_CMD_NOT_FOUND;
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmdref->ptr;
    orv_mutex_lock(&cd->lock);
    if (cd->cmd_rc == ORV_IPS_E_NO_COMPLETION) {
        cd->cmd_rc = status;
        cd->cmd_rc_file = file;
        cd->cmd_rc_line = line;
    } else if (cd->cmd_rc != status) {
        orv_ips_log_error_internal(5, "orv_ips_cmd_done: command (%d:%d) status reset. was ~E, now ~E\n",
                                   (int)cd->sidref.id_s, (int)cd->itt, cd->cmd_rc, status);
        /* A later success never hides an earlier failure. */
        if (status != ORV_OK) {
            cd->cmd_rc = status;
            cd->cmd_rc_file = file;
            cd->cmd_rc_line = line;
        }
    }
    if (cd->common.opcode == ORV_IPS_OP_SCSI_CMD) {
        orv_timespec_t now;
        orv_gettime_mono(&now);
        orv_int64_t usec = ((orv_int64_t)now.ts_sec - (orv_int64_t)cd->start_time.ts_sec) * 1000000 +
                           ((orv_int64_t)now.ts_nsec - (orv_int64_t)cd->start_time.ts_nsec) / 1000;
        orv_histo_add_relaxed(&orv_ips_opstats.scsi_cmd_usec_histo, usec > 0 ? (orv_uint32_t)usec : 0);
    }
    cd->cmd_expire_time = orv_timespec_t{0, 0};
    orv_mutex_unlock(&cd->lock);
    if (local)
        orv_ips_idref_unref(cmd_table(), cmdref);
    return ORV_OK;
}

orv_status_t orv_ips_cmd_send_done(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref)
{
    orv_status_t st = orv_ips_idref_s_cmd_lock(sidref, cmdref);
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE("cmd send done", st);
        return st;
    }
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmdref->ptr;
    orv_ips_session_ctx_t *s = (orv_ips_session_ctx_t *)sidref->ptr;
    bool answerless;
    switch (cd->common.opcode) {
    case ORV_IPS_OP_DATA_WRITE:
    case ORV_IPS_OP_DATA_READ:
    case ORV_IPS_OP_ASYNC_EVENT:
        cd->wire_buf.data.ptr = nullptr; /* the caller's */
        cd->wire_buf.data.size = 0;
        answerless = true;
        break;
    case ORV_IPS_OP_NOP_IN:
    case ORV_IPS_OP_SCSI_RSP:
    case ORV_IPS_OP_TSK_RSP:
    case ORV_IPS_OP_LOGIN_RSP:
    case ORV_IPS_OP_TXT_RSP:
    case ORV_IPS_OP_PING_RSP:
    case ORV_IPS_OP_LOGOUT_RSP:
        answerless = true;
        break;
    case ORV_IPS_OP_NOP_OUT:
        answerless = !cd->request.nop.response;
        break;
    default:
        answerless = false;
        break;
    }
    if (answerless) {
        if (cd->cmd_rc == ORV_IPS_E_NO_COMPLETION && (st = orv_ips_cmd_done(cmdref, ORV_OK)) != ORV_OK)
            ORV_IPS_LOG_FAILURE("cmd send done", st);
        else
            orv_ips_nexus_itt_release_ptr_impl(s, &s->connection, sidref, cmdref->type, cmdref);
    }
    orv_ips_idref_s_cmd_unlock(sidref, cmdref);
    return st;
}

orv_status_t orv_ips_cmd_wait_done(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref, orv_sock_read_claim_t *claim)
{
    orv_uint32_t saved = 0;
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmdref->ptr;
    ORV_ASSERT(cd != nullptr);
    if (sidref != nullptr)
        orv_ips_idref_release(&orv_ips_ctx.nexus.session_table, sidref, &saved);
    cd->caller_wait = ORV_TRUE;
    /* From here the descriptor lives until retirement wakes us. */
    orv_ips_idref_cmd_unref_impl(cmd_table(), nullptr, cmdref, ORV_FILE_LINE);
    if (claim != nullptr)
        orv_ips_cmd_read_claimed(cd, claim);
    orv_mutex_lock(&cd->lock);
    while (cd->pst != ORV_IPS_CMD_STATE_RETIRED)
        orv_cond_wait(&cd->done, &cd->lock);
    orv_status_t rc = cd->cmd_rc;
    orv_mutex_unlock(&cd->lock);
    orv_ips_cmd_timer_cancel(cd);
    orv_ips_cmd_give_back(cd);
    orv_ips_nexus_counter_decrement(&orv_ips_ctx.nexus.cmd_counter);
    if (sidref != nullptr) {
        orv_status_t st = orv_ips_idref_restore(&orv_ips_ctx.nexus.session_table, sidref, saved);
        if (st != ORV_OK) {
            ORV_IPS_LOG_FAILURE("cmd wait done", st);
            return st;
        }
    }
    return rc;
}

/* ---- retirement ---------------------------------------------------------------------- */

void orv_ips_cmd_destroy(orv_ips_cmd_desc_t *cd)
{
    if (orv_ips_cmd_flag_test_and_clear(cd, ORV_IPS_CMD_FLAG_TIMEOUT_ARMED))
        orv_timeout_cancel(&cd->timeout);
    else
        ORV_ASSERT(!orv_timeout_is_enqueued(&cd->timeout));
    if (cd->sidref.ptr != nullptr)
        orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &cd->sidref);
    if (cd->cmd_idref.ptr != nullptr)
        orv_ips_idref_unref(cmd_table(), &cd->cmd_idref);
    orv_ips_cmd_free_owned(cd);
    if (__atomic_load_n(&cd->flags, __ATOMIC_ACQUIRE) & ORV_IPS_CMD_FLAG_ABORTED)
        __atomic_add_fetch(&orv_ips_opstats.cmd_destroy_aborted, 1, __ATOMIC_RELAXED);

    /* A logout's arguments go back after its callback, which uses them. */
    orv_ips_cmd_logout_args_t *logout_args = nullptr;
    if (cd->request_opcode == ORV_IPS_OP_LOGOUT_CMD) {
        logout_args = cd->request.logout.args;
        cd->request.logout.args = nullptr;
    }

    /* What the end needs is read now: the standard callback may give the
     * descriptor back to its pool. */
    bool shutdown = __atomic_load_n(&orv_ips_ctx.nexus.shutdown_in_progress, __ATOMIC_ACQUIRE);
    bool waits = cd->caller_wait;
    bool user_gives_back = orv_completion_is_set(&cd->callbacks.user) && !shutdown;
    bool deferred_ran = false;
    if (orv_completion_is_set(&cd->callbacks.sys)) {
        if (!shutdown && cd->callback_is_valid) {
            if (orv_ips_cmd_flag_test_and_set(cd, ORV_IPS_CMD_FLAG_CALLBACK_INVOKED)) {
                orv_ips_log_error_internal(5, "cmd_destroy: flags indicate that the callback was invoked twice "
                                              "cmd=%p\n",
                                           (void *)cd);
                orv_panic("cmd_destroy: callback invoked twice");
            }
            orv_ips_callback_fire(&cd->callbacks.sys, cd);
        } else if (shutdown && cd->type == ORV_IPS_CMD_DESC_TYPE_TASK_MGMT) {
            orv_ips_cmd_deferred_user_callback(cd);
            deferred_ran = true;
        }
    }
    if (logout_args != nullptr)
        orv_ips_mem_logout_args_put(logout_args);
    if (deferred_ran) {
        /* It woke the waiter (whose wait leaves the count) or gave the
         * descriptor back: then the count is ours to leave. */
        if (!waits)
            orv_ips_nexus_counter_decrement(&orv_ips_ctx.nexus.cmd_counter);
        return;
    }
    if (!waits) {
        /* The count drops last: a drain waiter (the shutdown) must find
         * the descriptor back in its pool. */
        if (!user_gives_back)
            orv_ips_cmd_give_back(cd);
        orv_ips_nexus_counter_decrement(&orv_ips_ctx.nexus.cmd_counter);
    } else {
        orv_ips_cmd_wake_waiter(cd);
    }
}

void orv_ips_cmd_user_callback_run(orv_ips_cmd_desc_t *cd, orv_bool_t translate, const char *incomplete_msg)
{
    if (!orv_completion_is_set(&cd->callbacks.user))
        return;
    orv_thread_ctxid_t saved;
    orv_thread_ctxid_get(&saved);
    orv_thread_ctxid_set(cd->ctxid);
    if (orv_ips_scheduler_function != nullptr &&
        orv_ips_scheduler_function(0, 0, 5, 0, &cd->alt_data, cd, nullptr, orv_ips_cmd_deferred_user_callback,
                                   nullptr) == ORV_E_IN_PROGRESS) {
        orv_thread_ctxid_set(saved);
        return;
    }
    bool keep = cd->caller_mem || cd->caller_wait;
    if (cd->cmd_rc == ORV_IPS_E_NO_COMPLETION)
        orv_ips_log_error_internal(5, incomplete_msg, (void *)cd, 0u);
    if (translate)
        cd->cmd_rc = orv_ips_cmd_translate_error(cd->cmd_rc);
    orv_ips_callback_fire(&cd->callbacks.user, cd);
    orv_thread_ctxid_set(saved);
    if (!keep)
        orv_ips_mem_cmd_desc_put(cd);
}

void orv_ips_cmd_std_callback(orv_ips_cmd_desc_t *cd, void *arg1, void *arg2)
{
    orv_ips_cmd_user_callback_run(cd, ORV_TRUE, "cmd_std_callback: command ~p not complete @ ~S\n");
}

void orv_ips_cmd_deferred_user_callback(orv_ips_cmd_desc_t *cd)
{
    if (cd->cmd_rc == ORV_IPS_E_NO_COMPLETION)
        orv_ips_log_error_internal(5, "cmd_deferred_user_callback: command ~p not complete @ ~S\n", (void *)cd, 0u);
    bool waits = cd->caller_wait, mine = cd->caller_mem;
    if (orv_completion_is_set(&cd->callbacks.user))
        orv_ips_callback_fire(&cd->callbacks.user, cd);
    if (waits)
        orv_ips_cmd_wake_waiter(cd);
    else if (!mine)
        orv_ips_mem_cmd_desc_put(cd);
}

void orv_ips_cmd_null_callback(orv_ips_cmd_desc_t *cd, void *arg1, void *arg2) {}

void orv_ips_cmd_callback_set(orv_ips_cmd_desc_t *cd, orv_ips_callback_fun_t fn, void *arg1, void *arg2)
{
    if (fn == nullptr)
        orv_completion_clear(&cd->callbacks.sys);
    else
        orv_ips_callback_set(&cd->callbacks.sys, fn, arg1, arg2);
}

void orv_ips_cmd_user_callback_set(orv_ips_cmd_desc_t *cd, const orv_ips_callback_t *ucb)
{
    if (ucb == nullptr || !orv_completion_is_set(ucb)) {
        orv_completion_clear(&cd->callbacks.user);
        return;
    }
    cd->callbacks.user = *ucb;
    orv_thread_ctxid_get(&cd->ctxid);
}

void orv_ips_cmd_login_let_go(orv_ips_cmd_desc_t *cd, orv_bool_t success)
{
    if (cd->results.login.login_status == nullptr)
        return;
    orv_opstat_end_op(&cd->request.login.timer, &orv_ips_opstats.login_cmd, success);
    cd->results.login.login_status = nullptr;
    cd->results.login.txt = nullptr;
}

/* ---- the rest ----------------------------------------------------------------------- */

orv_status_t orv_ips_cmd_translate_error(orv_status_t status)
{
    if (status < ORV_IPS_E_INTERNAL_FIRST || status > ORV_IPS_E_INTERNAL_LAST)
        return status;
    orv_ips_log_error_internal(5, "cmd_translate_error: translating ~E to ~E\n", status, ORV_IPS_E_INTERNAL);
    return ORV_IPS_E_INTERNAL;
}

orv_uint32_t orv_ips_cmd_get_pending(void)
{
    return orv_ips_nexus_counter_get(&orv_ips_ctx.nexus.cmd_counter);
}

void orv_ips_install_scheduler_function(orv_ips_scheduler_function_t fn)
{
    orv_ips_scheduler_function = fn;
}

orv_status_t orv_ips_cmd_get_target_sid(orv_ips_session_id_t sid, orv_ips_tsid_t *tsid)
{
    orv_ips_idref_t ref;
    orv_ips_idref_init(&ref, ORV_IPS_IDREF_TYPE_SESSION, sid, 0, nullptr);
    orv_status_t st = orv_ips_idref_lock(&orv_ips_ctx.nexus.session_table, &ref);
    if (st != ORV_OK)
        return st;
    *tsid = ((orv_ips_session_ctx_t *)ref.ptr)->tsid;
    orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, &ref);
    orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &ref);
    return ORV_OK;
}
