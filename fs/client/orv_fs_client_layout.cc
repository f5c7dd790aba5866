/*
 * Layout conversion. Every check runs before the first write, so a refused
 * layout leaves the attribute set as it was; the caller fails the create.
 */
#include "fs/client/orv_fs_client_layout.h"

#include "common/orv_aggregation_map.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "fs/client/orv_fs_client_exception.h"

namespace {

/* Mask bits of the written attributes. */
enum : orv_uint32_t {
    // The first two bits belong to the masks of a file's aggregation page and the last two to
    // those of a directory's page, so a bit has meaning only together with its own page.
    // find_target does that pairing.
    AGG_TYPE = 0x1,
    AGG_LAYOUT_INFO = 0x4,
    FS_DIR_AGG_TYPE_FILES = 0x8,
    FS_DIR_AGG_LAYOUT_INFO_FILES = 0x10,
};

/* The aggregation types written here. */
enum : orv_uint8_t { AGG_RAID0 = 3, AGG_GRP_RAID5_LEFT = 6, AGG_GRP_RAIDN_LEFT = 7 };

/* Where a layout goes: the file's own page or the directory's default. */
struct target {
    // These pointers lead into the caller's attribute set, so a target owns nothing and lasts only
    // as long as that set.
    orv_stor_attr_mask_t *valid, *mod;
    orv_agg_type_t *type;
    orv_agg_layout_hdr_t *hdr;
    orv_uint32_t type_bit, hdr_bit;
};

// Only picks addresses and writes nothing to the set, which lets the caller still refuse after it.
// When the wanted page is null it returns false and *t stays unset.
bool find_target(orv_sm_attr_set_t *attrs, bool for_directory, target *t)
{
    if (for_directory) {
        orv_sm_attr_obj_fs_dir_v1_t *d = attrs->u.obj.fs_dir.v1;
        if (d == nullptr)
            return false;
        *t = {&d->valid_attrs, &d->mod_attrs, &d->agg_type_files, &d->agg_layout_info_files,
              FS_DIR_AGG_TYPE_FILES, FS_DIR_AGG_LAYOUT_INFO_FILES};
    } else {
        orv_sm_attr_obj_agg_v1_t *a = attrs->u.obj.agg.v1;
        if (a == nullptr)
            return false;
        *t = {&a->valid_attrs, &a->mod_attrs, &a->type, &a->layout_info, AGG_TYPE, AGG_LAYOUT_INFO};
    }
    return true;
}

// The bits are or-ed in, so marks already made for other attributes of the page survive. The
// header field and its bit are left alone.
void write_type(const target &t, orv_uint8_t type)
{
    *t.type = (orv_agg_type_t)type;
    *t.valid |= t.type_bit;
    *t.mod |= t.type_bit;
}

// Copies the whole header, including fields that build left at zero. The separate type attribute
// is not marked here, since the kind travels in the header's own type.
void write_header(const target &t, const orv_agg_layout_hdr_t &hdr)
{
    *t.hdr = hdr;
    *t.valid |= t.hdr_bit;
    *t.mod |= t.hdr_bit;
}

// The policy is unsigned, so 0 to 3 pass and 4 is the first value refused. line comes from the
// caller, so that the message names the check that failed there.
orv_status_t check_visit_policy(orv_uint32_t policy, const char *kind_name, int line)
{
    if (policy <= 3)
        return ORV_OK;
    orv_log(ORV_LOG_WARNING, 0, "%s:%d: Invalid %s layout.  Layout visit policy %d unsupported\n", __FILE__, line,
            kind_name, (int)policy);
    return ORV_E_INVAL;
}

/* The checks and the header of an explicit layout; *type_only is set when
 * only the kind is requested. */
orv_status_t build(const orv_fs_client_sdk_layout_t *l, orv_agg_layout_hdr_t *hdr, orv_uint8_t *type_only)
{
    *hdr = {};
    *type_only = 0;
    orv_status_t rc;
    // The record's unions overlap, so the kind must be known before a parameter is read: the same
    // four bytes are group_width for RAID1/5-GROUPS, the visit policy for RAID10 and two 16-bit
    // values for RAIDN.
    switch (l->kind) {
    case ORV_FS_CLIENT_SDK_LAYOUT_RAID0:
        // A kind-only request returns before the parameters are looked at, so an oversized
        // component count is ignored here rather than refused.
        if (l->is_explicit == 0) {
            *type_only = AGG_RAID0;
            return ORV_OK;
        }
        if ((rc = sanity_check_total_num_comps(l->total_num_comps, "RAID0", __LINE__)) != ORV_OK)
            return rc;
        hdr->type = AGG_RAID0;
        // The cast loses nothing, because the check above has limited the count to 0xFFFF.
        hdr->hdr.raid0.num_comps = (orv_uint16_t)l->total_num_comps;
        hdr->hdr.raid0.stripe_unit = l->stripe_unit;
        return ORV_OK;
    case ORV_FS_CLIENT_SDK_LAYOUT_RAID15_GROUPS:
        if (l->is_explicit == 0) {
            *type_only = AGG_GRP_RAID5_LEFT;
            return ORV_OK;
        }
        // The chain stops at the first check that fails and rc keeps its status; later checks then
        // log nothing.
        if ((rc = sanity_check_total_num_comps(l->total_num_comps, "RAID1/5-GROUPS", __LINE__)) != ORV_OK ||
            (rc = sanity_check_rg_width_and_depth(l->group_width, l->group_depth, __LINE__)) != ORV_OK ||
            (rc = check_visit_policy(l->visit_policy, "RAID1/5-GROUPS", __LINE__)) != ORV_OK)
            return rc;
        hdr->type = AGG_GRP_RAID5_LEFT;
        hdr->hdr.grp_raid5_left.num_comps = (orv_uint16_t)l->total_num_comps;
        hdr->hdr.grp_raid5_left.stripe_unit = l->stripe_unit;
        hdr->hdr.grp_raid5_left.rg_width = (orv_uint16_t)l->group_width;
        hdr->hdr.grp_raid5_left.rg_depth = (orv_uint16_t)l->group_depth;
        // The policy is 0 to 3 by now, so the conversion returns it unchanged and it fits the
        // byte.
        hdr->hdr.grp_raid5_left.group_layout_policy =
            (orv_uint8_t)orv_fs_client_internal_sdk_to_agg_layout_visit_policy(l->visit_policy);
        return ORV_OK;
    case ORV_FS_CLIENT_SDK_LAYOUT_RAID10: {
        /* RAID10 is a RAID1/5-GROUPS layout of mirrored pairs. */
        hdr->type = AGG_GRP_RAID5_LEFT;
        // Set before the is_explicit test because a bare type could not carry the pair width. A
        // kind-only RAID10 request therefore leaves type_only at 0 and goes out as a header with
        // width 2 and zero count, unit and depth.
        hdr->hdr.grp_raid5_left.rg_width = 2;
        if (l->is_explicit == 0)
            return ORV_OK;
        if ((rc = sanity_check_total_num_comps(l->total_num_comps, "RAID10", __LINE__)) != ORV_OK ||
            (rc = check_visit_policy(l->raid10_visit_policy, "RAID10", __LINE__)) != ORV_OK)
            return rc;
        orv_uint32_t unit = 0;
        // Kept at 64 bits so that the range test sees the full result; 0x10000 held in 16 bits
        // would already read as 0 and pass.
        orv_uint64_t depth = 0;
        orv_agg_convert_raid10_stripe_unit_to_raid15(l->stripe_unit, &unit, &depth);
        /* The header's depth is 16 bits: cut, it would ask for another
         * unit (0 for a unit of 4 GiB). */
        if (depth > 0xFFFF) {
            orv_log(ORV_LOG_WARNING, 0, "%s:%d: Invalid %s layout.  Requested %u depth larger than 0xFFFF\n",
                    __FILE__, __LINE__, "RAID10", (orv_uint32_t)depth);
            return ORV_E_INVAL;
        }
        hdr->hdr.grp_raid5_left.num_comps = (orv_uint16_t)l->total_num_comps;
        // Unit and depth come as a pair from the conversion, so the record's own stripe unit must
        // not be stored beside this depth.
        hdr->hdr.grp_raid5_left.stripe_unit = unit;
        hdr->hdr.grp_raid5_left.rg_depth = (orv_uint16_t)depth;
        hdr->hdr.grp_raid5_left.group_layout_policy =
            (orv_uint8_t)orv_fs_client_internal_sdk_to_agg_layout_visit_policy(l->raid10_visit_policy);
        return ORV_OK;
    }
    case ORV_FS_CLIENT_SDK_LAYOUT_RAIDN:
        if (l->is_explicit == 0) {
            *type_only = AGG_GRP_RAIDN_LEFT;
            return ORV_OK;
        }
        // Just 0 and 2 are accepted; 1 is refused like any larger number.
        if (l->raidn_max_faults != 0 && l->raidn_max_faults != 2) {
            orv_log(ORV_LOG_WARNING, 0, "%s:%d: Unsupported max faults for %s: %hd\n", __FILE__, __LINE__, "RAIDN",
                    (short)l->raidn_max_faults);
            return ORV_E_INVAL;
        }
        if (l->raidn_encoding > 1) {
            orv_log(ORV_LOG_WARNING, 0, "%s:%d: Unsupported %s encoding: %d\n", __FILE__, __LINE__, "RAIDN",
                    (int)l->raidn_encoding);
            return ORV_E_INVAL;
        }
        /* The count is 16 bits in this kind's record: no 0xFFFF test. */
        hdr->type = AGG_GRP_RAIDN_LEFT;
        hdr->hdr.grp_raidn_left.num_comps = l->raidn_total_num_comps;
        hdr->hdr.grp_raidn_left.stripe_unit = l->stripe_unit;
        // Width and depth are 16-bit members of the record here, so they are copied without the
        // range checks that the RAID1/5-GROUPS case needs.
        hdr->hdr.grp_raidn_left.rg_width = l->raidn.group_width;
        hdr->hdr.grp_raidn_left.rg_depth = l->raidn.group_depth;
        hdr->hdr.grp_raidn_left.max_faults = (orv_uint8_t)l->raidn_max_faults;
        hdr->hdr.grp_raidn_left.encoding = (orv_uint8_t)l->raidn_encoding;
        return ORV_OK;
    default:
        return ORV_E_INVAL;
    }
}

// Hands rc back unchanged so that a caller can report and return in one statement. The rollback
// value is local, and whatever the handler leaves in it is dropped.
orv_status_t layout_fail(orv_status_t rc)
{
    orv_int32_t rollback = 0; /* already logged by the check */
    orv_fs_client_exception(rc, 0, &rollback);
    return rc;
}

} // namespace

