/* What the two dumps of the VFS glue share: little-endian stores into a
 * 256-byte record and the copy of staged records to the user's buffer. */
#pragma once

#include "common/orv_sys_copyinout.h"
#include "common/orv_types.h"
#include "fs/client/orv_fs_client_errno.h"

inline void orv_kernel_fs_client_dump_put32(orv_uint8_t *r, size_t off, orv_uint32_t v)
{
    for (int i = 0; i < 4; i++)
        r[off + i] = (orv_uint8_t)(v >> (8 * i));
}
inline void orv_kernel_fs_client_dump_put64(orv_uint8_t *r, size_t off, orv_uint64_t v)
{
    for (int i = 0; i < 8; i++)
        r[off + i] = (orv_uint8_t)(v >> (8 * i));
}
/* 0, or the status of the copy's errno (6705 when it has none). */
inline orv_status_t orv_kernel_fs_client_dump_copyout(const orv_uint8_t *records, orv_uint64_t user,
                                                      orv_uint32_t bytes)
{
    int err = orv_sys_copyout(records, (void *)(uintptr_t)user, (orv_int32_t)bytes);
    return err == 0 ? ORV_OK : orv_sys_fs_client_errno_convert_errno(err, ORV_FILE_LINE);
}
