/*
 * Extent lists: a set of u64 values kept as disjoint, non-adjacent closed
 * ranges in an AA tree, so a run of consecutive values costs one extent.
 * Extents come from the module's freelist ("orv_extent_freelist"), shared
 * by every list; a list has no lock of its own (its owner serialises).
 */
#pragma once

#include "common/orv_aatree.h"
#include "common/orv_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

typedef struct orv_extent_range_s {
    orv_uint64_t er_min;
    orv_uint64_t er_max;
} orv_extent_range_t;

typedef struct orv_extent_s {
    orv_extent_range_t e_range; /* er_min <= er_max */
    orv_aatree_node_t e_node;
} orv_extent_t;

typedef struct orv_extent_list_s {
    orv_aatree_t el_tree;
} orv_extent_list_t;

/* Only the first initialisation uses n: the freelist starts with n extents
 * and grows to n + 10. */
orv_status_t orv_extent_init(orv_uint32_t n);
orv_status_t orv_extent_init_on_shutdown_list(orv_uint32_t n, orv_shutdown_list_t *sl);
orv_bool_t orv_extent_check_initted(void);
orv_status_t orv_extent_shutdown(void);

/* The tree's order: disjoint ranges by position, overlapping ones by
 * er_min then er_max. */
int orv_extent_compare(const void *a, const void *b);
/* -1, 0 or 1 as the value lies below, inside or above the extent. */
int orv_extent_point_compare(const void *value, const void *extent);

/* An empty list; with sl, orv_extent_list_destroy is registered there. */
orv_status_t orv_extent_list_init(orv_extent_list_t *list, orv_shutdown_list_t *sl);
/* 0; 9 when the value is held; 5 without memory (list unchanged). */
orv_status_t orv_extent_list_insert(orv_extent_list_t *list, orv_uint64_t value);
/* 0; 8 when the value is not held; 5 when a split finds no memory. */
orv_status_t orv_extent_list_remove(orv_extent_list_t *list, orv_uint64_t value);
/* 0 and a value of [min, max] that the list does not hold, the hint when
 * it can be; 8 (and 0) when there is none. */
orv_status_t orv_extent_list_find_free(const orv_extent_list_t *list, orv_uint64_t min, orv_uint64_t max,
                                       orv_uint64_t hint, orv_uint64_t *value);
void orv_extent_list_clear(orv_extent_list_t *list);
void orv_extent_list_destroy(void *list);
/* Asserts that every extent is ordered and that neighbours neither touch
 * nor overlap. */
void orv_extent_list_check(const orv_extent_list_t *list);
