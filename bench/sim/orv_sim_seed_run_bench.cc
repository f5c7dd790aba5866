/*
 * Seeds per CPU-minute of the network and RPC suites under the
 * simulation: each iteration is one seed's run of test_net_rpc_seeded, as
 * CI runs it (a process of its own, from an empty temporary directory),
 * timed by the processor time the process used. Seeds run one after the
 * other from 1 under the policy range(0) names.
 */
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sim/core/orv_sim.h"

extern char **environ;

namespace {

/* One run of the binary with the seed and policy; false when it did not
 * end with 0. cpu_s: its user and system time. */
bool run_seed(uint64_t seed, int policy, double *cpu_s)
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
    char bin[] = ORV_BENCH_SEEDED_BIN;
    char *argv[] = {bin, nullptr};

    /* The suites' output would drown the benchmark's. */
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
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
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
    return ok;
}

void BM_NetRpcSuiteSeedRun(benchmark::State &state)
{
    const int policy = (int)state.range(0);
    state.SetLabel(orv_sim_policy_name(policy));
    uint64_t seed = 1;
    double total = 0;
    for (auto _ : state) {
        double cpu = 0;
        if (!run_seed(seed, policy, &cpu)) {
            state.SkipWithError(("seed " + std::to_string(seed) + " failed").c_str());
            return;
        }
        state.SetIterationTime(cpu);
        total += cpu;
        seed++;
    }
    state.counters["seeds_per_cpu_minute"] = total > 0 ? (double)state.iterations() * 60.0 / total : 0;
}
/* Two seeds a policy: each is seconds of processor time. */
BENCHMARK(BM_NetRpcSuiteSeedRun)
    ->Arg(ORV_SIM_POLICY_RANDOM)
    ->Arg(ORV_SIM_POLICY_PRIORITY)
    ->Arg(ORV_SIM_POLICY_UNTIL_BLOCKED)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace
