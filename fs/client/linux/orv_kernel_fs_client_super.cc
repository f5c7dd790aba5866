/* The mount (see orv_kernel_fs_client_super.h): get_sb with its rollback,
 * sget's pair, kill_sb and the mount's errno conversion. */
#include "fs/client/linux/orv_kernel_fs_client_super.h"

#include <string.h>

#include "common/orv_log.h"
#include "common/orv_stor_obj_id.h"
#include "common/orv_unicode.h"
#include "common/orv_version.h"
#include "fs/client/linux/orv_kernel_fs_client_bg_holder.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_data.h"
#include "fs/client/linux/orv_kernel_fs_client_core.h"
#include "fs/client/linux/orv_kernel_fs_client_export.h"
#include "fs/client/linux/orv_kernel_fs_client_module.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/linux/orv_kernel_fs_client_tables.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_errno.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_internal.h"
#include "fs/client/orv_fs_client_llapi_io_stats.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/client/orv_fs_client_statahead.h"
#include "fs/client/orv_fs_client_trace.h"
#include "fs/fm/client/orv_fm_client_cb.h"
#include "ips/orv_ips_cfg.h"
#include "net/orv_net_mem.h"
#include "rm/client/orv_rm_client_bindcache.h"
#include "sec/ucreds/orv_sec_ucreds.h"
#include "storage/sam/orv_sam_geometry.h"

// Mounts the file system: it reads the mount record, starts the client core, builds a mount point,
// gets a super block from sget, and attaches realm and root directory. One mount_state follows the
// progress, and its stage number tells which resources are held. A step that fails calls
// super_fail, which undoes everything from that stage down, so get_sb merely passes the error on.
// Super block and mount point refer to each other once sget has run, and from stage 12 the super
// block's own teardown takes care of the mount point. The rest serves sget, unmounting, and the
// conversion of statuses and block sizes.
orv_rm_bindcache_config_t orv_kernel_fs_client_super_bindcache_cfg;
// A test hook: with n here, the step tried while the stage is n fails. 0 turns it off, so what
// runs before stage 1 cannot be made to fail this way.
orv_int32_t orv_kernel_fs_client_super_fail_after_stage;
orv_status_t orv_kernel_fs_client_super_fail_status = ORV_E_NOMEM;

namespace {

constexpr orv_int32_t REPORT = ORV_FS_CLIENT_EXCEPTION_REPORT;

/* What a mount in progress holds; the rollback undoes it by stage. */
struct mount_state {
    // 0 means nothing to undo. The struct has no destructor, so each way out of get_sb must either
    // go through rollback or release the members itself.
    orv_int32_t stage = 0;
    // True while the module-init lock is held; rollback needs it because a failure at stage 1 can
    // come with or without the lock.
    bool init_locked = false;
    // This flag and the next stand for optional steps, about which the stage alone says nothing:
    // each is set only once its step has worked.
    bool default_realm = false;
    bool bg_freelist = false;
    orv_mount_data_block_t *rec = nullptr;
    orv_fs_client_llapi_pathname_t *realm_path = nullptr;
    orv_sec_ucreds_t *ucreds = nullptr;
    orv_fs_client_llapi_realm_mountpoint_t *mp = nullptr;
    struct super_block *sb = nullptr;
};

void super_trace64(orv_uint32_t msg, const orv_stor_obj_id_t *obj, orv_uint64_t v1, orv_uint64_t v2)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_GENERAL,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, obj, v1, v2));
}

void drop_ucreds(orv_sec_ucreds_t **ucreds)
{
    if (*ucreds != nullptr)
        orv_sec_ucreds_drop(ucreds);
}

/* The client core's stop, serialised with the first mount's start. */
void core_shutdown_locked(void)
{
    orv_sys_mutex_lock(&orv_unix_fs_client_module_init_lock);
    orv_fs_client_shutdown();
    orv_sys_mutex_unlock(&orv_unix_fs_client_module_init_lock);
}

