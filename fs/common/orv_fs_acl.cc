/*
 * Access-control entries and lists: order, merge, sorted insertion,
 * version-1 and unix mode mappings (see the header). The text forms are in
 * orv_fs_acl_text.cc.
 */
#include "fs/common/orv_fs_acl.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_identity.h"

namespace {

// Ranks entries by a small sort value, folds a new entry into a listed one when one of the two
// covers the other, and otherwise shifts entries up to make room. Insertion runs the merging
// comparison over the whole list before it looks for a place, so the sort comparison matters only
// for an entry that nothing absorbed. The mode functions work in both directions, and the one from
// permissions to mode calls the other to test whether anything was lost. Lists are changed in
// place.
constexpr orv_fs_ace_info_t ORV_FS_ACE_INHERIT_BITS = ORV_FS_ACE_FLAG_OI | ORV_FS_ACE_FLAG_CI;
/* What the write bit means for a directory under the version-1 rules. */
constexpr orv_acl_permission_t ORV_ACL_V1_DIR_CHANGE = ORV_ACL_PERM_w | ORV_ACL_PERM_C | ORV_ACL_PERM_N |
                                                       ORV_ACL_PERM_W;
// Added to r (0x1) these give 0x52001, which is exactly ORV_ACL_PERM_READ.
constexpr orv_acl_permission_t ORV_ACL_V1_READ = ORV_ACL_PERM_n | ORV_ACL_PERM_R | ORV_ACL_PERM_P;
// Added to w (0x4) these give 0x24004, so unlike ORV_ACL_PERM_WRITE the result has neither a nor
// k.
constexpr orv_acl_permission_t ORV_ACL_V1_WRITE = ORV_ACL_PERM_N | ORV_ACL_PERM_W;
/* The permissions whose presence gives a directory its owner write bit. */
constexpr orv_acl_permission_t ORV_ACL_DIR_WRITE_BITS = ORV_ACL_PERM_c | ORV_ACL_PERM_d | ORV_ACL_PERM_C |
                                                        ORV_ACL_PERM_D;
/* Permissions that a unix mode neither grants nor denies. */
constexpr orv_acl_permission_t ORV_ACL_NOT_UNIX = ORV_ACL_PERM_p | ORV_ACL_PERM_o;

// True when a has no bit that b lacks: 0x1 is a subset of 0x5, 0x2 is not, and 0 is a subset of
// everything.
bool orv_is_subset(orv_uint32_t a, orv_uint32_t b) { return (a & ~b) == 0; }

void orv_fs_acl_check_obj_type(orv_fs_obj_type_t object_type)
{
    if (object_type < ORV_FS_OBJ_TYPE_DIR || object_type > ORV_FS_OBJ_TYPE_MAX)
        orv_panic("invalid object_type");
}

} // namespace

orv_uint32_t orv_fs_acl_compute_ace_sort_value(const orv_fs_ace_t *ace)
{
    orv_uint32_t value;
    switch (orv_fs_ace_kind(ace->info)) {
    case ORV_FS_ACE_TYPE_ALLOW:
        value = 1;
        break;
    case ORV_FS_ACE_TYPE_AUDIT:
    case ORV_FS_ACE_TYPE_ALARM:
        value = 4;
        break;
    default: /* deny and the kinds that have no place */
        value = 0;
        break;
    }
    // Adding 2 puts inherited deny and allow at 2 and 3, between the explicit ones (0 and 1) and
    // explicit audit (4); inherited audit becomes 6, so no two groups share a value.
    if (ace->info & ORV_FS_ACE_FLAG_ID)
        value += 2;
    return value;
}

