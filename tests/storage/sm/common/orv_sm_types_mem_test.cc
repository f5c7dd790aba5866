/*
 * The memory families of the shared storage-manager and repair records:
 * block layouts, one block per copy laid out as decoding lays it (a sweep
 * over random shapes), the statuses and undoing of T_dup and T_alloc at
 * every failing allocation, the panics, and what an overwrite leaves.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "storage/sm/common/orv_sm_report_marshall_wire.h"
#include "storage/sm/common/orv_sm_repair_types_marshall_wire.h"
#include "storage/sm/common/orv_sm_types_marshall_wire.h"
#include "storage/sm/common/orv_sm_userquota_alloc.h"
#include "tests/storage/sm/common/orv_sm_mem_kit.h"

namespace orv_sm_types_mem_test {

using orv_sm_mem_test::expect_dup_failures;
using orv_sm_mem_test::expect_layout_identity;
using orv_sm_mem_test::obsd_cap;
using orv_sm_mem_test::pool_kit;
using orv_sm_mem_test::random_shapes;

// These tests run the copy, shaped allocation and free calls of each record family and check the
// allocator traffic as well as the results. Most open a pool_kit, whose mallocs and frees lists
// show which blocks were taken and returned and whose fail_at makes a chosen allocation fail. The
// pattern throughout is that one record owns at most one variable-size block: T_free returns that
// block, and the record itself goes back through a separate orv_free. Records supplied by the
// caller are filled in place, so there the record allocation drops out of the count.
class SmTypesMem : public orv_sm_mem_test::fenced {};

// The fixed-size capability array comes first and the key bytes follow it back to back, without
// padding between keys. With keys of 3 and 5 bytes the block is two capabilities plus 8 bytes, and
// the second key starts 3 bytes after the first.
TEST_F(SmTypesMem, MapCapabilityBlockIsTheCapabilitiesThenTheirKeys)
{
    orv_uint8_t k3[3] = {1, 2, 3}, k5[5] = {4, 5, 6, 7, 8};
    orv_sm_sec_t caps[2] = {obsd_cap(3, k3), obsd_cap(5, k5)};
    orv_sm_map_cap_t src = {};
    src.secs = {2, caps};
    src.handle = 0x1122;
    pool_kit kit;
    orv_sm_map_cap_t *copy = nullptr;
    size_t size = 0;
    ASSERT_EQ(orv_sm_map_cap_t_dup(&src, &copy, &size), ORV_OK);
    ASSERT_EQ(size, 2 * sizeof(orv_sm_sec_t) + 8);
    // Two allocations are expected: index 0 is the record, index 1 the block that holds everything
    // the record points to.
    ASSERT_EQ(kit.mallocs.size(), 2u);
    auto *block = (orv_uint8_t *)kit.mallocs[1].ptr;
    EXPECT_EQ(kit.mallocs[1].size, size);
    EXPECT_EQ((void *)copy->secs.data, block);
    EXPECT_EQ(copy->secs.data[0].u.obsd.cap.data, block + 2 * sizeof(orv_sm_sec_t));
    EXPECT_EQ(copy->secs.data[1].u.obsd.cap.data, block + 2 * sizeof(orv_sm_sec_t) + 3);
    EXPECT_EQ(memcmp(block + 2 * sizeof(orv_sm_sec_t), "\1\2\3\4\5\6\7\10", 8), 0);
    EXPECT_EQ(copy->handle, 0x1122u);
    // The source has no map components, so they take no room in the block and the capabilities can
    // start at its very first byte.
    EXPECT_EQ(copy->map.components.size, 0u);
    // Clearing the log here means the free checks below see nothing but what T_free itself does.
    kit.clear();
    orv_sm_map_cap_t_free(copy);
    ASSERT_EQ(kit.frees.size(), 1u);
    // T_free leaves the record's pointers as they were, so copy->secs.data can still be compared
    // after the block is gone. It must not be dereferenced by then.
    EXPECT_EQ(kit.frees[0].ptr, (void *)copy->secs.data);
    EXPECT_EQ(kit.frees[0].size, size);
    // T_free does not release the record, so the caller returns it with the record's own size and
    // the pool it came from.
    orv_free(copy, sizeof(*copy), ORV_MEM_POOL_ID__ORV_MAIN);
}

// An empty array inside a record that does have a block still gets a pointer: the empty map and
// the device indexes both point at the block's start, because the map takes zero bytes. A null
// data pointer therefore cannot be used as the sign of an empty array here.
TEST_F(SmTypesMem, ParityGroupWithAnEmptyMapFreesThroughItsDeviceIndexes)
{
    orv_uint32_t idx[2] = {7, 9};
    orv_sm_reconstruct_disk_parity_group_info_t src = {};
    src.dev_index = {2, idx};
    pool_kit kit;
    orv_sm_reconstruct_disk_parity_group_info_t copy = {};
    ASSERT_EQ(orv_sm_reconstruct_disk_parity_group_info_t_dup_simple(&src, &copy), ORV_OK);
    // The simple copy writes into a record the caller already has, so the one allocation is the
    // block.
    ASSERT_EQ(kit.mallocs.size(), 1u);
    void *block = kit.mallocs[0].ptr;
    EXPECT_EQ((void *)copy.map.data, block);
    EXPECT_EQ((void *)copy.dev_index.data, block);
    EXPECT_EQ(copy.dev_index.data[1], 9u);
    orv_sm_reconstruct_disk_parity_group_info_t_free(&copy);
    ASSERT_EQ(kit.frees.size(), 1u);
    EXPECT_EQ(kit.frees[0].ptr, (void *)copy.dev_index.data);
    // Two 32-bit indexes make 8 bytes; the empty map adds nothing to the size passed to the free.
    EXPECT_EQ(kit.frees[0].size, 8u);
}

// When no array has elements there is no block at all: the array pointers are null, the reported
// size is 0 and T_free has nothing to return. Fixed members such as flags are still copied.
TEST_F(SmTypesMem, AllEmptyCopiesHaveNoBlock)
{
    pool_kit kit;
    orv_sm_map_cap_t src = {};
    src.flags = 3;
    orv_sm_map_cap_t *copy = nullptr;
    // The size starts at a value that cannot be right, so reading 0 afterwards proves that the
    // copy wrote it.
    size_t size = 99;
    ASSERT_EQ(orv_sm_map_cap_t_dup(&src, &copy, &size), ORV_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(kit.mallocs.size(), 1u);
    EXPECT_EQ(copy->map.components.data, nullptr);
    EXPECT_EQ(copy->secs.data, nullptr);
    EXPECT_EQ(copy->flags, 3u);
    orv_sm_map_cap_t_free(copy);
    EXPECT_TRUE(kit.frees.empty());
    orv_free(copy, sizeof(*copy), ORV_MEM_POOL_ID__ORV_MAIN);
    // The record was just released, so the log is emptied before the next check that T_free
    // returned nothing.
    kit.clear();

    orv_sm_reconstruct_disk_obj_info_t obj = {}, ocopy;
    // The target is filled with a nonzero pattern so that the size 0 and the null pointer below
    // must have been stored by the copy, not left over from initialization.
    memset(&ocopy, 0x77, sizeof(ocopy));
    ASSERT_EQ(orv_sm_reconstruct_disk_obj_info_t_dup_simple(&obj, &ocopy), ORV_OK);
    EXPECT_EQ(ocopy.grp_info.size, 0u);
    EXPECT_EQ(ocopy.grp_info.data, nullptr);
    orv_sm_set_dev_weight_a *w = nullptr;
    // A zero count is a valid request: it yields a record with size 0 and null data, not an error.
    ASSERT_EQ(orv_sm_set_dev_weight_a_alloc(0, &w), ORV_OK);
    EXPECT_EQ(w->size, 0u);
    EXPECT_EQ(w->data, nullptr);
    orv_sm_set_dev_weight_a_free(w);
    EXPECT_TRUE(kit.frees.empty());
    orv_free(w, sizeof(*w), ORV_MEM_POOL_ID__ORV_MAIN);
}

/* ---- the layout sweep: random shapes, random contents */

