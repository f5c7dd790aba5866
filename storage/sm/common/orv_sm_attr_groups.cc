/*
 * The group tables of the three object kinds (see orv_sm_attr_groups.h),
 * built from the group lists of orv_sm_attr.h so that a group's slot,
 * request fields, storage group, freelist and catalogue cannot drift
 * apart.
 */
#include "storage/sm/common/orv_sm_attr_groups.h"

#include <stddef.h>

#include "storage/sm/common/orv_sm_common.h"

/* The catalogue names the gco fs table after its group type. */
#define orv_stor_gco_fs_v1_attr_info orv_stor_gco_fs_gco_v1_attr_info

namespace {

// PLACE_ fills the first six members of a descriptor by position, so its order must match the
// struct: the name, then where the version byte and slot lie in a set, the version limit and mask
// in a request, and the group in a storage set. For k = dco and g = bucket the name is "bucket"
// and the first offset is that of u.dco.bucket_vers.
#define PLACE_(k, g)                                                                                     \
    #g, offsetof(orv_sm_attr_set_t, u.k.g##_vers), offsetof(orv_sm_attr_set_t, u.k.g),                   \
        offsetof(orv_sm_attr_spec_t, u.k.g##_max_vers), offsetof(orv_sm_attr_spec_t, u.k.g),             \
        offsetof(orv_stor_attr_set_v1_t, u.k.g)
// A fixed group keeps the address of its freelist pointer, not the pointer's value, so the
// freelist is looked up at each use and not when this constant table is built. The attribute count
// comes from sizeof, which needs the catalogue to be a real array. The list members stay zero.
#define FIXED_(k, g)                                                                                     \
    {PLACE_(k, g),                                                                                       \
     ORV_FALSE,                                                                                          \
     &orv_sm_attr_##k##_##g##_v1_freelist,                                                               \
     sizeof(orv_sm_attr_##k##_##g##_v1_t),                                                               \
     orv_stor_##k##_##g##_v1_attr_info,                                                                  \
     sizeof(orv_stor_##k##_##g##_v1_attr_info) / sizeof(orv_stor_##k##_##g##_v1_attr_info[0]),           \
     0,                                                                                                  \
     0,                                                                                                  \
     0,                                                                                                  \
     ORV_OK},
// List groups have a null freelist and no catalogue here, so code must test is_list before it
// follows either.
#define LIST_(k, g, entry, lo, hi, full) \
    {PLACE_(k, g), ORV_TRUE, nullptr, sizeof(orv_dynamic_array_t), nullptr, 0, sizeof(entry), lo, hi, full},

const orv_sm_attr_group_desc_t dco_groups[] = {ORV_SM_ATTR_DCO_GROUPS(FIXED_, LIST_)};
const orv_sm_attr_group_desc_t gco_groups[] = {ORV_SM_ATTR_GCO_GROUPS(FIXED_, LIST_)};
const orv_sm_attr_group_desc_t obj_groups[] = {ORV_SM_ATTR_OBJ_GROUPS(FIXED_, LIST_)};
#undef PLACE_
#undef FIXED_
#undef LIST_
#undef orv_stor_gco_fs_v1_attr_info

// Indexed by type - 1, so the rows must stay in the order of the type numbers.
const orv_sm_attr_kind_desc_t kinds[] = {
    {"dco", dco_groups, sizeof(dco_groups) / sizeof(dco_groups[0])},
    {"gco", gco_groups, sizeof(gco_groups) / sizeof(gco_groups[0])},
    {"obj", obj_groups, sizeof(obj_groups) / sizeof(obj_groups[0])},
};

} // namespace

// These positions are written by hand and must be changed along with the group lists if a group is
// added or moved before them.
const orv_sm_attr_group_desc_t *const orv_sm_attr_dco_bucket_desc = &dco_groups[1];
const orv_sm_attr_group_desc_t *const orv_sm_attr_obj_sm_map_desc = &obj_groups[3];
const orv_sm_attr_group_desc_t *const orv_sm_attr_obj_fs_ace_desc = &obj_groups[7];
const orv_sm_attr_group_desc_t *const orv_sm_attr_obj_fs_parent_info_desc = &obj_groups[8];

// Compares descriptor addresses, not names, so g must point into the tables above. The parent info
// group is the untested last case: pass list descriptors only.
const orv_stor_attr_field_info_t *orv_sm_attr_list_info(const orv_sm_attr_group_desc_t *g)
{
    if (g == orv_sm_attr_dco_bucket_desc)
        return &orv_stor_dco_bucket_v1_attr_info[0];
    if (g == orv_sm_attr_obj_sm_map_desc)
        return &orv_stor_obj_sm_map_v1_attr_info[0];
    if (g == orv_sm_attr_obj_fs_ace_desc)
        return &orv_stor_obj_fs_ace_v1_attr_info[0];
    /* Before the catalogue's start (and after its stop) that table is not
     * there: its entry reads as the static tables' do then, all zero. */
    static const orv_stor_attr_field_info_t unbuilt = {};
    if (orv_stor_obj_fs_parent_info_v1_attr_info == nullptr)
        return &unbuilt;
    return &orv_stor_obj_fs_parent_info_v1_attr_info[0];
}

const orv_sm_attr_kind_desc_t *orv_sm_attr_kind_desc(orv_stor_obj_type_t type)
{
    // Checked before the subtraction: types 1 to 3 give rows 0 to 2, and type 0 would reach before
    // the table.
    if (type < ORV_STOR_OBJ_TYPE_DCO || type > ORV_STOR_OBJ_TYPE_OBJ)
        return nullptr;
    return &kinds[type - 1];
}

const char *orv_sm_attr_kind_name(orv_stor_obj_type_t type)
{
    const orv_sm_attr_kind_desc_t *k = orv_sm_attr_kind_desc(type);
    return k != nullptr ? k->name : nullptr;
}
