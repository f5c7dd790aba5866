/*
 * posix_spawn and posix_spawnp, which the C library runs through its own
 * clone and exec, out of the shim's reach: where the new program would
 * inherit remote descriptors or the remote working directory, or a file
 * action or the program's own name is a remote path, a fork and the
 * shim's exec instead, with the attributes and the file actions (kept
 * here as they are added) applied in the child first, so the program gets
 * what a kernel's exec would give it. Any other spawn is the C library's.
 */
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/kernel/host/orv_kernel_shim.h"

namespace {

struct spawn_action {
    enum kind_t { OPEN, CLOSE, DUP2, CHDIR, FCHDIR, CLOSEFROM, TCSETPGRP } kind;
    explicit spawn_action(kind_t k, int f = -1) : kind(k), fd(f) {}
    int fd, newfd = -1, oflag = 0;
    mode_t mode = 0;
    std::string path;
};

/* Every file-actions object's list, by its address (init to destroy). */
std::mutex actions_m;
std::map<const posix_spawn_file_actions_t *, std::vector<spawn_action>> &actions()
{
    static auto *const all = new std::map<const posix_spawn_file_actions_t *, std::vector<spawn_action>>;
    return *all;
}

int keep(posix_spawn_file_actions_t *fa, int rc, spawn_action a)
{
    if (rc == 0) {
        std::lock_guard<std::mutex> g(actions_m);
        actions()[fa].push_back(std::move(a));
    }
    return rc;
}

bool names_remote(const std::string &path)
{
    char abs[PATH_MAX];
    return orv_shim_where_is(AT_FDCWD, path.c_str(), abs) != ORV_SHIM_LOCAL;
}

/* The attributes, in the order the C library applies them; an errno or 0. */
int apply_attributes(const posix_spawnattr_t *attr)
{
    short flags = 0;
    if (attr == nullptr || posix_spawnattr_getflags(attr, &flags) != 0)
        return 0;
    if ((flags & POSIX_SPAWN_SETSID) && setsid() < 0)
        return errno;
    pid_t group = 0;
    if ((flags & POSIX_SPAWN_SETPGROUP) && (posix_spawnattr_getpgroup(attr, &group) != 0 || setpgid(0, group) != 0))
        return errno;
    struct sched_param param = {};
    int policy = 0;
    if (flags & POSIX_SPAWN_SETSCHEDULER) {
        if (posix_spawnattr_getschedpolicy(attr, &policy) != 0 || posix_spawnattr_getschedparam(attr, &param) != 0 ||
            sched_setscheduler(0, policy, &param) < 0)
            return errno;
    } else if ((flags & POSIX_SPAWN_SETSCHEDPARAM) &&
               (posix_spawnattr_getschedparam(attr, &param) != 0 || sched_setparam(0, &param) < 0)) {
        return errno;
    }
    if ((flags & POSIX_SPAWN_RESETIDS) && (setegid(getgid()) != 0 || seteuid(getuid()) != 0))
        return errno;
    sigset_t set;
    if ((flags & POSIX_SPAWN_SETSIGDEF) && posix_spawnattr_getsigdefault(attr, &set) == 0)
        for (int sig = 1; sig < NSIG; sig++)
            if (sigismember(&set, sig) == 1)
                (void)signal(sig, SIG_DFL);
    return 0;
}

/* The file actions in order, through the shim's calls; an errno or 0. */
int apply_actions(const std::vector<spawn_action> &list)
{
    for (const spawn_action &a : list) {
        switch (a.kind) {
        case spawn_action::OPEN: {
            const int fd = open(a.path.c_str(), a.oflag, a.mode);
            if (fd < 0)
                return errno;
            if (fd != a.fd) {
                const int moved = dup2(fd, a.fd);
                const int e = errno;
                (void)close(fd);
                if (moved < 0)
                    return e;
            }
            break;
        }
        case spawn_action::CLOSE:
            if (close(a.fd) != 0 && errno != EBADF)
                return errno;
            break;
        case spawn_action::DUP2:
            /* Onto itself it only clears close-on-exec. */
            if (a.fd == a.newfd) {
                const int f = fcntl(a.fd, F_GETFD);
                if (f < 0 || fcntl(a.fd, F_SETFD, f & ~FD_CLOEXEC) < 0)
                    return errno;
            } else if (dup2(a.fd, a.newfd) < 0) {
                return errno;
            }
            break;
        case spawn_action::CHDIR:
            if (chdir(a.path.c_str()) != 0)
                return errno;
            break;
        case spawn_action::FCHDIR:
            if (fchdir(a.fd) != 0)
                return errno;
            break;
        case spawn_action::CLOSEFROM:
            closefrom(a.fd);
            break;
        case spawn_action::TCSETPGRP:
            if (tcsetpgrp(a.fd, getpgrp()) != 0)
                return errno;
            break;
        }
    }
    return 0;
}

int spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *fa, const posix_spawnattr_t *attr,
          char *const argv[], char *const envp[], bool search)
{
    std::vector<spawn_action> list;
    if (fa != nullptr) {
        std::lock_guard<std::mutex> g(actions_m);
        auto it = actions().find(fa);
        if (it != actions().end())
            list = it->second;
    }
    bool ours = false;
    if (orv_shim_enabled()) {
        ours = orv_shim_has_remote_fds() || orv_shim_cwd() != nullptr || (!search && names_remote(path));
        for (const spawn_action &a : list)
            ours = ours || ((a.kind == spawn_action::OPEN || a.kind == spawn_action::CHDIR) && names_remote(a.path));
    }
    if (!ours)
        return search ? ORV_SHIM_REAL(posix_spawnp)(pid, path, fa, attr, argv, envp)
                      : ORV_SHIM_REAL(posix_spawn)(pid, path, fa, attr, argv, envp);
    /* The child's failure before its program runs comes back through a
     * pipe its exec closes. */
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return errno;
    const pid_t child = fork();
    if (child < 0) {
        const int e = errno;
        (void)close(p[0]);
        (void)close(p[1]);
        return e;
    }
    if (child == 0) {
        (void)close(p[0]);
        sigset_t mask;
        short flags = 0;
        int e = apply_attributes(attr);
        if (e == 0)
            e = apply_actions(list);
        if (e == 0 && attr != nullptr && posix_spawnattr_getflags(attr, &flags) == 0 &&
            (flags & POSIX_SPAWN_SETSIGMASK) && posix_spawnattr_getsigmask(attr, &mask) == 0)
            (void)sigprocmask(SIG_SETMASK, &mask, nullptr);
        if (e == 0) {
            (void)(search ? execvpe(path, argv, envp) : execve(path, argv, envp));
            e = errno;
        }
        (void)!write(p[1], &e, sizeof(e));
        _exit(127);
    }
    (void)close(p[1]);
    int e = 0;
    ssize_t n;
    do
        n = read(p[0], &e, sizeof(e));
    while (n < 0 && errno == EINTR);
    (void)close(p[0]);
    if (n == (ssize_t)sizeof(e) && e != 0) {
        (void)waitpid(child, nullptr, 0);
        return e;
    }
    if (pid != nullptr)
        *pid = child;
    return 0;
}

} // namespace