TEST_F(SmTypesMem, CopiesAreLaidOutAsDecodingLaysThem)
{
    // The generator is created once outside the loop, so each round carries on from the previous
    // one and draws further shapes. The trace names the round when a check fails.
    random_shapes r;
    for (int round = 0; round < 12; round++) {
        SCOPED_TRACE(round);
        expect_layout_identity(ORV_SM_FAMILY(orv_sm_set_dev_weight_a), r.flat<orv_sm_set_dev_weight_a>(5));
        expect_layout_identity(ORV_SM_FAMILY(orv_sm_set_dev_weight_status_a),
                               r.flat<orv_sm_set_dev_weight_status_a>(5));
        expect_layout_identity(ORV_SM_FAMILY(orv_sm_map_cap_t), r.map_cap());
        expect_layout_identity(ORV_SM_FAMILY(orv_sm_failure_report_a), r.flat<orv_sm_failure_report_a>(3));
        expect_layout_identity(ORV_SM_FAMILY(orv_sm_simple_iobuf_t), r.bytes<orv_sm_simple_iobuf_t>(9));
        expect_layout_identity(ORV_SM_FAMILY(orv_sm_reconstruct_obj_id_a), r.flat<orv_sm_reconstruct_obj_id_a>(3));
        expect_layout_identity(ORV_SM_FAMILY(orv_sm_reconstruct_obj_status_a),
                               r.flat<orv_sm_reconstruct_obj_status_a>(3));
        expect_layout_identity(ORV_SM_FAMILY(orv_sm_reconstruct_disk_comp_info_a),
                               r.array<orv_sm_reconstruct_disk_comp_info_a>(3, [&] {
                                   orv_sm_reconstruct_disk_comp_info_t c = {};
                                   c.comp_index = (orv_uint16_t)r.rng(), c.value1 = r.rng();
                                   return c;
                               }));
        expect_layout_identity(ORV_SM_FAMILY(orv_sm_reconstruct_disk_dev_index_a),
                               r.flat<orv_sm_reconstruct_disk_dev_index_a>(3));
        expect_layout_identity(ORV_SM_FAMILY(orv_sm_reconstruct_disk_parity_group_info_t), r.pgi());
        expect_layout_identity(ORV_SM_FAMILY(orv_sm_reconstruct_disk_parity_group_info_a),
                               r.array<orv_sm_reconstruct_disk_parity_group_info_a>(2, [&] { return r.pgi(); }));
        expect_layout_identity(ORV_SM_FAMILY(orv_sm_reconstruct_disk_grp_id_a),
                               r.flat<orv_sm_reconstruct_disk_grp_id_a>(5));
        // One drawn object serves three checks: its first group, its group array and the whole
        // object, so the same nested data is laid out at each level.
        auto obj = r.obj_info();
        // A drawn object may have no groups, and then there is no element 0 to hand to the
        // single-group check.
        if (obj.grp_info.size != 0)
            expect_layout_identity(ORV_SM_FAMILY(orv_sm_reconstruct_disk_grp_info_t), obj.grp_info.data[0]);
        expect_layout_identity(ORV_SM_FAMILY(orv_sm_reconstruct_disk_grp_info_a), obj.grp_info);
        expect_layout_identity(ORV_SM_FAMILY(orv_sm_reconstruct_disk_obj_info_t), obj);
        expect_layout_identity(ORV_SM_FAMILY(orv_sm_reconstruct_disk_obj_info_a),
                               r.array<orv_sm_reconstruct_disk_obj_info_a>(3, [&] { return r.obj_info(); }));
        expect_layout_identity(ORV_SM_FAMILY(orv_sm_reconstruct_scheduler_done_obj_status_a),
                               r.array<orv_sm_reconstruct_scheduler_done_obj_status_a>(3, [&] {
                                   orv_sm_reconstruct_scheduler_done_obj_status_t s = {};
                                   s.status = r.rng(), s.value1 = r.rng();
                                   return s;
                               }));
        expect_layout_identity(ORV_SM_FAMILY(orv_sm_report_parity_comp_data_a),
                               r.bytes<orv_sm_report_parity_comp_data_a>(9));
        expect_layout_identity(ORV_SM_FAMILY(orv_sm_report_parity_comp_t), r.parity_comp());
        expect_layout_identity(ORV_SM_FAMILY(orv_sm_report_parity_comp_a),
                               r.array<orv_sm_report_parity_comp_a>(4, [&] { return r.parity_comp(); }));
        expect_layout_identity(ORV_SM_FAMILY(orv_sm_obj_list_uniq_a), r.flat<orv_sm_obj_list_uniq_a>(5));
        expect_layout_identity(ORV_SM_FAMILY(orv_sm_obj_list_share_count_a), r.flat<orv_sm_obj_list_share_count_a>(5));
        expect_layout_identity(ORV_SM_FAMILY(orv_sm_obj_list_num_obj_a), r.flat<orv_sm_obj_list_num_obj_a>(5));
        expect_layout_identity(ORV_SM_FAMILY(orv_sm_userquota_set_one_t), r.set_one());
        expect_layout_identity(ORV_SM_FAMILY(orv_sm_userquota_set_one_a),
                               r.array<orv_sm_userquota_set_one_a>(3, [&] { return r.set_one(); }));
        // The group id is random but the identity type is fixed at 1, because not every code has a
        // union arm; 9, for one, makes the quota allocations panic. The lambda is used for bare
        // keys and again for the keys inside the info records.
        auto keyed = [&] {
            orv_sm_userquota_key_t k = {};
            k.grp_id = r.rng(), k.ident.type = 1;
            return k;
        };
        expect_layout_identity(ORV_SM_FAMILY(orv_sm_userquota_key_arr_a),
                               r.array<orv_sm_userquota_key_arr_a>(3, keyed));
        expect_layout_identity(ORV_SM_FAMILY(orv_sm_userquota_info_a), r.array<orv_sm_userquota_info_a>(3, [&] {
            orv_sm_userquota_info_t q = {};
            q.key = keyed(), q.cap_used = r.rng();
            return q;
        }));
        expect_layout_identity(ORV_SM_FAMILY(orv_sm_reconstruct_batch_objs_a),
                               r.flat<orv_sm_reconstruct_batch_objs_a>(3));
        expect_layout_identity(ORV_SM_FAMILY(orv_sm_reconstruct_batch_t), r.batch());
        expect_layout_identity(ORV_SM_FAMILY(orv_sm_reconstruct_batch_a),
                               r.array<orv_sm_reconstruct_batch_a>(3, [&] { return r.batch(); }));
    }
}

