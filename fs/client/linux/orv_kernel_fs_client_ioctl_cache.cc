/* GET_CBINFO, OPLOCK_NO_CACHE, CW_MODE_FLUSH and ATTR_GET_EXTERNAL (see
 * orv_kernel_fs_client_ioctl_attr.h). */
#include <cstring>

#include "common/orv_mem.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_data.h"
#include "fs/client/linux/orv_kernel_fs_client_ioctl_attr.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_stats.h"

// Reports an object's callback state, turns its caching off, flushes it, and reads one object flag
// for external callers. The h_ forms at the end unpack the ioctl table's call and cast its record
// to the type that handler expects, so a table entry must pair command and record correctly. The
// handlers meet in the orvnode: the no-cache bit set in fs_flags outlasts the call, while a flush
// acts once on cached data, write capabilities and, on request, attributes. The external getattr
// goes through the core it shares with ATTR_GET.
orv_status_t orv_kernel_fs_client_ioctl_get_cbinfo(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *,
                                                   orv_fs_client_ioctl_cbinfo_t *record)
{
    /* Read without locks: a snapshot for the tools. */
    const orv_fs_client_orvnode_callback_t &cb = node->callback;
    record->obj_id = node->obj_id;
    record->cb_id = cb.cb_id;
    // The 64-bit handle is split high half first: 0x1122334455667788 gives 0x11223344 in [0] and
    // 0x55667788 in [1].
    record->client_handle[0] = (orv_uint32_t)(cb.cb_client_handle >> 32);
    record->client_handle[1] = (orv_uint32_t)cb.cb_client_handle;
    record->cb_type = cb.cb_type;
    record->fm_generation = (orv_uint32_t)node->cb_fm_generation;
    record->reply_seq = cb.cb_reply_seq;
    record->brk_all_generation = cb.cb_break_all_count;
    record->expiration_time = cb.cb_exp_time;
    // Without a file-manager entry, mgr_id and realm keep what the record came in with, and the
    // status is still 0.
    if (const orv_fs_client_callback_fm_table_entry_t *fm = node->fm) {
        record->mgr_id = fm->mgr_id;
        memcpy(record->realm, fm->realm_name, sizeof(record->realm));
    }
    return ORV_OK;
}

orv_status_t orv_kernel_fs_client_ioctl_no_cache(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *,
                                                 orv_fs_client_ioctl_flags_args_t *record)
{
    // Counted before the arguments are checked, so refused calls show in the statistic too.
    ORV_FS_CLIENT_OPSTAT_INC(ioctl__oplock_no_cache);
    if (record == nullptr || !(record->flags & ORV_FS_CLIENT_IOCTL_FLAG_NO_CACHE))
        return 7;
    /* The bit the read and write engines test; never cleared here. */
    orv_spinlock_lock(&node->spinlock);
    // fs_flags is shared with other holders of the spinlock; an update outside it could lose a bit
    // being set at the same time.
    node->fs_flags |= ORV_FS_CLIENT_ORVNODE_F_NO_CACHE;
    orv_spinlock_unlock(&node->spinlock);
    return ORV_OK;
}

// Null until something sets it, since globals start out zeroed. It is called for every object
// type, and also after a failed write-out.
void (*orv_kernel_fs_client_ioctl_flush_written_hook)(orv_fs_client_cache_orvnode_t *node);

