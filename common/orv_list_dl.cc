/*
 * Doubly linked lists.
 */
#include "common/orv_list_dl.h"

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_mem.h"

static orv_list_dl_t *orv_list_dl_link(const orv_list_dl_holder_t *h, const void *item)
{
    return (orv_list_dl_t *)((char *)item + h->field_offset);
}

orv_status_t _orv_list_dl_create(orv_vmoffset_t offset, orv_uint32_t flags, orv_list_dl_holder_t **holder,
                                 const char *file, int line)
{
    if (flags & ORV_LIST_DL_FLAG_STATIC)
        _orv_panic(file, line, "call orv_list_dl_create_static instead");
    auto *h = (orv_list_dl_holder_t *)_orv_malloc_proc(sizeof(orv_list_dl_holder_t), ORV_TRUE,
                                                       ORV_MEM_POOL_ID__ORV_MAIN, file, line);
    *holder = h;
    if (h == nullptr)
        return ORV_E_NOMEM;
    h->field_offset = offset;
    h->flags = flags;
    h->count = 0;
    h->head = h->tail = nullptr;
    return ORV_OK;
}

void _orv_list_dl_create_static(orv_vmoffset_t offset, orv_uint32_t flags, orv_list_dl_holder_t *holder,
                                const char *, int)
{
    holder->field_offset = offset;
    holder->flags = flags | ORV_LIST_DL_FLAG_STATIC;
    holder->count = 0;
    holder->head = holder->tail = nullptr;
}

void orv_list_dl_destroy(orv_list_dl_holder_t **holder)
{
    if (*holder != nullptr && !((*holder)->flags & ORV_LIST_DL_FLAG_STATIC))
        orv_free(*holder, sizeof(orv_list_dl_holder_t), ORV_MEM_POOL_ID__ORV_MAIN);
}

void orv_list_dl_insert_at_head(orv_list_dl_holder_t *h, void *item)
{
    orv_list_dl_t *l = orv_list_dl_link(h, item);
    l->prev = nullptr;
    l->next = h->head;
    if (h->head != nullptr)
        orv_list_dl_link(h, h->head)->prev = item;
    else
        h->tail = item;
    h->head = item;
    h->count++;
}

void orv_list_dl_insert_at_tail(orv_list_dl_holder_t *h, void *item)
{
    orv_list_dl_t *l = orv_list_dl_link(h, item);
    l->next = nullptr;
    l->prev = h->tail;
    if (h->tail != nullptr)
        orv_list_dl_link(h, h->tail)->next = item;
    else
        h->head = item;
    h->tail = item;
    h->count++;
}

void orv_list_dl_insert_after_item(orv_list_dl_holder_t *h, void *existing, void *item)
{
    orv_list_dl_t *e = orv_list_dl_link(h, existing), *l = orv_list_dl_link(h, item);
    l->prev = existing;
    l->next = e->next;
    if (e->next != nullptr)
        orv_list_dl_link(h, e->next)->prev = item;
    else
        h->tail = item;
    e->next = item;
    h->count++;
}

void orv_list_dl_insert_before_item(orv_list_dl_holder_t *h, void *existing, void *item)
{
    orv_list_dl_t *e = orv_list_dl_link(h, existing), *l = orv_list_dl_link(h, item);
    l->next = existing;
    l->prev = e->prev;
    if (e->prev != nullptr)
        orv_list_dl_link(h, e->prev)->next = item;
    else
        h->head = item;
    e->prev = item;
    h->count++;
}

void orv_list_dl_remove(orv_list_dl_holder_t *h, void *item)
{
    orv_list_dl_t *l = orv_list_dl_link(h, item);
    bool unlinked = true;
    if (l->prev != nullptr && l->next != nullptr) {
        orv_list_dl_link(h, l->prev)->next = l->next;
        orv_list_dl_link(h, l->next)->prev = l->prev;
    } else if (l->prev != nullptr) {
        h->tail = l->prev;
        orv_list_dl_link(h, l->prev)->next = nullptr;
    } else if (l->next != nullptr) {
        h->head = l->next;
        orv_list_dl_link(h, l->next)->prev = nullptr;
    } else if (h->head == item && h->tail == item) {
        h->head = h->tail = nullptr;
    } else {
        unlinked = false;
    }
    if (unlinked)
        h->count--;
    l->next = l->prev = nullptr;
}

