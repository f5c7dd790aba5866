/*
 * The object-cache entry's debug form: from the admin form and back with
 * the same fields and attribute bytes, the entry and component lines, and
 * counts the debug form cannot hold.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "common/orv_error.h"
#include "storage/sm/common/orv_sm_attr_conv.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "storage/sm/common/user/orv_sm_debug_obj_cache.h"
#include "tests/storage/sm/common/orv_sm_attr_test_util.h"

namespace orv_sm_debug_obj_cache_test {

using namespace orv_test_sm_attr;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The ids differ only in the last digit. The attribute-storing component is found by comparing
// ids, so they must stay distinct.
constexpr orv_uint64_t DEV1 = 0x0600000000000001ull, DEV2 = 0x0600000000000002ull, DEV3 = 0x0600000000000003ull;

/* An admin entry of three components (device, state, flags) whose
 * attributes are an obj set with rsrc_length 42 + k in wire form. */
class SmDebugObjCache : public SmAttr {
protected:
    // These sets own the attribute memory, which TearDown frees. The wire forms in comps_ are made
    // from them.
    orv_sm_attr_set_t sets_[3] = {};
    orv_sm_attr_stor_lists_t lists_[3] = {};
    orv_sm_admin_obj_cache_comp_t comps_[3] = {};
    orv_sm_admin_obj_cache_ent_t admin_ = {};
    orv_sm_debug_obj_cache_ent_t dbg_ = {};

    void SetUp() override
    {
        SmAttr::SetUp();
        // The states cover a normal component, an unavailable one and a value that has no name.
        // The second row carries flag 1 like the first, but its log line is expected to say
        // comp_flags=none; the conversion back still returns the 1.
        const struct {
            orv_uint64_t dev;
            orv_uint8_t state, flags;
        } rows[] = {{DEV1, 1, 1}, {DEV2, 2, 1}, {DEV3, 5, 0}};
        for (int k = 0; k < 3; k++) {
            // Mask 0x8 is bit 3, the valid bit of rsrc_length. The lengths 42, 43 and 44 tell
            // which component an attribute came from.
            add_obj_common(&sets_[k], 0x8)->rsrc_length = 42 + k;
            ASSERT_EQ(ORV_OK, orv_sm_attr_sm_attr_set_to_stor_attr_set(0, &sets_[k], nullptr, &comps_[k].attrs,
                                                                        &lists_[k]));
            comps_[k].value64_1 = rows[k].dev;
            comps_[k].value8_1 = rows[k].state;
            comps_[k].value8_2 = rows[k].flags;
            comps_[k].value64_2 = 100 + k;
            comps_[k].value64_3 = 200 + k;
            comps_[k].value32 = 0x10 + k;
        }
        // The log prints these parts in another order: device, then 0x4242 as the G part, then
        // 0x77 as the U part.
        admin_.obj_id = {DEV1, 0x77, 0x4242};
        admin_.value8 = 2;
        // The entry borrows the fixture's array, so the admin form is not freed in TearDown.
        admin_.comps = {3, comps_};
        // The component count and the allocated count. Both must equal comps.size or the
        // conversion refuses the entry.
        admin_.value32_1 = 3;
        admin_.value32_2 = 3;
        // Names the device whose component stores the attributes. The conversion turns it into a
        // pointer to the matching component, here the first.
        admin_.value64_1 = DEV1;
        admin_.value16 = 0xbeef;
        admin_.value64_2 = 11;
        admin_.value64_3 = 12;
        admin_.map_hint = {5, 6};
    }
    void TearDown() override
    {
        // This also runs after a test in which every conversion was refused, so the free has to
        // accept an entry whose component pointer is null.
        orv_sm_debug_obj_cache_ent_t_free(&dbg_);
        for (auto &s : sets_)
            orv_sm_attr_set_free(&s);
        SmAttr::TearDown();
    }
    std::string log_entry()
    {
        orv_test_log_capture cap;
        orv_sm_debug_obj_cache_ent_t_log(ORV_LOG_INFO, 0, "", &dbg_);
        return logged(cap);
    }
};

