/* The objects-layout XDR (see orv_fs_client_pnfs_xdr.h). Every encoder
 * sizes its item first and writes only when all of it fits. */
#include "fs/client/pnfs/orv_fs_client_pnfs_xdr.h"

#include <string.h>

namespace {

constexpr orv_uint32_t pad4(orv_uint32_t n) { return (n + 3u) & ~3u; }
constexpr orv_uint32_t opaque_size(orv_uint32_t n) { return 4 + pad4(n); }

bool fits(const orv_fs_client_pnfs_xdr_stream_t *xdr, orv_uint64_t n)
{
    return xdr->p <= xdr->end && n <= (orv_uint64_t)(xdr->end - xdr->p);
}

void put32(orv_fs_client_pnfs_xdr_stream_t *xdr, orv_uint32_t v)
{
    xdr->p[0] = (orv_uint8_t)(v >> 24);
    xdr->p[1] = (orv_uint8_t)(v >> 16);
    xdr->p[2] = (orv_uint8_t)(v >> 8);
    xdr->p[3] = (orv_uint8_t)v;
    xdr->p += 4;
}

void put64(orv_fs_client_pnfs_xdr_stream_t *xdr, orv_uint64_t v)
{
    put32(xdr, (orv_uint32_t)(v >> 32));
    put32(xdr, (orv_uint32_t)v);
}

void put_opaque(orv_fs_client_pnfs_xdr_stream_t *xdr, const void *bytes, orv_uint32_t n)
{
    put32(xdr, n);
    if (n != 0)
        memcpy(xdr->p, bytes, n);
    memset(xdr->p + n, 0, pad4(n) - n);
    xdr->p += pad4(n);
}

orv_uint32_t get32(const orv_uint8_t *b)
{
    return ((orv_uint32_t)b[0] << 24) | ((orv_uint32_t)b[1] << 16) | ((orv_uint32_t)b[2] << 8) | b[3];
}

orv_uint64_t get64(const orv_uint8_t *b) { return ((orv_uint64_t)get32(b) << 32) | get32(b + 4); }

void put_cred(orv_fs_client_pnfs_xdr_stream_t *xdr, const pnfs_osd_object_cred_t *cred)
{
    put64(xdr, cred->device_prefix);
    put64(xdr, cred->dev_id);
    put64(xdr, cred->partition_id);
    put64(xdr, cred->object_id);
    put32(xdr, 2); /* OSD version */
    put32(xdr, 0); /* capability key security: none */
    put32(xdr, 0); /* capability key: empty */
    put_opaque(xdr, cred->cap, cred->cap_len);
}

} // namespace

orv_uint32_t pnfs_osd_xdr_cred_size(orv_uint32_t cap_len) { return 44 + opaque_size(cap_len); }

orv_uint32_t pnfs_osd_xdr_encode_layout_hdr(orv_fs_client_pnfs_xdr_stream_t *xdr, const pnfs_osd_layout_hdr_t *hdr)
{
    if (!fits(xdr, 36))
        return ORV_PNFS_XDR_SHORT;
    put32(xdr, hdr->map.num_comps);
    put64(xdr, hdr->map.stripe_unit);
    put32(xdr, hdr->map.group_width);
    put32(xdr, hdr->map.group_depth);
    put32(xdr, hdr->map.mirror_cnt);
    put32(xdr, hdr->map.raid_algorithm);
    put32(xdr, hdr->comps_index);
    put32(xdr, hdr->num_comps);
    return ORV_PNFS_NFS4_OK;
}

orv_uint32_t pnfs_osd_xdr_encode_layout_cred(orv_fs_client_pnfs_xdr_stream_t *xdr, const pnfs_osd_object_cred_t *cred)
{
    if (!fits(xdr, pnfs_osd_xdr_cred_size(cred->cap_len)))
        return ORV_PNFS_XDR_SHORT;
    put_cred(xdr, cred);
    return ORV_PNFS_NFS4_OK;
}

orv_uint32_t pnfs_osd_xdr_encode_deviceaddr(orv_fs_client_pnfs_xdr_stream_t *xdr, const pnfs_osd_deviceaddr_t *addr)
{
    orv_uint64_t need = 8 + 8 + opaque_size(addr->systemid_len) + pnfs_osd_xdr_cred_size(addr->root.cap_len) +
                        opaque_size(addr->osdname_len);
    if (addr->available)
        need += opaque_size(addr->netid_len) + opaque_size(addr->addr_len);
    if (!fits(xdr, need))
        return ORV_PNFS_XDR_SHORT;
    put32(xdr, 1); /* target id: anonymous */
    put32(xdr, addr->available ? 1 : 0);
    if (addr->available) {
        put_opaque(xdr, addr->netid, addr->netid_len);
        put_opaque(xdr, addr->addr, addr->addr_len);
    }
    memcpy(xdr->p, addr->lun, 8); /* as the bytes stand */
    xdr->p += 8;
    put_opaque(xdr, addr->systemid, addr->systemid_len);
    put_cred(xdr, &addr->root);
    put_opaque(xdr, addr->osdname, addr->osdname_len);
    return ORV_PNFS_NFS4_OK;
}

orv_uint32_t pnfs_osd_xdr_decode_layoutupdate(const orv_uint8_t *buf, orv_uint32_t len, pnfs_osd_layoutupdate_t *out)
{
    memset(out, 0, sizeof(*out));
    orv_uint32_t at = 0;
    if (len - at < 4)
        return ORV_PNFS_XDR_SHORT;
    out->dsu_valid = get32(buf + at);
    at += 4;
    if (out->dsu_valid != 0) {
        if (len - at < 8)
            return ORV_PNFS_XDR_SHORT;
        out->dsu_delta = get64(buf + at);
        at += 8;
    }
    if (len - at < 4)
        return ORV_PNFS_XDR_SHORT;
    out->ioerr_flag = get32(buf + at);
    return ORV_PNFS_NFS4_OK;
}

int pnfs_osd_xdr_decode_ioerr(orv_fs_client_pnfs_xdr_stream_t *xdr, pnfs_osd_ioerr_t *out)
{
    if (!fits(xdr, 56))
        return 0;
    const orv_uint8_t *b = xdr->p;
    memcpy(out->dev_id, b, 16);
    out->partition_id = get64(b + 16);
    out->object_id = get64(b + 24);
    out->comp_offset = get64(b + 32);
    out->comp_length = get64(b + 40);
    out->is_write = get32(b + 48);
    out->errno_value = get32(b + 52);
    xdr->p += 56;
    return 1;
}
