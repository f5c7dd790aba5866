/*
 * The file-manager records' memory families: a decoded record and its copy
 * share one block layout and free alike, the failures leave nothing behind,
 * and the panics and statuses of bad tags and counts.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "tests/common/types/orv_fm_mem_kit.h"

namespace {

using namespace orv_fm_test;

using FmOpsMem = fenced;

/* An object attribute set with three ACE entries and a map capability with
 * two components and capabilities of kinds 2, 0, 2 holding 20 and 30 bytes. */
struct start_write_fixture {
    // The arrays, the group and the byte buffers are members because r stores raw pointers to
    // them. The fixture therefore has to outlive each use of r, and a copied fixture would still
    // point into the one it came from.
    orv_fs_ace_attr_t aces[3] = {};
    orv_stor_attr_obj_fs_ace_v1_t ace_group = {};
    orv_agg_comp_obj_t comps[2] = {};
    orv_sm_sec_t secs[3] = {};
    // Left unset here and filled by the constructor. The two lengths differ so that a copy which
    // swaps the capabilities or misplaces one of them changes an offset.
    orv_uint8_t cap1[20], cap3[30];
    orv_fm_obj_start_write_rpc_res_v1_t r = {};

    // Builds the record from the innermost array outward. Each {count, pointer} pair has to match
    // the real array length, because sizing, copying and freeing all work from these counts.
    start_write_fixture()
    {
        // Entry i gets flags i + 1 and index 10 + i, so the three entries read (1, 10), (2, 11)
        // and (3, 12) and no two compare equal.
        for (int i = 0; i < 3; i++)
            aces[i].flags = (orv_uint16_t)(i + 1), aces[i].attr_index = (orv_uint16_t)(10 + i);
        ace_group.attrs = {3, aces};
        r.status = 7, r.mgr_id = 0x4242, r.flags = 3, r.write_id = 99, r.delta_cap_used = -5;
        // Set type 3 selects u.obj, the member filled in below. The tag and the filled member must
        // agree, since the memory functions choose what to walk by the tag.
        r.attrs.type = 3;
        r.attrs.u.obj.fs_ace.type = 1;
        // One group, which in turn owns three entries. This two-level nesting is what makes the
        // attribute part more than a flat array copy.
        r.attrs.u.obj.fs_ace.u.v1 = {1, &ace_group};
        // The layout is written for two components, in step with the two entries given to the
        // component array below.
        r.map_cap.map.layout_hdr = orv_stor_test::raid0(2, 65536);
        comps[0].dev_id = 1, comps[1].dev_id = 2;
        r.map_cap.map.components = {2, comps};
        memset(cap1, 0xa1, sizeof(cap1));
        memset(cap3, 0xa3, sizeof(cap3));
        // Only the capabilities of type 2 own bytes out of line. The one of type 0 between them
        // keeps its value inside the record, so the 30 bytes of the third must follow directly on
        // the 20 of the first.
        secs[0].type = 2, secs[0].u.obsd.key_holder.type = 1, secs[0].u.obsd.cap = {20, cap1};
        secs[1].type = 0, secs[1].u.value = 0x77;
        secs[2].type = 2, secs[2].u.obsd.key_holder.type = 2, secs[2].u.obsd.cap = {30, cap3};
        r.map_cap.secs = {3, secs};
        r.map_cap.handle = 0x1234;
    }
    // Room the attribute set takes in the block: the group record, then its three entries. It is
    // also the offset at which the map capability's arrays begin.
    static size_t attrs_part() { return sizeof(orv_stor_attr_obj_fs_ace_v1_t) + 3 * sizeof(orv_fs_ace_attr_t); }
    // Whole block for r: the attribute part, two components, three capability records, and 20 + 30
    // = 50 capability bytes, with nothing added for alignment.
    static size_t block() { return attrs_part() + 2 * sizeof(orv_agg_comp_obj_t) + 3 * sizeof(orv_sm_sec_t) + 50; }
};

// Runs the generic comparison first, then pins down the order inside the block: group, its
// entries, components, capability records, capability bytes. The generic comparison alone would
// accept another order as long as decode and dup agreed on it.
TEST_F(FmOpsMem, StartWriteResultLaysAttributesThenMapCapabilityUnpadded)
{
    start_write_fixture f;
    expect_layout_identity(FAMILY(orv_fm_obj_start_write_rpc_res_v1_t), f.r, f.block());

    pool_kit kit;
    orv_fm_obj_start_write_rpc_res_v3_t *copy = nullptr;
    size_t size = 0;
    // A record declared as version 1 goes through version 3's functions, so both versions have to
    // keep one memory type. With copy null on entry, dup allocates the record as well as the
    // block.
    ASSERT_EQ(orv_fm_obj_start_write_rpc_res_v3_t_dup(&f.r, &copy, &size), ORV_OK);
    // The group array is the first thing laid out, so its pointer doubles as the start of the
    // block. The offsets below are all taken from it.
    auto *block = (orv_uint8_t *)copy->attrs.u.obj.fs_ace.u.v1.data;
    const orv_sm_map_cap_t &mc = copy->map_cap;
    EXPECT_EQ((orv_uint8_t *)copy->attrs.u.obj.fs_ace.u.v1.data[0].attrs.data,
              block + sizeof(orv_stor_attr_obj_fs_ace_v1_t));
    EXPECT_EQ((orv_uint8_t *)mc.map.components.data, block + start_write_fixture::attrs_part());
    // The byte area starts right behind the last of the three capability records, which is why the
    // count 3 is spelled out here.
    auto *cap_bytes = (orv_uint8_t *)(mc.secs.data + 3);
    EXPECT_EQ(mc.secs.data[0].u.obsd.cap.data, cap_bytes);
    // The first capability's 20 bytes lie at 0 to 19 and the type 0 entry adds none, so the third
    // starts at 20.
    EXPECT_EQ(mc.secs.data[2].u.obsd.cap.data, cap_bytes + 20);
    // The last 30 bytes end at 20 + 30 = 50, exactly where the size reported by dup ends. A
    // trailing pad or a wrong size would break this equality.
    EXPECT_EQ(cap_bytes + 50, block + size);
    EXPECT_EQ(mc.secs.data[1].u.value, 0x77u);
    EXPECT_EQ(copy->delta_cap_used, -5);
    // The generated free gives back the block only. The record was allocated by dup and is
    // returned by the separate orv_free, which must come second because free reads the pointers
    // and counts in the record.
    orv_fm_obj_start_write_rpc_res_v3_t_free(copy);
    orv_free(copy, sizeof(*copy), ORV_MEM_POOL_ID__ORV_DEBUG);
}

