/*
 * Access-control lists: canonical order and merging on insertion, the
 * capacity and 128-entry limits, version-1 and unix mode mappings, and the
 * text forms of permissions, inheritance flags and whole entries.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_unicode.h"
#include "fs/common/orv_fs_acl.h"
#include "fs/common/orv_fs_common.h"
#include "tests/support/orv_test_env.h"

namespace {

/* The test runtime's common start brings up the encodings these use. */
class FsAcl : public ::testing::Test {};

// Parses text with a non-fatal check, because ASSERT_EQ cannot be used in a function that returns
// a value. A failed parse is recorded but the entry is still returned, so pass only text that is
// meant to parse.
orv_fs_ace_t ace(const char *text)
{
    orv_fs_ace_t a;
    EXPECT_EQ(orv_fs_string_to_ace(text, &a), ORV_OK) << text;
    return a;
}

// Turns an entry back into text so that tests compare readable strings. Printing uses one fixed
// flag order, so the result can differ from the text that was parsed: I:IDNPOI comes back as
// I:OIIDNP.
std::string text_of(const orv_fs_ace_t &a)
{
    char buf[256];
    EXPECT_EQ(orv_fs_ace_to_string(&a, buf, sizeof(buf)), ORV_OK);
    return buf;
}

/* A list with room for `capacity` entries, built by sorted insertion. */
struct acl_t {
    // Must stay declared before acl: members are initialised in declaration order, and acl takes
    // store.data(). The vector's size is the capacity, not the number of entries in use.
    std::vector<orv_fs_ace_t> store;
    // Borrows the memory of store and starts at size 0. The vector must not be resized after
    // construction, or data would point at released memory.
    orv_fs_ace_a acl;
    explicit acl_t(size_t capacity = 16) : store(capacity), acl{0, store.data()} {}
    // Returns the insertion status instead of checking it, so that a test can also expect a
    // refusal. The text itself must parse.
    orv_status_t add(const char *text)
    {
        orv_fs_ace_t a = ace(text);
        return orv_fs_acl_insert_ace_sorted(&a, &acl, (orv_uint32_t)store.size());
    }
    // Reads acl.size entries, not store.size(), so unused places are left out and the result also
    // shows the order of the list.
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (orv_uint32_t i = 0; i < acl.size; i++)
            out.push_back(text_of(acl.data[i]));
        return out;
    }
};

using texts_t = std::vector<std::string>;

// Each case fills a fresh list in the given order and compares the whole list, so that position,
// count and merged contents are checked together.
TEST_F(FsAcl, InsertionMergesEntriesOfOneIdentityAndKind)
{
    struct {
        // Give at least two entries per case: the failure message reads inserted[0] and
        // inserted[1].
        std::vector<const char *> inserted;
        texts_t result;
    } cases[] = {
        /* equal flags: permissions are ORed */
        {{"+uid:1,r", "+uid:1,w"}, {"+uid:1,rw"}},
        /* already covered: nothing changes */
        {{"+uid:1,rwx", "+uid:1,rw"}, {"+uid:1,rwx"}},
        /* narrower inheritance and permissions: dropped as covered */
        {{"+uid:1,rwx,I:OICI", "+uid:1,r,I:OI"}, {"+uid:1,rwx,I:OICI"}},
        /* the reverse order: the wider entry replaces the narrower */
        {{"+uid:1,r,I:OI", "+uid:1,rwx,I:OICI"}, {"+uid:1,rwx,I:OICI"}},
        /* inherit-only never covers an entry that applies to its carrier */
        {{"+uid:1,r,I:OI", "+uid:1,r,I:OIIO"}, {"+uid:1,r,I:OI"}},
        {{"+uid:1,r,I:OIIO", "+uid:1,r,I:OI"}, {"+uid:1,r,I:OI"}},
        /* neither covers the other: both stay */
        {{"+uid:1,r,I:OI", "+uid:1,w,I:CI"}, {"+uid:1,r,I:OI", "+uid:1,w,I:CI"}},
        /* other identity, other kind, other NP: unrelated */
        {{"+uid:1,r", "+uid:2,r", "~uid:1,r", "+uid:1,r,I:OINP"},
         {"~uid:1,r", "+uid:1,r", "+uid:2,r", "+uid:1,r,I:OINP"}},
        /* inherited entries are never folded into one another */
        {{"+uid:1,rw,I:OIID", "+uid:1,r,I:OICIID"}, {"+uid:1,rw,I:OIID", "+uid:1,r,I:OICIID"}},
        /* audit flags alone do not keep one entry from absorbing the other */
        {{"@uid:1,rw,I:SA", "@uid:1,r,I:FA"}, {"@uid:1,rw,I:SA"}},
    };
    for (const auto &c : cases) {
        acl_t a;
        for (const char *t : c.inserted)
            ASSERT_EQ(a.add(t), ORV_OK) << t;
        EXPECT_EQ(a.texts(), c.result) << c.inserted[0] << " then " << c.inserted[1];
    }
}

