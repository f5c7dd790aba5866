/* The address-space operations of regular files: pages read in, dirty
 * pages written back, gathered into chains for do_io (see
 * orv_kernel_fs_client_page_aops.h). */
#include "common/orv_log.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_data.h"
#include "fs/client/linux/orv_kernel_fs_client_internal.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/linux/orv_kernel_fs_client_page_aops.h"
#include "fs/client/orv_fs_client_errno.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_llapi_io_stats.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"

namespace {

using list_t = orv_fs_client_llapi_io_list_t;
using node_t = orv_fs_client_cache_orvnode_t;

// Turns locked page-cache pages into I/O lists and passes them to do_io, which consumes them. A
// read sends one page, or a chain that the filler builds page by page. Write-back of a mapping
// runs in two passes: write_pages has mpage_writepages call write_page in a private gather mode,
// which parks each page on the node's pending chain under iolist_lock, then detaches that chain
// and writes it with one do_io. A page that never reaches do_io must be unlocked on the error path
// here.
constexpr orv_uint64_t AOPS_PAGE = 4096;
constexpr orv_uint32_t READ_FLAGS = ORV_KERNEL_FS_CLIENT_DO_IO_READ | ORV_KERNEL_FS_CLIENT_DO_IO_WAIT;

void aops_trace(orv_uint32_t msg, node_t *node, orv_uint64_t a, orv_uint64_t b)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_IO,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, &node->obj_id, a, b));
}

// Null when the mapping has no host or the host's i_private is null; write_pages turns that case
// into a logged no-op.
node_t *node_of_mapping(struct address_space *mapping)
{
    return mapping->host != nullptr ? orv_kernel_fs_client_orvnode_of(mapping->host) : nullptr;
}

int negative_errno(orv_status_t status) { return -orv_sys_fs_client_errno_convert_rc(status, ORV_FILE_LINE); }

/* Synchronous for data integrity, for reclaim, and for periodic
 * write-back from a task that is not itself reclaiming memory. */
orv_uint32_t write_mode(const struct writeback_control *wbc, bool task_reclaiming)
{
    // WB_SYNC_ALL gives 0x2 | 0x10 = 18; plain background write-back with none of these conditions
    // gives 2, which lets do_io go on asynchronously.
    const bool sync = wbc->sync_mode == WB_SYNC_ALL || wbc->for_reclaim || (wbc->for_kupdate && !task_reclaiming);
    return ORV_KERNEL_FS_CLIENT_DO_IO_WRITE | (sync ? (orv_uint32_t)ORV_KERNEL_FS_CLIENT_DO_IO_WAIT : 0u);
}

/* What the read-pages filler is handed. */
struct read_chain {
    node_t *node;
    // Null until the filler adds the first page, and still null if it added none.
    list_t *head;
};

} // namespace

int orv_kernel_fs_client_page_aops_fail_filler_after = -1;

orv_sec_ucreds_t *orv_kernel_fs_client_file_ucreds(struct file *file)
{
    if (file == nullptr || file->private_data == nullptr)
        return nullptr;
    return static_cast<orv_kernel_fs_client_file_priv_data_t *>(file->private_data)->ucreds;
}

int orv_kernel_fs_client_page_aops_read_page(struct file *file, struct page *page)
{
    node_t *node = node_of_mapping(page->mapping);
    ORV_FS_CLIENT_IO_READ_OPSTAT_INC(op__vfs_readpage);
    ORV_FS_CLIENT_IO_READ_OPSTAT_ADD(op__vfs_readpage__total_bytes, AOPS_PAGE);
    aops_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__READPAGE__START, node, page->index, 0);
    // Widened before the multiplication so that large offsets do not overflow a 32-bit index.
    // Index 3 gives 12288, and the last byte passed to do_io is 16383.
    const orv_uint64_t at = (orv_uint64_t)page->index * AOPS_PAGE;
    list_t *l = nullptr;
    if (orv_fs_client_llapi_io_create_iolist(node, at, AOPS_PAGE, page, 0, ORV_FS_CLIENT_IOLIST__READ, -1, &l) !=
        ORV_OK) {
        // Without a list do_io never sees the page, so it is unlocked here; otherwise tasks
        // waiting for its lock would hang.
        ClearPageUptodate(page);
        unlock_page(page);
        return -ENOMEM;
    }
    const orv_status_t rc = orv_kernel_fs_client_page_aops_do_io(node, orv_kernel_fs_client_file_ucreds(file), l,
                                                                 at + AOPS_PAGE - 1, READ_FLAGS);
    aops_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__READPAGE__STOP, node, page->index, rc);
    return rc == ORV_OK ? 0 : negative_errno(rc);
}

