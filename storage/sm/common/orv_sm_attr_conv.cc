/*
 * Attribute sets to and from storage attribute sets (see
 * orv_sm_attr_conv.h). Every storage group is a union on a version byte
 * whose arm 1 is a counted array of at most one record, and every list
 * record a counted array of entries: one accessor each serves all groups.
 */
#include "storage/sm/common/orv_sm_attr_conv.h"

#include <stddef.h>
#include <string.h>

#include "common/orv_error.h"
#include "storage/sm/common/orv_sm_attr_groups.h"
#include "storage/sm/common/orv_sm_attr_mem.h"

namespace {

/* The shape every storage group and list record shares. */
constexpr size_t GROUP_SIZE_OFF = offsetof(orv_stor_attr_obj_common_t, u.v1.size);
// Together with the size offset this finds the single record of any storage group; the two list
// offsets below do the same for the entries of a list record.
constexpr size_t GROUP_DATA_OFF = offsetof(orv_stor_attr_obj_common_t, u.v1.data);
constexpr size_t LIST_SIZE_OFF = offsetof(orv_stor_attr_obj_fs_ace_v1_t, attrs.size);
constexpr size_t LIST_DATA_OFF = offsetof(orv_stor_attr_obj_fs_ace_v1_t, attrs.data);
// read_counted and write_counted apply one set of offsets to all groups, so a structure laid out
// differently would have its count and pointer read from the wrong place. These samples turn such
// a change into a build error.
static_assert(offsetof(orv_stor_attr_dco_bucket_t, u.v1.data) == GROUP_DATA_OFF &&
                  offsetof(orv_stor_attr_gco_fs_t, u.v1.data) == GROUP_DATA_OFF &&
                  offsetof(orv_stor_attr_obj_fs_parent_info_t, u.v1.size) == GROUP_SIZE_OFF &&
                  offsetof(orv_stor_attr_dco_bucket_v1_t, attrs.data) == LIST_DATA_OFF &&
                  offsetof(orv_stor_attr_obj_sm_map_v1_t, attrs.size) == LIST_SIZE_OFF &&
                  offsetof(orv_stor_attr_obj_fs_parent_info_v1_t, attrs.data) == LIST_DATA_OFF,
              "storage groups and list records share one shape");

/* Agg LAYOUT_INFO, fs_obj OWNER and PGROUP, fs_dir AGG_LAYOUT_INFO_FILES. */
constexpr orv_stor_attr_mask_t AGG_LAYOUT_INFO = 1u << 2;
// Bit n of valid_attrs stands for attribute number n: number 4 gives 0x10 and number 5 gives 0x20.
constexpr orv_stor_attr_mask_t FS_OBJ_OWNER = 1u << 4;
constexpr orv_stor_attr_mask_t FS_OBJ_PGROUP = 1u << 5;
constexpr orv_stor_attr_mask_t FS_DIR_LAYOUT_INFO_FILES = 1u << 4;

// A count and a pointer taken out of a storage structure. The pointer is borrowed and nothing here
// frees it.
struct counted {
    orv_rpc_arrdim_t size;
    void *data;
};

// Copying the bytes with memcpy lets one function read from many structure types without accessing
// them through an unrelated type.
counted read_counted(const void *base, size_t size_off, size_t data_off)
{
    counted c;
    memcpy(&c.size, (const char *)base + size_off, sizeof(c.size));
    memcpy(&c.data, (const char *)base + data_off, sizeof(c.data));
    return c;
}

// Stores the pointer and not the elements, so the storage structure then refers to memory owned
// elsewhere.
void write_counted(void *base, size_t size_off, size_t data_off, orv_rpc_arrdim_t size, void *data)
{
    memcpy((char *)base + size_off, &size, sizeof(size));
    memcpy((char *)base + data_off, &data, sizeof(data));
}

// The group begins with its version byte. The cast drops const so that both directions can share
// this; the conversion from storage only reads through the result.
char *stor_group(const orv_stor_attr_set_v1_t *s, const orv_sm_attr_group_desc_t *g)
{
    return (char *)s + g->stor_off;
}

// Picks the list record to fill. The lists other than the two named ones can share "map" because
// they belong to different set types, and one set has only one type.
void *area_record(orv_sm_attr_stor_lists_t *lists, const orv_sm_attr_group_desc_t *g)
{
    if (g == orv_sm_attr_obj_fs_ace_desc)
        return &lists->fs_ace;
    if (g == orv_sm_attr_obj_fs_parent_info_desc)
        return &lists->fs_parent_info;
    return &lists->map;
}

/* Kind 0 for the unions whose attribute is not valid: their kind selects
 * their wire form. */
void normalise(orv_sm_attr_set_t *set)
{
    if (set->type != ORV_STOR_OBJ_TYPE_OBJ)
        return;
    orv_sm_attr_set_obj_t *o = &set->u.obj;
    // Version and pointer are checked first, since only a version 1 record that is present can be
    // read through v1.
    if (o->agg_vers == 1 && o->agg.v1 != nullptr && !(o->agg.v1->valid_attrs & AGG_LAYOUT_INFO))
        o->agg.v1->layout_info.type = 0;
    if (o->fs_obj_vers == 1 && o->fs_obj.v1 != nullptr) {
        if (!(o->fs_obj.v1->valid_attrs & FS_OBJ_OWNER))
            o->fs_obj.v1->owner.type = 0;
        if (!(o->fs_obj.v1->valid_attrs & FS_OBJ_PGROUP))
            o->fs_obj.v1->pgroup.type = 0;
    }
    if (o->fs_dir_vers == 1 && o->fs_dir.v1 != nullptr &&
        !(o->fs_dir.v1->valid_attrs & FS_DIR_LAYOUT_INFO_FILES))
        o->fs_dir.v1->agg_layout_info_files.type = 0;
}

} // namespace

