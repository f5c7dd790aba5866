/*
 * Decoders of the realm-management records (storage nodes, bricksets,
 * shelves, storage managers, object groups, keys, volumes, volume paths,
 * snapshots, reconstruction, the realm root, manager control, realm state, sizing,
 * backups, debug hooks, the client mode, blobs, address
 * aliases, status monitors, mounts, quotas, zombies, error
 * counts and the sweeper) and of the
 * configuration-database records, requests and replies alike, on arbitrary
 * bytes: the round trip of fuzz/orv_fuzz_codec.h, then a duplicate of every
 * accepted value of a type with a memory family, which encodes to the same
 * bytes and frees everything it took.
 */
#include "fuzz/orv_fuzz_codec.h"
#include "rm/common/orv_rm_mgr_ops_wire.h"
#include "rm/common/orv_rm_ops_wire.h"

namespace {

// Lets a row give just the type name, once, and hands it on to the shared macro that builds the
// table entry. FIXED is for record types without a memory family: an accepted value goes through
// the round trip and has no duplicate step after it. Rows 0 and 1, a status reply and a request,
// are of this sort. The preprocessor ignores namespaces, so although this stands inside one, the
// short name stays defined to the end of the file and would clash with a later macro of the same
// name.
#define FIXED(T) ORV_FUZZ_FIXED(T)
// The counterpart for types with a memory family, whose accepted values are also duplicated,
// encoded again and freed. The choice belongs to the type, not to the operation: the brick get
// request (row 1) is FIXED while its reply (row 2) is MEM, and the debug hook request is FIXED in
// v1 (row 105) but MEM in v2 (row 107). A record that gains a memory family in a new version
// therefore needs its row's macro looked at again. Add new rows at the end, from 142 on: one put
// in ahead of row 2 would make saved inputs starting with 2 decode as another type.
#define MEM(T) ORV_FUZZ_MEM(T)

/* The order is the inputs' first byte. */
const orv_fuzz_type types[] = {
    FIXED(orv_rm_mgr_status_rpc_res_t),                      /* 0 */
    FIXED(orv_rm_brick_get_rpc_args_v1_t),                   /* 1 */
    MEM(orv_rm_brick_get_rpc_res_v1_t),                      /* 2 */
    FIXED(orv_rm_brick_jettison_rpc_args_v1_t),              /* 3 */
    FIXED(orv_rm_brick_reinit_rpc_args_v1_t),                /* 4 */
    FIXED(orv_rm_brick_list_per_chunk_fast_rpc_args_v1_t),   /* 5 */
    MEM(orv_rm_brick_list_per_chunk_fast_rpc_res_v1_t),      /* 6 */
    FIXED(orv_rm_brick_request_poll_rpc_args_v1_t),          /* 7 */
    FIXED(orv_rm_realm_set_desired_ure_mode_rpc_args_v1_t),  /* 8 */
    FIXED(orv_rm_debug_brick_poll_result_set_rpc_args_v1_t), /* 9 */
    FIXED(orv_rm_brick_lookup_rpc_args_v1_t),                /* 10 */
    MEM(orv_rm_brick_lookup_rpc_res_v1_t),                   /* 11 */
    MEM(orv_rm_brick_activate_rpc_args_v1_t),                /* 12 */
    FIXED(orv_rm_brick_activate_rpc_res_v1_t),               /* 13 */
    MEM(orv_rm_brick_flags_update_rpc_args_v1_t),            /* 14 */
    MEM(orv_rm_brick_grant_addr_rpc_args_v1_t),              /* 15 */
    MEM(orv_rm_brick_update_rpc_args_v1_t),                  /* 16 */
    MEM(orv_rm_brick_update_rpc_res_v1_t),                   /* 17 */
    FIXED(orv_rm_brickset_create_rpc_args_v1_t),             /* 18 */
    FIXED(orv_rm_brickset_create_rpc_res_v1_t),              /* 19 */
    FIXED(orv_rm_brickset_delete_rpc_args_v1_t),             /* 20 */
    FIXED(orv_rm_brickset_get_rpc_args_v1_t),                /* 21 */
    FIXED(orv_rm_brickset_get_rpc_res_v1_t),                 /* 22 */
    FIXED(orv_rm_brickset_list_per_chunk_fast_rpc_args_v1_t), /* 23 */
    MEM(orv_rm_brickset_list_per_chunk_fast_rpc_res_v1_t),   /* 24 */
    FIXED(orv_rm_brickset_merge_rpc_args_v1_t),              /* 25 */
    FIXED(orv_rm_brickset_update_rpc_args_v1_t),             /* 26 */
    FIXED(orv_rm_shelf_get_rpc_args_v1_t),                   /* 27 */
    MEM(orv_rm_shelf_get_rpc_res_v1_t),                      /* 28 */
    FIXED(orv_rm_shelf_list_per_chunk_fast_rpc_args_v1_t),   /* 29 */
    MEM(orv_rm_shelf_list_per_chunk_fast_rpc_res_v1_t),      /* 30 */
    FIXED(orv_rm_shelf_update_rpc_args_v1_t),                /* 31 */
    MEM(orv_rm_configdb_delete_rpc_args_v1_t),               /* 32 */
    FIXED(orv_rm_configdb_delete_rpc_res_v1_t),              /* 33 */
    MEM(orv_rm_configdb_get_rpc_res_v1_t),                   /* 34 */
    FIXED(orv_rm_vsm_create_rpc_args_v1_t),                  /* 35 */
    FIXED(orv_rm_vsm_create_rpc_res_v1_t),                   /* 36 */
    FIXED(orv_rm_vsm_delete_rpc_args_v1_t),                  /* 37 */
    FIXED(orv_rm_vsm_restart_rpc_args_v1_t),                 /* 38 */
    FIXED(orv_rm_vsmdb_get_rpc_args_v1_t),                   /* 39 */
    MEM(orv_rm_vsmdb_get_rpc_res_v1_t),                      /* 40 */
    FIXED(orv_rm_vsmdb_get_ids_for_brick_rpc_args_v1_t),     /* 41 */
    MEM(orv_rm_vsmdb_get_ids_for_brick_rpc_res_v1_t),        /* 42 */
    FIXED(orv_rm_vsm_list_per_chunk_fast_rpc_args_v1_t),     /* 43 */
    MEM(orv_rm_vsm_list_per_chunk_fast_rpc_res_v1_t),        /* 44 */
    FIXED(orv_rm_ogroup_info_get_rpc_args_v1_t),             /* 45 */
    FIXED(orv_rm_ogroup_info_get_rpc_res_v1_t),              /* 46 */
    FIXED(orv_rm_ogroup_info_list_per_chunk_fast_rpc_args_v1_t), /* 47 */
    MEM(orv_rm_ogroup_info_list_per_chunk_fast_rpc_res_v1_t), /* 48 */
    MEM(orv_rm_get_dev_keys_rpc_args_v1_t),                  /* 49 */
    MEM(orv_rm_get_dev_keys_rpc_res_v1_t),                   /* 50 */
    MEM(orv_rm_get_ogrp_working_keys_rpc_args_v1_t),         /* 51 */
    MEM(orv_rm_get_ogrp_working_keys_rpc_res_v1_t),          /* 52 */
    MEM(orv_rm_change_ogrp_working_keys_rpc_args_v1_t),      /* 53 */
    MEM(orv_rm_change_ogrp_working_keys_rpc_res_v1_t),       /* 54 */
    MEM(orv_rm_volume_create_rpc_args_v1_t),                 /* 55 */
    FIXED(orv_rm_volume_create_rpc_res_v1_t),                /* 56 */
    FIXED(orv_rm_volume_delete_rpc_args_v1_t),               /* 57 */
    FIXED(orv_rm_volume_get_rpc_args_v1_t),                  /* 58 */
    MEM(orv_rm_volume_get_rpc_res_v1_t),                     /* 59 */
    FIXED(orv_rm_volume_list_per_chunk_fast_rpc_args_v1_t),  /* 60 */
    MEM(orv_rm_volume_list_per_chunk_fast_rpc_res_v1_t),     /* 61 */
    FIXED(orv_rm_volume_metalog_mark_missed_records_by_fm_rpc_args_v1_t), /* 62 */
    FIXED(orv_rm_volume_rename_rpc_args_v1_t),               /* 63 */
    MEM(orv_rm_volume_update_rpc_args_v1_t),                 /* 64 */
    MEM(orv_rm_volume_update_multi_rpc_args_v1_t),           /* 65 */
    MEM(orv_rm_volpath_get_rpc_res_v1_t),                    /* 66 */
    MEM(orv_rm_volpath_update_rpc_args_v1_t),                /* 67 */
    MEM(orv_rm_snapshot_create_rpc_args_v1_t),               /* 68 */
    MEM(orv_rm_snapshot_create_rpc_res_v1_t),                /* 69 */
    FIXED(orv_rm_snapshot_delete_rpc_args_v1_t),             /* 70 */
    FIXED(orv_rm_snapshot_get_clones_rpc_args_v1_t),         /* 71 */
    MEM(orv_rm_snapshot_get_clones_rpc_res_v1_t),            /* 72 */
    FIXED(orv_rm_recon_abandon_rpc_args_v1_t),               /* 73 */
    FIXED(orv_rm_fsrc_mark_rpc_args_v1_t),                   /* 74 */
    FIXED(orv_rm_fsrc_complete_rpc_args_v1_t),               /* 75 */
    FIXED(orv_rm_rehome_realm_root_rpc_args_v1_t),           /* 76 */
    FIXED(orv_rm_add_rm_rpc_args_v1_t),                      /* 77 */
    FIXED(orv_rm_add_rm_rpc_res_v1_t),                       /* 78 */
    FIXED(orv_rm_drop_rm_rpc_args_v1_t),                     /* 79 */
    FIXED(orv_rm_control_drain_blade_rpc_args_v1_t),         /* 80 */
    FIXED(orv_rm_control_move_backup_rpc_args_v1_t),         /* 81 */
    FIXED(orv_rm_control_notify_log_state_change_rpc_args_v1_t), /* 82 */
    FIXED(orv_rm_control_obtain_mgr_id_rpc_args_v1_t),       /* 83 */
    FIXED(orv_rm_control_obtain_mgr_id_rpc_res_v1_t),        /* 84 */
    FIXED(orv_rm_control_set_mgr_flags_rpc_args_v1_t),       /* 85 */
    FIXED(orv_rm_control_set_mgr_flags_rpc_res_v1_t),        /* 86 */
    FIXED(orv_rm_control_system_stop_rpc_args_v1_t),         /* 87 */
    MEM(orv_rm_control_heartbeat_rpc_args_v1_t),             /* 88 */
    FIXED(orv_rm_control_heartbeat_rpc_res_v1_t),            /* 89 */
    MEM(orv_rm_control_system_available_rpc_args_v1_t),      /* 90 */
    FIXED(orv_rm_control_system_available_rpc_res_v1_t),     /* 91 */
    FIXED(orv_rm_realm_state_get_rpc_args_v1_t),            /* 92 */
    FIXED(orv_rm_realm_state_get_rpc_res_v1_t),             /* 93 */
    FIXED(orv_rm_realm_state_get_rpc_res_v2_t),             /* 94 */
    FIXED(orv_rm_realm_state_set_rpc_args_v1_t),            /* 95 */
    FIXED(orv_rm_serialgen_rpc_args_v1_t),                  /* 96 */
    FIXED(orv_rm_serialgen_rpc_res_v1_t),                   /* 97 */
    FIXED(orv_rm_realm_log_sizing_define_rpc_args_v1_t),    /* 98 */
    FIXED(orv_rm_realm_log_sizing_get_rpc_args_v1_t),       /* 99 */
    FIXED(orv_rm_realm_log_sizing_get_rpc_res_v1_t),        /* 100 */
    FIXED(orv_rm_realm_mem_sizing_define_rpc_args_v1_t),    /* 101 */
    FIXED(orv_rm_realm_mem_sizing_get_rpc_args_v1_t),       /* 102 */
    FIXED(orv_rm_realm_mem_sizing_get_rpc_res_v1_t),        /* 103 */
    FIXED(orv_rm_backup_dbs_rpc_args_v1_t),                 /* 104 */
    FIXED(orv_rm_debug_hook_rpc_args_v1_t),                 /* 105 */
    FIXED(orv_rm_debug_hook_rpc_res_v1_t),                  /* 106 */
    MEM(orv_rm_debug_hook_rpc_args_v2_t),                   /* 107 */
    FIXED(orv_rm_debug_hook_rpc_res_v2_t),                  /* 108 */
    FIXED(orv_rm_clientmode_set_rpc_args_v1_t),             /* 109 */
    MEM(orv_rm_clientmode_set_rpc_res_v1_t),                /* 110 */
    FIXED(orv_rm_blob_get_rpc_args_v1_t),                   /* 111 */
    MEM(orv_rm_blob_get_rpc_res_v1_t),                      /* 112 */
    MEM(orv_rm_blob_set_rpc_args_v1_t),                     /* 113 */
    FIXED(orv_rm_blob_delete_rpc_args_v1_t),                /* 114 */
    MEM(orv_rm_addr_alias_get_rpc_res_v1_t),                /* 115 */
    MEM(orv_rm_addr_alias_set_rpc_args_v1_t),               /* 116 */
    FIXED(orv_rm_statd_state_get_rpc_args_v1_t),            /* 117 */
    FIXED(orv_rm_statd_state_get_rpc_res_v1_t),             /* 118 */
    FIXED(orv_rm_statd_state_set_rpc_args_v1_t),            /* 119 */
    MEM(orv_rm_statd_mon_set_rpc_args_v1_t),                /* 120 */
    FIXED(orv_rm_statd_mon_set_rpc_res_v1_t),               /* 121 */
    FIXED(orv_rm_statd_mon_list_per_chunk_fast_rpc_args_v1_t), /* 122 */
    MEM(orv_rm_statd_mon_list_per_chunk_fast_rpc_res_v1_t), /* 123 */
    MEM(orv_rm_mount_add_rpc_args_v1_t),                    /* 124 */
    MEM(orv_rm_mount_del_rpc_args_v1_t),                    /* 125 */
    MEM(orv_rm_mount_list_per_chunk_fast_rpc_args_v1_t),    /* 126 */
    MEM(orv_rm_mount_list_per_chunk_fast_rpc_res_v1_t),     /* 127 */
    FIXED(orv_rm_userquota_get_rpc_args_v1_t),              /* 128 */
    MEM(orv_rm_userquota_get_rpc_res_v1_t),                 /* 129 */
    FIXED(orv_rm_userquota_list_per_chunk_fast_rpc_args_v1_t), /* 130 */
    MEM(orv_rm_userquota_list_per_chunk_fast_rpc_res_v1_t), /* 131 */
    MEM(orv_rm_userquota_set_rpc_args_v1_t),                /* 132 */
    FIXED(orv_rm_userquota_report_log_lost_rpc_args_v1_t),  /* 133 */
    MEM(orv_rm_zombie_action_set_rpc_args_v1_t),            /* 134 */
    MEM(orv_rm_zombie_action_done_rpc_args_v1_t),           /* 135 */
    FIXED(orv_rm_zombie_list_per_chunk_fast_rpc_args_v1_t), /* 136 */
    MEM(orv_rm_zombie_list_per_chunk_fast_rpc_res_v1_t),    /* 137 */
    FIXED(orv_rm_datacc_get_error_counts_rpc_args_v1_t),    /* 138 */
    FIXED(orv_rm_datacc_get_error_counts_rpc_res_v1_t),     /* 139 */
    FIXED(orv_rm_datacc_set_error_counts_rpc_args_v1_t),    /* 140 */
    FIXED(orv_rm_sweeper_kick_rpc_args_v1_t),               /* 141 */
};

/* The largest record in memory, with room to spare. */
constexpr size_t record_room = 2048;

}  // namespace

