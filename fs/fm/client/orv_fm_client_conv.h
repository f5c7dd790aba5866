/*
 * The conversion layer between the client core's version-independent
 * records and the file-manager protocol's wire records of each version.
 *
 * A version-independent record holds the fields of the operation's newest
 * wire record, in the same order and under the same names, except that a
 * callback address list is a pointer to a network address list, a storage
 * attribute set a pointer to a storage-manager attribute set, an
 * `attr_spec` a pointer (or null), and a result starts with a zero word
 * before the status. A field an older version lacks is neither sent nor
 * written (the caller's value stays); an owned array an older version
 * lacks is left empty, so the result's free never frees a foreign block.
 *
 * Ownership: the arguments are the caller's and never changed, but for
 * the attribute lists' scratch area the wire set's view needs. A wire
 * argument record shares every counted array with the arguments and owns
 * only the address array the conversion built (freed by the args free
 * hook). Every out-of-line part of a result is a fresh copy owned by the
 * result and released by orv_fm_<operation>_res_free; a failed result
 * conversion leaves the result owning nothing.
 *
 * Each operation has a table of hooks indexed by protocol version (index 0
 * unused), whose entries the call profiles name.
 */
#pragma once

#include "common/orv_types.h"
#include "fs/fm/common/orv_fm_ops_marshall_wire.h"
#include "gen_cli/orv_gen_cli.h"
#include "net/orv_net_mem.h"
#include "storage/sm/common/orv_sm_attr_conv.h"

/* ---- storage-manager attribute sets ---- */

/* The storage-manager attribute set belongs to the storage-manager layer;
 * this layer only hands it to that layer's conversions, reached through
 * orv_fm_client_sm_attr_ops (by default those conversions; a null entry
 * cannot convert a named set: 1). */
typedef struct orv_sm_attr_set_s orv_sm_attr_set_t;
typedef struct orv_fm_client_sm_attr_ops_s {
    /* The wire form of set (written whole), a view of the set's records
     * whose list records lie in lists (the argument record's). */
    orv_status_t (*to_stor)(const orv_sm_attr_set_t *set, orv_stor_attr_set_v1_t *out,
                            orv_sm_attr_stor_lists_t *lists);
    /* Fills set from the wire form (attribute kind 1). */
    orv_status_t (*from_stor)(const orv_stor_attr_set_v1_t *in, orv_sm_attr_set_t *set);
} orv_fm_client_sm_attr_ops_t;
extern orv_fm_client_sm_attr_ops_t orv_fm_client_sm_attr_ops;

/* ---- the hooks of one (operation, version) ---- */

typedef struct orv_fm_conv_hooks_s {
    orv_gen_cli_args_to_rpc_proc_t args_to_rpc; /* (args, wire args written whole) */
    orv_gen_cli_rpc_to_res_proc_t rpc_to_res;   /* (wire res, res) */
    orv_gen_cli_rpc_free_proc_t args_rpc_free;  /* frees the wire args' address array */
    orv_gen_cli_rpc_free_proc_t res_rpc_free;   /* frees the wire res' out-of-line parts */
} orv_fm_conv_hooks_t;

/* ---- get-read-capability (versions 1 to 7) ---- */

typedef struct orv_fm_obj_get_r_capability_args_s {
    orv_mgr_id_t target_mgr;
    orv_fm_obj_get_r_capability_flags_t flags;
    orv_stor_obj_id_t obj_id;
    orv_sm_obj_map_hint_t map_hint;
    orv_fm_cb_type_t desired_cb_type;
    orv_fm_cb_break_version_t max_break_version;
    orv_fm_cb_client_handle_t cb_client_handle;
    const orv_net_addr_list_t *cb_addrs; /* null: an empty array */
    orv_fm_cb_id_t callback_id;
    const orv_stor_attr_spec_t *attr_spec; /* null: all zero */
} orv_fm_obj_get_r_capability_args_t;

typedef struct orv_fm_obj_get_r_capability_res_s {
    orv_uint32_t zero;
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_mgr_id_t mgr_id;
    orv_fm_cb_id_t callback_id;
    orv_fm_cb_type_t callback_type;
    orv_fm_cb_client_handle_t cb_client_handle;
    orv_timespec_t cb_expiration_time;
    orv_sm_attr_set_t *attrs; /* the caller's, or null: the attributes are dropped */
    orv_uint32_t perm_word1;
    orv_uint32_t perm_word2;
    orv_sm_map_cap_t map_cap; /* map and secs owned */
} orv_fm_obj_get_r_capability_res_t;

