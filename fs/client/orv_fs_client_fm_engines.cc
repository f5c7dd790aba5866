/* The engines of the client core's own file-manager calls and the reply
 * checks they share (call version, manager generation, wrong manager,
 * retry policy). */
#include <cstring>
#include <type_traits>

#include "common/orv_assert.h"
#include "common/orv_log.h"
#include "common/orv_random.h"
#include "common/orv_sys_thread.h"
#include "common/orv_stor_obj_id.h"
#include "common/orv_time.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_callback_cancel.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_llapi.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"

// Adapts the engines' short argument list to the client's full one. The call site it passes is
// this line, whichever operation goes out, and the arguments the engines have no use for are fixed
// here.
static orv_status_t real_call(const orv_fm_client_op_t *op, orv_uint32_t flags, const char *realm_name,
                              orv_uint32_t vers_min, orv_uint32_t vers_max, orv_sec_creds_t *creds,
                              orv_rpc_retry_token_t *cookie, orv_timespec_t *deadline, void *args,
                              orv_completion_t completion, void *res)
{
    return _orv_fm_client_call(op, ORV_FILE_LINE, flags, realm_name, vers_min, vers_max, creds, 0, cookie, deadline,
                               args, nullptr, nullptr, completion, res, nullptr, nullptr);
}

// Every call the engines below send goes through this pointer, user-quota get's too, so a
// replacement sees them all and decides by its return value whether an engine waits (55) or goes
// on at once.
static orv_fs_client_fm_call_proc_t call_proc = real_call;

// Returns the procedure that was in place, so a test can put it back; null restores the real call.
// The swap takes no lock, and a call that has already gone out is not affected by it.
orv_fs_client_fm_call_proc_t orv_fs_client_fm_set_call_proc(orv_fs_client_fm_call_proc_t proc)
{
    orv_fs_client_fm_call_proc_t old = call_proc;
    call_proc = proc != nullptr ? proc : real_call;
    return old;
}

