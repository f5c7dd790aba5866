/* What the fuzz targets of attribute sets hold of the group freelists. */
#pragma once

#include "common/orv_dynamic_array.h"
#include "common/orv_freelist.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "storage/sm/common/orv_sm_common.h"

/* Records taken from the group freelists and array holders, not put back. */
static inline orv_uint64_t orv_fuzz_sm_attr_taken(void)
{
    orv_freelist_t *lists[] = {
        orv_sm_attr_dco_common_v1_freelist, orv_sm_attr_dco_conf_v1_freelist,   orv_sm_attr_gco_common_v1_freelist,
        orv_sm_attr_gco_shadow_v1_freelist, orv_sm_attr_gco_fs_v1_freelist,     orv_sm_attr_obj_common_v1_freelist,
        orv_sm_attr_obj_agg_v1_freelist,    orv_sm_attr_obj_shadow_v1_freelist, orv_sm_attr_obj_fs_obj_v1_freelist,
        orv_sm_attr_obj_fs_dev_v1_freelist, orv_sm_attr_obj_fs_dir_v1_freelist, orv_dynamic_array_holder_freelist,
    };
    orv_uint64_t n = 0;
    for (orv_freelist_t *fl : lists) {
        orv_generic_freelist_tcache_flush(fl);
        n += fl->stats.get - fl->stats.get_fail - fl->stats.put;
    }
    return n;
}
