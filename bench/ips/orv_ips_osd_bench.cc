/*
 * The transport against the loopback storage device in its own process,
 * logged in with the HMAC header digest: 4 KiB reads (ops/s at queue
 * depth 1 and 16), 1 MiB writes (immediate data + R2Ts) and reads
 * (bytes/s). Two forms of a caller:
 *   wait:0  the callback form as the storage access manager's engines
 *           drive it: each command's completion callback issues the next
 *           one itself, on the thread that read its answer (a chain), and
 *           the bench's thread waits once, for the chain's end; at depth
 *           16 or 4 every slot is such a chain, so the depth holds;
 *   wait:1  a caller that waits in the transport (no completion
 *           callback), as the object-storage client's synchronous
 *           commands do, one command after the other.
 * The peer, BM_tcp_peer, is a plain TCP request/response of the same
 * sizes between two processes (the PDU headers and digests counted in).
 * Counters per run:
 *   allocs_per_cmd  pooled allocations counted while a command is issued
 *                   (by the bench's thread or, in a chain, by the
 *                   completion; the counts are charged per thread and
 *                   summed when read, so other threads' allocations for
 *                   other commands can land in the window: an upper
 *                   bound; the send path alone is BM_ips_scsi_cmd_pdu's
 *                   counter);
 *   rx_syscalls_per_pdu  socket read calls of the receive path per PDU
 *                   received (a 4 KiB read brings a data-in and a
 *                   response; a 1 MiB read 4 data-ins and a response);
 *   tx_syscalls_per_cmd, tx_full_per_cmd  the initiator's socket writes
 *                   per command, and those that found the socket full
 *                   before their end (each a wait for room);
 *   switches_per_op, sleeps_per_op  context switches (all, voluntary)
 *                   of this process and the device's (or the peer's)
 *                   per command: thread hand-offs, whatever the load;
 *   futex_waits_per_op  this process's lock and condition waits per
 *                   command (each a futex sleep, or a mutex found held;
 *                   the user build's platform counts them, so
 *                   bench_ips_module, the initiator in the module build
 *                   over the kernel sockets, has none);
 *   cpu_us_per_op   processor time of both processes per command: on a
 *                   loaded machine what the time follows;
 *   runq_us_per_op  time both processes' threads waited for a processor
 *                   once runnable, per command (a yielding thread counts
 *                   as waiting): what wake-ups lost behind other
 *                   programs' threads on a shared machine;
 *   us_median       the median time of a command (at depth 16 or 4, of
 *                   a round of the depth's commands, divided by the
 *                   depth; in a chain, the time from a slot's completion
 *                   to its next): against the mean, which the time
 *                   reports, what a few commands stalled for
 *                   milliseconds on a shared machine add.
 * BM_ips_osd_vs_tcp runs a depth-1 entry and its peer in one benchmark as
 * interleaved pairs of batches (bench/common/orv_bench_pairs.h), a batch
 * with a callback being one chain; its x_tcp, the median of the pairs'
 * speed ratios ours/peer, is the figure to quote: the entries above are
 * timed seconds apart from their peer, so a change of the shared
 * machine's load between the two lands on one side. Its writes also have
 * x_tcp_sized, the pairs against a peer with the transport's socket
 * buffer sizes ("sock_sndbuf", "sock_rcvbuf") at both ends.
 * BM_ips_osd_handoff_vs_tcp keeps the form these entries measured before:
 * the bench's thread issues every command with a callback and waits on a
 * condition for it, so each completion is handed from the thread that
 * read the answer to the bench's, a sleep and a wake-up more a command,
 * the harness's and not the transport's; x_tcp_handoff is the same pairs
 * against a peer whose responses reach the caller through a thread of its
 * own and a condition in the same way.
 */
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/orv_bench_allocs.h"
#include "bench/common/orv_bench_pairs.h"
#include "bench/common/orv_bench_switches.h"
#include "common/orv_mem.h"
#include "common/orv_thread.h"
#if !defined(ORV_BENCH_BUILD_MODULE)
#include "common/posix/orv_posix_sys_thread.h"
#endif
#include "ips/orv_ips.h"
#include "ips/orv_ips_cdb.h"
#include "ips/orv_ips_cfg.h"
#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_cmd_scsi.h"
#include "ips/orv_ips_login.h"
#include "ips/orv_ips_sec.h"
#include "ips/orv_ips_stat.h"
#include "ips/orv_ips_txt.h"
#include "net/orv_net_addr.h"
#include "sim/realm/osd/orv_sim_osd_proc.h"

