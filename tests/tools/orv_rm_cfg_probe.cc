/*
 * Reads the realm-manager client configuration the way a program that
 * starts the bind cache does, and prints what it got:
 *
 *   orv_rm_cfg_probe DIR NAME
 *
 * prints "realms N default NAME", then for each realm "realm NAME rms M"
 * and for each of its realm managers "rm 0x<id> addrs K" with one
 * " A.B.C.D:PORT" per address; exit 0, or 1 with "status S" when the
 * reader failed. The tests run it through the system-call shim, where a
 * mounted file system at the global mount point answers when the file
 * is missing.
 */
#include <stdio.h>

#include "common/orv_common.h"
#include "common/orv_getopt.h"
#include "common/orv_mem.h"
#include "common/orv_net_text.h"
#include "common/orv_unicode.h"
#include "rm/client/orv_rm_client_cfg.h"

namespace {

const char *text(const orv_uint8_t *tagged, char *buf, orv_uint32_t size)
{
    return orv_unicode_tagged_to_ascii(tagged, buf, size) == ORV_OK ? buf : "(unreadable)";
}

} // namespace

int main(int argc, char **argv)
{
    orv_optset_t optset;
    char *dir = nullptr, *name = nullptr;
    orv_optset_init(&optset, argc, argv);
    orv_add_mandatory_arg(&optset, "dir", "the configuration's directory", ORV_ARG_STRING, &dir);
    orv_add_mandatory_arg(&optset, "name", "the configuration's file name", ORV_ARG_STRING, &name);
    orv_parse_args(&optset, nullptr, nullptr, argc, argv);
    if (orv_common_init() != ORV_OK)
        return 1;
    orv_rm_bindcache_config_t *cfg = nullptr;
    const orv_status_t rc = orv_rm_client_parse_rm_cfg(dir, name, &cfg);
    if (rc != ORV_OK) {
        printf("status %d\n", (int)rc);
    } else {
        char buf[64];
        printf("realms %u default %s\n", cfg->nrealms, text(cfg->default_realm, buf, sizeof(buf)));
        for (orv_uint32_t r = 0; r < cfg->nrealms && r < ORV_RM_BINDCACHE_CFG_REALMS; r++) {
            const orv_rm_bindcache_realm_cfg_t &realm = cfg->realms[r];
            printf("realm %s rms %u\n", text(realm.name, buf, sizeof(buf)), realm.nrms);
            for (orv_uint32_t m = 0; m < realm.nrms && m < ORV_RM_BINDCACHE_CFG_RMS; m++) {
                printf("rm 0x%016llx addrs %u", (unsigned long long)realm.rms[m].mgr_id, realm.rms[m].naddrs);
                for (orv_uint32_t a = 0; a < realm.rms[m].naddrs && a < ORV_RM_BINDCACHE_CFG_ADDRS; a++) {
                    char addr[ORV_NET_ADDR_STRING_SIZE];
                    orv_net_addr_to_string(&realm.rms[m].addrs[a], addr, sizeof(addr), ORV_TRUE);
                    printf(" %s", addr);
                }
                printf("\n");
            }
        }
        orv_free(cfg, sizeof(*cfg), ORV_MEM_POOL_ID__ORV_MAIN);
    }
    orv_common_shutdown();
    orv_optset_destroy(&optset);
    return rc == ORV_OK ? 0 : 1;
}
