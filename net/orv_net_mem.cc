/*
 * Lists, arrays and the net layer's three freelists (address-list
 * elements, subnet-list elements, array headers). Each is a freelist of the
 * common runtime linked through a word inside its items (an element's
 * next, a header's first word), with its statistics in the debug dataset
 * "orvfs: net_mem"; the net layer's start creates them on its shutdown
 * list, whose run at the last stop destroys them.
 */
#include "net/orv_net_mem.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_mem.h"
#include "common/orv_net_addr_wire.h"
#include "common/orv_shutdown.h"
#include "debug/orv_debug_data.h"
#include "net/orv_net.h"
#include "net/orv_net_addr.h"
#include "net/orv_net_addr_offrev.h"

// Moves address, subnet and range records between chained elements and counted arrays. Templates
// taking a pointer to the record member let the element types share one body for counting, copying
// and filling. From list to array the path is count, size the block from the type tags, then copy;
// from array to list, elements are taken one by one and linked at a tail pointer. Old-form arrays
// reach the current form through a temporary list. All of it draws on these three pointers, which
// orv_net_mem_init must fill first.
orv_freelist_t *orv_net_mem_net_addr_freelist = nullptr;
orv_freelist_t *orv_net_mem_net_subnet_freelist = nullptr;
orv_freelist_t *orv_net_mem_array_hdr_freelist = nullptr;

namespace {

// One item large enough for whichever array header is wanted, so the three kinds can share a
// freelist. Its first word doubles as the free link, so a header's content is lost once it is put
// back.
typedef union orv_net_array_hdr_u {
    orv_net_addr_a current;
    orv_net_addr_v1_a old;
    orv_net_addr_range_a range;
} orv_net_array_hdr_t;

// Describes one freelist to create. flp is the address of the global pointer, not its value,
// because the table is constant while the freelist comes into being only at init.
struct orv_net_fl_desc {
    orv_freelist_t **flp;
    const char *var_name; /* the freelist's name */
    const char *name;     /* its statistics item */
    size_t item_size;
    size_t link_offset;
    size_t max_items;
    size_t initial_items;
};

constexpr orv_uint32_t ORV_NET_FL_CREATE_FLAGS = ORV_FREELIST_FLAG_SLAB_RETRY;
const char *const orv_net_mem_dataset = "orvfs: net_mem";

// The link offset must name a pointer-sized word inside the item. Elements reuse their own next,
// so that field means nothing after a put.
const orv_net_fl_desc orv_net_freelists[] = {
    {&orv_net_mem_net_addr_freelist, "&orv_net_mem_net_addr_freelist", "orv_net_mem_net_addr_freelist",
     sizeof(orv_net_addr_list_t), offsetof(orv_net_addr_list_t, next), 128, 32},
    {&orv_net_mem_net_subnet_freelist, "&orv_net_mem_net_subnet_freelist", "orv_net_mem_net_subnet_freelist",
     sizeof(orv_net_subnet_list_t), offsetof(orv_net_subnet_list_t, next), 128, 32},
    {&orv_net_mem_array_hdr_freelist, "&orv_net_mem_array_hdr_freelist", "orv_net_mem_array_hdr_freelist",
     sizeof(orv_net_array_hdr_t), 0, 12, 8},
};

// The item comes with whatever it held before, and may be null. file and line are passed through;
// ORV_FILE_LINE supplies both arguments at once.
void *orv_net_fl_get(orv_freelist_t *fl, const char *file, int line)
{
    return fl->get_proc(fl, 0, ORV_TRUE, 0, file, line);
}

void orv_net_fl_put(orv_freelist_t *fl, void *item, const char *file, int line)
{
    fl->put_proc(fl, item, 0, 0, file, line);
}

/* Gives back a list chained through its own next pointers (which point at
 * items, not at link words, so the freelist's chain form does not apply). */
template <typename L>
void orv_net_fl_put_chain(orv_freelist_t *fl, L *item, const char *file, int line)
{
    while (item != nullptr) {
        // Read next before the put: the freelist links free items through this same word.
        L *next = item->next;
        orv_net_fl_put(fl, item, file, line);
        item = next;
    }
}

} // namespace

