/* The check step of the file-manager namespace calls. */
#include "fs/client/orv_fs_client_llapi_fm_ns.h"

#include "fs/fm/client/orv_fm_client.h"
#include "rm/client/orv_rm_client.h"

#include "fs/client/orv_fs_client_callback.h"
#include "common/orv_log.h"
#include "fs/client/orv_fs_client_callback_cancel.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_cap_fetch.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_llapi.h"
#include "fs/client/orv_fs_client_trace.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_llapi_dir_format.h"
#include "fs/client/orv_fs_client_llapi_dir_modify.h"
#include "fs/client/orv_fs_client_llapi_dir_pages.h"
#include "fs/client/orv_fs_client_llapi_io_pages.h"
#include "fs/client/orv_fs_client_llapi_state.h"
#include "fs/client/orv_fs_client_statahead.h"
#include "sec/ucreds/orv_sec_ucreds.h"

namespace {

using counter_t = decltype(orv_fs_client_opstats.metadata_op_retry__dir_lookup) orv_fs_client_internal_opstats_t::*;

// Members are offsets into the statistics structure and not addresses, so count() can apply them
// to the one global instance. A null member means the engine does not count that event.
struct engine_counters {
    counter_t fm_changed;
    counter_t wrong_mgr; /* counted on 14018 */
    counter_t retry;
    counter_t eagain; /* null: none */
    counter_t retry_exceeded;
    counter_t invalidate_all; /* the gone class */
};

#define ORV_NS_C(f) &orv_fs_client_internal_opstats_t::f
// Rows are found by engine number, so their order must match the engine constants and that of
// FM_CHANGED_MSGS below: lookup, readdir, directory delete, create, file delete, rename, link. A
// new engine needs a row in both tables.
const engine_counters counters[ORV_FS_CLIENT_FM_NS_ENGINES] = {
    {ORV_NS_C(metadata_op_fm_changed__dir_lookup), ORV_NS_C(metadata_op_fm_changed__fm_get_r_cap),
     ORV_NS_C(metadata_op_retry__dir_lookup), nullptr, ORV_NS_C(metadata_op_retry__dir_lookup__retry_exceeded),
     nullptr},
    {ORV_NS_C(metadata_op_fm_changed__dir_readdir), ORV_NS_C(metadata_op_fm_changed__dir_readdir),
     ORV_NS_C(metadata_op_retry__dir_readdir), nullptr, ORV_NS_C(metadata_op_retry__dir_readdir__retry_exceeded),
     nullptr},
    {ORV_NS_C(metadata_op_fm_changed__dir_delete), ORV_NS_C(metadata_op_fm_changed__dir_delete),
     ORV_NS_C(metadata_op_retry__dir_delete), nullptr, ORV_NS_C(metadata_op_retry__dir_delete__retry_exceeded),
     ORV_NS_C(delete__parent_dir_invalidate_all)},
    {ORV_NS_C(metadata_op_fm_changed__file_create), ORV_NS_C(metadata_op_fm_changed__file_create),
     ORV_NS_C(metadata_op_retry__file_create), nullptr, ORV_NS_C(metadata_op_retry__file_create__retry_exceeded),
     ORV_NS_C(create__parent_dir_invalidate_all)},
    {ORV_NS_C(metadata_op_fm_changed__file_delete), ORV_NS_C(metadata_op_fm_changed__file_delete),
     ORV_NS_C(metadata_op_retry__file_delete), ORV_NS_C(metadata_op_retry__file_delete__eagain),
     ORV_NS_C(metadata_op_retry__file_delete__retry_exceeded), ORV_NS_C(delete__parent_dir_invalidate_all)},
    {ORV_NS_C(metadata_op_fm_changed__file_rename), ORV_NS_C(metadata_op_fm_changed__file_rename),
     ORV_NS_C(metadata_op_retry__file_rename), ORV_NS_C(metadata_op_retry__file_rename__eagain),
     ORV_NS_C(metadata_op_retry__file_rename__retry_exceeded), ORV_NS_C(delete__parent_dir_invalidate_all)},
    {ORV_NS_C(metadata_op_fm_changed__file_link), ORV_NS_C(metadata_op_fm_changed__file_link),
     ORV_NS_C(metadata_op_retry__file_link), ORV_NS_C(metadata_op_retry__file_link__eagain),
     ORV_NS_C(metadata_op_retry__file_link__retry_exceeded), ORV_NS_C(create__parent_dir_invalidate_all)},
};
#undef ORV_NS_C

/* The FM-changed trace record of each engine. */
const orv_uint32_t FM_CHANGED_MSGS[ORV_FS_CLIENT_FM_NS_ENGINES] = {
    ORV_FS_CLIENT_TRACE_MSG_METADATA__FMLOOKUP__FM_CHANGED,   ORV_FS_CLIENT_TRACE_MSG_METADATA__FMREADDIR__FM_CHANGED,
    ORV_FS_CLIENT_TRACE_MSG_METADATA__DIRDELETE__FM_CHANGED,  ORV_FS_CLIENT_TRACE_MSG_METADATA__FILECREATE__FM_CHANGED,
    ORV_FS_CLIENT_TRACE_MSG_METADATA__FILEDELETE__FM_CHANGED, ORV_FS_CLIENT_TRACE_MSG_METADATA__FILERENAME__FM_CHANGED,
    ORV_FS_CLIENT_TRACE_MSG_METADATA__FILELINKCREATE__FM_CHANGED,
};

void count(counter_t c)
{
    if (c != nullptr)
        orv_fs_client_opstat_add(&(orv_fs_client_opstats.*c), (orv_uint64_t)1);
}

// Lets each failing branch set the status, the report flag and the verdict in one return, so none
// of the three can be forgotten.
orv_fs_client_llapi_fm_ns_verdict_e fm_ns_fail(orv_status_t s, bool rep, orv_status_t *status, bool *report)
{
    *status = s;
    *report = rep;
    return ORV_FS_CLIENT_FM_NS_FAIL;
}

} // namespace

