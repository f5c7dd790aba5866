/* The module loaded and the client core running with no realm to ask, as
 * another mount would hold it, for the fuzz targets of the VFS glue: the
 * callback listener on a port the system picks and the bind cache given
 * the configuration a mount would hand over. Both abort on a failure. */
#pragma once

#include <stdlib.h>

#include "fs/client/linux/orv_kernel_fs_client_core.h"
#include "fs/client/linux/orv_kernel_fs_client_module.h"
#include "fs/fm/client/orv_fm_client.h"
#include "fs/fm/client/orv_fm_client_cb.h"
#include "rm/client/orv_rm_client_bindcache.h"
#include "sim/kernel/orv_sim_kernel.h"
#include "tests/fs/client/linux/orv_kernel_fs_client_mount_record.h"

inline orv_fs_client_start_row_t orv_fuzz_listener_row;

inline orv_status_t orv_fuzz_fm_client_any_port(orv_shutdown_list_t *sl)
{
    orv_fm_client_cb_preinit_set_port_type(ORV_FM_CLIENT_CB_PORT_ZERO);
    return orv_fm_client_init_on_shutdown_list(sl);
}

inline void orv_fuzz_fs_client_core_start()
{
    orv_sim_kernel_host_attach();
    if (init_module() != 0)
        abort();
    orv_fuzz_listener_row = orv_fs_client_start_rows[9];
    orv_fs_client_start_rows[9].start = orv_fuzz_fm_client_any_port;
    orv_rm_bindcache_realm_enable = ORV_FALSE;
    static orv_rm_bindcache_config_t cfg = orv_test_mount_record("orvfs://A/", "/mnt").bindcache_args;
    if (orv_rm_client_bindcache_preinit(&cfg) != ORV_OK || orv_fs_client_init() != ORV_OK)
        abort();
}

/* At exit, before the statics go: the core and the module stopped, so no
 * layer's thread outlives what it uses. */
inline void orv_fuzz_fs_client_core_stop()
{
    orv_fs_client_shutdown();
    orv_fs_client_start_rows[9] = orv_fuzz_listener_row;
    orv_rm_client_bindcache_preinit(nullptr);
    cleanup_module();
}
