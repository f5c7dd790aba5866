/*
 * The quota tool's pieces in process: the units, the identity array and
 * how the command line fills it, and the table printed over crafted
 * reply buffers (widths, rounding, the no-limit mark, names).
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "utils/fs/client/orv_quota_tool.h"

namespace {

// The lookup is per kind, which is why "files" is unknown as a capacity and "B" is unknown as a
// file unit. Names that differ from a known one only in case, such as "gb", "GIB" and "kfiles",
// must give null rather than the nearest unit.
TEST(QuotaToolUnits, NamesAreExactAndCaseSensitive)
{
    const struct {
        const char *name;
        bool capacity;
        orv_uint64_t base; /* 0: unknown */
        const char *label;
    } cases[] = {
        {"B", true, 1, "<bytes>"},
        {"KiB", true, 1024, "<KiB>"},
        {"GB", true, 1000000000ull, "<GB>"},
        {"GiB", true, 1ull << 30, "<GiB>"},
        {"EiB", true, 1ull << 60, "<EiB>"},
        {"EB", true, 1000000000000000000ull, "<EB>"},
        {"files", false, 1, "<files>"},
        {"Mfiles", false, 1000000, "<Mfiles>"},
        {"Efiles", false, 1000000000000000000ull, "<Efiles>"},
        {"gb", true, 0, nullptr},
        {"GIB", true, 0, nullptr},
        {"", true, 0, nullptr},
        {"files", true, 0, nullptr},
        {"kfiles", false, 0, nullptr},
        {"B", false, 0, nullptr},
    };
    for (const auto &c : cases) {
        const orv_quota_unit_t *u = c.capacity ? orv_quota_capacity_unit(c.name) : orv_quota_file_unit(c.name);
        // Stops before the field checks, since an expected null has no base or label to read. The
        // opposite mistake, null for a known name, ends the test at the ASSERT below.
        if (c.base == 0) {
            EXPECT_EQ(nullptr, u) << c.name;
            continue;
        }
        ASSERT_NE(nullptr, u) << c.name;
        EXPECT_EQ(c.base, u->base) << c.name;
        EXPECT_STREQ(c.label, u->label) << c.name;
    }
}

// The width is the number of characters the value will take in the table. With base 1 that is the
// digit count; with a larger base it includes the point and two decimals, so zero bytes in GiB
// still needs 4. One byte under 10 GiB must count as 5, because rounding adds a digit that plain
// division would miss. 0x7ffffffffffffffe still prints as a 19-digit number, while the no-limit
// values take the 9 characters of "unlimited" in whatever unit.
TEST(QuotaToolTable, ValueWidths)
{
    const struct {
        orv_uint64_t v, base;
        int width;
    } cases[] = {
        {0, 1, 1},
        {9, 1, 1},
        {10, 1, 2},
        {1610612736ull, 1, 10},
        {1610612736ull, 1ull << 30, 4},     /* rounds to 2: "1.50" */
        {0, 1ull << 30, 4},                 /* "0.00" */
        {10ull << 30, 1ull << 30, 5},       /* "10.00" */
        {(10ull << 30) - 1, 1ull << 30, 5}, /* rounds to 10, prints "10.00" */
        {0x7ffffffffffffffeull, 1, 19},
        {ORV_QUOTA_UNLIMITED, 1, 9},
        {~0ull, 1000, 9},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.width, orv_quota_value_width(c.v, c.base)) << c.v << " / " << c.base;
}

// The tests fill this by position, so the order of the members matters: three byte figures, three
// file figures, then the identity's type and number.
struct entry_values {
    orv_uint64_t used, soft_bytes, hard_bytes, files, soft_files, hard_files;
    orv_identity_type_t type;
    orv_uint32_t id;
};

