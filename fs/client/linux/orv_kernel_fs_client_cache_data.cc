/* Page lookups, states, release, invalidation, truncation and the dirty
 * limits of the cache-data layer (see orv_kernel_fs_client_cache_data.h). */
#include "fs/client/linux/orv_kernel_fs_client_cache_data.h"

#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_sam_read.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"

// Maps cache buffer operations onto Linux page cache pages and decides when those pages may be
// trusted, dropped or flushed. An operation looks up a page, which comes back locked and
// referenced, moves it through the state setters, and hands it back through the shared release,
// whose flags say what happens to the lock, the reference and the dirty bit. Callback-driven
// invalidation only marks clean data invalid and drops what it can; a later revalidation writes
// back, empties the cache and clears the mark. The per-file dirty limit is set when the layer
// starts, and both the flush decision and the largest I/O size are worked out from it.
orv_int32_t orv_kernel_fs_client_cache_data__max_amount_written_per_file_in_buffers;
orv_sys_mutex_t orv_kernel_fs_client_cache_data_lock;
void (*orv_kernel_fs_client_cache_data_after_wait_hook)(struct page *page);

namespace {

// One below the signed 64-bit maximum, which leaves the end offset just past this byte
// representable as a loff_t.
constexpr orv_uint64_t LAST_OFFSET = 0x7ffffffffffffffeull;
constexpr orv_uint64_t WHOLE_FILE = 0x7fffffffffffffffull;
constexpr int LOOKUP_TRIES = 5;

// Reports rc and returns it unchanged, which lets an error path report and return in one
// statement. Ordinary misses, such as no loaded page under the EXISTING flag, do not go through
// here.
orv_status_t failed(orv_status_t rc)
{
    orv_int32_t rollback = -ORV_FS_CLIENT_EXCEPTION_REPORT;
    orv_fs_client_exception(rc, 0, &rollback);
    return rc;
}

struct address_space *mapping_of(orv_fs_client_cache_orvnode_t *node)
{
    return orv_kernel_fs_client_inode_of(node)->i_mapping;
}

void trace_io(orv_uint32_t msg, orv_fs_client_cache_orvnode_t *node, orv_uint64_t a, orv_uint64_t b)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_IO,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, &node->obj_id, a, b));
}

void set_dirty_pages(orv_fs_client_cache_orvnode_t *node, orv_int32_t n)
{
    orv_spinlock_lock(&node->spinlock);
    node->sys_specific.dirty_pages = n;
    orv_spinlock_unlock(&node->spinlock);
}

} // namespace

/* ---- lookup and states ---- */

