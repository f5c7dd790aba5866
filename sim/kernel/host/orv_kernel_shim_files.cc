/*
 * The shim's descriptors and the calls on them: open (every form, fopen
 * and freopen too), close, read and write (every form), lseek, fstat,
 * fcntl, flock, ioctl, dup, fsync, ftruncate, fallocate, fchmod, fchown,
 * futimens and fstatfs (maps: orv_kernel_shim_maps.cc).
 * Transfers longer than the gateway moves at once come back short, as a
 * pipe's do.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/kernel/host/orv_kernel_shim.h"

/* A remote file: its descriptors and the maps holding it count in refs. */
struct orv_shim_file {
    int remote;
    int refs;
    char path[PATH_MAX];
};

namespace {

using remote_file = orv_shim_file;
#define ORV_SHIM_MAX_FDS 4096
pthread_mutex_t fd_lock = PTHREAD_MUTEX_INITIALIZER;
remote_file *fds[ORV_SHIM_MAX_FDS];

/* Read without the lock: every call of the program asks, and the slots
 * are changed (under the lock) only by opens and closes. */
remote_file *file_of(int fd)
{
    if (fd < 0 || fd >= ORV_SHIM_MAX_FDS)
        return nullptr;
    return __atomic_load_n(&fds[fd], __ATOMIC_ACQUIRE);
}

void set_slot(int fd, remote_file *f) { __atomic_store_n(&fds[fd], f, __ATOMIC_RELEASE); }

long remote_close(int remote)
{
    orv_shim_call c(ORV_GW_CLOSE);
    c.arg(0, (int64_t)remote);
    return orv_shim_run(&c);
}

/* A placeholder at min or above. */
int placeholder(int min, bool cloexec)
{
    /* A path descriptor: a read or write that reaches it (where the shim
     * does not know it: a child of a raw clone, a lost connection) answers
     * EBADF, where /dev/null would read as an empty file. */
    int fd = ORV_SHIM_REAL(open)("/dev/null", O_PATH | O_CLOEXEC);
    if (fd < 0 || fd >= min)
        return fd;
    int moved = ORV_SHIM_REAL(fcntl)(fd, cloexec ? F_DUPFD_CLOEXEC : F_DUPFD, min);
    ORV_SHIM_REAL(close)(fd);
    return moved;
}

/* Sets fd's placeholder (its close-on-exec flag) for file f. */
int bind_fd(int fd, remote_file *f)
{
    if (fd >= ORV_SHIM_MAX_FDS) {
        ORV_SHIM_REAL(close)(fd);
        errno = EMFILE;
        return -1;
    }
    pthread_mutex_lock(&fd_lock);
    set_slot(fd, f);
    pthread_mutex_unlock(&fd_lock);
    return fd;
}

/* Whether a path has a ".." component. */
bool names_dot_dot(const char *path)
{
    for (const char *p = strstr(path, ".."); p != nullptr; p = strstr(p + 1, ".."))
        if ((p == path || p[-1] == '/') && (p[2] == '\0' || p[2] == '/'))
            return true;
    return false;
}

int flags_of_mode(const char *mode)
{
    int flags = mode[0] == 'r'   ? O_RDONLY
                : mode[0] == 'w' ? O_WRONLY | O_CREAT | O_TRUNC
                                 : O_WRONLY | O_CREAT | O_APPEND;
    for (const char *m = mode + 1; *m != '\0'; m++) {
        if (*m == '+')
            flags = (flags & ~O_ACCMODE) | O_RDWR;
        else if (*m == 'e')
            flags |= O_CLOEXEC;
        else if (*m == 'x')
            flags |= O_EXCL;
    }
    return flags;
}

} // namespace

int orv_shim_remote_fd(int fd)
{
    remote_file *f = file_of(fd);
    return f != nullptr ? f->remote : -1;
}

const char *orv_shim_fd_path(int fd)
{
    remote_file *f = file_of(fd);
    return f != nullptr ? f->path : nullptr;
}

int orv_shim_fd_install(int remote, const char *abs, int min, bool cloexec)
{
    auto *f = (remote_file *)malloc(sizeof(remote_file));
    int fd = f != nullptr ? placeholder(min, cloexec) : -1;
    if (fd < 0) {
        int e = f != nullptr ? errno : ENOMEM;
        free(f);
        remote_close(remote);
        errno = e;
        return -1;
    }
    if (!cloexec)
        ORV_SHIM_REAL(fcntl)(fd, F_SETFD, 0);
    f->remote = remote;
    f->refs = 1;
    snprintf(f->path, sizeof(f->path), "%s", abs);
    if (bind_fd(fd, f) < 0) {
        free(f);
        remote_close(remote);
        return -1;
    }
    if (fd <= 2)
        orv_shim_std_stream_follow(fd, false); /* close(1), then open */
    return fd;
}

int orv_shim_fd_dup(int fd, int min, bool cloexec, int exact)
{
    remote_file *f = file_of(fd);
    if (f == nullptr) {
        errno = EBADF;
        return -1;
    }
    int nfd;
    if (exact >= 0) {
        if (exact == fd)
            return fd;
        if (file_of(exact) != nullptr)
            orv_shim_fd_close(exact);
        orv_shim_conn_move_off(exact);
        nfd = ORV_SHIM_REAL(dup3)(fd, exact, cloexec ? O_CLOEXEC : 0);
    } else {
        nfd = ORV_SHIM_REAL(fcntl)(fd, cloexec ? F_DUPFD_CLOEXEC : F_DUPFD, min);
    }
    if (nfd < 0)
        return -1;
    pthread_mutex_lock(&fd_lock);
    f->refs++;
    pthread_mutex_unlock(&fd_lock);
    return bind_fd(nfd, f);
}

int orv_shim_fd_close(int fd)
{
    remote_file *f = file_of(fd);
    if (f == nullptr)
        return ORV_SHIM_REAL(close)(fd);
    pthread_mutex_lock(&fd_lock);
    set_slot(fd, nullptr);
    pthread_mutex_unlock(&fd_lock);
    ORV_SHIM_REAL(close)(fd);
    return orv_shim_file_release(f);
}

void orv_shim_file_hold_again(orv_shim_file *f)
{
    pthread_mutex_lock(&fd_lock);
    f->refs++;
    pthread_mutex_unlock(&fd_lock);
}

orv_shim_file *orv_shim_file_hold(int fd)
{
    remote_file *f = file_of(fd);
    if (f != nullptr)
        orv_shim_file_hold_again(f);
    return f;
}

