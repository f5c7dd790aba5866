/*
 * Text forms of aggregation layouts and components. Parsing tries the
 * administrator's forms in a fixed order through the library scanner; a
 * numeric form is taken once its whole pattern matched, and then a value
 * out of its field's range refuses the text (36) without trying further
 * forms. Nothing is written to the header unless the text is accepted.
 */
#include "common/orv_aggregation_map.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_log_scan.h"

// The null name ends the table, not the zero value, because ORV_AGG_TYPE_NULL in the first rows is
// also 0. Several names may map to one kind, so "raid5" and "raid5-left" parse alike. New rows
// must go above the last one, or the search never reaches them.
const orv_agg_type_parse_table_t orv_agg_type_parse_table[] = {
    {ORV_AGG_TYPE_NULL, "null"},
    {ORV_AGG_TYPE_NULL, "null-map"},
    {ORV_AGG_TYPE_RAID1, "raid1"},
    {ORV_AGG_TYPE_RAID0, "raid0"},
    {ORV_AGG_TYPE_RAID5_LEFT, "raid5-left"},
    {ORV_AGG_TYPE_RAID5_LEFT, "raid5"},
    {ORV_AGG_TYPE_GRP_RAID5_LEFT, "raid5-groups"},
    {ORV_AGG_TYPE_GRP_RAID5_LEFT, "raid-groups"},
    {ORV_AGG_TYPE_GRP_RAID5_LEFT, "raid1_5_parity_stripe"},
    {ORV_AGG_TYPE_GRP_RAIDN_LEFT, "raidn"},
    {ORV_AGG_TYPE_SIMPLE, "simple"},
    {0, nullptr},
};

// Ends the same way as the kind table: the value 0 already belongs to "null", so only the null
// name marks the end.
const orv_agg_raid_group_layout_policy_parse_table_t orv_agg_raid_group_layout_policy_parse_table[] = {
    {ORV_AGG_GROUP_LAYOUT_POLICY_NULL, "null"},
    {ORV_AGG_GROUP_LAYOUT_POLICY_ROUND_ROBIN, "round-robin"},
    {0, nullptr},
};

