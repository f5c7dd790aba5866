/*
 * Names of file-system objects (tagged unicode strings: the encoding tag,
 * the characters, a terminating zero character, all within the bytes the
 * caller says are available) and the test of whether a network address is
 * one the file system can use.
 *
 * A valid name is not empty, holds no "/", is not ".", ".." or
 * ".snapshot", does not begin with "^$" or ".^$", ends within the
 * available bytes and has at most glyph_max characters. Every read stays
 * within the available bytes. A pure ASCII name leaves the check tagged
 * UTF-8 (the tag byte is rewritten in place).
 */
#pragma once

#include "common/orv_net_addr_types.h"
#include "common/orv_types.h"
#include "fs/common/orv_fs_status.h"

/* Glyph limits of a name for a new object and of one that may exist. */
inline constexpr orv_uint16_t ORV_FS_OBJ_NAME_NEW_GLYPH_MAX = 255;
inline constexpr orv_uint16_t ORV_FS_OBJ_NAME_EXISTING_GLYPH_MAX = 510;

/* 0 with the bytes the name occupies (tag through terminator) and its
 * character count in the optional outputs (cleared first); 22 for no
 * available bytes; 5009 for a refused name; the decoder's status for an
 * unknown tag (2804) or a first, second or third character that does not
 * decode. */
orv_status_t orv_fs_obj_name_validate_core(orv_uint8_t *obj_name, orv_uint32_t obj_name_bytes, orv_uint16_t glyph_max,
                                           orv_uint16_t *name_bytes_p, orv_uint16_t *glyph_count_p);
orv_status_t orv_fs_obj_name_validate_existing(orv_uint8_t *obj_name, orv_uint32_t obj_name_bytes,
                                               orv_uint16_t *name_bytes_p, orv_uint16_t *glyph_count_p);
orv_status_t orv_fs_obj_name_validate_new(orv_uint8_t *obj_name, orv_uint32_t obj_name_bytes,
                                          orv_uint16_t *name_bytes_p, orv_uint16_t *glyph_count_p);

/* True for IPv4 only: false for type 0 and for the types the network
 * layer does not support. */
orv_bool_t orv_fs_net_addr_type_valid(orv_net_addr_type_t addr_type);
/* False for a null address, else the validity of its type. */
orv_bool_t orv_fs_net_addr_valid(const orv_net_addr_t *addr);
