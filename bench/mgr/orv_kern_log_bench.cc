/*
 * Kernel-log appends per second: a local stream, a stream mirrored to the
 * peer process (appends that complete on the local file, the last one
 * waiting until the backup has applied them all), and the bare pwrite
 * of the same slot that every append costs, in the same run.
 */
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <string>

#include "common/orv_fileio.h"
#include "common/orv_shutdown.h"
#include "kern_log/orv_kern_log.h"
#include "sim/kern_log/orv_sim_kern_log.h"
#include "sim/kern_log/orv_sim_kern_log_peer_proc.h"
#include "tests/support/orv_test_runtime.h"

namespace {

constexpr orv_uint32_t RECORD = 64, SLOT = 80, MAX = 1u << 22;

std::string tmp_file(const char *name)
{
    const char *dir = getenv("TMPDIR");
    std::string p = std::string(dir != nullptr && *dir != 0 ? dir : "/tmp") + "/" + name + "." +
                    std::to_string(getpid());
    unlink(p.c_str());
    return p;
}

/* The kernel log with a manager's set-up, and optionally the peer. */
struct klog {
    orv_shutdown_list_t *sl = nullptr;
    orv_sim_kern_log_peer_proc peer;
    orv_fileio_handle_t *h = nullptr;
    std::string path, backup_path;
    orv_kern_log_stream_id_t id = {0x0b00000000000002ull, 0, 1, 0};

    bool start(orv_uint64_t group, bool mirrored)
    {
        orv_test_runtime_start();
        orv_uint16_t port = 0;
        id.log_group = group;
        if (orv_sim_kern_log_bindcache_start() != ORV_OK || orv_shutdown_list_create(0, &sl) != ORV_OK ||
            orv_sim_kern_log_manager_start(0x0b00000000000001ull, sl, &port) != ORV_OK)
            return false;
        orv_kern_log_open_params_t p;
        memset(&p, 0, sizeof(p));
        if (mirrored) {
            if (!peer.start(ORV_SIM_KERN_LOG_PEER_PROGRAM))
                return false;
            backup_path = tmp_file("orv_kern_log_bench_backup");
            if (peer.command("open " + backup_path + " " + std::to_string(group) + " 1 64 " + std::to_string(MAX)) !=
                "ok 0")
                return false;
            p.flags = ORV_KERN_LOG_MIRRORED | ORV_KERN_LOG_PRIMARY;
            p.peer_addr.type = ORV_NET_ADDR_TYPE_IPV4;
            p.peer_addr.u.ipv4.addr = htonl(INADDR_LOOPBACK);
            p.peer_addr.u.ipv4.port = htons(peer.port());
        }
        path = tmp_file("orv_kern_log_bench");
        return orv_fileio_open(path.c_str(), ORV_FILEIO_READ_WRITE | ORV_FILEIO_CREATE, &h) == ORV_OK &&
               orv_kern_log_open(h, RECORD, MAX, &p, &id, nullptr, nullptr, nullptr) == ORV_OK;
    }
    ~klog()
    {
        orv_kern_log_close(&id, nullptr, nullptr, nullptr);
        orv_fileio_close(&h);
        if (!backup_path.empty()) {
            peer.stop();
            unlink(backup_path.c_str());
        }
        if (sl != nullptr)
            orv_shutdown_list_run(sl, 0);
        orv_sim_kern_log_manager_stop();
        orv_sim_kern_log_bindcache_stop();
        unlink(path.c_str());
        orv_test_runtime_stop();
    }
};

void appends(benchmark::State &state, bool mirrored)
{
    klog k;
    if (!k.start(mirrored ? 2 : 1, mirrored)) {
        state.SkipWithError("the kernel log did not start");
        return;
    }
    char rec[RECORD] = "record";
    orv_kern_log_iov_t iov = {rec, RECORD};
    orv_uint64_t rid = 0, n = 0;
    const orv_uint64_t last = (orv_uint64_t)state.max_iterations - 1;
    for (auto _ : state) {
        /* The last mirrored append returns once the backup has applied
         * everything: the drain is inside the timed run. */
        orv_uint32_t mode = mirrored && n == last ? ORV_KERN_LOG_UPDATE_MIRRORED : ORV_KERN_LOG_UPDATE_LOCAL;
        if (orv_kern_log_append_record(&k.id, 1, &iov, mode, nullptr, nullptr, nullptr, &rid) != ORV_OK) {
            state.SkipWithError("append failed");
            break;
        }
        n++;
    }
    state.SetItemsProcessed((int64_t)n);
}

void BM_KernLogAppendLocal(benchmark::State &state) { appends(state, false); }
void BM_KernLogAppendMirrored(benchmark::State &state) { appends(state, true); }

/* The peer: one positioned write of a slot per append. */
void BM_BarePwriteOfASlot(benchmark::State &state)
{
    std::string path = tmp_file("orv_kern_log_bench_pwrite");
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    char slot[SLOT] = "slot";
    off_t off = 16;
    for (auto _ : state) {
        if (pwrite(fd, slot, SLOT, off) != (ssize_t)SLOT) {
            state.SkipWithError("pwrite failed");
            break;
        }
        off += SLOT;
    }
    state.SetItemsProcessed((int64_t)state.iterations());
    close(fd);
    unlink(path.c_str());
}

BENCHMARK(BM_KernLogAppendLocal)->Iterations(100000);
BENCHMARK(BM_KernLogAppendMirrored)->Iterations(100000);
BENCHMARK(BM_BarePwriteOfASlot)->Iterations(100000);

} // namespace
