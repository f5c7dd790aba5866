/* Attribute sets: group records, indexed list groups, init and free. */
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "storage/sm/common/orv_sm_attr_groups.h"
#include "tests/storage/sm/common/orv_sm_attr_test_util.h"

namespace orv_sm_attr_mem_test {

using namespace orv_test_sm_attr;
using SmAttrMem = SmAttr;

/* The index a new entry gets (or the full status) for each list group
 * and existing indexes. */
TEST_F(SmAttrMem, GetWithIndexChoosesTheIndex)
{
    // The bucket rows use indexes 2 to 17. With 5 and 7 taken the new entry gets 4, just below the
    // smallest; with 2, 3 and 5 it gets 6, just above the largest, although 4 is free; with both
    // ends taken it gets the hole, 9.
    struct row {
        const char *group;
        orv_dynamic_array_t *da;
        orv_status_t st;
        // Not compared when the row expects a failure. For fs_parent_info with 1 and 300 taken it
        // is 2, the first free number, and not 301.
        int index;
    } rows[] = {
        {"bucket", make_list("bucket", {}), ORV_OK, 2},
        {"fs_ace", make_list("fs_ace", {}), ORV_OK, 1},
        {"bucket", make_list("bucket", {5, 7}), ORV_OK, 4},
        {"bucket", make_list("bucket", {2, 3, 5}), ORV_OK, 6},
        {"bucket", make_list_range("bucket", 2, 17, 9), ORV_OK, 9},
        {"bucket", make_list_range("bucket", 2, 17), ORV_E_SM_ATTR_NO_BUCKET_SLOT, 0},
        {"fs_ace", make_list_range("fs_ace", 1, 128), ORV_E_FS_ACL_FULL, 0},
        {"fs_parent_info", make_list_range("fs_parent_info", 1, 256), ORV_OK, 257},
        {"fs_parent_info", make_list("fs_parent_info", {1, 300}), ORV_OK, 2},
        {"fs_parent_info", make_list_range("fs_parent_info", 1, 300), ORV_OK, 301},
        {"sm_map", make_list("sm_map", {}), ORV_OK, 2},
    };
    for (row &r : rows) {
        // Taken before the call, since a successful call adds an entry to the same list.
        const std::string before = indexes(r.da);
        const orv_uint32_t n = r.da->n_used;
        // Starts as a non-null value so that the failing rows prove the call sets the pointer to
        // null.
        void *e = (void *)1;
        orv_status_t st;
        if (strcmp(r.group, "bucket") == 0)
            st = orv_sm_attr_dco_bucket_v1_attr_get_with_index(r.da, (orv_stor_bucket_info_attr_t **)&e);
        else if (strcmp(r.group, "fs_ace") == 0)
            st = orv_sm_attr_obj_fs_ace_v1_attr_get_with_index(r.da, (orv_fs_ace_attr_t **)&e);
        else if (strcmp(r.group, "sm_map") == 0)
            st = orv_sm_attr_obj_sm_map_v1_attr_get_with_index(r.da, (orv_sm_map_comp_attr_t **)&e);
        else
            st = orv_sm_attr_obj_fs_parent_info_v1_attr_get_with_index(r.da, (orv_fs_parent_info_attr_t **)&e);
        EXPECT_EQ(r.st, st) << r.group << " " << before;
        if (st == ORV_OK) {
            ASSERT_NE(nullptr, e);
            EXPECT_EQ(r.index, *orv_sm_attr_entry_index(e)) << r.group << " " << before;
            // The new entry itself is unmarked; the change is recorded on the list, in user_flags.
            EXPECT_EQ(0, *orv_sm_attr_entry_flags(e));
            EXPECT_EQ(n + 1, r.da->n_used);
            EXPECT_TRUE(r.da->user_flags & ORV_SM_ATTR_LIST_MODIFIED);
        } else {
            EXPECT_EQ(nullptr, e);
            EXPECT_EQ(n, r.da->n_used);
        }
        orv_dynamic_array_put(r.da);
    }
}

TEST_F(SmAttrMem, GetByIndex)
{
    orv_dynamic_array_t *ace = make_list("fs_ace", {3});
    orv_dynamic_array_t *bucket = make_list("bucket", {});
    orv_dynamic_array_t *pi = make_list("fs_parent_info", {});
    orv_fs_ace_attr_t *e = nullptr;
    orv_stor_bucket_info_attr_t *b = nullptr;
    orv_fs_parent_info_attr_t *p = nullptr;
    /* out of range, whatever the flags */
    EXPECT_EQ(ORV_E_SM_ATTR_INDEX_RANGE, orv_sm_attr_obj_fs_ace_v1_attr_get_by_index(ace, 0, 1, &e));
    // The accepted ranges are 1 to 128 for fs_ace and 2 to 17 for bucket; fs_parent_info starts at
    // 1 and takes 65535. These calls pass flag 1, which adds an absent entry, so an index out of
    // range has to be refused before anything is appended.
    EXPECT_EQ(ORV_E_SM_ATTR_INDEX_RANGE, orv_sm_attr_obj_fs_ace_v1_attr_get_by_index(ace, 129, 1, &e));
    EXPECT_EQ(ORV_E_SM_ATTR_INDEX_RANGE, orv_sm_attr_dco_bucket_v1_attr_get_by_index(bucket, 1, 1, &b));
    EXPECT_EQ(ORV_E_SM_ATTR_INDEX_RANGE, orv_sm_attr_dco_bucket_v1_attr_get_by_index(bucket, 18, 1, &b));
    EXPECT_EQ(ORV_E_SM_ATTR_INDEX_RANGE, orv_sm_attr_obj_fs_parent_info_v1_attr_get_by_index(pi, 0, 1, &p));
    EXPECT_EQ(ORV_OK, orv_sm_attr_obj_fs_parent_info_v1_attr_get_by_index(pi, 65535, 1, &p));
    /* absent with flag 2 */
    e = (orv_fs_ace_attr_t *)1;
    // Flag 2 looks up without adding. On failure e is cleared, and the list still holds only index
    // 3, as the later check for 3,7 shows.
    EXPECT_EQ(ORV_E_SM_ATTR_NOT_FOUND, orv_sm_attr_obj_fs_ace_v1_attr_get_by_index(ace, 4, 2, &e));
    EXPECT_EQ(nullptr, e);
    /* a hit leaves the modified bit alone */
    ASSERT_EQ(ORV_OK, orv_sm_attr_obj_fs_ace_v1_attr_get_by_index(ace, 3, 2, &e));
    EXPECT_EQ(3, e->attr_index);
    EXPECT_EQ(0, ace->user_flags);
    /* flag 1 appends a zeroed entry and marks the list */
    ASSERT_EQ(ORV_OK, orv_sm_attr_obj_fs_ace_v1_attr_get_by_index(ace, 7, 1, &e));
    EXPECT_EQ(7, e->attr_index);
    EXPECT_EQ(0, e->flags);
    EXPECT_EQ("3,7", indexes(ace));
    EXPECT_EQ(ORV_SM_ATTR_LIST_MODIFIED, ace->user_flags);
    orv_dynamic_array_put(ace);
    orv_dynamic_array_put(bucket);
    orv_dynamic_array_put(pi);
}

TEST_F(SmAttrMem, DeleteMovesTheLastEntryIntoTheHole)
{
    // Deleting does not keep the order: 4 moves from the end into the place of 2, giving 1,4,3. A
    // position taken before a delete may therefore stand for another entry afterwards.
    orv_dynamic_array_t *da = make_list("fs_ace", {1, 2, 3, 4});
    // An absent index gives ORV_E_NOT_FOUND here, not the ORV_E_SM_ATTR_NOT_FOUND of the lookup by
    // index, and leaves the list unmarked.
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_sm_attr_obj_fs_ace_v1_attr_delete(da, 9));
    EXPECT_EQ("1,2,3,4", indexes(da));
    EXPECT_EQ(0, da->user_flags);
    ASSERT_EQ(ORV_OK, orv_sm_attr_obj_fs_ace_v1_attr_delete(da, 2));
    EXPECT_EQ("1,4,3", indexes(da));
    EXPECT_EQ(ORV_SM_ATTR_LIST_MODIFIED, da->user_flags);
    orv_dynamic_array_put(da);

