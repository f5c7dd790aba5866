/*
 * What the data and sync calls of regular files share: the file's orvnode
 * and open-file state, the system-call statistic, the exception entry of
 * a failure, the caller's segments, and the holder's critical section
 * around every touch of the caller's memory.
 */
#pragma once

#include "common/orv_opstat.h"
#include "fs/client/linux/orv_kernel_fs_client_bg_holder.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_data.h"
#include "fs/client/linux/orv_kernel_fs_client_internal.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/orv_fs_client_errno.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "sec/ucreds/orv_sec_ucreds.h"

/* The kernel's open flags the calls test (those of Linux 2.6.32). */
enum : unsigned {
    ORV_KERNEL_FS_CLIENT_O_APPEND = 0x400,
    ORV_KERNEL_FS_CLIENT_O_SYNC = 0x1000,
    ORV_KERNEL_FS_CLIENT_O_DIRECT = 0x4000,
};

static inline struct inode *orv_kernel_fs_client_file_inode(struct file *file)
{
    return file->f_path.dentry->d_inode;
}
static inline orv_fs_client_cache_orvnode_t *orv_kernel_fs_client_file_node(struct file *file)
{
    return orv_kernel_fs_client_orvnode_of(orv_kernel_fs_client_file_inode(file));
}
static inline orv_kernel_fs_client_file_priv_data_t *orv_kernel_fs_client_file_priv(struct file *file)
{
    return static_cast<orv_kernel_fs_client_file_priv_data_t *>(file->private_data);
}

/* The opener's credentials into the call's packed arguments (the
 * calling task's for a file without open-file state): 0 or -EACCES. */
static inline long orv_kernel_fs_client_file_ucreds_into(const orv_kernel_fs_client_file_priv_data_t *priv,
                                                         orv_fs_client_packed_args_t *pa)
{
    if (priv->ucreds != nullptr) {
        orv_sec_ucreds_take(priv->ucreds);
        pa->ucreds = priv->ucreds;
        return 0;
    }
    return _orv_sec_ucreds_lookup_core(nullptr, ORV_SEC_UCREDS_KIND_TASK, 0, &pa->ucreds, ORV_FILE_LINE) == ORV_OK
               ? 0
               : -EACCES;
}

/* Whether the file's object is no longer valid (its calls answer EIO). */
static inline bool orv_kernel_fs_client_file_gone(orv_fs_client_cache_orvnode_t *node)
{
    orv_spinlock_lock(&node->spinlock);
    const bool gone = (node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_OBJ_INVALID) != 0;
    orv_spinlock_unlock(&node->spinlock);
    return gone;
}

/* A call's packed arguments of op on the file's orvnode with the task's
 * interruption record, or null. */
static inline orv_fs_client_packed_args_t *orv_kernel_fs_client_file_args(orv_fs_client_cache_orvnode_t *node,
                                                                          orv_uint32_t op)
{
    orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(op, 0);
    if (pa != nullptr) {
        pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO] = node;
        orv_fs_client_sys_eintr_fill(&pa->eintr);
    }
    return pa;
}

/* Ends a system call's statistic under the statistics lock. */
static inline void orv_kernel_fs_client_file_end_op(orv_timer_cc64_t *timer, orv_opstat_t *stat, bool ok)
{
    orv_spinlock_lock(&orv_fs_client_opstats_syscall_lock);
    orv_opstat_end_op(timer, stat, ok ? ORV_TRUE : ORV_FALSE);
    orv_spinlock_unlock(&orv_fs_client_opstats_syscall_lock);
}

/* Hands a failure's status to the exception handler (reported). */
static inline void orv_kernel_fs_client_file_exception(orv_status_t status)
{
    orv_int32_t rollback = -ORV_FS_CLIENT_EXCEPTION_REPORT;
    orv_fs_client_exception(status, 0, &rollback);
}

/* A failure of status: entered, its negative errno returned. */
static inline long orv_kernel_fs_client_file_fail(orv_status_t status)
{
    orv_kernel_fs_client_file_exception(status);
    return -(long)orv_sys_fs_client_errno_convert_rc(status, ORV_FILE_LINE);
}

/* ---- the caller's buffer of a read or write ---- */

/* One piece, or the segments of a vector (which add up to the count; the
 * trailing empty ones are left out), and its descriptor for the engines
 * once described. */
typedef struct orv_kernel_fs_client_file_buffer_s {
    const struct iovec *iov;
    unsigned long n;
    struct iovec one;
    orv_kernel_fs_client_memio_t io;
    orv_kernel_fs_client_memio_segment_t one_seg;
    orv_kernel_fs_client_memio_segment_t *segs; /* null until described */
} orv_kernel_fs_client_file_buffer_t;
void orv_kernel_fs_client_file_buffer_init(orv_kernel_fs_client_file_buffer_t *b, char *buf, const struct iovec *iov,
                                           size_t count);
