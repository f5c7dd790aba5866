/* Mount points, the default realm, and the realm table read by name, by
 * position and as a whole. */
#include <cstring>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_sys_copyinout.h"
#include "common/orv_unicode.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_errno.h"
#include "fs/client/orv_fs_client_llapi_realm_internal.h"

namespace {
constexpr orv_mem_pool_id_t kMountpointPool = ORV_MEM_POOL_ID__ORV_MAIN;
constexpr orv_status_t kBufferTooSmall = 22;
constexpr orv_status_t kStopWalk = 29;
} // namespace

/* The slot used last; under the table mutex. */
orv_uint32_t orv_fs_client_llapi_realm_mountpoint_last_idx;

/* ---- mount points ------------------------------------------------------------------ */

orv_status_t orv_fs_client_llapi_realm_mountpoint_create(orv_fs_client_llapi_realm_mountpoint_t **out)
{
    // The record is allocated and cleared before the table mutex is taken, so the mutex covers
    // just the slot search and the publishing. On failure the caller's out is left untouched.
    auto *mp = static_cast<orv_fs_client_llapi_realm_mountpoint_t *>(orv_malloc(sizeof(**out), kMountpointPool));
    if (mp == nullptr) {
        orv_log(ORV_LOG_ERR, 0, "fs_client_llapi_realm: no mount point record\n");
        return ORV_E_NOMEM;
    }
    memset(mp, 0, sizeof(*mp));
    // These nonzero defaults have to follow the memset, which would wipe them.
    mp->osd_timestamp_bypass = 1;
    mp->num_stripes_per_read = 4;
    orv_timeout_elem_init(&mp->statfs_timer);

    orv_mutex_lock(&llapi_realm_table_mutex);
    /* From the slot used last to the end, then from the start. */
    orv_uint32_t slot = ORV_FS_CLIENT_LLAPI_REALM_MOUNTPOINTS;
    // The slot used last is tried first and is taken again if it has become free. With 8 slots and
    // a last index of 6, the order would be 6, 7, 0, 1 and so on up to 5.
    for (orv_uint32_t i = 0; i < ORV_FS_CLIENT_LLAPI_REALM_MOUNTPOINTS; i++) {
        const orv_uint32_t s = (orv_fs_client_llapi_realm_mountpoint_last_idx + i) % ORV_FS_CLIENT_LLAPI_REALM_MOUNTPOINTS;
        if (orv_fs_client_llapi_realm_mountpoints[s] == nullptr) {
            slot = s;
            break;
        }
    }
    // With no free slot, slot still equals the array size, and the caller gets ORV_E_NOT_FOUND.
    orv_status_t rc = ORV_E_NOT_FOUND;
    if (slot == ORV_FS_CLIENT_LLAPI_REALM_MOUNTPOINTS)
        goto fail_unlock;
    // The locks are set up before the record goes into the array, because the orvnode list walks
    // lock mountpoint_lock on any record they find there. The table mutex is held from the search
    // to the store, so two creators can't pick the same slot.
    if ((rc = orv_spinlock_init(&mp->statfs_spinlock)) != ORV_OK)
        goto fail_unlock;
    if ((rc = orv_mutex_init(&mp->mountpoint_lock)) != ORV_OK)
        goto fail_spin;
    if ((rc = orv_cond_init(&mp->mountpoint_cond)) != ORV_OK)
        goto fail_lock;
    mp->slot = slot;
    orv_fs_client_llapi_realm_mountpoints[slot] = mp;
    mp->valid = 1;
    orv_fs_client_llapi_realm_mountpoint_last_idx = slot;
    orv_mutex_unlock(&llapi_realm_table_mutex);
    *out = mp;
    return ORV_OK;

// The labels undo the set-up in reverse order, and each falls through to the next. A failed
// condition variable, for example, destroys the mutex, then the spinlock, then leaves the table
// mutex, and last gives back the timer element and the record.
fail_lock:
    orv_mutex_destroy(&mp->mountpoint_lock);
fail_spin:
    orv_spinlock_destroy(&mp->statfs_spinlock);
fail_unlock:
    orv_mutex_unlock(&llapi_realm_table_mutex);
    orv_timeout_elem_uninit(&mp->statfs_timer);
    orv_free(mp, sizeof(*mp), kMountpointPool);
    return rc;
}

