/*
 * What a loopback realm serves of the realm-management operation set (11):
 * every call is counted per (call index, version) in the realm's calls and
 * its request kept, as received; it is answered with the first of the
 * statuses injected for its call index (the realm's inject, as for set 0),
 * else the next scripted reply of its procedure, else status 0 with empty
 * arrays. While the set's hold is on, calls wait before they are
 * answered. Without a scripted reply, a realm whose state is on serves
 * its volumes, blobs, storage-manager entries, object groups and snapshot
 * clones from that state (orv_sim_rm_mgr_state.cc); every other request is
 * recorded only (a debug hook, a database backup, a system stop or a
 * recovery mark is never carried out).
 */
#pragma once

#include <array>
#include <deque>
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

/* A storage node the realm holds, with its address aliases (its info's
 * alias array is filled from them when it is sent). */
struct orv_sim_rm_brick {
    orv_rm_brick_info_t info;
    std::vector<orv_net_addr_config_t> aliases;
};

/* What a loopback realm holds of its management data. Volume and node
 * lists go out in chunks of chunk entries under the list's serial, which
 * every change moves on: a chunk asked for under another serial is
 * answered 11007. A stuck realm answers every volume list with a chunk
 * that is not the last and names the position it was asked for. */
struct orv_sim_rm_mgmt_state {
    bool on = false;
    bool stuck = false;
    orv_uint32_t chunk = 100;
    orv_uint32_t volume_serial = 1;
    orv_volume_id_t next_volume = 1;
    std::map<orv_volume_id_t, orv_volume_info_t> volumes;
    orv_uint32_t brick_serial = 1;
    std::map<std::string, orv_sim_rm_brick> bricks; /* by data serial (32 bytes) */
    std::map<std::array<orv_uint8_t, 32>, std::vector<orv_uint8_t>> blobs; /* by key */
    std::map<orv_uint64_t, orv_rm_vsm_info_t> vsms;
    std::map<orv_uint32_t, orv_rm_ogroup_info_t> ogroups;
    std::vector<orv_rm_snapshot_id_and_grp_t> clones;
};

struct orv_sim_rm_mgmt {
    std::map<orv_uint32_t, std::deque<orv_sim_rm_mgmt_reply>> script; /* by procedure */
    std::vector<orv_sim_rm_mgmt_request> requests;
    /* While hold is set, calls wait before they are answered (held counts
     * them); the realm's hold_cv wakes them. */
    bool hold = false;
    int held = 0;
    orv_sim_rm_mgmt_state state;
};

/* Serves a request of procedure fn from the state (the realm's lock held):
 * the result is built in res, its arrays in keep; false when the state
 * does not serve fn. */
bool orv_sim_rm_mgmt_state_serve(orv_sim_rm_mgmt_state *s, orv_uint32_t fn, const void *args, void *res,
                                 std::vector<std::vector<orv_uint8_t>> *keep);
