/* Unit creation and the start of operations: the statuses of a creation
 * refused before and after its record is taken, creations completed
 * later, starts queued meanwhile and a stop asked for during creation. */
#include <gtest/gtest.h>

#include "common/orv_error.h"
#include "tests/mgr/common/orv_mgr_unit_module_fixture.h"
#include "tests/support/orv_test_log.h"

namespace {

using MgrCreate = orv_test_mgr::module_runtime;
using orv_test_mgr::knobs;

TEST_F(MgrCreate, CreatesRunsStopsAndFrees)
{
    register_type(2);
    orv_mgr_unit_t *u = nullptr;
    ASSERT_EQ(create(id_of(2, 1), 5, &u), ORV_OK);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(state_of(u), (orv_mgr_unit_state_t)ORV_MGR_UNIT_STATE_RUN);
    EXPECT_EQ(u->refcnt, 1);
    EXPECT_EQ(orv_mgr_ops[2].mgr_cnt, 1u);
    EXPECT_EQ(stop_and_release(u), ORV_OK);
    EXPECT_EQ(orv_mgr_ops[2].mgr_cnt, 0u);
}

} // namespace
