/*
 * Operations over whole attribute sets and requests (see
 * orv_sm_attr_ops.h). Every walk takes the groups of the set's kind in
 * slot order from the group tables.
 */
#include "storage/sm/common/orv_sm_attr_ops.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "storage/sm/common/orv_sm_attr_groups.h"
#include "storage/sm/common/orv_sm_attr_mem.h"

namespace {

// Goes with the messages that change_marks and _orv_sm_attr_set_copy log themselves. The
// required-attribute check uses the log flags its caller hands in instead.
constexpr int ATTR_OPS_LOG_FLAGS = 2;

/* The obj common attributes storage maintains itself: INFO_ID,
 * INFO_CLONE_SRC, RSRC_HOLE_CAP, RSRC_CAPACITY_USED, the four times and
 * CONF_OBJECT_LOCATION. */
constexpr orv_stor_attr_mask_t OBJ_COMMON_STORAGE_OWNED = 0x13d7;

/* The obj fs_obj object types the device and directory groups belong to. */
constexpr orv_uint16_t FS_OBJ_TYPE_DIR = 1;
// Either device type makes a requested device group mandatory in check_obj. With another type a
// request for that group is passed over.
constexpr orv_uint16_t FS_OBJ_TYPE_BLOCK_DEV = 4;
constexpr orv_uint16_t FS_OBJ_TYPE_CHAR_DEV = 5;

/* Slot positions in the obj table. */
enum { OBJ_COMMON, OBJ_AGG, OBJ_SHADOW, OBJ_SM_MAP, OBJ_FS_OBJ, OBJ_FS_DEV, OBJ_FS_DIR, OBJ_FS_ACE, OBJ_FS_PI };

// One set bit stands for one attribute, so a mask of 0x13 counts as 3.
orv_uint32_t popcount(orv_stor_attr_mask_t m) { return (orv_uint32_t)__builtin_popcount(m); }

// Valid for groups with a fixed record only, since a list group's slot holds a dynamic array with
// no mask in it. An absent record reads as mask 0, which lets callers test bits without a null
// check of their own.
orv_stor_attr_mask_t rec_valid(const orv_sm_attr_set_t *set, const orv_sm_attr_group_desc_t *g)
{
    void *rec = orv_sm_attr_grp_slot(set, g);
    return rec != nullptr ? *orv_sm_attr_rec_valid(rec) : 0;
}

// Same contract as rec_valid: fixed-record groups only, and 0 when the slot is empty.
orv_stor_attr_mask_t rec_mod(const orv_sm_attr_set_t *set, const orv_sm_attr_group_desc_t *g)
{
    void *rec = orv_sm_attr_grp_slot(set, g);
    return rec != nullptr ? *orv_sm_attr_rec_mod(rec) : 0;
}

// Reads the same slot as the record helpers but as an array, so callers must have seen is_list set
// on the group first.
const orv_dynamic_array_t *list_of(const orv_sm_attr_set_t *set, const orv_sm_attr_group_desc_t *g)
{
    return (const orv_dynamic_array_t *)orv_sm_attr_grp_slot(set, g);
}

// A missing array and an empty one both give 0, so callers cannot tell them apart through this
// helper.
orv_uint32_t list_used(const orv_sm_attr_set_t *set, const orv_sm_attr_group_desc_t *g)
{
    const orv_dynamic_array_t *da = list_of(set, g);
    return da != nullptr ? da->n_used : 0;
}

// The mark is one flag on the whole array, set or dropped by mark_list. It does not look at the
// flags of single entries.
bool list_modified(const orv_sm_attr_set_t *set, const orv_sm_attr_group_desc_t *g)
{
    const orv_dynamic_array_t *da = list_of(set, g);
    return da != nullptr && (da->user_flags & ORV_SM_ATTR_LIST_MODIFIED);
}

/* The storage group's version and value count. */
void attr_ops_stor_group(const orv_stor_attr_set_v1_t *s, const orv_sm_attr_group_desc_t *g, orv_uint8_t *vers,
                         orv_uint32_t *count)
{
    // The group is found by its byte offset within the storage set. Its version is the first byte
    // there, so it can be read before anything is known of the rest.
    const char *p = (const char *)s + g->stor_off;
    memcpy(vers, p, 1);
    orv_rpc_arrdim_t n;
    // The offset of size is taken from the obj common group and applied to whichever group is
    // passed in, so the groups must share that leading layout. Copying bytes out avoids reading
    // through a pointer of the wrong type.
    memcpy(&n, p + offsetof(orv_stor_attr_obj_common_t, u.v1.size), sizeof(n));
    *count = n;
}

// Accepts 0, either flag or both, and refuses a value with another bit set. With 0 the subset
// tests still compare types but skip the mask comparisons.
bool check_flags_ok(unsigned f) { return (f & ~(unsigned)(ORV_SM_ATTR_CHECK_VALID | ORV_SM_ATTR_CHECK_MOD)) == 0; }

/* Copies the attributes of mask from src to dst by the catalogue. */
void copy_attrs(const orv_stor_attr_field_info_t *info, orv_uint32_t n_attrs, orv_stor_attr_mask_t mask,
                const void *src, void *dst)
{
    // The limit of 32 keeps the shift of 1u defined, as shifting a 32-bit value by 32 is not.
    // Catalogue entries past that have no bit in the mask to select them.
    for (orv_uint32_t n = 0; n < n_attrs && n < 32; n++) {
        // An entry of size 0 has no bytes to copy. Source and destination use the same offset, so
        // both must be records of the group that info describes.
        if ((mask & (1u << n)) && info[n].size != 0)
            memcpy((char *)dst + info[n].offset, (const char *)src + info[n].offset, info[n].size);
    }
}

// Blanks the values of the masked attributes but leaves the valid mask to the caller.
// orv_sm_attr_trim_attrset uses it for attributes it is about to drop.
void zero_attrs(const orv_stor_attr_field_info_t *info, orv_uint32_t n_attrs, orv_stor_attr_mask_t mask, void *rec)
{
    for (orv_uint32_t n = 0; n < n_attrs && n < 32; n++) {
        if ((mask & (1u << n)) && info[n].size != 0)
            memset((char *)rec + info[n].offset, 0, info[n].size);
    }
}

// Source attributes that are valid overwrite those in dst, and the other attributes of dst keep
// their values. The valid masks are joined, while the mod mask of dst is not touched here. The
// source must have a record, since src is read without a null test.
orv_status_t merge_fixed(const orv_stor_attr_field_info_t *info, orv_uint32_t n_attrs, const void *src, void *dst)
{
    // Bits beyond the catalogue are cut off, so dst is not marked valid for something that was not
    // copied. With 5 attributes the limit is (1 << 5) - 1 = 0x1f, and a source mask of 0x23
    // becomes 0x03. A full 32 needs its own branch because that shift would be undefined.
    orv_stor_attr_mask_t valid = *orv_sm_attr_rec_valid((void *)src) &
                                 (n_attrs >= 32 ? 0xffffffffu : ((1u << n_attrs) - 1));
    copy_attrs(info, n_attrs, valid, src, dst);
    *orv_sm_attr_rec_valid(dst) |= valid;
    return ORV_OK;
}

/* The kind of a set checked against a request: 4013 for different kinds,
 * 4014 for an unknown one; *kp null with 0: type 0, nothing to check. */
orv_status_t pair_kind(const orv_sm_attr_set_t *set, const orv_sm_attr_spec_t *spec,
                       const orv_sm_attr_kind_desc_t **kp)
{
    *kp = nullptr;
    // Types are compared before the kind is looked up, so two different types give the mismatch
    // error even if one of them is unknown.
    if (set->type != spec->type)
        return ORV_E_SM_ATTR_SPEC_TYPE;
    // Success with a null kind is a distinct result. Callers must test k as well as the status
    // before they use the group table.
    if (set->type == ORV_STOR_OBJ_TYPE_NONE)
        return ORV_OK;
    *kp = orv_sm_attr_kind_desc(set->type);
    return *kp != nullptr ? ORV_OK : ORV_E_SM_ATTR_UNKNOWN_TYPE;
}

/* What clearing or conflating does to one list group. */
enum list_marks { MARKS_CLEAR, MARKS_CLEAR_ALL, MARKS_CONFLATE, MARKS_CONFLATE_DELETE };

// Works on one list in two layers: the set and delete flags of its entries, then the modified flag
// of the array itself. change_marks chooses the mode and has already checked that the list is
// version 1.
void mark_list(const orv_sm_attr_group_desc_t *g, orv_dynamic_array_t *da, list_marks how)
{
    // A group may carry a version while its slot is empty. There is then nothing to mark.
    if (da == nullptr)
        return;
    /* The device's bucket list keeps its entries' flags. */
    const bool entries = g != orv_sm_attr_dco_bucket_desc;
    // Testing entries in the loop condition skips the entry flags for the bucket list, while the
    // array-level steps after the loop still apply to it.
    for (orv_uint32_t i = 0; entries && i < da->n_used; i++) {
        orv_uint16_t *f = orv_sm_attr_entry_flags(orv_sm_attr_list_entry(da, i));
        switch (how) {
        case MARKS_CLEAR:
        case MARKS_CLEAR_ALL:
            *f &= (orv_uint16_t)~(ORV_SM_ATTR_ENTRY_SET | ORV_SM_ATTR_ENTRY_DELETE);
            break;
        // An entry already marked for deletion stays so. Marking it as set too would give it two
        // contradictory flags.
        case MARKS_CONFLATE:
            if (!(*f & ORV_SM_ATTR_ENTRY_DELETE))
                *f |= ORV_SM_ATTR_ENTRY_SET;
            break;
        // The old flags are dropped first, so an entry that was marked as set ends up with the
        // delete flag alone. Other flag bits are kept.
        case MARKS_CONFLATE_DELETE:
            *f = (orv_uint16_t)((*f & ~(ORV_SM_ATTR_ENTRY_SET | ORV_SM_ATTR_ENTRY_DELETE)) | ORV_SM_ATTR_ENTRY_DELETE);
            break;
        }
    }
    // Lists have no valid mask, so emptying the array is how they lose their valid content. Only
    // the count is reset here, and no memory is released. This has to follow the loop, which still
    // needs the old count.
    if (how == MARKS_CLEAR_ALL)
        da->n_used = 0;
    if (how == MARKS_CONFLATE || how == MARKS_CONFLATE_DELETE)
        da->user_flags |= ORV_SM_ATTR_LIST_MODIFIED;
    else
        da->user_flags &= (orv_uint16_t)~ORV_SM_ATTR_LIST_MODIFIED;
}

} // namespace

