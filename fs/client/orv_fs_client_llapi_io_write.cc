/* The llapi write: set-up by callback type, passes, the engine (states
 * 1000-1008), its pre-read and storage-write completions and the frame's
 * user count (see orv_fs_client_llapi_io_write.h). */
#include "fs/client/orv_fs_client_llapi_io_write.h"

#include <cstring>

#include "common/orv_time.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_cap.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_cap_fetch.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_llapi_attrib.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_llapi_io_pages.h"
#include "fs/client/orv_fs_client_llapi_io_stats.h"
#include "fs/client/orv_fs_client_llapi_io_sync.h"
#include "fs/client/orv_fs_client_sam_setattr_flags.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"

namespace {

using list_t = orv_fs_client_llapi_io_list_t;
using item_t = orv_fs_client_llapi_io_list_item_t;
using wr_t = orv_fs_client_llapi_io_write_t;
using node_t = orv_fs_client_cache_orvnode_t;

// Writes a caller's bytes into cached pages and, where needed, on to storage; direct writes use
// the caller's pinned pages instead. The entry settles the flags and the write capability, cuts
// the request into passes and runs the engine for each: find pages, read what partial pages lack,
// copy, then leave the pages dirty or hand the list to the sync. Pre-reads and storage writes end
// in closures that record their result in the frame and wake its waiter. The frame mutex guards
// the in-flight counters and the user count; each transfer is a user, and the last user returns
// the frame.
constexpr orv_uint64_t IO_WRITE_PAGE = 4096; /* a file page: capability ranges, stripe widths */
// The largest signed 64-bit value stands for a length that is not known. Used as the pre-read
// limit, it makes a partial page be read from storage rather than assumed to lie past the file's
// end.
constexpr orv_uint64_t NO_LENGTH = 0x7FFFFFFFFFFFFFFFull;
constexpr orv_uint32_t F_NO_CACHE = ORV_FS_CLIENT_LLAPI_IO_WRITE_F_NO_CACHE;
constexpr orv_uint32_t F_WT = ORV_FS_CLIENT_LLAPI_IO_WRITE_F_WRITE_THROUGH;
constexpr orv_uint32_t F_WAIT = ORV_FS_CLIENT_LLAPI_IO_WRITE_F_WAIT;
constexpr orv_uint32_t F_DIRECT = ORV_FS_CLIENT_LLAPI_IO_WRITE_F_DIRECT_IO;
constexpr orv_uint32_t CB_EX = 1, CB_RO = 2, CB_CW = 4;
constexpr orv_uint32_t OBJ_NO_CACHE = 0x8;
constexpr orv_uint32_t LOOKUP_FLAGS = 18;   /* created when missing, never waiting */
constexpr orv_uint32_t SAM_READ_FLAGS = 64;
constexpr orv_uint32_t HINT_READ = 1;
constexpr orv_status_t S_TIMED_OUT = 6630, S_BAD_STATE = 6505, S_INTR = 6704, S_IO = 6705, S_FAULT = 6714, S_RETRIES = 6901;

orv_fs_client_llapi_io_write_ops_t io_write_default_ops()
{
    orv_fs_client_llapi_io_write_ops_t o;
    o.get_write_cap = orv_fs_client_cap_fetch__get_write_cap;
    o.sam_read = orv_fs_client_sam_read;
    return o;
}
// The capability fetch and the storage read are called through this table, so that
// orv_fs_client_llapi_io_write_set_ops can replace either one.
orv_fs_client_llapi_io_write_ops_t io_write_ops = io_write_default_ops();

node_t *io_write_node_of(orv_fs_client_packed_args_t *pa) { return pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO]; }
void *page_of(const item_t *it) { return it->cache_data; }
item_t *io_write_next_item(list_t *l, item_t *it)
{
    void *next = nullptr;
    orv_list_dl_next(&l->items, it, &next);
    return static_cast<item_t *>(next);
}
template <typename Fn> void each_item(list_t *l, Fn fn)
{
    for (item_t *it = orv_fs_client_llapi_io_iolist_first_item(l); it != nullptr;) {
        // The successor is taken before the callback runs, so the callback may give up the page it
        // is handed.
        item_t *next = io_write_next_item(l, it);
        fn(it);
        it = next;
    }
}

void io_write_trace(orv_uint32_t msg, node_t *node, orv_uint64_t a, orv_uint64_t b)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_IO,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, &node->obj_id, a, b));
}

/* The failure report of a step (quiet statuses are not logged). */
void io_write_report(orv_status_t status)
{
    orv_int32_t rollback = -ORV_FS_CLIENT_EXCEPTION_REPORT;
    orv_fs_client_exception(status, 0, &rollback);
}

/* Stores a failure unless an interruption is stored (frame mutex held). */
void store_status(wr_t *w, orv_status_t status)
{
    // ORV_OK never clears a stored failure. Among failures the latest one stays, except that an
    // interruption is kept once stored.
    if (status != ORV_OK && w->status != S_INTR)
        w->status = status;
}

/* Layouts whose concurrent writers need not wait for each pass's storage
 * write: simple, mirrored, striped, and grouped RAID 5 of two-wide groups. */
bool plain_layout(const orv_agg_layout_hdr_t &h)
{
    // A grouped RAID 5 layout with rg_width 2 counts as plain, while one with rg_width 5 does not
    // and makes a concurrent write-through writer wait for each pass.
    return h.type == ORV_AGG_TYPE_SIMPLE || h.type == ORV_AGG_TYPE_RAID1 || h.type == ORV_AGG_TYPE_RAID0 ||
           (h.type == ORV_AGG_TYPE_GRP_RAID5_LEFT && h.hdr.grp_raid5_left.rg_width == 2);
}

/* Whether the frame's task has an important signal pending. */
bool interrupted(orv_fs_client_packed_args_t *pa)
{
    orv_eintr_t *e = &pa->eintr;
    // Without a task to look at, or with interruption turned off for it, the wait can end only
    // through the counters.
    if (e->proc == nullptr || (e->flags & ORV_EINTR_FLAG_NOINTR))
        return false;
    void *pages[4] = {};
    const bool sig = orv_fs_client_sys_eintr_pin(e, pages) && orv_fs_client_sys_eintr_impsig(e);
    // The unpin runs whether or not the pin succeeded, so both outcomes leave by the same path.
    orv_fs_client_sys_eintr_unpin(e, pages);
    return sig;
}

/* Waits under the frame mutex (held) while the counters say so; an
 * important signal stores 6704 and ends the wait. Completions broadcast
 * the condition, and each wake-up looks at the signals again. */
orv_status_t wait_locked(orv_fs_client_packed_args_t *pa, bool writes_too)
{
    wr_t *w = orv_fs_client_llapi_io_write_of(pa);
    // The loop ends on the counters, not on success: ORV_OK means that nothing is in flight, and a
    // failed transfer has to be read from w->status.
    while (w->prereads_in_flight != 0 || (writes_too && w->writes_in_flight != 0)) {
        if (interrupted(pa)) {
            // Transfers may still be running when an interruption ends the wait. They keep the
            // frame alive through their own user counts, but their pages must not be released yet.
            w->status = S_INTR;
            return S_INTR;
        }
        orv_cond_wait(&pa->cond, &pa->lock);
    }
    return ORV_OK;
}

