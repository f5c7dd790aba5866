/*
 * The command expiry timer, the task-query second chance and the final
 * timeout.
 */
#include "ips/orv_ips_cmd_timeout.h"

#include <stdint.h>

#include "common/orv_shutdown.h"
#include "common/orv_thread.h"
#include "common/orv_time.h"
#include "common/orv_timeout_clock.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_cfg.h"
#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_cmd_abort.h"
#include "ips/orv_ips_cmd_task_mgmt.h"
#include "ips/orv_ips_log.h"
#include "ips/orv_ips_nexus.h"
#include "ips/orv_ips_stat.h"
#include "ips/orv_ips_trace.h"

// Arms the expiry timer of commands, decides at each firing whether a command lives on, and ends
// it when it does not. A timer and a task query carry the session id and the tag, so both
// callbacks look the command up again and lock session, then command, before touching it. From
// there control goes three ways: arm again, ask the device through orv_ips_cmd_task_query, or give
// up in orv_ips_cmd_timeout_final. The query's callback takes the second decision, arming again or
// giving up. Init must run before the first arming, and orv_ips_cmd_timeout_disable waits until no
// timer procedure is running.
orv_timespec_t orv_ips_cmd_timeout_timespec;
orv_timespec_t orv_ips_cmd_initial_timeout;
orv_timespec_t orv_ips_cmd_task_mgmt_timeout;

namespace {

orv_bool_t orv_ips_cmd_timeout_enable = ORV_FALSE;
// Counts the timer procedures that passed the enable check and have not yet dropped their
// references.
unsigned orv_ips_cmd_timeout_inprogress_count = 0;
orv_mutex_t orv_ips_cmd_timeout_inprogress_lock;
orv_cond_t orv_ips_cmd_timeout_inprogress_cond;

constexpr orv_timespec_t ORV_IPS_CMD_INITIAL_TIMEOUT = {600, 0};
constexpr orv_timespec_t ORV_IPS_CMD_TASK_MGMT_TIMEOUT = {15, 0};

orv_ips_id_table_t *timeout_sessions() { return &orv_ips_ctx.nexus.session_table; }

void timeout_flow(const orv_ips_idref_t *sidref, const orv_ips_cmd_desc_t *cd, orv_uint32_t code, orv_status_t st,
                  orv_uint32_t line)
{
    if (orv_ips_trace_on(ORV_IPS_TRACE_BIT_FLOW))
        _orv_ips_trace_flow(sidref, cd != nullptr ? &cd->common : nullptr, code, st, line, nullptr, nullptr);
}

/* The delay of the command's next expiry; 0 for none. */
orv_timespec_t delay_of(const orv_ips_cmd_desc_t *cd)
{
    // Tested before the reference type, so a login gets a timer whatever kind of reference it has.
    if (cd->type == ORV_IPS_CMD_DESC_TYPE_LOGIN)
        return orv_ips_cmd_timeout_timespec;
    if (cd->du.cmd_idref_type != ORV_IPS_IDREF_TYPE_CMD)
        return orv_timespec_t{0, 0};
    if (cd->type == ORV_IPS_CMD_DESC_TYPE_TASK_MGMT)
        return orv_ips_cmd_task_mgmt_timeout;
    return orv_ips_cmd_timeout_timespec;
}

void flag_set(orv_ips_cmd_desc_t *cd, orv_uint32_t bit)
{
    // Atomic because other bits of the word change without the command lock: the id table clears
    // IN_TABLE that way, and a plain read and write could lose that change.
    __atomic_fetch_or(&cd->flags, bit, __ATOMIC_ACQ_REL);
}

void flag_clear(orv_ips_cmd_desc_t *cd, orv_uint32_t bit)
{
    __atomic_fetch_and(&cd->flags, ~bit, __ATOMIC_ACQ_REL);
}

bool flag_test(const orv_ips_cmd_desc_t *cd, orv_uint32_t bit)
{
    return (__atomic_load_n(&cd->flags, __ATOMIC_ACQUIRE) & bit) != 0;
}

void restore_settings(void *ignored)
{
    orv_ips_cmd_timeout_enable = ORV_FALSE;
}

/* Whether cd is the data-in command whose data the connection is reading. */
bool receiving_data_for(const orv_ips_session_ctx_t *s, const orv_ips_cmd_desc_t *cd)
{
    const orv_ips_connection_ctx_t *c = &s->connection;
    // The tag in partial_read counts only in the data stage; an equal tag in any other stage is
    // not a transfer under way.
    return c->read_stage == ORV_IPS_TX_SCHED_RX_DATA && c->partial_read.common_fields.itt == cd->itt;
}

} // namespace

