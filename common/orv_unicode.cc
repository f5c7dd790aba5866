/*
 * Tagged unicode strings: decoders, encoders, lengths, conversions,
 * comparisons, hashes and splitting. Invariants: a decoder never reads a
 * byte past the given end, and never reads the next byte of a sequence
 * once a byte of it has proved wrong (so a NUL inside a sequence stops the
 * read); UTF-8 overlong forms and surrogate code points are refused as
 * malformed, since two spellings of one name must not compare unequal nor
 * hide a separator.
 */
#include "common/orv_unicode.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log_printers.h"
#include "common/orv_mem.h"
#include "common/orv_uuid.h"

namespace {

// Reads, writes, measures, converts, compares, hashes and splits zero-terminated text whose first
// byte, the tag, names its encoding. Everything meets at the 32-bit glyph: a decoder advances a
// read position by one glyph, and an encoder appends one glyph and reports lack of room through a
// flag. The length, conversion, comparison, hash and splitting functions loop over an internal
// switch on the tag and work at any time. Only the procedure lookups depend on the table that the
// init function fills and the shutdown function clears. Untagged variants fix the encoding by
// function instead of by tag byte.
bool orv_unicode_tag_valid(orv_uint8_t tag)
{
    // No tag has the value 0, so a zeroed field fails this test and is never decoded.
    return tag >= ORV_UNICODE_ENC_UTF8 && tag <= ORV_UNICODE_ENC_ASCII;
}

// Bytes in one terminator, which is also the smallest unit of the encoding. The UTF-8 and ASCII
// tags take the default of 1.
orv_uint32_t orv_unicode_term_size(orv_uint8_t tag)
{
    switch (tag) {
    case ORV_UNICODE_ENC_UTF16:
        return 2;
    case ORV_UNICODE_ENC_UTF32:
    case ORV_UNICODE_ENC_UTF32_B:
        return 4;
    default:
        return 1;
    }
}

} // namespace

/* ---- decoders ---- */

orv_status_t orv_unicode_utf8_to_glyph32(const orv_uint8_t **pos, const orv_uint8_t *end, orv_uint32_t *glyph)
{
    const orv_uint8_t *p = *pos;
    // A null end means the text is trusted to hold a terminator, and then only the zero byte stops
    // the callers' loops.
    if (end != nullptr && p >= end)
        return ORV_E_UNICODE_NO_TERMINATOR;
    orv_uint32_t b = p[0];
    if (b < 0x80) {
        *glyph = b;
        *pos = p + 1;
        return ORV_OK;
    }
    int n;
    orv_uint32_t g, min;
    // The lead byte fixes the length n, the first payload bits g and the smallest glyph that needs
    // that length. A stray continuation byte such as 0x82 matches none of the patterns and is
    // malformed.
    if ((b & 0xe0) == 0xc0) {
        n = 2, g = b & 0x1f, min = 0x80;
    } else if ((b & 0xf0) == 0xe0) {
        n = 3, g = b & 0x0f, min = 0x800;
    } else if ((b & 0xf8) == 0xf0) {
        n = 4, g = b & 0x07, min = 0x10000;
    } else {
        return ORV_E_UNICODE_MALFORMED;
    }
    // Each continuation byte is checked before the next one is touched, and adds six bits. For E2
    // 82 AC, g goes from 0x2 to 0x82 to 0x20AC.
    for (int i = 1; i < n; i++) {
        if (end != nullptr && p + i >= end)
            return ORV_E_UNICODE_NO_TERMINATOR;
        orv_uint32_t c = p[i];
        if ((c & 0xc0) != 0x80)
            return ORV_E_UNICODE_MALFORMED;
        g = (g << 6) | (c & 0x3f);
    }
    // A value below min was written longer than necessary: C0 80 gives 0, which is less than 0x80.
    // Without this test it would pass for a terminator. The position and the glyph are stored only
    // after all tests, so a failed call leaves both as they were.
    if (g < min || g > ORV_UNICODE_GLYPH_MAX || (g >= 0xd800 && g <= 0xdfff))
        return ORV_E_UNICODE_MALFORMED;
    *glyph = g;
    *pos = p + n;
    return ORV_OK;
}

orv_status_t orv_unicode_utf16_to_glyph32(const orv_uint8_t **pos, const orv_uint8_t *end, orv_uint32_t *glyph)
{
    const orv_uint8_t *p = *pos;
    if (end != nullptr && end - p < 2)
        return ORV_E_UNICODE_NO_TERMINATOR;
    // Units are read high byte first, whatever the byte order of the machine.
    orv_uint32_t u = ((orv_uint32_t)p[0] << 8) | p[1];
    // A high surrogate announces a second unit, so four bytes are needed. The pair D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200, which is 0x1F600.
    if (p[0] >= 0xd8 && p[0] <= 0xdb) {
        if (end != nullptr && end - p < 4)
            return ORV_E_UNICODE_NO_TERMINATOR;
        // The high byte of the second unit is tested before p[3] is read, so text that ends right
        // behind a high surrogate is not read past its terminator's first byte.
        if (p[2] < 0xdc || p[2] > 0xdf)
            return ORV_E_UNICODE_MALFORMED;
        orv_uint32_t l = ((orv_uint32_t)p[2] << 8) | p[3];
        *glyph = 0x10000 + (((u - 0xd800) << 10) | (l - 0xdc00));
        *pos = p + 4;
        return ORV_OK;
    }
    *glyph = u;
    *pos = p + 2;
    return ORV_OK;
}

// Shared by the table's decoder and the internal dispatch, which differ only in the status they
// want for a value beyond the last glyph. The caller names that status in illegal.
static orv_status_t orv_unicode_utf32_decode(const orv_uint8_t **pos, const orv_uint8_t *end, orv_uint32_t *glyph,
                                             orv_status_t illegal)
{
    const orv_uint8_t *p = *pos;
    if (end != nullptr && end - p < 4)
        return ORV_E_UNICODE_NO_TERMINATOR;
    orv_uint32_t g = ((orv_uint32_t)p[0] << 24) | ((orv_uint32_t)p[1] << 16) | ((orv_uint32_t)p[2] << 8) | p[3];
    if (g > ORV_UNICODE_GLYPH_MAX)
        return illegal;
    *glyph = g;
    *pos = p + 4;
    return ORV_OK;
}

orv_status_t orv_unicode_utf32_to_glyph32(const orv_uint8_t **pos, const orv_uint8_t *end, orv_uint32_t *glyph)
{
    return orv_unicode_utf32_decode(pos, end, glyph, ORV_E_UNICODE_MALFORMED);
}

// Bytes of 128 and above are not refused: each becomes the glyph of the same number, so this
// decoder yields 0 to 255 and fails only at the end of a bounded field.
orv_status_t orv_unicode_ascii_to_glyph32(const orv_uint8_t **pos, const orv_uint8_t *end, orv_uint32_t *glyph)
{
    if (end != nullptr && *pos >= end)
        return ORV_E_UNICODE_NO_TERMINATOR;
    *glyph = **pos;
    (*pos)++;
    return ORV_OK;
}

/* ---- encoders ---- */

static void orv_unicode_put(const orv_uint8_t *bytes, orv_uint32_t n, bool fits, orv_uint8_t **pos,
                            orv_bool_t *overflow, orv_uint32_t *required)
{
    if (fits) {
        memcpy(*pos, bytes, n);
        *pos += n;
    } else if (overflow != nullptr) {
        *overflow = ORV_TRUE;
    }
    if (required != nullptr)
        *required += n;
}

