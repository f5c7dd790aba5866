/* The snapshot map of the object utilities. */
#include "fs/fm/util/orv_fm_util_snapmap.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_thread.h"
#include "common/orv_time.h"
#include "common/orv_unicode.h"

namespace {

// Keeps a shared list of the realm's snapshots with their groups, filled by listing the snapshots
// and then asking for each one's group map. One mutex guards the list, its time stamp and the
// reference counts. A lookup first refreshes a list that is too old, then searches it under the
// lock and reloads on a miss. The list holds one reference on each snapshot, and a find by name or
// group adds one for its caller, so a reload can replace the list while callers still use old
// snapshots. orv_fm_util_obj_util_snapmap_start must come before the calls that take the lock.
constexpr orv_mem_pool_id_t SNAPMAP_POOL = ORV_MEM_POOL_ID__ORV_MAIN;

orv_mutex_t orv_fm_util_obj_util_snapshot_lock;
orv_fm_util_snapshot_t *orv_fm_util_obj_util_snapmap = nullptr;
// Time of the last successful load; zero means nothing is loaded, and stale then asks for a load.
orv_timespec_t orv_fm_util_obj_util_snapmap_valid_time = {0, 0};

orv_status_t lib_snapshot_list(orv_timespec_t *deadline, orv_rm_snapshot_list_per_chunk_fast_res_t *res)
{
    orv_rm_snapshot_list_per_chunk_fast_args_t a;
    memset(&a, 0, sizeof(a));
    a.flags = 1;
    orv_status_t st =
        _orv_rm_snapshot_list(ORV_FILE_LINE, 0, 0, 0, nullptr, nullptr, 0, deadline, &a, nullptr, nullptr, nullptr, res);
    // Two results are folded into one: the status of the call itself comes first, and the one
    // inside the reply counts only when the call went through.
    return st != ORV_OK ? st : res->status;
}
orv_status_t lib_snapshot_get(orv_timespec_t *deadline, orv_snapshot_id_t id, orv_rm_snapshot_get_res_t *res)
{
    orv_rm_snapshot_get_args_t a;
    memset(&a, 0, sizeof(a));
    a.snapshot_id = id;
    orv_status_t st =
        _orv_rm_snapshot_get(ORV_FILE_LINE, 0, 0, 0, nullptr, nullptr, 0, deadline, &a, nullptr, nullptr, nullptr, res);
    return st != ORV_OK ? st : res->status;
}
orv_status_t snapmap_lib_volume_get(orv_timespec_t *deadline, orv_uint32_t vol_id, orv_volume_info_t *out)
{
    return orv_fm_util_rm_volume_get(vol_id, 0, deadline, out);
}

constexpr orv_fm_util_snapmap_calls_t snapmap_lib_calls = {lib_snapshot_list, lib_snapshot_get, snapmap_lib_volume_get,
                                                           orv_gettime_no_unique};
// The realm calls and the clock are reached through this table, so orv_fm_util_snapmap_set_calls
// can replace them all at once.
const orv_fm_util_snapmap_calls_t *snapmap_calls = &snapmap_lib_calls;

void lock() { orv_mutex_lock(&orv_fm_util_obj_util_snapshot_lock); }
void unlock() { orv_mutex_unlock(&orv_fm_util_obj_util_snapshot_lock); }

// Groups belong to their snapshot and go with it, so a group pointer is good only while its
// snapshot is referenced. The volume information is freed just for groups that loaded it.
void free_snapshot(orv_fm_util_snapshot_t *s)
{
    while (s->grps != nullptr) {
        orv_fm_util_snapshot_grp_t *g = s->grps;
        s->grps = g->next;
        if (g->volume_loaded)
            orv_volume_info_t_free(&g->volume);
        orv_free(g, sizeof(*g), SNAPMAP_POOL);
    }
    orv_free(s, sizeof(*s), SNAPMAP_POOL);
}

/* Drops one reference, the lock held. */
void put_locked(orv_fm_util_snapshot_t **link)
{
    orv_fm_util_snapshot_t *s = *link;
    // While other references remain, the link keeps its pointer. With the last one gone, the link
    // moves on to the next snapshot, which takes the freed one out of whatever list the link
    // belongs to.
    if (s == nullptr || --s->refcount > 0)
        return;
    *link = s->next;
    free_snapshot(s);
}

bool same_group(const orv_stor_obj_id_t &a, const orv_stor_obj_id_t &b)
{
    // The object id is left out, so any object of a group matches that group's map entry.
    return a.dev_id == b.dev_id && a.grp_id == b.grp_id;
}

/* One load's snapshot and its groups, pushed on the front of list. */
orv_status_t load_one(orv_timespec_t *deadline, const orv_snapshot_info_t &info, orv_fm_util_snapshot_t **list)
{
    auto *s = static_cast<orv_fm_util_snapshot_t *>(orv_malloc(sizeof(orv_fm_util_snapshot_t), SNAPMAP_POOL));
    if (s == nullptr)
        return ORV_E_NOMEM;
    memset(static_cast<void *>(s), 0, sizeof(*s));
    s->refcount = 1;
    s->info = info;
    // Linked in before its groups are fetched, so that after a failure the caller frees a
    // half-built snapshot together with the rest of the list.
    s->next = *list;
    *list = s;
    orv_rm_snapshot_get_res_t res;
    memset(&res, 0, sizeof(res));
    orv_status_t st = snapmap_calls->snapshot_get(deadline, info.snapshot_id, &res);
    if (st == ORV_FM_UTIL_RM_NO_SUCH_SNAPSHOT) {
        orv_rm_snapshot_get_res_free(&res);
        return ORV_OK; /* deleted since the listing: kept without groups */
    }
    // The loop is skipped after a failed call, yet the reply is still freed below. Groups are
    // pushed on the front and so end up in the reverse of the reply's order.
    for (const orv_snapshot_map_list_t *m = st == ORV_OK ? res.map_list : nullptr; m != nullptr; m = m->next) {
        auto *g =
            static_cast<orv_fm_util_snapshot_grp_t *>(orv_malloc(sizeof(orv_fm_util_snapshot_grp_t), SNAPMAP_POOL));
        if (g == nullptr) {
            st = ORV_E_NOMEM;
            break;
        }
        memset(static_cast<void *>(g), 0, sizeof(*g));
        g->map = m->map;
        g->snapshot = s;
        g->next = s->grps;
        s->grps = g;
    }
    orv_rm_snapshot_get_res_free(&res);
    return st;
}

/* Whole-seconds age above 4, or a stamp not before now: stale. */
bool stale(const orv_timespec_t &now, const orv_timespec_t &valid)
{
    const bool later = now.ts_sec > valid.ts_sec || (now.ts_sec == valid.ts_sec && now.ts_nsec > valid.ts_nsec);
    if (!later)
        return true;
    // The seconds are lowered by one when the nanoseconds have not caught up. Loaded at 100.9, the
    // list has age 4 at 105.8 and is kept; at 105.9 the age is 5 and it is stale. A clock set back
    // also counts as stale, through the test above.
    orv_int64_t sec = (orv_int64_t)now.ts_sec - (orv_int64_t)valid.ts_sec;
    if (now.ts_nsec < valid.ts_nsec)
        sec--;
    return sec > 4;
}

void clear_shutdown(void *) { (void)orv_fm_util_obj_util_snapmap_clear(); }
void destroy_lock(void *) { orv_mutex_destroy(&orv_fm_util_obj_util_snapshot_lock); }

/* A search of the map under the lock, reloading up to twice on a miss.
 * match returns true when it has taken what it wants. */
template <typename F> orv_status_t search(orv_sec_creds_t *creds, orv_timespec_t *deadline, bool *found, F match)
{
    *found = false;
    // At most three passes: the list as it is, then one after each reload. A miss in all three
    // returns OK with *found false, and the caller decides what that means. The lock is held
    // during the reloads, so other users of the list wait for the realm's replies.
    for (int reloads = 0;; reloads++) {
        for (orv_fm_util_snapshot_t *s = orv_fm_util_obj_util_snapmap; s != nullptr; s = s->next) {
            orv_status_t st = ORV_OK;
            // A match that sets an error ends the search with that error and leaves *found false.
            // An error set without a match also ends it, so a failed comparison is not taken for a
            // miss.
            if (match(s, &st)) {
                *found = st == ORV_OK;
                return st;
            }
            if (st != ORV_OK)
                return st;
        }
        if (reloads == 2)
            return ORV_OK;
        // Passes 1 because the lock is already held. The reload may free the snapshots just looked
        // at, so the next pass starts again from the new head.
        orv_status_t st = orv_fm_util_obj_util_snapmap_load(creds, deadline, 1);
        if (st != ORV_OK)
            return st;
    }
}

} // namespace

