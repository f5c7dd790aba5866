/* The map-hint tool's device-list and hint parsers. */
#include "utils/sm/orv_sm_map_hint_parse.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_log_scan.h"
#include "storage/sm/common/orv_sm_map_hint.h"

namespace {

constexpr orv_uint64_t DEVICE_TOP_BYTE = 6;

/* Hexadecimal digits alone, after an optional 0x: the scanner stops at the
 * first other character and would take a number's prefix. */
bool all_hex(const char *p, size_t len)
{
    if (len > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2, len -= 2;
    for (size_t i = 0; i < len; i++)
        if (strchr("0123456789abcdefABCDEF", p[i]) == nullptr || p[i] == 0)
            return false;
    return len != 0;
}

} // namespace

orv_status_t orv_sm_map_hint_parse_devs(const char *progname, const char *text, orv_sm_map_hint_decoded_t *out)
{
    memset(out, 0, sizeof(*out));
    const char *p = text != nullptr ? text : "";
    for (;;) {
        const char *end = strchr(p, ',');
        const size_t len = end != nullptr ? (size_t)(end - p) : strlen(p);
        if (len != 0) {
            if (out->size == ORV_SM_MAP_HINT_MAX_COMPS) {
                orv_printf("%s: device ids exceed max.\n", progname);
                return ORV_E_PARSE;
            }
            orv_uint64_t dev = 0;
            orv_status_t st = all_hex(p, len) ? orv_sscanf(p, (orv_uint32_t)len, "~lx", &dev) : ORV_E_PARSE;
            if (st != ORV_OK) {
                orv_printf("%s: device id parse error: ~E\n", progname, st);
                return st;
            }
            if ((dev >> 56) != DEVICE_TOP_BYTE)
                return ORV_E_PARSE;
            out->comp[out->size++] = dev;
        }
        if (end == nullptr)
            break;
        p = end + 1;
    }
    /* An empty list would encode nothing. */
    if (out->size == 0) {
        orv_printf("%s: no device ids given\n", progname);
        return ORV_E_PARSE;
    }
    return ORV_OK;
}

orv_status_t orv_sm_map_hint_parse_hint(const char *progname, const char *text, orv_sm_obj_map_hint_t *out)
{
    memset(out, 0, sizeof(*out));
    const char *t = text != nullptr ? text : "";
    /* Two hexadecimal words and nothing else: the scanner would take a
     * hint from the front of "hint1:hint2:more" or "hint1:hint2x". */
    const char *colon = strchr(t, ':');
    orv_status_t st = colon != nullptr && all_hex(t, (size_t)(colon - t)) && all_hex(colon + 1, strlen(colon + 1))
                          ? orv_sscanf(t, (orv_uint32_t)strlen(t), "~lx:~lx", &out->comp[0], &out->comp[1])
                          : ORV_E_PARSE;
    if (st != ORV_OK) {
        orv_printf("%s: invalid map hint %s: ~E\n", progname, t, st);
        return st;
    }
    if (!orv_sm_map_hint_is_valid(out)) {
        orv_printf("%s: invalid map hint %s\n", progname, t);
        return ORV_E_PARSE;
    }
    return ORV_OK;
}
