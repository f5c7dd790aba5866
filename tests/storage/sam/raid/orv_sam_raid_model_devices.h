/*
 * The devices of the byte-exact model runs: N loopback storage devices,
 * one process each, every one holding the component object of the file
 * (the same group and object number on each), reached through a
 * bind-cache double that gives each component's device id its own
 * transport session. A device is lost and restored through its script:
 * while lost its sessions are gone and logins are refused, so commands to
 * it fail (after the client's bounded retries) and its object is kept.
 *
 * Use: the OSD client started on its fixed-session setting (so without the
 * realm-manager client) over the test runtime, then start(n), which turns
 * the fixed session off (stop() turns it back on for the client's stop);
 * components are device ids dev_id(0..n-1), the capability and
 * key of every component are cap()/key(). While the devices run, the OSD
 * client's bind-cache calls and its retry sleep are the doubles here.
 * Header-only, so any suite that links the loopback device can use it.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "bench/common/orv_bench_osd_object.h"
#include "ips/orv_ips_login.h"

namespace orv_test_raid {

struct model_devices {
    static constexpr orv_uint64_t kFirstDev = 0x0600000000000001ull;

    struct device {
        orv_sim_osd_proc proc;
        orv_net_addr_t addr{};
        orv_ips_session_id_t sid = 0;
        bool lost = false;
    };
    std::vector<std::unique_ptr<device>> devs;
    std::mutex m; /* sids and lost flags: commands look them up on any thread */
    orv_sim_fm_cap_t capability;
    std::vector<uint8_t> holder = std::vector<uint8_t>(24, 0);
    orv_obsd_object_group_id_t group_id = 0;
    orv_obsd_object_id_t object_id = 0;

    static model_devices *&current()
    {
        static model_devices *c = nullptr;
        return c;
    }
    decltype(orv_obsd_bindcache_get) saved_get = nullptr;
    decltype(orv_obsd_bindcache_release) saved_release = nullptr;
    decltype(orv_obsd_bindcache_deprecate) saved_deprecate = nullptr;
    decltype(orv_obsd_sleep) saved_sleep = nullptr;

    orv_uint64_t dev_id(unsigned i) const { return kFirstDev + i; }
    const uint8_t *cap() const { return capability.cap.data(); }
    orv_uint32_t cap_length() const { return (orv_uint32_t)capability.cap.size(); }
    const uint8_t *key() const { return holder.data(); }

    /* n devices, each with an object of `bytes` zero bytes. */
    void start(unsigned n, size_t bytes)
    {
        current() = this;
        saved_get = orv_obsd_bindcache_get;
        saved_release = orv_obsd_bindcache_release;
        saved_deprecate = orv_obsd_bindcache_deprecate;
        saved_sleep = orv_obsd_sleep;
        orv_obsd_bindcache_get = get;
        orv_obsd_bindcache_release = [](orv_rm_bindcache_res_t *) -> orv_status_t { return ORV_OK; };
        orv_obsd_bindcache_deprecate = [](orv_rm_bindcache_res_t *, const orv_uint8_t *, orv_uint32_t) -> orv_status_t {
            return ORV_OK;
        };
        orv_obsd_sleep = [](const orv_timespec_t *) {};
        orv_obsd_set_static_ips_session(ORV_FALSE);
        orv_sim_fm_grant_t g;
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        g.expires = ((orv_uint64_t)now.tv_sec + 86400) * 1000000000ull;
        ASSERT_TRUE(orv_sim_fm_mint(orv_bench_osd_secret(), g, &capability));
        holder[0] = 2;
        memcpy(holder.data() + 4, capability.key, 20);
        for (unsigned i = 0; i < n; i++) {
            devs.push_back(std::make_unique<device>());
            device &d = *devs.back();
            ASSERT_TRUE(d.proc.start(ORV_SIM_OSD_PROGRAM, {{ORV_SIM_OSD_SECRET_KEY, orv_bench_osd_secret()}}, 64));
            d.addr.type = ORV_NET_ADDR_TYPE_IPV4;
            d.addr.u.ipv4.addr = htonl(INADDR_LOOPBACK);
            d.addr.u.ipv4.port = htons(d.proc.port());
            ASSERT_EQ(ORV_OK, orv_obsd_open_static_ips_session_internal(&d.addr, &d.sid));
            orv_obsd_object_group_id_t grp = 0;
            orv_obsd_object_id_t obj = 0;
            make_object(i, bytes, &grp, &obj);
            if (i == 0) {
                group_id = grp;
                object_id = obj;
            }
            /* Fresh devices number alike: one id names every component. */
            ASSERT_EQ(group_id, grp);
            ASSERT_EQ(object_id, obj);
        }
    }

    void stop()
    {
        for (auto &d : devs) {
            if (d->sid != 0)
                orv_ips_cmd_logout(d->sid, nullptr, nullptr, nullptr);
            d->proc.stop();
        }
        devs.clear();
        if (saved_get != nullptr) {
            orv_obsd_bindcache_get = saved_get;
            orv_obsd_bindcache_release = saved_release;
            orv_obsd_bindcache_deprecate = saved_deprecate;
            orv_obsd_sleep = saved_sleep;
            saved_get = nullptr;
        }
        orv_obsd_set_static_ips_session(ORV_TRUE);
        current() = nullptr;
    }

    void lose(unsigned i)
    {
        ASSERT_TRUE(devs[i]->proc.script("lose"));
        std::lock_guard<std::mutex> g(m);
        devs[i]->lost = true;
        devs[i]->sid = 0; /* the device dropped it */
    }
    void restore(unsigned i)
    {
        ASSERT_TRUE(devs[i]->proc.script("restore"));
        orv_ips_session_id_t sid = 0;
        ASSERT_EQ(ORV_OK, orv_obsd_open_static_ips_session_internal(&devs[i]->addr, &sid));
        std::lock_guard<std::mutex> g(m);
        devs[i]->lost = false;
        devs[i]->sid = sid;
    }

    /* One command to component i, waited for: its status. */
    orv_status_t command(unsigned i, orv_obsd_action_t action, orv_obsd_cmd_args_t args, void *res)
    {
        orv_obsd_command_t *w = new orv_obsd_command_t;
        memset((void *)w, 0, sizeof *w);
        EXPECT_EQ(ORV_OK, orv_obsd_wire_data_init(w));
        w->cdb.action_code = action;
        w->cdb.args = args;
        w->obj_id.dev_id = dev_id(i);
        w->cap_otw = cap();
        w->cap_otw_length = cap_length();
        w->key = key();
        w->res = res;
        w->allocated_by_sam = 1;
        const orv_status_t st = _orv_obsd_command(w);
        orv_obsd_wire_data_destroy(w);
        delete w;
        return st;
    }
    /* Component i's bytes [0, length) as its device holds them (fewer
     * when the object is shorter); empty when the device cannot be read. */
    std::vector<uint8_t> bytes(unsigned i, size_t length)
    {
        std::vector<uint8_t> out(length, 0);
        orv_sg_entry_t e = {out.data(), length, nullptr};
        orv_obsd_cmd_args_t a;
        memset((void *)&a, 0, sizeof a);
        a.read.obj_id = {dev_id(i), group_id, object_id};
        a.read.length = length;
        orv_obsd_cmd_res_t r;
        memset((void *)&r, 0, sizeof r);
        r.read.sg = &e;
        if (command(i, ORV_OBSD_READ, a, &r) != ORV_OK || r.read.status != 0)
            return {};
        out.resize(r.read.length);
        return out;
    }

