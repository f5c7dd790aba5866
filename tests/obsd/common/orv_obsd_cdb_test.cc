/* The command block: every per-command block against its layout table,
 * the whole block's header, padding and integrity value. */
#include <gtest/gtest.h>
#include <openssl/hmac.h>
#include <string.h>

#include "obsd/common/orv_obsd_cdb.h"
#include "sec/orv_sec_cipher.h"
#include "tests/obsd/common/orv_obsd_test_util.h"

namespace {

using orv_test_obsd::hex;

// The first member, 99 here and 98 below, appears in no golden text; the blocks carry just the
// 4-byte group id and the 8-byte object id, which OBJ and OBJ2 spell out.
const orv_obsd_obj_id_t kObj = {99, 0x01020304, 0x1112131415161718ull};
const orv_obsd_obj_id_t kObj2 = {98, 0x41424344, 0x5152535455565758ull};
const char *const OBJ = "01020304 1112131415161718";
const char *const OBJ2 = "41424344 5152535455565758";
// Must agree with the sec_header that fill sets: an 8-byte value, then 98 (0x62) and 20 (0x14), 16
// bytes in all.
const char *const SEC = "a1a2a3a4a5a6a7a8 00000062 00000014";

/* Distinct values in every field the blocks carry. */
void fill(orv_obsd_wire_data_t *wd, orv_obsd_action_t action)
{
    // Clears the arguments a case does not set, so a block that carries a forgotten one shows
    // zeros instead of leftover stack bytes.
    memset(wd, 0, sizeof *wd);
    wd->action_code = action;
    wd->set_attr_list_length = 0x31;
    wd->get_attr_list_length = 0x32;
    wd->filter_length = 0x33;
    wd->group_list_length = 0x34;
    wd->sec_header = {0xa1a2a3a4a5a6a7a8ull, 98, 20};
    orv_obsd_cmd_args_t &a = wd->args;
    // The 0x99 above the low 32 bits of len tells narrow length fields from wide ones: most
    // goldens hold 31323334, while the CLEAR golden holds all eight bytes, 0000009931323334.
    const orv_uint64_t start = 0x2122232425262728ull, len = 0x0000009931323334ull;
    switch (action) {
    case ORV_OBSD_REINITIALIZE: a.reinitialize.set_attributes = nullptr, a.reinitialize.options = 5; break;
    case ORV_OBSD_CREATE_GROUP: a.create_group.group = 0x01020304, a.create_group.options = 5; break;
    // These three actions are filled through args.create, and block_cases expects the same field
    // order from each, differing only in the leading code.
    case ORV_OBSD_CREATE:
    case ORV_OBSD_WRITE:
    case ORV_OBSD_XOR_WRITE:
        a.create.options = 5;
        a.create.obj_id = kObj;
        a.create.starting_byte = start;
        a.create.length = len;
        break;
    case ORV_OBSD_WRX: a.wrx.options = 5, a.wrx.obj_id = kObj, a.wrx.starting_byte = start, a.wrx.length = len; break;
    case ORV_OBSD_REMOVE_GROUP: a.remove_group.options = 5, a.remove_group.group = 0x01020304; break;
    case ORV_OBSD_CLONE_GROUP:
        a.clone_group.options = 5;
        a.clone_group.group = 0x01020304;
        a.clone_group.clone_group = 0x41424344;
        break;
    case ORV_OBSD_LIST:
        a.list.options = 5;
        a.list.group = 0x01020304;
        a.list.starting_id = 0x5152535455565758ull;
        a.list.max_entries = 0x61626364;
        break;
    case ORV_OBSD_CLONE:
        a.clone.options = 5;
        a.clone.obj_id = kObj;
        a.clone.dest_group = 0x41424344;
        a.clone.dest_object = 0x5152535455565758ull;
        break;
    // Wire order differs from the order set here: length, direction and relative_offset come
    // first, then options, and only then min_start_byte and max_length.
    case ORV_OBSD_APPEND:
        a.append.options = 5;
        a.append.group = kObj.grp_id;
        a.append.object = kObj.obj_id;
        a.append.min_start_byte = 0x5152535455565758ull;
        a.append.length = len;
        a.append.direction = 7;
        a.append.relative_offset = start;
        // Wider than its 4-byte wire field; the golden shows 61626364, without the 0x99.
        a.append.max_length = 0x9961626364ull;
        break;
    case ORV_OBSD_CLEAR:
        a.clear.options = 5;
        a.clear.obj_id = kObj;
        a.clear.starting_byte = start;
        a.clear.length = len;
        break;
    case ORV_OBSD_REPLACE:
        a.replace.options = 5;
        a.replace.group_one = kObj.grp_id;
        a.replace.group_two = kObj2.grp_id;
        a.replace.object_one = kObj.obj_id;
        a.replace.object_two = kObj2.obj_id;
        break;
    case ORV_OBSD_READ_MAP: a.read_map = {kObj, start, 0x61626364, 0x7172, 5}; break;
    case ORV_OBSD_DIFF_READ: a.diff_read = {kObj, kObj2, start, 0x61626364, 5}; break;
    case ORV_OBSD_MOVE_SPACE: a.move_space = {0x0102, 0x0304, start, 5}; break;
    case ORV_OBSD_COMMIT_BUCKET: a.commit_bucket = {0x0102, 0x0304, 5}; break;
    // The 77 has no place in the golden, which goes from the group id straight to the options, so
    // a writer that emitted it would fail the comparison.
    case ORV_OBSD_LIST_MARKED: a.list_marked = {0x01020304, 77, 5}; break;
    case ORV_OBSD_GET_ERRORS: a.get_errors = {5}; break;
    case ORV_OBSD_READ:
        a.read.options = 5;
        a.read.obj_id = kObj;
        a.read.starting_byte = start;
        a.read.length = len;
        a.read.prefetch_amount = 0x81828384;
        a.read.cluster_tag_id = 0x9192;
        a.read.cluster_size = 0x93;
        a.read.cluster_seqnum = 0x94;
        break;
    case ORV_OBSD_SETATTR_MULTI: a.setattr_multi.options = 5, a.setattr_multi.obj_id = 0x1112131415161718ull; break;
    case ORV_OBSD_CREATE_MULTI: a.create_multi.object = 0x1112131415161718ull, a.create_multi.options = 5; break;
    case ORV_OBSD_GETATTR: a.getattr.options = 5, a.getattr.obj_id = kObj; break;
    case ORV_OBSD_REMOVE: a.remove.options = 5, a.remove.obj_id = kObj; break;
    case ORV_OBSD_CLEAR_ERROR: a.clear_error.obj_id = kObj, a.clear_error.options = 5; break;
    case ORV_OBSD_CLONE_MULTI: a.clone_multi.options = 5, a.clone_multi.obj_id = kObj; break;
    // Of the actions in block_cases, only ORV_OBSD_SETATTR gets here. A new action with arguments
    // of its own needs its own case, or its fields stay zero.
    default: a.setattr.options = 5, a.setattr.obj_id = kObj; break;
    }
}

// One row of the layout check: an action and the full block expected for it, as spaced hex text.
struct BlockCase {
    orv_obsd_action_t action;
    std::string golden;
};

// Puts a space after each part, the last included; the result is meant for hex, where spaces only
// separate bytes.
std::string cat(std::initializer_list<const char *> parts)
{
    std::string s;
    for (const char *p : parts)
        s += std::string(p) + " ";
    return s;
}

// Each golden starts with a 2-byte code and ends with the 16 bytes of SEC. Its size is checked
// against the layout table too, so a field of the wrong width shows up twice. GET_ERRORS is the
// shortest: 2 + 2 + 16 = 20 bytes. READ comes to 2 + 12 + 8 + 4 + 8 + 2 + 4 + 16 = 56.
std::vector<BlockCase> block_cases()
{
    // S and G are the set and get attribute list lengths from fill, 0x31 and 0x32. The literals
    // 00000033 and 00000034 in the rows are its filter and group list lengths. Changing a value in
    // fill means changing it here.
    const char *ST = "2122232425262728", *L32 = "31323334", *OP = "0005", *S = "00000031", *G = "00000032";
    return {
        {ORV_OBSD_REINITIALIZE, cat({"0001", OP, S, SEC})},
        {ORV_OBSD_CREATE_GROUP, cat({"0005 01020304", OP, S, G, SEC})},
        {ORV_OBSD_CREATE, cat({"0006", OBJ, ST, L32, OP, S, G, SEC})},
        {ORV_OBSD_REMOVE_GROUP, cat({"0007 01020304", OP, SEC})},
        {ORV_OBSD_CLONE_GROUP, cat({"0008 01020304 41424344", OP, S, G, SEC})},
        {ORV_OBSD_SETATTR, cat({"000b", OBJ, OP, S, G, SEC})},
        {ORV_OBSD_GETATTR, cat({"000c", OBJ, OP, G, SEC})},
        {ORV_OBSD_LIST, cat({"000e 01020304 5152535455565758 61626364", OP, "00000033", G, SEC})},
        {ORV_OBSD_REMOVE, cat({"000f", OBJ, OP, SEC})},
        {ORV_OBSD_CLONE, cat({"0010", OBJ, OBJ2, OP, S, G, SEC})},
        {ORV_OBSD_WRITE, cat({"0012", OBJ, ST, L32, OP, S, G, SEC})},
        {ORV_OBSD_APPEND, cat({"0013", OBJ, L32, "0007", ST, OP, "5152535455565758 61626364", S, G, SEC})},
        {ORV_OBSD_CLEAR, cat({"0014", OBJ, ST, "0000009931323334", OP, S, G, SEC})},
        {ORV_OBSD_XOR_WRITE, cat({"0015", OBJ, ST, L32, OP, S, G, SEC})},
        {ORV_OBSD_WRX, cat({"0016", OBJ, ST, L32, OP, S, G, SEC})},
        {ORV_OBSD_REPLACE, cat({"0017", OBJ, OBJ2, OP, S, G, SEC})},
        {ORV_OBSD_READ_MAP, cat({"0018", OBJ, ST, "61626364 7172", OP, SEC})},
        {ORV_OBSD_DIFF_READ, cat({"0019", OBJ, OBJ2, ST, "61626364", OP, SEC})},
        {ORV_OBSD_MOVE_SPACE, cat({"001a 0102 0304", ST, OP, SEC})},
        {ORV_OBSD_COMMIT_BUCKET, cat({"001b 0102 0304", OP, SEC})},
        {ORV_OBSD_LIST_MARKED, cat({"001c 01020304", OP, SEC})},
        {ORV_OBSD_CREATE_MULTI, cat({"001d 00000000 1112131415161718", OP, "00000034", S, SEC})},
        {ORV_OBSD_GET_ERRORS, cat({"001e", OP, SEC})},
        {ORV_OBSD_CLEAR_ERROR, cat({"001f", OBJ, OP, SEC})},
        {ORV_OBSD_READ, cat({"0021", OBJ, ST, L32, "81828384 9192 93 94", OP, G, SEC})},
        {ORV_OBSD_SETATTR_MULTI, cat({"0022 1112131415161718", OP, "00000034", S, SEC})},
        {ORV_OBSD_CLONE_MULTI, cat({"0023", OBJ, OP, "00000034", SEC})},
    };
}

// Looks up each action's layout, fills the wire data for it and runs the layout's own writer, so
// the table entry, the length and the writer are tested together.
TEST(ObsdCdb, EveryPerCommandBlockMatchesItsLayout)
{
    unsigned commands = 0;
    for (const BlockCase &c : block_cases()) {
        SCOPED_TRACE(c.action);
        const orv_obsd_cdb_layout_t *layout = orv_obsd_cdb_layout(c.action);
        ASSERT_NE(nullptr, layout);
        std::vector<uint8_t> golden = hex(c.golden);
        // Has to hold before the comparison below, which takes golden.size() bytes from a buffer
        // sized by the table.
        ASSERT_EQ(golden.size(), layout->fixed_command_length);
        orv_obsd_wire_data_t wd;
        fill(&wd, c.action);
        // Eight guard bytes of 0xee follow the block; a writer that runs past its fixed length
        // changes them and fails the second comparison.
        std::vector<uint8_t> out(layout->fixed_command_length + 8, 0xee);
        layout->marshall(&wd, out.data());
        EXPECT_EQ(golden, std::vector<uint8_t>(out.begin(), out.begin() + golden.size()));
        EXPECT_EQ(std::vector<uint8_t>(8, 0xee), std::vector<uint8_t>(out.begin() + golden.size(), out.end()));
        commands++;
    }
    // Pins the number of rows, so removing one from block_cases cannot go unnoticed.
    EXPECT_EQ(27u, commands);
    // Codes without a layout: zero, gaps between the goldens' codes (13 lies between 000c and
    // 000e, 32 between 001f and 0021), 36 just past the last one, 0023, and the 16-bit maximum.
    for (orv_uint32_t code : {0u, 2u, 13u, 17u, 32u, 36u, 0xFFFFu})
        EXPECT_EQ(nullptr, orv_obsd_cdb_layout(code)) << code;
}

// The upper boundary of the 4-byte length field: 0xFFFFFFFF must be written unchanged, neither
// clamped nor wrapped.
TEST(ObsdCdb, ReadOfTheLargest32BitLengthKeepsIt)
{
    orv_obsd_wire_data_t wd;
    fill(&wd, ORV_OBSD_READ);
    wd.args.read.length = 0xFFFFFFFFull;
    uint8_t out[56];
    orv_obsd_read_cdb_t_marshall(&wd, out);
    // The length starts at offset 22: 2 bytes of code, 12 of object id and 8 of starting byte come
    // before it.
    EXPECT_EQ(hex("ffffffff"), std::vector<uint8_t>(out + 22, out + 26));
}

// With a template of all ones, the bytes that stay ff are the ones copied, at offsets 0, 1, 5 and
// 7. Offsets 2, 3, 4 and 6 must be written as zero whatever the template holds.
TEST(ObsdCdb, HeaderTakesOnlyItsFourBytesFromTheTemplate)
{
    orv_obsd_cdb_header_t tmpl;
    memset(tmpl.bytes, 0xff, sizeof tmpl.bytes);
    uint8_t out[8];
    orv_obsd_cdb_header_t_marshall(&tmpl, out);
    EXPECT_EQ(hex("ffff0000 00ff00ff"), std::vector<uint8_t>(out, out + 8));
    uint8_t *next = nullptr;
    orv_obsd_sec_header_t sh = {1, 2, 20};
    uint8_t sec[16];
    orv_obsd_sec_header_t_marshall(&sh, sec, &next);
    // The writer also reports where the next field goes, just past its own 8 + 4 + 4 = 16 bytes.
    EXPECT_EQ(sec + 16, next);
    EXPECT_EQ(hex("0000000000000001 00000002 00000014"), std::vector<uint8_t>(sec, sec + 16));
}

// Two ids take 4 + 2 * 4 = 12 bytes, and the size function must agree with what the writer fills,
// since the caller allocates from it.
TEST(ObsdCdb, GroupListIsCountThenIds)
{
    orv_obsd_object_group_id_t ids[] = {1, 0x01020304};
    const orv_obsd_group_id_a groups = {2, ids};
    uint8_t out[12];
    ASSERT_EQ(12u, orv_obsd_group_ips_a_get_size_to_ips(&groups));
    orv_obsd_group_ips_a_marshall(&groups, out);
    EXPECT_EQ(hex("00000002 00000001 01020304"), std::vector<uint8_t>(out, out + 12));
}

// Runs each test that signs a block with the cipher suite table set up, and shuts it down
// afterwards. key_ is the 20-byte capability key that the integrity values are computed with.
class ObsdCdbBlock : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ORV_OK, orv_sec_cipher_suite_table_init()); }
    void TearDown() override { orv_sec_cipher_suite_table_shutdown(); }
    uint8_t key_[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
};

