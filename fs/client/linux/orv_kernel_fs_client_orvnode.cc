/* The sysnode hooks of the client core (see orv_kernel_fs_client_orvnode.h). */
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_time.h"
#include "fs/client/linux/orv_kernel_fs_client_bg_holder.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_data.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_name.h"
#include "fs/client/linux/orv_kernel_fs_client_doubles.h"
#include "fs/client/linux/orv_kernel_fs_client_file.h"
#include "fs/client/linux/orv_kernel_fs_client_statahead.h"
#include "fs/client/linux/orv_kernel_fs_client_internal.h"
#include "fs/client/linux/orv_kernel_fs_client_module.h"
#include "fs/client/linux/orv_kernel_fs_client_tables.h"
#include "fs/client/orv_fs_client_callback_break.h"
#include "fs/client/orv_fs_client_callback_cancel.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_statahead.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"

// Ties the client core's cache nodes to Linux inodes. make_sysnode creates an inode, links it and
// the node to each other and fills it from the node's type and attributes; attrib_propagate later
// copies changed attributes across, and detach_sysnode cuts the link. In between, the inode's
// reference count and its i_mutex serve as the node's reference count and VFS-level lock. The core
// reaches this code through tables of function pointers that the fill functions at the end set up,
// with small hook wrappers where the signatures differ. Most calls that lock or count need a node
// whose inode is still attached.
#define GLUE_ASSERT(expr, text) ((expr) ? (void)0 : orv_assert_failed((text), nullptr, ORV_FILE_LINE))

namespace {

void orvnode_trace64(orv_uint32_t msg, orv_fs_client_cache_orvnode_t *node, orv_uint64_t a, orv_uint64_t b)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_ORVNODE,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, &node->obj_id, a, b));
}

struct timespec orvnode_kernel_time(const orv_timespec_t &t)
{
    struct timespec k;
    k.tv_sec = (time_t)t.ts_sec; /* zero extension */
    k.tv_nsec = (long)t.ts_nsec;
    return k;
}

orv_bool_t is_snapshot_root(const orv_fs_client_cache_orvnode_t *node)
{
    return node->type == ORV_FS_CLIENT_ORVNODE_TYPE_SNAPSHOT_ROOT ? ORV_TRUE : ORV_FALSE;
}

/* Mode, tables and link count by type (the node's spin lock held). */
void set_up_by_type(orv_fs_client_cache_orvnode_t *node, struct inode *inode)
{
    // Selects the snapshot variant of the operation tables for directories, files and softlinks;
    // the other types use the same tables either way.
    const bool snap = node->in_snapshot != 0;
    switch (node->type) {
    // The inode keeps whatever iget5_locked gave it.
    case ORV_FS_CLIENT_ORVNODE_TYPE_INVALID:
        return;
    case ORV_FS_CLIENT_ORVNODE_TYPE_DIR:
        // Just the type bits are set here. The permission bits come from attrib_propagate, which
        // keeps the type bits it finds, so this function has to run before it.
        inode->i_mode = S_IFDIR;
        inode->i_op = snap ? &orv_kernel_fs_client_snapshot_dir_iops : &orv_kernel_fs_client_dir_iops;
        inode->i_fop = snap ? &orv_kernel_fs_client_snapshot_dir_fops : &orv_kernel_fs_client_dir_fops;
        // A directory starts with two links, its name and its own "."; a valid link count in the
        // attributes replaces this.
        inode->i_nlink = 2;
        return;
    case ORV_FS_CLIENT_ORVNODE_TYPE_FILE:
        inode->i_mode = S_IFREG;
        inode->i_op = snap ? &orv_kernel_fs_client_snapshot_file_iops : &orv_kernel_fs_client_file_iops;
        inode->i_fop = snap ? &orv_kernel_fs_client_snapshot_file_fops : &orv_kernel_fs_client_file_fops;
        inode->i_data.a_ops = snap ? &orv_kernel_fs_client_snapshot_page_aops : &orv_kernel_fs_client_page_aops;
        /* Page-cache allocations must never re-enter a file system. */
        mapping_set_gfp_mask(&inode->i_data, GFP_NOFS);
        inode->i_nlink = 1;
        return;
    case ORV_FS_CLIENT_ORVNODE_TYPE_SOFTLINK:
        inode->i_mode = S_IFLNK;
        inode->i_op = snap ? &orv_kernel_fs_client_snapshot_symlink_iops : &orv_kernel_fs_client_symlink_iops;
        inode->i_nlink = 1;
        return;
    case ORV_FS_CLIENT_ORVNODE_TYPE_BLOCK_DEVICE:
    case ORV_FS_CLIENT_ORVNODE_TYPE_CHAR_DEVICE:
        inode->i_op = &orv_kernel_fs_client_file_iops;
        inode->i_fop = nullptr;
        inode->i_nlink = 1;
        return;
    case ORV_FS_CLIENT_ORVNODE_TYPE_FIFO:
    case ORV_FS_CLIENT_ORVNODE_TYPE_SOCKET:
        // init_special_inode sets the mode and the file operations that FIFOs and sockets need, so
        // i_fop is not assigned here; the device number 0 is not used for these two types.
        init_special_inode(inode, node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FIFO ? S_IFIFO : S_IFSOCK, 0);
        inode->i_op = &orv_kernel_fs_client_file_iops;
        inode->i_nlink = 1;
        return;
    case ORV_FS_CLIENT_ORVNODE_TYPE_SUPER_REALM:
        // The permission bits are fixed here because owner_from_attributes refuses this type, so
        // attrib_propagate never replaces them.
        inode->i_mode = S_IFDIR | 0555;
        inode->i_op = &orv_kernel_fs_client_superrealm_iops;
        inode->i_fop = &orv_kernel_fs_client_superrealm_fops;
        inode->i_nlink = 2;
        return;
    case ORV_FS_CLIENT_ORVNODE_TYPE_SNAPSHOT_ROOT:
        inode->i_mode = S_IFDIR;
        inode->i_op = &orv_kernel_fs_client_snaproot_iops;
        inode->i_fop = &orv_kernel_fs_client_snaproot_fops;
        inode->i_nlink = 2;
        return;
    case ORV_FS_CLIENT_ORVNODE_TYPE_REALM_LINK: {
        // Owner, group and permission bits stay as set here, since owner_from_attributes refuses
        // this type too. The times are starting values that attrib_propagate may still overwrite.
        inode->i_mode = S_IFLNK | 0555;
        inode->i_uid = 0;
        inode->i_gid = 0;
        struct timespec now = current_kernel_time();
        inode->i_atime = inode->i_mtime = inode->i_ctime = now;
        inode->i_op = &orv_kernel_fs_client_symlink_iops;
        inode->i_nlink = 1;
        return;
    }
    default: /* 9 and unknown types */
        inode->i_op = nullptr;
        inode->i_nlink = 0;
        return;
    }
}

