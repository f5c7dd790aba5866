/*
 * Address, subnet and range lists, address arrays, and the moves between
 * lists and arrays. Layers gather addresses in singly linked lists and hand
 * them to the wire as counted arrays.
 *
 * Invariants:
 * - every list element is one item of a net-layer freelist; a list is
 *   named by its head pointer (null when empty) and ends in a null next;
 * - an array's element storage is one block from the address types' memory
 *   family; its header either belongs to the caller (the _noalloc forms) or
 *   comes from the net layer's array-header freelist;
 * - element gets, list/array conversions and list copies refuse to work
 *   before the net layer has started (2); the other operations do not test.
 *
 * Lists and arrays are not locked: one list must not be changed by two
 * threads at once. Failures are returned, never logged.
 */
#pragma once

#include "common/orv_net_addr_types.h"
#include "common/orv_types.h"

typedef struct orv_net_addr_list_s {
    orv_net_addr_t addr;
    struct orv_net_addr_list_s *next;
} orv_net_addr_list_t;

typedef struct orv_net_subnet_list_s {
    orv_net_subnet_t subnet;
    struct orv_net_subnet_list_s *next;
} orv_net_subnet_list_t;

typedef struct orv_net_addr_range_list_s {
    orv_net_addr_range_t range;
    struct orv_net_addr_range_list_s *next;
} orv_net_addr_range_list_t;

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_freelist_s orv_freelist_t;

/* The net layer's freelists: address-list elements, subnet-list elements
 * and array headers (null while the layer is stopped). */
extern orv_freelist_t *orv_net_mem_net_addr_freelist;
extern orv_freelist_t *orv_net_mem_net_subnet_freelist;
extern orv_freelist_t *orv_net_mem_array_hdr_freelist;

/* Starts the debug-data registry and creates the three freelists with
 * their statistics on sl, whose run destroys them again. 5 when a freelist
 * cannot be created (it stays null); a failed registration's status. Called
 * by the net layer's start with its own shutdown list. */
orv_status_t orv_net_mem_init(orv_shutdown_list_t *sl);

/* ---- list elements ------------------------------------------------------- */

/* One item (not cleared) in *elem, or null with 5; 2 before the start. */
orv_status_t orv_net_addr_list_elem_get(orv_net_addr_list_t **elem);
orv_status_t orv_net_subnet_list_elem_get(orv_net_subnet_list_t **elem);
void orv_net_addr_list_elem_free(orv_net_addr_list_t *elem);
void orv_net_subnet_list_elem_free(orv_net_subnet_list_t *elem);

/* The whole chain back to its freelist in one call. */
void orv_net_addr_list_free(orv_net_addr_list_t *list);
void orv_net_subnet_list_free(orv_net_subnet_list_t *list);
/* Frees *list_ptr and clears it (shutdown-list and clean-up form). */
void orv_net_addr_list_free_auto(void *list_ptr);

orv_uint32_t orv_net_addr_list_count(const orv_net_addr_list_t *list);
orv_uint32_t orv_net_subnet_list_count(const orv_net_subnet_list_t *list);
orv_uint32_t orv_net_addr_range_list_count(const orv_net_addr_range_list_t *list);

/* A copy of the record appended after the last element; 5 when no item. */
orv_status_t orv_net_addr_list_append(orv_net_addr_list_t **list_ptr, const orv_net_addr_t *addr);
orv_status_t orv_net_subnet_list_append(orv_net_subnet_list_t **list_ptr, const orv_net_subnet_t *subnet);

/* Unlinks and frees the last element, copying its record to *addr_out
 * (optional); an empty list is left alone and the output untouched. */
void orv_net_addr_list_remove_tail(orv_net_addr_list_t **list_ptr, orv_net_addr_t *addr_out);
void orv_net_subnet_list_remove_tail(orv_net_subnet_list_t **list_ptr, orv_net_subnet_t *subnet_out);

/* A new list with copies in the same order, taken in one hold of the
 * freelist's lock; 5 leaves *copy empty and no item taken. */
