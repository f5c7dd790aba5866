/* Map hints (see orv_sm_map_hint.h). */
#include "storage/sm/common/orv_sm_map_hint.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_sort.h"

namespace {

// Packing and extraction walk the fields in this order, so list order survives. The last field
// ends at bit 53, clear of the top byte.
constexpr unsigned SHIFTS[] = {0, 18, 36};
constexpr orv_uint8_t TOP_DIRECT = 0x06;
// Must match the top byte of ORV_SM_MAP_HINT_PACKED_TAG, or packed words would not be recognised
// when read back.
constexpr orv_uint8_t TOP_PACKED = 0x09;

orv_uint8_t top_byte(orv_uint64_t w) { return (orv_uint8_t)(w >> 56); }

// Zero is left out because a zero field ends a packed word's list.
bool packable(orv_uint64_t v) { return v >= 1 && v <= ORV_SM_MAP_HINT_MAX_PACKED; }

orv_uint32_t word_comps(orv_uint64_t w)
{
    if (top_byte(w) == TOP_DIRECT)
        return 1;
    // A word with any other top byte counts as 0 here, although extraction lists it as one entry.
    if (top_byte(w) != TOP_PACKED)
        return 0;
    orv_uint32_t n = 0;
    for (unsigned s : SHIFTS) {
        // The same stopping rule as in extraction, so the count matches what a packed word expands
        // to.
        if (((w >> s) & ORV_SM_MAP_HINT_MAX_PACKED) == 0)
            break;
        n++;
    }
    return n;
}

orv_uint32_t nonzero(const orv_sm_map_hint_decoded_t *l)
{
    orv_uint32_t n = 0;
    for (orv_uint32_t i = 0; i < l->size; i++)
        n += l->comp[i] != 0;
    return n;
}

/* One more value at the end, refused (a failed assertion) past six. */
void append(orv_sm_map_hint_decoded_t *extracted, orv_uint64_t v)
{
    // Two words yield at most 3 + 3 values, so a full extraction cannot trip this; appending a
    // packed word to a partly filled list can.
    if (extracted->size >= ORV_SM_MAP_HINT_MAX_COMPS) {
        orv_assert_failed("extracted->size <= ((orv_uint8_t) 0x06)", nullptr, ORV_FILE_LINE);
        return;
    }
    extracted->comp[extracted->size++] = v;
}

} // namespace

orv_uint32_t orv_sm_map_hint_pack(const orv_sm_map_hint_decoded_t *list, orv_sm_obj_map_hint_t *hint)
{
    // Clearing both words first leaves an unused one reading as empty.
    hint->comp[0] = hint->comp[1] = 0;
    // The size comes from the caller and is capped so that the reads stay inside the array.
    const orv_uint32_t n = list->size < ORV_SM_MAP_HINT_MAX_COMPS ? list->size : ORV_SM_MAP_HINT_MAX_COMPS;
    orv_uint32_t i = 0;
    for (unsigned w = 0; w < 2 && i < n; w++) {
        // A value outside the 18-bit range takes a whole word unchanged. The list 5, 9,
        // 0x0600000000000001, 7 gives word 0 as 0x0900000000240005 and word 1 as the large value;
        // the result is 3 and the 7 is not placed.
        if (!packable(list->comp[i])) {
            hint->comp[w] = list->comp[i++];
            continue;
        }
        orv_uint64_t word = ORV_SM_MAP_HINT_PACKED_TAG;
        for (unsigned s : SHIFTS) {
            // A value that cannot be packed closes this word early, and the next turn gives it a
            // word of its own.
            if (i >= n || !packable(list->comp[i]))
                break;
            word |= list->comp[i++] << s;
        }
        hint->comp[w] = word;
    }
    return i;
}

void orv_sm_map_hint_extract_18_comp(orv_uint64_t word, orv_sm_map_hint_decoded_t *list)
{
    for (unsigned s : SHIFTS) {
        const orv_uint64_t v = (word >> s) & ORV_SM_MAP_HINT_MAX_PACKED;
        if (v == 0)
            break;
        append(list, v);
    }
}

void orv_sm_map_hint_extract(const orv_sm_obj_map_hint_t *hint, orv_sm_map_hint_decoded_t *list)
{
    memset(list, 0, sizeof(*list));
    for (orv_uint64_t w : hint->comp) {
        // Size can end anywhere from 0 to 6, as a packed word whose first field is zero adds
        // nothing.
        if (top_byte(w) == TOP_PACKED)
            orv_sm_map_hint_extract_18_comp(w, list);
        else
            append(list, w);
    }
}

orv_bool_t orv_sm_map_hint_is_empty(const orv_sm_obj_map_hint_t *hint)
{
    return hint == nullptr || (hint->comp[0] == 0 && hint->comp[1] == 0);
}

orv_bool_t orv_sm_map_hint_is_valid(const orv_sm_obj_map_hint_t *hint)
{
    if (hint == nullptr)
        return ORV_TRUE;
    // Only the top bytes are checked, not the values below them.
    for (orv_uint64_t w : hint->comp) {
        if (w != 0 && top_byte(w) != TOP_DIRECT && top_byte(w) != TOP_PACKED)
            return ORV_FALSE;
    }
    return ORV_TRUE;
}

