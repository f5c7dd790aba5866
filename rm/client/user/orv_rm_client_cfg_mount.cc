/*
 * The fallback of the configuration reader: a mounted file system at the
 * global mount point is asked for the bind-cache record of its own
 * realm-manager client.
 */
#include <string.h>

#include "common/orv_log.h"
#include "rm/client/orv_rm_client_cfg.h"

// Asks the file system mounted at /orvfs for its own bind-cache record with one ioctl and rewrites
// the caller's configuration to hold that record as its one realm. Open, ioctl and close all go
// through the table this pointer names, so changing the pointer redirects the three together. A
// failed open or ioctl returns 1 before cfg is written, so the caller's earlier contents survive.
const orv_rm_client_cfg_mount_ops_t *orv_rm_client_cfg_mount_ops = &orv_rm_client_cfg_sys_mount_ops;

int orv_rm_client_get_cfg_from_mount(orv_rm_bindcache_config_t *cfg)
{
    const orv_rm_client_cfg_mount_ops_t *ops = orv_rm_client_cfg_mount_ops;
    int err = 0;
    int fd = ops->open_read_only("/orvfs", &err);
    if (fd < 0) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_PRINTONLY,
                "bindcache: error: cannot open /orvfs to read bindcache config: ret=%d errno=%d\n", fd, err);
        return 1;
    }
    // Zeroed first, so a field the ioctl leaves unwritten reads as 0 and not as stack contents.
    orv_rm_bindcache_realm_cfg_t got{};
    int ret = ops->ioctl(fd, ORV_RM_CLIENT_GET_BINDCACHE_CFG, &got, &err);
    if (ret < 0) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_PRINTONLY,
                "bindcache: error: cannot get bindcache config from /orvfs mount: ret=%d errno=%d\n", ret, err);
        ops->close(fd, &err);
        return 1;
    }
    // A failed close is only logged: the record is already in got, so the call still succeeds.
    if ((ret = ops->close(fd, &err)) < 0)
        orv_log(ORV_LOG_WARNING, ORV_LOG_PRINTONLY, "bindcache: warning: cannot close fd %d: ret=%d errno=%d\n", fd,
                ret, err);
    /* The mount's record comes from outside this process: its counts are
     * cut to what the configuration holds. */
    memcpy(cfg->default_realm, got.name, sizeof(cfg->default_realm));
    orv_rm_bindcache_realm_cfg_t *realm = &cfg->realms[0];
    *realm = {};
    memcpy(realm->name, got.name, sizeof(realm->name));
    cfg->nrealms = 1;
    orv_uint32_t nrms = got.nrms;
    // The count bounds the index into both rms arrays below, so it has to be cut before the loop.
    if (nrms > ORV_RM_BINDCACHE_CFG_RMS) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_PRINTONLY,
                "bindcache: warning: /orvfs mount returned ~u mgrs, but I can only use ~u\n", nrms,
                (orv_uint32_t)ORV_RM_BINDCACHE_CFG_RMS);
        nrms = ORV_RM_BINDCACHE_CFG_RMS;
    }
    realm->nrms = nrms;
    for (orv_uint32_t i = 0; i < nrms; i++) {
        const orv_rm_bindcache_rm_cfg_t &from = got.rms[i];
        orv_rm_bindcache_rm_cfg_t &to = realm->rms[i];
        to.mgr_id = from.mgr_id;
        orv_uint32_t naddrs = from.naddrs;
        if (naddrs > ORV_RM_BINDCACHE_CFG_ADDRS) {
            orv_log(ORV_LOG_WARNING, ORV_LOG_PRINTONLY,
                    "bindcache: warning: /orvfs mount returned ~u addrs for ~M, but I can only use ~u\n", naddrs,
                    &from.mgr_id, (orv_uint32_t)ORV_RM_BINDCACHE_CFG_ADDRS);
            naddrs = ORV_RM_BINDCACHE_CFG_ADDRS;
        }
        to.naddrs = naddrs;
        // Only the counted addresses are copied; the remaining slots keep the zeros from the
        // clearing of the realm.
        memcpy(to.addrs, from.addrs, naddrs * sizeof(to.addrs[0]));
    }
    return 0;
}
