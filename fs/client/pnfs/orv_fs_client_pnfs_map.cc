/* The data map of an objects layout (see orv_fs_client_pnfs_map.h). */
#include "fs/client/pnfs/orv_fs_client_pnfs_map.h"

#include <string.h>

#include "common/orv_log.h"

namespace {

// Turns a capability's layout header and map window into the data map, component range and segment
// of a pNFS objects layout. orv_fs_client_pnfs_layout_map sets defaults, picks the case by
// aggregation type and finally checks the component range against the map. Grouped RAID 5 has its
// own function, which alone can narrow the segment to one group and report group sizes.
constexpr orv_uint64_t TO_END = ~0ull;

/* The window's end, all ones when it reaches the end of the file. */
orv_uint64_t window_end(orv_uint64_t offset, orv_uint64_t length)
{
    return length == TO_END || length > TO_END - offset ? TO_END : offset + length;
}

// Fills only the header; the segment and the group sizes in *out stay as they were.
void set_map(orv_fs_client_pnfs_layout_map_t *out, orv_uint32_t num_comps, orv_uint64_t su, orv_uint32_t width,
             orv_uint32_t depth, orv_uint32_t mirrors, orv_uint32_t raid, orv_uint32_t index, orv_uint32_t count)
{
    out->hdr.map = {num_comps, su, width, depth, mirrors, raid};
    out->hdr.comps_index = index;
    out->hdr.num_comps = count;
}

orv_uint32_t grouped_raid5(const orv_agg_grp_raid5_left_header_t *h, orv_uint32_t map_comps, orv_uint64_t win_offset,
                           orv_uint64_t win_length, orv_uint64_t offset, orv_fs_client_pnfs_layout_map_t *out)
{
    if (h->group_layout_policy != 1) {
        orv_log(ORV_LOG_WARNING, 0, "layout_get: unsupported grp_raid5_left group_layout_policy: ~u\n",
                (orv_uint32_t)h->group_layout_policy);
        return ORV_PNFS_NFS4ERR_LAYOUTUNAVAILABLE;
    }
    // Widened to 64 bits here so that the products below are not cut to 32.
    const orv_uint64_t su = h->stripe_unit, W = h->rg_width, D = h->rg_depth, C = h->num_comps;
    if (W == 0 || su == 0 || D == 0)
        return ORV_PNFS_NFS4ERR_LAYOUTUNAVAILABLE;
    // One unit of each stripe is parity. W = 5, su = 64 KiB and D = 8 give 256 KiB of data per
    // stripe and 2 MiB per group.
    out->stripe_data_size = (W - 1) * su;
    out->group_data_size = D * (W - 1) * su;
    // G is the components per group and L those of the layout. W = 5 and C = 10 give G = 5 and L =
    // 10; a map of only 3 components makes both 3.
    orv_uint64_t G = W < C ? W : C, L = C;
    if (map_comps < G)
        G = L = map_comps;
    if (G < 2)
        return ORV_PNFS_NFS4ERR_LAYOUTUNAVAILABLE; /* a group needs two components */
    // Parity over a single data unit equals that unit, so such groups are described as striped
    // mirrors: L = 8 gives a width of 4.
    if (G == 2) {
        set_map(out, (orv_uint32_t)L, su, (orv_uint32_t)(L / 2), (orv_uint32_t)D, 1, ORV_PNFS_OSD_RAID_0, 0,
                (orv_uint32_t)L);
        return ORV_PNFS_NFS4_OK;
    }
    if (G == L) {
        set_map(out, (orv_uint32_t)G, su, 0, 0, 0, ORV_PNFS_OSD_RAID_5, 0, (orv_uint32_t)G);
        return ORV_PNFS_NFS4_OK;
    }
    /* One group of a wider file: the segment is the group of the offset,
     * inside the window. */
    const orv_uint64_t S = out->group_data_size, end = window_end(win_offset, win_length);
    // With the offset inside the window, the group found below overlaps it, so the clipped length
    // cannot reach 0 or wrap.
    if (offset < win_offset || offset >= end)
        return ORV_PNFS_NFS4ERR_LAYOUTUNAVAILABLE;
    // With S = 2 MiB and a window from 3 to 9 MiB, offset 3.5 MiB starts at 2 MiB and is clipped
    // to 3 to 4 MiB; offset 8.5 MiB gives 8 to 9 MiB.
    orv_uint64_t start = (offset / S) * S, length = S;
    if (start < win_offset) {
        length -= win_offset - start;
        start = win_offset;
    }
    if (end - start < length)
        length = end - start;
    out->seg_offset = start;
    out->seg_length = length;
    // Groups take their components in turn: with G = 5 and L = 10, group 1 uses components 5 to 9
    // and group 2 starts again at 0.
    const orv_uint64_t index = G * ((offset / S) % (L / G));
    set_map(out, (orv_uint32_t)L, su, (orv_uint32_t)G, (orv_uint32_t)D, 0, ORV_PNFS_OSD_RAID_5, (orv_uint32_t)index,
            (orv_uint32_t)G);
    return ORV_PNFS_NFS4_OK;
}

} // namespace