void orv_fm_util_snapmap_set_calls(const orv_fm_util_snapmap_calls_t *c)
{
    // A null table brings the library calls back. The pointer is changed without the lock, so this
    // belongs before other threads use the map.
    snapmap_calls = c != nullptr ? c : &snapmap_lib_calls;
}

orv_status_t orv_fm_util_snapmap_snapshot_get(orv_snapshot_id_t id, orv_timespec_t *deadline,
                                              orv_rm_snapshot_get_res_t *res)
{
    return snapmap_calls->snapshot_get(deadline, id, res);
}

orv_status_t orv_fm_util_obj_util_snapmap_start(orv_shutdown_list_t *sl)
{
    // Resets the state without freeing or locking, so it must not run while a loaded list is in
    // use.
    orv_fm_util_obj_util_snapmap = nullptr;
    orv_fm_util_obj_util_snapmap_valid_time = {0, 0};
    orv_status_t rc = orv_mutex_init(&orv_fm_util_obj_util_snapshot_lock);
    if (rc != ORV_OK)
        return rc;
    // From here the shutdown list owns the lock's destruction, so the lock is destroyed by hand
    // only if this registration fails. clear_shutdown takes the lock and therefore has to run
    // while it still exists.
    if ((rc = orv_shutdown_proc(sl, nullptr, destroy_lock, nullptr)) != ORV_OK) {
        orv_mutex_destroy(&orv_fm_util_obj_util_snapshot_lock);
        return rc;
    }
    return orv_shutdown_proc(sl, nullptr, clear_shutdown, nullptr);
}

