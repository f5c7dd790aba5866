/*
 * stdio on remote files: the C library's fopen and fdopen reach the
 * kernel through calls a preloaded library cannot see, so a remote
 * file's stream is a cookie stream over the shim's own calls. A cookie
 * stream has no descriptor of its own (fileno answers -1), so fileno
 * answers the remote descriptor the stream was made on. The C library's
 * standard streams write and read their descriptors past the shim, so
 * while descriptor 0, 1 or 2 is remote its standard stream is one of
 * ours (a redirection of a program started with it, or made by the
 * program itself with dup2), and the C library's again after it.
 */
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>

#include "sim/kernel/host/orv_kernel_shim.h"

namespace {

struct remote_cookie {
    int fd;
    FILE *stream;
    bool let_go; /* its descriptor is no longer its own: closed without it */
};

pthread_mutex_t streams_lock = PTHREAD_MUTEX_INITIALIZER;
/* The remote streams open, by stream. */
std::map<FILE *, remote_cookie *> &streams()
{
    static auto *m = new std::map<FILE *, remote_cookie *>; /* never destroyed: streams close at exit */
    return *m;
}

/* The C library's own standard streams, and ours in their place. */
FILE *library_std[3];
FILE *ours_std[3];
FILE **std_slot(int fd) { return fd == 0 ? &stdin : fd == 1 ? &stdout : &stderr; }

ssize_t cookie_read(void *cookie, char *buf, size_t n) { return read(((remote_cookie *)cookie)->fd, buf, n); }
ssize_t cookie_write(void *cookie, const char *buf, size_t n)
{
    return write(((remote_cookie *)cookie)->fd, buf, n);
}
int cookie_seek(void *cookie, off64_t *pos, int whence)
{
    off_t r = lseek(((remote_cookie *)cookie)->fd, *pos, whence);
    if (r < 0)
        return -1;
    *pos = r;
    return 0;
}
int cookie_close(void *cookie)
{
    auto *c = (remote_cookie *)cookie;
    pthread_mutex_lock(&streams_lock);
    streams().erase(c->stream);
    pthread_mutex_unlock(&streams_lock);
    const int fd = c->fd;
    const bool let_go = c->let_go;
    /* A standard stream the program closes itself is no longer ours to
     * put back; its descriptor closes without the standard streams'
     * following (the stream is being closed). */
    for (FILE *&mine : ours_std)
        if (mine == c->stream)
            mine = nullptr;
    free(c);
    return let_go ? 0 : orv_shim_fd_close(fd);
}

/* The remote descriptor of stream f, or -1 when it is not a remote one. */
int remote_fileno(FILE *f)
{
    pthread_mutex_lock(&streams_lock);
    auto it = streams().find(f);
    const int fd = it == streams().end() || it->second->let_go ? -1 : it->second->fd;
    pthread_mutex_unlock(&streams_lock);
    return fd;
}

} // namespace

FILE *orv_shim_remote_stream(int fd, const char *mode)
{
    /* The stream's buffer lies after the cookie and goes with it. */
    auto *c = (remote_cookie *)malloc(sizeof(remote_cookie) + ORV_SHIM_READ_SENT_MAX);
    if (c == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    *c = {fd, nullptr, false};
    cookie_io_functions_t io = {cookie_read, cookie_write, cookie_seek, cookie_close};
    FILE *f = fopencookie(c, mode, io);
    if (f == nullptr) {
        free(c);
        return nullptr;
    }
    c->stream = f;
    /* The C library fills a cookie stream's buffer (BUFSIZ) one call at a
     * time, where a file's stream reads a large request straight into the
     * caller's memory: with a buffer of the largest read that goes with
     * its call, sha256sum's 32 KiB requests take a call at most each (the
     * library sizes no buffer it allocates itself). */
    (void)setvbuf(f, reinterpret_cast<char *>(c + 1), _IOFBF, ORV_SHIM_READ_SENT_MAX);
    pthread_mutex_lock(&streams_lock);
    streams()[f] = c;
    pthread_mutex_unlock(&streams_lock);
    return f;
}

void orv_shim_std_stream_follow(int fd, bool before)
{
    if (fd < 0 || fd > 2)
        return;
    FILE **slot = std_slot(fd);
    if (before) {
        /* What either stream holds goes where it was meant to. */
        if (*slot != nullptr)
            fflush(*slot);
        return;
    }
    const bool remote = orv_shim_remote_fd(fd) >= 0;
    FILE *mine = ours_std[fd];
    if (mine != nullptr && *slot != mine) {
        ours_std[fd] = nullptr; /* the program put a stream of its own there */
        mine = nullptr;
    }
    if (mine != nullptr) {
        /* Ours no longer owns the descriptor: let it go without closing. */
        pthread_mutex_lock(&streams_lock);
        auto it = streams().find(mine);
        if (it != streams().end())
            it->second->let_go = true;
        pthread_mutex_unlock(&streams_lock);
        ours_std[fd] = nullptr;
        *slot = library_std[fd];
        fclose(mine);
    }
    if (!remote)
        return;
    FILE *f = orv_shim_remote_stream(fd, fd == 0 ? "r" : "w");
    if (f == nullptr)
        return;
    if (fd == 2)
        setvbuf(f, nullptr, _IONBF, 0);
    library_std[fd] = *slot;
    ours_std[fd] = f;
    *slot = f;
}

ORV_SHIM_EXPORT int fileno(FILE *f) noexcept
{
    const int fd = remote_fileno(f);
    return fd >= 0 ? fd : ORV_SHIM_REAL(fileno)(f);
}
ORV_SHIM_EXPORT int fileno_unlocked(FILE *f) noexcept
{
    const int fd = remote_fileno(f);
    return fd >= 0 ? fd : ORV_SHIM_REAL(fileno_unlocked)(f);
}
