/* The bind cache alone, over the library's own platform, with one realm
 * "A" as the default and no managers: for tests that start layers which
 * need a default realm but no realm-manager client. */
#pragma once

#include "rm/client/orv_rm_client_bindcache.h"
#include "rm/client/orv_rm_client_bindcache_platform.h"

inline orv_status_t orv_test_bindcache_one_realm_start(void)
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
    if ((rc = orv_rm_client_bindcache_init(ops)) != ORV_OK)
        orv_rm_bindcache_platform_stop();
    return rc;
}

inline void orv_test_bindcache_one_realm_stop(void)
{
    orv_rm_client_bindcache_shutdown();
    orv_rm_bindcache_platform_stop();
}