orv_status_t orv_kernel_fs_client_ioctl_cw_mode_flush(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *,
                                                      orv_fs_client_ioctl_flags_args_t *record)
{
    ORV_FS_CLIENT_OPSTAT_INC(ioctl__flush);
    // A null record counts as no flags: the write-out and the capability step still run, while
    // data and attributes are not invalidated.
    const orv_uint32_t flags = record != nullptr ? record->flags : 0;
    orv_status_t s = ORV_OK;
    // Other types have no write-out here, so their status stays ORV_OK and they take the
    // clean-buffers branch below. The range 0 to ~0ull covers the whole file.
    if (node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE)
        s = orv_sys_fs_client_orvnode_sync_cached_data(node, 0, ~0ull, ORV_KERNEL_FS_CLIENT_SYNC_LOCK);
    if (orv_kernel_fs_client_ioctl_flush_written_hook != nullptr)
        orv_kernel_fs_client_ioctl_flush_written_hook(node);
    /* The later steps run even when the write-out failed. After one that
     * did not, the file's lock is free again: a write landing now is in
     * dirty pages no one has written, so only the clean ones go (the rest
     * are written and dropped when the data is next used). */
    if (flags & ORV_FS_CLIENT_IOCTL_FLAG_FLUSH_DATA) {
        if (s == ORV_OK)
            orv_kernel_fs_client_cache_data_invalidate_clean_buffers(node);
        else
            (void)orv_kernel_fs_client_cache_data_invalidate_buffers(node, ORV_FALSE);
    }
    (void)orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS, nullptr,
                                                      nullptr, nullptr);
    // In this command the bit drops the cached attributes once; it does not set the orvnode's
    // no-cache flag, as OPLOCK_NO_CACHE does.
    if (flags & ORV_FS_CLIENT_IOCTL_FLAG_NO_CACHE)
        orv_fs_client_llapi_attrib_invalidate_attribs(node, 0, 0, nullptr, nullptr);
    // Failures of the invalidation and capability steps are discarded; the caller learns the
    // write-out's result alone.
    return s;
}

orv_status_t orv_kernel_fs_client_ioctl_getattr_external(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                                         orv_fs_client_ioctl_attr_external_args_t *record)
{
    ORV_FS_CLIENT_OPSTAT_INC(ioctl__getattr_external);
    if (record == nullptr || node == nullptr ||
        (node->type != ORV_FS_CLIENT_ORVNODE_TYPE_DIR && node->type != ORV_FS_CLIENT_ORVNODE_TYPE_FILE))
        return 7;
    // The block includes the whole array of ACL entries, so it is taken from the pool rather than
    // the kernel stack. Zeroing matters: attr->flags is 0, which makes the core refresh from the
    // file manager instead of accepting cached values.
    auto *attr = static_cast<orv_fs_client_ioctl_attr_t *>(
        orv_malloc_zero(sizeof(orv_fs_client_ioctl_attr_t), ORV_MEM_POOL_ID__ORV_MAIN));
    if (attr == nullptr)
        return 5;
    const orv_status_t s = orv_kernel_fs_client_ioctl_getattr_common(node, ucreds, attr);
    // On failure valid is 0 and value is left untouched, so a reader must test valid first. On
    // success an obj_flags of 0x140 gives value 1, and 0x40 gives 0.
    record->valid = s == ORV_OK ? 1 : 0;
    if (s == ORV_OK)
        record->value = (attr->obj_flags & 0x100) ? 1 : 0;
    orv_free(attr, sizeof(*attr), ORV_MEM_POOL_ID__ORV_MAIN);
    return s;
}

orv_status_t orv_kernel_fs_client_ioctl_h_get_cbinfo(const orv_unix_fs_client_ioctl_call_t *call)
{
    return orv_kernel_fs_client_ioctl_get_cbinfo(call->orvnode, call->ucreds,
                                                 static_cast<orv_fs_client_ioctl_cbinfo_t *>(call->record));
}

orv_status_t orv_kernel_fs_client_ioctl_h_no_cache(const orv_unix_fs_client_ioctl_call_t *call)
{
    return orv_kernel_fs_client_ioctl_no_cache(call->orvnode, call->ucreds,
                                               static_cast<orv_fs_client_ioctl_flags_args_t *>(call->record));
}

orv_status_t orv_kernel_fs_client_ioctl_h_cw_mode_flush(const orv_unix_fs_client_ioctl_call_t *call)
{
    return orv_kernel_fs_client_ioctl_cw_mode_flush(call->orvnode, call->ucreds,
                                                    static_cast<orv_fs_client_ioctl_flags_args_t *>(call->record));
}

orv_status_t orv_kernel_fs_client_ioctl_h_getattr_external(const orv_unix_fs_client_ioctl_call_t *call)
{
    return orv_kernel_fs_client_ioctl_getattr_external(
        call->orvnode, call->ucreds, static_cast<orv_fs_client_ioctl_attr_external_args_t *>(call->record));
}
