/*
 * The file I/O layer's platform half over POSIX calls. Every failing call
 * goes through one errno table; transfers loop over partial results and
 * retry a few interruptions in a row.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_fileio.h"

namespace {

// 75 is EOVERFLOW on Linux, the highest number entered in the table below. An entry with a higher
// number needs this raised first, or the constant evaluation of the table fails to compile.
constexpr int orv_posix_fileio_errno_max = 75;

struct orv_posix_fileio_errno_table_s {
    orv_status_t v[orv_posix_fileio_errno_max + 1];
};

// Runs at compile time, so the table is a constant with no start-up order to respect. Each index
// must stay within orv_posix_fileio_errno_max.
constexpr orv_posix_fileio_errno_table_s orv_posix_fileio_errno_build()
{
    orv_posix_fileio_errno_table_s t{};
    // The general error goes in everywhere first and the specific entries overwrite it afterwards;
    // in the other order the loop would wipe them out. EINVAL and EINTR have no entry, so both
    // come out as ORV_E_FILEIO.
    for (orv_status_t &s : t.v)
        s = ORV_E_FILEIO;
    t.v[0] = ORV_OK;
    t.v[EPERM] = ORV_E_FILEIO_PERM;
    t.v[EACCES] = ORV_E_FILEIO_PERM;
    t.v[ENOENT] = ORV_E_FILEIO_NO_FILE;
    t.v[EBADF] = ORV_E_FILEIO_BAD_HANDLE;
    t.v[EAGAIN] = ORV_E_FILEIO_WOULD_BLOCK;
    t.v[ENOMEM] = ORV_E_NOMEM;
    t.v[EFAULT] = ORV_E_FILEIO_FAULT;
    t.v[EEXIST] = ORV_E_FILEIO_EXISTS;
    t.v[ENOTDIR] = ORV_E_FILEIO_NOT_DIR;
    t.v[EISDIR] = ORV_E_FILEIO_IS_DIR;
    // A running program's file that is opened for writing reports the same status as a file on a
    // read-only file system.
    t.v[ETXTBSY] = ORV_E_FILEIO_READ_ONLY;
    t.v[EROFS] = ORV_E_FILEIO_READ_ONLY;
    t.v[EFBIG] = ORV_E_FILEIO_TOO_LARGE;
    t.v[ERANGE] = ORV_E_FILEIO_TOO_LARGE;
    t.v[EOVERFLOW] = ORV_E_FILEIO_TOO_LARGE;
    t.v[ENOSPC] = ORV_E_FILEIO_NO_SPACE;
    t.v[ENAMETOOLONG] = ORV_E_FILEIO_BAD_NAME;
    t.v[ENOTEMPTY] = ORV_E_FILEIO_NOT_EMPTY;
    t.v[ELOOP] = ORV_E_FILEIO_LOOP;
    return t;
}

constexpr orv_posix_fileio_errno_table_s orv_posix_fileio_errno_table = orv_posix_fileio_errno_build();

orv_status_t orv_posix_fileio_errno(int e)
{
    // Numbers outside the table get the general error: ETIMEDOUT, 110 on Linux, gives ORV_E_FILEIO
    // without an out-of-range read.
    return e >= 0 && e <= orv_posix_fileio_errno_max ? orv_posix_fileio_errno_table.v[e] : ORV_E_FILEIO;
}

/* An interrupted call is retried this many times in a row. */
constexpr int orv_posix_fileio_eintr_retries = 4;

/* The transfer loop shared by read, write and their positional forms:
 * op(done) moves bytes at offset done and returns the system's result. */
template <typename Op>
orv_status_t orv_posix_fileio_transfer(orv_fileio_offset_t length, orv_fileio_offset_t *count, Op op)
{
    // With length 10, an op that returns 4, then fails with EINTR, then returns 6 leaves done at
    // 10 and the status ORV_OK. A length of 0 or less makes no system call and gives a count of 0.
    orv_fileio_offset_t done = 0;
    int interrupted = 0;
    orv_status_t rc = ORV_OK;
    while (done < length) {
        ssize_t n = op(done);
        if (n > 0) {
            done += n;
            // Progress resets the count, so only interruptions with no bytes moved between them
            // add up. The fifth in a row is not retried and ends the loop with ORV_E_FILEIO.
            interrupted = 0;
        } else if (n == 0) {
            // End of file is not an error: the caller gets ORV_OK and must compare *count with
            // length to notice a short transfer.
            break;
        } else if (errno == EINTR && ++interrupted <= orv_posix_fileio_eintr_retries) {
            continue;
        } else {
            // The bytes moved before the failure are still reported through *count below, so an
            // error status can come with a count above 0.
            rc = orv_posix_fileio_errno(errno);
            break;
        }
    }
    *count = done;
    return rc;
}

