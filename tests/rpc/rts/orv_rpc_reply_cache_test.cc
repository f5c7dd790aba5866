/*
 * Stores RPC replies, whole or in segments, and checks that a retried request finds the same bytes
 * again under its sequence number, client address, uniq value, operation set and call number.
 * Entries are owned by the caller and linked into one shared table, which is used with the RPC
 * lock held; a lookup hit takes a reference, and removal must name the exact count. The first
 * tests run on a fixture that keeps the lock for the whole body, the life-cycle test starts and
 * stops the cache by itself, and the trace tests run a piece of work and decode the records it
 * left. The last one checks that removal with a wrong count aborts.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "common/orv_net_text.h"
#include "net/orv_net_addr.h"
#include "common/orv_shutdown.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/api/orv_rpc_status.h"
#include "debug/orv_debug_data.h"
#include "rpc/rts/orv_rpc_reply_cache.h"
#include "tests/common/orv_trace_test_util.h"
#include "tests/support/orv_test_env.h"

namespace {

// The helper returns a value, so it can only use EXPECT here; the ASSERT macros need a function
// returning void.
orv_net_addr_t addr(const char *text, const char *port)
{
    orv_net_addr_t a;
    EXPECT_EQ(ORV_OK, orv_net_text_to_addr(text, port, nullptr, &a));
    return a;
}

// SetUp builds the global cache, then an instance whose cleanup hangs on the shutdown list, and
// finally takes the RPC lock, which test bodies therefore already hold. An entry a test leaves in
// the table must be put on linked_ so that TearDown unlinks it; one the test has removed itself
// must not be.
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
        // Passing the entry's own count satisfies the exact match that removal demands, however
        // many references the lookups in the test have taken.
        for (orv_rpc_reply_cache_hte_t *e : linked_)
            orv_rpc_reply_cache_remove(&rc_, e, e->refcount);
        orv_rpc_unlock();
        // Stopped in the reverse order of SetUp: the instance goes first, then the global cache it
        // belongs to.
        orv_shutdown_list_run(sl_, 0);
        orv_rpc_reply_cache_shutdown();
    }
    // Returns null on a miss. A hit leaves an extra reference on the entry which is not dropped
    // here, so a direct removal afterwards has to count it.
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
    // The two pieces are joined into one stored reply of 44 + 100 = 144 bytes. The last argument
    // is the starting reference count: 1 here, and 2 after the lookup below.
    ASSERT_EQ(ORV_OK, orv_rpc_reply_cache_insert(&rc_, &e, 77, &peer, 5, 1, 12, iov, 2, 1));
    linked_.push_back(&e);
    EXPECT_EQ(144u, e.reply_size);
    // The stored address has its port cleared, so the port a client connects from does not become
    // part of the key.
    EXPECT_EQ(0u, orv_net_addr_get_port_host_order(&e.conn_addr));

    // Reset so that the totals at the end count this test's lookups alone: one hit and five
    // misses.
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

TEST_F(RpcReplyCache, RetryOnANewConnectionFindsTheReply)
{
    /* A retry arrives on a new connection, from another port of the same
     * client; whole and segmented replies must both be found. */
    orv_uint8_t reply[60];
    memset(reply, 0x5A, sizeof(reply));
    orv_rpc_reply_cache_iov_t iov = {reply, sizeof(reply)};
    // Same client address, ports 1021 and 40001. The uniq value is passed as 1021 both times, as
    // it is part of the key and has to match even though the port does not.
    orv_net_addr_t first = addr("10.0.0.7", "1021"), retry = addr("10.0.0.7", "40001");
    ASSERT_EQ(ORV_OK, orv_rpc_reply_cache_insert(&rc_, &hte_[0], 900, &first, 1021, 3, 4, &iov, 1, 1));
    linked_.push_back(&hte_[0]);
    // A single segment at offset 0 with 60 of 60 bytes completes the reply at once, so this insert
    // returns ORV_OK and the entry can be found.
    ASSERT_EQ(ORV_OK,
              orv_rpc_reply_cache_insert_segment(&rc_, &hte_[1], 901, &first, 1021, 3, 4, 0, 60, 60, &iov));
    linked_.push_back(&hte_[1]);
    for (orv_uint64_t seq : {900u, 901u}) {
        orv_rpc_reply_cache_hte_t *e = find(seq, retry, 1021, 3, 4);
        ASSERT_NE(nullptr, e) << seq;
        EXPECT_EQ(0, memcmp(reply, e->reply_data, sizeof(reply)));
    }
}

