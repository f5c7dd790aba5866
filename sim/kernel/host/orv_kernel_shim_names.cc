/*
 * The shim's calls on names: stat (every form, the versioned ones of old
 * programs too, statx made from it),
 * access, mkdir, rmdir, unlink, rename, link, symlink, readlink, chmod,
 * chown, truncate, utimes, statfs, extended attributes, mknod, mkfifo,
 * mount and umount, realpath. A call whose names are on both sides answers
 * EXDEV, as across file systems; forms the host lacks answer as an old
 * kernel does (renameat2 with flags EINVAL, a chmod of a link EOPNOTSUPP),
 * so the programs fall back.
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utime.h>

#include "sim/kernel/host/orv_kernel_shim.h"

namespace {

/* A call whose first argument is a remote path. */
long path_call(uint16_t no, const char *abs, int64_t a1 = 0, int64_t a2 = 0)
{
    orv_shim_call c(no);
    c.str(0, abs);
    c.arg(1, a1);
    c.arg(2, a2);
    return orv_shim_run(&c);
}

/* A call of two remote paths. */
long two_paths(uint16_t no, const char *a, const char *b)
{
    orv_shim_call c(no);
    c.str(0, a);
    c.str(1, b);
    return orv_shim_run(&c);
}

ssize_t fail(int e)
{
    errno = e;
    return -1;
}

/* Whether a remote name's call takes flags: the kernel answers EINVAL
 * for any it does not know before it looks at the name. */
bool flags_taken(int flags, int known)
{
    if ((flags & ~known) == 0)
        return true;
    errno = EINVAL;
    return false;
}

/* What an empty name with AT_EMPTY_PATH stands for on a remote call
 * (where_is gave it as ""): the remote descriptor's file, or the remote
 * working directory, by the name it has now (the host holds both, so a
 * rename since is followed) into out; false (ENOENT) for neither, or
 * once it is removed. */
bool empty_path_name(int dirfd, char out[PATH_MAX])
{
    if (dirfd == AT_FDCWD) {
        if (orv_shim_cwd_still(out))
            return true;
    } else {
        const long rc = orv_shim_fd_name(orv_shim_remote_fd(dirfd), out);
        char abs[PATH_MAX];
        if (rc > 0 && orv_shim_where_is(AT_FDCWD, out, abs) == ORV_SHIM_REMOTE)
            return true;
        /* A private node's name is the host's own: the program's. */
        const char *name = orv_shim_fd_path(dirfd);
        if (rc != -ENOENT && name != nullptr && snprintf(out, PATH_MAX, "%s", name) < PATH_MAX)
            return true;
    }
    errno = ENOENT;
    return false;
}

/* AT_EMPTY_PATH came in 2.6.39 for fstatat, fchownat and linkat (and for
 * utimensat and faccessat only much later, so those refuse it). */
int stat_at(int dirfd, const char *path, struct stat *st, int flags)
{
    auto remote = [&](const char *abs) {
        if (!flags_taken(flags, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_EMPTY_PATH))
            return -1;
        if (abs[0] == '\0' && (flags & AT_EMPTY_PATH)) {
            if (dirfd != AT_FDCWD)
                return orv_shim_stat_remote(nullptr, dirfd, true, st);
            char here[PATH_MAX];
            return empty_path_name(dirfd, here) ? orv_shim_stat_remote(here, -1, true, st) : -1;
        }
        return orv_shim_stat_remote(abs, -1, !(flags & AT_SYMLINK_NOFOLLOW), st);
    };
    return orv_shim_at(dirfd, path, remote,
                       [&](int at, const char *name) { return ORV_SHIM_REAL(fstatat)(at, name, st, flags); });
}

void to_statx(const struct stat *st, struct statx *sx)
{
    memset(sx, 0, sizeof(*sx));
    sx->stx_mask = STATX_BASIC_STATS;
    sx->stx_blksize = (uint32_t)st->st_blksize;
    sx->stx_nlink = (uint32_t)st->st_nlink;
    sx->stx_uid = st->st_uid;
    sx->stx_gid = st->st_gid;
    sx->stx_mode = (uint16_t)st->st_mode;
    sx->stx_ino = st->st_ino;
    sx->stx_size = (uint64_t)st->st_size;
    sx->stx_blocks = (uint64_t)st->st_blocks;
    sx->stx_atime = {st->st_atim.tv_sec, (uint32_t)st->st_atim.tv_nsec, 0};
    sx->stx_mtime = {st->st_mtim.tv_sec, (uint32_t)st->st_mtim.tv_nsec, 0};
    sx->stx_ctime = {st->st_ctim.tv_sec, (uint32_t)st->st_ctim.tv_nsec, 0};
    sx->stx_rdev_major = major(st->st_rdev);
    sx->stx_rdev_minor = minor(st->st_rdev);
    sx->stx_dev_major = major(st->st_dev);
    sx->stx_dev_minor = minor(st->st_dev);
}

/* remote(abs) for a remote name, else local(the name to use). */
template <typename Remote, typename Local> auto by_name(const char *path, Remote remote, Local local)
{
    return orv_shim_at(AT_FDCWD, path, remote, [&](int, const char *name) { return local(name); });
}

} // namespace

/* ---- stat ---- */