orv_status_t orv_ips_cmd_timeout_init(orv_shutdown_list_t *sl)
{
    orv_ips_cmd_timeout_timespec.ts_sec = (orv_timespec_sec_t)orv_ips_cfg_repository.cmd_timeout_secs;
    orv_ips_cmd_timeout_timespec.ts_nsec = (orv_timespec_nsec_t)orv_ips_cfg_repository.cmd_timeout_nsecs;
    orv_ips_cmd_initial_timeout = ORV_IPS_CMD_INITIAL_TIMEOUT;
    orv_ips_cmd_task_mgmt_timeout = ORV_IPS_CMD_TASK_MGMT_TIMEOUT;
    orv_ips_cmd_timeout_inprogress_count = 0;
    orv_status_t st;
    // The chain stops at the first failure with its status in st, and the enable flag then stays
    // false.
    if ((st = orv_mutex_init_on_shutdown_list(&orv_ips_cmd_timeout_inprogress_lock, sl)) != ORV_OK ||
        (st = orv_cond_init_on_shutdown_list(&orv_ips_cmd_timeout_inprogress_cond, sl)) != ORV_OK ||
        (st = orv_shutdown_proc(sl, nullptr, restore_settings, nullptr)) != ORV_OK)
        return st;
    orv_ips_cmd_timeout_enable = ORV_TRUE;
    return ORV_OK;
}

/* ---- arming -------------------------------------------------------------------------- */

orv_status_t orv_ips_cmd_set_expire_time(orv_ips_idref_t *cmdref)
{
    // Resolves cmdref first if it holds no object. The unlock below keeps that reference, so the
    // caller still has to drop it.
    orv_status_t st = orv_ips_idref_lock(orv_ips_cmd_table(), cmdref);
    if (st != ORV_OK)
        return st;
    orv_ips_cmd_set_expire_time_nolock(cmdref);
    orv_ips_idref_unlock(orv_ips_cmd_table(), cmdref);
    return ORV_OK;
}

void orv_ips_cmd_set_expire_time_nolock(orv_ips_idref_t *cmdref)
{
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmdref->ptr;
    orv_timespec_t delay = delay_of(cd);
    if (!orv_ips_cmd_time_is_set(delay))
        return;
    /* Held at the clock's last instant: a wrapped sum is a time already
     * gone, re-armed into the past at every firing. */
    orv_timespec_add_held(&cd->cmd_expire_time, &delay);
    // The caller's deadline wins when it is earlier: with a last expiry of 1000 s and a delay of
    // 75 s the next is 1075 s, but a deadline of 1050 s pulls it to 1050 s.
    if (orv_ips_cmd_time_is_set(cd->caller_expire_time) &&
        orv_ips_cmd_time_before(cd->caller_expire_time, cd->cmd_expire_time))
        cd->cmd_expire_time = cd->caller_expire_time;
    // Set under the command lock, which the timer procedure also takes before it clears the bit,
    // so a timer that fires at once cannot clear it too early.
    flag_set(cd, ORV_IPS_CMD_FLAG_TIMEOUT_ARMED);
    orv_timespec_t none = {0, 0};
    // The timer gets ids and not pointers, so it holds no reference; a command that ended
    // meanwhile is simply not found.
    orv_timeout_add(orv_ips_cmd_timeout, (void *)(uintptr_t)cd->sidref.id_s, (void *)(uintptr_t)cd->itt,
                    cd->cmd_expire_time, none, ORV_TIMEOUT_FLAG_ABSOLUTE, &cd->timeout);
}

