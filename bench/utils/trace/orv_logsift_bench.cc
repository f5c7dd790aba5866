/*
 * logsift's decoding speed: 64 MiB of comint and scheduler records decoded
 * to /dev/null against the C library's fprintf writing the same lines
 * (x_fprintf: logsift's time over fprintf's, goal at most 3), and the
 * framing search at -R 3 over 5 MiB of garbage against the plain decode of
 * 5 MiB of records (x_decode). Each pair runs back to back in one
 * iteration, so that both sides see the same machine load.
 */
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_fileio.h"
#include "common/orv_trace_format.h"
#include "utils/trace/orv_logsift.h"

namespace {

using clk = std::chrono::steady_clock;

// Owns the three input files on disk and keeps the 64 MiB of records in memory too, where the
// fprintf side reads them. The files are removed when the static instance is destroyed at exit.
struct orv_logsift_bench_files {
    std::string records;       /* 64 MiB */
    std::string records_5mib;
    std::string garbage;       /* 5 MiB */
    std::vector<orv_uint8_t> bytes;

    orv_logsift_bench_files()
    {
        // The process id keeps the files of simultaneous runs apart.
        std::string base = "/tmp/orv_logsift_bench." + std::to_string(getpid());
        records = base + ".rec";
        records_5mib = base + ".rec5";
        garbage = base + ".garbage";
        orv_comint_trace_status_t c;
        memset(&c, 0, sizeof(c));
        c.h.hdr.event_code = orv_trace_event_code(ORV_TRACE_CODE_COMINT, 0, ORV_COMINT_TRACE_STATUS);
        c.h.hdr.ctxid = 0x1234;
        c.h.event_code = 8;
        c.h.line = 77;
        c.h.thread_id = 0x7f001234;
        orv_sched_trace_alt_dispatch_t s;
        memset(&s, 0, sizeof(s));
        s.h.hdr.event_code = orv_trace_event_code(ORV_TRACE_CODE_SCHED, 0, ORV_SCHED_TRACE_ALT_DISPATCH);
        s.h.hdr.ctxid = 0x5678;
        s.h.event_code = 4;
        s.h.line = 88;
        s.h.thread_id = 0x7f005678;
        s.proc = 0x401000;
        s.flags = 5;
        // Appends one comint and one scheduler record per round until 64 MiB is reached. A pair
        // takes 120 bytes, a size the fprintf loop relies on, so this stops after 559241 pairs, 56
        // bytes past 64 MiB.
        for (orv_uint32_t i = 0; bytes.size() < (64u << 20); i++) {
            // The seconds advance once per 1000 pairs: pair 1500 is stamped 1001 s, with 500 ns in
            // the first record and 1000 ns in the second.
            c.h.hdr.time.ts_sec = s.h.hdr.time.ts_sec = 1000 + i / 1000;
            c.h.hdr.time.ts_nsec = i % 1000;
            s.h.hdr.time.ts_nsec = i % 1000 + 500;
            bytes.insert(bytes.end(), (orv_uint8_t *)&c, (orv_uint8_t *)&c + sizeof(c));
            bytes.insert(bytes.end(), (orv_uint8_t *)&s, (orv_uint8_t *)&s + sizeof(s));
        }
        write(records, bytes.data(), bytes.size());
        // Cut to a multiple of 120, so that the file ends on a whole pair and the plain decode
        // meets no partial record.
        write(records_5mib, bytes.data(), ORV_LOGSIFT_BUF_SIZE - ORV_LOGSIFT_BUF_SIZE % 120);
        std::vector<orv_uint8_t> g(ORV_LOGSIFT_BUF_SIZE);
        // A xorshift generator with a fixed seed makes the same garbage in each run. The seed must
        // not be zero, because zero would stay zero through every shift.
        orv_uint64_t x = 88172645463325252ull;
        for (auto &b : g) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            b = (orv_uint8_t)x;
        }
        write(garbage, g.data(), g.size());
    }
    ~orv_logsift_bench_files()
    {
        unlink(records.c_str());
        unlink(records_5mib.c_str());
        unlink(garbage.c_str());
    }
    static void write(const std::string &name, const void *p, size_t n)
    {
        FILE *f = fopen(name.c_str(), "wb");
        fwrite(p, 1, n, f);
        fclose(f);
    }
};

// The first call writes the files. Callers reach it before orv_logsift_bench_run or
// orv_fprintf_bench_run reads its clock, so that work stays out of both ratios.
orv_logsift_bench_files &files()
{
    static orv_logsift_bench_files f;
    return f;
}

