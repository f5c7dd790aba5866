/*
 * The silly rename engine (states 740-745). Its progress lives in the
 * silly-rename record the frame's op_word2 points at, since the rename it
 * runs takes the frame's engine state.
 */
#include "fs/client/orv_fs_client_llapi_file_silly_rename.h"

#include <cstdio>
#include <cstring>

#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "common/orv_time.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_llapi.h"
#include "fs/client/orv_fs_client_llapi_file_rename.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "fs/fm/client/orv_fm_client_cb.h"
#include "sec/ucreds/orv_sec_ucreds.h"

namespace {

// The directory fills both the source and the destination slot of the rename the engine runs,
// because the hidden name stays in the same directory.
enum : orv_uint32_t {
    SILLY_SLOT_DEST = ORV_FS_CLIENT_ORVNODE_TP,
    SLOT_FILE = ORV_FS_CLIENT_ORVNODE_OO,
    SILLY_SLOT_DIR = ORV_FS_CLIENT_ORVNODE_OP,
};

// Valid only between the start call and the engine's end: both ends set op_word2 to 0, so the
// engine must not be entered again after either.
orv_fs_client_llapi_silly_rename_t *record_of(orv_fs_client_packed_args_t *pa)
{
    return reinterpret_cast<orv_fs_client_llapi_silly_rename_t *>(pa->op_word2);
}

void silly_trace(orv_uint32_t msg, const orv_fs_client_cache_orvnode_t *node, orv_uint64_t a)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_DIR_FILE,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, &node->obj_id, a, 0));
}

/* Undoes a record by its level and frees it. */
void undo(orv_fs_client_llapi_silly_rename_t *r)
{
    // Levels are cumulative and run from the newest holding to the oldest: level 3 releases the
    // directory and the credentials but has no name to destroy. The null checks matter because a
    // level is also reached when nothing was taken, as with a frame without credentials.
    if (r->rollback >= 4 && r->name != nullptr)
        (void)orv_fs_client_llapi_pathname_destroy(&r->name);
    if (r->rollback >= 3 && r->dir != nullptr)
        orv_fs_client_cache_orvnode_shared_release(r->dir);
    if (r->rollback >= 2 && r->ucreds != nullptr)
        orv_sec_ucreds_drop(&r->ucreds);
    orv_free(r, sizeof(*r), ORV_MEM_POOL_ID__ORV_FS_CLIENT);
}

void rename_done(orv_status_t status, void *pa, void *)
{
    orv_fs_client_llapi_file_silly_rename_engine(status, static_cast<orv_fs_client_packed_args_t *>(pa));
}

} // namespace

orv_status_t orv_fs_client_llapi_file_silly_rename_name(const orv_net_addr_t *addr, const orv_timespec_t *mono,
                                                        char out[ORV_FS_CLIENT_SILLY_NAME_MAX])
{
    if (addr != nullptr && addr->type == ORV_NET_ADDR_TYPE_IPV6) {
        snprintf(out, ORV_FS_CLIENT_SILLY_NAME_MAX, ".orvfs.IPV6_NOT_SUPPORTED.%u%09u", (unsigned)mono->ts_sec,
                 (unsigned)mono->ts_nsec);
        // The engine takes this status as a failure before anything is sent, so a client whose
        // address is IPv6 does no silly rename.
        return ORV_E_NOT_SUPPORTED;
    }
    /* The address's first byte is the number's least significant, as the
     * trace tool reads a hidden name back (127.0.0.1 is 100007f). */
    orv_uint32_t word = 0;
    // Without an address the word stays 0 and the name begins ".orvfs.0."; that is not a failure.
    if (addr != nullptr && addr->type == ORV_NET_ADDR_TYPE_IPV4) {
        const auto *b = reinterpret_cast<const orv_uint8_t *>(&addr->u.ipv4.addr);
        word = (orv_uint32_t)b[3] << 24 | (orv_uint32_t)b[2] << 16 | (orv_uint32_t)b[1] << 8 | b[0];
    }
    /* Nine digits of nanoseconds: seconds and nanoseconds never run into
     * each other. */
    snprintf(out, ORV_FS_CLIENT_SILLY_NAME_MAX, ".orvfs.%x.%u%09u", (unsigned)word, (unsigned)mono->ts_sec,
             (unsigned)mono->ts_nsec);
    return ORV_OK;
}

