/*
 * RAID 5 through the storage access manager and the RAID engine, with
 * every component command answered at once by in-memory devices (so the
 * engine's own work is what is measured): 1 MiB full-stripe writes of
 * five components and 64 KiB units against ISA-L's xor_gen computing the
 * same stripes' parity over flat buffers, and 1 MiB reads of the normal
 * object against the same reads with one component lost (each stripe
 * rebuilt from the others), in the same run.
 */
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <vector>

#include "bench/common/orv_bench_osd_devices.h"
#include "storage/sam/orv_sam.h"

#if defined(ORV_BENCH_HAVE_ISAL)
#include <isa-l/raid.h>
#endif

namespace {

constexpr size_t kComps = 5;
constexpr orv_uint32_t kUnit = 65536;
constexpr size_t kWidth = kUnit * (kComps - 1);
constexpr size_t kBytes = 1 << 20; /* four stripes */
const orv_uint8_t kRealm[16] = {ORV_REALM_NAME_TAG_ASCII, 'B', '5'};

/* The devices: one object each, kept in memory. */
std::mutex objects_lock;
std::map<orv_uint64_t, std::vector<unsigned char>> objects;

orv_status_t in_memory_command(orv_obsd_command_t *wd)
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

struct raid5_file {
    orv_agg_comp_obj_t comps[kComps] = {};
    orv_sam_ccap_t ccaps[kComps] = {};
    std::vector<unsigned char> cap = std::vector<unsigned char>(96, 0);
    std::vector<unsigned char> key = std::vector<unsigned char>(64, 0);
    orv_sam_map_ccaps_t map{};
    orv_sam_obj_sec_t sec{};

    void degrade(bool lost)
    {
        map.full_map.map_hdr.avail_state = lost ? ORV_AGG_COMP_STATE_UNAVAILABLE : ORV_AGG_COMP_STATE_NORMAL;
        comps[1].avail_state = lost ? ORV_AGG_COMP_STATE_UNAVAILABLE : ORV_AGG_COMP_STATE_NORMAL;
    }
};

/* While a benchmark of this file runs, the devices are the in-memory
 * ones (the other benchmarks of the program use real ones). */
struct in_memory_devices {
    decltype(orv_sam_obsd_command) saved = orv_sam_obsd_command;
    in_memory_devices() { orv_sam_obsd_command = in_memory_command; }
    ~in_memory_devices() { orv_sam_obsd_command = saved; }
};

raid5_file *file()
{
    static raid5_file *f = [] {
        auto *r = new raid5_file;
        orv_status_t st = orv_bench_realm_without_managers(kRealm);
        orv_obsd_set_static_ips_session(ORV_TRUE);
        if (st != ORV_OK || (st = orv_sam_init()) != ORV_OK) {
            fprintf(stderr, "bench_sam: the start failed with %u\n", (unsigned)st);
            abort();
        }
        r->cap[3] = 1;
        for (size_t i = 0; i < kComps; i++) {
            r->comps[i] = {orv_bench_osd_devices::dev_id(i), ORV_AGG_COMP_STATE_NORMAL,
                           (orv_agg_comp_flag_t)(i == 0 ? ORV_AGG_COMP_FLAG_ATTR_STORING : 0), 0, 0};
            r->ccaps[i] = {(orv_uint32_t)r->cap.size(), r->cap.data(), r->key.data()};
        }
        r->map.full_map.map_hdr.avail_state = ORV_AGG_COMP_STATE_NORMAL;
        r->map.full_map.map_hdr.obj_id = {0x0200000000000001ull, 0x10005, 0x10000};
        r->map.full_map.components = {(orv_rpc_arrdim_t)kComps, r->comps};
        r->map.ccaps = {(orv_rpc_arrdim_t)kComps, r->ccaps};
        r->map.full_map.layout_hdr.type = ORV_AGG_TYPE_RAID5_LEFT;
        r->map.full_map.layout_hdr.hdr.raid5_left = {(orv_uint16_t)kComps, kUnit, 0, 0};
        r->sec.map_ccaps = &r->map;
        return r;
    }();
    return f;
}

orv_status_t write_mib(raid5_file *f, std::vector<unsigned char> &buf)
{
    orv_sg_entry_t e = {buf.data(), buf.size(), nullptr};
    orv_sam_write_args_t wa{};
    wa.obj_id = f->map.full_map.map_hdr.obj_id;
    orv_sam_write_res_t wr{};
    const orv_status_t st = _orv_sam_write(0, kRealm, &wa, &f->sec, &e, nullptr, nullptr, nullptr, 0, &wr, nullptr, 0);
    orv_sam_write_res_t_free(&wr);
    return st;
}

/* 1 MiB at offset 0: four full stripes, one command per component. */
void BM_sam_raid5_full_stripe_write(benchmark::State &state)
{
    raid5_file *f = file();
    in_memory_devices devices;
    std::vector<unsigned char> buf(kBytes, 0x5a);
    for (auto _ : state) {
        const orv_status_t st = write_mib(f, buf);
        if (st != ORV_OK) {
            fprintf(stderr, "bench_sam: RAID 5 write: %u\n", (unsigned)st);
            abort();
        }
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * kBytes));
}
BENCHMARK(BM_sam_raid5_full_stripe_write)->UseRealTime();

#if defined(ORV_BENCH_HAVE_ISAL)
/* The peer: the same four stripes' parity from flat 64 KiB units. */
void BM_sam_raid5_full_stripe_isal_xor_gen_peer(benchmark::State &state)
{
    std::vector<void *> blocks;
    for (size_t i = 0; i < kComps * 4; i++) {
        void *b = aligned_alloc(4096, kUnit);
        memset(b, (int)(0x5a + i), kUnit);
        blocks.push_back(b);
    }
    for (auto _ : state) {
        for (size_t s = 0; s < 4; s++)
            if (xor_gen((int)kComps, (int)kUnit, &blocks[s * kComps]) != 0)
                abort();
        benchmark::DoNotOptimize(blocks[kComps - 1]);
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * kBytes));
    for (void *b : blocks)
        free(b);
}
BENCHMARK(BM_sam_raid5_full_stripe_isal_xor_gen_peer)->UseRealTime();
#endif

/* range(0): component 1 lost. 1 MiB from offset 0. */
void BM_sam_raid5_read(benchmark::State &state)
{
    raid5_file *f = file();
    in_memory_devices devices;
    std::vector<unsigned char> data(kBytes, 0x3c);
    f->degrade(false);
    if (write_mib(f, data) != ORV_OK)
        abort();
    const bool lost = state.range(0) != 0;
    f->degrade(lost);
    std::vector<unsigned char> buf(kBytes);
    orv_sg_entry_t e = {buf.data(), buf.size(), nullptr};
    for (auto _ : state) {
        orv_sam_read_args_t ra{};
        ra.obj_id = f->map.full_map.map_hdr.obj_id;
        orv_sam_read_res_t rr{};
        const orv_status_t st =
            _orv_sam_read(0, kRealm, &ra, &f->sec, &e, nullptr, nullptr, nullptr, 0, &rr, nullptr, 0);
        orv_sam_read_res_t_free(&rr);
        if (st != ORV_OK || buf[kUnit + 5] != 0x3c) {
            fprintf(stderr, "bench_sam: RAID 5 %s read: %u\n", lost ? "degraded" : "normal", (unsigned)st);
            abort();
        }
    }
    f->degrade(false);
    state.SetBytesProcessed((int64_t)(state.iterations() * kBytes));
}
BENCHMARK(BM_sam_raid5_read)->ArgNames({"lost"})->Arg(0)->Arg(1)->UseRealTime();

} // namespace
