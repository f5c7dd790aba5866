/* The storage access glue's write: one I/O list's pages to the file's
 * component objects, with the file's pending length, capacity and times
 * piggybacked on the storage write, the capability's written end kept,
 * and the file's capacity and stored length brought up afterwards. */
#include <cstring>

#include "common/orv_assert.h"
#include "common/orv_mem.h"
#include "common/orv_sys_thread.h"
#include "common/orv_timeout_clock.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_llapi_attrib.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_llapi_io_stats.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/client/orv_fs_client_sam_alt.h"
#include "fs/client/orv_fs_client_sam_glue.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "storage/sam/orv_sam_geometry.h"

namespace {

using list_t = orv_fs_client_llapi_io_list_t;
using ws_t = orv_fs_client_sam_write_state_t;
constexpr orv_mem_pool_id_t SAM_WRITE_POOL = ORV_MEM_POOL_ID__ORV_FS_CLIENT;

// Several separate sets share this enum, so equal values need not be related: 0x80 is a release
// hint in REL_CW_EXTENDED and a fetch flag in FETCH_AFTER_PIGGYBACK. ATTR_TIMES joins the
// modification and change time bits (0x80 | 0x200) that the setattr names singly.
enum : orv_uint32_t {
    SAM_WRITE_CB_EX = 1,
    SAM_WRITE_CB_CW = 4,
    WRITE_RIGHTS = 0x38000000,
    SAM_RETRY = 0x800,
    SAM_CW_CHAIN = 0x4000,
    REL_AFTER_FAILURE = 0x8000,
    REL_CW_CHAIN = 0x40,
    REL_CW_EXTENDED = 0x80,
    FETCH_AFTER_PIGGYBACK = 0x80,
    SAM_WRITE_ATTR_LENGTH = 0x8,
    SAM_WRITE_ATTR_CAPACITY = 0x10,
    ATTR_TIMES = 0x280,
};
constexpr orv_status_t SAM_WRITE_RESTART = 6509;

bool sam_write_same_time(const orv_timespec_t &a, const orv_timespec_t &b)
{
    return a.ts_sec == b.ts_sec && a.ts_nsec == b.ts_nsec;
}

void sam_write_trace(orv_uint32_t msg, const list_t *l, orv_uint64_t v1, orv_uint64_t v2 = 0)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_SAM,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, &l->orvnode->obj_id, v1, v2));
}

/* Layouts whose concurrent writers need no stripe-wide care: simple,
 * mirrored, striped, and grouped RAID 5 of two-wide groups. */
bool sam_write_plain_layout(const orv_agg_layout_hdr_t &h)
{
    return h.type == ORV_AGG_TYPE_SIMPLE || h.type == ORV_AGG_TYPE_RAID1 || h.type == ORV_AGG_TYPE_RAID0 ||
           (h.type == ORV_AGG_TYPE_GRP_RAID5_LEFT && h.hdr.grp_raid5_left.rg_width == 2);
}

bool cw_chain(const list_t *l) { return (l->cap_range.flags & ORV_FS_CLIENT_IOLIST_CAP_RANGE_CW_CHAIN) != 0; }

/* The release hints: the entry's choice, 0x40 for an optimised chain on
 * a striped-parity layout, after a failure 0x8000 as well. */
orv_uint32_t release_hints(const list_t *l, const ws_t *w, bool failed)
{
    // For a chain on a layout that is not plain, release_flags of 168 (0xa8) become 0xe8, and
    // 0x80e8 after a failure. Without a chain, or on a plain layout, the flags chosen at the start
    // go out unchanged.
    orv_uint32_t h = w->release_flags;
    if (cw_chain(l) && !sam_write_plain_layout(l->orvnode->attribs.layout_hdr)) {
        h |= REL_CW_CHAIN;
        if (failed)
            h |= REL_AFTER_FAILURE;
    }
    return h;
}

