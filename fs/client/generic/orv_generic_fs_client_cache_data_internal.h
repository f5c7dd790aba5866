/* The data cache's module state and the steps its files share. */
#pragma once

#include <atomic>

#include "common/orv_freelist.h"
#include "common/orv_hash.h"
#include "fs/client/generic/orv_generic_fs_client_cache_data.h"

namespace orv_generic_cache_data {

using item_t = orv_generic_fs_client_cache_data_item_t;

/* An item's load state is set by the engines under its page lock with the
 * cache lock down, and read by lookups under the cache lock: one relaxed
 * word on both sides. */
inline orv_uint32_t load_state(item_t *item)
{
    return std::atomic_ref<orv_uint32_t>(item->state).load(std::memory_order_relaxed);
}
inline void set_load_state(item_t *item, orv_uint32_t state)
{
    std::atomic_ref<orv_uint32_t>(item->state).store(state, std::memory_order_relaxed);
}

struct module_t {
    orv_hash_table_t *table;
    orv_hash_table_t *object_table;
    orv_list_dl_holder_t *clean;
    orv_list_dl_holder_t *dirty;
    orv_list_dl_holder_t *spare;
    orv_uint32_t pages_in_use;
    orv_uint32_t max_num_of_pages;
    orv_uint64_t lookups; /* numbers each lookup, for its failed write-backs */
    /* Node uses that dirty items gave up under the lock, given back once
     * it is released (at most one per item in service). */
    orv_fs_client_cache_orvnode_t *node_releases[ORV_GENERIC_FS_CLIENT_CACHE_DATA_MAX_PAGES];
    orv_uint32_t node_release_count;
};
extern module_t m;
extern orv_mutex_t cache_data_lock; /* "&cache_data_lock" */
extern orv_freelist_t *freelist_cache_data;

/* The range request that a walk hands its procedure. */
struct range_t {
    orv_fs_client_cache_orvnode_t *node;
    orv_uint64_t start;
    orv_uint64_t end;
    orv_generic_fs_client_cache_data_range_cb_t callback;
    void *arg1;
    void *arg2;
};

/* The callback the client holds on the node now: what a write of its
 * items is done under. */
orv_int32_t held_cb_type(orv_fs_client_cache_orvnode_t *node);

void lock();
/* Releases the lock, then gives back the node uses queued meanwhile. */
void unlock();
/* The item's list: dirty or clean (lock held). */
orv_list_dl_holder_t *list_of(item_t *item);
/* Takes the item out of the table, once (lock held). */
void unhash(item_t *item);
/* Drops a use with the lock held; retires a dropped item at its last use. */
void release_locked(item_t *item);
/* The item is written: it is clean again (lock held). */
void mark_clean(item_t *item);
/* Writes [start, end) of a dirty item to its own object, the lock dropped
 * and the item pinned meanwhile (lock held on entry and on return): the
 * write's status, or 6502 when no I/O list could be made. *unchanged says
 * whether the item was neither re-dirtied nor picked up meanwhile. */
orv_status_t write_back(item_t *item, orv_uint64_t start, orv_uint64_t end, bool *unchanged);

} // namespace orv_generic_cache_data