/* ---- the timer procedure ---------------------------------------------------------------- */

void orv_ips_cmd_timeout(orv_timeout_t *tm, void *arg1, void *arg2)
{
    // The flag test and the count go up in one locked step. The disable call therefore either sees
    // this procedure in the count or has already turned it away.
    orv_mutex_lock(&orv_ips_cmd_timeout_inprogress_lock);
    if (!orv_ips_cmd_timeout_enable) {
        orv_mutex_unlock(&orv_ips_cmd_timeout_inprogress_lock);
        return;
    }
    orv_ips_cmd_timeout_inprogress_count++;
    orv_mutex_unlock(&orv_ips_cmd_timeout_inprogress_lock);

    /* It fired; the command may arm it again below. */
    orv_timeout_cancel_noblock(tm);
    orv_timespec_t now;
    orv_timeout_gettime(&now);

    orv_ips_idref_t sidref, cmdref;
    orv_ips_idref_init(&sidref, ORV_IPS_IDREF_TYPE_SESSION, (orv_uint32_t)(uintptr_t)arg1, 0, nullptr);
    orv_ips_idref_init(&cmdref, ORV_IPS_IDREF_TYPE_CMD, (orv_uint32_t)(uintptr_t)arg1, (orv_uint32_t)(uintptr_t)arg2,
                       nullptr);
    /* The command first: an aborted or answered one (its tag gone) leaves
     * its session untouched. */
    if (orv_ips_idref_ref(orv_ips_cmd_table(), &cmdref) != ORV_OK) {
        timeout_flow(&sidref, nullptr, ORV_IPS_TRACE_FLOW__FAILURE_FINDING_CMD_FROM_TIMEOUT, ORV_OK, __LINE__);
    } else if (orv_ips_idref_ref(timeout_sessions(), &sidref) != ORV_OK) {
        timeout_flow(&sidref, nullptr, ORV_IPS_TRACE_FLOW__FAILURE_FINDING_SESSION_FROM_TIMEOUT, ORV_OK, __LINE__);
    } else if (orv_ips_idref_s_cmd_lock(&sidref, &cmdref) == ORV_OK) {
        orv_ips_session_ctx_t *s = (orv_ips_session_ctx_t *)sidref.ptr;
        orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmdref.ptr;
        if (s->device_type == ORV_IPS_DEVICE_TARGET) {
            orv_ips_log_error_internal(5, "Unexpected timeout for target\n");
        } else if (flag_test(cd, ORV_IPS_CMD_FLAG_ABORTED)) {
            /* Aborted after this procedure found it: it is ending. */
            flag_clear(cd, ORV_IPS_CMD_FLAG_TIMEOUT_ARMED);
        } else {
            flag_clear(cd, ORV_IPS_CMD_FLAG_TIMEOUT_ARMED);
            // The comparison is strict: with a deadline of 1050 s, a firing at exactly 1050 s is
            // not past it, one a nanosecond later is.
            bool past_deadline = orv_ips_cmd_time_is_set(cd->caller_expire_time) &&
                                 orv_ips_cmd_time_before(cd->caller_expire_time, now);
            bool no_second_chance = cd->type == ORV_IPS_CMD_DESC_TYPE_LOGIN ||
                                    cd->type == ORV_IPS_CMD_DESC_TYPE_TASK_MGMT || past_deadline;
            if (no_second_chance) {
                orv_ips_cmd_timeout_final(&sidref, &cmdref, ORV_IPS_E_USER_TIMEOUT);
            } else if (orv_ips_cmd_time_is_set(cd->cmd_send_time)) {
                // The timer is not armed again here. Once a query is started, or an earlier one is
                // still outstanding, its callback arms the timer or ends the command; any other
                // status ends the command now.
                orv_status_t st = orv_ips_cmd_task_query(&sidref, cd);
                if (st != ORV_OK && st != ORV_E_IN_PROGRESS)
                    orv_ips_cmd_timeout_final(&sidref, &cmdref, st);
            } else {
                // A command not yet sent is measured from its start, not from its last expiry.
                // Started at 1000 s with expiries every 75 s from 1075 s on, it is armed again
                // through the firing at 1525 s; the one at 1600 s reaches the limit and ends it.
                orv_timespec_t limit = cd->cmd_start_time;
                orv_timespec_add_held(&limit, &orv_ips_cmd_initial_timeout);
                if (orv_ips_cmd_time_before(now, limit))
                    orv_ips_cmd_set_expire_time_nolock(&cmdref);
                else
                    orv_ips_cmd_timeout_final(&sidref, &cmdref, ORV_IPS_E_CMD_TIMED_OUT);
            }
        }
        orv_ips_idref_s_cmd_unlock(&sidref, &cmdref);
    }
    // A pointer is set only where the lookup succeeded, so just the references taken are dropped.
    // This comes after the unlock, and since it may free the command, cd must not be used from
    // here on.
    if (cmdref.ptr != nullptr)
        orv_ips_idref_cmd_unref_impl(orv_ips_cmd_table(), nullptr, &cmdref, ORV_FILE_LINE);
    if (sidref.ptr != nullptr)
        orv_ips_idref_unref(timeout_sessions(), &sidref);

    orv_mutex_lock(&orv_ips_cmd_timeout_inprogress_lock);
    // Only the last procedure out wakes the waiter, and only once the flag is off; in normal
    // running nobody waits on the condition.
    if (--orv_ips_cmd_timeout_inprogress_count == 0 && !orv_ips_cmd_timeout_enable)
        orv_cond_broadcast(&orv_ips_cmd_timeout_inprogress_cond);
    orv_mutex_unlock(&orv_ips_cmd_timeout_inprogress_lock);
}

