/*
 * The freelist front: creation and destruction, the global list of all
 * freelists, parameters, item sizes, slab charges, statistics, and the
 * module's start and stop.
 *
 * Invariants: a freelist joins the global list only once its creation can
 * no longer fail; the global count, the slab bytes and the count of
 * freelists destroyed with items outstanding are atomics because other
 * modules read them without the lock.
 */
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_delay.h"
#include "common/orv_error.h"
#include "common/orv_freelist_internal.h"
#include "common/orv_log.h"
#include "common/orv_thread_slot.h"

// Builds freelist records, lets the platform half complete them, and tracks them on one doubly
// linked global list. Creation validates, allocates and fills a record, passes it to
// orv_sys_freelist_create and links it last; destruction unlinks it first, then gives back
// charges, thread caches, items and the record. Item and size functions go through the procedures
// stored in the record, so they work with whichever implementation completed it. orv_freelist_init
// must succeed before a freelist can be created, and shutdown takes the module down in roughly the
// reverse order.
orv_spinlock_t orv_freelist_global_spinlock;
std::atomic<orv_uint32_t> orv_freelist_global_count_of_freelists{0};
std::atomic<orv_uint64_t> orv_freelist_mem_in_slabs{0};
std::atomic<orv_uint64_t> orv_freelist_outstanding_at_destroy{0};
orv_bool_t orv_freelist_report_stats = ORV_FALSE;
orv_bool_t orv_freelist_announce_unexported_stats = ORV_FALSE;
orv_bool_t orv_freelist_align = ORV_FALSE;
void (*orv_freelist_partition_release_proc)(orv_uint32_t, orv_uint32_t, orv_uint64_t) = nullptr;

orv_bool_t orv_freelist_initted = ORV_FALSE;
orv_bool_t orv_freelist_disable = ORV_FALSE;
orv_freelist_t *orv_freelist_head = nullptr;
orv_freelist_t *orv_freelist_tail = nullptr;
orv_freelist_t *orv_freelist_cursor = nullptr;
orv_bool_t orv_freelist_reclaim_all_running = ORV_FALSE;
static orv_uint32_t orv_freelist_next_id = 0;
// Tells shutdown whether the reclaim callback has to be removed, independently of
// orv_freelist_initted, which is still false when a start fails halfway.
static orv_bool_t orv_freelist_reclaim_registered = ORV_FALSE;

// ORV_FREELIST_FLAG_WIRE_SLAB counts as valid here so that creation can answer it with its own
// status instead of ORV_E_INVAL.
static constexpr orv_uint32_t orv_freelist_valid_in_flags =
    ORV_FREELIST_FLAG_NO_GROW | ORV_FREELIST_FLAG_SLAB_RETRY | ORV_FREELIST_FLAG_NO_RECLAIM |
    ORV_FREELIST_FLAG_WIRE_SLAB | ORV_FREELIST_FLAG_WIRE_SLAB_TRY;
static constexpr size_t orv_freelist_record_align = 64;

/* ---- global list ------------------------------------------------------------ */

void orv_freelist_global_join(orv_freelist_t *list)
{
    // Joining twice is harmless because the state bit ends the second call. The caller holds the
    // global spinlock.
    if (list->flags & ORV_FREELIST_STATE_ON_GLOBAL_LIST)
        return;
    list->fl_gnext = nullptr;
    list->fl_gprev = orv_freelist_tail;
    if (orv_freelist_tail != nullptr)
        orv_freelist_tail->fl_gnext = list;
    else
        orv_freelist_head = list;
    orv_freelist_tail = list;
    // Incremented before use, so the first freelist after a start gets id 1.
    list->freelist_unique_id = ++orv_freelist_next_id;
    // A null cursor means the list was empty or the cursor ran off its end; the new tail is then
    // the next candidate.
    if (orv_freelist_cursor == nullptr)
        orv_freelist_cursor = list;
    list->flags |= ORV_FREELIST_STATE_ON_GLOBAL_LIST;
    orv_freelist_global_count_of_freelists++;
}

