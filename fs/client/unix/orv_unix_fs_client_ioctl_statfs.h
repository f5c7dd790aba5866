/*
 * STATFS_EXTENDED and STATFS_EXTENDED_V1: a file's volume and pool space
 * figures. The super-realm root, and a file flagged for them on a mount
 * that answers realm figures, get the policy manager's realm report; any
 * other file its volume's figures through the statfs cache.
 */
#pragma once

#include "fs/client/unix/orv_fs_client_ioctl.h"
#include "fs/client/unix/orv_unix_fs_client_ioctl_table.h"

/* Object flag of a file whose space is the realm's. */
inline constexpr orv_uint64_t ORV_FS_CLIENT_OBJ_FLAG_REALM_SPACE = 0x100000000ull;

/* force_v1: answer version 1 whatever the record asks; otherwise version
 * 1 or 2 (else 7, logged). 5 without a frame, else the report's status. */
orv_status_t orv_kernel_fs_client_ioctl_statfs_extended(orv_fs_client_cache_orvnode_t *orvnode,
                                                        orv_sec_ucreds_t *ucreds,
                                                        orv_fs_client_ioctl_statfs_extended_t *args,
                                                        orv_uint32_t force_v1);

/* The table's handler of both words. */
orv_status_t orv_kernel_fs_client_ioctl_statfs_extended_handler(const orv_unix_fs_client_ioctl_call_t *call);
