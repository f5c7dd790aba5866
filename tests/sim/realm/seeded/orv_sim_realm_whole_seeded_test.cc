/*
 * The whole loopback realm (realm managers, policy manager, file manager,
 * lock manager, storage devices side by side) started by its fixture
 * inside one seeded simulation run, on the in-memory network and virtual
 * time, and a user-build client in the same run: the bind cache finds
 * every server through the realm managers, the file-manager client looks
 * up, creates and takes read capabilities (with the attributes), the
 * lock-manager client asks for its client id, and a created file's
 * component is written and read back on its device under the capability
 * its file manager minted. Every status and byte is checked; the chain
 * is printed last by the simulation's main, one seed replays exactly.
 * The fault hooks a whole-system run takes from the servers: a file
 * manager restarted in place, and the run's wall clock jumping.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/orv_timeout_clock.h"
#include "fs/fm/client/orv_fm_client_calls_kernel_all.h"
#include "fs/lm/client/orv_lm_client.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_txt.h"
#include "obsd/common/orv_obsd_attr.h"
#include "obsd/common/orv_obsd_res.h"
#include "obsd/user/orv_obsd_static_session.h"
#include "storage/sm/common/orv_sm_common.h"
#include "tests/obsd/user/orv_obsd_device_call.h"
#include "tests/sim/realm/orv_sim_realm_client.h"
#include "tests/support/orv_test_runtime.h"
#include "sim/core/orv_sim.h"
#include "sim/realm/orv_sim_realm_sync.h"
#include "tests/support/orv_test_thread.h"

namespace {

using F = orv_sim_realm_fixture;
typedef std::vector<uint8_t> bytes;

uint64_t run_seed()
{
    const char *s = getenv("ORV_SIM_SEED");
    return s != nullptr ? strtoull(s, nullptr, 10) : 1;
}

orv_timespec_t *deadline_in_s(orv_timespec_t *d, orv_uint32_t s)
{
    orv_timeout_gettime(d);
    d->ts_sec += s;
    return d;
}

class SimRealmWholeSeeded : public ::testing::Test {
protected:
    F realm;
    orv_sim_realm_client client;
    bool fm_up = false, lm_up = false;

    void SetUp() override
    {
        orv_test_runtime_start();
        ASSERT_EQ(ORV_OK, orv_obsd_attr_init());
        ASSERT_EQ(ORV_OK, orv_ips_init());
        ASSERT_EQ(ORV_OK, orv_ips_txt_install_default_handlers());
        orv_sim_realm_fixture_options o;
        o.devices = 6;
        o.devices_here = true;
        o.secret = bytes(20, 0x5E);
        ASSERT_EQ(ORV_OK, realm.start(o));
        ASSERT_EQ(ORV_OK, client.start(realm));
        ASSERT_EQ(ORV_OK, orv_fm_client_init());
        fm_up = true;
        ASSERT_EQ(ORV_OK, orv_lm_client_init());
        lm_up = true;
    }
    void TearDown() override
    {
        if (lm_up)
            orv_lm_client_shutdown();
        if (fm_up)
            orv_fm_client_shutdown();
        orv_obsd_close_static_ips_session();
        orv_obsd_set_static_ips_session(ORV_FALSE);
        client.stop();
        realm.stop();
        orv_ips_shutdown();
        orv_obsd_attr_shutdown();
        orv_test_runtime_stop();
    }

    /* A bind-cache lookup of a server, waited for. */
    orv_status_t find(orv_uint64_t id)
    {
        std::atomic<int> fired{0};
        orv_completion_t c = orv_completion_res<orv_rm_bindcache_res_t>(
            [](orv_rm_bindcache_res_t *, void *f, void *) { static_cast<std::atomic<int> *>(f)->fetch_add(1); },
            &fired, nullptr);
        const orv_timespec_t none = {0, 0};
        orv_rm_bindcache_res_t res{};
        orv_status_t rc = orv_rm_bindcache_get_wrapper(0, realm.name(), nullptr, &id, &none, &c, nullptr, &res);
        if (rc == ORV_RM_BINDCACHE_E_IN_PROGRESS) {
            EXPECT_TRUE(orv_test_wait_until([&] { return fired.load() != 0; }, 60));
            rc = res.status;
        }
        if (rc == ORV_OK) {
            EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_release(&res));
        }
        return rc;
    }

    /* A read capability of the tree's file at path with a callback of this
     * client (handle 0x77; callback_id 0 asks for a new one), at an
     * address of its own: no callback listener runs, and none is called. */
    orv_status_t read_cap(const char *path, orv_fm_cb_id_t callback_id, orv_fm_obj_get_r_capability_res_t *res)
    {
        const orv_sim_realm_entry &e = *realm.find(path);
        orv_fm_obj_get_r_capability_args_t a{};
        a.target_mgr = e.mgr;
        a.obj_id = e.id;
        a.desired_cb_type = 1;
        a.cb_client_handle = 0x77;
        a.callback_id = callback_id;
        orv_net_addr_list_t at{};
        at.addr.type = ORV_NET_ADDR_TYPE_IPV4;
        at.addr.u.ipv4.addr = orv_net_swap32(0x7f000001);
        at.addr.u.ipv4.port = orv_net_swap16(9);
        a.cb_addrs = &at;
        orv_timespec_t d;
        const orv_status_t rc = _orv_fm_obj_get_r_capability(__FILE__, __LINE__, 0, nullptr, 0, 0, nullptr, 0,
                                                             nullptr, deadline_in_s(&d, 60), &a, orv_completion_t{},
                                                             res);
        return rc != ORV_OK ? rc : res->status;
    }
};

