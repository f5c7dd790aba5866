/* The llapi sync engine (states 900-904) and the trim of a writeback list
 * to the file's cached length (see orv_fs_client_llapi_io_sync.h). */
#include "fs/client/orv_fs_client_llapi_io_sync.h"

#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_llapi_io_pages.h"
#include "fs/client/orv_fs_client_llapi_io_stats.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"

namespace {

using list_t = orv_fs_client_llapi_io_list_t;
using item_t = orv_fs_client_llapi_io_list_item_t;

// Writes one I/O list to storage with a small state machine whose state is kept in the list
// itself. The entry stores the completion and the first state, then runs the engine. If the
// storage write ends at once, the engine falls through to its check; if it answers in progress,
// the write's closure re-enters the engine at the state stored beforehand. Both ways end in
// io_sync_finish, a failure by way of io_sync_fail. A separate routine trims a list to the cached
// length before it is written.
constexpr orv_uint32_t SAM_WRITE_FLAGS = 64;
constexpr orv_status_t BAD_STATE = 6505;

// The engine calls the storage write through this pointer, so a replacement takes effect for the
// whole process. No lock guards it; change it while no sync is running.
orv_fs_client_llapi_io_sync_write_t sam_write = orv_fs_client_sam_write;

void io_sync_trace(orv_uint32_t msg, const list_t *l, orv_uint64_t a, orv_uint64_t b)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_IO,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, &l->orvnode->obj_id, a, b));
}

bool direct(const list_t *l) { return (l->flags & ORV_FS_CLIENT_IOLIST_F_DIRECT_IO) != 0; }

/* Moves every page of the list on with step; the number of pages. */
orv_int32_t each_page(list_t *l, void (*step)(void *))
{
    orv_int32_t n = 0;
    for (item_t *it = orv_fs_client_llapi_io_iolist_first_item(l); it != nullptr; n++) {
        // The step runs before the successor is looked up, so it may change the page's state but
        // must leave the item linked in the list.
        step(it->cache_data);
        void *next = nullptr;
        orv_list_dl_next(&l->items, it, &next);
        it = static_cast<item_t *>(next);
    }
    return n;
}

/* The end: the status stored and the completion called (the list is the
 * caller's again). */
orv_status_t io_sync_finish(list_t *l, orv_status_t status)
{
    // The status is stored first because the completion may give the list back. After the call the
    // list is not touched, and the return value comes from the parameter.
    l->status = status;
    if (l->closure_proc != nullptr)
        l->closure_proc(status, l->closure_arg1, l->closure_arg2);
    return status;
}

orv_status_t io_sync_fail(list_t *l, orv_status_t status)
{
    orv_int32_t rollback = -ORV_FS_CLIENT_EXCEPTION_REPORT;
    orv_fs_client_exception(status, 0, &rollback);
    // The converted status is the one that reaches the list, the completion and the caller; the
    // exception report above still sees the raw one.
    status = orv_fs_client_internal_convert_status(status);
    orv_fs_client_llapi_io_calc_delta_cap_cleanup(l->orvnode, nullptr, &l->delta_cap, ORV_FALSE);
    if (!direct(l)) {
        // Failed pages also leave the orvnode's dirty count: three pages give n = 3 and a change
        // of -3. A direct list is skipped because its pages belong to the caller and carry no
        // cache state.
        const orv_int32_t n = each_page(l, orv_fs_client_llapi_io_page_ops.load_error_from_write_in_flight);
        orv_fs_client_llapi_io_page_ops.update_num_dirty_pages(l->orvnode, -n);
    }
    return io_sync_finish(l, status);
}

} // namespace

void orv_fs_client_llapi_io_sync_set_write(orv_fs_client_llapi_io_sync_write_t write)
{
    sam_write = write != nullptr ? write : orv_fs_client_sam_write;
}

orv_status_t orv_fs_client_llapi_io_sync(list_t *list, orv_fs_client_llapi_io_closure_proc_t completion, void *word1,
                                         void *word2)
{
    ORV_FS_CLIENT_OPSTAT_EXPORTED_INC(op__llapi_sync);
    ORV_FS_CLIENT_OPSTAT_EXPORTED_ADD(op__sync__total_bytes, list->length);
    io_sync_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_IO__SYNC, list, list->offset, list->length);
    list->closure_proc = completion;
    list->closure_arg1 = word1;
    list->closure_arg2 = word2;
    list->status = ORV_OK;
    // The completion and the state must be in place before the engine starts, since the whole sync
    // may end inside that call.
    list->machine = ORV_FS_CLIENT_LLAPI_IO_SYNC_STATE__START;
    const orv_status_t rc = orv_fs_client_llapi_io_sync_engine(ORV_OK, list);
    // With a completion the answer is in progress even if the sync has already ended, so the
    // outcome arrives by one route. The test reads the parameter because the list may be gone by
    // now.
    return completion != nullptr ? ORV_E_IN_PROGRESS : rc;
}

