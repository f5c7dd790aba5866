/*
 * The credentials of a connection's task, always the kernel's word about
 * the process, never the process's own: at the connect those the socket
 * gives for the peer (SO_PEERCRED, SO_PEERGROUPS), and after a change
 * those /proc shows for one of its threads, read through the directory of
 * the process that connected, which stops answering once that process is
 * gone, whatever process takes its pid next. The task's capabilities
 * follow its ids as Linux's follow a process's that holds them by being
 * root.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "sim/kernel/host/orv_kernel_host.h"
/* Last: its kernel names (current, jiffies) are macros. */
#include "sim/kernel/orv_sim_kernel.h"

static_assert(ORV_KERNEL_HOST_NGROUPS == ORV_SIM_NGROUPS_MAX, "a task keeps the groups the host reads");

namespace {

/* The peer's pidfd as the socket gives it (Linux 6.5 on); the headers of
 * this machine may be older than the option's name. */
constexpr int peer_pidfd_option = 77;

/* The capabilities a set-id change takes from a process with a file-system
 * uid other than 0 (and gives back with 0), as Linux's setfsuid does. */
constexpr uint64_t fs_caps = (1ull << CAP_CHOWN) | (1ull << CAP_DAC_OVERRIDE) | (1ull << CAP_DAC_READ_SEARCH) |
                             (1ull << CAP_FOWNER) | (1ull << CAP_FSETID) | (1ull << CAP_LINUX_IMMUTABLE) |
                             (1ull << CAP_MKNOD) | (1ull << CAP_MAC_OVERRIDE);

/* The numbers after a status line's name up to its end (at most max):
 * their count, or -1 for anything else on the line. */
int line_numbers(const char *at, const char *end, unsigned *out, int max, int *seen)
{
    int n = 0;
    *seen = 0;
    for (;;) {
        while (at < end && (*at == ' ' || *at == '\t'))
            at++;
        if (at == end)
            return n;
        if (*at < '0' || *at > '9')
            return -1;
        unsigned long v = 0;
        while (at < end && *at >= '0' && *at <= '9') {
            v = v * 10 + (unsigned long)(*at++ - '0');
            if (v > 0xffffffffu)
                return -1;
        }
        if (n < max)
            out[n++] = (unsigned)v;
        ++*seen;
    }
}

} // namespace

void orv_kernel_host_creds_of_ids(uid_t uid, gid_t gid, orv_kernel_host_creds *out)
{
    memset(out, 0, sizeof(*out));
    out->uid = out->euid = out->suid = out->fsuid = uid;
    out->gid = out->egid = out->sgid = out->fsgid = gid;
}

bool orv_kernel_host_peer_of(int fd, orv_kernel_host_peer *peer)
{
    struct ucred cr;
    socklen_t len = sizeof(cr);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &len) != 0)
        return false;
    peer->pid = cr.pid;
    /* The socket's are the effective ids at the connect. */
    orv_kernel_host_creds_of_ids(cr.uid, cr.gid, &peer->creds);
    len = sizeof(peer->creds.groups);
    peer->creds.ngroups = getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, peer->creds.groups, &len) == 0
                              ? (int)(len / sizeof(gid_t))
                              : 0;
    return true;
}

bool orv_kernel_host_creds_parse(const char *status, size_t len, orv_kernel_host_creds *out)
{
    unsigned uids[4], gids[4];
    bool have_uid = false, have_gid = false, have_groups = false;
    const char *end = status + len;
    for (const char *line = status; line < end;) {
        const char *eol = (const char *)memchr(line, '\n', (size_t)(end - line));
        if (eol == nullptr)
            eol = end;
        /* The ids' lines hold the real, effective, saved and file-system
         * ones; the groups' line any number (the first 64 kept). */
        const struct {
            const char *name;
            unsigned *to;
            int max;
            bool *have;
            int *count; /* null: exactly max numbers */
        } fields[] = {
            {"Uid:", uids, 4, &have_uid, nullptr},
            {"Gid:", gids, 4, &have_gid, nullptr},
            {"Groups:", out->groups, ORV_KERNEL_HOST_NGROUPS, &have_groups, &out->ngroups},
        };
        for (const auto &f : fields) {
            const size_t n = strlen(f.name);
            if ((size_t)(eol - line) < n || memcmp(line, f.name, n) != 0)
                continue;
            int seen = 0;
            const int got = line_numbers(line + n, eol, f.to, f.max, &seen);
            if (got < 0 || *f.have || (f.count == nullptr && seen != f.max))
                return false;
            if (f.count != nullptr)
                *f.count = got;
            *f.have = true;
        }
        line = eol + 1;
    }
    if (!have_uid || !have_gid || !have_groups)
        return false;
    out->uid = uids[0];
    out->euid = uids[1];
    out->suid = uids[2];
    out->fsuid = uids[3];
    out->gid = gids[0];
    out->egid = gids[1];
    out->sgid = gids[2];
    out->fsgid = gids[3];
    return true;
}

int orv_kernel_host_peer_dir(int fd, pid_t pid)
{
    if (pid <= 0)
        return -1;
    int pidfd = -1;
    socklen_t len = sizeof(pidfd);
    if (getsockopt(fd, SOL_SOCKET, peer_pidfd_option, &pidfd, &len) != 0) {
        /* Without the option (an older kernel) the pid is taken as the
         * peer's; with it, a peer gone is gone. */
        pidfd = errno == ENOPROTOOPT ? (int)syscall(SYS_pidfd_open, pid, 0) : -1;
    }
    if (pidfd < 0)
        return -1;
    char name[32];
    snprintf(name, sizeof(name), "/proc/%d", (int)pid);
    int dir = open(name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    /* The peer still runs after the open: the directory is its own. */
    struct pollfd p = {pidfd, POLLIN, 0};
    if (dir >= 0 && poll(&p, 1, 0) != 0) {
        close(dir);
        dir = -1;
    }
    close(pidfd);
    return dir;
}

long orv_kernel_host_thread_creds(int dir, uint32_t tid, orv_kernel_host_creds *out)
{
    if (dir < 0 || tid == 0)
        return -ESRCH;
    char name[48];
    snprintf(name, sizeof(name), "task/%u/status", tid);
    const int fd = openat(dir, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -ESRCH;
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            text.append(buf, (size_t)n);
    }
    close(fd);
    /* A thread gone between the open and the read shows nothing. */
    if (n < 0 || !orv_kernel_host_creds_parse(text.data(), text.size(), out))
        return -ESRCH;
    return 0;
}

void orv_kernel_host_task_set_creds(struct task_struct *t, const orv_kernel_host_creds *c)
{
    t->cred.uid = c->uid;
    t->cred.euid = c->euid;
    t->cred.fsuid = c->fsuid;
    t->cred.gid = c->gid;
    t->cred.egid = c->egid;
    t->cred.fsgid = c->fsgid;
    /* Every capability with the effective uid 0; those of the file system
     * with the file-system uid, with 0 while any uid still is 0 (it can
     * have them back). */
    uint64_t caps = c->euid == 0 ? ~0ull : 0;
    if (c->fsuid != 0)
        caps &= ~fs_caps;
    else if (c->uid == 0 || c->euid == 0 || c->suid == 0)
        caps |= fs_caps;
    t->cred.cap_effective = caps;
    t->cred.group_info.ngroups = std::min(std::max(c->ngroups, 0), ORV_SIM_NGROUPS_MAX);
    for (int i = 0; i < t->cred.group_info.ngroups; i++)
        t->cred.group_info.gid[i] = c->groups[i];
}