// Takes the address of the caller's pointer and clears it first, so a second call through the same
// variable does nothing. No use count is checked here: the caller must make sure that nobody still
// waits on the mount point's condition or holds its locks, since they are destroyed below.
void orv_fs_client_llapi_realm_mountpoint_destroy(orv_fs_client_llapi_realm_mountpoint_t **mountpoint)
{
    orv_fs_client_llapi_realm_mountpoint_t *mp = *mountpoint;
    *mountpoint = nullptr;
    if (mp == nullptr)
        return;
    orv_mutex_lock(&llapi_realm_table_mutex);
    // Done under the table mutex because the walkers of the mount point array hold that mutex for
    // as long as they touch a record.
    orv_fs_client_cache_orvnode_mountpoint_unlist(mp);
    orv_mutex_unlock(&llapi_realm_table_mutex);
    orv_cond_destroy(&mp->mountpoint_cond);
    orv_mutex_destroy(&mp->mountpoint_lock);
    orv_spinlock_destroy(&mp->statfs_spinlock);
    orv_timeout_elem_uninit(&mp->statfs_timer);
    orv_free(mp, sizeof(*mp), kMountpointPool);
}

// Raises the walk count of every mount point in the array;
// orv_fs_client_llapi_realm_mountpoint_end_orvnode_list_walk is its counterpart. The lock order is
// the table mutex first, then mountpoint_lock; taking them the other way round elsewhere could
// deadlock.
void orv_fs_client_llapi_realm_mountpoint_notify_orvnode_list_walk(void)
{
    orv_mutex_lock(&llapi_realm_table_mutex);
    for (auto *mp : orv_fs_client_llapi_realm_mountpoints) {
        if (mp == nullptr)
            continue;
        orv_mutex_lock(&mp->mountpoint_lock);
        mp->orvnode_list_walks++;
        orv_mutex_unlock(&mp->mountpoint_lock);
    }
    orv_mutex_unlock(&llapi_realm_table_mutex);
}

void orv_fs_client_llapi_realm_mountpoint_end_orvnode_list_walk(void)
{
    orv_mutex_lock(&llapi_realm_table_mutex);
    for (auto *mp : orv_fs_client_llapi_realm_mountpoints) {
        if (mp == nullptr)
            continue;
        orv_mutex_lock(&mp->mountpoint_lock);
        // A mount point created between the notify and this end was not counted and still stands
        // at 0, so the count must not be taken below that.
        if (mp->orvnode_list_walks != 0)
            mp->orvnode_list_walks--;
        // The broadcast goes out whatever the count is now. The same condition also serves the
        // waiters for a statfs refresh, so whoever wakes has to test its own condition again.
        orv_cond_broadcast(&mp->mountpoint_cond);
        orv_mutex_unlock(&mp->mountpoint_lock);
    }
    orv_mutex_unlock(&llapi_realm_table_mutex);
}

/* ---- the default realm -------------------------------------------------------------- */

orv_status_t orv_fs_client_llapi_realm_setup_default_realm(const orv_fs_client_llapi_pathname_t *path)
{
    orv_mutex_lock(&llapi_realm_table_mutex);
    orv_status_t rc = ORV_E_EXISTS;
    if (llapi_realm_default_realm_path_set == 0) {
        // Asserted, not returned as an error: with the name size of 50 in the assertion's text, a
        // length of 49 passes and 50 does not.
        ORV_ASSERT_TAG(path->length < ORV_FS_CLIENT_LLAPI_REALM_NAME_SIZE,
                       "realm_path->length < ((orv_uint32_t) 50UL)");
        rc = orv_fs_client_llapi_pathname_dup(path, &llapi_realm_default_realm_path);
        // The flag is raised only once the copy exists, so a failed copy leaves no default and a
        // later call may try again.
        if (rc == ORV_OK)
            llapi_realm_default_realm_path_set = 1;
    }
    orv_mutex_unlock(&llapi_realm_table_mutex);
    return rc;
}

