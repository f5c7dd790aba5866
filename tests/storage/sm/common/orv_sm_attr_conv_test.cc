/* Attribute sets to and from the storage attribute sets of the wire. */
#include <gtest/gtest.h>
#include <string.h>

#include "common/orv_codec.h"
#include "common/orv_error.h"
#include "storage/sm/common/orv_sm_attr_conv.h"
#include "tests/storage/sm/common/orv_sm_attr_test_util.h"

namespace orv_sm_attr_conv_test {

using namespace orv_test_sm_attr;

// Holds both ends of a conversion: set_ goes out into stor_, and back_ is what comes in again. The
// two attribute sets own their records; stor_ and lists_ only point at them, so they are not
// freed.
class SmAttrConv : public SmAttr {
protected:
    void SetUp() override
    {
        SmAttr::SetUp();
        orv_sm_attr_set_init(&set_);
        orv_sm_attr_set_init(&back_);
        orv_sm_attr_spec_init(&spec_);
        // Filling the outputs with 0xee makes the zero checks mean something: an absent group
        // reads as type 0 only if the conversion wrote it.
        memset(&lists_, 0xee, sizeof(lists_));
        memset(&stor_, 0xee, sizeof(stor_));
    }
    void TearDown() override
    {
        orv_sm_attr_set_free(&set_);
        orv_sm_attr_set_free(&back_);
        SmAttr::TearDown();
    }
    orv_sm_attr_set_t set_, back_;
    orv_sm_attr_spec_t spec_;
    // List groups in stor_ point at headers kept here, so lists_ must outlive every use of stor_.
    orv_sm_attr_stor_lists_t lists_;
    orv_stor_attr_set_v1_t stor_;
};

TEST_F(SmAttrConv, ASetGoesOutAsAViewOfItsRecords)
{
    orv_sm_attr_obj_common_v1_t *c = add_obj_common(&set_, 0x9);
    orv_dynamic_array_t *map = add_list(&set_, "sm_map", {2, 3, 4});
    add_list(&set_, "fs_ace", {});
    ASSERT_EQ(ORV_OK, orv_sm_attr_sm_attr_set_to_stor_attr_set(0, &set_, nullptr, &stor_, &lists_));
    const orv_stor_attr_set_obj_t &o = stor_.u.obj;
    EXPECT_EQ(ORV_STOR_OBJ_TYPE_OBJ, stor_.type);
    EXPECT_EQ(1, o.common.type);
    EXPECT_EQ(1u, o.common.u.v1.size);
    // Nothing is copied on the way out, so stor_ is good only while the records of set_ stay in
    // place.
    EXPECT_EQ(c, o.common.u.v1.data) << "the set's own record";
    EXPECT_EQ(1, o.sm_map.type);
    // A list needs one more step than a record: its header is built in lists_, while the entries
    // stay in the set's own array.
    ASSERT_EQ(&lists_.map.sm_map, o.sm_map.u.v1.data);
    EXPECT_EQ(3u, lists_.map.sm_map.attrs.size);
    EXPECT_EQ(map->items, lists_.map.sm_map.attrs.data);
    EXPECT_EQ(0, o.fs_ace.type) << "an empty list does not go";
    EXPECT_EQ(0u, o.fs_ace.u.v0);
    EXPECT_EQ(0, o.agg.type);
    EXPECT_EQ(0, o.reserved7.type);

    /* with a request: common at its maximum version, whole; no map */
    spec_.type = ORV_STOR_OBJ_TYPE_OBJ;
    // The group goes out labelled with the requested maximum, 2, although the same record went out
    // as version 1 without a request.
    spec_.u.obj.common_max_vers = 2;
    // The mask only chooses the group. The record still goes whole, with valid_attrs 0x9 and not
    // 0x1.
    spec_.u.obj.common = 0x1;
    // A full mask does not bring the map out by itself; only common has been given a maximum
    // version.
    spec_.u.obj.sm_map = 0xffffffff;
    ASSERT_EQ(ORV_OK, orv_sm_attr_sm_attr_set_to_stor_attr_set(0, &set_, &spec_, &stor_, &lists_));
    EXPECT_EQ(2, o.common.type);
    EXPECT_EQ(c, o.common.u.v1.data);
    EXPECT_EQ(0x9u, o.common.u.v1.data->valid_attrs);
    EXPECT_EQ(0, o.sm_map.type);

    // The request must be of the same kind as the set, here an object set against a GCO request.
    spec_.type = ORV_STOR_OBJ_TYPE_GCO;
    EXPECT_EQ(ORV_E_SM_ATTR_SPEC_TYPE, orv_sm_attr_sm_attr_set_to_stor_attr_set(0, &set_, &spec_, &stor_, &lists_));
    orv_sm_attr_set_t none;
    orv_sm_attr_set_init(&none);
    EXPECT_EQ(ORV_E_SM_ATTR_SPEC_TYPE, orv_sm_attr_sm_attr_set_to_stor_attr_set(0, &none, &spec_, &stor_, &lists_))
        << "the kinds are compared before an empty set is seen";
    // A request of kind NONE is the exception to the kind check: it succeeds against an object set
    // and yields an empty storage set.
    spec_.type = ORV_STOR_OBJ_TYPE_NONE;
    ASSERT_EQ(ORV_OK, orv_sm_attr_sm_attr_set_to_stor_attr_set(0, &set_, &spec_, &stor_, &lists_));
    EXPECT_EQ(0, stor_.type) << "a request of nothing sends nothing";
    // The first argument is checked too: 2 is refused, while 0 and 1 are both used in these tests.
    EXPECT_EQ(ORV_E_INVAL, orv_sm_attr_sm_attr_set_to_stor_attr_set(2, &set_, nullptr, &stor_, &lists_));
    orv_sm_attr_obj_shadow_v1_t v2_record{};
    // The set borrows a record on the stack just for this call, to reach the version check.
    set_.u.obj.shadow.v1 = &v2_record;
    set_.u.obj.shadow_vers = 2;
    EXPECT_EQ(ORV_E_SM_ATTR_VERSION, orv_sm_attr_sm_attr_set_to_stor_attr_set(0, &set_, nullptr, &stor_, &lists_));
    // Version and pointer must be cleared again before TearDown, or the set would be freed with a
    // stack record in it.
    set_.u.obj.shadow_vers = 0;
    set_.u.obj.shadow.v1 = nullptr;
    // A null set is taken as an empty one, and type 0 must replace whatever the earlier calls left
    // in stor_.
    ASSERT_EQ(ORV_OK, orv_sm_attr_sm_attr_set_to_stor_attr_set(1, nullptr, nullptr, &stor_, &lists_));
    EXPECT_EQ(0, stor_.type);
}

// Going out also writes to the source: kind fields whose valid bit is off are set to 0 in the
// set's own records, which is why the checks read fs and agg and not stor_.
TEST_F(SmAttrConv, UnusedKindsAreZeroedWhateverTheRequest)
{
    // This mask covers pgroup but not owner, so 4 stays and 3 is cleared.
    orv_sm_attr_obj_fs_obj_v1_t *fs = add_obj_fs_obj(&set_, 0x1 | 0x20);
    fs->owner.type = 3;
    fs->pgroup.type = 4;
    orv_sm_attr_obj_agg_v1_t *agg = nullptr;
    ASSERT_EQ(ORV_OK, orv_sm_attr_obj_agg_v1_get(&agg));
    agg->layout_info.type = 5;
    // Once attached, the record belongs to set_ and is freed with it in TearDown.
    set_.u.obj.agg.v1 = agg;
    set_.u.obj.agg_vers = 1;
    spec_.type = ORV_STOR_OBJ_TYPE_OBJ; /* selects nothing */
    spec_.u.obj.common_max_vers = 1;
    // Only common is requested, yet fs_obj and agg are cleaned as well, so the cleaning does not
    // depend on which groups are sent.
    spec_.u.obj.common = 1;
    ASSERT_EQ(ORV_OK, orv_sm_attr_sm_attr_set_to_stor_attr_set(0, &set_, &spec_, &stor_, &lists_));
    EXPECT_EQ(0, fs->owner.type) << "OWNER not valid";
    EXPECT_EQ(4, fs->pgroup.type) << "PGROUP valid";
    EXPECT_EQ(0, agg->layout_info.type);
}

TEST_F(SmAttrConv, AStorageSetComesInAsOwnedCopies)
{
    add_obj_common(&set_, 0x9)->rsrc_length = 77;
    add_list(&set_, "fs_ace", {1, 2}, {0, 1});
    add_list(&set_, "fs_parent_info", {1}, {0});
    ASSERT_EQ(ORV_OK, orv_sm_attr_sm_attr_set_to_stor_attr_set(0, &set_, nullptr, &stor_, &lists_));
    /* the set it lands in had groups of another kind */
    orv_sm_attr_gco_fs_v1_t *old = nullptr;
    // The old group is handed over to back_ and not freed by the test. The conversion has to
    // change the kind of the set from GCO to object with that group still in it.
    ASSERT_EQ(ORV_OK, orv_sm_attr_gco_fs_v1_get(&old));
    back_.type = ORV_STOR_OBJ_TYPE_GCO;
    back_.u.gco.fs.v1 = old;
    back_.u.gco.fs_vers = 1;
    ASSERT_EQ(ORV_OK, orv_sm_attr_stor_attr_set_to_sm_attr_set(0, &stor_, nullptr, &back_));
    EXPECT_EQ(ORV_STOR_OBJ_TYPE_OBJ, back_.type);
    ASSERT_NE(nullptr, back_.u.obj.common.v1);
    // Coming in copies, unlike going out: back_ must not share records with the set behind stor_.
    EXPECT_NE(set_.u.obj.common.v1, back_.u.obj.common.v1);
    EXPECT_EQ(77u, back_.u.obj.common.v1->rsrc_length);
    EXPECT_EQ(0x9u, back_.u.obj.common.v1->valid_attrs);
    EXPECT_EQ("1,2", indexes(back_.u.obj.fs_ace.v1));
    // The list flag is worked out from the entries: one marked entry, as in {0,1}, marks the whole
    // list, and {0} leaves it at 0.
    EXPECT_EQ(ORV_SM_ATTR_LIST_MODIFIED, back_.u.obj.fs_ace.v1->user_flags) << "flags {0,1}";
    EXPECT_EQ(0, back_.u.obj.fs_parent_info.v1->user_flags) << "flags {0}";

    /* again into the same set: records reused; an empty list removes the group */
    orv_sm_attr_obj_common_v1_t *kept = back_.u.obj.common.v1;
    // An emptied list is left out on the way out, so the empty version-1 list has to be put into
    // stor_ by hand, after the conversion that would overwrite it.
    set_.u.obj.fs_ace.v1->n_used = 0;
    ASSERT_EQ(ORV_OK, orv_sm_attr_sm_attr_set_to_stor_attr_set(0, &set_, nullptr, &stor_, &lists_));
    stor_.u.obj.fs_ace.type = 1; /* a version-1 list of no entries */
    lists_.fs_ace.attrs.size = 0;
    stor_.u.obj.fs_ace.u.v1 = {1, &lists_.fs_ace};
    ASSERT_EQ(ORV_OK, orv_sm_attr_stor_attr_set_to_sm_attr_set(0, &stor_, nullptr, &back_));
    // The same address shows that the record was filled again in place and not replaced.
    EXPECT_EQ(kept, back_.u.obj.common.v1);
    EXPECT_EQ(0, back_.u.obj.fs_ace_vers);
    EXPECT_EQ(nullptr, back_.u.obj.fs_ace.v1);

    /* a version this build does not know */
    stor_.u.obj.common.type = 2;
    // With 0 as the first argument version 2 is an error; with 1, below, the group is accepted and
    // stored as version 1.
    EXPECT_EQ(ORV_E_SM_ATTR_VERSION, orv_sm_attr_stor_attr_set_to_sm_attr_set(0, &stor_, nullptr, &back_));
    // Clearing the length first proves that the 77 comes from this call and not from the earlier
    // copy.
    back_.u.obj.common.v1->rsrc_length = 0;
    ASSERT_EQ(ORV_OK, orv_sm_attr_stor_attr_set_to_sm_attr_set(1, &stor_, nullptr, &back_));
    EXPECT_EQ(1, back_.u.obj.common_vers);
    EXPECT_EQ(77u, back_.u.obj.common.v1->rsrc_length);

    /* a storage set of no kind empties the set */
    orv_stor_attr_set_v1_t none;
    memset(&none, 0, sizeof(none));
    ASSERT_EQ(ORV_OK, orv_sm_attr_stor_attr_set_to_sm_attr_set(0, &none, nullptr, &back_));
    // The set keeps its kind; only its groups go.
    EXPECT_EQ(ORV_STOR_OBJ_TYPE_OBJ, back_.type);
    EXPECT_EQ(nullptr, back_.u.obj.common.v1);
    EXPECT_EQ(0, back_.u.obj.common_vers);
}

/* A set goes out, is encoded and decoded as a message would be, and comes
 * back the same. */
TEST_F(SmAttrConv, RoundTripOverTheWire)
{
    add_obj_common(&set_, 0x9)->rsrc_length = 1234;
    add_obj_fs_obj(&set_, 0x31)->link_count = 2;
    add_list(&set_, "sm_map", {2, 5}, {1, 0});
    ASSERT_EQ(ORV_OK, orv_sm_attr_sm_attr_set_to_stor_attr_set(0, &set_, nullptr, &stor_, &lists_));
    orv_otw_t *bytes = nullptr;
    size_t n = 0;
    ASSERT_EQ(ORV_OK, orv_codec_encode(&orv_stor_attr_set_v1_t_codec_desc, &stor_, &bytes, &n));
    orv_stor_attr_set_v1_t decoded;
    void *block = nullptr;
    size_t block_size = 0;
    ASSERT_EQ(ORV_OK, orv_codec_decode(&orv_stor_attr_set_v1_t_codec_desc, bytes, bytes + n, &decoded, &block,
                                       &block_size, nullptr));
    // The conversion copies out of the decoded set, so it has to run before the decode block is
    // freed. The checks after both frees then read only what back_ owns.
    ASSERT_EQ(ORV_OK, orv_sm_attr_stor_attr_set_to_sm_attr_set(1, &decoded, nullptr, &back_));
    // The block may be null, and it goes back to the codec's pool while the encoded bytes go back
    // to the main pool.
    if (block != nullptr)
        orv_free(block, block_size, orv_codec_pool(&orv_stor_attr_set_v1_t_codec_desc));
    orv_free(bytes, n, ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_EQ(0x9u, back_.u.obj.common.v1->valid_attrs);
    EXPECT_EQ(1234u, back_.u.obj.common.v1->rsrc_length);
    EXPECT_EQ(2u, back_.u.obj.fs_obj.v1->link_count);
    EXPECT_EQ("2,5", indexes(back_.u.obj.sm_map.v1));
    // Entry flags cross the wire too, in the order of the entries.
    EXPECT_EQ("1,0", flags(back_.u.obj.sm_map.v1));
    EXPECT_EQ(0, back_.u.obj.agg_vers);
}

TEST_F(SmAttrConv, ExtendedSets)
{
    // These sets are local, so the test frees them itself; the fixture's TearDown does not know
    // them.
    orv_sm_ext_attr_set_t ext, back;
    orv_sm_ext_attr_set_init(&ext);
    orv_sm_ext_attr_set_init(&back);
    add_obj_common(&ext.data_set, 0x8)->rsrc_length = 5;
    // All ones against 5 would show up data and mask being swapped.
    add_obj_common(&ext.mask_set, 0x8)->rsrc_length = ~0ull;
    orv_stor_ext_attr_set_t stor;
    // One set of list headers for each half, data and mask.
    orv_sm_attr_stor_lists_t lists[2];
    ASSERT_EQ(ORV_OK, orv_sm_attr_sm_ext_attr_set_to_stor_ext_attr_set(0, &ext, nullptr, &stor, lists));
    ASSERT_EQ(ORV_OK, orv_sm_attr_stor_ext_attr_set_to_sm_ext_attr_set(0, &stor, nullptr, &back));
    EXPECT_EQ(5u, back.data_set.u.obj.common.v1->rsrc_length);
    EXPECT_EQ(~0ull, back.mask_set.u.obj.common.v1->rsrc_length);
    // stor still describes the first conversion, so a null source must actively reset both halves
    // to type 0.
    ASSERT_EQ(ORV_OK, orv_sm_attr_sm_ext_attr_set_to_stor_ext_attr_set(0, nullptr, nullptr, &stor, lists));
    EXPECT_EQ(0, stor.data_set.type);
    EXPECT_EQ(0, stor.mask_set.type);
    orv_sm_ext_attr_set_free(&ext);
    orv_sm_ext_attr_set_free(&back);
}

} // namespace orv_sm_attr_conv_test
