/*
 * The realm-manager wire records (rm/common/orv_rm_types.wire) with the
 * names of their enumerations and flag sets, and their log printers.
 * Name tables are {value, name} arrays ended by a null name; their order
 * is significant (first match wins, flag texts follow it).
 */
#pragma once

#include "common/orv_convert.h"
#include "common/orv_log.h"
#include "rm/common/orv_rm_types_wire.h"

extern const orv_convert_flags_32_t orv_rm_sweeper_type_conv_table[];
extern const orv_convert_flags_32_t orv_rm_realm_state_conv_table[];
extern const orv_convert_flags_32_t orv_rm_realm_log_sizing_conv_table[];
extern const orv_convert_flags_32_t orv_rm_ogroup_reason_conv_table[];
extern const orv_convert_flags_32_t orv_rm_mount_type_conv_table[];
extern const orv_convert_flags_32_t orv_rm_clientmode_conv_table[];
extern const orv_convert_flags_32_t orv_rm_realm_state_flags_conv_table[];
extern const orv_convert_flags_32_t orv_rm_mount_del_flags_conv_table[];
extern const orv_convert_flags_32_t orv_rm_mgr_flags_conv_table[];
extern const orv_convert_flags_32_t orv_rm_brick_poll_valid_flags_conv_table[];
extern const orv_convert_flags_32_t orv_snapshot_flags_conv_table[];
extern const orv_convert_flags_64_t orv_snapshot_map_entry_flags_conv_table[];
extern const orv_convert_flags_64_t orv_rm_realm_state_president_flags_conv_table[];
extern const orv_convert_flags_64_t orv_rm_brick_dynamic_flags_conv_table[];

typedef orv_uint32_t orv_rm_sweeper_type_t;
typedef orv_uint32_t orv_rm_mount_del_flags_t;

/* Value to name: a constant string, "(invalid)" for an unnamed value. */
const char *orv_rm_sweeper_type_to_string(orv_rm_sweeper_type_t sweeper_type);
const char *orv_rm_realm_state_to_string(orv_rm_realm_state_t realm_state);
const char *orv_rm_ogroup_reason_to_string(orv_rm_ogroup_reason_t ogroup_reason);
const char *orv_rm_mount_type_to_string(orv_rm_mount_type_t mount_type);
/* orv_rm_realm_log_sizing_to_string, orv_rm_clientmode_to_string: in
 * rm/common/orv_rm_wire_support.h. */

/* Name to value ignoring case: 0, or 8 with the output 0. */
orv_status_t orv_rm_string_to_sweeper_type(const char *str, orv_rm_sweeper_type_t *out_sweeper_type);
orv_status_t orv_rm_realm_log_sizing_string_to_sizing(const char *str, orv_rm_realm_log_sizing_t *out_log_sizing);
/* The same; the output may be null. */
orv_status_t orv_rm_ogroup_reason_string_to_type(const char *str, orv_rm_ogroup_reason_t *reason_p);
orv_status_t orv_rm_mount_type_string_to_type(const char *str, orv_rm_mount_type_t *mount_type_p);

/* "invalid" (0) is a valid log sizing; client mode 0 is not. */
orv_bool_t orv_rm_realm_log_sizing_t_is_valid(orv_rm_realm_log_sizing_t realm_log_sizing);
orv_bool_t orv_rm_clientmode_t_is_valid(orv_rm_clientmode_t clientmode);

/* Flag texts: "(none)", or each named bit's name and "-" in table order,
 * then "(unknown_flags 0x..)" for unnamed bits; cut to bufsize; a null buf
 * gives "out_of_memory_converting_flags". Returns buf. */
const char *orv_rm_realm_state_flags_set_to_string(orv_rm_realm_state_flags_t set, char *buf, orv_uint32_t bufsize);
const char *orv_rm_mount_del_flags_set_to_string(orv_rm_mount_del_flags_t set, char *buf, orv_uint32_t bufsize);
const char *orv_rm_mgr_flags_set_to_string(orv_rm_mgr_flags_t set, char *buf, orv_uint32_t bufsize);
const char *orv_rm_brick_poll_valid_flags_set_to_string(orv_rm_brick_poll_valid_flags_t set, char *buf,
                                                        orv_uint32_t bufsize);
const char *orv_snapshot_flags_set_to_string(orv_snapshot_flags_t set, char *buf, orv_uint32_t bufsize);
const char *orv_snapshot_map_entry_flags_set_to_string(orv_snapshot_map_entry_flags_t set, char *buf,
                                                       orv_uint32_t bufsize);
const char *orv_rm_realm_state_president_flags_set_to_string(orv_rm_realm_state_president_flags_t set, char *buf,
                                                             orv_uint32_t bufsize);
const char *orv_rm_brick_dynamic_flags_set_to_string(orv_rm_brick_dynamic_flags_t set, char *buf,
                                                     orv_uint32_t bufsize);

/* Record printers (priority, flags, prefix, record), one line per field,
 * declared with the records in rm/common/orv_rm_types_wire.h:
 * orv_rm_brick_info_t_log, orv_rm_brick_poll_one_result_t_log,
 * orv_rm_vsm_info_t_log, orv_rm_ogroup_info_t_log, orv_snapshot_info_t_log,
 * orv_snapshot_map_ext_v1_t_log, orv_rm_realm_state_info_t_log and the
 * three sizing printers. */
