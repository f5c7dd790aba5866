/* The key type a capability carries for each capability key type. */
#include <gtest/gtest.h>

#include "rpc/sec/orv_sec_cap_key.h"
#include "tests/support/orv_test_log.h"

namespace {

TEST(SecCapKeyType, KnownTypesMap)
{
    EXPECT_EQ(orv_sec_cap_key_type(0), 32);
    EXPECT_EQ(orv_sec_cap_key_type(1), 2);
}

TEST(SecCapKeyTypeDeathTest, AnUnknownTypeEndsTheProgram)
{
    EXPECT_DEATH(
        {
            orv_test_log_capture cap(true);
            orv_sec_cap_key_type(2);
        },
        "orv_sec_cap_key_type: invalid key type");
}

}  // namespace
