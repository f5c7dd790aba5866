/* Layout geometry and resource queries (see orv_sam_geometry.h). */
#include "storage/sam/orv_sam_geometry.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "storage/sam/orv_sam.h"
#include "storage/sam/orv_sam_raid_entry.h"

// Answers questions about how an object's bytes are spread over its components, and keeps the RAID
// resource level. Most queries take one path: null arguments are refused, a simple layout is
// answered in place, and other types go through layout() or dispatch(), which find the operations
// table for the type and run its validate hook before the wanted operation is called. Some
// functions look the table up directly and so run no validation. The resource level follows from
// the memory size, is copied into the two parity-buffer counts, and is handed to the RAID engine
// only while the module is initialised.
orv_uint32_t orv_sam_raid_parity_buffer_max_items = ORV_SAM_DEFAULT_RESOURCE_LEVEL;
orv_uint32_t orv_sam_raid_parity_buffer_initial_items = ORV_SAM_DEFAULT_RESOURCE_LEVEL;

namespace {

// Memory from this pool is given back with the same pool and the same byte count it was allocated
// with.
constexpr orv_mem_pool_id_t GEOMETRY_POOL = ORV_MEM_POOL_ID__ORV_FS_CLIENT;
constexpr orv_uint64_t SKIPPED_HEAD = 0x3000; /* delta flag 0x100: the first 12 KiB of a component */

// Holds 0 until orv_sam_set_amount_of_memory_available runs. A size of 0 falls in the smallest
// bracket, so the default level then reads 30 while the level in force is still 64.
orv_uint64_t orv_sam_memory_size = 0;
orv_uint32_t orv_sam_raid_max_resource_level = ORV_SAM_DEFAULT_RESOURCE_LEVEL;
// While this is true, the RAID start in the module halves the resource level and retries when it
// runs out of memory. Module shutdown sets it back to true.
orv_bool_t orv_sam_resource_backoff = ORV_TRUE;

/* The dispatch pattern: the layout's operations after its validation,
 * or 1 without them; *ops null on any answer but 0. */
orv_status_t layout(const orv_agg_layout_hdr_t *hdr, const orv_sam_raid_layout_ops_and_params_t **ops)
{
    *ops = orv_sam_raid_get_layout_ops_and_params(hdr);
    // A null table means the type has no operations at all, which is answered before the header is
    // validated.
    if (*ops == nullptr)
        return ORV_E_NOT_SUPPORTED;
    if ((*ops)->validate != nullptr) {
        orv_status_t st = (*ops)->validate(hdr);
        // The table is withdrawn on a failed validation, so a caller cannot go on to use
        // operations with a header they rejected. The hook's own status is passed on.
        if (st != ORV_OK) {
            *ops = nullptr;
            return st;
        }
    }
    return ORV_OK;
}

/* Runs call(ops) on the validated layout's operations; 1 without them. */
template <typename F> orv_status_t dispatch(const orv_agg_layout_hdr_t *hdr, F call)
{
    const orv_sam_raid_layout_ops_and_params_t *ops;
    orv_status_t st = layout(hdr, &ops);
    // The call runs only after a successful validation, so the lambdas below may use ops without a
    // null test. They still test the single operation they need, since a table may leave entries
    // null.
    return st != ORV_OK ? st : call(ops);
}

// Integer division drops the remainder, so adding unit - 1 first lifts any partial unit to a whole
// one: 5000 with unit 4096 gives 9095 / 4096 = 2 units, or 8192. Zero and exact multiples come
// back unchanged. The unit must not be 0, and v + unit - 1 must fit in 64 bits.
orv_uint64_t round_up(orv_uint64_t v, orv_uint64_t unit) { return (v + unit - 1) / unit * unit; }

} // namespace

void orv_sam_calculate_component_range_res_init(orv_sam_calculate_component_range_res_t *res)
{
    // A count of 0 marks a result without arrays: teardown then frees nothing and
    // orv_sam_calculate_component_range refuses it.
    memset(res, 0, sizeof *res);
}

