/*
 * Statahead: the launch, the prefetch engine (states 1400 to 1406), the
 * "korvfs_statahead" worker, the drain at unmount and the layer.
 */
#include "fs/client/orv_fs_client_statahead.h"

#include <cstddef>
#include <cstring>

#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_stor_obj_id.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_callback_break.h" /* 6504 */
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_snapshot_cache.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "sec/ucreds/orv_sec_ucreds.h"

// Shared state of the prefetches. A launch checks the cap and raises the total and the mount's own
// count under one mutex; the engine carries the prefetch from the attribute request to the name
// cache and lowers both counts at the end. A prefetch that finds its directory locked waits on the
// queue for the worker, or for a pass that already holds that lock. The same mutex guards the
// queue, and the directories' chains together with each directory's spin lock, taken mutex first.
// The one condition serves both the worker and the unmount drain.
orv_uint32_t orv_fs_client_statahead_max_inflight = ORV_FS_CLIENT_STATAHEAD_MAX_INFLIGHT_DEFAULT;
orv_uint32_t orv_fs_client_statahead_num_inflight;
orv_mutex_t orv_fs_client_statahead_lock = ORV_MUTEX_INITIALIZER;
orv_cond_t orv_fs_client_statahead_cond;
orv_list_dl_holder_t orv_fs_client_statahead_q;
orv_thread_group_t orv_fs_client_statahead_thread_group;
// Tells whether a worker runs, which is not the same as the layer being up: the start succeeds
// without a worker too.
orv_bool_t orv_fs_client_statahead_is_initted;

namespace {

/* What the prefetch asks of the coherent get: attributes with the callback
 * and the parent's information, over the whole object. */
constexpr orv_uint32_t REQUEST_MASK = 0xc0000000u;
constexpr orv_uint8_t REQUEST_TYPE = 209;
constexpr orv_uint64_t RANGE_END = 0x7fffffffffffffffull;
constexpr orv_uint32_t LOOKUP_STORE_MAP_HINT = 0x100;
constexpr orv_uint32_t TRACE_SET = 8;

/* Failure stages of the launch: what is given back. */
enum : orv_int32_t { STAGE_COUNTS = 1, STAGE_ORVNODE = 2 };

orv_status_t default_coherent_get(orv_fs_client_packed_args_t *pa, orv_uint8_t index,
                                  orv_fs_client_coherent_done_t done, void *arg1, void *arg2)
{
    return orv_fs_client_coherent_get(pa, index, done, arg1, arg2);
}
// With these defaults the trylock succeeds at once, so a prefetch finishes in the pass that got
// its reply and the queue stays unused.
orv_status_t default_trylock(orv_fs_client_cache_orvnode_t *) { return ORV_OK; }
orv_status_t default_lock(orv_fs_client_cache_orvnode_t *, const char *) { return ORV_OK; }
void default_unlock(orv_fs_client_cache_orvnode_t *) {}
void no_dentry(void *) {}
void no_name_cache(orv_fs_client_cache_orvnode_t *, orv_fs_client_llapi_realm_mountpoint_t *,
                   orv_fs_client_packed_args_t *)
{
}
void no_shrink(orv_fs_client_llapi_realm_mountpoint_t *) {}
/* The snapshot map's element for the live object. */
orv_status_t search_mapping(const orv_stor_obj_id_t *live, const orv_fs_client_snapmap_t *snapmap,
                            orv_stor_obj_id_t *out)
{
    // A null or empty map ends as not found, and so does an object without an element; out is
    // written only on a match.
    for (orv_uint32_t i = 0; snapmap != nullptr && i < snapmap->num_snapmaps; i++) {
        const orv_snapshot_map_t &m = snapmap->snapmaps[i];
        if (orv_stor_obj_id_same(m.live_obj_id, *live)) {
            *out = m.snapshot_obj_id;
            return ORV_OK;
        }
    }
    return ORV_E_NOT_FOUND;
}

constexpr orv_fs_client_statahead_ops_t default_ops = {default_coherent_get, default_trylock, default_lock,
                                                       default_unlock,       no_dentry,       no_dentry,
                                                       no_name_cache,        no_shrink,       search_mapping};

orv_status_t platform_thread_create(const char *name, orv_thread_proc_t proc, orv_thread_arg_t arg)
{
    return orv_thread_create(name, proc, arg, nullptr);
}
orv_fs_client_statahead_thread_create_t thread_create = platform_thread_create;

void trace(orv_uint32_t msg, const orv_fs_client_cache_orvnode_t *node, orv_uint32_t v1, orv_uint32_t v2)
{
    ORV_FS_CLIENT_TRACE(TRACE_SET, orv_fs_client_trace_insert__type_data_32_impl(
                                       msg, node != nullptr ? &node->obj_id : nullptr, v1, v2, 0, 0));
}

// The prefetch's own record is reached through pa->state, so it is gone once the packed arguments
// are put. Code that needs op->dir or op->vfs_locked afterwards reads them first.
orv_fs_client_statahead_op_t *op_of(orv_fs_client_packed_args_t *pa) { return orv_fs_client_statahead_op(pa); }

/* Off the directory's chain (statahead mutex and directory spin lock held). */
void chain_unlink(orv_fs_client_cache_orvnode_t *dir, orv_fs_client_statahead_op_t *op)
{
    // Only the tail is kept in the directory, so unlinking the last element moves statahead_last
    // back. With A, B, C chained, removing C leaves B as the tail, while removing B joins A and C
    // and leaves the tail alone. The global queue is separate and must be left by the caller in
    // the same mutex hold.
    if (op->chain_prev != nullptr)
        op_of(op->chain_prev)->chain_next = op->chain_next;
    if (op->chain_next != nullptr)
        op_of(op->chain_next)->chain_prev = op->chain_prev;
    else
        dir->statahead_last = op->chain_prev;
    op->chain_prev = op->chain_next = nullptr;
}

/* What a prefetch holds besides its directory: the entry orvnode, the
 * dentry and the credentials. */
void give_back_entry(orv_fs_client_packed_args_t *pa)
{
    orv_fs_client_statahead_op_t *op = op_of(pa);
    orv_fs_client_cache_orvnode_t *node = pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO];
    if (op->holds_orvnode && node != nullptr) {
        // The flag and the slot are cleared along with the release, so the reference is given back
        // once.
        op->holds_orvnode = 0;
        orv_fs_client_cache_orvnode_shared_release(node);
    }
    pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO] = nullptr;
    if (op->dentry != nullptr) {
        orv_fs_client_statahead_ops.dentry_drop(op->dentry);
        op->dentry = nullptr;
    }
    if (pa->ucreds != nullptr)
        orv_sec_ucreds_drop(&pa->ucreds);
}

