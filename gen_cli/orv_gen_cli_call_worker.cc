/*
 * The call worker: one op from binding to its final status, as an explicit
 * state machine. Each state stores its successor before it acts, so a
 * re-entry after an asynchronous bind, RPC or wait lands in the state that
 * started it. The worker holds no lock across states; it takes
 * orv_gen_cli_lock only to set up a wait, a binding's server-version table
 * spin lock to read or write an entry, and stats_spinlock for the
 * downgrade counters.
 *
 * Invariants: a binding is released before every wait and deprecated after
 * a network-class failure; a version step-down keeps it; bind attempts and
 * the delay count persist across the whole call.
 */
#include <cstring>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_time.h"
#include "common/orv_timeout_clock.h"
#include "gen_cli/orv_gen_cli.h"
#include "gen_cli/orv_gen_cli_trace.h"

namespace {

enum : orv_status_t {
    ORV_E_RPC_TIMEOUT = 2025,
    ORV_E_RPC_INVALID_OPCODE = 2302,
    ORV_E_RPC_UNKNOWN_FN = 2036,
};
constexpr orv_uint64_t NS_PER_SEC = 1000000000ull;

/* Where a step stopped: go on with the op's (new) state, or end with st. */
struct step {
    bool next;
    orv_status_t st;
};
constexpr step go_on() { return {true, ORV_OK}; }
constexpr step done(orv_status_t st) { return {false, st}; }

orv_uint32_t *worker_res_word(void *res, orv_uint64_t off)
{
    return reinterpret_cast<orv_uint32_t *>(static_cast<char *>(res) + off);
}

orv_status_t slot(const orv_gen_cli_op_t *op, orv_uint32_t n) { return orv_gen_cli_slot(op->gc, n); }

bool opt(const orv_gen_cli_op_t *op, orv_uint32_t n) { return op->options[n] != 0; }

/* Set by the timer queue's abort under orv_gen_cli_lock; read between
 * steps without it. */
bool aborted(const orv_gen_cli_op_t *op) { return __atomic_load_n(&op->aborted, __ATOMIC_RELAXED) != 0; }

bool deadline_passed(const orv_timespec_t *now, const orv_timespec_t *dl)
{
    if (dl->ts_sec == 0 && dl->ts_nsec == 0)
        return false;
    return now->ts_sec > dl->ts_sec || (now->ts_sec == dl->ts_sec && now->ts_nsec >= dl->ts_nsec);
}

orv_uint64_t ts_ns(const orv_timespec_t &t) { return (orv_uint64_t)t.ts_sec * NS_PER_SEC + t.ts_nsec; }
orv_timespec_t ns_ts(orv_uint64_t ns)
{
    return orv_timespec_t{(orv_uint32_t)(ns / NS_PER_SEC), (orv_uint32_t)(ns % NS_PER_SEC)};
}

void timing(orv_gen_cli_op_t *op, orv_opstat_t *stat, orv_timer_cc64_t *timer, orv_uint32_t *begun, bool begin,
            bool successful)
{
    orv_gen_cli_call_profile_t *prof = op->profile;
    if (stat == nullptr || (begin ? *begun : !*begun))
        return;
    prof->timing_stat_lock_proc(op->gc, prof->timing_stat_arg);
    if (begin)
        orv_opstat_begin_op(timer, stat);
    else
        orv_opstat_end_op(timer, stat, successful);
    prof->timing_stat_unlock_proc(op->gc, prof->timing_stat_arg);
    *begun = begin;
}

/* Logs and traces a translation the worker itself makes. */
void note_translation(orv_gen_cli_op_t *op, orv_status_t from, orv_status_t to, int line)
{
    orv_gen_cli_t *gc = op->gc;
    if (*gc->print_error_translations)
        orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE, "%s: %s translating ~E -> ~E ~S %s:%d\n", gc->name,
                op->profile->op_name, from, to, 0u, __FILE__, line);
    orv_gen_cli_trace_errtrans(gc, orv_gen_cli_trace_event(op->profile, 13), op, from, to, line);
}

