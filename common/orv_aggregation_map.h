/*
 * Text forms of aggregation layouts: the administrator's vocabulary
 * ("RAID-0 max_comps=8 stripe_unit=65536"), rendered for extended
 * attributes, logs and volume defaults and parsed from administrator input;
 * component text; kind and policy names; the RAID-10 stripe-unit
 * conversion. Plain functions over caller-owned values; no state.
 *
 * A RAID-10 layout is kind 6 (grouped RAID-5) with a group width of 2; its
 * stripe unit is stored split into stripe_unit (a multiple of 4096 up to
 * 65536) times rg_depth.
 */
#pragma once

#include "common/orv_aggregation_map_marshall.h"

/* One row of the kind and group-layout-policy name tables. */
typedef struct orv_agg_type_parse_table_s {
    orv_agg_type_t value;
    const char *name;
} orv_agg_type_parse_table_t;

typedef struct orv_agg_raid_group_layout_policy_parse_table_s {
    orv_uint8_t value;
    const char *name;
} orv_agg_raid_group_layout_policy_parse_table_t;

/* Kind names, searched in order (first exact match wins); ends with a null name. */
extern const orv_agg_type_parse_table_t orv_agg_type_parse_table[];
extern const orv_agg_raid_group_layout_policy_parse_table_t orv_agg_raid_group_layout_policy_parse_table[];

/* 7 for a null argument; 1 for kind 5 or a kind above 7; otherwise 0 with
 * kind 0 -> 0, kind 1 -> 1, any other kind its num_comps. */
orv_status_t orv_agg_layout_hdr_get_max_num_comps(const orv_agg_layout_hdr_t *hdr, orv_uint32_t *max_num_comps);

/* The kind's name ("raid10" for kind 6 with a group width of 2); "(null)"
 * for a null header, "(invalid)" for a kind above 7. */
const char *orv_agg_layout_hdr_to_agg_type_string(const orv_agg_layout_hdr_t *hdr);

/* "RECONSTRUCTION", "BANDWIDTH", else "(unknown stripe width policy)". */
const char *orv_agg_stripe_width_policy_string(orv_uint8_t policy);
/* "PERFORMANCE", "CAPACITY", else "(unknown stripe unit size policy)". */
const char *orv_agg_stripe_unit_policy_string(orv_uint8_t policy);

/* Zeroes the header and makes it kind 7 with every field zero; nothing for null. */
void orv_agg_layout_hdr_set_defaults(orv_agg_layout_hdr_t *hdr);

/* Value of the first name equal to string: 0; 7 for a null argument;
 * 10754 / 10758 when no name matches. */
orv_status_t orv_agg_type_parse(const char *string, orv_agg_type_t *agg_type);
orv_status_t orv_agg_raid_group_layout_policy_parse(const char *string, orv_uint8_t *policy);

/* A RAID-10 stripe unit, raised to the next multiple of 4096 (in 64 bits:
 * no wrap near 2^32), split into stripe_unit and rg_depth: below 68 KiB
 * the whole unit with depth 1, else the largest multiple of 4096 up to
 * 65536 that divides it and the quotient. *rg_depth may exceed 16 bits;
 * callers storing it check. */
void orv_agg_convert_raid10_stripe_unit_to_raid15(orv_uint64_t raid10_stripe_unit, orv_uint32_t *stripe_unit,
                                                  orv_uint64_t *rg_depth);
/* stripe_unit * rg_depth, in 64 bits so that no stored pair wraps. */
orv_uint64_t orv_agg_convert_raid15_stripe_unit_to_raid10(orv_uint32_t stripe_unit, orv_uint32_t rg_depth);

/* Parses the administrator's form (no surrounding quotes) of len bytes:
 * 0; 7 for a null argument; 36 for text that is no form or a value out of
 * range. Only the fields the form names are written; the header is left
 * untouched on failure. */
orv_status_t orv_agg_layout_hdr_parse_len(const char *string, size_t len, orv_agg_layout_hdr_t *hdr);
orv_status_t orv_agg_layout_hdr_parse(const char *string, orv_agg_layout_hdr_t *hdr);

/* Renders the header (null: "(NULL map)"); the RAID forms come enclosed in
 * double quotes. Status of the formatter: 0, or 22 when cut to buflen. */
orv_status_t orv_agg_layout_hdr_to_string(const orv_agg_layout_hdr_t *hdr, char *buffer, size_t buflen);

/* "\"<device id> state=<word> flags=<word>\"": 0, or 22 when cut. */
orv_status_t orv_agg_comp_obj_to_string(const orv_agg_comp_obj_t *comp_obj, char *buf, size_t buf_len);
/* Reads the unquoted component text into dev_id, avail_state and
 * comp_flags (sam_ic_flags and ic_spare stay): 0, the scanner's status, or
 * 36 for an unknown state or flag word (each reported on standard output). */
orv_status_t orv_agg_comp_obj_parse(const char *string, orv_agg_comp_obj_t *comp_obj);