orv_status_t orv_kernel_fs_client_cache_data_lookup(orv_fs_client_cache_orvnode_t *node, orv_uint64_t offset,
                                                    orv_uint32_t flags, struct page **page_out,
                                                    orv_bool_t *loaded_out)
{
    *loaded_out = ORV_FALSE;
    *page_out = nullptr;
    // Both outputs are already cleared at this point, so a caller sees a null page and "not
    // loaded" on every failure path.
    if (offset > LAST_OFFSET)
        return failed(ORV_FS_CLIENT_E_FBIG);
    struct address_space *mapping = mapping_of(node);
    const unsigned long index = (unsigned long)(offset >> 12);
    if (flags & ORV_KERNEL_FS_CLIENT_LOOKUP_EXISTING) {
        // This can sleep until the current holder unlocks the page, even if NOWAIT is also given,
        // because EXISTING is handled first.
        struct page *page = find_lock_page(mapping, index);
        if (page == nullptr)
            return ORV_E_NOT_FOUND;
        // A page without valid data counts as a miss. The lock and the reference taken by the find
        // must both be given back, since the caller gets no page to release.
        if (!orv_kernel_fs_client_cache_data_is_loaded(node, page)) {
            unlock_page(page);
            page_cache_release(page);
            return ORV_E_NOT_FOUND;
        }
        *page_out = page;
        *loaded_out = ORV_TRUE;
        return ORV_OK;
    }
    orv_status_t rc = ORV_E_NOMEM;
    for (int attempt = 1; attempt <= LOOKUP_TRIES; attempt++) {
        // Both calls return the page locked and referenced. The no-wait form also returns null
        // when another holder has the page locked, so null alone does not tell contention from
        // lack of memory.
        struct page *page = (flags & ORV_KERNEL_FS_CLIENT_LOOKUP_NOWAIT)
                                ? grab_cache_page_nowait(mapping, index)
                                : find_or_create_page(mapping, index, mapping_gfp_mask(mapping) & 0x7fffffu);
        if (page != nullptr) {
            cond_resched();
            *loaded_out = orv_kernel_fs_client_cache_data_is_loaded(node, page);
            *page_out = page;
            return ORV_OK;
        }
        // The reason is set afresh on each try, so the code returned at the end describes the last
        // one: four tries on a locked page and a fifth without memory give ORV_E_NOMEM.
        rc = ORV_E_NOMEM;
        // A second find, without locking, tells the two cases apart: a page that is present was
        // locked by someone else. The reference it takes keeps the page alive during the wait.
        struct page *held = (flags & ORV_KERNEL_FS_CLIENT_LOOKUP_NOWAIT) ? find_get_page(mapping, index) : nullptr;
        if (held != nullptr) {
            /* Another operation holds its lock: wait it out, then try again. */
            wait_on_page_locked(held);
            if (orv_kernel_fs_client_cache_data_after_wait_hook != nullptr)
                orv_kernel_fs_client_cache_data_after_wait_hook(held);
            page_cache_release(held);
            rc = ORV_FS_CLIENT_E_MAY_BLOCK;
        } else {
            // No page to wait on, so the processor is given up to let memory be freed before the
            // next try.
            yield();
        }
        // The reference on held may already be gone here; the pointer is logged as a number and
        // must not be followed.
        ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_IO,
                            orv_fs_client_trace_insert__type_data_32_impl(
                                ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__DATA_LOOKUP_LOCKED_OR_NOMEM, &node->obj_id,
                                (orv_uint32_t)(uintptr_t)held, (orv_uint32_t)index, flags, (orv_uint32_t)attempt));
    }
    return failed(rc);
}

// Expects the page locked, but only warns if it is not. It may take the node's spin lock, so a
// caller must not hold that lock.
orv_bool_t orv_kernel_fs_client_cache_data_is_loaded(orv_fs_client_cache_orvnode_t *node, struct page *page)
{
    if (!PageLocked(page))
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orvfs: unlocked page ~p in is_loaded\n", (void *)page);
    // Dirty data counts as loaded even under the invalid mark, which covers clean data only.
    // Treating it as unloaded would let a fresh read overwrite bytes not yet written back.
    if (PageDirty(page))
        return ORV_TRUE;
    return PageUptodate(page) && !orv_kernel_fs_client_cache_data_clean_invalid(node) ? ORV_TRUE : ORV_FALSE;
}

void *orv_kernel_fs_client_cache_data_get_buffer_address(struct page *page) { return page_address(page); }
orv_uint64_t orv_kernel_fs_client_cache_data_get_base_address(struct page *page)
{
    return (orv_uint64_t)page->index * 4096;
}
void orv_kernel_fs_client_cache_data_set_dirty_offsets(struct page *, orv_uint64_t, orv_uint64_t) {}
void orv_kernel_fs_client_cache_data_get_dirty_offsets(struct page *, orv_uint64_t *start, orv_uint64_t *end)
{
    *start = 0;
    *end = 0;
}
orv_bool_t orv_kernel_fs_client_cache_data_is_dirty(struct page *page)
{
    return PageDirty(page) ? ORV_TRUE : ORV_FALSE;
}
void orv_kernel_fs_client_cache_data_set_no_cache_flag(struct page *page) { ClearPageUptodate(page); }

