/*
 * The tools' process fixture itself: the realm mounted through the shim,
 * a tool started under its link with its output kept, and the
 * unprivileged user's runs.
 */
#include <gtest/gtest.h>

#include "tests/utils/fs/client/orv_client_tools_process.h"

namespace {

#if defined(ORV_CLIENT_TOOLS_REALM)

TEST(ClientToolsRealm, MountsAndRunsProgramsThroughTheShim)
{
    client_tools_realm realm;
    std::string why;
    ASSERT_TRUE(realm.start(&why, {}, true)) << why;
    const orv_test_run_result ls = realm.coreutil({"ls", realm.mnt});
    EXPECT_EQ(0, ls.status) << ls.err;
    EXPECT_NE(std::string::npos, ls.out.find("raid0\n")) << ls.out;
    /* The global mount lists the realms (this one is "unknown"). */
    const orv_test_run_result gl = realm.coreutil({"ls", realm.global_mnt});
    EXPECT_NE(std::string::npos, gl.out.find("unknown\n")) << gl.out << gl.err;
    /* A program through the shim as the other user, and its stderr. */
    const orv_test_run_result id = realm.program({"sh", "-c", "id -u; echo oops >&2; exit 3"}, {}, false);
    EXPECT_EQ(3, id.status);
    EXPECT_EQ(CLIENT_TOOLS_USER "\n", id.out);
    EXPECT_EQ("oops\n", id.err);
    EXPECT_TRUE(realm.stop());
}

#endif

} // namespace
