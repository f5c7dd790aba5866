/* The sliver walk of grouped RAID-N stripes (see orv_sam_raid_raidn_dag.h). */
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_sg.h"
#include "storage/sam/raid/orv_sam_raid_raidn_dag.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"

namespace {

// Walks the units of one stripe as a run of slivers, each a span of offsets in which the same
// components take part and each reads or writes a single buffer. The setup call sorts the units
// into one or two arrays indexed by code position, and notes which data and code positions must be
// rebuilt. The next call is then repeated on those arrays, which hold the whole state of the walk:
// it consumes what it hands out until it reports length 0.
typedef orv_sam_raid_raidn_sliver_comp_t comp_t;

/* One unit's range into its component; a range needs an entry exactly
 * when it has bytes. */
void fill(comp_t *c, orv_uint64_t offset, orv_sg_entry_t *sg, orv_uint32_t length, const char *which)
{
    c->comp_offset = offset;
    c->sg_entry = sg;
    c->comp_length = length;
    if (length == 0) {
        ORV_ASSERT_TAG(!c->sg_entry, which);
        return;
    }
    ORV_ASSERT_TAG(c->sg_entry, which);
    // An empty unit returns before this, so its entry stays not present from the memset in setup.
    c->present = 1;
    c->sg_offset = 0;
    c->sg_length = (orv_uint32_t)sg->chunk_size;
}

// The walk lowers comp_length as it goes, so a finished component drops out here by itself.
bool live(const comp_t *c) { return c != nullptr && c->present != 0 && c->comp_length != 0; }

/* Calls f on every live component of both arrays with its array number. */
template <class F> void each(orv_uint16_t width, comp_t *c1, comp_t *c2, F f)
{
    for (orv_uint16_t i = 0; i < width; i++) {
        if (c1 != nullptr && live(&c1[i]))
            f(&c1[i], i, 0);
        if (c2 != nullptr && live(&c2[i]))
            f(&c2[i], i, 1);
    }
}

} // namespace

// Undoes the stripe's rotation, giving a position where data comes first and code last. With width
// 10, first component 20, rotation 3 and map index 21, the rotated index is 1 and the result (10 -
// 3 + 1) % 10 = 8. A map index below the first component wraps to a large 16-bit number, which the
// first assert catches.
orv_uint16_t orv_sam_raid_raidn_code_index(const orv_sam_raid_stripe_t *stripe, const orv_sam_raid_stripe_unit_t *unit)
{
    const orv_uint16_t rotated_comp_index = (orv_uint16_t)(unit->map_index - stripe->first_comp_index);
    ORV_ASSERT(rotated_comp_index < stripe->stripe_width);
    const orv_uint16_t unrotated_comp_index =
        (orv_uint16_t)((stripe->stripe_width - stripe->rotation % stripe->stripe_width + rotated_comp_index) %
                       stripe->stripe_width);
    ORV_ASSERT(unrotated_comp_index < stripe->stripe_width);
    return unrotated_comp_index;
}

orv_status_t orv_sam_raid_raidn_setup_sliver(orv_uint8_t m, orv_sam_raid_stripe_t *stripe, comp_t *comp1,
                                             comp_t *comp2, orv_uint32_t *erased_data_count, int *erased_data,
                                             orv_uint32_t *erased_code_count, int *erased_code)
{
    const orv_uint16_t width = stripe->stripe_width;
    // Positions below k are data, and those from k to width - 1 are code.
    const orv_uint16_t k = (orv_uint16_t)(width - m);
    if (comp1 != nullptr)
        memset(comp1, 0, width * sizeof *comp1);
    if (comp2 != nullptr)
        memset(comp2, 0, width * sizeof *comp2);
    *erased_data_count = 0;
    *erased_code_count = 0;
    for (orv_sam_raid_stripe_unit_t *list : {stripe->stripe_units, stripe->parity_units})
        for (orv_sam_raid_stripe_unit_t *u = list; u != nullptr; u = u->next) {
            const orv_uint16_t ci = orv_sam_raid_raidn_code_index(stripe, u);
            if ((u->flags & ORV_SAM_RAID_UNIT_REBUILT) != 0) {
                /* The lists hold four of each kind; the decoder rebuilds two. */
                if (ci < k) {
                    if (*erased_data_count == ORV_SAM_RAID_RAIDN_MAX_ERASED)
                        return ORV_E_INVAL;
                    /* Kept ascending, as the decoder takes them. */
                    orv_uint32_t at = (*erased_data_count)++;
                    // Insertion step: with 5 stored and 2 arriving, 5 moves to slot 1 and 2 takes
                    // slot 0.
                    for (; at > 0 && erased_data[at - 1] > ci; at--)
                        erased_data[at] = erased_data[at - 1];
                    erased_data[at] = ci;
                } else {
                    if (*erased_code_count == ORV_SAM_RAID_RAIDN_MAX_ERASED)
                        return ORV_E_INVAL;
                    // Code positions are counted from 0: with k = 8, position 9 is stored as 1.
                    erased_code[(*erased_code_count)++] = ci - k;
                }
            }
            if (comp1 != nullptr)
                fill(&comp1[ci], u->comp_offset, u->sg_entry, u->comp_length, "sliver_comp1");
            if (comp2 != nullptr)
                fill(&comp2[ci], u->offset_two, u->sg_entry_two, u->length_two, "sliver_comp2");
        }
    return ORV_OK;
}

