/*
 * The ioctls that the file-operations glue serves itself: SET_ORV_FLAGS
 * (no caching of an open file's data), LOOKUP (a name of the ioctl's
 * directory resolved to its object id and type, without opening it) and
 * LAYOUT_CREATE_FILE / LAYOUT_CREATE_DIR (a file or directory created in
 * the ioctl's directory with the caller's layout). Both directory commands
 * hold the directory's VFS-level lock across the lookup or creation, as a
 * VFS lookup or create would.
 */
#pragma once

#include "fs/client/unix/orv_fs_client_ioctl.h"
#include "fs/client/unix/orv_unix_fs_client_ioctl_table.h"

struct dentry;
typedef struct orv_fs_client_cache_orvnode_s orv_fs_client_cache_orvnode_t;
typedef struct orv_sec_ucreds_s orv_sec_ucreds_t;

enum : orv_uint32_t {
    ORV_KERNEL_FS_CLIENT_IOCTL_CREATE_DIR = 1,
    ORV_KERNEL_FS_CLIENT_IOCTL_CREATE_FILE = 2,
};

/* 7 without a record; bit 0x2 turns caching of the file's data off. */
orv_status_t orv_kernel_fs_client_ioctl_setflags(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                                 orv_fs_client_ioctl_flags_args_t *record);
/* 0 and the new object; 6722 malformed, 6775 version not 2, 6763 name too
 * long, 6720 not a directory, 6713 no search right, 6717 the name exists,
 * or the status of the create's errno. The new dentry keeps no pointer to
 * the record. */
orv_status_t orv_kernel_fs_client_ioctl_create_obj(orv_fs_client_cache_orvnode_t *dir, orv_sec_ucreds_t *ucreds,
                                                   orv_fs_client_ioctl_create_obj_args_t *record,
                                                   struct dentry *dir_dentry, orv_uint32_t kind);
/* 0 with found 1; 6702 with found 0 and a zero id; 6722 malformed name,
 * 6720 not a directory, or the status of the lookup's errno. */
orv_status_t orv_kernel_fs_client_ioctl_lookup(orv_fs_client_cache_orvnode_t *dir, orv_sec_ucreds_t *ucreds,
                                               orv_fs_client_ioctl_lookup_args_t *record, struct dentry *dir_dentry);

/* The table's forms. */
orv_status_t orv_kernel_fs_client_ioctl_h_setflags(const orv_unix_fs_client_ioctl_call_t *call);
orv_status_t orv_kernel_fs_client_ioctl_h_lookup(const orv_unix_fs_client_ioctl_call_t *call);
orv_status_t orv_kernel_fs_client_ioctl_h_create_file(const orv_unix_fs_client_ioctl_call_t *call);
orv_status_t orv_kernel_fs_client_ioctl_h_create_dir(const orv_unix_fs_client_ioctl_call_t *call);
