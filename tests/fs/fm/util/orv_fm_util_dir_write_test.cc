/*
 * Directory write and directory check over stand-ins of the read
 * capability and storage access (directories read from their bytes), the
 * storage manager and storage access's write (the image and attributes
 * sent), and the file manager's dir_check (a verdict per directory,
 * redirects scripted).
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fs/fm/util/orv_fm_util_dir_write.h"
#include "fs/fm/util/orv_fm_util_path_ops.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "tests/fs/fm/util/orv_fm_util_fake.h"
#include "tests/fs/fm/util/orv_fm_util_writes_fake.h"

namespace orv_fm_util_dir_write_test {

using orv_fm_util_test::answer;
using orv_fm_util_test::dir_bytes;
using orv_fm_util_test::fake;
using orv_fm_util_test::object;
using orv_fm_util_test::script_queue;

constexpr orv_uint64_t DEV = 0x0200000000000031ull;
// Bit 3 of the attribute mask, which says whether a setattr carries the object's length.
constexpr orv_stor_attr_mask_t RSRC_LENGTH = 1u << 3;

/* The file manager's verdicts: not okay (with transient) by object id. */
struct checks {
    // Used up before not_okay is consulted. An entry with an error ends the call with that status
    // and names a manager, as a redirect does; an ORV_OK entry sets the manager and goes on to the
    // verdict.
    script_queue<answer> script;
    // Being in the map is what makes a directory not okay; the second flag of the pair marks the
    // verdict as transient only.
    std::map<orv_uint64_t, std::pair<bool, bool>> not_okay;
    std::vector<std::pair<orv_uint64_t, orv_mgr_id_t>> asked; /* directory, manager */
};
// The call table holds plain function pointers without a context argument, so f_dir_check reaches
// the running test's checks through this. SetUp sets it and TearDown clears it, as c ends with the
// fixture.
checks *current = nullptr;

orv_status_t f_dir_check(orv_sec_creds_t *, orv_timespec_t *, orv_fm_dir_check_args_t *a, orv_fm_dir_check_res_t *r)
{
    // Recorded before the script is looked at, so redirected calls count as well.
    current->asked.push_back({a->dir_id.obj_id, a->target_mgr});
    if (!current->script.empty()) {
        answer s = current->script.front();
        current->script.pop_front();
        r->mgr_id = s.mgr;
        if (s.st != ORV_OK)
            return s.st;
    }
    auto it = current->not_okay.find(a->dir_id.obj_id);
    r->dir_ok = it == current->not_okay.end() ? 1 : 0;
    r->transient_only = it != current->not_okay.end() && it->second.second ? 1 : 0;
    return ORV_OK;
}
// Replaces dir_check alone; the other calls are null because these tests are not meant to reach
// them.
constexpr orv_fm_util_path_ops_calls_t check_calls = {nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, f_dir_check};

// Owns one directory record, dir, which record() replaces and TearDown releases. Reads go to f,
// while w collects what a write would have sent: attributes, capability requests and images.
class FmUtilDirWrite : public orv_fm_util_test::path_fixture {
protected:
    fake f;
    orv_fm_util_test::writes w;
    checks c;
    orv_fm_util_dir_t *dir = nullptr;

