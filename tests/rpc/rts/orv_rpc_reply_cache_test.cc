#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_net_text.h"
#include "net/orv_net_addr.h"
#include "common/orv_shutdown.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/api/orv_rpc_status.h"
#include "rpc/rts/orv_rpc_reply_cache.h"
#include "tests/support/orv_test_env.h"

namespace {

orv_net_addr_t addr(const char *text, const char *port)
{
    orv_net_addr_t a;
    EXPECT_EQ(ORV_OK, orv_net_text_to_addr(text, port, nullptr, &a));
    return a;
}

class RpcReplyCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ORV_OK, orv_rpc_reply_cache_init());
        ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &sl_));
        ASSERT_EQ(ORV_OK, orv_rpc_reply_cache_instantiate(&rc_, 0x1234, sl_));
        orv_rpc_lock();
    }
    void TearDown() override
    {
        for (orv_rpc_reply_cache_hte_t *e : linked_)
            orv_rpc_reply_cache_remove(&rc_, e, e->refcount);
        orv_rpc_unlock();
        orv_shutdown_list_run(sl_, 0);
        orv_rpc_reply_cache_shutdown();
    }
    orv_rpc_reply_cache_hte_t *find(orv_uint64_t seq, const orv_net_addr_t &a, orv_uint16_t uniq, orv_uint16_t opset,
                                    orv_uint16_t code)
    {
        orv_rpc_reply_cache_hte_t *e = nullptr;
        orv_rpc_reply_cache_lookup_and_ref(seq, &a, uniq, opset, code, &e);
        return e;
    }

    orv_rpc_reply_cache_t rc_;
    orv_shutdown_list_t *sl_ = nullptr;
    /* Entries belong to the serving code; here to the fixture, so that
     * they outlive the test body until TearDown removes them. */
    orv_rpc_reply_cache_hte_t hte_[3] = {};
    std::vector<orv_rpc_reply_cache_hte_t *> linked_;
};

TEST_F(RpcReplyCache, RetryGetsStoredReplyByteForByte)
{
    std::vector<orv_uint8_t> hdr(44), body(100);
    for (size_t i = 0; i < hdr.size(); i++)
        hdr[i] = (orv_uint8_t)i;
    for (size_t i = 0; i < body.size(); i++)
        body[i] = (orv_uint8_t)(0xA0 + i);
    orv_rpc_reply_cache_iov_t iov[2] = {{hdr.data(), hdr.size()}, {body.data(), body.size()}};
    orv_net_addr_t peer = addr("10.0.0.9", "2049"), peer_noport = addr("10.0.0.9", "0");
    orv_rpc_reply_cache_hte_t &e = hte_[0];
    ASSERT_EQ(ORV_OK, orv_rpc_reply_cache_insert(&rc_, &e, 77, &peer, 5, 1, 12, iov, 2, 1));
    linked_.push_back(&e);
    EXPECT_EQ(144u, e.reply_size);
    EXPECT_EQ(0u, orv_net_addr_get_port_host_order(&e.conn_addr));

    reply_cache_global_stats = {};
    ASSERT_EQ(&e, find(77, peer_noport, 5, 1, 12));
    EXPECT_EQ(2, e.refcount);
    std::vector<orv_uint8_t> want(hdr);
    want.insert(want.end(), body.begin(), body.end());
    EXPECT_EQ(0, memcmp(want.data(), e.reply_data, want.size()));

    /* Any differing key field misses. */
    EXPECT_EQ(nullptr, find(77, peer_noport, 5, 1, 13));
    EXPECT_EQ(nullptr, find(77, peer_noport, 5, 2, 12));
    EXPECT_EQ(nullptr, find(78, peer_noport, 5, 1, 12));
    EXPECT_EQ(nullptr, find(77, peer_noport, 6, 1, 12));
    EXPECT_EQ(nullptr, find(77, addr("10.0.0.8", "0"), 5, 1, 12));
    EXPECT_EQ(1u, reply_cache_global_stats.lookup_hit);
    EXPECT_EQ(5u, reply_cache_global_stats.lookup_miss);
}

TEST_F(RpcReplyCache, EntriesSharingABucketUnlinkIndependently)
{
    orv_net_addr_t peer = addr("10.0.0.1", "0");
    orv_uint8_t byte = 1;
    orv_rpc_reply_cache_iov_t iov = {&byte, 1};
    /* Sequence numbers 2503 apart land in the same chain. */
    orv_rpc_reply_cache_hte_t &a = hte_[0], &b = hte_[1], &c = hte_[2];
    ASSERT_EQ(ORV_OK, orv_rpc_reply_cache_insert(&rc_, &a, 10, &peer, 1, 1, 1, &iov, 1, 0));
    ASSERT_EQ(ORV_OK, orv_rpc_reply_cache_insert(&rc_, &b, 10 + 2503, &peer, 1, 1, 1, &iov, 1, 0));
    ASSERT_EQ(ORV_OK, orv_rpc_reply_cache_insert(&rc_, &c, 10 + 2 * 2503, &peer, 1, 1, 1, &iov, 1, 0));
    EXPECT_EQ(orv_rpc_reply_cache_hash(10, &peer, 1), orv_rpc_reply_cache_hash(10 + 2503, &peer, 1));
    orv_rpc_reply_cache_remove(&rc_, &b, 0);  // middle
    EXPECT_EQ(nullptr, find(10 + 2503, peer, 1, 1, 1));
    EXPECT_EQ(&a, find(10, peer, 1, 1, 1));
    orv_rpc_reply_cache_remove(&rc_, &c, 0);  // head
    EXPECT_EQ(&a, find(10, peer, 1, 1, 1));
    linked_.push_back(&a);
}

