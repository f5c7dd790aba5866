/*
 * The namespace operations by path over a stand-in namespace (the realm
 * root query and lookups) and stand-ins of the file manager's namespace
 * calls, each scriptable with a status (14018 naming a manager) and
 * recorded with the manager asked and the names sent.
 */
#include <gtest/gtest.h>

#include "tests/fs/fm/util/orv_fm_util_script.h"
#include <string>
#include <vector>

#include "fs/fm/util/orv_fm_util_path_ops.h"
#include "tests/fs/fm/util/orv_fm_util_fake.h"

namespace orv_fm_util_path_ops_test {

using orv_fm_util_test::answer;
using orv_fm_util_test::script_queue;

struct request {
    std::string op;
    orv_mgr_id_t target = 0;
    orv_stor_obj_id_t dir{}, obj{};
    std::string name, name2; /* rename: old and new */
    orv_uint32_t options = 0;
    orv_uint32_t special = 0;
    std::string target_text;
};

struct ns_ops {
    script_queue<answer> script;
    std::vector<request> seen;
    orv_uint64_t next = 900;

    orv_status_t answer_of(orv_mgr_id_t *mgr)
    {
        if (script.empty())
            return ORV_OK;
        answer a = script.front();
        script.pop_front();
        *mgr = a.mgr;
        return a.st;
    }
};
ns_ops *ops = nullptr;

std::string text_of(const orv_uint8_t *tagged) { return std::string((const char *)tagged + 1); }

template <typename A> request seen_of(const char *op, const A *a)
{
    request r;
    r.op = op;
    r.target = a->target_mgr;
    r.dir = a->dir_id;
    r.name = text_of(a->name);
    return r;
}

orv_status_t f_file_delete(orv_sec_creds_t *, orv_fm_file_delete_args_t *a, orv_fm_file_delete_res_t *r)
{
    request s = seen_of("file_delete", a);
    s.obj = a->obj_id;
    ops->seen.push_back(s);
    return ops->answer_of(&r->mgr_id);
}
orv_status_t f_dir_delete(orv_sec_creds_t *, orv_fm_dir_delete_args_t *a, orv_fm_dir_delete_res_t *r)
{
    request s = seen_of("dir_delete", a);
    s.obj = a->obj_id;
    ops->seen.push_back(s);
    return ops->answer_of(&r->mgr_id);
}
template <typename R> orv_status_t made(R *r, const orv_stor_obj_id_t &dir)
{
    orv_status_t st = ops->answer_of(&r->mgr_id);
    r->obj_id = {dir.dev_id, ops->next++, dir.grp_id};
    r->obj_map_hint.comp[0] = r->obj_id.obj_id;
    return st;
}
orv_status_t f_file_create(orv_sec_creds_t *, orv_fm_file_create_args_t *a, orv_fm_file_create_res_t *r)
{
    ops->seen.push_back(seen_of("file_create", a));
    return made(r, a->dir_id);
}
orv_status_t f_file_create_special(orv_sec_creds_t *, orv_fm_file_create_special_args_t *a,
                                   orv_fm_file_create_special_res_t *r)
{
    request s = seen_of("file_create_special", a);
    s.special = (orv_uint32_t)a->file_special.type;
    s.target_text = text_of(a->file_special.real_data.symlink.path);
    ops->seen.push_back(s);
    return made(r, a->dir_id);
}
orv_status_t f_dir_create(orv_sec_creds_t *, orv_fm_dir_create_args_t *a, orv_fm_dir_create_res_t *r)
{
    ops->seen.push_back(seen_of("dir_create", a));
    return made(r, a->dir_id);
}
orv_status_t f_obj_link(orv_sec_creds_t *, orv_fm_obj_link_args_t *a, orv_fm_obj_link_res_t *r)
{
    request s = seen_of("obj_link", a);
    s.obj = a->obj_id;
    ops->seen.push_back(s);
    return ops->answer_of(&r->mgr_id);
}
orv_status_t f_rename(orv_sec_creds_t *, orv_uint32_t options, orv_fm_rename_args_t *a, orv_fm_rename_res_t *r)
{
    request s;
    s.op = "rename";
    s.target = a->target_mgr;
    s.dir = a->new_parent_id;
    s.obj = a->obj_id;
    s.name = text_of(a->old_name);
    s.name2 = text_of(a->new_name);
    s.options = options;
    ops->seen.push_back(s);
    return ops->answer_of(&r->mgr_id);
}
orv_status_t f_obj_setattr(orv_sec_creds_t *, orv_fm_obj_setattr_args_t *a, orv_fm_obj_setattr_res_t *r)
{
    request s;
    s.op = "obj_setattr";
    s.target = a->target_mgr;
    s.obj = a->obj_id;
    s.options = (orv_uint32_t)a->acl_mode;
    ops->seen.push_back(s);
    return ops->answer_of(&r->mgr_id);
}
orv_status_t f_dir_check(orv_sec_creds_t *, orv_timespec_t *, orv_fm_dir_check_args_t *, orv_fm_dir_check_res_t *r)
{
    return ops->answer_of(&r->mgr_id);
}
constexpr orv_fm_util_path_ops_calls_t fake_ops = {f_file_delete, f_dir_delete,  f_file_create,
                                                   f_file_create_special, f_dir_create, f_obj_link,
                                                   f_rename,      f_obj_setattr, f_dir_check};

constexpr orv_mgr_id_t OTHER_FM = 0x0400000000000077ull;

class FmUtilPathOps : public orv_fm_util_test::path_fixture {
protected:
    orv_fm_util_test::tree t;
    ns_ops o;
    orv_stor_obj_id_t a{}, f{};

