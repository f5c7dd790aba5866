/*
 * The realm network-configuration parser on arbitrary bytes, with and
 * without a result record: a parse either fails with an empty result or
 * gives a configuration its free function takes whole, and both calls
 * agree.
 */
#include <stdint.h>

#include "common/orv_mem.h"
#include "fuzz/orv_fuzz_codec.h"
#include "rm/common/user/orv_rm_realm_netconfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    orv_fuzz_runtime();
    static bool started = false;
    if (!started) {
        orv_fuzz_check(orv_rm_realm_netconfig_init() == ORV_OK);
        started = true;
    }
    orv_status_t st[2];
    for (int with_result = 0; with_result < 2; with_result++) {
        char *warn = nullptr, *err = nullptr;
        size_t warn_len = 0, err_len = 0;
        orv_realm_netconfig_t config;
        st[with_result] = orv_rm_realm_netconfig_parse((const char *)data, size, &warn, &warn_len, &err, &err_len,
                                                       with_result ? &config : nullptr);
        orv_fuzz_check(warn == nullptr);
        if (err != nullptr)
            orv_free(err, err_len, ORV_MEM_POOL_ID__ORV_MAIN);
        if (with_result) {
            if (st[1] != ORV_OK)
                orv_fuzz_check(config.nc_sets.size == 0 && config.nc_sets.data == nullptr);
            orv_realm_netconfig_t_free(&config);
        }
    }
    orv_fuzz_check(st[0] == st[1]);
    return 0;
}
