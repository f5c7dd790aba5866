/*
 * N loopback storage devices, one process each, with the same object
 * (group and number) on every one, for RAID layouts whose components
 * live on different devices. Commands find their device's session through
 * a stand-in of the bind cache: a table from device id to a session
 * opened up front. A device can be lost (its script drops every session
 * and refuses logins; the stand-in then answers that the host is
 * unreachable) and restored (a new session is opened).
 *
 * Start order: start_devices, then the client's start with the fixed
 * session on (so the client needs no realm manager), then open.
 */
#pragma once

#include <mutex>
#include <vector>

#include "bench/common/orv_bench_osd_object.h"
#include "ips/orv_ips_login.h"
#include "rm/client/orv_rm_client.h"
#include "rm/client/orv_rm_client_bindcache.h"
#include "rm/client/orv_rm_client_bindcache_platform.h"
#include "rm/client/orv_rm_client_bindcache_res.h"
#include "rpc/sec/orv_sec_init.h"
#include "storage/sam/orv_sam.h"

inline constexpr orv_status_t ORV_BENCH_OSD_UNREACHABLE = 9526; /* "orv_qa: host is unreachable" */

/* One realm without managers, for the storage access manager's clients to
 * start (no call of these programs reaches a manager). */
template <size_t N> orv_status_t orv_bench_realm_without_managers(const orv_uint8_t (&realm)[N])
{
    static orv_rm_bindcache_config_t cfg;
    static_assert(N <= sizeof cfg.default_realm);
    cfg = {};
    memcpy(cfg.default_realm, realm, N);
    memcpy(cfg.realms[0].name, realm, N);
    cfg.nrealms = 1;
    const orv_rm_bindcache_ops_t *ops = nullptr;
    orv_status_t st = orv_rm_bindcache_platform_start(nullptr, nullptr, &ops);
    if (st == ORV_OK) {
        orv_rm_client_set_bindcache_platform(ops);
        st = orv_rm_client_bindcache_preinit(&cfg);
    }
    if (st == ORV_OK)
        st = orv_sec_set_binary_type(ORV_SEC_BINARY_UNIX_CLIENT);
    return st;
}

struct orv_bench_osd_devices {
    std::vector<orv_bench_osd_object *> dev;
    std::vector<bool> lost;
    std::mutex m;
    /* Set before start_devices: the devices come from and go back to the
     * process's idle ones (idle()), each taken as it started by its
     * script's "reset" (no session, fault, group or object; numbering
     * from the start), so a test sees the device a fresh process would
     * be, without a process started and ended for each test (that start
     * and exit were a third of the RAID suites' processor time). */
    bool reuse = false;
    uint32_t lun_mib_ = 0;
    orv_obsd_obj_id_t obj{}; /* the object's group and number, on every device */
    decltype(orv_obsd_bindcache_get) saved_get = nullptr;
    decltype(orv_obsd_bindcache_release) saved_release = nullptr;
    decltype(orv_obsd_bindcache_deprecate) saved_deprecate = nullptr;

    static orv_bench_osd_devices *&current()
    {
        static orv_bench_osd_devices *d = nullptr;
        return d;
    }
    static constexpr orv_uint64_t dev_id(size_t i) { return 0x0600000000000100ull + i; }

    ~orv_bench_osd_devices() { close(); }

    /* The process's idle devices, by their LUNs' size; those left at the
     * process's end are stopped then. */
    struct idle_devices {
        std::mutex m;
        std::vector<std::pair<uint32_t, orv_bench_osd_object *>> devs;
        ~idle_devices()
        {
            for (auto &e : devs) {
                e.second->dev.stop();
                delete e.second;
            }
        }
    };
    static idle_devices &idle()
    {
        static idle_devices d;
        return d;
    }

