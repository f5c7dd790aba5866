/*
 * The single-lock hash table. Invariants: stats.items equals the number of
 * linked items; every item sits in chain hval % numchains; lock_file and
 * lock_line name the last locked caller while the lock is held.
 */
#include "common/orv_hash.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_hash_chain.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"

namespace {

// Returns the address of the chain's head, so callers can relink the chain through it as well as
// read it. With 8 chains, hval 13 gives chain 5, and so does hval 5; telling such items apart is
// left to the match function or the item's address.
void **orv_hash_head(orv_hash_table_t *t, orv_uint32_t hval)
{
    return &t->chains[hval % t->numchains].chain;
}

/* Runs op under the table's lock, recording the caller. */
template <typename Op> auto orv_hash_locked(orv_hash_table_t *t, const char *file, int line, Op op)
{
    // The caller's position is written after the lock is taken, so two callers cannot mix their
    // file and line. It is not cleared on release and then still names the last holder.
    orv_spinlock_lock(&t->spinlock);
    t->lock_file = file;
    t->lock_line = line;
    // The result is kept in a variable so that it can be returned after the unlock. An op
    // therefore has to return a value, which is why lambdas with nothing to report return 0.
    auto r = op();
    orv_spinlock_unlock(&t->spinlock);
    return r;
}

} // namespace

// Lock, chains and counters belong to each table, so there is no module-wide state to set up or
// tear down.
orv_status_t orv_hash_init(void)
{
    return ORV_OK;
}

void orv_hash_shutdown(void) {}

// Sets up a table in memory the caller provides, both the record and the chain array. It takes no
// lock, so the table must not be visible to other threads until this returns ORV_OK.
orv_status_t _orv_hash_create_static(orv_uint32_t numchains, orv_hash_hdr_t *chains, orv_hash_matchfunc_t matchfunc,
                                     orv_hash_hashfunc_t hashfunc, orv_hash_cleanfunc_t cleanfunc, void *cleanrock,
                                     size_t next_size, orv_vmoffset_t next_offset, orv_uint32_t options,
                                     orv_hash_table_t *t, const char *name, const char *file, int line)
{
    // The link inside an item has to be able to hold a pointer. The size is checked here and not
    // stored; later operations use just next_offset.
    ORV_ASSERT(next_size >= sizeof(void *));
    // Chain selection divides by numchains, so zero would be a division by zero.
    ORV_ASSERT(numchains >= 1);
    memset(&t->stats, 0, sizeof(t->stats));
    memset(chains, 0, (size_t)numchains * sizeof(*chains));
    t->create_file = file;
    t->create_line = line;
    /* The table's name names its lock: each table is a lock class. */
    orv_status_t rc = _orv_spinlock_init(&t->spinlock, name != nullptr ? name : "&ht->spinlock", file, line);
    // The chain pointer and callbacks are not yet stored at this point, so a table whose setup
    // failed must not be used or destroyed.
    if (rc != ORV_OK)
        return rc;
    t->chains = chains;
    t->matchfunc = matchfunc;
    t->hashfunc = hashfunc;
    t->cleanfunc = cleanfunc;
    t->cleanrock = cleanrock;
    t->next_offset = next_offset;
    t->numchains = numchains;
    t->options = options;
    // The pointer is stored, not the text, so the name must stay valid for as long as the table
    // uses it.
    t->name = name;
    t->lock_file = nullptr;
    t->lock_line = 0;
    return ORV_OK;
}

