/*
 * Doubly linked skip lists of at most 32 levels. Holders normally live in
 * the caller's elements and carry a level array of at least nlevels links;
 * the sentinel (base) is, at every level, a circular list through all
 * holders linked at that level (an empty list is linked to itself). Equal
 * elements may be inserted after (insert_end) or before (insert_begin)
 * their equals; a unique list refuses them with 9. No locking: the owner
 * serialises; only the level draws are shared between lists, under the
 * module's lock.
 */
#pragma once

#include "common/orv_types.h"

typedef struct orv_freelist_s orv_freelist_t;

#define ORV_SKIPLIST_MAX_LEVELS 32
#define ORV_SKIPLIST_CONTAINER_LEVELS 8

enum : orv_int32_t {
    ORV_SKIPLIST_FLAG_CONTAINERS = 0x1, /* the list takes every holder from the container freelist */
    ORV_SKIPLIST_FLAG_UNIQUE = 0x2,
};

struct orv_skiplist_holder_s;

typedef struct orv_skiplist_holder_level_s {
    struct orv_skiplist_holder_s *prev;
    struct orv_skiplist_holder_s *next;
} orv_skiplist_holder_level_t;

typedef struct orv_skiplist_holder_s {
    void *elem;
    int atlevel;
    orv_skiplist_holder_level_t *level;
} orv_skiplist_holder_t;

typedef struct orv_skiplist_container_s {
    orv_skiplist_holder_t holder;
    orv_skiplist_holder_level_t holder_levels[ORV_SKIPLIST_CONTAINER_LEVELS];
} orv_skiplist_container_t;

/* A status; *result negative, 0 or positive for a below, equal to or above
 * elem. */
typedef orv_status_t (*orv_skiplist_cmp_proc_t)(const void *a, const void *elem, int *result);
typedef void (*orv_skiplist_clean_proc_t)(orv_skiplist_holder_t *holder);

typedef struct orv_skiplist_s {
    int nlevels;
    orv_skiplist_holder_t *base;
    orv_int32_t flags;
    orv_skiplist_cmp_proc_t cmp_key_proc;
    orv_skiplist_cmp_proc_t cmp_elem_proc;
    orv_skiplist_clean_proc_t clean_proc;
} orv_skiplist_t;

/* The layer pattern (common/orv_layer.h); the first start starts the
 * random module and creates the container freelist. */
/* The container freelist (null while stopped); the debug-data registry
 * exports its statistics. */
extern orv_freelist_t *orv_skiplist_container_freelist;

orv_status_t orv_skiplist_init(void);
void orv_skiplist_shutdown(void);
orv_bool_t orv_skiplist_check_initted(void);
orv_status_t orv_skiplist_init_on_shutdown_list(struct orv_shutdown_list_s *sl);
void orv_skiplist_shutdown_auto(void *ignored);

/* 7 above 32 levels (0 means 8); 5 when no sentinel container. */
orv_status_t orv_skiplist_create(orv_skiplist_t *list, int nlevels, orv_skiplist_holder_t *base,
                                 orv_skiplist_cmp_proc_t cmp_key_proc, orv_skiplist_cmp_proc_t cmp_elem_proc,
                                 orv_skiplist_clean_proc_t clean_proc, orv_int32_t flags);
orv_status_t orv_skiplist_insert_end(orv_skiplist_t *list, void *elem, orv_skiplist_holder_t *holder);
orv_status_t orv_skiplist_insert_begin(orv_skiplist_t *list, void *elem, orv_skiplist_holder_t *holder);
/* 8 and NULL when absent. */
orv_status_t orv_skiplist_find(orv_skiplist_t *list, const void *key, void **elem);
void orv_skiplist_remove(orv_skiplist_t *list, orv_skiplist_holder_t *holder);
void orv_skiplist_get_first_elem(orv_skiplist_t *list, orv_skiplist_holder_t **holder);
void orv_skiplist_get_last_elem(orv_skiplist_t *list, orv_skiplist_holder_t **holder);
void orv_skiplist_get_next_elem(orv_skiplist_t *list, orv_skiplist_holder_t *holder, orv_skiplist_holder_t **next);
void orv_skiplist_get_prev_elem(orv_skiplist_t *list, orv_skiplist_holder_t *holder, orv_skiplist_holder_t **prev);
orv_bool_t orv_skiplist_is_empty(orv_skiplist_t *list);
void orv_skiplist_destroy(orv_skiplist_t *list);
void orv_skiplist_destroy_auto(orv_skiplist_t *list);
