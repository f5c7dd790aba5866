/* Realm-manager common checks, canonical volume names, names and the
 * module's start and stop. */
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "common/orv_error.h"
#include "common/orv_unicode.h"
#include "rm/common/orv_rm_common.h"
#include "tests/support/orv_test_str.h"

namespace {

/* A tagged name field from a tag and text bytes. */
void set_name(orv_volume_name_a *name, orv_uint8_t tag, const std::string &text)
{
    // The copy below brings no terminator, so the zero fill supplies it. It exists only while the
    // text is at most 1022 bytes: tag in byte 0, text in bytes 1 to 1022, zero in byte 1023.
    memset(*name, 0, sizeof(*name));
    (*name)[0] = tag;
    memcpy(*name + 1, text.data(), text.size());
}

/* The same text as UTF-16 (big-endian), terminator included. */
void set_utf16_name(orv_volume_name_a *name, const std::string &ascii)
{
    // Each character takes two bytes after the tag. The zero fill gives the high byte at 1 + 2i
    // and the loop writes the low byte at 2 + 2i, so "x/" becomes 0, 'x', 0, '/'. The two-byte
    // terminator is zero fill as well.
    memset(*name, 0, sizeof(*name));
    (*name)[0] = ORV_UNICODE_ENC_UTF16;
    for (size_t i = 0; i < ascii.size(); i++)
        (*name)[2 + 2 * i] = (orv_uint8_t)ascii[i];
}

// Skips the tag and reads up to the first zero byte, so the field must hold single-byte text with
// a terminator.
std::string text_of(const orv_volume_name_a &name) { return std::string((const char *)name + 1); }

TEST(RmCommonVolumeName, CanonicalForms)
{
    // In the first case "." and the empty element drop out and ".." takes back "c", which leaves
    // /a/b/d. A ".." with nothing left to take back is an error and does not stop at the root:
    // "a/../.." fails on its second "..". The canonical pointer is null for failing cases and must
    // not be read there.
    struct {
        const char *src;
        orv_status_t rc;
        const char *canonical;
    } cases[] = {
        {"a/./b//c/../d", ORV_OK, "/a/b/d"},
        {"/", ORV_OK, "/"},
        {"//", ORV_OK, "/"},
        {".", ORV_OK, "/"},
        {"a/..", ORV_OK, "/"},
        {"/a/b/", ORV_OK, "/a/b"},
        {"a//b", ORV_OK, "/a/b"},
        {"..", ORV_E_RM_COMMON_BAD_VOLUME_NAME, nullptr},
        {"a/../..", ORV_E_RM_COMMON_BAD_VOLUME_NAME, nullptr},
        {"", ORV_E_NOT_SUPPORTED, nullptr},
    };
    for (auto &c : cases) {
        // Both single-byte tags must give the same status and the same text.
        for (orv_uint8_t tag : {ORV_UNICODE_ENC_UTF8, ORV_UNICODE_ENC_ASCII}) {
            orv_volume_name_a src, dst;
            set_name(&src, tag, c.src);
            // The nonzero fill makes the tail check below meaningful, since bytes the call left
            // unwritten would still read 0xAA.
            memset(dst, 0xAA, sizeof(dst));
            EXPECT_EQ(orv_rm_common_volume_name_canonize(&src, &dst), c.rc) << c.src;
            // A refused name has no expected text, and the contents of dst are not specified here.
            if (c.rc != ORV_OK)
                continue;
            // The result carries the UTF-8 tag even when the source was tagged ASCII.
            EXPECT_EQ(dst[0], ORV_UNICODE_ENC_UTF8) << c.src;
            EXPECT_EQ(text_of(dst), c.canonical) << c.src;
            // One tag byte plus the text: "/a/b/d" has 6 characters, so bytes 7 to 1023 must all
            // be zero. Whole fields can then be compared byte by byte.
            size_t end = 1 + strlen(c.canonical);
            for (size_t i = end; i < sizeof(dst); i++)
                ASSERT_EQ(dst[i], 0) << c.src << " byte " << i;
        }
    }
}

TEST(RmCommonVolumeName, OtherEncodingsGiveTheUtf8Form)
{
    orv_volume_name_a src, dst;
    // Here ".." takes back "z", and the two-byte source comes out as single-byte text.
    set_utf16_name(&src, "x/./y//z/..");
    ASSERT_EQ(orv_rm_common_volume_name_canonize(&src, &dst), ORV_OK);
    EXPECT_EQ(dst[0], ORV_UNICODE_ENC_UTF8);
    EXPECT_EQ(text_of(dst), "/x/y");
    // The single-byte encodings differ: the table above has an empty name refused with
    // ORV_E_NOT_SUPPORTED.
    set_utf16_name(&src, ""); /* an empty UTF-16 name is the root */
    ASSERT_EQ(orv_rm_common_volume_name_canonize(&src, &dst), ORV_OK);
    EXPECT_EQ(text_of(dst), "/");
    // An unknown tag is refused however plain the text behind it is.
    set_name(&src, 9, "a");
    EXPECT_EQ(orv_rm_common_volume_name_canonize(&src, &dst), ORV_E_UNICODE_BAD_TAG);
}

TEST(RmCommonVolumeName, Limits)
{
    orv_volume_name_a src, dst;
    /* Elements of 510 bytes of text fit their buffers; 511 do not. */
    set_name(&src, ORV_UNICODE_ENC_UTF8, std::string(510, 'p'));
    // The canonical form is only 511 bytes with its leading '/', far below the field's limit, so
    // this case and the next test the element limit alone.
    EXPECT_EQ(orv_rm_common_volume_name_canonize(&src, &dst), ORV_OK);
    set_name(&src, ORV_UNICODE_ENC_UTF8, std::string(511, 'p'));
    // An element that is too long reports ORV_E_NOMEM, whereas a whole name that is too long
    // reports ORV_E_BUF_TOO_SMALL further down.
    EXPECT_EQ(orv_rm_common_volume_name_canonize(&src, &dst), ORV_E_NOMEM);
    /* Canonical text of 1022 bytes fits (the terminator takes the last
     * byte); 1023 does not. Three relative elements of 1022 source bytes
     * gain a leading '/'. */
    std::string fits = "/" + std::string(510, 'a') + "/" + std::string(510, 'b'); /* 1022 */
    // 1 + 510 + 1 + 510 = 1022 bytes, already canonical, so the text must come back unchanged.
    set_name(&src, ORV_UNICODE_ENC_UTF8, fits);
    ASSERT_EQ(orv_rm_common_volume_name_canonize(&src, &dst), ORV_OK);
    EXPECT_EQ(text_of(dst), fits);
    EXPECT_EQ(dst[1023], 0);
    std::string over = orv_test_cat(std::string(510, 'a'), "/", std::string(509, 'b'), "/c"); /* 1022 source, 1023 canonical */
    // The source counts 510 + 1 + 509 + 2 = 1022 bytes and still has its terminator. Each element
    // is within its own limit, so only the added '/' makes the name too long.
    set_name(&src, ORV_UNICODE_ENC_UTF8, over);
    EXPECT_EQ(orv_rm_common_volume_name_canonize(&src, &dst), ORV_E_BUF_TOO_SMALL);
    /* A field without its terminator is refused, not read past. */
    memset(src, 'a', sizeof(src));
    // The tag must be set after the fill. Otherwise byte 0 would hold 'a', and the refusal could
    // come from the bad tag instead of the absent terminator.
    src[0] = ORV_UNICODE_ENC_UTF8;
    EXPECT_NE(orv_rm_common_volume_name_canonize(&src, &dst), ORV_OK);
}

TEST(RmCommonVolumeName, IsCanonical)
{
    struct {
        const char *name;
        bool canonical;
    } cases[] = {{"/a/b", true}, {"/a/b/", false}, {"a/b", false}, {"/a//b", false}, {"/", true}};
    for (auto &c : cases) {
        orv_volume_name_a src;
        set_name(&src, ORV_UNICODE_ENC_ASCII, c.name);
        // Starting from the opposite of the expected answer exposes a call that returns ORV_OK
        // without writing its result.
        orv_bool_t is = !c.canonical;
        // A name that is merely not canonical is an answer, not an error, so the status is ORV_OK
        // for every row.
        ASSERT_EQ(orv_rm_common_volume_name_is_canonical(&src, &is), ORV_OK) << c.name;
        EXPECT_EQ(is, c.canonical) << c.name;
    }
    orv_volume_name_a src;
    set_name(&src, ORV_UNICODE_ENC_UTF8, "..");
    orv_bool_t is = ORV_TRUE;
    // A name with no canonical form at all is an error, and the flag is still written as false, so
    // a caller that looks only at the flag does not take the name for canonical.
    EXPECT_EQ(orv_rm_common_volume_name_is_canonical(&src, &is), ORV_E_RM_COMMON_BAD_VOLUME_NAME);
    EXPECT_FALSE(is);
}

TEST(RmCommonChecks, LayoutAgainstLayoutType)
{
    // The zero fill gives the counts and widths a case does not set a known value of 0 instead of
    // stack contents.
    auto hdr = [](orv_uint8_t kind) {
        orv_agg_layout_hdr_t h;
        memset(&h, 0, sizeof(h));
        h.type = kind;
        return h;
    };
    // The copy is taken before num_comps is set, so the two headers differ in that field only.
    orv_agg_layout_hdr_t raid1 = hdr(ORV_AGG_TYPE_RAID1), raid1_one = raid1, simple = hdr(ORV_AGG_TYPE_SIMPLE);
    raid1.hdr.raid1.num_comps = 2;
    raid1_one.hdr.raid1.num_comps = 1;
    // The same header kind belongs to different layout types by its width: in the table width 2
    // goes with types 2 and 6, width 4 with types 1 and 5.
    orv_agg_layout_hdr_t grp2 = hdr(ORV_AGG_TYPE_GRP_RAID5_LEFT), grp4 = grp2;
    grp2.hdr.grp_raid5_left.rg_width = 2;
    grp4.hdr.grp_raid5_left.rg_width = 4;
    // r5_bad sets only the first of three stripe units, so the units disagree (64, 0, 0) and the
    // header itself is refused.
    orv_agg_layout_hdr_t r5 = hdr(ORV_AGG_TYPE_RAID5_LEFT), r5_bad = r5;
    r5.hdr.raid5_left.stripe_unit0 = r5.hdr.raid5_left.stripe_unit1 = r5.hdr.raid5_left.stripe_unit2 = 64;
    r5_bad.hdr.raid5_left.stripe_unit0 = 64;
    orv_agg_layout_hdr_t rn = hdr(ORV_AGG_TYPE_GRP_RAIDN_LEFT), rn_bad = rn, unknown = hdr(9);
    rn.hdr.grp_raidn_left.max_faults = 2;
    rn.hdr.grp_raidn_left.encoding = 1;
    rn_bad.hdr.grp_raidn_left.max_faults = 1;
    rn_bad.hdr.grp_raidn_left.encoding = 1;
    // With a null header only the type number is judged: 5 passes, 0 and 8 do not. The type's
    // range also comes before the header, as the simple layout gives a layout error with type 1
    // but a type error with type 8.
    struct {
        const orv_agg_layout_hdr_t *h;
        orv_uint32_t type;
        orv_status_t rc;
    } cases[] = {
        {&raid1, 3, ORV_OK},
        {&raid1_one, 3, ORV_E_RM_COMMON_BAD_LAYOUT},
        {&raid1_one, 4, ORV_E_RM_COMMON_LAYOUT_MISMATCH}, /* the type is checked first */
        {nullptr, 5, ORV_OK},
        {nullptr, 0, ORV_E_RM_COMMON_BAD_LAYOUT_TYPE},
        {nullptr, 8, ORV_E_RM_COMMON_BAD_LAYOUT_TYPE},
        {&simple, 1, ORV_E_RM_COMMON_BAD_LAYOUT},
        {&simple, 8, ORV_E_RM_COMMON_BAD_LAYOUT_TYPE},
        {&unknown, 1, ORV_E_RM_COMMON_BAD_LAYOUT},
        {&grp2, 2, ORV_OK},
        {&grp2, 6, ORV_OK},
        {&grp2, 1, ORV_E_RM_COMMON_LAYOUT_MISMATCH},
        {&grp2, 5, ORV_E_RM_COMMON_LAYOUT_MISMATCH},
        {&grp4, 1, ORV_OK},
        {&grp4, 5, ORV_OK},
        {&grp4, 2, ORV_E_RM_COMMON_LAYOUT_MISMATCH},
        {&grp4, 6, ORV_E_RM_COMMON_LAYOUT_MISMATCH},
        {&r5, 1, ORV_OK},
        {&r5_bad, 1, ORV_E_RM_COMMON_BAD_LAYOUT},
        {&rn, 7, ORV_OK},
        {&rn_bad, 7, ORV_E_RM_COMMON_LAYOUT_MISMATCH},
    };
    // The index counts from 0 and is the only label a failure prints, so a case inserted in the
    // middle renumbers those after it.
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
        EXPECT_EQ(orv_rm_volume_validate_agg_layout_hdr_and_type(cases[i].h, cases[i].type), cases[i].rc)
            << "case " << i;
}

TEST(RmCommonChecks, SizesWithinFivePercent)
{
    const orv_uint64_t big = ~0ull;
    // The limit is inclusive, 950 of 1000 being exactly 5% short, and only a shortfall counts:
    // 2000 against 1000 matches. For the largest value, big - big / 20 is the smallest size that
    // matches, and one less fails.
    struct {
        orv_uint64_t a, b;
        bool match;
    } cases[] = {
        {1000, 1000, true}, {950, 1000, true}, {2000, 1000, true}, {949, 1000, false},
        /* Sizes whose 19-fold product wraps: still 5% of the larger one. */
        {big, big, true},   {big - big / 20, big, true}, {big / 2, big, false}, {big - big / 20 - 1, big, false},
    };
    for (auto &c : cases)
        EXPECT_EQ(orv_rm_common_real_bricksize_matches_ideal(c.a, c.b), c.match) << c.a << " vs " << c.b;
}

TEST(RmCommonChecks, RecoveryOrderOverlapAndRehome)
{
    // The second value of each group of four decides first and the larger one ranks higher,
    // although the id 1 is the lower here.
    EXPECT_EQ(orv_rm_volume_compare_recovery_priority(1, 5, 0, 0, 2, 4, 0, 0), 1);
    EXPECT_EQ(orv_rm_volume_compare_recovery_priority(1, 4, 0, 0, 2, 5, 0, 0), -1);
    // The margin is the fourth value minus the third: 3 - 1 and 2 - 0 are both 2, so the lower id
    // ranks lower.
    EXPECT_EQ(orv_rm_volume_compare_recovery_priority(1, 5, 1, 3, 2, 5, 0, 2), -1); /* equal margins: the ids */
    EXPECT_EQ(orv_rm_volume_compare_recovery_priority(7, 5, 1, 3, 7, 5, 0, 2), 0);
    /* A margin gone negative orders below a margin of 0. */
    EXPECT_EQ(orv_rm_volume_compare_recovery_priority(9, 5, 3, 1, 1, 5, 2, 2), -1);

    // Both ends belong to a range, so sharing just the value 10 is an overlap, while 9 next to 10
    // is not.
    EXPECT_TRUE(orv_rm_zombie_datagen_overlap_byval(5, 10, 10, 20));
    EXPECT_FALSE(orv_rm_zombie_datagen_overlap_byval(5, 9, 10, 20));
    EXPECT_TRUE(orv_rm_zombie_datagen_overlap_byval(1, 100, 10, 20));
    EXPECT_TRUE(orv_rm_zombie_datagen_overlap_byval(10, 20, 1, 100));

    // Both bits must be set; either one alone does not indicate a rehome.
    EXPECT_TRUE(orv_rm_volume_flags_indicate_rehome(0x200001));
    EXPECT_FALSE(orv_rm_volume_flags_indicate_rehome(0x200000));
    EXPECT_FALSE(orv_rm_volume_flags_indicate_rehome(0x1));
}

TEST(RmCommonChecks, KeyAndVersionFields)
{
    // Copies at most 32 bytes, so a text of 32 characters fills the field and leaves no
    // terminator. The explicit length keeps the zero bytes in the returned string.
    auto field = [](const std::string &text) {
        orv_rm_configdb_key_a k;
        memset(k, 0, sizeof(k));
        memcpy(k, text.data(), text.size() < 32 ? text.size() : 32);
        return std::string((const char *)k, 32);
    };
    // The two key kinds differ only on the empty key, which the configdb check accepts and the
    // blobdb check refuses. The last row holds "ab", three zeros, then 'x' in byte 5.
    struct {
        std::string bytes;
        bool configdb, blobdb;
    } cases[] = {
        {field(std::string(31, 'k')), true, true},
        {field(std::string(32, 'k')), false, false},
        {field(""), true, false},
        {field("it's"), false, false},
        {field("a\nb"), false, false},
        {field("a\"b"), false, false},
        {field("ab") .replace(5, 1, "x"), false, false}, /* a byte after the terminator */
    };
    for (auto &c : cases) {
        orv_rm_configdb_key_a ck;
        orv_rm_blobdb_key_a bk;
        memcpy(ck, c.bytes.data(), 32);
        memcpy(bk, c.bytes.data(), 32);
        EXPECT_EQ(orv_rm_configdb_key_a_is_valid(&ck), c.configdb) << c.bytes;
        EXPECT_EQ(orv_rm_blobdb_key_a_is_valid(&bk), c.blobdb) << c.bytes;
    }
    orv_sw_version_t v;
    memset(v, 'v', sizeof(v)); /* 32 characters: cut to 31, then judged */
    // This check writes to its argument: it puts a zero in byte 31 before judging, so a caller's
    // full field loses its last character.
    EXPECT_TRUE(orv_rm_sw_version_t_is_valid(&v));
    EXPECT_EQ(v[31], 0);

    orv_volume_name_a name;
    set_name(&name, ORV_UNICODE_ENC_UTF8, "/vol/a");
    EXPECT_TRUE(orv_rm_volume_name_a_is_valid(&name));
    set_name(&name, ORV_UNICODE_ENC_UTF8, "/vol/\"a\"");
    EXPECT_FALSE(orv_rm_volume_name_a_is_valid(&name));
    set_name(&name, ORV_UNICODE_ENC_UTF8, "/vol\t");
    EXPECT_FALSE(orv_rm_volume_name_a_is_valid(&name));
}

TEST(RmCommonChecks, DataccKeyOrder)
{
    // The first member decides and the second only breaks ties: {1, 9} sorts before {2, 1}
    // although 9 is greater than 1.
    orv_rm_datacc_key_t a = {1, 9}, b = {2, 1}, c = {1, 10};
    EXPECT_EQ(orv_rm_datacc_key_t_compare(&a, &b), -1);
    EXPECT_EQ(orv_rm_datacc_key_t_compare(&b, &a), 1);
    EXPECT_EQ(orv_rm_datacc_key_t_compare(&a, &c), -1);
    EXPECT_EQ(orv_rm_datacc_key_t_compare(&a, &a), 0);
}

TEST(RmCommonNames, StatesReasonsAndKeyTypes)
{
    EXPECT_STREQ(orv_rm_common_orv_rm_vsm_state_to_string(5), "uninitialized_fsonly");
    // Numbers without a name give the fixed text "(invalid)", not a null pointer, so the result
    // can go straight into a message.
    EXPECT_STREQ(orv_rm_common_orv_rm_vsm_state_to_string(9), "(invalid)");
    EXPECT_STREQ(orv_rm_common_orv_rm_bcontrol_state_to_string(20), "normal");
    EXPECT_STREQ(orv_rm_common_orv_rm_bcontrol_state_to_string(47), "clock-sync-drives-missing");
    EXPECT_STREQ(orv_rm_common_orv_rm_bcontrol_state_to_string(48), "(invalid)");
    EXPECT_STREQ(orv_rm_common_orv_rm_key_type_to_string(0x100 | 130), "ogrp_newer"); /* low 8 bits */
    EXPECT_STREQ(orv_rm_common_orv_rm_brick_unavailability_reason_to_string(18), "large_ping_failed");
    // The odd start value shows that both calls write the state: the match ignores case and gives
    // 20, and the failed lookup resets it to 0.
    orv_rm_bcontrol_state_t st = 99;
    EXPECT_EQ(orv_rm_common_orv_rm_bcontrol_string_to_state("NORMAL", &st), ORV_OK);
    EXPECT_EQ(st, 20u);
    EXPECT_EQ(orv_rm_common_orv_rm_bcontrol_string_to_state("nominal", &st), ORV_E_NOT_FOUND);
    EXPECT_EQ(st, 0u);
}

TEST(RmCommonChecks, AddressesAndUpdate)
{
    // The flag decides whether type 0, an address with no type set, is refused. IPv6 has a status
    // of its own, apart from that of an unknown type such as 3.
    EXPECT_EQ(orv_rm_common_net_addr_type_supported(0, ORV_TRUE), ORV_E_RM_COMMON_ADDR_TYPE);
    EXPECT_EQ(orv_rm_common_net_addr_type_supported(0, ORV_FALSE), ORV_OK);
    EXPECT_EQ(orv_rm_common_net_addr_type_supported(2, ORV_FALSE), ORV_E_IPV6_NOT_SUPPORTED);
    EXPECT_EQ(orv_rm_common_net_addr_type_supported(3, ORV_FALSE), ORV_E_RM_COMMON_ADDR_TYPE);
    orv_net_addr_t a;
    memset(&a, 0, sizeof(a));
    EXPECT_TRUE(orv_rm_common_net_addr_valid(&a, ORV_FALSE));
    EXPECT_FALSE(orv_rm_common_net_addr_valid(&a, ORV_TRUE));
    EXPECT_FALSE(orv_rm_common_net_addr_valid(nullptr, ORV_FALSE));
    a.type = ORV_NET_ADDR_TYPE_IPV4;
    EXPECT_TRUE(orv_rm_common_net_addr_valid(&a, ORV_TRUE));
    a.type = ORV_NET_ADDR_TYPE_IPV6;
    EXPECT_FALSE(orv_rm_common_net_addr_valid(&a, ORV_FALSE));

    orv_net_addr_t old_addr, new_addr;
    memset(&old_addr, 0, sizeof(old_addr));
    memset(&new_addr, 0, sizeof(new_addr));
    // The update needs equal types on both sides; it replaces the address and nothing else.
    old_addr.type = new_addr.type = ORV_NET_ADDR_TYPE_IPV4;
    old_addr.u.ipv4 = {0x0100007f, 3095};
    new_addr.u.ipv4 = {0x0200000a, 80};
    ASSERT_EQ(orv_rm_common_addr_update(&old_addr, &new_addr), ORV_OK);
    EXPECT_EQ(old_addr.u.ipv4.addr, 0x0200000au);
    EXPECT_EQ(old_addr.u.ipv4.port, 3095); /* the port stays */
    new_addr.type = ORV_NET_ADDR_TYPE_IPV6;
    // A refused update leaves the old address as the previous call set it.
    EXPECT_EQ(orv_rm_common_addr_update(&old_addr, &new_addr), ORV_E_INVAL);
    EXPECT_EQ(old_addr.u.ipv4.addr, 0x0200000au);
}

TEST(RmCommonModule, StartsAndStopsByUseCount)
{
    // The start count is shared by the whole process, so this holds only if every earlier test has
    // paired its starts with stops.
    EXPECT_FALSE(orv_rm_common_check_initted());
    ASSERT_EQ(orv_rm_common_init(), ORV_OK);
    ASSERT_EQ(orv_rm_common_init(), ORV_OK);
    EXPECT_TRUE(orv_rm_common_check_initted());
    // This variable is a flag and not the count: it reads 1 after two starts.
    EXPECT_EQ(orv_rm_common_is_initted, 1);
    orv_rm_common_shutdown();
    // One start is still in use, so the first stop must not take the module down.
    EXPECT_TRUE(orv_rm_common_check_initted());
    orv_rm_common_shutdown();
    EXPECT_FALSE(orv_rm_common_check_initted());
    EXPECT_EQ(orv_rm_common_is_initted, 0);
}

} // namespace
