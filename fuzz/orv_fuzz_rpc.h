/*
 * What the RPC fuzz targets share: the RPC layer started once per process
 * (no binding listens and nothing connects: the targets hand bytes to the
 * receive path themselves), a server binding record with the server tables
 * of every protocol table the tree has, and the allocation cap of
 * orv_fuzz_mem.h.
 */
#pragma once

#include <arpa/inet.h>

#include <cstring>

#include "common/orv_mem.h"
#include "debug/orv_debug_ops_rpc.h"
#include "fs/fm/client/orv_fm_cb_ops_rpc.h"
#include "fuzz/orv_fuzz_codec.h"
#include "fuzz/orv_fuzz_mem.h"
#include "kern_log/orv_kern_log_mockup_ops_rpc.h"
#include "mgmt/magent/orv_mgmt_magent_ops_rpc.h"
#include "mgmt/provider/orv_mgmt_prov_lib_ops_rpc.h"
#include "net/orv_net_addr.h"
#include "rm/client/orv_rm_mgr_ops_rpc.h"
#include "rpc/api/native/orv_rpc_native.h"
#include "rpc/api/orv_rpc_api.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/rts/orv_rpc_rts_request_mgmt.h"
#include "rpc/sec/orv_sec_ops_rpc.h"
#include "tests/tools/orv_rpc_example_rpc.h"

/* The manager-controller set's descriptor: its header names its call
 * table native_call_table too, as the agent's does. */
extern const orv_rpc_gen_opset_t orv_rpc_opset_mc_desc;

/* The protocol tables a server of this tree serves, and client-only ones
 * whose replies the tree decodes (no server tables: their arguments are
 * decoded without a maximum). */
static const orv_rpc_gen_opset_t *const orv_fuzz_opsets[] = {
    &orv_rpc_opset_sec_desc,
    &orv_rpc_opset_debug_desc,
    &orv_rpc_opset_unit_test_desc,
    &orv_rpc_opset_fm_cb_desc,
    &orv_rpc_opset_magent_desc,
    &orv_rpc_opset_mc_desc,
    &orv_rpc_opset_prov_lib_desc,
    &orv_rpc_opset_rm_mgr_desc,
    &orv_rpc_opset_kern_log_mockup_desc,
};

/* The RPC layer and its native transport, started once. */
static inline void orv_fuzz_rpc_runtime(void)
{
    static bool started = [] {
        orv_fuzz_runtime();
        orv_rpc_sys_t *sys = nullptr;
        orv_fuzz_check(orv_rpc_init() == ORV_OK);
        orv_fuzz_check(orv_rpc_init_subsys(ORV_RPC_NATIVE_SUBSYSTEM, nullptr, &sys) == ORV_OK);
        orv_fuzz_cap_allocations();
        return true;
    }();
    (void)started;
}

/* A server binding record that no socket backs, with the server tables of
 * every protocol table registered, made once. */
static inline orv_rpc_binding_t *orv_fuzz_rpc_server_binding(void)
{
    static orv_rpc_sys_t sys;
    static orv_rpc_binding_t *binding = [] {
        orv_fuzz_rpc_runtime();
        orv_rpc_binding_t *b = nullptr;
        orv_fuzz_check(orv_rpc_base_bind(&sys, nullptr, &b) == ORV_OK);
        for (const orv_rpc_gen_opset_t *set : orv_fuzz_opsets)
            if (set->svr_fn_table != nullptr)
                orv_fuzz_check(orv_rpc_gen_svr_register_native(set, nullptr, b) == ORV_OK);
        return b;
    }();
    return binding;
}

/* A native server binding on 127.0.0.1 (a port the system picks), not yet
 * active, with the native subsystem in *sys_out: the sets a target serves
 * are registered on it before it is activated. */
static inline orv_rpc_binding_t *orv_fuzz_rpc_loopback_binding(orv_rpc_sys_t **sys_out)
{
    orv_fuzz_check(orv_rpc_init_subsys(ORV_RPC_NATIVE_SUBSYSTEM, nullptr, sys_out) == ORV_OK);
    orv_net_addr_t a;
    memset(&a, 0, sizeof(a));
    a.type = ORV_NET_ADDR_TYPE_IPV4;
    a.u.ipv4.addr = htonl(INADDR_LOOPBACK);
    orv_rpc_address_t addr = {0, nullptr};
    orv_fuzz_check(orv_net_addr_list_append(&addr.data, &a) == ORV_OK);
    orv_rpc_binding_t *b = nullptr;
    orv_fuzz_check(orv_rpc_svr_bind(*sys_out, &addr, &b) == ORV_OK);
    orv_net_addr_list_free(addr.data);
    return b;
}

/* Hands body (len bytes, the caller's block) to the receive stub fn of set
 * on binding as the server dispatch does: RPC lock held, a served request
 * started for it. A refusal must keep nothing of the request (the lock is
 * still held; it is dropped here); a served request has released the lock
 * and its answer ended it. The stub's status. */
static inline orv_status_t orv_fuzz_rpc_serve(orv_rpc_binding_t *binding, orv_uint16_t set, orv_uint16_t fn,
                                              orv_uint8_t *body, size_t len)
{
    const auto *fns = (const orv_rpc_native_svrnative_fn_t *)binding->call_table[set];
    static orv_rpc_sequence_number_t seq;
    orv_rpc_sequence_number_t key = ++seq;
    orv_timespec_t arrival = {0, 0};
    orv_rpc_request_t *request = nullptr;
    orv_rpc_lock();
    orv_fuzz_check(orv_rpc_rts_request_start(1, ORV_RPC_SERVER, ORV_RPC_SVR_REQUEST_SERVICE, binding, &key, &arrival,
                                             &request) == ORV_OK);
    request->opset_code = set;
    request->fn_code = fn;
    request->real_seqno = key;
    orv_rpc_native_request_t *nreq = orv_rpc_native_request_of(request);
    nreq->request.svr.seqno = key;
    nreq->request.svr.opset = set;
    nreq->request.svr.index = fn;
    nreq->real_inargs_size = (orv_uint32_t)len;
    orv_rpc_native_pkthdr_t hdr;
    memset(&hdr, 0, sizeof(hdr));
    hdr.rpc_seq_nonce = key;
    hdr.rpc_payload_len = (orv_uint32_t)len;
    hdr.opset_code = set;
    hdr.fn_code = fn;
    orv_status_t rc = fns[fn](binding, request, &hdr, body, nullptr);
    if (rc != ORV_OK) {
        orv_fuzz_check(request->svr_args == nullptr);
        orv_fuzz_check(orv_rpc_rts_request_stop(request) == ORV_OK);
        orv_rpc_unlock();
    }
    return rc;
}