// Lack of room is not a failure status here or in the other encoders: the call returns ORV_OK and
// raises the overflow flag, which is never lowered. A caller that ignores the flag would take cut
// text for complete text.
orv_status_t orv_unicode_glyph32_to_utf8(orv_uint32_t glyph, orv_uint8_t *end, orv_uint8_t **pos,
                                         orv_bool_t *overflow, orv_uint32_t *required)
{
    if (glyph > ORV_UNICODE_GLYPH_MAX)
        return ORV_E_UNICODE_ILLEGAL_UTF32;
    orv_uint8_t b[4];
    orv_uint32_t n;
    if (glyph < 0x80) {
        b[0] = (orv_uint8_t)glyph;
        n = 1;
    } else if (glyph < 0x800) {
        b[0] = (orv_uint8_t)(0xc0 | (glyph >> 6));
        b[1] = (orv_uint8_t)(0x80 | (glyph & 0x3f));
        n = 2;
    } else if (glyph < 0x10000) {
        // The top four bits go into the lead byte and six into each follower. Glyph 0x20AC gives
        // E2, then 82, then AC.
        b[0] = (orv_uint8_t)(0xe0 | (glyph >> 12));
        b[1] = (orv_uint8_t)(0x80 | ((glyph >> 6) & 0x3f));
        b[2] = (orv_uint8_t)(0x80 | (glyph & 0x3f));
        n = 3;
    } else {
        b[0] = (orv_uint8_t)(0xf0 | (glyph >> 18));
        b[1] = (orv_uint8_t)(0x80 | ((glyph >> 12) & 0x3f));
        b[2] = (orv_uint8_t)(0x80 | ((glyph >> 6) & 0x3f));
        b[3] = (orv_uint8_t)(0x80 | (glyph & 0x3f));
        n = 4;
    }
    /* A multi-byte sequence keeps one byte free behind it (for the
     * terminator that always follows). */
    bool fits = n == 1 ? *pos < end : end - *pos > (ptrdiff_t)n;
    orv_unicode_put(b, n, fits, pos, overflow, required);
    return ORV_OK;
}

orv_status_t orv_unicode_glyph32_to_utf16(orv_uint32_t glyph, orv_uint8_t *end, orv_uint8_t **pos,
                                          orv_bool_t *overflow, orv_uint32_t *required)
{
    if (glyph > ORV_UNICODE_GLYPH_MAX)
        return ORV_E_UNICODE_ILLEGAL_UTF32;
    orv_uint8_t b[4];
    orv_uint32_t n;
    if (glyph > 0xffff) {
        // Beyond 0xffff the glyph becomes a surrogate pair carrying ten bits each. For 0x1F600, v
        // is 0xF600, so hi is 0xD83D and lo is 0xDE00.
        orv_uint32_t v = glyph - 0x10000;
        orv_uint32_t hi = 0xd800 + (v >> 10), lo = 0xdc00 + (v & 0x3ff);
        b[0] = (orv_uint8_t)(hi >> 8), b[1] = (orv_uint8_t)hi;
        b[2] = (orv_uint8_t)(lo >> 8), b[3] = (orv_uint8_t)lo;
        n = 4;
    } else {
        b[0] = (orv_uint8_t)(glyph >> 8), b[1] = (orv_uint8_t)glyph;
        n = 2;
    }
    orv_unicode_put(b, n, end - *pos >= (ptrdiff_t)n, pos, overflow, required);
    return ORV_OK;
}

orv_status_t orv_unicode_glyph32_to_utf32(orv_uint32_t glyph, orv_uint8_t *end, orv_uint8_t **pos,
                                          orv_bool_t *overflow, orv_uint32_t *required)
{
    if (glyph > ORV_UNICODE_GLYPH_MAX)
        return ORV_E_UNICODE_ILLEGAL_UTF32;
    orv_uint8_t b[4] = {(orv_uint8_t)(glyph >> 24), (orv_uint8_t)(glyph >> 16), (orv_uint8_t)(glyph >> 8),
                        (orv_uint8_t)glyph};
    orv_unicode_put(b, 4, end - *pos >= 4, pos, overflow, required);
    return ORV_OK;
}

orv_status_t orv_unicode_glyph32_to_ascii(orv_uint32_t glyph, orv_uint8_t *end, orv_uint8_t **pos,
                                          orv_bool_t *overflow, orv_uint32_t *required, orv_bool_t *non_ascii)
{
    if (glyph > ORV_UNICODE_GLYPH_MAX)
        return ORV_E_UNICODE_ILLEGAL_UTF32;
    // The limit is 256 and not 128, matching the ASCII decoder, so bytes 128 to 255 survive a
    // round trip. A larger glyph is replaced by one question mark.
    orv_uint8_t b = glyph < 256 ? (orv_uint8_t)glyph : (orv_uint8_t)'?';
    if (glyph >= 256 && non_ascii != nullptr)
        *non_ascii = ORV_TRUE;
    orv_unicode_put(&b, 1, *pos < end, pos, overflow, required);
    return ORV_OK;
}

// Has the signature that the encoding table needs, without the extra flag, and turns a replaced
// glyph into a status. The question mark has already been written and counted when
// ORV_E_UNICODE_NOT_ASCII comes back.
orv_status_t orv_unicode_glyph32_to_ascii_checked(orv_uint32_t glyph, orv_uint8_t *end, orv_uint8_t **pos,
                                                  orv_bool_t *overflow, orv_uint32_t *required)
{
    orv_bool_t lossy = ORV_FALSE;
    orv_status_t rc = orv_unicode_glyph32_to_ascii(glyph, end, pos, overflow, required, &lossy);
    if (rc == ORV_OK && lossy)
        rc = ORV_E_UNICODE_NOT_ASCII;
    return rc;
}

/* ---- case folding ---- */

orv_uint32_t orv_unicode_glyph32_to_utf_cf_glyph32(orv_uint32_t glyph32, const orv_unicode_cmap_t *cmap)
{
    // Without a map the glyph stays as it is, which makes a folding comparison with a null map
    // case-sensitive.
    if (cmap == nullptr)
        return glyph32;
    if (glyph32 < 0x10000) {
        // Glyphs below 0x10000 index the base map directly. A zero entry, or an index past its
        // length, means that the glyph folds to itself, so a map needs entries only for glyphs
        // that change.
        if (cmap->base_map != nullptr && glyph32 < cmap->base_map_len && cmap->base_map[glyph32] != 0)
            return cmap->base_map[glyph32];
        return glyph32;
    }
    // Higher glyphs are found by binary search over the half-open range lo to hi, so ext_map must
    // be sorted by ascending src. A missing map counts as length 0 and skips the loop.
    orv_uint32_t lo = 0, hi = cmap->ext_map != nullptr ? cmap->ext_map_len : 0;
    while (lo < hi) {
        orv_uint32_t mid = lo + (hi - lo) / 2;
        if (cmap->ext_map[mid].src == glyph32)
            return cmap->ext_map[mid].dst;
        if (cmap->ext_map[mid].src < glyph32)
            lo = mid + 1;
        else
            hi = mid;
    }
    return glyph32;
}

// Folds only the 26 letters, for example 'A' (65) to 'a' (97). The unnamed map parameter is there
// so that the function fits the same table column as the map-based one.
orv_uint32_t orv_unicode_glyph32_to_ascii_cf_glyph32(orv_uint32_t glyph32, const orv_unicode_cmap_t *)
{
    return (glyph32 >= 'A' && glyph32 <= 'Z') ? glyph32 + 32 : glyph32;
}

/* ---- module ---- */

