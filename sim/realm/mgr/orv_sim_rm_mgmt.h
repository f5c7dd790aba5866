/*
 * What a loopback realm serves of the realm-management operation set (11):
 * every call is counted per (call index, version) in the realm's calls and
 * its request kept, as received; it is answered with the first of the
 * statuses injected for its call index (the realm's inject, as for set 0),
 * else the next scripted reply of its procedure, else status 0 with empty
 * arrays. While the set's hold is on, calls wait before they are
 * answered. Without a scripted reply, a realm whose state is on serves
 * its volumes, storage nodes, bricksets, shelves, user quotas, zombies,
 * blobs, storage-manager entries, object groups and snapshot clones from
 * that state (orv_sim_rm_mgr_state.cc); every other request is recorded
 * only (a debug hook, a database backup, a system stop or a recovery mark
 * is never carried out).
 */
#pragma once

#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/orv_types.h"
#include "rm/common/orv_rm_mgr_ops_wire.h"

struct orv_sim_rm_mgmt_request {
    orv_uint32_t fn = 0;
    std::vector<orv_uint8_t> payload; /* the request's encoded arguments */
};

struct orv_sim_rm_mgmt_reply {
    orv_status_t status = 0;          /* nonzero: the reply carries this status alone */
    std::vector<orv_uint8_t> results; /* the encoded result (empty: the default answer) */
    orv_uint64_t cut = ~0ull;         /* at most this many bytes of it are sent */
    /* The status goes out through the transport's own send step, past the
     * check that keeps a server from answering with a status no reply
     * should carry (2305): what a faulty server would send. */
    bool raw = false;
};

/* A record's bytes as a key of the state's maps (fixed ids, zombie ids). */
template <class T> std::array<orv_uint8_t, sizeof(T)> orv_sim_rm_key_of(const T &v)
{
    std::array<orv_uint8_t, sizeof(T)> a;
    memcpy(a.data(), &v, sizeof(T));
    return a;
}

/* A user quota the realm holds: its entry (email_info left empty) and the
 * e-mail bytes sent with it. */
struct orv_sim_rm_quota {
    orv_userquota_info_t info{};
    std::vector<orv_uint8_t> email;
};

/* A storage node the realm holds, with its address aliases (its info's
 * alias array is filled from them when it is sent). */
struct orv_sim_rm_brick {
    orv_rm_brick_info_t info;
    std::vector<orv_net_addr_config_t> aliases;
};

/* What a loopback realm holds of its management data. Every list goes
 * out in chunks of chunk entries under the list's serial, which every
 * change moves on: a chunk asked for under another serial is answered
 * 11007. A stuck realm answers every list with a chunk that is not the
 * last and names the position it was asked for. */
struct orv_sim_rm_mgmt_state {
    bool on = false;
    bool stuck = false;
    orv_uint32_t chunk = 100;
    /* Run (under the realm's lock) after each chunk of a list is served. */
    std::function<void(orv_sim_rm_mgmt_state *)> after_chunk;
    orv_uint32_t volume_serial = 1;
    orv_volume_id_t next_volume = 1;
    std::map<orv_volume_id_t, orv_volume_info_t> volumes;
    orv_uint32_t brick_serial = 1;
    std::map<std::string, orv_sim_rm_brick> bricks; /* by data serial (32 bytes) */
    orv_uint32_t brickset_serial = 1;
    orv_brickset_id_t next_brickset = 1;
    std::map<orv_brickset_id_t, orv_brickset_info_t> bricksets;
    orv_uint32_t shelf_serial = 1;
    std::map<std::array<orv_uint8_t, 32>, orv_shelf_info_t> shelves; /* by shelf id */
    orv_uint32_t quota_serial = 1;
    std::map<std::array<orv_uint8_t, 48>, orv_sim_rm_quota> quotas; /* by the key's wire form */
    /* Zombies are put there by the test; their actions are set and done. */
    orv_uint32_t zombie_serial = 1;
    std::map<std::array<orv_uint8_t, sizeof(orv_zombie_id_t)>, orv_zombie_info_t> zombies;
    std::map<std::array<orv_uint8_t, 32>, std::vector<orv_uint8_t>> blobs; /* by key */
    std::map<orv_uint64_t, orv_rm_vsm_info_t> vsms;
    std::map<orv_uint32_t, orv_rm_ogroup_info_t> ogroups;
    std::vector<orv_rm_snapshot_id_and_grp_t> clones;
    /* The clones of a group by its id, each naming its own group; a group
     * here is answered from this list instead of from clones. */
    std::map<orv_uint32_t, std::vector<orv_rm_snapshot_id_and_grp_t>> clones_of;
    /* Device keys (get_dev_keys): per device its 256-byte key, or the
     * status its key entry carries instead; a device not there answers
     * 11005. The last request's key type and devices are kept. */
    struct dev_key {
        std::vector<orv_uint8_t> key;
        orv_status_t status = 0;
    };
    std::map<orv_uint64_t, dev_key> dev_keys;
    orv_uint8_t dev_keys_type_asked = 0;
    std::vector<orv_uint64_t> dev_keys_asked;
    /* The volumes marked for file-system recovery (fsrc_mark), in order. */
    std::vector<orv_rm_fsrc_mark_rpc_args_v1_t> fsrc_marks;
};

