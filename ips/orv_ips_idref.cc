/*
 * Id-reference tables over the 32-lock hash table: insertion, removal,
 * resolving, recursive locking, dropping, consistent snapshots and the
 * batched collect-for-abort walk.
 */
#include "ips/orv_ips_idref.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_mem.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_cmd_desc.h"
#include "ips/orv_ips_log.h"
#include "ips/orv_ips_mem.h"
#include "ips/orv_ips_nexus.h"

namespace {

// Maps ids to reference-counted, lockable objects, with the count and the mutex inside each object
// at the table's internal_offset. Inserting gives the table one count and resolving a reference
// adds another; free_cb runs when the last is dropped, which may be long after removal. A chain
// spinlock makes lookup and count change one step, while the snapshot walks hold all 32 of them.
// The object's mutex is taken through a reference record that keeps its own depth, so a record
// belongs to one user at a time. Sessions are locked before commands, and the release and restore
// pair lets a caller step out of a lock and back in.
orv_ips_idref_internal_t *orv_ips_idref_internal(const orv_ips_id_table_t *tab, void *object)
{
    return (orv_ips_idref_internal_t *)((char *)object + tab->internal_offset);
}

orv_uint32_t orv_ips_idref_hval(const orv_ips_id_table_t *tab, orv_ips_idref_t *key)
{
    return tab->table->hashfunc(key);
}

orv_spinlock_t *orv_ips_idref_chain_lock(const orv_ips_id_table_t *tab, orv_uint32_t hval)
{
    return orv_smp_hash_chain_lock(tab->table, hval);
}

void orv_ips_idref_lock_all(orv_ips_id_table_t *tab)
{
    // Every whole-table holder takes the locks in the same array order, and the other paths here
    // hold a single chain lock, so two walks cannot block each other.
    for (orv_smp_hash_lock_t &l : tab->table->locks)
        orv_spinlock_lock(&l.spinlock);
}

void orv_ips_idref_unlock_all(orv_ips_id_table_t *tab)
{
    for (orv_smp_hash_lock_t &l : tab->table->locks)
        orv_spinlock_unlock(&l.spinlock);
}

orv_uint32_t orv_ips_idref_lock_count(const orv_ips_idref_t *ref)
{
    // The depth of this one record. Zero does not mean that the object is unlocked: another
    // reference may hold its mutex.
    return __atomic_load_n(&ref->lock_count, __ATOMIC_ACQUIRE);
}

void orv_ips_idref_clear_in_table(orv_ips_cmd_desc_t *cd)
{
    // Atomic because removal runs without requiring the command's lock, while other bits of the
    // word may be changing.
    __atomic_fetch_and(&cd->flags, ~(orv_uint32_t)ORV_IPS_CMD_FLAG_IN_TABLE, __ATOMIC_ACQ_REL);
}

/* The drop of one count under the chain lock of ref's key; the free call
 * (with sidref's lock given up when given) after the lock is released. */
void orv_ips_idref_drop(orv_ips_id_table_t *tab, orv_ips_idref_t *sidref, orv_ips_idref_t *ref)
{
    // Kept aside because ref->ptr is cleared before the object is freed.
    void *object = ref->ptr;
    orv_ips_idref_internal_t *internal = orv_ips_idref_internal(tab, object);
    orv_spinlock_t *lock = orv_ips_idref_chain_lock(tab, orv_ips_idref_hval(tab, ref));
    orv_spinlock_lock(lock);
    // The table's own count goes only after its entry has left the chain, so when the result is
    // zero no lookup can find the object any more.
    orv_uint32_t left = __atomic_sub_fetch(&internal->ref_count, 1, __ATOMIC_ACQ_REL);
    ref->ptr = nullptr;
    if (left != 0) {
        orv_spinlock_unlock(lock);
        return;
    }
    // With dont_destroy set the mutex outlives this use of the object, which can then be inserted
    // again as pre-initialised.
    if (!internal->dont_destroy)
        orv_mutex_destroy(&internal->idref_int_mutex);
    orv_spinlock_unlock(lock);
    orv_uint32_t saved = 0;
    // free_cb runs with neither the spinlock nor sidref's hold on the session, so it may take them
    // itself. The session can change in that gap, and the caller must not rely on what it read
    // before.
    if (sidref != nullptr)
        orv_ips_idref_release(&orv_ips_ctx.nexus.session_table, sidref, &saved);
    tab->free_cb(object);
    // The status can be dropped: a non-zero depth means sidref still has its object, so the
    // restore makes no lookup that could fail.
    if (sidref != nullptr)
        (void)orv_ips_idref_restore(&orv_ips_ctx.nexus.session_table, sidref, saved);
}

void orv_ips_idref_unref_common(orv_ips_id_table_t *tab, orv_ips_idref_t *sidref, orv_ips_idref_t *ref)
{
    // An unresolved reference holds no count, so dropping it does nothing.
    if (ref->ptr == nullptr)
        return;
    // Gives back one lock level along with the reference. A depth of 1 is unlocked and dropped; a
    // depth of 2 becomes 1, is logged, and the reference is kept.
    if (orv_ips_idref_lock_count(ref) != 0) {
        orv_ips_idref_unlock(tab, ref);
        orv_uint32_t still = orv_ips_idref_lock_count(ref);
        if (still != 0) {
            orv_ips_log_error_internal(5, "idref unref, lock_count=%d\n", (int)still);
            return;
        }
    }
    orv_ips_idref_drop(tab, sidref, ref);
}

// Takes the entry out of its chain and then drops the table's count. Holders of other references
// keep the object alive; later lookups fail. Of two callers removing the same ids only one finds
// the entry, so the table's count is dropped once.
orv_status_t orv_ips_idref_remove_common(orv_ips_id_table_t *tab, orv_ips_idref_t *sidref, orv_uint32_t id_s,
                                         orv_uint32_t id_cmd, orv_ips_idref_type_t type, bool is_cmd)
{
    orv_ips_idref_t key;
    orv_ips_idref_init(&key, type, id_s, id_cmd, nullptr);
    orv_uint32_t hval = orv_ips_idref_hval(tab, &key);
    orv_spinlock_t *lock = orv_ips_idref_chain_lock(tab, hval);
    orv_spinlock_lock(lock);
    void *found = nullptr;
    orv_status_t st = orv_smp_hash_query_nolock(tab->table, &key, hval, &found);
    if (st != ORV_OK) {
        orv_spinlock_unlock(lock);
        if (st != ORV_E_NOT_FOUND)
            ORV_IPS_LOG_FAILURE("idref remove impl", st);
        return orv_ips_idref_translate_error(st, type);
    }
    orv_ips_idref_t *entry = (orv_ips_idref_t *)found;
    (void)orv_smp_hash_delete_nolock(tab->table, hval, entry, 0);
    orv_spinlock_unlock(lock);
    // entry->ptr is still valid here, because the table's count has not been dropped yet.
    if (is_cmd)
        orv_ips_idref_clear_in_table((orv_ips_cmd_desc_t *)entry->ptr);
    // Read before the drop, after which the object may be gone.
    orv_bool_t dont_free = orv_ips_idref_internal(tab, entry->ptr)->dont_free;
    /* The entry is the object's own record when dont_free is set; drop the
     * count through a copy, since the drop may free the object. */
    orv_ips_idref_t held = *entry;
    held.lock_count = 0;
    orv_ips_idref_drop(tab, is_cmd ? sidref : nullptr, &held);
    // Only an entry taken from the entry pool goes back to it; an embedded one shares the life of
    // its object.
    if (!dont_free)
        orv_ips_mem_idref_put(entry);
    return ORV_OK;
}

} // namespace