// A nonzero locked says that the caller already holds the lock. The new list is built aside, so a
// failed load leaves the old one and its time stamp in place.
orv_status_t orv_fm_util_obj_util_snapmap_load(orv_sec_creds_t *, orv_timespec_t *deadline, int locked)
{
    if (!locked)
        lock();
    orv_rm_snapshot_list_per_chunk_fast_res_t lres;
    memset(&lres, 0, sizeof(lres));
    orv_fm_util_snapshot_t *fresh = nullptr;
    orv_status_t st = snapmap_calls->snapshot_list(deadline, &lres);
    for (const orv_snapshot_info_list_t *i = st == ORV_OK ? lres.snapshot_list : nullptr; i != nullptr && st == ORV_OK;
         i = i->next)
        st = load_one(deadline, i->info, &fresh);
    orv_rm_snapshot_list_per_chunk_fast_res_free(&lres);
    if (st != ORV_OK) {
        orv_fm_util_snapshot_list_put(&fresh);
    } else {
        orv_fm_util_snapshot_t *old = orv_fm_util_obj_util_snapmap;
        // The new list is put in place before the list's references on the old one are dropped.
        // Old snapshots that a caller still holds survive until that caller puts them.
        orv_fm_util_obj_util_snapmap = fresh;
        orv_fm_util_snapshot_list_put(&old);
        // Stamped after the load, so the time spent waiting for the realm does not count towards
        // the list's age.
        snapmap_calls->now(&orv_fm_util_obj_util_snapmap_valid_time);
    }
    if (!locked)
        unlock();
    return st;
}

orv_status_t orv_fm_util_obj_util_snapmap_refresh(orv_sec_creds_t *creds, orv_timespec_t *deadline)
{
    lock();
    orv_timespec_t now;
    snapmap_calls->now(&now);
    orv_status_t st = ORV_OK;
    // A failed reload is returned to the caller; the old list is kept but is not used for that
    // lookup.
    if (stale(now, orv_fm_util_obj_util_snapmap_valid_time))
        st = orv_fm_util_obj_util_snapmap_load(creds, deadline, 1);
    unlock();
    return st;
}

