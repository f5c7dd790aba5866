/*
 * Volume wire codec and realm network configuration codec: the volume
 * record against bytes laid out from the documented offsets (gaps zero
 * whatever the native padding holds), export rules, array maxima, bounded
 * measurement of received bytes, the path record's buffer pair and the
 * path-name comparison.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/common/types/orv_volume_test_util.h"
#include "tests/support/orv_test_env.h"

namespace {

using orv_test::bytes_t;
using orv_test::hex;
using orv_test::show;
using orv_test::wire;
using namespace orv_vol_test;

/* The 1404 fixed bytes of orv_vol_test::volume(), written from the offset table. */
bytes_t volume_fixed_bytes()
{
    wire w;
    // Six 32-bit values and one of 64 bits make 32 bytes, which is where the path starts. The
    // path's 1024 bytes then end at 1056.
    w.u32(7).u32(1).u32(2).u32(100).u32(200).u32(3).u64(0x801);               /* 0 .. 31 */
    bytes_t path(1024, 0);
    path[0] = 1;
    memcpy(path.data() + 1, "/vol/seven", 10);
    w.raw(path);                                                                /* 32 */
    // An object id is written as two 64-bit values and one of 32, 20 bytes without a gap behind
    // it, so root_create_time follows at once.
    w.u32(11).u64(0x21).u64(0x22).u32(0x23).u32(24).u32(25).u32(26).u32(27);  /* 1056 */
    w.u64(0x2).u32(0).u32(5).u64(0x100000).u64(31).u32(32).u32(33).u64(34);   /* 1096 */
    // The 16-bit options end at 1146 and the next 64-bit field starts at 1152, so six bytes of gap
    // are written as zeros.
    w.u16(0x35).zero(6);                                                        /* 1144, gap 1146-1151 */
    w.u64(36).u64(37).u64(0x38).u32(4);                                         /* 1152 */
    // Five little-endian words: type 3, 8 components, stripe unit 65536 (00000100) and two unused
    // words. The layout keeps its 20 bytes whatever its type needs.
    w.raw(hex("03000000 08000000 00000100 00000000 00000000"));                /* 1180 */
    w.u32(40).u32(41).u32(42).u32(43).u64(44).u64(45).u64(46).u64(47);         /* 1200 */
    w.u64(0x48).u64(0x49).u32(0x4a).u32(50).u32(51).zero(4);                   /* 1248, gap 1276-1279 */
    w.u64(52).u64(53).u32(1).u32(3).u32(54).u32(55).u64(56).u32(57);           /* 1280 */
    w.u32(58).u32(59).u32(0x80).u32(60).u32(61).u32(62).u32(63);               /* 1324 */
    // The 32-bit next state ends at 1364 and the 64-bit next actions need offset 1368, hence four
    // zero bytes between them.
    w.u32(64).u32(65).u32(3).zero(4).u64(0);                                    /* 1352, gap 1364-1367 */
    // Seven 32-bit counters from 1376 end the fixed part at 1376 + 28 = 1404. The counted arrays
    // begin right after it.
    w.u32(66).u32(67).u32(68).u32(69).u32(70).u32(71).u32(72);                 /* 1376 */
    return w;
}

struct Volume : ::testing::Test {
    void SetUp() override { orv_net_log_register_printers(); }
};