// Translates the mode bit by bit: each bit that is understood is cleared from rest, and a bit left
// at the end makes the whole mode invalid. *flags_p is written only on success.
orv_status_t orv_posix_fileio_open_flags(orv_fileio_mode_t mode, int *flags_p)
{
    int flags = 0;
    orv_fileio_mode_t rest = mode;
    if (rest & ORV_FILEIO_CREATE) {
        flags |= O_CREAT;
        rest &= ~ORV_FILEIO_CREATE;
        // Exclusive is looked at only together with create; alone it stays in rest and the mode is
        // refused.
        if (rest & ORV_FILEIO_EXCLUSIVE)
            flags |= O_EXCL, rest &= ~ORV_FILEIO_EXCLUSIVE;
        if (rest & ORV_FILEIO_TRUNCATE)
            flags |= O_TRUNC, rest &= ~ORV_FILEIO_TRUNCATE;
    }
    // Exactly one branch of this chain runs. Append already implies writing, so a further access
    // bit beside it stays in rest and is refused. Read-only together with write-only matches no
    // branch and is refused too. With no access bit at all flags keeps O_RDONLY, which is 0 on
    // Linux.
    if (rest & ORV_FILEIO_APPEND) {
        flags |= O_WRONLY | O_APPEND;
        rest &= ~ORV_FILEIO_APPEND;
    } else if (rest & ORV_FILEIO_READ_WRITE) {
        flags |= O_RDWR;
        rest &= ~ORV_FILEIO_READ_WRITE;
    } else if ((rest & ORV_FILEIO_READ_ONLY) && !(rest & ORV_FILEIO_WRITE_ONLY)) {
        flags |= O_RDONLY;
        rest &= ~ORV_FILEIO_READ_ONLY;
    } else if ((rest & ORV_FILEIO_WRITE_ONLY) && !(rest & ORV_FILEIO_READ_ONLY)) {
        flags |= O_WRONLY;
        rest &= ~ORV_FILEIO_WRITE_ONLY;
    }
    // The lock itself is taken in orv_sys_fileio_open_perm after the open; here the bits are only
    // accepted. The no-wait bit without the lock bit remains in rest and is refused.
    if (rest & ORV_FILEIO_LOCK) {
        rest &= ~ORV_FILEIO_LOCK;
        rest &= ~ORV_FILEIO_LOCK_NOWAIT;
    }
    if (rest & ORV_FILEIO_TRUNCATE)
        flags |= O_TRUNC, rest &= ~ORV_FILEIO_TRUNCATE;
    // Accepted from callers but without effect on the open flags.
    rest &= ~ORV_FILEIO_IGNORED_0040;
    if (rest & ORV_FILEIO_SYNC)
        flags |= O_SYNC, rest &= ~ORV_FILEIO_SYNC;
    if (rest != 0)
        return ORV_E_FILEIO_BAD_MODE;
    *flags_p = flags;
    return ORV_OK;
}

} // namespace

orv_status_t orv_sys_fileio_init(orv_fileio_param_t *param)
{
    param->max_file_len = 2147483647;
    return ORV_OK;
}

void orv_sys_fileio_shutdown(void) {}

orv_status_t orv_sys_fileio_open(const char *filename, orv_fileio_mode_t mode, orv_sys_fileio_handle_t *handle)
{
    return orv_sys_fileio_open_perm(filename, mode, ORV_FILEIO_DEFAULT_PERM, handle);
}