static const orv_unicode_encoding_info_t orv_unicode_encodings[] = {
    {ORV_UNICODE_ENC_UTF8, orv_unicode_utf8_to_glyph32, orv_unicode_glyph32_to_utf8,
     orv_unicode_glyph32_to_utf_cf_glyph32},
    {ORV_UNICODE_ENC_UTF16, orv_unicode_utf16_to_glyph32, orv_unicode_glyph32_to_utf16,
     orv_unicode_glyph32_to_utf_cf_glyph32},
    {ORV_UNICODE_ENC_UTF32, orv_unicode_utf32_to_glyph32, orv_unicode_glyph32_to_utf32,
     orv_unicode_glyph32_to_utf_cf_glyph32},
    {ORV_UNICODE_ENC_UTF32_B, orv_unicode_utf32_to_glyph32, orv_unicode_glyph32_to_utf32,
     orv_unicode_glyph32_to_utf_cf_glyph32},
    {ORV_UNICODE_ENC_ASCII, orv_unicode_ascii_to_glyph32, orv_unicode_glyph32_to_ascii_checked,
     orv_unicode_glyph32_to_ascii_cf_glyph32},
};

// Indexed by tag. Slot 0 belongs to no encoding and stays null, and before the init function and
// after the shutdown function every slot is null.
static const orv_unicode_encoding_info_t *encoding_info[6];

static orv_status_t orv_unicode_uuid_printer(const void *value, char *buf, size_t buf_size, orv_bool_t)
{
    // The text function takes an int, so a larger size is limited to the greatest int.
    return orv_uuid_to_string((const orv_uuid_t *)value, buf, buf_size > 0x7fffffff ? 0x7fffffff : (int)buf_size);
}

/* Besides the encoding table, the start hands the formatter the printers of
 * the common runtime's own text forms: tagged strings (~s) and UUIDs (~U). */
orv_status_t orv_unicode_init_for_orv_common(void)
{
    for (const orv_unicode_encoding_info_t &ei : orv_unicode_encodings) {
        // A second start without a shutdown in between, or two rows with the same tag, trips this
        // assertion.
        ORV_ASSERT(encoding_info[ei.encoding] == nullptr);
        encoding_info[ei.encoding] = &ei;
    }
    orv_log_printer_register(ORV_LOG_PRINTER_UNICODE_STRLEN, orv_unicode_strlen);
    orv_log_printer_register(ORV_LOG_PRINTER_UNICODE_TO_ASCII, orv_unicode_tagged_to_ascii);
    orv_log_printer_register(ORV_LOG_PRINTER_UUID, orv_unicode_uuid_printer);
    return ORV_OK;
}

void orv_unicode_shutdown_for_orv_common(void)
{
    // The casts choose among the overloads of the register function, as a bare null pointer fits
    // several procedure types. After this the formatter no longer holds these functions.
    orv_log_printer_register(ORV_LOG_PRINTER_UUID, (orv_log_to_string_proc_t) nullptr);
    orv_log_printer_register(ORV_LOG_PRINTER_UNICODE_TO_ASCII, (orv_log_unicode_to_ascii_proc_t) nullptr);
    orv_log_printer_register(ORV_LOG_PRINTER_UNICODE_STRLEN, (orv_log_unicode_strlen_proc_t) nullptr);
    for (auto &e : encoding_info)
        e = nullptr;
}

// The one place that checks the index, which the lookups below share. An unknown tag, and any tag
// while the table is empty, gives null, which they report as ORV_E_UNICODE_BAD_TAG.
static const orv_unicode_encoding_info_t *orv_unicode_info(orv_uint8_t encoding)
{
    return encoding < ORV_ARRAY_COUNT(encoding_info) ? encoding_info[encoding] : nullptr;
}

orv_status_t orv_unicode_get_to_glyph32_proc(orv_uint8_t encoding, orv_unicode_to_glyph32_proc_t *proc_p)
{
    const orv_unicode_encoding_info_t *ei = orv_unicode_info(encoding);
    *proc_p = ei ? ei->to_glyph32 : nullptr;
    return ei ? ORV_OK : ORV_E_UNICODE_BAD_TAG;
}

orv_status_t orv_unicode_get_from_glyph32_proc(orv_uint8_t encoding, orv_unicode_from_glyph32_proc_t *proc_p)
{
    const orv_unicode_encoding_info_t *ei = orv_unicode_info(encoding);
    *proc_p = ei ? ei->from_glyph32 : nullptr;
    return ei ? ORV_OK : ORV_E_UNICODE_BAD_TAG;
}

orv_status_t orv_unicode_get_cf_glyph32_proc(orv_uint8_t encoding, orv_unicode_cf_glyph32_proc_t *proc_p)
{
    const orv_unicode_encoding_info_t *ei = orv_unicode_info(encoding);
    *proc_p = ei ? ei->cf_glyph32 : nullptr;
    return ei ? ORV_OK : ORV_E_UNICODE_BAD_TAG;
}

// Yields a printable name for any byte, also for one that is no valid tag, so it can be used in
// messages about bad input.
const char *orv_unicode_encoding_name(orv_uint8_t encoding)
{
    switch (encoding) {
    case 0:
        return "unknown unicode encoding (0)";
    case ORV_UNICODE_ENC_UTF8:
        return "UTF-8";
    case ORV_UNICODE_ENC_UTF16:
        return "UTF-16";
    case ORV_UNICODE_ENC_UTF32:
    case ORV_UNICODE_ENC_UTF32_B:
        return "UTF-32";
    case ORV_UNICODE_ENC_ASCII:
        return "ASCII/native";
    default:
        return "unknown unicode encoding - out of range";
    }
}

/* ---- internal dispatch (independent of the module table, so that the
 * formatter can print before the common library has started) ---- */

