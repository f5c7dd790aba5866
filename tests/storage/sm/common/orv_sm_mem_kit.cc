/* The storage-manager memory families' checks that need no record type,
 * compiled once for the tests of every type. */
#include "common/orv_error.h"
#include "tests/storage/sm/common/orv_sm_mem_kit.h"

#include <string.h>

#include <vector>

namespace orv_sm_mem_test {

// Holds the checks shared by all record types, which reach the record only through the erased
// family's function pointers. The layout check first asks the codec for the value's core size and
// passes it on with the main pool; the failure check uses the same size to know how many
// allocations a copy makes.
void expect_layout_identity(const orv_test::erased_family &f, const void *value)
{
    size_t core = 0;
    ASSERT_EQ(f.desc->get_size_core(value, &core), ORV_OK);
    orv_test::expect_layout_identity(f, value, core, ORV_MEM_POOL_ID__ORV_MAIN);
}

void expect_dup_failures(const orv_test::erased_family &f, const void *value)
{
    pool_kit kit;
    size_t core = 0;
    ASSERT_EQ(f.desc->get_size_core(value, &core), ORV_OK);
    // A copy into a new record allocates the record and, if the core size is not zero, a second
    // block; with no core there is no second allocation to fail.
    for (size_t n = 1; n <= (core != 0 ? 2u : 1u); n++) {
        kit.fail_at = n;
        void *copy = nullptr;
        EXPECT_EQ(f.dup(f.typed, value, &copy, nullptr), ORV_E_NOMEM) << "allocation " << n;
        EXPECT_EQ(copy, nullptr);
    }
    // With the record supplied, only the core needs memory, so a value without one has nothing to
    // fail here.
    if (core != 0) {
        kit.fail_at = kit.mallocs.size() + 1;
        auto dst_words = f.zeroed();
        void *dst = dst_words.data();
        // The fill pattern makes any write to the destination visible, even a write of zeros.
        memset(dst, 0x5a, f.size);
        void *d = dst;
        EXPECT_EQ(f.dup(f.typed, value, &d, nullptr), ORV_E_NOMEM);
        EXPECT_EQ(d, dst);
        for (size_t i = 0; i < f.size; i++)
            ASSERT_EQ(((const orv_uint8_t *)dst)[i], 0x5a) << "byte " << i << " of the destination";
    }
}

} // namespace orv_sm_mem_test
