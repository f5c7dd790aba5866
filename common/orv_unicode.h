/*
 * Tagged unicode strings: one encoding tag byte, the text in that encoding,
 * then the encoding's terminator (glyph 0). Names that travel between
 * clients and servers are kept this way, usually in fixed-size fields of
 * wire records. Every function here is stateless apart from the encoding
 * table, which the common library fills at start; the conversions work
 * before that too. No function reads past a terminator, past a given end,
 * or (for fixed fields) past the field.
 */
#pragma once

#include <string.h>

#include "common/orv_types.h"

enum : orv_uint8_t {
    ORV_UNICODE_ENC_UTF8 = 1,
    ORV_UNICODE_ENC_UTF16 = 2,
    ORV_UNICODE_ENC_UTF32 = 3,
    ORV_UNICODE_ENC_UTF32_B = 4,
    ORV_UNICODE_ENC_ASCII = 5,
};

enum : orv_status_t {
    ORV_E_UNICODE_NOT_IMPLEMENTED = 2800,
    ORV_E_UNICODE_NOT_ASCII = 2801,
    ORV_E_UNICODE_NOT_UTF16 = 2802,
    ORV_E_UNICODE_ILLEGAL_UTF32 = 2803,
    ORV_E_UNICODE_BAD_TAG = 2804,
    ORV_E_UNICODE_NOT_US_ASCII = 2805,
    ORV_E_UNICODE_ENC_NOT_SUPPORTED = 2806,
    ORV_E_UNICODE_TAG_MISMATCH = 2807,
    ORV_E_UNICODE_NO_TERMINATOR = 2808,
    ORV_E_UNICODE_BAD_LENGTH = 2809,
    ORV_E_UNICODE_MALFORMED = 2810,
};

#define ORV_UNICODE_GLYPH_MAX 0x10ffffu

/* Zero bytes after a copy of a fixed tagged field that end its text in
 * every encoding however the field ends: the field's end may cut a unit
 * (up to 3 bytes complete it), and one whole zero unit follows. */
#define ORV_UNICODE_FIELD_PAD 8u

/* A fixed tagged field as ~s may print it: a copy ended for every encoding
 * however the field ends (a text that fills its field has no terminator).
 * For fields small enough to copy on the stack. */
template <size_t N> struct orv_unicode_field_text {
    orv_uint8_t text[N + ORV_UNICODE_FIELD_PAD];
    explicit orv_unicode_field_text(const orv_uint8_t (&field)[N])
    {
        memcpy(text, field, N);
        memset(text + N, 0, ORV_UNICODE_FIELD_PAD);
    }
    /* The copy for %s too (a plain text ends at its first zero byte). */
    const char *str() const { return (const char *)text; }
};

typedef struct orv_unicode_cmap_ext_s {
    orv_uint32_t src;
    orv_uint32_t dst;
} orv_unicode_cmap_ext_t;

/* A case-folding map supplied by the caller; ext_map sorted by src. */
typedef struct orv_unicode_cmap_s {
    const orv_uint16_t *base_map;
    orv_uint32_t base_map_len;
    const orv_unicode_cmap_ext_t *ext_map;
    orv_uint32_t ext_map_len;
} orv_unicode_cmap_t;

/* Decoder: reads one glyph at *pos (end NULL: unbounded) and advances. */
typedef orv_status_t (*orv_unicode_to_glyph32_proc_t)(const orv_uint8_t **pos, const orv_uint8_t *end,
                                                      orv_uint32_t *glyph);
/* Encoder: writes the glyph at *pos only if it fits before end, else sets
 * *overflow; adds the glyph's encoded size to *required (if given) either
 * way. */
typedef orv_status_t (*orv_unicode_from_glyph32_proc_t)(orv_uint32_t glyph, orv_uint8_t *end, orv_uint8_t **pos,
                                                        orv_bool_t *overflow, orv_uint32_t *required);