namespace {

const std::vector<uint8_t> kKey = {'b', 'e', 'n', 'c', 'h', '-', 'k', 'e', 'y'};

struct bench_device {
    orv_sim_osd_proc dev;
    orv_ips_session_id_t sid = 0;
};

bench_device *device()
{
    static bench_device *d = [] {
        bench_device *b = new bench_device;
        if (!b->dev.start(ORV_SIM_OSD_PROGRAM, {{"b", kKey}}, 64) || orv_ips_init() != ORV_OK ||
            orv_ips_txt_install_default_handlers() != ORV_OK)
            abort();
        std::string text = std::string("header_digest:hmac-sha1") + '\0' + "init_auth:b" + '\0';
        orv_ips_txt_param_holder_t mine = {0, nullptr}, theirs = {0, nullptr};
        if (orv_ips_txt_parse((const orv_uint8_t *)text.data(), (orv_uint32_t)text.size(), ORV_FALSE, &mine) !=
            ORV_OK)
            abort();
        orv_net_addr_t a;
        memset(&a, 0, sizeof(a));
        a.type = ORV_NET_ADDR_TYPE_IPV4;
        a.u.ipv4.addr = htonl(INADDR_LOOPBACK);
        orv_net_addr_set_port_host_order(&a, b->dev.port());
        orv_status_t login_status = 1;
        if (orv_ips_cmd_login_netaddr(&a, nullptr, &mine, nullptr, nullptr, nullptr, &b->sid, &login_status,
                                      &theirs) != ORV_OK ||
            login_status != ORV_OK || orv_ips_txt_invoke(&theirs, ORV_IPS_TXT_DIRECTION_IN, b->sid) != ORV_OK)
            abort();
        orv_ips_txt_param_holder_destroy(&mine);
        orv_ips_txt_param_holder_destroy(&theirs);
        orv_ips_idref_t r;
        orv_ips_idref_init(&r, ORV_IPS_IDREF_TYPE_SESSION, b->sid, 0, nullptr);
        orv_sec_buffer_t kb = {(orv_int32_t)kKey.size(), (orv_uint8_t *)kKey.data()};
        if (orv_ips_nexus_set_digest(&r, ORV_TRUE, ORV_IPS_SEC_DIGEST_HMAC_SHA_1, 20, 1, &kb, nullptr) != ORV_OK)
            abort();
        orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &r);
        return b;
    }();
    return d;
}

/* One reusable command slot: descriptor, CDB, results, completion. */
struct slot {
    orv_ips_cmd_desc_t cd;
    orv_ips_scsi_cmd_results_t res;
    orv_ips_buffer_t cdb = {nullptr, 0};
    std::vector<orv_uint8_t> buf;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::atomic<int> notifying{0};
    bool synced = false; /* the last issue waited in the transport */
    orv_status_t rc = ORV_OK;
    /* A chain: commands the completion issues itself before the caller
     * is woken (see issue_chain); the pooled allocations of those issues,
     * and, when stamping, each completion's time (reserved beforehand, so
     * the completion allocates nothing of its own). */
    int64_t chain_left = 0;
    orv_ips_session_id_t chain_sid = 0;
    bool chain_write = false;
    orv_uint64_t chain_allocs = 0;
    bool stamping = false;
    std::vector<std::chrono::steady_clock::time_point> stamps;

