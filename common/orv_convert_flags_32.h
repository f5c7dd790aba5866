/*
 * Name tables of 32-bit values: an array of {flag, str} entries ended by an
 * entry whose str is null. Through them enumerations are printed and
 * parsed by name.
 */
#pragma once

#include "common/orv_types.h"

typedef struct orv_convert_flags_32_s {
    orv_uint32_t flag;
    const char *str;
} orv_convert_flags_32_t;

/* The text given for a value that no entry has. */
extern const char orv_convert_invalid_needle[];

/* The name of the first entry equal to type_val, or "(invalid)". */
const char *orv_convert_to_string_32(orv_uint32_t type_val, const orv_convert_flags_32_t *table);
/* The value of the entry whose name equals type_str exactly: 0, or 8 with
 * *type_val set to 0. */
orv_status_t orv_convert_to_type_32(const char *type_str, const orv_convert_flags_32_t *table,
                                    orv_uint32_t *type_val);