/* ---- tables ---------------------------------------------------------------- */

orv_status_t orv_ips_idref_table_hash_match(void *key, void *entry)
{
    const orv_ips_idref_t *k = (const orv_ips_idref_t *)key, *e = (const orv_ips_idref_t *)entry;
    // The type is not compared, so a CMD key also finds a CMD_LOCAL entry with the same ids;
    // orv_ips_idref_ref_impl then copies the entry's real type into the reference.
    return k->id_s == e->id_s && k->id_cmd == e->id_cmd ? ORV_OK : ORV_E_HASH_NOT_ITEM;
}

orv_status_t orv_ips_idref_table_init(orv_ips_id_table_t *tab, orv_uint32_t chains, size_t internal_offset,
                                      orv_ips_idref_free_cb_t free_cb, orv_hash_hashfunc_t hash)
{
    orv_status_t st = orv_smp_hash_create(chains, orv_ips_idref_table_hash_match, hash, nullptr, nullptr,
                                          offsetof(orv_ips_idref_t, next), 0, &tab->table, "&tab->table");
    // Any failure to create the hash is reported as ORV_E_NOMEM, whatever its own status was. The
    // later steps return their own status and undo what was built before them.
    if (st != ORV_OK) {
        orv_ips_log_info_internal(6, "orv_ips: could not create hash table\n");
        return ORV_E_NOMEM;
    }
    tab->internal_offset = internal_offset;
    tab->free_cb = free_cb;
    st = orv_mutex_init(&tab->lock);
    if (st != ORV_OK) {
        orv_smp_hash_destroy(tab->table);
        return st;
    }
    st = orv_cond_init(&tab->cond);
    if (st != ORV_OK) {
        orv_mutex_destroy(&tab->lock);
        orv_smp_hash_destroy(tab->table);
        return st;
    }
    tab->reserve_list_in_use = ORV_FALSE;
    return ORV_OK;
}