void orv_freelist_global_leave(orv_freelist_t *list)
{
    if (!(list->flags & ORV_FREELIST_STATE_ON_GLOBAL_LIST))
        return;
    // The cursor must move on before the links are cleared, or it would keep pointing at a record
    // about to be freed. It becomes null when the tail leaves, and the next join sets it again.
    if (orv_freelist_cursor == list)
        orv_freelist_cursor = list->fl_gnext;
    if (list->fl_gprev != nullptr)
        list->fl_gprev->fl_gnext = list->fl_gnext;
    else
        orv_freelist_head = list->fl_gnext;
    if (list->fl_gnext != nullptr)
        list->fl_gnext->fl_gprev = list->fl_gprev;
    else
        orv_freelist_tail = list->fl_gprev;
    list->fl_gprev = list->fl_gnext = nullptr;
    orv_freelist_global_count_of_freelists--;
    list->flags &= ~ORV_FREELIST_STATE_ON_GLOBAL_LIST;
}

/* ---- create and destroy --------------------------------------------------------- */

static void orv_freelist_free_record(orv_freelist_t *list, const char *file, int line)
{
    // Frees the address the allocator returned, which can lie below list when the record was
    // aligned.
    _orv_free_proc(list->alloc_addr, list->alloc_sz, ORV_TRUE, list->mem_pool, file, line);
}

orv_status_t _orv_freelist_create(orv_uint32_t in_flags, size_t item_size, size_t max_items_allowed,
                                  size_t initial_items, orv_mem_pool_id_t mem_pool, orv_freelist_init_proc_t init_proc,
                                  orv_freelist_clean_proc_t clean_proc, void *init_clean_rock, orv_vmoffset_t offset,
                                  const char *file, int line, const char *name, orv_freelist_t **listp)
{
    *listp = nullptr;
    // Without a successful start the global spinlock and the platform half are not ready for use.
    if (!orv_freelist_initted)
        return ORV_E_NOT_INITTED;
    if ((in_flags & ~orv_freelist_valid_in_flags) != 0 || mem_pool < ORV_MEM_POOL_ID__ORV_DEBUG ||
        mem_pool > ORV_MEM_POOL_ID__LAST || item_size == 0)
        return ORV_E_INVAL;
    /* A pinned slab cannot be had here: refuse before anything is built or
     * linked, so the refused freelist never shows on the global list. */
    if (in_flags & ORV_FREELIST_FLAG_WIRE_SLAB)
        return ORV_E_NOT_IMPLEMENTED;

    // The extra 64 bytes leave room to move the record up to an aligned address inside the block.
    size_t alloc_sz = sizeof(orv_freelist_t) + (orv_freelist_align ? orv_freelist_record_align : 0);
    orv_bool_t reclaim = (in_flags & ORV_FREELIST_FLAG_NO_RECLAIM) ? ORV_FALSE : ORV_TRUE;
    void *block = _orv_malloc_proc(alloc_sz, reclaim, mem_pool, file, line);
    if (block == nullptr)
        return ORV_E_NOMEM;
    // Fields not filled below start as null or zero; orv_freelist_params_update, for one, relies
    // on a null procedure meaning that none is provided.
    memset(block, 0, alloc_sz);
    auto *list = (orv_freelist_t *)(orv_freelist_align ? orv_mem_get_next_aligned(block, orv_freelist_record_align)
                                                       : block);
    list->alloc_addr = block;
    list->alloc_sz = alloc_sz;
    list->mem_pool = mem_pool;
    list->max_items_allowed = list->max_items_allowed_cur = max_items_allowed;
    // Only these two creation flags are kept, because other bits of the same word hold state:
    // 0x10, for example, means ORV_FREELIST_STATE_SLAB_WIRED there. ORV_FREELIST_FLAG_NO_RECLAIM
    // has already been used for the record's allocation.
    list->flags = in_flags & (ORV_FREELIST_FLAG_NO_GROW | ORV_FREELIST_FLAG_SLAB_RETRY);
    // Rounds up to a multiple of 8: a request for 20 bytes gives (20 + 7) & ~7 = 24, while
    // stats.item_size below keeps the 20.
    list->item_size = list->item_size_real = (item_size + 7) & ~(size_t)7;
    list->offset = offset;
    // Only the pointers file and name are stored, so both strings must outlive the freelist.
    list->file = file;
    list->line = line;
    list->name = name;
    list->init_proc = init_proc;
    list->clean_proc = clean_proc;
    list->init_clean_rock = init_clean_rock;
    list->stats.item_size = item_size;
    // The link word of a cached item must fit inside the item: with 8-byte pointers and an item
    // size of 24, the largest offset is 16.
    ORV_ASSERT(offset + sizeof(void *) <= ((orv_vmoffset_t) list->item_size));

    orv_status_t status = orv_sys_freelist_create(list, initial_items, file, line);
    // The record is not linked yet, so it can be freed without the global lock or a wait for
    // reclaim.
    if (status != ORV_OK) {
        orv_freelist_free_record(list, file, line);
        return status;
    }
    orv_spinlock_lock(&orv_freelist_global_spinlock);
    orv_freelist_global_join(list);
    // Set in the same lock hold as the join, so nobody holding the lock finds the new freelist
    // linked but inactive.
    list->flags |= ORV_FREELIST_STATE_ACTIVE;
    orv_spinlock_unlock(&orv_freelist_global_spinlock);
    *listp = list;
    return ORV_OK;
}

