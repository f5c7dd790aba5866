/*
 * The configuration-file language on arbitrary bytes, twice: as the
 * realm-manager client configuration file (the whole reader, with a mount
 * that is never there) and as a constant file that a configuration with
 * an include section names, whose constants a field then uses. A parse
 * must fail or give a tree the reader's free function takes whole.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "common/orv_mem.h"
#include "fuzz/orv_fuzz_codec.h"
#include "parsecfg/orv_parsecfg.h"
#include "rm/client/orv_rm_client_cfg.h"

namespace {

int no_open(const char *, int *err)
{
    *err = 2;
    return -1;
}
int no_ioctl(int, orv_uint32_t, void *, int *err)
{
    *err = 9;
    return -1;
}
int no_close(int, int *err)
{
    *err = 0;
    return 0;
}
const orv_rm_client_cfg_mount_ops_t no_mount = {no_open, no_ioctl, no_close};

char dir[64];

void write_file(const char *name, const void *data, size_t size)
{
    char path[128];
    snprintf(path, sizeof(path), "%s/%s", dir, name);
    FILE *f = fopen(path, "w");
    if (size > 0)
        fwrite(data, 1, size, f);
    fclose(f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    orv_fuzz_runtime();
    if (dir[0] == 0) {
        snprintf(dir, sizeof(dir), "/tmp/fuzz_parsecfg.XXXXXX");
        if (mkdtemp(dir) == nullptr)
            abort();
        orv_fuzz_check(orv_parsecfg_init() == ORV_OK);
        orv_rm_client_cfg_mount_ops = &no_mount;
    }
    write_file("rm.cfg", data, size);
    orv_rm_bindcache_config_t *cfg = nullptr;
    if (orv_rm_client_parse_rm_cfg(dir, "rm.cfg", &cfg) == ORV_OK) {
        orv_fuzz_check(cfg->nrealms >= 1 && cfg->nrealms <= ORV_RM_BINDCACHE_CFG_REALMS);
        for (orv_uint32_t r = 0; r < cfg->nrealms; r++) {
            orv_fuzz_check(cfg->realms[r].nrms >= 1 && cfg->realms[r].nrms <= ORV_RM_BINDCACHE_CFG_RMS);
            for (orv_uint32_t m = 0; m < cfg->realms[r].nrms; m++)
                orv_fuzz_check(cfg->realms[r].rms[m].naddrs >= 1 &&
                               cfg->realms[r].rms[m].naddrs <= ORV_RM_BINDCACHE_CFG_ADDRS);
        }
        orv_free(cfg, sizeof(*cfg), ORV_MEM_POOL_ID__ORV_MAIN);
    }

    /* The bytes as a constant file. */
    write_file("consts", data, size);
    char text[512];
    snprintf(text, sizeof(text),
             "<include> file = \"%s/consts\"; </include>\n"
             "<realm> name = \"R\"; <realm_mgr> <mgr_addr> ip_port = (A | B); </mgr_addr>"
             " <mgr_addr> ip_port = C; </mgr_addr> </realm_mgr> </realm>\n",
             dir);
    write_file("inc.cfg", text, strlen(text));
    orv_parsecfg_handle_t *h = nullptr;
    orv_fuzz_check(orv_rm_client_parse_rm_cfg_schema(&h, 0) == ORV_OK);
    orv_fuzz_check(orv_parsecfg_set_include(h, nullptr, nullptr, nullptr, nullptr, nullptr) == ORV_OK);
    snprintf(text, sizeof(text), "%s/inc.cfg", dir);
    void *result = nullptr;
    if (orv_parsecfg_parse(h, text, &result) == ORV_OK)
        orv_rm_client_parse_rm_cfg_free(static_cast<orv_rm_client_cfg_t *>(result));
    else
        orv_fuzz_check(result == nullptr);
    orv_parsecfg_destroy(&h);
    return 0;
}