    /* n devices of `lun_mib` MiB of block space each (the objects' store
     * is apart from it; a small one starts faster). */
    void start_devices(size_t n, uint32_t lun_mib = 64)
    {
        lun_mib_ = lun_mib;
        for (size_t i = 0; i < n; i++) {
            orv_bench_osd_object *b = reuse ? take_idle(lun_mib) : nullptr;
            if (b == nullptr) {
                b = new orv_bench_osd_object;
                orv_bench_osd_start_device(b, lun_mib);
            }
            b->obj.dev_id = dev_id(i);
            dev.push_back(b);
            lost.push_back(false);
        }
    }
    /* After the client's start: a session, a capability and an empty object
     * on each device, then the stand-in takes over binding. */
    void open()
    {
        for (size_t i = 0; i < dev.size(); i++) {
            orv_bench_osd_open_object(dev[i], 0);
            dev[i]->obj.dev_id = dev_id(i);
        }
        obj = dev[0]->obj;
        for (orv_bench_osd_object *b : dev)
            if (b->obj.grp_id != obj.grp_id || b->obj.obj_id != obj.obj_id)
                abort();
        current() = this;
        orv_obsd_set_static_ips_session(ORV_FALSE);
        saved_get = orv_obsd_bindcache_get;
        saved_release = orv_obsd_bindcache_release;
        saved_deprecate = orv_obsd_bindcache_deprecate;
        orv_obsd_bindcache_get = get;
        orv_obsd_bindcache_release = release;
        orv_obsd_bindcache_deprecate = deprecate;
    }
    void close()
    {
        if (current() != this)
            return;
        for (size_t i = 0; i < dev.size(); i++)
            if (!lost[i] && i + 1 < dev.size())
                (void)orv_ips_cmd_logout(dev[i]->sid, nullptr, nullptr, nullptr);
        orv_obsd_close_static_ips_session();
        orv_obsd_bindcache_get = saved_get;
        orv_obsd_bindcache_release = saved_release;
        orv_obsd_bindcache_deprecate = saved_deprecate;
        current() = nullptr;
        for (orv_bench_osd_object *b : dev) {
            if (reuse && !b->dev.paused() && b->dev.running()) {
                std::lock_guard<std::mutex> g(idle().m);
                idle().devs.emplace_back(lun_mib_, b);
                continue;
            }
            b->dev.stop();
            delete b;
        }
        dev.clear();
        lost.clear();
    }
    size_t index_of(const orv_bench_osd_object *b) const
    {
        for (size_t i = 0; i < dev.size(); i++)
            if (dev[i] == b)
                return i;
        abort();
    }
    void lose(size_t i)
    {
        {
            std::lock_guard<std::mutex> g(m);
            lost[i] = true;
        }
        if (!dev[i]->dev.script("lose"))
            abort();
    }
    void restore(size_t i)
    {
        if (!dev[i]->dev.script("restore"))
            abort();
        orv_net_addr_t a;
        memset(&a, 0, sizeof(a));
        a.type = ORV_NET_ADDR_TYPE_IPV4;
        a.u.ipv4.addr = htonl(INADDR_LOOPBACK);
        a.u.ipv4.port = htons(dev[i]->dev.port());
        orv_ips_session_id_t sid = 0;
        if (orv_obsd_open_static_ips_session_internal(&a, &sid) != ORV_OK)
            abort();
        std::lock_guard<std::mutex> g(m);
        dev[i]->sid = sid;
        lost[i] = false;
    }
    /* A map of the object over the devices, component i on device i (the
     * first stores attributes); the caller sets the layout header. */
    void fill_map(orv_agg_comp_obj_t *comps, orv_sam_ccap_t *ccaps, orv_sam_map_ccaps_t *map)
    {
        for (size_t i = 0; i < dev.size(); i++) {
            comps[i] = {dev_id(i), ORV_AGG_COMP_STATE_NORMAL,
                        (orv_agg_comp_flag_t)(i == 0 ? ORV_AGG_COMP_FLAG_ATTR_STORING : 0), 0, 0};
            ccaps[i] = {(orv_uint32_t)dev[i]->cap.cap.size(), dev[i]->cap.cap.data(), dev[i]->holder.data()};
        }
        map->full_map.map_hdr.avail_state = 1;
        map->full_map.map_hdr.obj_id = {0x0200000000000001ull, obj.obj_id, obj.grp_id};
        map->full_map.components = {(orv_rpc_arrdim_t)dev.size(), comps};
        map->ccaps = {(orv_rpc_arrdim_t)dev.size(), ccaps};
    }
    /* The first `length` bytes of the object on device i and what follows
     * up to `extra` more (zero where the object ends). */
    std::vector<unsigned char> object_bytes(size_t i, orv_uint64_t length, orv_uint64_t extra)
    {
        std::vector<unsigned char> buf(length + extra, 0);
        orv_sg_entry_t e = {buf.data(), buf.size(), nullptr};
        orv_obsd_command_t *w = new orv_obsd_command_t;
        memset((void *)w, 0, sizeof *w);
        if (orv_obsd_wire_data_init(w) != ORV_OK)
            abort();
        orv_obsd_cmd_res_t res{};
        w->cdb.args.read.obj_id = {dev_id(i), obj.grp_id, obj.obj_id};
        w->cdb.args.read.length = buf.size();
        res.read.sg = &e;
        const orv_status_t st = command(i, ORV_OBSD_READ, w, &res);
        orv_obsd_wire_data_destroy(w);
        delete w;
        if (st != ORV_OK)
            buf.clear();
        return buf;
    }
    /* One command to device i, synchronously: its status. */
    orv_status_t command(size_t i, orv_obsd_action_t action, orv_obsd_command_t *w, void *res)
    {
        orv_bench_osd_prepare(dev[i], w, action, res);
        w->obj_id.dev_id = dev_id(i);
        return _orv_obsd_command(w);
    }

private:
    /* An idle device of that LUN size, reset, its client-side record as a
     * new one's; null when there is none. Reset when taken, not when put
     * back: by now the test that used it has stopped its client, so no
     * session or command of that test comes after. */
    static orv_bench_osd_object *take_idle(uint32_t lun_mib)
    {
        std::lock_guard<std::mutex> g(idle().m);
        auto &v = idle().devs;
        for (size_t i = 0; i < v.size();) {
            if (v[i].first != lun_mib) {
                i++;
                continue;
            }
            orv_bench_osd_object *b = v[i].second;
            v.erase(v.begin() + (long)i);
            if (!b->dev.script("reset")) {
                b->dev.stop();
                delete b;
                continue;
            }
            b->sid = 0;
            b->cap = orv_sim_fm_cap_t();
            b->holder.assign(24, 0);
            b->obj = {1, 0, 0};
            return b;
        }
        return nullptr;
    }
    static orv_status_t get(orv_uint32_t, const orv_uint8_t *, orv_uint64_t *mgr_id, const orv_timespec_t *,
                            const orv_completion_t *, orv_rm_bindcache_res_t *res)
    {
        orv_bench_osd_devices *d = current();
        std::lock_guard g(d->m);
        for (size_t i = 0; i < d->dev.size(); i++)
            if (dev_id(i) == *mgr_id && !d->lost[i]) {
                static int marker;
                res->status = ORV_OK;
                res->mgr_id = *mgr_id;
                res->session_id = d->dev[i]->sid;
                res->binding_entry = &marker;
                return ORV_OK;
            }
        res->status = ORV_BENCH_OSD_UNREACHABLE;
        return ORV_BENCH_OSD_UNREACHABLE;
    }
    static orv_status_t release(orv_rm_bindcache_res_t *res)
    {
        res->binding_entry = nullptr;
        return ORV_OK;
    }
    static orv_status_t deprecate(orv_rm_bindcache_res_t *, const orv_uint8_t *, orv_uint32_t) { return ORV_OK; }
};
