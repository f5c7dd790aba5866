/*
 * Manager lists and manager-id lists and their conversions to and from
 * manager arrays (see the header). The two address forms share one
 * conversion each way, parameterised by the form's array types and
 * address conversions.
 */
#include "fs/common/orv_fs_mgr_list.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "fs/common/orv_fs_common.h"

namespace {

// Builds, copies, searches and frees singly linked lists of managers and manager ids, and converts
// them to and from message arrays. Elements come from the common layer's two freelists and go back
// to them, so the layer must stay started while a list is alive. The array conversions ask the
// layer whether it is started, while the element getters test the freelist pointer itself.
// Conversions and copies build under a local head and store it in the caller's pointer only once
// the list is complete.
bool orv_fs_mem_started(void) { return orv_fs_common_check_initted(); }

/* A freelist chain links the items' link words (their `next` fields); a
 * list links the items themselves. These two turn one into the other. */
orv_freelist_holder_t *orv_mgr_id_link(orv_mgr_id_list_t *elem)
{
    // For an element at 0x1000 the link word is at 0x1008. Null has to stay null, as it marks the
    // end of the chain.
    return elem != nullptr ? reinterpret_cast<orv_freelist_holder_t *>(&elem->next) : nullptr;
}

void orv_mgr_id_chain_to_list(orv_mgr_id_list_t *chain)
{
    // The loop step reads e->next after the body has rewritten it, so it moves on to an item and
    // not to a link word: a stored 0x2008 has become 0x2000 by then.
    for (orv_mgr_id_list_t *e = chain; e != nullptr; e = e->next)
        e->next = (orv_mgr_id_list_t *)orv_freelist_chain_next(orv_fs_mem_mgr_id_freelist, e);
}

void orv_mgr_id_list_to_chain(orv_mgr_id_list_t *list)
{
    for (orv_mgr_id_list_t *e = list; e != nullptr;) {
        // Saved first, because the link word written next occupies the same storage as the next
        // field.
        orv_mgr_id_list_t *next = e->next;
        orv_mgr_id_link(e)->next = orv_mgr_id_link(next);
        e = next;
    }
}

/* The manager array types of one address form. */
struct orv_mgr_form_v2 {
    typedef orv_mgr_id_and_addr_arr_a arr_t;
    typedef orv_mgr_id_and_addr_t elem_t;
    typedef orv_net_addr_a addrs_t;
    static orv_status_t to_list(const addrs_t *a, orv_net_addr_list_t **l)
    {
        return orv_net_addr_array_to_list(a, l);
    }
    static orv_status_t to_array(const orv_net_addr_list_t *l, addrs_t *a)
    {
        return orv_net_addr_list_to_array_noalloc(l, a);
    }
    static void free_addrs(addrs_t *a) { orv_net_addr_array_free_noalloc(a); }
    static orv_status_t alloc(orv_uint32_t n, const elem_t *tmpl, arr_t **rec)
    {
        return orv_mgr_id_and_addr_arr_a_alloc(n, tmpl, rec);
    }
};

// Offers the same member names as orv_mgr_form_v2, since the templates reach either form only
// through those names.
struct orv_mgr_form_v1 {
    typedef orv_mgr_id_and_addr_arr_v1_a arr_t;
    typedef orv_mgr_id_and_addr_v1_t elem_t;
    typedef orv_net_addr_v1_a addrs_t;
    static orv_status_t to_list(const addrs_t *a, orv_net_addr_list_t **l)
    {
        return orv_net_addr_array_v1_to_list(a, l);
    }
    static orv_status_t to_array(const orv_net_addr_list_t *l, addrs_t *a)
    {
        return orv_net_addr_list_to_array_v1_noalloc(l, a);
    }
    static void free_addrs(addrs_t *a) { orv_net_addr_array_v1_free_noalloc(a); }
    static orv_status_t alloc(orv_uint32_t n, const elem_t *tmpl, arr_t **rec)
    {
        return orv_mgr_id_and_addr_arr_v1_a_alloc(n, tmpl, rec);
    }
};

template <typename F>
orv_status_t orv_mgr_array_to_list(const typename F::arr_t *src, orv_mgr_list_t **dst)
{
    *dst = nullptr;
    if (!orv_fs_mem_started())
        return ORV_E_NOT_INITTED;
    // tail points at the pointer to fill next, first head and then the last element's next, which
    // keeps the array's order and needs no special case for an empty array.
    orv_mgr_list_t *head = nullptr, **tail = &head;
    for (orv_uint32_t i = 0; i < src->size; i++) {
        orv_mgr_list_t *elem = nullptr;
        if (orv_mgr_list_elem_get(&elem) != ORV_OK) {
            orv_mgr_list_free(head);
            return ORV_E_NOMEM;
        }
        // The element is linked in before its addresses are converted, so that freeing head on
        // failure also frees this element.
        elem->id = src->data[i].mgr_id;
        *tail = elem;
        tail = &elem->next;
        /* A failed conversion may leave part of a list for us to free. */
        if (F::to_list(&src->data[i].addrs, &elem->addrs) != ORV_OK) {
            orv_mgr_list_free(head);
            return ORV_E_NOMEM;
        }
    }
    *dst = head;
    return ORV_OK;
}

// Works in two passes: each element's addresses are first converted into a temporary entry, then
// one allocation made from those entries receives copies of the ids and addresses. The temporaries
// are freed on success and failure alike, and the failing call's status is returned unchanged.
template <typename F>
orv_status_t orv_mgr_list_to_array(const orv_mgr_list_t *src, typename F::arr_t *dst)
{
    if (!orv_fs_mem_started())
        return ORV_E_NOT_INITTED;
    // Cleared before the steps that can fail, so an empty list or a failed address conversion
    // leaves an empty array.
    dst->size = 0;
    dst->data = nullptr;
    if (src == nullptr)
        return ORV_OK;
    const orv_uint32_t elems = orv_mgr_list_count(src);
    const size_t tmp_size = (size_t)elems * sizeof(typename F::elem_t);
    typename F::elem_t *tmp = (typename F::elem_t *)orv_malloc(tmp_size, ORV_MEM_POOL_ID__ORV_MAIN);
    if (tmp == nullptr)
        return ORV_E_NOMEM;
    memset(tmp, 0, tmp_size);

    orv_status_t st = ORV_OK;
    orv_uint32_t i = 0;
    // i goes up even after a failed conversion, because the step runs before the status test: if
    // the second of three elements fails, i ends at 2 and entries 0 and 1 are cleaned up.
    for (const orv_mgr_list_t *m = src; m != nullptr && st == ORV_OK; m = m->next, i++) {
        ORV_ASSERT(i < elems);
        tmp[i].mgr_id = m->id;
        st = F::to_array(m->addrs, &tmp[i].addrs);
    }
    if (st == ORV_OK) {
        // rec already points at the caller's record, so the allocation fills that record in, and
        // the copies below can go through dst->data.
        typename F::arr_t *rec = dst;
        st = F::alloc(elems, tmp, &rec);
        if (st == ORV_OK)
            for (orv_uint32_t k = 0; k < elems; k++) {
                dst->data[k].mgr_id = tmp[k].mgr_id;
                // An entry without addresses may have a null data pointer, which memcpy must not
                // be given even for zero bytes.
                if (tmp[k].addrs.size != 0)
                    memcpy(dst->data[k].addrs.data, tmp[k].addrs.data,
                           tmp[k].addrs.size * sizeof(tmp[k].addrs.data[0]));
            }
    }
    /* i counts the entries whose address array was started, the failed one too. */
    for (orv_uint32_t k = 0; k < i; k++)
        F::free_addrs(&tmp[k].addrs);
    orv_free(tmp, tmp_size, ORV_MEM_POOL_ID__ORV_MAIN);
    return st;
}

} // namespace

