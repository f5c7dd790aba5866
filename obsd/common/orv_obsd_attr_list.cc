/*
 * The attribute lists, walking each kind's group table in slot order (the
 * order every list is written in). Fixed groups name their attributes by
 * the catalogue entry of each mask bit; list groups are one page whose ids
 * are the elements' indexes.
 */
#include "obsd/common/orv_obsd_attr_list.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "obsd/common/orv_obsd_attr.h"
#include "obsd/common/orv_obsd_be.h"
#include "obsd/common/orv_obsd_error.h"
#include "obsd/common/orv_obsd_type.h"
#include "storage/sm/common/orv_sm_attr_groups.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "storage/sm/common/orv_sm_attr_ops.h"

namespace {

// Converts attribute requests and attribute sets to the big-endian lists a command carries, and
// reads returned lists back into a set. Each outgoing list has a sizing function and a marshaller
// that walk the same group table; the marshallers take no buffer length, so the caller sizes first
// and allocates from that. A list is a 32-bit count followed by its entries, and the count is
// filled in last. The reading side first resets the target set, then creates group records as the
// request and the entries call for them, stores each value and drops the groups that stayed empty.
// It relies on the attribute index having been built.
constexpr orv_uint16_t WHOLE_PAGE = 0xFFFF;
constexpr orv_uint32_t ENTRY_HEADER = 6;

bool is_agg(const orv_sm_attr_group_desc_t *g) { return g->info == orv_stor_obj_agg_v1_attr_info; }

/* Bits of a fixed group's mask that name catalogue entries. */
orv_uint32_t width_mask(const orv_sm_attr_group_desc_t *g)
{
    // Shifting a 32-bit value by 32 is undefined, so a full-width group gets its mask directly. A
    // group of 5 attributes gives 0x1f.
    return g->n_attrs >= 32 ? 0xffffffffu : (1u << g->n_attrs) - 1;
}

/* Entries a spec asks for; 7 for a bad kind or version. */
orv_status_t spec_entries(const orv_sm_attr_spec_t *spec, orv_uint32_t *n)
{
    *n = 0;
    // No request is valid and counts as zero entries, so the callers still get the size of an
    // empty list.
    if (spec == nullptr || spec->type == ORV_STOR_OBJ_TYPE_NONE)
        return ORV_OK;
    const orv_sm_attr_kind_desc_t *k = orv_sm_attr_kind_desc(spec->type);
    if (k == nullptr)
        return ORV_E_INVAL;
    for (orv_uint32_t i = 0; i < k->n_groups; i++) {
        const orv_sm_attr_group_desc_t *g = &k->groups[i];
        orv_uint8_t v = orv_sm_attr_spec_vers(spec, g);
        // Version 0 means the group is not asked for, and 1 is the one version handled here.
        // Anything higher fails the whole request rather than being skipped.
        if (v > 1)
            return ORV_E_INVAL;
        if (v == 0 || is_agg(g))
            continue;
        orv_stor_attr_mask_t mask = orv_sm_attr_spec_mask(spec, g);
        // A list group costs one entry however many mask bits are set, because it is requested as
        // a whole page. A fixed group costs one entry per bit within its width.
        if (g->is_list)
            *n += mask != 0 ? 1 : 0;
        else
            *n += (orv_uint32_t)__builtin_popcount(mask & width_mask(g));
    }
    return ORV_OK;
}

} // namespace

orv_status_t orv_sm_attr_spec_t_get_size_to_ips(const orv_sm_attr_spec_t *spec, orv_uint32_t *size)
{
    orv_uint32_t n = 0;
    // The count may be partly built when this fails, which is why the size is then forced to 0.
    // Three attributes need 4 + 4 * 3 = 16 bytes.
    orv_status_t rc = spec_entries(spec, &n);
    *size = rc == ORV_OK ? 4 + 4 * n : 0;
    return rc;
}