namespace {

// Largest values that the 8-, 16- and 32-bit header fields can hold; parsed numbers are compared
// with these before they are narrowed.
constexpr orv_uint64_t orv_agg_max8 = 0xFF, orv_agg_max16 = 0xFFFF, orv_agg_max32 = 0xFFFFFFFF;

/* The RAID-10 split: units below this stay whole with depth 1. */
constexpr orv_uint64_t orv_agg_raid10_split_from = 0x11000;
// Serves both as the rounding unit and as the step of the divisor search in the RAID-10 split;
// that search ends only because both use the same value.
constexpr orv_uint64_t orv_agg_page = 4096;
// Must stay a multiple of orv_agg_page, since the divisor search starts here and has to land on
// exactly one page in the end.
constexpr orv_uint64_t orv_agg_max_split_unit = 65536;

/* Ranges apply to the unsigned values: negative numbers are refused. */
template <typename T>
bool orv_agg_in_range(T v, orv_uint64_t max)
{
    // The sign is tested before the cast to unsigned. With a maximum of 0xFFFF, 65535 passes while
    // 65536 and -1 are refused.
    return v >= 0 && (orv_uint64_t)v <= max;
}

// The text is counted, not necessarily terminated, so the lengths are compared first and memcmp
// stays within len bytes. Equal length also keeps "RAID-1/5" from matching the start of
// "RAID-1/5-GROUPS".
bool orv_agg_exact(const char *s, size_t len, const char *word)
{
    size_t n = strlen(word);
    return len == n && memcmp(s, word, n) == 0;
}

// Indexed directly by kind, so the order must follow the numeric kind values, and callers must
// check the kind against ORV_AGG_TYPE_MAX first.
const char *const orv_agg_kind_names[ORV_AGG_TYPE_MAX + 1] = {
    "null", "simple", "raid1", "raid0", "raid5-left", "raid5-policy-left", "raid5-groups", "raidn",
};

// A word's position is its avail_state value in both directions: rendering indexes the array and
// parsing stores the index found. Reordering the words would change what a parsed component means.
const char *const orv_agg_comp_state_names[] = {"INVALID", "NORMAL", "UNAVAILABLE", "COPYBACK"};
constexpr size_t orv_agg_comp_state_count = sizeof(orv_agg_comp_state_names) / sizeof(orv_agg_comp_state_names[0]);

/* Word buffers of the policy and component forms: 79 characters each. */
constexpr size_t orv_agg_word_size = 80;

/* The policy words of the rendered kind-5 form; other values are shown
 * with their number. */
const char *orv_agg_policy_word(orv_uint8_t v, bool width, char *scratch, size_t scratch_len)
{
    // Known values return constant strings, others return the caller's scratch buffer, so scratch
    // must live until the result has been used. The width argument says which of the two policy
    // vocabularies v belongs to.
    if (width && (v == ORV_AGG_STRIPE_WIDTH_POLICY_RECONSTRUCTION || v == ORV_AGG_STRIPE_WIDTH_POLICY_BANDWIDTH))
        return orv_agg_stripe_width_policy_string(v);
    if (!width && (v == ORV_AGG_STRIPE_UNIT_POLICY_PERFORMANCE || v == ORV_AGG_STRIPE_UNIT_POLICY_CAPACITY))
        return orv_agg_stripe_unit_policy_string(v);
    // The longest text, "(unknown type 255)", needs 19 bytes with its terminator; the fixed string
    // covers a formatter failure.
    if (orv_sprintf(scratch, scratch_len, "(unknown type ~u)", (unsigned)v) != ORV_OK)
        return "(unknown type)";
    return scratch;
}

orv_status_t orv_agg_parse_policy_words(const char *w, const char *u, orv_agg_layout_hdr_t *hdr)
{
    // Both words are decided into locals before the header is touched, so a good width followed by
    // a bad unit leaves the header as it was.
    orv_uint8_t width, unit;
    if (strcmp(w, "RECONSTRUCTION") == 0)
        width = ORV_AGG_STRIPE_WIDTH_POLICY_RECONSTRUCTION;
    else if (strcmp(w, "BANDWIDTH") == 0)
        width = ORV_AGG_STRIPE_WIDTH_POLICY_BANDWIDTH;
    else
        return ORV_E_PARSE;
    if (strcmp(u, "PERFORMANCE") == 0)
        unit = ORV_AGG_STRIPE_UNIT_POLICY_PERFORMANCE;
    else if (strcmp(u, "CAPACITY") == 0)
        unit = ORV_AGG_STRIPE_UNIT_POLICY_CAPACITY;
    else
        return ORV_E_PARSE;
    hdr->type = ORV_AGG_TYPE_POLICY_RAID5_LEFT;
    hdr->hdr.policy_raid5_left.stripe_width_policy = width;
    hdr->hdr.policy_raid5_left.stripe_unit_policy = unit;
    return ORV_OK;
}

/* The numeric forms, tried in order; the first whose whole pattern
 * matches decides. ORV_E_NOT_FOUND when none matched. */
orv_status_t orv_agg_parse_numeric(const char *s, orv_uint32_t n, orv_agg_layout_hdr_t *hdr)
{
    // Shared by all the forms below, and their roles change from form to form: each block must
    // read them in the order of its own pattern.
    orv_int32_t a = 0, b = 0, c = 0;
    orv_int64_t x = 0, y = 0, z = 0, w = 0;

    if (orv_sscanf(s, n, "RAID-1 replicas=~d", &a) == ORV_OK) {
        // Returning ORV_E_PARSE here, not ORV_E_NOT_FOUND, is what ends the search: 70000 replicas
        // is refused because the field holds at most 65535.
        if (!orv_agg_in_range(a, orv_agg_max16))
            return ORV_E_PARSE;
        hdr->type = ORV_AGG_TYPE_RAID1;
        hdr->hdr.raid1.num_comps = (orv_uint16_t)a;
        return ORV_OK;
    }
    // The stripe unit is scanned as 64 bits because a signed 32-bit variable could not hold the
    // upper half of the field's range, such as 3221225472.
    if (orv_sscanf(s, n, "RAID-0 max_comps=~d stripe_unit=~ld", &a, &x) == ORV_OK) {
        if (!orv_agg_in_range(a, orv_agg_max16) || !orv_agg_in_range(x, orv_agg_max32))
            return ORV_E_PARSE;
        hdr->type = ORV_AGG_TYPE_RAID0;
        hdr->hdr.raid0.num_comps = (orv_uint16_t)a;
        hdr->hdr.raid0.stripe_unit = (orv_uint32_t)x;
        return ORV_OK;
    }
    if (orv_sscanf(s, n, "RAID-1/5 max_comps=~d stripe_unit=~ld/~ld/~ld", &a, &x, &y, &z) == ORV_OK) {
        // All four values are checked before the first assignment, so a bad third stripe unit
        // cannot leave a half-written header.
        if (!orv_agg_in_range(a, orv_agg_max16) || !orv_agg_in_range(x, orv_agg_max32) ||
            !orv_agg_in_range(y, orv_agg_max32) || !orv_agg_in_range(z, orv_agg_max32))
            return ORV_E_PARSE;
        hdr->type = ORV_AGG_TYPE_RAID5_LEFT;
        hdr->hdr.raid5_left.num_comps = (orv_uint16_t)a;
        hdr->hdr.raid5_left.stripe_unit0 = (orv_uint32_t)x;
        hdr->hdr.raid5_left.stripe_unit1 = (orv_uint32_t)y;
        hdr->hdr.raid5_left.stripe_unit2 = (orv_uint32_t)z;
        return ORV_OK;
    }
    char wword[orv_agg_word_size], uword[orv_agg_word_size];
    // Each word buffer is passed with its size. Once this pattern matches, the word check has the
    // last say: an unknown word gives ORV_E_PARSE and no later form is tried.
    if (orv_sscanf(s, n, "RAID-1/5-POLICY stripe_width=%s stripe_unit=%s", wword, sizeof(wword), uword,
                   sizeof(uword)) == ORV_OK)
        return orv_agg_parse_policy_words(wword, uword, hdr);
    if (orv_sscanf(s, n, "RAID-1/5-GROUPS max_comps=~d stripe_unit=~ld group_width=~d group_depth=~d policy=~ld", &a,
                   &x, &b, &c, &y) == ORV_OK) {
        // Here b is the group width, c the group depth and y the policy; the policy is limited to
        // 8 bits although it is scanned as 64.
        if (!orv_agg_in_range(a, orv_agg_max16) || !orv_agg_in_range(x, orv_agg_max32) ||
            !orv_agg_in_range(b, orv_agg_max16) || !orv_agg_in_range(c, orv_agg_max16) ||
            !orv_agg_in_range(y, orv_agg_max8))
            return ORV_E_PARSE;
        hdr->type = ORV_AGG_TYPE_GRP_RAID5_LEFT;
        orv_agg_grp_raid5_left_header_t *g = &hdr->hdr.grp_raid5_left;
        g->num_comps = (orv_uint16_t)a;
        g->stripe_unit = (orv_uint32_t)x;
        g->rg_width = (orv_uint16_t)b;
        g->rg_depth = (orv_uint16_t)c;
        g->group_layout_policy = (orv_uint8_t)y;
        return ORV_OK;
    }
    if (orv_sscanf(s, n,
                   "RAID-N-GROUPS max_comps=~ld stripe_unit=~ld group_width=~ld group_depth=~d max_faults=~d "
                   "encoding=~d",
                   &x, &y, &z, &a, &b, &c) == ORV_OK) {
        // The roles differ from the previous form: x counts components, y is the stripe unit, z
        // the width, a the depth, b the faults and c the encoding. Swapping two of them would
        // still compile, but would check and store the wrong ranges.
        if (!orv_agg_in_range(x, orv_agg_max16) || !orv_agg_in_range(y, orv_agg_max32) ||
            !orv_agg_in_range(z, orv_agg_max16) || !orv_agg_in_range(a, orv_agg_max16) ||
            !orv_agg_in_range(b, orv_agg_max8) || !orv_agg_in_range(c, orv_agg_max8))
            return ORV_E_PARSE;
        hdr->type = ORV_AGG_TYPE_GRP_RAIDN_LEFT;
        orv_agg_grp_raidn_left_header_t *g = &hdr->hdr.grp_raidn_left;
        g->num_comps = (orv_uint16_t)x;
        g->stripe_unit = (orv_uint32_t)y;
        g->rg_width = (orv_uint16_t)z;
        g->rg_depth = (orv_uint16_t)a;
        g->max_faults = (orv_uint8_t)b;
        g->encoding = (orv_uint8_t)c;
        return ORV_OK;
    }
    // The unit in the text is the undivided RAID-10 one, kept in w until it is split; b carries
    // the policy.
    if (orv_sscanf(s, n, "RAID-10 max_comps=~d stripe_unit=~ld policy=~d", &a, &w, &b) == ORV_OK) {
        if (!orv_agg_in_range(a, orv_agg_max16) || !orv_agg_in_range(w, orv_agg_max32) ||
            !orv_agg_in_range(b, orv_agg_max8))
            return ORV_E_PARSE;
        orv_uint32_t unit = 0;
        orv_uint64_t depth = 0;
        // A unit of 131072 becomes 65536 with depth 2. The largest accepted input, 4294967295, is
        // raised to 2^32 and splits into 65536 times 65536, a depth one above what the 16-bit
        // field holds, so it is refused below.
        orv_agg_convert_raid10_stripe_unit_to_raid15((orv_uint64_t)w, &unit, &depth);
        /* A unit with no small divisor splits into a depth the header cannot hold. */
        if (depth > orv_agg_max16)
            return ORV_E_PARSE;
        hdr->type = ORV_AGG_TYPE_GRP_RAID5_LEFT;
        orv_agg_grp_raid5_left_header_t *g = &hdr->hdr.grp_raid5_left;
        g->num_comps = (orv_uint16_t)a;
        g->stripe_unit = unit;
        // The width of 2 is the only mark that separates this layout from other grouped RAID-5
        // headers; rendering and naming both test it.
        g->rg_width = 2;
        g->rg_depth = (orv_uint16_t)depth;
        g->group_layout_policy = (orv_uint8_t)b;
        return ORV_OK;
    }
    // Internal to the parser: orv_agg_layout_hdr_parse_len turns this status into ORV_E_PARSE
    // before a caller sees it.
    return ORV_E_NOT_FOUND;
}

}  // namespace