void orv_fs_client_llapi_io_sync__sam_write_closure(void *list, void *, void *results, orv_status_t status)
{
    auto *l = static_cast<list_t *>(list);
    orv_fs_client_sam_write_state_t *w = orv_fs_client_sam_write_state(l);
    // The results are copied into the list only when they arrived in another buffer; the engine's
    // own path reads them from the list.
    if (results != nullptr && results != &w->results)
        w->results = *static_cast<orv_sam_write_res_t *>(results);
    // A call that went through can still carry a storage failure in its results, so that status
    // replaces the OK.
    if (status == ORV_OK)
        status = (orv_status_t)w->results.status;
    (void)orv_fs_client_llapi_io_sync_engine(status, l);
}

orv_status_t orv_fs_client_llapi_io_sync_engine(orv_status_t status, list_t *l)
{
    for (;;) {
        switch (l->machine) {
        case ORV_FS_CLIENT_LLAPI_IO_SYNC_STATE__START: {
            /* The glue fills the object id and offset from the list; the
             * write carries no attribute request of its own. */
            orv_fs_client_sam_write_state_t *w = orv_fs_client_sam_write_state(l);
            w->req_flags = SAM_WRITE_FLAGS;
            l->machine = ORV_FS_CLIENT_LLAPI_IO_SYNC_STATE__WRITE_PAGES;
            continue;
        }
        case ORV_FS_CLIENT_LLAPI_IO_SYNC_STATE__WRITE_PAGES: {
            io_sync_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_IO__SYNCENG_DOIO__START, l, l->base_address, l->length);
            // The next state is stored before the call because the closure may re-enter the engine
            // before the storage write returns.
            l->machine = ORV_FS_CLIENT_LLAPI_IO_SYNC_STATE__CHECK_WRITE;
            status = sam_write(l, l->closure_proc != nullptr ? orv_fs_client_llapi_io_sync__sam_write_closure : nullptr,
                               l, nullptr);
            // The closure now drives the list and may already have finished it, so nothing here
            // may touch it again.
            if (status == ORV_E_IN_PROGRESS)
                return status;
            if (status == ORV_OK)
                status = (orv_status_t)orv_fs_client_sam_write_state(l)->results.status;
            [[fallthrough]];
        }
        case ORV_FS_CLIENT_LLAPI_IO_SYNC_STATE__CHECK_WRITE:
            io_sync_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_IO__SYNCENG_DOIO__STOP, l, l->base_address,
                          (orv_uint64_t)status);
            if (status != ORV_OK)
                return io_sync_fail(l, status);
            // Cached pages become clean and leave the dirty count together; doing one without the
            // other would make the count drift.
            if (!direct(l)) {
                const orv_int32_t n =
                    each_page(l, orv_fs_client_llapi_io_page_ops.loaded_clean_from_write_in_flight);
                orv_fs_client_llapi_io_page_ops.update_num_dirty_pages(l->orvnode, -n);
            }
            l->machine = ORV_FS_CLIENT_LLAPI_IO_SYNC_STATE__DONE;
            [[fallthrough]];
        case ORV_FS_CLIENT_LLAPI_IO_SYNC_STATE__DONE:
            return io_sync_finish(l, ORV_OK);
        default:
            // An unknown state still ends through the failure path, so the completion runs and no
            // waiter is left hanging.
            return io_sync_fail(l, BAD_STATE);
        }
    }
}

orv_status_t orv_fs_client_llapi_io_sync_adjust_iolist_for_cached_length(list_t *list, orv_uint64_t cached_length,
                                                                         orv_fs_client_llapi_io_item_proc_t proc,
                                                                         void *arg)
{
    const orv_uint64_t end = list->offset + list->length;
    // With offset 8192 and length 8192 the end is 16384. A cached length of 16384 changes nothing,
    // 12288 shrinks the list to 4096 bytes, and 8192 yields 6650.
    if (end <= cached_length) {
        io_sync_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_IO__SYNC_CHECK_CACHED_LEN__OK, list, cached_length, end);
        return ORV_OK;
    }
    ORV_FS_CLIENT_IO_WRITE_OPSTAT_INC(op__vfs_sync__dropped__trunc);
    if (list->offset >= cached_length) {
        io_sync_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_IO__SYNC_CHECK_CACHED_LEN__DROP_IOLIST, list, cached_length,
                      list->offset);
        // The list is left as it was and still belongs to the caller, which has to dispose of its
        // pages.
        return ORV_FS_CLIENT_E_IOLIST_PAST_CACHED_LENGTH;
    }
    io_sync_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_IO__SYNC_CHECK_CACHED_LEN__SHRINK_IOLIST, list, cached_length, end);
    orv_fs_client_llapi_io_shrink_iolist(list, proc, arg, cached_length - list->offset);
    return ORV_OK;
}