orv_status_t orv_sm_attr_spec_t_get_size_for_retattr(const orv_sm_attr_spec_t *spec, orv_uint32_t *size)
{
    orv_uint32_t n = 0;
    // Sized from the same entry count as the request, but for the reply: three attributes reserve
    // 272 * 3 + 8 = 824 bytes, and an empty request still reserves 8.
    orv_status_t rc = spec_entries(spec, &n);
    *size = rc == ORV_OK ? 272 * n + 8 : 0;
    return rc;
}

orv_status_t orv_sm_attr_spec_ips_t_marshall(const orv_sm_attr_spec_t *spec, orv_uint8_t *dst, orv_uint8_t **end)
{
    // Entries start after the count field, which can be written only once the walk has found how
    // many there are.
    orv_obsd_be_writer_t w{dst + 4};
    orv_uint32_t count = 0;
    if (spec != nullptr && spec->type != ORV_STOR_OBJ_TYPE_NONE) {
        const orv_sm_attr_kind_desc_t *k = orv_sm_attr_kind_desc(spec->type);
        if (k == nullptr)
            return ORV_OBSD_E_OBJ_TYPE;
        for (orv_uint32_t i = 0; i < k->n_groups; i++) {
            const orv_sm_attr_group_desc_t *g = &k->groups[i];
            orv_uint8_t v = orv_sm_attr_spec_vers(spec, g);
            // The conditions here must stay in step with spec_entries; an entry written here but
            // not counted there would run past the caller's buffer.
            if (v > 1)
                return ORV_OBSD_E_ATTR_VERSION;
            if (v == 0 || is_agg(g))
                continue;
            orv_stor_attr_mask_t mask = orv_sm_attr_spec_mask(spec, g);
            if (g->is_list) {
                if (mask != 0) {
                    // One entry with the whole-page number stands for every element of the list,
                    // so the mask bits themselves do not travel.
                    w.u16(orv_sm_attr_list_info(g)->page);
                    w.u16(WHOLE_PAGE);
                    count++;
                }
                continue;
            }
            // Drops bits beyond the group's table, matching the popcount in spec_entries.
            mask &= width_mask(g);
            for (orv_uint32_t b = 0; b < g->n_attrs; b++) {
                if ((mask & (1u << b)) == 0)
                    continue;
                w.u16(g->info[b].page);
                w.u16(g->info[b].id);
                count++;
            }
        }
    }
    // Reached only on success. On an error return the count field and the end pointer are left
    // unwritten, so the buffer must not be used.
    orv_obsd_put32(dst, count);
    if (end != nullptr)
        *end = w.p;
    return ORV_OK;
}

/* ---- set-attribute list ---- */

namespace {

/* The index range a list element must name when sent. */
bool index_in_range(const orv_sm_attr_group_desc_t *g, orv_uint16_t index)
{
    // Both ends are included: an sm_map element may carry 2 to 2001, an fs_ace element 1 to 128.
    // Other lists only rule out 0.
    if (g == orv_sm_attr_obj_sm_map_desc)
        return index >= 2 && index <= 2001;
    if (g == orv_sm_attr_obj_fs_ace_desc)
        return index >= 1 && index <= 128;
    return index != 0;
}

bool sendable_list(const orv_sm_attr_set_t *set, const orv_sm_attr_group_desc_t *g)
{
    // The bucket list is never sent, whatever its flags. The sizing function and the marshaller
    // both ask this function, which keeps their choice of lists the same.
    if (g == orv_sm_attr_dco_bucket_desc || orv_sm_attr_grp_vers(set, g) != 1)
        return false;
    auto *da = (const orv_dynamic_array_t *)orv_sm_attr_grp_slot(set, g);
    // The list as a whole must be marked modified; set or delete flags on single elements have no
    // effect without that mark.
    return da != nullptr && (da->user_flags & ORV_SM_ATTR_LIST_MODIFIED) != 0 &&
           orv_sm_attr_list_info(g)->attr_type != 0;
}

} // namespace