// The result is written only after both allocations have succeeded, so a failure leaves it as it
// was. Arrays already held by the result are not freed, so it should be fresh or torn down. The
// entries themselves are not filled in here.
orv_status_t orv_sam_calculate_component_range_res_setup(orv_uint16_t count,
                                                         orv_sam_calculate_component_range_res_t *res)
{
    ORV_ASSERT(res != ((void *)0));
    size_t n = (size_t)count * sizeof(orv_uint64_t);
    auto *starts = static_cast<orv_uint64_t *>(orv_malloc(n, GEOMETRY_POOL));
    if (starts == nullptr)
        return ORV_E_NOMEM;
    auto *lengths = static_cast<orv_uint64_t *>(orv_malloc(n, GEOMETRY_POOL));
    if (lengths == nullptr) {
        // The first array is not yet stored in the result, so teardown could not find it and it
        // has to be released here.
        orv_free(starts, n, GEOMETRY_POOL);
        return ORV_E_NOMEM;
    }
    res->count = count;
    res->starts = starts;
    res->lengths = lengths;
    return ORV_OK;
}

void orv_sam_calculate_component_range_res_teardown(orv_sam_calculate_component_range_res_t *res)
{
    // The count tells whether arrays exist and also gives their size for orv_free, so it must not
    // change between setup and teardown. Since it ends at 0, a second teardown does nothing.
    if (res->count != 0) {
        size_t n = (size_t)res->count * sizeof(orv_uint64_t);
        orv_free(res->starts, n, GEOMETRY_POOL);
        orv_free(res->lengths, n, GEOMETRY_POOL);
        res->starts = res->lengths = nullptr;
    }
    res->count = 0;
}

// The lengths array is input and also working space, because the layout's fill_holes step gets it
// before the sum is made.
orv_status_t orv_sam_calculate_aggregate_length(const orv_agg_layout_hdr_t *hdr, orv_uint16_t count,
                                                orv_uint64_t *lengths, orv_uint64_t *aggregate)
{
    if (hdr == nullptr || lengths == nullptr || aggregate == nullptr)
        return ORV_E_INVAL;
    if (hdr->type == ORV_AGG_TYPE_SIMPLE) {
        /* Only the first slot: a caller may pass a one-entry array. */
        *aggregate = lengths[0];
        return ORV_OK;
    }
    const orv_sam_raid_layout_ops_and_params_t *ops;
    orv_status_t st = layout(hdr, &ops);
    if (st != ORV_OK)
        return st;
    // This hook is optional and skipped when null, unlike the calculation itself, whose absence is
    // an error. It must run first so that the calculation sees the lengths it leaves behind.
    if (ops->fill_holes != nullptr && (st = ops->fill_holes(hdr, count, lengths)) != ORV_OK)
        return st;
    if (ops->calculate_aggregate_length == nullptr)
        return ORV_E_NOT_SUPPORTED;
    return ops->calculate_aggregate_length(hdr, count, lengths, aggregate);
}

// Goes the opposite way to orv_sam_calculate_aggregate_length, from the object's length to one
// length per component. A simple object ignores count, writes only the first entry and sets both
// extra outputs to 0.
orv_status_t _orv_sam_calculate_component_length(const orv_agg_layout_hdr_t *hdr, orv_uint16_t count,
                                                 orv_uint64_t length, orv_uint64_t *lengths, orv_uint16_t *out1,
                                                 orv_uint16_t *out2)
{
    if (hdr == nullptr || lengths == nullptr || out1 == nullptr || out2 == nullptr)
        return ORV_E_INVAL;
    if (hdr->type == ORV_AGG_TYPE_SIMPLE) {
        lengths[0] = length;
        *out1 = *out2 = 0;
        return ORV_OK;
    }
    const orv_sam_raid_layout_ops_and_params_t *ops;
    orv_status_t st = layout(hdr, &ops);
    if (st != ORV_OK)
        return st;
    // Runs before the calculation, so a map that lacks components for this length is refused
    // before the layout fills in lengths. A count of 0 also ends here.
    if ((st = orv_sam_check_map_against_length(hdr, count, length)) != ORV_OK)
        return st;
    if (ops->calculate_component_length == nullptr)
        return ORV_E_NOT_SUPPORTED;
    return ops->calculate_component_length(hdr, count, length, lengths, out1, out2);
}