    void SetUp() override
    {
        path_fixture::SetUp();
        current = &c;
        orv_fm_util_path_ops_set_calls(&check_calls);
    }
    void TearDown() override
    {
        orv_fm_util_dir_put(dir);
        // Null takes the test's table out again, so later tests do not call into a checks object
        // that is gone.
        orv_fm_util_path_ops_set_calls(nullptr);
        current = nullptr;
        path_fixture::TearDown();
    }
    static orv_stor_obj_id_t id(orv_uint64_t n) { return {DEV, n, 9}; }
    void add_dir(orv_uint64_t n, const dir_bytes &b)
    {
        object o;
        o.id = id(n);
        o.obj_type = 1;
        o.fs_dir = true;
        o.bytes = b.b;
        f.add(o);
    }
    /* A record of directory n of the given length attribute, with entries
     * of (real_length, name buffer length, name). */
    struct ent_spec {
        // Becomes both the entry's real_length and, cut to 32 bits, its ent_len; it covers the 96
        // fixed bytes and the name part.
        orv_uint64_t real_length;
        // Size of the name buffer, independent of real_length so that a test can make it shorter
        // or longer than the name part. The name is copied up to this size; 0 means no buffer.
        orv_uint32_t alloc;
        std::string name;
    };
    // Builds the record by hand instead of parsing one, which allows lengths the parser would
    // refuse. The ASSERTs leave this helper alone, not the calling test. Calling it again releases
    // the previous record first.
    void record(orv_uint64_t n, orv_uint64_t length, const std::vector<ent_spec> &ents, orv_uint16_t version = 1)
    {
        orv_fm_util_dir_put(dir);
        ASSERT_EQ(ORV_OK, orv_fm_util_dir_get(&dir));
        ASSERT_EQ(ORV_OK, orv_fm_util_obj_get(&dir->obj));
        object o;
        o.id = id(n);
        o.obj_type = 1;
        o.fs_dir = true;
        // The version goes into the object's attributes; the header below stays at 1. A test with
        // version 2 thus exercises the check of the attributes.
        o.dir_version = version;
        f.add(o);
        orv_fm_util_test::fill_set(o, &dir->obj->attr_set);
        // Must follow fill_set, which fills the attributes from o, an object without bytes. The
        // length is thus whatever the test says, such as 4096.
        dir->obj->attr_set.u.obj.common.v1->rsrc_length = length;
        dir->header.v1.version = 1;
        dir->header.v1.header_len = 8;
        orv_fm_util_dir_ent_t **tail = &dir->ents;
        for (const ent_spec &s : ents) {
            orv_fm_util_dir_ent_t *e = nullptr;
            ASSERT_EQ(ORV_OK, orv_fm_util_dir_ent_get(&e, 1));
            e->ent.ent_len = (orv_uint32_t)s.real_length;
            e->ent.type = (orv_fs_dir_ent_type_t)2;
            e->ent.name_len = (orv_uint16_t)s.name.size();
            e->real_length = s.real_length;
            ASSERT_EQ(ORV_OK, orv_fm_util_dir_ent_name_alloc(e, s.alloc));
            if (s.alloc != 0)
                memcpy(e->ent_name, s.name.data(), std::min<size_t>(s.alloc, s.name.size()));
            *tail = e;
            // Always the address of the last next pointer, so entries keep the order of the list
            // given.
            tail = &e->next;
        }
    }
    orv_stor_attr_mask_t valid() const { return dir->obj->attr_set.u.obj.common.v1->valid_attrs; }
    orv_uint64_t length() const { return dir->obj->attr_set.u.obj.common.v1->rsrc_length; }
};

// The length bit is set in what is sent but must not stay in the record, whose mask is compared
// before and after. The record's length does follow the truncation and becomes 0.
TEST_F(FmUtilDirWrite, TruncationSendsLengthZeroAndTheRecordKeepsItsMask)
{
    record(50, 4096, {});
    const orv_stor_attr_mask_t before = valid();
    ASSERT_EQ(ORV_OK, fm_util_dir_util_dir_write(dir, nullptr, ORV_FM_UTIL_DIR_WRITE_TRUNCATE));
    ASSERT_EQ(1u, w.setattrs.size());
    EXPECT_NE(0u, w.setattrs[0].common_valid & RSRC_LENGTH);
    EXPECT_EQ(0u, w.setattrs[0].rsrc_length);
    EXPECT_EQ(before, valid());
    EXPECT_EQ(0u, length());
    /* The write capabilities cover the old length; one 8-byte object. */
    ASSERT_EQ(1u, w.get_caps.size());
    // The range is that of the object before truncation, 4096, and not the 8 bytes of the new
    // image, which is a bare header.
    EXPECT_EQ(4096u, w.get_caps[0].length);
    EXPECT_EQ(1, w.get_caps[0].share_mode);
    ASSERT_EQ(1u, w.written.size());
    ASSERT_EQ(8u, w.written[0].size());
    EXPECT_EQ(0u, w.write_offsets[0]);
    orv_fs_dir_header_v1_t h{};
    orv_fs_dir_header_v1_t_unmarshall(w.written[0].data(), &h);
    EXPECT_EQ(1u, h.version);

    /* Without the flag the length is not sent. */
    record(50, 4096, {});
    ASSERT_EQ(ORV_OK, fm_util_dir_util_dir_write(dir, nullptr, 0));
    // Attributes are still sent without the flag, just not the length. back() is used because the
    // entry of the first write is still in the list.
    EXPECT_EQ(0u, w.setattrs.back().common_valid & RSRC_LENGTH);
    EXPECT_EQ(before, valid());
    EXPECT_EQ(4096u, length());
}

