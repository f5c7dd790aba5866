/* Attribute set: the entry, the engine (states 420-423), its closure and
 * the timestamp fast path. */
#include "fs/client/orv_fs_client_llapi_attrib_set.h"

#include <cstring>

#include "common/orv_error.h"
#include "common/orv_time.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_callback_cancel.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_cap_fetch.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "fs/client/orv_fs_client_perm.h"
#include "fs/client/orv_fs_client_sam_glue.h"
#include "fs/client/orv_fs_client_sam_setattr_flags.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "storage/sam/orv_sam_geometry.h"
#include "storage/sm/common/orv_sm_attr_mem.h"

namespace {

// Callback types as compared with coherent[].cb_type and node->callback.cb_type. kAttrSetCbEx
// decides whether pending attributes are committed at the start and whether capacity is adjusted
// after the reply; with the other types it also selects the merge flags for the returned
// attributes.
constexpr orv_uint32_t kAttrSetCbNone = 0, kAttrSetCbEx = 1, kAttrSetCbRw = 3, kAttrSetCbCw = 4;
constexpr orv_uint32_t kCallFlags = 6;
// Ten bits, 12 to 21. A permission word of 0x101f loses bit 12 and becomes 0x1f when these are
// stripped.
constexpr orv_uint32_t kExtendedPerms = 0x3ff000;
constexpr orv_uint32_t kDeprecateReason = 11;
constexpr orv_status_t kUnknownPermission = 14046, kCannotDowngrade = 15026, kWrongMgr = 14018;
// Bits of valid_attrs in the common section. kCommonTimes is the two time bits together: 0x80 |
// 0x200 = 0x280.
constexpr orv_uint32_t kCommonMtime = 0x80, kCommonCtime = 0x200, kCommonTimes = 0x280, kCommonLength = 0x8;

// Stands in until a hook is installed. It returns ORV_OK so that apply_reply does not log a failed
// truncation when there is nothing to call.
orv_status_t no_truncate(orv_fs_client_cache_orvnode_t *, orv_uint64_t) { return ORV_OK; }
const orv_fs_client_llapi_attrib_set_ops_t kAttrSetDefaultOps = {no_truncate};
orv_fs_client_llapi_attrib_set_ops_t attr_set_ops = kAttrSetDefaultOps;

void attr_set_trace(orv_uint32_t msg, const orv_fs_client_cache_orvnode_t *node, orv_uint64_t a, orv_uint64_t b)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_ATTRIB,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, &node->obj_id, a, b));
}

// Strict order: seconds decide, compared as unsigned, and nanoseconds count between equal seconds.
// (5 s, 900 ns) is earlier than (6 s, 100 ns). Equal times are not earlier, so the fast path
// accepts a time that repeats the cached one.
bool earlier(const orv_timespec_t &a, const orv_timespec_t &b)
{
    return a.ts_sec != b.ts_sec ? (orv_uint64_t)a.ts_sec < (orv_uint64_t)b.ts_sec : a.ts_nsec < b.ts_nsec;
}
// Exact to the nanosecond, since settle_in_flight uses it to tell whether a cached time moved
// after it was sent.
bool attr_set_same(const orv_timespec_t &a, const orv_timespec_t &b)
{
    return a.ts_sec == b.ts_sec && a.ts_nsec == b.ts_nsec;
}

/* The statuses a setattr ends with quietly when the retry policy has no
 * verdict. */
bool quiet_status(orv_status_t s)
{
    // A listed status still ends the call and is passed on to the caller; what it skips is the
    // exception report. The engine looks here after the retry policy has returned 0.
    static const orv_status_t quiet[] = {4304,  14002, 14016, 14024, 14048, 14062, 14066,
                                         14079, 14088, 14114, 14121, 14137, 14177};
    for (orv_status_t q : quiet)
        if (q == s)
            return true;
    return false;
}

/* Strips the extended permission bits: whether any entry changed. */
bool strip_extended(orv_fm_obj_setattr_args_t *args)
{
    bool changed = false;
    // Edits the entries that the next call will send. The result matters to the engine: it resends
    // after 14046 if something was cleared, so a second 14046 finds no bit left, gets false, and
    // goes to the ordinary error handling instead of looping.
    for (orv_rpc_arrdim_t i = 0; i < args->aces.size; i++) {
        // args->aces.data may point at the ACL given by the caller, in which case its own array is
        // changed.
        orv_acl_permission_t &p = args->aces.data[i].permissions;
        if (p & kExtendedPerms) {
            p &= ~kExtendedPerms;
            changed = true;
        }
    }
    return changed;
}

void free_made(orv_fs_client_llapi_setattr_t *s)
{
    // Entries converted from s->access belong to this call; a given ACL stays with its owner. The
    // flag is set after a successful conversion and tells the two apart, and clearing it makes a
    // repeated call harmless.
    if (s->aces_made)
        orv_fs_client_llapi_access_destroy_fsace(&s->made);
    s->aces_made = 0;
}