/* ---- statuses */

TEST_F(SmTypesMem, ArrayMaximaAndMissingResultPointer)
{
    // The weight array accepts 10000 elements and refuses 10001, so both sides of its limit are
    // covered.
    pool_kit kit;
    orv_sm_set_dev_weight_a *w = nullptr;
    ASSERT_EQ(orv_sm_set_dev_weight_a_alloc(10000, &w), ORV_OK);
    EXPECT_EQ(w->size, 10000u);
    orv_sm_set_dev_weight_a_free(w);
    orv_free(w, sizeof(*w), ORV_MEM_POOL_ID__ORV_MAIN);
    // The pointer still holds the address of the released record. An allocation given a non-null
    // pointer fills that record instead of taking a new one, so it has to be reset before reuse.
    w = nullptr;
    {
        orv_test_log_capture quiet;
        EXPECT_EQ(orv_sm_set_dev_weight_a_alloc(10001, &w), ORV_E_CODEC_ARRAY_MAX);
    }
    EXPECT_EQ(w, nullptr);
    // With no place to store the result the call returns ORV_E_INVAL, even though the count of 1
    // is fine.
    EXPECT_EQ(orv_sm_set_dev_weight_a_alloc(1, nullptr), ORV_E_INVAL);
    EXPECT_EQ(orv_sm_map_cap_t_alloc(0, 0, 0, nullptr, nullptr), ORV_E_INVAL);
    EXPECT_EQ(orv_sm_userquota_set_one_t_alloc(1, 0, nullptr), ORV_E_INVAL);
    /* The map capability and the quota change take their working record first. */
    kit.fail_at = kit.mallocs.size() + 1;
    // The same arguments gave ORV_E_INVAL above. With the next allocation failing the answer
    // becomes ORV_E_NOMEM, which shows that the working record is taken before the result pointer
    // is checked.
    EXPECT_EQ(orv_sm_map_cap_t_alloc(0, 0, 0, nullptr, nullptr), ORV_E_NOMEM);
    kit.fail_at = kit.mallocs.size() + 1;
    EXPECT_EQ(orv_sm_userquota_set_one_t_alloc(1, 0, nullptr), ORV_E_NOMEM);

    orv_uint8_t big[1];
    // The size claims 262145 bytes, 256 * 1024 + 1, while one byte is behind the pointer. The copy
    // has to refuse on the size alone, before it reads any content.
    orv_sm_simple_iobuf_t buf = {262145, big}, *copy = nullptr;
    {
        orv_test_log_capture quiet;
        EXPECT_EQ(orv_sm_simple_iobuf_t_dup(&buf, &copy, nullptr), ORV_E_CODEC_ARRAY_MAX);
    }
    EXPECT_EQ(copy, nullptr);
}