void orv_kernel_fs_client_cache_data_set_read_in_flight_from_unloaded(struct page *) {}
void orv_kernel_fs_client_cache_data_set_load_error_from_read_in_flight(struct page *page) { ClearPageUptodate(page); }
void orv_kernel_fs_client_cache_data_set_loaded_clean_from_read_in_flight(struct page *page)
{
    SetPageUptodate(page);
    SetPageReferenced(page);
}
// The dirty bit is not set here; the shared release sets it when given the DIRTY flag.
void orv_kernel_fs_client_cache_data_set_loaded_dirty_from_unloaded(struct page *page)
{
    SetPageReferenced(page);
    SetPageUptodate(page);
}
void orv_kernel_fs_client_cache_data_set_loaded_dirty_from_loaded_dirty(struct page *page) { SetPageReferenced(page); }
void orv_kernel_fs_client_cache_data_set_loaded_dirty_from_loaded_clean(struct page *page) { SetPageReferenced(page); }
// The dirty bit is cleared before write-back starts, so a change made during the write can set it
// again and is not lost when the write completes.
void orv_kernel_fs_client_cache_data_set_write_in_flight_from_loaded_dirty(struct page *page)
{
    (void)clear_page_dirty_for_io(page);
    set_page_writeback(page);
}
void orv_kernel_fs_client_cache_data_set_loaded_clean_from_write_in_flight(struct page *page)
{
    end_page_writeback(page);
    SetPageUptodate(page);
}
// The page is made dirty again before write-back ends. In the other order it would briefly look
// clean and idle, and memory reclaim could drop the unwritten bytes.
void orv_kernel_fs_client_cache_data_set_loaded_dirty_from_write_in_flight(struct page *page)
{
    (void)__set_page_dirty_nobuffers(page);
    end_page_writeback(page);
    SetPageUptodate(page);
}
void orv_kernel_fs_client_cache_data_set_load_error_from_write_in_flight(struct page *page)
{
    end_page_writeback(page);
    ClearPageUptodate(page);
}

// With no flags this undoes a lookup: unlock, then drop the reference. PINNED and UNLOCK return at
// once, so other bits beside them have no effect. DIRTY combines with the later ones: 0x11 marks
// the page dirty and leaves it locked and referenced, 0x9 marks it dirty and drops only the
// reference. The node's dirty-page count is not changed here.
void orv_kernel_fs_client_cache_data_shared_release(struct page *page, orv_uint32_t flags)
{
    if (flags & ORV_KERNEL_FS_CLIENT_RELEASE_PINNED) {
        page_cache_release(page);
        return;
    }
    if (flags & ORV_KERNEL_FS_CLIENT_RELEASE_UNLOCK) {
        unlock_page(page);
        return;
    }
    if (flags & ORV_KERNEL_FS_CLIENT_RELEASE_DIRTY)
        (void)__set_page_dirty_nobuffers(page);
    if (flags & ORV_KERNEL_FS_CLIENT_RELEASE_KEEP)
        return;
    if (!(flags & ORV_KERNEL_FS_CLIENT_RELEASE_NOUNLOCK))
        unlock_page(page);
    // The reference goes last, because dropping it may free the page and the unlock still needs
    // it.
    page_cache_release(page);
}

/* ---- invalidation, mappings, truncation, throttling ---- */

orv_status_t orv_kernel_fs_client_cache_data_invalidate_buffers(orv_fs_client_cache_orvnode_t *node, orv_bool_t sync)
{
    // Unmapping comes first: it carries dirty bits from user page tables over to the pages, where
    // the write-back can see them, and makes later user accesses fault again.
    orv_kernel_fs_client_cache_data_make_mmap_visible(node, 0, WHOLE_FILE);
    if (sync) {
        orv_status_t rc = orv_sys_fs_client_orvnode_sync_cached_data(node, 0, WHOLE_FILE, 0);
        if (rc != ORV_OK)
            return rc; /* nothing dropped */
    } else {
        // The pages are about to be discarded unwritten, so none of them may stay in the dirty
        // count.
        set_dirty_pages(node, 0);
    }
    // Waits for page locks and for write-back, so the caller must not hold the lock of a page of
    // this file.
    truncate_inode_pages(mapping_of(node), 0);
    orv_spinlock_lock(&node->spinlock);
    // The mark is cleared only after the pages are gone; clearing it earlier would make old clean
    // pages count as loaded again.
    node->fs_flags &= ~(orv_uint32_t)ORV_FS_CLIENT_ORVNODE_F_DATA_INVALID;
    const orv_uint32_t now = node->fs_flags;
    orv_spinlock_unlock(&node->spinlock);
    trace_io(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__INVALIDATE_BUF, node, sync, now);
    return ORV_OK;
}

