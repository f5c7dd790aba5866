/*
 * Snapshot information and object maps over the snapshot caches, with
 * their ageing: an entry past its expiry is invalidated and got again
 * once; a second expired payload fails (6515 information, 6514 maps).
 */
#include "fs/client/orv_fs_client_llapi_snapshot.h"

#include <cstring>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "common/orv_stor_obj_id.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_thread.h"
#include "common/orv_unicode.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "fs/client/orv_fs_client_llapi_parse.h"
#include "fs/client/orv_fs_client_llapi_realm.h"

namespace {

void *no_creds(orv_fs_client_llapi_realm_mountpoint_t *)
{
    static void *const none = nullptr;
    return const_cast<void **>(&none);
}
orv_status_t no_vfs_lock(orv_fs_client_cache_orvnode_t *) { return ORV_OK; }
void no_vfs_unlock(orv_fs_client_cache_orvnode_t *) {}
orv_status_t no_make_coherent(orv_fs_client_cache_orvnode_t *, orv_sec_ucreds_t *) { return ORV_OK; }

constexpr orv_fs_client_llapi_snapshot_ops_t snapshot_default_ops = {no_creds, no_vfs_lock, no_vfs_unlock,
                                                                     no_make_coherent};
// Short name for the global table defined further down. set_ops writes through it, and the get
// paths read it at each call, so a newly installed entry takes effect from the next call.
orv_fs_client_llapi_snapshot_ops_t &snapshot_ops = orv_fs_client_llapi_snapshot_ops;

/* A reported failure (logged unless the status is quiet). */
void report_at(orv_status_t status, const char *file, int line)
{
    orv_int32_t rollback = -ORV_FS_CLIENT_EXCEPTION_REPORT;
    orv_fs_client_exception_begin_handler_proc(status, 0, &rollback, file, orv_fs_client_short_name(file),
                                               (orv_uint32_t)line);
}

// Strict order on seconds, then nanoseconds: {5, 900} is before {6, 100} because the seconds
// decide, and equal times give false.
bool snapshot_before(const orv_timespec_t &a, const orv_timespec_t &b)
{
    return a.ts_sec < b.ts_sec || (a.ts_sec == b.ts_sec && a.ts_nsec < b.ts_nsec);
}

/* The two caches' differences. */
struct kind_s {
    // Address of the global cache pointer, dereferenced at each get, so these constants can be set
    // up before the layer's init has created the caches.
    orv_gen_cache_t **cache;
    orv_status_t expired;
    // When true, a successful get returns with the entry still locked and the release function
    // unlocks it. When false, the lock is dropped before returning and the reader keeps just a
    // reference, so reading the payload under protection means locking again, as map_id does.
    orv_bool_t keep_locked; /* information stays locked for its reader */
};
// The asynchronous code compares a kind's address with this object to choose the key, so pass
// these two constants by reference and never a copy.
const kind_s info_kind = {&orv_fs_client_snapinfo_cache, ORV_FS_CLIENT_E_SNAPINFO_REFRESH, ORV_TRUE};
const kind_s map_kind = {&orv_fs_client_snapmap_cache, ORV_FS_CLIENT_E_SNAPMAP_REFRESH, ORV_FALSE};

// Whether the locked entry's payload is still within its lifetime. A payload whose valid_until
// equals the current time already counts as expired. The assertion checks the payload's back
// pointer, which the release functions and map_id later use to get from the payload to its entry.
template <typename D>
orv_bool_t fresh(orv_gen_cache_ent_t *ent)
{
    auto *d = static_cast<D *>(orv_gen_cache_ent_item(ent));
    ORV_ASSERT(d->ent == ent);
    orv_timespec_t now;
    orv_fs_client_snapshot_cache_now(&now);
    return snapshot_before(now, d->valid_until);
}

/* Gets and locks the entry of key: 0 with it locked and referenced. */
orv_status_t get_locked(const kind_s &k, const void *key, orv_gen_cache_ent_t **out)
{
    orv_gen_cache_res_t res{};
    orv_status_t rc = orv_gen_cache_ent_get(*k.cache, 0, nullptr, nullptr, 0, key, &res);
    if (rc != ORV_OK)
        return rc;
    // The get may hand back the entry already locked. The lock is taken here only when lockstate
    // is zero, so that both routes continue with a locked entry.
    if (res.lockstate == 0) {
        orv_gen_cache_op_res_t lr{};
        rc = orv_gen_cache_ent_lock(res.ent, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &lr);
        if (rc != ORV_OK) {
            // The lock was not obtained, so there is just the reference from the get to give back.
            orv_gen_cache_ent_release(res.ent);
            return rc;
        }
    }
    // A failed load is recorded in the entry itself, so a successful get and lock do not yet mean
    // usable data. The entry is invalidated so that a later get does not meet the same failure
    // again, and the status is copied first because the entry must not be touched once its
    // reference is gone.
    if (res.ent->io_status != ORV_OK) {
        rc = res.ent->io_status;
        orv_gen_cache_ent_invalidate(res.ent);
        orv_gen_cache_ent_unlock(res.ent, ORV_FALSE, ORV_TRUE);
        return rc;
    }
    *out = res.ent;
    return ORV_OK;
}

/* The synchronous get with its one reload. */
template <typename D>
orv_status_t get_sync(const kind_s &k, const void *key, D **out)
{
    *out = nullptr;
    orv_gen_cache_ent_t *ent = nullptr;
    // Two rounds: the first may find an expired entry and discard it, the second judges what was
    // loaded in its place. Only expiry leads to another round; a failed get, lock or load returns
    // at once.
    for (int round = 0; round < 2; round++) {
        orv_status_t rc = get_locked(k, key, &ent);
        if (rc != ORV_OK) {
            report_at(rc, __FILE__, __LINE__);
            return rc;
        }
        if (fresh<D>(ent)) {
            // Unlocking here keeps the reference, so the payload pointer handed out below stays
            // valid until the caller's release.
            if (!k.keep_locked)
                orv_gen_cache_ent_unlock(ent, ORV_FALSE, ORV_FALSE);
            *out = static_cast<D *>(orv_gen_cache_ent_item(ent));
            return ORV_OK;
        }
        // Invalidate while the lock is still held, then unlock and drop the reference in one call.
        // Without the invalidation the second round could be given the same stale payload.
        orv_gen_cache_ent_invalidate(ent);
        orv_gen_cache_ent_unlock(ent, ORV_FALSE, ORV_TRUE);
    }
    // Both rounds met an expired payload. Neither entry is still held, so the caller has nothing
    // to release, and *out is still null.
    report_at(k.expired, __FILE__, __LINE__);
    return k.expired;
}

/* The asynchronous form: the lock completion finishes it. */
template <typename D>
void snapshot_lock_done(const kind_s &k, orv_gen_cache_op_res_t *res, orv_fs_client_llapi_snapshot_req_t *req)
{
    orv_status_t rc = res != nullptr ? res->status : ORV_OK;
    orv_gen_cache_ent_t *ent = res != nullptr ? res->ent : nullptr;
    // Points into req, so it is valid only until req is freed; the reload below uses it before
    // that.
    const void *key = &k == &info_kind ? (const void *)&req->info_key : (const void *)&req->map_key;
    if (rc == ORV_OK && ent != nullptr && ent->io_status != ORV_OK)
        rc = ent->io_status;
    if (req->callback == nullptr) {
        /* A background load: nothing waits for the payload. */
        if (ent != nullptr) {
            if (rc == ORV_OK)
                orv_gen_cache_ent_unlock(ent, ORV_FALSE, ORV_TRUE);
            else
                orv_gen_cache_ent_release(ent);
        }
        if (rc != ORV_OK)
            orv_log(ORV_LOG_WARNING, 0, "fs_client: could not get snapinfo: ~E at ~F\n", rc, ORV_FILE_LINE);
        orv_free(req, sizeof(*req), ORV_MEM_POOL_ID__ORV_FS_CLIENT);
        return;
    }
    if (rc == ORV_OK && !fresh<D>(ent)) {
        // The entry came back expired, so it is discarded just as in get_sync. From here ent must
        // no longer be used, which is why both branches below clear it or return before the common
        // ending.
        orv_gen_cache_ent_invalidate(ent);
        orv_gen_cache_ent_unlock(ent, ORV_FALSE, ORV_TRUE);
        if (req->reload_tried) {
            rc = k.expired;
            ent = nullptr;
        } else {
            req->reload_tried = 1;
            D *d = nullptr;
            // The reload uses the synchronous get, so this completion may block while it runs. Its
            // result has the same lock state as the direct path: information locked, a map merely
            // referenced. That lets the caller release it the same way in either case.
            rc = get_sync<D>(k, key, &d);
            if (rc == ORV_OK) {
                *req->out = d;
                // The result pointer is stored before the callback runs, because the callback may
                // read it straight away.
                req->callback(ORV_OK, req->callback_arg1, req->callback_arg2);
                orv_free(req, sizeof(*req), ORV_MEM_POOL_ID__ORV_FS_CLIENT);
                return;
            }
            ent = nullptr;
        }
    }
    if (rc != ORV_OK) {
        if (ent != nullptr)
            orv_gen_cache_ent_release(ent);
        // On failure the caller's result pointer keeps the null that the get function stored
        // before starting.
        req->callback(rc, req->callback_arg1, req->callback_arg2);
    } else {
        if (!k.keep_locked)
            orv_gen_cache_ent_unlock(ent, ORV_FALSE, ORV_FALSE);
        *req->out = orv_gen_cache_ent_item(ent);
        req->callback(ORV_OK, req->callback_arg1, req->callback_arg2);
    }
    orv_free(req, sizeof(*req), ORV_MEM_POOL_ID__ORV_FS_CLIENT);
}

// Starts the asynchronous get and takes over req. If the cache get itself fails, req is freed, the
// status is returned and the callback is never called. Otherwise the outcome goes through
// snapshot_lock_done and the return value is ORV_E_IN_PROGRESS, even when the work was finished on
// the spot, so a callback may already have run by the time this returns.
template <typename D>
orv_status_t get_async(const kind_s &k, orv_fs_client_llapi_snapshot_req_t *req,
                       void (*closure)(orv_gen_cache_op_res_t *, void *, void *))
{
    const void *key = &k == &info_kind ? (const void *)&req->info_key : (const void *)&req->map_key;
    orv_gen_cache_res_t res{};
    orv_status_t rc = orv_gen_cache_ent_get(*k.cache, 0, nullptr, nullptr, 0, key, &res);
    if (rc != ORV_OK) {
        report_at(rc, __FILE__, __LINE__);
        orv_free(req, sizeof(*req), ORV_MEM_POOL_ID__ORV_FS_CLIENT);
        return rc;
    }
    if (res.lockstate != 0) {
        // Already locked, so no closure will fire. A local result with a zero status stands for
        // the completed lock, and the completion runs directly.
        orv_gen_cache_op_res_t now{};
        now.ent = res.ent;
        snapshot_lock_done<D>(k, &now, req);
        return ORV_E_IN_PROGRESS;
    }
    // The lock result lives in req rather than on the stack because the lock may complete after
    // this function has returned.
    req->lock_res = {};
    rc = orv_gen_cache_ent_lock(res.ent, 0, nullptr, nullptr, req, nullptr, closure, &req->lock_res);
    // The closure now owns req and may already have freed it, so nothing here may touch it again.
    if (rc == ORV_E_IN_PROGRESS)
        return rc;
    /* Decided at once: the completion's work here. */
    req->lock_res.status = rc;
    req->lock_res.ent = res.ent;
    if (rc != ORV_OK) {
        // The lock failed, so the reference is dropped here. Clearing ent tells the completion
        // that there is no entry left to release.
        orv_gen_cache_ent_release(res.ent);
        req->lock_res.ent = nullptr;
    }
    snapshot_lock_done<D>(k, &req->lock_res, req);
    return ORV_E_IN_PROGRESS;
}

// Allocates a zeroed request, or returns null when memory is short. A null cb marks a background
// load; out may then be null too, since that path returns before storing a result.
orv_fs_client_llapi_snapshot_req_t *new_req(orv_fs_client_llapi_snapshot_cb_t cb, void *a1, void *a2, void **out)
{
    auto *req = static_cast<orv_fs_client_llapi_snapshot_req_t *>(
        orv_malloc(sizeof(orv_fs_client_llapi_snapshot_req_t), ORV_MEM_POOL_ID__ORV_FS_CLIENT));
    if (req == nullptr)
        return nullptr;
    memset(req, 0, sizeof(*req));
    req->callback = cb;
    req->callback_arg1 = a1;
    req->callback_arg2 = a2;
    req->out = out;
    return req;
}

/* Mapping in either direction: from matches, to gives device and group. */
orv_status_t map_id(const orv_stor_obj_id_t *in, orv_fs_client_snapmap_t *snapmap, orv_stor_obj_id_t *out,
                    bool reverse)
{
    // The caller holds the map by reference alone, so the entry is locked while its elements are
    // read. This lock has no closure, and its failure is returned with out untouched.
    orv_gen_cache_op_res_t lr{};
    orv_status_t rc = orv_gen_cache_ent_lock(snapmap->ent, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &lr);
    if (rc != ORV_OK)
        return rc;
    rc = ORV_E_NOT_FOUND;
    for (orv_uint32_t i = 0; i < snapmap->num_snapmaps; i++) {
        const orv_snapshot_map_t &m = snapmap->snapmaps[i];
        const orv_stor_obj_id_t &from = reverse ? m.snapshot_obj_id : m.live_obj_id;
        const orv_stor_obj_id_t &to = reverse ? m.live_obj_id : m.snapshot_obj_id;
        // Only device and group are compared and replaced; the other fields come from the input.
        // If an element maps live (3, 7) to snapshot (3, 12), a live id with device 3 and group 7
        // comes out with group 12 and the rest unchanged. The first matching element wins, and
        // without a match out is not written.
        if (from.dev_id == in->dev_id && from.grp_id == in->grp_id) {
            *out = *in;
            out->dev_id = to.dev_id;
            out->grp_id = to.grp_id;
            rc = ORV_OK;
            break;
        }
    }
    orv_gen_cache_ent_unlock(snapmap->ent, ORV_FALSE, ORV_FALSE);
    return rc;
}

} // namespace

