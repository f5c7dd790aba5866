/* The snapshot root (see orv_kernel_fs_client_snaproot.h). */
#include "fs/client/linux/orv_kernel_fs_client_snaproot.h"

#include <string.h>

#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_unicode.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_name.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/linux/orv_kernel_fs_client_tables.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_errno.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_llapi_snapshot.h"
#include "fs/client/orv_fs_client_trace.h"
#include "sec/ucreds/orv_sec_ucreds.h"

namespace {

// Serves lookup, listing, permission checks and revalidation for a virtual directory whose names
// are snapshots. Lookup turns a name into a snapshot id, the id into a snapshot map and the map
// into the directory's orvnode in that snapshot, then adds a positive or negative dentry. Listing
// copies the snapshot entries, asks holds_directory about each in turn and hands the names over
// until the buffer is full or the entries run out. Both act with the calling task's credentials
// and give back the snapshot information and credentials they took before they return. Between two
// listing calls the place is kept in the file position.
constexpr unsigned DIRENT_DIR = 4;    /* a listing entry's type: directory */
constexpr unsigned NAME_TEXT_MAX = 255; /* a formatted snapshot name */

// Yields a positive errno: callers negate it for the kernel or pass it as it is to
// snaproot_failed.
int snaproot_converted(orv_status_t rc) { return orv_sys_fs_client_errno_convert_rc(rc, __FILE__, __LINE__); }

/* A failure handed to the exception handler (logged when unexpected). */
int snaproot_failed(orv_status_t rc, int err, bool unexpected)
{
    // There is nothing to undo here, so the word carries the report flag alone; super_fail in the
    // mount code combines the same flag with a stage number.
    orv_int32_t rollback = unexpected ? -ORV_FS_CLIENT_EXCEPTION_REPORT : 0;
    orv_fs_client_exception(rc, err, &rollback);
    return -err;
}

void snaproot_trace(orv_uint32_t msg, orv_fs_client_cache_orvnode_t *node, orv_uint64_t v1, orv_uint64_t v2)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_DIR_FILE,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, &node->obj_id, v1, v2));
}

orv_status_t snaproot_caller_ucreds(orv_sec_ucreds_t **out)
{
    // On success the caller owns the reference and gives it back with orv_sec_ucreds_drop.
    return orv_sec_ucreds_lookup_core(nullptr, ORV_SEC_UCREDS_KIND_TASK, 0, out);
}

/* An inode number of 0 is none: 2 stands in. */
u64 ino_or_2(orv_uint32_t ino) { return ino != 0 ? ino : 2; }

/* Whether snapshot entry e holds the directory: the mapped directory's
 * orvnode found or made and not marked missing (1), missing (0), or the
 * failure (a status, *rc). */