/* ---- the task query ---------------------------------------------------------------------- */

orv_status_t orv_ips_cmd_task_query(orv_ips_idref_t *sidref, orv_ips_cmd_desc_t *cd)
{
    timeout_flow(sidref, cd, ORV_IPS_TRACE_FLOW__CMD_TASK_QUERY__ENTER, ORV_OK, __LINE__);
    __atomic_add_fetch(&orv_ips_opstats.timeouts, 1, __ATOMIC_RELAXED);
    // The bit also stays up after a query has led to the final timeout, so a late expiry starts no
    // second query for a command that is ending.
    if (flag_test(cd, ORV_IPS_CMD_FLAG_TASK_QUERY_IN_FLIGHT)) {
        __atomic_add_fetch(&orv_ips_opstats.task_query_in_flight, 1, __ATOMIC_RELAXED);
        timeout_flow(sidref, cd, ORV_IPS_TRACE_FLOW__CMD_TASK_QUERY__IN_FLIGHT, ORV_E_IN_PROGRESS, __LINE__);
        return ORV_E_IN_PROGRESS;
    }
    /* The bit goes up before the record can run on another thread. */
    flag_set(cd, ORV_IPS_CMD_FLAG_TASK_QUERY_IN_FLIGHT);
    orv_status_t st = orv_ips_cmd_task_mgmt_start(cd, ORV_IPS_TASK_FUNCTION_QUERY_TASK,
                                                  orv_ips_cmd_task_query__callback, &orv_ips_opstats.task_query);
    if (st != ORV_OK) {
        // Taken back because no callback will come to clear it.
        flag_clear(cd, ORV_IPS_CMD_FLAG_TASK_QUERY_IN_FLIGHT);
        timeout_flow(sidref, cd, ORV_IPS_TRACE_FLOW__CMD_TASK_QUERY__OOM, st, __LINE__);
        return st;
    }
    timeout_flow(sidref, cd, ORV_IPS_TRACE_FLOW__CMD_TASK_QUERY__TASK_QUERY_START, ORV_OK, __LINE__);
    return ORV_OK;
}