orv_fs_client_llapi_snapshot_ops_t orv_fs_client_llapi_snapshot_ops = snapshot_default_ops;

// Uses the asynchronous path with no callback, so the completion unlocks and releases the entry
// instead of handing it over. A return of 0 means the load was started; a failure in the
// completion is just logged.
orv_status_t orv_fs_client_llapi_snapshot_snapinfo_prefetch(orv_fs_client_cache_orvnode_t *snaproot_orvnode)
{
    orv_fs_client_llapi_snapshot_req_t *req = new_req(nullptr, nullptr, nullptr, nullptr);
    if (req == nullptr)
        return ORV_E_NOMEM;
    req->info_key = {snaproot_orvnode->realm, snapshot_ops.mount_creds(snaproot_orvnode->mountpoint)};
    orv_status_t rc = get_async<orv_fs_client_snapinfo_t>(info_kind, req,
                                                          orv_fs_client_llapi_snapshot_snapinfo_get__lock_closure);
    return rc == ORV_E_IN_PROGRESS ? ORV_OK : rc;
}

void orv_fs_client_llapi_snapshot_set_ops(const orv_fs_client_llapi_snapshot_ops_t *o)
{
    // Everything goes back to the defaults first, so entries from an earlier call do not survive.
    // Installing just mount_creds after a table that set vfs_level_lock leaves the default lock in
    // place.
    snapshot_ops = snapshot_default_ops;
    if (o == nullptr)
        return;
    if (o->mount_creds != nullptr)
        snapshot_ops.mount_creds = o->mount_creds;
    if (o->vfs_level_lock != nullptr)
        snapshot_ops.vfs_level_lock = o->vfs_level_lock;
    if (o->vfs_level_unlock != nullptr)
        snapshot_ops.vfs_level_unlock = o->vfs_level_unlock;
    if (o->make_coherent != nullptr)
        snapshot_ops.make_coherent = o->make_coherent;
}

