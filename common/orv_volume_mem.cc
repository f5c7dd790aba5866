/*
 * Shaped allocations of the volume types. One walk serves twice: first
 * without a block, to check the shape and measure the block (the same
 * placement rule as the generated decoders: element records of an array at
 * the next multiple of their alignment, then each element's own data in
 * element order), then over the allocated block to set the pointers,
 * counts and kinds.
 */
#include "common/orv_volume_mem.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"

namespace {

/* Not yet set: accepted in a template, copied as it is. */
constexpr orv_uint32_t orv_volume_kind_unset = 0xFFFFFFFFu;
/* A template volume record may carry this layout kind. */
constexpr orv_agg_type_t orv_volume_layout_kind_unset = 255;

// A cursor over one block. While measuring, used grows into the block size; while placing, it is
// the offset of the next free byte. Both passes must make the same takes in the same order, or the
// pointers would not match the measured block.
struct orv_volume_shaper_s {
    orv_uint8_t *base; /* null while measuring */
    size_t used;
    orv_status_t status;

    // Also false in the placing pass of an empty shape, which has no block. That is harmless to
    // the walk because each take then has a count of 0 and returns null anyway.
    bool placing() const { return base != nullptr; }

    template <typename E>
    E *take(orv_rpc_arrdim_t count)
    {
        // An empty array adds not even alignment padding and gets a null data pointer.
        if (count == 0)
            return nullptr;
        // Rounds up to the element's alignment, a power of two: with used 20 and alignment 8, (20
        // + 7) & ~7 is 24. Only the offset is aligned, so the block itself must start at an
        // address suitable for the strictest element.
        size_t at = (used + alignof(E) - 1) & ~(alignof(E) - 1);
        used = at + (size_t)count * sizeof(E);
        // used has already advanced, which is all that measuring needs. Callers must test the
        // result before writing through it.
        if (!placing())
            return nullptr;
        E *p = (E *)(base + at);
        // Clears the elements so that only the kinds, counts and pointers set by the walk are
        // non-zero. Alignment gaps between arrays are not cleared.
        memset((void *)p, 0, (size_t)count * sizeof(E));
        return p;
    }

