/*
 * A running manager controller (the test controller type 6 on a loopback
 * port) serving operation set 16, and a client binding to it that calls
 * the set's generated stubs as a chosen identity: a realm manager unless a
 * test says otherwise. The heartbeat and the configuration fetch answer at
 * once; heartbeats are an hour apart, so test clocks never reach one.
 */
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "common/orv_timeout_clock.h"
#include "mgr/common/orv_mgr_mc_heartbeat.h"
#include "mgr/common/orv_mgr_mc_svr.h"
#include "mgr/mc/client/orv_mc_ops_rpc.h"
#include "rpc/api/orv_rpc_api_generic.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/sec/orv_sec_rpc.h"
#include "tests/common/orv_fake_clock.h"
#include "tests/mgr/common/orv_mgr_mc_fixture.h"

namespace orv_test_mgr {

inline constexpr orv_mgr_id_t MC_ID = ((orv_mgr_id_t)11 << 56) | 9; /* what realm_obtain hands out */
inline constexpr orv_mgr_id_t RM_ID = ((orv_mgr_id_t)1 << 56) | 1;

class mc_service : public controller_runtime {
protected:
    orv_rpc_sys_t *sys = nullptr;
    orv_rpc_binding_t *b = nullptr;
    orv_sec_creds_t *creds = nullptr;
    orv_sec_creds_t *other = nullptr; /* made by as() */

    void SetUp() override
    {
        controller_runtime::SetUp();
        knobs_reset(); /* the counts begin after the controller's creation */
        orv_mgr_mc_heartbeat_call = hb_answer;
        orv_mgr_mc_configdb_get_proc = configdb_answer;
        realm_hb_period = realm_hb_grace = {3600, 0};
        orv_mgr_realm_clientmode = 1;
        ASSERT_EQ(orv_mgr_mc_create(6, ORV_FALSE, 0, 0), ORV_OK);
        ASSERT_NE(orv_mgr_controller, nullptr);
        ASSERT_EQ(orv_rpc_init_subsys(ORV_RPC_NATIVE_SUBSYSTEM, nullptr, &sys), ORV_OK);
        rebind();
        creds = make_creds(manager(RM_ID));
    }
    /* A new client binding to the controller (one whose connection the
     * server closed is deactivated). */
    void rebind()
    {
        if (b != nullptr)
            orv_rpc_binding_release(b);
        b = nullptr;
        orv_rpc_address_t addr = {0, orv_mgr_mc_local_addrs()};
        ASSERT_EQ(orv_rpc_cl_bind(sys, &addr, 0, nullptr, nullptr, nullptr, &b), ORV_OK);
        ASSERT_EQ(orv_rpc_opset_mc_registration(sys, b), ORV_OK);
    }
    void TearDown() override
    {
        if (b != nullptr)
            orv_rpc_binding_release(b);
        if (sys != nullptr)
            orv_rpc_shutdown_subsys(sys);
        for (orv_sec_creds_t *c : {creds, other})
            if (c != nullptr)
                orv_sec_release_creds(c);
        controller_runtime::TearDown();
    }

    static orv_identity_t manager(orv_mgr_id_t id)
    {
        orv_identity_t who = {};
        who.type = ORV_IDENTITY_TYPE_MGR_ID;
        who.u.mgr_id = id;
        return who;
    }
    static orv_identity_t user(orv_uint32_t uid)
    {
        orv_identity_t who = {};
        who.type = ORV_IDENTITY_TYPE_UID;
        who.u.uid = uid;
        return who;
    }
    static orv_sec_creds_t *make_creds(const orv_identity_t &who)
    {
        orv_sec_package_t *package = nullptr;
        EXPECT_EQ(ORV_OK, orv_sec_get_package_by_prot(ORV_SEC_PROT_LOOPBACK, &package));
        orv_sec_creds_t *c = nullptr;
        EXPECT_EQ(ORV_OK, orv_sec_get_creds(package, &who, nullptr, &c));
        return c;
    }
    /* The next calls go as who. */
    void as(const orv_identity_t &who)
    {
        if (other != nullptr)
            orv_sec_release_creds(other);
        other = make_creds(who);
        std::swap(creds, other);
    }

