/*
 * The variable-size hash table. Invariants: vh_items equals the number of
 * linked items (mirrored into vhs_items); every item sits in chain
 * vh_hval & (chain count - 1); the limits in the statistics are copies of
 * vh_limits. A failed resize keeps the old chains and limits and is only
 * counted: the table stays usable and the next qualifying change retries.
 */
#include "common/orv_vhash.h"

#include <stddef.h>
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_hash_chain.h"
#include "common/orv_hash_val.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"

namespace {

// The links live inside the caller's item at a fixed offset, so linking allocates nothing, and one
// holder can be in only one table at a time.
orv_vhash_holder_t *orv_vhash_holder(const orv_vhash_table_t *t, void *item)
{
    return (orv_vhash_holder_t *)((char *)item + t->vh_holder_offset);
}

// Largest power of two not above v: 13 has 28 leading zeros, giving 1 << 3 = 8. Zero is handled
// apart because __builtin_clz(0) is undefined.
orv_uint32_t orv_vhash_round_down(orv_uint32_t v)
{
    return v == 0 ? 0 : 1u << (31 - __builtin_clz(v));
}

void orv_vhash_adopt_limits(orv_vhash_table_t *t, const orv_vhash_limits_t &l)
{
    t->vh_limits = l;
    t->vh_stats.vhs_chain_count = l.vh_chain_count;
    t->vh_stats.vhs_items_min = l.vh_items_min;
    t->vh_stats.vhs_items_max = l.vh_items_max;
}

void orv_vhash_set_items(orv_vhash_table_t *t, orv_uint32_t n)
{
    t->vh_items = n;
    t->vh_stats.vhs_items = n;
}

// Fits the chain count to vh_items, so callers update the count first. It returns nothing, because
// the insert or delete that led here has already taken effect.
void orv_vhash_resize(orv_vhash_table_t *t)
{
    orv_vhash_limits_t l;
    _orv_vhash_limits(t->vh_items, 0, 0, 0, 0, &l);
    orv_uint32_t old_count = t->vh_limits.vh_chain_count;
    if (l.vh_chain_count == old_count) {
        orv_vhash_adopt_limits(t, l);
        return;
    }
    int size = (int)(l.vh_chain_count * sizeof(orv_vhash_hdr_t));
    auto *chains = (orv_vhash_hdr_t *)t->vh_malloc_func(size, t->vh_create_file, t->vh_create_line);
    if (chains == nullptr) {
        t->vh_stats.vhs_resize_fails++;
        return;
    }
    /* An allocator may let other callers in while it runs (one that drops
     * the caller's lock so that reclaim can re-enter): when the table was
     * resized or its item count moved to other chains meanwhile, this array
     * no longer fits; give it back and leave the resize to the next change. */
    orv_vhash_limits_t again;
    // Computed afresh from the current item count, since the first result may be stale once the
    // allocator returns.
    _orv_vhash_limits(t->vh_items, 0, 0, 0, 0, &again);
    if (t->vh_limits.vh_chain_count != old_count || again.vh_chain_count != l.vh_chain_count) {
        t->vh_free_func(chains, size, t->vh_create_file, t->vh_create_line);
        return;
    }
    memset(chains, 0, (size_t)size);
    orv_vhash_hdr_t *old = t->vh_chains;
    t->vh_chains = chains;
    // From here on nothing can fail: the old array stays reachable through old until its items are
    // moved.
    orv_vhash_adopt_limits(t, l);
    for (orv_uint32_t c = 0; c < old_count; c++) {
        while (void *item = old[c].vh_chain) {
            orv_vhash_holder_t *h = orv_vhash_holder(t, item);
            // The old link is read before vh_next is overwritten for the new chain; otherwise the
            // rest of the old chain would be lost.
            old[c].vh_chain = h->vh_next;
            // The stored hash makes calling back for the key unnecessary. The mask works because
            // chain counts are powers of two: hash 13 goes to chain 5 of 8, or chain 13 of 16.
            orv_vhash_hdr_t *dst = &chains[h->vh_hval & (l.vh_chain_count - 1)];
            h->vh_next = dst->vh_chain;
            dst->vh_chain = item;
        }
    }
    t->vh_free_func(old, (int)(old_count * sizeof(orv_vhash_hdr_t)), t->vh_create_file, t->vh_create_line);
    if (l.vh_chain_count > old_count)
        t->vh_stats.vhs_expands++;
    else
        t->vh_stats.vhs_shrinks++;
}

orv_vhash_hdr_t *orv_vhash_chain(orv_vhash_table_t *t, orv_uint32_t hval)
{
    return &t->vh_chains[hval & (t->vh_limits.vh_chain_count - 1)];
}

} // namespace

