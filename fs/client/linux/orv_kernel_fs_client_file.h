/*
 * The regular-file operations of the VFS glue: open and release (the
 * open-file state, the last close's write-back and clean-up), the inode's
 * permission, getattr and setattr, read and write, the ioctl entry, flush,
 * fsync, llseek and POSIX byte-range locks, and the write-back helper
 * that open, release, setattr, write, flush and fsync share.
 *
 * Every entry answers 0 (or a count, a position) or a negative errno. The
 * calls that may run in a background thread (open, release, getattr,
 * read, write, flush, fsync) have a worker that takes the background
 * holder last (null: run in the caller's thread); a worker touches the
 * caller's arguments only inside the holder's critical section and marks
 * the call almost done before it returns.
 *
 * Lock order: a directory's VFS-level lock (its inode's mutex) before a
 * file's; open and release hold the file's for their whole work.
 */
#pragma once

#include "common/linux/orv_linux_kernel.h"
#include "common/orv_opstat.h"
#include "fs/client/linux/orv_kernel_fs_client_bg_holder.h"
#include "fs/client/linux/orv_kernel_fs_client_internal.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"

struct kiocb;
struct iovec;
struct file_lock;

/* ---- open and release ------------------------------------------------------ */

/* The readahead unit of a file, in pages, from its stripe unit in bytes:
 * 16 when the layout has none or it is below one page. */
orv_uint32_t orv_kernel_fs_client_file_readahead_unit(orv_uint64_t stripe_unit_bytes);

/* open: the worker directly without a syscall timeout, else in the
 * background (OPEN). */
int orv_kernel_fs_client_file_fops_open(struct inode *inode, struct file *file);
long orv_kernel_fs_client_file_fops_open_worker(struct inode *inode, struct file *file,
                                                orv_fs_client_bg_holder_t *holder);
/* release: the open-file state given back first, then the close (in the
 * background, RELEASE, with a syscall timeout). */
int orv_kernel_fs_client_file_fops_release(struct inode *inode, struct file *file);
/* The close, with the opener's credentials (the worker drops them). */
long orv_kernel_fs_client_file_fops_release_worker(struct inode *inode, orv_sec_ucreds_t *ucreds,
                                                   orv_fs_client_bg_holder_t *holder);

/* ---- permission, getattr, setattr ------------------------------------------ */

/* mask: MAY_EXEC 1, MAY_WRITE 2, MAY_READ 4. */
int orv_kernel_fs_client_file_iops_permission(struct inode *inode, int mask);
int orv_kernel_fs_client_file_iops_getattr(struct vfsmount *mnt, struct dentry *dentry, struct kstat *stat);
/* stat may be null (the inode refreshed only). */
int orv_kernel_fs_client_file_iops_getattr_worker(struct vfsmount *mnt, struct dentry *dentry, struct kstat *stat,
                                                  orv_fs_client_bg_holder_t *holder);
/* Also the write path's clearing of the set-id bits (ia_valid 0x1a41). */
int orv_kernel_fs_client_file_iops_setattr(struct dentry *dentry, struct iattr *change);
/* The valid mask of the write path's set-id clearing: mode, ctime, force,
 * kill set-user-id, kill set-group-id. */
enum : unsigned { ORV_KERNEL_FS_CLIENT_SETATTR_KILL_SETID = 0x1a41 };
/* -EROFS: the setattr and write of files inside a read-only snapshot. */
int _orv_kernel_fs_client_file_iops_erofs(struct dentry *dentry, struct iattr *change);
ssize_t _orv_kernel_fs_client_file_iops_erofs(struct file *file, const char *buf, size_t count, loff_t *pos);
/* When non-zero setattr runs with the mount's credentials (the
 * client-configuration ioctl sets it). */
extern orv_uint32_t orv_fs_client_setattr_use_mounter_creds;

/* ---- read and write -------------------------------------------------------- */

/* Readahead on while non-zero. */
extern orv_uint32_t orv_kernel_fs_client_vnops__use_readahead;
ssize_t orv_kernel_fs_client_file_fops_read(struct file *file, char *buf, size_t count, loff_t *pos);
ssize_t orv_kernel_fs_client_file_fops_aio_read(struct kiocb *iocb, const struct iovec *iov, unsigned long nr_segs,
                                                loff_t pos);