void orv_fs_client_llapi_realm__unset_default_nolock(void)
{
    // The flag tells whether there is a path to destroy, which makes a repeated unset harmless.
    // The realm entry is merely forgotten; no use of it is released here.
    if (llapi_realm_default_realm_path_set != 0)
        orv_fs_client_llapi_pathname_destroy(&llapi_realm_default_realm_path);
    llapi_realm_default_realm = nullptr;
    llapi_realm_default_realm_path_set = 0;
}

void orv_fs_client_llapi_realm_unset_default_realm(void)
{
    orv_mutex_lock(&llapi_realm_table_mutex);
    orv_fs_client_llapi_realm__unset_default_nolock();
    orv_mutex_unlock(&llapi_realm_table_mutex);
}

// Both the path flag and the entry pointer must be set; a path whose realm has no entry yet gives
// ORV_FS_CLIENT_E_NO_DEFAULT_REALM and a null out.
orv_status_t orv_fs_client_llapi_realm_get_default_realm(orv_fs_client_llapi_realm_t **out)
{
    orv_mutex_lock(&llapi_realm_table_mutex);
    *out = llapi_realm_default_realm_path_set != 0 ? llapi_realm_default_realm : nullptr;
    orv_mutex_unlock(&llapi_realm_table_mutex);
    return *out != nullptr ? ORV_OK : ORV_FS_CLIENT_E_NO_DEFAULT_REALM;
}

orv_status_t orv_fs_client_llapi_realm_get_default_realm_mountpoint(orv_fs_client_llapi_realm_mountpoint_t **out)
{
    *out = nullptr;
    orv_mutex_lock(&llapi_realm_table_mutex);
    if (llapi_realm_default_realm_path_set != 0 && llapi_realm_default_realm != nullptr) {
        // The array is searched in slot order, so if several mount points belong to the default
        // realm, the one in the lowest slot is given.
        for (auto *mp : orv_fs_client_llapi_realm_mountpoints) {
            if (mp != nullptr && mp->realm == llapi_realm_default_realm) {
                *out = mp;
                break;
            }
        }
    }
    orv_mutex_unlock(&llapi_realm_table_mutex);
    return *out != nullptr ? ORV_OK : ORV_FS_CLIENT_E_NO_DEFAULT_REALM;
}

/* ---- lookups ------------------------------------------------------------------------ */

orv_status_t orv_fs_client_llapi_realm_name_lookup(void *, char *name, orv_uint32_t *name_len,
                                                   orv_stor_obj_id_t *root_obj_id, orv_uint32_t *unique_id)
{
    orv_mutex_lock(&llapi_realm_table_mutex);
    void *item = nullptr;
    orv_list_dl_head(&llapi_realm_lookup_chain, &item);
    orv_status_t rc = ORV_E_NOT_FOUND;
    if (item != nullptr) {
        auto *entry = static_cast<orv_fs_client_llapi_realm_t *>(item);
        *unique_id = entry->unique_id;
        if (root_obj_id != nullptr)
            *root_obj_id = entry->root_obj_id;
        rc = orv_unicode_tagged_to_ascii(entry->name, name, ORV_FS_CLIENT_LLAPI_REALM_NAME_SIZE);
        // The length counts the terminating zero: a name of "abc" gives 4.
        if (rc == ORV_OK)
            *name_len = (orv_uint32_t)strlen(name) + 1;
        else
            orv_log(ORV_LOG_ERR, 0, "fs_client_llapi_realm: realm name unprintable (%d)\n", (int)rc);
    }
    orv_mutex_unlock(&llapi_realm_table_mutex);
    return rc;
}

