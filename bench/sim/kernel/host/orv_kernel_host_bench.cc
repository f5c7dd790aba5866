/*
 * The process gateway's cost: cat of a 64 MiB file of the reference file
 * system under the kernel host's --ref-mount, through the shim, against
 * cat of the same file in a temporary directory of this machine, in the
 * same run. The gateway's cost per byte is the difference over the bytes;
 * per call, over the calls the host counted (gw_calls).
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "tests/sim/kernel/host/orv_kernel_host_test_util.h"

namespace {

const size_t file_bytes = 64u << 20;
const char ref_mount[] = "/orv_bench";

struct gateway {
    std::string dir, local_file, remote_file;
    host_program host;
    bool ready = false;
    gateway()
    {
        const char *base = getenv("TMPDIR");
        std::string templ = std::string(base != nullptr && *base ? base : "/tmp") + "/orvbench.XXXXXX";
        if (mkdtemp(templ.data()) == nullptr)
            return;
        dir = templ;
        local_file = dir + "/file";
        remote_file = std::string(ref_mount) + "/file";
        {
            std::ofstream f(local_file, std::ios::binary);
            std::string block(1 << 20, 'x');
            for (size_t i = 0; i < file_bytes / block.size(); i++) {
                block[i % block.size()] = (char)('a' + i % 26);
                f << block;
            }
        }
        std::string why;
        if (!host.start(dir, ref_mount, &why)) {
            fprintf(stderr, "kernel host: %s\n", why.c_str());
            return;
        }
        run_result cp = run_shimmed({"cp", local_file, remote_file}, host.socket, ref_mount);
        ready = cp.status == 0;
        if (!ready)
            fprintf(stderr, "cp into the host: %s\n", cp.err.c_str());
    }
    ~gateway()
    {
        host.stop();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    uint64_t calls()
    {
        gw_client c(gw_client::connect_to(host.socket));
        orv_gw_stats st = {};
        return c.stats(&st) ? st.calls : 0;
    }
};

gateway &the_gateway()
{
    static gateway g;
    return g;
}

void BM_CatThroughShim(benchmark::State &state)
{
    gateway &g = the_gateway();
    if (!g.ready) {
        state.SkipWithError("the kernel host did not start");
        return;
    }
    uint64_t calls = 0;
    for (auto _ : state) {
        uint64_t before = g.calls();
        run_result r = run_shimmed({"cat", g.remote_file}, g.host.socket, ref_mount, false);
        if (r.status != 0) {
            state.SkipWithError(r.err.c_str());
            return;
        }
        calls += g.calls() - before - 1; /* less the counting call */
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * file_bytes));
    state.counters["gw_calls"] = benchmark::Counter((double)calls, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CatThroughShim)->Unit(benchmark::kMillisecond)->UseRealTime();

/* The peer: the same cat of the same bytes on this machine's file system. */
void BM_CatHostDirectory(benchmark::State &state)
{
    gateway &g = the_gateway();
    if (!g.ready) {
        state.SkipWithError("the kernel host did not start");
        return;
    }
    for (auto _ : state) {
        run_result r = run_shimmed({"cat", g.local_file}, "", "", false);
        if (r.status != 0) {
            state.SkipWithError(r.err.c_str());
            return;
        }
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * file_bytes));
}
BENCHMARK(BM_CatHostDirectory)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
