/* orv_sm_vol_attrs as a process against the tools' loopback realm: the
 * argument checks, one object, a volume's group page by page, the
 * attribute table and its "[not set]" forms, and the failures. */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/utils/sm/orv_sm_tools_realm.h"

namespace orv_sm_vol_attrs_test {

using namespace orv_sm_tools_realm;

// Each test runs the volume attribute tool as a child process against a simulated storage manager,
// then checks its exit status, its text and the requests that reached the simulator. A test first
// describes its objects: by_obj holds what a getattr returns for an object number, and add_objects
// makes objects appear in a group's listing. The callback installed in SetUp answers getattr from
// by_obj and passes other calls to the simulator's own answers. The recorded requests cover the
// whole test, so request counts are meaningful only after a known number of runs.
enum : orv_uint16_t { FN_GETATTR = 88, FN_LIST = 65 };
const char *const PROGRAM = "/opt/orv/bin/orv_sm_vol_attrs";

/* The groups one object's getattr answers with (absent: not sent). */
struct attrs {
    // With these defaults the three sent groups have no valid bits, so the tool prints their
    // fields as "[not set]" and counts the object as a file.
    bool common = true, agg = true, fs_obj = true, fs_dir = false, fs_dev = false;
    orv_stor_attr_obj_common_v1_t c{};
    orv_stor_attr_obj_agg_v1_t g{};
    orv_stor_attr_obj_fs_obj_v1_t f{};
    orv_stor_attr_obj_fs_dir_v1_t d{};
    orv_stor_attr_obj_fs_dev_v1_t v{};
};

class SmVolAttrs : public fixture {
protected:
    std::mutex mu;
    std::map<orv_uint64_t, attrs> by_obj;   /* by object number */
    // The replies point into these elements, so they must stay where they are until the reply has
    // been sent. A deque keeps references valid when it grows at the end; a vector would move its
    // elements.
    std::deque<attrs> answered;             /* the replies' storage */