// Code 255 is treated differently by each path: a capability template with it is refused with a
// status, a copy of such a capability succeeds, and an object template with it in the layout
// header is accepted. Code 8 in that header is refused.
TEST_F(SmTypesMem, UnknownCapabilityKindsAndTemplateCodes)
{
    pool_kit kit;
    orv_sm_sec_t t[2] = {obsd_cap(3), {}};
    t[1].type = 255;
    orv_sm_map_cap_t *m = nullptr;
    EXPECT_EQ(orv_sm_map_cap_t_alloc(1, 2, 2, t, &m), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(m, nullptr);
    /* The unset kind copies as its 8-byte value with no part. */
    orv_sm_map_cap_t src = {}, dst = {};
    orv_uint8_t key[3] = {1, 2, 3};
    // The template needed just the key's size, but from here the same array is a copy source, so
    // the first capability must point at real key bytes.
    t[0].u.obsd.cap.data = key;
    src.secs = {2, t};
    t[1].u.value = 0xabcdef;
    // The no-allocation copy writes into storage from the caller, which must hold both
    // capabilities plus the 3 key bytes and be aligned for the capabilities at its start. As it is
    // on the stack, the copy must not go through T_free.
    alignas(8) orv_uint8_t block[2 * sizeof(orv_sm_sec_t) + 3];
    orv_sm_map_cap_t *d = &dst;
    EXPECT_EQ(orv_sm_map_cap_t_dup_noalloc(&src, &d, block), ORV_OK);
    EXPECT_EQ(dst.secs.data[1].type, 255);
    EXPECT_EQ(dst.secs.data[1].u.value, 0xabcdefu);

    /* The layout header of an object-info template: the unset code is kept,
     * a code of no arm refused with nothing kept. */
    orv_sm_reconstruct_disk_obj_info_t ot = {};
    ot.layout_hdr.type = 255;
    orv_sm_reconstruct_disk_obj_info_a *oa = nullptr;
    ASSERT_EQ(orv_sm_reconstruct_disk_obj_info_a_alloc(1, &ot, &oa), ORV_OK);
    EXPECT_EQ(oa->data[0].layout_hdr.type, 255);
    orv_sm_reconstruct_disk_obj_info_a_free(oa);
    orv_free(oa, sizeof(*oa), ORV_MEM_POOL_ID__ORV_MAIN);
    ot.layout_hdr.type = 8;
    oa = nullptr;
    // Earlier calls have already logged frees, so the count is taken first and the check below
    // looks at the difference.
    size_t before = kit.frees.size();
    EXPECT_EQ(orv_sm_reconstruct_disk_obj_info_a_alloc(1, &ot, &oa), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(oa, nullptr);
    EXPECT_EQ(kit.frees.size() - before, 2u); /* the record and the block it took */
    // Now the caller supplies the record. A refused call must leave it as it was, which the marker
    // size 77 shows.
    orv_sm_reconstruct_disk_obj_info_a keep = {};
    keep.size = 77;
    oa = &keep;
    EXPECT_EQ(orv_sm_reconstruct_disk_obj_info_a_alloc(1, &ot, &oa), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(keep.size, 77u);
}

/* Every allocation of the copy and the shaped allocation fails in turn. */
TEST_F(SmTypesMem, EveryFailingAllocationIsUndone)
{
    random_shapes r;
    orv_uint8_t k3[3] = {1, 2, 3};
    orv_sm_sec_t caps[1] = {obsd_cap(3, k3)};
    orv_sm_map_cap_t m = {};
    m.secs = {1, caps};
    expect_dup_failures(ORV_SM_FAMILY(orv_sm_map_cap_t), m);
    orv_sm_reconstruct_disk_obj_info_t obj = {};
    // Redraw until the object has at least one group; an empty object would need no block, and
    // there would be no block allocation to fail.
    while (obj.grp_info.size == 0)
        obj = r.obj_info();
    expect_dup_failures(ORV_SM_FAMILY(orv_sm_reconstruct_disk_obj_info_t), obj);
    orv_sm_userquota_set_one_t q = r.set_one();
    // The e-mail bytes are set by hand to 2, whatever the draw gave, so that the copy is certain
    // to need a block.
    q.set_one.email_info.size = 2;
    q.set_one.email_info.data = k3;
    expect_dup_failures(ORV_SM_FAMILY(orv_sm_userquota_set_one_t), q);

    pool_kit kit;
    /* map cap: working record, record, block. */
    orv_sm_sec_t t[1] = {obsd_cap(4)};
    for (size_t n = 1; n <= 3; n++) {
        SCOPED_TRACE(n);
        // fail_at counts from the start of the log, so adding n to the current length picks the
        // n-th allocation from now: 1 is the working record, 2 the record, 3 the block.
        kit.fail_at = kit.mallocs.size() + n;
        orv_sm_map_cap_t *p = nullptr;
        EXPECT_EQ(orv_sm_map_cap_t_alloc(1, 2, 1, t, &p), ORV_E_NOMEM);
        EXPECT_EQ(p, nullptr);
        orv_sm_map_cap_t given;
        // The pattern makes any write to the caller's record visible: flags must still read
        // 0x3c3c3c3c after the failure.
        memset(&given, 0x3c, sizeof(given));
        orv_sm_map_cap_t *g = &given;
        // A supplied record removes one allocation, leaving the working record and then the block.
        // So n = 1 fails the first, while n = 2 and n = 3 both fail the second.
        kit.fail_at = kit.mallocs.size() + (n == 1 ? 1 : 2);
        EXPECT_EQ(orv_sm_map_cap_t_alloc(1, 2, 1, t, &g), ORV_E_NOMEM);
        EXPECT_EQ(g, &given);
        EXPECT_EQ(given.flags, 0x3c3c3c3cu);
    }
    // The quota change has the same three steps; its 5 e-mail bytes are what make the third one,
    // the block, necessary.
    for (size_t n = 1; n <= 3; n++) {
        kit.fail_at = kit.mallocs.size() + n;
        orv_sm_userquota_set_one_t *p = nullptr;
        EXPECT_EQ(orv_sm_userquota_set_one_t_alloc(2, 5, &p), ORV_E_NOMEM);
        EXPECT_EQ(p, nullptr);
    }
    orv_sm_reconstruct_batch_t bt = {};
    bt.objs.size = 2;
    // The batch array takes no working record, so there are two allocations to fail: the record
    // and the block.
    for (size_t n = 1; n <= 2; n++) {
        kit.fail_at = kit.mallocs.size() + n;
        orv_sm_reconstruct_batch_a *p = nullptr;
        EXPECT_EQ(orv_sm_reconstruct_batch_a_alloc(1, &bt, &p), ORV_E_NOMEM);
        EXPECT_EQ(p, nullptr);
    }
}

// The arguments and templates supply type codes and array sizes, and the result has its pointers
// already set into one block. For the map capability the order in the block is components,
// capabilities, then key bytes.
TEST_F(SmTypesMem, ShapedAllocationsSetTheShapeAndZeroTheRest)
{
    pool_kit kit;
    orv_sm_sec_t t[2] = {obsd_cap(3), {}};
    t[0].u.obsd.key_holder.type = 2;
    orv_sm_map_cap_t *m = nullptr;
    ASSERT_EQ(orv_sm_map_cap_t_alloc(1, 2, 2, t, &m), ORV_OK);
    EXPECT_EQ(m->map.layout_hdr.type, 1);
    EXPECT_EQ(m->map.components.size, 2u);
    // Index 2 is the block, after the working record at 0 and the record at 1. The capabilities
    // start right after the two components.
    EXPECT_EQ((void *)m->map.components.data, kit.mallocs[2].ptr);
    EXPECT_EQ((void *)m->secs.data, (orv_uint8_t *)kit.mallocs[2].ptr + 2 * sizeof(orv_agg_comp_obj_t));
    EXPECT_EQ(m->secs.data[0].u.obsd.key_holder.type, 2);
    EXPECT_EQ(m->secs.data[0].u.obsd.cap.size, 3u);
    // The first key begins just past the last of the two capabilities.
    EXPECT_EQ(m->secs.data[0].u.obsd.cap.data, (orv_uint8_t *)(m->secs.data + 2));
    EXPECT_EQ(m->secs.data[1].type, 0);
    /* Into the existing record: every fixed member 0, the old block kept. */
    void *old = kit.mallocs[2].ptr;
    size_t old_size = kit.mallocs[2].size;
    m->flags = 9, m->handle = 10;
    kit.clear();
    ASSERT_EQ(orv_sm_map_cap_t_alloc(0, 0, 0, nullptr, &m), ORV_OK);
    EXPECT_EQ(m->flags, 0u);
    EXPECT_EQ(m->handle, 0u);
    EXPECT_EQ(m->secs.data, nullptr);
    // The list need not be empty, since the working record may be in it; what matters is that the
    // old block is not.
    for (auto &f : kit.frees)
        EXPECT_NE(f.ptr, old);
    orv_free(old, old_size, ORV_MEM_POOL_ID__ORV_MAIN);
    orv_free(m, sizeof(*m), ORV_MEM_POOL_ID__ORV_MAIN);

    orv_sm_userquota_set_one_t qt = {};
    // A template may carry the identity code 0xFFFFFFFF, and it is kept in the result, whereas
    // code 9 in the same place panics.
    qt.set_one.key.ident.type = 0xFFFFFFFFu;
    qt.set_one.email_info.size = 3;
    orv_sm_userquota_set_one_a *qa = nullptr;
    ASSERT_EQ(orv_sm_userquota_set_one_a_alloc(1, &qt, &qa), ORV_OK);
    EXPECT_EQ(qa->data[0].set_one.key.ident.type, 0xFFFFFFFFu);
    EXPECT_EQ(qa->data[0].set_one.email_info.data, (orv_uint8_t *)(qa->data + 1));
    orv_sm_userquota_set_one_a_free(qa);
    orv_free(qa, sizeof(*qa), ORV_MEM_POOL_ID__ORV_MAIN);
    orv_sm_userquota_set_one_t *q = nullptr;
    ASSERT_EQ(orv_sm_userquota_set_one_t_alloc(4, 2, &q), ORV_OK);
    EXPECT_EQ(q->set_one.key.ident.type, 4u);
    EXPECT_EQ(q->set_one.email_info.size, 2u);
    orv_sm_userquota_set_one_t_free(q);
    orv_free(q, sizeof(*q), ORV_MEM_POOL_ID__ORV_MAIN);
}

// Copying over a record that already owns a block takes a new block and leaves the old one to
// whoever still holds its address. Freeing returns the block but does not reset size or data, so a
// second free of the same record would return the block twice.
TEST_F(SmTypesMem, OverwritesKeepTheOldBlockAndFreeKeepsTheRecord)
{
    pool_kit kit;
    orv_sm_obj_list_uniq_a *a = nullptr;
    ASSERT_EQ(orv_sm_obj_list_uniq_a_alloc(4, &a), ORV_OK);
    orv_uint64_t *first = a->data;
    // The source shares the record's first block. This makes the copy read from the very block its
    // target points to, and keeps the address available after the target is overwritten.
    orv_sm_obj_list_uniq_a src = {4, first};
    first[0] = 5, first[1] = 6;
    kit.clear();
    ASSERT_EQ(orv_sm_obj_list_uniq_a_dup_simple(&src, a), ORV_OK);
    EXPECT_TRUE(kit.frees.empty());
    EXPECT_NE(a->data, first);
    EXPECT_EQ(a->data[1], 6u);
    orv_uint64_t *second = a->data;
    orv_sm_obj_list_uniq_a_free(a);
    EXPECT_EQ(a->size, 4u);
    EXPECT_EQ(a->data, second);
    ASSERT_EQ(kit.frees.size(), 1u);
    EXPECT_EQ(kit.frees[0].ptr, (void *)second);
    // Four 64-bit elements make 32 bytes, worked out from the size still stored in the record.
    EXPECT_EQ(kit.frees[0].size, 32u);
    orv_sm_obj_list_uniq_a_free(&src); /* the first block, still the source's */
    orv_free(a, sizeof(*a), ORV_MEM_POOL_ID__ORV_MAIN);
}

// Type codes passed as arguments are checked more harshly than those in some templates: layout
// codes 8 and 255 panic here, while an object template with 8 returns a status and one with 255
// succeeds.
TEST_F(SmTypesMem, PanicsOfInvalidCodesAndUnmeasurableRecords)
{
    orv_sm_map_cap_t *m = nullptr;
    ORV_SM_EXPECT_PANIC(orv_sm_map_cap_t_alloc(8, 0, 0, nullptr, &m),
                        "invalid type code for union orv_agg_layout_hdr_u");
    ORV_SM_EXPECT_PANIC(orv_sm_map_cap_t_alloc(255, 0, 0, nullptr, &m),
                        "invalid type code for union orv_agg_layout_hdr_u");
    orv_sm_sec_t t[1] = {obsd_cap(3)};
    // Key holder code 2 is accepted in a template, but 3 has no arm and panics, unlike an unknown
    // capability kind, which comes back as a status.
    t[0].u.obsd.key_holder.type = 3;
    ORV_SM_EXPECT_PANIC(orv_sm_map_cap_t_alloc(0, 0, 1, t, &m), "invalid type code for union orv_obsd_key_holder_u");
    orv_uint8_t b[1];
    orv_sm_simple_iobuf_t big = {262145, b};
    // T_free must work out the block's size before it can return it. A count that the size
    // computation refuses leaves it no size to pass on, so it panics, and the stack byte behind
    // the pointer is not handed to the allocator.
    ORV_SM_EXPECT_PANIC(orv_sm_simple_iobuf_t_free(&big), "rpc: get_size failed during _free\n");
    orv_sm_reconstruct_disk_obj_info_t *o = nullptr;
    ORV_SM_EXPECT_PANIC(orv_sm_reconstruct_disk_obj_info_t_alloc(0, nullptr, 8, &o),
                        "invalid type code for union orv_agg_layout_hdr_u");
    orv_sm_userquota_set_one_t *q = nullptr;
    ORV_SM_EXPECT_PANIC(orv_sm_userquota_set_one_t_alloc(9, 0, &q), "invalid type code for union orv_identity_u");
    orv_sm_userquota_set_one_t qt = {};
    // For the quota array a bad identity code in the template panics just as the direct argument
    // does, so callers cannot count on a status here.
    qt.set_one.key.ident.type = 9;
    orv_sm_userquota_set_one_a *qa = nullptr;
    ORV_SM_EXPECT_PANIC(orv_sm_userquota_set_one_a_alloc(1, &qt, &qa), "invalid type code for union orv_identity_u");
}

} // namespace orv_sm_types_mem_test