TEST_F(RpcReplyCache, StatisticsAreExportedAndReadable)
{
    orv_rpc_reply_cache_hte_t *e = nullptr;
    orv_net_addr_t peer = addr("10.0.0.5", "0");
    reply_cache_global_stats = {};
    // One lookup in an empty cache counts as a miss in the global statistics only; the instance's
    // own counters, read below, stay at 0.
    orv_rpc_reply_cache_lookup_and_ref(1, &peer, 0, 0, 0, &e);
    // The exported data is read without the RPC lock. It is taken again at the end because
    // TearDown expects to release it.
    orv_rpc_unlock();
    struct {
        const char *name;
        orv_uint64_t first, second;
    } sets[] = {{"reply_cache_global_stats", 0, 1}, {"rpc_reply_cache.stats.0x0000000000001234", 0, 0}};
    for (const auto &d : sets) {
        void *data = nullptr;
        orv_rpc_arrdim_t size = 0;
        ASSERT_EQ(ORV_OK, orv_debug_data_read(0, d.name, &data, &size)) << d.name;
        ASSERT_EQ(16u, size);
        orv_uint64_t words[2];
        memcpy(words, data, sizeof(words));
        EXPECT_EQ(d.first, words[0]) << d.name;
        EXPECT_EQ(d.second, words[1]) << d.name;
        // Each read hands over a newly allocated buffer, which the caller frees with the size it
        // was given.
        orv_free(data, size, ORV_MEM_POOL_ID__ORV_MAIN);
    }
    orv_rpc_lock();
}

// The sequence numbers 10, 2513 and 5016 all leave 10 when divided by 2503. New entries go to the
// front, so the chain reads c, b, a; removing b tests the middle and removing c the head, and a
// must remain reachable after both.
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
    // Neither b nor c has been found by a lookup, so their counts are still the 0 they were
    // inserted with.
    orv_rpc_reply_cache_remove(&rc_, &b, 0);  // middle
    EXPECT_EQ(nullptr, find(10 + 2503, peer, 1, 1, 1));
    EXPECT_EQ(&a, find(10, peer, 1, 1, 1));
    orv_rpc_reply_cache_remove(&rc_, &c, 0);  // head
    EXPECT_EQ(&a, find(10, peer, 1, 1, 1));
    // Only a is still linked. Its two successful lookups left two references, which TearDown
    // passes on.
    linked_.push_back(&a);
}

TEST_F(RpcReplyCache, SegmentsCompleteTheReply)
{
    orv_net_addr_t peer = addr("10.0.0.2", "0");
    std::vector<orv_uint8_t> reply(300);
    // The pattern makes misplaced segments visible: the bytes at 0, 100 and 200 are 0, 188 and
    // 120, so swapped pieces would fail the final comparison.
    for (size_t i = 0; i < reply.size(); i++)
        reply[i] = (orv_uint8_t)(i * 7);
    orv_rpc_reply_cache_hte_t &e = hte_[0];
    struct {
        orv_uint16_t off;
        orv_status_t want;
        bool findable;
    } steps[] = {{0, ORV_RPC_E_REPLY_CACHE_INCOMPLETE, false}, {100, ORV_RPC_E_REPLY_CACHE_INCOMPLETE, false},
                 {200, ORV_OK, true}};
    // The same entry receives all three segments. Until the last one brings it to 300 of 300
    // bytes, the insert reports it incomplete and lookups must not see it, since a retry would
    // otherwise be answered with a partial reply.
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
    // Large enough for any 16-bit segment size except none, so the source is valid memory and only
    // the destination range is in question.
    static orv_uint8_t data[65535];
    struct {
        orv_uint16_t off, size, total;
        size_t extent;
    } cases[] = {
        {280, 50, 300, 330},
        /* would wrap to 64 in 16 bits and be copied far outside the buffer */
        {65500, 100, 300, 65600},
    };
    // A segment has to end within the total. 280 + 50 gives 330, past 300, so it is counted as a
    // corrupt record and the entry is not made findable.
    for (const auto &c : cases) {
        orv_rpc_reply_cache_hte_t e = {};
        orv_rpc_reply_cache_iov_t iov = {data, c.size};
        orv_uint64_t before = rc_.stats.corrupt_log_records;
        EXPECT_EQ(ORV_RPC_E_REPLY_CACHE_INCOMPLETE,
                  orv_rpc_reply_cache_insert_segment(&rc_, &e, 50, &peer, 3, 1, 2, c.off, c.size, c.total, &iov));
        EXPECT_EQ(before + 1, rc_.stats.corrupt_log_records);
        // The entry keeps the full end offset of the refused segment, 330 or 65600, and not the
        // stated total; the second value does not fit in 16 bits.
        EXPECT_EQ(c.extent, e.reply_size);
        EXPECT_EQ(nullptr, find(50, peer, 3, 1, 2));
        // The refused entry was not linked into the table, so its buffer is released directly
        // instead of through a removal.
        orv_rpc_reply_cache_dealloc_reply_data(&e);
    }
}

