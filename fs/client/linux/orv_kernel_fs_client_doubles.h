/*
 * What the VFS glue calls in layers that are not in the tree yet, each a
 * double with the layer's own name so that the layer replaces it as a
 * whole: the fsync helper's write-back (here the kernel's sync_inode over
 * the whole file), the capability deprecation of an orvnode. Tests steer
 * the doubles through orv_kernel_fs_client_doubles.
 */
#pragma once

#include "common/linux/orv_linux_kernel.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "storage/sm/common/orv_sm_attr.h"

/* Writes the inode's dirty pages back (data only, flags bit 0: do not
 * wait) and returns the write-back status recorded on the mapping. */
orv_status_t _orv_kernel_fs_client_file_fops_fsync__sync_inode(struct inode *inode, int datasync, orv_uint32_t flags,
                                                               struct file *file, int line);
/* The write stripe multiples (tunables of the I/O engine). */
extern orv_uint32_t orv_fs_client_llapi_io__write_stripe_multiple;
extern orv_uint32_t orv_fs_client_llapi_io__write_stripe_multiple_raid10;

/* How the doubles answer. */
typedef struct orv_kernel_fs_client_doubles_s {
    orv_uint32_t sync_calls;
} orv_kernel_fs_client_doubles_t;
extern orv_kernel_fs_client_doubles_t orv_kernel_fs_client_doubles;