orv_status_t orv_agg_layout_hdr_get_max_num_comps(const orv_agg_layout_hdr_t *hdr, orv_uint32_t *max_num_comps)
{
    if (hdr == nullptr || max_num_comps == nullptr)
        return ORV_E_INVAL;
    // Each kind keeps its count in its own parameter record, so the kind must be known before a
    // count is read.
    switch (hdr->type) {
    case ORV_AGG_TYPE_NULL: *max_num_comps = 0; return ORV_OK;
    case ORV_AGG_TYPE_SIMPLE: *max_num_comps = 1; return ORV_OK;
    case ORV_AGG_TYPE_RAID1: *max_num_comps = hdr->hdr.raid1.num_comps; return ORV_OK;
    case ORV_AGG_TYPE_RAID0: *max_num_comps = hdr->hdr.raid0.num_comps; return ORV_OK;
    case ORV_AGG_TYPE_RAID5_LEFT: *max_num_comps = hdr->hdr.raid5_left.num_comps; return ORV_OK;
    case ORV_AGG_TYPE_GRP_RAID5_LEFT: *max_num_comps = hdr->hdr.grp_raid5_left.num_comps; return ORV_OK;
    case ORV_AGG_TYPE_GRP_RAIDN_LEFT: *max_num_comps = hdr->hdr.grp_raidn_left.num_comps; return ORV_OK;
    // Reached by the policy kind, which is described by two policies and no component count, and
    // by unknown kinds. The output is left unwritten.
    default: return ORV_E_NOT_SUPPORTED;
    }
}