TEST(RpcReplyCacheLife, StopReportsEntriesLeftAndLookupsAfterStopFindNothing)
{
    ASSERT_EQ(ORV_OK, orv_rpc_reply_cache_init());
    // Initialisation is counted: with two starts, the first shutdown below leaves the cache
    // running and only the second one stops it.
    ASSERT_EQ(ORV_OK, orv_rpc_reply_cache_init());
    orv_rpc_reply_cache_t rc;
    orv_shutdown_list_t *sl = nullptr;
    ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &sl));
    ASSERT_EQ(ORV_OK, orv_rpc_reply_cache_instantiate(&rc, 1, sl));
    EXPECT_STREQ("rpc_reply_cache.stats.0x0000000000000001", rc.stat_name);
    /* The name is taken while the instance lives: the twin works, but its
     * statistics are not exported, which is only worth a warning. */
    orv_rpc_reply_cache_t twin;
    std::string warn = orv_test_logged([&] { EXPECT_EQ(ORV_OK, orv_rpc_reply_cache_instantiate(&twin, 1, nullptr)); });
    EXPECT_NE(std::string::npos,
              warn.find("rpc: could not register debug_dataset rpc_reply_cache.stats.0x0000000000000001"))
        << warn;
    orv_shutdown_list_run(sl, 0);
    orv_net_addr_t peer = addr("10.0.0.4", "0");
    orv_uint8_t byte = 0;
    orv_rpc_reply_cache_iov_t iov = {&byte, 1};
    orv_rpc_reply_cache_hte_t a = {}, b = {};
    orv_rpc_lock();
    // Both entries are left in the table on purpose, so that the final shutdown has two to report.
    orv_rpc_reply_cache_insert(&rc, &a, 1, &peer, 0, 0, 0, &iov, 1, 0);
    orv_rpc_reply_cache_insert(&rc, &b, 2, &peer, 0, 0, 0, &iov, 1, 0);
    orv_rpc_unlock();
    orv_rpc_reply_cache_shutdown();
    EXPECT_TRUE(orv_rpc_reply_cache_check_initted());
    std::string log = orv_test_logged([] { orv_rpc_reply_cache_shutdown(); });
    EXPECT_NE(std::string::npos, log.find("reply_cache has 2 entries at shutdown")) << log;
    EXPECT_FALSE(orv_rpc_reply_cache_check_initted());
    // Starts out non-null, so the null result shows that a lookup on the stopped cache clears its
    // output. Such a lookup is not counted as a miss either.
    orv_rpc_reply_cache_hte_t *e = &a;
    reply_cache_global_stats = {};
    orv_rpc_reply_cache_lookup_and_ref(1, &peer, 0, 0, 0, &e);
    EXPECT_EQ(nullptr, e);
    EXPECT_EQ(0u, reply_cache_global_stats.lookup_miss);
    // Stopping the cache does not free the replies of entries left behind; they still belong to
    // the caller.
    orv_rpc_reply_cache_dealloc_reply_data(&a);
    orv_rpc_reply_cache_dealloc_reply_data(&b);
}

/* The trace records of the cache, read back as the post-processor reads
 * them: entry records of 88 bytes and value records of 48. */
