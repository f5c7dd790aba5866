/*
 * Printf records: 10 million records of the worker pool's two work
 * messages (five 64-bit and four 64-bit values with a status) printed by
 * logsift's printf decoder to /dev/null against snprintf of the same
 * lines (head, message, source location) written there with fwrite, back
 * to back in one iteration (x_snprintf: the decoder's time over the
 * peer's, goal at most 3).
 */
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <vector>

#include "common/orv_fileio.h"
#include "common/orv_trace_format.h"
#include "utils/trace/orv_logsift.h"
#include "utils/trace/orv_logsift_trace_printf.h"

namespace {

using clk = std::chrono::steady_clock;
constexpr size_t kRecords = 10000000;

// Builds one raw record: the trace header at 0, the count of argument words at 24, the format at
// 28, the source file name at 32, the line at 64 and the arguments from 68. Ten words make 108
// bytes and nine make 104.
std::vector<orv_uint8_t> orv_logsift_printf_bench_rec(orv_uint32_t number, orv_uint32_t format, orv_uint32_t words)
{
    std::vector<orv_uint8_t> b(68 + 4 * words, 0);
    orv_trace_rec_header_t h = {};
    h.event_code = orv_trace_event_code(ORV_TRACE_CODE_PRINTF, 14, number);
    h.time.ts_sec = 1600000000;
    h.ctxid = 0x1234;
    memcpy(b.data(), &h, sizeof(h));
    memcpy(&b[24], &words, 4);
    memcpy(&b[28], &format, 4);
    // The 13 bytes leave out the terminator; the zero-filled vector supplies it.
    memcpy(&b[32], "orv_thpool.cc", 13);
    orv_int32_t line = 188;
    memcpy(&b[64], &line, 4);
    for (orv_uint32_t i = 0; i < words; i++) {
        // Each 64-bit value is two words, high word first, so words 0 and 1 read as 0x5001. In the
        // nine-word record the status is word 8, an even index, and is therefore 0, which prints
        // as Success.
        orv_uint32_t w = i % 2 == 0 ? 0 : 0x5000 + i;
        memcpy(&b[68 + 4 * i], &w, 4);
    }
    return b;
}

void BM_LogsiftPrintfRecordsVsSnprintf(benchmark::State &state)
{
    static bool started = [] {
        orv_fileio_init();
        orv_logsift_printf_init("/dev/null", "/dev/null", ORV_FALSE);
        return true;
    }();
    (void)started;
    const orv_uint32_t U64 = ORV_TRACE_ARG_UINT64, ST = ORV_TRACE_ARG_STATUS;
    // The word count must agree with the format: five 64-bit values take 10 words, four and a
    // status take 8 + 1 = 9.
    std::vector<orv_uint8_t> start = orv_logsift_printf_bench_rec(51, orv_trace_printf_format(U64, U64, U64, U64, U64), 10),
                             done = orv_logsift_printf_bench_rec(52, orv_trace_printf_format(U64, U64, U64, U64, ST), 9);
    FILE *null = fopen("/dev/null", "w");
    double decoder = 0, peer = 0;
    char buf[512];
    for (auto _ : state) {
        auto t0 = clk::now();
        for (size_t i = 0; i < kRecords; i++) {
            // Both messages alternate, from buffers built before the clock starts.
            const std::vector<orv_uint8_t> &r = i % 2 == 0 ? start : done;
            orv_logsift_printf_record(r.data(), (orv_uint32_t)r.size());
        }
        auto t1 = clk::now();
        for (size_t i = 0; i < kRecords; i++) {
            // These literals repeat by hand what the two records hold, so a change to a record's
            // values, time or line must be made here too, or the sides no longer print the same
            // lines.
            int n = i % 2 == 0
                        ? snprintf(buf, sizeof(buf),
                                   "[%u:%09u] PRINTF: (none) 0x%016lx  thpool: thread %lu start work_proc 0x%lx "
                                   "(0x%lx, 0x%lx) wake_cnt=%lu (%s:%d)\n",
                                   1600000000u, 0u, 0x1234ul, 0x5001ul, 0x5003ul, 0x5005ul, 0x5007ul, 0x5009ul,
                                   "orv_thpool.cc", 188)
                        : snprintf(buf, sizeof(buf),
                                   "[%u:%09u] PRINTF: (none) 0x%016lx  thpool: thread %lu done work_proc 0x%lx "
                                   "(0x%lx, 0x%lx) rc=0x%x (%s) (%s:%d)\n",
                                   1600000000u, 0u, 0x1234ul, 0x5001ul, 0x5003ul, 0x5005ul, 0x5007ul, 0u, "Success",
                                   "orv_thpool.cc", 188);
            // n is the full length snprintf wanted, so this relies on a line fitting in buf.
            fwrite(buf, 1, (size_t)n, null);
        }
        auto t2 = clk::now();
        decoder += std::chrono::duration<double>(t1 - t0).count();
        peer += std::chrono::duration<double>(t2 - t1).count();
    }
    fclose(null);
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)kRecords);
    state.counters["x_snprintf"] = decoder / peer;
}
// One iteration is enough, as it already prints 10 million records on each side.
BENCHMARK(BM_LogsiftPrintfRecordsVsSnprintf)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
