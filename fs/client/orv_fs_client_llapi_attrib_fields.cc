/* Single cached attributes of an orvnode: invalidation, parent, times,
 * capacity, lengths, layout, directory attributes after an entry change,
 * link count, the capacity guess after I/O, the parent-info search, and the
 * attribute sets of a setattr or create. */
#include <cstring>

#include "common/orv_error.h"
#include "common/orv_time.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"

namespace {

// The node's obj_id goes with two free 64-bit values; the updaters pass the new value or mask
// first and, in most cases, the caller's line second, so a trace shows who changed what.
void fields_trace(orv_uint32_t msg, const orv_fs_client_cache_orvnode_t *node, orv_uint64_t a, orv_uint64_t b)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_ATTRIB,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, &node->obj_id, a, b));
}

// Fits a time into one trace argument, seconds in the high half: 1 s and 5 ns give 0x100000005.
orv_uint64_t packed(const orv_timespec_t *t) { return ((orv_uint64_t)t->ts_sec << 32) | t->ts_nsec; }

// Strictly later: equal times give false, so an update carrying the cached time again writes
// nothing.
bool later(const orv_timespec_t *a, const orv_timespec_t *b)
{
    return a->ts_sec != b->ts_sec ? a->ts_sec > b->ts_sec : a->ts_nsec > b->ts_nsec;
}

/* Whether a reply serial (none counts) is current; recorded when it is. */
bool serial_current(orv_fs_client_cache_orvnode_t *node, const orv_fm_reply_serial_t *serial)
{
    // A null serial passes without any check or recording. The flags tell the callback layer that
    // the attribute lock is already held, so call this only under attribs.lock.
    return serial == nullptr ||
           orv_fs_client_callback_check_and_update_reply_serial(
               node, serial, ORV_FS_CLIENT_REPLY_SERIAL_ATTR_LOCK_HELD | ORV_FS_CLIENT_REPLY_SERIAL_ATTR);
}

// Callers that change several fields under the lock do so before this call, so what is propagated
// is the finished state.
void propagate(orv_fs_client_cache_orvnode_t *node, orv_uint32_t bits)
{
    orv_fs_client_llapi_attrib_ops.propagate(node, bits);
}

} // namespace

// Takes the attribute lock itself, so the caller must not hold it. `keep` names bits that survive
// if they are valid now, `set` names bits that end up valid regardless. The trace is written
// before the flags case below widens `keep`, so it shows the caller's own value.
void _orv_fs_client_llapi_attrib_invalidate_attribs(orv_fs_client_cache_orvnode_t *node, orv_uint32_t keep,
                                                    orv_uint32_t set, const orv_fm_reply_serial_t *serial,
                                                    orv_uint32_t *setattr_flags, int line)
{
    ORV_FS_CLIENT_OPSTAT_INC(attrib__invalidate);
    orv_fs_client_llapi_attribs_t &a = node->attribs;
    orv_mutex_lock(&a.lock);
    fields_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_ATTRIB__INVALIDATE_ATTRS, node, ((orv_uint64_t)keep << 32) | set,
                 (orv_uint64_t)line);
    /* Flags the setattr will not send again stay valid. */
    if (setattr_flags != nullptr && (a.valid_mask & ORV_FS_CLIENT_ATTRIB_VALID_OBJ_FLAGS) && (a.obj_flags & 0x70) == 0) {
        // `keep` is a local copy, so the caller learns of this case only through bit 0x2 being
        // cleared in its setattr flags. Both changes go together: the cached flags stay valid
        // exactly when the bit is dropped.
        keep |= ORV_FS_CLIENT_ATTRIB_VALID_OBJ_FLAGS;
        *setattr_flags &= ~0x2u;
    }
    // Called to get the serial recorded; the answer is ignored, and a stale serial does not stop
    // the invalidation.
    if (serial != nullptr)
        (void)serial_current(node, serial);
    // With valid 0110, keep 0010 and set 1000 the result is 1010, plus those VALID_KEEP bits that
    // were already valid. A bit in `keep` that was not valid does not become so.
    a.valid_mask = set | (a.valid_mask & (keep | ORV_FS_CLIENT_ATTRIB_VALID_KEEP));
    orv_mutex_unlock(&a.lock);
}