class RpcReplyCacheTrace : public orv_test_trace::Fixture {
protected:
    static constexpr orv_uint32_t kId = 41;
    // Runs the work under the RPC lock with only the given flags traced into buffer kId, then
    // keeps the collected bytes in data_ for records(). The module is disabled first to drop any
    // earlier activation, and again before the shutdown, so that the buffer holds records of the
    // work alone.
    void collect_records(orv_uint64_t flags, const std::function<void(orv_rpc_reply_cache_t *)> &work)
    {
        orv_trace_params_t p = orv_test_trace::collect_first(kId, 65536);
        ASSERT_EQ(ORV_OK, orv_trace_create(&p, nullptr));
        ASSERT_EQ(ORV_OK, orv_rpc_reply_cache_init());
        orv_rpc_reply_cache_t rc = {};
        orv_trace_set_t sets;
        memset(&sets, 0, sizeof(sets));
        sets.words[0] = flags;
        orv_trace_module_disable_external(&orv_rpc_reply_cache_tmc);
        orv_trace_module_maybe_activate(&orv_rpc_reply_cache_tmc, kId, &sets);
        ASSERT_TRUE(orv_trace_module_is_on(&orv_rpc_reply_cache_tmc, flags));
        orv_rpc_lock();
        work(&rc);
        orv_rpc_unlock();
        orv_trace_module_disable_external(&orv_rpc_reply_cache_tmc);
        orv_rpc_reply_cache_shutdown();
        orv_status_t st;
        data_ = orv_test_trace::collect(kId, 65536, 0, &st);
        EXPECT_EQ(ORV_OK, st);
    }
    /* The records in order: (event code, type, bytes or value). */
    std::vector<std::array<orv_uint64_t, 3>> records()
    {
        std::vector<std::array<orv_uint64_t, 3>> out;
        size_t off = 0;
        // Entry and value records differ in length, so the common header is read first and its
        // type decides how far to step. The memcpy calls avoid relying on the alignment of the
        // byte buffer.
        while (off + sizeof(orv_rpc_reply_cache_tracerec_hdr_t) <= data_.size()) {
            orv_rpc_reply_cache_tracerec_hdr_t h;
            memcpy(&h, data_.data() + off, sizeof(h));
            EXPECT_EQ((orv_uint32_t)ORV_TRACE_CODE_RPC_REPLY_CACHE, orv_trace_event_type(h.hdr.event_code));
            EXPECT_NE(0u, h.line);
            if (h.type == ORV_RPC_REPLY_CACHE_TRACE_HTE) {
                orv_rpc_reply_cache_tracerec_hte_t r;
                memcpy(&r, data_.data() + off, sizeof(r));
                out.push_back({r.h.hdr.event_code, h.type, r.bytes});
                // The latest entry record and the latest status are kept aside for checks on
                // fields outside the returned triples. They are filled in only once records() has
                // run.
                last_hte_ = r;
                off += sizeof(r);
            } else {
                orv_rpc_reply_cache_tracerec_val_t r;
                memcpy(&r, data_.data() + off, sizeof(r));
                out.push_back({h.hdr.event_code, h.type, r.val});
                last_rc_ = r.rc;
                off += sizeof(r);
            }
        }
        // The steps must end exactly at the end of the data; a leftover too short for a header
        // would show here.
        EXPECT_EQ(off, data_.size());
        return out;
    }
    std::vector<orv_uint8_t> data_;
    orv_rpc_reply_cache_tracerec_hte_t last_hte_ = {};
    orv_status_t last_rc_ = 0;
};

