/* The data cache's range walk and what runs over it: invalidation,
 * truncation, gathering dirty items into I/O lists and writing a node's
 * dirty items. */
#include <cstring>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_stor_obj_id.h"
#include "fs/client/generic/orv_generic_fs_client_cache_data_internal.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_llapi_io.h"
#include "fs/client/orv_fs_client_llapi_io_sync.h"

using namespace orv_generic_cache_data;

namespace {

// Units are a power of two, so masking with RANGE_UNIT - 1 rounds an offset down to its item's
// base: 300 & ~127 is 256.
constexpr orv_uint64_t RANGE_UNIT = ORV_GENERIC_FS_CLIENT_CACHE_DATA_BUFFER_SIZE;
// Used as a length from offset 0; walks that begin later subtract their start from it, so offset +
// length comes to this same value and the sum does not wrap.
constexpr orv_uint64_t RANGE_WHOLE_FILE = 0x7fffffffffffffffull;
/* A list gathers the items of one aligned window, as large as the largest
 * I/O the engines make over this cache. */
constexpr orv_uint64_t LIST_WINDOW = 256 * RANGE_UNIT;

// Compares object ids, not node pointers, so an item that another node of the same object put in
// service matches too.
bool of_node(const item_t *item, const orv_fs_client_cache_orvnode_t *node)
{
    return orv_stor_obj_id_same(item->obj_id, node->obj_id);
}

/* The walk with the lock held. */
orv_status_t range_locked(orv_fs_client_cache_orvnode_t *node, orv_uint64_t offset, orv_uint64_t length,
                          orv_generic_fs_client_cache_data_range_cb_t callback, void *arg1, void *arg2);

// The walk covers the whole item table, so items of other objects and items outside the range are
// passed over here before any use is taken. For a match the callback owns the new use: it either
// drops it with release_locked or hands it on, as add_buffer_to_iolist does. A callback that does
// neither would keep the item from ever retiring.
orv_status_t orv_generic_fs_client_cache_data_range_walkfunc(void *entry, void *rock)
{
    auto *item = static_cast<item_t *>(entry);
    auto *r = static_cast<range_t *>(rock);
    if (!of_node(item, r->node) || item->base_address < r->start || item->base_address >= r->end)
        return ORV_OK;
    item->use_count++;
    ORV_ASSERT(item->use_count >= 0);
    return r->callback(item, r->arg1, r->arg2);
}

orv_status_t range_locked(orv_fs_client_cache_orvnode_t *node, orv_uint64_t offset, orv_uint64_t length,
                          orv_generic_fs_client_cache_data_range_cb_t callback, void *arg1, void *arg2)
{
    // The start is rounded down and the end is exclusive: offset 100 with length 100 gives [0,
    // 255), which visits the bases 0 and 128. A range that stops on a unit boundary also reaches
    // the item beginning there: offset 0 with length 128 gives 128 | 127 = 255, so base 128 is
    // visited.
    range_t r = {node, offset & ~(RANGE_UNIT - 1), (offset + length) | (RANGE_UNIT - 1), callback, arg1, arg2};
    /* A callback may retire the item it was given: the table unlinks it
     * from its chain and leaves its own link, which the walk follows on. */
    (void)orv_hash_walk_table_nolock(m.table, orv_generic_fs_client_cache_data_range_walkfunc, &r, 0);
    return ORV_OK;
}

/* Collects the dirty items into a chain; a chained item keeps its use. */
orv_status_t collect(orv_fs_client_cache_orvnode_t *node, orv_uint64_t offset, orv_uint64_t length,
                     orv_fs_client_llapi_io_list_t **head)
{
    // The cache lock must be held. The node is passed as the second argument because new lists
    // need an owner.
    return range_locked(node, offset, length, orv_generic_fs_client_cache_data_add_buffer_to_iolist, head, node);
}

/* Gives back the uses of every item of the chain and the chain itself. */
void put_chain(orv_fs_client_llapi_io_list_t **head, bool written)
{
    // An item becomes clean only if its dirty sequence still equals the one noted when it was
    // collected. Collected at 5 and dirtied again during the write, it stands at 6 and stays
    // dirty, so the newer bytes get a later write.
    lock();
    for (orv_fs_client_llapi_io_list_t *l = *head; l != nullptr; l = l->next) {
        for (auto *it = orv_fs_client_llapi_io_iolist_first_item(l); it != nullptr;) {
            auto *item = static_cast<item_t *>(it->cache_data);
            if (written && item->dirty && item->dirty_seq == item->collected_seq)
                mark_clean(item);
            // This may retire the cache item, but the list entry pointing to it lives on until the
            // chain is put back below, so stepping on from it still works.
            release_locked(item);
            void *next = nullptr;
            orv_list_dl_next(&l->items, it, &next);
            it = static_cast<orv_fs_client_llapi_io_list_item_t *>(next);
        }
    }
    unlock();
    orv_fs_client_llapi_io_putback_iolist(head);
}

// Reports through arg1 and gives back the walk's use whether or not the item is dirty.
orv_status_t dirty_test(item_t *item, void *arg1, void *)
{
    if (item->dirty)
        *static_cast<bool *>(arg1) = true;
    release_locked(item);
    return ORV_OK;
}

/* One item at or past a length the file lost (lock held). */
orv_status_t past_end_callback(item_t *item, void *arg1, void *)
{
    const orv_uint64_t length = *static_cast<const orv_uint64_t *>(arg1);
    /* Held throughout: no engine locks the item meanwhile. */
    orv_mutex_lock(&item->lock);
    // Lock order is the cache lock first, then the item's own mutex.
    if (!item->page_locked) {
        // With length 300 and a dirty item at 256, keep is 44: bytes 44 to 127 of the buffer
        // become zero. A dirty range [260, 384) is cut to [260, 300), while [310, 384) lies wholly
        // past the end and leaves nothing to write, so the item turns clean.
        if (item->base_address < length && item->dirty) {
            const orv_uint64_t keep = length - item->base_address;
            memset(item->buffer + keep, 0, (size_t)(RANGE_UNIT - keep));
            if (item->dirty_start >= length)
                mark_clean(item);
            else if (item->dirty_end > length)
                item->dirty_end = length;
        } else {
            item->dropped = 1;
        }
    }
    // The mutex is part of the item, so it is given up before the release that may retire the
    // item.
    orv_mutex_unlock(&item->lock);
    release_locked(item);
    return ORV_OK;
}

} // namespace

