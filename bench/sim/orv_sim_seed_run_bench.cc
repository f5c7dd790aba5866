/*
 * Seeds per CPU-minute of the simulation's seeded binaries: each iteration
 * is one seed's run, as CI runs it (a process of its own, from an empty
 * temporary directory), timed by the processor time the process used.
 * Seeds run one after the other from 1 under the policy range(0) names.
 * The network and RPC suites (test_net_rpc_seeded), the eight storage
 * devices beside the initiator (test_sim_realm_seeded) and the whole
 * system in one process (test_sim_whole_seeded), whose runs also give
 * simulated seconds per CPU second (the virtual time a run's last line
 * reports, from the clock's start).
 */
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/core/orv_sim.h"

extern char **environ;

namespace {

/* The virtual clock's reading when a run starts (sim/core). */
constexpr double kSimStartS = 1000.0;

/* One run of bin with the seed and policy; false when it did not end
 * with 0. cpu_s: its user and system time; sim_s (when given): the
 * virtual seconds its last line reports. */
bool run_seed(const char *bin_path, uint64_t seed, int policy, double *cpu_s, double *sim_s = nullptr)
{
    char tmpl[] = "/tmp/orv_bench_seedXXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return false;
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; e++) {
        const std::string v(*e);
        if (v.rfind("ORV_SIM_", 0) != 0 && v.rfind("TMPDIR=", 0) != 0)
            env.push_back(v);
    }
    env.push_back("ORV_SIM_SEED=" + std::to_string(seed));
    env.push_back("ORV_SIM_FILL_BYTE=0x5a");
    env.push_back(std::string("TMPDIR=") + tmpl);
    env.push_back(std::string("ORV_SIM_POLICY=") + orv_sim_policy_name(policy));
    std::vector<char *> envp;
    for (auto &v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string bin_s(bin_path);
    char *bin = bin_s.data();
    char *argv[] = {bin, nullptr};
    const std::string out_file = std::string(tmpl) + "/out";

    /* The suites' output would drown the benchmark's. */
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int src = posix_spawn(&pid, bin, &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    bool ok = false;
    if (src == 0) {
        int status = 0;
        struct rusage ru = {};
        if (wait4(pid, &status, 0, &ru) == pid) {
            *cpu_s = (double)ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + (double)ru.ru_stime.tv_sec +
                     ru.ru_stime.tv_usec / 1e6;
            ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    }
    if (ok && sim_s != nullptr) {
        /* "sim: end: ok, ..., virtual time N ns, chain 0x..." */
        std::ifstream f(out_file);
        std::stringstream all;
        all << f.rdbuf();
        const std::string text = all.str();
        const size_t at = text.rfind("virtual time ");
        ok = at != std::string::npos;
        if (ok)
            *sim_s = (double)strtoull(text.c_str() + at + 13, nullptr, 10) / 1e9 - kSimStartS;
    }
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
    return ok;
}

/* Seeds per CPU minute of one seeded binary, seeds from 1 under the
 * policy range(0) names; with simulated, also simulated seconds per CPU
 * second. */
[[maybe_unused]] void seed_runs(benchmark::State &state, const char *bin, bool simulated)
{
    const int policy = (int)state.range(0);
    state.SetLabel(orv_sim_policy_name(policy));
    uint64_t seed = 1;
    double total = 0, sim_total = 0;
    for (auto _ : state) {
        double cpu = 0, sim = 0;
        if (!run_seed(bin, seed, policy, &cpu, simulated ? &sim : nullptr)) {
            state.SkipWithError(("seed " + std::to_string(seed) + " failed").c_str());
            return;
        }
        state.SetIterationTime(cpu);
        total += cpu;
        sim_total += sim;
        seed++;
    }
    state.counters["seeds_per_cpu_minute"] = total > 0 ? (double)state.iterations() * 60.0 / total : 0;
    if (simulated)
        state.counters["sim_s_per_cpu_s"] = total > 0 ? sim_total / total : 0;
}

/* Each policy, timed by the processor time of the runs. */
[[maybe_unused]] void per_policy(benchmark::internal::Benchmark *b)
{
    b->Arg(ORV_SIM_POLICY_RANDOM)
        ->Arg(ORV_SIM_POLICY_PRIORITY)
        ->Arg(ORV_SIM_POLICY_UNTIL_BLOCKED)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
}

#ifdef ORV_BENCH_SEEDED_BIN
void BM_NetRpcSuiteSeedRun(benchmark::State &state) { seed_runs(state, ORV_BENCH_SEEDED_BIN, false); }
/* Two seeds a policy: each is seconds of processor time. */
BENCHMARK(BM_NetRpcSuiteSeedRun)->Apply(per_policy)->Iterations(2);
#endif

#ifdef ORV_BENCH_REALM_SEEDED_BIN
/* The named peer: the same seeds and policies of the network and RPC
 * suites above, per CPU minute. */
void BM_RealmDevicesSeedRun(benchmark::State &state) { seed_runs(state, ORV_BENCH_REALM_SEEDED_BIN, true); }
BENCHMARK(BM_RealmDevicesSeedRun)->Apply(per_policy)->Iterations(5);
#endif

#ifdef ORV_BENCH_WHOLE_SEEDED_BIN
/* The whole system in one process (test_sim_whole_seeded: the module
 * build, the realm, the devices workload and the whole-system workload
 * over the mount), beside BM_RealmDevicesSeedRun; seeds 1 and 2, which
 * CI runs too. */
void BM_WholeSystemSeedRun(benchmark::State &state) { seed_runs(state, ORV_BENCH_WHOLE_SEEDED_BIN, true); }
BENCHMARK(BM_WholeSystemSeedRun)->Apply(per_policy)->Iterations(2);
#endif

} // namespace