orv_status_t orv_fs_client_llapi_file_silly_rename(orv_fs_client_packed_args_t *pa, const orv_completion_t *callback)
{
    orv_fs_client_cache_orvnode_t *file = pa->common.orvnodes[SLOT_FILE];
    ORV_ASSERT(file->type == ((orv_fs_client_cache_orvnode_type_t)((orv_fs_obj_type_t)2U)));
    silly_trace(ORV_FS_CLIENT_TRACE_MSG_METADATA__FILESILLYRENAME__START, file, 0);
    ORV_FS_CLIENT_OPSTAT_EXPORTED_INC(op__file_silly_rename);
    pa->op = ORV_FS_CLIENT_OP__FILE__SILLYRENAME;
    auto *r = static_cast<orv_fs_client_llapi_silly_rename_t *>(
        orv_malloc_zero(sizeof(orv_fs_client_llapi_silly_rename_t), ORV_MEM_POOL_ID__ORV_FS_CLIENT));
    // The one failure that comes back directly even to an asynchronous caller: its callback is not
    // fired and op_word2 is left as it was.
    if (r == nullptr)
        return ORV_E_NOMEM;
    r->rollback = 1;
    r->state = LLAPI_FILE_SILLY_RENAME_STATE__START;
    if (orv_completion_is_set(callback))
        r->callback = *callback;
    // Must come before the engine runs, as the engine finds its record only through this word.
    pa->op_word2 = reinterpret_cast<orv_uint64_t>(r);
    orv_fs_client_llapi_file_silly_rename_engine(ORV_OK, pa);
    // With a callback the answer is the same even if the engine has already finished, so the
    // outcome must be taken from the callback alone.
    if (orv_completion_is_set(callback))
        return ORV_E_IN_PROGRESS;
    // Read from the frame and not from the record, which a failure has freed by now.
    return (orv_status_t)pa->op_word1;
}