orv_status_t orv_sm_attr_sm_attr_set_to_stor_attr_set(orv_uint32_t flags, orv_sm_attr_set_t *set,
                                                      const orv_sm_attr_spec_t *spec, orv_stor_attr_set_v1_t *out,
                                                      orv_sm_attr_stor_lists_t *lists)
{
    // Bits other than the one known flag are refused before anything is written.
    if (flags & ~(orv_uint32_t)ORV_SM_ATTR_CONV_ANY_VERSION)
        return ORV_E_INVAL;
    // Comes before the type check, so a spec of type NONE gives an empty result for a set of any
    // type and not a type mismatch.
    if (set == nullptr || (spec != nullptr && spec->type == ORV_STOR_OBJ_TYPE_NONE)) {
        memset(out, 0, sizeof(*out));
        return ORV_OK;
    }
    if (spec != nullptr && spec->type != set->type)
        return ORV_E_SM_ATTR_SPEC_TYPE;
    if (set->type == ORV_STOR_OBJ_TYPE_NONE) {
        memset(out, 0, sizeof(*out));
        return ORV_OK;
    }
    const orv_sm_attr_kind_desc_t *k = orv_sm_attr_kind_desc(set->type);
    if (k == nullptr)
        return ORV_E_SM_ATTR_UNKNOWN_TYPE;
    // Writes to the caller's set, which is why it is not const. The change remains even if a later
    // group makes the conversion fail.
    normalise(set);
    memset(out, 0, sizeof(*out)); /* absent and reserved groups: version 0, zero value */
    out->type = set->type;
    for (orv_uint32_t i = 0; i < k->n_groups; i++) {
        const orv_sm_attr_group_desc_t *g = &k->groups[i];
        const orv_uint8_t vers = orv_sm_attr_grp_vers(set, g);
        void *rec = orv_sm_attr_grp_slot(set, g);
        if (vers == 0 || rec == nullptr)
            continue;
        // An error here leaves "out" with the groups converted so far, so it must not be used
        // after a failure.
        if (vers != 1)
            return ORV_E_SM_ATTR_VERSION;
        // Without a spec all groups are wanted, at version 1.
        const orv_uint8_t spec_vers = spec != nullptr ? orv_sm_attr_spec_vers(spec, g) : 1;
        char *dst = stor_group(out, g);
        if (!g->is_list) {
            // The spec's mask only decides whether the group goes along at all. The record keeps
            // its own valid mask, even if the spec asked for fewer attributes.
            if (spec_vers == 0 || (spec != nullptr && orv_sm_attr_spec_mask(spec, g) == 0))
                continue;
            dst[0] = (char)spec_vers;
            // Only a pointer to the set's record is stored, so "out" can be used only while the
            // set exists, and later changes to the set show through it.
            write_counted(dst, GROUP_SIZE_OFF, GROUP_DATA_OFF, 1, rec);
            continue;
        }
        const orv_dynamic_array_t *da = (const orv_dynamic_array_t *)rec;
        // Empty lists are left absent. For lists the spec's version alone decides, and its mask is
        // not consulted.
        if (da->n_used == 0 || spec_vers == 0)
            continue;
        void *list = area_record(lists, g);
        // Lists take one more step than fixed groups: the storage group points to the record in
        // "lists", which points to the set's own entries. Both "lists" and the set have to outlive
        // "out".
        write_counted(list, LIST_SIZE_OFF, LIST_DATA_OFF, da->n_used, da->items);
        dst[0] = (char)spec_vers;
        write_counted(dst, GROUP_SIZE_OFF, GROUP_DATA_OFF, 1, list);
    }
    return ORV_OK;
}

