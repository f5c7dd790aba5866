/*
 * The per-bucket-lock hash table. Invariants: each chain's stats.items
 * equals its length; every item sits in chain hval % numchains.
 */
#include "common/orv_smp_hash.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_hash_chain.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"

namespace {

// _orv_smp_hash_create refuses numchains 0, so the modulo is always defined.
orv_smp_hash_hdr_t *orv_smp_hash_hdr(orv_smp_hash_table_t *t, orv_uint32_t hval)
{
    return &t->chains[hval % t->numchains];
}

// The result of op is carried out past the unlock, so op has to return a value; a caller with
// nothing to report returns 0. Whatever op calls, such as matchfunc, runs with the lock held.
template <typename Op> auto orv_smp_hash_one(orv_smp_hash_table_t *t, orv_uint32_t hval, Op op)
{
    orv_spinlock_t *l = orv_smp_hash_chain_lock(t, hval);
    orv_spinlock_lock(l);
    auto r = op();
    orv_spinlock_unlock(l);
    return r;
}

// Two callers that need the whole table both start at lock 0, so they cannot each hold a lock the
// other waits for. orv_smp_hash_one holds a single lock and waits for no second one, so it cannot
// close a cycle either.
template <typename Op> auto orv_smp_hash_all(orv_smp_hash_table_t *t, Op op)
{
    for (auto &l : t->locks)
        orv_spinlock_lock(&l.spinlock);
    auto r = op();
    for (auto &l : t->locks)
        orv_spinlock_unlock(&l.spinlock);
    return r;
}

const char *const orv_smp_hash_lock_name = "&ht->locks[u].spinlock";

} // namespace

// The hash is reduced to a chain index first and only then to a lock index. Taking hval % 32
// directly would give one chain several locks: with 70 chains, hval 0 and hval 70 both land in
// chain 0 and here share lock 0, but 70 % 32 is 6.
orv_spinlock_t *orv_smp_hash_chain_lock(orv_smp_hash_table_t *t, orv_uint32_t hval)
{
    return &t->locks[(hval % t->numchains) % ORV_SMP_HASH_NLOCKS].spinlock;
}

orv_status_t orv_smp_hash_init(void)
{
    return ORV_OK;
}

void orv_smp_hash_shutdown(void) {}

orv_status_t _orv_smp_hash_create(orv_uint32_t numchains, orv_hash_matchfunc_t matchfunc,
                                  orv_hash_hashfunc_t hashfunc, orv_hash_cleanfunc_t cleanfunc, void *cleanrock,
                                  orv_vmoffset_t next_offset, orv_uint32_t options, orv_smp_hash_table_t **table,
                                  const char *name, const char *file, int line)
{
    *table = nullptr;
    if (numchains == 0)
        return ORV_E_INVAL;
    const size_t chains_size = (size_t)numchains * sizeof(orv_smp_hash_hdr_t);
    auto *t = (orv_smp_hash_table_t *)_orv_malloc_proc(sizeof(orv_smp_hash_table_t), ORV_TRUE,
                                                       ORV_MEM_POOL_ID__ORV_MAIN, file, line);
    auto *chains =
        (orv_smp_hash_hdr_t *)_orv_malloc_proc(chains_size, ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN, file, line);
    // Both allocations are tried before either is checked, so the failure path below tests each
    // pointer before freeing it.
    orv_status_t rc = (t == nullptr || chains == nullptr) ? ORV_E_NOMEM : ORV_OK;
    for (orv_uint32_t u = 0; rc == ORV_OK && u < ORV_SMP_HASH_NLOCKS; u++) {
        rc = _orv_spinlock_init(&t->locks[u].spinlock, orv_smp_hash_lock_name, file, line);
        // Only the locks already made are undone: a failure at u = 3 destroys 2, 1 and 0. u then
        // wraps and the outer u++ brings it back to 0, but the rc test, which comes first in the
        // condition, ends the loop.
        if (rc != ORV_OK)
            while (u-- > 0)
                _orv_spinlock_destroy(&t->locks[u].spinlock, orv_smp_hash_lock_name, file, line);
    }
    if (rc != ORV_OK) {
        if (chains != nullptr)
            _orv_free_proc(chains, chains_size, ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN, file, line);
        if (t != nullptr)
            _orv_free_proc(t, sizeof(*t), ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN, file, line);
        return rc;
    }
    // Zeroed headers are empty chains with zero counters, so items equals the chain length from
    // the start.
    memset(chains, 0, chains_size);
    t->chains = chains;
    t->numchains = numchains;
    t->matchfunc = matchfunc;
    t->hashfunc = hashfunc;
    t->cleanfunc = cleanfunc;
    t->cleanrock = cleanrock;
    t->next_offset = next_offset;
    t->options = options;
    t->name = name;
    t->create_file = file;
    t->create_line = line;
    *table = t;
    return ORV_OK;
}

