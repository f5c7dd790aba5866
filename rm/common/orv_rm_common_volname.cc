/*
 * The canonical form of a volume path name: absolute, UTF-8, without
 * empty, "." or ".." elements and without a trailing '/' (but the root).
 */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_unicode.h"
#include "rm/common/orv_rm_common.h"

/* Each element is cut into a buffer of its own: 510 bytes of UTF-8 text
 * with the tag and the terminator. */
static constexpr orv_uint32_t ORV_RM_VOLNAME_ELEM_BYTES = 512;

orv_status_t orv_rm_common_volume_name_canonize(const orv_volume_name_a *srcname, orv_volume_name_a *destname)
{
    /* Measured within the field: a name without its terminator is refused
     * rather than read past the 1024 bytes. */
    orv_uint32_t len = 0;
    orv_status_t rc = orv_unicode_bytelen_fixed_buffer(*srcname, &len, sizeof(*srcname));
    if (rc != ORV_OK)
        return rc;
    orv_unicode_string_list_t *pieces = nullptr;
    rc = orv_unicode_cut_string_to_utf8(*srcname, len, ORV_RM_VOLNAME_ELEM_BYTES, '/', &pieces, nullptr);
    if (rc != ORV_OK)
        return rc;

    /* Walked from the last element to the first: reverse the list, then
     * prepend each kept element to the result so it comes out in order. */
    orv_unicode_string_list_t *rev = nullptr;
    while (pieces != nullptr) {
        orv_unicode_string_list_t *e = pieces;
        pieces = e->next;
        e->next = rev;
        rev = e;
    }
    orv_unicode_string_list_t *kept = nullptr, *dropped = nullptr;
    orv_uint32_t skip = 0;
    while (rev != nullptr && rc == ORV_OK) {
        orv_unicode_string_list_t *e = rev;
        rev = e->next;
        int is_dot = 1, is_dotdot = 1;
        rc = orv_unicode_strcmp(e->string, orv_rm_common_single_dot, &is_dot);
        if (rc == ORV_OK)
            rc = orv_unicode_strcmp(e->string, orv_rm_common_double_dot, &is_dotdot);
        bool keep = false;
        if (rc != ORV_OK || is_dot == 0) {
        } else if (is_dotdot == 0) {
            skip++;
        } else if (skip > 0) {
            skip--;
        } else {
            keep = true;
        }
        orv_unicode_string_list_t **to = keep ? &kept : &dropped;
        e->next = *to;
        *to = e;
    }
    if (rc == ORV_OK && skip > 0)
        rc = ORV_E_RM_COMMON_BAD_VOLUME_NAME;

    if (rc == ORV_OK) {
        orv_uint8_t *out = *destname;
        const orv_uint32_t size = sizeof(*destname);
        orv_uint32_t at = 1;
        bool fits = true;
        out[0] = ORV_UNICODE_ENC_UTF8;
        for (orv_unicode_string_list_t *e = kept; e != nullptr && fits; e = e->next) {
            orv_uint32_t n = e->string_byte_len_no_terminator - 1;
            /* '/', the text, and room for the terminator. */
            if (at + 1 + n + 1 > size) {
                fits = false;
                break;
            }
            out[at++] = '/';
            memcpy(out + at, e->string + 1, n);
            at += n;
        }
        if (fits && kept == nullptr)
            out[at++] = '/';
        memset(out + at, 0, size - at);
        if (!fits)
            rc = ORV_E_BUF_TOO_SMALL;
    }
    orv_unicode_string_list_free(&rev);
    orv_unicode_string_list_free(&kept);
    orv_unicode_string_list_free(&dropped);
    return rc;
}

orv_status_t orv_rm_common_volume_name_is_canonical(const orv_volume_name_a *srcname, orv_bool_t *is_canonical)
{
    *is_canonical = ORV_FALSE;
    orv_volume_name_a canonical;
    orv_status_t rc = orv_rm_common_volume_name_canonize(srcname, &canonical);
    if (rc != ORV_OK)
        return rc;
    int cmp = 1;
    rc = orv_unicode_strcmp(*srcname, canonical, &cmp);
    if (rc != ORV_OK)
        return rc;
    *is_canonical = cmp == 0 ? ORV_TRUE : ORV_FALSE;
    return ORV_OK;
}
