/*
 * The attribute and caching ioctls of an open file: ATTR_GET and ATTR_SET
 * (the block behind the record's user address, copied in for the call and
 * always copied back), their external-flag forms, GET_CBINFO,
 * OPLOCK_NO_CACHE and CW_MODE_FLUSH, and the two cores that the
 * extended-attribute glue shares.
 *
 * Both cores hold the orvnode's VFS-level lock (its inode mutex) across
 * their file-manager calls, so getattrs and setattrs of one object through
 * ioctls run one at a time. Every handler returns a status that the ioctl
 * entry turns into an errno.
 */
#pragma once

#include "fs/client/unix/orv_fs_client_ioctl.h"
#include "fs/client/unix/orv_unix_fs_client_ioctl_table.h"

typedef struct orv_fs_client_cache_orvnode_s orv_fs_client_cache_orvnode_t;
typedef struct orv_sec_ucreds_s orv_sec_ucreds_t;

enum : orv_status_t {
    ORV_KERNEL_FS_CLIENT_IOCTL_E_ACL_VERSION = 6661,     /* an acl_version other than 1 or 2 */
    ORV_KERNEL_FS_CLIENT_IOCTL_E_ACE_PERMISSIONS = 6662, /* a version-1 entry with permission bits 0x3FF000 */
    ORV_KERNEL_FS_CLIENT_IOCTL_E_ACE_INHERITANCE = 6663, /* a version-1 entry with info bits 0xFF00 */
};

/* The bits a version-1 ACL entry may not carry. */
enum : orv_uint32_t {
    ORV_KERNEL_FS_CLIENT_ACE_V1_EXTENDED_PERMS = 0x3FF000, /* of its permissions */
    ORV_KERNEL_FS_CLIENT_ACE_V1_INHERITANCE = 0xFF00,      /* of its info */
};

/* Fills attr (kernel memory) from the orvnode, fetching what attr->flags
 * asks: 0, 7 for flags above 15, 5 without a frame, 6704 interrupted, or
 * the failing engine's status. */
orv_status_t orv_kernel_fs_client_ioctl_getattr_common(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                                       orv_fs_client_ioctl_attr_t *attr);
/* Applies setattr (kernel memory); locked: the caller holds the orvnode's
 * VFS-level lock. 0, 6713 on the super-realm root, 7 for more than 128
 * entries, 6661 to 6663 for a refused checked ACL, or the engines'. */
orv_status_t orv_kernel_fs_client_ioctl_setattr_common(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                                       orv_uint32_t locked, orv_fs_client_ioctl_setattr_t *setattr);

/* The ioctls (record: the kernel copy of the argument record). ATTR_GET
 * and ATTR_SET: 7 for a null record or address, 16 when the block cannot
 * be copied in or back (a failed copy-back replaces any result). */
orv_status_t orv_kernel_fs_client_ioctl_getattr(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                                orv_fs_client_ioctl_getattr_args_t *record);
orv_status_t orv_kernel_fs_client_ioctl_setattr(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                                orv_fs_client_ioctl_setattr_args_t *record);
/* Directories and regular files only (else 7); 14022 comes back as 6775. */
orv_status_t orv_kernel_fs_client_ioctl_getattr_external(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                                         orv_fs_client_ioctl_attr_external_args_t *record);
orv_status_t orv_kernel_fs_client_ioctl_setattr_external(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                                         orv_fs_client_ioctl_attr_external_args_t *record);
/* Always 0. */
orv_status_t orv_kernel_fs_client_ioctl_get_cbinfo(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                                   orv_fs_client_ioctl_cbinfo_t *record);
/* 7 without bit 0x2 (or a record); caching of the object is then off. */
orv_status_t orv_kernel_fs_client_ioctl_no_cache(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                                 orv_fs_client_ioctl_flags_args_t *record);
/* The write-out's status (the later steps run anyway). */
/* Test seam: called, when set, between CW_MODE_FLUSH's write-out and its
 * invalidation of the data. */
extern void (*orv_kernel_fs_client_ioctl_flush_written_hook)(orv_fs_client_cache_orvnode_t *node);
orv_status_t orv_kernel_fs_client_ioctl_cw_mode_flush(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                                      orv_fs_client_ioctl_flags_args_t *record);

/* The table's forms of the handlers above (one call signature). */
orv_status_t orv_kernel_fs_client_ioctl_h_getattr(const orv_unix_fs_client_ioctl_call_t *call);
orv_status_t orv_kernel_fs_client_ioctl_h_setattr(const orv_unix_fs_client_ioctl_call_t *call);
orv_status_t orv_kernel_fs_client_ioctl_h_getattr_external(const orv_unix_fs_client_ioctl_call_t *call);
orv_status_t orv_kernel_fs_client_ioctl_h_setattr_external(const orv_unix_fs_client_ioctl_call_t *call);
orv_status_t orv_kernel_fs_client_ioctl_h_get_cbinfo(const orv_unix_fs_client_ioctl_call_t *call);
orv_status_t orv_kernel_fs_client_ioctl_h_no_cache(const orv_unix_fs_client_ioctl_call_t *call);
orv_status_t orv_kernel_fs_client_ioctl_h_cw_mode_flush(const orv_unix_fs_client_ioctl_call_t *call);
