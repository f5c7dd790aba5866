/*
 * A unit for the reply cache outside a test fixture (the fuzz target and
 * the benchmark), over the runtime of orv_mgr_log_runtime.h: a manager
 * type whose units are created at once, and the reply-cache module.
 */
#pragma once

#include "mgr/common/orv_mgr_ops.h"
#include "mgr/common/orv_mgr_reply_cache.h"
#include "tests/mgr/common/orv_mgr_log_runtime.h"

namespace orv_test_mgr {

inline orv_status_t reply_cache_type_create(orv_mgr_unit_t *) { return ORV_OK; }
inline orv_status_t reply_cache_type_init(orv_mgr_type_t, const orv_rm_realm_log_sizing_info_t *,
                                          const orv_rm_realm_mem_sizing_info_t *, orv_shutdown_list_t *)
{
    return ORV_OK;
}

/* Once the log runtime runs: the type and the module. */
inline orv_status_t reply_cache_runtime_start(orv_mgr_type_t type)
{
    orv_mgr_type_ops_t ops = {};
    ops.mgr_op_init = reply_cache_type_init;
    ops.mgr_op_create = reply_cache_type_create;
    orv_status_t st = orv_mgr_ops_register(type, &ops);
    return st == ORV_OK ? orv_mgr_reply_cache_init(nullptr) : st;
}

/* A running unit of that id (referenced), or null. */
inline orv_mgr_unit_t *reply_cache_unit(orv_mgr_id_t id)
{
    orv_mgr_unit_result_t res = {};
    orv_status_t st = orv_mgr_unit_may_create_mgr(id, 0, nullptr, nullptr, 1, 0, 0, nullptr, nullptr, 0, nullptr,
                                                  &res);
    if (st != ORV_OK && res.mgr_unit != nullptr) {
        orv_mgr_unit_release(res.mgr_unit);
        return nullptr;
    }
    return res.mgr_unit;
}

/* Stops the unit (its cache's teardown runs) and drops the reference. */
inline void reply_cache_unit_end(orv_mgr_unit_t *u)
{
    orv_status_t status = 0;
    orv_mgr_unit_stop(u, nullptr, 0, nullptr, &status);
    orv_mgr_unit_release(u);
}

} // namespace orv_test_mgr