ORV_SHIM_EXPORT int posix_spawn_file_actions_init(posix_spawn_file_actions_t *fa) noexcept
{
    const int rc = ORV_SHIM_REAL(posix_spawn_file_actions_init)(fa);
    if (rc == 0) {
        std::lock_guard<std::mutex> g(actions_m);
        actions()[fa].clear();
    }
    return rc;
}
ORV_SHIM_EXPORT int posix_spawn_file_actions_destroy(posix_spawn_file_actions_t *fa) noexcept
{
    {
        std::lock_guard<std::mutex> g(actions_m);
        actions().erase(fa);
    }
    return ORV_SHIM_REAL(posix_spawn_file_actions_destroy)(fa);
}
ORV_SHIM_EXPORT int posix_spawn_file_actions_addopen(posix_spawn_file_actions_t *fa, int fd, const char *path,
                                                     int oflag, mode_t mode) noexcept
{
    spawn_action a(spawn_action::OPEN, fd);
    a.oflag = oflag, a.mode = mode, a.path = path;
    return keep(fa, ORV_SHIM_REAL(posix_spawn_file_actions_addopen)(fa, fd, path, oflag, mode), std::move(a));
}
ORV_SHIM_EXPORT int posix_spawn_file_actions_addclose(posix_spawn_file_actions_t *fa, int fd) noexcept
{
    return keep(fa, ORV_SHIM_REAL(posix_spawn_file_actions_addclose)(fa, fd), spawn_action(spawn_action::CLOSE, fd));
}
ORV_SHIM_EXPORT int posix_spawn_file_actions_adddup2(posix_spawn_file_actions_t *fa, int fd, int newfd) noexcept
{
    spawn_action a(spawn_action::DUP2, fd);
    a.newfd = newfd;
    return keep(fa, ORV_SHIM_REAL(posix_spawn_file_actions_adddup2)(fa, fd, newfd), std::move(a));
}
ORV_SHIM_EXPORT int posix_spawn_file_actions_addchdir_np(posix_spawn_file_actions_t *fa, const char *path) noexcept
{
    spawn_action a(spawn_action::CHDIR);
    a.path = path;
    return keep(fa, ORV_SHIM_REAL(posix_spawn_file_actions_addchdir_np)(fa, path), std::move(a));
}
ORV_SHIM_EXPORT int posix_spawn_file_actions_addfchdir_np(posix_spawn_file_actions_t *fa, int fd) noexcept
{
    return keep(fa, ORV_SHIM_REAL(posix_spawn_file_actions_addfchdir_np)(fa, fd),
                spawn_action(spawn_action::FCHDIR, fd));
}
ORV_SHIM_EXPORT int posix_spawn_file_actions_addclosefrom_np(posix_spawn_file_actions_t *fa, int from) noexcept
{
    return keep(fa, ORV_SHIM_REAL(posix_spawn_file_actions_addclosefrom_np)(fa, from),
                spawn_action(spawn_action::CLOSEFROM, from));
}
ORV_SHIM_EXPORT int posix_spawn_file_actions_addtcsetpgrp_np(posix_spawn_file_actions_t *fa, int fd) noexcept
{
    return keep(fa, ORV_SHIM_REAL(posix_spawn_file_actions_addtcsetpgrp_np)(fa, fd),
                spawn_action(spawn_action::TCSETPGRP, fd));
}

ORV_SHIM_EXPORT int posix_spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *fa,
                                const posix_spawnattr_t *attr, char *const argv[], char *const envp[])
{
    return spawn(pid, path, fa, attr, argv, envp, false);
}
ORV_SHIM_EXPORT int posix_spawnp(pid_t *pid, const char *file, const posix_spawn_file_actions_t *fa,
                                 const posix_spawnattr_t *attr, char *const argv[], char *const envp[])
{
    return spawn(pid, file, fa, attr, argv, envp, true);
}