int holds_directory(orv_fs_client_cache_orvnode_t *snaproot, const orv_snapshot_info_t *e, orv_sec_ucreds_t *ucreds,
                    orv_status_t *rc)
{
    *rc = ORV_OK;
    // An entry that is not valid, has no map or cannot be mapped counts as missing rather than as
    // a failure, so that one such entry does not end the whole listing.
    if (!orv_fs_client_llapi_snapshot_snapinfo_is_valid_entry(snaproot, e))
        return 0;
    orv_fs_client_snapmap_t *map = nullptr;
    if (orv_fs_client_llapi_snapshot_snapmap_get(snaproot, &e->snapshot_id, nullptr, nullptr, nullptr, &map) != ORV_OK)
        return 0;
    orv_stor_obj_id_t mapped = {};
    const orv_status_t mrc = orv_fs_client_llapi_snapshot_apply_mapping(&snaproot->obj_id, map, &mapped);
    // mapped is a separate copy of the object id, so the map can go before mrc is looked at; one
    // release then covers both outcomes.
    orv_fs_client_llapi_snapshot_snapmap_release(map);
    if (mrc != ORV_OK)
        return 0;
    orv_fs_client_cache_orvnode_t *dir = nullptr;
    // A cached orvnode spares making one. Whatever status this fails with, the create below is
    // tried next.
    orv_status_t got = orv_fs_client_cache_orvnode_lookup_if_available(
        &mapped, ORV_FS_CLIENT_ORVNODE_TYPE_DIR, ORV_FS_CLIENT_ORVNODE_LOOKUP_IN_SNAPSHOT, snaproot->mountpoint,
        snaproot->realm, -1, &dir);
    if (got == ORV_OK) {
        // A cached orvnode comes back referenced but unlocked, a created one already locked.
        // Taking the lock here lets both paths share the unlock and release at the end; if it
        // fails, only the reference has to be given back.
        if ((got = orv_sys_fs_client_orvnode_vfs_level_lock(dir, 0)) != ORV_OK) {
            orv_fs_client_cache_orvnode_shared_release(dir);
            *rc = got;
            return -1;
        }
    } else {
        /* Made with its VFS-level lock held. */
        got = orv_fs_client_cache_orvnode_create_from_objid(&mapped, ORV_FS_CLIENT_ORVNODE_LOOKUP_IN_SNAPSHOT,
                                                            &e->snapshot_id, snaproot->mountpoint, snaproot->realm,
                                                            ORV_FS_CLIENT_ORVNODE_TYPE_DIR, ucreds, &dir);
    }
    // got is now either ORV_OK or the result of the create, as a failed cache lookup was
    // overwritten by it. Not found here skips the snapshot instead of failing the listing.
    if (got == ORV_FS_CLIENT_E_NOENT)
        return 0;
    if (got != ORV_OK) {
        *rc = got;
        return -1;
    }
    // The flags are copied out because dir must not be touched once its reference is released.
    orv_spinlock_lock(&dir->spinlock);
    const orv_uint32_t fs_flags = dir->fs_flags;
    orv_spinlock_unlock(&dir->spinlock);
    orv_sys_fs_client_orvnode_vfs_level_unlock(dir);
    orv_fs_client_cache_orvnode_shared_release(dir);
    return (fs_flags & ORV_FS_CLIENT_ORVNODE_F_OBJ_INVALID) != 0 ? 0 : 1;
}

} // namespace

// Only the write bit counts: MAY_READ | MAY_EXEC gives 0, and the same mask with MAY_WRITE added
// gives -EROFS, whoever asks.
int orv_kernel_fs_client_snaproot_iops_permission(struct inode *, int mask)
{
    return (mask & MAY_WRITE) != 0 ? -EROFS : 0;
}

// Answering 0 for a negative dentry sends the VFS back to lookup, so a snapshot made after a
// failed lookup can still be found under its name.
int orv_kernel_fs_client_snaproot_dops_revalidate(struct dentry *dentry, struct nameidata *)
{
    return dentry->d_inode != nullptr ? 1 : 0;
}