TEST_F(SimRealmWholeSeeded, AUserClientUsesEveryServerOfTheRealmInOneRun)
{
    const uint64_t seed = run_seed();
    SCOPED_TRACE("replay with ORV_SIM_SEED=" + std::to_string(seed));
    for (orv_uint64_t id : {F::FM1, F::PM, F::LM, F::dev_id(0), F::dev_id(5)})
        EXPECT_EQ(ORV_OK, find(id)) << std::hex << id;

    /* A lookup of a file of the tree, with its read capability. */
    const orv_sim_realm_entry &vol1 = *realm.find("/vol1");
    const orv_sim_realm_entry &raid5 = *realm.find("/vol1/raid5");
    orv_fm_lookup_args_t la{};
    la.target_mgr = vol1.mgr;
    la.dir_id = vol1.id;
    memcpy(&la.name, "raid5", 6);
    orv_fm_obj_get_r_capability_args_t rcap{};
    orv_fm_lookup_res_t lr{};
    orv_fm_obj_get_r_capability_res_t lrcap{};
    orv_timespec_t d;
    ASSERT_EQ(ORV_OK, _orv_fm_lookup(__FILE__, __LINE__, 0, nullptr, 0, 0, nullptr, 0, nullptr, deadline_in_s(&d, 60),
                                     &la, &rcap, orv_completion_t{}, &lr, &lrcap));
    EXPECT_EQ(ORV_OK, lr.status);
    EXPECT_EQ(raid5.id.obj_id, lr.obj_id.obj_id);
    EXPECT_EQ(raid5.id.grp_id, lr.obj_id.grp_id);
    orv_fm_obj_get_r_capability_res_free(&lrcap);

    /* A file created in the same directory (its name from the seed). */
    const std::string name = "f" + std::to_string(seed);
    orv_fm_file_create_args_t ca{};
    ca.target_mgr = vol1.mgr;
    ca.dir_id = vol1.id;
    memcpy(&ca.name, name.c_str(), name.size() + 1);
    orv_fm_file_create_res_t cr{};
    orv_fm_obj_get_r_capability_res_t crcap{};
    ASSERT_EQ(ORV_OK, _orv_fm_file_create(__FILE__, __LINE__, 0, nullptr, 0, 0, nullptr, 0, nullptr,
                                          deadline_in_s(&d, 60), &ca, nullptr, &rcap, orv_completion_t{}, &cr,
                                          nullptr, &crcap));
    ASSERT_EQ(ORV_OK, cr.status);
    EXPECT_NE(0u, cr.obj_id.obj_id);
    orv_fm_obj_get_r_capability_res_free(&crcap);

    /* A start-write over it: the capabilities of its components. */
    orv_fm_obj_start_write_args_t sw{};
    sw.target_mgr = vol1.mgr;
    sw.obj_id = cr.obj_id;
    sw.length = 1 << 20;
    orv_fm_obj_start_write_res_t swr{};
    ASSERT_EQ(ORV_OK, _orv_fm_obj_start_write(__FILE__, __LINE__, 0, nullptr, 0, 0, nullptr, 0, nullptr,
                                              deadline_in_s(&d, 60), &sw, orv_completion_t{}, &swr));
    ASSERT_EQ(ORV_OK, swr.status);
    ASSERT_GT(swr.map_cap.secs.size, 0u);
    ASSERT_EQ(swr.map_cap.secs.size, swr.map_cap.map.components.size);

    /* The new name is found, and its read capability (the getattr a
     * client makes) names it and its components. */
    orv_fm_lookup_args_t la2 = la;
    memcpy(&la2.name, name.c_str(), name.size() + 1);
    orv_fm_lookup_res_t lr2{};
    orv_fm_obj_get_r_capability_res_t lrcap2{};
    ASSERT_EQ(ORV_OK, _orv_fm_lookup(__FILE__, __LINE__, 0, nullptr, 0, 0, nullptr, 0, nullptr, deadline_in_s(&d, 60),
                                     &la2, &rcap, orv_completion_t{}, &lr2, &lrcap2));
    EXPECT_EQ(ORV_OK, lr2.status);
    EXPECT_EQ(cr.obj_id.obj_id, lr2.obj_id.obj_id);
    orv_fm_obj_get_r_capability_res_free(&lrcap2);
    orv_fm_obj_get_r_capability_args_t ga{};
    ga.target_mgr = vol1.mgr;
    ga.obj_id = cr.obj_id;
    orv_fm_obj_get_r_capability_res_t gr{};
    ASSERT_EQ(ORV_OK, _orv_fm_obj_get_r_capability(__FILE__, __LINE__, 0, nullptr, 0, 0, nullptr, 0, nullptr,
                                                   deadline_in_s(&d, 60), &ga, orv_completion_t{}, &gr));
    EXPECT_EQ(ORV_OK, gr.status);
    EXPECT_EQ(swr.map_cap.map.components.size, gr.map_cap.map.components.size);
    EXPECT_EQ(cr.obj_id.obj_id, gr.map_cap.map.map_hdr.obj_id.obj_id);
    orv_fm_obj_get_r_capability_res_free(&gr);

    /* The lock manager gives this client an id. */
    orv_lm_request_client_id_args_t lma = {F::LM, 0x100};
    orv_lm_request_client_id_res_t lmr = {};
    ASSERT_EQ(ORV_OK, _orv_lm_request_client_id(__FILE__, __LINE__, 0, 0, 0, nullptr, nullptr, 0, nullptr, &lma,
                                                nullptr, nullptr, nullptr, &lmr));
    EXPECT_EQ(ORV_OK, lmr.status);

    /* Component 0 written and read back on its device under the minted
     * capability: bytes from the seed. */
    const orv_stor_dev_id_t dev = swr.map_cap.map.components.data[0].dev_id;
    size_t at = realm.devices();
    for (size_t i = 0; i < realm.devices(); i++)
        if (F::dev_id(i) == dev)
            at = i;
    ASSERT_LT(at, realm.devices()) << std::hex << dev;
    orv_ips_session_id_t sid = 0;
    ASSERT_EQ(ORV_OK, orv_test_obsd::device_login(realm.device_port(at), &sid));
    const orv_sm_sec_obsd_t &sec = swr.map_cap.secs.data[0].u.obsd;
    const bytes cap(sec.cap.data, sec.cap.data + sec.cap.size);
    bytes data(4096 + seed % 4096);
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto &b : data) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        b = (uint8_t)x;
    }
    orv_obsd_wire_data_t w = orv_test_obsd::device_cmd(ORV_OBSD_WRITE);
    w.args.write.obj_id = {0, cr.obj_id.grp_id, cr.obj_id.obj_id};
    w.args.write.length = data.size();
    w.get_attr_list_length = 4;
    bytes dout = data;
    dout.insert(dout.end(), 4, 0);
    orv_test_obsd::device_answer wa =
        orv_test_obsd::device_call(sid, w, cap, sec.key_holder.u.capability_key, dout, 64);
    ASSERT_EQ(ORV_OK, wa.rc);
    ASSERT_EQ(0, wa.status);
    orv_obsd_write_res_t wr{};
    ASSERT_EQ(ORV_OK,
              orv_obsd_write_res_t_unmarshall(wa.data_in.data(), wa.data_in.data() + wa.data_in.size(), &wr, nullptr));
    EXPECT_EQ(data.size(), wr.word);

    orv_obsd_wire_data_t r = orv_test_obsd::device_cmd(ORV_OBSD_READ);
    r.args.read.obj_id = w.args.write.obj_id;
    r.args.read.length = data.size();
    orv_test_obsd::device_answer ra =
        orv_test_obsd::device_call(sid, r, cap, sec.key_holder.u.capability_key, {}, (uint32_t)(64 + data.size()));
    ASSERT_EQ(ORV_OK, ra.rc);
    ASSERT_EQ(0, ra.status);
    orv_obsd_read_res_t rr{};
    const uint8_t *next = nullptr;
    ASSERT_EQ(ORV_OK,
              orv_obsd_read_res_t_unmarshall(ra.data_in.data(), ra.data_in.data() + ra.data_in.size(), &rr, &next));
    ASSERT_EQ(data.size(), rr.length);
    ASSERT_LE((size_t)(next - ra.data_in.data()) + rr.length, ra.data_in.size());
    EXPECT_EQ(data, bytes(next, next + rr.length));
    EXPECT_TRUE(realm.device_has(at, cr.obj_id, data.size()));
    orv_fm_obj_start_write_res_free(&swr);
}