const char *orv_agg_layout_hdr_to_agg_type_string(const orv_agg_layout_hdr_t *hdr)
{
    if (hdr == nullptr)
        return "(null)";
    // Guards the array index in the last line; the names cover kinds 0 to ORV_AGG_TYPE_MAX only.
    if (hdr->type > ORV_AGG_TYPE_MAX)
        return "(invalid)";
    if (hdr->type == ORV_AGG_TYPE_GRP_RAID5_LEFT && hdr->hdr.grp_raid5_left.rg_width == 2)
        return "raid10";
    return orv_agg_kind_names[hdr->type];
}

const char *orv_agg_stripe_width_policy_string(orv_uint8_t policy)
{
    // The known words must stay identical to those orv_agg_parse_policy_words compares with, or
    // rendered policy text would no longer parse back. The fallback text is for display and is not
    // accepted as input.
    switch (policy) {
    case ORV_AGG_STRIPE_WIDTH_POLICY_RECONSTRUCTION: return "RECONSTRUCTION";
    case ORV_AGG_STRIPE_WIDTH_POLICY_BANDWIDTH: return "BANDWIDTH";
    default: return "(unknown stripe width policy)";
    }
}

const char *orv_agg_stripe_unit_policy_string(orv_uint8_t policy)
{
    switch (policy) {
    case ORV_AGG_STRIPE_UNIT_POLICY_PERFORMANCE: return "PERFORMANCE";
    case ORV_AGG_STRIPE_UNIT_POLICY_CAPACITY: return "CAPACITY";
    default: return "(unknown stripe unit size policy)";
    }
}

