/* Share locks: acquire and release at the lock manager, the per-orvnode
 * table of the share locks held (three chains, keyed by lock handle and
 * client id), the translation of a holder's first handle to the one a
 * recovery re-claimed, and the table walks of recovery and clean-up. */
#include <cstddef>
#include <cstring>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_stor_obj_id.h"
#include "common/orv_log.h"
#include "fs/client/orv_fs_client_internal.h"
#include "fs/client/orv_fs_client_llapi_lock_internal.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_trace.h"

namespace {
auto &shared_lock_g = orv_fs_client_llapi_lock_g;

// The hash table's lookup key. Handle and client id must both agree, so records with one handle
// under two client ids stay distinct.
struct shared_key {
    orv_uint64_t lock_handle;
    orv_lm_client_id_t cli_id;
};

// Folds the key to 32 bits: handle 0x100000005 with seq_no 3 and generation 1 gives 5 ^ 3 ^ 1 = 7.
// The handle's upper half drops out, so unequal keys can share a hash; the match function settles
// that on the full fields. Insert, query and delete must all use this one function.
orv_uint32_t key_hash(orv_uint64_t handle, const orv_lm_client_id_t &cid)
{
    return (orv_uint32_t)handle ^ (orv_uint32_t)cid.seq_no ^ (orv_uint32_t)cid.generation;
}

// A range test, so it relies on the order of the type constants from FILE to SOCKET. Count,
// acquire and release ask it before they use u.file.
bool share_type(orv_fs_client_cache_orvnode_t *node)
{
    return node->type >= ORV_FS_CLIENT_ORVNODE_TYPE_FILE && node->type <= ORV_FS_CLIENT_ORVNODE_TYPE_SOCKET;
}

bool same_cid(const orv_lm_client_id_t &a, const orv_lm_client_id_t &b)
{
    return a.seq_no == b.seq_no && a.generation == b.generation;
}
} // namespace

// matchinfo must point to a shared_key. The key is compared with the record's current handle, not
// with first_lock_handle, so a re-claimed record is found only under its new handle.
orv_status_t orv_fs_client_llapi_lock_shared_hash_matchfunc(void *matchinfo, void *item)
{
    auto *k = static_cast<const shared_key *>(matchinfo);
    auto *r = static_cast<const orv_fs_client_llapi_lock_shared_rec_t *>(item);
    return r->lock_handle == k->lock_handle && same_cid(r->cli_id, k->cli_id) ? ORV_OK : ORV_E_HASH_NOT_ITEM;
}

// Recomputes from the record the same value that callers pass in from a key; if the two differed,
// a record would be sought under the wrong hash.
static orv_uint32_t shared_hash_hashfunc(void *item)
{
    auto *r = static_cast<const orv_fs_client_llapi_lock_shared_rec_t *>(item);
    return key_hash(r->lock_handle, r->cli_id);
}

// Gives the record back to the freelist it came from. Besides serving as the table's clean
// function, it is called directly for records that never got into a table.
void orv_fs_client_llapi_lock_shared_hash_cleanfunc(void *item, void *)
{
    orv_freelist_put(shared_lock_g.llapi_lock_shared_freelist, item);
}

// Packs three values into one trace word: lock_mode in bits 0 to 15, open_mode in bits 16 to 31,
// the low 16 bits of the status in bits 40 to 55. Open mode 2, lock mode 1 and status 5 give
// 0x50000020001.
orv_uint64_t orv_fs_client_trace_pack_sharelock_args(orv_uint32_t open_mode, orv_uint32_t lock_mode,
                                                     orv_status_t status)
{
    return (orv_uint64_t)(lock_mode & 0xffff) | ((orv_uint64_t)((open_mode << 16) & 0xffff0000u)) |
           (orv_uint64_t)((orv_uint32_t)status & 0xffff) << 40;
}

/* ---- the table ------------------------------------------------------------------------ */