int orv_sm_map_hint_comp_cmp(const void *a, const void *b, void *)
{
    const orv_uint64_t x = *(const orv_uint64_t *)a, y = *(const orv_uint64_t *)b;
    // Comparing avoids a subtraction, whose 64-bit result would not fit an int.
    return x < y ? -1 : x > y ? 1 : 0;
}

int orv_sm_map_hint_as_index_cmp(const void *a, const void *b, void *)
{
    const orv_uint16_t x = ((const orv_sm_map_comp_attr_t *)a)->attr_index;
    const orv_uint16_t y = ((const orv_sm_map_comp_attr_t *)b)->attr_index;
    return x < y ? -1 : x > y ? 1 : 0;
}

orv_bool_t orv_sm_map_hint_is_equal(const orv_sm_obj_map_hint_t *a, const orv_sm_obj_map_hint_t *b)
{
    orv_sm_map_hint_decoded_t x, y;
    orv_sm_map_hint_extract(a, &x);
    orv_sm_map_hint_extract(b, &y);
    // Zero entries count here: 5 and 9 packed in one word beside an empty word expand to three
    // entries, but packed one per word to two, so those hints are unequal.
    if (x.size != y.size)
        return ORV_FALSE;
    orv_uint64_t tmp;
    // Sorting makes order irrelevant; tmp gives the sort its space for swapping one element.
    orv_bubblesort_noalloc(x.comp, x.size, sizeof(x.comp[0]), orv_sm_map_hint_comp_cmp, &tmp, nullptr);
    orv_bubblesort_noalloc(y.comp, y.size, sizeof(y.comp[0]), orv_sm_map_hint_comp_cmp, &tmp, nullptr);
    return memcmp(x.comp, y.comp, x.size * sizeof(x.comp[0])) == 0;
}

int orv_sm_map_hint_num_comps_cmp(const orv_sm_obj_map_hint_t *a, const orv_sm_obj_map_hint_t *b)
{
    orv_sm_map_hint_decoded_t x, y;
    orv_sm_map_hint_extract(a, &x);
    orv_sm_map_hint_extract(b, &y);
    // Zeros are left out of the counts, so an empty word does not make a hint look larger.
    const orv_uint32_t nx = nonzero(&x), ny = nonzero(&y);
    return nx > ny ? 1 : nx < ny ? -1 : 0;
}

orv_uint64_t orv_sm_map_hint_get_most_devs_comp(const orv_sm_obj_map_hint_t *hint)
{
    return word_comps(hint->comp[1]) > word_comps(hint->comp[0]) ? hint->comp[1] : hint->comp[0];
}

void orv_sm_map_hint_remove_duplicates(orv_sm_map_hint_decoded_t *list)
{
    for (orv_uint32_t i = 0; i < list->size && i < ORV_SM_MAP_HINT_MAX_COMPS; i++) {
        if (list->comp[i] == 0)
            continue;
        for (orv_uint32_t j = i + 1; j < list->size && j < ORV_SM_MAP_HINT_MAX_COMPS; j++) {
            // Repeats are zeroed in place so the other entries keep their positions: 7, 3, 7, 7
            // becomes 7, 3, 0, 0.
            if (list->comp[j] == list->comp[i])
                list->comp[j] = 0;
        }
    }
}

orv_status_t orv_sm_map_hint_decoded_from_attrset(const orv_sm_attr_set_t *set, orv_sm_map_hint_decoded_t *list)
{
    memset(list, 0, sizeof(*list));
    // The type must be known before u.obj is read, since it is one arm of a union.
    if (set == nullptr || set->type != ORV_STOR_OBJ_TYPE_OBJ)
        return ORV_E_SM_ATTR_BAD_FOR_TYPE;
    if (set->u.obj.sm_map_vers == 0 || (set->u.obj.sm_map_vers == 1 && set->u.obj.sm_map.v1 == nullptr))
        return ORV_E_SM_ATTR_MISSING;
    if (set->u.obj.sm_map_vers != 1)
        return ORV_E_SM_ATTR_VERSION;
    /* the first four components flagged in use, in storage order */
    constexpr orv_uint32_t TAKE = 4;
    // Entries are copied, so the sort below does not reorder the set's own array.
    orv_sm_map_comp_attr_t taken[TAKE];
    orv_uint32_t n = 0;
    const orv_dynamic_array_t *da = set->u.obj.sm_map.v1;
    const auto *entries = (const orv_sm_map_comp_attr_t *)da->items;
    // The choice is made before sorting. Flagged entries with indexes 9, 4, 7, 2, 1 give the
    // devices of 2, 4, 7, 9; the fifth is left out although its index is lowest.
    for (orv_uint32_t i = 0; i < da->n_used && n < TAKE; i++) {
        if (entries[i].comp_obj.comp_flags & 0x1)
            taken[n++] = entries[i];
    }
    orv_sm_map_comp_attr_t tmp;
    orv_bubblesort_noalloc(taken, n, sizeof(taken[0]), orv_sm_map_hint_as_index_cmp, &tmp, nullptr);
    for (orv_uint32_t i = 0; i < n; i++)
        list->comp[i] = taken[i].comp_obj.dev_id;
    list->size = n;
    return ORV_OK;
}
