/* Copies between an I/O list's cache pages and the caller's memory, the
 * good offsets of a read or write whose chunks complete out of order, and
 * the completed length they give. */
#include "common/orv_assert.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_llapi_io.h"

// Copies are clamped to the part of the caller's range that the list covers, and each one reports
// the offset it aimed for (target) and the offset it reached (actual). Those two numbers feed the
// update step, which folds chunks finishing in any order into one pair held by the caller. The
// calc step then turns the lower offset of that pair into a byte count and, for writes, raises the
// cached file length to match. The pair has to start as 0 and 0x7FFFFFFFFFFFFFFF, and its updates
// must not overlap.
orv_status_t orv_fs_client_llapi_io_copy(orv_fs_client_llapi_io_list_t *list, orv_uint32_t direction,
                                         orv_uint64_t offset, orv_uint64_t length, void *memio,
                                         orv_uint64_t *target, orv_uint64_t *actual)
{
    ORV_ASSERT(length > 0);
    orv_fs_client_llapi_io_list_item_t *iolist_item =
        list != nullptr ? orv_fs_client_llapi_io_iolist_first_item(list) : nullptr;
    ORV_ASSERT(iolist_item != ((void *)0));
    // Refused before target and actual are written, so on this return both keep the caller's old
    // values.
    if (direction != ORV_FS_CLIENT_LLAPI_IO_COPY_TO_CALLER && direction != ORV_FS_CLIENT_LLAPI_IO_COPY_FROM_CALLER)
        return 7;
    const orv_uint64_t start = list->offset > offset ? list->offset : offset;
    const orv_uint64_t list_end = list->offset + list->length, want_end = offset + length;
    const orv_uint64_t end = list_end < want_end ? list_end : want_end;
    // Without overlap this is 0 rather than an unsigned wrap; the loop is then skipped and target
    // equals actual.
    orv_uint64_t e = end > start ? end - start : 0;
    *target = start + e;
    *actual = start;
    const orv_uint64_t unit = orv_fs_client_llapi_io_unit();
    orv_uint64_t page = list->base_address, at = start;
    for (; iolist_item != nullptr && e > 0; page += unit) {
        orv_fs_client_llapi_io_list_item_t *cur = iolist_item;
        void *next = nullptr;
        orv_list_dl_next(&list->items, cur, &next);
        iolist_item = static_cast<orv_fs_client_llapi_io_list_item_t *>(next);
        // Pages wholly before the start are stepped over. With a unit of 4096, base address 0 and
        // a copy of 4000 bytes from 5000, page 0 is skipped, page 4096 gives 3192 bytes from
        // in_page 904, and page 8192 gives the last 808.
        if (page + unit <= at)
            continue;
        const orv_uint64_t in_page = at - page;
        const orv_uint64_t n = unit - in_page < e ? unit - in_page : e;
        orv_uint64_t copied = 0;
        orv_status_t rc =
            direction == ORV_FS_CLIENT_LLAPI_IO_COPY_TO_CALLER
                ? orv_fs_client_sys_copy_cache_to_caller(cur->cache_data, in_page, memio, at - offset, n, &copied)
                : orv_fs_client_sys_copy_caller_to_cache(memio, at - offset, cur->cache_data, in_page, n, &copied);
        *actual += copied;
        if (rc != ORV_OK)
            return rc;
        // A short copy fails even when the call itself succeeded; actual already counts the bytes
        // that did move.
        if (copied < n)
            return 6714;
        at += n;
        e -= n;
    }
    return ORV_OK;
}

void orv_fs_client_llapi_io_update_rw_length_completed(const void *, orv_uint64_t target, orv_uint64_t actual,
                                                       orv_uint64_t *max_good_offset_target,
                                                       orv_uint64_t *min_good_offset_actual)
{
    const orv_uint64_t actual_address = actual, target_address = target;
    ORV_ASSERT(actual_address <= target_address);
    orv_uint64_t &t0 = *max_good_offset_target, &a0 = *min_good_offset_actual;
    bool store;
    // Only the starting pair has actual above target, because every stored pair keeps actual at or
    // below target. The first chunk is therefore always taken.
    if (a0 > t0) {
        ORV_ASSERT(*max_good_offset_target == 0);
        ORV_ASSERT(*min_good_offset_actual == 0x7FFFFFFFFFFFFFFFUL);
        store = true;
    } else if (a0 == t0) {
        /* No shortfall yet: move on, or note the first one. */
        store = target > t0 || actual < target;
    } else {
        /* A shortfall seen: only an earlier one moves it back. */
        store = target < t0 && actual < target;
    }
    // Take chunks ending at 300, 200 and 100. The last completes first and gives (300, 300); the
    // middle one stops at 150 and gives (200, 150); the first completes in full and changes
    // nothing, so the good data ends at 150.
    if (store) {
        t0 = target;
        a0 = actual;
    }
}

orv_uint64_t orv_fs_client_llapi_io_calc_length_completed(orv_uint32_t kind, orv_fs_client_cache_orvnode_t *node,
                                                          orv_uint64_t start, orv_uint64_t min_good_offset_actual)
{
    // Also keeps the subtraction at the end from wrapping.
    if (start >= min_good_offset_actual || min_good_offset_actual == ORV_FS_CLIENT_LLAPI_IO_NO_SHORTFALL)
        return 0;
    if (kind == ORV_FS_CLIENT_LLAPI_IO_KIND_WRITE && node != nullptr) {
        // Test and update share one hold of the lock, so the cached length only grows here and a
        // longer one set meanwhile is kept.
        orv_mutex_lock(&node->attribs.lock);
        if (node->attribs.cached_length < min_good_offset_actual)
            _orv_fs_client_llapi_attrib_set_cached_length(node, min_good_offset_actual,
                                                          ORV_FS_CLIENT_ATTRIB_SET_LOCK_HELD, ORV_FILE_LINE);
        orv_mutex_unlock(&node->attribs.lock);
    }
    return min_good_offset_actual - start;
}