// Sorts a failure by what the client must do about it. INTERRUPTED and ANSWER end the call
// unreported; GONE also drops cached state with the caller's attributes; OTHER is what remains and
// is reported. The check applies this after the retry policy, except for lookup and readdir, which
// use it earlier too.
orv_uint32_t orv_fs_client_llapi_fm_ns_class(orv_uint32_t engine, orv_status_t status)
{
    switch (status) {
    case 20:
    case 15016:
    case 15707:
        return ORV_FS_CLIENT_FM_NS_CLASS_INTERRUPTED;
    case 4304:
    case 14002:
    case 14016:
    case 14024:
    case 14062:
    case 14079:
    case 14088:
    case 14114:
    case 14137:
    case 14177:
        return ORV_FS_CLIENT_FM_NS_CLASS_ANSWER;
    case 14001:
    case 14033:
    case 14035:
    case 14072:
        return ORV_FS_CLIENT_FM_NS_CLASS_GONE;
    // The only status whose class depends on the engine: a create or link getting 14021 treats it
    // as gone, while a file delete getting it has it reported as OTHER.
    case 14021:
        return engine == ORV_FS_CLIENT_FM_NS_CREATE || engine == ORV_FS_CLIENT_FM_NS_LINK
                   ? ORV_FS_CLIENT_FM_NS_CLASS_GONE
                   : ORV_FS_CLIENT_FM_NS_CLASS_OTHER;
    default:
        return ORV_FS_CLIENT_FM_NS_CLASS_OTHER;
    }
}

// To be called once per operation and not per send, as it clears the counts and the token that
// must last across retries. It leaves the backoff, the timer and the delay closure alone.
void orv_fs_client_llapi_fm_ns_begin(orv_fs_client_llapi_fm_ns_call_t *call)
{
    call->attempts = 0;
    call->wrong_mgr_in_a_row = 0;
    call->routed = nullptr;
    call->token = orv_rpc_retry_token_t{};
}