namespace {

/* illegal32 is the status for a UTF-32 value above the last glyph: 2810
 * through the decoder table, 2803 in the length and conversion functions. */
orv_status_t orv_unicode_decode(orv_uint8_t enc, const orv_uint8_t **pos, const orv_uint8_t *end,
                                orv_uint32_t *glyph, orv_status_t illegal32)
{
    // Both UTF-32 tags share one decoder, so text under either tag gives the same glyphs.
    switch (enc) {
    case ORV_UNICODE_ENC_UTF8:
        return orv_unicode_utf8_to_glyph32(pos, end, glyph);
    case ORV_UNICODE_ENC_UTF16:
        return orv_unicode_utf16_to_glyph32(pos, end, glyph);
    case ORV_UNICODE_ENC_UTF32:
    case ORV_UNICODE_ENC_UTF32_B:
        return orv_unicode_utf32_decode(pos, end, glyph, illegal32);
    case ORV_UNICODE_ENC_ASCII:
        return orv_unicode_ascii_to_glyph32(pos, end, glyph);
    default:
        return ORV_E_UNICODE_BAD_TAG;
    }
}

orv_status_t orv_unicode_encode(orv_uint8_t enc, orv_uint32_t glyph, orv_uint8_t *end, orv_uint8_t **pos,
                                orv_bool_t *overflow, orv_uint32_t *required, orv_bool_t *lossy)
{
    switch (enc) {
    case ORV_UNICODE_ENC_UTF8:
        return orv_unicode_glyph32_to_utf8(glyph, end, pos, overflow, required);
    case ORV_UNICODE_ENC_UTF16:
        return orv_unicode_glyph32_to_utf16(glyph, end, pos, overflow, required);
    case ORV_UNICODE_ENC_UTF32:
    case ORV_UNICODE_ENC_UTF32_B:
        return orv_unicode_glyph32_to_utf32(glyph, end, pos, overflow, required);
    case ORV_UNICODE_ENC_ASCII:
        // A lossy pointer asks for question marks and no failure, with the loss noted in the flag.
        // Null selects the checked encoder, whose status ends the conversion at the first glyph
        // that does not fit into a byte.
        if (lossy != nullptr)
            return orv_unicode_glyph32_to_ascii(glyph, end, pos, overflow, required, lossy);
        return orv_unicode_glyph32_to_ascii_checked(glyph, end, pos, overflow, required);
    default:
        return ORV_E_UNICODE_BAD_TAG;
    }
}

/* Untagged text of src_enc into untagged dst_enc, terminator included.
 * Into ASCII, lossy_ok keeps going past glyphs of 256 and above ('?') and
 * reports 2801 at the end; otherwise the first failing encoder stops it. */
orv_status_t orv_unicode_transcode(orv_uint8_t src_enc, const orv_uint8_t *src, const orv_uint8_t *src_end,
                                   orv_uint8_t dst_enc, orv_uint8_t *dst, orv_uint32_t dst_len,
                                   orv_uint32_t *required, bool lossy_ok)
{
    orv_uint8_t *pos = dst, *end = dst + dst_len;
    orv_bool_t overflow = ORV_FALSE, lossy = ORV_FALSE;
    // The terminator is encoded like any other glyph before the loop ends, so it takes part in the
    // overflow test and in the required size. After an overflow the loop goes on to the end of the
    // source, because only then is the required size complete.
    for (;;) {
        orv_uint32_t g;
        orv_status_t rc = orv_unicode_decode(src_enc, &src, src_end, &g, ORV_E_UNICODE_ILLEGAL_UTF32);
        // A decoding or encoding failure ends the call at once: what was written before stays in
        // dst, and the required size covers only the part seen so far.
        if (rc != ORV_OK)
            return rc;
        rc = orv_unicode_encode(dst_enc, g, end, &pos, &overflow, required, lossy_ok ? &lossy : nullptr);
        if (rc != ORV_OK)
            return rc;
        if (g == 0)
            break;
    }
    if (overflow) {
        /* A cut plain text still ends in a terminator. */
        if (lossy_ok && dst_enc == ORV_UNICODE_ENC_ASCII && dst_len > 0)
            dst[dst_len - 1] = 0;
        // Lack of room wins over loss: text that was both cut and altered reports
        // ORV_E_BUF_TOO_SMALL.
        return ORV_E_BUF_TOO_SMALL;
    }
    // The rest of the buffer is cleared so that no old bytes stay behind the terminator. A length
    // of 0 cannot reach this line, since the terminator alone would have overflowed.
    memset(pos, 0, (size_t)(end - pos));
    return lossy ? ORV_E_UNICODE_NOT_ASCII : ORV_OK;
}

// Base of the conversions with a tagged result. It stops at the first glyph that the target
// encoding cannot hold, and src and dst must be different memory because the tag is written before
// the source is read further.
orv_status_t orv_unicode_to_tagged(const orv_uint8_t *src, orv_uint8_t *dst, orv_uint32_t dst_len,
                                   orv_uint8_t dst_encoding, orv_uint32_t *required)
{
    if (src == nullptr || (dst == nullptr && dst_len != 0))
        return ORV_E_INVAL;
    if (!orv_unicode_tag_valid(src[0]) || !orv_unicode_tag_valid(dst_encoding))
        return ORV_E_UNICODE_BAD_TAG;
    // Starts at 1 for the tag, and the encoders add the rest. ASCII "ab" into UTF-16 requires 1 +
    // 2 + 2 + 2 = 7 bytes.
    if (required != nullptr)
        *required = 1;
    // With no room even for the tag, the text is still run through once for its size. The result
    // is then ORV_E_BUF_TOO_SMALL at best, which lets a caller ask for the size with a null dst.
    if (dst_len == 0)
        return orv_unicode_transcode(src[0], src + 1, nullptr, dst_encoding, dst, 0, required, false);
    dst[0] = dst_encoding;
    return orv_unicode_transcode(src[0], src + 1, nullptr, dst_encoding, dst + 1, dst_len - 1, required, false);
}

} // namespace

/* ---- lengths ---- */

orv_status_t orv_unicode_bytelen(const orv_uint8_t *src, orv_uint32_t *length)
{
    if (src == nullptr || length == nullptr)
        return ORV_E_INVAL;
    orv_uint8_t tag = src[0];
    if (!orv_unicode_tag_valid(tag))
        return ORV_E_UNICODE_BAD_TAG;
    orv_uint32_t unit = orv_unicode_term_size(tag);
    const orv_uint8_t *p = src + 1;
    for (;;) {
        bool zero = true;
        // A terminator is a whole unit of zeros at a unit boundary, not any zero byte. In UTF-16,
        // 'a' is 00 61: the first unit is not zero, the next one ends the text, and the length is
        // 1 + 2 + 2 = 5.
        for (orv_uint32_t i = 0; i < unit; i++)
            zero = zero && p[i] == 0;
        if (zero)
            break;
        p += unit;
    }
    *length = (orv_uint32_t)(p - src) + unit;
    return ORV_OK;
}

/* Glyphs of UTF-8 text from the lead bytes alone, stopping at any NUL,
 * also one inside a sequence that the lead byte announced. */
static orv_uint32_t orv_unicode_utf8_count(const orv_uint8_t *p)
{
    orv_uint32_t n = 0;
    while (*p) {
        // The table gives the sequence length by lead byte, and an entry of 0 or 1 skips nothing
        // further. The second test in the inner loop keeps a cut sequence from carrying p over the
        // terminator.
        orv_uint32_t l = orv_unicode_utf8_xlate[*p++];
        for (orv_uint32_t i = 1; i < l && *p; i++)
            p++;
        n++;
    }
    return n;
}

/* Decodes up to the terminator: the glyphs before it and the position
 * after it. */
static orv_status_t orv_unicode_scan(orv_uint8_t enc, const orv_uint8_t *p, const orv_uint8_t *end,
                                     orv_uint32_t *count, const orv_uint8_t **stop)
{
    orv_uint32_t n = 0;
    for (;;) {
        orv_uint32_t g;
        // Since every glyph is decoded, a count from here also proves that the text is well formed
        // up to its terminator.
        orv_status_t rc = orv_unicode_decode(enc, &p, end, &g, ORV_E_UNICODE_ILLEGAL_UTF32);
        if (rc != ORV_OK)
            return rc;
        if (g == 0)
            break;
        n++;
    }
    *count = n;
    *stop = p;
    return ORV_OK;
}

static orv_status_t orv_unicode_count_decoded(orv_uint8_t enc, const orv_uint8_t *p, const orv_uint8_t *end,
                                              orv_uint32_t *length)
{
    const orv_uint8_t *stop;
    return orv_unicode_scan(enc, p, end, length, &stop);
}

/* The tagged string in a field of buffer_size bytes, decoded within it. */
static orv_status_t orv_unicode_scan_field(const orv_uint8_t *src, orv_uint32_t buffer_size, orv_uint32_t *count,
                                           const orv_uint8_t **stop)
{
    if (src == nullptr)
        return ORV_E_INVAL;
    // An empty field does not even have a tag, so this test must come before src[0] is read.
    if (buffer_size == 0)
        return ORV_E_UNICODE_NO_TERMINATOR;
    if (!orv_unicode_tag_valid(src[0]))
        return ORV_E_UNICODE_BAD_TAG;
    return orv_unicode_scan(src[0], src + 1, src + buffer_size, count, stop);
}

