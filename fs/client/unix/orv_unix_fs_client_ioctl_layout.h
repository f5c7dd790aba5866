/*
 * The layout and map ioctls: a file's RAID layout in the
 * tools' form (LAYOUT_QUERY_FILE), the devices of its current map with
 * their addresses and lanes and how far into the file that map reaches
 * (MAP_QUERY), the map's growth (MAP_GROW) and an identity's quota
 * entries (USERQUOTA_GET).
 *
 * The layout and the map come from a capability fetched for the file; the
 * capability is released and the packed arguments returned on every exit.
 */
#pragma once

#include "common/orv_aggregation_map_types.h"
#include "fs/client/unix/orv_fs_client_ioctl.h"
#include "fs/client/unix/orv_unix_fs_client_ioctl_table.h"

/* A map that covers the whole file. */
inline constexpr orv_uint64_t ORV_FS_CLIENT_IOCTL_MAP_COMPLETE = 0x7fffffffffffffffull;

/* The tools' form of a layout header: zeroed, version 1, then by type
 * (RAID 0; grouped RAID 5 of width 2 as RAID 10 with the stripe unit
 * times the depth; grouped RAID 5; grouped RAID-N; anything else 0). */
void orv_unix_fs_client_ioctl_layout_describe(const orv_agg_layout_hdr_t *hdr, orv_fs_client_ioctl_layout_t *out);

/* The file offset up to which a map of n components of layout hdr
 * suffices (ORV_FS_CLIENT_IOCTL_MAP_COMPLETE when it holds them all), in
 * 64 bits: 0, or 7 for a type without a limit or a group width of 0 (or
 * not above the faults of RAID-N), which would divide by zero. */
orv_status_t orv_unix_fs_client_ioctl_map_limit(const orv_agg_layout_hdr_t *hdr, orv_uint32_t n, orv_uint64_t *out);

/* The table's handlers. */
orv_status_t orv_kernel_fs_client_ioctl_query_layout_handler(const orv_unix_fs_client_ioctl_call_t *call);
orv_status_t orv_kernel_fs_client_ioctl_map_query_handler(const orv_unix_fs_client_ioctl_call_t *call);
orv_status_t orv_kernel_fs_client_ioctl_map_grow_handler(const orv_unix_fs_client_ioctl_call_t *call);
orv_status_t orv_kernel_fs_client_ioctl_userquota_get_handler(const orv_unix_fs_client_ioctl_call_t *call);

/* Capability-backed ones, as the handlers call them. */
orv_status_t orv_kernel_fs_client_ioctl_query_layout(orv_fs_client_cache_orvnode_t *orvnode, orv_sec_ucreds_t *ucreds,
                                                     void *record, orv_uint64_t cmd);
orv_status_t orv_kernel_fs_client_ioctl_map_query(orv_fs_client_cache_orvnode_t *orvnode, orv_sec_ucreds_t *ucreds,
                                                  orv_fs_client_ioctl_map_query_args_t *args);
orv_status_t orv_kernel_fs_client_ioctl_map_grow(orv_fs_client_cache_orvnode_t *orvnode, orv_sec_ucreds_t *ucreds,
                                                 orv_fs_client_ioctl_map_grow_args_t *args);
/* The identity's quota entries from the file manager: num_entries says
 * how many it has, of which at most max_entries are copied. */
orv_status_t orv_kernel_fs_client_ioctl_userquota_get(orv_fs_client_cache_orvnode_t *orvnode, orv_sec_ucreds_t *ucreds,
                                                      orv_fs_client_ioctl_userquota_get_args_t *args);