// Judges one finished send. The order is: success, wrong manager, the early ends of lookup and
// readdir, the retry policy, then the class of the failure. WAIT, RETRY and RESTART mean the
// operation goes on; only SUCCESS and FAIL set status and report.
orv_fs_client_llapi_fm_ns_verdict_e orv_fs_client_llapi_fm_ns_check(
    orv_fs_client_packed_args_t *pa, orv_fs_client_llapi_fm_ns_call_t *call, orv_uint32_t engine,
    orv_fs_client_cache_orvnode_t *dir, orv_status_t call_status, const orv_fs_client_llapi_fm_ns_res_head_t *res,
    bool changes_namespace, orv_uint32_t attributes, orv_status_t *status, bool *report)
{
    const engine_counters &c = counters[engine];
    // The reply's status counts only when the call itself went through; a failed call's status
    // wins over whatever the reply structure holds.
    const orv_status_t s = call_status == ORV_OK ? res->status : call_status;
    /* Only a request the network failed (its connection lost, its tries
     * spent, here or in binding again to the manager after it went out)
     * may have lost its reply: it is sent again as itself; after an answer
     * the next send is a new request. */
    if (s != ORV_FM_CLIENT_E_NETWORK && s != ORV_FM_CLIENT_E_MAX_RETRY && s != ORV_RM_CLIENT_E_MAX_RETRY &&
        !orv_gen_cli_is_delay_and_retry_with_new_binding_error(&orv_fm_gen_cli, nullptr, s))
        call->token = orv_rpc_retry_token_t{};
    if (s == ORV_OK) {
        call->wrong_mgr_in_a_row = 0;
        // A reply with status 0 but this field 0 is not accepted as a success: it ends the call
        // with the RPC version error, and is reported.
        if (res->zero == 0)
            return fm_ns_fail(ORV_FS_CLIENT_E_RPC_VERSION, true, status, report);
        // A newer manager generation does not undo the success. The change was made, so only the
        // cached state is brought up to date and the verdict stays SUCCESS.
        if (orv_fs_client_callback_check_fm_generation(dir, &res->reply_serial, 0) ==
            ORV_FS_CLIENT_E_FM_GENERATION_FORWARDS) {
            count(c.fm_changed);
            ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_DIR_FILE,
                                orv_fs_client_trace_insert__type_data_64_impl(
                                    FM_CHANGED_MSGS[engine], &dir->obj_id, res->reply_serial.fm_generation, 0));
            /* The manager restarted: what the client holds of its names is old. */
            (void)orv_fs_client_callback_resynchronize_cb_state(dir, nullptr, nullptr, 0,
                                                                 ORV_FS_CLIENT_E_FM_GENERATION_FORWARDS, nullptr,
                                                                 nullptr, nullptr);
            // Only for calls that change names; a lookup or a listing passes false and keeps to
            // the resynchronization above.
            if (changes_namespace)
                (void)orv_fs_client_fm_flush_dir(dir);
        }
        *status = ORV_OK;
        *report = false;
        return ORV_FS_CLIENT_FM_NS_SUCCESS;
    }
    if (s == ORV_FM_E_WRONG_MGR) {
        /* Two managers naming each other must not restart for ever. */
        if (++call->wrong_mgr_in_a_row >= ORV_FS_CLIENT_FM_NS_WRONG_MGR_MAX)
            return fm_ns_fail(ORV_FS_CLIENT_E_STALE_MGR_ID, true, status, report);
        // The correction goes to the directory the request was routed by, which need not be the
        // one passed in; without it the restart would ask the same wrong manager again.
        orv_fs_client_callback_fm_table_exchange_entry(call->routed != nullptr ? call->routed : dir, res->mgr_id);
        count(c.wrong_mgr);
        call->token = orv_rpc_retry_token_t{}; /* a new request, to another manager */
        return ORV_FS_CLIENT_FM_NS_RESTART;
    }
    // Any other failure breaks the run, so only consecutive wrong-manager answers add up to the
    // limit.
    call->wrong_mgr_in_a_row = 0;
    const orv_uint32_t cls = orv_fs_client_llapi_fm_ns_class(engine, s);
    // A lookup ends here for each classified status, so 14002 comes back at once, with no retry,
    // no dropped state and no report. Only OTHER goes on to the retry policy.
    if (engine == ORV_FS_CLIENT_FM_NS_LOOKUP && cls != ORV_FS_CLIENT_FM_NS_CLASS_OTHER)
        return fm_ns_fail(s, false, status, report);
    if (engine == ORV_FS_CLIENT_FM_NS_READDIR && cls == ORV_FS_CLIENT_FM_NS_CLASS_INTERRUPTED)
        return fm_ns_fail(s, false, status, report);
    // The policy decides from the status, the time the operation began and the attempts so far,
    // and fills in the backoff used below. 0 means that retrying is not the question and the class
    // decides.
    const orv_status_t verdict = orv_fs_client_internal_should_i_retry(
        dir, 0, s, &pa->timestamp, (orv_int32_t)call->attempts, &call->backoff, &pa->eintr);
    switch (verdict) {
    case 6509:
        count(c.retry);
        // A synchronous frame passes no closure, so the delay is over when this returns and the
        // caller sends again. An asynchronous one gets its own closure or the general resume.
        if (orv_fs_client_internal_delayed_callback(
                &call->timer, &call->backoff,
                !orv_fs_client_llapi_is_async(pa)   ? nullptr
                : call->delay_closure != nullptr ? call->delay_closure
                                                 : orv_fs_client_llapi_resume,
                pa) == ORV_E_IN_PROGRESS)
            return ORV_FS_CLIENT_FM_NS_WAIT;
        return ORV_FS_CLIENT_FM_NS_RETRY;
    // Ends the call without a report and without dropping any cached state.
    case 6704:
        return fm_ns_fail(6704, false, status, report);
    case 6734:
        // Only file delete, rename and link have this counter; for the other engines the call does
        // nothing.
        count(c.eagain);
        return fm_ns_fail(6734, true, status, report);
    case 0:
        break;
    // Any other verdict means the retries are used up. The outcome at the manager is then unknown,
    // so the cached state is dropped before failing.
    default:
        count(c.retry_exceeded);
        orv_fs_client_fm_handle_namespace_op_error(pa, 0);
        // File delete gives one fixed status here, whatever the verdict; the other engines pass
        // the verdict on.
        return fm_ns_fail(engine == ORV_FS_CLIENT_FM_NS_FILE_DELETE ? ORV_FS_CLIENT_E_RPC_RETRIES : verdict, true,
                          status, report);
    }
    if (engine == ORV_FS_CLIENT_FM_NS_READDIR) {
        /* A listing has no object of its own to forget: every other end
         * drops the directory's state and is reported. */
        orv_fs_client_fm_handle_namespace_op_error(pa, 0);
        return fm_ns_fail(s, true, status, report);
    }
    switch (cls) {
    case ORV_FS_CLIENT_FM_NS_CLASS_INTERRUPTED:
        // An interrupted change may or may not have been made, so the cached state is dropped
        // although nothing is reported.
        orv_fs_client_fm_handle_namespace_op_error(pa, 0);
        return fm_ns_fail(s, false, status, report);
    // The manager answered definitely, so what is cached stays and the caller just gets the
    // status.
    case ORV_FS_CLIENT_FM_NS_CLASS_ANSWER:
        return fm_ns_fail(s, false, status, report);
    case ORV_FS_CLIENT_FM_NS_CLASS_GONE:
        count(c.invalidate_all);
        // The only end that passes on the caller's attributes; the others pass 0.
        orv_fs_client_fm_handle_namespace_op_error(pa, attributes);
        return fm_ns_fail(s, false, status, report);
    default:
        orv_fs_client_fm_handle_namespace_op_error(pa, 0);
        return fm_ns_fail(s, true, status, report);
    }
}