void coherent_done(orv_status_t status, void *pa, void *)
{
    // The reply carries no position of its own; st->state tells the engine where to go on.
    orv_fs_client_statahead_engine(status, static_cast<orv_fs_client_packed_args_t *>(pa));
}

/* The end of a failed prefetch: everything it holds, one count. */
void fail(orv_fs_client_packed_args_t *pa, orv_status_t status, bool report)
{
    // Used while a prefetch is on its own, before it has handled anything, so one count is the
    // right amount to return. A pass that has taken over queued prefetches moves only through WORK
    // and DONE, which do not come here.
    orv_fs_client_statahead_op_t *op = op_of(pa);
    orv_int32_t rollback = report ? -ORV_FS_CLIENT_EXCEPTION_REPORT : 0;
    orv_fs_client_exception(status, 0, &rollback);
    orv_fs_client_cache_orvnode_t *dir = op->dir;
    trace(ORV_FS_CLIENT_TRACE_MSG_STATAHEAD__STOP, dir, status, 0);
    give_back_entry(pa);
    // The unlock needs the directory, so it comes before the reference is released. vfs_locked is
    // still 0 when the lock itself could not be had, and then nothing is unlocked.
    if (op->vfs_locked && dir != nullptr)
        orv_fs_client_statahead_ops.vfs_level_unlock(dir);
    // Read before the release, since that may drop the last reference to the directory.
    orv_fs_client_llapi_realm_mountpoint_t *mp = dir != nullptr ? dir->mountpoint : nullptr;
    if (dir != nullptr)
        orv_fs_client_cache_orvnode_shared_release(dir);
    orv_fs_client_packed_args_put(pa);
    // Last on purpose: a drain that sees the mount's count reach 0 may go on with the unmount, so
    // nothing of the mount may be held by then.
    orv_fs_client_statahead_in_flight_decrement(mp, 1);
}

void counts_give_back(orv_fs_client_llapi_realm_mountpoint_t *mp) { orv_fs_client_statahead_in_flight_decrement(mp, 1); }

} // namespace

orv_fs_client_statahead_ops_t orv_fs_client_statahead_ops = default_ops;