orv_status_t orv_net_mem_init(orv_shutdown_list_t *sl)
{
    // Goes first, since the loop below registers each freelist's statistics with the debug data.
    orv_status_t st = orv_debug_data_init_on_shutdown_list(sl);
    if (st != ORV_OK)
        return st;
    // Each freelist goes on sl right after its creation. When a later creation fails, nothing is
    // undone here: the earlier ones go when the caller runs sl.
    for (const orv_net_fl_desc &d : orv_net_freelists) {
        st = _orv_freelist_create(ORV_NET_FL_CREATE_FLAGS, d.item_size, d.max_items, d.initial_items,
                                  ORV_MEM_POOL_ID__ORV_MAIN, nullptr, nullptr, nullptr, d.link_offset, ORV_FILE_LINE,
                                  d.var_name, d.flp);
        // The creation's own status is dropped; the caller sees out of memory whatever the cause.
        if (st != ORV_OK) {
            *d.flp = nullptr;
            return ORV_E_NOMEM;
        }
        st = orv_shutdown_freelist(sl, nullptr, d.flp);
        if (st != ORV_OK)
            return st;
        // No status is taken, so trouble with the statistics does not stop the start.
        _orv_debug_data_freelist_stats_register_name_warn(orv_net_mem_dataset, ORV_FILE_LINE, *d.flp, d.name, sl);
    }
    return ORV_OK;
}

/* ---- list elements ------------------------------------------------------- */

orv_status_t orv_net_addr_list_elem_get(orv_net_addr_list_t **elem)
{
    *elem = nullptr;
    // Tested before the freelist is touched, because its pointer is null until init has run.
    if (!orv_net_is_initted)
        return ORV_E_NOT_INITTED;
    *elem = (orv_net_addr_list_t *)orv_net_fl_get(orv_net_mem_net_addr_freelist, ORV_FILE_LINE);
    return *elem != nullptr ? ORV_OK : ORV_E_NOMEM;
}

orv_status_t orv_net_subnet_list_elem_get(orv_net_subnet_list_t **elem)
{
    *elem = nullptr;
    if (!orv_net_is_initted)
        return ORV_E_NOT_INITTED;
    *elem = (orv_net_subnet_list_t *)orv_net_fl_get(orv_net_mem_net_subnet_freelist, ORV_FILE_LINE);
    return *elem != nullptr ? ORV_OK : ORV_E_NOMEM;
}

void orv_net_addr_list_elem_free(orv_net_addr_list_t *elem)
{
    orv_net_fl_put(orv_net_mem_net_addr_freelist, elem, ORV_FILE_LINE);
}

void orv_net_subnet_list_elem_free(orv_net_subnet_list_t *elem)
{
    orv_net_fl_put(orv_net_mem_net_subnet_freelist, elem, ORV_FILE_LINE);
}

void orv_net_addr_list_free(orv_net_addr_list_t *list)
{
    orv_net_fl_put_chain(orv_net_mem_net_addr_freelist, list, ORV_FILE_LINE);
}

void orv_net_subnet_list_free(orv_net_subnet_list_t *list)
{
    orv_net_fl_put_chain(orv_net_mem_net_subnet_freelist, list, ORV_FILE_LINE);
}

void orv_net_addr_list_free_auto(void *list_ptr)
{
    // The argument is the address of the head pointer, not the list itself; void * only hides that
    // from the compiler.
    orv_net_addr_list_t **pp = (orv_net_addr_list_t **)list_ptr;
    orv_net_addr_list_free(*pp);
    *pp = nullptr;
}

