/*
 * The file-manager trace decoder's shared pieces: the 48-byte head of
 * every record, the object triple its records store, the table of the 139
 * layouts (type, name, size, printer) and the helpers of the printers.
 * The records are the file manager's (little-endian, natural alignment);
 * each printer copies its record into an aligned local one before it
 * reads it, and a compact layout prints by filling its full layout's
 * record and calling that printer.
 */
#pragma once

#include <string.h>

#include "common/orv_identity_types.h"
#include "common/orv_net_addr_types.h"
#include "common/orv_trace_format.h"
#include "common/orv_types_wire.h"
#include "utils/trace/orv_logsift.h"

typedef struct orv_fmm_tracerec_hdr_s {
    orv_trace_rec_header_t hdr; /* event: the layout type */
    orv_uint32_t event_code;    /* the file manager's event, named by orv_logsift_fmm_names.h */
    orv_uint32_t pad0;
    orv_uint64_t uniq; /* request handle; a text record's length */
    orv_uint32_t line;
    orv_uint32_t pad1;
} orv_fmm_tracerec_hdr_t;
static_assert(sizeof(orv_fmm_tracerec_hdr_t) == 48);

/* An object id in the records' order: device, group, object. */
typedef struct orv_fmm_triple_s {
    orv_uint64_t dev;
    orv_uint32_t grp;
    orv_uint32_t pad;
    orv_uint64_t obj;
} orv_fmm_triple_t;
static_assert(sizeof(orv_fmm_triple_t) == 24);

/* A map hint as stored: two words. */
typedef struct orv_fmm_map_hint_s {
    orv_uint64_t comp[2];
} orv_fmm_map_hint_t;

typedef char orv_fmm_name_a[512];

/* Prints a record's payload; size is the record's framed size (only the
 * text record's printer needs it). */
typedef orv_status_t (*orv_logsift_lib_fmm_output_t)(const void *rec, orv_uint32_t size);

typedef struct orv_logsift_lib_fmm_handler_s {
    orv_uint32_t type;
    const char *summary_description;
    orv_uint32_t size;
    orv_logsift_lib_fmm_output_t output;
} orv_logsift_lib_fmm_handler_t;

enum : orv_uint32_t {
    ORV_LOGSIFT_FMM_HDR_SIZE = 48,
    ORV_LOGSIFT_FMM_LAYOUTS = 139,
    ORV_LOGSIFT_FMM_STR = 127,
};

/* The layouts: type, name (the description is "fmm_" and the name), size
 * in bytes, printer (orv_logsift_lib_fmm_output_ and this). */
