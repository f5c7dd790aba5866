/*
 * Full-stripe writes of parity layouts through the storage access manager
 * and the RAID engine to loopback storage devices (a process each): RAID 5
 * over five components (four data units a stripe) and grouped RAID-N over
 * ten (two groups of five, one or two coding units), 64 KiB units, against
 * the bandwidth one loopback TCP connection carries scaled by k/(k + m),
 * k data and m coding units a stripe: the rate of file data such a layout
 * would reach were the wire all that limited it.
 */
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "bench/orv_bench_write_all.h"
#include "bench/common/orv_bench_osd_devices.h"
#include "storage/sam/orv_sam.h"

namespace {

constexpr size_t kDevices = 10;
constexpr orv_uint32_t kUnit = 65536;
const orv_uint8_t kRealm[16] = {ORV_REALM_NAME_TAG_ASCII, 'B', 'P'};

struct loop_devices {
    orv_bench_osd_devices devs;
    orv_agg_comp_obj_t comps[kDevices] = {};
    orv_sam_ccap_t ccaps[kDevices] = {};
    orv_sam_map_ccaps_t full{};
};

loop_devices *devices()
{
    static loop_devices *d = [] {
        auto *r = new loop_devices;
        orv_status_t st = orv_bench_realm_without_managers(kRealm);
        r->devs.start_devices(kDevices);
        orv_obsd_set_static_ips_session(ORV_TRUE);
        if (st != ORV_OK || (st = orv_sam_init()) != ORV_OK) {
            fprintf(stderr, "bench_sam_raid: the start failed with %u\n", (unsigned)st);
            abort();
        }
        r->devs.open();
        r->devs.fill_map(r->comps, r->ccaps, &r->full);
        return r;
    }();
    return d;
}

/* The first n devices' components under layout h. */
struct loop_file {
    orv_sam_map_ccaps_t map{};
    orv_sam_obj_sec_t sec{};
    loop_file(size_t n, const orv_agg_layout_hdr_t &h)
    {
        loop_devices *d = devices();
        map = d->full;
        map.full_map.components.size = (orv_rpc_arrdim_t)n;
        map.ccaps.count = (orv_uint32_t)n;
        map.full_map.layout_hdr = h;
        sec.map_ccaps = &map;
    }
};

/* range(0): 0 RAID 5; 1 and 2 grouped RAID-N with that many coding units.
 * Four stripes a call. */
void BM_sam_raid_parity_loopback_write(benchmark::State &state)
{
    orv_agg_layout_hdr_t h{};
    size_t n, k;
    if (state.range(0) == 0) {
        n = 5, k = 4;
        h.type = ORV_AGG_TYPE_RAID5_LEFT;
        h.hdr.raid5_left = {(orv_uint16_t)n, kUnit, 0, 0};
    } else {
        const orv_uint8_t F = (orv_uint8_t)state.range(0);
        n = kDevices, k = 5 - F;
        h.type = ORV_AGG_TYPE_GRP_RAIDN_LEFT;
        h.hdr.grp_raidn_left = {(orv_uint16_t)n, kUnit, 5, 4, F, 1};
    }
    static loop_file *files[3] = {};
    loop_file *&f = files[state.range(0)];
    if (f == nullptr)
        f = new loop_file(n, h);
    const size_t bytes = 4 * k * kUnit;
    std::vector<unsigned char> buf(bytes, 0x6b);
    for (auto _ : state) {
        orv_sg_entry_t e = {buf.data(), buf.size(), nullptr};
        orv_sam_write_args_t wa{};
        wa.obj_id = f->map.full_map.map_hdr.obj_id;
        orv_sam_write_res_t wr{};
        const orv_status_t st =
            _orv_sam_write(0, kRealm, &wa, &f->sec, &e, nullptr, nullptr, nullptr, 0, &wr, nullptr, 0);
        orv_sam_write_res_t_free(&wr);
        if (st != ORV_OK) {
            state.SkipWithError(("write: " + std::to_string(st)).c_str());
            break;
        }
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * bytes));
}
BENCHMARK(BM_sam_raid_parity_loopback_write)->ArgNames({"coding"})->Arg(0)->Arg(1)->Arg(2)->UseRealTime();

/* The peer: 1 MiB writes into one loopback TCP connection drained by a
 * reader thread; bytes counted k/(k + m) of what crossed. range(0), (1):
 * k, m. */
void BM_sam_raid_loopback_tcp_peer(benchmark::State &state)
{
    const int64_t k = state.range(0), m = state.range(1);
    int l = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (l < 0 || bind(l, (struct sockaddr *)&a, len) != 0 || listen(l, 1) != 0 ||
        getsockname(l, (struct sockaddr *)&a, &len) != 0) {
        state.SkipWithError("no loopback listener");
        return;
    }
    int c = socket(AF_INET, SOCK_STREAM, 0);
    if (c < 0 || connect(c, (struct sockaddr *)&a, len) != 0) {
        state.SkipWithError("no loopback connection");
        return;
    }
    int s = accept(l, nullptr, nullptr);
    close(l);
    std::thread sink([s] {
        std::vector<char> b(1 << 20);
        while (read(s, b.data(), b.size()) > 0) {
        }
        close(s);
    });
    std::vector<char> buf(1 << 20, 0x6b);
    for (auto _ : state) {
        if (!orv_bench_write_all(c, buf.data(), buf.size())) {
            state.SkipWithError("loopback write failed");
            break;
        }
    }
    close(c);
    sink.join();
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)buf.size() * k / (k + m));
}
BENCHMARK(BM_sam_raid_loopback_tcp_peer)->ArgNames({"k", "m"})->Args({4, 1})->Args({3, 2})->UseRealTime();

} // namespace