ORV_SHIM_EXPORT int stat(const char *path, struct stat *st) noexcept { return stat_at(AT_FDCWD, path, st, 0); }
ORV_SHIM_EXPORT int stat64(const char *path, struct stat64 *st) noexcept
{
    return stat_at(AT_FDCWD, path, (struct stat *)st, 0);
}
ORV_SHIM_EXPORT int lstat(const char *path, struct stat *st) noexcept
{
    return stat_at(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW);
}
ORV_SHIM_EXPORT int lstat64(const char *path, struct stat64 *st) noexcept
{
    return stat_at(AT_FDCWD, path, (struct stat *)st, AT_SYMLINK_NOFOLLOW);
}
ORV_SHIM_EXPORT int fstatat(int dirfd, const char *path, struct stat *st, int flags) noexcept
{
    return stat_at(dirfd, path, st, flags);
}
ORV_SHIM_EXPORT int fstatat64(int dirfd, const char *path, struct stat64 *st, int flags) noexcept
{
    return stat_at(dirfd, path, (struct stat *)st, flags);
}
/* The versioned forms, which programs built against a C library before
 * 2.33 call (make, for one): on x86-64 every version's record is the
 * kernel's, the one these take. */
ORV_SHIM_EXPORT int __xstat(int, const char *path, struct stat *st) noexcept { return stat(path, st); }
ORV_SHIM_EXPORT int __xstat64(int, const char *path, struct stat64 *st) noexcept { return stat64(path, st); }
ORV_SHIM_EXPORT int __lxstat(int, const char *path, struct stat *st) noexcept { return lstat(path, st); }
ORV_SHIM_EXPORT int __lxstat64(int, const char *path, struct stat64 *st) noexcept { return lstat64(path, st); }
ORV_SHIM_EXPORT int __fxstat(int, int fd, struct stat *st) noexcept { return fstat(fd, st); }
ORV_SHIM_EXPORT int __fxstat64(int, int fd, struct stat64 *st) noexcept { return fstat64(fd, st); }
ORV_SHIM_EXPORT int __fxstatat(int, int dirfd, const char *path, struct stat *st, int flags) noexcept
{
    return fstatat(dirfd, path, st, flags);
}
ORV_SHIM_EXPORT int __fxstatat64(int, int dirfd, const char *path, struct stat64 *st, int flags) noexcept
{
    return fstatat64(dirfd, path, st, flags);
}
ORV_SHIM_EXPORT int statx(int dirfd, const char *path, int flags, unsigned int mask, struct statx *sx) noexcept
{
    bool remote_fd = path[0] == '\0' && (flags & AT_EMPTY_PATH) && orv_shim_remote_fd(dirfd) >= 0;
    auto remote = [&](const char *abs) {
        struct stat st;
        int rc = abs == nullptr ? orv_shim_stat_remote(nullptr, dirfd, true, &st)
                                : orv_shim_stat_remote(abs, -1, !(flags & AT_SYMLINK_NOFOLLOW), &st);
        if (rc == 0)
            to_statx(&st, sx);
        return rc;
    };
    if (remote_fd)
        return remote(nullptr);
    return orv_shim_at(dirfd, path, remote, [&](int at, const char *name) {
        return ORV_SHIM_REAL(statx)(at, name, flags, mask, sx);
    });
}

/* ---- access ---- */

ORV_SHIM_EXPORT int faccessat(int dirfd, const char *path, int mode, int flags) noexcept
{
    return orv_shim_at(
        dirfd, path,
        [&](const char *abs) {
            if (!flags_taken(flags, AT_EACCESS | AT_SYMLINK_NOFOLLOW))
                return -1;
            return (int)orv_shim_ret(path_call(ORV_GW_ACCESS, abs, mode, flags));
        },
        [&](int at, const char *name) { return ORV_SHIM_REAL(faccessat)(at, name, mode, flags); });
}
ORV_SHIM_EXPORT int access(const char *path, int mode) noexcept { return faccessat(AT_FDCWD, path, mode, 0); }
ORV_SHIM_EXPORT int euidaccess(const char *path, int mode) noexcept
{
    return faccessat(AT_FDCWD, path, mode, AT_EACCESS);
}
ORV_SHIM_EXPORT int eaccess(const char *path, int mode) noexcept { return euidaccess(path, mode); }

/* ---- making and removing names ---- */

ORV_SHIM_EXPORT int mkdirat(int dirfd, const char *path, mode_t mode) noexcept
{
    return orv_shim_at(
        dirfd, path, [&](const char *abs) { return (int)orv_shim_ret(path_call(ORV_GW_MKDIR, abs, mode)); },
        [&](int at, const char *name) { return ORV_SHIM_REAL(mkdirat)(at, name, mode); });
}
ORV_SHIM_EXPORT int mkdir(const char *path, mode_t mode) noexcept { return mkdirat(AT_FDCWD, path, mode); }

