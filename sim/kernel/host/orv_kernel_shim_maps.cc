/*
 * Maps of remote files. A map is a copy: private anonymous memory filled
 * from the file (the module's pages live in the host, not in this
 * process). A shared map of a file open for writing keeps a snapshot of
 * the bytes it read, and what the program changed goes back to the file
 * on msync, munmap, fork, exec and exit, as a kernel's page cache would
 * have it in the file by then: each run of bytes that differs from the
 * snapshot, at its offset even on a descriptor opened with O_APPEND, up
 * to the file's end (a kernel keeps no byte a map writes past the end).
 * Another process's later changes do not reach a map made before them.
 * mremap of a map of a remote file is refused with ENOMEM, as when it
 * cannot move: what it grew by would be zeros, not the file.
 */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <vector>

#include "sim/kernel/host/orv_kernel_shim.h"

namespace {

struct remote_map {
    uintptr_t addr;
    size_t len;
    off_t off;
    /* The file and the snapshot of a shared map whose changes go back;
     * both null for one whose changes stay (private, or read only). */
    orv_shim_file *file;
    uint8_t *snap;
    /* The connection's descriptors when it was made (maps_epoch). */
    unsigned epoch;
};

/* Taken before the connection's and the descriptor table's locks. */
pthread_mutex_t maps_lock = PTHREAD_MUTEX_INITIALIZER;
/* Made at the first map, never freed (no destructor at exit). */
std::vector<remote_map> *maps;
/* How many maps there are, and how many hold a file, read without the
 * lock: every munmap asks the one, a fork and a spawn the other. */
int maps_count, maps_holding;
/* Advanced when the connection's descriptors are lost: a map made before
 * has no file to go back to (its number may name another file now). */
unsigned maps_epoch;

size_t page_size(void)
{
    static const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    return page;
}

/* Copies n bytes of the program's memory at from, or false where any of
 * them cannot be read (a part made PROT_NONE). */
bool read_own(void *to, uintptr_t from, size_t n)
{
    struct iovec local = {to, n}, remote = {(void *)from, n};
    const ssize_t r = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (r == (ssize_t)n)
        return true;
    if (r < 0 && (errno == ENOSYS || errno == EPERM)) {
        memcpy(to, (const void *)from, n); /* no way to ask: the map is the program's to read */
        return true;
    }
    return false;
}

/* Writes back what changed in [from, to) of map m: 0, or -1 with errno.
 * Only the runs of bytes that differ from the snapshot go back: the rest
 * of the map is the file as it was read, and another process's store or
 * the program's own write since then is in the file, not here. The host
 * is asked only once a page has changed: the file's length (no byte past
 * it goes back). */
int write_back(remote_map &m, uintptr_t from, uintptr_t to)
{
    if (m.snap == nullptr || m.epoch != __atomic_load_n(&maps_epoch, __ATOMIC_ACQUIRE))
        return 0;
    const int remote = orv_shim_file_remote(m.file);
    if (remote < 0)
        return 0;
    const size_t page = page_size();
    std::vector<uint8_t> now(page);
    off_t size = -1;
    for (uintptr_t p = from; p < to; p = (p - m.addr) / page * page + m.addr + page) {
        const size_t at = p - m.addr;
        const size_t n = std::min((size_t)((at / page + 1) * page - at), (size_t)(to - p));
        if (!read_own(now.data(), p, n))
            continue;
        const uint8_t *was = m.snap + at;
        for (size_t first = 0; first < n; first++) {
            if (now[first] == was[first])
                continue;
            size_t last = first + 1;
            while (last < n && now[last] != was[last])
                last++;
            if (size < 0) {
                struct stat st;
                if (orv_shim_stat_of(nullptr, remote, true, &st) != 0)
                    return -1;
                size = st.st_size;
            }
            const off_t file_at = m.off + (off_t)at;
            if (file_at + (off_t)first >= size)
                return 0; /* this run and every later one are past the end */
            last = std::min(last, (size_t)(size - file_at));
            for (size_t done = first; done < last;) {
                const ssize_t w = orv_shim_pwrite_at_offset(remote, now.data() + done, last - done, file_at + (off_t)done);
                if (w <= 0) {
                    if (w == 0)
                        errno = EIO;
                    return -1;
                }
                memcpy(m.snap + at + done, now.data() + done, (size_t)w);
                done += (size_t)w;
            }
            first = last;
        }
    }
    return 0;
}

/* After a change of the maps (under maps_lock). */
void counted(void)
{
    int holding = 0;
    for (const remote_map &m : *maps)
        holding += m.file != nullptr;
    __atomic_store_n(&maps_holding, holding, __ATOMIC_RELEASE);
    __atomic_store_n(&maps_count, (int)maps->size(), __ATOMIC_RELEASE);
}

/* Forgets the part [from, to) of map i (splitting it when the part is
 * inside): the file of a map that ends goes into ended. */
void forget(size_t i, uintptr_t from, uintptr_t to, std::vector<orv_shim_file *> *ended)
{
    remote_map m = (*maps)[i];
    const uintptr_t end = m.addr + m.len;
    auto part = [&](uintptr_t a, uintptr_t b) {
        remote_map r = m;
        r.addr = a;
        r.len = b - a;
        r.off = m.off + (off_t)(a - m.addr);
        r.snap = nullptr;
        if (m.snap != nullptr) {
            r.snap = (uint8_t *)malloc(r.len);
            if (r.snap == nullptr) /* its changes would be lost: keep the old snapshot's part alive */
                abort();
            memcpy(r.snap, m.snap + (a - m.addr), r.len);
        }
        return r;
    };
    std::vector<remote_map> rest;
    if (from > m.addr)
        rest.push_back(part(m.addr, from));
    if (to < end)
        rest.push_back(part(to, end));
    free(m.snap);
    maps->erase(maps->begin() + (ptrdiff_t)i);
    if (m.file != nullptr && rest.empty())
        ended->push_back(m.file);
    else if (m.file != nullptr && rest.size() == 2)
        orv_shim_file_hold_again(m.file);
    maps->insert(maps->begin() + (ptrdiff_t)i, rest.begin(), rest.end());
    counted();
}

/* Writes back every map's changes: 0, or -1 with errno from the first
 * that failed. Under maps_lock. */
int write_back_all(void)
{
    int rc = 0, e = 0;
    for (remote_map &m : *maps)
        if (write_back(m, m.addr, m.addr + m.len) != 0 && rc == 0)
            rc = -1, e = errno;
    errno = e;
    return rc;
}


/* A fork writes every map's changes back first, so that the child's
 * snapshots are the file's bytes and it writes back only its own; an
 * exec, so that they are in the file when the image goes. The maps stay
 * locked until the fork is done or the exec failed. */
void maps_written_and_held(void)
{
    pthread_mutex_lock(&maps_lock);
    if (maps != nullptr)
        (void)write_back_all();
}
void maps_released(void) { pthread_mutex_unlock(&maps_lock); }

void flush_at_exit(void)
{
    maps_written_and_held();
    maps_released();
}

bool writable_descriptor(int fd)
{
    const int fl = fcntl(fd, F_GETFL);
    return fl >= 0 && (fl & O_ACCMODE) != O_RDONLY;
}

/* Registers a map (under maps_lock): false when there is no memory. */
bool add_map(const remote_map &m)
{
    if (maps == nullptr) {
        maps = new (std::nothrow) std::vector<remote_map>();
        if (maps == nullptr)
            return false;
        pthread_atfork(maps_written_and_held, maps_released, maps_released);
        atexit(flush_at_exit);
    }
    maps->push_back(m);
    counted();
    return true;
}

bool overlaps(const remote_map &m, uintptr_t from, uintptr_t to) { return m.addr < to && from < m.addr + m.len; }

void end_range(void *addr, size_t len);

/* A map put at a fixed place ends what was there. */
void fixed_over(void *addr, size_t len, int flags)
{
    if ((flags & MAP_FIXED) && __atomic_load_n(&maps_count, __ATOMIC_ACQUIRE) != 0)
        end_range(addr, len);
}

} // namespace