/* The worker's end: an end record (event +15) and the status. */
step finish(orv_gen_cli_op_t *op, orv_status_t st, int line)
{
    orv_gen_cli_trace_simple(op->gc, ORV_TRACE_CLICALL_END, orv_gen_cli_trace_event(op->profile, 15), op, st, line);
    return done(st);
}

/* Frees what the stub decoded into the received result records. */
void free_received(orv_gen_cli_op_t *op)
{
    orv_gen_cli_call_profile_t *prof = op->profile;
    struct {
        void **rec;
        const orv_gen_cli_call_profile_t *p;
    } parts[] = {{&op->rpc_res_received, prof},
                 {&op->get_r_cap_rpc_res_received, prof->piggyback_get_r_cap},
                 {&op->start_write_rpc_res_received, prof->piggyback_start_write}};
    for (auto &r : parts) {
        if (*r.rec != nullptr && r.p != nullptr && r.p->res_rpc_free != nullptr)
            r.p->res_rpc_free(*r.rec);
        *r.rec = nullptr;
    }
}

/* Moves to the next lower acceptable version on the same binding. */
step step_down(orv_gen_cli_op_t *op)
{
    orv_gen_cli_call__op_reset(op, ORV_FALSE);
    orv_gen_cli_call_profile_t *lower = op->profile->next_lower_version;
    if (op->profile == op->profile_min || lower == nullptr)
        return finish(op, slot(op, ORV_GEN_CLI_SLOT_CANNOT_DOWNGRADE), __LINE__);
    op->profile = lower;
    orv_status_t rc = orv_gen_cli_call__op_setup(op);
    if (rc != ORV_OK)
        return done(rc); /* op setup traced it */
    /* The bind hook wrote a chosen manager into the RPC args op setup
     * just rebuilt; the binding still names it. */
    if (lower->target_kind == ORV_GEN_CLI_TARGET_BIND_HOOK_CHOOSES && op->binding_held)
        memcpy(op->target, &op->binding.mgr_id, sizeof(orv_uint64_t));
    op->state = ORV_GEN_CLI_STATE_RPC;
    return go_on();
}

orv_uint32_t *version_entry(orv_gen_cli_op_t *op)
{
    const orv_gen_cli_call_profile_t *prof = op->profile;
    orv_uint64_t off = prof->version_table_base + prof->version_table_slot;
    ORV_ASSERT(off % 4 == 0 && off / 4 < ORV_RM_BINDCACHE_BINDING_DATA_WORDS);
    return &op->server_version_table->area[off / 4];
}

/* ---- state 1, bind ------------------------------------------------------- */

step bind_outcome(orv_gen_cli_op_t *op, orv_status_t st);

step state_bind(orv_gen_cli_op_t *op)
{
    orv_gen_cli_t *gc = op->gc;
    orv_gen_cli_call_profile_t *prof = op->profile;
    if (aborted(op))
        return finish(op, slot(op, ORV_GEN_CLI_SLOT_ABORTED), __LINE__);
    orv_timeout_gettime(&op->now);
    if (deadline_passed(&op->now, op->deadline))
        return finish(op, ORV_E_RPC_TIMEOUT, __LINE__);
    if (!op->from_wait && ++op->bind_attempts > orv_gen_cli_tunable_get(&gc->try_limit))
        return finish(op, slot(op, ORV_GEN_CLI_SLOT_MAX_RETRY), __LINE__);
    op->from_wait = 0;
    orv_gen_cli_trace_simple(gc, ORV_TRACE_CLICALL_START, orv_gen_cli_trace_event(prof, 2), op, 0, __LINE__);
    op->bind_phase = 1;
    static const struct {
        orv_uint32_t opt, bits;
    } bind_bits[] = {{ORV_GEN_CLI_OPT_NO_DELAY_RETRY, 0x80},
                     {ORV_GEN_CLI_OPT_BIND_300, 0x300},
                     {ORV_GEN_CLI_OPT_BIND_1, 0x1},
                     {ORV_GEN_CLI_OPT_BIND_400, 0x400},
                     {ORV_GEN_CLI_OPT_BIND_800, 0x800}};
    op->bind_flags = gc->bind_flags;
    for (auto &b : bind_bits)
        if (opt(op, b.opt))
            op->bind_flags |= b.bits;
    op->bind_deadline = *op->deadline;
    if (op->bind_time_limit != 0) {
        orv_timespec_t limit = {op->now.ts_sec + op->bind_time_limit, op->now.ts_nsec};
        bool unbounded = op->deadline->ts_sec == 0 && op->deadline->ts_nsec == 0;
        if (unbounded || ts_ns(limit) < ts_ns(*op->deadline))
            op->bind_deadline = limit;
    }
    timing(op, prof->timing_stat_bindcache, &op->bind_timer, &op->bind_timing_begun, true, false);
    bool async = orv_completion_is_set(&op->completion);
    orv_completion_t c = {};
    if (async)
        c = orv_completion_res(orv_gen_cli_call__bindcache_call_done, op, nullptr);
    bool no_deadline = op->bind_deadline.ts_sec == 0 && op->bind_deadline.ts_nsec == 0;
    memset(static_cast<void *>(&op->binding), 0, sizeof(op->binding));
    orv_status_t rc = prof->bindcache_get_proc(op->bind_flags, op->realm_name_p, op->target,
                                               no_deadline ? nullptr : &op->bind_deadline, c, &op->binding);
    if (rc == ORV_E_IN_PROGRESS)
        return done(ORV_E_IN_PROGRESS);
    return bind_outcome(op, rc == ORV_OK ? op->binding.status : rc);
}

