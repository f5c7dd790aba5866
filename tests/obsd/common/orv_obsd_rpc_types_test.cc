/*
 * The object-storage RPC records: golden encodings from their documented
 * offsets (round trip, every truncation 2306), the array limit, the
 * data-type map's two sizes and the key holder's refusals.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "obsd/common/orv_obsd_rpc_types_wire.h"
#include "tests/support/orv_codec_check.h"
#include "tests/support/orv_test_log.h"

namespace {

using orv_test::bytes_t;
using orv_test::golden;
using orv_test::wire;

// Builds the structure whose encoding capability_bytes spells out; the two must be changed
// together.
orv_obsd_capability_t capability()
{
    orv_obsd_capability_t c;
    // Fields not assigned below, such as the extended set, must be zero because the golden bytes
    // expect zeros there.
    memset(&c, 0, sizeof c);
    c.version = 1;
    c.boot_epoch = 0x11223344;
    c.group_id = 0xffffffff;
    c.permissions = 0x7bf;
    c.expiration_time = 0x0102030405060708ull;
    c.hash_algorithm = 3;
    c.security_method = 0x0003;
    c.cap_version = 0x1112131415161718ull;
    c.key_id = 2;
    c.key_kind = 1;
    c.cap_flags = 0x5a;
    orv_obsd_cap_object_selector_t &s = c.object_selector;
    s.object_spec.selector_kind = 1;
    s.object_spec.object_id = 0x2122232425262728ull;
    s.object_spec.create_time = 0x3132333435363738ull;
    s.object_spec.object_tag = 0x4142434445464748ull;
    s.data_range = {1, 0x1000, 0xffffffffffffffffull};
    s.attr_range.valid = 1;
    // The type selects the union member: 2 goes with u.gco, which is the one filled below.
    s.attr_range.attr_spec.type = 2;
    s.attr_range.attr_spec.u.gco.common_max_vers = 1;
    s.attr_range.attr_spec.u.gco.common = 0x7;
    return c;
}

// The expected encoding, written field by field with its zero gaps. The fixed part is 16 + 8 + 8 +
// 8 + 8 = 48 bytes, and the object spec adds 36 before its two 12-byte empty sets.
bytes_t capability_bytes()
{
    return wire()
        .u32(1).u32(0x11223344).u32(0xffffffff).u32(0x7bf)
        .u64(0x0102030405060708ull)
        .u16(3).u16(3).zero(4)
        .u64(0x1112131415161718ull)
        .u16(2).u16(1).u8(0x5a).zero(3)
        /* object spec: kind, zeros, the three kind-1 values, reserved, the
         * extended set of two empty (kind 0) sets */
        .u8(1).zero(7).u64(0x2122232425262728ull).u64(0x3132333435363738ull).u64(0x4142434445464748ull).u32(0)
        .zero(12).zero(12)
        /* data range, then attribute range with a gco spec in 84 bytes */
        .u16(1).zero(6).u64(0x1000).u64(0xffffffffffffffffull)
        .u16(1).zero(2).u8(2).zero(3).u8(1).zero(7).u32(0x7).zero(68);
}

TEST(ObsdRpcTypes, CapabilityGoldenRoundTripAndTruncations)
{
    orv_obsd_capability_t c = capability();
    golden g = {"capability", &orv_obsd_capability_t_codec_desc, &c, capability_bytes(), 0};
    // 48 fixed, 36 object spec, 24 for the empty sets and 112 for the ranges (24 data, 88
    // attribute), 220 in all. A mismatch here points at the golden text before any codec runs.
    ASSERT_EQ(48u + 36 + 24 + 112, g.bytes.size());
    orv_test::expect_encodes(g);
    orv_test::expect_decodes(g);
    orv_test::expect_truncations_short(g);
}