namespace {

// Indexes into orv_fm_client_ops, not protocol numbers of their own: each has to stay equal to the
// position of its operation in that table.
enum : orv_uint32_t {
    OP_END_WRITE = 13,
    OP_GET_R_CAP = 14,
    OP_START_WRITE = 19,
    OP_RENEW_CALLBACK = 24,
    OP_ID_TRANSLATE = 11,
    OP_USERQUOTA_GET = 25,
};

/* The header every result record of a file-manager call begins with. */
struct res_head {
    orv_uint32_t zero; /* the call version used; 0: none agreed */
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_mgr_id_t mgr_id;
};
// head_of reads the results through this header by a cast, so the five records have to agree on
// where mgr_id sits, and with it on the fields in front. User-quota get is not listed because its
// engine reads its result by field name.
static_assert(offsetof(orv_fm_obj_get_r_capability_res_t, mgr_id) == offsetof(res_head, mgr_id));
static_assert(offsetof(orv_fm_obj_start_write_res_t, mgr_id) == offsetof(res_head, mgr_id));
static_assert(offsetof(orv_fm_obj_end_write_res_t, mgr_id) == offsetof(res_head, mgr_id));
static_assert(offsetof(orv_fm_renew_callback_res_t, mgr_id) == offsetof(res_head, mgr_id));
static_assert(offsetof(orv_fm_id_identity_translate_res_t, mgr_id) == offsetof(res_head, mgr_id));

/* The orvnode of a call; an id translate names its mount point instead. */
orv_fs_client_cache_orvnode_t *node_of(const orv_fs_client_fm_state_t *st)
{
    // node and mountpoint share one union slot, so the kind is tested before the pointer is read;
    // otherwise a mount point would be taken for an orvnode. Callers accept null here: renew
    // callback may also be started without a node.
    return st->kind == ORV_FS_CLIENT_FM_KIND_ID_TRANSLATE ? nullptr : st->node;
}

// Null when the call has no node or mount point, or that one has no realm; the null is handed on
// to the call as its realm name.
const char *realm_of(const orv_fs_client_fm_state_t *st)
{
    orv_fs_client_llapi_realm_t *realm = nullptr;
    if (st->kind == ORV_FS_CLIENT_FM_KIND_ID_TRANSLATE)
        realm = st->mountpoint != nullptr ? st->mountpoint->realm : nullptr;
    else if (st->node != nullptr)
        realm = st->node->realm;
    return realm != nullptr ? (const char *)realm->name : nullptr;
}

/* What the call writes: the arm's result record. */
template <typename Arm> const res_head *head_of(const Arm &a)
{
    // Four arms hold a pointer to the caller's result record, id translate holds the record
    // itself. The test is made at compile time because only one of the two casts is right for a
    // given arm.
    if constexpr (std::is_pointer_v<decltype(a.res)>)
        return static_cast<const res_head *>(static_cast<const void *>(a.res));
    else
        return static_cast<const res_head *>(static_cast<const void *>(&a.res));
}

// The record the state expects its reply in, used by engine_closure to check that a completion
// belongs to the state it was given. Any kind without a case of its own gets the id translate
// record.
const void *res_of(const orv_fs_client_fm_state_t *st)
{
    switch (st->kind) {
    case ORV_FS_CLIENT_FM_KIND_GET_R_CAP:
        return st->u.get_r_cap.res;
    case ORV_FS_CLIENT_FM_KIND_RENEW_CALLBACK:
        return st->u.renew.res;
    case ORV_FS_CLIENT_FM_KIND_START_WRITE:
        return st->u.start_write.res;
    case ORV_FS_CLIENT_FM_KIND_END_WRITE:
        return st->u.end_write.res;
    default:
        return &st->u.id_translate.res;
    }
}

// The renew arm stores the bare credentials, the others the ucreds they come from; the presence of
// a creds member decides. Null ucreds give null credentials rather than a fault.
template <typename Arm> orv_sec_creds_t *creds_of(const Arm &a)
{
    if constexpr (requires { a.creds; })
        return a.creds;
    else
        return a.ucreds != nullptr ? a.ucreds->creds : nullptr;
}

// Adds bit 4 when bit 1 of the caller's interruption flags is set. With in_flags 0, get r
// capability and renew callback pass 0 | 2 = 2, which becomes 6 here. Start write and end write
// send 6 in any case and do not come through this.
template <typename Arm> orv_uint32_t eintr_flags(const Arm &a, orv_uint32_t flags)
{
    return (a.eintr.flags & 1) ? flags | 4 : flags;
}

/* What a re-entry finds: the call's status, else the result's. */
template <typename Arm> orv_status_t outcome(orv_status_t call_status, const Arm &a)
{
    // The order matters: when the call itself failed the result record may hold nothing from the
    // manager, so its status counts only after the call went through. A completion re-enters with
    // ORV_OK and therefore always lands on the result's status.
    return call_status != ORV_OK ? call_status : head_of(a)->status;
}

/* The context of an unexpected outcome of get r capability, renew
 * callback and start write: the request's object and manager, the
 * callback (the node's; renew: the request's), the desired type, the
 * range (start write's), the caller's and the request's flags. */
void log_context_line(const orv_stor_obj_id_t *obj, const orv_mgr_id_t *mgr, orv_fm_cb_id_t cb_id,
                      orv_fm_cb_type_t cb_type, orv_fm_cb_type_t desired, orv_uint64_t offset, orv_uint64_t length,
                      orv_uint32_t in_flags, orv_uint32_t args_flags, const char *file, int line)
{
    // file and line are those of the place that reported the failure, handed down through report,
    // so the line points at the engine state and not at this function.
    orv_log(ORV_LOG_WARNING, 0,
            "obj_id: ~I, mgr_id: ~M, cb_id: ~lu, cb_type: ~u, desired_cb_type: ~u, offset:~lu, length:~lu, "
            "flags:~u, args_flags: ~u, %s:%d \n",
            obj, mgr, (unsigned long)cb_id, cb_type, desired, (unsigned long)offset, (unsigned long)length, in_flags,
            args_flags, file, line);
}

/* The node's callback id and type. */
void node_callback(orv_fs_client_cache_orvnode_t *node, orv_fm_cb_id_t *cb_id, orv_fm_cb_type_t *cb_type)
{
    *cb_id = 0;
    *cb_type = 0;
    // The outcome is ignored on purpose: with no callback on the node the two zeros set above are
    // what gets logged.
    orv_fs_client_callback_peek(node, cb_id, nullptr, cb_type, nullptr);
}

// One overload for each arm that has a context to show. report tests whether an overload fits its
// arm, so adding one for another arm is enough to have its failures logged with context.
void log_context(orv_fs_client_fm_state_t *st, orv_fs_client_fm_get_r_cap_arm_t &a, const char *file, int line)
{
    orv_fm_cb_id_t cb_id;
    orv_fm_cb_type_t cb_type;
    node_callback(st->node, &cb_id, &cb_type);
    log_context_line(&a.req->obj_id, &a.req->target_mgr, cb_id, cb_type, a.req->desired_cb_type, 0, 0, a.in_flags,
                     a.req->flags, file, line);
}

// Takes the callback from the request and leaves the node alone, since a renew may run without
// one.
void log_context(orv_fs_client_fm_state_t *, orv_fs_client_fm_renew_arm_t &a, const char *file, int line)
{
    log_context_line(&a.req->obj_id, &a.req->target_mgr, a.req->callback_id, 0, a.req->upgrade_callback_type, 0, 0,
                     a.in_flags, 0, file, line);
}

void log_context(orv_fs_client_fm_state_t *st, orv_fs_client_fm_start_write_arm_t &a, const char *file, int line)
{
    orv_fm_cb_id_t cb_id;
    orv_fm_cb_type_t cb_type;
    node_callback(st->node, &cb_id, &cb_type);
    log_context_line(&a.req->obj_id, &a.req->target_mgr, cb_id, cb_type, 0, a.req->offset, a.req->length,
                     a.in_flags, a.req->flags, file, line);
}

/* A failure through the exception handler: logged (the handler's line,
 * and for the three kinds above the request's context) unless the status
 * is a quiet one or the caller expects it (logged false: traced only). */
template <typename Arm>
void report(orv_fs_client_fm_state_t *st, Arm &a, orv_status_t status, bool logged, const char *file, int line)
{
    if (logged) {
        a.rollback -= ORV_FS_CLIENT_EXCEPTION_REPORT;
        if constexpr (requires { log_context(st, a, file, line); })
            if (!orv_fs_client_exception_status_is_quiet(status))
                log_context(st, a, file, line);
    }
    // Runs for quiet statuses as well; only the context line above is held back for them. The
    // arm's rollback count is passed by address, so the handler sees what was just taken from it.
    orv_fs_client_exception_begin_handler_proc(status, 0, &a.rollback, file, orv_fs_client_short_name(file),
                                               (orv_uint32_t)line);
}
#define ORV_FS_CLIENT_FM_REPORT(st, a, status, logged) report((st), (a), (status), (logged), ORV_FILE_LINE)

/* Whether every write an end-write request ends is node's (a batch may
 * end other files' too, whose order this answer does not tell). */
bool ends_only_node(const orv_fm_obj_end_write_args_t &req, const orv_fs_client_cache_orvnode_t *node)
{
    // Type 1 carries its one write in elem, other types carry an array in elems. A batch with two
    // writes of this node and one of another file gives false, and so does an empty batch, so the
    // serial is noted only when the whole answer speaks for this node.
    if (req.end_write_type == 1)
        return orv_stor_obj_id_same(req.elem.obj_id, node->obj_id);
    for (orv_rpc_arrdim_t i = 0; i < req.elems.size; i++)
        if (!orv_stor_obj_id_same(req.elems.data[i].obj_id, node->obj_id))
            return false;
    return req.elems.size != 0;
}

/* The checks of a successful reply: a version, and the generation. */
template <typename Arm> orv_status_t check_success(orv_fs_client_fm_state_t *st, Arm &a, bool generation)
{
    // A status of ORV_OK is not enough: with no call version agreed the reply counts as failed,
    // with 6793, and is reported here, so the engines go straight to their end without reporting
    // again.
    const res_head *h = head_of(a);
    if (h->zero == 0) {
        ORV_FS_CLIENT_FM_REPORT(st, a, ORV_FS_CLIENT_E_RPC_VERSION, true);
        return ORV_FS_CLIENT_E_RPC_VERSION;
    }
    // 6558 says the manager's generation has moved on. The reply in hand still counts as a
    // success; only the node's callback state is resynchronised, with no completion, so the engine
    // does not wait for it. End write passes generation false and skips this.
    if (generation && node_of(st) != nullptr &&
        orv_fs_client_callback_check_fm_generation(st->node, &h->reply_serial, 0) == 6558) {
        if (st->kind == ORV_FS_CLIENT_FM_KIND_GET_R_CAP)
            ORV_FS_CLIENT_OPSTAT_INC(metadata_op_fm_changed__fm_get_r_cap);
        else if (st->kind == ORV_FS_CLIENT_FM_KIND_RENEW_CALLBACK)
            ORV_FS_CLIENT_OPSTAT_INC(metadata_op_fm_changed__fm_renew_cb);
        else
            ORV_FS_CLIENT_OPSTAT_INC(metadata_op_fm_changed__fm_start_write);
        /* The manager restarted: what the client cached of its names is old. */
        (void)orv_fs_client_callback_resynchronize_cb_state(st->node, nullptr, nullptr, 0,
                                                             ORV_FS_CLIENT_E_FM_GENERATION_FORWARDS, nullptr, nullptr,
                                                             nullptr);
    }
    // A good reply ends the row of wrong-manager answers; the engines do the same after any other
    // failure, so the limit applies to consecutive answers only.
    a.wrong_mgr_in_a_row = 0;
    return ORV_OK;
}

/* A 14018 answer: the right manager goes into the request (target_mgr at
 * offset 0 of every request record here) and the cookie is cleared. 0:
 * resend at once; 6816 after too many in a row. */
template <typename Arm> orv_status_t change_manager(orv_fs_client_fm_state_t *st, Arm &a, orv_mgr_id_t *target)
{
    // Counts before it compares: answers 1 to 10 in a row lead to a resend, the 11th gives 6816.
    // The caller then ends the call with that status.
    if (++a.wrong_mgr_in_a_row > ORV_FS_CLIENT_FM_WRONG_MGR_MAX)
        return ORV_FS_CLIENT_E_STALE_MGR_ID;
    // The manager to go to is read from the reply's header, so this must run before the result is
    // freed or zeroed for the next attempt. The node's table entry is exchanged along with the
    // request, so the two name the same manager.
    orv_mgr_id_t mgr = head_of(a)->mgr_id;
    if (node_of(st) != nullptr)
        orv_fs_client_callback_fm_table_exchange_entry(st->node, mgr);
    *target = mgr;
    memset(&a.cookie, 0, sizeof(a.cookie));
    return ORV_OK;
}

/* The retry policy: 6509 (retry after the backoff), 6704, 6734, or 0 and
 * the outcome as the final status. */
template <typename Arm>
orv_status_t judge(orv_fs_client_fm_state_t *st, Arm &a, orv_status_t status, orv_uint32_t flags,
                   orv_status_t *final_out)
{
    // Judged from the state's creation time and the number of calls so far, so the policy sees the
    // whole life of the call and not just this attempt. It fills the arm's backoff, which the
    // callers pass to their delay on 6509.
    orv_status_t r = orv_fs_client_internal_should_i_retry(node_of(st), flags, status, &st->created, a.ncalls,
                                                           &a.backoff, &a.eintr);
    *final_out = r == 0 ? status : r;
    return r;
}

// Ends a handed-off call. The arm lies inside the state, so the completion and its arguments are
// copied out before the release; status is taken by value for the same reason, as callers pass
// a.final_status. Neither st nor a may be used after this.
template <typename Arm> void finish(orv_fs_client_fm_state_t *st, Arm &a, orv_status_t status)
{
    orv_fs_client_fm_done_proc_t done = a.done;
    void *a1 = a.arg1, *a2 = a.arg2;
    orv_fs_client_fm_state_release(st);
    if (done != nullptr)
        done(status, a1, a2);
}


/* Start, stop and result records are trace set 6, the others set 0. */
void engines_trace(const orv_fs_client_fm_state_t *st, orv_uint32_t set, orv_uint32_t msg, orv_uint64_t v1 = 0,
                   orv_uint64_t v2 = 0)
{
    // A call without a node is traced with a null object id.
    orv_fs_client_cache_orvnode_t *node = node_of(st);
    ORV_FS_CLIENT_TRACE(set, orv_fs_client_trace_insert__type_data_64_impl(
                                 msg, node != nullptr ? &node->obj_id : nullptr, v1, v2));
}

/* A call state of the kind, counted in flight, its arm started with the
 * caller's credentials, interruption context, completion arguments and
 * first engine state. */
orv_fs_client_fm_state_t *state_begin(orv_uint32_t kind)
{
    // When the freelist has nothing the null is passed up and nothing is counted. The entry points
    // then return 5 directly and the caller's completion does not run.
    orv_fs_client_fm_state_t *st = orv_fs_client_fm_state_freelist_get(kind);
    if (st != nullptr)
        orv_fs_client_fm_inflight_begin(st->kind);
    return st;
}

// Only pointers are kept for the credentials and the completion arguments, so they have to outlive
// the call; the interruption context is copied and the caller's may go away. A null eintr leaves
// the arm's as the freelist handed it out.
template <typename Arm>
void arm_begin(Arm &a, orv_sec_ucreds_t *ucreds, orv_eintr_t *eintr, void *arg1, void *arg2,
               orv_uint32_t engine_state)
{
    if constexpr (requires { a.creds; })
        a.creds = ucreds != nullptr ? ucreds->creds : nullptr;
    else
        a.ucreds = ucreds;
    if (eintr != nullptr)
        a.eintr = *eintr;
    a.arg1 = arg1;
    a.arg2 = arg2;
    a.engine_state = engine_state;
}

/* The re-entries every handed-off engine shares: the file-manager
 * client's completion (its result must be the state's), the delayed
 * retry, and the alternate-dispatch start (which first gives back a waiter
 * nobody waits on). */
template <void (*Engine)(orv_status_t, orv_fs_client_fm_state_t *), typename R>
void engine_closure(R *res, void *state, void *)
{
    auto *st = static_cast<orv_fs_client_fm_state_t *>(state);
    // A reply written elsewhere would make the engine judge a record that was not filled, so the
    // pointer is checked first. The engine is entered with ORV_OK because the reply has arrived;
    // what the manager said is read from the record.
    ORV_ASSERT(res == res_of(st));
    Engine(ORV_OK, st);
}

template <void (*Engine)(orv_status_t, orv_fs_client_fm_state_t *)>
void engine_delayed(orv_status_t status, void *state, void *)
{
    // The delay's status is handed on, but the states the engines wait in (313, 300 and 340)
    // overwrite it before any of them reads it: a delay that ended early just leads to the next
    // attempt.
    Engine(status, static_cast<orv_fs_client_fm_state_t *>(state));
}

/* The state's re-entry element, noted in the arm's slot for the dump. */
template <typename Arm> orv_fs_client_timeout_t *arm_timeout(orv_fs_client_fm_state_t *st, Arm &a)
{
    // There is one element for each state, so a second delay must not be armed before the first
    // has re-entered. The engines keep to that by returning as soon as a delay is armed.
    a.timeout.elem = orv_fs_client_fm_state_timeout(st);
    orv_gettime_no_unique(&a.timeout.armed);
    return a.timeout.elem;
}

/* Arms the delayed retry of a handed-off engine: true when it will re-enter. */
template <void (*Engine)(orv_status_t, orv_fs_client_fm_state_t *), typename Arm>
bool delay(orv_fs_client_fm_state_t *st, Arm &a)
{
    // The engine state to resume in has to be set before this is called, since the re-entry may
    // run before the caller has returned. On false nothing will re-enter, and the caller goes on
    // in its own loop at once.
    return orv_fs_client_internal_delayed_callback(arm_timeout(st, a), &a.backoff, engine_delayed<Engine>, st) == 55;
}

/* The re-entry after a resynchronisation (whose outcome it logs itself). */
template <void (*Engine)(orv_status_t, orv_fs_client_fm_state_t *)>
void engine_resynced(orv_status_t, void *state, void *)
{
    Engine(ORV_OK, static_cast<orv_fs_client_fm_state_t *>(state));
}

template <void (*Engine)(orv_status_t, orv_fs_client_fm_state_t *)>
void engine_alt_disp(void *state, void *alt_arg)
{
    auto *alt = static_cast<orv_fs_client_fm_alt_t *>(alt_arg);
    // The flag is read and the waiter given back before the engine starts, as the engine may run
    // to its end and release the state within this call.
    if (alt->free_after_dispatch)
        orv_fs_client_fm_alt_put(alt);
    Engine(ORV_OK, static_cast<orv_fs_client_fm_state_t *>(state));
}

} // namespace