// Entries without ID come first, with ~ before +, then the ID entries in the same order. The @ and
// ! entries follow at the end in the order they were added, whether or not they carry ID.
TEST_F(FsAcl, InsertionKeepsCanonicalOrder)
{
    acl_t a;
    // The groups are deliberately mixed. The last insertion, ~uid:9, has to move up to second
    // place, behind ~uid:3 and ahead of +uid:1, which shows that equal rank keeps insertion order.
    for (const char *t : {"+uid:1,r", "+uid:2,r", "~uid:3,r", "+uid:4,r,I:ID", "@uid:5,r", "~uid:6,r,I:ID",
                          "!uid:7,r", "@uid:8,r,I:ID", "~uid:9,w"})
        ASSERT_EQ(a.add(t), ORV_OK);
    EXPECT_EQ(a.texts(), (texts_t{"~uid:3,r", "~uid:9,w", "+uid:1,r", "+uid:2,r", "~uid:6,r,I:ID", "+uid:4,r,I:ID",
                                  "@uid:5,r", "!uid:7,r", "@uid:8,r,I:ID"}));
}

TEST_F(FsAcl, InsertionStopsAtCapacityAndAtTheLimit)
{
    /* The full check comes first at 128 entries; below it, only an entry
     * that needs a new place needs room. */
    acl_t small(2);
    ASSERT_EQ(small.add("+uid:1,r"), ORV_OK);
    ASSERT_EQ(small.add("+uid:2,r"), ORV_OK);
    // Both places are taken and uid 3 matches neither entry, so there is nothing to merge with and
    // the insertion is refused.
    EXPECT_EQ(small.add("+uid:3,r"), ORV_E_FS_ACL_FULL);
    EXPECT_EQ(small.add("+uid:1,w"), ORV_OK); /* merges: no room needed */
    EXPECT_EQ(small.texts(), (texts_t{"+uid:1,rw", "+uid:2,r"}));

    // Room for 130 is more than the 128-entry limit, so a refusal here cannot come from the
    // capacity.
    acl_t big(130);
    std::vector<std::string> names;
    // Adds uids 0 to 126, which makes 127 entries; uid 1000 is then the 128th and still fits.
    for (int i = 0; i < 127; i++)
        ASSERT_EQ(big.add(("+uid:" + std::to_string(i) + ",r").c_str()), ORV_OK);
    EXPECT_EQ(big.add("+uid:1000,r"), ORV_OK);
    EXPECT_EQ(big.acl.size, 128u);
    EXPECT_EQ(big.add("+uid:1001,r"), ORV_E_FS_ACL_FULL);
    // This would merge into the existing entry for uid 0, as uid 1 did in the small list, but at
    // 128 entries the limit refuses it before a merge is considered.
    EXPECT_EQ(big.add("+uid:0,w"), ORV_E_FS_ACL_FULL);
    EXPECT_EQ(big.acl.size, 128u);
}