// The result can be ignored: if the write-back fails, the mark stays set, clean pages still count
// as unloaded, and the next call tries again.
void orv_kernel_fs_client_cache_data_revalidate(orv_fs_client_cache_orvnode_t *node)
{
    if (orv_kernel_fs_client_cache_data_clean_invalid(node))
        (void)orv_kernel_fs_client_cache_data_invalidate_buffers(node, ORV_TRUE);
}

orv_status_t orv_kernel_fs_client_cache_data_invalidate_directory(orv_fs_client_cache_orvnode_t *node)
{
    (void)orv_kernel_fs_client_cache_data_invalidate_buffers(node, ORV_FALSE);
    return ORV_OK;
}

// The mark is set before the drop because the kernel call skips pages that are dirty, locked,
// mapped or under write-back. Clean pages it leaves behind are then treated as unloaded until an
// invalidation clears the mark.
void orv_kernel_fs_client_cache_data_invalidate_clean_buffers(orv_fs_client_cache_orvnode_t *node)
{
    orv_spinlock_lock(&node->spinlock);
    node->fs_flags |= ORV_FS_CLIENT_ORVNODE_F_DATA_INVALID;
    const orv_uint32_t now = node->fs_flags;
    orv_spinlock_unlock(&node->spinlock);
    trace_io(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__INVALIDATE_CLEAN_BUF, node, now, 0);
    (void)invalidate_mapping_pages(mapping_of(node), 0, ~0ul);
}

void orv_kernel_fs_client_cache_data_make_mmap_visible(orv_fs_client_cache_orvnode_t *node, orv_uint64_t start,
                                                       orv_uint64_t length)
{
    ORV_FS_CLIENT_OPSTAT_INC(orvnode__unmap_mapping);
    trace_io(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__UNMAP_MAPPING, node, start, length);
    // The final 0 leaves private copy-on-write pages mapped; only mappings of the cached pages
    // themselves are removed.
    unmap_mapping_range(mapping_of(node), (loff_t)start, (loff_t)length, 0);
}

orv_status_t orv_kernel_fs_client_cache_data_truncate_cached_blocks(orv_fs_client_cache_orvnode_t *node,
                                                                    orv_uint64_t, orv_uint64_t length)
{
    set_dirty_pages(node, 0);
    if (vmtruncate(orv_kernel_fs_client_inode_of(node), (loff_t)length) != 0)
        return failed(ORV_E_INVAL);
    return ORV_OK;
}