// Enters at the stage reached and falls through to the lower ones, so things are undone in the
// reverse of the order in which they were made. A new step needs a stage value of its own, set
// right after it succeeds, and a case here.
void rollback(mount_state *m)
{
    orv_fs_client_llapi_realm_mountpoint_t *mp = m->mp;
    switch (m->stage) {
    case 13:
        // Only a global mount gets this far: it acquires its realm after the root, while a realm
        // mount has its realm from stage 10 on.
        orv_fs_client_llapi_realm_release(&mp->realm);
        [[fallthrough]];
    case 12:
        /* The super block is whole: its put_super tears the mount down. */
        if (m->default_realm)
            orv_fs_client_llapi_realm_unset_default_realm();
        drop_ucreds(&m->ucreds);
        orv_fs_client_llapi_pathname_destroy(&m->realm_path);
        super_trace64(ORV_FS_CLIENT_TRACE_MSG_VFS__MOUNT__STOP, nullptr, 0, 0);
        orv_kernel_fs_client_super_record_free(&m->rec);
        // sget returned the super block with s_umount held for writing, and deactivate_super takes
        // that lock itself, so it must be given up first.
        up_write(&m->sb->s_umount);
        deactivate_super(m->sb);
        // Falling through would take down the mount point a second time, after the super block's
        // teardown has dealt with it.
        return;
    case 11:
        // The stage is left at 11 only when there is no root dentry, so the lookup's reference has
        // not passed to one and is released here.
        orv_sys_fs_client_orvnode_shared_release(mp->root);
        mp->root = nullptr;
        mp->root_inode = nullptr;
        [[fallthrough]];
    case 10:
        if (m->default_realm)
            orv_fs_client_llapi_realm_unset_default_realm();
        // A global mount has no realm yet at this stage, a realm mount does.
        if (mp->realm != nullptr)
            orv_fs_client_llapi_realm_release(&mp->realm);
        [[fallthrough]];
    case 9:
        if (m->bg_freelist)
            orv_fs_client_bg_holder_freelist_destroy();
        // The reference attach_callbacks took for the mount point; the mount's own goes at stage
        // 4.
        drop_ucreds(&mp->ucreds);
        [[fallthrough]];
    case 8:
        orv_net_addr_list_free(const_cast<orv_net_addr_list_t *>(mp->cb_addrs));
        mp->cb_addrs = nullptr;
        [[fallthrough]];
    case 7:
        // A cookie of 0 means that the mount opened no listener of its own.
        if (mp->cb_cookie != 0)
            (void)orv_fm_client_cb_cleanup_socket_with_cookie(mp->cb_cookie);
        mp->cb_cookie = 0;
        [[fallthrough]];
    case 6:
        up_write(&m->sb->s_umount);
        // This leads to kill_sb, which reads the mount point through s_fs_info to drain statahead.
        // The super block must therefore go before stage 5 frees the mount point.
        deactivate_super(m->sb);
        [[fallthrough]];
    case 5:
        orv_fs_client_cache_orvnode_mark_mountpoint_invalid(mp);
        orv_fs_client_cache_orvnode_mountpoint_destroy(mp);
        orv_fs_client_llapi_realm_mountpoint_destroy(&m->mp);
        [[fallthrough]];
    case 4:
        drop_ucreds(&m->ucreds);
        [[fallthrough]];
    case 3:
        orv_fs_client_llapi_pathname_destroy(&m->realm_path);
        [[fallthrough]];
    case 2:
        super_trace64(ORV_FS_CLIENT_TRACE_MSG_VFS__MOUNT__STOP, nullptr, 0, 0);
        core_shutdown_locked();
        [[fallthrough]];
    case 1:
        orv_kernel_fs_client_super_record_free(&m->rec);
        // Only a failure inside start_core arrives here with the lock held.
        if (m->init_locked)
            orv_sys_mutex_unlock(&orv_unix_fs_client_module_init_lock);
        m->init_locked = false;
        [[fallthrough]];
    default:
        break;
    }
}

/* A failed mount: the report, the trace record, the rollback; -errno. */
int super_fail(mount_state *m, orv_status_t status, orv_int32_t err, bool report)
{
    super_trace64(ORV_FS_CLIENT_TRACE_MSG_VFS__MOUNT__STOP, nullptr, (orv_uint64_t)status, (orv_uint64_t)err);
    // The handler gets a copy, with REPORT subtracted when the failure is to be reported; the
    // rollback goes by m->stage itself.
    orv_int32_t stage = report ? m->stage - REPORT : m->stage;
    orv_fs_client_exception(status, err, &stage);
    // This frees the record and the mount point, so a caller must return at once and not touch
    // m->rec or m->mp again.
    rollback(m);
    return -err;
}

