/*
 * 4 KiB READ and WRITE commands through _orv_obsd_command (request
 * function, signature, transport call, translation) against the
 * transport's own READ_10 and WRITE_10 of the same size, to the same
 * loopback storage device over the same fixed session, in the same run.
 * Counters: allocs_per_cmd, the pooled allocator's calls per command (the
 * receive thread's allocations for the command land in the window too),
 * and client_allocs_per_cmd, those made outside the transport call.
 */
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <string.h>
#include <time.h>

#include <vector>

#include "common/orv_mem.h"
#include "common/orv_thread.h"
#include "ips/orv_ips_cdb.h"
#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_cmd_scsi.h"
#include "ips/orv_ips_mem.h"
#include "obsd/client/orv_obsd_client.h"
#include "obsd/common/orv_obsd_res.h"
#include "obsd/user/orv_obsd_static_session.h"
#include "sim/realm/fm/orv_sim_fm_caps.h"
#include "sim/realm/osd/orv_sim_osd_obj.h"
#include "sim/realm/osd/orv_sim_osd_proc.h"
#include "bench/common/orv_bench_osd_object.h"

namespace {

// Object size, buffer size and transfer length all come from this one value. The peer benchmark
// divides it by 512 to get its block count (4096 / 512 = 8), so it has to stay a multiple of 512.
constexpr size_t kBytes = 4096;

using bench_device = orv_bench_osd_object;

void prepare(bench_device *b, orv_obsd_command_t *w, orv_obsd_action_t action, void *res)
{
    orv_bench_osd_prepare(b, w, action, res);
}

// The first caller starts the device, selects the static session and initialises the client. The
// function-local static makes that happen once per process, so later runs of either benchmark get
// the same device and object. Nothing deletes it.
bench_device *device()
{
    static bench_device *d = [] {
        bench_device *b = new bench_device;
        orv_bench_osd_start_device(b);
        orv_obsd_set_static_ips_session(ORV_TRUE);
        if (orv_obsd_init() != ORV_OK)
            abort();
        /* A group and an object of 4 KiB to read and write. */
        orv_bench_osd_open_object(b, kBytes);
        return b;
    }();
    return d;
}

// Syncs the statistics and reads the total under one hold of the lock. The result is a running
// total, not a count for one command, so callers subtract two readings.
orv_uint64_t alloc_calls()
{
    orv_spinlock_lock(&orv_mem_count_alloc_spinlock);
    orv_mem_simple_stats_sync();
    orv_uint64_t n = orv_mem_simple_stats.alloc_calls;
    orv_spinlock_unlock(&orv_mem_count_alloc_spinlock);
    return n;
}

/* The allocator's count as the transport call starts and as it returns:
 * what lies outside the window is the client's own. */
orv_uint64_t at_call, after_call;
// Holds the hook's previous target, which counted_scsi_ext calls through. Calling the hook itself
// from there would recurse.
decltype(orv_obsd_ips_cmd_scsi_ext) real_scsi_ext;

orv_status_t counted_scsi_ext(orv_ips_session_id_t sid, orv_ips_lun_t lun, const orv_ips_buffer_t *cdb,
                              orv_uint32_t flags, orv_uint32_t edtl, orv_uint32_t bdtl, const orv_ips_buffer_t *imm,
                              const orv_sg_entry_t *imm_sg, const orv_ips_callback_t *ucb, const orv_ips_buffer_t *dob,
                              const orv_ips_buffer_t *dib, const orv_sg_entry_t *sgin, const orv_sg_entry_t *sgout,
                              orv_ips_cmd_desc_t *cd, orv_ips_scsi_cmd_results_t *res, orv_ips_tag_t *tag,
                              orv_ips_tag_t *local, const orv_timespec_t *expire);

/* range(0): write. */
void BM_obsd_command(benchmark::State &state)
{
    bench_device *d = device();
    bool write = state.range(0) != 0;
    std::vector<uint8_t> buf(kBytes, 0x33);
    orv_sg_entry_t e = {buf.data(), buf.size(), nullptr};
    orv_obsd_command_t *w = new orv_obsd_command_t;
    memset((void *)w, 0, sizeof *w);
    if (orv_obsd_wire_data_init(w) != ORV_OK)
        abort();
    orv_obsd_cmd_res_t res;
    orv_uint64_t allocs = 0, own = 0, issued = 0;
    // The library may call this function several times while it settles on an iteration count. The
    // hook must therefore be put back after each run: otherwise the next run would save
    // counted_scsi_ext as the real function, and it would call itself without end.
    real_scsi_ext = orv_obsd_ips_cmd_scsi_ext;
    orv_obsd_ips_cmd_scsi_ext = counted_scsi_ext;
    for (auto _ : state) {
        memset(&res, 0, sizeof res);
        // Only the arguments are cleared between commands. Zeroing the whole of w would also wipe
        // what orv_obsd_wire_data_init set up before the loop.
        memset(&w->cdb.args, 0, sizeof w->cdb.args);
        if (write) {
            w->cdb.args.write.obj_id = d->obj;
            w->cdb.args.write.length = kBytes;
            w->cdb.args.write.data_buffer = &e;
        } else {
            w->cdb.args.read.obj_id = d->obj;
            w->cdb.args.read.length = kBytes;
            // A read's scatter entry goes in the result, a write's in the arguments. Both
            // structures are zeroed each pass, so it has to be set again each time.
            res.read.sg = &e;
        }
        prepare(d, w, write ? ORV_OBSD_WRITE : ORV_OBSD_READ, &res);
        // Read after prepare, so allocations made there are not counted.
        orv_uint64_t a0 = alloc_calls();
        if (_orv_obsd_command(w) != ORV_OK)
            abort();
        orv_uint64_t a1 = alloc_calls();
        allocs += a1 - a0;
        // With a0 = 100, at_call = 103, after_call = 108 and a1 = 110, allocs grows by 10 and own
        // by 3 + 2 = 5. This relies on one transport call per command: after a second call,
        // at_call and after_call would describe only the later one, and the first call's
        // allocations would count as the client's.
        own += (at_call - a0) + (a1 - after_call);
        issued++;
    }
    orv_obsd_ips_cmd_scsi_ext = real_scsi_ext;
    orv_obsd_wire_data_destroy(w);
    delete w;
    state.SetItemsProcessed((int64_t)issued);
    state.SetBytesProcessed((int64_t)(issued * kBytes));
    state.counters["allocs_per_cmd"] = issued != 0 ? (double)allocs / (double)issued : 0;
    state.counters["client_allocs_per_cmd"] = issued != 0 ? (double)own / (double)issued : 0;
}
// Real time is used because part of each command runs on other threads, which the calling thread's
// processor time would miss.
BENCHMARK(BM_obsd_command)->ArgNames({"write"})->Arg(0)->Arg(1)->UseRealTime();

orv_status_t counted_scsi_ext(orv_ips_session_id_t sid, orv_ips_lun_t lun, const orv_ips_buffer_t *cdb,
                              orv_uint32_t flags, orv_uint32_t edtl, orv_uint32_t bdtl, const orv_ips_buffer_t *imm,
                              const orv_sg_entry_t *imm_sg, const orv_ips_callback_t *ucb, const orv_ips_buffer_t *dob,
                              const orv_ips_buffer_t *dib, const orv_sg_entry_t *sgin, const orv_sg_entry_t *sgout,
                              orv_ips_cmd_desc_t *cd, orv_ips_scsi_cmd_results_t *res, orv_ips_tag_t *tag,
                              orv_ips_tag_t *local, const orv_timespec_t *expire)
{
    // The two readings sit directly around the forwarded call, and its status is returned
    // unchanged.
    at_call = alloc_calls();
    orv_status_t st = real_scsi_ext(sid, lun, cdb, flags, edtl, bdtl, imm, imm_sg, ucb, dob, dib, sgin, sgout, cd, res,
                                    tag, local, expire);
    after_call = alloc_calls();
    return st;
}

/* The transport's READ_10 or WRITE_10 of 4 KiB on the same session. */
void BM_obsd_ips_peer(benchmark::State &state)
{
    bench_device *d = device();
    bool write = state.range(0) != 0;
    std::vector<uint8_t> buf(kBytes, 0x33);
    // The command block is built once and reused, so building it stays outside the counted window.
    orv_ips_buffer_t cdb = {nullptr, 0};
    if ((write ? orv_ips_cdb_out_write_10(0, 64, kBytes / 512, 0, &cdb)
               : orv_ips_cdb_out_read_10(0, 64, kBytes / 512, 0, &cdb)) != ORV_OK)
        abort();
    orv_ips_cmd_desc_t cd;
    if (orv_ips_cmd_desc_init(&cd) != ORV_OK)
        abort();
    orv_uint64_t allocs = 0, issued = 0;
    for (auto _ : state) {
        orv_ips_scsi_cmd_results_t res;
        memset(&res, 0, sizeof res);
        orv_ips_buffer_t data = {buf.data(), (orv_uint32_t)buf.size()};
        orv_uint32_t imm_len = 0;
        // A write sends up to the session's limit as immediate data: with a limit of 1024, imm_len
        // is 1024, and with 8192 it is 4096. A read, or a limit of 0, leaves it 0 and a null
        // pointer is passed below.
        if (write)
            imm_len = std::min<orv_uint32_t>(data.size, orv_ips_cmd_get_max_imm_data(d->sid, ORV_FALSE));
        orv_ips_buffer_t imm = {buf.data(), imm_len};
        orv_uint32_t flags = write ? ORV_IPS_SCSI_CMD_FLAG_WRITE : ORV_IPS_SCSI_CMD_FLAG_READ;
        orv_uint64_t a0 = alloc_calls();
        orv_status_t st = orv_ips_cmd_scsi(d->sid, 0, &cdb, flags, data.size, 0, imm_len != 0 ? &imm : nullptr, nullptr,
                                           write ? &data : nullptr, write ? nullptr : &data, &cd, &res, nullptr);
        allocs += alloc_calls() - a0;
        // The call can succeed while the device reports an error, so the SCSI status is checked as
        // well.
        if (st != ORV_OK || res.status != 0)
            abort();
        // Returned on each pass, since res goes out of scope here and its buffer pointers would be
        // lost with it.
        orv_ips_mem_scsi_rsp_put(&res.rsp_data, &res.sense_data);
        issued++;
    }
    orv_ips_cdb_free(ORV_IPS_CDB_READ_10, &cdb);
    orv_ips_cmd_desc_destroy(&cd);
    state.SetItemsProcessed((int64_t)issued);
    state.SetBytesProcessed((int64_t)(issued * kBytes));
    state.counters["allocs_per_cmd"] = issued != 0 ? (double)allocs / (double)issued : 0;
}
BENCHMARK(BM_obsd_ips_peer)->ArgNames({"write"})->Arg(0)->Arg(1)->UseRealTime();

} // namespace