// Both endings of the engine, DONE and the fail label, finish here. A return on 55 does not,
// because the call is then still under way.
void attr_set_end(orv_fs_client_packed_args_t *pa, orv_status_t status)
{
    auto *s = orv_fs_client_llapi_setattr(pa);
    attr_set_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_ATTRIB__SETATTR__STOP, s->node, status, pa->num_fm_calls);
    orv_fs_client_llapi_end(pa, status, ORV_FS_CLIENT_TRACE_SET_ATTRIB, 0);
}

} // namespace

void orv_fs_client_llapi_attrib_set_set_ops(const orv_fs_client_llapi_attrib_set_ops_t *o)
{
    // Starting from the defaults means a null table, or a table with a null hook, brings back
    // no_truncate instead of leaving the former hook in place.
    attr_set_ops = kAttrSetDefaultOps;
    if (o != nullptr && o->truncate_cached_blocks != nullptr)
        attr_set_ops.truncate_cached_blocks = o->truncate_cached_blocks;
}

orv_status_t orv_fs_client_llapi_attrib_set_timestamp_fastpath(orv_fs_client_packed_args_t *pa,
                                                               orv_bool_t set_mtime)
{
    auto *s = orv_fs_client_llapi_setattr(pa);
    orv_fs_client_cache_orvnode_t *node = pa->common.orvnodes[0];
    ORV_FS_CLIENT_OPSTAT_INC(op__llapi_setattr__fast_path);
    orv_mutex_lock(&node->attribs.lock);
    // Either time going backwards refuses the fast path. The mtime is compared even when set_mtime
    // is 0, so s->mtime must be filled in both cases.
    if (earlier(s->ctime, node->attribs.ctime) || earlier(s->mtime, node->attribs.mtime)) {
        orv_mutex_unlock(&node->attribs.lock);
        return ORV_FS_CLIENT_E_INVALID_TIMESPEC;
    }
    // The attribute lock is not held across the capability fetch; it is taken again for the
    // update.
    orv_mutex_unlock(&node->attribs.lock);
    // The fetch works on a copy, so what it writes there does not reach pa->eintr.
    orv_eintr_t eintr = pa->eintr;
    orv_status_t st = orv_fs_client_cap_fetch__get_write_cap(node, pa->ucreds, 73, 0, 0x10000, nullptr, &eintr,
                                                             nullptr);
    // No cached time has been changed yet, so there is nothing to take back.
    if (st != ORV_OK)
        return st;
    orv_mutex_lock(&node->attribs.lock);
    _orv_fs_client_llapi_attrib_update_ctime(node, &s->ctime, ORV_FS_CLIENT_ATTRIB_SET_FORCE, ORV_FILE_LINE);
    if (set_mtime)
        _orv_fs_client_llapi_attrib_update_mtime(node, &s->mtime, ORV_FS_CLIENT_ATTRIB_SET_FORCE, ORV_FILE_LINE);
    // Marks the times as pending. No setattr is sent from here; commit_pending in a later
    // attribute set picks the flag up and sends both cached times, even if just the ctime was
    // changed.
    orv_fs_client_sam_setattr_flags_set_flag(node, ORV_FS_CLIENT_SETATTR_TIMES);
    orv_timespec_t now{};
    orv_sys_gettime(&now);
    // The spinlock nests inside the attribute lock here. It guards last_local_time_change, which
    // the engine also writes under it.
    orv_spinlock_lock(&node->spinlock);
    node->attr.last_local_time_change = now;
    orv_spinlock_unlock(&node->spinlock);
    orv_fs_client_llapi_attrib_ops.propagate(node, ORV_FS_CLIENT_ATTRIB_VALID_MTIME | ORV_FS_CLIENT_ATTRIB_VALID_CTIME);
    orv_mutex_unlock(&node->attribs.lock);
    return ORV_OK;
}

// Resets the engine's part of the state and starts the engine at START. The caller must have
// filled the request block of the setattr part beforehand, because nothing here gives those fields
// a value.
orv_status_t orv_fs_client_llapi_attrib_set(orv_fs_client_packed_args_t *pa, orv_uint32_t slot,
                                            const orv_completion_t *callback)
{
    auto *s = orv_fs_client_llapi_setattr(pa);
    ORV_FS_CLIENT_OPSTAT_INC(op__llapi_setattr__slow_path);
    s->aces_made = 0;
    s->made = {};
    pa->num_fm_calls = 0;
    s->local_pending_flags = 0;
    s->downgraded = 0;
    s->node = pa->common.orvnodes[slot];
    s->slot = slot;
    // At this point it means the caller brought a set of its own. commit_pending relies on that
    // meaning, and raises the flag itself once it has attached the pending set.
    s->has_attr_set = s->attr_set != nullptr;
    memset(&s->res, 0, sizeof(s->res));
    // START can fail before it initialises res_set, and the fail label frees res_set on every
    // failure, so it must not hold leftovers.
    memset(&s->res_set, 0, sizeof(s->res_set));
    attr_set_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_ATTRIB__SETATTR__START, s->node, s->has_attr_set, s->acl_mode);
    if (s->set_times)
        attr_set_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_ATTRIB__SETATTR__TIMESTAMPS, s->node,
                       (orv_uint64_t)s->mtime.ts_sec, (orv_uint64_t)s->ctime.ts_sec);
    return orv_fs_client_llapi_start(pa, orv_fs_client_llapi_attrib_set_engine,
                                     ORV_FS_CLIENT_LLAPI_ATTRIB_SET_STATE__START, callback);
}

