/*
 * A loopback manager controller: an RPC server on 127.0.0.1, on a port the
 * system picks, serving the nineteen procedures of the manager-controller
 * operation set through the library's own decoding and replies of the
 * set (mgr/mc/client/orv_mc_ops.rpc), with server functions of its own in
 * the set's slots. Every call is answered
 * from a script (then the default answer):
 * - a status in the reply header, or a status in the result record (the
 *   controller's own answer);
 * - a delay before the answer, or the connection dropped instead;
 * - a function that fills the result records.
 * It records each request's function code, mc_id, argument bytes and the
 * caller's port (a new binding shows as a new port). Tests put it in the
 * loopback realm's manager table under a type-11 id. One server per
 * process at a time. Compiled into the suite that uses it
 * (tests/CMakeLists.txt).
 */
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "mgr/mc/client/orv_mc_ops_rpc.h"
#include "rpc/api/orv_rpc_api.h"
#include "sim/realm/orv_sim_realm_sync.h"
#include "sim/realm/orv_sim_rpc_listener.h"

/* How one call is answered. */
struct orv_sim_mc_answer_t {
    enum how_t { REPLY, DROP_CONNECTION };
    how_t how = REPLY;
    orv_status_t reply_status = 0; /* non-zero: an error reply without results */
    orv_status_t res_status = 0;   /* the result record's status word */
    unsigned delay_ms = 0;         /* wait before answering (on the server's thread) */
    /* Fills the result records (they arrive zeroed); the storage their
     * pointers name must outlive the reply. */
    std::function<void(const orv_rpc_gen_op_t *op, void *const *ins, void *const *outs)> fill;
};

/* One received request. */
struct orv_sim_mc_request_t {
    orv_uint16_t fn = 0;
    orv_uint64_t mc_id = 0;
    std::vector<std::uint8_t> bytes; /* the argument payload */
    orv_uint16_t peer_port = 0;      /* the caller's end of the connection */
};

/* Hands one decoded call to the running server (an 8 reply when none runs). */
void orv_sim_mc_serve(const orv_rpc_gen_op_t *op, orv_rpc_request_t *request, void *const *ins, void *const *outs);

class orv_sim_mc_t {
public:
    orv_status_t start();
    void stop();
    orv_uint16_t port() const { return port_; }
    orv_net_addr_t addr() const { return orv_sim_loopback(port_); }

    /* Answers for the next calls, in order, then the default (all zero). */
    void script(std::vector<orv_sim_mc_answer_t> answers);
    void set_default(orv_sim_mc_answer_t answer);
    std::vector<orv_sim_mc_request_t> requests();
    /* Waits until n requests have been answered (or dropped). */
    void wait_served(size_t n);

    /* The entry of the server's functions. */
    void serve(const orv_rpc_gen_op_t *op, orv_rpc_request_t *request, void *const *ins, void *const *outs);

private:
    orv_sim_realm_mutex m_;
    orv_sim_realm_cond cv_;
    std::deque<orv_sim_mc_answer_t> script_;
    orv_sim_mc_answer_t default_;
    std::vector<orv_sim_mc_request_t> requests_;
    size_t served_ = 0;
    bool rpc_started_ = false;
    orv_rpc_sys_t *sys_ = nullptr;
    orv_rpc_binding_t *binding_ = nullptr;
    orv_uint16_t port_ = 0;
};
