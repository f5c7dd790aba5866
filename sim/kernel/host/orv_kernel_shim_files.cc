/*
 * The shim's descriptors and the calls on them: open (every form, fopen
 * and freopen too), close, read and write (every form), lseek, fstat,
 * fcntl, flock, ioctl, dup, fsync, ftruncate, fallocate, fchmod, fchown,
 * futimens, fstatfs and mmap of remote files (mapped by copying: a shared
 * writable map is not written back).
 * Transfers longer than the gateway moves at once come back short, as a
 * pipe's do.
 */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/kernel/host/orv_kernel_shim.h"

namespace {

struct remote_file {
    int remote;
    int refs;
    char path[PATH_MAX];
};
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
    bool last = --f->refs == 0;
    pthread_mutex_unlock(&fd_lock);
    ORV_SHIM_REAL(close)(fd);
    long rc = 0;
    if (last) {
        rc = remote_close(f->remote);
        free(f);
    }
    return (int)orv_shim_ret(rc == -ENOTCONN ? 0 : rc);
}

bool orv_shim_has_remote_fds(void)
{
    for (int fd = 0; fd < ORV_SHIM_MAX_FDS; fd++)
        if (file_of(fd) != nullptr)
            return true;
    return false;
}

void orv_shim_fds_for_exec(std::string *kept, std::string *closed)
{
    static const char hex[] = "0123456789abcdef";
    pthread_mutex_lock(&fd_lock);
    /* A remote file closes with the exec only when none of its local
     * descriptors survives it. */
    std::vector<std::pair<int, bool>> files; /* remote, kept */
    for (int fd = 0; fd < ORV_SHIM_MAX_FDS; fd++) {
        remote_file *f = fds[fd];
        if (f == nullptr)
            continue;
        const int flags = ORV_SHIM_REAL(fcntl)(fd, F_GETFD);
        const bool stays = flags >= 0 && !(flags & FD_CLOEXEC);
        auto it = std::find_if(files.begin(), files.end(), [&](const auto &e) { return e.first == f->remote; });
        if (it == files.end())
            files.push_back({f->remote, stays});
        else
            it->second = it->second || stays;
        if (!stays)
            continue;
        *kept += std::to_string(fd) + ":" + std::to_string(f->remote) + ":";
        for (const char *c = f->path; *c != '\0'; c++) {
            *kept += hex[(unsigned char)*c >> 4];
            *kept += hex[(unsigned char)*c & 15];
        }
        *kept += ";";
    }
    for (const auto &e : files)
        if (!e.second)
            *closed += std::to_string(e.first) + ";";
    pthread_mutex_unlock(&fd_lock);
}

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