/* Whether the permission bits, owner and group come from the attributes
 * (the super-realm root and realm links have fixed ones). */
bool owner_from_attributes(orv_fs_client_cache_orvnode_type_t type)
{
    // This is a range test on the type values: a new type numbered between DIR and SOCKET would
    // take its owner and mode from the attributes as well.
    return (type >= ORV_FS_CLIENT_ORVNODE_TYPE_DIR && type <= ORV_FS_CLIENT_ORVNODE_TYPE_SOCKET) ||
           type == ORV_FS_CLIENT_ORVNODE_TYPE_SNAPSHOT_ROOT;
}

// The inode that detach returns is not used, and no reference is dropped here.
void hook_detach(orv_fs_client_cache_orvnode_t *node) { (void)orv_sys_fs_client_orvnode_detach_sysnode(node); }
orv_bool_t hook_take_if_valid(orv_fs_client_cache_orvnode_t *node)
{
    return orv_sys_fs_client_orvnode_shared_take_if_sysnode_valid(node) ? ORV_TRUE : ORV_FALSE;
}
// The status matters when flags ask for an interruptible wait; without that flag the lock is
// simply waited for.
orv_status_t hook_lock(orv_fs_client_cache_orvnode_t *node, orv_uint32_t flags)
{
    return orv_sys_fs_client_orvnode_vfs_level_lock(node, flags);
}
orv_bool_t hook_is_dirty(orv_fs_client_cache_orvnode_t *node)
{
    return orv_sys_fs_client_orvnode_is_dirty(node) ? ORV_TRUE : ORV_FALSE;
}
/* The whole file's mapped pages (length 0: to the end). */
void hook_mmap_visible(orv_fs_client_cache_orvnode_t *node)
{
    orv_kernel_fs_client_cache_data_make_mmap_visible(node, 0, 0);
}
// Zero retries means a single attempt that never sleeps; hook_break_trylock lets its caller choose
// the number.
orv_status_t hook_trylock(orv_fs_client_cache_orvnode_t *node)
{
    return orv_sys_fs_client_orvnode_vfs_level_trylock(node, 0);
}
void hook_deprecate(orv_fs_client_cache_orvnode_t *node, orv_uint32_t mode)
{
    (void)orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, mode, nullptr, nullptr, nullptr);
}
orv_status_t hook_break_trylock(orv_fs_client_cache_orvnode_t *node, orv_uint32_t retries)
{
    return orv_sys_fs_client_orvnode_vfs_level_trylock(node, retries);
}
// Flags 0 make the wait uninterruptible, so this returns ORV_OK once the mutex is held and has no
// failure result.
orv_status_t hook_break_lock(orv_fs_client_cache_orvnode_t *node)
{
    return orv_sys_fs_client_orvnode_vfs_level_lock(node, 0);
}
// The string argument is ignored, and the wait is uninterruptible as in hook_break_lock.
orv_status_t hook_statahead_lock(orv_fs_client_cache_orvnode_t *node, const char *)
{
    return orv_sys_fs_client_orvnode_vfs_level_lock(node, 0);
}
orv_status_t hook_break_drop_pages(orv_fs_client_cache_orvnode_t *node)
{
    return orv_kernel_fs_client_cache_data_invalidate_buffers(node, ORV_FALSE);
}
/* The break holds the VFS-level lock already. */
orv_status_t hook_break_sync(orv_fs_client_cache_orvnode_t *node)
{
    // Flags 0 therefore leave out ORV_KERNEL_FS_CLIENT_SYNC_LOCK: i_mutex is not recursive, and
    // taking it again would deadlock. The length ~0 is non-zero, so the mapped pages from offset 0
    // on are made visible before the write-back.
    return orv_sys_fs_client_orvnode_sync_cached_data(node, 0, ~0ull, 0);
}

} // namespace