step bind_outcome(orv_gen_cli_op_t *op, orv_status_t st)
{
    orv_gen_cli_t *gc = op->gc;
    orv_gen_cli_call_profile_t *prof = op->profile;
    if (st == ORV_OK) {
        timing(op, prof->timing_stat_bindcache, &op->bind_timer, &op->bind_timing_begun, false, true);
        op->binding_held = 1;
        if (prof->res_carries_binding_data &&
            orv_rm_bindcache_binding_data_from_res(&op->binding, &op->server_version_table) != ORV_OK)
            op->server_version_table = nullptr;
        op->bind_phase = 0;
        op->state = ORV_GEN_CLI_STATE_RPC;
        return go_on();
    }
    timing(op, prof->timing_stat_bindcache, &op->bind_timer, &op->bind_timing_begun, false, false);
    if (*gc->print_errors)
        orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE, "%s: %s failed bindcache_get: ~E op %p ~S %s:%d\n", gc->name,
                prof->op_name, st, static_cast<void *>(op), 0u, __FILE__, __LINE__);
    orv_gen_cli_trace_simple(gc, ORV_TRACE_CLICALL_END, orv_gen_cli_trace_event(prof, 10), op, st, __LINE__);
    orv_status_t answer = gc->retry_bindcache_call_proc(op, gc, st);
    op->bind_status_translated = answer;
    if (answer == ORV_OK) {
        if (!opt(op, ORV_GEN_CLI_OPT_NO_BIND_RETRY)) {
            op->options[ORV_GEN_CLI_OPT_DELAYED] = 0;
            op->state = ORV_GEN_CLI_STATE_DELAY_JITTERED;
            op->delay_status = st;
            return go_on();
        }
        if (opt(op, ORV_GEN_CLI_OPT_BIND_300))
            op->translate = 0;
        return finish(op, st, __LINE__);
    }
    if (opt(op, ORV_GEN_CLI_OPT_BIND_300)) {
        op->translate = 0;
        return finish(op, st, __LINE__);
    }
    if (op->translate && answer != st) {
        note_translation(op, st, answer, __LINE__);
        return finish(op, answer, __LINE__);
    }
    return finish(op, st, __LINE__);
}

/* ---- state 2, RPC -------------------------------------------------------- */

step rpc_outcome(orv_gen_cli_op_t *op, orv_status_t stub_rc, orv_status_t st);