// Null restores the whole default table, and a null member restores just that one. Members are not
// inherited from the table in place: installing only a trylock sets the other procedures back to
// their defaults.
void orv_fs_client_statahead_set_ops(const orv_fs_client_statahead_ops_t *ops)
{
    orv_fs_client_statahead_ops_t &o = orv_fs_client_statahead_ops;
    const orv_fs_client_statahead_ops_t &d = default_ops;
    const orv_fs_client_statahead_ops_t n = ops != nullptr ? *ops : orv_fs_client_statahead_ops_t{};
    o.coherent_get = n.coherent_get != nullptr ? n.coherent_get : d.coherent_get;
    o.vfs_level_trylock = n.vfs_level_trylock != nullptr ? n.vfs_level_trylock : d.vfs_level_trylock;
    o.vfs_level_lock = n.vfs_level_lock != nullptr ? n.vfs_level_lock : d.vfs_level_lock;
    o.vfs_level_unlock = n.vfs_level_unlock != nullptr ? n.vfs_level_unlock : d.vfs_level_unlock;
    o.dentry_take = n.dentry_take != nullptr ? n.dentry_take : d.dentry_take;
    o.dentry_drop = n.dentry_drop != nullptr ? n.dentry_drop : d.dentry_drop;
    o.name_cache_work = n.name_cache_work != nullptr ? n.name_cache_work : d.name_cache_work;
    o.shrink_names = n.shrink_names != nullptr ? n.shrink_names : d.shrink_names;
    o.apply_mapping = n.apply_mapping != nullptr ? n.apply_mapping : d.apply_mapping;
}

orv_fs_client_statahead_thread_create_t
orv_fs_client_statahead_set_thread_create(orv_fs_client_statahead_thread_create_t create)
{
    // Returns the replaced procedure so that a caller can put it back. It is used only when the
    // layer starts, so a change does not affect a worker already running.
    orv_fs_client_statahead_thread_create_t old = thread_create;
    thread_create = create != nullptr ? create : platform_thread_create;
    return old;
}

orv_fs_client_statahead_op_t *orv_fs_client_statahead_op(orv_fs_client_packed_args_t *pa)
{
    return orv_fs_client_llapi_part<orv_fs_client_statahead_op_t>(pa->state);
}

/* ---- policy and admission ------------------------------------------------------ */

orv_status_t orv_fs_client_statahead_policy_set(orv_uint32_t level, orv_int32_t max_inflight,
                                                orv_fs_client_llapi_realm_mountpoint_t *mp)
{
    mp->statahead_level = level;
    if (level > ORV_FS_CLIENT_STATAHEAD_LEVEL_MAX)
        return ORV_E_INVAL;
    // Zero or a negative value keeps the current cap. The cap is global, although the call names
    // one mount.
    if (max_inflight > 0) {
        __atomic_store_n(&orv_fs_client_statahead_max_inflight, (orv_uint32_t)max_inflight, __ATOMIC_RELAXED);
        orv_log(ORV_LOG_WARNING, 0, "orvfs: Statahead Max Inflight set to ~d\n", (int)max_inflight);
    }
    return ORV_OK;
}

orv_bool_t orv_fs_client_statahead_allowed(orv_fs_client_llapi_realm_mountpoint_t *mp, orv_uint16_t dir_version,
                                           orv_uint64_t position, orv_uint32_t mark, const orv_fs_client_snapmap_t *)
{
    // A cheap check without the mutex. The answer may be out of date by the time of the launch,
    // which tests the level again under the mutex.
    if (!__atomic_load_n(&orv_fs_client_statahead_is_initted, __ATOMIC_ACQUIRE))
        return ORV_FALSE;
    if (__atomic_load_n(&mp->statahead_level, __ATOMIC_RELAXED) == 0 || dir_version != 1)
        return ORV_FALSE;
    // The subtraction is unsigned, so a position behind the mark is refused as well: position 10
    // with mark 12 wraps to 2^64 - 2, far beyond the window. A position equal to the mark gives 0
    // and is allowed.
    return position - mark <= ORV_FS_CLIENT_STATAHEAD_WINDOW ? ORV_TRUE : ORV_FALSE;
}

/* ---- the launch ------------------------------------------------------------------ */