orv_status_t orv_generic_fs_client_cache_data_range(orv_fs_client_cache_orvnode_t *node, orv_uint64_t offset,
                                                    orv_uint64_t length,
                                                    orv_generic_fs_client_cache_data_range_cb_t callback, void *arg1,
                                                    void *arg2)
{
    // Callbacks run with the lock held and so drop their use with release_locked. The node uses
    // they free are given back by unlock().
    lock();
    const orv_status_t rc = range_locked(node, offset, length, callback, arg1, arg2);
    unlock();
    return rc;
}

orv_status_t orv_generic_fs_client_cache_data_invalidate_callback(item_t *item, void *arg1, void *arg2)
{
    ORV_ASSERT(arg1 == ((void *)0));
    ORV_ASSERT(arg2 == ((void *)0));
    // A dirty item keeps its state, since state 0 would declare bytes invalid that storage does
    // not have yet.
    if (!item->dirty)
        set_load_state(item, 0);
    release_locked(item);
    return ORV_OK;
}

orv_status_t orv_generic_fs_client_cache_data_drop_callback(item_t *item, void *arg1, void *arg2)
{
    ORV_ASSERT(arg1 == ((void *)0));
    ORV_ASSERT(arg2 == ((void *)0));
    // Only a mark: the item retires in the release below if nobody else holds it, otherwise when
    // its last holder lets go.
    item->dropped = 1;
    release_locked(item);
    return ORV_OK;
}