namespace {

template <typename L>
orv_uint32_t orv_net_list_count(const L *list)
{
    orv_uint32_t n = 0;
    for (; list != nullptr; list = list->next)
        n++;
    return n;
}

// Walks the links rather than the elements, so an empty list needs no special case: the link to
// fill is then the head pointer itself. Each call walks the whole list, so building n elements
// this way takes time in the order of n squared.
template <typename L>
void orv_net_list_link_tail(L **list_ptr, L *elem)
{
    elem->next = nullptr;
    while (*list_ptr != nullptr)
        list_ptr = &(*list_ptr)->next;
    *list_ptr = elem;
}

/* Unlinks the last element; null for an empty list. */
template <typename L>
L *orv_net_list_unlink_tail(L **list_ptr)
{
    if (*list_ptr == nullptr)
        return nullptr;
    // Stops at the link that points to the last element. For A, B, C that is B's next; for a
    // single element it is the caller's head pointer, which then becomes null.
    while ((*list_ptr)->next != nullptr)
        list_ptr = &(*list_ptr)->next;
    L *last = *list_ptr;
    *list_ptr = nullptr;
    return last;
}

/* Copies a list under one hold of the freelist's lock; on a missing item
 * every item taken so far goes back and 5 is returned. */
template <typename L, typename R>
orv_status_t orv_net_list_copy(orv_freelist_t *fl, const L *orig, L **copy, R L::*rec)
{
    *copy = nullptr;
    if (!orv_net_is_initted)
        return ORV_E_NOT_INITTED;
    // Exactly this many items are taken, so the original must not grow or shrink before the walk
    // below ends.
    orv_uint32_t n = orv_net_list_count(orig);
    if (n == 0)
        return ORV_OK;
    /* All items at once, or none. */
    void *chain = orv_freelist_get_list(fl, n);
    if (chain == nullptr)
        return ORV_E_NOMEM;
    L *head = nullptr, **tail = &head;
    for (; orig != nullptr; orig = orig->next) {
        L *e = (L *)chain;
        // Step to the next free item before the memset, which wipes the link word inside this one.
        chain = orv_freelist_chain_next(fl, chain);
        memset(e, 0, sizeof(*e));
        e->*rec = orig->*rec;
        *tail = e;
        // tail names the link to fill next: first head, then each copy's next. The copy therefore
        // keeps the order without walking the new list again.
        tail = &e->next;
    }
    *tail = nullptr;
    *copy = head;
    return ORV_OK;
}

} // namespace

orv_uint32_t orv_net_addr_list_count(const orv_net_addr_list_t *list) { return orv_net_list_count(list); }
orv_uint32_t orv_net_subnet_list_count(const orv_net_subnet_list_t *list) { return orv_net_list_count(list); }
orv_uint32_t orv_net_addr_range_list_count(const orv_net_addr_range_list_t *list) { return orv_net_list_count(list); }

orv_status_t orv_net_addr_list_append(orv_net_addr_list_t **list_ptr, const orv_net_addr_t *addr)
{
    // Makes no start test, so the caller must know the layer is running.
    orv_net_addr_list_t *e = (orv_net_addr_list_t *)orv_net_fl_get(orv_net_mem_net_addr_freelist, ORV_FILE_LINE);
    if (e == nullptr)
        return ORV_E_NOMEM;
    e->addr = *addr;
    orv_net_list_link_tail(list_ptr, e);
    return ORV_OK;
}

orv_status_t orv_net_subnet_list_append(orv_net_subnet_list_t **list_ptr, const orv_net_subnet_t *subnet)
{
    orv_net_subnet_list_t *e =
        (orv_net_subnet_list_t *)orv_net_fl_get(orv_net_mem_net_subnet_freelist, ORV_FILE_LINE);
    if (e == nullptr)
        return ORV_E_NOMEM;
    e->subnet = *subnet;
    orv_net_list_link_tail(list_ptr, e);
    return ORV_OK;
}

void orv_net_addr_list_remove_tail(orv_net_addr_list_t **list_ptr, orv_net_addr_t *addr_out)
{
    orv_net_addr_list_t *last = orv_net_list_unlink_tail(list_ptr);
    if (last == nullptr)
        return;
    // Copy the record out while the element is still owned; after the free below the item may be
    // reused.
    if (addr_out != nullptr)
        *addr_out = last->addr;
    orv_net_addr_list_elem_free(last);
}

void orv_net_subnet_list_remove_tail(orv_net_subnet_list_t **list_ptr, orv_net_subnet_t *subnet_out)
{
    orv_net_subnet_list_t *last = orv_net_list_unlink_tail(list_ptr);
    if (last == nullptr)
        return;
    if (subnet_out != nullptr)
        *subnet_out = last->subnet;
    orv_net_subnet_list_elem_free(last);
}