orv_status_t orv_vhash_init(void)
{
    return ORV_OK;
}

void orv_vhash_shutdown(void) {}

// Derives the chain count and the item range it serves; a zero argument takes a default (load
// factor 1, header 8 bytes, 4 chains at least). With defaults, 5 items round down to 4 chains,
// which is too few, so 8 are chosen with a range of 2 to 8.
void _orv_vhash_limits(orv_uint32_t item_count, orv_uint32_t load_factor, orv_uint32_t chain_header_size,
                       orv_uint32_t min_chain_count, int max_malloc_size, orv_vhash_limits_t *limits)
{
    const orv_uint32_t lf = load_factor ? load_factor : 1;
    const orv_uint32_t hdr = chain_header_size ? chain_header_size : 8;
    const orv_uint32_t minc = min_chain_count ? orv_vhash_round_down(min_chain_count) : 4;
    const orv_uint32_t maxmalloc = max_malloc_size <= 0 ? 2147483647u : (orv_uint32_t)max_malloc_size;
    const orv_uint32_t maxc = orv_vhash_round_down(maxmalloc / hdr);
    orv_uint32_t a = orv_vhash_round_down(item_count / lf);
    if (a * lf < item_count && a < maxc)
        a *= 2;
    if (a < minc)
        a = minc;
    if (a > maxc)
        a = maxc;
    limits->vh_chain_count = a;
    // At the smallest count there is nothing to shrink to, so a lower bound of 0 keeps deletes
    // from asking for a resize.
    if (a == minc) {
        limits->vh_items_min = 0;
        limits->vh_items_max = minc * lf;
    } else {
        limits->vh_items_max = a * lf;
        orv_uint32_t x = (a / 2) * lf + 1;
        // The lower bound is about half the count at which this size is first needed, so a table
        // near a boundary does not resize back and forth. Eight chains are reached at 5 items and
        // given up only below 2.
        limits->vh_items_min = x / 2;
        if (x > a * lf)
            limits->vh_items_max = 4294967295u;
    }
    // No larger array is allowed, so the upper bound is lifted and inserts stop asking for a
    // resize; chains just grow longer.
    if (a == maxc)
        limits->vh_items_max = 4294967295u;
}

// Takes both the table and its chains from malloc_func and sets *table only when both exist. The
// name and file pointers are kept, not copied, so the strings must outlive the table.
orv_status_t _orv_vhash_create(orv_vhash_match_func_t match_func, orv_vhash_clean_func_t clean_func,
                               void *clean_rock, orv_vhash_malloc_func_t malloc_func,
                               orv_vhash_free_func_t free_func, orv_vmoffset_t holder_offset,
                               orv_vhash_table_t **table, const char *name, const char *file, int line)
{
    *table = nullptr;
    auto *t = (orv_vhash_table_t *)malloc_func((int)sizeof(orv_vhash_table_t), file, line);
    if (t == nullptr)
        return ORV_E_NOMEM;
    memset(t, 0, sizeof(*t));
    t->vh_match_func = match_func;
    t->vh_clean_func = clean_func;
    t->vh_clean_rock = clean_rock;
    t->vh_holder_offset = holder_offset;
    t->vh_name = name;
    t->vh_create_file = file;
    t->vh_create_line = line;
    t->vh_malloc_func = malloc_func;
    t->vh_free_func = free_func;
    // The same limits that _orv_vhash_limits gives for an empty table; the fifth insert is the
    // first to trigger a resize.
    orv_vhash_adopt_limits(t, {4, 0, 4});
    int size = (int)(4 * sizeof(orv_vhash_hdr_t));
    t->vh_chains = (orv_vhash_hdr_t *)malloc_func(size, file, line);
    if (t->vh_chains == nullptr) {
        free_func(t, (int)sizeof(orv_vhash_table_t), file, line);
        return ORV_E_NOMEM;
    }
    memset(t->vh_chains, 0, (size_t)size);
    *table = t;
    return ORV_OK;
}

