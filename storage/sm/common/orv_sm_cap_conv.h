/*
 * Storage-manager capability records beyond their generated codecs and
 * memory functions (orv_sm_sec_marshall.wire): conversion to and from the
 * transit form, the copy, the free by allocation mode and the memory a
 * record holds.
 *
 * A record of type 2 owns its capability bytes; allo_mode says where they
 * lie: 0 in the record's out-of-line block (decoded records and
 * duplicates), 1 in the block of a copy made by _orv_sm_cap_copy, 2 in a
 * buffer of exactly the capability's size (a conversion from transit
 * form), 3 in an item of orv_sm_cap_single_range_freelist.
 */
#pragma once

#include "common/orv_types.h"
#include "storage/sm/common/orv_sm_sec_marshall_wire.h"

/* Fills dst (type 2, the key holder, a new buffer with the capability
 * bytes) from src: 7 when a record is missing, src's type is not 2 or its
 * capability is empty (the key holder is then already copied), 5 when no
 * buffer comes. The buffer is dst's, given back by
 * orv_sm_sec_transit_t_free. */
orv_status_t orv_sm_cap_convert_sm_sec_to_sm_sec_transit(const orv_sm_sec_t *src, orv_sm_sec_transit_t *dst);
/* The same in the other direction; dst gets allo_mode 2. */
orv_status_t orv_sm_cap_convert_sm_sec_transit_to_sm_sec(const orv_sm_sec_transit_t *src, orv_sm_sec_t *dst);

/* Duplicates src into the caller's dst (allo_mode 1): 7 when a record is
 * missing or src's type is not 2 (dst then holds nothing), else the
 * duplicate's status. */
orv_status_t _orv_sm_cap_copy(const orv_sm_sec_t *src, orv_sm_sec_t *dst);

/* Releases what cap owns by its allocation mode, then runs the generated
 * free. An unknown type or mode is logged against file:line and its
 * memory kept (a panic under "mem-abort-bad-op"). */
void _orv_sm_sec_t_free(orv_sm_sec_t *cap, const char *file, int line);
void orv_sm_sec_t_free_auto(orv_sm_sec_t *cap);

/* For a type-2 record with capability bytes, their size and address into
 * *size and *data; otherwise leaves both alone. */
void orv_sm_cap_sm_sec_transit__save_cap_otw_pointers(const orv_sm_sec_transit_t *rec, orv_uint32_t *size,
                                                     orv_uint8_t **data);

/* The memory cap holds outside its record. */
orv_uint64_t orv_sm_sec_t_get_dynamic_size(const orv_sm_sec_t *cap);