orv_status_t orv_net_addr_list_copy(const orv_net_addr_list_t *orig, orv_net_addr_list_t **copy)
{
    return orv_net_list_copy(orv_net_mem_net_addr_freelist, orig, copy, &orv_net_addr_list_t::addr);
}

orv_status_t orv_net_subnet_list_copy(const orv_net_subnet_list_t *orig, orv_net_subnet_list_t **copy)
{
    return orv_net_list_copy(orv_net_mem_net_subnet_freelist, orig, copy, &orv_net_subnet_list_t::subnet);
}

/* ---- lists to arrays ----------------------------------------------------- */

namespace {

/* Fills dst with one block holding copies of the list's records: the
 * memory family sizes the block from the records' discriminants, which a
 * zeroed scratch copy carries to it (tags copies them). */
template <typename L, typename R, typename A, typename T>
orv_status_t orv_net_list_to_array(const L *list, A *dst, R L::*rec, T tags,
                                   orv_status_t (*alloc)(orv_rpc_arrdim_t, const R *, A **))
{
    if (!orv_net_is_initted)
        return ORV_E_NOT_INITTED;
    // The start test comes first, so a null dst before the start reports ORV_E_NOT_INITTED, not
    // ORV_E_INVAL.
    if (dst == nullptr)
        return ORV_E_INVAL;
    orv_uint32_t count = orv_net_list_count(list);
    // Reset before anything can fail, so an empty list or a failed scratch allocation leaves an
    // empty header, not old content.
    dst->size = 0;
    dst->data = nullptr;
    if (count == 0)
        return ORV_OK;
    size_t scratch_size = count * sizeof(R);
    R *scratch = (R *)orv_malloc(scratch_size, ORV_MEM_POOL_ID__ORV_MAIN);
    if (scratch == nullptr)
        return ORV_E_NOMEM;
    // Fields that tags does not copy must read as zero, since the allocator is handed this array
    // and not the real records.
    memset(scratch, 0, scratch_size);
    orv_uint32_t i = 0;
    for (const L *e = list; e != nullptr; e = e->next)
        tags(&(e->*rec), &scratch[i++]);
    // alloc takes a pointer to a header pointer; dst is not null here, so it is given the caller's
    // header.
    orv_status_t st = alloc(count, scratch, &dst);
    if (st == ORV_OK) {
        i = 0;
        // Whole records now overwrite the elements, tags included. The list must be the same
        // length as when it was counted, or this would run past the block.
        for (const L *e = list; e != nullptr; e = e->next)
            dst->data[i++] = e->*rec;
    }
    // Reached on success and failure alike, with the size used for the allocation.
    orv_free(scratch, scratch_size, ORV_MEM_POOL_ID__ORV_MAIN);
    return st;
}

} // namespace

orv_status_t orv_net_addr_list_to_array_noalloc(const orv_net_addr_list_t *list, orv_net_addr_a *dst)
{
    return orv_net_list_to_array<orv_net_addr_list_t, orv_net_addr_t, orv_net_addr_a>(
        list, dst, &orv_net_addr_list_t::addr,
        [](const orv_net_addr_t *src, orv_net_addr_t *tag) { tag->type = src->type; }, orv_net_addr_a_alloc);
}

orv_status_t orv_net_addr_list_to_array(const orv_net_addr_list_t *list, orv_net_addr_a **dst)
{
    *dst = nullptr;
    if (!orv_net_is_initted)
        return ORV_E_NOT_INITTED;
    // The header is not cleared here; the noalloc form resets size and data before it uses them.
    orv_net_addr_a *hdr = (orv_net_addr_a *)orv_net_fl_get(orv_net_mem_array_hdr_freelist, ORV_FILE_LINE);
    if (hdr == nullptr)
        return ORV_E_NOMEM;
    orv_status_t st = orv_net_addr_list_to_array_noalloc(list, hdr);
    if (st != ORV_OK) {
        orv_net_fl_put(orv_net_mem_array_hdr_freelist, hdr, ORV_FILE_LINE);
        return st;
    }
    *dst = hdr;
    return ORV_OK;
}