// Takes no lock and leaves valid_mask alone, as do the four time updaters below; a caller that
// needs either must see to it around the call.
void _orv_fs_client_llapi_attrib_update_parent_obj_id(orv_fs_client_cache_orvnode_t *node,
                                                      const orv_stor_obj_id_t *parent, const char *, int line)
{
    node->attr.parent_obj_id = *parent;
    fields_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_ATTRIB__UPDATE_PARENT_OBJ_ID, node, parent->obj_id, (orv_uint64_t)line);
}

void _orv_fs_client_llapi_attrib_update_create_time(orv_fs_client_cache_orvnode_t *node, const orv_timespec_t *t,
                                                    orv_uint32_t flags, const char *, int line)
{
    // All zero stands for "not known yet". The first time offered is stored and later ones are
    // ignored unless FORCE is given, since a creation time does not move.
    orv_timespec_t &c = node->attribs.create_time;
    if ((flags & ORV_FS_CLIENT_ATTRIB_SET_FORCE) || (c.ts_sec == 0 && c.ts_nsec == 0))
        c = *t;
    fields_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_ATTRIB__UPDATE_CREATE_TIME, node, packed(t), (orv_uint64_t)line);
}

void _orv_fs_client_llapi_attrib_update_mtime(orv_fs_client_cache_orvnode_t *node, const orv_timespec_t *t,
                                              orv_uint32_t flags, const char *, int line)
{
    // Without FORCE the time only moves forward: with 100 s 5 ns cached, 100 s 6 ns replaces it,
    // while 99 s or the same value does not. The trace below shows the time offered, even when it
    // was not taken.
    if ((flags & ORV_FS_CLIENT_ATTRIB_SET_FORCE) || later(t, &node->attribs.mtime))
        node->attribs.mtime = *t;
    fields_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_ATTRIB__UPDATE_MTIME, node, packed(t), (orv_uint64_t)line);
}

void _orv_fs_client_llapi_attrib_update_ctime(orv_fs_client_cache_orvnode_t *node, const orv_timespec_t *t,
                                              orv_uint32_t flags, const char *, int line)
{
    // The same forward-only rule as for mtime, so replies handled out of order cannot turn ctime
    // back unless FORCE is set.
    if ((flags & ORV_FS_CLIENT_ATTRIB_SET_FORCE) || later(t, &node->attribs.ctime))
        node->attribs.ctime = *t;
    fields_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_ATTRIB__UPDATE_CTIME, node, packed(t), (orv_uint64_t)line);
}

void _orv_fs_client_llapi_attrib_update_atime(orv_fs_client_cache_orvnode_t *node, const orv_timespec_t *t,
                                              orv_uint32_t flags, const char *, int line)
{
    // Declared at function scope because `t` may point at it until the trace at the end.
    orv_timespec_t now;
    if (t == nullptr) {
        orv_sys_gettime(&now);
        t = &now;
    }
    orv_timespec_t &at = node->attribs.atime;
    // The never-set value is tested on its own, so the first time offered is taken whatever the
    // comparison would say.
    if ((flags & ORV_FS_CLIENT_ATTRIB_SET_FORCE) || orv_fs_client_llapi_attrib_atime_never_set(&at) || later(t, &at))
        at = *t;
    fields_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_ATTRIB__UPDATE_ATIME, node, packed(t), (orv_uint64_t)line);
}

// Applies a signed change to the cached capacity. Reading the old value and storing the new one
// happen under one hold of the lock, so two concurrent deltas cannot lose one another.
void _orv_fs_client_llapi_attrib_update_capacity(orv_fs_client_cache_orvnode_t *node, orv_int64_t delta,
                                                 orv_uint32_t flags, const char *file, int line)
{
    fields_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_ATTRIB__UPDATE_ATTRS__RSRC_CAP_DELTA, node, (orv_uint64_t)delta,
                 (orv_uint64_t)line);
    // A caller that already holds attribs.lock must pass LOCK_HELD, or the lock would be taken
    // twice; it then also keeps the lock on return.
    const bool lock = !(flags & ORV_FS_CLIENT_ATTRIB_SET_LOCK_HELD);
    if (lock)
        orv_mutex_lock(&node->attribs.lock);
    const orv_uint64_t cap = node->attribs.capacity_used;
    orv_uint64_t next;
    if (delta >= 0) {
        next = cap + (orv_uint64_t)delta;
    } else {
        const orv_uint64_t less = 0 - (orv_uint64_t)delta; /* |delta|, INT64_MIN included */
        // Stops at zero instead of wrapping to a huge unsigned value: with 4096 cached, a delta of
        // -8192 gives 0; with 12288 cached it gives 4096.
        next = less >= cap ? 0 : cap - less;
    }
    _orv_fs_client_llapi_attrib_set_capacity(node, next, file, line);
    if (lock)
        orv_mutex_unlock(&node->attribs.lock);
}

