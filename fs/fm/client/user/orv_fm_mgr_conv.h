/*
 * Conversion hooks of the file manager's management operation set: the
 * callers' version-independent records and the wire records of each
 * (operation, version) pair.
 *
 * An argument record has the fields of the operation's version-1 request
 * (debug: one record for both versions), except that dir_create_volume_root
 * points at a storage-manager attribute set (with a scratch area for the
 * view of it that the request carries) and obj_update_parent_info at an
 * attr_spec, both may be null. A result starts with
 * `version` (0 after a conversion; the generic client stores the call's
 * version) and `status` (the reply's), then the reply's fields in its
 * order; debug adds `v2_word` (version 2 only) and owns a copy of the
 * reply's buffer, obj_update_parent_info points at the caller's attribute
 * set (null: the attributes are dropped).
 *
 * Ownership: a request owns nothing (arrays are the caller's, shared), so
 * every argument-free hook is empty; the replies of debug and
 * obj_update_parent_info own one block each, released by their reply-free
 * hooks. The hooks take the generic client's untyped records.
 */
#pragma once

#include "common/orv_types.h"
#include "fs/fm/common/orv_fm_mgr_ops_marshall_wire.h"
#include "storage/sm/common/orv_sm_attr_conv.h"

/* ---- arguments ---- */

typedef orv_fm_notify_new_volume_info_rpc_args_v1_t orv_fm_notify_new_volume_info_args_t;
typedef orv_fm_notify_ogroup_deleted_rpc_args_v1_t orv_fm_notify_ogroup_deleted_args_t;
typedef orv_fm_dir_create_realm_root_rpc_args_v1_t orv_fm_dir_create_realm_root_args_t;
typedef orv_fm_debug_rpc_args_v1_t orv_fm_debug_args_t;
typedef orv_fm_dir_delete_volume_root_rpc_args_v1_t orv_fm_dir_delete_volume_root_args_t;
typedef orv_fm_obj_recall_caps_rpc_args_v1_t orv_fm_obj_recall_caps_args_t;
typedef orv_fm_set_defer_delete_enable_rpc_args_v1_t orv_fm_set_defer_delete_enable_args_t;
typedef orv_fm_set_defer_dir_write_enable_rpc_args_v1_t orv_fm_set_defer_dir_write_enable_args_t;
typedef orv_fm_dir_batch_sync_all_rpc_args_v1_t orv_fm_dir_batch_sync_all_args_t;
typedef orv_fm_config_get_rpc_args_v1_t orv_fm_config_get_args_t;
typedef orv_fm_dir_flush_for_fsrc_rpc_args_v1_t orv_fm_dir_flush_for_fsrc_args_t;
typedef orv_fm_obj_attrs_updated_rpc_args_v1_t orv_fm_obj_attrs_updated_args_t;
typedef orv_fm_volume_flush_dirs_rpc_args_v1_t orv_fm_volume_flush_dirs_args_t;

typedef struct orv_fm_dir_create_volume_root_args_s {
    orv_mgr_id_t mgr_id;
    orv_stor_obj_id_t obj_id;
    orv_file_name_a name;
    orv_sm_attr_set_t *attrs;              /* null: an all-zero set */
    orv_sm_attr_stor_lists_t attr_scratch; /* the list records the request's set points at */
    orv_uint64_t value1;
    orv_fs_ace_a aces; /* the caller's entries: the request shares them */
    orv_uint64_t value2, value3;
    orv_uint32_t value4, value5, value6;
    orv_uint64_t value7, value8;
    orv_uint32_t value9, value10;
    orv_uint64_t value11, value12;
} orv_fm_dir_create_volume_root_args_t;

typedef struct orv_fm_obj_update_parent_info_args_s {
    orv_mgr_id_t mgr_id;
    orv_stor_obj_id_t obj_id;
    orv_sm_obj_map_hint_t map_hint;
    orv_stor_attr_idx_t index_num;
    orv_fs_parent_info_t parent_info;
    orv_uint32_t value1, value2;
    orv_fm_cb_id_t callback_id;
    orv_fm_obj_update_parent_info_flags_t flags;
    const orv_stor_attr_spec_t *attr_spec; /* null: an all-zero attr_spec */
} orv_fm_obj_update_parent_info_args_t;

/* ---- results ---- */

/* The results of status and reply serial alone. */
typedef struct orv_fm_mgr_status_res_s {
    orv_uint32_t version;
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
} orv_fm_mgr_status_res_t;
typedef orv_fm_mgr_status_res_t orv_fm_notify_ogroup_deleted_res_t;
typedef orv_fm_mgr_status_res_t orv_fm_set_defer_delete_enable_res_t;
typedef orv_fm_mgr_status_res_t orv_fm_volume_flush_dirs_res_t;

typedef struct orv_fm_obj_update_parent_info_res_s {
    orv_uint32_t version;
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_uint64_t value1;
    orv_sm_attr_set_t *attrs;    /* the caller's, set before the call; null: attributes dropped */
    orv_uint8_t attr_spare[48];  /* never read or written by the conversions */
    orv_sm_obj_map_hint_t map_hint;
    orv_stor_attr_idx_t index_num;
    orv_uint8_t obj_deleted;
    orv_uint8_t obj_modified;
    orv_fm_cb_type_t new_callback_type;
} orv_fm_obj_update_parent_info_res_t;