orv_status_t orv_net_addr_list_to_array_v1_noalloc(const orv_net_addr_list_t *list, orv_net_addr_v1_a *dst_v1)
{
    if (!orv_net_is_initted)
        return ORV_E_NOT_INITTED;
    // Unlike the current form, an empty list (a null head) is an error here, not an empty array.
    if (list == nullptr || dst_v1 == nullptr)
        return ORV_E_INVAL;
    dst_v1->size = 0;
    dst_v1->data = nullptr;
    orv_status_t st = orv_net_addr_v1_a_alloc(orv_net_addr_list_count(list), &dst_v1);
    if (st != ORV_OK)
        return st;
    orv_uint32_t i = 0;
    for (const orv_net_addr_list_t *e = list; e != nullptr; e = e->next) {
        st = orv_net_addr_v2_t_to_v1_t(&e->addr, &dst_v1->data[i++]);
        if (st != ORV_OK)
            return st;
    }
    return ORV_OK;
}

orv_status_t orv_net_addr_list_to_array_v1(const orv_net_addr_list_t *list, orv_net_addr_v1_a **dst_v1_out)
{
    *dst_v1_out = nullptr;
    if (!orv_net_is_initted)
        return ORV_E_NOT_INITTED;
    orv_net_addr_v1_a *hdr = (orv_net_addr_v1_a *)orv_net_fl_get(orv_net_mem_array_hdr_freelist, ORV_FILE_LINE);
    if (hdr == nullptr)
        return ORV_E_NOMEM;
    // Needed before the call: a null list is refused there before the header is reset, and the
    // failure path below would then free through stale fields.
    hdr->size = 0;
    hdr->data = nullptr;
    orv_status_t st = orv_net_addr_list_to_array_v1_noalloc(list, hdr);
    if (st != ORV_OK) {
        /* The caller gets no header, so a partly filled array goes too. */
        orv_net_addr_v1_a_free(hdr);
        orv_net_fl_put(orv_net_mem_array_hdr_freelist, hdr, ORV_FILE_LINE);
        return st;
    }
    *dst_v1_out = hdr;
    return ORV_OK;
}

orv_status_t orv_net_addr_range_list_to_array_noalloc(const orv_net_addr_range_list_t *list,
                                                      orv_net_addr_range_a *dst)
{
    return orv_net_list_to_array<orv_net_addr_range_list_t, orv_net_addr_range_t, orv_net_addr_range_a>(
        list, dst, &orv_net_addr_range_list_t::range,
        [](const orv_net_addr_range_t *src, orv_net_addr_range_t *tag) {
            // The two ends of a range carry separate types, so both tags are copied.
            tag->addr1.type = src->addr1.type;
            tag->addr2.type = src->addr2.type;
        },
        orv_net_addr_range_a_alloc);
}

/* ---- arrays to lists ----------------------------------------------------- */

namespace {

/* One list element per array element, filled by fill (a status: a failure
 * stops the walk and keeps what was built). */
template <typename A, typename F>
orv_status_t orv_net_array_to_list(const A *array, orv_net_addr_list_t **list_out, const char *file, int line,
                                   F fill)
{
    if (list_out == nullptr)
        return ORV_E_INVAL;
    *list_out = nullptr;
    if (!orv_net_is_initted)
        return ORV_E_NOT_INITTED;
    // A null array counts as an empty one: success with a null list.
    if (array == nullptr)
        return ORV_OK;
    // tail starts at the caller's own pointer, so the list built so far can be reached from
    // *list_out at every step.
    orv_net_addr_list_t **tail = list_out;
    for (orv_rpc_arrdim_t i = 0; i < array->size; i++) {
        orv_net_addr_list_t *e = (orv_net_addr_list_t *)orv_net_fl_get(orv_net_mem_net_addr_freelist, file, line);
        if (e == nullptr) {
            // Running out of items undoes the whole list, while a failing fill further down gives
            // back only the unlinked element and keeps the rest.
            orv_net_fl_put_chain(orv_net_mem_net_addr_freelist, *list_out, file, line);
            *list_out = nullptr;
            return ORV_E_NOMEM;
        }
        // Also makes next null, so the list is properly ended even if the next fill fails.
        memset(e, 0, sizeof(*e));
        orv_status_t st = fill(&array->data[i], &e->addr);
        if (st != ORV_OK) {
            orv_net_fl_put(orv_net_mem_net_addr_freelist, e, file, line);
            return st;
        }
        *tail = e;
        tail = &e->next;
    }
    return ORV_OK;
}

} // namespace