extern const orv_fm_conv_hooks_t orv_fm_obj_get_r_capability_conv[8];
/* Frees the capability array and the full map and clears both; 0. */
orv_status_t orv_fm_obj_get_r_capability_res_free(orv_fm_obj_get_r_capability_res_t *res);

/* ---- start-write (versions 1 to 6) ---- */

typedef struct orv_fm_obj_start_write_args_s {
    orv_mgr_id_t target_mgr;
    orv_stor_obj_id_t obj_id;
    orv_sm_obj_map_hint_t map_hint;
    orv_stor_offset_t offset;
    orv_stor_len_t length;
    orv_fm_obj_start_write_flags_t flags;
    orv_timespec_t client_time;
    orv_timespec_t max_exp_time;
    orv_fm_cb_id_t callback_id;
    const orv_stor_attr_spec_t *attr_spec;
} orv_fm_obj_start_write_args_t;

typedef struct orv_fm_obj_start_write_res_s {
    orv_uint32_t zero;
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_mgr_id_t mgr_id;
    orv_fm_obj_start_write_res_flags_t flags;
    orv_fm_write_id_t write_id;
    orv_timespec_t write_exp_time;
    orv_stor_offset_t offset;
    orv_stor_len_t length;
    orv_fm_cb_type_t new_callback_type;
    orv_stor_delta_len_t delta_cap_used;
    orv_acl_permission_t ident_perms;
    orv_sm_attr_set_t *attrs;
    orv_sm_map_cap_t map_cap;
} orv_fm_obj_start_write_res_t;

extern const orv_fm_conv_hooks_t orv_fm_obj_start_write_conv[7];
orv_status_t orv_fm_obj_start_write_res_free(orv_fm_obj_start_write_res_t *res);

/* ---- end-write (versions 1 to 3) ---- */

typedef struct orv_fm_obj_end_write_args_s {
    orv_mgr_id_t target_mgr;
    orv_uint32_t end_write_type; /* 1: elem; else elems */
    orv_fm_obj_end_write_element_args_t elem;
    orv_fm_obj_end_write_element_args_a elems; /* shared with the wire record */
} orv_fm_obj_end_write_args_t;

typedef struct orv_fm_obj_end_write_res_s {
    orv_uint32_t zero;
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_mgr_id_t mgr_id;
    orv_status_t elem_status;
    orv_stor_delta_len_t elem_delta_cap_used;
    orv_uint32_t elem_res_flags;                     /* versions 1, 2: untouched */
    orv_fm_obj_end_write_element_res_a elem_results; /* owned */
    orv_fm_obj_end_write_res_flags_a res_flags;      /* owned; versions 1, 2: empty */
} orv_fm_obj_end_write_res_t;

extern const orv_fm_conv_hooks_t orv_fm_obj_end_write_conv[4];
orv_status_t orv_fm_obj_end_write_res_free(orv_fm_obj_end_write_res_t *res);

/* ---- file, special-file and directory create ---- */

typedef struct orv_fm_file_create_args_s {
    orv_mgr_id_t target_mgr;
    orv_stor_obj_id_t dir_id;
    orv_sm_obj_map_hint_t dir_map_hint;
    orv_file_name_a name;
    const orv_sm_attr_set_t *attr_set; /* null: an all-zero wire set */
    orv_fm_cb_id_t dir_callback_id;
    orv_fs_ace_a aces; /* shared with the wire record */
    orv_uint32_t val1; /* versions 7 to 9 */
    orv_sm_attr_stor_lists_t attr_lists; /* the wire set's list records (scratch) */
} orv_fm_file_create_args_t;

typedef struct orv_fm_file_create_special_args_s {
    orv_mgr_id_t target_mgr;
    orv_stor_obj_id_t dir_id;
    orv_sm_obj_map_hint_t dir_map_hint;
    orv_file_name_a name;
    const orv_sm_attr_set_t *attr_set;
    orv_fm_cb_id_t dir_callback_id;
    orv_fs_ace_a aces;
    orv_fs_file_special_t file_special;
    orv_uint32_t val1; /* versions 6, 7 */
    orv_sm_attr_stor_lists_t attr_lists;
} orv_fm_file_create_special_args_t;

