/* Attribute-set operations: tests, counts, clearing and conflating,
 * copy, append, trim and requests. */
#include <gtest/gtest.h>
#include <string.h>

#include "common/orv_error.h"
#include "storage/sm/common/orv_sm_attr_ops.h"
#include "tests/storage/sm/common/orv_sm_attr_test_util.h"

namespace orv_sm_attr_ops_test {

using namespace orv_test_sm_attr;

class SmAttrOps : public SmAttr {
protected:
    void SetUp() override
    {
        SmAttr::SetUp();
        orv_sm_attr_set_init(&a_);
        orv_sm_attr_set_init(&b_);
        orv_sm_attr_spec_init(&spec_);
    }
    void TearDown() override
    {
        // The sets are freed before the base tear-down, which checks that records came back. Tests
        // that plant an unknown version in a_ or b_ set it back to 0 so that this free meets only
        // versions it knows.
        orv_sm_attr_set_free(&a_);
        orv_sm_attr_set_free(&b_);
        SmAttr::TearDown();
    }
    orv_sm_attr_set_t a_, b_;
    orv_sm_attr_spec_t spec_;
};

TEST_F(SmAttrOps, EmptinessLooksAtVersionsModificationAtSlots)
{
    orv_bool_t flag = ORV_FALSE;
    EXPECT_EQ(ORV_OK, orv_sm_attr_set_is_empty(nullptr, &flag));
    EXPECT_TRUE(flag);
    a_.type = ORV_STOR_OBJ_TYPE_OBJ;
    a_.u.obj.fs_obj_vers = 1; /* a version without a record */
    ASSERT_EQ(ORV_OK, orv_sm_attr_set_is_empty(&a_, &flag));
    EXPECT_FALSE(flag);
    ASSERT_EQ(ORV_OK, orv_sm_attr_set_has_attrs(&a_, &flag));
    EXPECT_TRUE(flag);
    flag = ORV_TRUE;
    // Modification is read from the record, and there is none here; emptiness looked only at the
    // version number.
    ASSERT_EQ(ORV_OK, orv_sm_attr_set_is_modified(&a_, &flag));
    EXPECT_FALSE(flag);
    a_.u.obj.fs_obj_vers = 0;

    orv_dynamic_array_t *ace = add_list(&a_, "fs_ace", {1});
    // The list-level mark counts as a change, and fs_ace is reported in acl, apart from the other
    // groups.
    ace->user_flags = ORV_SM_ATTR_LIST_MODIFIED;
    orv_bool_t other = ORV_TRUE, acl = ORV_FALSE;
    ASSERT_EQ(ORV_OK, orv_sm_attr_set_parts_are_modified(&a_, &other, &acl));
    EXPECT_FALSE(other);
    EXPECT_TRUE(acl);
    add_obj_common(&a_, 1, 1);
    ASSERT_EQ(ORV_OK, orv_sm_attr_set_parts_are_modified(&a_, &other, &acl));
    EXPECT_TRUE(other);

    orv_sm_attr_set_t bad;
    memset(&bad, 0, sizeof(bad));
    bad.type = 9;
    // An unknown type is an error, but the output is still written, with the value for nothing
    // present.
    EXPECT_EQ(ORV_E_SM_ATTR_BAD_FOR_TYPE, orv_sm_attr_set_is_empty(&bad, &flag));
    EXPECT_TRUE(flag) << "the nothing value";

    spec_.type = ORV_STOR_OBJ_TYPE_OBJ;
    // Emptiness of a request is judged by its masks alone: maximum versions without a mask request
    // nothing, and one mask bit is enough to change the answer.
    memset(&spec_.u.obj, 0xff, 16); /* every maximum version, no mask */
    ASSERT_EQ(ORV_OK, orv_sm_attr_spec_is_empty(&spec_, &flag));
    EXPECT_TRUE(flag);
    spec_.u.obj.fs_parent_info = 1;
    ASSERT_EQ(ORV_OK, orv_sm_attr_spec_has_attrs(&spec_, &flag));
    EXPECT_TRUE(flag);
}

TEST_F(SmAttrOps, SubsetTests)
{
    // Attribute 5 is held but not modified. Flag 1 tests the valid bits, and 0x20 is outside 0x1f,
    // so that fails. Flag 2 tests the modified bits, and an empty mask is a subset.
    add_obj_common(&a_, 0x20, 0);
    spec_.type = ORV_STOR_OBJ_TYPE_OBJ;
    spec_.u.obj.common = 0x1f;
    EXPECT_EQ(ORV_E_INVAL, orv_sm_attr_set_is_subset_of_attr_spec(4, &a_, &spec_));
    EXPECT_EQ(ORV_E_INVAL, orv_sm_attr_set_is_subset_of_attr_set(4, &a_, &b_));
    EXPECT_EQ(ORV_E_SM_ATTR_MISSING, orv_sm_attr_set_is_subset_of_attr_spec(1, &a_, &spec_));
    EXPECT_EQ(ORV_OK, orv_sm_attr_set_is_subset_of_attr_spec(2, &a_, &spec_));
    spec_.type = ORV_STOR_OBJ_TYPE_GCO;
    EXPECT_EQ(ORV_E_SM_ATTR_SPEC_TYPE, orv_sm_attr_set_is_subset_of_attr_spec(1, &a_, &spec_));

    /* set within set: valid bits of a group b lacks, then a list */
    EXPECT_EQ(ORV_E_SM_ATTR_MISSING, orv_sm_attr_set_is_subset_of_attr_set(1, &a_, &b_)) << "b of type 0";
    add_obj_common(&b_, 0x30, 0);
    EXPECT_EQ(ORV_OK, orv_sm_attr_set_is_subset_of_attr_set(3, &a_, &b_));
    b_.u.obj.common.v1->valid_attrs = 0x10;
    EXPECT_EQ(ORV_E_SM_ATTR_MISSING, orv_sm_attr_set_is_subset_of_attr_set(1, &a_, &b_));
    EXPECT_EQ(ORV_OK, orv_sm_attr_set_is_subset_of_attr_set(2, &a_, &b_));
    // Makes common a subset again, so the list alone is the reason for the failures below. A list
    // in the first set is refused even with flags 0, where neither kind of bit is asked for.
    b_.u.obj.common.v1->valid_attrs = 0x30;
    add_list(&a_, "sm_map", {2});
    for (unsigned f : {0u, 1u, 2u, 3u})
        EXPECT_EQ(ORV_E_SM_ATTR_NO_SUBSET, orv_sm_attr_set_is_subset_of_attr_set(f, &a_, &b_)) << f;

    orv_sm_attr_spec_t sa, sb;
    orv_sm_attr_spec_init(&sa);
    orv_sm_attr_spec_init(&sb);
    sa.type = sb.type = ORV_STOR_OBJ_TYPE_DCO;
    // 0x3 lies within 0x7, but the other way round 0x4 is left over. Requests have no valid and
    // modified bits to choose between, and flag 1 is refused here.
    sa.u.dco.conf = 0x3;
    sb.u.dco.conf = 0x7;
    EXPECT_EQ(ORV_OK, orv_sm_attr_spec_is_subset_of_attr_spec(0, &sa, &sb));
    EXPECT_EQ(ORV_E_SM_ATTR_MISSING, orv_sm_attr_spec_is_subset_of_attr_spec(0, &sb, &sa));
    EXPECT_EQ(ORV_E_INVAL, orv_sm_attr_spec_is_subset_of_attr_spec(1, &sa, &sb));
    EXPECT_EQ(ORV_E_SM_ATTR_MISSING, orv_sm_attr_spec_is_subset_of_attr_spec(0, &sa, nullptr));
    sb.type = ORV_STOR_OBJ_TYPE_GCO;
    EXPECT_EQ(ORV_E_SM_ATTR_BAD_CHECK_SPEC, orv_sm_attr_spec_is_subset_of_attr_spec(0, &sa, &sb));
}

TEST_F(SmAttrOps, ConflateAndClear)
{
    struct row {
        const char *what;
        // The underscored functions take the caller's file and line, which ORV_FILE_LINE supplies
        // as two arguments.
        orv_status_t (*op)(orv_sm_attr_set_t *, const char *, int);
        // Conflating makes the modified mask from the valid one without the attributes in 0x13d7:
        // 0x1ffff gives 0x1ec28. The old mask is replaced, not added to, as its bits 0x5 are gone
        // afterwards. The delete variant gives the same modified mask and clears the valid one.
        orv_stor_attr_mask_t valid, mod;
        // From starting flags 0,1,2: conflating turns 0 into 1 and leaves the delete mark 2 alone,
        // the delete variant marks each entry 2, clearing modified bits resets them to 0, and
        // clearing valid bits leaves them.
        const char *ace_flags;
        orv_uint16_t list_mod;
    } rows[] = {
        {"conflate", _orv_sm_attr_set_conflate_mod_bits, 0x1ffff, 0x1ffff & ~0x13d7u, "1,1,2", 1},
        {"conflate for delete", _orv_sm_attr_set_conflate_mod_bits_for_delete, 0, 0x1ffff & ~0x13d7u, "2,2,2", 1},
        {"clear mod", _orv_sm_attr_set_clear_mod_bits, 0x1ffff, 0, "0,0,0", 0},
        {"clear valid", _orv_sm_attr_set_clear_valid_bits, 0, 0x5, "0,1,2", 1},
    };
    for (const row &r : rows) {
        orv_sm_attr_set_t set;
        orv_sm_attr_set_init(&set);
        add_obj_common(&set, 0x1ffff, 0x5);
        orv_dynamic_array_t *ace = add_list(&set, "fs_ace", {1, 2, 3}, {0, 1, 2});
        ace->user_flags = ORV_SM_ATTR_LIST_MODIFIED;
        ASSERT_EQ(ORV_OK, r.op(&set, ORV_FILE_LINE)) << r.what;
        EXPECT_EQ(r.valid, set.u.obj.common.v1->valid_attrs) << r.what;
        EXPECT_EQ(r.mod, set.u.obj.common.v1->mod_attrs) << r.what;
        EXPECT_EQ(r.ace_flags, flags(ace)) << r.what;
        EXPECT_EQ(r.list_mod, ace->user_flags) << r.what;
        orv_sm_attr_set_free(&set);
    }
    add_list(&a_, "fs_ace", {1, 2});
    ASSERT_EQ(ORV_OK, orv_sm_attr_set_clear_mod_and_valid_bits(&a_));
    // Clearing both kinds of bits empties the list, while the list itself stays in the set.
    EXPECT_EQ(0u, a_.u.obj.fs_ace.v1->n_used);
    /* a list of an unknown version stops the walk */
    add_obj_common(&b_, 1, 1);
    b_.u.obj.sm_map_vers = 2;
    orv_test_log_capture cap;
    // Groups are handled in order and an unknown version ends the walk, so a failed call leaves
    // the set partly cleared: common is done, sm_map is not.
    EXPECT_EQ(ORV_E_SM_ATTR_VERSION, orv_sm_attr_set_clear_mod_bits(&b_));
    EXPECT_NE(std::string::npos, logged(cap).find("sm: don't know how to reset mod bits obj.sm_map v2 (")) << logged(cap);
    EXPECT_EQ(0u, b_.u.obj.common.v1->mod_attrs) << "groups before it are cleared";
    b_.u.obj.sm_map_vers = 0;
    // A null set is refused here, while the emptiness test accepts it as empty.
    EXPECT_EQ(ORV_E_INVAL, orv_sm_attr_set_conflate_mod_bits(nullptr));
    orv_sm_attr_set_t bad;
    memset(&bad, 0, sizeof(bad));
    bad.type = 5;
    EXPECT_EQ(ORV_E_SM_ATTR_BAD_FOR_TYPE, orv_sm_attr_set_conflate_mod_bits(&bad));
    EXPECT_NE(std::string::npos, logged(cap).find("sm: cannot conflate mod bits for unknown object type 5 at "));
}

TEST_F(SmAttrOps, CountsAndMemory)
{
    // Three bits in 0x7 and four list entries make 7: an entry counts as one attribute.
    add_obj_common(&a_, 0x7);
    add_list(&a_, "fs_ace", {1, 2, 3, 4});
    orv_uint32_t n = 0;
    ASSERT_EQ(ORV_OK, orv_sm_attr_set_count_attrs(&a_, &n));
    EXPECT_EQ(7u, n);
    spec_.type = ORV_STOR_OBJ_TYPE_DCO;
    spec_.u.dco.common_max_vers = 1;
    spec_.u.dco.common = 0x3;
    spec_.u.dco.bucket_max_vers = 1;
    spec_.u.dco.bucket = 0x1;
    // Left out of the count because its maximum version is 0; its eight bits would otherwise raise
    // the total from 3 to 11.
    spec_.u.dco.conf = 0xff; /* not requested: no maximum version */
    ASSERT_EQ(ORV_OK, orv_sm_attr_spec_count_attrs(&spec_, &n));
    EXPECT_EQ(3u, n);
    size_t alloc = 1, slab = 1;
    ASSERT_EQ(ORV_OK, orv_sm_attr_set_calc_dyn_size(&a_, &alloc, &slab));
    // Only the sum is tested, so how the bytes are split between the two totals is left open. The
    // lower bound is the common record and four entries.
    EXPECT_GE(alloc + slab, sizeof(orv_sm_attr_obj_common_v1_t) + 4 * sizeof(orv_fs_ace_attr_t));
    a_.u.obj.agg_vers = 2;
    EXPECT_EQ(ORV_E_SM_ATTR_VERSION, orv_sm_attr_set_calc_dyn_size(&a_, &alloc, &slab));
    a_.u.obj.agg_vers = 0;
}

TEST_F(SmAttrOps, RequiredAttributes)
{
    add_obj_common(&a_, 0x3);
    add_obj_fs_obj(&a_, 0x1, 2);
    spec_.type = ORV_STOR_OBJ_TYPE_OBJ;
    spec_.u.obj.common = 0x3;
    spec_.u.obj.fs_dev = 0x3; /* a regular file needs no device group */
    EXPECT_EQ(ORV_OK, orv_sm_attr_set_check_attrs_are_set(&a_, &spec_));
    spec_.u.obj.fs_dir = 0x1;
    // Attached by hand to a set that passed as a regular file just above. Asking for it is then
    // answered with the damaged status, not with a missing attribute. a_ owns the record from
    // here.
    orv_sm_attr_obj_fs_dir_v1_t *dir = nullptr;
    ASSERT_EQ(ORV_OK, orv_sm_attr_obj_fs_dir_v1_get(&dir));
    a_.u.obj.fs_dir.v1 = dir;
    a_.u.obj.fs_dir_vers = 1;
    EXPECT_EQ(ORV_E_SM_ATTR_DAMAGED, orv_sm_attr_set_check_attrs_are_set(&a_, &spec_));
    spec_.u.obj.fs_dir = 0;
    // Asks for 0x7 where 0x3 is held, which leaves the 0x4 named in the log.
    spec_.u.obj.common = 0x7;
    orv_test_log_capture cap;
    orv_stor_obj_id_t id{};
    EXPECT_EQ(ORV_E_SM_ATTR_MISSING,
              orv_sm_attr_set_check_attrs_are_set_log(ORV_LOG_ERR, 0, "pre: ", nullptr, &id, "post: ", &a_, &spec_));
    const std::string log = logged(cap);
    EXPECT_NE(std::string::npos, log.find("pre: object ")) << log;
    EXPECT_NE(std::string::npos, log.find("post: attr type \"obj\" group \"common\" attrs 0x4 are missing")) << log;
    spec_.u.obj.common = 0;
    // The list group has no test for being set, so asking for it gives a status of its own and not
    // the missing one.
    spec_.u.obj.fs_ace = 1;
    EXPECT_EQ(ORV_E_SM_ATTR_NO_IS_SET, orv_sm_attr_set_check_attrs_are_set(&a_, &spec_));
    spec_.type = ORV_STOR_OBJ_TYPE_GCO;
    EXPECT_EQ(ORV_E_SM_ATTR_SPEC_TYPE, orv_sm_attr_set_check_attrs_are_set(&a_, &spec_));
    EXPECT_EQ(ORV_OK, orv_sm_attr_set_check_attrs_are_set(&a_, nullptr));
}

TEST_F(SmAttrOps, CopyAndAppend)
{
    /* copy into a set of another kind frees its groups first */
    orv_sm_attr_gco_shadow_v1_t *sh = nullptr;
    // b_ takes over this record. The copy has to free it while the old type is still known, since
    // the type tells which groups a set has.
    ASSERT_EQ(ORV_OK, orv_sm_attr_gco_shadow_v1_get(&sh));
    b_.type = ORV_STOR_OBJ_TYPE_GCO;
    b_.u.gco.shadow.v1 = sh;
    b_.u.gco.shadow_vers = 1;
    add_obj_common(&a_, 0x8, 0x8)->rsrc_length = 4096;
    add_list(&a_, "fs_ace", {1, 2}, {1, 0});
    // copy takes the source first and the destination second; append below takes them the other
    // way round.
    ASSERT_EQ(ORV_OK, orv_sm_attr_set_copy(&a_, &b_));
    EXPECT_EQ(ORV_STOR_OBJ_TYPE_OBJ, b_.type);
    EXPECT_EQ(4096u, b_.u.obj.common.v1->rsrc_length);
    // A shared record would be freed twice, once with each set.
    EXPECT_NE(a_.u.obj.common.v1, b_.u.obj.common.v1);
    EXPECT_EQ("1,2", indexes(b_.u.obj.fs_ace.v1));

    /* append of another kind, then a merge that gains valid bits only */
    orv_sm_attr_set_t gco;
    orv_sm_attr_set_init(&gco);
    ASSERT_EQ(ORV_OK, orv_sm_attr_gco_shadow_v1_get(&sh));
    gco.type = ORV_STOR_OBJ_TYPE_GCO;
    gco.u.gco.shadow.v1 = sh;
    gco.u.gco.shadow_vers = 1;
    // append does not take over its source, whether it succeeds or fails, so the test frees gco
    // and later src itself.
    EXPECT_EQ(ORV_E_SM_ATTR_SETS_INCOMPATIBLE, orv_sm_attr_set_append(&b_, &gco));
    orv_sm_attr_set_free(&gco);

    orv_sm_attr_set_t src;
    orv_sm_attr_set_init(&src);
    orv_sm_attr_obj_common_v1_t *c = add_obj_common(&src, 0x8, 0x8);
    c->rsrc_length = 8192;
    // Takes attribute 3 away from the destination, so that append has to supply it: valid becomes
    // 0x1 | 0x8 = 0x9 and the value goes from 4096 to 8192.
    b_.u.obj.common.v1->valid_attrs = 0x1;
    b_.u.obj.common.v1->mod_attrs = 0;
    add_obj_fs_obj(&src, 0x1, 1)->link_count = 3;
    ASSERT_EQ(ORV_OK, orv_sm_attr_set_append(&b_, &src));
    EXPECT_EQ(0x9u, b_.u.obj.common.v1->valid_attrs);
    EXPECT_EQ(0u, b_.u.obj.common.v1->mod_attrs) << "a merge takes no modified marks";
    EXPECT_EQ(8192u, b_.u.obj.common.v1->rsrc_length);
    ASSERT_NE(nullptr, b_.u.obj.fs_obj.v1) << "a group the destination lacks is copied whole";
    EXPECT_EQ(1u, b_.u.obj.fs_obj.v1->valid_attrs);

    orv_sm_attr_set_t empty;
    orv_sm_attr_set_init(&empty);
    ASSERT_EQ(ORV_OK, orv_sm_attr_set_append(&empty, &src));
    EXPECT_EQ(ORV_STOR_OBJ_TYPE_OBJ, empty.type);
    EXPECT_EQ(8192u, empty.u.obj.common.v1->rsrc_length);
    orv_sm_attr_set_free(&empty);
    src.u.obj.agg_vers = 3;
    // The destination is freed before the copying fails, so its former contents are lost on error.
    EXPECT_EQ(ORV_E_SM_ATTR_VERSION, orv_sm_attr_set_copy(&src, &b_));
    EXPECT_EQ(nullptr, b_.u.obj.common.v1) << "a failed copy leaves the destination freed";
    src.u.obj.agg_vers = 0;
    orv_sm_attr_set_free(&src);
}

TEST_F(SmAttrOps, TrimToARequest)
{
    orv_sm_attr_gco_common_v1_t *c = nullptr;
    orv_sm_attr_gco_fs_v1_t *fs = nullptr;
    ASSERT_EQ(ORV_OK, orv_sm_attr_gco_common_v1_get(&c));
    ASSERT_EQ(ORV_OK, orv_sm_attr_gco_fs_v1_get(&fs));
    a_.type = ORV_STOR_OBJ_TYPE_GCO;
    a_.u.gco.common.v1 = c;
    a_.u.gco.common_vers = 1;
    a_.u.gco.fs.v1 = fs;
    a_.u.gco.fs_vers = 1;
    c->valid_attrs = 0x60;
    c->rsrc_grp_quota = 11;     /* attribute 5 */
    c->rsrc_capacity_used = 12; /* attribute 6 */
    spec_.type = ORV_STOR_OBJ_TYPE_GCO;
    spec_.u.gco.common_max_vers = 1;
    spec_.u.gco.common = 0x20;
    // Trimming works in place: 0x60 & 0x20 keeps attribute 5, and attribute 6 loses its value as
    // well as its bit. The request names no fs attributes, so that record is given back and the
    // local fs must not be used again.
    ASSERT_EQ(ORV_OK, orv_sm_attr_trim_attrset(&a_, &spec_));
    EXPECT_EQ(0x20u, c->valid_attrs);
    EXPECT_EQ(11u, c->rsrc_grp_quota);
    EXPECT_EQ(0u, c->rsrc_capacity_used);
    EXPECT_EQ(0, a_.u.gco.fs_vers);
    EXPECT_EQ(nullptr, a_.u.gco.fs.v1);

    ASSERT_EQ(ORV_OK, orv_sm_attr_gco_shadow_v1_get(&a_.u.gco.shadow.v1));
    a_.u.gco.shadow_vers = 1;
    // A null request keeps nothing: the groups go and the type is reset, so c is no longer valid
    // after this.
    ASSERT_EQ(ORV_OK, orv_sm_attr_trim_attrset(&a_, nullptr));
    EXPECT_EQ(ORV_STOR_OBJ_TYPE_NONE, a_.type);
    a_.type = ORV_STOR_OBJ_TYPE_GCO;
    // The type is back but the groups are gone, so the requested common attribute is not there to
    // keep.
    EXPECT_EQ(ORV_E_SM_ATTR_MISSING, orv_sm_attr_trim_attrset(&a_, &spec_));

    add_obj_common(&b_, 1);
    spec_.type = ORV_STOR_OBJ_TYPE_OBJ;
    spec_.u.obj.common = 1;
    EXPECT_EQ(ORV_E_INVAL, orv_sm_attr_trim_attrset(&b_, &spec_)) << "object sets are not trimmed";
}

TEST_F(SmAttrOps, Requests)
{
    add_obj_common(&a_, 0x258);
    add_list(&a_, "fs_ace", {1});
    ASSERT_EQ(ORV_OK, orv_sm_attr_sm_attr_set_to_attr_spec(&a_, &spec_));
    EXPECT_EQ(ORV_STOR_OBJ_TYPE_OBJ, spec_.type);
    EXPECT_EQ(1, spec_.u.obj.common_max_vers);
    EXPECT_EQ(0x258u, spec_.u.obj.common);
    EXPECT_EQ(0, spec_.u.obj.fs_ace_max_vers) << "lists are not requested";

    orv_uint8_t shadow_vers = 9;
    orv_stor_attr_mask_t shadow = 9;
    // Attributes with a shadow counterpart move over: the four bits 3, 4, 6 and 9 of 0x258 leave
    // the common mask, and the shadow mask comes out with bits 0, 1, 3 and 5, which is 0x2b.
    ASSERT_EQ(ORV_OK, orv_sm_attr_spec_common_to_shadow(1, &spec_.u.obj.common, &shadow_vers, &shadow));
    EXPECT_EQ(0u, spec_.u.obj.common);
    EXPECT_EQ(0x2bu, shadow);
    EXPECT_EQ(1, shadow_vers);
    orv_stor_attr_mask_t common = 0x1;
    // Attribute 0 has no counterpart and stays. The shadow outputs are overwritten, not added to:
    // 0x2b and version 1 from the call before become 0.
    ASSERT_EQ(ORV_OK, orv_sm_attr_spec_common_to_shadow(1, &common, &shadow_vers, &shadow));
    EXPECT_EQ(0x1u, common);
    EXPECT_EQ(0u, shadow);
    EXPECT_EQ(0, shadow_vers);
    EXPECT_EQ(ORV_E_INVAL, orv_sm_attr_spec_common_to_shadow(1, nullptr, &shadow_vers, &shadow));

    orv_sm_attr_spec_t other;
    orv_sm_attr_spec_init(&other);
    other.type = ORV_STOR_OBJ_TYPE_OBJ;
    other.u.obj.common_max_vers = 2;
    other.u.obj.common = 0x4;
    spec_.u.obj.common = 0x1;
    // Versions combine by the larger, 1 and 2 giving 2, and masks by OR, 0x1 and 0x4 giving 0x5.
    ASSERT_EQ(ORV_OK, orv_sm_attr_spec_orequals(&spec_, &other));
    EXPECT_EQ(2, spec_.u.obj.common_max_vers);
    EXPECT_EQ(0x5u, spec_.u.obj.common);
    other.type = ORV_STOR_OBJ_TYPE_DCO;
    EXPECT_EQ(ORV_E_SM_ATTR_SETS_INCOMPATIBLE, orv_sm_attr_spec_orequals(&spec_, &other));
    orv_sm_attr_spec_t none;
    orv_sm_attr_spec_init(&none);
    // A request without a type takes the other one whole, and memcmp holds it to a byte-for-byte
    // copy.
    ASSERT_EQ(ORV_OK, orv_sm_attr_spec_orequals(&none, &other));
    EXPECT_EQ(0, memcmp(&none, &other, sizeof(none)));
}

} // namespace orv_sm_attr_ops_test