static orv_status_t orv_list_dl_take(orv_list_dl_holder_t *h, void *end, void **item)
{
    *item = end;
    if (end == nullptr)
        return ORV_E_NOT_FOUND;
    orv_list_dl_remove(h, end);
    return ORV_OK;
}

orv_status_t orv_list_dl_remove_at_head(orv_list_dl_holder_t *h, void **item)
{
    return orv_list_dl_take(h, h->head, item);
}

orv_status_t orv_list_dl_remove_at_tail(orv_list_dl_holder_t *h, void **item)
{
    return orv_list_dl_take(h, h->tail, item);
}

void orv_list_dl_head(const orv_list_dl_holder_t *h, void **item)
{
    *item = h->head;
}

void orv_list_dl_tail(const orv_list_dl_holder_t *h, void **item)
{
    *item = h->tail;
}

void orv_list_dl_next(const orv_list_dl_holder_t *h, const void *item, void **next)
{
    *next = orv_list_dl_link(h, item)->next;
}

void orv_list_dl_prev(const orv_list_dl_holder_t *h, const void *item, void **prev)
{
    *prev = orv_list_dl_link(h, item)->prev;
}

orv_bool_t orv_list_dl_isempty(const orv_list_dl_holder_t *h)
{
    return h->count == 0;
}

orv_uint32_t orv_list_dl_count_elements(const orv_list_dl_holder_t *h)
{
    return h->count;
}

void orv_list_dl_split(orv_list_dl_holder_t *src, void *item, orv_list_dl_holder_t *dst)
{
    orv_list_dl_t *l = orv_list_dl_link(src, item);
    void *before = l->prev;
    dst->head = item;
    dst->tail = src->tail;
    l->prev = nullptr;
    if (before != nullptr) {
        src->tail = before;
        orv_list_dl_link(src, before)->next = nullptr;
    } else {
        src->head = src->tail = nullptr;
    }
    orv_uint32_t moved = 0;
    for (void *p = item; p != nullptr; p = orv_list_dl_link(src, p)->next)
        moved++;
    src->count -= moved;
    dst->count = moved;
}

void orv_list_dl_insert_list_after_item(orv_list_dl_holder_t *src, orv_list_dl_holder_t *dst, void *dst_item)
{
    if (src->head == nullptr)
        return;
    orv_list_dl_t *d = orv_list_dl_link(dst, dst_item);
    void *after = d->next;
    orv_list_dl_link(src, src->tail)->next = after;
    if (after != nullptr)
        orv_list_dl_link(dst, after)->prev = src->tail;
    else
        dst->tail = src->tail;
    orv_list_dl_link(src, src->head)->prev = dst_item;
    d->next = src->head;
    dst->count += src->count;
    src->head = src->tail = nullptr;
    src->count = 0;
}

void orv_list_dl_migrate_elements(orv_list_dl_holder_t *src, orv_list_dl_holder_t *dst)
{
    dst->field_offset = src->field_offset;
    dst->count = src->count;
    dst->head = src->head;
    dst->tail = src->tail;
    src->head = src->tail = nullptr;
    src->count = 0;
}

void orv_list_dl_merge(orv_list_dl_holder_t *src, orv_list_dl_holder_t *dst)
{
    if (src->head == nullptr)
        return;
    if (dst->head == nullptr) {
        orv_list_dl_migrate_elements(src, dst);
        return;
    }
    orv_list_dl_link(src, src->tail)->next = dst->head;
    orv_list_dl_link(dst, dst->head)->prev = src->tail;
    dst->head = src->head;
    dst->count += src->count;
    src->head = src->tail = nullptr;
    src->count = 0;
}
