/*
 * Loopback realm managers and a policy manager, served from the generated
 * server stubs of the same protocol tables the clients use (operation sets
 * 0 and 23), on ports the system picks. Tests start and stop them.
 *
 * A realm (orv_sim_rm_realm) holds what its realm managers answer: the
 * root, the managers with their addresses, the active managers, the
 * snapshots, the database serial and the chunk size of the lists, the
 * replication set (members and president). Every realm manager of a realm
 * serves it; one that is not the president answers 534. Injected statuses
 * answer the next calls; versions above the highest accepted are answered
 * with 15819; a realm_get_root whose client time is more than 300 s off
 * gets 11075; a chunk request whose database serial is no longer current
 * gets 11007. The consensus set's get_repset may be delayed, left
 * unanswered or met by closing the connection.
 *
 * Compiled into the tests that use it (tests/CMakeLists.txt), with both
 * sides of the two protocols generated there.
 */
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "pm/common/orv_pm_common.h"
#include "rm/client/orv_rm_client.h"
#include "rm/common/orv_rm_ops_wire.h"
#include "rpc/api/orv_rpc_api.h"
#include "sim/realm/orv_sim_realm_sync.h"
#include "sim/realm/orv_sim_rpc_listener.h"
#include <string>

/* The management set's script and state (orv_sim_rm_mgmt.h, which only the
 * sources that reach into it include: its records are the generated
 * management types). */
struct orv_sim_rm_mgmt;

enum : orv_status_t {
    ORV_SIM_RM_VERSION_TOO_NEW = 15819,
    ORV_SIM_RM_CLOCK_SKEW = 11075,
    ORV_SIM_RM_NOT_PRESIDENT = 534,
};

/* 127.0.0.1:port */

struct orv_sim_rm_mgr {
    std::vector<orv_net_addr_t> addrs;
    bool restricted = false;
    bool active = true;
};

struct orv_sim_rm_realm {
    orv_sim_rm_realm();
    ~orv_sim_rm_realm();
    orv_sim_rm_realm(const orv_sim_rm_realm &) = delete;
    orv_sim_rm_realm &operator=(const orv_sim_rm_realm &) = delete;

    orv_sim_realm_mutex m;
    orv_realm_name_a name = {};
    /* Further tagged names the realm answers to as its own official ones
     * (one tree under several realm names). */
    std::vector<std::string> also_named;
    /* Tagged names whose realm-root requests answer a status instead. */
    std::map<std::string, orv_status_t> refused_names;
    orv_stor_obj_id_t root = {};
    orv_uint64_t root_mgr = 0;
    std::map<orv_uint64_t, orv_sim_rm_mgr> mgrs;
    std::vector<orv_snapshot_info_t> snapshots;
    /* Each snapshot's object map, by the seconds of its id. */
    std::map<orv_uint32_t, std::vector<orv_snapshot_map_t>> snapshot_maps;
    orv_uint32_t chunk_size = 2;
    orv_uint32_t serial = 1;
    /* The serial moves on after this many more chunks are served (0:
     * never); with bump_every the count starts again after each move. */
    orv_uint32_t bump_after_chunks = 0;
    bool bump_every = false;
    orv_uint32_t chunks_since_bump = 0;
    /* Run (under m) after each chunk served; the cursors chunks were asked at. */
    std::function<void(orv_sim_rm_realm &)> after_chunk;
    std::vector<orv_uint64_t> cursors;
    /* While hold is set, manager-list requests wait (held counts them). */
    bool hold = false;
    int held = 0;
    orv_sim_realm_cond hold_cv;
    void release();
    void wait_held(int n);
    /* The highest version served, per call index (absent: all). */
    std::map<orv_uint32_t, orv_uint32_t> max_version;
    /* Statuses answering the next calls of a call index (0: any). */
    std::map<orv_uint32_t, std::deque<orv_status_t>> inject;
    /* The replication set. */
    std::vector<orv_rm_bindcache_member_t> members;
    orv_uint64_t president = 0;
    /* Calls served, per (call index, version). */
    std::map<std::pair<orv_uint32_t, orv_uint32_t>, int> calls;
    int repset_calls = 0;
    /* Consensus set 7 (get_repset), as every realm manager serves it:
     * v2_answer 0 serves v2 (procedure 9); 2302, 2036 or 573 refuse it with
     * that status, and v1 (procedure 2) is served. president_named false
     * names none (0); president_override names another id. in_record is the
     * reply's own status; v1_answer refuses v1 with that status (any
     * other status, 2025 or 2021 say, answers v2 or v1 as a failure).
     * Calls are counted per procedure. meet says how the next calls, of
     * either procedure, are met (then answered): SILENCE keeps the answer
     * back for good, DROP closes the caller's connection instead; delay_ms
     * holds every answer back that long (on the server's thread).
     * v1_patch, when set, edits every v1 reply's encoded results on their
     * way out (bytes a realm manager's encoder would not write). */
    enum meet_t { ANSWER, SILENCE, DROP };
    struct {
        orv_status_t v2_answer = 0;
        bool president_named = true;
        orv_uint64_t president_override = 0;
        orv_status_t in_record = 0;
        orv_status_t v1_answer = 0;
        int v1_calls = 0, v2_calls = 0;
        int other_calls = 0; /* the other procedures, answered 2036 */
        std::deque<meet_t> meet;
        unsigned delay_ms = 0;
        std::function<void(orv_otw_t *results, size_t len)> v1_patch;
    } ptp;

