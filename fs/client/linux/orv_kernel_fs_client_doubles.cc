/* The doubles of orv_kernel_fs_client_doubles.h. */
#include "fs/client/linux/orv_kernel_fs_client_doubles.h"

// Defines both stripe multiples as writable globals, starting at 1 and 2.
orv_uint32_t orv_fs_client_llapi_io__write_stripe_multiple = 1;
orv_uint32_t orv_fs_client_llapi_io__write_stripe_multiple_raid10 = 2;