/* Raises the capability's written end to end (its spin lock). */
void extend_cap(list_t *l, ws_t *w, orv_uint64_t end, bool by_length)
{
    orv_fs_client_cap_t *cap = w->call.cap;
    orv_spinlock_lock(&cap->spinlock);
    const orv_uint64_t old = cap->off_plus_len;
    if (old < end) {
        // One attempt may raise the end twice, for the piggybacked length and then for the written
        // range. prior_end keeps the value before the first raise, raised_to that of the last:
        // going from 4096 to 10000 and on to 12288 leaves 4096 and 12288, and a failure goes back
        // to 4096.
        if (!w->extended)
            w->prior_end = old;
        cap->off_plus_len = w->raised_to = end;
        w->extended = 1;
    }
    orv_spinlock_unlock(&cap->spinlock);
    if (old < end) {
        if (by_length)
            ORV_FS_CLIENT_IO_WRITE_OPSTAT_INC(op__fs_client_sam_write_extend_cap_length);
        else
            ORV_FS_CLIENT_IO_WRITE_OPSTAT_INC(op__fs_client_sam_write_extend_cap_offset);
        sam_write_trace(ORV_FS_CLIENT_TRACE_MSG_SAM_WRITE__EXTEND_CAP_OFFSET, l, old, end);
        sam_write_trace(ORV_FS_CLIENT_TRACE_MSG_SAM_WRITE__EXTEND_CAP_LENGTH, l, end);
    }
}

/* A failed storage write takes back the written end it raised, unless
 * another write raised it further meanwhile: the capability's release
 * would otherwise have the file manager count bytes that never reached
 * storage (a file longer than what it holds). */
void unextend_cap(ws_t *w)
{
    if (!w->extended)
        return;
    orv_fs_client_cap_t *cap = w->call.cap;
    orv_spinlock_lock(&cap->spinlock);
    // A different end means that someone else moved it since, and theirs must stand: raised to
    // 12288 here and to 16384 by another write, it stays 16384.
    if (cap->off_plus_len == w->raised_to)
        cap->off_plus_len = w->prior_end;
    orv_spinlock_unlock(&cap->spinlock);
    w->extended = 0;
}

// Clears the request's pointer together with the group, since it points into that memory. May be
// called with no group allocated.
void sam_write_free_attrs(ws_t *w)
{
    if (w->attrs != nullptr)
        orv_free(w->attrs, sizeof(*w->attrs), SAM_WRITE_POOL);
    w->attrs = nullptr;
    w->req.set_attributes = nullptr;
}

void sam_write_storage_done(void *list, orv_uint64_t, void *res, orv_status_t status)
{
    orv_fs_client_sam_write_engine_closure(list, 0, res, status);
}
void sam_write_fetch_done(orv_status_t status, void *list, void *)
{
    (void)orv_fs_client_sam_write_engine(status, static_cast<list_t *>(list), nullptr);
}

/* PREP_PIGGYBACK_SETATTR's work under the attribute lock: the changes the
 * write takes, put into its attribute group. */