/* ---- get r capability -------------------------------------------------------- */

static void get_r_cap_engine(orv_status_t status, orv_fs_client_fm_state_t *st);
// Names the instance once, so the completion passed to the call has the exact result type that the
// assertion in engine_closure compares.
static constexpr auto get_r_cap_closure = engine_closure<get_r_cap_engine, orv_fm_obj_get_r_capability_res_t>;

// State 310 prepares the first call, 311 sends, 312 judges the answer, 313 prepares a resend and
// 314 ends in success. Only 312 reads status. Before anything that may complete later the next
// state is stored, and after a 55 the engine returns without touching st: the completion may
// already have run in another thread and released it.
static void get_r_cap_engine(orv_status_t status, orv_fs_client_fm_state_t *st)
{
    auto &a = st->u.get_r_cap;
    auto *req = a.req;
    auto *res = a.res;
    for (;;) {
        switch (a.engine_state) {
        case 310:
            memset(res, 0, sizeof(*res));
            if (req->desired_cb_type != 0) {
                req->cb_client_handle = orv_fs_client_callback_handler_get_handle(st->node);
                // Without a handle no callback can be asked for, so the call goes to 313, which
                // renews the handle. 313 counts an attempt, hence the decrement: ncalls goes 1, 0,
                // 1 and the first call sent is still judged as attempt 1.
                if (req->cb_client_handle == 0) {
                    a.ncalls--;
                    a.engine_state = 313;
                    continue;
                }
            } else if (req->callback_id == 0) {
                ORV_FS_CLIENT_OPSTAT_INC(rpc__get_r_cap_missing_cbid_not_to_break);
            }
            {
                static const orv_uint8_t empty[16] = {};
                if (memcmp(&req->map_hint, empty, sizeof(empty)) == 0)
                    ORV_FS_CLIENT_OPSTAT_INC(rpc__get_r_cap_missing_map_hint);
            }
            a.engine_state = 311;
            continue;
        case 311: {
            ORV_FS_CLIENT_OPSTAT_INC(rpc__get_r_cap);
            // Set before each send and not once, because 313 zeroes the whole result record, this
            // pointer included.
            res->attrs = a.attrs;
            req->cb_addrs = st->node->mountpoint != nullptr ? st->node->mountpoint->cb_addrs : nullptr;
            a.engine_state = 312;
            status = call_proc(&orv_fm_client_ops[OP_GET_R_CAP], eintr_flags(a, a.in_flags | 2), realm_of(st),
                               0, 0, creds_of(a), &a.cookie, nullptr, req,
                               orv_completion_res(get_r_cap_closure, st, nullptr), res);
            // Any other value, a failure to send or a call that finished in place, is judged by
            // 312 in this same run.
            if (status == 55)
                return;
            continue;
        }
        case 312: {
            orv_status_t out = outcome(status, a);
            if (out == ORV_OK) {
                out = check_success(st, a, true);
                if (out == ORV_OK) {
                    a.engine_state = 314;
                    continue;
                }
                a.final_status = out;
                goto fail;
            }
            if (out == ORV_FM_E_WRONG_MGR) {
                engines_trace(st, 0, ORV_FS_CLIENT_TRACE_MSG_FM_GET_R_CAP__WRONG_MGR_ID, res->mgr_id);
                out = change_manager(st, a, &req->target_mgr);
                if (out != ORV_OK) {
                    a.final_status = out;
                    goto fail;
                }
                // A resend goes through 313 and not straight to 311, as the node may have gained a
                // callback in the meantime and the old result has to be cleared.
                a.engine_state = 313;
                continue;
            }
            a.wrong_mgr_in_a_row = 0;
            if (out == ORV_FM_E_AWOL) {
                ORV_FS_CLIENT_OPSTAT_INC(metadata_op__marked_awol);
                engines_trace(st, 0, ORV_FS_CLIENT_TRACE_MSG_FM_GET_R_CAP__GOT_AWOL);
                orv_fs_client_callback_check_fm_generation(st->node, &res->reply_serial,
                                                           ORV_FS_CLIENT_FM_GENERATION_AWOL);
                // Stored before the resynchronisation starts, because its completion re-enters the
                // engine and must find the state to go on in. If it does not answer 55, the loop
                // goes on to the resend itself.
                a.engine_state = 313;
                /* Every callback with the manager goes back, the node's
                 * capabilities first; the engine goes on once that is done. */
                if (orv_fs_client_callback_resynchronize_cb_state(
                        st->node, nullptr, nullptr,
                        ORV_FS_CLIENT_CALLBACK_RESYNC_CANCEL_ALL | ORV_FS_CLIENT_CALLBACK_RESYNC_DEPRECATE, out,
                        engine_resynced<get_r_cap_engine>, st, nullptr) == 55)
                    return;
                continue;
            }
            orv_status_t final = 0;
            orv_status_t r = judge(st, a, out, 1, &final);
            if (r == 6509) {
                ORV_FS_CLIENT_OPSTAT_INC(metadata_op_retry__fm_get_r_cap);
                a.engine_state = 313;
                if (delay<get_r_cap_engine>(st, a))
                    return;
                continue;
            }
            if (r == 6734)
                ORV_FS_CLIENT_OPSTAT_INC(metadata_op_retry__fm_get_r_cap__eagain);
            a.final_status = final;
            // Reported only when the policy calls the status final, and not for 14072: an object
            // that no longer exists is an ordinary answer, which the caller still receives as the
            // final status.
            if (r == 0 && out != ORV_FM_E_NO_SUCH_OBJECT)
                ORV_FS_CLIENT_FM_REPORT(st, a, out, true);
            goto fail;
        }
        case 313:
            a.ncalls++;
            // Freed before it is zeroed, since the memset would otherwise drop the pointers to
            // whatever the last reply allocated.
            orv_fm_obj_get_r_capability_res_free(res);
            memset(res, 0, sizeof(*res));
            if (req->desired_cb_type != 0) {
                // Another call may have brought a callback for the node while this one waited. If
                // so, the request carries that id and asks for no new one. The values are kept in
                // the arm because the result record is still to be filled by the manager; 6551
                // counts as held just like ORV_OK.
                orv_status_t lr = orv_fs_client_callback_lookup(st->node, &a.cached_cb_id, &a.cached_cb_handle,
                                                                &a.cached_cb_type, &a.cached_cb_exp);
                if (lr == ORV_OK || lr == 6551) {
                    ORV_FS_CLIENT_OPSTAT_INC(rpc__get_r_cap_cb_cache_hit);
                    engines_trace(st, 0, ORV_FS_CLIENT_TRACE_MSG_FM_GET_R_CAP__CB_CACHE_HIT, a.cached_cb_id);
                    req->callback_id = a.cached_cb_id;
                    req->cb_client_handle = a.cached_cb_handle;
                    req->desired_cb_type = 0;
                    *a.result_flags |= 1;
                }
            }
            // Nothing is left to ask for. A request with flags 0 that wanted only a callback, and
            // now finds id 77 held by the node, sends no call: desired_cb_type is 0, the status is
            // set to ORV_OK and 314 puts 77 into the result.
            if (req->flags == 0 && req->desired_cb_type == 0) {
                res->status = ORV_OK;
                engines_trace(st, 0, ORV_FS_CLIENT_TRACE_MSG_FM_GET_R_CAP__NO_RETRY);
                a.engine_state = 314;
                continue;
            }
            if (req->desired_cb_type != 0) {
                req->cb_client_handle = orv_fs_client_callback_handler_renew_handle(st->node, nullptr, 0);
                // No handle yet: the thread yields and 313 runs again from the top, lookup
                // included, so a callback that arrives meanwhile still ends the wait. Each such
                // pass counts in ncalls.
                if (req->cb_client_handle == 0) {
                    orv_sys_thread_yield();
                    continue;
                }
            }
            engines_trace(st, 0, ORV_FS_CLIENT_TRACE_MSG_FM_GET_R_CAP__RETRY, a.ncalls);
            a.engine_state = 311;
            continue;
        case 314:
            // Bit 1 of the result flags tells the caller that the callback is the node's own,
            // found by 313. The request then asked for none, so the result's callback fields are
            // filled from the copy in the arm.
            if (*a.result_flags & 1) {
                res->callback_id = a.cached_cb_id;
                res->cb_client_handle = a.cached_cb_handle;
                res->callback_type = a.cached_cb_type;
                res->cb_expiration_time = a.cached_cb_exp;
            }
            engines_trace(st, 6, ORV_FS_CLIENT_TRACE_MSG_FM_GET_R_CAP__STOP, res->callback_id);
            finish(st, a, ORV_OK);
            return;
        default:
            // An engine state this switch does not know ends the call with status 7 instead of
            // looping.
            a.final_status = 7;
            ORV_FS_CLIENT_FM_REPORT(st, a, a.final_status, true);
            goto fail;
        }
    }
fail:
    // Traced before finish, which releases the state the status is read from.
    engines_trace(st, 6, ORV_FS_CLIENT_TRACE_MSG_FM_GET_R_CAP__STOP_, a.final_status);
    finish(st, a, a.final_status);
}

