/*
 * The 7504-byte block that the OPSTATS_COLLECT file ioctl fills: the
 * kernel's timer rate, then every statistics record of the client in a
 * fixed order, each as the client keeps it. The module fills it; the
 * statistics and trace tools print it.
 */
#pragma once

#include <cstddef>

#include "fs/client/orv_fs_client_cap_stats_wire.h"
#include "fs/client/orv_fs_client_llapi_io_stats_wire.h"
#include "fs/client/orv_fs_client_opstats_wire.h"
#include "fs/client/orv_fs_client_perm_stats_wire.h"
#include "fs/client/unix/orv_fs_client_ioctl.h"

typedef struct orv_fs_client_opstats_block_s {
    orv_uint64_t cycles_per_sec; /* the kernel's timer cycles per second */
    orv_fs_client_opstats_linux_syscall_t syscall;
    orv_fs_client_opstats_exported_t exported;
    orv_fs_client_internal_opstats_t client;
    orv_fs_client_cap_opstats_t cap;
    orv_fs_client_cap_memory_t cap_memory;
    orv_fs_client_llapi_io_read_opstats_t read;
    orv_fs_client_llapi_io_write_opstats_t write;
    orv_fs_client_perm_memory_t perm_memory;
} orv_fs_client_opstats_block_t;
static_assert(sizeof(orv_fs_client_opstats_block_t) == ORV_FS_CLIENT_IOCTL_OPSTATS_SIZE);
static_assert(offsetof(orv_fs_client_opstats_block_t, syscall) == 8 &&
              offsetof(orv_fs_client_opstats_block_t, exported) == 1520 &&
              offsetof(orv_fs_client_opstats_block_t, client) == 1768 &&
              offsetof(orv_fs_client_opstats_block_t, cap) == 5808 &&
              offsetof(orv_fs_client_opstats_block_t, cap_memory) == 6496 &&
              offsetof(orv_fs_client_opstats_block_t, read) == 6552 &&
              offsetof(orv_fs_client_opstats_block_t, write) == 6928 &&
              offsetof(orv_fs_client_opstats_block_t, perm_memory) == 7448);