    /* Calls end call_secs from now by the timeout clock. */
    orv_timespec_sec_t call_secs = 120;
    orv_timespec_t deadline() const
    {
        orv_timespec_t t;
        orv_timeout_gettime(&t);
        t.ts_sec += call_secs;
        return t;
    }
    /* A result whose status shows whether a reply filled it. */
    template <typename R> static R marked()
    {
        R r{};
        r.status = 79;
        return r;
    }
    /* A synchronous call of a generated stub core: the RPC status; the
     * reply's in *res. */
    template <typename A, typename R, typename Core> orv_status_t call(Core core, const A &args, R *res)
    {
        const orv_timespec_t limit = deadline();
        return core(b, &limit, 0, 0, 0, nullptr, creds, 0, nullptr, nullptr, nullptr, nullptr, &args, res, nullptr);
    }
    /* A call of base's procedure under function code fn whose arguments
     * are rec of codec in, sent in area bytes (0: its own size). */
    orv_status_t raw_call(const orv_rpc_gen_op_t &base, orv_uint16_t fn, const orv_codec_desc_t *in, const void *rec,
                          orv_uint32_t area, void *res)
    {
        orv_rpc_gen_op_t op = base;
        const orv_codec_desc_t *ins_d[] = {in};
        op.fn = fn;
        op.ins = ins_d;
        op.area = area;
        orv_rpc_request_t *request = nullptr;
        const orv_timespec_t limit = deadline();
        orv_status_t rc = orv_rpc_generic_gen_cl_stub_setup(b, &limit, 0, 0, 0, nullptr, creds, 0, nullptr, nullptr,
                                                            nullptr, nullptr, ORV_FALSE, &request);
        if (rc != ORV_OK)
            return rc;
        const void *ins[] = {rec};
        void *outs[] = {res};
        rc = orv_rpc_gen_clnative(&op, b, request, ins, outs);
        orv_rpc_unlock();
        return rc;
    }

    orv_status_t unit_stop(orv_mgr_id_t mgr_id, orv_uint32_t hi = 0, orv_uint32_t lo = 0, orv_mgr_id_t mc = MC_ID)
    {
        orv_mc_unit_stop_rpc_args_v1_t a = {mc, mgr_id, {hi, lo}};
        auto r = marked<orv_mc_unit_stop_rpc_res_v1_t>();
        orv_status_t rc = call(orv_mc_unit_stop_rpc_v1_stub_core, a, &r);
        return rc != ORV_OK ? rc : r.status;
    }
    /* unit_start of mgr_id (no backup); the reply's status, the reply
     * freed. */
    orv_status_t unit_start(orv_mgr_id_t mgr_id, orv_uint64_t generation, orv_uint32_t flags = 0,
                            orv_uint64_t check_generation = 0)
    {
        orv_mc_unit_start_rpc_args_v1_t a = {};
        a.mc_id = MC_ID;
        a.mgr_id = mgr_id;
        a.flags = flags;
        a.generation = generation;
        a.check_generation = check_generation;
        auto r = marked<orv_mc_unit_start_rpc_res_v1_t>();
        orv_status_t rc = call(orv_mc_unit_start_rpc_v1_stub_core, a, &r);
        if (rc != ORV_OK)
            return rc;
        orv_mc_unit_start_rpc_res_v1_t_free(&r);
        return r.status;
    }
    /* Calls fn on another thread and, while it has not returned, steps the
     * test clock (orv_fake_clock) 2 s at a time, at most steps times. */
    template <typename F> static void stepping(F fn, int steps)
    {
        std::atomic<bool> done{false};
        std::thread t([&] {
            fn();
            done = true;
        });
        for (int i = 0; i < steps && !done; i++) {
            for (int k = 0; k < 50 && !done; k++)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (!done)
                orv_fake_clock::advance_s_kicked(2);
        }
        t.join();
    }
    static orv_mgr_unit_t *find(orv_mgr_id_t id)
    {
        orv_mgr_unit_t *u = nullptr;
        if (orv_mgr_unit_get(id, &u) == ORV_OK)
            orv_mgr_unit_release(u); /* the unit stays until stopped */
        return u;
    }
};

} // namespace orv_test_mgr