    /* The configuration database (set 0's configdb_*): values by key; its
     * serial moves on with every change. */
    std::map<std::string, orv_rm_configdb_entry_data_t> configdb;
    orv_uint32_t configdb_serial = 1;
    /* The management set (11), where the test serves it; the realm's own. */
    orv_sim_rm_mgmt *const mgmt;
    /* The manager-address requests served (the bind cache's), in order:
     * the manager asked for and the request's flags, where the caller's
     * call flags show (call flag 256 sets 4). */
    struct addr_ask {
        orv_uint64_t mgr_id;
        orv_uint32_t flags;
    };
    std::vector<addr_ask> addr_asks;

    /* Out of line, as the realm's construction: the maps' and queues'
     * code compiles once, not in every test source. */
    int served(orv_uint32_t index, orv_uint32_t vers);
    /* The addresses of manager id (its entry made if new): the map's
     * insertion, out of line too, in place of mgrs[id].addrs = {...}. */
    void set_addrs(orv_uint64_t id, std::initializer_list<orv_net_addr_t> addrs);
    void inject_status(orv_uint32_t index, std::initializer_list<orv_status_t> sts);
};

/* One realm manager of a realm, on its own listener (operation sets 0
 * and 7). */
struct orv_sim_rm_server {
    orv_status_t start(orv_sim_rm_realm *realm, orv_uint64_t mgr_id);
    void stop();
    orv_uint16_t port() const { return port_; }
    orv_uint64_t mgr_id() const { return mgr_id_; }
    orv_net_addr_t addr() const { return orv_sim_loopback(port_); }
    orv_sim_rm_realm *realm() const { return realm_; }

  private:
    orv_sim_rm_realm *realm_ = nullptr;
    orv_uint64_t mgr_id_ = 0;
    orv_rpc_sys_t *sys_ = nullptr;
    orv_rpc_binding_t *binding_ = nullptr;
    orv_uint16_t port_ = 0;
    bool rpc_started_ = false;
};

/* For the stand-in's other units: counts a call of the realm manager that
 * serves request and says how it is answered (set 0's rules); *realm is
 * its realm (null, with 8, when none serves it). */
orv_status_t orv_sim_rm_admit(orv_rpc_request_t *request, orv_uint32_t index, orv_uint32_t vers,
                              orv_sim_rm_realm **realm);
/* Further server sets every loopback realm manager registers (the
 * management set, in the tests that generate its server side). */
extern orv_status_t (*orv_sim_rm_more_registration)(orv_rpc_sys_t *sys, orv_rpc_binding_t *binding);

/* A policy manager: report_space, report_space_volume v1 to v4 and the
 * user-space tools' five operations. */
struct orv_sim_pm_server {
    /* The user-space operations' answers: value n (out_n) is base + n,
     * narrowed to its field; blade_drain_status's out_k takes base(in_1,
     * in_2[k - 1]) + k and out_9 in_1 + in_2[31]; morphology_change_kick's
     * out_1 is the target + 1. */
    static orv_uint64_t base(orv_uint32_t in_1, orv_uint32_t in_2)
    {
        return ((orv_uint64_t)in_1 << 20) + (orv_uint64_t)in_2 * 1000;
    }
    /* Out of line: its members' construction and destruction compile once,
     * not in every test source that holds one. */
    orv_sim_pm_server();
    ~orv_sim_pm_server();
    orv_status_t start(orv_uint64_t mgr_id);
    void stop();
    orv_uint16_t port() const { return port_; }
    orv_net_addr_t addr() const { return orv_sim_loopback(port_); }
    void inject_status(std::initializer_list<orv_status_t> sts);
    int calls(orv_uint32_t vers) const { return calls_[vers].load(); }
    orv_uint64_t last_target() const { return last_target_.load(); }
    orv_uint32_t last_volume() const { return last_volume_.load(); }

    /* The figures it reports: count i of a volume is volume * 1000 + i. */
    std::atomic<int> calls_[5] = {};
    std::atomic<orv_uint64_t> last_target_{0};
    std::atomic<orv_uint32_t> last_volume_{0};
    /* ~0: whole; else every good answer of a user-space operation goes
     * out as that many bytes of its encoding. */
    std::atomic<orv_uint64_t> cut_replies_{~0ull};
    orv_sim_realm_mutex m;
    std::deque<orv_status_t> inject;
    orv_uint64_t mgr_id = 0;

  private:
    orv_rpc_sys_t *sys_ = nullptr;
    orv_rpc_binding_t *binding_ = nullptr;
    orv_uint16_t port_ = 0;
    bool rpc_started_ = false;
};