// ORV_FS_CLIENT_E_NOENT, from the id lookup or from the directory acquire, is not an error here
// but ends in a negative dentry. Any other failure returns an error pointer and leaves the dentry
// unadded.
struct dentry *orv_kernel_fs_client_snaproot_iops_lookup(struct inode *dir, struct dentry *dentry,
                                                         struct nameidata *)
{
    // Tested before anything is acquired, so a plain return is enough. It also bounds the memcpy
    // below: at most 63 bytes go into the 64 of text, which leaves a zero at the end.
    if (dentry->d_name.len >= ORV_KERNEL_FS_CLIENT_SNAPROOT_NAME_MAX)
        return (struct dentry *)ERR_PTR(-ENAMETOOLONG);
    orv_fs_client_cache_orvnode_t *snaproot = orv_kernel_fs_client_orvnode_of(dir);
    orv_sec_ucreds_t *ucreds = nullptr;
    orv_status_t rc = snaproot_caller_ucreds(&ucreds);
    if (rc != ORV_OK)
        return (struct dentry *)ERR_PTR(-snaproot_converted(rc));
    char text[ORV_KERNEL_FS_CLIENT_SNAPROOT_NAME_MAX];
    /* The tag, up to 63 characters and the terminator: the longest name
     * fills a snapshot's 64-byte field with its tag alone. */
    orv_uint8_t name[ORV_KERNEL_FS_CLIENT_SNAPROOT_NAME_MAX + 1];
    memset(text, 0, sizeof(text));
    memcpy(text, dentry->d_name.name, dentry->d_name.len);
    // These are declared and cleared before the first goto, since C++ does not let a goto jump
    // over an initialisation, and the code at out releases just the pointers that are not null.
    orv_fs_client_snapinfo_t *info = nullptr;
    orv_fs_client_snapmap_t *map = nullptr;
    orv_fs_client_cache_orvnode_t *found = nullptr;
    orv_snapshot_id_t id = {};
    int err = 0;
    if ((rc = orv_unicode_ascii_to_fit(text, name, sizeof(name))) != ORV_OK) {
        err = -snaproot_converted(rc);
        goto out;
    }
    if ((rc = orv_fs_client_llapi_snapshot_snapinfo_get(snaproot, nullptr, nullptr, nullptr, &info)) != ORV_OK) {
        err = -snaproot_converted(rc);
        info = nullptr;
        goto out;
    }
    // For an unknown name rc stays ORV_FS_CLIENT_E_NOENT through the tests below and reaches d_add
    // with no inode.
    rc = orv_fs_client_llapi_snapshot_lookup_snapshot_id(info, name, &id);
    if (rc == ORV_OK && (rc = orv_fs_client_llapi_snapshot_snapmap_get(snaproot, &id, nullptr, nullptr, nullptr,
                                                                        &map)) != ORV_OK) {
        map = nullptr;
        err = snaproot_failed(rc, snaproot_converted(rc), false);
        goto out;
    }
    if (rc == ORV_OK) {
        // Not found is possible here too: the snapshot exists but does not hold this directory,
        // which gives the same negative dentry as an unknown name.
        rc = orv_fs_client_llapi_snapshot_dir_acquire(snaproot, map, &id, ucreds, &found);
        if (rc != ORV_OK && rc != ORV_FS_CLIENT_E_NOENT) {
            err = snaproot_failed(rc, snaproot_converted(rc), true);
            goto out;
        }
    } else if (rc != ORV_FS_CLIENT_E_NOENT) {
        err = snaproot_failed(rc, snaproot_converted(rc), false);
        goto out;
    }
    /* Found or not, the name is added; the orvnode's reference passes to it. */
    dentry->d_op = &orv_kernel_fs_client_snapshot_common_dops;
    // The operations are set before this call because d_add makes the dentry visible to other
    // lookups, which may use them at once.
    d_add(dentry, rc == ORV_OK && found != nullptr ? orv_kernel_fs_client_inode_of(found) : nullptr);
    _orv_kernel_fs_client_cache_name_add_trace(snaproot, rc == ORV_OK ? found : nullptr, dentry, __LINE__);
out:
    if (map != nullptr)
        orv_fs_client_llapi_snapshot_snapmap_release(map);
    if (info != nullptr)
        orv_fs_client_llapi_snapshot_snapinfo_release(info);
    orv_sec_ucreds_drop(&ucreds);
    return err != 0 ? (struct dentry *)ERR_PTR(err) : nullptr;
}