// Entered once by the start call and, when the rename went asynchronous, again by rename_done with
// the rename's status. Success hands the record to the file's orvnode; a failure undoes and frees
// it. The frame's op_word1 holds the result in both cases.
void orv_fs_client_llapi_file_silly_rename_engine(orv_status_t status, orv_fs_client_packed_args_t *pa)
{
    orv_fs_client_llapi_silly_rename_t *r = record_of(pa);
    orv_fs_client_cache_orvnode_t *file = pa->common.orvnodes[SLOT_FILE];
    orv_fs_client_cache_orvnode_t *dir = pa->common.orvnodes[SILLY_SLOT_DIR];
    for (;;) {
        switch (r->state) {
        case LLAPI_FILE_SILLY_RENAME_STATE__START:
        case LLAPI_FILE_SILLY_RENAME_STATE__SETUP_NAME: {
            r->state = LLAPI_FILE_SILLY_RENAME_STATE__RENAME;
            if (pa->ucreds != nullptr) {
                orv_sec_ucreds_take(pa->ucreds);
                r->ucreds = pa->ucreds;
            }
            // Raised after each step, so that a failure further down undoes just the steps passed.
            r->rollback = 2;
            // The take can be refused. The record's dir then stays null, and undo does not release
            // a reference that was never held.
            if (orv_fs_client_cache_orvnode_shared_take(dir))
                r->dir = dir;
            r->rollback = 3;
            orv_timespec_t mono;
            orv_gettime_mono(&mono);
            const orv_net_addr_list_t *addrs = dir->mountpoint != nullptr ? dir->mountpoint->cb_addrs : nullptr;
            orv_net_addr_list_t *assigned = nullptr;
            // The mountpoint's own callback addresses come first; the file manager client is asked
            // only when the mountpoint is missing or has none.
            if (addrs == nullptr) {
                orv_fm_client_cb_assign_addrs(&assigned);
                addrs = assigned;
            }
            char text[ORV_FS_CLIENT_SILLY_NAME_MAX];
            status = orv_fs_client_llapi_file_silly_rename_name(addrs != nullptr ? &addrs->addr : nullptr, &mono,
                                                                text);
            if (status != ORV_OK)
                goto fail;
            status = orv_fs_client_llapi_pathname_create(text, &r->name);
            if (status != ORV_OK)
                goto fail;
            // Set as soon as the name exists, so a failing conversion below still destroys it.
            r->rollback = 4;
            status = orv_fs_client_llapi_pathname_unicodize_ascii_ext(r->name, 255);
            if (status != ORV_OK)
                goto fail;
        }
            [[fallthrough]];
        case LLAPI_FILE_SILLY_RENAME_STATE__RENAME: {
            // Moved on before the call, since the completion re-enters the engine by this state:
            // left at RENAME, it would send the rename a second time.
            r->state = LLAPI_FILE_SILLY_RENAME_STATE__CHECK_RENAME;
            auto *g = orv_fs_client_llapi_file_rename_of(pa);
            // Only the new name is set here; the caller has put the old one into the same part of
            // the frame. The record keeps owning the new name.
            g->new_name = r->name;
            pa->common.orvnodes[SILLY_SLOT_DEST] = dir;
            // The hidden name is freshly made, so there is no target to replace or settle.
            pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO] = nullptr;
            const orv_completion_t done = orv_completion_status(rename_done, pa, nullptr);
            // A synchronous caller gets a rename without a callback, whose status falls through to
            // the check below.
            status = orv_fs_client_llapi_file_rename(pa, orv_completion_is_set(&r->callback) ? &done : nullptr);
            if (status == ORV_E_IN_PROGRESS)
                return;
        }
            [[fallthrough]];
        case LLAPI_FILE_SILLY_RENAME_STATE__WAIT_FOR_RENAME:
        case LLAPI_FILE_SILLY_RENAME_STATE__CHECK_RENAME:
            // Reached by falling through or from rename_done; status is the rename's own either
            // way.
            if (status != ORV_OK)
                goto fail;
            // Only a rename that succeeded is remembered. From here the file's orvnode owns the
            // record, until the last close takes it away.
            orv_spinlock_lock(&file->spinlock);
            file->u.file.silly_rename = r;
            orv_spinlock_unlock(&file->spinlock);
            r->state = LLAPI_FILE_SILLY_RENAME_STATE__DONE;
            [[fallthrough]];
        case LLAPI_FILE_SILLY_RENAME_STATE__DONE: {
            silly_trace(ORV_FS_CLIENT_TRACE_MSG_METADATA__FILESILLYRENAME__STOP, file, 0);
            pa->op_word1 = ORV_OK;
            // The frame lets go of the record without freeing it, as the orvnode holds it now.
            pa->op_word2 = 0;
            // Copied out and cleared first, because the record outlives this operation and must
            // not keep a completion that has been used.
            orv_completion_t c = r->callback;
            orv_completion_clear(&r->callback);
            if (orv_completion_is_set(&c))
                orv_completion_fire_once(&c, &status);
            return;
        }
        default:
            status = 7;
            goto fail;
        }
    }
fail:
    orv_log(ORV_LOG_WARNING, 0, "orv_fs_client: silly rename of ~I failed:~E\n", &file->obj_id, status);
    silly_trace(ORV_FS_CLIENT_TRACE_MSG_METADATA__FILESILLYRENAME__STOP, file, (orv_uint64_t)(orv_uint32_t)status);
    // Copied before undo, which frees the record the callback is stored in.
    orv_completion_t c = r->callback;
    undo(r);
    pa->op_word1 = (orv_uint64_t)(orv_uint32_t)status;
    pa->op_word2 = 0;
    // Fired last, when the frame already holds the status and no longer points at the freed
    // record.
    if (orv_completion_is_set(&c))
        orv_completion_fire_once(&c, &status);
}

void orv_fs_client_llapi_file_silly_rename_on_close(orv_fs_client_cache_orvnode_t *node)
{
    orv_spinlock_lock(&node->spinlock);
    orv_fs_client_llapi_silly_rename_t *r = node->u.file.silly_rename;
    // Taking the pointer and clearing it under one lock gives the record to a single caller; a
    // second close finds null, logs it and frees nothing. The release itself is done outside the
    // spinlock.
    node->u.file.silly_rename = nullptr;
    orv_spinlock_unlock(&node->spinlock);
    if (r == nullptr) {
        orv_log(ORV_LOG_WARNING, 0, "orv_fs_client: ~I was closed without a hidden name to forget\n",
                &node->obj_id);
        return;
    }
    // The full level: the name, the directory and the credentials all go, each only if the record
    // holds it.
    r->rollback = 4;
    undo(r);
}