// The limit is inclusive: 65535 passes and 65536 is refused. Zero passes too.
orv_status_t sanity_check_total_num_comps(orv_uint32_t components, const char *kind_name, int line)
{
    if (components <= 0xFFFF)
        return ORV_OK;
    orv_log(ORV_LOG_WARNING, 0, "%s:%d: Invalid %s layout.  Requested %u components larger than 0xFFFF\n", __FILE__,
            line, kind_name, components);
    return ORV_E_INVAL;
}

orv_status_t sanity_check_rg_width_and_depth(orv_uint32_t width, orv_uint32_t depth, int line)
{
    // Collected instead of returned at once, so a record with both values too large gets both
    // messages.
    orv_status_t rc = ORV_OK;
    if (width > 0xFFFF) {
        orv_log(ORV_LOG_WARNING, 0, "%s:%d: Invalid %s layout.  Requested %u width larger than 0xFFFF\n", __FILE__,
                line, "RAID1/5-GROUPS", width);
        rc = ORV_E_INVAL;
    }
    if (depth >= 0x10000) {
        orv_log(ORV_LOG_WARNING, 0, "%s:%d: Invalid %s layout.  Requested %u depth larger than 0xFFFF\n", __FILE__,
                line, "RAID1/5-GROUPS", depth);
        rc = ORV_E_INVAL;
    }
    return rc;
}