int orv_shim_file_release(orv_shim_file *f)
{
    pthread_mutex_lock(&fd_lock);
    bool last = --f->refs == 0;
    pthread_mutex_unlock(&fd_lock);
    long rc = 0;
    if (last) {
        rc = f->remote >= 0 ? remote_close(f->remote) : 0;
        free(f);
    }
    return (int)orv_shim_ret(rc == -ENOTCONN ? 0 : rc);
}

int orv_shim_file_remote(const orv_shim_file *f) { return f->remote; }

/* A process's remote files close as it ends, as a kernel closes them in
 * its exit: else the host lets them go only once it sees the connection
 * close, a moment later, when the next program may already look (a
 * temporary file removed while open still listed under its hidden name,
 * a lock still held, its waiter not yet woken though the parent's wait
 * for the holder has ended). */
void orv_shim_close_remote_at_exit(bool flush_streams)
{
    if (!orv_shim_has_remote_fds() || !orv_shim_conn_idle())
        return;
    if (flush_streams)
        fflush(nullptr);
    for (int fd = 0; fd < ORV_SHIM_MAX_FDS; fd++)
        if (file_of(fd) != nullptr)
            (void)orv_shim_fd_close(fd);
}

/* The streams' buffers go out first, as the exit would flush them after
 * the libraries' destructors, of which the shim's (preloaded, so made
 * first) runs last. */
__attribute__((destructor)) static void close_remote_at_exit(void) { orv_shim_close_remote_at_exit(true); }

bool orv_shim_has_remote_fds(void)
{
    for (int fd = 0; fd < ORV_SHIM_MAX_FDS; fd++)
        if (file_of(fd) != nullptr)
            return true;
    return orv_shim_maps_held();
}

namespace {
/* The remote files an exec meets: each host descriptor once, and whether a
 * local descriptor of it stays open across the exec. */
typedef std::vector<std::pair<int, bool>> exec_files;
void note_file(exec_files *v, int remote, bool stays)
{
    auto it = std::find_if(v->begin(), v->end(), [&](const auto &e) { return e.first == remote; });
    if (it == v->end())
        v->push_back({remote, stays});
    else
        it->second = it->second || stays;
}
} // namespace

void orv_shim_fds_for_exec(std::string *kept, std::string *closed)
{
    static const char hex[] = "0123456789abcdef";
    pthread_mutex_lock(&fd_lock);
    /* A remote file closes with the exec only when none of its local
     * descriptors survives it. */
    exec_files files;
    for (int fd = 0; fd < ORV_SHIM_MAX_FDS; fd++) {
        remote_file *f = fds[fd];
        if (f == nullptr)
            continue;
        const int flags = ORV_SHIM_REAL(fcntl)(fd, F_GETFD);
        const bool stays = flags >= 0 && !(flags & FD_CLOEXEC);
        note_file(&files, f->remote, stays);
        if (!stays)
            continue;
        *kept += std::to_string(fd) + ":" + std::to_string(f->remote) + ":";
        for (const char *c = f->path; *c != '\0'; c++) {
            *kept += hex[(unsigned char)*c >> 4];
            *kept += hex[(unsigned char)*c & 15];
        }
        *kept += ";";
    }
    pthread_mutex_unlock(&fd_lock); /* a leaf: the fork takes it last */
    /* A map's file goes with the map (the exec ends it). */
    orv_shim_maps_each_file(
        [](int remote, void *v) {
            if (remote >= 0)
                note_file((exec_files *)v, remote, false);
        },
        &files);
    for (const auto &e : files)
        if (!e.second)
            *closed += std::to_string(e.first) + ";";
}

void orv_shim_fds_fork(orv_shim_fork_phase phase) { orv_shim_leaf_lock_fork(&fd_lock, phase); }

void orv_shim_fds_adopt(const char *kept, const char *closed)
{
    auto nibble = [](char c) { return c >= 'a' ? c - 'a' + 10 : c - '0'; };
    for (const char *p = kept; p != nullptr && *p != '\0';) {
        char *end = nullptr;
        const long fd = strtol(p, &end, 10);
        if (*end != ':')
            return;
        const long remote = strtol(end + 1, &end, 10);
        if (*end != ':')
            return;
        const char *h = end + 1, *stop = strchr(h, ';');
        if (stop == nullptr || fd < 0 || fd >= ORV_SHIM_MAX_FDS || remote < 0 || (stop - h) % 2 != 0 ||
            (size_t)(stop - h) / 2 >= PATH_MAX)
            return;
        p = stop + 1;
        /* The placeholder must still be there: inherited, not closed. */
        if (ORV_SHIM_REAL(fcntl)((int)fd, F_GETFD) < 0)
            continue;
        remote_file *f = nullptr;
        for (int i = 0; i < ORV_SHIM_MAX_FDS && f == nullptr; i++)
            if (fds[i] != nullptr && fds[i]->remote == (int)remote)
                f = fds[i];
        if (f != nullptr) {
            f->refs++;
        } else {
            if ((f = (remote_file *)malloc(sizeof(remote_file))) == nullptr)
                return;
            f->remote = (int)remote;
            f->refs = 1;
            size_t n = 0;
            for (const char *c = h; c < stop; c += 2)
                f->path[n++] = (char)(nibble(c[0]) << 4 | nibble(c[1]));
            f->path[n] = '\0';
        }
        bind_fd((int)fd, f);
    }
    for (const char *p = closed; p != nullptr && *p != '\0';) {
        char *end = nullptr;
        const long remote = strtol(p, &end, 10);
        if (*end != ';')
            return;
        p = end + 1;
        remote_close((int)remote);
    }
}

void orv_shim_fds_lost(void)
{
    orv_shim_cwd_hold_adopt(-1); /* the host's hold went with the connection */
    /* The placeholders stay (their numbers are the program's); every call
     * on them now answers EBADF from the path descriptor or from us. */
    pthread_mutex_lock(&fd_lock);
    for (int fd = 0; fd < ORV_SHIM_MAX_FDS; fd++) {
        remote_file *f = fds[fd];
        set_slot(fd, nullptr);
        if (f != nullptr && --f->refs == 0)
            free(f);
    }
    pthread_mutex_unlock(&fd_lock);
    orv_shim_maps_lost();
}

