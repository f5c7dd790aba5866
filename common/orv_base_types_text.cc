/*
 * Decimal text of an unsigned byte, cut from the right to fit.
 */
#include "common/orv_base_types_text.h"

void orv_uint8_t_to_string(orv_uint8_t val, char *buf, size_t bufsize)
{
    if (bufsize == 0)
        return;
    char digits[3];
    size_t n = 0;
    if (val >= 100)
        digits[n++] = (char)('0' + val / 100);
    if (val >= 10)
        digits[n++] = (char)('0' + val / 10 % 10);
    digits[n++] = (char)('0' + val % 10);
    size_t len = n < bufsize - 1 ? n : bufsize - 1;
    for (size_t i = 0; i < len; i++)
        buf[i] = digits[i];
    buf[len] = '\0';
    buf[bufsize - 1] = '\0';
}
