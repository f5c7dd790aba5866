/*
 * Group records, list groups and whole-set init and free of attribute
 * sets (see orv_sm_attr_mem.h).
 */
#include "storage/sm/common/orv_sm_attr_mem.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "storage/sm/common/orv_sm_attr_groups.h"
#include "storage/sm/common/orv_sm_common.h"

namespace {

/* Every message of the attribute sets goes out with these log flags. */
constexpr int LOG_FLAGS = 2;

// Called once a leak has been logged. With the switch off it returns, and the caller carries on
// without the memory.
void bad_op_panic(const char *file, int line)
{
    if (orv_mem_abort_bad_op_is_enabled())
        _orv_panic(file, line, "sm: bad memory operation, abort enabled");
}

void *freelist_take(orv_freelist_t *fl, const char *file, int line)
{
    // The descriptors hold the address of the freelist pointer, so a null one shows up only here.
    // It is reported like an empty freelist, and fixed_get turns both into ORV_E_NOMEM.
    if (fl == nullptr)
        return nullptr; /* storage-manager common is not started */
    return fl->get_proc(fl, 0, ORV_TRUE, 0, file, line);
}

orv_status_t fixed_get(orv_freelist_t *fl, size_t size, void **recp, const char *file, int line)
{
    void *rec = freelist_take(fl, file, line);
    if (rec == nullptr)
        return ORV_E_NOMEM;
    // A record from a freelist may still hold what its last user left. Both masks lead the record,
    // so zeroing it also marks every attribute as neither valid nor modified.
    memset(rec, 0, size);
    *recp = rec;
    return ORV_OK;
}

orv_status_t fixed_put(orv_freelist_t *fl, void *rec)
{
    // Null is accepted, which makes a second _put_auto on the same pointer harmless: the first one
    // has already nulled it.
    if (rec != nullptr)
        orv_freelist_put(fl, rec);
    return ORV_OK;
}

orv_status_t list_get(const orv_sm_attr_group_desc_t *g, orv_dynamic_array_t **dap, const char *file, int line)
{
    orv_dynamic_array_t *da = nullptr;
    orv_status_t st = _orv_dynamic_array_get(&da, file, line);
    if (st != ORV_OK)
        return st;
    // The item size must be the group's entry size, because append_entry, list_merge and the
    // stepping from entry to entry all rely on it.
    orv_dynamic_array_setup(da, g->entry_size, ORV_MEM_POOL_ID__ORV_DEBUG);
    *dap = da;
    return ORV_OK;
}

// A linear search, since entries keep no order; the first match wins. The result points into the
// array's own storage, so do not hold it across a call that grows the list or deletes from it.
void *find_index(const orv_dynamic_array_t *da, orv_uint16_t index)
{
    for (orv_uint32_t i = 0; i < da->n_used; i++) {
        void *e = orv_sm_attr_list_entry(da, i);
        if (*orv_sm_attr_entry_index(e) == index)
            return e;
    }
    return nullptr;
}

// Works in two ways: with src it copies a whole entry, index included, and ignores the index
// argument; without src it makes an empty entry carrying that index. The caller must already have
// made room for one more item.
void append_entry(orv_dynamic_array_t *da, const void *src, orv_uint16_t index)
{
    void *e = orv_sm_attr_list_entry(da, da->n_used);
    if (src != nullptr)
        memcpy(e, src, da->item_size);
    else {
        // The place may hold bytes of an entry deleted earlier. The flags word is left at zero, so
        // list_merge passes the new entry over until the caller sets a flag in it.
        memset(e, 0, da->item_size);
        *orv_sm_attr_entry_index(e) = index;
    }
    // The count goes up last, so a caller that wants the new entry's address must work it out from
    // n_used before calling.
    da->n_used++;
    da->user_flags |= ORV_SM_ATTR_LIST_MODIFIED;
}

orv_status_t list_get_by_index(const orv_sm_attr_group_desc_t *g, orv_dynamic_array_t *da, orv_uint16_t index,
                               orv_uint16_t in_flags, void **entryp)
{
    *entryp = nullptr;
    // The range is tested before the search, so an index outside it gives the range status
    // whatever the flags say.
    if (index < g->lo || index > g->hi)
        return ORV_E_SM_ATTR_INDEX_RANGE;
    ORV_ASSERT(da->n_used <= da->n_alloc);
    void *e = find_index(da, index);
    if (e != nullptr) {
        *entryp = e;
        return ORV_OK;
    }
    // Tested before anything is created, so must-exist wins if a caller sets both flags.
    if (in_flags & ORV_SM_ATTR_GET_MUST_EXIST)
        return ORV_E_SM_ATTR_NOT_FOUND;
    ORV_ASSERT(in_flags & 0x0001);
    // Growing may move the items, so the new entry's address is taken only afterwards. On failure
    // the list has no new entry and *entryp stays null.
    orv_status_t st = orv_dynamic_array_realloc(da, 1);
    if (st != ORV_OK)
        return st;
    *entryp = orv_sm_attr_list_entry(da, da->n_used);
    append_entry(da, nullptr, index);
    return ORV_OK;
}

/* The smallest index of [lo, hi] no entry has, or 0: the range is taken a
 * window at a time through a small bitmap (no allocation, a short stack). */
orv_uint32_t smallest_unused(const orv_dynamic_array_t *da, orv_uint32_t lo, orv_uint32_t hi)
{
    // 1024 indexes take a bitmap of 128 bytes. Each window costs one pass over the entire list.
    constexpr orv_uint32_t WINDOW = 1024;
    // The counters are 32 bits wide although indexes have 16, so base can step past an hi of 65535
    // and end the loop instead of wrapping round.
    for (orv_uint32_t base = lo; base <= hi; base += WINDOW) {
        orv_uint8_t used[WINDOW / 8];
        memset(used, 0, sizeof(used));
        for (orv_uint32_t i = 0; i < da->n_used; i++) {
            orv_uint32_t x = *orv_sm_attr_entry_index(orv_sm_attr_list_entry(da, i));
            // Keeps the bit number within 0 to 1023, so indexes of other windows cannot write
            // outside the bitmap. With base 1, index 10 is bit number 9, which is bit 1 of byte 1.
            if (x >= base && x - base < WINDOW)
                used[(x - base) / 8] |= (orv_uint8_t)(1u << ((x - base) % 8));
        }
        // Windows and bits are both taken upwards, so the first clear bit is the smallest free
        // index. The test against hi cuts the last window short.
        for (orv_uint32_t x = base; x <= hi && x - base < WINDOW; x++) {
            if (!(used[(x - base) / 8] & (1u << ((x - base) % 8))))
                return x;
        }
    }
    // Zero can mean "none" only as long as no group's range starts at 0.
    return 0;
}

/* Below the smallest, above the largest, else the first gap; 0: none. */
orv_uint32_t choose_index(const orv_dynamic_array_t *da, orv_uint32_t lo, orv_uint32_t hi)
{
    // Needs at least one entry: on an empty list min would keep its start value and the result
    // would be 0xfffffffe. list_get_with_index handles that case itself.
    orv_uint32_t min = 0xffffffffu, max = 0;
    for (orv_uint32_t i = 0; i < da->n_used; i++) {
        orv_uint32_t x = *orv_sm_attr_entry_index(orv_sm_attr_list_entry(da, i));
        min = x < min ? x : min;
        max = x > max ? x : max;
    }
    // The ends are tried first because they need no bitmap. With lo 1 and hi 256, entries 3, 4, 7
    // give 2; entries 1, 2, 5 give 6 although 3 is free; entries 1, 3, 256 have both ends taken
    // and give the gap 2.
    if (min > lo)
        return min - 1;
    if (max < hi)
        return max + 1;
    return smallest_unused(da, lo, hi);
}

orv_status_t list_get_with_index(const orv_sm_attr_group_desc_t *g, orv_dynamic_array_t *da, void **entryp)
{
    *entryp = nullptr;
    // The range includes both ends, so lo 1 and hi 256 allow 256 entries. A full list is turned
    // away before any memory is asked for.
    if (da->n_used >= g->hi - g->lo + 1)
        return g->full;
    ORV_ASSERT(da->n_used <= da->n_alloc);
    // Room is made before an index is chosen, so a failure here leaves the entries as they were.
    orv_status_t st = orv_dynamic_array_realloc(da, 1);
    if (st != ORV_OK)
        return st;
    orv_dynamic_array_zero_unused_items_starting_at(da, da->n_used);
    orv_uint32_t index;
    if (da->n_used == 0)
        index = g->lo;
    else if (g == orv_sm_attr_obj_fs_parent_info_desc) {
        /* Parent links stay within the first 256 indexes while they can. */
        index = da->n_used <= 256 ? choose_index(da, g->lo, 256) : 0;
        // Reached when the low part has nothing free. With lo 1 and indexes 1 to 256 all taken,
        // the first try gives 0 and this one gives 257, provided hi is larger. Above 256 entries
        // the first try is skipped.
        if (index == 0)
            index = choose_index(da, g->lo, g->hi);
    } else
        index = choose_index(da, g->lo, g->hi);
    if (index == 0)
        return g->full;
    *entryp = orv_sm_attr_list_entry(da, da->n_used);
    append_entry(da, nullptr, (orv_uint16_t)index);
    return ORV_OK;
}

orv_status_t list_delete(orv_dynamic_array_t *da, orv_uint16_t index)
{
    ORV_ASSERT(da->n_used <= da->n_alloc);
    // No range check is needed here: an index outside the group's range is simply not found.
    void *e = find_index(da, index);
    if (e == nullptr)
        return ORV_E_NOT_FOUND;
    // Another entry can now lie at e, so entry pointers taken before a delete must be looked up
    // again. The modified bit is set only if the delete succeeded.
    orv_status_t st = orv_dynamic_array_delete_item(da, e);
    if (st == ORV_OK)
        da->user_flags |= ORV_SM_ATTR_LIST_MODIFIED;
    return st;
}

orv_status_t list_copy(orv_dynamic_array_t *src, orv_dynamic_array_t *dst)
{
    // A null source leaves dst as it is; it does not empty it.
    if (src == nullptr)
        return ORV_OK;
    return orv_dynamic_array_copy(src, dst);
}

orv_status_t list_alloc_and_copy(const orv_sm_attr_group_desc_t *g, orv_dynamic_array_t *src,
                                 orv_dynamic_array_t **dstp)
{
    // The array is labelled with this place, not with the caller's file and line.
    orv_status_t st = list_get(g, dstp, ORV_FILE_LINE);
    if (st != ORV_OK)
        return st;
    // From here on the new array belongs to the caller through *dstp, also when the copy fails, so
    // it has to be put back in either case. A null source gives an empty array.
    return list_copy(src, *dstp);
}

orv_status_t list_merge(orv_dynamic_array_t *src, orv_dynamic_array_t *dst)
{
    if (src == nullptr)
        return ORV_OK;
    for (orv_uint32_t i = 0; i < src->n_used; i++) {
        void *s = orv_sm_attr_list_entry(src, i);
        // A zero flags word marks an entry with nothing to hand over, such as one just created and
        // not yet filled in.
        if (*orv_sm_attr_entry_flags(s) == 0)
            continue;
        void *d = find_index(dst, *orv_sm_attr_entry_index(s));
        if (d != nullptr) {
            // Replaces the whole entry, flags included, rather than joining single fields. The
            // size is taken from dst, so both arrays must be of the same group.
            memcpy(d, s, dst->item_size);
            dst->user_flags |= ORV_SM_ATTR_LIST_MODIFIED;
            continue;
        }
        // Asks at once for as many places as there are source entries left: with 10 entries and i
        // at 4, that is 6. This may be more than needed, as later ones can be skipped or
        // overwrite. If it fails, the entries merged so far stay in dst.
        if (dst->n_used == dst->n_alloc) {
            orv_status_t st = orv_dynamic_array_realloc(dst, src->n_used - i);
            if (st != ORV_OK)
                return st;
            orv_dynamic_array_zero_unused_items_starting_at(dst, dst->n_used);
        }
        // The 0 is not used as an index; the copied entry brings its own.
        append_entry(dst, s, 0);
    }
    return ORV_OK;
}

} // namespace