void orv_ips_cmd_task_query__callback(orv_ips_cmd_desc_t *task_cd, void *arg, void *unused)
{
    orv_ips_cmd_task_mgmt_op_t *op = (orv_ips_cmd_task_mgmt_op_t *)arg;
    // During shutdown only the record goes back; the command is neither looked up, armed nor
    // ended.
    if (__atomic_load_n(&orv_ips_ctx.nexus.shutdown_in_progress, __ATOMIC_ACQUIRE)) {
        orv_ips_cmd_task_mgmt_put(op);
        return;
    }
    orv_uint8_t response = 0;
    orv_status_t status = orv_ips_cmd_task_mgmt_outcome(task_cd, op, &response);
    orv_ips_idref_t sidref, cmdref;
    orv_ips_idref_init(&sidref, ORV_IPS_IDREF_TYPE_SESSION, op->sid, 0, nullptr);
    orv_ips_idref_init(&cmdref, ORV_IPS_IDREF_TYPE_CMD, op->sid, op->cmdid, nullptr);
    timeout_flow(&sidref, nullptr, ORV_IPS_TRACE_FLOW__CMD_TASK_QUERY__CALLBACK_ENTER, status, __LINE__);
    // Becomes true only when the command was found and armed again; it is the result handed to the
    // query statistic at the end.
    bool confirmed = false;
    // The steps stop at the first failure, and the pointer tests below drop whatever references
    // were taken by then. A failed lock call leaves neither lock held.
    if (orv_ips_idref_ref(timeout_sessions(), &sidref) != ORV_OK ||
        orv_ips_idref_ref(orv_ips_cmd_table(), &cmdref) != ORV_OK ||
        orv_ips_idref_s_cmd_lock(&sidref, &cmdref) != ORV_OK) {
        /* The command ended while the device was asked. */
        __atomic_add_fetch(&orv_ips_opstats.cmd_finish_during_task_query, 1, __ATOMIC_RELAXED);
        timeout_flow(&sidref, nullptr, ORV_IPS_TRACE_FLOW__CMD_TASK_QUERY__CALLBACK_NO_CMD, status, __LINE__);
    } else {
        orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmdref.ptr;
        flag_clear(cd, ORV_IPS_CMD_FLAG_TASK_QUERY_IN_FLIGHT);
        // Only an OK status together with FUNCTION_COMPLETE keeps the command. A failing status,
        // say 5, is passed on as the command's own ending; an OK status with any other response
        // ends it as ORV_IPS_E_CMD_TIMED_OUT.
        if (status != ORV_OK || response != ORV_IPS_TASK_RSP_FUNCTION_COMPLETE) {
            /* No further query: the ending is not repeated. */
            flag_set(cd, ORV_IPS_CMD_FLAG_TASK_QUERY_IN_FLIGHT);
            if (status == ORV_OK && response == ORV_IPS_TASK_RSP_TASK_NOT_FOUND)
                orv_ips_log_error_internal(5, "Task Mgmt Query Response: 'Task not found' for id=(~u:~u)\n",
                                           op->sid, op->cmdid);
            orv_ips_cmd_timeout_final(&sidref, &cmdref, status != ORV_OK ? status : ORV_IPS_E_CMD_TIMED_OUT);
        } else {
            orv_ips_session_ctx_t *s = (orv_ips_session_ctx_t *)sidref.ptr;
            orv_timeout_gettime(&s->last_successful_timeout_task_query);
            // Counts from the previous expiry and not from the reply: after an expiry at 1075 s
            // and a reply at 1077 s, the next one is at 1150 s, unless the caller's deadline is
            // earlier.
            orv_ips_cmd_set_expire_time_nolock(&cmdref);
            confirmed = true;
        }
        orv_ips_idref_s_cmd_unlock(&sidref, &cmdref);
        // cd is still valid after the unlock, because the reference in cmdref is dropped only
        // below.
        timeout_flow(&sidref, cd, ORV_IPS_TRACE_FLOW__CMD_TASK_QUERY__CALLBACK_DONE, status, __LINE__);
    }
    if (cmdref.ptr != nullptr)
        orv_ips_idref_cmd_unref_impl(orv_ips_cmd_table(), nullptr, &cmdref, ORV_FILE_LINE);
    if (sidref.ptr != nullptr)
        orv_ips_idref_unref(timeout_sessions(), &sidref);
    orv_opstat_end_op(&op->timer, &orv_ips_opstats.task_query, confirmed);
    // Goes last, since the ids and the timer in the record are used up to here.
    orv_ips_cmd_task_mgmt_put(op);
}

