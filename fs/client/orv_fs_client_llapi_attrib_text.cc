/* Object flags and the layout header as extended-attribute text. */
#include "fs/client/orv_fs_client_llapi_attrib_text.h"

#include <cstring>

#include "common/orv_aggregation_map.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"

namespace {

// One table serves both directions: the printer walks it to choose names and their order, the
// parser to look a name up. A new entry is thus both written and accepted, and moving one changes
// the order of the printed text.
struct flag_name {
    orv_uint64_t bit;
    const char *name;
};
/* In the order they are written. */
const flag_name flag_names[] = {
    {0x1, "archive"},        {0x2, "hidden"},       {0x4, "system"},         {0x8, "no_cache"},
    {0x10, "setuid"},        {0x20, "setgid"},      {0x40, "sticky"},        {0x80, "dos_readonly"},
    {0x100, "cw_open"},      {0x200, "tier0"},      {0x400, "metalog_noevents"},
    {0x100000000ull, "realm_root"}, {0x200000000ull, "volume_root"},
};
// This bit has no name in the table; it is masked out before the test for "none", so flags of
// exactly 1 << 36 print as "none".
constexpr orv_uint64_t kUnwritten = 1ull << 36;
constexpr orv_uint64_t kReadOnlyNames = 0x300000000ull; /* accepted, change nothing */
constexpr orv_mem_pool_id_t kAttrTextPool = ORV_MEM_POOL_ID__ORV_MAIN;

} // namespace

// Joins the names of the set bits in table order. For example, flags 0x5 give "archive,system" and
// a len of 14, the terminator not counted.
orv_status_t orv_fs_client_llapi_attrib_obj_flags_to_string(orv_uint64_t flags, char *buf, orv_uint32_t size,
                                                            orv_uint32_t *len)
{
    *len = 0;
    if ((flags & ~kUnwritten) == 0) {
        if (orv_sprintf(buf, size, "none") != ORV_OK)
            return ORV_E_BUF_TOO_SMALL;
        *len = 4;
        return ORV_OK;
    }
    orv_uint32_t used = 0;
    for (const flag_name &f : flag_names) {
        if (!(flags & f.bit))
            continue;
        // A comma goes in front of each name but the first. The space left stays above zero,
        // because each earlier write fitted together with its terminator.
        if (orv_sprintf(buf + used, size - used, "%s%s", used == 0 ? "" : ",", f.name) != ORV_OK)
            return ORV_E_BUF_TOO_SMALL;
        used += (orv_uint32_t)strlen(buf + used);
    }
    *len = used;
    return ORV_OK;
}

// Results are split by item style: unsigned names fill set, signed ones add and remove.
// "+hidden,-system" gives add 0x2 and remove 0x4, with set left at 0. The masks may be partly
// filled when the call fails.
orv_status_t orv_fs_client_llapi_attrib_apply_string_to_obj_flags(const char *text, orv_int32_t len,
                                                                  orv_uint64_t *set, orv_uint64_t *add,
                                                                  orv_uint64_t *remove)
{
    *set = *add = *remove = 0;
    // "none" counts only as the whole text; inside a list it matches no table entry and is
    // refused.
    if (len == 4 && memcmp(text, "none", 4) == 0)
        return ORV_OK;
    if (len <= 0)
        return ORV_E_INVAL;
    // The first byte fixes the style, and each later item is held to it.
    const bool signed_items = text[0] == '+' || text[0] == '-';
    orv_uint64_t seen = 0;
    orv_int32_t i = 0;
    while (i < len) {
        orv_uint64_t *mask = set;
        if (signed_items) {
            if (text[i] != '+' && text[i] != '-')
                return ORV_E_INVAL;
            mask = text[i] == '+' ? add : remove;
            i++;
        } else if (text[i] == '+' || text[i] == '-') {
            return ORV_E_INVAL;
        }
        const flag_name *hit = nullptr;
        for (const flag_name &f : flag_names) {
            const orv_int32_t n = (orv_int32_t)strlen(f.name);
            // The length is checked before the compare and the end before the next byte, as text
            // has no terminator. The boundary test keeps "systemx" from matching "system".
            if (n <= len - i && memcmp(text + i, f.name, (size_t)n) == 0 &&
                (i + n == len || text[i + n] == ',' || text[i + n] == '\0')) {
                hit = &f;
                break;
            }
        }
        // seen is shared by both signs, so "+hidden,-hidden" is refused as a repeat.
        if (hit == nullptr || (seen & hit->bit))
            return ORV_E_INVAL;
        seen |= hit->bit;
        // "realm_root" parses without error but reaches no mask, so printed text can be fed back.
        if (!(hit->bit & kReadOnlyNames))
            *mask |= hit->bit;
        i += (orv_int32_t)strlen(hit->name);
        if (i < len)
            i++; /* the separator; one at the very end is accepted */
    }
    return ORV_OK;
}

orv_status_t orv_fs_client_llapi_attrib_agg_layout_hdr_to_string(const orv_agg_layout_hdr_t *hdr, char *buf,
                                                                 orv_uint32_t size, orv_uint32_t *len)
{
    *len = 0;
    // Two extra bytes hold the enclosing characters dropped below, so a result that exactly fills
    // buf still formats. The sum is done in size_t so that a large size does not wrap.
    const size_t n = (size_t)size + 2;
    char *tmp = static_cast<char *>(orv_malloc(n, kAttrTextPool));
    if (tmp == nullptr)
        return ORV_E_NOMEM;
    const orv_agg_layout_hdr_t *h = hdr != nullptr && hdr->type != 0 ? hdr : nullptr;
    orv_status_t rc = orv_agg_layout_hdr_to_string(h, tmp, n);
    const size_t tlen = rc == ORV_OK ? strlen(tmp) : 0;
    // A formatter failure of whatever kind is reported as a short buffer; the length test also
    // keeps tlen - 2 from wrapping.
    if (rc != ORV_OK || tlen < 2) {
        rc = ORV_E_BUF_TOO_SMALL;
    } else {
        /* Without the enclosing quotes (or the parentheses of no header). */
        memcpy(buf, tmp + 1, tlen - 2);
        buf[tlen - 2] = '\0';
        *len = (orv_uint32_t)(tlen - 2);
    }
    orv_free(tmp, n, kAttrTextPool);
    return rc;
}

orv_status_t orv_fs_client_llapi_attrib_string_to_agg_layout_hdr(const char *text, orv_uint32_t len,
                                                                 orv_agg_layout_hdr_t *hdr)
{
    // The parser gets no length, so it is given a terminated copy. The extra byte is added in
    // size_t, and the free must name the same size.
    char *copy = static_cast<char *>(orv_malloc((size_t)len + 1, kAttrTextPool));
    if (copy == nullptr)
        return ORV_E_NOMEM;
    memcpy(copy, text, len);
    copy[len] = '\0';
    orv_status_t rc = orv_agg_layout_hdr_parse(copy, hdr);
    orv_free(copy, (size_t)len + 1, kAttrTextPool);
    return rc;
}
