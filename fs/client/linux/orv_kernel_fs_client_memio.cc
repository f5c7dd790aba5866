/* Copies between cache pages and the caller's buffer: a kernel buffer in
 * one piece, a user buffer in pieces cut at its page boundaries, across
 * the caller's segments in order when it has them. */
#include <string.h>

#include "common/orv_error.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_data.h"

namespace {

constexpr orv_uint64_t MEMIO_PAGE = 4096;

// Start of the caller's flat buffer. It is meaningful only when the request has no segment list,
// since segments bring their own base addresses.
char *caller_base(const orv_kernel_fs_client_memio_t *io)
{
    return static_cast<char *>(io->kind == ORV_KERNEL_FS_CLIENT_MEMIO_USER ? io->user_buf : io->kernel_buf);
}

/* One chunk in either direction; user is the caller's side. */
orv_status_t chunk(orv_kernel_fs_client_memio_t *io, char *user, char *cache, orv_uint64_t length, bool to_caller,
                   orv_uint64_t *copied)
{
    // Kernel memory needs no fault handling, so the whole length goes in one memcpy. The copied
    // count is added to and not set, so whoever calls this must have initialised it.
    if (io->kind != ORV_KERNEL_FS_CLIENT_MEMIO_USER) {
        if (to_caller)
            memcpy(user, cache, length);
        else
            memcpy(cache, user, length);
        *copied += length;
        return ORV_OK;
    }
    while (length > 0) {
        // Bytes left in the user page. For an address ending in 0xff0 and a length of 100, the
        // first piece is 16 bytes and the second 84, starting on a page boundary.
        const orv_uint64_t room = MEMIO_PAGE - ((uintptr_t)user & (MEMIO_PAGE - 1));
        const orv_uint64_t piece = room < length ? room : length;
        // Yields between pieces, and the user copy itself may sleep on a page fault, so no spin
        // lock may be held here.
        cond_resched();
        const unsigned long left = to_caller ? copy_to_user(user, cache, piece) : copy_from_user(cache, user, piece);
        // A non-zero result is the number of bytes not copied. The failed piece is left out of the
        // count even if part of it arrived, so copied covers complete pieces only.
        if (left != 0)
            return ORV_FS_CLIENT_E_FAULT;
        *copied += piece;
        user += piece;
        cache += piece;
        length -= piece;
    }
    return ORV_OK;
}

/* The request's bytes from req_offset on against the cache side. */
orv_status_t copy(orv_kernel_fs_client_memio_t *io, orv_uint64_t req_offset, char *cache, orv_uint64_t length,
                  bool to_caller, orv_uint64_t *copied)
{
    *copied = 0;
    // Offsets are relative to the position, which moves forward as transactions complete.
    orv_uint64_t off = req_offset + io->position;
    if (io->segments == nullptr)
        return chunk(io, caller_base(io) + off, cache, length, to_caller, copied);
    orv_uint32_t i = 0;
    // Skips the segments that lie wholly before the offset. With lengths 100, 50 and 200 and
    // offset 120, it stops at segment 1 with 20 left. Empty segments are stepped over too.
    while (i < io->nsegments && off >= io->segments[i].length)
        off -= io->segments[i++].length;
    // Only the first segment starts at an inner offset; the loop resets it to 0 for the rest.
    // Continuing the example, 60 bytes take 30 from segment 1 and 30 from segment 2.
    for (; length > 0 && i < io->nsegments; i++, off = 0) {
        const orv_uint64_t room = io->segments[i].length - off;
        const orv_uint64_t piece = room < length ? room : length;
        orv_status_t rc =
            chunk(io, reinterpret_cast<char *>((uintptr_t)io->segments[i].base) + off, cache, piece, to_caller, copied);
        // Bytes moved from earlier segments remain counted in copied, so the caller can see how
        // far the request got.
        if (rc != ORV_OK)
            return rc;
        cache += piece;
        length -= piece;
    }
    /* The request runs past the caller's last segment. */
    return length == 0 ? ORV_OK : ORV_FS_CLIENT_E_FAULT;
}

} // namespace