orv_uint32_t orv_fs_client_pnfs_layout_map(const orv_agg_layout_hdr_t *layout, orv_uint32_t map_comps,
                                           orv_uint64_t win_offset, orv_uint64_t win_length, orv_uint64_t offset,
                                           orv_fs_client_pnfs_layout_map_t *out)
{
    memset(out, 0, sizeof(*out));
    // By default the segment is the whole window.
    out->seg_offset = win_offset;
    out->seg_length = win_length;
    orv_uint32_t st = ORV_PNFS_NFS4_OK;
    switch (layout->type) {
    case ORV_AGG_TYPE_SIMPLE:
        set_map(out, 1, 0, 0, 0, 0, ORV_PNFS_OSD_RAID_0, 0, 1);
        break;
    case ORV_AGG_TYPE_RAID1: {
        const orv_uint32_t n = layout->hdr.raid1.num_comps < map_comps ? layout->hdr.raid1.num_comps : map_comps;
        if (n == 0)
            return ORV_PNFS_NFS4ERR_LAYOUTUNAVAILABLE;
        // The mirror count leaves out the first copy: 3 components give 2.
        set_map(out, n, 0, 0, 0, n - 1, ORV_PNFS_OSD_RAID_0, 0, n);
        break;
    }
    case ORV_AGG_TYPE_RAID0: {
        const orv_uint32_t C = layout->hdr.raid0.num_comps, su = layout->hdr.raid0.stripe_unit;
        if (C == 0 || su == 0)
            return ORV_PNFS_NFS4ERR_LAYOUTUNAVAILABLE;
        // A partial map starts at the component holding the window's start: with C = 4 and su = 64
        // KiB, 640 KiB gives 10 % 4 = 2. The check at the end accepts it only when that index is
        // 0.
        if (map_comps < C)
            set_map(out, C, su, 0, 0, 0, ORV_PNFS_OSD_RAID_0, (orv_uint32_t)((win_offset / su) % C), map_comps);
        else
            set_map(out, C, su, 0, 0, 0, ORV_PNFS_OSD_RAID_0, 0, C);
        break;
    }
    case ORV_AGG_TYPE_RAID5_LEFT: {
        const orv_agg_raid5_left_header_t *h = &layout->hdr.raid5_left;
        // The data map has room for one stripe unit, so all three must agree.
        if (h->stripe_unit0 != h->stripe_unit1 || h->stripe_unit0 != h->stripe_unit2) {
            orv_log(ORV_LOG_WARNING, 0, "layout_get: unsupported raid5_left multiple stripe unit sizes\n");
            return ORV_PNFS_NFS4ERR_LAYOUTUNAVAILABLE;
        }
        // Exactly two components at the start of the file are handed out as a mirrored pair.
        // Otherwise all of the header's components are named, and the final check refuses a map
        // holding fewer.
        if (map_comps > 2 || win_offset != 0)
            set_map(out, h->num_comps, h->stripe_unit0, 0, 0, 0, ORV_PNFS_OSD_RAID_5, 0, h->num_comps);
        else if (map_comps < 2)
            return ORV_PNFS_NFS4ERR_LAYOUTUNAVAILABLE; /* no mirror of one component */
        else
            set_map(out, h->num_comps, 0, 0, 0, 1, ORV_PNFS_OSD_RAID_0, 0, 2);
        break;
    }
    case ORV_AGG_TYPE_GRP_RAID5_LEFT:
        st = grouped_raid5(&layout->hdr.grp_raid5_left, map_comps, win_offset, win_length, offset, out);
        break;
    default:
        orv_log(ORV_LOG_WARNING, 0, "layout_get: unsupported aggregation type: ~u\n", (orv_uint32_t)layout->type);
        return ORV_PNFS_NFS4ERR_LAYOUTUNAVAILABLE;
    }
    if (st != ORV_PNFS_NFS4_OK)
        return st;
    /* Every credential names a component the map holds. */
    if ((orv_uint64_t)out->hdr.comps_index + out->hdr.num_comps > map_comps)
        return ORV_PNFS_NFS4ERR_LAYOUTUNAVAILABLE;
    return ORV_PNFS_NFS4_OK;
}