// Stores an absolute value and takes no lock; the delta version above calls it with the lock held,
// so locking here would break that path.
void _orv_fs_client_llapi_attrib_set_capacity(orv_fs_client_cache_orvnode_t *node, orv_uint64_t capacity,
                                              const char *, int line)
{
    fields_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_ATTRIB__UPDATE_ATTRS__RSRC_CAP_ASSIGN, node, capacity,
                 (orv_uint64_t)line);
    node->attribs.capacity_used = capacity;
    propagate(node, ORV_FS_CLIENT_ATTRIB_VALID_CAPACITY);
}

void _orv_fs_client_llapi_attrib_set_cached_length(orv_fs_client_cache_orvnode_t *node, orv_uint64_t length,
                                                   orv_uint32_t flags, const char *, int line)
{
    fields_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_ATTRIB__UPDATE_ATTRS__CACHED_LEN, node, length, (orv_uint64_t)line);
    node->attribs.cached_length = length;
    // The two flags are independent. LENGTH_PENDING marks the node's setattr state before the
    // propagate below, and NO_PROPAGATE changes the cached length without passing it on.
    if (flags & ORV_FS_CLIENT_ATTRIB_SET_LENGTH_PENDING)
        orv_fs_client_llapi_attrib_ops.setattr_flags_set(node, 1);
    if (!(flags & ORV_FS_CLIENT_ATTRIB_SET_NO_PROPAGATE))
        propagate(node, ORV_FS_CLIENT_ATTRIB_VALID_LENGTH);
}

// Cached and storage length are separate fields but share the one LENGTH bit when propagated.
// There is no flag here to hold the propagate back.
void _orv_fs_client_llapi_attrib_set_storage_length(orv_fs_client_cache_orvnode_t *node, orv_uint64_t length,
                                                    const char *, int line)
{
    fields_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_ATTRIB__UPDATE_ATTRS__STORAGE_LEN, node, length, (orv_uint64_t)line);
    node->attribs.storage_length = length;
    propagate(node, ORV_FS_CLIENT_ATTRIB_VALID_LENGTH);
}

// For a file the component map and header are merged through the ops table, which reports whether
// anything changed. Other types just copy the header and ignore `map`; for them `changed` stays
// false even if the header differs.
orv_status_t orv_fs_client_llapi_attrib_update_layout_info(orv_fs_client_cache_orvnode_t *node,
                                                           const orv_agg_full_map_t *map,
                                                           const orv_agg_layout_hdr_t *hdr, orv_bool_t *changed)
{
    *changed = ORV_FALSE;
    orv_status_t rc = ORV_OK;
    if (node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE) {
        rc = orv_fs_client_llapi_attrib_ops.update_comp_info(node, map, hdr, changed);
        if (rc == ORV_OK && *changed)
            fields_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_ATTRIB__UPDATE_LAYOUT_INFO, node, node->attr.comp_count, 0);
    } else {
        node->attribs.layout_hdr = *hdr;
    }
    // Only success marks the layout valid; after a failed merge the bit is left as it was.
    if (rc == ORV_OK)
        node->attribs.valid_mask |= ORV_FS_CLIENT_ATTRIB_VALID_LAYOUT;
    return rc;
}

