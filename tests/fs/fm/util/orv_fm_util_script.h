/*
 * The utilities' stand-ins take their scripted answers from the front of a
 * script_queue (tests/support/orv_test_script.h).
 */
#pragma once

#include "tests/support/orv_test_script.h"

namespace orv_fm_util_test {

using orv_test::script_queue;

} // namespace orv_fm_util_test
