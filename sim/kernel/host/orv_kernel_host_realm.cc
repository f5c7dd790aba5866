/*
 * The host's loopback realm (--realm DIR): the realm's own process
 * (sim/realm/proc: its managers inside, each storage device a process of
 * its own) started as the host's child, its realm record mounted at DIR
 * as mount.orvfs would, and at the stop the mount and the process ended.
 * The child's standard input is its command pipe: the host asks it for
 * the realm manager's address and the devices' processes, and closing it
 * stops the realm.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "fs/client/linux/orv_kernel_fs_client_core.h"
#include "fs/client/unix/orv_mount_data_wire.h"
#include "fs/fm/client/orv_fm_client.h"
#include "fs/fm/client/orv_fm_client_cb.h"
#include "net/orv_net_mem.h"
#include "sim/realm/orv_sim_rpc_listener.h"
#include "sim/kernel/host/orv_kernel_host.h"
/* Last: its kernel names (current, jiffies) are macros. */
#include "sim/kernel/orv_sim_kernel.h"

extern char **environ;

namespace {

struct realm_state {
    pid_t pid = -1;
    int to = -1, from = -1; /* its standard input and output */
    std::string records;    /* the directory it writes its records into */
    std::string mounted;    /* empty: nothing mounted */
    std::string pending;    /* what it printed past the last line read */
    orv_kernel_host_realm_info info;
};
realm_state realm;

/* The realm's managers live on 127.0.0.1 and call back from there: the
 * callback listener listens there too, or a manager's call would come
 * from this machine's other address, which the bind cache does not hold
 * for it, and be refused as from a host that is not that manager. */
orv_status_t loopback_addrs(orv_net_addr_list_t **out)
{
    *out = nullptr;
    const orv_net_addr_t a = orv_sim_loopback(0);
    return orv_net_addr_list_append(out, &a);
}

/* Several hosts may run on one machine: each mount's callback listener
 * takes a port the system picks rather than the fixed one. */
orv_status_t fm_client_start_any_port(orv_shutdown_list_t *sl)
{
    orv_fm_client_cb_preinit_set_port_type(ORV_FM_CLIENT_CB_PORT_ZERO);
    orv_fm_client_cb_preinit_set_addr_list_proc(loopback_addrs);
    return orv_fm_client_init_on_shutdown_list(sl);
}

const char *realm_program(void)
{
    const char *p = getenv("ORV_SIM_REALM_PROGRAM");
#ifdef ORV_SIM_REALM_PROGRAM
    if (p == nullptr || *p == '\0')
        p = ORV_SIM_REALM_PROGRAM;
#endif
    return p;
}

/* One line of the child's output, waiting at most seconds; false when it
 * ended or said nothing in time. */
bool read_line(std::string *line, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const size_t nl = realm.pending.find('\n');
        if (nl != std::string::npos) {
            *line = realm.pending.substr(0, nl);
            realm.pending.erase(0, nl + 1);
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        struct pollfd p = {realm.from, POLLIN, 0};
        const int ready = poll(&p, 1, (int)left.count());
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char buf[256];
        const ssize_t n = read(realm.from, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        realm.pending.append(buf, (size_t)n);
    }
}

bool ask(const std::string &command, std::string *answer)
{
    const std::string out = command + "\n";
    return write(realm.to, out.data(), out.size()) == (ssize_t)out.size() && read_line(answer, 60);
}

bool spawn(const orv_kernel_host_options *opts, std::string *error)
{
    const char *program = realm_program();
    if (program == nullptr || *program == '\0') {
        *error = "--realm: no realm program (set ORV_SIM_REALM_PROGRAM)";
        return false;
    }
    const char *tmp = getenv("TMPDIR");
    realm.records = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/orv_host_realm_XXXXXX";
    if (mkdtemp(realm.records.data()) == nullptr) {
        *error = "--realm: no directory for the realm's records: " + std::string(strerror(errno));
        realm.records.clear();
        return false;
    }
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        *error = "--realm: no pipe";
        return false;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        *error = "--realm: no pipe";
        return false;
    }
    const std::string devices = std::to_string(opts->realm_devices);
    std::vector<char *> argv = {const_cast<char *>(program), realm.records.data(), const_cast<char *>(devices.c_str())};
    if (!opts->realm_layouts.empty())
        argv.push_back(const_cast<char *>(opts->realm_layouts.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char **e = environ; *e != nullptr; e++)
        if (strncmp(*e, "ORV_SIM_REALM_LUN_MIB=", 22) != 0)
            env_text.push_back(*e);
    if (opts->realm_lun_mib != 0)
        env_text.push_back("ORV_SIM_REALM_LUN_MIB=" + std::to_string(opts->realm_lun_mib));
    /* The devices keep the objects' attributes, as a realm's do: a client
     * holding a directory's read callback fetches them from storage, and
     * data alone there read as a mode of 0. */
    env_text.push_back("ORV_SIM_REALM_STORE_ATTRS=1");
    /* The objects' ids name their file managers, as a realm's do: a
     * client reports a device's I/O errors to the manager an object's id
     * names, and one word for every object named none there is, so a read
     * under a map from before a loss failed instead of going on degraded. */
    env_text.push_back("ORV_SIM_REALM_NAMED_OBJECTS=1");
    std::vector<char *> envp;
    for (std::string &e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const int rc = posix_spawn(&realm.pid, program, &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    realm.to = in[1];
    realm.from = out[0];
    if (rc != 0) {
        realm.pid = -1;
        *error = std::string("--realm: ") + program + ": " + strerror(rc);
        return false;
    }
    /* "ready" once every server listens; generous for slow machines. */
    std::string line;
    while (read_line(&line, 180))
        if (line == "ready")
            return true;
    *error = "--realm: the realm did not start";
    return false;
}

/* The realm's record, its mount point made DIR, as mount.orvfs would
 * hand it over: in the caller's memory, naming its own address. */
bool mount_record(const std::string &dir, std::string *error)
{
    std::ifstream f(realm.records + "/realm.rec", std::ios::binary);
    const std::vector<char> wire((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (wire.size() != sizeof(orv_mount_data_block_t_otw_t)) {
        *error = "--realm: the realm wrote no record";
        return false;
    }
    static orv_mount_data_block_t rec;
    memset(&rec, 0, sizeof(rec));
    orv_mount_data_block_t_unmarshall(reinterpret_cast<const orv_otw_t *>(wire.data()), &rec);
    if (dir.size() >= sizeof(rec.mount_path)) {
        *error = "--realm " + dir + ": path too long";
        return false;
    }
    memset(rec.mount_path, 0, sizeof(rec.mount_path));
    memcpy(rec.mount_path, dir.c_str(), dir.size());
    rec.mount_path_len = (orv_uint32_t)dir.size() + 1;
    static orv_mount_data_block_t_otw_t placed;
    rec.data_block_addr = (orv_uint64_t)(uintptr_t)placed;
    orv_mount_data_block_t_marshall(&rec, placed);
    orv_fs_client_start_rows[ORV_FS_CLIENT_START_ROW_FM_CLIENT - 1].start = fm_client_start_any_port;
    const long rc = sys_mount(rec.dev_name, (char *)dir.c_str(), (char *)"orvfs", 0, placed);
    if (rc != 0) {
        *error = "--realm " + dir + ": mount: " + strerror((int)-rc);
        return false;
    }
    realm.mounted = dir;
    return true;
}

} // namespace

bool orv_kernel_host_realm_start(const orv_kernel_host_options *opts, std::string *error)
{
    const std::string &dir = opts->realm_mount;
    if (dir.empty() || dir[0] != '/') {
        *error = "--realm " + dir + ": not an absolute path";
        return false;
    }
    if (opts->realm_devices == 0) {
        *error = "--realm-devices: at least one device";
        return false;
    }
    struct stat st;
    if (!opts->realm_layouts.empty() && stat(opts->realm_layouts.c_str(), &st) != 0) {
        *error = "--realm-layouts " + opts->realm_layouts + ": " + strerror(errno);
        return false;
    }
    if (!spawn(opts, error)) {
        orv_kernel_host_realm_stop();
        return false;
    }
    std::string address, pids;
    if (!ask("address", &address) || !ask("devices", &pids)) {
        *error = "--realm: the realm does not answer";
        orv_kernel_host_realm_stop();
        return false;
    }
    realm.info.rm_address = address;
    std::istringstream in(pids);
    for (long pid; in >> pid;)
        realm.info.device_pids.push_back(pid);
    long rc = orv_kernel_host_make_dirs(dir, 0755);
    if (rc != 0) {
        *error = "--realm " + dir + ": " + strerror((int)-rc);
        orv_kernel_host_realm_stop();
        return false;
    }
    if (!mount_record(dir, error)) {
        orv_kernel_host_realm_stop();
        return false;
    }
    return true;
}

bool orv_kernel_host_realm_command(const std::string &line, std::string *answer)
{
    if (realm.pid <= 0 || line.find('\n') != std::string::npos)
        return false;
    return ask(line, answer);
}

const orv_kernel_host_realm_info *orv_kernel_host_realm(void)
{
    return realm.pid > 0 ? &realm.info : nullptr;
}

void orv_kernel_host_realm_stop(void)
{
    if (!realm.mounted.empty()) {
        const long rc = sys_umount((char *)realm.mounted.c_str(), 0);
        if (rc != 0)
            fprintf(stderr, "orv_kernel_host: umount %s: %s\n", realm.mounted.c_str(), strerror((int)-rc));
        realm.mounted.clear();
    }
    if (realm.to >= 0)
        close(realm.to);
    realm.to = -1;
    if (realm.pid > 0) {
        /* It stops when its input ends; one stuck for a minute is killed. */
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (waitpid(realm.pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(realm.pid, SIGKILL);
                waitpid(realm.pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    realm.pid = -1;
    if (realm.from >= 0)
        close(realm.from);
    realm.from = -1;
    if (!realm.records.empty()) {
        for (const char *name : {"realm.rec", "dir.rec", "global.rec"})
            unlink((realm.records + "/" + name).c_str());
        rmdir(realm.records.c_str());
        realm.records.clear();
    }
    realm.pending.clear();
    realm.info = orv_kernel_host_realm_info();
}