void orv_agg_layout_hdr_set_defaults(orv_agg_layout_hdr_t *hdr)
{
    if (hdr == nullptr)
        return;
    // Clears the whole record before the kind is set, so nothing from an earlier layout survives.
    // The result renders as the bare "RAID-N-GROUPS" form.
    memset(hdr, 0, sizeof(*hdr));
    hdr->type = ORV_AGG_TYPE_GRP_RAIDN_LEFT;
}

orv_status_t orv_agg_type_parse(const char *string, orv_agg_type_t *agg_type)
{
    if (string == nullptr || agg_type == nullptr)
        return ORV_E_INVAL;
    // Stops on the null name, not on a zero value. The comparison is exact and case-sensitive, and
    // the output stays unwritten when nothing matches.
    for (const orv_agg_type_parse_table_t *e = orv_agg_type_parse_table; e->name != nullptr; e++) {
        if (strcmp(string, e->name) == 0) {
            *agg_type = e->value;
            return ORV_OK;
        }
    }
    return ORV_E_AGG_TYPE_PARSE;
}

orv_status_t orv_agg_raid_group_layout_policy_parse(const char *string, orv_uint8_t *policy)
{
    if (string == nullptr || policy == nullptr)
        return ORV_E_INVAL;
    for (const orv_agg_raid_group_layout_policy_parse_table_t *e = orv_agg_raid_group_layout_policy_parse_table;
         e->name != nullptr; e++) {
        if (strcmp(string, e->name) == 0) {
            *policy = e->value;
            return ORV_OK;
        }
    }
    // A status distinct from that of the kind lookup, so a caller can tell which of the two names
    // was wrong.
    return ORV_E_AGG_GROUP_LAYOUT_POLICY_PARSE;
}

void orv_agg_convert_raid10_stripe_unit_to_raid15(orv_uint64_t raid10_stripe_unit, orv_uint32_t *stripe_unit,
                                                  orv_uint64_t *rg_depth)
{
    /* 64-bit arithmetic: raising a unit just under 2^32 must not wrap to 0. */
    orv_uint64_t unit = (raid10_stripe_unit + orv_agg_page - 1) / orv_agg_page * orv_agg_page;
    // The limit is 69632, one page above 65536, so 65536 itself still stays whole. An input of
    // 5000 is raised to 8192 with depth 1, and 0 stays 0 with depth 1.
    if (unit < orv_agg_raid10_split_from) {
        *stripe_unit = (orv_uint32_t)unit;
        *rg_depth = 1;
        return;
    }
    // Searches downwards, so the first divisor found is the largest. It must end: unit is a
    // multiple of 4096, which part reaches after at most 15 steps. For example, 73728 is 18 pages
    // and gives 36864 with depth 2, while 69632 is 17 pages, a prime number, and gives 4096 with
    // depth 17.
    orv_uint64_t part = orv_agg_max_split_unit;
    while (unit % part != 0)
        part -= orv_agg_page;
    *stripe_unit = (orv_uint32_t)part;
    *rg_depth = unit / part;
}