/* Whether a test asked the step after this stage to fail. */
bool injected(const mount_state *m)
{
    return orv_kernel_fs_client_super_fail_after_stage != 0 && m->stage == orv_kernel_fs_client_super_fail_after_stage;
}

orv_int32_t converted(orv_status_t status) { return orv_sys_fs_client_errno_convert_rc(status, ORV_FILE_LINE); }

/* Steps 7 to 9 under the module-init lock: the bind cache's configuration,
 * the first mount's option block and the core's start. */
int start_core(mount_state *m)
{
    orv_mount_data_block_t *rec = m->rec;
    orv_sys_mutex_lock(&orv_unix_fs_client_module_init_lock);
    m->init_locked = true;
    // The options are pointed at this module-wide copy and not into the record, because the record
    // is freed when the mount ends.
    orv_kernel_fs_client_super_bindcache_cfg = rec->bindcache_args;
    rec->auto_opts.rm_bindcache_auto_opts.config = &orv_kernel_fs_client_super_bindcache_cfg;
    (void)orv_rm_client_bindcache_preinit(&orv_kernel_fs_client_super_bindcache_cfg);
    if (orv_fs_client_module_initted == 0) {
        orv_getopt_auto_t *opts = &rec->auto_opts;
        // 0 means that no number was given: 2 processors then give 4, and 16 give 16.
        if (opts->net_auto_opts.npool == 0) {
            const int cpus = num_online_cpus();
            opts->net_auto_opts.npool = cpus > 4 ? (orv_uint32_t)cpus : 4;
        }
        orv_kernel_fs_client_super_scrub_auto_opts(opts);
        orv_getopt_apply_auto(opts);
        orv_sec_ucreds_setup(ORV_FALSE);
        struct sysinfo si;
        si_meminfo(&si);
        // totalram counts pages: 1048576 of them make 4 GiB, which no longer fits in 32 bits,
        // hence the cast before the multiplication.
        orv_sam_set_amount_of_memory_available((orv_uint64_t)si.totalram * 4096);
        // A level of 0 leaves both the backoff and the resource level as they are.
        if (rec->sam_resource_level != 0) {
            orv_sam_set_resource_backoff(ORV_FALSE);
            orv_status_t rc = orv_sam_set_resource_level((orv_int32_t)rec->sam_resource_level);
            if (rc != ORV_OK)
                return super_fail(m, rc, converted(rc), true);
        }
    }
    // Called by every mount, not just the first, and matched by the shutdown in rollback's stage
    // 2. If it fails the stage is still 1, so no shutdown follows.
    orv_status_t rc = injected(m) ? orv_kernel_fs_client_super_fail_status : orv_fs_client_init();
    if (rc != ORV_OK)
        return super_fail(m, rc, converted(rc), false);
    // Given up before the stage becomes 2, since undoing stage 2 takes this lock again in
    // core_shutdown_locked.
    orv_sys_mutex_unlock(&orv_unix_fs_client_module_init_lock);
    m->init_locked = false;
    m->stage = 2;
    super_trace64(ORV_FS_CLIENT_TRACE_MSG_VFS__MOUNT__START, nullptr, 0, 0);
    return 0;
}

/* Step 10: the values every mount gives the whole module. */
int set_module_values(mount_state *m)
{
    const orv_mount_data_block_t *rec = m->rec;
    // 0 keeps the present value. Anything else applies to the whole module, so the latest mount
    // that gives a size decides for all of them.
    if (rec->iscsi_sock_rsize != 0)
        orv_ips_cfg_repository.sock_rcvbuf = (orv_int32_t)rec->iscsi_sock_rsize;
    if (rec->iscsi_sock_wsize != 0)
        orv_ips_cfg_repository.sock_sndbuf = (orv_int32_t)rec->iscsi_sock_wsize;
    if (rec->file_dirty_data_hwm > 0) {
        orv_status_t rc =
            orv_kernel_fs_client_cache_data_set_max_amount_written_per_file_in_buffers(rec->file_dirty_data_hwm);
        if (rc != ORV_OK)
            return super_fail(m, rc, EINVAL, true);
    }
    // A record value of 4 gives a limit of 5. This and the next value are written by each mount,
    // whatever earlier mounts had set.
    orv_kernel_fs_client_page_aops_writepage__max_inflight_sam_writes = rec->concurrent_sam_writes_per_file + 1;
    orv_kernel_fs_client_max_writepages_calls = rec->max_async_writepages;
    return 0;
}

