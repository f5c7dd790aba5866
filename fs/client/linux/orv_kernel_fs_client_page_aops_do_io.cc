/* do_io and its engine (see orv_kernel_fs_client_page_aops.h). */
#include "common/orv_assert.h"
#include "common/orv_log.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_data.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/linux/orv_kernel_fs_client_page_aops.h"
#include "fs/client/linux/orv_kernel_fs_client_super.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_llapi_io_pages.h"
#include "fs/client/orv_fs_client_llapi_io_read.h"
#include "fs/client/orv_fs_client_llapi_io_stats.h"
#include "fs/client/orv_fs_client_llapi_io_sync.h"
#include "fs/client/orv_fs_client_llapi_state.h"
#include "fs/client/orv_fs_client_trace.h"

// Writes chains of locked dirty pages to storage, or fills chains of pages from it, through a
// resumable state machine. do_io wraps a chain in a packed-args operation and runs the engine. A
// read handles its lists one after another, while a write first obtains a callback and a
// capability and then sends lists in parallel, each finished by the write closure. An asynchronous
// write may leave the engine and be resumed from a coherent completion or an alternate dispatch.
// The operation's mutex guards the chain and the reference count, and whoever drops the last
// reference runs the cleanup.
std::atomic<orv_int32_t> orv_kernel_fs_client_current_writepages_calls{0};
/* Each mount sets them from its record (concurrent storage writes per
 * file + 1; the asynchronous writepages allowed, 0: no limit). */
orv_uint32_t orv_kernel_fs_client_page_aops_writepage__max_inflight_sam_writes = 5;
orv_uint32_t orv_kernel_fs_client_max_writepages_calls;

namespace {

using list_t = orv_fs_client_llapi_io_list_t;
using item_t = orv_fs_client_llapi_io_list_item_t;
using node_t = orv_fs_client_cache_orvnode_t;
using state_t = orv_kernel_fs_client_do_io_t;

// Largest signed 64-bit value. It serves as the length of a request that covers the whole file,
// and as the starting value of lowest_failed, so that the first failure recorded is lower.
constexpr orv_uint64_t NO_BOUND = 0x7fffffffffffffffull;
/* The write's coherent request: a capability over the chain's span. */
constexpr orv_uint32_t WRITE_CAP_FLAGS = 0x30000000;
// These values match the indexes in cb_name: 1 is EX, 2 is RO and 4 is CW.
constexpr orv_uint8_t CB_TYPE_EX = 1, CB_TYPE_RO = 2, CB_TYPE_CW = 4;

orv_status_t default_coherent_get(orv_fs_client_packed_args_t *pa, orv_uint8_t index,
                                  orv_fs_client_coherent_done_t done, void *arg1, void *arg2)
{
    return orv_fs_client_coherent_get(pa, index, done, arg1, arg2);
}
// The engine reaches coherent requests only through this pointer, so replacing it redirects both
// the synchronous and the asynchronous ones.
orv_kernel_fs_client_page_aops_coherent_get_t coherent_get = default_coherent_get;

// The do_io state lives inside the state of the packed args, so it must not be touched once the
// packed args have been put.
state_t *io_of(orv_fs_client_packed_args_t *pa) { return orv_fs_client_llapi_part<state_t>(pa->state); }
node_t *do_io_node_of(orv_fs_client_packed_args_t *pa) { return pa->common.orvnodes[0]; }
struct page *pg(item_t *it) { return static_cast<struct page *>(it->cache_data); }

void do_io_trace(orv_uint32_t msg, node_t *node, orv_uint64_t a, orv_uint64_t b)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_IO,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, &node->obj_id, a, b));
}

// Calls f on the page of each item and returns the number of pages, which callers use to correct
// the node's dirty page count.
template <typename F> orv_uint32_t each_page(list_t *l, F f)
{
    orv_uint32_t n = 0;
    for (item_t *it = orv_fs_client_llapi_io_iolist_first_item(l); it != nullptr; n++) {
        void *next = nullptr;
        // The successor is fetched before f runs, because f may unlock the page and from then on
        // others can act on it.
        orv_list_dl_next(&l->items, it, &next);
        f(pg(it));
        it = static_cast<item_t *>(next);
    }
    return n;
}

/* Takes the chain's head list off (the mutex held). */
list_t *take_head(state_t *io)
{
    list_t *l = io->chain;
    if (l == nullptr)
        return nullptr;
    io->chain = l->next;
    if (io->chain != nullptr)
        io->chain->prev = nullptr;
    // The list leaves with both links cleared, so it can be processed and put back without
    // reference to the rest of the chain.
    l->next = l->prev = nullptr;
    return l;
}

