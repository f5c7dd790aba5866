/*
 * The manager runtime as the benchmarks of bench/mgr share it, made once
 * per process whichever runs first: a device store of the run's own
 * holding the brick, the module up (with the controller type registered,
 * the controller itself left to the benchmark that needs it) and one
 * running unit of a test type; its end at the process's.
 */
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "common/orv_shutdown.h"
#include "mgr/common/orv_mgr_fe_run.h"
#include "mgr/common/orv_mgr_mc_type.h"

#include "mgr/common/orv_mgr_ops.h"
#include "mgr/common/orv_mgr_unit_module.h"
#include "mgr/common/orv_mgr_unit_op.h"
#include "tests/mgr/common/orv_mgr_unit_brick.h"
#include "rm/client/orv_rm_client.h"
#include "rm/common/orv_rm_mem_all.h"
#include "tests/support/orv_test_runtime.h"

namespace orv_bench_mgr {

inline constexpr orv_mgr_id_t UNIT_ID = (orv_mgr_id_t)2 << 56 | 1;
inline std::string store_dir;
inline orv_shutdown_list_t *sl;

inline orv_status_t type_init(orv_mgr_type_t, const orv_rm_realm_log_sizing_info_t *,
                              const orv_rm_realm_mem_sizing_info_t *, orv_shutdown_list_t *)
{
    return ORV_OK;
}
inline orv_status_t type_create(orv_mgr_unit_t *) { return ORV_OK; }

/* The common library and a device store named after the benchmark, with
 * the brick's identity; the manager-unit module not started yet. */
inline bool store_open(const char *name)
{
    orv_test_runtime_start();
    const char *tmp = getenv("TMPDIR");
    store_dir = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/" + name + "." + std::to_string(getpid());
    mkdir(store_dir.c_str(), 0700);
    orv_devinfolib_apply_basedir_option(store_dir.c_str());
    orv_mgr_unit_rm_client_start = orv_test_mgr::bindcache_start;
    return orv_devinfolib_init() == ORV_OK && orv_test_mgr::put_brick_identity(12) == ORV_OK;
}

/* Type 2 registered and its unit id created and left running. */
inline bool unit_up(orv_mgr_id_t id)
{
    orv_mgr_type_ops_t ops = {};
    ops.mgr_op_init = type_init;
    ops.mgr_op_create = type_create;
    orv_mgr_unit_result_t res = {};
    if (orv_mgr_ops_register(2, &ops) != ORV_OK ||
        orv_mgr_unit_may_create_mgr(id, 0, nullptr, nullptr, 1, 0, 0, nullptr, nullptr, 0, nullptr, &res) != ORV_OK)
        return false;
    orv_mgr_unit_release(res.mgr_unit); /* a running unit stays */
    return true;
}

/* The unit stopped and freed, the type gone. */
inline void unit_down(orv_mgr_id_t id)
{
    orv_mgr_unit_t *u = nullptr;
    orv_status_t status = 0;
    if (orv_mgr_unit_get(id, &u) == ORV_OK) {
        orv_mgr_unit_stop(u, nullptr, 0, nullptr, &status);
        orv_mgr_unit_release(u);
    }
    orv_mgr_ops_deregister(2);
}

/* After the module's last use: the store and the common library go. */
inline void store_close()
{
    orv_devinfolib_shutdown();
    orv_test_runtime_stop();
    std::filesystem::remove_all(store_dir);
}

inline void down()
{
    unit_down(UNIT_ID);
    orv_mgr_unit_shutdown();
    orv_shutdown_list_run(sl, 0);
    store_close();
}

/* The shared runtime (false when it did not start). */
inline bool up()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        orv_mgr_unit_mc_type_register = orv_mgr_mc_register_type;
        ok = store_open("orv_mgr_bench") && orv_shutdown_list_create(0, &sl) == ORV_OK &&
             orv_rm_mem_init(sl) == ORV_OK && orv_rm_client_api_init(sl) == ORV_OK &&
             orv_mgr_fe_run_init_on_shutdown_list(sl) == ORV_OK && orv_mgr_unit_init(nullptr) == ORV_OK &&
             unit_up(UNIT_ID);
        if (ok)
            atexit(down);
    });
    return ok;
}

} // namespace orv_bench_mgr