/* Reply bytes laid out as the kernel copies them. */
std::vector<unsigned char> reply(const std::vector<entry_values> &entries)
{
    // The 0xEE filler leaves visible junk in bytes that no field below writes, so code reading at
    // a wrong offset would not find a harmless zero.
    std::vector<unsigned char> buf(entries.size() * ORV_QUOTA_ENTRY_BYTES, 0xEE);
    for (size_t i = 0; i < entries.size(); i++) {
        unsigned char *e = buf.data() + i * ORV_QUOTA_ENTRY_BYTES;
        const entry_values &v = entries[i];
        // Each value is paired with its offset in the entry and copied with memcpy, because a byte
        // buffer promises no alignment for 64-bit access.
        const std::pair<size_t, orv_uint64_t> fields[] = {
            {ORV_QUOTA_ENTRY_BYTES_USED, v.used},   {ORV_QUOTA_ENTRY_SOFT_BYTES, v.soft_bytes},
            {ORV_QUOTA_ENTRY_HARD_BYTES, v.hard_bytes}, {ORV_QUOTA_ENTRY_FILES_OWNED, v.files},
            {ORV_QUOTA_ENTRY_SOFT_FILES, v.soft_files}, {ORV_QUOTA_ENTRY_HARD_FILES, v.hard_files},
        };
        for (const auto &f : fields)
            memcpy(e + f.first, &f.second, sizeof(f.second));
        // Zeroed first so that the parts of the identity beyond the type and number are defined.
        // The number goes in through u.uid for each type, groups and security identifiers
        // included.
        orv_identity_t id{};
        id.type = v.type;
        id.u.uid = v.id;
        memcpy(e + ORV_QUOTA_ENTRY_IDENTITY, &id, sizeof(id));
    }
    return buf;
}

// The byte length comes from the buffer while the count is the caller's, so a test can make the
// two disagree. Both unit names must be known ones, since the lookups' results are passed on
// unchecked.
std::string table(const std::vector<unsigned char> &buf, orv_uint32_t count, const char *path, const char *cap,
                  const char *files = "files")
{
    char *text = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&text, &len);
    orv_quota_print_table(out, buf.data(), buf.size(), count, path, orv_quota_capacity_unit(cap),
                          orv_quota_file_unit(files));
    // The stream must be closed before text and len are read: open_memstream only settles them on
    // a flush or close. The buffer then belongs to the caller, hence the free after the copy.
    fclose(out);
    std::string s(text, len);
    free(text);
    return s;
}

/* A user id with no password entry, so no name follows it. */
constexpr orv_uint32_t NAMELESS = 3999999;

// Both ORV_QUOTA_UNLIMITED and all ones print as "unlimited", whose 9 characters outgrow the 6 of
// "<soft>" and "<hard>" and push those headings right. The soft file limit of 10 stays within its
// heading, so that column keeps its width.
TEST(QuotaToolTable, GibRoundsAndUnlimitedWidensItsColumn)
{
    const auto buf = reply({{1610612736ull, ORV_QUOTA_UNLIMITED, ~0ull, 3, 10, ORV_QUOTA_UNLIMITED,
                             ORV_IDENTITY_TYPE_UID, NAMELESS}});
    EXPECT_EQ("\n  <GiB>    <soft>    <hard> : <files> <soft>    <hard> : <path to volume> <orv_identity(name)>\n"
              "   1.50 unlimited unlimited :       3     10 unlimited : /orvfs/vol1 uid:3999999\n",
              table(buf, 1, "/orvfs/vol1", "GiB"));
}

TEST(QuotaToolTable, ColumnsTakeTheWidestEntry)
{
    /* Bytes exact; the second entry's figures widen every column; a path
     * longer than the heading pushes it right. */
    const auto buf = reply({{1610612736ull, 5, 6, 0, 0, 0, ORV_IDENTITY_TYPE_UID, NAMELESS},
                            {7, 12345678, 1234567, 123456789, 1234567, 7, ORV_IDENTITY_TYPE_UNKNOWN, 0}});
    // This path has 23 characters against the heading's 16, so 7 blanks of padding precede the
    // heading. The other columns take the larger of heading and figures: 10 digits of used bytes
    // beat "<bytes>", while the one-digit hard file limits leave "<hard>" at 6.
    const std::string path = "/orvfs/a/very/long/path";
    EXPECT_EQ("\n     <bytes>   <soft>  <hard> :   <files>  <soft> <hard> :        <path to volume> "
              "<orv_identity(name)>\n"
              "  1610612736        5       6 :         0       0      0 : " + path + " uid:3999999\n"
              "           7 12345678 1234567 : 123456789 1234567      7 : " + path + " unknown:null\n",
              table(buf, 2, path.c_str(), "B"));
}