private:
    void make_object(unsigned i, size_t bytes, orv_obsd_object_group_id_t *grp, orv_obsd_object_id_t *obj)
    {
        orv_obsd_cmd_args_t a;
        memset((void *)&a, 0, sizeof a);
        orv_obsd_create_group_res_t gr{};
        ASSERT_EQ(ORV_OK, command(i, ORV_OBSD_CREATE_GROUP, a, &gr));
        std::vector<uint8_t> data(bytes, 0);
        orv_sg_entry_t e = {data.data(), data.size(), nullptr};
        memset((void *)&a, 0, sizeof a);
        a.create.obj_id = {dev_id(i), gr.group_id, 0};
        a.create.length = bytes;
        a.create.data_buffer = bytes != 0 ? &e : nullptr;
        orv_obsd_create_res_t cr{};
        ASSERT_EQ(ORV_OK, command(i, ORV_OBSD_CREATE, a, &cr));
        *grp = cr.obj_id.grp_id;
        *obj = cr.obj_id.obj_id;
    }

    static orv_status_t get(orv_uint32_t, const orv_uint8_t *, orv_uint64_t *mgr_id, const orv_timespec_t *,
                            const orv_completion_t *, orv_rm_bindcache_res_t *res)
    {
        model_devices *md = current();
        memset((void *)res, 0, sizeof *res);
        res->mgr_id = *mgr_id;
        std::lock_guard<std::mutex> g(md->m);
        const orv_uint64_t i = *mgr_id - kFirstDev;
        if (*mgr_id < kFirstDev || i >= md->devs.size()) {
            res->status = ORV_E_NOT_FOUND;
        } else if (md->devs[i]->lost) {
            /* A lost device refuses the login the bind cache would try. */
            orv_ips_session_id_t sid = 0;
            res->status = orv_obsd_open_static_ips_session_internal(&md->devs[i]->addr, &sid);
            if (res->status == ORV_OK) {
                orv_ips_cmd_logout(sid, nullptr, nullptr, nullptr);
                res->status = ORV_E_NOT_FOUND;
            }
        } else {
            res->session_id = md->devs[i]->sid;
        }
        return ORV_OK;
    }
};

} // namespace orv_test_raid