void orv_smp_hash_destroy(orv_smp_hash_table_t *t)
{
    // Without a cleanfunc the items are left as they are, and nothing here releases them.
    if (t->cleanfunc != nullptr)
        for (orv_uint32_t c = 0; c < t->numchains; c++)
            orv_hash_chain::drain(&t->chains[c].chain, t->next_offset, t->cleanfunc, t->cleanrock);
    for (auto &l : t->locks)
        _orv_spinlock_destroy(&l.spinlock, orv_smp_hash_lock_name, ORV_FILE_LINE);
    // The size is worked out again from numchains and must match what create allocated. t goes
    // last because it holds both the pointer and the count.
    orv_free(t->chains, (size_t)t->numchains * sizeof(orv_smp_hash_hdr_t), ORV_MEM_POOL_ID__ORV_MAIN);
    orv_free(t, sizeof(*t), ORV_MEM_POOL_ID__ORV_MAIN);
}

void orv_smp_hash_insert_nolock(orv_smp_hash_table_t *t, orv_uint32_t hval, void *item, orv_uint32_t)
{
    orv_smp_hash_hdr_t *h = orv_smp_hash_hdr(t, hval);
    orv_hash_chain::push(&h->chain, item, t->next_offset);
    h->stats.items++;
    h->stats.inserts++;
}

void _orv_smp_hash_insert(orv_smp_hash_table_t *t, orv_uint32_t hval, void *item, orv_uint32_t flags, const char *,
                          int)
{
    orv_smp_hash_one(t, hval, [=] {
        orv_smp_hash_insert_nolock(t, hval, item, flags);
        return 0;
    });
}

// The search and the insert must happen under one hold of the lock; otherwise two threads could
// both find nothing and both insert. This search leaves the hit and miss counters alone.
orv_status_t orv_smp_hash_insert_unique_nolock(orv_smp_hash_table_t *t, void *matchinfo, orv_uint32_t hval,
                                               void *item, orv_uint32_t flags)
{
    if (orv_hash_chain::find(orv_smp_hash_hdr(t, hval)->chain, t->next_offset, t->matchfunc, matchinfo) != nullptr)
        return ORV_E_EXISTS;
    orv_smp_hash_insert_nolock(t, hval, item, flags);
    return ORV_OK;
}

orv_status_t _orv_smp_hash_insert_unique(orv_smp_hash_table_t *t, void *matchinfo, orv_uint32_t hval, void *item,
                                         orv_uint32_t flags, const char *, int)
{
    return orv_smp_hash_one(t, hval,
                            [=] { return orv_smp_hash_insert_unique_nolock(t, matchinfo, hval, item, flags); });
}

orv_status_t orv_smp_hash_query_nolock(orv_smp_hash_table_t *t, void *matchinfo, orv_uint32_t hval, void **item)
{
    // Even a lookup writes to the chain header, through its counters, so it needs the same lock as
    // an insert.
    orv_smp_hash_hdr_t *h = orv_smp_hash_hdr(t, hval);
    *item = orv_hash_chain::find(h->chain, t->next_offset, t->matchfunc, matchinfo);
    if (*item == nullptr) {
        h->stats.misses++;
        return ORV_E_NOT_FOUND;
    }
    h->stats.hits++;
    return ORV_OK;
}

orv_status_t _orv_smp_hash_query(orv_smp_hash_table_t *t, void *matchinfo, orv_uint32_t hval, orv_uint32_t,
                                 void **item, const char *, int)
{
    *item = nullptr;
    // The lock is released before the caller reads *item, so it does not keep another thread from
    // deleting that item afterwards.
    return orv_smp_hash_one(t, hval, [=] { return orv_smp_hash_query_nolock(t, matchinfo, hval, item); });
}

// The item is sought by its address, without matchfunc, in the chain of hval; an hval that leads
// to another chain gives ORV_E_NOT_FOUND even if the item is in the table. cleanfunc is not
// called, so the unlinked item is left to the caller.
orv_status_t orv_smp_hash_delete_nolock(orv_smp_hash_table_t *t, orv_uint32_t hval, void *item, orv_uint32_t)
{
    orv_smp_hash_hdr_t *h = orv_smp_hash_hdr(t, hval);
    if (!orv_hash_chain::unlink(&h->chain, item, t->next_offset))
        return ORV_E_NOT_FOUND;
    h->stats.items--;
    h->stats.normal_dels++;
    return ORV_OK;
}