// Tests both sides of the limit through the size function: 10000 ids give 4 + 10000 * 4 bytes, and
// 10001 give error 2030 with a single log line.
TEST(ObsdRpcTypes, ArraysTakeTenThousandAndRefuseOneMore)
{
    // Holds 10001 ids so that both sizes tried are backed by real elements.
    std::vector<orv_obsd_object_group_id_t> ids(10001);
    orv_obsd_group_id_a a = {10000, ids.data()};
    size_t size = 0;
    EXPECT_EQ(ORV_OK, orv_obsd_group_id_a_get_size(&a, &size));
    EXPECT_EQ(4u + 40000, size);
    a.size = 10001;
    // Capturing starts after the accepted call, so the one line expected below belongs to the
    // refusal.
    orv_test_log_capture log;
    EXPECT_EQ(2030, orv_obsd_group_id_a_get_size(&a, &size));
    auto lines = log.syslog();
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].text.find("orv_obsd_group_id_a_get_size: size 10001 > max 10000"));
}

// Elements follow the 4-byte count with no alignment gap, so the first 8-byte id sits at offset 4.
TEST(ObsdRpcTypes, ArrayElementsSitBackToBack)
{
    orv_obsd_object_id_t oids[] = {0x0102030405060708ull, 2, 3};
    orv_obsd_object_id_a o = {3, oids};
    golden go = {"object ids", &orv_obsd_object_id_a_codec_desc, &o,
                 wire().u32(3).u64(0x0102030405060708ull).u64(2).u64(3), 24};
    orv_test::expect_encodes(go);
    orv_test::expect_decodes(go);
    orv_test::expect_truncations_short(go);

    orv_obsd_data_type_map_t maps[2] = {{7, 1, 2, 0x1000, 0x200}, {8, 0, 3, 0x2000, 0x300}};
    orv_obsd_data_type_map_a m = {2, maps};
    golden gm = {"data-type map", &orv_obsd_data_type_map_a_codec_desc, &m,
                 wire()
                     .u32(2)
                     .u16(7).u8(1).u8(2).zero(4).u64(0x1000).u32(0x200)
                     .u16(8).u8(0).u8(3).zero(4).u64(0x2000).u32(0x300),
                 48};
    // A map element takes 2 + 1 + 1 + 4 + 8 + 4 = 20 bytes on the wire, so two and the count make
    // 44. The 48 given above is 24 for each element instead.
    ASSERT_EQ(44u, gm.bytes.size());
    orv_test::expect_encodes(gm);
    orv_test::expect_decodes(gm);
    orv_test::expect_truncations_short(gm);
}

// Checks kind 0 on encoding and kind 3 on decoding, with kind 1 as the accepted case between them.
TEST(ObsdRpcTypes, KeyHolderRefusesKindsOtherThanOneAndTwo)
{
    orv_obsd_key_holder_t k;
    memset(&k, 0, sizeof k);
    orv_uint8_t out[24];
    memset(out, 0xee, sizeof out);
    EXPECT_EQ(2031, orv_obsd_key_holder_t_marshall(&k, out));
    // Even when refused, the encoder overwrites all 24 bytes with zeros, so no old buffer content
    // is left in the output.
    EXPECT_EQ(bytes_t(24, 0), bytes_t(out, out + 24));
    k.type = 1;
    memset(k.u.security_key, 0xab, 16);
    ASSERT_EQ(ORV_OK, orv_obsd_key_holder_t_marshall(&k, out));
    // The layout is 1 byte of kind, 3 zeros, the 16-byte key and 4 zeros.
    EXPECT_EQ(wire().u8(1).zero(3).raw(bytes_t(16, 0xab)).zero(4).b, bytes_t(out, out + 24));
    out[0] = 3;
    orv_obsd_key_holder_t back;
    EXPECT_EQ(2031, orv_obsd_key_holder_t_unmarshall(out, &back));
    // The kind is stored before it is rejected, so a caller can still see which value arrived.
    EXPECT_EQ(3, back.type);
}

} // namespace