// Folds the low 32 bits of the object and group ids into one number. Object id 0x100000005 with
// group id 3 gives 5 ^ 3 = 6, or 7 for a snapshot root. Equal low halves cancel to 0, which many
// programs take as "no inode", so 2 is used instead (3 for a snapshot root). Different objects can
// share a number; it is not an identity.
unsigned long orv_kernel_fs_client_orvnode_inode_number(const orv_stor_obj_id_t *obj_id, orv_bool_t snapshot_root)
{
    unsigned long ino = (orv_uint32_t)obj_id->obj_id ^ (orv_uint32_t)obj_id->grp_id;
    if (ino == 0)
        ino = 2;
    return snapshot_root ? ino + 1 : ino;
}

// Matches nothing, so iget5_locked makes a new inode on each call. A match by number would let two
// objects whose ids fold to the same value share one inode.
int orv_kernel_fs_client_orvnode_inode_find_func(struct inode *, void *) { return 0; }

// Called by iget5_locked on the new inode before others can find it. data is the address of the
// caller's number, and 0 reports success.
int orv_kernel_fs_client_orvnode_inode_init_func(struct inode *inode, void *data)
{
    inode->i_ino = *static_cast<unsigned long *>(data);
    return 0;
}

// Answers ORV_E_INVAL without a mountpoint or super block and ORV_E_NOMEM when no inode can be
// had; in both cases the node is left unlinked. On success the new inode carries one reference.
orv_status_t orv_sys_fs_client_orvnode_make_sysnode(orv_fs_client_cache_orvnode_t *node,
                                                    orv_fs_client_llapi_realm_mountpoint_t *mountpoint)
{
    auto *sb = static_cast<struct super_block *>(mountpoint != nullptr ? mountpoint->sys_mount : nullptr);
    if (sb == nullptr)
        return ORV_E_INVAL;
    if (node->type == ORV_FS_CLIENT_ORVNODE_TYPE_SUPER_REALM)
        orv_gettime_mono(&node->u.super_realm.created);
    unsigned long ino = orv_kernel_fs_client_orvnode_inode_number(&node->obj_id, is_snapshot_root(node));
    struct inode *inode = iget5_locked(sb, ino, orv_kernel_fs_client_orvnode_inode_find_func,
                                       orv_kernel_fs_client_orvnode_inode_init_func, &ino);
    if (inode == nullptr)
        return ORV_E_NOMEM;
    // The find function matches nothing, so iget5_locked is expected to hand back an inode that is
    // still marked new.
    if (!(inode->i_state & I_NEW))
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "make_sysnode: unexpected existing inode");

    // Held over the whole set-up, including the propagate call. That call does not reach its page
    // dropping for a new inode: the inode's size starts at 0, so no length can be smaller.
    orv_spinlock_lock(&node->spinlock);
    inode->i_mtime = orvnode_kernel_time(node->attribs.mtime);
    // Gives the file's page cache the module's own readahead window in place of the default
    // device's.
    inode->i_data.backing_dev_info = orv_kernel_fs_client_backing_dev_info;
    set_up_by_type(node, inode);
    inode->i_private = node;
    // Must be set before the propagate call below, which finds the inode through the node and
    // returns at once if there is none.
    node->sys_specific.inode = inode;
    node->sys_specific.dirty_pages = 0;
    orv_list_dl_create_static(0, 0, &node->sys_specific.holders);
    inode->i_rdev = 0;
    /* A node made after its attributes came (a lookup's or a create's
     * reply) shows them at once, not a bare type. */
    orv_sys_fs_client_orvnode_attrib_propagate(node, node->attribs.valid_mask);
    orv_spinlock_unlock(&node->spinlock);
    // Clears I_NEW and wakes waiters, so it comes last, when the inode is completely filled.
    unlock_new_inode(inode);
    return ORV_OK;
}

