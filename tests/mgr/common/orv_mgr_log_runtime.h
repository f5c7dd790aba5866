/*
 * The manager runtime as manager logs need it outside a test fixture (the
 * fuzz target and the benchmark): the brick's identity in dev_dir, the
 * manager-unit module over the stand-ins' realm-manager client (the
 * kernel log's mirroring client starts one), manager logs under ft_dir.
 * The common runtime must be started. No test framework here.
 */
#pragma once

#include "mgr/common/orv_mgr_ft.h"
#include "mgr/common/orv_mgr_log.h"
#include "mgr/common/orv_mgr_unit_module.h"
#include "mgr/common/orv_mgr_unit_op.h"
#include "sim/kern_log/orv_sim_kern_log.h"
#include "tests/mgr/common/orv_mgr_unit_brick.h"

namespace orv_test_mgr {

inline orv_status_t log_runtime_start(const char *dev_dir, const char *ft_dir)
{
    orv_devinfolib_apply_basedir_option(dev_dir);
    orv_status_t st;
    if ((st = orv_devinfolib_init()) != ORV_OK || (st = put_brick_identity(12)) != ORV_OK)
        return st;
    orv_mgr_unit_rm_client_start = orv_sim_kern_log_rm_client_start;
    orv_mgr_unit_mc_type_register = nullptr;
    if ((st = orv_mgr_unit_init(nullptr)) != ORV_OK)
        return st;
    orv_mgr_ft_root_dir_set(ft_dir);
    return orv_mgr_log_init(nullptr);
}

} // namespace orv_test_mgr