void orv_ips_idref_table_shutdown(orv_ips_id_table_t *tab)
{
    // Nothing may use the table any more: the lock and condition that waiters for the reserve list
    // sleep on are destroyed here too.
    orv_smp_hash_destroy(tab->table);
    tab->table = nullptr;
    orv_cond_destroy(&tab->cond);
    orv_mutex_destroy(&tab->lock);
}

void orv_ips_idref_table_shutdown_auto(void *tab)
{
    // Fits the table shutdown to a callback that takes a plain pointer.
    orv_ips_idref_table_shutdown((orv_ips_id_table_t *)tab);
}

void orv_ips_idref_init(orv_ips_idref_t *ref, orv_ips_idref_type_t type, orv_uint32_t id_s, orv_uint32_t id_cmd,
                        void *ptr)
{
    // A reference made with a null ptr is unresolved: the first ref or lock call looks it up by
    // its ids. Calling this on a record that still holds a count or a lock would lose both.
    ref->type = type;
    ref->id_s = id_s;
    ref->id_cmd = id_cmd;
    ref->ptr = ptr;
    ref->lock_count = 0;
    ref->abort_in_progress = ORV_FALSE;
    ref->next = nullptr;
}

/* The lock's name is its owner's type, so that a session's lock and a
 * command's are two lock classes (a command's is made with its record). */
constexpr const char *orv_ips_idref_mutex_names[] = {
    "&internal->idref_int_mutex",      "&session->idref.idref_int_mutex", "&conn->idref.idref_int_mutex",
    "&cd->idref.idref_int_mutex",      "&cd->idref.idref_int_mutex",
};
// The names are indexed by type, so a type added at the end needs a name here as well.
static_assert(sizeof(orv_ips_idref_mutex_names) / sizeof(orv_ips_idref_mutex_names[0]) ==
              ORV_IPS_IDREF_TYPE_CMD_LOCAL + 1);

