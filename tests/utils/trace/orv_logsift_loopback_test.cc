/* Records of the socket and RPC layers from their own trace points, over
 * a loopback call, collected into a spill file and read back by logsift. */
#include <string.h>

#include <set>

#include "common/orv_error.h"
#include "common/orv_time.h"
#include "common/orv_trace.h"
#include "rpc/api/orv_rpc_api_generic.h"
#include "rpc/rts/orv_rpc_reply_cache.h"
#include "tests/rpc/api/native/orv_rpc_native_test_util.h"
#include "tests/utils/trace/orv_logsift_test_util.h"

using namespace orv_test_logsift;

namespace {

// Drives the RPC layer against a loopback server while a trace is open, then runs logsift on the
// spill file and checks the text it prints. The tests share one order: start the server, begin the
// trace, parse and set a filter, produce records, end the trace, run the program. The filter
// decides which modules and bits are recorded, so it has to be set before the traffic it should
// catch. The reply cache test also uses a cache and an entry at file scope, which its insert hook
// and the test body both reach.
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
    // The client binds after the filter is set, so the setup of its socket falls inside the trace,
    // where the REGISTER and SET_CALLBACK events are looked for below.
    ASSERT_EQ(server.bind_client(&client), ORV_OK);
    const orv_uint8_t args[3] = {1, 2, 3};
    EXPECT_EQ(orv_test_call::sync_call(client, orv_test_rpc::ORV_TEST_OPSET, orv_test_rpc::ORV_TEST_FN_ECHO, args,
                                       sizeof(args)),
              ORV_OK);
    // Client and server are torn down while the trace is still open, since the checks below expect
    // DEREGISTER events.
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
            // The nonce is the text between the direction and the next space. For " sent seq 17 "
            // at lands 10 characters past the match, on the 1, and the substring is "17".
            size_t at = lines[0].find(dir) + strlen(dir);
            nonces.insert(lines[0].substr(at, lines[0].find(' ', at) - at));
            if (strcmp(head, "RPC_INT: REQ ") == 0) {
                EXPECT_NE(lines[0].find(" opset 40 fn 0 "), std::string::npos) << lines[0];
            }
        }
    }
    // Four lines put in their nonce and a set drops duplicates, so a size of 1 means that request
    // and reply, sent and received, agree.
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
    // The lambda has to return void, because a failing ASSERT_EQ expands to a plain return.
    auto filter = [&](const char *text) {
        orv_trace_module_filter_t f = {};
        ASSERT_EQ(orv_trace_string_to_filter(&f, text), ORV_OK);
        ASSERT_EQ(orv_trace_set_filter(kTraceId, &f), ORV_OK);
        orv_trace_filter_free(&f);
    };
    filter("rpc:0x1");
    // The pair 1, 7 is what logsift prints as orv_fm_file_delete_rpc_v1. The third argument is the
    // step: 1 prints as "sent", 5 below as "calls send_reply".
    orv_rpc_trace_core_a_function(1, 7, 1, 0, 0x55, nullptr, nullptr);
    // The three records are not printed one by one but summed into one statistics line with count
    // 3; the times vary from run to run, so the check stops before the first of them.
    for (int i = 0; i < 3; i++)
        orv_rpc_trace_marsh_a_function(1, 7, 2, orv_sys_read_cycle_counter_64());
    filter("rpc:0x9");
    orv_net_addr_t self = orv_test_loopback(4660);
    orv_rpc_trace_core_a_function(1, 7, 5, 0, 0x66, nullptr, &self);
    server.stop();
    end_trace("calls.bin");

    run_result r = run({"-e", "err.txt", "calls.bin"});
    EXPECT_EQ(r.status, 0);
    // The "0x" right after the name keeps out the marshalling line, where "(unmarsh)" follows the
    // name.
    std::vector<std::string> calls = lines_with(r.out, "] RPC: orv_fm_file_delete_rpc_v1 0x");
    ASSERT_EQ(calls.size(), 2u) << r.out;
    EXPECT_NE(calls[0].find("  sent 0x55"), std::string::npos) << calls[0];
    EXPECT_EQ(calls[0].find(" peer "), std::string::npos) << calls[0];
    EXPECT_NE(calls[1].find("  calls send_reply 0x66 peer 0.0.0.0:0 self 127.0.0.1:4660"), std::string::npos)
        << calls[1];
    EXPECT_EQ(count(r.out, "RPC Marshalling time statistics: ----------\n"), 1u) << r.out;
    EXPECT_EQ(count(r.out, "CALL: orv_fm_file_delete_rpc_v1(unmarsh)      count: 3    min_time: "), 1u) << r.out;
}

/* A server that keeps its replies answers a retried request from its
 * reply cache: the cache's records of its lookups and the store. */
orv_rpc_reply_cache_t test_cache;
// At file scope because test_cache_ins gets no context argument to find it by. The cache refers to
// it from the insert until the remove at the end of the test.
orv_rpc_reply_cache_hte_t test_entry;

