/*
 * What read(2) and write(2) share: the caller's buffer (one piece or the
 * segments of a vector) made present and described for the engines, and
 * the frame of their workers (statistic, lost locks, admission, the
 * attempts on memory shortage, the caller's position, the background
 * call).
 */
#include <string.h>

#include "common/orv_error.h"
#include "fs/client/linux/orv_kernel_fs_client_admit.h"
#include "fs/client/linux/orv_kernel_fs_client_file_call.h"
#include "fs/client/orv_fs_client_llapi_lock.h"

namespace {
constexpr orv_uint64_t RW_PAGE = 4096;
// Counts calls, not repeats: the fifth -ENOMEM is the last.
constexpr int ATTEMPTS = 5;

// Writes back the very byte it read, so a page is faulted in for writing without its contents
// changing. The copy functions return the number of bytes not copied, hence the tests for 0.
bool touch(char *at, bool writable)
{
    char c;
    return copy_from_user(&c, at, 1) == 0 && (!writable || copy_to_user(at, &c, 1) == 0);
}
} // namespace

// Allocates nothing. For a single piece b->iov points into *b itself, so the structure must not be
// copied or moved afterwards.
void orv_kernel_fs_client_file_buffer_init(orv_kernel_fs_client_file_buffer_t *b, char *buf, const struct iovec *iov,
                                           size_t count)
{
    memset(b, 0, sizeof(*b));
    b->one.iov_base = buf;
    b->one.iov_len = count;
    b->iov = iov != nullptr ? iov : &b->one;
    b->n = 1;
    // Takes only the segments needed to cover count: lengths 100, 200, 300 with a count of 250
    // give n = 2. The lengths must add up to at least count, or the loop runs past the vector. A
    // count of 0 gives n = 0, which is why callers return before describing an empty request.
    if (iov != nullptr)
        for (size_t seen = b->n = 0; seen < count; b->n++)
            seen += iov[b->n].iov_len;
}

bool orv_kernel_fs_client_file_buffer_prefault(const orv_kernel_fs_client_file_buffer_t *b, bool writable)
{
    for (unsigned long i = 0; i < b->n; i++) {
        char *base = static_cast<char *>(b->iov[i].iov_base);
        const size_t len = b->iov[i].iov_len;
        // Without this, base + len - 1 would touch the byte before the segment.
        if (len == 0)
            continue;
        // Touches the first byte, then the start of each further page: from 0x1ff0 with length
        // 0x1020 that is 0x1ff0, 0x2000 and 0x3000.
        for (uintptr_t at = (uintptr_t)base; at < (uintptr_t)base + len; at = (at & ~(RW_PAGE - 1)) + RW_PAGE)
            if (!touch(reinterpret_cast<char *>(at), writable))
                return false;
        if (!touch(base + len - 1, writable))
            return false;
    }
    return true;
}

bool orv_kernel_fs_client_file_buffer_direct_aligned(const orv_kernel_fs_client_file_buffer_t *b, orv_uint64_t pos,
                                                     size_t count, orv_uint64_t max)
{
    if (count > max)
        return false;
    for (unsigned long i = 0; i < b->n; i++) {
        // Address and file position must have the same offset within a page, segment by segment.
        // At position 512 a base ending in 0x200 passes; if that segment is 3584 bytes long, the
        // next one must start on a page boundary.
        if (((uintptr_t)b->iov[i].iov_base & (RW_PAGE - 1)) != (pos & (RW_PAGE - 1)))
            return false;
        pos += b->iov[i].iov_len;
    }
    return true;
}

long orv_kernel_fs_client_file_buffer_ready(const orv_kernel_fs_client_file_buffer_t *b,
                                            orv_fs_client_bg_holder_t *holder, orv_uint64_t pos, size_t count,
                                            bool writable, orv_uint64_t direct_max)
{
    // The sum is unsigned and becomes negative as loff_t from 2^63 on, so position
    // 0x7ffffffffffff000 with 4096 bytes is refused and with 4095 bytes passes.
    if ((loff_t)(pos + count) < 0)
        return orv_kernel_fs_client_file_fail(ORV_FS_CLIENT_E_FBIG);
    bool present = false;
    // The bottom worker may be running in a background thread, while the pages belong to the
    // caller, so the touching is done in the caller's context. If that cannot be had, the call
    // ends with -EIO and not as a bad buffer.
    if (!orv_kernel_fs_client_file_in_caller(holder,
                                             [&] { present = orv_kernel_fs_client_file_buffer_prefault(b, writable); }))
        return -EIO;
    if (!present)
        return orv_kernel_fs_client_file_fail(ORV_FS_CLIENT_E_FAULT);
    if (direct_max != 0 && !orv_kernel_fs_client_file_buffer_direct_aligned(b, pos, count, direct_max))
        return -EINVAL;
    return 0;
}