void sam_write_take_changes(list_t *l, ws_t *w, orv_sm_attr_obj_common_v1_t *g)
{
    orv_fs_client_cache_orvnode_t *node = l->orvnode;
    // The times and the length are judged by the flags as they were on entry; moving one of them
    // below does not affect the other's test.
    const orv_uint32_t f = node->u.file.pending_flags;
    if ((f & ORV_FS_CLIENT_SETATTR_INFLIGHT) && (f & ORV_FS_CLIENT_SETATTR_CHANGES))
        ORV_FS_CLIENT_IO_WRITE_OPSTAT_INC(op__fs_client_sam_write__skip_setattr);
    if ((f & ORV_FS_CLIENT_SETATTR_PENDING_TIMES) == ORV_FS_CLIENT_SETATTR_TIMES) {
        orv_fs_client_sam_setattr_flags_pending_to_inflight(node, ORV_FS_CLIENT_SETATTR_TIMES, &w->local_flags);
        ORV_FS_CLIENT_OPSTAT_INC(op__delayed_timestamp__on_sam_write);
        w->sent_mtime = g->time_data_mod = node->attribs.mtime;
        w->sent_ctime = g->time_attr_mod = node->attribs.ctime;
        g->valid_attrs |= ATTR_TIMES;
        sam_write_trace(ORV_FS_CLIENT_TRACE_MSG_SAM_WRITE__PIGGYBACK_SETATTR1, l, (orv_uint64_t)g->time_data_mod.ts_sec,
                        (orv_uint64_t)g->time_attr_mod.ts_sec);
    }
    if ((f & ORV_FS_CLIENT_SETATTR_PENDING_LENGTH) == ORV_FS_CLIENT_SETATTR_LENGTH) {
        const orv_uint64_t length = node->attribs.cached_length;
        const orv_status_t rc =
            orv_sam_check_map_against_length(&node->attribs.layout_hdr, node->attr.comp_count, length);
        // A length the component map cannot take is left out and stays pending, since its flag has
        // not been moved yet. The write itself goes on with the other changes.
        if (rc != ORV_OK) {
            ORV_FS_CLIENT_IO_WRITE_OPSTAT_INC(op__fs_client_sam_write__cannot_set_length_in_piggybacked_setattr);
            if (rc != ORV_E_SAM_COMP_NOT_CREATED)
                ORV_FS_CLIENT_IO_WRITE_OPSTAT_INC(op__fs_client_sam_write__failed_sam_get_comp_info);
            sam_write_trace(ORV_FS_CLIENT_TRACE_MSG_SAM_WRITE__PIGGYBACK_SETATTR2, l, length, (orv_uint64_t)rc);
        } else {
            orv_fs_client_sam_setattr_flags_pending_to_inflight(node, ORV_FS_CLIENT_SETATTR_LENGTH,
                                                                &w->local_flags);
            w->sent_length = g->rsrc_length = length;
            w->stored_at_send = node->attribs.storage_length;
            g->valid_attrs |= SAM_WRITE_ATTR_LENGTH;
            // The capability's end is made to cover the carried length too, which may lie beyond
            // the bytes of this write.
            extend_cap(l, w, length, true);
            sam_write_trace(ORV_FS_CLIENT_TRACE_MSG_SAM_WRITE__PIGGYBACK_SETATTR2, l, length, 0);
        }
    }
    // Capacity follows the estimate made for this list, not the pending flag. Without an estimate
    // it is only marked pending, so that a later operation can send it.
    if (l->delta_cap.pending) {
        orv_fs_client_sam_setattr_flags_pending_to_inflight(node, ORV_FS_CLIENT_SETATTR_CAPACITY, &w->local_flags);
        g->rsrc_capacity_used = l->delta_cap.new_capacity;
        g->valid_attrs |= SAM_WRITE_ATTR_CAPACITY;
        sam_write_trace(ORV_FS_CLIENT_TRACE_MSG_SAM_WRITE__PIGGYBACK_SETATTR3, l, l->delta_cap.new_capacity);
    } else {
        orv_fs_client_sam_setattr_flags_set_flag(node, ORV_FS_CLIENT_SETATTR_CAPACITY);
    }
    // Called with ORV_TRUE while the attribute lock is held; the failure path calls it with
    // ORV_FALSE and without the lock.
    orv_fs_client_llapi_io_calc_delta_cap_cleanup(node, nullptr, &l->delta_cap, ORV_TRUE);
    sam_write_trace(ORV_FS_CLIENT_TRACE_MSG_SAM_WRITE__PIGGYBACK_SETATTR4, l, w->local_flags,
                    node->u.file.pending_flags);
}

/* DONE's work under the attribute lock: each change carried leaves the
 * flight, and is pending again when the file's value moved meanwhile. */