void test_cache_ins(orv_rpc_request_t *, orv_rpc_sequence_number_t ref, const orv_net_addr_t *conn_addr,
                    orv_uint16_t uniq, orv_uint16_t opset, orv_uint16_t fn, orv_sock_iovec_t *iov, orv_uint32_t n)
{
    orv_rpc_reply_cache_iov_t v[4];
    for (orv_uint32_t i = 0; i < n && i < 4; i++)
        v[i] = {iov[i].iov_base, iov[i].iov_len};
    EXPECT_EQ(ORV_OK, orv_rpc_reply_cache_insert(&test_cache, &test_entry, ref, conn_addr, uniq, opset, fn, v,
                                                 (int)n, 0));
}

orv_status_t caching_echo(orv_rpc_binding_t *b, orv_rpc_request_t *request, orv_rpc_native_pkthdr_t *h, void *args,
                          orv_rpc_native_svrconn_t *sc)
{
    // The hook has to be in place before the echo handler runs, since that handler produces the
    // reply to be stored.
    request->reply_cache_ins = test_cache_ins;
    return orv_test_rpc::test_svr_echo(b, request, h, args, sc);
}

TEST_F(LogsiftLoopback, ReplyCacheRecordsOfARetriedRequest)
{
    orv_test_rpc::loopback_server server;
    ASSERT_EQ(server.start(), ORV_OK);
    ASSERT_EQ(ORV_OK, orv_rpc_reply_cache_init());
    begin_trace("cache.bin");
    orv_trace_module_filter_t f = {};
    ASSERT_EQ(orv_trace_string_to_filter(&f, "rpc_reply_cache:0xff"), ORV_OK);
    ASSERT_EQ(orv_trace_set_filter(kTraceId, &f), ORV_OK);
    orv_trace_filter_free(&f);
    // The position in the array is the function number, so the caching handler takes the place of
    // echo, function 0.
    orv_rpc_native_svrnative_fn_t fns[orv_test_rpc::ORV_TEST_FN_COUNT] = {caching_echo, orv_test_rpc::test_svr_delay,
                                                                         orv_test_rpc::test_svr_fail};
    orv_shutdown_list_t *sl = nullptr;
    ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &sl));
    // The server is already running, so its call table is changed under the RPC lock.
    orv_rpc_lock();
    ASSERT_EQ(ORV_OK, orv_rpc_reply_cache_instantiate(&test_cache, 1, sl));
    memset(&test_entry, 0, sizeof(test_entry));
    server.binding()->call_table[orv_test_rpc::ORV_TEST_OPSET] = fns;
    orv_rpc_unlock();
    // Sequence number 900 comes back in the decoded lines as seq 0x384.
    auto frame = orv_test_rpc::raw_client::request_header(900, 4, orv_test_rpc::ORV_TEST_OPSET,
                                                          orv_test_rpc::ORV_TEST_FN_ECHO, 1, 3);
    frame.insert(frame.end(), {1, 2, 3, 4});
    // Both passes send the same bytes over a new connection, which makes the second a retry.
    // Reading the reply before the next pass keeps the two requests in order.
    for (int i = 0; i < 2; i++) {
        orv_test_rpc::raw_client c(server.port());
        orv_uint8_t reply[48];
        ASSERT_TRUE(c.send_bytes(frame.data(), frame.size()));
        ASSERT_TRUE(c.recv_bytes(reply, sizeof(reply)));
    }
    orv_rpc_lock();
    orv_rpc_reply_cache_remove(&test_cache, &test_entry, 0);
    // The array fns lives on this stack frame, so the server must get its permanent table back
    // before the test returns.
    server.binding()->call_table[orv_test_rpc::ORV_TEST_OPSET] = orv_test_rpc::test_fns;
    orv_rpc_unlock();
    orv_shutdown_list_run(sl, 0);
    end_trace("cache.bin");
    orv_rpc_reply_cache_shutdown();
    server.stop();

    run_result r = run({"-e", "err.txt", "cache.bin"});
    EXPECT_EQ(r.status, 0);
    /* each request is looked up; the first reply is stored */
    EXPECT_EQ(lines_with(r.out, "] RPC_REPLY_CACHE: QUERY ").size(), 2u) << r.out;
    EXPECT_EQ(lines_with(r.out, "] RPC_REPLY_CACHE: INSERT ").size(), 1u) << r.out;
    for (const char *event : {"] RPC_REPLY_CACHE: QUERY ", "] RPC_REPLY_CACHE: INSERT "}) {
        std::vector<std::string> lines = lines_with(r.out, event);
        ASSERT_FALSE(lines.empty()) << event << "\n" << r.out;
        EXPECT_NE(lines[0].find(" opset 40 opcode 0 seq 0x384 addr 127.0.0.1 "), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(" (line "), std::string::npos) << lines[0];
    }
    EXPECT_EQ(count(read_text("err.txt"), "unknown"), 0u) << read_text("err.txt");
}

} // namespace