// Gives an upper bound for the marshaller, not the exact length; the marshaller reports the bytes
// it really used. On an error the size stays at 4.
orv_status_t orv_sm_attr_set_t_get_size_to_ips(const orv_sm_attr_set_t *set, orv_uint32_t *size)
{
    *size = 4;
    if (set == nullptr || set->type == ORV_STOR_OBJ_TYPE_NONE)
        return ORV_OK;
    const orv_sm_attr_kind_desc_t *k = orv_sm_attr_kind_desc(set->type);
    if (k == nullptr)
        return ORV_E_INVAL;
    orv_uint32_t total = 4;
    for (orv_uint32_t i = 0; i < k->n_groups; i++) {
        const orv_sm_attr_group_desc_t *g = &k->groups[i];
        orv_uint8_t v = orv_sm_attr_grp_vers(set, g);
        if (v > 1)
            return ORV_E_INVAL;
        void *rec = orv_sm_attr_grp_slot(set, g);
        if (v == 0 || rec == nullptr)
            continue;
        if (!g->is_list) {
            if (*orv_sm_attr_rec_mod(rec) == 0)
                continue;
            // One modified bit makes the whole group count. With two 8-byte attributes and one of
            // them modified but not valid, this gives 4 + 14 + 14 = 32, while the marshaller
            // writes 4 + 6 = 10.
            for (orv_uint32_t b = 0; b < g->n_attrs; b++)
                total += (orv_uint32_t)g->info[b].otw_size + ENTRY_HEADER;
            continue;
        }
        if (!sendable_list(set, g))
            continue;
        auto *da = (const orv_dynamic_array_t *)rec;
        orv_uint32_t value = orv_obsd_type_otw_size(orv_sm_attr_list_info(g)->attr_type);
        for (orv_uint32_t e = 0; e < da->n_used; e++) {
            orv_uint16_t flags = *orv_sm_attr_entry_flags(orv_sm_attr_list_entry(da, e));
            // Delete is tested before set, here and in the marshaller, so an element with both
            // flags goes out as a bare header. An element with neither flag takes no room.
            if (flags & ORV_SM_ATTR_ENTRY_DELETE)
                total += ENTRY_HEADER;
            else if (flags & ORV_SM_ATTR_ENTRY_SET)
                total += ENTRY_HEADER + value;
        }
    }
    *size = total;
    return ORV_OK;
}