void sam_write_land_changes(list_t *l, ws_t *w)
{
    orv_fs_client_cache_orvnode_t *node = l->orvnode;
    orv_uint32_t &pending = node->u.file.pending_flags;
    // For the length, c is 0x1: this clears 0x10, and sets 0x1 again if the cached length moved
    // meanwhile, for example from the 12288 sent to 16384. Changes this write does not carry are
    // left alone.
    auto land = [&](orv_uint32_t c, bool moved) {
        if (!(w->local_flags & c))
            return;
        ORV_ASSERT(pending & (c << ORV_FS_CLIENT_SETATTR_INFLIGHT_SHIFT));
        orv_fs_client_sam_setattr_flags_unset_flag(node, c << ORV_FS_CLIENT_SETATTR_INFLIGHT_SHIFT);
        if (moved)
            orv_fs_client_sam_setattr_flags_set_flag(node, c);
        w->local_flags &= ~c;
    };
    /* Storage holds the length carried now, as the stored length says
     * (left at the written end, a reply that reloads the length takes that
     * for the file's once nothing of it is pending). */
    if (w->local_flags & ORV_FS_CLIENT_SETATTR_LENGTH)
        orv_fs_client_sam_land_length(node, w->sent_length, w->stored_at_send);
    land(ORV_FS_CLIENT_SETATTR_LENGTH, node->attribs.cached_length != w->sent_length);
    land(ORV_FS_CLIENT_SETATTR_TIMES, !sam_write_same_time(node->attribs.mtime, w->sent_mtime) ||
                                          !sam_write_same_time(node->attribs.ctime, w->sent_ctime));
    // Not compared with the file's value, because what was sent was an estimate; the block below
    // decides whether the capacity must go again.
    land(ORV_FS_CLIENT_SETATTR_CAPACITY, false);
    // The capacity sent rested on the estimated change. With 8192 guessed and 4096 reported by
    // storage it was wrong, so the capacity becomes pending; an exact guess leaves it as landed.
    if (l->cb_type == SAM_WRITE_CB_EX) {
        const orv_int64_t guess = l->delta_cap.estimated_change;
        const orv_int64_t used = (orv_int64_t)w->results.capacity_used_change;
        if (guess == used) {
            ORV_FS_CLIENT_OPSTAT_INC(io_guessed_capacity__guess_right);
        } else {
            orv_fs_client_sam_setattr_flags_set_flag(node, ORV_FS_CLIENT_SETATTR_CAPACITY);
            if (pending & ORV_FS_CLIENT_SETATTR_DELTA_CAP_COMPUTING)
                orv_fs_client_sam_setattr_flags_set_flag(node, ORV_FS_CLIENT_SETATTR_DELTA_CAP_FOLLOW_UP);
            if (guess < used)
                ORV_FS_CLIENT_OPSTAT_INC(io_guessed_capacity__guess_too_low);
            else
                ORV_FS_CLIENT_OPSTAT_INC(io_guessed_capacity__guess_too_high);
        }
    }
    // The file's capacity follows the change storage reports, not the estimate that was sent.
    _orv_fs_client_llapi_attrib_update_capacity(node, (orv_int64_t)w->results.capacity_used_change,
                                                ORV_FS_CLIENT_ATTRIB_SET_LOCK_HELD, ORV_FILE_LINE);
    // The stored length is only raised: a write of 4096 bytes at 8192 brings a stored length of
    // 10000 to 12288 and leaves one of 20000.
    const orv_uint64_t end = l->offset + l->length;
    if (node->attribs.storage_length < end)
        _orv_fs_client_llapi_attrib_set_storage_length(node, end, ORV_FILE_LINE);
    ORV_ASSERT(w->local_flags == 0);
}

/* The alternate-dispatch hand-over. */
void write_alt_closure(void *alt, void *list, void *, orv_status_t status)
{
    ws_t *w = orv_fs_client_sam_write_state(static_cast<list_t *>(list));
    orv_fs_client_sam_alt_signal(static_cast<orv_fs_client_sam_alt_t *>(alt),
                                 status != ORV_OK ? status : (orv_status_t)w->results.status);
}
using write_alt = orv_fs_client_sam_glue_alt<list_t, orv_fs_client_sam_write_engine>;
const orv_fs_client_sam_alt_op_t write_op = {
    [](void *list, orv_fs_client_sam_alt_t *alt) {
        ws_t *w = orv_fs_client_sam_write_state(static_cast<list_t *>(list));
        w->done = write_alt_closure;
        w->arg1 = alt;
        w->arg2 = list;
    },
    write_alt::disp,
    write_alt::run,
};

} // namespace