// Completion of the setattr call. It resumes the engine at CHECK_CALL with ORV_OK, and the
// manager's own verdict is then taken from res.status.
void orv_fs_client_llapi_attrib_set__setattr_closure(orv_fm_obj_setattr_res_t *res, void *pa, void *)
{
    auto *frame = static_cast<orv_fs_client_packed_args_t *>(pa);
    auto *s = orv_fs_client_llapi_setattr(frame);
    // The reply normally sits in s->res already; it is copied when it was delivered elsewhere,
    // because the engine reads s->res alone.
    if (res != &s->res)
        s->res = *res;
    orv_fs_client_llapi_reenter(frame, ORV_OK);
}

namespace {

/* START's pending commit under the attribute lock: 0, or 6705. */
orv_status_t commit_pending(orv_fs_client_packed_args_t *pa, orv_fs_client_llapi_setattr_t *s)
{
    orv_fs_client_cache_orvnode_t *node = s->node;
    const orv_uint32_t pending = node->u.file.pending_flags;
    // The call arguments hold one attribute set, so a caller's own set and the pending one cannot
    // go together. No flag has been moved yet, so the failure leaves the pending state as it was.
    if (s->has_attr_set) {
        ORV_FS_CLIENT_OPSTAT_INC(op__llapi_setattr__commit_pending_attr__failed2);
        orv_log(ORV_LOG_WARNING, 0, "fs_client: attrib_set for ~I got unexpected pending_attributes: 0x~x. ~S\n",
                &node->obj_id, pending, 0u);
        attr_set_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_ATTRIB__SETATTR__PENDING_FAILED, node, pending, 2);
        return ORV_FS_CLIENT_E_PENDING_IN_FLIGHT;
    }
    // The set and its sections are built inside s, not on the stack, because the call may complete
    // after this function has returned.
    orv_fs_client_llapi_attrib_initialize_attr_set(&s->pending_set, &s->pending_common, &s->pending_fs_obj, nullptr,
                                                   nullptr);
    ORV_FS_CLIENT_OPSTAT_INC(op__llapi_setattr__commit_pending_attr);
    // An in-flight bit is the pending bit shifted left by 4: 0x1 and 0x4 become 0x10 and 0x40. A
    // bit that is both pending and in flight is held by another setattr and is not taken here.
    if ((pending & ORV_FS_CLIENT_SETATTR_TIMES) && !(pending & (ORV_FS_CLIENT_SETATTR_TIMES << 4))) {
        orv_fs_client_sam_setattr_flags_pending_to_inflight(node, ORV_FS_CLIENT_SETATTR_TIMES,
                                                            &s->local_pending_flags);
        // The sent values are kept so that settle_in_flight can tell whether the cached times
        // changed during the call.
        s->pending_common.time_data_mod = s->sent_mtime = node->attribs.mtime;
        s->pending_common.time_attr_mod = s->sent_ctime = node->attribs.ctime;
        s->pending_common.valid_attrs |= kCommonTimes;
    }
    if ((pending & ORV_FS_CLIENT_SETATTR_LENGTH) && !(pending & (ORV_FS_CLIENT_SETATTR_LENGTH << 4))) {
        orv_fs_client_sam_setattr_flags_pending_to_inflight(node, ORV_FS_CLIENT_SETATTR_LENGTH,
                                                            &s->local_pending_flags);
        s->pending_common.rsrc_length = s->sent_length = node->attribs.cached_length;
        // The stored length at this moment goes with sent_length to orv_fs_client_sam_land_length
        // when the call is done.
        s->stored_at_send = node->attribs.storage_length;
        s->pending_common.valid_attrs |= kCommonLength;
    }
    orv_fs_client_llapi_attrib_finalize_attr_set(&s->pending_set);
    s->attr_set = &s->pending_set;
    s->has_attr_set = 1;
    // A pending bit that survived the moves is one another setattr has in flight. With flags 0x45
    // the length is taken, leaving 0x54; the times bit 0x4 remains, and the call fails with 6705.
    // The length already moved is recorded in local_pending_flags, which the fail label uses to
    // put it back.
    const orv_uint32_t left = node->u.file.pending_flags & (ORV_FS_CLIENT_SETATTR_LENGTH | ORV_FS_CLIENT_SETATTR_TIMES);
    if (left != 0) {
        ORV_FS_CLIENT_OPSTAT_INC(op__llapi_setattr__commit_pending_attr__failed3);
        orv_log(ORV_LOG_WARNING, 0, "fs_client: attrib_set ~I unexpected INFLIGHT attributes: 0x~x. ~S\n",
                &node->obj_id, node->u.file.pending_flags, 0u);
        attr_set_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_ATTRIB__SETATTR__PENDING_FAILED, node, node->u.file.pending_flags,
                       3);
        return ORV_FS_CLIENT_E_PENDING_IN_FLIGHT;
    }
    (void)pa;
    return ORV_OK;
}