void orv_fs_client_llapi_lock_do_lock_shared_list(orv_fs_client_packed_args_t *pa,
                                                  orv_fs_client_llapi_lock_shared_rec_t *rec, orv_uint32_t flag)
{
    // Flag 1 files the lock just granted and takes over rec; flag 2 drops the record of the lock
    // just released and does not use rec. Both read the lock's identity from the request, so the
    // call to the lock manager must have filled it first.
    orv_fs_client_cache_orvnode_t *node = pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO];
    orv_fs_client_llapi_lock_req_t *req = orv_fs_client_llapi_lock_req(pa);
    if (flag == 1) {
        orv_spinlock_lock(&node->spinlock);
        // Read under the spinlock because destroy_table clears the pointer under the same lock.
        // With the table gone the record has no home and goes back to the freelist.
        orv_hash_table_t *t = node->u.file.shared_lock_table;
        if (t == nullptr) {
            orv_spinlock_unlock(&node->spinlock);
            orv_fs_client_llapi_lock_shared_hash_cleanfunc(rec, nullptr);
            return;
        }
        memset(rec, 0, sizeof(*rec));
        rec->orvnode = node;
        rec->owner = req->sargs.owner;
        rec->lock_mode = req->sargs.lock_mode;
        // Both handles start out equal. Only a rekey changes lock_handle, and the difference is
        // what later marks the record as re-claimed.
        rec->lock_handle = rec->first_lock_handle = req->sres.lock_handle;
        rec->cli_id = req->sargs.cli_id;
        rec->flags = req->sargs.flag;
        rec->lm_id = req->sargs.target_mgr;
        // The nolock calls leave the locking to the caller: the node's spinlock is what guards the
        // chains.
        orv_hash_insert_nolock(t, key_hash(rec->lock_handle, rec->cli_id), rec, 0);
        orv_spinlock_unlock(&node->spinlock);
        return;
    }
    if (flag != 2)
        orv_assert_failed("flag == (2)", nullptr, ORV_FILE_LINE);
    // Release has already put the current handle and client id into uargs, so this key also finds
    // a record that was re-claimed since the holder got its handle.
    shared_key k = {req->uargs.handle, req->uargs.cli_id};
    void *found = nullptr;
    orv_spinlock_lock(&node->spinlock);
    orv_hash_table_t *t = node->u.file.shared_lock_table;
    if (t != nullptr && orv_hash_query_nolock(t, &k, key_hash(k.lock_handle, k.cli_id), &found) == ORV_OK) {
        (void)orv_hash_delete_nolock(t, key_hash(k.lock_handle, k.cli_id), found, 0);
        // Unlinked first, then given back, so no walk can meet a record that is already on the
        // freelist. A lock without a record is passed over silently.
        orv_fs_client_llapi_lock_shared_hash_cleanfunc(found, nullptr);
    }
    orv_spinlock_unlock(&node->spinlock);
}

void orv_fs_client_llapi_lock_shared_destroy_table(orv_fs_client_cache_orvnode_t *node)
{
    // The table is detached under the lock and destroyed outside it: others see either the whole
    // table or none. A second call finds null and does nothing.
    orv_spinlock_lock(&node->spinlock);
    orv_hash_table_t *t = node->u.file.shared_lock_table;
    node->u.file.shared_lock_table = nullptr;
    orv_spinlock_unlock(&node->spinlock);
    if (t != nullptr)
        orv_hash_destroy(t);
}

orv_uint32_t orv_fs_client_llapi_lock_shared_count(orv_fs_client_cache_orvnode_t *node)
{
    // Stays 0 for a type that holds no share locks and for a node whose table was not made yet.
    // The number is only good for the moment the lock was held.
    orv_uint32_t n = 0;
    orv_spinlock_lock(&node->spinlock);
    if (share_type(node) && node->u.file.shared_lock_table != nullptr)
        (void)orv_hash_count_nolock(node->u.file.shared_lock_table, 0, &n);
    orv_spinlock_unlock(&node->spinlock);
    return n;
}

/* ---- walk functions -------------------------------------------------------------------------- */

/* A record re-claimed under another handle answers for its first one. */
orv_status_t orv_fs_client_llapi_lock_shared_get_newhandle_func(void *item, void *rock)
{
    // If a holder knows its lock as 7 and recovery re-claimed it as 9, the request's 7 becomes 9
    // and takes the record's client id. A record that was never re-claimed fails the second test
    // and leaves the request alone. The walk must stop at a hit, since u->handle, which the test
    // compares against, has just changed.
    auto *r = static_cast<orv_fs_client_llapi_lock_shared_rec_t *>(item);
    auto *u = static_cast<orv_lm_unlock_args_t *>(rock);
    if (r->first_lock_handle == u->handle && r->lock_handle != u->handle) {
        u->handle = r->lock_handle;
        u->cli_id = r->cli_id;
        return ORV_E_HASH_STOP;
    }
    return ORV_OK;
}