orv_status_t _orv_sm_attr_stor_attr_set_to_sm_attr_set(orv_uint32_t flags, const orv_stor_attr_set_v1_t *in,
                                                       const orv_sm_attr_spec_t *spec, orv_sm_attr_set_t *set,
                                                       const char *file, int line)
{
    if (flags & ~(orv_uint32_t)ORV_SM_ATTR_CONV_ANY_VERSION)
        return ORV_E_INVAL;
    // Nothing to fill counts as success, even when "in" is null too.
    if (set == nullptr)
        return ORV_OK;
    if (in == nullptr)
        return ORV_E_INVAL;
    if (spec != nullptr && spec->type != in->type)
        return ORV_E_SM_ATTR_SPEC_TYPE;
    // Groups of another type cannot be reused, so they are freed first. A set that already has the
    // right type keeps its records, to be refilled below.
    if (set->type != ORV_STOR_OBJ_TYPE_NONE && set->type != in->type)
        _orv_sm_attr_set_free(set, file, line);
    if (in->type == ORV_STOR_OBJ_TYPE_NONE) {
        _orv_sm_attr_set_free(set, file, line);
        return ORV_OK;
    }
    const orv_sm_attr_kind_desc_t *k = orv_sm_attr_kind_desc(in->type);
    if (k == nullptr)
        return ORV_E_SM_ATTR_UNKNOWN_TYPE;
    // Starts from all groups absent, so the loop finds version 0 and allocates each record it
    // needs.
    if (set->type != in->type) {
        memset(set, 0, sizeof(*set));
        set->type = in->type;
    }
    for (orv_uint32_t i = 0; i < k->n_groups; i++) {
        const orv_sm_attr_group_desc_t *g = &k->groups[i];
        const char *src = stor_group(in, g);
        const orv_uint8_t u = (orv_uint8_t)src[0];
        // With the flag, a higher version is let through and read by the same offsets. Without it
        // the conversion stops here, and the set keeps the groups already converted.
        if (u > 1 && !(flags & ORV_SM_ATTR_CONV_ANY_VERSION))
            return ORV_E_SM_ATTR_VERSION;
        const counted arr = read_counted(src, GROUP_SIZE_OFF, GROUP_DATA_OFF);
        // A group counts only with exactly one record: a size of 0 or 2, or a null pointer, is
        // treated like an absent group and not as an error.
        bool takes_part = u != 0 && arr.size == 1 && arr.data != nullptr;
        counted entries = {0, nullptr};
        if (takes_part && g->is_list) {
            entries = read_counted(arr.data, LIST_SIZE_OFF, LIST_DATA_OFF);
            // A list also needs entries of its own, so a record with none ends up as an absent
            // group.
            takes_part = entries.size != 0 && entries.data != nullptr &&
                         (spec == nullptr || orv_sm_attr_spec_vers(spec, g) != 0);
        } else if (takes_part && spec != nullptr)
            takes_part = orv_sm_attr_spec_vers(spec, g) != 0 && orv_sm_attr_spec_mask(spec, g) != 0;
        // Releasing matters when the set is reused: otherwise values from an earlier conversion
        // would remain in a group the input does not have.
        if (!takes_part) {
            orv_sm_attr_group_release(set, k, g, ORV_SM_ATTR_RELEASE_CONV, file, line);
            continue;
        }
        void *rec = orv_sm_attr_grp_slot(set, g);
        // A version 1 record already in place is reused. Anything else is released before a new
        // record takes over the slot.
        if (orv_sm_attr_grp_vers(set, g) != 1 || rec == nullptr) {
            orv_sm_attr_group_release(set, k, g, ORV_SM_ATTR_RELEASE_CONV, file, line);
            orv_status_t st = orv_sm_attr_group_get(g, &rec, file, line);
            // Running out of memory gives up the whole set, so the caller does not get one that is
            // partly filled.
            if (st != ORV_OK) {
                _orv_sm_attr_set_free(set, file, line);
                return st;
            }
            orv_sm_attr_grp_set_vers(set, g, 1);
            orv_sm_attr_grp_set_slot(set, g, rec);
        }
        if (!g->is_list) {
            // Copies the record's bytes, valid mask included, so the set does not depend on the
            // input's record afterwards. The spec's mask does not narrow what is copied.
            memcpy(rec, arr.data, g->rec_size);
            continue;
        }
        orv_dynamic_array_t *da = (orv_dynamic_array_t *)rec;
        // The old entries are dropped before the array is resized, and the count is set again only
        // once the new entries have been copied in.
        da->n_used = 0;
        orv_status_t st = _orv_dynamic_array_realloc(da, entries.size, file, line);
        if (st != ORV_OK) {
            _orv_sm_attr_set_free(set, file, line);
            return st;
        }
        // The input's entries must have the array's item size. The cast makes the multiplication
        // run in size_t, so a large count does not wrap at 32 bits.
        memcpy(da->items, entries.data, (size_t)entries.size * da->item_size);
        da->n_used = entries.size;
        // One entry marked as set or deleted is enough to mark the whole list as modified, so the
        // search stops at the first.
        for (orv_uint32_t e = 0; e < da->n_used; e++) {
            if (*orv_sm_attr_entry_flags(orv_sm_attr_list_entry(da, e)) &
                (ORV_SM_ATTR_ENTRY_SET | ORV_SM_ATTR_ENTRY_DELETE)) {
                da->user_flags |= ORV_SM_ATTR_LIST_MODIFIED;
                break;
            }
        }
    }
    return ORV_OK;
}

