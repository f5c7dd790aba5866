/* The rename engine (states 730-735). */
#include "fs/client/orv_fs_client_llapi_file_rename.h"

#include <cstring>

#include "common/orv_time.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_callback_cancel.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_llapi.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"

namespace {

// Moves a name, possibly between directories and possibly over an existing target, with one
// request routed to the moved object's manager. The entry point flushes the moved object and a
// distinct target, then the engine builds the arguments from up to four orvnodes, sends them, and
// resumes through the closure if the call was asynchronous. Unlike delete and link, which edit the
// cached page, success here drops the source and destination directories from the cache. The moved
// object's ctime and the target's link count are then updated from the reply, each with its own
// reply serial.
enum : orv_uint32_t {
    SLOT_TARGET = ORV_FS_CLIENT_ORVNODE_TO,
    SLOT_DEST = ORV_FS_CLIENT_ORVNODE_TP,
    SLOT_MOVED = ORV_FS_CLIENT_ORVNODE_OO,
    SLOT_SRC = ORV_FS_CLIENT_ORVNODE_OP,
    RENAME_CALL_FLAGS = 2,
    RENAME_MARK = 0x100,
    SERIAL_CHECK = 5,
    PROPAGATE_CTIME = 16,
};

// Accepts a null node, in which case the record carries no object id.
void rename_trace(orv_uint32_t msg, const orv_fs_client_cache_orvnode_t *node, orv_uint64_t a, orv_uint64_t b)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_DIR_FILE,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, node != nullptr ? &node->obj_id : nullptr,
                                                                      a, b));
}

void drop_dir(orv_fs_client_cache_orvnode_t *dir)
{
    orv_fs_client_llapi_fm_ns_drop_dir(dir);
    ORV_FS_CLIENT_OPSTAT_INC(attrib__invalidate__rename);
    (void)orv_fs_client_fm_flush_dir(dir);
}

// Copies the id and the map hint under one hold of the spinlock, so the pair in the request is
// consistent.
void dir_id(orv_fs_client_cache_orvnode_t *dir, orv_stor_obj_id_t *id, orv_sm_obj_map_hint_t *hint)
{
    orv_spinlock_lock(&dir->spinlock);
    *id = dir->obj_id;
    memcpy(hint, dir->map_hint, sizeof(*hint));
    orv_spinlock_unlock(&dir->spinlock);
}

} // namespace

orv_status_t orv_fs_client_llapi_file_rename(orv_fs_client_packed_args_t *pa, const orv_completion_t *callback)
{
    auto *g = orv_fs_client_llapi_file_rename_of(pa);
    orv_fs_client_cache_orvnode_t *moved = pa->common.orvnodes[SLOT_MOVED];
    orv_fs_client_cache_orvnode_t *target = pa->common.orvnodes[SLOT_TARGET];
    rename_trace(ORV_FS_CLIENT_TRACE_MSG_METADATA__FILERENAME__START, moved, 0, 0);
    ORV_FS_CLIENT_OPSTAT_EXPORTED_INC(op__file_rename);
    // A caller that has already set the silly-rename operation keeps it; any other value becomes a
    // plain rename.
    if (pa->op != ORV_FS_CLIENT_OP__FILE__SILLYRENAME)
        pa->op = ORV_FS_CLIENT_OP__FILE__RENAME;
    orv_fs_client_llapi_fm_ns_begin(&g->call);
    g->call.delay_closure = nullptr;
    g->call.routed = moved; /* the request goes to its manager */
    /* The data goes before the names. */
    orv_status_t rc = g->data_synced ? ORV_OK : orv_fs_client_llapi_fm_ns_sync_data(moved);
    if (rc != ORV_OK) {
        rename_trace(ORV_FS_CLIENT_TRACE_MSG_METADATA__FILERENAME__STOP, moved, (orv_uint64_t)-1, (orv_uint64_t)rc);
        return rc;
    }
    // The target is null when the new name replaces nothing, and may be the moved object itself,
    // which has just been flushed. With data_synced set by the caller both flushes are skipped.
    // The trace tells the failures apart: -1 for the moved object, -2 for the target.
    if (!g->data_synced && target != nullptr && target != moved &&
        (rc = orv_fs_client_llapi_fm_ns_sync_data(target)) != ORV_OK) {
        rename_trace(ORV_FS_CLIENT_TRACE_MSG_METADATA__FILERENAME__STOP, moved, (orv_uint64_t)-2, (orv_uint64_t)rc);
        return rc;
    }
    return orv_fs_client_llapi_start(pa, orv_fs_client_llapi_file_rename_engine, LLAPI_FILE_RENAME_STATE__START,
                                     callback);
}