orv_status_t orv_fm_util_snapshot_find_by_name(const orv_uint8_t *name, orv_sec_creds_t *creds,
                                               orv_fm_util_snapshot_t **snap_out)
{
    *snap_out = nullptr;
    orv_status_t st = orv_fm_util_obj_util_snapmap_refresh(creds, nullptr);
    if (st != ORV_OK)
        return st;
    // The lock was free for a moment after the refresh, so another thread may have replaced or
    // cleared the list. The search copes with that, because a miss makes it load again.
    lock();
    bool found = false;
    st = search(creds, nullptr, &found, [&](orv_fm_util_snapshot_t *s, orv_status_t *cmp_st) {
        int r = 1;
        // A comparison error and a different name both return false; search tells them apart by
        // the status.
        if ((*cmp_st = orv_unicode_strcmp(name, s->info.name, &r)) != ORV_OK || r != 0)
            return false;
        // Taken before the lock is released, or a reload by another thread could free the snapshot
        // before the caller uses it.
        s->refcount++;
        *snap_out = s;
        return true;
    });
    unlock();
    if (st == ORV_OK && !found)
        st = ORV_E_FM_UTIL_SNAPSHOT_UNKNOWN;
    return st;
}

// The group comes back with its volume information loaded and a reference on its snapshot, to be
// given back with orv_fm_util_snapshot_grp_put.
orv_status_t orv_fm_util_snapshot_find_grp(const orv_stor_obj_id_t *obj_id, orv_sec_creds_t *creds,
                                           orv_timespec_t *deadline, orv_fm_util_snapshot_grp_t **grp_out)
{
    *grp_out = nullptr;
    orv_status_t st = orv_fm_util_obj_util_snapmap_refresh(creds, deadline);
    if (st != ORV_OK)
        return st;
    lock();
    bool found = false;
    st = search(creds, deadline, &found, [&](orv_fm_util_snapshot_t *s, orv_status_t *load_st) {
        for (orv_fm_util_snapshot_grp_t *g = s->grps; g != nullptr; g = g->next) {
            if (!same_group(g->map.snapshot_obj_id, *obj_id))
                continue;
            s->refcount++;
            if ((*load_st = orv_fm_util_snapshot_grp_load_volume(g, creds, deadline, 1)) != ORV_OK) {
                // A plain decrement is enough, since the list still holds its own reference and
                // the count cannot reach zero here. Returning true with the error set stops the
                // search without another reload.
                s->refcount--;
                return true;
            }
            *grp_out = g;
            return true;
        }
        return false;
    });
    unlock();
    if (st == ORV_OK && !found)
        st = ORV_E_FM_UTIL_SNAPSHOT_UNKNOWN;
    return st;
}

orv_status_t orv_fm_util_snapshot_is_snap_grp(const orv_stor_obj_id_t *live_id, orv_uint32_t snap_grp_id,
                                              orv_sec_creds_t *creds, int *out)
{
    *out = 0;
    orv_status_t st = orv_fm_util_obj_util_snapmap_refresh(creds, nullptr);
    if (st != ORV_OK)
        return st;
    lock();
    bool found = false;
    // No reference is taken, because nothing from the list leaves the lock. A pair that is not
    // found is no error: the result is 0 with status OK, after the two reloads.
    st = search(creds, nullptr, &found, [&](orv_fm_util_snapshot_t *s, orv_status_t *) {
        for (const orv_fm_util_snapshot_grp_t *g = s->grps; g != nullptr; g = g->next)
            if (same_group(g->map.live_obj_id, *live_id) && g->map.snapshot_obj_id.grp_id == snap_grp_id)
                return true;
        return false;
    });
    unlock();
    *out = found ? 1 : 0;
    return st;
}

