/*
 * The main job's speed: a 256 MiB sequential write (dd, 1 MiB blocks, from
 * a file of this machine) and read (the page cache dropped first) through
 * the kernel host's mount of a loopback realm of the demo's layouts, per
 * layout, against the bandwidth of loopback TCP between two processes
 * measured in the same run. Each layout's counters: goal_MBps, half of
 * that bandwidth times k/(k + m) (what its devices receive of every byte
 * written is (k + m)/k of it), and of_goal, its rate over the goal; the
 * goal holds for the parity layouts (RAID 5, grouped RAID-N).
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/orv_bench_write_all.h"
#include "tests/sim/kernel/host/orv_kernel_host_test_util.h"

// A realm_mount spawns the kernel host and waits until it reports ready; the write and read
// benchmarks share that one instance and run dd through it, once per row of layouts. The TCP
// benchmark leaves its rate in tcp_bytes_per_s, from which goal_counters works out each layout's
// goal. Registration order therefore matters: TCP comes first, or the goal counters are left out,
// and writes come before reads, which read back the bench.bin that the writes left in each
// layout's directory.
extern char **environ;

namespace {

const size_t file_bytes = 256u << 20;
const char mount_dir[] = "/orvbench";

struct layout_row {
    const char *dir;
    double k, m; /* data and redundant units per stripe (mirrors: 1 and copies - 1) */
};
// Benchmarks pick a row by index, so DenseRange(0, 3) must follow any change here. The share k/(k
// + m) is 1 for /raid0, 1/3 for /raid1, 4/5 for /raid5 and 2/3 for /rsn.
const layout_row layouts[] = {{"/raid0", 4, 0}, {"/raid1", 1, 2}, {"/raid5", 4, 1}, {"/rsn", 4, 2}};

/* Loopback TCP between two processes, bytes a second (0 until measured). */
double tcp_bytes_per_s = 0;

// Owns the temporary directory, the host process and the write end of the host's standard input,
// which stays open for as long as the host is to run.
struct realm_mount {
    std::string dir, local_file, sock;
    pid_t pid = -1;
    int in = -1;
    bool ready = false;

    realm_mount()
    {
        const char *base = getenv("TMPDIR");
        std::string templ = std::string(base != nullptr && *base ? base : "/tmp") + "/orvbench.XXXXXX";
        if (mkdtemp(templ.data()) == nullptr)
            return;
        dir = templ;
        local_file = dir + "/file";
        sock = dir + "/host.sock";
        {
            std::ofstream f(local_file, std::ios::binary);
            std::string block(1 << 20, 'x');
            // 256 rounds, each changing one more byte of the block (round 0 puts 'a' at 0, round
            // 27 'b' at 27), so no two blocks of the file are equal.
            for (size_t i = 0; i < file_bytes / block.size(); i++) {
                block[i % block.size()] = (char)('a' + i % 26);
                f << block;
            }
        }
        ready = start();
    }
    bool start()
    {
        int to[2], from[2];
        // Close-on-exec leaves the child only the two ends duplicated onto 0 and 1. Were it to
        // inherit to[1], it would hold its own input open and never see its end.
        if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, to[0], 0);
        posix_spawn_file_actions_adddup2(&fa, from[1], 1);
        std::vector<std::string> args = {orv_kernel_host_program(), "--socket", sock, "--realm", mount_dir,
                                         "--realm-devices", "8", "--realm-layouts", ORV_DEMO_LAYOUTS};
        std::vector<char *> argv;
        // These pointers lead into the strings of args, which must stay unchanged until the spawn.
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(to[0]);
        // With the parent's copy of the write end gone, read returns 0 once the host's output is
        // closed, so a host that dies early ends the wait below.
        close(from[1]);
        in = to[1];
        if (rc != 0) {
            close(from[0]);
            return false;
        }
        /* "ready" once mounted; generous for a loaded machine. */
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        // The word must be a whole line, either the first one or after a newline. Output is
        // gathered in got because a read may end in the middle of it.
        while (got.find("\nready\n") == std::string::npos && got.rfind("ready\n", 0) != 0 &&
               std::chrono::steady_clock::now() < end) {
            struct pollfd p = {from[0], POLLIN, 0};
            // Waking each second lets the deadline be checked even when the host prints nothing.
            if (poll(&p, 1, 1000) <= 0)
                continue;
            char buf[256];
            const ssize_t n = read(from[0], buf, sizeof(buf));
            if (n <= 0)
                break;
            got.append(buf, (size_t)n);
        }
        close(from[0]);
        return got.find("ready\n") != std::string::npos;
    }
    ~realm_mount()
    {
        // End of input is the only stop signal given here, so it must come before the wait; the
        // directory goes last, once the host has exited.
        if (in >= 0)
            close(in);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    run_result shim(const std::vector<std::string> &argv) { return run_shimmed(argv, sock, mount_dir, false); }
};

realm_mount &the_mount()
{
    // Built on the first call, which the benchmarks make before their timed loops, and destroyed
    // at program exit.
    static realm_mount m;
    return m;
}