// Works in three steps: build checks the record and fills a local header, find_target locates the
// page, and one of the two writers stores the result. Keep the writers last, since nothing here
// undoes a partial write.
orv_status_t orv_fs_client_internal_layout_to_attrset(const orv_fs_client_sdk_layout_t *layout,
                                                      orv_sm_attr_set_t *attrs, orv_int32_t for_directory)
{
    // Returns before the page lookup, so a default layout succeeds even when the set has no target
    // page.
    if (layout->kind == ORV_FS_CLIENT_SDK_LAYOUT_DEFAULT)
        return ORV_OK;
    orv_agg_layout_hdr_t hdr;
    orv_uint8_t type_only;
    orv_status_t rc = build(layout, &hdr, &type_only);
    if (rc != ORV_OK)
        return layout_fail(rc);
    target t;
    if (!find_target(attrs, for_directory != 0, &t))
        return layout_fail(ORV_E_INVAL);
    // Zero can mean "write the header" because none of the aggregation types used here is 0.
    if (type_only != 0)
        write_type(t, type_only);
    else
        write_header(t, hdr);
    return ORV_OK;
}

orv_uint32_t orv_fs_client_internal_sdk_to_agg_layout_visit_policy(orv_uint32_t policy)
{
    // Policy 0 takes the fallback and still yields 0, so all values check_visit_policy lets
    // through keep their number; 4 would become 0.
    return policy >= 1 && policy <= 3 ? policy : 0;
}

orv_uint32_t orv_fs_client_internal_agg_to_sdk_layout_visit_policy(orv_uint32_t policy)
{
    // The mapping is its own inverse, so one function serves both directions. If the two
    // numberings ever differ, this needs its own table.
    return orv_fs_client_internal_sdk_to_agg_layout_visit_policy(policy);
}

orv_uint32_t orv_fs_client_internal_sdk_to_agg_raidn_encoding(orv_uint32_t encoding)
{
    return encoding == 1 || encoding == 2 ? encoding : 0;
}

orv_uint32_t orv_fs_client_internal_agg_to_sdk_raidn_encoding(orv_uint32_t encoding)
{
    return orv_fs_client_internal_sdk_to_agg_raidn_encoding(encoding);
}

namespace {
// A letter's position is its level, and both converters below rely on this order.
constexpr char ts_letters[] = "nums"; /* nano-, micro-, milliseconds, seconds */
}

orv_status_t orv_fs_client_internal_ts_precision_char_to_int32(char letter, orv_int32_t *level)
{
    // The bound of 4 leaves out the string's terminator, so a zero character is refused instead of
    // becoming level 4.
    for (orv_int32_t i = 0; i < 4; i++)
        if (ts_letters[i] == letter) {
            *level = i;
            return ORV_OK;
        }
    return ORV_E_INVAL;
}

char orv_fs_client_internal_ts_precision_int32_to_char(orv_int32_t level)
{
    // The range test comes before the indexing, so negative or large levels never reach the array.
    // Level 0 takes the fallback, which is the same letter.
    return level >= 1 && level <= 3 ? ts_letters[level] : 'n';
}