orv_status_t orv_ips_idref_internal_init(orv_ips_idref_internal_t *internal, orv_ips_idref_type_t type)
{
    // Starts at zero; the insert that follows adds the table's count and makes it 1.
    internal->ref_count = 0;
    internal->dont_destroy = ORV_FALSE;
    // The unsigned comparison also sends a negative type to the generic name instead of indexing
    // before the array.
    const char *name = (unsigned)type <= ORV_IPS_IDREF_TYPE_CMD_LOCAL ? orv_ips_idref_mutex_names[type]
                                                                      : orv_ips_idref_mutex_names[0];
    return _orv_mutex_init(&internal->idref_int_mutex, name, ORV_FALSE, 0, ORV_FILE_LINE);
}

orv_status_t orv_ips_idref_init_mod(void)
{
    return ORV_OK;
}

// The entry is linked into the chain as it is, so its storage must stay valid until the removal.
// For an entry inside the object, dont_free has to be set by then, or removal would hand it to the
// entry pool.
orv_status_t orv_ips_idref_insert_noalloc_impl(orv_ips_id_table_t *tab, orv_ips_idref_type_t type,
                                               orv_uint32_t id_s, orv_uint32_t id_cmd, void *object,
                                               orv_bool_t pre_initted, orv_ips_idref_t *entry)
{
    orv_ips_idref_init(entry, type, id_s, id_cmd, object);
    orv_uint32_t hval = orv_ips_idref_hval(tab, entry);
    orv_spinlock_t *lock = orv_ips_idref_chain_lock(tab, hval);
    orv_ips_idref_internal_t *internal = orv_ips_idref_internal(tab, object);
    orv_spinlock_lock(lock);
    // A pre-initialised object must already have a working mutex and a valid count, since both are
    // used as they are.
    if (!pre_initted) {
        orv_status_t st = orv_ips_idref_internal_init(internal, type);
        if (st != ORV_OK) {
            orv_spinlock_unlock(lock);
            ORV_IPS_LOG_FAILURE("idref insert impl", st);
            return st;
        }
    }
    // Counted before the entry is linked, so whoever finds it finds an object with at least one
    // count.
    __atomic_add_fetch(&internal->ref_count, 1, __ATOMIC_ACQ_REL);
    orv_smp_hash_insert_nolock(tab->table, hval, entry, 0);
    orv_spinlock_unlock(lock);
    return ORV_OK;
}

orv_status_t orv_ips_idref_insert_impl(orv_ips_id_table_t *tab, orv_ips_idref_type_t type, orv_uint32_t id_s,
                                       orv_uint32_t id_cmd, void *object, orv_bool_t pre_initted, const char *file,
                                       int line)
{
    // The entry comes from the pool, so removal has to give it back.
    orv_ips_idref_internal(tab, object)->dont_free = ORV_FALSE;
    orv_ips_idref_t *entry = nullptr;
    orv_status_t st = _orv_ips_mem_idref_get(&entry, file, line);
    if (st != ORV_OK)
        return st;
    st = orv_ips_idref_insert_noalloc_impl(tab, type, id_s, id_cmd, object, pre_initted, entry);
    // A failed insert has not linked the entry, so it can go straight back.
    if (st != ORV_OK)
        orv_ips_mem_idref_put(entry);
    return st;
}

orv_status_t orv_ips_idref_remove_impl(orv_ips_id_table_t *tab, orv_uint32_t id_s, orv_uint32_t id_cmd,
                                       orv_ips_idref_type_t type, const char *file, int line)
{
    return orv_ips_idref_remove_common(tab, nullptr, id_s, id_cmd, type, false);
}

orv_status_t orv_ips_idref_cmd_remove_impl(orv_ips_id_table_t *tab, orv_ips_idref_t *sidref, orv_uint32_t id_s,
                                           orv_uint32_t id_cmd, orv_ips_idref_type_t type, const char *file,
                                           int line)
{
    // If this removal frees the command, sidref's session lock is given up around the free call
    // and then taken again at the same depth.
    return orv_ips_idref_remove_common(tab, sidref, id_s, id_cmd, type, true);
}