orv_status_t orv_fs_client_llapi_snapshot_snapinfo_get(orv_fs_client_cache_orvnode_t *snaproot_orvnode,
                                                       orv_fs_client_llapi_snapshot_cb_t callback,
                                                       void *callback_arg1, void *callback_arg2,
                                                       orv_fs_client_snapinfo_t **snapinfo)
{
    ORV_ASSERT(snaproot_orvnode != ((void *)0));
    // The key combines the realm with the mount's credentials word, so mounts with different words
    // look up separate entries. The synchronous path uses this stack copy; the asynchronous one
    // copies it into the request, which outlives this call.
    orv_fs_client_snapinfo_key_t key{snaproot_orvnode->realm, snapshot_ops.mount_creds(snaproot_orvnode->mountpoint)};
    if (callback == nullptr)
        return get_sync(info_kind, &key, snapinfo);
    *snapinfo = nullptr;
    orv_fs_client_llapi_snapshot_req_t *req =
        new_req(callback, callback_arg1, callback_arg2, reinterpret_cast<void **>(snapinfo));
    if (req == nullptr)
        return ORV_E_NOMEM;
    req->info_key = key;
    return get_async<orv_fs_client_snapinfo_t>(info_kind, req,
                                               orv_fs_client_llapi_snapshot_snapinfo_get__lock_closure);
}