ORV_SHIM_EXPORT int unlinkat(int dirfd, const char *path, int flags) noexcept
{
    auto remote = [&](const char *abs) {
        if (!flags_taken(flags, AT_REMOVEDIR))
            return -1;
        long rc = path_call((flags & AT_REMOVEDIR) ? ORV_GW_RMDIR : ORV_GW_UNLINK, abs);
        if (rc == 0)
            orv_shim_private_node(abs, nullptr);
        return (int)orv_shim_ret(rc);
    };
    return orv_shim_at(dirfd, path, remote,
                       [&](int at, const char *name) { return ORV_SHIM_REAL(unlinkat)(at, name, flags); });
}
ORV_SHIM_EXPORT int unlink(const char *path) noexcept { return unlinkat(AT_FDCWD, path, 0); }
ORV_SHIM_EXPORT int rmdir(const char *path) noexcept { return unlinkat(AT_FDCWD, path, AT_REMOVEDIR); }
ORV_SHIM_EXPORT int remove(const char *path) noexcept
{
    char abs[PATH_MAX];
    if (orv_shim_where_is(AT_FDCWD, path, abs) == ORV_SHIM_LOCAL)
        return ORV_SHIM_REAL(remove)(path);
    struct stat st;
    if (lstat(path, &st) != 0)
        return -1;
    return unlinkat(AT_FDCWD, path, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
}

namespace {
/* rename and link: both names remote, both local, or EXDEV. */
int two_names(uint16_t no, int olddir, const char *oldp, int newdir, const char *newp, int flags,
              int (*local)(int, const char *, int, const char *, int))
{
    char a[PATH_MAX], b[PATH_MAX];
    orv_shim_where wa = orv_shim_where_is(olddir, oldp, a), wb = orv_shim_where_is(newdir, newp, b);
    if (wa == ORV_SHIM_TOO_LONG || wb == ORV_SHIM_TOO_LONG) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (wa != ORV_SHIM_REMOTE && wb != ORV_SHIM_REMOTE)
        return local(wa == ORV_SHIM_LOCAL ? olddir : AT_FDCWD, wa == ORV_SHIM_LOCAL ? oldp : a,
                     wb == ORV_SHIM_LOCAL ? newdir : AT_FDCWD, wb == ORV_SHIM_LOCAL ? newp : b, flags);
    if (wa != wb) {
        errno = EXDEV;
        return -1;
    }
    if (flags != 0) {
        errno = EINVAL;
        return -1;
    }
    return (int)orv_shim_ret(two_paths(no, a, b));
}
int real_renameat2(int od, const char *o, int nd, const char *n, int flags)
{
    return flags == 0 ? ORV_SHIM_REAL(renameat)(od, o, nd, n) : ORV_SHIM_REAL(renameat2)(od, o, nd, n, (unsigned)flags);
}
int real_linkat(int od, const char *o, int nd, const char *n, int flags)
{
    return ORV_SHIM_REAL(linkat)(od, o, nd, n, flags);
}
} // namespace

ORV_SHIM_EXPORT int renameat2(int od, const char *o, int nd, const char *n, unsigned int flags) noexcept
{
    return two_names(ORV_GW_RENAME, od, o, nd, n, (int)flags, real_renameat2);
}
ORV_SHIM_EXPORT int renameat(int od, const char *o, int nd, const char *n) noexcept
{
    return renameat2(od, o, nd, n, 0);
}
ORV_SHIM_EXPORT int rename(const char *o, const char *n) noexcept { return renameat2(AT_FDCWD, o, AT_FDCWD, n, 0); }
/* Whether the caller may link a descriptor's file (AT_EMPTY_PATH): the
 * kernel asks CAP_DAC_READ_SEARCH, and answers ENOENT without it. */
bool may_link_descriptor(void)
{
    struct __user_cap_header_struct h = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct d[_LINUX_CAPABILITY_U32S_3] = {};
    return ORV_SHIM_REAL(syscall)(SYS_capget, &h, d) == 0 && (d[0].effective & (1u << CAP_DAC_READ_SEARCH)) != 0;
}

ORV_SHIM_EXPORT int linkat(int od, const char *o, int nd, const char *n, int flags) noexcept
{
    char a[PATH_MAX];
    const orv_shim_where w = orv_shim_where_is(od, o, a);
    if (w != ORV_SHIM_REMOTE)
        return two_names(ORV_GW_LINK, od, o, nd, n, flags, real_linkat);
    if (!flags_taken(flags, AT_SYMLINK_FOLLOW | AT_EMPTY_PATH))
        return -1;
    /* The host's link never follows the old name: the shim follows it
     * first where asked, and names a descriptor's file by its name. */
    char old[PATH_MAX];
    if (a[0] == '\0' && (flags & AT_EMPTY_PATH)) {
        if (!may_link_descriptor())
            return (int)fail(ENOENT);
        if (!empty_path_name(od, old))
            return -1;
    } else if (flags & AT_SYMLINK_FOLLOW) {
        if (orv_shim_resolve_remote(a, old) == nullptr)
            return -1;
    } else {
        strcpy(old, a);
    }
    return two_names(ORV_GW_LINK, AT_FDCWD, old, nd, n, 0, real_linkat);
}
ORV_SHIM_EXPORT int link(const char *o, const char *n) noexcept { return linkat(AT_FDCWD, o, AT_FDCWD, n, 0); }

ORV_SHIM_EXPORT int symlinkat(const char *target, int dirfd, const char *path) noexcept
{
    auto remote = [&](const char *abs) {
        orv_shim_call c(ORV_GW_SYMLINK);
        c.str(0, target);
        c.str(1, abs);
        return (int)orv_shim_ret(orv_shim_run(&c));
    };
    return orv_shim_at(dirfd, path, remote,
                       [&](int at, const char *name) { return ORV_SHIM_REAL(symlinkat)(target, at, name); });
}
ORV_SHIM_EXPORT int symlink(const char *target, const char *path) noexcept
{
    return symlinkat(target, AT_FDCWD, path);
}

ORV_SHIM_EXPORT ssize_t readlinkat(int dirfd, const char *path, char *buf, size_t size) noexcept
{
    auto remote = [&](const char *abs) {
        orv_shim_call c(ORV_GW_READLINK);
        c.str(0, abs);
        c.arg(1, buf);
        c.arg(2, (int64_t)(size > ORV_GW_MAX_IO ? ORV_GW_MAX_IO : size));
        c.seg(buf, size > ORV_GW_MAX_IO ? ORV_GW_MAX_IO : size, ORV_GW_SEG_OUT);
        return (ssize_t)orv_shim_ret(orv_shim_run(&c));
    };
    return orv_shim_at(dirfd, path, remote,
                       [&](int at, const char *name) { return ORV_SHIM_REAL(readlinkat)(at, name, buf, size); });
}
ORV_SHIM_EXPORT ssize_t readlink(const char *path, char *buf, size_t size) noexcept
{
    return readlinkat(AT_FDCWD, path, buf, size);
}

/* ---- attributes ---- */

ORV_SHIM_EXPORT int fchmodat(int dirfd, const char *path, mode_t mode, int flags) noexcept
{
    auto remote = [&](const char *abs) {
        if (!flags_taken(flags, AT_SYMLINK_NOFOLLOW))
            return -1;
        /* Not following links: a link's mode cannot change, anything
         * else's does (as the C library's fchmodat does it). */
        if (flags & AT_SYMLINK_NOFOLLOW) {
            struct stat st;
            const int rc = orv_shim_stat_remote(abs, -1, false, &st);
            if (rc != 0)
                return rc;
            if (S_ISLNK(st.st_mode))
                return (int)orv_shim_ret(-EOPNOTSUPP);
        }
        return (int)orv_shim_ret(path_call(ORV_GW_CHMOD, abs, mode));
    };
    return orv_shim_at(dirfd, path, remote,
                       [&](int at, const char *name) { return ORV_SHIM_REAL(fchmodat)(at, name, mode, flags); });
}
ORV_SHIM_EXPORT int chmod(const char *path, mode_t mode) noexcept { return fchmodat(AT_FDCWD, path, mode, 0); }
/* The C library's lchmod is its fchmodat without following links. */
ORV_SHIM_EXPORT int lchmod(const char *path, mode_t mode) noexcept
{
    return fchmodat(AT_FDCWD, path, mode, AT_SYMLINK_NOFOLLOW);
}

ORV_SHIM_EXPORT int fchownat(int dirfd, const char *path, uid_t uid, gid_t gid, int flags) noexcept
{
    auto remote = [&](const char *abs) {
        if (!flags_taken(flags, AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH))
            return -1;
        if (abs[0] == '\0' && (flags & AT_EMPTY_PATH)) {
            if (dirfd != AT_FDCWD)
                return fchown(dirfd, uid, gid);
            char here[PATH_MAX];
            return empty_path_name(dirfd, here) ? (int)orv_shim_ret(path_call(ORV_GW_CHOWN, here, (int32_t)uid, (int32_t)gid)) : -1;
        }
        uint16_t no = (flags & AT_SYMLINK_NOFOLLOW) ? ORV_GW_LCHOWN : ORV_GW_CHOWN;
        return (int)orv_shim_ret(path_call(no, abs, (int32_t)uid, (int32_t)gid));
    };
    return orv_shim_at(dirfd, path, remote,
                       [&](int at, const char *name) { return ORV_SHIM_REAL(fchownat)(at, name, uid, gid, flags); });
}
ORV_SHIM_EXPORT int chown(const char *path, uid_t uid, gid_t gid) noexcept
{
    return fchownat(AT_FDCWD, path, uid, gid, 0);
}
ORV_SHIM_EXPORT int lchown(const char *path, uid_t uid, gid_t gid) noexcept
{
    return fchownat(AT_FDCWD, path, uid, gid, AT_SYMLINK_NOFOLLOW);
}

ORV_SHIM_EXPORT int truncate(const char *path, off_t len) noexcept
{
    return by_name(
        path, [&](const char *abs) { return (int)orv_shim_ret(path_call(ORV_GW_TRUNCATE, abs, len)); },
        [&](const char *name) { return ORV_SHIM_REAL(truncate)(name, len); });
}
ORV_SHIM_EXPORT int truncate64(const char *path, off64_t len) noexcept { return truncate(path, len); }

ORV_SHIM_EXPORT int utimensat(int dirfd, const char *path, const struct timespec times[2], int flags) noexcept
{
    /* The kernel takes a null name for the descriptor itself. */
    const char *volatile name = path;
    if (name == nullptr)
        return futimens(dirfd, times);
    auto remote = [&](const char *abs) {
        orv_shim_call c(ORV_GW_UTIMENS);
        c.str(0, abs);
        c.arg(1, times);
        c.arg(2, (int64_t)flags);
        c.seg_checked(times, 2 * sizeof(struct timespec), ORV_GW_SEG_IN);
        return (int)orv_shim_ret(orv_shim_run(&c));
    };
    return orv_shim_at(dirfd, path, remote,
                       [&](int at, const char *n) { return ORV_SHIM_REAL(utimensat)(at, n, times, flags); });
}
/* The microsecond forms are utimensat's, as the C library makes them
 * (lutimes, futimes and futimesat through its own utimensat): the shim's
 * utimensat leaves a local name to the library. */
namespace {
const struct timespec *times_of(const struct timeval tv[2], struct timespec ts[2])
{
    for (int i = 0; tv != nullptr && i < 2; i++)
        ts[i] = {tv[i].tv_sec, tv[i].tv_usec * 1000};
    return tv != nullptr ? ts : nullptr;
}
} // namespace
ORV_SHIM_EXPORT int utimes(const char *path, const struct timeval tv[2]) noexcept
{
    struct timespec ts[2];
    return utimensat(AT_FDCWD, path, times_of(tv, ts), 0);
}
ORV_SHIM_EXPORT int lutimes(const char *path, const struct timeval tv[2]) noexcept
{
    struct timespec ts[2];
    return utimensat(AT_FDCWD, path, times_of(tv, ts), AT_SYMLINK_NOFOLLOW);
}
ORV_SHIM_EXPORT int futimes(int fd, const struct timeval tv[2]) noexcept
{
    struct timespec ts[2];
    return futimens(fd, times_of(tv, ts));
}
ORV_SHIM_EXPORT int futimesat(int dirfd, const char *path, const struct timeval tv[2]) noexcept
{
    struct timespec ts[2];
    return utimensat(dirfd, path, times_of(tv, ts), 0);
}
ORV_SHIM_EXPORT int utime(const char *path, const struct utimbuf *t) noexcept
{
    char abs[PATH_MAX];
    if (orv_shim_where_is(AT_FDCWD, path, abs) == ORV_SHIM_LOCAL)
        return ORV_SHIM_REAL(utime)(path, t);
    struct timespec ts[2] = {{t != nullptr ? t->actime : 0, 0}, {t != nullptr ? t->modtime : 0, 0}};
    return utimensat(AT_FDCWD, path, t != nullptr ? ts : nullptr, 0);
}

ORV_SHIM_EXPORT int statfs(const char *path, struct statfs *buf) noexcept
{
    auto remote = [&](const char *abs) {
        orv_shim_call c(ORV_GW_STATFS);
        c.str(0, abs);
        c.arg(1, buf);
        c.seg(buf, sizeof(*buf), ORV_GW_SEG_OUT);
        return (int)orv_shim_ret(orv_shim_run(&c));
    };
    return orv_shim_at(AT_FDCWD, path, remote, [&](int, const char *name) { return ORV_SHIM_REAL(statfs)(name, buf); });
}
ORV_SHIM_EXPORT int statfs64(const char *path, struct statfs64 *buf) noexcept
{
    return statfs(path, (struct statfs *)buf);
}
namespace {
void to_statvfs(const struct statfs *f, struct statvfs *v)
{
    memset(v, 0, sizeof(*v));
    v->f_bsize = (unsigned long)f->f_bsize;
    v->f_frsize = (unsigned long)(f->f_frsize != 0 ? f->f_frsize : f->f_bsize);
    v->f_blocks = f->f_blocks;
    v->f_bfree = f->f_bfree;
    v->f_bavail = f->f_bavail;
    v->f_files = f->f_files;
    v->f_ffree = f->f_ffree;
    v->f_favail = f->f_ffree;
    v->f_fsid = (unsigned long)(unsigned)f->f_fsid.__val[0];
    v->f_namemax = (unsigned long)f->f_namelen;
}
} // namespace
ORV_SHIM_EXPORT int statvfs(const char *path, struct statvfs *buf) noexcept
{
    char abs[PATH_MAX];
    orv_shim_where w = orv_shim_where_is(AT_FDCWD, path, abs);
    if (w == ORV_SHIM_TOO_LONG)
        return -1;
    if (w != ORV_SHIM_REMOTE)
        return ORV_SHIM_REAL(statvfs)(w == ORV_SHIM_LOCAL_ABS ? abs : path, buf);
    struct statfs f;
    if (statfs(abs, &f) != 0)
        return -1;
    to_statvfs(&f, buf);
    return 0;
}
ORV_SHIM_EXPORT int fstatvfs(int fd, struct statvfs *buf) noexcept
{
    if (orv_shim_remote_fd(fd) < 0)
        return ORV_SHIM_REAL(fstatvfs)(fd, buf);
    struct statfs f;
    if (fstatfs(fd, &f) != 0)
        return -1;
    to_statvfs(&f, buf);
    return 0;
}
/* On this machine a struct statvfs64 is laid out as a struct statvfs. */
static_assert(sizeof(struct statvfs64) == sizeof(struct statvfs), "statvfs layouts differ");
ORV_SHIM_EXPORT int statvfs64(const char *path, struct statvfs64 *buf) noexcept
{
    return statvfs(path, (struct statvfs *)buf);
}
ORV_SHIM_EXPORT int fstatvfs64(int fd, struct statvfs64 *buf) noexcept
{
    return fstatvfs(fd, (struct statvfs *)buf);
}

/* pathconf and fpathconf of a remote file, as the C library answers them
 * on Linux from the file system's statfs (the name's length, the block
 * sizes) and the kernel's fixed limits; -1 with errno where the file
 * cannot be reached. */
namespace {
long conf_of(const struct statfs *f, const struct stat *st, int name)
{
    switch (name) {
    case _PC_LINK_MAX:
        return 127; /* the C library's figure for a file system it does not know */
    case _PC_MAX_CANON:
    case _PC_MAX_INPUT:
        return 255;
    case _PC_NAME_MAX:
        return f->f_namelen;
    case _PC_PATH_MAX:
        return PATH_MAX;
    case _PC_PIPE_BUF:
        return 4096;
    case _PC_CHOWN_RESTRICTED:
    case _PC_NO_TRUNC:
    case _PC_2_SYMLINKS:
        return 1;
    case _PC_VDISABLE:
        return 0;
    case _PC_ASYNC_IO:
        return S_ISREG(st->st_mode) || S_ISDIR(st->st_mode) ? 1 : -1;
    case _PC_FILESIZEBITS:
        return 64;
    case _PC_REC_INCR_XFER_SIZE:
    case _PC_REC_MIN_XFER_SIZE:
    case _PC_ALLOC_SIZE_MIN:
        return f->f_frsize != 0 ? f->f_frsize : f->f_bsize;
    case _PC_REC_XFER_ALIGN:
        return f->f_bsize;
    case _PC_SYNC_IO:
    case _PC_PRIO_IO:
    case _PC_SOCK_MAXBUF:
    case _PC_REC_MAX_XFER_SIZE:
    case _PC_SYMLINK_MAX:
        return -1; /* no figure, errno as it was */
    default:
        errno = EINVAL;
        return -1;
    }
}
} // namespace
ORV_SHIM_EXPORT long pathconf(const char *path, int name) noexcept
{
    char abs[PATH_MAX];
    orv_shim_where w = orv_shim_where_is(AT_FDCWD, path, abs);
    if (w == ORV_SHIM_TOO_LONG)
        return -1;
    if (w != ORV_SHIM_REMOTE)
        return ORV_SHIM_REAL(pathconf)(w == ORV_SHIM_LOCAL_ABS ? abs : path, name);
    struct stat st;
    struct statfs f;
    if (orv_shim_stat_remote(abs, -1, true, &st) != 0 || statfs(abs, &f) != 0)
        return -1;
    return conf_of(&f, &st, name);
}
ORV_SHIM_EXPORT long fpathconf(int fd, int name) noexcept
{
    if (orv_shim_remote_fd(fd) < 0)
        return ORV_SHIM_REAL(fpathconf)(fd, name);
    struct stat st;
    struct statfs f;
    if (fstat(fd, &st) != 0 || fstatfs(fd, &f) != 0)
        return -1;
    return conf_of(&f, &st, name);
}

/* ---- extended attributes (the host follows links in every form) ---- */

namespace {
ssize_t xattr_get(const char *abs, const char *name, void *value, size_t size)
{
    orv_shim_call c(ORV_GW_GETXATTR);
    c.str(0, abs);
    c.str(1, name);
    size = size > ORV_GW_MAX_IO ? ORV_GW_MAX_IO : size;
    c.arg(2, value);
    c.arg(3, (int64_t)size);
    c.seg(value, size, ORV_GW_SEG_OUT);
    return orv_shim_ret(orv_shim_run(&c));
}
ssize_t xattr_list(const char *abs, char *list, size_t size)
{
    orv_shim_call c(ORV_GW_LISTXATTR);
    c.str(0, abs);
    size = size > ORV_GW_MAX_IO ? ORV_GW_MAX_IO : size;
    c.arg(1, list);
    c.arg(2, (int64_t)size);
    c.seg(list, size, ORV_GW_SEG_OUT);
    return orv_shim_ret(orv_shim_run(&c));
}
int xattr_set(const char *abs, const char *name, const void *value, size_t size, int flags)
{
    orv_shim_call c(ORV_GW_SETXATTR);
    c.str(0, abs);
    c.str(1, name);
    size = size > ORV_GW_MAX_IO ? ORV_GW_MAX_IO : size;
    c.arg(2, value);
    c.arg(3, (int64_t)size);
    c.arg(4, (int64_t)flags);
    c.seg_readable(value, size);
    return (int)orv_shim_ret(orv_shim_run(&c));
}
int xattr_remove(const char *abs, const char *name)
{
    orv_shim_call c(ORV_GW_REMOVEXATTR);
    c.str(0, abs);
    c.str(1, name);
    return (int)orv_shim_ret(orv_shim_run(&c));
}
/* The host's attribute calls follow links; on a link itself (the l
 * forms) the answer is the one for a link without attributes. */
bool is_link(const char *abs)
{
    struct stat st;
    return orv_shim_stat_remote(abs, -1, false, &st) == 0 && S_ISLNK(st.st_mode);
}
} // namespace

ORV_SHIM_EXPORT ssize_t getxattr(const char *path, const char *n, void *v, size_t s) noexcept
{
    return by_name(
        path, [&](const char *abs) { return xattr_get(abs, n, v, s); },
        [&](const char *name) { return ORV_SHIM_REAL(getxattr)(name, n, v, s); });
}
ORV_SHIM_EXPORT ssize_t lgetxattr(const char *path, const char *n, void *v, size_t s) noexcept
{
    return by_name(
        path, [&](const char *abs) { return is_link(abs) ? fail(ENODATA) : xattr_get(abs, n, v, s); },
        [&](const char *name) { return ORV_SHIM_REAL(lgetxattr)(name, n, v, s); });
}
ORV_SHIM_EXPORT ssize_t fgetxattr(int fd, const char *n, void *v, size_t s) noexcept
{
    const char *p = orv_shim_fd_path(fd);
    return p == nullptr ? ORV_SHIM_REAL(fgetxattr)(fd, n, v, s) : xattr_get(p, n, v, s);
}
ORV_SHIM_EXPORT ssize_t listxattr(const char *path, char *l, size_t s) noexcept
{
    return by_name(
        path, [&](const char *abs) { return xattr_list(abs, l, s); },
        [&](const char *name) { return ORV_SHIM_REAL(listxattr)(name, l, s); });
}
ORV_SHIM_EXPORT ssize_t llistxattr(const char *path, char *l, size_t s) noexcept
{
    return by_name(
        path, [&](const char *abs) { return is_link(abs) ? 0 : xattr_list(abs, l, s); },
        [&](const char *name) { return ORV_SHIM_REAL(llistxattr)(name, l, s); });
}
ORV_SHIM_EXPORT ssize_t flistxattr(int fd, char *l, size_t s) noexcept
{
    const char *p = orv_shim_fd_path(fd);
    return p == nullptr ? ORV_SHIM_REAL(flistxattr)(fd, l, s) : xattr_list(p, l, s);
}
ORV_SHIM_EXPORT int setxattr(const char *path, const char *n, const void *v, size_t s, int f) noexcept
{
    return by_name(
        path, [&](const char *abs) { return xattr_set(abs, n, v, s, f); },
        [&](const char *name) { return ORV_SHIM_REAL(setxattr)(name, n, v, s, f); });
}
ORV_SHIM_EXPORT int lsetxattr(const char *path, const char *n, const void *v, size_t s, int f) noexcept
{
    return by_name(
        path, [&](const char *abs) { return is_link(abs) ? (int)fail(EPERM) : xattr_set(abs, n, v, s, f); },
        [&](const char *name) { return ORV_SHIM_REAL(lsetxattr)(name, n, v, s, f); });
}
ORV_SHIM_EXPORT int fsetxattr(int fd, const char *n, const void *v, size_t s, int f) noexcept
{
    const char *p = orv_shim_fd_path(fd);
    return p == nullptr ? ORV_SHIM_REAL(fsetxattr)(fd, n, v, s, f) : xattr_set(p, n, v, s, f);
}
ORV_SHIM_EXPORT int removexattr(const char *path, const char *n) noexcept
{
    return by_name(
        path, [&](const char *abs) { return xattr_remove(abs, n); },
        [&](const char *name) { return ORV_SHIM_REAL(removexattr)(name, n); });
}
ORV_SHIM_EXPORT int lremovexattr(const char *path, const char *n) noexcept
{
    return by_name(
        path, [&](const char *abs) { return is_link(abs) ? (int)fail(ENODATA) : xattr_remove(abs, n); },
        [&](const char *name) { return ORV_SHIM_REAL(lremovexattr)(name, n); });
}

/* ---- device nodes, mounts ---- */

ORV_SHIM_EXPORT int mknodat(int dirfd, const char *path, mode_t mode, dev_t dev) noexcept
{
    char abs[PATH_MAX];
    orv_shim_where w = orv_shim_where_is(dirfd, path, abs);
    if (w == ORV_SHIM_TOO_LONG)
        return -1;
    unsigned major_no = S_ISCHR(mode) && w != ORV_SHIM_REMOTE ? orv_shim_device_major() : 0;
    if (w != ORV_SHIM_REMOTE && (major_no == 0 || major(dev) != major_no)) {
        return w == ORV_SHIM_LOCAL_ABS ? ORV_SHIM_REAL(mknodat)(AT_FDCWD, abs, mode, dev)
                                       : ORV_SHIM_REAL(mknodat)(dirfd, path, mode, dev);
    }
    char host[64];
    const char *target = abs;
    if (w != ORV_SHIM_REMOTE) {
        /* A private node of the pseudo-device: made in the host's
         * namespace under a name of its own, known here by the program's. */
        if (w == ORV_SHIM_LOCAL) {
            char here[PATH_MAX];
            if (path[0] == '/')
                snprintf(abs, PATH_MAX, "%s", path);
            else if (dirfd != AT_FDCWD || ORV_SHIM_REAL(getcwd)(here, sizeof(here)) == nullptr)
                return (int)fail(EOPNOTSUPP);
            else if ((size_t)snprintf(abs, PATH_MAX, "%.*s/%s", (int)(sizeof(here) - 2), here, path) >= PATH_MAX)
                return (int)fail(ENAMETOOLONG);
        }
        struct stat st;
        if (ORV_SHIM_REAL(lstat)(abs, &st) == 0)
            return (int)fail(EEXIST);
        if (!orv_shim_private_node_name(abs, host))
            return (int)fail(ENOSPC);
        target = host;
    }
    long rc = path_call(ORV_GW_MKNOD, target, mode,
                        (int64_t)(uint32_t)((major(dev) << 8) | (minor(dev) & 0xff) | ((minor(dev) & ~0xffu) << 12)));
    if (rc == 0 && target == host)
        orv_shim_private_node(abs, host);
    return (int)orv_shim_ret(rc);
}
ORV_SHIM_EXPORT int mknod(const char *path, mode_t mode, dev_t dev) noexcept
{
    return mknodat(AT_FDCWD, path, mode, dev);
}
ORV_SHIM_EXPORT int __xmknod(int, const char *path, mode_t mode, dev_t *dev) noexcept
{
    return mknodat(AT_FDCWD, path, mode, *dev);
}
ORV_SHIM_EXPORT int __xmknodat(int, int dirfd, const char *path, mode_t mode, dev_t *dev) noexcept
{
    return mknodat(dirfd, path, mode, *dev);
}
/* The C library makes a FIFO through its own mknodat, out of reach. */
ORV_SHIM_EXPORT int mkfifoat(int dirfd, const char *path, mode_t mode) noexcept
{
    return mknodat(dirfd, path, S_IFIFO | (mode & 07777), 0);
}
ORV_SHIM_EXPORT int mkfifo(const char *path, mode_t mode) noexcept { return mkfifoat(AT_FDCWD, path, mode); }

ORV_SHIM_EXPORT int mount(const char *source, const char *target, const char *type, unsigned long flags,
                          const void *data) noexcept
{
    char abs[PATH_MAX];
    orv_shim_where w = orv_shim_where_is(AT_FDCWD, target, abs);
    if (w == ORV_SHIM_TOO_LONG)
        return -1;
    bool ours = type != nullptr && strcmp(type, "orvfs") == 0 && orv_shim_enabled();
    if (w != ORV_SHIM_REMOTE && !ours)
        return ORV_SHIM_REAL(mount)(source, w == ORV_SHIM_LOCAL_ABS ? abs : target, type, flags, data);
    if (w == ORV_SHIM_LOCAL) {
        if (target == nullptr || target[0] != '/') {
            errno = EINVAL;
            return -1;
        }
        snprintf(abs, sizeof(abs), "%s", target);
    }
    /* The data (a page at most) is asked for as the host copies it. */
    orv_shim_call c(ORV_GW_MOUNT);
    c.str(0, source);
    c.str(1, abs);
    c.str(2, type);
    c.arg(3, (int64_t)flags);
    c.arg(4, data);
    return (int)orv_shim_ret(orv_shim_run(&c));
}
ORV_SHIM_EXPORT int umount2(const char *target, int flags) noexcept
{
    char abs[PATH_MAX];
    orv_shim_where w = orv_shim_where_is(AT_FDCWD, target, abs);
    if (w == ORV_SHIM_REMOTE)
        return (int)orv_shim_ret(path_call(ORV_GW_UMOUNT, abs, flags));
    if (w == ORV_SHIM_TOO_LONG)
        return -1;
    if (w == ORV_SHIM_LOCAL && orv_shim_enabled() && target != nullptr && target[0] == '/') {
        /* An orvfs mount outside the prefixes is the host's too. */
        long rc = path_call(ORV_GW_UMOUNT, target, flags);
        if (rc != -EINVAL && rc != -ENOENT && rc != -ENOTCONN)
            return (int)orv_shim_ret(rc);
    }
    return ORV_SHIM_REAL(umount2)(w == ORV_SHIM_LOCAL_ABS ? abs : target, flags);
}
ORV_SHIM_EXPORT int umount(const char *target) noexcept { return umount2(target, 0); }

/* ---- realpath: the remote names resolved through the host ---- */

/* Follows the links of a remote path's components (40 at most). */
char *orv_shim_resolve_remote(const char *abs, char *out)
{
    char path[PATH_MAX], done[PATH_MAX] = "";
    snprintf(path, sizeof(path), "%s", abs);
    int links = 0;
    const char *p = path;
    size_t n = 0;
    char rest[PATH_MAX];
    while (*p != '\0') {
        while (*p == '/')
            p++;
        const char *e = p;
        while (*e != '\0' && *e != '/')
            e++;
        size_t len = (size_t)(e - p);
        if (len == 0)
            break;
        if (len == 1 && p[0] == '.') {
            p = e;
            continue;
        }
        if (len == 2 && p[0] == '.' && p[1] == '.') {
            while (n > 0 && done[n - 1] != '/')
                n--;
            if (n > 0)
                n--;
            done[n] = '\0';
            p = e;
            continue;
        }
        if (n + 1 + len >= PATH_MAX) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        done[n++] = '/';
        memcpy(done + n, p, len);
        n += len;
        done[n] = '\0';
        struct stat st;
        if (lstat(done, &st) != 0)
            return nullptr;
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            ssize_t t = readlink(done, target, sizeof(target) - 1);
            if (t < 0)
                return nullptr;
            target[t] = '\0';
            if (++links > 40) {
                errno = ELOOP;
                return nullptr;
            }
            snprintf(rest, sizeof(rest), "%s", e);
            if (target[0] == '/') {
                n = 0;
                done[0] = '\0';
            } else {
                while (n > 0 && done[n - 1] != '/')
                    n--;
                if (n > 0)
                    n--;
                done[n] = '\0';
            }
            if (snprintf(path, sizeof(path), "%s%s", target, rest) >= (int)sizeof(path)) {
                errno = ENAMETOOLONG;
                return nullptr;
            }
            p = path;
            continue;
        }
        /* More of the name after it ("f/", "f/.", "f/..") needs a directory. */
        if (*e == '/' && !S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return nullptr;
        }
        p = e;
    }
    if (n == 0)
        strcpy(done, "/");
    char *r = out != nullptr ? out : (char *)malloc(PATH_MAX);
    if (r != nullptr)
        strcpy(r, done);
    return r;
}

ORV_SHIM_EXPORT char *realpath(const char *path, char *resolved) noexcept
{
    char abs[PATH_MAX];
    orv_shim_where w = orv_shim_where_is(AT_FDCWD, path, abs);
    if (w == ORV_SHIM_TOO_LONG)
        return nullptr;
    if (w == ORV_SHIM_LOCAL)
        return ORV_SHIM_REAL(realpath)(path, resolved);
    return orv_shim_resolve_remote(abs, resolved);
}
ORV_SHIM_EXPORT char *canonicalize_file_name(const char *path) noexcept { return realpath(path, nullptr); }
ORV_SHIM_EXPORT char *__realpath_chk(const char *path, char *resolved, size_t resolved_len) noexcept
{
    /* A buffer shorter than a path is what the checked form stops for. */
    if (resolved != nullptr && resolved_len < PATH_MAX) {
        static const char msg[] = "*** buffer overflow detected ***: terminated\n";
        (void)!ORV_SHIM_REAL(write)(2, msg, sizeof(msg) - 1);
        abort();
    }
    return realpath(path, resolved);
}
