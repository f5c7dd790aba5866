/*
 * read(2) and readv(2) of a regular file: the limits and the file's
 * state checked, the caller's pages made present, the file's VFS-level
 * lock (its inode's mutex) held for the whole call, coherent access, the
 * readahead window, and the read engine driven until the request is done,
 * again while it would block or ran short of memory. With a syscall
 * timeout the bottom worker runs in a background thread.
 */
#include <string.h>

#include "common/orv_error.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_data.h"
#include "fs/client/linux/orv_kernel_fs_client_file.h"
#include "fs/client/linux/orv_kernel_fs_client_file_call.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "fs/client/orv_fs_client_llapi_io_read.h"
#include "fs/client/orv_fs_client_llapi_lock.h"
#include "sec/ucreds/orv_sec_ucreds.h"

// Every entry point funnels through the top worker, which hands the call to the shared
// background-call frame; the bottom worker then has the shared read/write frame run read_attempt,
// again if it comes back with -ENOMEM. Each attempt works on its own position and takes the
// inode's mutex. It goes round a loop of coherent access, lengths and engine call until the
// request is filled, the engine delivers nothing or an error ends it. The open file's private data
// carries the readahead state from one read to the next: read_window consumes and grows it before
// the engine call, and the loop records afterwards how far reading and readahead really got.
orv_uint32_t orv_kernel_fs_client_vnops__use_readahead = 1;

namespace {

using node_t = orv_fs_client_cache_orvnode_t;
constexpr orv_uint64_t READ_PAGE = 4096;
// Tested against pa->retry_count, which would-block retries raise too. Counting from 0, a shortage
// is retried while the count is 0 to 4, so one that follows five retries of either kind ends the
// attempt.
constexpr orv_uint32_t READ_RETRIES = 4; /* engine retries on a memory shortage */

// The mask works because READ_PAGE is a power of two: 4097 becomes 8192, while 4096 and 0 stay as
// they are.
orv_uint64_t round_up(orv_uint64_t v) { return (v + READ_PAGE - 1) & ~(READ_PAGE - 1); }

// A mount with a tile size gets no window from here. The read loop keeps first_read and
// last_read_page for it in a branch of its own.
bool readahead_on(const orv_fs_client_llapi_realm_mountpoint_t *mp)
{
    return orv_kernel_fs_client_vnops__use_readahead != 0 && mp != nullptr && mp->readahead_level != 0 &&
           mp->tile_size == 0;
}

/* The file's lengths and flags for the engine under a callback that
 * vouches for them (EX, RO, CW); all ones and 0 otherwise. */
orv_status_t engine_lengths(orv_fs_client_packed_args_t *pa, node_t *node, orv_uint64_t *cached,
                            orv_uint64_t *stored, orv_uint64_t *flags)
{
    // The callback type is what orv_fs_client_coherent_get left in pa, so this must run after it
    // and again for each piece.
    const orv_uint32_t cb = pa->coherent[0].cb_type;
    *cached = *stored = ~0ull;
    *flags = 0;
    if (cb != ORV_FM_CB_TYPE_EX && cb != ORV_FM_CB_TYPE_RO && cb != ORV_FM_CB_TYPE_CW)
        return ORV_OK;
    // The same pa goes round the read loop, so the attribute area is cleared before each acquire.
    memset(orv_fs_client_llapi_getattr(pa), 0, sizeof(*orv_fs_client_llapi_getattr(pa)));
    const orv_status_t rc = orv_fs_client_llapi_attrib_acquire(pa, 0, nullptr);
    // Nothing is released on this path, and the outputs keep their "unknown" values.
    if (rc != ORV_OK)
        return rc;
    *cached = node->attribs.cached_length;
    *stored = node->attribs.storage_length;
    *flags = node->attribs.obj_flags;
    // The three values are copied out before the release; the engine works from the copies.
    orv_fs_client_llapi_attrib_release(node);
    return ORV_OK;
}

/* One attempt of the read from *ppos: bytes read or -errno. */
long read_attempt(struct file *file, char *buf, const struct iovec *iov, size_t count, loff_t *ppos,
                  orv_fs_client_bg_holder_t *holder)
{
    struct inode *inode = orv_kernel_fs_client_file_inode(file);
    node_t *node = orv_kernel_fs_client_orvnode_of(inode);
    orv_fs_client_llapi_realm_mountpoint_t *mp = node->mountpoint;
    /* A file without open-file state reads without a window of its own. */
    orv_kernel_fs_client_file_priv_data_t stateless{};
    orv_kernel_fs_client_file_priv_data_t *priv = orv_kernel_fs_client_file_priv(file);
    if (priv == nullptr)
        priv = &stateless;
    orv_kernel_fs_client_file_buffer_t b;
    orv_kernel_fs_client_file_buffer_init(&b, buf, iov, count);

    orv_uint64_t pos = (orv_uint64_t)*ppos;
    // Both statistics count attempts and bytes asked for, not bytes delivered: an attempt repeated
    // after a memory shortage is counted again.
    ORV_FS_CLIENT_OPSTAT_EXPORTED_INC(op__read);
    ORV_FS_CLIENT_OPSTAT_EXPORTED_ADD(op__read__total_bytes, count);
    orv_kernel_fs_client_file_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__READ__START, node, pos, count);

