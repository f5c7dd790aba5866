/*
 * Configuration-database entries from arbitrary bytes, applied by the
 * manager controller's parse and the permission table's. Each entry is a
 * key byte (one of the keys read, or another name), a length byte and
 * that many value bytes (at most 128); every input is a newer serial.
 */
#include <string.h>

#include "common/orv_shutdown.h"
#include "common/orv_sys_log.h"
#include "fuzz/orv_fuzz_codec.h"
#include "mgr/common/orv_mgr_mc_config.h"
#include "mgr/common/orv_mgr_sec_perm.h"
#include "mgr/common/orv_mgr_unit_module.h"
#include "rm/client/user/orv_rm_client_calls_user_all.h"
#include "rm/common/orv_rm_mem_all.h"

static const char *const keys[] = {
    "perm.chown_admin_resets_setid", "perm.chown_away_admin_only", "cifs.enabled", "cifs.domain",
    "mgr-recovery-rec-stale-time", "mgr-mc-panic-on-hb-fail", "mgr-mc-panic-on-hb-grace-fail",
    "mgr-mc-panic-on-hb-denied", "mgr.prego_set", "mgr-gen-cache-mem-limit-enforce", "DP-restrict-network-port",
    "DP-restrict-network-port-log", "unknown.key",
};

static void orv_fuzz_quiet(void *, orv_sys_log_dest_t, int, int, const char *, size_t) {}

static bool start()
{
    orv_sys_log_set_capture(orv_fuzz_quiet, nullptr);
    orv_fuzz_runtime();
    orv_shutdown_list_t *sl = nullptr;
    orv_fuzz_check(orv_shutdown_list_create(0, &sl) == ORV_OK);
    orv_fuzz_check(orv_mgr_sec_perm_init(sl) == ORV_OK);
    orv_fuzz_check(orv_mgr_mc_config_state_init(sl) == ORV_OK);
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = start();
    static orv_uint32_t serial;
    (void)started;
    static orv_rm_configdb_list_t entries[64];
    size_t n = 0;
    for (size_t i = 0; i + 2 <= size && n < 64;) {
        orv_rm_configdb_list_t &e = entries[n];
        memset(&e, 0, sizeof(e));
        const char *key = keys[data[i] % (sizeof(keys) / sizeof(keys[0]))];
        memcpy(e.entry.key, key, strlen(key));
        size_t len = data[i + 1] % (sizeof(e.entry.data.value) + 1);
        i += 2;
        if (len > size - i)
            len = size - i;
        memcpy(e.entry.data.value, data + i, len);
        i += len;
        e.next = nullptr;
        if (n > 0)
            entries[n - 1].next = &e;
        n++;
    }
    orv_rm_configdb_get_res_t res = {};
    res.configdb_serial = {0, ++serial};
    res.entry_list = n > 0 ? entries : nullptr;
    orv_mgr_controller_type = 0; /* no identity module, no prego directory */
    orv_mgr_mc_config_parse(nullptr, &res);
    return 0;
}