// Traces one whole block. Header 8, command 20, capability 98 and integrity value 20 make 146
// bytes, rounded up to a multiple of four, 148. The parts start at offsets 0, 8, 28 and 126, with
// padding at 146 and 147.
TEST_F(ObsdCdbBlock, GetErrorsWithA98ByteCapabilityIsPaddedTo148)
{
    orv_obsd_wire_data_t wd;
    fill(&wd, ORV_OBSD_GET_ERRORS);
    ASSERT_EQ(ORV_OK, orv_obsd_wire_data_cdb_setup(&wd, 0xa1a2a3a4a5a6a7a8ull, 98));
    EXPECT_EQ(146u, wd.cdb_length);
    ASSERT_EQ(148u, orv_obsd_cdb_padded_length(&wd));
    std::vector<uint8_t> cap(98, 0x5a), out(148, 0xee);
    // The size check uses the padded length: 147 bytes would hold the 146 meaningful ones and are
    // still refused.
    EXPECT_EQ(ORV_E_BUF_TOO_SMALL, orv_obsd_cdb_marshall(&wd, cap.data(), key_, out.data(), 147));
    ASSERT_EQ(ORV_OK, orv_obsd_cdb_marshall(&wd, cap.data(), key_, out.data(), 148));
    EXPECT_EQ(hex("7f000000 0000001c"), std::vector<uint8_t>(out.begin(), out.begin() + 8));
    EXPECT_EQ(hex(cat({"001e 0005", SEC})), std::vector<uint8_t>(out.begin() + 8, out.begin() + 28));
    EXPECT_EQ(cap, std::vector<uint8_t>(out.begin() + 28, out.begin() + 126));
    // The buffer started as 0xee, so zeros here prove that the padding is written and not merely
    // skipped.
    EXPECT_EQ(0, out[146]);
    EXPECT_EQ(0, out[147]);
    /* HMAC-SHA-1 of header, block and capability under the capability key. */
    uint8_t mac[20];
    unsigned mac_len = 0;
    HMAC(EVP_sha1(), key_, 20, out.data(), 126, mac, &mac_len);
    EXPECT_EQ(std::vector<uint8_t>(mac, mac + 20), std::vector<uint8_t>(out.begin() + 126, out.begin() + 146));
}

