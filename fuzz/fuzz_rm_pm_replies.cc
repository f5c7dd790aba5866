/*
 * The results of every procedure of the realm-manager (operation set 0)
 * and policy-manager (operation set 23) protocol tables on arbitrary
 * bytes, decoded as the clients' generated stubs decode a reply (the
 * bounded receive path over exactly the bytes received); whatever decodes
 * must encode to the bytes it was read from and decode again to an equal
 * value (fuzz/orv_fuzz_codec.h).
 *
 * Input: byte 0 picks the table, byte 1 the procedure; the rest is the
 * reply's payload. The procedures are those the tables' generated
 * descriptors list, so a version added to a table is fuzzed without more.
 */
#include "fuzz/orv_fuzz_codec.h"
#include "pm/client/orv_pm_ops_rpc.h"
#include "rm/client/orv_rm_ops_rpc.h"

static const orv_rpc_gen_opset_t *const sets[] = {&orv_rpc_opset_rm_desc, &orv_rpc_opset_pm_desc};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return orv_fuzz_replies(sets, data, size);
}