orv_status_t orv_sam_calculate_single_component_length(const orv_agg_layout_hdr_t *hdr, orv_uint16_t count,
                                                       orv_uint16_t index, orv_uint64_t length, orv_uint64_t *out)
{
    if (hdr == nullptr || out == nullptr)
        return ORV_E_INVAL;
    if (hdr->type == ORV_AGG_TYPE_SIMPLE) {
        *out = length;
        return ORV_OK;
    }
    /* Each layout's own function; other types leave *out alone. */
    const orv_sam_raid_layout_ops_and_params_t *ops = orv_sam_raid_get_layout_ops_and_params(hdr);
    // Success without a value: unlike its siblings, this function does not report a missing
    // operation. A caller must therefore set its output beforehand, as
    // orv_sam_calculate_delta_capacity_used does with 0.
    if (ops == nullptr || ops->calculate_single_component_length == nullptr)
        return ORV_OK;
    return ops->calculate_single_component_length(hdr, count, index, length, out);
}

orv_status_t orv_sam_calculate_component_range(const orv_agg_layout_hdr_t *hdr, orv_uint16_t count,
                                               orv_uint64_t offset, orv_uint64_t length,
                                               orv_sam_calculate_component_range_res_t *res)
{
    if (hdr == nullptr || res == nullptr)
        return ORV_E_INVAL;
    // The result must have been through setup with at least one entry, because with a count of 0
    // there are no arrays to write to.
    if (res->count == 0)
        return ORV_E_INVAL;
    if (hdr->type == ORV_AGG_TYPE_SIMPLE) {
        // The single component carries the range unchanged in entry 0. Further entries, if the
        // result has them, keep their old contents.
        res->starts[0] = offset;
        res->lengths[0] = length;
        return ORV_OK;
    }
    return dispatch(hdr, [&](const orv_sam_raid_layout_ops_and_params_t *ops) -> orv_status_t {
        if (ops->calculate_component_range == nullptr)
            return ORV_E_NOT_SUPPORTED;
        return ops->calculate_component_range(hdr, count, offset, length, res);
    });
}

orv_status_t orv_sam_calculate_stripe_boundaries(const orv_agg_layout_hdr_t *hdr, orv_uint16_t count,
                                                 orv_uint64_t offset, orv_uint64_t length, orv_uint32_t flag,
                                                 orv_uint64_t *start, orv_uint64_t *out_length)
{
    if (hdr == nullptr || start == nullptr || out_length == nullptr)
        return ORV_E_INVAL;
    // A simple object has no stripes to align to, so the range comes back as given and flag is not
    // looked at.
    if (hdr->type == ORV_AGG_TYPE_SIMPLE) {
        *start = offset;
        *out_length = length;
        return ORV_OK;
    }
    return dispatch(hdr, [&](const orv_sam_raid_layout_ops_and_params_t *ops) -> orv_status_t {
        if (ops->calculate_stripe_boundaries == nullptr)
            return ORV_E_NOT_SUPPORTED;
        return ops->calculate_stripe_boundaries(hdr, count, offset, length, flag, start, out_length);
    });
}