// Undoes take_head when a write finds no free slot (the mutex held). l->prev is still null from
// take_head, so only the forward link and the old head need setting.
void put_head(state_t *io, list_t *l)
{
    l->next = io->chain;
    if (io->chain != nullptr)
        io->chain->prev = l;
    io->chain = l;
}

// Copies into the list what the low-level read or write needs from the operation. The credentials
// are passed as a plain pointer: the operation keeps its reference until cleanup, which comes
// after the last list is done.
void give_coherent(orv_fs_client_packed_args_t *pa, list_t *l)
{
    l->cb_type = (orv_int32_t)pa->coherent[0].cb_type;
    l->ucreds = pa->ucreds;
    l->eintr = pa->eintr;
}

const char *cb_name(orv_uint32_t t)
{
    static const char *const names[] = {"NONE", "EX", "RO", "RW", "CW", "NC"};
    // Types 0 to 5 have names; 6 and above give "[unknown]" instead of reading past the table.
    return t < 6 ? names[t] : "[unknown]";
}

/* The end of a read whose last reference went. */
void read_cleanup(orv_fs_client_packed_args_t *pa)
{
    if (pa->ucreds != nullptr)
        orv_sec_ucreds_drop(&pa->ucreds);
    // The node is reached through the packed args, so it is released before they are put.
    orv_sys_fs_client_orvnode_shared_release(do_io_node_of(pa));
    orv_fs_client_packed_args_put(pa);
}

/* The end of a write whose last reference went. */
void write_end(orv_fs_client_packed_args_t *pa)
{
    // Balances the increment made in do_io for each write, synchronous or not.
    orv_kernel_fs_client_current_writepages_calls--;
    orv_kernel_fs_client_page_aops_do_io_write_cleanup(&pa);
}

/* Drops a reference of the operation (the mutex held); true when it was
 * the last. */
bool drop_ref(state_t *io)
{
    ORV_ASSERT(io->refs > 0);
    return --io->refs == 0;
}

/* The error path of the engine. */
orv_status_t do_io_fail(orv_fs_client_packed_args_t *pa, orv_status_t status)
{
    state_t *io = io_of(pa);
    node_t *node = do_io_node_of(pa);
    orv_int32_t rollback = -ORV_FS_CLIENT_EXCEPTION_REPORT;
    orv_fs_client_exception(status, 0, &rollback);
    io->result = status;
    // An asynchronous caller has already been told ORV_OK or will be, so the error kept on the
    // node is how a later check learns of the failure.
    orv_fs_client_cache_orvnode_set_sync_error(node, status);
    if (io->is_write)
        orv_fs_client_llapi_io_calc_delta_cap_cleanup(node, &io->delta_cap, nullptr, ORV_FALSE);
    orv_mutex_lock(&node->attribs.lock);
    const orv_uint64_t stored = node->attribs.storage_length, cached = node->attribs.cached_length;
    orv_mutex_unlock(&node->attribs.lock);
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
            "orvfs:aops:do_io_engine: Error writing dirty data for object ~I to storage. rc=~E callback=%s storage "
            "length=~lu cached length=~lu\n",
            &node->obj_id, status, cb_name(pa->coherent[0].cb_type), (unsigned long)stored, (unsigned long)cached);
    // The chain is detached under the mutex and cleaned up outside it, so page unlocking and
    // logging do not run with the mutex held.
    orv_mutex_lock(&pa->lock);
    list_t *chain = io->chain;
    io->chain = nullptr;
    orv_mutex_unlock(&pa->lock);
    orv_kernel_fs_client_page_aops_do_io__cleanup_iolist_chain(chain, io->is_write ? ORV_TRUE : ORV_FALSE);
    // Only an asynchronous engine took a reference of its own at START. A synchronous one runs on
    // the reference of do_io, which do_io drops after the engine returns.
    if (io->is_async) {
        orv_mutex_lock(&pa->lock);
        const bool last = drop_ref(io);
        orv_mutex_unlock(&pa->lock);
        if (last) {
            if (io->is_write)
                write_end(pa);
            else
                read_cleanup(pa);
        }
    }
    return status;
}

// Re-enters the engine with the outcome of an asynchronous coherent request. The engine goes on
// from the state that was stored before the request was made.
void coherent_done(orv_status_t status, void *pa, void *)
{
    (void)orv_kernel_fs_client_page_aops_do_io_engine(status, static_cast<orv_fs_client_packed_args_t *>(pa),
                                                      nullptr);
}

