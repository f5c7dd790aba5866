/* Grouped RAID-N reconstruction (see orv_sam_raid_grp_raidn_recon.h). */
#include "storage/sam/raid/orv_sam_raid_grp_raidn_recon.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "common/orv_reed_sol.h"
#include "storage/sam/raid/orv_sam_raid_grp_raidn.h"

namespace {

// Rebuilding runs as one walk over the component range, made twice: a dry pass that applies all
// the tests, then a pass that decodes into the erased components' buffers. Both passes share the
// same walking code and start their cursors anew, so they cut the range at the same places. The
// walk goes unit by unit, since the rotation gives each component a new role in each stripe, and
// within a unit it goes piece by piece as the scatter-gather entries end. The entry point checks
// the arguments, turns the erased list into a mask and owns the work memory of both passes.
typedef orv_uint64_t u64;
constexpr orv_mem_pool_id_t RECON_POOL = ORV_MEM_POOL_ID__ORV_FS_CLIENT;
/* Stripes up to this width work on the stack. */
constexpr orv_uint16_t INLINE_UNITS = 16;

/* Where a component's list stands. */
struct cursor {
    orv_sg_entry_t *entry;
    size_t used; /* bytes of entry already walked */
};

/* The work arrays: a cursor per component, a pointer per code position. */
struct work_arrays {
    // Both pointers start at the inline arrays, and the destructor frees only what no longer
    // points there, so a return before, during or after take() needs no cleanup of its own.
    cursor inline_cursors[INLINE_UNITS];
    orv_byte_t *inline_ptrs[INLINE_UNITS];
    cursor *cursors = inline_cursors;
    orv_byte_t **ptrs = inline_ptrs;
    orv_uint16_t width = 0;

    orv_status_t take(orv_uint16_t w)
    {
        // The width is stored before any allocation because the destructor computes the sizes to
        // free from it.
        width = w;
        if (w <= INLINE_UNITS)
            return ORV_OK;
        cursors = static_cast<cursor *>(orv_malloc(sizeof(cursor) * w, RECON_POOL));
        ptrs = static_cast<orv_byte_t **>(orv_malloc(sizeof(orv_byte_t *) * w, RECON_POOL));
        // If just one of the two allocations succeeds, the destructor still frees that one; the
        // null tests there cover the other.
        return cursors != nullptr && ptrs != nullptr ? ORV_OK : ORV_E_NOMEM;
    }
    ~work_arrays()
    {
        if (cursors != nullptr && cursors != inline_cursors)
            orv_free(cursors, sizeof(cursor) * width, RECON_POOL);
        if (ptrs != nullptr && ptrs != inline_ptrs)
            orv_free(ptrs, sizeof(orv_byte_t *) * width, RECON_POOL);
    }
};

// The work arrays are held by reference and overwritten by each pass, so two walks must not share
// them at the same time.
struct recon_walk {
    const orv_agg_grp_raidn_left_header_t &h;
    const bool *erased; /* per group position */
    orv_sg_entry_t **lists;
    orv_uint16_t W;
    u64 offset, length;
    work_arrays &a;

