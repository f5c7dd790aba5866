/*
 * Attribute-set filters in both forms: a table of filters (data and mask
 * sets) and objects, each with the status and answer of either form. The
 * wire form's groups are made from the same group records.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <vector>

#include "storage/sm/common/orv_sm_attr_filter.h"
#include "storage/sm/common/orv_sm_attr_groups.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "tests/storage/sm/common/orv_sm_attr_test_util.h"

namespace orv_sm_attr_filter_test {

using namespace orv_test_sm_attr;

// v is the mask of attribute numbers the group holds: 0x8 is number 3, 1u << 20 is number 20. The
// macro gives back the group's record, so a case can set a value in the same expression.
#define DCO_COMMON(s, v) add<orv_stor_attr_dco_common_v1_t>((s), ORV_STOR_OBJ_TYPE_DCO, "common", (v))
#define GCO_COMMON(s, v) add<orv_stor_attr_gco_common_v1_t>((s), ORV_STOR_OBJ_TYPE_GCO, "common", (v))
#define OBJ_COMMON(s, v) add<orv_stor_attr_obj_common_v1_t>((s), ORV_STOR_OBJ_TYPE_OBJ, "common", (v))

/* The wire form of a set's groups: the same records, one each. */
void to_stor(const orv_sm_attr_set_t *s, orv_stor_attr_set_v1_t *out)
{
    // Groups not written below stay at version 0. A type without a descriptor gives a null k, and
    // the wire set then carries its type and nothing else.
    memset(out, 0, sizeof(*out));
    out->type = s->type;
    const orv_sm_attr_kind_desc_t *k = orv_sm_attr_kind_desc(s->type);
    for (orv_uint32_t i = 0; k != nullptr && i < k->n_groups; i++) {
        const orv_sm_attr_group_desc_t *g = &k->groups[i];
        char *p = (char *)out + g->stor_off;
        orv_uint8_t v = orv_sm_attr_grp_vers(s, g);
        *(orv_uint8_t *)p = v;
        // A list group gets its version byte alone. Its element count and pointer stay zero, so an
        // sm_map in the wire form has a version and no elements.
        if (v != 0 && !g->is_list) {
            // Within a group the version is at byte 0, the element count at 8 and the element
            // pointer at 16. The pointer is the set's own record and not a copy, so the wire form
            // owns nothing and may be used only until the set is freed.
            orv_rpc_arrdim_t one = 1;
            void *rec = orv_sm_attr_grp_slot(s, g);
            memcpy(p + 8, &one, sizeof(one));
            memcpy(p + 16, &rec, sizeof(rec));
        }
    }
}

/* Each form's expected status and answer, or that the form is not asked. */
struct expect {
    orv_status_t st;
    orv_bool_t match;
    // Only the storage-manager side's skip is looked at below; the storage form is called for each
    // row.
    bool skip = false;
};
const expect not_asked = {0, 0, true};

struct filter_case {
    const char *what;
    /* data, mask, object; *no_object: the object is null, *no_filter:
     * the filter is. */
    std::function<void(orv_sm_attr_set_t *, orv_sm_attr_set_t *, orv_sm_attr_set_t *, bool *, bool *)> build;
    expect sm, stor;
    /* Changes the wire form after it was made. */
    std::function<void(orv_stor_ext_attr_set_t *)> patch = {};
};

/* The value's stored bytes, its terminator included. */
template <size_t N> void set_lp(orv_stor_attr_uint8_256a_with_length_t *v, orv_uint8_t size, const char (&bytes)[N])
{
    // size is independent of the literal's length, so a case can state a length of 10 with three
    // bytes written, or put bytes past the stated length. The literal with its terminator has to
    // fit in data.
    v->size = size;
    memcpy(v->data, bytes, N);
}

class SmAttrFilter : public SmAttr {};