// Cuts the link in both directions and returns the inode without dropping a reference. A node that
// has no inode gives nullptr, so a second call does nothing. Afterwards attrib_propagate and
// is_dirty treat the node as having nothing to update or write.
struct inode *orv_sys_fs_client_orvnode_detach_sysnode(orv_fs_client_cache_orvnode_t *node)
{
    struct inode *inode = orv_kernel_fs_client_inode_of(node);
    if (inode == nullptr)
        return nullptr;
    orv_list_dl_create_static(0, 0, &node->sys_specific.holders);
    orv_fs_client_bg_holder_node_queue_destroy(node);
    inode->i_private = nullptr;
    node->sys_specific.inode = nullptr;
    return inode;
}

// Copies the attributes named by mask from the node to its inode. It takes no lock itself, so the
// caller must keep the attributes steady and serialize changes of the inode's size.
void orv_sys_fs_client_orvnode_attrib_propagate(orv_fs_client_cache_orvnode_t *node, orv_uint32_t mask)
{
    struct inode *inode = orv_kernel_fs_client_inode_of(node);
    if (inode == nullptr)
        return;
    const orv_fs_client_llapi_attribs_t &a = node->attribs;
    if (mask & (ORV_FS_CLIENT_ATTRIB_VALID_LENGTH | ORV_FS_CLIENT_ATTRIB_VALID_CAPACITY)) {
        // A softlink with cached length 12 shows a size of 10; lengths 0 and 1 show 0 rather than
        // wrapping to a huge value.
        orv_uint64_t size = a.cached_length;
        /* A link's cached length counts two bytes the target text lacks. */
        if (node->type == ORV_FS_CLIENT_ORVNODE_TYPE_SOFTLINK)
            size = size >= 2 ? size - 2 : 0;
        // Read before the write below, or a shrink could no longer be noticed.
        const orv_uint64_t was = (orv_uint64_t)i_size_read(inode);
        i_size_write(inode, (loff_t)size);
        // i_blocks counts 512-byte units whatever the block size: 8192 bytes used give 16.
        inode->i_blocks = a.capacity_used / 512;
        /* A file that lost length here (another client cut it) keeps no
         * page past the new end, or the old bytes, not zeros or the new
         * data, answer once it grows again. */
        if (size < was && node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE)
            orv_kernel_fs_client_cache_data_drop_pages_past(node, size);
    }
    // The access time does not depend on mask; it is copied whenever it has ever been set.
    if (!orv_fs_client_llapi_attrib_atime_never_set(&a.atime))
        inode->i_atime = orvnode_kernel_time(a.atime);
    // A valid mtime brings ctime along, whereas a valid ctime alone leaves mtime untouched.
    if (mask & ORV_FS_CLIENT_ATTRIB_VALID_MTIME) {
        inode->i_mtime = orvnode_kernel_time(a.mtime);
        inode->i_ctime = orvnode_kernel_time(a.ctime);
    } else if (mask & ORV_FS_CLIENT_ATTRIB_VALID_CTIME) {
        inode->i_ctime = orvnode_kernel_time(a.ctime);
    }
    // Any one of these mask bits refreshes owner, group and permissions together.
    if ((mask & 0x2c0) && owner_from_attributes(node->type)) {
        inode->i_uid = a.local_uid;
        inode->i_gid = a.local_gid;
        // The type bits stay the inode's own. With i_mode 0100600 and local_mode 0755 the result
        // is 0100755.
        inode->i_mode = (umode_t)((inode->i_mode & S_IFMT) | (a.local_mode & 07777));
    }
    // The count is clamped, not cut: 0x100000001 becomes 0xffffffff, where plain truncation would
    // show 1 link.
    if (mask & ORV_FS_CLIENT_ATTRIB_VALID_LINK_COUNT)
        inode->i_nlink = node->attr.link_count > 0xffffffffull ? 0xffffffffu : (unsigned)node->attr.link_count;
    // The device number is touched only when the mask holds the complete set of attributes; a
    // partial update leaves the old one in place.
    if ((mask & ORV_FS_CLIENT_ATTRIB_VALID_ALL) == ORV_FS_CLIENT_ATTRIB_VALID_ALL) {
        inode->i_rdev = 0;
        if (node->type == ORV_FS_CLIENT_ORVNODE_TYPE_BLOCK_DEVICE ||
            node->type == ORV_FS_CLIENT_ORVNODE_TYPE_CHAR_DEVICE)
            inode->i_rdev = orv_kernel_fs_client_internal_device_number(node->attr.dev_major, node->attr.dev_minor);
    }
}