// With 0 as the merge argument the call reports its decision and leaves both entries alone. The
// value stored through the last argument tells apart rows with the same result: the five UNRELATED
// rows expect 132, 150, 160, 170 and 237.
TEST_F(FsAcl, CompareReportsDecisionWithoutMerging)
{
    struct {
        const char *a1, *a2;
        orv_fs_ace_cmp_val_t res;
        orv_uint32_t line;
    } cases[] = {
        {"+uid:1,r", "~uid:1,r", ORV_FS_ACE_CMP_UNRELATED, 132},
        {"+uid:1,r", "+uid:2,r", ORV_FS_ACE_CMP_UNRELATED, 150},
        {"+uid:1,r,I:NP", "+uid:1,r", ORV_FS_ACE_CMP_UNRELATED, 160},
        {"+uid:1,r,I:ID", "+uid:1,r", ORV_FS_ACE_CMP_UNRELATED, 170},
        {"+uid:1,r", "+uid:1,w", ORV_FS_ACE_CMP_EQUAL, 252},
        {"+uid:1,r,I:OI", "+uid:1,rw,I:OICI", ORV_FS_ACE_CMP_COVERS, 237},
        {"+uid:1,r,I:OI", "+uid:1,w,I:CI", ORV_FS_ACE_CMP_UNRELATED, 237},
    };
    for (const auto &c : cases) {
        // The declarators are initialised from left to right, so before is copied from a2 after a2
        // has been parsed. The memcmp below then catches a change in any field.
        orv_fs_ace_t a1 = ace(c.a1), a2 = ace(c.a2), before = a2;
        orv_fs_ace_cmp_val_t res = 0;
        orv_uint32_t line = 0;
        EXPECT_EQ(orv_fs_acl_compare_aces_and_merge(&a1, &a2, 0, &res, &line), ORV_OK);
        EXPECT_EQ(res, c.res) << c.a1 << " vs " << c.a2;
        EXPECT_EQ(line, c.line) << c.a1 << " vs " << c.a2;
        EXPECT_EQ(memcmp(&a2, &before, sizeof(a2)), 0);
    }
    // A copy of a valid entry with only its identity type altered, so the refusal can be put down
    // to that one field.
    orv_fs_ace_t a = ace("+uid:1,r"), bad = a;
    bad.identity.type = 9;
    orv_fs_ace_cmp_val_t res = 0;
    orv_uint32_t line = 0;
    EXPECT_EQ(orv_fs_acl_compare_aces_and_merge(nullptr, &a, 1, &res, &line), ORV_E_INVAL);
    // The output is written for refused calls too, which lets the test tell the null argument from
    // the bad identity type.
    EXPECT_EQ(line, 113u);
    EXPECT_EQ(orv_fs_acl_compare_aces_and_merge(&bad, &a, 1, &res, &line), ORV_E_INVAL);
    EXPECT_EQ(line, 141u);
    // In the sort order a null entry goes after a real one, and two nulls are equal.
    EXPECT_EQ(orv_fs_acl_compare_aces_for_sort_order(nullptr, &a), 1);
    EXPECT_EQ(orv_fs_acl_compare_aces_for_sort_order(&a, nullptr), -1);
    EXPECT_EQ(orv_fs_acl_compare_aces_for_sort_order(nullptr, nullptr), 0);
}

TEST_F(FsAcl, UnixModesMapBothWays)
{
    // A mode bit counts in any of the three digits: 0020 alone yields the directory write
    // permission and 0004 alone yields read.
    EXPECT_EQ(orv_fs_common_acl_convert_unix_access_mode_to_acl_perm(ORV_FS_OBJ_TYPE_FILE, 0755), 0x7604Fu);
    EXPECT_EQ(orv_fs_common_acl_convert_unix_access_mode_to_acl_perm(ORV_FS_OBJ_TYPE_DIR, 0020),
              (orv_acl_permission_t)ORV_ACL_PERM_WRITE_DIR);
    EXPECT_EQ(orv_fs_common_acl_convert_unix_access_mode_to_acl_perm(ORV_FS_OBJ_TYPE_SOCKET, 0004),
              (orv_acl_permission_t)ORV_ACL_PERM_READ);

    struct {
        orv_fs_obj_type_t type;
        orv_acl_permission_t perms;
        // The mode comes back in the owner digit only, such as 0700.
        orv_acl_unix_perm_type_t mode;
        // Pure means that the permissions are the full set the mode stands for. 0x7604F and 0x7
        // both give 0700 for a file, but only the first is pure.
        bool pure;
    } cases[] = {
        {ORV_FS_OBJ_TYPE_FILE, 0x7604F, 0700, true},
        {ORV_FS_OBJ_TYPE_FILE, 0x7604F | 0x180, 0700, true}, /* p and o say nothing about modes */
        {ORV_FS_OBJ_TYPE_FILE, 0x7, 0700, false},            /* r w x alone */
        {ORV_FS_OBJ_TYPE_FILE, 0x10, 0, false},              /* c on a file is no write bit */
        {ORV_FS_OBJ_TYPE_DIR, 0x10, 0200, false},
        {ORV_FS_OBJ_TYPE_DIR, ORV_ACL_PERM_READ | ORV_ACL_PERM_WRITE_DIR, 0600, true},
        {ORV_FS_OBJ_TYPE_DIR, 0, 0, true},
    };
    for (const auto &c : cases) {
        // Starts as true, so a row that expects false passes only if the call writes the flag.
        orv_bool_t pure = ORV_TRUE;
        EXPECT_EQ(orv_fs_common_acl_convert_perm_to_unix_mode(c.type, c.perms, &pure), c.mode) << std::hex << c.perms;
        EXPECT_EQ(pure, c.pure ? ORV_TRUE : ORV_FALSE) << std::hex << c.perms;
    }
    // Each argument holds its bits in the owner digit, and the call moves them to their own place:
    // 0400 stays, 0600 becomes 060 and 0700 becomes 07, giving 0467.
    EXPECT_EQ(orv_fs_common_cummulative_unix_perms(0400, 0600, 0700), 0400u | 060 | 07);
    // EXPECT_DEATH runs the call in a child process, so this test goes on after the child dies.
    // The object types passed here are 8 and 0.
    EXPECT_DEATH(orv_fs_common_acl_convert_unix_access_mode_to_acl_perm(8, 0755), "");
    EXPECT_DEATH(orv_fs_common_acl_convert_perm_to_unix_mode(0, 1, nullptr), "");
}

