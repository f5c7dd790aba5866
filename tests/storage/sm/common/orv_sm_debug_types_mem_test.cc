/*
 * The memory families of the storage manager's administration records:
 * the command, response and variable-value unions (code and active arm
 * only, the unset code), the object-cache component and entry with their
 * attribute sets, block layouts as decoding lays them, every failing
 * allocation, and the panics.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "common/orv_error.h"
#include "storage/sm/common/orv_sm_admin_types_marshall_wire.h"
#include "tests/storage/sm/common/orv_sm_mem_kit.h"

namespace orv_sm_debug_types_mem_test {

using orv_sm_mem_test::expect_dup_failures;
using orv_sm_mem_test::expect_layout_identity;
using orv_sm_mem_test::pool_kit;

class SmDebugTypesMem : public orv_sm_mem_test::fenced {};

// Sources point into this text at chosen offsets, so the letters in a copied block show which part
// was put where.
orv_uint8_t text[] = "abcdefghij";

// Type 5 selects the string arm. Strings start at the sixth letter, which keeps them apart from
// names that start at the first. An empty string gets a null pointer.
orv_sm_admin_variable_value_t string_value(orv_uint32_t n)
{
    orv_sm_admin_variable_value_t v = {};
    v.type = 5;
    v.u.string = {n, n != 0 ? text + 5 : nullptr};
    return v;
}

/* The component allocation's 52 attribute-set arguments: set kind, a
 * device-class common page of dco_n entries, all else empty. */
orv_status_t comp_alloc(orv_stor_obj_type_t kind, orv_uint8_t dco_type, orv_rpc_arrdim_t dco_n,
                        orv_sm_admin_obj_cache_comp_t **out)
{
    // Only the kind, the page type and the entry count vary. The other arguments are matched by
    // position alone, so each row has to stay in step with the parameter list.
    return orv_sm_admin_obj_cache_comp_t_alloc(kind, dco_type, dco_n, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 0, /* dco */
                                               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                          /* gco */
                                               0, 0, 0, 0, 0, 0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0,  /* obj */
                                               nullptr, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 0, out);
}

// A component whose attribute set is of the device class, with a version 1 common page of n
// entries. Without a page it serves as a template for the allocation functions, which take the
// count from it; a value that is to be copied needs a real page.
orv_sm_admin_obj_cache_comp_t dco_comp(orv_rpc_arrdim_t n, orv_stor_attr_dco_common_v1_t *page = nullptr)
{
    orv_sm_admin_obj_cache_comp_t c = {};
    c.value64_1 = 0x51;
    c.attrs.type = 1;
    c.attrs.u.dco.common.type = 1;
    c.attrs.u.dco.common.u.v1 = {n, page};
    return c;
}

// The copy is two allocations: the record, and one block with the variable-length parts packed in
// order without gaps. Five name bytes and three value bytes make a block of 8, which is also the
// size reported.
TEST_F(SmDebugTypesMem, VariableCommandPacksNameThenValueString)
{
    orv_sm_admin_cmd_t src = {};
    src.type = 19;
    src.u.variable_value.name = {5, text};
    src.u.variable_value.value = string_value(3);
    pool_kit kit;
    orv_sm_admin_cmd_t *copy = nullptr;
    size_t size = 0;
    ASSERT_EQ(orv_sm_admin_cmd_t_dup(&src, &copy, &size), ORV_OK);
    EXPECT_EQ(size, 8u);
    // The first allocation is the record itself, the second is the block.
    auto *block = (orv_uint8_t *)kit.mallocs[1].ptr;
    EXPECT_EQ(copy->u.variable_value.name.data, block);
    EXPECT_EQ(copy->u.variable_value.value.u.string.data, block + 5);
    EXPECT_EQ(memcmp(block, "abcdefgh", 8), 0);
    kit.clear();
    // The family's free releases the block alone. The record stays with the caller, who returns it
    // separately at the end.
    orv_sm_admin_cmd_t_free(copy);
    ASSERT_EQ(kit.frees.size(), 1u);
    EXPECT_EQ(kit.frees[0].ptr, block);
    EXPECT_EQ(kit.frees[0].size, 8u);
    orv_free(copy, sizeof(*copy), ORV_MEM_POOL_ID__ORV_MAIN);
}

