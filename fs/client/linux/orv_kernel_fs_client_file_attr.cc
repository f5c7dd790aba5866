/* The inode's permission and getattr of regular files, directories and
 * symbolic links (see orv_kernel_fs_client_file.h): answered from the
 * coherent state, the permission cache and the cached attributes, the
 * file manager asked only when they are not current. */
#include <new>

#include "common/orv_opstat.h"
#include "common/orv_timeout_clock.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_name.h"
#include "fs/client/linux/orv_kernel_fs_client_file.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/orv_fs_client_callback_break.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_errno.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "fs/client/orv_fs_client_llapi_attrib_set.h"
#include "fs/client/orv_fs_client_sam_setattr_flags.h"
#include "fs/client/orv_fs_client_perm.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_sys.h"
#include "fs/client/orv_fs_client_trace.h"
#include "fs/client/unix/orv_unix_fs_client_acl.h"
#include "fs/client/unix/orv_unix_fs_client_acl_edit.h"
#include "sec/ucreds/orv_sec_ucreds.h"

namespace {

using node_t = orv_fs_client_cache_orvnode_t;

/* A coherent result that carries the caller's permissions (and the
 * attributes with them). */
constexpr orv_uint32_t RESULT_CARRIES_PERMS = 0x4;
/* A result whose callback is being made (not yet current for writing). */
constexpr orv_uint32_t RESULT_RAN = 0x2;
/* The permission word: read, execute, and the bits any of which allow
 * writing. */
constexpr orv_uint32_t PERM_READ = 0x1, PERM_EXEC = 0x2, PERM_WRITE_ANY = 0x9034;
/* Under a CW callback others change the attributes: at most one forced
 * fetch in this many seconds. */
constexpr orv_uint64_t CW_REFRESH_SECONDS = 30;

void attr_trace(orv_uint32_t msg, node_t *node, orv_uint64_t a, orv_uint64_t b)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_ATTRIB,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, &node->obj_id, a, b));
}

/* A frame of op on node with the calling task's credentials: 0, or the
 * errno (positive) with nothing left to give back. */
int frame(orv_uint32_t op, node_t *node, bool with_ucreds, orv_fs_client_packed_args_t **out)
{
    orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(op, 0);
    if (pa == nullptr)
        return orv_kernel_fs_client_file_failed(ORV_E_NOMEM, -ORV_FS_CLIENT_EXCEPTION_REPORT);
    // The node is borrowed, with no reference taken. Slot 0 is the index that the coherent get,
    // the attribute acquire and the attribute set are given later.
    pa->common.orvnodes[0] = node;
    // Null marks that there are no credentials to drop; put_frame and the early exits depend on
    // it.
    pa->ucreds = nullptr;
    orv_fs_client_sys_eintr_fill(&pa->eintr);
    if (with_ucreds) {
        const orv_status_t rc = orv_sec_ucreds_lookup_core(nullptr, ORV_SEC_UCREDS_KIND_TASK, 0, &pa->ucreds);
        if (rc != ORV_OK) {
            pa->ucreds = nullptr;
            // The frame is given back here because the caller receives just the errno, and its own
            // pointer stays null.
            orv_fs_client_packed_args_put(pa);
            (void)orv_kernel_fs_client_file_failed(rc, 1 - ORV_FS_CLIENT_EXCEPTION_REPORT);
            return EACCES;
        }
    }
    *out = pa;
    return 0;
}

void put_frame(orv_fs_client_packed_args_t *pa)
{
    // Null is accepted so that getattr can give its frame back early and still leave through the
    // common exit.
    if (pa == nullptr)
        return;
    // The credentials go first, as the pointer to them lies in the frame.
    if (pa->ucreds != nullptr)
        orv_sec_ucreds_drop(&pa->ucreds);
    orv_fs_client_packed_args_put(pa);
}

/* The attributes acquired and given back at once (refresh: fetched even
 * when the cached ones are valid). */
orv_status_t acquire_attributes(orv_fs_client_packed_args_t *pa, bool refresh)
{
    orv_fs_client_llapi_getattr_t *g = orv_fs_client_llapi_getattr(pa);
    g->refresh = refresh ? 1 : 0;
    g->flags = ORV_FS_CLIENT_ATTRIB_UPDATE_ACCEPT_STALE;
    // No owner, group or ACL is wanted back: the call serves to bring the attributes cached in the
    // orvnode up to date.
    g->owner_out = g->group_out = nullptr;
    g->aces_out = nullptr;
    const orv_status_t rc = orv_fs_client_llapi_attrib_acquire(pa, 0, nullptr);
    // Nothing is read between acquire and release; getattr reads the result afterwards under the
    // attributes' own lock.
    if (rc == ORV_OK)
        orv_fs_client_llapi_attrib_release(pa->common.orvnodes[0]);
    return rc;
}

struct timespec kernel_time(const orv_timespec_t &t)
{
    struct timespec k;
    k.tv_sec = (time_t)t.ts_sec;
    k.tv_nsec = (long)t.ts_nsec;
    return k;
}