step state_rpc(orv_gen_cli_op_t *op)
{
    orv_gen_cli_t *gc = op->gc;
    orv_gen_cli_call_profile_t *prof = op->profile;
    if (!opt(op, ORV_GEN_CLI_OPT_INTERRUPTIBLE)) {
        op->rpc_flags |= 1;
    } else if (orv_timer_queue_interrupted()) {
        orv_status_t st = slot(op, ORV_GEN_CLI_SLOT_INTERRUPTED);
        return rpc_outcome(op, st, st);
    }
    if (aborted(op)) {
        orv_status_t st = slot(op, ORV_GEN_CLI_SLOT_ABORTED);
        return rpc_outcome(op, st, st);
    }
    if (op->server_version_table != nullptr) {
        orv_spinlock_lock(&op->server_version_table->crit);
        orv_uint32_t accepted = *version_entry(op);
        orv_spinlock_unlock(&op->server_version_table->crit);
        if (accepted != 0 && accepted < prof->index.call_vers)
            return step_down(op);
    }
    /* An asynchronous bind names the chosen manager in the binding only. */
    if (prof->target_kind == ORV_GEN_CLI_TARGET_BIND_HOOK_CHOOSES && op->binding_held && op->binding.mgr_id != 0)
        memcpy(op->target, &op->binding.mgr_id, sizeof(orv_uint64_t));
    if (prof->target_kind == ORV_GEN_CLI_TARGET_MGR_ID || prof->target_kind == ORV_GEN_CLI_TARGET_BIND_HOOK_CHOOSES)
        memcpy(&op->target_desc[1], op->target, sizeof(orv_uint64_t));
    orv_gen_cli_trace_vers(gc, ORV_TRACE_CLICALL_VERS_SENT, orv_gen_cli_trace_event(prof, 4), prof->index.call_vers,
                           op, (orv_uint64_t)(uintptr_t)op->binding.binding, 0, __LINE__);
    orv_gen_cli_call__cook_rpc_args(gc, prof, op->buf[0]);
    if (op->get_r_cap_args_converted)
        orv_gen_cli_call__cook_rpc_args(gc, prof->piggyback_get_r_cap, op->buf[2]);
    if (op->start_write_args_converted)
        orv_gen_cli_call__cook_rpc_args(gc, prof->piggyback_start_write, op->buf[4]);
    timing(op, prof->timing_stat_rpc, &op->rpc_timer, &op->rpc_timing_begun, true, false);
    orv_gen_cli_rpc_done_t rpc_done = nullptr;
    if (orv_completion_is_set(&op->completion))
        rpc_done = prof->piggyback_start_write != nullptr  ? orv_gen_cli_generic_call__rpc_done_rwcap
                   : prof->piggyback_get_r_cap != nullptr ? orv_gen_cli_generic_call__rpc_done_rcap
                                                          : orv_gen_cli_generic_call__rpc_done;
    op->rpc_res_received = op->get_r_cap_rpc_res_received = op->start_write_rpc_res_received = nullptr;
    orv_status_t rc = prof->stub_core(op->binding.binding, op->deadline, op->rpc_flags, op->target_desc,
                                      op->caller_ctx, op->caller_value, &op->binding, op->request_ctx, rpc_done, op,
                                      op->buf);
    if (rc == ORV_E_IN_PROGRESS)
        return done(ORV_E_IN_PROGRESS);
    orv_status_t st = rc;
    if (rc == ORV_OK) {
        st = *worker_res_word(op->buf[1], prof->rpc_res_status_offset);
        op->rpc_res_received = op->buf[1];
        /* The stub decodes a piggyback's part whether or not the caller
         * asked for it; what it holds is released with the rest. */
        if (prof->piggyback_get_r_cap != nullptr)
            op->get_r_cap_rpc_res_received = op->buf[3];
        if (prof->piggyback_start_write != nullptr)
            op->start_write_rpc_res_received = op->buf[5];
    }
    return rpc_outcome(op, rc, st);
}

