/* The loopback file manager's directories: filled through its state, read
 * back from the loopback storage device and walked with the client's own
 * entry checks. */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fs/client/orv_fs_client_llapi_dir_format.h"
#include "sim/realm/fm/orv_sim_fm_state.h"
#include "sim/realm/osd/orv_sim_osd_obj.h"

namespace {

constexpr uint64_t kDir = 0x500;

struct walked {
    std::vector<std::string> names;
    std::vector<std::pair<uint32_t, uint32_t>> free; /* offset, length */
    std::vector<uint32_t> offsets, lens;             /* of the named entries */
};

/* Walks the object page by page as the client does; fails the test on an
 * entry the client would refuse or one crossing a page. */
walked walk(const std::vector<uint8_t> &b)
{
    walked w;
    orv_fs_dir_header_v1_t h{};
    EXPECT_EQ(ORV_OK, orv_fs_client_llapi_parse_read_header(b.data(), (orv_uint32_t)b.size(), &h));
    EXPECT_EQ(h.version, 1u);
    EXPECT_EQ(h.header_len, 8u);
    for (uint32_t off = h.header_len; off < b.size();) {
        const uint32_t page_end = std::min<uint32_t>((off / 4096 + 1) * 4096, (uint32_t)b.size());
        orv_fs_dir_ent_v1_t e{};
        orv_uint32_t name_bytes = 0;
        if (orv_fs_client_llapi_parse_read_dir_ent_name(b.data() + off, page_end - off, &e, &name_bytes) != ORV_OK ||
            off + e.ent_len > page_end) {
            ADD_FAILURE() << "bad entry at " << off;
            return w;
        }
        if (name_bytes == 0) {
            w.free.push_back({off, e.ent_len});
        } else {
            w.names.emplace_back(reinterpret_cast<const char *>(b.data() + off + 97), name_bytes - 2);
            w.offsets.push_back(off);
            w.lens.push_back(e.ent_len);
        }
        off += e.ent_len;
    }
    return w;
}

class SimFmDir : public ::testing::Test {
protected:
    orv_sim_fm_state_t st{orv_mgr_id_t{}, std::vector<uint8_t>(20, 7)};
    orv_stor_obj_id_t dir_id{};