    explicit slot(size_t bytes) : buf(bytes, 0x5A)
    {
        memset(&res, 0, sizeof(res));
        if (orv_ips_cmd_desc_init(&cd) != ORV_OK)
            abort();
    }
    ~slot()
    {
        while (notifying.load(std::memory_order_acquire) != 0) {
        }
        if (cdb.ptr != nullptr)
            orv_ips_cdb_free(ORV_IPS_CDB_READ_10, &cdb);
        orv_ips_cmd_desc_destroy(&cd);
    }
    /* The completion wakes the caller after it unlocks: woken under the
     * lock, the caller found it held and slept a second time on it (a
     * fifth of the 4 KiB commands), a cost of this harness, not of the
     * transport. notifying keeps the slot alive until the wake is over. */
    static void fn(orv_ips_cmd_desc_t *cd, void *arg1, void *)
    {
        slot *s = (slot *)arg1;
        if (s->stamping)
            s->stamps.push_back(std::chrono::steady_clock::now());
        if (s->chain_left > 0 && cd->cmd_rc == ORV_OK) {
            /* The next command from the completion, on the thread that
             * read this one's answer (the descriptor is the slot's again
             * once its callback runs). */
            s->chain_left--;
            orv_ips_mem_scsi_rsp_put(&s->res.rsp_data, &s->res.sense_data);
            const orv_uint64_t a0 = orv_bench_alloc_calls();
            s->send(s->chain_sid, s->chain_write, false);
            s->chain_allocs += orv_bench_alloc_calls() - a0;
            return;
        }
        s->notifying.fetch_add(1, std::memory_order_relaxed);
        {
            std::lock_guard g(s->m);
            s->rc = cd->cmd_rc;
            s->done = true;
        }
        s->cv.notify_all();
        s->notifying.fetch_sub(1, std::memory_order_release);
    }
    /* The CDB is the caller's, made once: it is not part of the send path. */
    void prepare(bool write, orv_uint32_t lba)
    {
        orv_uint16_t blocks = (orv_uint16_t)(buf.size() / 512);
        if ((write ? orv_ips_cdb_out_write_10(0, lba, blocks, 0, &cdb) : orv_ips_cdb_out_read_10(0, lba, blocks, 0, &cdb)) !=
            ORV_OK)
            abort();
    }
    /* sync: the caller waits in the transport, which answers the
     * command's own status. */
    void issue(orv_ips_session_id_t sid, bool write, bool sync = false)
    {
        done = false;
        synced = sync;
        send(sid, write, sync);
    }
    /* n commands one after the other, each but the first issued by the
     * completion of the one before, as an operation's state machine that
     * its completion re-enters goes on: the caller waits for the last. */
    void issue_chain(orv_ips_session_id_t sid, bool write, int64_t n)
    {
        chain_left = n - 1;
        chain_sid = sid;
        chain_write = write;
        issue(sid, write);
    }
    void send(orv_ips_session_id_t sid, bool write, bool sync)
    {
        orv_ips_callback_t cb;
        orv_ips_callback_set(&cb, fn, this, nullptr);
        orv_ips_buffer_t data = {buf.data(), (orv_uint32_t)buf.size()};
        orv_uint32_t imm_len = write ? std::min<orv_uint32_t>(data.size, orv_ips_cmd_get_max_imm_data(sid, ORV_TRUE)) : 0;
        orv_ips_buffer_t imm = {buf.data(), imm_len};
        orv_status_t st = orv_ips_cmd_scsi(sid, 0, &cdb, write ? ORV_IPS_SCSI_CMD_FLAG_WRITE : ORV_IPS_SCSI_CMD_FLAG_READ,
                                           data.size, 0, imm_len != 0 ? &imm : nullptr, sync ? nullptr : &cb,
                                           write ? &data : nullptr, write ? nullptr : &data, &cd, &res, nullptr);
        if (sync) {
            if (st != ORV_OK)
                abort();
            orv_ips_mem_scsi_rsp_put(&res.rsp_data, &res.sense_data);
        } else if (st != ORV_IPS_E_CMD_PENDING) {
            abort();
        }
    }
    void wait()
    {
        if (synced)
            return; /* over already */
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return done; });
        if (rc != ORV_OK)
            abort();
        orv_ips_mem_scsi_rsp_put(&res.rsp_data, &res.sense_data);
    }
};

orv_uint64_t rx_reads()
{
    return orv_ips_opstats.sock_read_calls;
}

orv_uint64_t tx_writes()
{
    return orv_ips_opstats.sock_write_calls;
}

orv_uint64_t tx_full()
{
    return orv_ips_opstats.sock_write_blocking;
}