/* ---- tests ---- */

namespace {

/* The sum over the groups of the object's kind of the caller's term;
 * 0 for null or type 0, 4001 for an unknown kind. */
template <class T, class Term> orv_status_t sum_groups(const T *x, orv_uint32_t *sum, Term term)
{
    *sum = 0;
    // The sum is already 0 at this point, so a null or typeless object reports success with
    // nothing counted.
    if (x == nullptr || x->type == ORV_STOR_OBJ_TYPE_NONE)
        return ORV_OK;
    const orv_sm_attr_kind_desc_t *k = orv_sm_attr_kind_desc(x->type);
    if (k == nullptr)
        return ORV_E_SM_ATTR_BAD_FOR_TYPE;
    // The total is built in a local and stored after the walk, so the caller's value stays 0 on
    // the error path.
    orv_uint32_t n = 0;
    for (orv_uint32_t i = 0; i < k->n_groups; i++)
        n += term(&k->groups[i]);
    *sum = n;
    return ORV_OK;
}

/* Empty unless some group holds something (by the caller's test). */
template <class T, class Holds> orv_status_t no_group_holds(const T *x, orv_bool_t *is_empty, Holds holds)
{
    orv_uint32_t n;
    orv_status_t st = sum_groups(x, &n, [&](const orv_sm_attr_group_desc_t *g) { return holds(g) ? 1u : 0u; });
    *is_empty = st != ORV_OK || n == 0;
    return st;
}

/* has_attrs from is_empty: the negation, written only on success. */
template <class T> orv_status_t negated(orv_status_t (*is_empty)(const T *, orv_bool_t *), const T *x, orv_bool_t *out)
{
    *out = ORV_FALSE;
    orv_bool_t empty;
    orv_status_t st = is_empty(x, &empty);
    if (st == ORV_OK)
        *out = !empty;
    return st;
}

} // namespace

// The test is the group version, not the valid mask. A set with a version 1 group whose valid mask
// is 0 is therefore not empty, although orv_sm_attr_set_count_attrs gives 0 for that group.
orv_status_t orv_sm_attr_set_is_empty(const orv_sm_attr_set_t *set, orv_bool_t *is_empty)
{
    return no_group_holds(set, is_empty,
                          [set](const orv_sm_attr_group_desc_t *g) { return orv_sm_attr_grp_vers(set, g) != 0; });
}

orv_status_t orv_sm_attr_set_has_attrs(const orv_sm_attr_set_t *set, orv_bool_t *has_attrs)
{
    return negated(orv_sm_attr_set_is_empty, set, has_attrs);
}

// A storage group must have both a version and a nonzero value count to be seen as holding
// something. A version with a count of 0 still leaves the set empty.
orv_status_t orv_stor_attr_set_is_empty(const orv_stor_attr_set_v1_t *set, orv_bool_t *is_empty)
{
    return no_group_holds(set, is_empty, [set](const orv_sm_attr_group_desc_t *g) {
        orv_uint8_t vers;
        orv_uint32_t count;
        attr_ops_stor_group(set, g, &vers, &count);
        return vers != 0 && count != 0;
    });
}

orv_status_t orv_stor_attr_set_has_attrs(const orv_stor_attr_set_v1_t *set, orv_bool_t *has_attrs)
{
    return negated(orv_stor_attr_set_is_empty, set, has_attrs);
}

// Only the request masks matter here, and the versions beside them are not read. A null request is
// empty, which orv_sm_attr_trim_attrset relies on.
orv_status_t orv_sm_attr_spec_is_empty(const orv_sm_attr_spec_t *spec, orv_bool_t *is_empty)
{
    return no_group_holds(spec, is_empty,
                          [spec](const orv_sm_attr_group_desc_t *g) { return orv_sm_attr_spec_mask(spec, g) != 0; });
}