/* One byte of every page read (and written back as it was, when
 * writable): the pages are present before the file's lock is taken. */
bool orv_kernel_fs_client_file_buffer_prefault(const orv_kernel_fs_client_file_buffer_t *b, bool writable);
/* O_DIRECT: every piece starts at the offset within its page of the file
 * position it lands at, and the request is at most max bytes. */
bool orv_kernel_fs_client_file_buffer_direct_aligned(const orv_kernel_fs_client_file_buffer_t *b, orv_uint64_t pos,
                                                     size_t count, orv_uint64_t max);
/* The request's checks before the file's lock: pos + count must not
 * overflow (-EFBIG), the pages must be present (-EFAULT; -EIO once the
 * caller timed out and left), and with direct_max (O_DIRECT) the pieces
 * aligned to their file positions and the count at most direct_max
 * (-EINVAL). 0 when the request may go on. */
long orv_kernel_fs_client_file_buffer_ready(const orv_kernel_fs_client_file_buffer_t *b,
                                            orv_fs_client_bg_holder_t *holder, orv_uint64_t pos, size_t count,
                                            bool writable, orv_uint64_t direct_max);
/* The engines' descriptor: user memory under the user address limit,
 * else kernel memory. 0, -EFAULT when a piece lies beyond the task's
 * address limit (access: VERIFY_READ or VERIFY_WRITE), -ENOMEM. */
long orv_kernel_fs_client_file_buffer_describe(orv_kernel_fs_client_file_buffer_t *b, int access);
void orv_kernel_fs_client_file_buffer_release(orv_kernel_fs_client_file_buffer_t *b);

/* ---- the read and write workers' common frame ---- */

/* One attempt at the request from the position *pos (a copy of the
 * caller's): bytes done (the copy moved on) or -errno. */
typedef long (*orv_kernel_fs_client_file_attempt_t)(struct file *file, char *buf, const struct iovec *iov,
                                                    size_t count, loff_t *pos, orv_fs_client_bg_holder_t *holder);
/* A bottom worker: the statistic, lost byte-range locks, the admission,
 * up to five attempts while one ends with -ENOMEM, the caller's position
 * read first and stored on success (inside the holder's critical
 * section), the call marked almost done. */
long orv_kernel_fs_client_file_rw_bottom(struct file *file, char *buf, const struct iovec *iov, size_t count,
                                         loff_t *ppos, orv_fs_client_bg_holder_t *holder, orv_opstat_t *stat,
                                         orv_kernel_fs_client_file_attempt_t attempt);
/* A top worker: the bottom directly without a syscall timeout, else in
 * the background (type READ or WRITE). */
long orv_kernel_fs_client_file_rw_top(struct file *file, orv_uint32_t type, char *buf, const struct iovec *iov,
                                      size_t count, loff_t *ppos);
/* aio_read and aio_write: the segments' bytes added up, the top worker
 * called at a copy of pos, the control block's position moved on. */
typedef long (*orv_kernel_fs_client_file_top_t)(struct file *file, char *buf, const struct iovec *iov, size_t count,
                                                loff_t *ppos);
ssize_t orv_kernel_fs_client_file_aio(orv_kernel_fs_client_file_top_t top, struct kiocb *iocb,
                                      const struct iovec *iov, unsigned long nr_segs, loff_t pos);

/* Runs touch on the caller's memory inside the holder's critical
 * section: false (nothing run) once the caller timed out and left. */
template <typename F> bool orv_kernel_fs_client_file_in_caller(orv_fs_client_bg_holder_t *holder, F touch)
{
    if (!orv_fs_client_bg_syscall_critical_section_begin(holder))
        return false;
    touch();
    orv_fs_client_bg_syscall_critical_section_end(holder);
    return true;
}

/* The calls' trace points: a message with two 64-bit words. */
static inline void orv_kernel_fs_client_file_trace(orv_uint32_t msg, orv_fs_client_cache_orvnode_t *node,
                                                   orv_uint64_t a, orv_uint64_t b)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_GENERAL,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, &node->obj_id, a, b));
}

/* ---- readahead ---- */

/* The readahead a read at pos of remaining bytes (the window, the
 * last-read and last-readahead pages of the open file updated) asks the
 * read engine for, with the file's unit and the mount's maximum in
 * bytes: offset and count in bytes. */
void orv_kernel_fs_client_file_read_window(orv_kernel_fs_client_file_priv_data_t *priv, orv_uint64_t unit_pages,
                                           orv_uint64_t ra_max_bytes, orv_uint64_t pos, orv_uint64_t remaining,
                                           orv_uint64_t *ra_offset, orv_uint64_t *ra_count);
