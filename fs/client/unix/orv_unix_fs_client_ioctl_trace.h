/*
 * The TRACING ioctl: without bit 63 of its command bits it drives the
 * kernel's trace buffers (filters, the "fs_client" trace set, resize,
 * collection, the statistics reset); with it, it dumps the client's
 * caches and operations in flight into the caller's buffer.
 *
 * Sizes and filter counts are checked before anything is applied: a
 * trace buffer of 1 to 1073741824 bytes ("trace-buf-size"), at most 1024
 * filter entries. In a dump, a full buffer ends the dumps early without
 * failing the call; `mask` tells how much was written.
 */
#pragma once

#include "fs/client/unix/orv_fs_client_ioctl.h"
#include "fs/client/unix/orv_unix_fs_client_ioctl_table.h"

enum : orv_uint64_t {
    ORV_FS_CLIENT_TRACE_CMD_SOCK_DEBUG = 1ull << 46,
    ORV_FS_CLIENT_TRACE_CMD_FILTER = 1ull << 55,
    ORV_FS_CLIENT_TRACE_CMD_MODIFY = 1ull << 52,
    ORV_FS_CLIENT_TRACE_CMD_RESIZE = 1ull << 54,
    ORV_FS_CLIENT_TRACE_CMD_COLLECT = 1ull << 53,
    ORV_FS_CLIENT_TRACE_CMD_RESET_STATS = 1ull << 47,
    ORV_FS_CLIENT_TRACE_CMD_DUMP = 1ull << 63,
    ORV_FS_CLIENT_TRACE_DUMP_ORVNODE = 1ull << 50,
    ORV_FS_CLIENT_TRACE_DUMP_CAPS = 1ull << 49,
    ORV_FS_CLIENT_TRACE_DUMP_MAP = 1ull << 51,
    ORV_FS_CLIENT_TRACE_DUMP_NAMES = 1ull << 44,
    ORV_FS_CLIENT_TRACE_DUMP_ORVNODES = 1ull << 9,
    ORV_FS_CLIENT_TRACE_DUMP_REALMS = 1ull << 45,
    ORV_FS_CLIENT_TRACE_DUMP_CALLBACKS = 1ull << 7,
    ORV_FS_CLIENT_TRACE_DUMP_INFLIGHT = 1ull << 48,
};

inline constexpr orv_uint32_t ORV_FS_CLIENT_TRACE_SIZE_MAX = 1073741824u;
inline constexpr orv_uint32_t ORV_FS_CLIENT_TRACE_FILTERS_MAX = 1024u;

orv_status_t orv_kernel_fs_client_ioctl_tracing_handler(const orv_unix_fs_client_ioctl_call_t *call);