TEST_F(SmAttrFilter, BothFormsOnATableOfFilters)
{
    // A filter that does not match is a normal answer with status ORV_OK. Other statuses can come
    // with ORV_TRUE as the answer, so a caller has to look at the status first.
    const expect pass = {ORV_OK, ORV_TRUE}, fail = {ORV_OK, ORV_FALSE};
    const filter_case cases[] = {
        {"null filter, null object",
         [](auto *, auto *, auto *, bool *no_obj, bool *no_filter) { *no_obj = *no_filter = true; }, pass, pass},
        {"type-0 data and mask, null object", [](auto *, auto *, auto *, bool *no_obj, bool *) { *no_obj = true; },
         fail, pass},
        {"type-0 data and mask, an object",
         [](auto *, auto *, auto *o, bool *, bool *) { OBJ_COMMON(o, 1); }, pass, pass},
        {"empty mask, object of its type",
         [](auto *d, auto *m, auto *o, bool *, bool *) {
             // No group is added to these two sets, so their type has to be set by hand. With
             // nothing to compare, the type alone decides between this row and the next.
             d->type = m->type = ORV_STOR_OBJ_TYPE_OBJ;
             OBJ_COMMON(o, 1);
         },
         pass, pass},
        {"empty mask, object of another type",
         [](auto *d, auto *m, auto *o, bool *, bool *) {
             d->type = m->type = ORV_STOR_OBJ_TYPE_OBJ;
             DCO_COMMON(o, 1);
         },
         fail, fail},
        {"integer under a mask: masked bits agree",
         [](auto *d, auto *m, auto *o, bool *, bool *) {
             // Both sides are masked before they are compared: 0x10f & 0xff and 0x20f & 0xff both
             // give 0x0f. In the next row the mask 0x1ff lets bit 8 through, and 0x10f differs
             // from 0x00f.
             OBJ_COMMON(d, 0x8)->rsrc_length = 0x10f;
             OBJ_COMMON(m, 0x8)->rsrc_length = 0xff;
             OBJ_COMMON(o, 0x8)->rsrc_length = 0x20f;
         },
         pass, pass},
        {"integer under a mask: a masked bit differs",
         [](auto *d, auto *m, auto *o, bool *, bool *) {
             OBJ_COMMON(d, 0x8)->rsrc_length = 0x10f;
             OBJ_COMMON(m, 0x8)->rsrc_length = 0x1ff;
             OBJ_COMMON(o, 0x8)->rsrc_length = 0x20f;
         },
         fail, fail},
        {"mask 0: held by both is enough",
         [](auto *d, auto *m, auto *o, bool *, bool *) {
             OBJ_COMMON(d, 0x8)->rsrc_length = 1;
             OBJ_COMMON(m, 0x8);
             OBJ_COMMON(o, 0x8)->rsrc_length = 2;
         },
         pass, pass},
        {"not held by the data, held by the object",
         [](auto *d, auto *m, auto *o, bool *, bool *) {
             OBJ_COMMON(d, 0x1);
             OBJ_COMMON(m, 0x8);
             OBJ_COMMON(o, 0x8);
         },
         fail, fail},
        {"mask length 10 over data and object of 2: positions 0-2",
         [](auto *d, auto *m, auto *o, bool *, bool *) {
             // The comparison ends one position past the length of 2, whatever the mask's length.
             // The object has x at position 3 under a mask byte of 0xff, and the row still passes.
             // In the next row x is at position 2, where the data has its terminator, and that
             // counts.
             set_lp(&DCO_COMMON(d, 0x2)->info_name, 2, "ab");
             set_lp(&DCO_COMMON(m, 0x2)->info_name, 10, "\xff\xff\xff\xff");
             set_lp(&DCO_COMMON(o, 0x2)->info_name, 2, "ab\0x");
         },
         pass, pass},
        {"mask length 10, position 2 differs",
         [](auto *d, auto *m, auto *o, bool *, bool *) {
             set_lp(&DCO_COMMON(d, 0x2)->info_name, 2, "ab");
             set_lp(&DCO_COMMON(m, 0x2)->info_name, 10, "\xff\xff\xff");
             set_lp(&DCO_COMMON(o, 0x2)->info_name, 2, "abx");
         },
         fail, fail},
        {"data 2 against object 5: a non-zero object byte at 4 under a zero mask",
         [](auto *d, auto *m, auto *o, bool *, bool *) {
             // Past the data's length the object's bytes have to be zero even where the mask is
             // zero: z at position 4 is within the object's length of 5. The lengths 2 and 5 alone
             // are no mismatch, as the next row shows.
             set_lp(&DCO_COMMON(d, 0x2)->info_name, 2, "ab");
             set_lp(&DCO_COMMON(m, 0x2)->info_name, 10, "\xff\xff");
             set_lp(&DCO_COMMON(o, 0x2)->info_name, 5, "ab\0\0z");
         },
         fail, fail},
        {"data 2 against object 5, zeros past the data",
         [](auto *d, auto *m, auto *o, bool *, bool *) {
             set_lp(&DCO_COMMON(d, 0x2)->info_name, 2, "ab");
             set_lp(&DCO_COMMON(m, 0x2)->info_name, 10, "\xff\xff");
             set_lp(&DCO_COMMON(o, 0x2)->info_name, 5, "ab");
         },
         pass, pass},
        {"rsrc_snaps_cap in a dco mask, the rest passed",
         [](auto *d, auto *m, auto *o, bool *, bool *) {
             // Number 14 is refused with 4022, but only after the other attributes were compared.
             // Number 0 agrees here, so the answer beside the status is ORV_TRUE.
             DCO_COMMON(d, 0x1);
             DCO_COMMON(m, 0x1 | (1u << 14));
             DCO_COMMON(o, 0x1);
         },
         {4022, ORV_TRUE}, {4022, ORV_TRUE}},
        {"rsrc_snaps_cap in a dco mask, the rest failed",
         [](auto *d, auto *m, auto *o, bool *, bool *) {
             // obj_id is 1 in the data and 0 in the object under a mask of 1. This mismatch
             // settles the result, so 4022 is not returned.
             DCO_COMMON(d, 0x1)->info_id.obj_id = 1;
             DCO_COMMON(m, 0x1 | (1u << 14))->info_id.obj_id = 1;
             DCO_COMMON(o, 0x1);
         },
         fail, fail},
        {"dco time_data_mod is examined: agreeing times pass",
         [](auto *d, auto *m, auto *o, bool *, bool *) {
             DCO_COMMON(d, 1u << 20)->time_data_mod.ts_sec = 7;
             DCO_COMMON(m, 1u << 20)->time_data_mod.ts_sec = ~0u;
             DCO_COMMON(o, 1u << 20)->time_data_mod.ts_sec = 7;
         },
         pass, pass},
        {"dco numbers 16 to 18 and 24 are not examined",
         [](auto *d, auto *m, auto *o, bool *, bool *) {
             // Neither the data nor the object holds the added numbers 16, 18 and 24, yet the
             // result is 4022 and not a plain mismatch.
             DCO_COMMON(d, 0x1);
             DCO_COMMON(m, 0x1 | (1u << 16) | (1u << 18) | (1u << 24));
             DCO_COMMON(o, 0x1);
         },
         {4022, ORV_TRUE}, {4022, ORV_TRUE}},
        {"rsrc_obj_count held by both",
         [](auto *d, auto *m, auto *o, bool *, bool *) {
             // This refusal leaves the answer at ORV_FALSE, unlike 4022 above. It needs the
             // attribute on both sides: in the next row the object lacks number 7 and the result
             // is a plain mismatch.
             GCO_COMMON(d, 1u << 7);
             GCO_COMMON(m, 1u << 7);
             GCO_COMMON(o, 1u << 7);
         },
         {4024, ORV_FALSE}, {4024, ORV_FALSE}},
        {"rsrc_obj_count held by the data only",
         [](auto *d, auto *m, auto *o, bool *, bool *) {
             GCO_COMMON(d, 1u << 7);
             GCO_COMMON(m, 1u << 7);
             GCO_COMMON(o, 1);
         },
         fail, fail},
        {"rsrc_capacity_used: refused in one form, compared in the other",
         [](auto *d, auto *m, auto *o, bool *, bool *) {
             // Number 6 gives 4024 in the storage-manager form, while the storage form compares 5
             // with 5 under a full mask and passes. A change to shared comparison code has to keep
             // this difference.
             GCO_COMMON(d, 1u << 6)->rsrc_capacity_used = 5;
             GCO_COMMON(m, 1u << 6)->rsrc_capacity_used = ~0ull;
             GCO_COMMON(o, 1u << 6)->rsrc_capacity_used = 5;
         },
         {4024, ORV_FALSE}, pass},
        {"a group in the data only",
         [](auto *d, auto *m, auto *o, bool *, bool *) {
             // Data and mask must carry the same groups. The data has common and the mask has agg,
             // so the filter is refused although the object has the data's group.
             OBJ_COMMON(d, 0x8);
             m->type = ORV_STOR_OBJ_TYPE_OBJ;
             add<orv_stor_attr_obj_agg_v1_t>(m, ORV_STOR_OBJ_TYPE_OBJ, "agg", 1);
             OBJ_COMMON(o, 0x8);
         },
         {4021, ORV_TRUE}, {4021, ORV_TRUE}},
        {"a group in the mask only",
         [](auto *d, auto *m, auto *o, bool *, bool *) {
             add<orv_stor_attr_obj_agg_v1_t>(d, ORV_STOR_OBJ_TYPE_OBJ, "agg", 1);
             OBJ_COMMON(m, 0x8);
             add<orv_stor_attr_obj_agg_v1_t>(m, ORV_STOR_OBJ_TYPE_OBJ, "agg", 1);
             OBJ_COMMON(o, 0x8);
         },
         {4021, ORV_TRUE}, {4021, ORV_TRUE}},
        {"data and mask types differ",
         [](auto *d, auto *m, auto *, bool *, bool *) {
             d->type = ORV_STOR_OBJ_TYPE_OBJ;
             m->type = ORV_STOR_OBJ_TYPE_GCO;
         },
         {4021, ORV_FALSE}, {4021, ORV_FALSE}},
        {"an sm_map mask after common, agg and shadow passed",
         [](auto *d, auto *m, auto *o, bool *, bool *) {
             // Status 49 comes only once the earlier groups have passed. The mask value in common
             // is 0, so holding attribute 3 is enough to get there. In the next row rsrc_length
             // fails first and sm_map is not reached.
             OBJ_COMMON(d, 0x8);
             OBJ_COMMON(m, 0x8);
             add_list(m, "sm_map", {2});
             add_list(d, "sm_map", {2});
             OBJ_COMMON(o, 0x8);
         },
         {49, ORV_TRUE}, {49, ORV_TRUE}},
        {"an sm_map mask after a common mismatch",
         [](auto *d, auto *m, auto *o, bool *, bool *) {
             OBJ_COMMON(d, 0x8)->rsrc_length = 1;
             OBJ_COMMON(m, 0x8)->rsrc_length = 1;
             add_list(m, "sm_map", {2});
             add_list(d, "sm_map", {2});
             OBJ_COMMON(o, 0x8);
         },
         fail, fail},
        {"wire form: a group at version 2",
         [](auto *d, auto *m, auto *o, bool *, bool *) {
             // Both wire sets are changed from version 1 to 2, so data and mask agree with each
             // other and the version itself is what gets refused.
             OBJ_COMMON(d, 0x8);
             OBJ_COMMON(m, 0x8);
             OBJ_COMMON(o, 0x8);
         },
         not_asked, {4010, ORV_TRUE},
         [](orv_stor_ext_attr_set_t *f) { f->data_set.u.obj.common.type = f->mask_set.u.obj.common.type = 2; }},
        {"wire form: a mask group of two elements",
         [](auto *d, auto *m, auto *o, bool *, bool *) {
             // The changed count says two while the pointer still leads to one record, so the
             // refusal has to come before a second element is read.
             OBJ_COMMON(d, 0x8);
             OBJ_COMMON(m, 0x8);
             OBJ_COMMON(o, 0x8);
         },
         not_asked, {4021, ORV_TRUE}, [](orv_stor_ext_attr_set_t *f) { f->mask_set.u.obj.common.u.v1.size = 2; }},
    };
    for (const filter_case &c : cases) {
        SCOPED_TRACE(c.what);
        orv_sm_ext_attr_set_t filter;
        orv_sm_ext_attr_set_init(&filter);
        orv_sm_attr_set_t obj;
        orv_sm_attr_set_init(&obj);
        bool no_obj = false, no_filter = false;
        c.build(&filter.data_set, &filter.mask_set, &obj, &no_obj, &no_filter);
        const orv_sm_attr_set_t *o = no_obj ? nullptr : &obj;
        // 7 is none of the answers in the table, so a call that returns without writing match is
        // caught. It is set again before the second call.
        orv_bool_t match = 7;
        if (!c.sm.skip) {
            EXPECT_EQ(c.sm.st, orv_sm_attr_sm_ext_attr_set_filter(no_filter ? nullptr : &filter, o, &match));
            EXPECT_EQ(c.sm.match, match) << "storage-manager form";
        }
        orv_stor_ext_attr_set_t wire;
        // The wire sets point at the records that build made in filter, so they are filled after
        // build, and filter is freed only after the last call.
        to_stor(&filter.data_set, &wire.data_set);
        to_stor(&filter.mask_set, &wire.mask_set);
        if (c.patch)
            c.patch(&wire);
        match = 7;
        EXPECT_EQ(c.stor.st, orv_sm_attr_stor_ext_attr_set_filter(no_filter ? nullptr : &wire, o, &match));
        EXPECT_EQ(c.stor.match, match) << "storage form";
        orv_sm_ext_attr_set_free(&filter);
        orv_sm_attr_set_free(&obj);
    }
}

