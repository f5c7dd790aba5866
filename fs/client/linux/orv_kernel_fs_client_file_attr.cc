/* The inode's permission and getattr of regular files, directories and
 * symbolic links (see orv_kernel_fs_client_file.h): answered from the
 * coherent state, the permission cache and the cached attributes, the
 * file manager asked only when they are not current. */
#include "common/orv_opstat.h"
#include "common/orv_timeout_clock.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_name.h"
#include "fs/client/linux/orv_kernel_fs_client_file.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_errno.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "fs/client/orv_fs_client_perm.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_sys.h"
#include "fs/client/orv_fs_client_trace.h"
#include "fs/client/unix/orv_unix_fs_client_acl.h"
#include "sec/ucreds/orv_sec_ucreds.h"

namespace {

using node_t = orv_fs_client_cache_orvnode_t;

/* The coherent request of permission and getattr: the callback and the
 * attributes. */
constexpr orv_uint8_t COHERENT_CB_ATTRS = ORV_FS_CLIENT_COHERENT_CB | ORV_FS_CLIENT_COHERENT_ATTRS;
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

void trace(orv_uint32_t msg, node_t *node, orv_uint64_t a, orv_uint64_t b)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_ATTRIB,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, &node->obj_id, a, b));
}

void end_stat(orv_timer_cc64_t *timer, orv_opstat_t *stat, bool ok)
{
    orv_spinlock_lock(&orv_fs_client_opstats_syscall_lock);
    orv_opstat_end_op(timer, stat, ok ? ORV_TRUE : ORV_FALSE);
    orv_spinlock_unlock(&orv_fs_client_opstats_syscall_lock);
}

int failed(orv_status_t status, orv_int32_t stage)
{
    orv_int32_t rollback = stage;
    orv_fs_client_exception(status, 0, &rollback);
    return orv_sys_fs_client_errno_convert_rc(status, ORV_FILE_LINE);
}

/* A frame of op on node with the calling task's credentials: 0, or the
 * errno (positive) with nothing left to give back. */
int frame(orv_uint32_t op, node_t *node, bool with_ucreds, orv_fs_client_packed_args_t **out)
{
    orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(op, 0);
    if (pa == nullptr)
        return failed(ORV_E_NOMEM, -ORV_FS_CLIENT_EXCEPTION_REPORT);
    pa->common.orvnodes[0] = node;
    pa->ucreds = nullptr;
    orv_fs_client_sys_eintr_fill(&pa->eintr);
    if (with_ucreds) {
        const orv_status_t rc = orv_sec_ucreds_lookup_core(nullptr, ORV_SEC_UCREDS_KIND_TASK, 0, &pa->ucreds);
        if (rc != ORV_OK) {
            pa->ucreds = nullptr;
            orv_fs_client_packed_args_put(pa);
            (void)failed(rc, 1 - ORV_FS_CLIENT_EXCEPTION_REPORT);
            return EACCES;
        }
    }
    *out = pa;
    return 0;
}

void put_frame(orv_fs_client_packed_args_t *pa)
{
    if (pa == nullptr)
        return;
    if (pa->ucreds != nullptr)
        orv_sec_ucreds_drop(&pa->ucreds);
    orv_fs_client_packed_args_put(pa);
}

orv_status_t coherent(orv_fs_client_packed_args_t *pa)
{
    pa->op_word0 = 0;
    pa->offset = 0;
    pa->length = 0x7fffffffffffffffull;
    pa->coherent_req.type = COHERENT_CB_ATTRS;
    return orv_fs_client_coherent_get(pa, 0, nullptr, nullptr, nullptr);
}

/* The attributes acquired and given back at once (refresh: fetched even
 * when the cached ones are valid). */
orv_status_t acquire_attributes(orv_fs_client_packed_args_t *pa, bool refresh)
{
    orv_fs_client_llapi_getattr_t *g = orv_fs_client_llapi_getattr(pa);
    g->refresh = refresh ? 1 : 0;
    g->flags = ORV_FS_CLIENT_ATTRIB_UPDATE_ACCEPT_STALE;
    g->owner_out = g->group_out = nullptr;
    g->aces_out = nullptr;
    const orv_status_t rc = orv_fs_client_llapi_attrib_acquire(pa, 0, nullptr);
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
    node_t *node = orv_kernel_fs_client_orvnode_of(inode);
    orv_timer_cc64_t timer;
    orv_opstat_begin_op(&timer, &orv_fs_client_opstats_syscall.permission);
    const bool write = (mask & MAY_WRITE) != 0;
    if (write) {
        const umode_t m = inode->i_mode;
        int err = 0;
        if (IS_RDONLY(inode) && (S_ISDIR(m) || S_ISREG(m) || S_ISLNK(m)))
            err = EROFS;
        else if (IS_IMMUTABLE(inode))
            err = EACCES;
        if (err != 0) {
            end_stat(&timer, &orv_fs_client_opstats_syscall.permission, false);
            return -err;
        }
    }
    orv_fs_client_packed_args_t *pa = nullptr;
    int err = frame(ORV_FS_CLIENT_OP__ACCESS, node, false, &pa);
    if (err != 0) {
        end_stat(&timer, &orv_fs_client_opstats_syscall.permission, false);
        return -err;
    }
    trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__ACCESS__START, node, (orv_uint64_t)mask, 0);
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
        (void)failed(rc, 2 - ORV_FS_CLIENT_EXCEPTION_REPORT);
        err = EACCES;
        goto out;
    }
    if ((rc = coherent(pa)) != ORV_OK) {
        err = failed(rc, 3);
        goto out;
    }
    if (pa->coherent[0].result_flags & RESULT_CARRIES_PERMS) {
        perms = pa->coherent[0].perms;
    } else {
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
                err = failed(rc, 4);
                goto out;
            }
            uid = node->attribs.local_uid;
            gid = node->attribs.local_gid;
            mode = node->attribs.local_mode;
            orv_fs_client_llapi_attrib_release(node);
        }
        if ((rc = orv_fs_client_perm_check(node, pa->ucreds, 0, &perms)) != ORV_OK) {
            err = failed(rc, 5);
            goto out;
        }
        if ((rc = orv_unix_fs_client_acl_apply_posix_most_restricted_match_rule((orv_uint32_t)mask & 7, pa->ucreds,
                                                                                uid, gid, mode, &left)) != ORV_OK) {
            err = failed(rc, 6);
            goto out;
        }
    }
    if (((mask & MAY_READ) && !(perms & PERM_READ)) || (write && !(perms & PERM_WRITE_ANY)) ||
        ((mask & MAY_EXEC) && !(perms & PERM_EXEC)))
        err = EACCES;
