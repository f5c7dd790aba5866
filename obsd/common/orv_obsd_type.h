/*
 * The big-endian encodings of storage attribute values (the codes of
 * orv_stor_attr_type_t), with or without the 2-byte length that precedes a
 * value in attribute lists. Native values are the catalogue's field types:
 * identifiers are orv_stor_obj_id_t, times orv_timespec_t, arrays with a
 * length the storage length-prefixed records.
 */
#pragma once

#include "storage/common/orv_storage_attr.h"

/* The size of a value that an extended attribute set can carry; 7 for
 * any other type. */
orv_status_t orv_obsd_type_get_size(orv_stor_attr_type_t type, orv_uint32_t *size);
/* The encoded size of any value type (0 for a type without encoding),
 * the longest for the arrays with a length. */
orv_uint32_t orv_obsd_type_otw_size(orv_stor_attr_type_t type);

/* Writes value (with its length first when with_length) at dst; *end
 * receives the position after it. 1605 for type 0, 18 and above 24. The
 * caller sized dst with orv_obsd_type_otw_size + 2. */
orv_status_t orv_obsd_type_marshall(const void *value, orv_stor_attr_type_t type, orv_bool_t with_length,
                                    orv_uint8_t *dst, orv_uint8_t **end);
/*
 * Reads a value of length bytes at src into target. The ids are completed
 * with the device (and group) of the addressed object; a zero id reads as
 * all zero. 1530 for a length the type refuses, 1605 for a type without
 * decoding (nothing read).
 */
orv_status_t orv_obsd_type_unmarshall(const orv_uint8_t *src, orv_uint16_t length, const orv_stor_obj_id_t *addressed,
                                      orv_stor_attr_type_t type, void *target);