// The expected sizes follow the calls: 44 + 100 = 144 stored whole, 100 of 200 partial, then 200
// complete, and 280 + 50 = 330 refused. The failed allocation has no entry data to show, so it
// leaves a value record with the requested total, 300, and its status.
TEST_F(RpcReplyCacheTrace, StoresSegmentsAndFailuresAreRecorded)
{
    orv_net_addr_t peer = addr("10.0.0.6", "0");
    static orv_uint8_t reply[300];
    orv_rpc_reply_cache_hte_t whole = {}, seg = {}, bad = {};
    collect_records(ORV_RPC_REPLY_CACHE_TRACE_STORE, [&](orv_rpc_reply_cache_t *rc) {
        orv_rpc_reply_cache_iov_t iov[2] = {{reply, 44}, {reply, 100}};
        orv_rpc_reply_cache_insert(rc, &whole, 5, &peer, 9, 1, 2, iov, 2, 0);
        orv_rpc_reply_cache_hte_t *e;
        orv_rpc_reply_cache_lookup_and_ref(5, &peer, 9, 1, 2, &e); /* lookups need flag 2 */
        orv_rpc_reply_cache_insert_segment(rc, &seg, 6, &peer, 9, 1, 3, 0, 100, 200, iov);
        orv_rpc_reply_cache_insert_segment(rc, &seg, 6, &peer, 9, 1, 3, 100, 100, 200, iov);
        orv_rpc_reply_cache_insert_segment(rc, &bad, 7, &peer, 9, 1, 4, 280, 50, 300, iov);
        {
            // Confined to this block, so that the allocation failure hits the segment insert here
            // and not the calls after it.
            orv_test_mem_fail_at fail(1);
            orv_rpc_reply_cache_hte_t none = {};
            orv_rpc_reply_cache_insert_segment(rc, &none, 8, &peer, 9, 1, 4, 0, 10, 300, iov);
        }
        // The entry started at 0 and the lookup above added one reference, so the removal has to
        // name 1. That lookup took effect even though it was not traced.
        orv_rpc_reply_cache_remove(rc, &whole, 1);
        orv_rpc_reply_cache_remove(rc, &seg, 0);
        orv_rpc_reply_cache_dealloc_reply_data(&bad);
    });
    std::vector<std::array<orv_uint64_t, 3>> want = {
        {ORV_RPC_REPLY_CACHE_EV_STORED, ORV_RPC_REPLY_CACHE_TRACE_HTE, 144},
        {ORV_RPC_REPLY_CACHE_EV_PARTIAL, ORV_RPC_REPLY_CACHE_TRACE_HTE, 100},
        {ORV_RPC_REPLY_CACHE_EV_STORED, ORV_RPC_REPLY_CACHE_TRACE_HTE, 200},
        {ORV_RPC_REPLY_CACHE_EV_SEGMENT_FAIL, ORV_RPC_REPLY_CACHE_TRACE_HTE, 330},
        {ORV_RPC_REPLY_CACHE_EV_SEGMENT_FAIL, ORV_RPC_REPLY_CACHE_TRACE_VAL, 300},
    };
    EXPECT_EQ(want, records());
    EXPECT_EQ((orv_status_t)ORV_E_NOMEM, last_rc_);
}

TEST_F(RpcReplyCacheTrace, LookupsAreRecordedWithTheirKey)
{
    orv_net_addr_t peer = addr("10.0.0.6", "1022");
    // The cache is empty, so this records a miss: the lookup is traced with its key all the same,
    // with 0 reply bytes.
    collect_records(ORV_RPC_REPLY_CACHE_TRACE_LOOKUP, [&](orv_rpc_reply_cache_t *) {
        orv_rpc_reply_cache_hte_t *e;
        orv_rpc_reply_cache_lookup_and_ref(0x1122334455ull, &peer, 1022, 6, 7, &e);
    });
    std::vector<std::array<orv_uint64_t, 3>> want = {
        {ORV_RPC_REPLY_CACHE_EV_LOOKUP, ORV_RPC_REPLY_CACHE_TRACE_HTE, 0}};
    EXPECT_EQ(want, records());
    EXPECT_EQ(0x1122334455ull, last_hte_.seqno);
    EXPECT_EQ(6, last_hte_.opset);
    EXPECT_EQ(7, last_hte_.opcode);
    EXPECT_EQ(1022, last_hte_.uniq);
    // The whole address is compared, port 1022 included, so the trace shows the client as it was
    // passed to the lookup.
    EXPECT_EQ(0, memcmp(&peer, &last_hte_.addr, sizeof(peer)));
}

TEST(RpcReplyCacheDeathTest, RemoveWithWrongReferenceCountIsAProgrammingError)
{
    // The statement runs in a child process, and a death test matches its pattern against standard
    // error only, so standard output is redirected there first. The entry holds 2 references and
    // the removal claims 1, which trips the check named below.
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
