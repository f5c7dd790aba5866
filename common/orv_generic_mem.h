/*
 * Byte-at-a-time memory operations of the portability layer. Note the
 * argument order of cpy and move: source first.
 */
#pragma once

#include "common/orv_types.h"

void orv_generic_mem_set(void *dst, int byte, orv_uint64_t len);
/* 0 when equal (or len 0), else a's byte minus b's at the first
 * difference, both unsigned. */
int orv_generic_mem_cmp(const void *a, const void *b, orv_uint64_t len);
void orv_generic_mem_cpy(const void *src, void *dst, orv_uint64_t len);
/* Overlapping areas are handled: backwards when dst lies above src. */
void orv_generic_mem_move(const void *src, void *dst, orv_uint64_t len);