/* Converts one received piggyback result into the caller's. */
void piggyback_result(orv_gen_cli_op_t *op, const orv_gen_cli_call_profile_t *pb, void **received, void *caller_res,
                      const char *what)
{
    if (*received == nullptr || pb == nullptr)
        return;
    if (caller_res != nullptr) {
        orv_status_t rc = pb->rpc_to_res(*received, caller_res);
        if (rc != ORV_OK) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "%s: failed %s_rpc_v~u_to_res() for %s: ~E at ~F\n", op->gc->name,
                    what, pb->index.call_vers, op->profile->op_name, rc);
            memset(caller_res, 0, (size_t)pb->res_size);
            *worker_res_word(caller_res, pb->res_status_offset) = rc;
        } else {
            *worker_res_word(caller_res, pb->res_version_offset) = pb->index.call_vers;
        }
    }
    if (pb->res_rpc_free != nullptr)
        pb->res_rpc_free(*received);
    *received = nullptr;
}

step rpc_outcome(orv_gen_cli_op_t *op, orv_status_t stub_rc, orv_status_t st)
{
    orv_gen_cli_t *gc = op->gc;
    orv_gen_cli_call_profile_t *prof = op->profile;
    timing(op, prof->timing_stat_rpc, &op->rpc_timer, &op->rpc_timing_begun, false, stub_rc == ORV_OK);
    if (st != ORV_OK) {
        if (gc->rpc_error_handler_proc != nullptr)
            gc->rpc_error_handler_proc(op, gc, st);
        if (*gc->print_errors)
            orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE, "%s: %s failed rpc: ~E ~S %s:%d\n", gc->name, prof->op_name, st, 0u,
                    __FILE__, __LINE__);
        orv_gen_cli_trace_vers(gc, ORV_TRACE_CLICALL_VERS_FAILED, orv_gen_cli_trace_event(prof, 12),
                               prof->index.call_vers, op, 0, st, __LINE__);
    }
    if (st == slot(op, ORV_GEN_CLI_SLOT_VERSION_TOO_NEW) || st == ORV_E_RPC_INVALID_OPCODE ||
        st == ORV_E_RPC_UNKNOWN_FN) {
        if (prof->downgrade_counter != nullptr) {
            orv_spinlock_lock(&gc->stats_spinlock);
            (*prof->downgrade_counter)++;
            orv_spinlock_unlock(&gc->stats_spinlock);
        }
        if (op->server_version_table != nullptr) {
            orv_spinlock_lock(&op->server_version_table->crit);
            *version_entry(op) = prof->index.call_vers - 1;
            orv_spinlock_unlock(&op->server_version_table->crit);
        }
        if (stub_rc == ORV_OK)
            free_received(op);
        return step_down(op);
    }
    orv_uint32_t deprecate = 0;
    if (gc->delay_retry_error_proc(gc, prof, st, &deprecate)) {
        if (deprecate)
            orv_gen_cli_call__bindcache_deprecate_release(op);
        if (stub_rc == ORV_OK)
            free_received(op);
        op->options[ORV_GEN_CLI_OPT_DELAYED] = 1;
        op->delay_status = st;
        op->state = st == slot(op, ORV_GEN_CLI_SLOT_DELAY_RETRY_FIXED) ? ORV_GEN_CLI_STATE_DELAY_FIXED
                                                                        : ORV_GEN_CLI_STATE_DELAY_GROWING;
        return go_on();
    }
    if (deprecate)
        orv_gen_cli_call__bindcache_deprecate_release(op);
    if (gc->network_error_proc != nullptr ? gc->network_error_proc(st) : orv_gen_cli_is_network_error(st)) {
        orv_gen_cli_call__bindcache_deprecate_release(op);
        if (opt(op, ORV_GEN_CLI_OPT_NO_REBIND))
            return finish(op, st, __LINE__);
        if (!prof->rebind_on_network_failure)
            return finish(op, slot(op, ORV_GEN_CLI_SLOT_RETRIES_DISALLOWED), __LINE__);
        if (stub_rc == ORV_OK)
            free_received(op);
        op->state = ORV_GEN_CLI_STATE_BIND;
        return go_on();
    }
    if (stub_rc != ORV_OK) {
        if (gc->deprecate_on_any_error)
            orv_gen_cli_call__bindcache_deprecate_release(op);
        return finish(op, st, __LINE__);
    }
    /* The RPC went through; the server's status may still be a failure. */
    orv_status_t rc = prof->rpc_to_res != nullptr ? prof->rpc_to_res(op->rpc_res_received, op->res) : ORV_OK;
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "%s: failed op->profile->rpc_v~u_to_res() for %s: ~E at ~F\n", gc->name,
                prof->index.call_vers, prof->op_name, rc);
        memset(op->res, 0, (size_t)prof->res_size);
        free_received(op);
        return finish(op, rc, __LINE__);
    }
    *worker_res_word(op->res, prof->res_version_offset) = prof->index.call_vers;
    if (prof->res_rpc_free != nullptr)
        prof->res_rpc_free(op->rpc_res_received);
    op->rpc_res_received = nullptr;
    piggyback_result(op, prof->piggyback_get_r_cap, &op->get_r_cap_rpc_res_received, op->caller_get_r_cap_res,
                     "obj_get_r_capability");
    piggyback_result(op, prof->piggyback_start_write, &op->start_write_rpc_res_received, op->caller_start_write_res,
                     "obj_start_write");
    return finish(op, st, __LINE__);
}