orv_status_t orv_fs_client_statahead(orv_fs_client_cache_orvnode_t *dir, const orv_fs_client_snapmap_t *snapmap,
                                     const orv_fs_client_statahead_entry_t *entry)
{
    orv_stor_obj_id_t obj_id = entry->obj_id;
    // Inside a snapshot the listed id is that of the live object, so it is exchanged for the
    // snapshot's object before the volume check and the lookup. Without a mapping the prefetch is
    // given up, as it would fetch the wrong object.
    if (snapmap != nullptr && orv_fs_client_statahead_ops.apply_mapping(&entry->obj_id, snapmap, &obj_id) != ORV_OK) {
        ORV_FS_CLIENT_OPSTAT_INC(statahead__launch_abort__snapshot_apply_mapping);
        return ORV_FS_CLIENT_E_STATAHEAD_LAUNCH;
    }
    /* Entries of other volumes are not prefetched. */
    if (obj_id.dev_id != dir->obj_id.dev_id || obj_id.grp_id != dir->obj_id.grp_id)
        return ORV_OK;
    // Bounds the copy into op->name further down.
    if (entry->name_len > ORV_FS_CLIENT_STATAHEAD_NAME_MAX)
        return ORV_FS_CLIENT_E_STATAHEAD_LAUNCH;

    orv_fs_client_llapi_realm_mountpoint_t *mp = dir->mountpoint;
    if (!__atomic_load_n(&orv_fs_client_statahead_is_initted, __ATOMIC_ACQUIRE))
        return ORV_FS_CLIENT_E_STATAHEAD_LAUNCH; /* no worker to finish it */
    orv_mutex_lock(&orv_fs_client_statahead_lock);
    // The test and the increments share one mutex hold, so parallel launches cannot pass the cap:
    // with a cap of 2 and 1 in flight, one of two racing launches gets in. The level is tested in
    // the same hold because the drain sets it to 0 under this mutex; after that the mount's count
    // can only fall.
    if (mp->statahead_level == 0 || orv_fs_client_statahead_num_inflight >= orv_fs_client_statahead_max_inflight) {
        orv_mutex_unlock(&orv_fs_client_statahead_lock);
        return ORV_FS_CLIENT_E_STATAHEAD_LAUNCH;
    }
    // From here each way out must return one from both counts, or a later drain of this mount
    // waits forever.
    orv_fs_client_statahead_num_inflight++;
    mp->statahead_inflight++;
    orv_mutex_unlock(&orv_fs_client_statahead_lock);

    orv_int32_t rollback = STAGE_COUNTS;
    orv_fs_client_cache_orvnode_t *node = nullptr;
    orv_fs_client_packed_args_t *pa = nullptr;
    /* A copy: a reply may exchange the directory's entry and free it. */
    orv_spinlock_lock(&dir->spinlock);
    const bool has_fm = dir->fm != nullptr;
    const orv_uint64_t dir_mgr_id = orv_fs_client_callback_fm_table_node_mgr_id_locked(dir);
    orv_spinlock_unlock(&dir->spinlock);
    // A null pointer tells the lookup that the directory has no such entry, which an id value
    // alone could not express.
    const orv_uint64_t *fm_mgr_id = has_fm ? &dir_mgr_id : nullptr;
    const orv_snapshot_id_t *snapshot_id = snapmap != nullptr ? &snapmap->snapshot_id : nullptr;
    orv_status_t rc = orv_fs_client_cache_orvnode_lookup(fm_mgr_id, &obj_id, entry->map_hint, LOOKUP_STORE_MAP_HINT,
                                                         snapshot_id, mp, dir->realm, entry->type, &node);
    // Not found is no failure here: the code goes on with the orvnode the lookup handed out.
    if (rc != ORV_OK && rc != ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND) {
        ORV_FS_CLIENT_OPSTAT_INC(statahead__launch_abort__orvnode_lookup_failed);
        goto failed;
    }
    // The lookup's reference on the entry is now held, so a later failure must release it as well
    // as the counts.
    rollback = STAGE_ORVNODE;
    pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__STATAHEAD, 0);
    if (pa == nullptr) {
        ORV_FS_CLIENT_OPSTAT_INC(statahead__launch_abort__packed_args_get_fail);
        rc = ORV_E_NOMEM;
        goto failed;
    }
    // The prefetch keeps its own reference to the directory until the engine finishes or fails it,
    // because the reply may arrive long after the caller has left the directory.
    if (!orv_fs_client_cache_orvnode_shared_take(dir)) {
        /* The directory is going away: nothing to enter names into. */
        orv_fs_client_packed_args_put(pa);
        rc = ORV_E_NOT_FOUND;
        goto failed;
    }
    {
        orv_fs_client_llapi_state_t *st = pa->state;
        orv_fs_client_statahead_op_t *op = op_of(pa);
        memset(static_cast<void *>(op), 0, sizeof(*op));
        st->state = STATAHEAD_STATE__START;
        st->rollback = 0;
        st->status = ORV_OK;
        op->pa = pa;
        op->holds_orvnode = 1;
        // Starts as an error and its address goes out with the request, so a get that succeeds
        // without writing a verdict on the parent is treated as failed.
        op->verify_status = ORV_FS_CLIENT_E_STRANGE;
        op->parser_word = entry->parser_word;
        op->dir = dir;
        // Both values are read in one hold, so they describe the directory at the same moment,
        // before the request is sent.
        orv_spinlock_lock(&dir->spinlock);
        op->dir_fm_generation = dir->cb_fm_generation;
        op->dir_counter = dir->u.dir.counter0;
        orv_spinlock_unlock(&dir->spinlock);
        pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO] = node;
        pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TP] = dir;
        pa->flags |= ORV_FS_CLIENT_PACKED_ARGS_FLAG_BACKGROUND;
        // The prefetch takes its own hold on the credentials and on the dentry; those of the entry
        // stay with the caller. give_back_entry drops both.
        pa->ucreds = entry->ucreds;
        if (pa->ucreds != nullptr)
            orv_sec_ucreds_take(pa->ucreds);
        /* No process's signal interrupts a prefetch. */
        pa->eintr = {};
        pa->eintr.flags = ORV_EINTR_FLAG_NOINTR;
        op->dentry = entry->dentry;
        if (op->dentry != nullptr)
            orv_fs_client_statahead_ops.dentry_take(op->dentry);
        // The copy adds no terminator, so name_len goes with the name.
        memcpy(op->name, entry->name, entry->name_len);
        op->name_len = entry->name_len;
        // flags is changed by read and write back, hence the spin lock. The mark is set before the
        // engine starts, since the prefetch may be over and its reference on the node gone when
        // the engine returns.
        orv_spinlock_lock(&node->spinlock);
        node->sys_specific.flags |= ORV_FS_CLIENT_STATAHEAD_PENDING_MARK;
        orv_spinlock_unlock(&node->spinlock);
    }
    // The engine owns pa from here on and may already have freed it on return. ORV_OK therefore
    // means launched, not that the prefetch succeeded.
    orv_fs_client_statahead_engine(ORV_OK, pa);
    return ORV_OK;