// Allocates the record and the chain array, then leaves the rest to _orv_hash_create_static. The
// caller's pointer stays null unless everything succeeded.
orv_status_t _orv_hash_create(orv_uint32_t numchains, orv_hash_matchfunc_t matchfunc, orv_hash_hashfunc_t hashfunc,
                              orv_hash_cleanfunc_t cleanfunc, void *cleanrock, size_t next_size,
                              orv_vmoffset_t next_offset, orv_uint32_t options, orv_hash_table_t **table,
                              const char *name, const char *file, int line)
{
    // orv_hash_destroy uses this bit to decide whether to free the memory, so a heap table
    // carrying it would leak.
    ORV_ASSERT(!(options & ORV_HASH_OPTION_STATIC));
    *table = nullptr;
    const size_t chains_size = (size_t)numchains * sizeof(orv_hash_hdr_t);
    auto *t = (orv_hash_table_t *)_orv_malloc_proc(sizeof(orv_hash_table_t), ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN,
                                                   file, line);
    auto *chains = (orv_hash_hdr_t *)_orv_malloc_proc(chains_size, ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN, file, line);
    // Both allocations are tried before either is checked, so the cleanup below has to cope with
    // one of them being null.
    orv_status_t rc = (t == nullptr || chains == nullptr) ? ORV_E_NOMEM : ORV_OK;
    if (rc == ORV_OK)
        rc = _orv_hash_create_static(numchains, chains, matchfunc, hashfunc, cleanfunc, cleanrock, next_size,
                                     next_offset, options, t, name, file, line);
    if (rc != ORV_OK) {
        if (chains != nullptr)
            _orv_free_proc(chains, chains_size, ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN, file, line);
        if (t != nullptr)
            _orv_free_proc(t, sizeof(*t), ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN, file, line);
        return rc;
    }
    *table = t;
    return ORV_OK;
}

// Hands the remaining items to the clean function, then releases the lock and the memory. No other
// thread may still use the table, since the lock itself goes away.
void orv_hash_destroy(orv_hash_table_t *t)
{
    // Without a clean function the items are left untouched and remain the caller's to release.
    if (t->cleanfunc != nullptr) {
        // The clean function runs with the table's spinlock held.
        orv_hash_locked(t, ORV_FILE_LINE, [t] {
            for (orv_uint32_t c = 0; c < t->numchains; c++)
                orv_hash_chain::drain(&t->chains[c].chain, t->next_offset, t->cleanfunc, t->cleanrock);
            return 0;
        });
    }
    // The lock lives inside the record, so it is destroyed after its last use and before the
    // record is freed.
    _orv_spinlock_destroy(&t->spinlock, "&ht->spinlock", ORV_FILE_LINE);
    // A static table's memory belongs to whoever supplied it. For a heap table the chains go
    // first, because their address and size are read from the record.
    if (!(t->options & ORV_HASH_OPTION_STATIC)) {
        orv_free(t->chains, (size_t)t->numchains * sizeof(orv_hash_hdr_t), ORV_MEM_POOL_ID__ORV_MAIN);
        orv_free(t, sizeof(*t), ORV_MEM_POOL_ID__ORV_MAIN);
    }
}

// Links the item without looking for an equal one, so duplicates are accepted and counted. The
// caller holds the lock, and the flags are ignored. Deletion needs an hval that selects the same
// chain.
void orv_hash_insert_nolock(orv_hash_table_t *t, orv_uint32_t hval, void *item, orv_uint32_t)
{
    orv_hash_chain::push(orv_hash_head(t, hval), item, t->next_offset);
    t->stats.items++;
    t->stats.inserts++;
}

void _orv_hash_insert(orv_hash_table_t *t, orv_uint32_t hval, void *item, orv_uint32_t flags, const char *file,
                      int line)
{
    orv_hash_locked(t, file, line, [=] {
        orv_hash_insert_nolock(t, hval, item, flags);
        return 0;
    });
}

// The search and the insert must happen under one hold of the lock; otherwise two threads could
// both find nothing and both insert. On ORV_E_EXISTS the item is not linked, and the hit and miss
// counters are not touched.
orv_status_t orv_hash_insert_unique_nolock(orv_hash_table_t *t, void *matchinfo, orv_uint32_t hval, void *item,
                                           orv_uint32_t flags)
{
    if (orv_hash_chain::find(*orv_hash_head(t, hval), t->next_offset, t->matchfunc, matchinfo) != nullptr)
        return ORV_E_EXISTS;
    orv_hash_insert_nolock(t, hval, item, flags);
    return ORV_OK;
}