// The request, result, attributes and result flags are used in place until the call is over, so
// they have to live that long. The request is also written to: a retry may change its manager,
// callback id, client handle and desired type. A return of 5 means no state was to be had; only
// the result flags have been cleared then.
orv_status_t orv_fs_client_fm_get_r_capability(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                               orv_eintr_t *eintr, orv_uint32_t in_flags,
                                               orv_uint32_t *result_flags, orv_fm_obj_get_r_capability_args_t *req,
                                               orv_fm_obj_get_r_capability_res_t *res, orv_sm_attr_set_t *attrs,
                                               orv_fs_client_fm_done_proc_t done, void *arg1, void *arg2)
{
    *result_flags = 0;
    orv_fs_client_fm_state_t *st = state_begin(ORV_FS_CLIENT_FM_KIND_GET_R_CAP);
    if (st == nullptr)
        return 5;
    auto &a = st->u.get_r_cap;
    arm_begin(a, ucreds, eintr, arg1, arg2, 310);
    /* The call about to go out is the first: only the re-evaluation
     * before each further one counts on, so a first failure is judged as
     * attempt 1 (a backoff of at most 1 ms), not 0 (8 to 10 s). */
    a.ncalls = 1;
    st->node = node;
    a.in_flags = in_flags;
    a.result_flags = result_flags;
    a.req = req;
    a.res = res;
    a.attrs = attrs;
    a.done = done;
    engines_trace(st, 6, ORV_FS_CLIENT_TRACE_MSG_FM_GET_R_CAP__START, req->callback_id, req->flags);
    // From here on the state belongs to the pool's thread and may already be released when the
    // hand-off returns.
    return orv_fs_client_fm_hand_off(st, engine_alt_disp<get_r_cap_engine>);
}

/* ---- renew callback ------------------------------------------------------------ */

static orv_status_t renew_engine(orv_status_t status, orv_fs_client_fm_state_t *st);

static void renew_closure(orv_fm_renew_callback_res_t *res, void *state, void *)
{
    auto *st = static_cast<orv_fs_client_fm_state_t *>(state);
    ORV_ASSERT(res == st->u.renew.res);
    // The engine's return value is dropped: this closure is installed only when there is a
    // completion, and the engine then delivers the outcome through it.
    renew_engine(ORV_OK, st);
}

static void renew_delayed(orv_status_t status, void *state, void *)
{
    renew_engine(status, static_cast<orv_fs_client_fm_state_t *>(state));
}

// Runs in the caller's thread. State 320 sends, 321 judges, 322 leads back to 320 after a change
// of manager and 323 ends the call. Without a completion it is synchronous and returns the final
// status. With one it returns 55 even if it ended within this run, because done has then already
// been called: the caller must not act on the outcome a second time.
static orv_status_t renew_engine(orv_status_t status, orv_fs_client_fm_state_t *st)
{
    auto &a = st->u.renew;
    auto *req = a.req;
    auto *res = a.res;
    for (;;) {
        switch (a.engine_state) {
        case 320:
            ORV_FS_CLIENT_OPSTAT_INC(rpc__renew_callback);
            a.ncalls++;
            a.engine_state = 321;
            // An empty completion makes the call run to its end in place, so status is then the
            // real outcome and not 55.
            status = call_proc(&orv_fm_client_ops[OP_RENEW_CALLBACK], eintr_flags(a, a.in_flags | 2), realm_of(st),
                               0, 0, creds_of(a), &a.cookie, nullptr, req,
                               a.done != nullptr ? orv_completion_res(renew_closure, st, nullptr)
                                                         : orv_completion_t{},
                               res);
            if (status == 55)
                return 55;
            continue;
        case 321: {
            orv_status_t out = outcome(status, a);
            if (out == ORV_OK) {
                // Success and a failed version check leave by the same state; 323 tells them apart
                // by final_status alone.
                a.final_status = check_success(st, a, true);
                a.engine_state = 323;
                continue;
            }
            if (out == ORV_FM_E_WRONG_MGR) {
                engines_trace(st, 0, ORV_FS_CLIENT_TRACE_MSG_FM_RENEW_CB__WRONG_MGR_ID, res->mgr_id);
                a.final_status = change_manager(st, a, &req->target_mgr);
                a.engine_state = a.final_status == ORV_OK ? 322 : 323;
                continue;
            }
            a.wrong_mgr_in_a_row = 0;
            orv_status_t final = 0;
            orv_status_t r = judge(st, a, out, 1, &final);
            // A caller that must not block gets 6711 in place of the wait. Only the backoff is
            // refused: a change of manager, which needs no wait, is still followed by a resend.
            if (r == 6509 && a.no_delay) {
                a.final_status = ORV_FS_CLIENT_E_DEADLOCK_AVOIDED;
                a.engine_state = 323;
                continue;
            }
            if (r == 6509) {
                ORV_FS_CLIENT_OPSTAT_INC(metadata_op_retry__fm_renew_cb);
                engines_trace(st, 0, ORV_FS_CLIENT_TRACE_MSG_FM_RENEW_CB__RETRY, a.ncalls, out);
                a.engine_state = 320;
                // Without a completion no re-entry is named, and the loop then goes on to the next
                // attempt in this thread. State 320 is already stored for either way.
                if (orv_fs_client_internal_delayed_callback(arm_timeout(st, a), &a.backoff,
                                                            a.done != nullptr ? renew_delayed : nullptr, st) == 55)
                    return 55;
                continue;
            }
            if (r == 6734)
                ORV_FS_CLIENT_OPSTAT_INC(metadata_op_retry__fm_renew_cb__eagain);
            // 14040, a callback id the manager does not accept, is passed to the caller without a
            // report.
            if (r == 0 && out != ORV_FM_E_BAD_CB_ID)
                ORV_FS_CLIENT_FM_REPORT(st, a, out, true);
            a.final_status = final;
            a.engine_state = 323;
            continue;
        }
        case 322:
            a.engine_state = 320;
            continue;
        case 323: {
            orv_status_t final = a.final_status;
            // The completion gets only the result record, so a failure met on this side has to be
            // written there. A status the manager already put in is kept: after a refused wait the
            // return value is 6711 while the record still shows the manager's own answer.
            if (final != ORV_OK && res->status == ORV_OK)
                res->status = final;
            engines_trace(st, 6, ORV_FS_CLIENT_TRACE_MSG_FM_RENEW_CB__STOP, final);
            // Copied out first, as the arm goes with the state. The completion runs last and may
            // start another call.
            orv_fs_client_fm_renew_done_proc_t done = a.done;
            void *a1 = a.arg1, *a2 = a.arg2;
            orv_fs_client_fm_state_release(st);
            if (done != nullptr) {
                done(res, a1, a2);
                return 55;
            }
            return final;
        }
        default:
            a.final_status = 7;
            a.engine_state = 323;
            continue;
        }
    }
}

orv_status_t orv_fs_client_fm_renew_callback(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                             orv_eintr_t *eintr, orv_uint32_t no_delay, orv_uint32_t in_flags,
                                             orv_fm_renew_callback_args_t *req, void *arg1, void *arg2,
                                             orv_fs_client_fm_renew_done_proc_t done,
                                             orv_fm_renew_callback_res_t *res)
{
    orv_fs_client_fm_state_t *st = state_begin(ORV_FS_CLIENT_FM_KIND_RENEW_CALLBACK);
    if (st == nullptr)
        return 5;
    auto &a = st->u.renew;
    arm_begin(a, ucreds, eintr, arg1, arg2, 320);
    st->node = node;
    a.no_delay = no_delay;
    a.in_flags = in_flags;
    if (node != nullptr) { /* shown by the dump only: no reference is taken */
        // The node's manager entry is read under the node's spinlock, which guards against reading
        // it while it is being exchanged.
        orv_spinlock_lock(&node->spinlock);
        a.fm = node->fm;
        orv_spinlock_unlock(&node->spinlock);
    }
    a.req = req;
    a.res = res;
    // Zeroed once, before the first call, so that a call that fails before any reply leaves status
    // at ORV_OK and 323 can recognise that the failure is still to be filled in.
    memset(res, 0, sizeof(*res));
    a.done = done;
    engines_trace(st, 6, ORV_FS_CLIENT_TRACE_MSG_FM_RENEW_CB__START);
    return renew_engine(ORV_OK, st);
}

/* ---- end write ------------------------------------------------------------------- */

static void end_write_engine(orv_status_t status, orv_fs_client_fm_state_t *st);
static constexpr auto end_write_closure = engine_closure<end_write_engine, orv_fm_obj_end_write_res_t>;

