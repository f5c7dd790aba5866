/*
 * In-memory devices for the storage access manager's RAID benchmarks:
 * every component command is answered at once from one buffer per device
 * (so the engine's own work is what is measured), and a striped file over
 * N of them, started once per program.
 */
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "bench/common/orv_bench_osd_devices.h"
#include "storage/sam/orv_sam.h"

namespace orv_bench_sam {

/* The devices: one object each, kept in memory. */
inline std::mutex objects_lock;
inline std::map<orv_uint64_t, std::vector<unsigned char>> objects;

inline orv_status_t in_memory_command(orv_obsd_command_t *wd)
{
    auto *res = static_cast<orv_obsd_cmd_res_t *>(wd->res);
    std::lock_guard<std::mutex> g(objects_lock);
    std::vector<unsigned char> &obj = objects[wd->obj_id.dev_id];
    switch (wd->cdb.action_code) {
    case ORV_OBSD_READ: {
        orv_uint64_t at = wd->cdb.args.read.starting_byte, left = wd->cdb.args.read.length;
        for (orv_sg_entry_t *e = res->read.sg; e != nullptr && left != 0; e = e->next) {
            const size_t k = e->chunk_size < left ? e->chunk_size : (size_t)left;
            const size_t have = at < obj.size() ? std::min(k, (size_t)(obj.size() - at)) : 0;
            if (e->buffer != nullptr) {
                memcpy(e->buffer, obj.data() + (have != 0 ? at : 0), have);
                memset(static_cast<char *>(e->buffer) + have, 0, k - have);
            }
            at += k;
            left -= k;
        }
        res->read.length = wd->cdb.args.read.length;
        res->read.status = 0;
        return ORV_OK;
    }
    case ORV_OBSD_WRITE: {
        orv_uint64_t at = wd->cdb.args.write.starting_byte, total = 0;
        for (const orv_sg_entry_t *e = wd->cdb.args.write.data_buffer; e != nullptr; e = e->next)
            total += e->chunk_size;
        if (obj.size() < at + total)
            obj.resize(at + total);
        for (const orv_sg_entry_t *e = wd->cdb.args.write.data_buffer; e != nullptr; e = e->next) {
            memcpy(obj.data() + at, e->buffer, e->chunk_size);
            at += e->chunk_size;
        }
        res->write.word = total;
        res->write.status = 0;
        return ORV_OK;
    }
    default:
        return ORV_OK;
    }
}

/* While a benchmark using them runs, the devices are the in-memory ones
 * (the other benchmarks of the program use real ones). */
struct in_memory_devices {
    decltype(orv_sam_obsd_command) saved = orv_sam_obsd_command;
    in_memory_devices() { orv_sam_obsd_command = in_memory_command; }
    ~in_memory_devices() { orv_sam_obsd_command = saved; }
};

inline const orv_uint8_t kRealm[16] = {ORV_REALM_NAME_TAG_ASCII, 'B', '5'};

/* The storage access manager, started once for every such file. */
inline void start_once(const orv_uint8_t (&realm)[16])
{
    static const bool started = [&] {
        orv_status_t st = orv_bench_realm_without_managers(realm);
        orv_obsd_set_static_ips_session(ORV_TRUE);
        if (st != ORV_OK || (st = orv_sam_init()) != ORV_OK) {
            fprintf(stderr, "bench_sam: the start failed with %u\n", (unsigned)st);
            abort();
        }
        return true;
    }();
    (void)started;
}

/* A file over n in-memory devices with the given layout. */
struct memory_file {
    std::vector<orv_agg_comp_obj_t> comps;
    std::vector<orv_sam_ccap_t> ccaps;
    std::vector<unsigned char> cap = std::vector<unsigned char>(96, 0);
    std::vector<unsigned char> key = std::vector<unsigned char>(64, 0);
    orv_sam_map_ccaps_t map{};
    orv_sam_obj_sec_t sec{};

    /* File `obj_id` (0, 1, ...: each on devices of its own). */
    memory_file(size_t n, const orv_agg_layout_hdr_t &hdr, orv_uint64_t obj_id) : comps(n), ccaps(n)
    {
        start_once(kRealm);
        cap[3] = 1;
        for (size_t i = 0; i < n; i++) {
            comps[i] = {orv_bench_osd_devices::dev_id(i + obj_id * 64), ORV_AGG_COMP_STATE_NORMAL,
                        (orv_agg_comp_flag_t)(i == 0 ? ORV_AGG_COMP_FLAG_ATTR_STORING : 0), 0, 0};
            ccaps[i] = {(orv_uint32_t)cap.size(), cap.data(), key.data()};
        }
        map.full_map.map_hdr.avail_state = ORV_AGG_COMP_STATE_NORMAL;
        map.full_map.map_hdr.obj_id = {0x0200000000000001ull, 0x10005 + obj_id, 0x10000};
        map.full_map.components = {(orv_rpc_arrdim_t)n, comps.data()};
        map.ccaps = {(orv_rpc_arrdim_t)n, ccaps.data()};
        map.full_map.layout_hdr = hdr;
        sec.map_ccaps = &map;
    }
    /* The first `lost` components unavailable (none: the object normal). */
    void degrade(size_t lost)
    {
        map.full_map.map_hdr.avail_state = lost != 0 ? ORV_AGG_COMP_STATE_UNAVAILABLE : ORV_AGG_COMP_STATE_NORMAL;
        for (size_t i = 0; i < comps.size(); i++)
            comps[i].avail_state = i >= 1 && i <= lost ? ORV_AGG_COMP_STATE_UNAVAILABLE : ORV_AGG_COMP_STATE_NORMAL;
    }
    orv_status_t write(std::vector<unsigned char> &buf, orv_uint64_t offset = 0)
    {
        orv_sg_entry_t e = {buf.data(), buf.size(), nullptr};
        orv_sam_write_args_t wa{};
        wa.obj_id = map.full_map.map_hdr.obj_id;
        wa.offset = offset;
        orv_sam_write_res_t wr{};
        const orv_status_t st = _orv_sam_write(0, kRealm, &wa, &sec, &e, nullptr, nullptr, nullptr, 0, &wr,
                                               nullptr, 0);
        orv_sam_write_res_t_free(&wr);
        return st;
    }
    orv_status_t read(std::vector<unsigned char> &buf, orv_uint64_t offset = 0)
    {
        orv_sg_entry_t e = {buf.data(), buf.size(), nullptr};
        orv_sam_read_args_t ra{};
        ra.obj_id = map.full_map.map_hdr.obj_id;
        ra.offset = offset;
        orv_sam_read_res_t rr{};
        const orv_status_t st =
            _orv_sam_read(0, kRealm, &ra, &sec, &e, nullptr, nullptr, nullptr, 0, &rr, nullptr, 0);
        orv_sam_read_res_t_free(&rr);
        return st;
    }
};

} // namespace orv_bench_sam
