/*
 * Attribute-set comparison: a table of set pairs with the status, the
 * result and the first difference logged; then single values by type.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>

#include "storage/sm/common/orv_sm_attr_cmp.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "tests/storage/sm/common/orv_sm_attr_test_util.h"

namespace orv_sm_attr_cmp_test {

using namespace orv_test_sm_attr;

// These three builders add one group to s with valid as its mask and hand back the record, so a
// case can fill in fields afterwards or ignore the result when only the mask matters.
orv_sm_attr_dco_common_v1_t *add_dco_common(orv_sm_attr_set_t *s, orv_stor_attr_mask_t valid)
{
    return add<orv_sm_attr_dco_common_v1_t>(s, ORV_STOR_OBJ_TYPE_DCO, "common", valid);
}
orv_sm_attr_dco_conf_v1_t *add_dco_conf(orv_sm_attr_set_t *s, orv_stor_attr_mask_t valid)
{
    return add<orv_sm_attr_dco_conf_v1_t>(s, ORV_STOR_OBJ_TYPE_DCO, "conf", valid);
}
orv_sm_attr_obj_shadow_v1_t *add_obj_shadow(orv_sm_attr_set_t *s, orv_stor_attr_mask_t valid)
{
    return add<orv_sm_attr_obj_shadow_v1_t>(s, ORV_STOR_OBJ_TYPE_OBJ, "shadow", valid);
}

// One row of the table. The pair that build makes is compared twice, with and without a log
// prefix, so build runs once and must leave everything in the two sets.
struct set_case {
    const char *what;
    std::function<void(orv_sm_attr_set_t *, orv_sm_attr_set_t *)> build;
    orv_status_t st;
    int result;       /* when st is 0 */
    const char *log;  /* a text the log holds, or null for an empty log */
};

class SmAttrCmp : public SmAttr {};

