/* The log locations of a vsm and the configuration-value checks. */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "rm/common/orv_rm_type_helpers.h"

namespace {

// Checks the three-slot list of log managers and the tests applied to configuration values. Four
// distinct manager ids are added, removed and merged, and after each change the slots are compared
// in order, since occupied slots must stay in front and 0 marks an empty one. Configuration values
// are zero-filled fixed fields, each put to all five value checks.
constexpr orv_mgr_id_t A = 0x0300000000000001, B = 0x0300000000000002, C = 0x0300000000000003,
                       D = 0x0300000000000004;

// Writes the slots directly, so a test can also start from lists with a repeated manager.
orv_rm_vsm_log_locations_t locs(orv_mgr_id_t s0, orv_mgr_id_t s1, orv_mgr_id_t s2)
{
    orv_rm_vsm_log_locations_t l;
    l.loc[0] = s0, l.loc[1] = s1, l.loc[2] = s2;
    return l;
}

void expect_slots(const orv_rm_vsm_log_locations_t &l, orv_mgr_id_t s0, orv_mgr_id_t s1, orv_mgr_id_t s2)
{
    EXPECT_EQ(s0, l.loc[0]);
    EXPECT_EQ(s1, l.loc[1]);
    EXPECT_EQ(s2, l.loc[2]);
}

struct value {
    orv_rm_configdb_value_a v;
    // A non-zero n copies that many bytes, which allows a zero inside the text; otherwise the
    // length is taken from strlen. The text must fit the field, as nothing here limits the copy.
    explicit value(const char *text, size_t n = 0)
    {
        memset(v, 0, sizeof(v));
        memcpy(v, text, n != 0 ? n : strlen(text));
    }
};

} // namespace

TEST(RmLogLocations, AddingRemovingAndAskingKeepOccupiedSlotsInFront)
{
    orv_rm_vsm_log_locations_t l;
    orv_rm_vsm_log_locations_init(&l, A);
    expect_slots(l, A, 0, 0);
    EXPECT_TRUE(orv_rm_vsm_log_locations_is_set(&l));
    EXPECT_TRUE(orv_rm_vsm_log_locations_contains(&l, 0)); /* an empty slot matches 0 */
    EXPECT_TRUE(orv_rm_vsm_log_locations_are_only(&l, A));
    EXPECT_EQ(0u, orv_rm_vsm_log_locations_other_mgr(&l, A));
    // The missing second manager may be given as 0, since an empty slot matches it.
    EXPECT_TRUE(orv_rm_vsm_log_locations_are_pair(&l, A, 0));

    // The last two arguments name managers whose slots may not be replaced when the list is full;
    // 0, 0 names none.
    orv_rm_vsm_log_locations_add_mgr(&l, B, 0, 0);
    orv_rm_vsm_log_locations_add_mgr(&l, B, 0, 0); /* present: unchanged */
    orv_rm_vsm_log_locations_add_mgr(&l, C, 0, 0);
    expect_slots(l, A, B, C);
    EXPECT_FALSE(orv_rm_vsm_log_locations_are_pair(&l, A, B));
    /* Full, slots 0 and 1 kept: the fourth replaces slot 2. */
    orv_rm_vsm_log_locations_add_mgr(&l, D, A, B);
    expect_slots(l, A, B, D);
    // B and D are both other than A, and the one in the lower slot is returned.
    EXPECT_EQ(B, orv_rm_vsm_log_locations_other_mgr(&l, A));

    orv_rm_vsm_log_locations_remove_mgr(&l, A);
    // Removal closes the gap: B and D each move one slot forward and the last slot becomes 0.
    expect_slots(l, B, D, 0);
    orv_rm_vsm_log_locations_remove_mgr(&l, C); /* absent: unchanged */
    expect_slots(l, B, D, 0);
    EXPECT_TRUE(orv_rm_vsm_log_locations_are_pair(&l, B, D));

    orv_rm_vsm_log_locations_t empty = locs(0, 0, 0);
    EXPECT_FALSE(orv_rm_vsm_log_locations_is_set(&empty));
    EXPECT_TRUE(orv_rm_vsm_log_locations_are_only(&empty, 0));
    EXPECT_FALSE(orv_rm_vsm_log_locations_are_only(&l, 0));
}