TEST(QuotaToolTable, UsersAndGroupsCarryTheirNames)
{
    const struct passwd *root = getpwuid(0);
    if (root == nullptr)
        GTEST_SKIP() << "no password entry for uid 0";
    // Both entries carry the number 0 and differ only in type, so a name after the second could
    // only come from a lookup that ignored the type.
    const auto buf = reply({{0, 0, 0, 0, 0, 0, ORV_IDENTITY_TYPE_UID, 0},
                            {0, 0, 0, 0, 0, 0, ORV_IDENTITY_TYPE_ORV_UID, 0}});
    const std::string t = table(buf, 2, "/p", "GB");
    EXPECT_NE(std::string::npos, t.find(" : /p uid:0(" + std::string(root->pw_name) + ")\n")) << t;
    /* Only Unix users and groups are looked up. */
    EXPECT_EQ(std::string::npos, t.find("orv_uid:0(")) << t;
}

TEST(QuotaToolTable, OnlyWholeEntriesOfTheBufferArePrinted)
{
    auto buf = reply({{1, 2, 3, 4, 5, 6, ORV_IDENTITY_TYPE_UID, NAMELESS},
                      {7, 8, 9, 10, 11, 12, ORV_IDENTITY_TYPE_UID, NAMELESS}});
    // Dropping one byte makes the second entry incomplete, so only the first may be printed. Its
    // used figure of 1 must show, and the second's hard file limit of 12 must not.
    buf.resize(buf.size() - 1);
    /* The count claims more than the bytes hold. */
    const std::string t = table(buf, 100000, "/p", "B");
    EXPECT_NE(std::string::npos, t.find(" 1 ")) << t;
    EXPECT_EQ(std::string::npos, t.find(" 12 ")) << t;
    /* The blank line, the header and one line. */
    EXPECT_EQ(3, std::count(t.begin(), t.end(), '\n')) << t;
}

TEST(QuotaToolTable, DamagedIdentitiesStillPrint)
{
    /* A reply's identity is not trusted: an unknown type, a security
     * identifier claiming 255 parts, and all ones. */
    auto buf = reply({{0, 0, 0, 0, 0, 0, 99, 1}, {0, 0, 0, 0, 0, 0, ORV_IDENTITY_TYPE_USER_SID, 0},
                      {0, 0, 0, 0, 0, 0, ORV_IDENTITY_TYPE_GROUP_SID, 0}});
    // Patches the second entry, one whole entry past the start of the buffer.
    buf[ORV_QUOTA_ENTRY_BYTES + ORV_QUOTA_ENTRY_IDENTITY + 9] = 255; /* num_auths */
    // Overwrites 44 bytes of the third entry's identity from its fifth byte on; the four bytes
    // before them stay as reply() wrote them.
    memset(buf.data() + 2 * ORV_QUOTA_ENTRY_BYTES + ORV_QUOTA_ENTRY_IDENTITY + 4, 0xff, 44);
    const std::string t = table(buf, 3, "/p", "GB");
    // A blank line, the header and three entries: a damaged identity neither drops its line nor
    // adds a line break.
    EXPECT_EQ(5, std::count(t.begin(), t.end(), '\n')) << t;
}

/* ---- identities ---- */

orv_identity_t uid(orv_uint32_t n)
{
    orv_identity_t id{};
    id.type = ORV_IDENTITY_TYPE_UID;
    id.u.uid = n;
    return id;
}