// Asks the realm directly instead of using the shared list, so it needs no lock and does not
// depend on the list's age. Both outputs are cleared before the inputs are read, so id_out must
// not be live_id and hint_out must not be hint.
orv_status_t orv_fm_util_snapshot_translate_obj_id(orv_sec_creds_t *, const orv_stor_obj_id_t *live_id,
                                                   const orv_sm_obj_map_hint_t *hint,
                                                   const orv_snapshot_id_t *snapshot_id, orv_stor_obj_id_t *id_out,
                                                   orv_sm_obj_map_hint_t *hint_out)
{
    if (id_out != nullptr)
        memset(id_out, 0, sizeof(*id_out));
    if (hint_out != nullptr)
        memset(hint_out, 0, sizeof(*hint_out));
    orv_rm_snapshot_get_res_t res;
    memset(&res, 0, sizeof(res));
    orv_status_t st = snapmap_calls->snapshot_get(nullptr, *snapshot_id, &res);
    if (st == ORV_OK) {
        // Assumes a miss until a group matches; a snapshot with an empty map therefore gives this
        // status too.
        st = ORV_E_FM_UTIL_GROUP_NOT_IN_SNAPMAP;
        for (const orv_snapshot_map_list_t *m = res.map_list; m != nullptr; m = m->next) {
            if (!same_group(m->map.live_obj_id, *live_id))
                continue;
            // Device and group come from the snapshot, the object id from the live object. Live
            // device 7, object 42, group 3, mapped to device 7, group 9, becomes device 7, object
            // 42, group 9.
            if (id_out != nullptr)
                *id_out = {m->map.snapshot_obj_id.dev_id, live_id->obj_id, m->map.snapshot_obj_id.grp_id};
            if (hint_out != nullptr && hint != nullptr)
                *hint_out = *hint;
            st = ORV_OK;
            break;
        }
    }
    orv_rm_snapshot_get_res_free(&res);
    return st;
}

orv_status_t orv_fm_util_snapshot_grp_load_volume(orv_fm_util_snapshot_grp_t *grp, orv_sec_creds_t *,
                                                  orv_timespec_t *deadline, int locked)
{
    if (!locked)
        lock();
    orv_status_t st = ORV_OK;
    // Fetched once per group, on first need. The flag is set only on success, so a failed call is
    // tried again next time, and free_snapshot frees the information only where the flag is set.
    if (!grp->volume_loaded && (st = snapmap_calls->volume_get(deadline, grp->map.vol_id, &grp->volume)) == ORV_OK)
        grp->volume_loaded = 1;
    if (!locked)
        unlock();
    return st;
}

// After this call the caller must not use its pointer, even though the link is left unchanged
// while other references remain.
void orv_fm_util_snapshot_put(orv_fm_util_snapshot_t **link, int locked)
{
    if (!locked)
        lock();
    put_locked(link);
    if (!locked)
        unlock();
}

void orv_fm_util_snapshot_grp_put(orv_fm_util_snapshot_grp_t **grp)
{
    if (*grp == nullptr)
        return;
    lock();
    // Groups have no count of their own; the reference is the one orv_fm_util_snapshot_find_grp
    // took on the snapshot. The caller's pointer is cleared even if the snapshot lives on.
    orv_fm_util_snapshot_t *own = (*grp)->snapshot; /* a link of its own: the map's list is not touched */
    put_locked(&own);
    unlock();
    *grp = nullptr;
}

// Needs the lock held, as it changes reference counts without taking it. An empty list is fine.
void orv_fm_util_snapshot_list_put(orv_fm_util_snapshot_t **head)
{
    while (*head != nullptr) {
        orv_fm_util_snapshot_t *s = *head;
        *head = s->next;
        // Cut off from its neighbours, as they may be freed while a caller still holds this
        // snapshot. That caller's final put copies next into its link, which then becomes null and
        // not a dangling pointer.
        s->next = nullptr;
        orv_fm_util_snapshot_t *own = s;
        put_locked(&own);
    }
}

orv_status_t orv_fm_util_obj_util_snapmap_clear(void)
{
    lock();
    orv_fm_util_snapshot_t *old = orv_fm_util_obj_util_snapmap;
    orv_fm_util_obj_util_snapmap = nullptr;
    orv_fm_util_snapshot_list_put(&old);
    // With a zero stamp the next lookup loads the list again, so the map can still be used after a
    // clear.
    orv_fm_util_obj_util_snapmap_valid_time = {0, 0};
    unlock();
    return ORV_OK;
}
