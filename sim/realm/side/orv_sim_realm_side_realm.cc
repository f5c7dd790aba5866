/*
 * The whole loopback realm on the realm side (sim/realm/fixture): two
 * realm managers, the policy manager, a file manager, the lock manager and
 * the storage devices, all in this process on the simulation's network, as
 * the realm's own program (sim/realm/proc) starts them; one at a time.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <memory>

#include "rpc/sec/orv_sec_init.h"
#include "sim/realm/fixture/orv_sim_realm_fixture.h"
#include "sim/realm/fm/orv_sim_fm_breaker.h"
#include "sim/realm/side/orv_sim_realm_side.h"
#include "storage/sam/raid/orv_sam_raid_config.h"

namespace {

orv_sim_realm_fixture *realm;
/* The first file manager's callback side, bound to the listener the
 * second client's changes break callbacks through. One change at a time
 * uses it (breaker_m): a change that binds it again, its call failed,
 * stopped the binding another change's call was still on, and both
 * stops unbound it. */
orv_sim_realm_mutex breaker_m;
std::unique_ptr<orv_sim_fm_breaker_t> breaker;
uint32_t breaker_ipv4;
uint16_t breaker_port;

void stop_breaker()
{
    if (breaker != nullptr)
        breaker->stop();
    breaker.reset();
}

/* The breaker bound to the listener at ipv4 and port (a new binding when
 * asked, or when it was bound elsewhere); false when it could not bind. */
bool bound_breaker(uint32_t ipv4, uint16_t port, bool fresh)
{
    if (breaker != nullptr && !fresh && breaker_ipv4 == ipv4 && breaker_port == port)
        return true;
    stop_breaker();
    breaker = std::make_unique<orv_sim_fm_breaker_t>(orv_sim_realm_fixture::FM1, realm->name());
    if (breaker->start(port, ipv4) != ORV_OK) {
        stop_breaker();
        return false;
    }
    breaker_ipv4 = ipv4;
    breaker_port = port;
    return true;
}

/* What call answered on the breaker bound to the listener at ipv4 and
 * port. A call that failed (its connection lost, no answer in time: the
 * binding is spent) goes again on a new binding, as a manager's callback
 * channel resends, a few times at most; a listener that heard it before
 * answers the resend as a callback it no longer knows, or as stale. */
template <typename Call> orv_sim_fm_reply_t sent(uint32_t ipv4, uint16_t port, const Call &call)
{
    constexpr int kSends = 8;
    orv_sim_fm_reply_t r;
    r.rpc_status = ORV_E_UNREACHABLE; /* until one call went out */
    for (int i = 0; i < kSends; i++) {
        if (!bound_breaker(ipv4, port, i > 0))
            continue;
        r = call(*breaker);
        if (r.rpc_status == ORV_OK)
            break;
    }
    return r;
}

/* Whether the listener let go of what a break it answered covered: 0, or
 * a callback it no longer knows (15005). */
bool let_go(const orv_sim_fm_reply_t &r, const char *what, const char *path)
{
    if (r.rpc_status == ORV_OK && (r.status == ORV_OK || r.status == 15005))
        return true;
    fprintf(stderr, "other client: the %s on %s: rpc %d, status %d\n", what, path, (int)r.rpc_status, (int)r.status);
    return false;
}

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
    {
        std::lock_guard<orv_sim_realm_mutex> g(breaker_m);
        stop_breaker();
    }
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

orv_status_t orv_sim_realm_side_realm_fm_second_address(uint32_t ipv4)
{
    if (realm == nullptr)
        return ORV_E_INVAL;
    auto &addrs = realm->realm.mgrs[orv_sim_realm_fixture::FM1].addrs;
    if (addrs.empty())
        return ORV_E_INVAL;
    orv_net_addr_t a = addrs.front();
    a.u.ipv4.addr = ipv4;
    addrs.push_back(a);
    return ORV_OK;
}

int orv_sim_realm_side_realm_other_truncate(const char *path, uint64_t length, uint32_t listener_ipv4,
                                            uint16_t listener_port)
{
    if (realm == nullptr)
        return -EIO;
    orv_sim_fm_state_t *st = nullptr;
    orv_sim_fm_object_t o;
    const int err = realm->resolve(path, &st, &o);
    if (err != 0)
        return err;
    if (o.obj_type == 1)
        return -EISDIR;
    std::lock_guard<orv_sim_realm_mutex> g(breaker_m);
    orv_status_t rc = st->set_length_as_another_client(
        o.obj_id.obj_id, length, [&](const orv_sim_fm_callback_t &c, const orv_stor_obj_id_t &id) {
            orv_sim_fm_break_t b;
            b.cb_id = c.id;
            b.handle = c.handle;
            b.obj_id = id;
            b.event = 3; /* the object's metadata changed */
            b.old_type = c.type;
            b.new_type = 0;
            /* The generation now: a restart may have come between rounds. */
            b.reply_serial.fm_generation = st->generation();
            b.reply_serial.reply_seq = c.reply_seq;
            return let_go(sent(listener_ipv4, listener_port, [&](orv_sim_fm_breaker_t &k) { return k.brk(5, b); }),
                          "break of a callback", path);
        });
    if (rc != ORV_OK)
        return rc == 14072 ? -ENOENT : -EIO;
    return 0;
}