/* ---- references -------------------------------------------------------------- */

orv_status_t orv_ips_idref_ref_impl(orv_ips_id_table_t *tab, orv_ips_idref_t *ref, const char *file, int line)
{
    // Resolving twice through one record would add a second count that its single unref could not
    // return.
    if (ref->ptr != nullptr)
        return ORV_IPS_E_ALREADY_REFERENCED;
    orv_uint32_t hval = orv_ips_idref_hval(tab, ref);
    orv_spinlock_t *lock = orv_ips_idref_chain_lock(tab, hval);
    orv_spinlock_lock(lock);
    void *found = nullptr;
    orv_status_t st = orv_smp_hash_query_nolock(tab->table, ref, hval, &found);
    if (st != ORV_OK) {
        orv_spinlock_unlock(lock);
        return orv_ips_idref_translate_error(st, ref->type);
    }
    orv_ips_idref_t *entry = (orv_ips_idref_t *)found;
    ref->ptr = entry->ptr;
    // Raised under the chain lock that removal also needs, so the table's count cannot disappear
    // between the lookup and this step.
    __atomic_add_fetch(&orv_ips_idref_internal(tab, entry->ptr)->ref_count, 1, __ATOMIC_ACQ_REL);
    ref->type = entry->type;
    orv_spinlock_unlock(lock);
    return ORV_OK;
}

orv_status_t orv_ips_idref_ref_ptr_impl(orv_ips_id_table_t *tab, orv_ips_idref_t *ref, void *object,
                                        const char *file, int line)
{
    if (ref->ptr != nullptr)
        return ORV_IPS_E_ALREADY_REFERENCED;
    // No lookup takes place, so the caller must already be sure that the object is alive, for
    // instance through a count of its own. The ids in ref must be the object's own, because they
    // choose the chain lock here and again at the drop.
    orv_spinlock_t *lock = orv_ips_idref_chain_lock(tab, orv_ips_idref_hval(tab, ref));
    orv_spinlock_lock(lock);
    ref->ptr = object;
    __atomic_add_fetch(&orv_ips_idref_internal(tab, object)->ref_count, 1, __ATOMIC_ACQ_REL);
    orv_spinlock_unlock(lock);
    return ORV_OK;
}

void orv_ips_idref_unref_impl(orv_ips_id_table_t *tab, orv_ips_idref_t *ref, const char *file, int line)
{
    orv_ips_idref_unref_common(tab, nullptr, ref);
}

void orv_ips_idref_cmd_unref_impl(orv_ips_id_table_t *tab, orv_ips_idref_t *sidref, orv_ips_idref_t *ref,
                                  const char *file, int line)
{
    orv_ips_idref_unref_common(tab, sidref, ref);
}

orv_status_t orv_ips_idref_lock_impl(orv_ips_id_table_t *tab, orv_ips_idref_t *ref, const char *file, int line)
{
    // Only the first level takes the mutex; deeper calls through the same record just count. A
    // second record for the same object has its own depth and would block, even in the same
    // thread.
    if (orv_ips_idref_lock_count(ref) == 0) {
        if (ref->ptr == nullptr) {
            orv_status_t st = orv_ips_idref_ref_impl(tab, ref, file, line);
            if (st != ORV_OK)
                return st;
        }
        // The reference comes before the wait, so the object cannot be freed while this caller
        // sleeps on its mutex.
        _orv_mutex_lock(&orv_ips_idref_internal(tab, ref->ptr)->idref_int_mutex, file, line);
    }
    __atomic_add_fetch(&ref->lock_count, 1, __ATOMIC_ACQ_REL);
    return ORV_OK;
}

