/*
 * Linked lists of managers (an id and the manager's address list) and of
 * manager ids, whose elements come from the file-system common layer's two
 * freelists, and their conversions to and from the manager arrays that
 * travel in messages (current and version-1 address forms).
 *
 * A list is a pointer to its first element, null when empty; a manager
 * element owns its address list. Lists are not locked: a list belongs to
 * its caller. The conversions refuse with 2 before the layer has started;
 * the element functions need a started layer (2 otherwise). Every failure
 * gives back what the call had built.
 */
#pragma once

#include "common/orv_mgr_types.h"
#include "net/orv_net_mem.h"

typedef struct orv_mgr_id_list_s {
    orv_mgr_id_t id;
    struct orv_mgr_id_list_s *next;
} orv_mgr_id_list_t;

typedef struct orv_mgr_list_s {
    orv_mgr_id_t id;
    orv_net_addr_list_t *addrs; /* owned by the element */
    struct orv_mgr_list_s *next;
} orv_mgr_list_t;

static_assert(sizeof(orv_mgr_id_list_t) == 16 && sizeof(orv_mgr_list_t) == 24, "manager list elements");

/* ---- manager-id lists -------------------------------------------------------- */

/* One element (fields not cleared); 5 with *elemp null when none. */
orv_status_t orv_mgr_id_list_elem_get(orv_mgr_id_list_t **elemp);
/* nentries elements as one chain through next; 5 unless all can be had;
 * 0 with a null list for 0. */
orv_status_t orv_mgr_id_list_get(orv_uint32_t nentries, orv_mgr_id_list_t **listp);
void orv_mgr_id_list_elem_free(orv_mgr_id_list_t *elem);
void orv_mgr_id_list_free(orv_mgr_id_list_t *list);
orv_uint32_t orv_mgr_id_list_count(const orv_mgr_id_list_t *list);
orv_bool_t orv_mgr_id_list_contains_mgr(const orv_mgr_id_list_t *mgr_id_list, orv_mgr_id_t mgr_id);
/* 5 (list unchanged) when no element can be had. */
orv_status_t orv_mgr_id_list_prepend(orv_mgr_id_t mgr_id, orv_mgr_id_list_t **mgr_id_list_p);
orv_status_t orv_mgr_id_list_append(orv_mgr_id_t mgr_id, orv_mgr_id_list_t **mgr_id_list_p);
/* Unlinks and frees every element holding the id. */
void orv_mgr_id_list_remove(orv_mgr_id_t mgr_id, orv_mgr_id_list_t **mgr_id_list_p);
/* A new list with the array's ids in order; 5 (nothing kept) when
 * elements run out. */
orv_status_t orv_mgr_id_array_to_list(const orv_mgr_id_arr_a *src, orv_mgr_id_list_t **dst);
/* The caller's record gets a new block with the list's ids in order (size
 * 0 and no block for an empty list); 5 when the block cannot be had. */
orv_status_t orv_mgr_id_list_to_array_noalloc(const orv_mgr_id_list_t *src, orv_mgr_id_arr_a *dst);

/* ---- manager lists ------------------------------------------------------------ */

/* One element with addrs and next cleared (id not); 5 when none. */
orv_status_t orv_mgr_list_elem_get(orv_mgr_list_t **mgrp);
/* Frees the element's address list, then the element. */
void orv_mgr_list_elem_free(orv_mgr_list_t *mgr);
void orv_mgr_list_free(orv_mgr_list_t *mgr_list);
orv_uint32_t orv_mgr_list_count(const orv_mgr_list_t *list);
/* A deep copy in the same order; 5 (nothing kept) when elements or
 * address elements run out. */
orv_status_t orv_mgr_list_copy(const orv_mgr_list_t *orig, orv_mgr_list_t **copy);
/* One element per array entry with its addresses as a list; 5 (nothing
 * kept, *dst null) when an element cannot be had or an address array does
 * not convert. */
orv_status_t orv_mgr_id_and_addr_array_to_list(const orv_mgr_id_and_addr_arr_a *src, orv_mgr_list_t **dst);
orv_status_t orv_mgr_id_and_addr_array_v1_to_list(const orv_mgr_id_and_addr_arr_v1_a *src, orv_mgr_list_t **dst);
/* The caller's record gets one new block with an entry per element and
 * each entry's addresses (size 0 and no block for an empty list). 5 out of
 * memory; for the old form 7 for an element without addresses and 102 for
 * an address that is neither empty nor IPv4. */
orv_status_t orv_mgr_list_to_array_noalloc(const orv_mgr_list_t *src, orv_mgr_id_and_addr_arr_a *dst);
orv_status_t orv_mgr_list_to_array_v1_noalloc(const orv_mgr_list_t *src, orv_mgr_id_and_addr_arr_v1_a *dst);
/* Frees the block of **dst and clears *dst; the record stays its owner's. */
void orv_mgr_id_and_addr_array_free(orv_mgr_id_and_addr_arr_a **dst);
void orv_mgr_id_and_addr_array_v1_free(orv_mgr_id_and_addr_arr_v1_a **dst);