// Applies the effects of one entry change to the cached directory under a single hold of the
// attribute lock, which it takes itself. `flags` selects the parts, and `time` is read only with
// DIR_TIMES, `link_delta` only with DIR_LINKS.
void orv_fs_client_llapi_attrib_update_dir_attribs(orv_fs_client_cache_orvnode_t *dir, orv_bool_t append,
                                                   orv_uint32_t flags, const orv_fm_reply_serial_t *serial,
                                                   const orv_timespec_t *time, orv_uint64_t entry_offset,
                                                   orv_uint64_t dir_length, orv_int32_t link_delta)
{
    orv_fs_client_llapi_attribs_t &a = dir->attribs;
    orv_mutex_lock(&a.lock);
    // A reply that is no longer current must not touch the cache, since newer attributes may
    // already be there.
    if (!serial_current(dir, serial)) {
        orv_mutex_unlock(&a.lock);
        return;
    }
    (void)dir_length;
    // Assigned outright, without the forward-only test of the mtime and ctime updaters.
    if (flags & ORV_FS_CLIENT_ATTRIB_DIR_TIMES) {
        a.mtime = *time;
        a.ctime = *time;
    }
    // The delta is sign-extended before the unsigned add, so -1 becomes 2^64-1 and 3 links wrap
    // round to 2.
    if (flags & ORV_FS_CLIENT_ATTRIB_DIR_LINKS)
        dir->attr.link_count += (orv_uint64_t)(orv_int64_t)link_delta;
    if (flags & ORV_FS_CLIENT_ATTRIB_DIR_ENTRY_CHANGE) {
        // With a cached length of 8192, an entry at 12288 lands here, one at 8192 without `append`
        // grows both lengths to 12288 below, and one at 4096 changes neither.
        if (entry_offset > a.cached_length) {
            /* The cached pages do not reach the entry: nothing cached holds. */
            ORV_FS_CLIENT_OPSTAT_INC(modify_dirent__insert_beyond_eof_whole__dir_update);
            ORV_FS_CLIENT_OPSTAT_INC(attrib__invalidate);
            dir->attr_word = 0;
            // Clears the whole mask, VALID_KEEP bits included, unlike the invalidate above. Times
            // and links stored just before are thereby not valid either, and the return skips the
            // propagate.
            a.valid_mask = 0;
            orv_mutex_unlock(&a.lock);
            return;
        }
        if (entry_offset == a.cached_length && !append) {
            a.cached_length += 4096;
            a.storage_length += 4096;
        }
    }
    propagate(dir, flags);
    orv_mutex_unlock(&a.lock);
}

namespace {
// A null `count` means add one; a pointer is used so that 0 remains a usable absolute count. Takes
// the attribute lock itself.
void link_count_change(orv_fs_client_cache_orvnode_t *node, const orv_uint64_t *count,
                       const orv_fm_reply_serial_t *serial, const orv_timespec_t *time)
{
    orv_fs_client_llapi_attribs_t &a = node->attribs;
    orv_mutex_lock(&a.lock);
    // A stale reply changes neither count nor ctime. This matters most for the increment, which
    // would otherwise count on top of a newer value.
    if (serial_current(node, serial)) {
        node->attr.link_count = count != nullptr ? *count : node->attr.link_count + 1;
        if (time != nullptr)
            a.ctime = *time;
        // Both bits are passed even when `time` is null and ctime was left alone.
        propagate(node, ORV_FS_CLIENT_ATTRIB_VALID_LINK_COUNT | ORV_FS_CLIENT_ATTRIB_VALID_CTIME);
    }
    orv_mutex_unlock(&a.lock);
}
} // namespace

void orv_fs_client_llapi_attrib_increment_link_count(orv_fs_client_cache_orvnode_t *node,
                                                     const orv_fm_reply_serial_t *serial, const orv_timespec_t *time)
{
    link_count_change(node, nullptr, serial, time);
}

void orv_fs_client_llapi_attrib_set_link_count(orv_fs_client_cache_orvnode_t *node, orv_uint64_t count,
                                               const orv_fm_reply_serial_t *serial, const orv_timespec_t *time)
{
    link_count_change(node, &count, serial, time);
}

// Does not change the capacity: it counts how the guess turned out and propagates the value
// already cached. With `ex` set, a capacity setattr still pending counts as a wrong guess, none
// pending as a correct one.
void orv_fs_client_llapi_attrib_update_after_io(orv_fs_client_cache_orvnode_t *node, orv_bool_t ex)
{
    orv_mutex_lock(&node->attribs.lock);
    fields_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_ATTRIB__UPDATE_AFTER_IO, node, node->attribs.capacity_used, ex);
    const bool pending =
        (orv_fs_client_llapi_attrib_ops.setattr_flags(node) & ORV_FS_CLIENT_SETATTR_PENDING_CAPACITY) != 0;
    if (!ex)
        ORV_FS_CLIENT_OPSTAT_INC(io_guessed_capacity__non_ex);
    else if (pending)
        ORV_FS_CLIENT_OPSTAT_INC(io_guessed_capacity__ex_wrong);
    else
        ORV_FS_CLIENT_OPSTAT_INC(io_guessed_capacity__ex_correct);
    propagate(node, ORV_FS_CLIENT_ATTRIB_VALID_CAPACITY);
    orv_mutex_unlock(&node->attribs.lock);
}