// Ends one write or a batch. State 300 sends, 301 judges, 302 leads back to 300 after a change of
// manager and 303 ends in success. A batch has a status for each element below the reply's own,
// and 301 folds them into one outcome before the common retry checks see it.
static void end_write_engine(orv_status_t status, orv_fs_client_fm_state_t *st)
{
    auto &a = st->u.end_write;
    auto *req = a.req;
    auto *res = a.res;
    const bool single = req->end_write_type == 1;
    for (;;) {
        switch (a.engine_state) {
        case 300: {
            ORV_FS_CLIENT_OPSTAT_INC(rpc__end_write);
            // Runs on the first attempt too, where it finds the zeros the entry point wrote; on
            // later ones it gives back the element array of the last reply.
            orv_fm_obj_end_write_res_free(res);
            memset(res, 0, sizeof(*res));
            orv_timespec_t deadline;
            orv_gettime_no_unique(&deadline);
            // One minute from this attempt, not from the start of the call: each resend gets a
            // fresh minute, and the total time is bounded by the retry policy.
            deadline.ts_sec += 60;
            a.ncalls++;
            a.engine_state = 301;
            status = call_proc(&orv_fm_client_ops[OP_END_WRITE], a.in_flags | 6, realm_of(st), 0, 0, creds_of(a),
                               &a.cookie, &deadline, req, orv_completion_res(end_write_closure, st, nullptr),
                               res);
            if (status == 55)
                return;
            continue;
        }
        case 301: {
            // The tallies describe one reply. Left standing, a retryable element of the last
            // attempt would cause a resend after a reply in which everything succeeded.
            a.elems_done = a.elems_retry = a.elems_failed = 0;
            a.retry_status = a.failure_status = ORV_OK;
            orv_status_t out = outcome(status, a);
            if (out == ORV_OK) {
                out = check_success(st, a, false);
                if (out != ORV_OK) {
                    a.final_status = out;
                    goto fail;
                }
                if (single) {
                    // The reply's own status is ORV_OK here although the write's may not be. It is
                    // taken over as a failure first; the checks below decide whether it can be
                    // retried.
                    a.failure_status = res->elem_status;
                } else {
                    // Bounded by both arrays, so a reply with more results than elements sent does
                    // not write past the request.
                    for (orv_uint32_t i = 0; i < res->elem_results.size && i < req->elems.size; i++) {
                        const orv_fm_obj_end_write_element_res_t &e = res->elem_results.data[i];
                        a.elem_index = i;
                        if (e.status == ORV_OK) {
                            if (e.delta_cap_used != 0)
                                ORV_FS_CLIENT_OPSTAT_INC(rpc__batch_end_write_returned_delta_cap);
                            // An ended element loses its capability handle and callback id in the
                            // request but keeps its slot: a resend goes out with the full array,
                            // and the results are matched to the elements by index.
                            req->elems.data[i].cap_handle = {};
                            req->elems.data[i].callback_id = 0;
                            a.elems_done++;
                            continue;
                        }
                        orv_timespec_t ignored;
                        // Asked only for the verdict on this element, so the backoff goes into a
                        // local. The wait for the whole batch comes from the judge call further
                        // down, made once with the combined status.
                        orv_status_t r = orv_fs_client_internal_should_i_retry(st->node, 1, e.status, &st->created,
                                                                               a.ncalls, &ignored, &a.eintr);
                        if (r == 6509) {
                            a.retry_status = e.status;
                            a.elems_retry++;
                        } else if (r == 6704 || r == 6734) {
                            a.final_status = r == 6704 ? r : e.status;
                            ORV_FS_CLIENT_FM_REPORT(st, a, e.status, true);
                            goto fail;
                        } else {
                            // With several failed elements the last one's status is the one kept;
                            // the count tells how many there were.
                            a.failure_status = e.status;
                            a.elems_failed++;
                        }
                    }
                    /* The elements the reply leaves out were not ended
                     * (nor their lengths stored): not a success. */
                    if (res->elem_results.size < req->elems.size) {
                        a.final_status = ORV_E_PARSE;
                        ORV_FS_CLIENT_FM_REPORT(st, a, a.final_status, true);
                        goto fail;
                    }
                }
                // A retry goes before a failure. If of five elements three are done, one is
                // retryable and one failed, the batch is sent again, and the failure reaches the
                // caller only once a reply has no retryable element left.
                out = a.retry_status != ORV_OK ? a.retry_status : a.failure_status;
                if (out == ORV_OK) {
                    a.engine_state = 303;
                    continue;
                }
            }
            if (out == ORV_FM_E_WRONG_MGR) {
                out = change_manager(st, a, &req->target_mgr);
                if (out != ORV_OK) {
                    a.final_status = out;
                    goto fail;
                }
                a.engine_state = 302;
                continue;
            }
            a.wrong_mgr_in_a_row = 0;
            orv_status_t final = 0;
            orv_status_t r = judge(st, a, out, 1, &final);
            if (r == 6509) {
                if (single)
                    ORV_FS_CLIENT_OPSTAT_INC(metadata_op_retry__fm_end_write);
                else {
                    ORV_FS_CLIENT_OPSTAT_INC(metadata_op_retry__fm_batch_end_write);
                    // Two 32-bit values share each trace word, the retry one in the upper half: 2
                    // elements to retry and 1 failed give 0x0000000200000001.
                    engines_trace(st, 0, ORV_FS_CLIENT_TRACE_MSG_FM_BATCH_END_WRITE1,
                                  ((orv_uint64_t)a.elems_retry << 32) | a.elems_failed,
                                  ((orv_uint64_t)a.retry_status << 32) | a.failure_status);
                    engines_trace(st, 0, ORV_FS_CLIENT_TRACE_MSG_FM_BATCH_END_WRITE2, req->elems.size, a.elems_done);
                }
                a.engine_state = 300;
                if (delay<end_write_engine>(st, a))
                    return;
                continue;
            }
            /* 14030 (an invalid write id) is expected after a manager restart. */
            if ((r == 0 && out != 14030) || r == 6734)
                ORV_FS_CLIENT_FM_REPORT(st, a, out, true);
            // Only 6704 replaces the status; after 6734 the caller sees what the manager answered.
            a.final_status = r == 6704 ? r : out;
            goto fail;
        }
        case 302:
            a.engine_state = 300;
            continue;
        case 303:
            /* A reply the manager made before it applied the end (another
             * call's, answered first but taken in after it) holds a length
             * without this client's write, and would lower the stored
             * length under the bytes it wrote, read back as zeros. */
            if (st->node != nullptr && ends_only_node(*req, st->node))
                orv_fs_client_callback_end_write_serial_note(st->node, &res->reply_serial);
            engines_trace(st, 6,
                          single ? ORV_FS_CLIENT_TRACE_MSG_FM_END_WRITE__STOP
                                 : ORV_FS_CLIENT_TRACE_MSG_FM_END_WRITE_MULTI__STOP);
            finish(st, a, ORV_OK);
            return;
        default:
            a.final_status = 7;
            goto fail;
        }
    }
fail:
    finish(st, a, a.final_status);
}

orv_status_t orv_fs_client_fm_end_write(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                        orv_eintr_t *eintr, orv_uint32_t in_flags, orv_fm_obj_end_write_args_t *req,
                                        orv_fm_obj_end_write_res_t *res, orv_fs_client_fm_done_proc_t done,
                                        void *arg1, void *arg2)
{
    // Zeroed before a state is asked for, so that the result is empty even when 5 is returned, and
    // because state 300 frees the record before its first call.
    memset(res, 0, sizeof(*res));
    orv_fs_client_fm_state_t *st = state_begin(ORV_FS_CLIENT_FM_KIND_END_WRITE);
    if (st == nullptr)
        return 5;
    auto &a = st->u.end_write;
    arm_begin(a, ucreds, eintr, arg1, arg2, 300);
    st->node = node;
    a.in_flags = in_flags;
    a.req = req;
    a.res = res;
    a.done = done;
    engines_trace(st, 6,
                  req->end_write_type == 1 ? ORV_FS_CLIENT_TRACE_MSG_FM_END_WRITE__START
                                           : ORV_FS_CLIENT_TRACE_MSG_FM_END_WRITE_MULTI__START);
    return orv_fs_client_fm_hand_off(st, engine_alt_disp<end_write_engine>);
}

/* ---- start write ------------------------------------------------------------------ */

/* The coherence engine's get while the capability layer it fetches
 * through runs; without it, only a callback the node still holds. */
static orv_status_t default_coherent_get(orv_fs_client_packed_args_t *pa, orv_fs_client_fm_done_proc_t done,
                                         void *arg1, void *arg2)
{
    // The coherent get may answer 55 and run done later. The other path never runs done: it
    // answers in place, with the id in slot 0, and start write's engine takes that as a finished
    // get.
    if (orv_fs_client_cap_check_initted())
        return orv_fs_client_coherent_get(pa, 0, done, arg1, arg2);
    return orv_fs_client_callback_peek(pa->common.orvnodes[0], &pa->coherent[0].cb_id, nullptr, nullptr, nullptr);
}
/* A write capability stays a placeholder until its start write goes out:
 * while the start write waits for a new callback (behind a coherent get
 * that found the old one lost and deprecates the node's capabilities), no
 * deprecation waits for it; it goes out under the new callback. */
static void clear_wcap_placeholder(void *wcap)
{
    auto *cap = static_cast<orv_fs_client_cap_t *>(wcap);
    if (cap == nullptr)
        return;
    orv_spinlock_lock(&cap->spinlock);
    cap->flags &= ~ORV_FS_CLIENT_CAP_F_PLACEHOLDER;
    orv_spinlock_unlock(&cap->spinlock);
}
/* The refused call opened no write: a placeholder again, off the
 * deprecated list a deprecation meanwhile put it on. */
static void retry_cap(void *wcap)
{
    auto *cap = static_cast<orv_fs_client_cap_t *>(wcap);
    if (cap == nullptr)
        return;
    // The lists lock is taken first and kept until the capability is off the list, while the
    // spinlock covers only the flags. Taking the two in the other order elsewhere could deadlock
    // with this.
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    orv_spinlock_lock(&cap->spinlock);
    const bool deprecated = (cap->flags & ORV_FS_CLIENT_CAP_F_ON_DEPRECATED_LIST) != 0;
    // A capability on the deprecated list is marked as in flight before it is moved, so the mark
    // is visible as soon as the spinlock is dropped.
    cap->flags |= deprecated ? ORV_FS_CLIENT_CAP_F_DEPRECATED_IN_FLIGHT : ORV_FS_CLIENT_CAP_F_PLACEHOLDER;
    orv_spinlock_unlock(&cap->spinlock);
    if (deprecated)
        orv_fs_client_cap_move_cap_out_of_deprecated_list(cap);
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
}
/* A callback the node held, found lost and dropped where no break work
 * follows: the coherent get that takes the next one finds none held and
 * does none either. Another client may have changed the file since the
 * manager stopped honouring it (once it expired after a restart that
 * forgot it, or after a break this client never heard), so what the node
 * cached under it is marked as a lost callback's work marks it: its clean
 * data invalid, written back and dropped by the next system call and not
 * served meanwhile. */
static void mark_lost_callbacks_data(orv_fs_client_cache_orvnode_t *node)
{
    orv_spinlock_lock(&node->spinlock);
    // Set under the node's spinlock because fs_flags is a shared word: an unguarded change could
    // lose a flag another thread sets at the same time.
    node->fs_flags |= ORV_FS_CLIENT_ORVNODE_F_DATA_INVALID;
    orv_spinlock_unlock(&node->spinlock);
}
static orv_bool_t never_quiesced(orv_fs_client_cache_orvnode_t *) { return ORV_FALSE; }
static void log_readonly(orv_fs_client_cache_orvnode_t *) {}

