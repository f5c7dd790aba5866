/*
 * The realm exports parser on arbitrary bytes, with and without a result
 * record: a parse either fails with an empty rule set or gives one whose
 * sets hold at most 128 rules and which logs and frees whole; both calls
 * agree.
 */
#include <stdint.h>

#include "common/orv_mem.h"
#include "fuzz/orv_fuzz_codec.h"
#include "rm/common/user/orv_rm_realm_exports.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    orv_fuzz_runtime();
    static bool started = false;
    if (!started) {
        orv_fuzz_check(orv_rm_realm_exports_init() == ORV_OK);
        started = true;
    }
    orv_status_t st[2];
    for (int with_result = 0; with_result < 2; with_result++) {
        char *warn = nullptr, *err = nullptr;
        size_t warn_len = 0, err_len = 0;
        orv_rm_realm_exports_t rex;
        st[with_result] = orv_rm_realm_exports_parse((const char *)data, size, &warn, &warn_len, &err, &err_len,
                                                     with_result ? &rex : nullptr);
        if (warn != nullptr)
            orv_free(warn, warn_len, ORV_MEM_POOL_ID__ORV_MAIN);
        if (err != nullptr)
            orv_free(err, err_len, ORV_MEM_POOL_ID__ORV_MAIN);
        if (!with_result)
            continue;
        if (st[1] != ORV_OK) {
            orv_fuzz_check(orv_aatree_is_empty(&rex.rex_volumes) && rex.rex_default.vdes_exports.size == 0);
        } else {
            for (void *e = orv_aatree_first(&rex.rex_volumes); e != nullptr; e = orv_aatree_next(&rex.rex_volumes, e))
                orv_fuzz_check(((orv_rm_realm_exports_volume_t *)e)->rexv_exports.vdes_exports.size <=
                               ORV_RM_REALM_EXPORTS_MAX);
            orv_fuzz_check(rex.rex_default.vdes_exports.size <= ORV_RM_REALM_EXPORTS_MAX);
            orv_rm_realm_exports_log(ORV_LOG_DEBUG, 0, "fuzz: ", &rex);
        }
        orv_rm_realm_exports_free(&rex);
    }
    orv_fuzz_check(st[0] == st[1]);
    return 0;
}
