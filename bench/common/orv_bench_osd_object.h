/*
 * A loopback storage device with one 4 KiB-class object on it, for the
 * benchmarks that send commands to a device: the process, its fixed
 * session, a capability minted with the device's secret and the key holder
 * that signs with it, then a group and an object created by commands.
 */
#pragma once

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <vector>

#include "obsd/client/orv_obsd_client.h"
#include "obsd/common/orv_obsd_res.h"
#include "obsd/user/orv_obsd_static_session.h"
#include "sim/realm/fm/orv_sim_fm_caps.h"
#include "sim/realm/osd/orv_sim_osd_obj.h"
#include "sim/realm/osd/orv_sim_osd_proc.h"

inline const std::vector<uint8_t> &orv_bench_osd_secret()
{
    static const std::vector<uint8_t> s = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    return s;
}

struct orv_bench_osd_object {
    orv_sim_osd_proc dev;
    orv_ips_session_id_t sid = 0;
    orv_sim_fm_cap_t cap;
    std::vector<uint8_t> holder = std::vector<uint8_t>(24, 0);
    orv_obsd_obj_id_t obj = {1, 0, 0};
};

/* A command record of the device's session. */
inline void orv_bench_osd_prepare(orv_bench_osd_object *b, orv_obsd_command_t *w, orv_obsd_action_t action, void *res)
{
    w->cdb.action_code = action;
    w->obj_id.dev_id = b->obj.dev_id;
    w->cap_otw = b->cap.cap.data();
    w->cap_otw_length = b->cap.cap.size();
    w->key = b->holder.data();
    w->res = res;
    w->callback = nullptr;
    w->allocated_by_sam = 1;
}

inline void orv_bench_osd_start_device(orv_bench_osd_object *b, uint32_t lun_mib = 64)
{
    if (!b->dev.start(ORV_SIM_OSD_PROGRAM, {{ORV_SIM_OSD_SECRET_KEY, orv_bench_osd_secret()}}, lun_mib))
        abort();
}

/* After the client's start: the session, the capability and the object of
 * `bytes` bytes of 0x5a. */
inline void orv_bench_osd_open_object(orv_bench_osd_object *b, size_t bytes)
{
    orv_net_addr_t a;
    memset(&a, 0, sizeof(a));
    a.type = ORV_NET_ADDR_TYPE_IPV4;
    a.u.ipv4.addr = htonl(INADDR_LOOPBACK);
    a.u.ipv4.port = htons(b->dev.port());
    if (orv_obsd_open_static_ips_session(&a, &b->sid) != ORV_OK)
        abort();
    orv_sim_fm_grant_t g;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    g.expires = ((orv_uint64_t)now.tv_sec + 86400) * 1000000000ull;
    if (!orv_sim_fm_mint(orv_bench_osd_secret(), g, &b->cap))
        abort();
    b->holder[0] = 2;
    memcpy(b->holder.data() + 4, b->cap.key, 20);
    orv_obsd_command_t *w = new orv_obsd_command_t;
    memset((void *)w, 0, sizeof *w);
    if (orv_obsd_wire_data_init(w) != ORV_OK)
        abort();
    orv_obsd_create_group_res_t gr{};
    orv_bench_osd_prepare(b, w, ORV_OBSD_CREATE_GROUP, &gr);
    if (_orv_obsd_command(w) != ORV_OK)
        abort();
    std::vector<uint8_t> data(bytes, 0x5a);
    orv_sg_entry_t e = {data.data(), data.size(), nullptr};
    memset(&w->cdb.args, 0, sizeof w->cdb.args);
    w->cdb.args.create.obj_id = {b->obj.dev_id, gr.group_id, 0};
    w->cdb.args.create.length = bytes;
    w->cdb.args.create.data_buffer = &e;
    orv_obsd_create_res_t cr{};
    orv_bench_osd_prepare(b, w, ORV_OBSD_CREATE, &cr);
    if (_orv_obsd_command(w) != ORV_OK)
        abort();
    b->obj = cr.obj_id;
    orv_obsd_wire_data_destroy(w);
    delete w;
}

/* Runs body over a fresh command record: 0 or the first failure. */
template <typename F> inline orv_status_t orv_bench_osd_with_command(F &&body)
{
    orv_obsd_command_t *w = new orv_obsd_command_t;
    memset((void *)w, 0, sizeof *w);
    orv_status_t rc = orv_obsd_wire_data_init(w);
    if (rc == ORV_OK) {
        rc = body(w);
        orv_obsd_wire_data_destroy(w);
    }
    delete w;
    return rc;
}

/* Makes obj (its device, group and id) hold exactly bytes (and attrs,
 * when given), by commands: the object is removed when there and created
 * again with the bytes, so a shorter content leaves no tail. 0 or the
 * create's failure. */
inline orv_status_t orv_bench_osd_put_object(orv_bench_osd_object *b, const orv_obsd_obj_id_t &obj,
                                             const std::vector<uint8_t> &bytes,
                                             const orv_sm_attr_set_t *attrs = nullptr)
{
    return orv_bench_osd_with_command([&](orv_obsd_command_t *w) {
        w->cdb.args.remove.obj_id = obj;
        orv_obsd_remove_res_t rr{};
        orv_bench_osd_prepare(b, w, ORV_OBSD_REMOVE, &rr);
        (void)_orv_obsd_command(w); /* not there yet: nothing to remove */
        std::vector<uint8_t> data = bytes;
        orv_sg_entry_t e = {data.data(), data.size(), nullptr};
        memset(&w->cdb.args, 0, sizeof w->cdb.args);
        w->cdb.args.create.obj_id = obj;
        w->cdb.args.create.length = data.size();
        w->cdb.args.create.data_buffer = data.empty() ? nullptr : &e;
        w->cdb.args.create.set_attributes = attrs;
        orv_obsd_create_res_t cr{};
        orv_bench_osd_prepare(b, w, ORV_OBSD_CREATE, &cr);
        return _orv_obsd_command(w);
    });
}

/* Sets attrs on obj, by a command: 0 or the command's failure. */
inline orv_status_t orv_bench_osd_set_attrs(orv_bench_osd_object *b, const orv_obsd_obj_id_t &obj,
                                            const orv_sm_attr_set_t *attrs)
{
    return orv_bench_osd_with_command([&](orv_obsd_command_t *w) {
        w->cdb.args.setattr.obj_id = obj;
        w->cdb.args.setattr.set_attributes = attrs;
        orv_obsd_setattr_res_t sr{};
        orv_bench_osd_prepare(b, w, ORV_OBSD_SETATTR, &sr);
        return _orv_obsd_command(w);
    });
}