orv_status_t orv_unicode_bytelen_fixed_buffer(const orv_uint8_t *src, orv_uint32_t *length, orv_uint32_t buffer_size)
{
    orv_uint32_t count;
    const orv_uint8_t *stop;
    orv_status_t rc = orv_unicode_scan_field(src, buffer_size, &count, &stop);
    // The stop position lies behind the terminator, so the difference includes both tag and
    // terminator. After a failure length keeps its old value.
    if (rc == ORV_OK)
        *length = (orv_uint32_t)(stop - src);
    return rc;
}

orv_status_t orv_unicode_strlen(const orv_uint8_t *src, orv_uint32_t *length)
{
    if (src == nullptr || length == nullptr)
        return ORV_E_INVAL;
    // UTF-8 and ASCII are counted without validation and succeed whatever bytes they hold, while
    // the wider encodings are decoded and can fail. The fixed-buffer variant decodes all of them,
    // so it can refuse a UTF-8 string that is counted here.
    switch (src[0]) {
    case ORV_UNICODE_ENC_UTF8:
        *length = orv_unicode_utf8_count(src + 1);
        return ORV_OK;
    case ORV_UNICODE_ENC_ASCII:
        *length = (orv_uint32_t)strlen((const char *)src + 1);
        return ORV_OK;
    case ORV_UNICODE_ENC_UTF16:
    case ORV_UNICODE_ENC_UTF32:
    case ORV_UNICODE_ENC_UTF32_B:
        return orv_unicode_count_decoded(src[0], src + 1, nullptr, length);
    default:
        return ORV_E_UNICODE_BAD_TAG;
    }
}

orv_status_t orv_unicode_strlen_fixed_buffer(const orv_uint8_t *src, orv_uint32_t *length, orv_uint32_t buffer_size)
{
    const orv_uint8_t *stop;
    return orv_unicode_scan_field(src, buffer_size, length, &stop);
}

// Untagged, so the result is the text plus its terminator with no byte for a tag.
orv_uint32_t orv_unicode_bytelen_utf8(const orv_uint8_t *src)
{
    return (orv_uint32_t)strlen((const char *)src) + 1;
}

orv_status_t orv_unicode_strlen_utf8(const orv_uint8_t *src, orv_uint32_t *length)
{
    *length = orv_unicode_utf8_count(src);
    return ORV_OK;
}

orv_status_t orv_unicode_strlen_utf16(const orv_uint8_t *src, orv_uint32_t *length)
{
    return orv_unicode_count_decoded(ORV_UNICODE_ENC_UTF16, src, nullptr, length);
}

orv_status_t orv_unicode_strlen_utf32(const orv_uint8_t *src, orv_uint32_t *length)
{
    return orv_unicode_count_decoded(ORV_UNICODE_ENC_UTF32, src, nullptr, length);
}

/* ---- conversions ---- */

orv_status_t orv_unicode_convert(const orv_uint8_t *src, orv_uint8_t *in_dst, orv_uint32_t dst_len,
                                 orv_uint8_t dst_encoding, orv_uint32_t *required_length)
{
    return orv_unicode_to_tagged(src, in_dst, dst_len, dst_encoding, required_length);
}

orv_status_t orv_unicode_tagged_to_utf8(const orv_uint8_t *src, orv_uint8_t *dst, orv_uint32_t dst_len)
{
    return orv_unicode_to_tagged(src, dst, dst_len, ORV_UNICODE_ENC_UTF8, nullptr);
}

orv_status_t orv_unicode_tagged_to_utf16(const orv_uint8_t *src, orv_uint8_t *dst, orv_uint32_t dst_len)
{
    return orv_unicode_to_tagged(src, dst, dst_len, ORV_UNICODE_ENC_UTF16, nullptr);
}

orv_status_t orv_unicode_tagged_to_utf32(const orv_uint8_t *src, orv_uint8_t *dst, orv_uint32_t dst_len)
{
    return orv_unicode_to_tagged(src, dst, dst_len, ORV_UNICODE_ENC_UTF32, nullptr);
}

// Gives plain text without a tag for display: question marks stand for glyphs that do not fit, and
// a cut result is still terminated when dst_len is above 0. The text is therefore usable even with
// ORV_E_UNICODE_NOT_ASCII or ORV_E_BUF_TOO_SMALL.
orv_status_t orv_unicode_tagged_to_ascii(const orv_uint8_t *src, char *dst, orv_uint32_t dst_len)
{
    if (src == nullptr || (dst == nullptr && dst_len != 0))
        return ORV_E_INVAL;
    if (!orv_unicode_tag_valid(src[0]))
        return ORV_E_UNICODE_BAD_TAG;
    return orv_unicode_transcode(src[0], src + 1, nullptr, ORV_UNICODE_ENC_ASCII, (orv_uint8_t *)dst, dst_len,
                                 nullptr, true);
}

// Base of the conversions between untagged texts, where the function called fixes both encodings.
// With ASCII as the target it replaces and continues, and with any other target the first failure
// ends it.
static orv_status_t orv_unicode_untagged(orv_uint8_t from, const void *src, orv_uint8_t to, void *dst,
                                         orv_uint32_t dst_len, orv_uint32_t *required = nullptr)
{
    if (src == nullptr || (dst == nullptr && dst_len != 0))
        return ORV_E_INVAL;
    return orv_unicode_transcode(from, (const orv_uint8_t *)src, nullptr, to, (orv_uint8_t *)dst, dst_len, required,
                                 to == ORV_UNICODE_ENC_ASCII);
}

orv_status_t orv_unicode_utf8_to_utf16(const orv_uint8_t *src, orv_uint8_t *dst, orv_uint32_t dst_len)
{
    return orv_unicode_untagged(ORV_UNICODE_ENC_UTF8, src, ORV_UNICODE_ENC_UTF16, dst, dst_len);
}

orv_status_t orv_unicode_utf8_to_utf32(const orv_uint8_t *src, orv_uint8_t *dst, orv_uint32_t dst_len)
{
    return orv_unicode_untagged(ORV_UNICODE_ENC_UTF8, src, ORV_UNICODE_ENC_UTF32, dst, dst_len);
}

orv_status_t orv_unicode_utf16_to_utf8(const orv_uint8_t *src, orv_uint8_t *dst, orv_uint32_t dst_len)
{
    return orv_unicode_untagged(ORV_UNICODE_ENC_UTF16, src, ORV_UNICODE_ENC_UTF8, dst, dst_len);
}

orv_status_t orv_unicode_utf16_to_utf32(const orv_uint8_t *src, orv_uint8_t *dst, orv_uint32_t dst_len)
{
    return orv_unicode_untagged(ORV_UNICODE_ENC_UTF16, src, ORV_UNICODE_ENC_UTF32, dst, dst_len);
}

orv_status_t orv_unicode_utf32_to_utf8(const orv_uint8_t *src, orv_uint8_t *dst, orv_uint32_t dst_len)
{
    return orv_unicode_untagged(ORV_UNICODE_ENC_UTF32, src, ORV_UNICODE_ENC_UTF8, dst, dst_len);
}

orv_status_t orv_unicode_utf32_to_utf16(const orv_uint8_t *src, orv_uint8_t *dst, orv_uint32_t dst_len)
{
    return orv_unicode_untagged(ORV_UNICODE_ENC_UTF32, src, ORV_UNICODE_ENC_UTF16, dst, dst_len);
}