/* One pass of the write loop: 0 to go on, 55 when the engine must wait
 * for a slot (asynchronous), 1 when the chain is done. */
orv_status_t write_one(orv_fs_client_packed_args_t *pa)
{
    state_t *io = io_of(pa);
    node_t *node = do_io_node_of(pa);
    orv_mutex_lock(&pa->lock);
    list_t *l = take_head(io);
    orv_mutex_unlock(&pa->lock);
    if (l == nullptr)
        return 1;

    orv_int32_t dropped = 0;
    // Trims the list to the cached length sampled in the lengths state. Each page cut off goes
    // through cleanup_iolist_item, which unlocks it and counts it in dropped, and the node's dirty
    // count is lowered by that number.
    orv_status_t rc = orv_fs_client_llapi_io_sync_adjust_iolist_for_cached_length(
        l, io->cached_length, orv_kernel_fs_client_page_aops_do_io__cleanup_iolist_item, &dropped);
    if (dropped != 0)
        orv_sys_fs_client_orvnode_update_num_dirty_pages(node, -dropped, __LINE__);
    if (rc == ORV_FS_CLIENT_E_IOLIST_PAST_CACHED_LENGTH) {
        /* Truncated meanwhile: nothing of it is to be written. */
        const orv_uint32_t n = each_page(l, [](struct page *p) {
            orv_kernel_fs_client_cache_data_set_load_error_from_write_in_flight(p);
            unlock_page(p);
        });
        orv_sys_fs_client_orvnode_update_num_dirty_pages(node, -(orv_int32_t)n, __LINE__);
        orv_fs_client_llapi_io_putback_iolist(&l);
        // The list is finished without a write and without a reference taken, so the loop simply
        // goes on to the next one.
        return ORV_OK;
    }
    give_coherent(pa, l);

    orv_mutex_lock(&pa->lock);
    // The slot is claimed before it is checked. Example with a limit of 5 and a synchronous write:
    // refs starts at 1 for do_io, four writes raise it to 5, and the fifth makes it 6 and waits
    // until a completion brings it back to 5. An asynchronous write also counts the engine's
    // reference.
    io->refs++;
    const orv_uint32_t limit = orv_kernel_fs_client_page_aops_writepage__max_inflight_sam_writes;
    if (io->refs > limit) {
        if (io->is_async) {
            // The claim is undone, the list returns to the head to keep the order, and waiting is
            // set, all under one hold of the mutex. A completion therefore sees either no waiter
            // or a fully parked one. The engine's own reference stays, which keeps the operation
            // alive while parked.
            io->refs--;
            put_head(io, l);
            io->waiting = 1;
            orv_mutex_unlock(&pa->lock);
            ORV_FS_CLIENT_IO_WRITE_OPSTAT_INC(op__writepage_engine__no_wait);
            return ORV_E_IN_PROGRESS;
        }
        ORV_FS_CLIENT_IO_WRITE_OPSTAT_INC(op__writepage_engine__wait);
        while (io->refs > limit)
            orv_cond_wait(&pa->cond, &pa->lock);
    }
    // lists_written counts lists sent, not lists that succeeded. Its old value marks the first
    // one, which alone starts the delta capability worker below.
    const bool first = io->lists_written++ == 0;
    io->last_write_end = l->offset + l->length;
    orv_mutex_unlock(&pa->lock);

    if (io->cb_type == CB_TYPE_EX) {
        io->delta_cap.change += orv_fs_client_llapi_io_calc_delta_cap(l);
        if (first)
            orv_fs_client_llapi_io_calc_delta_cap_start_worker(&io->delta_cap, &l->delta_cap);
    }
    // Offers the scheduler a chance to run once per page; the pages themselves are not touched.
    each_page(l, [](struct page *) { cond_resched(); });
    ORV_FS_CLIENT_IO_WRITE_OPSTAT_ADD(op__writepage__total_bytes, l->length);
    rc = orv_fs_client_llapi_io_sync(l, orv_kernel_fs_client_page_aops_do_io__sam_write_closure, l, pa);
    // A result other than "in progress" is completed here by calling the closure directly, so the
    // reference taken above is dropped by the same code as for a deferred completion. The engine
    // or do_io still holds a reference, so this call cannot be the last one.
    if (rc != ORV_E_IN_PROGRESS)
        orv_kernel_fs_client_page_aops_do_io__sam_write_closure(rc, l, pa);
    return ORV_OK;
}

} // namespace