orv_status_t orv_net_addr_list_copy(const orv_net_addr_list_t *orig, orv_net_addr_list_t **copy);
orv_status_t orv_net_subnet_list_copy(const orv_net_subnet_list_t *orig, orv_net_subnet_list_t **copy);

/* ---- lists to arrays ----------------------------------------------------- */

/* Fills the caller's header with one new block holding copies of the list's
 * addresses; an empty list gives size 0 and null data. */
orv_status_t orv_net_addr_list_to_array_noalloc(const orv_net_addr_list_t *list, orv_net_addr_a *dst);
/* The same with a header from the array-header freelist in *dst. */
orv_status_t orv_net_addr_list_to_array(const orv_net_addr_list_t *list, orv_net_addr_a **dst);
/* The old form (weight 0). 7 for a null list or header; 102 for an address
 * that is neither empty nor IPv4, the partly filled array left in the
 * header for the caller to free. */
orv_status_t orv_net_addr_list_to_array_v1_noalloc(const orv_net_addr_list_t *list, orv_net_addr_v1_a *dst_v1);
orv_status_t orv_net_addr_list_to_array_v1(const orv_net_addr_list_t *list, orv_net_addr_v1_a **dst_v1_out);
orv_status_t orv_net_addr_range_list_to_array_noalloc(const orv_net_addr_range_list_t *list,
                                                      orv_net_addr_range_a *dst);

/* ---- arrays to lists ----------------------------------------------------- */

/* One list element per array element, in order. 7 for a null list_out; 5
 * frees what was taken. The old form converts each element and stops with
 * 102 on one that is neither empty nor IPv4, leaving the elements so far
 * in *list_out for the caller to free. */
orv_status_t _orv_net_addr_array_to_list(const orv_net_addr_a *array, orv_net_addr_list_t **list_out,
                                         const char *file, int line);
orv_status_t _orv_net_addr_array_v1_to_list(const orv_net_addr_v1_a *array_v1, orv_net_addr_list_t **list_out,
                                            const char *file, int line);
#define orv_net_addr_array_to_list(array, list_out) _orv_net_addr_array_to_list((array), (list_out), ORV_FILE_LINE)
#define orv_net_addr_array_v1_to_list(array_v1, list_out) \
    _orv_net_addr_array_v1_to_list((array_v1), (list_out), ORV_FILE_LINE)

/* Old-form array to the current form: elements that do not convert are
 * skipped. */
orv_status_t orv_net_addr_v1_a_to_a_noalloc(const orv_net_addr_v1_a *src_v1, orv_net_addr_a *dst);
orv_status_t orv_net_addr_v1_a_to_a(const orv_net_addr_v1_a *src_v1, orv_net_addr_a **dst);

/* ---- arrays -------------------------------------------------------------- */

/* A byte copy of the elements into one new block (caller's file and line);
 * free it with orv_net_addr_array_copy_free. */
orv_status_t _orv_net_addr_array_copy(const orv_net_addr_a *src, orv_net_addr_a *dst, const char *file, int line);
#define orv_net_addr_array_copy(src, dst) _orv_net_addr_array_copy((src), (dst), ORV_FILE_LINE)
void orv_net_addr_array_copy_free(orv_net_addr_a *array);

/* IPv4 before IPv6; IPv4 by the stored word as a native number (ports
 * ignored), IPv6 by the address bytes; any other type sorts first. */
int orv_net_sort_addr_proc(const void *a, const void *b);
void orv_net_sort_addr_array(orv_net_addr_a *array);

/* Element storage, then the freelist header; *header_ptr cleared. */
void orv_net_addr_array_free(orv_net_addr_a **header_ptr);
void orv_net_addr_array_v1_free(orv_net_addr_v1_a **header_ptr);
void orv_net_addr_array_free_auto(void *header_ptr);
void orv_net_addr_array_v1_free_auto(void *header_ptr);
/* Element storage only. */
void orv_net_addr_array_free_noalloc(orv_net_addr_a *header);
void orv_net_addr_array_v1_free_noalloc(orv_net_addr_v1_a *header);
void orv_net_addr_array_free_noalloc_auto(void *header);
void orv_net_addr_array_v1_free_noalloc_auto(void *header);