#define ORV_LOGSIFT_FMM_LAYOUT_LIST(X) \
    X(1, ace_cmp_and_merge, 168, ace_cmp_and_merge) \
    X(2, ace_validated, 168, ace_validated) \
    X(3, batch_mgr_info, 104, batch_mgr_info) \
    X(4, cache_load, 120, cache_load) \
    X(5, cancel_callback_args, 88, cancel_callback_args) \
    X(6, cb, 120, cb) \
    X(7, cb_break, 144, cb_break) \
    X(8, cb_break_ipv4, 120, cb_break_ipv4) \
    X(9, cb_break_ipv6, 136, cb_break_ipv6) \
    X(10, cb_break_nocb, 112, cb_break_nocb) \
    X(11, cb_cli, 104, cb_cli) \
    X(12, cb_cli_ipv4, 72, cb_cli_ipv4) \
    X(13, cb_cli_ipv6, 88, cb_cli_ipv6) \
    X(14, cb_cli_noaddr, 64, cb_cli_noaddr) \
    X(15, cb_mgr, 80, cb_mgr) \
    X(16, cb_obj, 96, cb_obj) \
    X(17, cb_quiesce_rock_info, 96, cb_quiesce_rock_info) \
    X(18, cb_reclaim, 80, cb_reclaim) \
    X(19, cb_reclaim_cli, 120, cb_reclaim_cli) \
    X(20, cb_reclaim_cli_ipv4, 88, cb_reclaim_cli_ipv4) \
    X(21, cb_reclaim_cli_ipv6, 104, cb_reclaim_cli_ipv6) \
    X(22, cb_reclaim_goal, 80, cb_reclaim_goal) \
    X(23, ctxid2, 64, ctxid2) \
    X(24, debug_op_args, 120, debug_op_args) \
    X(25, dir_batch_info, 104, dir_batch_info) \
    X(26, dir_cache_overlimit, 136, dir_cache_overlimit) \
    X(27, dir_cache_overlimitb_ins, 128, dir_cache_overlimit_ins) \
    X(28, dir_compact_move_ent, 128, dir_compact_move_ent) \
    X(29, end_write_elem_args, 120, end_write_elem_args) \
    X(30, errmap, 56, errmap) \
    X(31, errmap_mgr, 64, errmap_mgr) \
    X(32, get_r_cap_args, 112, get_r_cap_args) \
    X(33, get_r_cap_res, 96, get_r_cap_res) \
    X(34, get_r_cap_res_nostatus, 88, get_r_cap_res_nostatus) \
    X(35, id, 112, id) \
    X(36, id2, 160, id2) \
    X(37, mgr_id2_err_trans, 160, mgr_id2_err_trans) \
    X(38, id_cmp_res, 160, id_cmp_res) \
    X(39, id_err_trans, 112, id_err_trans) \
    X(40, id_translate_args, 64, id_translate_args) \
    X(41, id_validated, 160, id_validated) \
    X(42, invalid_acl_index, 104, invalid_acl_index) \
    X(43, mgmt_event_clockskew, 96, mgmt_event_clockskew) \
    X(44, mgmt_event_damaged_obj, 128, mgmt_event_corrupt_obj) \
    X(45, mgr, 64, mgr) \
    X(46, mgr_nostatus, 56, mgr_nostatus) \
    X(47, mgr_bind, 72, mgr_bind) \
    X(48, mgr_obj_crtime, 96, mgr_obj_crtime) \
    X(49, mgr_obj_crtime_nostatus, 88, mgr_obj_crtime_nostatus) \
    X(50, mgr_obj, 88, mgr_obj) \
    X(51, mgr_obj_nostatus, 80, mgr_obj_nostatus) \
    X(52, mgr_obj_val, 96, mgr_obj_val) \
    X(53, mgr_obj_val_nostatus, 88, mgr_obj_val_nostatus) \
    X(54, mgr_req_bind, 72, mgr_req_bind) \
    X(55, mgr_val, 80, mgr_val) \
    X(56, net_id, 144, net_id) \
    X(57, net_idmgr, 104, net_idmgr) \
    X(58, net_iduid, 104, net_iduid) \
    X(59, netipv4_id, 120, netipv4_id) \
    X(60, netipv4_idmgr, 80, netipv4_idmgr) \
    X(61, netipv4_iduid, 80, netipv4_iduid) \
    X(62, netipv6_id, 136, netipv6_id) \
    X(63, netipv6_idmgr, 96, netipv6_idmgr) \
    X(64, netipv6_iduid, 96, netipv6_iduid) \
    X(65, new_obj_ace, 120, new_obj_ace) \
    X(66, notify_new_volume_info_args, 80, notify_new_volume_info_args) \
    X(67, notify_new_volume_info_res, 64, notify_new_volume_info_res) \
    X(68, obj, 80, obj) \
    X(69, obj_nostatus, 72, obj_nostatus) \
    X(70, obj_2, 104, obj_2) \
    X(71, obj_2_req_bind, 112, obj_2_req_bind) \
    X(72, obj_2_val_2, 128, obj_2_val_2) \
    X(73, obj_3_req_bind, 136, obj_3_req_bind) \
    X(74, obj_cb, 96, obj_cb) \
    X(75, obj_cb_name, 608, obj_cb_name) \
    X(76, obj_cb_2, 136, obj_cb_2) \
    X(77, obj_cb_2_name, 648, obj_cb_2_name) \
    X(78, obj_cb_write, 136, obj_cb_write) \
    X(79, obj_map_hints, 112, obj_map_hints) \
    X(80, obj_name, 592, obj_name) \
    X(81, obj_recall_caps_args, 88, obj_recall_caps_args) \
    X(82, obj_req_bind, 88, obj_req_bind) \
    X(83, obj_times, 112, obj_times) \
    X(84, obj_update_parent_info_args, 144, obj_update_parent_info_args) \
    X(85, obj_update_parent_info_res, 72, obj_update_parent_info_res) \
    X(86, obj_val, 96, obj_val) \
    X(87, obj_val2, 104, obj_val2) \
    X(88, obj_val2_nostatus, 96, obj_val2_nostatus) \
    X(89, obj_val_2rc, 96, obj_val_2rc) \
    X(90, obj_val3, 112, obj_val3) \
    X(91, obj_val3_nostatus, 104, obj_val3_nostatus) \
    X(92, obj_vol, 88, obj_vol) \
    X(93, volume_flush_dirs_args, 96, volume_flush_dirs_args) \
    X(94, ogroup_info, 80, ogroup_info) \
    X(95, ogroup_info_get_res, 88, ogroup_info_get_res) \
    X(96, ogroup_val, 88, ogroup_val) \
    X(97, op_log, 72, op_log) \
    X(98, op_log_txn, 96, op_log_txn) \
    X(99, op_log_2objs, 120, op_log_2objs) \
    X(100, op_log_2objs_samegrp, 104, op_log_2objs_samegrp) \
    X(101, op_log_4objs, 168, op_log_4objs) \
    X(102, op_log_4objs_samegrp, 120, op_log_4objs_samegrp) \
    X(103, op_log_txn_id, 112, op_log_id) \
    X(104, op_log_obj, 96, op_log_obj) \
    X(105, oplog_txn_recov, 192, oplog_txn_recov) \
    X(106, parent_info_ptr, 120, parent_info_ptr) \
    X(107, perm_denied, 120, perm_denied) \
    X(108, redirect, 64, redirect) \
    X(109, rename_args, 168, rename_args) \
    X(110, rename_args_name, 1192, rename_args_name) \
    X(111, renew_callback_args, 96, renew_callback_args) \
    X(112, renew_callback_res, 80, renew_callback_res) \
    X(113, reply_serial, 72, reply_serial) \
    X(114, acl_req_ace_obj, 144, req_ace_obj) \
    X(115, acl_req_ace_obj__gid, 104, req_ace_obj__gid) \
    X(116, acl_req_ace_obj__uid, 104, req_ace_obj__uid) \
    X(117, acl_req_ace_obj__orvgid, 104, req_ace_obj__orvgid) \
    X(118, acl_req_ace_obj__orvuid, 104, req_ace_obj__orvuid) \
    X(119, req_count, 56, req_count) \
    X(120, req_stuck, 88, req_stuck) \
    X(121, setattr_args, 88, setattr_args) \
    X(122, setattr_res, 80, setattr_res) \
    X(123, simple, 56, simple) \
    X(124, simple_nostatus, 48, simple_nostatus) \
    X(125, start_write_args, 120, start_write_args) \
    X(126, start_write_res, 152, start_write_res) \
    X(127, str, 56, str) \
    X(128, time, 64, time) \
    X(129, time_nostatus, 56, time_nostatus) \
    X(130, val, 64, val) \
    X(131, val2_32bit, 64, val2_32bit) \
    X(132, mgr_vol, 64, mgr_vol) \
    X(133, mgr_vol_nostatus, 64, mgr_vol_nostatus) \
    X(134, vol_obj_2, 112, vol_obj_2) \
    X(135, vol_state, 64, vol_state) \
    X(136, vol_transition_details, 80, vol_transition_details) \
    X(137, write_cap_handle_discard, 104, write_cap_handle_discard) \
    X(138, write_cap_handle_mismatch, 112, write_cap_handle_mismatch) \
    X(139, write_exp_process, 120, write_exp_process)

