/*
 * 4 KiB simple-object reads and writes through _orv_sam_read and
 * _orv_sam_write (request record, checks, one component command) against
 * the same READ and WRITE commands through _orv_obsd_command, to the same
 * loopback storage device over the same fixed session, in the same run.
 * The realm holds no managers: no call here reaches one.
 */
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <vector>

#include "obsd/client/orv_obsd_client.h"
#include "obsd/common/orv_obsd_res.h"
#include "obsd/user/orv_obsd_static_session.h"
#include "rm/client/orv_rm_client.h"
#include "rm/client/orv_rm_client_bindcache.h"
#include "rm/client/orv_rm_client_bindcache_platform.h"
#include "rpc/sec/orv_sec_init.h"
#include "sim/realm/fm/orv_sim_fm_caps.h"
#include "sim/realm/osd/orv_sim_osd_obj.h"
#include "sim/realm/osd/orv_sim_osd_proc.h"
#include "storage/sam/orv_sam.h"
#include "bench/common/orv_bench_osd_devices.h"

namespace {

// Both benchmarks borrow one device and one object, built on first use by device() and kept until
// the process ends. One hands the storage access manager an object id and a security record whose
// map leads to that object; the other fills a storage command itself and names the object
// directly. A status other than ORV_OK aborts the process, so a reported rate counts successful
// calls only.
constexpr size_t kBytes = 4096;
const orv_uint8_t kRealm[16] = {ORV_REALM_NAME_TAG_ASCII, 'A'};

struct bench_device : orv_bench_osd_object {
    orv_agg_comp_obj_t comp{};
    orv_sam_ccap_t ccap{};
    orv_sam_map_ccaps_t map{};
    orv_sam_obj_sec_t sec{};
};

void prepare(bench_device *b, orv_obsd_command_t *w, orv_obsd_action_t action, void *res)
{
    orv_bench_osd_prepare(b, w, action, res);
}

// The initializer runs once, on the first call, and nothing deletes its result, so the pointers
// kept inside the map stay good for later benchmarks. The object is opened before the map is
// filled because the component and capability records are taken from its ids and capability bytes.
bench_device *device()
{
    static bench_device *d = [] {
        bench_device *b = new bench_device;
        orv_bench_osd_start_device(b);
        orv_status_t st = orv_bench_realm_without_managers(kRealm);
        orv_obsd_set_static_ips_session(ORV_TRUE);
        // If the realm step already failed, the short circuit skips orv_sam_init and the message
        // prints the realm's status; otherwise st takes the result of orv_sam_init.
        if (st != ORV_OK || (st = orv_sam_init()) != ORV_OK) {
            fprintf(stderr, "bench_sam: the start failed with %u\n", (unsigned)st);
            abort();
        }
        orv_bench_osd_open_object(b, kBytes);
        /* The simple file whose one component is that object. */
        b->comp = {b->obj.dev_id, ORV_AGG_COMP_STATE_NORMAL, ORV_AGG_COMP_FLAG_ATTR_STORING, 0, 0};
        // Only the addresses of the capability and holder bytes are kept here, so neither
        // container may be resized while the map is in use.
        b->ccap = {(orv_uint32_t)b->cap.cap.size(), b->cap.cap.data(), b->holder.data()};
        b->map.full_map.map_hdr.avail_state = 1;
        b->map.full_map.map_hdr.obj_id = {0x0200000000000001ull, b->obj.obj_id, b->obj.grp_id};
        b->map.full_map.layout_hdr.type = ORV_AGG_TYPE_SIMPLE;
        b->map.full_map.components = {1, &b->comp};
        b->map.ccaps = {1, &b->ccap};
        b->sec.map_ccaps = &b->map;
        return b;
    }();
    return d;
}

/* range(0): write. */
void BM_sam_simple(benchmark::State &state)
{
    bench_device *d = device();
    const bool write = state.range(0) != 0;
    std::vector<uint8_t> buf(kBytes, 0x33);
    orv_sg_entry_t e = {buf.data(), buf.size(), nullptr};
    orv_uint64_t issued = 0;
    for (auto _ : state) {
        orv_status_t st;
        if (write) {
            // Just the object id is set and the other arguments stay zero; the 4096-byte size
            // reaches the call through the entry e.
            orv_sam_write_args_t wa{};
            wa.obj_id = d->map.full_map.map_hdr.obj_id;
            orv_sam_write_res_t wr{};
            st = _orv_sam_write(0, kRealm, &wa, &d->sec, &e, nullptr, nullptr, nullptr, 0, &wr, nullptr, 0);
        } else {
            orv_sam_read_args_t ra{};
            ra.obj_id = d->map.full_map.map_hdr.obj_id;
            orv_sam_read_res_t rr{};
            st = _orv_sam_read(0, kRealm, &ra, &d->sec, &e, nullptr, nullptr, nullptr, 0, &rr, nullptr, 0);
        }
        if (st != ORV_OK)
            abort();
        issued++;
    }
    state.SetItemsProcessed((int64_t)issued);
    state.SetBytesProcessed((int64_t)(issued * kBytes));
}
BENCHMARK(BM_sam_simple)->ArgNames({"write"})->Arg(0)->Arg(1)->UseRealTime();

/* The same commands through the object-storage client alone. */
void BM_sam_obsd_peer(benchmark::State &state)
{
    bench_device *d = device();
    const bool write = state.range(0) != 0;
    std::vector<uint8_t> buf(kBytes, 0x33);
    orv_sg_entry_t e = {buf.data(), buf.size(), nullptr};
    orv_obsd_command_t *w = new orv_obsd_command_t;
    // Clearing has to come before the wire data is set up, since a later memset would wipe what
    // that call stores in the command.
    memset((void *)w, 0, sizeof *w);
    if (orv_obsd_wire_data_init(w) != ORV_OK)
        abort();
    orv_obsd_cmd_res_t res;
    orv_uint64_t issued = 0;
    for (auto _ : state) {
        // The command is reused, so each pass clears the result and the arguments but not the
        // whole command, whose wire data must last until the loop ends.
        memset(&res, 0, sizeof res);
        memset(&w->cdb.args, 0, sizeof w->cdb.args);
        if (write) {
            w->cdb.args.write.obj_id = d->obj;
            w->cdb.args.write.length = kBytes;
            w->cdb.args.write.data_buffer = &e;
        } else {
            w->cdb.args.read.obj_id = d->obj;
            w->cdb.args.read.length = kBytes;
            res.read.sg = &e;
        }
        prepare(d, w, write ? ORV_OBSD_WRITE : ORV_OBSD_READ, &res);
        if (_orv_obsd_command(w) != ORV_OK)
            abort();
        issued++;
    }
    orv_obsd_wire_data_destroy(w);
    delete w;
    state.SetItemsProcessed((int64_t)issued);
    state.SetBytesProcessed((int64_t)(issued * kBytes));
}
BENCHMARK(BM_sam_obsd_peer)->ArgNames({"write"})->Arg(0)->Arg(1)->UseRealTime();

} // namespace