/* ---- state 3, wait ------------------------------------------------------- */

step wait_ended(orv_gen_cli_op_t *op, orv_status_t st)
{
    op->bind_phase = 0;
    if (st != ORV_OK)
        return finish(op, st, __LINE__);
    orv_gen_cli_trace_simple(op->gc, ORV_TRACE_CLICALL_END, orv_gen_cli_trace_event(op->profile, 7), op, 0,
                             __LINE__);
    op->from_wait = 1;
    op->state = ORV_GEN_CLI_STATE_BIND;
    return go_on();
}

/* The delay limit is reached: what the call ends with. */
step give_up(orv_gen_cli_op_t *op, orv_status_t st)
{
    orv_status_t t = st;
    if (op->bind_phase) {
        orv_status_t answer = op->gc->retry_bindcache_call_proc(op, op->gc, st);
        if (answer != ORV_OK)
            t = answer;
        else if (opt(op, ORV_GEN_CLI_OPT_BIND_300))
            op->translate = 0;
        else
            t = slot(op, ORV_GEN_CLI_SLOT_NETWORK_TRANSLATED);
    } else if (opt(op, ORV_GEN_CLI_OPT_DELAYED)) {
        t = orv_gen_cli_is_network_error(st) ? slot(op, ORV_GEN_CLI_SLOT_NETWORK_TRANSLATED)
                                             : slot(op, ORV_GEN_CLI_SLOT_MAX_DELAY_RETRY);
    }
    if (op->translate && t != st) {
        note_translation(op, st, t, __LINE__);
        st = t;
    }
    return finish(op, st, __LINE__);
}

step state_wait(orv_gen_cli_op_t *op)
{
    orv_gen_cli_t *gc = op->gc;
    orv_status_t st = op->delay_status;
    if (opt(op, ORV_GEN_CLI_OPT_NO_DELAY_RETRY)) {
        if (op->bind_phase && opt(op, ORV_GEN_CLI_OPT_BIND_300))
            op->translate = 0;
        return finish(op, st, __LINE__);
    }
    if (aborted(op))
        return finish(op, slot(op, ORV_GEN_CLI_SLOT_ABORTED), __LINE__);
    orv_gen_cli_call__bindcache_release(op);
    if (++op->delay_count >= op->delay_limit)
        return give_up(op, st);

    orv_gen_cli_trace_simple(gc, ORV_TRACE_CLICALL_START, orv_gen_cli_trace_event(op->profile, 6), op, st,
                             __LINE__);
    orv_uint32_t secs = op->delay.ts_sec;
    orv_mutex_lock(&orv_gen_cli_lock);
    if (op->aborted || !gc->enabled) {
        op->aborted = 1;
        orv_mutex_unlock(&orv_gen_cli_lock);
        return finish(op, slot(op, ORV_GEN_CLI_SLOT_ABORTED), __LINE__);
    }
    if (orv_completion_is_set(&op->completion)) {
        orv_timer_queue_op_set_mode(&op->tq, ORV_TIMER_QUEUE_MODE_ASYNC);
        orv_timer_queue_insert(&op->tq, &secs);
        orv_mutex_unlock(&orv_gen_cli_lock);
        return done(ORV_E_IN_PROGRESS);
    }
    orv_timer_queue_op_set_mode(&op->tq, ORV_TIMER_QUEUE_MODE_SYNC);
    orv_timer_queue_insert(&op->tq, &secs);
    bool interruptible = opt(op, ORV_GEN_CLI_OPT_INTERRUPTIBLE);
    if (interruptible)
        orv_timer_queue_wait_on_cond_impsig_ok(&op->tq);
    else
        orv_timer_queue_wait_on_cond(&op->tq);
    if (op->tq.in_wheel)
        (void)orv_timer_queue_op_remove(&op->tq);
    orv_status_t wst = op->aborted                                      ? slot(op, ORV_GEN_CLI_SLOT_ABORTED)
                       : interruptible && orv_timer_queue_interrupted() ? slot(op, ORV_GEN_CLI_SLOT_INTERRUPTED)
                                                                        : ORV_OK;
    orv_mutex_unlock(&orv_gen_cli_lock);
    return wait_ended(op, wst);
}