/* The times the caller's request sets (the common section's mtime and
 * ctime bits): its own attribute set's, or the requested times; not the
 * pending times this call commits, which the cached ones may have
 * overtaken meanwhile. */
orv_uint32_t times_asked(const orv_fs_client_llapi_setattr_t *s)
{
    orv_uint32_t asked = s->set_times ? kCommonTimes : 0;
    // Type, version and pointer are tested before the section is read, since the type selects the
    // union member. Of valid_attrs 0x88, the length bit is masked off and 0x80 remains.
    if (s->attr_set != nullptr && s->attr_set != &s->pending_set && s->attr_set->type == ORV_STOR_OBJ_TYPE_OBJ &&
        s->attr_set->u.obj.common_vers == 1 && s->attr_set->u.obj.common.v1 != nullptr)
        asked |= s->attr_set->u.obj.common.v1->valid_attrs & kCommonTimes;
    return asked;
}

/* Whether the caller's request gives the object a new owner or primary
 * group: what the file manager grants follows them. */
bool sets_owner_or_group(const orv_fs_client_llapi_setattr_t *s)
{
    constexpr orv_uint32_t kFsObjOwner = 0x10, kFsObjPgroup = 0x20;
    const orv_sm_attr_set_t *a = s->attr_set;
    // The pending set is left out because commit_pending puts times and length in it, not an owner
    // or group.
    return a != nullptr && a != &s->pending_set && a->type == ORV_STOR_OBJ_TYPE_OBJ && a->u.obj.fs_obj_vers == 1 &&
           a->u.obj.fs_obj.v1 != nullptr && (a->u.obj.fs_obj.v1->valid_attrs & (kFsObjOwner | kFsObjPgroup)) != 0;
}