typedef orv_uint32_t (*orv_unicode_cf_glyph32_proc_t)(orv_uint32_t glyph, const orv_unicode_cmap_t *cmap);

typedef struct orv_unicode_encoding_info_s {
    orv_uint8_t encoding;
    orv_unicode_to_glyph32_proc_t to_glyph32;
    orv_unicode_from_glyph32_proc_t from_glyph32;
    orv_unicode_cf_glyph32_proc_t cf_glyph32;
} orv_unicode_encoding_info_t;

typedef struct orv_unicode_string_list_s {
    orv_uint8_t *string;
    orv_uint32_t string_byte_len_no_terminator;
    orv_uint32_t string_alloc_len;
    struct orv_unicode_string_list_s *next;
} orv_unicode_string_list_t;

/* Module start and stop (the common library calls them). */
orv_status_t orv_unicode_init_for_orv_common(void);
void orv_unicode_shutdown_for_orv_common(void);
orv_status_t orv_unicode_get_to_glyph32_proc(orv_uint8_t encoding, orv_unicode_to_glyph32_proc_t *proc_p);
orv_status_t orv_unicode_get_from_glyph32_proc(orv_uint8_t encoding, orv_unicode_from_glyph32_proc_t *proc_p);
orv_status_t orv_unicode_get_cf_glyph32_proc(orv_uint8_t encoding, orv_unicode_cf_glyph32_proc_t *proc_p);
const char *orv_unicode_encoding_name(orv_uint8_t encoding);

/* Decoders and encoders. */
orv_status_t orv_unicode_utf8_to_glyph32(const orv_uint8_t **pos, const orv_uint8_t *end, orv_uint32_t *glyph);
orv_status_t orv_unicode_utf16_to_glyph32(const orv_uint8_t **pos, const orv_uint8_t *end, orv_uint32_t *glyph);
orv_status_t orv_unicode_utf32_to_glyph32(const orv_uint8_t **pos, const orv_uint8_t *end, orv_uint32_t *glyph);
orv_status_t orv_unicode_ascii_to_glyph32(const orv_uint8_t **pos, const orv_uint8_t *end, orv_uint32_t *glyph);
orv_status_t orv_unicode_glyph32_to_utf8(orv_uint32_t glyph, orv_uint8_t *end, orv_uint8_t **pos,
                                         orv_bool_t *overflow, orv_uint32_t *required);
orv_status_t orv_unicode_glyph32_to_utf16(orv_uint32_t glyph, orv_uint8_t *end, orv_uint8_t **pos,
                                          orv_bool_t *overflow, orv_uint32_t *required);
orv_status_t orv_unicode_glyph32_to_utf32(orv_uint32_t glyph, orv_uint8_t *end, orv_uint8_t **pos,
                                          orv_bool_t *overflow, orv_uint32_t *required);
/* '?' and 2801 for a glyph of 256 or above. */
orv_status_t orv_unicode_glyph32_to_ascii_checked(orv_uint32_t glyph, orv_uint8_t *end, orv_uint8_t **pos,
                                                  orv_bool_t *overflow, orv_uint32_t *required);
/* The same bytes; returns 0 and sets *non_ascii instead. */
orv_status_t orv_unicode_glyph32_to_ascii(orv_uint32_t glyph, orv_uint8_t *end, orv_uint8_t **pos,
                                          orv_bool_t *overflow, orv_uint32_t *required, orv_bool_t *non_ascii);
orv_uint32_t orv_unicode_glyph32_to_utf_cf_glyph32(orv_uint32_t glyph32, const orv_unicode_cmap_t *cmap);
orv_uint32_t orv_unicode_glyph32_to_ascii_cf_glyph32(orv_uint32_t glyph32, const orv_unicode_cmap_t *cmap);

constexpr orv_uint8_t orv_unicode_utf8_seq_len(int b)
{
    return b < 128 ? 1 : b < 224 ? 2 : b < 240 ? 3 : b < 248 ? 4 : b < 252 ? 5 : b < 254 ? 6 : 1;
}

