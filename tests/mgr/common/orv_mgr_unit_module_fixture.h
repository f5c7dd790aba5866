/*
 * A process's whole manager runtime for the tests of unit creation, stop
 * and the module: the brick's identity in a device-information directory
 * of the test's own, the bind cache of orv_mgr_unit_brick.h in place of
 * the realm-manager client, the manager-unit module started, and
 * test-only manager types whose operations the tests steer.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/boot/devinfolib/orv_devinfolib.h"
#include "common/orv_shutdown.h"
#include "mgr/common/orv_mgr_lock.h"
#include "mgr/common/orv_mgr_mc_type.h"
#include "mgr/common/orv_mgr_ops.h"
#include "mgr/common/orv_mgr_unit.h"
#include "mgr/common/orv_mgr_unit_hash.h"
#include "mgr/common/orv_mgr_unit_module.h"
#include "mgr/common/orv_mgr_unit_op.h"
#include "rm/client/orv_rm_client.h"
#include "tests/mgr/common/orv_mgr_unit_brick.h"
#include "tests/support/orv_test_runtime.h"
#include "tests/support/orv_test_tmpdir.h"

namespace orv_test_mgr {

/* What the test types do, set by each test. */
struct type_knobs {
    std::atomic<orv_status_t> create_answer{ORV_OK}; /* 55: the test ends the creation */
    std::atomic<int> creates{0};
    std::atomic<int> started{0};
    std::atomic<int> reloads{0};
    std::mutex m;
    std::vector<orv_mgr_unit_t *> pending; /* creations answered 55 */
};
inline type_knobs knobs;

/* Every fixture on this runtime starts from the answers of a plain type,
 * whatever an earlier test set. */
inline void knobs_reset()
{
    knobs.create_answer = ORV_OK;
    knobs.creates = knobs.started = knobs.reloads = 0;
    std::lock_guard g(knobs.m);
    knobs.pending.clear();
}

inline orv_status_t test_init(orv_mgr_type_t, const orv_rm_realm_log_sizing_info_t *,
                              const orv_rm_realm_mem_sizing_info_t *, orv_shutdown_list_t *)
{
    return ORV_OK;
}
inline orv_status_t test_create(orv_mgr_unit_t *u)
{
    knobs.creates++;
    orv_status_t st = knobs.create_answer;
    if (st == ORV_E_IN_PROGRESS) {
        std::lock_guard g(knobs.m);
        knobs.pending.push_back(u);
    }
    return st;
}
inline void test_started(orv_mgr_unit_t *, orv_mgr_ops_t *) { knobs.started++; }
inline orv_status_t test_reload(orv_mgr_unit_t *, const void *, void *, void *, orv_mgr_configdb_reload_done_t)
{
    knobs.reloads++;
    return ORV_OK;
}

class module_runtime : public ::testing::Test {
protected:
    orv_test_tmpdir tmp;
    bool started = false;

    /* The runtime up to the module: the device store holds the brick. */
    void SetUpBelowModule(size_t serial_len = 12)
    {
        knobs_reset();
        orv_test_runtime_start();
        orv_devinfolib_apply_basedir_option(tmp.path().c_str());
        ASSERT_EQ(orv_devinfolib_init(), ORV_OK);
        ASSERT_EQ(put_brick_identity(serial_len), ORV_OK);
        orv_mgr_unit_rm_client_start = bindcache_start;
        orv_mgr_unit_mc_type_register = nullptr; /* the tests register their own type 11 */
    }
    void SetUp() override
    {
        SetUpBelowModule();
        ASSERT_EQ(orv_mgr_unit_init(nullptr), ORV_OK);
        started = true;
    }
    void TearDown() override
    {
        TearDownModule();
        TearDownBelowModule();
    }
    void TearDownModule()
    {
        if (started) {
            for (orv_mgr_type_t t = 1; t < 32; t++)
                if (orv_mgr_ops[t].mgr_type != 0)
                    orv_mgr_ops_deregister(t);
            orv_mgr_unit_shutdown();
        }
        started = false;
    }
    void TearDownBelowModule()
    {
        orv_devinfolib_shutdown();
        orv_devinfolib_apply_basedir_option(nullptr);
        orv_mgr_unit_rm_client_start = orv_rm_client_init_on_shutdown_list;
        orv_mgr_unit_mc_type_register = orv_mgr_mc_register_type;
        orv_test_runtime_stop();
    }

    static orv_mgr_id_t id_of(orv_mgr_type_t type, orv_uint64_t n) { return ((orv_mgr_id_t)type << 56) | n; }
    /* A type with every operation of the test table (or only some). */
    static void register_type(orv_mgr_type_t type, bool started = false, bool reload = false)
    {
        orv_mgr_type_ops_t ops = {};
        ops.mgr_op_init = test_init;
        ops.mgr_op_create = test_create;
        ops.mgr_op_create_backup = test_create;
        if (started)
            ops.mgr_op_started = test_started;
        if (reload)
            ops.mgr_op_configdb_reload = test_reload;
        ASSERT_EQ(orv_mgr_ops_register(type, &ops), ORV_OK);
    }
    /* A synchronous creation: the status, the unit in *u on 0. */
    static orv_status_t create(orv_mgr_id_t id, orv_mgr_generation_t gen, orv_mgr_unit_t **u = nullptr,
                               orv_uint32_t flags = 0)
    {
        orv_mgr_unit_result_t res = {};
        orv_status_t st = orv_mgr_unit_may_create_mgr(id, flags, nullptr, nullptr, gen, 0, 0, nullptr, nullptr, 0,
                                                      nullptr, &res);
        if (u != nullptr)
            *u = res.mgr_unit;
        else if (res.mgr_unit != nullptr)
            orv_mgr_unit_release(res.mgr_unit);
        return st;
    }
    /* Stops the unit synchronously and drops the caller's reference. */
    static orv_status_t stop_and_release(orv_mgr_unit_t *u)
    {
        orv_status_t status = 0;
        orv_status_t st = orv_mgr_unit_stop(u, nullptr, 0, nullptr, &status);
        orv_mgr_unit_release(u);
        return st;
    }
    static orv_mgr_unit_state_t state_of(orv_mgr_unit_t *u)
    {
        orv_mgr_type_lock_here(orv_mgr_id_to_type(u->mgr_id));
        orv_mgr_unit_state_t s = u->state;
        orv_mgr_type_unlock_here(orv_mgr_id_to_type(u->mgr_id));
        return s;
    }
    /* The last release clears the controller under its type's lock, on
     * whichever thread gives the reference back: read under it too. */
    static bool controller_gone()
    {
        orv_mgr_type_lock_here(ORV_MGR_TYPE_MCTRL);
        const bool gone = orv_mgr_controller == nullptr;
        orv_mgr_type_unlock_here(ORV_MGR_TYPE_MCTRL);
        return gone;
    }
    /* What f reads of the statistics an operation's end counts under the
     * dataset lock, read under it too. */
    template <typename F> static auto under_dataset_lock(F f)
    {
        orv_mutex_lock(&orv_mgr_unit_dataset_lock);
        auto v = f();
        orv_mutex_unlock(&orv_mgr_unit_dataset_lock);
        return v;
    }
    /* Waits (at most 60 s of wall time: a bound for a hung test, not a
     * timing rule) for pred, for work on the dispatch threads. */
    template <typename P> static bool eventually(P pred)
    {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!pred() && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return pred();
    }
};

} // namespace orv_test_mgr