TEST_F(Volume, RecordGoldenBytesAndRoundTrip)
{
    orv_volume_df_export_t rules[] = {rule("10.0.0.0/8", 2, 1, 0, 0)};
    orv_volume_info_t v = volume(rules, 1, nullptr, 0);
    bytes_t fixed = volume_fixed_bytes();
    ASSERT_EQ(fixed.size(), 1404u);
    // The rule takes 28 bytes: a 12-byte subnet (type 1, the address bytes 0a 00 00 00, prefix
    // length 8), then perm 2, idmap 1, uid 0 and gid 0. The address keeps its byte order, while
    // the numbers around it are little-endian.
    bytes_t want = wire()
                       .raw(fixed)
                       .u32(1)                                                     /* one rule */
                       .raw(hex("01000000 0a000000 08000000 02000000 01000000 00000000 00000000"))
                       .u32(0);                                                    /* no networks */
    ASSERT_EQ(want.size(), 1404u + 4 + 28 + 4);

    size_t n = 0;
    ASSERT_EQ(orv_volume_info_t_get_size(&v, &n), ORV_OK);
    EXPECT_EQ(n, want.size());
    // Filled with 0xcc so that a gap the encoder skips instead of zeroing shows up in the
    // comparison. The 0xa5 in the record's own padding does the same for bytes copied from there.
    bytes_t out(n, 0xcc);
    size_t written = 0;
    ASSERT_EQ(orv_codec_encode_into(&orv_volume_info_t_codec_desc, &v, out.data(), out.size(), &written), ORV_OK);
    EXPECT_EQ(written, want.size());
    EXPECT_EQ(show(out), show(want));

    orv_volume_info_t back;
    // The decoder puts the record's arrays into one block that the caller owns, and back points
    // into it. The block must therefore stay until back is no longer used.
    void *block = nullptr;
    size_t block_size = 0;
    ASSERT_EQ(orv_codec_decode(&orv_volume_info_t_codec_desc, want.data(), want.data() + want.size(), &back, &block,
                               &block_size, nullptr),
              ORV_OK);
    // One rule in its native size is all the block holds: the fixed fields go into back itself,
    // and the empty network list takes no room.
    EXPECT_EQ(block_size, sizeof(orv_volume_df_export_t));
    EXPECT_EQ((void *)back.volume_df_export_set.vdes_exports.data, block) << "rules at the start of the block";
    EXPECT_EQ(memcmp(back.pathname, v.pathname, sizeof(v.pathname)), 0);
    EXPECT_EQ(back.volume_display_down_osds, 72u);
    EXPECT_EQ(back.recon_sm_options, 0x35);
    EXPECT_EQ(back.volume_default_layout.hdr.raid0.stripe_unit, 65536u);
    EXPECT_EQ(back.volume_df_export_set.vdes_exports.data[0].vde_subnet.u.ipv4.length, 8);
    EXPECT_EQ(back.volume_realm_netconfig.nc_sets.size, 0u);
    // Encoding the decoded record again covers the fields not compared one by one above.
    bytes_t again(want.size());
    ASSERT_EQ(orv_codec_encode_into(&orv_volume_info_t_codec_desc, &back, again.data(), again.size(), nullptr),
              ORV_OK);
    EXPECT_EQ(show(again), show(want));
    // The free call takes the size too, so block_size has to be kept together with the pointer.
    orv_free(block, block_size, ORV_MEM_POOL_ID__ORV_MAIN);
}