void orv_ips_idref_unlock(orv_ips_id_table_t *tab, orv_ips_idref_t *ref)
{
    // Unlocking an unlocked record does nothing, and the reference stays in every case; dropping
    // it is a separate call.
    if (orv_ips_idref_lock_count(ref) == 0)
        return;
    if (__atomic_sub_fetch(&ref->lock_count, 1, __ATOMIC_ACQ_REL) == 0)
        orv_mutex_unlock(&orv_ips_idref_internal(tab, ref->ptr)->idref_int_mutex);
}

void orv_ips_idref_release(orv_ips_id_table_t *tab, orv_ips_idref_t *ref, orv_uint32_t *saved)
{
    *saved = orv_ips_idref_lock_count(ref);
    if (*saved == 0)
        return;
    // Gives up all levels at once: a depth of 3 is saved as 3, set to 0, and the mutex is unlocked
    // a single time.
    __atomic_store_n(&ref->lock_count, 0, __ATOMIC_RELEASE);
    orv_mutex_unlock(&orv_ips_idref_internal(tab, ref->ptr)->idref_int_mutex);
}

orv_status_t orv_ips_idref_restore(orv_ips_id_table_t *tab, orv_ips_idref_t *ref, orv_uint32_t saved)
{
    // A saved depth of 0 means that the record was not locked at the release, so it is not locked
    // now either.
    if (saved == 0)
        return ORV_OK;
    if (ref->ptr == nullptr) {
        orv_status_t st = orv_ips_idref_ref_impl(tab, ref, ORV_FILE_LINE);
        if (st != ORV_OK)
            return st;
    }
    orv_mutex_lock(&orv_ips_idref_internal(tab, ref->ptr)->idref_int_mutex);
    __atomic_store_n(&ref->lock_count, saved, __ATOMIC_RELEASE);
    return ORV_OK;
}

orv_status_t _orv_ips_idref_s_cmd_lock(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref, const char *file, int line)
{
    orv_status_t st = orv_ips_idref_lock_impl(&orv_ips_ctx.nexus.session_table, sidref, file, line);
    if (st != ORV_OK)
        return st;
    st = orv_ips_idref_lock_impl(&orv_ips_ctx.nexus.cmd_table, cmdref, file, line);
    // Only the session lock is undone. Its reference stays in sidref even if this call resolved
    // it, so the caller must drop it on failure too.
    if (st != ORV_OK)
        orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, sidref);
    return st;
}

void orv_ips_idref_s_cmd_unlock(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref)
{
    // The reverse of the locking order; both references are kept.
    orv_ips_idref_unlock(&orv_ips_ctx.nexus.cmd_table, cmdref);
    orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, sidref);
}

/* ---- snapshots ---------------------------------------------------------------- */

orv_status_t orv_ips_idref_count_skip_aborted(void *entry, void *params)
{
    const orv_ips_idref_t *e = (const orv_ips_idref_t *)entry;
    orv_ips_idref_walk_params_t *p = (orv_ips_idref_walk_params_t *)params;
    // A sid of 0 counts the entries of all sessions.
    if (!e->abort_in_progress && (p->sid == 0 || e->id_s == p->sid))
        p->counter++;
    return ORV_OK;
}

orv_status_t orv_ips_idref_walk_for_abort(void *entry, void *params)
{
    orv_ips_idref_t *e = (orv_ips_idref_t *)entry;
    orv_ips_idref_walk_params_t *p = (orv_ips_idref_walk_params_t *)params;
    if (e->abort_in_progress || (p->sid != 0 && e->id_s != p->sid))
        return ORV_OK;
    // A full array ends the walk before this entry is marked, which leaves it for the next call.
    if (p->counter == p->list_max)
        return ORV_E_HASH_STOP;
    // Marked while all chain locks are held, so a later collecting call skips it and two callers
    // do not get the same entry.
    e->abort_in_progress = ORV_TRUE;
    // The copy carries ids without a pointer or a count. The object may be gone by the time the
    // caller resolves it.
    orv_ips_idref_init(&p->members[p->counter++], e->type, e->id_s, e->id_cmd, nullptr);
    return ORV_OK;
}