    // Tested before the zero count, so even an empty read of such a file fails.
    if (orv_kernel_fs_client_file_gone(node))
        return orv_kernel_fs_client_file_fail(ORV_FS_CLIENT_E_IO);
    if (count == 0)
        return 0;
    const bool direct = (file->f_flags & ORV_KERNEL_FS_CLIENT_O_DIRECT) != 0;
    // Runs before the mutex is taken, so the caller's pages are faulted in without it. They are
    // touched for writing because the read stores into them. A last argument of 0 skips the
    // alignment check for buffered reads. The early returns up to here need no buffer release,
    // since segments are allocated only by the describe step.
    if (long err = orv_kernel_fs_client_file_buffer_ready(&b, holder, pos, count, true,
                                                          direct ? (orv_uint64_t)0x7fffffff * READ_PAGE : 0);
        err != 0)
        return err;

    orv_fs_client_packed_args_t *pa = orv_kernel_fs_client_file_args(node, ORV_FS_CLIENT_OP__READ);
    if (pa == nullptr)
        return orv_kernel_fs_client_file_fail(ORV_E_NOMEM);
    long result = 0;
    orv_uint64_t remaining = count;
    // The mutex is not held on this path, hence the jump past the unlock. -ERESTARTSYS lets the
    // kernel restart the system call after the signal.
    if (mutex_lock_interruptible(&inode->i_mutex) != 0) {
        orv_kernel_fs_client_file_exception(ORV_FS_CLIENT_E_INTERRUPTED);
        result = -ERESTARTSYS;
        goto put;
    }
    // Done once per attempt: the engine moves b.io forward as it delivers, so later pieces and
    // retries must go on with the same description.
    if ((result = orv_kernel_fs_client_file_buffer_describe(&b, VERIFY_WRITE)) != 0) {
        orv_kernel_fs_client_file_exception(result == -EFAULT ? (orv_status_t)ORV_FS_CLIENT_E_FAULT
                                                              : (orv_status_t)ORV_E_NOMEM);
        goto unlock;
    }
    if ((result = orv_kernel_fs_client_file_ucreds_into(priv, pa)) != 0)
        goto unlock;
    {
        const bool ra = readahead_on(mp);
        orv_uint64_t ra_offset = 0, ra_count = 0;
        bool window = true; /* a new window for this piece; a retry keeps the offset */
        while (remaining > 0) {
            // A retry must not compute a second window. last_read_page has not moved yet, so an
            // unchanged position would double the window again, and an advanced one could pass for
            // a random read and shrink it.
            if (window && ra) {
                // The unit is in pages; 16 pages are 64 KiB. It must not be 0, because read_window
                // divides by it.
                const orv_uint64_t unit =
                    node->sys_specific.readahead_unit != 0 ? node->sys_specific.readahead_unit : 16;
                orv_kernel_fs_client_file_read_window(priv, unit, mp->readahead_max_size, pos, remaining, &ra_offset,
                                                      &ra_count);
            }
            window = true;
            pa->op_word0 = 0;
            pa->offset = pos;
            pa->length = count < remaining ? count : remaining;
            // Coherent access is asked for anew on every turn, and with it the callback type and
            // the lengths given to the engine.
            pa->coherent_req.type = ORV_FS_CLIENT_COHERENT_CB;
            orv_status_t rc = orv_fs_client_coherent_get(pa, 0, nullptr, nullptr, nullptr);
            if (rc == ORV_OK)
                orv_kernel_fs_client_cache_data_revalidate(node);
            orv_uint64_t cached = 0, stored = 0, obj_flags = 0;
            if (rc == ORV_OK)
                rc = engine_lengths(pa, node, &cached, &stored, &obj_flags);
            // Any of the three steps above ends up here. A failure after earlier pieces were read
            // returns the failure, not the bytes so far, and leaves *ppos alone.
            if (rc != ORV_OK) {
                result = orv_kernel_fs_client_file_fail(rc);
                break;
            }
            orv_fs_client_llapi_io_read_t *rd = orv_fs_client_llapi_io_read_of(pa);
            // Cleared on every turn, as the retry path and the success path both take
            // length_completed from it.
            memset(static_cast<void *>(rd), 0, sizeof(*rd));
            rd->flags = direct ? (orv_uint32_t)ORV_FS_CLIENT_LLAPI_IO_F_DIRECT_IO : 0u;
            rd->offset = pos;
            rd->length = remaining;
            rd->readahead_count = ra_count;
            rd->readahead_offset = ra_offset;
            // Real windows start at a multiple of 4096, so an offset of 1 cannot be mistaken for
            // one. It marks the first read on a tiled mount, where ra_offset and ra_count are 0.
            if (mp != nullptr && mp->tile_size != 0 && priv->first_read)
                rd->readahead_offset = 1;
            rd->end_of_previous_read = priv->last_read_page * READ_PAGE;
            rd->memio = &b.io;
            rd->cb_type = pa->coherent[0].cb_type;
            rd->obj_cached_length = cached;
            rd->obj_storage_length = stored;
            rd->obj_flags = obj_flags;
            orv_fs_client_bg_holder_attach_packed_args(holder, pa);
            rc = orv_fs_client_llapi_io_read(pa, nullptr, nullptr, nullptr);
            // Would-block retries have no limit except a signal; memory shortages are limited by
            // the count and are not tested for signals here.
            if (rc == ORV_FS_CLIENT_E_MAY_BLOCK || (rc == ORV_E_NOMEM && pa->retry_count <= READ_RETRIES)) {
                if (rc == ORV_FS_CLIENT_E_MAY_BLOCK && orv_interrupted_impsig()) {
                    result = orv_kernel_fs_client_file_fail(ORV_FS_CLIENT_E_INTERRUPTED);
                    break;
                }
                pa->retry_count++;
                // The inode's mutex stays held across the yield.
                yield();
                /* What the engine delivered before it was sent back (the
                 * buffer moved on by it): the retry reads on from there. */
                pos += rd->length_completed;
                // Clamped so that the unsigned count cannot wrap. If it reaches 0 here, the loop
                // ends as a success.
                remaining -= rd->length_completed < remaining ? rd->length_completed : remaining;
                ra_count = 0; /* nothing more ahead */
                window = false;
                continue;
            }
            if (rc != ORV_OK) {
                result = orv_kernel_fs_client_file_fail(rc);
                break;
            }
            const orv_uint64_t n = rd->length_completed;
            pos += n;
            if (ra) {
                /* The readahead the engine started (it leaves 0 when it
                 * started none, one being in flight): an end counted from
                 * what was asked would mark pages never read ahead as
                 * ahead, and the reads after it would fetch them one
                 * request at a time. */
                priv->last_ra_end = (ra_offset + rd->readahead_count) / READ_PAGE;
                // This is the page of the next byte, which read_window compares with the next
                // read's position: after a read ending at 8192 it is 2. The tiled branch below
                // stores the page of the last byte instead, 1 in the same case.
                priv->last_read_page = pos / READ_PAGE;
            } else if (mp != nullptr && mp->tile_size != 0) {
                priv->last_read_page = (pos - 1) / READ_PAGE;
                priv->first_read = 0;
            }
            remaining -= n;
            // The bytes of earlier pieces are still returned: of 10000 asked for, with 6000 before
            // the end, remaining stays 4000 and the result is 6000.
            if (n == 0)
                break; /* end of file */
            if (remaining > 0)
                orv_kernel_fs_client_file_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__READ__RESTART_SYSCALL, node,
                                                pos, remaining);
        }
    }
    // Detached before pa is put below, so that the holder does not keep a pointer to released
    // arguments.
    orv_fs_client_bg_holder_attach_packed_args(holder, nullptr);
    if (pa->ucreds != nullptr)
        orv_sec_ucreds_drop(&pa->ucreds);