/* The peer: 1 MiB writes into a loopback TCP connection drained by another
 * process. */
void BM_LoopbackTcpBetweenProcesses(benchmark::State &state)
{
    int l = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    // The port is left 0, so the system picks one and getsockname puts it into a for the connect
    // below. Listening before the fork lets that connect succeed even if the child has not yet
    // reached accept.
    if (l < 0 || bind(l, (struct sockaddr *)&a, len) != 0 || listen(l, 1) != 0 ||
        getsockname(l, (struct sockaddr *)&a, &len) != 0) {
        state.SkipWithError("no loopback listener");
        return;
    }
    const pid_t sink = fork();
    if (sink == 0) {
        const int s = accept(l, nullptr, nullptr);
        std::vector<char> b(1 << 20);
        while (s >= 0 && read(s, b.data(), b.size()) > 0) {
        }
        // Leaves without running the static destructors copied from the parent.
        _exit(0);
    }
    close(l);
    int c = socket(AF_INET, SOCK_STREAM, 0);
    if (sink < 0 || c < 0 || connect(c, (struct sockaddr *)&a, len) != 0) {
        state.SkipWithError("no loopback connection");
        return;
    }
    std::vector<char> buf(1 << 20, 0x6b);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!orv_bench_write_all(c, buf.data(), buf.size())) {
            state.SkipWithError("loopback write failed");
            break;
        }
    }
    // Closing ends the sink's read loop, and waiting for it before taking the time counts the
    // bytes still in socket buffers as drained.
    close(c);
    waitpid(sink, nullptr, 0);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The library may call this function several times with growing iteration counts; the last
    // call's rate stands.
    tcp_bytes_per_s = (double)state.iterations() * (double)buf.size() / secs;
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)buf.size());
}
BENCHMARK(BM_LoopbackTcpBetweenProcesses)->UseRealTime();

void goal_counters(benchmark::State &state, const layout_row &l, double bytes_per_s)
{
    if (tcp_bytes_per_s <= 0)
        return;
    // With TCP at 10 GB/s, /raid5 gets 10 / 2 * 4/5 = 4 GB/s, shown as 4000; a measured 3 GB/s
    // then gives of_goal 0.75.
    const double goal = tcp_bytes_per_s / 2 * l.k / (l.k + l.m);
    state.counters["goal_MBps"] = goal / 1e6;
    state.counters["of_goal"] = bytes_per_s / goal;
}

/* The layout of row range(0), labelled; null (the run skipped) without a
 * mount. */
const layout_row *layout_of(benchmark::State &state, realm_mount &m)
{
    const layout_row &l = layouts[state.range(0)];
    state.SetLabel(l.dir);
    if (!m.ready) {
        state.SkipWithError("the kernel host did not mount the realm");
        return nullptr;
    }
    return &l;
}

void BM_RealmSequentialWrite(benchmark::State &state)
{
    realm_mount &m = the_mount();
    const layout_row *lp = layout_of(state, m);
    if (lp == nullptr)
        return;
    const layout_row &l = *lp;
    const std::string to = std::string(mount_dir) + l.dir + "/bench.bin";
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // conv=fsync makes dd sync the file before it exits, so the time covers more than filling
        // a cache.
        run_result r = m.shim({"dd", "if=" + m.local_file, "of=" + to, "bs=1M", "conv=fsync", "status=none"});
        if (r.status != 0) {
            state.SkipWithError(("dd: " + r.err).c_str());
            return;
        }
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetBytesProcessed((int64_t)(state.iterations() * file_bytes));
    goal_counters(state, l, (double)state.iterations() * file_bytes / secs);
}
BENCHMARK(BM_RealmSequentialWrite)->DenseRange(0, 3)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RealmSequentialRead(benchmark::State &state)
{
    realm_mount &m = the_mount();
    const layout_row *lp = layout_of(state, m);
    if (lp == nullptr)
        return;
    const layout_row &l = *lp;
    const std::string from = std::string(mount_dir) + l.dir + "/bench.bin";
    double secs = 0;
    for (auto _ : state) {
        // Dropping the cache is kept out of both clocks: the library's is paused, and secs adds up
        // only the dd runs.
        state.PauseTiming();
        run_result drop = m.shim({"sh", "-c", "echo 3 | tee /proc/sys/vm/drop_caches"});
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        run_result r = m.shim({"dd", "if=" + from, "of=/dev/null", "bs=1M", "status=none"});
        secs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // A failed drop also skips the run, since a read served from the cache would inflate the
        // rate. The pipeline's status is that of tee, which does the writing.
        if (drop.status != 0 || r.status != 0) {
            state.SkipWithError(("dd: " + r.err + drop.err).c_str());
            return;
        }
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * file_bytes));
    goal_counters(state, l, (double)state.iterations() * file_bytes / secs);
}
BENCHMARK(BM_RealmSequentialRead)->DenseRange(0, 3)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
