/* A benchmark's plain-TCP peer: one buffer written whole to a socket. */
#pragma once

#include <unistd.h>

#include <cstddef>

/* Writes len bytes of buf to fd, resuming short writes: false on a failed
 * write. */
inline bool orv_bench_write_all(int fd, const char *buf, size_t len)
{
    for (size_t at = 0; at < len;) {
        const ssize_t w = write(fd, buf + at, len - at);
        if (w <= 0)
            return false;
        at += (size_t)w;
    }
    return true;
}
