/*
 * XOR of two to five source buffers, and of any number of them, into a
 * destination: the RAID engine's parity. Lengths are signed 32-bit counts
 * (0 or less writes nothing). The destination may be any of the sources
 * (same offsets): every word is read before it is written.
 */
#pragma once

#include "common/orv_types.h"

void orv_generic_xor(const void *a, const void *b, void *dst, orv_int32_t len);
void orv_generic_xor_3(const void *a, const void *b, const void *c, void *dst, orv_int32_t len);
void orv_generic_xor_4(const void *a, const void *b, const void *c, const void *d, void *dst, orv_int32_t len);
void orv_generic_xor_5(const void *a, const void *b, const void *c, const void *d, const void *e, void *dst,
                       orv_int32_t len);
/* count sources (2 or more; fewer panics): the first five go into dst,
 * then dst takes four more at a time, and the last one to four with the
 * routine one wider than their number. */
void orv_generic_multi_xor(const void *const *sources, orv_uint32_t count, void *dst, orv_int32_t len);

/* The routines multi_xor calls, by width (2 to 5); tests count calls. */
typedef struct orv_generic_xor_ops_s {
    void (*xor2)(const void *, const void *, void *, orv_int32_t);
    void (*xor3)(const void *, const void *, const void *, void *, orv_int32_t);
    void (*xor4)(const void *, const void *, const void *, const void *, void *, orv_int32_t);
    void (*xor5)(const void *, const void *, const void *, const void *, const void *, void *, orv_int32_t);
} orv_generic_xor_ops_t;
extern orv_generic_xor_ops_t orv_generic_xor_ops;
