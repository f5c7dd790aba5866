/*
 * A fake management agent: an RPC server on 127.0.0.1, on a port the
 * system picks, serving operation set 13 from the server side generated
 * from the client's own protocol table (mgmt/magent/orv_mgmt_magent_ops.rpc).
 * It records every request with its header (client version, version byte,
 * sequence number) and argument bytes, and answers each call from a
 * per-test script: a status in the reply header, or the agent's own status
 * in the result (err, the one-status records, the bare u32 of procedures 1
 * to 3), provider and value lists, a set-value message and data; or it
 * stays silent (the request ends without a reply) or drops the
 * connection. Unscripted calls succeed with empty lists.
 *
 * It calls providers back as the real agent does: a registration's server
 * address is kept, and bind_provider makes a client binding to its port
 * with the provider-library set (14) registered, on which the test calls
 * the set's client stubs (generated for the suite).
 *
 * One agent per process at a time. Compiled into the suite that uses it,
 * with the generated server side (tests/CMakeLists.txt).
 */
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "mgmt/magent/orv_mgmt_magent_ops_rpc.h"
#include "rpc/api/orv_rpc_api.h"
#include "sim/realm/orv_sim_realm_sync.h"

/* How one call is answered. */
struct orv_sim_magent_answer_t {
    enum how_t { REPLY, SILENT, DROP_CONNECTION };
    how_t how = REPLY;
    orv_status_t reply_status = 0; /* non-zero: an error reply without results */
    orv_uint32_t err = 0;          /* the agent's status in the result */
    std::vector<std::string> providers;  /* get_provider_list, each sent with its NUL */
    std::vector<orv_mgmt_value_info_t> values; /* get_value_list (names ignored: value_names) */
    std::vector<std::string> value_names;
    std::string message;           /* set_value, sent with its NUL when not empty */
    std::vector<std::uint8_t> data; /* set_value */
    /* Fills the result records after the rest (they arrive zeroed); the
     * storage their pointers name must outlive the reply. */
    std::function<void(const orv_rpc_gen_op_t *op, void *const *ins, void *const *outs)> fill;
};

/* One received request. */
struct orv_sim_magent_request_t {
    orv_uint16_t fn = 0;
    orv_uint16_t opset = 0;
    orv_uint8_t rpc_version = 0;
    orv_uint32_t client_version = 0;
    orv_uint64_t seq = 0;
    std::vector<std::uint8_t> bytes; /* the argument payload */
};

class orv_sim_magent_t {
public:
    /* On port, or on one the system picks when it is 0 (an agent that
     * comes back starts again on its old port). */
    orv_status_t start(orv_uint16_t port = 0);
    void stop();
    orv_uint16_t port() const { return port_; }
    orv_rpc_sys_t *sys() const { return sys_; }

    /* Answers for the next calls, in order (then the default). */
    void script(std::vector<orv_sim_magent_answer_t> answers);
    std::vector<orv_sim_magent_request_t> requests();
    /* Waits until n requests have arrived. */
    void wait_requests(size_t n);
    /* Waits until n requests have been answered (their replies sent). */
    void wait_served(size_t n);

    /* The port the last registration reported (0 before any). */
    orv_uint16_t provider_port();
    /* A client binding of the agent's system to 127.0.0.1:provider_port()
     * with set 14 registered; release with orv_sim_rpc_unbind. */
    orv_status_t bind_provider(orv_rpc_binding_t **binding_out);

    /* The generated server procedures' entry. */
    void serve(const orv_rpc_gen_op_t *op, orv_rpc_request_t *request, void *const *ins, void *const *outs);

private:
    void fill(const orv_sim_magent_answer_t &a, const orv_rpc_gen_op_t *op, void *const *outs);

    orv_sim_realm_mutex m_;
    orv_sim_realm_cond cv_;
    std::deque<orv_sim_magent_answer_t> script_;
    std::vector<orv_sim_magent_request_t> requests_;
    /* What the last replies' records point at. */
    std::deque<orv_sim_magent_answer_t> kept_;
    std::deque<std::vector<orv_string_t>> kept_strings_;
    std::deque<std::vector<orv_mgmt_value_info_t>> kept_infos_;
    bool rpc_started_ = false;
    orv_rpc_sys_t *sys_ = nullptr;
    orv_rpc_binding_t *binding_ = nullptr;
    orv_uint16_t port_ = 0;
    orv_uint16_t provider_port_ = 0;
    size_t served_ = 0;
};
