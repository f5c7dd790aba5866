/* The realm-manager client and its bind cache over a whole loopback
 * realm's own configuration (the bind cache's platform side answering the
 * replication set from the realm), for tests whose client layers find the
 * realm's servers through its realm managers. */
#pragma once

#include "rm/client/orv_rm_client.h"
#include "sim/realm/fixture/orv_sim_realm_fixture.h"
#include "sim/realm/mgr/orv_sim_mgr_platform.h"

struct orv_sim_realm_client {
    orv_sim_mgr_platform platform;
    orv_rm_bindcache_config_t cfg{};
    bool up = false;

    /* After the realm's start. */
    orv_status_t start(orv_sim_realm_fixture &realm)
    {
        cfg = realm.bindcache_config();
        platform.start(&realm.realm);
        orv_rm_client_set_bindcache_platform(platform.ops());
        orv_status_t rc = orv_rm_client_bindcache_preinit(&cfg);
        if (rc == ORV_OK)
            rc = orv_rm_client_init();
        up = rc == ORV_OK;
        return rc;
    }
    /* Before the realm's stop. */
    void stop()
    {
        if (up)
            orv_rm_client_shutdown();
        up = false;
        platform.stop();
    }
};
