/*
 * Volume names, predicates, flag-set text, the short layout form and the
 * export-rule log lines. The name tables are ascending by value and end in
 * a null name: the conversion functions walk them in that order.
 */
#include "common/orv_volume.h"

#include <stdint.h>
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_log_scan.h"
#include "common/orv_mem.h"

// Turns volume properties into text and back, answers questions about volume state and logs export
// rules. The tables serve both directions: single values are looked up by value or by name
// ignoring case, while flag sets are rendered into the caller's buffer. Layout headers have a
// compact text form of their own, whose renderer and parser hold separate copies of the formats
// and must change together. Nothing here keeps state between calls; the one allocation is a
// temporary prefix for logging an export set.
const orv_convert_flags_32_t orv_volume_state_table[] = {
    {0, "NONE"},     {1, "CREATING"}, {2, "DELETING"},         {3, "ONLINE"},   {4, "FSRC"},
    {5, "OFFLINE"},  {6, "DOWN"},     {8, "DEGRADED"},         {9, "RECON_AVAILABLE"},
    {10, "SNAPPING"}, {11, "RECON_UNAVAILABLE"}, {12, "PAUSED"}, {0, nullptr},
};

const orv_convert_flags_32_t orv_volume_layout_type_table[] = {
    {0, "default"}, {1, "raid5_legacy"}, {2, "raid10_legacy"}, {3, "raid1_legacy"},
    {4, "raid0+"},  {5, "raid5+"},       {6, "raid10+"},       {7, "raid6+"},
    {0, nullptr},
};

const orv_convert_flags_32_t orv_volume_df_export_perm_table[] = {
    {0, "bogus"}, {1, "deny"}, {2, "readonly"}, {3, "readwrite"}, {0, nullptr},
};

const orv_convert_flags_32_t orv_volume_df_export_idmap_type_table[] = {
    {0, "bogus"}, {1, "maproot_uidgid"}, {2, "mapall_uidgid"}, {0, nullptr},
};

// Some bits inside the range, such as 0x20 and 0x80, have no name. The set renderer passes the
// control flag for illegal bits, so a set holding one of them still shows that something is left
// over.
const orv_convert_flags_64_t orv_volume_flags_table[] = {
    {0x1, "root"},
    {0x2, "ft_exceeded_eio"},
    {0x4, "lower_ft_objs"},
    {0x8, "ft_exceeded"},
    {0x10, "rescue"},
    {0x40, "fsrc_mandatory"},
    {0x100, "fsrc_failed"},
    {0x400, "fsrc_rescue"},
    {0x800, "read_only"},
    {0x1000, "fsrc_check_only"},
    {0x2000, "fsrc_verify_parity"},
    {0x4000, "recon_running"},
    {0x10000, "fsrc_running"},
    {0x20000, "fsrc_no_scrub"},
    {0x40000, "fsrc_fm_logs_lost"},
    {0x80000, "fsrc_sm_logs_lost"},
    {0x100000, "admin_offline"},
    {0x200000, "fsrc_full_erase"},
    {0x400000, "fsrc_recommended"},
    {0x1000000, "admin_pause"},
    {0x2000000, "creating"},
    {0x4000000, "deleting"},
    {0x8000000, "hard_quota_update"},
    {0x10000000, "soft_quota_update"},
    {0x40000000, "fsrc_safety_scrub"},
    {0x80000000, "metalog_enabled"},
    {0x100000000, "metalog_record_missed"},
    {0x200000000, "realm_exports changed"},
    {0, nullptr},
};

const orv_convert_flags_64_t orv_volume_actions_table[] = {
    {0x1, "fm_nnvi"},
    {0x2, "fm_dir_flush"},
    {0x4, "fm_fsrc_start"},
    {0x8, "fm_fsrc_stop"},
    {0x10, "sm_recon_start"},
    {0x20, "sm_recon_stop"},
    {0x40, "volume_root_delete"},
    {0x80, "volume_delete"},
    {0x100, "ft_exceeded_set"},
    {0x200, "ft_exceeded_clear"},
    {0, nullptr},
};

const orv_convert_flags_32_t orv_volume_dynamic_flags_table[] = {
    {0x1, "impaired"},
    {0x4, "reconstruct"},
    {0x8, "recon_failed"},
    {0x10, "recon_failed_oos"},
    {0x20, "recon_failed_some_objs_not_recon"},
    {0x40, "contains_stale_comps"},
    {0x80, "state_changing"},
    {0x100, "rescue_eligible"},
    {0x200, "recon_drain"},
    {0, nullptr},
};