TEST_F(SmDebugTypesMem, VariableValuesWithEmptyPartsHaveSmallerOrNoBlocks)
{
    pool_kit kit;
    orv_sm_admin_variable_value_args_t args = {};
    args.value = string_value(3);
    // The simple copy writes into a record the caller already has, so the block is the only
    // allocation. With an empty name the value starts at the block's first byte.
    orv_sm_admin_variable_value_args_t copy = {};
    ASSERT_EQ(orv_sm_admin_variable_value_args_t_dup_simple(&args, &copy), ORV_OK);
    ASSERT_EQ(kit.mallocs.size(), 1u);
    EXPECT_EQ(kit.mallocs[0].size, 3u);
    EXPECT_EQ(copy.value.u.string.data, kit.mallocs[0].ptr);
    orv_sm_admin_variable_value_args_t_free(&copy);
    ASSERT_EQ(kit.frees.size(), 1u);
    // The free does not reset the pointer in the record, so its value can still be compared here.
    // The bytes behind it are gone.
    EXPECT_EQ(kit.frees[0].ptr, (void *)copy.value.u.string.data);
    EXPECT_EQ(kit.frees[0].size, 3u);

    kit.clear();
    // When nothing has variable length there is no block, and the matching free must not hand
    // anything back. The scalar fields are copied all the same.
    orv_sm_admin_variable_value_t empty = string_value(0), vcopy = {};
    ASSERT_EQ(orv_sm_admin_variable_value_t_dup_simple(&empty, &vcopy), ORV_OK);
    EXPECT_EQ(vcopy.type, 5);
    EXPECT_EQ(vcopy.u.string.data, nullptr);
    orv_sm_admin_variable_value_t_free(&vcopy);
    orv_sm_admin_obj_cache_ent_t ent = {}, ecopy = {};
    ent.value64_1 = 4;
    ASSERT_EQ(orv_sm_admin_obj_cache_ent_t_dup_simple(&ent, &ecopy), ORV_OK);
    EXPECT_EQ(ecopy.comps.data, nullptr);
    EXPECT_EQ(ecopy.value64_1, 4u);
    orv_sm_admin_obj_cache_ent_t_free(&ecopy);
    EXPECT_TRUE(kit.mallocs.empty());
    EXPECT_TRUE(kit.frees.empty());
}

/* A reply's response copied into the caller's result record: one block,
 * no record; the old contents kept when the block cannot be had. */
TEST_F(SmDebugTypesMem, CopyIntoAnEmbeddedMemberTakesOnlyTheBlock)
{
    struct result {
        orv_uint32_t status;
        orv_sm_admin_response_t response;
    } res;
    // Cleared as a whole because the record is later compared byte by byte.
    memset(&res, 0, sizeof(res));
    orv_sm_admin_response_t src = {};
    src.type = 8;
    src.u.string = {4, text};
    pool_kit kit;
    // A destination that is not null tells the copy to use that record instead of allocating one.
    orv_sm_admin_response_t *dest = &res.response;
    size_t size = 0;
    ASSERT_EQ(orv_sm_admin_response_t_dup(&src, &dest, &size), ORV_OK);
    ASSERT_EQ(kit.mallocs.size(), 1u);
    EXPECT_EQ(kit.mallocs[0].size, 4u);
    EXPECT_EQ(dest, &res.response);
    EXPECT_EQ(memcmp(res.response.u.string.data, "abcd", 4), 0);
    const result before = res;
    // The allocation to fail is counted from the start of the kit. The first copy used number 1,
    // so 2 is the block of the next copy.
    kit.fail_at = 2;
    EXPECT_EQ(orv_sm_admin_response_t_dup(&src, &dest, &size), ORV_E_NOMEM);
    EXPECT_EQ(memcmp(&res, &before, sizeof(res)), 0);
    // The failed copy left the first block in place, and the record still owns it.
    orv_sm_admin_response_t_free(&res.response);
}