/* Pages of a pre-read list after its read. */
void preread_pages_failed(list_t *l)
{
    each_item(l, [](item_t *it) { orv_fs_client_llapi_io_page_ops.load_error_from_read_in_flight(page_of(it)); });
}

/* Returns the queued pre-read lists that never started (frame mutex held). */
void drop_preread_queue(wr_t *w)
{
    // These lists were never counted as in flight or as users, so no counter changes here. Each
    // one is unlinked before it is put back, because its next field cannot be read afterwards.
    while (w->preread_queue != nullptr) {
        list_t *l = w->preread_queue;
        w->preread_queue = l->next;
        l->next = nullptr;
        preread_pages_failed(l);
        orv_fs_client_llapi_io_putback_iolist(&l);
    }
}

void queue_preread(wr_t *w, list_t *l)
{
    if (l == nullptr)
        return;
    // Appending at the tail keeps the reads in file order. No mutex is taken: this runs while the
    // pass gathers pages, before any of its reads has started.
    list_t **at = &w->preread_queue;
    while (*at != nullptr)
        at = &(*at)->next;
    *at = l;
}

/* Releases the pages of a list that was never written: pages that hold no
 * dirty data of an earlier write are dropped from the cache, since this
 * pass may have marked them loaded without filling them. */
void release_unwritten_pages(list_t *l)
{
    each_item(l, [](item_t *it) {
        void *p = page_of(it);
        // A page that is already dirty holds data of an earlier write that has not reached
        // storage, so it must stay cached; the others lose nothing that storage does not have.
        if (!orv_fs_client_llapi_io_page_ops.is_dirty(p))
            orv_fs_client_llapi_io_page_ops.set_no_cache(p);
        orv_fs_client_llapi_io_page_ops.release(p, 0);
    });
}

/* The last user gives the frame back. */
void return_frame(orv_fs_client_packed_args_t *pa)
{
    // This runs with the user count at zero and the mutex released. A write list that an
    // interrupted pass had to leave behind is released here, before the frame goes.
    orv_fs_client_llapi_io_write_cleanup_iolist(pa);
    orv_fs_client_packed_args_put(pa);
}

/* The pass's cut: it ends on a stripe boundary unless the largest I/O is
 * below the stripe width. */
orv_uint64_t first_pass_length(orv_uint64_t max_io, orv_uint64_t offset, orv_uint64_t stripe_width)
{
    // With max_io 1048576, offset 4096 and a stripe width of 65536, the cut is 4096 and the pass
    // is 1044480 bytes, ending at 1048576. With max_io 32768, offset 131072 and a width of 131072,
    // the cut equals max_io; the strict comparison then returns 32768 instead of a pass of zero
    // bytes. The width must not be zero.
    const orv_uint64_t cut = (max_io + offset) % stripe_width;
    return cut < max_io ? max_io - cut : max_io;
}

/* ---- STAT_PAGES ---- */

orv_status_t stat_direct(orv_fs_client_packed_args_t *pa, wr_t *w, node_t *node)
{
    const orv_uint64_t unit = orv_fs_client_llapi_io_unit();
    const orv_uint64_t end = w->offset + w->length;
    for (orv_uint64_t at = w->offset; at < end;) {
        const orv_uint64_t base = at - at % unit;
        // The first and last pieces may be shorter than a unit. With a unit of 4096, offset 1000
        // and length 5000, the pieces are 3096 bytes at 1000 and 1904 bytes at 4096.
        const orv_uint64_t n = (base + unit < end ? base + unit : end) - at;
        void *p = nullptr;
        orv_status_t rc = orv_fs_client_llapi_io_page_ops.user_lookup(w->memio, at - w->offset,
                                                                      ORV_FS_CLIENT_IO_PAGE_PIN_WRITE, &p);
        if (rc == ORV_OK)
            rc = w->iolist == nullptr
                     ? orv_fs_client_llapi_io_create_iolist(node, at, n, p, 1,
                                                            ORV_FS_CLIENT_IOLIST__SYNC_DIRECT_IO,
                                                            (orv_int32_t)w->cb_type, &w->iolist)
                     : orv_fs_client_llapi_io_expand_iolist(w->iolist, at, n, p, 1);
        if (rc != ORV_OK) {
            // The page that failed is not on the list, so its pin is dropped here. The pages
            // already listed are released by the engine.
            if (p != nullptr)
                orv_fs_client_llapi_io_page_ops.release(p, ORV_FS_CLIENT_IO_PAGE_RELEASE_PINNED);
            io_write_report(rc);
            return rc;
        }
        at += n;
    }
    // The list exists here because a pass has at least one byte. The flag tells the sync and its
    // closure to leave page states and dirty counts alone and to release pins instead.
    w->iolist->flags |= ORV_FS_CLIENT_IOLIST_F_DIRECT_IO;
    const orv_uint64_t list_end = w->iolist->offset + w->iolist->length;
    orv_mutex_lock(&pa->lock);
    // There is no copy step to report progress, so the whole range is recorded as good before the
    // storage write starts. If that write fails, the stored status keeps the pass from being
    // counted.
    orv_fs_client_llapi_io_update_rw_length_completed(w, list_end, list_end, &w->max_good_offset_target,
                                                      &w->min_good_offset_actual);
    orv_mutex_unlock(&pa->lock);
    orv_fs_client_llapi_io_write_update_attributes(pa);
    return ORV_OK;
}

/* A page the pass writes over, from whichever state it was found in. */
void to_loaded_dirty(void *p, bool loaded, bool dirty)
{
    // The dirty flag matters only for a loaded page; an unloaded one has a single way to become
    // loaded and dirty.
    if (!loaded)
        orv_fs_client_llapi_io_page_ops.loaded_dirty_from_unloaded(p);
    else if (dirty)
        orv_fs_client_llapi_io_page_ops.loaded_dirty_from_loaded_dirty(p);
    else
        orv_fs_client_llapi_io_page_ops.loaded_dirty_from_loaded_clean(p);
}

orv_status_t add_page(list_t **l, node_t *node, orv_uint64_t offset, orv_uint64_t length, void *p,
                      orv_uint32_t loaded, orv_uint32_t kind, orv_int32_t cb_type)
{
    // The first page creates the list and later ones extend it, so a caller starts with a null
    // pointer and keeps passing the same one.
    return *l == nullptr ? orv_fs_client_llapi_io_create_iolist(node, offset, length, p, loaded, kind, cb_type, l)
                         : orv_fs_client_llapi_io_expand_iolist(*l, offset, length, p, loaded);
}

