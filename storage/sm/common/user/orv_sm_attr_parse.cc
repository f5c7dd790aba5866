/* Attribute texts into requests, sets, filters and ACE lists
 * (orv_sm_attr_parse.h). */
#include "common/orv_error.h"
#include "storage/sm/common/user/orv_sm_attr_parse.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_identity.h"
#include "common/orv_log.h"
#include "fs/common/orv_fs_acl.h"
#include "storage/sm/common/orv_sm_attr_groups.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "storage/sm/common/orv_sm_common.h"

namespace {

/* The groups a kind allows, by the catalogue's group type. */
struct allowed_group {
    orv_stor_obj_type_t kind;
    orv_stor_attr_group_type_t type;
    const char *name;
};
// Pairs a kind and a catalogue group type with a group name. The name is the join key: group_of
// compares it with the names in the kind's descriptor, so a spelling that differs there makes the
// group unreachable.
constexpr allowed_group allowed[] = {
    {ORV_STOR_OBJ_TYPE_DCO, ORV_STOR_ATTR_GROUP_TYPE_COMMON, "common"},
    {ORV_STOR_OBJ_TYPE_DCO, ORV_STOR_ATTR_GROUP_TYPE_BUCKET, "bucket"},
    {ORV_STOR_OBJ_TYPE_GCO, ORV_STOR_ATTR_GROUP_TYPE_COMMON, "common"},
    {ORV_STOR_OBJ_TYPE_GCO, ORV_STOR_ATTR_GROUP_TYPE_SHADOW, "shadow"},
    {ORV_STOR_OBJ_TYPE_GCO, ORV_STOR_ATTR_GROUP_TYPE_FS_GCO, "fs"},
    {ORV_STOR_OBJ_TYPE_OBJ, ORV_STOR_ATTR_GROUP_TYPE_COMMON, "common"},
    {ORV_STOR_OBJ_TYPE_OBJ, ORV_STOR_ATTR_GROUP_TYPE_SHADOW, "shadow"},
    {ORV_STOR_OBJ_TYPE_OBJ, ORV_STOR_ATTR_GROUP_TYPE_SM_MAP, "sm_map"},
    {ORV_STOR_OBJ_TYPE_OBJ, ORV_STOR_ATTR_GROUP_TYPE_AGG, "agg"},
    {ORV_STOR_OBJ_TYPE_OBJ, ORV_STOR_ATTR_GROUP_TYPE_FS_OBJ, "fs_obj"},
    {ORV_STOR_OBJ_TYPE_OBJ, ORV_STOR_ATTR_GROUP_TYPE_FS_DEV, "fs_dev"},
    {ORV_STOR_OBJ_TYPE_OBJ, ORV_STOR_ATTR_GROUP_TYPE_FS_DIR, "fs_dir"},
    {ORV_STOR_OBJ_TYPE_OBJ, ORV_STOR_ATTR_GROUP_TYPE_FS_ACE, "fs_ace"},
    {ORV_STOR_OBJ_TYPE_OBJ, ORV_STOR_ATTR_GROUP_TYPE_FS_PARENT_INFO, "fs_parent_info"},
};

/* The group descriptor of a catalogue entry: 4001 for a kind outside 1 to
 * 3, 4000 for a group the kind does not allow. */
orv_status_t group_of(const orv_stor_attr_field_info_t *info, const orv_sm_attr_group_desc_t **gp)
{
    const orv_sm_attr_kind_desc_t *k = orv_sm_attr_kind_desc(info->obj_type);
    if (k == nullptr)
        return ORV_E_SM_ATTR_BAD_FOR_TYPE;
    for (const allowed_group &a : allowed) {
        if (a.kind != info->obj_type || a.type != info->group_type)
            continue;
        // A row of the table is not enough by itself. If the kind's descriptor has no group of
        // that name, the search runs on and ends in 4000, the same as for a group type that has no
        // row.
        for (orv_uint32_t i = 0; i < k->n_groups; i++)
            if (strcmp(k->groups[i].name, a.name) == 0) {
                *gp = &k->groups[i];
                return ORV_OK;
            }
    }
    return ORV_E_SM_ATTR_SYNTAX;
}

/* The set takes the entry's kind when it has none; another kind: 4020. */
orv_status_t take_kind(orv_sm_attr_set_t *set, const orv_stor_attr_field_info_t *info)
{
    // The kind is stored before the group and the value are tried, so a set whose very first value
    // fails to parse still keeps that kind and refuses others afterwards.
    if (set->type == ORV_STOR_OBJ_TYPE_NONE)
        set->type = info->obj_type;
    return set->type == info->obj_type ? ORV_OK : ORV_E_SM_ATTR_WRONG_SET;
}

/* One value into a set: the kind rule, the group, the parse. who names
 * the calling function in the messages. */
orv_status_t add_value(const char *who, const char *name, const char *value, const orv_stor_attr_field_info_t *info,
                       orv_uint16_t index, orv_sm_attr_set_t *set, const char *parse_msg)
{
    // The kind must agree before the group is touched, because the group descriptor is chosen by
    // the entry's kind and is then applied to this set.
    orv_status_t st = take_kind(set, info);
    if (st != ORV_OK)
        return st;
    void *group = nullptr;
    // This may attach a new group to the set. When the value then fails to parse, the group stays
    // there at version 1, and it goes away only with the set.
    st = orv_sm_attr_parse_get_group(set, info, &group);
    if (st != ORV_OK) {
        orv_printf("%s: couldn't get group ptr for \"%s\": ~E\n", who, info->attr_name, st);
        return st;
    }
    st = orv_stor_attr_parse_attr(value, info, group, index);
    if (st != ORV_OK)
        orv_printf(parse_msg, who, name, value, st);
    return st;
}

orv_status_t lookup(const char *who, const char *name, orv_stor_attr_field_info_t **infop)
{
    orv_status_t st = orv_stor_attr_get_info_by_name(name, infop);
    if (st != ORV_OK)
        orv_printf("%s: couldn't get attr info for \"%s\": ~E\n", who, name, st);
    return st;
}

// Common body of the single-value calls. With vla the caller's index goes to the value parser;
// without it the catalogue entry's own id goes in that place and the index argument is ignored.
orv_status_t attr_val(const char *who, bool vla, orv_uint16_t index, const char *name, const char *value,
                      orv_sm_attr_set_t *set)
{
    if (name == nullptr || value == nullptr || set == nullptr)
        return ORV_E_INVAL;
    orv_stor_attr_field_info_t *info = nullptr;
    orv_status_t st = lookup(who, name, &info);
    if (st != ORV_OK)
        return st;
    return add_value(who, name, value, info, vla ? index : info->id, set,
                     "%s: couldn't parse attr data for \"%s:%s\": ~E\n");
}

} // namespace