orv_status_t orv_unicode_utf8_to_ascii(const orv_uint8_t *src, char *dst, orv_uint32_t dst_len)
{
    return orv_unicode_untagged(ORV_UNICODE_ENC_UTF8, src, ORV_UNICODE_ENC_ASCII, dst, dst_len);
}

orv_status_t orv_unicode_utf16_to_ascii(const orv_uint8_t *src, char *dst, orv_uint32_t dst_len)
{
    return orv_unicode_untagged(ORV_UNICODE_ENC_UTF16, src, ORV_UNICODE_ENC_ASCII, dst, dst_len);
}

orv_status_t orv_unicode_utf32_to_ascii(const orv_uint8_t *src, char *dst, orv_uint32_t dst_len)
{
    return orv_unicode_untagged(ORV_UNICODE_ENC_UTF32, src, ORV_UNICODE_ENC_ASCII, dst, dst_len);
}

orv_status_t orv_unicode_ascii_to_utf8(const char *src, orv_uint8_t *dst, orv_uint32_t dst_len)
{
    return orv_unicode_untagged(ORV_UNICODE_ENC_ASCII, src, ORV_UNICODE_ENC_UTF8, dst, dst_len);
}

orv_status_t orv_unicode_ascii_to_utf16(const char *src, orv_uint8_t *dst, orv_uint32_t dst_len)
{
    return orv_unicode_untagged(ORV_UNICODE_ENC_ASCII, src, ORV_UNICODE_ENC_UTF16, dst, dst_len);
}

orv_status_t orv_unicode_ascii_to_utf32(const char *src, orv_uint8_t *dst, orv_uint32_t dst_len)
{
    return orv_unicode_untagged(ORV_UNICODE_ENC_ASCII, src, ORV_UNICODE_ENC_UTF32, dst, dst_len);
}

orv_status_t orv_unicode_ascii_to_utf8_length_check(const char *src, orv_uint8_t *dst, orv_uint32_t dst_len,
                                                    orv_uint32_t *required_length)
{
    // The encoders only add to this value, so it must start at 0. There is no tag to count: the
    // single byte 0xE9 requires two bytes in UTF-8 and one for the terminator, 3 in all.
    if (required_length != nullptr)
        *required_length = 0;
    return orv_unicode_untagged(ORV_UNICODE_ENC_ASCII, src, ORV_UNICODE_ENC_UTF8, dst, dst_len, required_length);
}

orv_status_t orv_unicode_ascii_to_fit(const char *src, orv_uint8_t *dst, orv_uint32_t dst_len)
{
    if (src == nullptr || dst == nullptr)
        return ORV_E_INVAL;
    if (dst_len == 0)
        return ORV_E_BUF_TOO_SMALL;
    bool plain = true;
    // One byte of 128 or above is enough to switch the result to UTF-8. There such a byte takes
    // two, for example 0xE9 becomes C3 A9, so the result can be longer than the source.
    for (const char *p = src; *p; p++)
        plain = plain && (orv_uint8_t)*p < 128;
    orv_uint8_t tag = plain ? ORV_UNICODE_ENC_ASCII : ORV_UNICODE_ENC_UTF8;
    dst[0] = tag;
    return orv_unicode_transcode(ORV_UNICODE_ENC_ASCII, (const orv_uint8_t *)src, nullptr, tag, dst + 1,
                                 dst_len - 1, nullptr, false);
}

orv_status_t orv_unicode_utf8_or_ascii_copy(const orv_uint8_t *src, char *dst, orv_uint32_t dst_bytelen)
{
    if (src == nullptr || dst == nullptr)
        return ORV_E_INVAL;
    // Only these encodings have single-byte units, so strlen finds their true end. UTF-16 and
    // UTF-32 text would seem to end at the first zero byte within a unit.
    if (src[0] != ORV_UNICODE_ENC_UTF8 && src[0] != ORV_UNICODE_ENC_ASCII)
        return ORV_E_NOT_SUPPORTED;
    size_t n = strlen((const char *)src + 1);
    // The size is checked before anything is copied, so dst is unchanged when it is too small. The
    // bytes are taken over as they are, without the tag and without being decoded.
    if (n + 1 > dst_bytelen)
        return ORV_E_BUF_TOO_SMALL;
    memcpy(dst, src + 1, n + 1);
    return ORV_OK;
}

/* ---- comparisons ---- */

namespace {

/* One side of a glyph-by-glyph comparison. */
struct orv_unicode_reader_s {
    orv_uint8_t enc;
    const orv_uint8_t *pos;
    // Null when the text is bounded only by its terminator.
    const orv_uint8_t *end;
};

orv_status_t orv_unicode_compare_glyphs(orv_unicode_reader_s a, orv_unicode_reader_s b,
                                        const orv_unicode_cmap_t *cmap, bool fold, int *result)
{
    for (;;) {
        orv_uint32_t g1, g2;
        // Both sides move one glyph at a time, so texts in different encodings can be compared.
        // Malformed bytes matter only when they are reached: a difference before them decides the
        // result first.
        orv_status_t rc = orv_unicode_decode(a.enc, &a.pos, a.end, &g1, ORV_E_UNICODE_MALFORMED);
        if (rc == ORV_OK)
            rc = orv_unicode_decode(b.enc, &b.pos, b.end, &g2, ORV_E_UNICODE_MALFORMED);
        if (rc != ORV_OK)
            return rc;
        if (fold) {
            g1 = orv_unicode_glyph32_to_utf_cf_glyph32(g1, cmap);
            g2 = orv_unicode_glyph32_to_utf_cf_glyph32(g2, cmap);
        }
        // Order is by glyph number, and the terminator, being 0, sorts below every other glyph, so
        // "ab" comes before "abc".
        if (g1 != g2) {
            *result = g1 < g2 ? -1 : 1;
            return ORV_OK;
        }
        // Both glyphs are equal here, so a zero means that both texts ended together.
        if (g1 == 0) {
            *result = 0;
            return ORV_OK;
        }
    }
}

} // namespace

orv_status_t orv_unicode_strcmp(const orv_uint8_t *string1, const orv_uint8_t *string2, int *result)
{
    if (string1 == nullptr || string2 == nullptr || result == nullptr)
        return ORV_E_INVAL;
    if (!orv_unicode_tag_valid(string1[0]) || !orv_unicode_tag_valid(string2[0]))
        return ORV_E_UNICODE_BAD_TAG;
    // With single bytes on both sides, byte order equals glyph order and no decoding is needed.
    // This path returns whatever strcmp gives and the other one -1, 0 or 1, so callers should look
    // at the sign only.
    if (string1[0] == ORV_UNICODE_ENC_ASCII && string2[0] == ORV_UNICODE_ENC_ASCII) {
        *result = strcmp((const char *)string1 + 1, (const char *)string2 + 1);
        return ORV_OK;
    }
    return orv_unicode_compare_glyphs({string1[0], string1 + 1, nullptr}, {string2[0], string2 + 1, nullptr},
                                      nullptr, false, result);
}

orv_status_t orv_unicode_strcmp_fixed_buffer(const orv_uint8_t *string1, orv_uint32_t string1_sz,
                                             const orv_uint8_t *string2, orv_uint32_t string2_sz, int *result)
{
    if (string1 == nullptr || string2 == nullptr || result == nullptr)
        return ORV_E_INVAL;
    // Checked before the tags are read, since a field of size 0 has none.
    if (string1_sz == 0 || string2_sz == 0)
        return ORV_E_UNICODE_NO_TERMINATOR;
    if (!orv_unicode_tag_valid(string1[0]) || !orv_unicode_tag_valid(string2[0]))
        return ORV_E_UNICODE_BAD_TAG;
    // Each side is bounded by its own field. Two fields that agree up to the end of one without a
    // terminator give ORV_E_UNICODE_NO_TERMINATOR, while an earlier difference still gives an
    // order.
    return orv_unicode_compare_glyphs({string1[0], string1 + 1, string1 + string1_sz},
                                      {string2[0], string2 + 1, string2 + string2_sz}, nullptr, false, result);
}

