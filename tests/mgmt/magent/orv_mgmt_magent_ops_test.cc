/* The management-agent records on the wire: the static layout's places
 * and zero gaps, refused kinds, and every record's truncations. */
#include <cstring>
#include <string>
#include <vector>

#include "mgmt/magent/orv_mgmt_magent_ops_wire.h"
#include "tests/support/orv_codec_check.h"

namespace orv_mgmt_magent_ops_test {

using orv_test::bytes_t;
using orv_test::golden;
using orv_test::wire;

// The length counts the terminating NUL, so "ab" gives 3. The characters are not copied: the
// record points into the literal and must not be written through.
orv_string_t text(const char *s) { return {(orv_rpc_arrdim_t)(strlen(s) + 1), (orv_uint8_t *)s}; }

bytes_t serial_bytes(const orv_brick_serial_t &s) { return bytes_t(s, s + sizeof(orv_brick_serial_t)); }

// The shift binds tighter than the or, so 23 fills the top byte and 0x77 lies in the low 56 bits.
constexpr orv_mgr_id_t AGENT = 23ull << 56 | 0x77;

TEST(MagentWire, GoldenRequestsAndResults)
{
    orv_mgmt_magent_get_value_list_args_t vl = {text("ab"), AGENT};

    /* Whatever lies in the gap after reset, seven zero bytes go out. */
    orv_mgmt_magent_get_tracked_value_args_t tv;
    // An empty initializer could leave the padding zero and hide an encoder that copies it. With
    // 0xee in it, the expected zeros can only come from the encoder.
    memset(&tv, 0xee, sizeof(tv));
    tv.name = text("ab");
    tv.reset = 1;
    tv.mgr_id = AGENT;

    orv_brick_serial_t serial;
    // Neighbouring bytes differ, so a shifted or cut serial shows up. The 32 bytes run from A to Z
    // and then on to F.
    for (size_t i = 0; i < sizeof(serial); i++)
        serial[i] = (orv_uint8_t)('A' + i % 26);
    orv_mgmt_magent_register_event_by_group_v1_args_t g1 = {};
    g1.group = text("grp");
    g1.ipv4_addr = 0x0a000001;
    g1.port = 0x1234;
    memcpy(g1.serial, serial, sizeof(serial));
    g1.mgr_id = AGENT;

    orv_mgmt_magent_register_event_args_t re = {};
    re.name = text("v");
    re.event_id = 5;
    re.event_args.type = ORV_MGMT_EVENT_UINT32_BOUNDS;
    re.event_args.args.uint32_bounds = {1, 9};
    re.continuous = 1;
    re.interval = 60;
    memcpy(re.serial, serial, sizeof(serial));
    re.addr.type = ORV_NET_ADDR_TYPE_IPV6;
    re.mgr_id = AGENT;

    orv_mgmt_magent_track_value_args_t tr = {};
    tr.name = text("v");
    tr.tracking.type = ORV_MGMT_TRACKER_VALTIME_PULSE;
    tr.tracking.args.sample_interval_ms = 250;
    tr.summary.type = ORV_MGMT_TRACKING_TYPE_AVG;
    tr.mgr_id = AGENT;

    orv_mgmt_magent_set_value_args_t sv = {};
    sv.name = text("v");
    sv.value.type = ORV_MGMT_VALUE_TYPE_UINT32;
    sv.value.value.uint32 = 3;
    sv.mgr_id = AGENT;

    orv_uint8_t two[] = {9, 8};
    orv_mgmt_magent_set_value_res_t sr = {text("ok"), {2, two}, 10664};

    orv_string_t names[2] = {text("p1"), text("p22")};
    orv_mgmt_magent_get_provider_list_res_t pl = {{2, names}, 0};

    // A string goes out as its length and its bytes padded to four, so "ab" becomes 3 and 61 62 00
    // 00. The last number of a case counts the variable data without that padding: 3 for "ab", 3 +
    // 2 for the set_value result, two string records plus 3 + 4 characters for the provider list.
    // The size checks below pick cases 2 and 3 by position, so a case inserted before them shifts
    // both.
    const golden cases[] = {
        {"get_value_list", &orv_mgmt_magent_get_value_list_args_t_codec_desc, &vl,
         wire().u32(3).raw(orv_test::hex("61620000")).u64(AGENT), 3},
        {"get_tracked_value", &orv_mgmt_magent_get_tracked_value_args_t_codec_desc, &tv,
         wire().u32(3).raw(orv_test::hex("61620000")).u8(1).zero(7).u64(AGENT), 3},
        {"by_group_v1", &orv_mgmt_magent_register_event_by_group_v1_args_t_codec_desc, &g1,
         wire().u32(4).raw(orv_test::hex("67727000")).u32(0x0a000001).u16(0x1234).raw(serial_bytes(serial)).zero(2)
             .u64(AGENT),
         4},
        {"register_event", &orv_mgmt_magent_register_event_args_t_codec_desc, &re,
         wire().u32(2).raw(orv_test::hex("76000000")).u32(5).u32(0).u32(1).u32(9).u8(1).zero(3).u32(60)
             .raw(serial_bytes(serial)).u32(2).zero(24).zero(4).u64(AGENT),
         2},
        {"track_value", &orv_mgmt_magent_track_value_args_t_codec_desc, &tr,
         wire().u32(2).raw(orv_test::hex("76000000")).u32(4).u32(250).u32(1).u32(0).u64(AGENT), 2},
        {"set_value", &orv_mgmt_magent_set_value_args_t_codec_desc, &sv,
         wire().u32(2).raw(orv_test::hex("76000000")).u32(2).u32(3).u64(AGENT), 2},
        {"set_value result", &orv_mgmt_magent_set_value_res_t_codec_desc, &sr,
         wire().u32(3).raw(orv_test::hex("6f6b0000")).u32(2).raw(orv_test::hex("09080000")).u32(10664), 5},
        {"provider list", &orv_mgmt_magent_get_provider_list_res_t_codec_desc, &pl,
         wire().u32(2).u32(3).raw(orv_test::hex("70310000")).u32(4).raw(orv_test::hex("70323200")).u32(0),
         2 * sizeof(orv_string_t) + 7},
    };
    for (const auto &g : cases) {
        orv_test::expect_encodes(g);
        orv_test::expect_decodes(g);
        orv_test::expect_truncations_short(g);
    }
    /* The sizes the protocol states: S + 48, S + E + A + 56. */
    EXPECT_EQ(cases[2].bytes.size(), 8u + 48);
    // The name "v" takes 4 + 4 bytes, the event kind and two bounds 12, the address kind and its
    // body 28. The other 56 are 4 for the id, 4 for the flag with its gap, 4 for the interval, 32
    // for the serial, 4 of gap and 8 for the manager id.
    EXPECT_EQ(cases[3].bytes.size(), 8u + 12 + 28 + 56);
}

TEST(MagentWire, TrackingKindsOutsideOneToFourAreRefusedOnlyWhenCoded)
{
    // 0 and 5 are the nearest kinds on either side of the accepted range.
    for (orv_uint32_t kind : {0u, 5u}) {
        SCOPED_TRACE(kind);
        orv_mgmt_magent_track_value_args_t tr = {};
        tr.name = text("v");
        tr.tracking.type = kind;
        tr.summary.type = ORV_MGMT_TRACKING_TYPE_TIME;
        size_t n = 0;
        EXPECT_EQ(orv_mgmt_magent_track_value_args_t_get_size(&tr, &n), ORV_OK);
        // Sizing does not look at the kind, so it succeeds with 32 bytes. The 64-byte buffer
        // therefore has room, and the encoder's refusal can only come from the kind.
        EXPECT_EQ(n, 8u + 8 + 8 + 8);
        bytes_t out(64);
        EXPECT_EQ(orv_codec_encode_into(&orv_mgmt_magent_track_value_args_t_codec_desc, &tr, out.data(), out.size(),
                                        nullptr),
                  ORV_E_CODEC_BAD_DISCRIMINATOR);
        // The input has its full 32 bytes, so the decoder cannot stop for short data instead.
        bytes_t in = wire().u32(2).raw(orv_test::hex("76000000")).u32(kind).u32(0).u32(3).u32(0).u64(AGENT);
        orv_mgmt_magent_track_value_args_t got = {};
        void *block = nullptr;
        size_t block_size = 0;
        EXPECT_EQ(orv_codec_decode(&orv_mgmt_magent_track_value_args_t_codec_desc, in.data(), in.data() + in.size(),
                                   &got, &block, &block_size, nullptr),
                  ORV_E_CODEC_BAD_DISCRIMINATOR);
        // A refused decode hands out no block, so the caller has nothing to free.
        EXPECT_EQ(block, nullptr);
    }
}

TEST(MagentWire, AListClaimingMoreThanItsPayloadIsRefusedBeforeAnyAllocation)
{
    orv_test::alloc_counter count;
    // The count says 1000 strings, but only 12 bytes follow it: one string of 8 and the status.
    bytes_t in = wire().u32(1000).u32(3).raw(orv_test::hex("70310000")).u32(0);
    orv_mgmt_magent_get_provider_list_res_t got = {};
    void *block = nullptr;
    size_t block_size = 0;
    EXPECT_EQ(orv_codec_decode(&orv_mgmt_magent_get_provider_list_res_t_codec_desc, in.data(), in.data() + in.size(),
                               &got, &block, &block_size, nullptr),
              ORV_E_CODEC_SHORT_DATA);
    // Zero allocations show that the count is held against the remaining payload before a block is
    // sized from it.
    EXPECT_EQ(orv_test::alloc_counter::mallocs, 0);
}

TEST(MagentWire, AllocOfASetValueResultTakesOneBlockThatFreeReturns)
{
    orv_test::alloc_counter count;
    orv_mgmt_magent_set_value_res_t *r = nullptr;
    ASSERT_EQ(orv_mgmt_magent_set_value_res_t_alloc(6, 10, &r), ORV_OK);
    EXPECT_EQ(r->message.size, 6u);
    EXPECT_EQ(r->data.size, 10u);
    // Both arrays share one block, the data directly behind the six message bytes with no
    // alignment between them.
    EXPECT_EQ(r->data.data, r->message.data + 6);
    orv_mgmt_magent_set_value_res_t_free(r);
    // The record is an allocation of its own: the call above releases what it points to, and the
    // record then goes back with its exact size.
    orv_free(r, sizeof(*r), ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_EQ(orv_test::alloc_counter::mallocs, orv_test::alloc_counter::frees);
}

} // namespace orv_mgmt_magent_ops_test
