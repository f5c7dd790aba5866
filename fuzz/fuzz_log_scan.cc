/*
 * The scanner's conversions on arbitrary text, bounded by the buffer
 * length (the text is not terminated). Whatever a conversion accepts must
 * print (the integers with the C library, the typed forms with the
 * formatter's own conversion) and scan back to the same value; a word
 * conversion never writes past its destination's size.
 *
 * Input: byte 0 picks the conversion, the rest is the text.
 */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/orv_brick.h"
#include "common/orv_identity.h"
#include "common/orv_log.h"
#include "common/orv_log_scan.h"
#include "common/orv_mgr_parse.h"
#include "common/orv_types.h"
#include "common/orv_uuid.h"
#include "fuzz/orv_fuzz_accounts.h"
#include "fuzz/orv_fuzz_codec.h"

namespace {

enum kind { SIGNED, UNSIGNED, TYPED, WORD };

struct conversion {
    const char *format;
    kind k;
    size_t size; /* of the destination */
    const char *print; /* printf format of integers, formatter conversion of typed values */
};

const conversion conversions[] = {
    {"~d", SIGNED, 4, "%" PRId64},
    {"~bd", SIGNED, 1, "%" PRId64},
    {"~hd", SIGNED, 2, "%" PRId64},
    {"~ld", SIGNED, 8, "%" PRId64},
    {"~u", UNSIGNED, 4, "%" PRIu64},
    {"~bu", UNSIGNED, 1, "%" PRIu64},
    {"~hu", UNSIGNED, 2, "%" PRIu64},
    {"~lu", UNSIGNED, 8, "%" PRIu64},
    {"~x", UNSIGNED, 4, "%" PRIx64},
    {"~lx", UNSIGNED, 8, "%" PRIx64},
    {"~o", UNSIGNED, 4, "%" PRIo64},
    {"~lo", UNSIGNED, 8, "%" PRIo64},
    {"~E", TYPED, sizeof(orv_status_t), "~E"},
    {"~T", TYPED, sizeof(orv_timespec_t), "~T"},
    {"~I", TYPED, sizeof(orv_stor_obj_id_t), "~I"},
    {"~G", TYPED, sizeof(orv_stor_obj_id_grp_only_t), "~G"},
    {"~M", TYPED, sizeof(orv_mgr_id_t), "~M"},
    {"~z", TYPED, sizeof(orv_zombie_id_t), "~z"},
    {"~U", TYPED, sizeof(orv_uuid_t), "~U"},
    {"~i", TYPED, sizeof(orv_identity_t), "~i"},
    {"~s", WORD, 8, nullptr},
    {"%s", WORD, 8, nullptr},
    {"%c", WORD, 1, nullptr},
};

orv_status_t scan(const conversion &c, const char *text, size_t len, void *dest)
{
    if (c.k == WORD && c.format[1] != 'c')
        return orv_sscanf(text, (orv_uint32_t)len, c.format, dest, c.size);
    return orv_sscanf(text, (orv_uint32_t)len, c.format, dest);
}

/* The value of an integer destination, sign-extended for signed ones. */
uint64_t value_of(const conversion &c, const void *p)
{
    switch (c.size) {
    case 1: return c.k == SIGNED ? (uint64_t)(int64_t) * (const int8_t *)p : *(const uint8_t *)p;
    case 2: return c.k == SIGNED ? (uint64_t)(int64_t) * (const int16_t *)p : *(const uint16_t *)p;
    case 4: return c.k == SIGNED ? (uint64_t)(int64_t) * (const int32_t *)p : *(const uint32_t *)p;
    default: return *(const uint64_t *)p;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    orv_fuzz_runtime();
    orv_fuzz_no_accounts();
    if (size == 0)
        return 0;
    const conversion &c = conversions[data[0] % (sizeof(conversions) / sizeof(conversions[0]))];
    /* An exact-size copy: the scanner must stay inside the length given. */
    size_t len = size - 1;
    char *text = (char *)malloc(len ? len : 1);
    memcpy(text, data + 1, len);

    /* A guard after the destination catches a write past its size. */
    alignas(16) uint8_t dest[sizeof(orv_identity_t) + 16], again[sizeof(dest)];
    memset(dest, 0xA5, sizeof(dest));
    memset(dest, 0, c.size);
    orv_status_t rc = scan(c, text, len, dest);
    for (size_t i = c.size; i < sizeof(dest); i++)
        orv_fuzz_check(dest[i] == 0xA5);
    if (rc == ORV_OK && c.k != WORD) {
        char printed[512];
        if (c.format[1] == 'E') /* the formatter takes a status by value */
            orv_fuzz_check(orv_sprintf(printed, sizeof(printed), c.print, *(orv_status_t *)dest) == ORV_OK);
        else if (c.k == TYPED)
            orv_fuzz_check(orv_sprintf(printed, sizeof(printed), c.print, dest) == ORV_OK);
        else if (c.k == SIGNED)
            snprintf(printed, sizeof(printed), c.print, (int64_t)value_of(c, dest));
        else
            snprintf(printed, sizeof(printed), c.print, value_of(c, dest));
        /* ~i scans one word, and a manager id of a kind with no name of
         * its own prints "(unknown manager type)": such a text reads
         * back only up to its first space, which the parser refuses. */
        const bool one_word = strpbrk(printed, " \t\n") == nullptr;
        if (c.format[1] != 'i' || one_word) {
            memset(again, 0, sizeof(again));
            orv_fuzz_check(scan(c, printed, strlen(printed), again) == ORV_OK);
            orv_fuzz_check(memcmp(dest, again, c.size) == 0);
        }
    }
    free(text);
    return 0;
}
