/* The entry printers over hand-made records and the fixture realm, and
 * the two value helpers. */
#include <string>

#include "rm/util/user/orv_rm_dbfuncs.h"
#include "tests/rm/util/user/orv_rm_dbraw_fixture.h"
#include "tests/support/orv_test_log.h"

namespace {

using RmDbPrint = orv_rm_dbraw_test;

// limit is the number of value bytes shown before a hexadecimal dump is cut off with dots.
std::string print(orv_uint32_t id, const void *entry, orv_status_t *st, size_t len = 65536, size_t limit = 16)
{
    // Filled with 'X' so that text without a terminator shows up as a tail of them in the result.
    std::string buf(len, 'X');
    *st = orv_rm_dbfuncs_print_entry(id, entry, buf.data(), len, limit);
    return std::string(buf.c_str());
}

bool ends_with(const std::string &s, const std::string &tail)
{
    // The size is tested first, since the subtraction would wrap around for a text shorter than
    // the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

TEST_F(RmDbPrint, EveryEntryOfTheRealmPrints)
{
    DB_ENV *env = nullptr;
    orv_rm_db_handles_t *h = nullptr;
    orv_rm_dbraw_set_t *set = open_realm("r", &env, &h);
    ASSERT_NE(nullptr, set);
    // The start of the text for each id, indexed by the id. The empty string at 0 matches whatever
    // is printed, so that row checks nothing.
    const char *const heads[ORV_RM_DB_ID_COUNT] = {
        "",          "\"",       "dataserial BRICK-", "VSM ",        "id ",          "vol_id ",
        "brickset_id ", "shelfserial ", "group 0x",  "\"",          "zombie_id ",   "vol_id ",
        "alias_id ",    "client_id ",   "client_addr ", "alias_id ", "userquota_key   0x", "datacc_key ",
    };
    for (orv_uint32_t id = 0; id < ORV_RM_DB_ID_COUNT; id++) {
        SCOPED_TRACE(orv_rm_db_id_to_name(id));
        orv_uint32_t n = 0;
        // n counts the entries so that the comparison after the loop catches a table that came up
        // short; an empty list would otherwise pass every check.
        for (void *e = orv_rm_dbraw_get_db(id, set); e != nullptr; e = orv_rm_dbraw_get_next(id, e), n++) {
            orv_status_t st;
            std::string text = print(id, e, &st);
            EXPECT_EQ(ORV_OK, st) << text;
            // Searching backwards from position 0 can only match at the start, so this is a prefix
            // test.
            EXPECT_EQ(0u, text.rfind(heads[id], 0)) << text;
            if (id <= ORV_RM_DB_ID_CONFIG || id == ORV_RM_DB_ID_BLOB) {
                EXPECT_TRUE(ends_with(text, ";")) << text;
            }
            EXPECT_EQ(std::string::npos, text.find("failed)")) << text;
            /* A buffer one byte short of the text holds all but its last
             * character. */
            std::string cut = print(id, e, &st, text.size());
            EXPECT_EQ(22u, st);
            EXPECT_EQ(text.substr(0, text.size() - 1), cut);
        }
        EXPECT_EQ(orv_rm_dbraw_realm::counts[id], n);
    }
}

TEST_F(RmDbPrint, ABadIdGives9421AndAnEmptyBuffer)
{
    char buf[8] = "junk";
    // Ids end at ORV_RM_DB_ID_COUNT - 1. The entry is null here, so the id has to be refused
    // before the entry is looked at, and the old text in the buffer must go.
    EXPECT_EQ(9421u, orv_rm_dbfuncs_print_entry(18, nullptr, buf, sizeof(buf), 16));
    EXPECT_STREQ("", buf);
}

TEST_F(RmDbPrint, ValuesPrintAsQuotedTextOrHexadecimal)
{
    auto blob = [](const char *key, const orv_uint8_t *v, size_t len, size_t limit) {
        orv_rm_dbraw_blob_entry_t e = {};
        // Copied without its terminator; the zeroed entry supplies it.
        memcpy(e.key, key, strlen(key));
        e.data.data = (orv_uint8_t *)v;
        e.data.len = len;
        orv_status_t st;
        std::string s = print(ORV_RM_DB_ID_BLOB, &e, &st, 65536, limit);
        EXPECT_EQ(ORV_OK, st);
        return s;
    };
    // Both arrays are padded with zeros to 8 bytes. Four characters are too few to count as text,
    // so this one prints as hexadecimal and the next, with five, in quotes.
    const orv_uint8_t four[8] = {'a', 'b', 'c', 'd'};
    const orv_uint8_t five[8] = {'a', 'b', 'c', 'd', 'e'};
    EXPECT_EQ("\"k\"                                (size   8) 0x6162636400000000;", blob("k", four, 8, 16));
    EXPECT_EQ("\"k\"                                (size   8) \"abcde\";", blob("k", five, 8, 16));
    // A length of 0 prints as empty quotes, and the null pointer is not followed.
    EXPECT_EQ("\"k\"                                (size   0) \"\";", blob("k", nullptr, 0, 16));
    // Two of the eight bytes are shown, then dots mark the rest.
    EXPECT_EQ("\"k\"                                (size   8) 0x6162...;", blob("k", four, 8, 2));

    /* A 300-byte hoc value that is no text, dumped to the limit. */
    orv_uint8_t big[300];
    // Counts up from 1 and wraps to 0 at index 255. The low bytes at the start already rule out
    // text, and the first 16 give 01 to 10 in the dump.
    for (int i = 0; i < 300; i++)
        big[i] = (orv_uint8_t)(i + 1);
    orv_rm_dbraw_hoc_entry_t h = {};
    memcpy(h.key, "serials", 7);
    h.data = {big, sizeof(big)};
    orv_status_t st;
    std::string s = print(ORV_RM_DB_ID_HOC, &h, &st, 65536, 16);
    EXPECT_EQ(ORV_OK, st);
    EXPECT_EQ("serials                        (size 300) 0x0102030405060708090a0b0c0d0e0f10...;", s);

    orv_rm_dbraw_config_entry_t c = {};
    memcpy(c.key, "net.name", 8);
    memcpy(c.data.value, "hello", 5);
    EXPECT_EQ("\"net.name\"                         (size 128) \"hello\";", print(ORV_RM_DB_ID_CONFIG, &c, &st));
    // One control character at the front turns the whole 128-byte value into hexadecimal, although
    // readable letters follow. The limit of 1000 exceeds the size, so nothing is cut.
    c.data.value[0] = 1;
    s = print(ORV_RM_DB_ID_CONFIG, &c, &st, 65536, 1000);
    EXPECT_EQ(ORV_OK, st);
    EXPECT_TRUE(ends_with(s, "00;")) << s;
    EXPECT_EQ(std::string::npos, s.find("...")) << s;
    // From "0x" to the end there are 2 + 256 + 1 = 259 characters, two digits for each of 128
    // bytes, and the added 1 makes 260.
    EXPECT_EQ(256u + 4, s.size() - s.find("0x") + 1) << s;

    // Text needs at least five characters, a terminator inside the length and nothing but zeros
    // after it. The rows with a quote and a newline have five characters as well, so only that one
    // character fails them.
    struct {
        const char *text;
        size_t len;
        bool printable;
    } const rows[] = {
        {"abcde\0\0", 7, true}, {"abcd\0\0\0", 7, false}, {"abcde", 5, false}, {"abcde\0x", 7, false},
        {"ab\"de\0", 6, false}, {"ab\nde\0", 6, false},   {"", 0, false},
    };
    for (const auto &r : rows)
        EXPECT_EQ(r.printable, (bool)orv_rm_dbfuncs_value_is_printable((const orv_uint8_t *)r.text, r.len)) << r.text;
}

TEST_F(RmDbPrint, ABrickWithoutAShelfSlotAndItsLists)
{
    orv_rm_dbraw_brick_entry_t e = {};
    memcpy(e.key, "DS-1", 4);
    e.data.brick_type = 3; /* no shelf slot */
    // The shelf and slot are filled in on purpose: for this type the printer must ignore them and
    // show shelf 0, slot 1. Type 1 further down prints the same fields as they are.
    memcpy(e.data.shelf_id, "SHELF-9", 7);
    e.data.brick_shelf_slot_no = 7;
    orv_status_t st;
    std::string s = print(ORV_RM_DB_ID_BRICK, &e, &st);
    EXPECT_EQ(ORV_OK, st);
    EXPECT_NE(std::string::npos, s.find("\n  shelfserial 0 slot 1\n")) << s;
    EXPECT_NE(std::string::npos, s.find("\n  brick_name \"\"\n")) << s;
    EXPECT_NE(std::string::npos, s.find("\n  mgr_ids: (none)\n  aliases: (none)\n")) << s;
    EXPECT_TRUE(ends_with(s, "\n  reserved_3 0")) << s;
    e.data.brick_type = 1;
    orv_mgr_controller_type_and_id_t ids[2] = {{(orv_mgr_controller_type_t)1, (3ull << 56) | 1},
                                               {(orv_mgr_controller_type_t)2, (3ull << 56) | 2}};
    // A count and a borrowed array on the stack; the entry does not own it and nothing here frees
    // it.
    e.data.mgr_ids = {2, ids};
    s = print(ORV_RM_DB_ID_BRICK, &e, &st);
    EXPECT_EQ(ORV_OK, st);
    EXPECT_NE(std::string::npos, s.find("\n  shelfserial SHELF-9 slot 7\n")) << s;
    EXPECT_NE(std::string::npos, s.find("\n  mgr_ids:\n    ")) << s;
    EXPECT_FALSE(ends_with(s, "\n")) << s;
    /* Cut inside the list: what fitted, terminated. */
    size_t at = s.find("  mgr_ids:") + 14;
    std::string cut = print(ORV_RM_DB_ID_BRICK, &e, &st, at);
    EXPECT_EQ(22u, st);
    EXPECT_EQ(s.substr(0, at - 1), cut);
}

TEST_F(RmDbPrint, AVsmWithoutAddressesOrUnits)
{
    orv_rm_dbraw_vsm_entry_t e = {};
    e.key = e.data.mgr_id = (3ull << 56) | 5;
    orv_status_t st;
    std::string s = print(ORV_RM_DB_ID_VSM, &e, &st);
    EXPECT_EQ(ORV_OK, st);
    EXPECT_NE(std::string::npos, s.find("\n  addrs: (none)\n  gen 0 parent ")) << s;
    EXPECT_NE(std::string::npos, s.find("\n  units: (none)\n  mgr_flags ")) << s;
    // This text ends in a newline, while the brick's does not.
    EXPECT_TRUE(ends_with(s, "\n  statd_state 0\n")) << s;
    orv_rm_vsm_unit_t units[2] = {{(4ull << 56) | 1, (orv_rm_vsm_state_t)1}, {(4ull << 56) | 2, (orv_rm_vsm_state_t)2}};
    e.data.mgr_units = {2, units};
    s = print(ORV_RM_DB_ID_VSM, &e, &st);
    EXPECT_NE(std::string::npos, s.find("\n  units: ")) << s;
    // The second unit goes on a line of its own, indented by nine blanks, the width of "  units:
    // ", so that it lines up under the first.
    EXPECT_NE(std::string::npos, s.find(")\n         ")) << s;
    char none[1] = {'Z'};
    // A length of 0 is accepted and succeeds without writing even a terminator, so the byte stays
    // 'Z'. A buffer that is merely too short gives 22 instead.
    EXPECT_EQ(ORV_OK, orv_rm_dbfuncs_print_vsm(&e.key, &e.data, none, 0, 0));
    EXPECT_EQ('Z', none[0]);
}

TEST_F(RmDbPrint, ASnapshotMapEndsWithoutANewline)
{
    orv_rm_dbraw_snap_entry_t e = {};
    orv_rmm_snap_db_map_entry_v2_t map[2] = {};
    map[0].status = 3;
    map[1].status = 7;
    e.data.snapshot_map = {2, map};
    orv_status_t st;
    std::string s = print(ORV_RM_DB_ID_SNAP, &e, &st);
    EXPECT_EQ(ORV_OK, st);
    // The name and description fields are all zero here and print as "(null)" inside the quotes.
    EXPECT_NE(std::string::npos, s.find("\n  name \"(null)\"\n  descrip \"(null)\"\n")) << s;
    EXPECT_NE(std::string::npos, s.find("\n  map:\n    ( 0) vol  0\n")) << s;
    EXPECT_NE(std::string::npos, s.find("status 3\n    ( 1) vol")) << s;
    EXPECT_TRUE(ends_with(s, "status 7")) << s;
    // The pointer is still set; the count alone decides that there is no map.
    e.data.snapshot_map.size = 0;
    EXPECT_TRUE(ends_with(print(ORV_RM_DB_ID_SNAP, &e, &st), "\n  map: (none)"));
}

TEST_F(RmDbPrint, UserquotaVolpathAndClistatusTexts)
{
    orv_rm_dbraw_userquota_entry_t q = {};
    // The length leaves out the terminator. An address that reads "(null)" is shown as empty
    // quotes, unlike the snapshot names above, which print the word.
    q.data.userquota_email_info = {6, (orv_uint8_t *)"(null)"};
    orv_status_t st;
    std::string s = print(ORV_RM_DB_ID_USERQUOTA, &q, &st);
    EXPECT_EQ(ORV_OK, st);
    EXPECT_NE(std::string::npos, s.find("\n  userquota_email_info \"\"\n")) << s;
    q.data.userquota_email_info = {5, (orv_uint8_t *)"a@b.c"};
    EXPECT_NE(std::string::npos, print(ORV_RM_DB_ID_USERQUOTA, &q, &st).find("info \"a@b.c\"\n"));

    orv_rm_dbraw_volpath_entry_t v = {};
    v.key = 4;
    // A path without elements prints "(none)" and no newline at the end.
    EXPECT_EQ("vol_id 4\n  (none)", print(ORV_RM_DB_ID_VOLPATH, &v, &st));
    orv_stor_obj_id_t ids[2] = {};
    v.data.volume_path = {2, ids};
    s = print(ORV_RM_DB_ID_VOLPATH, &v, &st);
    EXPECT_EQ(0u, s.find("vol_id 4\n  ( 0) dir_obj_id ")) << s;
    EXPECT_NE(std::string::npos, s.find("  ( 1) dir_obj_id ")) << s;
    EXPECT_FALSE(ends_with(s, "\n"));

    orv_rm_dbraw_clistatus_entry_t c = {};
    EXPECT_TRUE(ends_with(print(ORV_RM_DB_ID_CLISTATUS, &c, &st), " nfs_unlisted_mounts 0\n  (none)\n"));
    // The first byte of a path is not printed: five bytes are stored and "/mnt" is shown. An entry
    // without a path prints "(null)" with no quotes and no blank before it.
    orv_rm_cli_mount_path_t paths[2] = {{0, nullptr}, {5, (orv_uint8_t *)"\x05/mnt"}};
    c.data.nfs_mounts = {2, paths};
    EXPECT_TRUE(ends_with(print(ORV_RM_DB_ID_CLISTATUS, &c, &st), "\n  ( 0)(null)\n  ( 1) \"/mnt\"\n"));
}

TEST(RmDbValues, ConfigurationValueTexts)
{
    // After "0x" come pairs of lowercase digits. An odd count, a capital, another letter or more
    // bytes than fit gives 36 and leaves the buffer alone, and no digits at all is a success that
    // writes nothing. Other text is copied with a terminator and cut to fit: "abcdef" becomes
    // "abc" in four bytes.
    struct {
        const char *text;
        orv_status_t st;
        std::string stored; /* the 4-byte buffer after, from "...." */
    } const rows[] = {
        {"0x0a1b", 0, std::string("\x0a\x1b..", 4)},
        {"0x", 0, "...."},
        {"0x0A", 36, "...."},
        {"0x0a1", 36, "...."},
        {"0xzz", 36, "...."},
        {"0x0102030405", 36, "...."}, /* five bytes into four: nothing written */
        {"0a", 0, std::string("0a\0.", 4)},
        {"abcdef", 0, std::string("abc\0", 4)},
        {"", 36, "...."},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        // The fifth byte lies past the size given to the parser and must keep its value.
        orv_uint8_t out[5] = {'.', '.', '.', '.', 0xee};
        orv_test_log_capture log;
        EXPECT_EQ(r.st, parse_config_data(r.text, 4, out));
        EXPECT_EQ(r.stored, std::string((const char *)out, 4));
        EXPECT_EQ(0xee, out[4]);
        // Only the empty text may log this message, and there it must.
        EXPECT_EQ(r.text[0] == '\0', log.syslog_has("rmm:parse_config_data: unexpected format for value: \"\""));
    }
    orv_uint8_t out[1] = {'.'};
    // Empty text fails for a value of four bytes but is accepted for one of size 0.
    EXPECT_EQ(ORV_OK, parse_config_data("", 0, out));
    EXPECT_EQ('.', out[0]);
}

TEST(RmDbValues, HardwareSerials)
{
    // A serial of one repeated character fails, as "0000" and "1111" show, and so does a lone "0",
    // yet a lone "x" passes. Mixing the same digits, as in "0101", is accepted.
    struct {
        const char *text;
        orv_status_t st;
    } const rows[] = {
        {"0000", 11036}, {"1111", 11036}, {"", 11036}, {"\xff\xff", 11036}, {"0101", 0},
        {"x", 0},        {"0", 11036},    {"A1", 0},
    };
    for (const auto &r : rows) {
        // Zeroed for each row, so the bytes after the text are all zero.
        orv_uint8_t f[32] = {};
        memcpy(f, r.text, strlen(r.text));
        EXPECT_EQ(r.st, orv_rm_hwserial_is_valid(f)) << r.text;
    }
    orv_uint8_t full[32];
    memset(full, 'a', 32);
    EXPECT_EQ(11036u, orv_rm_hwserial_is_valid(full));
    // "a" on its own would be as good as the "x" above; the byte behind the terminator is what
    // fails it.
    orv_uint8_t trail[32] = {'a', 0, 'b'};
    EXPECT_EQ(11036u, orv_rm_hwserial_is_valid(trail));
}

TEST_F(RmDbPrint, NameFieldsWithoutTheirTerminatorStayInsideTheField)
{
    /* Whole fields of text in each encoding, no zero unit anywhere: the
     * text ends at the field. The second fill's units are valid glyphs in
     * the wide encodings, the last one cut by the field's end (a field of
     * 32 bytes holds the tag and 31 bytes). */
    const struct {
        orv_uint8_t unit[4];
    } fills[] = {{{'A', 'A', 'A', 'A'}}, {{0, 0, 'A', 'A'}}};
    for (const auto &fill : fills) {
        for (orv_uint8_t tag : {1, 2, 3, 4, 5}) {
            SCOPED_TRACE(::testing::Message() << "tag " << (int)tag << " fill " << (int)fill.unit[0]);
            orv_rm_dbraw_brickset_entry_t bs = {};
            // Byte 0 is the tag, so the units start at index 1. The 31 bytes after it hold seven
            // whole units and three bytes of an eighth.
            for (size_t i = 1; i < sizeof(bs.data.name); i++)
                bs.data.name[i] = fill.unit[(i - 1) % 4];
            bs.data.name[0] = tag;
            // Prints as 16843009. Finding that line whole shows that the name stopped at its field
            // and the output went on properly after it.
            bs.data.num_osds_total = 0x01010101; /* the bytes after the field are no terminator either */
            orv_status_t st;
            std::string s = print(ORV_RM_DB_ID_BRICKSET, &bs, &st);
            EXPECT_NE(std::string::npos, s.find("\n  num_osds_total 16843009\n")) << s;
            // With tag 5 each byte is one character, so the name is exactly 31 letters long.
            if (tag == 5 && fill.unit[0] == 'A') {
                EXPECT_NE(std::string::npos, s.find("\n  name \"" + std::string(31, 'A') + "\"\n")) << s;
            }
            orv_rm_dbraw_snap_entry_t sn = {};
            for (size_t i = 1; i < sizeof(sn.data.name); i++)
                sn.data.name[i] = fill.unit[(i - 1) % 4];
            sn.data.name[0] = tag;
            for (size_t i = 1; i < sizeof(sn.data.description); i++)
                sn.data.description[i] = fill.unit[(i - 1) % 4];
            sn.data.description[0] = tag;
            s = print(ORV_RM_DB_ID_SNAP, &sn, &st);
            // This line is printed after both filled fields, so it shows that neither of them
            // upset the rest of the text.
            EXPECT_NE(std::string::npos, s.find("\n  map_valid_cnt 0\n")) << s;
        }
    }
    /* A shelf model that fills its field is plain text: it ends there too,
     * not in the shelf type after it. */
    orv_rm_dbraw_shelf_entry_t sh = {};
    memset(sh.key, 'S', sizeof(sh.key));
    memset(sh.data.shelf_model, 'M', sizeof(sh.data.shelf_model));
    // Nonzero bytes right behind the model: running over the field would add "KKKK" and then
    // "LLLL" to the 32 letters.
    sh.data.shelf_type = 0x4b4b4b4b;
    sh.data.num_slots = 0x4c4c4c4c;
    orv_status_t st;
    const std::string s = print(ORV_RM_DB_ID_SHELF, &sh, &st);
    EXPECT_EQ(ORV_OK, st);
    // The key fills its field as well, so both texts must stop at 32 characters with no terminator
    // to stop them.
    EXPECT_EQ(0u, s.find("shelfserial " + std::string(32, 'S') + "\n  shelf_model \"" + std::string(32, 'M') + "\"\n"))
        << s;
}