void orv_logsift_bench_start()
{
    // Both benchmarks call this, and the static's initializer makes the setup run once per
    // process.
    static bool started = [] {
        orv_fileio_init();
        orv_logsift_ecode_to_string_init();
        orv_logsift_printf_init("/dev/null", "/dev/null", ORV_FALSE);
        orv_logsift_load_libs(nullptr);
        orv_logsift_num_verify = 10;
        cycles_per_second_arg = 851937643;
        return true;
    }();
    (void)started;
}

/* Seconds of one logsift run over name at reacquire level r. */
double orv_logsift_bench_run(const std::string &name, int r)
{
    // logsift takes its input through globals. This list lives on the stack, so the global pointer
    // is cleared again before returning.
    orv_getopt_strlist_t file = {const_cast<char *>(name.c_str()), nullptr};
    orv_logsift_files = &file;
    orv_logsift_reacquire_mode = r;
    // The record count and header state left by the previous run are reset before the clock
    // starts, so successive runs begin alike.
    orv_logsift_tot_recs = 0;
    orv_logsift_header_reset();
    auto t0 = clk::now();
    orv_logsift_process_files();
    orv_logsift_write_string("");
    double s = std::chrono::duration<double>(clk::now() - t0).count();
    orv_logsift_free_dump_header();
    orv_logsift_files = nullptr;
    return s;
}

/* The same lines through fprintf. */
double orv_fprintf_bench_run(FILE *out)
{
    const std::vector<orv_uint8_t> &b = files().bytes;
    auto t0 = clk::now();
    for (size_t off = 0; off + 120 <= b.size(); off += 120) {
        // Copied into locals because a byte offset in the vector need not suit the records'
        // alignment. The event and status names below are literals, so this side pays for
        // formatting but for no name lookup.
        orv_comint_trace_status_t c;
        orv_sched_trace_alt_dispatch_t s;
        memcpy(&c, b.data() + off, sizeof(c));
        memcpy(&s, b.data() + off + sizeof(c), sizeof(s));
        fprintf(out, "[%u:%09u] COMINT: %s 0x%016lx line=%u thread_id=0x%lx 0x%x (%s)\n", c.h.hdr.time.ts_sec,
                c.h.hdr.time.ts_nsec, "MEM_RECLAIM_ERR", (unsigned long)c.h.hdr.ctxid, c.h.line,
                (unsigned long)c.h.thread_id, (unsigned)c.status, "Success");
        fprintf(out, "[%u:%09u] SCHED: %s 0x%016lx line=%u thread_id=0x%lx proc=0x%lx arg1=0x%lx arg2=0x%lx "
                     "flags=0x%x(%s)\n",
                s.h.hdr.time.ts_sec, s.h.hdr.time.ts_nsec, "DISPATCH_BEGIN", (unsigned long)s.h.hdr.ctxid, s.h.line,
                (unsigned long)s.h.thread_id, (unsigned long)s.proc, (unsigned long)s.arg1, (unsigned long)s.arg2,
                s.flags, "noalloc-hi_pri-");
    }
    // Flushed before the clock is read, so that lines still in the stdio buffer count as written.
    fflush(out);
    return std::chrono::duration<double>(clk::now() - t0).count();
}

void BM_LogsiftDecode64MiBVsFprintf(benchmark::State &state)
{
    orv_logsift_bench_start();
    FILE *null = fopen("/dev/null", "w");
    // The buffer has to be set before the first write to the stream.
    setvbuf(null, nullptr, _IOFBF, 262144);
    double logsift = 0, peer = 0;
    for (auto _ : state) {
        logsift += orv_logsift_bench_run(files().records, 0);
        peer += orv_fprintf_bench_run(null);
    }
    fclose(null);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)files().bytes.size());
    // A ratio of summed times, so a slow iteration weighs by its length; 2 means logsift took
    // twice as long as fprintf.
    state.counters["x_fprintf"] = logsift / peer;
}
BENCHMARK(BM_LogsiftDecode64MiBVsFprintf)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LogsiftSearchGarbageVsDecode(benchmark::State &state)
{
    orv_logsift_bench_start();
    double search = 0, decode = 0;
    for (auto _ : state) {
        // Only the garbage is run at reacquire level 3; the valid records need no search and run
        // at 0. The inputs differ by less than 120 bytes, so the times compare directly.
        search += orv_logsift_bench_run(files().garbage, 3);
        decode += orv_logsift_bench_run(files().records_5mib, 0);
    }
    state.counters["x_decode"] = search / decode;
}
BENCHMARK(BM_LogsiftSearchGarbageVsDecode)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