// A result of 0 means only that both entries belong to the same group of the order, not that they
// are equal.
int orv_fs_acl_compare_aces_for_sort_order(const orv_fs_ace_t *ace1, const orv_fs_ace_t *ace2)
{
    if (ace1 == nullptr || ace2 == nullptr)
        return ace1 == ace2 ? 0 : ace1 == nullptr ? 1 : -1;
    orv_uint32_t v1 = orv_fs_acl_compute_ace_sort_value(ace1);
    orv_uint32_t v2 = orv_fs_acl_compute_ace_sort_value(ace2);
    return v1 < v2 ? -1 : v1 > v2 ? 1 : 0;
}

// Kind, identity, NP and ID must agree before the other flags and the permissions are weighed.
// Unrelated entries are still a success: the verdict is in *cmp_res, and the status reports only
// bad arguments or a failed identity comparison. ace2 is written only on paths that answer
// ORV_FS_ACE_CMP_MERGED.
orv_status_t orv_fs_acl_compare_aces_and_merge(const orv_fs_ace_t *ace1, orv_fs_ace_t *ace2, orv_uint32_t flags,
                                               orv_fs_ace_cmp_val_t *cmp_res, orv_uint32_t *line_num)
{
    orv_uint32_t line = 0;
    if (line_num != nullptr)
        *line_num = 0;
    const bool merge = (flags & ORV_FS_ACE_CMP_FLAG_MERGE) != 0;
    // Sets the verdict and its decision number together. The number reaches *line_num at the end
    // of the function, so the early error returns store their own.
    auto decide = [&](orv_fs_ace_cmp_val_t res, orv_uint32_t at) {
        *cmp_res = res;
        line = at;
    };

    if (ace1 == nullptr || ace2 == nullptr || cmp_res == nullptr) {
        if (line_num != nullptr)
            *line_num = 113;
        return ORV_E_INVAL;
    }
    *cmp_res = 0;
    const orv_fs_ace_info_t info1 = ace1->info, info2 = ace2->info;
    if (orv_fs_ace_kind(info1) != orv_fs_ace_kind(info2)) {
        decide(ORV_FS_ACE_CMP_UNRELATED, 132);
    } else {
        int id_cmp = 0;
        orv_status_t st = orv_identity_cmp(&ace1->identity, &ace2->identity, &id_cmp);
        // *cmp_res stays 0 here, which is none of the defined verdicts.
        if (st != ORV_OK) {
            if (line_num != nullptr)
                *line_num = 141;
            return st;
        }
        const orv_fs_ace_info_t f1 = info1 & ORV_FS_ACE_FLAG_MASK, f2 = info2 & ORV_FS_ACE_FLAG_MASK;
        if (id_cmp != 0) {
            decide(ORV_FS_ACE_CMP_UNRELATED, 150);
        } else if ((f1 ^ f2) & ORV_FS_ACE_FLAG_NP) {
            decide(ORV_FS_ACE_CMP_UNRELATED, 160);
        } else if ((f1 ^ f2) & ORV_FS_ACE_FLAG_ID) {
            decide(ORV_FS_ACE_CMP_UNRELATED, 170);
        } else if (f1 == f2) {
            if (merge) {
                // With equal flags neither entry has to cover the other, as the union loses
                // nothing: r (0x1) added to a listed w (0x4) leaves 0x5.
                ace2->permissions |= ace1->permissions;
                decide(ORV_FS_ACE_CMP_MERGED, 252);
            } else {
                decide(ORV_FS_ACE_CMP_EQUAL, 252);
            }
        } else {
            // This is the verdict for differing flags unless one of the cover tests below replaces
            // it.
            decide(merge ? ORV_FS_ACE_CMP_SAME_IDENTITY : ORV_FS_ACE_CMP_UNRELATED, 237);
            /* Inherited entries (both are, or neither) are never folded
             * into one another; an inherit-only entry never covers one
             * that applies to its carrier. */
            if (!(f1 & ORV_FS_ACE_FLAG_ID)) {
                const bool io1 = f1 & ORV_FS_ACE_FLAG_IO, io2 = f2 & ORV_FS_ACE_FLAG_IO;
                const orv_fs_ace_info_t i1 = f1 & ORV_FS_ACE_INHERIT_BITS, i2 = f2 & ORV_FS_ACE_INHERIT_BITS;
                // ace2 already grants all that ace1 says, so a merge leaves it untouched. For
                // example, a new r entry without inheritance is absorbed by a listed rw entry with
                // OI and CI: 0 is a subset of 0x0300, and 0x1 of 0x5.
                if (!(io2 && !io1) && orv_is_subset(i1, i2) && orv_is_subset(ace1->permissions, ace2->permissions)) {
                    decide(merge ? ORV_FS_ACE_CMP_MERGED : ORV_FS_ACE_CMP_COVERS, 237);
                } else if (!(io1 && !io2) && orv_is_subset(i2, i1) &&
                           orv_is_subset(ace2->permissions, ace1->permissions)) {
                    if (merge) {
                        // The new entry is the wider one, so the listed entry takes over its
                        // content. Kind, NP and ID are known to be equal here, so copying the
                        // whole info word leaves the entry's sort value as it was.
                        ace2->permissions = ace1->permissions;
                        ace2->info = ace1->info;
                        decide(ORV_FS_ACE_CMP_MERGED, 237);
                    } else {
                        decide(ORV_FS_ACE_CMP_COVERS, 237);
                    }
                }
            }
        }
    }
    if (line_num != nullptr)
        *line_num = line;
    return ORV_OK;
}