orv_status_t stat_cached(orv_fs_client_packed_args_t *pa, wr_t *w, node_t *node)
{
    const orv_uint64_t end = w->offset + w->length;
    const orv_int32_t cb = (orv_int32_t)w->cb_type;
    // Pages to read are gathered in this second list while also standing on the write list. The
    // write list is the one whose pages get released, so the read list changes page states and is
    // then simply put back.
    list_t *pre = nullptr;
    orv_uint32_t misses = 0;
    const orv_uint64_t unit = orv_fs_client_llapi_io_unit();
    for (orv_uint64_t at = w->offset; at < end;) {
        const orv_uint64_t base = at - at % unit;
        const orv_uint64_t n = (base + unit < end ? base + unit : end) - at;
        void *p = nullptr;
        orv_bool_t loaded = ORV_FALSE;
        orv_status_t rc = orv_fs_client_llapi_io_page_ops.lookup(node, base, LOOKUP_FLAGS, &p, &loaded);
        if (rc != ORV_OK) {
            // Reads that were gathered but not queued are undone here. The write list and the
            // queued reads are left to the engine's error state.
            if (pre != nullptr) {
                preread_pages_failed(pre);
                orv_fs_client_llapi_io_putback_iolist(&pre);
            }
            return rc;
        }
        // The flag is read before any transition below, because those steps can change what the
        // page reports.
        const bool dirty = orv_fs_client_llapi_io_page_ops.is_dirty(p);
        orv_uint64_t list_at = at, list_end = at + n;
        orv_uint64_t pre_len = 0;
        // A piece that covers the whole unit overwrites everything in the page, so neither a read
        // nor zeroing is needed.
        if (n == unit) {
            to_loaded_dirty(p, loaded, dirty);
        } else if ((w->flags & F_WT) && loaded && dirty) {
            /* The page's dirty bytes around the write go to storage with it. */
            orv_mutex_lock(&node->attribs.lock);
            // The sync marks the whole page clean, so the dirty bytes beside the write must go out
            // too or they would be lost. With a unit of 4096, a cached length of 10000 and a write
            // of 100 bytes at 9000, the list runs from 8192 to 10000 instead of 9000 to 9100.
            const orv_uint64_t cached = node->attribs.cached_length;
            orv_mutex_unlock(&node->attribs.lock);
            if (at == w->offset)
                list_at = base;
            if (at + n == end) {
                const orv_uint64_t tail = cached >= base + unit ? base + unit : cached;
                if (tail > list_end)
                    list_end = tail;
            }
            orv_fs_client_llapi_io_page_ops.loaded_dirty_from_loaded_dirty(p);
        } else if ((w->flags & F_NO_CACHE) || loaded) {
            // No read is needed: a loaded page already has its other bytes, and an uncached write
            // sends just its own range. In the second case the rest of the page may hold nothing
            // valid, which is why such pages are dropped from the cache afterwards.
            to_loaded_dirty(p, loaded, dirty);
        } else {
            if (w->cb_type == CB_EX) {
                // The stored length may have changed since the set-up, so it is read again under
                // its lock before deciding between reading and zeroing.
                orv_mutex_lock(&node->attribs.lock);
                w->preread_limit = node->attribs.storage_length;
                orv_mutex_unlock(&node->attribs.lock);
            }
            auto *bytes = static_cast<orv_uint8_t *>(orv_fs_client_llapi_io_page_ops.address(p));
            // With a stored length of 5000 and a unit of 4096, the page at 4096 reads 904 bytes
            // and has its remaining 3192 zeroed. The page at 8192 lies past the stored data, so it
            // is zeroed whole and not read.
            if (base < w->preread_limit) {
                orv_fs_client_llapi_io_page_ops.read_in_flight_from_unloaded(p);
                pre_len = w->preread_limit - base < unit ? w->preread_limit - base : unit;
                /* What lies past the stored data and outside the write is zero. */
                if (pre_len < unit)
                    memset(bytes + pre_len, 0, (size_t)(unit - pre_len));
            } else {
                memset(bytes, 0, (size_t)unit);
                orv_fs_client_llapi_io_page_ops.loaded_dirty_from_unloaded(p);
            }
        }
        rc = add_page(&w->iolist, node, list_at, list_end - list_at, p, 1, ORV_FS_CLIENT_IOLIST__WRITE, cb);
        if (rc == ORV_OK && pre_len != 0) {
            // A read list must be contiguous. A partial first page and a partial last page with
            // full pages between them become two lists; when they are neighbours they share one.
            if (pre != nullptr && pre->end_address + 1 != base) {
                queue_preread(w, pre);
                pre = nullptr;
            }
            rc = add_page(&pre, node, base, pre_len, p, 0, ORV_FS_CLIENT_IOLIST__READ, cb);
            misses++;
        }
        if (rc != ORV_OK) {
            if (pre_len != 0)
                orv_fs_client_llapi_io_page_ops.load_error_from_read_in_flight(p);
            // If the page did get onto the write list, the engine's error state releases it;
            // releasing it here as well would do so twice.
            if (orv_fs_client_llapi_io_iolist_last_item(w->iolist) == nullptr ||
                page_of(orv_fs_client_llapi_io_iolist_last_item(w->iolist)) != p)
                orv_fs_client_llapi_io_page_ops.release(p, 0);
            if (pre != nullptr) {
                preread_pages_failed(pre);
                orv_fs_client_llapi_io_putback_iolist(&pre);
            }
            io_write_report(rc);
            return rc;
        }
        at += n;
    }
    // The last gathered list is queued even when it is the only one; a pass that needs no read
    // passes null, which the queue ignores.
    queue_preread(w, pre);
    (void)misses;
    return ORV_OK;
}

/* ---- REQUEST_PAGES ---- */

void start_prereads(orv_fs_client_packed_args_t *pa, wr_t *w, node_t *node)
{
    _orv_fs_client_cap_hint_usage(node, HINT_READ);
    for (;;) {
        orv_mutex_lock(&pa->lock);
        // Unlinking the list and raising both counters happen under one hold of the mutex. They
        // come before the read is issued, because its closure may run and count down before
        // sam_read returns.
        list_t *l = w->preread_queue;
        if (l != nullptr) {
            w->preread_queue = l->next;
            l->next = nullptr;
            w->prereads_in_flight++;
            w->users++;
        }
        orv_mutex_unlock(&pa->lock);
        if (l == nullptr)
            return;
        // The read uses the frame's credentials without a reference of its own; the user counted
        // above keeps the frame in place until the closure is done.
        l->ucreds = pa->ucreds;
        l->eintr = pa->eintr;
        l->sam_flags = SAM_READ_FLAGS;
        orv_gettime_no_unique(&l->created);
        orv_fs_client_sam_read_t *rd = orv_fs_client_sam_read_of(l);
        // The request state lives inside the list, so leftovers are cleared before the object id
        // and offset are filled in.
        memset(static_cast<void *>(rd), 0, sizeof(*rd));
        rd->req.args.obj_id = node->obj_id;
        rd->req.args.offset = l->base_address;
        orv_uint32_t pages = 0;
        each_item(l, [&pages](item_t *) { pages++; });
        ORV_FS_CLIENT_IO_WRITE_OPSTAT_ADD(cache_data__write__preread_miss, pages);
        io_write_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_IO__WRITENG_DOREAD__START, node, l->offset, l->length);
        const orv_status_t rc = io_write_ops.sam_read(l, orv_fs_client_llapi_io_write__sam_read_closure, pa, l);
        // A read that ended at once goes through the same closure, so counters, page states and
        // list return are handled in one place. The list must not be used after this.
        if (rc != ORV_E_IN_PROGRESS)
            orv_fs_client_llapi_io_write__sam_read_closure(pa, l, &rd->results, rc);
    }
}