orv_status_t orv_kernel_fs_client_page_aops_coherent_get(orv_fs_client_packed_args_t *pa, orv_uint8_t index,
                                                         orv_fs_client_coherent_done_t done, void *arg1, void *arg2)
{
    return coherent_get(pa, index, done, arg1, arg2);
}

// Replaces the function used for coherent requests; passing null restores the default.
void orv_kernel_fs_client_page_aops_set_coherent_get(orv_kernel_fs_client_page_aops_coherent_get_t get)
{
    coherent_get = get != nullptr ? get : default_coherent_get;
}

// Callback for a single page cut from a list that is being written: it marks the page through the
// cache data helper and unlocks it. The counter is an optional orv_int32_t that is raised by one
// per page.
void orv_kernel_fs_client_page_aops_do_io__cleanup_iolist_item(item_t *item, void *counter)
{
    struct page *p = pg(item);
    orv_kernel_fs_client_cache_data_set_load_error_from_write_in_flight(p);
    unlock_page(p);
    if (counter != nullptr)
        ++*static_cast<orv_int32_t *>(counter);
}

// Disposes of every list still in a chain, unlocking its pages so that nobody stays blocked on
// them. It must be given a chain that no other thread can still reach; a null chain is accepted
// and does nothing.
void orv_kernel_fs_client_page_aops_do_io__cleanup_iolist_chain(list_t *chain, orv_bool_t is_write)
{
    while (chain != nullptr) {
        list_t *l = chain;
        chain = l->next;
        l->next = l->prev = nullptr;
        if (chain != nullptr)
            chain->prev = nullptr;
        if (is_write) {
            const orv_uint32_t n = each_page(l, [](struct page *p) {
                orv_kernel_fs_client_cache_data_set_load_error_from_write_in_flight(p);
                unlock_page(p);
            });
            // These pages will not be written by this operation, so they leave the dirty count of
            // the node that owns the list.
            orv_sys_fs_client_orvnode_update_num_dirty_pages(l->orvnode, -(orv_int32_t)n, __LINE__);
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                    "orvfs:aops:cleanup_iolist_chain: Dropping iolist with dirty data. object=~I base address=~lu "
                    "end address=~lu\n",
                    &l->orvnode->obj_id, (unsigned long)l->base_address, (unsigned long)l->end_address);
        } else {
            each_page(l, [](struct page *p) {
                // The read did not fill these pages, so they must not pass for valid data once
                // unlocked.
                ClearPageUptodate(p);
                unlock_page(p);
            });
        }
        orv_fs_client_llapi_io_putback_iolist(&l);
    }
}

// Final teardown of a write, run when no reference is left. The node is used first, then released,
// and the packed args go last because they hold both the node pointer and the state. The caller's
// pointer is set to null.
void orv_kernel_fs_client_page_aops_do_io_write_cleanup(orv_fs_client_packed_args_t **pa_p)
{
    orv_fs_client_packed_args_t *pa = *pa_p;
    state_t *io = io_of(pa);
    node_t *node = do_io_node_of(pa);
    orv_fs_client_llapi_io_calc_delta_cap_cleanup(node, &io->delta_cap, nullptr, ORV_FALSE);
    // Attributes are brought up to date only if at least one list was sent and the node has no
    // sync error recorded.
    if (orv_fs_client_cache_orvnode_check_sync_error(node, ORV_FS_CLIENT_SYNC_ERROR_KEEP) == ORV_OK &&
        io->lists_written != 0)
        orv_fs_client_llapi_attrib_update_after_io(node, io->cb_type == CB_TYPE_EX ? ORV_TRUE : ORV_FALSE);
    if (pa->ucreds != nullptr)
        orv_sec_ucreds_drop(&pa->ucreds);
    orv_sys_fs_client_orvnode_shared_release(node);
    orv_fs_client_packed_args_put(pa);
    *pa_p = nullptr;
}

