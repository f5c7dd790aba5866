/*
 * Cached 64 KiB reads through the stand-in's system calls: pread(2) of a
 * file of a mounted loopback realm (the module loaded, the realm served by
 * its own process), whose pages are in the page cache under the file's
 * callback, against the same reads of a file on the stand-in's reference
 * file system. Items per second are reads, bytes per second their data.
 */
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/orv_common.h"
#include "fs/client/linux/orv_kernel_fs_client_module.h"
#include "fs/client/linux/orv_kernel_fs_client_super.h"
#include "fs/fm/client/orv_fm_client_cb.h"

extern char **environ;

namespace {

constexpr size_t CHUNK = 64 * 1024;

/* User memory for the calls' arguments and the read buffer. */
struct user_mem {
    char *base = (char *)orv_sim_user_map(1 << 20);
    size_t used = 0;
    ~user_mem() { orv_sim_user_unmap(base); }
    char *alloc(size_t n)
    {
        char *p = base + used;
        used += (n + 4095) & ~(size_t)4095;
        return p;
    }
    char *str(const std::string &s)
    {
        char *p = alloc(s.size() + 1);
        memcpy(p, s.c_str(), s.size() + 1);
        return p;
    }
};

/* The realm's process: "ready" once its servers listen; it stops when its
 * input ends. */
struct realm_proc {
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string dir;
    bool start()
    {
        const char *tmp = getenv("TMPDIR");
        dir = std::string(tmp != nullptr ? tmp : "/tmp") + "/orv_read_bench_XXXXXX";
        if (mkdtemp(dir.data()) == nullptr)
            return false;
        int pin[2], pout[2];
        if (pipe2(pin, O_CLOEXEC) != 0 || pipe2(pout, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, pin[0], 0);
        posix_spawn_file_actions_adddup2(&fa, pout[1], 1);
        char *argv[] = {const_cast<char *>(ORV_SIM_REALM_PROGRAM), dir.data(), nullptr};
        const int rc = posix_spawn(&pid, ORV_SIM_REALM_PROGRAM, &fa, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        close(pin[0]);
        close(pout[1]);
        in = pin[1];
        out = pout[0];
        if (rc != 0)
            return false;
        std::string got;
        while (got.find("ready\n") == std::string::npos) {
            struct pollfd p = {out, POLLIN, 0};
            if (poll(&p, 1, 180000) <= 0)
                return false;
            char buf[64];
            const ssize_t n = read(out, buf, sizeof(buf));
            if (n <= 0)
                return false;
            got.append(buf, (size_t)n);
        }
        return true;
    }
    void stop()
    {
        if (in >= 0)
            close(in);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
        if (out >= 0)
            close(out);
        in = out = -1;
        pid = -1;
    }
    /* The realm's mount record, its own address filled in. */
    bool record(user_mem &u, orv_mount_data_block_t *rec, char **placed)
    {
        std::ifstream f(dir + "/realm.rec", std::ios::binary);
        std::vector<char> wire((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (wire.size() != sizeof(orv_mount_data_block_t_otw_t))
            return false;
        memset(rec, 0, sizeof(*rec));
        orv_mount_data_block_t_unmarshall(reinterpret_cast<const orv_otw_t *>(wire.data()), rec);
        *placed = u.alloc(sizeof(orv_mount_data_block_t_otw_t));
        rec->data_block_addr = (orv_uint64_t)(uintptr_t)*placed;
        orv_mount_data_block_t_otw_t out_wire;
        orv_mount_data_block_t_marshall(rec, out_wire);
        memcpy(*placed, out_wire, sizeof(out_wire));
        return true;
    }
};

/* Mounts the realm (or the reference file system), writes the file once
 * and reads it once, so that the loop reads cached pages: its descriptor,
 * or -1. */
long prepare(bool glue, user_mem &u, realm_proc &realm, std::string *where)
{
    long rc;
    if (glue) {
        orv_mount_data_block_t rec;
        char *data = nullptr;
        if (!realm.start() || !realm.record(u, &rec, &data))
            return -1;
        *where = rec.mount_path;
        (void)sys_mkdir(u.str(*where), 0755);
        orv_fm_client_cb_preinit_set_port_type(ORV_FM_CLIENT_CB_PORT_ZERO);
        rc = sys_mount(u.str(rec.dev_name), u.str(*where), u.str("orvfs"), 0, data);
    } else {
        *where = "/bench_read_ref";
        (void)sys_mkdir(u.str(*where), 0755);
        orv_sim_ref_mount_data d = {};
        snprintf(d.volume, sizeof(d.volume), "%s", "bench_read");
        char *p = u.alloc(sizeof(d));
        memcpy(p, &d, sizeof(d));
        rc = sys_mount(u.str("bench_read"), u.str(*where), u.str("orvsim_ref"), 0, p);
    }
    if (rc != 0)
        return -1;
    const std::string file = *where + (glue ? "/vol1/raid0" : "/f");
    const long fd = sys_open(u.str(file), O_CREAT | O_RDWR, 0644);
    if (fd < 0)
        return -1;
    char *buf = u.alloc(CHUNK);
    memset(buf, 0x5a, CHUNK);
    if (sys_pwrite64((unsigned)fd, buf, CHUNK, 0) != (long)CHUNK || sys_fsync((unsigned)fd) != 0 ||
        sys_pread64((unsigned)fd, buf, CHUNK, 0) != (long)CHUNK)
        return -1;
    return fd;
}

void BM_CachedRead64K(benchmark::State &state)
{
    const bool glue = state.range(0) != 0;
    if (glue && init_module() != 0) {
        state.SkipWithError("module load failed");
        return;
    }
    if (!glue)
        (void)_orv_common_init(ORV_FILE_LINE);
    user_mem u;
    realm_proc realm;
    std::string where;
    const long fd = prepare(glue, u, realm, &where);
    char *buf = u.alloc(CHUNK);
    if (fd < 0) {
        state.SkipWithError("no file to read");
    } else {
        for (auto _ : state) {
            if (sys_pread64((unsigned)fd, buf, CHUNK, 0) != (long)CHUNK) {
                state.SkipWithError("read failed");
                break;
            }
            benchmark::DoNotOptimize(buf[0]);
        }
        state.SetItemsProcessed((int64_t)state.iterations());
        state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)CHUNK);
        state.SetLabel(glue ? "glue" : "reference");
        (void)sys_close((unsigned)fd);
    }
    (void)sys_umount(u.str(where), 0);
    if (glue) {
        cleanup_module();
        realm.stop();
    } else {
        _orv_common_shutdown(ORV_FILE_LINE);
    }
}

} // namespace

BENCHMARK(BM_CachedRead64K)->Arg(1)->Arg(0)->UseRealTime();
