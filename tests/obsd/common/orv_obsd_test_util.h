/* Helpers of the object-storage tests: hex golden bytes. */
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace orv_test_obsd {

/* "0a 0b0c" -> {0x0a, 0x0b, 0x0c}; spaces are ignored. */
std::vector<uint8_t> hex(const std::string &s);

} // namespace orv_test_obsd