    void SetUp() override
    {
        orv_sim_osd_obj_reset();
        dir_id.dev_id = 0x0200000000000001ull;
        dir_id.grp_id = 3;
        dir_id.obj_id = kDir;
        orv_sim_fm_object_t d;
        d.obj_id = dir_id;
        st.add_dir(d);
    }
    void TearDown() override { orv_sim_osd_obj_reset(); }
    /* The directory object as the device holds it, checked against the
     * manager's length. */
    std::vector<uint8_t> on_device()
    {
        std::vector<uint8_t> b;
        EXPECT_TRUE(orv_sim_osd_obj_get_data(dir_id.grp_id, dir_id.obj_id, &b));
        orv_sim_fm_object_t o;
        EXPECT_TRUE(st.object(kDir, &o));
        EXPECT_EQ(o.length, b.size());
        EXPECT_EQ(o.obj_type, 1u);
        return b;
    }
    int add(const std::string &name)
    {
        orv_stor_obj_id_t child = dir_id;
        child.obj_id = 0x1000 + name.size();
        return st.dir_add(kDir, name, child, 2);
    }
    static std::vector<std::string> names_n(int n)
    {
        std::vector<std::string> v;
        for (int i = 0; i < n; i++)
            v.push_back("file-with-a-longer-name-" + std::to_string(i) + std::string(i % 7 * 13, 'x'));
        return v;
    }
};

TEST_F(SimFmDir, EveryChangeRewritesWholeEntriesPerPage)
{
    /* A new directory: one page, its header and free space. */
    walked fresh = walk(on_device());
    EXPECT_EQ(on_device().size(), 4096u);
    EXPECT_TRUE(fresh.names.empty());
    EXPECT_EQ(fresh.free, (std::vector<std::pair<uint32_t, uint32_t>>{{8, 4088}}));
    const std::vector<std::string> names = names_n(150);
    for (const std::string &n : names)
        ASSERT_EQ(0, add(n)) << n;
    std::vector<uint8_t> b = on_device();
    EXPECT_GT(b.size(), 3u * 4096);
    EXPECT_EQ(b.size() % 4096, 0u) << "whole pages";
    walked w = walk(b);
    /* Short names fill the free tails of earlier pages: compare as sets. */
    std::vector<std::string> got = w.names, want = names;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    for (const auto &f : w.free)
        EXPECT_GE(f.second, 96u);

    /* A removal leaves a free entry of the same length in place. */
    const uint32_t at = w.offsets[40], len = w.lens[40];
    const std::string gone = w.names[40];
    ASSERT_EQ(0, st.dir_remove(kDir, gone));
    w = walk(on_device());
    EXPECT_EQ(w.names.size(), 149u);
    bool freed = false;
    for (const auto &f : w.free)
        freed = freed || (f.first == at && f.second >= len);
    EXPECT_TRUE(freed);
    /* A short name takes that free entry. */
    ASSERT_EQ(0, add("a"));
    w = walk(on_device());
    EXPECT_EQ(w.names[40], "a");
    EXPECT_EQ(w.offsets[40], at);
}

TEST_F(SimFmDir, NamesAtTheLimitsAndRefusals)
{
    EXPECT_EQ(0, add(std::string(510, 'n'))); /* a 608-byte entry */
    walked w = walk(on_device());
    ASSERT_EQ(w.lens.size(), 1u);
    EXPECT_EQ(w.lens[0], 608u);
    EXPECT_EQ(0, add("caf\xc3\xa9")); /* UTF-8 */
    EXPECT_EQ(22, add(std::string(511, 'n')));
    EXPECT_EQ(22, add(""));
    EXPECT_EQ(17, add("caf\xc3\xa9"));
    EXPECT_EQ(2, st.dir_remove(kDir, "nope"));
    orv_stor_obj_id_t child = dir_id;
    EXPECT_EQ(14072, st.dir_add(kDir + 1, "x", child, 2));
    /* Emptied again: the page stays, free space after the header. */
    EXPECT_EQ(0, st.dir_remove(kDir, std::string(510, 'n')));
    EXPECT_EQ(0, st.dir_remove(kDir, "caf\xc3\xa9"));
    EXPECT_EQ(on_device().size(), 4096u);
    EXPECT_TRUE(walk(on_device()).names.empty());
}

TEST_F(SimFmDir, ATestsWriterGetsEveryRewrite)
{
    std::vector<std::vector<uint8_t>> written;
    st.set_dir_writer([&written, this](const orv_stor_obj_id_t &obj, const std::vector<uint8_t> &bytes) {
        EXPECT_EQ(obj.obj_id, dir_id.obj_id);
        EXPECT_EQ(obj.grp_id, dir_id.grp_id);
        written.push_back(bytes);
    });
    ASSERT_EQ(0, add("one"));
    ASSERT_EQ(0, add("two"));
    ASSERT_EQ(0, st.dir_remove(kDir, "one"));
    EXPECT_EQ(17, add("two")); /* no change, no write */
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written.back(), st.dir_bytes(kDir));
    EXPECT_EQ(walk(written[1]).names, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(walk(written[2]).names, std::vector<std::string>{"two"});
}

/* A free entry too long for a name yet too short to split goes unused:
 * the name starts a new page instead of taking an entry over 608 bytes. */
TEST_F(SimFmDir, ANameThatWouldLeaveAnUnsplittableRestStartsANewPage)
{
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(0, add(std::string(510, (char)('a' + i)))); /* 5 x 608 */
    ASSERT_EQ(0, add(std::string(300, 'f')));                 /* 400: 648 left free */
    walked w = walk(on_device());
    ASSERT_EQ(w.free.back(), (std::pair<uint32_t, uint32_t>{4096 - 648, 648}));
    ASSERT_EQ(0, add(std::string(462, 'g'))); /* needs 560: a rest of 88 */
    w = walk(on_device());
    EXPECT_EQ(on_device().size(), 2u * 4096);
    ASSERT_EQ(w.names.size(), 7u);
    EXPECT_EQ(w.offsets.back(), 4096u);
    for (uint32_t len : w.lens)
        EXPECT_LE(len, 608u);
}

/* A directory reports 2 links and one more for each subdirectory; other
 * names do not count. */
TEST_F(SimFmDir, ADirectorysLinkCountCountsItsSubdirectories)
{
    EXPECT_EQ(st.link_count(kDir), 2u);
    orv_stor_obj_id_t child = dir_id;
    const struct {
        const char *name;
        uint32_t ent_type;
    } names[] = {{"sub1", 1}, {"file", 2}, {"sub2", 1}, {"link", 3}};
    for (const auto &n : names) {
        child.obj_id++;
        ASSERT_EQ(0, st.dir_add(kDir, n.name, child, n.ent_type)) << n.name;
    }
    EXPECT_EQ(st.link_count(kDir), 4u);
    ASSERT_EQ(0, st.dir_remove(kDir, "sub1"));
    ASSERT_EQ(0, st.dir_remove(kDir, "file"));
    EXPECT_EQ(st.link_count(kDir), 3u);
    EXPECT_EQ(st.link_count(kDir + 99), 0u) << "no such object";
}

/* An object's parent list names each directory holding a name of it: a
 * link into another directory adds that one, and a directory goes once
 * its last name of the object does (a lookup there whose answer names
 * another directory only is started again by the client, for ever). */
TEST_F(SimFmDir, AnObjectsParentsAreTheDirectoriesHoldingItsNames)
{
    orv_stor_obj_id_t other = dir_id, file = dir_id, file2 = dir_id;
    other.obj_id = kDir + 1;
    file.obj_id = 0x2000;
    file2.obj_id = 0x2001;
    orv_sim_fm_object_t d;
    d.obj_id = other;
    st.add_dir(d);
    for (const orv_stor_obj_id_t &id : {file, file2}) {
        orv_sim_fm_object_t f;
        f.obj_id = id;
        f.obj_type = 2;
        st.add_object(f);
    }
    ASSERT_EQ(st.dir_add(kDir, "f", file, 2), 0);
    ASSERT_EQ(st.dir_add(kDir, "g", file2, 2), 0);
    auto parents = [&](uint64_t obj) {
        std::vector<uint64_t> ids;
        orv_sim_fm_object_t o;
        if (st.object(obj, &o))
            for (const orv_stor_obj_id_t &p : o.parents)
                ids.push_back(p.obj_id);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    auto name = [](orv_file_name_a &n, const char *s) { memcpy(n, s, strlen(s) + 1); };
    auto serve = [&](const char *call, void *args, void *res) {
        orv_rpc_gen_op_t op{};
        op.call_name = call;
        op.nins = op.nouts = 1;
        void *ins[1] = {args}, *outs[1] = {res};
        EXPECT_TRUE(st.serve(&op, ins, outs)) << call;
    };

    orv_fm_obj_link_rpc_args_v1_t link{};
    orv_fm_obj_link_rpc_res_v1_t link_res{};
    link.obj_id = file;
    link.dir_id = other;
    name(link.name, "f2");
    serve("orv_fm_obj_link_rpc_v1", &link, &link_res);
    EXPECT_EQ(link_res.status, ORV_OK);
    EXPECT_EQ(parents(file.obj_id), (std::vector<uint64_t>{kDir, kDir + 1})) << "linked";

    /* g renamed over f: the file keeps its name in the other directory. */
    orv_fm_rename_rpc_args_v5_t mv{};
    orv_fm_rename_rpc_res_v4_t mv_res{};
    mv.obj_id = file2;
    mv.old_parent_id = mv.new_parent_id = dir_id;
    name(mv.old_name, "g");
    name(mv.new_name, "f");
    serve("orv_fm_rename_rpc_v5", &mv, &mv_res);
    EXPECT_EQ(mv_res.status, ORV_OK);
    EXPECT_EQ(parents(file.obj_id), (std::vector<uint64_t>{kDir + 1})) << "renamed over";
    EXPECT_EQ(parents(file2.obj_id), (std::vector<uint64_t>{kDir})) << "moved within its directory";

    /* Moved on into the other directory beside the link. */
    mv.obj_id = file2;
    mv.new_parent_id = other;
    name(mv.old_name, "f");
    name(mv.new_name, "g2");
    serve("orv_fm_rename_rpc_v5", &mv, &mv_res);
    EXPECT_EQ(mv_res.status, ORV_OK);
    EXPECT_EQ(parents(file2.obj_id), (std::vector<uint64_t>{kDir + 1})) << "moved across";
}

} // namespace
