/* A whole objects layout in XDR (see orv_fs_client_pnfs_encode.h). */
#include "fs/client/pnfs/orv_fs_client_pnfs_encode.h"

#include "common/orv_error.h"
#include "common/orv_mem.h"

namespace {

// Writes the layout header, then one credential for each component in the map's window, stopping
// at the first failure. It may leave a partly written stream; the caller below rewinds it.
orv_uint32_t encode(orv_fs_client_pnfs_xdr_stream_t *xdr, const orv_fs_client_pnfs_layout_map_t *map,
                    orv_uint64_t device_prefix, const orv_sm_map_cap_t *cap)
{
    const orv_uint32_t first = map->hdr.comps_index, count = map->hdr.num_comps;
    // The window must fit both arrays, as the loop indexes each with i. The sum is taken in 64
    // bits because in 32 bits an index of 0xFFFFFFFF plus 2 would wrap to 1 and pass.
    if ((orv_uint64_t)first + count > cap->map.components.size || (orv_uint64_t)first + count > cap->secs.size)
        return ORV_PNFS_NFS4ERR_LAYOUTUNAVAILABLE;
    orv_uint32_t st = pnfs_osd_xdr_encode_layout_hdr(xdr, &map->hdr);
    if (st != ORV_PNFS_NFS4_OK)
        return st;
    const orv_stor_obj_id_t &id = cap->map.map_hdr.obj_id;
    for (orv_uint32_t i = first; i < first + count && st == ORV_PNFS_NFS4_OK; i++) {
        // i is an index into the whole capability, not into the window: comps_index 4 with
        // num_comps 3 visits 4, 5 and 6.
        const orv_sm_sec_t *sec = &cap->secs.data[i];
        size_t size = 0;
        if (sec->type != 2 || orv_sm_sec_t_get_size(sec, &size) != ORV_OK || size == 0)
            return ORV_PNFS_NFS4ERR_LAYOUTUNAVAILABLE;
        // A record of exactly 104 bytes still goes out; 105 refuses the whole layout.
        if (size > ORV_FS_CLIENT_PNFS_CAP_MAX)
            return ORV_PNFS_NFS4ERR_LAYOUTUNAVAILABLE;
        auto *buf = static_cast<orv_uint8_t *>(orv_malloc(size, ORV_MEM_POOL_ID__ORV_MAIN));
        if (buf == nullptr)
            return ORV_PNFS_NFS4ERR_RESOURCE;
        orv_otw_t *p = reinterpret_cast<orv_otw_t *>(buf);
        size_t used = 0;
        if (orv_sm_sec_t_marshall_internal(sec, &p, size, &used) != ORV_OK || used > size) {
            orv_free(buf, size, ORV_MEM_POOL_ID__ORV_MAIN);
            return ORV_PNFS_NFS4ERR_LAYOUTUNAVAILABLE;
        }
        // The credential borrows buf and carries the length really marshalled, which may be less
        // than the size allocated.
        const pnfs_osd_object_cred_t cred = {device_prefix, cap->map.components.data[i].dev_id, id.grp_id, id.obj_id,
                                             buf, (orv_uint32_t)used};
        st = pnfs_osd_xdr_encode_layout_cred(xdr, &cred);
        // Freed before st is looked at, so a failed encode leaves through the loop condition
        // without leaking the buffer.
        orv_free(buf, size, ORV_MEM_POOL_ID__ORV_MAIN);
    }
    return st;
}

} // namespace

orv_uint32_t orv_fs_client_pnfs_encode_layout(orv_fs_client_pnfs_xdr_stream_t *xdr,
                                              const orv_fs_client_pnfs_layout_map_t *map,
                                              orv_uint64_t device_prefix, const orv_sm_map_cap_t *cap)
{
    /* All of it or nothing. */
    orv_uint8_t *const mark = xdr->p;
    const orv_uint32_t st = encode(xdr, map, device_prefix, cap);
    // Only the position is put back; bytes already written past the mark stay until something
    // overwrites them.
    if (st != ORV_PNFS_NFS4_OK)
        xdr->p = mark;
    return st;
}