typedef struct orv_fm_notify_new_volume_info_res_s {
    orv_uint32_t version;
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_fm_notify_new_volume_info_res_flags_t res_flags;
} orv_fm_notify_new_volume_info_res_t;

typedef struct orv_fm_dir_create_realm_root_res_s {
    orv_uint32_t version;
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_stor_obj_id_t obj_id;
    orv_uint32_t value1, value2;
    orv_uint64_t value3;
} orv_fm_dir_create_realm_root_res_t;

typedef struct orv_fm_debug_res_s {
    orv_uint32_t version;
    orv_status_t status;
    orv_uint32_t v2_word; /* version 2 replies only; version 1 leaves it */
    orv_fm_reply_serial_t reply_serial;
    orv_uint64_t value;
    orv_fm_debug_buf_t debug_buf; /* owned: orv_fm_debug_res_free */
} orv_fm_debug_res_t;

typedef struct orv_fm_dir_create_volume_root_res_s {
    orv_uint32_t version;
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_uint64_t value1;
    orv_stor_obj_id_t obj_id;
    orv_uint64_t value2;
    orv_uint32_t value3, value4;
    orv_uint64_t value5;
    orv_uint32_t value6, value7, value8, value9, value10, value11;
    orv_sm_obj_map_hint_t map_hint;
} orv_fm_dir_create_volume_root_res_t;

typedef struct orv_fm_dir_delete_volume_root_res_s {
    orv_uint32_t version;
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_uint64_t value1, value2;
    orv_uint32_t value3, value4;
} orv_fm_dir_delete_volume_root_res_t;

/* obj_recall_caps and dir_flush_for_fsrc. */
typedef struct orv_fm_obj_recall_caps_res_s {
    orv_uint32_t version;
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_uint64_t value1;
    orv_uint32_t value2;
} orv_fm_obj_recall_caps_res_t;
typedef orv_fm_obj_recall_caps_res_t orv_fm_dir_flush_for_fsrc_res_t;

/* set_defer_dir_write_enable and dir_batch_sync_all. */
typedef struct orv_fm_set_defer_dir_write_enable_res_s {
    orv_uint32_t version;
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_uint8_t value1;
} orv_fm_set_defer_dir_write_enable_res_t;
typedef orv_fm_set_defer_dir_write_enable_res_t orv_fm_dir_batch_sync_all_res_t;

typedef struct orv_fm_config_get_res_s {
    orv_uint32_t version;
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_net_subnet_ipv4_v1_t subnet;
    orv_uint32_t config[26];
    orv_uint8_t flag1, flag2;
} orv_fm_config_get_res_t;

typedef struct orv_fm_obj_attrs_updated_res_s {
    orv_uint32_t version;
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_uint64_t value1;
} orv_fm_obj_attrs_updated_res_t;

/* Frees the block of the result's debug buffer (the record stays). */
void orv_fm_debug_res_free(orv_fm_debug_res_t *res);

/* ---- the hooks, four per (operation, version) ----
 * args_to_rpc (the caller's arguments, the request to fill): 0, or for
 * dir_create_volume_root the attribute set's conversion status (the
 * request's set zero, the fields after it unwritten). rpc_to_res (the
 * reply, the caller's result): 0, or for obj_update_parent_info the
 * attribute conversion's status (what it allocated in the caller's set
 * freed, the fields after the set unwritten), for debug 5 or 2030 (the
 * result's buffer as it was). The free hooks release what the wire record
 * owns. */
