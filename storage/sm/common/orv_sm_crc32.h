/*
 * CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320) over buffers and
 * scatter-gather lists; continuing from a previous value chains, so a
 * buffer's CRC is that of its pieces in order. No state, no locks.
 */
#pragma once

#include "common/orv_sg.h"

/* The CRC continued from prev over len bytes; 0 for a missing buffer. */
orv_uint32_t orv_sm_crc32_compute_buf(orv_uint32_t prev, const void *buf, orv_uint32_t len);
/* The CRC from 0 of the list's first len bytes (or all it holds); 0 for
 * a missing list or a length of 0. */
orv_uint32_t orv_sm_crc32_compute_sg(const orv_sg_entry_t *list, orv_uint32_t len);
/* The same after skipping skip leading bytes; 0 when the list ends first. */
orv_uint32_t orv_sm_crc32_compute_sg_with_skip(const orv_sg_entry_t *list, orv_uint32_t skip, orv_uint32_t len);
