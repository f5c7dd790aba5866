/*
 * The kernel host's life: the module loaded, the pseudo-device's node made
 * as a device manager would, the reference file system mounted when asked,
 * and a listener that gives each connection a thread and a task; at the
 * stop every connection is ended and waited for before the unload.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

#include "fs/client/linux/orv_kernel_fs_client_core.h"
#include "fs/client/linux/orv_kernel_fs_client_module.h"
#include "sim/kernel/host/orv_kernel_host.h"

#include "fs/client/linux/orv_kernel_fs_client_core.h"
/* Last: its kernel names (current, jiffies) are macros. */
#include "sim/kernel/orv_sim_kernel.h"

namespace {

/* fd is the host's own descriptor of the connection (-1 once it ended),
 * closed under host.lock when its thread's serving ends: the thread serves
 * (and closes) a duplicate. Closed by the serving alone, a number could be
 * free again, and taken by the next socket opened (a storage session's),
 * while the stop still meant to shut the connection down. */
struct live_conn {
    int fd;
    std::thread thread;
};

struct host_state {
    int listen_fd = -1;
    std::thread listener;
    std::mutex lock;
    std::vector<live_conn *> conns;
    bool stopping = false;
    bool loaded = false;
};
host_state host;

/* Joins the threads of ended connections (under host.lock). */
void reap_locked(void)
{
    for (size_t i = 0; i < host.conns.size();) {
        live_conn *c = host.conns[i];
        if (c->fd >= 0) {
            i++;
            continue;
        }
        c->thread.join();
        delete c;
        host.conns.erase(host.conns.begin() + (long)i);
    }
}

void listen_loop(void)
{
    for (;;) {
        int fd = accept4(host.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE)
                continue;
            return; /* the listener was shut down */
        }
        std::lock_guard<std::mutex> g(host.lock);
        reap_locked();
        orv_kernel_host_peer peer;
        if (host.stopping || !orv_kernel_host_peer_of(fd, &peer)) {
            close(fd);
            continue;
        }
        int served = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (served < 0) {
            close(fd);
            continue;
        }
        auto *c = new live_conn{fd, {}};
        c->thread = std::thread([c, served, peer] {
            orv_kernel_host_serve(served, &peer);
            std::lock_guard<std::mutex> done(host.lock);
            close(c->fd);
            c->fd = -1;
        });
        host.conns.push_back(c);
    }
}

/* The node a device manager makes for the pseudo-device. */
long make_device_node(void)
{
    std::string devices = orv_sim_proc_devices();
    size_t at = devices.find(" orvinta\n");
    if (at == std::string::npos)
        return -ENODEV;
    size_t start = devices.rfind('\n', at);
    unsigned major = (unsigned)strtoul(devices.c_str() + (start == std::string::npos ? 0 : start + 1), nullptr, 10);
    sys_unlink("/dev/orvinta");
    return sys_mknod("/dev/orvinta", S_IFCHR | 0600, new_encode_dev(MKDEV(major, 0)));
}

std::string errno_text(const char *what, long rc)
{
    return std::string(what) + ": " + strerror((int)-rc);
}

} // namespace

/* Host memory passes as user memory: the host's calls run with KERNEL_DS. */
long orv_kernel_host_make_dirs(const std::string &dir, int mode)
{
    for (size_t at = 1; at <= dir.size(); at++) {
        if (at != dir.size() && dir[at] != '/')
            continue;
        std::string part = dir.substr(0, at);
        long rc = sys_mkdir(part.c_str(), mode);
        if (rc != 0 && rc != -EEXIST)
            return rc;
    }
    return 0;
}

bool orv_kernel_host_start(const orv_kernel_host_options *opts, std::string *error)
{
    orv_sim_kernel_host_attach();
    set_fs(KERNEL_DS); /* the host's own calls pass host memory */
    struct path root;
    orv_sim_vfs_root(&root); /* the namespace, /proc among it, before the module's entries */
    path_put(&root);
    /* Hosts that share this machine cannot all listen on port 3095 for
     * their mounts' callbacks. */
    if (getenv("ORV_KERNEL_HOST_ANY_CALLBACK_PORT") != nullptr)
        orv_kernel_fs_client_core_cb_port_type = 0;
    int rc = init_module();
    if (rc != 0) {
        *error = errno_text("init_module", rc);
        return false;
    }
    host.loaded = true;
    long r = make_device_node();
    if (r == 0)
        r = orv_kernel_host_make_dirs("/tmp", 01777);
    if (r != 0) {
        *error = errno_text("/dev/orvinta", r);
        orv_kernel_host_stop();
        return false;
    }
    if (!opts->ref_mount.empty()) {
        const std::string &dir = opts->ref_mount;
        /* Binary mount data is copied a page at a time. */
        static char page[PAGE_SIZE];
        auto *data = (orv_sim_ref_mount_data *)page;
        snprintf(data->volume, sizeof(data->volume), "ref");
        r = dir[0] != '/' ? -EINVAL : orv_kernel_host_make_dirs(dir, 0755);
        if (r == 0)
            r = sys_mount((char *)"ref", (char *)dir.c_str(), (char *)"orvsim_ref", 0, data);
        if (r != 0) {
            *error = errno_text(("--ref-mount " + dir).c_str(), r);
            orv_kernel_host_stop();
            return false;
        }
    }
    if (!opts->realm_mount.empty() && !orv_kernel_host_realm_start(opts, error)) {
        orv_kernel_host_stop();
        return false;
    }
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    if (opts->socket_path.size() >= sizeof(sa.sun_path)) {
        *error = "--socket " + opts->socket_path + ": path too long";
        orv_kernel_host_stop();
        return false;
    }
    memcpy(sa.sun_path, opts->socket_path.c_str(), opts->socket_path.size() + 1);
    struct stat st;
    if (lstat(sa.sun_path, &st) == 0 && S_ISSOCK(st.st_mode))
        unlink(sa.sun_path); /* a socket left by an earlier host */
    host.listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    /* Any process may connect: its task gets the credentials the kernel
     * gives for it, never ones it claims. */
    if (host.listen_fd < 0 || bind(host.listen_fd, (struct sockaddr *)&sa, sizeof(sa)) != 0 ||
        chmod(sa.sun_path, 0666) != 0 || listen(host.listen_fd, 64) != 0) {
        *error = "--socket " + opts->socket_path + ": " + strerror(errno);
        orv_kernel_host_stop();
        return false;
    }
    orv_kernel_host_watch_start();
    host.listener = std::thread(listen_loop);
    return true;
}

void orv_kernel_host_stop(void)
{
    if (host.listen_fd >= 0) {
        shutdown(host.listen_fd, SHUT_RDWR);
        if (host.listener.joinable())
            host.listener.join();
        close(host.listen_fd);
        host.listen_fd = -1;
    }
    {
        std::lock_guard<std::mutex> g(host.lock);
        host.stopping = true;
        for (live_conn *c : host.conns) {
            if (c->fd >= 0)
                shutdown(c->fd, SHUT_RDWR);
        }
    }
    for (;;) {
        std::unique_lock<std::mutex> g(host.lock);
        if (host.conns.empty())
            break;
        live_conn *c = host.conns.back();
        host.conns.pop_back();
        g.unlock();
        c->thread.join();
        delete c;
    }
    orv_kernel_host_watch_stop();
    host.stopping = false;
    /* The realm's mount goes before the module that serves it. */
    orv_kernel_host_realm_stop();
    if (host.loaded) {
        cleanup_module();
        host.loaded = false;
    }
}
