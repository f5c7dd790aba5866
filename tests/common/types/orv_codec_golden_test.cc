/*
 * Wire layouts pinned by hand-written bytes: every golden value encodes to
 * exactly its bytes, decodes back (re-encoding gives the same bytes) with
 * the expected block size, and every truncation of its bytes is refused
 * with 2306 without leaving an allocation behind.
 */
#include <gtest/gtest.h>

#include <functional>

#include "common/orv_types_wire.h"
#include "tests/common/types/orv_codec_test_util.h"
#include "tests/common/types/orv_codec_test_wire.h"

namespace orv_codec_golden_test {

using orv_test::bytes_t;
using orv_test::golden;
using orv_test::hex;
using orv_test::wire;

/* Values, kept alive for the whole test binary. */
orv_uint8_t s_hello[] = {'h', 'e', 'l', 'l', 'o'};
orv_uint8_t s_eight[] = {1, 2, 3, 4, 5, 6, 7, 8};
orv_uint8_t s_ab[] = {'a', 'b'};
orv_uint8_t s_cde[] = {'c', 'd', 'e'};
// The length comes from the count and not from a terminator, so the zero in the middle is ordinary
// data: these bytes travel as 78 00 79 after a count of 3, with one pad byte behind them.
orv_uint8_t s_nul[] = {'x', 0, 'y'};
orv_string_t str_hello = {5, s_hello};
orv_string_t str_eight = {8, s_eight};
// An empty string is its count alone: four zero bytes on the wire, no data pointer and no
// out-of-line block.
orv_string_t str_empty = {0, nullptr};
orv_string_t str_nul = {3, s_nul};
// Each string in an array carries its own count and its own padding to four bytes. The array below
// therefore takes 4 for the array count, 4 + 2 + 2 for "ab" and 4 + 3 + 1 for "cde", 20 bytes in
// all.
orv_string_t strs[] = {{2, s_ab}, {3, s_cde}};
orv_string_array_t str_array = {2, strs};
orv_stor_obj_id_t ids[] = {{1, 2, 3}, {4, 5, 6}};
orv_stor_obj_id_a id_array = {2, ids};
orv_stor_obj_id_a id_array_empty = {0, nullptr};
orv_stor_obj_id_grp_only_t grps[] = {{0x11, 0x22}};
orv_stor_obj_id_grp_only_a grp_array = {1, grps};
orv_stor_dev_id_t devs[] = {1, 0x0102030405060708ull};
orv_stor_dev_id_a dev_array = {2, devs};
orv_stor_obj_grp_id_t grp_ids[] = {7};
orv_stor_obj_grp_id_a grp_id_array = {1, grp_ids};
orv_stor_obj_uniq_t uniqs[] = {9};
orv_stor_obj_uniq_a uniq_array = {1, uniqs};

orv_uint16_t u16 = 0x1234;
orv_int8_t i8 = -1;
orv_stor_sec_level_t sec_level = 0xabcd;
orv_mgr_id_t mgr_id = 0x1122334455667788ull;
orv_stor_obj_id_t id123 = {1, 2, 3};
// The nested object id begins at wire offset 12, right behind the padded 8-bit field, and is not
// moved up to a multiple of 8 although its first number has 64 bits. The manager id of the next
// value is a plain 64-bit field and does move up, from 2 to 8.
orv_test_versioned_t versioned = {0x0102030405060708ull, 9, {1, 2, 3}};
orv_test_typed_mgr_t typed_mgr = {0x0102, 0x1122334455667788ull};
orv_test_mixed_t mixed = {1, 2, 3, {4, 5, 6}};
orv_test_two_ids_t two_ids = {7, {1, 2, 3}, {4, 5, 6}};
orv_rm_db_serial_t serial = {0x01020304, 0x05060708};
orv_snapshot_id_t snapshot = {0x10, 0x20};
orv_freelist_perf_global_mem_stats_t fl_global = {5, 1, 10, 11, 12, 13, 14};

orv_test_addr_t addr4()
{
    orv_test_addr_t a = {};
    a.type = 1;
    memcpy(a.u.ipv4.addr, "\x01\x02\x03\x04", 4);
    a.u.ipv4.port = 0x901f; /* network order in memory: travels as 1f 90 */
    return a;
}
orv_test_addr_t addr6()
{
    orv_test_addr_t a = {};
    a.type = 2;
    for (int i = 0; i < 16; i++)
        a.u.ipv6.addr[i] = (orv_uint8_t)(0xa0 + i);
    // The scope id 0x0d0c0b0a travels low byte first, as 0a 0b 0c 0d, and the port below as 12 34.
    // All bytes of the arm differ, so a swapped or shifted field shows in the comparison.
    a.u.ipv6.scope_id = 0x0d0c0b0a;
    a.u.ipv6.port = 0x3412;
    return a;
}
orv_test_addr_t addr_v4 = addr4(), addr_v6 = addr6();
orv_test_addr_t addr_pair[] = {addr4(), addr6()};
orv_test_addr_a addr_array = {2, addr_pair};
orv_test_addr_t addr_one[] = {addr4()};
const bytes_t ipv4_wire = hex("01000000 01020304 1f90 0000");
const bytes_t ipv6_wire = hex("02000000 a0a1a2a3a4a5a6a7a8a9aaabacadaeaf 0a0b0c0d 1234 0000");

// The first array is empty, so the 64-bit field sits at wire offset 4. The fields after the
// address array start at 28, and the three 32-bit ones end at 40. That is a multiple of 8 in the
// buffer, yet four pad bytes follow, because alignment counts from the start of the group: 12 is
// rounded up to 16. The last field thus lands at 44.
orv_test_mgr_state_t mgr_state = {{0, nullptr}, 0x0807060504030201ull, {1, addr_one}, 0x55, {0x66, 0x77}, 0x99};
orv_test_names_t names = {{2, strs}, 0x0102};

// The returned record only borrows its data: the name and the address array point at the
// file-scope values above, so it must not be handed to the type's free function. The subnet uses
// arm 0, whose 64-bit number still travels behind the discriminant.
orv_test_config_t config()
{
    orv_test_config_t c = {};
    c.addr = addr4();
    c.flags = 0xf1;
    c.name = str_hello;
    c.version = 0x42;
    c.addrs = addr_array;
    c.subnet.type = 0;
    c.subnet.u.invalid = 0x77;
    return c;
}
orv_test_config_t config_value = config();

// The discriminant and the four arm members each take a full 4-byte slot on the wire, which gives
// 20 bytes. Nothing lies out of line, so the expected block size is 0, and an array of these needs
// a block only for the records.
orv_test_layout_t layout()
{
    orv_test_layout_t l = {};
    l.type = 1;
    l.u.raid = {2, 3, 1, 4};
    return l;
}
orv_test_layout_t layout_value = layout();
orv_test_layout_t layout_pair[] = {layout(), layout()};
orv_test_layout_a layout_array = {2, layout_pair};

orv_stor_attr_uint16_128a_with_length_t attr16()
{
    orv_stor_attr_uint16_128a_with_length_t a;
    memset(&a, 0xee, sizeof(a)); /* padding in memory must not reach the wire */
    // The count says 3, but all 128 elements are filled and all of them travel, since the wire
    // form has a fixed size. One pad byte precedes the 16-bit elements and two follow them: 1 + 1
    // + 256 + 2 = 260 bytes.
    a.size = 3;
    for (int i = 0; i < 128; i++)
        a.data[i] = (orv_uint16_t)(0x100 + i);
    return a;
}
orv_stor_attr_uint16_128a_with_length_t attr16_value = attr16();
orv_stor_attr_uint8_256a_with_length_t attr8()
{
    orv_stor_attr_uint8_256a_with_length_t a;
    memset(&a, 0xee, sizeof(a));
    // As above, the count does not shorten the wire form. Bytes need no gap behind the count, so
    // here all the padding is at the end: 1 + 256 + 3 = 260.
    a.size = 3;
    for (int i = 0; i < 256; i++)
        a.data[i] = (orv_uint8_t)i;
    return a;
}
orv_stor_attr_uint8_256a_with_length_t attr8_value = attr8();
// The initializer leaves the rest of the array zero, and those zeros travel too: 5 letters and 47
// zero bytes make 52.
orv_realm_name_a realm = {'r', 'e', 'a', 'l', 'm'};

orv_freelist_perf_stats_t fl_stats()
{
    orv_freelist_perf_stats_t s;
    memset(&s, 0xee, sizeof(s));
    // The loop writes through one pointer and so relies on 17 consecutive 64-bit fields starting
    // at get. If the record gains or loses one, the 17 here and in fl_stats_wire must change
    // together. The values run from 100 to 116, all different, so two exchanged fields would be
    // noticed. With the 32-bit flags the wire form has 17 * 8 + 4 = 140 bytes.
    orv_uint64_t *w = &s.get;
    for (int i = 0; i < 17; i++)
        w[i] = 100 + i;
    s.flags = 0xcafe;
    return s;
}
orv_freelist_perf_stats_t fl_stats_value = fl_stats();

bytes_t attr16_wire()
{
    wire w;
    w.u8(3).zero(1);
    for (int i = 0; i < 128; i++)
        w.u16(0x100 + i);
    return w.zero(2);
}
bytes_t attr8_wire()
{
    wire w;
    w.u8(3);
    for (int i = 0; i < 256; i++)
        w.u8(i);
    return w.zero(3);
}
bytes_t fl_stats_wire()
{
    wire w;
    for (int i = 0; i < 17; i++)
        w.u64(100 + i);
    return w.u32(0xcafe);
}

// An object id is 8 + 8 + 4 = 20 bytes on the wire, with no padding at the end, while the record
// takes 24 in memory. That is why two ids in an array need 44 bytes on the wire but a block of 48.
const bytes_t id123_wire = hex("0100000000000000 0200000000000000 03000000");
const bytes_t id456_wire = hex("0400000000000000 0500000000000000 06000000");

std::vector<golden> cases()
{
    // The last member of an entry is the expected size of the decoded value's out-of-line block, 0
    // when there is none. It follows memory sizes and not wire sizes: the string of 5 takes 8
    // bytes behind its count on the wire, but 5 in the block. Entries point at the file-scope
    // values, so building the list afresh for each test is harmless.
    return {
        {"uint16 0x1234", &orv_uint16_t_codec_desc, &u16, hex("34 12 00 00"), 0},
        {"int8 -1", &orv_int8_t_codec_desc, &i8, hex("ff 00 00 00"), 0},
        {"security level alone", &orv_stor_sec_level_t_codec_desc, &sec_level, hex("cd ab 00 00"), 0},
        {"manager id", &orv_mgr_id_t_codec_desc, &mgr_id, hex("8877665544332211"), 0},
        {"object id {1,2,3}", &orv_stor_obj_id_t_codec_desc, &id123, id123_wire, 0},
        {"{u64, u8, object id}: id at 12", &orv_test_versioned_t_codec_desc, &versioned,
         wire().raw(hex("0807060504030201 09 000000")).raw(id123_wire), 0},
        {"{u16, manager id}: id at 8", &orv_test_typed_mgr_t_codec_desc, &typed_mgr,
         hex("0201 000000000000 8877665544332211"), 0},
        {"{u32, u8, u64, record}", &orv_test_mixed_t_codec_desc, &mixed,
         wire().raw(hex("01000000 02 000000 0300000000000000")).raw(hex("0400000000000000 0500000000000000 06000000")),
         0},
        {"{volume, two object ids}: 44", &orv_test_two_ids_t_codec_desc, &two_ids,
         wire().raw(hex("07000000")).raw(id123_wire).raw(id456_wire), 0},
        {"db serial", &orv_rm_db_serial_t_codec_desc, &serial, hex("04030201 08070605"), 0},
        {"snapshot id", &orv_snapshot_id_t_codec_desc, &snapshot, hex("10000000 20000000"), 0},
        {"realm name: 52 bytes", &orv_realm_name_a_codec_desc, &realm,
         wire().raw(hex("7265616c6d")).zero(47), 0},
        {"global freelist memory", &orv_freelist_perf_global_mem_stats_t_codec_desc, &fl_global,
         wire().u32(5).u8(1).zero(3).u64(10).u64(11).u64(12).u64(13).u64(14), 0},
        {"freelist record: 140 bytes", &orv_freelist_perf_stats_t_codec_desc, &fl_stats_value, fl_stats_wire(), 0},
        {"8-bit attribute record", &orv_stor_attr_uint8_256a_with_length_t_codec_desc, &attr8_value, attr8_wire(), 0},
        {"16-bit attribute record", &orv_stor_attr_uint16_128a_with_length_t_codec_desc, &attr16_value,
         attr16_wire(), 0},
        {"slotted union", &orv_test_layout_t_codec_desc, &layout_value,
         hex("01000000 02000000 03000000 01000000 04000000"), 0},
        {"string of 5", &orv_string_t_codec_desc, &str_hello, hex("05000000 68656c6c6f 000000"), 5},
        {"string of 8", &orv_string_t_codec_desc, &str_eight, hex("08000000 0102030405060708"), 8},
        {"empty string", &orv_string_t_codec_desc, &str_empty, hex("00000000"), 0},
        {"string with a zero byte", &orv_string_t_codec_desc, &str_nul, hex("03000000 780079 00"), 3},
        {"string array {2, 3}", &orv_string_array_t_codec_desc, &str_array,
         hex("02000000 02000000 6162 0000 03000000 636465 00"), 2 * sizeof(orv_string_t) + 5},
        {"two object ids: 44 wire, 48 block", &orv_stor_obj_id_a_codec_desc, &id_array,
         wire().u32(2).raw(id123_wire).raw(id456_wire), 48},
        {"empty object id array", &orv_stor_obj_id_a_codec_desc, &id_array_empty, hex("00000000"), 0},
        {"group address array", &orv_stor_obj_id_grp_only_a_codec_desc, &grp_array,
         hex("01000000 1100000000000000 22000000"), sizeof(orv_stor_obj_id_grp_only_t)},
        {"device id array", &orv_stor_dev_id_a_codec_desc, &dev_array,
         hex("02000000 0100000000000000 0807060504030201"), 16},
        {"group id array", &orv_stor_obj_grp_id_a_codec_desc, &grp_id_array, hex("01000000 07000000"), 4},
        {"object number array", &orv_stor_obj_uniq_a_codec_desc, &uniq_array, hex("01000000 0900000000000000"), 8},
        {"compact union, IPv4 arm", &orv_test_addr_t_codec_desc, &addr_v4, ipv4_wire, 0},
        {"compact union, IPv6 arm", &orv_test_addr_t_codec_desc, &addr_v6, ipv6_wire, 0},
        {"array of two unions: 44", &orv_test_addr_a_codec_desc, &addr_array,
         wire().u32(2).raw(ipv4_wire).raw(ipv6_wire), 2 * sizeof(orv_test_addr_t)},
        {"array of slotted unions", &orv_test_layout_a_codec_desc, &layout_array,
         wire().u32(2).raw(hex("01000000 02000000 03000000 01000000 04000000"))
             .raw(hex("01000000 02000000 03000000 01000000 04000000")),
         2 * sizeof(orv_test_layout_t)},
        {"fixed fields laid out afresh after each array", &orv_test_mgr_state_t_codec_desc, &mgr_state,
         wire().u32(0).u64(0x0807060504030201ull).u32(1).raw(ipv4_wire)
             .u32(0x55).u32(0x66).u32(0x77).zero(4).u64(0x99),
         sizeof(orv_test_addr_t)},
        {"record of a string array and a 16-bit tag", &orv_test_names_t_codec_desc, &names,
         wire().raw(hex("02000000 02000000 6162 0000 03000000 636465 00")).u16(0x0102).zero(2),
         2 * sizeof(orv_string_t) + 5},
        {"record of unions, a string and an array", &orv_test_config_t_codec_desc, &config_value,
         wire().raw(ipv4_wire).u32(0xf1).raw(hex("05000000 68656c6c6f 000000")).u64(0x42)
             .u32(2).raw(ipv4_wire).raw(ipv6_wire).u32(0).u64(0x77),
         /* the address records after the name's 5 bytes start at the next multiple of 8 */
         8 + 2 * sizeof(orv_test_addr_t)},
    };
}

TEST(CodecGolden, EncodesToTheHandWrittenBytes)
{
    for (const golden &g : cases())
        orv_test::expect_encodes(g);
}

TEST(CodecGolden, DecodesWithOneBlockAndReencodesTheSameBytes)
{
    for (const golden &g : cases())
        orv_test::expect_decodes(g);
}

TEST(CodecGolden, EveryTruncationIsShortData)
{
    for (const golden &g : cases())
        orv_test::expect_truncations_short(g);
}

TEST(CodecGolden, MarshallReportsWhatItWroteAndLeavesTheCursor)
{
    orv_test_config_t c = config();
    size_t size = 0;
    ASSERT_EQ(orv_test_config_t_get_size(&c, &size), ORV_OK);
    bytes_t buf(size);
    orv_test_config_t_otw_t cursor = buf.data();
    size_t written = 0;
    ASSERT_EQ(orv_test_config_t_marshall_internal(&c, &cursor, size, &written), ORV_OK);
    EXPECT_EQ(written, size);
    // The call takes the cursor's address but leaves it at the start of the buffer. A caller that
    // wants to write on behind the value has to add the written size itself.
    EXPECT_EQ(cursor, buf.data());
}

TEST(CodecGolden, ReadingANarrowScalarSlotIgnoresItsUpperBytes)
{
    // A 16-bit value occupies a 4-byte slot. The two upper bytes are set to ff here, and the
    // result must still be 0x1234: the reader takes the low bytes and does not check the padding.
    orv_otw_t slot[4] = {0x34, 0x12, 0xff, 0xff};
    orv_uint16_t v = 0;
    orv_uint16_t_unmarshall(slot, &v);
    EXPECT_EQ(v, 0x1234);
    orv_otw_t fl[48] = {};
    // Offset 4 holds the 8-bit field behind the first 32-bit one, and 5 to 7 are its padding.
    // Reading the slot as 32 bits would give 0xffffff01 instead of 1.
    fl[4] = 1;
    fl[5] = fl[6] = fl[7] = 0xff;
    orv_freelist_perf_global_mem_stats_t s;
    orv_freelist_perf_global_mem_stats_t_unmarshall(fl, &s);
    EXPECT_EQ(s.freelist_disabled, 1);
}

TEST(CodecGolden, HistogramTravelsWholeWhateverItsBucketCount)
{
    // With 1024 32-bit buckets the record and its wire form each exceed 4 KB, so both are static
    // and stay off the stack.
    static orv_histo_t h;
    memset(&h, 0, sizeof(h));
    h.count_exceeding_max = 1;
    h.total = 2;
    h.max_val = 3;
    for (int i = 0; i < 1024; i++)
        h.buckets[i] = (orv_uint32_t)i;
    // Only four buckets are declared in use, yet bucket 1023 must be on the wire, at 64 + 4 * 1023
    // = 4156. The bucket count itself travels behind the buckets, at 4172, as the last four of the
    // 4176 bytes.
    h.num_buckets = 4;
    static orv_histo_t_otw_t w;
    orv_histo_t_marshall(&h, w);
    static_assert(sizeof(orv_histo_t_otw_t) == 4176);
    orv_uint32_t v;
    memcpy(&v, w + 64 + 4 * 1023, 4);
    EXPECT_EQ(v, 1023u);
    memcpy(&v, w + 4172, 4);
    EXPECT_EQ(v, 4u);
    memcpy(&v, w + 56, 4);
    EXPECT_EQ(v, 3u);
}

} // namespace orv_codec_golden_test