bool is_dir(const node_t *node) { return node->type == ORV_FS_CLIENT_ORVNODE_TYPE_DIR; }

} // namespace

/* ---- permission ------------------------------------------------------------- */

int orv_kernel_fs_client_file_iops_permission(struct inode *inode, int mask)
{
    // Refusals that need no credentials come first. After that the permission word either arrives
    // with the coherent result or is computed by the permission check. err holds a positive errno
    // throughout and is negated at the return, so 0 at out means access is granted.
    node_t *node = orv_kernel_fs_client_orvnode_of(inode);
    orv_timer_cc64_t timer;
    orv_opstat_begin_op(&timer, &orv_fs_client_opstats_syscall.permission);
    const bool write = (mask & MAY_WRITE) != 0;
    if (write) {
        const umode_t m = inode->i_mode;
        int err = 0;
        // A read-only mount refuses writes to directories, regular files and symbolic links, but
        // not to device nodes or FIFOs, where writing does not change the file system. The
        // immutable test has no such exception.
        if (IS_RDONLY(inode) && (S_ISDIR(m) || S_ISREG(m) || S_ISLNK(m)))
            err = EROFS;
        else if (IS_IMMUTABLE(inode))
            err = EACCES;
        if (err != 0) {
            orv_kernel_fs_client_file_end_stat(&timer, &orv_fs_client_opstats_syscall.permission, false);
            return -err;
        }
    }
    orv_fs_client_packed_args_t *pa = nullptr;
    // The frame is taken without credentials, because the snapshot and invalid-node tests below
    // can end the call before they are needed.
    int err = frame(ORV_FS_CLIENT_OP__ACCESS, node, false, &pa);
    if (err != 0) {
        orv_kernel_fs_client_file_end_stat(&timer, &orv_fs_client_opstats_syscall.permission, false);
        return -err;
    }
    attr_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__ACCESS__START, node, (orv_uint64_t)mask, 0);
    orv_status_t rc;
    orv_uint32_t perms = 0, uid = 0, gid = 0, mode = 0, left = 0;
    if (write && node->in_snapshot) {
        err = EROFS;
        goto out;
    }
    /* A node no longer valid answers nothing: the call that uses it
     * fails on its own. */
    if (node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_OBJ_INVALID)
        goto out;
    if ((rc = orv_sec_ucreds_lookup_core(nullptr, ORV_SEC_UCREDS_KIND_TASK, 0, &pa->ucreds)) != ORV_OK) {
        pa->ucreds = nullptr;
        (void)orv_kernel_fs_client_file_failed(rc, 2 - ORV_FS_CLIENT_EXCEPTION_REPORT);
        err = EACCES;
        goto out;
    }
    if ((rc = orv_kernel_fs_client_file_coherent(pa, 0)) != ORV_OK) {
        err = orv_kernel_fs_client_file_failed(rc, 3);
        goto out;
    }
    // The quick answer: the caller's permission word came with the coherent result, so neither the
    // attributes nor the permission check is needed.
    if (pa->coherent[0].result_flags & RESULT_CARRIES_PERMS) {
        perms = pa->coherent[0].perms;
    } else {
        // A directory under an NC callback is judged by the owner, group and mode its inode holds,
        // which saves an attribute acquire. A write whose result still has the RAN flag is
        // excluded and takes the longer way below.
        if (is_dir(node) && pa->coherent[0].cb_type == ORV_FM_CB_TYPE_NC &&
            !((pa->coherent[0].result_flags & RESULT_RAN) && write)) {
            ORV_FS_CLIENT_OPSTAT_INC(attrib__nc_skip_permission);
            uid = inode->i_uid;
            gid = inode->i_gid;
            mode = inode->i_mode;
        } else {
            orv_fs_client_llapi_getattr_t *g = orv_fs_client_llapi_getattr(pa);
            g->refresh = 0;
            g->flags = ORV_FS_CLIENT_ATTRIB_UPDATE_ACCEPT_STALE;
            g->owner_out = g->group_out = nullptr;
            g->aces_out = nullptr;
            if ((rc = orv_fs_client_llapi_attrib_acquire(pa, 0, nullptr)) != ORV_OK) {
                err = orv_kernel_fs_client_file_failed(rc, 4);
                goto out;
            }
            // Copied before the release, after which another thread may change them.
            uid = node->attribs.local_uid;
            gid = node->attribs.local_gid;
            mode = node->attribs.local_mode;
            orv_fs_client_llapi_attrib_release(node);
        }
        // Fills perms, the word that the final test reads; a failure here is an error of its own
        // and not a denial.
        if ((rc = orv_fs_client_perm_check(node, pa->ucreds, 0, &perms)) != ORV_OK) {
            err = orv_kernel_fs_client_file_failed(rc, 5);
            goto out;
        }
        // The mask is cut to the read, write and execute bits: MAY_WRITE with MAY_APPEND is 10,
        // and 10 & 7 leaves 2.
        if ((rc = orv_unix_fs_client_acl_apply_posix_most_restricted_match_rule((orv_uint32_t)mask & 7, pa->ucreds,
                                                                                uid, gid, mode, &left)) != ORV_OK) {
            err = orv_kernel_fs_client_file_failed(rc, 6);
            goto out;
        }
    }
    // Each right asked for must be there, but one write bit is enough. Mask 6 (read and write)
    // with perms 0x1 is refused, as 0x1 & 0x9034 is 0; with perms 0x5 it passes, because 0x4 is
    // among the write bits. A mask without any of the three bits passes.
    if (((mask & MAY_READ) && !(perms & PERM_READ)) || (write && !(perms & PERM_WRITE_ANY)) ||
        ((mask & MAY_EXEC) && !(perms & PERM_EXEC)))
        err = EACCES;