/* ---- shared with the set operations and conversions ---- */

void orv_sm_attr_group_release(orv_sm_attr_set_t *set, const orv_sm_attr_kind_desc_t *k,
                               const orv_sm_attr_group_desc_t *g, orv_sm_attr_release_why_t why, const char *file,
                               int line)
{
    unsigned vers = orv_sm_attr_grp_vers(set, g);
    void *rec = orv_sm_attr_grp_slot(set, g);
    // Version 0, or version 1 with an empty slot, has nothing to give back and is only cleared
    // below. The is_list test must come before the freelist is followed, since list groups have
    // none.
    if (vers == 1 && rec != nullptr) {
        if (g->is_list)
            orv_dynamic_array_put((orv_dynamic_array_t *)rec);
        else
            fixed_put(*g->freelist, rec);
    } else if (vers > 1) {
        // The reason changes only the wording of the log line; the record is leaked in all three
        // cases, because the layout of an unknown version, and so where it belongs, is not known
        // here.
        switch (why) {
        case ORV_SM_ATTR_RELEASE_FREE:
            _orv_log(file, line, ORV_LOG_ERR, LOG_FLAGS,
                     "sm: don't know how to free attrset %s.%s v~u so leaking core at %s:%d loc ~F\n", k->name,
                     g->name, vers, file, line);
            break;
        case ORV_SM_ATTR_RELEASE_COPY:
            _orv_log(file, line, ORV_LOG_ERR, LOG_FLAGS,
                     "sm: don't know how to free attrset %s.%s v~u so leaking core at (%s:%d)\n", k->name, g->name,
                     vers, file, line);
            break;
        case ORV_SM_ATTR_RELEASE_CONV:
            _orv_log(file, line, ORV_LOG_ERR, LOG_FLAGS,
                     "sm: don't know how to free attrset %s.%s v~u so leaking core at (%s:%d) loc ~F\n", k->name,
                     g->name, vers, file, line);
            break;
        }
        bad_op_panic(file, line);
    }
    // Cleared whatever the version was, so releasing the same group twice does nothing the second
    // time and a leaked record can no longer be reached through the set.
    orv_sm_attr_grp_set_vers(set, g, 0);
    orv_sm_attr_grp_set_slot(set, g, nullptr);
}