/* ---- manager-id lists ------------------------------------------------------------ */

orv_status_t orv_mgr_id_list_elem_get(orv_mgr_id_list_t **elemp)
{
    *elemp = nullptr;
    // Tests the pointer rather than the layer's use count, which is read under the module lock.
    if (orv_fs_mem_mgr_id_freelist == nullptr)
        return ORV_E_NOT_INITTED;
    *elemp = (orv_mgr_id_list_t *)orv_freelist_get(orv_fs_mem_mgr_id_freelist);
    return *elemp != nullptr ? ORV_OK : ORV_E_NOMEM;
}

orv_status_t orv_mgr_id_list_get(orv_uint32_t nentries, orv_mgr_id_list_t **listp)
{
    *listp = nullptr;
    if (orv_fs_mem_mgr_id_freelist == nullptr)
        return ORV_E_NOT_INITTED;
    if (nentries == 0)
        return ORV_OK;
    *listp = (orv_mgr_id_list_t *)orv_freelist_get_list(orv_fs_mem_mgr_id_freelist, nentries);
    if (*listp == nullptr)
        return ORV_E_NOMEM;
    // The items arrive joined by link words, which must become item pointers before a caller can
    // walk the list.
    orv_mgr_id_chain_to_list(*listp);
    return ORV_OK;
}

