/*
 * Names of storage operations and the log formats of a layout header and
 * of a full aggregation map.
 */
#include "storage/common/orv_storage_common.h"

// Turns numeric codes into text through tables indexed by the code itself, and prints maps through
// the common log. The full-map logger prints the map's state, calls the layout logger for the
// middle of the output, then prints one line per component. Codes outside a table are logged as
// numbers and shown as "(unknown)", so a damaged map can still be printed. Entry order in each
// table is therefore fixed by the codes.
static const char *const orv_stor_op_names[] = {
    nullptr,
    "OP_CREATE_GROUP", "OP_REMOVE_GROUP", "OP_CLONE_GROUP", "OP_CREATE", "OP_REMOVE", "OP_CLONE", "OP_SWAP",
    "OP_READ", "OP_WRITE", "OP_APPEND", "OP_GETATTR", "OP_SETATTR", "OP_FLUSH", "OP_CLEAR", "OP_OPEN",
    "OP_CLOSE", "OP_LIST", "OP_VERIFY_PARITY", "OP_REPLACE", "OP_LOCK_ACQUIRE", "OP_LOCK_RELEASE",
    "OP_LOCK_REFRESH", "OP_SET_CLIENT_ID", "OP_READ_MAP", "OP_DIFF_READ", "OP_MOVE_SPACE", "OP_COMMIT_BUCKET",
    "OP_WRITE_ATOMIC", "OP_WRX", "OP_XOR_WRITE", "OP_RECON_REPAIR", "OP_MOVE_COMP_REPAIR", "OP_SET_LENGTH",
    "OP_SMRC_REPAIR",
};

const char *orv_stor_op_string(orv_stor_op_t op)
{
    // Code 0 needs its own test because its slot is null. The table has 35 slots, so 34 gives
    // "OP_SMRC_REPAIR" and 35 is already unknown.
    if (op == 0 || op >= sizeof(orv_stor_op_names) / sizeof(orv_stor_op_names[0]))
        return "(unknown stor op)";
    return orv_stor_op_names[op];
}

void orv_agg_layout_hdr_t_log(orv_log_prio_t priority, int flags, const char *prefix,
                              const orv_agg_layout_hdr_t *hdr)
{
    const char *name;
    unsigned count = 0;
    bool raid10 = false;
    // Each case reads the component count only from the header member that belongs to its type;
    // null and unknown types keep the count of 0.
    switch (hdr->type) {
    case ORV_AGG_TYPE_NULL: name = "null"; break;
    case ORV_AGG_TYPE_SIMPLE: name = "simple"; count = 1; break;
    case ORV_AGG_TYPE_RAID1: name = "raid1"; count = hdr->hdr.raid1.num_comps; break;
    case ORV_AGG_TYPE_RAID0: name = "raid0"; count = hdr->hdr.raid0.num_comps; break;
    case ORV_AGG_TYPE_RAID5_LEFT: name = "raid5_left"; count = hdr->hdr.raid5_left.num_comps; break;
    case ORV_AGG_TYPE_GRP_RAIDN_LEFT: name = "grp_raidn_left"; count = hdr->hdr.grp_raidn_left.num_comps; break;
    case ORV_AGG_TYPE_GRP_RAID5_LEFT:
        // A RAID 5 group of width 2 holds one data unit and one parity unit, and parity over a
        // single unit equals that unit, so the layout is really mirrored stripes.
        raid10 = hdr->hdr.grp_raid5_left.rg_width == 2;
        name = raid10 ? "raid10" : "grp_raid5_left";
        count = hdr->hdr.grp_raid5_left.num_comps;
        break;
    default:
        orv_log(priority, flags, "%s unknown aggregation type: ~u\n", prefix, (unsigned)hdr->type);
        name = "(unknown)";
        break;
    }
    // No newline yet: the grouped layouts append their geometry to this line, and the last call of
    // the function ends it for every type.
    orv_log(priority, flags, "%s  layout_hdr: type=%s, max_comps=~u", prefix, name, count);
    if (hdr->type == ORV_AGG_TYPE_GRP_RAID5_LEFT) {
        const orv_agg_grp_raid5_left_header_t *g = &hdr->hdr.grp_raid5_left;
        if (raid10)
            orv_log(priority, flags, " stripe_unit=~u", (unsigned)g->stripe_unit);
        else
            orv_log(priority, flags, " stripe_unit=~u group_width=~u group_depth=~u", (unsigned)g->stripe_unit,
                    (unsigned)g->rg_width, (unsigned)g->rg_depth);
    } else if (hdr->type == ORV_AGG_TYPE_GRP_RAIDN_LEFT) {
        const orv_agg_grp_raidn_left_header_t *g = &hdr->hdr.grp_raidn_left;
        orv_log(priority, flags, " stripe_unit=~u group_width=~u group_depth=~u max_faults=~hu",
                (unsigned)g->stripe_unit, (unsigned)g->rg_width, (unsigned)g->rg_depth, (unsigned)g->max_faults);
    }
    orv_log(priority, flags, "\n");
}

