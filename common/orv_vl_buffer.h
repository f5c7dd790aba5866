/*
 * A growable byte buffer. Its data block (main allocator, reclaim on,
 * pool 1) has a capacity that is a multiple of 512 and never shrinks; the
 * data pointer changes when the block is replaced, so callers must not
 * keep it across a growing call. One thread at a time.
 */
#pragma once

#include "common/orv_types.h"

typedef struct orv_vl_buffer_s {
    orv_uint8_t *data;
    orv_uint64_t size;
    orv_uint64_t capacity; /* 0 while there is no data block */
} orv_vl_buffer_t;
static_assert(sizeof(orv_vl_buffer_t) == 24);

/* 0 or 5; the new buffer is empty. */
orv_status_t orv_vl_buffer_create(orv_vl_buffer_t **buffer);
void orv_vl_buffer_destroy(orv_vl_buffer_t *buffer);
void orv_vl_buffer_destroy_auto(void *buffer);
orv_uint8_t *orv_vl_buffer_data(const orv_vl_buffer_t *buffer);
orv_uint64_t orv_vl_buffer_size(const orv_vl_buffer_t *buffer);
orv_uint64_t orv_vl_buffer_capacity(const orv_vl_buffer_t *buffer);
/* Replaces delete_len bytes at pos by insert_len bytes of src (zeros for a
 * null src). 7 when pos + delete_len passes the size; 5 when no larger
 * block can be had (the buffer is unchanged). */
orv_status_t orv_vl_buffer_splice(orv_vl_buffer_t *buffer, orv_uint64_t pos, orv_uint64_t delete_len,
                                  const void *src, orv_uint64_t insert_len);
orv_status_t orv_vl_buffer_append(orv_vl_buffer_t *buffer, const void *src, orv_uint64_t len);
orv_status_t orv_vl_buffer_prepend(orv_vl_buffer_t *buffer, const void *src, orv_uint64_t len);
orv_status_t orv_vl_buffer_assign(orv_vl_buffer_t *buffer, const void *src, orv_uint64_t len);
/* Grows with zero bytes or cuts the tail. */
orv_status_t orv_vl_buffer_set_size(orv_vl_buffer_t *buffer, orv_uint64_t size);