    /* Checks the walk (apply false) or decodes along it (apply true). */
    orv_status_t run(bool apply)
    {
        const u64 u = h.stripe_unit, d = h.rg_depth;
        const orv_uint16_t F = h.max_faults, D = (orv_uint16_t)(W - F);
        const u64 a0 = offset / u, o0 = offset % u;
        const u64 a1 = (offset + length - 1) / u, o1 = (offset + length - 1) % u;
        const bool multi_group = h.rg_width < h.num_comps;
        // Each pass rewinds to the heads of the lists, which lets the decoding pass follow the
        // checking one.
        for (orv_uint16_t c = 0; c < W; c++)
            a.cursors[c] = {lists[c], 0};
        for (u64 unit = a0; unit <= a1; unit++) {
            // With several groups the rotation restarts every rg_depth units; with a single group
            // it runs on over the whole component.
            const u64 t = multi_group ? unit % d : unit;
            // Group position of the stripe's data unit 0; the other data units and then the coding
            // units follow it, wrapping at W. With W = 5, F = 2 and t = 4, D is 3 and first is 12
            // % 5 = 2: data on positions 2, 3, 4, coding on 0, 1.
            const orv_uint16_t first = (orv_uint16_t)(t * D % W);
            int lost_data[ORV_SAM_RAID_GRP_RAIDN_MAX_FAULTS], lost_code[ORV_SAM_RAID_GRP_RAIDN_MAX_FAULTS];
            int nd = 0, nc = 0;
            bool code_unread = false, code_rebuilt = false;
            for (orv_uint16_t p = 0; p < W; p++) {
                const orv_uint16_t c = (orv_uint16_t)((first + p) % W);
                const bool data = p < D;
                /* A coding unit nobody gave is lost to this decode too; a
                 * data unit nobody gave reads as zeros. */
                if (!erased[c] && (data || lists[c] != nullptr))
                    continue;
                // This test comes before the stores below, so the lost arrays, sized for the
                // largest F accepted, cannot overrun.
                if (nd + nc == F)
                    return ORV_E_INVAL;
                if (data)
                    lost_data[nd++] = p;
                else
                    lost_code[nc++] = p - D;
                code_unread = code_unread || (!data && !erased[c]);
                code_rebuilt = code_rebuilt || (!data && erased[c]);
            }
            /* A coding unit is rebuilt into its own buffer only. */
            if (code_unread && code_rebuilt)
                return ORV_E_INVAL;
            // The first and last units may be partial. With u = 100, offset 150 and length 200 the
            // units 1 to 3 give 50, 100 and 50 bytes; a range inside one unit takes o1 - o0 + 1.
            u64 bytes = unit == a0 ? u - o0 : u;
            if (unit == a1)
                bytes = unit == a0 ? o1 - o0 + 1 : o1 + 1;
            while (bytes > 0) {
                size_t run_bytes = 0;
                for (orv_uint16_t c = 0; c < W; c++) {
                    if (lists[c] == nullptr)
                        continue;
                    const cursor &k = a.cursors[c];
                    if (k.entry == nullptr || k.entry->buffer == nullptr || k.entry->chunk_size <= k.used)
                        return ORV_E_INVAL;
                    // All lists must have the same number of bytes left in their current entry, so
                    // one step of n bytes never crosses an entry's end in any of them.
                    const size_t left = k.entry->chunk_size - k.used;
                    if (run_bytes != 0 && left != run_bytes)
                        return ORV_E_INVAL; /* lists not cut alike */
                    run_bytes = left;
                }
                // A step ends at the entry's end or the unit's end, whichever comes first, as the
                // next unit has other roles for the components. run_bytes stays 0 when no
                // component gave a list.
                const size_t n = run_bytes == 0 || run_bytes > bytes ? (size_t)bytes : run_bytes;
                if (apply && nd + nc > 0) {
                    orv_byte_t **data_ptrs = a.ptrs, **code_ptrs = a.ptrs + D;
                    for (orv_uint16_t p = 0; p < W; p++) {
                        // Pointers are put in code order, data units first and coding units from D
                        // on, by undoing the rotation. A component without a list gets a null
                        // pointer.
                        const cursor &k = a.cursors[(first + p) % W];
                        a.ptrs[p] = k.entry != nullptr && lists[(first + p) % W] != nullptr
                                        ? static_cast<orv_byte_t *>(k.entry->buffer) + k.used
                                        : nullptr;
                    }
                    // The flag after the two constants is false when a coding unit counts as lost
                    // merely for want of a list: it has no buffer to be rebuilt into.
                    const orv_status_t st = orv_reed_sol_decode(D, F, nd, lost_data, nc, lost_code, data_ptrs,
                                                                code_ptrs, n, ORV_FALSE, ORV_TRUE,
                                                                code_unread ? ORV_FALSE : ORV_TRUE, nullptr, nullptr);
                    if (st != ORV_OK)
                        return st;
                }
                for (orv_uint16_t c = 0; c < W; c++) {
                    if (lists[c] == nullptr)
                        continue;
                    cursor &k = a.cursors[c];
                    k.used += n;
                    // Moving on at once keeps used below chunk_size for the next step. The new
                    // entry may be null at the list's end, which the test above refuses only if
                    // bytes are still wanted.
                    if (k.used == k.entry->chunk_size)
                        k = {k.entry->next, 0};
                }
                bytes -= n;
            }
        }
        return ORV_OK;
    }
};

} // namespace