TEST(QuotaToolIdentities, TheArrayGrowsAndRefusesDuplicates)
{
    // A zeroed structure is a valid empty array; the first insert allocates.
    orv_quota_ident_array_t a{};
    for (orv_uint32_t i = 0; i < 9; i++) {
        const orv_identity_t id = uid(i);
        ASSERT_EQ(ORV_OK, orv_quota_ident_insert(&a, &id, ORV_QUOTA_LIST_UID, nullptr));
    }
    // Nine entries no longer fit in eight slots, so this checks that the array has grown, with
    // spare room beyond the valid count.
    EXPECT_EQ(16u, a.ident_array_size);
    const orv_identity_t again = uid(4);
    EXPECT_EQ(ORV_E_EXISTS, orv_quota_ident_insert(&a, &again, ORV_QUOTA_LIST_UID, "4"));
    // The same number under another type is a different identity, so gid 4 goes in beside uid 4.
    orv_identity_t group = uid(4);
    group.type = ORV_IDENTITY_TYPE_GID;
    EXPECT_EQ(ORV_OK, orv_quota_ident_insert(&a, &group, ORV_QUOTA_LIST_GID, "4"));
    ASSERT_EQ(10u, a.ident_array_num_valid);
    // Growth must keep the earlier entries and their order, and the refused duplicate must not
    // have disturbed them.
    for (orv_uint32_t i = 0; i < 9; i++)
        EXPECT_EQ(i, a.ident_array[i].identity.u.uid);
    EXPECT_EQ(ORV_IDENTITY_TYPE_GID, a.ident_array[9].identity.type);
    // An identity of unknown type is refused and leaves the valid count at 10.
    orv_identity_t bad{};
    bad.type = 99;
    EXPECT_NE(ORV_OK, orv_quota_ident_insert(&a, &bad, ORV_QUOTA_LIST_ORV_ID, nullptr));
    EXPECT_EQ(10u, a.ident_array_num_valid);
    orv_quota_ident_array_free(&a);
}

std::vector<gid_t> fake_groups;
bool fake_groups_fail = false;
// Follows the getgroups convention: size 0 only asks for the count, and a second call with room
// fetches the list. At most size entries are written.
int fake_getgroups(int size, gid_t *list)
{
    if (fake_groups_fail)
        return -1;
    if (size == 0)
        return (int)fake_groups.size();
    for (size_t i = 0; i < fake_groups.size() && (int)i < size; i++)
        list[i] = fake_groups[i];
    return (int)fake_groups.size();
}

orv_getopt_strlist_t *strlist(const std::vector<std::string> &words)
{
    // No words leave the list null, which is how build() passes an option that was not given.
    orv_getopt_strlist_t *l = nullptr;
    for (const std::string &w : words)
        orv_getopt_strlist_accum(&l, const_cast<char *>(w.c_str()));
    return l;
}

// Holds copies of the identities, each with its list type, so they can be checked after build()
// has freed the array.
struct built {
    orv_status_t rc;
    int errors;
    std::string out;
    std::vector<std::pair<orv_identity_t, orv_uint32_t>> idents;
};

built build(int all, int group_quota, const std::vector<std::string> &uids, const std::vector<std::string> &gids,
            const std::vector<std::string> &orv_ids)
{
    orv_quota_request_t req{all, group_quota, strlist(uids), strlist(gids), strlist(orv_ids)};
    orv_quota_ident_array_t a{};
    built b{};
    // The hook is global, so it is replaced only around the call and the real getgroups is put
    // back before anything else runs. Standard output is captured over the same stretch, as the
    // messages are part of the result.
    orv_quota_getgroups = fake_getgroups;
    testing::internal::CaptureStdout();
    b.rc = orv_quota_build_identities("orv_quota", &req, &a, &b.errors);
    b.out = testing::internal::GetCapturedStdout();
    orv_quota_getgroups = ::getgroups;
    // The entries have to be copied out before the array is freed.
    for (orv_uint32_t i = 0; i < a.ident_array_num_valid; i++)
        b.idents.push_back({a.ident_array[i].identity, a.ident_array[i].list_type});
    orv_quota_ident_array_free(&a);
    orv_getopt_strlist_release(&req.uids);
    orv_getopt_strlist_release(&req.gids);
    orv_getopt_strlist_release(&req.orv_ids);
    return b;
}

