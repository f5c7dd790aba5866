/*
 * What the programs' realm-manager client makes of a reply: byte 0 picks
 * one of the 116 operation versions, the rest is its received result
 * record, decoded within those bytes into one block as the stubs do. The
 * version's result hook converts it into a zeroed caller result, the
 * result-release hook gives the reply's block back, and the operation's
 * result release runs twice; ASan and the leak check see any block kept
 * or given back twice.
 */
#include <stdlib.h>
#include <string.h>

#include "fs/common/orv_fs_common.h"
#include "fuzz/orv_fuzz_codec.h"
#include "net/orv_net.h"
#include "rm/client/user/orv_rm_client_user_replies.h"
#include "rm/common/orv_rm_common.h"

static bool orv_fuzz_rm_start(void)
{
    orv_sys_log_set_capture(orv_fuzz_log_sink, nullptr);
    if (orv_net_init() != ORV_OK || orv_fs_common_init() != ORV_OK || orv_rm_common_init() != ORV_OK)
        return false;
    /* Set 0's shared profiles carry their hooks once filled. */
    orv_rm_client_fill_rm_profiles();
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    orv_fuzz_runtime();
    static bool started = orv_fuzz_rm_start();
    if (!started || size == 0)
        return 0;
    size_t k = data[0] % ORV_RM_CLIENT_PROFILE_COUNT;
    const orv_rm_client_profile_row_t &row = orv_rm_client_profile_rows[k];
    const orv_rm_client_reply_kind_t &kind = orv_rm_client_reply_kinds[k];
    orv_gen_cli_rpc_to_res_proc_t to_res = row.fill ? row.rpc_to_res : row.prof->rpc_to_res;
    orv_gen_cli_rpc_free_proc_t res_rpc_free = row.fill ? row.res_rpc_free : row.prof->res_rpc_free;

    size_t len = size - 1;
    orv_otw_t *in = (orv_otw_t *)malloc(len ? len : 1);
    memcpy(in, data + 1, len);
    alignas(8) static orv_uint8_t wire[8192], res[8192];
    size_t res_size = row.fill ? row.res_size : (size_t)row.prof->res_size;
    orv_fuzz_check(kind.desc->mem_size <= sizeof(wire) && res_size <= sizeof(res));
    memset(wire, 0, sizeof(wire));
    void *block = nullptr;
    size_t block_size = 0, read = 0;
    if (orv_codec_decode(kind.desc, in, in + len, wire, &block, &block_size, &read) == ORV_OK) {
        memset(res, 0, sizeof(res));
        (void)to_res(wire, res);
        if (res_rpc_free != nullptr)
            res_rpc_free(wire);
        if (!kind.frees && block != nullptr)
            orv_free(block, block_size, orv_codec_pool(kind.desc));
        if (kind.res_free != nullptr) {
            kind.res_free(res);
            kind.res_free(res);
        }
    }
    free(in);
    return 0;
}