orv_status_t _orv_hash_insert_unique(orv_hash_table_t *t, void *matchinfo, orv_uint32_t hval, void *item,
                                     orv_uint32_t flags, const char *file, int line)
{
    return orv_hash_locked(t, file, line,
                           [=] { return orv_hash_insert_unique_nolock(t, matchinfo, hval, item, flags); });
}

// Counts a hit or a miss, so it writes to the table and needs exclusive access. The item returned
// stays linked.
orv_status_t orv_hash_query_nolock(orv_hash_table_t *t, void *matchinfo, orv_uint32_t hval, void **item)
{
    *item = orv_hash_chain::find(*orv_hash_head(t, hval), t->next_offset, t->matchfunc, matchinfo);
    if (*item == nullptr) {
        t->stats.misses++;
        return ORV_E_NOT_FOUND;
    }
    t->stats.hits++;
    return ORV_OK;
}

// The same search without the counters: it writes nothing to the table, so several readers can run
// it at once as long as writers are kept out.
orv_status_t orv_hash_query_shared_nolock(orv_hash_table_t *t, void *matchinfo, orv_uint32_t hval, void **item)
{
    *item = orv_hash_chain::find(*orv_hash_head(t, hval), t->next_offset, t->matchfunc, matchinfo);
    return *item != nullptr ? (orv_status_t)ORV_OK : (orv_status_t)ORV_E_NOT_FOUND;
}

orv_status_t _orv_hash_query(orv_hash_table_t *t, void *matchinfo, orv_uint32_t hval, orv_uint32_t, void **item,
                             const char *file, int line)
{
    *item = nullptr;
    return orv_hash_locked(t, file, line, [=] { return orv_hash_query_nolock(t, matchinfo, hval, item); });
}

// Removes this particular item, by address, from the chain hval selects. With 8 chains, an item
// inserted under 13 is not found under 6, because that searches chain 6 instead of 5. The clean
// function is not called, so the item goes back to the caller.
orv_status_t orv_hash_delete_nolock(orv_hash_table_t *t, orv_uint32_t hval, void *item, orv_uint32_t)
{
    if (!orv_hash_chain::unlink(orv_hash_head(t, hval), item, t->next_offset))
        return ORV_E_NOT_FOUND;
    t->stats.items--;
    t->stats.normal_dels++;
    return ORV_OK;
}

orv_status_t _orv_hash_delete(orv_hash_table_t *t, orv_uint32_t hval, void *item, orv_uint32_t flags,
                              const char *file, int line)
{
    return orv_hash_locked(t, file, line, [=] { return orv_hash_delete_nolock(t, hval, item, flags); });
}

// Finds and unlinks in one step, returning the item to the caller. A success counts as one hit and
// one normal delete, a failure as one miss.
orv_status_t orv_hash_delete_match_nolock(orv_hash_table_t *t, void *matchinfo, orv_uint32_t hval, void **item)
{
    orv_status_t st = orv_hash_query_nolock(t, matchinfo, hval, item);
    if (st != ORV_OK)
        return st;
    st = orv_hash_delete_nolock(t, hval, *item, 0);
    // The item was found in this very chain a moment ago, so failing to unlink it means the table
    // changed without the lock.
    ORV_ASSERT(st == ORV_OK);
    return st;
}

orv_status_t _orv_hash_delete_match(orv_hash_table_t *t, void *matchinfo, orv_uint32_t hval, orv_uint32_t,
                                    void **item, const char *file, int line)
{
    *item = nullptr;
    return orv_hash_locked(t, file, line, [=] { return orv_hash_delete_match_nolock(t, matchinfo, hval, item); });
}

