/*
 * File-system base types on the wire: the 96-byte directory entry, the
 * 48-byte big-endian access-control entry and its arrays, the special-file
 * record, file-name arrays and the byte-to-text routine, each against
 * bytes written by hand from the documented layouts.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_base_types_text.h"
#include "common/orv_fs_types_marshall.h"
#include "tests/common/types/orv_types_golden.h"
#include "tests/support/orv_test_env.h"

namespace {

using orv_test::bytes_t;
using orv_test::check_golden;
using orv_test::hex;
using orv_test::wire;

// The entry is encoded and decoded separately against one set of hand-written bytes, so a mistake
// made the same way in both directions can't cancel out.
TEST(FsTypesWire, DirectoryEntryIs96BytesAtTheDocumentedOffsets)
{
    orv_fs_dir_ent_v1_t e;
    memset(&e, 0xa5, sizeof(e)); /* padding must not reach the wire */
    e.ent_len = 0x60;
    e.type = 2;
    e.ent_time = {0x11223344, 5};
    e.flags = 0x10;
    e.name_len = 7;
    e.obj_id = {0x0102030405060708ull, 9, 0xa};
    e.obj_id_cr_time = {1, 2};
    e.mgr_generation = 0x1122334455667788ull;
    e.map_hint.comp[0] = 3;
    e.map_hint.comp[1] = 4;
    memcpy(e.name_83.base, "FILENAME", 8);
    memcpy(e.name_83.ext, "TXT", 3);

    // Offsets on the wire: the length, type, time, flags and name length end at 22, and two zeros
    // bring obj_id to 24. The creation time ends at 52, the generation sits at 56, the hints run
    // from 64 to 80, and the 11 name bytes end at 91, so five zeros complete 96.
    bytes_t bytes = wire()
                        .u32(0x60)
                        .u32(2)
                        .u32(0x11223344)
                        .u32(5)
                        .u32(0x10)
                        .u16(7)
                        .zero(2)
                        .u64(0x0102030405060708ull)
                        .u64(9)
                        .u32(0xa) /* obj_id: 20 bytes at 24 */
                        .u32(1)
                        .u32(2)
                        .zero(4) /* 52: aligns the generation */
                        .u64(0x1122334455667788ull)
                        .u64(3)
                        .u64(4)
                        .raw(bytes_t{'F', 'I', 'L', 'E', 'N', 'A', 'M', 'E', 'T', 'X', 'T'})
                        .zero(5);
    // This checks the expectation itself before use: the decode further down takes a bare pointer
    // to these bytes, with no length to stop it at a short buffer.
    ASSERT_EQ(bytes.size(), 96u);
    /* Decoding leaves the native padding as it was; compare the wire only. */
    orv_fs_dir_ent_v1_t_otw_t out;
    // Any byte the encoder fails to write stays 0xcc and shows in the dump, where a zeroed buffer
    // would hide a skipped padding byte.
    memset(out, 0xcc, sizeof(out));
    orv_fs_dir_ent_v1_t_marshall(&e, out);
    EXPECT_EQ(orv_test::dump(out, sizeof(out)), orv_test::dump(bytes.data(), bytes.size()));

    orv_fs_dir_ent_v1_t back;
    memset(&back, 0, sizeof(back));
    orv_fs_dir_ent_v1_t_unmarshall(bytes.data(), &back);
    // The fields read back lie around the padding and near the end of the entry, so a decoder that
    // skipped a gap wrongly would return shifted values.
    EXPECT_EQ(back.obj_id.grp_id, 0xau);
    EXPECT_EQ(back.mgr_generation, 0x1122334455667788ull);
    EXPECT_EQ(back.map_hint.comp[1], 4u);
    EXPECT_EQ(memcmp(back.name_83.ext, "TXT", 3), 0);
    EXPECT_EQ(back.obj_id_cr_time.ts_nsec, 2u);
}

TEST(FsTypesWire, SmallScalarsAndHeaderPadToFourBytes)
{
    orv_fs_dir_header_v1_t h = {3, 0x40};
    check_golden("dir header", &orv_fs_dir_header_v1_t_codec_desc, &h, hex("03 00 00 00 40 00 00 00"), 0);
    // The value takes two bytes, low byte first (02 01), and two zeros fill the four-byte unit.
    orv_fs_obj_type_t t = 0x0102;
    check_golden("object type", &orv_fs_obj_type_t_codec_desc, &t, hex("02 01 00 00"), 0);
    orv_fs_acl_generation_t g = 0x0102030405060708ull;
    check_golden("acl generation", &orv_fs_acl_generation_t_codec_desc, &g, hex("08 07 06 05 04 03 02 01"), 0);
}

