/*
 * A whole objects layout in XDR: the data map, then one credential per
 * component handed out, whose capability is the component's security
 * record in the storage-manager encoding.
 */
#pragma once

#include "fs/client/pnfs/orv_fs_client_pnfs_map.h"
#include "storage/sm/common/orv_sm_types_marshall_wire.h"

/* The longest capability a credential carries. */
inline constexpr orv_uint32_t ORV_FS_CLIENT_PNFS_CAP_MAX = 104;

/* Encodes the layout of map over cap's components (device ids of its map,
 * its group and object id, its security records) with device_prefix as
 * the high half of every device id. Returns 0; 10005 when the stream is
 * too short; 10059 for a security record not of type 2, one that does
 * not encode, or one longer than ORV_FS_CLIENT_PNFS_CAP_MAX (a cut
 * capability would never verify); 10018 without memory. */
orv_uint32_t orv_fs_client_pnfs_encode_layout(orv_fs_client_pnfs_xdr_stream_t *xdr,
                                              const orv_fs_client_pnfs_layout_map_t *map,
                                              orv_uint64_t device_prefix, const orv_sm_map_cap_t *cap);