void orv_kernel_fs_client_cache_data_drop_pages_past(orv_fs_client_cache_orvnode_t *node, orv_uint64_t length)
{
    struct address_space *mapping = mapping_of(node);
    if (mapping->nrpages == 0)
        return;
    // For a length of 10000, whole is 3, partial is 1808 and the scan starts at page 2. If page 2
    // is dirty, its bytes 1808 to 4095 are zeroed; if clean, it is dropped. For 8192, whole and
    // the start are both 2, so no page straddles the end.
    const unsigned long whole = (unsigned long)((length + PAGE_SIZE - 1) >> PAGE_SHIFT);
    const unsigned partial = (unsigned)(length & (PAGE_SIZE - 1));
    orv_int32_t dirty = 0;
    unsigned long next = (unsigned long)(length >> PAGE_SHIFT);
    struct pagevec pvec;
    pagevec_init(&pvec, 0);
    while (pagevec_lookup(&pvec, mapping, next, PAGEVEC_SIZE) != 0) {
        for (unsigned i = 0; i < pvec.nr; i++) {
            struct page *page = pvec.pages[i];
            // Advanced before any skip, so a page passed over is not found again and the loop
            // always moves on.
            next = page->index + 1;
            /* Writers take the attribute lock with their pages locked:
             * such a page, or one on its way to storage, is passed over. */
            if (!trylock_page(page))
                continue;
            // The mapping is checked again under the lock, since the page may have left this file
            // between the lookup and the lock.
            if (page->mapping == mapping && !PageWriteback(page) && !page_mapped(page)) {
                if (page->index < whole && PageDirty(page)) {
                    /* The last page keeps its bytes below the end. */
                    memset(static_cast<char *>(page_address(page)) + partial, 0, PAGE_SIZE - partial);
                } else {
                    // Only pages whose dirty bit is really cleared here are counted, which keeps
                    // the later adjustment in step with them.
                    if (PageDirty(page) && clear_page_dirty_for_io(page))
                        dirty++;
                    if (PagePrivate(page) && mapping->a_ops != nullptr && mapping->a_ops->invalidatepage != nullptr)
                        mapping->a_ops->invalidatepage(page, 0);
                    ClearPageUptodate(page);
                    remove_from_page_cache(page);
                    page_cache_release(page); /* the cache's reference */
                }
            }
            // The page still exists after the cache's reference is dropped, because the page
            // vector holds its own until pagevec_release.
            unlock_page(page);
        }
        pagevec_release(&pvec);
        // The index wraps to 0 after the highest possible page; without this stop the scan would
        // start over from the beginning of the file.
        if (next == 0)
            break;
    }
    if (dirty != 0)
        orv_sys_fs_client_orvnode_update_num_dirty_pages(node, -dirty, __LINE__);
}

// May sleep while the kernel throttles the writer, so no spin lock may be held here.
void orv_kernel_fs_client_cache_data_balance_dirty_pages(orv_fs_client_cache_orvnode_t *node, orv_uint32_t)
{
    balance_dirty_pages_ratelimited(mapping_of(node));
    cond_resched();
}

/* ---- the dirty limit and the largest I/O ---- */

orv_int32_t orv_kernel_fs_client_cache_data_default_limit(unsigned long totalram_pages)
{
    if (totalram_pages > 252159)
        return 16384; /* 64 MiB */
    // The divisions round down in steps: 100000 pages give 2000000, 500000, 20000 and then 5000
    // pages.
    return (orv_int32_t)(totalram_pages * 20 / 4 / 25 / 4); /* 5 % of RAM */
}

// Reaching the limit is enough, so a limit of 0 asks for a flush even with no dirty pages.
orv_bool_t orv_kernel_fs_client_cache_data_should_we_flush(orv_fs_client_cache_orvnode_t *node)
{
    orv_spinlock_lock(&node->spinlock);
    const orv_int32_t dirty = node->sys_specific.dirty_pages;
    orv_spinlock_unlock(&node->spinlock);
    return dirty >= orv_kernel_fs_client_cache_data__max_amount_written_per_file_in_buffers ? ORV_TRUE : ORV_FALSE;
}

orv_status_t orv_kernel_fs_client_cache_data_set_max_amount_written_per_file_in_buffers(orv_int32_t bytes)
{
    // Rounds down to whole pages: 10000 bytes give 2, and anything from 0 to 4095 gives a limit of
    // 0, which is accepted.
    const orv_int32_t pages = bytes >> 12;
    if (pages < 0) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                "fs_client_cache_data: new_max_per_file_dirty_buffers_in_pages (~d) pages cannot be less than 0.  "
                "Not setting new value\n",
                pages);
        return failed(ORV_E_INVAL);
    }
    orv_kernel_fs_client_cache_data__max_amount_written_per_file_in_buffers = pages;
    return ORV_OK;
}

orv_int32_t orv_kernel_fs_client_cache_data_get_max_amount_written_per_file_in_buffers(void)
{
    return orv_kernel_fs_client_cache_data__max_amount_written_per_file_in_buffers;
}

orv_uint64_t orv_kernel_fs_client_cache_data_get_max_amount_written_per_file_in_bytes(void)
{
    return (orv_uint64_t)(orv_int64_t)orv_kernel_fs_client_cache_data__max_amount_written_per_file_in_buffers * 4096;
}