TEST_F(SmDebugTypesMem, UnionAllocationsReadOnlyTheSelectedArm)
{
    pool_kit kit;
    orv_sm_admin_cmd_t *cmd = nullptr;
    // Type 20 uses only the identity type, 4. The 99s belong to other arms, and reading one as a
    // length would cause a block to be allocated.
    ASSERT_EQ(orv_sm_admin_cmd_t_alloc(20, 99, 99, 99, 9, 99, 4, 99, &cmd), ORV_OK);
    EXPECT_EQ(cmd->type, 20u);
    EXPECT_EQ(cmd->u.userquota_refresh.args.identity.type, 4u);
    orv_sm_admin_cmd_t zero = {};
    zero.type = 20;
    // The expected record is zero apart from the two codes, so the comparison also shows that the
    // unused arguments left no trace.
    zero.u.userquota_refresh.args.identity.type = 4;
    EXPECT_EQ(memcmp(cmd, &zero, sizeof(zero)), 0);
    EXPECT_EQ(kit.mallocs.size(), 2u); /* the working record and the record: no block */
    orv_sm_admin_cmd_t_free(cmd);
    orv_free(cmd, sizeof(*cmd), ORV_MEM_POOL_ID__ORV_MAIN);

    kit.clear();
    orv_sm_admin_response_t *res = nullptr;
    // Type 34 takes only the count of 2 near the end. Two ids of 8 bytes give the block of 16; the
    // 7s and 9s are for other arms.
    ASSERT_EQ(orv_sm_admin_response_t_alloc(34, 7, 7, 9, 7, 7, 7, 7, 7, 7, 7, 9, 7, 7, 7, 7, 2, 7, &res), ORV_OK);
    ASSERT_EQ(kit.mallocs.size(), 3u);
    EXPECT_EQ(kit.mallocs[2].size, 16u);
    EXPECT_EQ(res->u.dev_id_set.dev_ids.size, 2u);
    EXPECT_EQ((void *)res->u.dev_id_set.dev_ids.data, kit.mallocs[2].ptr);
    orv_sm_admin_response_t_free(res);
    orv_free(res, sizeof(*res), ORV_MEM_POOL_ID__ORV_MAIN);

    orv_sm_admin_variable_value_args_t *va = nullptr;
    // A name of 2 bytes, value type 5 and a string of 3 bytes: the string begins right after the
    // name.
    ASSERT_EQ(orv_sm_admin_variable_value_args_t_alloc(2, 5, 3, &va), ORV_OK);
    EXPECT_EQ(va->value.u.string.data, va->name.data + 2);
    orv_sm_admin_variable_value_args_t_free(va);
    orv_free(va, sizeof(*va), ORV_MEM_POOL_ID__ORV_MAIN);
    // With a null output the call is refused, but the next lines show that a failing allocation is
    // reported first. The working record is therefore obtained before the output pointer is
    // checked.
    EXPECT_EQ(orv_sm_admin_cmd_t_alloc(0, 0, 0, 0, 0, 0, 0, 0, nullptr), ORV_E_INVAL);
    kit.fail_at = kit.mallocs.size() + 1;
    EXPECT_EQ(orv_sm_admin_cmd_t_alloc(0, 0, 0, 0, 0, 0, 0, 0, nullptr), ORV_E_NOMEM);
}