// Visits the chains in order until the walk function asks to stop. Removals are summed over the
// chains and booked once at the end as auto_dels, so during the walk stats.items still includes
// items already removed.
orv_status_t orv_hash_walk_table_nolock(orv_hash_table_t *t, orv_hash_walkfunc_t walkfunc, void *walkrock,
                                        orv_uint32_t)
{
    orv_uint32_t removed = 0;
    bool stopped = false;
    for (orv_uint32_t c = 0; c < t->numchains && !stopped; c++)
        stopped = orv_hash_chain::walk(&t->chains[c].chain, t->next_offset, walkfunc, walkrock, t->cleanfunc,
                                       t->cleanrock, &removed);
    t->stats.auto_dels += removed;
    t->stats.items -= removed;
    // Stopping early gives ORV_E_HASH_STOP, which callers should not read as a failed walk:
    // removals made before the stop are kept and counted.
    return stopped ? ORV_E_HASH_STOP : ORV_OK;
}

orv_status_t _orv_hash_walk_table(orv_hash_table_t *t, orv_hash_walkfunc_t walkfunc, void *walkrock,
                                  orv_uint32_t flags, const char *file, int line)
{
    return orv_hash_locked(t, file, line, [=] { return orv_hash_walk_table_nolock(t, walkfunc, walkrock, flags); });
}

orv_status_t orv_hash_count_nolock(orv_hash_table_t *t, orv_uint32_t flags, orv_uint32_t *count)
{
    // Walking can be requested for one call through flags or for the table's lifetime through its
    // options. It costs a pass over the items, while the counter is a single read.
    if ((flags | t->options) & ORV_HASH_COUNT_BY_WALKING) {
        orv_uint32_t n = 0;
        for (orv_uint32_t c = 0; c < t->numchains; c++)
            n += orv_hash_chain::length(t->chains[c].chain, t->next_offset);
        *count = n;
    } else {
        *count = t->stats.items;
    }
    return ORV_OK;
}

orv_status_t _orv_hash_count(orv_hash_table_t *t, orv_uint32_t flags, orv_uint32_t *count, const char *file,
                             int line)
{
    return orv_hash_locked(t, file, line, [=] { return orv_hash_count_nolock(t, flags, count); });
}

orv_status_t orv_hash_next_nolock(orv_hash_table_t *t, orv_uint32_t hval, orv_uint32_t flags, void *item,
                                  void **next)
{
    orv_uint32_t count = 0;
    // The count is taken just for a null item; with an item given, the chain code receives 0.
    if (item == nullptr)
        orv_hash_count_nolock(t, flags, &count);
    return orv_hash_chain::next(t->numchains, t->next_offset, flags, hval, item, count,
                                [t](orv_uint32_t c) { return t->chains[c].chain; }, next);
}

orv_status_t _orv_hash_next(orv_hash_table_t *t, orv_uint32_t hval, orv_uint32_t flags, void *item, void **next,
                            const char *file, int line)
{
    // The lock covers one step, not a whole iteration. A caller that needs a stable sequence can
    // hold the lock from orv_hash_lock_pointer and use the nolock form.
    return orv_hash_locked(t, file, line, [=] { return orv_hash_next_nolock(t, hval, flags, item, next); });
}

// Recounts the linked items and compares the sum with stats.items. It takes no lock, so the caller
// must keep changes out, or a correct table may report ORV_E_SYSTEM. It does not check that items
// sit in the right chain.
orv_status_t orv_hash_confirm(orv_hash_table_t *t)
{
    orv_uint32_t n = 0;
    for (orv_uint32_t c = 0; c < t->numchains; c++)
        n += orv_hash_chain::length(t->chains[c].chain, t->next_offset);
    return n == t->stats.items ? ORV_OK : ORV_E_SYSTEM;
}

int orv_hash_lock_type(orv_hash_table_t *)
{
    return 3;
}

// Lets a caller group several nolock operations under one hold. Locking this way does not update
// lock_file and lock_line.
orv_spinlock_t *orv_hash_lock_pointer(orv_hash_table_t *t)
{
    return &t->spinlock;
}

int orv_hash_debug_locate_chains(orv_hash_table_t *t)
{
    return orv_hash_chain::locate(t->numchains, [t](orv_uint32_t c) { return t->chains[c].chain; });
}