    da = make_list("bucket", {5});
    ASSERT_EQ(ORV_OK, orv_sm_attr_dco_bucket_v1_attr_delete(da, 5));
    EXPECT_EQ(0u, da->n_used);
    EXPECT_EQ(ORV_SM_ATTR_LIST_MODIFIED, da->user_flags);
    orv_dynamic_array_put(da);
}

TEST_F(SmAttrMem, MergeTakesChangedEntriesOnly)
{
    orv_sm_attr_set_t s, d;
    orv_sm_attr_set_init(&s);
    orv_sm_attr_set_init(&d);
    // An entry's flags decide whether a merge takes it. Both are 0 here, so index 2 does not reach
    // dst although dst lacks it.
    orv_dynamic_array_t *src = add_list(&s, "fs_ace", {1, 2}, {0, 0});
    orv_dynamic_array_t *dst = add_list(&d, "fs_ace", {1}, {0});
    ASSERT_EQ(ORV_OK, orv_sm_attr_obj_fs_ace_v1_merge(src, dst));
    EXPECT_EQ("1", indexes(dst));
    EXPECT_EQ(0, dst->user_flags) << "unchanged entries change nothing";

    *orv_sm_attr_entry_flags(orv_sm_attr_list_entry(src, 0)) = 2;
    *orv_sm_attr_entry_flags(orv_sm_attr_list_entry(src, 1)) = 1;
    ((orv_fs_ace_attr_t *)src->items)[0].ace.permissions = 0x55;
    // Index 1 now has flag 2 and index 2 has flag 1. The first replaces the entry dst already has,
    // permissions included; the second is appended.
    ASSERT_EQ(ORV_OK, orv_sm_attr_obj_fs_ace_v1_merge(src, dst));
    EXPECT_EQ("1,2", indexes(dst));
    EXPECT_EQ("2,1", flags(dst)) << "a delete mark is copied, nothing removed";
    EXPECT_EQ(0x55, ((orv_fs_ace_attr_t *)dst->items)[0].ace.permissions);
    EXPECT_EQ(ORV_SM_ATTR_LIST_MODIFIED, dst->user_flags);
    EXPECT_EQ(ORV_OK, orv_sm_attr_obj_fs_ace_v1_merge(nullptr, dst));

    orv_dynamic_array_t *copy = nullptr;
    // copy is a list of its own, with the list-level mark carried over, and is put separately. src
    // and dst belong to their sets and go with them.
    ASSERT_EQ(ORV_OK, orv_sm_attr_obj_fs_ace_v1_alloc_and_copy(dst, &copy));
    EXPECT_EQ("1,2", indexes(copy));
    EXPECT_EQ(dst->user_flags, copy->user_flags);
    orv_dynamic_array_put(copy);
    orv_sm_attr_set_free(&s);
    orv_sm_attr_set_free(&d);
}