// Counterpart of a successful information get: one call drops both the lock and the reference.
// Null is accepted and does nothing.
void orv_fs_client_llapi_snapshot_snapinfo_release(orv_fs_client_snapinfo_t *snapinfo)
{
    if (snapinfo != nullptr)
        orv_gen_cache_ent_unlock(snapinfo->ent, ORV_FALSE, ORV_TRUE);
}

orv_status_t orv_fs_client_llapi_snapshot_snapmap_get(orv_fs_client_cache_orvnode_t *snaproot_orvnode,
                                                      const orv_snapshot_id_t *snapshot_id,
                                                      orv_fs_client_llapi_snapshot_cb_t callback,
                                                      void *callback_arg1, void *callback_arg2,
                                                      orv_fs_client_snapmap_t **snapmap)
{
    ORV_ASSERT(snaproot_orvnode != ((void *)0));
    // The snapshot id is copied into the key by value, so the caller's id need not outlive this
    // call.
    orv_fs_client_snapmap_key_t key{snaproot_orvnode->realm, *snapshot_id,
                                    snapshot_ops.mount_creds(snaproot_orvnode->mountpoint)};
    if (callback == nullptr)
        return get_sync(map_kind, &key, snapmap);
    *snapmap = nullptr;
    orv_fs_client_llapi_snapshot_req_t *req =
        new_req(callback, callback_arg1, callback_arg2, reinterpret_cast<void **>(snapmap));
    if (req == nullptr)
        return ORV_E_NOMEM;
    req->map_key = key;
    return get_async<orv_fs_client_snapmap_t>(map_kind, req, orv_fs_client_llapi_snapshot_snapmap_get__lock_closure);
}

