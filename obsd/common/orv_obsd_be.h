/*
 * Big-endian, unaligned loads and stores for the object-storage forms
 * (command blocks, capabilities, attribute lists, responses). A cursor
 * writer steps through a buffer the caller sized first.
 */
#pragma once

#include "common/orv_types.h"

static inline void orv_obsd_put8(orv_uint8_t *p, orv_uint8_t v) { p[0] = v; }
static inline void orv_obsd_put16(orv_uint8_t *p, orv_uint16_t v)
{
    p[0] = (orv_uint8_t)(v >> 8);
    p[1] = (orv_uint8_t)v;
}
static inline void orv_obsd_put32(orv_uint8_t *p, orv_uint32_t v)
{
    p[0] = (orv_uint8_t)(v >> 24);
    p[1] = (orv_uint8_t)(v >> 16);
    p[2] = (orv_uint8_t)(v >> 8);
    p[3] = (orv_uint8_t)v;
}
static inline void orv_obsd_put64(orv_uint8_t *p, orv_uint64_t v)
{
    orv_obsd_put32(p, (orv_uint32_t)(v >> 32));
    orv_obsd_put32(p + 4, (orv_uint32_t)v);
}
static inline orv_uint16_t orv_obsd_get16(const orv_uint8_t *p) { return (orv_uint16_t)((unsigned)p[0] << 8 | p[1]); }
static inline orv_uint32_t orv_obsd_get32(const orv_uint8_t *p)
{
    return (orv_uint32_t)p[0] << 24 | (orv_uint32_t)p[1] << 16 | (orv_uint32_t)p[2] << 8 | p[3];
}
static inline orv_uint64_t orv_obsd_get64(const orv_uint8_t *p)
{
    return (orv_uint64_t)orv_obsd_get32(p) << 32 | orv_obsd_get32(p + 4);
}

/* Writes fields in order; the caller sized the buffer. */
struct orv_obsd_be_writer_t {
    orv_uint8_t *p;
    void u8(orv_uint8_t v) { orv_obsd_put8(p, v), p += 1; }
    void u16(orv_uint16_t v) { orv_obsd_put16(p, v), p += 2; }
    void u32(orv_uint32_t v) { orv_obsd_put32(p, v), p += 4; }
    void u64(orv_uint64_t v) { orv_obsd_put64(p, v), p += 8; }
};
