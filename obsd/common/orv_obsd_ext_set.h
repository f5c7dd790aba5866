/*
 * Extended attribute sets (values with the masks that say which bits
 * matter) in their big-endian form: [u32 length word, when asked] u32
 * count, then entries {u16 page, u16 id, u16 flags, u16 length, value
 * [, second value]}. An attribute the mask also marks goes with flags
 * 0x8000 and the mask value ahead of the data value. LIST sends its filter
 * this way without the length word; a capability's attribute selector with
 * it (the word stays 0: no receiver reads it).
 */
#pragma once

#include "storage/sm/common/orv_sm_attr.h"

inline constexpr orv_uint16_t ORV_OBSD_EXT_ENTRY_MASKED = 0x8000;

/* The bytes written (+4 when count_word: the count word; the length word
 * is the caller's): 7 for a kind above 3 or a mask version above 1, 4002
 * when mask and data disagree. */
orv_status_t orv_sm_ext_attr_set_t_get_size_to_ips(const orv_sm_ext_attr_set_t *set, orv_bool_t count_word,
                                                   orv_uint32_t *size);
orv_status_t orv_stor_ext_attr_set_t_get_size_to_ips(const orv_stor_ext_attr_set_t *set, orv_bool_t count_word,
                                                     orv_uint32_t *size);
/* Writes the set at dst (the length word first when length_word); *end
 * receives the position after the last entry. 1603 for a kind above 3,
 * 1604 for a group version above 1, 1605 for a bucket element, 4002. */
orv_status_t orv_sm_ext_attr_set_ips_t_marshall(const orv_sm_ext_attr_set_t *set, orv_uint8_t *dst,
                                                orv_bool_t length_word, orv_uint8_t **end);
orv_status_t orv_stor_ext_attr_set_ips_t_marshall(const orv_stor_ext_attr_set_t *set, orv_uint8_t *dst,
                                                  orv_bool_t length_word, orv_uint8_t **end);
