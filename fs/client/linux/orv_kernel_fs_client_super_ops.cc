/* The super operations (see orv_kernel_fs_client_super.h): put_super,
 * statfs, inode teardown, forced unmount and the /proc/mounts options. */
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_log.h"
#include "common/orv_opstat.h"
#include "common/orv_time.h"
#include "fs/client/linux/orv_kernel_fs_client_bg_holder.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_data.h"
#include "fs/client/linux/orv_kernel_fs_client_core.h"
#include "fs/client/linux/orv_kernel_fs_client_internal.h"
#include "fs/client/linux/orv_kernel_fs_client_module.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/linux/orv_kernel_fs_client_page_aops.h"
#include "fs/client/linux/orv_kernel_fs_client_super.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_errno.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_layout.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/client/orv_fs_client_llapi_realm_statfs.h"
#include "fs/client/orv_fs_client_statahead.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "fs/fm/client/orv_fm_client_cb.h"
#include "ips/orv_ips_cfg.h"
#include "net/orv_net_mem.h"
#include "sec/ucreds/orv_sec_ucreds.h"
#include "storage/sam/orv_sam_geometry.h"

namespace {

// Serves the kernel's calls on a mounted file system and its inodes, through the operations table
// built at the end. The methods find their state through s_fs_info, which holds the mount point
// from a successful mount until put_super clears it; statfs, forced unmount and the options
// listing therefore check it for null. Inode teardown runs from drop_inode through delete_inode to
// clear_inode, which destroys the client's orvnode. put_super waits for background work, releases
// what the mount holds in a fixed order and gives up the core reference last.
orv_fs_client_llapi_realm_mountpoint_t *mountpoint_of(struct super_block *sb)
{
    return static_cast<orv_fs_client_llapi_realm_mountpoint_t *>(sb->s_fs_info);
}

// Callers here pass no object; v1 carries the super block's address or a call's result.
void super_ops_trace64(orv_uint32_t msg, const orv_stor_obj_id_t *obj, orv_uint64_t v1, orv_uint64_t v2)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_GENERAL,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, obj, v1, v2));
}

// The syscall statistics are shared by all mounts, so the end of an operation is recorded under
// their lock. ok selects whether it counts as a success or a failure.
void super_ops_end_op(orv_timer_cc64_t *timer, orv_opstat_t *stat, bool ok)
{
    orv_spinlock_lock(&orv_fs_client_opstats_syscall_lock);
    orv_opstat_end_op(timer, stat, ok ? ORV_TRUE : ORV_FALSE);
    orv_spinlock_unlock(&orv_fs_client_opstats_syscall_lock);
}

/* The realm statfs's fill: the cached figures into the kernel's record. */
void statfs_fill(orv_fs_client_llapi_realm_mountpoint_t *mp, void *result)
{
    // Starts zeroed, so a member that is not set below reaches the copy-out as 0.
    orv_kernel_fs_client_space_t space{};
    space.whole_realm = mp->statfs_realm_figures;
    space.total_bytes = mp->statfs_total;
    space.free_bytes = mp->statfs_available;
    space.vol_limit_bytes = mp->statfs_vol_quota;
    space.vol_used_bytes = mp->statfs_vol_used;
    orv_kernel_fs_client_internal_statfs_copyout(&space, static_cast<struct kstatfs *>(result));
}

} // namespace