orv_status_t orv_sam_raid_grp_raidn_recon(const orv_agg_layout_hdr_t *hdr, const orv_uint16_t *erased,
                                          orv_uint16_t num_erased, orv_sg_entry_t **lists, orv_uint16_t width,
                                          orv_uint64_t comp_offset, orv_uint64_t length)
{
    // A zero length succeeds before the other arguments are looked at, and the walk relies on it:
    // its last unit is computed from offset + length - 1.
    if (length == 0)
        return ORV_OK;
    if (hdr == nullptr || hdr->type != ORV_AGG_TYPE_GRP_RAIDN_LEFT || lists == nullptr ||
        (erased == nullptr && num_erased != 0))
        return ORV_E_INVAL;
    const orv_agg_grp_raidn_left_header_t &h = hdr->hdr.grp_raidn_left;
    /* The decoder takes one or two coding units. */
    if (h.max_faults < 1 || h.max_faults > ORV_SAM_RAID_GRP_RAIDN_MAX_FAULTS || width <= h.max_faults ||
        h.stripe_unit == 0 || h.rg_depth == 0 || length > ~0ull - comp_offset)
        return ORV_E_INVAL;
    work_arrays a;
    orv_status_t st = a.take(width);
    if (st != ORV_OK)
        return st;
    /* The erased set, once per group position (the cursors' room serves). */
    bool inline_mask[INLINE_UNITS] = {};
    bool *mask = inline_mask;
    if (width > INLINE_UNITS && (mask = static_cast<bool *>(orv_malloc_zero(width, RECON_POOL))) == nullptr)
        return ORV_E_NOMEM;
    // Duplicates in the erased list count once, so {2, 2} is a single loss and passes with
    // max_faults = 1.
    orv_uint16_t distinct = 0;
    for (orv_uint16_t i = 0; i < num_erased && st == ORV_OK; i++) {
        if (erased[i] >= width || lists[erased[i]] == nullptr)
            st = ORV_E_INVAL;
        else if (!mask[erased[i]]) {
            mask[erased[i]] = true;
            distinct++;
        }
    }
    if (st == ORV_OK && distinct > h.max_faults)
        st = ORV_E_INVAL;
    recon_walk walk{h, mask, lists, width, comp_offset, length, a};
    /* Checked whole first, so that a refusal leaves every buffer as it was. */
    if (st == ORV_OK)
        st = walk.run(false);
    // Without erased components the call is only a check of the lists and writes nothing.
    if (st == ORV_OK && distinct > 0)
        st = walk.run(true);
    if (mask != inline_mask)
        orv_free(mask, width, RECON_POOL);
    return st;
}

orv_status_t orv_sam_raid_grp_raidn_recon_slot(const orv_agg_layout_hdr_t *hdr, void *recon_args)
{
    if (recon_args == nullptr)
        return ORV_E_INVAL;
    // The record is only read, and the header test is left to the call below.
    const auto *r = static_cast<const orv_sam_raid_grp_raidn_recon_args_t *>(recon_args);
    return orv_sam_raid_grp_raidn_recon(hdr, r->erased, r->num_erased, r->lists, r->width, r->comp_offset, r->length);
}