/* The file manager restarts in place: the same client's next call finds a
 * new generation, and the callback it held is gone, so it is granted a
 * new one; the manager is unknown to the hook once the realm stops. */
TEST_F(SimRealmWholeSeeded, AFileManagerRestartMovesItsGenerationAndForgetsItsCallbacks)
{
    orv_fm_obj_get_r_capability_res_t first{};
    ASSERT_EQ(ORV_OK, read_cap("/vol1/raid5", 0, &first));
    ASSERT_NE(0u, first.callback_id);
    EXPECT_EQ(1u, first.callback_type);
    orv_fm_obj_get_r_capability_res_t again{};
    ASSERT_EQ(ORV_OK, read_cap("/vol1/raid5", first.callback_id, &again));
    EXPECT_EQ(first.callback_id, again.callback_id) << "renewed while the manager lives";
    EXPECT_EQ(first.reply_serial.fm_generation, again.reply_serial.fm_generation);

    ASSERT_EQ(ORV_OK, realm.restart_file_manager(F::FM1));
    EXPECT_EQ(ORV_E_NOT_FOUND, realm.restart_file_manager(F::FM2)) << "one file manager runs";
    orv_fm_obj_get_r_capability_res_t after{};
    ASSERT_EQ(ORV_OK, read_cap("/vol1/raid5", first.callback_id, &after));
    EXPECT_EQ(first.reply_serial.fm_generation + 1, after.reply_serial.fm_generation);
    EXPECT_NE(first.callback_id, after.callback_id) << "the old callback is forgotten";
    EXPECT_EQ(0x77u, after.cb_client_handle);
    for (auto *r : {&first, &again, &after})
        orv_fm_obj_get_r_capability_res_free(r);
    realm.stop();
    EXPECT_EQ(ORV_E_NOT_FOUND, realm.restart_file_manager(F::FM1));
}

