/*
 * UUID text form, parsing, generation and wire form.
 */
#include "common/orv_uuid.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_brick.h"
#include "common/orv_time.h"

static const char orv_uuid_too_small_text[] = "(uuid_buf_too_small)";

// The size check comes first because the loop below writes 36 characters and a NUL without looking
// at size again. A short buffer still ends up NUL-terminated: size 6 gives "(uuid".
orv_status_t orv_uuid_to_string(const orv_uuid_t *uuid, char *buffer, int size)
{
    if (buffer == nullptr || size < 1)
        return ORV_E_INVAL;
    if (size <= ORV_UUID_STRING_LEN) {
        size_t n = strlen(orv_uuid_too_small_text);
        if (n > (size_t)size - 1)
            n = (size_t)size - 1;
        memcpy(buffer, orv_uuid_too_small_text, n);
        buffer[n] = 0;
        return ORV_E_BUF_TOO_SMALL;
    }
    char *p = buffer;
    for (int w = 0; w < 2; w++) {
        for (int d = 0; d < 16; d++) {
            // Digits are numbered 0 to 31 across both words, so the hyphens fall before digits 8,
            // 12, 16 and 20. Digit 0 is the top four bits of word 0 (shift 60).
            int digit = w * 16 + d;
            if (digit == 8 || digit == 12 || digit == 16 || digit == 20)
                *p++ = '-';
            *p++ = "0123456789abcdef"[(uuid->b[w] >> (60 - 4 * d)) & 0xf];
        }
    }
    *p = 0;
    return ORV_OK;
}

orv_status_t orv_uuid_string_parse_log(const char *text, int length, orv_uuid_t *uuid, orv_uint32_t *consumed)
{
    if (text == nullptr || uuid == nullptr)
        return ORV_E_INVAL;
    // Cleared before any parsing, so a rejected text leaves a zero uuid and a zero count.
    uuid->b[0] = uuid->b[1] = 0;
    if (consumed != nullptr)
        *consumed = 0;
    if (length < -1)
        return ORV_E_PARSE;
    // With an explicit length the text needs no NUL, since strnlen stops at the limit. Characters
    // after the first 36 are ignored, and *consumed tells the caller where they start.
    size_t avail = length == -1 ? strlen(text) : strnlen(text, (size_t)length);
    if (avail < ORV_UUID_STRING_LEN)
        return ORV_E_PARSE;
    orv_uint64_t w[2] = {0, 0};
    const char *p = text;
    for (int digit = 0; digit < 32; digit++) {
        if (digit == 8 || digit == 12 || digit == 16 || digit == 20) {
            if (*p++ != '-')
                return ORV_E_PARSE;
        }
        char c = *p++;
        int v = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (v < 0)
            return ORV_E_PARSE;
        // Sixteen digits fill one word, each pushing the earlier ones up by four bits. The locals
        // reach the caller's uuid only after the last digit was accepted.
        w[digit / 16] = (w[digit / 16] << 4) | (orv_uint64_t)v;
    }
    uuid->b[0] = w[0];
    uuid->b[1] = w[1];
    if (consumed != nullptr)
        *consumed = ORV_UUID_STRING_LEN;
    return ORV_OK;
}

orv_status_t orv_uuid_generate_from_brick_serial_and_timespec(char *brick_serial, orv_timespec_t ts,
                                                               orv_uuid_t *uuid)
{
    uuid->b[0] = uuid->b[1] = 0;
    orv_mgr_id_t m;
    orv_status_t rc = orv_brick_serial_to_mgr_id_base((orv_brick_serial_t *)brick_serial, &m);
    if (rc != ORV_OK)
        return rc;
    // The mask keeps 56 bits, as many as 14 hexadecimal digits hold. The XOR is reversible, so
    // different serial values stay different.
    const orv_uint64_t v = (m ^ 0x4F7276696E7461ull) & 0xffffffffffffffull;
    const orv_uint64_t t = orv_timespec_to_uint64(&ts);
    // Version digit 4 splits v after its upper 48 bits; the low byte and the top four bits of t
    // follow. With v 0x11223344556677 and t 0 the word is 0x1122334455664770.
    uuid->b[0] = ((v >> 8) << 16) | (0x4ull << 12) | ((v & 0xff) << 4) | (t >> 60);
    uuid->b[1] = (1ull << 63) | (t & 0x0fffffffffffffffull);
    return ORV_OK;
}

orv_status_t orv_uuid_generate_from_brick_serial(char *brick_serial, orv_uuid_t *uuid)
{
    orv_timespec_t now;
    // The id depends on nothing but serial and time, so two ids from one brick differ only if
    // their stamps do.
    orv_gettime_mono(&now);
    return orv_uuid_generate_from_brick_serial_and_timespec(brick_serial, now, uuid);
}

void orv_uuid_t_marshall(const orv_uuid_t *in, orv_uuid_otw_t *out)
{
    memcpy(out->b, in->b, sizeof(out->b));
}

void orv_uuid_t_unmarshall(const orv_uuid_otw_t *in, orv_uuid_t *out)
{
    memcpy(out->b, in->b, sizeof(in->b));
}

// Copies 16 bytes without moving the cursor or needing it aligned; the caller provides the room
// and advances.
void orv_uuid_t_marshall(const orv_uuid_t *in, orv_uint8_t *out)
{
    memcpy(out, in->b, sizeof(in->b));
}

void orv_uuid_t_unmarshall(const orv_uint8_t *in, orv_uuid_t *out)
{
    memcpy(out->b, in, sizeof(out->b));
}