TEST_F(SmAttrMem, FixedGroupGetZeroesAndPutAutoNulls)
{
    orv_sm_attr_gco_fs_v1_t *r = nullptr;
    ASSERT_EQ(ORV_OK, orv_sm_attr_gco_fs_v1_get(&r));
    EXPECT_EQ(0u, r->valid_attrs | r->mod_attrs | r->vol_id);
    // Dirties the record before it is put back. If the next get hands out the same memory
    // uncleared, these bytes show up in the check.
    memset(r, 0xab, sizeof(*r));
    ASSERT_EQ(ORV_OK, orv_sm_attr_gco_fs_v1_put_auto(&r));
    EXPECT_EQ(nullptr, r);
    ASSERT_EQ(ORV_OK, orv_sm_attr_gco_fs_v1_get(&r));
    EXPECT_EQ(0u, r->valid_attrs | r->mod_attrs | r->vol_id) << "a reused record comes back zeroed";
    EXPECT_EQ(ORV_OK, orv_sm_attr_gco_fs_v1_put(r));
}

TEST_F(SmAttrMem, FreeReturnsEveryGroupAndKeepsTheType)
{
    orv_sm_attr_set_free(nullptr);
    orv_sm_attr_set_t set;
    orv_sm_attr_set_init(&set);
    orv_sm_attr_set_free(&set);
    add_obj_common(&set, 1);
    add_obj_fs_obj(&set, 1);
    add_list(&set, "fs_ace", {1, 2});
    add_list(&set, "sm_map", {2});
    orv_sm_attr_set_free(&set);
    EXPECT_EQ(ORV_STOR_OBJ_TYPE_OBJ, set.type);
    orv_sm_attr_set_t zero;
    // memcmp looks at the whole set, slots and padding included, so free has to clear everything
    // except the type. The expected value is built with memset for the same reason.
    memset(&zero, 0, sizeof(zero));
    zero.type = ORV_STOR_OBJ_TYPE_OBJ;
    EXPECT_EQ(0, memcmp(&zero, &set, sizeof(set)));
    orv_sm_attr_set_free(&set); /* a second free does nothing */

    orv_sm_ext_attr_set_t ext;
    orv_sm_ext_attr_set_init(&ext);
    add_obj_common(&ext.data_set, 1);
    add_obj_common(&ext.mask_set, 1);
    orv_sm_ext_attr_set_free_auto(&ext);
}

