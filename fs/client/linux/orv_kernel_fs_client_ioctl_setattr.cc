/* ATTR_SET and its core (see orv_kernel_fs_client_ioctl_attr.h): the
 * block becomes one attribute set (and an ACL), sent through the
 * attribute-set engine under the orvnode's VFS-level lock, with a CW
 * callback held as RW for the call. */
#include <cstring>

#include "common/orv_dynamic_array.h"
#include "common/orv_identity.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_sys_copyinout.h"
#include "common/orv_time.h"
#include "fs/client/linux/orv_kernel_fs_client_ioctl_attr.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "fs/client/orv_fs_client_llapi_attrib_set.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_sam_setattr_flags.h"
#include "fs/client/orv_fs_client_stats.h"
#include "storage/sm/common/orv_sm_attr_ops.h"

namespace {

/* Attribute bits of the pages. */
constexpr orv_uint32_t kCommonLength = 0x8, kCommonDataMod = 0x80, kCommonAttrMod = 0x200;
// Bits for the fs_obj section's valid_attrs. They number that section's attributes on their own,
// so they must not be mixed with the common bits above.
constexpr orv_uint32_t kFsObjFlags = 0x4, kFsObjOwner = 0x10, kFsObjGroup = 0x20;
constexpr orv_uint32_t kDirLayoutFiles = 0x10;
constexpr orv_uint32_t kAclReplace = 1, kAclChecked = 2; /* the ACL modes sent */
// Callback types as they appear in cb_type. A CW callback is moved to RW for the duration of the
// setattr and asked back afterwards.
constexpr orv_uint32_t kCbRw = 3, kCbCw = 4;
constexpr orv_status_t kAttrCannotBeSet = 14022; /* "fmm: attribute cannot be set" */

// Hands the status back unchanged, so a failing step can report and return in one statement. The
// line number is the caller's, which makes the report point at the failing step and not at this
// helper.
orv_status_t setattr_fail(orv_status_t status, orv_uint32_t line)
{
    orv_int32_t rollback = -ORV_FS_CLIENT_EXCEPTION_REPORT;
    orv_fs_client_exception_begin_handler_proc(status, 0, &rollback, __FILE__, orv_fs_client_short_name(__FILE__),
                                               line);
    return status;
}

/* A version-1 ACL may carry no inheritance bits and only basic rights. */
orv_status_t check_acl(const orv_fs_client_cache_orvnode_t *node, const orv_fs_client_ioctl_setattr_t *sa)
{
    // Reads ace_count entries without checking the count, so the caller must have bounded it to
    // the list's 128 slots first.
    if (sa->acl_version != 1 && sa->acl_version != 2)
        return ORV_KERNEL_FS_CLIENT_IOCTL_E_ACL_VERSION;
    // Version 2 may carry inheritance and extended rights, so its entries pass without being
    // looked at.
    if (sa->acl_version != 1)
        return ORV_OK;
    // Stops at the first offending entry, so only that one is logged. An empty list passes.
    for (orv_uint32_t i = 0; i < sa->ace_count; i++) {
        const orv_fs_ace_t &a = sa->aces[i];
        if (a.info & ORV_KERNEL_FS_CLIENT_ACE_V1_INHERITANCE) {
            orv_log(ORV_LOG_WARNING, 0,
                    "fs_client: ACE[~u] has illegal inheritance bits: Identity:~i info:0x~hx perms:0x~x (obj_id : ~I)\n",
                    i, &a.identity, a.info, a.permissions, &node->obj_id);
            return ORV_KERNEL_FS_CLIENT_IOCTL_E_ACE_INHERITANCE;
        }
        if (a.permissions & ORV_KERNEL_FS_CLIENT_ACE_V1_EXTENDED_PERMS) {
            orv_log(ORV_LOG_WARNING, 0,
                    "fs_client: ACE[~u] has illegal permissions bits: Identity:~i info:0x~hx perms:0x~x (obj_id : ~I)\n",
                    i, &a.identity, a.info, a.permissions, &node->obj_id);
            return ORV_KERNEL_FS_CLIENT_IOCTL_E_ACE_PERMISSIONS;
        }
    }
    return ORV_OK;
}

// Permissions are left out of the comparison: an entry that the request lists with other rights
// still counts as listed, and the request's rights win. An identity comparison that fails counts
// as different.
bool same_entry(const orv_fs_ace_t &a, const orv_fs_ace_t &b)
{
    int r = 1;
    return a.info == b.info && orv_identity_cmp(&a.identity, &b.identity, &r) == ORV_OK && r == 0;
}

/* The object's current ACL from its file manager, and every entry of it
 * that the request's list lacks appended with permissions 0: 0, 7 past
 * 128 entries, or the fetch's failure. */
orv_status_t merge_current_acl(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                               orv_fs_client_ioctl_setattr_t *sa)
{
    // A second frame, because the caller's frame still holds its coherent state and its setattr
    // arguments, which the retry goes on to use.
    orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__ATTRIB__GET, 0);
    if (pa == nullptr)
        return 5;
    pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO] = node;
    pa->ucreds = ucreds;
    orv_fs_client_llapi_getattr_t *g = orv_fs_client_llapi_getattr(pa);
    memset(g, 0, sizeof(*g));
    orv_identity_t owner{}, group{};
    orv_dynamic_array_t *acl = nullptr;
    g->refresh = 1;
    g->owner_out = &owner;
    g->group_out = &group;
    g->aces_out = &acl;
    orv_status_t s = orv_fs_client_llapi_attrib_acquire(pa, ORV_FS_CLIENT_ORVNODE_TO, nullptr);
    if (s == ORV_OK) {
        // The attributes can be released at once: the loop below reads only the array returned
        // through aces_out, which is put separately at the end.
        orv_fs_client_llapi_attrib_release(node);
        const auto *cur = acl != nullptr ? static_cast<const orv_fs_ace_attr_t *>(acl->items) : nullptr;
        const orv_uint32_t n = acl != nullptr ? acl->n_used : 0;
        for (orv_uint32_t i = 0; i < n && s == ORV_OK; i++) {
            bool listed = false;
            // The inner loop runs over the growing list, so a duplicate in the object's ACL is
            // appended once. With A, B requested and B, C, C on the object, B is found, the first
            // C raises the count to 3, and the second C matches it.
            for (orv_uint32_t j = 0; j < sa->ace_count && !listed; j++)
                listed = same_entry(cur[i].ace, sa->aces[j]);
            if (listed)
                continue;
            // Entries appended before the list filled up stay in the caller's block; only the
            // status tells that the merge is incomplete.
            if (sa->ace_count >= ORV_FS_CLIENT_IOCTL_ACES) {
                s = 7;
                break;
            }
            // The copy keeps identity and info but grants nothing, so the retried list names the
            // entry without giving it rights that the request did not ask for.
            orv_fs_ace_t add = cur[i].ace;
            add.permissions = 0;
            sa->aces[sa->ace_count++] = add;
        }
    }
    // Tested apart from the status, so an array that was handed out is dropped on the failure
    // paths too.
    if (acl != nullptr)
        orv_dynamic_array_put(acl);
    orv_fs_client_packed_args_put(pa);
    return s;
}