// Runs at the end of an unmount. The order matters: first nothing may still use the mount point,
// then its holdings go, then the mount point itself, and the core comes last because the earlier
// steps still call into it.
void orv_kernel_fs_client_super_put_super(struct super_block *sb)
{
    orv_fs_client_llapi_realm_mountpoint_t *mp = mountpoint_of(sb);
    orv_timer_cc64_t timer;
    orv_opstat_begin_op(&timer, &orv_fs_client_opstats_syscall.put_super);
    super_ops_trace64(ORV_FS_CLIENT_TRACE_MSG_VFS__UNMOUNT__START, nullptr, (orv_uint64_t)(uintptr_t)sb, 0);
    orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orvfs mount: unmounting OrvFS device [%s]\n", mp->dev_name);

    // The four counters are read under mountpoint_lock, and the wait gives the lock up while it
    // sleeps. They are all tested again after a wakeup, since one signal may mean that only one of
    // them reached 0. Code that lowers a counter must signal mountpoint_cond, or the unmount keeps
    // sleeping.
    orv_mutex_lock(&mp->mountpoint_lock);
    while (mp->statfs_refresh_in_progress != 0 || mp->readaheads_inflight != 0 || mp->orvnode_list_walks != 0 ||
           mp->bg_syscall_threads != 0)
        orv_cond_wait(&mp->mountpoint_cond, &mp->mountpoint_lock);
    orv_mutex_unlock(&mp->mountpoint_lock);
    // Marking comes before waiting. In the other order, a reference taken between the two calls
    // would go unnoticed and could outlive the mount point.
    orv_fs_client_cache_orvnode_mark_mountpoint_invalid(mp);
    orv_fs_client_cache_orvnode_wait_for_mntpnt_refs(mp);
    super_ops_trace64(ORV_FS_CLIENT_TRACE_MSG_VFS__UNMOUNT__ASYNCS_COMPLETED, nullptr, (orv_uint64_t)(uintptr_t)sb, 0);

    orv_net_addr_list_free(const_cast<orv_net_addr_list_t *>(mp->cb_addrs));
    mp->cb_addrs = nullptr;
    // A cookie of 0 means that this mount has no callback socket to clean up.
    if (mp->cb_cookie != 0)
        (void)orv_fm_client_cb_cleanup_socket_with_cookie(mp->cb_cookie);
    mp->cb_cookie = 0;

    (void)invalidate_inodes(sb);
    // invalidate_inodes has just discarded the unused inodes, which leads through clear_inode to
    // the destruction of their orvnodes, so the realm and the credentials must still exist at that
    // point. The root reference then goes before the realm it belongs to. Both are tested because
    // either may be unset.
    if (mp->root != nullptr)
        orv_sys_fs_client_orvnode_shared_release(mp->root);
    if (mp->realm != nullptr)
        orv_fs_client_llapi_realm_release(&mp->realm);
    mp->sys_mount = nullptr;
    mp->root = nullptr;
    mp->root_inode = nullptr;
    if (mp->ucreds != nullptr)
        orv_sec_ucreds_drop(&mp->ucreds);
    // Only a positive timeout reaches the holder freelist; with the default -1, or with 0, it is
    // left alone.
    if (mp->syscall_timeout > 0)
        orv_fs_client_bg_holder_freelist_destroy();

    mp->force_umount_timestamp = orv_timespec_t{0, 0};
    // Cleared before the mount point is destroyed, so that mountpoint_of gives null from here on
    // and not a pointer to freed memory.
    sb->s_fs_info = nullptr;
    orv_fs_client_cache_orvnode_mountpoint_destroy(mp);
    orv_fs_client_llapi_realm_mountpoint_destroy(&mp);
    super_ops_trace64(ORV_FS_CLIENT_TRACE_MSG_VFS__UNMOUNT__STOP, nullptr, (orv_uint64_t)(uintptr_t)sb, 0);
    // The operation is closed before the shutdown below, which may stop the core that the trace
    // and statistics belong to.
    super_ops_end_op(&timer, &orv_fs_client_opstats_syscall.put_super, true);

    // Gives back the core reference this super block held. The module's init lock keeps the
    // shutdown apart from other work done under the same lock.
    orv_sys_mutex_lock(&orv_unix_fs_client_module_init_lock);
    orv_fs_client_shutdown();
    orv_sys_mutex_unlock(&orv_unix_fs_client_module_init_lock);
}

