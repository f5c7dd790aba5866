/*
 * Conversions between the VFS's records and the client core's: attribute
 * sets of a create or setattr, directory entries handed to filldir, space
 * figures into a kstatfs, the mount's timestamp precision, device nodes and
 * the read-only switch; and the glue's own start (the per-open-file record
 * freelist and the permission cache's memory limit).
 */
#pragma once

#include "common/linux/orv_linux_kernel.h"
#include "fs/client/linux/orv_kernel_fs_client_doubles.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_layout.h"
#include "storage/sm/common/orv_sm_attr.h"

/* fs flags that mirror mode bits. */
enum : orv_uint64_t {
    ORV_FS_FLAG_SETUID = 0x10,
    ORV_FS_FLAG_SETGID = 0x20,
    ORV_FS_FLAG_STICKY = 0x40,
    ORV_FS_FLAG_DOS_READONLY = 0x80, /* cleared by any write permission */
};
/* The valid bits this glue sets. */
enum : orv_uint32_t {
    ORV_KERNEL_FS_CLIENT_FS_OBJ_VALID_FLAGS = 0x4,
    ORV_KERNEL_FS_CLIENT_COMMON_VALID_DATA_MOD = 0x80,
    ORV_KERNEL_FS_CLIENT_COMMON_VALID_ATTR_MOD = 0x200,
};

/* The attribute set (initialised by the caller) of a create, mkdir, mknod
 * or symlink (change null, creating 1) or of a setattr. Fails only with
 * the layout conversion's status. */
orv_status_t orv_kernel_fs_client_internal_build_attrset(int mode, const struct iattr *change,
                                                         const orv_uint64_t *fs_flags,
                                                         const orv_fs_client_sdk_layout_t *layout,
                                                         orv_bool_t creating, orv_bool_t owner_or_group,
                                                         orv_bool_t is_dir, orv_sm_attr_set_t *set);

/* The directory-read state of a listing: the current entry, the name's
 * text area and the VFS side (filldir, its buffer, the listing's cookie). */
typedef struct orv_kernel_fs_client_dirent_state_s {
    orv_uint32_t obj_type;      /* orvnode type numbering */
    const orv_uint8_t *name;    /* tagged unicode string */
    orv_uint64_t obj_num;
    orv_uint32_t grp_id;
    orv_uint32_t reclen;        /* the entry's record length */
    char text[256];
    filldir_t filldir;
    void *filldir_buf;
    orv_uint64_t *cookie;       /* the listing's cookie variable */
} orv_kernel_fs_client_dirent_state_t;
/* DT_* of an orvnode type. */
unsigned orv_kernel_fs_client_internal_dirent_type(orv_uint32_t obj_type);
/* 0 accepted; 22 filldir refused; the name copy's status. On a failure
 * cookie_to_keep is stored at *keep_at. */
orv_status_t orv_kernel_fs_client_internal_construct_dirent(orv_uint64_t resume_cookie,
                                                            orv_kernel_fs_client_dirent_state_t *state,
                                                            orv_uint64_t cookie_to_keep, orv_uint64_t *keep_at);

/* The directory listing's sink over a dirent state (user): one entry into
 * filldir at the entry's own offset; 22 when filldir refuses. */
typedef struct orv_fs_client_llapi_dirent_s orv_fs_client_llapi_dirent_t;
orv_status_t orv_kernel_fs_client_internal_dirent_sink_fill(void *user, const orv_fs_client_llapi_dirent_t *ent,
                                                            orv_uint64_t pos_after, orv_uint64_t pos_prev);

/* A realm's space figures (the realm-statfs engine's). */
typedef struct orv_kernel_fs_client_space_s {
    orv_uint32_t whole_realm; /* space of the realm as a whole, no volume */
    orv_uint64_t total_bytes, free_bytes;
    orv_uint64_t vol_limit_bytes; /* 0: none */
    orv_uint64_t vol_used_bytes;
} orv_kernel_fs_client_space_t;
/* Block and file counts; f_bsize is the caller's. Never sleeps. */
void orv_kernel_fs_client_internal_statfs_copyout(const orv_kernel_fs_client_space_t *space, struct kstatfs *st);

/* Precision levels: 0 ns, 1 us, 2 ms, 3 s; others change nothing. */
void orv_kernel_fs_client_internal_apply_ts_precision(orv_uint32_t level, struct timespec *atime,
                                                      struct timespec *ctime, struct timespec *mtime);
/* The level of a mount-option letter ("n", "u", "m", "s"): 0, or 7. */
orv_status_t orv_kernel_fs_client_internal_ts_precision_level(char letter, orv_uint32_t *level);

/* major << 20 | minor. */
static inline dev_t orv_kernel_fs_client_internal_device_number(orv_uint32_t major, orv_uint32_t minor)
{
    return (dev_t)((major << 20) | minor);
}
/* Types 4 and 5 become block and character special inodes. */
void orv_kernel_fs_client_internal_device_alias(orv_fs_client_cache_orvnode_t *node, orv_uint32_t major,
                                                orv_uint32_t minor);
/* The attribute engine's form: the node's cached major and minor. */
void orv_kernel_fs_client_internal_device_alias_hook(orv_fs_client_cache_orvnode_t *node);
/* Sets MS_RDONLY on the super block of the node's inode. */
void orv_kernel_fs_client_internal_mark_orvfs_as_readonly(orv_fs_client_cache_orvnode_t *node);

/* The open-file state: one per open file (the file's private data), from
 * a successful open to its release. */
typedef struct orv_kernel_fs_client_file_priv_data_s {
    orv_sec_ucreds_t *ucreds; /* the opener's, a counted reference */
    orv_uint32_t first_read;  /* 1 at open, until the first read of a tiled mount */
    /* The read path's readahead: the window in pages, the page at which the
     * last read ended and the page at which the last readahead ended. */
    orv_uint64_t ra_window;
    orv_uint64_t last_read_page;
    orv_uint64_t last_ra_end;
    void *pnfs_layouts; /* the pNFS layouts got through this open file (their list); null at open */
} orv_kernel_fs_client_file_priv_data_t;
extern orv_freelist_t *orv_fs_client_file_priv_data_freelist;
/* The permission cache's memory limit in bytes. */
extern orv_uint32_t orv_fs_client_perm_memory_limit;
/* 0.0186 % of physical memory, at least 800000 bytes. */
void orv_kernel_fs_client_internal_preinit(void);
/* Creates the freelist and registers its destruction on sl: 0, 5, or the
 * registration's status. */
orv_status_t orv_kernel_fs_client_internal_init(orv_shutdown_list_t *sl);