void orv_mgr_id_list_elem_free(orv_mgr_id_list_t *elem) { orv_freelist_put(orv_fs_mem_mgr_id_freelist, elem); }

void orv_mgr_id_list_free(orv_mgr_id_list_t *list)
{
    if (list == nullptr)
        return;
    // The freelist expects its own linking, so the links are turned back first; the list can't be
    // walked as elements afterwards.
    orv_mgr_id_list_to_chain(list);
    orv_freelist_put_list(orv_fs_mem_mgr_id_freelist, list);
}

orv_uint32_t orv_mgr_id_list_count(const orv_mgr_id_list_t *list)
{
    orv_uint32_t n = 0;
    for (; list != nullptr; list = list->next)
        n++;
    return n;
}

orv_bool_t orv_mgr_id_list_contains_mgr(const orv_mgr_id_list_t *mgr_id_list, orv_mgr_id_t mgr_id)
{
    for (; mgr_id_list != nullptr; mgr_id_list = mgr_id_list->next)
        if (mgr_id_list->id == mgr_id)
            return ORV_TRUE;
    return ORV_FALSE;
}

orv_status_t orv_mgr_id_list_prepend(orv_mgr_id_t mgr_id, orv_mgr_id_list_t **mgr_id_list_p)
{
    orv_mgr_id_list_t *elem = nullptr;
    orv_status_t st = orv_mgr_id_list_elem_get(&elem);
    if (st != ORV_OK)
        return st;
    elem->id = mgr_id;
    elem->next = *mgr_id_list_p;
    *mgr_id_list_p = elem;
    return ORV_OK;
}

orv_status_t orv_mgr_id_list_append(orv_mgr_id_t mgr_id, orv_mgr_id_list_t **mgr_id_list_p)
{
    orv_mgr_id_list_t *elem = nullptr;
    orv_status_t st = orv_mgr_id_list_elem_get(&elem);
    if (st != ORV_OK)
        return st;
    elem->id = mgr_id;
    elem->next = nullptr;
    // Looks for the null pointer that ends the list; in an empty list that is the caller's own
    // head pointer. Each append walks the whole list, so its cost grows with the length.
    orv_mgr_id_list_t **tail = mgr_id_list_p;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = elem;
    return ORV_OK;
}

void orv_mgr_id_list_remove(orv_mgr_id_t mgr_id, orv_mgr_id_list_t **mgr_id_list_p)
{
    // at is the pointer that leads to the current element, so removing the first element updates
    // the caller's head. It stays put after a removal, since it then already leads to the
    // following element: removing 7 from 7, 7, 3 drops both and leaves 3.
    for (orv_mgr_id_list_t **at = mgr_id_list_p; *at != nullptr;) {
        orv_mgr_id_list_t *elem = *at;
        if (elem->id == mgr_id) {
            *at = elem->next;
            orv_mgr_id_list_elem_free(elem);
        } else {
            at = &elem->next;
        }
    }
}

orv_status_t orv_mgr_id_array_to_list(const orv_mgr_id_arr_a *src, orv_mgr_id_list_t **dst)
{
    *dst = nullptr;
    if (!orv_fs_mem_started())
        return ORV_E_NOT_INITTED;
    orv_mgr_id_list_t *head = nullptr, **tail = &head;
    for (orv_uint32_t i = 0; i < src->size; i++) {
        orv_mgr_id_list_t *elem = nullptr;
        if (orv_mgr_id_list_elem_get(&elem) != ORV_OK) {
            orv_mgr_id_list_free(head);
            return ORV_E_NOMEM;
        }
        elem->id = src->data[i];
        elem->next = nullptr;
        *tail = elem;
        tail = &elem->next;
    }
    *dst = head;
    return ORV_OK;
}

orv_status_t orv_mgr_id_list_to_array_noalloc(const orv_mgr_id_list_t *src, orv_mgr_id_arr_a *dst)
{
    if (!orv_fs_mem_started())
        return ORV_E_NOT_INITTED;
    dst->size = 0;
    dst->data = nullptr;
    if (src == nullptr)
        return ORV_OK;
    const orv_uint32_t elems = orv_mgr_id_list_count(src);
    orv_mgr_id_arr_a *rec = dst;
    if (orv_mgr_id_arr_a_alloc(elems, &rec) != ORV_OK)
        return ORV_E_NOMEM;
    orv_uint32_t i = 0;
    for (const orv_mgr_id_list_t *e = src; e != nullptr; e = e->next) {
        ORV_ASSERT(i < elems);
        dst->data[i++] = e->id;
    }
    return ORV_OK;
}