// The zero start leaves the identity bytes after the uid as zeros, which is what uid_ace_bytes
// expects on the wire.
orv_fs_ace_t uid_ace(orv_uint32_t uid, orv_acl_permission_t perms, orv_fs_ace_info_t info)
{
    orv_fs_ace_t a = {};
    a.identity.type = ORV_IDENTITY_TYPE_UID;
    a.identity.u.uid = uid;
    a.permissions = perms;
    a.info = info;
    return a;
}

// Type and uid take 8 bytes and 32 zeros fill the identity to 40; permissions, info and two zeros
// bring the entry to 48. The strings are copied as given, so callers write them most significant
// byte first.
bytes_t uid_ace_bytes(const char *uid, const char *perms, const char *info)
{
    return wire()
        .raw(hex("00 00 00 01"))
        .raw(hex(uid))
        .zero(32)
        .raw(hex(perms))
        .raw(hex(info))
        .zero(2);
}

TEST(FsTypesWire, AccessControlEntryIsBigEndian)
{
    orv_fs_ace_t a = uid_ace(0x01020304, 0x7604f, 0x8301);
    check_golden("ace", &orv_fs_ace_t_codec_desc, &a, uid_ace_bytes("01 02 03 04", "00 07 60 4f", "83 01"), 0);

    /* A manager identity's 64-bit id, most significant byte first. */
    orv_fs_ace_t m = {};
    // The 8-byte id starts right after the type, at offset 4, so the identity needs 28 zeros here
    // instead of 32: 4 + 8 + 28 = 40.
    m.identity.type = ORV_IDENTITY_TYPE_MGR_ID;
    m.identity.u.mgr_id = 0x0400000000000003ull;
    m.permissions = 1;
    m.info = 1;
    check_golden("manager ace", &orv_fs_ace_t_codec_desc, &m,
                 wire().raw(hex("00 00 00 07 04 00 00 00 00 00 00 03")).zero(28).raw(hex("00 00 00 01 00 01 00 00")),
                 0);
}

TEST(FsTypesWire, AccessControlEntryRefusesBadIdentitiesWithoutStaleBytes)
{
    orv_fs_ace_t a = uid_ace(1, 1, 1);
    // Permissions and info stay valid, so the refusal can come from the identity type alone.
    a.identity.type = 9;
    orv_fs_ace_t_otw_t out;
    memset(out, 0xcc, sizeof(out));
    EXPECT_EQ(orv_fs_ace_t_marshall(&a, out), ORV_E_INVAL);
    // The refused encode must clear the whole entry, including the permissions and info, so that
    // neither the 0xcc fill nor half an entry is left behind.
    EXPECT_EQ(orv_test::dump(out, sizeof(out)), orv_test::dump(bytes_t(48, 0).data(), 48));

    bytes_t bad = uid_ace_bytes("00 00 00 01", "00 00 00 01", "00 01");
    // The type is big-endian, so its low byte is at index 3.
    bad[3] = 9;
    orv_fs_ace_t back;
    memset(&back, 0xcc, sizeof(back));
    EXPECT_EQ(orv_fs_ace_t_unmarshall(bad.data(), &back), ORV_E_INVAL);
    // The bytes carried 1 in both fields, so zeros here show that a bad identity discards the rest
    // of the entry too.
    EXPECT_EQ(back.permissions, 0u);
    EXPECT_EQ(back.info, 0u);
}

/* Entries of the 32-bit kinds are coded inline; every kind must give the
 * identity codec's 40 bytes, the permissions and info big-endian, and
 * decode back to the same entry. */