orv_status_t orv_ips_idref_list_walk(void *entry, void *params)
{
    const orv_ips_idref_t *e = (const orv_ips_idref_t *)entry;
    orv_ips_idref_walk_params_t *p = (orv_ips_idref_walk_params_t *)params;
    if (p->counter == p->list_max)
        return ORV_E_HASH_STOP;
    orv_ips_idref_init(&p->members[p->counter++], e->type, e->id_s, e->id_cmd, nullptr);
    return ORV_OK;
}

orv_status_t orv_ips_idref_list(orv_ips_id_table_t *tab, orv_uint32_t *count, orv_ips_idref_t **array)
{
    *count = 0;
    *array = nullptr;
    orv_uint32_t n = 0;
    orv_status_t st = orv_smp_hash_count(tab->table, 0, &n);
    if (st != ORV_OK || n == 0)
        return st;
    // Memory is allocated without the spinlocks, so the count can change before they are taken. It
    // is checked again under them: with 5 counted first and 6 found now, the array is freed and
    // one for 6 is tried.
    for (;;) {
        size_t bytes = (size_t)n * sizeof(orv_ips_idref_t);
        orv_ips_idref_t *a = (orv_ips_idref_t *)orv_malloc(bytes, ORV_MEM_POOL_ID__ORV_MAIN);
        if (a == nullptr)
            return ORV_E_NOMEM;
        orv_ips_idref_lock_all(tab);
        orv_uint32_t now = 0;
        st = orv_smp_hash_count_nolock(tab->table, 0, &now);
        if (st == ORV_OK && now != n) {
            orv_ips_idref_unlock_all(tab);
            orv_free(a, bytes, ORV_MEM_POOL_ID__ORV_MAIN);
            n = now;
            if (n == 0)
                return ORV_OK;
            continue;
        }
        orv_ips_idref_walk_params_t p = {0, 0, a, n};
        if (st == ORV_OK) {
            memset(a, 0, bytes);
            st = orv_smp_hash_walk_table_nolock(tab->table, orv_ips_idref_list_walk, &p, 0);
        }
        orv_ips_idref_unlock_all(tab);
        if (st != ORV_OK) {
            orv_free(a, bytes, ORV_MEM_POOL_ID__ORV_MAIN);
            return st;
        }
        *count = p.counter;
        *array = a;
        return ORV_OK;
    }
}

