/* Bytes from hex text, for golden wire bytes and test keys. */
#pragma once

#include <string>
#include <vector>

#include "common/orv_types.h"

namespace orv_test {

/* "01 00 0a|ff" -> {0x01, 0x00, 0x0a, 0xff}: every character that is not
 * a hex digit separates; a trailing odd digit is dropped. */
std::vector<orv_uint8_t> hex(const std::string &text);

} // namespace orv_test