/* The sections of one setattr, kept together for the call. */
struct sections {
    // The set is initialised with the addresses of the sections beside it and reaches their values
    // through them. Fill and send the struct in place, and keep it alive until the last send has
    // returned.
    orv_sm_attr_set_t set;
    orv_sm_attr_obj_common_v1_t common;
    orv_sm_attr_obj_fs_obj_v1_t fs_obj;
    orv_sm_attr_obj_fs_dir_v1_t dir;
};

// Translates the request's valid bits into section values. A value counts only when its bit in the
// section's valid_attrs is raised as well, so a new attribute needs both assignments.
void build_set(sections *x, orv_fs_client_ioctl_setattr_t *sa, orv_uint64_t obj_flags)
{
    memset(x, 0, sizeof(*x));
    const orv_uint32_t v = sa->valid;
    // The directory section is attached only when a default child layout is requested; otherwise
    // the set is built without one.
    orv_fs_client_llapi_attrib_initialize_attr_set(&x->set, &x->common, &x->fs_obj, nullptr,
                                                   (v & ORV_FS_CLIENT_IOCTL_SETATTR_DEF_CHILD_LAYOUT) ? &x->dir
                                                                                                     : nullptr);
    if (v & ORV_FS_CLIENT_IOCTL_SETATTR_LENGTH) {
        x->common.rsrc_length = sa->length;
        x->common.valid_attrs |= kCommonLength;
    }
    if (v & ORV_FS_CLIENT_IOCTL_SETATTR_DATA_MOD_TIME) {
        x->common.time_data_mod = sa->data_mod_time;
        x->common.valid_attrs |= kCommonDataMod;
    }
    // The attribute-change time goes out with every set, either the caller's value or the present
    // time. That is why its valid bit is raised outside the condition.
    if (v & ORV_FS_CLIENT_IOCTL_SETATTR_ATTR_MOD_TIME)
        x->common.time_attr_mod = sa->attr_mod_time;
    else
        orv_sys_gettime(&x->common.time_attr_mod);
    x->common.valid_attrs |= kCommonAttrMod;
    if (v & ORV_FS_CLIENT_IOCTL_SETATTR_DEF_CHILD_LAYOUT) {
        // The layout type is carried twice, alone and inside the layout, and both copies come from
        // the same request field. Change them together.
        x->dir.agg_type_files = sa->def_child_layout.type;
        x->dir.agg_layout_info_files = sa->def_child_layout;
        x->dir.valid_attrs |= kDirLayoutFiles;
        x->dir.mod_attrs |= kDirLayoutFiles;
    }
    if (v & ORV_FS_CLIENT_IOCTL_SETATTR_FLAGS) {
        // Only the low 32 bits are flags that can be sent. The cut is made in the request block
        // itself, so the block no longer holds the upper half afterwards.
        sa->flags &= 0xffffffffull;
        x->fs_obj.flags = sa->flags;
        x->fs_obj.valid_attrs |= kFsObjFlags;
    }
    // Runs after the plain FLAGS case, so when a request has both bits this result replaces the
    // other.
    if (v & ORV_FS_CLIENT_IOCTL_SETATTR_FLAGS_SET_CLEAR) {
        // Starts from the object's current flags, so unnamed flags survive, and clearing wins over
        // setting. With obj_flags 0x5, flags_set 0x100 and flags_clear 0x1 the result is (0x5 |
        // 0x100) & ~0x1 = 0x104.
        x->fs_obj.flags = ((obj_flags | sa->flags_set) & ~sa->flags_clear) & 0xffffffffull;
        x->fs_obj.valid_attrs |= kFsObjFlags;
    }
    if (v & ORV_FS_CLIENT_IOCTL_SETATTR_OWNER) {
        x->fs_obj.owner = sa->owner;
        x->fs_obj.valid_attrs |= kFsObjOwner;
    }
    if (v & ORV_FS_CLIENT_IOCTL_SETATTR_PRIMARY_GROUP) {
        x->fs_obj.pgroup = sa->primary_group;
        x->fs_obj.valid_attrs |= kFsObjGroup;
    }
    (void)orv_fs_client_llapi_attrib_finalize_attr_set(&x->set);
}

