/*
 * Whole reads and writes of a gateway connection: both ends read and
 * write messages in full, going on after a signal, and never take
 * SIGPIPE from a peer that went away.
 */
#pragma once

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

/* Whether n bytes were read (false at the end of the stream or an error). */
/* The same, *got the bytes that landed: a buffer the caller may not write
 * stops it with errno EFAULT, the socket keeping the bytes not copied. */
inline bool orv_gw_read_full_got(int fd, void *buf, size_t n, size_t *got)
{
    auto *p = (uint8_t *)buf;
    *got = 0;
    while (*got != n) {
        ssize_t r = recv(fd, p + *got, n - *got, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        *got += (size_t)r;
    }
    return true;
}
inline bool orv_gw_read_full(int fd, void *buf, size_t n)
{
    size_t got;
    return orv_gw_read_full_got(fd, buf, n, &got);
}

/* Whether n bytes were written. */
inline bool orv_gw_write_full(int fd, const void *buf, size_t n)
{
    auto *p = (const uint8_t *)buf;
    while (n != 0) {
        ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= (size_t)r;
    }
    return true;
}
