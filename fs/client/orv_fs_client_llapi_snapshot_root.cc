/*
 * The snapshot root under a directory (type 10, the directory's object id,
 * never from a server: its attributes are made from the snapshot
 * information) and the snapshot directories looked up in it (the
 * directory's object mapped into the snapshot and fetched like any other).
 */
#include <cstring>

#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "common/orv_thread.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_llapi_attrib.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/client/orv_fs_client_llapi_snapshot.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"

namespace {

// The mode gives read and search to owner, group and others and has no write bit. The entry size
// is an accounting figure used only for the directory's reported length, not the size of a
// structure in memory.
enum : orv_uint32_t {
    SNAPROOT_MODE = 0555,
    SNAPROOT_ENTRY_BYTES = 280, /* what one listed snapshot takes */
};

// Returned by value, so the callers keep it in a local variable whose address the node lookup can
// take.
orv_uint64_t fm_id_of(orv_fs_client_cache_orvnode_t *node)
{
    return orv_fs_client_callback_fm_table_node_mgr_id(node);
}

// Leaves a mark for later lookups: orv_fs_client_llapi_snapshot_dir_acquire turns a found node
// with this flag into "no entry". The spinlock guards the read-modify-write, so a flag set at the
// same time in the same word is not lost.
void mark_failed(orv_fs_client_cache_orvnode_t *node)
{
    orv_spinlock_lock(&node->spinlock);
    node->fs_flags |= ORV_FS_CLIENT_ORVNODE_FS_FLAG_SETUP_FAILED;
    orv_spinlock_unlock(&node->spinlock);
}

} // namespace

// Enter with attribs.lock held. Success returns with it held again, failure with it released, so a
// caller must unlock only after ORV_OK. The lock is dropped twice on the way, and attributes read
// before the call may have changed by its end.
orv_status_t orv_fs_client_llapi_snapshot_root_attrib_acquire(orv_fs_client_cache_orvnode_t *snaproot)
{
    orv_mutex_unlock(&snaproot->attribs.lock);
    orv_fs_client_snapinfo_t *info = nullptr;
    orv_status_t rc = orv_fs_client_llapi_snapshot_snapinfo_get(snaproot, nullptr, nullptr, nullptr, &info);
    if (rc != ORV_OK)
        return rc; /* reported by the get; the lock stays released */
    // Both values are taken out of the snapshot information while it is still held; nothing reads
    // info after the release.
    const orv_uint64_t count = orv_fs_client_llapi_snapshot_snapinfo_count_entries(snaproot, info);
    const orv_timespec_t loaded = info->load_time;
    orv_fs_client_llapi_snapshot_snapinfo_release(info);

    orv_mutex_lock(&snaproot->attribs.lock);
    orv_fs_client_llapi_attribs_t *a = &snaproot->attribs;
    a->local_uid = 0;
    a->local_gid = 0;
    a->local_mode = SNAPROOT_MODE;
    // Two links on top of one per snapshot, as a Unix directory has for its own name and its "."
    // entry: no snapshots give 2, three give 5.
    snaproot->attr.link_count = count + 2;
    /* The next multiple of 4096 above the listing's size. */
    const orv_uint64_t length = ((SNAPROOT_ENTRY_BYTES * count + 8) | 0xfff) + 1;
    // An empty listing gives 8, rounded to 4096; 15 snapshots give 4208, rounded to 8192. A size
    // already on a boundary moves up a whole step: 117 snapshots give 32768 and a length of 36864.
    a->cached_length = a->storage_length = length;
    a->capacity_used = length;
    a->mtime = a->ctime = a->atime = loaded;
    a->valid_mask = ORV_FS_CLIENT_ATTRIB_VALID_ALL;
    orv_mutex_unlock(&snaproot->attribs.lock);
    // Runs without attribs.lock, after every field and the valid mask are in place. The lock is
    // then taken again only to keep the promise that success returns with it held.
    orv_fs_client_llapi_attrib_ops.propagate(snaproot, ORV_FS_CLIENT_ATTRIB_VALID_ALL);
    orv_mutex_lock(&snaproot->attribs.lock);
    return ORV_OK;
}

