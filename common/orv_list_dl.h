/*
 * Intrusive doubly linked lists. Items carry an orv_list_dl_t at the
 * holder's field_offset; its links point to items, not to link records.
 * Invariants: the head's prev and the tail's next are NULL; count is the
 * number of items reachable from head; an item in no list has both links
 * NULL (every removal clears them). No locking: the caller serialises.
 */
#pragma once

#include "common/orv_types.h"

typedef struct orv_list_dl_s {
    void *next;
    void *prev;
} orv_list_dl_t;

enum : orv_uint32_t {
    ORV_LIST_DL_FLAG_STATIC = 0x1, /* the holder lives in the caller's storage */
};

typedef struct orv_list_dl_holder_s {
    orv_vmoffset_t field_offset;
    orv_uint32_t flags;
    orv_uint32_t count;
    void *head;
    void *tail;
} orv_list_dl_holder_t;

/* A holder from the main pool: 5 when none (out NULL). */
orv_status_t _orv_list_dl_create(orv_vmoffset_t offset, orv_uint32_t flags, orv_list_dl_holder_t **holder,
                                 const char *file, int line);
void _orv_list_dl_create_static(orv_vmoffset_t offset, orv_uint32_t flags, orv_list_dl_holder_t *holder,
                                const char *file, int line);
#define orv_list_dl_create(off, fl, hp) _orv_list_dl_create((off), (fl), (hp), ORV_FILE_LINE)
#define orv_list_dl_create_static(off, fl, h) _orv_list_dl_create_static((off), (fl), (h), ORV_FILE_LINE)
/* Frees a holder that create allocated; the items are not touched. */
void orv_list_dl_destroy(orv_list_dl_holder_t **holder);

void orv_list_dl_insert_at_head(orv_list_dl_holder_t *holder, void *item);
void orv_list_dl_insert_at_tail(orv_list_dl_holder_t *holder, void *item);
void orv_list_dl_insert_after_item(orv_list_dl_holder_t *holder, void *existing, void *item);
void orv_list_dl_insert_before_item(orv_list_dl_holder_t *holder, void *existing, void *item);
/* NULL and 8 on an empty list. */
orv_status_t orv_list_dl_remove_at_head(orv_list_dl_holder_t *holder, void **item);
orv_status_t orv_list_dl_remove_at_tail(orv_list_dl_holder_t *holder, void **item);
/* Unlinks the item; an item that is not linked leaves the list unchanged. */
void orv_list_dl_remove(orv_list_dl_holder_t *holder, void *item);
void orv_list_dl_head(const orv_list_dl_holder_t *holder, void **item);
void orv_list_dl_tail(const orv_list_dl_holder_t *holder, void **item);
void orv_list_dl_next(const orv_list_dl_holder_t *holder, const void *item, void **next);
void orv_list_dl_prev(const orv_list_dl_holder_t *holder, const void *item, void **prev);
orv_bool_t orv_list_dl_isempty(const orv_list_dl_holder_t *holder);
orv_uint32_t orv_list_dl_count_elements(const orv_list_dl_holder_t *holder);
/* Moves item and everything after it to dst, which becomes that run. */
void orv_list_dl_split(orv_list_dl_holder_t *src, void *item, orv_list_dl_holder_t *dst);
/* Moves all of src, in order, right after dst_item in dst. */
void orv_list_dl_insert_list_after_item(orv_list_dl_holder_t *src, orv_list_dl_holder_t *dst, void *dst_item);
/* dst takes src's content and offset (keeping its own static bit). */
void orv_list_dl_migrate_elements(orv_list_dl_holder_t *src, orv_list_dl_holder_t *dst);
/* Puts all of src in front of dst's items. */
void orv_list_dl_merge(orv_list_dl_holder_t *src, orv_list_dl_holder_t *dst);