orv_status_t orv_unicode_strcmp_ascii_vs_tagged(const char *string1, const orv_uint8_t *string2, int *result)
{
    if (string1 == nullptr || string2 == nullptr || result == nullptr)
        return ORV_E_INVAL;
    if (!orv_unicode_tag_valid(string2[0]))
        return ORV_E_UNICODE_BAD_TAG;
    if (string2[0] == ORV_UNICODE_ENC_ASCII) {
        *result = strcmp(string1, (const char *)string2 + 1);
        return ORV_OK;
    }
    // The plain string has no tag, so its reader starts at its first byte and the encoding is
    // given explicitly.
    return orv_unicode_compare_glyphs({ORV_UNICODE_ENC_ASCII, (const orv_uint8_t *)string1, nullptr},
                                      {string2[0], string2 + 1, nullptr}, nullptr, false, result);
}

orv_status_t orv_unicode_strcasecmp(const orv_uint8_t *string1, const orv_uint8_t *string2,
                                    const orv_unicode_cmap_t *cmap, int *result)
{
    if (string1 == nullptr || string2 == nullptr || result == nullptr)
        return ORV_E_INVAL;
    if (!orv_unicode_tag_valid(string1[0]) || !orv_unicode_tag_valid(string2[0]))
        return ORV_E_UNICODE_BAD_TAG;
    // Both sides fold through the given map, also under the ASCII tag, so the result does not
    // depend on which encodings the strings use.
    return orv_unicode_compare_glyphs({string1[0], string1 + 1, nullptr}, {string2[0], string2 + 1, nullptr}, cmap,
                                      true, result);
}

orv_status_t orv_unicode_strcasecmp_utf8(const orv_uint8_t *string1, const orv_uint8_t *string2,
                                         const orv_unicode_cmap_t *cmap, int *result)
{
    if (string1 == nullptr || string2 == nullptr || result == nullptr)
        return ORV_E_INVAL;
    // If either text turns out malformed, the plain byte order of both strings decides instead.
    // With non-null arguments a caller thus always gets an order and ORV_OK.
    if (orv_unicode_compare_glyphs({ORV_UNICODE_ENC_UTF8, string1, nullptr}, {ORV_UNICODE_ENC_UTF8, string2, nullptr},
                                   cmap, true, result) != ORV_OK)
        *result = strcmp((const char *)string1, (const char *)string2);
    return ORV_OK;
}

orv_status_t orv_unicode_cmp_full(const orv_uint8_t *item1, const orv_uint8_t *item2, orv_uint32_t item_sz, int *cmp,
                                  char *diffbuf, orv_uint32_t diffbuf_len)
{
    if (diffbuf != nullptr && diffbuf_len > 0)
        memset(diffbuf, 0, diffbuf_len);
    bool zero1 = true, zero2 = true;
    for (orv_uint32_t i = 0; i < item_sz; i++) {
        zero1 = zero1 && item1[i] == 0;
        zero2 = zero2 && item2[i] == 0;
    }
    // Two fields of zeros count as equal. They need this case of their own because a zero tag
    // would be refused as invalid below. If only one field is all zeros, that refusal is the
    // result.
    if (zero1 && zero2) {
        *cmp = 0;
        return ORV_OK;
    }
    return orv_unicode_strcmp_fixed_buffer(item1, item_sz, item2, item_sz, cmp);
}

/* ---- hashes ---- */

namespace {

// The mixing step of the lookup2 hash. It relies on unsigned arithmetic wrapping around, and the
// order of the steps and the shift widths decide every hash value made from it.
constexpr void orv_unicode_lookup2_mix(orv_uint32_t &a, orv_uint32_t &b, orv_uint32_t &c)
{
    a -= b, a -= c, a ^= (c >> 13);
    b -= c, b -= a, b ^= (a << 8);
    c -= a, c -= b, c ^= (b >> 13);
    a -= b, a -= c, a ^= (c >> 12);
    b -= c, b -= a, b ^= (a << 16);
    c -= a, c -= b, c ^= (b >> 5);
    a -= b, a -= c, a ^= (c >> 3);
    b -= c, b -= a, b ^= (a << 10);
    c -= a, c -= b, c ^= (b >> 15);
}

/* Calls visit(glyph) for every glyph before the terminator, folded
 * through the tag's procedure when a map is given. */
template <typename V>
orv_status_t orv_unicode_each_glyph(const orv_uint8_t *string, const orv_unicode_cmap_t *cmap, V visit)
{
    if (string == nullptr)
        return ORV_E_INVAL;
    orv_uint8_t enc = string[0];
    if (!orv_unicode_tag_valid(enc))
        return ORV_E_UNICODE_BAD_TAG;
    const orv_uint8_t *p = string + 1;
    for (;;) {
        orv_uint32_t g;
        orv_status_t rc = orv_unicode_decode(enc, &p, nullptr, &g, ORV_E_UNICODE_MALFORMED);
        if (rc != ORV_OK)
            return rc;
        // The terminator is tested before folding and is never passed to visit, so an empty string
        // makes no call at all.
        if (g == 0)
            return ORV_OK;
        if (cmap != nullptr)
            g = enc == ORV_UNICODE_ENC_ASCII ? orv_unicode_glyph32_to_ascii_cf_glyph32(g, cmap)
                                             : orv_unicode_glyph32_to_utf_cf_glyph32(g, cmap);
        visit(g);
    }
}

} // namespace

// Hashes glyphs and not bytes, so without a map the same text in UTF-8 and in UTF-16 gives the
// same value. Either output pointer may be null when the caller does not need that result.
orv_status_t orv_unicode_hash_bucketless(const orv_uint8_t *string, const orv_unicode_cmap_t *cmap,
                                         orv_uint32_t *hashvalp, orv_uint32_t *glyph_count_p)
{
    orv_uint32_t a = 0x9e3779b9, b = 0x9e3779b9, c = 0, count = 0, group[3];
    orv_status_t rc = orv_unicode_each_glyph(string, cmap, [&](orv_uint32_t g) {
        // Glyphs are gathered in threes, and each full group is added and mixed. Five glyphs give
        // one mix after the third and leave two in group[0] and group[1].
        group[count % 3] = g;
        if (++count % 3 == 0) {
            a += group[0], b += group[1], c += group[2];
            orv_unicode_lookup2_mix(a, b, c);
        }
    });
    if (rc != ORV_OK)
        return rc;
    // Only slots filled since the last full group are added, because group still holds older
    // glyphs in the others. With five glyphs, a and b take the fourth and fifth, and c takes the
    // count 5.
    if (count % 3 >= 1)
        a += group[0];
    if (count % 3 == 2)
        b += group[1];
    c += count;
    // This last mix always runs, so texts whose length is a multiple of three, and empty ones,
    // also get their count mixed in.
    orv_unicode_lookup2_mix(a, b, c);
    if (hashvalp != nullptr)
        *hashvalp = c;
    if (glyph_count_p != nullptr)
        *glyph_count_p = count;
    return ORV_OK;
}

