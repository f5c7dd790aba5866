/*
 * The whole loopback realm on the realm side (sim/realm/fixture): two
 * realm managers, the policy manager, a file manager, the lock manager and
 * the storage devices, all in this process on the simulation's network, as
 * the realm's own program (sim/realm/proc) starts them; one at a time.
 */
#include <string.h>

#include "rpc/sec/orv_sec_init.h"
#include "sim/realm/fixture/orv_sim_realm_fixture.h"
#include "sim/realm/side/orv_sim_realm_side.h"
#include "storage/sam/raid/orv_sam_raid_config.h"

namespace {

orv_sim_realm_fixture *realm;

} // namespace

orv_status_t orv_sim_realm_side_realm_start(uint32_t devices, uint32_t lun_mib)
{
    if (realm != nullptr)
        return ORV_E_BUSY;
    /* The realm's servers are managers: they serve every protocol a client
     * may call with (the module's is NFS_AUTH_SYS). */
    orv_status_t st = orv_sec_set_binary_type(ORV_SEC_BINARY_MANAGER);
    /* The file managers grant each device the component range of a file
     * range: they need the layouts' geometry. */
    if (st != ORV_OK || (st = orv_sam_raid_config_init()) != ORV_OK)
        return st;
    realm = new orv_sim_realm_fixture;
    orv_sim_realm_fixture_options o;
    o.devices = devices;
    o.devices_here = true;
    /* A client's report of a device's I/O error makes its components
     * unavailable, as a file manager takes it, and a write to an object
     * with a component lost has it rebuilt on another device first (the
     * client writes no degraded object). */
    o.policy.reports_lose_device = true;
    o.policy.rebuild_on_write = true;
    if (lun_mib != 0)
        o.lun_mib = lun_mib;
    if ((st = realm->start(o)) != ORV_OK) {
        orv_sim_realm_side_realm_stop();
        return st;
    }
    /* Its clients may do anything, as a manager lets the superuser. */
    for (orv_sim_fm_state_t *fs : {realm->st1.get(), realm->st2.get()})
        if (fs != nullptr)
            fs->set_access(0xFFFFFFFFu);
    return ORV_OK;
}

void orv_sim_realm_side_realm_stop(void)
{
    if (realm == nullptr)
        return;
    realm->stop();
    delete realm;
    realm = nullptr;
    orv_sam_raid_config_shutdown(nullptr);
}

orv_status_t orv_sim_realm_side_realm_record(const char *mount_point, uint64_t at, void *wire, size_t size)
{
    if (realm == nullptr || size != sizeof(orv_mount_data_block_t_otw_t))
        return ORV_E_INVAL;
    orv_sim_realm_mount_spec spec;
    spec.kind = orv_sim_realm_mount_spec::REALM;
    spec.mount_point = mount_point;
    orv_mount_data_block_t rec;
    return realm->write_record(spec, at, &rec, static_cast<orv_mount_data_block_t_otw_t *>(wire));
}

uint32_t orv_sim_realm_side_realm_devices(void) { return realm != nullptr ? (uint32_t)realm->devices() : 0; }

orv_status_t orv_sim_realm_side_realm_lose_device(uint32_t i)
{
    return realm != nullptr && i < realm->devices() ? realm->lose_device(i) : ORV_E_INVAL;
}

orv_status_t orv_sim_realm_side_realm_restore_device(uint32_t i)
{
    return realm != nullptr && i < realm->devices() ? realm->restore_device(i) : ORV_E_INVAL;
}

orv_status_t orv_sim_realm_side_realm_restart_fm(void)
{
    return realm != nullptr ? realm->restart_file_manager(orv_sim_realm_fixture::FM1) : ORV_E_INVAL;
}
