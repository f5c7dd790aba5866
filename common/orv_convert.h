/*
 * Conversions between text and numbers, times and named flag sets, and the
 * validators of fixed-size string fields. The number readers take an
 * explicit length, never read past it or past a NUL, and saturate at their
 * width's limits instead of wrapping. Name tables end with an entry whose
 * str is NULL.
 */
#pragma once

#include "common/orv_convert_flags_32.h"
#include "common/orv_types.h"

/* Status 36 for every malformed text; *out is cleared first. in_length -1
 * reads up to the NUL. Overflow saturates (all ones unsigned; the largest
 * or smallest value signed) with status 0. */
orv_status_t orv_strtouint64(const char *in_str, char **endptr, int in_base, int in_length, orv_uint64_t *out);
orv_status_t orv_strtoint64(const char *in_str, char **endptr, int in_base, int in_length, orv_int64_t *out);
orv_status_t orv_strtouint32(const char *in_str, char **endptr, int in_base, int in_length, orv_uint32_t *out);
orv_status_t orv_strtoint32(const char *in_str, char **endptr, int in_base, int in_length, orv_int32_t *out);
orv_status_t orv_strtouint16(const char *in_str, char **endptr, int in_base, int in_length, orv_uint16_t *out);
orv_status_t orv_strtoint16(const char *in_str, char **endptr, int in_base, int in_length, orv_int16_t *out);
orv_status_t orv_strtouint8(const char *in_str, char **endptr, int in_base, int in_length, orv_uint8_t *out);
orv_status_t orv_strtoint8(const char *in_str, char **endptr, int in_base, int in_length, orv_int8_t *out);
/* The shared prefix step: sign, base prefix, effective length. */
orv_status_t _orv_strtoint_base(const char *in_str, int in_base, int in_length, const char **parse_strp, int *basep,
                                int *lenp, orv_bool_t *neg);

/* Decimal / hexadecimal numbers optionally followed by "(annotation)";
 * 36 for other text, 84 when the value does not fit 64 bits. */
orv_status_t orv_strtoint_annotated_val_to_u64(const char *str, orv_uint64_t *out_uint64);
orv_status_t orv_strtoint_annotated_hexval_to_u64(const char *str, orv_uint64_t *out_uint64);
/* Seconds ':' nine-digit nanoseconds; ts may be NULL (check only); 36 for
 * other text, 84 for seconds beyond 32 bits. */
orv_status_t orv_strtoint_timespec_from_string(const char *str, orv_timespec_t *ts);

typedef struct orv_convert_flags_16_s {
    orv_uint16_t flag;
    const char *str;
} orv_convert_flags_16_t;

typedef struct orv_convert_flags_64_s {
    orv_uint64_t flag;
    const char *str;
} orv_convert_flags_64_t;

extern const char orv_convert_flags_noflags_str[];
extern const char orv_convert_flags_unknown_flags_str[];
extern const char orv_convert_flags_illegal_value_str[];
extern const char orv_convert_flags_nobuf_str[];

/* ctrlflags of the flag-set converters. */
enum : orv_uint32_t {
    ORV_CONVERT_FLAGS_CTRL_SET = 0x1,           /* table of bits, value a set */
    ORV_CONVERT_FLAGS_CTRL_SHOW_ILLEGAL = 0x2,  /* printing: mark a value nothing matched */
};

