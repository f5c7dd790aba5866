/*
 * The arguments and results of every procedure of the tree's protocol
 * tables on arbitrary bytes, decoded as the server's generated entries and
 * the client's generated completions decode them (the codec's bounded
 * receive path over exactly the bytes received, one part after another:
 * piggy-backed records and parameter lists travel back to back); whatever
 * decodes must encode to the bytes it was read from and decode again to an
 * equal value (fuzz/orv_fuzz_codec.h). Arguments longer than the
 * procedure's maximum plus the reader's slack never reach an entry and are
 * skipped.
 *
 * Input: byte 0 picks the table, byte 1 the procedure, bit 0 of byte 2
 * arguments (0) or results (1); the rest is the received data.
 *
 * The procedures are the ones each table's generated descriptor lists
 * (orv_rpc_gen_opset_t ops), so a table listed in orv_fuzz_opsets is
 * fuzzed whole, and a procedure added to it is fuzzed without more.
 */
#include "fuzz/orv_fuzz_rpc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    orv_fuzz_rpc_server_binding(); /* fills the server tables: their maximum sizes */
    if (size < 3)
        return 0;
    const orv_rpc_gen_opset_t *set = orv_fuzz_opsets[data[0] % (sizeof(orv_fuzz_opsets) / sizeof(orv_fuzz_opsets[0]))];
    if (set->nops == 0)
        return 0;
    const orv_rpc_gen_op_t *op = set->ops[data[1] % set->nops];
    const uint8_t *body = data + 3;
    size_t len = size - 3;
    bool results = data[2] & 1;
    if (!results && set->max_sizes != nullptr && len > (size_t)set->max_sizes[op->fn] + ORV_RPC_NATIVE_MAX_SIZE_SLACK)
        return 0;
    const orv_codec_desc_t *const *parts = results ? op->outs : op->ins;
    orv_uint32_t nparts = results ? op->nouts : op->nins;
    for (orv_uint32_t i = 0; i < nparts; i++) {
        size_t read = orv_fuzz_codec_check(parts[i], body, len);
        if (read == SIZE_MAX)
            break;
        body += read;
        len -= read;
    }
    return 0;
}
