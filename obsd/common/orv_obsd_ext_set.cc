/*
 * Extended sets: one walk over the data set's groups serves the size and
 * the writer (a null destination only counts). The storage form is read
 * through its storage-manager view, converted for the call and released.
 */
#include "obsd/common/orv_obsd_ext_set.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "obsd/common/orv_obsd_attr_list.h"
#include "obsd/common/orv_obsd_be.h"
#include "obsd/common/orv_obsd_error.h"
#include "obsd/common/orv_obsd_type.h"
#include "storage/sm/common/orv_sm_attr_conv.h"
#include "storage/sm/common/orv_sm_attr_groups.h"
#include "storage/sm/common/orv_sm_attr_mem.h"

namespace {

/* The encoded size of one list element's value. */
orv_uint32_t list_value_size(const orv_sm_attr_group_desc_t *g)
{
    // Groups are told apart by descriptor address, so a copied descriptor would not match. Any
    // list group not tested here gets 52, so one with another encoded size needs its own test.
    if (g == orv_sm_attr_dco_bucket_desc)
        return 16;
    if (g == orv_sm_attr_obj_sm_map_desc)
        return 12;
    if (g == orv_sm_attr_obj_fs_ace_desc)
        return 48;
    return 52;
}

// State of one pass. bytes and count grow in both modes, while p moves only when writing. sizing
// also selects which error codes the pass reports, so it must agree with p being null.
struct walk_t {
    orv_uint8_t *p; /* null: size only */
    orv_uint32_t bytes;
    orv_uint32_t count;
    bool sizing;
};

/* Writes (or counts) one entry: header, then mask value, then data value. */
orv_status_t entry(walk_t &w, orv_uint16_t page, orv_uint16_t id, const void *data, const void *mask,
                   orv_stor_attr_type_t type, orv_uint32_t fixed_len)
{
    // Zero means the size comes from the type table; list elements pass their slot size instead.
    orv_uint32_t len = fixed_len;
    if (len == 0) {
        orv_status_t rc = orv_obsd_type_get_size(type, &len);
        if (rc != ORV_OK)
            return w.sizing ? rc : ORV_OBSD_E_ATTR_TYPE;
    }
    w.count++;
    // The header takes 8 bytes and the value follows once, or twice with a mask. An 8-byte value
    // adds 16 bytes unmasked and 24 masked.
    w.bytes += 8 + len * (mask != nullptr ? 2 : 1);
    if (w.sizing)
        return ORV_OK;
    orv_obsd_put16(w.p, page);
    orv_obsd_put16(w.p + 2, id);
    orv_obsd_put16(w.p + 4, mask != nullptr ? ORV_OBSD_EXT_ENTRY_MASKED : 0);
    // This is the length of one value, not of all that follows: a masked 8-byte attribute says 8
    // though 16 bytes come after the header.
    orv_obsd_put16(w.p + 6, (orv_uint16_t)len);
    orv_uint8_t *v = w.p + 8;
    for (const void *value : {mask, data}) {
        if (value == nullptr)
            continue;
        /* Values shorter than their slot (arrays with a length) are padded. */
        memset(v, 0, len);
        // The position reported here is not used. v advances by len instead, so a short value
        // still fills its whole slot and the next one starts where the header's length implies.
        orv_uint8_t *after = nullptr;
        orv_status_t rc = orv_obsd_type_marshall(value, type, ORV_FALSE, v, &after);
        if (rc != ORV_OK)
            return rc;
        v += len;
    }
    // The cursor moves only once all values are written, so after a failure it still points at the
    // failed entry's header.
    w.p = v;
    return ORV_OK;
}

orv_status_t walk(const orv_sm_ext_attr_set_t *set, walk_t &w)
{
    const orv_sm_attr_set_t *data = &set->data_set, *mask = &set->mask_set;
    // An untyped data set gives no entries, whatever the mask set holds.
    if (data->type == ORV_STOR_OBJ_TYPE_NONE)
        return ORV_OK;
    const orv_sm_attr_kind_desc_t *k = orv_sm_attr_kind_desc(data->type);
    if (k == nullptr)
        return w.sizing ? (orv_status_t)ORV_E_INVAL : (orv_status_t)ORV_OBSD_E_OBJ_TYPE;
    // A mask set of another object type is ignored as a whole, and the attributes then go out as
    // unmasked entries.
    bool masked = mask->type == data->type;
    for (orv_uint32_t i = 0; i < k->n_groups; i++) {
        const orv_sm_attr_group_desc_t *g = &k->groups[i];
        // Version 0 means the group is absent and 1 is the only layout read below. Both versions
        // are checked before absent groups are skipped, so a mask version of 2 fails even where
        // the data lacks the group.
        orv_uint8_t dv = orv_sm_attr_grp_vers(data, g), mv = masked ? orv_sm_attr_grp_vers(mask, g) : 0;
        if (dv > 1 || mv > 1)
            return w.sizing ? (orv_status_t)ORV_E_INVAL : (orv_status_t)ORV_OBSD_E_ATTR_VERSION;
        // For this kind a non-list group must be in both sets or in neither: versions 1 and 0 fail
        // in either order. Other kinds send such a data group unmasked and skip a group found only
        // in the mask.
        if (masked && data->type == ORV_STOR_OBJ_TYPE_DCO && !g->is_list && mv != dv)
            return ORV_E_SM_ATTR_SETS_INCOMPATIBLE;
        void *drec = orv_sm_attr_grp_slot(data, g);
        void *mrec = mv == 1 ? orv_sm_attr_grp_slot(mask, g) : nullptr;
        if (dv == 0 || drec == nullptr)
            continue;
        if (!g->is_list) {
            orv_stor_attr_mask_t valid = *orv_sm_attr_rec_valid(drec);
            orv_stor_attr_mask_t mvalid = mrec != nullptr ? *orv_sm_attr_rec_valid(mrec) : 0;
            // Bit b of the valid word belongs to g->info[b], so entries come out in descriptor
            // order.
            for (orv_uint32_t b = 0; b < g->n_attrs; b++) {
                const orv_stor_attr_field_info_t *info = &g->info[b];
                if ((valid & (1u << b)) == 0 || info->attr_type == ORV_STOR_ATTR_TYPE_NONE)
                    continue;
                // Data and mask records share one layout, so the same offset finds the mask value.
                // Without a mask record mvalid is 0 and mrec is never used.
                const void *m = (mvalid & (1u << b)) ? (const char *)mrec + info->offset : nullptr;
                orv_status_t rc = entry(w, info->page, info->id, (const char *)drec + info->offset, m,
                                        info->attr_type, 0);
                if (rc != ORV_OK)
                    return rc;
            }
            continue;
        }
        auto *da = (const orv_dynamic_array_t *)drec;
        auto *ma = (const orv_dynamic_array_t *)mrec;
        // Elements are paired by position, so both lists must have the same length.
        ORV_ASSERT(ma == nullptr || ma->n_used == da->n_used);
        const orv_stor_attr_field_info_t *info = orv_sm_attr_list_info(g);
        for (orv_uint32_t e = 0; e < da->n_used; e++) {
            void *el = orv_sm_attr_list_entry(da, e);
            // An element with no flags is unset; it takes no space and is not counted.
            if (*orv_sm_attr_entry_flags(el) == 0)
                continue;
            // Bucket elements are measured at 16 bytes each when sizing but refused when writing,
            // so a successful size does not promise a successful write.
            if (g == orv_sm_attr_dco_bucket_desc && !w.sizing)
                return ORV_OBSD_E_ATTR_TYPE;
            void *mel = ma != nullptr ? orv_sm_attr_list_entry(ma, e) : nullptr;
            const void *m = mel != nullptr && *orv_sm_attr_entry_flags(mel) != 0
                                ? (const char *)mel + info->vla_offset
                                : nullptr;
            // The element's own index is added to the list's base id, not its position e: base 16
            // and index 3 give id 19, even if earlier elements were skipped.
            orv_status_t rc = entry(w, info->page, (orv_uint16_t)(info->id + *orv_sm_attr_entry_index(el)),
                                    (const char *)el + info->vla_offset, m, info->attr_type, list_value_size(g));
            if (rc != ORV_OK)
                return rc;
        }
    }
    return ORV_OK;
}

/* The storage form through a temporary storage-manager view. */
template <typename F> orv_status_t with_sm_view(const orv_stor_ext_attr_set_t *set, F f)
{
    // Initialised before anything can fail, because the free below runs on each path, including a
    // failed conversion. With a null set, f gets this fresh view.
    orv_sm_ext_attr_set_t view;
    orv_sm_ext_attr_set_init(&view);
    orv_status_t rc = ORV_OK;
    if (set != nullptr)
        rc = orv_sm_attr_stor_ext_attr_set_to_sm_ext_attr_set(ORV_SM_ATTR_CONV_ANY_VERSION, set, nullptr, &view);
    if (rc == ORV_OK)
        rc = f(&view);
    orv_sm_ext_attr_set_free(&view);
    return rc;
}

} // namespace

