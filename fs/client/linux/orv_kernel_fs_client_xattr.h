/*
 * The extended attributes of the file system: no general store, only the
 * seven "user.orvfs.*" names through which getfattr and setfattr reach an
 * object's ACL text, layout, default layout for new files, fs flags, file
 * manager, object id and creation time. Changes go through the setattr
 * core of the ATTR_SET ioctl, so both share one path and one set of rights
 * checks. The mount's xattr level 0 switches all four operations off.
 */
#pragma once

#include <sys/types.h>

#include "common/orv_types.h"

struct dentry;
typedef struct orv_fs_client_llapi_realm_mountpoint_s orv_fs_client_llapi_realm_mountpoint_t;

enum : orv_uint32_t {
    ORV_KERNEL_FS_CLIENT_XATTR_ACL = 1,
    ORV_KERNEL_FS_CLIENT_XATTR_AGG_LAYOUT_INFO = 2,
    ORV_KERNEL_FS_CLIENT_XATTR_AGG_LAYOUT_INFO_FILES = 3,
    ORV_KERNEL_FS_CLIENT_XATTR_FLAGS = 4,
    ORV_KERNEL_FS_CLIENT_XATTR_MGR_ID = 5,
    ORV_KERNEL_FS_CLIENT_XATTR_OBJ_ID = 6,
    ORV_KERNEL_FS_CLIENT_XATTR_TIME_CREATE = 7,
    /* Flags of a key. */
    ORV_KERNEL_FS_CLIENT_XATTR_F_ATTRS = 0x1,     /* the object's current attributes are needed */
    ORV_KERNEL_FS_CLIENT_XATTR_F_PLAIN = 0x2,     /* plain coherence request */
    ORV_KERNEL_FS_CLIENT_XATTR_F_FILES = 0x8,     /* regular files only */
    ORV_KERNEL_FS_CLIENT_XATTR_F_DIRS = 0x10,     /* directories only */
    ORV_KERNEL_FS_CLIENT_XATTR_LIST_LEN = 59,     /* the listing's bytes */
};

/* One key of the table (entry 0 empty, an all-zero entry last). */
typedef struct orv_kernel_fs_client_xattr_info_s {
    orv_uint32_t id;
    const char *key;
    orv_uint64_t key_len;    /* with the terminator */
    orv_uint64_t value_size; /* fixed size, 0 for a variable value */
    orv_uint32_t flags;
} orv_kernel_fs_client_xattr_info_t;
extern const orv_kernel_fs_client_xattr_info_t xattr_info[9];

/* 0 and the key's id, or 8 with id 0. */
orv_status_t orv_kernel_fs_client_xattr_key_to_id(const char *key, orv_uint32_t *id);
/* Stores the level in the mount: 0 for 0 and 1, 7 otherwise. */
orv_status_t orv_kernel_fs_client_xattr_policy_set(orv_uint32_t level, orv_fs_client_llapi_realm_mountpoint_t *mp);

/* The inode operations: a length, 0 or -errno. */
ssize_t orv_kernel_fs_client_xattr_iops_get(struct dentry *dentry, const char *key, void *buffer, size_t size);
int orv_kernel_fs_client_xattr_iops_set(struct dentry *dentry, const char *key, const void *value, size_t size,
                                        int flags);
ssize_t orv_kernel_fs_client_xattr_iops_list(struct dentry *dentry, char *buffer, size_t size);
/* Never removes anything: -EACCES for a known key, -ENODATA otherwise. */
int orv_kernel_fs_client_xattr_iops_remove(struct dentry *dentry, const char *key);
