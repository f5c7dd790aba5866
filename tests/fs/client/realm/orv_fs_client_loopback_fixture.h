/*
 * The client core's layers under the file-manager call engines, started
 * over a loopback realm for tests whose file managers keep state. A test
 * starts its managers in shape(), calls start_layers() in SetUp and
 * stop_layers() in TearDown after stopping the layers it added on top.
 */
#ifndef ORV_TESTS_FS_CLIENT_REALM_LOOPBACK_FIXTURE_H
#define ORV_TESTS_FS_CLIENT_REALM_LOOPBACK_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "common/orv_timeout.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "net/orv_net_mem.h"
#include "net/orv_sock.h"
#include "sim/realm/fm/orv_sim_fm.h"
#include "sim/realm/fm/orv_sim_fm_state.h"
#include "tests/fs/client/orv_fs_client_orvnode_fakes.h"
#include "tests/rm/client/orv_rm_loopback_realm.h"

/* The client core's layers under the file-manager call engines and a
 * mount whose nodes call a realm (its name given), for fixtures over any
 * loopback realm; the test makes node. The bodies are in
 * orv_fs_client_loopback_fixture.cc, compiled once. */
struct orv_fs_client_core_layers {
    FakeMount mount;
    orv_fs_client_cache_orvnode_t *node = nullptr; /* released at the stop */
    bool started = false;
    orv_net_addr_list_t *cb_addrs = nullptr; /* the mount's callback addresses */

    orv_fs_client_core_layers();
    ~orv_fs_client_core_layers();
    void start_core_layers(const orv_realm_name_a &name);
    /* A callback of type on n from the manager fm, kept in n's cache: its
     * id. */
    orv_fm_cb_id_t grant_callback(orv_fs_client_cache_orvnode_t *n, orv_uint64_t fm, orv_fm_cb_type_t type);
    /* An exclusive callback on node from the manager fm, kept in the
     * node's cache (writes need one). */
    void grant_exclusive_callback(orv_uint64_t fm) { grant_callback(node, fm, ORV_FM_CB_TYPE_EX); }
    /* An exclusive callback on node from the manager fm that its start
     * writes then keep (writes that stay cached need one). */
    void hold_exclusive_callback(orv_sim_fm_t &fm, orv_uint64_t fm_id);
    /* A write of n left open, as the file's other descriptors keep it:
     * its capability holds written_end (its write-backs raise it; 0:
     * nothing written) and n's lengths are stored, its length change
     * pending when something was written. end_open_write() ends it. */
    orv_fs_client_cap_t *open_write(orv_fs_client_cache_orvnode_t *n, orv_uint64_t written_end, orv_uint64_t stored);
    void end_open_write(orv_fs_client_cache_orvnode_t *n, orv_fs_client_cap_t *open);
    void stop_core_layers();
};

class orv_fs_client_loopback_fixture : public orv_rm_loopback::fixture, protected orv_fs_client_core_layers {
protected:
    /* The layers over the loopback realm's name. */
    void start_layers() { start_core_layers(name); }
    void stop_layers() { stop_core_layers(); }
};

/* The same with one stateful loopback file manager, FM1, in the realm; a
 * test's SetUp calls start_with_fm() and then adds its own layers. */
class orv_fs_client_one_fm_fixture : public orv_fs_client_loopback_fixture {
protected:
    static constexpr orv_uint64_t FM1 = 0x0400000000000011ull;
    orv_sim_fm_t fm1;
    orv_sim_fm_state_t st1;

    explicit orv_fs_client_one_fm_fixture(std::vector<uint8_t> secret);
    ~orv_fs_client_one_fm_fixture() override;
    void shape() override;
    /* The realm and the client core's layers; false after a fatal failure. */
    bool start_with_fm();
    /* The node's exclusive callback from fm1, which start writes then
     * keep (writes that stay cached need one). */
    void hold_exclusive_callback() { orv_fs_client_core_layers::hold_exclusive_callback(fm1, FM1); }
};

#endif