// Initialised by position, so the order has to follow the members of the table's type.
static const orv_fs_client_fm_start_write_ops_t default_sw_ops = {default_coherent_get, clear_wcap_placeholder,
                                                                  retry_cap, never_quiesced, log_readonly};
static orv_fs_client_fm_start_write_ops_t sw_ops = default_sw_ops;

void orv_fs_client_fm_set_start_write_ops(const orv_fs_client_fm_start_write_ops_t *ops)
{
    // The table is copied whole, so the caller's may go away, but there is no default for a single
    // null member: the engine calls them without a check and each has to be set.
    sw_ops = ops != nullptr ? *ops : default_sw_ops;
}

static void start_write_engine(orv_status_t status, orv_fs_client_fm_state_t *st);
static constexpr auto start_write_closure = engine_closure<start_write_engine, orv_fm_obj_start_write_res_t>;
static void orv_fs_client_fm_start_write_engine__coherent_get_closure(orv_status_t status, void *state, void *)
{
    // The status is passed on, as 342 reads it to learn whether the coherent get succeeded. In
    // this engine a re-entry with a failure is meaningful there.
    start_write_engine(status, static_cast<orv_fs_client_fm_state_t *>(state));
}

// State 340 chooses the callback, 341 and 342 fetch a new one if needed, 343 sends, 344 judges,
// 345 prepares a resend and 346 ends in success. A resend goes all the way back to 340, since the
// callback may have been lost during the wait.
static void start_write_engine(orv_status_t status, orv_fs_client_fm_state_t *st)
{
    auto &a = st->u.start_write;
    auto *req = a.req;
    auto *res = a.res;
    for (;;) {
        switch (a.engine_state) {
        case 340: {
            // The last wait is over. 345 sleeps on any backoff that is not zero, so an old value
            // must not be left for a retry that wants to go at once.
            a.backoff = {};
            if (a.in_flags & ORV_FS_CLIENT_FM_START_WRITE_F_NO_NEW_CB) {
                orv_fm_cb_id_t held = 0;
                // Without a valid callback the id is 0 and the write goes out under none. The path
                // skips 341, which is what keeps a new callback from being taken.
                if (orv_fs_client_callback_peek(st->node, &held, nullptr, nullptr, nullptr) != ORV_OK)
                    held = 0;
                req->callback_id = held;
                a.engine_state = 343;
                continue;
            }
            // Only the verdict is wanted. When the node's callback is still good the request keeps
            // the id it already carries; a lost one leads to 341.
            orv_status_t lr = orv_fs_client_callback_lookup(st->node, nullptr, nullptr, nullptr, nullptr);
            a.engine_state = (lr == 6552 || lr == ORV_E_NOT_FOUND) ? 341 : 343;
            continue;
        }
        case 341: {
            /* The callback was broken, or lost with a file manager that
             * restarted: a new one first, then the write under it. */
            ORV_FS_CLIENT_OPSTAT_INC(rpc__start_write__reacquire_cb);
            orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__COHERENT_GET, 0);
            if (pa == nullptr) {
                a.final_status = 5;
                ORV_FS_CLIENT_FM_REPORT(st, a, a.final_status, true);
                goto fail;
            }
            pa->common.orvnodes[0] = st->node;
            pa->ucreds = a.ucreds;
            pa->eintr = a.eintr;
            pa->coherent_req.type = 0x21; /* a callback; the attributes the client holds stand */
            // The frame and the next state are stored before the get starts, because its
            // completion reads both and may run before this call returns.
            a.coherent_get_op = pa;
            a.engine_state = 342;
            status = sw_ops.coherent_get(pa, orv_fs_client_fm_start_write_engine__coherent_get_closure, st, nullptr);
            if (status == 55)
                return;
            continue;
        }
        case 342: {
            // Read before the frame is given back. The pointer is then cleared, so the state no
            // longer refers to a frame that may be in use by another operation.
            const orv_fm_cb_id_t cb = a.coherent_get_op->coherent[0].cb_id;
            orv_fs_client_packed_args_put(a.coherent_get_op);
            a.coherent_get_op = nullptr;
            if (status != ORV_OK) {
                /* Its context only: the coherent get reported the failure. */
                if (!orv_fs_client_exception_status_is_quiet(status))
                    log_context(st, a, ORV_FILE_LINE);
                a.final_status = status;
                goto fail;
            }
            req->callback_id = cb;
            // The caller learns under which callback the write really goes, since it may differ
            // from the one put in the request.
            if (a.cb_id_out != nullptr)
                *a.cb_id_out = cb;
            a.engine_state = 343;
            continue;
        }
        case 343: {
            // The flags are copied under the spinlock and judged after it, so no lock is held
            // during the report or the call.
            orv_spinlock_lock(&st->node->spinlock);
            orv_uint32_t fs_flags = st->node->fs_flags;
            orv_spinlock_unlock(&st->node->spinlock);
            if ((fs_flags & ORV_FS_CLIENT_ORVNODE_F_SETATTR_IN_PROGRESS) &&
                !(a.in_flags & ORV_FS_CLIENT_FM_START_WRITE_F_UNDER_SETATTR)) {
                // A mapped file waits for the setattr a few times before it gives up. With ncalls
                // at 3 the count goes to 4 and the wait is 4 seconds plus a random part; the next
                // time the condition fails and the call ends with 6564. Calls already sent count
                // towards the limit too.
                if ((fs_flags & ORV_FS_CLIENT_ORVNODE_F_MMAPPED) && a.ncalls <= 3) {
                    ORV_FS_CLIENT_OPSTAT_INC(metadata_op_retry__fm_start_write__mmap);
                    a.ncalls++;
                    a.backoff.ts_sec = (orv_uint32_t)a.ncalls + orv_random_val(5);
                    a.backoff.ts_nsec = 0;
                    a.engine_state = 345;
                    continue;
                }
                a.final_status = ORV_FS_CLIENT_E_SETATTR_IN_FLIGHT;
                ORV_FS_CLIENT_FM_REPORT(st, a, a.final_status, true);
                goto fail;
            }
            orv_fs_client_callback_get_write_cap_expire_time(0, &req->max_exp_time);
            ORV_FS_CLIENT_OPSTAT_INC(rpc__start_write);
            a.ncalls++;
            // Done only here, after the last check that can still refuse the write on this side;
            // 345 turns the capability back before another attempt.
            sw_ops.clear_placeholder(a.wcap);
            orv_fm_obj_start_write_res_free(res);
            memset(res, 0, sizeof(*res));
            // The memset has just wiped the pointer, so the attributes' destination is set again
            // for each attempt.
            res->attrs = a.attrs;
            a.engine_state = 344;
            // The two private bits are removed before the flags go out: in_flags 0x80000001 is
            // sent as 1 | 6 = 7. Unlike the other engines this one asks for call version 3 at
            // least.
            status = call_proc(&orv_fm_client_ops[OP_START_WRITE],
                               (a.in_flags & ~(ORV_FS_CLIENT_FM_START_WRITE_F_NO_NEW_CB |
                                               ORV_FS_CLIENT_FM_START_WRITE_F_UNDER_SETATTR)) |
                                   6,
                               realm_of(st), 3, 0, creds_of(a), &a.cookie, nullptr, req,
                               orv_completion_res(start_write_closure, st, nullptr), res);
            if (status == 55)
                return;
            continue;
        }
        case 344: {
            orv_status_t out = outcome(status, a);
            engines_trace(st, 6, ORV_FS_CLIENT_TRACE_MSG_FM_START_WRITE__RESULT, out, res->flags);
            if (out == ORV_OK) {
                out = check_success(st, a, true);
                if (out != ORV_OK) {
                    a.final_status = out;
                    goto fail;
                }
                // The write that was just opened still counts as a success; only the mount is
                // switched.
                if (res->flags & 0x2) {
                    orv_log(ORV_LOG_ERR, 0,
                            "orvfs: client-realm clock skew exceeds %d seconds, making orvfs read only "
                            "(res_flags=0x~x) [1]\n",
                            10, res->flags);
                    sw_ops.mark_readonly(st->node);
                }
                a.engine_state = 346;
                continue;
            }
            // The manager's code is turned into the client's own and returned without a report or
            // a retry.
            if (out == ORV_FM_E_FILE_TOO_LARGE) {
                a.final_status = ORV_FS_CLIENT_E_FILE_TOO_LARGE;
                goto fail;
            }
            if (out == ORV_FM_E_WRONG_MGR) {
                engines_trace(st, 0, ORV_FS_CLIENT_TRACE_MSG_FM_START_WRITE__WRONG_MGR_ID, res->mgr_id);
                out = change_manager(st, a, &req->target_mgr);
                if (out != ORV_OK) {
                    a.final_status = out;
                    goto fail;
                }
                // With no backoff 345 yields and resends at once, as the new manager has not asked
                // for a wait.
                a.backoff = {};
                a.engine_state = 345;
                continue;
            }
            a.wrong_mgr_in_a_row = 0;
            if (out == ORV_FM_E_BAD_CB_ID) {
                ORV_FS_CLIENT_OPSTAT_INC(metadata_op_retry__fm_start_write__bad_cb_id);
                engines_trace(st, 0, ORV_FS_CLIENT_TRACE_MSG_FM_START_WRITE__BAD_CB_ID, req->callback_id);
                orv_fm_cb_id_t now = 0;
                orv_fs_client_callback_peek(st->node, &now, nullptr, nullptr, nullptr);
                // The node may have changed its callback while the call was out. If the write went
                // under 40 and the node now holds 41, 41 is used for the resend. If it still holds
                // 40, that is the refused one and it is dropped, so that 340 finds none and
                // fetches another.
                if (now != 0 && now != req->callback_id) {
                    req->callback_id = now;
                    if (a.cb_id_out != nullptr)
                        *a.cb_id_out = now;
                } else {
                    orv_fm_cb_id_t gone = 0;
                    // The capabilities are kept, the one this write belongs to may be among them,
                    // so the usual work after a lost callback does not follow. That is why the
                    // data is marked by hand when an id was really dropped. A failure here is only
                    // logged and the resend goes ahead.
                    orv_status_t rc = orv_fs_client_callback_invalidate(
                        st->node, ORV_FS_CLIENT_CALLBACK_INVALIDATE_KEEP_CAPS, &gone);
                    if (rc != ORV_OK)
                        orv_log(ORV_LOG_WARNING, 0,
                                "fs_client_fm: cb_invalidate failed while retrying start_write due to CB_ID_BAD "
                                "(objid:~I,error:~E)\n",
                                &st->node->obj_id, rc);
                    else if (gone != 0)
                        mark_lost_callbacks_data(st->node);
                }
                a.backoff = {};
                a.engine_state = 345;
                continue;
            }
            if (out == ORV_FM_E_DOWNGRADE) {
                ORV_FS_CLIENT_OPSTAT_INC(rpc__start_write__downgrade_failure);
                // Returned as a read-only file system, with no report and no retry.
                a.final_status = ORV_FS_CLIENT_E_READ_ONLY_FS;
                goto fail;
            }
            orv_status_t final = 0;
            orv_status_t r = judge(st, a, out, 1, &final);
            if (r == 6509) {
                ORV_FS_CLIENT_OPSTAT_INC(metadata_op_retry__fm_start_write);
                if (out == ORV_FM_E_EXPIRED)
                    ORV_FS_CLIENT_OPSTAT_INC(metadata_op_retry__fm_start_write__expired);
                if (out == ORV_FM_E_DELTA_CAP) {
                    // Each refused attempt may have used delta capacity that the final reply does
                    // not include, so it is added up here and credited in 346. Two refusals with 3
                    // and 2 and a success with 4 give the caller 9.
                    a.delta += res->delta_cap_used;
                    ORV_FS_CLIENT_OPSTAT_INC(metadata_op_retry__fm_start_write__delta_cap);
                    engines_trace(st, 0, ORV_FS_CLIENT_TRACE_MSG_FM_START_WRITE__RETRY_WITH_DELTA_CAP,
                                  res->delta_cap_used, a.delta);
                }
                if ((out == ORV_FM_E_DELTA_CAP || out == 14098 || out == 14127) && sw_ops.node_quiesced(st->node)) {
                    ORV_FS_CLIENT_OPSTAT_INC(metadata_op_retry__fm_start_write__quiesce);
                    // Only the first time a quiesced node is met does the request get bit 0x8 and
                    // go again without a wait. If that is refused too, the policy's backoff
                    // stands, which keeps the retries from spinning.
                    if (!a.quiesce_seen) {
                        a.quiesce_seen = 1;
                        req->flags |= 0x8;
                        a.backoff = {};
                    }
                }
                a.engine_state = 345;
                continue;
            }
            if (r == 6734)
                ORV_FS_CLIENT_OPSTAT_INC(metadata_op_retry__fm_start_write__eagain);
            if (r == 0)
                ORV_FS_CLIENT_FM_REPORT(st, a, out, true);
            a.final_status = final;
            goto fail;
        }
        case 345:
            // Comes before the wait, not after it: during the backoff no write is open, and a
            // deprecation must not wait for this capability.
            sw_ops.retry_wcap(a.wcap);
            engines_trace(st, 0, ORV_FS_CLIENT_TRACE_MSG_FM_START_WRITE__RETRY, a.ncalls);
            a.engine_state = 340;
            if (a.backoff.ts_sec != 0 || a.backoff.ts_nsec != 0) {
                if (delay<start_write_engine>(st, a))
                    return;
            } else {
                // Covers retries without a backoff, which would otherwise loop in this thread
                // without letting the other side move.
                orv_sys_thread_yield();
            }
            continue;
        case 346:
            res->delta_cap_used += a.delta;
            engines_trace(st, 6, ORV_FS_CLIENT_TRACE_MSG_FM_START_WRITE__STOP, res->write_id, res->delta_cap_used);
            finish(st, a, ORV_OK);
            return;
        default:
            a.final_status = 7;
            goto fail;
        }
    }
