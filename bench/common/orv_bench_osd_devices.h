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
#include "rm/client/orv_rm_client_bindcache_res.h"

inline constexpr orv_status_t ORV_BENCH_OSD_UNREACHABLE = 9526; /* "orv_qa: host is unreachable" */

struct orv_bench_osd_devices {
    std::vector<orv_bench_osd_object *> dev;
    std::vector<bool> lost;
    std::mutex m;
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

    void start_devices(size_t n)
    {
        for (size_t i = 0; i < n; i++) {
            orv_bench_osd_object *b = new orv_bench_osd_object;
            b->obj.dev_id = dev_id(i);
            orv_bench_osd_start_device(b);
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
            b->dev.stop();
            delete b;
        }
        dev.clear();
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
    /* One command to device i, synchronously: its status. */
    orv_status_t command(size_t i, orv_obsd_action_t action, orv_obsd_command_t *w, void *res)
    {
        orv_bench_osd_prepare(dev[i], w, action, res);
        w->obj_id.dev_id = dev_id(i);
        return _orv_obsd_command(w);
    }

private:
    static orv_status_t get(orv_uint32_t, const orv_uint8_t *, orv_uint64_t *mgr_id, const orv_timespec_t *,
                            const orv_completion_t *, orv_rm_bindcache_res_t *res)
    {
        orv_bench_osd_devices *d = current();
        std::lock_guard<std::mutex> g(d->m);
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