/* A call a manager controller made, with the wall-clock time it arrived. */
struct orv_sim_rm_mc_call {
    orv_uint32_t fn = 0;
    orv_timespec_t time = {0, 0};
    orv_timespec_t sent = {0, 0}; /* a heartbeat's: when the controller issued it */
    orv_uint64_t mgr_id = 0; /* the controller's, where the call names it */
    std::vector<orv_uint64_t> active;   /* a heartbeat's active and backup units */
    std::vector<orv_uint64_t> backup;
    std::vector<orv_net_addr_t> addrs;  /* system_available's server addresses */
};

/* What a realm manager answers a manager controller while on: its six
 * procedures (control_obtain_mgr_id 305, control_set_mgr_flags 41,
 * control_system_stop 38, control_system_available 306, brick_grant_addr
 * 296, control_heartbeat 266) take their statuses in order from their
 * procedure's queue (then 0); a refusal carries its status alone. The
 * configuration serials are the realm's database serial unless set. */
struct orv_sim_rm_mc_script {
    bool on = false;
    std::map<orv_uint32_t, std::deque<orv_status_t>> statuses; /* by procedure */
    orv_uint64_t mgr_id = ((orv_uint64_t)11 << 56) | 1;
    /* Ids obtain answers first, one per call (controllers of several
     * processes), then mgr_id. */
    std::deque<orv_uint64_t> next_ids;
    orv_uint32_t mgr_flags = 0;
    orv_uint32_t clientmode = 1;
    orv_timespec_t realm_period = {10, 0}; /* the realm's, with the controller id */
    orv_timespec_t period = {10, 0};       /* system_available's and every heartbeat's */
    orv_timespec_t grace = {10, 0};
    orv_uint32_t configdb_serial = 0; /* system_available's; 0: the realm's */
    orv_uint32_t hb_serial = 0;       /* every heartbeat's; 0: the realm's */
    orv_uint32_t mc_db_serial = 1;
    std::vector<orv_sim_rm_mc_call> calls;
};

struct orv_sim_rm_mgmt {
    std::map<orv_uint32_t, std::deque<orv_sim_rm_mgmt_reply>> script; /* by procedure */
    std::vector<orv_sim_rm_mgmt_request> requests;
    /* While hold is set, calls wait before they are answered (held counts
     * them); the realm's hold_cv wakes them. */
    bool hold = false;
    int held = 0;
    orv_sim_rm_mgmt_state state;
    orv_sim_rm_mc_script mc;
};

/* Answers a controller's call of procedure fn from the script (the realm's
 * lock held; configdb_serial the realm's), recording it; false when the
 * script is off or fn is not one of its six. */
bool orv_sim_rm_mc_serve(orv_sim_rm_mc_script *s, orv_uint32_t configdb_serial, orv_uint32_t fn, const void *args,
                         void *res);

/* Serves a request of procedure fn from the state (the realm's lock held):
 * the result is built in res, its arrays in keep; false when the state
 * does not serve fn. */
bool orv_sim_rm_mgmt_state_serve(orv_sim_rm_mgmt_state *s, orv_uint32_t fn, const void *args, void *res,
                                 std::vector<std::vector<orv_uint8_t>> *keep);