/* One call of the attribute-set engine in pa's state. */
orv_status_t send(orv_fs_client_packed_args_t *pa, orv_sm_attr_set_t *set, orv_fs_client_ioctl_setattr_t *sa,
                  orv_uint32_t acl_mode, bool length_change, orv_uint64_t old_length)
{
    // The argument area lives in the frame and is zeroed on each call, so the same frame can serve
    // the flush of pending attributes, the real request and its retry without one leaking into the
    // next.
    orv_fs_client_llapi_setattr_t *p = orv_fs_client_llapi_setattr(pa);
    memset(p, 0, sizeof(*p));
    p->attr_set = set;
    // Mode 0 means no ACL in this call, and the ACL fields stay zero. Otherwise the engine gets a
    // pointer to the request's own list, so entries merged into it are seen by the next send.
    if (acl_mode != 0) {
        p->acl_count = sa->ace_count;
        p->acl = sa->aces;
        p->acl_mode = acl_mode;
        p->acl_submode = sa->acl_version; /* the ACL's version travels with its mode */
    }
    // Set for every length request, growing or shrinking. Cutting a file from 8192 to 4096 bytes
    // sends old_length 8192 and new_length 4096.
    if (length_change) {
        p->truncate = 1;
        p->old_length = old_length;
        p->new_length = sa->length;
    }
    return orv_fs_client_llapi_attrib_set(pa, ORV_FS_CLIENT_ORVNODE_TO, nullptr);
}

