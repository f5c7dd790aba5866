/*
 * The results of every procedure of the consensus (operation set 7) and
 * storage-manager (operation set 3) protocol tables on arbitrary bytes,
 * decoded as the clients' generated stubs decode a reply (the bounded
 * receive path over exactly the bytes received); whatever decodes must
 * encode to the bytes it was read from and decode again to an equal value
 * (fuzz/orv_fuzz_codec.h). The replication-set replies of both versions
 * carry arrays, and so do the storage-manager replies with out-of-line
 * blocks (listings, capabilities, attribute sets); every one of the 37
 * storage-manager versions is reached.
 *
 * Input: byte 0 picks the table, byte 1 the procedure; the rest is the
 * reply's payload.
 */
#include "fuzz/orv_fuzz_codec.h"
#include "ptp/orv_ptp_ops_rpc.h"
#include "storage/sm/client/orv_sm_ops_rpc.h"

static const orv_rpc_gen_opset_t *const sets[] = {&orv_rpc_opset_ptp_desc, &orv_rpc_opset_sm_desc};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return orv_fuzz_replies(sets, data, size);
}
