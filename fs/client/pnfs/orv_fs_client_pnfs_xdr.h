/*
 * The objects-layout encodings a pNFS server hands its NFS clients:
 * layouts, object credentials and device addresses written, layout
 * updates and I/O error reports read, in XDR (big-endian, four-byte
 * units; an opaque is a u32 length, the bytes and zero bytes up to a
 * multiple of 4).
 *
 * The byte order and the all-or-nothing writes are the NFS side's, so
 * these few routines are written out rather than generated (the record
 * generator's wire is little-endian).
 *
 * Invariants: an encoder that answers ORV_PNFS_XDR_SHORT has written
 * nothing and left the stream where it was; a decoder never reads past
 * the end it is given.
 */
#pragma once

#include "common/orv_types.h"

/* NFSv4.1 statuses of the pNFS commands. */
enum : orv_uint32_t {
    ORV_PNFS_NFS4_OK = 0,
    ORV_PNFS_XDR_SHORT = 10005, /* the encoders' own "does not fit" */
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

/* A stream over a buffer: the next byte, the end and the start. */
typedef struct orv_fs_client_pnfs_xdr_stream_s {
    orv_uint8_t *p;
    orv_uint8_t *end;
    orv_uint8_t *start;
} orv_fs_client_pnfs_xdr_stream_t;

inline void orv_fs_client_pnfs_xdr_stream_init(orv_fs_client_pnfs_xdr_stream_t *xdr, void *buf, orv_uint32_t size)
{
    xdr->start = xdr->p = static_cast<orv_uint8_t *>(buf);
    xdr->end = xdr->p + size;
}
/* Bytes written (or read) so far. */
inline orv_uint32_t orv_fs_client_pnfs_xdr_used(const orv_fs_client_pnfs_xdr_stream_t *xdr)
{
    return (orv_uint32_t)(xdr->p - xdr->start);
}

typedef struct pnfs_osd_data_map_s {
    orv_uint32_t num_comps;
    orv_uint64_t stripe_unit;
    orv_uint32_t group_width;
    orv_uint32_t group_depth;
    orv_uint32_t mirror_cnt;
    orv_uint32_t raid_algorithm;
} pnfs_osd_data_map_t;

typedef struct pnfs_osd_layout_hdr_s {
    pnfs_osd_data_map_t map;
    orv_uint32_t comps_index;
    orv_uint32_t num_comps; /* the credentials that follow */
} pnfs_osd_layout_hdr_t;

/* One component's credential: its object and the capability bytes. */
typedef struct pnfs_osd_object_cred_s {
    orv_uint64_t device_prefix;
    orv_uint64_t dev_id;
    orv_uint64_t partition_id;
    orv_uint64_t object_id;
    const orv_uint8_t *cap;
    orv_uint32_t cap_len;
} pnfs_osd_object_cred_t;

typedef struct pnfs_osd_deviceaddr_s {
    orv_bool_t available;
    const char *netid;
    orv_uint32_t netid_len;
    const char *addr;
    orv_uint32_t addr_len;
    orv_uint8_t lun[8];
    const orv_uint8_t *systemid;
    orv_uint32_t systemid_len;
    pnfs_osd_object_cred_t root;
    const char *osdname;
    orv_uint32_t osdname_len;
} pnfs_osd_deviceaddr_t;

typedef struct pnfs_osd_layoutupdate_s {
    orv_uint32_t dsu_valid;
    orv_uint64_t dsu_delta;
    orv_uint32_t ioerr_flag;
} pnfs_osd_layoutupdate_t;

typedef struct pnfs_osd_ioerr_s {
    orv_uint8_t dev_id[16];
    orv_uint64_t partition_id;
    orv_uint64_t object_id;
    orv_uint64_t comp_offset;
    orv_uint64_t comp_length;
    orv_uint32_t is_write;
    orv_uint32_t errno_value;
} pnfs_osd_ioerr_t;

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