orv_status_t orv_sm_attr_set_ips_t_marshall(const orv_sm_attr_set_t *set, orv_uint8_t *dst, orv_uint32_t *written)
{
    // Leaves room for the count. From here p is the next free byte, and every branch that adds an
    // entry must move it past that entry.
    orv_uint8_t *p = dst + 4;
    orv_uint32_t count = 0;
    orv_status_t rc = ORV_OK;
    const orv_sm_attr_kind_desc_t *k = nullptr;
    if (set != nullptr && set->type != ORV_STOR_OBJ_TYPE_NONE) {
        k = orv_sm_attr_kind_desc(set->type);
        if (k == nullptr)
            return ORV_OBSD_E_OBJ_TYPE;
    }
    // A null or empty set leaves k null, so the loop is skipped and a list with count 0 is
    // written, 4 bytes in all.
    for (orv_uint32_t i = 0; k != nullptr && i < k->n_groups && rc == ORV_OK; i++) {
        const orv_sm_attr_group_desc_t *g = &k->groups[i];
        orv_uint8_t v = orv_sm_attr_grp_vers(set, g);
        if (v > 1)
            return ORV_OBSD_E_ATTR_VERSION;
        void *rec = orv_sm_attr_grp_slot(set, g);
        if (v == 0 || rec == nullptr)
            continue;
        if (!g->is_list) {
            // Modified decides whether an attribute is sent at all; valid decides whether it is
            // sent with a value.
            orv_stor_attr_mask_t mod = *orv_sm_attr_rec_mod(rec), valid = *orv_sm_attr_rec_valid(rec);
            for (orv_uint32_t b = 0; b < g->n_attrs && rc == ORV_OK; b++) {
                const orv_stor_attr_field_info_t *info = &g->info[b];
                if ((mod & (1u << b)) == 0 || info->attr_type == ORV_STOR_ATTR_TYPE_NONE)
                    continue;
                orv_obsd_put16(p, info->page);
                orv_obsd_put16(p + 2, info->id);
                if (valid & (1u << b)) {
                    // The value writer is given the address of the length field, not of the value,
                    // and moves p itself.
                    rc = orv_obsd_type_marshall((const char *)rec + info->offset, info->attr_type, ORV_TRUE, p + 4,
                                                &p);
                } else {
                    // Modified but not valid goes out with length zero and no value, the same form
                    // a deleted list element takes.
                    orv_obsd_put16(p + 4, 0);
                    p += ENTRY_HEADER;
                }
                count++;
            }
            continue;
        }
        if (!sendable_list(set, g))
            continue;
        auto *da = (const orv_dynamic_array_t *)rec;
        const orv_stor_attr_field_info_t *info = orv_sm_attr_list_info(g);
        for (orv_uint32_t e = 0; e < da->n_used && rc == ORV_OK; e++) {
            void *entry = orv_sm_attr_list_entry(da, e);
            orv_uint16_t flags = *orv_sm_attr_entry_flags(entry), index = *orv_sm_attr_entry_index(entry);
            if ((flags & (ORV_SM_ATTR_ENTRY_SET | ORV_SM_ATTR_ENTRY_DELETE)) == 0)
                continue;
            // Checked only for elements about to be sent, so an unflagged element with a bad index
            // does no harm. A flagged one fails the whole list.
            if (!index_in_range(g, index))
                return ORV_OBSD_E_INVALID_ATTR;
            orv_obsd_put16(p, info->page);
            orv_obsd_put16(p + 2, index);
            if (flags & ORV_SM_ATTR_ENTRY_DELETE) {
                orv_obsd_put16(p + 4, 0);
                p += ENTRY_HEADER;
            } else {
                rc = orv_obsd_type_marshall((const char *)entry + info->vla_offset, info->attr_type, ORV_TRUE, p + 4,
                                            &p);
            }
            count++;
        }
    }
    if (rc != ORV_OK)
        return rc;
    // Values may have failed to marshall above, so the count is stored only after that test. The
    // length reported includes these 4 bytes.
    orv_obsd_put32(dst, count);
    if (written != nullptr)
        *written = (orv_uint32_t)(p - dst);
    return ORV_OK;
}

/* ---- returned attributes ---- */

namespace {

// What stays the same throughout one read. The pointers are borrowed from the caller, and file and
// line are the call site handed on to the allocation and release calls.
struct reader_t {
    const orv_sm_attr_kind_desc_t *kind;
    const orv_sm_attr_spec_t *spec;
    orv_sm_attr_set_t *target;
    const char *file;
    int line;
};

/* A record met at an unknown version was made by no one but this build's
 * version-1 allocation, so it goes back as one rather than being kept
 * forever (the set's own release can only leak it). */
void release_unknown_versions(orv_sm_attr_set_t *target, const char *file, int line)
{
    const orv_sm_attr_kind_desc_t *k = orv_sm_attr_kind_desc(target->type);
    for (orv_uint32_t i = 0; k != nullptr && i < k->n_groups; i++) {
        const orv_sm_attr_group_desc_t *g = &k->groups[i];
        orv_uint8_t have = orv_sm_attr_grp_vers(target, g);
        // Versions 0 and 1 are left for the caller, which clears or frees them next.
        if (have <= 1)
            continue;
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "obsd: unknown attribute version ~u for %s.%s at %s:%d, released\n",
                (unsigned)have, k->name, g->name, file, line);
        orv_sm_attr_grp_set_vers(target, g, 1);
        orv_sm_attr_group_release(target, k, g, ORV_SM_ATTR_RELEASE_FREE, file, line);
    }
}