orv_status_t orv_unicode_hash(const orv_uint8_t *string, orv_uint32_t buckets, orv_uint32_t *hashvalp)
{
    // A zero count would divide by zero below. Valid results range from 0 to buckets - 1.
    if (buckets == 0)
        return ORV_E_INVAL;
    orv_uint32_t h;
    orv_status_t rc = orv_unicode_hash_bucketless(string, nullptr, &h, nullptr);
    if (rc == ORV_OK)
        *hashvalp = h % buckets;
    return rc;
}

orv_status_t orv_unicode_string_hash_casefold(const orv_uint8_t *string, const orv_unicode_cmap_t *cmap,
                                              orv_uint32_t *hashvalp)
{
    orv_uint32_t h = 0;
    // A simpler running hash: multiply, wrapping at 32 bits, then combine with the glyph. It is
    // unrelated to the values of the bucketless hash, and an empty string gives 0.
    orv_status_t rc = orv_unicode_each_glyph(string, cmap, [&](orv_uint32_t g) { h = (h * 16777619u) ^ g; });
    if (rc == ORV_OK)
        *hashvalp = h;
    return rc;
}

/* ---- splitting ---- */

void orv_unicode_string_list_free(orv_unicode_string_list_t **list)
{
    orv_unicode_string_list_t *e = *list;
    while (e != nullptr) {
        // The link is read before its element is freed.
        orv_unicode_string_list_t *next = e->next;
        // The size handed back is the one noted at allocation, not the length of the text in it.
        orv_free(e->string, e->string_alloc_len, ORV_MEM_POOL_ID__ORV_MAIN);
        orv_free(e, sizeof(*e), ORV_MEM_POOL_ID__ORV_MAIN);
        e = next;
    }
    *list = nullptr;
}

// Makes an element holding an empty UTF-8 string: the tag, then zeros. If the second allocation
// fails, the first is given back, so the caller gets either a complete element or null.
static orv_unicode_string_list_t *orv_unicode_list_elem_alloc(orv_uint32_t size)
{
    auto *e = (orv_unicode_string_list_t *)orv_malloc(sizeof(orv_unicode_string_list_t), ORV_MEM_POOL_ID__ORV_MAIN);
    if (e == nullptr)
        return nullptr;
    e->string = (orv_uint8_t *)orv_malloc(size, ORV_MEM_POOL_ID__ORV_MAIN);
    if (e->string == nullptr) {
        orv_free(e, sizeof(*e), ORV_MEM_POOL_ID__ORV_MAIN);
        return nullptr;
    }
    // The splitting function never writes a terminator and relies on these zeros for it.
    memset(e->string, 0, size);
    e->string[0] = ORV_UNICODE_ENC_UTF8;
    e->string_alloc_len = size;
    // The tag counts, so an empty text has length 1.
    e->string_byte_len_no_terminator = 1;
    e->next = nullptr;
    return e;
}

// Splits a tagged string of any encoding at cut_glyph into a list of tagged UTF-8 strings in their
// original order. Separators in a row, or at the start, make no empty pieces: ",a,,b" cut at ','
// gives "a" and "b". A string of separators alone gives an empty list and ORV_OK. The caller frees
// the list with orv_unicode_string_list_free.
orv_status_t orv_unicode_cut_string_to_utf8(const orv_uint8_t *string_arg, orv_uint32_t string_arg_len_bytes,
                                            orv_uint32_t string_elem_max_len_bytes, orv_uint32_t cut_glyph,
                                            orv_unicode_string_list_t **list,
                                            orv_unicode_string_list_t **last_list_elem)
{
    if (string_arg == nullptr || list == nullptr)
        return ORV_E_INVAL;
    if (string_arg_len_bytes < 3)
        return ORV_E_NOT_SUPPORTED;
    orv_uint8_t enc = string_arg[0];
    if (!orv_unicode_tag_valid(enc))
        return ORV_E_UNICODE_BAD_TAG;
    *list = nullptr;
    if (last_list_elem != nullptr)
        *last_list_elem = nullptr;
    // Points at the link that the next element goes into, first the caller's list and then the
    // next field of the last element, so appending needs no search.
    orv_unicode_string_list_t **tailp = list;
    const orv_uint8_t *p = string_arg + 1, *end = string_arg + string_arg_len_bytes;
    orv_status_t rc;
    orv_uint32_t g;
    for (;;) {
        // Skips separators and leaves g at the first glyph of a piece or at the terminator. The
        // test for zero keeps a cut_glyph of 0 from running over the terminator: the whole text is
        // then one piece.
        do {
            rc = orv_unicode_decode(enc, &p, end, &g, ORV_E_UNICODE_ILLEGAL_UTF32);
            if (rc != ORV_OK)
                goto fail;
        } while (g == cut_glyph && g != 0);
        if (g == 0)
            return ORV_OK;
        orv_unicode_string_list_t *e = orv_unicode_list_elem_alloc(string_elem_max_len_bytes);
        if (e == nullptr) {
            rc = ORV_E_NOMEM;
            goto fail;
        }
        *tailp = e;
        // The element is linked before its text is filled in, so that a failure halfway through
        // frees it with the rest of the list.
        tailp = &e->next;
        orv_uint8_t *w = e->string + 1, *wend = e->string + string_elem_max_len_bytes;
        // The first glyph of the piece is already in g, so the loop writes before it decodes the
        // next one. With a maximum of 4 bytes a piece holds two ASCII glyphs between tag and
        // terminator, and a third one gives ORV_E_NOMEM.
        do {
            orv_bool_t overflow = ORV_FALSE;
            rc = orv_unicode_glyph32_to_utf8(g, wend, &w, &overflow, nullptr);
            /* The zeroed buffer supplies the terminator: one byte must
             * remain behind the piece. */
            if (rc == ORV_OK && (overflow || w >= wend))
                rc = ORV_E_NOMEM;
            if (rc == ORV_OK)
                rc = orv_unicode_decode(enc, &p, end, &g, ORV_E_UNICODE_ILLEGAL_UTF32);
            if (rc != ORV_OK)
                goto fail;
        } while (g != cut_glyph && g != 0);
        // Counts the tag but not the terminator, so the piece "ab" has length 3.
        e->string_byte_len_no_terminator = (orv_uint32_t)(w - e->string);
        if (g == 0) {
            if (last_list_elem != nullptr)
                *last_list_elem = e;
            return ORV_OK;
        }
    }
fail:
    // The pieces made so far are all released, so a failed split leaves an empty list and nothing
    // for the caller to free.
    orv_unicode_string_list_free(list);
    if (last_list_elem != nullptr)
        *last_list_elem = nullptr;
    return rc;
}

// Checks the form only, lead bytes followed by the right number of continuation bytes, over
// exactly len bytes. A zero byte is ordinary data here and does not end the check, and a length of
// 0 is accepted.
orv_bool_t orv_unicode_is_utf8(const orv_uint8_t *src, orv_uint32_t len)
{
    orv_uint32_t i = 0;
    while (i < len) {
        orv_uint8_t b = src[i];
        orv_uint32_t n = b < 0x80 ? 1 : (b & 0xe0) == 0xc0 ? 2 : (b & 0xf0) == 0xe0 ? 3 : (b & 0xf8) == 0xf0 ? 4 : 0;
        // Comparing the remaining bytes with n, rather than i + n with len, cannot wrap around, as
        // i is below len. A sequence cut off by the end of the buffer is refused.
        if (n == 0 || len - i < n)
            return ORV_FALSE;
        for (orv_uint32_t k = 1; k < n; k++)
            if ((src[i + k] & 0xc0) != 0x80)
                return ORV_FALSE;
        i += n;
    }
    return ORV_TRUE;
}
