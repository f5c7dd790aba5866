/*
 * The debug hook registry: registration, lookup and unregistration, the
 * layer's start and stop with hooks left over, hooks tied to a caller's
 * shutdown list, and an entry that outlives its unregistration while a
 * lookup still holds it.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "debug/orv_debug_hook.h"
#include "tests/debug/orv_debug_svc_fixture.h"
#include "tests/support/orv_test_env.h"

namespace {

orv_status_t answer_7(const void *, orv_uint32_t, void **, orv_uint32_t *) { return 7; }
orv_status_t answer_0(const void *, orv_uint32_t, void **, orv_uint32_t *) { return 0; }

orv_debug_rpc_hook_ident_a ident(const char *s, orv_uint32_t size)
{
    return {size, (orv_uint8_t *)s};
}

TEST(DebugHook, AnswersTwoWhileTheRegistryIsDown)
{
    orv_debug_hook_t *h = (orv_debug_hook_t *)1;
    EXPECT_EQ(2, orv_debug_hook_register("a", answer_0, nullptr, &h));
    EXPECT_EQ(nullptr, h);
    auto id = ident("a", 2);
    EXPECT_EQ(2, orv_debug_hook_lookup(&id, &h));
    EXPECT_FALSE(orv_debug_hook_check_initted());
}

TEST(DebugHook, NamesAreUniqueAndLookedUpWithinTheirSize)
{
    ASSERT_EQ(ORV_OK, orv_debug_hook_init());
    orv_debug_hook_t *first = nullptr, *dup = (orv_debug_hook_t *)1, *found = nullptr;
    ASSERT_EQ(ORV_OK, orv_debug_hook_register("probe", answer_7, nullptr, &first));
    {
        orv_test_log_capture log;
        EXPECT_EQ(9, orv_debug_hook_register("probe", answer_0, nullptr, &dup));
        EXPECT_NE(std::string::npos, orv_test_debug_logged(log).find("debug_hook: attempt to register a duplicate name: probe"));
    }
    EXPECT_EQ(nullptr, dup);
    struct {
        const char *text;
        orv_uint32_t size;
        orv_status_t want;
    } cases[] = {
        {"probe", 6, 0},
        {"Probe", 6, 8},
        {"probe", 5, 8}, /* no NUL within the size: nothing past it is read */
        {"probe\0x", 8, 8},
        {"", 0, 8},
        {"orv_debug_get_lock_profile", 27, 0},
    };
    for (auto &c : cases) {
        auto id = ident(c.text, c.size);
        EXPECT_EQ(c.want, orv_debug_hook_lookup(&id, &found)) << c.text << "/" << c.size;
        if (found != nullptr) {
            EXPECT_EQ(0, strcmp(c.text, found->name));
            orv_debug_hook_release(found);
            found = nullptr;
        }
    }
    auto id = ident("probe", 6);
    ASSERT_EQ(ORV_OK, orv_debug_hook_lookup(&id, &found));
    EXPECT_EQ(first, found);
    EXPECT_EQ(7, found->proc(nullptr, 0, nullptr, nullptr));
    /* Unregistered while the lookup holds it: the entry stays usable (a
     * use after free would be a sanitizer report) and is freed by the
     * release. */
    EXPECT_EQ(ORV_OK, orv_debug_hook_unregister(first));
    EXPECT_STREQ("probe", found->name);
    EXPECT_EQ(8, orv_debug_hook_lookup(&id, &dup));
    orv_debug_hook_release(found);
    orv_debug_hook_t stranger = {};
    EXPECT_EQ(8, orv_debug_hook_unregister(&stranger));
    orv_debug_hook_shutdown();
}

TEST(DebugHook, TheBuiltInHookAnswersAnEmptyTable)
{
    void *out = (void *)1;
    orv_uint32_t len = 9;
    EXPECT_EQ(ORV_OK, orv_debug_hook_get_lock_profile(nullptr, 0, &out, &len));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(0u, len);
}

TEST(DebugHook, LeftoversAreLoggedAndFreedAndShutdownListsUnregister)
{
    ASSERT_EQ(ORV_OK, orv_debug_hook_init());
    orv_shutdown_list_t *sl = nullptr;
    ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &sl));
    orv_debug_hook_t *listed = nullptr, *a = nullptr, *b = nullptr;
    ASSERT_EQ(ORV_OK, orv_debug_hook_register("listed", answer_0, sl, &listed));
    orv_shutdown_list_run(sl, 0);
    orv_debug_hook_t *found = nullptr;
    auto id = ident("listed", 7);
    EXPECT_EQ(8, orv_debug_hook_lookup(&id, &found));

    /* Out of memory at any step, the shutdown-list entry included: the
     * hook is not registered and nothing of it is left. */
    int refused = 0;
    orv_shutdown_list_t *other = nullptr;
    ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &other));
    for (unsigned n = 1; n <= 8; n++) {
        orv_debug_hook_t *h = (orv_debug_hook_t *)1;
        orv_status_t rc;
        {
            orv_test_mem_fail_at fail(n);
            rc = orv_debug_hook_register("unlisted", answer_0, other, &h);
        }
        auto un = ident("unlisted", 9);
        if (rc == ORV_OK) {
            EXPECT_EQ(ORV_OK, orv_debug_hook_unregister(h)) << n;
            continue;
        }
        refused++;
        EXPECT_EQ(ORV_E_NOMEM, rc) << n;
        EXPECT_EQ(nullptr, h) << n;
        EXPECT_EQ(8, orv_debug_hook_lookup(&un, &found)) << n;
    }
    EXPECT_GE(refused, 2);
    orv_shutdown_list_run(other, 0);

    ASSERT_EQ(ORV_OK, orv_debug_hook_register("left1", answer_0, nullptr, &a));
    ASSERT_EQ(ORV_OK, orv_debug_hook_register("left2", answer_0, nullptr, &b));
    {
        orv_test_log_capture log;
        orv_debug_hook_shutdown();
        std::string out = orv_test_debug_logged(log);
        EXPECT_NE(std::string::npos, out.find("debug_hook: proc \"left1\" still registered at shutdown"));
        EXPECT_NE(std::string::npos, out.find("debug_hook: proc \"left2\" still registered at shutdown"));
        EXPECT_EQ(std::string::npos, out.find("orv_debug_get_lock_profile"));
    }
    /* A second start begins with an empty registry. */
    ASSERT_EQ(ORV_OK, orv_debug_hook_init());
    auto left = ident("left1", 6);
    EXPECT_EQ(8, orv_debug_hook_lookup(&left, &found));
    {
        orv_test_log_capture log;
        orv_debug_hook_shutdown();
        EXPECT_EQ(std::string::npos, orv_test_debug_logged(log).find("still registered"));
    }
}

} // namespace
