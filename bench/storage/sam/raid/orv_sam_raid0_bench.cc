/*
 * 1 MiB RAID 0 reads and writes through _orv_sam_read and _orv_sam_write
 * (the RAID engine: segment, stripe, graph, one command per component)
 * against the same transfers sent as one command per component straight
 * through _orv_obsd_command, all four in flight at once, to the same four
 * loopback storage devices (one process each), in the same run.
 */
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "bench/common/orv_bench_osd_devices.h"
#include "storage/sam/orv_sam.h"

namespace {

// Both benchmarks share the devices and the file that file() sets up once, before any timing
// starts. The first makes one blocking call per pass and lets the engine split the transfer by the
// map's layout. The second splits the buffer itself, sends a command to each device and sleeps
// until command_done has counted the last one down. Any failed transfer aborts the process.
constexpr size_t kComps = 4;
constexpr orv_uint32_t kUnit = 65536;
constexpr size_t kBytes = 1 << 20;
const orv_uint8_t kRealm[16] = {ORV_REALM_NAME_TAG_ASCII, 'B'};

struct raid0_file {
    orv_bench_osd_devices devs;
    orv_agg_comp_obj_t comps[kComps] = {};
    orv_sam_ccap_t ccaps[kComps] = {};
    orv_sam_map_ccaps_t map{};
    orv_sam_obj_sec_t sec{};
};

raid0_file *file()
{
    static raid0_file *f = [] {
        raid0_file *r = new raid0_file;
        orv_status_t st = orv_bench_realm_without_managers(kRealm);
        r->devs.start_devices(kComps);
        orv_obsd_set_static_ips_session(ORV_TRUE);
        if (st != ORV_OK || (st = orv_sam_init()) != ORV_OK) {
            fprintf(stderr, "bench_sam_raid: the start failed with %u\n", (unsigned)st);
            abort();
        }
        r->devs.open();
        r->devs.fill_map(r->comps, r->ccaps, &r->map);
        r->map.full_map.layout_hdr.type = ORV_AGG_TYPE_RAID0;
        // Four components with 64 KiB units make a 262144-byte stripe, so the 1 MiB transfer is
        // exactly four stripes. File byte 300000, for example, lies in unit 4 at 37856, which is
        // the second unit of the first component.
        r->map.full_map.layout_hdr.hdr.raid0 = {(orv_uint16_t)kComps, kUnit};
        r->sec.map_ccaps = &r->map;
        /* The file's first MiB exists before anything reads it. */
        std::vector<uint8_t> data(kBytes, 0x44);
        orv_sg_entry_t e = {data.data(), data.size(), nullptr};
        orv_sam_write_args_t wa{};
        wa.obj_id = r->map.full_map.map_hdr.obj_id;
        orv_sam_write_res_t wr{};
        if (_orv_sam_write(0, kRealm, &wa, &r->sec, &e, nullptr, nullptr, nullptr, 0, &wr, nullptr, 0) != ORV_OK)
            abort();
        return r;
    }();
    return f;
}

/* range(0): write. */
void BM_sam_raid0(benchmark::State &state)
{
    raid0_file *f = file();
    const bool write = state.range(0) != 0;
    std::vector<uint8_t> buf(kBytes, 0x33);
    orv_sg_entry_t e = {buf.data(), buf.size(), nullptr};
    orv_uint64_t issued = 0;
    for (auto _ : state) {
        orv_status_t st;
        if (write) {
            orv_sam_write_args_t wa{};
            wa.obj_id = f->map.full_map.map_hdr.obj_id;
            orv_sam_write_res_t wr{};
            st = _orv_sam_write(0, kRealm, &wa, &f->sec, &e, nullptr, nullptr, nullptr, 0, &wr, nullptr, 0);
        } else {
            orv_sam_read_args_t ra{};
            ra.obj_id = f->map.full_map.map_hdr.obj_id;
            orv_sam_read_res_t rr{};
            st = _orv_sam_read(0, kRealm, &ra, &f->sec, &e, nullptr, nullptr, nullptr, 0, &rr, nullptr, 0);
        }
        if (st != ORV_OK) {
            fprintf(stderr, "bench_sam: RAID 0 %s: %u\n", write ? "write" : "read", (unsigned)st);
            abort();
        }
        issued++;
    }
    state.SetItemsProcessed((int64_t)issued);
    state.SetBytesProcessed((int64_t)(issued * kBytes));
}
BENCHMARK(BM_sam_raid0)->ArgNames({"write"})->Arg(0)->Arg(1)->UseRealTime();

/* The four component commands of the same transfer, in flight together. */
struct in_flight {
    std::mutex m;
    std::condition_variable cv;
    size_t left = 0;
    // Holds the last failure reported; a later success does not overwrite it, so the waiter sees
    // that some command of the pass failed.
    orv_status_t st = ORV_OK;
};

void command_done(orv_obsd_command_t *, void *arg1, void *, orv_status_t st)
{
    auto *w = static_cast<in_flight *>(arg1);
    std::lock_guard g(w->m);
    if (st != ORV_OK)
        w->st = st;
    // The notify happens with the mutex still held because the in_flight lives on the waiter's
    // stack: the waiter cannot leave its wait and destroy the condition variable until this guard
    // lets go.
    if (--w->left == 0)
        w->cv.notify_all();
}

void BM_sam_raid0_obsd_peer(benchmark::State &state)
{
    raid0_file *f = file();
    const bool write = state.range(0) != 0;
    const size_t part = kBytes / kComps; /* 1 MiB is four rows: each component's part is one range */
    std::vector<uint8_t> buf(kBytes, 0x33);
    std::vector<orv_sg_entry_t> e(kComps);
    std::vector<orv_obsd_command_t *> w(kComps);
    std::vector<orv_obsd_cmd_res_t> res(kComps);
    for (size_t i = 0; i < kComps; i++) {
        // Each device gets one contiguous quarter of the buffer, so component 1 takes bytes 262144
        // to 524287. The amount per device matches the RAID 0 transfer, but the units are not
        // interleaved.
        e[i] = {buf.data() + i * part, part, nullptr};
        w[i] = new orv_obsd_command_t;
        memset((void *)w[i], 0, sizeof *w[i]);
        if (orv_obsd_wire_data_init(w[i]) != ORV_OK)
            abort();
    }
    orv_uint64_t issued = 0;
    for (auto _ : state) {
        in_flight fl;
        // The full count is set before the first send; counting up per send would let an early
        // completion reach zero while other commands were still to go out.
        fl.left = kComps;
        for (size_t i = 0; i < kComps; i++) {
            memset(&res[i], 0, sizeof res[i]);
            memset(&w[i]->cdb.args, 0, sizeof w[i]->cdb.args);
            const orv_obsd_obj_id_t id = {orv_bench_osd_devices::dev_id(i), f->devs.obj.grp_id, f->devs.obj.obj_id};
            if (write) {
                w[i]->cdb.args.write.obj_id = id;
                w[i]->cdb.args.write.length = part;
                w[i]->cdb.args.write.data_buffer = &e[i];
            } else {
                w[i]->cdb.args.read.obj_id = id;
                w[i]->cdb.args.read.length = part;
                res[i].read.sg = &e[i];
            }
            orv_bench_osd_prepare(f->devs.dev[i], w[i], write ? ORV_OBSD_WRITE : ORV_OBSD_READ, &res[i]);
            w[i]->obj_id.dev_id = id.dev_id;
            w[i]->callback = command_done;
            w[i]->callback_arg1 = &fl;
            orv_status_t st = _orv_obsd_command(w[i]);
            // ORV_E_IN_PROGRESS leaves the completion to the callback. Any other status, ORV_OK
            // included, is counted here instead, so each command lowers left once; missing one
            // would make the wait below endless.
            if (st != ORV_E_IN_PROGRESS)
                command_done(w[i], &fl, nullptr, st);
        }
        std::unique_lock g(fl.m);
        // The predicate is tested before sleeping, so completions that all arrived earlier are not
        // missed. Passing this point also frees the entries, results and commands for the next
        // pass.
        fl.cv.wait(g, [&] { return fl.left == 0; });
        if (fl.st != ORV_OK)
            abort();
        issued++;
    }
    for (orv_obsd_command_t *c : w) {
        orv_obsd_wire_data_destroy(c);
        delete c;
    }
    state.SetItemsProcessed((int64_t)issued);
    state.SetBytesProcessed((int64_t)(issued * kBytes));
}
// Wall-clock time is used because the transfer is carried out largely by the device processes,
// whose work the benchmark thread's CPU time would leave out.
BENCHMARK(BM_sam_raid0_obsd_peer)->ArgNames({"write"})->Arg(0)->Arg(1)->UseRealTime();

} // namespace