orv_status_t orv_fm_obj_update_parent_info_args_to_rpc_v1(void *args, void *rpc_args);
orv_status_t orv_fm_obj_update_parent_info_rpc_v1_to_res(void *rpc_res, void *res);
void orv_fm_obj_update_parent_info_args_rpc_v1_free(void *rpc_args);
void orv_fm_obj_update_parent_info_res_rpc_v1_free(void *rpc_res);
orv_status_t orv_fm_notify_new_volume_info_args_to_rpc_v1(void *args, void *rpc_args);
orv_status_t orv_fm_notify_new_volume_info_rpc_v1_to_res(void *rpc_res, void *res);
void orv_fm_notify_new_volume_info_args_rpc_v1_free(void *rpc_args);
void orv_fm_notify_new_volume_info_res_rpc_v1_free(void *rpc_res);
orv_status_t orv_fm_notify_ogroup_deleted_args_to_rpc_v1(void *args, void *rpc_args);
orv_status_t orv_fm_notify_ogroup_deleted_rpc_v1_to_res(void *rpc_res, void *res);
void orv_fm_notify_ogroup_deleted_args_rpc_v1_free(void *rpc_args);
void orv_fm_notify_ogroup_deleted_res_rpc_v1_free(void *rpc_res);
orv_status_t orv_fm_dir_create_realm_root_args_to_rpc_v1(void *args, void *rpc_args);
orv_status_t orv_fm_dir_create_realm_root_rpc_v1_to_res(void *rpc_res, void *res);
void orv_fm_dir_create_realm_root_args_rpc_v1_free(void *rpc_args);
void orv_fm_dir_create_realm_root_res_rpc_v1_free(void *rpc_res);
orv_status_t orv_fm_debug_args_to_rpc_v1(void *args, void *rpc_args);
orv_status_t orv_fm_debug_rpc_v1_to_res(void *rpc_res, void *res);
void orv_fm_debug_args_rpc_v1_free(void *rpc_args);
void orv_fm_debug_res_rpc_v1_free(void *rpc_res);
orv_status_t orv_fm_debug_args_to_rpc_v2(void *args, void *rpc_args);
orv_status_t orv_fm_debug_rpc_v2_to_res(void *rpc_res, void *res);
void orv_fm_debug_args_rpc_v2_free(void *rpc_args);
void orv_fm_debug_res_rpc_v2_free(void *rpc_res);
orv_status_t orv_fm_dir_create_volume_root_args_to_rpc_v1(void *args, void *rpc_args);
orv_status_t orv_fm_dir_create_volume_root_rpc_v1_to_res(void *rpc_res, void *res);
void orv_fm_dir_create_volume_root_args_rpc_v1_free(void *rpc_args);
void orv_fm_dir_create_volume_root_res_rpc_v1_free(void *rpc_res);
orv_status_t orv_fm_dir_delete_volume_root_args_to_rpc_v1(void *args, void *rpc_args);
orv_status_t orv_fm_dir_delete_volume_root_rpc_v1_to_res(void *rpc_res, void *res);
void orv_fm_dir_delete_volume_root_args_rpc_v1_free(void *rpc_args);
void orv_fm_dir_delete_volume_root_res_rpc_v1_free(void *rpc_res);
orv_status_t orv_fm_obj_recall_caps_args_to_rpc_v1(void *args, void *rpc_args);
orv_status_t orv_fm_obj_recall_caps_rpc_v1_to_res(void *rpc_res, void *res);
void orv_fm_obj_recall_caps_args_rpc_v1_free(void *rpc_args);
void orv_fm_obj_recall_caps_res_rpc_v1_free(void *rpc_res);
orv_status_t orv_fm_set_defer_delete_enable_args_to_rpc_v1(void *args, void *rpc_args);
orv_status_t orv_fm_set_defer_delete_enable_rpc_v1_to_res(void *rpc_res, void *res);
void orv_fm_set_defer_delete_enable_args_rpc_v1_free(void *rpc_args);
void orv_fm_set_defer_delete_enable_res_rpc_v1_free(void *rpc_res);
orv_status_t orv_fm_set_defer_dir_write_enable_args_to_rpc_v1(void *args, void *rpc_args);
orv_status_t orv_fm_set_defer_dir_write_enable_rpc_v1_to_res(void *rpc_res, void *res);
void orv_fm_set_defer_dir_write_enable_args_rpc_v1_free(void *rpc_args);
void orv_fm_set_defer_dir_write_enable_res_rpc_v1_free(void *rpc_res);
orv_status_t orv_fm_dir_batch_sync_all_args_to_rpc_v1(void *args, void *rpc_args);
orv_status_t orv_fm_dir_batch_sync_all_rpc_v1_to_res(void *rpc_res, void *res);
void orv_fm_dir_batch_sync_all_args_rpc_v1_free(void *rpc_args);
void orv_fm_dir_batch_sync_all_res_rpc_v1_free(void *rpc_res);
orv_status_t orv_fm_config_get_args_to_rpc_v1(void *args, void *rpc_args);
orv_status_t orv_fm_config_get_rpc_v1_to_res(void *rpc_res, void *res);
void orv_fm_config_get_args_rpc_v1_free(void *rpc_args);
void orv_fm_config_get_res_rpc_v1_free(void *rpc_res);
orv_status_t orv_fm_dir_flush_for_fsrc_args_to_rpc_v1(void *args, void *rpc_args);
orv_status_t orv_fm_dir_flush_for_fsrc_rpc_v1_to_res(void *rpc_res, void *res);
void orv_fm_dir_flush_for_fsrc_args_rpc_v1_free(void *rpc_args);
void orv_fm_dir_flush_for_fsrc_res_rpc_v1_free(void *rpc_res);
orv_status_t orv_fm_obj_attrs_updated_args_to_rpc_v1(void *args, void *rpc_args);
orv_status_t orv_fm_obj_attrs_updated_rpc_v1_to_res(void *rpc_res, void *res);
void orv_fm_obj_attrs_updated_args_rpc_v1_free(void *rpc_args);
void orv_fm_obj_attrs_updated_res_rpc_v1_free(void *rpc_res);
orv_status_t orv_fm_volume_flush_dirs_args_to_rpc_v1(void *args, void *rpc_args);
orv_status_t orv_fm_volume_flush_dirs_rpc_v1_to_res(void *rpc_res, void *res);
void orv_fm_volume_flush_dirs_args_rpc_v1_free(void *rpc_args);
void orv_fm_volume_flush_dirs_res_rpc_v1_free(void *rpc_res);