orv_status_t orv_sm_attr_parse_get_group(orv_sm_attr_set_t *set, const orv_stor_attr_field_info_t *info,
                                         void **groupp)
{
    // Groups made below are stamped version 1, so an entry of another version is turned away
    // before anything is looked up or allocated.
    if (info->version != 1)
        return ORV_E_SM_ATTR_VERSION;
    const orv_sm_attr_group_desc_t *g = nullptr;
    orv_status_t st = group_of(info, &g);
    if (st != ORV_OK)
        return st;
    // A nonzero version is what marks a group as present. Its existing record is reused, so
    // several attributes of one group gather in one record.
    if (orv_sm_attr_grp_vers(set, g) != 0) {
        void *rec = orv_sm_attr_grp_slot(set, g);
        /* A present group without its record is a broken set. */
        ORV_ASSERT_TAG(rec != nullptr, g->name);
        if (rec == nullptr)
            return ORV_E_INVAL;
        *groupp = rec;
        return ORV_OK;
    }
    void *rec = nullptr;
    if ((st = orv_sm_attr_group_get(g, &rec, ORV_FILE_LINE)) != ORV_OK)
        return st;
    // Slot and version belong together. A record without a version would be replaced by the next
    // call for this group, and a version without a record would trip the assertion above. Both are
    // written only once the allocation has succeeded.
    orv_sm_attr_grp_set_slot(set, g, rec);
    orv_sm_attr_grp_set_vers(set, g, 1);
    *groupp = rec;
    return ORV_OK;
}

