/*
 * stdio on remote files: the C library's fopen and fdopen reach the
 * kernel through calls a preloaded library cannot see, so a remote
 * file's stream is a cookie stream over the shim's own calls.
 */
#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include "sim/kernel/host/orv_kernel_shim.h"

namespace {

ssize_t cookie_read(void *cookie, char *buf, size_t n) { return read((int)(intptr_t)cookie, buf, n); }
ssize_t cookie_write(void *cookie, const char *buf, size_t n) { return write((int)(intptr_t)cookie, buf, n); }
int cookie_seek(void *cookie, off64_t *pos, int whence)
{
    off_t r = lseek((int)(intptr_t)cookie, *pos, whence);
    if (r < 0)
        return -1;
    *pos = r;
    return 0;
}
int cookie_close(void *cookie) { return close((int)(intptr_t)cookie); }

} // namespace

FILE *orv_shim_remote_stream(int fd, const char *mode)
{
    cookie_io_functions_t io = {cookie_read, cookie_write, cookie_seek, cookie_close};
    return fopencookie((void *)(intptr_t)fd, mode, io);
}