TEST(FsTypesWire, AccessControlEntryOfEveryKindCarriesTheIdentityCodecsBytes)
{
    for (orv_identity_type_t type = 0; type <= ORV_IDENTITY_TYPE_MAX; type++) {
        SCOPED_TRACE(type);
        orv_fs_ace_t a;
        // memset also clears the padding, which the memcmp at the end of the loop compares along
        // with the fields.
        memset(&a, 0, sizeof(a));
        a.identity.type = type;
        // Both SID kinds are filled through user_sid, which relies on the two SID arms of the
        // union sharing storage and layout.
        if (type == ORV_IDENTITY_TYPE_USER_SID || type == ORV_IDENTITY_TYPE_GROUP_SID) {
            a.identity.u.user_sid.sid_rev_num = 1;
            a.identity.u.user_sid.num_auths = 2;
            a.identity.u.user_sid.id_auth[5] = 5;
            a.identity.u.user_sid.sub_auths[0] = 21;
            a.identity.u.user_sid.sub_auths[1] = 0x01020304;
        } else if (type == ORV_IDENTITY_TYPE_MGR_ID) {
            a.identity.u.mgr_id = 0x0102030405060708ull;
        } else if (type == ORV_IDENTITY_TYPE_BLADE_SERIAL) {
            memcpy(a.identity.u.blade_serial, "SERIAL-1", 8);
        } else {
            a.identity.u.uid = 0x11223344;
        }
        a.permissions = 0xa1b2c3d4;
        a.info = 0x0102;
        // The expected identity bytes come from the identity codec, so this loop proves that the
        // two codecs agree; the hand-written forms elsewhere pin the layout itself.
        orv_identity_t_otw_t id;
        ASSERT_EQ(orv_identity_t_marshall(&a.identity, id), ORV_OK);
        bytes_t expect(id, id + sizeof(id));
        expect.insert(expect.end(), {0xa1, 0xb2, 0xc3, 0xd4, 0x01, 0x02, 0, 0});
        orv_fs_ace_t_otw_t out;
        memset(out, 0xcc, sizeof(out));
        ASSERT_EQ(orv_fs_ace_t_marshall(&a, out), ORV_OK);
        EXPECT_EQ(orv_test::dump(out, sizeof(out)), orv_test::dump(expect.data(), expect.size()));
        orv_fs_ace_t back;
        // With the record full of 0xcc beforehand, the comparison passes only if decoding also
        // rewrites the padding and the unused part of the union.
        memset(&back, 0xcc, sizeof(back));
        ASSERT_EQ(orv_fs_ace_t_unmarshall(out, &back), ORV_OK);
        EXPECT_EQ(memcmp(&back, &a, sizeof(a)), 0);
    }
}

TEST(FsTypesWire, AccessControlArrays)
{
    std::vector<orv_fs_ace_t> aces = {uid_ace(1, 0x1, 0x1), uid_ace(2, 0x4, 0x2)};
    orv_fs_ace_a acl = {2, aces.data()};
    // The count goes through the plain u32 helper while the entries come from big-endian hex
    // strings: the array's own count does not follow the entries' byte order.
    bytes_t bytes = wire()
                        .u32(2)
                        .raw(uid_ace_bytes("00 00 00 01", "00 00 00 01", "00 01"))
                        .raw(uid_ace_bytes("00 00 00 02", "00 00 00 04", "00 02"));
    // An entry takes 56 bytes in memory against 48 on the wire, so the two entries need 2 * 56
    // bytes outside the array record.
    check_golden("acl", &orv_fs_ace_a_codec_desc, &acl, bytes, 2 * 56);

    std::vector<orv_fs_ace_t> many(129, uid_ace(1, 1, 1));
    orv_fs_ace_a big = {129, many.data()};
    size_t size = 0;
    EXPECT_EQ(orv_fs_ace_a_get_size(&big, &size), ORV_E_CODEC_ARRAY_MAX);
    // One entry fewer is accepted, which fixes the limit at 128; the size is then 4 + 48 * 128 =
    // 6148 bytes.
    big.size = 128;
    EXPECT_EQ(orv_fs_ace_a_get_size(&big, &size), ORV_OK);
    EXPECT_EQ(size, 4u + 48 * 128);

    /* A received count of 129 is refused before any entry is read. */
    bytes_t over = wire().u32(129);
    // The end pointer lies just past the four count bytes, so the status also shows that the limit
    // is tested ahead of the bytes remaining.
    const orv_otw_t *p = over.data();
    size_t core = 0, wire_size = 0;
    EXPECT_EQ(orv_fs_ace_a_get_size_otw_internal(&p, &core, &wire_size, p + over.size()), ORV_E_CODEC_ARRAY_MAX);
}

