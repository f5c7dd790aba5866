/* What the suites that start the client core share: the freelist sizes
 * its start presets, kept and put back. */
#pragma once

#include "common/orv_shutdown.h"
#include "obsd/client/orv_obsd_client.h"
#include "rm/common/orv_rm_mem_all.h"
#include "rpc/api/native/orv_rpc_native.h"
#include "storage/sam/orv_sam.h"
#include "storage/sam/raid/orv_sam_raid_dag_create.h"
#include "storage/sam/raid/orv_sam_raid_mirrored_write.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"
#include "storage/sm/common/orv_sm_range_lock.h"

/* The sizes the start presets, kept and put back so that later suites of
 * the process see the library's own. */
struct orv_fs_client_core_saved_sizes {
    /* Slot i holds the copy of *fls[i], so fl[8] keeps the mount info sizes, which a start sets to
       1 and 0. */
    orv_freelist_params_t fl[17];
    orv_sam_freelist_params_t sam[3];
    orv_obsd_freelist_params_t sges;
    size_t shutdown_max, shutdown_initial;
    orv_uint32_t buckets;
    /* The length 17 is repeated in fl and in both loops, so a new entry must change all four; a
       length raised without an entry leaves a null pointer that save() would dereference. */
    static constexpr orv_freelist_params_t *fls[17] = {
        &orv_rm_configdb_freelist_params,       &orv_rm_brick_info_freelist_params,
        &orv_brickset_info_freelist_params,     &orv_volume_info_freelist_params,
        &orv_volume_id_freelist_params,         &orv_shelf_info_freelist_params,
        &orv_rm_vsm_info_freelist_params,       &orv_rm_statd_mon_freelist_params,
        &orv_rm_mount_info_freelist_params,     &orv_rm_snapshot_create_volume_res_freelist_params,
        &orv_rm_ogroup_info_freelist_params,    &orv_sam_raid__dag_node_ext__fl_param,
        &orv_sam_raid__sg_entry__fl_param,      &orv_sam_raid__sg_entry_batch__fl_param,
        &orv_sam_raid__dag__fl_param,           &orv_sam_raid_mirrored_write_freelist_param,
        &orv_sm_range_lock_ent_freelist_params,
    };
    /* A separate table because these parameters have a different type; its order pairs with sam. */
    static constexpr orv_sam_freelist_params_t *sams[3] = {
        &orv_sam_obsd_freelist_params, &orv_sam_packed_args_freelist_params, &orv_sam_packed_args_ext_freelist_params};
    /* Must run before the first start, or the presets would be recorded as the library's own
       sizes. */
    void save()
    {
        /* Copies the whole structure, so the flags are kept along with the counts. */
        for (int i = 0; i < 17; i++)
            fl[i] = *fls[i];
        for (int i = 0; i < 3; i++)
            sam[i] = *sams[i];
        sges = orv_obsd_list_of_sges_params;
        shutdown_max = orv_shutdown__fl_ent_max;
        shutdown_initial = orv_shutdown__fl_ent_initial;
        buckets = orv_rpc_native_svrconn_vmaddr_tree_buckets;
    }
    /* Needs an earlier save(), since the members have no initial values; CoreStart calls it after
       the module's cleanup. */
    void restore()
    {
        for (int i = 0; i < 17; i++)
            *fls[i] = fl[i];
        for (int i = 0; i < 3; i++)
            *sams[i] = sam[i];
        orv_obsd_list_of_sges_params = sges;
        /* A start leaves 13000 and 11000 here, and 128 in the bucket count. */
        orv_shutdown__fl_ent_max = shutdown_max;
        orv_shutdown__fl_ent_initial = shutdown_initial;
        orv_rpc_native_svrconn_vmaddr_tree_buckets = buckets;
    }
};