orv_status_t orv_sam_calculate_components_used(const orv_agg_layout_hdr_t *hdr, orv_uint64_t offset,
                                               orv_uint64_t length, orv_uint16_t start, orv_uint16_t *list)
{
    if (hdr == nullptr || list == nullptr)
        return ORV_E_INVAL;
    if (hdr->type == ORV_AGG_TYPE_SIMPLE) {
        // The one component is marked as used whatever the range, even for a length of 0. The list
        // needs room for at least one entry.
        list[0] = 1;
        return ORV_OK;
    }
    return dispatch(hdr, [&](const orv_sam_raid_layout_ops_and_params_t *ops) -> orv_status_t {
        if (ops->calculate_components_used == nullptr)
            return ORV_E_NOT_SUPPORTED;
        return ops->calculate_components_used(hdr, offset, length, start, list);
    });
}

orv_status_t orv_sam_calculate_io_size_hint(const orv_agg_layout_hdr_t *hdr, orv_uint64_t offset,
                                            orv_uint64_t length, orv_uint64_t *hint)
{
    if (hdr == nullptr || hint == nullptr)
        return ORV_E_INVAL;
    // Without striping no split is needed, so the whole request length is the hint.
    if (hdr->type == ORV_AGG_TYPE_SIMPLE) {
        *hint = length;
        return ORV_OK;
    }
    return dispatch(hdr, [&](const orv_sam_raid_layout_ops_and_params_t *ops) -> orv_status_t {
        if (ops->calculate_io_size_hint == nullptr)
            return ORV_E_NOT_SUPPORTED;
        return ops->calculate_io_size_hint(hdr, offset, length, hint);
    });
}

orv_status_t orv_sam_check_if_need_parity_scrub(const orv_agg_layout_hdr_t *hdr, orv_uint32_t *need)
{
    if (hdr == nullptr || need == nullptr)
        return ORV_E_INVAL;
    if (hdr->type == ORV_AGG_TYPE_SIMPLE) {
        *need = 0;
        return ORV_OK;
    }
    const orv_sam_raid_layout_ops_and_params_t *ops;
    orv_status_t st = layout(hdr, &ops);
    if (st != ORV_OK)
        return st;
    *need = 1;
    // The answer is already 1 at this point, so a layout without this operation returns an error
    // together with "scrub needed". A failed validation returns earlier and leaves the output
    // untouched.
    if (ops->check_if_need_parity_scrub == nullptr)
        return ORV_E_NOT_SUPPORTED;
    *need = ops->check_if_need_parity_scrub();
    return ORV_OK;
}

orv_status_t orv_sam_stripe_width(const orv_agg_layout_hdr_t *hdr, orv_uint64_t *width)
{
    if (hdr == nullptr || width == nullptr)
        return ORV_E_INVAL;
    // There is no shortcut for simple objects here: their header goes through the operations
    // lookup like the others.
    return dispatch(hdr, [&](const orv_sam_raid_layout_ops_and_params_t *ops) -> orv_status_t {
        if (ops->get_stripe_data_width == nullptr)
            return ORV_E_NOT_SUPPORTED;
        return ops->get_stripe_data_width(hdr, width);
    });
}

orv_status_t orv_sam_stripe_unit_size(const orv_agg_layout_hdr_t *hdr, orv_uint32_t *size)
{
    if (hdr == nullptr || size == nullptr)
        return ORV_E_INVAL;
    const orv_sam_raid_layout_ops_and_params_t *ops;
    orv_status_t st = layout(hdr, &ops);
    if (st != ORV_OK)
        return st;
    // This operation returns its value directly rather than a status, which is why the function
    // stores it itself instead of returning the call's result through dispatch().
    if (ops->get_stripe_unit_size == nullptr)
        return ORV_E_NOT_SUPPORTED;
    *size = ops->get_stripe_unit_size(hdr);
    return ORV_OK;
}

// Passes recon_args to the layout's operation unread, and does not run the layout's validate hook
// first.
orv_status_t orv_sam_recon(const orv_agg_layout_hdr_t *hdr, void *recon_args)
{
    if (hdr == nullptr)
        return ORV_E_INVAL;
    const orv_sam_raid_layout_ops_and_params_t *ops = orv_sam_raid_get_layout_ops_and_params(hdr);
    if (ops == nullptr || ops->recon == nullptr)
        return ORV_E_NOT_SUPPORTED;
    return ops->recon(hdr, recon_args);
}