void _orv_freelist_destroy(orv_freelist_t *list, const char *file, int line)
{
    // Must come before the lock is taken below, because the report takes the global spinlock
    // itself, and before the counters and lists are torn down.
    if (orv_freelist_report_stats)
        _orv_freelist_stats_report(list, ORV_LOG_INFO, ORV_LOG_PRINTONLY);
    if (orv_freelist_announce_unexported_stats && !(list->flags & ORV_FREELIST_STATE_STATS_EXPORTED))
        orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT,
                "orvfs: freelist: list ~p (%s) destroyed but stats were never exported ~S\n", (void *)list,
                list->name, 1u);

    orv_spinlock_lock(&orv_freelist_global_spinlock);
    list->flags &= ~ORV_FREELIST_STATE_ACTIVE;
    // Waits until no reclaim is working on this freelist. The lock is dropped for each sleep of
    // one millisecond, since reclaim_in_progress changes under that lock; the test is repeated
    // with the lock held, so the unlink follows a zero count directly.
    while (list->reclaim_in_progress != 0) {
        orv_spinlock_unlock(&orv_freelist_global_spinlock);
        orv_timespec_t ms = {0, 1000000};
        orv_sys_ts_delay(&ms, ORV_FALSE);
        orv_spinlock_lock(&orv_freelist_global_spinlock);
    }
    orv_freelist_global_leave(list);
    orv_spinlock_unlock(&orv_freelist_global_spinlock);

    // Returns the slab charge in each of the two slots. The charged bits are passed along, so they
    // may be cleared only after the loop; zeroing a slot keeps its amount from being returned
    // again.
    for (int i = 0; i < 2; i++) {
        if (list->slab_steal_partition[i] != 0 && list->slab_steal_amount[i] != 0) {
            if (orv_freelist_partition_release_proc != nullptr)
                orv_freelist_partition_release_proc(list->flags & ORV_FREELIST_STATE_SLAB_CHARGED,
                                                    list->slab_steal_partition[i], list->slab_steal_amount[i]);
            list->slab_steal_partition[i] = 0;
            list->slab_steal_amount[i] = 0;
        }
    }
    list->flags &= ~ORV_FREELIST_STATE_SLAB_CHARGED;

    // Counts still held in thread caches have to reach stats first, or the comparison below would
    // report leaks that do not exist. For example, 5 gets with 1 failure balance against 4 puts.
    orv_generic_freelist_tcache_drain(list);
    if (list->stats.get - list->stats.get_fail != list->stats.put)
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT,
                "orv_freelist_destroy: leaks detected in freelist %s. ~lu gets. ~lu gets_failed. ~lu puts.\n",
                list->name, (unsigned long)list->stats.get, (unsigned long)list->stats.get_fail,
                (unsigned long)list->stats.put);

    orv_sys_freelist_destroy(list, file, line);
    // Read after the platform teardown but before the record that holds it is freed.
    if (list->stats.outstanding != 0)
        orv_freelist_outstanding_at_destroy++;
    orv_freelist_free_record(list, file, line);
}

/* ---- item chains ---------------------------------------------------------------------- */