// The result is three-way: -1, 0 or 1 for set1 against set2. Cases that pin an order of checks
// give two differences pulling opposite ways, so the result tells which one was looked at first.
TEST_F(SmAttrCmp, SetsOrderGroupByGroup)
{
    const set_case cases[] = {
        {"type 0 whatever the slots hold",
         [](orv_sm_attr_set_t *a, orv_sm_attr_set_t *b) {
             // The versions differ but both types stay 0, so the answer must come before any group
             // is looked at; no record is attached here.
             a->u.obj.common_vers = 1;
             b->u.obj.common_vers = 0;
         },
         ORV_OK, 0, nullptr},
        {"types 1 and 3",
         [](orv_sm_attr_set_t *a, orv_sm_attr_set_t *b) {
             // Different kinds are ordered by their number alone: 1 is below 3, so -1.
             a->type = 1;
             b->type = 3;
         },
         ORV_OK, -1, "p: orv_sm_attr_set_cmp() type mismatch (<) line "},
        {"types 4 and 5",
         [](orv_sm_attr_set_t *a, orv_sm_attr_set_t *b) {
             // Neither type is known, yet this is no error: the types differ, and that settles the
             // answer before the kind is looked up. Only equal types get as far as the
             // unknown-type status, as the next case shows.
             a->type = 4;
             b->type = 5;
         },
         ORV_OK, -1, "type mismatch (<)"},
        {"two type-5 sets",
         [](orv_sm_attr_set_t *a, orv_sm_attr_set_t *b) { a->type = b->type = 5; }, 4014, 0,
         "p: orv_sm_attr_set_cmp() unknown type 5 line "},
        {"dco masks 0x3 and 0x5 before any value",
         [](orv_sm_attr_set_t *a, orv_sm_attr_set_t *b) {
             // The masks are compared as numbers, 3 below 5, giving -1. The obj_id of 9 in the
             // first set does not turn that round.
             add_dco_common(a, 0x3)->info_id.obj_id = 9;
             add_dco_common(b, 0x5);
         },
         ORV_OK, -1, "p: orv_sm_attr_set_cmp() mismatch dco.common (<) line "},
        {"values not compared: fwrev, snaps_cap",
         [](orv_sm_attr_set_t *a, orv_sm_attr_set_t *b) {
             // The masks must be equal here, or they would decide first. Size 3 against 0 and 7
             // against 0 then still count as equal, and nothing is logged.
             orv_sm_attr_dco_common_v1_t *x = add_dco_common(a, (1u << 8) | (1u << 14));
             add_dco_common(b, (1u << 8) | (1u << 14));
             x->info_prod_fwrev.size = 3;
             x->rsrc_snaps_cap = 7;
         },
         ORV_OK, 0, nullptr},
        {"equal master keys",
         [](orv_sm_attr_set_t *a, orv_sm_attr_set_t *b) {
             // Even identical records fail once bit 25 is valid in both: the attribute has no
             // comparison, and the status is the 4031 that ValuesByType gets for types it cannot
             // compare.
             add_dco_common(a, (1u << 25) | 1);
             add_dco_common(b, (1u << 25) | 1);
         },
         4031, 0, "p: orv_sm_attr_set_cmp() attr cmp fail dco.common.sec_dev_master_key line "},
        {"shadow: the layout header before the generation",
         [](orv_sm_attr_set_t *a, orv_sm_attr_set_t *b) {
             // The header (bit 9) says 2 against 1, so 1; the generation (bit 2) says 1 against 2,
             // so -1. The result 1 shows that groups are not walked in plain bit order.
             orv_sm_attr_obj_shadow_v1_t *x = add_obj_shadow(a, (1u << 9) | (1u << 2));
             orv_sm_attr_obj_shadow_v1_t *y = add_obj_shadow(b, (1u << 9) | (1u << 2));
             x->sm_misc_map_generation = 1;
             y->sm_misc_map_generation = 2;
             x->agg_layout_hdr.type = 2;
             y->agg_layout_hdr.type = 1;
         },
         ORV_OK, 1, "p: orv_sm_attr_set_cmp() attr mismatch obj.shadow.agg_layout_hdr line "},
        {"shadow: the length before the generation",
         [](orv_sm_attr_set_t *a, orv_sm_attr_set_t *b) {
             // Here the length (bit 0) gives -1 and the generation would give 1, so the length is
             // taken first.
             orv_sm_attr_obj_shadow_v1_t *x = add_obj_shadow(a, 0x5);
             orv_sm_attr_obj_shadow_v1_t *y = add_obj_shadow(b, 0x5);
             x->sm_misc_map_generation = 2;
             y->sm_misc_map_generation = 1;
             x->rsrc_length = 1;
             y->rsrc_length = 2;
         },
         ORV_OK, -1, "attr mismatch obj.shadow.rsrc_length line "},
        {"ACEs [1,2] against [2,1]",
         [](orv_sm_attr_set_t *a, orv_sm_attr_set_t *b) {
             // Entry 0 decides, 1 against 2, and its index is in the log; entry 1 would say the
             // opposite.
             add_list(a, "fs_ace", {1, 2});
             add_list(b, "fs_ace", {2, 1});
         },
         ORV_OK, -1, "p: orv_sm_attr_set_cmp() attr mismatch obj.fs_ace [0] line "},
        {"entry flags take no part",
         [](orv_sm_attr_set_t *a, orv_sm_attr_set_t *b) {
             // The last list holds the flags of each entry. They differ between the sets while the
             // indexes agree, so the lists are equal.
             add_list(a, "fs_ace", {1, 2}, {2, 0});
             add_list(b, "fs_ace", {1, 2});
         },
         ORV_OK, 0, nullptr},
        {"3 map entries against 2",
         [](orv_sm_attr_set_t *a, orv_sm_attr_set_t *b) {
             // The shared entries 2 and 3 agree, so the longer list sorts after the shorter one.
             add_list(a, "sm_map", {2, 3, 4});
             add_list(b, "sm_map", {2, 3});
         },
         ORV_OK, 1, "p: orv_sm_attr_set_cmp() n_used mismatch obj.sm_map (>) line "},
        {"conf only in set1",
         [](orv_sm_attr_set_t *a, orv_sm_attr_set_t *b) {
             // A group with an empty mask still counts as present. The other set needs its type
             // set by hand because no group is added to it; otherwise the type mismatch would
             // answer first.
             add_dco_conf(a, 0);
             b->type = ORV_STOR_OBJ_TYPE_DCO;
         },
         ORV_OK, 1, "p: orv_sm_attr_set_cmp() grp mismatch dco.conf.conf_misc_flags (>) line "},
        {"conf only in set2",
         [](orv_sm_attr_set_t *a, orv_sm_attr_set_t *b) {
             // This is not the mirror of the case above: conf missing from set1 gives 0 and no
             // log, even with values in set2. Swapping the arguments therefore does not simply
             // negate the result.
             a->type = ORV_STOR_OBJ_TYPE_DCO;
             add_dco_conf(b, 0x1f)->conf_block_size = 4;
         },
         ORV_OK, 0, nullptr},
        {"set1 group at version 2",
         [](orv_sm_attr_set_t *a, orv_sm_attr_set_t *b) {
             // The version is raised only after the records were added, so both groups are present
             // and the comparison gets as far as checking it.
             add_obj_common(a, 1);
             add_obj_common(b, 1);
             a->u.obj.common_vers = 2;
         },
         4010, 0, "p: orv_sm_attr_set_cmp() attr version 2 not supported line "},
        {"set2 group at version 2, set1 without it",
         [](orv_sm_attr_set_t *a, orv_sm_attr_set_t *b) {
             // Presence is settled before the version: set1 lacks the group, so the unsupported
             // version in set2 is never reported.
             a->type = ORV_STOR_OBJ_TYPE_OBJ;
             add_obj_common(b, 1);
             b->u.obj.common_vers = 2;
         },
         ORV_OK, -1, "p: orv_sm_attr_set_cmp() group obj.common in set2 but not set1 line "},
        {"a group only in set1",
         [](orv_sm_attr_set_t *a, orv_sm_attr_set_t *b) {
             add_obj_common(a, 1);
             b->type = ORV_STOR_OBJ_TYPE_OBJ;
         },
         ORV_OK, 1, "group obj.common in set1 but not set2 line "},
        {"modification marks take no part",
         [](orv_sm_attr_set_t *a, orv_sm_attr_set_t *b) {
             // The third argument marks the attribute as modified in the first set only; mask and
             // value are the same in both.
             add_obj_common(a, 0x8, 0x8)->rsrc_length = 5;
             add_obj_common(b, 0x8)->rsrc_length = 5;
         },
         ORV_OK, 0, nullptr},
    };
    for (const set_case &c : cases) {
        SCOPED_TRACE(c.what);
        orv_sm_attr_set_t a, b;
        orv_sm_attr_set_init(&a);
        orv_sm_attr_set_init(&b);
        c.build(&a, &b);
        // 99 is none of the possible results, so a successful call that leaves the result
        // unwritten fails the check.
        int result = 99;
        std::string log;
        {
            // The inner scope ends this capture before the quiet pass below opens its own, so the
            // text has to be copied out to log first.
            orv_test_log_capture cap;
            EXPECT_EQ(c.st, orv_sm_attr_set_cmp(ORV_LOG_ERR, 0, "p: ", &a, &b, &result));
            log = logged(cap);
        }
        // A failed comparison promises nothing here about the result, so only the status is
        // checked then.
        if (c.st == ORV_OK) {
            EXPECT_EQ(c.result, result);
        }
        if (c.log == nullptr) {
            EXPECT_EQ("", log);
        } else {
            EXPECT_NE(std::string::npos, log.find(c.log)) << log;
            // The line must also name the file of the caller, not just the difference found.
            EXPECT_NE(std::string::npos, log.find(" from " __FILE__ ":")) << log;
        }
        /* Without a prefix: the same answer, nothing logged. */
        int quiet = 99;
        orv_test_log_capture cap;
        EXPECT_EQ(c.st, orv_sm_attr_set_cmp(ORV_LOG_ERR, 0, nullptr, &a, &b, &quiet));
        if (c.st == ORV_OK) {
            EXPECT_EQ(c.result, quiet);
        }
        EXPECT_EQ("", logged(cap));
        // Free is handed only types 0 to 3. The sets with types 4 and 5 were given no groups, so
        // resetting the type loses no record.
        if (a.type > 3)
            a.type = b.type = 0;
        // The records were added at version 1, so that version is put back before they are freed.
        if (a.u.obj.common_vers == 2 || b.u.obj.common_vers == 2)
            a.u.obj.common_vers = b.u.obj.common_vers = 1;
        orv_sm_attr_set_free(&a);
        orv_sm_attr_set_free(&b);
    }
}