orv_status_t _orv_net_addr_array_to_list(const orv_net_addr_a *array, orv_net_addr_list_t **list_out,
                                         const char *file, int line)
{
    return orv_net_array_to_list(array, list_out, file, line, [](const orv_net_addr_t *src, orv_net_addr_t *dst) {
        *dst = *src;
        return ORV_OK;
    });
}

orv_status_t _orv_net_addr_array_v1_to_list(const orv_net_addr_v1_a *array_v1, orv_net_addr_list_t **list_out,
                                            const char *file, int line)
{
    return orv_net_array_to_list(array_v1, list_out, file, line, orv_net_addr_v1_t_to_v2_t);
}

namespace {

/* The old elements that convert, in order, as a temporary address list. */
orv_status_t orv_net_v1_a_convertible(const orv_net_addr_v1_a *src_v1, orv_net_addr_list_t **list)
{
    *list = nullptr;
    for (orv_rpc_arrdim_t i = 0; i < src_v1->size; i++) {
        orv_net_addr_t addr;
        // An unsupported element is dropped without a trace: three elements with an unsupported
        // one in the middle give a list of two. Empty addresses do convert and are kept.
        if (orv_net_addr_v1_t_to_v2_t(&src_v1->data[i], &addr) != ORV_OK)
            continue;
        // On failure the elements so far stay in *list; both callers free it whatever the status.
        orv_status_t st = orv_net_addr_list_append(list, &addr);
        if (st != ORV_OK)
            return st;
    }
    return ORV_OK;
}

} // namespace

orv_status_t orv_net_addr_v1_a_to_a_noalloc(const orv_net_addr_v1_a *src_v1, orv_net_addr_a *dst)
{
    if (src_v1 == nullptr || dst == nullptr)
        return ORV_E_INVAL;
    orv_net_addr_list_t *list;
    orv_status_t st = orv_net_v1_a_convertible(src_v1, &list);
    // If gathering failed, dst is not written. If no element converted, the list is empty and the
    // result is a success with size 0.
    if (st == ORV_OK)
        st = orv_net_addr_list_to_array_noalloc(list, dst);
    orv_net_addr_list_free(list);
    return st;
}

orv_status_t orv_net_addr_v1_a_to_a(const orv_net_addr_v1_a *src_v1, orv_net_addr_a **dst)
{
    if (dst == nullptr)
        return ORV_E_INVAL;
    *dst = nullptr;
    if (src_v1 == nullptr)
        return ORV_E_INVAL;
    orv_net_addr_list_t *list;
    orv_status_t st = orv_net_v1_a_convertible(src_v1, &list);
    if (st == ORV_OK)
        st = orv_net_addr_list_to_array(list, dst);
    orv_net_addr_list_free(list);
    return st;
}

/* ---- arrays -------------------------------------------------------------- */

orv_status_t _orv_net_addr_array_copy(const orv_net_addr_a *src, orv_net_addr_a *dst, const char *file, int line)
{
    // Clears dst before src is read, so the two must be different headers. size is set only after
    // the copy, so a failed allocation leaves dst empty.
    dst->size = 0;
    dst->data = nullptr;
    if (src->size == 0)
        return ORV_OK;
    size_t sz = (size_t)src->size * sizeof(orv_net_addr_t);
    // The byte count must also be positive as a signed 32-bit number.
    ORV_ASSERT((orv_int32_t)sz > 0);
    dst->data = (orv_net_addr_t *)_orv_malloc_proc(sz, ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN, file, line);
    if (dst->data == nullptr)
        return ORV_E_NOMEM;
    memcpy(dst->data, src->data, sz);
    dst->size = src->size;
    return ORV_OK;
}

void orv_net_addr_array_copy_free(orv_net_addr_a *array)
{
    // The block's byte count is worked out again from size, so size must not be changed between
    // the copy and this call.
    if (array->size != 0)
        orv_free(array->data, (size_t)array->size * sizeof(orv_net_addr_t), ORV_MEM_POOL_ID__ORV_MAIN);
    array->size = 0;
    array->data = nullptr;
}