orv_status_t orv_sm_attr_spec_has_attrs(const orv_sm_attr_spec_t *spec, orv_bool_t *has_attrs)
{
    return negated(orv_sm_attr_spec_is_empty, spec, has_attrs);
}

// Splits modifications into the access control list group and the rest, so that a caller can
// handle the two apart. Both outputs are false for a null or typeless set and on error.
orv_status_t orv_sm_attr_set_parts_are_modified(const orv_sm_attr_set_t *set, orv_bool_t *other_modified,
                                                orv_bool_t *acl_modified)
{
    *other_modified = ORV_FALSE;
    *acl_modified = ORV_FALSE;
    if (set == nullptr || set->type == ORV_STOR_OBJ_TYPE_NONE)
        return ORV_OK;
    const orv_sm_attr_kind_desc_t *k = orv_sm_attr_kind_desc(set->type);
    if (k == nullptr)
        return ORV_E_SM_ATTR_BAD_FOR_TYPE;
    // The walk does not stop at the first hit, because a later group may still set the other
    // output. Versions are not consulted: an empty slot reads as unmodified through the helpers.
    for (orv_uint32_t i = 0; i < k->n_groups; i++) {
        const orv_sm_attr_group_desc_t *g = &k->groups[i];
        if (!g->is_list) {
            if (rec_mod(set, g) != 0)
                *other_modified = ORV_TRUE;
        } else if (list_modified(set, g)) {
            if (g == orv_sm_attr_obj_fs_ace_desc)
                *acl_modified = ORV_TRUE;
            else
                *other_modified = ORV_TRUE;
        }
    }
    return ORV_OK;
}

// Joins the two answers of orv_sm_attr_set_parts_are_modified. The output stays false if that call
// fails.
orv_status_t orv_sm_attr_set_is_modified(const orv_sm_attr_set_t *set, orv_bool_t *is_modified)
{
    *is_modified = ORV_FALSE;
    orv_bool_t other, acl;
    orv_status_t st = orv_sm_attr_set_parts_are_modified(set, &other, &acl);
    if (st == ORV_OK)
        *is_modified = other || acl;
    return st;
}

orv_status_t orv_sm_attr_spec_is_subset_of_attr_spec(unsigned flags, const orv_sm_attr_spec_t *a,
                                                     const orv_sm_attr_spec_t *b)
{
    // No flag is defined for this comparison, so a nonzero value is refused rather than ignored.
    if (flags != 0)
        return ORV_E_INVAL;
    // A request for nothing is contained in whatever b is, so this comes before the null test on
    // b.
    if (a == nullptr || a->type == ORV_STOR_OBJ_TYPE_NONE)
        return ORV_OK;
    if (b == nullptr)
        return ORV_E_SM_ATTR_MISSING;
    if (a->type != b->type)
        return ORV_E_SM_ATTR_BAD_CHECK_SPEC;
    const orv_sm_attr_kind_desc_t *k = orv_sm_attr_kind_desc(a->type);
    if (k == nullptr)
        return ORV_E_SM_ATTR_UNKNOWN_TYPE;
    for (orv_uint32_t i = 0; i < k->n_groups; i++) {
        // A group fails when a asks for a bit that b lacks. With a = 0x5 and b = 0x1 the remainder
        // is 0x4, so the attribute is missing. With a = 0x1 and b = 0x5 it is 0 and the group
        // passes.
        if (orv_sm_attr_spec_mask(a, &k->groups[i]) & ~orv_sm_attr_spec_mask(b, &k->groups[i]))
            return ORV_E_SM_ATTR_MISSING;
    }
    return ORV_OK;
}

// Tells whether the request names what the set holds (CHECK_VALID), what it has changed
// (CHECK_MOD), or both. Null arguments are errors here, unlike in the comparison of two requests.
orv_status_t orv_sm_attr_set_is_subset_of_attr_spec(unsigned check_flags, const orv_sm_attr_set_t *set,
                                                    const orv_sm_attr_spec_t *spec)
{
    if (!check_flags_ok(check_flags) || set == nullptr || spec == nullptr)
        return ORV_E_INVAL;
    const orv_sm_attr_kind_desc_t *k;
    orv_status_t st = pair_kind(set, spec, &k);
    if (st != ORV_OK || k == nullptr)
        return st;
    for (orv_uint32_t i = 0; i < k->n_groups; i++) {
        const orv_sm_attr_group_desc_t *g = &k->groups[i];
        // Without a version the group is absent, so it needs no cover from the request and its
        // slot is not looked at.
        if (orv_sm_attr_grp_vers(set, g) == 0)
            continue;
        orv_stor_attr_mask_t mask = orv_sm_attr_spec_mask(spec, g);
        if (!g->is_list) {
            if ((check_flags & ORV_SM_ATTR_CHECK_VALID) && (rec_valid(set, g) & ~mask))
                return ORV_E_SM_ATTR_MISSING;
            if ((check_flags & ORV_SM_ATTR_CHECK_MOD) && (rec_mod(set, g) & ~mask))
                return ORV_E_SM_ATTR_MISSING;
        } else if (mask == 0) {
            if ((check_flags & ORV_SM_ATTR_CHECK_MOD) && list_modified(set, g))
                return ORV_E_SM_ATTR_MISSING;
            if ((check_flags & ORV_SM_ATTR_CHECK_VALID) && list_used(set, g) != 0)
                return ORV_E_SM_ATTR_MISSING;
        }
    }
    return ORV_OK;
}

// Compares which attributes are marked in the two sets, not their values. Two sets with the same
// bits and different contents still pass.
orv_status_t orv_sm_attr_set_is_subset_of_attr_set(unsigned check_flags, const orv_sm_attr_set_t *a,
                                                   const orv_sm_attr_set_t *b)
{
    if (!check_flags_ok(check_flags))
        return ORV_E_INVAL;
    if (a == nullptr || a->type == ORV_STOR_OBJ_TYPE_NONE)
        return ORV_OK;
    if (b == nullptr || b->type == ORV_STOR_OBJ_TYPE_NONE)
        return ORV_E_SM_ATTR_MISSING;
    if (a->type != b->type)
        return ORV_E_SM_ATTR_SPEC_TYPE;
    const orv_sm_attr_kind_desc_t *k = orv_sm_attr_kind_desc(a->type);
    if (k == nullptr)
        return ORV_E_SM_ATTR_UNKNOWN_TYPE;
    for (orv_uint32_t i = 0; i < k->n_groups; i++) {
        const orv_sm_attr_group_desc_t *g = &k->groups[i];
        // List entries are not compared. A list with entries in a ends the test with its own error
        // even if b holds the same list and even if check_flags is 0, while an empty list passes.
        if (g->is_list) {
            if (list_used(a, g) != 0)
                return ORV_E_SM_ATTR_NO_SUBSET;
            continue;
        }
        if (orv_sm_attr_grp_vers(a, g) == 0)
            continue;
        // Whether b has the group is kept apart from its masks, so a group absent from b fails
        // only if a has a relevant bit there. A version in a with a zero mask is still a subset.
        const bool b_has = orv_sm_attr_grp_vers(b, g) != 0;
        orv_stor_attr_mask_t av = rec_valid(a, g), am = rec_mod(a, g);
        if ((check_flags & ORV_SM_ATTR_CHECK_VALID) && av != 0 && (!b_has || (av & ~rec_valid(b, g))))
            return ORV_E_SM_ATTR_MISSING;
        if ((check_flags & ORV_SM_ATTR_CHECK_MOD) && am != 0 && (!b_has || (am & ~rec_mod(b, g))))
            return ORV_E_SM_ATTR_MISSING;
    }
    return ORV_OK;
}

