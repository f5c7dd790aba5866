/* The link create engine (states 720-725). */
#include "fs/client/orv_fs_client_llapi_file_link.h"

#include <cstring>

#include "common/orv_time.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_callback_cancel.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_llapi.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_llapi_dir_format.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"

namespace {

// Adds a name for an existing object in two stages: a synchronous flush of the object's dirty
// data, then an engine that sends obj_link and applies the reply to the cache. The engine may
// leave while the request is pending; the closure re-enters it with the reply, and the frame's
// state part holds the arguments and result meanwhile. On success the object's link count and
// attributes are handled first, then the new entry is described in an edit and offered to the
// directory's cached page. Failures inside the engine go through one exit that reports, traces and
// ends the operation.
enum : orv_uint32_t {
    LINK_SLOT_OBJ = ORV_FS_CLIENT_ORVNODE_TO,
    LINK_SLOT_DIR = ORV_FS_CLIENT_ORVNODE_TP,
    LINK_CALL_FLAGS = 2,
};

void link_trace(orv_uint32_t msg, const orv_fs_client_cache_orvnode_t *node, orv_uint64_t a, orv_uint64_t b)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_DIR_FILE,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, &node->obj_id, a, b));
}

} // namespace

// Maps the cached object's type to the type stored in a directory entry. The two sets are separate
// enumerations, so the value can't be copied across. Directories have no case here and give 0,
// like any unknown type.
orv_uint32_t orv_fs_client_llapi_file_link_ent_type(orv_uint32_t client_type)
{
    switch (client_type) {
    case ORV_FS_CLIENT_ORVNODE_TYPE_FILE:
        return ORV_FS_DIR_ENT_FILE;
    case ORV_FS_CLIENT_ORVNODE_TYPE_SOFTLINK:
        return ORV_FS_DIR_ENT_SYMLINK;
    case ORV_FS_CLIENT_ORVNODE_TYPE_BLOCK_DEVICE:
        return ORV_FS_DIR_ENT_DEV_BLK;
    case ORV_FS_CLIENT_ORVNODE_TYPE_CHAR_DEVICE:
        return ORV_FS_DIR_ENT_DEV_CHR;
    case ORV_FS_CLIENT_ORVNODE_TYPE_FIFO:
        return ORV_FS_DIR_ENT_FIFO;
    case ORV_FS_CLIENT_ORVNODE_TYPE_SOCKET:
        return ORV_FS_DIR_ENT_SOCKET;
    default:
        return 0;
    }
}

orv_status_t orv_fs_client_llapi_file_link_create(orv_fs_client_packed_args_t *pa, const orv_completion_t *callback)
{
    auto *g = orv_fs_client_llapi_file_link_create_of(pa);
    orv_fs_client_cache_orvnode_t *obj = pa->common.orvnodes[LINK_SLOT_OBJ];
    link_trace(ORV_FS_CLIENT_TRACE_MSG_METADATA__FILELINKCREATE__START, obj, 0, 0);
    ORV_FS_CLIENT_OPSTAT_EXPORTED_INC(op__file_link_create);
    pa->op = ORV_FS_CLIENT_OP__FILE__LINK;
    orv_fs_client_llapi_fm_ns_begin(&g->call);
    g->call.delay_closure = nullptr;
    // A flush failure returns straight to the caller: the engine has not started, so no request
    // exists and no end call is due.
    const orv_status_t rc = orv_fs_client_llapi_fm_ns_sync_data(obj);
    if (rc != ORV_OK) {
        link_trace(ORV_FS_CLIENT_TRACE_MSG_METADATA__FILELINKCREATE__STOP, obj, (orv_uint64_t)-1, (orv_uint64_t)rc);
        return rc;
    }
    return orv_fs_client_llapi_start(pa, orv_fs_client_llapi_file_link_create_engine,
                                     LLAPI_FILE_LINK_CREATE_STATE__START, callback);
}

// The completion carries only the frame as context, so the reply area is found again through the
// frame's state part.
void orv_fs_client_llapi_file_link_create__obj_link_closure(orv_fm_obj_link_res_t *res, void *pa, void *)
{
    auto *frame = static_cast<orv_fs_client_packed_args_t *>(pa);
    orv_fs_client_llapi_fm_ns_reenter(frame, &orv_fs_client_llapi_file_link_create_of(frame)->res, res);
}

