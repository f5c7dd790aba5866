/*
 * What a process hosting manager units needs around the manager-unit
 * module in tests and benchmarks: the brick's identity in the
 * device-information store and a bind cache with one default realm in
 * place of the realm-manager client. No test framework here.
 */
#pragma once

#include <string.h>

#include "common/boot/devinfolib/orv_devinfolib.h"
#include "common/orv_shutdown.h"
#include "rm/client/orv_rm_client_bindcache.h"
#include "rm/client/orv_rm_client_bindcache_platform.h"

namespace orv_test_mgr {

/* The bind cache alone, over the library's own platform: one realm "A". */
inline void bindcache_stop(void *)
{
    orv_rm_client_bindcache_shutdown();
    orv_rm_bindcache_platform_stop();
}
inline orv_status_t bindcache_start(orv_shutdown_list_t *sl)
{
    static orv_rm_bindcache_config_t cfg;
    cfg = {};
    cfg.default_realm[0] = cfg.realms[0].name[0] = ORV_REALM_NAME_TAG_ASCII;
    cfg.default_realm[1] = cfg.realms[0].name[1] = 'A';
    cfg.nrealms = 1;
    const orv_rm_bindcache_ops_t *ops = nullptr;
    orv_status_t rc = orv_rm_bindcache_platform_start(nullptr, nullptr, &ops);
    if (rc != ORV_OK)
        return rc;
    orv_rm_client_bindcache_preinit(&cfg);
    if ((rc = orv_rm_client_bindcache_init(ops)) != ORV_OK) {
        orv_rm_bindcache_platform_stop();
        return rc;
    }
    return orv_shutdown_proc(sl, nullptr, bindcache_stop, nullptr);
}

/* The brick with a serial of n characters (up to 32: a full item has no
 * end), brick type 4 and version "7.1.0"; the store must be started. */
inline orv_status_t put_brick_identity(size_t serial_len)
{
    orv_devinfolib_serialnumber_t serial = {};
    memset(serial, 'S', serial_len);
    orv_devinfolib_version_t version = {};
    strcpy(version, "7.1.0");
    orv_status_t st;
    if ((st = orv_devinfolib_set_hw_serial(&serial)) != ORV_OK || (st = orv_devinfolib_set_brick_type(4)) != ORV_OK)
        return st;
    return orv_devinfolib_set_sw_version(&version);
}

} // namespace orv_test_mgr
