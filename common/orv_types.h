/*
 * Fixed-width scalar types shared by every structure and wire type, the
 * status type, booleans and the time value. Both builds (module and
 * programs) see exactly these widths.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef int8_t orv_int8_t;
typedef uint8_t orv_uint8_t;
typedef int16_t orv_int16_t;
typedef uint16_t orv_uint16_t;
typedef int32_t orv_int32_t;
typedef uint32_t orv_uint32_t;
typedef int64_t orv_int64_t;
typedef uint64_t orv_uint64_t;

/* A byte of a data buffer (parity blocks, digests, keys). */
typedef orv_uint8_t orv_byte_t;

/* A 32-bit integer: it travels inside fixed layouts (option block, mount
 * record), so its width is part of those formats. */
typedef orv_int32_t orv_bool_t;
#define ORV_FALSE 0
#define ORV_TRUE 1

/* 0 is success; every other value names a failure (orv_error.h). */
typedef orv_uint32_t orv_status_t;
#define ORV_OK ((orv_status_t)0)

typedef orv_uint32_t orv_timespec_sec_t;
typedef orv_uint32_t orv_timespec_nsec_t;

typedef struct orv_timespec_s {
    orv_timespec_sec_t ts_sec;
    orv_timespec_nsec_t ts_nsec;
} orv_timespec_t;
static_assert(sizeof(orv_timespec_t) == 8, "orv_timespec_t is two 32-bit words");

typedef orv_uint64_t orv_thread_id_t;

/* An address taken as a number (offsets and bounds of memory areas). */
typedef uintptr_t orv_vmoffset_t;

/* The caller's source location, added by the macros in front of every
 * function whose name starts with an underscore. */
#define ORV_FILE_LINE __FILE__, __LINE__

#define ORV_ARRAY_COUNT(a) (sizeof(a) / sizeof((a)[0]))
