/*
 * Map hints: two 64-bit words that tell a storage manager which devices
 * hold an object's components. A word is empty (0), one direct component
 * (top byte 6, a storage device's manager id) or packed (top byte 9: up to
 * three 18-bit device indexes in bits 0-17, 18-35 and 36-53, a zero field
 * ending the list). The expanded form lists at most six values.
 *
 * Everything works on the caller's records, without allocation or locks.
 */
#pragma once

#include "common/orv_sm_base_types_wire.h"
#include "storage/sm/common/orv_sm_attr.h"

inline constexpr orv_uint32_t ORV_SM_MAP_HINT_MAX_COMPS = 6;
inline constexpr orv_uint64_t ORV_SM_MAP_HINT_PACKED_TAG = 0x0900000000000000ull;
inline constexpr orv_uint64_t ORV_SM_MAP_HINT_MAX_PACKED = 0x3ffff;

/* Fills both words from the list; the number of entries placed (entries
 * beyond two words are not). */
orv_uint32_t orv_sm_map_hint_pack(const orv_sm_map_hint_decoded_t *list, orv_sm_obj_map_hint_t *hint);
/* Expands both words into the zeroed list: a packed word field by field,
 * any other word (0 included) as one entry, so an empty hint gives two
 * zero entries. */
void orv_sm_map_hint_extract(const orv_sm_obj_map_hint_t *hint, orv_sm_map_hint_decoded_t *list);
/* Appends a packed word's values. */
void orv_sm_map_hint_extract_18_comp(orv_uint64_t word, orv_sm_map_hint_decoded_t *list);

/* True for a missing hint or two zero words. */
orv_bool_t orv_sm_map_hint_is_empty(const orv_sm_obj_map_hint_t *hint);
/* True when each word is 0 or has top byte 6 or 9 (a missing hint is). */
orv_bool_t orv_sm_map_hint_is_valid(const orv_sm_obj_map_hint_t *hint);
/* True when both expand to the same multiset of values. */
orv_bool_t orv_sm_map_hint_is_equal(const orv_sm_obj_map_hint_t *a, const orv_sm_obj_map_hint_t *b);
/* 1, 0 or -1 as a names more, as many or fewer nonzero components. */
int orv_sm_map_hint_num_comps_cmp(const orv_sm_obj_map_hint_t *a, const orv_sm_obj_map_hint_t *b);
/* The word naming more components (word 0 on a tie). */
orv_uint64_t orv_sm_map_hint_get_most_devs_comp(const orv_sm_obj_map_hint_t *hint);
/* Zeroes every repeat of a nonzero value; size stays. */
void orv_sm_map_hint_remove_duplicates(orv_sm_map_hint_decoded_t *list);
/* The devices of the first four flagged components of an object set's
 * map, in attr_index order. 4001 not an object set, 4015 no map, 4010 a
 * map of another version; the list is zeroed in every case. */
orv_status_t orv_sm_map_hint_decoded_from_attrset(const orv_sm_attr_set_t *set, orv_sm_map_hint_decoded_t *list);

/* Sort comparators (orv_sort.h): two list values, ascending; two
 * orv_sm_map_comp_attr_t entries by attr_index, ascending. -1, 0 or 1. */
int orv_sm_map_hint_comp_cmp(const void *a, const void *b, void *data);
int orv_sm_map_hint_as_index_cmp(const void *a, const void *b, void *data);
