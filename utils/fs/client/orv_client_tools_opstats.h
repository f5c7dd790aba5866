/*
 * The statistics block of the OPSTATS_COLLECT ioctl as the tools print
 * it: its nine records, each through its own printer with priority 7,
 * flags 0x8000 (standard output only) and the prefix "\t".
 */
#pragma once

#include "fs/client/unix/orv_fs_client_opstats_block.h"

typedef enum orv_client_tools_opstats_e {
    ORV_CLIENT_TOOLS_OPSTATS_SYSCALL,
    ORV_CLIENT_TOOLS_OPSTATS_EXPORTED,
    ORV_CLIENT_TOOLS_OPSTATS_CLIENT,
    ORV_CLIENT_TOOLS_OPSTATS_CAP,
    ORV_CLIENT_TOOLS_OPSTATS_CAP_MEMORY,
    ORV_CLIENT_TOOLS_OPSTATS_READ,
    ORV_CLIENT_TOOLS_OPSTATS_WRITE,
    ORV_CLIENT_TOOLS_OPSTATS_PERM_MEMORY,
    ORV_CLIENT_TOOLS_OPSTATS_RECORDS,
} orv_client_tools_opstats_t;

/* Collects the block from fd's file system into *block (7504 bytes):
 * 0, or -1 with errno set by the ioctl. */
int orv_client_tools_opstats_collect(int fd, orv_fs_client_opstats_block_t *block);

/* Takes the block's timer rate as this process's, so that its cycle
 * counts print as the kernel's times. */
void orv_client_tools_opstats_use_clock(const orv_fs_client_opstats_block_t *block);

/* Prints one record of the block. */
void orv_client_tools_opstats_log(const orv_fs_client_opstats_block_t *block, orv_client_tools_opstats_t which);