/* ---- COPY_READY_PAGES ---- */

orv_status_t copy_pages(orv_fs_client_packed_args_t *pa, wr_t *w)
{
    if (w->background) {
        // A background copy holds the mutex from the timeout test to the end of the copy, so a
        // timeout that is set under the mutex cannot fall between them. A foreground copy takes
        // the mutex only to record its progress.
        orv_mutex_lock(&pa->lock);
        if (w->timed_out) {
            orv_mutex_unlock(&pa->lock);
            return S_TIMED_OUT; /* the caller gave up on the call */
        }
    }
    orv_uint64_t target = 0, actual = 0;
    io_write_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_IO__WRITENG_COPY__START, io_write_node_of(pa), w->offset, w->length);
    const orv_status_t rc = orv_fs_client_llapi_io_copy(w->iolist, ORV_FS_CLIENT_LLAPI_IO_COPY_FROM_CALLER, w->offset,
                                                        w->length, w->memio, &target, &actual);
    if (!w->background)
        orv_mutex_lock(&pa->lock);
    // A copy that fails part way still records the bytes it moved. A failure before the first byte
    // records nothing, so the shortfall marker stays as it was.
    if (actual > w->offset || rc == ORV_OK)
        orv_fs_client_llapi_io_update_rw_length_completed(w, target, actual, &w->max_good_offset_target,
                                                          &w->min_good_offset_actual);
    orv_mutex_unlock(&pa->lock);
    if (rc != ORV_OK) {
        // A fault on the caller's memory is returned without a failure report; other copy failures
        // are reported.
        if (rc != S_FAULT)
            io_write_report(rc);
        return rc;
    }
    orv_fs_client_llapi_io_write_update_attributes(pa);
    return ORV_OK;
}

/* The pages not yet dirty, counted into the orvnode's dirty pages. */
orv_uint32_t count_new_dirty(list_t *l)
{
    orv_uint32_t n = 0;
    // A page that is dirty already was counted by the write that dirtied it, so four pages of
    // which one is dirty give 3.
    each_item(l, [&n](item_t *it) { n += orv_fs_client_llapi_io_page_ops.is_dirty(page_of(it)) ? 0 : 1; });
    return n;
}

/* ---- SYNC_PAGES ---- */

void sync_pages(orv_fs_client_packed_args_t *pa, wr_t *w, node_t *node)
{
    list_t *l = w->iolist;
    orv_fs_client_llapi_io_calc_delta_cap_init(&w->delta_cap);
    orv_fs_client_llapi_io_calc_delta_cap_set_cb_type(node, (orv_int32_t)w->cb_type, &w->delta_cap);
    l->ucreds = pa->ucreds;
    // The list gets its own references to the credentials and the orvnode, since the storage write
    // may outlast the caller's interest in the frame. The sync closure drops both.
    if (l->ucreds != nullptr)
        orv_sec_ucreds_take(l->ucreds);
    (void)orv_fs_client_cache_orvnode_shared_take(node); /* the frame's node holds its inode */
    l->eintr = pa->eintr;
    orv_gettime_no_unique(&l->created);
    orv_fs_client_sam_write_state_t *ws = orv_fs_client_sam_write_state(l);
    // This clears the whole write state, so it has to come before the piggyback flag is set below.
    memset(static_cast<void *>(ws), 0, sizeof(*ws));
    if (w->cb_type == CB_EX) {
        // Only an exclusive writer accounts for the change in capacity: the pass's change is added
        // to the frame's figure and then passed on to the list, which travels with the write.
        w->delta_cap.change += orv_fs_client_llapi_io_calc_delta_cap(l);
        ws->piggyback = 1;
        orv_fs_client_llapi_io_calc_delta_cap_start_worker(&w->delta_cap, &l->delta_cap);
    }
    orv_mutex_lock(&pa->lock);
    // The write is counted before it is issued because its closure may run, and count it out
    // again, before the call returns.
    w->writes_in_flight++;
    w->users++;
    orv_mutex_unlock(&pa->lock);
    // The frame lets go of the list before the call. Otherwise a later clean-up could release
    // pages that the closure has already released.
    w->iolist = nullptr; /* the sync's from here on */
    io_write_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_IO__WRITENG_SYNC__START, node, l->offset, l->length);
    const orv_status_t rc = orv_fs_client_llapi_io_sync(l, orv_fs_client_llapi_io_write__io_sync_closure, l, pa);
    if (rc != ORV_E_IN_PROGRESS)
        orv_fs_client_llapi_io_write__io_sync_closure(rc, l, pa);
    // Only the frame and its orvnode are used from here; the list may already have been put back.
    orv_fs_client_llapi_io_calc_delta_cap_cleanup(node, &w->delta_cap, nullptr, ORV_FALSE);
}

/* ---- the set-up steps of the entry ---- */

void setup_flags(orv_fs_client_packed_args_t *pa, wr_t *w, node_t *node)
{
    orv_spinlock_lock(&node->spinlock);
    // An uncached object or orvnode turns on write-through as well. This comes before the switch,
    // whose cases test that flag.
    if ((w->obj_flags & OBJ_NO_CACHE) || (node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_NO_CACHE))
        w->flags |= F_NO_CACHE | F_WT;
    orv_spinlock_unlock(&node->spinlock);
    switch (w->cb_type) {
    case CB_EX:
        // An exclusive writer that writes through waits for every pass; without write-through its
        // pages stay dirty and there is no storage write to wait for.
        if (w->flags & F_WT)
            w->flags |= F_WAIT;
        orv_mutex_lock(&node->attribs.lock);
        w->preread_limit = node->attribs.storage_length;
        orv_mutex_unlock(&node->attribs.lock);
        break;
    case CB_RO:
        ORV_FS_CLIENT_IO_WRITE_OPSTAT_INC(op__llapi_write__dirty_data_in_ro);
        (void)orv_fs_client_llapi_io_page_ops.invalidate_buffers(node, ORV_TRUE);
        // Cached buffers have just been invalidated, and this write must not build up new ones, so
        // it goes straight to storage and is waited for.
        w->flags |= F_NO_CACHE | F_WT | F_WAIT;
        break;
    case CB_CW:
        // A concurrent writer may cache whole file pages only. Offset 4096 with length 8192
        // qualifies, while offset 4096 with length 6000 leaves a remainder of 1904 and sets the
        // no-cache flag.
        if (w->offset % IO_WRITE_PAGE != 0 || w->length % IO_WRITE_PAGE != 0)
            w->flags |= F_NO_CACHE;
        if ((w->flags & F_WT) && !plain_layout(node->attribs.layout_hdr))
            w->flags |= F_WAIT;
        break;
    default:
        w->flags |= F_NO_CACHE | F_WT | F_WAIT;
        break;
    }
    /* Pages of a write that keeps nothing cached never stay dirty: with
     * partial pages taken as byte ranges, a later writeback of the whole
     * page would write bytes nobody read. */
    if (w->flags & F_NO_CACHE)
        w->flags |= F_WT;
    // Without the exclusive callback the lengths known here cannot be relied on. The huge limit
    // makes partial pages be read, and it also keeps the pass loop from marking the file as
    // growing.
    if (w->cb_type != CB_EX)
        w->obj_cached_length = w->obj_storage_length = w->preread_limit = NO_LENGTH;
    orv_spinlock_lock(&node->spinlock);
    // The flag is sampled under the spinlock, but the sync of the mapped data runs after the lock
    // is dropped, as it may have to do I/O.
    const bool mmapped = (node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_MMAPPED) != 0;
    orv_spinlock_unlock(&node->spinlock);
    if ((w->flags & F_NO_CACHE) && mmapped)
        (void)orv_fs_client_llapi_io_page_ops.sync_cached_data(node, w->offset, w->length);
    if (w->flags & F_DIRECT) {
        // Storage takes the data from the caller's own pages, so the call has to wait until the
        // write is done with them.
        w->flags |= F_WT | F_WAIT;
        (void)orv_fs_client_llapi_io_page_ops.invalidate_buffers(node, ORV_TRUE);
    }
    (void)pa;
}