void orv_fs_client_llapi_file_rename__rename_closure(orv_fm_rename_res_t *res, void *pa, void *)
{
    auto *frame = static_cast<orv_fs_client_packed_args_t *>(pa);
    orv_fs_client_llapi_fm_ns_reenter(frame, &orv_fs_client_llapi_file_rename_of(frame)->res, res);
}

// The four orvnode pointers are reloaded from the frame on each entry. Source and destination may
// be the same directory, and target may be null or equal to moved, so the steps below test for
// these cases.
void orv_fs_client_llapi_file_rename_engine(orv_status_t status, orv_fs_client_packed_args_t *pa)
{
    orv_fs_client_llapi_state_t *st = pa->state;
    auto *g = orv_fs_client_llapi_file_rename_of(pa);
    orv_fs_client_cache_orvnode_t *moved = pa->common.orvnodes[SLOT_MOVED];
    orv_fs_client_cache_orvnode_t *src = pa->common.orvnodes[SLOT_SRC];
    orv_fs_client_cache_orvnode_t *dest = pa->common.orvnodes[SLOT_DEST];
    orv_fs_client_cache_orvnode_t *target = pa->common.orvnodes[SLOT_TARGET];
    bool report = true;
    for (;;) {
        switch (st->state) {
        case LLAPI_FILE_RENAME_STATE__START:
        case LLAPI_FILE_RENAME_STATE__PREP_CALL:
            st->state = LLAPI_FILE_RENAME_STATE__CALL_FM;
            memset(&g->res, 0, sizeof(g->res));
            // The cleared status would read as success, so it is set to a waiting value until a
            // reply fills it.
            g->res.status = ORV_FS_CLIENT_E_WAITING_FOR_RPC;
            memset(&g->args, 0, sizeof(g->args));
            orv_spinlock_lock(&moved->spinlock);
            // The manager pointer is tested and followed under one hold of the lock, so it can't
            // change in between. An object with no manager sends id 0.
            g->args.target_mgr = moved->fm != nullptr ? moved->fm->mgr_id : 0;
            orv_spinlock_unlock(&moved->spinlock);
            orv_fs_client_llapi_fm_ns_obj_args(moved, &g->args, RENAME_MARK);
            orv_sys_gettime(&g->args.new_attr_mod_time);
            // Each spinlock is released before the next is taken. For a rename within one
            // directory src and dest are the same orvnode, and holding both at once would deadlock
            // on itself.
            dir_id(src, &g->args.old_parent_id, &g->args.old_parent_map_hint);
            dir_id(dest, &g->args.new_parent_id, &g->args.new_parent_map_hint);
            orv_fs_client_llapi_fm_ns_name_args(g->old_name, g->args.old_name);
            orv_fs_client_llapi_fm_ns_name_args(g->new_name, g->args.new_name);
            if (target != nullptr && target != moved) {
                orv_spinlock_lock(&target->spinlock);
                // Clears only this bit of the object about to lose its name: flags of 0x103 become
                // 0x003. When target is moved itself, its flags are left to the argument step
                // above.
                target->fs_flags &= ~(orv_uint32_t)RENAME_MARK;
                orv_spinlock_unlock(&target->spinlock);
            }
            [[fallthrough]];
        case LLAPI_FILE_RENAME_STATE__CALL_FM: {
            // Must precede the send, since the completion can re-enter the engine at once and has
            // to land on the check.
            st->state = LLAPI_FILE_RENAME_STATE__WAIT_FOR_RENAME;
            orv_fs_client_llapi_fm_ns_count_attempt(pa, &g->call);
            const orv_completion_t c = orv_fs_client_llapi_completion_res<orv_fm_rename_res_t>(
                pa, orv_fs_client_llapi_file_rename__rename_closure);
            status =
                _orv_fm_rename(ORV_FILE_LINE, RENAME_CALL_FLAGS, orv_fs_client_llapi_fm_ns_realm(moved), 0, 0,
                               orv_fs_client_llapi_fm_ns_creds(pa), 0, &g->call.token, nullptr, &g->args, c, &g->res);
            if (status == ORV_E_IN_PROGRESS)
                return;
        }
            [[fallthrough]];
        case LLAPI_FILE_RENAME_STATE__WAIT_FOR_RENAME:
        case LLAPI_FILE_RENAME_STATE__CHECK_CALL: {
            // Makes a resend with the same arguments the default for NEXT_LOOP; the check step can
            // set START to have the ids, hints and time gathered afresh.
            st->state = LLAPI_FILE_RENAME_STATE__CALL_FM;
            orv_fs_client_llapi_fm_ns_gone_first(status != ORV_OK ? status : g->res.status, moved, "llapi_file");
            const orv_fs_client_llapi_fm_ns_next_e next = orv_fs_client_llapi_fm_ns_check_step(
                pa, &g->call, ORV_FS_CLIENT_FM_NS_RENAME, dest, orv_fs_client_llapi_fm_ns_head(&g->res), true, &st->state,
                LLAPI_FILE_RENAME_STATE__START, &status, &report);
            if (next == ORV_FS_CLIENT_FM_NS_NEXT_RETURN)
                return;
            if (next == ORV_FS_CLIENT_FM_NS_NEXT_LOOP)
                continue;
            if (next == ORV_FS_CLIENT_FM_NS_NEXT_FAIL)
                goto fail;
            drop_dir(src);
            // The lock covers both the serial check and the ctime change, so another holder can't
            // slip a different reply between them. If the check refuses the serial, the cached
            // ctime stays as it is.
            orv_mutex_lock(&moved->attribs.lock);
            if (orv_fs_client_callback_check_and_update_reply_serial(moved, &g->res.reply_serial, SERIAL_CHECK)) {
                _orv_fs_client_llapi_attrib_update_ctime(moved, &g->res.obj_ctime, ORV_FS_CLIENT_ATTRIB_SET_FORCE,
                                                         ORV_FILE_LINE);
                orv_fs_client_llapi_attrib_ops.propagate(moved, PROPAGATE_CTIME);
            }
            orv_mutex_unlock(&moved->attribs.lock);
            // Only a directory records its parent here, and only a move to another directory
            // changes it. Other objects can have names in several directories.
            if (moved->type == ORV_FS_CLIENT_ORVNODE_TYPE_DIR && dest != src)
                _orv_fs_client_llapi_attrib_update_parent_obj_id(moved, &dest->obj_id, ORV_FILE_LINE);
            // A rename inside one directory has already dropped it as src, so this avoids dropping
            // and counting it twice.
            if (dest != src)
                drop_dir(dest);
            // If both names belong to the same object nothing was replaced, so its link count must
            // not be touched. Otherwise a target reported deleted loses its coherent state, while
            // one with names left takes the reply's count, say 1, and has its attributes
            // invalidated.
            if (target != nullptr && target != moved) {
                if (g->res.target_deleted) {
                    orv_fs_client_llapi_fm_ns_delete_coherent(target, "llapi_file");
                } else {
                    orv_fs_client_llapi_attrib_set_link_count(target, g->res.target_link_count,
                                                              &g->res.target_reply_serial,
                                                              &g->args.new_attr_mod_time);
                    orv_fs_client_llapi_attrib_invalidate_attribs(target, 0, 0, nullptr, nullptr);
                }
                // Done whether or not the target survives, because the replaced name no longer
                // leads to it.
                orv_fs_client_fm_name_remove(target);
            }
            st->state = LLAPI_FILE_RENAME_STATE__DONE;
        }
            [[fallthrough]];
        case LLAPI_FILE_RENAME_STATE__DONE:
            rename_trace(ORV_FS_CLIENT_TRACE_MSG_METADATA__FILERENAME__STOP, moved, 0, 0);
            orv_fs_client_llapi_end(pa, ORV_OK, ORV_FS_CLIENT_TRACE_SET_DIR_FILE, 0);
            return;
        default:
            status = 7;
            goto fail;
        }
    }
fail:
    ORV_FS_CLIENT_OPSTAT_INC(attrib__invalidate__rename);
    // Report starts as true and the check step may change it, so that step decides what the
    // exception handler is told.
    orv_fs_client_llapi_exception(pa, status, report);
    rename_trace(ORV_FS_CLIENT_TRACE_MSG_METADATA__FILERENAME__STOP, moved, (orv_uint64_t)(orv_uint32_t)status, 0);
    orv_fs_client_llapi_end(pa, status, ORV_FS_CLIENT_TRACE_SET_DIR_FILE, 0);
}