/* Steps 11 to 13: the realm path, the caller's credentials, the mount point. */
int make_mountpoint(mount_state *m)
{
    const orv_uint8_t *name = m->rec->bindcache_args.default_realm;
    orv_uint32_t len = 0;
    // The test below looks at rc first, as len counts only on success. With a len of 6 the path is
    // 5 bytes long and name[4] is its last. Requiring at least 3 also keeps len - 2 from wrapping
    // below zero.
    orv_status_t rc = orv_unicode_bytelen_fixed_buffer(name, &len, sizeof(m->rec->bindcache_args.default_realm));
    /* The path is the name less its last byte, so it must not end in a
     * zero byte (a wide encoding's terminator or character): such a name,
     * or an empty one, is refused like one whose length cannot be had. */
    if (rc != ORV_OK || len < 3 || name[len - 2] == 0 || injected(m))
        return super_fail(m, rc, EINVAL, true);
    if ((rc = orv_fs_client_llapi_pathname_create_from_buf(name, len - 1, &m->realm_path)) != ORV_OK)
        return super_fail(m, rc, ENOMEM, true);
    m->stage = 3;
    rc = injected(m) ? orv_kernel_fs_client_super_fail_status
                     : orv_sec_ucreds_lookup_core(nullptr, ORV_SEC_UCREDS_KIND_TASK, 0, &m->ucreds);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orvfs mount: error: couldn't lookup user\n");
        return super_fail(m, rc, EACCES, true);
    }
    m->stage = 4;
    // A failure here goes through the mount's own conversion, which can answer ETOOMANYREFS.
    rc = injected(m) ? orv_kernel_fs_client_super_fail_status : orv_fs_client_llapi_realm_mountpoint_create(&m->mp);
    if (rc != ORV_OK)
        return super_fail(m, rc, orv_fs_client_mount_errno_convert_rc(rc), false);
    if ((rc = orv_fs_client_cache_orvnode_mountpoint_init(m->mp)) != ORV_OK) {
        // Destroyed by hand because the stage is still 4. Stage 5 would also undo the orvnode part
        // of the mount point, which has just failed to start.
        orv_fs_client_llapi_realm_mountpoint_destroy(&m->mp);
        return super_fail(m, rc, converted(rc), false);
    }
    m->stage = 5;
    // The device name and path must be in the mount point before sget runs, since
    // orv_kernel_fs_client_super_compare_super compares them. The stage is already 5, so a failure
    // here destroys the mount point.
    orv_int32_t err = orv_kernel_fs_client_super_copy_names(m->rec, m->mp);
    if (err != 0)
        return super_fail(m, 0, err, false);
    return 0;
}

/* Steps 16 to 18: the listener, the callback addresses, the credentials. */
int attach_callbacks(mount_state *m)
{
    orv_fs_client_llapi_realm_mountpoint_t *mp = m->mp;
    // Cleared before any step can fail, because rollback tests both the realm and the cookie to
    // see whether there is something to release.
    mp->realm = nullptr;
    mp->cb_cookie = 0;
    // A mount without a listener of its own skips this with cookie 0 and still reaches stage 7.
    // The second condition lets a test reach the failure without the option being set.
    if (m->rec->use_unique_listener_socket != 0 || injected(m)) {
        orv_status_t rc = injected(m) ? orv_kernel_fs_client_super_fail_status
                                      : orv_fm_client_cb_init_socket_with_cookie(&mp->cb_cookie);
        if (rc != ORV_OK) {
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orvfs mount: error opening new listener socket: ~E\n", rc);
            return super_fail(m, rc, orv_fs_client_mount_errno_convert_rc(rc), false);
        }
    }
    m->stage = 7;
    if (injected(m))
        return super_fail(m, orv_kernel_fs_client_super_fail_status, EINVAL, false);
    if (m->rec->callback_addrs != 0) {
        orv_int32_t err = orv_kernel_fs_client_super_callback_addresses(m->rec, mp);
        if (err != 0)
            return super_fail(m, 0, err, false);
    }
    m->stage = 8;
    // The mount point outlives this call while m->ucreds is dropped at its end, so the mount point
    // needs a reference of its own.
    orv_sec_ucreds_take(m->ucreds);
    mp->ucreds = m->ucreds;
    m->stage = 9;
    return 0;
}