orv_status_t orv_sam_calculate_max_usable_components(const orv_agg_layout_hdr_t *hdr, orv_uint16_t count,
                                                     orv_uint16_t *usable)
{
    if (hdr == nullptr || usable == nullptr)
        return ORV_E_INVAL;
    *usable = 0;
    // The output was set to 0 beforehand, so an unlisted type yields 0 usable components together
    // with ORV_OK.
    switch (hdr->type) {
    case ORV_AGG_TYPE_SIMPLE:
        *usable = count != 0 ? 1 : 0;
        break;
    case ORV_AGG_TYPE_RAID1:
    case ORV_AGG_TYPE_RAID0:
    case ORV_AGG_TYPE_RAID5_LEFT:
        *usable = count;
        break;
    case ORV_AGG_TYPE_GRP_RAID5_LEFT:
    // With a group width of 9 and 20 components, 9 * (20 / 9) = 18 are usable and two are left
    // over. A width of 0, or one not smaller than the count, returns the count itself; the test
    // for 0 also guards the division.
    case ORV_AGG_TYPE_GRP_RAIDN_LEFT: {
        /* Whole RAID groups only. */
        orv_uint16_t w = hdr->type == ORV_AGG_TYPE_GRP_RAID5_LEFT ? hdr->hdr.grp_raid5_left.rg_width
                                                                   : hdr->hdr.grp_raidn_left.rg_width;
        *usable = w != 0 && w < count ? (orv_uint16_t)(w * (count / w)) : count;
        break;
    }
    default:
        break;
    }
    return ORV_OK;
}

orv_status_t orv_sam_max_obj_length(const orv_sam_obj_sec_t *obj_sec, orv_uint64_t *max)
{
    const orv_agg_layout_hdr_t *hdr = &obj_sec->map_ccaps->full_map.layout_hdr;
    const orv_sam_raid_layout_ops_and_params_t *ops = orv_sam_raid_get_layout_ops_and_params(hdr);
    // Both operations are needed for the product below, so a layout that lacks either one gets the
    // simple object's limit.
    if (ops == nullptr || ops->get_data_comp_num_per_parity_stripe == nullptr || ops->get_stripe_unit_size == nullptr) {
        *max = ORV_SAM_SIMPLE_MAX_OBJ_LENGTH;
        return ORV_OK;
    }
    /* Each component holds at most 2^32 - 1 stripe units. */
    orv_uint16_t d = (orv_uint16_t)ops->get_data_comp_num_per_parity_stripe(hdr);
    orv_uint64_t u = ops->get_stripe_unit_size(hdr);
    // Casting the first factor makes the whole multiplication 128 bits wide, so an overflow can be
    // seen in the upper half and the result capped at the largest 64-bit value. With 64 KiB units
    // and 8 data components the product is 0x7fffffff80000, which fits.
    unsigned __int128 product = (unsigned __int128)u * 0xffffffffull * d;
    *max = product >> 64 != 0 ? ~0ull : (orv_uint64_t)product;
    return ORV_OK;
}

orv_status_t orv_sam_check_map_against_length(const orv_agg_layout_hdr_t *hdr, orv_uint32_t count,
                                              orv_uint64_t length)
{
    // Comes before the type test, so an empty map is refused for every layout.
    if (count == 0)
        return ORV_E_SAM_COMP_NOT_CREATED;
    if (hdr->type == ORV_AGG_TYPE_SIMPLE)
        return ORV_OK;
    const orv_sam_raid_layout_ops_and_params_t *ops = orv_sam_raid_get_layout_ops_and_params(hdr);
    if (ops == nullptr || ops->detect_not_created_comps == nullptr)
        return ORV_E_NOT_SUPPORTED;
    ORV_ASSERT(count <= 0xffff);
    // Asks about the range from 0 up to length as a write, so the answer covers the object from
    // its start and not just its tail.
    return ops->detect_not_created_comps(ORV_SAM_OP_WRITE, hdr, count, 0, length, nullptr);
}