int orv_kernel_fs_client_page_aops_read_pages__add_buffer_to_iolist_chain(void *data, struct page *page)
{
    auto *rc_chain = static_cast<read_chain *>(data);
    orv_status_t rc = ORV_E_NOMEM;
    // A value of 2 lets two pages through and fails the third; at 0 it stays 0 and the preset
    // no-memory status stands. A negative value never counts down.
    if (orv_kernel_fs_client_page_aops_fail_filler_after != 0) {
        if (orv_kernel_fs_client_page_aops_fail_filler_after > 0)
            orv_kernel_fs_client_page_aops_fail_filler_after--;
        rc = orv_kernel_fs_client_cache_data_add_buffer_to_iolist(rc_chain->node, ORV_KERNEL_FS_CLIENT_IOLIST_NO_CHAIN_END,
                                                                  page, &rc_chain->head);
    }
    if (rc == ORV_OK)
        return 0;
    ORV_FS_CLIENT_IO_READ_OPSTAT_INC(op__vfs_readpages__buffer_add_failed);
    ClearPageUptodate(page);
    unlock_page(page);
    // Positive, unlike the other error returns; read_pages turns the sign. Any nonzero value makes
    // read_cache_pages stop.
    return ENOMEM;
}

int orv_kernel_fs_client_page_aops_read_pages(struct file *file, struct address_space *mapping,
                                              struct list_head *pages, unsigned nr_pages)
{
    node_t *node = node_of_mapping(mapping);
    ORV_FS_CLIENT_IO_READ_OPSTAT_INC(op__vfs_readpages);
    aops_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__READPAGES__START, node, nr_pages, 0);
    read_chain chain{node, nullptr};
    const int err =
        read_cache_pages(mapping, pages, orv_kernel_fs_client_page_aops_read_pages__add_buffer_to_iolist_chain, &chain);
    if (err != 0) {
        // A failure on the third page also gives up the first two: they are still locked in the
        // chain and would stay so if it were just dropped.
        orv_kernel_fs_client_page_aops_do_io__cleanup_iolist_chain(chain.head, ORV_FALSE);
        return err > 0 ? -err : err;
    }
    // Not an error: read_cache_pages skips pages that are already in the cache, so the filler may
    // not have run at all.
    if (chain.head == nullptr)
        return 0;
    const orv_status_t rc = orv_kernel_fs_client_page_aops_do_io(node, orv_kernel_fs_client_file_ucreds(file), chain.head,
                                                                 orv_kernel_fs_client_cache_data_chain_end(chain.head),
                                                                 READ_FLAGS);
    aops_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__READPAGES__STOP, node, nr_pages, rc);
    return rc == ORV_OK ? 0 : negative_errno(rc);
}

int orv_kernel_fs_client_page_aops_write_page(struct page *page, struct writeback_control *wbc)
{
    set_current_state(TASK_RUNNING);
    node_t *node = node_of_mapping(page->mapping);
    aops_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__WRITEPAGE__START, node, page->index, (orv_uint64_t)wbc->sync_mode);
    const orv_status_t latched = orv_fs_client_cache_orvnode_check_sync_error(node, ORV_FS_CLIENT_SYNC_ERROR_KEEP);
    if (latched != ORV_OK) {
        /* A failed write-back is reported, not followed by more writes. */
        ORV_FS_CLIENT_IO_WRITE_OPSTAT_INC(op__writepage__sync_error);
        unlock_page(page);
        return negative_errno(latched);
    }
    // Also set when write_pages is the caller, since it sets the flag itself; that does no harm
    // because the gather branch does not use the mode.
    const bool reclaiming = (current->flags & PF_MEMALLOC) != 0;
    const orv_uint32_t mode = write_mode(wbc, reclaiming);
    // Must come before the page is queued or written: both failure paths below move it from
    // write-in-flight to load error.
    orv_kernel_fs_client_cache_data_set_write_in_flight_from_loaded_dirty(page);

    orv_status_t rc = ORV_OK;
    if (wbc->sync_mode == ORV_KERNEL_FS_CLIENT_WB_SYNC_GATHER) {
        // The pending chain belongs to the node, so tasks writing back the same file at once share
        // it. The tail pointer has to change together with the head.
        orv_mutex_lock(&node->sys_specific.iolist_lock);
        rc = orv_kernel_fs_client_cache_data_add_buffer_to_iolist_at_tail(node, 0, page, &node->sys_specific.pending_chain,
                                                                          &node->sys_specific.pending_tail);
        orv_mutex_unlock(&node->sys_specific.iolist_lock);
        if (rc == ORV_OK) {
            ORV_FS_CLIENT_IO_WRITE_OPSTAT_INC(op__writepage__buffer_added);
            // Success here means only gathered: the page stays locked and in flight until
            // write_pages hands the chain to do_io.
            return 0;
        }
        ORV_FS_CLIENT_IO_WRITE_OPSTAT_INC(op__writepage__buffer_add_failed);
        orv_kernel_fs_client_cache_data_set_load_error_from_write_in_flight(page);
        unlock_page(page);
        // Not latched here; mpage_writepages passes the error on to write_pages, which latches it.
        return -ENOMEM;
    }
    const orv_uint64_t at = (orv_uint64_t)page->index * AOPS_PAGE;
    list_t *l = nullptr;
    if (orv_fs_client_llapi_io_create_iolist(node, at, AOPS_PAGE, page, 1, ORV_FS_CLIENT_IOLIST__SYNC, -1, &l) !=
        ORV_OK) {
        orv_kernel_fs_client_cache_data_set_load_error_from_write_in_flight(page);
        unlock_page(page);
        rc = ORV_E_NOMEM;
    } else {
        rc = orv_kernel_fs_client_page_aops_do_io(node, nullptr, l, at + AOPS_PAGE - 1, mode);
    }
    aops_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__WRITEPAGE__STOP, node, page->index, rc);
    if (rc == ORV_OK)
        return 0;
    // Reached only outside gather mode, where no write_pages follows to latch the failure; it
    // covers both a failed list allocation and a failed do_io.
    orv_fs_client_cache_orvnode_set_sync_error(node, rc);
    return negative_errno(rc);
}