orv_status_t orv_generic_fs_client_cache_data_add_buffer_to_iolist(item_t *item, void *arg1, void *arg2)
{
    if (!item->dirty) {
        release_locked(item);
        return ORV_OK;
    }
    auto **head = static_cast<orv_fs_client_llapi_io_list_t **>(arg1);
    auto *owner = static_cast<orv_fs_client_cache_orvnode_t *>(arg2);
    const orv_uint64_t first = item->base_address, last = item->base_address | (RANGE_UNIT - 1);
    // Noted under the lock, before the write begins, so that put_chain can tell whether the item
    // was dirtied again in the meantime.
    item->collected_seq = item->dirty_seq;
    orv_fs_client_llapi_io_list_t *tail = nullptr;
    for (orv_fs_client_llapi_io_list_t *l = *head; l != nullptr; tail = l, l = l->next) {
        // End addresses are inclusive, and the walk brings items in table order, so a list may
        // grow at either end. A list covering 256 to 383 takes the item at 384 (383 + 1) or the
        // one at 128 (255 + 1).
        const bool adjacent = l->end_address + 1 == first || last + 1 == l->base_address;
        // The window is 256 * 128 = 32768 bytes. An item at 32768 does not join a list ending at
        // 32767, as their window numbers are 1 and 0; this bounds the size of each list.
        if (adjacent && l->base_address / LIST_WINDOW == first / LIST_WINDOW) {
            const orv_status_t rc = orv_fs_client_llapi_io_expand_iolist(l, first, RANGE_UNIT, item, load_state(item));
            if (rc != ORV_OK)
                release_locked(item);
            return rc;
        }
    }
    orv_fs_client_llapi_io_list_t *fresh = nullptr;
    const orv_status_t rc = orv_fs_client_llapi_io_create_iolist(
        owner, first, RANGE_UNIT, item, load_state(item), ORV_FS_CLIENT_IOLIST__SYNC, held_cb_type(owner), &fresh);
    if (rc != ORV_OK) {
        release_locked(item);
        return rc;
    }
    // The search above ran to the end of the chain, so tail is its last list, or null when the
    // chain was empty.
    fresh->prev = tail;
    if (tail != nullptr)
        tail->next = fresh;
    else
        *head = fresh;
    return ORV_OK;
}

orv_status_t orv_generic_fs_client_cache_data_collect_dirty_buffers(orv_fs_client_cache_orvnode_t *node, void *,
                                                                    orv_uint64_t offset, orv_uint64_t length,
                                                                    orv_fs_client_llapi_io_list_t **head)
{
    // Lists already at *head are kept and extended, so the caller sets it to null for a new chain.
    lock();
    const orv_status_t rc = collect(node, offset, length, head);
    unlock();
    return rc;
}

orv_status_t orv_generic_fs_client_cache_data_invalidate_buffers(orv_fs_client_cache_orvnode_t *node)
{
    return orv_generic_fs_client_cache_data_range(
        node, 0, RANGE_WHOLE_FILE, orv_generic_fs_client_cache_data_invalidate_callback, nullptr, nullptr);
}

orv_status_t orv_generic_fs_client_cache_data_range_from(orv_fs_client_cache_orvnode_t *node,
                                                         orv_uint64_t current_length, orv_uint64_t new_length)
{
    /* The cache only shrinks; growing leaves every item as it is. */
    if (new_length >= current_length)
        return ORV_OK;
    // On a unit boundary no item holds bytes from both sides of the cut, so there is nothing to
    // save first.
    if (new_length % RANGE_UNIT != 0) {
        /* The boundary item keeps bytes below the new length: a dirty one
         * writes them first, or they would be lost with the item. */
        item_t *item = nullptr;
        orv_uint32_t state = 0;
        // Look-up-only avoids putting a new item in service just to drop it; finding none means no
        // bytes need saving.
        if (orv_generic_fs_client_cache_data_lookup(node, new_length & ~(RANGE_UNIT - 1),
                                                    ORV_GENERIC_FS_CLIENT_CACHE_DATA_LOOKUP_ONLY, &item,
                                                    &state) == ORV_OK) {
            orv_status_t rc = ORV_OK;
            lock();
            // Cutting to 300 with a dirty range [260, 384) writes [260, 300). A range that begins
            // at 300 or later holds only bytes being cut off and is not written.
            if (item->dirty && item->dirty_start < new_length) {
                const orv_uint64_t end = item->dirty_end < new_length ? item->dirty_end : new_length;
                bool unchanged = false;
                rc = write_back(item, item->dirty_start, end, &unchanged);
            }
            // Gives back the lookup's use, which kept the item in place while write_back had the
            // lock dropped.
            release_locked(item);
            unlock();
            if (rc != ORV_OK)
                return rc; /* nothing dropped: the bytes stay cached */
        }
    }
    lock();
    // The walk rounds the start down, so the boundary item is dropped as well: 300 starts at base
    // 256.
    const orv_status_t rc = range_locked(node, new_length, RANGE_WHOLE_FILE - new_length,
                                         orv_generic_fs_client_cache_data_drop_callback, nullptr, nullptr);
    unlock();
    return rc;
}

void orv_generic_fs_client_cache_data_drop_past(orv_fs_client_cache_orvnode_t *node, orv_uint64_t length)
{
    // The rounded-down start lets the walk reach the item lying across the new end, which the
    // callback treats apart from those wholly past it.
    lock();
    (void)range_locked(node, length, RANGE_WHOLE_FILE - length, past_end_callback, &length, nullptr);
    unlock();
}

