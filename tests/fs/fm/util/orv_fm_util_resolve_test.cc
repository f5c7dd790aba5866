/*
 * The link-following walk and readlink over a namespace of stand-ins:
 * "." and "..", chains of links and their bound, absolute and relative
 * targets, empty links, the canonical path, and the reads of a link's
 * data with their capability retries.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/orv_mem.h"
#include "tests/fs/fm/util/orv_fm_util_fake.h"
#include "tests/support/orv_test_log.h"

namespace orv_fm_util_resolve_test {

using namespace orv_fm_util_test;

// The group counts as part of the identity: two ids that differ in grp_id alone are not the same.
// Two zeroed ids are equal, which the failing cases of the dots test rely on.
bool same(const orv_stor_obj_id_t &a, const orv_stor_obj_id_t &b)
{
    return a.dev_id == b.dev_id && a.obj_id == b.obj_id && a.grp_id == b.grp_id;
}

class FmUtilResolve : public path_fixture {
protected:
    struct result {
        orv_status_t st;
        orv_stor_obj_id_t obj, parent;
        std::string path; /* the canonical path */
    };
    // Runs one walk and turns its C results into a value that needs no cleanup. The path is copied
    // into r.path and the buffer freed here, so tests can resolve as often as they like.
    static result resolve(const std::string &path, orv_uint32_t flags = 0)
    {
        // Zeroed so that a failed walk that writes no ids compares equal to the {} the tests
        // expect; the path then stays "".
        result r{};
        char *text = nullptr;
        orv_uint32_t len = 0;
        char realm[50];
        orv_test_log_capture quiet;
        r.st = orv_fm_util_path_resolve(path.c_str(), nullptr, flags, &r.parent, nullptr, &r.obj, nullptr, realm,
                                        &text, &len);
        if (text != nullptr) {
            EXPECT_EQ(ORV_OK, r.st);
            r.path = text;
            // len is the size of the buffer, not of the text. It has to exceed the text's length
            // to leave room for the terminator, and orv_free() is given the same len.
            EXPECT_LT(r.path.size(), len);
            orv_free(text, len, ORV_MEM_POOL_ID__ORV_MAIN);
        }
        return r;
    }
};

TEST_F(FmUtilResolve, DotsStayAndClimbWithinTheRealm)
{
    tree t;
    orv_stor_obj_id_t a = t.dir(t.root, "a"), b = t.dir(a, "b");
    // ".." at the root is an error here and does not stay at the root. "/a/../.." fails on its
    // second "..", the first having reached the root. A path without a leading slash, as "a/./b",
    // is taken from the root and gets its slash in the canonical form.
    const struct {
        const char *path;
        orv_status_t st;
        orv_stor_obj_id_t obj;
        const char *canonical;
    } cases[] = {
        {"/", ORV_OK, t.root, "/"},
        {"/.", ORV_OK, t.root, "/"},
        {"/./.", ORV_OK, t.root, "/"},
        {"/..", ORV_E_FM_UTIL_ABOVE_ROOT, {}, ""},
        {"/a/b/..", ORV_OK, a, "/a"},
        {"a/./b", ORV_OK, b, "/a/b"},
        {"/a/../..", ORV_E_FM_UTIL_ABOVE_ROOT, {}, ""},
    };
    for (const auto &c : cases) {
        result r = resolve(c.path);
        EXPECT_EQ(c.st, r.st) << c.path;
        EXPECT_TRUE(same(c.obj, r.obj)) << c.path;
        EXPECT_EQ(c.canonical, r.path) << c.path;
    }
    // The parent is checked apart from the table: for "/a/b" it is the directory a that holds the
    // last element.
    result r = resolve("/a/b");
    EXPECT_TRUE(same(a, r.parent));
}

TEST_F(FmUtilResolve, FortyLinksAreFollowedAndTheFortyFirstIsTooMany)
{
    tree t;
    orv_stor_obj_id_t d = t.dir(t.root, "d");
    /* l0 -> l1 -> ... -> l40 -> d: l1 is 40 links from d, l0 41. */
    t.link(t.root, "l40", "d");
    // The loop runs from l39 -> l40 down to l0 -> l1. All links lie in the root, so their relative
    // targets are looked up there.
    for (int i = 39; i >= 0; i--)
        t.link(t.root, "l" + std::to_string(i), "l" + std::to_string(i + 1));
    // 40 links, l1 to l40, are followed and the walk still succeeds. The canonical path is that of
    // the directory reached and holds none of the links' names.
    result r = resolve("/l1");
    ASSERT_EQ(ORV_OK, r.st);
    EXPECT_TRUE(same(d, r.obj));
    EXPECT_EQ("/d", r.path);
    EXPECT_EQ(ORV_E_FM_UTIL_TOO_MANY_LINKS, resolve("/l0").st);
}