/* The run's wall clock set a day ahead: the leases the file manager hands
 * out (callbacks, capabilities) are a day later, their length unchanged. */
TEST_F(SimRealmWholeSeeded, AWallClockJumpMovesTheLeasesTheFileManagerHandsOut)
{
    constexpr int64_t kDay = 86400;
    orv_fm_obj_get_r_capability_res_t before{};
    ASSERT_EQ(ORV_OK, read_cap("/vol1/raid0", 0, &before));
    const orv_timespec_t now0 = orv_sim_realm_now();
    orv_sim_jump_wall(kDay * 1000000000ll);
    const orv_timespec_t now1 = orv_sim_realm_now();
    orv_fm_obj_get_r_capability_res_t after{};
    const orv_status_t rc = read_cap("/vol1/raid0", before.callback_id, &after);
    orv_sim_jump_wall(-kDay * 1000000000ll); /* the later tests of the run keep the clock */
    ASSERT_EQ(ORV_OK, rc);
    EXPECT_GE(now1.ts_sec - now0.ts_sec, kDay);
    EXPECT_LT(now1.ts_sec - now0.ts_sec, kDay + 60);
    const int64_t cb_moved = (int64_t)after.cb_expiration_time.ts_sec - (int64_t)before.cb_expiration_time.ts_sec;
    const int64_t cap_moved = (int64_t)after.map_cap.expiration_time.ts_sec -
                              (int64_t)before.map_cap.expiration_time.ts_sec;
    EXPECT_GE(cb_moved, kDay);
    EXPECT_LT(cb_moved, kDay + 60);
    EXPECT_GE(cap_moved, kDay);
    EXPECT_LT(cap_moved, kDay + 60);
    /* The lease is as long as before, counted from the jumped clock. */
    EXPECT_GE(after.cb_expiration_time.ts_sec, now1.ts_sec);
    EXPECT_LT(after.cb_expiration_time.ts_sec - now1.ts_sec,
              before.cb_expiration_time.ts_sec - now0.ts_sec + 60);
    for (auto *r : {&before, &after})
        orv_fm_obj_get_r_capability_res_free(r);
}

} // namespace
