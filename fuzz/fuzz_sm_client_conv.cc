/*
 * What the programs' storage-manager client makes of a reply: byte 0 picks
 * one of the 37 operation versions, the rest is its received result
 * record, decoded within those bytes into one block as the stubs do. The
 * version's result hook converts it into a zeroed caller result (no
 * attribute set asked for), the result-release hook gives the reply's
 * block back, and the operation's result release runs twice; ASan and the
 * leak check see any block kept or given back twice.
 */
#include <stdlib.h>
#include <string.h>

#include "fuzz/orv_fuzz_codec.h"
#include "net/orv_net.h"
#include "storage/sm/client/user/orv_sm_client_user_cases.h"
#include "storage/sm/common/orv_sm_common.h"

static bool orv_fuzz_sm_start(void)
{
    orv_sys_log_set_capture(orv_fuzz_log_sink, nullptr);
    if (orv_net_init() != ORV_OK || orv_sm_common_init() != ORV_OK)
        return false;
    /* The report profiles carry their hooks once filled. */
    orv_sm_client_fill_report_profiles();
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    orv_fuzz_runtime();
    static bool started = orv_fuzz_sm_start();
    if (!started || size == 0)
        return 0;
    size_t k = data[0] % ORV_SM_CLIENT_PROFILE_COUNT;
    const orv_sm_client_profile_row_t &row = orv_sm_client_profile_rows[k];
    const orv_sm_client_user_case_t &c = orv_sm_client_user_cases[k];
    orv_gen_cli_rpc_to_res_proc_t to_res = row.fill ? row.rpc_to_res : row.prof->rpc_to_res;
    orv_gen_cli_rpc_free_proc_t res_rpc_free = row.fill ? row.res_rpc_free : row.prof->res_rpc_free;

    size_t len = size - 1;
    orv_otw_t *in = (orv_otw_t *)malloc(len ? len : 1);
    memcpy(in, data + 1, len);
    alignas(8) static orv_uint8_t wire[8192], res[8192];
    orv_fuzz_check(c.desc->mem_size <= sizeof(wire) && c.res_size <= sizeof(res));
    memset(wire, 0, sizeof(wire));
    void *block = nullptr;
    size_t block_size = 0, read = 0;
    if (orv_codec_decode(c.desc, in, in + len, wire, &block, &block_size, &read) == ORV_OK) {
        memset(res, 0, sizeof(res));
        (void)to_res(wire, res);
        if (res_rpc_free != nullptr)
            res_rpc_free(wire);
        if (!c.frees && block != nullptr)
            orv_free(block, block_size, orv_codec_pool(c.desc));
        if (c.res_free != nullptr) {
            c.res_free(res);
            c.res_free(res);
        }
    }
    free(in);
    return 0;
}