/* Gives the group a fresh version-1 record when the request asks for more
 * than the target holds. */
orv_status_t prepare(reader_t &r, const orv_sm_attr_group_desc_t *g)
{
    orv_uint8_t have = orv_sm_attr_grp_vers(r.target, g);
    // A version-1 record already in the target is reused. With no spec every group may be created;
    // with one, a group it leaves at version 0 is not, and entries for that group are later
    // skipped.
    if (have == 1 || (r.spec != nullptr && orv_sm_attr_spec_vers(r.spec, g) <= have))
        return ORV_OK;
    void *rec = nullptr;
    orv_status_t rc = orv_sm_attr_group_get(g, &rec, r.file, r.line);
    if (rc != ORV_OK) {
        // Version and slot are reset together, so a failed allocation cannot leave a version that
        // promises a record.
        orv_sm_attr_grp_set_vers(r.target, g, 0);
        orv_sm_attr_grp_set_slot(r.target, g, nullptr);
        return rc;
    }
    orv_sm_attr_grp_set_slot(r.target, g, rec);
    orv_sm_attr_grp_set_vers(r.target, g, 1);
    return ORV_OK;
}

/* Groups prepared before the first entry; the rest when first named. */
bool prepared_early(const orv_sm_attr_kind_desc_t *k, const orv_sm_attr_group_desc_t *g)
{
    // Kinds whose name does not start with 'o' get all their groups up front. For the object kind
    // only the four groups named below are, and the others wait for an entry that belongs to them.
    if (k->name[0] != 'o')
        return true;
    return strcmp(g->name, "common") == 0 || strcmp(g->name, "shadow") == 0 || strcmp(g->name, "sm_map") == 0 ||
           strcmp(g->name, "fs_obj") == 0;
}

const orv_sm_attr_group_desc_t *list_group_of_slot(orv_stor_obj_type_t kind, orv_uint32_t slot)
{
    // Null tells read_entries to treat the slot as a fixed group. The bucket test includes the
    // kind because the slot number alone does not identify a list.
    if (kind == ORV_STOR_OBJ_TYPE_DCO && slot == ORV_OBSD_ATTR_DCO_BUCKET_SLOT)
        return orv_sm_attr_dco_bucket_desc;
    if (kind != ORV_STOR_OBJ_TYPE_OBJ)
        return nullptr;
    switch (slot) {
    case ORV_OBSD_ATTR_OBJ_SM_MAP_SLOT: return orv_sm_attr_obj_sm_map_desc;
    case ORV_OBSD_ATTR_OBJ_FS_ACE_SLOT: return orv_sm_attr_obj_fs_ace_desc;
    case ORV_OBSD_ATTR_OBJ_FS_PARENT_INFO_SLOT: return orv_sm_attr_obj_fs_parent_info_desc;
    default: return nullptr;
    }
}

const orv_sm_attr_group_desc_t *fixed_group_of(const orv_sm_attr_kind_desc_t *k, const orv_stor_attr_field_info_t *e)
{
    // The entry is a pointer into the catalogue, so its group is the one whose table contains that
    // address. List groups are left out, as they are handled before this is called.
    for (orv_uint32_t i = 0; i < k->n_groups; i++) {
        const orv_sm_attr_group_desc_t *g = &k->groups[i];
        if (!g->is_list && e >= g->info && e < g->info + g->n_attrs)
            return g;
    }
    return nullptr;
}