ssize_t orv_shim_rw(int fd, void *buf, size_t count, off_t pos, bool write)
{
    int remote = orv_shim_remote_fd(fd);
    if (count > ORV_GW_MAX_IO)
        count = ORV_GW_MAX_IO;
    orv_shim_call c(pos < 0 ? (write ? ORV_GW_WRITE : ORV_GW_READ) : (write ? ORV_GW_PWRITE : ORV_GW_PREAD));
    c.arg(0, (int64_t)remote);
    c.arg(1, buf);
    c.arg(2, (int64_t)count);
    c.arg(3, (int64_t)pos);
    /* A small read's buffer goes with the call too (seg_read_buffer). */
    if (write)
        c.seg_at((uintptr_t)buf, count, ORV_GW_SEG_IN);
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

int orv_shim_stat_remote(const char *abs, int fd, bool follow, struct stat *st)
{
    orv_shim_call c(abs == nullptr ? ORV_GW_FSTAT : follow ? ORV_GW_STAT : ORV_GW_LSTAT);
    if (abs == nullptr)
        c.arg(0, (int64_t)orv_shim_remote_fd(fd));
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

ORV_SHIM_EXPORT int close(int fd)
{
    if (fd >= 0 && fd == orv_shim_conn_fd())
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
    const int conn = orv_shim_conn_fd();
    if (conn < 0 || (unsigned int)conn < first || (unsigned int)conn > last)
        return ORV_SHIM_REAL(close_range)(first, last, flags);
    if ((unsigned int)conn > first && ORV_SHIM_REAL(close_range)(first, (unsigned int)conn - 1, flags) != 0)
        return -1;
    return (unsigned int)conn < last ? ORV_SHIM_REAL(close_range)((unsigned int)conn + 1, last, flags) : 0;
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
        if (fd == fd2) {
            if (!three)
                return fd;
            errno = EINVAL;
            return -1;
        }
        return orv_shim_fd_dup(fd, 0, (flags & O_CLOEXEC) != 0, fd2);
    }
    if (fd != fd2 && orv_shim_remote_fd(fd2) >= 0 && ORV_SHIM_REAL(fcntl)(fd, F_GETFD) >= 0)
        orv_shim_fd_close(fd2);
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
ssize_t vector(int fd, const struct iovec *iov, int cnt, bool write)
{
    ssize_t total = 0;
    for (int i = 0; i < cnt; i++) {
        ssize_t r = orv_shim_rw(fd, iov[i].iov_base, iov[i].iov_len, -1, write);
        if (r < 0)
            return total != 0 ? total : -1;
        total += r;
        if ((size_t)r != iov[i].iov_len)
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
ORV_SHIM_EXPORT int fallocate(int fd, int mode, off_t offset, off_t len) noexcept
{
    if (orv_shim_remote_fd(fd) < 0)
        return ORV_SHIM_REAL(fallocate)(fd, mode, offset, len);
    errno = offset < 0 || len <= 0 ? EINVAL : EOPNOTSUPP;
    return -1;
}
ORV_SHIM_EXPORT int fallocate64(int fd, int mode, off64_t offset, off64_t len) noexcept
{
    return fallocate(fd, mode, offset, len);
}
ORV_SHIM_EXPORT int posix_fallocate(int fd, off_t offset, off_t len) noexcept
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
ORV_SHIM_EXPORT int posix_fallocate64(int fd, off64_t offset, off64_t len) noexcept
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
    /* The close-on-exec flag is the placeholder's, as with F_SETFD. */
    if (remote < 0 || request == FIOCLEX || request == FIONCLEX)
        return ORV_SHIM_REAL(ioctl)(fd, request, arg);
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

ORV_SHIM_EXPORT void *mmap(void *addr, size_t len, int prot, int flags, int fd, off_t off) noexcept
{
    if ((flags & MAP_ANONYMOUS) || orv_shim_remote_fd(fd) < 0)
        return ORV_SHIM_REAL(mmap)(addr, len, prot, flags, fd, off);
    void *p = ORV_SHIM_REAL(mmap)(addr, len, PROT_READ | PROT_WRITE, (flags & MAP_FIXED) | MAP_PRIVATE | MAP_ANONYMOUS,
                                  -1, 0);
    if (p == MAP_FAILED)
        return p;
    for (size_t done = 0; done < len;) {
        ssize_t r = orv_shim_rw(fd, (char *)p + done, len - done, off + (off_t)done, false);
        if (r < 0) {
            int e = errno;
            munmap(p, len);
            errno = e;
            return MAP_FAILED;
        }
        if (r == 0)
            break;
        done += (size_t)r;
    }
    if (prot != (PROT_READ | PROT_WRITE))
        mprotect(p, len, prot);
    return p;
}
ORV_SHIM_EXPORT void *mmap64(void *addr, size_t len, int prot, int flags, int fd, off64_t off) noexcept
{
    return mmap(addr, len, prot, flags, fd, off);
}

ORV_SHIM_EXPORT FILE *fdopen(int fd, const char *mode) noexcept
{
    return orv_shim_remote_fd(fd) < 0 ? ORV_SHIM_REAL(fdopen)(fd, mode) : orv_shim_remote_stream(fd, mode);
}
ORV_SHIM_EXPORT FILE *fopen(const char *path, const char *mode)
{
    char abs[PATH_MAX];
    orv_shim_where w = orv_shim_where_is(AT_FDCWD, path, abs);
    if (w != ORV_SHIM_REMOTE)
        return ORV_SHIM_REAL(fopen)(w == ORV_SHIM_LOCAL_ABS ? abs : path, mode);
    int fd = orv_shim_open_remote(abs, flags_of_mode(mode), 0666);
    if (fd < 0)
        return nullptr;
    FILE *f = orv_shim_remote_stream(fd, mode);
    if (f == nullptr)
        orv_shim_fd_close(fd);
    return f;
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
