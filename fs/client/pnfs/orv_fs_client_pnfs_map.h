/*
 * The data map of an objects layout: which components of a file's map a
 * layout hands out and how the NFS client stripes over them, computed from
 * the layout header and the map window of a capability.
 *
 * Every product is taken in 64 bits, and a map whose components the
 * layout would index past (a partial map, a group of fewer than two
 * components, a zero stripe unit, width or depth) is refused rather than
 * encoded.
 */
#pragma once

#include "common/orv_aggregation_map_types.h"
#include "fs/client/pnfs/orv_fs_client_pnfs_xdr.h"

/* What a layout get hands out. */
typedef struct orv_fs_client_pnfs_layout_map_s {
    pnfs_osd_layout_hdr_t hdr; /* data map, first component, count */
    orv_uint64_t seg_offset;   /* the segment granted */
    orv_uint64_t seg_length;
    /* Grouped RAID 5 only (else 0): what the file's node keeps for the
     * conflict check of later gets. */
    orv_uint64_t stripe_data_size;
    orv_uint64_t group_data_size;
} orv_fs_client_pnfs_layout_map_t;

/* layout: the capability's layout header; map_comps: the components of
 * its current map; [win_offset, win_offset + win_length): its window;
 * offset: the requested offset. Returns 0 with *out filled, or 10059 (the
 * reason logged for the layouts the Linux side cannot express). */
orv_uint32_t orv_fs_client_pnfs_layout_map(const orv_agg_layout_hdr_t *layout, orv_uint32_t map_comps,
                                           orv_uint64_t win_offset, orv_uint64_t win_length, orv_uint64_t offset,
                                           orv_fs_client_pnfs_layout_map_t *out);