orv_uint32_t initial_room(const orv_sm_attr_group_desc_t *g)
{
    // Used for the first allocation only. An sm_map list asks for 4 elements at first, then for
    // one more at the fifth and at each one after it.
    if (g == orv_sm_attr_dco_bucket_desc)
        return 16;
    if (g == orv_sm_attr_obj_sm_map_desc)
        return 4;
    if (g == orv_sm_attr_obj_fs_ace_desc)
        return 3;
    return 1;
}

orv_status_t append_element(reader_t &r, const orv_sm_attr_group_desc_t *g, const orv_stor_attr_field_info_t *whole,
                            orv_uint16_t id, const orv_uint8_t *value, orv_uint16_t len,
                            const orv_stor_obj_id_t *addressed)
{
    // The caller must have made sure that the group is at version 1, as the array is used without
    // a null test.
    auto *da = (orv_dynamic_array_t *)orv_sm_attr_grp_slot(r.target, g);
    if (da->n_used == da->n_alloc) {
        orv_uint32_t more = da->n_alloc == 0 ? initial_room(g) : 1;
        orv_status_t rc = _orv_dynamic_array_realloc(da, more, r.file, r.line);
        if (rc != ORV_OK)
            return rc;
        orv_dynamic_array_zero_unused_items_starting_at(da, da->n_used);
    }
    void *entry = orv_sm_attr_list_entry(da, da->n_used);
    // A spare element may hold old content, so it is cleared before the id and value go in.
    memset(entry, 0, da->item_size);
    *orv_sm_attr_entry_index(entry) = id;
    orv_status_t rc = orv_obsd_type_unmarshall(value, len, addressed, whole->attr_type, (char *)entry + whole->vla_offset);
    // A value of an unknown type still yields an element that carries its id. Any other failure
    // wipes the element and leaves n_used alone, so it never becomes part of the list.
    if (rc != ORV_OK && rc != ORV_OBSD_E_ATTR_TYPE) {
        memset(entry, 0, da->item_size);
        return rc;
    }
    da->n_used++;
    return ORV_OK;
}