TEST(RmLogLocations, MergeAddsEveryOtherSlotKeepingTheFirstTwo)
{
    orv_rm_vsm_log_locations_t l = locs(A, B, C), other = locs(D, 0, 0);
    // Slots 0 and 1 of the target are the kept ones, so in a full list slot 2 is the one that
    // changes.
    orv_rm_vsm_log_locations_merge(&l, &other);
    /* D replaces C, then other's empty slot is added too and replaces D. */
    expect_slots(l, A, B, 0);
    orv_rm_vsm_log_locations_t partial = locs(A, 0, 0);
    orv_rm_vsm_log_locations_t two = locs(B, C, 0);
    orv_rm_vsm_log_locations_merge(&partial, &two);
    /* B and C fill the empty slots; two's empty slot then replaces C. */
    expect_slots(partial, A, B, 0);
}

TEST(RmLogLocationsDeathTest, AddingWhenEverySlotIsKeptStops)
{
    // A sits in two slots and B in the third. With both kept, no slot is left for D.
    orv_rm_vsm_log_locations_t l = locs(A, B, A);
    // EXPECT_DEATH runs the block in a child process and matches what it writes to stderr. The
    // dup2 sends stdout there too, so the message is found on either stream.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            orv_rm_vsm_log_locations_add_mgr(&l, D, A, B);
        },
        "orv_rm_vsm_log_locations_add_mgr could not find slot");
}

TEST(RmConfigValues, TruthStringNumberAndFrameSize)
{
    struct row {
        value v;
        // An empty value passes as a truth value and a string but not as a number. Numbers are
        // digits only, so a sign or a leading space fails, while "01500" is read as 1500. Bytes
        // after the first zero, as in the five-byte row, fail each check.
        bool empty, boolean, string, number, framesize;
    } rows[] = {
        {value(""), true, true, true, false, false},
        {value("1"), false, true, true, true, false},
        {value("10"), false, false, true, true, false},
        {value("1500"), false, false, true, true, true},
        {value("9000"), false, false, true, true, true},
        {value("01500"), false, false, true, true, true},
        {value("1501"), false, false, true, true, false},
        {value("+1500"), false, false, true, false, false},
        {value(" 1500"), false, false, true, false, false},
        {value("15\0" "00", 5), false, false, false, false, false},
        {value("abc"), false, false, true, false, false},
    };
    for (auto &r : rows) {
        SCOPED_TRACE((const char *)r.v.v);
        EXPECT_EQ(r.empty, (bool)orv_rm_config_value_is_empty(r.v.v));
        EXPECT_EQ(r.boolean, (bool)orv_rm_config_value_is_bool(r.v.v));
        EXPECT_EQ(r.string, (bool)orv_rm_config_value_is_string(r.v.v));
        EXPECT_EQ(r.number, (bool)orv_rm_config_value_is_uint32(r.v.v));
        EXPECT_EQ(r.framesize, (bool)orv_rm_config_value_is_framesize(r.v.v));
    }
    orv_rm_configdb_value_a full;
    // Fills the field to its last byte, so there is no terminator and the value is no string.
    memset(full, 'x', sizeof(full));
    EXPECT_FALSE(orv_rm_config_value_is_string(full));
}

TEST(RmConfigValues, Uint32Order)
{
    orv_uint32_t a = 1, b = 0xffffffff;
    // The order is unsigned. Read as signed, 0xffffffff would be -1 and come first, and the
    // wrapped difference 1 - 0xffffffff = 2 would give the wrong sign too.
    EXPECT_EQ(-1, orv_rm_uint32_cmp(&a, &b));
    EXPECT_EQ(1, orv_rm_uint32_cmp(&b, &a));
    EXPECT_EQ(0, orv_rm_uint32_cmp(&a, &a));
}
