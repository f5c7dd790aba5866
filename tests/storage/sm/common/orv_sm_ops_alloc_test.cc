/*
 * Shaped allocations of the storage-manager operation records: the
 * attribute-set argument group (its checks, layout and free walk), map
 * capabilities and object-cache entries, the administration and quota
 * records, the reconstruction and parity reports and the plain arrays,
 * with the panics of invalid codes (death tests).
 */
#include <gtest/gtest.h>
#include <string.h>

#include "tests/storage/sm/common/orv_sm_ops_mem_kit.h"

namespace orv_sm_ops_alloc_test {

using orv_sm_mem_test::attr_group;
using orv_sm_mem_test::obsd_cap;
using orv_sm_mem_test::pool_kit;

// The derived class adds nothing of its own. It gives these tests their own suite name, while
// set-up and tear-down stay those of fenced.
class SmOpsAlloc : public orv_sm_mem_test::fenced {};

/* The block and the record given back; the pointer null for the next. */
template <typename T>
void release(T *&rec, void (*free_fn)(T *))
{
    // free_fn goes first because it finds the block through pointers kept in the record. It leaves
    // the record itself readable, which the tests that free by hand rely on when they compare its
    // fields afterwards.
    free_fn(rec);
    // The record is an allocation apart from the block, sizeof(T) bytes in the main pool, so it
    // has to be given back separately.
    orv_free(rec, sizeof(T), ORV_MEM_POOL_ID__ORV_MAIN);
    rec = nullptr;
}

// Deduces the parameter pack from the function pointer's type, so nothing is called and the count
// is known at compile time. The trailing pointer that hands back the record is counted too.
template <typename R, typename... A>
constexpr size_t arity(R (*)(A...))
{
    return sizeof...(A);
}

/* The parameter lists: the 52 of a set, the attribute-spec kind, the buffer length,
 * the list request's two sets. */
static_assert(arity(orv_sm_getattr_rpc_res_v1_t_alloc) == 53);
static_assert(arity(orv_sm_setattr_rpc_res_v1_t_alloc) == 53);
static_assert(arity(orv_sm_create_group_rpc_res_v1_t_alloc) == 53);
// The 52 of the set, the attribute-spec kind and the output pointer: 52 + 1 + 1 = 54. The create
// and atomic write requests take a buffer length as well, hence 55.
static_assert(arity(orv_sm_setattr_rpc_args_v1_t_alloc) == 54);
static_assert(arity(orv_sm_clone_group_rpc_args_v1_t_alloc) == 54);
static_assert(arity(orv_sm_create_rpc_args_v1_t_alloc) == 55);
static_assert(arity(orv_sm_write_atomic_rpc_args_v1_t_alloc) == 55);
// Two whole sets and the output pointer: 2 * 52 + 1 = 105. ORV_SM_ATTR_ARGS stands for one set's
// 52 arguments, so a changed parameter list stops the build here.
static_assert(arity(orv_sm_list_rpc_args_v1_t_alloc) == 105);
static_assert(arity(orv_sm_get_caps_rpc_res_v1_t_alloc) == 5);
static_assert(arity(orv_sm_debug_get_details_rpc_res_v1_t_alloc) == 6);
static_assert(arity(orv_sm_admin_rpc_res_v1_t_alloc) == 19);
static_assert(arity(orv_sm_admin_rpc_args_v1_t_alloc) == 9);
static_assert(arity(orv_sm_reconstruct_worker_push_rpc_args_v1_t_alloc) == 5);
static_assert(arity(orv_sm_report_parity_rpc_args_v1_t_alloc) == 4);
static_assert(arity(orv_sm_report_io_error_rpc_args_v2_t_alloc) == 4);

/* ---- attribute sets */

TEST_F(SmOpsAlloc, AttributeSetArgumentsAreCheckedAtEntry)
{
    orv_sm_getattr_rpc_res_v1_t *r = nullptr;
    attr_group g;
    g.kind = 4;
    // A bad code passed as an argument ends in a panic. In the capability and worker-push tests a
    // bad code inside a template element comes back as a status instead.
    ORV_SM_EXPECT_PANIC((void)orv_sm_getattr_rpc_res_v1_t_alloc(ORV_SM_ATTR_ARGS(g), &r),
                        "invalid type code for union orv_stor_attr_set_u");
    /* Kind 3 reads the obj arguments alone: dco garbage goes unread. */
    g = {};
    g.kind = 3, g.dco_common = 9, g.dco_res[0] = 9, g.obj_res[0] = 1;
    ORV_SM_EXPECT_PANIC((void)orv_sm_getattr_rpc_res_v1_t_alloc(ORV_SM_ATTR_ARGS(g), &r),
                        "invalid type code for union orv_stor_attr_obj_reserved_u");
    // The reserved code goes back to 0 first, so that the next refusal can come from the fs_ace
    // code alone.
    g.obj_res[0] = 0, g.obj_fs_ace = 2;
    ORV_SM_EXPECT_PANIC((void)orv_sm_getattr_rpc_res_v1_t_alloc(ORV_SM_ATTR_ARGS(g), &r),
                        "invalid type code for union orv_stor_attr_obj_fs_ace_u");
    g.obj_fs_ace = 0;
    pool_kit kit;
    // The dco values of 9 are still in g, so success here shows that kind 3 neither checks nor
    // lays out the dco arguments.
    ASSERT_EQ(orv_sm_getattr_rpc_res_v1_t_alloc(ORV_SM_ATTR_ARGS(g), &r), ORV_OK);
    EXPECT_EQ(r->attributes.type, 3u);
    release(r, orv_sm_getattr_rpc_res_v1_t_free);
}

TEST_F(SmOpsAlloc, SpecKindAboveThreePanicsInEveryRequest)
{
    // g keeps its default values, which need no block, so the spec kind 4 is the one bad argument
    // in the three calls.
    attr_group g;
    orv_sm_setattr_rpc_args_v1_t *s = nullptr;
    orv_sm_clone_group_rpc_args_v1_t *c = nullptr;
    orv_sm_create_group_rpc_args_v1_t *cg = nullptr;
    const char *text = "invalid type code for union orv_stor_attr_spec_u";
    ORV_SM_EXPECT_PANIC((void)orv_sm_setattr_rpc_args_v1_t_alloc(ORV_SM_ATTR_ARGS(g), 4, &s), text);
    ORV_SM_EXPECT_PANIC((void)orv_sm_clone_group_rpc_args_v1_t_alloc(ORV_SM_ATTR_ARGS(g), 4, &c), text);
    ORV_SM_EXPECT_PANIC((void)orv_sm_create_group_rpc_args_v1_t_alloc(ORV_SM_ATTR_ARGS(g), 4, &cg), text);
    pool_kit kit;
    // 3 is the highest kind accepted. The selection is stored inside the record and needs no room
    // of its own, as the two allocations show.
    ASSERT_EQ(orv_sm_clone_group_rpc_args_v1_t_alloc(ORV_SM_ATTR_ARGS(g), 3, &c), ORV_OK);
    EXPECT_EQ(c->get_attributes.type, 3u);
    EXPECT_TRUE(kit.mallocs.size() == 2u) << "scratch and record, no block";
    release(c, orv_sm_clone_group_rpc_args_v1_t_free);
}

TEST_F(SmOpsAlloc, AttributeSetGroupsLieInOrderWithTheirEntries)
{
    pool_kit kit;
    /* dco: a bucket of one element with a 3-entry template. */
    orv_stor_bucket_info_attr_t entries[3];
    // The template supplies the nested count: its size of 3 makes the allocator reserve three
    // entries behind the bucket. The contents of the entries are not compared, just where the
    // entries land.
    orv_stor_attr_dco_bucket_v1_t bucket = {{3, entries}};
    attr_group g;
    // For a group, dco_bucket is its kind, dco_bucket_n its element count and dco_bucket_t the
    // template that tells what the elements need inside.
    g.kind = 1, g.dco_bucket = 1, g.dco_bucket_n = 1, g.dco_bucket_t = &bucket;
    orv_sm_setattr_rpc_res_v1_t *r = nullptr;
    ASSERT_EQ(orv_sm_setattr_rpc_res_v1_t_alloc(ORV_SM_ATTR_ARGS(g), &r), ORV_OK);
    // The block is the last thing allocated, after the scratch record and the record, so back() is
    // the block whenever the shape needs one. Without a block it would be the record.
    auto *block = (orv_uint8_t *)kit.mallocs.back().ptr;
    auto &b = r->attributes.u.dco.bucket.u.v1;
    EXPECT_EQ((void *)b.data, block);
    EXPECT_EQ(b.data[0].attrs.size, 3u);
    // The element array comes first and its nested entries behind it, so the three entries start
    // one bucket in. The total checked next is one bucket plus three entries, with no gap.
    EXPECT_EQ((void *)b.data[0].attrs.data, block + sizeof(orv_stor_attr_dco_bucket_v1_t));
    EXPECT_EQ(kit.mallocs.back().size, sizeof(orv_stor_attr_dco_bucket_v1_t) + sizeof(entries));
    release(r, orv_sm_setattr_rpc_res_v1_t_free);
    // release gives back the block and then the record, so the block is the last entry but one.
    EXPECT_EQ(kit.frees[kit.frees.size() - 2].ptr, (void *)block);

    /* gco with all three groups: common, shadow, fs. */
    g = {};
    g.kind = 2, g.gco_common = g.gco_shadow = g.gco_fs = 1, g.gco_common_n = g.gco_shadow_n = g.gco_fs_n = 1;
    orv_sm_create_rpc_res_v1_t *cr = nullptr;
    ASSERT_EQ(orv_sm_create_rpc_res_v1_t_alloc(ORV_SM_ATTR_ARGS(g), &cr), ORV_OK);
    block = (orv_uint8_t *)kit.mallocs.back().ptr;
    auto &gco = cr->attributes.u.gco;
    EXPECT_EQ((void *)gco.common.u.v1.data, block);
    // A group begins where the one before it ends: shadow after one common element, fs after one
    // common and one shadow element.
    EXPECT_EQ((void *)gco.shadow.u.v1.data, block + sizeof(orv_stor_attr_gco_common_v1_t));
    EXPECT_EQ((void *)gco.fs.u.v1.data,
              block + sizeof(orv_stor_attr_gco_common_v1_t) + sizeof(orv_stor_attr_gco_shadow_v1_t));
    release(cr, orv_sm_create_rpc_res_v1_t_free);

    /* A group of kind 1 and count 0: a pointer, no room; free passes it. */
    g = {};
    g.kind = 3, g.obj_common = 1, g.obj_common_n = 0, g.obj_fs_dir = 1, g.obj_fs_dir_n = 1;
    ASSERT_EQ(orv_sm_create_rpc_res_v1_t_alloc(ORV_SM_ATTR_ARGS(g), &cr), ORV_OK);
    block = (orv_uint8_t *)kit.mallocs.back().ptr;
    // The common group adds no bytes, so the block is a single fs_dir element and both groups
    // point at its start. A non-null pointer therefore does not mean that a group has elements;
    // its count decides.
    EXPECT_EQ(kit.mallocs.back().size, sizeof(orv_stor_attr_obj_fs_dir_v1_t));
    EXPECT_EQ((void *)cr->attributes.u.obj.common.u.v1.data, block);
    EXPECT_EQ((void *)cr->attributes.u.obj.fs_dir.u.v1.data, block);
    // The log is emptied so that the block's free stands alone at index 0. release would add the
    // record's own free, which is why the record is given back by hand below.
    kit.clear();
    orv_sm_create_rpc_res_v1_t_free(cr);
    ASSERT_EQ(kit.frees.size(), 1u);
    EXPECT_EQ(kit.frees[0].ptr, (void *)block);
    EXPECT_EQ(kit.frees[0].size, sizeof(orv_stor_attr_obj_fs_dir_v1_t));
    orv_free(cr, sizeof(*cr), ORV_MEM_POOL_ID__ORV_MAIN);
    cr = nullptr;

    /* The create request: the buffer's bytes, then the set's elements. */
    g = {};
    g.kind = 3, g.obj_common = 1, g.obj_common_n = 1;
    orv_sm_create_rpc_args_v1_t *ca = nullptr;
    // The 5 is the buffer length and the 0 after the set is the attribute-spec kind. The buffer
    // ends at offset 5, which is rounded up to 8 for the set's first element.
    ASSERT_EQ(orv_sm_create_rpc_args_v1_t_alloc(5, ORV_SM_ATTR_ARGS(g), 0, &ca), ORV_OK);
    block = (orv_uint8_t *)kit.mallocs.back().ptr;
    EXPECT_EQ(ca->data.data, block);
    EXPECT_EQ((void *)ca->set_attributes.u.obj.common.u.v1.data, block + 8) << "aligned after 5 bytes";
    release(ca, orv_sm_create_rpc_args_v1_t_free);
}

TEST_F(SmOpsAlloc, FreeOfAnUnmeasurableSetPanicsAndReservedKindsPass)
{
    orv_sm_setattr_rpc_res_v1_t rec;
    // The record is built by hand: the allocator panics on kind 4 at entry and could not produce
    // it.
    memset((void *)&rec, 0, sizeof(rec));
    for (orv_stor_obj_type_t kind : {(orv_stor_obj_type_t)255, (orv_stor_obj_type_t)4}) {
        rec.attributes.type = kind;
        // Free measures the record to learn the size of the block it gives back. A kind that
        // cannot be measured yields no size, so it panics rather than free with a wrong one.
        ORV_SM_EXPECT_PANIC(orv_sm_setattr_rpc_res_v1_t_free(&rec), "rpc: get_size failed during _free\n");
    }
    rec.attributes.type = 3;
    // The same rule one level down: the set's kind is valid, but a group inside it has a code that
    // cannot be measured.
    rec.attributes.u.obj.common.type = 255;
    ORV_SM_EXPECT_PANIC(orv_sm_setattr_rpc_res_v1_t_free(&rec), "rpc: get_size failed during _free\n");
    rec.attributes.u.obj.common.type = 0;
    // The allocator refuses a reserved code of 1, yet free accepts 7 here. No group holds
    // elements, so nothing is given back.
    rec.attributes.u.obj.reserved1.type = 7;
    rec.attributes.u.obj.reserved7.type = 7;
    pool_kit kit;
    orv_sm_setattr_rpc_res_v1_t_free(&rec);
    EXPECT_TRUE(kit.frees.empty());
}

TEST_F(SmOpsAlloc, ListRequestLaysTheValueSetThenTheMaskSet)
{
    pool_kit kit;
    attr_group none, obj, gco;
    obj.kind = 3, obj.obj_common = 1, obj.obj_common_n = 1;
    orv_sm_list_rpc_args_v1_t *l = nullptr;
    // The value set is empty, so the mask set's element starts the block. Free then has to find
    // the block through the mask set, as the value set has no elements to lead to it.
    ASSERT_EQ(orv_sm_list_rpc_args_v1_t_alloc(ORV_SM_ATTR_ARGS(none), ORV_SM_ATTR_ARGS(obj), &l), ORV_OK);
    auto *block = (orv_uint8_t *)kit.mallocs.back().ptr;
    EXPECT_EQ((void *)l->filter.mask_set.u.obj.common.u.v1.data, block);
    kit.clear();
    orv_sm_list_rpc_args_v1_t_free(l);
    ASSERT_EQ(kit.frees.size(), 1u);
    EXPECT_EQ(kit.frees[0].ptr, (void *)block);

    gco.kind = 2, gco.gco_common = 1, gco.gco_common_n = 1;
    // l still points at the record of the first call, whose block is already gone. The allocator
    // reuses a record it is handed, which the last case shows by allocating the scratch record and
    // nothing else.
    ASSERT_EQ(orv_sm_list_rpc_args_v1_t_alloc(ORV_SM_ATTR_ARGS(gco), ORV_SM_ATTR_ARGS(gco), &l), ORV_OK);
    block = (orv_uint8_t *)kit.mallocs.back().ptr;
    EXPECT_EQ((void *)l->filter.data_set.u.gco.common.u.v1.data, block);
    EXPECT_EQ((void *)l->filter.mask_set.u.gco.common.u.v1.data, block + sizeof(orv_stor_attr_gco_common_v1_t));
    orv_sm_list_rpc_args_v1_t_free(l);
    kit.clear();
    ASSERT_EQ(orv_sm_list_rpc_args_v1_t_alloc(ORV_SM_ATTR_ARGS(none), ORV_SM_ATTR_ARGS(none), &l), ORV_OK);
    EXPECT_EQ(kit.mallocs.size(), 1u) << "the scratch record alone";
    release(l, orv_sm_list_rpc_args_v1_t_free);
}

/* ---- capabilities and object-cache entries */

TEST_F(SmOpsAlloc, GetCapsPlacesComponentsCapabilitiesThenTheWireFormBytes)
{
    pool_kit kit;
    // The first template element is of kind 0 and needs no bytes; the second asks for 40 bytes of
    // wire form.
    orv_sm_sec_t templ[2] = {{}, obsd_cap(40)};
    orv_sm_get_caps_rpc_res_v1_t *r = nullptr;
    ASSERT_EQ(orv_sm_get_caps_rpc_res_v1_t_alloc(7, 2, 2, templ, &r), ORV_OK);
    auto *block = (orv_uint8_t *)kit.mallocs.back().ptr;
    // The expected offsets: two components at 0, two capabilities at caps_at, then the second
    // capability's 40 bytes at bytes_at. The total of bytes_at + 40 leaves no room for gaps.
    const size_t caps_at = 2 * sizeof(orv_agg_comp_obj_t), bytes_at = caps_at + 2 * sizeof(orv_sm_sec_t);
    EXPECT_EQ(kit.mallocs.back().size, bytes_at + 40);
    EXPECT_EQ(r->cap.map.layout_hdr.type, 7u);
    EXPECT_EQ((void *)r->cap.map.components.data, block);
    EXPECT_EQ((void *)r->cap.secs.data, block + caps_at);
    EXPECT_EQ(r->cap.secs.data[0].type, 0u);
    EXPECT_EQ(r->cap.secs.data[1].u.obsd.cap.data, block + bytes_at);
    EXPECT_EQ(r->cap.secs.data[1].u.obsd.key_holder.type, 1u);
    release(r, orv_sm_get_caps_rpc_res_v1_t_free);
    kit.clear();

    /* A template capability of kind 1 or 255: 2031, nothing laid out. */
    for (orv_uint8_t kind : {(orv_uint8_t)1, (orv_uint8_t)255}) {
        templ[0].type = kind;
        // r is null since release and must still be null after the refusal, so the caller has no
        // half-built record to give back.
        EXPECT_EQ(orv_sm_get_caps_rpc_res_v1_t_alloc(0, 2, 2, templ, &r), ORV_E_CODEC_BAD_DISCRIMINATOR);
        EXPECT_EQ(r, nullptr);
    }
    // Back to kind 0, so that the key-holder code is the single bad value of the next case.
    templ[0].type = 0;
    /* A key-holder code of no arm in a template element: 2031 (not a
     * panic: the value is the caller's data). */
    templ[1].u.obsd.key_holder.type = 0;
    EXPECT_EQ(orv_sm_get_caps_rpc_res_v1_t_alloc(0, 0, 2, templ, &r), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(r, nullptr);
    // Layout code 8 comes as an argument and not in a template, so it panics; 7 was accepted
    // above.
    ORV_SM_EXPECT_PANIC((void)orv_sm_get_caps_rpc_res_v2_t_alloc(8, 0, 0, nullptr, &r),
                        "invalid type code for union orv_agg_layout_hdr_u");
}

TEST_F(SmOpsAlloc, DebugDetailsPlacesComponentsTheirSetsThenCapabilities)
{
    pool_kit kit;
    orv_sm_sec_t plain[1] = {};
    orv_sm_debug_get_details_rpc_res_v1_t *r = nullptr;
    // Without components the capability array starts the block, and free has to find the block
    // through caps.
    ASSERT_EQ(orv_sm_debug_get_details_rpc_res_v1_t_alloc(0, 0, nullptr, 1, plain, &r), ORV_OK);
    auto *block = kit.mallocs.back().ptr;
    EXPECT_EQ(kit.mallocs.back().size, sizeof(orv_sm_sec_t));
    kit.clear();
    orv_sm_debug_get_details_rpc_res_v1_t_free(r);
    ASSERT_EQ(kit.frees.size(), 1u);
    // Free leaves the record's pointers as they were. They are compared as addresses here and not
    // followed.
    EXPECT_EQ(kit.frees[0].ptr, (void *)r->caps.data);
    EXPECT_EQ(kit.frees[0].ptr, block);
    orv_free(r, sizeof(*r), ORV_MEM_POOL_ID__ORV_MAIN);
    r = nullptr;

    orv_sm_admin_obj_cache_comp_t comp[1];
    memset((void *)comp, 0, sizeof(comp));
    comp[0].attrs.type = 2;
    comp[0].attrs.u.gco.shadow.type = 1;
    // Only the count is set and the template's shadow pointer stays null: the allocator takes the
    // size from the template and sets its own pointer in the new record.
    comp[0].attrs.u.gco.shadow.u.v1.size = 1;
    orv_sm_sec_t kind2[1] = {obsd_cap(6)};
    ASSERT_EQ(orv_sm_debug_get_details_rpc_res_v1_t_alloc(3, 1, comp, 1, kind2, &r), ORV_OK);
    auto *b = (orv_uint8_t *)kit.mallocs.back().ptr;
    const size_t shadow_at = sizeof(orv_sm_admin_obj_cache_comp_t);
    // The component's nested shadow element lies between the component array and the capabilities,
    // so it has to be counted before the capabilities' offset is known.
    const size_t caps_at = shadow_at + sizeof(orv_stor_attr_gco_shadow_v1_t);
    EXPECT_EQ((void *)r->entry.comps.data, b);
    EXPECT_EQ((void *)r->entry.comps.data[0].attrs.u.gco.shadow.u.v1.data, b + shadow_at);
    EXPECT_EQ((void *)r->caps.data, b + caps_at);
    EXPECT_EQ(r->caps.data[0].u.obsd.cap.data, b + caps_at + sizeof(orv_sm_sec_t));
    release(r, orv_sm_debug_get_details_rpc_res_v1_t_free);
}

/* ---- administration and quotas */

/* The reply's 18 shape arguments, the selected code's alone read. */
orv_status_t admin_reply(orv_uint32_t code, orv_uint8_t value_kind, orv_rpc_arrdim_t n,
                         orv_sm_admin_rpc_res_v1_t **r)
{
    // n goes to each count and value_kind to both value-kind places, so an argument read for the
    // wrong code shows up as a panic or as unexpected bytes.
    return orv_sm_admin_rpc_res_v1_t_alloc(code, n, n, value_kind, n, n, n, n, n, n, n, value_kind, n, n, n, n, n,
                                           n, r);
}

TEST_F(SmOpsAlloc, AdminReplyShapesOnlyTheSelectedCode)
{
    pool_kit kit;
    orv_sm_admin_rpc_res_v1_t *r = nullptr;
    // Code 2 has nothing out of line: neither the value kind 9 nor the count 77 may be read.
    ASSERT_EQ(admin_reply(2, 9, 77, &r), ORV_OK);
    EXPECT_EQ(kit.mallocs.size(), 2u) << "no block";
    release(r, orv_sm_admin_rpc_res_v1_t_free);
    kit.clear();
    // Under code 7 the value kind is read: 5 selects the string, and its 12 bytes are the whole
    // block.
    ASSERT_EQ(admin_reply(7, 5, 12, &r), ORV_OK);
    EXPECT_EQ(kit.mallocs.back().size, 12u);
    EXPECT_EQ((void *)r->response.u.variable_value.u.string.data, kit.mallocs.back().ptr);
    release(r, orv_sm_admin_rpc_res_v1_t_free);
    ASSERT_EQ(admin_reply(34, 0, 2, &r), ORV_OK);
    EXPECT_EQ(kit.mallocs.back().size, 16u);
    release(r, orv_sm_admin_rpc_res_v1_t_free);
    // 38 is the first response code refused. In the next line the outer code 7 is valid and its
    // value kind 7 is not, so the panic names the inner union.
    ORV_SM_EXPECT_PANIC((void)admin_reply(38, 0, 0, &r), "invalid type code for union orv_sm_admin_response_u");
    ORV_SM_EXPECT_PANIC((void)admin_reply(7, 7, 0, &r), "invalid type code for union orv_sm_admin_variable_value_s");
}

TEST_F(SmOpsAlloc, AdminRequestLaysTheNameThenTheValue)
{
    pool_kit kit;
    orv_sm_admin_rpc_args_v1_t *c = nullptr;
    // Name length 4, value kind 5 and string length 10 belong to code 19; the 9s and the 99 must
    // go unread. Bytes need no alignment, so the block is 4 + 10 = 14.
    ASSERT_EQ(orv_sm_admin_rpc_args_v1_t_alloc(19, 9, 9, 4, 5, 10, 99, 9, &c), ORV_OK);
    auto *block = (orv_uint8_t *)kit.mallocs.back().ptr;
    EXPECT_EQ(kit.mallocs.back().size, 14u);
    auto &vv = c->cmd.u.variable_value;
    EXPECT_EQ(vv.name.data, block);
    EXPECT_EQ(vv.value.u.string.data, block + 4);
    kit.clear();
    orv_sm_admin_rpc_args_v1_t_free(c);
    ASSERT_EQ(kit.frees.size(), 1u);
    EXPECT_EQ(kit.frees[0].ptr, (void *)vv.name.data);
    EXPECT_EQ(kit.frees[0].size, 14u);
    // With an empty name the string starts the block, and free has to reach the block through the
    // value. c still holds the earlier record, which is filled again.
    ASSERT_EQ(orv_sm_admin_rpc_args_v1_t_alloc(19, 0, 0, 0, 5, 10, 0, 0, &c), ORV_OK);
    block = (orv_uint8_t *)kit.mallocs.back().ptr;
    kit.clear();
    orv_sm_admin_rpc_args_v1_t_free(c);
    EXPECT_EQ(kit.frees[0].ptr, (void *)c->cmd.u.variable_value.value.u.string.data);
    EXPECT_EQ(kit.frees[0].ptr, (void *)block);
    orv_free(c, sizeof(*c), ORV_MEM_POOL_ID__ORV_MAIN);
    c = nullptr;
    // Under code 20 the seventh argument is read as an identity kind, so 9 is refused. Under code
    // 19 the same place held 99 and went unread.
    ORV_SM_EXPECT_PANIC((void)orv_sm_admin_rpc_args_v1_t_alloc(20, 0, 0, 0, 0, 0, 9, 0, &c),
                        "invalid type code for union orv_identity_u");
    ORV_SM_EXPECT_PANIC((void)orv_sm_admin_rpc_args_v1_t_alloc(38, 0, 0, 0, 0, 0, 0, 0, &c),
                        "invalid type code for union orv_sm_admin_cmd_u");
}

TEST_F(SmOpsAlloc, QuotaSettingsHoldTheirEmailBytesBackToBack)
{
    pool_kit kit;
    orv_sm_userquota_set_one_t templ[2] = {};
    // Only the sizes 3 and 5 are given; the template's email pointers stay null from the
    // initialiser.
    templ[0].set_one.key.ident.type = 1, templ[0].set_one.email_info.size = 3;
    templ[1].set_one.key.ident.type = 0xFFFFFFFFu, templ[1].set_one.email_info.size = 5;
    orv_sm_userquota_set_rpc_args_v1_t *s = nullptr;
    ASSERT_EQ(orv_sm_userquota_set_rpc_args_v1_t_alloc(2, templ, &s), ORV_OK);
    auto *block = (orv_uint8_t *)kit.mallocs.back().ptr;
    EXPECT_EQ(kit.mallocs.size(), 2u) << "a stack skeleton: the record and the block";
    auto *d = s->updates.data;
    EXPECT_EQ((void *)d, block);
    EXPECT_EQ(d[0].set_one.key.ident.type, 1u);
    EXPECT_EQ(d[1].set_one.key.ident.type, 0xFFFFFFFFu);
    EXPECT_EQ(d[0].set_one.email_info.data, block + 2 * sizeof(orv_sm_userquota_set_one_t));
    // The strings lie behind both elements, and the second starts 3 bytes after the first without
    // rounding.
    EXPECT_EQ(d[1].set_one.email_info.data, d[0].set_one.email_info.data + 3);
    release(s, orv_sm_userquota_set_rpc_args_v1_t_free);
    templ[1].set_one.key.ident.type = 9;
    // An identity code of no arm panics here although it comes from a template, unlike the
    // capability templates, where a bad code is a status.
    ORV_SM_EXPECT_PANIC((void)orv_sm_userquota_set_rpc_args_v1_t_alloc(2, templ, &s),
                        "invalid type code for union orv_identity_u");
}

/* ---- reconstruction, parity reports, plain arrays */

TEST_F(SmOpsAlloc, WorkerPushLaysTheTreeDepthFirstThenTheTables)
{
    orv_sm_reconstruct_disk_parity_group_info_t pg[1] = {};
    // A tree with one node per level: one object, one group, one parity group, which holds two map
    // entries and one device index. Only sizes are given at the leaves.
    pg[0].map.size = 2, pg[0].dev_index.size = 1;
    orv_sm_reconstruct_disk_grp_info_t grp[1] = {};
    grp[0].parity_group_info = {1, pg};
    orv_sm_reconstruct_disk_obj_info_t obj[1] = {};
    obj[0].grp_info = {1, grp};
    obj[0].layout_hdr.type = 255;
    pool_kit kit;
    orv_sm_reconstruct_worker_push_rpc_args_v1_t *w = nullptr;
    ASSERT_EQ(orv_sm_reconstruct_worker_push_rpc_args_v1_t_alloc(1, obj, 3, 2, &w), ORV_OK);
    auto *b = (orv_uint8_t *)kit.mallocs.back().ptr;
    size_t at = 0;
    // Checks that p lies at the running offset and then moves on by size. The calls must therefore
    // follow the block's order, and one wrong size makes the later checks fail too.
    auto next = [&](const void *p, size_t size) {
        EXPECT_EQ(p, (const void *)(b + at));
        at += size;
    };
    auto &o = w->obj_info.data[0];
    next(w->obj_info.data, sizeof(obj));
    next(o.grp_info.data, sizeof(grp));
    auto &p = o.grp_info.data[0].parity_group_info.data[0];
    next(o.grp_info.data[0].parity_group_info.data, sizeof(pg));
    next(p.map.data, 2 * sizeof(orv_sm_reconstruct_disk_comp_info_t));
    next(p.dev_index.data, 4);
    // The device index is 4 bytes and the device table holds 8-byte ids, so the offset is rounded
    // up to 8: 20 would become 24.
    at = (at + 7) & ~(size_t)7;
    next(w->dev_table.data, 3 * 8);
    next(w->grp_table.data, 2 * 4);
    EXPECT_EQ(kit.mallocs.back().size, at);
    EXPECT_EQ(o.layout_hdr.type, 255u) << "the unset code kept";
    release(w, orv_sm_reconstruct_worker_push_rpc_args_v1_t_free);

    /* A template layout code of no arm: 2031, nothing kept. */
    obj[0].layout_hdr.type = 8;
    EXPECT_EQ(orv_sm_reconstruct_worker_push_rpc_args_v1_t_alloc(1, obj, 0, 0, &w), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(w, nullptr);

    /* Only group ids: they start the block and free through it. */
    kit.clear();
    ASSERT_EQ(orv_sm_reconstruct_worker_push_rpc_args_v1_t_alloc(0, nullptr, 0, 2, &w), ORV_OK);
    EXPECT_EQ((void *)w->grp_table.data, kit.mallocs.back().ptr);
    kit.clear();
    orv_sm_reconstruct_worker_push_rpc_args_v1_t_free(w);
    ASSERT_EQ(kit.frees.size(), 1u);
    EXPECT_EQ(kit.frees[0].ptr, (void *)w->grp_table.data);
    EXPECT_EQ(kit.frees[0].size, 8u);
    orv_free(w, sizeof(*w), ORV_MEM_POOL_ID__ORV_MAIN);
}

TEST_F(SmOpsAlloc, ReportsCheckTheirKindsAndPackTheComponentBytes)
{
    orv_sm_report_parity_rpc_args_v2_t *v2 = nullptr;
    orv_sm_report_parity_rpc_args_v1_t *v1 = nullptr;
    // The two versions accept different address kinds: v2 refuses 3 but takes 2 below, while v1
    // refuses 2 and takes 1.
    ORV_SM_EXPECT_PANIC((void)orv_sm_report_parity_rpc_args_v2_t_alloc(3, 0, nullptr, &v2),
                        "invalid type code for union orv_net_addr_v2_u");
    ORV_SM_EXPECT_PANIC((void)orv_sm_report_parity_rpc_args_v1_t_alloc(2, 0, nullptr, &v1),
                        "invalid type code for union orv_net_addr_elem_v1_u");
    orv_sm_report_parity_comp_t templ[2] = {};
    templ[0].data.size = 5, templ[1].data.size = 7;
    pool_kit kit;
    ASSERT_EQ(orv_sm_report_parity_rpc_args_v1_t_alloc(1, 2, templ, &v1), ORV_OK);
    EXPECT_EQ(v1->addr.addr.type, 1u);
    auto *b = (orv_uint8_t *)kit.mallocs.back().ptr;
    EXPECT_EQ(v1->comps.data[0].data.data, b + sizeof(templ));
    // The 5 and 7 bytes are packed without a gap, so the second component's bytes start 5 after
    // the first's and the two add 12 to the block.
    EXPECT_EQ(v1->comps.data[1].data.data, v1->comps.data[0].data.data + 5);
    EXPECT_EQ(kit.mallocs.back().size, sizeof(templ) + 12);
    release(v1, orv_sm_report_parity_rpc_args_v1_t_free);
    ASSERT_EQ(orv_sm_report_parity_rpc_args_v2_t_alloc(2, 2, templ, &v2), ORV_OK);
    EXPECT_EQ(v2->addr.type, 2u);
    release(v2, orv_sm_report_parity_rpc_args_v2_t_free);
    orv_sm_report_io_error_rpc_args_v2_t *io = nullptr;
    // The first code, 0, passes, so the panic comes from the layout code 8.
    ORV_SM_EXPECT_PANIC((void)orv_sm_report_io_error_rpc_args_v2_t_alloc(0, 8, 0, &io),
                        "invalid type code for union orv_agg_layout_hdr_u");
    orv_sm_report_io_error_rpc_args_v1_t *io1 = nullptr;
    ORV_SM_EXPECT_PANIC((void)orv_sm_report_io_error_rpc_args_v1_t_alloc(3, 0, &io1),
                        "invalid type code for union orv_sm_release_caps_cap_id_s");
}

TEST_F(SmOpsAlloc, PlainArrayRecords)
{
    pool_kit kit;
    orv_sm_move_components_rpc_res_v1_t *m = nullptr;
    // 501 is over the array's maximum. That is reported as a status, and m stays null.
    EXPECT_EQ(orv_sm_move_components_rpc_res_v1_t_alloc(501, &m), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(m, nullptr);
    orv_sm_list_rpc_res_v1_t *l = nullptr;
    ASSERT_EQ(orv_sm_list_rpc_res_v1_t_alloc(0, 0, &l), ORV_OK);
    // With no elements at all there is no block to point into, so both pointers are null. An empty
    // attribute group beside a filled one did get a pointer.
    EXPECT_EQ(l->obj_ids.data, nullptr);
    EXPECT_EQ(l->map_hints.data, nullptr);
    release(l, orv_sm_list_rpc_res_v1_t_free);
    orv_sm_set_disk_weight_rpc_res_v1_t *ws = nullptr;
    ASSERT_EQ(orv_sm_set_disk_weight_rpc_res_v1_t_alloc(2, &ws), ORV_OK);
    EXPECT_EQ(kit.mallocs.back().size, 2 * sizeof(orv_sm_set_dev_weight_status_t));
    release(ws, orv_sm_set_disk_weight_rpc_res_v1_t_free);
}

} // namespace orv_sm_ops_alloc_test
