/* The directory delete engine (states 610-613). */
#include "fs/client/orv_fs_client_llapi_dir_delete.h"

#include <cstring>

#include "common/orv_log.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_callback_cancel.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_llapi.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_llapi_dir_format.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "sec/ucreds/orv_sec_ucreds.h"

namespace {

// Sends a directory removal to the file manager from a resumable state machine, then brings the
// client's cached view of the removed directory and its parent in line with the reply. The entry
// function prepares the call part of the frame's state and starts the engine. A request that
// finishes at once falls through into the check, while a pending one returns and the closure
// re-enters the engine with the reply. Name, arguments and reply stay in that state part, because
// nothing on the engine's stack survives a re-entry. Cache changes happen only after the check
// step lets the result through.
enum : orv_uint32_t {
    SLOT_OBJ = ORV_FS_CLIENT_ORVNODE_TO,
    SLOT_PARENT = ORV_FS_CLIENT_ORVNODE_TP,
    DIR_DELETE_CALL_FLAGS = 2,
    MARK = 0x100,
};

} // namespace

// The operation's part is looked up through pa->state before the start call, so the frame needs
// its state attached on entry. The name in that part is left alone here, and the engine later uses
// it for the parent's page edit.
orv_status_t orv_fs_client_llapi_dir_delete(orv_fs_client_packed_args_t *pa, const orv_completion_t *callback)
{
    auto *g = orv_fs_client_llapi_dir_delete_of(pa);
    ORV_FS_CLIENT_OPSTAT_EXPORTED_INC(op__dir_delete);
    pa->op = ORV_FS_CLIENT_OP__DIR__DELETE;
    orv_fs_client_llapi_fm_ns_begin(&g->call);
    g->call.delay_closure = nullptr;
    return orv_fs_client_llapi_start(pa, orv_fs_client_llapi_dir_delete_engine, LLAPI_DIR_DELETE_STATE__START,
                                     callback);
}

void orv_fs_client_llapi_dir_delete__dir_delete_closure(orv_fm_dir_delete_res_t *res, void *pa, void *)
{
    auto *frame = static_cast<orv_fs_client_packed_args_t *>(pa);
    orv_fs_client_llapi_fm_ns_reenter(frame, &orv_fs_client_llapi_dir_delete_of(frame)->res, res);
}

