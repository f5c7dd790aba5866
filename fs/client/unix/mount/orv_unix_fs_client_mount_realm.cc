/*
 * The realm managers a mount starts from: the device's host, resolved,
 * and the rmlist option's addresses, as the bind-cache configuration the
 * helper's own realm-manager client and the module both use.
 */
#include <stdio.h>
#include <string.h>

#include <string>

#include "common/orv_assert.h"
#include "common/orv_log.h"
#include "common/orv_net_text.h"
#include "fs/client/linux/mount/orv_linux_fs_client_mount.h"
#include "net/orv_net_addr.h"

namespace {

constexpr size_t REALM_NAME_CHARS = 48;

void set_realm_name(orv_uint8_t *dst, const std::string &name)
{
    memset(dst, 0, ORV_REALM_NAME_LEN);
    // The tag byte comes first, then at most 48 characters and a NUL; the memset keeps the bytes
    // after them zero.
    dst[0] = ORV_REALM_NAME_TAG_ASCII;
    snprintf(reinterpret_cast<char *>(dst) + 1, ORV_REALM_NAME_LEN - 1, "%.*s", (int)REALM_NAME_CHARS, name.c_str());
}

bool already_there(const orv_rm_bindcache_realm_cfg_t &realm, const orv_net_addr_t &a)
{
    // Whole address structs are compared, port included, so an address needs its final port before
    // it is looked up here.
    for (orv_uint32_t j = 0; j < realm.nrms; j++)
        for (orv_uint32_t k = 0; k < realm.rms[j].naddrs; k++)
            if (memcmp(&realm.rms[j].addrs[k], &a, sizeof(a)) == 0)
                return true;
    return false;
}

} // namespace

orv_status_t orv_unix_fs_client_mount_set_realm_managers(orv_mount_data_block_t *rec, const char *host,
                                                         orv_net_port_t port)
{
    orv_rm_bindcache_config_t &cfg = rec->bindcache_args;
    orv_rm_bindcache_realm_cfg_t &realm = cfg.realms[0];
    cfg.nrealms = 1;
    realm.nrms = 1;
    orv_net_addr_list_t *resolved = nullptr;
    orv_status_t rc = orv_linux_fs_client_mount_calls()->resolve(host, &resolved);
    if (rc != ORV_OK) {
        orv_printf("%s error: problem contacting the orvfs server \"%s\" (~E)\n", orv_mount_progname, host, rc);
        return rc;
    }
    ORV_ASSERT(resolved != nullptr);
    orv_rm_bindcache_rm_cfg_t &first = realm.rms[0];
    first.mgr_id = 0;
    first.naddrs = 0;
    // The host's addresses all go under one manager; those beyond the array's capacity are
    // dropped.
    for (const orv_net_addr_list_t *l = resolved; l != nullptr && first.naddrs < ORV_RM_BINDCACHE_CFG_ADDRS;
         l = l->next) {
        orv_net_addr_t a = l->addr;
        if ((rc = orv_net_addr_set_port_host_order(&a, port)) != ORV_OK) {
            orv_printf("%s error: unsupported address type for orvfs server \"%s\" (~E)\n", orv_mount_progname, host,
                       rc);
            // The resolved list is released here, so the early return frees it just as the normal
            // path does.
            orv_net_addr_list_free(resolved);
            return rc;
        }
        first.addrs[first.naddrs++] = a;
    }
    orv_net_addr_list_free(resolved);
    for (orv_uint32_t i = 0; i < orv_mount_state.rmlist_count; i++) {
        // The parser has already put ORV_MOUNT_RM_PORT into each entry. Another port must go in
        // before the duplicate test, which compares ports too.
        orv_net_addr_t a = orv_mount_state.rmlist[i];
        /* The list's port unless the run names another. */
        if (port != ORV_MOUNT_RM_PORT)
            (void)orv_net_addr_set_port_host_order(&a, port);
        // Each remaining address becomes a manager of its own. Slot 0 belongs to the device's
        // host, so the list can add at most ORV_MOUNT_RM_ENTRIES - 1 managers.
        if (already_there(realm, a) || realm.nrms >= ORV_MOUNT_RM_ENTRIES)
            continue;
        orv_rm_bindcache_rm_cfg_t &e = realm.rms[realm.nrms++];
        e.mgr_id = 0;
        e.naddrs = 1;
        e.addrs[0] = a;
    }
    orv_net_addr_t numeric;
    const std::string text = host;
    // "alpha.lab" gives "alpha". Without a dot, find returns npos and substr keeps the whole host.
    // A numeric address has no name to take, hence "unknown".
    const std::string name = orv_net_text_to_addr(host, nullptr, nullptr, &numeric) == ORV_OK
                                 ? "unknown"
                                 : text.substr(0, text.find('.'));
    set_realm_name(cfg.default_realm, name);
    set_realm_name(realm.name, name);
    return ORV_OK;
}
