/*
 * 128-bit identifiers: two 64-bit words; text form 8-4-4-4-12 lower-case
 * hexadecimal digits (word 0 first, most significant digit first); on the
 * wire the two words as they lie in memory.
 */
#pragma once

#include "common/orv_types.h"

typedef struct orv_uuid_s {
    orv_uint64_t b[2];
} orv_uuid_t;

typedef struct orv_uuid_otw_s {
    orv_uint8_t b[16];
} orv_uuid_otw_t;
static_assert(sizeof(orv_uuid_otw_t) == 16, "the wire form is 16 bytes");

#define ORV_UUID_STRING_LEN 36

/* The 36-character text and a NUL: 7 for a NULL buffer or size below 1;
 * 22 with as much of "(uuid_buf_too_small)" as fits when size <= 36. */
orv_status_t orv_uuid_to_string(const orv_uuid_t *uuid, char *buffer, int size);
/* Parses the text form from at most length characters (-1: up to the NUL);
 * 36 for anything else. *consumed (may be NULL) is 36 on success. */
orv_status_t orv_uuid_string_parse_log(const char *text, int length, orv_uuid_t *uuid, orv_uint32_t *consumed);
/* An id from a brick's data serial (32 bytes, NUL-terminated; the rest of
 * the buffer after the NUL is zeroed) and a time: version digit 4, variant
 * digit 8. 52 for a serial that is not 14 to 31 characters ending in 14
 * hexadecimal digits of non-zero value; the uuid is then zero. */
orv_status_t orv_uuid_generate_from_brick_serial_and_timespec(char *brick_serial, orv_timespec_t ts,
                                                               orv_uuid_t *uuid);
/* The same with the current unique time stamp. */
orv_status_t orv_uuid_generate_from_brick_serial(char *brick_serial, orv_uuid_t *uuid);
void orv_uuid_t_marshall(const orv_uuid_t *in, orv_uuid_otw_t *out);
void orv_uuid_t_unmarshall(const orv_uuid_otw_t *in, orv_uuid_t *out);
/* The same over a byte cursor, as generated codecs call a 16-byte member
 * (common/orv_types.wire declares orv_uuid_t an extern of 16 bytes). */
void orv_uuid_t_marshall(const orv_uuid_t *in, orv_uint8_t *out);
void orv_uuid_t_unmarshall(const orv_uint8_t *in, orv_uuid_t *out);