long orv_kernel_fs_client_file_buffer_describe(orv_kernel_fs_client_file_buffer_t *b, int access)
{
    // access_ok checks address ranges only; whether the pages can be reached is what the prefault
    // found out.
    for (unsigned long i = 0; i < b->n; i++)
        if (!access_ok(access, b->iov[i].iov_base, b->iov[i].iov_len))
            return -EFAULT;
    orv_kernel_fs_client_memio_t *io = &b->io;
    memset(io, 0, sizeof(*io));
    // With the address limit raised to the kernel's, the pointers are kernel addresses, and the
    // engines must be told so.
    const bool user = get_fs().seg == USER_DS.seg;
    io->kind = user ? ORV_KERNEL_FS_CLIENT_MEMIO_USER : ORV_KERNEL_FS_CLIENT_MEMIO_KERNEL;
    if (user)
        io->user_buf = b->iov[0].iov_base;
    else
        io->kernel_buf = b->iov[0].iov_base;
    // A single piece needs no segment list; nsegments stays 0 from the memset.
    if (b->iov == &b->one)
        return 0;
    // A vector of one segment uses the slot inside *b and so cannot fail for lack of memory.
    // Longer ones are allocated and belong to *b until the release.
    b->segs = b->n > 1 ? static_cast<orv_kernel_fs_client_memio_segment_t *>(
                             kmalloc(b->n * sizeof(*b->segs), GFP_KERNEL))
                       : &b->one_seg;
    // -ENOMEM makes the bottom worker repeat the whole attempt.
    if (b->segs == nullptr)
        return -ENOMEM;
    for (unsigned long i = 0; i < b->n; i++)
        b->segs[i] = {(orv_uint64_t)(uintptr_t)b->iov[i].iov_base, (orv_uint64_t)b->iov[i].iov_len};
    io->segments = b->segs;
    io->nsegments = (orv_uint32_t)b->n;
    return 0;
}

void orv_kernel_fs_client_file_buffer_release(orv_kernel_fs_client_file_buffer_t *b)
{
    // one_seg is part of *b and must not be freed. Clearing the pointer makes a second release
    // harmless.
    if (b->segs != nullptr && b->segs != &b->one_seg)
        kfree(b->segs);
    b->segs = nullptr;
}

// Runs attempt between admission and completion, on a private copy of the position. Lost locks are
// checked before admission, so that path has nothing to complete. The transition to almost done
// and the end of the statistic happen on every path.
long orv_kernel_fs_client_file_rw_bottom(struct file *file, char *buf, const struct iovec *iov, size_t count,
                                         loff_t *ppos, orv_fs_client_bg_holder_t *holder, orv_opstat_t *stat,
                                         orv_kernel_fs_client_file_attempt_t attempt)
{
    struct inode *inode = orv_kernel_fs_client_file_inode(file);
    orv_fs_client_cache_orvnode_t *node = orv_kernel_fs_client_orvnode_of(inode);
    orv_timer_cc64_t timer;
    orv_opstat_begin_op(&timer, stat);
    long result;
    orv_status_t rc = orv_fs_client_llapi_lock_check_error(node);
    if (rc != ORV_OK) {
        orv_kernel_fs_client_file_exception(ORV_LM_E_LEASE_EXPIRED);
        result = -(long)orv_sys_fs_client_errno_convert_rc(rc, ORV_FILE_LINE);
    } else if ((rc = orv_kernel_fs_client_admit_vfs_operation(inode)) != ORV_OK) {
        result = -(long)orv_sys_fs_client_errno_convert_rc(rc, ORV_FILE_LINE);
    } else {
        loff_t pos = 0, at = 0;
        // *ppos is the caller's, so it is read, and later written, in the caller's context.
        if (!orv_kernel_fs_client_file_in_caller(holder, [&] { pos = *ppos; })) {
            result = -EIO;
        } else {
            int attempts = 0;
            do {
                // Each attempt starts again from the original position, whatever the previous one
                // did to its copy. The last result stands if all five run out of memory.
                at = pos;
                result = attempt(file, buf, iov, count, &at, holder);
            } while (result == -ENOMEM && ++attempts < ATTEMPTS);
            if (result == -ENOMEM)
                orv_kernel_fs_client_file_exception(ORV_E_NOMEM);
            /* The caller's position moves only with a success. */
            if (result >= 0 && !orv_kernel_fs_client_file_in_caller(holder, [&] { *ppos = at; }))
                result = -EIO;
        }
        // Pairs with the successful admission above and must be reached by each path inside this
        // branch.
        orv_kernel_fs_client_complete_vfs_operation();
    }
    (void)orv_fs_client_bg_syscall_transition_to_almost_done(holder);
    orv_kernel_fs_client_file_end_op(&timer, stat, result >= 0);
    return result;
}

long orv_kernel_fs_client_file_rw_top(struct file *file, orv_uint32_t type, char *buf, const struct iovec *iov,
                                      size_t count, loff_t *ppos)
{
    return orv_kernel_fs_client_bg_syscall_call(orv_kernel_fs_client_file_node(file), type, nullptr, file, buf,
                                                const_cast<struct iovec *>(iov), count, ppos);
}

ssize_t orv_kernel_fs_client_file_aio(orv_kernel_fs_client_file_top_t top, struct kiocb *iocb,
                                      const struct iovec *iov, unsigned long nr_segs, loff_t pos)
{
    size_t count = 0;
    for (unsigned long i = 0; i < nr_segs; i++)
        count += iov[i].iov_len;
    loff_t at = pos;
    // A null buf goes with the vector. The position is passed as a local copy, and ki_pos takes it
    // over only if bytes were moved, not on 0 or an error.
    const long n = top(iocb->ki_filp, nullptr, iov, count, &at);
    if (n > 0)
        iocb->ki_pos = at;
    return n;
}