/* The records of a reference taken or dropped: the node's file manager,
 * then the inode's count after the change. */
static orv_uint64_t fm_id_of(const orv_fs_client_cache_orvnode_t *node)
{
    // 0 in a trace record means that the node had no file manager.
    return node->fm != nullptr ? node->fm->mgr_id : 0;
}

// Adds a reference without checking whether the inode is being freed, so the caller must already
// hold one. To start from a bare node, use shared_take_if_sysnode_valid.
void orv_sys_fs_client_orvnode_shared_take(orv_fs_client_cache_orvnode_t *node)
{
    struct inode *inode = orv_kernel_fs_client_inode_of(node);
    GLUE_ASSERT(inode != nullptr, "inode != ((void *)0)");
    __iget(inode);
    orvnode_trace64(ORV_FS_CLIENT_TRACE_MSG_ORVNODE_CACHE__SHARED_TAKE, node, fm_id_of(node),
                    (orv_uint64_t)inode->i_count.load());
}

// Gives back a reference from either take function. The traced count is computed beforehand (3
// held is recorded as 2), and another thread may change it in between. The node must not be
// touched after the iput unless the caller holds a further reference.
void orv_sys_fs_client_orvnode_shared_release(orv_fs_client_cache_orvnode_t *node)
{
    struct inode *inode = orv_kernel_fs_client_inode_of(node);
    GLUE_ASSERT(inode != nullptr, "inode != ((void *)0)");
    /* written before the drop: the last one may free the node */
    orvnode_trace64(ORV_FS_CLIENT_TRACE_MSG_ORVNODE_CACHE__SHARED_RELEASE, node, fm_id_of(node),
                    (orv_uint64_t)(inode->i_count.load() - 1));
    iput(inode); /* the last one may free the inode and with it the node */
}

// Answers 1 only if a reference was really taken, which the caller then owes to shared_release. A
// node that is not loaded, or has no inode, gives 0.
int orv_sys_fs_client_orvnode_shared_take_if_sysnode_valid(orv_fs_client_cache_orvnode_t *node)
{
    if (node->load_state != ORV_FS_CLIENT_LOAD_STATE_LOADED)
        return 0;
    struct inode *inode = orv_kernel_fs_client_inode_of(node);
    // igrab returns null for an inode already being freed, which keeps a dying node from being
    // revived.
    return inode != nullptr && igrab(inode) != nullptr ? 1 : 0;
}

// Takes the inode's i_mutex. The node must have an inode, as it is not tested for null. The
// interruptible flag is the one input that makes a failure possible, so callers passing it must
// check the status before they unlock.
orv_status_t _orv_sys_fs_client_orvnode_vfs_level_lock(orv_fs_client_cache_orvnode_t *node, orv_uint32_t flags,
                                                       const char *, int, const char *)
{
    struct inode *inode = orv_kernel_fs_client_inode_of(node);
    if (!(flags & ORV_KERNEL_FS_CLIENT_VFS_LOCK_INTERRUPTIBLE)) {
        mutex_lock(&inode->i_mutex);
        return ORV_OK;
    }
    unsigned long saved;
    orv_linux_kernel_sigmask_imp_ok(&saved);
    int err = mutex_lock_interruptible(&inode->i_mutex);
    // Put back before err is examined, so that each outcome leaves with the caller's own signal
    // mask.
    orv_linux_kernel_sigmask_restore(&saved);
    if (err == 0)
        return ORV_OK;
    // A signal gets its own counter and status so that callers can tell it from other failures;
    // the mutex is not held in either case.
    if (err == -EINTR) {
        ORV_FS_CLIENT_OPSTAT_INC(orvnode__vfs_level_lock_interrupted);
        return ORV_FS_CLIENT_E_INTR;
    }
    return ORV_E_SYSTEM;
}