failed:
    orv_fs_client_exception(rc, 0, &rollback);
    if (rollback >= STAGE_ORVNODE && node != nullptr)
        orv_fs_client_cache_orvnode_shared_release(node);
    // The packed arguments need nothing here: they were either not obtained or already put before
    // the jump.
    counts_give_back(mp);
    return ORV_FS_CLIENT_E_STATAHEAD_LAUNCH;
}

/* ---- the engine ------------------------------------------------------------------ */

void orv_fs_client_statahead_engine(orv_status_t status, orv_fs_client_packed_args_t *pa)
{
    /* One pass: what it handled and whether it holds the directory's lock
     * (never kept across a wait, so a pass needs no saved state). */
    orv_uint32_t handled = 0;
    // Each round reads the state, the record and the directory from pa again, because the DONE
    // state may replace pa with a queued prefetch.
    for (;;) {
        orv_fs_client_llapi_state_t *st = pa->state;
        orv_fs_client_statahead_op_t *op = op_of(pa);
        orv_fs_client_cache_orvnode_t *dir = op->dir;
        switch (st->state) {
        case STATAHEAD_STATE__START: {
            ORV_FS_CLIENT_OPSTAT_INC(statahead__launched);
            trace(ORV_FS_CLIENT_TRACE_MSG_STATAHEAD__START, pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO], 0, 0);
            pa->op_word0 = REQUEST_MASK;
            pa->offset = 0;
            pa->length = RANGE_END;
            pa->coherent_req.type = REQUEST_TYPE;
            pa->op_word2 = (orv_uint64_t)(uintptr_t)&op->verify_status;
            // Set before the call, since the reply may run the engine on another thread before
            // coherent_get returns. For the same reason pa is not touched once the call reports
            // that it is in progress.
            st->state = STATAHEAD_STATE__WAITING_FOR_COHER_GET;
            orv_status_t rc = orv_fs_client_statahead_ops.coherent_get(pa, ORV_FS_CLIENT_ORVNODE_TO, coherent_done, pa,
                                                                       nullptr);
            if (rc == ORV_E_IN_PROGRESS)
                return;
            // The get ended at once, well or badly: its result is handled as a reply would be, in
            // the next round.
            status = rc;
            continue;
        }
        case STATAHEAD_STATE__WAITING_FOR_COHER_GET:
            st->state = STATAHEAD_STATE__VFS_LOCK_TRYLOCK;
            ORV_FS_CLIENT_OPSTAT_INC(statahead__completed);
            // There are two verdicts to pass: status is that of the get itself, verify_status that
            // on the parent. Either one ends the prefetch, without a report, before any name is
            // entered.
            if (status != ORV_OK) {
                ORV_FS_CLIENT_OPSTAT_INC(statahead__closure_abort__bad_rc);
                fail(pa, status, false);
                return;
            }
            if (op->verify_status != ORV_OK) {
                ORV_FS_CLIENT_OPSTAT_INC(statahead__closure_abort__verify_parent);
                fail(pa, op->verify_status, false);
                return;
            }
            [[fallthrough]];
        case STATAHEAD_STATE__VFS_LOCK_TRYLOCK:
            // Only tried, not waited for, because this may run in the thread that delivers the
            // reply. If the lock is taken, the prefetch goes to the worker, which can wait.
            if (orv_fs_client_statahead_ops.vfs_level_trylock(dir) != ORV_OK) {
                // The new state must be in place before the record is queued, as the worker or
                // another pass continues from it. Queue and chain are both joined within one mutex
                // hold, and after the unlock pa belongs to whoever takes it.
                st->state = STATAHEAD_STATE__WAITING_IN_STATAQ;
                orv_mutex_lock(&orv_fs_client_statahead_lock);
                trace(ORV_FS_CLIENT_TRACE_MSG_STATAHEAD__WORK_ENQUEUED, dir, 0, 0);
                orv_list_dl_insert_at_tail(&orv_fs_client_statahead_q, op);
                orv_spinlock_lock(&dir->spinlock);
                op->chain_prev = static_cast<orv_fs_client_packed_args_t *>(dir->statahead_last);
                op->chain_next = nullptr;
                if (op->chain_prev != nullptr)
                    op_of(op->chain_prev)->chain_next = pa;
                dir->statahead_last = pa;
                orv_spinlock_unlock(&dir->spinlock);
                ORV_FS_CLIENT_OPSTAT_INC(statahead__closure__done_by_stata_thread);
                orv_cond_broadcast(&orv_fs_client_statahead_cond);
                orv_mutex_unlock(&orv_fs_client_statahead_lock);
                return;
            }
            // Recorded in the prefetch so that the failure path and the DONE state know there is a
            // lock to give back.
            op->vfs_locked = 1;
            ORV_FS_CLIENT_OPSTAT_INC(statahead__closure__done_by_thpool);
            st->state = STATAHEAD_STATE__WORK;
            [[fallthrough]];
        case STATAHEAD_STATE__WORK:
            ORV_FS_CLIENT_OPSTAT_INC(statahead__closure__work_loops);
            orv_fs_client_statahead_ops.name_cache_work(dir, dir->mountpoint, pa);
            trace(ORV_FS_CLIENT_TRACE_MSG_STATAHEAD__STOP, pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO], 0, 0);
            handled++;
            st->state = STATAHEAD_STATE__DONE;
            [[fallthrough]];
        case STATAHEAD_STATE__DONE: {
            // The lock flag and the mount are saved first, because the record ends with the put
            // below.
            const bool locked = op->vfs_locked != 0;
            orv_fs_client_llapi_realm_mountpoint_t *mp = dir->mountpoint;
            give_back_entry(pa);
            orv_fs_client_packed_args_put(pa);
            /* Prefetches of this directory queued behind its lock: handled
             * now, under the lock this pass holds. */
            orv_mutex_lock(&orv_fs_client_statahead_lock);
            orv_spinlock_lock(&dir->spinlock);
            // The chain is emptied from its tail. If A, B and C queued up behind this pass, it
            // handles C, B and A under the one lock, and handled ends at 4 with its own prefetch.
            auto *next = static_cast<orv_fs_client_packed_args_t *>(dir->statahead_last);
            if (next != nullptr) {
                // Chain and queue are left in the same mutex hold, so the worker cannot pick up
                // this prefetch too.
                chain_unlink(dir, op_of(next));
                orv_list_dl_remove(&orv_fs_client_statahead_q, op_of(next));
            }
            orv_spinlock_unlock(&dir->spinlock);
            orv_mutex_unlock(&orv_fs_client_statahead_lock);
            if (next != nullptr) {
                // The held lock passes to the next prefetch, which skips the wait and starts at
                // WORK.
                op_of(next)->vfs_locked = locked ? 1 : 0;
                next->state->state = STATAHEAD_STATE__WORK;
                // Releases the finished prefetch's reference only; the next one holds its own, so
                // the directory stays valid for the following round.
                orv_fs_client_cache_orvnode_shared_release(dir);
                pa = next;
                continue;
            }
            if (locked)
                orv_fs_client_statahead_ops.vfs_level_unlock(dir);
            orv_fs_client_cache_orvnode_shared_release(dir);
            // The counts of the whole pass are returned together, after the lock and the last
            // reference of this pass are given up, so a drain woken by this finds nothing of it
            // left.
            orv_fs_client_statahead_in_flight_decrement(mp, handled);
            return;
        }
        case STATAHEAD_STATE__WAITING_IN_STATAQ:
            st->state = STATAHEAD_STATE__VFS_LOCK_WAIT;
            // Reached from the worker, which holds no statahead mutex here and may therefore block
            // until the directory's lock is free.
            if (orv_fs_client_statahead_ops.vfs_level_lock(dir, "orv_fs_client_statahead") != ORV_OK) {
                fail(pa, ORV_FS_CLIENT_E_STATAHEAD_LAUNCH, true);
                return;
            }
            op->vfs_locked = 1;
            [[fallthrough]];
        case STATAHEAD_STATE__VFS_LOCK_WAIT:
            st->state = STATAHEAD_STATE__WORK;
            continue;
        default:
            orv_log(ORV_LOG_ERR, 0, "fs client: statahead in an unknown state: ~u\n", st->state);
            fail(pa, ORV_E_INVAL, true);
            return;
        }
    }
}

