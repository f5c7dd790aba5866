/* Helpers of the object-storage tests: hex golden bytes. */
#pragma once

#include "tests/support/orv_test_hex.h"

namespace orv_test_obsd {

/* "0a 0b0c" -> {0x0a, 0x0b, 0x0c}. */
using orv_test::hex;

} // namespace orv_test_obsd