/* ---- giving up ---------------------------------------------------------------------------- */

void orv_ips_cmd_timeout_final(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref, orv_status_t status)
{
    // Both references must be resolved and locked. They are locked again on return, but the
    // session path below gives both locks up for a while, so callers must not rely on state they
    // read before the call.
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmdref->ptr;
    orv_ips_session_ctx_t *s = (orv_ips_session_ctx_t *)sidref->ptr;
    __atomic_add_fetch(&orv_ips_opstats.timeout_final, 1, __ATOMIC_RELAXED);
    flag_set(cd, ORV_IPS_CMD_FLAG_TIMED_OUT);
    orv_ips_cmd_print_timeout_info(cd, sidref, "IPS command timeout");
    // Cleared only after the report call, which gets the command with its expiry still set.
    cd->cmd_expire_time = orv_timespec_t{0, 0};
    orv_status_t st = orv_ips_cmd_abort(sidref, cmdref, status);
    if (st != ORV_OK)
        orv_ips_log_error_internal(5, "cmd_timeout_final: could not abort command ~E\n", st);
    if (!receiving_data_for(s, cd) && cd->request_opcode != ORV_IPS_OP_LOGIN_CMD)
        return;
    /* The byte stream or the login cannot go on without this command. */
    orv_ips_log_error_internal(5, "aborting session after timed out cmd %d\n", (int)cd->itt);
    s->data_cmd_timed_out = ORV_TRUE;
    // Lock counts belong to one reference record, so a lock taken through abort_ref would not see
    // the hold that sidref has and would wait for it. Both holds are given up first, command
    // before session; the references stay, so both objects remain allocated.
    orv_uint32_t saved_s = 0, saved_c = 0;
    orv_ips_idref_release(orv_ips_cmd_table(), cmdref, &saved_c);
    orv_ips_idref_release(timeout_sessions(), sidref, &saved_s);
    orv_ips_idref_t abort_ref;
    orv_ips_idref_init(&abort_ref, ORV_IPS_IDREF_TYPE_SESSION, sidref->id_s, 0, nullptr);
    st = orv_ips_nexus_session_abort(&abort_ref, ORV_IPS_E_CMD_TIMED_OUT, ORV_FALSE);
    if (st != ORV_OK)
        orv_ips_log_error_internal(5, "cmd_timeout_final: could not abort session ~E\n", st);
    // Taken back in lock order, session then command, with the saved depths, so that the caller's
    // own unlock still balances.
    if ((st = orv_ips_idref_restore(timeout_sessions(), sidref, saved_s)) != ORV_OK ||
        (st = orv_ips_idref_restore(orv_ips_cmd_table(), cmdref, saved_c)) != ORV_OK)
        orv_ips_log_error_internal(5, "Unexpected failure relocking session during timeout - ~E\n", st);
}

void orv_ips_cmd_timeout_disable(void *ignored)
{
    // Clearing the flag first keeps new procedures out, so the count can only fall. A timer
    // procedure must not call this, as it would wait for its own count; nor may a caller hold a
    // session or command lock that a running procedure needs.
    orv_mutex_lock(&orv_ips_cmd_timeout_inprogress_lock);
    orv_ips_cmd_timeout_enable = ORV_FALSE;
    while (orv_ips_cmd_timeout_inprogress_count != 0)
        orv_cond_wait(&orv_ips_cmd_timeout_inprogress_cond, &orv_ips_cmd_timeout_inprogress_lock);
    orv_mutex_unlock(&orv_ips_cmd_timeout_inprogress_lock);
}