TEST_F(FmUtilDirWrite, EntriesTakeTheirRealLengthWithShortNamesPadded)
{
    // The first entry has 16 bytes of name part but a 4-byte buffer, so "abcd" and 12 zeros are
    // expected. The second has 8 bytes of name part and a 16-byte buffer, of which the first 8 are
    // written. With the header the image is 8 + 112 + 104 = 224 bytes.
    record(50, 0, {{96 + 16, 4, "abcdefgh"}, {96 + 8, 16, "xy"}});
    ASSERT_EQ(ORV_OK, fm_util_dir_util_dir_write(dir, nullptr, 0));
    ASSERT_EQ(1u, w.written.size());
    const std::vector<orv_uint8_t> &img = w.written[0];
    ASSERT_EQ(8u + 112u + 104u, img.size());
    orv_fs_dir_ent_v1_t e{};
    orv_fs_dir_ent_v1_t_unmarshall(img.data() + 8, &e);
    EXPECT_EQ(112u, e.ent_len);
    const std::vector<orv_uint8_t> name1(img.begin() + 8 + 96, img.begin() + 8 + 112);
    std::vector<orv_uint8_t> want1 = {'a', 'b', 'c', 'd'};
    want1.resize(16, 0);
    EXPECT_EQ(want1, name1);
    /* A longer buffer gives exactly the name part. */
    const std::vector<orv_uint8_t> name2(img.begin() + 8 + 112 + 96, img.end());
    std::vector<orv_uint8_t> want2 = {'x', 'y'};
    want2.resize(8, 0);
    EXPECT_EQ(want2, name2);
}

// The truncation is sent before capabilities are obtained and data is written, so a failure in
// either step needs a second setattr. It carries the old 4096, the record gets that length back
// too, and the caller sees the status of the failed step.
TEST_F(FmUtilDirWrite, AFailedWriteGivesTheTruncatedObjectItsLengthBack)
{
    const struct {
        const char *what;
        bool caps_fail;
    } cases[] = {{"capabilities", true}, {"write", false}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        w.setattrs.clear();
        // A fresh record for each case, and cleared setattrs above, so that the indexes 0 and 1
        // below belong to this case.
        record(50, 4096, {});
        if (k.caps_fail)
            w.get_caps_script = {4210};
        else
            w.write_script = {1807};
        testing::internal::CaptureStdout();
        EXPECT_EQ(k.caps_fail ? 4210 : 1807, fm_util_dir_util_dir_write(dir, nullptr, ORV_FM_UTIL_DIR_WRITE_TRUNCATE));
        (void)testing::internal::GetCapturedStdout();
        ASSERT_EQ(2u, w.setattrs.size());
        EXPECT_EQ(0u, w.setattrs[0].rsrc_length);
        EXPECT_EQ(4096u, w.setattrs[1].rsrc_length);
        EXPECT_NE(0u, w.setattrs[1].common_valid & RSRC_LENGTH);
        EXPECT_EQ(4096u, length());
    }
}

TEST_F(FmUtilDirWrite, ImagesThatCannotBeWrittenChangeNothing)
{
    /* Entries whose lengths wrap 32 bits. */
    record(50, 4096, {{0x80000000ull, 0, ""}, {0x80000000ull, 0, ""}});
    testing::internal::CaptureStdout();
    EXPECT_EQ(ORV_E_INVAL, fm_util_dir_util_dir_write(dir, nullptr, ORV_FM_UTIL_DIR_WRITE_TRUNCATE));
    /* A directory of another version. */
    record(50, 4096, {{104, 8, "a"}}, 2);
    EXPECT_EQ(30, fm_util_dir_util_dir_write(dir, nullptr, 0));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("construct_sg failed")) << out;
    EXPECT_TRUE(w.setattrs.empty());
    EXPECT_TRUE(w.written.empty());
}

TEST_F(FmUtilDirWrite, FourRedirectsOfTheCheckGiveUp)
{
    add_dir(50, dir_bytes());
    constexpr orv_mgr_id_t M = 0x0400000000000055ull;
    // Four answers of 14018, each naming M, match the four calls made at most. The first goes to
    // the manager derived from the directory's device, the following ones to the manager named by
    // the redirect.
    c.script.assign(4, answer{14018, M});
    orv_mgr_id_t mgr = 0;
    // Neither 0 nor 1, so the 0 expected after giving up must have been written by the call.
    int okay = 7;
    const orv_stor_obj_id_t d = id(50);
    EXPECT_EQ(14018, orv_fm_util_dir_util_dir_check(&d, nullptr, nullptr, 0, &mgr, &okay));
    ASSERT_EQ(4u, c.asked.size());
    EXPECT_EQ(orv_fm_util_fm_id_of_dev(DEV), c.asked[0].second);
    EXPECT_EQ(M, c.asked[1].second);
    EXPECT_EQ(M, mgr);
    EXPECT_EQ(0, okay);
    /* Three redirects and an answer. */
    c.asked.clear();
    // With three redirects the fourth call finds the script empty and gets the normal verdict,
    // okay, since 50 is not in not_okay.
    c.script.assign(3, answer{14018, M});
    ASSERT_EQ(ORV_OK, orv_fm_util_dir_util_dir_check(&d, nullptr, nullptr, 0, &mgr, &okay));
    EXPECT_EQ(1, okay);
    EXPECT_EQ(4u, c.asked.size());
}