// Besides the given owner's records this deletes those with an all-zero owner, whichever owner is
// being cleaned up.
orv_status_t orv_fs_client_llapi_lock_shared_clean_owner_func(void *item, void *rock)
{
    auto *r = static_cast<orv_fs_client_llapi_lock_shared_rec_t *>(item);
    auto *owner = static_cast<const orv_lm_lock_owner_t *>(rock);
    return orv_fs_client_llapi_lock_owner_eq(&r->owner, owner) || orv_fs_client_llapi_lock_owner_is_zero(&r->owner)
               ? ORV_E_HASH_DELETE
               : ORV_OK;
}

void orv_fs_client_llapi_lock_shared_clean_owner(orv_fs_client_cache_orvnode_t *node, const orv_lm_lock_owner_t *owner)
{
    // The walk deletes as it goes, so the spinlock is held throughout. The const_cast only suits
    // the walk's untyped argument; the walk function just reads the owner.
    orv_spinlock_lock(&node->spinlock);
    if (node->u.file.shared_lock_table != nullptr)
        (void)orv_hash_walk_table_nolock(node->u.file.shared_lock_table,
                                         orv_fs_client_llapi_lock_shared_clean_owner_func,
                                         const_cast<orv_lm_lock_owner_t *>(owner), 0);
    orv_spinlock_unlock(&node->spinlock);
}

namespace {
// State carried from file to file by one collection. n counts the picks written so far, and obj_id
// is set anew for each file because the pick needs it beside the record's own fields.
struct collect_walk {
    orv_uint64_t lm_id;
    const orv_lm_client_id_t *old_cid;
    orv_fs_client_llapi_lock_shared_pick_t *out;
    orv_uint32_t max, n;
    const orv_stor_obj_id_t *obj_id;
};

orv_status_t orv_fs_client_llapi_lock_shared_assemble_batch_func(void *item, void *rock)
{
    auto *r = static_cast<orv_fs_client_llapi_lock_shared_rec_t *>(item);
    auto *w = static_cast<collect_walk *>(rock);
    // Only records still under the old client id are picked. A rekey gives the record the new id,
    // so the next batch passes over it without keeping a position between batches.
    if (!same_cid(r->cli_id, *w->old_cid))
        return ORV_OK;
    // The test for a full array comes after the store, so max must be at least 1. The pick is a
    // copy and stays usable once the spinlock is dropped.
    w->out[w->n++] = {*w->obj_id, r->owner, r->lock_mode, r->flags, r->lock_handle};
    return w->n == w->max ? ORV_E_HASH_STOP : ORV_OK;
}

orv_uint32_t collect_file(orv_fs_client_cache_orvnode_t *node, void *rock)
{
    auto *w = static_cast<collect_walk *>(rock);
    // Tested before the lock manager id is asked for; a node without it is logged and left out of
    // the batch.
    if (node->fm == nullptr) {
        orv_log(ORV_LOG_WARNING, 0, "orv_fs_client_llapi_lock_shared(lock_scan): NULL FM ptr on ~I.  Skipping.\n",
                &node->obj_id);
        return 0;
    }
    if (orv_fs_client_llapi_lock_lm_id(node) != w->lm_id)
        return 0;
    orv_spinlock_lock(&node->spinlock);
    if (node->u.file.shared_lock_table != nullptr) {
        // Points into the node and is used only during this walk, where each pick copies the id.
        w->obj_id = &node->obj_id;
        (void)orv_hash_walk_table_nolock(node->u.file.shared_lock_table, orv_fs_client_llapi_lock_shared_assemble_batch_func, w, 0);
    }
    orv_spinlock_unlock(&node->spinlock);
    // The answer is 2 once the array is full and 0 otherwise, also for files passed over.
    return w->n == w->max ? 2 : 0;
}

// old_key is the key the record is still filed under; done is how the walk reports that it was
// found.
struct rekey_walk {
    const orv_fs_client_llapi_lock_shared_pick_t *pick;
    shared_key old_key;
    orv_lm_client_id_t new_cid;
    orv_uint64_t new_handle;
    bool done;
};

orv_uint32_t rekey_file(orv_fs_client_cache_orvnode_t *node, void *rock)
{
    auto *w = static_cast<rekey_walk *>(rock);
    if (!orv_stor_obj_id_same(node->obj_id, w->pick->obj_id))
        return 0;
    // Query, unlink, change and insert happen under one hold of the spinlock, so nobody sees the
    // record missing or half changed.
    orv_spinlock_lock(&node->spinlock);
    orv_hash_table_t *t = node->u.file.shared_lock_table;
    void *found = nullptr;
    const orv_uint32_t h = key_hash(w->old_key.lock_handle, w->old_key.cli_id);
    if (t != nullptr && orv_hash_query_nolock(t, &w->old_key, h, &found) == ORV_OK) {
        // The record must leave the table before its key fields change, because its place depends
        // on them. Going from handle 7 to 9 and from client id {3,1} to {4,1} moves the hash from
        // 5 to 12; changed in place, it would be sought where it is not.
        auto *r = static_cast<orv_fs_client_llapi_lock_shared_rec_t *>(found);
        (void)orv_hash_delete_nolock(t, h, r, 0);
        r->lock_handle = w->new_handle; /* first_lock_handle stays: the holder's name for it */
        r->cli_id = w->new_cid;
        orv_hash_insert_nolock(t, key_hash(r->lock_handle, r->cli_id), r, 0);
        w->done = true;
    }
    orv_spinlock_unlock(&node->spinlock);
    return w->done ? 2 : 0;
}
} // namespace

