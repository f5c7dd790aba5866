/*
 * A loopback storage manager: an RPC server on 127.0.0.1, on a port the
 * system picks, serving report_io_error and report_parity (versions 1 and
 * 2) from the server side generated from the storage-manager client's own
 * protocol table (storage/sm/client/orv_sm_ops.rpc). It records every
 * request and answers the scripted statuses (0 once the script is empty);
 * version 2 can be refused with 4116 so a caller falls back.
 *
 * One server per process at a time. Compiled into the suite that uses it,
 * with the generated server side (tests/CMakeLists.txt).
 */
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "rpc/api/orv_rpc_api.h"
#include "sim/realm/orv_sim_rpc_listener.h"
#include "storage/sm/client/orv_sm_client.h"
#include "storage/sm/client/orv_sm_ops_rpc.h"

/* One received request. */
struct orv_sim_sm_request_t {
    orv_uint16_t fn = 0;
    orv_uint64_t target_mgr = 0;
    orv_uint32_t nfailures = 0;  /* report_io_error */
    orv_net_addr_t addr = {};    /* report_parity, in the current form */
    orv_uint16_t options = 0;
};

class orv_sim_sm_t {
public:
    orv_status_t start();
    void stop();
    orv_uint16_t port() const { return port_; }
    orv_net_addr_t addr() const { return orv_sim_loopback(port_); }
    orv_rpc_sys_t *sys() const { return sys_; }
    /* A plain client binding to the server (no operation set registered). */
    orv_status_t bind(orv_rpc_binding_t **out) { return orv_sim_rpc_bind_loopback(sys_, port_, out); }

    void script(std::vector<orv_status_t> statuses);
    void refuse_v2(bool refuse);
    std::vector<orv_sim_sm_request_t> requests();

    /* The generated server procedures' entry. */
    void serve(const orv_rpc_gen_op_t *op, orv_rpc_request_t *request, void *const *ins, void *const *outs);

private:
    std::mutex m_;
    std::deque<orv_status_t> script_;
    bool refuse_v2_ = false;
    std::vector<orv_sim_sm_request_t> requests_;
    bool rpc_started_ = false;
    orv_rpc_sys_t *sys_ = nullptr;
    orv_rpc_binding_t *binding_ = nullptr;
    orv_uint16_t port_ = 0;
};