/* START: the write credentials and the write capability. */
orv_status_t get_write_cap(orv_fs_client_packed_args_t *pa, wr_t *w, node_t *node)
{
    // The file's own credentials replace those of the frame. The new reference is taken before the
    // old one is dropped, and the frame owns whichever one it ends up with.
    orv_sec_ucreds_t *wcreds = node->u.file.ucreds;
    if (wcreds != nullptr && wcreds != pa->ucreds) {
        orv_sec_ucreds_take(wcreds);
        if (pa->ucreds != nullptr)
            orv_sec_ucreds_drop(&pa->ucreds);
        pa->ucreds = wcreds;
    }
    const bool ex = w->cb_type == CB_EX;
    if (w->nfs) {
        // An NFS write asks for the exact byte range, whatever its write-through flag; the padding
        // further down does not apply to it.
        const orv_status_t rc = io_write_ops.get_write_cap(
            node, pa->ucreds, ex ? ORV_FS_CLIENT_LLAPI_IO_WCAP_NFS_EX : ORV_FS_CLIENT_LLAPI_IO_WCAP_NFS, w->offset,
            w->length, nullptr, &pa->eintr, nullptr);
        if (rc != ORV_OK)
            ORV_FS_CLIENT_IO_WRITE_OPSTAT_INC(op__llapi_write__get_wcap_failure_nfs);
        return rc;
    }
    if (!(w->flags & F_WT)) {
        // The result is ignored because this write does not depend on it: the data stays in the
        // cache and the call succeeds either way.
        if (ex) /* a prefetch: the pages stay dirty, the writeback needs it later */
            (void)io_write_ops.get_write_cap(node, pa->ucreds, ORV_FS_CLIENT_LLAPI_IO_WCAP_PREFETCH_EX, w->offset,
                                             w->length, nullptr, &pa->eintr, nullptr);
        return ORV_OK;
    }
    ORV_FS_CLIENT_IO_WRITE_OPSTAT_INC(op__llapi_write__write_thru);
    // The padding works on copies, so the range of the write itself stays as the caller gave it. A
    // concurrent writer's range is widened further, to the stripe width.
    orv_uint64_t offset = w->offset, length = w->length;
    (void)orv_fs_client_llapi_io_pad_offset_length(&offset, &length, IO_WRITE_PAGE);
    if (w->cb_type == CB_CW)
        (void)orv_fs_client_llapi_io_pad_offset_length(&offset, &length, w->stripe_width_in_bytes);
    const orv_status_t rc = io_write_ops.get_write_cap(
        node, pa->ucreds, ex ? ORV_FS_CLIENT_LLAPI_IO_WCAP_WRITE_THROUGH_EX : ORV_FS_CLIENT_LLAPI_IO_WCAP_WRITE_THROUGH,
        offset, length, nullptr, &pa->eintr, nullptr);
    if (rc != ORV_OK)
        ORV_FS_CLIENT_IO_WRITE_OPSTAT_INC(op__llapi_write__get_wcap_failure_write_through);
    return rc;
}

} // namespace

void orv_fs_client_llapi_io_write_set_ops(const orv_fs_client_llapi_io_write_ops_t *o)
{
    const orv_fs_client_llapi_io_write_ops_t d = io_write_default_ops();
    // Each entry falls back by itself, so a table with one null member replaces just the other,
    // and a null table restores both.
    io_write_ops.get_write_cap = o != nullptr && o->get_write_cap != nullptr ? o->get_write_cap : d.get_write_cap;
    io_write_ops.sam_read = o != nullptr && o->sam_read != nullptr ? o->sam_read : d.sam_read;
}

