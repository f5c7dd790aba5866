/*
 * The objects-layout encodings a pNFS server hands its NFS clients:
 * layouts, object credentials and device addresses written, layout
 * updates and I/O error reports read, in XDR (big-endian, four-byte
 * units; an opaque is a u32 length, the bytes and zero bytes up to a
 * multiple of 4).
 *
 * The records are described in orv_fs_client_pnfs_osd.wire and their
 * codecs generated (the XDR form); these are the calls the pNFS code
 * makes, over them.
 *
 * Invariants: an encoder that answers ORV_PNFS_XDR_SHORT has written
 * nothing and left the stream where it was; a decoder never reads past
 * the end it is given.
 */
#pragma once

#include "fs/client/pnfs/orv_fs_client_pnfs_osd_wire.h"

/* NFSv4.1 statuses of the pNFS commands. */
enum : orv_uint32_t {
    ORV_PNFS_NFS4_OK = 0,
    ORV_PNFS_XDR_SHORT = ORV_XDR_SHORT, /* the encoders' own "does not fit" */
    ORV_PNFS_NFS4ERR_RESOURCE = 10018,
    ORV_PNFS_NFS4ERR_LAYOUTTRYLATER = 10058,
    ORV_PNFS_NFS4ERR_LAYOUTUNAVAILABLE = 10059,
    ORV_PNFS_NFS4ERR_RECALLCONFLICT = 10061,
    ORV_PNFS_NFS4ERR_WRONG_TYPE = 10083,
};

/* RAID algorithms of a data map. */
enum : orv_uint32_t {
    ORV_PNFS_OSD_RAID_0 = 1,
    ORV_PNFS_OSD_RAID_5 = 3,
};

/* The stream the objects-layout codecs write and read. */
typedef orv_xdr_stream_t orv_fs_client_pnfs_xdr_stream_t;

inline void orv_fs_client_pnfs_xdr_stream_init(orv_fs_client_pnfs_xdr_stream_t *xdr, void *buf, orv_uint32_t size)
{
    orv_xdr_stream_init(xdr, buf, size);
}
/* Bytes written (or read) so far. */
inline orv_uint32_t orv_fs_client_pnfs_xdr_used(const orv_fs_client_pnfs_xdr_stream_t *xdr)
{
    return orv_xdr_used(xdr);
}

/* Bytes of one credential with a capability of cap_len bytes. */
orv_uint32_t pnfs_osd_xdr_cred_size(orv_uint32_t cap_len);

/* 0, or ORV_PNFS_XDR_SHORT (nothing written). */
orv_uint32_t pnfs_osd_xdr_encode_layout_hdr(orv_fs_client_pnfs_xdr_stream_t *xdr, const pnfs_osd_layout_hdr_t *hdr);
orv_uint32_t pnfs_osd_xdr_encode_layout_cred(orv_fs_client_pnfs_xdr_stream_t *xdr, const pnfs_osd_object_cred_t *cred);
orv_uint32_t pnfs_osd_xdr_encode_deviceaddr(orv_fs_client_pnfs_xdr_stream_t *xdr, const pnfs_osd_deviceaddr_t *addr);

/* Reads a layout update from the len bytes at buf: 0, or
 * ORV_PNFS_XDR_SHORT when they end inside it (out then partly filled). */
orv_uint32_t pnfs_osd_xdr_decode_layoutupdate(const orv_uint8_t *buf, orv_uint32_t len, pnfs_osd_layoutupdate_t *out);
/* Reads one I/O error report: 1, or 0 when fewer than 56 bytes remain
 * (the stream then stays where it was). */
int pnfs_osd_xdr_decode_ioerr(orv_fs_client_pnfs_xdr_stream_t *xdr, pnfs_osd_ioerr_t *out);