// L is the fixed length of the command block: 66 for APPEND, 20 for GET_ERRORS and 56 for READ,
// giving 74, 28 and 64. The 78 capability bytes are not counted.
TEST_F(ObsdCdbBlock, HeaderLengthByteIsLPlus8)
{
    for (auto [action, byte7] : {std::pair{ORV_OBSD_APPEND, 74}, {ORV_OBSD_GET_ERRORS, 28}, {ORV_OBSD_READ, 64}}) {
        orv_obsd_wire_data_t wd;
        fill(&wd, action);
        ASSERT_EQ(ORV_OK, orv_obsd_wire_data_cdb_setup(&wd, 0, 78));
        std::vector<uint8_t> cap(78, 1), out(orv_obsd_cdb_padded_length(&wd));
        ASSERT_EQ(ORV_OK, orv_obsd_cdb_marshall(&wd, cap.data(), key_, out.data(), (orv_uint32_t)out.size()));
        EXPECT_EQ(byte7, out[7]);
        EXPECT_EQ(0x7f, out[0]);
    }
}

// Signs a block once, then recomputes the digest over altered copies. The signed range is the
// first 126 bytes: header 8, command 20, capability 98.
TEST_F(ObsdCdbBlock, IntegrityValueCoversEveryByteButThePadding)
{
    orv_obsd_wire_data_t wd;
    fill(&wd, ORV_OBSD_GET_ERRORS);
    ASSERT_EQ(ORV_OK, orv_obsd_wire_data_cdb_setup(&wd, 7, 98));
    std::vector<uint8_t> cap(98, 0x11), out(148);
    ASSERT_EQ(ORV_OK, orv_obsd_cdb_marshall(&wd, cap.data(), key_, out.data(), 148));
    const std::vector<uint8_t> digest(out.begin() + 126, out.begin() + 146);
    // Flips the lowest bit of one byte at a time; a byte left out of the digest would give the old
    // value again and be named in the failure.
    for (size_t i = 0; i < 126; i++) {
        std::vector<uint8_t> changed = out;
        changed[i] ^= 0x01;
        uint8_t d[20];
        ASSERT_EQ(ORV_OK, orv_obsd_cdb_digest(key_, changed.data(), 126, d));
        EXPECT_NE(digest, std::vector<uint8_t>(d, d + 20)) << "byte " << i;
    }
    /* Changing the padding changes nothing that is signed. */
    std::vector<uint8_t> padded = out;
    padded[146] = padded[147] = 0xff;
    uint8_t d[20];
    ASSERT_EQ(ORV_OK, orv_obsd_cdb_digest(key_, padded.data(), 126, d));
    EXPECT_EQ(digest, std::vector<uint8_t>(d, d + 20));
}