orv_status_t orv_fs_client_llapi_io_write(orv_fs_client_packed_args_t *pa,
                                          orv_fs_client_llapi_io_write_callback_t callback, void *callback_arg1,
                                          void *callback_arg2)
{
    wr_t *w = orv_fs_client_llapi_io_write_of(pa);
    node_t *node = io_write_node_of(pa);
    w->callback = callback;
    w->callback_arg1 = callback_arg1;
    w->callback_arg2 = callback_arg2;
    w->state = ORV_FS_CLIENT_LLAPI_IO_WRITE_STATE__START;
    w->status = ORV_OK;
    w->max_good_offset_target = 0;
    // This marker means that no progress has been recorded yet. The attribute update tests for it,
    // as it would otherwise be taken for a file offset.
    w->min_good_offset_actual = ORV_FS_CLIENT_LLAPI_IO_NO_SHORTFALL;
    // The caller is the first user and gives up its share through
    // orv_fs_client_llapi_io_write_packed_args_put; transfers add and drop their own.
    w->users = 1;
    w->prereads_in_flight = w->writes_in_flight = w->passes_remaining = w->pages_newly_dirty = 0;
    w->write_thru_start = w->write_thru_end = 0;
    w->file_grows = 0;
    w->length_completed = 0;
    w->preread_queue = w->iolist = nullptr;
    orv_fs_client_llapi_io_calc_delta_cap_init(&w->delta_cap);
    orv_uint64_t pages = 1;
    (void)orv_fs_client_sam_get_preferred_io_size(node, &pages, nullptr);
    // A width of at least one page keeps the modulus in first_pass_length from being zero. A
    // preferred size of 16 pages gives 65536 bytes.
    w->stripe_width_in_bytes = (pages != 0 ? pages : 1) * IO_WRITE_PAGE;
    io_write_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_IO__WRITE, node, w->offset, w->length);
    // The flags come before the capability, because get_write_cap chooses its kind and range by
    // the write-through flag.
    setup_flags(pa, w, node);

    w->total_length = w->length;
    orv_uint64_t remaining = w->length;
    orv_status_t rc = get_write_cap(pa, w, node);
    if (rc != ORV_OK)
        w->status = rc;
    // A write of zero bytes still asks for its capability but runs no pass and reports a completed
    // length of 0.
    if (w->status == ORV_OK && remaining != 0) {
        w->state = ORV_FS_CLIENT_LLAPI_IO_WRITE_STATE__START_ENGINE;
        ORV_FS_CLIENT_IO_WRITE_OPSTAT_INC(op__llapi_write);
        ORV_FS_CLIENT_OPSTAT_EXPORTED_ADD(op__write__total_bytes, w->total_length);
        const orv_uint64_t max_io = orv_fs_client_llapi_io_page_ops.max_io_size(node);
        if (max_io != 0 && max_io < w->total_length) {
            // A split write goes to storage pass by pass, whatever caching was chosen above.
            w->flags |= F_WT;
            ORV_FS_CLIENT_IO_WRITE_OPSTAT_INC(op__llapi_write__splitted);
            w->length = first_pass_length(max_io, w->offset, w->stripe_width_in_bytes);
            // With max_io 1048576, offset 4096, a stripe width of 65536 and 3145728 bytes in
            // total, the first pass takes 1044480. The remaining 2101248 round up to 3 more, so
            // the count is 4: one short pass, two full ones and a last one of 4096.
            w->passes_remaining = (orv_uint32_t)((w->total_length - w->length + max_io - 1) / max_io + 1);
        } else {
            w->passes_remaining = 1;
        }
        while (w->passes_remaining != 0 && remaining != 0) {
            const bool wt = (w->flags & F_WT) != 0;
            if (wt) {
                w->write_thru_start = w->offset;
                w->write_thru_end = w->offset + w->length;
                // With a stored length of 5000, a pass that ends at 6000 sets the mark and one
                // that ends at 4000 does not. It stays set for later passes, and the sync closure
                // then looks for a new stored length.
                if (w->write_thru_end > w->preread_limit)
                    w->file_grows = 1;
            }
            w->passes_remaining--;
            w->state = ORV_FS_CLIENT_LLAPI_IO_WRITE_STATE__STAT_PAGES;
            orv_fs_client_llapi_io_write_engine(pa);
            // This is worked out before the offsets move on, while w->length still describes the
            // pass just run.
            const bool last = remaining == w->length;
            orv_mutex_lock(&pa->lock);
            // Only the last pass of a write-through write without the wait flag may leave its
            // storage write running. Earlier passes wait because the next one reuses the same
            // frame fields.
            if (!wt || (w->flags & F_WAIT) || !last)
                (void)wait_locked(pa, true);
            const orv_status_t st = w->status;
            orv_mutex_unlock(&pa->lock);
            if (st != ORV_OK)
                break;
            // The count comes from the recorded offset rather than from the requested length, so a
            // short pass moves the position by what was really done.
            const orv_uint64_t done = orv_fs_client_llapi_io_calc_length_completed(
                ORV_FS_CLIENT_LLAPI_IO_KIND_WRITE, node, w->offset, w->min_good_offset_actual);
            orv_fs_client_llapi_io_page_ops.memio_advance(w->memio, done);
            w->offset += done;
            remaining -= done;
            // A short pass ends the write without an error of its own: a pass of 8192 bytes that
            // completes 5000 adds 5000 to the result and no further pass starts.
            if (done < w->length)
                break;
            if (max_io != 0)
                w->length = remaining < max_io ? remaining : max_io;
            else
                w->length = remaining;
        }
    }
    // A failed pass leaves the loop before remaining is lowered, so the result covers the earlier,
    // finished passes only.
    w->length_completed = w->total_length - remaining;
    if (w->length_completed != 0) {
        // Data that went to storage under an exclusive or read-only callback waits here for
        // end-writes in flight; concurrent writers skip this wait.
        if ((w->flags & (F_NO_CACHE | F_WT)) && w->cb_type != CB_CW)
            orv_fs_client_cap_wait_on_inflight_end_write(node);
        orv_mutex_lock(&node->attribs.lock);
        orv_fs_client_llapi_attrib_ops.propagate(node, ORV_FS_CLIENT_ATTRIB_VALID_MTIME |
                                                           ORV_FS_CLIENT_ATTRIB_VALID_CTIME);
        orv_mutex_unlock(&node->attribs.lock);
    }
    orv_mutex_lock(&pa->lock);
    // The status is read under the mutex because a storage write that was not waited for may store
    // its failure at any moment.
    const orv_status_t status = w->status;
    orv_mutex_unlock(&pa->lock);
    if (callback != nullptr) {
        // The callback runs on this thread before the return and may give the frame back, so
        // nothing of the frame is used after it.
        callback(status, callback_arg1, callback_arg2, pa->state);
        return ORV_E_IN_PROGRESS;
    }
    return status;
}

