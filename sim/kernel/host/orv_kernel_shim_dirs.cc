/*
 * Directory streams (scandir and glob too) and the working directory. The
 * C library reads a directory through calls a preloaded library cannot
 * see, so a remote directory's stream is the shim's own: a descriptor and
 * a buffer of the host's getdents records. A chdir into a remote directory makes the
 * shim's working directory current (relative names then join it); a
 * chdir elsewhere gives the real one back.
 */
#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/kernel/host/orv_kernel_shim.h"

long orv_shim_getdents(int remote, void *buf, size_t size)
{
    orv_shim_call c(ORV_GW_GETDENTS);
    c.arg(0, (int64_t)remote);
    c.arg(1, buf);
    c.arg(2, (int64_t)size);
    c.seg(buf, size, ORV_GW_SEG_OUT);
    return orv_shim_run(&c);
}

namespace {

struct shim_dir {
    int fd;
    size_t len, at;
    long last_off;
    struct dirent64 entry;
    char buf[32768];
};
pthread_mutex_t dirs_lock = PTHREAD_MUTEX_INITIALIZER;
#define ORV_SHIM_MAX_DIRS 256
shim_dir *dirs[ORV_SHIM_MAX_DIRS];

shim_dir *ours(DIR *d)
{
    pthread_mutex_lock(&dirs_lock);
    shim_dir *found = nullptr;
    for (auto *s : dirs)
        found = found != nullptr ? found : (s != nullptr && (DIR *)s == d ? s : nullptr);
    pthread_mutex_unlock(&dirs_lock);
    return found;
}

DIR *stream_of(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return nullptr;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return nullptr;
    }
    auto *s = (shim_dir *)calloc(1, sizeof(shim_dir));
    if (s == nullptr)
        return nullptr;
    s->fd = fd;
    pthread_mutex_lock(&dirs_lock);
    bool placed = false;
    for (auto &slot : dirs) {
        if (!placed && slot == nullptr) {
            slot = s;
            placed = true;
        }
    }
    pthread_mutex_unlock(&dirs_lock);
    if (!placed) {
        free(s);
        errno = EMFILE;
        return nullptr;
    }
    return (DIR *)s;
}

struct dirent64 *next_entry(shim_dir *s)
{
    if (s->at >= s->len) {
        long n = orv_shim_getdents(orv_shim_remote_fd(s->fd), s->buf, sizeof(s->buf));
        if (n <= 0) {
            if (n < 0)
                errno = (int)-n;
            return nullptr; /* the end leaves errno as it was */
        }
        s->len = (size_t)n;
        s->at = 0;
    }
    struct rec {
        uint64_t ino;
        int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
    };
    auto *r = (rec *)(s->buf + s->at);
    if (r->reclen == 0 || s->at + r->reclen > s->len) {
        s->len = s->at = 0;
        errno = EIO;
        return nullptr;
    }
    s->at += r->reclen;
    s->entry.d_ino = r->ino;
    s->entry.d_off = r->off;
    s->entry.d_type = r->type;
    size_t name_len = strnlen(r->name, r->reclen - offsetof(rec, name));
    if (name_len >= sizeof(s->entry.d_name))
        name_len = sizeof(s->entry.d_name) - 1;
    memcpy(s->entry.d_name, r->name, name_len);
    s->entry.d_name[name_len] = '\0';
    s->entry.d_reclen = (unsigned short)(offsetof(struct dirent64, d_name) + name_len + 1);
    s->last_off = r->off;
    return &s->entry;
}

} // namespace

