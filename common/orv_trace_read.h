/*
 * Reading the binary trace format: the size of the record at a place in a
 * trace byte stream (derived from its type, since records carry no
 * length), the dump header with its checks, and a walk that frames a whole
 * stream record by record and steps over what it cannot frame until the
 * records line up again. It knows the record types the common runtime
 * writes (the dump header, elapsed time, printf, cycle time, synchronous
 * call, stack backtrace, common-runtime and scheduler records); a record of
 * any other type is, to it, bytes it cannot frame.
 *
 * Every function reads only the bytes it is given; nothing here trusts a
 * length field before checking it against the data at hand and the
 * format's limits.
 */
#pragma once

#include <stddef.h>

#include "common/orv_trace_format.h"

/* The largest printf record a reader accepts. */
inline constexpr size_t ORV_TRACE_MAX_PRINTF_SIZE = 1000000;

/* The size of the record at p, of which n bytes are at hand: 0 and *size
 * (which may be more than n: the record runs past the data), 36 when the
 * bytes cannot be read as a record (too few to tell its size, an invalid
 * time, an unknown type or kind, a size outside the format's limits). */
orv_status_t orv_trace_record_size(const void *p, size_t n, size_t *size);

/* A dump header as read. */
typedef struct orv_trace_dump_info_s {
    orv_uint32_t flags;
    orv_timespec_t dump_time;
    orv_uint64_t dump_cycles;
    orv_uint64_t cycles_per_sec;
    orv_uint32_t size;        /* 48 + version_size */
    const char *version;      /* inside the data, NUL-terminated */
} orv_trace_dump_info_t;

/* The dump header at p (n bytes at hand): 0 and *info; 8 when the bytes
 * are not a dump header (event code); 2306 when it runs past the data; 36
 * when its version field is not a multiple of 8 of at least 8 bytes, not
 * terminated inside itself, or larger than a record may be, or the valid
 * flag is missing. */
orv_status_t orv_trace_dump_header_read(const void *p, size_t n, orv_trace_dump_info_t *info);

/* Called for each framed record (type, offset, size) and for each stretch
 * that could not be framed (type 0, offset, length); a non-zero return
 * stops the walk with that status. */
typedef orv_status_t (*orv_trace_walk_proc_t)(void *arg, orv_uint32_t type, size_t offset, size_t size);

/* Frames data[0..n) from its start. Where a record cannot be framed or
 * runs past the end, the walk steps forward 4 bytes at a time until a
 * record frames again, and reports the skipped stretch once. 0, or the
 * callback's status. */
orv_status_t orv_trace_walk(const void *data, size_t n, orv_trace_walk_proc_t proc, void *arg);