struct orv_unicode_xlate_s {
    orv_uint8_t v[256];
};

constexpr orv_unicode_xlate_s orv_unicode_xlate_build()
{
    orv_unicode_xlate_s t{};
    for (int b = 0; b < 256; b++)
        t.v[b] = orv_unicode_utf8_seq_len(b);
    return t;
}

inline constexpr orv_unicode_xlate_s orv_unicode_xlate_table = orv_unicode_xlate_build();
/* Sequence length announced by a UTF-8 lead byte (no validation). */
inline constexpr const orv_uint8_t (&orv_unicode_utf8_xlate)[256] = orv_unicode_xlate_table.v;

/* Lengths of tagged strings: bytes with tag and terminator; glyphs
 * without the terminator. The fixed_buffer forms stay within buffer_size
 * bytes and give 2808 when the terminator is not there. */
orv_status_t orv_unicode_bytelen(const orv_uint8_t *src, orv_uint32_t *length);
orv_status_t orv_unicode_bytelen_fixed_buffer(const orv_uint8_t *src, orv_uint32_t *length, orv_uint32_t buffer_size);
orv_status_t orv_unicode_strlen(const orv_uint8_t *src, orv_uint32_t *length);
orv_status_t orv_unicode_strlen_fixed_buffer(const orv_uint8_t *src, orv_uint32_t *length, orv_uint32_t buffer_size);
/* Untagged helpers. */
orv_uint32_t orv_unicode_bytelen_utf8(const orv_uint8_t *src);
orv_status_t orv_unicode_strlen_utf8(const orv_uint8_t *src, orv_uint32_t *length);
orv_status_t orv_unicode_strlen_utf16(const orv_uint8_t *src, orv_uint32_t *length);
orv_status_t orv_unicode_strlen_utf32(const orv_uint8_t *src, orv_uint32_t *length);

/* Conversions; the unused rest of the destination is zeroed on success. */
orv_status_t orv_unicode_convert(const orv_uint8_t *src, orv_uint8_t *in_dst, orv_uint32_t dst_len,
                                 orv_uint8_t dst_encoding, orv_uint32_t *required_length);
orv_status_t orv_unicode_tagged_to_utf8(const orv_uint8_t *src, orv_uint8_t *dst, orv_uint32_t dst_len);
orv_status_t orv_unicode_tagged_to_utf16(const orv_uint8_t *src, orv_uint8_t *dst, orv_uint32_t dst_len);
orv_status_t orv_unicode_tagged_to_utf32(const orv_uint8_t *src, orv_uint8_t *dst, orv_uint32_t dst_len);
/* Into a plain byte string: '?' for glyphs of 256 and above; 22 when cut
 * (the text is still terminated), else 2801 when lossy, else 0. */
orv_status_t orv_unicode_tagged_to_ascii(const orv_uint8_t *src, char *dst, orv_uint32_t dst_len);
orv_status_t orv_unicode_utf8_to_utf16(const orv_uint8_t *src, orv_uint8_t *dst, orv_uint32_t dst_len);
orv_status_t orv_unicode_utf8_to_utf32(const orv_uint8_t *src, orv_uint8_t *dst, orv_uint32_t dst_len);
orv_status_t orv_unicode_utf16_to_utf8(const orv_uint8_t *src, orv_uint8_t *dst, orv_uint32_t dst_len);
orv_status_t orv_unicode_utf16_to_utf32(const orv_uint8_t *src, orv_uint8_t *dst, orv_uint32_t dst_len);
orv_status_t orv_unicode_utf32_to_utf8(const orv_uint8_t *src, orv_uint8_t *dst, orv_uint32_t dst_len);
orv_status_t orv_unicode_utf32_to_utf16(const orv_uint8_t *src, orv_uint8_t *dst, orv_uint32_t dst_len);
orv_status_t orv_unicode_utf8_to_ascii(const orv_uint8_t *src, char *dst, orv_uint32_t dst_len);
orv_status_t orv_unicode_utf16_to_ascii(const orv_uint8_t *src, char *dst, orv_uint32_t dst_len);
orv_status_t orv_unicode_utf32_to_ascii(const orv_uint8_t *src, char *dst, orv_uint32_t dst_len);
orv_status_t orv_unicode_ascii_to_utf8(const char *src, orv_uint8_t *dst, orv_uint32_t dst_len);
orv_status_t orv_unicode_ascii_to_utf16(const char *src, orv_uint8_t *dst, orv_uint32_t dst_len);
orv_status_t orv_unicode_ascii_to_utf32(const char *src, orv_uint8_t *dst, orv_uint32_t dst_len);
orv_status_t orv_unicode_ascii_to_utf8_length_check(const char *src, orv_uint8_t *dst, orv_uint32_t dst_len,
                                                    orv_uint32_t *required_length);