out:
    put_frame(pa);
    orv_kernel_fs_client_file_end_stat(&timer, &orv_fs_client_opstats_syscall.permission, err == 0);
    attr_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__ACCESS__STOP, node, (orv_uint64_t)err, perms);
    return -err;
}

/* ---- getattr ---------------------------------------------------------------- */

int orv_kernel_fs_client_file_iops_getattr(struct vfsmount *mnt, struct dentry *dentry, struct kstat *stat)
{
    // The orvnode is handed over besides the dentry, so that a worker in the background can reach
    // the inode through its holder.
    return (int)orv_kernel_fs_client_bg_syscall_call(orv_kernel_fs_client_orvnode_of(dentry->d_inode),
                                                     ORV_FS_CLIENT_BG_SYSCALL_TYPE__GETATTR, nullptr, mnt, dentry,
                                                     stat, 0, nullptr);
}

int orv_kernel_fs_client_file_iops_getattr_worker(struct vfsmount *, struct dentry *dentry, struct kstat *stat,
                                                  orv_fs_client_bg_holder_t *holder)
{
    // In the background the caller may stop waiting, so its dentry is not followed there; the
    // inode comes from the orvnode in the holder.
    struct inode *inode =
        holder != nullptr ? orv_kernel_fs_client_inode_of(holder->orvnode) : dentry->d_inode;
    node_t *node = orv_kernel_fs_client_orvnode_of(inode);
    // The result is gathered here first. The caller's stat is written in one step near the end,
    // inside the holder's critical section.
    struct kstat filled {};
    bool from_inode = false;
    orv_timer_cc64_t timer;
    orv_opstat_begin_op(&timer, &orv_fs_client_opstats_syscall.getattr);
    ORV_FS_CLIENT_OPSTAT_EXPORTED_INC(op__getattr_total);
    // The dentry is traced as a plain number and not followed, so this holds in the background as
    // well.
    attr_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__REVALIDATE__START, node, (orv_uint64_t)(uintptr_t)dentry, 0);
    orv_fs_client_packed_args_t *pa = nullptr;
    orv_status_t rc;
    int err = frame(ORV_FS_CLIENT_OP__ATTRIB__GET, node, true, &pa);
    if (err != 0)
        goto out;
    /* A directory no longer valid is answered from its inode. */
    from_inode = is_dir(node) && (node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_OBJ_INVALID);
    // An invalid directory skips both the coherent get and the fetch, which could not succeed for
    // it, and is answered with what its inode last held.
    if (!from_inode) {
        if ((rc = orv_kernel_fs_client_file_coherent(pa, 0)) != ORV_OK) {
            err = orv_kernel_fs_client_file_failed(rc, 2);
            goto out;
        }
        // A result that carries permissions brought the attributes with it, so nothing more is
        // fetched.
        if (!(pa->coherent[0].result_flags & RESULT_CARRIES_PERMS)) {
            bool refresh = false;
            if (pa->coherent[0].cb_type == ORV_FM_CB_TYPE_CW) {
                orv_timespec_t now;
                orv_timeout_gettime(&now);
                orv_spinlock_lock(&node->spinlock);
                // With a last refresh at second 100, a stat at 130 takes the cached attributes and
                // one at 131 forces a fetch.
                if ((orv_uint64_t)now.ts_sec > node->sys_specific.attr_refresh_sec + CW_REFRESH_SECONDS) {
                    // Stamped under the spinlock and before the fetch, so that of several stats
                    // arriving together one refreshes and the others use the cache. The stamp
                    // stays even when the fetch fails.
                    node->sys_specific.attr_refresh_sec = (orv_uint64_t)now.ts_sec;
                    refresh = true;
                }
                orv_spinlock_unlock(&node->spinlock);
            }
            if ((rc = acquire_attributes(pa, refresh)) != ORV_OK) {
                err = orv_kernel_fs_client_file_failed(rc, 3);
                goto out;
            }
        }
    }
    /* The trim rewrites the inode's times in place and the fill reads
     * them: both under the attributes' lock, which every change of them
     * holds, or a trim writes back the nanoseconds it read before a
     * change and a stat reads one time's seconds with another's
     * nanoseconds. */
    orv_mutex_lock(&node->attribs.lock);
    // An access time never set is left out, and the inode keeps its own. For an invalid directory
    // the inode's times are neither loaded nor trimmed.
    if (!from_inode) {
        if (!orv_fs_client_llapi_attrib_atime_never_set(&node->attribs.atime))
            inode->i_atime = kernel_time(node->attribs.atime);
        if (node->mountpoint != nullptr)
            orv_kernel_fs_client_internal_apply_ts_precision(node->mountpoint->ts_precision, &inode->i_atime,
                                                             &inode->i_ctime, &inode->i_mtime);
    }
    generic_fillattr(inode, &filled);
    orv_mutex_unlock(&node->attribs.lock);
    put_frame(pa);
    // Cleared because out puts the frame again; left set, it would be given back twice.
    pa = nullptr;
    if (stat != nullptr) {
        // If the section cannot be entered, the caller's stat must not be written, and the call
        // ends with EIO.
        if (!orv_fs_client_bg_syscall_critical_section_begin(holder)) {
            err = EIO;
            goto out;
        }
        *stat = filled;
        orv_fs_client_bg_syscall_critical_section_end(holder);
    }