/* Steps 3 on, with the lock held and the frame taken. */
orv_status_t setattr_locked(orv_fs_client_packed_args_t *pa, orv_fs_client_cache_orvnode_t *node,
                            orv_sec_ucreds_t *ucreds, orv_fs_client_ioctl_setattr_t *sa, bool *restore_cw)
{
    orv_fs_client_coherent_result_t *slot = &pa->coherent[ORV_FS_CLIENT_ORVNODE_TO];
    orv_status_t s;
    // Repeats until the callback is known not to be CW or has been turned into RW.
    for (;;) {
        pa->coherent_req.type = ORV_FS_CLIENT_COHERENT_CB | ORV_FS_CLIENT_COHERENT_ATTRS;
        if ((s = orv_fs_client_coherent_get(pa, ORV_FS_CLIENT_ORVNODE_TO, nullptr, nullptr, nullptr)) != ORV_OK)
            return setattr_fail(s, __LINE__);
        // Both the slot of this call and the node's own callback are consulted; CW in either one
        // requires the upgrade.
        if (slot->cb_type != kCbCw && node->callback.cb_type != kCbCw)
            break;
        // If the callback was broken meanwhile, the state just fetched is stale and the loop
        // fetches it again. Only a successful upgrade sets restore_cw, so the caller asks for CW
        // back only when this call took it away.
        s = orv_fs_client_coherent_upgrade_cb(node, ucreds, &pa->eintr, slot, kCbRw, 0);
        if (s == ORV_FS_CLIENT_E_CB_BROKEN)
            continue;
        if (s != ORV_OK)
            return setattr_fail(s, __LINE__);
        *restore_cw = true;
        break;
    }
    // Acquired just long enough to copy the length and the flags. Both copies feed the request
    // below: the flags are the base for set/clear, the length becomes old_length.
    if ((s = orv_fs_client_llapi_attrib_acquire(pa, ORV_FS_CLIENT_ORVNODE_TO, nullptr)) != ORV_OK)
        return setattr_fail(s, __LINE__);
    const orv_uint64_t old_length = node->attribs.cached_length;
    const orv_uint64_t obj_flags = node->attribs.obj_flags;
    orv_fs_client_llapi_attrib_release(node);

    // Must come before check_acl and send, which both trust ace_count as the length of the list.
    if ((sa->valid & (ORV_FS_CLIENT_IOCTL_SETATTR_ACL | ORV_FS_CLIENT_IOCTL_SETATTR_ACL_CHECKED)) &&
        sa->ace_count > ORV_FS_CLIENT_IOCTL_ACES)
        return setattr_fail(7, __LINE__); /* the list has 128 slots */
    sections x;
    build_set(&x, sa, obj_flags);
    const bool length_change = (sa->valid & ORV_FS_CLIENT_IOCTL_SETATTR_LENGTH) != 0;
    orv_uint32_t acl_mode = 0;
    // The checked form takes precedence when a request has both ACL bits. The plain form goes out
    // without check_acl.
    if (sa->valid & ORV_FS_CLIENT_IOCTL_SETATTR_ACL_CHECKED) {
        if ((s = check_acl(node, sa)) != ORV_OK)
            return setattr_fail(s, __LINE__);
        acl_mode = kAclChecked;
    } else if (sa->valid & ORV_FS_CLIENT_IOCTL_SETATTR_ACL) {
        acl_mode = kAclReplace;
    }
    orv_bool_t empty = ORV_TRUE;
    if ((s = orv_sm_attr_set_is_empty(&x.set, &empty)) != ORV_OK)
        return setattr_fail(s, __LINE__);
    // With neither attributes nor an ACL to send, the call succeeds before any cached data is
    // written back.
    if (acl_mode == 0 && empty)
        return ORV_OK;

    const bool file = node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE;
    if (file) {
        // Cached data of the whole file is written back before the attributes change, and the
        // coherent state is fetched again so that the steps below rest on one taken after the
        // write-back.
        if ((s = orv_sys_fs_client_orvnode_sync_cached_data(node, 0, ~0ull, 0)) != ORV_OK ||
            (s = orv_fs_client_coherent_get(pa, ORV_FS_CLIENT_ORVNODE_TO, nullptr, nullptr, nullptr)) != ORV_OK)
            return setattr_fail(s, __LINE__);
        orv_spinlock_lock(&node->spinlock);
        node->fs_flags |= ORV_FS_CLIENT_ORVNODE_F_SETATTR_IN_PROGRESS;
        orv_spinlock_unlock(&node->spinlock);
        (void)orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS, nullptr,
                                                          nullptr, nullptr);
        orv_mutex_lock(&node->attribs.lock);
        // Length or time changes still pending on the node are sent first, in a call without a set
        // or an ACL. The request's own values then go out last and are not overwritten by older
        // ones.
        const orv_uint32_t pending = node->u.file.pending_flags;
        orv_mutex_unlock(&node->attribs.lock);
        if ((pending & (ORV_FS_CLIENT_SETATTR_LENGTH | ORV_FS_CLIENT_SETATTR_TIMES)) &&
            (s = send(pa, nullptr, sa, 0, false, 0)) != ORV_OK)
            return setattr_fail(s, __LINE__);
    }
    // An empty set is passed as null, which leaves a call that carries the ACL alone.
    s = send(pa, empty ? nullptr : &x.set, sa, acl_mode, length_change, old_length);
    // Without an ACL in the request this status is returned as it is. With one, the missing
    // entries are merged in and the send is repeated once; a second version failure goes back to
    // the caller.
    if (s == ORV_FS_CLIENT_E_SETATTR_VERSION && acl_mode != 0) {
        /* The object's ACL changed under the request: only a version-1
         * list can take the entries it lacks, once. */
        if ((sa->valid & ORV_FS_CLIENT_IOCTL_SETATTR_ACL_CHECKED) && sa->acl_version != 1)
            s = 7;
        else if ((s = merge_current_acl(node, ucreds, sa)) == ORV_OK)
            s = send(pa, empty ? nullptr : &x.set, sa, acl_mode, length_change, old_length);
    }
    // Cleared only after the retry, so the flag covers both sends.
    if (file) {
        orv_spinlock_lock(&node->spinlock);
        node->fs_flags &= ~(orv_uint32_t)ORV_FS_CLIENT_ORVNODE_F_SETATTR_IN_PROGRESS;
        orv_spinlock_unlock(&node->spinlock);
    }
    return s == ORV_OK ? s : setattr_fail(s, __LINE__);
}

} // namespace