// Installed for the whole module by apply_settings. It finds the mount through the node, so mounts
// can have different timeouts; 300 serves a node that has no mount point.
orv_uint32_t mount_sigtimeout(orv_fs_client_cache_orvnode_t *node)
{
    return node != nullptr && node->mountpoint != nullptr ? node->mountpoint->sigtimeout : 300;
}

/* Steps 19 to 24: the mount's own settings. */
int apply_settings(mount_state *m)
{
    orv_mount_data_block_t *rec = m->rec;
    orv_fs_client_llapi_realm_mountpoint_t *mp = m->mp;
    mp->blksize = rec->blksize;
    mp->concurrent_sam_writes_per_file = rec->concurrent_sam_writes_per_file;
    mp->max_async_writepages = rec->max_async_writepages;
    mp->num_stripes_per_read = rec->num_stripes_per_read;
    mp->dir_caching_threshold = rec->dir_caching_threshold;
    mp->byte_locking = rec->bytelocking != 0;
    mp->osd_timestamp_bypass = rec->osd_timestamp_bypass != 0;
    mp->logging_flags = rec->logging_flags;
    mp->rvp = rec->rvp;
    mp->ts_precision = rec->ts_precision;
    mp->force_fm_readdir = rec->force_fm_readdir;
    mp->fm_readdir_bufsize = rec->fm_readdir_bufsize;
    mp->tile_size = rec->tile;
    if (rec->tile != 0)
        rec->readahead_level = 0;
    // A tile size has set the level to 0 in the record itself, whatever the mount asked for, so
    // the message below prints the level that was really tried.
    orv_status_t rc = orv_fs_client_llapi_io_policy_set_readahead(rec->readahead_level, mp);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orvfs mount: error: Readahead Policy ~u is invalid\n",
                rec->readahead_level);
        return super_fail(m, rc, EINVAL, false);
    }
    mp->syscall_timeout = rec->syscall_timeout;
    if (mp->syscall_timeout > 0) {
        // Made only when system calls have a time limit. bg_freelist notes it, so that rollback
        // destroys the list only if this mount made it.
        if ((rc = orv_fs_client_bg_holder_freelist_init()) != ORV_OK) {
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orvfs mount: error: Failed to initialize bg_holder freelist: ~E\n",
                    rc);
            return super_fail(m, rc, converted(rc), false);
        }
        m->bg_freelist = true;
    }
    mp->sigtimeout = rec->sigtimeout;
    memcpy(mp->lane_info, rec->lane_info, sizeof(mp->lane_info));
    (void)orv_fs_client_internal_set_sigtimeout_proc(mount_sigtimeout);
    rc = orv_fs_client_statahead_policy_set(rec->statahead_level, (orv_int32_t)rec->statahead_max_inflight, mp);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orvfs mount: error: Statahead Policy ~u is invalid\n",
                rec->statahead_level);
        return super_fail(m, rc, EINVAL, false);
    }
    // Levels 0 and 1 pass. No client call has failed here, so the status handed on is 0 and EINVAL
    // alone tells the reason.
    if (rec->xattr_level > 1) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orvfs mount: error: xattr Policy ~u is invalid\n", rec->xattr_level);
        return super_fail(m, 0, EINVAL, false);
    }
    mp->xattr_level = rec->xattr_level;
    mp->statfs_renew_window = rec->statfs_renew_window;
    // Rounded down, and multiplied before it is divided: a window of 30 gives 20 and one of 11
    // gives 7, where dividing first would give 6.
    mp->statfs_renew_two_thirds = (orv_uint32_t)(2u * rec->statfs_renew_window / 3u);
    orv_kernel_fs_client_super_settings_log(mp);
    if (rec->callback_verbose != 0)
        orv_kernel_fs_client_super_callback_address_log(mp);
    return 0;
}