// Opens, then sets the permission bits, then locks. A failure after the open closes the descriptor
// again but does not remove a file the open has created. *handle is written only when every step
// has succeeded.
orv_status_t orv_sys_fileio_open_perm(const char *filename, orv_fileio_mode_t mode, orv_uint32_t perm,
                                      orv_sys_fileio_handle_t *handle)
{
    int flags;
    orv_status_t rc = orv_posix_fileio_open_flags(mode, &flags);
    if (rc != ORV_OK)
        return rc;
    // The descriptor is not inherited across exec. For a new file the kernel takes the umask out
    // of perm: 0666 under umask 022 creates 0644, and the fchmod below then sets the full 0666.
    int fd = open(filename, flags | O_CLOEXEC, (mode_t)perm);
    if (fd < 0) {
        // EINVAL has no entry in the table. When synchronous writing was asked for, it is reported
        // as a mode the system does not support.
        if (errno == EINVAL)
            return (mode & ORV_FILEIO_SYNC) ? ORV_E_FILEIO_BAD_MODE : ORV_E_FILEIO;
        return orv_posix_fileio_errno(errno);
    }
    /* A file that already existed keeps its bits on open: set them now,
     * before the caller writes anything into it. */
    if (perm != ORV_FILEIO_DEFAULT_PERM && (mode & ORV_FILEIO_CREATE) && fchmod(fd, (mode_t)perm) < 0) {
        // close may change errno, so the cause is kept before the descriptor is released.
        int e = errno;
        close(fd);
        return orv_posix_fileio_errno(e);
    }
    if (mode & ORV_FILEIO_LOCK) {
        // A new descriptor stands at offset 0, and the zeroed start and length mean from there to
        // the end of the file however far it grows, so the lock covers the whole file. A write
        // lock needs a descriptor open for writing; on a read-only one fcntl fails with EBADF.
        // These locks belong to the process and go away when it closes any descriptor of the same
        // file.
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_CUR;
        int r;
        do {
            r = fcntl(fd, (mode & ORV_FILEIO_LOCK_NOWAIT) ? F_SETLK : F_SETLKW, &fl);
        } while (r < 0 && errno == EINTR);
        if (r < 0) {
            int e = errno;
            close(fd);
            return orv_posix_fileio_errno(e);
        }
    }
    *handle = fd;
    return ORV_OK;
}

orv_status_t orv_sys_fileio_close(orv_sys_fileio_handle_t *handle)
{
    for (int retries = 0;; retries++) {
        if (close(*handle) == 0)
            break;
        if ((errno != EAGAIN && errno != EINTR) || retries == orv_posix_fileio_eintr_retries)
            return orv_posix_fileio_errno(errno);
    }
    *handle = -1;
    return ORV_OK;
}

orv_status_t orv_sys_fileio_read(orv_sys_fileio_handle_t h, void *buffer, orv_fileio_offset_t length,
                                 orv_fileio_offset_t *count)
{
    // The descriptor's own position advances with each partial read, so only the buffer address
    // and the remaining length depend on done.
    return orv_posix_fileio_transfer(length, count, [&](orv_fileio_offset_t done) {
        return read(h, (char *)buffer + done, (size_t)(length - done));
    });
}

orv_status_t orv_sys_fileio_pread(orv_sys_fileio_handle_t h, orv_fileio_offset_t offset, void *buffer,
                                  orv_fileio_offset_t length, orv_fileio_offset_t *count)
{
    return orv_posix_fileio_transfer(length, count, [&](orv_fileio_offset_t done) {
        // The file offset must move with done, since pread neither uses nor changes the
        // descriptor's position. At offset 100, after a partial read of 30 bytes, the next call
        // reads from 130.
        return pread(h, (char *)buffer + done, (size_t)(length - done), offset + done);
    });
}

orv_status_t orv_sys_fileio_write(orv_sys_fileio_handle_t h, const void *buffer, orv_fileio_offset_t length,
                                  orv_fileio_offset_t *count)
{
    return orv_posix_fileio_transfer(length, count, [&](orv_fileio_offset_t done) {
        return write(h, (const char *)buffer + done, (size_t)(length - done));
    });
}

orv_status_t orv_sys_fileio_pwrite(orv_sys_fileio_handle_t h, orv_fileio_offset_t offset, const void *buffer,
                                   orv_fileio_offset_t length, orv_fileio_offset_t *count)
{
    return orv_posix_fileio_transfer(length, count, [&](orv_fileio_offset_t done) {
        // On Linux a descriptor opened for append writes at the end of the file here, whatever
        // offset is passed.
        return pwrite(h, (const char *)buffer + done, (size_t)(length - done), offset + done);
    });
}

