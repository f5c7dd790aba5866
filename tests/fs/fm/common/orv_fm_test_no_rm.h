/* For tests that start the file-manager layers with no realm at hand: while
 * one of these lives, the common layer starts no realm-manager client, only
 * its bind cache over the library's own platform (one realm without
 * managers), which keeps the operation sets' registrations. */
#pragma once

#include "fs/fm/common/orv_fm_common.h"
#include "rm/client/orv_rm_client_bindcache.h"
#include "rm/client/orv_rm_client_bindcache_platform.h"

namespace orv_test_fm {

class no_rm_client {
public:
    no_rm_client() : saved_(orv_fm_common_rm_client_hooks) { orv_fm_common_rm_client_hooks = {start_cache, stop_cache}; }
    ~no_rm_client() { orv_fm_common_rm_client_hooks = saved_; }
    no_rm_client(const no_rm_client &) = delete;
    no_rm_client &operator=(const no_rm_client &) = delete;

private:
    static orv_status_t start_cache(void)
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
    static void stop_cache(void *)
    {
        orv_rm_client_bindcache_shutdown();
        orv_rm_bindcache_platform_stop();
    }

    orv_fm_common_rm_client_hooks_t saved_;
};

} // namespace orv_test_fm
