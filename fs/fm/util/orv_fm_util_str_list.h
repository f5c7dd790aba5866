/*
 * Lists of allocated texts, one per node: the paths that the snapshot
 * path walk and path guessing hand out, and the messages of path
 * guessing. A node with allocated length n owns n bytes of text (0: no
 * text); the list and its texts belong to whoever received them.
 */
#pragma once

#include "common/orv_types.h"

typedef struct orv_fm_util_str_list_s {
    char *str;
    orv_int32_t alloc_len;
    struct orv_fm_util_str_list_s *next;
} orv_fm_util_str_list_t;

/* count nodes without texts, chained; 5 and nothing kept on failure. */
orv_status_t orv_fm_util_str_list_alloc(orv_fm_util_str_list_t **list_out, orv_uint32_t count);
/* One node with its text (null allowed). */
void orv_fm_util_str_list_node_free(orv_fm_util_str_list_t *node);
/* A whole list (null allowed). */
void orv_fm_util_str_list_free(orv_fm_util_str_list_t *list);
/* At least len bytes of text, the old bytes kept (the rest zeroed); 5. */
orv_status_t orv_fm_util_str_list_node_grow(orv_fm_util_str_list_t *node, orv_int32_t len);
/* Moves the list *from to the end of *to; *from becomes empty. */
void orv_fm_util_str_list_append(orv_fm_util_str_list_t **to, orv_fm_util_str_list_t **from);
/* Appends s to the growable text *text of *alloc_len bytes (reallocated to
 * the combined length plus one when it does not fit); 5. */
orv_status_t orv_fm_util_str_append(char **text, orv_int32_t *alloc_len, const char *s);
