/* Storage-manager common: RAID geometry, layout checks, availability
 * states, device ids and the module's start. */
#include <gtest/gtest.h>
#include <string.h>

#include "common/orv_freelist.h"
#include "common/orv_mgr_parse.h"
#include "storage/common/orv_storage_common.h"
#include "storage/sm/common/orv_sm_common.h"

namespace {

// Fills the grouped RAIDN arm whatever the type is. The tests also read counts and stripe units
// for RAID0, RAID1 and RAID5 headers built here, so they depend on those arms having the same
// fields in the same place. The memset comes first so that bytes not set below read as zero.
orv_agg_layout_hdr_t hdr(orv_agg_type_t type, orv_uint16_t n = 0, orv_uint16_t rg_width = 0,
                         orv_uint8_t max_faults = 0, orv_uint8_t encoding = 0)
{
    orv_agg_layout_hdr_t h;
    memset(&h, 0, sizeof(h));
    h.type = type;
    h.hdr.grp_raidn_left.num_comps = n;
    h.hdr.grp_raidn_left.stripe_unit = 65536;
    h.hdr.grp_raidn_left.rg_width = rg_width;
    h.hdr.grp_raidn_left.rg_depth = 9;
    h.hdr.grp_raidn_left.max_faults = max_faults;
    h.hdr.grp_raidn_left.encoding = encoding;
    return h;
}

TEST(SmGeometry, RaidGroupWidth)
{
    // The expected width is the smallest one from lo to hi that divides n evenly, and lo when none
    // does. For 12 that is 3 although 6 divides it too, 10 passes over 3 and 4 to reach 5, and 7
    // falls back to 2. The range 7 to 4 is empty and so gives lo as well.
    struct {
        orv_uint32_t n, lo, hi, want;
    } cases[] = {
        {10, 3, 5, 5}, {12, 3, 6, 3}, {7, 2, 4, 2}, {5, 6, 8, 6}, {20, 7, 4, 7},
        {10, 0, 5, 0}, /* min_width 0 refused: no division by zero */
        {0, 0, 0, 0},  {9, 1, 1, 1},
    };
    for (auto &c : cases) {
        EXPECT_EQ(orv_sm_common_raid_group_width(c.n, c.lo, c.hi), c.want) << c.n << " " << c.lo << " " << c.hi;
    }
}

TEST(SmGeometry, VerifyLayoutArgs)
{
    // The RAIDN rows sit on both sides of each limit. With two parities a width of 257 passes and
    // 258 does not, a width of 2 leaves no data component, and 2 components cannot fill a group of
    // 10. One fault, or encoding 2, is refused even when the widths are fine.
    struct {
        orv_agg_layout_hdr_t h;
        orv_status_t want;
    } cases[] = {
        {hdr(9), ORV_E_SM_AGG_TYPE_UNSUPPORTED},
        {hdr(ORV_AGG_TYPE_NULL), ORV_E_SM_AGG_TYPE_INVALID},
        {hdr(ORV_AGG_TYPE_SIMPLE), ORV_OK},
        {hdr(ORV_AGG_TYPE_RAID0, 1), ORV_OK},
        {hdr(ORV_AGG_TYPE_RAID1, 1), ORV_E_SM_LAYOUT_POLICY_INVALID},
        {hdr(ORV_AGG_TYPE_RAID1, 2), ORV_OK},
        {hdr(ORV_AGG_TYPE_RAID1, 0), ORV_E_SM_LAYOUT_POLICY_INVALID}, /* a mirror of nothing */
        {hdr(ORV_AGG_TYPE_RAID5_LEFT, 1), ORV_E_SM_LAYOUT_POLICY_INVALID},
        {hdr(ORV_AGG_TYPE_POLICY_RAID5_LEFT), ORV_OK},
        {hdr(ORV_AGG_TYPE_GRP_RAID5_LEFT, 8, 1), ORV_E_SM_LAYOUT_POLICY_INVALID},
        {hdr(ORV_AGG_TYPE_GRP_RAID5_LEFT, 8, 4), ORV_OK},
        {hdr(ORV_AGG_TYPE_GRP_RAIDN_LEFT, 3, 3, 2), ORV_OK},
        {hdr(ORV_AGG_TYPE_GRP_RAIDN_LEFT, 300, 257, 2), ORV_OK},
        {hdr(ORV_AGG_TYPE_GRP_RAIDN_LEFT, 300, 258, 2), ORV_E_SM_LAYOUT_POLICY_INVALID},
        {hdr(ORV_AGG_TYPE_GRP_RAIDN_LEFT, 300, 10, 1), ORV_E_SM_LAYOUT_POLICY_INVALID},
        {hdr(ORV_AGG_TYPE_GRP_RAIDN_LEFT, 300, 10, 2, 2), ORV_E_SM_LAYOUT_POLICY_INVALID},
        {hdr(ORV_AGG_TYPE_GRP_RAIDN_LEFT, 2, 10, 2), ORV_E_SM_LAYOUT_POLICY_INVALID},
        {hdr(ORV_AGG_TYPE_GRP_RAIDN_LEFT, 30, 2, 2), ORV_E_SM_LAYOUT_POLICY_INVALID},
    };
    int i = 0;
    for (auto &c : cases)
        EXPECT_EQ(orv_sm_common_verify_layout_args(&c.h), c.want) << "case " << i++;
}

TEST(SmGeometry, HeaderReaders)
{
    // The value 77 marks the output, so a reader that fails must leave it as it was.
    orv_uint16_t v = 77;
    // The count of 5 is there to be ignored: the policy type reports 0 components, and the simple
    // type below reports 1.
    orv_agg_layout_hdr_t h = hdr(ORV_AGG_TYPE_POLICY_RAID5_LEFT, 5);
    ASSERT_EQ(orv_sm_common_layout_to_num_comps(&h, &v), ORV_OK);
    EXPECT_EQ(v, 0);
    h = hdr(ORV_AGG_TYPE_SIMPLE, 5);
    ASSERT_EQ(orv_sm_common_layout_to_num_comps(&h, &v), ORV_OK);
    EXPECT_EQ(v, 1);
    h = hdr(ORV_AGG_TYPE_NULL);
    v = 77;
    EXPECT_EQ(orv_sm_common_layout_to_num_comps(&h, &v), ORV_E_SM_LAYOUT_POLICY_INVALID);
    EXPECT_EQ(v, 77);

    h = hdr(ORV_AGG_TYPE_GRP_RAIDN_LEFT, 12, 6);
    ASSERT_EQ(orv_sm_common_get_raid_group_size(&h, &v), ORV_OK);
    EXPECT_EQ(v, 6);
    ASSERT_EQ(orv_sm_common_get_raid_group_depth(&h, &v), ORV_OK);
    EXPECT_EQ(v, 9);
    EXPECT_TRUE(orv_sm_common_is_group_raid(&h));
    // An ungrouped stripe counts as a single group of all its components, so the size is the
    // component count, 4. It has no depth, though the header holds 9.
    h = hdr(ORV_AGG_TYPE_RAID0, 4);
    ASSERT_EQ(orv_sm_common_get_raid_group_size(&h, &v), ORV_OK);
    EXPECT_EQ(v, 4);
    v = 77;
    EXPECT_EQ(orv_sm_common_get_raid_group_depth(&h, &v), 7);
    EXPECT_EQ(v, 77);
    EXPECT_FALSE(orv_sm_common_is_group_raid(&h));

    orv_uint32_t su = 0;
    ASSERT_EQ(orv_sm_common_get_stripe_unit_size(&h, &su), ORV_OK);
    EXPECT_EQ(su, 65536u);
    // A mirror has no stripe unit, so the call fails even though the helper stored 65536 in the
    // header.
    h = hdr(ORV_AGG_TYPE_RAID1, 3);
    EXPECT_EQ(orv_sm_common_get_stripe_unit_size(&h, &su), ORV_E_SM_LAYOUT_POLICY_INVALID);

    // A mirror of 3 survives 2 losses, and a mirror of 0 must give 0, not wrap below zero. Only
    // the RAIDN type takes the number from the header's max_faults. Type 12 is not a known layout
    // and tolerates none.
    struct {
        orv_agg_layout_hdr_t h;
        orv_uint32_t want;
    } faults[] = {
        {hdr(ORV_AGG_TYPE_RAID1, 3), 2},          {hdr(ORV_AGG_TYPE_RAID1, 0), 0},
        {hdr(ORV_AGG_TYPE_RAID0, 3), 0},          {hdr(ORV_AGG_TYPE_RAID5_LEFT, 5), 1},
        {hdr(ORV_AGG_TYPE_GRP_RAID5_LEFT, 8), 1}, {hdr(ORV_AGG_TYPE_GRP_RAIDN_LEFT, 8, 4, 2), 2},
        {hdr(12), 0},
    };
    for (auto &f : faults) {
        // No row expects 99, so a type for which nothing is written fails here, including those
        // whose answer is 0.
        orv_uint32_t mf = 99;
        orv_sm_common_obj_get_max_faults(&f.h, &mf);
        EXPECT_EQ(mf, f.want) << (int)f.h.type;
    }
}

TEST(SmGeometry, StatesAndNames)
{
    // Brick states 0 and 14 have no mapping of their own and come out as 3, the same result as 7
    // and 8.
    struct {
        orv_brick_state_t in;
        orv_sm_dev_avail_state_t out;
    } cases[] = {{6, 1}, {7, 3}, {8, 3}, {9, 4}, {0, 3}, {14, 3}};
    for (auto &c : cases)
        EXPECT_EQ(orv_sm_common_brick_state_to_dev_avail_state(c.in), c.out) << c.in;
    // The name lookup is bounded at both ends: 0 and the first value past DEAD each give a fixed
    // text.
    EXPECT_STREQ(orv_sm_dev_avail_state_string(0), "(NULL)");
    EXPECT_STREQ(orv_sm_dev_avail_state_string(4), "DEAD");
    EXPECT_STREQ(orv_sm_dev_avail_state_string(5), "(unknown)");
}

TEST(SmGeometry, DeviceIds)
{
    orv_brick_serial_t serial;
    memset(serial, 0, sizeof(serial));
    // The digits are read as hexadecimal, so this serial becomes 0xabcd in the OSD id below. The
    // memset has already cleared whatever follows the text.
    strcpy((char *)serial, "0000000000abcd");
    orv_stor_dev_id_t id = 5;
    EXPECT_EQ(orv_sm_common_brick_serial_to_osd_id(&serial, ORV_BRICK_TYPE_MGR, &id), ORV_E_SM_MGR_ID_NOT_OSD);
    ASSERT_EQ(orv_sm_common_brick_serial_to_osd_id(&serial, ORV_BRICK_TYPE_OSD, &id), ORV_OK);
    EXPECT_EQ(id, orv_mgr_id_make(ORV_MGR_TYPE_OBSD, 0xabcd));

    char buf[256];
    orv_sm_common_dev_id_arr_to_string(nullptr, 0, buf, sizeof(buf));
    EXPECT_STREQ(buf, "(null orv_mgr_id_t)");
    orv_stor_dev_id_t ids[3] = {id, id, id};
    // Eight bytes hold seven characters and the terminator, so even the error text is cut short.
    char small[8];
    orv_sm_common_dev_id_arr_to_string(ids, 3, small, sizeof(small));
    EXPECT_STREQ(small, "(err: s");
    /* A buffer of size 0 is not written (nor the byte before it). */
    char guard[4] = {'a', 'b', 'c', 'd'};
    orv_sm_common_dev_id_arr_to_string(ids, 3, guard + 2, 0);
    EXPECT_EQ(memcmp(guard, "abcd", 4), 0);
    orv_sm_common_dev_id_arr_to_string(ids, 3, buf, sizeof(buf));
    EXPECT_NE(strchr(buf, ','), nullptr) << buf;
}

TEST(SmCommonModule, StartsItsLayersAndFreelists)
{
    ASSERT_EQ(orv_sm_common_init(), ORV_OK);
    EXPECT_TRUE(orv_storage_common_check_initted());
    EXPECT_TRUE(orv_sm_attr_freelist_check_initted());
    ASSERT_NE(orv_sm_cap_single_range_freelist, nullptr);
    ASSERT_NE(orv_sm_attr_obj_common_v1_freelist, nullptr);
    // The item goes back before the shutdown, so the freelist is taken down with nothing
    // outstanding.
    void *item = orv_freelist_get(orv_sm_attr_obj_common_v1_freelist);
    ASSERT_NE(item, nullptr);
    orv_freelist_put(orv_sm_attr_obj_common_v1_freelist, item);
    // One shutdown call must also stop the layers that the init call started, which the three
    // checks below confirm.
    orv_sm_common_shutdown();
    EXPECT_FALSE(orv_sm_common_check_initted());
    EXPECT_FALSE(orv_storage_common_check_initted());
    EXPECT_FALSE(orv_sm_attr_freelist_check_initted());
}

} // namespace