// Fills st and returns 0 or a negative errno. The figures come from the realm statfs, which hands
// st back to statfs_fill as its untyped result; the type and block size are already in st by then.
int orv_kernel_fs_client_super_statfs(struct dentry *dentry, struct kstatfs *st)
{
    super_ops_trace64(ORV_FS_CLIENT_TRACE_MSG_VFS__STATFS__START, nullptr, 0, 0);
    orv_timer_cc64_t timer;
    orv_opstat_begin_op(&timer, &orv_fs_client_opstats_syscall.statfs);
    orv_fs_client_llapi_realm_mountpoint_t *mp = mountpoint_of(dentry->d_sb);
    int result = 0;
    // Without a mount point the call is reported as an exception and fails with EINVAL, leaving st
    // untouched.
    if (mp == nullptr) {
        orv_int32_t report = -ORV_FS_CLIENT_EXCEPTION_REPORT;
        orv_fs_client_exception(0, EINVAL, &report);
        result = -EINVAL;
    } else {
        st->f_type = ORV_KERNEL_FS_CLIENT_SUPER_MAGIC;
        // A block size of 0 falls back to 16384, so callers that divide by f_bsize do not meet a
        // zero.
        st->f_bsize = (long)(mp->blksize != 0 ? mp->blksize : ORV_KERNEL_FS_CLIENT_SUPER_BLKSIZE);
        orv_status_t rc = orv_fs_client_llapi_realm_statfs(mp, st, statfs_fill);
        if (rc == ORV_OK)
            st->f_namelen = ORV_KERNEL_FS_CLIENT_SUPER_NAMELEN;
        else
            result = -orv_sys_fs_client_errno_convert_rc(rc, ORV_FILE_LINE);
    }
    // The result is sign-extended to 64 bits: -EINVAL, which is -22, appears in the trace as
    // 0xFFFFFFFFFFFFFFEA.
    super_ops_trace64(ORV_FS_CLIENT_TRACE_MSG_VFS__STATFS__STOP, nullptr, (orv_uint64_t)(orv_int64_t)result, 0);
    super_ops_end_op(&timer, &orv_fs_client_opstats_syscall.statfs, result == 0);
    return result;
}

// Deletes the inode as soon as its last reference goes, whatever its link count, so unused inodes
// do not stay in the kernel's inode cache.
void orv_kernel_fs_client_super_drop_inode(struct inode *inode) { generic_delete_inode(inode); }

// Because this operation is set, the kernel leaves it to drop the cached pages and to call
// clear_inode. The pages must go first: clear_inode treats an inode that still has pages as a
// kernel bug.
void orv_kernel_fs_client_super_delete_inode(struct inode *inode)
{
    struct address_space *mapping = &inode->i_data;
    truncate_inode_pages(mapping, 0);
    spin_lock(&mapping->tree_lock);
    const unsigned long left = mapping->nrpages;
    spin_unlock(&mapping->tree_lock);
    // Pages left after the first pass are logged and listed while they are still there to be seen,
    // and then a second pass tries to remove them.
    if (left != 0) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orvfs: delete_inode: mapping->nrpages = ~u\n", (orv_uint32_t)left);
        orv_kernel_fs_client_print_mapping_pages(mapping, 0);
        truncate_inode_pages(mapping, 0);
    }
    clear_inode(inode);
}

// Called by the kernel's clear_inode, so also for inodes that never passed through delete_inode.
// An inode without an orvnode breaks an invariant and raises an assertion. i_private is cleared
// afterwards so that no stale pointer remains in the inode.
void orv_kernel_fs_client_super_clear_inode(struct inode *inode)
{
    orv_fs_client_cache_orvnode_t *node = orv_kernel_fs_client_orvnode_of(inode);
    if (node == nullptr)
        orv_assert_failed("orvnode != ((void *)0)", nullptr, ORV_FILE_LINE);
    orv_fs_client_orvnode_destroy(node, 1);
    inode->i_private = nullptr;
}

// The kernel calls this for a forced unmount, before put_super. It aborts nothing itself: it only
// records the monotonic time, and a timestamp other than zero is what marks the mount as being
// forced down.
void orv_kernel_fs_client_super_unmount_begin(struct super_block *sb)
{
    orv_fs_client_llapi_realm_mountpoint_t *mp = mountpoint_of(sb);
    if (mp != nullptr)
        orv_gettime_mono(&mp->force_umount_timestamp);
}

