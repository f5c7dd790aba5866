/*
 * Aggregation layouts: the 20-byte layout header and the component, map
 * and full-map wire forms against bytes written from the documented
 * layouts; the administrator's text forms (parse, render, round trips) and
 * the RAID-10 stripe-unit split; the field-by-field comparison.
 */
#include <ctype.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "common/orv_aggregation_map.h"
#include "common/orv_log_scan.h"
#include "tests/common/types/orv_codec_test_util.h"
#include "tests/support/orv_test_env.h"
#include "tests/support/orv_test_log.h"

namespace orv_agg_layout_test {

using orv_test::bytes_t;
using orv_test::hex;
using orv_test::show;

// Clears the whole record first, so the pad and the union bytes a kind does not use start as zero.
// The kind is not checked, which lets tests build headers of unknown kinds such as 8, 9 and 12.
orv_agg_layout_hdr_t hdr_of(orv_agg_type_t type)
{
    orv_agg_layout_hdr_t h;
    memset(&h, 0, sizeof(h));
    h.type = type;
    return h;
}

// The fields are filled by position: the 16-bit component count, then the 32-bit stripe unit. Two
// padding bytes lie between them in memory, and the golden-bytes test fills those on purpose.
orv_agg_layout_hdr_t raid0(orv_uint16_t n, orv_uint32_t su)
{
    orv_agg_layout_hdr_t h = hdr_of(ORV_AGG_TYPE_RAID0);
    h.hdr.raid0 = {n, su};
    return h;
}

// Arguments follow the member order: component count, stripe unit, group width, group depth,
// policy. A width of 2 has a meaning of its own: such a header is rendered and named as RAID-10.
orv_agg_layout_hdr_t grp5(orv_uint16_t n, orv_uint32_t su, orv_uint16_t w, orv_uint16_t d, orv_uint8_t p)
{
    orv_agg_layout_hdr_t h = hdr_of(ORV_AGG_TYPE_GRP_RAID5_LEFT);
    h.hdr.grp_raid5_left = {n, su, w, d, p};
    return h;
}

// Same leading four fields as the grouped RAID-5 form, then two single bytes: max_faults and
// encoding.
orv_agg_layout_hdr_t grpn(orv_uint16_t n, orv_uint32_t su, orv_uint16_t w, orv_uint16_t d, orv_uint8_t f,
                          orv_uint8_t e)
{
    orv_agg_layout_hdr_t h = hdr_of(ORV_AGG_TYPE_GRP_RAIDN_LEFT);
    h.hdr.grp_raidn_left = {n, su, w, d, f, e};
    return h;
}

// Both arguments are policy codes, not sizes. Width 1 is RECONSTRUCTION and 2 is BANDWIDTH; unit
// 16 is PERFORMANCE and 32 is CAPACITY. Other codes can be stored and are rendered as unknown.
orv_agg_layout_hdr_t policy(orv_uint8_t w, orv_uint8_t u)
{
    orv_agg_layout_hdr_t h = hdr_of(ORV_AGG_TYPE_POLICY_RAID5_LEFT);
    h.hdr.policy_raid5_left = {w, u};
    return h;
}

std::string render(const orv_agg_layout_hdr_t *h)
{
    char buf[256];
    EXPECT_EQ(orv_agg_layout_hdr_to_string(h, buf, sizeof(buf)), ORV_OK);
    return buf;
}

/* Same kind and same member fields. */
bool same(const orv_agg_layout_hdr_t &a, const orv_agg_layout_hdr_t &b)
{
    // Starts at a value that does not mean equal, so a comparison that returned ORV_OK without
    // writing its result would still count as a mismatch.
    int cmp = 9;
    return orv_agg_layout_hdr_t_cmp_full(&a, &b, &cmp, nullptr, 0) == ORV_OK && cmp == 0;
}

TEST(AggLayout, InMemoryAndWireSizesDiffer)
{
    // The 64-bit null member aligns the union to eight bytes in memory, giving 8 + 16 = 24. The
    // wire puts the 16 union bytes straight after a 4-byte kind, giving 20. A component likewise
    // loses its four bytes of tail padding, so neither record can be copied to the wire as it
    // stands.
    static_assert(sizeof(orv_agg_layout_hdr_t) == 24);
    static_assert(sizeof(orv_agg_layout_hdr_t_otw_t) == 20);
    static_assert(sizeof(orv_agg_comp_obj_t) == 16 && sizeof(orv_agg_comp_obj_t_otw_t) == 12);
    static_assert(sizeof(orv_aggregation_map_t_otw_t) == 32);
}

TEST(AggLayout, HeaderGoldenBytesPerKind)
{
    orv_agg_layout_hdr_t null = hdr_of(ORV_AGG_TYPE_NULL);
    // Eight different bytes make the order visible: the wire must carry them lowest first,
    // starting directly after the 4-byte kind.
    null.hdr.null = 0x1122334455667788ull;
    orv_agg_layout_hdr_t simple = hdr_of(ORV_AGG_TYPE_SIMPLE);
    simple.hdr.simple.unused = 0x5a;
    orv_agg_layout_hdr_t raid1 = hdr_of(ORV_AGG_TYPE_RAID1);
    raid1.hdr.raid1.num_comps = 3;
    orv_agg_layout_hdr_t raid5 = hdr_of(ORV_AGG_TYPE_RAID5_LEFT);
    raid5.hdr.raid5_left = {4, 1, 2, 3};
    const struct {
        const char *what;
        orv_agg_layout_hdr_t value;
        const char *bytes;
    } cases[] = {
        {"null", null, "00000000 88776655 44332211 00000000 00000000"},
        {"simple", simple, "01000000 5a000000 00000000 00000000 00000000"},
        {"raid1", raid1, "02000000 03000000 00000000 00000000 00000000"},
        {"raid0", raid0(8, 65536), "03000000 08000000 00000100 00000000 00000000"},
        {"raid5 left", raid5, "04000000 04000000 01000000 02000000 03000000"},
        {"policy", policy(2, 32), "05000000 02200000 00000000 00000000 00000000"},
        {"grouped raid5", grp5(9, 65536, 3, 4, 1), "06000000 09000000 00000100 03000400 01000000"},
        {"grouped raid-n", grpn(10, 4096, 5, 2, 2, 1), "07000000 0a000000 00100000 05000200 02010000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        /* Junk in the pad and the unused union bytes never reaches the wire. */
        orv_agg_layout_hdr_t dirty;
        // The two copies below replace the kind and the union, so what stays 0xab is the pad
        // between them.
        memset(&dirty, 0xab, sizeof(dirty));
        dirty.type = c.value.type;
        memcpy(&dirty.hdr, &c.value.hdr, sizeof(dirty.hdr));
        // These are the two padding bytes between RAID-0's 16-bit count and its 32-bit unit. They
        // must come out as zeros at wire bytes 6 and 7, so an encoder that copied the union as raw
        // memory would fail here.
        if (c.value.type == ORV_AGG_TYPE_RAID0)
            memset((orv_uint8_t *)&dirty.hdr.raid0 + 2, 0xab, 2);
        orv_agg_layout_hdr_t_otw_t otw;
        // A byte the encoder skipped would show up as cc in the dump, so this also proves that the
        // unused tail of each kind is written as zeros.
        memset(otw, 0xcc, sizeof(otw));
        ASSERT_EQ(orv_agg_layout_hdr_t_marshall(&dirty, otw), ORV_OK);
        EXPECT_EQ(orv_test::dump(otw, sizeof(otw)), show(hex(c.bytes)));

        orv_agg_layout_hdr_t back;
        // Filled with junk so that the pad check below can pass only if the decoder cleared the
        // pad itself.
        memset(&back, 0xee, sizeof(back));
        ASSERT_EQ(orv_agg_layout_hdr_t_unmarshall(otw, &back), ORV_OK);
        EXPECT_TRUE(same(back, c.value));
        EXPECT_EQ(back.pad[0] | back.pad[1] | back.pad[2], 0) << "decoding zeroes the whole native header";
    }
}

TEST(AggLayout, UnknownKindIsRefusedBothWays)
{
    orv_agg_layout_hdr_t h = raid0(8, 65536);
    // The union still holds a RAID-0 count and unit. The expected bytes show zeros there, so the
    // encoder must clear the buffer and must not encode a union whose kind it does not know.
    h.type = 9;
    orv_agg_layout_hdr_t_otw_t otw;
    memset(otw, 0xcc, sizeof(otw));
    EXPECT_EQ(orv_agg_layout_hdr_t_marshall(&h, otw), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(orv_test::dump(otw, sizeof(otw)), show(hex("09000000 00000000 00000000 00000000 00000000")))
        << "only the kind is written";
    // 8 is the first value past the highest known kind, 7 for grouped RAID-N, so this checks the
    // decoder's upper bound exactly.
    otw[0] = 8;
    EXPECT_EQ(orv_agg_layout_hdr_t_unmarshall(otw, &h), ORV_E_CODEC_BAD_DISCRIMINATOR);
}

TEST(AggLayout, ComponentMapAndFullMapGoldenBytes)
{
    // Fields in order are device id, state, component flags, sam_ic_flags and ic_spare. The first
    // id has eight different bytes, which exposes a wrong byte order; the second has zeros, which
    // exposes leftovers.
    orv_agg_comp_obj_t comps[2] = {{0x0102030405060708ull, 1, 1, 7, 9}, {0x10, 2, 0, 0, 0}};
    orv_agg_full_map_t map = {};
    map.map_hdr.version = 5;
    map.map_hdr.avail_state = 2;
    map.map_hdr.obj_id = {0xa, 0xb, 0xc};
    map.layout_hdr = raid0(2, 4096);
    map.components = {2, comps};
    bytes_t want = orv_test::wire()
                       .u64(5).u8(2).zero(3).u64(0xa).u64(0xb).u32(0xc)            /* map header, 32 */
                       .raw(hex("03000000 02000000 00100000 00000000 00000000"))  /* layout header, 20 */
                       .u32(2)
                       .raw(hex("0807060504030201 01 01 07 09"))
                       .raw(hex("1000000000000000 02 00 00 00"));
    // 32 bytes of map header, 20 of layout header and 4 of component count make the fixed 56; each
    // component then adds 12, so this map takes 80.
    ASSERT_EQ(want.size(), 56u + 2 * 12);

    // Two sizes with different uses: the first is the encoded length, here 80, and the second is
    // the memory that the component array needs once decoded, here 2 * 16 = 32. The decoder's
    // block size below must agree with the second.
    size_t wire_size = 0, core = 0;
    ASSERT_EQ(orv_agg_full_map_t_get_size(&map, &wire_size), ORV_OK);
    EXPECT_EQ(wire_size, want.size());
    ASSERT_EQ(orv_agg_full_map_t_get_size_core(&map, &core), ORV_OK);
    EXPECT_EQ(core, 2 * sizeof(orv_agg_comp_obj_t)) << "16 bytes per component in memory";

    bytes_t out(want.size());
    size_t written = 0;
    orv_otw_t *p = out.data();
    ASSERT_EQ(orv_agg_full_map_t_marshall_internal(&map, &p, out.size(), &written), ORV_OK);
    EXPECT_EQ(written, want.size());
    EXPECT_EQ(show(out), show(want));

    orv_agg_full_map_t back;
    void *block = nullptr;
    size_t block_size = 0;
    // The map record itself belongs to the caller; the decoder allocates one block for the
    // component array and points components.data at it. The caller owns that block and needs the
    // returned size to free it.
    ASSERT_EQ(orv_codec_decode(&orv_agg_full_map_t_codec_desc, want.data(), want.data() + want.size(), &back, &block,
                               &block_size, nullptr),
              ORV_OK);
    EXPECT_EQ(block_size, 32u);
    ASSERT_EQ(back.components.size, 2u);
    EXPECT_EQ((void *)back.components.data, block);
    EXPECT_EQ(back.components.data[0].dev_id, comps[0].dev_id);
    EXPECT_EQ(back.components.data[0].ic_spare, 9);
    EXPECT_EQ(back.map_hdr.obj_id.grp_id, 0xcu);
    EXPECT_EQ(back.layout_hdr.hdr.raid0.stripe_unit, 4096u);
    // The component array lives in this block, so the checks that read through components.data
    // have to come before the free.
    orv_free(block, block_size, ORV_MEM_POOL_ID__ORV_MAIN);

    /* Every cut of the received bytes is short; nothing is allocated. */
    orv_test::alloc_counter count;
    // A cut at 54 splits the component count. A cut at 68 leaves a count of 2 with one whole
    // component behind it, so the decoder has to compare the count with the bytes left before it
    // allocates the array.
    for (size_t len = 0; len < want.size(); len++) {
        bytes_t cut(want.begin(), want.begin() + len);
        // Keeps the heap buffer as tight as the cut, so that a memory checker can catch a read
        // past its end.
        cut.shrink_to_fit();
        // An empty vector may return a null pointer. For length 0 the start of the full buffer is
        // used instead, giving an empty but valid range.
        const orv_otw_t *in = len != 0 ? cut.data() : want.data();
        EXPECT_EQ(orv_codec_decode(&orv_agg_full_map_t_codec_desc, in, in + len, &back, &block, &block_size, nullptr),
                  ORV_E_CODEC_SHORT_DATA)
            << len;
    }
    EXPECT_EQ(orv_test::alloc_counter::mallocs, 0);
}

TEST(AggLayout, TooManyComponentsAndBadKindInsideAMap)
{
    orv_agg_full_map_t map = {};
    map.layout_hdr = raid0(1, 4096);
    // One more than the limit of 10000. The data pointer stays null, so the count has to be
    // refused before any component is read.
    map.components.size = 10001;
    size_t n = 0;
    std::string logged = orv_test_logged([&] { EXPECT_EQ(orv_agg_full_map_t_get_size(&map, &n), 2030u); });
    EXPECT_NE(logged.find("orv_agg_comp_obj_a_get_size: size 10001 > max 10000"), std::string::npos) << logged;

    // The same limit on the receiving side: 10001 is 0x2711, stored as 11 27 00 00 at bytes 52 to
    // 55, with no component bytes after it.
    bytes_t wire = orv_test::wire().zero(32).raw(hex("03000000 01000000 00100000 00000000 00000000")).u32(10001);
    const orv_otw_t *in = wire.data();
    orv_test_logged([&] {
        EXPECT_EQ(orv_agg_full_map_t_get_size_otw_internal(&in, nullptr, &n, in + wire.size()), 2030u);
    });

    // Byte 32 is the first byte after the map header, which is the layout kind.
    wire[32] = 8;
    // Clears the two non-zero bytes of the count, making it 0. Otherwise the oversized count would
    // be a second reason to refuse the map, and the test could not tell which check fired.
    wire[52] = wire[53] = 0;
    orv_agg_full_map_t back;
    void *block = nullptr;
    size_t block_size = 0;
    EXPECT_EQ(orv_codec_decode(&orv_agg_full_map_t_codec_desc, in, in + wire.size(), &back, &block, &block_size,
                               nullptr),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
}

TEST(AggLayout, ParseForms)
{
    orv_agg_layout_hdr_t raid1 = hdr_of(ORV_AGG_TYPE_RAID1);
    raid1.hdr.raid1.num_comps = 3;
    orv_agg_layout_hdr_t raid5 = hdr_of(ORV_AGG_TYPE_RAID5_LEFT);
    raid5.hdr.raid5_left = {5, 1, 2, 4294967295u};
    // A number too large for its field refuses the whole text: 70000 for the 16-bit replica count,
    // 4294967296 for a 32-bit unit, 256 for an 8-bit policy. A bare kind name gives zero fields,
    // except that RAID-10, stored as grouped RAID-5, still gets width 2. Its unit is split into
    // unit and depth: 262144 becomes 65536 with depth 4, and 1 is first raised to 4096 with depth
    // 1.
    const struct {
        const char *text;
        orv_status_t status;
        orv_agg_layout_hdr_t want;
    } cases[] = {
        {"NULL map", ORV_OK, hdr_of(ORV_AGG_TYPE_NULL)},
        {"SIMPLE", ORV_OK, hdr_of(ORV_AGG_TYPE_SIMPLE)},
        {"RAID-1 replicas=3", ORV_OK, raid1},
        {"RAID-1 replicas=70000", 36, {}},
        {"RAID-1 replicas=-1", 36, {}},
        {"RAID-0", ORV_OK, raid0(0, 0)},
        {"RAID-0 ", 36, {}},
        {"RAID-0 max_comps=8 stripe_unit=65536", ORV_OK, raid0(8, 65536)},
        {"RAID-0 max_comps=8 stripe_unit=4294967296", 36, {}},
        {"RAID-1/5 max_comps=5 stripe_unit=1/2/4294967295", ORV_OK, raid5},
        {"RAID-1/5", ORV_OK, hdr_of(ORV_AGG_TYPE_RAID5_LEFT)},
        {"RAID-1/5-POLICY stripe_width=BANDWIDTH stripe_unit=CAPACITY", ORV_OK, policy(2, 32)},
        {"RAID-1/5-POLICY stripe_width=RECONSTRUCTION stripe_unit=PERFORMANCE", ORV_OK, policy(1, 16)},
        {"RAID-1/5-POLICY stripe_width=bandwidth stripe_unit=CAPACITY", 36, {}},
        {"RAID-1/5-GROUPS max_comps=9 stripe_unit=65536 group_width=3 group_depth=4 policy=1", ORV_OK,
         grp5(9, 65536, 3, 4, 1)},
        {"RAID-1/5-GROUPS max_comps=9 stripe_unit=65536 group_width=3 group_depth=4 policy=256", 36, {}},
        {"RAID-1/5-GROUPS", ORV_OK, grp5(0, 0, 0, 0, 0)},
        {"RAID-N-GROUPS max_comps=10 stripe_unit=4096 group_width=5 group_depth=2 max_faults=2 encoding=1", ORV_OK,
         grpn(10, 4096, 5, 2, 2, 1)},
        {"RAID-N-GROUPS max_comps=10 stripe_unit=4096 group_width=5 group_depth=2 max_faults=300 encoding=1", 36, {}},
        {"RAID-N-GROUPS", ORV_OK, grpn(0, 0, 0, 0, 0, 0)},
        {"RAID-10 max_comps=8 stripe_unit=262144 policy=1", ORV_OK, grp5(8, 65536, 2, 4, 1)},
        {"RAID-10 max_comps=8 stripe_unit=69632 policy=1", ORV_OK, grp5(8, 4096, 2, 17, 1)},
        {"RAID-10 max_comps=8 stripe_unit=1 policy=0", ORV_OK, grp5(8, 4096, 2, 1, 0)},
        /* Raised to 2^32, the unit splits into 65536 x 65536: a depth the header cannot hold. */
        {"RAID-10 max_comps=8 stripe_unit=4294967295 policy=0", 36, {}},
        {"RAID-10", ORV_OK, grp5(0, 0, 2, 0, 0)},
        {"\"RAID-0\"", 36, {}},
        {"raid0", 36, {}},
        {"", 36, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Reset for each case, so that after a refusal any difference from this zero header must
        // have been written by the failed parse.
        orv_agg_layout_hdr_t h = hdr_of(0);
        ASSERT_EQ(orv_agg_layout_hdr_parse(c.text, &h), c.status);
        if (c.status == ORV_OK)
            EXPECT_TRUE(same(h, c.want)) << render(&h);
        else
            EXPECT_TRUE(same(h, hdr_of(0))) << "a refused text leaves the header alone";
    }
    orv_agg_layout_hdr_t h;
    EXPECT_EQ(orv_agg_layout_hdr_parse(nullptr, &h), ORV_E_INVAL);
    EXPECT_EQ(orv_agg_layout_hdr_parse("SIMPLE", nullptr), ORV_E_INVAL);
    /* The length bounds the text: a prefix of a longer buffer. */
    EXPECT_EQ(orv_agg_layout_hdr_parse_len("SIMPLEX", 6, &h), ORV_OK);
    EXPECT_EQ(h.type, ORV_AGG_TYPE_SIMPLE);
}

// Unlike the decoder, the parser does not clear the header. A caller that needs the remaining
// bytes to be zero has to clear them beforehand, as hdr_of does.
TEST(AggLayout, ParseWritesOnlyTheNamedFields)
{
    orv_agg_layout_hdr_t h;
    memset(&h, 0x77, sizeof(h));
    ASSERT_EQ(orv_agg_layout_hdr_parse("RAID-1 replicas=2", &h), ORV_OK);
    EXPECT_EQ(h.type, ORV_AGG_TYPE_RAID1);
    EXPECT_EQ(h.hdr.raid1.num_comps, 2);
    EXPECT_EQ(h.pad[0], 0x77);
    // Byte 2 of the union is the first one past the 16-bit replica count, so it shows whether the
    // parser wrote beyond its field.
    EXPECT_EQ(((orv_uint8_t *)&h.hdr)[2], 0x77);
}

TEST(AggLayout, RenderForms)
{
    orv_agg_layout_hdr_t raid1 = hdr_of(ORV_AGG_TYPE_RAID1);
    raid1.hdr.raid1.num_comps = 3;
    // A grouped RAID-5 header of width 2 prints as RAID-10 with unit times depth as its stripe
    // unit: 65536 * 4 gives 262144. The product needs 64 bits, as 131072 * 65535 = 8589803520
    // shows. With count and unit both zero only the bare name is printed, so the depth of 7 in
    // that case does not appear.
    const struct {
        orv_agg_layout_hdr_t h;
        const char *text;
    } cases[] = {
        {hdr_of(ORV_AGG_TYPE_SIMPLE), "SIMPLE"},
        {raid1, "\"RAID-1 replicas=3\""},
        {raid0(0, 0), "\"RAID-0\""},
        {raid0(8, 65536), "\"RAID-0 max_comps=8 stripe_unit=65536\""},
        {hdr_of(ORV_AGG_TYPE_RAID5_LEFT), "\"RAID-1/5\""},
        {policy(2, 32), "\"RAID-1/5-POLICY stripe_width=BANDWIDTH stripe_unit=CAPACITY\""},
        {policy(3, 17), "\"RAID-1/5-POLICY stripe_width=(unknown type 3) stripe_unit=(unknown type 17)\""},
        {grp5(8, 65536, 2, 4, 1), "\"RAID-10 max_comps=8 stripe_unit=262144 policy=1\""},
        /* The product of a stored pair is shown whole, not wrapped to 32 bits. */
        {grp5(8, 131072, 2, 65535, 1), "\"RAID-10 max_comps=8 stripe_unit=8589803520 policy=1\""},
        {grp5(0, 0, 2, 7, 0), "\"RAID-10\""},
        {grp5(0, 0, 0, 0, 0), "\"RAID-1/5-GROUPS\""},
        {grp5(9, 65536, 3, 4, 1),
         "\"RAID-1/5-GROUPS max_comps=9 stripe_unit=65536 group_width=3 group_depth=4 policy=1\""},
        {grpn(0, 0, 0, 0, 0, 0), "\"RAID-N-GROUPS\""},
        {hdr_of(ORV_AGG_TYPE_NULL), "(unknown layout type 0)"},
        {hdr_of(12), "(unknown layout type 12)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(render(&c.h), c.text);
    EXPECT_EQ(render(nullptr), "(NULL map)");

    // Room for seven characters and the terminator. The call reports the shortage but still leaves
    // the cut text as a valid string.
    char small[8];
    orv_agg_layout_hdr_t h = raid0(8, 65536);
    EXPECT_EQ(orv_agg_layout_hdr_to_string(&h, small, sizeof(small)), ORV_E_BUF_TOO_SMALL);
    EXPECT_STREQ(small, "\"RAID-0");
}

TEST(AggLayout, RenderedTextParsesBackForEveryKind)
{
    orv_agg_layout_hdr_t raid1 = hdr_of(ORV_AGG_TYPE_RAID1);
    raid1.hdr.raid1.num_comps = 65535;
    orv_agg_layout_hdr_t raid5 = hdr_of(ORV_AGG_TYPE_RAID5_LEFT);
    raid5.hdr.raid5_left = {7, 4096, 8192, 4294967295u};
    // A RAID-10 entry survives the round trip only if its unit and depth are the pair the split
    // would choose. 4096 with depth 17 prints as 69632 and comes back the same, whereas 131072
    // with depth 2 would print as 262144 and come back as 65536 with depth 4. The bare form needs
    // depth 0, since the text does not carry it.
    const orv_agg_layout_hdr_t cases[] = {
        hdr_of(ORV_AGG_TYPE_SIMPLE),  raid1, raid0(0, 0), raid0(65535, 4294967295u), raid5,
        hdr_of(ORV_AGG_TYPE_RAID5_LEFT), policy(1, 16), policy(2, 32), grp5(8, 65536, 2, 4, 1),
        grp5(8, 4096, 2, 17, 255), grp5(0, 0, 2, 0, 0), grp5(9, 65536, 3, 4, 1), grp5(0, 0, 0, 0, 0),
        grpn(10, 4096, 5, 2, 2, 1), grpn(0, 0, 0, 0, 0, 0),
    };
    for (const auto &h : cases) {
        std::string text = render(&h);
        SCOPED_TRACE(text);
        // The parser refuses quoted text, so the quotes added by the renderer are taken off first.
        // SIMPLE is rendered without them.
        if (text.front() == '"')
            text = text.substr(1, text.size() - 2);
        orv_agg_layout_hdr_t back = hdr_of(0);
        ASSERT_EQ(orv_agg_layout_hdr_parse(text.c_str(), &back), ORV_OK);
        EXPECT_TRUE(same(back, h));
    }
}

TEST(AggLayout, Raid10StripeUnitSplit)
{
    // The value is rounded up to a multiple of 4096; in these cases the unit is then the largest
    // multiple of 4096, up to 65536, that divides it. 65537 rounds to 69632 = 17 * 4096, so the
    // unit falls to 4096 and the depth is 17. 98304 is not divisible by 65536 but is by 49152,
    // giving depth 2. Zero stays unit 0 with depth 1.
    const struct {
        orv_uint64_t raid10;
        orv_uint32_t unit;
        orv_uint64_t depth;
    } cases[] = {
        {0, 0, 1},          {1, 4096, 1},        {65536, 65536, 1},     {65537, 4096, 17},
        {69632, 4096, 17},  {262144, 65536, 4},  {12288 * 8, 49152, 2}, {0xFFFFF000u, 61440, 69905},
        /* Near 2^32 the rounding must not wrap (a 32-bit sum gives 0). */
        {0xFFFFFFFFu, 65536, 65536},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.raid10);
        // No case expects unit 1 or depth 0, so an output the function failed to write cannot
        // pass.
        orv_uint32_t unit = 1;
        orv_uint64_t depth = 0;
        orv_agg_convert_raid10_stripe_unit_to_raid15(c.raid10, &unit, &depth);
        EXPECT_EQ(unit, c.unit);
        EXPECT_EQ(depth, c.depth);
        // 0x11000 is 69632. From there up, multiplying the pair back must give the rounded value:
        // 4294967295 returns as 4294967296, which is why the depth and the product have to be
        // wider than the header's own fields.
        if (c.raid10 >= 0x11000) {
            EXPECT_EQ(orv_agg_convert_raid15_stripe_unit_to_raid10(unit, (orv_uint32_t)depth),
                      (c.raid10 + 4095) / 4096 * 4096);
        }
    }
}

TEST(AggLayout, Compare)
{
    char diff[64];
    int cmp = 9;
    orv_agg_layout_hdr_t a = raid0(8, 65536), b = raid0(8, 65536);
    EXPECT_EQ(orv_agg_layout_hdr_t_cmp_full(&a, &b, &cmp, diff, sizeof(diff)), ORV_OK);
    EXPECT_EQ(cmp, 0);
    EXPECT_STREQ(diff, "hdr.raid0.") << "the member prefix stays";

    // One more in the second operand makes the first the smaller, hence -1, and the path now ends
    // in the field that decided it.
    b.hdr.raid0.stripe_unit = 65537;
    EXPECT_EQ(orv_agg_layout_hdr_t_cmp_full(&a, &b, &cmp, diff, sizeof(diff)), ORV_OK);
    EXPECT_EQ(cmp, -1);
    EXPECT_STREQ(diff, "hdr.raid0.stripe_unit");

    /* A short buffer cuts the path and stays terminated. */
    char small[8];
    EXPECT_EQ(orv_agg_layout_hdr_t_cmp_full(&b, &a, &cmp, small, sizeof(small)), ORV_OK);
    EXPECT_EQ(cmp, 1);
    EXPECT_STREQ(small, "hdr.rai");

    // The two differ only in their last field, so the comparison has to pass over five equal ones
    // before it can name encoding.
    orv_agg_layout_hdr_t g1 = grpn(1, 2, 3, 4, 5, 6), g2 = grpn(1, 2, 3, 4, 5, 7);
    EXPECT_EQ(orv_agg_layout_hdr_t_cmp_full(&g1, &g2, &cmp, diff, sizeof(diff)), ORV_OK);
    EXPECT_STREQ(diff, "hdr.grp_raidn_left.encoding");

    orv_agg_layout_hdr_t n1 = hdr_of(0), n2 = hdr_of(0);
    n2.hdr.null = 1;
    EXPECT_EQ(orv_agg_layout_hdr_t_cmp_full(&n2, &n1, &cmp, diff, sizeof(diff)), ORV_OK);
    EXPECT_EQ(cmp, 1);
    EXPECT_STREQ(diff, "hdr.null");

    // Kinds are compared first, and RAID-0 is 3 against 7 for grouped RAID-N. The path stops at
    // the type, because the unions of different kinds have no common fields to compare.
    EXPECT_EQ(orv_agg_layout_hdr_t_cmp_full(&a, &g1, &cmp, diff, sizeof(diff)), ORV_OK);
    EXPECT_EQ(cmp, -1);
    EXPECT_STREQ(diff, "type");

    orv_agg_layout_hdr_t bad = hdr_of(9);
    EXPECT_EQ(orv_agg_layout_hdr_t_cmp_full(&bad, &a, &cmp, nullptr, 0), ORV_E_CODEC_BAD_DISCRIMINATOR);
    // The result was -1 before this call, so the 1 was written together with the error: kind 9 is
    // greater than 3. A caller therefore has to look at the status and not take a written result
    // as success.
    EXPECT_EQ(cmp, 1);
}

TEST(AggLayout, Helpers)
{
    orv_uint32_t n = 99;
    // The policy kind stores no component count, so asking for its maximum is not supported,
    // though it still has a name. Grouped RAID-5 is named by its width: 2 gives raid10 and 3 gives
    // raid5-groups.
    const struct {
        orv_agg_layout_hdr_t h;
        orv_status_t status;
        orv_uint32_t max;
        const char *name;
    } cases[] = {
        {hdr_of(0), ORV_OK, 0, "null"},
        {hdr_of(1), ORV_OK, 1, "simple"},
        {raid0(6, 1), ORV_OK, 6, "raid0"},
        {policy(1, 16), ORV_E_NOT_SUPPORTED, 0, "raid5-policy-left"},
        {grp5(4, 1, 2, 1, 0), ORV_OK, 4, "raid10"},
        {grp5(5, 1, 3, 1, 0), ORV_OK, 5, "raid5-groups"},
        {grpn(7, 1, 3, 1, 1, 0), ORV_OK, 7, "raidn"},
        {hdr_of(8), ORV_E_NOT_SUPPORTED, 0, "(invalid)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(orv_agg_layout_hdr_get_max_num_comps(&c.h, &n), c.status);
        // The counter is shared by the cases and may still hold an earlier answer, so it means
        // something only after ORV_OK.
        if (c.status == ORV_OK) {
            EXPECT_EQ(n, c.max);
        }
        EXPECT_STREQ(orv_agg_layout_hdr_to_agg_type_string(&c.h), c.name);
    }
    EXPECT_EQ(orv_agg_layout_hdr_get_max_num_comps(nullptr, &n), ORV_E_INVAL);
    EXPECT_STREQ(orv_agg_layout_hdr_to_agg_type_string(nullptr), "(null)");

    orv_agg_layout_hdr_t d;
    memset(&d, 0x55, sizeof(d));
    orv_agg_layout_hdr_set_defaults(&d);
    // The default is grouped RAID-N with its fields at zero. The comparison looks at the kind and
    // the member fields, so it says nothing about the junk left in the pad.
    EXPECT_TRUE(same(d, grpn(0, 0, 0, 0, 0, 0)));
    orv_agg_layout_hdr_set_defaults(nullptr);

    EXPECT_STREQ(orv_agg_stripe_width_policy_string(2), "BANDWIDTH");
    EXPECT_STREQ(orv_agg_stripe_width_policy_string(3), "(unknown stripe width policy)");
    EXPECT_STREQ(orv_agg_stripe_unit_policy_string(16), "PERFORMANCE");
    EXPECT_STREQ(orv_agg_stripe_unit_policy_string(0), "(unknown stripe unit size policy)");

    // These type names are a different vocabulary from the layout texts above and are matched with
    // case: raid5 is kind 4, while RAID5 is refused.
    orv_agg_type_t t = 99;
    EXPECT_EQ(orv_agg_type_parse("null-map", &t), ORV_OK);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(orv_agg_type_parse("raid5", &t), ORV_OK);
    EXPECT_EQ(t, 4);
    EXPECT_EQ(orv_agg_type_parse("raid1_5_parity_stripe", &t), ORV_OK);
    EXPECT_EQ(t, 6);
    EXPECT_EQ(orv_agg_type_parse("RAID5", &t), ORV_E_AGG_TYPE_PARSE);
    EXPECT_EQ(orv_agg_type_parse(nullptr, &t), ORV_E_INVAL);
    orv_uint8_t p = 99;
    EXPECT_EQ(orv_agg_raid_group_layout_policy_parse("round-robin", &p), ORV_OK);
    EXPECT_EQ(p, 1);
    // The tail of a valid name is not enough; the whole word has to match.
    EXPECT_EQ(orv_agg_raid_group_layout_policy_parse("robin", &p), ORV_E_AGG_GROUP_LAYOUT_POLICY_PARSE);
}

/* Manager-id text for the component tests: "0x" and hexadecimal digits. */
orv_status_t test_mgr_id_parse(const char *str, int str_bytes, void *value, orv_uint32_t *consumed)
{
    // Starts behind the "0x" prefix, so the count handed back at the end includes it.
    int i = 2;
    orv_uint64_t v = 0;
    if (str_bytes < 3 || str[0] != '0' || str[1] != 'x')
        return ORV_E_PARSE;
    // Stops at the first character that is not a hexadecimal digit and leaves the rest of the text
    // to the caller. For "0x1f state=NORMAL" it computes 1 * 16 + 15 = 31 and reports 4 characters
    // consumed. Setting bit 0x20 turns an upper-case letter into lower case, so both give the same
    // digit.
    for (; i < str_bytes && isxdigit((unsigned char)str[i]); i++)
        v = v * 16 + (orv_uint64_t)(isdigit((unsigned char)str[i]) ? str[i] - '0' : (str[i] | 0x20) - 'a' + 10);
    *(orv_uint64_t *)value = v;
    *consumed = (orv_uint32_t)i;
    return ORV_OK;
}

TEST(AggLayout, ComponentText)
{
    // The scanner for manager ids is shared state, so the previous one is kept here and put back
    // after the parse cases.
    orv_log_scan_proc_t old = orv_log_scanner_register(ORV_LOG_SCANNER_MGR_ID, test_mgr_id_parse);
    // The last two values are fields the text form does not mention; the parser must leave them as
    // they are.
    orv_agg_comp_obj_t c = {0, 0, 0, 0x33, 0x44};
    const struct {
        const char *text;
        orv_status_t status;
        orv_uint64_t dev;
        orv_uint8_t state, flags;
        const char *printed;
    } cases[] = {
        {"0x1f state=NORMAL flags=attr_storing", ORV_OK, 0x1f, 1, 1, nullptr},
        {"0x2 state=COPYBACK flags=(none)", ORV_OK, 2, 3, 0, nullptr},
        {"0x2 state=normal flags=(none)", 36, 0, 0, 0, "orv_agg_comp_obj_parse: state=normal: unknown value\n"},
        {"0x2 state=NORMAL flags=dirty", 36, 0, 0, 0, "orv_agg_comp_obj_parse: flags=dirty: unknown value\n"},
        {"0x2 state=NORMAL", 36, 0, 0, 0, "orv_agg_comp_obj_parse: sscanf(\"0x2 state=NORMAL\") error: "},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.text);
        // Created anew for each case, so the output checked below belongs to this parse alone.
        orv_test_log_capture cap;
        c.dev_id = 0, c.avail_state = 0, c.comp_flags = 0;
        ASSERT_EQ(orv_agg_comp_obj_parse(k.text, &c), k.status);
        if (k.status == ORV_OK) {
            EXPECT_EQ(c.dev_id, k.dev);
            EXPECT_EQ(c.avail_state, k.state);
            EXPECT_EQ(c.comp_flags, k.flags);
            EXPECT_EQ(c.sam_ic_flags, 0x33);
            EXPECT_EQ(c.ic_spare, 0x44);
        } else {
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test. It lets the sscanf case leave out the end of its message.
            EXPECT_EQ(cap.out().rfind(k.printed, 0), 0u) << cap.out();
        }
    }
    orv_log_scanner_register(ORV_LOG_SCANNER_MGR_ID, old);

    char buf[128];
    c = {5, 1, 1, 0, 0};
    ASSERT_EQ(orv_agg_comp_obj_to_string(&c, buf, sizeof(buf)), ORV_OK);
    std::string s = buf;
    // The text of the device id itself is not pinned; only the quotes and the fields after the id
    // are.
    EXPECT_EQ(s.front(), '"');
    EXPECT_NE(s.find(" state=NORMAL flags=attr_storing\""), std::string::npos) << s;
    // An unknown state is printed with its number instead of being refused, while the parser
    // accepts only names it knows.
    c.avail_state = 9, c.comp_flags = 0;
    ASSERT_EQ(orv_agg_comp_obj_to_string(&c, buf, sizeof(buf)), ORV_OK);
    EXPECT_NE(std::string(buf).find(" state=(unknown 9) flags=(none)\""), std::string::npos) << buf;
}

} // namespace orv_agg_layout_test
