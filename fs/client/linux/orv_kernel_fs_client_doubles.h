/*
 * What the VFS glue calls in layers that are not in the tree yet, each a
 * double with the layer's own name so that the layer replaces it as a
 * whole: the write stripe multiples of the I/O engine.
 */
#pragma once

#include "common/linux/orv_linux_kernel.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "storage/sm/common/orv_sm_attr.h"

/* The write stripe multiples (tunables of the I/O engine). */
extern orv_uint32_t orv_fs_client_llapi_io__write_stripe_multiple;
extern orv_uint32_t orv_fs_client_llapi_io__write_stripe_multiple_raid10;