orv_uint32_t orv_fs_client_llapi_lock_shared_collect(orv_uint64_t lm_id, const orv_lm_client_id_t *old_cid,
                                                     orv_fs_client_llapi_lock_shared_pick_t *out, orv_uint32_t max)
{
    // Returns how many picks were filled, 0 to max. A result equal to max means there may be more,
    // to be had by another call after these are rekeyed.
    collect_walk w = {lm_id, old_cid, out, max, 0, nullptr};
    orv_fs_client_llapi_lock_walk_files(collect_file, &w);
    return w.n;
}

orv_status_t orv_fs_client_llapi_lock_shared_rekey(const orv_fs_client_llapi_lock_shared_pick_t *pick,
                                                   const orv_lm_client_id_t *old_cid,
                                                   const orv_lm_client_id_t *new_cid, orv_uint64_t new_handle)
{
    // The key is built from the copied pick, not from a live record. If the holder released the
    // lock since the collection, nothing matches and ORV_E_NOT_FOUND tells the caller that the new
    // handle has no record here.
    rekey_walk w = {pick, {pick->lock_handle, *old_cid}, *new_cid, new_handle, false};
    orv_fs_client_llapi_lock_walk_files(rekey_file, &w);
    return w.done ? ORV_OK : ORV_E_NOT_FOUND;
}

/* ---- acquire and release ----------------------------------------------------------------------- */