TEST(FsTypesWire, FileNameArraysPadToWholeWords)
{
    struct {
        const char *name;
        size_t wire_size;
    } cases[] = {{"abcde", 12}, {"abcdefgh", 12}, {"", 4}, {"a", 8}};
    // For "abcde" the count and text take 9 bytes, so 12 - 4 - 5 = 3 zeros follow; eight
    // characters need none, and an empty name is just its count. The size in memory stays the
    // unpadded length.
    for (const auto &c : cases) {
        std::string name = c.name;
        orv_file_name_var_size_a a = {(orv_rpc_arrdim_t)name.size(), (orv_uint8_t *)name.data()};
        wire w;
        w.u32(name.size()).raw(bytes_t(name.begin(), name.end())).zero(c.wire_size - 4 - name.size());
        check_golden(c.name, &orv_file_name_var_size_a_codec_desc, &a, w, name.size());
    }
    std::vector<orv_uint8_t> long_name(513, 'x');
    orv_file_name_var_size_a a = {513, long_name.data()};
    size_t size = 0;
    EXPECT_EQ(orv_file_name_var_size_a_get_size(&a, &size), ORV_E_CODEC_ARRAY_MAX);
}

TEST(FsTypesWire, SpecialFileCarriesOnlyTheArmItsTagSelects)
{
    orv_fs_file_special_t s;
    memset(&s, 0, sizeof(s));
    s.type = ORV_FS_OBJ_TYPE_SYMLINK;
    // The pattern makes a shifted copy visible. At i = 73 it gives 512, stored as 0, so a copy
    // that stopped at a zero byte would fail too: the path travels as 4096 raw bytes.
    for (size_t i = 0; i < sizeof(s.real_data.symlink.path); i++)
        s.real_data.symlink.path[i] = (orv_uint8_t)(i * 7 + 1);
    check_golden("symlink", &orv_fs_file_special_t_codec_desc, &s,
                 wire().u16(3).zero(2).raw(bytes_t(s.real_data.symlink.path, s.real_data.symlink.path + 4096)), 0);

    memset(&s, 0x5a, sizeof(s)); /* the bytes beyond the numbers must go out as zeros */
    s.type = ORV_FS_OBJ_TYPE_DEV_CHR;
    s.real_data.dev_chr = {8, 0x21};
    // The record keeps its full size whichever arm is chosen: 4 + 8 + 4088 = 4100 bytes, the same
    // as a symlink's 4 + 4096.
    bytes_t dev = wire().u16(5).zero(2).u32(8).u32(0x21).zero(4088);
    orv_fs_file_special_t_otw_t out;
    ASSERT_EQ(orv_fs_file_special_t_marshall(&s, out), ORV_OK);
    EXPECT_EQ(memcmp(out, dev.data(), dev.size()), 0);

    // No arm belongs to tag 8. The record still holds the device numbers and 0x5a bytes, and none
    // of them may reach the output.
    s.type = 8;
    memset(out, 0xcc, sizeof(out));
    EXPECT_EQ(orv_fs_file_special_t_marshall(&s, out), ORV_E_CODEC_BAD_DISCRIMINATOR);
    bytes_t only_tag = wire().u16(8).zero(4098);
    EXPECT_EQ(memcmp(out, only_tag.data(), only_tag.size()), 0);
    orv_fs_file_special_t back, zero;
    memset(&back, 0x5a, sizeof(back));
    // Both records are filled with memset because the comparison covers padding and the whole
    // union.
    memset(&zero, 0, sizeof(zero));
    zero.type = 8;
    EXPECT_EQ(orv_fs_file_special_t_unmarshall(only_tag.data(), &back), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(memcmp(&back, &zero, sizeof(back)), 0) << "only the tag is kept";
}

TEST(FsTypesText, ByteToDecimalKeepsLeadingDigits)
{
    // The buffer size includes the terminator: 255 in 3 bytes leaves room for "25", and 200 in 1
    // byte gives an empty string.
    struct {
        orv_uint8_t val;
        size_t bufsize;
        const char *text;
    } cases[] = {
        {7, 8, "7"}, {42, 8, "42"}, {200, 4, "200"}, {200, 2, "2"}, {255, 3, "25"}, {200, 1, ""}, {0, 2, "0"},
    };
    for (const auto &c : cases) {
        char buf[8];
        memset(buf, 'x', sizeof(buf));
        orv_uint8_t_to_string(c.val, buf, c.bufsize);
        EXPECT_STREQ(buf, c.text) << (int)c.val << " in " << c.bufsize;
    }
    // With size 0 not even a terminator may be written, so the single character must survive.
    char untouched = 'x';
    orv_uint8_t_to_string(9, &untouched, 0);
    EXPECT_EQ(untouched, 'x');
}

} // namespace