TEST_F(SmAttrMem, FreeLeaksAnUnknownGroupVersionAndReturnsTheRest)
{
    orv_sm_attr_set_t set;
    orv_sm_attr_set_init(&set);
    add_obj_common(&set, 1);
    add_list(&set, "fs_ace", {1});
    orv_sm_attr_obj_fs_obj_v1_t leaked;
    // The record is on the stack, so free must not hand it to the allocator. Leaking means that
    // the pointer is dropped and not passed on.
    set.u.obj.fs_obj.v1 = &leaked;
    set.u.obj.fs_obj_vers = 2;
    orv_test_log_capture cap;
    orv_sm_attr_set_free(&set);
    const std::string log = logged(cap);
    EXPECT_NE(std::string::npos, log.find("sm: don't know how to free attrset obj.fs_obj v2 so leaking core at "))
        << log;
    // The slot is cleared although its record was not returned, so the set no longer refers to it.
    EXPECT_EQ(0, set.u.obj.fs_obj_vers);
    EXPECT_EQ(nullptr, set.u.obj.fs_obj.v1);
    /* the fixture's tear-down checks the common and list records came back */
}

TEST_F(SmAttrMem, FreeOfAnUnknownTypeLogsAndZeroes)
{
    orv_sm_attr_set_t set;
    // Fills the slots with pointers that lead nowhere. With an unknown type, free cannot tell
    // which groups the set has and must follow none of them. The type is cleared too, unlike after
    // the free of a known type.
    memset(&set, 0x11, sizeof(set));
    set.type = 7;
    orv_test_log_capture cap;
    orv_sm_attr_set_free(&set);
    const std::string log = logged(cap);
    EXPECT_NE(std::string::npos, log.find("sm: leaking memory for unknown object type 7 at ")) << log;
    orv_sm_attr_set_t zero;
    memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(0, memcmp(&zero, &set, sizeof(set)));
}

TEST(SmAttrMemDeathTest, BadMemoryOperationsPanicUnderTheAbortSwitch)
{
    orv_sm_attr_set_t set;
    memset(&set, 0, sizeof(set));
    set.type = 7;
    // EXPECT_DEATH runs the block in a child process, so the abort switch and changes to set stay
    // there. It matches standard error only, hence the dup2 that sends standard output to the same
    // place.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            orv_mem_enable_abort_bad_op();
            orv_sm_attr_set_free(&set);
        },
        "sm: bad memory operation, abort enabled");
    set.type = ORV_STOR_OBJ_TYPE_GCO;
    // The second way to the panic: a known type with a group version that free does not know.
    set.u.gco.shadow_vers = 3;
    EXPECT_DEATH(
        {
            dup2(2, 1);
            orv_mem_enable_abort_bad_op();
            orv_sm_attr_set_free(&set);
        },
        "sm: bad memory operation, abort enabled");
}

} // namespace orv_sm_attr_mem_test
