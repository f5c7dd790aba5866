/* The objects-layout XDR (see orv_fs_client_pnfs_xdr.h), over the codecs
 * generated from orv_fs_client_pnfs_osd.wire. */
#include "fs/client/pnfs/orv_fs_client_pnfs_xdr.h"

#include <string.h>

// Thin calls over the generated codecs that pass the stream or buffer on and adapt results to what
// the pNFS code expects. Encoders return the codec's status unchanged, while the I/O error decoder
// turns it into 1 or 0.
orv_uint32_t pnfs_osd_xdr_cred_size(orv_uint32_t cap_len)
{
    pnfs_osd_object_cred_t cred{};
    // Sizing needs the length alone, so no capability bytes are supplied.
    cred.cap_len = cap_len;
    return (orv_uint32_t)pnfs_osd_object_cred_t_xdr_size(&cred);
}

orv_uint32_t pnfs_osd_xdr_encode_layout_hdr(orv_fs_client_pnfs_xdr_stream_t *xdr, const pnfs_osd_layout_hdr_t *hdr)
{
    return pnfs_osd_layout_hdr_t_xdr_encode(xdr, hdr);
}

orv_uint32_t pnfs_osd_xdr_encode_layout_cred(orv_fs_client_pnfs_xdr_stream_t *xdr, const pnfs_osd_object_cred_t *cred)
{
    return pnfs_osd_object_cred_t_xdr_encode(xdr, cred);
}

orv_uint32_t pnfs_osd_xdr_encode_deviceaddr(orv_fs_client_pnfs_xdr_stream_t *xdr, const pnfs_osd_deviceaddr_t *addr)
{
    return pnfs_osd_deviceaddr_t_xdr_encode(xdr, addr);
}

orv_uint32_t pnfs_osd_xdr_decode_layoutupdate(const orv_uint8_t *buf, orv_uint32_t len, pnfs_osd_layoutupdate_t *out)
{
    // Fields that a short buffer does not reach therefore read as zero.
    memset(out, 0, sizeof(*out));
    // A local cursor: the caller is not told how many bytes were read.
    const orv_uint8_t *p = buf;
    return pnfs_osd_layoutupdate_t_xdr_get(&p, buf + len, out);
}

int pnfs_osd_xdr_decode_ioerr(orv_fs_client_pnfs_xdr_stream_t *xdr, pnfs_osd_ioerr_t *out)
{
    return pnfs_osd_ioerr_t_xdr_decode(xdr, out) == ORV_XDR_OK ? 1 : 0;
}