    void SetUp() override
    {
        fixture::SetUp();
        orv_sim_sm_answer_t a;
        a.fill = [this](const orv_rpc_gen_op_t *op, void *const *ins, void *const *outs) {
            if (op->fn != FN_GETATTR) {
                sm.answer_object(op, ins, outs);
                return;
            }
            const auto *in = static_cast<const orv_sm_getattr_rpc_args_v1_t *>(ins[0]);
            auto *r = static_cast<orv_sm_getattr_rpc_res_v1_t *>(outs[0]);
            // Guards by_obj and answered while a request is served. Tests fill by_obj without the
            // lock, which is sound only because they do it before they start the tool.
            std::lock_guard<std::mutex> g(mu);
            // The lookup uses the object number alone, so objects with the same number in two
            // groups would get the same answer.
            auto it = by_obj.find(in->obj_id.obj_id);
            // A copy is taken for each request, so setting info_id below doesn't change the test's
            // own entry. A number without an entry gets the default groups.
            attrs &s = answered.emplace_back(it != by_obj.end() ? it->second : attrs{});
            // The requested id is echoed, so a test gets the right obj_id line by setting bit 0x1
            // in the common group, without filling in the id.
            s.c.info_id = in->obj_id;
            r->attributes.type = 3;
            // Each group that is sent is a list of one element pointing into s. A group whose flag
            // is false is left untouched in the reply.
            orv_stor_attr_set_obj_t &o = r->attributes.u.obj;
            if (s.common)
                o.common.type = 1, o.common.u.v1 = {1, &s.c};
            if (s.agg)
                o.agg.type = 1, o.agg.u.v1 = {1, &s.g};
            if (s.fs_obj)
                o.fs_obj.type = 1, o.fs_obj.u.v1 = {1, &s.f};
            if (s.fs_dir)
                o.fs_dir.type = 1, o.fs_dir.u.v1 = {1, &s.d};
            if (s.fs_dev)
                o.fs_dev.type = 1, o.fs_dev.u.v1 = {1, &s.v};
        };
        sm.set_default(a);
    }
    void add_objects(orv_uint32_t grp, orv_uint64_t from, orv_uint64_t n)
    {
        // The range is half open: from 2 with n 5 adds objects 2 to 6.
        for (orv_uint64_t k = from; k < from + n; k++) {
            orv_sim_sm_object_t o;
            o.id = {SM, k, grp};
            sm.add_object(o);
        }
    }
    /* The start ids of the listings, in order. */
    std::vector<orv_uint64_t> list_starts()
    {
        std::vector<orv_uint64_t> out;
        for (const auto &q : requests_of(FN_LIST)) {
            orv_uint64_t start = 0;
            // The start id is taken from byte 32 of the raw request, which must therefore hold at
            // least 40 bytes. It is copied because the buffer need not be aligned for a 64-bit
            // read.
            memcpy(&start, q.bytes.data() + 32, sizeof(start));
            out.push_back(start);
        }
        return out;
    }
    orv_sm_tools_result vol(const std::vector<std::string> &args) { return run(PROGRAM, args, 120); }
};

TEST_F(SmVolAttrs, ArgumentErrorsExitOneBeforeAnyRequest)
{
    // A well-formed id, so that the first case can be refused only for combining -o with -v.
    const std::string obj = id_text({SM, 5, VOL1_GROUP});
    const struct {
        std::vector<std::string> args;
        const char *out;
    } cases[] = {
        {{"-o", obj, "-v", "/vol1", "-a"}, "Must specify only one of --vol-name or -o \n"},
        {{"-a"}, "Must specify either --vol-name or -o \n"},
        {{"-v", "/vol1"}, "Must specify one of -a or -p \n"},
    };
    for (const auto &c : cases) {
        const auto r = vol(c.args);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(c.out, r.out);
    }
    // Checked once after the three runs, since requests add up over the test: none of them got as
    // far as asking the storage manager.
    EXPECT_TRUE(sm.requests().empty());
}

TEST_F(SmVolAttrs, OneObjectIsReadAloneAndCounted)
{
    attrs a;
    // Six bits for the six common values expected below: the id filled in by the callback and the
    // five set here. The other four lines of the group must read "[not set]".
    a.c.valid_attrs = 0x1 | 0x8 | 0x10 | 0x2000 | 0x800 | 0x8000;
    a.c.rsrc_length = 4096, a.c.rsrc_capacity_used = 8192, a.c.conf_expected_len = 77;
    a.c.conf_proximity_key = 0xabc, a.c.sec_cap_ver = 0x12;
    a.g.valid_attrs = 0x1, a.g.type = 5;
    // Four bits for obj_type, flags, link_count and mgr_id; owner, primary_group and
    // acl_generation stay unset.
    a.f.valid_attrs = 0x1 | 0x4 | 0x100 | 0x80;
    a.f.obj_type = 2, a.f.flags = 0x30, a.f.link_count = 3, a.f.mgr_id = FM;
    by_obj[5] = a;
    // A nonzero object number asks for this object alone. The paging test passes object 0 with the
    // same option and gets the whole group.
    const orv_stor_obj_id_t id = {SM, 5, VOL1_GROUP};
    const auto r = vol({"-o", id_text(id), "-a"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ("Object " + id_text(id) +
                  ":\n"
                  "  obj_id                " + id_text(id) + "\n"
                  "  clone_src             [not set]\n"
                  "  capacity_used         8192\n"
                  "  length                4096\n"
                  "  expected_len          77\n"
                  "  time_create           [not set]\n"
                  "  time_data_mod         [not set]\n"
                  "  time_attr_mod         [not set]\n"
                  "  proximity_key         0xabc\n"
                  "  sec_cap_ver           0x12\n"
                  "  agg_type              5\n"
                  "  agg_layout_info       [not set]\n"
                  "  obj_type              0x2 (FILE)\n"
                  "  flags                 0x30\n"
                  "  owner                 [not set]\n"
                  "  primary_group         [not set]\n"
                  "  acl_generation        [not set]\n"
                  "  mgr_id                0x0400000000000004(FM)\n"
                  "  link_count            3\n"
                  "+---+\n"
                  "Processed 1 files (including symlinks, etc) and 0 directories\n",
              r.out);
    // An ASSERT, because the next line indexes the first request.
    ASSERT_EQ(1u, sm.requests().size()) << "no listing";
    EXPECT_EQ(FN_GETATTR, sm.requests()[0].fn);
}

TEST_F(SmVolAttrs, ADirectoryWithoutItsGroupsShowsThemNotSetAndAFileDoesNot)
{
    attrs dir;
    // Type 1 makes it a directory, while its fs_dir and fs_dev groups are not sent. The tool must
    // then print all seven of their lines as "[not set]".
    dir.f.valid_attrs = 0x1, dir.f.obj_type = 1;
    dir.c.valid_attrs = 0x40, dir.c.time_create = {1700000000, 0};
    by_obj[2] = dir;
    attrs file;
    file.f.valid_attrs = 0x1, file.f.obj_type = 2;
    by_obj[3] = file;
    attrs bogus;
    bogus.f.valid_attrs = 0x1, bogus.f.obj_type = 9;
    // The fs_dir group is sent for an object that is no directory. With dir_version 2 the two hash
    // lines are missing from the expected text, and without an fs_dev group so are the device
    // lines.
    bogus.fs_dir = true;
    bogus.d.valid_attrs = 0x1, bogus.d.dir_version = 2;
    by_obj[4] = bogus;
    attrs nocommon;
    nocommon.common = false;
    by_obj[6] = nocommon;
    add_objects(VOL1_GROUP, 2, 5); /* 2 to 6; 5 answers the default set */
    const auto r = vol({"-v", "/vol1", "-a"});
    EXPECT_EQ(0, r.status) << r.out;
    const std::string not_set_dir = "  dir_version           [not set]\n"
                                    "  hash_info             [not set]\n"
                                    "  hash_master_id        [not set]\n"
                                    "  agg_type_files        [not set]\n"
                                    "  agg_layout_info_files [not set]\n"
                                    "  dev_major             [not set]\n"
                                    "  dev_minor             [not set]\n"
                                    "+---+\n";
    // The colon and newline after the id match an object's heading and not its obj_id line, which
    // ends without a colon.
    const auto at = [&](orv_uint64_t obj) { return r.out.find(id_text({SM, obj, VOL1_GROUP}) + ":\n"); };
    ASSERT_NE(std::string::npos, at(2)) << r.out;
    EXPECT_TRUE(has(r.out, "Directory " + id_text({SM, 2, VOL1_GROUP}) + ":\n")) << r.out;
    EXPECT_EQ(at(2) < r.out.find(not_set_dir), true);
    EXPECT_TRUE(has(r.out, "  obj_type              0x1 (DIR)\n" "  flags                 [not set]\n")) << r.out;
    EXPECT_TRUE(has(r.out, "  time_create           1700000000")) << r.out;
    /* The file: its table ends after link_count. */
    const size_t file_at = at(3);
    ASSERT_NE(std::string::npos, file_at);
    // Cuts out the one object's text, from its heading to the separator, so that the directory's
    // lines elsewhere in the output can't satisfy or spoil the checks.
    const std::string file_part = r.out.substr(file_at, r.out.find("+---+\n", file_at) - file_at);
    EXPECT_FALSE(has(file_part, "dir_version")) << file_part;
    EXPECT_FALSE(has(file_part, "dev_major")) << file_part;
    /* Unknown names; an fs_dir group prints its own lines only. */
    EXPECT_TRUE(has(r.out, "  obj_type              0x9 (BOGUS)\n")) << r.out;
    EXPECT_TRUE(has(r.out, "  dir_version           2 (BOGUS)\n  agg_type_files        [not set]\n"
                           "  agg_layout_info_files [not set]\n+---+\n"))
        << r.out;
    /* Object 6 has no common group: not printed, not counted. */
    EXPECT_EQ(std::string::npos, at(6)) << r.out;
    // Objects 3, 4 and 5 count as files, although 4 has an unknown type and 5 has no valid type at
    // all; object 2 is the directory.
    EXPECT_TRUE(has(r.out, "Processed 3 files (including symlinks, etc) and 1 directories\n")) << r.out;
    // Object 6 is asked for as well. It is dropped only once its reply turns out to lack the
    // common group.
    EXPECT_EQ(5u, requests_of(FN_GETATTR).size());
}

TEST_F(SmVolAttrs, AGroupIsListedPageByPageFromOnePastEachPagesLastObject)
{
    constexpr orv_uint32_t GRP = 0x77;
    add_volume(7, "/vol7", GRP);
    add_objects(GRP, 1, 1200);
    const auto r = vol({"-o", id_text({SM, 0, GRP}), "-a"});
    EXPECT_EQ(0, r.status) << r.out.substr(0, 2000);
    // 1200 objects come in pages of 500, 500 and 200. The pages end at 500 and 1000, so the next
    // listings start at 501 and 1001, and nothing is asked after the short page.
    EXPECT_EQ((std::vector<orv_uint64_t>{1, 501, 1001}), list_starts());
    // One read for each object: none is read twice or skipped where two pages meet.
    EXPECT_EQ(1200u, requests_of(FN_GETATTR).size());
    EXPECT_TRUE(has(r.out, "Processed 1200 files (including symlinks, etc) and 0 directories\n"));
}

TEST_F(SmVolAttrs, PathsAreAskedForEveryListedObjectAcrossThePages)
{
    constexpr orv_uint32_t GRP = 0x78;
    add_volume(8, "/vol8", GRP);
    add_objects(GRP, 1, 1200);
    const auto r = vol({"-v", "/vol8", "-p"});
    EXPECT_EQ((std::vector<orv_uint64_t>{1, 501, 1001}), list_starts()) << r.out.substr(0, 2000);
    /* No attributes are read; the realm holds no namespace, so no path is
     * found for any object. */
    EXPECT_TRUE(requests_of(FN_GETATTR).empty());
    size_t lines = 0;
    // Counts the message by searching again from one character past the last match until nothing
    // is found.
    for (size_t at = r.out.find("orv_sm_vol_attrs: Could not find object's pathname: "); at != std::string::npos;
         at = r.out.find("orv_sm_vol_attrs: Could not find object's pathname: ", at + 1))
        lines++;
    EXPECT_EQ(1200u, lines) << r.out.substr(0, 2000);
    // Unlike a failed attribute read, a path that isn't found leaves the exit status at 0; such
    // objects are just not counted.
    EXPECT_EQ(0, r.status) << r.out.substr(0, 2000);
    EXPECT_TRUE(has(r.out, "Processed 0 files (including symlinks, etc) and 0 directories\n"));
}

TEST_F(SmVolAttrs, FailuresExitOne)
{
    /* A volume that cannot be found. */
    const auto none = vol({"-v", "/nope", "-a"});
    EXPECT_EQ(1, none.status);
    EXPECT_EQ("/opt/orv/bin/orv_sm_vol_attrs: cannot find volume.\n", none.out);

    /* A failed read before the last one fails the run; the walk goes on. */
    add_objects(VOL1_GROUP, 1, 3);
    orv_sim_sm_answer_t list_ok;
    list_ok.fill = [this](const orv_rpc_gen_op_t *op, void *const *ins, void *const *outs) {
        sm.answer_object(op, ins, outs);
    };
    orv_sim_sm_answer_t failing;
    failing.res_status = 4210;
    // Answers are used in the order of the requests. The listing comes first and must succeed, so
    // the failure hits the getattr of object 1; objects 2 and 3 fall back to the default answer.
    sm.script_answers({list_ok, failing});
    const auto first = vol({"-v", "/vol1", "-a"});
    EXPECT_EQ(1, first.status);
    EXPECT_TRUE(has(first.out, "orv_sm_vol_attrs: cannot orv_sm_getattr  (" + id_text({SM, 1, VOL1_GROUP}) + "): "))
        << first.out;
    EXPECT_TRUE(has(first.out, "Object " + id_text({SM, 3, VOL1_GROUP}) + ":\n")) << first.out;
    // The summary line is left out when a read has failed, even though the later objects were
    // printed.
    EXPECT_FALSE(has(first.out, "Processed"));

    {
        // The injected status is set under the realm's lock, and the block releases that lock
        // before the tool starts.
        std::lock_guard g(realm.m);
        realm.inject[310] = {2031};
    }
    const auto old = vol({"-v", "/vol1", "-a"});
    EXPECT_EQ(1, old.status);
    // The whole output is compared, so the run must stop at this message without printing an
    // object.
    EXPECT_EQ("/opt/orv/bin/orv_sm_vol_attrs: The Tessarine version you are running is not compatible with this "
              "version of orv_sm_vol_attrs.  You must upgrade your orvfs client to use this utility.\n",
              old.out);
}

} // namespace orv_sm_vol_attrs_test
