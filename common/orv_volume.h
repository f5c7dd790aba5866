/*
 * Volume names and text forms: volume states, layout types, export
 * permissions and id mappings with their names and parses, the three flag
 * sets of a volume as text, three predicates on volume states, the short
 * text form of a volume's default layout ("r0-8-65536") and the log lines
 * of export rules. Plain functions on caller-owned values; nothing
 * allocates except the short-lived prefix of the export-set log.
 */
#pragma once

#include "common/orv_convert.h"
#include "common/orv_log.h"
#include "common/orv_volume_marshall.h"

enum : orv_volume_state_t {
    ORV_VOLUME_STATE_NONE = 0,
    ORV_VOLUME_STATE_CREATING = 1,
    ORV_VOLUME_STATE_DELETING = 2,
    ORV_VOLUME_STATE_ONLINE = 3,
    ORV_VOLUME_STATE_FSRC = 4,
    ORV_VOLUME_STATE_OFFLINE = 5,
    ORV_VOLUME_STATE_DOWN = 6,
    ORV_VOLUME_STATE_DEGRADED = 8,
    ORV_VOLUME_STATE_RECON_AVAILABLE = 9,
    ORV_VOLUME_STATE_SNAPPING = 10,
    ORV_VOLUME_STATE_RECON_UNAVAILABLE = 11,
    ORV_VOLUME_STATE_PAUSED = 12,
};

enum : orv_volume_flags_t {
    ORV_VOLUME_FLAG_ROOT = 0x1,
    ORV_VOLUME_FLAG_READ_ONLY = 0x800,
};

enum : orv_volume_dynamic_flags_t {
    ORV_VOLUME_DYNAMIC_FLAG_STATE_CHANGING = 0x80,
};

enum : orv_volume_df_export_perm_t {
    ORV_VOLUME_DF_EXPORT_PERM_BOGUS = 0,
    ORV_VOLUME_DF_EXPORT_PERM_DENY = 1,
    ORV_VOLUME_DF_EXPORT_PERM_READONLY = 2,
    ORV_VOLUME_DF_EXPORT_PERM_READWRITE = 3,
};

enum : orv_volume_df_export_idmap_type_t {
    ORV_VOLUME_DF_EXPORT_IDMAP_BOGUS = 0,
    ORV_VOLUME_DF_EXPORT_IDMAP_MAPROOT_UIDGID = 1,
    ORV_VOLUME_DF_EXPORT_IDMAP_MAPALL_UIDGID = 2,
};

/* Name tables, ascending by value, each ended by a null name. */
extern const orv_convert_flags_32_t orv_volume_state_table[];
extern const orv_convert_flags_32_t orv_volume_layout_type_table[];
extern const orv_convert_flags_32_t orv_volume_df_export_perm_table[];
extern const orv_convert_flags_32_t orv_volume_df_export_idmap_type_table[];
extern const orv_convert_flags_64_t orv_volume_flags_table[];
extern const orv_convert_flags_64_t orv_volume_actions_table[];
extern const orv_convert_flags_32_t orv_volume_dynamic_flags_table[];

/* True for ONLINE and SNAPPING. */
orv_bool_t orv_volume_state_counts_as_online_for_volume_timestamps(orv_volume_state_t state);
/* False with "read_only"; otherwise true for ONLINE, DEGRADED and RECON_AVAILABLE. */
orv_bool_t orv_volume_state_allows_writes(orv_volume_state_t state, orv_volume_flags_t flags);
/* No "state_changing" dynamic flag, the evaluated next state is the state
 * and no evaluated actions are pending. */
orv_bool_t orv_volume_info_is_volstate_stable(const orv_volume_info_t *volume_info);

/* The value's name (a constant), or "(invalid)". */
const char *orv_volume_state_to_string(orv_volume_state_t state);
const char *orv_volume_layout_type_to_string(orv_volume_layout_type_t type);
const char *orv_volume_df_export_perm_to_string(orv_volume_df_export_perm_t perm);
const char *orv_volume_df_export_idmap_type_to_string(orv_volume_df_export_idmap_type_t idmap_type);

/* The name compared without regard to case: 0, or 8 for an unknown name;
 * *out (when not null) receives the value, or 0. */
orv_status_t orv_volume_layout_type_string_to_type(const char *text, orv_volume_layout_type_t *type);
orv_status_t orv_volume_df_export_perm_string_to_type(const char *text, orv_volume_df_export_perm_t *perm);
orv_status_t orv_volume_df_export_idmap_type_string_to_type(const char *text,
                                                            orv_volume_df_export_idmap_type_t *idmap_type);

orv_bool_t orv_volume_layout_type_is_valid(orv_volume_layout_type_t type);             /* 0 to 7 */
orv_bool_t orv_volume_df_export_perm_is_valid(orv_volume_df_export_perm_t perm);       /* 1 to 3 */
orv_bool_t orv_volume_df_export_idmap_type_is_valid(orv_volume_df_export_idmap_type_t idmap_type); /* 1, 2 */

/* Each set bit's name followed by "-", then "(unknown_flags 0x..)" for
 * bits without a name; "(none)" for 0. Returns buf (cut to bufsize), or a
 * constant text for a null buf. */
const char *orv_volume_flags_set_to_string(orv_volume_flags_t set, char *buf, orv_uint32_t bufsize);
const char *orv_volume_actions_set_to_string(orv_volume_actions_t set, char *buf, orv_uint32_t bufsize);
const char *orv_volume_dynamic_flags_set_to_string(orv_volume_dynamic_flags_t set, char *buf, orv_uint32_t bufsize);

/* The short form of a layout header ("(none)", "simple", "raid1-3",
 * "r0-8-65536", ...) into buf (cut to bufsize); returns buf. */
char *orv_volume_layout_hdr_to_string(const orv_agg_layout_hdr_t *hdr, char *buf, size_t bufsize);
/* Parses the short form: 0; 7 for text that is no form (header untouched)
 * or a policy form without its second word; the scanner's status (36) for
 * a malformed numeric form, with the kind already set. Every 32-bit value
 * the renderer prints reads back exact; larger numbers saturate; narrower
 * fields keep the low bits. */
orv_status_t orv_volume_layout_string_to_hdr(const char *text, orv_agg_layout_hdr_t *hdr);