void *orv_freelist_chain_next(const orv_freelist_t *list, void *item)
{
    // The link word stores the address of the next link word, not of the next item. With offset
    // 16, a stored 0x2010 stands for the item at 0x2000.
    orv_freelist_holder_t *next = orv_freelist_link_of(list, item)->next;
    return next != nullptr ? orv_freelist_item_of(list, next) : nullptr;
}

void *_orv_freelist_get_list(orv_freelist_t *list, size_t nentries, const char *file, int line)
{
    if (nentries == 0)
        return nullptr;
    void *chain = nullptr;
    // One lock hold covers the whole batch; the 1 passed to get_proc and put_proc says that the
    // lock is already held.
    list->lock_proc(list);
    for (size_t i = 0; i < nentries; i++) {
        void *item = list->get_proc(list, 1, ORV_TRUE, 0, file, line);
        if (item == nullptr) {
            while (chain != nullptr) {
                // The successor must be read before the put, because a cached item's link word
                // belongs to the freelist again.
                void *next = orv_freelist_chain_next(list, chain);
                list->put_proc(list, chain, 1, 0, file, line);
                chain = next;
            }
            break;
        }
        // Items are pushed at the front, so getting A, B, C returns the chain C, B, A. The first
        // item gets a null link, which ends the chain.
        orv_freelist_link_of(list, item)->next = chain != nullptr ? orv_freelist_link_of(list, chain) : nullptr;
        chain = item;
    }
    list->unlock_proc(list);
    return chain;
}

/* ---- parameters, sizes, charges -------------------------------------------------------- */

void orv_freelist_params_get(orv_freelist_t *list, orv_freelist_params_t *params_p)
{
    list->lock_proc(list);
    params_p->max_items = list->max_items_allowed;
    params_p->initial_items = list->slab_items;
    // Reports the actual wired state; ORV_FREELIST_PARAMS_WIRE_TRY is a request and is not
    // returned.
    params_p->flags = (list->flags & ORV_FREELIST_STATE_SLAB_WIRED) ? (orv_uint32_t)ORV_FREELIST_PARAMS_WIRE : 0u;
    list->unlock_proc(list);
}

orv_status_t orv_freelist_params_update(orv_freelist_t *list, const orv_freelist_params_t *params)
{
    if (list->update_params_proc == nullptr)
        return ORV_E_NOT_IMPLEMENTED;
    return list->update_params_proc(list, params);
}

size_t orv_freelist_item_size_real(orv_freelist_t *list, void *item)
{
    return list->item_is_slabby_proc(list, item) ? list->item_size : list->item_size_real;
}

size_t orv_freelist_item_size_noslab(orv_freelist_t *list, void *item)
{
    // Slab items count as 0 because their memory belongs to the slab and not to a separate
    // allocation.
    return list->item_is_slabby_proc(list, item) ? 0 : list->item_size_real;
}

void orv_freelist_item_size_accum(orv_freelist_t *list, void *item, size_t *dyn_size_alloc_p,
                                  size_t *dyn_size_slab_p)
{
    // Adds to exactly one of the two totals without resetting either, so a caller can sum over
    // many items after zeroing both.
    if (list->item_is_slabby_proc(list, item))
        *dyn_size_slab_p += list->item_size;
    else
        *dyn_size_alloc_p += list->item_size_real;
}

void orv_freelist_slab_charged(orv_freelist_t *list, orv_uint32_t bits)
{
    list->lock_proc(list);
    // The mask keeps a caller from changing unrelated state bits through this function.
    list->flags |= bits & ORV_FREELIST_STATE_SLAB_CHARGED;
    list->unlock_proc(list);
}

void orv_freelist_slab_uncharged(orv_freelist_t *list, orv_uint32_t bits)
{
    list->lock_proc(list);
    list->flags &= ~(bits & ORV_FREELIST_STATE_SLAB_CHARGED);
    list->unlock_proc(list);
}

void orv_freelist_set_enable(orv_bool_t is_enabled)
{
    // The setting is frozen once the module has started, so freelists created during one run do
    // not differ in it.
    if (orv_freelist_initted) {
        orv_log((orv_log_prio_t)orv_mem_badop_log_level, orv_mem_badop_log_flags,
                "orv_freelist: attempt to orv_freelist_set_enable() from ~S when orv_freelist_initted\n", 1u);
        return;
    }
    orv_freelist_disable = is_enabled ? ORV_FALSE : ORV_TRUE;
}