// Core shared by the entry points below. A non-zero locked means that the caller already holds the
// node's VFS-level lock; it is then neither taken nor released here.
orv_status_t orv_kernel_fs_client_ioctl_setattr_common(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                                       orv_uint32_t locked, orv_fs_client_ioctl_setattr_t *setattr)
{
    if (node == nullptr || setattr == nullptr)
        return 7;
    if (!locked) {
        const orv_status_t s = orv_sys_fs_client_orvnode_vfs_level_lock(node, 0);
        if (s != ORV_OK)
            return setattr_fail(s, __LINE__);
    }
    orv_status_t s = ORV_OK;
    // Refused before a frame is taken, but still inside the lock, so the common unlock below
    // applies to this path as well.
    if (node->type == ORV_FS_CLIENT_ORVNODE_TYPE_SUPER_REALM) {
        s = setattr_fail(6713, __LINE__);
    } else {
        orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__IOCTL_ATTRIB_SET, 0);
        if (pa == nullptr) {
            s = setattr_fail(5, __LINE__);
        } else {
            pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO] = node;
            pa->ucreds = ucreds;
            bool restore_cw = false;
            s = setattr_locked(pa, node, ucreds, setattr, &restore_cw);
            // Runs on failure too, since the upgrade may have succeeded before a later step
            // failed. It must precede the put because it uses the frame's eintr and coherent slot.
            // Its status is dropped: the setattr's result stands even if CW is not regained.
            if (restore_cw)
                (void)orv_fs_client_coherent_upgrade_cb(node, ucreds, &pa->eintr, &pa->coherent[0], kCbCw, 0);
            orv_fs_client_packed_args_put(pa);
        }
    }
    if (!locked)
        orv_sys_fs_client_orvnode_vfs_level_unlock(node);
    return s;
}

