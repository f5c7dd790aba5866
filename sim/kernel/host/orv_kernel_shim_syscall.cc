/*
 * syscall(2): the calls a program makes by number, past the C library's
 * functions (gnulib's renameat2 and statx, a directory read by
 * getdents64). On a remote name or descriptor they are the kernel's under
 * the mount: the calls it does not have answer ENOSYS (the caller falls
 * back on the older ones, as on that kernel), getdents64 reads the remote
 * directory, and close_range keeps the shim's descriptors in step. Any
 * other call, or one on local names only, is the real kernel's.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "sim/kernel/host/orv_kernel_shim.h"

namespace {

/* The kernel's call itself. Not through ORV_SHIM_REAL: its guarded
 * static waits with a futex call by number, which would come back here
 * while the guard is held (a thread's first call meeting another's). */
long kernel_call(long no, const long a[6])
{
#if defined(__x86_64__)
    long rc;
    register long r10 __asm__("r10") = a[3];
    register long r8 __asm__("r8") = a[4];
    register long r9 __asm__("r9") = a[5];
    __asm__ volatile("syscall"
                     : "=a"(rc)
                     : "a"(no), "D"(a[0]), "S"(a[1]), "d"(a[2]), "r"(r10), "r"(r8), "r"(r9)
                     : "rcx", "r11", "memory");
    if (rc < 0 && rc >= -4095) {
        errno = (int)-rc;
        return -1;
    }
    return rc;
#else
    static std::atomic<long (*)(long, ...)> real{nullptr};
    long (*f)(long, ...) = real.load(std::memory_order_acquire);
    if (f == nullptr) {
        f = reinterpret_cast<long (*)(long, ...)>(orv_shim_next("syscall"));
        real.store(f, std::memory_order_release);
    }
    return f(no, a[0], a[1], a[2], a[3], a[4], a[5]);
#endif
}

/* Whether (dirfd, path) is a remote name (or one too long to join to
 * a remote directory); a local name reached from a remote directory, or
 * one the host's walk leaves the mount by (a ".." above its root, a link
 * to a name of this machine's before the last component), becomes its
 * full name (in abs), as the kernel would take it, not the relative one
 * from the process's own directory. */
bool remote_name(long &dirfd, long &path, char abs[PATH_MAX])
{
    if (path == 0)
        return false;
    const int was = errno;
    bool remote = true;
    const char *given = (const char *)path;
    (void)orv_shim_at(
        (int)dirfd, given,
        [&](const char *name) {
            /* The host walks the name up to its last component. */
            struct stat st;
            return orv_shim_stat_of(name, -1, false, &st);
        },
        [&](int at, const char *name) {
            remote = false;
            if (name != given) {
                snprintf(abs, PATH_MAX, "%s", name);
                dirfd = at;
                path = (long)abs;
            }
            return 0;
        });
    errno = was;
    return remote;
}

} // namespace

ORV_SHIM_EXPORT long syscall(long no, ...) noexcept
{
    va_list ap;
    va_start(ap, no);
    long a[6];
    for (long &v : a)
        v = va_arg(ap, long);
    va_end(ap);
    bool none = false; /* a call this kernel lacks, on a remote name */
    char from[PATH_MAX], to[PATH_MAX];
    switch (no) {
    case SYS_renameat2:
        none = remote_name(a[0], a[1], from);
        none = remote_name(a[2], a[3], to) || none;
        break;
    case SYS_statx:
    case SYS_faccessat2:
    case SYS_openat2:
        none = remote_name(a[0], a[1], from);
        break;
    case SYS_copy_file_range:
        none = orv_shim_remote_fd((int)a[0]) >= 0 || orv_shim_remote_fd((int)a[2]) >= 0;
        break;
    case SYS_getdents64:
        if (orv_shim_remote_fd((int)a[0]) >= 0) {
            /* A shorter read than asked is a getdents64's to give. */
            const size_t n = (size_t)a[2] < (64u << 10) ? (size_t)a[2] : (64u << 10);
            return orv_shim_ret(orv_shim_getdents(orv_shim_remote_fd((int)a[0]), (void *)a[1], n));
        }
        break;
    case SYS_close_range:
        return close_range((unsigned)a[0], (unsigned)a[1], (int)a[2]);
    default:
        break;
    }
    if (none) {
        errno = ENOSYS;
        return -1;
    }
    return kernel_call(no, a);
}