orv_status_t orv_freelist_wire_slab(void) { return ORV_E_NOT_IMPLEMENTED; }
void orv_freelist_unwire_slab(void) {}

/* ---- statistics ------------------------------------------------------------------------------- */

void orv_freelist_stats_export(orv_freelist_t *list, orv_freelist_perf_stats_t *stats_p)
{
    orv_spinlock_lock(&orv_freelist_global_spinlock);
    list->stats.flags = list->flags;
    list->stats.max_items_allowed = list->max_items_allowed;
    list->stats.max_items_allowed_cur = list->max_items_allowed_cur;
    list->stats.slab_size = list->slab_size;
    // The division is valid because creation refuses an item size of zero.
    list->stats.slab_items = list->slab_size / list->item_size;
    *stats_p = list->stats;
    // The thread caches are merged into the caller's copy, not into list->stats; otherwise a
    // second export would count them again.
    orv_generic_freelist_stats_merge(list, stats_p);
    orv_spinlock_unlock(&orv_freelist_global_spinlock);
}

void _orv_freelist_stats_report(orv_freelist_t *list, int pri, int flags)
{
    orv_freelist_perf_stats_t stats;
    // Takes a snapshot first, so the logging below runs without the global spinlock.
    orv_freelist_stats_export(list, &stats);
    // Skips the first character of the name, which is the text of the listp argument: "&cache" is
    // printed as "cache".
    orv_log((orv_log_prio_t)pri, flags, "Stats for freelist %s (%s:%d):\n", list->name + 1, list->file, list->line);
    orv_freelist_perf_stats_t_log((orv_log_prio_t)pri, flags, "  ", &stats);
}

/* ---- start and stop ----------------------------------------------------------------------------- */

orv_status_t orv_freelist_init(void)
{
    orv_freelist_mem_in_slabs = 0;
    orv_freelist_next_id = 0;
    orv_freelist_head = orv_freelist_tail = orv_freelist_cursor = nullptr;
    orv_freelist_global_count_of_freelists = 0;
    orv_freelist_reclaim_all_running = ORV_FALSE;
    orv_status_t status = orv_spinlock_init(&orv_freelist_global_spinlock);
    if (status != ORV_OK)
        return status;
    status = _orv_mem_add_reclaim_cb(ORV_MEM_RECLAIM_TYPE_FREELIST, orv_generic_freelist_reclaim_mem, nullptr,
                                     ORV_FILE_LINE, "orv_generic_freelist_reclaim_mem");
    // Only the spinlock exists at this point, so it is undone directly.
    if (status != ORV_OK) {
        orv_spinlock_destroy(&orv_freelist_global_spinlock);
        return status;
    }
    orv_freelist_reclaim_registered = ORV_TRUE;
    status = orv_sys_freelist_init();
    if (status != ORV_OK) {
        // orv_freelist_initted is still false, so this removes the callback and the spinlock but
        // skips the platform shutdown.
        orv_freelist_shutdown();
        return status;
    }
    orv_freelist_initted = ORV_TRUE;
    // Installed last, with release order, so that a thread reading the hook with acquire order
    // also sees the finished start.
    orv_thread_slot_release_hook.store(orv_generic_freelist_thread_end, std::memory_order_release);
    return ORV_OK;
}

void orv_freelist_shutdown(void)
{
    /* An ending thread may be giving its caches back under the global lock,
     * which is destroyed below. */
    orv_thread_slot_release_hook_clear();
    if (orv_freelist_initted)
        orv_sys_freelist_shutdown();
    orv_freelist_initted = ORV_FALSE;
    if (orv_freelist_reclaim_registered) {
        // The callback must be gone before the spinlock is destroyed, since reclaim works under
        // that lock.
        _orv_mem_remove_reclaim_cb(orv_generic_freelist_reclaim_mem, nullptr, ORV_FILE_LINE,
                                   "orv_generic_freelist_reclaim_mem");
        orv_freelist_reclaim_registered = ORV_FALSE;
    }
    orv_spinlock_destroy(&orv_freelist_global_spinlock);
}
