/* The file delete engine (states 710-715). */
#include "fs/client/orv_fs_client_llapi_file_delete.h"

#include <cstring>

#include "common/orv_time.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_callback_cancel.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_llapi.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"

namespace {

// Removes one name with a resumable state machine. The entry point writes out the object's dirty
// data and starts the engine, which builds the request, sends it to the file manager, and either
// checks the result inline or returns and is run again by the reply closure. What must survive
// that gap (name, flags, arguments, reply, retry record) lives in the part of pa->state that both
// entry and engine fetch, so the engine's locals are reloaded on entry. After a good reply the
// object's link count is settled before the parent's cached page is edited.
enum : orv_uint32_t {
    FILE_DELETE_SLOT_OBJ = ORV_FS_CLIENT_ORVNODE_TO,
    FILE_DELETE_SLOT_PARENT = ORV_FS_CLIENT_ORVNODE_TP,
    FILE_DELETE_MARK = 0x100,
};

// The two values tell where the operation stopped: (-1, rc) when the data flush failed before the
// engine ran, (status, 0) when the engine failed, and (0, entry offset) on success.
void file_delete_trace(orv_uint32_t msg, const orv_fs_client_cache_orvnode_t *node, orv_uint64_t a, orv_uint64_t b)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_DIR_FILE,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, &node->obj_id, a, b));
}

} // namespace

orv_status_t orv_fs_client_llapi_file_delete(orv_fs_client_packed_args_t *pa, const orv_completion_t *callback)
{
    auto *g = orv_fs_client_llapi_file_delete_of(pa);
    orv_fs_client_cache_orvnode_t *obj = pa->common.orvnodes[FILE_DELETE_SLOT_OBJ];
    file_delete_trace(ORV_FS_CLIENT_TRACE_MSG_METADATA__FILEDELETE__START, obj, g->flags, 0);
    ORV_FS_CLIENT_OPSTAT_EXPORTED_INC(op__file_delete);
    pa->op = ORV_FS_CLIENT_OP__FILE__DELETE;
    orv_fs_client_llapi_fm_ns_begin(&g->call);
    g->call.delay_closure = nullptr;
    /* The data goes before the name: a failure sends nothing. */
    const orv_status_t rc = orv_fs_client_llapi_fm_ns_sync_data(obj);
    if (rc != ORV_OK) {
        file_delete_trace(ORV_FS_CLIENT_TRACE_MSG_METADATA__FILEDELETE__STOP, obj, (orv_uint64_t)-1, (orv_uint64_t)rc);
        return rc;
    }
    return orv_fs_client_llapi_start(pa, orv_fs_client_llapi_file_delete_engine, LLAPI_FILE_DELETE_STATE__START,
                                     callback);
}

// Resumes the engine after an asynchronous call. The engine reads the reply from g->res, so that
// address is handed over together with the reply pointer received here.
void orv_fs_client_llapi_file_delete__file_delete_closure(orv_fm_file_delete_res_t *res, void *pa, void *)
{
    auto *frame = static_cast<orv_fs_client_packed_args_t *>(pa);
    orv_fs_client_llapi_fm_ns_reenter(frame, &orv_fs_client_llapi_file_delete_of(frame)->res, res);
}