// Works on the address it is given: neither the segments nor the position are applied, and io only
// selects the kind of copy. The count in copied is added to, so set it beforehand.
orv_status_t orv_fs_client_copy_cache_to_callers(const void *src, orv_kernel_fs_client_memio_t *io, void *dst,
                                                 orv_uint64_t length, orv_uint64_t *copied)
{
    // The cast drops const only to fit the helper shared by both directions; with to_caller true
    // the cache side is just read.
    return chunk(io, static_cast<char *>(dst), static_cast<char *>(const_cast<void *>(src)), length, true, copied);
}

orv_status_t orv_fs_client_copy_caller_to_cache(orv_kernel_fs_client_memio_t *io, const void *src, void *dst,
                                                orv_uint64_t length, orv_uint64_t *copied)
{
    return chunk(io, static_cast<char *>(const_cast<void *>(src)), static_cast<char *>(dst), length, false, copied);
}

orv_status_t orv_kernel_fs_client_memio_copy_cache_to_callers_data(struct page *, const void *src,
                                                                   orv_uint64_t src_offset,
                                                                   orv_kernel_fs_client_memio_t *io,
                                                                   orv_uint64_t req_offset, orv_uint64_t length,
                                                                   orv_uint64_t *copied)
{
    // The cache side is reached through src alone, which must already be a usable kernel address.
    // The page argument is not used.
    char *cache = static_cast<char *>(const_cast<void *>(src)) + src_offset;
    return copy(io, req_offset, cache, length, true, copied);
}

orv_status_t orv_kernel_fs_client_memio_copy_caller_to_cache_buffers(struct page *, orv_kernel_fs_client_memio_t *io,
                                                                     orv_uint64_t req_offset, void *dst,
                                                                     orv_uint64_t dst_offset, orv_uint64_t length,
                                                                     orv_uint64_t *copied)
{
    return copy(io, req_offset, static_cast<char *>(dst) + dst_offset, length, false, copied);
}

void orv_kernel_fs_client_memio_update_from_transaction(orv_kernel_fs_client_memio_t *io, orv_uint64_t bytes)
{
    // After this, request offset 0 means the first byte not yet transferred, so callers must not
    // add the finished bytes to their offsets again.
    io->position += bytes;
}

orv_status_t orv_kernel_fs_client_memio_copy_data(const void *src, orv_uint32_t length,
                                                  orv_kernel_fs_client_memio_t *io)
{
    // The count is discarded, so a partial copy shows only as the fault status. It needs no
    // initial value because the segment walk zeroes it.
    orv_uint64_t copied;
    return orv_kernel_fs_client_memio_copy_cache_to_callers_data(nullptr, src, 0, io, 0, length, &copied);
}

orv_status_t orv_kernel_fs_client_cache_data_user_lookup(orv_kernel_fs_client_memio_t *io, orv_uint64_t offset,
                                                         orv_uint32_t flags, struct page **page_out)
{
    const unsigned long addr = (unsigned long)(uintptr_t)(caller_base(io) + io->position + offset);
    struct mm_struct *mm = current->mm;
    if (mm == nullptr) /* a kernel thread has no user memory */
        return ORV_FS_CLIENT_E_FAULT;
    // get_user_pages requires mmap_sem to be held while it walks the address space. The address is
    // rounded down to its page, so 0x5012 looks up the page at 0x5000, and bit 0 of flags asks for
    // write access.
    down_read(&mm->mmap_sem);
    int pinned = get_user_pages(current, mm, addr & ~(MEMIO_PAGE - 1), 1, (flags & 1) ? 1 : 0, 0, page_out, nullptr);
    up_read(&mm->mmap_sem);
    // Zero or a negative errno means that nothing was pinned, and page_out is then null. On
    // success the caller owns the page reference and must drop it with put_page.
    if (pinned != 1) {
        if (pinned > 0)
            put_page(*page_out);
        *page_out = nullptr;
        return ORV_FS_CLIENT_E_FAULT;
    }
    cond_resched();
    return ORV_OK;
}
