/*
 * Drops the spaces first and then converts the digits in pairs, so spacing may fall anywhere; an
 * unpaired last digit is ignored.
 */
#include "tests/obsd/common/orv_obsd_test_util.h"

#include <stdlib.h>

namespace orv_test_obsd {

std::vector<uint8_t> hex(const std::string &s)
{
    std::string digits;
    for (char c : s)
        if (c != ' ')
            digits += c;
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back((uint8_t)strtoul(digits.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

} // namespace orv_test_obsd