// Makes retries + 1 attempts: with retries 2 it tries three times, pausing twice, and then answers
// ORV_E_BUSY. Nonzero retries may sleep, so no spin lock may be held.
orv_status_t _orv_sys_fs_client_orvnode_vfs_level_trylock(orv_fs_client_cache_orvnode_t *node, orv_uint32_t retries,
                                                          const char *, int)
{
    struct inode *inode = orv_kernel_fs_client_inode_of(node);
    for (orv_uint32_t attempt = 0;; attempt++) {
        int got = mutex_trylock(&inode->i_mutex);
        if (got == 1)
            return ORV_OK;
        // mutex_trylock answers 1 or 0; any other value is logged and counted as a failed attempt.
        if (got != 0)
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orvfs error: trylock returns %d", got);
        // Tested before the pause, so the last failure returns without a useless sleep. A signal
        // may cut a pause short, but the number of attempts stays bounded.
        if (attempt >= retries)
            return ORV_E_BUSY;
        (void)msleep_interruptible(1);
        yield();
    }
}

// Has to be called by the task that took the lock, as a kernel mutex has an owner.
void orv_sys_fs_client_orvnode_vfs_level_unlock(orv_fs_client_cache_orvnode_t *node)
{
    mutex_unlock(&orv_kernel_fs_client_inode_of(node)->i_mutex);
}

// Writes a file's cached data back in up to four steps: lock, make mapped pages visible, sync the
// inode, deprecate the write caps. Other node types hold no file data here and succeed at once.
// With ORV_KERNEL_FS_CLIENT_SYNC_LOCK the function takes and releases the VFS-level lock itself; a
// caller that already holds it must leave that flag out.
orv_status_t orv_sys_fs_client_orvnode_sync_cached_data(orv_fs_client_cache_orvnode_t *node, orv_uint64_t offset,
                                                        orv_uint64_t length, orv_uint32_t flags)
{
    if (node->type != ORV_FS_CLIENT_ORVNODE_TYPE_FILE)
        return ORV_OK;
    struct inode *inode = orv_kernel_fs_client_inode_of(node);
    if (flags & ORV_KERNEL_FS_CLIENT_SYNC_LOCK) {
        // If a signal ends the wait, nothing has been written and the lock is not held.
        orv_status_t rc = orv_sys_fs_client_orvnode_vfs_level_lock(node, ORV_KERNEL_FS_CLIENT_VFS_LOCK_INTERRUPTIBLE);
        if (rc != ORV_OK) {
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orvfs sync_cached_data: vfs_level_lock() failed: ~E", rc);
            return rc;
        }
    }
    // Offset and length both 0 skip this step, but the inode is still synced below.
    if (offset != 0 || length != 0) {
        // The start is rounded down to a page and the length grows to match, so the end stays put:
        // offset 5000 and length 100 become start 4096 and length 1004, both ending at 5100.
        const orv_uint64_t start = offset & ~(orv_uint64_t)4095;
        orv_kernel_fs_client_cache_data_make_mmap_visible(node, start, offset + length - start);
    }
    // The byte range is not passed on; it limits just the step for mapped pages.
    orv_status_t rc = orv_kernel_fs_client_file_fops_fsync__sync_inode(inode, 0, 0);
    // Comes after the sync, so the data is sent while the write caps are still there. It runs even
    // when the sync failed.
    if (flags & ORV_KERNEL_FS_CLIENT_SYNC_DEPRECATE_CAPS) {
        orv_status_t drc = orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS,
                                                                       nullptr, nullptr, nullptr);
        // Reported even if the flags say that the caller is to be spared this error.
        if (drc != ORV_OK) {
            orv_int32_t rollback = -ORV_FS_CLIENT_EXCEPTION_REPORT;
            orv_fs_client_exception(drc, 0, &rollback);
        }
        /* A failed write-back stays the answer: a deprecation that went
         * well must not hide it. */
        if (rc == ORV_OK)
            rc = (flags & ORV_KERNEL_FS_CLIENT_SYNC_IGNORE_DEPRECATE) ? ORV_OK : drc;
    }
    // Every path after a successful lock must arrive here; an early return above would leave
    // i_mutex held.
    if (flags & ORV_KERNEL_FS_CLIENT_SYNC_LOCK)
        orv_sys_fs_client_orvnode_vfs_level_unlock(node);
    return rc;
}

// Adjusts the node's count of dirty pages by delta, which may be negative. is_dirty does not read
// this count; it asks the inode and its page tags.
void orv_sys_fs_client_orvnode_update_num_dirty_pages(orv_fs_client_cache_orvnode_t *node, orv_int32_t delta,
                                                      orv_uint32_t reason)
{
    orv_spinlock_lock(&node->spinlock);
    const orv_int32_t old = node->sys_specific.dirty_pages;
    // The sum is made in 64 bits so that it cannot overflow before the sign test. A count of 2
    // with delta -5 gives -3 and is stored as 0.
    orv_int64_t now = (orv_int64_t)old + delta;
    node->sys_specific.dirty_pages = now < 0 ? 0 : (orv_int32_t)now;
    const orv_int32_t fresh = node->sys_specific.dirty_pages;
    orv_spinlock_unlock(&node->spinlock);
    // Traced after the unlock from the copied values, which keeps the spin lock short and still
    // records one consistent step.
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_ORVNODE,
                        orv_fs_client_trace_insert__type_data_32_impl(
                            ORV_FS_CLIENT_TRACE_MSG_ORVNODE_CACHE__UPDATE_DIRTY_PAGES, &node->obj_id,
                            (orv_uint32_t)old, (orv_uint32_t)fresh, (orv_uint32_t)delta, reason));
}

