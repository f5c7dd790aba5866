/*
 * Scatter-gather lists: chains of (buffer, chunk size) entries describing
 * memory owned elsewhere. Lengths and offsets are 32-bit byte counts; a
 * walk that runs off the end of the list before its length is done is an
 * assertion failure.
 */
#pragma once

#include <stddef.h>

#include "common/orv_types.h"

typedef struct orv_sg_entry_s {
    void *buffer;
    size_t chunk_size;
    struct orv_sg_entry_s *next;
} orv_sg_entry_t;

struct orv_freelist_s;

orv_uint32_t orv_sg_measure_buffer(const orv_sg_entry_t *list);
orv_status_t orv_sg_mem_zero(orv_uint32_t length, orv_sg_entry_t *list);
void orv_sg_mem_zero_with_offset(orv_uint32_t length, orv_sg_entry_t *list, orv_uint32_t offset);
orv_status_t orv_sg_copy_contig_to_sg(const void *src, orv_uint32_t length, orv_sg_entry_t *list);
orv_status_t orv_sg_copy_contig_to_sg_with_offset(const void *src, orv_uint32_t length, orv_sg_entry_t *list,
                                                  orv_uint32_t offset);
orv_status_t orv_sg_copy_sg_to_contig(const orv_sg_entry_t *list, orv_uint32_t length, void *dst);
orv_status_t orv_sg_copy_sg_to_contig_with_offset(const orv_sg_entry_t *list, orv_uint32_t length, void *dst,
                                                  orv_uint32_t offset);
/* Copies the entries (not the buffers), from the freelist when one is
 * given (its lock held throughout) or from the main pool; 5 and a NULL
 * list, nothing kept, when an entry cannot be had. */
orv_status_t orv_sg_dup(struct orv_freelist_s *freelist, const orv_sg_entry_t *src, orv_sg_entry_t **dest);