TEST_F(SmDebugTypesMem, UnsetAndUnknownCodes)
{
    pool_kit kit;
    orv_sm_admin_response_t src = {};
    // This is the code of a union that has not been set. An allocating copy refuses it and gives
    // back what it took, while the copy without allocation accepts it.
    src.type = 0xFFFFFFFFu;
    // The filler makes visible how much of the union is carried over: the first 8 bytes are copied
    // and the rest of the destination is zero.
    memset(&src.u, 0x6b, sizeof(src.u));
    orv_sm_admin_response_t *copy = nullptr;
    EXPECT_EQ(orv_sm_admin_response_t_dup(&src, &copy, nullptr), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(kit.mallocs.size(), kit.frees.size());
    orv_sm_admin_response_t dst;
    memset(&dst, 0, sizeof(dst));
    orv_sm_admin_response_t *d = &dst;
    EXPECT_EQ(orv_sm_admin_response_t_dup_noalloc(&src, &d, nullptr), ORV_OK);
    EXPECT_EQ(dst.type, 0xFFFFFFFFu);
    const auto *u = (const orv_uint8_t *)&dst.u;
    for (size_t i = 0; i < sizeof(dst.u); i++)
        EXPECT_EQ(u[i], i < 8 ? 0x6b : 0) << "union byte " << i;

    orv_sm_admin_cmd_t cmd = {}, cdst = {};
    // Unlike the unset code, 38 names no arm at all, so even the copy without allocation refuses
    // it.
    cmd.type = 38;
    orv_sm_admin_cmd_t *cd = &cdst;
    EXPECT_EQ(orv_sm_admin_cmd_t_dup_noalloc(&cmd, &cd, nullptr), ORV_E_CODEC_BAD_DISCRIMINATOR);
    orv_sm_admin_variable_value_t v = {}, vd = {};
    // For variable values the unset code is 255, and its 8 bytes are copied as they are. Code 7 is
    // unknown and is refused.
    v.type = 255;
    v.u.value64 = 77;
    orv_sm_admin_variable_value_t *vp = &vd;
    EXPECT_EQ(orv_sm_admin_variable_value_t_dup_noalloc(&v, &vp, nullptr), ORV_OK);
    EXPECT_EQ(vd.u.value64, 77u);
    v.type = 7;
    EXPECT_EQ(orv_sm_admin_variable_value_t_dup_noalloc(&v, &vp, nullptr), ORV_E_CODEC_BAD_DISCRIMINATOR);
}

TEST_F(SmDebugTypesMem, ObjectCacheComponentsAndEntries)
{
    pool_kit kit;
    orv_sm_admin_obj_cache_comp_t *c = nullptr;
    ASSERT_EQ(comp_alloc(1, 1, 1, &c), ORV_OK);
    ASSERT_EQ(kit.mallocs.size(), 3u); /* working record, record, block */
    EXPECT_EQ((void *)c->attrs.u.dco.common.u.v1.data, kit.mallocs[2].ptr);
    orv_sm_admin_obj_cache_comp_t_free(c);
    orv_free(c, sizeof(*c), ORV_MEM_POOL_ID__ORV_MAIN);

    /* Entry: the run of components, then each one's set parts. */
    orv_sm_admin_obj_cache_comp_t t[2] = {dco_comp(0), dco_comp(1)};
    // The first component has no attribute set and adds nothing after the run. The second one's
    // page therefore starts directly behind the two components.
    t[0].attrs.type = 0;
    orv_sm_admin_obj_cache_ent_t *e = nullptr;
    // The arguments are the layout type, the number of components and the templates. Fields
    // without an argument stay zero.
    ASSERT_EQ(orv_sm_admin_obj_cache_ent_t_alloc(2, 2, t, &e), ORV_OK);
    EXPECT_EQ(e->layout.type, 2);
    EXPECT_EQ(e->comps.size, 2u);
    EXPECT_EQ(e->comps.data[1].attrs.type, 1);
    EXPECT_EQ((orv_uint8_t *)e->comps.data[1].attrs.u.dco.common.u.v1.data, (orv_uint8_t *)(e->comps.data + 2));
    EXPECT_EQ(e->value64_1, 0u);
    orv_sm_admin_obj_cache_ent_t_free(e);
    orv_free(e, sizeof(*e), ORV_MEM_POOL_ID__ORV_MAIN);

    /* A template set of the unset kind: 2031, nothing left allocated. */
    t[1].attrs.type = 255;
    e = nullptr;
    EXPECT_EQ(orv_sm_admin_obj_cache_ent_t_alloc(2, 2, t, &e), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(kit.taken, kit.back);
}

TEST_F(SmDebugTypesMem, ComponentArraysAtTheirMaximum)
{
    pool_kit kit;
    // One more than the 65536 components an array may have.
    std::vector<orv_sm_admin_obj_cache_comp_t> t(65537);
    orv_stor_attr_dco_common_v1_t page = {};
    // Index 65535 is the last component that still fits. Its page shows that the parts are placed
    // behind the full run, even at the largest size.
    t[65535] = dco_comp(1, &page);
    orv_sm_admin_obj_cache_comp_a *a = nullptr;
    {
        // Holds the messages of the refused call, so they do not end up in the test's output.
        orv_test_log_capture quiet;
        EXPECT_EQ(orv_sm_admin_obj_cache_comp_a_alloc(65537, t.data(), &a), ORV_E_CODEC_ARRAY_MAX);
    }
    EXPECT_EQ(a, nullptr);
    ASSERT_EQ(orv_sm_admin_obj_cache_comp_a_alloc(65536, t.data(), &a), ORV_OK);
    EXPECT_EQ((orv_uint8_t *)a->data[65535].attrs.u.dco.common.u.v1.data, (orv_uint8_t *)(a->data + 65536));
    EXPECT_EQ(kit.mallocs.back().size, 65536 * sizeof(orv_sm_admin_obj_cache_comp_t) + sizeof(page));
    orv_sm_admin_obj_cache_comp_a_free(a);
    orv_free(a, sizeof(*a), ORV_MEM_POOL_ID__ORV_MAIN);
}

/* ---- layout sweep and failing allocations over every family */

struct values {
    orv_zombie_info_t zombies[2] = {};
    orv_stor_dev_id_t ids[3] = {1, 2, 3};
    orv_sm_admin_dev_info_t devs[2] = {};
    orv_stor_attr_dco_common_v1_t page = {};
    // A component without a set stands between two that have one, so the parts of the third have
    // to follow those of the first directly.
    orv_sm_admin_obj_cache_comp_t comps[3] = {dco_comp(1, &page), dco_comp(0), dco_comp(1, &page)};
    values()
    {
        zombies[1].zombie_flags = 3;
        devs[1].dev_id = 8;
        comps[1].attrs.type = 0;
    }
};

// Calls check once for each sample, with the functions of its type and the value. The samples have
// different types, so check must be generic. Both sweeps below use this list, and a sample added
// here is covered by both.
template <typename F>
void each_value(F &&check)
{
    // Static, so the arrays the samples point into keep their addresses. The samples only borrow
    // them, and nothing here is freed.
    static values v;
    orv_sm_admin_variable_value_t vv = string_value(4);
    check(ORV_SM_FAMILY(orv_sm_admin_variable_value_t), vv);
    orv_sm_admin_variable_value_args_t va = {};
    va.name = {3, text};
    va.value = string_value(2);
    check(ORV_SM_FAMILY(orv_sm_admin_variable_value_args_t), va);
    orv_sm_admin_string_t s = {7, text};
    check(ORV_SM_FAMILY(orv_sm_admin_string_t), s);
    orv_sm_admin_query_variable_args_t q = {};
    q.name = {2, text}, q.type = 3;
    check(ORV_SM_FAMILY(orv_sm_admin_query_variable_args_t), q);
    orv_sm_admin_dev_info_a di = {2, v.devs};
    check(ORV_SM_FAMILY(orv_sm_admin_dev_info_a), di);
    orv_sm_admin_zombie_info_set_t z = {};
    z.zombies = {2, v.zombies}, z.param = 5;
    check(ORV_SM_FAMILY(orv_sm_admin_zombie_info_set_t), z);
    orv_sm_admin_dev_id_set_t ds = {};
    ds.dev_ids = {3, v.ids}, ds.param = 6;
    check(ORV_SM_FAMILY(orv_sm_admin_dev_id_set_t), ds);
    orv_sm_admin_cmd_t c = {};
    c.type = 33;
    c.u.zombie_info = z;
    check(ORV_SM_FAMILY(orv_sm_admin_cmd_t), c);
    // Reset before the next type is chosen, so that no bytes of the previous arm remain in the
    // union.
    c = {};
    c.type = 19;
    c.u.variable_value = va;
    check(ORV_SM_FAMILY(orv_sm_admin_cmd_t), c);
    orv_sm_admin_response_t r = {};
    r.type = 30;
    r.u.string = s;
    check(ORV_SM_FAMILY(orv_sm_admin_response_t), r);
    r = {};
    r.type = 7;
    r.u.variable_value = vv;
    check(ORV_SM_FAMILY(orv_sm_admin_response_t), r);
    check(ORV_SM_FAMILY(orv_sm_admin_obj_cache_comp_t), v.comps[0]);
    orv_sm_admin_obj_cache_comp_a ca = {3, v.comps};
    check(ORV_SM_FAMILY(orv_sm_admin_obj_cache_comp_a), ca);
    orv_sm_admin_obj_cache_ent_t e = {};
    // The entry nests the component array used just before, which adds another level: the entry,
    // its components, and then their pages.
    e.layout.type = 1, e.comps = ca, e.value64_3 = 9;
    check(ORV_SM_FAMILY(orv_sm_admin_obj_cache_ent_t), e);
}

TEST_F(SmDebugTypesMem, CopiesAreLaidOutAsDecodingLaysThem)
{
    each_value([](auto f, const auto &value) { expect_layout_identity(f, value); });
}

TEST_F(SmDebugTypesMem, EveryFailingAllocationIsUndone)
{
    // The copies are tested by the shared helper. The allocation functions take different
    // arguments, so they are tried by hand below.
    each_value([](auto f, const auto &value) { expect_dup_failures(f, value); });
    pool_kit kit;
    orv_sm_admin_obj_cache_comp_t t[1] = {dco_comp(1)};
    // For the entry the three steps are the working record, the record and the block. Whichever
    // fails, the output must stay null.
    for (size_t n = 1; n <= 3; n++) {
        SCOPED_TRACE(n);
        // The count runs on from earlier calls, so the failing position is worked out anew before
        // each call.
        kit.fail_at = kit.mallocs.size() + n;
        orv_sm_admin_obj_cache_ent_t *e = nullptr;
        EXPECT_EQ(orv_sm_admin_obj_cache_ent_t_alloc(1, 1, t, &e), ORV_E_NOMEM);
        EXPECT_EQ(e, nullptr);
        kit.fail_at = kit.mallocs.size() + n;
        orv_sm_admin_response_t *r = nullptr;
        EXPECT_EQ(orv_sm_admin_response_t_alloc(1, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, &r),
                  ORV_E_NOMEM);
        EXPECT_EQ(r, nullptr);
    }
}

TEST_F(SmDebugTypesMem, Panics)
{
    // An unknown code given directly as an argument panics. This differs from a bad kind inside a
    // template set, which comes back as a status.
    orv_sm_admin_cmd_t *c = nullptr;
    ORV_SM_EXPECT_PANIC(orv_sm_admin_cmd_t_alloc(20, 0, 0, 0, 0, 0, 9, 0, &c),
                        "invalid type code for union orv_identity_u");
    ORV_SM_EXPECT_PANIC(orv_sm_admin_cmd_t_alloc(38, 0, 0, 0, 0, 0, 0, 0, &c),
                        "invalid type code for union orv_sm_admin_cmd_u");
    // Command 19 is valid; the bad code is one level down, in the type of its value, so the
    // message names the inner union.
    ORV_SM_EXPECT_PANIC(orv_sm_admin_cmd_t_alloc(19, 0, 0, 1, 7, 0, 0, 0, &c),
                        "invalid type code for union orv_sm_admin_variable_value_s");
    orv_sm_admin_response_t *r = nullptr;
    ORV_SM_EXPECT_PANIC(orv_sm_admin_response_t_alloc(0xFFFFFFFFu, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                      &r),
                        "invalid type code for union orv_sm_admin_response_u");
    // An unset response can be copied without allocation but not freed: the size of its block is
    // derived from the arm, and there is none.
    orv_sm_admin_response_t unset = {};
    unset.type = 0xFFFFFFFFu;
    ORV_SM_EXPECT_PANIC(orv_sm_admin_response_t_free(&unset), "rpc: get_size failed during _free\n");
    orv_sm_admin_variable_value_t v = {};
    // The same holds for the unset code of a variable value, 255.
    v.type = 255;
    ORV_SM_EXPECT_PANIC(orv_sm_admin_variable_value_t_free(&v), "rpc: get_size failed during _free\n");
    orv_sm_admin_obj_cache_ent_t *e = nullptr;
    ORV_SM_EXPECT_PANIC(orv_sm_admin_obj_cache_ent_t_alloc(8, 0, nullptr, &e),
                        "invalid type code for union orv_agg_layout_hdr_u");
    orv_sm_admin_obj_cache_comp_t *comp = nullptr;
    // The object kind 1 is known, but page type 2 is not, so the panic comes from the common
    // page's union.
    ORV_SM_EXPECT_PANIC(comp_alloc(1, 2, 0, &comp), "invalid type code for union orv_stor_attr_dco_common_u");
}

} // namespace orv_sm_debug_types_mem_test
