/*
 * Growable arrays of fixed-size items stored by value. Holders and small
 * buffers (up to 192 bytes in the main pool) come from the module's
 * freelists. Invariants: n_used <= n_alloc; items is NULL when n_alloc is
 * 0; a buffer with flag ORV_DARRAY_FLAG_CALLER_FIXED or
 * ORV_DARRAY_FLAG_CALLER_MOVABLE is the caller's and never freed here.
 * No locking: the user serialises.
 */
#pragma once

#include "common/orv_mem.h"
#include "common/orv_types.h"

typedef struct orv_freelist_s orv_freelist_t;

enum : orv_uint16_t {
    ORV_DARRAY_FLAG_CALLER_FIXED = 0x1,   /* the caller's buffer, may not be replaced */
    ORV_DARRAY_FLAG_CALLER_MOVABLE = 0x2, /* the caller's buffer, may be replaced on growth */
};

/* set_buf flag: the array may move to a buffer of its own. */
#define ORV_DARRAY_SET_BUF_MAY_MOVE ((orv_uint16_t)0x0001)

typedef struct orv_dynamic_array_s {
    void *items;
    orv_uint32_t n_used;
    orv_uint32_t n_alloc;
    orv_uint32_t item_size;
    orv_uint16_t user_flags;
    orv_uint16_t flags;
    orv_mem_pool_id_t mem_pool;
} orv_dynamic_array_t;

/* The holder and block freelists (null while stopped); the debug-data
 * registry exports their statistics. */
extern orv_freelist_t *orv_dynamic_array_holder_freelist;
extern orv_freelist_t *orv_dynamic_array_block_freelist[3];

orv_status_t orv_dynamic_array_init(void);
void orv_dynamic_array_shutdown(void);

/* A holder from the holder freelist (call setup next); 5 when none. */
orv_status_t _orv_dynamic_array_get(orv_dynamic_array_t **array, const char *file, int line);
void orv_dynamic_array_setup(orv_dynamic_array_t *array, orv_uint32_t item_size, orv_mem_pool_id_t mem_pool);
void orv_dynamic_array_put(orv_dynamic_array_t *array);
void orv_dynamic_array_put_auto(orv_dynamic_array_t **array);
void orv_dynamic_array_free_buf(orv_dynamic_array_t *array);
void orv_dynamic_array_set_buf(orv_dynamic_array_t *array, orv_uint16_t flags, void *buffer, orv_uint32_t n_used,
                               orv_uint32_t n_alloc);
/* Room for at least min_free more items: 74 for a fixed caller buffer, 5
 * when memory is short or the size does not fit the allocator. */
orv_status_t _orv_dynamic_array_realloc(orv_dynamic_array_t *array, orv_uint32_t min_free, const char *file,
                                        int line);
orv_status_t _orv_dynamic_array_append_item(orv_dynamic_array_t *array, const void *item, const char *file, int line);
/* Moves the last item into the hole: 75 outside the used items, 76 off an
 * item boundary. */
orv_status_t orv_dynamic_array_delete_item(orv_dynamic_array_t *array, void *item);
/* 77 for different item sizes. */
orv_status_t _orv_dynamic_array_copy(orv_dynamic_array_t *src, orv_dynamic_array_t *dst, const char *file, int line);
void orv_dynamic_array_zero_unused_items_starting_at(orv_dynamic_array_t *array, orv_uint32_t index);
void orv_dynamic_array_mem_size_accum(orv_dynamic_array_t *array, size_t *alloc_bytes, size_t *slab_bytes);

#define orv_dynamic_array_get(ap) _orv_dynamic_array_get((ap), ORV_FILE_LINE)
#define orv_dynamic_array_realloc(a, n) _orv_dynamic_array_realloc((a), (n), ORV_FILE_LINE)
#define orv_dynamic_array_append_item(a, i) _orv_dynamic_array_append_item((a), (i), ORV_FILE_LINE)
#define orv_dynamic_array_copy(s, d) _orv_dynamic_array_copy((s), (d), ORV_FILE_LINE)