void orv_fs_client_llapi_io_write_engine(orv_fs_client_packed_args_t *pa)
{
    wr_t *w = orv_fs_client_llapi_io_write_of(pa);
    node_t *node = io_write_node_of(pa);
    orv_status_t status = ORV_OK;
    // One call runs one pass. The current step is kept in the frame, and the outcome is left in
    // w->status rather than returned.
    for (;;) {
        switch (w->state) {
        case ORV_FS_CLIENT_LLAPI_IO_WRITE_STATE__STAT_PAGES:
            io_write_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_IO__WRITENG_STAT_BUFS__START, node, w->offset, w->length);
            if (w->flags & F_DIRECT) {
                status = stat_direct(pa, w, node);
                if (status != ORV_OK) {
                    // Pinned pages need a different release from cached ones, so the direct list
                    // is emptied here, before the error state can treat its pages as cached.
                    if (w->iolist != nullptr) {
                        each_item(w->iolist, [](item_t *it) {
                            orv_fs_client_llapi_io_page_ops.release(page_of(it),
                                                                           ORV_FS_CLIENT_IO_PAGE_RELEASE_PINNED);
                        });
                        orv_fs_client_llapi_io_putback_iolist(&w->iolist);
                    }
                    w->state = ORV_FS_CLIENT_LLAPI_IO_WRITE_STATE__DONE_ERROR;
                    continue;
                }
                // Direct pages already hold the data, so the pre-read and copy steps are skipped.
                w->state = ORV_FS_CLIENT_LLAPI_IO_WRITE_STATE__SYNC_PAGES;
                continue;
            }
            status = stat_cached(pa, w, node);
            if (status != ORV_OK) {
                w->state = ORV_FS_CLIENT_LLAPI_IO_WRITE_STATE__DONE_ERROR;
                continue;
            }
            w->state = ORV_FS_CLIENT_LLAPI_IO_WRITE_STATE__REQUEST_PAGES;
            [[fallthrough]];
        case ORV_FS_CLIENT_LLAPI_IO_WRITE_STATE__REQUEST_PAGES:
            if (w->preread_queue == nullptr) {
                w->state = ORV_FS_CLIENT_LLAPI_IO_WRITE_STATE__COPY_READY_PAGES;
                continue;
            }
            w->state = ORV_FS_CLIENT_LLAPI_IO_WRITE_STATE__WAIT_FOR_PREREADS;
            start_prereads(pa, w, node);
            continue;
        case ORV_FS_CLIENT_LLAPI_IO_WRITE_STATE__WAIT_FOR_PREREADS:
            orv_mutex_lock(&pa->lock);
            status = wait_locked(pa, false);
            // A finished wait says only that the reads have ended; whether one of them failed is
            // in the stored status.
            if (status == ORV_OK)
                status = w->status;
            orv_mutex_unlock(&pa->lock);
            if (status != ORV_OK) {
                if (status != S_INTR)
                    io_write_report(status);
                w->state = ORV_FS_CLIENT_LLAPI_IO_WRITE_STATE__DONE_ERROR;
                continue;
            }
            w->state = ORV_FS_CLIENT_LLAPI_IO_WRITE_STATE__COPY_READY_PAGES;
            continue;
        case ORV_FS_CLIENT_LLAPI_IO_WRITE_STATE__COPY_READY_PAGES: {
            status = copy_pages(pa, w);
            if (status != ORV_OK) {
                w->state = ORV_FS_CLIENT_LLAPI_IO_WRITE_STATE__DONE_ERROR;
                continue;
            }
            const orv_uint32_t fresh = count_new_dirty(w->iolist);
            // Fresh pages are added before the sync takes the whole list off again. For four
            // pages, one of them dirty before, the count goes up by 3 and down by 4: the net -1 is
            // the old dirty page that is now clean.
            orv_fs_client_llapi_io_page_ops.update_num_dirty_pages(node, (orv_int32_t)fresh);
            if (w->flags & F_WT) {
                each_item(w->iolist, [](item_t *it) {
                    void *p = page_of(it);
                    orv_fs_client_llapi_io_page_ops.loaded_dirty_from_loaded_dirty(p);
                    orv_fs_client_llapi_io_page_ops.write_in_flight_from_loaded_dirty(p);
                });
                w->state = ORV_FS_CLIENT_LLAPI_IO_WRITE_STATE__SYNC_PAGES;
                continue;
            }
            // Only pages left dirty in the cache are summed up here; the total is what the final
            // state hands to the dirty-page balancing.
            w->pages_newly_dirty += fresh;
            each_item(w->iolist, [](item_t *it) {
                // The dirty release leaves the data in the cache for a later writeback, so the
                // list can be put back with no storage write.
                orv_fs_client_llapi_io_page_ops.release(page_of(it), ORV_FS_CLIENT_IO_PAGE_RELEASE_DIRTY);
            });
            orv_fs_client_llapi_io_putback_iolist(&w->iolist);
            w->state = ORV_FS_CLIENT_LLAPI_IO_WRITE_STATE__DONE;
            continue;
        }
        case ORV_FS_CLIENT_LLAPI_IO_WRITE_STATE__SYNC_PAGES:
            sync_pages(pa, w, node);
            w->state = ORV_FS_CLIENT_LLAPI_IO_WRITE_STATE__DONE;
            [[fallthrough]];
        case ORV_FS_CLIENT_LLAPI_IO_WRITE_STATE__DONE:
            // Direct writes add no dirty cache pages, so they take no part in the balancing.
            if (!(w->flags & F_DIRECT))
                orv_fs_client_llapi_io_page_ops.balance_dirty_pages(node, w->pages_newly_dirty);
            io_write_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_IO__WRITENG_STAT_BUFS__STOP, node, w->offset, 0);
            return;
        case ORV_FS_CLIENT_LLAPI_IO_WRITE_STATE__DONE_ERROR:
            orv_mutex_lock(&pa->lock);
            drop_preread_queue(w);
            // Pages cannot be released while a read may still fill them. After an interruption the
            // list stays on the frame, and the last user releases it in return_frame.
            if (w->prereads_in_flight == 0 && w->iolist != nullptr) {
                release_unwritten_pages(w->iolist);
                orv_fs_client_llapi_io_putback_iolist(&w->iolist);
            }
            // S_IO stands in if a step led here without a status, so a failed pass cannot pass for
            // a good one.
            store_status(w, status != ORV_OK ? status : S_IO);
            orv_mutex_unlock(&pa->lock);
            io_write_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_IO__WRITENG_STAT_BUFS__STOP, node, w->offset,
                           (orv_uint64_t)status);
            return;
        default:
            io_write_report(S_BAD_STATE);
            status = S_BAD_STATE;
            // An unknown state takes the normal error path, so that queued reads and listed pages
            // are still cleaned up.
            w->state = ORV_FS_CLIENT_LLAPI_IO_WRITE_STATE__DONE_ERROR;
            continue;
        }
    }
}

orv_status_t orv_fs_client_llapi_io_write_wait_for_async_calls(orv_fs_client_packed_args_t *pa)
{
    orv_mutex_lock(&pa->lock);
    // ORV_OK says that the transfers have ended, not that they succeeded; their failures are in
    // the frame's status.
    const orv_status_t rc = wait_locked(pa, true);
    orv_mutex_unlock(&pa->lock);
    return rc;
}

void orv_fs_client_llapi_io_write_packed_args_put(orv_fs_client_packed_args_t *pa)
{
    wr_t *w = orv_fs_client_llapi_io_write_of(pa);
    orv_mutex_lock(&pa->lock);
    // The decision is made under the mutex, but the frame is returned after unlocking, since the
    // mutex is part of it. A caller that was not the last user must not touch the frame again.
    const bool last = --w->users == 0;
    orv_mutex_unlock(&pa->lock);
    if (last)
        return_frame(pa);
}

void orv_fs_client_llapi_io_write_update_attributes(orv_fs_client_packed_args_t *pa)
{
    wr_t *w = orv_fs_client_llapi_io_write_of(pa);
    node_t *node = io_write_node_of(pa);
    const bool ex = w->cb_type == CB_EX;
    orv_timespec_t now;
    orv_sys_gettime(&now);
    orv_mutex_lock(&node->attribs.lock);
    // The cached length only grows here: from 5000, a good offset of 6000 raises it and one of
    // 3000 leaves it alone. The marker for no recorded progress is excluded first.
    if (w->min_good_offset_actual != ORV_FS_CLIENT_LLAPI_IO_NO_SHORTFALL &&
        w->min_good_offset_actual > node->attribs.cached_length)
        _orv_fs_client_llapi_attrib_set_cached_length(
            node, w->min_good_offset_actual,
            ORV_FS_CLIENT_ATTRIB_SET_LOCK_HELD | (ex ? (orv_uint32_t)ORV_FS_CLIENT_ATTRIB_SET_LENGTH_PENDING : 0u), ORV_FILE_LINE);
    _orv_fs_client_llapi_attrib_update_mtime(node, &now, ORV_FS_CLIENT_ATTRIB_SET_FORCE, ORV_FILE_LINE);
    _orv_fs_client_llapi_attrib_update_ctime(node, &now, ORV_FS_CLIENT_ATTRIB_SET_FORCE, ORV_FILE_LINE);
    // An exclusive writer also notes that its times still have to be sent; the new times alone are
    // set for the other callback types.
    if (ex)
        orv_fs_client_sam_setattr_flags_set_flag(node, ORV_FS_CLIENT_SETATTR_TIMES);
    orv_mutex_unlock(&node->attribs.lock);
}

void orv_fs_client_llapi_io_write_cleanup_iolist(orv_fs_client_packed_args_t *pa)
{
    wr_t *w = orv_fs_client_llapi_io_write_of(pa);
    // There is nothing to do when the list was already put back or handed to the sync.
    if (w->iolist == nullptr)
        return;
    release_unwritten_pages(w->iolist);
    orv_fs_client_llapi_io_putback_iolist(&w->iolist);
}