// Merges fresh layout knowledge into a stored header and component count. The count only grows,
// and *changed reports that growth alone; replacing the header does not set it.
void orv_sam_update_comp_info(const orv_agg_full_map_t *map, const orv_agg_layout_hdr_t *new_hdr,
                              orv_agg_layout_hdr_t *stored_hdr, orv_uint16_t *stored_count, orv_uint32_t *changed)
{
    *changed = 0;
    // A given map takes precedence over new_hdr, which may then be null. Without a map, new_hdr
    // must be valid and the stored count stays as it is.
    if (map != nullptr) {
        new_hdr = &map->layout_hdr;
        if (map->components.size > *stored_count) {
            *stored_count = (orv_uint16_t)map->components.size;
            *changed = 1;
        }
    }
    // Type 0 marks a stored header that was never filled, so the new one is taken without
    // comparison.
    if (stored_hdr->type == 0) {
        *stored_hdr = *new_hdr;
        return;
    }
    // A changed type is only logged and the comparison below still runs. The object id can be
    // logged only when there is a map to read it from.
    if (stored_hdr->type != new_hdr->type) {
        if (map != nullptr)
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_sam: update comp ~I", &map->map_hdr.obj_id);
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_sam: new_hdr_type: ~hu hdr_to_update_type: ~hu\n",
                (unsigned)new_hdr->type, (unsigned)stored_hdr->type);
    }
    const orv_sam_raid_layout_ops_and_params_t *ops = orv_sam_raid_get_layout_ops_and_params(new_hdr);
    if (ops == nullptr || ops->get_comp_num == nullptr)
        return;
    // The header with fewer components wins: a new header with 5 replaces a stored one with 9, but
    // not the reverse. The new header's operations are used to read both.
    if (ops->get_comp_num(new_hdr) < ops->get_comp_num(stored_hdr))
        *stored_hdr = *new_hdr;
}

// Estimates how much capacity a write will add, by finding the part of the range that falls on
// each component, rounding it out to allocation units and counting the units not yet covered. An
// error from a layout operation ends the loop, and *out then holds a partial sum.
orv_status_t orv_sam_calculate_delta_capacity_used(const orv_agg_layout_hdr_t *hdr, orv_uint32_t delta_flags,
                                                   orv_uint16_t count, orv_uint64_t object_length,
                                                   orv_uint64_t capacity_used, orv_uint64_t offset,
                                                   orv_uint64_t length, orv_uint64_t *out)
{
    *out = 0;
    if (length == 0 || count == 0)
        return ORV_OK;
    const orv_uint64_t unit = delta_flags & 0x1 ? 4096 : 16384;
    const bool skip_head = (delta_flags & 0x100) != 0;
    // The object counts as sparse when its used capacity is below half its length, for example 4
    // MiB used of 10 MiB.
    const bool sparse = capacity_used * 2 < object_length;
    const orv_sam_raid_layout_ops_and_params_t *ops = orv_sam_raid_get_layout_ops_and_params(hdr);
    for (orv_uint16_t i = 0; i < count; i++) {
        orv_uint64_t start = offset, part = length;
        // Without this operation the full range is charged to each component.
        if (ops != nullptr && ops->calculate_single_component_range != nullptr) {
            orv_status_t st = ops->calculate_single_component_range(hdr, count, i, offset, length, &start, &part);
            if (st != ORV_OK)
                return st;
            if (part == 0)
                continue;
        }
        orv_uint64_t end = start + part;
        if (skip_head) {
            // This component's part ends inside the skipped head and costs nothing. The test also
            // keeps the subtraction from end below from wrapping.
            if (end <= SKIPPED_HEAD)
                continue;
            // Moves the part so that it counts from the end of the head: 0x1000 to 0x5000 becomes
            // 0 to 0x2000.
            start = start <= SKIPPED_HEAD ? 0 : start - SKIPPED_HEAD;
            end -= SKIPPED_HEAD;
        }
        // Starts at 0 because the call below leaves it alone for a layout without the operation;
        // the component then counts as empty.
        orv_uint64_t current = 0;
        orv_status_t st = orv_sam_calculate_single_component_length(hdr, count, i, object_length, &current);
        if (st != ORV_OK)
            return st;
        if (skip_head)
            current = current <= SKIPPED_HEAD ? 0 : current - SKIPPED_HEAD;
        // Rounding comes after the head is removed, so units are counted from the head's end.
        // Existing length and end go up and start goes down, since touching part of a unit costs
        // the whole unit.
        current = round_up(current, unit);
        end = round_up(end, unit);
        start = start / unit * unit;
        // In a sparse object the existing length does not show which units are backed, so the
        // whole rounded range is charged.
        if (sparse)
            *out += end - start;
        else if (end > current)
            *out += end - (start > current ? start : current);
    }
    return ORV_OK;
}

