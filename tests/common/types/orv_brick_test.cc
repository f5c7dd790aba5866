/*
 * Storage nodes, shelves and zombies: kind rules, identifier checks,
 * serials and manager ids, zombie ids as text, the records on the wire,
 * comparison paths, names and the log printers.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "common/orv_brick.h"
#include "common/orv_types_printers.h"
#include "common/orv_unicode.h"
#include "tests/common/types/orv_types_golden.h"
#include "tests/support/orv_test_env.h"
#include "tests/support/orv_test_str.h"

namespace {

using orv_test::bytes_t;
using orv_test::hex;
using orv_test::wire;

// Zeroes the whole field before copying, so no old bytes remain behind the text: "00f1" in a
// 32-byte field is followed by 28 zeros. Text of N characters or more fills the field and leaves
// no terminator, which some cases below rely on.
template <size_t N>
void set_text(orv_uint8_t (&field)[N], const char *text)
{
    memset(field, 0, N);
    memcpy(field, text, strnlen(text, N));
}

TEST(BrickRules, KindPredicates)
{
    // 0x105 has the low byte 5, a valid kind, and the higher bits are ignored.
    EXPECT_TRUE(orv_brick_type_valid(0x105)) << "only the low byte counts";
    for (orv_brick_type_t spec_only : {4u, 8u, 9u, 11u, 0u, 12u})
        EXPECT_FALSE(orv_brick_type_valid(spec_only)) << spec_only;
    // Value 11 fails the plain check above but passes here, because this variant also admits specs
    // that stand for several kinds; 12 fails both.
    EXPECT_TRUE(orv_brick_type_valid_or_any(11));
    EXPECT_FALSE(orv_brick_type_valid_or_any(12));
    // A spec may name a group or a single kind. In these rows 11 takes 7 and 3 but not 1, 9 takes
    // 5 and itself but not 2, and 8 takes 10 but not 1, while 6 takes 6 and not 7. Specs 0 and 12
    // do not match kind 1.
    struct {
        orv_brick_type_t type, spec;
        bool match;
    } specs[] = {
        {7, 11, true}, {3, 11, true}, {1, 11, false}, {9, 9, true}, {5, 9, true}, {2, 9, false},
        {4, 4, true},  {0, 4, false}, {10, 8, true},  {1, 8, false}, {6, 6, true}, {6, 7, false},
        {1, 0, false}, {1, 12, false},
    };
    for (const auto &s : specs)
        EXPECT_EQ((bool)orv_brick_type_matches_spec(s.type, s.spec), s.match) << s.type << " spec " << s.spec;
    EXPECT_TRUE(orv_brick_type_matches_shelf_type(1, ORV_SHELF_TYPE_CLASSIC));
    EXPECT_FALSE(orv_brick_type_matches_shelf_type(1, ORV_SHELF_TYPE_QUAD));
    EXPECT_TRUE(orv_brick_type_matches_shelf_type(10, ORV_SHELF_TYPE_QUAD));
    // Kind 5 goes with an unknown shelf type yet not with a classic one, so unknown is a value of
    // its own here and no blanket refusal.
    EXPECT_TRUE(orv_brick_type_matches_shelf_type(5, ORV_SHELF_TYPE_UNKNOWN));
    EXPECT_FALSE(orv_brick_type_matches_shelf_type(5, ORV_SHELF_TYPE_CLASSIC));
    EXPECT_FALSE(orv_brick_type_matches_shelf_type(3, ORV_SHELF_TYPE_JBOD));
    EXPECT_TRUE(orv_brick_type_director(8));
    EXPECT_TRUE(orv_brick_type_has_shelf_slot(10));
    EXPECT_FALSE(orv_brick_type_runs_hagent_shelf_master(5));
    EXPECT_TRUE(orv_brick_type_can_have_aliases(7));

    EXPECT_EQ(orv_shelf_type_to_shelf_slot(ORV_SHELF_TYPE_CLASSIC), 11u);
    EXPECT_EQ(orv_shelf_type_to_shelf_slot(ORV_SHELF_TYPE_QUAD), 4u);
    EXPECT_EQ(orv_shelf_type_to_shelf_slot(ORV_SHELF_TYPE_JBOD), 1u);
    EXPECT_STREQ(orv_shelf_type_to_prefix(4), "Controller-");
    EXPECT_STREQ(orv_shelf_type_to_prefix(7), "DA-");
    EXPECT_STREQ(orv_shelf_type_to_prefix(5), "Shelf-");
    EXPECT_EQ(orv_shelf_type_to_prefix(0), nullptr);
    EXPECT_FALSE(orv_shelf_type_valid_and_known(8));
    EXPECT_TRUE(orv_shelf_type_is_hwraid(6));
    EXPECT_FALSE(orv_shelf_type_could_be_vosd_shelf(2));
    // The two predicates differ on purpose for value 4: it counts as hardware RAID but may not be
    // stored in the brickdb.
    EXPECT_TRUE(orv_brick_hwraid_type_is_hwraid(4));
    EXPECT_FALSE(orv_brick_hwraid_type_is_valid_for_brickdb(4));
}

TEST(BrickRules, ShelfIdsNamesAndModels)
{
    // Lowercase "ffff" is refused while "FFFF" passes, so the refusal is tied to the exact text
    // and not to the number. The last row has 31 characters, the longest text that leaves room for
    // a terminator in 32 bytes.
    struct {
        const char *text;
        bool valid;
    } ids[] = {{"0000", false}, {"ffff", false}, {"FFFF", true}, {"00f1", true}, {"00g1", false}, {"", false},
               {"0123456789abcdef0123456789abcde", true}};
    for (const auto &c : ids) {
        orv_brick_shelf_id_t id;
        set_text(id, c.text);
        EXPECT_EQ((bool)orv_brick_shelf_id_valid(&id), c.valid) << c.text;
    }
    orv_brick_shelf_id_t dirty;
    set_text(dirty, "00f1");
    // Byte 10 lies behind the terminator at byte 4, so a check that stopped at the first zero
    // would accept this id.
    dirty[10] = 'x';
    EXPECT_FALSE(orv_brick_shelf_id_valid(&dirty)) << "bytes after the text must be zero";

    /* The unicode module is a step of the common library's start. */
    orv_hw_name_a name;
    // The first byte is the encoding tag and the text starts at byte 1.
    set_text(name, "\x05shelf-1");
    EXPECT_TRUE(orv_hw_name_a_is_valid(&name));
    set_text(name, "\x05it's");
    EXPECT_FALSE(orv_hw_name_a_is_valid(&name));
    // The tag and 29 letters take 30 of the 32 bytes, so zeros still end the name.
    set_text(name, ("\x05" + std::string(29, 'n')).c_str());
    EXPECT_TRUE(orv_hw_name_a_is_valid(&name));
    memset(name + 1, 'n', 31); /* no room for the terminator */
    EXPECT_FALSE(orv_hw_name_a_is_valid(&name));

    orv_brick_shelf_id_t model;
    set_text(model, "");
    // An empty model and a null pointer give the same placeholder, so callers can print either
    // without a check.
    EXPECT_STREQ(orv_shelf_model_str(&model), "(none)");
    EXPECT_STREQ(orv_shelf_model_str(nullptr), "(none)");
    set_text(model, "M100");
    EXPECT_STREQ(orv_shelf_model_str(&model), "M100");
}