void orv_fs_client_llapi_io_write__sam_read_closure(void *frame, void *list, orv_sam_read_res_t *res,
                                                    orv_status_t status)
{
    auto *pa = static_cast<orv_fs_client_packed_args_t *>(frame);
    auto *l = static_cast<list_t *>(list);
    wr_t *w = orv_fs_client_llapi_io_write_of(pa);
    io_write_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_IO__WRITENG_DOREAD_CB__START, l->orvnode, l->offset,
                   (orv_uint64_t)status);
    // The mutex is held through the page work below, so a waiter sees the lowered counters only
    // once the pages have reached their final state.
    orv_mutex_lock(&pa->lock);
    orv_status_t failure = ORV_OK;
    if (status == ORV_OK && res != nullptr)
        status = (orv_status_t)res->status;
    // After an earlier failure or interruption the data is of no use: the pages become load errors
    // and the stored status is left as it is.
    if (w->status != ORV_OK) {
        preread_pages_failed(l);
    } else if (status != ORV_OK) {
        failure = orv_fs_client_internal_convert_status(status);
        io_write_report(failure);
        preread_pages_failed(l);
    } else if ((w->cb_type == CB_EX || w->cb_type == CB_RO || w->cb_type == CB_CW) &&
               (res == nullptr || res->bytes_read == 0)) {
        // For the three known callback types a read that returns no bytes counts as an I/O error,
        // as the list was built where data was expected.
        failure = S_IO;
        io_write_report(failure);
        preread_pages_failed(l);
    } else {
        /* Bytes the read did not return (past the file's end) are zero. */
        const orv_uint64_t got = res != nullptr ? res->bytes_read : l->length;
        const orv_uint64_t unit = orv_fs_client_llapi_io_unit();
        orv_uint64_t at = l->base_address;
        each_item(l, [&](item_t *it) {
            void *p = page_of(it);
            // For a list at offset 0 with length 8192 and a unit of 4096, a read of 3000 bytes
            // zeroes the first page from 3000 on and the second one entirely. The minimum keeps a
            // longer answer from reaching past the list.
            const orv_uint64_t data_end = l->offset + (got < l->length ? got : l->length);
            if (data_end < at + unit) {
                const orv_uint64_t from = data_end > at ? data_end - at : 0;
                memset(static_cast<orv_uint8_t *>(orv_fs_client_llapi_io_page_ops.address(p)) + from, 0,
                       (size_t)(unit - from));
            }
            orv_fs_client_llapi_io_page_ops.loaded_clean_from_read_in_flight(p);
            at += unit;
        });
    }
    w->prereads_in_flight--;
    const bool none_left = w->prereads_in_flight == 0;
    const bool last_user = --w->users == 0;
    orv_fs_client_llapi_io_putback_iolist(&l);
    store_status(w, failure);
    // Each read still in flight is also a user, so the frame cannot be due for return here. The
    // waiter needs the count at zero, so it is not woken yet.
    if (!none_left) {
        orv_mutex_unlock(&pa->lock);
        return;
    }
    // No user is left to wake, so the frame is returned instead, after the mutex inside it has
    // been released.
    if (last_user) {
        orv_mutex_unlock(&pa->lock);
        return_frame(pa);
        return;
    }
    // The broadcast comes before the unlock; the other way round, the waiter could return the
    // frame while it is still being used here.
    orv_cond_broadcast(&pa->cond);
    orv_mutex_unlock(&pa->lock);
}

void orv_fs_client_llapi_io_write__io_sync_closure(orv_status_t status, void *list, void *frame)
{
    auto *l = static_cast<list_t *>(list);
    auto *pa = static_cast<orv_fs_client_packed_args_t *>(frame);
    wr_t *w = orv_fs_client_llapi_io_write_of(pa);
    // The orvnode is kept in a local because it is still needed while the list is being
    // dismantled.
    node_t *node = l->orvnode;
    const bool direct = (l->flags & ORV_FS_CLIENT_IOLIST_F_DIRECT_IO) != 0;
    const bool no_cache = (w->flags & F_NO_CACHE) != 0;
    io_write_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_IO__WRITENG_SYNC__STOP, node, l->offset, (orv_uint64_t)status);
    if (direct) {
        each_item(l, [](item_t *it) {
            orv_fs_client_llapi_io_page_ops.release(page_of(it), ORV_FS_CLIENT_IO_PAGE_RELEASE_PINNED);
        });
    } else {
        each_item(l, [no_cache, status](item_t *it) {
            void *p = page_of(it);
            // Pages of an uncached write leave the cache once their bytes are stored. After a
            // failure the sync has already marked them as load errors, so they are just released.
            if (no_cache && status == ORV_OK)
                orv_fs_client_llapi_io_page_ops.set_no_cache(p);
            orv_fs_client_llapi_io_page_ops.release(p, 0);
        });
        if (status != ORV_OK) {
            // For a cached write this status is only counted and sets no sync error on the
            // orvnode. Other failures do set one, so they are not lost when the writer has already
            // returned. Either way the status is stored in the frame below.
            if (status == S_RETRIES && !no_cache) {
                ORV_FS_CLIENT_OPSTAT_INC(metadata_op_retry__postponed_fsync);
            } else {
                ORV_FS_CLIENT_IO_WRITE_OPSTAT_INC(op__llapi_write__dropped__samwrite_failure);
                orv_fs_client_cache_orvnode_set_sync_error(node, status);
            }
        }
    }
    orv_mutex_lock(&pa->lock);
    store_status(w, status);
    w->writes_in_flight--;
    const bool last_user = --w->users == 0;
    // The attributes are brought up to date once, by the last write in flight, rather than by each
    // one.
    if (w->writes_in_flight == 0) {
        orv_fs_client_llapi_attrib_update_after_io(node, w->cb_type == CB_EX ? ORV_TRUE : ORV_FALSE);
        if (w->file_grows) {
            // The attribute lock is taken inside the frame mutex here. Code that needs both must
            // keep this order, which is why copy_pages drops the mutex before it updates
            // attributes.
            orv_mutex_lock(&node->attribs.lock);
            // The stored length is reported back only if a length change is still pending for the
            // file.
            if (node->u.file.pending_flags & ORV_FS_CLIENT_SETATTR_LENGTH)
                w->storage_length_after = node->attribs.storage_length;
            orv_mutex_unlock(&node->attribs.lock);
        }
    }
    /* The list and its hold on the orvnode end before the waiter is told:
     * once woken it may return the frame, and its caller stop the layers
     * whose freelists the list goes back to. */
    if (l->ucreds != nullptr)
        orv_sec_ucreds_drop(&l->ucreds);
    // This drops the hold that sync_pages took for the list; its credentials reference goes just
    // above.
    orv_fs_client_cache_orvnode_shared_release(node);
    orv_fs_client_llapi_io_putback_iolist(&l);
    if (last_user) {
        orv_mutex_unlock(&pa->lock);
        return_frame(pa);
    } else {
        orv_cond_broadcast(&pa->cond);
        orv_mutex_unlock(&pa->lock);
    }
}