// The caller presets piggyback and req_flags in the write state and leaves the rest of it to this
// call. With done null the result is returned. With done set it arrives through done, which the
// engine calls on success and on failure alike while itself returning ORV_E_IN_PROGRESS.
orv_status_t orv_fs_client_sam_write(list_t *l, orv_fs_client_sam_glue_done_t done, void *arg1, void *arg2)
{
    ws_t *w = orv_fs_client_sam_write_state(l);
    orv_fs_client_cache_orvnode_t *node = l->orvnode;
    sam_write_trace(ORV_FS_CLIENT_TRACE_MSG_SAM_WRITE__START, l, l->length, l->offset);
    // The two inputs live in the structure about to be zeroed, so they are carried across the
    // memset. Zeroing also means that the first START frees an empty result.
    const orv_uint32_t piggyback = w->piggyback, req_flags = w->req_flags;
    memset(static_cast<void *>(w), 0, sizeof(*w));
    w->piggyback = piggyback;
    w->req_flags = req_flags;
    w->done = done;
    w->arg1 = arg1;
    w->arg2 = arg2;
    w->call.machine = ORV_FS_CLIENT_SAM_WRITE;
    w->call.state = ORV_FS_CLIENT_SAM_WRITE_STATE__START;
    w->call.fetch_flags = ORV_FS_CLIENT_CAP_FETCH_LOOKUP;
    // The base for release_hints: 40 is 0x28 and 168 is 0xa8, so the two differ by
    // REL_CW_EXTENDED, which DONE adds to 40 if this write raised the capability's end.
    if (l->cb_type == SAM_WRITE_CB_EX)
        w->release_flags = 8;
    else if (l->cb_type == SAM_WRITE_CB_CW && sam_write_plain_layout(node->attribs.layout_hdr))
        w->release_flags = 40;
    else
        w->release_flags = 168;
    // A range set earlier, which may be wider than this list, is kept; otherwise the capability is
    // asked for exactly the bytes written.
    if (!(l->cap_range.flags & ORV_FS_CLIENT_IOLIST_CAP_RANGE_SET)) {
        l->cap_range.flags |= ORV_FS_CLIENT_IOLIST_CAP_RANGE_SET;
        l->cap_range.offset = l->offset;
        l->cap_range.length = l->length;
    }
    w->call.cap_req.action_mask = WRITE_RIGHTS;
    w->call.cap_req.offset = l->cap_range.offset;
    w->call.cap_req.length = l->cap_range.length;
    w->call.cap_req.eintr = l->eintr;
    w->req.obj_id = node->obj_id;
    w->req.offset = l->offset;
    ORV_FS_CLIENT_IO_WRITE_OPSTAT_INC(op__fs_client_sam_write);
    return orv_fs_client_sam_alt_call(&write_op, l, done != nullptr ? ORV_TRUE : ORV_FALSE);
}

void orv_fs_client_sam_write_engine_closure(void *list, orv_uint64_t, void *res_p, orv_status_t status)
{
    auto *l = static_cast<list_t *>(list);
    ws_t *state = orv_fs_client_sam_write_state(l);
    ORV_ASSERT(res_p == &state->results);
    (void)orv_fs_client_sam_write_engine(status, l, nullptr);
}