/* A successful reply: the caches follow it. 0 or a reported failure. */
orv_status_t apply_reply(orv_fs_client_packed_args_t *pa, orv_fs_client_llapi_setattr_t *s)
{
    orv_fs_client_cache_orvnode_t *node = s->node;
    // The type this call was made under. node->callback.cb_type is not used for these choices,
    // since it can be replaced by the reply's type further down.
    const orv_uint32_t cb_type = pa->coherent[s->slot].cb_type;
    // 6558 says that the manager's generation changed. The callback state is resynchronised before
    // anything from the reply goes into the caches.
    if (orv_fs_client_callback_check_fm_generation(node, &s->res.reply_serial, 0) == 6558) {
        ORV_FS_CLIENT_OPSTAT_INC(metadata_op_fm_changed__attrib_set);
        attr_set_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_ATTRIB__SETATTR__FM_CHANGED, node,
                       s->res.reply_serial.fm_generation, 0);
        orv_fs_client_callback_resynchronize_cb_state(node, nullptr, nullptr, 0, 6558, nullptr, nullptr, nullptr);
    }
    if (s->truncate) {
        // The manager has already accepted the new length, so a failure to drop pages is logged
        // and the cached lengths still follow.
        if (attr_set_ops.truncate_cached_blocks(node, s->new_length) != ORV_OK)
            orv_log(ORV_LOG_WARNING, 0, "orv_fs_client_llapi_attrib_set warning: failed truncating data in buffer cache\n");
        orv_mutex_lock(&node->attribs.lock);
        // Set without propagation, so that one propagate call below covers length and capacity
        // together.
        _orv_fs_client_llapi_attrib_set_cached_length(node, s->new_length, ORV_FS_CLIENT_ATTRIB_SET_NO_PROPAGATE,
                                                      ORV_FILE_LINE);
        node->attribs.storage_length = s->new_length;
        if (cb_type == kAttrSetCbEx)
            _orv_fs_client_llapi_attrib_update_capacity(node, s->capacity_delta, ORV_FS_CLIENT_ATTRIB_SET_LOCK_HELD,
                                                        ORV_FILE_LINE);
        orv_fs_client_llapi_attrib_ops.propagate(node,
                                                 ORV_FS_CLIENT_ATTRIB_VALID_LENGTH | ORV_FS_CLIENT_ATTRIB_VALID_CAPACITY);
        // The layout is examined under the attribute lock, but the capabilities are deprecated
        // after it is released.
        const orv_status_t covered =
            orv_sam_check_map_against_length(&node->attribs.layout_hdr, node->attr.comp_count, s->new_length);
        orv_mutex_unlock(&node->attribs.lock);
        if (covered != ORV_OK)
            orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, kDeprecateReason, nullptr, nullptr, nullptr);
    } else if (s->capacity_delta != 0 && cb_type == kAttrSetCbEx) {
        orv_mutex_lock(&node->attribs.lock);
        _orv_fs_client_llapi_attrib_update_capacity(node, s->capacity_delta, ORV_FS_CLIENT_ATTRIB_SET_LOCK_HELD,
                                                    ORV_FILE_LINE);
        orv_mutex_unlock(&node->attribs.lock);
    }
    /* A chown or chgrp sends no entries (the manager moves them), yet
     * every user's grant may change with it: a cached one is dropped,
     * or the old owner or group keeps its rights and the new one is
     * refused until the callback goes. */
    if (sets_owner_or_group(s))
        orv_fs_client_perm_dealloc(node);
    // Entries sent, or bit 0x2 in the reply's flags, make the cached permissions, capabilities and
    // attributes out of date together, so all three are dropped.
    if (s->args.aces.size != 0 || (s->res.flags & 0x2)) {
        ORV_FS_CLIENT_OPSTAT_INC(attrib__invalidate__change_acl);
        orv_fs_client_perm_dealloc(node);
        orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, kDeprecateReason, nullptr, nullptr, nullptr);
        orv_fs_client_llapi_attrib_invalidate_attribs(node, (s->has_attr_set && cb_type == kAttrSetCbEx) ? 0x1b : 0, 0,
                                                      &s->res.reply_serial, nullptr);
    }
    // Bit 0x4 in the reply means that it carries no attributes.
    s->attrs_returned = !(s->res.flags & 0x4);
    orv_mutex_lock(&node->attribs.lock);
    // The attribute lock must be held here, as the flags passed tell the callee. A false result
    // marks the reply as stale: its callback type is then not taken over.
    s->serial_stale = !orv_fs_client_callback_check_and_update_reply_serial(
        node, &s->res.reply_serial, ORV_FS_CLIENT_REPLY_SERIAL_ATTR_LOCK_HELD | ORV_FS_CLIENT_REPLY_SERIAL_CB);
    orv_mutex_unlock(&node->attribs.lock);
    // A stale reply that did return attributes is not merged, as the cache may already hold newer
    // ones. A res_set of type 0 has nothing to merge.
    if (s->has_attr_set && (!s->serial_stale || !s->attrs_returned) && s->res_set.type != 0) {
        const orv_uint32_t asked = times_asked(s);
        orv_uint32_t flags = 0;
        if (cb_type == kAttrSetCbCw)
            flags = 0x120;
        else if (cb_type == kAttrSetCbEx) {
            // Begins with the cached values being kept, then gives up those the caller asked to
            // set. With just the mtime asked (0x80), KEEP_MTIME is cleared and KEEP_CTIME stays,
            // and MTIME_ASKED is added below.
            flags = 0xf;
            if (asked & kCommonCtime)
                flags &= ~ORV_FS_CLIENT_ATTRIB_UPDATE_KEEP_CTIME;
            if (asked & kCommonMtime)
                flags &= ~ORV_FS_CLIENT_ATTRIB_UPDATE_KEEP_MTIME;
        } else if (cb_type == kAttrSetCbRw && node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE)
            flags = ORV_FS_CLIENT_ATTRIB_UPDATE_RELOAD_LENGTH;
        /* The times the caller set are the reply's to give, even when
         * older than times pending from writes. */
        if (asked & kCommonCtime)
            flags |= ORV_FS_CLIENT_ATTRIB_UPDATE_CTIME_ASKED;
        if (asked & kCommonMtime)
            flags |= ORV_FS_CLIENT_ATTRIB_UPDATE_MTIME_ASKED;
        orv_status_t u = _orv_fs_client_llapi_attrib_update(&s->res_set, node, pa->ucreds, &pa->eintr,
                                                            &s->res.reply_serial, flags, nullptr, nullptr, nullptr,
                                                            &s->update, nullptr, nullptr, nullptr, ORV_FILE_LINE);
        // A stale-attribute result is tolerated: the setattr itself went through, and the cache
        // simply keeps what it has.
        if (u != ORV_OK && u != ORV_FS_CLIENT_E_ATTR_STALE)
            return u;
    }
    orv_spinlock_lock(&node->spinlock);
    // Decided under the spinlock from the callback type of this moment. If the callback is already
    // gone, the reply must not bring it back.
    const bool change = !s->serial_stale && s->attrs_returned && node->callback.cb_type != kAttrSetCbNone;
    if (change) {
        ORV_FS_CLIENT_OPSTAT_EXPORTED_INC(callback__breaks);
        ORV_FS_CLIENT_OPSTAT_INC(callback__breaks_in_setattr);
        node->callback.cb_type = s->res.new_callback_type;
        // A node without a callback keeps no id or handle of the old one.
        if (s->res.new_callback_type == kAttrSetCbNone) {
            node->callback.cb_id = 0;
            node->callback.cb_client_handle = 0;
        }
    }
    orv_spinlock_unlock(&node->spinlock);
    // The notification runs after the spinlock is released, using the decision saved in change.
    if (change)
        orv_fs_client_coherent_compute_work_and_notify_callback_break(node, s->res.new_callback_type, 0, 0);
    return ORV_OK;
}