// On ORV_OK the caller owns a shared reference to *out; on any error *out is null and there is
// nothing to release.
orv_status_t orv_fs_client_llapi_snapshot_root_acquire(orv_fs_client_cache_orvnode_t *dir,
                                                       orv_fs_client_cache_orvnode_t **out)
{
    *out = nullptr;
    const orv_uint64_t fm_id = fm_id_of(dir);
    orv_fs_client_cache_orvnode_t *root = nullptr;
    orv_status_t rc = orv_fs_client_cache_orvnode_lookup(&fm_id, &dir->obj_id, dir->map_hint,
                                                         ORV_FS_CLIENT_ORVNODE_LOOKUP_SNAPSHOT_ROOT, nullptr,
                                                         dir->mountpoint, dir->realm,
                                                         ORV_FS_CLIENT_ORVNODE_TYPE_SNAPSHOT_ROOT, &root);
    // "Not found" is no failure here: the lookup has then made a new node in root, which is used
    // just like one that existed.
    if (rc != ORV_OK && rc != ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND)
        return rc;
    /* Load the information in the background; nothing waits for it. */
    rc = orv_fs_client_llapi_snapshot_snapinfo_prefetch(root);
    // The reference from the lookup is still this function's own, so it must be given back before
    // the error is returned.
    if (rc != ORV_OK) {
        orv_fs_client_cache_orvnode_shared_release(root);
        return rc;
    }
    *out = root;
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_SNAPSHOT,
                        orv_fs_client_trace_insert__type_data_objid_impl(ORV_FS_CLIENT_TRACE_MSG_SNAPSHOT__ROOT_ACQUIRE,
                                                                         &dir->obj_id, &root->obj_id, root->type));
    return ORV_OK;
}

// Maps the snapshot root's object id into the snapshot, then looks up the directory node for the
// mapped id. A node that existed is only checked for an earlier failed setup; a new one is made
// coherent first. On ORV_OK the caller owns a shared reference to *out.
orv_status_t orv_fs_client_llapi_snapshot_dir_acquire(orv_fs_client_cache_orvnode_t *snaproot, void *entry,
                                                      const orv_snapshot_id_t *snapshot_id, orv_sec_ucreds_t *ucreds,
                                                      orv_fs_client_cache_orvnode_t **out)
{
    (void)entry;
    *out = nullptr;
    orv_fs_client_snapmap_t *map = nullptr;
    orv_status_t rc = orv_fs_client_llapi_snapshot_snapmap_get(snaproot, snapshot_id, nullptr, nullptr, nullptr, &map);
    orv_stor_obj_id_t mapped = {};
    if (rc == ORV_OK) {
        rc = orv_fs_client_llapi_snapshot_apply_mapping(&snaproot->obj_id, map, &mapped);
        // The mapped id is in a local variable by now, so the map is released whether or not the
        // mapping worked.
        orv_fs_client_llapi_snapshot_snapmap_release(map);
    }
    // A map that can't be had and an id that can't be mapped both end as "no entry"; the caller
    // doesn't see the cause.
    if (rc != ORV_OK)
        return ORV_FS_CLIENT_E_NOENT;
    // From here on each way out has to put the frame back.
    orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__SNAPSHOT_DIR_ACQUIRE, 0);
    if (pa == nullptr)
        return ORV_E_NOMEM;
    ORV_FS_CLIENT_OPSTAT_INC(snapshot__dir_acquire);
    pa->ucreds = ucreds;
    const orv_uint64_t fm_id = fm_id_of(snaproot);
    orv_fs_client_cache_orvnode_t *node = nullptr;
    rc = orv_fs_client_cache_orvnode_lookup(&fm_id, &mapped, nullptr, ORV_FS_CLIENT_ORVNODE_LOOKUP_IN_SNAPSHOT,
                                            snapshot_id, snaproot->mountpoint, snaproot->realm,
                                            ORV_FS_CLIENT_ORVNODE_TYPE_DIR, &node);
    if (rc == ORV_OK) {
        // The flag is read under the lock that mark_failed sets it under.
        orv_spinlock_lock(&node->spinlock);
        const bool failed = (node->fs_flags & ORV_FS_CLIENT_ORVNODE_FS_FLAG_SETUP_FAILED) != 0;
        orv_spinlock_unlock(&node->spinlock);
        if (failed) {
            orv_fs_client_cache_orvnode_shared_release(node);
            orv_fs_client_packed_args_put(pa);
            return ORV_FS_CLIENT_E_NOENT;
        }
    } else if (rc == ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND) {
        /* Created: make it coherent and give it its attributes. */
        rc = orv_fs_client_llapi_snapshot_ops.vfs_level_lock(node);
        if (rc == ORV_OK) {
            rc = orv_fs_client_llapi_snapshot_ops.make_coherent(node, ucreds);
            orv_fs_client_llapi_snapshot_ops.vfs_level_unlock(node);
        }
        // The node is marked before its reference goes, so a later lookup that finds it gets "no
        // entry". This caller gets the real error. A failed vfs_level_lock comes here too, without
        // an unlock.
        if (rc != ORV_OK) {
            mark_failed(node);
            orv_fs_client_cache_orvnode_shared_release(node);
            orv_fs_client_packed_args_put(pa);
            return rc;
        }
    } else {
        orv_fs_client_packed_args_put(pa);
        return rc;
    }
    *out = node;
    orv_fs_client_packed_args_put(pa);
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_SNAPSHOT,
                        orv_fs_client_trace_insert__type_data_objid_impl(ORV_FS_CLIENT_TRACE_MSG_SNAPSHOT__DIR_ACQUIRE,
                                                                         &snaproot->obj_id, &node->obj_id,
                                                                         (orv_uint32_t)snapshot_id->ts_sec));
    return ORV_OK;
}