orv_uint64_t orv_agg_convert_raid15_stripe_unit_to_raid10(orv_uint32_t stripe_unit, orv_uint32_t rg_depth)
{
    // Undoes the split but not the rounding: 70000 is raised to 73728, stored as 36864 times 2,
    // and comes back as 73728. The cast must apply to an operand, since casting the finished
    // product would be too late.
    return (orv_uint64_t)stripe_unit * rg_depth;
}

orv_status_t orv_agg_layout_hdr_parse_len(const char *string, size_t len, orv_agg_layout_hdr_t *hdr)
{
    if (string == nullptr || hdr == nullptr)
        return ORV_E_INVAL;
    /* A bare kind name sets the kind and zeroes its parameters; no
     * numeric form can match one of these texts, so they go first. */
    static const struct {
        const char *text;
        orv_agg_type_t kind;
        // Number of parameter bytes to clear; with 0 the kind changes and the old parameter bytes
        // stay in place.
        size_t zeroed;
    } bare[] = {
        {"NULL map", ORV_AGG_TYPE_NULL, 0},
        {"SIMPLE", ORV_AGG_TYPE_SIMPLE, 0},
        {"RAID-0", ORV_AGG_TYPE_RAID0, sizeof(orv_agg_raid0_header_t)},
        {"RAID-1/5", ORV_AGG_TYPE_RAID5_LEFT, sizeof(orv_agg_raid5_left_header_t)},
        {"RAID-1/5-GROUPS", ORV_AGG_TYPE_GRP_RAID5_LEFT, sizeof(orv_agg_grp_raid5_left_header_t)},
        {"RAID-N-GROUPS", ORV_AGG_TYPE_GRP_RAIDN_LEFT, sizeof(orv_agg_grp_raidn_left_header_t)},
        {"RAID-10", ORV_AGG_TYPE_GRP_RAID5_LEFT, sizeof(orv_agg_grp_raid5_left_header_t)},
    };
    for (const auto &b : bare) {
        if (!orv_agg_exact(string, len, b.text))
            continue;
        hdr->type = b.kind;
        // Clears only as many bytes as the chosen kind's parameters take; anything beyond them
        // keeps its former content.
        memset(&hdr->hdr, 0, b.zeroed);
        // Must follow the memset, which would wipe the width again. Without it "RAID-10" and
        // "RAID-1/5-GROUPS" would give the same header.
        if (strcmp(b.text, "RAID-10") == 0)
            hdr->hdr.grp_raid5_left.rg_width = 2;
        return ORV_OK;
    }
    // The scanner takes a 32-bit length. Capping it avoids the wrap of a plain cast, which would
    // turn a length of 2^32 + 8 into 8.
    orv_uint32_t n = len > orv_agg_max32 ? (orv_uint32_t)orv_agg_max32 : (orv_uint32_t)len;
    orv_status_t st = orv_agg_parse_numeric(string, n, hdr);
    return st == ORV_E_NOT_FOUND ? ORV_E_PARSE : st;
}

orv_status_t orv_agg_layout_hdr_parse(const char *string, orv_agg_layout_hdr_t *hdr)
{
    // Checked here as well as in the callee, because strlen runs before the call and needs a valid
    // string.
    if (string == nullptr || hdr == nullptr)
        return ORV_E_INVAL;
    return orv_agg_layout_hdr_parse_len(string, strlen(string), hdr);
}