TEST(QuotaToolIdentities, TheCommandLineFillsTheArray)
{
    // Group 7 appears twice so that the -G case proves repeats are dropped quietly: 7, 100 and 8
    // remain, in first-seen order, with no error counted.
    fake_groups = {7, 100, 7, 8};
    fake_groups_fail = false;
    // Where uid 0 is not called "root" the case falls back to giving "0" twice, which still tests
    // that one identity remains.
    const bool root_named = getpwuid(0) != nullptr && strcmp(getpwuid(0)->pw_name, "root") == 0;
    const struct {
        const char *what;
        int all, group_quota;
        std::vector<std::string> uids, gids, orv_ids;
        /* type, id, list type */
        std::vector<std::array<orv_uint32_t, 3>> want;
        int errors;
        // Null means the output is not checked, not that nothing was printed.
        const char *printed; /* a text the run prints, or null */
    } cases[] = {
        {"nothing asked: the caller", 0, 0, {}, {}, {}, {{1, (orv_uint32_t)getuid(), 1}}, 0, nullptr},
        {"0 and root are one", 0, 0, {"0", root_named ? "root" : "0"}, {}, {}, {{1, 0, 1}}, 0, nullptr},
        {"all overrides", 1, 1, {"500"}, {"100"}, {"u:root"}, {{0, 0, 3}}, 0, nullptr},
        {"-G drops -g", 0, 1, {}, {"100"}, {}, {{4, 7, 2}, {4, 100, 2}, {4, 8, 2}}, 0,
         "Warning: Using -G overrides -g.  Continuing...\n"},
        {"uids, gids, identity texts in order", 0, 0, {"0x10", "017"}, {"5"}, {"gid:9", "uid:16"},
         {{1, 16, 1}, {1, 15, 1}, {4, 5, 2}, {4, 9, 0}}, 0, nullptr},
        {"a bad identity text counts", 0, 0, {}, {}, {"uid:x"}, {}, 1,
         "error: Failed to parse identity:uid:x.  Error: "},
        {"an unknown name, a number too large or not whole does not count", 0, 0, {"no_such_user_q155", "12x"},
         {"4294967296"}, {}, {}, 0,
         "error: Failed to translate UID:no_such_user_q155 to a orv_identity.  Error:"},
    };
    // In the mixed case "0x10" is read as hexadecimal 16 and "017" as octal 15, so the later
    // "uid:16" is a duplicate and vanishes. The id 4294967296 is 2^32, one more than 32 bits hold,
    // so it is skipped with the run still succeeding.
    for (const auto &c : cases) {
        const built b = build(c.all, c.group_quota, c.uids, c.gids, c.orv_ids);
        EXPECT_EQ(ORV_OK, b.rc) << c.what;
        EXPECT_EQ(c.errors, b.errors) << c.what << "\n" << b.out;
        // Must be an ASSERT, because the loop below indexes both lists by the expected size.
        ASSERT_EQ(c.want.size(), b.idents.size()) << c.what << "\n" << b.out;
        for (size_t i = 0; i < c.want.size(); i++) {
            EXPECT_EQ(c.want[i][0], b.idents[i].first.type) << c.what << " " << i;
            EXPECT_EQ(c.want[i][1], b.idents[i].first.u.uid) << c.what << " " << i;
            EXPECT_EQ(c.want[i][2], b.idents[i].second) << c.what << " " << i;
        }
        if (c.printed != nullptr) {
            EXPECT_NE(std::string::npos, b.out.find(c.printed)) << c.what << "\n" << b.out;
        }
    }
}

TEST(QuotaToolIdentities, GroupsThatCannotBeHadEndTheRun)
{
    fake_groups_fail = true;
    // A valid uid is asked for as well, to show that a failed group lookup leaves no identities at
    // all rather than a partial list.
    const built b = build(0, 1, {"0"}, {}, {});
    // Cleared before the checks, so that the lookup in the second half of this test succeeds.
    fake_groups_fail = false;
    EXPECT_NE(ORV_OK, b.rc);
    EXPECT_EQ(1, b.errors);
    EXPECT_TRUE(b.idents.empty());
    EXPECT_EQ("error: Failed to determine the number of default groups.  Exiting...\n", b.out);
    /* No supplementary group at all is no failure. */
    fake_groups = {};
    // Having no groups leaves the array empty; it does not fall back to the caller's uid as a
    // request with no options does.
    const built none = build(0, 1, {}, {}, {});
    EXPECT_EQ(ORV_OK, none.rc);
    EXPECT_EQ(0, none.errors);
    EXPECT_TRUE(none.idents.empty());
}

} // namespace