/* Name of the first entry equal to the value, or "(invalid)". */
const char *orv_convert_to_string_16(orv_uint16_t type_val, const orv_convert_flags_16_t *table);
const char *orv_convert_to_string_64(orv_uint64_t type_val, const orv_convert_flags_64_t *table);
orv_bool_t orv_convert_is_valid_16(orv_uint16_t type_val, const orv_convert_flags_16_t *table);
orv_bool_t orv_convert_is_valid_32(orv_uint32_t type_val, const orv_convert_flags_32_t *table);
orv_bool_t orv_convert_is_valid_64(orv_uint64_t type_val, const orv_convert_flags_64_t *table);
/* Every set bit is covered by some entry. */
orv_bool_t orv_convert_is_valid_flagset_16(orv_uint16_t type_val, const orv_convert_flags_16_t *table);
orv_bool_t orv_convert_is_valid_flagset_32(orv_uint32_t type_val, const orv_convert_flags_32_t *table);
orv_bool_t orv_convert_is_valid_flagset_64(orv_uint64_t type_val, const orv_convert_flags_64_t *table);
orv_uint32_t orv_convert_longest_string_16(const orv_convert_flags_16_t *table);
orv_uint32_t orv_convert_longest_string_32(const orv_convert_flags_32_t *table);
orv_uint32_t orv_convert_longest_string_64(const orv_convert_flags_64_t *table);
/* Value of the entry named exactly type_str: 0, or 8 with 0. */
orv_status_t orv_convert_to_type_16(const char *type_str, const orv_convert_flags_16_t *table, orv_uint16_t *type_val);
orv_status_t orv_convert_to_type_64(const char *type_str, const orv_convert_flags_64_t *table, orv_uint64_t *type_val);
orv_status_t orv_convert_to_type_nocase_16(const char *type_str, const orv_convert_flags_16_t *table,
                                           orv_uint16_t *type_val);
orv_status_t orv_convert_to_type_nocase_32(const char *type_str, const orv_convert_flags_32_t *table,
                                           orv_uint32_t *type_val);
orv_status_t orv_convert_to_type_nocase_64(const char *type_str, const orv_convert_flags_64_t *table,
                                           orv_uint64_t *type_val);
/* First entry whose name is a prefix of str followed by NUL, '\n' or '-'. */
const orv_convert_flags_16_t *orv_convert_flags_find_16(const char *str, const orv_convert_flags_16_t *table);
const orv_convert_flags_32_t *orv_convert_flags_find_32(const char *str, const orv_convert_flags_32_t *table);
const orv_convert_flags_64_t *orv_convert_flags_find_64(const char *str, const orv_convert_flags_64_t *table);
/* Named form of a value or set in buf (cut to bufsize, always
 * terminated); returns buf, or the out-of-memory text for a NULL buf. */
const char *orv_convert_flags_set_to_string_16(const orv_convert_flags_16_t *table, orv_uint16_t flags, char *buf,
                                               orv_uint32_t bufsize, orv_uint32_t ctrlflags);
const char *orv_convert_flags_set_to_string_32(const orv_convert_flags_32_t *table, orv_uint32_t flags, char *buf,
                                               orv_uint32_t bufsize, orv_uint32_t ctrlflags);
const char *orv_convert_flags_set_to_string_64(const orv_convert_flags_64_t *table, orv_uint64_t flags, char *buf,
                                               orv_uint32_t bufsize, orv_uint32_t ctrlflags);
/* Parses the named form; 0, or 1 when anything could not be converted
 * (logged with log_prefix when that is not NULL). */
orv_status_t orv_convert_flags_string_to_set_16(const char *log_prefix, const orv_convert_flags_16_t *table,
                                                const char *str, orv_uint32_t ctrlflags, orv_uint16_t *result);
orv_status_t orv_convert_flags_string_to_set_32(const char *log_prefix, const orv_convert_flags_32_t *table,
                                                const char *str, orv_uint32_t ctrlflags, orv_uint32_t *result);
orv_status_t orv_convert_flags_string_to_set_64(const char *log_prefix, const orv_convert_flags_64_t *table,
                                                const char *str, orv_uint32_t ctrlflags, orv_uint64_t *result);

/* Field validators. */
orv_bool_t orv_convert_is_zero_unicode_string(const orv_uint8_t *value, orv_uint32_t len);
orv_bool_t orv_convert_valid_ascii_string(const char *value, orv_uint32_t min_len, orv_uint32_t max_size);
orv_bool_t orv_convert_valid_ascii_string_exclude(const char *value, orv_uint32_t min_len, orv_uint32_t max_size,
                                                  const char *exclude_chars);
orv_bool_t orv_convert_is_valid_or_zero_unicode_string(const orv_uint8_t *value, orv_uint32_t len);
orv_bool_t orv_convert_is_valid_unicode_string(const orv_uint8_t *value, orv_uint32_t max_bytelen,
                                               orv_uint32_t max_glyphs, const orv_uint32_t *exclude_glyphs,
                                               orv_uint32_t exclude_glyphs_count);
