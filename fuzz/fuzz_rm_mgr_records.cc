/*
 * Decoders of the realm-management records (storage nodes, bricksets,
 * shelves, storage managers, object groups, keys, volumes, volume paths,
 * snapshots, reconstruction and the realm root) and of the
 * configuration-database records, requests and replies alike, on arbitrary
 * bytes: the round trip of fuzz/orv_fuzz_codec.h, then a duplicate of every
 * accepted value of a type with a memory family, which encodes to the same
 * bytes and frees everything it took.
 */
#include "fuzz/orv_fuzz_codec.h"
#include "rm/common/orv_rm_mgr_ops_wire.h"
#include "rm/common/orv_rm_ops_wire.h"
#include "tests/support/orv_test_codec_family.h"

namespace {

struct fuzz_type {
    const orv_codec_desc_t *desc;
    orv_status_t (*dup)(const void *src, void **dest, size_t *size);
    void (*free)(void *rec);
};

#define FIXED(T) fuzz_type{&T##_codec_desc, nullptr, nullptr}
#define MEM(T) fuzz_type{&T##_codec_desc, orv_test_dup_of<T, T##_dup>, orv_test_free_of<T, T##_free>}

/* The order is the inputs' first byte. */
const fuzz_type types[] = {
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
};
constexpr size_t ntypes = sizeof(types) / sizeof(types[0]);

/* The largest record in memory, with room to spare. */
constexpr size_t record_room = 2048;

void check_dup(const fuzz_type &t, const uint8_t *bytes, size_t len)
{
    alignas(8) static orv_uint8_t value[record_room];
    void *block = nullptr;
    size_t block_size = 0, read = 0;
    if (orv_codec_decode(t.desc, bytes, bytes + len, value, &block, &block_size, &read) != ORV_OK)
        return;
    void *copy = nullptr;
    size_t size = 0;
    orv_fuzz_check(t.dup(value, &copy, &size) == ORV_OK && size == block_size);
    orv_otw_t *a = nullptr, *b = nullptr;
    size_t na = 0, nb = 0;
    orv_fuzz_check(orv_codec_encode(t.desc, value, &a, &na) == ORV_OK);
    orv_fuzz_check(orv_codec_encode(t.desc, copy, &b, &nb) == ORV_OK);
    orv_fuzz_check(na == read && na == nb && memcmp(a, b, na) == 0);
    orv_free(a, na, ORV_MEM_POOL_ID__ORV_MAIN);
    orv_free(b, nb, ORV_MEM_POOL_ID__ORV_MAIN);
    t.free(copy);
    orv_free(copy, t.desc->mem_size, orv_codec_pool(t.desc));
    t.free(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = (orv_sys_log_set_capture(orv_fuzz_log_sink, nullptr), true);
    (void)quiet;
    orv_fuzz_runtime();
    if (size == 0)
        return 0;
    const fuzz_type &t = types[data[0] % ntypes];
    static_assert(sizeof(orv_rm_shelf_get_rpc_res_v1_t) <= record_room, "record room");
    static_assert(sizeof(orv_rm_volume_update_rpc_args_v1_t) <= record_room, "record room");
    static_assert(sizeof(orv_rm_volume_create_rpc_args_v1_t) <= record_room, "record room");
    /* An exact-size copy so that any read past the end is caught. */
    uint8_t *in = (uint8_t *)malloc(size - 1 ? size - 1 : 1);
    memcpy(in, data + 1, size - 1);
    orv_fuzz_codec_check<record_room>(t.desc, in, size - 1);
    if (t.dup != nullptr)
        check_dup(t, in, size - 1);
    free(in);
    return 0;
}