/* DONE: what this call carried in flight is settled. A committed length
 * the manager set on the file's components, as a storage setattr would
 * have: it is the stored length now (left at the written end, a failed
 * write-back would shrink the file to that, below what storage holds). */
void settle_in_flight(orv_fs_client_llapi_setattr_t *s)
{
    orv_fs_client_cache_orvnode_t *node = s->node;
    orv_mutex_lock(&node->attribs.lock);
    // local_pending_flags names what this very call moved, so flags held in flight by another
    // setattr are left alone.
    if (s->local_pending_flags & ORV_FS_CLIENT_SETATTR_LENGTH) {
        orv_fs_client_sam_land_length(node, s->sent_length, s->stored_at_send);
        orv_fs_client_sam_setattr_flags_unset_flag(node, ORV_FS_CLIENT_SETATTR_LENGTH << 4);
        // A cached length that moved during the call has to be sent again. If 4096 was sent and
        // the file has since grown to 8192, the length becomes pending once more and a later
        // setattr carries 8192.
        if (node->attribs.cached_length != s->sent_length)
            orv_fs_client_sam_setattr_flags_set_flag(node, ORV_FS_CLIENT_SETATTR_LENGTH);
    }
    if (s->local_pending_flags & ORV_FS_CLIENT_SETATTR_TIMES) {
        orv_fs_client_sam_setattr_flags_unset_flag(node, ORV_FS_CLIENT_SETATTR_TIMES << 4);
        // Both times share one flag, so a change in either makes the pair pending again.
        if (!attr_set_same(node->attribs.mtime, s->sent_mtime) || !attr_set_same(node->attribs.ctime, s->sent_ctime))
            orv_fs_client_sam_setattr_flags_set_flag(node, ORV_FS_CLIENT_SETATTR_TIMES);
    }
    // Ownership of the in-flight bits ends here; a later undo would find nothing to move back.
    s->local_pending_flags = 0;
    orv_mutex_unlock(&node->attribs.lock);
}

} // namespace