    /* Refuses a count above max the way measuring does (logged 2030). */
    bool count_ok(const char *type_name, orv_rpc_arrdim_t count, orv_rpc_arrdim_t max)
    {
        if (count <= max)
            return true;
        // The first refusal is the one kept and logged; a later one still returns false but does
        // not replace the status.
        if (status == ORV_OK)
            status = orv_codec_too_many(type_name, ORV_CODEC_GET_SIZE_CORE, count, max);
        return false;
    }
};

orv_net_addr_type_t orv_volume_addr_kind(orv_net_addr_type_t kind)
{
    // The kind is checked in both passes, so a bad one is met while measuring, before anything is
    // allocated. The unset kind passes through unchanged.
    if (!orv_net_addr_t_type_valid(kind) && kind != orv_volume_kind_unset)
        orv_codec_bad_union("orv_net_addr_v2_u");
    return kind;
}

orv_net_addr_type_t orv_volume_subnet_kind(orv_net_addr_type_t kind)
{
    if (!orv_net_subnet_t_type_valid(kind) && kind != orv_volume_kind_unset)
        orv_codec_bad_union("orv_net_subnet_v2_u");
    return kind;
}

void orv_volume_shape_rules(orv_volume_shaper_s *sh, orv_rpc_arrdim_t count, const orv_volume_df_export_t *tmpl,
                            orv_volume_df_export_a *out)
{
    // The count is checked before the template is read, so an oversized count never drives the
    // loop. With a count of 0 the template may be null.
    if (!sh->count_ok("orv_volume_df_export_a", count, ORV_VOLUME_DF_EXPORT_A_MAX))
        return;
    orv_volume_df_export_t *rules = sh->take<orv_volume_df_export_t>(count);
    for (orv_rpc_arrdim_t i = 0; i < count; i++) {
        // Reading and checking the kind happens even while measuring, when there is no element to
        // store it in.
        orv_net_addr_type_t kind = orv_volume_subnet_kind(tmpl[i].vde_subnet.type);
        if (rules != nullptr)
            rules[i].vde_subnet.type = kind;
    }
    // Tests out and not rules, because an empty array still has to record its count of 0 and null
    // pointer.
    if (out != nullptr) {
        out->size = count;
        out->data = rules;
    }
}

void orv_volume_shape_netconfig(orv_volume_shaper_s *sh, orv_rpc_arrdim_t count,
                                const orv_realm_netconfig_one_t *tmpl, orv_realm_netconfig_one_a *out)
{
    if (!sh->count_ok("orv_realm_netconfig_one_a", count, ORV_REALM_NETCONFIG_ONE_A_MAX))
        return;
    orv_realm_netconfig_one_t *sets = sh->take<orv_realm_netconfig_one_t>(count);
    // This first loop checks the nested counts of all sets before the second loop reads or places
    // their arrays. Two loops are needed for the layout as well: two sets become set 0, set 1,
    // routers 0, ranges 0, routers 1, ranges 1.
    for (orv_rpc_arrdim_t i = 0; i < count; i++) {
        const orv_realm_netconfig_one_t *t = &tmpl[i];
        orv_net_addr_type_t subnet = orv_volume_subnet_kind(t->nco_subnet.type);
        orv_net_addr_type_t netmask = orv_volume_addr_kind(t->nco_netmask.type);
        if (!sh->count_ok("orv_net_addr_a", t->nco_routers.size, ORV_NET_ADDR_A_MAX) ||
            !sh->count_ok("orv_net_addr_range_a", t->nco_ranges.size, ORV_NET_ADDR_RANGE_A_MAX))
            return;
        if (sets != nullptr) {
            sets[i].nco_subnet.type = subnet;
            sets[i].nco_netmask.type = netmask;
        }
    }
    for (orv_rpc_arrdim_t i = 0; i < count; i++) {
        const orv_realm_netconfig_one_t *t = &tmpl[i];
        // Routers are taken before ranges for each set; swapping them would change the layout that
        // a decoded value has.
        orv_net_addr_t *routers = sh->take<orv_net_addr_t>(t->nco_routers.size);
        for (orv_rpc_arrdim_t r = 0; r < t->nco_routers.size; r++) {
            orv_net_addr_type_t kind = orv_volume_addr_kind(t->nco_routers.data[r].type);
            if (routers != nullptr)
                routers[r].type = kind;
        }
        orv_net_addr_range_t *ranges = sh->take<orv_net_addr_range_t>(t->nco_ranges.size);
        for (orv_rpc_arrdim_t r = 0; r < t->nco_ranges.size; r++) {
            orv_net_addr_type_t k1 = orv_volume_addr_kind(t->nco_ranges.data[r].addr1.type);
            orv_net_addr_type_t k2 = orv_volume_addr_kind(t->nco_ranges.data[r].addr2.type);
            if (ranges != nullptr) {
                ranges[r].addr1.type = k1;
                ranges[r].addr2.type = k2;
            }
        }
        // Count and pointer are stored together once both arrays are placed. An array of size 0
        // stores a null pointer.
        if (sets != nullptr) {
            sets[i].nco_routers = {t->nco_routers.size, routers};
            sets[i].nco_ranges = {t->nco_ranges.size, ranges};
        }
    }
    if (out != nullptr) {
        out->size = count;
        out->data = sets;
    }
}

/* A volume record's out-of-line data: its rules, then its network configuration. */
void orv_volume_shape_info(orv_volume_shaper_s *sh, orv_agg_type_t layout_kind, orv_rpc_arrdim_t rules_size,
                           const orv_volume_df_export_t *rules, orv_rpc_arrdim_t sets_size,
                           const orv_realm_netconfig_one_t *sets, orv_volume_info_t *out)
{
    // The kind arrives already checked: orv_volume_info_t_alloc and orv_volume_shape_info_arr each
    // test it first, with different rules for the unset kind.
    if (out != nullptr)
        out->volume_default_layout.type = layout_kind;
    // The address of the member is formed only when there is a record, since out is null while
    // measuring.
    orv_volume_shape_rules(sh, rules_size, rules, out != nullptr ? &out->volume_df_export_set.vdes_exports : nullptr);
    if (sh->status == ORV_OK)
        orv_volume_shape_netconfig(sh, sets_size, sets,
                                   out != nullptr ? &out->volume_realm_netconfig.nc_sets : nullptr);
}

void orv_volume_shape_info_arr(orv_volume_shaper_s *sh, orv_rpc_arrdim_t count, const orv_volume_info_t *tmpl,
                               orv_volume_info_arr_a *out)
{
    if (!sh->count_ok("orv_volume_info_arr_a", count, ORV_VOLUME_INFO_ARR_A_MAX))
        return;
    // All records are taken in one piece before the loop, so they lie side by side at the front
    // and the rules and sets of record 0, then of record 1 and so on, follow them.
    orv_volume_info_t *recs = sh->take<orv_volume_info_t>(count);
    // Stops at the first record whose shape is refused, as the size would be of no use after that.
    for (orv_rpc_arrdim_t i = 0; i < count && sh->status == ORV_OK; i++) {
        const orv_volume_info_t *t = &tmpl[i];
        orv_agg_type_t kind = t->volume_default_layout.type;
        // Unlike the single-record allocation, a template record may leave its layout kind unset.
        if (kind > ORV_AGG_TYPE_MAX && kind != orv_volume_layout_kind_unset)
            orv_codec_bad_union("orv_agg_layout_hdr_u");
        const orv_volume_df_export_a &r = t->volume_df_export_set.vdes_exports;
        const orv_realm_netconfig_one_a &n = t->volume_realm_netconfig.nc_sets;
        orv_volume_shape_info(sh, kind, r.size, r.data, n.size, n.data, recs != nullptr ? &recs[i] : nullptr);
    }
    if (out != nullptr) {
        out->size = count;
        out->data = recs;
    }
}

/* The allocation steps every shaped T_alloc shares; shape(sh, rec) runs
 * once to measure (rec null) and once to place. */
template <typename T, typename F>
orv_status_t orv_volume_alloc(T **the_struct, F shape)
{
    if (the_struct == nullptr)
        return ORV_E_INVAL;
    orv_volume_shaper_s measure{nullptr, 0, ORV_OK};
    // With a null record the walk writes nothing, so a record supplied by the caller stays
    // untouched if its shape is refused.
    shape(&measure, (T *)nullptr);
    T *rec = *the_struct;
    // Remembers who supplied the record, because only one allocated here may be freed on failure.
    bool own = rec == nullptr;
    if (measure.status != ORV_OK)
        goto fail;
    // Returning directly is enough here: nothing else has been allocated and *the_struct is still
    // null.
    if (own && (rec = (T *)orv_malloc(sizeof(T), ORV_MEM_POOL_ID__ORV_MAIN)) == nullptr)
        return ORV_E_NOMEM;
    {
        // The enclosing braces keep these initialised variables out of the scope of the fail
        // label; C++ does not allow a goto to jump past their initialisation.
        void *block = nullptr;
        // A shape without elements allocates no block.
        if (measure.used != 0 && (block = orv_malloc(measure.used, ORV_MEM_POOL_ID__ORV_MAIN)) == nullptr) {
            measure.status = ORV_E_NOMEM;
            goto fail;
        }
        // Clearing waits until both allocations have succeeded. Pointers held by a record the
        // caller passed in are overwritten, not freed, so it must not own a block that is still
        // needed.
        memset((void *)rec, 0, sizeof(T));
        // Placing starts again from offset 0 and repeats the walk over the same template, which
        // must not change between the passes.
        orv_volume_shaper_s place{(orv_uint8_t *)block, 0, ORV_OK};
        shape(&place, rec);
        // Holds the two passes to the same total; a difference would mean pointers that disagree
        // with the block's size.
        ORV_ASSERT(place.used == measure.used);
        *the_struct = rec;
        return ORV_OK;
    }
fail:
    // A record from the caller is left as it was, and so is *the_struct.
    if (own) {
        // The record is null here when measuring failed, as that happens before it is allocated.
        if (rec != nullptr)
            orv_free(rec, sizeof(T), ORV_MEM_POOL_ID__ORV_MAIN);
        *the_struct = nullptr;
    }
    return measure.status;
}

}  // namespace