namespace {
/* The first entry of the chain whose unique id is above position, or null;
 * the table mutex held. */
orv_fs_client_llapi_realm_t *entry_above_nolock(orv_uint32_t position)
{
    void *item = nullptr;
    orv_list_dl_head(&llapi_realm_lookup_chain, &item);
    for (; item != nullptr; orv_list_dl_next(&llapi_realm_lookup_chain, item, &item)) {
        auto *entry = static_cast<orv_fs_client_llapi_realm_t *>(item);
        // This finds the next higher id because the chain is in creation order with rising ids.
        // With ids 3, 5 and 9, position 3 gives 5, position 4 also gives 5, and position 9 gives
        // null. The position is a number and not a pointer, so a walk can go on after the entry it
        // stood on has left the chain.
        if (entry->unique_id > position)
            return entry;
    }
    return nullptr;
}
} // namespace

// One step of a walk by position: start at 0 and pass the same variable again until
// ORV_E_NOT_FOUND. At the end of the chain the position is left as it was, so realms created later
// are found by calling again.
orv_status_t orv_fs_client_llapi_realm_entry_lookup(orv_uint32_t *position, orv_fs_client_llapi_realm_t **out)
{
    orv_mutex_lock(&llapi_realm_table_mutex);
    orv_fs_client_llapi_realm_t *entry = entry_above_nolock(*position);
    if (entry != nullptr)
        *position = entry->unique_id;
    orv_mutex_unlock(&llapi_realm_table_mutex);
    *out = entry;
    return entry != nullptr ? ORV_OK : ORV_E_NOT_FOUND;
}

// Steps like orv_fs_client_llapi_realm_entry_lookup but hands out copies, so the caller holds no
// pointer into the table. The name buffer must take the full ORV_FS_CLIENT_LLAPI_REALM_NAME_SIZE
// bytes, however short the name is.
orv_status_t orv_fs_client_llapi_realm_entry_lookup_copy(orv_uint32_t *position, orv_uint8_t *name,
                                                         orv_uint8_t *name_length, orv_stor_obj_id_t *root_obj_id)
{
    orv_mutex_lock(&llapi_realm_table_mutex);
    const orv_fs_client_llapi_realm_t *entry = entry_above_nolock(*position);
    if (entry != nullptr) {
        /* Copied while the entry is certain to be there: once the mutex
         * is released its last use may be released and the entry freed. */
        *position = entry->unique_id;
        memcpy(name, entry->name, ORV_FS_CLIENT_LLAPI_REALM_NAME_SIZE);
        *name_length = entry->name_length;
        *root_obj_id = entry->root_obj_id;
    }
    orv_mutex_unlock(&llapi_realm_table_mutex);
    // Just the pointer's value is tested here, after the mutex is gone; the entry itself is not
    // read.
    return entry != nullptr ? ORV_OK : ORV_E_NOT_FOUND;
}

// On success the caller owns one use of the entry and has to release it.
orv_status_t orv_fs_client_llapi_realm_entry_lookup_by_name(const orv_uint8_t *name,
                                                            orv_fs_client_llapi_realm_t **out)
{
    orv_uint32_t h = 0;
    // The hash needs no table state, so it is computed before the mutex. A name that can't be
    // hashed gives ORV_E_INVAL and leaves out unwritten.
    if (orv_unicode_hash_bucketless(name, nullptr, &h, nullptr) != ORV_OK)
        return ORV_E_INVAL;
    orv_mutex_lock(&llapi_realm_table_mutex);
    void *item = nullptr;
    /* Without the module (not started, or stopped) no realm is known. */
    orv_status_t rc = llapi_realm_table != nullptr
                          ? orv_hash_query_nolock(llapi_realm_table, const_cast<orv_uint8_t *>(name), h, &item)
                          : ORV_E_NOT_FOUND;
    /* Its use taken under the mutex: a last release elsewhere then looks
     * again under it and leaves the entry to the finder. */
    if (rc == ORV_OK)
        orv_fs_client_llapi_realm_take(static_cast<orv_fs_client_llapi_realm_t *>(item));
    orv_mutex_unlock(&llapi_realm_table_mutex);
    *out = static_cast<orv_fs_client_llapi_realm_t *>(item);
    return rc;
}

