/*
 * The arguments and results of every procedure of the tree's protocol
 * tables on arbitrary bytes, decoded as the server's generated entries and
 * the client's generated completions decode them (the codec's bounded
 * receive path over exactly the bytes received); whatever decodes must
 * encode to the bytes it was read from and decode again to an equal value
 * (fuzz/orv_fuzz_codec.h). Arguments longer than the procedure's maximum
 * plus the reader's slack never reach an entry and are skipped.
 *
 * Input: byte 0 picks the table, byte 1 the procedure, bit 0 of byte 2
 * arguments (0) or results (1); the rest is the received data.
 *
 * The per-table part is the list of procedures below, one row per entry of
 * the table's server function table; the target checks at start that the
 * list and the generated table agree, so a procedure added to a protocol
 * table without a row here stops the target instead of going unfuzzed.
 */
#include "fuzz/orv_fuzz_rpc.h"
#include "rpc/sec/orv_sec_ops_marshal.h"

namespace {

/* One procedure of a protocol table: its function code and the codecs of
 * its argument and result records. */
struct fuzz_proc {
    orv_uint16_t fn;
    const orv_codec_desc_t *args;
    const orv_codec_desc_t *res;
};

struct fuzz_table {
    const orv_rpc_gen_opset_t *set;
    const fuzz_proc *procs;
    size_t nprocs;
};

/* ---- per protocol table ---- */

/* rpc/sec/orv_sec_ops.rpc */
const fuzz_proc sec_procs[] = {
    {4, &orv_sec_unix_send_uid_rpc_args_v1_t_codec_desc, &orv_sec_unix_send_uid_rpc_res_v1_t_codec_desc},
    {6, &orv_sec_loopback_send_identity_rpc_args_v1_t_codec_desc,
     &orv_sec_loopback_send_identity_rpc_res_v1_t_codec_desc},
    {7, &orv_sec_nokrb5_send_caller_rpc_args_v1_t_codec_desc, &orv_sec_nokrb5_send_caller_rpc_res_v1_t_codec_desc},
    {8, &orv_sec_unix_send_uid_rpc_args_v2_t_codec_desc, &orv_sec_unix_send_uid_rpc_res_v2_t_codec_desc},
    {9, &orv_sec_nokrb5_send_caller_rpc_args_v2_t_codec_desc, &orv_sec_nokrb5_send_caller_rpc_res_v2_t_codec_desc},
};

/* tests/tools/orv_rpc_example.rpc */
const fuzz_proc example_procs[] = {
    {0, &orv_rpc_example_whoami_args_t_codec_desc, &orv_rpc_example_whoami_res_t_codec_desc},
    {1, &orv_rpc_example_echo_args_t_codec_desc, &orv_rpc_example_echo_res_t_codec_desc},
};

template <size_t N>
constexpr fuzz_table table_of(const orv_rpc_gen_opset_t *set, const fuzz_proc (&procs)[N])
{
    return {set, procs, N};
}

const fuzz_table tables[] = {
    table_of(&orv_rpc_opset_sec_desc, sec_procs),
    table_of(&orv_rpc_opset_unit_test_desc, example_procs),
};

/* ---- shared ---- */

/* Every server entry of every table has its row, and no row names a
 * procedure the table does not serve. */
void check_tables(void)
{
    static_assert(sizeof(tables) / sizeof(tables[0]) == sizeof(orv_fuzz_opsets) / sizeof(orv_fuzz_opsets[0]));
    orv_fuzz_rpc_server_binding(); /* fills the server tables */
    for (const fuzz_table &t : tables) {
        size_t served = 0;
        for (orv_uint32_t fn = 0; fn < t.set->nslots; fn++)
            served += t.set->svr_fn_table[fn] != nullptr;
        orv_fuzz_check(served == t.nprocs);
        for (size_t i = 0; i < t.nprocs; i++)
            orv_fuzz_check(t.procs[i].fn < t.set->nslots && t.set->svr_fn_table[t.procs[i].fn] != nullptr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool checked = (check_tables(), true);
    (void)checked;
    if (size < 3)
        return 0;
    const fuzz_table &t = tables[data[0] % (sizeof(tables) / sizeof(tables[0]))];
    const fuzz_proc &p = t.procs[data[1] % t.nprocs];
    const uint8_t *body = data + 3;
    size_t len = size - 3;
    if (data[2] & 1) {
        orv_fuzz_codec_check(p.res, body, len);
        return 0;
    }
    if (len > (size_t)t.set->max_sizes[p.fn] + ORV_RPC_NATIVE_MAX_SIZE_SLACK)
        return 0;
    orv_fuzz_codec_check(p.args, body, len);
    return 0;
}