/* 16-bit length-prefixed values: a mask reaching position 128 is refused. */
TEST_F(SmAttrFilter, LongSixteenBitMasksAreRefused)
{
    orv_sm_ext_attr_set_t filter;
    orv_sm_ext_attr_set_init(&filter);
    orv_sm_attr_set_t obj;
    orv_sm_attr_set_init(&obj);
    // The mask's length of 200 goes past the data's 128, which brings position 128 into the
    // comparison. Lowered to 128 in place, it ends at position 127 and the same filter is
    // accepted.
    DCO_COMMON(&filter.data_set, 1u << 28)->sec_hash_supported.size = 128;
    DCO_COMMON(&filter.mask_set, 1u << 28)->sec_hash_supported.size = 200;
    DCO_COMMON(&obj, 1u << 28)->sec_hash_supported.size = 128;
    orv_bool_t match = 0;
    EXPECT_EQ(4021, orv_sm_attr_sm_ext_attr_set_filter(&filter, &obj, &match));
    filter.mask_set.u.dco.common.v1->sec_hash_supported.size = 128;
    EXPECT_EQ(ORV_OK, orv_sm_attr_sm_ext_attr_set_filter(&filter, &obj, &match));
    EXPECT_TRUE(match);
    orv_sm_ext_attr_set_free(&filter);
    orv_sm_attr_set_free(&obj);
}

} // namespace orv_sm_attr_filter_test

/* The next source of a unity batch must not see this one's macros. */
#undef DCO_COMMON
#undef GCO_COMMON
#undef OBJ_COMMON
