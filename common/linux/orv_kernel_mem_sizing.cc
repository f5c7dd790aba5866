/*
 * The kernel module's measured memory-sizing record: the sizes of the
 * structures the realm's sizing parameters are calibrated against, as
 * this build has them. A structure this build has no counterpart of
 * reads 0.
 */
#include <cstring>

#include "common/orv_aggregation_map_types.h"
#include "common/orv_common.h"
#include "common/orv_freelist.h"
#include "common/orv_stor_attr_marshall_wire.h"
#include "common/orv_timeout.h"
#include "common/orv_vhash.h"
#include "fs/client/orv_fs_client_ace.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_cap.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_internal.h"
#include "fs/client/orv_fs_client_llapi_io.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_perm.h"
#include "gen_cache/orv_gen_cache.h"
#include "mem_sizing/orv_mem_sizing.h"
#include "storage/sm/common/orv_sm_sec_marshall_wire.h"

void orv_mem_sizing_measured_get_for_kernel(orv_mem_sizing_measured_kernel_t *out)
{
    memset(out, 0, sizeof(*out));
    /* Cut at 31 characters; the 32nd byte stays NUL. */
    strncpy(reinterpret_cast<char *>(out->platform), orv_build_platform, sizeof(out->platform) - 1);
    strncpy(reinterpret_cast<char *>(out->variant), orv_build_variant, sizeof(out->variant) - 1);
    out->pointer_size = sizeof(void *);
    out->page_size = 1;
    out->malloc_overhead = 0;
    out->default_trace_buffer_size = 524288;
    out->sizeof_orv_timeout_t = sizeof(orv_timeout_t);
    out->sizeof_orv_freelist_t = sizeof(orv_freelist_t);
    out->sizeof_orv_gen_cache_t = sizeof(orv_gen_cache_t);
    out->sizeof_orv_sm_sec_t = sizeof(orv_sm_sec_t);
    out->sizeof_orv_agg_comp_obj_t = sizeof(orv_agg_comp_obj_t);
    orv_vhash_get_sizes(&out->sizeof_orv_vhash_table_t, &out->sizeof_orv_vhash_hdr_t);
    out->sizeof_orv_fs_ace_attr_t = sizeof(orv_fs_ace_attr_t);
    out->sizeof_orv_fs_parent_info_attr_t = sizeof(orv_fs_parent_info_attr_t);
    out->sizeof_orv_fs_client_packed_args_trace_t = sizeof(orv_fs_client_packed_args_trace_t);
    out->sizeof_orv_fs_client_timeout_t = sizeof(orv_fs_client_timeout_t);
    out->sizeof_orv_fs_client_cache_orvnode_t = sizeof(orv_fs_client_cache_orvnode_t);
    out->sizeof_orv_fs_client_cap_t = sizeof(orv_fs_client_cap_t);
    out->sizeof_orv_fs_client_perm_t = sizeof(orv_fs_client_perm_t);
    out->sizeof_orv_fs_client_ace_cache_entry_t = sizeof(orv_fs_client_ace_cache_entry_t);
    out->sizeof_orv_fs_client_fm_state_trace_t = sizeof(orv_fs_client_fm_state_trace_t);
    out->sizeof_orv_fs_client_llapi_io_trace_t = sizeof(orv_fs_client_llapi_io_trace_t);
    out->const_orv_fs_client_perm_entry_freelist_init_items = 16;
    out->const_orv_fs_client_cap_freelist_init_items = 1024;
}