fail:
    // The one handed-off engine here that converts its failure status for the caller; success goes
    // through finish unconverted.
    finish(st, a, orv_fs_client_internal_convert_status(a.final_status));
}

orv_status_t orv_fs_client_fm_start_write(orv_fs_client_cache_orvnode_t *node, void *wcap, orv_sec_ucreds_t *ucreds,
                                          orv_eintr_t *eintr, orv_fm_cb_id_t *cb_id_out, orv_uint32_t in_flags,
                                          orv_fm_obj_start_write_args_t *req, orv_fm_obj_start_write_res_t *res,
                                          orv_sm_attr_set_t *attrs, orv_fs_client_fm_done_proc_t done, void *arg1,
                                          void *arg2)
{
    // Zeroed before a state is asked for, so a return of 5 leaves an empty result, and state 343
    // can free the record before the first call.
    memset(res, 0, sizeof(*res));
    orv_fs_client_fm_state_t *st = state_begin(ORV_FS_CLIENT_FM_KIND_START_WRITE);
    if (st == nullptr)
        return 5;
    auto &a = st->u.start_write;
    arm_begin(a, ucreds, eintr, arg1, arg2, 340);
    st->node = node;
    a.wcap = wcap;
    a.cb_id_out = cb_id_out;
    a.in_flags = in_flags;
    a.req = req;
    a.res = res;
    a.attrs = attrs;
    a.done = done;
    engines_trace(st, 6, ORV_FS_CLIENT_TRACE_MSG_FM_START_WRITE__START, req->offset, req->length);
    return orv_fs_client_fm_hand_off(st, engine_alt_disp<start_write_engine>);
}

/* ---- id translate ------------------------------------------------------------------ */

static orv_status_t id_translate_engine(orv_status_t status, orv_fs_client_fm_state_t *st);

void orv_fs_client_fm_id_translate_engine__reenter_engine(orv_status_t status, orv_fs_client_fm_state_t *st)
{
    auto &a = st->u.id_translate;
    orv_fs_client_fm_done_proc_t done = a.done;
    void *a1 = a.arg1, *a2 = a.arg2;
    // On 55 another re-entry will come and may already be running, so st is not looked at again.
    // On any other value the engine has released the state, and the completion is called here from
    // the saved copies.
    orv_status_t rc = id_translate_engine(status, st);
    if (rc != 55 && done != nullptr)
        done(rc, a1, a2);
}

static void id_translate_rpc_closure(orv_fm_id_identity_translate_res_t *res, void *state, void *)
{
    auto *st = static_cast<orv_fs_client_fm_state_t *>(state);
    ORV_ASSERT(res == &st->u.id_translate.res);
    orv_fs_client_fm_id_translate_engine__reenter_engine(ORV_OK, st);
}

static void id_translate_delay_closure(orv_status_t status, void *state, void *)
{
    orv_fs_client_fm_id_translate_engine__reenter_engine(status, static_cast<orv_fs_client_fm_state_t *>(state));
}

// State 360 starts with a new cookie, 361 sends, 362 judges and 363 ends the call. The final
// status is returned and not delivered: a caller whose call ends within the first run gets it as
// the return value and its completion does not run. Only a re-entry calls done.
static orv_status_t id_translate_engine(orv_status_t status, orv_fs_client_fm_state_t *st)
{
    auto &a = st->u.id_translate;
    orv_status_t final_status = ORV_OK; /* read at the end, in this same run */
    for (;;) {
        switch (a.engine_state) {
        case 360:
            // Cleared here and not in 361, so a retry after a backoff goes out with the cookie of
            // the call before, while one to another manager starts afresh.
            memset(&a.cookie, 0, sizeof(a.cookie));
            a.engine_state = 361;
            continue;
        case 361:
            memset(&a.res, 0, sizeof(a.res));
            a.ncalls++;
            a.engine_state = 362;
            status = call_proc(&orv_fm_client_ops[OP_ID_TRANSLATE], 2, realm_of(st), 0, 0, creds_of(a), &a.cookie,
                               nullptr, &a.args,
                               a.done != nullptr ? orv_completion_res(id_translate_rpc_closure, st, nullptr)
                                                   : orv_completion_t{},
                               &a.res);
            if (status == 55)
                return 55;
            continue;
        case 362: {
            orv_status_t out = outcome(status, a);
            if (out == ORV_OK) {
                a.wrong_mgr_in_a_row = 0;
                *a.identity_out = a.res.identity;
                ORV_FS_CLIENT_TRACE(6, orv_fs_client_trace_insert__type_data_identity_impl(
                                           ORV_FS_CLIENT_TRACE_MSG_FM_ID_TRANSLATE__RESULT, nullptr,
                                           &a.res.identity, 0, 0));
                final_status = ORV_OK;
                a.engine_state = 363;
                continue;
            }
            if (out == ORV_FM_E_WRONG_MGR) {
                final_status = change_manager(st, a, &a.args.target_mgr);
                a.engine_state = final_status == ORV_OK ? 360 : 363;
                continue;
            }
            a.wrong_mgr_in_a_row = 0;
            orv_status_t final = 0;
            // Only 6509 is acted upon. With any other verdict the call ends with the answer
            // itself, not with the policy's code, and is reported.
            if (judge(st, a, out, 0, &final) == 6509) {
                a.engine_state = 361;
                if (orv_fs_client_internal_delayed_callback(arm_timeout(st, a), &a.backoff,
                                                            a.done != nullptr ? id_translate_delay_closure
                                                                                : nullptr,
                                                            st) == 55)
                    return 55;
                continue;
            }
            ORV_FS_CLIENT_FM_REPORT(st, a, out, true);
            final_status = out;
            a.engine_state = 363;
            continue;
        }
        case 363: {
            orv_status_t final = final_status;
            engines_trace(st, 6, ORV_FS_CLIENT_TRACE_MSG_FM_ID_TRANSLATE__STOP, final);
            // The status was copied to a local first, as it has to be returned after the state is
            // gone.
            orv_fs_client_fm_state_release(st);
            return final;
        }
        default:
            final_status = ORV_FS_CLIENT_E_FM_BAD_STATE;
            ORV_FS_CLIENT_FM_REPORT(st, a, final_status, true);
            a.engine_state = 363;
            continue;
        }
    }
}