/* ---- clearing and conflating ---- */

namespace {

// The order matters: change_marks uses these values as an index into its table of list modes.
enum mask_op { CLEAR_MOD, CLEAR_VALID, CLEAR_BOTH, CONFLATE, CONFLATE_DELETE };

// Shared walk behind the clear and conflate entry points. The set must not be null, which the
// callers check. Groups are changed in place one by one, so an error on a later list leaves the
// earlier groups already changed. file and line name the caller in the log.
orv_status_t change_marks(orv_sm_attr_set_t *set, mask_op op, const char *file, int line)
{
    const orv_sm_attr_kind_desc_t *k = orv_sm_attr_kind_desc(set->type);
    if (k == nullptr) {
        const unsigned type = set->type;
        switch (op) {
        case CLEAR_VALID:
            _orv_log(file, line, ORV_LOG_WARNING, ATTR_OPS_LOG_FLAGS,
                     "sm: cannot reset valid bits for unknown object type ~u at %s:%d\n", type, file, line);
            break;
        case CONFLATE:
        case CONFLATE_DELETE:
            _orv_log(file, line, ORV_LOG_WARNING, ATTR_OPS_LOG_FLAGS,
                     "sm: cannot conflate mod bits for unknown object type ~u at %s:%d\n", type, file, line);
            break;
        default:
            _orv_log(file, line, ORV_LOG_WARNING, ATTR_OPS_LOG_FLAGS,
                     "sm: cannot reset mod bits for unknown object type ~u at %s:%d\n", type, file, line);
            break;
        }
        return ORV_E_SM_ATTR_BAD_FOR_TYPE;
    }
    for (orv_uint32_t i = 0; i < k->n_groups; i++) {
        const orv_sm_attr_group_desc_t *g = &k->groups[i];
        const unsigned vers = orv_sm_attr_grp_vers(set, g);
        // An absent group has no marks, and its slot is left alone.
        if (vers == 0)
            continue;
        void *rec = orv_sm_attr_grp_slot(set, g);
        if (!g->is_list) {
            if (rec == nullptr)
                continue;
            // Both masks live inside the record, so the changes below take effect in the set
            // directly with nothing to write back.
            orv_stor_attr_mask_t *valid = orv_sm_attr_rec_valid(rec), *mod = orv_sm_attr_rec_mod(rec);
            switch (op) {
            case CLEAR_MOD: *mod = 0; break;
            case CLEAR_VALID: *valid = 0; break;
            case CLEAR_BOTH: *mod = *valid = 0; break;
            case CONFLATE: *mod |= *valid; break;
            // The order counts here: valid has to be merged into mod before it is cleared, or the
            // delete would lose the list of attributes it applies to. With valid 0x6 and mod 0x1
            // the result is mod 0x7 and valid 0.
            case CONFLATE_DELETE: *mod |= *valid, *valid = 0; break;
            }
            continue;
        }
        if (op == CLEAR_VALID)
            continue; /* lists have no valid marks */
        // Lists are only understood in version 1, because mark_list walks entries of that layout.
        // The test comes after the CLEAR_VALID skip, so clearing valid bits does not fail on a
        // list of another version.
        if (vers != 1) {
            if (op == CONFLATE || op == CONFLATE_DELETE)
                _orv_log(file, line, ORV_LOG_ERR, ATTR_OPS_LOG_FLAGS,
                         "sm: don't know how to conflate mod bits %s.%s v~u (%s:%d) loc ~F\n", k->name, g->name, vers,
                         file, line);
            else
                _orv_log(file, line, ORV_LOG_ERR, ATTR_OPS_LOG_FLAGS,
                         "sm: don't know how to reset mod bits %s.%s v~u (%s:%d) loc ~F\n", k->name, g->name, vers,
                         file, line);
            return ORV_E_SM_ATTR_VERSION;
        }
        // Indexed by mask_op, so the entries must stay in the order of that enum. The second entry
        // is not reached, because CLEAR_VALID has skipped lists above, but it keeps the later
        // positions right.
        static const list_marks marks[] = {MARKS_CLEAR, MARKS_CLEAR, MARKS_CLEAR_ALL, MARKS_CONFLATE,
                                           MARKS_CONFLATE_DELETE};
        mark_list(g, (orv_dynamic_array_t *)rec, marks[op]);
    }
    // Conflating marks whatever is valid as modified, which would include attributes that storage
    // maintains itself, so these are taken out again at the end. A common valid mask of 0xb
    // conflates to 0xb and leaves 0xb & ~0x13d7 = 0x8. Bits of that group set in mod before the
    // call are removed in the same way.
    if ((op == CONFLATE || op == CONFLATE_DELETE) && set->type == ORV_STOR_OBJ_TYPE_OBJ &&
        set->u.obj.common.v1 != nullptr)
        set->u.obj.common.v1->mod_attrs &= ~OBJ_COMMON_STORAGE_OWNED;
    return ORV_OK;
}

} // namespace

orv_status_t _orv_sm_attr_set_clear_mod_bits(orv_sm_attr_set_t *set, const char *file, int line)
{
    if (set == nullptr || set->type == ORV_STOR_OBJ_TYPE_NONE)
        return ORV_OK;
    return change_marks(set, CLEAR_MOD, file, line);
}

orv_status_t _orv_sm_attr_set_clear_valid_bits(orv_sm_attr_set_t *set, const char *file, int line)
{
    if (set == nullptr || set->type == ORV_STOR_OBJ_TYPE_NONE)
        return ORV_OK;
    return change_marks(set, CLEAR_VALID, file, line);
}

// On fixed records both masks go to 0 while the values stay in place. On lists the entry count
// goes to 0 as well, since a list has no valid mask to clear.
orv_status_t _orv_sm_attr_set_clear_mod_and_valid_bits(orv_sm_attr_set_t *set, const char *file, int line)
{
    if (set == nullptr || set->type == ORV_STOR_OBJ_TYPE_NONE)
        return ORV_OK;
    return change_marks(set, CLEAR_BOTH, file, line);
}

// A null set is an error here, whereas the clearing functions accept it as nothing to do. With
// for_delete the valid marks become modification marks and are then dropped, and list entries are
// turned into deletions.
orv_status_t _orv_sm_attr_set_conflate_mod_bits_internal(orv_sm_attr_set_t *set, orv_bool_t for_delete,
                                                         const char *file, int line)
{
    if (set == nullptr)
        return ORV_E_INVAL;
    if (set->type == ORV_STOR_OBJ_TYPE_NONE)
        return ORV_OK;
    return change_marks(set, for_delete ? CONFLATE_DELETE : CONFLATE, file, line);
}