TEST_F(SmAttrCmp, ValuesByType)
{
    orv_stor_attr_uint8_256a_with_length_t ab{}, abc{}, b{};
    // Data is compared before length: "b" against "ab" gives 1 although it is shorter, and "ab"
    // against "abc" falls back on the length for -1.
    ab.size = 2;
    memcpy(ab.data, "ab", 2);
    abc.size = 3;
    memcpy(abc.data, "abc", 3);
    b.size = 1;
    b.data[0] = 'b';
    // The large nanosecond part must not outweigh the smaller second.
    orv_timespec_t t1 = {1, 999999999}, t2 = {2, 0};
    orv_stor_obj_id_t o1{}, o2{};
    // The object numbers, 9 and 1, point the other way from the groups, so -1 shows that the group
    // is compared first.
    o1.grp_id = 1;
    o1.obj_id = 9;
    o2.grp_id = 2;
    o2.obj_id = 1;
    orv_stor_attr_uint16_128a_with_length_t h1{}, h2{};
    h1.size = 1;
    // As numbers 0x0201 is the larger, but low byte first the elements read 01 02 and 02 01, which
    // gives -1.
    h1.data[0] = 0x0201;
    h2.size = 1;
    h2.data[0] = 0x0102;
    orv_sm_obj_map_hint_t m1{}, m2{};
    // Only the second word differs, so a comparison that stopped at the first would answer 0.
    m1.comp[1] = 5;
    struct {
        const char *what;
        const void *v1, *v2;
        orv_stor_attr_type_t type;
        int result;
    } const cases[] = {
        {"ab against abc", &ab, &abc, ORV_STOR_ATTR_TYPE_UINT8_ARR_WITH_LENGTH, -1},
        {"b against ab: data first", &b, &ab, ORV_STOR_ATTR_TYPE_UINT8_ARR_WITH_LENGTH, 1},
        {"times", &t1, &t2, ORV_STOR_ATTR_TYPE_TIMESPEC, -1},
        {"group before object", &o1, &o2, ORV_STOR_ATTR_TYPE_OBSD_OBJ_ID, -1},
        {"16-bit elements low byte first", &h1, &h2, ORV_STOR_ATTR_TYPE_UINT16_ARR_WITH_LENGTH, -1},
        {"map hint words", &m1, &m2, ORV_STOR_ATTR_TYPE_SM_OBJ_MAP_HINT, 1},
        {"equal", &t1, &t1, ORV_STOR_ATTR_TYPE_TIMESPEC, 0},
    };
    for (const auto &c : cases) {
        int r = 99;
        EXPECT_EQ(ORV_OK, orv_stor_attr_cmp(c.v1, c.v2, c.type, &r)) << c.what;
        EXPECT_EQ(c.result, r) << c.what;
    }
    // For these types the call fails and also sets the result to 0, the value that means equal, so
    // a caller has to look at the status first.
    for (int type : {0, 9, 25}) {
        int r = 99;
        EXPECT_EQ(4031, orv_stor_attr_cmp(&t1, &t2, (orv_stor_attr_type_t)type, &r)) << type;
        EXPECT_EQ(0, r);
    }
    // The attribute type is known here, but the header comparison itself fails on these headers,
    // with its own status 2031 instead of 4031.
    orv_agg_layout_hdr_t l1{}, l2{};
    l1.type = 8;
    int r = 99;
    EXPECT_EQ(2031, orv_stor_attr_cmp(&l1, &l2, ORV_STOR_ATTR_TYPE_AGG_LAYOUT_HDR, &r));
}

} // namespace orv_sm_attr_cmp_test