orv_status_t orv_fs_acl_insert_ace_sorted(const orv_fs_ace_t *new_ace, orv_fs_ace_a *arr_ace, orv_uint32_t capacity)
{
    if (new_ace == nullptr || arr_ace == nullptr)
        return ORV_E_INVAL;
    // This test comes before the merge loop, so a list of 128 entries refuses even an entry that a
    // listed one would absorb.
    if (arr_ace->size >= ORV_FS_ACL_MAX)
        return ORV_E_FS_ACL_FULL;
    // The first entry that can absorb new_ace ends the search. A merge keeps that entry's kind and
    // ID flag, so it can stay where it is, and a failed comparison leaves the list unchanged.
    for (orv_uint32_t i = 0; i < arr_ace->size; i++) {
        orv_fs_ace_cmp_val_t res = 0;
        orv_status_t st =
            orv_fs_acl_compare_aces_and_merge(new_ace, &arr_ace->data[i], ORV_FS_ACE_CMP_FLAG_MERGE, &res, nullptr);
        if (st != ORV_OK)
            return st;
        if (res == ORV_FS_ACE_CMP_MERGED)
            return ORV_OK;
    }
    /* Only a new place needs room: a merge above never grows the list. */
    if (arr_ace->size >= capacity || arr_ace->data == nullptr)
        return ORV_E_FS_ACL_FULL;
    orv_uint32_t at = arr_ace->size;
    // Shifts up only entries with a strictly greater value, which puts the new one behind its
    // equals. Inserting an allow entry (1) into values 0, 1, 4 moves the 4 up and stores the entry
    // at index 2. This relies on the list being sorted already.
    while (at > 0 && orv_fs_acl_compare_aces_for_sort_order(new_ace, &arr_ace->data[at - 1]) < 0) {
        arr_ace->data[at] = arr_ace->data[at - 1];
        at--;
    }
    arr_ace->data[at] = *new_ace;
    arr_ace->size++;
    return ORV_OK;
}