orv_status_t _orv_sm_attr_set_conflate_mod_bits(orv_sm_attr_set_t *set, const char *file, int line)
{
    return _orv_sm_attr_set_conflate_mod_bits_internal(set, ORV_FALSE, file, line);
}

orv_status_t _orv_sm_attr_set_conflate_mod_bits_for_delete(orv_sm_attr_set_t *set, const char *file, int line)
{
    return _orv_sm_attr_set_conflate_mod_bits_internal(set, ORV_TRUE, file, line);
}

/* ---- counts ---- */

orv_status_t orv_sm_attr_set_count_attrs(const orv_sm_attr_set_t *set, orv_uint32_t *count)
{
    return sum_groups(set, count, [set](const orv_sm_attr_group_desc_t *g) -> orv_uint32_t {
        if (orv_sm_attr_grp_vers(set, g) == 0)
            return 0;
        return g->is_list ? list_used(set, g) : popcount(rec_valid(set, g));
    });
}

orv_status_t orv_sm_attr_spec_count_attrs(const orv_sm_attr_spec_t *spec, orv_uint32_t *count)
{
    // A mask counts only if its group also has a version in the request. orv_sm_attr_spec_is_empty
    // looks at the mask alone, so the two can differ for a mask without a version.
    return sum_groups(spec, count, [spec](const orv_sm_attr_group_desc_t *g) -> orv_uint32_t {
        return orv_sm_attr_spec_vers(spec, g) != 0 ? popcount(orv_sm_attr_spec_mask(spec, g)) : 0;
    });
}

/* ---- the required-attribute check ---- */

namespace {

// Carries the arguments of one check down to need and report. It is filled by position in
// _orv_sm_attr_set_check_attrs_are_set_log, so a change in the field order must be repeated there.
// It holds borrowed pointers and lives only for that call.
struct check_ctx {
    orv_bool_t print;
    orv_log_prio_t prio;
    int log_flags;
    const char *prefix, *suffix;
    const orv_mgr_id_t *mgr_id;
    const orv_stor_obj_id_t *obj_id;
    const orv_sm_attr_set_t *set;
    const orv_sm_attr_spec_t *spec;
    const char *kind;
    const char *file;
    int line;
};

// Gives the requested bits that the set does not have valid. Without a record the whole request is
// missing. A request of 0x7 against a valid mask of 0x5 gives 0x2. It reads a valid mask, so it is
// for fixed-record groups.
orv_stor_attr_mask_t missing(const check_ctx &c, const orv_sm_attr_group_desc_t *g)
{
    orv_stor_attr_mask_t want = orv_sm_attr_spec_mask(c.spec, g);
    if (orv_sm_attr_grp_slot(c.set, g) == nullptr)
        return want;
    return want & ~rec_valid(c.set, g);
}

void report(const check_ctx &c, const orv_sm_attr_group_desc_t *g, orv_stor_attr_mask_t bits)
{
    // The silent variant of the check stops here, before any text is formatted.
    if (!c.print)
        return;
    char buf[1024];
    // The empty string makes the strlen below correct when there is no prefix to write.
    buf[0] = '\0';
    orv_status_t st = ORV_OK;
    if (c.prefix != nullptr)
        st = _orv_sprintf(c.file, c.line, buf, sizeof(buf), "%s", c.prefix);
    // From here len is the end of the text so far. Each piece is written at buf + len with the
    // remaining size, then len moves on by what was added. Once a piece fails, st keeps the later
    // ones from being written.
    size_t len = strlen(buf);
    // A null or zero manager id is left out of the message.
    if (st == ORV_OK && c.mgr_id != nullptr && *c.mgr_id != 0) {
        st = _orv_sprintf(c.file, c.line, buf + len, sizeof(buf) - len, "mgr ~M: ", c.mgr_id);
        len += strlen(buf + len);
    }
    if (st == ORV_OK && c.obj_id != nullptr) {
        st = _orv_sprintf(c.file, c.line, buf + len, sizeof(buf) - len, "object ~I: ", c.obj_id);
        len += strlen(buf + len);
    }
    if (st == ORV_OK && c.suffix != nullptr) {
        st = _orv_sprintf(c.file, c.line, buf + len, sizeof(buf) - len, "%s", c.suffix);
        len += strlen(buf + len);
    }
    if (st == ORV_OK)
        st = _orv_sprintf(c.file, c.line, buf + len, sizeof(buf) - len,
                          "attr type \"%s\" group \"%s\" attrs 0x~x are missing, called from ~S (%s:%d)\n", c.kind,
                          g->name, bits, 2u, c.file, c.line);
    // The finished text is passed as an argument to "%s", so format characters in the prefix or
    // suffix are not interpreted again. If building it failed, for example on overlong text, the
    // message is logged without prefix, ids and suffix, so the missing bits are still reported.
    if (st == ORV_OK)
        _orv_log(c.file, c.line, c.prio, c.log_flags, "%s", buf);
    else
        _orv_log(c.file, c.line, c.prio, c.log_flags,
                 "attr type \"%s\" group \"%s\" attrs 0x~x are missing, called from ~S (%s:%d)\n", c.kind, g->name,
                 bits, 2u, c.file, c.line);
}

/* 4015 (reported) when something of the group is missing. */
orv_status_t need(const check_ctx &c, const orv_sm_attr_group_desc_t *g)
{
    orv_stor_attr_mask_t bits = missing(c, g);
    if (bits == 0)
        return ORV_OK;
    report(c, g, bits);
    return ORV_E_SM_ATTR_MISSING;
}

// Walks the obj groups by their fixed slot positions, which must match the order of the obj table.
// Some groups cannot be judged by a valid mask, and the device and directory groups matter only
// for certain object types. The first failure ends the check, so at most one group is reported.
orv_status_t check_obj(const check_ctx &c, const orv_sm_attr_group_desc_t *gs)
{
    orv_status_t st;
    for (int i = OBJ_COMMON; i <= OBJ_SHADOW; i++) {
        if ((st = need(c, &gs[i])) != ORV_OK)
            return st;
    }
    // Whether this group is complete cannot be answered here, so a request for it is refused as
    // unsupported. This is not logged, as report runs for missing attributes only.
    if (orv_sm_attr_spec_mask(c.spec, &gs[OBJ_SM_MAP]) != 0)
        return ORV_E_SM_ATTR_NO_IS_SET;
    if ((st = need(c, &gs[OBJ_FS_OBJ])) != ORV_OK)
        return st;
    if (orv_sm_attr_spec_mask(c.spec, &gs[OBJ_FS_ACE]) != 0 || orv_sm_attr_spec_mask(c.spec, &gs[OBJ_FS_PI]) != 0)
        return ORV_E_SM_ATTR_NO_IS_SET;
    const orv_sm_attr_obj_fs_obj_v1_t *fs_obj = c.set->u.obj.fs_obj.v1;
    // Whether device attributes are needed depends on the object type in the fs_obj record.
    // Without that record the question cannot be decided and the request is rejected.
    if (orv_sm_attr_spec_mask(c.spec, &gs[OBJ_FS_DEV]) != 0) {
        if (fs_obj == nullptr)
            return ORV_E_SM_ATTR_BAD_CHECK_SPEC;
        if ((fs_obj->obj_type == FS_OBJ_TYPE_BLOCK_DEV || fs_obj->obj_type == FS_OBJ_TYPE_CHAR_DEV) &&
            (st = need(c, &gs[OBJ_FS_DEV])) != ORV_OK)
            return st;
    }
    if (orv_sm_attr_spec_mask(c.spec, &gs[OBJ_FS_DIR]) == 0)
        return ORV_OK;
    if (fs_obj == nullptr)
        return ORV_E_SM_ATTR_BAD_CHECK_SPEC;
    // A directory must have the requested directory attributes. For another object type they are
    // not demanded, and only the consistency test below remains.
    if (fs_obj->obj_type == FS_OBJ_TYPE_DIR && (st = need(c, &gs[OBJ_FS_DIR])) != ORV_OK)
        return st;
    const bool is_dev = fs_obj->obj_type == FS_OBJ_TYPE_BLOCK_DEV || fs_obj->obj_type == FS_OBJ_TYPE_CHAR_DEV;
    // A directory group on something that is not a directory, or a device group on something that
    // is not a device, contradicts the object type, so the set is reported as damaged rather than
    // incomplete.
    if ((c.set->u.obj.fs_dir_vers != 0 && fs_obj->obj_type != FS_OBJ_TYPE_DIR) ||
        (c.set->u.obj.fs_dev_vers != 0 && !is_dev))
        return ORV_E_SM_ATTR_DAMAGED;
    return ORV_OK;
}

} // namespace