TEST_F(SmDebugObjCache, FromAdminThenToAdminGivesBackTheFieldsAndAttributes)
{
    ASSERT_EQ(ORV_OK, orv_sm_debug_obj_cache_ent_from_admin(&admin_, &dbg_));
    // The pointer refers into the debug form's own component array, not to the admin entry it came
    // from.
    ASSERT_EQ(&dbg_.comps[0], dbg_.attr_storing);
    orv_sm_admin_obj_cache_ent_t back = {};
    orv_sm_attr_set_t *copies = nullptr;
    // The wire lists come as one block, one list for each component. Its size is handed back
    // because orv_free needs it later.
    orv_sm_attr_stor_lists_t *wire = nullptr;
    size_t wire_bytes = 0;
    ASSERT_EQ(ORV_OK, orv_sm_debug_obj_cache_ent_to_admin(&dbg_, &back, &copies, &wire, &wire_bytes));
    EXPECT_EQ(3 * sizeof(orv_sm_attr_stor_lists_t), wire_bytes);
    EXPECT_EQ(0, memcmp(&admin_.obj_id, &back.obj_id, sizeof(back.obj_id)));
    EXPECT_EQ(admin_.value8, back.value8);
    EXPECT_EQ(0, memcmp(&admin_.layout, &back.layout, sizeof(back.layout)));
    EXPECT_EQ(3u, back.value32_1);
    EXPECT_EQ(3u, back.value32_2);
    EXPECT_EQ(DEV1, back.value64_1);
    EXPECT_EQ(0xbeef, back.value16);
    EXPECT_EQ(11u, back.value64_2);
    EXPECT_EQ(12u, back.value64_3);
    EXPECT_EQ(0, memcmp(&admin_.map_hint, &back.map_hint, sizeof(back.map_hint)));
    ASSERT_EQ(3u, back.comps.size);
    for (int k = 0; k < 3; k++) {
        // Fields are compared one by one, since the attributes are rebuilt on the way and their
        // pointers need not match.
        const auto &a = comps_[k], &b = back.comps.data[k];
        EXPECT_EQ(a.value64_1, b.value64_1);
        EXPECT_EQ(a.value8_1, b.value8_1);
        EXPECT_EQ(a.value64_2, b.value64_2);
        EXPECT_EQ(a.value64_3, b.value64_3);
        EXPECT_EQ(a.value32, b.value32);
        EXPECT_EQ(a.value8_2, b.value8_2);
        /* The attribute bytes, read back through a fresh set. */
        orv_sm_attr_set_t again = {};
        ASSERT_EQ(ORV_OK, orv_sm_attr_set_init(&again));
        ASSERT_EQ(ORV_OK, orv_sm_attr_stor_attr_set_to_sm_attr_set(0, &b.attrs, nullptr, &again));
        ASSERT_NE(nullptr, again.u.obj.common.v1);
        EXPECT_EQ((orv_uint64_t)(42 + k), again.u.obj.common.v1->rsrc_length);
        orv_sm_attr_set_free(&again);
    }
    // The caller owns everything the conversion returned. The contents of each set go first, then
    // the array that holds the sets, then the wire block, and last the components.
    for (int k = 0; k < 3; k++)
        orv_sm_attr_set_free(&copies[k]);
    orv_free(copies, 3 * sizeof(*copies), ORV_MEM_POOL_ID__ORV_MAIN);
    orv_free(wire, wire_bytes, ORV_MEM_POOL_ID__ORV_MAIN);
    orv_sm_debug_obj_cache_admin_comps_free(&back);
    EXPECT_EQ(nullptr, back.comps.data);
    // Freeing nothing is allowed.
    orv_sm_debug_obj_cache_admin_comps_free(nullptr);
}