TEST_F(FsAcl, VersionOnePermissionsGainTheirCurrentForms)
{
    // On a directory, c keeps its own bit and gains 0x25004, which includes 0x4, the bit of w. The
    // entry also gains OI and CI, though its text had no flags.
    orv_fs_ace_t d = ace("+uid:1,c");
    orv_fs_acl_map_v1_perms_to_v2(&d, ORV_FS_OBJ_TYPE_DIR);
    EXPECT_EQ(d.permissions, (orv_acl_permission_t)(ORV_ACL_PERM_c | 0x25004));
    EXPECT_EQ(d.info, ORV_FS_ACE_TYPE_ALLOW | ORV_FS_ACE_FLAG_OI | ORV_FS_ACE_FLAG_CI);

    std::vector<orv_fs_ace_t> v = {ace("+uid:1,rd"), ace("~uid:2,w")};
    // The list only borrows the vector's memory, and the conversion works in place, so the results
    // are read from v.
    orv_fs_ace_a acl = {2, v.data()};
    orv_fs_acl_convert_v1acl_perms_to_v2(&acl, ORV_FS_OBJ_TYPE_FILE);
    EXPECT_EQ(v[0].permissions, 0x1u | 0x20 | 0x52000); /* d only counts for directories */
    EXPECT_EQ(v[0].info, (orv_fs_ace_info_t)ORV_FS_ACE_TYPE_ALLOW);
    EXPECT_EQ(v[1].permissions, 0x4u | 0x24000);
    // A null list is accepted; the check is simply that the call returns.
    orv_fs_acl_convert_v1acl_perms_to_v2(nullptr, ORV_FS_OBJ_TYPE_FILE);
}

TEST_F(FsAcl, EntryTextParses)
{
    struct {
        const char *text;
        orv_status_t status;
        // The canonical form, not an echo of the input: a missing sign prints as +, a leading - as
        // ~, :full: as :all:, and I:none: or a bare I: as no flags part.
        const char *printed; /* when it parses */
    } cases[] = {
        {"uid:0,rwx", ORV_OK, "+uid:0,rwx"},
        {"-uid:0,rwx", ORV_OK, "~uid:0,rwx"},
        {"~uid:0,rwx", ORV_OK, "~uid:0,rwx"},
        {"!gid:3,r", ORV_OK, "!gid:3,r"},
        {"~gid:100,:all:,I:OICI", ORV_OK, "~gid:100,:all:,I:OICI"},
        {"+uid:0,:all:,I:none:", ORV_OK, "+uid:0,:all:"},
        {"+uid:0,:full:", ORV_OK, "+uid:0,:all:"},
        {"+uid:0,:none:", ORV_OK, "+uid:0,:none:"},
        {"+uid:0,", ORV_OK, "+uid:0,:none:"},
        {"@uid:5,rR,I:SA", ORV_OK, "@uid:5,rR,I:SA"},
        {"+uid:1,r,I:IDNPOI", ORV_OK, "+uid:1,r,I:OIIDNP"},
        {"+uid:1,r,I:", ORV_OK, "+uid:1,r"},
        {"+uid:0,rwq", ORV_E_ACL_PERMISSION, nullptr},
        {"+uid:0,rw,X:OI", ORV_E_FS_ACE_PARSE, nullptr},
        {"+uid:0,rw,I:OIXX", ORV_E_FS_ACE_BAD_INHERIT, nullptr},
        {"+uid:0,rw,I:OIC", ORV_E_FS_ACE_BAD_INHERIT, nullptr},
        {"+uid:0,rw,I:SA", ORV_E_FS_ACE_PARSE, nullptr},
        {"+uid:0,rw,I:FA", ORV_E_FS_ACE_PARSE, nullptr},
        {"+uid:0", ORV_E_FS_ACE_PARSE, nullptr},
        {"+", ORV_E_FS_ACE_PARSE, nullptr},
        {"", ORV_E_FS_ACE_PARSE, nullptr},
        {"+uid:abc,r", ORV_E_PARSE, nullptr},
    };
    for (const auto &c : cases) {
        orv_fs_ace_t a;
        // The fill leaves info nonzero, so the zero expected after a failure must have been
        // written by the parser.
        memset(&a, 0xcc, sizeof(a));
        EXPECT_EQ(orv_fs_string_to_ace(c.text, &a), c.status) << c.text;
        if (c.printed != nullptr)
            EXPECT_EQ(text_of(a), c.printed) << c.text;
        else
            EXPECT_EQ(a.info, 0u) << c.text; /* info is set only on success */
    }
}