unlock:
    mutex_unlock(&inode->i_mutex);
put:
    orv_fs_client_packed_args_put(pa);
    orv_kernel_fs_client_file_buffer_release(&b);
    if (result == 0) {
        result = (long)(count - remaining);
        *ppos = (loff_t)pos;
    }
    orv_kernel_fs_client_file_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__READ__STOP, node, pos,
                                    (orv_uint64_t)result);
    return result;
}

} // namespace

// Sizes the next readahead from the previous reads; priv->ra_window is in pages, the outputs in
// bytes. With a unit of 16, ra_max of 1 MiB and 4096-byte reads from 0, the first read asks for
// 61440 bytes at 4096, up to the 64 KiB boundary. If the engine starts all of it, last_ra_end is
// 16, and the second read doubles the window to 32 pages and asks for 131072 bytes at 65536.
void orv_kernel_fs_client_file_read_window(orv_kernel_fs_client_file_priv_data_t *priv, orv_uint64_t unit,
                                           orv_uint64_t ra_max, orv_uint64_t pos, orv_uint64_t remaining,
                                           orv_uint64_t *ra_offset, orv_uint64_t *ra_count)
{
    const orv_uint64_t end = pos + remaining;
    orv_uint64_t w = priv->ra_window;
    // A read at offset 0 starts afresh whatever came before. The count reaches to the next unit
    // boundary, and is a whole unit when the read ends on one.
    if (pos == 0 || w == 0) {
        w = unit;
        *ra_offset = round_up(end);
        *ra_count = unit * READ_PAGE - end % (unit * READ_PAGE);
    } else if (pos / READ_PAGE == priv->last_read_page) {
        // Doubling stops at ra_max: 1 MiB caps the window at 256 pages.
        w = 2 * w < ra_max / READ_PAGE ? 2 * w : ra_max / READ_PAGE;
        // New readahead begins where the last one ended, so nothing is asked for twice. Once that
        // end is more than ra_max past this read, nothing more is asked for.
        const orv_uint64_t last_end = priv->last_ra_end * READ_PAGE;
        *ra_count = last_end > end + ra_max ? 0 : w * READ_PAGE;
        *ra_offset = last_end > round_up(end) ? last_end : round_up(end);
    } else {
        // Not sequential: no readahead, and half a unit is remembered, so that one sequential read
        // afterwards is back at a full unit (8 pages, then 16).
        w = unit / 2;
        *ra_count = 0;
        *ra_offset = round_up(end);
    }
    priv->ra_window = w;
}