/* Step 26: the new super block. */
void fill_super(mount_state *m, int flags)
{
    struct super_block *sb = m->sb;
    orv_fs_client_llapi_realm_mountpoint_t *mp = m->mp;
    mp->statfs_total = mp->statfs_available = ORV_KERNEL_FS_CLIENT_SUPER_STATFS_INITIAL;
    // A size of 0 selects the default for the super block, while mp->blksize itself stays 0.
    const unsigned long blksize = mp->blksize != 0 ? mp->blksize : ORV_KERNEL_FS_CLIENT_SUPER_BLKSIZE;
    sb->s_magic = ORV_KERNEL_FS_CLIENT_SUPER_MAGIC;
    sb->s_op = &orv_kernel_fs_client_super_ops;
    sb->s_export_op = &orv_kernel_fs_client_export_ops;
    sb->s_blocksize = blksize;
    sb->s_blocksize_bits = orv_kernel_fs_client_super_blocksize_bits(blksize);
    // 2^63 - 1, the largest offset a signed 64-bit loff_t can hold.
    sb->s_maxbytes = (loff_t)0x7fffffffffffffffLL;
    sb->s_flags = (unsigned long)flags;
    // One nanosecond, so the kernel does not round inode times to anything coarser.
    sb->s_time_gran = 1;
    sb->s_bdi = orv_kernel_fs_client_backing_dev_info;
}

/* The root inode of the node the lookup referenced, as the root dentry. */
int make_root(mount_state *m, orv_fs_client_cache_orvnode_t *root, const struct dentry_operations *dops)
{
    orv_fs_client_llapi_realm_mountpoint_t *mp = m->mp;
    // The root and stage 11 are recorded before d_alloc_root is tried. When that fails it leaves
    // the inode's reference alone, and rollback then finds it through mp->root.
    mp->root = root;
    mp->root_inode = orv_kernel_fs_client_inode_of(root);
    m->stage = 11;
    struct dentry *d = injected(m) ? nullptr : d_alloc_root(orv_kernel_fs_client_inode_of(root));
    if (d == nullptr)
        return super_fail(m, 0, EINVAL, true);
    d->d_op = dops;
    d->d_fsdata = nullptr;
    // With s_root set, the kernel's teardown of the super block calls put_super. The callers
    // therefore go on to stage 12 with no step in between that could fail.
    m->sb->s_root = d;
    return 0;
}

/* Step 27, a global mount: the super-realm root, then the default realm. */
int attach_global(mount_state *m)
{
    orv_fs_client_llapi_realm_mountpoint_t *mp = m->mp;
    if (injected(m))
        return super_fail(m, orv_kernel_fs_client_super_fail_status, ENOMEM, true);
    mp->mounted_at_realm_root = 0;
    mp->global = 1;
    mp->statfs_realm_figures = 1;
    // A failure here does not stop the mount; it just leaves the flag false, so that rollback does
    // not unset a default realm this mount did not set.
    m->default_realm = orv_fs_client_llapi_realm_setup_default_realm(m->realm_path) == ORV_OK;
    m->stage = 10;
    memset(&m->rec->root_obj_id, 0, sizeof(m->rec->root_obj_id));
    orv_fs_client_cache_orvnode_t *root = nullptr;
    orv_status_t rc = injected(m)
                          ? orv_kernel_fs_client_super_fail_status
                          : orv_fs_client_cache_orvnode_lookup(nullptr, &m->rec->root_obj_id, nullptr, 0, nullptr, mp,
                                                               nullptr, ORV_FS_CLIENT_ORVNODE_TYPE_SUPER_REALM, &root);
    // ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND is let through, here and in attach_realm. The lookup must
    // have set root in that case too, since its inode is used next.
    if (rc != ORV_OK && rc != ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND)
        return super_fail(m, rc, ENOMEM, true);
    int err = make_root(m, root, &orv_kernel_fs_client_superrealm_dops);
    if (err != 0)
        return err;
    // The lookup's reference now belongs to the root dentry, so mp->root gets one of its own.
    orv_sys_fs_client_orvnode_shared_take(root);
    m->stage = 12;
    /* The acquire's completion gives back this credentials reference and
     * this second root reference, whatever the outcome. */
    orv_sec_ucreds_take(m->ucreds);
    orv_sys_fs_client_orvnode_shared_take(root);
    rc = injected(m) ? orv_kernel_fs_client_super_fail_status
                     : orv_fs_client_llapi_realm_acquire(nullptr, mp, m->ucreds, 0, nullptr, nullptr, nullptr, nullptr,
                                                         &mp->realm);
    // Called for an injected failure as well, so that the two references taken above are given
    // back on that path too.
    orv_fs_client_llapi_realm_acquire__do_orvnode_acquire_closure(rc, m->ucreds, mp);
    if (rc != ORV_OK) {
        mp->realm = nullptr;
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orvfs mount: error: problem looking up the default realm: ~E\n", rc);
        return super_fail(m, rc, converted(rc), true);
    }
    m->stage = 13;
    return 0;
}