// The status argument matters only on re-entry: a pass that goes through CALL_FM overwrites it
// with the result of the send, while one entering at WAIT_FOR_LINK checks the value it was given.
void orv_fs_client_llapi_file_link_create_engine(orv_status_t status, orv_fs_client_packed_args_t *pa)
{
    orv_fs_client_llapi_state_t *st = pa->state;
    auto *g = orv_fs_client_llapi_file_link_create_of(pa);
    orv_fs_client_cache_orvnode_t *dir = pa->common.orvnodes[LINK_SLOT_DIR];
    orv_fs_client_cache_orvnode_t *obj = pa->common.orvnodes[LINK_SLOT_OBJ];
    bool report = true;
    for (;;) {
        switch (st->state) {
        case LLAPI_FILE_LINK_CREATE_STATE__START:
        case LLAPI_FILE_LINK_CREATE_STATE__PREP_CALL:
            // The state moves on before the request is built, so later retries start at CALL_FM
            // and skip this step unless the check step puts START back.
            st->state = LLAPI_FILE_LINK_CREATE_STATE__CALL_FM;
            orv_fs_client_llapi_fm_ns_name_call(g, dir, obj, 0);
            orv_sys_gettime(&g->args.new_attr_mod_time);
            [[fallthrough]];
        case LLAPI_FILE_LINK_CREATE_STATE__CALL_FM: {
            st->state = LLAPI_FILE_LINK_CREATE_STATE__WAIT_FOR_LINK;
            orv_fs_client_llapi_fm_ns_count_attempt(pa, &g->call);
            const orv_completion_t c = orv_fs_client_llapi_completion_res<orv_fm_obj_link_res_t>(
                pa, orv_fs_client_llapi_file_link_create__obj_link_closure);
            status =
                _orv_fm_obj_link(ORV_FILE_LINE, LINK_CALL_FLAGS, orv_fs_client_llapi_fm_ns_realm(dir), 0, 0,
                                 orv_fs_client_llapi_fm_ns_creds(pa), 0, &g->call.token, nullptr, &g->args, c, &g->res);
            // While the request is in progress the closure drives the frame, so the engine leaves
            // without touching it. With any other status the call is over and is checked at once
            // by falling through.
            if (status == ORV_E_IN_PROGRESS)
                return;
        }
            [[fallthrough]];
        case LLAPI_FILE_LINK_CREATE_STATE__WAIT_FOR_LINK:
        case LLAPI_FILE_LINK_CREATE_STATE__CHECK_CALL: {
            st->state = LLAPI_FILE_LINK_CREATE_STATE__CALL_FM;
            const orv_fs_client_llapi_fm_ns_next_e next = orv_fs_client_llapi_fm_ns_check_step(
                pa, &g->call, ORV_FS_CLIENT_FM_NS_LINK, dir, orv_fs_client_llapi_fm_ns_head(&g->res), true, &st->state,
                LLAPI_FILE_LINK_CREATE_STATE__START, &status, &report);
            if (next == ORV_FS_CLIENT_FM_NS_NEXT_RETURN)
                return;
            if (next == ORV_FS_CLIENT_FM_NS_NEXT_LOOP)
                continue;
            if (next == ORV_FS_CLIENT_FM_NS_NEXT_FAIL)
                goto fail;
            (void)orv_fs_client_fm_flush_dir(dir);
            // The reply fields used here include no link count, so the cached one is raised by
            // one, for example from 1 to 2, under the reply's serial and with the time sent in the
            // request. The attributes are then invalidated.
            orv_fs_client_llapi_attrib_increment_link_count(obj, &g->res.reply_serial, &g->args.new_attr_mod_time);
            orv_fs_client_llapi_attrib_invalidate_attribs(obj, 0, 0, nullptr, nullptr);
            orv_fs_client_llapi_fm_ns_edit_t edit{};
            edit.ent_type = orv_fs_client_llapi_file_link_ent_type(obj->type);
            // The edit borrows pointers to the object's id and the caller's name. It is a local
            // that serves only the parent update below, so both outlive it.
            edit.obj_id = &obj->obj_id;
            edit.name = g->name;
            edit.obj = obj;
            edit.ent_offset = g->res.dir_ent_offset;
            // Here val1 packs two lengths: one helper extracts the entry's length and the other
            // the directory's new length. The delete reply differs, with a separate field for
            // each.
            edit.ent_len = orv_fs_client_llapi_fm_ns_ent_len(g->res.val1);
            edit.dir_len = orv_fs_client_llapi_fm_ns_new_len(g->res.val1);
            // When this returns false the directory's attributes are left alone, so the new length
            // is recorded only along with an accepted page edit.
            if (orv_fs_client_llapi_fm_ns_parent_update(pa, dir, &edit, &orv_fs_client_llapi_fm_ns_link_counters))
                orv_fs_client_llapi_attrib_update_dir_attribs(
                    dir, ORV_FALSE, ORV_FS_CLIENT_ATTRIB_DIR_TIMES | ORV_FS_CLIENT_ATTRIB_DIR_ENTRY_CHANGE,
                    &g->res.reply_serial, &g->res.dir_mod_time, g->res.dir_ent_offset, edit.dir_len, 0);
            st->state = LLAPI_FILE_LINK_CREATE_STATE__DONE;
        }
            [[fallthrough]];
        case LLAPI_FILE_LINK_CREATE_STATE__DONE:
            // Traced before the end call, which finishes the operation; nothing reads the frame or
            // the object after it.
            link_trace(ORV_FS_CLIENT_TRACE_MSG_METADATA__FILELINKCREATE__STOP, obj, 0, g->res.dir_ent_offset);
            orv_fs_client_llapi_end(pa, ORV_OK, ORV_FS_CLIENT_TRACE_SET_DIR_FILE, 0);
            return;
        default:
            // A state outside this engine's range ends the operation with an error instead of
            // looping.
            status = 7;
            goto fail;
        }
    }
fail:
    orv_fs_client_llapi_exception(pa, status, report);
    link_trace(ORV_FS_CLIENT_TRACE_MSG_METADATA__FILELINKCREATE__STOP, obj, (orv_uint64_t)(orv_uint32_t)status, 0);
    orv_fs_client_llapi_end(pa, status, ORV_FS_CLIENT_TRACE_SET_DIR_FILE, 0);
}