int orv_kernel_fs_client_page_aops_write_pages(struct address_space *mapping, struct writeback_control *wbc)
{
    ORV_FS_CLIENT_IO_WRITE_OPSTAT_INC(op__vfs_writepages);
    node_t *node = node_of_mapping(mapping);
    if (node == nullptr) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orvfs:aops:writepages: inode ~x has no orvnode\n",
                mapping->host != nullptr ? (unsigned)mapping->host->i_ino : 0u);
        return 0;
    }
    // A private control, so the caller's sync mode is still there to choose the write mode later.
    // The range runs from 0 to the largest offset, whatever range the caller's control names.
    struct writeback_control gather = {};
    gather.sync_mode = ORV_KERNEL_FS_CLIENT_WB_SYNC_GATHER;
    gather.nr_to_write = wbc->nr_to_write;
    gather.range_end = 0x7fffffffffffffffll;
    aops_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__WRITEPAGES__START, node, (orv_uint64_t)wbc->nr_to_write,
               (orv_uint64_t)wbc->sync_mode);
    const bool reclaiming = (current->flags & PF_MEMALLOC) != 0;
    // Keeps allocations made while pages are held locked from entering reclaim, which could come
    // back into write-back. The earlier state is saved because write_mode needs the caller's own:
    // with the flag set here, periodic write-back would lose its wait.
    if (!reclaiming)
        current->flags |= PF_MEMALLOC;
    // With a null get_block this calls the mapping's writepage for each dirty page, which lands in
    // the gather branch of write_page.
    int err = mpage_writepages(mapping, &gather, nullptr);
    orv_mutex_lock(&node->sys_specific.iolist_lock);
    // Detached even when gathering failed, so no locked pages stay behind on the node. Emptying it
    // under the lock makes the chain this call's own, and a later gather starts a new one.
    list_t *chain = node->sys_specific.pending_chain;
    node->sys_specific.pending_chain = node->sys_specific.pending_tail = nullptr;
    orv_mutex_unlock(&node->sys_specific.iolist_lock);
    if (err != 0) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "orvfs:aops:writepages: Error writing dirty data for object ~I to storage. errno=%d\n",
                &node->obj_id, err);
        // Pages gathered before the failure are not written; they become load errors and are
        // unlocked.
        orv_kernel_fs_client_page_aops_do_io__cleanup_iolist_chain(chain, ORV_TRUE);
    } else if (chain != nullptr) {
        const orv_status_t rc = orv_kernel_fs_client_page_aops_do_io(
            node, nullptr, chain, orv_kernel_fs_client_cache_data_chain_end(chain), write_mode(wbc, reclaiming));
        // The caller's count moves only when the write succeeded.
        if (rc == ORV_OK)
            wbc->nr_to_write = gather.nr_to_write;
        else
            err = negative_errno(rc);
    }
    // Cleared only if it was set above; a task already reclaiming must keep its flag.
    if (!reclaiming)
        current->flags &= ~PF_MEMALLOC;
    if (err != 0) {
        err = err < 0 ? -err : err;
        // Narrows the errors a caller can see: -ENOMEM from write_page becomes 12, then EIO, and
        // is returned as -EIO.
        if (err != EINTR && err != EIO && err != EBADF && err != EINVAL)
            err = EIO;
        // EBADF is returned as such but latched as an I/O error, because it has no latched status
        // of its own.
        const orv_status_t latched = err == EINTR    ? (orv_status_t)ORV_FS_CLIENT_E_INTR
                                     : err == EINVAL ? (orv_status_t)ORV_FS_CLIENT_E_NOT_FILE
                                                     : (orv_status_t)ORV_FS_CLIENT_E_IO;
        orv_fs_client_cache_orvnode_set_sync_error(node, latched);
        err = -err;
    }
    aops_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__WRITEPAGES__STOP, node, (orv_uint64_t)(orv_int64_t)err, 0);
    return err;
}

ssize_t orv_kernel_fs_client_page_aops_direct_io(int, struct kiocb *, const struct iovec *, loff_t, unsigned long)
{
    return -EINVAL;
}