out:
    put_frame(pa);
    // The object no longer exists, so the names cached for it are removed, or later lookups could
    // still lead to it.
    if (err == ENOENT) {
        ORV_FS_CLIENT_OPSTAT_INC(op__vfs_getattr__enoent_in_reval);
        attr_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__REVALIDATE__ENOENT, node, 0, 0);
        orv_kernel_fs_client_cache_name_remove(node);
    }
    orv_kernel_fs_client_file_end_stat(&timer, &orv_fs_client_opstats_syscall.getattr, err == 0);
    // Neither node nor dentry is used after the holder's transition that follows this record; new
    // work belongs above it.
    attr_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__REVALIDATE__STOP, node, (orv_uint64_t)err, 0);
    (void)orv_fs_client_bg_syscall_transition_to_almost_done(holder);
    return -err;
}

/* ---- setattr ---------------------------------------------------------------- */

orv_uint32_t orv_fs_client_setattr_use_mounter_creds;

namespace {

/* The fs-object flag of an object whose next setattr must take the full
 * path (also an orvnode flag of the same value). */
constexpr orv_uint64_t OBJ_F_FORCE_FULL = 0x8;
/* The common section's length bit. */
constexpr orv_uint32_t COMMON_VALID_LENGTH = 0x8;
/* ACL change kinds of a setattr (the engine's ACL modes). */
constexpr orv_uint32_t ACL_NONE = 0, ACL_MODE_CHANGE = 3, ACL_OWNER_CHANGE = 4;
/* The ACL engine's "no new id". */
constexpr orv_uint32_t NO_ID = ORV_UNIX_FS_CLIENT_ACL_ID_NONE;

orv_timespec_t attr_wire_time(const struct timespec &t)
{
    orv_timespec_t w;
    w.ts_sec = (orv_timespec_sec_t)t.tv_sec;
    w.ts_nsec = (orv_timespec_nsec_t)t.tv_nsec;
    return w;
}

/* The set a setattr sends and what it changes. */
struct setattr_work {
    // The set refers to the two sections next to it, so the three must stay together in memory
    // until the set has been sent.
    orv_sm_attr_set_t set;
    orv_sm_attr_obj_common_v1_t common;
    orv_sm_attr_obj_fs_obj_v1_t fs_obj;
    // Held by this structure: put back before new edits replace them, and at the end of setattr.
    orv_fs_client_llapi_access_t *edits = nullptr;
    orv_uint32_t acl_kind = ACL_NONE;
    // The lengths, ids and mode are those from before the change; setattr compares the request
    // with them to find what really differs.
    orv_uint64_t obj_flags = 0, length = 0, storage_length = 0;
    orv_uint32_t uid = 0, gid = 0, mode = 0;
    // The first three say what the request changes; full rules out the time-only path of setattr.
    bool owner = false, group = false, truncate = false, full = false;
    /* The cached length is the file's: not while a lost or broken
     * callback has reset it and no reply has loaded it since (0 then). */
    bool length_loaded = true;
};

/* The current attributes into w (the access time updated when asked). */
orv_status_t current_attributes(orv_fs_client_packed_args_t *pa, const struct iattr *change, setattr_work *w)
{
    node_t *node = pa->common.orvnodes[0];
    orv_fs_client_llapi_getattr_t *g = orv_fs_client_llapi_getattr(pa);
    g->refresh = 0;
    g->flags = ORV_FS_CLIENT_ATTRIB_UPDATE_ACCEPT_STALE;
    g->owner_out = g->group_out = nullptr;
    g->aces_out = nullptr;
    const orv_status_t rc = orv_fs_client_llapi_attrib_acquire(pa, 0, nullptr);
    if (rc != ORV_OK)
        return rc;
    // Read between acquire and release, so that the values belong to one state of the object.
    w->obj_flags = node->attribs.obj_flags;
    w->length = node->attribs.cached_length;
    w->length_loaded = (node->attribs.valid_mask & ORV_FS_CLIENT_ATTRIB_VALID_NEVER_LOADED) == 0;
    w->storage_length = node->attribs.storage_length;
    w->uid = node->attribs.local_uid;
    w->gid = node->attribs.local_gid;
    w->mode = node->attribs.local_mode;
    // The access time goes straight into the cached attributes. acl_recompute passes no change, so
    // a retry does not apply it again.
    if (change != nullptr && (change->ia_valid & ATTR_ATIME)) {
        const orv_timespec_t t = attr_wire_time(change->ia_atime);
        _orv_fs_client_llapi_attrib_update_atime(node, &t, ORV_FS_CLIENT_ATTRIB_SET_FORCE, ORV_FILE_LINE);
    }
    orv_fs_client_llapi_attrib_release(node);
    return ORV_OK;
}

/* One attribute set through the engine: the set (or none), the ACL edits
 * and their kind, the truncation. */
orv_status_t apply(orv_fs_client_packed_args_t *pa, setattr_work *w, bool with_set, const struct iattr *change)
{
    orv_fs_client_llapi_setattr_t *s = orv_fs_client_llapi_setattr(pa);
    // Clears the arguments as far as the member node; that member and what follows it keep their
    // contents.
    memset(static_cast<void *>(s), 0, offsetof(orv_fs_client_llapi_setattr_t, node));
    // Without a set, the call sends just the updates already pending on the orvnode: the edits and
    // the truncation in w stay out of it.
    s->attr_set = with_set ? &w->set : nullptr;
    if (with_set) {
        s->access = w->edits;
        s->acl_mode = w->edits != nullptr || w->acl_kind != ACL_NONE ? w->acl_kind : 0;
        s->truncate = w->truncate ? 1 : 0;
        // Both lengths are given even when the size stays. Cutting a file of 4096 bytes to 100
        // gives 4096 and 100; a mode change gives 4096 twice.
        s->old_length = w->length;
        s->new_length = w->truncate ? (orv_uint64_t)change->ia_size : w->length;
    }
    return orv_fs_client_llapi_attrib_set(pa, 0, nullptr);
}

/* The ACL consequences of the change: owner or group through the fast
 * path, a permission change recomputed; 0 or the failure. */
orv_status_t acl_edits(orv_fs_client_packed_args_t *pa, const struct iattr *change, setattr_work *w)
{
    // Edits of an earlier round are put back first, or they would be lost when the pointer is
    // overwritten.
    if (w->edits != nullptr)
        orv_fs_client_llapi_access_putback(&w->edits);
    if (w->owner || w->group) {
        w->acl_kind = ACL_OWNER_CHANGE;
        // NO_ID stands for the side that stays as it is, so a change of group alone passes it for
        // the owner.
        return orv_unix_fs_client_acl_change_owner_fastpath(w->owner ? (orv_uint32_t)change->ia_uid : NO_ID,
                                                             w->group ? (orv_uint32_t)change->ia_gid : NO_ID,
                                                             &w->fs_obj, &w->edits);
    }
    // Only the nine permission bits matter to the ACL. Going from 0755 to 04755 differs in 04000,
    // which 0x1ff masks out, so no edits are made and the new mode is sent without them.
    if ((change->ia_valid & ATTR_MODE) && ((change->ia_mode ^ w->mode) & 0x1ff)) {
        w->acl_kind = ACL_MODE_CHANGE;
        return orv_unix_fs_client_acl_change_obj_owner_pgroup_acl((orv_uint32_t)change->ia_mode, pa, 0, w->uid, w->gid,
                                                                  NO_ID, NO_ID, &w->fs_obj, &w->edits, nullptr);
    }
    w->acl_kind = ACL_NONE;
    return ORV_OK;
}

/* After 6660 (the owner or group changed meanwhile): the ACL recomputed
 * for the new owner and group against the attributes now current. */
orv_status_t acl_recompute(orv_fs_client_packed_args_t *pa, const struct iattr *change, setattr_work *w)
{
    // A second work structure takes the fresh values, so that the set, the lengths and the
    // truncation already prepared in w stay untouched.
    setattr_work now;
    orv_status_t rc = current_attributes(pa, nullptr, &now);
    if (rc != ORV_OK)
        return rc;
    if (w->edits != nullptr)
        orv_fs_client_llapi_access_putback(&w->edits);
    // When the request has no mode of its own, the mode now current is used, not the one read
    // before the conflict.
    const orv_uint32_t mode = (change->ia_valid & ATTR_MODE) ? (orv_uint32_t)change->ia_mode : now.mode;
    // The full recomputation is used even if the first attempt took the owner fast path, since the
    // ids it started from are out of date.
    w->acl_kind = ACL_MODE_CHANGE;
    return orv_unix_fs_client_acl_change_obj_owner_pgroup_acl(
        mode, pa, 0, now.uid, now.gid, w->owner ? (orv_uint32_t)change->ia_uid : NO_ID,
        w->group ? (orv_uint32_t)change->ia_gid : NO_ID, &w->fs_obj, &w->edits, nullptr);
}

// Other threads change other bits of fs_flags, so the read and write back happen under the
// spinlock; otherwise one of two simultaneous changes could be lost.
void set_node_flag(node_t *node, orv_uint32_t flag, bool on)
{
    orv_spinlock_lock(&node->spinlock);
    if (on)
        node->fs_flags |= flag;
    else
        node->fs_flags &= ~flag;
    orv_spinlock_unlock(&node->spinlock);
}

} // namespace