/* ---- manager lists --------------------------------------------------------------- */

orv_status_t orv_mgr_list_elem_get(orv_mgr_list_t **mgrp)
{
    *mgrp = nullptr;
    if (orv_fs_mem_mgr_freelist == nullptr)
        return ORV_E_NOT_INITTED;
    orv_mgr_list_t *mgr = (orv_mgr_list_t *)orv_freelist_get(orv_fs_mem_mgr_freelist);
    if (mgr == nullptr)
        return ORV_E_NOMEM;
    // Cleared here so that the element can be freed again before a caller has given it any
    // addresses.
    mgr->addrs = nullptr;
    mgr->next = nullptr;
    *mgrp = mgr;
    return ORV_OK;
}

void orv_mgr_list_elem_free(orv_mgr_list_t *mgr)
{
    // mgr must not be null, as it is read at once, unlike in orv_mgr_list_free. An element still
    // in a list has to be unlinked by the caller first.
    orv_net_addr_list_free(mgr->addrs);
    mgr->addrs = nullptr;
    orv_freelist_put(orv_fs_mem_mgr_freelist, mgr);
}

void orv_mgr_list_free(orv_mgr_list_t *mgr_list)
{
    while (mgr_list != nullptr) {
        // Read before the element goes back, since its next field is the freelist's link word from
        // then on.
        orv_mgr_list_t *next = mgr_list->next;
        orv_mgr_list_elem_free(mgr_list);
        mgr_list = next;
    }
}

orv_uint32_t orv_mgr_list_count(const orv_mgr_list_t *list)
{
    orv_uint32_t n = 0;
    for (; list != nullptr; list = list->next)
        n++;
    return n;
}

orv_status_t orv_mgr_list_copy(const orv_mgr_list_t *orig, orv_mgr_list_t **copy)
{
    *copy = nullptr;
    orv_mgr_list_t *head = nullptr, **tail = &head;
    for (const orv_mgr_list_t *m = orig; m != nullptr; m = m->next) {
        orv_mgr_list_t *elem = nullptr;
        if (orv_mgr_list_elem_get(&elem) != ORV_OK) {
            orv_mgr_list_free(head);
            return ORV_E_NOMEM;
        }
        elem->id = m->id;
        if (orv_net_addr_list_copy(m->addrs, &elem->addrs) != ORV_OK) {
            // This element is not linked in yet, so freeing head would miss it and it has to be
            // freed on its own.
            orv_mgr_list_elem_free(elem);
            orv_mgr_list_free(head);
            return ORV_E_NOMEM;
        }
        *tail = elem;
        tail = &elem->next;
    }
    *copy = head;
    return ORV_OK;
}

orv_status_t orv_mgr_id_and_addr_array_to_list(const orv_mgr_id_and_addr_arr_a *src, orv_mgr_list_t **dst)
{
    return orv_mgr_array_to_list<orv_mgr_form_v2>(src, dst);
}

orv_status_t orv_mgr_id_and_addr_array_v1_to_list(const orv_mgr_id_and_addr_arr_v1_a *src, orv_mgr_list_t **dst)
{
    return orv_mgr_array_to_list<orv_mgr_form_v1>(src, dst);
}

orv_status_t orv_mgr_list_to_array_noalloc(const orv_mgr_list_t *src, orv_mgr_id_and_addr_arr_a *dst)
{
    return orv_mgr_list_to_array<orv_mgr_form_v2>(src, dst);
}

orv_status_t orv_mgr_list_to_array_v1_noalloc(const orv_mgr_list_t *src, orv_mgr_id_and_addr_arr_v1_a *dst)
{
    return orv_mgr_list_to_array<orv_mgr_form_v1>(src, dst);
}

void orv_mgr_id_and_addr_array_free(orv_mgr_id_and_addr_arr_a **dst)
{
    // Since *dst is cleared below, a second call on the same pointer does nothing.
    if (*dst != nullptr)
        orv_mgr_id_and_addr_arr_a_free(*dst);
    *dst = nullptr;
}

void orv_mgr_id_and_addr_array_v1_free(orv_mgr_id_and_addr_arr_v1_a **dst)
{
    if (*dst != nullptr)
        orv_mgr_id_and_addr_arr_v1_a_free(*dst);
    *dst = nullptr;
}