/* Directory create has the file create's arguments (val1: versions 5, 6). */
typedef orv_fm_file_create_args_t orv_fm_dir_create_args_t;

/* The results of the three creates; dir_ent_info is file create's only
 * (version 1 leaves it untouched). They own nothing. */
typedef struct orv_fm_file_create_res_s {
    orv_uint32_t zero;
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_mgr_id_t mgr_id;
    orv_stor_obj_id_t obj_id;
    orv_sm_obj_map_hint_t obj_map_hint;
    orv_uint64_t dir_ent_offset;
    orv_timespec_t dir_mod_time;
    orv_uint64_t val1;
    orv_fm_dir_ent_info_v1_t dir_ent_info;
} orv_fm_file_create_res_t;

typedef struct orv_fm_dir_create_res_s {
    orv_uint32_t zero;
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_mgr_id_t mgr_id;
    orv_stor_obj_id_t obj_id;
    orv_sm_obj_map_hint_t obj_map_hint;
    orv_uint64_t dir_ent_offset;
    orv_timespec_t dir_mod_time;
    orv_uint64_t val1;
} orv_fm_dir_create_res_t;
typedef orv_fm_dir_create_res_t orv_fm_file_create_special_res_t;

extern const orv_fm_conv_hooks_t orv_fm_file_create_conv[10];
extern const orv_fm_conv_hooks_t orv_fm_dir_create_conv[7];
extern const orv_fm_conv_hooks_t orv_fm_file_create_special_conv[8];

/* ---- naming, directory, callback and report operations ----
 * Records without address lists, attribute sets or `attr_spec` are the
 * newest wire argument record itself. */

typedef orv_fm_file_delete_rpc_args_v4_t orv_fm_file_delete_args_t;
typedef struct orv_fm_file_delete_res_s {
    orv_uint32_t zero;
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_mgr_id_t mgr_id;
    orv_uint32_t val1;
    orv_uint64_t dir_ent_offset;
    orv_timespec_t dir_mod_time;
    orv_uint64_t val2;
    orv_fm_reply_serial_t obj_reply_serial;
    orv_uint64_t obj_link_count;
    orv_uint8_t obj_deleted;
} orv_fm_file_delete_res_t;
extern const orv_fm_conv_hooks_t orv_fm_file_delete_conv[5];

typedef orv_fm_dir_delete_rpc_args_v4_t orv_fm_dir_delete_args_t;
typedef struct orv_fm_dir_delete_res_s {
    orv_uint32_t zero;
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_mgr_id_t mgr_id;
    orv_uint32_t val1;
    orv_uint64_t dir_ent_offset;
    orv_timespec_t dir_mod_time;
    orv_uint64_t val2;
    orv_fm_reply_serial_t obj_reply_serial;
    orv_uint64_t obj_link_count;
    orv_uint8_t obj_deleted;
} orv_fm_dir_delete_res_t;
extern const orv_fm_conv_hooks_t orv_fm_dir_delete_conv[5];

typedef orv_fm_obj_link_rpc_args_v2_t orv_fm_obj_link_args_t;
typedef struct orv_fm_obj_link_res_s {
    orv_uint32_t zero;
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_mgr_id_t mgr_id;
    orv_uint64_t dir_ent_offset;
    orv_timespec_t dir_mod_time;
    orv_uint64_t val1;
} orv_fm_obj_link_res_t;
extern const orv_fm_conv_hooks_t orv_fm_obj_link_conv[3];

typedef struct orv_fm_obj_setattr_args_s {
    orv_mgr_id_t target_mgr;
    orv_stor_obj_id_t obj_id;
    orv_sm_obj_map_hint_t map_hint;
    const orv_sm_attr_set_t *attr_set; /* null: an all-zero wire set */
    orv_fm_cb_id_t callback_id;
    orv_fs_ace_a aces;
    orv_fm_obj_setattr_acl_mode_t acl_mode;
    orv_uint32_t acl_arg;
    const orv_stor_attr_spec_t *attr_spec; /* null: all zero */
    orv_sm_attr_stor_lists_t attr_lists; /* the wire set's list records (scratch) */
} orv_fm_obj_setattr_args_t;
typedef struct orv_fm_obj_setattr_res_s {
    orv_uint32_t zero;
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_mgr_id_t mgr_id;
    orv_fm_obj_setattr_res_flags_t flags;
    orv_sm_attr_set_t *attr_set; /* the caller's, or null */
    orv_stor_delta_len_t delta_cap_used;
    orv_fm_cb_type_t new_callback_type;
} orv_fm_obj_setattr_res_t;
extern const orv_fm_conv_hooks_t orv_fm_obj_setattr_conv[5];