TEST(BrickRules, SerialsAndManagerIds)
{
    // The base is read as hexadecimal from the last 14 characters, and what comes before them does
    // not have to be hex: "xyz" is skipped, while the "g" in "serial000000000000g1" falls inside
    // the 14 and fails. Fourteen zeros are refused too, so a successful base is not 0.
    struct {
        const char *serial;
        orv_status_t status;
        orv_mgr_id_t base;
    } cases[] = {
        {"xyz0000000000001a", ORV_OK, 0x1a},
        {"00000000000001", ORV_OK, 1},
        {"ABCDEF12345678", ORV_OK, 0xabcdef12345678ull},
        {"0000000000001", ORV_E_BRICK_SERIAL, 0}, /* 13 characters */
        {"00000000000000", ORV_E_BRICK_SERIAL, 0},
        {"serial000000000000g1", ORV_E_BRICK_SERIAL, 0},
        {"0123456789abcdef0123456789abcdef", ORV_E_BRICK_SERIAL, 0}, /* not terminated */
    };
    for (const auto &c : cases) {
        orv_brick_serial_t serial;
        set_text(serial, c.serial);
        // Starting from 99 shows that a failed conversion writes 0 and does not leave the caller's
        // old value.
        orv_mgr_id_t base = 99;
        EXPECT_EQ(orv_brick_serial_to_mgr_id_base(&serial, &base), c.status) << c.serial;
        EXPECT_EQ(base, c.base) << c.serial;
    }
    orv_brick_serial_t dirty;
    set_text(dirty, "00000000000001");
    dirty[20] = 'x';
    // The result pointer is optional; with null the call still checks the serial and zeroes the
    // bytes behind its text.
    ASSERT_EQ(orv_brick_serial_to_mgr_id_base(&dirty, nullptr), ORV_OK);
    EXPECT_EQ(dirty[20], 0) << "the serial is normalised in place";

    orv_brick_serial_t serial;
    // The top byte, 0x06, is not part of the text. The lower 56 bits become 14 hex digits, so
    // 0x06000000000000ff gives "000000000000ff", and reading that back yields 0xff without the top
    // byte.
    ASSERT_EQ(orv_brick_mgr_id_to_serial(0x06000000000000ffull, &serial), ORV_OK);
    EXPECT_STREQ((const char *)serial, "000000000000ff");
    orv_mgr_id_t back = 0;
    ASSERT_EQ(orv_brick_serial_to_mgr_id_base(&serial, &back), ORV_OK);
    EXPECT_EQ(back, 0xffu);
    // The outcome depends on the top byte: 0x01 is refused where 0x06 was accepted. The buffer
    // still held the previous serial, so the zero check proves that failure clears it.
    EXPECT_EQ(orv_brick_mgr_id_to_serial(0x0100000000000001ull, &serial), ORV_E_BRICK_SERIAL);
    EXPECT_TRUE(orv_brick_serial_is_zero(&serial));
}