/* Processor time so far of this process and of process peer, in us. */
double cpu_us(pid_t peer)
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    double us = (double)(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e6 +
                (double)(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/stat", (int)peer);
    FILE *f = fopen(path, "r");
    if (f == nullptr)
        return us;
    char line[1024];
    const char *rest = fgets(line, sizeof(line), f) != nullptr ? strrchr(line, ')') : nullptr;
    unsigned long ut = 0, st = 0;
    /* After the name: state and eleven fields, then utime and stime. */
    if (rest != nullptr && sscanf(rest + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &ut, &st) == 2)
        us += (double)(ut + st) * 1e6 / (double)sysconf(_SC_CLK_TCK);
    fclose(f);
    return us;
}

/* The per-command counters every run reports: hand-offs, this process's
 * lock waits, both processes' processor time. */
struct cost_counters {
    pid_t peer;
    orv_bench_switch_counter switches;
#if !defined(ORV_BENCH_BUILD_MODULE)
    orv_posix_lock_waits_t waits0 = orv_posix_lock_waits();
#endif
    double cpu0;

    explicit cost_counters(pid_t p) : peer(p), switches(p), cpu0(cpu_us(p)) {}
    void report(benchmark::State &state, double ops)
    {
        if (ops <= 0)
            return;
        switches.report(state, ops);
#if !defined(ORV_BENCH_BUILD_MODULE)
        orv_posix_lock_waits_t w = orv_posix_lock_waits();
        state.counters["futex_waits_per_op"] =
            (double)(w.handoff_sleeps - waits0.handoff_sleeps + w.mutex_busy - waits0.mutex_busy + w.cond_waits -
                     waits0.cond_waits) /
            ops;
#endif
        state.counters["cpu_us_per_op"] = (cpu_us(peer) - cpu0) / ops;
    }
};

/* range(0): bytes per command; range(1): queue depth; range(2): write;
 * range(3): the caller waits in the transport (depth 1). */
void BM_ips_osd(benchmark::State &state)
{
    bench_device *d = device();
    size_t bytes = (size_t)state.range(0);
    int depth = (int)state.range(1);
    bool write = state.range(2) != 0;
    bool sync = state.range(3) != 0 && depth == 1;
    std::vector<std::unique_ptr<slot>> slots;
    orv_uint32_t blocks = (orv_uint32_t)(bytes / 512);
    for (int i = 0; i < depth; i++) {
        slots.emplace_back(new slot(bytes));
        slots.back()->prepare(write, (orv_uint32_t)i * blocks);
    }
    orv_uint64_t allocs = 0, issued = 0;
    orv_uint64_t reads0 = rx_reads(), writes0 = tx_writes(), full0 = tx_full();
    cost_counters cost(d->dev.pid());
    std::vector<double> times;
    if (sync) {
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            orv_uint64_t a0 = orv_bench_alloc_calls();
            slots[0]->issue(d->sid, write, sync);
            allocs += orv_bench_alloc_calls() - a0;
            issued++;
            slots[0]->wait();
            times.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
    } else {
        /* An iteration is a command of each slot: one batch of all the
         * run's iterations, every slot a chain of that many commands. */
        const int64_t n = (int64_t)state.max_iterations;
        for (auto &s : slots) {
            s->stamps.reserve((size_t)n);
            s->stamping = true;
        }
        while (state.KeepRunningBatch(n)) {
            const auto start = std::chrono::steady_clock::now();
            for (auto &s : slots) {
                s->stamps.clear();
                s->chain_allocs = 0;
                orv_uint64_t a0 = orv_bench_alloc_calls();
                s->issue_chain(d->sid, write, n);
                allocs += orv_bench_alloc_calls() - a0;
            }
            for (auto &s : slots) {
                s->wait();
                allocs += s->chain_allocs;
                issued += (orv_uint64_t)n;
                auto last = start;
                for (const auto &t : s->stamps) {
                    times.push_back(std::chrono::duration<double, std::micro>(t - last).count());
                    last = t;
                }
            }
        }
    }
    state.counters["us_median"] = orv_bench_median(times) / depth;
    /* PDUs the initiator receives per command: R2Ts for what immediate
     * data (64 KiB) did not carry and the response; data-ins and the
     * response (the device's PDUs carry at most 256 KiB). */
    orv_uint64_t chunks = write ? (bytes > 65536 ? (bytes - 65536 + 262143) / 262144 : 0) : (bytes + 262143) / 262144;
    orv_uint64_t pdus_per_cmd = 1 + chunks;
    state.SetItemsProcessed((int64_t)issued);
    state.SetBytesProcessed((int64_t)(issued * bytes));
    state.counters["allocs_per_cmd"] = issued != 0 ? (double)allocs / (double)issued : 0;
    state.counters["rx_syscalls_per_pdu"] =
        issued != 0 ? (double)(rx_reads() - reads0) / (double)(issued * pdus_per_cmd) : 0;
    state.counters["tx_syscalls_per_cmd"] = issued != 0 ? (double)(tx_writes() - writes0) / (double)issued : 0;
    state.counters["tx_full_per_cmd"] = issued != 0 ? (double)(tx_full() - full0) / (double)issued : 0;
    cost.report(state, (double)issued);
}
BENCHMARK(BM_ips_osd)
    ->ArgNames({"bytes", "depth", "write", "wait"})
    ->Args({4096, 1, 0, 0})
    ->Args({4096, 1, 0, 1})
    ->Args({4096, 16, 0, 0})
    ->Args({4096, 16, 1, 0})
    ->Args({1 << 20, 1, 0, 0})
    ->Args({1 << 20, 1, 0, 1})
    ->Args({1 << 20, 1, 1, 0})
    ->Args({1 << 20, 1, 1, 1})
    ->Args({1 << 20, 4, 1, 0})
    ->UseRealTime();

/* ---- the peer: plain TCP between two processes -------------------------------------- */

bool full_io(bool out, int fd, std::vector<char> &buf, size_t n)
{
    for (size_t done = 0; done < n;) {
        ssize_t r = out ? write(fd, buf.data() + done, n - done) : read(fd, buf.data() + done, n - done);
        if (r <= 0)
            return false;
        done += (size_t)r;
    }
    return true;
}

void nodelay(int fd)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

/* Socket buffer sizes of a peer's two ends, 0 for the system's own (which
 * it grows with the traffic; a size set stays as set). */
struct tcp_buffers {
    int sndbuf = 0, rcvbuf = 0;
};

/* Set before the listen and the connect, as the transport sets its own:
 * the receive window's scale is agreed on then. */
void size_buffers(int fd, const tcp_buffers &b)
{
    if (b.sndbuf != 0)
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &b.sndbuf, sizeof(b.sndbuf));
    if (b.rcvbuf != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &b.rcvbuf, sizeof(b.rcvbuf));
}