// Completes one list: it unlocks the pages, returns the list and drops the reference that
// write_one took. It then wakes a synchronous waiter, resumes a parked engine or, as the last
// holder, ends the operation.
void orv_kernel_fs_client_page_aops_do_io__sam_write_closure(orv_status_t status, void *list, void *arg)
{
    auto *l = static_cast<list_t *>(list);
    auto *pa = static_cast<orv_fs_client_packed_args_t *>(arg);
    state_t *io = io_of(pa);
    node_t *node = do_io_node_of(pa);
    if (status != ORV_OK) {
        ORV_FS_CLIENT_IO_WRITE_OPSTAT_INC(op__llapi_write__dropped__samwrite_failure);
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "orvfs:aops:do_io_engine:sam_write_closure: Dropping iolist with dirty data. object=~I rc=~E base "
                "address=~lu end address=~lu\n",
                &node->obj_id, status, (unsigned long)l->base_address, (unsigned long)l->end_address);
        orv_fs_client_cache_orvnode_set_sync_error(node, status);
        orv_mutex_lock(&pa->lock);
        // Keeps the lowest offset of a failed list that starts at or past the old storage length.
        // With a storage length of 8192, failures at 16384 and then 12288 leave 12288, while one
        // at 4096 is ignored.
        if (io->extends && l->offset >= io->storage_length && l->offset < io->lowest_failed)
            io->lowest_failed = l->offset;
        orv_mutex_unlock(&pa->lock);
        each_page(l, [](struct page *p) { unlock_page(p); });
    } else {
        const bool clean_invalid = orv_kernel_fs_client_cache_data_clean_invalid(node);
        const orv_int32_t t = io->cb_type;
        /* Data another client may change must not be served later. */
        const bool keep = !clean_invalid && (t == CB_TYPE_EX || t == CB_TYPE_RO || t == CB_TYPE_CW);
        each_page(l, [keep](struct page *p) {
            if (!keep)
                ClearPageUptodate(p);
            unlock_page(p);
        });
    }
    orv_fs_client_llapi_io_putback_iolist(&l);

    orv_mutex_lock(&pa->lock);
    const bool last = drop_ref(io);
    if (!io->is_async) {
        // Both the slot wait in write_one and the final wait in WRITE_DONE sleep on this
        // condition. The broadcast comes before the unlock because afterwards do_io may see its
        // count reached and put the packed args.
        orv_cond_broadcast(&pa->cond);
        orv_mutex_unlock(&pa->lock);
        return;
    }
    // A parked engine still holds its reference, so last is false here and the early return skips
    // no cleanup. Clearing the flag under the mutex lets only one completion resume the engine.
    if (io->waiting) {
        io->waiting = 0;
        orv_mutex_unlock(&pa->lock);
        /* A completion thread never runs the next write itself. */
        if (orv_sock_sys_alt_dispatch_full(nullptr, orv_kernel_fs_client_page_aops_do_io_engine__alt_dispatch, pa,
                                           nullptr, 0) != ORV_OK) {
            // If the dispatch fails, the engine runs on this thread after all, since the parked
            // chain would otherwise have nobody to continue it.
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "fs_client_writepage: failed to alt_dispatch write engine\n");
            (void)orv_kernel_fs_client_page_aops_do_io_engine(ORV_OK, pa, nullptr);
        }
        return;
    }
    orv_mutex_unlock(&pa->lock);
    if (last)
        write_end(pa);
}

// Resumes a parked engine on a dispatch thread. The state is still WRITE_LOOP, so it takes the
// list that was put back at the head.
void orv_kernel_fs_client_page_aops_do_io_engine__alt_dispatch(void *pa, void *request)
{
    (void)orv_kernel_fs_client_page_aops_do_io_engine(ORV_OK, static_cast<orv_fs_client_packed_args_t *>(pa),
                                                      request);
}