// A stored 0 means "not fetched yet". A failed query returns 0 without storing anything, so the
// next call asks again.
orv_uint64_t orv_kernel_fs_client_cache_data_preferred_io_pages(orv_fs_client_cache_orvnode_t *node)
{
    orv_spinlock_lock(&node->spinlock);
    orv_uint64_t pages = node->sys_specific.preferred_io_size;
    orv_spinlock_unlock(&node->spinlock);
    if (pages != 0)
        return pages;
    /* Asked outside the lock; two first callers store the same answer. */
    if (orv_fs_client_sam_get_preferred_io_size(node, &pages, nullptr) != ORV_OK)
        return 0;
    orv_spinlock_lock(&node->spinlock);
    node->sys_specific.preferred_io_size = pages;
    orv_spinlock_unlock(&node->spinlock);
    return pages;
}

orv_uint64_t orv_kernel_fs_client_cache_data_get_max_io_size_in_bytes(orv_fs_client_cache_orvnode_t *node,
                                                                      orv_uint32_t, orv_uint64_t *out)
{
    orv_uint64_t size = orv_kernel_fs_client_cache_data_get_max_amount_written_per_file_in_bytes() / 2;
    const orv_uint64_t preferred = orv_kernel_fs_client_cache_data_preferred_io_pages(node) * 4096;
    // The test for 0 also keeps the remainder from dividing by zero. With a limit of 16384 pages,
    // half is 32 MiB; a preferred size of 768 pages (3 MiB) trims that to 30 MiB. A preferred size
    // at or above the half leaves it unchanged.
    if (preferred != 0 && preferred < size)
        size -= size % preferred;
    if (out != nullptr)
        *out = size;
    return size;
}

/* ---- the layer ---- */

orv_status_t orv_fs_client_cache_data_real_init(void)
{
    orv_status_t rc = orv_sys_mutex_init(&orv_kernel_fs_client_cache_data_lock);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "fs_client_cache_data: failed to init buffer cache's locks (~E)\n",
                rc);
        return rc;
    }
    struct sysinfo si;
    si_meminfo(&si);
    // Replaces whatever limit was set before the layer started; a caller's own limit has to be set
    // after initialization.
    orv_kernel_fs_client_cache_data__max_amount_written_per_file_in_buffers =
        orv_kernel_fs_client_cache_data_default_limit(si.totalram);
    return ORV_OK;
}

void orv_fs_client_cache_data_real_shutdown(void)
{
    (void)orv_sys_mutex_destroy(&orv_kernel_fs_client_cache_data_lock);
    orv_kernel_fs_client_cache_data__max_amount_written_per_file_in_buffers = 0;
}

// The public init and shutdown calls go through this object, which holds the real procedures that
// do the work. It also names the once-procedure below, which in turn creates the module lock for
// this same object.
static orv_layer_t orv_fs_client_cache_data_layer = ORV_LAYER_INITIALIZER_ONCE(
    "orv_fs_client_cache_data_init", "orv_fs_client_cache_data_shutdown", orv_fs_client_cache_data_real_init,
    orv_fs_client_cache_data_real_shutdown, orv_fs_client_cache_data_shutdown_auto,
    orv_fs_client_cache_data_module_lock__init_once_proc);

void orv_fs_client_cache_data_module_lock__init_once_proc(void)
{
    orv_layer_module_lock_create(&orv_fs_client_cache_data_layer);
}
orv_status_t orv_fs_client_cache_data_init(void) { return orv_layer_init(&orv_fs_client_cache_data_layer); }
void orv_fs_client_cache_data_shutdown(void) { orv_layer_shutdown(&orv_fs_client_cache_data_layer); }
void orv_fs_client_cache_data_shutdown_auto(void *) { orv_fs_client_cache_data_shutdown(); }
orv_bool_t orv_fs_client_cache_data_check_initted(void)
{
    return orv_layer_check_initted(&orv_fs_client_cache_data_layer);
}
orv_status_t orv_fs_client_cache_data_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fs_client_cache_data_layer, sl);
}