// Builds the request name by name: the first name fixes the kind of a fresh request, then each
// name marks its group as wanted and sets its bit in that group's mask. Only names are read here,
// so a text with a colon is looked up whole.
orv_status_t orv_sm_attr_parse_as_spec(orv_getopt_strlist_t *list, orv_sm_attr_spec_t *spec)
{
    if (spec == nullptr)
        return ORV_E_INVAL;
    for (orv_getopt_strlist_t *l = list; l != nullptr; l = l->next) {
        if (l->str == nullptr)
            return ORV_E_INVAL;
        orv_stor_attr_field_info_t *info = nullptr;
        orv_status_t st = lookup("orv_sm_attr_parse_as_spec", l->str, &info);
        if (st != ORV_OK)
            return st;
        if (spec->type == ORV_STOR_OBJ_TYPE_NONE)
            spec->type = info->obj_type;
        else if (spec->type != info->obj_type)
            return ORV_E_SM_ATTR_BAD_FOR_TYPE;
        const orv_sm_attr_group_desc_t *g = nullptr;
        if ((st = group_of(info, &g)) != ORV_OK)
            return st;
        // The version byte sits at an offset that differs per group. A version already there is
        // kept, and only 0 becomes 1. The mask bit is the low five bits of attr_num: 5 sets 0x20,
        // and naming the attribute twice changes nothing more.
        orv_uint8_t *vers = (orv_uint8_t *)spec + g->spec_vers_off;
        if (*vers == 0)
            *vers = 1;
        *orv_sm_attr_spec_mask(spec, g) |= (orv_stor_attr_mask_t)1u << (info->attr_num & 31);
    }
    return ORV_OK;
}

orv_status_t orv_sm_attr_parse_as_attr_val(const char *name, const char *value, orv_sm_attr_set_t *set)
{
    return attr_val("orv_sm_attr_parse_as_attr_val", false, 0, name, value, set);
}

orv_status_t orv_sm_attr_parse_as_vla_attr_val(orv_uint16_t index, const char *name, const char *value,
                                               orv_sm_attr_set_t *set)
{
    return attr_val("orv_sm_attr_parse_as_vla_attr_val", true, index, name, value, set);
}

orv_status_t orv_sm_attr_parse_as_attr(char *text, orv_sm_attr_set_t *set)
{
    if (text == nullptr || set == nullptr)
        return ORV_E_INVAL;
    // Only the first colon cuts, so "a:1:2" becomes the name "a" and the value "1:2". The text
    // stays cut after the call; passing the same buffer again finds no colon and fails with 36.
    char *colon = strchr(text, ':');
    if (colon == nullptr) {
        orv_printf("orv_sm_attr_parse_as_attr: error parsing \"%s\": expected attr:val\n", text);
        return ORV_E_PARSE;
    }
    *colon = 0;
    return orv_sm_attr_parse_as_attr_val(text, colon + 1, set);
}

// Null checks are left to the call for each text, so an empty list returns 0 even when the set is
// null.
orv_status_t orv_sm_attr_parse_as_attr_list(orv_getopt_strlist_t *list, orv_sm_attr_set_t *set)
{
    for (orv_getopt_strlist_t *l = list; l != nullptr; l = l->next) {
        orv_status_t st = orv_sm_attr_parse_as_attr(l->str, set);
        if (st != ORV_OK)
            return st;
    }
    return ORV_OK;
}