orv_status_t orv_generic_fs_client_cache_data_sync_node(orv_fs_client_cache_orvnode_t *node, orv_uint64_t offset,
                                                        orv_uint64_t length)
{
    orv_fs_client_llapi_io_list_t *head = nullptr;
    // The lock covers only the gathering. The writes run without it, and the uses held by the
    // chain keep the items in service until put_chain.
    lock();
    orv_status_t rc = collect(node, offset, length, &head);
    unlock();
    if (rc != ORV_OK) {
        put_chain(&head, false);
        return rc;
    }
    const orv_uint64_t cached_length = node->attribs.cached_length;
    // Stops at the first failing list, whose status is returned.
    for (orv_fs_client_llapi_io_list_t *l = head; l != nullptr && rc == ORV_OK; l = l->next) {
        orv_fs_client_llapi_io_list_t *next = l->next, *prev = l->prev;
        // The links are restored after each write, on failure too, because the loop and put_chain
        // both follow them.
        l->next = l->prev = nullptr; /* one list at a time */
        rc = orv_fs_client_llapi_io_sync_adjust_iolist_for_cached_length(l, cached_length, nullptr, nullptr);
        if (rc == ORV_FS_CLIENT_E_IOLIST_PAST_CACHED_LENGTH)
            rc = ORV_OK; /* nothing of it is in the file any more */
        else if (rc == ORV_OK) {
            orv_fs_client_sys_eintr_fill(&l->eintr);
            rc = orv_fs_client_llapi_io_sync(l, nullptr, nullptr, nullptr);
        }
        l->next = next;
        l->prev = prev;
    }
    // One result covers the whole chain: after a failure even items of lists already written stay
    // dirty, and a later sync writes them again.
    put_chain(&head, rc == ORV_OK);
    return rc;
}

orv_bool_t orv_generic_fs_client_cache_data_node_is_dirty(orv_fs_client_cache_orvnode_t *node)
{
    // The answer holds for the time of the walk; an item may be dirtied as soon as the lock is
    // released.
    bool dirty = false;
    (void)orv_generic_fs_client_cache_data_range(node, 0, RANGE_WHOLE_FILE, dirty_test, &dirty, nullptr);
    return dirty ? ORV_TRUE : ORV_FALSE;
}

/* ---- copies between a cache buffer and a caller's buffer ---- */

orv_status_t orv_generic_fs_client_memio_copy_caller_to_cache_buffers(const void *caller_buffer,
                                                                      orv_uint64_t caller_offset, void *cache_buffer,
                                                                      orv_uint64_t cache_offset,
                                                                      orv_uint64_t length_to_copy,
                                                                      orv_uint64_t *copied)
{
    // The value must survive a cut to 32 bits: 0x100000000 would become 0 and trip the assertion.
    ORV_ASSERT(length_to_copy == (orv_uint64_t)((orv_uint32_t)length_to_copy));
    ORV_ASSERT(cache_offset == (orv_uint64_t)((orv_uint32_t)cache_offset));
    memcpy(static_cast<orv_uint8_t *>(cache_buffer) + cache_offset,
           static_cast<const orv_uint8_t *>(caller_buffer) + caller_offset, (size_t)length_to_copy);
    *copied = length_to_copy;
    return ORV_OK;
}

orv_status_t orv_generic_fs_client_memio_copy_cache_to_callers_data(const void *cache_buffer,
                                                                    orv_uint64_t cache_offset, void *caller_buffer,
                                                                    orv_uint64_t caller_offset,
                                                                    orv_uint64_t length_to_copy,
                                                                    orv_uint64_t *copied)
{
    ORV_ASSERT(length_to_copy == (orv_uint64_t)((orv_uint32_t)length_to_copy));
    ORV_ASSERT(cache_offset == (orv_uint64_t)((orv_uint32_t)cache_offset));
    // Each offset counts from the start of its own buffer, and the two ranges must not overlap.
    memcpy(static_cast<orv_uint8_t *>(caller_buffer) + caller_offset,
           static_cast<const orv_uint8_t *>(cache_buffer) + cache_offset, (size_t)length_to_copy);
    *copied = length_to_copy;
    return ORV_OK;
}

void orv_generic_fs_client_memio_update_from_transaction(void *, orv_uint64_t) {}