TEST_F(FmUtilResolve, AbsoluteTargetsAreRefusedByFlagOrRestartAtTheRoot)
{
    tree t;
    orv_stor_obj_id_t a = t.dir(t.root, "a"), b = t.dir(t.root, "b"), c = t.file(b, "c");
    t.link(a, "abs", "/b");
    // The flag refuses the link by its target alone: /b exists, and the same path resolves without
    // the flag below.
    result r = resolve("/a/abs/c", ORV_FM_UTIL_PATH_NO_ABSOLUTE_LINKS);
    EXPECT_EQ(ORV_E_FM_UTIL_ABSOLUTE_LINK, r.st);

    // The walk enters a, meets abs, starts again at the root with "/b" and then takes the
    // remaining "c". The parent is therefore b, although the path given went through a.
    r = resolve("/a/abs/c");
    ASSERT_EQ(ORV_OK, r.st);
    EXPECT_TRUE(same(c, r.obj));
    EXPECT_TRUE(same(b, r.parent));
    EXPECT_EQ("/b/c", r.path);

    /* The link's element and all before it went: ".." from b is the root. */
    r = resolve("/a/abs/..");
    // "/a/abs/.." becomes "/b/..", which is "/". Dropping "abs" and ".." from the text before
    // following the link would have given "/a".
    ASSERT_EQ(ORV_OK, r.st);
    EXPECT_TRUE(same(t.root, r.obj));
    EXPECT_EQ("/", r.path);
}

TEST_F(FmUtilResolve, RelativeTargetsAreTakenFromTheLinksDirectory)
{
    tree t;
    orv_stor_obj_id_t a = t.dir(t.root, "a"), b = t.dir(t.root, "b"), c = t.file(b, "c");
    t.link(a, "up", "../b");
    t.link(a, "empty", "");
    // The target replaces the link's own element: "/a/up/c" is walked as "/a/../b/c" and ends at
    // "/b/c". The ".." climbs from a, the directory that holds the link.
    result r = resolve("/a/up/c");
    ASSERT_EQ(ORV_OK, r.st);
    EXPECT_TRUE(same(c, r.obj));
    EXPECT_EQ("/b/c", r.path);

    /* An empty link leaves the walk in its directory. */
    r = resolve("/a/empty");
    ASSERT_EQ(ORV_OK, r.st);
    EXPECT_TRUE(same(a, r.obj));
    EXPECT_EQ("/a", r.path);
}

TEST_F(FmUtilResolve, ALongCanonicalPathGrowsItsBuffer)
{
    tree t;
    std::string path, first, rest;
    orv_stor_obj_id_t d = t.root;
    // Each of the twelve elements takes 401 characters with its slash, so path comes to 4812. The
    // first six go into the link's target (2405 without the leading slash) and the last six stay
    // in the input.
    for (int i = 0; i < 12; i++) {
        const std::string name(400, (char)('a' + i));
        d = t.dir(d, name);
        path += "/" + name;
        (i < 6 ? first : rest) += "/" + name;
    }
    // Guards the test's own premise: with shorter names the result might fit without any growth
    // and the test would prove nothing.
    ASSERT_GT(path.size(), 4092u);
    /* Half of it through a link so that the input stays under the limit. */
    t.link(t.root, "half", first.substr(1));
    // The input is 5 + 2406 = 2411 characters, yet the canonical path is the full 4812 because the
    // link is replaced by its six elements.
    result r = resolve("/half" + rest);
    ASSERT_EQ(ORV_OK, r.st);
    EXPECT_TRUE(same(d, r.obj));
    EXPECT_EQ(path, r.path);
}

TEST_F(FmUtilResolve, OverlongPathsAndComponentsFailBeforeAnyCall)
{
    tree t;
    // The first path is 4095 characters long in a single component; the second is short but has a
    // component of 512 in its middle. Both end in the same status.
    EXPECT_EQ(ORV_E_FM_UTIL_BAD_OBJ_NAME, resolve("/" + std::string(4094, 'a')).st);
    EXPECT_EQ(ORV_E_FM_UTIL_BAD_OBJ_NAME, resolve("/a/" + std::string(512, 'b') + "/c").st);
    // No root was asked for and no name looked up, not even "a", which stands before the long
    // component: the whole path is checked before the walk starts.
    EXPECT_EQ(0u, t.roots.load());
    EXPECT_TRUE(t.lookups.empty());

    /* The component list gives back what it built before the long component. */
    orv_list_dl_holder_t *list = reinterpret_cast<orv_list_dl_holder_t *>(1);
    EXPECT_EQ(ORV_E_FM_UTIL_BAD_OBJ_NAME,
              orv_fm_util_path_comp_list_create(("/x/y/" + std::string(512, 'z')).c_str(), &list));
    EXPECT_EQ(nullptr, list);
    // Repeated and trailing slashes add no elements, and the root is an element of its own:
    // "//x//y/" gives "/", "x" and "y".
    ASSERT_EQ(ORV_OK, orv_fm_util_path_comp_list_create("//x//y/", &list));
    std::vector<std::string> names;
    void *e = nullptr;
    for (orv_list_dl_head(list, &e); e != nullptr; orv_list_dl_next(list, e, &e))
        names.emplace_back(static_cast<orv_fm_util_path_elem_t *>(e)->name);
    EXPECT_EQ((std::vector<std::string>{"/", "x", "y"}), names);
    orv_fm_util_path_comp_list_destroy(list);
}