long orv_kernel_fs_client_file_fops_read_worker_bottom(struct file *file, char *buf, const struct iovec *iov,
                                                       size_t count, loff_t *ppos, orv_fs_client_bg_holder_t *holder)
{
    return orv_kernel_fs_client_file_rw_bottom(file, buf, iov, count, ppos, holder, &orv_fs_client_opstats_syscall.read,
                                               read_attempt);
}

long orv_kernel_fs_client_file_fops_read_worker_top(struct file *file, char *buf, const struct iovec *iov,
                                                    size_t count, loff_t *ppos)
{
    return orv_kernel_fs_client_file_rw_top(file, ORV_FS_CLIENT_BG_SYSCALL_TYPE__READ, buf, iov, count, ppos);
}

ssize_t orv_kernel_fs_client_file_fops_read(struct file *file, char *buf, size_t count, loff_t *ppos)
{
    // A null vector marks the one-piece form; the buffer is then described by buf and count.
    return orv_kernel_fs_client_file_fops_read_worker_top(file, buf, nullptr, count, ppos);
}

ssize_t orv_kernel_fs_client_file_fops_aio_read(struct kiocb *iocb, const struct iovec *iov, unsigned long nr_segs,
                                                loff_t pos)
{
    return orv_kernel_fs_client_file_aio(orv_kernel_fs_client_file_fops_read_worker_top, iocb, iov, nr_segs, pos);
}
