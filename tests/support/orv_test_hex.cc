/*
 * Strips the text to its hex digits before pairing them, so a pair may straddle a separator: "0
 * 1f" becomes "01f" and yields the single byte 0x01.
 */
#include "tests/support/orv_test_hex.h"

#include <ctype.h>

#include <charconv>

namespace orv_test {

std::vector<orv_uint8_t> hex(const std::string &text)
{
    std::string digits;
    for (char c : text)
        if (isxdigit((unsigned char)c))
            digits += c;
    std::vector<orv_uint8_t> out;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        orv_uint8_t v = 0;
        std::from_chars(digits.data() + i, digits.data() + i + 2, v, 16); /* two hex digits: cannot fail */
        out.push_back(v);
    }
    return out;
}

} // namespace orv_test