/* A child that answers each request of req bytes with rsp bytes until
 * the connection ends; the parent's end of it. */
struct tcp_peer {
    pid_t pid = -1;
    int fd = -1;

    bool start(size_t req, size_t rsp, const tcp_buffers &bufs = {})
    {
        int l = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a;
        memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (l >= 0)
            size_buffers(l, bufs);
        if (l < 0 || bind(l, (struct sockaddr *)&a, len) != 0 || listen(l, 1) != 0 ||
            getsockname(l, (struct sockaddr *)&a, &len) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            int s = accept(l, nullptr, nullptr);
            nodelay(s);
            std::vector<char> in(req), out(rsp, 'r');
            while (full_io(false, s, in, req) && full_io(true, s, out, rsp)) {
            }
            _exit(0);
        }
        close(l);
        fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd >= 0)
            size_buffers(fd, bufs);
        if (pid < 0 || fd < 0 || connect(fd, (struct sockaddr *)&a, len) != 0)
            return false;
        nodelay(fd);
        return true;
    }
    ~tcp_peer()
    {
        if (fd >= 0)
            close(fd);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
};

/* range(0): bytes to the peer; range(1): bytes back. The sizes of the
 * transport's runs: a 4 KiB read (a command out; a data-in, its data and
 * a response back), a 1 MiB write (the data out; a response back), a
 * 1 MiB read (a command out; four data-ins and a response back), each
 * header 48 bytes and its digest 20. */
void BM_tcp_peer(benchmark::State &state)
{
    size_t req = (size_t)state.range(0), rsp = (size_t)state.range(1);
    tcp_peer p;
    if (!p.start(req, rsp)) {
        state.SkipWithError("peer failed");
        return;
    }
    std::vector<char> out(req, 'q'), in(rsp);
    cost_counters cost(p.pid);
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!full_io(true, p.fd, out, req) || !full_io(false, p.fd, in, rsp)) {
            state.SkipWithError("peer i/o failed");
            break;
        }
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["us_median"] = orv_bench_median(times);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)(req > rsp ? req : rsp));
    cost.report(state, (double)state.iterations());
}
BENCHMARK(BM_tcp_peer)
    ->ArgNames({"out", "back"})
    ->Args({68, 68 + 4096 + 68})
    ->Args({68 + (1 << 20), 68})
    ->Args({68, 5 * 68 + (1 << 20)})
    ->UseRealTime();