// Five directories on three levels. The file f has id 60 and no object behind it; as a type 2
// entry it is not descended into.
class FmUtilDirCheckTree : public FmUtilDirWrite {
protected:
    /* 50: A(51) B(52) f; A: A1(53); B: B1(54). */
    void SetUp() override
    {
        FmUtilDirWrite::SetUp();
        add_dir(50, dir_bytes().ent(1, "A", dir_bytes::FIT, id(51)).ent(2, "f", dir_bytes::FIT, id(60))
                        .ent(1, "B", dir_bytes::FIT, id(52)));
        add_dir(51, dir_bytes().ent(1, "A1", dir_bytes::FIT, id(53)));
        add_dir(52, dir_bytes().ent(1, "B1", dir_bytes::FIT, id(54)));
        add_dir(53, dir_bytes());
        add_dir(54, dir_bytes());
    }
    // The directories in the order they were asked about, with the managers left out.
    std::vector<orv_uint64_t> checked() const
    {
        std::vector<orv_uint64_t> out;
        for (const auto &a : c.asked)
            out.push_back(a.first);
        return out;
    }
    orv_status_t tree(int *okay, int *transient, std::string *out)
    {
        const orv_stor_obj_id_t root = id(50);
        testing::internal::CaptureStdout();
        orv_status_t st = orv_fm_util_dir_util_dir_check_tree("prog", &root, nullptr, nullptr, 0, okay, transient);
        *out = testing::internal::GetCapturedStdout();
        return st;
    }
};

TEST_F(FmUtilDirCheckTree, EveryDirectoryIsCheckedBreadthFirst)
{
    int okay = 0, transient = 0;
    std::string out;
    ASSERT_EQ(ORV_OK, tree(&okay, &transient, &out));
    // Going depth first would give 50, 51, 53, 52, 54; here both children of the root come before
    // any grandchild.
    EXPECT_EQ((std::vector<orv_uint64_t>{50, 51, 52, 53, 54}), checked());
    EXPECT_EQ(1, okay);
    // With no bad verdict at all, all-transient holds trivially, so callers have to look at okay
    // first.
    EXPECT_EQ(1, transient);
    EXPECT_EQ("", out);

    /* A transient verdict below keeps all-transient. */
    c.asked.clear();
    c.not_okay[52] = {true, true};
    ASSERT_EQ(ORV_OK, tree(&okay, &transient, &out));
    EXPECT_EQ(0, okay);
    EXPECT_EQ(1, transient);
    EXPECT_NE(std::string::npos, out.find("reports dir-not-okay (transient only)")) << out;
    // A directory below the root that is not okay is still descended into: B1 under B is asked
    // about, which keeps the count at 5.
    EXPECT_EQ(5u, c.asked.size());
}

TEST_F(FmUtilDirCheckTree, ARootNotOkayIsReportedOnceAndNothingBelowIsVisited)
{
    c.not_okay[50] = {true, false};
    int okay = 1, transient = 1;
    std::string out;
    ASSERT_EQ(ORV_OK, tree(&okay, &transient, &out));
    EXPECT_EQ((std::vector<orv_uint64_t>{50}), checked());
    EXPECT_EQ(0, okay);
    EXPECT_EQ(0, transient);
    // The printed id is in hexadecimal: device, group 9, then object 50 as 0x32.
    EXPECT_EQ("prog: dir_check on I-xD0200000000000031-xG00000009-xU0000000000000032 reports dir-not-okay\n", out);
    EXPECT_EQ(0u, f.getattrs + f.read_lengths.size()); /* nothing read */
}

TEST_F(FmUtilDirCheckTree, AnUnreadableDirectoryLeavesTheOthersCheckedAndIsTheResult)
{
    // The verdict on A still comes from f_dir_check, so 51 is among the checked. Its entries
    // cannot be listed, so 53 is never found, while B and B1 are checked as usual.
    f.drop(id(51)); /* A cannot be read (nor checked further down) */
    int okay = 1, transient = 1;
    std::string out;
    // The read error is returned after the walk has finished. It also clears both flags, although
    // each verdict given was okay: what lies below A is unknown.
    EXPECT_EQ(14072, tree(&okay, &transient, &out));
    EXPECT_EQ((std::vector<orv_uint64_t>{50, 51, 52, 54}), checked());
    EXPECT_EQ(0, okay);
    EXPECT_EQ(0, transient);
    EXPECT_NE(std::string::npos, out.find("found dir unreadable")) << out;
}

} // namespace orv_fm_util_dir_write_test
