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
inline bool orv_gw_read_full(int fd, void *buf, size_t n)
{
    auto *p = (uint8_t *)buf;
    while (n != 0) {
        ssize_t r = recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= (size_t)r;
    }
    return true;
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
