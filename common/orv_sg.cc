/*
 * Scatter-gather walking, copying and duplication.
 */
#include "common/orv_sg.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "common/orv_freelist.h"

namespace {

/* Calls op(chunk, n, done) over length bytes starting offset bytes into the
 * list; an entry exactly as long as the remaining offset is not skipped (it
 * contributes nothing). A zero length never touches the list. */
template <typename Op>
void orv_sg_walk(const orv_sg_entry_t *sg_ptr, orv_uint32_t length, orv_uint32_t offset, Op op)
{
    if (length == 0)
        return;
    ORV_ASSERT(sg_ptr != nullptr);
    // An offset of 6 over entries of 4 and 8 bytes leaves skip at 2 in the second entry. An offset
    // of 4 stays in the first entry, where op then gets a zero-length chunk before the walk moves
    // on.
    size_t skip = offset;
    while (skip > sg_ptr->chunk_size) {
        skip -= sg_ptr->chunk_size;
        sg_ptr = sg_ptr->next;
        ORV_ASSERT(sg_ptr != nullptr);
    }
    size_t done = 0, remaining = length;
    for (;;) {
        // For entries of 4 and 8 bytes, length 6 and offset 3, op sees 1 byte at done 0, then 5
        // bytes at done 1.
        size_t n = sg_ptr->chunk_size - skip;
        if (n > remaining)
            n = remaining;
        op((char *)sg_ptr->buffer + skip, n, done);
        done += n;
        remaining -= n;
        // Returning before the step to the next entry lets a length end exactly at the end of the
        // list without tripping the assertion below.
        if (remaining == 0)
            return;
        // The offset applies to the first chunk only; later entries are used from their start.
        skip = 0;
        sg_ptr = sg_ptr->next;
        ORV_ASSERT(sg_ptr != nullptr);
    }
}

} // namespace

orv_uint32_t orv_sg_measure_buffer(const orv_sg_entry_t *list)
{
    orv_uint32_t n = 0;
    for (; list != nullptr; list = list->next)
        n += (orv_uint32_t)list->chunk_size;
    return n;
}

void orv_sg_mem_zero_with_offset(orv_uint32_t length, orv_sg_entry_t *list, orv_uint32_t offset)
{
    orv_sg_walk(list, length, offset, [](char *chunk, size_t n, size_t) { memset(chunk, 0, n); });
}

orv_status_t orv_sg_mem_zero(orv_uint32_t length, orv_sg_entry_t *list)
{
    orv_sg_mem_zero_with_offset(length, list, 0);
    return ORV_OK;
}

orv_status_t orv_sg_copy_contig_to_sg_with_offset(const void *src, orv_uint32_t length, orv_sg_entry_t *list,
                                                  orv_uint32_t offset)
{
    // The third argument, done, is the running position in the contiguous buffer, so src is read
    // without gaps however the list is split.
    orv_sg_walk(list, length, offset,
                [src](char *chunk, size_t n, size_t done) { memcpy(chunk, (const char *)src + done, n); });
    return ORV_OK;
}

orv_status_t orv_sg_copy_contig_to_sg(const void *src, orv_uint32_t length, orv_sg_entry_t *list)
{
    return orv_sg_copy_contig_to_sg_with_offset(src, length, list, 0);
}

orv_status_t orv_sg_copy_sg_to_contig_with_offset(const orv_sg_entry_t *list, orv_uint32_t length, void *dst,
                                                  orv_uint32_t offset)
{
    orv_sg_walk(list, length, offset,
                [dst](char *chunk, size_t n, size_t done) { memcpy((char *)dst + done, chunk, n); });
    return ORV_OK;
}

orv_status_t orv_sg_copy_sg_to_contig(const orv_sg_entry_t *list, orv_uint32_t length, void *dst)
{
    return orv_sg_copy_sg_to_contig_with_offset(list, length, dst, 0);
}

orv_status_t orv_sg_dup(struct orv_freelist_s *freelist, const orv_sg_entry_t *src, orv_sg_entry_t **dest)
{
    ORV_ASSERT(dest != nullptr);
    ORV_ASSERT(src != nullptr);
    if (freelist != nullptr)
        freelist->lock_proc(freelist);
    // tail addresses the link to fill next, which keeps the copies in source order without a
    // special case for the first one.
    orv_sg_entry_t *head = nullptr, **tail = &head;
    orv_status_t rc = ORV_OK;
    for (const orv_sg_entry_t *e = src; e != nullptr; e = e->next) {
        auto *copy = (orv_sg_entry_t *)(freelist != nullptr
                                            ? freelist->get_proc(freelist, 1, ORV_TRUE, 0, ORV_FILE_LINE)
                                            : orv_malloc(sizeof(orv_sg_entry_t), ORV_MEM_POOL_ID__ORV_MAIN));
        if (copy == nullptr) {
            rc = ORV_E_NOMEM;
            break;
        }
        *copy = *e;
        // The structure copy also brought over the source's link. Clearing it ends the new chain
        // here, so the cleanup below cannot run on into the caller's entries.
        copy->next = nullptr;
        *tail = copy;
        tail = &copy->next;
    }
    // Gives back the copies made so far, to wherever they came from. The loop leaves head null,
    // which is what *dest then receives.
    if (rc != ORV_OK) {
        while (head != nullptr) {
            // The link is read first because the entry no longer belongs to this function once it
            // is given back.
            orv_sg_entry_t *next = head->next;
            if (freelist != nullptr)
                freelist->put_proc(freelist, head, 1, 0, ORV_FILE_LINE);
            else
                orv_free(head, sizeof(*head), ORV_MEM_POOL_ID__ORV_MAIN);
            head = next;
        }
    }
    *dest = head;
    if (freelist != nullptr)
        freelist->unlock_proc(freelist);
    return rc;
}