orv_status_t read_entries(reader_t &r, const orv_uint8_t *p, const orv_uint8_t *end, orv_uint32_t count,
                          const orv_stor_obj_id_t *addressed, const orv_uint8_t **after)
{
    orv_stor_obj_type_t kind = r.target->type;
    // The index lookup returns null for kinds outside 1-3, so the caller must have checked the
    // kind before this dereference.
    orv_obsd_attr_index_t &index = *orv_obsd_attr_index(kind);
    orv_status_t unknown = kind == ORV_STOR_OBJ_TYPE_GCO ? ORV_OBSD_E_ATTR_GROUP : ORV_OBSD_E_ATTR_TYPE;
    for (orv_uint32_t i = 0; i < r.kind->n_groups; i++)
        if (prepared_early(r.kind, &r.kind->groups[i])) {
            orv_status_t rc = prepare(r, &r.kind->groups[i]);
            if (rc != ORV_OK)
                return rc;
        }
    for (orv_uint32_t n = 0; n < count; n++) {
        // The remaining bytes are compared, not p + 6 with end, so no pointer past the buffer is
        // formed. The count comes from the list and is not relied on to fit.
        if ((size_t)(end - p) < ENTRY_HEADER)
            return ORV_OBSD_E_ATTR_BUF_SIZE;
        orv_uint16_t page = orv_obsd_get16(p), id = orv_obsd_get16(p + 2), len = orv_obsd_get16(p + 4);
        const orv_uint8_t *value = p + ENTRY_HEADER;
        if ((size_t)(end - value) < len)
            return ORV_OBSD_E_ATTR_BUF_SIZE;
        // Moved on before any of the skips below, so each continue lands on the next entry. An
        // entry with an 8-byte value advances by 6 + 8 = 14.
        p = value + len;
        orv_uint32_t slot = orv_obsd_attr_page_slot(page);
        // Entries without a value, or on page 0, are passed over without error and set no valid
        // bit.
        if (len == 0 || slot == 0)
            continue;
        // Must precede every use of index[slot]: page 30 keeps slot 30, which is beyond the 22
        // slots.
        if (slot >= ORV_OBSD_ATTR_PAGE_SLOTS)
            return ORV_OBSD_E_ATTR_GROUP;
        if (const orv_sm_attr_group_desc_t *g = list_group_of_slot(kind, slot)) {
            if (id == 0)
                continue;
            if (!prepared_early(r.kind, g)) {
                orv_status_t rc = prepare(r, g);
                if (rc != ORV_OK)
                    return rc;
            }
            // The request did not ask for this list, so its element is dropped quietly.
            if (orv_sm_attr_grp_vers(r.target, g) != 1)
                continue;
            const orv_stor_attr_field_info_t *whole = index[slot][0];
            if (g == orv_sm_attr_dco_bucket_desc && whole->version > orv_sm_attr_grp_vers(r.target, g))
                return ORV_OBSD_E_ATTR_VERSION;
            orv_status_t rc = append_element(r, g, whole, id, value, len, addressed);
            if (rc != ORV_OK)
                return rc;
            continue;
        }
        // The number is range-checked before it indexes the row. An empty cell is a well-formed
        // entry that the catalogue does not know, and it ends the read with the code chosen for
        // the kind.
        if (id >= ORV_OBSD_ATTR_NUMBERS || index[slot][id] == nullptr)
            return unknown;
        const orv_stor_attr_field_info_t *e = index[slot][id];
        const orv_sm_attr_group_desc_t *g = fixed_group_of(r.kind, e);
        if (g == nullptr)
            return ORV_OBSD_E_ATTR_GROUP;
        if (!prepared_early(r.kind, g)) {
            orv_status_t rc = prepare(r, g);
            if (rc != ORV_OK)
                return rc;
        }
        void *rec = orv_sm_attr_grp_slot(r.target, g);
        if (orv_sm_attr_grp_vers(r.target, g) != 1 || rec == nullptr)
            continue;
        orv_status_t rc = orv_obsd_type_unmarshall(value, len, addressed, e->attr_type, (char *)rec + e->offset);
        // A type that cannot be decoded is skipped and its valid bit stays clear, so the caller
        // sees the attribute as not returned. Other failures end the read.
        if (rc == ORV_OBSD_E_ATTR_TYPE)
            continue;
        if (rc != ORV_OK)
            return rc;
        *orv_sm_attr_rec_valid(rec) |= 1u << e->attr_num;
    }
    /* Keep exactly the groups that received an attribute. */
    for (orv_uint32_t i = 0; i < r.kind->n_groups; i++) {
        // Runs only when all entries were read. After an earlier return the target still owns the
        // groups prepared so far, and its owner has to release them.
        const orv_sm_attr_group_desc_t *g = &r.kind->groups[i];
        void *rec = orv_sm_attr_grp_slot(r.target, g);
        if (orv_sm_attr_grp_vers(r.target, g) != 1 || rec == nullptr)
            continue;
        // A list counts as empty by its element count, a fixed group by having no valid bit.
        bool empty = g->is_list ? ((orv_dynamic_array_t *)rec)->n_used == 0 : *orv_sm_attr_rec_valid(rec) == 0;
        if (empty)
            orv_sm_attr_group_release(r.target, r.kind, g, ORV_SM_ATTR_RELEASE_FREE, r.file, r.line);
    }
    *after = p;
    return ORV_OK;
}

} // namespace

