/*
 * Intrusive AA trees (balanced binary search trees with levels) with
 * parent links. Nodes and keys live inside the caller's elements at fixed
 * offsets. The tree record holds a sentinel node above the tree: its left
 * child is the top node, its right child is always NULL, and its level
 * stays above every node's. Equal keys are allowed; a later insert sorts
 * after earlier equal ones. No locking: the owner serialises.
 */
#pragma once

#include "common/orv_types.h"

typedef struct orv_aatree_node_s {
    struct orv_aatree_node_s *parent;
    struct orv_aatree_node_s *left;
    struct orv_aatree_node_s *right;
    orv_uint32_t level;
} orv_aatree_node_t;

/* Negative, 0 or positive for key1 below, equal to or above key2. */
typedef int (*orv_aatree_cmp_proc_t)(const void *key1, const void *key2);
/* Called as match_proc(key, element) on whole elements. */
typedef int (*orv_aatree_match_proc_t)(const void *key, const void *elem);

typedef struct orv_aatree_s {
    orv_aatree_node_t root;
    orv_vmoffset_t node_offset;
    orv_vmoffset_t key_offset;
    orv_aatree_cmp_proc_t cmp_proc;
    orv_uint32_t nelem;
} orv_aatree_t;

void orv_aatree_init_real(orv_aatree_t *aatree, orv_vmoffset_t node_offset, orv_vmoffset_t key_offset,
                          orv_aatree_cmp_proc_t cmp_proc);
void orv_aatree_ins(orv_aatree_t *aatree, void *elem);
/* elem must be in the tree; its node record is zeroed. */
void orv_aatree_del(orv_aatree_t *aatree, void *elem);
void *orv_aatree_get(const orv_aatree_t *aatree, const void *key);
void *orv_aatree_match(const orv_aatree_t *aatree, orv_aatree_match_proc_t match_proc, const void *key);
/* The lowest element whose key is not below key, or NULL; *last (may be
 * NULL) gets the element before it (equal key) or the last compared. */
void *orv_aatree_lowest_greater_than_or_equal_get(const orv_aatree_t *aatree, const void *key, void **last);
void *orv_aatree_first(const orv_aatree_t *aatree);
void *orv_aatree_next(const orv_aatree_t *aatree, const void *elem);
void *orv_aatree_prev(const orv_aatree_t *aatree, const void *elem);
orv_uint32_t orv_aatree_nelem(const orv_aatree_t *aatree);
orv_bool_t orv_aatree_is_empty(const orv_aatree_t *aatree);
orv_aatree_node_t *orv_aatree_elem_to_node(const orv_aatree_t *aatree, const void *elem);
void *orv_aatree_elem_to_key(const orv_aatree_t *aatree, const void *elem);
void *orv_aatree_node_to_elem(const orv_aatree_t *aatree, const orv_aatree_node_t *node);
void *orv_aatree_node_to_key(const orv_aatree_t *aatree, const orv_aatree_node_t *node);

/* Check every invariant; a broken one fails its assertion. */
void _orv_aatree_sanity(const orv_aatree_t *aatree, const char *file, int line);
void _orv_aatree_sanity_elem(const orv_aatree_t *aatree, const void *elem, const char *file, int line);
#define orv_aatree_sanity(t) _orv_aatree_sanity((t), ORV_FILE_LINE)
#define orv_aatree_sanity_elem(t, e) _orv_aatree_sanity_elem((t), (e), ORV_FILE_LINE)

/* Ready-made compare procedures: -1, 0 or 1. */
int orv_aatree_orv_uint8_t_compare(const void *key1, const void *key2);
int orv_aatree_orv_uint32_t_compare(const void *key1, const void *key2);
int orv_aatree_orv_brickset_id_t_compare(const void *key1, const void *key2);
int orv_aatree_orv_stor_obj_grp_id_t_compare(const void *key1, const void *key2);
int orv_aatree_orv_volume_id_t_compare(const void *key1, const void *key2);
int orv_aatree_orv_uint64_t_compare(const void *key1, const void *key2);
int orv_aatree_orv_brick_storage_index_t_compare(const void *key1, const void *key2);
int orv_aatree_orv_fm_cb_id_t_compare(const void *key1, const void *key2);
int orv_aatree_orv_mgr_id_t_compare(const void *key1, const void *key2);
int orv_aatree_orv_stor_obj_uniq_t_compare(const void *key1, const void *key2);
int orv_aatree_orv_mgr_id_t_compare_reverse(const void *key1, const void *key2);
int orv_aatree_orv_timespec_t_compare(const void *key1, const void *key2);
int orv_aatree_string_compare(const void *key1, const void *key2);
/* Storage-node keys, ordered as their own comparisons order them. */
int orv_aatree_orv_zombie_id_t_compare(const void *key1, const void *key2);
int orv_aatree_orv_brick_shelf_id_t_compare(const void *key1, const void *key2);
int orv_aatree_orv_brick_serial_t_compare(const void *key1, const void *key2);