// Takes the statahead mutex itself, so the caller must not hold it. n must not exceed what the
// caller has counted in, as the counts are unsigned and would wrap below 0. A null mp lowers the
// total only.
void orv_fs_client_statahead_in_flight_decrement(orv_fs_client_llapi_realm_mountpoint_t *mp, orv_uint32_t n)
{
    orv_mutex_lock(&orv_fs_client_statahead_lock);
    orv_fs_client_statahead_num_inflight -= n;
    if (mp != nullptr) {
        mp->statahead_inflight -= n;
        // Only a drain waits for a mount's count, and only for 0. The wakeup is a broadcast since
        // the worker sleeps on the same condition, and a single signal could go to it instead of
        // the drain.
        if (mp->statahead_inflight == 0)
            orv_cond_broadcast(&orv_fs_client_statahead_cond);
    }
    orv_mutex_unlock(&orv_fs_client_statahead_lock);
}

/* ---- the worker and the drain ----------------------------------------------------- */

void orv_fs_client_statahead_thread(orv_thread_arg_t)
{
    orv_thread_group_t *g = &orv_fs_client_statahead_thread_group;
    orv_thread_group_running(g);
    orv_mutex_lock(&orv_fs_client_statahead_lock);
    // want_shutdown is read under the statahead mutex, the one the shutdown holds when it sets it,
    // so the request cannot fall between this test and the wait.
    while (!g->want_shutdown) {
        void *item = nullptr;
        if (orv_list_dl_remove_at_head(&orv_fs_client_statahead_q, &item) != ORV_OK || item == nullptr) {
            ORV_FS_CLIENT_OPSTAT_INC(statahead__thread__nothing_to_do);
            // Wakeups meant for a drain arrive here as well, so the queue is looked at again each
            // time.
            orv_cond_wait(&orv_fs_client_statahead_cond, &orv_fs_client_statahead_lock);
            continue;
        }
        auto *op = static_cast<orv_fs_client_statahead_op_t *>(item);
        orv_fs_client_cache_orvnode_t *dir = op->dir;
        ORV_FS_CLIENT_TRACE(8, orv_fs_client_trace_insert__type_data_32_impl(
                                   ORV_FS_CLIENT_TRACE_MSG_STATAHEAD__THREAD__START, &dir->obj_id, 0, 0, 0, 0));
        orv_spinlock_lock(&dir->spinlock);
        // The record left the queue above and leaves the chain in the same mutex hold; otherwise a
        // pass finishing in this directory could take it a second time. The record's reference
        // keeps dir valid.
        chain_unlink(dir, op);
        orv_spinlock_unlock(&dir->spinlock);
        // The engine takes this mutex itself and may wait for the directory's lock, so it must run
        // without it.
        orv_mutex_unlock(&orv_fs_client_statahead_lock);
        orv_fs_client_statahead_engine(ORV_OK, op->pa);
        ORV_FS_CLIENT_OPSTAT_INC(statahead__thread__work_calls);
        orv_mutex_lock(&orv_fs_client_statahead_lock);
    }
    orv_mutex_unlock(&orv_fs_client_statahead_lock);
    orv_thread_group_done(g);
}