int _orv_kernel_fs_client_file_iops_erofs(struct dentry *, struct iattr *) { return -EROFS; }
ssize_t _orv_kernel_fs_client_file_iops_erofs(struct file *, const char *, size_t, loff_t *) { return -EROFS; }

int orv_kernel_fs_client_file_iops_setattr(struct dentry *dentry, struct iattr *change)
{
    // The order is: raise a CW callback, read the current attributes, work out what differs, try
    // to keep a time-only change local, build the set and the ACL edits, write dirty pages back,
    // send pending updates, then send the set. From the frame's allocation on, each path leaves
    // through out, which undoes just the steps that were taken.
    struct inode *inode = dentry->d_inode;
    node_t *node = orv_kernel_fs_client_orvnode_of(inode);
    // ia_valid is edited along the way, with bits dropped and added; the caller's mask is kept to
    // be restored at the end.
    const unsigned saved_valid = change->ia_valid;
    ORV_FS_CLIENT_OPSTAT_EXPORTED_INC(op__setattr);
    ORV_FS_CLIENT_OPSTAT_INC(op__llapi_setattr__from_vfs_setattr);
    orv_timer_cc64_t timer;
    orv_opstat_begin_op(&timer, &orv_fs_client_opstats_syscall.setattr);
    // The second value packs the mode into the high 32 bits and the valid mask into the low 32.
    // All ones stand for a missing mode, and -1 for a missing size.
    attr_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__SETATTR__START, node,
               (saved_valid & ATTR_SIZE) ? (orv_uint64_t)change->ia_size : (orv_uint64_t)-1,
               (orv_uint64_t)(saved_valid & ATTR_MODE ? change->ia_mode : 0xffffffffu) << 32 | saved_valid);
    // The kernel's check returns a negative errno, so it is passed on as it is, while err holds
    // positive values from here on.
    int err = inode_change_ok(inode, change);
    if (err != 0) {
        orv_kernel_fs_client_file_end_stat(&timer, &orv_fs_client_opstats_syscall.setattr, false);
        return err;
    }
    orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__ATTRIB__SET,
                                                                      ORV_FS_CLIENT_OP__ATTRIB__GET);
    if (pa == nullptr) {
        orv_kernel_fs_client_file_end_stat(&timer, &orv_fs_client_opstats_syscall.setattr, false);
        return -orv_kernel_fs_client_file_failed(ORV_E_NOMEM, -ORV_FS_CLIENT_EXCEPTION_REPORT);
    }
    pa->common.orvnodes[0] = node;
    pa->ucreds = nullptr;
    orv_fs_client_sys_eintr_fill(&pa->eintr);
    const bool dir = is_dir(node), file = node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE;
    // Pairs with the processing of pending break work at out. A return added between the two would
    // leave breaks of this directory's callback waiting.
    if (dir)
        orv_fs_client_callback_allow_pending_break_work(node);
    setattr_work *w = new (std::nothrow) setattr_work();
    orv_status_t rc = ORV_OK;
    bool raised = false, in_progress = false, retried = false;
    orv_fm_cb_type_t remembered = 0;
    if (w == nullptr) {
        err = orv_kernel_fs_client_file_failed(ORV_E_NOMEM, -ORV_FS_CLIENT_EXCEPTION_REPORT);
        goto out;
    }
    /* Whose change it is: the mount's, the file owner's for the write
     * path's set-id clearing, else the caller's. */
    if (orv_fs_client_setattr_use_mounter_creds && node->mountpoint != nullptr &&
        node->mountpoint->ucreds != nullptr) {
        // A reference is taken because put_frame drops the frame's credentials whichever branch
        // supplied them; without it the mount would lose its own.
        orv_sec_ucreds_take(node->mountpoint->ucreds);
        pa->ucreds = node->mountpoint->ucreds;
    } else {
        const orv_uint32_t owner = inode->i_uid;
        // The whole mask is compared, not single bits, so an ordinary mode change keeps the
        // caller's credentials.
        rc = saved_valid == ORV_KERNEL_FS_CLIENT_SETATTR_KILL_SETID
                 ? orv_sec_ucreds_lookup_core(&owner, ORV_SEC_UCREDS_KIND_UID, 1, &pa->ucreds)
                 : orv_sec_ucreds_lookup_core(nullptr, ORV_SEC_UCREDS_KIND_TASK, 0, &pa->ucreds);
        if (rc != ORV_OK) {
            pa->ucreds = nullptr;
            (void)orv_kernel_fs_client_file_failed(rc, 1 - ORV_FS_CLIENT_EXCEPTION_REPORT);
            err = EACCES;
            goto out;
        }
    }
    // Another round happens when the upgrade finds the callback broken: the coherent state must
    // then be obtained again before the next attempt.
    for (;;) {
        if ((rc = orv_kernel_fs_client_file_coherent(pa, 0)) != ORV_OK) {
            err = orv_kernel_fs_client_file_failed(rc, 2);
            goto out;
        }
        orv_spinlock_lock(&node->spinlock);
        const orv_fm_cb_type_t desired = node->callback.desired_cb_type;
        orv_spinlock_unlock(&node->spinlock);
        // CW counts whether it is the callback held or merely the one desired.
        if (raised || (pa->coherent[0].cb_type != ORV_FM_CB_TYPE_CW && desired != ORV_FM_CB_TYPE_CW))
            break;
        /* No concurrent writer may see half the change: CW becomes RW
         * for its length. */
        remembered = desired;
        // The desired type was saved just above because the upgrade may alter it, and out needs it
        // to put the callback back.
        rc = orv_fs_client_coherent_upgrade_cb(node, pa->ucreds, &pa->eintr, &pa->coherent[0], ORV_FM_CB_TYPE_RW,
                                               ORV_FS_CLIENT_COHERENT_UPGRADE_SYNC_FIRST);
        if (rc == ORV_FS_CLIENT_E_CB_BROKEN)
            continue;
        if (rc != ORV_OK) {
            err = orv_kernel_fs_client_file_failed(rc, 3);
            goto out;
        }
        // Set after success alone, so out does not lower a callback that was not raised.
        raised = true;
        break;
    }
    // Read after the callback is settled, so that the comparisons below are not made against
    // values a concurrent writer is still changing.
    if ((rc = current_attributes(pa, change, w)) != ORV_OK) {
        err = orv_kernel_fs_client_file_failed(rc, 4);
        goto out;
    }
    orv_fs_client_llapi_attrib_initialize_attr_set(&w->set, &w->common, &w->fs_obj, nullptr, nullptr);
    /* What the change really changes. */
    w->owner = ((change->ia_valid & ATTR_UID) && change->ia_uid != w->uid) ||
               (node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_OWNER_NOT_UNIX);
    w->group = ((change->ia_valid & ATTR_GID) && change->ia_gid != w->gid) ||
               (node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_GROUP_NOT_UNIX);
    // The bits outside 07777 hold the file type: 0100644 against a cached 0644 is no change.
    // Dropping the mode spares the ACL work and leaves the time-only path open.
    if ((change->ia_valid & ATTR_MODE) && (change->ia_mode & 07777) == (w->mode & 07777))
        change->ia_valid &= ~ATTR_MODE;
    // A size request updates the change and modification times even if the size proves equal, as
    // with a truncate to the current length; so the times are filled in before the size may be
    // dropped. Both get the same instant unless the caller gave them.
    if (change->ia_valid & ATTR_SIZE) {
        if (!(change->ia_valid & ATTR_CTIME)) {
            change->ia_ctime = current_fs_time(inode->i_sb);
            change->ia_valid |= ATTR_CTIME;
        }
        if (!(change->ia_valid & ATTR_MTIME)) {
            change->ia_mtime = change->ia_ctime;
            change->ia_valid |= ATTR_MTIME;
        }
        // A length not loaded reads as 0, and a truncate to 0 would then pass for no change
        // although storage still holds data. In that case the truncation is sent regardless.
        if (w->length_loaded && (orv_uint64_t)change->ia_size == w->length) {
            attr_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__SETATTR__DROP_TRUNC, node, w->length, 0);
            change->ia_valid &= ~ATTR_SIZE;
        } else {
            w->truncate = true;
        }
    }
    w->full = (w->obj_flags & OBJ_F_FORCE_FULL) || (node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_FORCE_FULL_SETATTR);
    if (!(change->ia_valid & ATTR_CTIME)) {
        change->ia_ctime = current_fs_time(inode->i_sb);
        change->ia_valid |= ATTR_CTIME;
    }
    if (file && pa->coherent[0].cb_type == ORV_FM_CB_TYPE_EX && !w->truncate && !w->full &&
        !(change->ia_valid & ATTR_MODE) && !w->owner && !w->group) {
        /* Only times change, under an exclusive callback: kept locally
         * until the next attribute set sends them. */
        ORV_FS_CLIENT_OPSTAT_INC(op__vfs_setattr__try_fast_path);
        orv_fs_client_llapi_setattr_t *s = orv_fs_client_llapi_setattr(pa);
        s->ctime = attr_wire_time(change->ia_ctime);
        // Without a new modification time the node's own is passed, and the false argument of the
        // call below says it is not being set.
        s->mtime = (change->ia_valid & ATTR_MTIME) ? attr_wire_time(change->ia_mtime) : node->attribs.mtime;
        // A failure here is not an error of the setattr: it is counted, and the full path below
        // sends the times.
        if (orv_fs_client_llapi_attrib_set_timestamp_fastpath(pa, (change->ia_valid & ATTR_MTIME) != 0) == ORV_OK)
            goto out;
        ORV_FS_CLIENT_OPSTAT_INC(op__vfs_setattr__fast_path_fail);
    }
    if ((rc = orv_kernel_fs_client_internal_build_attrset(0, change, &w->obj_flags, nullptr, ORV_FALSE,
                                                          w->owner || w->group, dir, &w->set)) != ORV_OK) {
        (void)orv_kernel_fs_client_file_failed(rc, 5);
        err = ENOMEM;
        goto out;
    }
    if (w->truncate) {
        // The length is added to the common section by hand, and the valid bit tells that the
        // field counts; this has to precede the finalize step.
        w->common.rsrc_length = (orv_uint64_t)change->ia_size;
        w->common.valid_attrs |= COMMON_VALID_LENGTH;
    }
    // Runs before the finalize step because the edits may also fill in the fs_obj section of the
    // set.
    if ((rc = acl_edits(pa, change, w)) != ORV_OK) {
        err = orv_kernel_fs_client_file_failed(rc, 6);
        goto out;
    }
    (void)orv_fs_client_llapi_attrib_finalize_attr_set(&w->set);
    // After the finalize step a null section has nothing to send. With no ACL change either, the
    // call succeeds without an attribute set.
    if (w->set.u.obj.common.v1 == nullptr && w->set.u.obj.fs_obj.v1 == nullptr && w->acl_kind == ACL_NONE)
        goto out;
    if (file) {
        // Cached writes go out before the new attributes, so that a later write-back does not
        // disturb the times or the length about to be set.
        rc = orv_kernel_fs_client_file_fops_fsync__sync_inode(inode, 0, 0);
        if (rc != ORV_OK) {
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "fs_client_iops_setattr: flush failed with error ~E\n", rc);
            ORV_FS_CLIENT_OPSTAT_INC(op__vfs_setattr__failed_flush);
            // An interrupted write-back ends the call and leaves the pages alone; other failures
            // continue with the step below.
            if (rc == ORV_FS_CLIENT_E_INTR) {
                err = EINTR;
                goto out;
            }
            /* The setattr goes on, and first commits the pending length
             * the cached writes gave the file: unwritten, they are
             * dropped as a failed fsync drops them, or the manager takes
             * their length and the file reads as zeros there. */
            orv_kernel_fs_client_file_drop_unwritten(node, rc);
        }
        // The write-back can take long enough for the callback to be lost, so the coherent state
        // is obtained again.
        if ((rc = orv_kernel_fs_client_file_coherent(pa, 0)) != ORV_OK) {
            err = orv_kernel_fs_client_file_failed(rc, 7);
            goto out;
        }
        // Raised before the write capabilities are deprecated, and kept up until out; in_progress
        // records that out has to clear it.
        set_node_flag(node, ORV_FS_CLIENT_ORVNODE_F_SETATTR_IN_PROGRESS, true);
        in_progress = true;
        (void)orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS, nullptr,
                                                          nullptr, nullptr);
        orv_mutex_lock(&node->attribs.lock);
        const bool pending =
            (node->u.file.pending_flags & (ORV_FS_CLIENT_SETATTR_LENGTH | ORV_FS_CLIENT_SETATTR_TIMES)) != 0;
        orv_mutex_unlock(&node->attribs.lock);
        /* An earlier operation's updates go first, alone. */
        if (pending && (rc = apply(pa, w, false, change)) != ORV_OK) {
            err = orv_kernel_fs_client_file_failed(rc, 8);
            goto out;
        }
    }
    ORV_FS_CLIENT_OPSTAT_INC(op__vfs_setattr__sam_setattr);
    // On a version conflict the ACL is recomputed and the set sent one more time. A second
    // conflict, or a failed recomputation, stays in rc and is reported below.
    rc = apply(pa, w, true, change);
    if (rc == ORV_FS_CLIENT_E_SETATTR_VERSION && !retried) {
        retried = true;
        rc = acl_recompute(pa, change, w);
        if (rc == ORV_OK)
            rc = apply(pa, w, true, change);
    }
    if (rc != ORV_OK)
        err = orv_kernel_fs_client_file_failed(rc, 9);
out:
    if (in_progress)
        set_node_flag(node, ORV_FS_CLIENT_ORVNODE_F_SETATTR_IN_PROGRESS, false);
    // Lowering the callback uses the frame's credentials and interrupt state, so it must come
    // before put_frame. Its result is ignored, and err keeps the outcome of the setattr.
    if (raised)
        (void)orv_fs_client_coherent_upgrade_cb(node, pa->ucreds, &pa->eintr, &pa->coherent[0], remembered, 0);
    if (w != nullptr) {
        if (w->edits != nullptr)
            orv_fs_client_llapi_access_putback(&w->edits);
        delete w;
    }
    // Breaks held back since the start are worked off now, after the callback has returned to its
    // former type.
    if (dir) {
        orv_uint16_t work = 0;
        orv_fs_client_callback_process_pending_break_work(node, &work);
    }
    // The caller gets its own mask back on success and failure. Times filled in above stay in the
    // structure, without the bits that would mark them valid.
    change->ia_valid = saved_valid;
    put_frame(pa);
    orv_kernel_fs_client_file_end_stat(&timer, &orv_fs_client_opstats_syscall.setattr, err == 0);
    attr_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__SETATTR__STOP, node, (orv_uint64_t)err, saved_valid);
    return -err;
}