orv_status_t orv_sm_ext_attr_set_t_get_size_to_ips(const orv_sm_ext_attr_set_t *set, orv_bool_t count_word,
                                                   orv_uint32_t *size)
{
    // A null set has no entries, so it needs 4 bytes with the count word and 0 without. On failure
    // the size is set to 0.
    walk_t w{nullptr, 0, 0, true};
    orv_status_t rc = set != nullptr ? walk(set, w) : ORV_OK;
    *size = rc == ORV_OK ? w.bytes + (count_word ? 4 : 0) : 0;
    return rc;
}

orv_status_t orv_sm_ext_attr_set_ips_t_marshall(const orv_sm_ext_attr_set_t *set, orv_uint8_t *dst,
                                                orv_bool_t length_word, orv_uint8_t **end)
{
    // With the length word, the count sits at dst + 4 and entries start at dst + 8; without it, at
    // dst and dst + 4. The caller must have sized the buffer for both words.
    orv_uint8_t *count_at = dst + (length_word ? 4 : 0);
    if (length_word)
        orv_obsd_put32(dst, 0);
    walk_t w{count_at + 4, 0, 0, false};
    orv_status_t rc = set != nullptr ? walk(set, w) : ORV_OK;
    // Entries written before the failure stay in the buffer, but the count word and *end are left
    // untouched.
    if (rc != ORV_OK)
        return rc;
    // The count goes in last because skipped attributes make it known only after the walk.
    orv_obsd_put32(count_at, w.count);
    if (end != nullptr)
        *end = w.p;
    return ORV_OK;
}

// Sizing and marshalling each convert the set afresh, so it must not change between the two calls.
orv_status_t orv_stor_ext_attr_set_t_get_size_to_ips(const orv_stor_ext_attr_set_t *set, orv_bool_t count_word,
                                                     orv_uint32_t *size)
{
    return with_sm_view(set, [&](const orv_sm_ext_attr_set_t *v) {
        return orv_sm_ext_attr_set_t_get_size_to_ips(v, count_word, size);
    });
}

orv_status_t orv_stor_ext_attr_set_ips_t_marshall(const orv_stor_ext_attr_set_t *set, orv_uint8_t *dst,
                                                  orv_bool_t length_word, orv_uint8_t **end)
{
    return with_sm_view(set, [&](const orv_sm_ext_attr_set_t *v) {
        return orv_sm_ext_attr_set_ips_t_marshall(v, dst, length_word, end);
    });
}