// Runs the operation from its stored state until it finishes, fails or has to wait.
// ORV_E_IN_PROGRESS means that the rest belongs to a callback or to the remaining references, and
// the engine must not touch the operation after returning it. The status argument is the result of
// the step that led to the current state.
orv_status_t orv_kernel_fs_client_page_aops_do_io_engine(orv_status_t status, orv_fs_client_packed_args_t *pa,
                                                         void *)
{
    state_t *io = io_of(pa);
    node_t *node = do_io_node_of(pa);
    orv_fs_client_llapi_state_t *st = pa->state;
    for (;;) {
        switch (st->state) {
        case ORV_KERNEL_FS_CLIENT_DO_IO__START:
            if (io->is_async) {
                orv_mutex_lock(&pa->lock);
                // The engine's own reference, taken only at START so that resumed runs do not take
                // it again. It is dropped in WRITE_DONE or in do_io_fail.
                io->refs++;
                orv_mutex_unlock(&pa->lock);
            }
            st->state = io->is_write ? ORV_KERNEL_FS_CLIENT_DO_IO__WRITE_COHERENT : ORV_KERNEL_FS_CLIENT_DO_IO__READ_PEEK;
            continue;

        case ORV_KERNEL_FS_CLIENT_DO_IO__READ_PEEK: {
            orv_fs_client_coherent_result_t &r = pa->coherent[0];
            orv_fm_cb_id_t id{};
            orv_fm_cb_client_handle_t handle{};
            orv_fm_cb_type_t type = ORV_FM_CB_TYPE_NONE;
            orv_timespec_t exp{};
            // A read asks for no new callback: it uses one the client already holds, or goes on
            // with an empty result, whose type is 0 (NONE).
            if (orv_fs_client_callback_peek(node, &id, &handle, &type, &exp) == ORV_OK) {
                r.cb_id = id;
                r.cb_client_handle = handle;
                r.cb_type = (orv_uint32_t)type;
                r.cb_expiry = exp;
            } else {
                r = orv_fs_client_coherent_result_t{};
            }
            // All ones means that a read is not limited by either length.
            io->cached_length = io->storage_length = ~0ull;
            st->state = ORV_KERNEL_FS_CLIENT_DO_IO__READ_LIST;
            continue;
        }

        case ORV_KERNEL_FS_CLIENT_DO_IO__WRITE_COHERENT:
            orv_fs_client_llapi_io_calc_delta_cap_init(&io->delta_cap);
            pa->op_word0 = 0;
            pa->offset = 0;
            pa->length = NO_BOUND;
            pa->coherent_req.type = ORV_FS_CLIENT_COHERENT_CB;
            if (io->is_async) {
                ORV_FS_CLIENT_IO_WRITE_OPSTAT_INC(op__writepage_engine__async_coherent_get);
                // The next state is stored before the call, because the completion may re-enter
                // the engine on another thread before coherent_get returns.
                st->state = ORV_KERNEL_FS_CLIENT_DO_IO__WRITE_LENGTHS_ASYNC;
                status = coherent_get(pa, 0, coherent_done, pa, nullptr);
                if (status == ORV_E_IN_PROGRESS)
                    return status;
            } else {
                ORV_FS_CLIENT_IO_WRITE_OPSTAT_INC(op__writepage_engine__sync_coherent_get);
                st->state = ORV_KERNEL_FS_CLIENT_DO_IO__WRITE_LENGTHS;
                status = coherent_get(pa, 0, nullptr, nullptr, nullptr);
            }
            continue;

        case ORV_KERNEL_FS_CLIENT_DO_IO__WRITE_LENGTHS:
        case ORV_KERNEL_FS_CLIENT_DO_IO__WRITE_LENGTHS_ASYNC: {
            if (status != ORV_OK)
                return do_io_fail(pa, status);
            orv_mutex_lock(&node->attribs.lock);
            // Both lengths are sampled under one hold of the attribute lock so that they belong
            // together. The write loop trims against this snapshot.
            io->cached_length = node->attribs.cached_length;
            io->storage_length = node->attribs.storage_length;
            orv_mutex_unlock(&node->attribs.lock);
            orv_mutex_lock(&pa->lock);
            const orv_uint64_t start = io->chain != nullptr ? io->chain->base_address : 0;
            // chain_end is the last byte, inclusive. With a start of 4096 and a chain_end of 12287
            // the span is 8192. A storage length of 8192 then sets extends, since 12288 is larger,
            // and one of 12288 does not. The head list's base address is taken as the start, so it
            // must be the lowest in the chain.
            io->span = io->chain_end - start + 1;
            io->extends = io->chain_end + 1 > io->storage_length ? 1 : 0;
            orv_mutex_unlock(&pa->lock);
            pa->offset = start;
            pa->length = io->span;
            st->state = ORV_KERNEL_FS_CLIENT_DO_IO__WRITE_CAP;
            continue;
        }

        case ORV_KERNEL_FS_CLIENT_DO_IO__READ_LIST: {
            ORV_ASSERT(!io->is_async);
            list_t *l = take_head(io);
            if (l == nullptr) {
                st->state = ORV_KERNEL_FS_CLIENT_DO_IO__READ_DONE;
                continue;
            }
            give_coherent(pa, l);
            status = orv_fs_client_llapi_io_read_into_iolist(l, nullptr, nullptr, nullptr);
            // Pages are unlocked whether or not the read succeeded; the status is examined only in
            // the next state, where a failure also drops the lists not yet read.
            each_page(l, [](struct page *p) { unlock_page(p); });
            orv_fs_client_llapi_io_putback_iolist(&l);
            st->state = ORV_KERNEL_FS_CLIENT_DO_IO__READ_LIST_DONE;
            continue;
        }
        case ORV_KERNEL_FS_CLIENT_DO_IO__READ_LIST_DONE:
            if (status != ORV_OK)
                return do_io_fail(pa, status);
            st->state = ORV_KERNEL_FS_CLIENT_DO_IO__READ_LIST;
            continue;

        case ORV_KERNEL_FS_CLIENT_DO_IO__WRITE_CAP:
            pa->op_word0 = WRITE_CAP_FLAGS;
            pa->coherent_req.type = ORV_FS_CLIENT_COHERENT_CB | ORV_FS_CLIENT_COHERENT_CAP;
            st->state = ORV_KERNEL_FS_CLIENT_DO_IO__WRITE_CAP_DONE;
            if (io->is_async) {
                status = coherent_get(pa, 0, coherent_done, pa, nullptr);
                if (status == ORV_E_IN_PROGRESS)
                    return status;
            } else {
                status = coherent_get(pa, 0, nullptr, nullptr, nullptr);
            }
            continue;

        case ORV_KERNEL_FS_CLIENT_DO_IO__WRITE_CAP_DONE:
            // Neither the quota error nor a setattr in flight stops the write: they are counted,
            // the status is reset and the data is still sent. Other errors end the operation.
            if (status == ORV_FS_CLIENT_E_DQUOT) {
                ORV_FS_CLIENT_IO_WRITE_OPSTAT_INC(op__writepage_engine__out_of_quota);
            } else if (status == ORV_FS_CLIENT_E_SETATTR_INFLIGHT) {
                ORV_FS_CLIENT_IO_WRITE_OPSTAT_INC(op__writepage_engine__setattr_inflight);
            } else if (status != ORV_OK) {
                return do_io_fail(pa, status);
            }
            status = ORV_OK;
            st->state = ORV_KERNEL_FS_CLIENT_DO_IO__WRITE_CW;
            continue;

        case ORV_KERNEL_FS_CLIENT_DO_IO__WRITE_CW:
            // The type granted now is fixed for the whole write, and the closure and the cleanup
            // decide by this copy.
            io->cb_type = (orv_int32_t)pa->coherent[0].cb_type;
            if (io->cb_type == CB_TYPE_CW) {
                orv_mutex_lock(&pa->lock);
                // Passed by address because the call may change which list is the head.
                orv_fs_client_llapi_io_optimize_cw_iolist_chain(&io->chain);
                orv_mutex_unlock(&pa->lock);
            }
            orv_fs_client_llapi_io_calc_delta_cap_set_cb_type(node, io->cb_type, &io->delta_cap);
            st->state = ORV_KERNEL_FS_CLIENT_DO_IO__WRITE_LOOP;
            continue;

        case ORV_KERNEL_FS_CLIENT_DO_IO__WRITE_LOOP: {
            const orv_status_t rc = write_one(pa);
            if (rc == ORV_E_IN_PROGRESS)
                return rc;
            if (rc == 1)
                st->state = ORV_KERNEL_FS_CLIENT_DO_IO__WRITE_DONE;
            continue;
        }

        case ORV_KERNEL_FS_CLIENT_DO_IO__WRITE_DONE: {
            if (io->is_async) {
                orv_mutex_lock(&pa->lock);
                const bool last = drop_ref(io);
                orv_mutex_unlock(&pa->lock);
                if (last)
                    write_end(pa);
                // Writes may still be in flight, so this reports "in progress" even when all are
                // done. do_io turns it into ORV_OK, and the last reference does the cleanup.
                return ORV_E_IN_PROGRESS;
            }
            orv_mutex_lock(&pa->lock);
            // Waits until only the reference of do_io is left, that is, until each list sent has
            // completed. Individual write errors are then collected through the node's sync error.
            while (io->refs > 1)
                orv_cond_wait(&pa->cond, &pa->lock);
            orv_mutex_unlock(&pa->lock);
            io->result = orv_fs_client_cache_orvnode_check_sync_error(node, ORV_FS_CLIENT_SYNC_ERROR_KEEP);
            return io->result;
        }

        case ORV_KERNEL_FS_CLIENT_DO_IO__READ_DONE:
            io->result = ORV_OK;
            return ORV_OK;

        default:
            _orv_panic(__FILE__, __LINE__, "orvfs:aps:do_io_engine: state machine incorrect state\n");
        }
    }
}