/* A plain byte string into a tagged field: tag 5 when all bytes are below
 * 128, else tag 1 with the bytes re-encoded as UTF-8. */
orv_status_t orv_unicode_ascii_to_fit(const char *src, orv_uint8_t *dst, orv_uint32_t dst_len);
/* The text of a tag-1 or tag-5 string without its tag: 1 for other tags,
 * 22 when it does not fit. */
orv_status_t orv_unicode_utf8_or_ascii_copy(const orv_uint8_t *src, char *dst, orv_uint32_t dst_bytelen);

/* Comparisons: *result -1, 0 or 1 (two tag-5 strings: the C library's
 * byte comparison as it is). */
orv_status_t orv_unicode_strcmp(const orv_uint8_t *string1, const orv_uint8_t *string2, int *result);
orv_status_t orv_unicode_strcmp_fixed_buffer(const orv_uint8_t *string1, orv_uint32_t string1_sz,
                                             const orv_uint8_t *string2, orv_uint32_t string2_sz, int *result);
orv_status_t orv_unicode_strcmp_ascii_vs_tagged(const char *string1, const orv_uint8_t *string2, int *result);
orv_status_t orv_unicode_strcasecmp(const orv_uint8_t *string1, const orv_uint8_t *string2,
                                    const orv_unicode_cmap_t *cmap, int *result);
orv_status_t orv_unicode_strcasecmp_utf8(const orv_uint8_t *string1, const orv_uint8_t *string2,
                                         const orv_unicode_cmap_t *cmap, int *result);
orv_status_t orv_unicode_cmp_full(const orv_uint8_t *item1, const orv_uint8_t *item2, orv_uint32_t item_sz, int *cmp,
                                  char *diffbuf, orv_uint32_t diffbuf_len);

/* Hashes over glyphs (terminator excluded). */
orv_status_t orv_unicode_hash_bucketless(const orv_uint8_t *string, const orv_unicode_cmap_t *cmap,
                                         orv_uint32_t *hashvalp, orv_uint32_t *glyph_count_p);
orv_status_t orv_unicode_hash(const orv_uint8_t *string, orv_uint32_t buckets, orv_uint32_t *hashvalp);
orv_status_t orv_unicode_string_hash_casefold(const orv_uint8_t *string, const orv_unicode_cmap_t *cmap,
                                              orv_uint32_t *hashvalp);

/* Splits a tagged string at cut_glyph into a list of tag-1 strings in
 * buffers of string_elem_max_len_bytes (main pool). The list is empty after
 * any failure. */
orv_status_t orv_unicode_cut_string_to_utf8(const orv_uint8_t *string_arg, orv_uint32_t string_arg_len_bytes,
                                            orv_uint32_t string_elem_max_len_bytes, orv_uint32_t cut_glyph,
                                            orv_unicode_string_list_t **list,
                                            orv_unicode_string_list_t **last_list_elem);
void orv_unicode_string_list_free(orv_unicode_string_list_t **list);

/* Whether len bytes are well-formed UTF-8 structure. */
orv_bool_t orv_unicode_is_utf8(const orv_uint8_t *src, orv_uint32_t len);