// Counterpart of a successful map get. The entry was unlocked before it was handed out, so there
// is only a reference to drop. Unlike the information release, this one asserts on null.
void orv_fs_client_llapi_snapshot_snapmap_release(orv_fs_client_snapmap_t *snapmap)
{
    ORV_ASSERT(snapmap != ((void *)0));
    orv_gen_cache_ent_release(snapmap->ent);
}

// The cache passes back the request that get_async gave to the lock call; this adapter restores
// its type and selects the matching kind. The kind and the payload type must agree, since fresh
// casts the entry's item to that type.
void orv_fs_client_llapi_snapshot_snapinfo_get__lock_closure(orv_gen_cache_op_res_t *res, void *req, void *)
{
    snapshot_lock_done<orv_fs_client_snapinfo_t>(info_kind, res,
                                                 static_cast<orv_fs_client_llapi_snapshot_req_t *>(req));
}

void orv_fs_client_llapi_snapshot_snapmap_get__lock_closure(orv_gen_cache_op_res_t *res, void *req, void *)
{
    snapshot_lock_done<orv_fs_client_snapmap_t>(map_kind, res, static_cast<orv_fs_client_llapi_snapshot_req_t *>(req));
}

// Reads the payload without locking, relying on the caller still holding the locked entry from the
// get. It compares names alone and does not apply snapinfo_is_valid_entry, so a match may be an
// entry that the count leaves out.
orv_status_t orv_fs_client_llapi_snapshot_lookup_snapshot_id(const orv_fs_client_snapinfo_t *snapinfo,
                                                             const orv_uint8_t *name, orv_snapshot_id_t *out)
{
    for (orv_uint32_t i = 0; i < snapinfo->num_snapinfos; i++) {
        /* A name that fills its field has no terminator: read no further. */
        const orv_unicode_field_text entry_name(snapinfo->snapinfos[i].name);
        int cmp = 1;
        // Both the call's status and the comparison must succeed; a name that cannot be compared
        // is skipped and the search goes on.
        if (orv_unicode_strcmp(entry_name.text, name, &cmp) == ORV_OK && cmp == 0) {
            *out = snapinfo->snapinfos[i].snapshot_id;
            return ORV_OK;
        }
    }
    return ORV_FS_CLIENT_E_NOENT;
}

// Decides whether an entry belongs under this snapshot root. An id with zero seconds marks an
// entry that does not count. A zero directory id matches any root; otherwise the directory must be
// this root's own object or the realm's root object.
orv_bool_t orv_fs_client_llapi_snapshot_snapinfo_is_valid_entry(const orv_fs_client_cache_orvnode_t *snaproot,
                                                                const orv_snapshot_info_t *entry)
{
    if (entry->snapshot_id.ts_sec == 0)
        return ORV_FALSE;
    const orv_stor_obj_id_t &d = entry->dir_id;
    if (orv_stor_obj_id_is_zero(d))
        return ORV_TRUE;
    // The realm may be null, so it is tested before its root object id is read.
    return orv_stor_obj_id_same(d, snaproot->obj_id) ||
           (snaproot->realm != nullptr && orv_stor_obj_id_same(d, snaproot->realm->root_obj_id));
}