TEST_F(Volume, RecordMeasuredAgainstTheReceivedEnd)
{
    orv_volume_df_export_t rules[] = {rule("10.0.0.0/8", 2, 1, 0, 0), rule("fe80::/10", 3, 2, 5, 6)};
    orv_net_addr_t routers[] = {addr("10.0.0.1")};
    orv_net_addr_range_t ranges[] = {{addr("10.0.0.10"), addr("10.0.0.20")}};
    orv_realm_netconfig_one_t sets[] = {entry("10.0.0.0/8", "255.0.0.0", routers, 1, ranges, 1)};
    orv_volume_info_t v = volume(rules, 2, sets, 1);
    orv_otw_t *buf = nullptr;
    size_t size = 0;
    ASSERT_EQ(orv_codec_encode(&orv_volume_info_t_codec_desc, &v, &buf, &size), ORV_OK);
    // The rules take 28 bytes for IPv4 and 40 for IPv6. The network entry takes 68: subnet 12,
    // netmask 12, a count with one 12-byte router, and a count with one range of two addresses.
    // With the three outer parts, 1404 + 4 + 4, the total is 1548.
    EXPECT_EQ(size, 1404u + 4 + 28 + 40 + 4 + (12 + 12 + 4 + 12 + 4 + 24));
    const orv_otw_t *in = buf;
    size_t core = 0, wire_size = 0;
    EXPECT_EQ(orv_volume_info_t_get_size_otw_internal(&in, &core, &wire_size, buf + size), ORV_OK);
    EXPECT_EQ(wire_size, size);
    // One byte less than the record needs is enough to be refused, although just the last range
    // address is cut.
    EXPECT_EQ(orv_volume_info_t_get_size_otw_internal(&in, &core, &wire_size, buf + size - 1), ORV_E_CODEC_SHORT_DATA);

    /* Every cut is refused before anything is allocated. */
    orv_test::alloc_counter count;
    // Goes through the fixed part in steps of 97, as one cut there is much like another. The
    // lengths are 0, 97 and so on to 1358, then 1455, and from there each length up to size - 1,
    // since cuts inside the arrays meet different checks.
    for (size_t len = 0; len < size; len += (len < 1400 ? 97 : 1)) {
        // A copy of just len bytes, so that the rest of the valid record doesn't lie behind the
        // cut, where a read too far would go unnoticed.
        std::vector<orv_uint8_t> cut(buf, buf + len);
        cut.shrink_to_fit();
        orv_volume_info_t back;
        void *block = nullptr;
        size_t block_size = 0;
        // data() of an empty vector may be null, so the cut of length 0 borrows the address of the
        // real buffer.
        const orv_otw_t *p = len != 0 ? cut.data() : buf;
        ASSERT_EQ(orv_codec_decode(&orv_volume_info_t_codec_desc, p, p + len, &back, &block, &block_size, nullptr),
                  ORV_E_CODEC_SHORT_DATA)
            << len;
    }
    // Decoding measures the received bytes before it asks for memory, so a truncated record costs
    // no allocation and leaves nothing to free.
    EXPECT_EQ(orv_test::alloc_counter::mallocs, 0);

    /* A received count past its maximum or an unknown subnet type inside. */
    std::vector<orv_uint8_t> bad(buf, buf + size);
    // Offset 1404 holds the rule count, directly behind the fixed part. 513 is one more than the
    // maximum.
    orv_codec_put_count(bad.data() + 1404, 513);
    std::string logged = orv_test_logged([&] {
        in = bad.data();
        // Both size outputs may be null when the caller wants just the verdict.
        EXPECT_EQ(orv_volume_info_t_get_size_otw_internal(&in, nullptr, nullptr, bad.data() + bad.size()), 2030u);
    });
    EXPECT_NE(logged.find("orv_volume_df_export_a_get_size_otw_internal: size 513 > max 512"), std::string::npos);
    // The valid count goes back first; otherwise the count check would fail again and the subnet
    // type would not be reached. Offset 1408 is the type word of the first rule's subnet, and 7 is
    // not a known type.
    orv_codec_put_count(bad.data() + 1404, 2);
    orv_codec_put_count(bad.data() + 1408, 7);
    in = bad.data();
    EXPECT_EQ(orv_volume_info_t_get_size_otw_internal(&in, nullptr, nullptr, bad.data() + bad.size()),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
    orv_free(buf, size, ORV_MEM_POOL_ID__ORV_MAIN);
}

TEST_F(Volume, WriterRefusesAnUnknownDefaultLayout)
{
    orv_volume_info_t v = volume(nullptr, 0, nullptr, 0);
    v.volume_default_layout.type = 9;
    size_t n = 0;
    // Measuring succeeds although type 9 is unknown, because the layout has a fixed size in the
    // record. The refusal comes from the writer, so a caller must check the encode status as well.
    ASSERT_EQ(orv_volume_info_t_get_size(&v, &n), ORV_OK);
    bytes_t out(n);
    EXPECT_EQ(orv_codec_encode_into(&orv_volume_info_t_codec_desc, &v, out.data(), out.size(), nullptr),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
}

TEST_F(Volume, ExportRuleSizesAndArrayMaxima)
{
    // Behind the subnet a rule has four 32-bit values, 16 bytes. An IPv4 subnet adds 12 and an
    // IPv6 one 24, and the subnet of a rule for any address takes as much as an IPv4 one.
    const struct {
        const char *net;
        size_t wire;
    } rules[] = {{"10.1.0.0/16", 28}, {"fe80::/10", 40}, {nullptr, 28}};
    for (const auto &r : rules) {
        orv_volume_df_export_t x = rule(r.net, 1, 1, 0, 0);
        size_t n = 0;
        EXPECT_EQ(orv_volume_df_export_t_get_size(&x, &n), ORV_OK);
        EXPECT_EQ(n, r.wire) << (r.net ? r.net : "any");
    }

    // The array really has 513 elements, so the size call with one too many stays within its
    // memory and is refused for the count alone.
    std::vector<orv_volume_df_export_t> many(513, rule("10.0.0.0/8", 1, 1, 0, 0));
    orv_volume_df_export_a a = {512, many.data()};
    size_t n = 0;
    EXPECT_EQ(orv_volume_df_export_a_get_size(&a, &n), ORV_OK);
    // The count word and 512 rules: 4 + 14336 = 14340 bytes. The maximum itself is still accepted.
    EXPECT_EQ(n, 4u + 512 * 28);
    a.size = 513;
    std::string logged = orv_test_logged([&] { EXPECT_EQ(orv_volume_df_export_a_get_size(&a, &n), 2030u); });
    EXPECT_NE(logged.find("orv_volume_df_export_a_get_size: size 513 > max 512"), std::string::npos);

    std::vector<orv_volume_id_t> ids(160001, 3);
    orv_volume_id_arr_a arr = {160000, ids.data()};
    EXPECT_EQ(orv_volume_id_arr_a_get_size(&arr, &n), ORV_OK);
    EXPECT_EQ(n, 4u + 4 * 160000);
    arr.size = 160001;
    logged = orv_test_logged([&] { EXPECT_EQ(orv_volume_id_arr_a_get_size(&arr, &n), 2030u); });
    EXPECT_NE(logged.find("orv_rpc: orv_volume_id_arr_a_get_size: size 160001 > max 160000"), std::string::npos)
        << logged;
    // One refusal logs one line; the search above would also pass if the message came twice.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1);
}

TEST_F(Volume, PathRecordBufferPair)
{
    orv_stor_obj_id_t ids[] = {{1, 2, 3}, {4, 5, 6}};
    orv_volpath_info_t p = {9, {2, ids}};
    orv_otw_t *buf = nullptr;
    size_t size = 0;
    ASSERT_EQ(orv_volpath_info_t_marshall_buf(&p, &buf, &size), ORV_OK);
    // The volume id, the count and two 20-byte object ids, 48 bytes in all, with no gap between
    // the ids.
    bytes_t want = wire().u32(9).u32(2).u64(1).u64(2).u32(3).u64(4).u64(5).u32(6);
    EXPECT_EQ(show(bytes_t(buf, buf + size)), show(want));

    orv_volpath_info_t back;
    void *block = nullptr;
    size_t block_size = 0;
    const orv_otw_t *in = buf;
    ASSERT_EQ(orv_volpath_info_t_unmarshall_buf(&in, buf + size, &back, &block, &block_size), ORV_OK);
    // The block is measured in native structs, whose size may differ from the 20 bytes an id takes
    // on the wire.
    EXPECT_EQ(block_size, 2 * sizeof(orv_stor_obj_id_t));
    EXPECT_EQ(back.volume_path.data[1].grp_id, 6u);
    // Gives the decoded array back through the record; block refers to the same memory and is not
    // freed a second time.
    orv_volpath_info_t_free(&back);
    /* The reader is bounded by the received end. */
    EXPECT_EQ(orv_volpath_info_t_unmarshall_buf(&in, buf + size - 1, &back, &block, &block_size),
              ORV_E_CODEC_SHORT_DATA);
    // Both outputs held the values of the earlier successful call. The failed one resets them, so
    // a caller that frees block after an error doesn't free the old memory again.
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(block_size, 0u);
    orv_free(buf, size, ORV_MEM_POOL_ID__ORV_MAIN);

    bytes_t empty = wire().u32(9).u32(0);
    in = empty.data();
    // A path without ids is valid and needs no memory, so success can come with a null block.
    ASSERT_EQ(orv_volpath_info_t_unmarshall_buf(&in, in + empty.size(), &back, &block, &block_size), ORV_OK);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(block_size, 0u);
    EXPECT_EQ(back.volume_path.size, 0u);
}

TEST_F(Volume, PathNameComparison)
{
    orv_volume_name_a a = {}, b = {};
    // The junk here and the 9 below must both be overwritten: equal names give 0 and an empty
    // difference text, not an untouched buffer.
    char diff[16] = "junk";
    int cmp = 9;
    EXPECT_EQ(orv_volume_name_a_cmp_full(&a, &b, &cmp, diff, sizeof(diff)), ORV_OK);
    EXPECT_EQ(cmp, 0);
    EXPECT_STREQ(diff, "");
    // Both names get the same first byte, so that the order is decided by the path text.
    a[0] = b[0] = 1;
    memcpy(a + 1, "/alpha", 6);
    memcpy(b + 1, "/beta", 5);
    EXPECT_EQ(orv_volume_name_a_cmp_full(&a, &b, &cmp, diff, sizeof(diff)), ORV_OK);
    // The names agree up to the slash, and then 'a' sorts before 'b'.
    EXPECT_EQ(cmp, -1);
    EXPECT_EQ(orv_volume_name_a_cmp_full(&a, &a, &cmp, diff, sizeof(diff)), ORV_OK);
    EXPECT_EQ(cmp, 0);
    EXPECT_STREQ(diff, "");
}

TEST_F(Volume, NetconfigSizes)
{
    orv_realm_netconfig_t nc = {};
    size_t n = 0;
    EXPECT_EQ(orv_realm_netconfig_t_get_size(&nc, &n), ORV_OK);
    // An empty configuration is just its count word.
    EXPECT_EQ(n, 4u);

    orv_realm_netconfig_one_t v4 = entry("10.0.0.0/8", "255.0.0.0", nullptr, 0, nullptr, 0);
    orv_realm_netconfig_one_t v6 = entry("fe80::/10", "ffc0::", nullptr, 0, nullptr, 0);
    EXPECT_EQ(orv_realm_netconfig_one_t_get_size(&v4, &n), ORV_OK);
    EXPECT_EQ(n, 12u + 12 + 4 + 4) << "subnet, netmask, two empty counts";
    EXPECT_EQ(orv_realm_netconfig_one_t_get_size(&v6, &n), ORV_OK);
    // An IPv6 entry takes 60 bytes against 32 for IPv4: the subnet grows from 12 to 24 and the
    // netmask address from 12 to 28.
    EXPECT_EQ(n, 24u + 28 + 4 + 4);

    // The netmask is a whole address: type 1, the bytes ff 00 00 00, and a last word of zeros,
    // since entry() parses it with port 0. The two zero words at the end are the counts of routers
    // and ranges.
    bytes_t want = wire().u32(1).raw(hex("01000000 0a000000 08000000")).raw(hex("01000000 ff000000 00000000"))
                       .u32(0).u32(0);
    nc.nc_sets = {1, &v4};
    EXPECT_EQ(orv_realm_netconfig_t_get_size(&nc, &n), ORV_OK);
    EXPECT_EQ(n, 4u + 12 + 12 + 4 + 4);
    bytes_t out(want.size());
    ASSERT_EQ(orv_codec_encode_into(&orv_realm_netconfig_t_codec_desc, &nc, out.data(), out.size(), nullptr),
              ORV_OK);
    EXPECT_EQ(show(out), show(want));

    // The entries are copies of v4, so each is valid by itself and the count of 966 is what gets
    // refused.
    std::vector<orv_realm_netconfig_one_t> sets(966, v4);
    nc.nc_sets = {966, sets.data()};
    std::string logged = orv_test_logged([&] { EXPECT_EQ(orv_realm_netconfig_t_get_size(&nc, &n), 2030u); });
    EXPECT_NE(logged.find("orv_realm_netconfig_one_a_get_size: size 966 > max 965"), std::string::npos);
    std::vector<orv_net_addr_t> routers(101, addr("10.0.0.1"));
    // The outer list is back to one entry, so the refusal now comes from the router array inside
    // it and is handed up through the entry to the outer size call.
    v4.nco_routers = {101, routers.data()};
    nc.nc_sets = {1, &v4};
    orv_test_logged([&] { EXPECT_EQ(orv_realm_netconfig_t_get_size(&nc, &n), 2030u); });
}

}  // namespace