// Reads without a lock, so the answer can be out of date by the time it is used unless the caller
// keeps writers away. Without an inode nothing can be dirty.
int orv_sys_fs_client_orvnode_is_dirty(orv_fs_client_cache_orvnode_t *node)
{
    struct inode *inode = orv_kernel_fs_client_inode_of(node);
    if (inode == nullptr)
        return 0;
    if (inode->i_state & I_DIRTY)
        return 1;
    struct address_space *m = inode->i_mapping;
    // Pages under write-back count as dirty too, because their data may not have arrived yet. The
    // page count is tested first to spare the tag lookups for an empty mapping.
    return m->nrpages != 0 && (mapping_tagged(m, PAGECACHE_TAG_DIRTY) || mapping_tagged(m, PAGECACHE_TAG_WRITEBACK))
               ? 1
               : 0;
}

void orv_sys_fs_client_orvnode_notify_delete__start(orv_fs_client_cache_orvnode_t *node, orv_bool_t drop_data)
{
    // The result is ignored, so a failure to drop the pages does not reach the caller.
    if (drop_data)
        (void)orv_kernel_fs_client_cache_data_invalidate_buffers(node, ORV_FALSE);
}

// Marks the node as deleted, then sets its length and link count to 0. The spin lock is released
// before attribs.lock is taken, since a mutex may sleep and the two must not be nested this way
// round.
void orv_sys_fs_client_orvnode_notify_delete__end(orv_fs_client_cache_orvnode_t *node)
{
    orv_spinlock_lock(&node->spinlock);
    node->sys_specific.flags |= ORV_KERNEL_FS_CLIENT_ORVNODE_SYS_DELETED;
    orv_spinlock_unlock(&node->spinlock);
    orv_mutex_lock(&node->attribs.lock);
    // The flag tells the callee that attribs.lock is already held, so that it does not try to take
    // it again.
    _orv_fs_client_llapi_attrib_set_cached_length(node, 0, ORV_FS_CLIENT_ATTRIB_SET_LOCK_HELD, ORV_FILE_LINE);
    node->attr.link_count = 0;
    struct inode *inode = orv_kernel_fs_client_inode_of(node);
    // Keeps the inode in step with the node's count. With no links left, the last iput discards
    // the inode instead of keeping it cached.
    if (inode != nullptr)
        clear_nlink(inode);
    orv_mutex_unlock(&node->attribs.lock);
}

// Says yes for types from FILE to SOCKET that nobody has open. A caller already holding the node's
// spin lock must pass spinlock_held as true, or the lock would be taken twice. When the lock is
// taken here, an open may follow right after it is released, so the answer is a snapshot.
orv_bool_t orv_kernel_fs_client_cache_orvnode_safe_to_give_up_callback(orv_fs_client_cache_orvnode_t *node,
                                                                       orv_bool_t spinlock_held)
{
    if (!spinlock_held)
        orv_spinlock_lock(&node->spinlock);
    const bool safe = node->type >= ORV_FS_CLIENT_ORVNODE_TYPE_FILE &&
                      node->type <= ORV_FS_CLIENT_ORVNODE_TYPE_SOCKET && node->open_count == 0;
    if (!spinlock_held)
        orv_spinlock_unlock(&node->spinlock);
    return safe ? ORV_TRUE : ORV_FALSE;
}

// Prepares the one part of sys_specific that needs a constructor; make_sysnode resets the inode
// pointer, the dirty count and the holder list for each new inode. The item must be a cache node,
// and sys_specific_clean is the counterpart.
orv_status_t orv_sys_fs_client_freelist_orvnode_sys_specific_init(void *item)
{
    auto *node = static_cast<orv_fs_client_cache_orvnode_t *>(item);
    return _orv_mutex_init(&node->sys_specific.iolist_lock, "&orvnode->sys_specific.iolist_lock", ORV_FALSE, 0,
                           ORV_FILE_LINE);
}

// Destroys the lock made by sys_specific_init, so nobody may hold it or still be about to take it.
void orv_sys_fs_client_freelist_orvnode_sys_specific_clean(void *item)
{
    auto *node = static_cast<orv_fs_client_cache_orvnode_t *>(item);
    _orv_mutex_destroy(&node->sys_specific.iolist_lock, "&orvnode->sys_specific.iolist_lock", ORV_FILE_LINE);
}