int orv_shim_open_remote(const char *abs, int flags, mode_t mode)
{
    orv_shim_call c(ORV_GW_OPEN);
    c.str(0, abs);
    c.arg(1, (int64_t)(flags & ~O_CLOEXEC));
    c.arg(2, (int64_t)mode);
    long rc = orv_shim_run(&c);
    if (rc < 0)
        return (int)orv_shim_ret(rc);
    /* A descriptor keeps its file's name, on which the calls relative to
     * it build theirs: a ".." in it would keep naming the directory it
     * came up from, which may go (rm -r goes up by "..", removing each
     * directory behind it). The kernel's descriptor holds the directory
     * itself; its name is the nearest we have. */
    char resolved[PATH_MAX];
    const char *name = abs;
    if (names_dot_dot(abs) && orv_shim_resolve_remote(abs, resolved) != nullptr)
        name = resolved;
    return orv_shim_fd_install((int)rc, name, 0, (flags & O_CLOEXEC) != 0);
}

namespace {
/* The end of the user address space, as the kernel's access_ok has it: a
 * buffer that runs past it is EFAULT before a byte moves. */
constexpr uintptr_t user_space_end = 0x00007ffffffff000ul;
bool user_range_ok(const void *buf, size_t count)
{
    return count <= user_space_end && (uintptr_t)buf <= user_space_end - count;
}
} // namespace

ssize_t orv_shim_rw(int fd, void *buf, size_t count, off_t pos, bool write)
{
    if (!user_range_ok(buf, count)) {
        errno = EFAULT;
        return -1;
    }
    return orv_shim_rw_remote(orv_shim_remote_fd(fd), buf, count, pos, write);
}

namespace {
ssize_t rw_piece(int remote, void *buf, size_t count, off_t pos, bool write, int64_t pwrite_flags)
{
    orv_shim_call c(pos < 0 ? (write ? ORV_GW_WRITE : ORV_GW_READ) : (write ? ORV_GW_PWRITE : ORV_GW_PREAD));
    c.arg(0, (int64_t)remote);
    c.arg(1, buf);
    c.arg(2, (int64_t)count);
    c.arg(3, (int64_t)pos);
    if (pwrite_flags != 0)
        c.arg(4, pwrite_flags);
    /* A small read's buffer goes with the call too (seg_read_buffer). */
    if (write)
        c.seg_readable(buf, count);
    else
        c.seg_read_buffer(buf, count);
    long rc = orv_shim_run(&c);
    if (c.unlanded && c.no == ORV_GW_READ && c.host_result > 0) {
        /* The kernel's read leaves the position where it was when nothing
         * reached the buffer: move it back over what the host read. */
        orv_shim_call back(ORV_GW_LSEEK);
        back.arg(0, (int64_t)remote);
        back.arg(1, -(int64_t)c.host_result);
        back.arg(2, (int64_t)SEEK_CUR);
        (void)orv_shim_run(&back);
    }
    return orv_shim_ret(rc);
}
} // namespace

/* The kernel moves a file's whole count in one call, where the gateway
 * carries at most ORV_GW_MAX_IO bytes a call: a larger count goes as
 * calls of that size while each is done whole (a short one, at the end
 * of a file or a device's message, is the last). Bytes done before an
 * error are the answer, as the kernel's. */
namespace {
ssize_t rw_pieces(int remote, void *buf, size_t count, off_t pos, bool write, int64_t pwrite_flags)
{
    size_t done = 0;
    for (;;) {
        const size_t piece = count - done < ORV_GW_MAX_IO ? count - done : ORV_GW_MAX_IO;
        const ssize_t n =
            rw_piece(remote, (char *)buf + done, piece, pos < 0 ? pos : pos + (off_t)done, write, pwrite_flags);
        if (n < 0)
            return done != 0 ? (ssize_t)done : n;
        done += (size_t)n;
        if ((size_t)n < piece || done == count)
            return (ssize_t)done;
    }
}
} // namespace

ssize_t orv_shim_rw_remote(int remote, void *buf, size_t count, off_t pos, bool write)
{
    return rw_pieces(remote, buf, count, pos, write, 0);
}

ssize_t orv_shim_pwrite_at_offset(int remote, const void *buf, size_t count, off_t pos)
{
    return rw_pieces(remote, const_cast<void *>(buf), count, pos, true, ORV_GW_PWRITE_AT_OFFSET);
}

int orv_shim_stat_remote(const char *abs, int fd, bool follow, struct stat *st)
{
    return orv_shim_stat_of(abs, abs == nullptr ? orv_shim_remote_fd(fd) : -1, follow, st);
}

int orv_shim_stat_of(const char *abs, int remote, bool follow, struct stat *st)
{
    orv_shim_call c(abs == nullptr ? ORV_GW_FSTAT : follow ? ORV_GW_STAT : ORV_GW_LSTAT);
    if (abs == nullptr)
        c.arg(0, (int64_t)remote);
    else
        c.str(0, abs);
    c.arg(1, st);
    c.seg(st, sizeof(*st), ORV_GW_SEG_OUT);
    return (int)orv_shim_ret(orv_shim_run(&c));
}

/* ---- open ---- */

namespace {
int open_at(int dirfd, const char *path, int flags, mode_t mode)
{
    return orv_shim_at(
        dirfd, path, [&](const char *abs) { return orv_shim_open_remote(abs, flags, mode); },
        [&](int at, const char *name) { return ORV_SHIM_REAL(openat)(at, name, flags, mode); });
}
mode_t mode_arg(int flags, va_list ap)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}
} // namespace

