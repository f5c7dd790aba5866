/*
 * One loopback realm "A" for the benchmarks of the manager clients: a
 * realm manager RM1 as its president and the bind cache's configuration
 * and platform over it. start() brings the realm manager up (the caller
 * then adds its managers to realm.mgrs), open() the platform and the bind
 * cache's configuration; the caller starts its clients after open() and
 * stops them before the realm goes.
 */
#pragma once

#include <cstring>

#include "sim/realm/mgr/orv_sim_mgr_platform.h"
#include "sim/realm/mgr/orv_sim_rm_server.h"

struct orv_bench_realm {
    static constexpr orv_uint64_t RM1 = 0x0100000000000001ull;
    orv_sim_rm_realm realm;
    orv_sim_rm_server rm1;
    orv_sim_mgr_platform platform;
    orv_rm_bindcache_config_t cfg{};
    bool platform_up = false;

    static void set_name(orv_uint8_t *dst, const char *text)
    {
        memset(dst, 0, ORV_REALM_NAME_LEN);
        dst[0] = ORV_REALM_NAME_TAG_ASCII;
        strncpy((char *)dst + 1, text, ORV_REALM_NAME_LEN - 2);
    }
    orv_status_t start()
    {
        set_name(realm.name, "A");
        orv_status_t rc = rm1.start(&realm, RM1);
        if (rc != ORV_OK)
            return rc;
        orv_rm_bindcache_member_t m{};
        m.mgr_id = RM1;
        m.naddrs = 1;
        m.addrs[0] = rm1.addr();
        realm.members = {m};
        realm.president = RM1;
        set_name(cfg.default_realm, "A");
        cfg.nrealms = 1;
        set_name(cfg.realms[0].name, "A");
        cfg.realms[0].nrms = 1;
        cfg.realms[0].rms[0] = {RM1, 1, 0, {rm1.addr()}};
        return ORV_OK;
    }
    orv_status_t open()
    {
        platform.start(&realm);
        platform_up = true;
        orv_rm_client_set_bindcache_platform(platform.ops());
        return orv_rm_client_bindcache_preinit(&cfg);
    }
    ~orv_bench_realm()
    {
        if (platform_up)
            platform.stop();
        rm1.stop();
    }
};
