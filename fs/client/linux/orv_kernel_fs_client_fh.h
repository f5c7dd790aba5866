/*
 * The NFS export file handle of a mount: an orvnode's object id, type and
 * lookup flags packed into 48 bytes (native little-endian) that an NFS
 * server hands to its clients and back. The layout is an external format:
 *
 *   0  type_flags  low 4 bits the orvnode type, high 4 bits the flags
 *   8  dev_id      16 grp_id      24 obj_uniq      every other byte zero
 *
 * (the object id's fields in the order device, group, object).
 */
#pragma once

#include "common/orv_error.h"
#include "common/orv_types.h"
#include "common/orv_types_wire.h"

/* The handle as the export layer sees it: 12 four-byte words of type 1. */
#define ORV_KERNEL_FS_CLIENT_EXPORT_FHTYPE_NORMAL 1
#define ORV_KERNEL_FS_CLIENT_FID_WORDS 12

/* Flags in the high half of type_flags. */
#define ORV_KERNEL_FS_CLIENT_FID_SNAPSHOT_ROOT 0x20u
#define ORV_KERNEL_FS_CLIENT_FID_LOOKUP_FLAG 0x40u

typedef struct orv_kernel_fs_client_fid {
    orv_uint8_t type_flags;
    orv_uint8_t pad0[7];
    orv_uint64_t dev_id;
    orv_uint32_t grp_id;
    orv_uint32_t pad1;
    orv_uint64_t obj_uniq;
    orv_uint8_t pad2[16];
} orv_kernel_fs_client_fid_t;
static_assert(sizeof(orv_kernel_fs_client_fid_t) == 48, "the handle is 48 bytes");
static_assert(sizeof(orv_kernel_fs_client_fid_t) == ORV_KERNEL_FS_CLIENT_FID_WORDS * 4, "12 words");

/* Zeroes the handle and fills it: type_flags = type | flags. */
void orv_kernel_fs_client_internal_build_filehandle(const orv_stor_obj_id_t *obj_id, orv_uint32_t type,
                                                    orv_uint32_t flags, orv_kernel_fs_client_fid_t *fh);

/* Writes the object id, type (low 4 bits) and flags (high 4 bits) in every
 * case; ORV_OK for types 1 to 8 and 11 without the snapshot-root flag and
 * type 10 with it, else ORV_E_INVAL. */
orv_status_t orv_kernel_fs_client_internal_decode_filehandle(orv_stor_obj_id_t *obj_id, orv_uint32_t *type,
                                                             orv_uint32_t *flags,
                                                             const orv_kernel_fs_client_fid_t *fh);