void orv_fs_client_statahead_drain_mountpoint(orv_fs_client_llapi_realm_mountpoint_t *mp)
{
    /* Without a worker nothing was launched (and the lock is gone). */
    if (!__atomic_load_n(&orv_fs_client_statahead_is_initted, __ATOMIC_ACQUIRE))
        return;
    trace(ORV_FS_CLIENT_TRACE_MSG_STATAHEAD__DRAIN__START, nullptr, mp->slot, 0);
    orv_mutex_lock(&orv_fs_client_statahead_lock);
    // Closes the mount to new launches under the mutex they test the level with. With 3 in flight,
    // the loop below then waits for those 3 and no others.
    __atomic_store_n(&mp->statahead_level, 0u, __ATOMIC_RELAXED);
    while (mp->statahead_inflight != 0)
        orv_cond_wait(&orv_fs_client_statahead_cond, &orv_fs_client_statahead_lock);
    orv_mutex_unlock(&orv_fs_client_statahead_lock);
    trace(ORV_FS_CLIENT_TRACE_MSG_STATAHEAD__DRAIN__STOP, nullptr, mp->slot, 0);
    // Runs after the last prefetch has ended, so none can enter further names for this mount
    // behind it.
    orv_fs_client_statahead_ops.shrink_names(mp);
}

/* ---- the layer ------------------------------------------------------------------- */

namespace {

/* What the start made, undone in reverse. */
enum : int { MADE_NONE, MADE_LOCK, MADE_COND, MADE_GROUP };

// The stages build on each other: MADE_COND destroys the condition and then the mutex, and
// MADE_NONE does nothing.
void undo(int made)
{
    if (made >= MADE_GROUP)
        orv_thread_group_destroy(&orv_fs_client_statahead_thread_group);
    if (made >= MADE_COND)
        orv_cond_destroy(&orv_fs_client_statahead_cond);
    if (made >= MADE_LOCK)
        orv_mutex_destroy(&orv_fs_client_statahead_lock);
}

} // namespace