static const char *orv_agg_map_state_name(orv_uint8_t state)
{
    // The position is the state code, 0 to 5. A code of 6 or more gives null, which tells the
    // caller to log the raw number.
    static const char *const names[] = {"invalid", "normal", "degraded", "reconstruct", "copyback", "unavailable"};
    return state < sizeof(names) / sizeof(names[0]) ? names[state] : nullptr;
}

static const char *orv_agg_comp_state_name(orv_uint8_t state)
{
    // Component codes differ from map codes: 2 is "unavailable" here but "degraded" for a map, and
    // 3 is "copyback" here but "reconstruct" there.
    static const char *const names[] = {"invalid", "normal", "unavailable", "copyback"};
    return state < sizeof(names) / sizeof(names[0]) ? names[state] : nullptr;
}

/* The first set flag in the order the log has always given them; a
 * component with only unnamed bits says "other". */
static const char *orv_agg_comp_flags_text(const orv_agg_comp_obj_t *c)
{
    // Flags are reported only for components in normal or copyback state; in other states the bits
    // are ignored, even when set.
    if (c->avail_state != ORV_AGG_COMP_STATE_NORMAL && c->avail_state != ORV_AGG_COMP_STATE_COPYBACK)
        return "unset";
    if (c->comp_flags == 0)
        return "none";
    // Bits are tested in the order 1, 4, 2, and only one name is returned: flags of 6 give
    // "temporary component", flags of 8 give "other".
    if (c->comp_flags & 1)
        return "attr-storing";
    if (c->comp_flags & 4)
        return "temporary component";
    if (c->comp_flags & 2)
        return "corrupt (obsolete)";
    return "other";
}

void orv_agg_full_map_t_log(orv_log_prio_t priority, int flags, const char *prefix, const orv_agg_full_map_t *map)
{
    if (map == nullptr) {
        orv_log(priority, flags, "%s(null map)\n", prefix);
        return;
    }
    const char *state = orv_agg_map_state_name(map->map_hdr.avail_state);
    if (state == nullptr) {
        orv_log(priority, flags, "%sunknown availability state: ~u\n", prefix, (unsigned)map->map_hdr.avail_state);
        state = "(unknown)";
    }
    // The line stays open so that the layout logger continues and ends it. The object id is passed
    // by address, as is the device id further down.
    orv_log(priority, flags, "%smap: obj_id=~I version=~ld state=%s", prefix, &map->map_hdr.obj_id,
            (long)map->map_hdr.version, state);
    orv_agg_layout_hdr_t_log(priority, flags, prefix, &map->layout_hdr);
    orv_log(priority, flags, "num_comps=%u\n", (unsigned)map->components.size);
    // Runs over the components actually present in the map, which is a separate number from the
    // max_comps printed from the layout header.
    for (orv_uint32_t i = 0; i < map->components.size; i++) {
        const orv_agg_comp_obj_t *c = &map->components.data[i];
        const char *cstate = orv_agg_comp_state_name(c->avail_state);
        if (cstate == nullptr) {
            orv_log(priority, flags, "%s  unknown component availability state: ~u\n", prefix,
                    (unsigned)c->avail_state);
            cstate = "(unknown)";
        }
        orv_log(priority, flags, "%s  component ~d: dev_id=~M state=%s flags=%s\n", prefix, (int)i, &c->dev_id,
                cstate, orv_agg_comp_flags_text(c));
    }
}
