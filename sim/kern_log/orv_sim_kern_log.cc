/* The kernel-log mirroring stand-ins (see orv_sim_kern_log.h). */
#include "sim/kern_log/orv_sim_kern_log.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_shutdown.h"
#include "kern_log/orv_kern_log.h"
#include "kern_log/orv_kern_log_mockup_rpc.h"
#include "net/orv_net_addr.h"
#include "net/orv_net_mem.h"
#include "net/orv_sock.h"
#include "rm/client/orv_rm_client.h"
#include "rm/client/orv_rm_client_bindcache.h"
#include "rm/client/orv_rm_client_bindcache_platform.h"
#include "rpc/sec/orv_sec_rpc.h"

namespace {

// Points the realm-manager client's bind cache, the manager RPC module's address source and the
// mirroring client's credentials at loopback substitutes, and takes them back on stop. These
// settings are process-wide, so a process runs one manager and one bind cache at a time. The bind
// cache comes either from the start and stop pair, which the caller balances, or from the
// realm-manager client start, which leaves the undoing to a shutdown list. bindcache_platform and
// manager_creds record what a start obtained, so a stop after a partial start gives back only
// that.
orv_rm_bindcache_config_t bindcache_cfg;
bool bindcache_platform;
orv_sec_creds_t *manager_creds;
orv_mgr_rpc_opset_reg_t holder; /* a registration that keeps the set */

orv_status_t loopback_only(orv_net_addr_list_t **out)
{
    orv_net_addr_t a;
    // The port stays 0 from the memset, which leaves its choice to the system.
    memset(&a, 0, sizeof(a));
    a.type = ORV_NET_ADDR_TYPE_IPV4;
    a.u.ipv4.addr = htonl(INADDR_LOOPBACK);
    *out = nullptr;
    return orv_net_addr_list_append(out, &a);
}

} // namespace

orv_status_t orv_sim_kern_log_bindcache_start(void)
{
    orv_rm_bindcache_realm_enable = ORV_FALSE;
    // bindcache_cfg is never filled in, so its realm count is 0 and peers are reached by address
    // only.
    orv_status_t rc = orv_rm_client_bindcache_preinit(&bindcache_cfg);
    if (rc != ORV_OK)
        return rc;
    const orv_rm_bindcache_ops_t *ops = nullptr;
    if ((rc = orv_rm_bindcache_platform_start(nullptr, nullptr, &ops)) != ORV_OK)
        return rc;
    bindcache_platform = true;
    orv_rm_client_set_bindcache_platform(ops);
    return ORV_OK;
}

void orv_sim_kern_log_bindcache_stop(void)
{
    orv_rm_bindcache_realm_enable = ORV_TRUE;
    orv_rm_client_bindcache_preinit(nullptr);
    if (bindcache_platform)
        orv_rm_bindcache_platform_stop();
    bindcache_platform = false;
    orv_rm_client_set_bindcache_platform(nullptr);
}

namespace {

void rm_client_stop(void *)
{
    orv_rm_bindcache_realm_enable = ORV_TRUE;
    orv_rm_client_bindcache_preinit(nullptr);
    orv_rm_client_set_bindcache_platform(nullptr);
    orv_rm_bindcache_platform_stop();
}

} // namespace

orv_status_t orv_sim_kern_log_rm_client_start(orv_shutdown_list_t *sl)
{
    static orv_rm_bindcache_config_t cfg;
    cfg = {};
    cfg.default_realm[0] = cfg.realms[0].name[0] = ORV_REALM_NAME_TAG_ASCII;
    cfg.default_realm[1] = cfg.realms[0].name[1] = 'A';
    cfg.nrealms = 1;
    orv_rm_bindcache_realm_enable = ORV_FALSE;
    orv_status_t rc = orv_rm_client_bindcache_preinit(&cfg);
    const orv_rm_bindcache_ops_t *ops = nullptr;
    if (rc != ORV_OK || (rc = orv_rm_bindcache_platform_start(nullptr, nullptr, &ops)) != ORV_OK)
        return rc;
    orv_rm_client_set_bindcache_platform(ops);
    // Once registered, the undoing belongs to sl; if registering fails, nobody else would do it,
    // so it is done here at once. A failure of the client init below therefore returns without
    // cleanup.
    if ((rc = orv_shutdown_proc(sl, nullptr, rm_client_stop, nullptr)) != ORV_OK) {
        rm_client_stop(nullptr);
        return rc;
    }
    return orv_rm_client_init_on_shutdown_list(sl);
}

orv_status_t orv_sim_kern_log_manager_creds(orv_uint64_t mgr_id, orv_sec_creds_t **out)
{
    orv_sec_package_t *package = nullptr;
    orv_status_t rc = orv_sec_get_package_by_prot(ORV_SEC_PROT_LOOPBACK, &package);
    if (rc != ORV_OK)
        return rc;
    orv_identity_t who = {};
    who.type = ORV_IDENTITY_TYPE_MGR_ID;
    who.u.mgr_id = mgr_id;
    return orv_sec_get_creds(package, &who, nullptr, out);
}

orv_status_t orv_sim_kern_log_manager_start(orv_uint64_t mgr_id, orv_shutdown_list_t *sl, orv_uint16_t *port)
{
    // Must come before the registration below, which takes its addresses from this source.
    orv_mgr_rpc_set_addr_source(loopback_only);
    orv_status_t rc = orv_kern_log_init();
    if (rc != ORV_OK)
        return rc;
    if ((rc = orv_sim_kern_log_manager_creds(mgr_id, &manager_creds)) != ORV_OK)
        return rc;
    orv_kern_log_mockup_client_set_creds(manager_creds);
    memset(&holder, 0, sizeof(holder));
    // holder has file scope because the registration outlives this call. Its first address carries
    // the picked port in network byte order, hence the ntohs.
    if ((rc = orv_mgr_rpc_register_opset(&holder, sl, 0, ORV_FALSE, ORV_FALSE)) != ORV_OK)
        return rc;
    *port = (orv_uint16_t)ntohs(holder.addrs->addr.u.ipv4.port);
    return ORV_OK;
}

void orv_sim_kern_log_manager_stop(void)
{
    orv_kern_log_shutdown();
    // The client lets go of the credentials before they are released, so it never holds a stale
    // pointer.
    orv_kern_log_mockup_client_set_creds(nullptr);
    if (manager_creds != nullptr)
        orv_sec_release_creds(manager_creds);
    manager_creds = nullptr;
    orv_mgr_rpc_set_addr_source(nullptr);
}