ORV_SHIM_EXPORT DIR *opendir(const char *path)
{
    auto remote = [](const char *abs) -> DIR * {
        int fd = orv_shim_open_remote(abs, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (fd < 0)
            return nullptr;
        DIR *d = stream_of(fd);
        if (d == nullptr) {
            int e = errno;
            orv_shim_fd_close(fd);
            errno = e;
        }
        return d;
    };
    return orv_shim_at(AT_FDCWD, path, remote, [](int, const char *name) { return ORV_SHIM_REAL(opendir)(name); });
}

ORV_SHIM_EXPORT DIR *fdopendir(int fd)
{
    return orv_shim_remote_fd(fd) < 0 ? ORV_SHIM_REAL(fdopendir)(fd) : stream_of(fd);
}

ORV_SHIM_EXPORT struct dirent64 *readdir64(DIR *d)
{
    shim_dir *s = ours(d);
    return s == nullptr ? ORV_SHIM_REAL(readdir64)(d) : next_entry(s);
}
/* On this machine a struct dirent is laid out as a struct dirent64. */
static_assert(sizeof(struct dirent) == sizeof(struct dirent64), "dirent layouts differ");
ORV_SHIM_EXPORT struct dirent *readdir(DIR *d)
{
    shim_dir *s = ours(d);
    return s == nullptr ? ORV_SHIM_REAL(readdir)(d) : (struct dirent *)next_entry(s);
}

namespace {
int next_entry_r(shim_dir *s, struct dirent64 *entry, struct dirent64 **result)
{
    const int was = errno;
    errno = 0;
    struct dirent64 *e = next_entry(s);
    const int e_no = errno;
    errno = was;
    if (e == nullptr) {
        *result = nullptr;
        return e_no;
    }
    memcpy(entry, e, e->d_reclen);
    *result = entry;
    return 0;
}
} // namespace
/* Old programs still call these (the C library marks them deprecated). */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
ORV_SHIM_EXPORT int readdir64_r(DIR *d, struct dirent64 *entry, struct dirent64 **result)
{
    shim_dir *s = ours(d);
    return s == nullptr ? ORV_SHIM_REAL(readdir64_r)(d, entry, result) : next_entry_r(s, entry, result);
}
ORV_SHIM_EXPORT int readdir_r(DIR *d, struct dirent *entry, struct dirent **result)
{
    shim_dir *s = ours(d);
    return s == nullptr ? ORV_SHIM_REAL(readdir_r)(d, entry, result)
                        : next_entry_r(s, (struct dirent64 *)entry, (struct dirent64 **)result);
}
#pragma GCC diagnostic pop

void orv_shim_dirs_fork(orv_shim_fork_phase phase) { orv_shim_leaf_lock_fork(&dirs_lock, phase); }

ORV_SHIM_EXPORT int closedir(DIR *d)
{
    shim_dir *s = ours(d);
    if (s == nullptr)
        return ORV_SHIM_REAL(closedir)(d);
    pthread_mutex_lock(&dirs_lock);
    for (auto &slot : dirs) {
        if (slot == s)
            slot = nullptr;
    }
    pthread_mutex_unlock(&dirs_lock);
    int rc = orv_shim_fd_close(s->fd);
    free(s);
    return rc;
}

ORV_SHIM_EXPORT int dirfd(DIR *d) noexcept
{
    shim_dir *s = ours(d);
    return s == nullptr ? ORV_SHIM_REAL(dirfd)(d) : s->fd;
}

ORV_SHIM_EXPORT void rewinddir(DIR *d) noexcept
{
    shim_dir *s = ours(d);
    if (s == nullptr)
        return ORV_SHIM_REAL(rewinddir)(d);
    lseek(s->fd, 0, SEEK_SET);
    s->len = s->at = 0;
    s->last_off = 0;
}

ORV_SHIM_EXPORT long telldir(DIR *d) noexcept
{
    shim_dir *s = ours(d);
    return s == nullptr ? ORV_SHIM_REAL(telldir)(d) : s->last_off;
}

ORV_SHIM_EXPORT void seekdir(DIR *d, long pos) noexcept
{
    shim_dir *s = ours(d);
    if (s == nullptr)
        return ORV_SHIM_REAL(seekdir)(d, pos);
    lseek(s->fd, pos, SEEK_SET);
    s->len = s->at = 0;
    s->last_off = pos;
}

/* ---- whole directories: scandir and glob ---- */

namespace {
/* The entries of the remote directory abs that filter takes, sorted by
 * compar, each in an allocation of its own, as scandir gives them. */
int scan_remote(const char *abs, struct dirent64 ***list, int (*filter)(const struct dirent64 *),
                int (*compar)(const struct dirent64 **, const struct dirent64 **))
{
    DIR *d = opendir(abs);
    if (d == nullptr)
        return -1;
    std::vector<struct dirent64 *> got;
    const int was = errno;
    errno = 0;
    int failed = 0;
    for (struct dirent64 *e; (e = readdir64(d)) != nullptr; errno = 0) {
        if (filter != nullptr && filter(e) == 0)
            continue;
        auto *copy = (struct dirent64 *)malloc(e->d_reclen);
        if (copy == nullptr) {
            failed = ENOMEM;
            break;
        }
        memcpy(copy, e, e->d_reclen);
        got.push_back(copy);
    }
    failed = failed != 0 ? failed : errno;
    closedir(d);
    auto **out = failed == 0 ? (struct dirent64 **)malloc((got.size() + 1) * sizeof(struct dirent64 *)) : nullptr;
    if (out == nullptr) {
        for (auto *e : got)
            free(e);
        errno = failed != 0 ? failed : ENOMEM;
        return -1;
    }
    std::copy(got.begin(), got.end(), out);
    if (compar != nullptr)
        qsort(out, got.size(), sizeof(*out), (int (*)(const void *, const void *))compar);
    *list = out;
    errno = was;
    return (int)got.size();
}
} // namespace
/* The C library's scandir opens and reads through calls of its own. */
ORV_SHIM_EXPORT int scandirat64(int dirfd, const char *path, struct dirent64 ***list,
                                int (*filter)(const struct dirent64 *),
                                int (*compar)(const struct dirent64 **, const struct dirent64 **))
{
    return orv_shim_at(
        dirfd, path, [&](const char *abs) { return scan_remote(abs, list, filter, compar); },
        [&](int at, const char *n) { return ORV_SHIM_REAL(scandirat64)(at, n, list, filter, compar); });
}
ORV_SHIM_EXPORT int scandir64(const char *path, struct dirent64 ***list, int (*filter)(const struct dirent64 *),
                              int (*compar)(const struct dirent64 **, const struct dirent64 **))
{
    return scandirat64(AT_FDCWD, path, list, filter, compar);
}
/* The dirent forms are the dirent64 ones (one layout here, see readdir). */
ORV_SHIM_EXPORT int scandirat(int dirfd, const char *path, struct dirent ***list, int (*filter)(const struct dirent *),
                              int (*compar)(const struct dirent **, const struct dirent **))
{
    return scandirat64(dirfd, path, (struct dirent64 ***)list, (int (*)(const struct dirent64 *))filter,
                       (int (*)(const struct dirent64 **, const struct dirent64 **))compar);
}
ORV_SHIM_EXPORT int scandir(const char *path, struct dirent ***list, int (*filter)(const struct dirent *),
                            int (*compar)(const struct dirent **, const struct dirent **))
{
    return scandirat(AT_FDCWD, path, list, filter, compar);
}

/* The C library's glob reads directories through the caller's functions
 * when it is given them (GLOB_ALTDIRFUNC), else through its own: it is
 * given the shim's, which leave a local directory to the library. */
namespace {
/* The library's glob of either record form, given the shim's functions. */
template <typename Glob, typename Entry, Entry *(*Next)(DIR *), typename Stat>
int glob_through_shim(int (*real)(const char *, int, int (*)(const char *, int), Glob *),
                      int (*info)(const char *, Stat *), int (*link_info)(const char *, Stat *),
                      const char *pattern, int flags, int (*errfunc)(const char *, int), Glob *pglob)
{
    if (!orv_shim_enabled() || (flags & GLOB_ALTDIRFUNC))
        return real(pattern, flags, errfunc, pglob);
    pglob->gl_closedir = [](void *d) { (void)closedir((DIR *)d); };
    pglob->gl_readdir = [](void *d) { return Next((DIR *)d); };
    pglob->gl_opendir = [](const char *name) { return (void *)opendir(name); };
    pglob->gl_lstat = link_info;
    pglob->gl_stat = info;
    return real(pattern, flags | GLOB_ALTDIRFUNC, errfunc, pglob);
}
} // namespace
ORV_SHIM_EXPORT int glob(const char *pattern, int flags, int (*errfunc)(const char *, int), glob_t *pglob)
{
    return glob_through_shim<glob_t, struct dirent, readdir>(ORV_SHIM_REAL(glob), stat, lstat, pattern, flags,
                                                            errfunc, pglob);
}
ORV_SHIM_EXPORT int glob64(const char *pattern, int flags, int (*errfunc)(const char *, int), glob64_t *pglob)
{
    return glob_through_shim<glob64_t, struct dirent64, readdir64>(ORV_SHIM_REAL(glob64), stat64, lstat64, pattern,
                                                                  flags, errfunc, pglob);
}

/* ---- the working directory ---- */

namespace {
/* chdir to the remote directory abs: the host holds the directory for
 * the process, and its name then is the one with the links followed, as
 * the kernel keeps the directory itself. For fchdir, held is the identity
 * of the directory its descriptor holds, which abs must still name. */
int enter_remote(const char *abs, const struct stat *held)
{
    orv_shim_call c(ORV_GW_CHDIR);
    c.str(0, abs);
    const long hold = orv_shim_run(&c);
    if (hold < 0)
        return (int)orv_shim_ret(hold);
    struct stat st;
    char name[PATH_MAX];
    int rc = orv_shim_stat_of(nullptr, (int)hold, true, &st);
    const long named = rc == 0 ? orv_shim_fd_name((int)hold, name) : 0;
    if (rc == 0 && named < 0) {
        errno = (int)-named;
        rc = -1;
    } else if (rc == 0 && held != nullptr && (held->st_dev != st.st_dev || held->st_ino != st.st_ino)) {
        errno = ENOENT; /* its name leads elsewhere now */
        rc = -1;
    }
    if (rc != 0) {
        const int e = errno;
        orv_shim_call close_call(ORV_GW_CLOSE);
        close_call.arg(0, (int64_t)hold);
        (void)orv_shim_run(&close_call);
        errno = e;
        return -1;
    }
    orv_shim_set_cwd(name, &st, (int)hold);
    return 0;
}
} // namespace

ORV_SHIM_EXPORT int chdir(const char *path) noexcept
{
    return orv_shim_at(
        AT_FDCWD, path, [](const char *abs) { return enter_remote(abs, nullptr); },
        [](int, const char *name) {
            int rc = ORV_SHIM_REAL(chdir)(name);
            if (rc == 0)
                orv_shim_set_cwd(nullptr, nullptr, -1);
            return rc;
        });
}

ORV_SHIM_EXPORT int fchdir(int fd) noexcept
{
    const char *p = orv_shim_fd_path(fd);
    if (p != nullptr) {
        /* The directory by the name it has now. */
        char abs[PATH_MAX];
        const long named = orv_shim_fd_name(orv_shim_remote_fd(fd), abs);
        if (named == -ENOENT)
            return (int)orv_shim_ret(named);
        if (named < 0)
            snprintf(abs, sizeof(abs), "%s", p);
        struct stat held;
        if (orv_shim_stat_remote(nullptr, fd, true, &held) != 0)
            return -1;
        return enter_remote(abs, &held);
    }
    int rc = ORV_SHIM_REAL(fchdir)(fd);
    if (rc == 0)
        orv_shim_set_cwd(nullptr, nullptr, -1);
    return rc;
}

ORV_SHIM_EXPORT char *getcwd(char *buf, size_t size) noexcept
{
    char here[PATH_MAX];
    if (orv_shim_cwd() == nullptr)
        return ORV_SHIM_REAL(getcwd)(buf, size);
    /* A directory renamed or removed since it was entered has no name the
     * shim knows, as a removed one has none for the kernel. */
    if (!orv_shim_cwd_still(here)) {
        errno = ENOENT;
        return nullptr;
    }
    size_t need = strlen(here) + 1;
    if (buf == nullptr) {
        buf = (char *)malloc(size > need ? size : need);
        if (buf == nullptr)
            return nullptr;
    } else if (size < need) {
        errno = size == 0 ? EINVAL : ERANGE;
        return nullptr;
    }
    memcpy(buf, here, need);
    return buf;
}

/* The C library's reads the working directory through calls of its own:
 * $PWD when it names the remote working directory, else its name. */
ORV_SHIM_EXPORT char *get_current_dir_name(void) noexcept
{
    if (orv_shim_cwd() == nullptr)
        return ORV_SHIM_REAL(get_current_dir_name)();
    const char *pwd = getenv("PWD");
    struct stat named, here;
    if (pwd != nullptr && pwd[0] == '/' && stat(pwd, &named) == 0 && stat(".", &here) == 0 &&
        named.st_dev == here.st_dev && named.st_ino == here.st_ino)
        return strdup(pwd);
    return getcwd(nullptr, 0);
}

namespace {
/* A program started by exec with an environment of its own gets the
 * remote working directory too (shells hand their own variables down),
 * and the connection with the remote descriptors that stay open across
 * the exec, which the new image takes over (a shell's redirection of a
 * remote file). No other thread calls the host meanwhile; a failed exec
 * gives the connection its close-on-exec flag back. call runs the exec
 * on the environment made from envp. */
template <typename F> int exec_with_shim_env(char *const envp[], F call)
{
    static const char *const ours[] = {"ORV_SHIM_CWD=", "ORV_SHIM_CONN=", "ORV_SHIM_FDS=", "ORV_SHIM_FDS_CLOSED=",
                                       "ORV_SHIM_CWD_ID=", "ORV_SHIM_CWD_HOLD="};
    std::string values[6];
    char now[PATH_MAX];
    (void)orv_shim_cwd_still(now); /* the name it has now */
    if (const char *c = orv_shim_cwd(); c != nullptr) {
        values[0] = std::string(ours[0]) + c;
        if (const char *id = getenv("ORV_SHIM_CWD_ID"); id != nullptr)
            values[4] = std::string(ours[4]) + id;
    }
    std::string conn;
    const bool enabled = orv_shim_enabled();
    if (enabled)
        orv_shim_maps_exec_begin();
    const bool kept = enabled && orv_shim_exec_begin(&conn);
    if (kept) {
        std::string fds, closed;
        orv_shim_fds_for_exec(&fds, &closed);
        values[1] = ours[1] + conn;
        values[2] = ours[2] + fds;
        values[3] = ours[3] + closed;
        /* The host's hold on the working directory goes with the connection. */
        if (const int hold = orv_shim_cwd_hold(); hold >= 0)
            values[5] = ours[5] + std::to_string(hold);
    }
    std::vector<char *> env;
    for (size_t i = 0; envp != nullptr && envp[i] != nullptr; i++) {
        bool shim_own = false;
        for (const char *v : ours)
            shim_own = shim_own || strncmp(envp[i], v, strlen(v)) == 0;
        if (!shim_own)
            env.push_back(envp[i]);
    }
    for (std::string &v : values)
        if (!v.empty())
            env.push_back(v.data());
    env.push_back(nullptr);
    const int rc = call(env.data());
    const int e = errno;
    if (enabled) {
        orv_shim_exec_end(kept);
        orv_shim_maps_exec_end();
    }
    errno = e;
    return rc;
}

/* An execl form: its arguments up to their null (then, for execle, the
 * environment), run as execvpe (search) or execve. */
int exec_listed(const char *name, const char *first, va_list ap, bool search, bool env_follows)
{
    std::vector<char *> argv{const_cast<char *>(first)};
    while (argv.back() != nullptr)
        argv.push_back(va_arg(ap, char *));
    char *const *envp = env_follows ? va_arg(ap, char *const *) : environ;
    return search ? execvpe(name, argv.data(), envp) : execve(name, argv.data(), envp);
}
} // namespace

int orv_shim_exec_named(const char *path, char *const argv[], char *const envp[], int depth)
{
    return orv_shim_at(
        AT_FDCWD, path, [&](const char *abs) { return orv_shim_exec_remote(abs, path, argv, envp, depth); },
        [&](int, const char *name) {
            return exec_with_shim_env(envp, [&](char *const *env) { return ORV_SHIM_REAL(execve)(name, argv, env); });
        });
}

int orv_shim_exec_image(int fd, char *const argv[], char *const envp[])
{
    return exec_with_shim_env(
        envp, [&](char *const *env) { return (int)syscall(SYS_execveat, fd, "", argv, env, AT_EMPTY_PATH); });
}

ORV_SHIM_EXPORT int execve(const char *path, char *const argv[], char *const envp[]) noexcept
{
    return orv_shim_exec_named(path, argv, envp, 0);
}
namespace {
/* execve of a name execvpe found, run as a shell script when it is
 * neither a binary nor a "#!" script, as the C library's execvpe does. */
int exec_found(const char *path, char *const argv[], char *const envp[])
{
    orv_shim_exec_named(path, argv, envp, 0);
    if (errno != ENOEXEC)
        return -1;
    return orv_shim_exec_interpreted("/bin/sh", nullptr, path, argv, envp, 0);
}

/* The directories of PATH (the C library's default where it is unset),
 * and whether one of them is remote. */
std::vector<std::string> search_path(bool *remote)
{
    const char *p = getenv("PATH");
    std::string list = p != nullptr ? p : "/bin:/usr/bin";
    std::vector<std::string> dirs;
    *remote = false;
    for (size_t at = 0;;) {
        const size_t end = list.find(':', at);
        const size_t len = (end == std::string::npos ? list.size() : end) - at;
        const std::string d = len == 0 ? std::string(".") : list.substr(at, len);
        char abs[PATH_MAX];
        *remote = *remote || orv_shim_where_is(AT_FDCWD, d.c_str(), abs) == ORV_SHIM_REMOTE;
        dirs.push_back(d);
        if (end == std::string::npos)
            return dirs;
        at = end + 1;
    }
}
} // namespace

/* The C library's execvpe runs its own execve, out of reach: a name with
 * a slash, or one searched for where PATH names a remote directory, is
 * the shim's to run. */
ORV_SHIM_EXPORT int execvpe(const char *file, char *const argv[], char *const envp[]) noexcept
{
    if (file[0] == '\0') {
        errno = ENOENT;
        return -1;
    }
    if (strchr(file, '/') != nullptr)
        return exec_found(file, argv, envp);
    bool remote = false;
    const std::vector<std::string> dirs = search_path(&remote);
    if (!remote)
        return exec_with_shim_env(envp, [&](char *const *env) { return ORV_SHIM_REAL(execvpe)(file, argv, env); });
    bool refused = false;
    for (const std::string &d : dirs) {
        const std::string candidate = d + "/" + file;
        exec_found(candidate.c_str(), argv, envp);
        switch (errno) {
        case EACCES:
            refused = true;
            break;
        case ENOENT:
        case ENOTDIR:
        case ESTALE:
        case ENODEV:
        case ETIMEDOUT:
            break;
        default:
            return -1;
        }
    }
    errno = refused ? EACCES : ENOENT;
    return -1;
}
ORV_SHIM_EXPORT int execv(const char *path, char *const argv[]) noexcept { return execve(path, argv, environ); }
ORV_SHIM_EXPORT int execvp(const char *file, char *const argv[]) noexcept { return execvpe(file, argv, environ); }
ORV_SHIM_EXPORT int execl(const char *path, const char *arg, ...) noexcept
{
    va_list ap;
    va_start(ap, arg);
    const int rc = exec_listed(path, arg, ap, false, false);
    va_end(ap);
    return rc;
}
ORV_SHIM_EXPORT int execlp(const char *file, const char *arg, ...) noexcept
{
    va_list ap;
    va_start(ap, arg);
    const int rc = exec_listed(file, arg, ap, true, false);
    va_end(ap);
    return rc;
}
ORV_SHIM_EXPORT int execle(const char *path, const char *arg, ...) noexcept
{
    va_list ap;
    va_start(ap, arg);
    const int rc = exec_listed(path, arg, ap, false, true);
    va_end(ap);
    return rc;
}