ORV_SHIM_EXPORT int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return open_at(AT_FDCWD, path, flags, mode);
}
ORV_SHIM_EXPORT int open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return open_at(AT_FDCWD, path, flags, mode);
}
ORV_SHIM_EXPORT int openat(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return open_at(dirfd, path, flags, mode);
}
ORV_SHIM_EXPORT int openat64(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return open_at(dirfd, path, flags, mode);
}
ORV_SHIM_EXPORT int __open_2(const char *path, int flags) { return open_at(AT_FDCWD, path, flags, 0); }
ORV_SHIM_EXPORT int __open64_2(const char *path, int flags) { return open_at(AT_FDCWD, path, flags, 0); }
ORV_SHIM_EXPORT int __openat_2(int dirfd, const char *path, int flags) { return open_at(dirfd, path, flags, 0); }
ORV_SHIM_EXPORT int __openat64_2(int dirfd, const char *path, int flags)
{
    return open_at(dirfd, path, flags, 0);
}
ORV_SHIM_EXPORT int creat(const char *path, mode_t mode)
{
    return open_at(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}
ORV_SHIM_EXPORT int creat64(const char *path, mode_t mode)
{
    return open_at(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

/* ---- close, dup ---- */

namespace {
/* call, a change of descriptor fd, with a standard stream of it kept
 * along (orv_shim_std_stream_follow); its result and errno. */
template <typename F> int std_stream_following(int fd, F call)
{
    orv_shim_std_stream_follow(fd, true);
    const int rc = call();
    const int e = errno;
    orv_shim_std_stream_follow(fd, false);
    errno = e;
    return rc;
}
} // namespace

namespace {
bool is_conn_fd(int fd)
{
    int conns[ORV_SHIM_CONN_FDS_MAX];
    const int n = orv_shim_conn_fds(conns, ORV_SHIM_CONN_FDS_MAX);
    return fd >= 0 && std::find(conns, conns + n, fd) != conns + n;
}
} // namespace

ORV_SHIM_EXPORT int close(int fd)
{
    if (is_conn_fd(fd))
        return 0; /* the shim's, not the program's */
    return std_stream_following(fd, [&] { return orv_shim_fd_close(fd); });
}

/* A program closing its descriptors from some number on (a child before
 * its exec): the remote ones close through the shim, and the connection
 * stays. */
ORV_SHIM_EXPORT int close_range(unsigned int first, unsigned int last, int flags) noexcept
{
    for (unsigned int fd = first; fd <= last && fd < ORV_SHIM_MAX_FDS; fd++) {
        if (file_of((int)fd) == nullptr)
            continue;
        if (flags & CLOSE_RANGE_CLOEXEC)
            ORV_SHIM_REAL(fcntl)((int)fd, F_SETFD, FD_CLOEXEC);
        else
            orv_shim_fd_close((int)fd);
    }
    /* The runs between the shim's connections. */
    int conns[ORV_SHIM_CONN_FDS_MAX];
    const int n = orv_shim_conn_fds(conns, ORV_SHIM_CONN_FDS_MAX);
    unsigned int from = first;
    for (int i = 0; i < n && from <= last; i++) {
        const unsigned int conn = (unsigned int)conns[i];
        if (conn < from || conn > last)
            continue;
        if (conn > from && ORV_SHIM_REAL(close_range)(from, conn - 1, flags) != 0)
            return -1;
        if (conn == ~0u)
            return 0;
        from = conn + 1;
    }
    return from <= last ? ORV_SHIM_REAL(close_range)(from, last, flags) : 0;
}
ORV_SHIM_EXPORT void closefrom(int lowfd) noexcept { (void)close_range((unsigned int)lowfd, ~0u, 0); }
ORV_SHIM_EXPORT int dup(int fd) noexcept
{
    return orv_shim_remote_fd(fd) < 0 ? ORV_SHIM_REAL(dup)(fd) : orv_shim_fd_dup(fd, 0, false, -1);
}
namespace {
int dup_onto(int fd, int fd2, int flags, bool three)
{
    if (orv_shim_remote_fd(fd) >= 0) {
        /* As the kernel checks them: -1 would be "any number" below. */
        if ((three && (flags & ~O_CLOEXEC) != 0) || (fd == fd2 && three)) {
            errno = EINVAL;
            return -1;
        }
        if (fd2 < 0) {
            errno = EBADF;
            return -1;
        }
        if (fd == fd2)
            return fd;
        return orv_shim_fd_dup(fd, 0, (flags & O_CLOEXEC) != 0, fd2);
    }
    if (fd != fd2 && orv_shim_remote_fd(fd2) >= 0 && ORV_SHIM_REAL(fcntl)(fd, F_GETFD) >= 0)
        orv_shim_fd_close(fd2);
    if (fd != fd2 && ORV_SHIM_REAL(fcntl)(fd, F_GETFD) >= 0)
        orv_shim_conn_move_off(fd2);
    return three ? ORV_SHIM_REAL(dup3)(fd, fd2, flags) : ORV_SHIM_REAL(dup2)(fd, fd2);
}
} // namespace
/* dup2 and dup3 onto a standard descriptor move its stream along. */
ORV_SHIM_EXPORT int dup2(int fd, int fd2) noexcept
{
    return std_stream_following(fd2, [&] { return dup_onto(fd, fd2, 0, false); });
}
ORV_SHIM_EXPORT int dup3(int fd, int fd2, int flags) noexcept
{
    return std_stream_following(fd2, [&] { return dup_onto(fd, fd2, flags, true); });
}

/* ---- read, write ---- */

ORV_SHIM_EXPORT ssize_t read(int fd, void *buf, size_t n)
{
    return orv_shim_remote_fd(fd) < 0 ? ORV_SHIM_REAL(read)(fd, buf, n) : orv_shim_rw(fd, buf, n, -1, false);
}
ORV_SHIM_EXPORT ssize_t write(int fd, const void *buf, size_t n)
{
    return orv_shim_remote_fd(fd) < 0 ? ORV_SHIM_REAL(write)(fd, buf, n) : orv_shim_rw(fd, (void *)buf, n, -1, true);
}
ORV_SHIM_EXPORT ssize_t __read_chk(int fd, void *buf, size_t n, size_t)
{
    return read(fd, buf, n);
}
namespace {
ssize_t positioned(int fd, void *buf, size_t n, off_t pos, bool write)
{
    if (pos < 0) {
        errno = EINVAL;
        return -1;
    }
    return orv_shim_rw(fd, buf, n, pos, write);
}
/* The caller's vectors, copied as the kernel copies them: false where
 * they cannot all be read. */
bool copy_vectors(struct iovec *to, const struct iovec *from, int cnt)
{
    const size_t n = (size_t)cnt * sizeof(*to);
    struct iovec local = {to, n}, remote = {(void *)from, n};
    const ssize_t r = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (r == (ssize_t)n)
        return true;
    if (r < 0 && (errno == ENOSYS || errno == EPERM)) {
        memcpy(to, from, n); /* no way to ask: the vectors are the program's to read */
        return true;
    }
    return false;
}
/* Each buffer in turn, at the descriptor's position (pos -1) or from pos
 * on (preadv and pwritev). The whole vector is checked first, as the
 * kernel checks it before it moves a byte: a count below 0 or past
 * IOV_MAX, a length negative as a ssize_t or a total past SSIZE_MAX is
 * EINVAL, a buffer past the user address space EFAULT. */
ssize_t vector(int fd, const struct iovec *iov, int cnt, bool write, off_t pos = -1)
{
    if (cnt < 0 || cnt > IOV_MAX) {
        errno = EINVAL;
        return -1;
    }
    if (cnt == 0)
        return 0;
    struct iovec fast[8];
    std::vector<struct iovec> slow;
    struct iovec *v = fast;
    if (cnt > 8) {
        slow.resize((size_t)cnt);
        v = slow.data();
    }
    if (!copy_vectors(v, iov, cnt)) {
        errno = EFAULT;
        return -1;
    }
    size_t sum = 0;
    for (int i = 0; i < cnt; i++) {
        if (v[i].iov_len > (size_t)SSIZE_MAX - sum) {
            errno = EINVAL;
            return -1;
        }
        if (!user_range_ok(v[i].iov_base, v[i].iov_len)) {
            errno = EFAULT;
            return -1;
        }
        sum += v[i].iov_len;
    }
    ssize_t total = 0;
    for (int i = 0; i < cnt; i++) {
        ssize_t r = orv_shim_rw(fd, v[i].iov_base, v[i].iov_len, pos < 0 ? -1 : pos + (off_t)total, write);
        if (r < 0)
            return total != 0 ? total : -1;
        total += r;
        if ((size_t)r != v[i].iov_len)
            break;
    }
    return total;
}
} // namespace
ORV_SHIM_EXPORT ssize_t pread(int fd, void *buf, size_t n, off_t pos)
{
    return orv_shim_remote_fd(fd) < 0 ? ORV_SHIM_REAL(pread)(fd, buf, n, pos) : positioned(fd, buf, n, pos, false);
}
ORV_SHIM_EXPORT ssize_t pread64(int fd, void *buf, size_t n, off64_t pos)
{
    return orv_shim_remote_fd(fd) < 0 ? ORV_SHIM_REAL(pread64)(fd, buf, n, pos) : positioned(fd, buf, n, pos, false);
}
ORV_SHIM_EXPORT ssize_t pwrite(int fd, const void *buf, size_t n, off_t pos)
{
    return orv_shim_remote_fd(fd) < 0 ? ORV_SHIM_REAL(pwrite)(fd, buf, n, pos)
                                      : positioned(fd, (void *)buf, n, pos, true);
}
ORV_SHIM_EXPORT ssize_t pwrite64(int fd, const void *buf, size_t n, off64_t pos)
{
    return orv_shim_remote_fd(fd) < 0 ? ORV_SHIM_REAL(pwrite64)(fd, buf, n, pos)
                                      : positioned(fd, (void *)buf, n, pos, true);
}
ORV_SHIM_EXPORT ssize_t readv(int fd, const struct iovec *iov, int cnt)
{
    return orv_shim_remote_fd(fd) < 0 ? ORV_SHIM_REAL(readv)(fd, iov, cnt) : vector(fd, iov, cnt, false);
}
ORV_SHIM_EXPORT ssize_t writev(int fd, const struct iovec *iov, int cnt)
{
    return orv_shim_remote_fd(fd) < 0 ? ORV_SHIM_REAL(writev)(fd, iov, cnt) : vector(fd, iov, cnt, true);
}

namespace {
/* The v2 forms' flags: a synchronous write syncs after it, any other
 * flag is one this kernel does not have. */
ssize_t positioned_vector2(int fd, const struct iovec *iov, int cnt, off_t pos, int flags, bool write)
{
    const int sync = write ? RWF_DSYNC | RWF_SYNC : 0;
    if ((flags & ~sync) != 0 || pos < -1) {
        errno = (flags & ~sync) != 0 ? EOPNOTSUPP : EINVAL;
        return -1;
    }
    const ssize_t n = vector(fd, iov, cnt, write, pos);
    if (n > 0 && (flags & sync) != 0 && ((flags & RWF_SYNC) ? fsync(fd) : fdatasync(fd)) != 0)
        return -1;
    return n;
}
} // namespace
ORV_SHIM_EXPORT ssize_t preadv(int fd, const struct iovec *iov, int cnt, off_t pos)
{
    return orv_shim_remote_fd(fd) < 0 ? ORV_SHIM_REAL(preadv)(fd, iov, cnt, pos)
                                      : pos < 0 ? (errno = EINVAL, -1) : vector(fd, iov, cnt, false, pos);
}
/* On this machine an off64_t is an off_t: the 64 forms are the others. */
static_assert(sizeof(off64_t) == sizeof(off_t), "offset widths differ");
ORV_SHIM_EXPORT ssize_t preadv64(int fd, const struct iovec *iov, int cnt, off64_t pos)
{
    return preadv(fd, iov, cnt, pos);
}
ORV_SHIM_EXPORT ssize_t pwritev(int fd, const struct iovec *iov, int cnt, off_t pos)
{
    return orv_shim_remote_fd(fd) < 0 ? ORV_SHIM_REAL(pwritev)(fd, iov, cnt, pos)
                                      : pos < 0 ? (errno = EINVAL, -1) : vector(fd, iov, cnt, true, pos);
}
ORV_SHIM_EXPORT ssize_t pwritev64(int fd, const struct iovec *iov, int cnt, off64_t pos)
{
    return pwritev(fd, iov, cnt, pos);
}
ORV_SHIM_EXPORT ssize_t preadv2(int fd, const struct iovec *iov, int cnt, off_t pos, int flags)
{
    return orv_shim_remote_fd(fd) < 0 ? ORV_SHIM_REAL(preadv2)(fd, iov, cnt, pos, flags)
                                      : positioned_vector2(fd, iov, cnt, pos, flags, false);
}
ORV_SHIM_EXPORT ssize_t preadv64v2(int fd, const struct iovec *iov, int cnt, off64_t pos, int flags)
{
    return preadv2(fd, iov, cnt, pos, flags);
}
ORV_SHIM_EXPORT ssize_t pwritev2(int fd, const struct iovec *iov, int cnt, off_t pos, int flags)
{
    return orv_shim_remote_fd(fd) < 0 ? ORV_SHIM_REAL(pwritev2)(fd, iov, cnt, pos, flags)
                                      : positioned_vector2(fd, iov, cnt, pos, flags, true);
}
ORV_SHIM_EXPORT ssize_t pwritev64v2(int fd, const struct iovec *iov, int cnt, off64_t pos, int flags)
{
    return pwritev2(fd, iov, cnt, pos, flags);
}

/* sendfile as this kernel has it: the output a socket (any other file
 * is refused with EINVAL), a remote input read in pieces and written on. */
ORV_SHIM_EXPORT ssize_t sendfile(int out, int in, off_t *offset, size_t count) noexcept
{
    if (orv_shim_remote_fd(in) < 0 && orv_shim_remote_fd(out) < 0)
        return ORV_SHIM_REAL(sendfile)(out, in, offset, count);
    struct stat st;
    if (orv_shim_remote_fd(out) >= 0 || ORV_SHIM_REAL(fstat)(out, &st) != 0 || !S_ISSOCK(st.st_mode)) {
        errno = orv_shim_remote_fd(out) < 0 && ORV_SHIM_REAL(fcntl)(out, F_GETFD) < 0 ? EBADF : EINVAL;
        return -1;
    }
    if (offset != nullptr && *offset < 0) {
        errno = EINVAL;
        return -1;
    }
    /* On the heap: a thread-local buffer would grow every thread's static
     * TLS, which a program's small thread stacks must hold. */
    const size_t piece_size = 64u << 10;
    std::vector<char> buffer(std::min(count, piece_size));
    char *const piece = buffer.data();
    size_t sent = 0;
    while (sent < count) {
        const size_t want = std::min(count - sent, buffer.size());
        const ssize_t r = offset != nullptr ? pread(in, piece, want, *offset) : read(in, piece, want);
        if (r <= 0) {
            if (r < 0 && sent == 0)
                return -1;
            break;
        }
        const ssize_t w = ORV_SHIM_REAL(write)(out, piece, (size_t)r);
        const size_t put = w > 0 ? (size_t)w : 0;
        if (offset != nullptr)
            *offset += (off_t)put;
        else if (put < (size_t)r)
            (void)lseek(in, -(off_t)((size_t)r - put), SEEK_CUR); /* the input stands after what went */
        sent += put;
        if (w < 0 && sent == 0)
            return -1;
        if (put < (size_t)r)
            break;
    }
    return (ssize_t)sent;
}
ORV_SHIM_EXPORT ssize_t sendfile64(int out, int in, off64_t *offset, size_t count) noexcept
{
    return sendfile(out, in, offset, count);
}

/* poll of a remote descriptor: a file or directory is always ready for
 * what was asked of reading and writing, as the kernel's poll of a file
 * without a poll method answers (its placeholder, a path descriptor,
 * would answer POLLNVAL). The others are polled as they are, without a
 * wait when a remote one is ready (local's flag). */
namespace {
template <typename Poll> int poll_with_remote(struct pollfd *fds, nfds_t n, Poll local)
{
    std::vector<int> remote;
    for (nfds_t i = 0; i < n; i++)
        if (orv_shim_remote_fd(fds[i].fd) >= 0)
            remote.push_back((int)i);
    if (remote.empty())
        return local(fds, n, true);
    std::vector<struct pollfd> copy(fds, fds + n);
    int ready = 0;
    for (int i : remote) {
        copy[(size_t)i].fd = -1;
        ready += (fds[i].events & (POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM)) != 0;
    }
    const int rc = local(copy.data(), n, ready == 0);
    if (rc < 0)
        return rc;
    for (nfds_t i = 0; i < n; i++)
        fds[i].revents = copy[i].revents;
    for (int i : remote)
        fds[i].revents = (short)(fds[i].events & (POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM));
    return rc + ready;
}
} // namespace
ORV_SHIM_EXPORT int poll(struct pollfd *fds, nfds_t n, int timeout)
{
    return poll_with_remote(fds, n, [&](struct pollfd *f, nfds_t m, bool wait) {
        return ORV_SHIM_REAL(poll)(f, m, wait ? timeout : 0);
    });
}
ORV_SHIM_EXPORT int __poll_chk(struct pollfd *fds, nfds_t n, int timeout, size_t) { return poll(fds, n, timeout); }
ORV_SHIM_EXPORT int ppoll(struct pollfd *fds, nfds_t n, const struct timespec *timeout, const sigset_t *mask)
{
    static const struct timespec now = {0, 0};
    return poll_with_remote(fds, n, [&](struct pollfd *f, nfds_t m, bool wait) {
        return ORV_SHIM_REAL(ppoll)(f, m, wait ? timeout : &now, mask);
    });
}
/* epoll refuses a regular file or directory with EPERM (the placeholder
 * would be EBADF). */
ORV_SHIM_EXPORT int epoll_ctl(int epfd, int op, int fd, struct epoll_event *event) noexcept
{
    if (orv_shim_remote_fd(fd) < 0)
        return ORV_SHIM_REAL(epoll_ctl)(epfd, op, fd, event);
    errno = EPERM;
    return -1;
}

ORV_SHIM_EXPORT off_t lseek(int fd, off_t off, int whence) noexcept
{
    int remote = orv_shim_remote_fd(fd);
    if (remote < 0)
        return ORV_SHIM_REAL(lseek)(fd, off, whence);
    orv_shim_call c(ORV_GW_LSEEK);
    c.arg(0, (int64_t)remote);
    c.arg(1, (int64_t)off);
    c.arg(2, (int64_t)whence);
    return orv_shim_ret(orv_shim_run(&c));
}
ORV_SHIM_EXPORT off64_t lseek64(int fd, off64_t off, int whence) noexcept { return lseek(fd, off, whence); }

/* ---- on the descriptor ---- */

namespace {
/* A call of (remote fd, a1, a2), or -EBADF for a local one. */
long fd_call(uint16_t no, int fd, int64_t a1, int64_t a2 = 0)
{
    orv_shim_call c(no);
    c.arg(0, (int64_t)orv_shim_remote_fd(fd));
    c.arg(1, a1);
    c.arg(2, a2);
    return orv_shim_run(&c);
}
} // namespace

ORV_SHIM_EXPORT int fstat(int fd, struct stat *st) noexcept
{
    return orv_shim_remote_fd(fd) < 0 ? ORV_SHIM_REAL(fstat)(fd, st) : orv_shim_stat_remote(nullptr, fd, true, st);
}
ORV_SHIM_EXPORT int fstat64(int fd, struct stat64 *st) noexcept
{
    return orv_shim_remote_fd(fd) < 0 ? ORV_SHIM_REAL(fstat64)(fd, st)
                                      : orv_shim_stat_remote(nullptr, fd, true, (struct stat *)st);
}
ORV_SHIM_EXPORT int fsync(int fd)
{
    return orv_shim_remote_fd(fd) < 0 ? ORV_SHIM_REAL(fsync)(fd) : (int)orv_shim_ret(fd_call(ORV_GW_FSYNC, fd, 0));
}
ORV_SHIM_EXPORT int fdatasync(int fd)
{
    return orv_shim_remote_fd(fd) < 0 ? ORV_SHIM_REAL(fdatasync)(fd) : (int)orv_shim_ret(fd_call(ORV_GW_FSYNC, fd, 1));
}
/* The C library's lockf and syncfs reach the kernel through calls of
 * their own: a remote descriptor's go through the shim's fcntl and fsync. */
ORV_SHIM_EXPORT int lockf(int fd, int cmd, off_t len)
{
    if (orv_shim_remote_fd(fd) < 0)
        return ORV_SHIM_REAL(lockf)(fd, cmd, len);
    struct flock fl = {};
    fl.l_whence = SEEK_CUR;
    fl.l_start = 0;
    fl.l_len = len;
    switch (cmd) {
    case F_TEST:
        fl.l_type = F_RDLCK;
        if (fcntl(fd, F_GETLK, &fl) != 0)
            return -1;
        if (fl.l_type == F_UNLCK || fl.l_pid == getpid())
            return 0;
        errno = EACCES;
        return -1;
    case F_ULOCK:
        fl.l_type = F_UNLCK;
        return fcntl(fd, F_SETLK, &fl);
    case F_LOCK:
        fl.l_type = F_WRLCK;
        return fcntl(fd, F_SETLKW, &fl);
    case F_TLOCK:
        fl.l_type = F_WRLCK;
        return fcntl(fd, F_SETLK, &fl);
    default:
        errno = EINVAL;
        return -1;
    }
}
ORV_SHIM_EXPORT int lockf64(int fd, int cmd, off64_t len) { return lockf(fd, cmd, len); }
ORV_SHIM_EXPORT int syncfs(int fd) noexcept
{
    return orv_shim_remote_fd(fd) < 0 ? ORV_SHIM_REAL(syncfs)(fd) : fsync(fd);
}
ORV_SHIM_EXPORT int sync_file_range(int fd, off64_t off, off64_t len, unsigned int flags)
{
    if (orv_shim_remote_fd(fd) < 0)
        return ORV_SHIM_REAL(sync_file_range)(fd, off, len, flags);
    if (off < 0 || len < 0 || (flags & ~(SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                         SYNC_FILE_RANGE_WAIT_AFTER)) != 0) {
        errno = EINVAL;
        return -1;
    }
    return flags != 0 ? fdatasync(fd) : 0;
}

ORV_SHIM_EXPORT int flock(int fd, int operation) noexcept
{
    return orv_shim_remote_fd(fd) < 0 ? ORV_SHIM_REAL(flock)(fd, operation)
                                      : (int)orv_shim_ret(fd_call(ORV_GW_FLOCK, fd, operation));
}
ORV_SHIM_EXPORT int ftruncate(int fd, off_t len) noexcept
{
    return orv_shim_remote_fd(fd) < 0 ? ORV_SHIM_REAL(ftruncate)(fd, len)
                                      : (int)orv_shim_ret(fd_call(ORV_GW_FTRUNCATE, fd, len));
}
ORV_SHIM_EXPORT int ftruncate64(int fd, off64_t len) noexcept { return ftruncate(fd, len); }
/* The module has no fallocate, so the kernel answers EOPNOTSUPP. The C
 * library's posix_fallocate then writes into each block of the range
 * through its own internal calls, out of the shim's reach; here it is a
 * length that covers the range (the new bytes read as zeros). */
ORV_SHIM_EXPORT int fallocate(int fd, int mode, off_t offset, off_t len)
{
    if (orv_shim_remote_fd(fd) < 0)
        return ORV_SHIM_REAL(fallocate)(fd, mode, offset, len);
    errno = offset < 0 || len <= 0 ? EINVAL : EOPNOTSUPP;
    return -1;
}
ORV_SHIM_EXPORT int fallocate64(int fd, int mode, off64_t offset, off64_t len)
{
    return fallocate(fd, mode, offset, len);
}
ORV_SHIM_EXPORT int posix_fallocate(int fd, off_t offset, off_t len)
{
    if (orv_shim_remote_fd(fd) < 0)
        return ORV_SHIM_REAL(posix_fallocate)(fd, offset, len);
    if (offset < 0 || len <= 0 || offset > INT64_MAX - len)
        return offset < 0 || len <= 0 ? EINVAL : EFBIG;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return errno;
    const int access = fcntl(fd, F_GETFL) & O_ACCMODE;
    if (S_ISDIR(st.st_mode) || access == O_RDONLY)
        return EBADF;
    if (S_ISFIFO(st.st_mode))
        return ESPIPE;
    if (!S_ISREG(st.st_mode))
        return ENODEV;
    if (st.st_size >= offset + len)
        return 0;
    return ftruncate(fd, offset + len) == 0 ? 0 : errno;
}
ORV_SHIM_EXPORT int posix_fallocate64(int fd, off64_t offset, off64_t len)
{
    return posix_fallocate(fd, offset, len);
}
ORV_SHIM_EXPORT int fchmod(int fd, mode_t mode) noexcept
{
    return orv_shim_remote_fd(fd) < 0 ? ORV_SHIM_REAL(fchmod)(fd, mode)
                                      : (int)orv_shim_ret(fd_call(ORV_GW_FCHMOD, fd, mode));
}
ORV_SHIM_EXPORT int fchown(int fd, uid_t uid, gid_t gid) noexcept
{
    return orv_shim_remote_fd(fd) < 0 ? ORV_SHIM_REAL(fchown)(fd, uid, gid)
                                      : (int)orv_shim_ret(fd_call(ORV_GW_FCHOWN, fd, (int32_t)uid, (int32_t)gid));
}
ORV_SHIM_EXPORT int futimens(int fd, const struct timespec times[2]) noexcept
{
    if (orv_shim_remote_fd(fd) < 0)
        return ORV_SHIM_REAL(futimens)(fd, times);
    orv_shim_call c(ORV_GW_FUTIMENS);
    c.arg(0, (int64_t)orv_shim_remote_fd(fd));
    c.arg(1, times);
    c.seg_checked(times, 2 * sizeof(struct timespec), ORV_GW_SEG_IN);
    return (int)orv_shim_ret(orv_shim_run(&c));
}
ORV_SHIM_EXPORT int fstatfs(int fd, struct statfs *buf) noexcept
{
    if (orv_shim_remote_fd(fd) < 0)
        return ORV_SHIM_REAL(fstatfs)(fd, buf);
    orv_shim_call c(ORV_GW_FSTATFS);
    c.arg(0, (int64_t)orv_shim_remote_fd(fd));
    c.arg(1, buf);
    c.seg(buf, sizeof(*buf), ORV_GW_SEG_OUT);
    return (int)orv_shim_ret(orv_shim_run(&c));
}
ORV_SHIM_EXPORT int fstatfs64(int fd, struct statfs64 *buf) noexcept { return fstatfs(fd, (struct statfs *)buf); }

ORV_SHIM_EXPORT int fcntl(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    int remote = orv_shim_remote_fd(fd);
    if (remote < 0)
        return ORV_SHIM_REAL(fcntl)(fd, cmd, arg);
    switch (cmd) {
    case F_DUPFD:
    case F_DUPFD_CLOEXEC:
        return orv_shim_fd_dup(fd, (int)(intptr_t)arg, cmd == F_DUPFD_CLOEXEC, -1);
    case F_GETFD:
    case F_SETFD:
        return ORV_SHIM_REAL(fcntl)(fd, cmd, arg);
    case F_GETLK:
    case F_SETLK:
    case F_SETLKW: {
        orv_shim_call c(ORV_GW_FCNTL);
        c.arg(0, (int64_t)remote);
        c.arg(1, (int64_t)cmd);
        c.arg(2, arg);
        c.seg_checked(arg, sizeof(struct flock), ORV_GW_SEG_IN | ORV_GW_SEG_OUT);
        return (int)orv_shim_ret(orv_shim_run(&c));
    }
    case F_GETFL:
    case F_SETFL:
        return (int)orv_shim_ret(fd_call(ORV_GW_FCNTL, fd, cmd, (int64_t)(intptr_t)arg));
    default:
        errno = EINVAL;
        return -1;
    }
}
ORV_SHIM_EXPORT int fcntl64(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return fcntl(fd, cmd, arg);
}

ORV_SHIM_EXPORT int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    int remote = orv_shim_remote_fd(fd);
    if (remote < 0)
        return ORV_SHIM_REAL(ioctl)(fd, request, arg);
    /* The close-on-exec flag is the placeholder's, as with F_SETFD (a
     * path descriptor takes no ioctl). */
    if (request == FIOCLEX || request == FIONCLEX)
        return ORV_SHIM_REAL(fcntl)(fd, F_SETFD, request == FIOCLEX ? FD_CLOEXEC : 0) < 0 ? -1 : 0;
    orv_shim_call c(ORV_GW_IOCTL);
    c.arg(0, (int64_t)remote);
    c.arg(1, (int64_t)request);
    c.arg(2, arg);
    /* The record the command's number names travels both ways; what it
     * points to, the host asks for. */
    size_t size = _IOC_SIZE(request);
    if (_IOC_DIR(request) != _IOC_NONE && size != 0) {
        uint32_t flags = ((_IOC_DIR(request) & _IOC_WRITE) ? ORV_GW_SEG_IN : 0) |
                         ((_IOC_DIR(request) & _IOC_READ) ? ORV_GW_SEG_OUT : 0);
        c.seg_checked(arg, size, flags);
    }
    return (int)orv_shim_ret(orv_shim_run(&c));
}

ORV_SHIM_EXPORT int posix_fadvise(int fd, off_t off, off_t len, int advice) noexcept
{
    return orv_shim_remote_fd(fd) < 0 ? ORV_SHIM_REAL(posix_fadvise)(fd, off, len, advice) : 0;
}
ORV_SHIM_EXPORT int posix_fadvise64(int fd, off64_t off, off64_t len, int advice) noexcept
{
    return orv_shim_remote_fd(fd) < 0 ? ORV_SHIM_REAL(posix_fadvise64)(fd, off, len, advice) : 0;
}
ORV_SHIM_EXPORT ssize_t copy_file_range(int in, off64_t *inoff, int out, off64_t *outoff, size_t len,
                                        unsigned flags)
{
    if (orv_shim_remote_fd(in) < 0 && orv_shim_remote_fd(out) < 0)
        return ORV_SHIM_REAL(copy_file_range)(in, inoff, out, outoff, len, flags);
    errno = EXDEV; /* the caller copies by reading and writing */
    return -1;
}

ORV_SHIM_EXPORT FILE *fdopen(int fd, const char *mode) noexcept
{
    return orv_shim_remote_fd(fd) < 0 ? ORV_SHIM_REAL(fdopen)(fd, mode) : orv_shim_remote_stream(fd, mode);
}
ORV_SHIM_EXPORT FILE *fopen(const char *path, const char *mode)
{
    auto remote = [&](const char *abs) -> FILE * {
        int fd = orv_shim_open_remote(abs, flags_of_mode(mode), 0666);
        if (fd < 0)
            return nullptr;
        FILE *f = orv_shim_remote_stream(fd, mode);
        if (f == nullptr)
            orv_shim_fd_close(fd);
        return f;
    };
    return orv_shim_at(AT_FDCWD, path, remote, [&](int, const char *name) { return ORV_SHIM_REAL(fopen)(name, mode); });
}
ORV_SHIM_EXPORT FILE *fopen64(const char *path, const char *mode) { return fopen(path, mode); }
/* The C library's freopen opens through its own calls. A standard stream
 * keeps its descriptor (0 to 2), as the library's freopen keeps it, and
 * the stream then standing at stdin, stdout or stderr is the answer (the
 * shim's own over a remote descriptor); another stream is closed and one
 * opened in its place. Without a name the stream stays as it is. */
ORV_SHIM_EXPORT FILE *freopen(const char *path, const char *mode, FILE *stream)
{
    char abs[PATH_MAX];
    const orv_shim_where w = path != nullptr ? orv_shim_where_is(AT_FDCWD, path, abs) : ORV_SHIM_LOCAL;
    const bool ours = stream != nullptr && orv_shim_remote_fd(fileno(stream)) >= 0;
    if (w == ORV_SHIM_TOO_LONG)
        return nullptr;
    if (w != ORV_SHIM_REMOTE && !ours)
        return ORV_SHIM_REAL(freopen)(w == ORV_SHIM_LOCAL_ABS ? abs : path, mode, stream);
    if (path == nullptr)
        return stream;
    const int std_fd = stream == stdin ? 0 : stream == stdout ? 1 : stream == stderr ? 2 : -1;
    const int fd = w == ORV_SHIM_REMOTE ? orv_shim_open_remote(abs, flags_of_mode(mode), 0666)
                                        : open(w == ORV_SHIM_LOCAL_ABS ? abs : path, flags_of_mode(mode), 0666);
    if (fd < 0)
        return nullptr;
    if (std_fd < 0) {
        fclose(stream);
        return fdopen(fd, mode);
    }
    fflush(stream);
    const int moved = dup2(fd, std_fd);
    const int e = errno;
    close(fd);
    if (moved < 0) {
        errno = e;
        return nullptr;
    }
    FILE *now = std_fd == 0 ? stdin : std_fd == 1 ? stdout : stderr;
    clearerr(now);
    return now;
}
ORV_SHIM_EXPORT FILE *freopen64(const char *path, const char *mode, FILE *stream)
{
    return freopen(path, mode, stream);
}