typedef struct orv_fm_cancel_all_callbacks_args_s {
    orv_mgr_id_t target_mgr;
    const orv_net_addr_list_t *cb_addrs; /* null: an empty array */
    orv_uint32_t flags;
} orv_fm_cancel_all_callbacks_args_t;
typedef struct orv_fm_cancel_all_callbacks_res_s {
    orv_uint32_t zero;
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
} orv_fm_cancel_all_callbacks_res_t;
extern const orv_fm_conv_hooks_t orv_fm_cancel_all_callbacks_conv[5];

typedef orv_fm_cancel_callback_rpc_args_v1_t orv_fm_cancel_callback_args_t;
typedef struct orv_fm_cancel_callback_res_s {
    orv_uint32_t zero;
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_mgr_id_t mgr_id;
} orv_fm_cancel_callback_res_t;
extern const orv_fm_conv_hooks_t orv_fm_cancel_callback_conv[2];

typedef orv_fm_cancel_callback_multi_rpc_args_v1_t orv_fm_cancel_callback_multi_args_t;
typedef struct orv_fm_cancel_callback_multi_res_s {
    orv_uint32_t zero;
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_mgr_id_t mgr_id;
} orv_fm_cancel_callback_multi_res_t;
extern const orv_fm_conv_hooks_t orv_fm_cancel_callback_multi_conv[2];

typedef orv_fm_rename_rpc_args_v5_t orv_fm_rename_args_t;
typedef struct orv_fm_rename_res_s {
    orv_uint32_t zero;
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_mgr_id_t mgr_id;
    orv_fm_reply_serial_t target_reply_serial;
    orv_uint64_t target_link_count;
    orv_uint32_t val1;
    orv_fm_reply_serial_t reply_serial3;
    orv_timespec_t obj_ctime;
    orv_uint8_t target_deleted;
    orv_uint32_t val2;
    orv_uint32_t val3;
    orv_uint32_t val4;
    orv_uint32_t val5;
} orv_fm_rename_res_t;
extern const orv_fm_conv_hooks_t orv_fm_rename_conv[6];

typedef orv_fm_renew_callback_rpc_args_v2_t orv_fm_renew_callback_args_t;
typedef struct orv_fm_renew_callback_res_s {
    orv_uint32_t zero;
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_mgr_id_t mgr_id;
    orv_fm_cb_type_t callback_type;
    orv_timespec_t cb_exp_time;
    orv_fm_renew_callback_res_flags_t flags;
} orv_fm_renew_callback_res_t;
extern const orv_fm_conv_hooks_t orv_fm_renew_callback_conv[3];

typedef orv_fm_id_identity_translate_rpc_args_v1_t orv_fm_id_identity_translate_args_t;
typedef struct orv_fm_id_identity_translate_res_s {
    orv_uint32_t zero;
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_mgr_id_t mgr_id;
    orv_identity_t identity;
} orv_fm_id_identity_translate_res_t;
extern const orv_fm_conv_hooks_t orv_fm_id_identity_translate_conv[2];

typedef orv_fm_ogroup_info_get_rpc_args_v1_t orv_fm_ogroup_info_get_args_t;
typedef struct orv_fm_ogroup_info_get_res_s {
    orv_uint32_t zero;
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_stor_obj_id_grp_only_t ogroup_id;
    orv_volume_id_t vol_id;
    orv_timespec_t snaptime;
} orv_fm_ogroup_info_get_res_t;
extern const orv_fm_conv_hooks_t orv_fm_ogroup_info_get_conv[2];

typedef orv_fm_lookup_rpc_args_v7_t orv_fm_lookup_args_t;
typedef struct orv_fm_lookup_res_s {
    orv_uint32_t zero;
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_mgr_id_t mgr_id;
    orv_stor_obj_id_t obj_id;
    orv_sm_obj_map_hint_t map_hint;
    orv_uint64_t val1;
    orv_uint64_t val2;
    orv_uint32_t val3;
    orv_uint32_t val4;
    orv_uint32_t val5;
    orv_uint32_t val6;
    orv_uint32_t val7;
} orv_fm_lookup_res_t;
extern const orv_fm_conv_hooks_t orv_fm_lookup_conv[8];