/* ---- the dump -------------------------------------------------------------------------- */

namespace {
// What the dump passes from entry to entry. One kernel record is reused for all of them; user is
// the start of the caller's buffer and written the offset of the next record in it. left and
// written move by the same amount, so their sum stays the buffer's size. status keeps the real
// outcome, as the walk function's return value just steers the walk.
struct mountpoint_dump_walk {
    orv_uint8_t *record;
    orv_uint64_t user;
    orv_uint32_t left;
    orv_uint32_t written;
    orv_status_t status;
};
} // namespace

orv_status_t orv_fs_client_llapi_realm_dump_info_walkfunc(void *item, void *walkrock)
{
    auto *entry = static_cast<orv_fs_client_llapi_realm_t *>(item);
    auto *w = static_cast<mountpoint_dump_walk *>(walkrock);
    if (w->left <= ORV_FS_CLIENT_LLAPI_REALM_DUMP_SIZE) {
        w->status = kBufferTooSmall;
        return kStopWalk;
    }
    orv_uint8_t *r = w->record;
    // Cleared for each entry, so that the gaps between the fields carry neither old heap contents
    // nor bytes of the previous entry to user space.
    memset(r, 0, ORV_FS_CLIENT_LLAPI_REALM_DUMP_SIZE);
    const orv_uint32_t magic = ORV_FS_CLIENT_LLAPI_REALM_DUMP_MAGIC;
    const orv_uint32_t dflt = entry->default_flag;
    const orv_uint32_t uses = (orv_uint32_t)entry->use_count;
    // The offsets are a fixed layout that readers of the dump depend on, with the numbers in the
    // machine's byte order. A 50-byte name at 8 ends at 58 and leaves a gap up to 64; the one-byte
    // load state at 100 leaves one up to 104.
    memcpy(r + 0, &magic, 4);
    memcpy(r + 8, entry->name, ORV_FS_CLIENT_LLAPI_REALM_NAME_SIZE);
    memcpy(r + 64, &entry->root_mgr_id, 8);
    memcpy(r + 72, &entry->root_obj_id, 24);
    memcpy(r + 96, &dflt, 4);
    r[100] = entry->load_state;
    memcpy(r + 104, &uses, 4);
    const int err = orv_sys_copyout(r, reinterpret_cast<void *>(w->user + w->written),
                                    (orv_int32_t)ORV_FS_CLIENT_LLAPI_REALM_DUMP_SIZE);
    if (err != 0) {
        w->status = orv_sys_fs_client_errno_convert_errno(err, ORV_FILE_LINE);
        return kStopWalk;
    }
    // Advanced after the copy has succeeded, so a record that failed to copy is not counted.
    w->written += ORV_FS_CLIENT_LLAPI_REALM_DUMP_SIZE;
    w->left -= ORV_FS_CLIENT_LLAPI_REALM_DUMP_SIZE;
    return ORV_OK;
}

// Adds the bytes written to count instead of setting it, so the caller must initialise it. Records
// copied before a failure are counted as well: if the third copy fails, count has grown by two
// records and the error is returned.
orv_status_t orv_fs_client_llapi_realm_dump_info(orv_uint64_t user_address, orv_uint32_t size, orv_uint32_t *count)
{
    auto *record = static_cast<orv_uint8_t *>(orv_malloc(ORV_FS_CLIENT_LLAPI_REALM_DUMP_SIZE, kMountpointPool));
    if (record == nullptr)
        return ORV_E_NOMEM;
    mountpoint_dump_walk w{record, user_address, size, 0, ORV_OK};
    orv_mutex_lock(&llapi_realm_table_mutex);
    (void)orv_hash_walk_table_nolock(llapi_realm_table, orv_fs_client_llapi_realm_dump_info_walkfunc, &w, 0);
    orv_mutex_unlock(&llapi_realm_table_mutex);
    orv_free(record, ORV_FS_CLIENT_LLAPI_REALM_DUMP_SIZE, kMountpointPool);
    *count += w.written;
    return w.status;
}
