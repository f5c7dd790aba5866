/*
 * Helpers of the wire-type tests of the common types: the generic checks
 * (tests/support/orv_codec_check.h) and an address of the test union.
 */
#pragma once

#include "tests/common/types/orv_codec_test_wire.h"
#include "tests/support/orv_codec_check.h"

namespace orv_test {

/* An IPv4 address of the test union with only its port set. */
inline orv_test_addr_t ipv4(orv_uint16_t port)
{
    orv_test_addr_t a = {};
    a.type = 1;
    a.u.ipv4.port = port;
    return a;
}

}  // namespace orv_test