orv_status_t orv_sys_fileio_seek(orv_sys_fileio_handle_t h, orv_fileio_offset_t offset, orv_fileio_whence_t whence,
                                 orv_fileio_offset_t *new_offset)
{
    // A whence that is neither the start nor the end counts as relative to the current position.
    int w = whence == ORV_FILEIO_SEEK_SET ? SEEK_SET : whence == ORV_FILEIO_SEEK_END ? SEEK_END : SEEK_CUR;
    off_t r = lseek(h, offset, w);
    if (r < 0)
        return orv_posix_fileio_errno(errno);
    // A caller that only wants to move may pass null for new_offset.
    if (new_offset != nullptr)
        *new_offset = r;
    return ORV_OK;
}

orv_status_t orv_sys_fileio_truncate(orv_sys_fileio_handle_t h, orv_fileio_offset_t size)
{
    return ftruncate(h, size) == 0 ? ORV_OK : orv_posix_fileio_errno(errno);
}

orv_status_t orv_sys_fileio_fsync(orv_sys_fileio_handle_t h)
{
    return fsync(h) == 0 ? ORV_OK : orv_posix_fileio_errno(errno);
}

orv_status_t orv_sys_fileio_fsync_data(orv_sys_fileio_handle_t h)
{
    // Unlike fsync, this may leave out metadata that is not needed to read the data back, such as
    // the modification time.
    return fdatasync(h) == 0 ? ORV_OK : orv_posix_fileio_errno(errno);
}

orv_status_t orv_sys_fileio_lock(orv_sys_fileio_handle_t h, orv_fileio_lock_flags_t flags,
                                 orv_fileio_offset_t offset, int length)
{
    struct flock fl = {};
    // Shared wins if both kinds are set, and with neither flag the call releases the range.
    // Locking and unlocking therefore share this one path.
    fl.l_type = (flags & ORV_FILEIO_LOCKF_SHARED)      ? F_RDLCK
                : (flags & ORV_FILEIO_LOCKF_EXCLUSIVE) ? F_WRLCK
                                                       : F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = (flags & ORV_FILEIO_LOCKF_WHOLE_FILE) ? 0 : offset;
    // A length of 0 reaches to the end of the file, with or without the whole-file flag. Offset
    // 100 and length 50 cover bytes 100 to 149.
    fl.l_len = (flags & ORV_FILEIO_LOCKF_WHOLE_FILE) ? 0 : length;
    int r;
    // Interruptions are retried without limit here, unlike in the transfers, because a blocking
    // request may wait for a long time.
    do {
        r = fcntl(h, (flags & ORV_FILEIO_LOCKF_NOWAIT) ? F_SETLK : F_SETLKW, &fl);
    } while (r < 0 && errno == EINTR);
    return r == 0 ? ORV_OK : orv_posix_fileio_errno(errno);
}

// Only directories and regular files are described. For a device, pipe or socket the function
// returns before it has written any field of st.
static orv_status_t orv_posix_fileio_fill_stat(const struct stat &sb, orv_fileio_stat_t *st)
{
    if (S_ISDIR(sb.st_mode))
        st->mode = ORV_FILEIO_TYPE_DIR;
    else if (S_ISREG(sb.st_mode))
        st->mode = ORV_FILEIO_TYPE_FILE;
    else
        return ORV_E_FILEIO_BAD_MODE;
    st->size = sb.st_size;
    // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are 4096
    // bytes. For a sparse file this can be less than size.
    st->bytes_occupied = (orv_fileio_offset_t)sb.st_blocks * 512;
    st->mtime = (orv_uint32_t)sb.st_mtime;
    st->ctime = (orv_uint32_t)sb.st_ctime;
    st->link_count = (orv_uint32_t)sb.st_nlink;
    st->dev = (orv_uint64_t)sb.st_dev;
    st->ino = (orv_uint64_t)sb.st_ino;
    return ORV_OK;
}

orv_status_t orv_sys_fileio_stat(orv_sys_fileio_handle_t h, orv_fileio_stat_t *st)
{
    struct stat sb;
    return fstat(h, &sb) == 0 ? orv_posix_fileio_fill_stat(sb, st) : orv_posix_fileio_errno(errno);
}

orv_status_t orv_sys_fileio_stat_name(const char *name, orv_fileio_stat_t *st)
{
    struct stat sb;
    // stat follows symbolic links, so the result describes the target, and a link whose target is
    // gone gives ORV_E_FILEIO_NO_FILE.
    return stat(name, &sb) == 0 ? orv_posix_fileio_fill_stat(sb, st) : orv_posix_fileio_errno(errno);
}