/* The peer with the hand-off of a completion: a thread of the caller's
 * process reads each response (blocked in its read, as the transport's
 * staying worker waits for the socket) and wakes the caller, which waits
 * on a condition, the way the slot above hands a completion over. The
 * plain peer has no such hand-off (one thread writes and reads), so this
 * is the like-for-like peer of a command with a completion callback that
 * its caller waits for. */
struct tcp_handoff_peer {
    tcp_peer p;
    size_t rsp = 0;
    std::mutex m;
    std::condition_variable cv;
    bool done = false, failed = false;
    std::thread reader;

    bool start(size_t req, size_t rsp_bytes)
    {
        rsp = rsp_bytes;
        if (!p.start(req, rsp_bytes))
            return false;
        reader = std::thread([this] {
            std::vector<char> in(rsp);
            for (;;) {
                const bool ok = full_io(false, p.fd, in, rsp);
                {
                    std::lock_guard g(m);
                    done = true;
                    failed = !ok;
                }
                cv.notify_all();
                if (!ok)
                    return;
            }
        });
        return true;
    }
    /* One exchange: the request written here, the response read by the
     * reader. */
    bool exchange(std::vector<char> &out)
    {
        {
            std::lock_guard g(m);
            done = false;
        }
        if (!full_io(true, p.fd, out, out.size()))
            return false;
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return done; });
        return !failed;
    }
    ~tcp_handoff_peer()
    {
        if (p.fd >= 0)
            shutdown(p.fd, SHUT_RDWR);
        if (reader.joinable())
            reader.join();
    }
};

/* range(0): bytes per command; range(1): write; range(2): the caller waits
 * in the transport. Ours and the peer of the same sizes (the one above),
 * 31 pairs of batches of commands and exchanges, each side first in turn,
 * so that a slow spell of the shared machine falls on both sides of one
 * pair; x_tcp is the median of the pairs' speed ratios, us_ours and
 * us_peer the medians of their times per command. Each batch follows two
 * untimed steps of its side: the device's and the initiator's staying
 * workers give their sockets back after 2 ms without work, so the first
 * commands after the peer's batch would go through the dispatch threads,
 * which back-to-back commands (the entries above) never do. */
/* The plain TCP peer of a command of `bytes` (the command, the data and
 * the headers of ours), and the 31 pairs of batches of `ours_n` against
 * it (x_tcp, us_ours, us_peer). False when the peer failed (the state
 * says so). */
struct tcp_pairs {
    size_t req, rsp;
    int batch;
    std::vector<char> out;

    tcp_pairs(size_t bytes, bool write)
    {
        const size_t chunks = write ? 1 : (bytes + 262143) / 262144;
        req = write ? 68 + bytes : 68;
        rsp = write ? 68 : 68 * (chunks + 1) + bytes;
        /* About 10 ms a batch on either side. */
        batch = bytes > 65536 ? 16 : 128;
        out.assign(req, 'q');
    }

    /* The pairs against a peer with the buffers given. */
    template <typename Ours>
    bool pairs_with(benchmark::State &state, Ours &ours_n, const tcp_buffers &bufs, orv_bench_pair_times *t)
    {
        tcp_peer p;
        if (!p.start(req, rsp, bufs)) {
            state.SkipWithError("peer failed");
            return false;
        }
        std::vector<char> in(rsp);
        bool ok = true;
        auto peer_n = [&](int n) {
            for (int i = 0; i < n && ok; i++)
                ok = full_io(true, p.fd, out, req) && full_io(false, p.fd, in, rsp);
        };
        *t = orv_bench_pairs_warm(
            31, [&] { ours_n(2); }, [&] { ours_n(batch); }, [&] { peer_n(2); }, [&] { peer_n(batch); });
        if (!ok) {
            state.SkipWithError("peer i/o failed");
            return false;
        }
        return true;
    }