/* Step 27, a realm or directory mount: the realm, then the root directory. */
int attach_realm(mount_state *m)
{
    orv_fs_client_llapi_realm_mountpoint_t *mp = m->mp;
    const orv_mount_data_block_t *rec = m->rec;
    mp->global = 0;
    // The realm comes first here because the root lookup below needs mp->realm; a global mount
    // looks its root up without one.
    orv_status_t rc = injected(m) ? orv_kernel_fs_client_super_fail_status
                                  : orv_fs_client_llapi_realm_acquire(m->realm_path, mp, m->ucreds, 0, nullptr, nullptr,
                                                                      nullptr, nullptr, &mp->realm);
    if (rc != ORV_OK) {
        mp->realm = nullptr;
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orvfs mount: error: problem contacting up realm ~E\n", rc);
        return super_fail(m, rc, converted(rc), true);
    }
    m->stage = 10;
    orv_fs_client_cache_orvnode_t *root = nullptr;
    rc = injected(m)
             ? orv_kernel_fs_client_super_fail_status
             : orv_fs_client_cache_orvnode_lookup(&rec->root_mgr_id, &rec->root_obj_id,
                                                  reinterpret_cast<const orv_uint8_t *>(rec->root_map_hint), 0, nullptr,
                                                  mp, mp->realm, ORV_FS_CLIENT_ORVNODE_TYPE_DIR, &root);
    if (rc != ORV_OK && rc != ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND)
        return super_fail(m, rc, ENOMEM, true);
    // Decided by object id and not by path: the mounted directory is the realm's root when the two
    // ids are the same.
    mp->mounted_at_realm_root = orv_stor_obj_id_same(root->obj_id, mp->realm->root_obj_id) ? 1 : 0;
    /* A mount of the whole realm shows the realm's space, a directory's its
     * volume's. */
    mp->statfs_realm_figures = mp->mounted_at_realm_root;
    int err = make_root(m, root, &orv_kernel_fs_client_realm_root_dops);
    if (err != 0)
        return err;
    // The largest 32-bit value. Names entered by statahead keep their callback's expiry in seconds
    // in this field.
    m->sb->s_root->d_time = 0xFFFFFFFFul;
    super_trace64(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__NAME_CACHE__INFO, &root->obj_id, 0, 0);
    // As in attach_global, this is the reference behind mp->root, apart from the one the root
    // dentry holds.
    orv_sys_fs_client_orvnode_shared_take(root);
    m->stage = 12;
    return 0;
}

} // namespace

// On success this returns 0 with s_umount still held for writing, as the VFS expects from get_sb
// and releases itself. On failure it returns -errno with the mount's work undone.
int orv_kernel_fs_client_super_get_sb(struct file_system_type *fs_type, int flags, const char *, void *data,
                                      struct vfsmount *mnt)
{
    mount_state m;
    if (data == nullptr) {
        printk("<6>orvfs mount: error: an argument to mount was null\n");
        return super_fail(&m, 0, EINVAL, true);
    }
    if (orv_fs_client_module_initted == 0)
        printk("<6>OrvFS Client version: %s SMP\n", orv_version_bytes);
    if (!orv_linux_kernel_is_smp()) {
        printk("<6>orvfs mount: loading a SMP orvfs.o kernel module on a UP kernel "
               "is not allowed\n");
        return super_fail(&m, 0, EINVAL, true);
    }
    // err is a positive errno. Only running out of memory asks for a report; a record that is
    // refused does not.
    orv_int32_t err = orv_kernel_fs_client_super_record_read(data, &m.rec);
    if (err != 0)
        return super_fail(&m, 0, err, err == ENOMEM);
    m.stage = 1;
    int rv;
    // The chain stops at the first step that fails. That step has already rolled back, so its
    // error is returned as it is.
    if ((rv = start_core(&m)) != 0 || (rv = set_module_values(&m)) != 0 || (rv = make_mountpoint(&m)) != 0)
        return rv;

