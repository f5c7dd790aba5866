/* Records of the socket and RPC layers from their own trace points, over
 * a loopback call, collected into a spill file and read back by logsift. */
#include <string.h>

#include <set>

#include "common/orv_error.h"
#include "common/orv_time.h"
#include "common/orv_trace.h"
#include "rpc/api/orv_rpc_api_generic.h"
#include "tests/rpc/api/native/orv_rpc_native_test_util.h"
#include "tests/utils/trace/orv_logsift_test_util.h"

using namespace orv_test_logsift;

namespace {

class LogsiftLoopback : public Logsift {};

TEST_F(LogsiftLoopback, RpcCallFramesAndSocketEvents)
{
    orv_test_rpc::loopback_server server;
    ASSERT_EQ(server.start(), ORV_OK);
    begin_trace("rpc.bin");
    orv_trace_module_filter_t f = {};
    /* the RPC layer's frame records and the socket layer's events */
    ASSERT_EQ(orv_trace_string_to_filter(&f, "rpc:0x4;sock:0x2"), ORV_OK);
    ASSERT_EQ(orv_trace_set_filter(kTraceId, &f), ORV_OK);
    orv_trace_filter_free(&f);
    orv_rpc_binding_t *client = nullptr;
    ASSERT_EQ(server.bind_client(&client), ORV_OK);
    const orv_uint8_t args[3] = {1, 2, 3};
    EXPECT_EQ(orv_test_call::sync_call(client, orv_test_rpc::ORV_TEST_OPSET, orv_test_rpc::ORV_TEST_FN_ECHO, args,
                                       sizeof(args)),
              ORV_OK);
    orv_test_rpc::unbind_and_release(client);
    server.stop();
    end_trace("rpc.bin");

    run_result r = run({"-e", "err.txt", "-o", "rpc.txt", "rpc.bin"});
    EXPECT_EQ(r.status, 0);
    std::string out = read_text("rpc.txt");
    /* one request and its reply, each sent and read, with one nonce */
    std::set<std::string> nonces;
    for (const char *head : {"RPC_INT: REQ ", "RPC_INT: REPL "}) {
        for (const char *dir : {" sent seq ", " rcvd seq "}) {
            std::vector<std::string> lines;
            for (const std::string &line : lines_with(out, head))
                if (line.find(dir) != std::string::npos)
                    lines.push_back(line);
            ASSERT_EQ(lines.size(), 1u) << head << dir << "\n" << out;
            size_t at = lines[0].find(dir) + strlen(dir);
            nonces.insert(lines[0].substr(at, lines[0].find(' ', at) - at));
            if (strcmp(head, "RPC_INT: REQ ") == 0) {
                EXPECT_NE(lines[0].find(" opset 40 fn 0 "), std::string::npos) << lines[0];
            }
        }
    }
    EXPECT_EQ(nonces.size(), 1u) << out;
    EXPECT_FALSE(lines_with(out, "  wr sock ").empty()) << out;
    EXPECT_FALSE(lines_with(out, "  rd sock ").empty()) << out;
    /* the socket layer's events name the sockets they concern */
    for (const char *event : {"sock: REGISTER ", "sock: SET_CALLBACK ", "sock: RW ", "sock: DEREGISTER "}) {
        std::vector<std::string> lines = lines_with(out, event);
        ASSERT_FALSE(lines.empty()) << event << "\n" << out;
        EXPECT_NE(lines.front().find(" sock "), std::string::npos) << lines.front();
    }
    EXPECT_EQ(count(read_text("err.txt"), "unknown"), 0u) << read_text("err.txt");
}

/* The generated stubs' call and marshalling writers, with and without the
 * addresses. */
TEST_F(LogsiftLoopback, RpcCallAndMarshallingWriters)
{
    orv_test_rpc::loopback_server server;
    ASSERT_EQ(server.start(), ORV_OK);
    begin_trace("calls.bin");
    auto filter = [&](const char *text) {
        orv_trace_module_filter_t f = {};
        ASSERT_EQ(orv_trace_string_to_filter(&f, text), ORV_OK);
        ASSERT_EQ(orv_trace_set_filter(kTraceId, &f), ORV_OK);
        orv_trace_filter_free(&f);
    };
    filter("rpc:0x1");
    orv_rpc_trace_core_a_function(1, 7, 1, 0, 0x55, nullptr, nullptr);
    for (int i = 0; i < 3; i++)
        orv_rpc_trace_marsh_a_function(1, 7, 2, orv_sys_read_cycle_counter_64());
    filter("rpc:0x9");
    orv_net_addr_t self = orv_test_loopback(4660);
    orv_rpc_trace_core_a_function(1, 7, 5, 0, 0x66, nullptr, &self);
    server.stop();
    end_trace("calls.bin");

    run_result r = run({"-e", "err.txt", "calls.bin"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> calls = lines_with(r.out, "] RPC: orv_fm_file_delete_rpc_v1 0x");
    ASSERT_EQ(calls.size(), 2u) << r.out;
    EXPECT_NE(calls[0].find("  sent 0x55"), std::string::npos) << calls[0];
    EXPECT_EQ(calls[0].find(" peer "), std::string::npos) << calls[0];
    EXPECT_NE(calls[1].find("  calls send_reply 0x66 peer 0.0.0.0:0 self 127.0.0.1:4660"), std::string::npos)
        << calls[1];
    EXPECT_EQ(count(r.out, "RPC Marshalling time statistics: ----------\n"), 1u) << r.out;
    EXPECT_EQ(count(r.out, "CALL: orv_fm_file_delete_rpc_v1(unmarsh)      count: 3    min_time: "), 1u) << r.out;
}

} // namespace