orv_status_t orv_sm_attr_sm_ext_attr_set_to_stor_ext_attr_set(orv_uint32_t flags, orv_sm_ext_attr_set_t *ext,
                                                              const orv_sm_attr_spec_t *spec,
                                                              orv_stor_ext_attr_set_t *out,
                                                              orv_sm_attr_stor_lists_t lists[2])
{
    // Only the two attribute sets are cleared; other members of "out" keep their values.
    if (ext == nullptr) {
        memset(&out->data_set, 0, sizeof(out->data_set));
        memset(&out->mask_set, 0, sizeof(out->mask_set));
        return ORV_OK;
    }
    orv_status_t st = orv_sm_attr_sm_attr_set_to_stor_attr_set(flags, &ext->data_set, spec, &out->data_set, &lists[0]);
    if (st != ORV_OK)
        return st;
    // The mask set gets its own list area. With a shared one this call would overwrite records
    // that out->data_set still points to.
    return orv_sm_attr_sm_attr_set_to_stor_attr_set(flags, &ext->mask_set, spec, &out->mask_set, &lists[1]);
}

orv_status_t _orv_sm_attr_stor_ext_attr_set_to_sm_ext_attr_set(orv_uint32_t flags, const orv_stor_ext_attr_set_t *in,
                                                               const orv_sm_attr_spec_t *spec,
                                                               orv_sm_ext_attr_set_t *ext, const char *file, int line)
{
    // Here a null target is an error, unlike in the conversion of a single set, where it counts as
    // success.
    if (in == nullptr || ext == nullptr)
        return ORV_E_INVAL;
    // If the data set fails, the mask set is left untouched. If only the mask set fails, the data
    // set has already been replaced.
    orv_status_t st = _orv_sm_attr_stor_attr_set_to_sm_attr_set(flags, &in->data_set, spec, &ext->data_set, file, line);
    if (st != ORV_OK)
        return st;
    return _orv_sm_attr_stor_attr_set_to_sm_attr_set(flags, &in->mask_set, spec, &ext->mask_set, file, line);
}