TEST_F(FsAcl, PermissionAndFlagTextEdges)
{
    orv_acl_permission_t p = 0;
    EXPECT_EQ(orv_fs_string_to_acl_permissions("rwZx", &p), ORV_E_ACL_PERMISSION);
    EXPECT_EQ(p, 0x5u); /* the letters before the bad one */
    // A repeated letter is harmless and the comma ends the permissions: x would add 0x2, yet the
    // result is 0x1.
    EXPECT_EQ(orv_fs_string_to_acl_permissions("rr,x", &p), ORV_OK);
    EXPECT_EQ(p, 0x1u);
    EXPECT_EQ(orv_fs_string_to_acl_permissions(":all:junk", &p), ORV_OK);
    // Bits 0 to 9 and 12 to 21. Bits 10 and 11 belong to no letter, which is why 0x400 prints as
    // :none: below and adding 0xC00 still prints :all:.
    EXPECT_EQ(p, 0x3FF3FFu);
    EXPECT_EQ(orv_fs_string_to_acl_permissions(nullptr, &p), ORV_E_INVAL);

    struct {
        orv_acl_permission_t perms;
        // The length told to the call, terminator included, not the real size of buf. Three places
        // for 0x7 leave room for two letters, hence rw.
        int len;
        orv_status_t status;
        const char *text;
    } perms[] = {
        {0x3FF3FF, 16, ORV_OK, ":all:"},
        {0x3, 16, ORV_OK, "rx"},
        {0x400, 16, ORV_OK, ":none:"},
        {0x3FF3FF | 0xC00, 16, ORV_OK, ":all:"},
        {0x200000 | 0x1, 16, ORV_OK, "rH"},
        {0x7, 3, ORV_E_BUF_TOO_SMALL, "rw"},
        {0x3FF3FF, 4, ORV_E_BUF_TOO_SMALL, ":al"},
        {0, 1, ORV_E_BUF_TOO_SMALL, ""},
    };
    for (const auto &c : perms) {
        char buf[32];
        EXPECT_EQ(orv_fs_acl_permissions_to_string(c.perms, buf, c.len), c.status) << std::hex << c.perms;
        EXPECT_STREQ(buf, c.text);
    }
    char buf[32];
    // With no place even for the terminator the length itself is invalid, unlike length 1, which
    // yields an empty string and ORV_E_BUF_TOO_SMALL.
    EXPECT_EQ(orv_fs_acl_permissions_to_string(1, buf, 0), ORV_E_INVAL);

    struct {
        // The low byte holds the entry kind and is not printed, so 0x0003 gives empty text. 0xBF00
        // sets the seven known flags; 0x4100 contains 0x4000, which is not among them, and is
        // refused.
        orv_fs_ace_info_t info;
        int len;
        orv_status_t status;
        const char *text;
    } flags[] = {
        {ORV_FS_ACE_FLAG_OI | ORV_FS_ACE_FLAG_CI | ORV_FS_ACE_FLAG_ID | 1, 32, ORV_OK, "I:OICIID"},
        {0x0003, 32, ORV_OK, ""},
        {0xBF00, 32, ORV_OK, "I:OICIIOIDNPSAFA"},
        {0x4100, 32, ORV_E_FS_ACE_BAD_INHERIT, ""},
        {ORV_FS_ACE_FLAG_OI | ORV_FS_ACE_FLAG_CI, 5, ORV_E_BUF_TOO_SMALL, "I:OI"},
        {ORV_FS_ACE_FLAG_OI, 2, ORV_E_BUF_TOO_SMALL, ""},
    };
    for (const auto &c : flags) {
        // The fill makes the rows with empty text pass only if the call writes a terminator.
        memset(buf, 'x', sizeof(buf));
        EXPECT_EQ(orv_fs_acl_inheritance_to_string(c.info, buf, c.len), c.status) << std::hex << c.info;
        EXPECT_STREQ(buf, c.text);
    }
}