orv_status_t orv_fs_client_llapi_lock_share_acquire(orv_fs_client_packed_args_t *pa)
{
    orv_fs_client_cache_orvnode_t *node = pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO];
    orv_fs_client_llapi_lock_req_t *req = orv_fs_client_llapi_lock_req(pa);
    if (!share_type(node))
        return ORV_E_INVAL;
    // The record is taken before the lock manager is called, so that running out of records fails
    // the request while no lock is held yet. Every path below must either file it or give it back.
    auto *rec = static_cast<orv_fs_client_llapi_lock_shared_rec_t *>(
        orv_freelist_get(shared_lock_g.llapi_lock_shared_freelist));
    if (rec == nullptr)
        return ORV_E_NOMEM;
    // The table is made on first use and outside the spinlock, so two threads may each build one.
    // The second test, under the lock, lets one install its table; the other destroys its own and
    // uses the installed one.
    if (node->u.file.shared_lock_table == nullptr) {
        orv_hash_table_t *t = nullptr;
        (void)orv_hash_create(ORV_FS_CLIENT_LLAPI_LOCK_SHARED_CHAINS, orv_fs_client_llapi_lock_shared_hash_matchfunc,
                              shared_hash_hashfunc, orv_fs_client_llapi_lock_shared_hash_cleanfunc, nullptr,
                              sizeof(void *), offsetof(orv_fs_client_llapi_lock_shared_rec_t, chain), 0, &t,
                              "&lock_hash_list");
        orv_spinlock_lock(&node->spinlock);
        const bool installed = node->u.file.shared_lock_table == nullptr && t != nullptr;
        if (installed)
            node->u.file.shared_lock_table = t;
        // True also when another thread installed its table, so a failed creation here is an error
        // only if no table exists at all.
        const bool have = node->u.file.shared_lock_table != nullptr;
        orv_spinlock_unlock(&node->spinlock);
        if (!installed && t != nullptr)
            orv_hash_destroy(t);
        if (!have) {
            orv_fs_client_llapi_lock_shared_hash_cleanfunc(rec, nullptr);
            return ORV_E_NOMEM;
        }
    }
    // The loop expects the mutex to be held at its top: validation runs under it, and the retry
    // below comes back with it held.
    orv_fs_client_llapi_lock_mutex_take();
    for (;;) {
        // Read again on each round, so a retry goes to the lock manager the node names then. Zero
        // means there is none, and the request fails without asking for a client id.
        const orv_uint64_t lm_id = orv_fs_client_llapi_lock_lm_id(node);
        orv_lm_client_id_t cid = {};
        orv_fs_client_llapi_lock_cid_state_t *cid_rec = nullptr;
        orv_status_t st = lm_id == 0 ? ORV_E_INVAL
                                     : orv_fs_client_llapi_lock_validate_client_id(pa, lm_id, &cid, &cid_rec);
        orv_fs_client_llapi_lock_mutex_drop();
        if (st != ORV_OK) {
            orv_fs_client_llapi_lock_shared_hash_cleanfunc(rec, nullptr);
            return st;
        }
        // Checked after the mutex was dropped, so the client id record has to be given back under
        // a fresh hold of it before returning.
        if (orv_fs_client_llapi_lock_check_error(node) != ORV_OK) {
            orv_fs_client_llapi_lock_mutex_take();
            orv_fs_client_llapi_lock_cid_release(cid_rec);
            orv_fs_client_llapi_lock_mutex_drop();
            orv_fs_client_llapi_lock_shared_hash_cleanfunc(rec, nullptr);
            return orv_fs_client_internal_convert_status(ORV_LM_E_LEASE_EXPIRED);
        }
        req->sargs.target_mgr = lm_id;
        req->sargs.cli_id = cid;
        req->sargs.fobj_id = node->obj_id;
        orv_fs_client_llapi_lock_trace(ORV_FS_CLIENT_TRACE_MSG_LOCK__SHARE_REQ, &node->obj_id, 0,
                                       orv_fs_client_trace_pack_sharelock_args(req->sargs.open_mode,
                                                                               req->sargs.lock_mode, 0));
        // Cleared on each round, so that a retry does not carry over a handle or status from the
        // attempt before.
        req->sres = {};
        st = _orv_lm_share_lock(ORV_FILE_LINE, 0, 0, 0, (const char *)orv_fs_client_llapi_lock_realm_name(node),
                                pa->ucreds, 0, nullptr, &req->sargs, nullptr, nullptr, nullptr, &req->sres);
        // Two results in turn: whether the call got through, then what the lock manager answered.
        // The second counts only if the first is good.
        if (st == ORV_OK)
            st = req->sres.status;
        orv_fs_client_llapi_lock_trace(ORV_FS_CLIENT_TRACE_MSG_LOCK__SHARE_REPL, &node->obj_id, 0,
                                       orv_fs_client_trace_pack_sharelock_args(req->sargs.open_mode,
                                                                               req->sargs.lock_mode, st));
        orv_fs_client_llapi_lock_mutex_take();
        // A true answer means another round with a new client id. The mutex stays held and the
        // same unused record serves again.
        if (orv_fs_client_llapi_lock_lost_client_id(st, cid_rec, node, lm_id,
                                                    "orv_fs_client_llapi_lock_share_acquire: lock request failed "
                                                    "(~E) on object ID ~I against LM ~M. Fending orvnode.\n"))
            continue;
        orv_fs_client_llapi_lock_cid_release(cid_rec);
        // ORV_LM_E_NO_OPLOCK still counts as a granted lock: its handle is handed out and recorded
        // below, and the caller gets the converted status.
        if (st != ORV_OK && st != ORV_LM_E_NO_OPLOCK) {
            orv_fs_client_llapi_lock_mutex_drop();
            orv_fs_client_llapi_lock_shared_hash_cleanfunc(rec, nullptr);
            return orv_fs_client_internal_convert_status(st);
        }
        if (req->share_handle_out != nullptr)
            *req->share_handle_out = req->sres.lock_handle;
        orv_fs_client_llapi_lock_mutex_drop();
        // From here the record belongs to the table code, which files it or gives it back if the
        // table has gone meanwhile.
        orv_fs_client_llapi_lock_do_lock_shared_list(pa, rec, 1);
        return orv_fs_client_internal_convert_status(st);
    }
}