namespace {

/* Mask mode, naming leftover bits. */
constexpr orv_uint32_t orv_volume_flags_ctrl = ORV_CONVERT_FLAGS_CTRL_SET | ORV_CONVERT_FLAGS_CTRL_SHOW_ILLEGAL;

// On failure the output becomes 0, never a stale value. For layout types 0 is itself a real name,
// "default", so a caller must look at the status to tell a parsed default from a rejected text. A
// null out turns the call into a plain check of the name.
template <typename T>
orv_status_t orv_volume_parse_name(const char *text, const orv_convert_flags_32_t *table, T *out)
{
    orv_uint32_t v = 0;
    orv_status_t st = orv_convert_to_type_nocase_32(text, table, &v);
    if (out != nullptr)
        *out = st == ORV_OK ? (T)v : 0;
    return st;
}

// These words and those of orv_volume_unit_word are the ones orv_volume_parse_policy compares
// against, so a renamed word must change in both places. The fallback word is not one the parser
// recognises.
const char *orv_volume_width_word(orv_uint8_t v)
{
    switch (v) {
    case ORV_AGG_STRIPE_WIDTH_POLICY_RECONSTRUCTION: return "recon";
    case ORV_AGG_STRIPE_WIDTH_POLICY_BANDWIDTH: return "bandwidth";
    default: return "(unknown)";
    }
}

const char *orv_volume_unit_word(orv_uint8_t v)
{
    switch (v) {
    case ORV_AGG_STRIPE_UNIT_POLICY_PERFORMANCE: return "perf";
    case ORV_AGG_STRIPE_UNIT_POLICY_CAPACITY: return "space";
    default: return "(unknown)";
    }
}

// Compares no further than the prefix, so whatever follows it in text is accepted here and left to
// the caller. A text shorter than the prefix fails at its terminator, without reading past it.
bool orv_volume_starts(const char *text, const char *prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

/* A number of the short form as its 32-bit field keeps it. The form's
 * numbers are signed, yet the renderer prints every 32-bit value unsigned:
 * read through 64 bits, values up to 4294967295 come back exact, larger
 * ones saturate, and negative ones keep their 32-bit two's complement. */
orv_uint32_t orv_volume_short_number(orv_int64_t v)
{
    // 5000000000 is cut to 4294967295 here. Without this test the final cast would keep just the
    // low 32 bits and yield 705032704.
    if (v > (orv_int64_t)0xFFFFFFFFu)
        return 0xFFFFFFFFu;
    // Anything below -2147483648 becomes that value, stored as 0x80000000. A value of -1 passes
    // both tests and is stored as 0xFFFFFFFF, the same as a saturated large number.
    if (v < INT32_MIN)
        return (orv_uint32_t)INT32_MIN;
    return (orv_uint32_t)v;
}

// The caller must already have matched the "policy-R5-left-" prefix, since the function steps over
// that many characters unchecked. It sets the type before looking for the dash, so a text without
// one returns ORV_E_INVAL with the type already changed.
orv_status_t orv_volume_parse_policy(const char *text, orv_agg_layout_hdr_t *hdr)
{
    hdr->type = ORV_AGG_TYPE_POLICY_RAID5_LEFT;
    const char *width = text + strlen("policy-R5-left-");
    const char *dash = strchr(width, '-');
    if (dash == nullptr)
        return ORV_E_INVAL;
    const char *unit = dash + 1;
    orv_agg_policy_raid5_left_header_t *p = &hdr->hdr.policy_raid5_left;
    // Matching is by prefix because the width word is not terminated: it runs on into the dash and
    // the unit word. For "recon-perf", width points at the whole text and unit at "perf". A word
    // that matches neither choice leaves its policy field as the caller passed it, and the result
    // is still ORV_OK.
    if (orv_volume_starts(width, "recon"))
        p->stripe_width_policy = ORV_AGG_STRIPE_WIDTH_POLICY_RECONSTRUCTION;
    else if (orv_volume_starts(width, "bandwidth"))
        p->stripe_width_policy = ORV_AGG_STRIPE_WIDTH_POLICY_BANDWIDTH;
    if (orv_volume_starts(unit, "perf"))
        p->stripe_unit_policy = ORV_AGG_STRIPE_UNIT_POLICY_PERFORMANCE;
    else if (orv_volume_starts(unit, "space"))
        p->stripe_unit_policy = ORV_AGG_STRIPE_UNIT_POLICY_CAPACITY;
    return ORV_OK;
}

}  // namespace

orv_bool_t orv_volume_state_counts_as_online_for_volume_timestamps(orv_volume_state_t state)
{
    return state == ORV_VOLUME_STATE_ONLINE || state == ORV_VOLUME_STATE_SNAPPING;
}

orv_bool_t orv_volume_state_allows_writes(orv_volume_state_t state, orv_volume_flags_t flags)
{
    // The read-only flag overrides the state, so even an online volume refuses writes while it is
    // set.
    if (flags & ORV_VOLUME_FLAG_READ_ONLY)
        return ORV_FALSE;
    return state == ORV_VOLUME_STATE_ONLINE || state == ORV_VOLUME_STATE_DEGRADED ||
           state == ORV_VOLUME_STATE_RECON_AVAILABLE;
}

orv_bool_t orv_volume_info_is_volstate_stable(const orv_volume_info_t *volume_info)
{
    // Stable means that no change is under way and that the last evaluation asks for none: the
    // next state equals the present one and no actions are pending. One pending action is enough
    // to make the volume unstable, even if its state would stay the same.
    return !(volume_info->volume_dynamic_flags & ORV_VOLUME_DYNAMIC_FLAG_STATE_CHANGING) &&
           volume_info->volstate_eval_next_state == volume_info->state &&
           volume_info->volstate_eval_next_actions == 0;
}

const char *orv_volume_state_to_string(orv_volume_state_t state)
{
    return orv_convert_to_string_32(state, orv_volume_state_table);
}

const char *orv_volume_layout_type_to_string(orv_volume_layout_type_t type)
{
    return orv_convert_to_string_32(type, orv_volume_layout_type_table);
}

const char *orv_volume_df_export_perm_to_string(orv_volume_df_export_perm_t perm)
{
    return orv_convert_to_string_32(perm, orv_volume_df_export_perm_table);
}

const char *orv_volume_df_export_idmap_type_to_string(orv_volume_df_export_idmap_type_t idmap_type)
{
    return orv_convert_to_string_32(idmap_type, orv_volume_df_export_idmap_type_table);
}

orv_status_t orv_volume_layout_type_string_to_type(const char *text, orv_volume_layout_type_t *type)
{
    return orv_volume_parse_name(text, orv_volume_layout_type_table, type);
}

orv_status_t orv_volume_df_export_perm_string_to_type(const char *text, orv_volume_df_export_perm_t *perm)
{
    return orv_volume_parse_name(text, orv_volume_df_export_perm_table, perm);
}

orv_status_t orv_volume_df_export_idmap_type_string_to_type(const char *text,
                                                            orv_volume_df_export_idmap_type_t *idmap_type)
{
    return orv_volume_parse_name(text, orv_volume_df_export_idmap_type_table, idmap_type);
}

// The bound 7 is the last value in orv_volume_layout_type_table; a new layout type has to raise it
// as well as add a name.
orv_bool_t orv_volume_layout_type_is_valid(orv_volume_layout_type_t type)
{
    return type <= 7;
}

orv_bool_t orv_volume_df_export_perm_is_valid(orv_volume_df_export_perm_t perm)
{
    // Tests the range between two constants, so a permission added between them would pass without
    // a change here.
    return perm >= ORV_VOLUME_DF_EXPORT_PERM_DENY && perm <= ORV_VOLUME_DF_EXPORT_PERM_READWRITE;
}

orv_bool_t orv_volume_df_export_idmap_type_is_valid(orv_volume_df_export_idmap_type_t idmap_type)
{
    return idmap_type == ORV_VOLUME_DF_EXPORT_IDMAP_MAPROOT_UIDGID ||
           idmap_type == ORV_VOLUME_DF_EXPORT_IDMAP_MAPALL_UIDGID;
}

const char *orv_volume_flags_set_to_string(orv_volume_flags_t set, char *buf, orv_uint32_t bufsize)
{
    return orv_convert_flags_set_to_string_64(orv_volume_flags_table, set, buf, bufsize, orv_volume_flags_ctrl);
}

const char *orv_volume_actions_set_to_string(orv_volume_actions_t set, char *buf, orv_uint32_t bufsize)
{
    return orv_convert_flags_set_to_string_64(orv_volume_actions_table, set, buf, bufsize, orv_volume_flags_ctrl);
}

const char *orv_volume_dynamic_flags_set_to_string(orv_volume_dynamic_flags_t set, char *buf, orv_uint32_t bufsize)
{
    return orv_convert_flags_set_to_string_32(orv_volume_dynamic_flags_table, set, buf, bufsize,
                                              orv_volume_flags_ctrl);
}

// Writes the text form that orv_volume_layout_string_to_hdr reads back and returns buf, so that
// the call can sit inside a log argument list. The type selects which member of hdr is read; the
// other members have no meaning for that type. Fields narrower than an int are widened to unsigned
// to match the ~u conversions.
char *orv_volume_layout_hdr_to_string(const orv_agg_layout_hdr_t *hdr, char *buf, size_t bufsize)
{
    const auto &u = hdr->hdr;
    switch (hdr->type) {
    case ORV_AGG_TYPE_NULL:
        orv_sprintf(buf, bufsize, "(none)");
        break;
    case ORV_AGG_TYPE_SIMPLE:
        orv_sprintf(buf, bufsize, "simple");
        break;
    case ORV_AGG_TYPE_RAID1:
        orv_sprintf(buf, bufsize, "raid1-~u", (unsigned)u.raid1.num_comps);
        break;
    case ORV_AGG_TYPE_RAID0:
        orv_sprintf(buf, bufsize, "r0-~u-~u", (unsigned)u.raid0.num_comps, (unsigned)u.raid0.stripe_unit);
        break;
    case ORV_AGG_TYPE_RAID5_LEFT:
        orv_sprintf(buf, bufsize, "R5-left-~u-~u-~u-~u", (unsigned)u.raid5_left.num_comps,
                    (unsigned)u.raid5_left.stripe_unit0, (unsigned)u.raid5_left.stripe_unit1,
                    (unsigned)u.raid5_left.stripe_unit2);
        break;
    case ORV_AGG_TYPE_POLICY_RAID5_LEFT:
        orv_sprintf(buf, bufsize, "policy-R5-left-%s-%s",
                    orv_volume_width_word(u.policy_raid5_left.stripe_width_policy),
                    orv_volume_unit_word(u.policy_raid5_left.stripe_unit_policy));
        break;
    case ORV_AGG_TYPE_GRP_RAID5_LEFT: {
        const orv_agg_grp_raid5_left_header_t &g = u.grp_raid5_left;
        orv_sprintf(buf, bufsize, "grp-R5-left-~u-~u-~u-~u-~u", (unsigned)g.num_comps, (unsigned)g.stripe_unit,
                    (unsigned)g.rg_width, (unsigned)g.rg_depth, (unsigned)g.group_layout_policy);
        break;
    }
    case ORV_AGG_TYPE_GRP_RAIDN_LEFT: {
        const orv_agg_grp_raidn_left_header_t &g = u.grp_raidn_left;
        orv_sprintf(buf, bufsize, "grp-RN-left-~u-~u-~u-~u-~u-~u", (unsigned)g.num_comps, (unsigned)g.stripe_unit,
                    (unsigned)g.rg_width, (unsigned)g.rg_depth, (unsigned)g.max_faults, (unsigned)g.encoding);
        break;
    }
    // This text matches none of the parser's prefixes, so an unknown header cannot be read back.
    default:
        orv_sprintf(buf, bufsize, "(unknown agg hdr)");
        break;
    }
    return buf;
}

// Tries the known prefixes in turn and scans the numbers behind the one that matches. No prefix
// begins another, so the order of the tests does not affect the result. The type is stored before
// the scan, while the number fields are stored after it succeeds; a failed scan therefore leaves a
// new type beside the old fields, and the header should be used just when ORV_OK comes back.
orv_status_t orv_volume_layout_string_to_hdr(const char *text, orv_agg_layout_hdr_t *hdr)
{
    if (text == nullptr || hdr == nullptr)
        return ORV_E_INVAL;
    /* The scanner sees the text with its terminator, as the short form is
     * always a whole C string. */
    size_t len = strlen(text) + 1;
    // The scanner takes a 32-bit length, so a longer text is capped rather than having its length
    // wrap to a small number.
    orv_uint32_t n = len > 0xFFFFFFFFu ? 0xFFFFFFFFu : (orv_uint32_t)len;
    orv_int64_t a = 0, b = 0, c = 0, d = 0;
    orv_uint32_t v[6] = {};
    orv_status_t st;

    // This form must match in full: "(none)x" falls through to ORV_E_INVAL.
    if (strcmp(text, "(none)") == 0) {
        hdr->type = ORV_AGG_TYPE_NULL;
        return ORV_OK;
    }
    if (orv_volume_starts(text, "raid1-")) {
        hdr->type = ORV_AGG_TYPE_RAID1;
        // The number is read as signed 64-bit, then passes through orv_volume_short_number and is
        // narrowed to the 16-bit field. "raid1-3" gives 3.
        if ((st = orv_sscanf(text, n, "raid1-~ld", &a)) == ORV_OK)
            hdr->hdr.raid1.num_comps = (orv_uint16_t)orv_volume_short_number(a);
        return st;
    }
    if (orv_volume_starts(text, "r0-")) {
        hdr->type = ORV_AGG_TYPE_RAID0;
        if ((st = orv_sscanf(text, n, "r0-~ld-~ld", &a, &b)) == ORV_OK) {
            hdr->hdr.raid0.num_comps = (orv_uint16_t)orv_volume_short_number(a);
            hdr->hdr.raid0.stripe_unit = orv_volume_short_number(b);
        }
        return st;
    }
    // The prefix here lacks the closing dash, so "R5-left" alone also enters this branch and gets
    // the scanner's status instead of the final ORV_E_INVAL.
    if (orv_volume_starts(text, "R5-left")) {
        hdr->type = ORV_AGG_TYPE_RAID5_LEFT;
        if ((st = orv_sscanf(text, n, "R5-left-~ld-~ld-~ld-~ld", &a, &b, &c, &d)) == ORV_OK) {
            hdr->hdr.raid5_left.num_comps = (orv_uint16_t)orv_volume_short_number(a);
            hdr->hdr.raid5_left.stripe_unit0 = orv_volume_short_number(b);
            hdr->hdr.raid5_left.stripe_unit1 = orv_volume_short_number(c);
            hdr->hdr.raid5_left.stripe_unit2 = orv_volume_short_number(d);
        }
        return st;
    }
    if (orv_volume_starts(text, "policy-R5-left-"))
        return orv_volume_parse_policy(text, hdr);
    if (orv_volume_starts(text, "grp-R5-left-")) {
        hdr->type = ORV_AGG_TYPE_GRP_RAID5_LEFT;
        // The grouped forms scan straight into unsigned values and need no
        // orv_volume_short_number. "grp-R5-left-10-16-9-8-1" stores 10 components, stripe unit 16,
        // group width 9, group depth 8 and layout policy 1. The array keeps full-width scan
        // targets, because the header fields are narrower than what ~u writes.
        if ((st = orv_sscanf(text, n, "grp-R5-left-~u-~u-~u-~u-~u", &v[0], &v[1], &v[2], &v[3], &v[4])) == ORV_OK) {
            orv_agg_grp_raid5_left_header_t *g = &hdr->hdr.grp_raid5_left;
            g->num_comps = (orv_uint16_t)v[0];
            g->stripe_unit = v[1];
            g->rg_width = (orv_uint16_t)v[2];
            g->rg_depth = (orv_uint16_t)v[3];
            g->group_layout_policy = (orv_uint8_t)v[4];
        }
        return st;
    }
    if (orv_volume_starts(text, "grp-RN-left-")) {
        hdr->type = ORV_AGG_TYPE_GRP_RAIDN_LEFT;
        // Six numbers instead of five: the first four mean the same as in the grouped RAID5 form,
        // but the last two are max_faults and encoding.
        if ((st = orv_sscanf(text, n, "grp-RN-left-~u-~u-~u-~u-~u-~u", &v[0], &v[1], &v[2], &v[3], &v[4],
                             &v[5])) == ORV_OK) {
            orv_agg_grp_raidn_left_header_t *g = &hdr->hdr.grp_raidn_left;
            g->num_comps = (orv_uint16_t)v[0];
            g->stripe_unit = v[1];
            g->rg_width = (orv_uint16_t)v[2];
            g->rg_depth = (orv_uint16_t)v[3];
            g->max_faults = (orv_uint8_t)v[4];
            g->encoding = (orv_uint8_t)v[5];
        }
        return st;
    }
    // Just the start of the text is compared, so further characters after "simple" are ignored.
    if (orv_volume_starts(text, "simple")) {
        hdr->type = ORV_AGG_TYPE_SIMPLE;
        return ORV_OK;
    }
    return ORV_E_INVAL;
}

void orv_volume_df_export_t_log(orv_log_prio_t priority, int flags, const char *prefix,
                                const orv_volume_df_export_t *vde)
{
    const char *perm_name = orv_volume_df_export_perm_to_string(vde->vde_perm);
    // A null word marks an identity mapping that is neither of the two known kinds and selects the
    // longer line format further down.
    const char *word = vde->vde_idmap_type == ORV_VOLUME_DF_EXPORT_IDMAP_MAPROOT_UIDGID  ? "maproot"
                       : vde->vde_idmap_type == ORV_VOLUME_DF_EXPORT_IDMAP_MAPALL_UIDGID ? "mapall"
                                                                                          : nullptr;
    // Subnet type 0 is logged as "*". Other types hand the subnet's address to the ~n conversion,
    // so each format string must agree with its own argument list.
    bool any = vde->vde_subnet.type == 0;
    unsigned perm = vde->vde_perm, uid = vde->vde_idmap_uid, gid = vde->vde_idmap_gid;
    if (word != nullptr) {
        // With prefix "a ", subnet type 0, permission 3, maproot and ids 0 and 0, the line reads
        // "a * 3(readwrite) maproot=0:0".
        if (any)
            orv_log(priority, flags, "%s* ~u(%s) %s=~u:~u\n", prefix, perm, perm_name, word, uid, gid);
        else
            orv_log(priority, flags, "%s~n ~u(%s) %s=~u:~u\n", prefix, &vde->vde_subnet, perm, perm_name, word, uid,
                    gid);
        return;
    }
    // Here the mapping type is logged as a number with its name, and "?" stands where the mapping
    // word would be. The ids are still logged, so a malformed rule can be examined.
    unsigned idmap = vde->vde_idmap_type;
    const char *idmap_name = orv_volume_df_export_idmap_type_to_string(vde->vde_idmap_type);
    if (any)
        orv_log(priority, flags, "%s* ~u(%s) ~u(%s) ?=~u:~u\n", prefix, perm, perm_name, idmap, idmap_name, uid, gid);
    else
        orv_log(priority, flags, "%s~n ~u(%s) ~u(%s) ?=~u:~u\n", prefix, &vde->vde_subnet, perm, perm_name, idmap,
                idmap_name, uid, gid);
}

void orv_volume_df_export_set_t_log(orv_log_prio_t priority, int flags, const char *prefix,
                                    const orv_volume_df_export_set_t *vdes)
{
    // Two extra bytes hold a space and the terminator. For the prefix "vol", len is 5: the letters
    // fill bytes 0 to 2, the space is byte 3 and the zero byte 4.
    size_t len = strlen(prefix) + 2;
    char *p = (char *)orv_malloc(len, ORV_MEM_POOL_ID__ORV_MAIN);
    // If the allocation fails, the rules are still logged with a single space in place of the
    // prefix; logging does not depend on memory being available.
    const char *use = " ";
    if (p != nullptr) {
        memcpy(p, prefix, len - 2);
        p[len - 2] = ' ';
        p[len - 1] = '\0';
        use = p;
    }
    const orv_volume_df_export_a *a = &vdes->vdes_exports;
    // An empty set gets a line of its own, so the log tells it apart from a set that was never
    // logged.
    if (a->size == 0)
        orv_log(priority, flags, "%s(no export rules)\n", use);
    for (orv_rpc_arrdim_t i = 0; i < a->size; i++)
        orv_volume_df_export_t_log(priority, flags, use, &a->data[i]);
    // Tests p rather than use, which may be the string literal. The free comes after the loop
    // because each rule's line reads the prefix, and it passes the same len that was allocated.
    if (p != nullptr)
        orv_free(p, len, ORV_MEM_POOL_ID__ORV_MAIN);
}