// Without a clean function the items are left untouched and still belong to the caller. The table
// is freed last because it holds the free function and the arguments for it.
void orv_vhash_destroy(orv_vhash_table_t *t)
{
    const orv_uint32_t n = t->vh_limits.vh_chain_count;
    if (t->vh_clean_func != nullptr) {
        for (orv_uint32_t c = 0; c < n; c++) {
            while (void *item = t->vh_chains[c].vh_chain) {
                // Unlinked before the call, since the clean function may free the item and its
                // link with it.
                t->vh_chains[c].vh_chain = orv_vhash_holder(t, item)->vh_next;
                t->vh_clean_func(item, t->vh_clean_rock);
            }
        }
    }
    t->vh_free_func(t->vh_chains, (int)(n * sizeof(orv_vhash_hdr_t)), t->vh_create_file, t->vh_create_line);
    t->vh_free_func(t, (int)sizeof(orv_vhash_table_t), t->vh_create_file, t->vh_create_line);
}

// Does not look for duplicates. The new item becomes the head of its chain, so a search meets the
// newest first.
void orv_vhash_insert_nolock(orv_vhash_table_t *t, orv_uint32_t hval, void *item)
{
    orv_vhash_hdr_t *chain = orv_vhash_chain(t, hval);
    orv_vhash_holder_t *h = orv_vhash_holder(t, item);
    h->vh_hval = hval;
    h->vh_next = chain->vh_chain;
    chain->vh_chain = item;
    orv_vhash_set_items(t, t->vh_items + 1);
    t->vh_stats.vhs_inserts++;
    if (t->vh_items > t->vh_limits.vh_items_max)
        orv_vhash_resize(t);
}

// A null result from the match function means "equal". It is asked about each item in the chain,
// including those with another hash, so it must compare the full key. On a duplicate the table is
// unchanged.
orv_status_t orv_vhash_insert_unique_nolock(orv_vhash_table_t *t, void *match_rock, orv_uint32_t hval, void *item)
{
    for (void *p = orv_vhash_chain(t, hval)->vh_chain; p != nullptr; p = orv_vhash_holder(t, p)->vh_next)
        if (t->vh_match_func(match_rock, p) == nullptr)
            return ORV_E_EXISTS;
    orv_vhash_insert_nolock(t, hval, item);
    return ORV_OK;
}

// Finds the item by address, not by key, in the chain hval selects; pass the hash it was inserted
// with. The clean function is not called, so the item goes back to the caller.
orv_status_t orv_vhash_delete_nolock(orv_vhash_table_t *t, orv_uint32_t hval, void *item)
{
    // Following the address of each link lets the head and a middle item be removed by the same
    // assignment.
    for (void **link = &orv_vhash_chain(t, hval)->vh_chain; *link != nullptr;
         link = &orv_vhash_holder(t, *link)->vh_next) {
        if (*link == item) {
            *link = orv_vhash_holder(t, item)->vh_next;
            orv_vhash_holder(t, item)->vh_next = nullptr;
            orv_vhash_set_items(t, t->vh_items - 1);
            t->vh_stats.vhs_normal_dels++;
            if (t->vh_items < t->vh_limits.vh_items_min)
                orv_vhash_resize(t);
            return ORV_OK;
        }
    }
    return ORV_E_NOT_FOUND;
}