// Each call takes a fresh copy of the entries and goes on from f_pos: position 560 means entry 2
// of the new copy. A non-zero answer from filldir means a full buffer, not an error, so result
// stays 0.
int orv_kernel_fs_client_snaproot_fops_readdir(struct file *file, void *dirent, filldir_t filldir)
{
    struct inode *inode = file->f_dentry->d_inode;
    orv_fs_client_cache_orvnode_t *snaproot = orv_kernel_fs_client_orvnode_of(inode);
    snaproot_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_SNAPROOT__READDIR__START, snaproot, (orv_uint64_t)file->f_pos, 0);
    if (file->f_pos < 0)
        return -EINVAL;
    orv_sec_ucreds_t *ucreds = nullptr;
    if (snaproot_caller_ucreds(&ucreds) != ORV_OK)
        return snaproot_failed(ORV_E_INVAL, EACCES, true);
    /* The entries copied out, so that the listing is stable while the
     * names are handed over. */
    orv_snapshot_info_t *entries = nullptr;
    orv_uint32_t count = 0;
    bool have_info = false;
    orv_fs_client_snapinfo_t *info = nullptr;
    // Without snapshot information the listing still succeeds, with "." and ".." alone.
    if (orv_fs_client_llapi_snapshot_snapinfo_get(snaproot, nullptr, nullptr, nullptr, &info) == ORV_OK) {
        count = info->num_snapinfos;
        // Room for one entry is asked even when there are none, so that a null pointer can only
        // mean that memory ran out. The orv_free at the end must compute the same size.
        const size_t bytes = (size_t)(count != 0 ? count : 1) * sizeof(orv_snapshot_info_t);
        entries = static_cast<orv_snapshot_info_t *>(orv_malloc(bytes, ORV_MEM_POOL_ID__ORV_MAIN));
        if (entries != nullptr)
            memcpy(entries, info->snapinfos, (size_t)count * sizeof(orv_snapshot_info_t));
        orv_fs_client_llapi_snapshot_snapinfo_release(info);
        if (entries == nullptr) {
            (void)snaproot_failed(ORV_E_NOMEM, ENOMEM, true);
            orv_sec_ucreds_drop(&ucreds);
            return 0;
        }
        have_info = true;
    }
    int result = 0;
    /* A position is where the next entry's report begins: 0 ".", 6 "..",
     * 8 and up to 279 snapshot entry 0, then entry i at i x 280. Each
     * entry is handed over with the position it begins at, so that the
     * one before it names its successor's (6, 8, then (i + 1) x 280 after
     * entry i). An entry that does not fit is reported again next time. */
    for (;;) {
        if (file->f_pos == 0) {
            if (filldir(dirent, ".", 1, 0, inode->i_ino, DIRENT_DIR) != 0)
                break;
            file->f_pos = ORV_KERNEL_FS_CLIENT_SNAPROOT_DOT_OFFSET;
        }
        if (file->f_pos == ORV_KERNEL_FS_CLIENT_SNAPROOT_DOT_OFFSET) {
            struct dentry *parent = file->f_dentry->d_parent;
            // Stays 0 when the parent has no inode, and ino_or_2 then reports 2.
            orv_uint32_t up = 0;
            if (parent != nullptr && parent->d_inode != nullptr) {
                const orv_fs_client_cache_orvnode_t *p = orv_kernel_fs_client_orvnode_of(parent->d_inode);
                up = (orv_uint32_t)p->obj_id.obj_id ^ p->obj_id.grp_id;
            }
            if (filldir(dirent, "..", 2, ORV_KERNEL_FS_CLIENT_SNAPROOT_DOT_OFFSET, ino_or_2(up), DIRENT_DIR) != 0)
                break;
            file->f_pos = ORV_KERNEL_FS_CLIENT_SNAPROOT_DOTDOT_OFFSET;
        }
        // At position 8 this gives entry 0 and next 280; at 280, entry 1 and next 560.
        const orv_uint32_t i = (orv_uint32_t)(file->f_pos / ORV_KERNEL_FS_CLIENT_SNAPROOT_SLOT);
        const loff_t next = (loff_t)(i + 1) * ORV_KERNEL_FS_CLIENT_SNAPROOT_SLOT;
        if (!have_info || i >= count)
            break;
        orv_status_t rc = ORV_OK;
        const int holds = holds_directory(snaproot, &entries[i], ucreds, &rc);
        if (holds < 0) {
            result = -snaproot_converted(rc);
            break;
        }
        if (holds == 0) {
            // A skipped entry moves the position as well; otherwise the loop would test the same
            // entry for ever.
            file->f_pos = next;
            continue;
        }
        char text[NAME_TEXT_MAX];
        if (orv_sprintf(text, sizeof(text), "~s", orv_unicode_field_text(entries[i].name).text) != ORV_OK) {
            result = -ENAMETOOLONG;
            break;
        }
        const int len = (int)strlen(text);
        const orv_snapshot_id_t &sid = entries[i].snapshot_id;
        // Built from the snapshot id alone, so a snapshot keeps its number from one listing to the
        // next. The sum is not unique: 100 s and 5 ns gives 105, as does 99 s and 6 ns.
        const orv_uint32_t ino = (orv_uint32_t)sid.ts_sec + (orv_uint32_t)sid.ts_nsec;
        const loff_t begins = i == 0 ? (loff_t)ORV_KERNEL_FS_CLIENT_SNAPROOT_DOTDOT_OFFSET
                                     : (loff_t)i * ORV_KERNEL_FS_CLIENT_SNAPROOT_SLOT;
        if (filldir(dirent, text, len, begins, ino_or_2(ino), DIRENT_DIR) != 0)
            break;
        file->f_pos = next;
    }
    if (entries != nullptr)
        orv_free(entries, (size_t)(count != 0 ? count : 1) * sizeof(orv_snapshot_info_t), ORV_MEM_POOL_ID__ORV_MAIN);
    orv_sec_ucreds_drop(&ucreds);
    snaproot_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_SNAPROOT__READDIR__STOP, snaproot, (orv_uint64_t)file->f_pos,
                   (orv_uint64_t)(orv_int64_t)result);
    return result;
}