    void SetUp() override
    {
        path_fixture::SetUp();
        if (HasFatalFailure())
            return;
        ops = &o;
        orv_fm_util_path_ops_set_calls(&fake_ops);
        a = t.dir(t.root, "a");
        f = t.file(a, "f");
    }
    void TearDown() override
    {
        orv_fm_util_path_ops_set_calls(nullptr);
        ops = nullptr;
        path_fixture::TearDown();
    }
    orv_mgr_id_t fm() const { return orv_fm_util_fm_id_of_dev(t.root.dev_id); }
    std::vector<std::string> ops_seen() const
    {
        std::vector<std::string> out;
        for (const request &r : o.seen)
            out.push_back(r.op + " " + r.name);
        return out;
    }
};

TEST_F(FmUtilPathOps, APathWithoutASlashIsRefusedBeforeAnyRequest)
{
    const orv_sm_obj_map_hint_t none{};
    const struct {
        const char *what;
        orv_status_t expected, got;
    } cases[] = {
        {"file delete", 2701, orv_fm_util_path_file_delete("f", nullptr)},
        {"dir delete", 2701, orv_fm_util_path_dir_delete("a", nullptr)},
        {"symlink", 2704, orv_fm_util_path_symlink_create("/a/f", "l", nullptr, nullptr, nullptr, nullptr)},
        {"link", 2704, orv_fm_util_path_link("/a/f", "l", nullptr, nullptr, nullptr, nullptr)},
        {"link obj", 2704, orv_fm_util_path_link_obj(&f, &none, "l", nullptr, nullptr, nullptr, nullptr)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.expected, c.got) << c.what;
    EXPECT_TRUE(o.seen.empty());
}

TEST_F(FmUtilPathOps, DeletesSendTheNameToTheParentsManagerAndFollowRedirects)
{
    o.script = {{14018, OTHER_FM}};
    ASSERT_EQ(ORV_OK, orv_fm_util_path_file_delete("/a/f", nullptr));
    ASSERT_EQ(2u, o.seen.size());
    EXPECT_EQ(fm(), o.seen[0].target);
    EXPECT_EQ(OTHER_FM, o.seen[1].target);
    EXPECT_EQ("f", o.seen[1].name);
    EXPECT_TRUE(orv_stor_obj_id_same(a, o.seen[1].dir));
    EXPECT_TRUE(orv_stor_obj_id_same(f, o.seen[1].obj));

    /* A manager that keeps redirecting: three requests each. */
    const answer again = {14018, OTHER_FM};
    o.seen.clear();
    o.script.assign(3, again);
    EXPECT_EQ(14018, orv_fm_util_path_file_delete("/a/f", nullptr));
    EXPECT_EQ(3u, o.seen.size());
    o.seen.clear();
    o.script.assign(3, again);
    EXPECT_EQ(ORV_E_FM_UTIL_MAX_REDIRECTS, orv_fm_util_path_dir_delete("/a", nullptr));
    EXPECT_EQ(3u, o.seen.size());
    EXPECT_EQ("dir_delete a", ops_seen()[0]);
}

TEST_F(FmUtilPathOps, MakeParentsCreatesTheMissingDirectoriesShallowestFirst)
{
    orv_stor_obj_id_t made{};
    EXPECT_EQ(ORV_E_FM_UTIL_NO_SUCH_NAME,
              orv_fm_util_path_file_create("/a/b/c", nullptr, 0, nullptr, nullptr, nullptr, nullptr, &made, nullptr,
                                           nullptr));
    EXPECT_TRUE(o.seen.empty());

    orv_fm_util_create_reply_t reply{};
    ASSERT_EQ(ORV_OK, orv_fm_util_path_file_create("/a/b/c", nullptr, 1, nullptr, nullptr, nullptr, nullptr, &made,
                                                   nullptr, &reply));
    ASSERT_EQ((std::vector<std::string>{"dir_create b", "file_create c"}), ops_seen());
    EXPECT_TRUE(orv_stor_obj_id_same(a, o.seen[0].dir));
    EXPECT_EQ(900u, o.seen[1].dir.obj_id); /* c goes into the new b */
    EXPECT_EQ(901u, made.obj_id);
    EXPECT_EQ(901u, reply.obj_id.obj_id);

    /* Directories all the way, from the root. */
    o.seen.clear();
    ASSERT_EQ(ORV_OK, orv_fm_util_path_dir_create("/x/y", 1, nullptr, nullptr, nullptr, nullptr, &made, nullptr,
                                                  nullptr));
    ASSERT_EQ((std::vector<std::string>{"dir_create x", "dir_create y"}), ops_seen());
    EXPECT_TRUE(orv_stor_obj_id_same(t.root, o.seen[0].dir));

    /* The first failure stops the creates. */
    o.seen.clear();
    o.script = {{14009}};
    EXPECT_EQ(14009, orv_fm_util_path_dir_create("/p/q", 1, nullptr, nullptr, nullptr, nullptr, &made, nullptr,
                                                 nullptr));
    EXPECT_EQ(1u, o.seen.size());
    EXPECT_EQ(0u, made.obj_id);
}

TEST_F(FmUtilPathOps, ARenameAcrossFileManagersIsRefusedBeforeAnyRenameRequest)
{
    const orv_stor_obj_id_t b = t.dir(t.root, "b");
    /* a's manager answers, b's redirects to another that answers. */
    t.r_cap_script = {{0}, {14018, OTHER_FM}, {0}};
    EXPECT_EQ(ORV_E_FM_UTIL_RENAME_ACROSS_VSMS, orv_fm_util_path_rename("/a/f", "/b/g", nullptr, 0));
    EXPECT_TRUE(o.seen.empty());

    t.r_cap_script.clear();
    ASSERT_EQ(ORV_OK, orv_fm_util_path_rename("/a/f", "/b/g", nullptr, 0x40));
    ASSERT_EQ(1u, o.seen.size());
    EXPECT_EQ("f", o.seen[0].name);
    EXPECT_EQ("g", o.seen[0].name2);
    EXPECT_EQ(0x40u, o.seen[0].options);
    EXPECT_TRUE(orv_stor_obj_id_same(b, o.seen[0].dir));
    EXPECT_TRUE(orv_stor_obj_id_same(f, o.seen[0].obj));
}

TEST_F(FmUtilPathOps, NamesTheFieldCannotHoldAreRefused)
{
    const std::string n511(511, 'n'), n512(512, 'n');
    EXPECT_EQ(ORV_E_FM_UTIL_BAD_DIR_NAME, orv_fm_util_path_rename("/a/f", ("/a/" + n512).c_str(), nullptr, 0));
    EXPECT_EQ(ORV_E_FM_UTIL_BAD_DIR_NAME, orv_fm_util_path_rename(("/a/" + n512).c_str(), "/a/g", nullptr, 0));
    EXPECT_TRUE(o.seen.empty());
    orv_stor_obj_id_t made{};
    EXPECT_EQ(ORV_E_FM_UTIL_BAD_OBJ_NAME, orv_fm_util_path_obj_create(n512.c_str(), nullptr, &a, nullptr, nullptr,
                                                                      nullptr, nullptr, nullptr, 0, &made, nullptr,
                                                                      nullptr));
    EXPECT_EQ(ORV_E_FM_UTIL_BAD_OBJ_NAME, orv_fm_util_path_obj_mkdir(n512.c_str(), &a, nullptr, nullptr, nullptr,
                                                                     nullptr, nullptr, &made, nullptr, nullptr));
    EXPECT_EQ(ORV_E_FM_UTIL_BAD_OBJ_NAME,
              orv_fm_util_path_obj_link(n512.c_str(), &a, &f, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(o.seen.empty());
    ASSERT_EQ(ORV_OK, orv_fm_util_path_obj_mkdir(n511.c_str(), &a, nullptr, nullptr, nullptr, nullptr, nullptr, &made,
                                                 nullptr, nullptr));
    EXPECT_EQ(n511, o.seen.back().name);
}

TEST_F(FmUtilPathOps, SymlinksLinksAndAttributes)
{
    orv_stor_obj_id_t made{};
    ASSERT_EQ(ORV_OK, orv_fm_util_path_symlink_create("../target", "/a/l", nullptr, &made, nullptr, nullptr));
    ASSERT_EQ(1u, o.seen.size());
    EXPECT_EQ("file_create_special", o.seen[0].op);
    EXPECT_EQ(3u, o.seen[0].special);
    EXPECT_EQ("../target", o.seen[0].target_text);
    EXPECT_EQ("l", o.seen[0].name);
    EXPECT_EQ(900u, made.obj_id);

    orv_stor_obj_id_t linked{};
    ASSERT_EQ(ORV_OK, orv_fm_util_path_link("/a/f", "/f2", nullptr, &linked, nullptr, nullptr));
    EXPECT_TRUE(orv_stor_obj_id_same(f, linked));
    EXPECT_EQ("obj_link f2", ops_seen()[1]);
    EXPECT_TRUE(orv_stor_obj_id_same(t.root, o.seen[1].dir));
    EXPECT_TRUE(orv_stor_obj_id_same(f, o.seen[1].obj));

    o.script.assign(3, answer{14018, OTHER_FM});
    EXPECT_EQ(ORV_E_FM_UTIL_MAX_REDIRECTS, orv_fm_util_path_setattr("/a/f", nullptr, nullptr));
    EXPECT_EQ(1u, o.seen.back().options); /* the ACL mode */
}

} // namespace orv_fm_util_path_ops_test
