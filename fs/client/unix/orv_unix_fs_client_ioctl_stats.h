/*
 * The statistics and debugging-dump ioctls: every operation statistic at
 * once (OPSTATS_COLLECT), one raw block of a directory's cached object
 * (DIR_BUF_COLLECT), one orvnode's description (GET_ORVNODE_DEBUG, GET_CBINFO_BY_OBJID) and the
 * memory report (PRINT_MEMORY_STATS).
 *
 * OPSTATS_COLLECT copies counters other threads update meanwhile: a
 * snapshot whose counters need not agree with each other. DIR_BUF_COLLECT
 * never reads past the directory's cached length or the end of the
 * offset's page. GET_ORVNODE_DEBUG follows a caller-given address only
 * when it names a live orvnode (or its inode) of this client.
 */
#pragma once

#include "fs/client/unix/orv_fs_client_ioctl.h"
#include "fs/client/unix/orv_unix_fs_client_ioctl_table.h"


orv_status_t orv_kernel_fs_client_ioctl_opstat_collect_handler(const orv_unix_fs_client_ioctl_call_t *call);
orv_status_t orv_kernel_fs_client_ioctl_dir_buf_collect_handler(const orv_unix_fs_client_ioctl_call_t *call);
orv_status_t orv_kernel_fs_client_ioctl_get_cbinfo_by_objid_handler(const orv_unix_fs_client_ioctl_call_t *call);
orv_status_t orv_kernel_fs_client_ioctl_get_orvnode_debug_handler(const orv_unix_fs_client_ioctl_call_t *call);
orv_status_t orv_kernel_fs_client_ioctl_print_memory_stats_handler(const orv_unix_fs_client_ioctl_call_t *call);