    struct super_block *sb = injected(&m) ? (struct super_block *)ERR_PTR(-ENOMEM)
                                          : sget(fs_type, orv_kernel_fs_client_super_compare_super,
                                                 orv_kernel_fs_client_super_set_super, m.mp);
    if (IS_ERR(sb))
        return super_fail(&m, 0, (orv_int32_t)-PTR_ERR(sb), true);
    // A new super block has no root yet, a matching one does. m.sb and stage 6 are set only after
    // this test, so the rollback undoes this mount's own work, its core start included, and leaves
    // the super block it found alone.
    if (sb->s_root != nullptr) {
        /* Another mount of this device at this path: its super block. */
        rollback(&m);
        simple_set_mnt(mnt, sb);
        return 0;
    }
    m.sb = sb;
    m.stage = 6;
    if ((rv = attach_callbacks(&m)) != 0 || (rv = apply_settings(&m)) != 0)
        return rv;
    fill_super(&m, flags);
    if ((rv = m.rec->global != 0 ? attach_global(&m) : attach_realm(&m)) != 0)
        return rv;
    // Lets a test undo a finished mount: the stage is 12 for a realm mount and 13 for a global
    // one.
    if (injected(&m))
        return super_fail(&m, orv_kernel_fs_client_super_fail_status, ENOMEM, false);

    orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orvfs mount: started OrvFS device [%s]\n", m.mp->dev_name);
    // Success gives back what only the mounting needed. The mount point keeps its own credentials
    // reference.
    drop_ucreds(&m.ucreds);
    orv_fs_client_llapi_pathname_destroy(&m.realm_path);
    orv_kernel_fs_client_super_record_free(&m.rec);
    super_trace64(ORV_FS_CLIENT_TRACE_MSG_VFS__MOUNT__STOP, &m.mp->root->obj_id, (orv_uint64_t)(uintptr_t)sb, 0);
    m.stage = 0;
    simple_set_mnt(mnt, sb);
    return 0;
}

void orv_kernel_fs_client_super_kill_sb(struct super_block *sb)
{
    // Queued prefetches can hold references on dentries, and the kernel's teardown expects none in
    // use. They must be drained first, also because put_super, which runs inside kill_anon_super,
    // takes the mount down.
    if (sb->s_fs_info != nullptr)
        orv_fs_client_statahead_drain_mountpoint(static_cast<orv_fs_client_llapi_realm_mountpoint_t *>(sb->s_fs_info));
    kill_anon_super(sb);
}

// sget calls this for a new super block with its list lock held, so it must not sleep. The two
// pointers tie super block and mount point together for kill_sb, the compare and the name cache
// flush; a non-zero result makes sget fail.
int orv_kernel_fs_client_super_set_super(struct super_block *sb, void *data)
{
    auto *mp = static_cast<orv_fs_client_llapi_realm_mountpoint_t *>(data);
    sb->s_fs_info = mp;
    mp->sys_mount = sb;
    return set_anon_super(sb, nullptr);
}

// 1 makes sget reuse the old super block. Both names must match, so one device mounted at two
// paths gets two super blocks. The lengths are compared first as the cheaper test. Like the set
// function, this runs under sget's lock and must not sleep.
int orv_kernel_fs_client_super_compare_super(struct super_block *sb, void *data)
{
    const auto *old = static_cast<const orv_fs_client_llapi_realm_mountpoint_t *>(sb->s_fs_info);
    const auto *mp = static_cast<const orv_fs_client_llapi_realm_mountpoint_t *>(data);
    if (old == nullptr || old->dev_name_len != mp->dev_name_len || old->mnt_path_len != mp->mnt_path_len)
        return 0;
    return strcmp(old->dev_name, mp->dev_name) == 0 && strcmp(old->mnt_path, mp->mnt_path) == 0;
}

// Used where the mount point is created and where the listener is opened. The result is positive,
// and super_fail negates it.
orv_int32_t orv_fs_client_mount_errno_convert_rc(orv_status_t status)
{
    if (status == ORV_E_NOT_FOUND) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orvfs mount: error: exceeded max number of orvfs mounts.\n");
        return ETOOMANYREFS;
    }
    return orv_sys_fs_client_errno_convert_rc(status, ORV_FILE_LINE);
}

// Counts the halvings needed to bring the size down to 256, starting from 8: 4096 passes 2048,
// 1024, 512 and 256 and gives 12, and 512 gives 9. It expects a power of two above 256.
unsigned char orv_kernel_fs_client_super_blocksize_bits(unsigned long blksize)
{
    unsigned char bits = 8;
    do {
        blksize >>= 1;
        bits++;
    } while (blksize > 256);
    return bits;
}
