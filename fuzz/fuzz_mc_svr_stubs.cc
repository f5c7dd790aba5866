/*
 * The receive stubs of the manager-controller set (16) as a manager
 * binding serves them, on payloads of any length, entered as the server
 * dispatch enters them: RPC lock held, a served request on an active
 * binding, the payload in a block of exactly its length (a read past it
 * is a sanitizer report). A stub either refuses the request (the lock
 * still held, nothing of it kept) or hands it to the controller's server
 * function, which, with no manager runtime in this process, answers 2 at
 * once: the reply path frees the argument block and the out-of-line data
 * of the three variable arguments (debug_data_write, dataset_offline_rcv,
 * unit_start). A leak or a double free is a sanitizer report.
 *
 * Input: byte 0 picks one of the set's procedures (in the order of their
 * numbers); the rest is the payload.
 */
#include <stdlib.h>
#include <string.h>

#include "fuzz/orv_fuzz_rpc.h"

namespace {

orv_rpc_binding_t *serving_binding(void)
{
    static orv_rpc_binding_t *binding = [] {
        orv_fuzz_rpc_runtime();
        orv_rpc_sys_t *sys = nullptr;
        orv_rpc_binding_t *b = orv_fuzz_rpc_loopback_binding(&sys);
        /* The set's header would clash with the agent's table name: the
         * descriptor's registration is the same. */
        orv_fuzz_check(orv_rpc_gen_svr_register(&orv_rpc_opset_mc_desc, sys, b) == ORV_OK);
        orv_fuzz_check(orv_rpc_svr_activate(b) == ORV_OK);
        return b;
    }();
    return binding;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    orv_rpc_binding_t *binding = serving_binding();
    if (size < 1)
        return 0;
    const orv_rpc_gen_op_t *op = orv_rpc_opset_mc_desc.ops[data[0] % orv_rpc_opset_mc_desc.nops];
    size_t len = size - 1;
    auto *body = (uint8_t *)malloc(len != 0 ? len : 1);
    memcpy(body, data + 1, len);
    (void)orv_fuzz_rpc_serve(binding, orv_rpc_opset_mc_desc.code, op->fn, body, len);
    free(body);
    return 0;
}