orv_status_t orv_sm_attr_group_get(const orv_sm_attr_group_desc_t *g, void **recp, const char *file, int line)
{
    if (g->is_list)
        return list_get(g, (orv_dynamic_array_t **)recp, file, line);
    // The freelist pointer is read now, through its stored address, so before storage-manager
    // common is started this gives ORV_E_NOMEM.
    return fixed_get(*g->freelist, g->rec_size, recp, file, line);
}

/* ---- whole sets ---- */

orv_status_t orv_sm_attr_set_init(orv_sm_attr_set_t *set)
{
    // All versions become 0 and all slots null, which a later free takes as nothing to return. Use
    // it on fresh memory or after a free: records still attached would be lost, not put back.
    memset(set, 0, sizeof(*set));
    return ORV_OK;
}

orv_status_t orv_sm_attr_spec_init(orv_sm_attr_spec_t *spec)
{
    memset(spec, 0, sizeof(*spec));
    return ORV_OK;
}

void orv_sm_ext_attr_set_init(orv_sm_ext_attr_set_t *ext)
{
    // The mask set is a full attribute set with records of its own, so both halves need init here
    // and free later.
    orv_sm_attr_set_init(&ext->data_set);
    orv_sm_attr_set_init(&ext->mask_set);
}

void _orv_sm_attr_set_free(orv_sm_attr_set_t *set, const char *file, int line)
{
    // A set whose type is still NONE is taken to hold nothing, so set the type before attaching
    // any record; otherwise its records are not returned.
    if (set == nullptr || set->type == ORV_STOR_OBJ_TYPE_NONE)
        return;
    const orv_sm_attr_kind_desc_t *k = orv_sm_attr_kind_desc(set->type);
    if (k == nullptr) {
        _orv_log(file, line, ORV_LOG_WARNING, LOG_FLAGS, "sm: leaking memory for unknown object type ~u at %s:%d\n",
                 (unsigned)set->type, file, line);
        bad_op_panic(file, line);
        // Without a known kind there is no telling which groups the union holds, so nothing can be
        // put back. Zeroing drops the pointers so that no later call follows them.
        memset(set, 0, sizeof(*set));
        return;
    }
    // Only versions and slots are cleared, so the set can be filled again for the same kind, and a
    // second free finds every version at 0.
    for (orv_uint32_t i = 0; i < k->n_groups; i++)
        orv_sm_attr_group_release(set, k, &k->groups[i], ORV_SM_ATTR_RELEASE_FREE, file, line);
}