TEST_F(RpcReplyCache, SegmentsCompleteTheReply)
{
    orv_net_addr_t peer = addr("10.0.0.2", "0");
    std::vector<orv_uint8_t> reply(300);
    for (size_t i = 0; i < reply.size(); i++)
        reply[i] = (orv_uint8_t)(i * 7);
    orv_rpc_reply_cache_hte_t &e = hte_[0];
    struct {
        orv_uint16_t off;
        orv_status_t want;
        bool findable;
    } steps[] = {{0, ORV_RPC_E_REPLY_CACHE_INCOMPLETE, false}, {100, ORV_RPC_E_REPLY_CACHE_INCOMPLETE, false},
                 {200, ORV_OK, true}};
    for (const auto &s : steps) {
        orv_rpc_reply_cache_iov_t iov = {reply.data() + s.off, 100};
        EXPECT_EQ(s.want, orv_rpc_reply_cache_insert_segment(&rc_, &e, 40, &peer, 3, 1, 2, s.off, 100, 300, &iov));
        orv_rpc_reply_cache_hte_t *found = find(40, peer, 3, 1, 2);
        EXPECT_EQ(s.findable, found != nullptr) << s.off;
    }
    linked_.push_back(&e);
    EXPECT_EQ(0, memcmp(reply.data(), e.reply_data, 300));
    EXPECT_EQ(0u, rc_.stats.corrupt_log_records);
}

TEST_F(RpcReplyCache, SegmentsBeyondTheReplyAreRefused)
{
    orv_net_addr_t peer = addr("10.0.0.3", "0");
    static orv_uint8_t data[65535];
    struct {
        orv_uint16_t off, size, total;
        size_t extent;
    } cases[] = {
        {280, 50, 300, 330},
        /* would wrap to 64 in 16 bits and be copied far outside the buffer */
        {65500, 100, 300, 65600},
    };
    for (const auto &c : cases) {
        orv_rpc_reply_cache_hte_t e = {};
        orv_rpc_reply_cache_iov_t iov = {data, c.size};
        orv_uint64_t before = rc_.stats.corrupt_log_records;
        EXPECT_EQ(ORV_RPC_E_REPLY_CACHE_INCOMPLETE,
                  orv_rpc_reply_cache_insert_segment(&rc_, &e, 50, &peer, 3, 1, 2, c.off, c.size, c.total, &iov));
        EXPECT_EQ(before + 1, rc_.stats.corrupt_log_records);
        EXPECT_EQ(c.extent, e.reply_size);
        EXPECT_EQ(nullptr, find(50, peer, 3, 1, 2));
        orv_rpc_reply_cache_dealloc_reply_data(&e);
    }
}

TEST(RpcReplyCacheLife, StopReportsEntriesLeftAndLookupsAfterStopFindNothing)
{
    ASSERT_EQ(ORV_OK, orv_rpc_reply_cache_init());
    ASSERT_EQ(ORV_OK, orv_rpc_reply_cache_init());
    orv_rpc_reply_cache_t rc;
    orv_shutdown_list_t *sl = nullptr;
    ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &sl));
    ASSERT_EQ(ORV_OK, orv_rpc_reply_cache_instantiate(&rc, 1, sl));
    EXPECT_STREQ("rpc_reply_cache.stats.0x0000000000000001", rc.stat_name);
    /* The name is taken while the instance lives. */
    orv_rpc_reply_cache_t twin;
    EXPECT_EQ(ORV_E_EXISTS, orv_rpc_reply_cache_instantiate(&twin, 1, nullptr));
    orv_shutdown_list_run(sl, 0);
    orv_net_addr_t peer = addr("10.0.0.4", "0");
    orv_uint8_t byte = 0;
    orv_rpc_reply_cache_iov_t iov = {&byte, 1};
    orv_rpc_reply_cache_hte_t a = {}, b = {};
    orv_rpc_lock();
    orv_rpc_reply_cache_insert(&rc, &a, 1, &peer, 0, 0, 0, &iov, 1, 0);
    orv_rpc_reply_cache_insert(&rc, &b, 2, &peer, 0, 0, 0, &iov, 1, 0);
    orv_rpc_unlock();
    orv_rpc_reply_cache_shutdown();
    EXPECT_TRUE(orv_rpc_reply_cache_check_initted());
    std::string log = orv_test_logged([] { orv_rpc_reply_cache_shutdown(); });
    EXPECT_NE(std::string::npos, log.find("reply_cache has 2 entries at shutdown")) << log;
    EXPECT_FALSE(orv_rpc_reply_cache_check_initted());
    orv_rpc_reply_cache_hte_t *e = &a;
    reply_cache_global_stats = {};
    orv_rpc_reply_cache_lookup_and_ref(1, &peer, 0, 0, 0, &e);
    EXPECT_EQ(nullptr, e);
    EXPECT_EQ(0u, reply_cache_global_stats.lookup_miss);
    orv_rpc_reply_cache_dealloc_reply_data(&a);
    orv_rpc_reply_cache_dealloc_reply_data(&b);
}

TEST(RpcReplyCacheDeathTest, RemoveWithWrongReferenceCountIsAProgrammingError)
{
    ASSERT_DEATH(
        {
            dup2(2, 1);
            orv_rpc_reply_cache_init();
            orv_rpc_reply_cache_t rc = {};
            orv_rpc_reply_cache_hte_t e = {};
            e.refcount = 2;
            orv_rpc_reply_cache_remove(&rc, &e, 1);
        },
        "hte->refcount == refs");
}

}  // namespace
