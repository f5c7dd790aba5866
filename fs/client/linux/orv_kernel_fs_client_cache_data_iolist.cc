/* Gathering pages into chains of I/O lists for one storage operation: a
 * page joins a list it directly follows or precedes within one stripe
 * chunk, else gets a one-page list of its own in offset order. */
#include "common/orv_error.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_data.h"

namespace {

constexpr orv_uint64_t PAGE = 4096;
constexpr orv_uint8_t AGG_GRP_RAID5_LEFT = 6;

// The RAID 10 multiple is chosen only for a RAID 5 left layout of width 2; every other type or
// width takes the general one.
orv_uint64_t stripe_multiple(const orv_fs_client_cache_orvnode_t *node)
{
    const orv_agg_layout_hdr_t &h = node->attribs.layout_hdr;
    if (h.type == AGG_GRP_RAID5_LEFT && h.hdr.grp_raid5_left.rg_width == 2)
        return orv_fs_client_llapi_io__write_stripe_multiple_raid10;
    return orv_fs_client_llapi_io__write_stripe_multiple;
}

using iolist_t = orv_fs_client_llapi_io_list_t;

/* A page's list item is loaded when the page holds its data. */
orv_uint32_t loaded(struct page *page) { return PageUptodate(page) ? 1 : 0; }

orv_status_t one_page_list(orv_fs_client_cache_orvnode_t *node, struct page *page, iolist_t **out)
{
    // The cast comes before the multiply so that the offset is formed in 64 bits: page 0x100000
    // starts at 4 GiB, which 32 bits cannot hold.
    return orv_fs_client_llapi_io_create_iolist(node, (orv_uint64_t)page->index * PAGE, PAGE, page, loaded(page),
                                                ORV_FS_CLIENT_IOLIST__SYNC, -1, out);
}

struct page *first_page(iolist_t *l)
{
    // Relies on cache_data being the page handed over at creation. Pages join a list only within
    // one chunk, so this page tells the chunk of the whole list.
    return static_cast<struct page *>(orv_fs_client_llapi_io_iolist_first_item(l)->cache_data);
}

} // namespace

orv_uint64_t orv_kernel_fs_client_cache_data_stripe_chunk_pages(orv_uint64_t preferred_pages, orv_uint64_t multiple)
{
    /* In 64 bits, and never 0: a chunk is at least one page. */
    const orv_uint64_t chunk = preferred_pages * multiple;
    // The caller divides by this result, so a product of 0 has to become 1.
    return chunk < 1 ? 1 : chunk;
}

orv_status_t orv_kernel_fs_client_cache_data_add_buffer_to_iolist(orv_fs_client_cache_orvnode_t *node,
                                                                  orv_uint32_t flags, struct page *page,
                                                                  orv_fs_client_llapi_io_list_t **head)
{
    return orv_kernel_fs_client_cache_data_add_buffer_to_iolist_at_tail(node, flags, page, head, nullptr);
}

// The chain must be in ascending offset order, and a non-null *tail must be its last list. A null
// *tail means not known yet and is filled in. When a new list cannot be created, the chain stays
// as it was.
orv_status_t orv_kernel_fs_client_cache_data_add_buffer_to_iolist_at_tail(orv_fs_client_cache_orvnode_t *node,
                                                                          orv_uint32_t flags, struct page *page,
                                                                          orv_fs_client_llapi_io_list_t **head,
                                                                          orv_fs_client_llapi_io_list_t **tail)
{
    iolist_t *first = *head;
    if (first == nullptr) {
        orv_status_t rc = one_page_list(node, page, head);
        if (rc == ORV_OK && tail != nullptr)
            *tail = *head;
        return rc;
    }
    const orv_uint64_t chunk = orv_kernel_fs_client_cache_data_stripe_chunk_pages(
        orv_kernel_fs_client_cache_data_preferred_io_pages(node), stripe_multiple(node));
    const orv_uint64_t index = page->index;
    // With a chunk of 16 pages, page 37 gives chunk_first 32 and chunk_last 47.
    const orv_uint64_t chunk_first = index / chunk * chunk, chunk_last = chunk_first + chunk - 1;
    // Both ends are inclusive: page 2 covers 8192 to 12287, hence the + 1 in the adjacency tests.
    const orv_uint64_t at = index * PAGE, end = at + PAGE - 1;

    /* A page past the tail can only join the tail or follow it: the walk
     * from the head would find the same. */
    iolist_t *l = first, *last = nullptr;
    if (tail != nullptr && *tail != nullptr && at > (*tail)->end_address) {
        last = *tail;
        l = last;
        const orv_uint64_t buf_index = first_page(l)->index;
        if (at == l->end_address + 1 && buf_index >= chunk_first && buf_index <= chunk_last)
            return orv_fs_client_llapi_io_expand_iolist(l, at, PAGE, page, loaded(page));
        // A null l with last set to the tail skips the walk and leads to the append below.
        l = nullptr;
    }
    for (; l != nullptr; last = l, l = l->next) {
        const orv_uint64_t buf_index = first_page(l)->index;
        const bool adjacent = at == l->end_address + 1 || end + 1 == l->base_address;
        // With 16-page chunks, page 16 does not join a list ending at page 15, since the chunks
        // differ. A page between two lists joins the lower one if the chunk allows, as the walk
        // stops at the first match.
        if (adjacent && buf_index >= chunk_first && buf_index <= chunk_last) {
            orv_status_t rc = orv_fs_client_llapi_io_expand_iolist(l, at, PAGE, page, loaded(page));
            if (rc != ORV_OK)
                return rc;
            break;
        }
        if (end < l->base_address) {
            iolist_t *fresh;
            orv_status_t rc = one_page_list(node, page, &fresh);
            if (rc != ORV_OK)
                return rc;
            // The new list is linked only after its creation succeeded, and l->prev is read before
            // it is overwritten.
            fresh->next = l;
            fresh->prev = l->prev;
            if (l->prev != nullptr)
                l->prev->next = fresh;
            l->prev = fresh;
            if (l == first)
                first = fresh;
            break;
        }
    }
    if (l == nullptr) {
        iolist_t *fresh;
        orv_status_t rc = one_page_list(node, page, &fresh);
        if (rc != ORV_OK)
            return rc;
        // The chain is not empty here, so last is set, either by the walk or by the tail shortcut.
        fresh->prev = last;
        last->next = fresh;
        if (tail != nullptr)
            *tail = fresh;
    } else if (tail != nullptr && *tail == nullptr) {
        // Joining a list or inserting before one leaves the last list in place, so a tail already
        // known stays valid and only a null one needs this walk.
        for (*tail = first; (*tail)->next != nullptr; *tail = (*tail)->next) {
        }
    }
    (void)flags; /* the chain's end is read from its tail (orv_kernel_fs_client_cache_data_chain_end) */
    *head = first;
    return ORV_OK;
}

// The head must not be null. Since the lists are in offset order, the last one holds the highest
// address, returned as an inclusive end.
orv_uint64_t orv_kernel_fs_client_cache_data_chain_end(const orv_fs_client_llapi_io_list_t *head)
{
    while (head->next != nullptr)
        head = head->next;
    return head->end_address;
}