orv_status_t _orv_sm_attr_set_ips_t_unmarshall(const orv_uint8_t *list, const orv_uint8_t *end,
                                               const orv_stor_obj_id_t *addressed, orv_stor_obj_type_t kind,
                                               const orv_sm_attr_spec_t *spec, orv_sm_attr_set_t *target,
                                               const orv_uint8_t **end_out, const char *file, int line)
{
    // Must come before the free and clear calls below, which would otherwise meet records of a
    // version they cannot release.
    release_unknown_versions(target, file, line);
    // A set of another kind is emptied and relabelled. One of the same kind keeps its records and
    // loses only its marks, unless clearing fails, in which case it is emptied too.
    if (target->type != kind) {
        _orv_sm_attr_set_free(target, file, line);
        target->type = kind;
    } else if (_orv_sm_attr_set_clear_mod_and_valid_bits(target, file, line) != ORV_OK) {
        _orv_sm_attr_set_free(target, file, line);
        target->type = kind;
    }
    // The order test comes first, then room for the count. By now the target has already been
    // reset, so its old content is gone even on this error.
    if (end < list || end - list < 4)
        return ORV_OBSD_E_ATTR_BUF_SIZE;
    orv_uint32_t count = orv_obsd_get32(list);
    const orv_uint8_t *after = list + 4;
    if (count != 0) {
        if (kind == ORV_STOR_OBJ_TYPE_NONE) {
            /* No kind to read entries for: the caller learns only the count. */
            _orv_sm_attr_set_free(target, file, line);
            // The entries were not walked, so the end reported is the first entry and not the byte
            // after the list.
            if (end_out != nullptr)
                *end_out = after;
            return ORV_OK;
        }
        reader_t r{orv_sm_attr_kind_desc(kind), spec, target, file, line};
        if (r.kind == nullptr)
            return ORV_OBSD_E_OBJ_TYPE;
        orv_status_t rc = read_entries(r, list + 4, end, count, addressed, &after);
        if (rc != ORV_OK)
            return rc;
    }
    if (end_out != nullptr)
        *end_out = after;
    return ORV_OK;
}

/* ---- data-type map ---- */

orv_status_t orv_obsd_data_type_map_ips_a_unmarshall(const orv_uint8_t *entries, const orv_uint8_t *end,
                                                     orv_uint32_t count, orv_obsd_data_type_map_a *target,
                                                     const orv_uint8_t **end_out)
{
    // On entry target->size is the capacity of the array. Dividing the byte length by 16 avoids
    // overflow in 16 * count: 40 bytes hold 2 whole entries, so a count of 3 is refused.
    if (count > target->size || end < entries || (size_t)(end - entries) / 16 < count)
        return ORV_E_BUF_TOO_SMALL;
    for (orv_uint32_t i = 0; i < count; i++) {
        // Each entry takes 16 bytes: 2 for the object index, 1 and 1 for the two byte fields, 8
        // for the address and 4 for the length.
        const orv_uint8_t *p = entries + 16 * i;
        orv_obsd_data_type_map_t &m = target->data[i];
        m.object_index = orv_obsd_get16(p);
        m.is_attr = p[2];
        m.dt_specifier = p[3];
        m.start_addr = orv_obsd_get64(p + 4);
        m.data_length = orv_obsd_get32(p + 12);
    }
    // The size now means entries filled, and the capacity is lost. A caller that reuses the map
    // must set the size again first.
    target->size = count;
    if (end_out != nullptr)
        *end_out = entries + 16 * count;
    return ORV_OK;
}

// Prints at most max entries and returns how many it printed: a map of 5 with max 3 gives 3.
orv_uint32_t orv_obsd_data_type_map_a_print(const orv_obsd_data_type_map_a *map, orv_uint32_t max)
{
    orv_uint32_t n = 0;
    for (; n < map->size && n < max; n++) {
        const orv_obsd_data_type_map_t &m = map->data[n];
        orv_printf("Index: %d\n", (int)n);
        orv_printf("\tObject Index: ~hu\n", m.object_index);
        orv_printf("\tis_attr: 0x%02x\n", m.is_attr);
        orv_printf("\tdt_specifier: 0x%02x\n", m.dt_specifier);
        orv_printf("\tStart_addr: 0x~lX\n", m.start_addr);
        orv_printf("\tData length: 0x~X\n\n", m.data_length);
    }
    return n;
}
