/* The realm-manager client's call trace points and its bind cache's,
 * written by a real call to the loopback realm managers into a spill file
 * and decoded by logsift run as a process: the steps of the call under
 * their event names, the bind's requests under theirs. */
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "common/orv_trace.h"
#include "common/orv_trace_opts.h"
#include "tests/common/orv_trace_test_util.h"
#include "tests/rm/client/orv_rm_loopback_realm.h"
#include "tests/support/orv_test_process.h"
#include "tests/support/orv_test_tmpdir.h"

namespace orv_rm_client_trace_test {

using namespace orv_rm_loopback;

constexpr orv_uint32_t kTraceId = 41;

/* logsift's standard output and then its standard error for file. */
std::string logsift(const std::string &file)
{
    const orv_test_run_result r = orv_test_run({ORV_LOGSIFT_PROGRAM, file});
    return r.out + r.err;
}

/* The event names of the CLICALL lines, in order. */
std::vector<std::string> events(const std::string &out, std::vector<std::string> *lines)
{
    std::vector<std::string> names;
    size_t at = 0;
    for (;;) {
        size_t nl = out.find('\n', at);
        std::string line = out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        size_t c = line.find("] CLICALL: ");
        if (c != std::string::npos) {
            std::string rest = line.substr(c + 11);
            names.push_back(rest.substr(0, rest.find(' ')));
            lines->push_back(line);
        }
        if (nl == std::string::npos)
            break;
        at = nl + 1;
    }
    return names;
}

class rm_client_trace : public fixture {};

TEST_F(rm_client_trace, ACallToTheLoopbackRealmDecodesIntoItsStepNames)
{
    orv_test_tmpdir dir;
    std::string file = dir.file("rm.bin");
    orv_trace_params_t p = orv_test_trace::spill(kTraceId, 1u << 20, file);
    ASSERT_EQ(ORV_OK, orv_trace_create(&p, nullptr));
    orv_trace_module_filter_t f = {};
    /* start records (0x02) and end and translation records (0x13), and
     * every record of the bind cache */
    ASSERT_EQ(ORV_OK, orv_trace_string_to_filter(&f, "rm_client:0x13;bindcache:0xffffffff"));
    ASSERT_EQ(ORV_OK, orv_trace_set_filter(kTraceId, &f));
    orv_trace_filter_free(&f);

    orv_rm_realm_get_root_args_t ga{};
    memcpy(ga.remote_realm, name, sizeof(name));
    orv_rm_realm_get_root_res_t gr{};
    ASSERT_EQ(ORV_OK, _orv_rm_realm_get_root(__FILE__, __LINE__, 0, 0, 0, realm_name(), nullptr, 0, nullptr, &ga,
                                             nullptr, nullptr, nullptr, &gr));
    orv_rm_realm_get_root_res_free(&gr);
    ASSERT_EQ(ORV_OK, orv_trace_flush(kTraceId));
    ASSERT_EQ(ORV_OK, orv_trace_destroy(kTraceId));

    std::string out = logsift(file);
    std::vector<std::string> lines;
    std::vector<std::string> names = events(out, &lines);
    ASSERT_FALSE(names.empty()) << out;
    /* the call opens with its template entry and ends with its return and
     * the wrapper's outcome at the operation's trace line, each under the
     * operation's own name */
    EXPECT_EQ(names.front(), "ORV_TRACE_RM_REALM_GET_ROOT_CLI_ENTER_TEMPLATE") << out;
    ASSERT_GE(names.size(), 2u) << out;
    EXPECT_EQ(names[names.size() - 2], "ORV_TRACE_RM_REALM_GET_ROOT_CLI_RETURN") << out;
    EXPECT_EQ(names.back(), "ORV_TRACE_RM_REALM_GET_ROOT_CLI_DONE_SYNC") << out;
    EXPECT_NE(lines.back().find("(line 11726)"), std::string::npos) << lines.back();
    bool rpc = false;
    for (size_t i = 0; i < names.size(); i++) {
        EXPECT_EQ(names[i].rfind("ORV_TRACE_RM_REALM_GET_ROOT_", 0), 0u) << lines[i];
        if (names[i] == "ORV_TRACE_RM_REALM_GET_ROOT_CLI_START_RPC") {
            rpc = true;
            /* the version the call was sent in */
            EXPECT_NE(lines[i].find(" (vers 2)"), std::string::npos) << lines[i];
        }
    }
    EXPECT_TRUE(rpc) << out;
    /* the bind to the president: a new request that fetches the realm and
     * completes, each line under a known name */
    size_t binds = 0;
    for (const char *step : {"] BINDCACHE: NEW_REQ ", "] BINDCACHE: FETCH_BINDING ", "] BINDCACHE: COMPLETE "}) {
        size_t at = out.find(step);
        EXPECT_NE(at, std::string::npos) << step << "\n" << out;
        binds += at != std::string::npos;
    }
    EXPECT_EQ(binds, 3u);
    EXPECT_EQ(out.find("unknown bindcache"), std::string::npos) << out;
    EXPECT_EQ(out.find("unknown clicall event code"), std::string::npos) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}

} // namespace orv_rm_client_trace_test