bool orv_shim_maps_held(void) { return __atomic_load_n(&maps_holding, __ATOMIC_ACQUIRE) != 0; }

void orv_shim_maps_each_file(void (*fn)(int remote, void *ctx), void *ctx)
{
    if (maps == nullptr)
        return;
    for (const remote_map &m : *maps)
        if (m.file != nullptr && m.epoch == __atomic_load_n(&maps_epoch, __ATOMIC_ACQUIRE))
            fn(orv_shim_file_remote(m.file), ctx);
}

void orv_shim_maps_lost(void) { __atomic_add_fetch(&maps_epoch, 1, __ATOMIC_ACQ_REL); }

void orv_shim_maps_exec_begin(void) { maps_written_and_held(); }

void orv_shim_maps_exec_end(void) { maps_released(); }

ORV_SHIM_EXPORT void *mmap(void *addr, size_t len, int prot, int flags, int fd, off_t off) noexcept
{
    if ((flags & MAP_ANONYMOUS) || orv_shim_remote_fd(fd) < 0) {
        fixed_over(addr, len, flags);
        return ORV_SHIM_REAL(mmap)(addr, len, prot, flags, fd, off);
    }
    const bool shared = (flags & MAP_TYPE) == MAP_SHARED || (flags & MAP_TYPE) == MAP_SHARED_VALIDATE;
    const bool writable = shared && writable_descriptor(fd);
    if (shared && (prot & PROT_WRITE) && !writable) {
        errno = EACCES;
        return MAP_FAILED;
    }
    if (len == 0 || off < 0 || (size_t)off % page_size() != 0) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    fixed_over(addr, len, flags);
    void *p = ORV_SHIM_REAL(mmap)(addr, len, PROT_READ | PROT_WRITE,
                                  (flags & (MAP_FIXED | MAP_FIXED_NOREPLACE)) | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return p;
    auto fail = [&](int e) {
        ORV_SHIM_REAL(munmap)(p, len);
        errno = e;
        return MAP_FAILED;
    };
    size_t filled = 0;
    while (filled < len) {
        ssize_t r = orv_shim_rw(fd, (char *)p + filled, len - filled, off + (off_t)filled, false);
        if (r < 0)
            return fail(errno);
        if (r == 0)
            break;
        filled += (size_t)r;
    }
    remote_map m = {(uintptr_t)p, len, off, nullptr, nullptr, __atomic_load_n(&maps_epoch, __ATOMIC_ACQUIRE)};
    if (writable) {
        m.snap = (uint8_t *)malloc(len);
        if (m.snap == nullptr)
            return fail(ENOMEM);
        memcpy(m.snap, p, len);
        m.file = orv_shim_file_hold(fd);
    }
    pthread_mutex_lock(&maps_lock);
    const bool added = add_map(m);
    pthread_mutex_unlock(&maps_lock);
    if (!added) {
        if (m.file != nullptr)
            (void)orv_shim_file_release(m.file);
        free(m.snap);
        return fail(ENOMEM);
    }
    if (prot != (PROT_READ | PROT_WRITE))
        mprotect(p, len, prot);
    return p;
}
ORV_SHIM_EXPORT void *mmap64(void *addr, size_t len, int prot, int flags, int fd, off64_t off) noexcept
{
    return mmap(addr, len, prot, flags, fd, off);
}

namespace {
/* The maps' parts in [addr, addr + len) end (munmap, or a map put over
 * them): their changes go back first. */
void end_range(void *addr, size_t len)
{
    const uintptr_t from = (uintptr_t)addr, to = from + ((len + page_size() - 1) & ~(page_size() - 1));
    std::vector<orv_shim_file *> ended;
    pthread_mutex_lock(&maps_lock);
    for (size_t i = 0; i < maps->size();) {
        remote_map &m = (*maps)[i];
        if (!overlaps(m, from, to)) {
            i++;
            continue;
        }
        const uintptr_t a = std::max(from, m.addr), b = std::min(to, m.addr + m.len);
        (void)write_back(m, a, b);
        const size_t before = maps->size();
        forget(i, a, b, &ended);
        i += maps->size() + 1 - before; /* past the parts kept */
    }
    pthread_mutex_unlock(&maps_lock);
    for (orv_shim_file *f : ended)
        (void)orv_shim_file_release(f);
}
} // namespace

ORV_SHIM_EXPORT int munmap(void *addr, size_t len) noexcept
{
    if (__atomic_load_n(&maps_count, __ATOMIC_ACQUIRE) != 0)
        end_range(addr, len);
    return ORV_SHIM_REAL(munmap)(addr, len);
}

ORV_SHIM_EXPORT int msync(void *addr, size_t len, int flags)
{
    if (__atomic_load_n(&maps_count, __ATOMIC_ACQUIRE) == 0)
        return ORV_SHIM_REAL(msync)(addr, len, flags);
    const uintptr_t from = (uintptr_t)addr, to = from + len;
    int rc = 0, e = 0;
    pthread_mutex_lock(&maps_lock);
    for (remote_map &m : *maps)
        if (overlaps(m, from, to) &&
            write_back(m, std::max(from, m.addr), std::min(to, m.addr + m.len)) != 0 && rc == 0)
            rc = -1, e = errno;
    pthread_mutex_unlock(&maps_lock);
    if (rc != 0) {
        errno = e;
        return -1;
    }
    return ORV_SHIM_REAL(msync)(addr, len, flags);
}

ORV_SHIM_EXPORT void *mremap(void *old, size_t old_len, size_t new_len, int flags, ...) noexcept
{
    va_list ap;
    va_start(ap, flags);
    void *to = (flags & MREMAP_FIXED) ? va_arg(ap, void *) : nullptr;
    va_end(ap);
    if (__atomic_load_n(&maps_count, __ATOMIC_ACQUIRE) != 0) {
        const uintptr_t from = (uintptr_t)old;
        bool ours = false;
        pthread_mutex_lock(&maps_lock);
        for (const remote_map &m : *maps)
            ours = ours || overlaps(m, from, from + std::max<size_t>(old_len, 1));
        pthread_mutex_unlock(&maps_lock);
        if (ours) {
            errno = ENOMEM;
            return MAP_FAILED;
        }
    }
    return ORV_SHIM_REAL(mremap)(old, old_len, new_len, flags, to);
}

/* _exit leaves out the exit handlers, not a map's changes nor the
 * closing of the process's files. */
ORV_SHIM_EXPORT void _exit(int status)
{
    if (__atomic_load_n(&maps_count, __ATOMIC_ACQUIRE) != 0)
        flush_at_exit();
    orv_shim_close_remote_at_exit(false);
    ORV_SHIM_REAL(_exit)(status);
    __builtin_unreachable();
}
ORV_SHIM_EXPORT void _Exit(int status) { _exit(status); }
