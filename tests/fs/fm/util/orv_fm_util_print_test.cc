/* The object and directory printers' lines for records with and without
 * their groups and attributes. */
#include <gtest/gtest.h>

#include "fs/fm/util/orv_fm_util_print.h"
#include "tests/fs/fm/util/orv_fm_util_fake.h"
#include "tests/support/orv_test_log.h"

namespace orv_fm_util_print_test {

using namespace orv_fm_util_test;

// Each test builds its input in memory, prints it while the log is captured, and checks the text.
// record() makes an object and printed() gives back what the object printer wrote for it.
class FmUtilPrint : public realm_fixture {
protected:

    /* A record holding o's answer set as it is (no checks). */
    static orv_fm_util_obj_t *record(const object &o)
    {
        // The caller owns the record and gives it back with orv_fm_util_obj_put(), or hands it to
        // a directory. The check below is an EXPECT because gtest's fatal assertions can stand
        // only in functions that return void.
        orv_fm_util_obj_t *rec = nullptr;
        EXPECT_EQ(ORV_OK, orv_fm_util_obj_get(&rec));
        fill_set(o, &rec->attr_set);
        return rec;
    }
    static std::string printed(const orv_fm_util_obj_t *rec)
    {
        // The capture must exist before the print call. The returned string is built before the
        // capture goes out of scope, so the text outlives it.
        orv_test_log_capture log;
        orv_fm_util_obj_print(rec);
        return log.out();
    }
};

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }
size_t count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    // The search goes on one character after the last hit, so overlapping matches count too: "aa"
    // is found twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

TEST_F(FmUtilPrint, ObjectLinesFollowTheGroupsAndValidBits)
{
    object file;
    file.id = {0x0200000000000031ull, 9, 5};
    file.common_clear = 1u << 15; /* SEC_CAP_VER */
    // The three other objects are copies taken after the bit was cleared, so each of them has
    // sec_cap_ver missing as well. That one line is part of the counts below: 1 + 3 for the
    // directory, 1 + 2 for the device, and 1 alone for type 9.
    object dir = file;
    dir.obj_type = 1;
    object odd = file;
    odd.obj_type = 9;
    object dev = file;
    dev.obj_type = 4;
    struct {
        const char *what;
        object o;
        std::vector<std::string> present;
        std::vector<std::string> absent;
        size_t not_set;
    } const cases[] = {
        {"file", file,
         {"Object ", "  sec_cap_ver           [not set]\n", "  obj_type              0x2 (FILE)\n",
          "  length                0\n", "  acl_version           1\n", "  Object has zero-length parent list\n",
          "  Object has zero-length ACL\n"},
         {"dir_version", "dev_major"},
         1},
        {"directory without fs_dir", dir,
         {"Directory ", "  dir_version           [not set]\n", "  agg_type_files        [not set]\n",
          "  agg_layout_info_files [not set]\n"},
         {"dev_major"},
         4},
        {"type 9", odd, {"  obj_type              0x9 (BOGUS)\n"}, {}, 1},
        {"device without fs_dev", dev,
         {"  dev_major             [not set]\n", "  dev_minor             [not set]\n"}, {"dir_version"}, 3},
    };
    for (const auto &c : cases) {
        orv_fm_util_obj_t *rec = record(c.o);
        const std::string out = printed(rec);
        for (const std::string &p : c.present)
            EXPECT_TRUE(has(out, p)) << c.what << ": " << p << "\n" << out;
        for (const std::string &a : c.absent)
            EXPECT_FALSE(has(out, a)) << c.what << ": " << a;
        // The exact count catches a "[not set]" line that the present list doesn't name, for
        // example a field that lost its valid bit by mistake.
        EXPECT_EQ(c.not_set, count(out, "[not set]")) << c.what << "\n" << out;
        orv_fm_util_obj_put(rec);
    }
    // A null record gives no output at all, not even a heading.
    EXPECT_EQ("", printed(nullptr));
}

TEST_F(FmUtilPrint, DirectoryOfAnUnknownVersionPrintsOnlyItsHeader)
{
    object o;
    o.id = {0x0200000000000031ull, 7, 5};
    o.obj_type = 1;
    o.fs_dir = true;
    o.dir_version = 2;
    orv_fm_util_dir_t *d = nullptr;
    ASSERT_EQ(ORV_OK, orv_fm_util_dir_get(&d));
    // The record now goes with d: it gets no put of its own, and the orv_fm_util_dir_put() at the
    // end is the one release.
    d->obj = record(o);
    // The version stands in two places, the object's attribute (o.dir_version) and the directory's
    // header. Both are set to 2 because the printer shows each on its own line.
    d->header.v1.version = 2;
    d->header.v1.header_len = 8;
    // One entry is attached on purpose. Without it the missing "Directory entries" text could come
    // from an empty list and not from the unknown version.
    ASSERT_EQ(ORV_OK, orv_fm_util_dir_ent_get(&d->ents, 1));
    orv_test_log_capture log;
    orv_fm_util_dir_util_print_dir(d);
    const std::string out = log.out();
    EXPECT_TRUE(has(out, "  dir_version           2 (BOGUS)\n")) << out;
    EXPECT_TRUE(has(out, "  header.v1.version     2\n  header.v1.header_len  8\n  Directory version 2 unknown\n"))
        << out;
    EXPECT_FALSE(has(out, "Directory entries")) << out;
    EXPECT_FALSE(has(out, "type           =")) << out;
    orv_fm_util_dir_put(d);
}

TEST_F(FmUtilPrint, EntriesAreIndentedByAtMostThirtyOneBlanks)
{
    orv_fm_util_dir_ent_t *e = nullptr;
    // Two entries come as one chain, the second reached through e->next. Only the second gets a
    // name below, and its labels are expected with wider padding than the first one's.
    ASSERT_EQ(ORV_OK, orv_fm_util_dir_ent_get(&e, 2));
    e->ent.type = (orv_fs_dir_ent_type_t)6;
    e->ent.ent_len = 96;
    e->next->ent.type = (orv_fs_dir_ent_type_t)8;
    ASSERT_EQ(ORV_OK, orv_fm_util_dir_ent_name_alloc(e->next, 4));
    e->next->ent_name[0] = 5;
    e->next->ent_name[1] = 's';
    orv_test_log_capture log;
    // 40 blanks are asked for and 31 are expected, so the indent is cut at its limit.
    orv_fm_util_dir_util_print_ents(e, 40);
    const std::string out = log.out();
    const std::string blanks(31, ' ');
    // The first entry's line may follow a newline or open the whole output; rfind() with position
    // 0 matches only at the start.
    EXPECT_TRUE(has(out, "\n" + blanks + "type       = 0x6 (NONE)\n") || out.rfind(blanks + "type       = 0x6", 0) == 0)
        << out;
    EXPECT_FALSE(has(out, std::string(32, ' ') + "type")) << out;
    EXPECT_TRUE(has(out, "\n\n" + blanks + "type           = 0x8 (SOCKET)\n")) << "one blank line between entries\n"
                                                                             << out;
    EXPECT_TRUE(has(out, blanks + "ent_len    = 96\n")) << out;
    // Text that ends in "x\n" has 'x' as its last character but one, while a trailing blank line
    // would have '\n' there. Empty output is mapped to '\n' so that it fails the check without
    // being indexed.
    EXPECT_NE('\n', out.empty() ? '\n' : out[out.size() - 2]) << "no blank line after the last";
    orv_fm_util_dir_ent_list_put(e);
}

} // namespace orv_fm_util_print_test