// libFuzzer looks this function up by its plain C name, hence the extern "C", and calls it many
// times in one process. The bytes belong to the fuzzer: they may be read only during the call and
// must not be changed. Nothing is filtered here, so an empty input, which has no first byte to
// pick a row, goes on to the helper like any other. The function keeps no state of its own between
// calls, and the type table is constant, so an input's row depends on its bytes and not on earlier
// inputs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The limit is checked while compiling, so it costs nothing per input, and a record that
    // outgrows it stops the build instead of failing during a run. A size of exactly 2048 bytes
    // still passes, 2049 does not. sizeof counts the structure itself with its padding and
    // embedded arrays; memory the record merely points to is not included, so a long list held in
    // a separate block does not use up this room. This line covers the shelf get reply, row 28 of
    // the table.
    static_assert(sizeof(orv_rm_shelf_get_rpc_res_v1_t) <= record_room, "record room");
    // Covers the volume update request, row 64. Each of these assertions speaks for the one type
    // it names and says nothing about its neighbours in the table: the reply of the same operation
    // or a later version is a different type with its own size. When a row is added for a record
    // that may rival these in size, give it a line here too, so that the build compares it with
    // the limit.
    static_assert(sizeof(orv_rm_volume_update_rpc_args_v1_t) <= record_room, "record room");
    // Covers the volume create request, row 55; its reply, row 56, is a separate type. If one of
    // these three assertions fires after a field was added, raise record_room instead of dropping
    // the line: the constant is also the template argument of the call below, so the limit tested
    // here and the room given to the helper change together.
    static_assert(sizeof(orv_rm_volume_create_rpc_args_v1_t) <= record_room, "record room");
    // The room is a template argument and so has to be a compile-time constant, which is why
    // record_room is constexpr and not a plain variable. The table goes in without a count, so it
    // should stay a true array whose length is part of its type; turned into a pointer, it would
    // lose that length. The input is passed whole, selector byte included: one starting with 28
    // exercises the shelf get reply on the bytes after it. The helper's result goes back to
    // libFuzzer unchanged.
    return orv_fuzz_types_with_copies<record_room>(types, data, size);
}
