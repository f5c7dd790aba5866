/*
 * The storage-manager decoder on 10 million records of nested operations
 * (a begin naming an object, a nested begin, a step, the nested end and
 * the end, 64 operations open at a time) printed to /dev/null, against the
 * same records marked untracked, which the decoder prints without its
 * open-operation table, in the same run (x_untracked: the tracked time
 * over the untracked; table_ns: the table's cost per record).
 */
#include <benchmark/benchmark.h>
#include <string.h>

#include <chrono>
#include <vector>

#include "common/orv_trace_format.h"
#include "utils/trace/orv_logsift.h"
#include "utils/trace/orv_logsift_smm.h"

orv_status_t orv_logsift_lib_smm_start(void);
orv_status_t orv_logsift_lib_smm_stop(void);

namespace {

using clk = std::chrono::steady_clock;
constexpr size_t kRecords = 10000000, kOpen = 64, kSteps = 5;

struct rec {
    orv_uint8_t b[72];
    orv_uint32_t size;
};

/* Step s of operation uniq (RELEASE_CAPS events). */
rec make(orv_uint64_t uniq, size_t s, orv_uint32_t extra_flags, orv_uint32_t secs)
{
    static const orv_uint32_t flags[kSteps] = {ORV_LOGSIFT_SMM_F_BEGIN | ORV_LOGSIFT_SMM_F_OID,
                                               ORV_LOGSIFT_SMM_F_BEGIN_INT, 0, ORV_LOGSIFT_SMM_F_END_INT,
                                               ORV_LOGSIFT_SMM_F_END};
    rec r;
    memset(&r, 0, sizeof r);
    orv_trace_rec_header_t h;
    memset(&h, 0, sizeof h);
    h.event_code = orv_trace_event_code(ORV_TRACE_CODE_SMM, 0, s == 0 ? 550 : 551);
    h.time.ts_sec = secs;
    h.ctxid = 0x1234;
    memcpy(r.b, &h, sizeof h);
    orv_uint16_t f = (orv_uint16_t)(flags[s] | extra_flags);
    memcpy(r.b + 26, &f, 2);
    if (s == 0) {
        orv_uint32_t req = 5;
        orv_stor_obj_id_t oid = {0x0200000000000001ull, uniq, 8};
        memcpy(r.b + 32, &req, 4);
        memcpy(r.b + 40, &uniq, 8);
        memcpy(r.b + 48, &oid, sizeof oid);
        r.size = 72;
    } else {
        memcpy(r.b + (s == 1 ? 40 : 32), &uniq, 8);
        r.size = 48;
    }
    return r;
}

/* kRecords records: kOpen operations advance one step in turn. */
std::vector<rec> records(orv_uint32_t extra_flags)
{
    std::vector<rec> v;
    v.reserve(kRecords);
    for (orv_uint64_t round = 0; v.size() < kRecords; round++)
        for (size_t s = 0; s < kSteps && v.size() < kRecords; s++)
            for (size_t u = 0; u < kOpen && v.size() < kRecords; u++)
                v.push_back(make(round * kOpen + u + 1, s, extra_flags, (orv_uint32_t)(100 + round)));
    return v;
}

double decode(const std::vector<rec> &v)
{
    auto t0 = clk::now();
    for (const rec &r : v)
        benchmark::DoNotOptimize(orv_logsift_process_smm_op(r.b, r.size, ORV_TRUE));
    return std::chrono::duration<double>(clk::now() - t0).count();
}

void BM_LogsiftSmmNestedOperations(benchmark::State &state)
{
    static const std::vector<rec> tracked = records(0), untracked = records(ORV_LOGSIFT_SMM_F_UNTRACKED);
    if (orv_logsift_printf_init("/dev/null", nullptr, ORV_FALSE) != ORV_OK ||
        orv_logsift_create_dump_header(orv_logsift_default_cycles_per_sec) != ORV_OK ||
        orv_logsift_lib_smm_start() != ORV_OK) {
        state.SkipWithError("logsift's output or the decoder did not start");
        return;
    }
    double table = 0, peer = 0;
    for (auto _ : state) {
        table += decode(tracked);
        peer += decode(untracked);
    }
    orv_logsift_lib_smm_stop();
    orv_logsift_free_dump_header();
    orv_logsift_printf_shutdown();
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)kRecords);
    state.counters["x_untracked"] = table / peer;
    state.counters["table_ns"] = (table - peer) * 1e9 / ((double)state.iterations() * (double)kRecords);
}
BENCHMARK(BM_LogsiftSmmNestedOperations)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
