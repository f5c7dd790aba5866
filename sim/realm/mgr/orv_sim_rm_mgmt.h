/*
 * What a loopback realm serves of the realm-management operation set (11):
 * every call is counted per (call index, version) in the realm's calls and
 * its request kept, as received; it is answered with the first of the
 * statuses injected for its call index (the realm's inject, as for set 0),
 * else the next scripted reply of its procedure, else status 0 with empty
 * arrays. While the set's hold is on, calls wait before they are
 * answered. No request is acted on: a debug hook, a database backup or a
 * blob deletion by prefix is recorded only.
 */
#pragma once

#include <deque>
#include <map>
#include <vector>

#include "common/orv_types.h"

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

struct orv_sim_rm_mgmt {
    std::map<orv_uint32_t, std::deque<orv_sim_rm_mgmt_reply>> script; /* by procedure */
    std::vector<orv_sim_rm_mgmt_request> requests;
    /* While hold is set, calls wait before they are answered (held counts
     * them); the realm's hold_cv wakes them. */
    bool hold = false;
    int held = 0;
};