/* ---- states 4 to 6, delays ----------------------------------------------- */

step state_delay(orv_gen_cli_op_t *op, orv_uint32_t kind)
{
    orv_gen_cli_t *gc = op->gc;
    orv_uint64_t grown = ts_ns(orv_gen_cli_delay_unit_get(gc)) * (op->delay_count + 1);
    switch (kind) {
    case ORV_GEN_CLI_STATE_DELAY_GROWING:
        op->delay = ns_ts(grown);
        op->delay_limit = orv_gen_cli_tunable_get(&gc->delay_retry_limit);
        break;
    case ORV_GEN_CLI_STATE_DELAY_JITTERED:
        orv_gen_cli_call__jitter_delay(grown, orv_gen_cli_random(), &op->delay);
        op->delay_limit = orv_gen_cli_tunable_get(&gc->delay_retry_limit);
        break;
    default:
        op->delay = gc->fixed_delay;
        op->delay_limit = gc->fixed_delay_retry_limit;
        break;
    }
    op->state = ORV_GEN_CLI_STATE_WAIT;
    return go_on();
}

} // namespace

void orv_gen_cli_call__jitter_delay(orv_uint64_t base_ns, orv_uint32_t r, orv_timespec_t *delay)
{
    orv_uint64_t j = r % 500000000u;
    bool add = (j & 1) != 0 || (base_ns < NS_PER_SEC && j >= base_ns % NS_PER_SEC);
    *delay = ns_ts(add ? base_ns + j : base_ns - j);
}

orv_status_t orv_gen_cli_call__worker(orv_gen_cli_op_t *op, orv_uint32_t first_entry, orv_status_t rpc_status,
                                      orv_status_t status)
{
    step s = go_on();
    if (!first_entry) {
        /* A completion re-enters the state that started the step. */
        switch (op->state) {
        case ORV_GEN_CLI_STATE_BIND:
            s = bind_outcome(op, status);
            break;
        case ORV_GEN_CLI_STATE_RPC:
            s = rpc_outcome(op, rpc_status, status);
            break;
        case ORV_GEN_CLI_STATE_WAIT:
            s = wait_ended(op, status);
            break;
        default:
            break;
        }
    }
    while (s.next) {
        switch (op->state) {
        case ORV_GEN_CLI_STATE_BIND:
            s = state_bind(op);
            break;
        case ORV_GEN_CLI_STATE_RPC:
            s = state_rpc(op);
            break;
        case ORV_GEN_CLI_STATE_WAIT:
            s = state_wait(op);
            break;
        case ORV_GEN_CLI_STATE_DELAY_GROWING:
        case ORV_GEN_CLI_STATE_DELAY_JITTERED:
        case ORV_GEN_CLI_STATE_DELAY_FIXED:
            s = state_delay(op, op->state);
            break;
        default:
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                    "%s: unexpected state %d in orv_gen_cli_call__worker() for %s at ~S / ~F\n", op->gc->name,
                    (int)op->state, op->profile->op_name, 0u);
            orv_panic("gen_cli: unexpected state in orv_gen_cli_call__worker()");
        }
    }
    return s.st;
}