// Collects in batches: counts, allocates, then marks and copies. Each call hands out entries not
// marked before, so the caller can repeat it until the count comes back as 0, giving every array
// back through orv_ips_idref_list_put.
orv_status_t orv_ips_idref_list_partial_get_for_abort(orv_ips_id_table_t *tab, orv_uint32_t sid,
                                                      orv_uint32_t *count, orv_ips_idref_t **array)
{
    *count = 0;
    *array = nullptr;
    orv_ips_idref_walk_params_t p = {sid, 0, nullptr, 0};
    orv_ips_idref_lock_all(tab);
    orv_status_t st = orv_smp_hash_walk_table_nolock(tab->table, orv_ips_idref_count_skip_aborted, &p, 0);
    orv_ips_idref_unlock_all(tab);
    if (st != ORV_OK)
        return st;
    orv_uint32_t n = p.counter;
    bool reserve = false;
    orv_ips_idref_t *a = nullptr;
    for (;;) {
        if (n == 0)
            return ORV_OK;
        a = (orv_ips_idref_t *)orv_malloc((size_t)n * sizeof(orv_ips_idref_t), ORV_MEM_POOL_ID__ORV_MAIN);
        if (a == nullptr) {
            // Without memory the table's one built-in array is used, after waiting for its present
            // holder. A caller must therefore return it before it collects again, or it would wait
            // for itself.
            orv_mutex_lock(&tab->lock);
            while (tab->reserve_list_in_use)
                orv_cond_wait(&tab->cond, &tab->lock);
            tab->reserve_list_in_use = ORV_TRUE;
            orv_mutex_unlock(&tab->lock);
            a = tab->reserve_list;
            reserve = true;
            p.list_max = ORV_IPS_IDREF_RESERVE_LIST_SIZE;
            // Leaves the loop with all chain locks held, as the other way out does; the walk below
            // depends on that.
            orv_ips_idref_lock_all(tab);
            break;
        }
        orv_ips_idref_lock_all(tab);
        p.counter = 0;
        st = orv_smp_hash_walk_table_nolock(tab->table, orv_ips_idref_count_skip_aborted, &p, 0);
        // The array is later freed by the returned count, so it has to be filled completely. With
        // room for 10 and 7 entries left it is replaced by one for 7; with 12 entries, 10 are
        // taken and 2 stay unmarked.
        if (st == ORV_OK && p.counter < n) {
            orv_ips_idref_unlock_all(tab);
            orv_free(a, (size_t)n * sizeof(orv_ips_idref_t), ORV_MEM_POOL_ID__ORV_MAIN);
            n = p.counter;
            continue;
        }
        if (st != ORV_OK) {
            orv_ips_idref_unlock_all(tab);
            orv_free(a, (size_t)n * sizeof(orv_ips_idref_t), ORV_MEM_POOL_ID__ORV_MAIN);
            return st;
        }
        p.list_max = n;
        break;
    }
    memset(a, 0, (size_t)p.list_max * sizeof(orv_ips_idref_t));
    p.members = a;
    p.counter = 0;
    st = orv_smp_hash_walk_table_nolock(tab->table, orv_ips_idref_walk_for_abort, &p, 0);
    orv_ips_idref_unlock_all(tab);
    if (st == ORV_E_HASH_STOP)
        st = ORV_OK; /* the array is full: the rest comes with the next call */
    // The reserve path makes no recount, so everything may have gone by now. The list is handed
    // back at once, as the caller gets a null array and has nothing to return.
    if (st != ORV_OK || (reserve && p.counter == 0)) {
        orv_ips_idref_list_put(tab, p.list_max, a);
        return st;
    }
    *count = p.counter;
    *array = a;
    return ORV_OK;
}

void orv_ips_idref_list_put(orv_ips_id_table_t *tab, orv_uint32_t count, orv_ips_idref_t *array)
{
    if (array == nullptr)
        return;
    // The reserve list is recognised by its address and only marked free. Any other array must
    // come with the count it was returned with, because that gives the size to free.
    if (array == tab->reserve_list) {
        orv_mutex_lock(&tab->lock);
        tab->reserve_list_in_use = ORV_FALSE;
        // Waking one waiter is enough, as only one can have the list.
        orv_cond_signal(&tab->cond);
        orv_mutex_unlock(&tab->lock);
        return;
    }
    orv_free(array, (size_t)count * sizeof(orv_ips_idref_t), ORV_MEM_POOL_ID__ORV_MAIN);
}

orv_status_t orv_ips_idref_translate_error(orv_status_t status, orv_ips_idref_type_t type)
{
    // Only the not-found status depends on the type; all others pass unchanged, so an invalid type
    // reaches the panic below only with ORV_E_NOT_FOUND.
    if (status != ORV_E_NOT_FOUND)
        return status;
    switch (type) {
    case ORV_IPS_IDREF_TYPE_SESSION:
        return ORV_IPS_E_SESSION_NOT_FOUND;
    case ORV_IPS_IDREF_TYPE_CONNECTION:
        return ORV_IPS_E_CONNECTION_NOT_FOUND;
    case ORV_IPS_IDREF_TYPE_CMD:
    case ORV_IPS_IDREF_TYPE_CMD_LOCAL:
        return ORV_IPS_E_CMD_NOT_FOUND;
    default:
        orv_ips_log_error_internal(5, "idref translate error: invalid idref type code ~u\n", (unsigned)type);
        orv_panic("idref translate error: invalid idref type code");
    }
}