// Wraps the check for engines that are state machines: it turns the verdict into return, loop,
// success or fail, and passes no attributes for the gone class.
orv_fs_client_llapi_fm_ns_next_e orv_fs_client_llapi_fm_ns_check_step(
    orv_fs_client_packed_args_t *pa, orv_fs_client_llapi_fm_ns_call_t *call, orv_uint32_t engine,
    orv_fs_client_cache_orvnode_t *dir, const orv_fs_client_llapi_fm_ns_res_head_t *res, bool changes_namespace,
    orv_uint32_t *state, orv_uint32_t start_state, orv_status_t *status, bool *report)
{
    // The caller's status may already be the reply's own. With 14002 in both, the call counts as
    // having gone through and the check reads 14002 from the reply; a network failure beside a
    // reply status of 0 stays a failed call.
    const orv_status_t call_status = *status != res->status ? *status : ORV_OK;
    switch (orv_fs_client_llapi_fm_ns_check(pa, call, engine, dir, call_status, res, changes_namespace, 0, status,
                                            report)) {
    // Nothing is written to the state here, so the engine resumes in the one the caller had set.
    case ORV_FS_CLIENT_FM_NS_WAIT:
        return ORV_FS_CLIENT_FM_NS_NEXT_RETURN;
    // Goes back to the start state, so that the manager is looked up afresh with the corrected
    // entry. A plain retry leaves the state as it is.
    case ORV_FS_CLIENT_FM_NS_RESTART:
        *state = start_state;
        return ORV_FS_CLIENT_FM_NS_NEXT_LOOP;
    case ORV_FS_CLIENT_FM_NS_RETRY:
        return ORV_FS_CLIENT_FM_NS_NEXT_LOOP;
    case ORV_FS_CLIENT_FM_NS_SUCCESS:
        return ORV_FS_CLIENT_FM_NS_NEXT_SUCCESS;
    default:
        return ORV_FS_CLIENT_FM_NS_NEXT_FAIL;
    }
}