TEST_F(FsAcl, EntryPrintingKindsAndShortBuffers)
{
    orv_fs_ace_t a = ace("+uid:12,rw,I:OI");
    char buf[64];
    for (orv_fs_ace_info_t kind : {0, 5, 255}) {
        orv_fs_ace_t k = a;
        // Overwrites the whole info word, flags included. An unprintable kind still returns ORV_OK
        // and is shown as a word instead of an entry.
        k.info = kind;
        EXPECT_EQ(orv_fs_ace_to_string(&k, buf, sizeof(buf)), ORV_OK);
        EXPECT_STREQ(buf, kind == 0 ? "invalid" : "unknown");
    }
    /* Every cut leaves a terminated prefix made of whole pieces. */
    const std::string full = "+uid:12,rw,I:OI";
    // The text has 15 characters and needs 16 places with its terminator, so even the last length
    // tried, 15, is too small.
    for (int len = 1; len <= (int)full.size(); len++) {
        memset(buf, 'x', sizeof(buf));
        EXPECT_EQ(orv_fs_ace_to_string(&a, buf, len), ORV_E_BUF_TOO_SMALL) << len;
        EXPECT_EQ(full.compare(0, strlen(buf), buf), 0) << buf;
        EXPECT_LT((int)strlen(buf), len);
    }
    EXPECT_STREQ(orv_fs_ace_to_string_simple(&a, buf, sizeof(buf)), "+uid:12,rw,I:OI");
    // This form returns text instead of a status: the entry if it fits, otherwise an error
    // message, and a question mark when that does not fit either.
    EXPECT_STREQ(orv_fs_ace_to_string_simple(&a, buf, 8), "?"); /* even the error text does not fit */
    orv_fs_ace_t bad = a;
    bad.identity.type = 9;
    EXPECT_STREQ(orv_fs_ace_to_string_simple(&bad, buf, sizeof(buf)), "ace_to_string:error=0x7 (Invalid argument)");
}

// The conversion is a template over the node type and is used here with a local type that has just
// str and next.
struct strlist_t {
    const char *str;
    strlist_t *next;
};

TEST_F(FsAcl, OptionStringsBecomeAnUnsortedList)
{
    // Built from the tail, since each node needs the address of the one declared before it.
    strlist_t third = {"~uid:3,r", nullptr}, second = {"+uid:2,w,I:OI", &third}, first = {"+uid:1,r", &second};
    // The size of 7 is deliberately stale, so a later size must come from the call.
    orv_fs_ace_a acl = {7, nullptr};
    EXPECT_EQ(orv_fs_getopt_strlist_to_fs_ace_a(&first, "ignored", &acl), ORV_E_NOT_INITTED);
    ASSERT_EQ(orv_fs_common_init(), ORV_OK);
    ASSERT_EQ(orv_fs_getopt_strlist_to_fs_ace_a(&first, nullptr, &acl), ORV_OK);
    ASSERT_EQ(acl.size, 3u);
    EXPECT_EQ(text_of(acl.data[0]), "+uid:1,r");
    EXPECT_EQ(text_of(acl.data[2]), "~uid:3,r"); /* not sorted */
    // The successful conversion allocated the entries, and the caller has to free them.
    orv_fs_ace_a_free(&acl);

    // The node type must be spelled out, because it cannot be deduced from nullptr.
    EXPECT_EQ(orv_fs_getopt_strlist_to_fs_ace_a<strlist_t>(nullptr, nullptr, &acl), ORV_OK);
    EXPECT_EQ(acl.size, 0u);
    EXPECT_EQ(acl.data, nullptr);

    // The nodes are linked by address, so this changes the list behind first. The first entry
    // still parses, but the failure at the second must leave no partial list.
    second.str = "+uid:2,wq";
    EXPECT_EQ(orv_fs_getopt_strlist_to_fs_ace_a(&first, nullptr, &acl), ORV_E_ACL_PERMISSION);
    EXPECT_EQ(acl.size, 0u);
    EXPECT_EQ(acl.data, nullptr);
    orv_fs_common_shutdown();
}

} // namespace