// The callback's code decides: delete removes the item, stop ends the walk with the item kept, and
// anything else goes on. The callback must not free the item, because its link is read afterwards;
// the clean function is the place for that.
orv_vhash_status_t orv_vhash_walk_nolock(orv_vhash_table_t *t, orv_vhash_walk_func_t walk_func, void *walk_rock)
{
    orv_uint32_t removed = 0;
    bool stopped = false;
    for (orv_uint32_t c = 0; c < t->vh_limits.vh_chain_count && !stopped; c++) {
        void **link = &t->vh_chains[c].vh_chain;
        while (*link != nullptr) {
            void *item = *link;
            orv_status_t rc = orv_vhash_status_code(walk_func(item, walk_rock));
            if (rc == ORV_E_VHASH_DELETE) {
                *link = orv_vhash_holder(t, item)->vh_next;
                orv_vhash_holder(t, item)->vh_next = nullptr;
                if (t->vh_clean_func != nullptr)
                    t->vh_clean_func(item, t->vh_clean_rock);
                removed++;
            } else if (rc == ORV_E_VHASH_STOP) {
                stopped = true;
                break;
            } else {
                link = &orv_vhash_holder(t, item)->vh_next;
            }
        }
    }
    // Count and size are settled only after the loop, because a resize during it would free the
    // array that link points into. Removals before a stop are counted too.
    t->vh_stats.vhs_auto_dels += removed;
    orv_vhash_set_items(t, t->vh_items - removed);
    if (t->vh_items < t->vh_limits.vh_items_min)
        orv_vhash_resize(t);
    return stopped ? orv_vhash_status(ORV_E_VHASH_STOP) : nullptr;
}

// The offset passed is that of the next link from the start of the item: the holder's offset plus
// the link's place within the holder.
void orv_vhash_next_nolock(orv_vhash_table_t *t, orv_uint32_t hval, void *item, orv_uint32_t flags, void **next)
{
    (void)orv_hash_chain::next(t->vh_limits.vh_chain_count, t->vh_holder_offset + offsetof(orv_vhash_holder_t, vh_next),
                               flags, hval, item, t->vh_items, [t](orv_uint32_t c) { return t->vh_chains[c].vh_chain; },
                               next);
}

void orv_vhash_count_nolock(orv_vhash_table_t *t, orv_uint32_t *count)
{
    *count = t->vh_items;
}

void _orv_vhash_get_name_nolock(orv_vhash_table_t *t, const char **name)
{
    *name = t->vh_name;
}

// Hands out the live counters, not a snapshot: they change with later operations and are gone
// after orv_vhash_destroy.
void _orv_vhash_get_stats_nolock(orv_vhash_table_t *t, orv_vhash_stats_t **stats)
{
    *stats = &t->vh_stats;
}

orv_uint32_t orv_vhash_val_string(const char *string, orv_uint32_t hval)
{
    return orv_hash_val_string(string, hval);
}

// Compares the number of linked items with vh_items; it does not check that each item is in the
// chain its hash selects.
orv_status_t orv_vhash_confirm(orv_vhash_table_t *t)
{
    orv_uint32_t n = 0;
    for (orv_uint32_t c = 0; c < t->vh_limits.vh_chain_count; c++)
        for (void *p = t->vh_chains[c].vh_chain; p != nullptr; p = orv_vhash_holder(t, p)->vh_next)
            n++;
    return n == t->vh_items ? ORV_OK : ORV_E_SYSTEM;
}

int orv_vhash_debug_locate_chains(orv_vhash_table_t *t)
{
    return orv_hash_chain::locate(t->vh_limits.vh_chain_count,
                                  [t](orv_uint32_t c) { return t->vh_chains[c].vh_chain; });
}

void orv_vhash_get_sizes(orv_uint32_t *table_size, orv_uint32_t *chain_header_size)
{
    *table_size = (orv_uint32_t)sizeof(orv_vhash_table_t);
    *chain_header_size = (orv_uint32_t)sizeof(orv_vhash_hdr_t);
}

// Pairs with orv_vhash_free: both name the same pool, and the table passes back the size it asked
// for.
void *orv_vhash_malloc(int size, const char *file, int line)
{
    return _orv_malloc_proc((size_t)size, ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN, file, line);
}

void orv_vhash_free(void *addr, int size, const char *file, int line)
{
    _orv_free_proc(addr, (size_t)size, ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN, file, line);
}