// Given three entries, one with zero seconds in its id, one with a zero directory id and one
// naming an unrelated directory, the result is 1.
orv_uint32_t orv_fs_client_llapi_snapshot_snapinfo_count_entries(const orv_fs_client_cache_orvnode_t *snaproot,
                                                                 const orv_fs_client_snapinfo_t *snapinfo)
{
    orv_uint32_t n = 0;
    for (orv_uint32_t i = 0; i < snapinfo->num_snapinfos; i++)
        n += orv_fs_client_llapi_snapshot_snapinfo_is_valid_entry(snaproot, &snapinfo->snapinfos[i]) ? 1 : 0;
    return n;
}

orv_status_t orv_fs_client_llapi_snapshot_apply_mapping(const orv_stor_obj_id_t *live, orv_fs_client_snapmap_t *snapmap,
                                                        orv_stor_obj_id_t *out)
{
    return map_id(live, snapmap, out, false);
}

orv_status_t orv_fs_client_llapi_snapshot_reverse_mapping(const orv_stor_obj_id_t *snap,
                                                          orv_fs_client_snapmap_t *snapmap, orv_stor_obj_id_t *out)
{
    return map_id(snap, snapmap, out, true);
}

/* ---- the module ---- */

orv_status_t orv_fs_client_llapi_snapshot_real_init(void)
{
    orv_status_t rc = orv_fs_client_snapinfo_cache_init();
    if (rc != ORV_OK)
        return rc;
    rc = orv_fs_client_snapmap_cache_init();
    if (rc != ORV_OK) {
        orv_fs_client_snapmap_cache_shutdown();
        orv_fs_client_snapinfo_cache_shutdown();
        return rc;
    }
    // The hooks are installed last, once both caches are up, so other layers cannot call into this
    // one before its caches exist.
    orv_fs_client_llapi_attrib_acquire_set_snapshot_root_fill(orv_fs_client_llapi_snapshot_root_attrib_acquire);
    orv_fs_client_llapi_parse_set_snapshot_mapping(orv_fs_client_llapi_snapshot_apply_mapping);
    return ORV_OK;
}

void orv_fs_client_llapi_snapshot_real_shutdown(void)
{
    // Reverse order of init: the hooks are withdrawn before the caches they depend on are shut
    // down.
    orv_fs_client_llapi_parse_set_snapshot_mapping(nullptr);
    orv_fs_client_llapi_attrib_acquire_set_snapshot_root_fill(nullptr);
    orv_fs_client_snapmap_cache_shutdown();
    orv_fs_client_snapinfo_cache_shutdown();
}

static orv_layer_t orv_fs_client_llapi_snapshot_layer = ORV_LAYER_INITIALIZER_ONCE(
    "orv_fs_client_llapi_snapshot_init", "orv_fs_client_llapi_snapshot_shutdown",
    orv_fs_client_llapi_snapshot_real_init, orv_fs_client_llapi_snapshot_real_shutdown,
    orv_fs_client_llapi_snapshot_shutdown_auto, orv_fs_client_llapi_snapshot_module_lock__init_once_proc);

// Creates the layer's module lock; the descriptor above names it as its once procedure.
void orv_fs_client_llapi_snapshot_module_lock__init_once_proc(void)
{
    orv_layer_module_lock_create(&orv_fs_client_llapi_snapshot_layer);
}
orv_status_t orv_fs_client_llapi_snapshot_init(void) { return orv_layer_init(&orv_fs_client_llapi_snapshot_layer); }
void orv_fs_client_llapi_snapshot_shutdown(void) { orv_layer_shutdown(&orv_fs_client_llapi_snapshot_layer); }
// Adapts the shutdown to the callback signature the layer descriptor takes; the argument is
// ignored.
void orv_fs_client_llapi_snapshot_shutdown_auto(void *) { orv_fs_client_llapi_snapshot_shutdown(); }
orv_bool_t orv_fs_client_llapi_snapshot_check_initted(void)
{
    return orv_layer_check_initted(&orv_fs_client_llapi_snapshot_layer);
}
orv_status_t orv_fs_client_llapi_snapshot_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fs_client_llapi_snapshot_layer, sl);
}