typedef orv_fm_dir_check_rpc_args_v2_t orv_fm_dir_check_args_t;
typedef struct orv_fm_dir_check_res_s {
    orv_uint32_t zero;
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_mgr_id_t mgr_id;
    orv_uint8_t dir_ok;
    orv_uint8_t transient_only;
} orv_fm_dir_check_res_t;
extern const orv_fm_conv_hooks_t orv_fm_dir_check_conv[3];

typedef orv_fm_obj_update_map_hint_rpc_args_v1_t orv_fm_obj_update_map_hint_args_t;
typedef struct orv_fm_obj_update_map_hint_res_s {
    orv_uint32_t zero;
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_mgr_id_t mgr_id;
    orv_sm_obj_map_hint_t map_hint;
    orv_uint64_t val1;
    orv_uint64_t val2;
    orv_uint64_t val3;
} orv_fm_obj_update_map_hint_res_t;
extern const orv_fm_conv_hooks_t orv_fm_obj_update_map_hint_conv[2];

typedef orv_fm_dir_update_ent_map_hint_rpc_args_v1_t orv_fm_dir_update_ent_map_hint_args_t;
typedef struct orv_fm_dir_update_ent_map_hint_res_s {
    orv_uint32_t zero;
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_mgr_id_t mgr_id;
    orv_sm_obj_map_hint_t map_hint;
    orv_uint64_t val1;
    orv_uint64_t val2;
} orv_fm_dir_update_ent_map_hint_res_t;
extern const orv_fm_conv_hooks_t orv_fm_dir_update_ent_map_hint_conv[2];

typedef orv_fm_dir_compact_rpc_args_v1_t orv_fm_dir_compact_args_t;
typedef struct orv_fm_dir_compact_res_s {
    orv_uint32_t zero;
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_mgr_id_t mgr_id;
} orv_fm_dir_compact_res_t;
extern const orv_fm_conv_hooks_t orv_fm_dir_compact_conv[2];

typedef struct orv_fm_obj_report_parity_args_s {
    orv_mgr_id_t target_mgr;
    orv_stor_obj_id_t obj_id;
    orv_sm_obj_map_hint_t map_hint;
    orv_uint64_t val1;
    orv_uint64_t val2;
    orv_uint32_t val3;
    orv_uint64_t val4;
    const orv_net_addr_list_t *net_addrs; /* null: an empty array */
    orv_sm_report_parity_comp_a parity_comps;
} orv_fm_obj_report_parity_args_t;
typedef struct orv_fm_obj_report_parity_res_s {
    orv_uint32_t zero;
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_mgr_id_t mgr_id;
} orv_fm_obj_report_parity_res_t;
extern const orv_fm_conv_hooks_t orv_fm_obj_report_parity_conv[3];

typedef orv_fm_obj_report_io_error_rpc_args_v1_t orv_fm_obj_report_io_error_args_t;
typedef struct orv_fm_obj_report_io_error_res_s {
    orv_uint32_t zero;
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_mgr_id_t mgr_id;
} orv_fm_obj_report_io_error_res_t;
extern const orv_fm_conv_hooks_t orv_fm_obj_report_io_error_conv[2];

typedef orv_fm_userquota_get_rpc_args_v1_t orv_fm_userquota_get_args_t;
typedef struct orv_fm_userquota_get_res_s {
    orv_uint32_t zero;
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_mgr_id_t mgr_id;
    orv_sm_userquota_info_a quota_infos; /* owned */
} orv_fm_userquota_get_res_t;
extern const orv_fm_conv_hooks_t orv_fm_userquota_get_conv[2];
/* Frees the owned array and clears it; 0. */
orv_status_t orv_fm_userquota_get_res_free(orv_fm_userquota_get_res_t *res);

typedef orv_fm_readdir_rpc_args_v1_t orv_fm_readdir_args_t;
typedef struct orv_fm_readdir_res_s {
    orv_uint32_t zero;
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_mgr_id_t mgr_id;
    orv_uint32_t val1;
    orv_fm_readdir_ent_a entries; /* owned */
} orv_fm_readdir_res_t;
extern const orv_fm_conv_hooks_t orv_fm_readdir_conv[2];
/* Frees the owned array and clears it; 0. */
orv_status_t orv_fm_readdir_res_free(orv_fm_readdir_res_t *res);

