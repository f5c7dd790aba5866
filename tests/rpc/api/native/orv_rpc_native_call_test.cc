/*
 * Whole calls over loopback: a client binding of the native transport
 * calls the loopback test server, synchronously, the way a generated stub
 * drives the client engine; results, server statuses and the end of a
 * server system with live connections.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <thread>
#include <vector>

#include "common/orv_error.h"
#include "rpc/api/native/orv_rpc_native.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/rts/orv_rpc_rts_config.h"
#include "tests/rpc/api/native/orv_rpc_native_test_util.h"

using namespace orv_test_rpc;

namespace {

constexpr orv_uint32_t kSyncCall = 1;

class RpcNativeCall : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ORV_OK, server_.start());
        orv_net_addr_t a = loopback_addr(server_.port());
        orv_rpc_address_t addr = {0, nullptr};
        ASSERT_EQ(ORV_OK, orv_net_addr_list_append(&addr.data, &a));
        orv_status_t rc = orv_rpc_cl_bind_to(server_.sys(), &addr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             &client_);
        orv_net_addr_list_free(addr.data);
        ASSERT_EQ(ORV_OK, rc);
    }
    void TearDown() override
    {
        if (client_ != nullptr) {
            orv_rpc_lock();
            orv_status_t rc = orv_rpc_unbind(client_);
            orv_rpc_unlock();
            if (rc == ORV_OK)
                orv_rpc_release_binding_resources(client_);
        }
        server_.stop();
    }

    /* One synchronous call as a generated stub makes it; the call's status
     * and the result bytes. */
    orv_status_t call(orv_uint16_t fn, const std::vector<orv_uint8_t> &args, std::vector<orv_uint8_t> *result)
    {
        orv_rpc_lock();
        orv_rpc_request_t *r = nullptr;
        orv_status_t rc = orv_rpc_rts_request_start(kSyncCall, ORV_RPC_CLIENT, ORV_RPC_CL_REQUEST_REQUEST, client_,
                                                    nullptr, nullptr, &r);
        if (rc != ORV_OK) {
            orv_rpc_unlock();
            return rc;
        }
        orv_uint64_t msize = args.size();
        orv_rpc_native_pkthdr_buf_t *hdr = nullptr;
        void *buf = nullptr;
        rc = orv_rpc_native_cl_stub_setup(r, &msize, 1, ORV_TEST_OPSET, fn, nullptr, &hdr, &buf);
        if (rc != ORV_OK) {
            rc = orv_rpc_native_cl_req_cleanup(rc, r, hdr);
        } else {
            if (!args.empty())
                memcpy(buf, args.data(), args.size());
            void *out = nullptr;
            /* A failure has been cleaned up by the engine; a success is the
             * stub's to clean up once it has read the result. */
            rc = orv_rpc_native_cl_stub_body(client_, r, ORV_TEST_OPSET, fn, "test call", hdr, &msize, buf, &out);
            if (rc == ORV_OK) {
                orv_rpc_native_request_t *nreq = orv_rpc_native_request_of(r);
                if (nreq->request.cl.remote_rc == ORV_OK && result != nullptr && out != nullptr) {
                    size_t n = nreq->outargs_size - ORV_RPC_NATIVE_HDR_SIZE;
                    result->assign((orv_uint8_t *)out, (orv_uint8_t *)out + n);
                }
                rc = orv_rpc_native_cl_req_cleanup(ORV_OK, r, hdr);
            }
        }
        orv_rpc_unlock();
        return rc;
    }

    loopback_server server_;
    orv_rpc_binding_t *client_ = nullptr;
};

TEST_F(RpcNativeCall, SynchronousCallsReturnResultsAndServerStatuses)
{
    std::vector<orv_uint8_t> args(5000), res;
    for (size_t i = 0; i < args.size(); i++)
        args[i] = (orv_uint8_t)(i ^ 0x5a);
    EXPECT_EQ(ORV_OK, call(ORV_TEST_FN_ECHO, args, &res));
    EXPECT_EQ(args, res);
    EXPECT_EQ(2027u, call(ORV_TEST_FN_FAIL, {0xeb, 0x07, 0, 0, 0}, nullptr));
    EXPECT_EQ(2027u, call(ORV_TEST_FN_FAIL, {0xeb, 0x07, 0, 0, 1}, nullptr));
    res.clear();
    EXPECT_EQ(ORV_OK, call(ORV_TEST_FN_ECHO, {9}, &res));
    EXPECT_EQ(std::vector<orv_uint8_t>{9}, res);
}

TEST_F(RpcNativeCall, ConcurrentCallersShareOneConnection)
{
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; i++) {
                std::vector<orv_uint8_t> args(100 + t * 10 + i, (orv_uint8_t)t), res;
                if (call(ORV_TEST_FN_ECHO, args, &res) == ORV_OK && res == args)
                    good++;
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(100, good.load());
}

TEST_F(RpcNativeCall, ServerStopWithLiveConnectionsEndsTheClientsCalls)
{
    std::vector<orv_uint8_t> res;
    ASSERT_EQ(ORV_OK, call(ORV_TEST_FN_ECHO, {1}, &res));
    ASSERT_TRUE(wait_for([] {
        orv_rpc_lock();
        bool one = orv_rpc_native_svr_num_conns == 1;
        orv_rpc_unlock();
        return one;
    }));
    /* The server side goes away under the client. */
    orv_rpc_lock();
    orv_rpc_binding_t *b = server_.binding();
    ASSERT_EQ(ORV_OK, orv_rpc_unbind(b));
    orv_rpc_release_binding_resources(b);
    orv_rpc_unlock();
    server_.forget_binding();
    EXPECT_NE(ORV_OK, call(ORV_TEST_FN_ECHO, {2}, &res));
}

}  // namespace