orv_status_t orv_volpath_info_t_alloc(orv_rpc_arrdim_t volume_path_size, orv_volpath_info_t **the_struct)
{
    // The lambda captures by reference, which works because orv_volume_alloc runs it twice before
    // returning and does not keep it.
    return orv_volume_alloc(the_struct, [&](orv_volume_shaper_s *sh, orv_volpath_info_t *rec) {
        if (!sh->count_ok("orv_stor_obj_id_a", volume_path_size, ORV_STOR_OBJ_ID_A_MAX))
            return;
        // The ids need no template: they have no kinds or nested counts to copy and stay zero.
        orv_stor_obj_id_t *ids = sh->take<orv_stor_obj_id_t>(volume_path_size);
        if (rec != nullptr)
            rec->volume_path = {volume_path_size, ids};
    });
}

orv_status_t orv_volume_df_export_a_alloc(orv_rpc_arrdim_t _size, const orv_volume_df_export_t *_data,
                                          orv_volume_df_export_a **the_struct)
{
    return orv_volume_alloc(the_struct, [&](orv_volume_shaper_s *sh, orv_volume_df_export_a *rec) {
        orv_volume_shape_rules(sh, _size, _data, rec);
    });
}

orv_status_t orv_volume_df_export_set_t_alloc(orv_rpc_arrdim_t vdes_exports_size,
                                              const orv_volume_df_export_t *vdes_exports_data,
                                              orv_volume_df_export_set_t **the_struct)
{
    return orv_volume_alloc(the_struct, [&](orv_volume_shaper_s *sh, orv_volume_df_export_set_t *rec) {
        orv_volume_shape_rules(sh, vdes_exports_size, vdes_exports_data, rec != nullptr ? &rec->vdes_exports : nullptr);
    });
}