orv_status_t orv_fs_client_statahead_real_init(void)
{
    __atomic_store_n(&orv_fs_client_statahead_is_initted, ORV_FALSE, __ATOMIC_RELEASE);
    int made = MADE_NONE;
    orv_status_t rc = orv_mutex_init(&orv_fs_client_statahead_lock);
    if (rc == ORV_OK) {
        made = MADE_LOCK;
        rc = orv_cond_init(&orv_fs_client_statahead_cond);
    }
    if (rc == ORV_OK) {
        made = MADE_COND;
        // The queue links records through their own queue_link member, so it allocates no nodes,
        // and undo has no step for it.
        orv_list_dl_create_static(offsetof(orv_fs_client_statahead_op_t, queue_link), ORV_LIST_DL_FLAG_STATIC,
                                  &orv_fs_client_statahead_q);
        rc = orv_thread_group_init(&orv_fs_client_statahead_thread_group);
    }
    if (rc == ORV_OK) {
        made = MADE_GROUP;
        orv_fs_client_statahead_num_inflight = 0;
        orv_thread_group_t *g = &orv_fs_client_statahead_thread_group;
        // Counted before the thread exists; a failed create takes the count back below, so the
        // group does not count a worker that never ran.
        orv_thread_group_created(g);
        rc = thread_create("korvfs_statahead", orv_fs_client_statahead_thread, nullptr);
        if (rc != ORV_OK) {
            orv_mutex_lock(&g->lock);
            g->created--;
            orv_mutex_unlock(&g->lock);
        } else {
            // Waits until the worker has reported itself running, so the flag set below is not
            // raised ahead of it.
            orv_thread_group_wait_running(g);
        }
    }
    if (rc != ORV_OK) {
        /* Best effort: the client runs on without statahead. */
        orv_int32_t report = -ORV_FS_CLIENT_EXCEPTION_REPORT;
        orv_fs_client_exception(rc, 0, &report);
        orv_log(ORV_LOG_WARNING, 0, "orvfs: failed to start statahead worker, continuing anyway\n");
        undo(made);
        return ORV_OK;
    }
    // Set last, with release order: whoever reads it as true also sees the finished mutex,
    // condition, queue and group.
    __atomic_store_n(&orv_fs_client_statahead_is_initted, ORV_TRUE, __ATOMIC_RELEASE);
    return ORV_OK;
}

void orv_fs_client_statahead_real_shutdown(void)
{
    if (!__atomic_load_n(&orv_fs_client_statahead_is_initted, __ATOMIC_ACQUIRE))
        return; /* the start gave up and undid everything */
    // Cleared first, so that later launches and drains turn back at their own check before
    // touching the mutex, which is destroyed below.
    __atomic_store_n(&orv_fs_client_statahead_is_initted, ORV_FALSE, __ATOMIC_RELEASE);
    orv_thread_group_t *g = &orv_fs_client_statahead_thread_group;
    orv_mutex_lock(&orv_fs_client_statahead_lock);
    // Set and broadcast under the statahead mutex, so the worker either sees the request at its
    // loop test or is already waiting and gets woken.
    orv_thread_group_want_shutdown(g);
    orv_cond_broadcast(&orv_fs_client_statahead_cond);
    orv_mutex_unlock(&orv_fs_client_statahead_lock);
    // The worker uses the mutex, the condition and the group until it is done, so they may be
    // destroyed only after this wait.
    orv_thread_group_wait_done(g);
    orv_fs_client_statahead_num_inflight = 0;
    undo(MADE_GROUP);
}

// The layer calls the real start and shutdown; the public procedures below go through it and do
// not call them directly.
static orv_layer_t orv_fs_client_statahead_layer = ORV_LAYER_INITIALIZER_ONCE(
    "orv_fs_client_statahead_init", "orv_fs_client_statahead_shutdown", orv_fs_client_statahead_real_init,
    orv_fs_client_statahead_real_shutdown, orv_fs_client_statahead_shutdown_auto,
    orv_fs_client_statahead_module_lock__init_once_proc);

void orv_fs_client_statahead_module_lock__init_once_proc(void)
{
    orv_layer_module_lock_create(&orv_fs_client_statahead_layer);
}
orv_status_t orv_fs_client_statahead_init(void) { return orv_layer_init(&orv_fs_client_statahead_layer); }
void orv_fs_client_statahead_shutdown(void) { orv_layer_shutdown(&orv_fs_client_statahead_layer); }
void orv_fs_client_statahead_shutdown_auto(void *) { orv_fs_client_statahead_shutdown(); }
orv_bool_t orv_fs_client_statahead_check_initted(void)
{
    // Answers for the layer, not for the worker. As the start returns ORV_OK even when no worker
    // could be made, launches and drains test orv_fs_client_statahead_is_initted instead.
    return orv_layer_check_initted(&orv_fs_client_statahead_layer);
}
orv_status_t orv_fs_client_statahead_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fs_client_statahead_layer, sl);
}