void orv_fs_client_llapi_dir_delete_engine(orv_status_t status, orv_fs_client_packed_args_t *pa)
{
    // Read afresh on each entry, since a reply may resume the engine in a new call. For the same
    // reason report begins as true each time.
    orv_fs_client_llapi_state_t *st = pa->state;
    auto *g = orv_fs_client_llapi_dir_delete_of(pa);
    orv_fs_client_cache_orvnode_t *parent = pa->common.orvnodes[SLOT_PARENT];
    orv_fs_client_cache_orvnode_t *obj = pa->common.orvnodes[SLOT_OBJ];
    bool report = true;
    for (;;) {
        switch (st->state) {
        case LLAPI_DIR_DELETE_STATE__START:
            st->state = LLAPI_DIR_DELETE_STATE__CALL_FM;
            // Done in this state only: a pass that resumes at CALL_FM sends the arguments as they
            // already stand.
            orv_fs_client_llapi_fm_ns_name_call(g, parent, obj, MARK);
            [[fallthrough]];
        case LLAPI_DIR_DELETE_STATE__CALL_FM: {
            // The state advances before the request leaves, because an asynchronous reply
            // re-enters the engine and has to land in the check instead of sending a second time.
            st->state = LLAPI_DIR_DELETE_STATE__CHECK_CALL;
            orv_fs_client_llapi_fm_ns_count_attempt(pa, &g->call);
            const orv_completion_t c = orv_fs_client_llapi_completion_res<orv_fm_dir_delete_res_t>(
                pa, orv_fs_client_llapi_dir_delete__dir_delete_closure);
            status = _orv_fm_dir_delete(ORV_FILE_LINE, DIR_DELETE_CALL_FLAGS, orv_fs_client_llapi_fm_ns_realm(parent),
                                        0, 0, orv_fs_client_llapi_fm_ns_creds(pa), 0, &g->call.token, nullptr, &g->args,
                                        c, &g->res);
            if (status == ORV_E_IN_PROGRESS)
                return;
        }
            [[fallthrough]];
        case LLAPI_DIR_DELETE_STATE__CHECK_CALL: {
            // Set back to the call before the result is judged, so a verdict to loop sends the
            // request again. The check step also receives the state pointer and the START value,
            // and can thus choose another place to resume.
            st->state = LLAPI_DIR_DELETE_STATE__CALL_FM;
            // A failure of the call itself wins; the reply's own status is looked at only when the
            // call returned ORV_OK.
            orv_fs_client_llapi_fm_ns_gone_first(status != ORV_OK ? status : g->res.status, obj, "llapi_dir");
            const orv_fs_client_llapi_fm_ns_next_e next = orv_fs_client_llapi_fm_ns_check_step(
                pa, &g->call, ORV_FS_CLIENT_FM_NS_DIR_DELETE, parent, orv_fs_client_llapi_fm_ns_head(&g->res), true, &st->state,
                LLAPI_DIR_DELETE_STATE__START, &status, &report);
            if (next == ORV_FS_CLIENT_FM_NS_NEXT_RETURN)
                return;
            if (next == ORV_FS_CLIENT_FM_NS_NEXT_LOOP)
                continue;
            if (next == ORV_FS_CLIENT_FM_NS_NEXT_FAIL)
                goto fail;
            (void)orv_fs_client_fm_flush_dir(parent);
            orv_fs_client_llapi_fm_ns_delete_coherent(obj, "llapi_dir");
            orv_fs_client_llapi_fm_ns_edit_t edit{};
            edit.remove = true;
            edit.name = g->name;
            edit.ent_offset = g->res.dir_ent_offset;
            edit.ent_len = g->res.val1;
            // The same val2 goes to the attribute update below as the directory length, so the
            // page edit and the cached attributes work from one figure.
            edit.dir_len = g->res.val2;
            const bool consistent = orv_fs_client_llapi_fm_ns_parent_update(
                pa, parent, &edit, &orv_fs_client_llapi_fm_ns_delete_counters);
            // The parent loses one link, the removed child's dot-dot entry: 5 links become 4. That
            // holds however the page edit went, so the link flag is passed in both cases, while
            // the times and the entry change are passed only if the cached page was kept
            // consistent.
            orv_fs_client_llapi_attrib_update_dir_attribs(
                parent, ORV_FALSE,
                consistent ? ORV_FS_CLIENT_ATTRIB_DIR_LINKS | ORV_FS_CLIENT_ATTRIB_DIR_TIMES |
                                 ORV_FS_CLIENT_ATTRIB_DIR_ENTRY_CHANGE
                           : (orv_uint32_t)ORV_FS_CLIENT_ATTRIB_DIR_LINKS,
                &g->res.reply_serial, &g->res.dir_mod_time, g->res.dir_ent_offset, g->res.val2, -1);
            // An empty directory has two links, its name in the parent and its own dot entry, so a
            // delta of -2 takes 2 down to 0. Offset and length are 0 because no entry change is
            // flagged for this directory.
            orv_fs_client_llapi_attrib_update_dir_attribs(
                obj, ORV_FALSE, ORV_FS_CLIENT_ATTRIB_DIR_LINKS | ORV_FS_CLIENT_ATTRIB_DIR_TIMES,
                &g->res.reply_serial, &g->res.dir_mod_time, 0, 0, -2);
            st->state = LLAPI_DIR_DELETE_STATE__DONE;
        }
            [[fallthrough]];
        case LLAPI_DIR_DELETE_STATE__DONE:
            orv_fs_client_llapi_end(pa, ORV_OK, ORV_FS_CLIENT_TRACE_SET_DIR_FILE, 0);
            return;
        default:
            status = 7;
            goto fail;
        }
    }
// Reached with status already set, by the check step through its pointer or to 7 for an unknown
// state. The exception step runs first, as the end call finishes the operation and the frame is
// not touched after it.
fail:
    orv_fs_client_llapi_exception(pa, status, report);
    orv_fs_client_llapi_end(pa, status, ORV_FS_CLIENT_TRACE_SET_DIR_FILE, 0);
}