// Only adds bits, and a second run over the same entry changes nothing more. For a directory, c
// (0x10) alone becomes 0x25014, that is c, w, C, N and W, and the entry gains OI and CI whatever
// its permissions are.
void orv_fs_acl_map_v1_perms_to_v2(orv_fs_ace_t *ace, orv_fs_obj_type_t obj_type)
{
    orv_acl_permission_t perms = ace->permissions;
    if (obj_type == ORV_FS_OBJ_TYPE_DIR) {
        if (perms & ORV_ACL_PERM_d)
            perms |= ORV_ACL_PERM_D;
        if (perms & ORV_ACL_PERM_c)
            perms |= ORV_ACL_V1_DIR_CHANGE;
        ace->info |= ORV_FS_ACE_INHERIT_BITS;
    }
    if (perms & ORV_ACL_PERM_r)
        perms |= ORV_ACL_V1_READ;
    if (perms & ORV_ACL_PERM_w)
        perms |= ORV_ACL_V1_WRITE;
    ace->permissions = perms;
}

// Works in place. OI and CI do not count in the sort value, so a sorted list stays sorted.
void orv_fs_acl_convert_v1acl_perms_to_v2(orv_fs_ace_a *acl, orv_fs_obj_type_t obj_type)
{
    if (acl == nullptr)
        return;
    for (orv_uint32_t i = 0; i < acl->size; i++)
        orv_fs_acl_map_v1_perms_to_v2(&acl->data[i], obj_type);
}

// The classes are not kept apart: 0040 gives the same result as 0400, so a caller interested in
// one class has to mask mode first. For a regular file, 0644 gives READ and WRITE together,
// 0x7604D.
orv_acl_permission_t orv_fs_common_acl_convert_unix_access_mode_to_acl_perm(orv_fs_obj_type_t object_type,
                                                                            orv_uint32_t mode)
{
    orv_fs_acl_check_obj_type(object_type);
    orv_acl_permission_t perms = 0;
    if (mode & 0444)
        perms |= ORV_ACL_PERM_READ;
    if (mode & 0222)
        perms |= object_type == ORV_FS_OBJ_TYPE_DIR ? ORV_ACL_PERM_WRITE_DIR : ORV_ACL_PERM_WRITE;
    if (mode & 0111)
        perms |= ORV_ACL_PERM_EXECUTE;
    return perms;
}

orv_acl_unix_perm_type_t orv_fs_common_acl_convert_perm_to_unix_mode(orv_fs_obj_type_t object_type,
                                                                     orv_acl_permission_t acl_permission,
                                                                     orv_bool_t *acl_is_pure_unix)
{
    orv_fs_acl_check_obj_type(object_type);
    orv_acl_unix_perm_type_t mode = 0;
    if (acl_permission & ORV_ACL_PERM_r)
        mode |= 0400;
    orv_acl_permission_t write_bits = object_type == ORV_FS_OBJ_TYPE_DIR ? ORV_ACL_DIR_WRITE_BITS : ORV_ACL_PERM_w;
    if (acl_permission & write_bits)
        mode |= 0200;
    if (acl_permission & ORV_ACL_PERM_x)
        mode |= 0100;
    // Converts the mode back and compares. A lone r (0x1) gives 0400, which maps to 0x52001, so
    // the flag is cleared. It is never set to true here: the caller sets it beforehand and can
    // then carry it through several calls.
    if (acl_is_pure_unix != nullptr &&
        orv_fs_common_acl_convert_unix_access_mode_to_acl_perm(object_type, mode) !=
            (acl_permission & ~ORV_ACL_NOT_UNIX))
        *acl_is_pure_unix = ORV_FALSE;
    return mode;
}

orv_acl_unix_perm_type_t orv_fs_common_cummulative_unix_perms(orv_acl_unix_perm_type_t owner_perms,
                                                              orv_acl_unix_perm_type_t group_perms,
                                                              orv_acl_unix_perm_type_t other_perms)
{
    // All three arguments hold their bits in the owner position, and the shifts move group and
    // other into place: 0600, 0400 and 0400 give 0644.
    return owner_perms | group_perms >> 3 | other_perms >> 6;
}

void orv_fs_ace_a_deallocate_auto(void *ace_a_arg) { orv_fs_ace_a_free(static_cast<orv_fs_ace_a *>(ace_a_arg)); }