// Setup has to fail for an action without a layout and for a block that reaches ORV_OBSD_CDB_MAX;
// the limit itself is already too large.
TEST_F(ObsdCdbBlock, SetupRefusesUnknownActionsAndOversizedBlocks)
{
    orv_obsd_wire_data_t wd;
    fill(&wd, ORV_OBSD_READ);
    wd.action_code = (orv_obsd_action_t)2;
    EXPECT_EQ(ORV_E_INVAL, orv_obsd_wire_data_cdb_setup(&wd, 0, 98));
    // Filling again restores the valid action code, so the next refusal can only come from the
    // size.
    fill(&wd, ORV_OBSD_READ);
    // Around its capability a READ block needs 8 + 56 + 20 = 84 bytes, so this one totals exactly
    // the maximum. Four bytes less, on the next line, is accepted.
    EXPECT_EQ(ORV_E_BUF_TOO_SMALL, orv_obsd_wire_data_cdb_setup(&wd, 0, ORV_OBSD_CDB_MAX - 84));
    EXPECT_EQ(ORV_OK, orv_obsd_wire_data_cdb_setup(&wd, 0, ORV_OBSD_CDB_MAX - 88));
    EXPECT_LT(orv_obsd_cdb_padded_length(&wd), ORV_OBSD_CDB_MAX);
}

} // namespace