orv_status_t _orv_sm_attr_set_check_attrs_are_set_log(orv_bool_t print, orv_log_prio_t prio, int log_flags,
                                                      const char *prefix, const orv_mgr_id_t *mgr_id,
                                                      const orv_stor_obj_id_t *obj_id, const char *suffix,
                                                      const orv_sm_attr_set_t *set, const orv_sm_attr_spec_t *spec,
                                                      const char *file, int line)
{
    // No request means nothing is required, so this succeeds even when the set is null too.
    if (spec == nullptr)
        return ORV_OK;
    if (set == nullptr)
        return ORV_E_INVAL;
    const orv_sm_attr_kind_desc_t *k;
    orv_status_t st = pair_kind(set, spec, &k);
    if (st != ORV_OK || k == nullptr)
        return st;
    const check_ctx c = {print, prio, log_flags, prefix, suffix, mgr_id, obj_id, set, spec, k->name, file, line};
    const orv_sm_attr_group_desc_t *gs = k->groups;
    // Each kind has its own rules on which groups can be tested. The default branch reads the
    // table by obj slot positions, so a new kind would need a case of its own.
    switch (set->type) {
    case ORV_STOR_OBJ_TYPE_DCO:
        if ((st = need(c, &gs[0])) != ORV_OK)
            return st;
        // The second group of this kind has no answer in terms of valid bits, so asking for it is
        // an error, not a missing attribute. The third is checked only after that.
        if (orv_sm_attr_spec_mask(spec, &gs[1]) != 0)
            return ORV_E_SM_ATTR_NO_IS_SET;
        return need(c, &gs[2]);
    case ORV_STOR_OBJ_TYPE_GCO:
        // The three groups of this kind are treated alike and checked in table order, stopping at
        // the first that lacks something.
        for (int i = 0; i < 3; i++) {
            if ((st = need(c, &gs[i])) != ORV_OK)
                return st;
        }
        return ORV_OK;
    default:
        return check_obj(c, gs);
    }
}

// Silent form: the caller gets the status alone, and the log priority and flags passed on go
// unused because printing is off.
orv_status_t orv_sm_attr_set_check_attrs_are_set(const orv_sm_attr_set_t *set, const orv_sm_attr_spec_t *spec)
{
    return _orv_sm_attr_set_check_attrs_are_set_log(ORV_FALSE, ORV_LOG_ERR, 0, nullptr, nullptr, nullptr, nullptr,
                                                    set, spec, ORV_FILE_LINE);
}

orv_status_t orv_sm_attr_set_check_attrs_are_set_log(orv_log_prio_t prio, int log_flags, const char *prefix,
                                                     const orv_mgr_id_t *mgr_id, const orv_stor_obj_id_t *obj_id,
                                                     const char *suffix, const orv_sm_attr_set_t *set,
                                                     const orv_sm_attr_spec_t *spec)
{
    return _orv_sm_attr_set_check_attrs_are_set_log(ORV_TRUE, prio, log_flags, prefix, mgr_id, obj_id, suffix, set,
                                                    spec, ORV_FILE_LINE);
}

/* ---- memory held ---- */

orv_status_t orv_sm_attr_set_calc_dyn_size(const orv_sm_attr_set_t *set, size_t *alloc_bytes, size_t *slab_bytes)
{
    *alloc_bytes = 0;
    *slab_bytes = 0;
    if (set == nullptr || set->type == ORV_STOR_OBJ_TYPE_NONE)
        return ORV_OK;
    const orv_sm_attr_kind_desc_t *k = orv_sm_attr_kind_desc(set->type);
    if (k == nullptr)
        return ORV_E_SM_ATTR_UNKNOWN_TYPE;
    for (orv_uint32_t i = 0; i < k->n_groups; i++) {
        const orv_sm_attr_group_desc_t *g = &k->groups[i];
        const unsigned vers = orv_sm_attr_grp_vers(set, g);
        if (vers == 0)
            continue;
        // The sizes are known for version 1 only. The totals may already include earlier groups
        // when this returns, so they mean something only on success.
        if (vers != 1)
            return ORV_E_SM_ATTR_VERSION;
        void *rec = orv_sm_attr_grp_slot(set, g);
        if (rec == nullptr)
            continue;
        // Arrays and freelist records are measured differently, but both add to the same two
        // totals instead of replacing them, which is why these start at 0.
        if (g->is_list)
            orv_dynamic_array_mem_size_accum((orv_dynamic_array_t *)rec, alloc_bytes, slab_bytes);
        else
            orv_freelist_item_size_accum(*g->freelist, rec, alloc_bytes, slab_bytes);
    }
    return ORV_OK;
}

/* ---- copy and append ---- */