#define ORV_LOGSIFT_FMM_DECLARE_OUTPUT(t, n, s, p)                                                                  \
    orv_status_t orv_logsift_lib_fmm_output_##p(const void *, orv_uint32_t);
ORV_LOGSIFT_FMM_LAYOUT_LIST(ORV_LOGSIFT_FMM_DECLARE_OUTPUT)
#undef ORV_LOGSIFT_FMM_DECLARE_OUTPUT

/* The table entry of a layout type, or nullptr. */
const orv_logsift_lib_fmm_handler_t *orv_logsift_lib_fmm_handler_get(orv_uint32_t type);

/* ---- helpers of the printers ---- */

/* The record at rec (size bytes) as the layout's struct: no byte past
 * the record is read, and a struct longer than it (a layout read through
 * a longer one) stays zero beyond. */
template <typename T> static inline T orv_logsift_fmm_copy(const void *rec, orv_uint32_t size)
{
    T r;
    memset(&r, 0, sizeof(T));
    memcpy(&r, rec, size < sizeof(T) ? size : sizeof(T));
    return r;
}

orv_stor_obj_id_t orv_logsift_fmm_obj(const orv_fmm_triple_t &t);
/* A whole address of the IPv4 (type 1) or IPv6 (type 2) form stored. */
orv_net_addr_t orv_logsift_fmm_net(const orv_net_addr_ipv4_t &a);
orv_net_addr_t orv_logsift_fmm_net(const orv_net_addr_ipv6_t &a);
static inline orv_net_addr_t orv_logsift_fmm_net(const orv_net_addr_t &a) { return a; }
orv_bool_t orv_logsift_fmm_obj_set(const orv_stor_obj_id_t &id);
/* Prints format (one ~I) with the object when any of its parts is set. */
void orv_logsift_fmm_opt_obj(const char *format, const orv_stor_obj_id_t &id);
void orv_logsift_fmm_opt_triple(const char *format, const orv_fmm_triple_t &t);
/* " (status ~E)\n" for a status, else "\n"; 0. */
orv_status_t orv_logsift_fmm_tail(orv_status_t status);
/* Texts of callback types and callback events. */
const char *orv_logsift_fmm_cb_type(orv_uint32_t type);
const char *orv_logsift_fmm_cb_event(orv_uint32_t event);
/* Ends a copied name field so that ~s stops inside it in any encoding. */
void orv_logsift_fmm_name_end(orv_fmm_name_a name);
/* A 64-bit value for ~p. */
static inline const void *orv_logsift_fmm_ptr(orv_uint64_t v) { return (const void *)(uintptr_t)v; }
