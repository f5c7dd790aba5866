/*
 * Refusals of the codec families: counts above a type's maximum (2030) in
 * every sizing function, discriminants that select no arm (2031) and
 * received data that ends early (2306), including the bound that measures
 * of received bytes now always take.
 */
#include <gtest/gtest.h>

#include "common/orv_mgr_types_wire.h"
#include "common/orv_net_addr_wire.h"
#include "common/orv_types_wire.h"
#include "tests/common/types/orv_codec_test_util.h"
#include "tests/common/types/orv_codec_test_wire.h"

namespace orv_codec_errors_test {

using orv_test::alloc_counter;
using orv_test::bytes_t;
using orv_test::hex;
using orv_test::wire;

struct limit {
    const orv_codec_desc_t *desc;
    orv_rpc_arrdim_t max;
    size_t elem_size;  /* memory size of one element */
    size_t elem_wire;  /* smallest wire form of one element */
};

const limit limits[] = {
    {&orv_string_t_codec_desc, 100000, 1, 1},
    {&orv_string_array_t_codec_desc, 1000000, sizeof(orv_string_t), 4},
    {&orv_stor_obj_id_a_codec_desc, 10000, sizeof(orv_stor_obj_id_t), 20},
    {&orv_stor_obj_id_grp_only_a_codec_desc, 10000, sizeof(orv_stor_obj_id_grp_only_t), 12},
    {&orv_stor_obj_uniq_a_codec_desc, 10000, 8, 8},
    {&orv_stor_obj_grp_id_a_codec_desc, 10000, 4, 4},
    {&orv_stor_dev_id_a_codec_desc, 10240, 8, 8},
    /* Zeroed addresses and subnets are the 8-byte empty arm. */
    {&orv_net_addr_a_codec_desc, 100, sizeof(orv_net_addr_t), 12},
    {&orv_net_addr_config_a_codec_desc, 4096, sizeof(orv_net_addr_config_t), 28},
    {&orv_net_addr_range_a_codec_desc, 100, sizeof(orv_net_addr_range_t), 24},
    {&orv_net_addr_v1_a_codec_desc, 100, sizeof(orv_net_addr_v1_t), 76},
    {&orv_net_addr_config_v1_a_codec_desc, 4096, sizeof(orv_net_addr_config_v1_t), 92},
};

/* The counted-array record layout every array type shares. */
struct any_array {
    orv_rpc_arrdim_t size;
    void *data;
};

TEST(CodecLimits, MaximumCountIsAcceptedAndOneMoreFailsEverySizingFunction)
{
    for (const limit &l : limits) {
        SCOPED_TRACE(l.desc->name);
        /* Elements all zero: empty strings, zero ids. */
        std::vector<orv_uint8_t> elems((size_t)(l.max + 1) * l.elem_size, 0);
        any_array value = {l.max, elems.data()};
        size_t size = 1;
        EXPECT_EQ(l.desc->get_size(&value, &size), ORV_OK);
        EXPECT_EQ(size, orv_codec_round4(4 + (size_t)l.max * l.elem_wire));
        EXPECT_EQ(l.desc->get_size_core(&value, &size), ORV_OK);

        value.size = l.max + 1;
        EXPECT_EQ(l.desc->get_size(&value, &size), ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(l.desc->get_size_core(&value, &size), ORV_E_CODEC_ARRAY_MAX);
        bytes_t out(16);
        EXPECT_EQ(orv_codec_encode_into(l.desc, &value, out.data(), out.size(), nullptr), ORV_E_CODEC_ARRAY_MAX);

        /* The same counts received on the wire. */
        bytes_t in(orv_codec_round4(4 + (size_t)(l.max + 1) * l.elem_wire), 0);
        const orv_otw_t *p = in.data();
        orv_codec_put_count(in.data(), l.max);
        size_t core = 0, wire_size = 0;
        EXPECT_EQ(l.desc->get_size_otw_internal(&p, &core, &wire_size, p + in.size()), ORV_OK);
        orv_codec_put_count(in.data(), l.max + 1);
        EXPECT_EQ(l.desc->get_size_otw_internal(&p, &core, &wire_size, p + in.size()), ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(core, 0u);
        EXPECT_EQ(wire_size, 0u);
        orv_test::scratch rec(l.desc->mem_size);
        alloc_counter count;
        EXPECT_EQ(orv_codec_decode(l.desc, p, p + in.size(), rec.get(), nullptr, nullptr, nullptr),
                  ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(alloc_counter::mallocs, 0);
    }
    /* The wire-only measure refuses the same count. */
    bytes_t in = wire().u32(100001);
    const orv_otw_t *p = in.data();
    size_t wire_size = 1;
    EXPECT_EQ(orv_string_t_get_size_otw_only_internal(&p, &wire_size, nullptr), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(wire_size, 0u);
}

TEST(CodecLimits, ACountInsideANestedMemberIsCheckedToo)
{
    orv_string_t strs[2] = {{3, (orv_uint8_t *)"abc"}, {100001, nullptr}};
    orv_string_array_t arr = {2, strs};
    size_t size = 0;
    EXPECT_EQ(orv_string_array_t_get_size(&arr, &size), ORV_E_CODEC_ARRAY_MAX);
    bytes_t in = wire().u32(2).u32(0).u32(100001).zero(64);
    const orv_otw_t *p = in.data();
    EXPECT_EQ(orv_string_array_t_get_size_otw_internal(&p, nullptr, &size, p + in.size()), ORV_E_CODEC_ARRAY_MAX);
}

orv_test_addr_t bad_addr()
{
    orv_test_addr_t a = {};
    a.type = 3;
    return a;
}

TEST(CodecUnions, AnUnknownDiscriminantIsRefusedEverywhereItCanBe)
{
    orv_test_addr_t a = bad_addr(), b = bad_addr();
    size_t size = 5;
    EXPECT_EQ(orv_test_addr_t_get_size(&a, &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(orv_test_addr_t_get_size_core(&a, &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
    orv_otw_t buf[32];
    orv_test_addr_t_otw_t cursor = buf;
    EXPECT_EQ(orv_test_addr_t_marshall_internal(&a, &cursor, sizeof(buf), nullptr), ORV_E_CODEC_BAD_DISCRIMINATOR);

    bytes_t in = wire().u32(3).zero(24);
    const orv_otw_t *p = in.data();
    EXPECT_EQ(orv_test_addr_t_get_size_otw_internal(&p, nullptr, nullptr, p + in.size()),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(orv_test_addr_t_unmarshall_internal(&p, &b, nullptr, 0, nullptr, nullptr), ORV_E_CODEC_BAD_DISCRIMINATOR);

    int cmp = 9;
    char diff[16];
    b = bad_addr(); /* the failed decode above zeroed it */
    EXPECT_EQ(orv_test_addr_t_cmp_full(&a, &b, &cmp, diff, sizeof(diff)), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(cmp, 0);
    EXPECT_STREQ(diff, "type");

    /* Slotted: an 8-bit tag in a 4-byte slot. */
    orv_test_layout_t l = {};
    l.type = 7;
    orv_test_layout_t_otw_t lw;
    EXPECT_EQ(orv_test_layout_t_marshall(&l, lw), ORV_E_CODEC_BAD_DISCRIMINATOR);
    bytes_t lin = hex("09000000 00000000 00000000 00000000 00000000");
    EXPECT_EQ(orv_test_layout_t_unmarshall(lin.data(), &l), ORV_E_CODEC_BAD_DISCRIMINATOR);
}

TEST(CodecUnions, ABadArmDeepInsideAReceivedValueLeavesNothingAllocated)
{
    /* A config whose address array's second element has discriminant 3. */
    bytes_t in = wire().u32(1).raw(hex("01020304 0000 0000")).u32(0).u32(0).u64(0).u32(2)
                     .raw(hex("01000000 01020304 0000 0000")).u32(3).zero(24);
    orv_test_config_t out;
    alloc_counter count;
    void *block = (void *)1;
    size_t block_size = 1;
    EXPECT_EQ(orv_codec_decode(&orv_test_config_t_codec_desc, in.data(), in.data() + in.size(), &out, &block,
                               &block_size, nullptr),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(block_size, 0u);
    EXPECT_EQ(alloc_counter::mallocs, alloc_counter::frees);
}

/* The receive path lays a nested array into its block before it reads the
 * elements: when one is refused the block goes, and the caller's record
 * must not keep pointing into it (a free of the record would free it
 * again). A value the decode refused is left zero, whatever its type; one
 * the measure refused was never written. */
TEST(CodecUnions, AFailedDecodeLeavesTheRecordZeroNotPointingIntoTheReleasedBlock)
{
    /* Two old-form addresses, the second of a type the decoder refuses
     * (the measure takes any: their wire size is fixed). */
    orv_net_addr_v1_t old[2] = {};
    old[0].addr.type = old[1].addr.type = ORV_NET_ADDR_TYPE_IPV4;
    orv_mgr_id_and_addr_v1_t ia = {5, {2, old}};
    bytes_t v1(256);
    size_t n = 0;
    ASSERT_EQ(orv_codec_encode_into(&orv_mgr_id_and_addr_v1_t_codec_desc, &ia, v1.data(), v1.size(), &n), ORV_OK);
    v1.resize(n);
    v1[n - 76 + 7] = 7;

    struct {
        const char *what;
        const orv_codec_desc_t *desc;
        bytes_t in;
        bool filled; /* the decode began to write the record */
    } cases[] = {
        {"old-form address array, second address of type 7", &orv_mgr_id_and_addr_v1_t_codec_desc, v1, true},
        {"a fixed-size union whose code selects no arm", &orv_test_layout_t_codec_desc,
         hex("09000000 01000000 02000000 03000000 04000000"), true},
        {"a discriminant the measure refuses", &orv_test_config_t_codec_desc,
         wire().u32(1).raw(hex("01020304 0000 0000")).u32(0).u32(2).raw(hex("6869 0000")).u64(0).u32(2)
             .raw(hex("01000000 01020304 0000 0000")).u32(3).zero(24).b,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        orv_test::scratch rec(c.desc->mem_size);
        memset(rec.get(), 0xA5, c.desc->mem_size);
        alloc_counter count;
        void *block = (void *)1;
        size_t block_size = 1;
        EXPECT_EQ(orv_codec_decode(c.desc, c.in.data(), c.in.data() + c.in.size(), rec.get(), &block, &block_size,
                                   nullptr),
                  ORV_E_CODEC_BAD_DISCRIMINATOR);
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(alloc_counter::mallocs, alloc_counter::frees);
        const auto *b = (const orv_uint8_t *)rec.get();
        EXPECT_EQ(bytes_t(b, b + c.desc->mem_size), bytes_t(c.desc->mem_size, c.filled ? 0 : 0xA5));
    }
}

TEST(CodecUnionsDeathTest, FreeAndAllocOfAnImpossibleUnionPanic)
{
    orv_test_addr_t a = bad_addr();
    /* The panic text goes to the log, not to the standard error stream. */
    EXPECT_DEATH(orv_test_addr_t_free(&a), "");
    orv_test_addr_t *p = nullptr;
    EXPECT_DEATH(orv_test_addr_t_alloc(3, &p), "");
}

TEST(CodecBounds, ElementsRunningPastTheEndAreShortDataWhileAnUnboundedMeasureSizesThem)
{
    /* A plausible count of three object ids, but only two follow. */
    bytes_t in = wire().u32(3).zero(40);
    const orv_otw_t *p = in.data();
    size_t core = 0, wire_size = 0;
    EXPECT_EQ(orv_stor_obj_id_a_get_size_otw_internal(&p, &core, &wire_size, p + in.size()), ORV_E_CODEC_SHORT_DATA);
    EXPECT_EQ(orv_stor_obj_id_a_get_size_otw_only_internal(&p, &wire_size, p + in.size()), ORV_E_CODEC_SHORT_DATA);
    /* Without a bound (bytes the caller produced itself) only the rules apply. */
    EXPECT_EQ(orv_stor_obj_id_a_get_size_otw_only_internal(&p, &wire_size, nullptr), ORV_OK);
    EXPECT_EQ(wire_size, 64u);

    /* A string count that promises more than any message holds. */
    bytes_t s = wire().u32(99999).zero(8);
    p = s.data();
    EXPECT_EQ(orv_string_t_get_size_otw_internal(&p, &core, &wire_size, p + s.size()), ORV_E_CODEC_SHORT_DATA);
}

TEST(CodecBounds, DecodeRequiresTheEndOfTheReceivedData)
{
    bytes_t in = hex("05000000 68656c6c6f 000000");
    orv_string_t s;
    void *block = nullptr;
    size_t block_size = 0;
    EXPECT_EQ(orv_codec_decode(&orv_string_t_codec_desc, in.data(), nullptr, &s, &block, &block_size, nullptr),
              ORV_E_INVAL);
    const orv_otw_t *p = in.data();
    EXPECT_EQ(orv_test_config_t_unmarshall_buf(&p, p + 3, (orv_test_config_t *)nullptr, &block, &block_size),
              ORV_E_CODEC_SHORT_DATA);
}

TEST(CodecBounds, EncodeIntoATooSmallBufferWritesNothing)
{
    orv_stor_obj_id_t ids[2] = {{1, 2, 3}, {4, 5, 6}};
    orv_stor_obj_id_a arr = {2, ids};
    bytes_t out(43, 0xcc);
    EXPECT_EQ(orv_codec_encode_into(&orv_stor_obj_id_a_codec_desc, &arr, out.data(), out.size(), nullptr),
              ORV_E_MARSHALL_BUF_TOO_SMALL);
    EXPECT_EQ(out, bytes_t(43, 0xcc));
}

} // namespace orv_codec_errors_test