ssize_t orv_kernel_fs_client_file_fops_write(struct file *file, const char *buf, size_t count, loff_t *pos);
ssize_t orv_kernel_fs_client_file_fops_aio_write(struct kiocb *iocb, const struct iovec *iov, unsigned long nr_segs,
                                                 loff_t pos);
/* buf or iov (count the bytes of all segments); the bottom worker
 * directly without a syscall timeout, else in the background. */
long orv_kernel_fs_client_file_fops_read_worker_top(struct file *file, char *buf, const struct iovec *iov,
                                                    size_t count, loff_t *pos);
long orv_kernel_fs_client_file_fops_write_worker_top(struct file *file, char *buf, const struct iovec *iov,
                                                     size_t count, loff_t *pos);
long orv_kernel_fs_client_file_fops_read_worker_bottom(struct file *file, char *buf, const struct iovec *iov,
                                                       size_t count, loff_t *pos, orv_fs_client_bg_holder_t *holder);
long orv_kernel_fs_client_file_fops_write_worker_bottom(struct file *file, char *buf, const struct iovec *iov,
                                                        size_t count, loff_t *pos, orv_fs_client_bg_holder_t *holder);
long orv_kernel_fs_client_file_fops_write_lower(struct file *file, char *buf, const struct iovec *iov, size_t count,
                                                loff_t *pos, orv_fs_client_bg_holder_t *holder);

/* ---- ioctl entry, flush, fsync, llseek, locks ------------------------------ */

long orv_kernel_fs_client_file_fops_unlocked_ioctl(struct file *file, unsigned int cmd, unsigned long arg);
long orv_kernel_fs_client_file_fops_compat_ioctl(struct file *file, unsigned int cmd, unsigned long arg);
int orv_kernel_fs_client_file_fops_ioctl(struct inode *inode, struct file *file, unsigned int cmd,
                                         unsigned long arg);
int orv_kernel_fs_client_file_fops_flush(struct file *file, fl_owner_t id);
int orv_kernel_fs_client_file_fops_flush_worker(orv_fs_client_cache_orvnode_t *node,
                                                orv_fs_client_bg_holder_t *holder);
int orv_kernel_fs_client_file_fops_fsync(struct file *file, struct dentry *dentry, int datasync);
int orv_kernel_fs_client_file_fops_fsync_worker(orv_fs_client_cache_orvnode_t *node,
                                                orv_fs_client_bg_holder_t *holder);
/* After a failed write-back (rc, reported unless a lost lease): the
 * file's cached pages dropped unwritten and its cached length and size
 * cut to what storage holds, so neither a read nor a length committed
 * later shows bytes storage lacks. */
void orv_kernel_fs_client_file_drop_unwritten(orv_fs_client_cache_orvnode_t *node, orv_status_t rc);
loff_t orv_kernel_fs_client_file_fops_llseek(struct file *file, loff_t offset, int whence);
int orv_kernel_fs_client_file_fops_lock(struct file *file, int cmd, struct file_lock *fl);

/* The sync helper's flags. */
enum : orv_uint32_t {
    ORV_KERNEL_FS_CLIENT_SYNC_INODE_NOWAIT = 0x1,    /* start the write-back, do not wait for it */
    ORV_KERNEL_FS_CLIENT_SYNC_INODE_NO_SYNCER = 0x20, /* do not record the caller as the syncing process */
};
/* Writes the file's dirty pages back through the address-space
 * operations (page_count is only traced). 0, or the latched write-back
 * error; 0 while an asynchronous write-back (this one or another still
 * running) is in progress. */
orv_status_t _orv_kernel_fs_client_file_fops_fsync__sync_inode(struct inode *inode, orv_uint64_t page_count,
                                                               orv_uint32_t flags, const char *file, int line);
#define orv_kernel_fs_client_file_fops_fsync__sync_inode(inode, pages, flags) \
    _orv_kernel_fs_client_file_fops_fsync__sync_inode((inode), (pages), (flags), ORV_FILE_LINE)

/* ---- what the file calls share --------------------------------------------- */

/* Ends the system call's statistic (under its lock). */
void orv_kernel_fs_client_file_end_stat(orv_timer_cc64_t *timer, orv_opstat_t *stat, bool ok);
/* Hands status to the exception handler with the rollback stage: its
 * errno (positive). */
int orv_kernel_fs_client_file_failed(orv_status_t status, orv_int32_t stage);
/* The coherent state of the frame's slot: its callback and attributes. */
orv_status_t orv_kernel_fs_client_file_coherent(orv_fs_client_packed_args_t *pa, orv_uint8_t slot);
