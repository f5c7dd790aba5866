/* The controller's backup, configuration and debug operations over its
 * RPC service: backup flags and retries on a test clock, disabling only
 * backups, the debug operation, and the node's debug datasets and reload
 * kept to managers and administrators. */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "debug/orv_debug_data.h"

#include "tests/common/orv_fake_clock.h"
#include "tests/mgr/common/orv_mgr_mc_svr_fixture.h"
#include "tests/support/orv_test_log.h"

namespace {

using orv_test_mgr::knobs;
using orv_test_mgr::MC_ID;

class MgrMcAdmin : public orv_test_mgr::mc_service {
protected:
    orv_status_t backup_enable(orv_mgr_id_t mgr_id, orv_uint32_t flags)
    {
        orv_mc_backup_enable_rpc_args_v1_t a = {};
        a.mc_id = MC_ID;
        a.mgr_id = mgr_id;
        a.generation = 1;
        a.flags = flags;
        auto r = marked<orv_mc_backup_enable_rpc_res_v1_t>();
        orv_status_t rc = call(orv_mc_backup_enable_rpc_v1_stub_core, a, &r);
        return rc != ORV_OK ? rc : r.status;
    }
    orv_status_t backup_disable(orv_mgr_id_t mgr_id)
    {
        orv_mc_backup_disable_rpc_args_v1_t a = {MC_ID, mgr_id, {0, 0}};
        auto r = marked<orv_mc_backup_disable_rpc_res_v1_t>();
        orv_status_t rc = call(orv_mc_backup_disable_rpc_v1_stub_core, a, &r);
        return rc != ORV_OK ? rc : r.status;
    }
    /* debug_data_read of name: the status, the bytes in *data. */
    orv_status_t read(const char *name, orv_uint32_t flags, std::string *data = nullptr)
    {
        orv_mc_debug_data_read_rpc_args_v1_t a = {};
        a.mc_id = MC_ID;
        a.flags = flags;
        strncpy(a.name, name, sizeof(a.name));
        auto r = marked<orv_mc_debug_data_read_rpc_res_v1_t>();
        orv_status_t rc = call(orv_mc_debug_data_read_rpc_v1_stub_core, a, &r);
        if (rc != ORV_OK)
            return rc;
        if (data != nullptr)
            data->assign((const char *)r.data.data, r.data.size);
        orv_mc_debug_data_read_rpc_res_v1_t_free(&r);
        return r.status;
    }
    orv_status_t list(std::string *text)
    {
        orv_mc_debug_data_list_rpc_args_v1_t a = {MC_ID};
        auto r = marked<orv_mc_debug_data_list_rpc_res_v1_t>();
        orv_status_t rc = call(orv_mc_debug_data_list_rpc_v1_stub_core, a, &r);
        if (rc != ORV_OK)
            return rc;
        text->assign((const char *)r.data.data, r.data.size);
        orv_mc_debug_data_list_rpc_res_v1_t_free(&r);
        return r.status;
    }
    orv_status_t write(const char *name, std::string bytes)
    {
        orv_mc_debug_data_write_rpc_args_v1_t a = {};
        a.mc_id = MC_ID;
        strncpy(a.name, name, sizeof(a.name));
        a.data = {(orv_rpc_arrdim_t)bytes.size(), (orv_uint8_t *)bytes.data()};
        auto r = marked<orv_mc_debug_data_write_rpc_res_v1_t>();
        orv_status_t rc = call(orv_mc_debug_data_write_rpc_v1_stub_core, a, &r);
        return rc != ORV_OK ? rc : r.status;
    }
    orv_status_t reload(orv_uint32_t serial)
    {
        orv_mc_config_reload_rpc_args_v1_t a = {MC_ID, {0, serial}};
        auto r = marked<orv_mc_config_reload_rpc_res_v1_t>();
        orv_status_t rc = call(orv_mc_config_reload_rpc_v1_stub_core, a, &r);
        return rc != ORV_OK ? rc : r.status;
    }
};

TEST_F(MgrMcAdmin, BackupEnableAddsTheBackupBitAndRefusesHigherFlagsFirst)
{
    register_type(4);
    ASSERT_EQ(ORV_OK, backup_enable(id_of(4, 1), 1));
    orv_mgr_unit_t *u = find(id_of(4, 1));
    ASSERT_NE(nullptr, u);
    EXPECT_EQ(ORV_MGR_UNIT_F_BACKUP | ORV_MGR_UNIT_F_CREATE_FLAG1,
              u->flags & (ORV_MGR_UNIT_F_BACKUP | ORV_MGR_UNIT_F_CREATE_FLAG1));
    EXPECT_EQ(ORV_MGR_UNIT_STATE_RUN, state_of(u)); /* it lives on without the controller's reference */
    /* 0xFFFF reaches creation as 0x1FFFF, which creation refuses. */
    EXPECT_EQ(ORV_E_MGR_BAD_FLAGS, backup_enable(id_of(4, 2), 0xFFFF));
    /* Any higher bit is refused before the requester is looked at. */
    as(user(1000));
    EXPECT_EQ(ORV_E_MGR_BACKUP_BAD_FLAGS, backup_enable(id_of(4, 2), 0x10000));
    EXPECT_EQ(ORV_E_MC_REQUESTOR_NOT_MGR, backup_enable(id_of(4, 2), 0));
}

TEST_F(MgrMcAdmin, OnlyABackupIsDisabled)
{
    register_type(4);
    ASSERT_EQ(ORV_OK, create(id_of(4, 1), 1));
    ASSERT_EQ(ORV_OK, create(id_of(4, 2), 1, nullptr, ORV_MGR_UNIT_CREATE_BACKUP));
    EXPECT_EQ(ORV_E_MGR_VSM_IS_PRIMARY, backup_disable(id_of(4, 1)));
    EXPECT_EQ(ORV_MGR_UNIT_STATE_RUN, state_of(find(id_of(4, 1))));
    EXPECT_EQ(ORV_E_MC_NOT_LOCAL, backup_disable(id_of(4, 3))); /* 6003, mapped */
    EXPECT_EQ(ORV_OK, backup_disable(id_of(4, 2)));
    EXPECT_TRUE(eventually([&] { return find(id_of(4, 2)) == nullptr; }));
}

TEST_F(MgrMcAdmin, TheDebugOperationIsNotSupported)
{
    orv_mc_debug_rpc_args_v1_t a = {};
    a.mc_id = MC_ID;
    memset(a.text1, 'x', sizeof(a.text1)); /* no terminator */
    strcpy(a.text2, "anything");
    auto r = marked<orv_mc_debug_rpc_res_v1_t>();
    ASSERT_EQ(ORV_OK, call(orv_mc_debug_rpc_v1_stub_core, a, &r));
    EXPECT_EQ(ORV_E_NOT_SUPPORTED, r.status);
    EXPECT_EQ(0u, r.values.size);
    orv_mc_debug_rpc_res_v1_t_free(&r);
}

TEST_F(MgrMcAdmin, DebugDatasetsAreListedAndReadForManagersAndAdministrators)
{
    std::string text, data;
    ASSERT_EQ(ORV_OK, list(&text));
    EXPECT_NE(std::string::npos, text.find("orv_mgr_mc_op_stats")) << text;
    ASSERT_EQ(ORV_OK, read("orv_mgr_mc_op_stats", 0, &data));
    EXPECT_EQ(1120u, data.size());
    EXPECT_EQ(ORV_E_INVAL, read("orv_mgr_mc_op_stats", 2));
    EXPECT_EQ(ORV_E_NOT_FOUND, read("no.such.dataset", 0));
    as(user(0));
    EXPECT_EQ(ORV_OK, read("orv_mgr_mc_op_stats", 0));
    /* Nobody else: the failed list leaves no data behind. */
    as(user(1000));
    EXPECT_EQ(ORV_E_MC_PERMISSION_DENIED, list(&text));
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(ORV_E_MC_PERMISSION_DENIED, read("orv_mgr_mc_op_stats", 0));
    EXPECT_EQ(ORV_E_INVAL, read("orv_mgr_mc_op_stats", 2)); /* the flags first */
}

TEST_F(MgrMcAdmin, AUserCannotWriteDatasetsOrReloadTheConfiguration)
{
    as(user(1000));
    EXPECT_EQ(ORV_E_MC_PERMISSION_DENIED, write("orv_mgr_mc_op_stats", std::string(1120, '\0')));
    EXPECT_EQ(ORV_E_MC_PERMISSION_DENIED, reload(9));
    as(manager(orv_test_mgr::RM_ID));
    EXPECT_EQ(ORV_E_NOT_FOUND, write("no.such.dataset", "x"));
    EXPECT_EQ(ORV_OK, reload(9));
}

/* A result that cannot be sized (a dataset one byte longer than the
 * reply's array may be) is answered with an error reply carrying the
 * status, not left to the caller's timeout; its data is freed. */
TEST_F(MgrMcAdmin, AnUnsizableResultIsAnsweredWithItsStatus)
{
    /* An array, not a vector: a compiler may try a static vector's
     * constructor as a constant expression, step by step over its 10 MiB. */
    static orv_uint8_t big[ORV_DEBUG_DATA_A_MAX + 1];
    memset(big, 0x5a, sizeof big);
    orv_debug_data_marshalling_proc_t get, set;
    get.void_proc = [](void *in, void *out) { memcpy(out, in, sizeof big); };
    set.void_proc = nullptr;
    ASSERT_EQ(ORV_OK, _orv_debug_data_fixed_register("test.mc.big", big, (orv_rpc_arrdim_t)sizeof big,
                                                     (orv_rpc_arrdim_t)sizeof big, nullptr, ORV_DEBUG_DATA_LOCK_NONE,
                                                     ORV_FALSE, get, set, nullptr, nullptr));
    orv_test_log_capture log;
    EXPECT_EQ((orv_status_t)2030, read("test.mc.big", 0));
    EXPECT_TRUE(eventually([] { return orv_mgr_mc_requests_in_flight() == 0; }));
    int lines = 0;
    for (const auto &e : log.syslog())
        lines += e.text.find("svr_reply_buf_setup failed") != std::string::npos;
    EXPECT_EQ(1, lines); /* logged once */
    EXPECT_EQ(ORV_OK, read("orv_mgr_mc_op_stats", 0)); /* the service goes on */
    EXPECT_EQ(ORV_OK, orv_debug_data_deregister("test.mc.big"));
}

class MgrMcAdminClock : public MgrMcAdmin {
protected:
    orv_fake_clock clock{2000000};
};

TEST_F(MgrMcAdminClock, BackupEnableRetries8609UntilTenSeconds)
{
    register_type(4);
    knobs.create_answer = ORV_E_MGR_UNIT_STOPPING;
    orv_status_t st = 0;
    stepping([&] { st = backup_enable(id_of(4, 5), 0); }, 20);
    EXPECT_EQ(ORV_E_MGR_UNIT_STOPPING, st);
    EXPECT_EQ(6, knobs.creates.load()); /* at 0, 2, 4, 6, 8 and 10 s */
    EXPECT_EQ(10, orv_fake_clock::now().ts_sec - 2000000);
}

} // namespace
