/* The trace writer's spill-file calls over POSIX files. */
#include "common/orv_trace_plat.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_mem.h"

// Wraps a POSIX descriptor in a small heap handle and turns errno values into status codes. Open
// allocates the handle, writes and size queries go through its descriptor, and close frees it and
// clears the caller's pointer. Renaming and path creation work on names alone and need no handle.
// No lock is taken here.
struct orv_trace_file_s {
    int fd;
};

/* errno to the file I/O layer's codes. */
static orv_status_t orv_trace_errno_status(int err)
{
    // Codes without a case of their own, EINTR and EXDEV among them, become the general
    // ORV_E_FILEIO.
    switch (err) {
    case 0: return ORV_OK;
    case ENOMEM: return ORV_E_NOMEM;
    case EISDIR: return ORV_E_FILEIO_IS_DIR;
    case ENAMETOOLONG: return ORV_E_FILEIO_BAD_NAME;
    case ENOENT: return ORV_E_FILEIO_NO_FILE;
    case ENOSPC: return ORV_E_FILEIO_NO_SPACE;
    case EROFS:
    case ETXTBSY: return ORV_E_FILEIO_READ_ONLY;
    case EPERM:
    case EACCES: return ORV_E_FILEIO_PERM;
    case EEXIST: return ORV_E_FILEIO_EXISTS;
    case EFBIG:
    case ERANGE:
    case EOVERFLOW: return ORV_E_FILEIO_TOO_LARGE;
    case EBADF: return ORV_E_FILEIO_BAD_HANDLE;
    case ENOTDIR: return ORV_E_FILEIO_NOT_DIR;
    case ELOOP: return ORV_E_FILEIO_LOOP;
    case EFAULT: return ORV_E_FILEIO_FAULT;
    case EAGAIN: return ORV_E_FILEIO_WOULD_BLOCK;
    default: return ORV_E_FILEIO;
    }
}

orv_status_t orv_trace_file_open(const char *name, orv_uint32_t flags, orv_trace_file_t **file)
{
    *file = nullptr;
    if (name == nullptr)
        return ORV_E_INVAL;
    // O_CREAT is set in both modes, so adding O_EXCL makes an existing file fail with EEXIST,
    // reported as ORV_E_FILEIO_EXISTS.
    int oflags = O_CREAT;
    if (flags & ORV_TRACE_FILE_APPEND)
        oflags |= O_WRONLY | O_APPEND;
    else
        oflags |= O_WRONLY | O_TRUNC;
    if (flags & ORV_TRACE_FILE_EXCLUSIVE)
        oflags |= O_EXCL;
    if (flags & ORV_TRACE_FILE_SYNC)
        oflags |= O_SYNC;
    auto *f = (orv_trace_file_t *)orv_malloc(sizeof(orv_trace_file_t), ORV_MEM_POOL_ID__ORV_MAIN);
    if (f == nullptr)
        return ORV_E_NOMEM;
    f->fd = open(name, oflags | O_CLOEXEC, 0644);
    if (f->fd < 0) {
        orv_status_t st = orv_trace_errno_status(errno);
        orv_free(f, sizeof(orv_trace_file_t), ORV_MEM_POOL_ID__ORV_MAIN);
        return st;
    }
    *file = f;
    return ORV_OK;
}

orv_status_t orv_trace_file_write(orv_trace_file_t *file, const void *data, size_t len, size_t *written)
{
    *written = 0;
    if (file == nullptr)
        return ORV_E_FILEIO_BAD_HANDLE;
    orv_status_t forced = ORV_OK;
    // The hook can only shorten the write: with len 100 and allow 40, 40 bytes go out and then the
    // hook's status is returned. A real write error takes precedence over that status.
    if (orv_trace_file_write_hook != nullptr) {
        size_t allow = len;
        forced = orv_trace_file_write_hook(file, len, &allow);
        if (allow < len)
            len = allow;
    }
    const char *p = (const char *)data;
    int interrupts = 0;
    while (*written < len) {
        ssize_t n = write(file->fd, p + *written, len - *written);
        if (n < 0) {
            // Up to four interruptions in a row are retried, and any progress resets the count.
            // The fifth returns ORV_E_FILEIO, with *written still holding the bytes already out.
            if (errno == EINTR && ++interrupts <= 4)
                continue;
            return orv_trace_errno_status(errno);
        }
        if (n == 0)
            break;
        interrupts = 0;
        *written += (size_t)n;
    }
    return forced;
}

orv_status_t orv_trace_file_close(orv_trace_file_t **file)
{
    if (file == nullptr || *file == nullptr)
        return ORV_E_FILEIO_BAD_HANDLE;
    int ret = close((*file)->fd);
    // Saved before orv_free, which may change errno. The handle is gone even when close fails, so
    // the caller cannot retry.
    int err = errno;
    orv_free(*file, sizeof(orv_trace_file_t), ORV_MEM_POOL_ID__ORV_MAIN);
    *file = nullptr;
    return ret == 0 ? ORV_OK : orv_trace_errno_status(err);
}

orv_status_t orv_trace_file_size(orv_trace_file_t *file, orv_uint64_t *size)
{
    struct stat st;
    if (fstat(file->fd, &st) != 0)
        return orv_trace_errno_status(errno);
    *size = (orv_uint64_t)st.st_size;
    return ORV_OK;
}

orv_status_t orv_trace_file_bytes_avail(orv_trace_file_t *file, orv_uint64_t *avail)
{
    struct statvfs sv;
    if (fstatvfs(file->fd, &sv) != 0)
        return orv_trace_errno_status(errno);
    *avail = (orv_uint64_t)sv.f_frsize * sv.f_bfree;
    return ORV_OK;
}

orv_status_t orv_trace_file_rename(const char *from, const char *to)
{
    return rename(from, to) == 0 ? ORV_OK : orv_trace_errno_status(errno);
}

orv_status_t orv_trace_file_mkpath(const char *path)
{
    char buf[4096];
    size_t len = strlen(path);
    if (len >= sizeof(buf))
        return ORV_E_FILEIO_BAD_NAME;
    memcpy(buf, path, len + 1);
    // Each prefix that ends a component is cut off with a temporary terminator and created, the
    // last component included. For /a//b this makes /a at i = 2, skips the second slash at i = 3
    // and makes /a//b at i = 5. Starting at 1 keeps a leading slash from giving an empty name.
    for (size_t i = 1; i <= len; i++) {
        if (buf[i] != '/' && buf[i] != '\0')
            continue;
        if (buf[i - 1] == '/')
            continue;
        char c = buf[i];
        buf[i] = '\0';
        if (mkdir(buf, 0755) != 0 && errno != EEXIST)
            return orv_trace_errno_status(errno);
        buf[i] = c;
    }
    return ORV_OK;
}