out:
    put_frame(pa);
    end_stat(&timer, &orv_fs_client_opstats_syscall.permission, err == 0);
    trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__ACCESS__STOP, node, (orv_uint64_t)err, perms);
    return -err;
}

/* ---- getattr ---------------------------------------------------------------- */

int orv_kernel_fs_client_file_iops_getattr(struct vfsmount *mnt, struct dentry *dentry, struct kstat *stat)
{
    return (int)orv_kernel_fs_client_bg_syscall_call(orv_kernel_fs_client_orvnode_of(dentry->d_inode),
                                                     ORV_FS_CLIENT_BG_SYSCALL_TYPE__GETATTR, nullptr, mnt, dentry,
                                                     stat, 0, nullptr);
}

int orv_kernel_fs_client_file_iops_getattr_worker(struct vfsmount *, struct dentry *dentry, struct kstat *stat,
                                                  orv_fs_client_bg_holder_t *holder)
{
    struct inode *inode =
        holder != nullptr ? orv_kernel_fs_client_inode_of(holder->orvnode) : dentry->d_inode;
    node_t *node = orv_kernel_fs_client_orvnode_of(inode);
    orv_timer_cc64_t timer;
    orv_opstat_begin_op(&timer, &orv_fs_client_opstats_syscall.getattr);
    ORV_FS_CLIENT_OPSTAT_EXPORTED_INC(op__getattr_total);
    trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__REVALIDATE__START, node, (orv_uint64_t)(uintptr_t)dentry, 0);
    orv_fs_client_packed_args_t *pa = nullptr;
    orv_status_t rc;
    int err = frame(ORV_FS_CLIENT_OP__ATTRIB__GET, node, true, &pa);
    if (err != 0)
        goto out;
    /* A directory no longer valid is answered from its inode. */
    if (!(is_dir(node) && (node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_OBJ_INVALID))) {
        if ((rc = coherent(pa)) != ORV_OK) {
            err = failed(rc, 2);
            goto out;
        }
        if (!(pa->coherent[0].result_flags & RESULT_CARRIES_PERMS)) {
            bool refresh = false;
            if (pa->coherent[0].cb_type == ORV_FM_CB_TYPE_CW) {
                orv_timespec_t now;
                orv_timeout_gettime(&now);
                orv_spinlock_lock(&node->spinlock);
                if ((orv_uint64_t)now.ts_sec > node->sys_specific.attr_refresh_sec + CW_REFRESH_SECONDS) {
                    node->sys_specific.attr_refresh_sec = (orv_uint64_t)now.ts_sec;
                    refresh = true;
                }
                orv_spinlock_unlock(&node->spinlock);
            }
            if ((rc = acquire_attributes(pa, refresh)) != ORV_OK) {
                err = failed(rc, 3);
                goto out;
            }
        }
        orv_mutex_lock(&node->attribs.lock);
        if (!orv_fs_client_llapi_attrib_atime_never_set(&node->attribs.atime))
            inode->i_atime = kernel_time(node->attribs.atime);
        orv_mutex_unlock(&node->attribs.lock);
        if (node->mountpoint != nullptr)
            orv_kernel_fs_client_internal_apply_ts_precision(node->mountpoint->ts_precision, &inode->i_atime,
                                                             &inode->i_ctime, &inode->i_mtime);
    }
    put_frame(pa);
    pa = nullptr;
    if (stat != nullptr) {
        if (!orv_fs_client_bg_syscall_critical_section_begin(holder)) {
            err = EIO;
            goto out;
        }
        generic_fillattr(inode, stat);
        orv_fs_client_bg_syscall_critical_section_end(holder);
    }
out:
    put_frame(pa);
    if (err == ENOENT) {
        ORV_FS_CLIENT_OPSTAT_INC(op__vfs_getattr__enoent_in_reval);
        trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__REVALIDATE__ENOENT, node, 0, 0);
        orv_kernel_fs_client_cache_name_remove(node);
    }
    end_stat(&timer, &orv_fs_client_opstats_syscall.getattr, err == 0);
    trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__REVALIDATE__STOP, node, (orv_uint64_t)err, 0);
    (void)orv_fs_client_bg_syscall_transition_to_almost_done(holder);
    return -err;
}