orv_status_t orv_fs_client_llapi_fm_ns_sync_data(orv_fs_client_cache_orvnode_t *node)
{
    // The range runs from 0 to 2^63 - 1, the largest signed 64-bit offset, and so covers the whole
    // file.
    const orv_status_t rc = orv_fs_client_llapi_io_page_ops.sync_cached_data(node, 0, ~(orv_uint64_t)0 >> 1);
    return rc == ORV_OK ? ORV_OK : orv_fs_client_internal_convert_status(rc);
}

void orv_fs_client_llapi_fm_ns_name_args(const orv_fs_client_llapi_pathname_t *name, orv_uint8_t *out512)
{
    // Clearing all 512 bytes first ends the name with a zero and leaves no old bytes in the
    // request. A missing name gives an all-zero field.
    memset(out512, 0, 512);
    if (name == nullptr || name->path == nullptr)
        return;
    // At most 511 bytes are copied, so the last byte stays zero: a length of 600 is cut to 511,
    // and one of 10 leaves 502 zeros after it.
    memcpy(out512, name->path, name->length < 511 ? name->length : 511);
}

orv_sec_creds_t *orv_fs_client_llapi_fm_ns_creds(orv_fs_client_packed_args_t *pa)
{
    // The pointer is borrowed from the frame's credentials with no reference taken, so it must not
    // be used after the frame drops them.
    return pa->ucreds != nullptr ? pa->ucreds->creds : nullptr;
}

// Failure is only logged at debug level, as the caller has no way to act on it; a null object is
// allowed and skipped.
void orv_fs_client_llapi_fm_ns_delete_coherent(orv_fs_client_cache_orvnode_t *obj, const char *who)
{
    if (obj == nullptr)
        return;
    const orv_status_t rc = orv_fs_client_coherent_delete(obj, 0);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_DEBUG, 0, "%s (%04d) error in coherent delete ~E\n", who, __LINE__, rc);
}

void orv_fs_client_llapi_fm_ns_gone_first(orv_status_t status, orv_fs_client_cache_orvnode_t *obj, const char *who)
{
    // Narrower than the gone class: 14001, and 14021 for create and link, belong to that class too
    // but do not delete the object here.
    if (status == 14033 || status == 14035 || status == 14072)
        orv_fs_client_llapi_fm_ns_delete_coherent(obj, who);
}

/* ---- the parent directory after a change ---- */

#define ORV_NS_P(f) &orv_fs_client_opstats.f
const orv_fs_client_llapi_fm_ns_parent_counters_t orv_fs_client_llapi_fm_ns_delete_counters = {
    ORV_NS_P(delete__parent_dir_update), ORV_NS_P(delete__parent_dir_invalidate_local),
    ORV_NS_P(delete__parent_dir_invalidate_all)};