orv_status_t _orv_smp_hash_delete(orv_smp_hash_table_t *t, orv_uint32_t hval, void *item, orv_uint32_t flags,
                                  const char *, int)
{
    return orv_smp_hash_one(t, hval, [=] { return orv_smp_hash_delete_nolock(t, hval, item, flags); });
}

orv_status_t orv_smp_hash_walk_table_nolock(orv_smp_hash_table_t *t, orv_hash_walkfunc_t walkfunc, void *walkrock,
                                            orv_uint32_t)
{
    bool stopped = false;
    for (orv_uint32_t c = 0; c < t->numchains && !stopped; c++) {
        orv_uint32_t removed = 0;
        stopped = orv_hash_chain::walk(&t->chains[c].chain, t->next_offset, walkfunc, walkrock, t->cleanfunc,
                                       t->cleanrock, &removed);
        // The counters are settled before the loop tests stopped, so removals in the chain where
        // the walk ended are counted too: 5 items with 2 removed before the stop leave items at 3
        // and add 2 to auto_dels.
        t->chains[c].stats.auto_dels += removed;
        t->chains[c].stats.items -= removed;
    }
    return stopped ? ORV_E_HASH_STOP : ORV_OK;
}

orv_status_t _orv_smp_hash_walk_table(orv_smp_hash_table_t *t, orv_hash_walkfunc_t walkfunc, void *walkrock,
                                      orv_uint32_t flags, const char *, int)
{
    return orv_smp_hash_all(t, [=] { return orv_smp_hash_walk_table_nolock(t, walkfunc, walkrock, flags); });
}

orv_status_t orv_smp_hash_count_nolock(orv_smp_hash_table_t *t, orv_uint32_t flags, orv_uint32_t *count)
{
    // Either this call's flags or the table's options can ask for walking. Both ways give the same
    // number while items matches the chain lengths; walking visits each item, the sum only the
    // headers.
    const bool walking = ((flags | t->options) & ORV_HASH_COUNT_BY_WALKING) != 0;
    orv_uint32_t n = 0;
    for (orv_uint32_t c = 0; c < t->numchains; c++)
        n += walking ? orv_hash_chain::length(t->chains[c].chain, t->next_offset) : t->chains[c].stats.items;
    *count = n;
    return ORV_OK;
}

orv_status_t _orv_smp_hash_count(orv_smp_hash_table_t *t, orv_uint32_t flags, orv_uint32_t *count, const char *,
                                 int)
{
    return orv_smp_hash_all(t, [=] { return orv_smp_hash_count_nolock(t, flags, count); });
}

orv_status_t orv_smp_hash_next_nolock(orv_smp_hash_table_t *t, orv_uint32_t hval, orv_uint32_t flags, void *item,
                                      void **next)
{
    orv_uint32_t count = 0;
    // The total is worked out only when item is null; calls that pass an item hand on 0 and are
    // spared the pass over the chains.
    if (item == nullptr)
        orv_smp_hash_count_nolock(t, flags, &count);
    return orv_hash_chain::next(t->numchains, t->next_offset, flags, hval, item, count,
                                [t](orv_uint32_t c) { return t->chains[c].chain; }, next);
}

orv_status_t _orv_smp_hash_next(orv_smp_hash_table_t *t, orv_uint32_t hval, orv_uint32_t flags, void *item,
                                void **next, const char *, int)
{
    return orv_smp_hash_all(t, [=] { return orv_smp_hash_next_nolock(t, hval, flags, item, next); });
}

// No lock is taken. An insert in another thread has a moment between its push and items++ when the
// two differ, so the result is meaningful only while nobody changes the table.
orv_status_t orv_smp_hash_confirm(orv_smp_hash_table_t *t)
{
    for (orv_uint32_t c = 0; c < t->numchains; c++)
        if (orv_hash_chain::length(t->chains[c].chain, t->next_offset) != t->chains[c].stats.items)
            return ORV_E_SYSTEM;
    return ORV_OK;
}

int orv_smp_hash_debug_locate_chains(orv_smp_hash_table_t *t)
{
    return orv_hash_chain::locate(t->numchains, [t](orv_uint32_t c) { return t->chains[c].chain; });
}