// A real function, unlike the orv_sm_attr_set_free macro, so its log lines name this place and not
// the caller's.
void orv_sm_attr_set_free_auto(orv_sm_attr_set_t *set) { _orv_sm_attr_set_free(set, ORV_FILE_LINE); }

void _orv_sm_ext_attr_set_free(orv_sm_ext_attr_set_t *ext, const char *file, int line)
{
    if (ext == nullptr)
        return;
    // Each half is freed by its own type, so one may be filled while the other is still NONE.
    _orv_sm_attr_set_free(&ext->data_set, file, line);
    _orv_sm_attr_set_free(&ext->mask_set, file, line);
}

void orv_sm_ext_attr_set_free_auto(orv_sm_ext_attr_set_t *ext) { _orv_sm_ext_attr_set_free(ext, ORV_FILE_LINE); }

/* ---- the typed group functions ---- */

#define FIXED_DEF_(k, g)                                                                                      \
    orv_status_t _orv_sm_attr_##k##_##g##_v1_get(orv_sm_attr_##k##_##g##_v1_t **recp, const char *file,       \
                                                 int line)                                                    \
    {                                                                                                         \
        return fixed_get(orv_sm_attr_##k##_##g##_v1_freelist, sizeof(**recp), (void **)recp, file, line);     \
    }                                                                                                         \
    orv_status_t orv_sm_attr_##k##_##g##_v1_put(orv_sm_attr_##k##_##g##_v1_t *rec)                            \
    {                                                                                                         \
        return fixed_put(orv_sm_attr_##k##_##g##_v1_freelist, rec);                                           \
    }                                                                                                         \
    orv_status_t orv_sm_attr_##k##_##g##_v1_put_auto(orv_sm_attr_##k##_##g##_v1_t **recp)                     \
    {                                                                                                         \
        orv_sm_attr_##k##_##g##_v1_t *rec = *recp;                                                            \
        *recp = nullptr;                                                                                      \
        return orv_sm_attr_##k##_##g##_v1_put(rec);                                                           \
    }
// The typed list functions only put the group's entry type around the shared code above. Range,
// entry size and full status come from the group's descriptor, not from lo, hi and full here.
// Delete, copy and merge need no descriptor, as they work from the arrays alone.
#define LIST_DEF_(k, g, entry, lo, hi, full)                                                                   \
    orv_status_t _orv_sm_attr_##k##_##g##_v1_get(orv_sm_attr_##k##_##g##_v1_t **recp, const char *file,        \
                                                 int line)                                                     \
    {                                                                                                          \
        return list_get(orv_sm_attr_##k##_##g##_desc, recp, file, line);                                       \
    }                                                                                                          \
    orv_status_t orv_sm_attr_##k##_##g##_v1_attr_get_by_index(orv_sm_attr_##k##_##g##_v1_t *da,                \
                                                              orv_uint16_t index, orv_uint16_t flags,          \
                                                              entry **entryp)                                  \
    {                                                                                                          \
        return list_get_by_index(orv_sm_attr_##k##_##g##_desc, da, index, flags, (void **)entryp);             \
    }                                                                                                          \
    orv_status_t orv_sm_attr_##k##_##g##_v1_attr_get_with_index(orv_sm_attr_##k##_##g##_v1_t *da,              \
                                                                entry **entryp)                                \
    {                                                                                                          \
        return list_get_with_index(orv_sm_attr_##k##_##g##_desc, da, (void **)entryp);                         \
    }                                                                                                          \
    orv_status_t orv_sm_attr_##k##_##g##_v1_attr_delete(orv_sm_attr_##k##_##g##_v1_t *da, orv_uint16_t index)  \
    {                                                                                                          \
        return list_delete(da, index);                                                                         \
    }                                                                                                          \
    orv_status_t orv_sm_attr_##k##_##g##_v1_alloc_and_copy(orv_sm_attr_##k##_##g##_v1_t *src,                  \
                                                           orv_sm_attr_##k##_##g##_v1_t **dstp)                \
    {                                                                                                          \
        return list_alloc_and_copy(orv_sm_attr_##k##_##g##_desc, src, dstp);                                   \
    }                                                                                                          \
    orv_status_t orv_sm_attr_##k##_##g##_v1_copy(orv_sm_attr_##k##_##g##_v1_t *src,                            \
                                                 orv_sm_attr_##k##_##g##_v1_t *dst)                            \
    {                                                                                                          \
        return list_copy(src, dst);                                                                            \
    }                                                                                                          \
    orv_status_t orv_sm_attr_##k##_##g##_v1_merge(orv_sm_attr_##k##_##g##_v1_t *src,                           \
                                                  orv_sm_attr_##k##_##g##_v1_t *dst)                           \
    {                                                                                                          \
        return list_merge(src, dst);                                                                           \
    }
// Expands once for each group, from the same list that declares these functions in the header. A
// new list group therefore also needs its own _desc pointer, and a new fixed group its own
// freelist, or this line does not build.
ORV_SM_ATTR_ALL_GROUPS(FIXED_DEF_, LIST_DEF_)
#undef FIXED_DEF_
#undef LIST_DEF_