void orv_kernel_fs_client_orvnode_reinit_sys_specific(orv_fs_client_cache_orvnode_t *node)
{
    orv_fs_client_cache_orvnode_reinit_sys_specific(node);
}

// Sets just the slots named here; others in the two tables keep what they had. Functions with a
// fitting signature are entered directly, the rest through the hook wrappers.
void orv_kernel_fs_client_orvnode_fill_hooks(orv_fs_client_cache_orvnode_ops_t *ops,
                                             orv_fs_client_llapi_attrib_ops_t *aops)
{
    ops->sysnode_take_if_valid = hook_take_if_valid;
    ops->sysnode_release = orv_sys_fs_client_orvnode_shared_release;
    ops->make_sysnode = orv_sys_fs_client_orvnode_make_sysnode;
    ops->detach_sysnode = hook_detach;
    ops->vfs_level_lock = hook_lock;
    ops->vfs_level_unlock = orv_sys_fs_client_orvnode_vfs_level_unlock;
    ops->cap_deprecate_caps_on_orvnode = hook_deprecate;
    aops->propagate = orv_sys_fs_client_orvnode_attrib_propagate;
    aops->device_alias = orv_kernel_fs_client_internal_device_alias_hook;
}

void orv_kernel_fs_client_orvnode_fill_coherent_hooks(orv_fs_client_coherent_ops_t *ops,
                                                      orv_fs_client_callback_cancel_ops_t *cops)
{
    ops->names_remove = orv_kernel_fs_client_cache_name_remove;
    ops->negative_names_purge = orv_kernel_fs_client_cache_name_negative_entry_purge;
    ops->make_mmap_visible = hook_mmap_visible;
    ops->holds_dirty_data = hook_is_dirty;
    ops->delete_notify_begin = orv_sys_fs_client_orvnode_notify_delete__start;
    ops->delete_notify_end = orv_sys_fs_client_orvnode_notify_delete__end;
    // This trylock makes a single attempt, unlike the one in the break table, which takes a retry
    // count.
    cops->vfs_level_trylock = hook_trylock;
    cops->vfs_level_unlock = orv_sys_fs_client_orvnode_vfs_level_unlock;
    cops->safe_to_give_up_callback = orv_kernel_fs_client_cache_orvnode_safe_to_give_up_callback;
    cops->holds_dirty_data = hook_is_dirty;
}

// The break is expected to hold the VFS-level lock, through one of the first two slots, before it
// calls sync_data, because that hook does not lock.
void orv_kernel_fs_client_orvnode_fill_break_hooks(orv_fs_client_callback_break_ops_t *ops)
{
    ops->vfs_level_trylock = hook_break_trylock;
    ops->vfs_level_lock = hook_break_lock;
    ops->vfs_level_unlock = orv_sys_fs_client_orvnode_vfs_level_unlock;
    ops->safe_to_give_up_callback = orv_kernel_fs_client_cache_orvnode_safe_to_give_up_callback;
    ops->invalidate_buffers = hook_break_drop_pages;
    ops->sync_data = hook_break_sync;
}

void orv_kernel_fs_client_orvnode_fill_cap_hooks(orv_fs_client_cap_fetch_ops_t *ops)
{
    ops->is_dirty = hook_is_dirty;
    ops->invalidate_clean_buffers = orv_kernel_fs_client_cache_data_invalidate_clean_buffers;
    // The two slots form a pair: a reference taken through shared_take must be returned through
    // shared_release.
    ops->shared_take = orv_sys_fs_client_orvnode_shared_take;
    ops->shared_release = orv_sys_fs_client_orvnode_shared_release;
}

// The lock slots work on the node's i_mutex, and vfs_level_unlock releases it after either way of
// taking it. The dentry and name-cache slots lead to the statahead code.
void orv_kernel_fs_client_orvnode_fill_statahead_hooks(orv_fs_client_statahead_ops_t *ops)
{
    ops->vfs_level_trylock = hook_trylock;
    ops->vfs_level_lock = hook_statahead_lock;
    ops->vfs_level_unlock = orv_sys_fs_client_orvnode_vfs_level_unlock;
    ops->dentry_take = orv_kernel_fs_client_statahead_take_refs;
    ops->dentry_drop = orv_kernel_fs_client_statahead_drop_refs;
    ops->name_cache_work = orv_kernel_fs_client_statahead_name_cache_work;
    ops->shrink_names = orv_kernel_fs_client_statahead_flush_name_cache;
}

#undef GLUE_ASSERT