// There is no stored block pointer in a record: free has to find the start of the block from the
// first array that was laid out. With the attribute set empty, that is the component array.
TEST_F(FmOpsMem, EmptyAttributesFreeThroughTheComponents)
{
    start_write_fixture f;
    // Type 0 keeps its value inline, so the block shrinks to the map capability. The fs_ace data
    // is still in the source union and must not be followed.
    f.r.attrs.type = 0;
    pool_kit kit;
    orv_fm_obj_start_write_rpc_res_v1_t copy;
    // A non-null *dest tells dup to fill the caller's record instead of allocating one, so copy
    // may live on the stack.
    orv_fm_obj_start_write_rpc_res_v1_t *dest = &copy;
    size_t size = 0;
    ASSERT_EQ(orv_fm_obj_start_write_rpc_res_v1_t_dup(&f.r, &dest, &size), ORV_OK);
    EXPECT_EQ(pool_kit::mallocs.size(), 1u); /* the caller's record: the block only */
    orv_fm_obj_start_write_rpc_res_v1_t_free(&copy);
    ASSERT_EQ(pool_kit::frees.size(), 1u);
    // The pointer is read after the free, which works because free leaves the record's own fields
    // as they were. Only the address is compared; the memory behind it is gone.
    EXPECT_EQ(pool_kit::frees[0].ptr, (void *)copy.map_cap.map.components.data);
    EXPECT_EQ(pool_kit::frees[0].size, size);

    /* Nothing out of line: no block, every pointer null, nothing freed. */
    f.r.map_cap.map.components.size = 0, f.r.map_cap.secs.size = 0;
    // The first half left one allocation and one free on record. Both lists are emptied so that
    // the checks for an empty list speak for this dup alone.
    pool_kit::mallocs.clear(), pool_kit::frees.clear();
    // A value no result could have by chance, so the 0 expected below has to be written by dup.
    size = 99;
    ASSERT_EQ(orv_fm_obj_start_write_rpc_res_v1_t_dup(&f.r, &dest, &size), ORV_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(pool_kit::mallocs.empty());
    // Only the counts were cleared in the source and its data pointers still lead to the fixture's
    // arrays, so a null here was set by dup and not carried over.
    EXPECT_EQ(copy.map_cap.map.components.data, nullptr);
    EXPECT_EQ(copy.map_cap.secs.data, nullptr);
    // Freeing a record without a block is allowed and does nothing, so callers need not test for
    // an empty one first.
    orv_fm_obj_start_write_rpc_res_v1_t_free(&copy);
    EXPECT_TRUE(pool_kit::frees.empty());
}

// The outcome of a failed dup depends on who owns the record. A caller's record stays as it was
// and the needed size is reported, while a record made by dup is given back and the outputs are
// cleared.
TEST_F(FmOpsMem, DupWithoutABlockLeavesTheCallersRecordAndUndoesItsOwn)
{
    start_write_fixture f;
    pool_kit kit;
    /* Into the caller's record: 5, the record unchanged, *size the core size. */
    orv_fm_obj_start_write_rpc_res_v1_t mine;
    // The pattern also covers the pad bytes, so the memcmp further down notices a write anywhere
    // in the record, not just in a named field.
    memset(&mine, 0x5a, sizeof(mine));
    auto before = mine;
    auto *dest = &mine;
    size_t size = 0;
    // With a caller's record the block is the first and only allocation, so failing call 1 hits
    // the block.
    pool_kit::fail_at = 1;
    EXPECT_EQ(orv_fm_obj_start_write_rpc_res_v1_t_dup(&f.r, &dest, &size), ORV_E_NOMEM);
    EXPECT_EQ(memcmp(&mine, &before, sizeof(mine)), 0);
    // The size survives the failure here, so a caller can learn how much room the copy would have
    // taken.
    EXPECT_EQ(size, start_write_fixture::block());
    /* Into its own record: the record given back, *dest null, *size 0. */
    pool_kit::mallocs.clear(), pool_kit::fail_at = 2;
    // A null own makes the record allocation 1 and the block allocation 2. Failing the second one
    // therefore exercises the undo of the first.
    orv_fm_obj_start_write_rpc_res_v1_t *own = nullptr;
    EXPECT_EQ(orv_fm_obj_start_write_rpc_res_v1_t_dup(&f.r, &own, &size), ORV_E_NOMEM);
    EXPECT_EQ(own, nullptr);
    EXPECT_EQ(size, 0u);
}

// The two copy functions treat a bad tag differently. dup sizes the value first and refuses it,
// while dup_noalloc is handed a block, does no such check and carries the tag over.
TEST_F(FmOpsMem, AllOnesAttributeTagIsRefusedButCopiedByNoalloc)
{
    start_write_fixture f;
    // The object groups remain filled in the union behind this tag. Neither function may look at
    // them, since the tag no longer names that member.
    f.r.attrs.type = 255;
    {
        // A scope of its own ends this kit before the next one is made, so the second half starts
        // with nothing recorded.
        pool_kit kit;
        orv_fm_obj_start_write_rpc_res_v1_t *own = nullptr;
        // The size output is optional: null is passed for it here and the tag's status still comes
        // back.
        EXPECT_EQ(orv_fm_obj_start_write_rpc_res_v1_t_dup(&f.r, &own, nullptr), ORV_E_CODEC_BAD_DISCRIMINATOR);
        EXPECT_EQ(own, nullptr);
    }
    /* Only the map capability is laid out; the copy's free gives that block
     * back whole (the unset set owns nothing). */
    pool_kit kit;
    // This is start_write_fixture::block() without attrs_part(), because a set with an unknown tag
    // adds nothing to the block.
    const size_t size = 2 * sizeof(orv_agg_comp_obj_t) + 3 * sizeof(orv_sm_sec_t) + 50;
    // dup_noalloc has no way to report a size, so the block must already be large enough. It comes
    // from the records' own pool because the copy's free will return it there.
    void *block = orv_malloc(size, ORV_MEM_POOL_ID__ORV_DEBUG);
    ASSERT_NE(block, nullptr);
    orv_fm_obj_start_write_rpc_res_v1_t copy, *dest = &copy;
    ASSERT_EQ(orv_fm_obj_start_write_rpc_res_v1_t_dup_noalloc(&f.r, &dest, block), ORV_OK);
    EXPECT_EQ(copy.attrs.type, 255);
    // With no attribute data in front, the components take offset 0, and this is the pointer by
    // which free later finds the block.
    EXPECT_EQ((void *)copy.map_cap.map.components.data, block);
    EXPECT_EQ(memcmp(copy.map_cap.secs.data[2].u.obsd.cap.data, f.cap3, 30), 0);
    orv_fm_obj_start_write_rpc_res_v1_t_free(&copy);
    ASSERT_EQ(pool_kit::frees.size(), 1u);
    EXPECT_EQ(pool_kit::frees[0].ptr, block);
    // Free computes the size anew from the copy's counts, so it has to reach the same sum as the
    // hand-written one above.
    EXPECT_EQ(pool_kit::frees[0].size, size);
}

/* The long argument list of a start-write result's allocation: an object
 * set with only fs_ace present, or a chosen set tag with all groups absent. */
struct sw_shape {
    // Type 3 is the object set, the one that makes the obj_member and fs_ace values below matter.
    // A test for another set overrides it.
    orv_stor_obj_type_t set = 3;
    orv_uint8_t dco_reserved = 0, obj_member = 0;
    orv_rpc_arrdim_t obj_common_count = 0;
    orv_uint8_t fs_ace = 0;
    orv_rpc_arrdim_t fs_ace_count = 0;
    const orv_stor_attr_obj_fs_ace_v1_t *aces = nullptr;
    // The defaults describe an empty map: layout tag 0 and no components or capabilities, hence no
    // array to read through sec_data.
    orv_agg_type_t layout = 0;
    orv_rpc_arrdim_t comps = 0, secs = 0;
    const orv_sm_sec_t *sec_data = nullptr;

    // Fills the positional argument list from the few values the tests vary. Most arguments are
    // plain integers, so one that slips a place would still compile; the trailing group names mark
    // where each set begins.
    orv_status_t alloc(orv_fm_obj_start_write_rpc_res_v1_t **out) const
    {
        // One value is passed for all five reserved members of the dco set, so a nonzero one makes
        // each of them invalid at once.
        const orv_uint8_t r = dco_reserved;
        return orv_fm_obj_start_write_rpc_res_v1_t_alloc(
            set, 0, 0, 0, 0, nullptr, 0, 0, r, r, r, r, r,         /* dco */
            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                       /* gco */
            obj_member, obj_common_count, 0, 0, 0, 0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, fs_ace, fs_ace_count, aces,
            0, 0, nullptr, 0, 0, 0, 0, 0, 0, 0,                    /* obj */
            layout, comps, secs, sec_data, out);
    }
};

// Separates how alloc reports its failures: too little memory, a null destination, bad data in a
// caller's array and a count over the limit return a status, while a bad tag passed directly as an
// argument panics.
TEST_F(FmOpsMem, StartWriteAllocBuildsTheShapeAndRefusesBadValues)
{
    // Alloc takes only tags and lengths from such a shape array. The cap pointers stay null
    // because the bytes will belong to the new record, not to the caller.
    orv_sm_sec_t sec_shape[3] = {};
    sec_shape[0].type = 2, sec_shape[0].u.obsd.key_holder.type = 1, sec_shape[0].u.obsd.cap.size = 20;
    sec_shape[2].type = 2, sec_shape[2].u.obsd.key_holder.type = 2, sec_shape[2].u.obsd.cap.size = 30;
    // Gives the entry count of the group without any entries, which is enough to reserve room for
    // three.
    orv_stor_attr_obj_fs_ace_v1_t ace_shape = {};
    ace_shape.attrs.size = 3;
    {
        pool_kit kit;
        sw_shape s;
        s.fs_ace = 1, s.fs_ace_count = 1, s.aces = &ace_shape, s.layout = 3, s.comps = 2, s.secs = 3;
        s.sec_data = sec_shape;
        orv_fm_obj_start_write_rpc_res_v1_t mine;
        // Without the pattern, the zero status and write_id below could be left-over stack content
        // instead of something alloc wrote.
        memset(&mine, 0x5a, sizeof(mine));
        auto *dest = &mine;
        ASSERT_EQ(s.alloc(&dest), ORV_OK);
        EXPECT_EQ(mine.status, 0u);
        EXPECT_EQ(mine.write_id, 0u);
        EXPECT_EQ(mine.attrs.u.obj.fs_ace.u.v1.data[0].attrs.size, 3u);
        // The middle shape is type 0 with no bytes, so the third capability's room begins where
        // the first one's 20 bytes end, as it does in a dup.
        EXPECT_EQ(mine.map_cap.secs.data[2].u.obsd.cap.data, mine.map_cap.secs.data[0].u.obsd.cap.data + 20);
        /* Heap template, then the block: kept is the block alone. */
        ASSERT_EQ(pool_kit::mallocs.size(), 2u);
        // The second allocation has the size that dup uses for the same counts, so the two
        // functions agree on the layout and the common free fits both.
        EXPECT_EQ(pool_kit::mallocs[1].size, start_write_fixture::block());
        orv_fm_obj_start_write_rpc_res_v1_t_free(&mine);

        /* A null the_struct: 5 without a template, else 7. */
        pool_kit::mallocs.clear(), pool_kit::fail_at = 1;
        // Lack of memory is reported ahead of the null destination because the template is
        // allocated before the pointer is looked at. The order of the two statuses follows from
        // the order of these steps.
        EXPECT_EQ(s.alloc(nullptr), ORV_E_NOMEM);
        // Turns the forced failure off again, so the same call now gets past the template and
        // meets the null pointer.
        pool_kit::fail_at = 0;
        EXPECT_EQ(s.alloc(nullptr), ORV_E_INVAL);

        /* A capability key holder of kind 0 in the caller's array: 2031,
         * nothing kept (a status for caller data, where a panic would end
         * the system). */
        sec_shape[2].u.obsd.key_holder.type = 0;
        // Starts out null so that alloc makes the record itself; it must still be null after the
        // refusal, or the caller would hold a record that was given back.
        orv_fm_obj_start_write_rpc_res_v1_t *bad = nullptr;
        EXPECT_EQ(s.alloc(&bad), ORV_E_CODEC_BAD_DISCRIMINATOR);
        EXPECT_EQ(bad, nullptr);

        /* A member count of 2: 2030, nothing kept. */
        sw_shape two;
        // One common record per object set is the most that is taken, so a count of 2 is the
        // smallest that fails.
        two.obj_member = 1, two.obj_common_count = 2;
        orv_fm_obj_start_write_rpc_res_v1_t *own = nullptr;
        EXPECT_EQ(two.alloc(&own), ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(own, nullptr);
    }
    // From here on the bad value is a scalar argument, which the caller wrote itself, and alloc
    // panics instead of returning a status.
    sw_shape layout8;
    layout8.layout = 8;
    orv_fm_obj_start_write_rpc_res_v1_t *p = nullptr;
    EXPECT_PANIC(layout8.alloc(&p), "invalid type code for union orv_agg_layout_hdr_u");
    sw_shape reserved;
    // Set type 1 brings the dco members into play. With the default type 3 the same value would
    // test nothing of the kind, so both fields have to change together.
    reserved.set = 1, reserved.dco_reserved = 1;
    EXPECT_PANIC(reserved.alloc(&p), "invalid type code for union orv_stor_attr_dco_reserved_u");
    sw_shape set255;
    // The tag 255 that dup answered with a status ends in a panic here, since alloc gets it as an
    // argument and not inside a record.
    set255.set = 255;
    EXPECT_PANIC(set255.alloc(&p), "invalid type code for union orv_stor_attr_set_u");
}

/* 13.107's read-capability records. */
TEST_F(FmOpsMem, ReadCapabilityRecordsLimitsAndCodes)
{
    {
        pool_kit kit;
        orv_fm_obj_get_r_capability_rpc_args_v1_t *a = nullptr;
        // One address over the limit; the next call with 100 shows that the limit itself is still
        // accepted.
        EXPECT_EQ(orv_fm_obj_get_r_capability_rpc_args_v1_t_alloc(101, 0, &a), ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(a, nullptr);
        ASSERT_EQ(orv_fm_obj_get_r_capability_rpc_args_v1_t_alloc(100, 0, &a), ORV_OK);
        EXPECT_EQ(a->cb_addrs.size, 100u);
        orv_fm_obj_get_r_capability_rpc_args_v1_t_free(a);
        orv_free(a, sizeof(*a), ORV_MEM_POOL_ID__ORV_DEBUG);

        orv_net_addr_t addrs[2] = {};
        // Type 1 is valid and only the second address is not, so the refusal shows that the whole
        // array is examined and not just its first element.
        addrs[0].type = 1, addrs[1].type = 3;
        orv_fm_obj_get_r_capability_rpc_args_v6_t *b = nullptr;
        // Version 6 takes the addresses themselves, where version 1 takes only a count, because
        // its address type is tagged and each tag has to be valid.
        EXPECT_EQ(orv_fm_obj_get_r_capability_rpc_args_v6_t_alloc(2, addrs, 0, &b), ORV_E_CODEC_BAD_DISCRIMINATOR);
        EXPECT_EQ(b, nullptr);
    }
    orv_fm_obj_get_r_capability_rpc_args_v1_t *a = nullptr;
    // The attribute spec's tag is a direct argument, so the value 4 panics, unlike the bad address
    // type in the array above.
    EXPECT_PANIC(orv_fm_obj_get_r_capability_rpc_args_v1_t_alloc(0, 4, &a),
                 "invalid type code for union orv_stor_attr_spec_u");

    /* An empty common group takes no room: its pointer is sm_map's. */
    orv_sm_map_comp_attr_t entries[3] = {};
    orv_stor_attr_obj_sm_map_v1_t sm = {};
    sm.attrs = {3, entries};
    orv_fm_obj_get_r_capability_rpc_res_v1_t r = {};
    r.attrs.type = 3;
    r.attrs.u.obj.common.type = 1;
    // The group is present, as its type 1 says, yet holds no element. This differs from an absent
    // group and must come through dup without claiming any block space.
    r.attrs.u.obj.common.u.v1 = {0, nullptr};
    r.attrs.u.obj.sm_map.type = 1;
    r.attrs.u.obj.sm_map.u.v1 = {1, &sm};
    expect_layout_identity(FAMILY(orv_fm_obj_get_r_capability_rpc_res_v1_t), r,
                           sizeof(sm) + 3 * sizeof(orv_sm_map_comp_attr_t));
    {
        pool_kit kit;
        orv_fm_obj_get_r_capability_rpc_res_v7_t *c = nullptr;
        ASSERT_EQ(orv_fm_obj_get_r_capability_rpc_res_v7_t_dup(&r, &c, nullptr), ORV_OK);
        // An empty array's pointer is set to the current place in the block, and nothing advances
        // that place, so the next array receives the same address.
        EXPECT_EQ((void *)c->attrs.u.obj.common.u.v1.data, (void *)c->attrs.u.obj.sm_map.u.v1.data);
        orv_fm_obj_get_r_capability_rpc_res_v7_t_free(c);
        // The record c is still allocated at this point, so its pointers may be read; orv_free on
        // the next line ends that.
        EXPECT_EQ(pool_kit::frees.back().ptr, (void *)c->attrs.u.obj.sm_map.u.v1.data);
        orv_free(c, sizeof(*c), ORV_MEM_POOL_ID__ORV_DEBUG);
    }

    /* 10001 components: free dies, dup 2030 with nothing kept. */
    r.attrs.type = 0;
    // The count alone has to cause the refusal: there are no elements behind the null pointer that
    // could be looked at.
    r.map_cap.map.components = {10001, nullptr};
    // Free must work out the block's size to give it back to the pool. When that sum cannot be
    // formed there is no correct size to pass, so it panics instead of returning.
    EXPECT_PANIC(orv_fm_obj_get_r_capability_rpc_res_v1_t_free(&r), "rpc: get_size failed during _free");
    // Sizing an array over its limit writes to the log, so the capture is set up before the call
    // to take those lines.
    orv_test_log_capture quiet;
    pool_kit kit;
    orv_fm_obj_get_r_capability_rpc_res_v1_t *c = nullptr;
    EXPECT_EQ(orv_fm_obj_get_r_capability_rpc_res_v1_t_dup(&r, &c, nullptr), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(c, nullptr);
}

// Two arrays in one record share a single block. The cases vary which of them is empty, since the
// first one laid out determines how free finds that block.
TEST_F(FmOpsMem, EndWriteResultsShareOneBlock)
{
    orv_fm_obj_end_write_element_res_t results[2] = {{1, -1}, {2, -2}};
    orv_uint32_t flags[3] = {7, 8, 9};
    orv_fm_obj_end_write_rpc_res_v3_t r = {};
    r.status = 3, r.elem_res_flags = 4;
    r.elem_results = {2, results};
    r.res_flags = {3, flags};
    // Two results followed by three flag words, with no pad between the arrays.
    expect_layout_identity(FAMILY(orv_fm_obj_end_write_rpc_res_v3_t), r, sizeof(results) + sizeof(flags));

    /* Only flags: they begin the block and free it. */
    r.elem_results = {0, nullptr};
    pool_kit kit;
    orv_fm_obj_end_write_rpc_res_v3_t copy, *dest = &copy;
    size_t size = 0;
    ASSERT_EQ(orv_fm_obj_end_write_rpc_res_v3_t_dup(&r, &dest, &size), ORV_OK);
    // The empty result array points at the start of the block, which belongs to the flags. Such a
    // pointer is non-null, so code has to go by the count and not by the pointer.
    EXPECT_EQ((void *)copy.elem_results.data, (void *)copy.res_flags.data);
    orv_fm_obj_end_write_rpc_res_v3_t_free(&copy);
    ASSERT_EQ(pool_kit::frees.size(), 1u);
    EXPECT_EQ(pool_kit::frees[0].ptr, (void *)copy.res_flags.data);
    EXPECT_EQ(pool_kit::frees[0].size, sizeof(flags));

    /* An embedded array record: the element block only. */
    orv_fm_obj_end_write_element_res_a embedded = {}, src = {2, results};
    pool_kit::mallocs.clear();
    ASSERT_EQ(orv_fm_obj_end_write_element_res_a_dup_simple(&src, &embedded), ORV_OK);
    ASSERT_EQ(pool_kit::mallocs.size(), 1u);
    EXPECT_EQ(embedded.data[1].delta_cap_used, -2);
    // The array record is on the stack, so this returns its elements and no orv_free follows.
    orv_fm_obj_end_write_element_res_a_free(&embedded);

    /* Heap template first: its failure is 5 even with a null the_struct. */
    pool_kit::fail_at = pool_kit::mallocs.size() + 1;
    EXPECT_EQ(orv_fm_obj_end_write_rpc_res_v3_t_alloc(0, 0, nullptr), ORV_E_NOMEM);
    pool_kit::fail_at = 0;
    EXPECT_EQ(orv_fm_obj_end_write_rpc_res_v3_t_alloc(0, 0, nullptr), ORV_E_INVAL);
    orv_fm_obj_end_write_rpc_res_v3_t *empty = nullptr;
    // With both counts 0 there is no block at all and both pointers are null. That differs from
    // the case above, where one empty array sat beside a filled one.
    ASSERT_EQ(orv_fm_obj_end_write_rpc_res_v3_t_alloc(0, 0, &empty), ORV_OK);
    EXPECT_EQ(empty->elem_results.data, nullptr);
    EXPECT_EQ(empty->res_flags.data, nullptr);
    // Only the record exists, so it can go back to the pool directly without the generated free.
    orv_free(empty, sizeof(*empty), ORV_MEM_POOL_ID__ORV_DEBUG);

    /* 5000 elements fit, 5001 do not. */
    orv_test_log_capture quiet;
    orv_fm_obj_end_write_element_args_a *a = nullptr;
    EXPECT_EQ(orv_fm_obj_end_write_element_args_a_alloc(5001, &a), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(a, nullptr);
    // The largest count that is accepted. The pair of calls fixes the limit from both sides.
    ASSERT_EQ(orv_fm_obj_end_write_element_args_a_alloc(5000, &a), ORV_OK);
    orv_fm_obj_end_write_element_args_a_free(a);
    orv_free(a, sizeof(*a), ORV_MEM_POOL_ID__ORV_DEBUG);

    /* The request's inline element is a fixed field; the block holds the rest. */
    orv_fm_obj_end_write_element_args_t more[1] = {};
    more[0].write_id = 5;
    orv_fm_obj_end_write_rpc_args_v2_t req = {};
    // The request carries one element inside itself and a further array. The array count must not
    // include the inline element: here it is 1 although two elements are sent.
    req.end_write_type = 2, req.elem.write_id = 4, req.elems = {1, more};
    orv_fm_obj_end_write_rpc_args_v2_t *rc = nullptr;
    ASSERT_EQ(orv_fm_obj_end_write_rpc_args_v2_t_dup(&req, &rc, &size), ORV_OK);
    // Had the inline element been moved to the block as well, this would be twice as large.
    EXPECT_EQ(size, sizeof(more));
    EXPECT_EQ(rc->elem.write_id, 4u);
    EXPECT_EQ(rc->elems.data[0].write_id, 5u);
    orv_fm_obj_end_write_rpc_args_v2_t_free(rc);
    orv_free(rc, sizeof(*rc), ORV_MEM_POOL_ID__ORV_DEBUG);
}

TEST_F(FmOpsMem, DirectoryEntriesLayNamesBackToBackAfterTheEntries)
{
    orv_fm_readdir_ent_t ents[3] = {};
    // The name lengths 1, 2 and 0 leave out the terminating zero of the literals, so names are
    // counted bytes and must not be handled as C strings.
    ents[0].name = {1, (orv_uint8_t *)"a"};
    ents[1].name = {2, (orv_uint8_t *)"bc"};
    ents[2].name = {0, nullptr};
    ents[1].ent_offset = 11;
    orv_fm_readdir_rpc_res_v1_t r = {};
    r.status = 1, r.val1 = 2, r.entries = {3, ents};
    // Three entry records and 1 + 2 + 0 = 3 name bytes. Names are packed in memory; their padding
    // exists on the wire only.
    expect_layout_identity(FAMILY(orv_fm_readdir_rpc_res_v1_t), r, sizeof(ents) + 3);

    pool_kit kit;
    // A zeroed array record on the stack receives the copy, leaving only its block to be freed.
    orv_fm_readdir_ent_a copy = {};
    ASSERT_EQ(orv_fm_readdir_ent_a_dup_simple(&r.entries, &copy), ORV_OK);
    // The address just past the last entry, where the first name has to start.
    auto *names = (orv_uint8_t *)(copy.data + 3);
    EXPECT_EQ(copy.data[0].name.data, names);
    EXPECT_EQ(copy.data[1].name.data, names + 1);
    // An empty name still gets the current place in the block, here one past its last byte. It is
    // a valid pointer to hold but not one to read through.
    EXPECT_EQ(copy.data[2].name.data, names + 3); /* the block's end */
    EXPECT_EQ(memcmp(names, "abc", 3), 0);
    orv_fm_readdir_ent_a_free(&copy);

    /* Allocation takes the name lengths from the caller's entries. */
    orv_fm_readdir_ent_t shape[3] = {};
    // The shape gives lengths 5, 0 and 3 and no bytes, for a total of 8 to be reserved behind the
    // entries.
    shape[0].name.size = 5, shape[2].name.size = 3;
    orv_fm_readdir_ent_a *a = nullptr;
    ASSERT_EQ(orv_fm_readdir_ent_a_alloc(3, shape, &a), ORV_OK);
    // The record is allocated first and the block last, so the last recorded allocation is the
    // block.
    EXPECT_EQ(pool_kit::mallocs.back().size, sizeof(shape) + 8);
    // The empty middle name moves nothing on, so the second and the third entry both point 5 bytes
    // after the first.
    EXPECT_EQ(a->data[1].name.data, a->data[0].name.data + 5);
    EXPECT_EQ(a->data[2].name.data, a->data[0].name.data + 5);
    orv_fm_readdir_ent_a_free(a);
    orv_free(a, sizeof(*a), ORV_MEM_POOL_ID__ORV_DEBUG);

    /* A 513-byte name: 2030. */
    orv_test_log_capture quiet;
    // Only the middle length changes and its neighbours stay valid, so the refusal shows that
    // every entry's length is examined before anything is kept.
    shape[1].name.size = 513;
    orv_fm_readdir_rpc_res_v1_t *res = nullptr;
    EXPECT_EQ(orv_fm_readdir_rpc_res_v1_t_alloc(3, shape, &res), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(res, nullptr);
}

TEST_F(FmOpsMem, ParityComponentsAndTheirBytes)
{
    orv_uint8_t bytes[3] = {1, 2, 3};
    orv_sm_report_parity_comp_t comps[2] = {};
    comps[0].data = {3, bytes};
    // An empty component at the end makes its data pointer fall on the block's end, the edge case
    // checked below.
    comps[1].data = {0, nullptr};
    orv_fm_obj_report_parity_rpc_args_v2_t r = {};
    r.val4 = 9, r.parity_comps = {2, comps};
    // The component records come first and the data bytes after all of them, 3 + 0 here.
    expect_layout_identity(FAMILY(orv_fm_obj_report_parity_rpc_args_v2_t), r, sizeof(comps) + 3);

    pool_kit kit;
    orv_fm_obj_report_parity_rpc_args_v2_t copy, *dest = &copy;
    size_t size = 0;
    ASSERT_EQ(orv_fm_obj_report_parity_rpc_args_v2_t_dup(&r, &dest, &size), ORV_OK);
    auto *block = (orv_uint8_t *)copy.parity_comps.data;
    EXPECT_EQ(copy.parity_comps.data[0].data.data, block + sizeof(comps));
    // The first component uses up the 3 bytes, so the place left for the empty one is the offset
    // size, directly behind the block.
    EXPECT_EQ(copy.parity_comps.data[1].data.data, block + size);
    orv_fm_obj_report_parity_rpc_args_v2_t_free(&copy);
    EXPECT_EQ(pool_kit::frees.back().ptr, (void *)block);
}

TEST_F(FmOpsMem, SmallRecordsCodesAndLimits)
{
    /* An address of type all-ones: refused by dup, copied by dup_noalloc. */
    orv_net_addr_t addrs[1] = {};
    // An address type that no supported kind uses. It tells the function that looks at the tag
    // from the one that only moves the bytes.
    addrs[0].type = 0xFFFFFFFFu;
    orv_fm_cancel_all_callbacks_rpc_args_v4_t r = {};
    r.flags = 6, r.cb_addrs = {1, addrs};
    {
        pool_kit kit;
        orv_fm_cancel_all_callbacks_rpc_args_v4_t *own = nullptr;
        EXPECT_EQ(orv_fm_cancel_all_callbacks_rpc_args_v4_t_dup(&r, &own, nullptr), ORV_E_CODEC_BAD_DISCRIMINATOR);
        EXPECT_EQ(own, nullptr);
    }
    // The destination for the addresses is an ordinary stack array. That is why the copy is not
    // passed to free, which would try to return this array to the pool.
    orv_net_addr_t block[1];
    orv_fm_cancel_all_callbacks_rpc_args_v4_t copy, *dest = &copy;
    ASSERT_EQ(orv_fm_cancel_all_callbacks_rpc_args_v4_t_dup_noalloc(&r, &dest, block), ORV_OK);
    EXPECT_EQ(copy.cb_addrs.data, block);
    EXPECT_EQ(block[0].type, 0xFFFFFFFFu);

    /* I/O-error report: both type arguments stored; a bad capability id panics. */
    {
        pool_kit kit;
        orv_fm_obj_report_io_error_rpc_args_v1_t *io = nullptr;
        // The arguments are the capability id's type, the layout type and the number of failure
        // entries. They differ, so exchanging any two would be seen in the checks that follow.
        ASSERT_EQ(orv_fm_obj_report_io_error_rpc_args_v1_t_alloc(2, 7, 1, &io), ORV_OK);
        EXPECT_EQ(io->cap_id.type, 2);
        EXPECT_EQ(io->layout_hdr.type, 7);
        EXPECT_EQ(io->failure.size, 1u);
        orv_fm_obj_report_io_error_rpc_args_v1_t_free(io);
        orv_free(io, sizeof(*io), ORV_MEM_POOL_ID__ORV_DEBUG);
    }
    orv_fm_obj_report_io_error_rpc_args_v1_t *io = nullptr;
    // 255 is no capability id type, and as a direct argument it panics where the same fault inside
    // a record would give a status.
    EXPECT_PANIC(orv_fm_obj_report_io_error_rpc_args_v1_t_alloc(255, 0, 0, &io),
                 "invalid type code for union orv_sm_release_caps_cap_id_s");

    /* 1025 callbacks: 2030, the pointer null again. */
    orv_test_log_capture quiet;
    pool_kit kit;
    orv_fm_cb_info_a *cbs = nullptr;
    EXPECT_EQ(orv_fm_cb_info_a_alloc(1025, &cbs), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(cbs, nullptr);
    // A count of 0 is a valid request: the array record is made, its data is null, and the
    // generated free accepts it.
    ASSERT_EQ(orv_fm_cb_info_a_alloc(0, &cbs), ORV_OK);
    EXPECT_EQ(cbs->data, nullptr);
    orv_fm_cb_info_a_free(cbs);
    orv_free(cbs, sizeof(*cbs), ORV_MEM_POOL_ID__ORV_DEBUG);
}

/* Every record of the family duplicates, compares and frees alike. */
TEST_F(FmOpsMem, SweepOfTheFamily)
{
    // Each record gets just enough content to have a block. The expected size is written from the
    // element types, so a changed layout fails here even if decode and dup change together.
    orv_fm_obj_setattr_rpc_res_v1_t sa = {};
    orv_fs_ace_attr_t aces[2] = {};
    orv_stor_attr_obj_fs_ace_v1_t g = {};
    g.attrs = {2, aces};
    sa.delta_cap_used = -3, sa.attr_set.type = 3, sa.attr_set.u.obj.fs_ace.type = 1;
    sa.attr_set.u.obj.fs_ace.u.v1 = {1, &g};
    expect_layout_identity(FAMILY(orv_fm_obj_setattr_rpc_res_v1_t), sa, sizeof(g) + sizeof(aces));

    orv_sm_userquota_info_t q[2] = {};
    orv_fm_userquota_get_rpc_res_v1_t uq = {};
    uq.quota_infos = {2, q};
    expect_layout_identity(FAMILY(orv_fm_userquota_get_rpc_res_v1_t), uq, sizeof(q));

    orv_fm_cb_info_t cbs[2] = {};
    cbs[1].cb_id = 4;
    orv_fm_cancel_callback_multi_rpc_args_v1_t cm = {};
    cm.cb_infos = {2, cbs};
    expect_layout_identity(FAMILY(orv_fm_cancel_callback_multi_rpc_args_v1_t), cm, sizeof(cbs));

    orv_sm_failure_report_t fr[1] = {};
    orv_fm_obj_report_io_error_rpc_args_v1_t io = {};
    io.cap_id.type = 1, io.layout_hdr = orv_stor_test::raid0(1, 4096), io.failure = {1, fr};
    expect_layout_identity(FAMILY(orv_fm_obj_report_io_error_rpc_args_v1_t), io, sizeof(fr));

    orv_net_addr_v1_t old[2] = {};
    orv_fm_cancel_all_callbacks_rpc_args_v2_t ca = {};
    ca.cb_addrs = {2, old};
    expect_layout_identity(FAMILY(orv_fm_cancel_all_callbacks_rpc_args_v2_t), ca, sizeof(old));
    orv_fm_cancel_all_callbacks_rpc_args_v1_t ca1 = {};
    ca1.target_mgr = 3, ca1.cb_addrs = {1, old};
    // The same source array with a count of 1, so the expected size is that of one address.
    expect_layout_identity(FAMILY(orv_fm_cancel_all_callbacks_rpc_args_v1_t), ca1, sizeof(old[0]));

    orv_net_addr_t addrs[2] = {};
    // The two kinds differ in length on the wire, but in memory both fill a whole orv_net_addr_t,
    // so the expected block is simply sizeof(addrs).
    addrs[0].type = 1, addrs[0].u.ipv4.port = 80, addrs[1].type = 2;
    orv_fm_obj_get_r_capability_rpc_args_v6_t rq = {};
    rq.callback_id = 5, rq.attr_spec.type = 3, rq.cb_addrs = {2, addrs};
    expect_layout_identity(FAMILY(orv_fm_obj_get_r_capability_rpc_args_v6_t), rq, sizeof(addrs));
    orv_fm_cancel_all_callbacks_rpc_args_v4_t ca4 = {};
    ca4.cb_addrs = {2, addrs};
    expect_layout_identity(FAMILY(orv_fm_cancel_all_callbacks_rpc_args_v4_t), ca4, sizeof(addrs));

    orv_uint8_t bytes[5] = {1, 2, 3, 4, 5};
    orv_sm_report_parity_comp_t comps[1] = {};
    comps[0].data = {5, bytes};
    orv_fm_obj_report_parity_rpc_args_v1_t p1 = {};
    p1.net_addrs = {2, old}, p1.parity_comps = {1, comps};
    // Three parts share the block: the addresses, the component record, then the component's 5
    // bytes.
    expect_layout_identity(FAMILY(orv_fm_obj_report_parity_rpc_args_v1_t), p1, sizeof(old) + sizeof(comps) + 5);

    orv_fm_debug_buf_t dbg = {5, bytes};
    expect_layout_identity(FAMILY(orv_fm_debug_buf_t), dbg, 5);
    orv_fm_readdir_ent_t ent = {};
    ent.ent_offset = 8, ent.name = {3, bytes};
    // The entry is duplicated outside any array, so the block is nothing but the 3 bytes of its
    // name.
    expect_layout_identity(FAMILY(orv_fm_readdir_ent_t), ent, 3);

    orv_sm_sec_t secs[2] = {};
    secs[0].type = 2, secs[0].u.obsd.key_holder.type = 1, secs[0].u.obsd.cap = {5, bytes};
    secs[1].type = 0, secs[1].u.value = 9;
    orv_sm_sec_a sa2 = {2, secs};
    // The array record stands alone here; its type 0 member adds no bytes to the 5 of the first.
    expect_layout_identity(FAMILY(orv_sm_sec_a), sa2, sizeof(secs) + 5);
    /* orv_sm_userquota_info_a charges the main pool: its sweep is the
     * storage-manager types' (tests/storage/sm/common). */
}

}  // namespace
