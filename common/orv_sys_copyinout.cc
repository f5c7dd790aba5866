/*
 * Wire buffers: the kernel copy of an ioctl argument record, over the
 * platform's user copies. Both builds share them; only the copies differ.
 */
#include "common/orv_sys_copyinout.h"

#include <string.h>

#include "common/orv_mem.h"

// Pairs a remap, which allocates and fills a kernel copy, with an unmap, which writes it back and
// frees it; pass both the same size and direction. Either bit makes both calls copy, so an
// OUT-only record is read in too, and bytes nobody changes go back as they were.
static constexpr orv_uint32_t ORV_SYS_WIRE_BUF_COPIES = ORV_SYS_WIRE_BUF_IN | ORV_SYS_WIRE_BUF_OUT;

int _orv_sys_remap_wire_buf(void *user, orv_uint32_t size, orv_uint32_t direction, const char *file, int line,
                            void **buffer)
{
    *buffer = nullptr;
    void *kbuf = orv_sys_malloc(size, ORV_MEM_POOL_ID__ORV_MAIN);
    if (kbuf == nullptr)
        return ORV_SYS_COPY_NOMEM;
    // With no direction bit set, these zeros are the buffer's whole content.
    memset(kbuf, 0, size);
    if (direction & ORV_SYS_WIRE_BUF_COPIES) {
        int r = _orv_sys_copyin(user, kbuf, (orv_int32_t)size, file, line);
        if (r != 0) {
            orv_sys_free(kbuf, size, ORV_MEM_POOL_ID__ORV_MAIN);
            return r;
        }
    }
    *buffer = kbuf;
    return 0;
}

int _orv_sys_unmap_wire_buf(void *user, orv_uint32_t size, orv_uint32_t direction, void *buffer, const char *file,
                            int line)
{
    int r = 0;
    if (direction & ORV_SYS_WIRE_BUF_COPIES)
        r = _orv_sys_copyout(buffer, user, (orv_int32_t)size, file, line);
    // Runs even after a failed copy, so the buffer is gone whatever the result.
    orv_sys_free(buffer, size, ORV_MEM_POOL_ID__ORV_MAIN);
    return r;
}