// Looks for one entry in a version 1 parent list. Any other set gives ORV_E_INVAL, while an empty
// list gives ORV_E_NOT_FOUND, so callers can tell "cannot say" from "not there".
orv_status_t orv_fs_client_llapi_attrib_parent_info_search(const orv_stor_obj_id_t *node_key,
                                                           const orv_timespec_t *dir_ent_cr_time,
                                                           const orv_sm_attr_set_t *set)
{
    if (set == nullptr || set->type != ORV_STOR_OBJ_TYPE_OBJ || set->u.obj.fs_parent_info_vers != 1 ||
        set->u.obj.fs_parent_info.v1 == nullptr)
        return ORV_E_INVAL;
    const orv_dynamic_array_t *list = set->u.obj.fs_parent_info.v1;
    const auto *e = static_cast<const orv_fs_parent_info_attr_t *>(list->items);
    for (orv_uint32_t i = 0; i < list->n_used; i++) {
        const orv_fs_parent_info_t &p = e[i].parent_info;
        // Both the id and the entry's creation time must match, to the nanosecond; the same id
        // with another time is a different directory entry.
        if (p.obj_id.obj_id == node_key->obj_id && p.dir_ent_cr_time.ts_sec == dir_ent_cr_time->ts_sec &&
            p.dir_ent_cr_time.ts_nsec == dir_ent_cr_time->ts_nsec)
            return ORV_OK;
    }
    return ORV_E_NOT_FOUND;
}

// Sets up an attribute set over the caller's records, to be filled and then passed to the finalize
// below. The set only points at the records, so they must outlive it; a null record leaves its
// slot absent.
void orv_fs_client_llapi_attrib_initialize_attr_set(orv_sm_attr_set_t *set, orv_sm_attr_obj_common_v1_t *common,
                                                    orv_sm_attr_obj_fs_obj_v1_t *fs_obj,
                                                    orv_sm_attr_obj_agg_v1_t *layout,
                                                    orv_sm_attr_obj_fs_dir_v1_t *dir)
{
    // Zero versions mark slots as absent, so this must come before the attaching.
    memset(set, 0, sizeof(*set));
    set->type = ORV_STOR_OBJ_TYPE_OBJ;
    orv_sm_attr_set_obj_t &o = set->u.obj;
// Only the two masks of a record are cleared; its other fields keep their old contents and count
// only once their valid bit is set.
#define ORV_ATTACH_(slot, rec)                 \
    if ((rec) != nullptr) {                    \
        (rec)->valid_attrs = 0;                \
        (rec)->mod_attrs = 0;                  \
        o.slot.v1 = (rec);                     \
        o.slot##_vers = 1;                     \
    }
    ORV_ATTACH_(common, common)
    ORV_ATTACH_(fs_obj, fs_obj)
    ORV_ATTACH_(agg, layout)
    ORV_ATTACH_(fs_dir, dir)
#undef ORV_ATTACH_
}

// Call after the records are filled. Returns the fs_obj record, or null when no fs_obj attribute
// was set, so the caller must check before using it.
orv_sm_attr_obj_fs_obj_v1_t *orv_fs_client_llapi_attrib_finalize_attr_set(orv_sm_attr_set_t *set)
{
    orv_sm_attr_set_obj_t &o = set->u.obj;
// Everything valid becomes something to modify: valid_attrs 0x5 gives mod_attrs 0x5. Detaching
// only unlinks the record from the set, it frees nothing.
#define ORV_FINAL_(slot, detach)                             \
    if (o.slot##_vers == 1 && o.slot.v1 != nullptr) {        \
        if (o.slot.v1->valid_attrs != 0) {                   \
            o.slot.v1->mod_attrs = o.slot.v1->valid_attrs;   \
        } else if (detach) {                                 \
            o.slot.v1 = nullptr;                             \
            o.slot##_vers = 0;                               \
        }                                                    \
    }
    // Empty common and fs_obj records are dropped from the set, while empty agg and fs_dir records
    // stay attached with their masks at zero.
    ORV_FINAL_(common, true)
    ORV_FINAL_(fs_obj, true)
    ORV_FINAL_(agg, false)
    ORV_FINAL_(fs_dir, false)
#undef ORV_FINAL_
    return o.fs_obj_vers == 1 ? o.fs_obj.v1 : nullptr;
}
