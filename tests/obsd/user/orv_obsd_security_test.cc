/* Command nonces and the null-security capability. */
#include <gtest/gtest.h>

#include "common/orv_time.h"
#include "obsd/common/orv_obsd_security.h"
#include "obsd/user/orv_obsd_null_security.h"

namespace {

TEST(ObsdSecurity, NoncesIncreaseWhileOnAndAreZeroWhileOff)
{
    // The switch is shared state that outlasts this test, so its value is kept here and put back
    // at the end.
    orv_bool_t was = orv_obsd_security_generate_nonce_get();
    orv_obsd_security_generate_nonce_set(ORV_TRUE);
    EXPECT_TRUE(orv_obsd_security_generate_nonce_get());
    orv_uint64_t a = 0, b = 0;
    ASSERT_EQ(ORV_OK, orv_obsd_security_generate_nonce(nullptr, &a));
    ASSERT_EQ(ORV_OK, orv_obsd_security_generate_nonce(nullptr, &b));
    EXPECT_GT(a, 0u);
    // Strictly greater: two calls in a row must not give the same nonce.
    EXPECT_GT(b, a);
    orv_obsd_security_generate_nonce_set(ORV_FALSE);
    // On the first pass a still holds the nonzero nonce from above, so reading 0 shows that the
    // call stores a zero and does not just leave the output alone.
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(ORV_OK, orv_obsd_security_generate_nonce(nullptr, &a));
        EXPECT_EQ(0u, a);
    }
    orv_obsd_security_generate_nonce_set(was);
}

TEST(ObsdSecurity, NullSecurityIsBuiltOnceAndKeepsItsFirstExpiry)
{
    // The first expiry to reach orv_obsd_null_security in the process is the one kept, so the
    // checks below need this test to be its first caller.
    orv_timespec_t first = {1000, 5}, second = {2000, 0};
    orv_obsd_capability_t *shared = nullptr;
    // A null pointer going in comes back pointing at the shared capability; the second call below
    // passes its own storage and has that filled instead.
    orv_obsd_null_security(&shared, &first);
    ASSERT_NE(nullptr, shared);
    // Seconds and nanoseconds joined into nanoseconds: 1000 * 1000000000 + 5.
    EXPECT_EQ(1000000000005ull, shared->expiration_time);
    EXPECT_EQ(1u, shared->version);
    EXPECT_EQ(0xffffffffu, shared->group_id);
    EXPECT_EQ(0xffffffffu, shared->permissions);
    EXPECT_EQ(3u, shared->hash_algorithm);
    EXPECT_EQ(0u, shared->security_method);
    EXPECT_EQ(2u, shared->key_id);
    EXPECT_EQ(0u, shared->key_kind);
    EXPECT_EQ(1u, shared->object_selector.object_spec.selector_kind);
    EXPECT_EQ(1u, shared->object_selector.data_range.valid);
    EXPECT_EQ(0xffffffffffffffffull, shared->object_selector.data_range.length);
    EXPECT_EQ(0u, shared->object_selector.attr_range.valid);

    orv_obsd_capability_t copy;
    // The 0xee fill makes a field the call leaves unwritten show up, including those expected to
    // be 0.
    memset(&copy, 0xee, sizeof copy);
    orv_obsd_capability_t *slot = &copy;
    orv_obsd_null_security(&slot, &second);
    EXPECT_EQ(&copy, slot);
    // Still the first expiry; taking the second would give 2000000000000.
    EXPECT_EQ(1000000000005ull, copy.expiration_time);
    EXPECT_EQ(0xffffffffu, copy.permissions);
    EXPECT_EQ(1u, copy.object_selector.object_spec.selector_kind);
    EXPECT_EQ(0u, copy.object_selector.object_spec.attr_selector.data_set.type);
}

} // namespace
