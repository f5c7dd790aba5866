/*
 * A started manager runtime for the manager tests: the common library,
 * the statistics lock, the unit tables with their locks and the type
 * registry on one shutdown list, run again at the end.
 */
#pragma once

#include <gtest/gtest.h>

#include "common/orv_shutdown.h"
#include "mgr/common/orv_mgr_lock.h"
#include "mgr/common/orv_mgr_ops.h"
#include "mgr/common/orv_mgr_unit.h"
#include "mgr/common/orv_mgr_unit_hash.h"
#include "tests/support/orv_test_runtime.h"

class orv_mgr_test_runtime : public ::testing::Test {
protected:
    orv_shutdown_list_t *sl = nullptr;

    void SetUp() override
    {
        orv_test_runtime_start();
        ASSERT_EQ(orv_shutdown_list_create(0, &sl), ORV_OK);
        ASSERT_EQ(orv_mutex_init_on_shutdown_list(&orv_mgr_unit_dataset_lock, sl), ORV_OK);
        ASSERT_EQ(orv_mgr_unit_hash_init(sl), ORV_OK);
        ASSERT_EQ(orv_mgr_ops_module_init(sl), ORV_OK);
    }
    void TearDown() override
    {
        orv_shutdown_list_run(sl, 0);
        orv_test_runtime_stop();
    }
    static orv_mgr_id_t id_of(orv_mgr_type_t type, orv_uint64_t n) { return ((orv_mgr_id_t)type << 56) | n; }
    /* Hashes a unit of that id in state, with one reference. */
    static void add(orv_mgr_unit_t *u, orv_mgr_id_t id, orv_mgr_unit_state_t state)
    {
        u->mgr_id = id;
        u->state = state;
        u->refcnt = 1;
        orv_mgr_type_lock_here(orv_mgr_id_to_type(id));
        orv_mgr_unit_hash_insert(u);
        orv_mgr_type_unlock_here(orv_mgr_id_to_type(id));
    }
    static void drop(orv_mgr_unit_t *u)
    {
        orv_mgr_type_lock_here(orv_mgr_id_to_type(u->mgr_id));
        if (u->flags & ORV_MGR_UNIT_F_HASHED)
            orv_mgr_unit_hash_remove(u);
        orv_mgr_unit_stopping_ring_remove(u);
        orv_mgr_type_unlock_here(orv_mgr_id_to_type(u->mgr_id));
    }
};