// Runs the call as a resumable state machine. Each state stores its successor before doing work
// that may suspend, so the closure or the retry timer re-enters at the right place with status as
// the result of the awaited step. Steps that finish at once fall through to the next state;
// retries set the state back to CALL_FM and go round the loop. START is not repeated, so a retry
// reuses s->args with whatever CHECK_CALL changed in it.
void orv_fs_client_llapi_attrib_set_engine(orv_status_t status, orv_fs_client_packed_args_t *pa)
{
    orv_fs_client_llapi_state_t *st = orv_fs_client_llapi_state(pa);
    auto *s = orv_fs_client_llapi_setattr(pa);
    orv_fs_client_cache_orvnode_t *node = s->node;
    // Tells the fail label whether to raise the exception report. Outcomes that should end without
    // one there clear it.
    bool report = true;
    for (;;) {
        switch (st->state) {
        case ORV_FS_CLIENT_LLAPI_ATTRIB_SET_STATE__START: {
            st->state = ORV_FS_CLIENT_LLAPI_ATTRIB_SET_STATE__CALL_FM;
            orv_mutex_lock(&node->attribs.lock);
            // The node type is tested before pending_flags, because u.file has meaning for files
            // alone.
            if (pa->coherent[0].cb_type == kAttrSetCbEx && node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE &&
                (node->u.file.pending_flags & (ORV_FS_CLIENT_SETATTR_LENGTH | ORV_FS_CLIENT_SETATTR_TIMES))) {
                status = commit_pending(pa, s);
                if (status != ORV_OK) {
                    // The fail label does not release this lock, so it must be dropped before the
                    // jump.
                    orv_mutex_unlock(&node->attribs.lock);
                    report = false;
                    goto fail;
                }
            }
            orv_mutex_unlock(&node->attribs.lock);
            memset(&s->args, 0, sizeof(s->args));
            orv_spinlock_lock(&node->spinlock);
            if (node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE && s->set_times)
                node->attr.last_local_time_change = s->ctime;
            // Manager id, object id and map hint are copied under one hold of the spinlock, so
            // they belong together.
            s->args.target_mgr = orv_fs_client_callback_fm_table_node_mgr_id_locked(node);
            s->args.obj_id = node->obj_id;
            memcpy(&s->args.map_hint, node->map_hint, sizeof(node->map_hint));
            orv_spinlock_unlock(&node->spinlock);
            // If commit_pending ran, this is now the pending set it attached.
            s->args.attr_set = s->has_attr_set ? s->attr_set : nullptr;
            s->args.attr_spec = &orv_fs_client_llapi_attrib_keyset_all;
            orv_sm_attr_set_init(&s->res_set);
            // Requested access takes precedence: an ACL given as well is ignored.
            if (s->access != nullptr) {
                status = orv_fs_client_llapi_access_convert_access_to_fsace(s->access, &s->made);
                if (status != ORV_OK) {
                    orv_fs_client_llapi_exception(pa, status, true);
                    goto fail;
                }
                // Set after the conversion has succeeded, so free_made does not destroy entries
                // from a failed one.
                s->aces_made = 1;
                s->args.aces.size = (orv_rpc_arrdim_t)s->made.count;
                s->args.aces.data = s->made.aces;
            } else if (s->acl_count != 0) {
                s->args.aces.size = (orv_rpc_arrdim_t)s->acl_count;
                s->args.aces.data = s->acl;
            }
            if (s->args.aces.size != 0) {
                // The mode matters when entries are sent: 1 to 4, and mode 2 also needs submode 1
                // or 2. One entry with mode 2 and submode 0 ends with status 7, while the same
                // modes without entries pass.
                if (s->acl_mode < 1 || s->acl_mode > 4 ||
                    (s->acl_mode == 2 && s->acl_submode != 1 && s->acl_submode != 2)) {
                    status = 7;
                    orv_fs_client_llapi_exception(pa, status, true);
                    goto fail;
                }
            }
            s->args.acl_mode = s->acl_mode;
            s->args.acl_arg = s->acl_submode;
            s->args.callback_id = pa->coherent[s->slot].cb_id;
        }
            [[fallthrough]];
        case ORV_FS_CLIENT_LLAPI_ATTRIB_SET_STATE__CALL_FM: {
            st->state = ORV_FS_CLIENT_LLAPI_ATTRIB_SET_STATE__CHECK_CALL;
            // Counts every attempt, resends included; the retry policy is given this number.
            pa->num_fm_calls++;
            memset(&s->res, 0, sizeof(s->res));
            // On a retry this releases what the previous reply left; on the first pass it is the
            // empty set from START.
            orv_sm_attr_set_free(&s->res_set);
            orv_sm_attr_set_init(&s->res_set);
            s->res.attr_set = &s->res_set;
            // Version 4 first, version 2 once the manager has refused it. The same number goes
            // into both version arguments.
            const orv_uint32_t v = s->downgraded ? 2 : 4;
            orv_completion_t c = orv_fs_client_llapi_completion_res<orv_fm_obj_setattr_res_t>(
                pa, orv_fs_client_llapi_attrib_set__setattr_closure);
            const orv_fs_client_llapi_realm_t *realm = node->realm;
            status = _orv_fm_obj_setattr(ORV_FILE_LINE, kCallFlags,
                                         realm != nullptr ? reinterpret_cast<const char *>(realm->name) : nullptr, v,
                                         v, pa->ucreds != nullptr ? pa->ucreds->creds : nullptr, 0, nullptr, nullptr,
                                         &s->args, c, &s->res);
            // 55 means the call is pending and the closure will resume at CHECK_CALL. Nothing in
            // the frame may be touched after this, since the closure may already be driving it.
            if (status == 55)
                return;
        }
            [[fallthrough]];
        case ORV_FS_CLIENT_LLAPI_ATTRIB_SET_STATE__CHECK_CALL: {
            st->state = ORV_FS_CLIENT_LLAPI_ATTRIB_SET_STATE__DONE;
            // res.status is meaningful when the call itself got through; otherwise the transport's
            // status stands.
            if (status == ORV_OK)
                status = s->res.status;
            // The manager does not know some permission bit: resend without the extended ones. If
            // none was left to strip, the status goes through the handling below.
            if (status == kUnknownPermission && strip_extended(&s->args)) {
                st->state = ORV_FS_CLIENT_LLAPI_ATTRIB_SET_STATE__CALL_FM;
                continue;
            }
            if (status == kCannotDowngrade) {
                // One step down is allowed. A refusal of version 2 as well ends the call with
                // 6730.
                if (s->downgraded) {
                    ORV_FS_CLIENT_OPSTAT_INC(op__llapi_setattr__downgrade_failure);
                    status = ORV_FS_CLIENT_E_DOWNGRADE_FAILED;
                    report = false;
                    goto fail;
                }
                // Entries in modes 2 and 4 are not sent at version 2, so the call ends with 6660
                // instead of stepping down.
                if (s->args.aces.size != 0 && (s->acl_mode == 2 || s->acl_mode == 4)) {
                    status = ORV_FS_CLIENT_E_SETATTR_VERSION;
                    report = false;
                    goto fail;
                }
                // Mode 3 can go at version 2, but without the extended bits. The result is ignored
                // because the call is resent either way.
                if (s->acl_mode == 3)
                    strip_extended(&s->args);
                s->downgraded = 1;
                st->state = ORV_FS_CLIENT_LLAPI_ATTRIB_SET_STATE__CALL_FM;
                continue;
            }
            if (status != ORV_OK) {
                const orv_status_t verdict = orv_fs_client_internal_should_i_retry(
                    node, 0, status, &pa->timestamp, (orv_int32_t)pa->num_fm_calls, &s->backoff, &pa->eintr);
                // 6509 asks for another attempt. An asynchronous call hands over a resume
                // function, and on 55 the engine returns until the timer calls it; the state is
                // already CALL_FM by then.
                if (verdict == 6509) {
                    ORV_FS_CLIENT_OPSTAT_INC(metadata_op_retry__attrib_set);
                    st->state = ORV_FS_CLIENT_LLAPI_ATTRIB_SET_STATE__CALL_FM;
                    if (orv_fs_client_internal_delayed_callback(
                            &s->timer, &s->backoff,
                            orv_fs_client_llapi_is_async(pa) ? orv_fs_client_llapi_resume : nullptr, pa) == 55)
                        return;
                    status = ORV_OK;
                    continue;
                }
                if (verdict == ORV_FS_CLIENT_E_INTERRUPTED) {
                    status = verdict;
                    report = false;
                    goto fail;
                }
                // Any other nonzero verdict replaces the manager's status. A verdict of 0 leaves
                // the original status to the checks that follow.
                if (verdict != 0) {
                    if (verdict == 6734)
                        ORV_FS_CLIENT_OPSTAT_INC(metadata_op_retry__attrib_set__eagain);
                    else
                        ORV_FS_CLIENT_OPSTAT_INC(metadata_op_retry__attrib_set__retry_exceeded);
                    status = verdict;
                    report = false;
                    goto fail;
                }
                if (quiet_status(status)) {
                    report = false;
                    goto fail;
                }
                if (status == kWrongMgr) {
                    // The reply names the right manager. The node's table entry is changed for
                    // later calls, and args.target_mgr for this one, because START does not fill
                    // the arguments again.
                    orv_fs_client_callback_fm_table_exchange_entry(node, s->res.mgr_id);
                    s->args.target_mgr = s->res.mgr_id;
                    st->state = ORV_FS_CLIENT_LLAPI_ATTRIB_SET_STATE__CALL_FM;
                    status = ORV_OK;
                    continue;
                }
                orv_fs_client_llapi_exception(pa, status, true);
                // The exception has just been raised, so the fail label must not raise it a second
                // time.
                report = false;
                goto fail;
            }
            // A success with both halves of the serial zero carries no usable serial. apply_reply
            // orders the reply against the caches by it, so the call fails before any cache is
            // touched.
            if (s->res.reply_serial.fm_generation == 0 && s->res.reply_serial.reply_seq == 0) {
                status = ORV_FS_CLIENT_E_RPC_VERSION;
                goto fail;
            }
            status = apply_reply(pa, s);
            if (status != ORV_OK)
                goto fail;
        }
            [[fallthrough]];
        case ORV_FS_CLIENT_LLAPI_ATTRIB_SET_STATE__DONE:
            // The call's entries, in-flight flags and reply set are all dealt with before
            // attr_set_end completes the call.
            free_made(s);
            settle_in_flight(s);
            orv_sm_attr_set_free(&s->res_set);
            attr_set_end(pa, ORV_OK);
            return;
        default:
            status = 7;
            goto fail;
        }
    }
fail:
    if (report)
        orv_fs_client_llapi_exception(pa, status, true);
    {
        /* Converted first, then a denied ACL change is not permitted. */
        orv_status_t final_status = orv_fs_client_internal_convert_status(status);
        // The converted value serves this test alone; otherwise the unconverted status is passed
        // on. Mode 4 counts as an ACL change even without entries.
        if (final_status == ORV_FS_CLIENT_E_PERMISSION_DENIED && (s->args.aces.size != 0 || s->acl_mode == 4))
            status = ORV_FS_CLIENT_E_NOT_PERMITTED;
    }
    free_made(s);
    orv_sm_attr_set_free(&s->res_set);
    // What this call had moved to in flight goes back to pending, so a later setattr can send it.
    // Without this, the bits would stay in flight and later commits would fail with 6705.
    orv_fs_client_sam_setattr_flags_undo_inflight(node, &s->local_pending_flags);
    attr_set_end(pa, status);
}