orv_status_t _orv_sm_attr_set_copy(const orv_sm_attr_set_t *src, orv_sm_attr_set_t *dst, const char *file, int line)
{
    if (src == nullptr || dst == nullptr)
        return ORV_E_INVAL;
    const orv_sm_attr_kind_desc_t *k = orv_sm_attr_kind_desc(src->type);
    if (k == nullptr && src->type != ORV_STOR_OBJ_TYPE_NONE) {
        _orv_log(file, line, ORV_LOG_ERR, ATTR_OPS_LOG_FLAGS, "sm_attr: unknown object type ~u at %s:%d: ~E\n",
                 (unsigned)src->type, file, line, (orv_status_t)ORV_E_SM_ATTR_UNKNOWN_TYPE);
        _orv_sm_attr_set_free(dst, file, line);
        return ORV_E_SM_ATTR_UNKNOWN_TYPE;
    }
    // Groups of one kind cannot be reused for another, so dst is emptied completely. The memset
    // comes after the free, which still needs the old pointers, and the new type is set last.
    if (dst->type != src->type) {
        _orv_sm_attr_set_free(dst, file, line);
        memset(dst, 0, sizeof(*dst));
        dst->type = src->type;
    }
    // An unknown kind has returned above, so a null k here means type 0. dst is now a typeless set
    // as well, and there are no groups to copy.
    if (k == nullptr)
        return ORV_OK;
    for (orv_uint32_t i = 0; i < k->n_groups; i++) {
        const orv_sm_attr_group_desc_t *g = &k->groups[i];
        const unsigned sv = orv_sm_attr_grp_vers(src, g);
        // Differing versions mean that the group in dst cannot be reused. This also drops groups
        // that src lacks: with 0 in src and 1 in dst the group is released and the loop moves on.
        if (orv_sm_attr_grp_vers(dst, g) != sv)
            orv_sm_attr_group_release(dst, k, g, ORV_SM_ATTR_RELEASE_COPY, file, line);
        if (sv == 0)
            continue;
        if (sv != 1) {
            _orv_sm_attr_set_free(dst, file, line);
            return ORV_E_SM_ATTR_VERSION;
        }
        void *from = orv_sm_attr_grp_slot(src, g);
        void *to = orv_sm_attr_grp_slot(dst, g);
        // A version without a record in src is copied as an absent group, so dst must give up
        // whatever it holds there.
        if (from == nullptr) {
            orv_sm_attr_group_release(dst, k, g, ORV_SM_ATTR_RELEASE_COPY, file, line);
            continue;
        }
        orv_status_t st = ORV_OK;
        if (to == nullptr) {
            st = orv_sm_attr_group_get(g, &to, file, line);
            if (st == ORV_OK) {
                // The new record is attached to dst before it is filled. If the array copy then
                // fails, freeing dst releases this record too.
                orv_sm_attr_grp_set_vers(dst, g, 1);
                orv_sm_attr_grp_set_slot(dst, g, to);
            }
        }
        if (st == ORV_OK) {
            if (g->is_list)
                st = _orv_dynamic_array_copy((orv_dynamic_array_t *)from, (orv_dynamic_array_t *)to, file, line);
            else
                memcpy(to, from, g->rec_size);
        }
        if (st != ORV_OK) {
            _orv_sm_attr_set_free(dst, file, line);
            return st;
        }
    }
    return ORV_OK;
}

// Adds the content of src to dst, with src winning where both have a valid attribute. dst must not
// be null. Unlike the copy, an error does not free dst: groups handled before the failure stay
// merged.
orv_status_t _orv_sm_attr_set_append(orv_sm_attr_set_t *dst, const orv_sm_attr_set_t *src, const char *file,
                                     int line)
{
    if (src == nullptr || src->type == ORV_STOR_OBJ_TYPE_NONE)
        return ORV_OK;
    if (dst->type == ORV_STOR_OBJ_TYPE_NONE)
        return _orv_sm_attr_set_copy(src, dst, file, line);
    if (dst->type != src->type)
        return ORV_E_SM_ATTR_SETS_INCOMPATIBLE;
    const orv_sm_attr_kind_desc_t *k = orv_sm_attr_kind_desc(src->type);
    if (k == nullptr)
        return ORV_E_SM_ATTR_UNKNOWN_TYPE;
    for (orv_uint32_t i = 0; i < k->n_groups; i++) {
        const orv_sm_attr_group_desc_t *g = &k->groups[i];
        void *from = orv_sm_attr_grp_slot(src, g);
        // A source group contributes only when it has version 1 and a record. Others are passed
        // over without an error.
        if (orv_sm_attr_grp_vers(src, g) != 1 || from == nullptr)
            continue;
        const unsigned dv = orv_sm_attr_grp_vers(dst, g);
        void *to = orv_sm_attr_grp_slot(dst, g);
        orv_status_t st;
        // dst has nothing to merge with, so the group is created and filled by plain copy. A
        // version above 1 with an empty slot is refused instead of being overwritten with 1.
        if (dv == 0 || to == nullptr) {
            if (dv > 1)
                return ORV_E_SM_ATTR_VERSION;
            if ((st = orv_sm_attr_group_get(g, &to, file, line)) != ORV_OK)
                return st;
            orv_sm_attr_grp_set_vers(dst, g, 1);
            orv_sm_attr_grp_set_slot(dst, g, to);
            // A fresh record takes the source bytes whole, so the mod mask comes along. This
            // differs from merge_fixed, which joins only the valid masks.
            if (!g->is_list) {
                memcpy(to, from, g->rec_size);
                continue;
            }
            st = _orv_dynamic_array_copy((orv_dynamic_array_t *)from, (orv_dynamic_array_t *)to, file, line);
            if (st != ORV_OK) {
                // Only the group just attached is taken back. The groups appended before it remain
                // in dst.
                orv_sm_attr_group_release(dst, k, g, ORV_SM_ATTR_RELEASE_COPY, file, line);
                return st;
            }
            continue;
        }
        if (dv != 1)
            return ORV_E_SM_ATTR_VERSION;
        if (g->is_list) /* every list group merges by the same procedure */
            st = orv_sm_attr_obj_fs_ace_v1_merge((orv_dynamic_array_t *)from, (orv_dynamic_array_t *)to);
        else
            st = merge_fixed(g->info, g->n_attrs, from, to);
        if (st != ORV_OK)
            return st;
    }
    return ORV_OK;
}