TEST_F(SmDebugObjCache, TheEntryLogNamesStatesFlagsAndTheAttributeStoringComponent)
{
    admin_.value64_1 = 0x0600000000000009ull; /* no component matches */
    ASSERT_EQ(ORV_OK, orv_sm_debug_obj_cache_ent_from_admin(&admin_, &dbg_));
    // A device that matches no component is not an error: the pointer is null and the log shows it
    // as 0x0.
    EXPECT_EQ(nullptr, dbg_.attr_storing);
    const std::string out = log_entry();
    EXPECT_TRUE(has(out, "Object Cache Entry For I-xD0600000000000001-xG00004242-xU0000000000000077:\n")) << out;
    EXPECT_TRUE(has(out, "obj_avail_state: degraded\n"));
    EXPECT_TRUE(has(out, "attr_storing=0x0\n"));
    EXPECT_TRUE(has(out, "comps_size=3, comps_alloc=3\n"));
    EXPECT_TRUE(has(out, "state=normal comp_flags=attr-storing ic_flags=0x10:\n")) << out;
    EXPECT_TRUE(has(out, "state=unavailable comp_flags=none ic_flags=0x11:\n"));
    // A state without a name gets a line of its own with the number, besides the (unknown) in the
    // component line.
    EXPECT_TRUE(has(out, "unknown comp_avail_state=5\n"));
    EXPECT_TRUE(has(out, "state=(unknown) comp_flags=none ic_flags=0x12:\n"));
    EXPECT_TRUE(has(out, "fsrc_generation=11, mgr_generation=12\n"));
    /* Only the normal component's attributes follow, indented. */
    EXPECT_TRUE(has(out, "ic_flags=0x10:\n  (  3)ORV_STOR_ATTR_OBJ_COMMON_V1_RSRC_LENGTH")) << out;
    // 0x2a is 42, the first component's length. 0x2b would be the second's, which must not appear
    // because that component is unavailable.
    EXPECT_TRUE(has(out, ": 0x2a\n"));
    EXPECT_FALSE(has(out, ": 0x2b\n"));

    orv_test_log_capture cap;
    // With the flag false the lines end without the colon, as no attributes follow them.
    orv_sm_debug_obj_cache_comps_log(ORV_LOG_INFO, 0, "", ORV_FALSE, dbg_.comps_size, dbg_.comps);
    const std::string plain = logged(cap);
    EXPECT_FALSE(has(plain, ":\n")) << plain;
    EXPECT_FALSE(has(plain, "RSRC_LENGTH")) << plain;
    EXPECT_TRUE(has(plain, "comp_flags=attr-storing ic_flags=0x10\n")) << plain;

    // The debug entry is changed directly, so this reaches the printing code with a state that
    // never went through the conversion.
    dbg_.obj_avail_state = 9;
    const std::string odd = log_entry();
    EXPECT_TRUE(has(odd, "unknown state 9\n"));
    EXPECT_TRUE(has(odd, "obj_avail_state: (unknown)\n"));
}

TEST_F(SmDebugObjCache, CountsTheDebugFormCannotHoldAreRefused)
{
    // In each row the three counts disagree. 70000 and 65536 are also more than 16 bits can hold,
    // while the last two rows are off by one in the allocated count and in the size. The array
    // really has 3 components, so no count above that may be used to read it.
    const struct {
        orv_uint32_t size, alloc, array;
    } cases[] = {{70000, 70000, 3}, {3, 65536, 3}, {3, 4, 3}, {4, 3, 3}};
    for (const auto &c : cases) {
        admin_.value32_1 = c.size;
        admin_.value32_2 = c.alloc;
        admin_.comps.size = c.array;
        EXPECT_EQ(ORV_E_BUF_TOO_SMALL, orv_sm_debug_obj_cache_ent_from_admin(&admin_, &dbg_)) << c.size << " " << c.alloc;
        // Each refusal must leave the entry empty, because the next row reuses it without a free
        // in between.
        EXPECT_EQ(nullptr, dbg_.comps);
    }
}

} // namespace orv_sm_debug_obj_cache_test