// Drives one write through its states; the first call and later completions enter here, and
// c.state says where to go on. It is advanced before a call that may finish later, because the
// completion can enter before that call returns. c.rollback says what a failure takes back: 0
// nothing, 1 the capability, 2 the capability and the changes in flight. A failed storage call
// goes through DEPRECATE_CAPS_DONE to a retry or the failure path.
orv_status_t orv_fs_client_sam_write_engine(orv_status_t status, list_t *l, void *hint)
{
    ws_t *w = orv_fs_client_sam_write_state(l);
    orv_fs_client_sam_call_t &c = w->call;
    orv_fs_client_cache_orvnode_t *node = l->orvnode;
    const bool async = w->done != nullptr;
    for (;;) {
        switch (c.state) {
        case ORV_FS_CLIENT_SAM_WRITE_STATE__START:
            orv_sam_write_res_t_free(&w->results); /* a failed attempt's reports */
            // Each attempt starts without attributes or counts: PREP_PIGGYBACK_SETATTR builds the
            // group anew, and a capacity change left from a failed attempt must not reach the
            // capability and the file in DONE.
            w->req.set_attributes = nullptr;
            w->results.capacity_used_change = 0;
            w->results.parity_dirty = 0;
            w->results.bytes_written = 0;
            // The next raise is measured against the capability this attempt fetches, so prior_end
            // must be recorded afresh.
            w->extended = 0;
            c.state = ORV_FS_CLIENT_SAM_WRITE_STATE__FETCH_CAP;
            continue;
        case ORV_FS_CLIENT_SAM_WRITE_STATE__FETCH_CAP:
            c.state = ORV_FS_CLIENT_SAM_WRITE_STATE__CHECK_FETCH;
            status = orv_fs_client_sam_call_fetch(&c, node, l->ucreds, hint, async ? sam_write_fetch_done : nullptr, l);
            if (status == ORV_E_IN_PROGRESS)
                return status;
            continue;
        case ORV_FS_CLIENT_SAM_WRITE_STATE__CHECK_FETCH:
            // On a mapped file a setattr in flight is waited out here: the thread yields and asks
            // again, also in an asynchronous write. This does not count as an attempt, since
            // c.attempt grows only in CALL_SAM. On other files the status is a failure.
            if (status == ORV_FS_CLIENT_E_SETATTR_IN_FLIGHT &&
                (node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_MMAPPED)) {
                ORV_FS_CLIENT_IO_WRITE_OPSTAT_INC(op__fs_client_sam_write__setattr_inflight);
                orv_sys_thread_yield();
                c.state = ORV_FS_CLIENT_SAM_WRITE_STATE__START;
                continue;
            }
            if (status != ORV_OK)
                goto fail;
            c.cap = c.fetch.cap;
            c.rollback = 1;
            c.state = ORV_FS_CLIENT_SAM_WRITE_STATE__PREP_PIGGYBACK_SETATTR;
            continue;
        case ORV_FS_CLIENT_SAM_WRITE_STATE__PREP_PIGGYBACK_SETATTR: {
            c.state = ORV_FS_CLIENT_SAM_WRITE_STATE__CALL_SAM;
            if (!w->piggyback)
                continue;
            if (w->attrs == nullptr)
                w->attrs = static_cast<orv_fs_client_sam_attrs_t *>(orv_malloc(sizeof(*w->attrs), SAM_WRITE_POOL));
            if (w->attrs == nullptr) {
                status = ORV_E_NOMEM;
                goto fail;
            }
            orv_fs_client_llapi_attrib_initialize_attr_set(&w->attrs->set, &w->attrs->common, nullptr, nullptr,
                                                           nullptr);
            orv_mutex_lock(&node->attribs.lock);
            sam_write_take_changes(l, w, &w->attrs->common);
            orv_mutex_unlock(&node->attribs.lock);
            (void)orv_fs_client_llapi_attrib_finalize_attr_set(&w->attrs->set);
            // With no change taken, the write goes out without attributes and rollback stays 1.
            // Otherwise the failure path must also make the changes pending again.
            if (w->attrs->set.u.obj.common_vers == 0) {
                sam_write_free_attrs(w);
            } else {
                c.rollback = 2;
                w->req.set_attributes = &w->attrs->set;
            }
            continue;
        }
        case ORV_FS_CLIENT_SAM_WRITE_STATE__CALL_SAM: {
            c.state = ORV_FS_CLIENT_SAM_WRITE_STATE__CHECK_SAM;
            orv_timeout_gettime(&c.start);
            c.attempt++;
            if ((status = orv_fs_client_sam_call_cap_args(&c)) != ORV_OK)
                goto fail;
            orv_fs_client_cap_used(c.cap);
            orv_uint32_t flags = w->req_flags;
            // attempt has already been raised, so the first call goes out without the flag and the
            // second is the first to carry it.
            if (c.attempt >= 2)
                flags |= SAM_RETRY;
            if (cw_chain(l))
                flags |= SAM_CW_CHAIN;
            // Raised before storage is called; CHECK_SAM takes it back if the write fails. When
            // the carried length already reaches further, as 20000 against an end of 12288,
            // nothing changes.
            extend_cap(l, w, l->offset + l->length, false);
            status =
                orv_fs_client_sam_ops.write(flags, node->realm != nullptr ? node->realm->name : nullptr, &w->req,
                                            &c.obj_sec, orv_fs_client_llapi_io_iolist_get_sglist(l), nullptr,
                                            async ? sam_write_storage_done : nullptr, l, 0, &w->results, nullptr, 0);
            if (status == ORV_E_IN_PROGRESS)
                return status;
            continue;
        }
        case ORV_FS_CLIENT_SAM_WRITE_STATE__CHECK_SAM: {
            orv_fs_client_sam_call_note_end(&c, node, ORV_FS_CLIENT_TRACE_MSG_SAM_WRITE__STALLED);
            // ORV_OK says only that the call completed; the reply holds storage's own status.
            if (status == ORV_OK)
                status = (orv_status_t)w->results.status;
            if (status == ORV_OK) {
                c.state = ORV_FS_CLIENT_SAM_WRITE_STATE__DONE;
                continue;
            }
            // Recorded while this attempt's capability is at hand, because a retry clears
            // parity_dirty in START and fetches again.
            if (w->results.parity_dirty)
                orv_fs_client_cap_mark_as_having_parity_dirty(c.cap);
            unextend_cap(w);
            c.state = ORV_FS_CLIENT_SAM_WRITE_STATE__DEPRECATE_CAPS_DONE;
            status = orv_fs_client_sam_call_failed(&c, node, status, &l->eintr, &l->created,
                                                   release_hints(l, w, true) | REL_AFTER_FAILURE,
                                                   async ? sam_write_fetch_done : nullptr, l);
            if (status == ORV_E_IN_PROGRESS)
                return status;
            continue;
        }
        case ORV_FS_CLIENT_SAM_WRITE_STATE__DEPRECATE_CAPS_DONE:
            orv_fs_client_llapi_attrib_invalidate_attribs(node, 0, 0, nullptr, nullptr);
            if ((status = orv_fs_client_sam_call_verdict(&c)) != SAM_WRITE_RESTART) {
                c.rollback = w->local_flags != 0 ? 2 : 0;
                goto fail;
            }
            c.state = ORV_FS_CLIENT_SAM_WRITE_STATE__START;
            c.rollback = 0;
            if (w->piggyback) {
                // A change left in flight would not be taken by the next PREP_PIGGYBACK_SETATTR.
                // Back at pending, it is sent again with the value the file has then.
                orv_fs_client_sam_setattr_flags_undo_inflight(node, &w->local_flags);
                c.fetch_flags |= FETCH_AFTER_PIGGYBACK;
            }
            sam_write_free_attrs(w);
            ORV_FS_CLIENT_IO_WRITE_OPSTAT_INC(op__fs_client_sam_write__retry);
            // State and rollback are set by now, as the backoff may resume the engine by callback.
            if (orv_fs_client_sam_call_backoff(&c, async ? sam_write_fetch_done : nullptr, l) == ORV_E_IN_PROGRESS)
                return ORV_E_IN_PROGRESS;
            continue;
        case ORV_FS_CLIENT_SAM_WRITE_STATE__DONE: {
            orv_fs_client_cap_t *cap = c.cap;
            // The count grows by the change in used capacity that storage reports, not by the
            // list's length, and it does so before the capability is released.
            orv_spinlock_lock(&cap->spinlock);
            cap->bytes_written += w->results.capacity_used_change;
            orv_spinlock_unlock(&cap->spinlock);
            orv_mutex_lock(&node->attribs.lock);
            sam_write_land_changes(l, w);
            orv_mutex_unlock(&node->attribs.lock);
            sam_write_free_attrs(w);
            orv_uint32_t hints = release_hints(l, w, false);
            // Matters for a plain layout, where 40 (0x28) becomes 0xa8; on the others 168 already
            // has the bit.
            if (l->cb_type == SAM_WRITE_CB_CW && w->extended)
                hints |= REL_CW_EXTENDED;
            orv_fs_client_sam_call_release_cap(&c, hints);
            c.final_status = ORV_OK;
            sam_write_trace(ORV_FS_CLIENT_TRACE_MSG_SAM_WRITE__STOP, l, 0, c.attempt);
            // Comes last, since the caller may reuse the list once done has run; async was read on
            // entry and does not depend on it.
            if (w->done != nullptr)
                w->done(w->arg1, w->arg2, &w->results, ORV_OK);
            return async ? ORV_E_IN_PROGRESS : ORV_OK;
        }
        default:
            status = 7;
            goto fail;
        }
    fail : {
        // The caller gets the mapped status, while the trace below records the original one.
        const orv_status_t mapped = orv_fs_client_sam_call_fail(&c, status, ORV_FILE_LINE);
        // Needed for failures before the piggyback step too, where the list's delta capacity has
        // not been cleaned up yet.
        orv_fs_client_llapi_io_calc_delta_cap_cleanup(node, nullptr, &l->delta_cap, ORV_FALSE);
        if (c.rollback == 2)
            orv_fs_client_sam_setattr_flags_undo_inflight(node, &w->local_flags);
        if (c.rollback == 1 || c.rollback == 2)
            orv_fs_client_sam_call_release_cap(&c, release_hints(l, w, true));
        orv_fs_client_sam_call_cap_args_free(&c);
        sam_write_free_attrs(w);
        c.final_status = mapped;
        sam_write_trace(ORV_FS_CLIENT_TRACE_MSG_SAM_WRITE__STOP, l, (orv_uint64_t)status, c.attempt);
        if (w->done != nullptr)
            w->done(w->arg1, w->arg2, &w->results, mapped);
        return async ? ORV_E_IN_PROGRESS : mapped;
    }
    }
}
