/*
 * The pNFS commands (file ioctls 100 to 105) a pNFS server sends on the
 * files of an exported mount: layout get, device information, layout
 * return and commit, recall receipt and cancel. Each reports its outcome
 * as an NFSv4.1 status in its record and succeeds at the ioctl level, so
 * the record and the XDR reach the server; the blocks behind the records'
 * user addresses are laid out here.
 *
 * Locks: a file's pNFS lock before the root's; the file's VFS-level lock
 * is never held while a layout get waits for its capability.
 */
#pragma once

#include <stddef.h>

#include "fs/client/unix/orv_fs_client_ioctl.h"
#include "fs/client/unix/orv_unix_fs_client_ioctl_table.h"

/* The segment of a layout get (56 bytes, in and out). */
typedef struct orv_fs_client_pnfs_seg_s {
    orv_uint32_t iomode; /* 1 READ, 2 RW */
    orv_uint32_t pad0;
    orv_uint64_t offset; /* in: requested; out: granted */
    orv_uint64_t length; /* all ones: to the end of the file */
    orv_uint64_t layout; /* out: the layout's handle */
    orv_uint8_t granted; /* out: 1 when a layout was granted */
    orv_uint8_t pad1[23];
} orv_fs_client_pnfs_seg_t;
static_assert(sizeof(orv_fs_client_pnfs_seg_t) == 56 && offsetof(orv_fs_client_pnfs_seg_t, granted) == 32);

/* The layout get's block at `args` (32 bytes). */
typedef struct orv_fs_client_pnfs_layoutget_block_s {
    orv_uint8_t pad0[16];
    orv_uint64_t device_prefix; /* the high half of every device id */
    orv_uint64_t pad1;
} orv_fs_client_pnfs_layoutget_block_t;
static_assert(sizeof(orv_fs_client_pnfs_layoutget_block_t) == 32);

/* The layout return's block at `args` (96 bytes). */
typedef struct orv_fs_client_pnfs_layoutreturn_block_s {
    orv_uint8_t pad0[48];
    orv_uint64_t offset;
    orv_uint64_t pad1;
    orv_uint64_t layout; /* the layout's handle (0: none) */
    orv_uint64_t pad2;
    orv_uint64_t recall_valid;
    orv_uint64_t recall; /* the recall's handle */
} orv_fs_client_pnfs_layoutreturn_block_t;
static_assert(sizeof(orv_fs_client_pnfs_layoutreturn_block_t) == 96 &&
              offsetof(orv_fs_client_pnfs_layoutreturn_block_t, recall) == 88);

/* The layout commit's block at `args` (80 bytes). */
typedef struct orv_fs_client_pnfs_layoutcommit_block_s {
    orv_uint8_t pad0[41];
    orv_uint8_t last_write_valid;
    orv_uint8_t pad1[6];
    orv_uint64_t last_write_offset;
    orv_uint64_t pad2;
    orv_uint32_t mtime_sec;
    orv_uint32_t pad3;
    orv_uint32_t mtime_nsec;
    orv_uint32_t pad4;
} orv_fs_client_pnfs_layoutcommit_block_t;
static_assert(sizeof(orv_fs_client_pnfs_layoutcommit_block_t) == 80 &&
              offsetof(orv_fs_client_pnfs_layoutcommit_block_t, mtime_nsec) == 72);

/* The layout commit's result at `res` (32 bytes). */
typedef struct orv_fs_client_pnfs_layoutcommit_res_s {
    orv_uint64_t pad0;
    orv_uint8_t size_changed;
    orv_uint8_t pad1[7];
    orv_uint64_t new_size;
    orv_uint64_t pad2;
} orv_fs_client_pnfs_layoutcommit_res_t;
static_assert(sizeof(orv_fs_client_pnfs_layoutcommit_res_t) == 32);

/* The largest XDR buffer a command takes (a bigger one answers 7). */
inline constexpr orv_uint32_t ORV_FS_CLIENT_PNFS_XDR_MAX = 1u << 20;
/* A layout recall receives at most this many recalls per round. */
inline constexpr orv_uint32_t ORV_FS_CLIENT_PNFS_RECALL_ROUND = 32;

/* layouts: the open file's list head (null without open-file state).
 * 6725 for a word that is not a pNFS command; 5 when the pNFS state
 * cannot be made; 7 for an XDR descriptor whose size is below its length
 * or above ORV_FS_CLIENT_PNFS_XDR_MAX; 16 when a copy from or to the caller
 * fails; else 0 with the NFS status in the record. */
orv_status_t orv_fs_client_pnfs_ioctl(orv_fs_client_cache_orvnode_t *orvnode, orv_sec_ucreds_t *ucreds,
                                      void **layouts, orv_uint64_t cmd, void *record);
/* The command table's form. */
orv_status_t orv_fs_client_pnfs_ioctl_handler(const orv_unix_fs_client_ioctl_call_t *call);