static void orv_posix_fileio_fill_statfs(const struct statfs &sf, orv_fileio_statfs_t *st)
{
    // The cast comes before the multiplication so that the product is not formed in a narrower
    // type: 4096-byte blocks times 1048576 blocks is already 2^32 bytes.
    st->fi_total_bytes = (orv_fileio_len_t)sf.f_bsize * sf.f_blocks;
    st->fi_bytes_avail = (orv_fileio_len_t)sf.f_bsize * sf.f_bfree;
    st->fi_atomic_io_len = 0;
}

orv_status_t orv_sys_fileio_statfs(orv_sys_fileio_handle_t h, orv_fileio_statfs_t *st)
{
    struct statfs sf;
    if (fstatfs(h, &sf) != 0)
        return orv_posix_fileio_errno(errno);
    orv_posix_fileio_fill_statfs(sf, st);
    return ORV_OK;
}

orv_status_t orv_sys_fileio_statfs_name(const char *name, orv_fileio_statfs_t *st)
{
    struct statfs sf;
    if (statfs(name, &sf) != 0)
        return orv_posix_fileio_errno(errno);
    orv_posix_fileio_fill_statfs(sf, st);
    return ORV_OK;
}

orv_status_t orv_sys_fileio_mmap(orv_sys_fileio_handle_t h, orv_fileio_offset_t offset, size_t length,
                                 orv_fileio_mmap_prot_t prot, orv_fileio_mmap_flags_t flags, void **addr)
{
    *addr = nullptr;
    const orv_fileio_mmap_prot_t prot_all =
        ORV_FILEIO_PROT_NONE | ORV_FILEIO_PROT_EXEC | ORV_FILEIO_PROT_READ | ORV_FILEIO_PROT_WRITE;
    const orv_fileio_mmap_flags_t flags_all = ORV_FILEIO_MAP_SHARED | ORV_FILEIO_MAP_PRIVATE | ORV_FILEIO_MAP_ANONYMOUS;
    // Unknown bits are refused before any translation; otherwise they would be dropped silently
    // and the caller would get a mapping other than the one requested.
    if ((prot & ~prot_all) != 0 || (flags & ~flags_all) != 0)
        return ORV_E_INVAL;
    int p = 0, f = 0;
    if (prot & ORV_FILEIO_PROT_EXEC)
        p |= PROT_EXEC;
    if (prot & ORV_FILEIO_PROT_READ)
        p |= PROT_READ;
    if (prot & ORV_FILEIO_PROT_WRITE)
        p |= PROT_WRITE;
    if (flags & ORV_FILEIO_MAP_SHARED)
        f |= MAP_SHARED;
    if (flags & ORV_FILEIO_MAP_PRIVATE)
        f |= MAP_PRIVATE;
    if (flags & ORV_FILEIO_MAP_ANONYMOUS)
        f |= MAP_ANONYMOUS;
    void *a = mmap(nullptr, length, p, f, h, offset);
    // mmap signals failure with MAP_FAILED, not null. A zero length or an offset that is not on a
    // page boundary fails with EINVAL and comes back as ORV_E_FILEIO; *addr is then still null.
    if (a == MAP_FAILED)
        return orv_posix_fileio_errno(errno);
    *addr = a;
    return ORV_OK;
}

orv_status_t orv_sys_fileio_munmap(void *addr, size_t length)
{
    return munmap(addr, length) == 0 ? ORV_OK : orv_posix_fileio_errno(errno);
}

// Makes the file without handing out a handle. Only the exclusive and truncate bits of create_mode
// are looked at; without them an existing file is accepted and keeps its contents.
orv_status_t orv_sys_fileio_create(const char *filename, orv_fileio_mode_t create_mode)
{
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    if (create_mode & ORV_FILEIO_EXCLUSIVE)
        flags |= O_EXCL;
    if (create_mode & ORV_FILEIO_TRUNCATE)
        flags |= O_TRUNC;
    int fd = open(filename, flags, 0644);
    if (fd < 0)
        return errno == EINVAL ? ORV_E_FILEIO : orv_posix_fileio_errno(errno);
    for (int tries = 1;; tries++) {
        if (close(fd) == 0)
            return ORV_OK;
        if (errno == EBADF)
            orv_panic("fileio: failed closing just-opened file with EBADF");
        if (tries == 5)
            return ORV_E_FILEIO;
    }
}

orv_status_t orv_sys_fileio_delete(const char *filename)
{
    return unlink(filename) == 0 ? ORV_OK : orv_posix_fileio_errno(errno);
}