orv_status_t orv_agg_layout_hdr_to_string(const orv_agg_layout_hdr_t *hdr, char *buffer, size_t buflen)
{
    if (hdr == nullptr)
        return orv_sprintf(buffer, buflen, "(NULL map)");
    const auto &u = hdr->hdr;
    switch (hdr->type) {
    case ORV_AGG_TYPE_SIMPLE:
        return orv_sprintf(buffer, buflen, "SIMPLE");
    case ORV_AGG_TYPE_RAID1:
        // RAID-1 has no shortened form: a zero count is written as "replicas=0", which the parser
        // accepts. The quotes are part of the output and must be removed before the text is
        // parsed.
        return orv_sprintf(buffer, buflen, "\"RAID-1 replicas=~u\"", (unsigned)u.raid1.num_comps);
    case ORV_AGG_TYPE_RAID0:
        // Only a header with every parameter zero gets the bare name, which parses back to zeros.
        // One nonzero value is enough to print them all.
        if (u.raid0.num_comps == 0 && u.raid0.stripe_unit == 0)
            return orv_sprintf(buffer, buflen, "\"RAID-0\"");
        return orv_sprintf(buffer, buflen, "\"RAID-0 max_comps=~u stripe_unit=~u\"", (unsigned)u.raid0.num_comps,
                           (unsigned)u.raid0.stripe_unit);
    case ORV_AGG_TYPE_RAID5_LEFT: {
        const orv_agg_raid5_left_header_t &r = u.raid5_left;
        if (r.num_comps == 0 && r.stripe_unit0 == 0 && r.stripe_unit1 == 0 && r.stripe_unit2 == 0)
            return orv_sprintf(buffer, buflen, "\"RAID-1/5\"");
        return orv_sprintf(buffer, buflen, "\"RAID-1/5 max_comps=~u stripe_unit=~u/~u/~u\"", (unsigned)r.num_comps,
                           (unsigned)r.stripe_unit0, (unsigned)r.stripe_unit1, (unsigned)r.stripe_unit2);
    }
    case ORV_AGG_TYPE_POLICY_RAID5_LEFT: {
        // Two buffers are needed because both policies can be unknown in the same call, and both
        // texts must exist until the formatter returns.
        char ws[32], us[32];
        return orv_sprintf(buffer, buflen, "\"RAID-1/5-POLICY stripe_width=%s stripe_unit=%s\"",
                           orv_agg_policy_word(u.policy_raid5_left.stripe_width_policy, true, ws, sizeof(ws)),
                           orv_agg_policy_word(u.policy_raid5_left.stripe_unit_policy, false, us, sizeof(us)));
    }
    case ORV_AGG_TYPE_GRP_RAID5_LEFT: {
        const orv_agg_grp_raid5_left_header_t &g = u.grp_raid5_left;
        // Tested before the general form, so a header parsed from "RAID-1/5-GROUPS" with
        // group_width=2 is also shown as RAID-10. A stripe unit of 65536 with depth 4 then prints
        // as 262144.
        if (g.rg_width == 2) {
            orv_uint64_t unit = orv_agg_convert_raid15_stripe_unit_to_raid10(g.stripe_unit, g.rg_depth);
            // Tests the product, not the two stored fields, so a zero unit gives the bare name
            // whether the depth is 0, as after bare input, or 1, as after the split.
            if (g.num_comps == 0 && unit == 0 && g.group_layout_policy == 0)
                return orv_sprintf(buffer, buflen, "\"RAID-10\"");
            return orv_sprintf(buffer, buflen, "\"RAID-10 max_comps=~u stripe_unit=~lu policy=~u\"",
                               (unsigned)g.num_comps, (unsigned long)unit, (unsigned)g.group_layout_policy);
        }
        // All five fields must be zero for the bare name, since it carries none of them and a
        // nonzero one would be lost.
        if (g.num_comps == 0 && g.stripe_unit == 0 && g.rg_width == 0 && g.rg_depth == 0 &&
            g.group_layout_policy == 0)
            return orv_sprintf(buffer, buflen, "\"RAID-1/5-GROUPS\"");
        return orv_sprintf(buffer, buflen,
                           "\"RAID-1/5-GROUPS max_comps=~u stripe_unit=~u group_width=~u group_depth=~u policy=~u\"",
                           (unsigned)g.num_comps, (unsigned)g.stripe_unit, (unsigned)g.rg_width,
                           (unsigned)g.rg_depth, (unsigned)g.group_layout_policy);
    }
    case ORV_AGG_TYPE_GRP_RAIDN_LEFT: {
        const orv_agg_grp_raidn_left_header_t &g = u.grp_raidn_left;
        if (g.num_comps == 0 && g.stripe_unit == 0 && g.rg_width == 0 && g.rg_depth == 0 && g.max_faults == 0 &&
            g.encoding == 0)
            return orv_sprintf(buffer, buflen, "\"RAID-N-GROUPS\"");
        return orv_sprintf(buffer, buflen,
                           "\"RAID-N-GROUPS max_comps=~u stripe_unit=~u group_width=~u group_depth=~u "
                           "max_faults=~u encoding=~u\"",
                           (unsigned)g.num_comps, (unsigned)g.stripe_unit, (unsigned)g.rg_width,
                           (unsigned)g.rg_depth, (unsigned)g.max_faults, (unsigned)g.encoding);
    }
    default:
        return orv_sprintf(buffer, buflen, "(unknown layout type ~u)", (unsigned)hdr->type);
    }
}

