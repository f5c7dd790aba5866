/*
 * The receive stubs of the operation sets every callback-listener binding
 * serves (the callback set, the debug set and the fault-injection set) on
 * payloads of any length, entered as the server dispatch enters them: RPC
 * lock held, a served request on an active binding, the payload in a block
 * of exactly its length (a read past it is a sanitizer report). A stub
 * either refuses the request (the lock still held, nothing of it kept) or
 * hands it to its server procedure, which answers it: the callback set's
 * through the demultiplexer (no handler set registered: 15005), the others
 * directly. The answer finds no connection to go to and frees the
 * request's records; a leak or a double free is a sanitizer report.
 * The loopback realm managers' management set (11) is served here too,
 * through the stand-in's one hook (sim/realm/mgr), which finds no realm
 * behind this binding and answers 8.
 *
 * Input: byte 0 picks the set, byte 1 the procedure (of the set's slots;
 * an empty slot is skipped; for the management set, one of its
 * procedures in the order of their numbers); the rest is the payload, of any length (the
 * dispatch would refuse the longest before a stub runs; a stub must not
 * rely on it).
 */
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include "common/orv_trace.h"
#include "fs/fm/client/orv_fm_client_cb.h"
#include "fuzz/orv_fuzz_codec.h"
#include "fuzz/orv_fuzz_mem.h"
#include "fuzz/orv_fuzz_rpc.h"
#include "net/orv_net_addr.h"
#include "rpc/api/native/orv_rpc_native.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/rts/orv_rpc_rts_request_mgmt.h"
#include "rpc/sec/orv_sec_init.h"

#include "debug/orv_debug_ops_rpc.h"
#include "fault/orv_fault_ops_rpc.h"
#include "fs/fm/client/orv_fm_cb_ops_rpc.h"
#include "rm/client/orv_rm_mgr_ops_rpc.h"

namespace {

/* The demultiplexer's state comes from a running listener; it binds no
 * address (an empty host list), so its handler registry stays empty. */
orv_status_t no_addrs(orv_net_addr_list_t **out)
{
    *out = nullptr;
    return ORV_OK;
}

const orv_uint16_t served_sets[] = {orv_rpc_opset_fm_cb, orv_rpc_opset_debug, orv_rpc_opset_fault,
                                    orv_rpc_opset_rm_mgr};

/* A server binding on 127.0.0.1 with the listener's sets, active. */
orv_rpc_binding_t *serving_binding(void)
{
    static orv_rpc_binding_t *binding = [] {
        orv_fuzz_rpc_runtime(); /* with its allocation cap: a trace buffer of gigabytes meets the 5 path */
        orv_fuzz_check(orv_sec_set_binary_type(ORV_SEC_BINARY_UNIX_CLIENT) == ORV_OK);
        orv_fuzz_check(orv_fm_client_cb_listener_enable() == ORV_OK);
        orv_fm_client_cb_preinit_set_addr_list_proc(no_addrs);
        orv_fm_client_cb_preinit_set_port_type(ORV_FM_CLIENT_CB_PORT_ZERO);
        orv_shutdown_list_t *sl = nullptr;
        orv_fuzz_check(orv_shutdown_list_create(0, &sl) == ORV_OK);
        orv_fuzz_check(orv_fm_client_cb_init(sl) == ORV_OK);
        orv_rpc_sys_t *sys = nullptr;
        orv_rpc_binding_t *b = orv_fuzz_rpc_loopback_binding(&sys);
        orv_fuzz_check(orv_rpc_opset_fm_cb_svr_registration(sys, b) == ORV_OK);
        orv_fuzz_check(orv_rpc_opset_debug_svr_registration(sys, b) == ORV_OK);
        orv_fuzz_check(orv_rpc_opset_fault_svr_registration(sys, b) == ORV_OK);
        orv_fuzz_check(orv_rpc_opset_rm_mgr_svr_registration(sys, b) == ORV_OK);
        orv_fuzz_check(orv_rpc_svr_activate(b) == ORV_OK);
        return b;
    }();
    return binding;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    orv_rpc_binding_t *binding = serving_binding();
    if (size < 2)
        return 0;
    orv_uint16_t set = served_sets[data[0] % (sizeof(served_sets) / sizeof(served_sets[0]))];
    orv_uint32_t nslots = binding->opset_size_table[set];
    const auto *fns = (const orv_rpc_native_svrnative_fn_t *)binding->call_table[set];
    orv_uint16_t fn = (orv_uint16_t)(data[1] % nslots);
    /* The management set's procedures run to 310: byte 1 picks one of them. */
    if (set == orv_rpc_opset_rm_mgr)
        fn = orv_rpc_opset_rm_mgr_desc.ops[data[1] % orv_rpc_opset_rm_mgr_desc.nops]->fn;
    if (fns[fn] == nullptr)
        return 0;
    size_t len = size - 2;
    auto *body = (uint8_t *)malloc(len != 0 ? len : 1);
    memcpy(body, data + 2, len);
    /* A collection that waits for a fuller buffer sleeps until another
     * request cancels it; this target has no other thread to send one. */
    if (set == orv_rpc_opset_debug && fn == 39 && len > 4)
        body[4] &= (uint8_t)~0x1u;

    (void)orv_fuzz_rpc_serve(binding, set, fn, body, len);
    /* Served: the stub released the lock and the answer ended the request. */
    free(body);
    orv_fuzz_destroy_traces_but({ORV_TRACE_ID_DEFAULT}); /* trace_start makes them */
    return 0;
}
