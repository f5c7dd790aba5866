/*
 * The fault-injection records: wire sizes and bytes, the union tags each
 * codec accepts, the point-count maximum, and a control request through
 * encode, bounded decode and free.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "common/orv_mem.h"
#include "fault/orv_fault_types_wire.h"
#include "rpc/api/orv_rpc_status.h"
#include "tests/support/orv_test_log.h"

namespace {

// Passes small hand-built fault records through the generated codec and compares the sizes, bytes
// or statuses it returns with figures worked out beforehand. The point records start from this
// helper, which zeroes all but the name and the two union tags, so a test fills in just the arms
// it cares about and an untouched variable-length arm is an empty array. Encoded, decoded and
// duplicated memory belongs to the test, which gives it back with its size and pool.
orv_fault_rpc_point_t point(orv_uint32_t firing, orv_uint32_t specific)
{
    orv_fault_rpc_point_t p;
    memset(&p, 0, sizeof(p));
    strcpy(p.name, "fp");
    p.firing.type = firing;
    p.specific.type = specific;
    return p;
}

TEST(FaultTypes, WireSizesAndBytes)
{
    size_t n = 0;
    // Five bytes are an uneven length on purpose: a 4-byte count and 5 bytes make 9, padded to 12.
    orv_uint8_t bytes[5] = {1, 2, 3, 4, 5};
    orv_fault_callout_vla_arg_a five = {5, bytes};
    // Filled with 0xEE so that padding the encoder left unwritten would differ from the zeros
    // expected.
    std::vector<orv_otw_t> wire(12, 0xEE);
    size_t used = 0;
    ASSERT_EQ(ORV_OK, orv_codec_encode_into(&orv_fault_callout_vla_arg_a_codec_desc, &five, wire.data(), 12, &used));
    const orv_otw_t want[12] = {5, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0};
    EXPECT_EQ(12u, used);
    EXPECT_EQ(0, memcmp(want, wire.data(), 12));
    orv_fault_callout_vla_arg_a none = {0, nullptr};
    ASSERT_EQ(ORV_OK, orv_fault_callout_vla_arg_a_get_size(&none, &n));
    EXPECT_EQ(4u, n);

    orv_fault_point_callout_vla_data_t vla;
    memset(&vla, 0, sizeof(vla));
    ASSERT_EQ(ORV_OK, orv_fault_point_callout_vla_data_t_get_size(&vla, &n));
    // 4 of the 84 bytes are the count of the empty args array.
    EXPECT_EQ(84u, n);

    orv_fault_point_exit_data_t exit_data = {0x7F};
    orv_fault_point_exit_data_t_otw_t exit_wire;
    memset(exit_wire, 0xEE, sizeof(exit_wire));
    orv_fault_point_exit_data_t_marshall(&exit_data, exit_wire);
    const orv_otw_t exit_want[4] = {0x7F, 0, 0, 0};
    EXPECT_EQ(0, memcmp(exit_want, exit_wire, 4));

    // Checked when the test is compiled; 80 and 92 are also the payload sizes the raw-socket stub
    // test sends to procedures 5 and 6.
    static_assert(sizeof(orv_fault_point_callout_data_t_otw_t) == 88);
    static_assert(sizeof(orv_fault_point_cond_var_t_otw_t) == 160);
    static_assert(sizeof(orv_fault_cond_var_signal_args_t_otw_t) == 80);
    static_assert(sizeof(orv_fault_counter_wait_args_t_otw_t) == 92);
}

TEST(FaultTypes, UnionTags)
{
    struct {
        orv_uint32_t firing, specific;
        orv_status_t want;
        // Name and control words take 96 bytes, then each union adds a 4-byte tag and its arm.
        // Tags 5 and 5 give 96 + 88 + 88 = 272, each 88 being a tag and an empty 84-byte callout.
        size_t wire;
    } cases[] = {
        {1, 3, ORV_OK, 112},    {0, 0, ORV_OK, 120},    {2, 4, ORV_OK, 96 + 12 + 92},
        {3, 7, ORV_OK, 272},    {4, 6, ORV_OK, 116},    {5, 5, ORV_OK, 96 + 88 + 88},
        {1, 100, ORV_OK, 116},  {1, 8, ORV_OK, 116},    {1, 9, ORV_E_CODEC_BAD_DISCRIMINATOR, 0},
        {1, 99, ORV_E_CODEC_BAD_DISCRIMINATOR, 0}, {6, 3, ORV_E_CODEC_BAD_DISCRIMINATOR, 0},
        {1, 101, ORV_E_CODEC_BAD_DISCRIMINATOR, 0},
    };
    for (const auto &c : cases) {
        orv_fault_rpc_point_t p = point(c.firing, c.specific);
        size_t n = 0;
        EXPECT_EQ(c.want, orv_fault_rpc_point_t_get_size(&p, &n)) << c.firing << "/" << c.specific;
        if (c.want == ORV_OK) {
            EXPECT_EQ(c.wire, n) << c.firing << "/" << c.specific;
        }
        // Starts null so that a refused duplication leaves nothing to free below.
        orv_fault_rpc_point_t *copy = nullptr;
        EXPECT_EQ(c.want, orv_fault_rpc_point_t_dup(&p, &copy, nullptr));
        if (copy != nullptr) {
            // Two steps in this order: the first gives back what the record points to and has to
            // read the record, which the second then frees.
            orv_fault_rpc_point_t_free(copy);
            orv_free(copy, sizeof(*copy), ORV_MEM_POOL_ID__ORV_MAIN);
        }
    }
}

TEST(FaultTypes, PointCountMaximum)
{
    // 513 real elements back both counts, so only arg.size decides between success and refusal.
    std::vector<orv_fault_rpc_point_t> points(513, point(1, 3));
    orv_fault_rpc_control_arg_t arg = {512, points.data()};
    size_t n = 0;
    ASSERT_EQ(ORV_OK, orv_fault_rpc_control_arg_t_get_size(&arg, &n));
    EXPECT_EQ(4u + 512 * 112, n);
    orv_test_log_capture cap;
    arg.size = 513;
    EXPECT_EQ(ORV_E_CODEC_ARRAY_MAX, orv_fault_rpc_control_arg_t_get_size(&arg, &n));
    EXPECT_TRUE(cap.syslog_has("orv_rpc: orv_fault_rpc_control_arg_t_get_size: size 513 > max 512"));
    orv_uint8_t big = 0;
    // One byte stands behind a count of 512 * 1024 + 1, so the count has to be refused without
    // touching the data.
    orv_fault_callout_vla_arg_a over = {524289, &big};
    EXPECT_EQ(ORV_E_CODEC_ARRAY_MAX, orv_fault_callout_vla_arg_a_get_size(&over, &n));
}

TEST(FaultTypes, ControlRequestRoundTrip)
{
    orv_uint8_t args_a[3] = {9, 8, 7}, args_b[6] = {1, 2, 3, 4, 5, 6};
    // The variable array sits in the firing union of one point and the specific union of the
    // other, with lengths 3 and 6 that both need padding.
    orv_fault_rpc_point_t pts[2] = {point(5, 3), point(2, 5)};
    pts[0].firing.u.callout_vla.args = {3, args_a};
    pts[0].control[2] = 0xABCD;
    pts[1].specific.u.callout_vla.args = {6, args_b};
    strcpy(pts[1].specific.u.callout_vla.callout_name, "cb");
    orv_fault_rpc_control_arg_t arg = {2, pts};
    orv_otw_t *wire = nullptr;
    size_t wire_size = 0;
    ASSERT_EQ(ORV_OK, orv_codec_encode(&orv_fault_rpc_control_arg_t_codec_desc, &arg, &wire, &wire_size));

    /* Cut short anywhere: 2306; whole: the same values in one block. */
    for (size_t cut : {size_t(2), size_t(99), wire_size - 1}) {
        size_t core = 0, w = 0;
        // The measuring call takes the cursor by address, so each cut starts from a fresh one. A
        // cut at 2 splits the count; at 99 it leaves the first point's last control word a byte
        // short.
        const orv_otw_t *p = wire;
        EXPECT_EQ(ORV_RPC_E_PACKET_TOO_SMALL,
                  orv_fault_rpc_control_arg_t_get_size_otw_internal(&p, &core, &w, wire + cut))
            << cut;
    }
    size_t core = 0, w = 0;
    const orv_otw_t *p = wire;
    ASSERT_EQ(ORV_OK, orv_fault_rpc_control_arg_t_get_size_otw_internal(&p, &core, &w, wire + wire_size));
    EXPECT_EQ(wire_size, w);
    orv_fault_rpc_control_arg_t decoded;
    orv_fault_rpc_control_arg_t *back = &decoded;
    void *block = nullptr;
    size_t block_size = 0;
    ASSERT_EQ(ORV_OK, orv_codec_decode(&orv_fault_rpc_control_arg_t_codec_desc, wire, wire + wire_size, back, &block,
                                       &block_size, nullptr));
    ASSERT_EQ(2u, back->size);
    EXPECT_EQ(0xABCDu, back->data[0].control[2]);
    EXPECT_EQ(0, memcmp(args_a, back->data[0].firing.u.callout_vla.args.data, 3));
    EXPECT_EQ(0, memcmp(args_b, back->data[1].specific.u.callout_vla.args.data, 6));
    EXPECT_STREQ("cb", back->data[1].specific.u.callout_vla.callout_name);
    // The decoded arrays live in this block, so the comparisons come before it is freed; the top
    // record is on the stack.
    orv_free(block, block_size, orv_codec_pool(&orv_fault_rpc_control_arg_t_codec_desc));
    orv_fault_rpc_control_arg_t *copy = nullptr;
    ASSERT_EQ(ORV_OK, orv_fault_rpc_control_arg_t_dup(&arg, &copy, nullptr));
    EXPECT_EQ(0, memcmp(args_b, copy->data[1].specific.u.callout_vla.args.data, 6));
    orv_fault_rpc_control_arg_t_free(copy);
    orv_free(copy, sizeof(*copy), ORV_MEM_POOL_ID__ORV_MAIN);
    orv_free(wire, wire_size, orv_codec_pool(&orv_fault_rpc_control_arg_t_codec_desc));

    orv_fault_rpc_control_arg_t empty = {0, nullptr};
    size_t n = 0;
    ASSERT_EQ(ORV_OK, orv_fault_rpc_control_arg_t_get_size(&empty, &n));
    EXPECT_EQ(4u, n);
    // The core size leaves out the top record itself, hence 0 here against 4 bytes on the wire.
    ASSERT_EQ(ORV_OK, orv_fault_rpc_control_arg_t_get_size_core(&empty, &n));
    EXPECT_EQ(0u, n);
}

} // namespace