orv_status_t orv_agg_comp_obj_to_string(const orv_agg_comp_obj_t *comp_obj, char *buf, size_t buf_len)
{
    // Declared at function level because state may point into it until the last call. comp_obj
    // itself must not be null.
    char scratch[orv_agg_word_size];
    const char *state;
    if (comp_obj->avail_state < orv_agg_comp_state_count)
        state = orv_agg_comp_state_names[comp_obj->avail_state];
    else if (orv_sprintf(scratch, sizeof(scratch), "(unknown ~u)", (unsigned)comp_obj->avail_state) == ORV_OK)
        state = scratch;
    else
        state = "(unknown)";
    // Only the attr_storing bit has a word; other set bits do not show in the text.
    const char *flags = (comp_obj->comp_flags & ORV_AGG_COMP_FLAG_ATTR_STORING) ? "attr_storing" : "(none)";
    return orv_sprintf(buf, buf_len, "\"~M state=%s flags=%s\"", &comp_obj->dev_id, state, flags);
}

orv_status_t orv_agg_comp_obj_parse(const char *string, orv_agg_comp_obj_t *comp_obj)
{
    if (string == nullptr || comp_obj == nullptr)
        return ORV_E_INVAL;
    // Everything is scanned into locals first, so a text that fails at any step leaves the
    // caller's component unchanged.
    char state[orv_agg_word_size] = "", flags[orv_agg_word_size] = "";
    orv_stor_dev_id_t dev_id = 0;
    size_t len = strlen(string);
    orv_status_t st = orv_sscanf(string, len > orv_agg_max32 ? (orv_uint32_t)orv_agg_max32 : (orv_uint32_t)len,
                                 "~M state=%s flags=%s", &dev_id, state, sizeof(state), flags, sizeof(flags));
    if (st != ORV_OK) {
        orv_printf("orv_agg_comp_obj_parse: sscanf(\"%s\") error: ~E\n", string, st);
        return st;
    }
    size_t i = 0;
    // The index that stops the loop is the state value itself, so "COPYBACK" gives 3; reaching the
    // count means that no word matched.
    while (i < orv_agg_comp_state_count && strcmp(state, orv_agg_comp_state_names[i]) != 0)
        i++;
    if (i == orv_agg_comp_state_count) {
        orv_printf("orv_agg_comp_obj_parse: state=%s: unknown value\n", state);
        return ORV_E_PARSE;
    }
    orv_agg_comp_flag_t comp_flags = 0;
    // An empty word and "(none)" both leave comp_flags at 0, which replaces the component's
    // earlier flags on success.
    if (strcmp(flags, "attr_storing") == 0)
        comp_flags = ORV_AGG_COMP_FLAG_ATTR_STORING;
    else if (flags[0] != '\0' && strcmp(flags, "(none)") != 0) {
        orv_printf("orv_agg_comp_obj_parse: flags=%s: unknown value\n", flags);
        return ORV_E_PARSE;
    }
    // Reached only after both words are accepted; these three fields are written together.
    comp_obj->dev_id = dev_id;
    comp_obj->avail_state = (orv_agg_comp_state_t)i;
    comp_obj->comp_flags = comp_flags;
    return ORV_OK;
}