// Starts a read or write of a chain of lists and takes the chain over: on success and on failure
// alike its pages get unlocked and its lists returned, so the caller must not use it afterwards. A
// null chain is a success with nothing to do. For an asynchronous write ORV_OK only means that it
// was started; later errors are recorded on the node.
orv_status_t orv_kernel_fs_client_page_aops_do_io(node_t *node, orv_sec_ucreds_t *ucreds, list_t *chain,
                                                  orv_uint64_t chain_end, orv_uint32_t flags)
{
    if (chain == nullptr)
        return ORV_OK;
    const bool is_write = (flags & ORV_KERNEL_FS_CLIENT_DO_IO_WRITE) != 0;
    orv_status_t rc = ORV_OK;
    orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__SYNC__DO_IO, 0);
    if (pa == nullptr) {
        rc = ORV_E_NOMEM;
    } else {
        orv_sys_fs_client_orvnode_shared_take(node);
        pa->common.orvnodes[0] = node;
        state_t *io = io_of(pa);
        *io = state_t{};
        io->result = ORV_E_IN_PROGRESS;
        io->is_write = is_write ? 1 : 0;
        io->is_async = (flags & ORV_KERNEL_FS_CLIENT_DO_IO_WAIT) ? 0 : 1;
        orv_spinlock_lock(&node->spinlock);
        const orv_uint32_t write_flags = node->sys_specific.write_flags;
        const orv_uint32_t syncing = node->sys_specific.syncing_pid;
        orv_spinlock_unlock(&node->spinlock);
        if (is_write) {
            // Every write counts, including those that end up synchronous. With a maximum of 2,
            // the third concurrent write gets 3 and is made synchronous. A write also becomes
            // synchronous when the node lacks the asynchronous writeback flag.
            const orv_int32_t now = ++orv_kernel_fs_client_current_writepages_calls;
            const orv_uint32_t max = orv_kernel_fs_client_max_writepages_calls;
            if ((max != 0 && (orv_uint32_t)now > max) || !(write_flags & ORV_KERNEL_FS_CLIENT_WRITE_F_ASYNC_WRITEBACK))
                io->is_async = 0;
        }
        io->flags = flags;
        io->chain = chain;
        io->chain_end = chain_end;
        io->lowest_failed = NO_BOUND;
        // The reference of do_io itself, which keeps the operation alive until the engine has
        // returned and the result has been traced.
        io->refs = 1;
        pa->state->state = ORV_KERNEL_FS_CLIENT_DO_IO__START;
        orv_fs_client_sys_eintr_fill(&pa->eintr);
        // Asynchronous work is marked non-interruptible, and so is a write made by a process other
        // than the one recorded as syncing the node.
        if (io->is_async || (is_write && syncing != orv_fs_client_sys_current_pid()))
            pa->eintr.flags |= ORV_EINTR_FLAG_NOINTR;
        do_io_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__DO_IO__START, node, chain->base_address, flags);
        if (ucreds == nullptr && is_write) {
            orv_spinlock_lock(&node->spinlock);
            ucreds = node->u.file.ucreds;
            // The reference is taken while the spinlock is still held, so the credentials cannot
            // be replaced in the node and freed in between.
            if (ucreds != nullptr)
                orv_sec_ucreds_take(ucreds);
            orv_spinlock_unlock(&node->spinlock);
        } else if (ucreds != nullptr) {
            orv_sec_ucreds_take(ucreds);
        }
        pa->ucreds = ucreds;
        // A read must be given credentials, and a write may fall back on those of the node.
        // Without either, the setup is undone by hand because the engine never ran, and the chain
        // is dropped at the end of the function.
        if (ucreds == nullptr) {
            rc = ORV_E_INVAL;
            if (is_write)
                orv_kernel_fs_client_current_writepages_calls--;
            orv_sys_fs_client_orvnode_shared_release(node);
            orv_fs_client_packed_args_put(pa);
        } else {
            orv_status_t result = orv_kernel_fs_client_page_aops_do_io_engine(ORV_OK, pa, nullptr);
            if (result == ORV_E_IN_PROGRESS)
                result = ORV_OK;
            // The trace uses the node, so it comes before the reference is dropped, as the cleanup
            // may release the node.
            do_io_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__DO_IO__STOP, node, result, 0);
            orv_mutex_lock(&pa->lock);
            const bool last = drop_ref(io);
            orv_mutex_unlock(&pa->lock);
            if (last) {
                if (is_write)
                    write_end(pa);
                else
                    read_cleanup(pa);
            }
            return result;
        }
    }
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orvfs:aops:do_io: Error writing dirty data for object ~I to storage. rc=~E\n",
            &node->obj_id, rc);
    orv_kernel_fs_client_page_aops_do_io__cleanup_iolist_chain(chain, is_write ? ORV_TRUE : ORV_FALSE);
    return rc;
}
