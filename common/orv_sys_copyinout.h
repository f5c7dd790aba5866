/*
 * Copies between the calling process's memory and the library's, and the
 * kernel copies of ioctl argument records ("wire buffers").
 *
 * The kernel build checks a user range against the calling thread's
 * address limit and copies through the kernel's fault-safe copies; the
 * user build has one address space and copies plainly.
 *
 * Results are errno numbers, not statuses: 0, ORV_SYS_COPY_BAD_RANGE (the
 * range wraps, ends beyond the address limit, or the length is negative),
 * ORV_SYS_COPY_FAULT (the copy faulted part-way), ORV_SYS_COPY_NOMEM (no
 * kernel buffer). Callers treat any non-zero copy result as a bad user
 * address.
 */
#pragma once

#include "common/orv_types.h"

enum : int {
    ORV_SYS_COPY_BAD_RANGE = 1, /* EPERM */
    ORV_SYS_COPY_NOMEM = 12,    /* ENOMEM */
    ORV_SYS_COPY_FAULT = 14,    /* EFAULT */
};

/* Direction bits of a wire buffer: either one copies. */
enum : orv_uint32_t {
    ORV_SYS_WIRE_BUF_IN = 0x1,
    ORV_SYS_WIRE_BUF_OUT = 0x2,
};

int _orv_sys_copyin(const void *user, void *kbuf, orv_int32_t len, const char *file, int line);
int _orv_sys_copyout(const void *kbuf, void *user, orv_int32_t len, const char *file, int line);
/* A zero-filled kernel buffer of size bytes (main pool; 12 when none, size
 * 0 included) holding the user's bytes when a direction bit is set; a
 * failed copy frees it and gives the copy's result. */
int _orv_sys_remap_wire_buf(void *user, orv_uint32_t size, orv_uint32_t direction, const char *file, int line,
                            void **buffer);
/* Copies the buffer back when a direction bit is set, always frees it;
 * the copy's result. */
int _orv_sys_unmap_wire_buf(void *user, orv_uint32_t size, orv_uint32_t direction, void *buffer, const char *file,
                            int line);

#define orv_sys_copyin(user, kbuf, len) _orv_sys_copyin((user), (kbuf), (len), ORV_FILE_LINE)
#define orv_sys_copyout(kbuf, user, len) _orv_sys_copyout((kbuf), (user), (len), ORV_FILE_LINE)
#define orv_sys_remap_wire_buf(user, size, dir, bufp) \
    _orv_sys_remap_wire_buf((user), (size), (dir), ORV_FILE_LINE, (bufp))
#define orv_sys_unmap_wire_buf(user, size, dir, buf) \
    _orv_sys_unmap_wire_buf((user), (size), (dir), (buf), ORV_FILE_LINE)