orv_uint32_t orv_sam_get_delta_capacity_flags(const orv_obsd_capability_t *cap)
{
    if (cap == nullptr)
        return 0;
    orv_uint32_t flags = 0;
    // Of these bits, 0x100 makes orv_sam_calculate_delta_capacity_used skip the head. Bit 0x1,
    // which selects 4 KiB units there, is never set by this function.
    if (cap->cap_flags & 0x2)
        flags |= 0x110;
    if (cap->cap_flags & 0x4)
        flags |= 0x2;
    return flags;
}

orv_status_t orv_sam_translate_error_to_action(orv_status_t status, orv_uint32_t *action)
{
    switch (status) {
    case ORV_E_NOMEM:
    case ORV_E_SAM_COMP_NOT_CREATED:
    case ORV_E_SAM_DEGRADED:
    case ORV_E_SAM_NEW_MAP:
    case ORV_E_SAM_INVALID_MAP:
    case ORV_E_SAM_PIGGYBACK_RANGE:
        *action = 1;
        return ORV_OK;
    // The action is not written on this path, so a caller must test the status before reading it.
    default:
        return status;
    }
}

orv_status_t orv_sam_set_resource_level(orv_int32_t level)
{
    if (level < 0)
        return ORV_E_INVAL;
    // All three values are stored before the engine is asked, so they keep the new level even if
    // the engine returns an error. Before the module is initialised, storing them is all that
    // happens.
    orv_sam_raid_max_resource_level = (orv_uint32_t)level;
    orv_sam_raid_parity_buffer_max_items = (orv_uint32_t)level;
    orv_sam_raid_parity_buffer_initial_items = (orv_uint32_t)level;
    if (orv_sam_check_initted())
        return orv_sam_raid_resource_set_level((orv_uint32_t)level);
    return ORV_OK;
}

orv_uint32_t orv_sam_get_default_resource_level(void)
{
    // The first bound is inclusive and the second is not: exactly 512 MiB gives 30, and exactly 2
    // GiB gives 2048.
    if (orv_sam_memory_size <= 0x20000000ull)
        return 30;
    if (orv_sam_memory_size < 0x80000000ull)
        return 96;
    return 2048;
}

void orv_sam_set_amount_of_memory_available(orv_uint64_t bytes)
{
    // The size must be stored first because the default level is derived from it. A level set
    // explicitly before this call is overwritten.
    orv_sam_memory_size = bytes;
    (void)orv_sam_set_resource_level((orv_int32_t)orv_sam_get_default_resource_level());
}

void orv_sam_set_resource_backoff(orv_bool_t on) { orv_sam_resource_backoff = on; }
orv_bool_t orv_sam_get_resource_backoff(void) { return orv_sam_resource_backoff; }
// Reports the level in force, which is lower than the one requested after the RAID start has
// backed off.
orv_uint32_t orv_sam_get_resource_level(void) { return orv_sam_raid_max_resource_level; }