// Dispatches on st->state and falls through the cases while nothing has to wait. A call that
// finishes inline runs from START to DONE in one pass; otherwise the engine leaves at CALL_FM and
// is entered again at WAIT_FOR_DELETE.
void orv_fs_client_llapi_file_delete_engine(orv_status_t status, orv_fs_client_packed_args_t *pa)
{
    orv_fs_client_llapi_state_t *st = pa->state;
    auto *g = orv_fs_client_llapi_file_delete_of(pa);
    orv_fs_client_cache_orvnode_t *parent = pa->common.orvnodes[FILE_DELETE_SLOT_PARENT];
    orv_fs_client_cache_orvnode_t *obj = pa->common.orvnodes[FILE_DELETE_SLOT_OBJ];
    bool report = true;
    for (;;) {
        switch (st->state) {
        case LLAPI_FILE_DELETE_STATE__START:
        case LLAPI_FILE_DELETE_STATE__PREP_CALL:
            st->state = LLAPI_FILE_DELETE_STATE__CALL_FM;
            orv_fs_client_llapi_fm_ns_name_call(g, parent, obj, FILE_DELETE_MARK);
            // Taken once per built request: a resend that resumes at CALL_FM keeps this time, and
            // the link count update below uses it again, so the cache gets the time the manager
            // was sent.
            orv_sys_gettime(&g->args.new_attr_mod_time);
            [[fallthrough]];
        case LLAPI_FILE_DELETE_STATE__CALL_FM: {
            // Set before sending, because the reply may enter the engine before the call below has
            // returned.
            st->state = LLAPI_FILE_DELETE_STATE__WAIT_FOR_DELETE;
            orv_fs_client_llapi_fm_ns_count_attempt(pa, &g->call);
            const orv_completion_t c = orv_fs_client_llapi_completion_res<orv_fm_file_delete_res_t>(
                pa, orv_fs_client_llapi_file_delete__file_delete_closure);
            const orv_uint32_t call_flags = (g->flags & ORV_FS_CLIENT_FILE_DELETE_SILLY)
                                                ? (orv_uint32_t)ORV_FS_CLIENT_FILE_DELETE_CALL_FLAGS_SILLY
                                                : (orv_uint32_t)ORV_FS_CLIENT_FILE_DELETE_CALL_FLAGS;
            status = _orv_fm_file_delete(ORV_FILE_LINE, call_flags, orv_fs_client_llapi_fm_ns_realm(parent), 0, 0,
                                         orv_fs_client_llapi_fm_ns_creds(pa), 0, &g->call.token, nullptr, &g->args, c,
                                         &g->res);
            if (status == ORV_E_IN_PROGRESS)
                return;
        }
            [[fallthrough]];
        case LLAPI_FILE_DELETE_STATE__WAIT_FOR_DELETE:
        case LLAPI_FILE_DELETE_STATE__CHECK_CALL: {
            // By default a retry sends the arguments already built. The check step also receives
            // the address of the state and START, so it can choose a rebuild; NEXT_LOOP then
            // dispatches on whatever is set.
            st->state = LLAPI_FILE_DELETE_STATE__CALL_FM;
            // A call error wins; the reply's own status counts only when the call itself returned
            // ORV_OK.
            orv_fs_client_llapi_fm_ns_gone_first(status != ORV_OK ? status : g->res.status, obj, "llapi_file");
            const orv_fs_client_llapi_fm_ns_next_e next = orv_fs_client_llapi_fm_ns_check_step(
                pa, &g->call, ORV_FS_CLIENT_FM_NS_FILE_DELETE, parent, orv_fs_client_llapi_fm_ns_head(&g->res), true, &st->state,
                LLAPI_FILE_DELETE_STATE__START, &status, &report);
            if (next == ORV_FS_CLIENT_FM_NS_NEXT_RETURN)
                return;
            if (next == ORV_FS_CLIENT_FM_NS_NEXT_LOOP)
                continue;
            if (next == ORV_FS_CLIENT_FM_NS_NEXT_FAIL)
                goto fail;
            (void)orv_fs_client_fm_flush_dir(parent);
            // The reply has two serials: obj_reply_serial goes with the object's update,
            // reply_serial with the directory's.
            orv_fs_client_llapi_attrib_set_link_count(obj, g->res.obj_link_count, &g->res.obj_reply_serial,
                                                      &g->args.new_attr_mod_time);
            if (g->res.obj_deleted)
                orv_fs_client_llapi_fm_ns_delete_coherent(obj, "llapi_file");
            else
                orv_fs_client_llapi_attrib_invalidate_attribs(obj, 0, 0, nullptr, nullptr);
            orv_fs_client_llapi_fm_ns_edit_t edit{};
            edit.remove = true;
            edit.name = g->name;
            edit.ent_offset = g->res.dir_ent_offset;
            // In this reply val1 is used directly as the entry length and val2 as the directory
            // length.
            edit.ent_len = g->res.val1;
            edit.dir_len = g->res.val2;
            // The directory's attributes are brought forward only when the page update returns
            // true.
            if (orv_fs_client_llapi_fm_ns_parent_update(pa, parent, &edit,
                                                        &orv_fs_client_llapi_fm_ns_delete_counters))
                orv_fs_client_llapi_attrib_update_dir_attribs(
                    parent, ORV_FALSE, ORV_FS_CLIENT_ATTRIB_DIR_TIMES | ORV_FS_CLIENT_ATTRIB_DIR_ENTRY_CHANGE,
                    &g->res.reply_serial, &g->res.dir_mod_time, g->res.dir_ent_offset, g->res.val2, 0);
            st->state = LLAPI_FILE_DELETE_STATE__DONE;
        }
            [[fallthrough]];
        case LLAPI_FILE_DELETE_STATE__DONE:
            file_delete_trace(ORV_FS_CLIENT_TRACE_MSG_METADATA__FILEDELETE__STOP, obj, 0, g->res.dir_ent_offset);
            orv_fs_client_llapi_end(pa, ORV_OK, ORV_FS_CLIENT_TRACE_SET_DIR_FILE, 0);
            return;
        default:
            status = 7;
            goto fail;
        }
    }
fail:
    orv_fs_client_llapi_exception(pa, status, report);
    // Going through 32 bits keeps the upper half of the traced value zero, so no status can look
    // like the 64-bit -1 that marks a failed flush.
    file_delete_trace(ORV_FS_CLIENT_TRACE_MSG_METADATA__FILEDELETE__STOP, obj, (orv_uint64_t)(orv_uint32_t)status, 0);
    orv_fs_client_llapi_end(pa, status, ORV_FS_CLIENT_TRACE_SET_DIR_FILE, 0);
}
