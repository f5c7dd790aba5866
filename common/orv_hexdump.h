/*
 * Hex dumps of memory as text: per row an optional address and offset
 * column, the bytes in hexadecimal grouped in clusters, and the printable
 * characters.
 */
#pragma once

#include "common/orv_types.h"

/* Flags of orv_hexdump_to_string. */
enum orv_hexdump_flags_e : orv_uint32_t {
    ORV_HEXDUMP_UPPER_CASE = 1, /* hexadecimal digits in upper case */
    ORV_HEXDUMP_NO_ADDRESS = 2, /* rows start without the address of their first byte */
    ORV_HEXDUMP_NO_OFFSET = 4,  /* rows start without their byte offset */
    ORV_HEXDUMP_NO_ASCII = 8,   /* rows end without the character column */
};

/* Renders len bytes of buf, bytes_per_row to a row (0 means 4) with a
 * blank after every bytes_per_cluster bytes (0 means 2), into a new
 * NUL-terminated buffer of the main pool that the caller frees with size
 * *out_buf_len. 5 when memory runs out. */
orv_status_t orv_hexdump_to_string(const orv_uint8_t *buf, orv_uint32_t len, orv_uint32_t bytes_per_row,
                                   orv_uint32_t bytes_per_cluster, orv_uint32_t flags, orv_uint8_t **out_buf,
                                   orv_uint32_t *out_buf_len);