TEST_F(FmUtilResolve, ReadlinkReadsTheTargetAsText)
{
    tree t;
    orv_stor_obj_id_t f = t.file(t.root, "f");
    orv_stor_obj_id_t l = t.link(t.root, "l", "some/where");
    orv_stor_obj_id_t empty = t.link(t.root, "e", "");
    // Longer than one read returns. The 4999 characters count as 5001 bytes (0x1389) in the
    // message expected below, of which 4096 (0x1000) arrive.
    orv_stor_obj_id_t big = t.link(t.root, "big", std::string(4999, 'x'));
    char *target = nullptr;
    ASSERT_EQ(ORV_OK, orv_fm_util_path_util_readlink(&l, nullptr, nullptr, &target));
    EXPECT_STREQ("some/where", target);
    // The size given back is the fixed ORV_FM_UTIL_LINK_TARGET_MAX, whatever the length of the
    // text.
    orv_free(target, ORV_FM_UTIL_LINK_TARGET_MAX, ORV_MEM_POOL_ID__ORV_MAIN);

    // This capture stays open to the end of the test, so the zero-length notice and the short-read
    // message are both searched in it.
    orv_test_log_capture log;
    ASSERT_EQ(ORV_OK, orv_fm_util_path_util_readlink(&empty, nullptr, nullptr, &target));
    EXPECT_STREQ("", target);
    orv_free(target, ORV_FM_UTIL_LINK_TARGET_MAX, ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_NE(std::string::npos, log.out().find("symlink length is zero for"));

    // target still holds the pointer freed above, so the null check shows that a failing call
    // overwrites it and leaves nothing to be freed twice.
    EXPECT_EQ(ORV_E_FM_UTIL_NOT_A_LINK, orv_fm_util_path_util_readlink(&f, nullptr, nullptr, &target));
    EXPECT_EQ(nullptr, target);
    /* Data longer than one read: short of its length. */
    EXPECT_EQ(ORV_E_FM_UTIL_LINK_SHORT_READ, orv_fm_util_path_util_readlink(&big, nullptr, nullptr, &target));
    EXPECT_EQ(nullptr, target);
    EXPECT_NE(std::string::npos, log.out().find("expected 0x1389, got 0x1000"));

    // Access is taken away last, since l was read successfully at the start of this test.
    t.obj(l).access = 0;
    EXPECT_EQ(ORV_E_FM_UTIL_PERMISSION, orv_fm_util_path_util_readlink(&l, nullptr, nullptr, &target));
    /* Every capability taken was given back. */
    EXPECT_EQ(t.r_caps.size(), t.released.size());
}

TEST_F(FmUtilResolve, ReadlinkFetchesFreshCapabilitiesFourTimesThenGivesUp)
{
    tree t;
    orv_stor_obj_id_t l = t.link(t.root, "l", "x");
    char *target = nullptr;
    // Three reads are answered with a request for new capabilities; then the script is empty and
    // the fourth read gets the data. That makes four capabilities taken, the first and three fresh
    // ones.
    t.storage_script.assign(3, {ORV_FM_UTIL_NEW_MAP_CAPS});
    ASSERT_EQ(ORV_OK, orv_fm_util_path_util_readlink(&l, nullptr, nullptr, &target));
    EXPECT_STREQ("x", target);
    orv_free(target, ORV_FM_UTIL_LINK_TARGET_MAX, ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_EQ(4u, t.r_caps.size());

    // Emptied so that the counts below belong to the second run alone.
    t.r_caps.clear();
    t.released.clear();
    // One refusal more uses up the last attempt. The count stays at 4, so no fifth capability is
    // fetched, and each of the four is released although the call fails.
    t.storage_script.assign(4, {ORV_FM_UTIL_NEW_MAP_CAPS});
    orv_test_log_capture quiet;
    EXPECT_EQ(ORV_E_FM_UTIL_MAP_CAPS_RETRIES, orv_fm_util_path_util_readlink(&l, nullptr, nullptr, &target));
    EXPECT_EQ(4u, t.r_caps.size());
    EXPECT_EQ(4u, t.released.size());
}

} // namespace orv_fm_util_resolve_test