TEST(ZombieIdText, PrintAndParse)
{
    orv_zombie_id_t z;
    orv_zombie_id_construct("a1b2", 7, &z);
    char buf[ORV_ZOMBIE_ID_STRING_MAX];
    ASSERT_EQ(orv_zombie_id_to_string(&z, buf, sizeof(buf)), ORV_OK);
    EXPECT_STREQ(buf, "a1b2:7");
    // Four bytes hold three characters and the terminator. The text is cut and still terminated
    // although the status reports an error.
    EXPECT_EQ(orv_zombie_id_to_string(&z, buf, 4), ORV_E_BUF_TOO_SMALL);
    EXPECT_STREQ(buf, "a1b");
    EXPECT_EQ(orv_zombie_id_to_string(&z, buf, 0), ORV_E_BUF_TOO_SMALL);
    EXPECT_EQ(orv_zombie_id_to_string(&z, nullptr, 8), ORV_E_INVAL);

    orv_zombie_id_t full;
    // The serial is cut from 40 characters to 31, and the volume is the largest 32-bit value,
    // which makes the number ten digits long.
    orv_zombie_id_construct(std::string(40, 's').c_str(), 4294967295u, &full);
    EXPECT_EQ(strlen((const char *)full.dataserial), 31u) << "the 32nd byte stays zero";
    memset(full.dataserial, 's', 32); /* a serial of all 32 bytes prints whole */
    // The longest text is 32 serial bytes, a colon and 10 digits, 43 characters, so the buffer
    // constant must be at least 44 with the terminator.
    ASSERT_EQ(orv_zombie_id_to_string(&full, buf, sizeof(buf)), ORV_OK);
    EXPECT_EQ(std::string(buf), orv_test_cat(std::string(32, 's'), ":4294967295"));

    // max_chars bounds how far the parser may read, and consumed is the number of characters used,
    // which lets a caller go on behind the id. "a:123" with a bound of 4 is read as "a:12", giving
    // volume 12 and 4 consumed. A serial of 32 characters passes with 32 + 1 + 1 = 34 consumed,
    // and one of 33 fails.
    struct {
        std::string text;
        int max_chars;
        orv_status_t status;
        const char *serial;
        orv_uint32_t vol, consumed;
    } cases[] = {
        {"a1b2:7", 6, ORV_OK, "a1b2", 7, 6},
        {"a1b2:7 rest", -0 + 100, ORV_OK, "a1b2", 7, 6},
        {":12", 3, ORV_OK, "", 12, 3},
        {"a:123", 4, ORV_OK, "a", 12, 4}, /* the volume stops at max_chars */
        {orv_test_cat(std::string(32, 'x'), ":1"), 40, ORV_OK, nullptr, 1, 34},
        {orv_test_cat(std::string(33, 'x'), ":1"), 40, ORV_E_PARSE, nullptr, 0, 0},
        {"abc", 3, ORV_E_PARSE, nullptr, 0, 0},
        {"abc:", 4, ORV_E_PARSE, nullptr, 0, 0},
        {"abc:x", 5, ORV_E_PARSE, nullptr, 0, 0},
        {"abc:1", 3, ORV_E_PARSE, nullptr, 0, 0},
        {"abc:1", 0, ORV_E_PARSE, nullptr, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        orv_zombie_id_t out;
        // The 0xee fill makes leftovers visible: on failure the parser itself has to zero both the
        // volume and the serial.
        memset(&out, 0xee, sizeof(out));
        orv_uint32_t consumed = 0;
        EXPECT_EQ(orv_zombie_id_string_parse(c.text.c_str(), c.max_chars, &out, &consumed), c.status);
        EXPECT_EQ(out.vol_id, c.vol);
        if (c.status == ORV_OK) {
            EXPECT_EQ(consumed, c.consumed);
            // A null entry marks the serial that fills all 32 bytes. It has no terminator, so
            // comparing it as a C string would read past the field.
            if (c.serial != nullptr) {
                EXPECT_STREQ((const char *)out.dataserial, c.serial);
            }
        } else {
            EXPECT_TRUE(orv_brick_serial_is_zero(&out.dataserial));
        }
    }

    // The ~z directive is known to orv_sprintf only after the printers are registered. The log
    // test registers them again, so a second call in one process must do no harm.
    orv_types_register_printers();
    ASSERT_EQ(orv_sprintf(buf, sizeof(buf), "<~z>", &z), ORV_OK);
    EXPECT_STREQ(buf, "<a1b2:7>");
}

// Neighbouring fields get different values, so a swap between them shows up in the golden bytes.
// The joined generation has eight different bytes, which also exposes a wrong byte order.
orv_zombie_info_t zombie(orv_volume_id_t vol)
{
    orv_zombie_info_t z = {};
    orv_zombie_id_construct("a1b2", vol, &z.zombie_id);
    z.live_ogroup_id = 0x0a;
    z.zombie_flags = 1;
    z.zombie_brickset_id = 3;
    z.data_generation_joined = 0x0102030405060708ull;
    z.data_generation_died = 9;
    z.db_serial_died = {1, 2};
    z.db_serial = {3, 4};
    z.zombie_actions = 5;
    z.recon_failure_reason = 3;
    z.zombie_recovery_priority = 6;
    return z;
}

// Builds the expected bytes by hand, without the codec under test. "61316232" is "a1b2", padded
// with 28 zeros to 32 bytes; nine 32-bit words before and after two 64-bit generations, plus the
// two halves of each serial, bring the record to its 92 bytes.
bytes_t zombie_wire(orv_volume_id_t vol)
{
    return wire().raw(hex("61316232")).zero(28).u32(vol).u32(0x0a).u32(1).u32(3).u64(0x0102030405060708ull).u64(9)
        .u32(1).u32(2).u32(3).u32(4).u32(5).u32(3).u32(6);
}

TEST(BrickWire, RecordsAndArrays)
{
    orv_zombie_info_t z = zombie(7);
    orv_test::check_golden("zombie record: 92 bytes", &orv_zombie_info_t_codec_desc, &z, zombie_wire(7), 0);

    orv_zombie_info_t ten[10];
    wire ten_wire;
    // An array starts with its element count, so ten records take 4 + 10 * 92 = 924 bytes.
    ten_wire.u32(10);
    for (orv_uint32_t i = 0; i < 10; i++) {
        ten[i] = zombie(i);
        ten_wire.raw(zombie_wire(i));
    }
    // The array borrows the local records. The last argument of check_golden is the memory needed
    // beyond the top record: 0 for flat records, ten elements here, and 64 for the two serials
    // further down.
    orv_zombie_info_a arr = {10, ten};
    orv_test::check_golden("ten zombies: 924 bytes", &orv_zombie_info_a_codec_desc, &arr, ten_wire,
                           10 * sizeof(orv_zombie_info_t));

    orv_brickset_info_t bs;
    memset(&bs, 0xee, sizeof(bs)); /* padding in memory must not reach the wire */
    // The fields before the error counters take 108 bytes on the wire. Four zero bytes follow, so
    // that the 64-bit counters start at 112, a multiple of 8. With memory filled with 0xee, those
    // zeros can only come from the encoder.
    bs.set_id = 1;
    bs.brickset_flags = 0x10;
    set_text(bs.name, "\x05set");
    bs.num_osds_total = 2, bs.num_spares = 3, bs.max_width = 4, bs.cur_spares = 5;
    bs.db_serial = {6, 7};
    bs.spaceres_goal_megs = 8, bs.spaceres_total_megs = 9;
    bs.brickset_volume_count = 10, bs.brickset_dynamic_flags = 1, bs.hwraid_type = 2;
    bs.brickdb_cur_serial = {11, 12}, bs.zombiedb_cur_serial = {13, 14};
    bs.correctable_error_count = 0x1516, bs.uncorrectable_error_count = 0x17;
    bs.num_osds_online = 18, bs.num_osds_mia_timer = 19, bs.num_osds_recon_pending = 20;
    orv_test::check_golden("node set: 140 bytes, 108-111 zero", &orv_brickset_info_t_codec_desc, &bs,
                           wire().u32(1).u32(0x10).raw(hex("05736574")).zero(28).u32(2).u32(3).u32(4).u32(5).u32(6)
                               .u32(7).u64(8).u64(9).u32(10).u32(1).u32(2).u32(11).u32(12).u32(13).u32(14).zero(4)
                               .u64(0x1516).u64(0x17).u32(18).u32(19).u32(20),
                           0);

    // Here the 64-bit manager id falls on offset 112 by itself, after three 32-byte texts and four
    // 32-bit words, so no gap is needed. The dynamic flags take eight bytes on the wire, unlike
    // the shelf flags, which take four.
    orv_shelf_info_t sh = {};
    set_text(sh.shelf_id, "00f1");
    set_text(sh.shelf_model, "M1");
    sh.shelf_type = 2, sh.num_slots = 11, sh.shelf_flags = 0;
    set_text(sh.name, "\x05s");
    sh.set_id = 4, sh.hagent_mgr_id = 0x0d00000000000001ull, sh.db_serial = {5, 6}, sh.shelf_dynamic_flags = 2;
    set_text(sh.shelf_master, "m");
    orv_test::check_golden("shelf: 168 bytes", &orv_shelf_info_t_codec_desc, &sh,
                           wire().raw(hex("30306631")).zero(28).raw(hex("4d31")).zero(30).u32(2).u32(11).u32(0)
                               .raw(hex("0573")).zero(30).u32(4).u64(0x0d00000000000001ull).u32(5).u32(6).u64(2)
                               .raw(hex("6d")).zero(31),
                           0);

    // One element more than the limit is allocated, so that a size of 129 still describes real
    // memory when the limit is tested.
    std::vector<orv_brick_serial_t> serials(129);
    orv_brick_serial_a sa = {128, serials.data()};
    size_t size = 0;
    EXPECT_EQ(orv_brick_serial_a_get_size(&sa, &size), ORV_OK);
    // The size is the count word plus 128 fixed records of 32 bytes, 4100 in total; serials carry
    // no length of their own.
    EXPECT_EQ(size, 4u + 128 * 32);
    sa.size = 129;
    orv_test_logged([&] { EXPECT_EQ(orv_brick_serial_a_get_size(&sa, &size), ORV_E_CODEC_ARRAY_MAX); });
    // Zombie ids have a limit of their own: 1024 elements pass and 1025 are refused.
    std::vector<orv_zombie_id_t> zids(1025);
    orv_zombie_id_a za = {1024, zids.data()};
    EXPECT_EQ(orv_zombie_id_a_get_size(&za, &size), ORV_OK);
    za.size = 1025;
    orv_test_logged([&] { EXPECT_EQ(orv_zombie_id_a_get_size(&za, &size), ORV_E_CODEC_ARRAY_MAX); });
    orv_brick_serial_t two[2];
    set_text(two[0], "aa");
    set_text(two[1], "bb");
    orv_brick_serial_a two_a = {2, two};
    orv_test::check_golden("two serials", &orv_brick_serial_a_codec_desc, &two_a,
                           wire().u32(2).raw(hex("6161")).zero(30).raw(hex("6262")).zero(30), 64);
}

TEST(BrickWire, ComparisonPaths)
{
    orv_brick_serial_t a, b;
    set_text(a, "serial-0001");
    set_text(b, "seriaX-0001");
    int cmp = 0;
    char diff[64];
    // The strings part at index 5, where 'l' (0x6c) is greater than 'X' (0x58), hence 1. A serial
    // is a bare byte array, so its path is an index without a field name.
    orv_brick_serial_t_cmp_full(&a, &b, &cmp, diff, sizeof(diff));
    EXPECT_EQ(cmp, 1);
    EXPECT_STREQ(diff, "[5]");
    EXPECT_EQ(orv_brick_serial_cmp(&a, &b), 1);
    EXPECT_FALSE(orv_brick_serial_eq(&a, &b));
    orv_brick_serial_t_cmp_full(&a, &a, &cmp, diff, sizeof(diff));
    EXPECT_EQ(cmp, 0);
    EXPECT_STREQ(diff, "");

    // The serial is compared before the volume. z3 and z7 share a serial, so the volume decides;
    // zx has the smaller volume, 1 against 7, and still sorts later because 'f' follows 'e' at
    // index 3.
    orv_zombie_id_t z3, z7, zx;
    orv_zombie_id_construct("node", 3, &z3);
    orv_zombie_id_construct("node", 7, &z7);
    orv_zombie_id_construct("nodf", 1, &zx);
    orv_zombie_id_t_cmp_full(&z3, &z7, &cmp, diff, sizeof(diff));
    EXPECT_EQ(cmp, -1);
    EXPECT_STREQ(diff, "vol_id");
    orv_zombie_id_t_cmp_full(&zx, &z7, &cmp, diff, sizeof(diff));
    EXPECT_EQ(cmp, 1);
    EXPECT_STREQ(diff, "dataserial[3]");
    EXPECT_EQ(orv_zombie_id_cmp(&z3, &z3), 0);
    EXPECT_TRUE(orv_zombie_id_eq(&z7, &z7));

    orv_hw_name_a n1, n2;
    // The literal is split because a hex escape takes in every hex digit that follows it: written
    // in one piece, "abc" would become part of the number.
    set_text(n1, "\x05" "abc");
    set_text(n2, "\x05" "abd");
    ASSERT_EQ(orv_hw_name_a_cmp_full(&n1, &n2, &cmp, diff, sizeof(diff)), ORV_OK);
    EXPECT_EQ(cmp, -1);
}

TEST(BrickNames, KindsStatesAndFlagSets)
{
    // As in the validity check, only the low byte is looked up, so 0x105 names kind 5.
    EXPECT_STREQ(orv_brick_type_to_string(0x105), "vosd");
    EXPECT_STREQ(orv_brick_state_to_string(15), "network_err");
    EXPECT_STREQ(orv_brick_state_to_string(10), "(invalid)");
    EXPECT_STREQ(orv_shelf_type_to_string(6), "box_hwraid");
    EXPECT_STREQ(orv_brick_hwraid_type_to_string(3), "raid_6");
    EXPECT_STREQ(orv_zombie_recon_failure_reason_to_string(4), "some_objs_not_recon");
    orv_shelf_type_t st = 0;
    // Names are matched without regard to case, as "QUAD" and "Any_Director" show.
    EXPECT_EQ(orv_shelf_type_string_to_type("QUAD", &st), ORV_OK);
    EXPECT_EQ(st, 7u);
    orv_uint8_t bt = 9;
    EXPECT_EQ(orv_brick_brick_type_string_to_type("Any_Director", &bt), ORV_OK);
    EXPECT_EQ(bt, 8);
    // A name that is not found resets the result to 0; the 8 from the lookup before it must not
    // survive.
    EXPECT_EQ(orv_brick_brick_type_string_to_type("director", &bt), ORV_E_NOT_FOUND);
    EXPECT_EQ(bt, 0);
    EXPECT_EQ(orv_shelf_type_longest_string(), strlen("box_hwraid"));

    char buf[160];
    // 5 is 1 + 4, two flags, and a dash follows every name, the last one included. Bits without a
    // name are gathered at the end: 0x110 gives the name for 0x10 and then the remaining 0x100 as
    // a number.
    EXPECT_STREQ(orv_zombie_actions_set_to_string(5, buf, sizeof(buf)), "recon-stale_ogroups-");
    EXPECT_STREQ(orv_zombie_flags_set_to_string(0, buf, sizeof(buf)), "(none)");
    EXPECT_STREQ(orv_brickset_flags_set_to_string(0x110, buf, sizeof(buf)), "ure_default-(unknown_flags 0x100)");
    EXPECT_STREQ(orv_brick_flags_set_to_string(0x4001, buf, sizeof(buf)), "impaired-activated-");
    EXPECT_STREQ(orv_shelf_dynamic_flags_set_to_string(3, buf, sizeof(buf)), "brickset_mixed-any_activated-");
    EXPECT_STREQ(orv_shelf_flags_set_to_string(1, buf, sizeof(buf)), "(unknown_flags 0x1)");
}

TEST(BrickLog, RecordsPrintOneAlignedLinePerField)
{
    orv_types_register_printers();
    orv_zombie_info_t z = zombie(7);
    // The third argument is a prefix that is put in front of the fields.
    std::string log = orv_test_logged([&] { orv_zombie_info_t_log(ORV_LOG_INFO, 0, "> ", &z); });
    // The database serial is printed as one 64-bit number with the first half on top: {3, 4}
    // becomes 3 * 4294967296 + 4 = 12884901892. Flag fields show the number first and then the
    // names.
    for (const char *line : {"> zombie_id                 a1b2:7\n", "> live_ogroup_id            0x0000000a\n",
                             "> zombie_flags              0x1(draining-)\n",
                             "> db_serial                 12884901892\n",
                             "> zombie_actions            0x5(recon-stale_ogroups-)\n",
                             "> recon_failure_reason      3(out_of_space)\n",
                             "> zombie_recovery_priority  6\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "in\n" << log;

    orv_brickset_info_t bs = {};
    bs.brickset_flags = 0x20;
    bs.correctable_error_count = 12;
    log = orv_test_logged([&] { orv_brickset_info_t_log(ORV_LOG_INFO, 0, "", &bs); });
    // Position 0 is required: with an empty prefix the first field opens the log without blanks,
    // while the later fields below are looked up with two leading blanks.
    EXPECT_EQ(log.find("set_id                                     0\n"), 0u) << log;
    EXPECT_NE(log.find("  brickset_flags                           0x20(spaceres_enough_spares-)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("  correctable_error_count                  12\n"), std::string::npos) << log;
    /* A UTF-32 name that fills its field (the tag, 7 glyphs, 3 bytes of an
     * eighth) ends at the field, the cut glyph completed with zeros
     * (0x4100, printed '?'); the bytes after the field end nothing. */
    const orv_uint8_t unit[4] = {0, 0, 0, 'b'};
    // The index is shifted by one because byte 0 is the tag. Bytes 1 to 28 hold seven whole units,
    // and bytes 29 to 31 the first three bytes of an eighth.
    for (size_t i = 1; i < sizeof(bs.name); i++)
        bs.name[i] = unit[(i - 1) % 4];
    bs.name[0] = 3;
    bs.name[sizeof(bs.name) - 1] = 'A';
    // Each byte of this number is nonzero, so a reader that ran into it would not find a
    // terminator by chance.
    bs.num_osds_total = 0x01010101;
    log = orv_test_logged([&] { orv_brickset_info_t_log(ORV_LOG_INFO, 0, "", &bs); });
    EXPECT_NE(log.find("  name                                     \"bbbbbbb?\"\n"), std::string::npos) << log;

    orv_shelf_info_t sh = {};
    set_text(sh.shelf_id, "00f1");
    sh.hagent_mgr_id = 0x0d00000000000001ull;
    log = orv_test_logged([&] { orv_shelf_info_t_log(ORV_LOG_INFO, 0, "", &sh); });
    // Empty texts are not printed the same way: the model shows "(none)" and the shelf master
    // "none". The manager id is followed by the name that belongs to its top byte, 0x0d.
    for (const char *line : {"shelf_id              00f1\n", "shelf_model           (none)\n",
                             "hagent_mgr_id         0x0d00000000000001(HAGENT)\n", "shelf_master          none\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "in\n" << log;
    set_text(sh.shelf_master, std::string(32, 'm').c_str()); /* all 32 bytes: no terminator */
    log = orv_test_logged([&] { orv_shelf_info_t_log(ORV_LOG_INFO, 0, "", &sh); });
    // The printer has to stop at the field's 32 bytes, as no zero inside it ends the text.
    EXPECT_NE(log.find("shelf_master          " + std::string(32, 'm') + "\n"), std::string::npos) << log;
}

} // namespace
