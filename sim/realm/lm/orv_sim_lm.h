/*
 * A loopback lock manager: an RPC server on 127.0.0.1, on a port the system
 * picks, serving all thirteen operations of the lock-manager operation set
 * (both versions of byte_lock and byte_lock_query) from the server side
 * generated from the client's own protocol table (fs/lm/client/orv_lm_ops.rpc).
 *
 * - request_client_id hands out client ids of its generation; byte_lock
 *   grants with a new lock handle; byte_lock_query finds no conflict
 *   (15514); the other operations succeed.
 * - script(): the next calls answer these statuses in their results
 *   instead (0: as above), e.g. 15513 a denial, 15506, 15512, 15514, 15515;
 *   a byte_lock answered 15516 becomes a pending request that keeps its
 *   client lock handle and callback addresses.
 * - refuse_v2(): versions 2 are answered with 15519.
 * - notify(): sends the file-manager callback protocol's lock notification
 *   of a pending request to its callback addresses (version 1) and returns
 *   the client's answer (0 granted, 15027 declined).
 * - bind hooks standing in for the bind cache: one shared binding to the
 *   server with the operation set registered through the client's own
 *   registration procedure, and its per-binding data slot.
 *
 * One server per process at a time. Compiled into the suite that uses it,
 * with the generated server side (tests/CMakeLists.txt).
 */
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "fs/lm/client/orv_lm_client.h"
#include "rpc/api/orv_rpc_api.h"

/* One received request. */
struct orv_sim_lm_request_t {
    orv_uint16_t fn = 0;
    orv_uint64_t target_mgr = 0;
    orv_uint64_t client_lock_handle = 0;        /* byte_lock */
    std::vector<orv_net_addr_t> cb_addrs;       /* byte_lock, in the current form */
    orv_uint32_t max_cb_lock_notify_version = 0; /* byte_lock */
};

class orv_sim_lm_t {
public:
    orv_status_t start();
    void stop();
    orv_uint16_t port() const { return port_; }
    orv_rpc_sys_t *sys() const { return sys_; }

    void script(std::vector<orv_status_t> statuses);
    void refuse_v2(bool refuse);
    /* The pending byte_lock requests' client lock handles, oldest first. */
    std::vector<orv_uint64_t> pending();
    /* Sends the lock notification of a pending request; the client's
     * answer in *answer, the call's status returned (8 when no such
     * request). The request stops pending either way. */
    orv_status_t notify(orv_uint64_t client_lock_handle, orv_status_t *answer);

    std::vector<orv_sim_lm_request_t> requests();

    /* The generated server procedures' entry. */
    void serve(const orv_rpc_gen_op_t *op, orv_rpc_request_t *request, void *const *ins, void *const *outs);

    /* The bind hooks' side: gets counted, the binding handed out. */
    int gets = 0, releases = 0, deprecations = 0;

private:
    orv_status_t next_status();

    std::mutex m_;
    std::deque<orv_status_t> script_;
    bool refuse_v2_ = false;
    orv_uint64_t generation_ = 7, seq_ = 0, next_handle_ = 100;
    std::vector<orv_sim_lm_request_t> requests_;
    std::vector<orv_sim_lm_request_t> pending_;
    bool rpc_started_ = false;
    orv_rpc_sys_t *sys_ = nullptr;
    orv_rpc_binding_t *binding_ = nullptr;
    orv_uint16_t port_ = 0;

public:
    /* The shared client binding of the bind hooks (made at start). */
    orv_rpc_binding_t *client_binding = nullptr;
    orv_rm_bindcache_data_slot_t data_slot; /* its record from the main pool */
};

/* Bind hooks over the running loopback lock manager (synchronous). */
orv_status_t orv_sim_lm_bind_get(orv_uint32_t flags, const char *realm_name, void *target,
                                 const orv_timespec_t *deadline, orv_completion_t completion,
                                 orv_rm_bindcache_res_t *res);
orv_status_t orv_sim_lm_bind_release(orv_rm_bindcache_res_t *res, const char *realm_name);
orv_status_t orv_sim_lm_bind_deprecate_release(orv_rm_bindcache_res_t *res, const char *realm_name);