/* The catalogue names the gco fs table after its group type. */
#define orv_stor_gco_fs_v1_attr_info orv_stor_gco_fs_gco_v1_attr_info
// Defines a typed merge function for each group the list macro passes to it, all with the body of
// merge_fixed. The attribute count comes from sizeof, which works only while the catalogue table
// is visible as a real array and not as a pointer.
#define MERGE_DEF_(k, g)                                                                                   \
    orv_status_t orv_sm_attr_##k##_##g##_v1_merge(const orv_sm_attr_##k##_##g##_v1_t *src,                 \
                                                  orv_sm_attr_##k##_##g##_v1_t *dst)                       \
    {                                                                                                      \
        return merge_fixed(orv_stor_##k##_##g##_v1_attr_info,                                              \
                           sizeof(orv_stor_##k##_##g##_v1_attr_info) / sizeof(orv_stor_attr_field_info_t), \
                           src, dst);                                                                      \
    }
// The second callback expands to nothing, so groups passed to it get no merge function here. It
// must still take the same number of parameters as the list macro supplies.
#define NO_DEF_(k, g, entry, lo, hi, full)
// This line produces the function definitions. The alias for the gco fs table must be in force
// here, since the name is pasted together during this expansion.
ORV_SM_ATTR_ALL_GROUPS(MERGE_DEF_, NO_DEF_)
#undef MERGE_DEF_
#undef NO_DEF_
#undef orv_stor_gco_fs_v1_attr_info

/* ---- trimming and requests ---- */

orv_status_t orv_sm_attr_trim_attrset(orv_sm_attr_set_t *set, const orv_sm_attr_spec_t *spec)
{
    if (set == nullptr)
        return ORV_E_INVAL;
    orv_bool_t empty = ORV_TRUE;
    orv_status_t st = orv_sm_attr_spec_is_empty(spec, &empty);
    if (st != ORV_OK)
        return st;
    // An empty or null request leaves nothing to keep, so the set is freed and made typeless. This
    // comes before the kind test, so it also works for object sets.
    if (empty) {
        orv_sm_attr_set_free_auto(set);
        set->type = ORV_STOR_OBJ_TYPE_NONE;
        return ORV_OK;
    }
    /* Object sets (and sets of no kind) cannot be trimmed to a request. */
    if (set->type != ORV_STOR_OBJ_TYPE_DCO && set->type != ORV_STOR_OBJ_TYPE_GCO)
        return ORV_E_INVAL;
    const orv_sm_attr_kind_desc_t *k = orv_sm_attr_kind_desc(set->type);
    for (orv_uint32_t i = 0; i < k->n_groups; i++) {
        const orv_sm_attr_group_desc_t *g = &k->groups[i];
        if (g->is_list)
            continue; /* the bucket list stays as it is */
        orv_stor_attr_mask_t mask = orv_sm_attr_spec_mask(spec, g);
        void *rec = orv_sm_attr_grp_slot(set, g);
        // A request needs both a version and a mask to keep the group.
        if (orv_sm_attr_spec_vers(spec, g) == 0 || mask == 0) {
            orv_sm_attr_group_release(set, k, g, ORV_SM_ATTR_RELEASE_FREE, ORV_FILE_LINE);
            continue;
        }
        // A requested group must have at least one valid attribute. Single requested attributes
        // that are absent are not detected here.
        if (orv_sm_attr_grp_vers(set, g) != 1 || rec == nullptr || *orv_sm_attr_rec_valid(rec) == 0)
            return ORV_E_SM_ATTR_MISSING;
        orv_stor_attr_mask_t *valid = orv_sm_attr_rec_valid(rec);
        // The surplus is what is valid but not requested: valid 0x7 and mask 0x3 give 0x4, whose
        // value is zeroed before the mask drops to 0x3. The values must go first, because the old
        // valid mask is what identifies them.
        zero_attrs(g->info, g->n_attrs, *valid & ~mask, rec);
        *valid &= mask;
    }
    return ORV_OK;
}

// Widens request a so that it also covers b. A null or typeless b changes nothing, and a typeless
// a simply becomes a copy of b.
orv_status_t orv_sm_attr_spec_orequals(orv_sm_attr_spec_t *a, const orv_sm_attr_spec_t *b)
{
    if (a == nullptr)
        return ORV_E_INVAL;
    if (b == nullptr || b->type == ORV_STOR_OBJ_TYPE_NONE)
        return ORV_OK;
    if (a->type == ORV_STOR_OBJ_TYPE_NONE) {
        memcpy(a, b, sizeof(*a));
        return ORV_OK;
    }
    if (a->type != b->type)
        return ORV_E_SM_ATTR_SETS_INCOMPATIBLE;
    const orv_sm_attr_kind_desc_t *k = orv_sm_attr_kind_desc(a->type);
    if (k == nullptr)
        return ORV_E_SM_ATTR_BAD_FOR_TYPE;
    for (orv_uint32_t i = 0; i < k->n_groups; i++) {
        const orv_sm_attr_group_desc_t *g = &k->groups[i];
        // The larger version and the union of the masks are kept for each group. Versions 0 and 1
        // with masks 0x3 and 0x4 give version 1 and mask 0x7.
        orv_uint8_t *av = (orv_uint8_t *)a + g->spec_vers_off;
        const orv_uint8_t bv = orv_sm_attr_spec_vers(b, g);
        *av = bv > *av ? bv : *av;
        *orv_sm_attr_spec_mask(a, g) |= orv_sm_attr_spec_mask(b, g);
    }
    return ORV_OK;
}

orv_status_t orv_sm_attr_sm_attr_set_to_attr_spec(const orv_sm_attr_set_t *set, orv_sm_attr_spec_t *spec)
{
    // With no set the request becomes typeless and empty. Both pointers may be null, since there
    // is then nothing to write.
    if (set == nullptr) {
        if (spec != nullptr)
            memset(spec, 0, sizeof(*spec));
        return ORV_OK;
    }
    if (spec == nullptr)
        return ORV_E_INVAL;
    // Clearing first means that groups skipped below read as not requested. On an unknown kind the
    // request is left with the type set and no masks.
    memset(spec, 0, sizeof(*spec));
    spec->type = set->type;
    if (set->type == ORV_STOR_OBJ_TYPE_NONE)
        return ORV_OK;
    const orv_sm_attr_kind_desc_t *k = orv_sm_attr_kind_desc(set->type);
    if (k == nullptr)
        return ORV_E_SM_ATTR_UNKNOWN_TYPE;
    for (orv_uint32_t i = 0; i < k->n_groups; i++) {
        const orv_sm_attr_group_desc_t *g = &k->groups[i];
        const orv_uint8_t v = orv_sm_attr_grp_vers(set, g);
        // Lists have no valid mask to turn into a request, so they are left out, and a set that
        // holds only lists yields an empty request.
        if (g->is_list || v == 0)
            continue;
        ((orv_uint8_t *)spec)[g->spec_vers_off] = v;
        *orv_sm_attr_spec_mask(spec, g) = rec_valid(set, g);
    }
    return ORV_OK;
}

orv_status_t orv_sm_attr_sm_ext_attr_set_to_attr_spec(const orv_sm_ext_attr_set_t *ext, orv_sm_attr_spec_t *spec)
{
    // A null extended set is passed on as a null set, which clears the request, instead of taking
    // the address of a member of a null pointer.
    return orv_sm_attr_sm_attr_set_to_attr_spec(ext != nullptr ? &ext->data_set : nullptr, spec);
}

// Moves request bits from the common group to the places the same attributes have in the shadow
// group. Bits with no shadow place stay in common. The shadow outputs are overwritten, not merged,
// and the first parameter is ignored.
orv_status_t orv_sm_attr_spec_common_to_shadow(orv_uint8_t, orv_stor_attr_mask_t *common,
                                               orv_uint8_t *shadow_max_vers, orv_stor_attr_mask_t *shadow)
{
    if (common == nullptr || shadow_max_vers == nullptr || shadow == nullptr)
        return ORV_E_INVAL;
    /* common RSRC_LENGTH, RSRC_CAPACITY_USED, TIME_CREATE, TIME_DATA_MOD,
     * TIME_ATTR_MOD and their shadow places */
    static const struct {
        // The positions do not differ by a fixed shift, hence the table of pairs. A common mask of
        // 0x4a moves 0x8 to 0x1 and 0x40 to 0x8, which leaves common at 0x2 and shadow at 0x9.
        orv_stor_attr_mask_t common, shadow;
    } moves[] = {{0x8, 0x1}, {0x10, 0x2}, {0x40, 0x8}, {0x80, 0x10}, {0x200, 0x20}};
    *shadow_max_vers = 0;
    *shadow = 0;
    for (const auto &m : moves) {
        // The bit is cleared in common as it is set in shadow, so an attribute is requested from
        // one of the two groups and not from both.
        if (*common & m.common) {
            *common &= ~m.common;
            *shadow |= m.shadow;
        }
    }
    // The version is raised only if something was moved, so an untouched shadow group reads as not
    // requested.
    if (*shadow != 0)
        *shadow_max_vers = 1;
    return ORV_OK;
}