const orv_fs_client_llapi_fm_ns_parent_counters_t orv_fs_client_llapi_fm_ns_create_counters = {
    ORV_NS_P(create__parent_dir_update), ORV_NS_P(create__parent_dir_invalidate_local),
    ORV_NS_P(create__parent_dir_invalidate_all)};
// Link has counters of its own for the parent update, although its row in the check step's table
// counts the gone class under create.
const orv_fs_client_llapi_fm_ns_parent_counters_t orv_fs_client_llapi_fm_ns_link_counters = {
    ORV_NS_P(link_create__parent_dir_update), ORV_NS_P(link_create__parent_dir_invalidate_local),
    ORV_NS_P(link_create__parent_dir_invalidate_all)};
#undef ORV_NS_P

// Drops pages and attributes together, since either alone could still show the directory as it was
// before the change.
void orv_fs_client_llapi_fm_ns_drop_dir(orv_fs_client_cache_orvnode_t *dir)
{
    orv_fs_client_statahead_dir_changed(dir);
    (void)orv_fs_client_llapi_dir_page_ops.drop_all(dir);
    orv_fs_client_llapi_attrib_invalidate_attribs(dir, 0, 0, nullptr, nullptr);
}

// Tries to edit the cached entry in place and falls back by degrees: edit the page, drop the
// pages, drop pages and attributes. Returns false only for the last, telling the caller that the
// directory's attributes were invalidated.
bool orv_fs_client_llapi_fm_ns_parent_update(orv_fs_client_packed_args_t *pa, orv_fs_client_cache_orvnode_t *dir,
                                             const orv_fs_client_llapi_fm_ns_edit_t *edit,
                                             const orv_fs_client_llapi_fm_ns_parent_counters_t *counters)
{
    // The starting value is the strongest fallback, so an entry without an offset, or a frame that
    // gets no extra state, drops everything.
    orv_status_t rc = ORV_FS_CLIENT_E_DIR_INVALIDATE_ALL;
    /* Whatever becomes of the cached page, the name changed. */
    orv_fs_client_statahead_dir_changed(dir);
    if (edit->ent_offset != 0 &&
        orv_fs_client_packed_args_deferred_extra_get(pa->op, pa) == ORV_OK) {
        // The request is built in the frame's other state, so clearing it does not overwrite the
        // call's arguments and reply. The second swap must come before the extra state is given
        // back.
        orv_fs_client_packed_args_swap_states(pa);
        auto *req = orv_fs_client_llapi_part<orv_fs_client_llapi_dir_modify_req_t>(pa->state);
        memset(req, 0, sizeof(*req));
        // A removal carries no object id and the type NONE; an insertion takes both from the edit.
        req->new_obj_id = edit->remove ? nullptr : edit->obj_id;
        req->name = edit->name;
        req->remove = edit->remove ? 1 : 0;
        req->new_ent_type = edit->remove ? (orv_uint32_t)ORV_FS_DIR_ENT_NONE : edit->ent_type;
        req->ent_len = edit->ent_len;
        req->dir_len = edit->dir_len;
        req->ent_offset = edit->ent_offset;
        req->dir = dir;
        req->obj = edit->obj;
        rc = orv_fs_client_llapi_dir_modify_dirent(pa->state);
        orv_fs_client_packed_args_swap_states(pa);
        orv_fs_client_packed_args_deferred_extra_put(pa);
    }
    if (rc == ORV_OK) {
        orv_fs_client_opstat_add(counters->update, (orv_uint64_t)1);
        return true;
    }
    if (rc == ORV_FS_CLIENT_E_DIR_INVALIDATE_BUFS) {
        // Here only the pages are stale, so the attributes stay and the result is still true. The
        // counter moves only if the pages were really dropped.
        if (orv_fs_client_llapi_dir_page_ops.drop_all(dir) == ORV_OK)
            orv_fs_client_opstat_add(counters->invalidate_local, (orv_uint64_t)1);
        return true;
    }
    orv_fs_client_opstat_add(counters->invalidate_all, (orv_uint64_t)1);
    orv_fs_client_llapi_fm_ns_drop_dir(dir);
    return false;
}