orv_status_t orv_volume_info_t_alloc(orv_agg_type_t volume_default_layout_type,
                                     orv_rpc_arrdim_t volume_df_export_set_vdes_exports_size,
                                     const orv_volume_df_export_t *volume_df_export_set_vdes_exports_data,
                                     orv_rpc_arrdim_t volume_realm_netconfig_nc_sets_size,
                                     const orv_realm_netconfig_one_t *volume_realm_netconfig_nc_sets_data,
                                     orv_volume_info_t **the_struct)
{
    // Checked once, ahead of both passes, and without the exception for an unset kind that array
    // templates have.
    if (volume_default_layout_type > ORV_AGG_TYPE_MAX)
        orv_codec_bad_union("orv_agg_layout_hdr_u");
    return orv_volume_alloc(the_struct, [&](orv_volume_shaper_s *sh, orv_volume_info_t *rec) {
        orv_volume_shape_info(sh, volume_default_layout_type, volume_df_export_set_vdes_exports_size,
                              volume_df_export_set_vdes_exports_data, volume_realm_netconfig_nc_sets_size,
                              volume_realm_netconfig_nc_sets_data, rec);
    });
}

orv_status_t orv_volume_info_arr_a_alloc(orv_rpc_arrdim_t _size, const orv_volume_info_t *_data,
                                         orv_volume_info_arr_a **the_struct)
{
    return orv_volume_alloc(the_struct, [&](orv_volume_shaper_s *sh, orv_volume_info_arr_a *rec) {
        orv_volume_shape_info_arr(sh, _size, _data, rec);
    });
}