// The record carries only the address of the attribute block. The block is made addressable for
// the kernel, used by the core, and released with the same address, size and mode.
orv_status_t orv_kernel_fs_client_ioctl_setattr(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                                orv_fs_client_ioctl_setattr_args_t *record)
{
    ORV_FS_CLIENT_OPSTAT_EXPORTED_INC(ioctl__setattr);
    if (record == nullptr || record->buf == 0)
        return 7;
    void *user = reinterpret_cast<void *>((uintptr_t)record->buf);
    void *kbuf = nullptr;
    if (orv_sys_remap_wire_buf(user, sizeof(orv_fs_client_ioctl_setattr_t), 3, &kbuf) != 0)
        return 16;
    // Passes locked as 0, so the core takes the VFS-level lock itself; a caller that already holds
    // it must use the core directly.
    orv_status_t s =
        orv_kernel_fs_client_ioctl_setattr_common(node, ucreds, 0, static_cast<orv_fs_client_ioctl_setattr_t *>(kbuf));
    // Unmapping is done whatever the setattr returned. If it fails, 16 replaces the earlier
    // status, including that of a setattr that went through.
    if (orv_sys_unmap_wire_buf(user, sizeof(orv_fs_client_ioctl_setattr_t), 3, kbuf) != 0)
        s = 16;
    return s;
}

// Sets or clears the single flag 0x100 by way of the common core, for files and directories only.
// Other node types get 7.
orv_status_t orv_kernel_fs_client_ioctl_setattr_external(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                                         orv_fs_client_ioctl_attr_external_args_t *record)
{
    ORV_FS_CLIENT_OPSTAT_INC(ioctl__setattr_external);
    if (record == nullptr || node == nullptr ||
        (node->type != ORV_FS_CLIENT_ORVNODE_TYPE_DIR && node->type != ORV_FS_CLIENT_ORVNODE_TYPE_FILE))
        return 7;
    // The block includes the 128-entry ACL list, which is large for a kernel stack. Zeroing it
    // means that no attribute is requested until a valid bit is set below.
    auto *sa = static_cast<orv_fs_client_ioctl_setattr_t *>(
        orv_malloc_zero(sizeof(orv_fs_client_ioctl_setattr_t), ORV_MEM_POOL_ID__ORV_MAIN));
    if (sa == nullptr)
        return 5;
    if (record->valid & 0x1) {
        // Using set/clear keeps the object's other flags. With current flags 0x120, value 0 yields
        // 0x20 and any other value leaves 0x120.
        sa->valid = ORV_FS_CLIENT_IOCTL_SETATTR_FLAGS_SET_CLEAR;
        if (record->value != 0)
            sa->flags_set = 0x100;
        else
            sa->flags_clear = 0x100;
    }
    orv_status_t s = orv_kernel_fs_client_ioctl_setattr_common(node, ucreds, 0, sa);
    orv_free(sa, sizeof(*sa), ORV_MEM_POOL_ID__ORV_MAIN);
    // Only this entry point translates the status; the plain setattr returns 14022 as it is.
    return s == kAttrCannotBeSet ? 6775 : s;
}

// Adapts the table's generic call to the typed function. The record is cast without a check, so
// the table entry must pair this handler with the setattr record.
orv_status_t orv_kernel_fs_client_ioctl_h_setattr(const orv_unix_fs_client_ioctl_call_t *call)
{
    return orv_kernel_fs_client_ioctl_setattr(call->orvnode, call->ucreds,
                                              static_cast<orv_fs_client_ioctl_setattr_args_t *>(call->record));
}

orv_status_t orv_kernel_fs_client_ioctl_h_setattr_external(const orv_unix_fs_client_ioctl_call_t *call)
{
    return orv_kernel_fs_client_ioctl_setattr_external(
        call->orvnode, call->ucreds, static_cast<orv_fs_client_ioctl_attr_external_args_t *>(call->record));
}