orv_status_t orv_fs_client_fm_id_translate(orv_fs_client_llapi_realm_mountpoint_t *mp, orv_sec_ucreds_t *ucreds,
                                           orv_eintr_t *eintr, const orv_identity_t *in, orv_uint32_t flags,
                                           orv_identity_t *out, orv_fs_client_fm_done_proc_t done, void *arg1,
                                           void *arg2)
{
    orv_fs_client_fm_state_t *st = state_begin(ORV_FS_CLIENT_FM_KIND_ID_TRANSLATE);
    if (st == nullptr)
        return 5;
    auto &a = st->u.id_translate;
    arm_begin(a, ucreds, eintr, arg1, arg2, 360);
    st->mountpoint = mp;
    // Without a mount point the first call goes out with manager 0; a wrong-manager answer then
    // fills in the right one.
    a.args.target_mgr =
        mp != nullptr ? orv_fs_client_callback_fm_table_node_mgr_id(mp->root) : 0;
    a.args.flags = flags;
    // Copied into the state, so the caller's input may go away after this returns. The output is
    // written through its pointer, on success only, and has to stay valid until the call has
    // ended.
    a.args.identity = *in;
    a.identity_out = out;
    a.done = done;
    ORV_FS_CLIENT_TRACE(6, orv_fs_client_trace_insert__type_data_identity_impl(
                               ORV_FS_CLIENT_TRACE_MSG_FM_ID_TRANSLATE__START, nullptr, in, flags, 0));
    return id_translate_engine(ORV_OK, st);
}

/* ---- user-quota get ------------------------------------------------------------------ */

orv_fs_client_fm_userquota_get_part_t *orv_fs_client_fm_userquota_get_part(orv_fs_client_packed_args_t *op)
{
    return orv_fs_client_llapi_part<orv_fs_client_fm_userquota_get_part_t>(op->state);
}

static orv_status_t userquota_get_engine(orv_status_t status, orv_fs_client_packed_args_t *op);

static void userquota_reenter(orv_status_t status, orv_fs_client_packed_args_t *op)
{
    orv_fs_client_fm_userquota_get_part_t *p = orv_fs_client_fm_userquota_get_part(op);
    // Saved before the engine runs, as with id translate: a run that returns 55 may be followed at
    // any time by the re-entry that ends the operation and lets its owner free the frame.
    orv_fs_client_fm_done_proc_t done = p->done;
    void *a1 = p->arg1, *a2 = p->arg2;
    orv_status_t rc = userquota_get_engine(status, op);
    if (rc != 55 && done != nullptr)
        done(rc, a1, a2);
}

static void userquota_get_engine_closure(orv_fm_userquota_get_res_t *res, void *arg, void *)
{
    auto *op = static_cast<orv_fs_client_packed_args_t *>(arg);
    ORV_ASSERT(res == &orv_fs_client_fm_userquota_get_part(op)->userquota_get_res);
    userquota_reenter(ORV_OK, op);
}

static void userquota_delayed(orv_status_t status, void *arg, void *)
{
    userquota_reenter(status, static_cast<orv_fs_client_packed_args_t *>(arg));
}

// State 350 fills in the request, 351 sends, 352 judges and 353 takes the counts out of the reply.
// The state number is the frame's own, so no call state is taken from the freelist. As in id
// translate, an end within the first run is given by the return value alone.
static orv_status_t userquota_get_engine(orv_status_t status, orv_fs_client_packed_args_t *op)
{
    orv_fs_client_fm_userquota_get_part_t *p = orv_fs_client_fm_userquota_get_part(op);
    orv_fs_client_cache_orvnode_t *node = op->common.orvnodes[0];
    orv_fs_client_llapi_state_t *ls = op->state;
    for (;;) {
        switch (ls->state) {
        case 350:
            memset(&p->cookie, 0, sizeof(p->cookie));
            // Frees whatever the part holds, so on the first run the record has to be zeroed or be
            // a former reply's. After a wrong-manager answer it drops that reply.
            orv_fm_userquota_get_res_free(&p->userquota_get_res);
            memset(&p->userquota_get_res, 0, sizeof(p->userquota_get_res));
            // The node's manager is only the starting point: after a wrong-manager answer the
            // target is set already and must not be replaced by a lookup.
            if (p->userquota_get_args.target_mgr == 0)
                p->userquota_get_args.target_mgr = orv_fs_client_callback_fm_table_node_mgr_id(node);
            p->userquota_get_args.key.grp_id = node->obj_id.grp_id;
            p->userquota_get_args.key.ident = p->identity;
            ls->state = 351;
            continue;
        case 351: {
            p->ncalls++;
            ls->state = 352;
            orv_fs_client_llapi_realm_t *realm = node->realm;
            status = call_proc(&orv_fm_client_ops[OP_USERQUOTA_GET], 2,
                               realm != nullptr ? (const char *)realm->name : nullptr, 0, 0,
                               op->ucreds != nullptr ? op->ucreds->creds : nullptr, &p->cookie, nullptr,
                               &p->userquota_get_args,
                               p->done != nullptr ? orv_completion_res(userquota_get_engine_closure, op, nullptr)
                                                  : orv_completion_t{},
                               &p->userquota_get_res);
            if (status == 55)
                return 55;
            continue;
        }
        case 352: {
            orv_status_t out = status != ORV_OK ? status : p->userquota_get_res.status;
            if (out == ORV_OK) {
                ls->state = 353;
                continue;
            }
            if (out == ORV_FM_E_WRONG_MGR) {
                // The same limit as in change_manager, kept in the part: ten resends in a row,
                // then 6816.
                if (++p->wrong_mgr_in_a_row > ORV_FS_CLIENT_FM_WRONG_MGR_MAX) {
                    p->status = ORV_FS_CLIENT_E_STALE_MGR_ID;
                    return p->status;
                }
                orv_fs_client_callback_fm_table_exchange_entry(node, p->userquota_get_res.mgr_id);
                p->userquota_get_args.target_mgr = p->userquota_get_res.mgr_id;
                // Goes back to 350 and not 351, so the new manager gets a call with a cleared
                // cookie.
                ls->state = 350;
                continue;
            }
            p->wrong_mgr_in_a_row = 0;
            // Arguments the manager refuses would be refused again, so the retry policy is not
            // asked and the caller gets 6701, converted.
            if (out == 14162) {
                orv_log(ORV_LOG_WARNING, 0,
                        "fs_client_fm: userquota_get refused its arguments (~E) on ~I, mgr_id: ~M\n", out,
                        &node->obj_id, &p->userquota_get_args.target_mgr);
                p->status = orv_fs_client_internal_convert_status(6701);
                return p->status;
            }
            // The operation's own creation time and interruption context are used, so time spent
            // before this call counts towards the limit as well.
            orv_status_t r = orv_fs_client_internal_should_i_retry(node, 0, out, &op->timestamp, p->ncalls,
                                                                   &p->backoff, &op->eintr);
            if (r == 6509) {
                ls->state = 351;
                if (orv_fs_client_internal_delayed_callback(&p->timeout, &p->backoff,
                                                            p->done != nullptr ? userquota_delayed : nullptr,
                                                            op) == 55)
                    return 55;
                continue;
            }
            if (!orv_fs_client_exception_status_is_quiet(out))
                orv_log(ORV_LOG_WARNING, 0, "fs_client_fm: userquota_get failed (~E) on ~I, mgr_id: ~M, calls: ~d\n",
                        out, &node->obj_id, &p->userquota_get_args.target_mgr, p->ncalls);
            // A verdict of 0 keeps the manager's status, any other takes its place; the result is
            // converted for the caller in both cases.
            p->status = orv_fs_client_internal_convert_status(r == 0 ? out : r);
            return p->status;
        }
        case 353: {
            const orv_sm_userquota_info_a &infos = p->userquota_get_res.quota_infos;
            // An answer without entries is a success with both counts at 0. With several entries
            // only the first one is counted here, which is why a caller may ask to keep the array.
            p->cap_used = infos.size > 0 ? infos.data[0].cap_used : 0;
            p->num_files = infos.size > 0 ? infos.data[0].num_files : 0;
            // Freed only after the counts are copied out.
            if (!p->keep_entries)
                orv_fm_userquota_get_res_free(&p->userquota_get_res);
            p->status = ORV_OK;
            ORV_FS_CLIENT_TRACE(6, orv_fs_client_trace_insert__type_data_64_impl(
                                       ORV_FS_CLIENT_TRACE_MSG_FM_USERQUOTA_GET__STOP, &node->obj_id, p->cap_used,
                                       p->num_files));
            return ORV_OK;
        }
        default:
            p->status = ORV_FS_CLIENT_E_FM_BAD_STATE;
            return p->status;
        }
    }
}

// Resets only what one run counts. The identity to look up, keep_entries and, if a certain manager
// is wanted, target_mgr are the caller's to set in the part beforehand; the frame must also have
// its state and orvnode 0, which are used without a check.
orv_status_t orv_fs_client_fm_userquota_get(orv_fs_client_packed_args_t *op, orv_fs_client_fm_done_proc_t done,
                                            void *arg1, void *arg2)
{
    orv_fs_client_fm_userquota_get_part_t *p = orv_fs_client_fm_userquota_get_part(op);
    p->done = done;
    p->arg1 = arg1;
    p->arg2 = arg2;
    p->ncalls = 0;
    p->wrong_mgr_in_a_row = 0;
    op->state->state = 350;
    ORV_FS_CLIENT_TRACE(6, orv_fs_client_trace_insert__type_data_identity_impl(
                               ORV_FS_CLIENT_TRACE_MSG_FM_USERQUOTA_GET__START, &op->common.orvnodes[0]->obj_id,
                               &p->identity, 0, 0));
    return userquota_get_engine(ORV_OK, op);
}