    /* x_tcp against the peer with the system's buffers. With sized_too
     * (a command that writes its data) the pairs are run a second time
     * against a peer whose two ends have the transport's configured
     * buffer sizes (x_tcp_sized, us_peer_sized): a send buffer set that
     * small holds a bulk write to a few hundred KiB in flight, whoever
     * writes it. */
    template <typename Ours> bool run(benchmark::State &state, Ours &&ours_n, bool sized_too)
    {
        const tcp_buffers sized = {(int)orv_ips_cfg_repository.sock_sndbuf, (int)orv_ips_cfg_repository.sock_rcvbuf};
        orv_bench_pair_times t, ts;
        for (auto _ : state)
            if (!pairs_with(state, ours_n, {}, &t) || (sized_too && !pairs_with(state, ours_n, sized, &ts)))
                return false;
        state.counters["x_tcp"] = t.speed_ratio();
        state.counters["us_ours"] = orv_bench_median(t.ours) * 1e6 / batch;
        state.counters["us_peer"] = orv_bench_median(t.peer) * 1e6 / batch;
        if (sized_too) {
            state.counters["x_tcp_sized"] = ts.speed_ratio();
            state.counters["us_peer_sized"] = orv_bench_median(ts.peer) * 1e6 / batch;
        }
        return true;
    }
};

void BM_ips_osd_vs_tcp(benchmark::State &state)
{
    bench_device *d = device();
    const size_t bytes = (size_t)state.range(0);
    const bool write = state.range(1) != 0, sync = state.range(2) != 0;
    tcp_pairs pairs(bytes, write);
    slot s(bytes);
    s.prepare(write, 0);
    auto ours_n = [&](int n) {
        if (!sync) {
            s.issue_chain(d->sid, write, n);
            s.wait();
            return;
        }
        for (int i = 0; i < n; i++) {
            s.issue(d->sid, write, sync);
            s.wait();
        }
    };
    pairs.run(state, ours_n, write);
}
BENCHMARK(BM_ips_osd_vs_tcp)
    ->ArgNames({"bytes", "write", "wait"})
    ->Args({4096, 0, 0})
    ->Args({4096, 0, 1})
    ->Args({1 << 20, 1, 0})
    ->Args({1 << 20, 1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

/* range(0): bytes per command; range(1): write. The bench's thread issues
 * each command with a completion callback and waits on the slot's
 * condition for it, so every completion crosses from the thread that read
 * its answer to the bench's (the form BM_ips_osd_vs_tcp measured with a
 * callback before its batches became chains): x_tcp against the plain
 * peer, x_tcp_handoff against the peer with the same hand-off. */
void BM_ips_osd_handoff_vs_tcp(benchmark::State &state)
{
    bench_device *d = device();
    const size_t bytes = (size_t)state.range(0);
    const bool write = state.range(1) != 0;
    tcp_pairs pairs(bytes, write);
    slot s(bytes);
    s.prepare(write, 0);
    const int batch = pairs.batch;
    std::vector<char> &out = pairs.out;
    auto ours_n = [&](int n) {
        for (int i = 0; i < n; i++) {
            s.issue(d->sid, write);
            s.wait();
        }
    };
    if (!pairs.run(state, ours_n, false))
        return;
    bool ok = true;
    tcp_handoff_peer h;
    if (!h.start(pairs.req, pairs.rsp)) {
        state.SkipWithError("hand-off peer failed");
        return;
    }
    auto handoff_n = [&](int n) {
        for (int i = 0; i < n && ok; i++)
            ok = h.exchange(out);
    };
    orv_bench_pair_times th = orv_bench_pairs_warm(
        31, [&] { ours_n(2); }, [&] { ours_n(batch); }, [&] { handoff_n(2); }, [&] { handoff_n(batch); });
    if (!ok) {
        state.SkipWithError("hand-off peer i/o failed");
        return;
    }
    state.counters["x_tcp_handoff"] = th.speed_ratio();
    state.counters["us_peer_handoff"] = orv_bench_median(th.peer) * 1e6 / batch;
}
BENCHMARK(BM_ips_osd_handoff_vs_tcp)
    ->ArgNames({"bytes", "write"})
    ->Args({4096, 0})
    ->Args({1 << 20, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