orv_status_t orv_sys_fileio_rename(const char *old_name, const char *new_name)
{
    // An existing new_name is replaced in one step. A move to another file system fails with
    // EXDEV, which the table turns into ORV_E_FILEIO.
    return rename(old_name, new_name) == 0 ? ORV_OK : orv_posix_fileio_errno(errno);
}

orv_status_t orv_sys_fileio_mkdir(const char *name)
{
    return mkdir(name, 0755) == 0 ? ORV_OK : orv_posix_fileio_errno(errno);
}

orv_status_t orv_sys_fileio_rmdir(const char *name)
{
    if (rmdir(name) == 0)
        return ORV_OK;
    // POSIX allows either EEXIST or ENOTEMPTY for a directory with entries. The table would turn
    // the first into ORV_E_FILEIO_EXISTS, so it is caught here.
    return errno == EEXIST ? ORV_E_FILEIO_NOT_EMPTY : orv_posix_fileio_errno(errno);
}

orv_status_t orv_sys_fileio_make_temp(char *name_template, orv_sys_fileio_handle_t *handle)
{
    // mkostemp writes the chosen name over the XXXXXX at the end of the template, so name_template
    // must be a writable buffer. The caller finds the file's name there.
    int fd = mkostemp(name_template, O_CLOEXEC);
    if (fd < 0)
        return orv_posix_fileio_errno(errno);
    *handle = fd;
    return ORV_OK;
}

orv_status_t orv_sys_fileio_getcwd(char *buf, size_t size)
{
    // size must be at least 1, or this writes in front of the buffer.
    buf[size - 1] = 0;
    char *dir_buf = getcwd(buf, size);
    if (dir_buf == nullptr)
        return errno == ERANGE || errno == ENOMEM ? ORV_E_BUF_TOO_SMALL : orv_posix_fileio_errno(errno);
    ORV_ASSERT(buf == dir_buf);
    return buf[size - 1] == 0 ? ORV_OK : ORV_E_BUF_TOO_SMALL;
}

orv_status_t orv_sys_fileio_readdir(orv_sys_fileio_dir_handle_t dir, orv_fileio_dirent_t *entry)
{
    if (entry == nullptr)
        return ORV_E_NOT_INITTED;
    // readdir returns null both at the end and on an error, and leaves errno alone at the end.
    // Without this reset an old errno would turn a normal end into a failure.
    errno = 0;
    struct dirent *e = readdir((DIR *)dir);
    if (e == nullptr)
        return errno == 0 ? ORV_E_FILEIO_NO_MORE : orv_posix_fileio_errno(errno);
    // The name is not copied: it lies in the stream's memory and holds only until the next read
    // from the same stream or its close.
    entry->name = e->d_name;
    entry->sys_specific = e;
    return ORV_OK;
}

orv_status_t orv_sys_fileio_opendir(const char *name, orv_sys_fileio_dir_handle_t *dir, orv_fileio_dirent_t *entry)
{
    if (entry == nullptr)
        return ORV_E_NOT_INITTED;
    DIR *d = opendir(name);
    if (d == nullptr)
        return orv_posix_fileio_errno(errno);
    // Opening also delivers the first entry, so a caller must use entry before it asks
    // orv_sys_fileio_readdir for the second. If no entry can be read, the stream is closed and
    // *dir is not written.
    orv_status_t rc = orv_sys_fileio_readdir(d, entry);
    if (rc != ORV_OK) {
        closedir(d);
        return rc;
    }
    *dir = d;
    return ORV_OK;
}

orv_status_t orv_sys_fileio_closedir(orv_sys_fileio_dir_handle_t dir)
{
    return closedir((DIR *)dir) == 0 ? ORV_OK : orv_posix_fileio_errno(errno);
}

orv_status_t orv_sys_fileio_seekdir(orv_sys_fileio_dir_handle_t dir, long offset)
{
    // seekdir reports no result, so the status is ORV_OK in every case. offset must come from
    // orv_sys_fileio_telldir on the same open stream.
    seekdir((DIR *)dir, offset);
    return ORV_OK;
}

orv_status_t orv_sys_fileio_telldir(orv_sys_fileio_dir_handle_t dir, long *offset)
{
    if (offset == nullptr)
        return ORV_E_NOT_INITTED;
    long r = telldir((DIR *)dir);
    if (r < 0)
        return orv_posix_fileio_errno(errno);
    *offset = r;
    return ORV_OK;
}