int orv_net_sort_addr_proc(const void *pa, const void *pb)
{
    const orv_net_addr_t *a = (const orv_net_addr_t *)pa, *b = (const orv_net_addr_t *)pb;
    // The rank decides before any address is compared: other types 0, IPv4 1, IPv6 2.
    auto rank = [](orv_net_addr_type_t t) { return t == ORV_NET_ADDR_TYPE_IPV4 ? 1 : t == ORV_NET_ADDR_TYPE_IPV6 ? 2 : 0; };
    int ra = rank(a->type), rb = rank(b->type);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    if (ra == 1)
        return a->u.ipv4.addr < b->u.ipv4.addr ? -1 : a->u.ipv4.addr > b->u.ipv4.addr ? 1 : 0;
    if (ra == 2) {
        // memcmp promises only a sign, so the result is brought to -1, 0 or 1.
        int r = memcmp(a->u.ipv6.addr.addr, b->u.ipv6.addr.addr, 16);
        return r < 0 ? -1 : r > 0 ? 1 : 0;
    }
    // Two addresses of other types compare equal, whatever they hold.
    return 0;
}

void orv_net_sort_addr_array(orv_net_addr_a *array)
{
    if (array == nullptr || array->size < 2)
        return;
    /* Insertion sort: arrays hold at most a hundred addresses. */
    for (orv_rpc_arrdim_t i = 1; i < array->size; i++) {
        orv_net_addr_t v = array->data[i];
        orv_rpc_arrdim_t j = i;
        // Only a strictly smaller address moves forward, so equal ones keep their order, such as
        // one IPv4 address with two ports. With a below b, [IPv6, b, a] becomes [b, IPv6, a], then
        // [a, b, IPv6].
        while (j > 0 && orv_net_sort_addr_proc(&v, &array->data[j - 1]) < 0) {
            array->data[j] = array->data[j - 1];
            j--;
        }
        array->data[j] = v;
    }
}

void orv_net_addr_array_free_noalloc(orv_net_addr_a *header)
{
    if (header != nullptr)
        orv_net_addr_a_free(header);
}

void orv_net_addr_array_v1_free_noalloc(orv_net_addr_v1_a *header)
{
    if (header != nullptr)
        orv_net_addr_v1_a_free(header);
}

// Takes the header itself, whereas orv_net_addr_array_free_auto takes the address of a header
// pointer. Mixing them up compiles, as both parameters are void *.
void orv_net_addr_array_free_noalloc_auto(void *header) { orv_net_addr_array_free_noalloc((orv_net_addr_a *)header); }

void orv_net_addr_array_v1_free_noalloc_auto(void *header)
{
    orv_net_addr_array_v1_free_noalloc((orv_net_addr_v1_a *)header);
}

void orv_net_addr_array_free(orv_net_addr_a **header_ptr)
{
    if (header_ptr == nullptr || *header_ptr == nullptr)
        return;
    // The elements go first: putting the header back lets the freelist overwrite its first word,
    // and the storage could no longer be found.
    orv_net_addr_a_free(*header_ptr);
    orv_net_fl_put(orv_net_mem_array_hdr_freelist, *header_ptr, ORV_FILE_LINE);
    *header_ptr = nullptr;
}

void orv_net_addr_array_v1_free(orv_net_addr_v1_a **header_ptr)
{
    // The pointer is cleared after a free, so a second call through the same pointer ends here.
    if (header_ptr == nullptr || *header_ptr == nullptr)
        return;
    orv_net_addr_v1_a_free(*header_ptr);
    orv_net_fl_put(orv_net_mem_array_hdr_freelist, *header_ptr, ORV_FILE_LINE);
    *header_ptr = nullptr;
}

void orv_net_addr_array_free_auto(void *header_ptr) { orv_net_addr_array_free((orv_net_addr_a **)header_ptr); }

void orv_net_addr_array_v1_free_auto(void *header_ptr)
{
    orv_net_addr_array_v1_free((orv_net_addr_v1_a **)header_ptr);
}