orv_status_t orv_fs_client_llapi_lock_share_release(orv_fs_client_packed_args_t *pa)
{
    orv_fs_client_cache_orvnode_t *node = pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO];
    orv_fs_client_llapi_lock_req_t *req = orv_fs_client_llapi_lock_req(pa);
    if (!share_type(node))
        return ORV_E_INVAL;
    const orv_uint64_t lm_id = orv_fs_client_llapi_lock_lm_id(node);
    orv_fs_client_llapi_lock_mutex_take();
    orv_fs_client_llapi_lock_cid_state_t *rec = nullptr;
    void *item = nullptr;
    // Finds the client id state for the node's lock manager; the mutex guards the list and the
    // record's fields.
    for (orv_list_dl_head(&shared_lock_g.llapi_lock_client_list, &item); item != nullptr;
         orv_list_dl_next(&shared_lock_g.llapi_lock_client_list, item, &item))
        if (static_cast<orv_fs_client_llapi_lock_cid_state_t *>(item)->lm_id == lm_id) {
            rec = static_cast<orv_fs_client_llapi_lock_cid_state_t *>(item);
            break;
        }
    // With no client id, a dead one or one still being requested there is nothing to release
    // under, so the answer is OK without a call and the table is left as it is.
    if (rec == nullptr ||
        (rec->state & (ORV_FS_CLIENT_LLAPI_LOCK_CID_DEAD | ORV_FS_CLIENT_LLAPI_LOCK_CID_REQUESTING))) {
        orv_fs_client_llapi_lock_mutex_drop();
        return ORV_OK;
    }
    // Keeps the state in use while the mutex is dropped for the call; each path after the call
    // undoes it with one cid_release under the mutex.
    rec->users++;
    orv_lm_unlock_args_t &u = req->uargs;
    u.target_mgr = lm_id;
    // The current client id is the default; the walk below replaces it, together with the handle,
    // for a re-claimed record.
    u.cli_id = rec->cli_id;
    if (rec->flag_word & ORV_LM_FLAG_CLIENT_ID_SCOPED)
        u.flag |= ORV_LM_FLAG_CLIENT_ID_SCOPED;
    orv_spinlock_lock(&node->spinlock);
    // The caller passes the handle it was first given. It must be translated before the call,
    // since the lock manager knows a re-claimed lock only by the new one. The spinlock is taken
    // inside the mutex here.
    if (node->u.file.shared_lock_table != nullptr)
        (void)orv_hash_walk_table_nolock(node->u.file.shared_lock_table,
                                         orv_fs_client_llapi_lock_shared_get_newhandle_func, &u, 0);
    orv_spinlock_unlock(&node->spinlock);
    orv_fs_client_llapi_lock_mutex_drop();
    req->ures = {};
    orv_status_t st = _orv_lm_unlock(ORV_FILE_LINE, 0, 0, 0, (const char *)orv_fs_client_llapi_lock_realm_name(node),
                                     pa->ucreds, 0, nullptr, &u, nullptr, nullptr, nullptr, &req->ures);
    if (st == ORV_OK)
        st = req->ures.status;
    orv_fs_client_llapi_lock_mutex_take();
    if (st == ORV_LM_E_WRONG_GENERATION) {
        /* The lock manager restarted: the lock is gone with it. */
        orv_fs_client_llapi_lock_cid_mark_dead(rec);
        // Counting this as success also lets the table record be dropped at the end.
        st = ORV_OK;
    } else if (st == ORV_LM_E_LEASE_EXPIRED) {
        orv_log(ORV_LOG_ERR, 0,
                "orv_fs_client_llapi_lock_share_release: lock request failed (~E) on object ID ~I against LM ~M. "
                "Fencing orvnode.\n",
                st, &node->obj_id, &lm_id);
        // Done before cid_release, while this call's use still holds the state. The function
        // returns from here without touching the table.
        _orv_fs_client_llapi_lock_shared_lock_process_timeout(rec, __LINE__);
        orv_fs_client_llapi_lock_cid_release(rec);
        orv_fs_client_llapi_lock_mutex_drop();
        return orv_fs_client_internal_convert_status(st);
    }
    orv_fs_client_llapi_lock_cid_release(rec);
    orv_fs_client_llapi_lock_mutex_drop();
    if (st != ORV_OK)
        return orv_fs_client_internal_convert_status(st);
    // Reached only on success, so a failed release keeps its record. uargs now holds the
    // translated handle, which is what the record is filed under.
    orv_fs_client_llapi_lock_do_lock_shared_list(pa, nullptr, 2);
    return ORV_OK;
}