// Prints only what differs from the defaults. Each option starts with a comma because the text
// continues the flags that the kernel has already written: readahead level 5 adds
// ",readahead-level=5" and level 7 adds nothing. The defaults repeat those of the settings log, so
// a changed default must be changed in both places.
int orv_kernel_fs_client_super_show_options(struct seq_file *m, struct vfsmount *mnt)
{
    const orv_fs_client_llapi_realm_mountpoint_t *mp = mountpoint_of(mnt->mnt_sb);
    if (mp == nullptr)
        return 0;
    const orv_int32_t dirty = orv_kernel_fs_client_cache_data_get_max_amount_written_per_file_in_buffers();
    if (mp->dir_caching_threshold != 262144)
        seq_printf(m, ",dir-caching_threshold=%llu", (unsigned long long)mp->dir_caching_threshold);
    // Unlike in the settings log, the readahead level is shown even when a tile size is set.
    if (mp->readahead_level != 7)
        seq_printf(m, ",readahead-level=%d", (int)mp->readahead_level);
    if (mp->statahead_level != 1)
        seq_printf(m, ",statahead-level=%d", (int)mp->statahead_level);
    if (mp->rvp != 0)
        seq_printf(m, ",rvp");
    if (mp->force_fm_readdir != 0)
        seq_printf(m, ",force-fm-readdir");
    if (mp->fm_readdir_bufsize != 4096)
        seq_printf(m, ",fm-readdir-bufsize=%u", mp->fm_readdir_bufsize);
    if (mp->concurrent_sam_writes_per_file != 4)
        seq_printf(m, ",concurrent-sam-writes-per-file=%d", (int)mp->concurrent_sam_writes_per_file);
    if (mp->max_async_writepages != 0)
        seq_printf(m, ",max-async-writepages=%d", (int)mp->max_async_writepages);
    if (mp->ts_precision != 0)
        seq_printf(m, ",ts-precision=%c",
                   orv_fs_client_internal_ts_precision_int32_to_char((orv_int32_t)mp->ts_precision));
    // The iSCSI sizes, like the dirty-data limit, sam level and statahead limit below, are
    // module-wide, so all mounts show the same values.
    if (orv_ips_cfg_repository.sock_rcvbuf != 40960)
        seq_printf(m, ",iscsi-sock-rsize=%d", (int)orv_ips_cfg_repository.sock_rcvbuf);
    if (orv_ips_cfg_repository.sock_sndbuf != 65535)
        seq_printf(m, ",iscsi-sock-wsize=%d", (int)orv_ips_cfg_repository.sock_sndbuf);
    if (mp->blksize != ORV_KERNEL_FS_CLIENT_SUPER_BLKSIZE)
        seq_printf(m, ",blksize=%d", (int)mp->blksize);
    if (dirty != 16384)
        seq_printf(m, ",file-dirty-data-hwm=%d", (int)dirty);
    if (mp->num_stripes_per_read != 4)
        seq_printf(m, ",num-stripes-per-read=%d", (int)mp->num_stripes_per_read);
    if (mp->osd_timestamp_bypass != 1)
        seq_printf(m, ",osd-timestamp-bypass=DISABLED");
    if (mp->sigtimeout != 300)
        seq_printf(m, ",sigtimeout=%d", (int)mp->sigtimeout);
    if (mp->syscall_timeout != -1)
        seq_printf(m, ",syscall-timeout=%d", (int)mp->syscall_timeout);
    if (mp->tile_size != 0)
        seq_printf(m, ",tile-size=%d", (int)mp->tile_size);
    if (orv_sam_get_resource_level() != orv_sam_get_default_resource_level())
        seq_printf(m, ",sam-resource-level=%d", (int)orv_sam_get_resource_level());
    if (orv_fs_client_statahead_max_inflight != 128)
        seq_printf(m, ",statahead-max-inflight=%d", (int)orv_fs_client_statahead_max_inflight);
    if (mp->statfs_renew_window != 30)
        seq_printf(m, ",statfs-renew-window=%d", (int)mp->statfs_renew_window);
    if (mp->xattr_level != 1)
        seq_printf(m, ",xattr-level=%d", (int)mp->xattr_level);
    if (mp->logging_flags != 0)
        seq_printf(m, ",logging-flags=%d", (int)mp->logging_flags);
    if (mp->byte_locking != 1)
        seq_printf(m, ",byte-locking=%d", (int)mp->byte_locking);
    // The stored option text is passed as an argument, not as the format, so a percent sign in it
    // is printed as it stands.
    seq_printf(m, "%s", mp->options);
    return 0;
}

namespace {

struct super_operations make_super_ops()
{
    struct super_operations s;
    s.drop_inode = orv_kernel_fs_client_super_drop_inode;
    s.delete_inode = orv_kernel_fs_client_super_delete_inode;
    s.put_super = orv_kernel_fs_client_super_put_super;
    s.statfs = orv_kernel_fs_client_super_statfs;
    s.clear_inode = orv_kernel_fs_client_super_clear_inode;
    s.umount_begin = orv_kernel_fs_client_super_unmount_begin;
    s.show_options = orv_kernel_fs_client_super_show_options;
    return s;
}

} // namespace

const struct super_operations orv_kernel_fs_client_super_ops = make_super_ops();