// On entry *length is the most the caller accepts, and on return it is the sliver's length, so it
// must be set again before each call. Length 0 with ORV_OK means that nothing is left. Pointers
// stay null for components outside the sliver.
orv_status_t orv_sam_raid_raidn_next_sliver(orv_sam_raid_stripe_t *stripe, comp_t *comp1, comp_t *comp2,
                                            orv_uint64_t *offset, orv_uint32_t *length, orv_byte_t **ptrs1,
                                            orv_byte_t **ptrs2)
{
    const orv_uint16_t width = stripe->stripe_width;
    if (ptrs1 != nullptr)
        memset(ptrs1, 0, width * sizeof *ptrs1);
    if (ptrs2 != nullptr)
        memset(ptrs2, 0, width * sizeof *ptrs2);
    bool any = false;
    orv_uint64_t low_start = ~0ull, high_start = 0, low_end = ~0ull;
    each(width, comp1, comp2, [&](comp_t *c, orv_uint16_t, int) {
        any = true;
        // The end is inclusive, the last byte itself, hence the + 1 wherever a length is made from
        // it.
        const orv_uint64_t end = c->comp_offset + c->comp_length - 1;
        low_start = c->comp_offset < low_start ? c->comp_offset : low_start;
        high_start = c->comp_offset > high_start ? c->comp_offset : high_start;
        low_end = end < low_end ? end : low_end;
    });
    if (!any) {
        *offset = 0;
        *length = 0;
        return ORV_OK;
    }
    ORV_ASSERT(low_start <= low_end && low_start <= high_start);
    /* The next start after the lowest one bounds the sliver too. */
    orv_uint64_t next_start = ~0ull;
    orv_uint32_t len = *length;
    each(width, comp1, comp2, [&](comp_t *c, orv_uint16_t, int) {
        if (c->comp_offset != low_start) {
            next_start = c->comp_offset < next_start ? c->comp_offset : next_start;
            return;
        }
        // Moving on is put off until more bytes are needed, so a component that ends exactly with
        // its last entry needs no further one.
        if (c->sg_length == 0) { /* the entry is used up: on to the next */
            ORV_ASSERT(c->sg_entry != nullptr && c->sg_entry->next != nullptr);
            c->sg_entry = c->sg_entry->next;
            c->sg_offset = 0;
            c->sg_length = (orv_uint32_t)c->sg_entry->chunk_size;
            ORV_ASSERT(c->sg_length > 0);
        }
        len = c->sg_length < len ? c->sg_length : len;
    });
    orv_uint64_t end = low_end;
    // Stops before another component joins. With A over 0-99 and B over 40-79, large entries and a
    // large limit, the slivers are 0-39 with A, 40-79 with both and 80-99 with A.
    if (next_start != ~0ull && next_start - 1 < end)
        end = next_start - 1;
    if (end - low_start + 1 < len)
        len = (orv_uint32_t)(end - low_start + 1);
    each(width, comp1, comp2, [&](comp_t *c, orv_uint16_t ci, int array) {
        if (c->comp_offset != low_start)
            return;
        // An entry without a buffer yields a null pointer, yet its bytes are still consumed below.
        orv_byte_t *p = c->sg_entry->buffer != nullptr ? static_cast<orv_byte_t *>(c->sg_entry->buffer) + c->sg_offset
                                                       : nullptr;
        orv_byte_t **ptrs = array == 0 ? ptrs1 : ptrs2;
        if (ptrs != nullptr)
            ptrs[ci] = p;
        // len is the minimum over these components, so the subtractions below cannot wrap.
        ORV_ASSERT(c->comp_length >= len && c->sg_length >= len);
        c->comp_length -= len;
        c->comp_offset += len;
        c->sg_offset += len;
        c->sg_length -= len;
    });
    *offset = low_start;
    *length = len;
    return ORV_OK;
}