orv_status_t orv_sm_attr_parse_as_ext_attr(orv_getopt_strlist_t *list, orv_sm_ext_attr_set_t *ext)
{
    static const char who[] = "orv_sm_attr_parse_as_ext_attr";
    if (ext == nullptr)
        return ORV_E_INVAL;
    for (orv_getopt_strlist_t *l = list; l != nullptr; l = l->next) {
        if (l->str == nullptr)
            return ORV_E_INVAL;
        char *name = l->str;
        // Here the second colon cuts too: "a:1:2" is the name "a", the value "1" and the mask "2".
        // A value with a colon of its own therefore cannot be given in this form, while further
        // colons stay in the mask.
        char *value = strchr(name, ':');
        if (value == nullptr) {
            orv_printf("%s: error parsing \"%s\": expected attr:val\n", who, name);
            return ORV_E_PARSE;
        }
        *value++ = 0;
        char *mask = strchr(value, ':');
        if (mask != nullptr)
            *mask++ = 0;
        orv_stor_attr_field_info_t *info = nullptr;
        orv_status_t st = lookup(who, name, &info);
        if (st != ORV_OK)
            return st;
        // The value is stored before the mask is looked at, so a bad mask leaves its value behind
        // in the data set.
        if ((st = add_value(who, name, value, info, info->id, &ext->data_set,
                            "%s: couldn't parse attr \"%s:%s\": ~E\n")) != ORV_OK)
            return st;
        // The mask goes through the same parser as the value and so uses the attribute's own
        // syntax. The mask set takes its kind separately, and without a mask it is not touched.
        if (mask != nullptr && (st = add_value(who, name, mask, info, info->id, &ext->mask_set,
                                               "%s: couldn't parse attr mask \"%s:%s\": ~E\n")) != ORV_OK)
            return st;
    }
    return ORV_OK;
}

orv_status_t orv_sm_attr_parse_as_ace_list(orv_getopt_strlist_t *list, orv_sm_attr_obj_fs_ace_v1_t **acesp)
{
    if (acesp == nullptr)
        return ORV_E_INVAL;
    if (!orv_sm_common_check_initted())
        return ORV_E_NOT_INITTED;
    orv_dynamic_array_t *da = *acesp;
    // Remembers who owns the list: one made here is given back on failure, the caller's is left
    // alone.
    const bool made = da == nullptr;
    orv_status_t st = ORV_OK;
    if (made && (st = orv_sm_attr_obj_fs_ace_v1_get(&da)) != ORV_OK)
        return st;
    orv_uint32_t n = 0;
    for (orv_getopt_strlist_t *l = list; l != nullptr; l = l->next)
        n++;
    // The number of texts is passed on before the first merge. A failure here skips the loop,
    // since its condition tests the status first, and lands in the cleanup below.
    st = orv_dynamic_array_realloc(da, n);
    for (orv_getopt_strlist_t *l = list; st == ORV_OK && l != nullptr; l = l->next) {
        orv_fs_ace_t ace;
        if ((st = orv_fs_string_to_ace(l->str, &ace)) != ORV_OK)
            break;
        orv_fs_ace_attr_t *hit = nullptr;
        // Linear search over the used entries, ending at the first match or at the first failed
        // comparison.
        for (orv_uint32_t i = 0; st == ORV_OK && hit == nullptr && i < da->n_used; i++) {
            auto *e = static_cast<orv_fs_ace_attr_t *>(orv_sm_attr_list_entry(da, i));
            int cmp = 1;
            // Only the low byte of info has to agree, so 0x101 and 0x201 count as the same type.
            // It is tested first, which spares entries of other types the identity comparison and
            // its possible failure.
            if ((e->ace.info & 0xFF) == (ace.info & 0xFF) &&
                (st = orv_identity_cmp(&e->ace.identity, &ace.identity, &cmp)) == ORV_OK && cmp == 0)
                hit = e;
        }
        // A failed comparison also leaves hit null. Without this test it would pass for "not
        // found" and a second entry would be added.
        if (st != ORV_OK)
            break;
        if (hit != nullptr) {
            // The matched entry keeps its own info, including the bits above the low byte; a new
            // entry takes the whole parsed ACE.
            hit->ace.permissions = ace.permissions;
        } else {
            if ((st = orv_sm_attr_obj_fs_ace_v1_attr_get_with_index(da, &hit)) != ORV_OK)
                break;
            hit->ace = ace;
        }
        hit->flags = ORV_SM_ATTR_ENTRY_SET;
        da->user_flags |= ORV_SM_ATTR_LIST_MODIFIED;
    }
    if (st != ORV_OK) {
        if (made) {
            orv_dynamic_array_put(da);
            *acesp = nullptr;
        }
        return st;
    }
    *acesp = da;
    return ORV_OK;
}
