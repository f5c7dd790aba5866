/* The manager reply cache over manager logs on the kernel-log mock-up: the
 * sizes and the log header's wire form, inserts with eviction and their
 * refusals, flushes of entries in use, and the replay of the log when the
 * unit starts again, with the damaged logs that reset it. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string.h>

#include <atomic>
#include <condition_variable>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "kern_log/orv_kern_log_mockup.h"
#include "mgr/common/orv_mgr_ft.h"
#include "mgr/common/orv_mgr_reply_cache.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/rts/orv_rpc_rts_request_mgmt.h"
#include "sim/kern_log/orv_sim_kern_log.h"
#include "tests/mgr/common/orv_mgr_unit_module_fixture.h"
#include "tests/support/orv_test_bytes.h"
#include "tests/support/orv_test_thread.h"

namespace orv_mgr_reply_cache_test {

// TYPE goes in the top byte of the id, so MGR is 0x0200000000000042: manager 0x42 of type 2. SetUp
// registers TYPE, and start_unit creates the unit by MGR.
constexpr orv_mgr_type_t TYPE = 2;
constexpr orv_mgr_id_t MGR = (orv_mgr_id_t{TYPE} << 56) | 0x42;

// The address is stored in network byte order through htonl, while the port is stored just as
// given.
orv_net_addr_t ipv4(orv_uint32_t host, orv_uint16_t port)
{
    orv_net_addr_t a = {};
    a.type = ORV_NET_ADDR_TYPE_IPV4;
    a.u.ipv4.addr = htonl(host);
    a.u.ipv4.port = port;
    return a;
}

std::vector<orv_uint8_t> reply_of(size_t n, orv_uint8_t seed) { return orv_test_pattern(n, seed); }

/* A kernel-log append that can be held (the insert engine then waits in it). */
struct hold_state {
    // Taken by held_append around its wait and by tests that flip hold or look at waiting while an
    // append may be running.
    std::mutex m;
    std::condition_variable cv;
    // While true, appends block in held_append. Setting it back to false must be followed by
    // notify_all, or a blocked append stays asleep.
    bool hold = false;
    // Appends now inside the wait. With hold false the count goes up and down under one lock, so a
    // reader holding m sees a value above 0 only when an append is really blocked.
    int waiting = 0;
    orv_status_t fail = ORV_OK; /* not 0: appends answer it */
};
hold_state H;
// Has static storage because orv_kern_log_active_ops points at it for as long as a test runs.
orv_kern_log_ops_t hold_ops;
// Blocks while hold is set, then either answers H.fail without writing anything or passes the
// record on to the mock-up. The inner scope ends before the real append, so H.m is not held during
// it and a test can still inspect waiting.
orv_status_t held_append(const orv_kern_log_stream_id_t *id, orv_uint32_t n, const orv_kern_log_iov_t *iov,
                         orv_uint32_t mode, orv_kern_log_done_fn_t d, void *a, void *c, orv_kern_log_record_id_t *rid)
{
    {
        std::unique_lock g(H.m);
        H.waiting++;
        H.cv.wait(g, [] { return !H.hold; });
        H.waiting--;
        // Read after the wait, so a held append answers the value in force when it is let go, not
        // the one at its arrival.
        if (H.fail != ORV_OK)
            return H.fail;
    }
    return orv_kern_log_mockup_ops.append_record(id, n, iov, mode, d, a, c, rid);
}

// Runs one cache on one unit over the real manager log, with the kernel-log append routed through
// held_append. A test calls open, which starts the unit if needed, then insert and wait_logged
// before it checks counters, stored replies and log records. Calling stop_unit and open again
// replays the log.
class MgrReplyCache : public orv_test_mgr::module_runtime {
protected:
    orv_test_tmpdir root;
    orv_mgr_unit_t *unit = nullptr;
    // Outlives the unit: tests still read its counters and gauges after stop_unit.
    orv_mgr_reply_cache_t cache;
    const orv_kern_log_ops_t *saved_ops = nullptr;

    void SetUp() override
    {
        SetUpBelowModule();
        orv_mgr_unit_rm_client_start = orv_sim_kern_log_rm_client_start;
        ASSERT_EQ(ORV_OK, orv_mgr_unit_init(nullptr));
        // A failed ASSERT_EQ leaves SetUp at once, so the flag is set only after orv_mgr_unit_init
        // has succeeded.
        started = true;
        orv_mgr_ft_root_dir_set(root.path().c_str());
        ASSERT_EQ(ORV_OK, orv_mgr_log_init(nullptr));
        ASSERT_EQ(ORV_OK, orv_mgr_reply_cache_init(nullptr));
        register_type(TYPE);
        // Copied afresh for each test, then one slot is replaced; the other operations go straight
        // to the mock-up.
        hold_ops = orv_kern_log_mockup_ops;
        hold_ops.append_record = held_append;
        saved_ops = orv_kern_log_active_ops;
        orv_kern_log_active_ops = &hold_ops;
        // H is global and outlives a test. One that ended early with hold still set would
        // otherwise block the appends of the next.
        H.hold = false;
        H.fail = ORV_OK;
    }
    void TearDown() override
    {
        // The unit goes first, since its stop runs the cache's teardown, which needs the log and
        // the kernel-log table in place. The table is then restored, and the two modules are shut
        // down in the reverse of their start order.
        stop_unit();
        orv_kern_log_active_ops = saved_ops;
        EXPECT_EQ(0u, orv_mgr_reply_cache_ops_in_use());
        orv_mgr_reply_cache_shutdown();
        orv_mgr_log_shutdown();
        module_runtime::TearDown();
    }
    void start_unit()
    {
        ASSERT_EQ(ORV_OK, create(MGR, 1, &unit));
        ASSERT_NE(nullptr, unit);
    }
    /* The unit stops and goes; the cache's teardown runs on its list. */
    void stop_unit()
    {
        if (unit == nullptr)
            return;
        // Outstanding operations drain before the stop. If they do not in time, the assertion
        // leaves this helper with unit still set.
        ASSERT_TRUE(orv_test_wait_until([] { return orv_mgr_reply_cache_ops_in_use() == 0; }, 60));
        stop_and_release(unit);
        // Makes a second call, such as the one in TearDown after a test's own, do nothing, and
        // lets the next open start a new unit.
        unit = nullptr;
    }
    // A record size of 0 gives the smallest payload, 100 bytes, of which the 48-byte header leaves
    // 52 for the reply. The default 40 log items therefore hold at most 2080 reply bytes. A unit
    // that already runs is kept, so a test can start one and change it before opening.
    orv_status_t open(orv_uint64_t items = 4, orv_uint64_t record_size = 0, orv_uint64_t logitems = 40,
                      orv_uint64_t mem_limit = 0)
    {
        if (unit == nullptr)
            start_unit();
        return orv_mgr_reply_cache_open(&cache, "rc_test", unit, mem_limit, items, record_size, logitems, nullptr,
                                        nullptr, nullptr);
    }
    // Returns before the reply is logged; wait_logged waits for that. Callers pass temporaries
    // that die with the statement while the append may still be held, so the cache must not need
    // these bytes after the call. The values 7, 40 and 3 are part of the key and must match those
    // in stored().
    void insert(orv_uint64_t seqno, const std::vector<orv_uint8_t> &reply, orv_uint32_t host = 0x0a000001)
    {
        orv_net_addr_t a = ipv4(host, 4000);
        orv_rpc_reply_cache_iov_t iov = {reply.data(), reply.size()};
        orv_mgr_reply_cache_insert(&cache, unit, seqno, &a, 7, 40, 3, &iov, 1);
    }
    // The counter is picked by a member pointer and read under the RPC lock, because inserts
    // finish on other threads.
    orv_uint64_t stat(orv_uint64_t orv_mgr_reply_cache_stats_t::*f)
    {
        orv_rpc_lock();
        orv_uint64_t v = cache.stats.*f;
        orv_rpc_unlock();
        return v;
    }
    // The count runs from the opening of the cache or the last statistics reset, not from this
    // call. A refused insert does not raise it, so waiting for one would time out. Waiting for no
    // operations in use as well lets tests read the cache's fields directly afterwards.
    void wait_logged(orv_uint64_t n)
    {
        ASSERT_TRUE(orv_test_wait_until(
            [&] { return stat(&orv_mgr_reply_cache_stats_t::insert_logged) >= n &&
                         orv_mgr_reply_cache_ops_in_use() == 0; },
            60));
    }
    size_t free_entries()
    {
        size_t n = 0;
        orv_rpc_lock();
        for (auto *e = cache.free_entries; e != nullptr; e = e->next)
            n++;
        orv_rpc_unlock();
        return n;
    }
    /* The stored reply of a key, looked up as a retry from another port would be. */
    std::vector<orv_uint8_t> stored(orv_uint64_t seqno, orv_uint32_t host = 0x0a000001)
    {
        orv_net_addr_t a = ipv4(host, 5999);
        orv_rpc_reply_cache_hte_t *e = nullptr;
        orv_rpc_lock();
        // A hit comes back with a reference, which must be dropped again: an entry left in use
        // cannot be evicted and makes the teardown wait. The bytes are copied first, while the
        // reference and the lock still hold the entry in place. A miss gives an empty vector.
        orv_rpc_reply_cache_lookup_and_ref(seqno, &a, 7, 40, 3, &e);
        std::vector<orv_uint8_t> v;
        if (e != nullptr) {
            v.assign(e->reply_data, e->reply_data + e->reply_size);
            orv_rpc_reply_cache_ref_count(e, -1);
        }
        orv_rpc_unlock();
        return v;
    }
    /* The data records of the open log. */
    size_t log_records()
    {
        size_t n = 0;
        // The walk hands &n to the callback as a1. Each record is answered with KEEP, so counting
        // leaves the log as it was.
        auto count = [](orv_mgr_log_hndl_t *, const orv_mgr_log_rec_hdr_t *hdr, orv_uint64_t, void *, void *a1,
                        void *, orv_uint32_t *disp) -> orv_status_t {
            if (hdr->magic == ORV_MGR_LOG_REC_MAGIC)
                ++*static_cast<size_t *>(a1);
            *disp = ORV_MGR_LOG_DISP_KEEP;
            return ORV_OK;
        };
        EXPECT_EQ(ORV_OK, orv_mgr_log_walk(cache.log_hndl, count, &n, nullptr));
        return n;
    }
};

TEST(MgrReplyCacheSizes, PayloadAndSegments)
{
    // The expected payload is the record size less 36, raised to 100 where that is smaller: 200
    // gives 164 and 136 gives exactly 100, while 135 would give 99 and is raised.
    struct {
        orv_uint64_t record_size, payload;
    } rows[] = {{0, 100}, {99, 100}, {100, 100}, {120, 100}, {135, 100}, {136, 100}, {200, 164}, {1060, 1024}};
    for (auto &r : rows)
        EXPECT_EQ(r.payload, orv_mgr_reply_cache_payload_size(r.record_size)) << r.record_size;
    EXPECT_EQ(10u, orv_mgr_reply_cache_segments(100, 500)); /* 52 reply bytes a record */
    EXPECT_EQ(1u, orv_mgr_reply_cache_segments(100, 52));
    EXPECT_EQ(2u, orv_mgr_reply_cache_segments(100, 53));
    // A payload of 164 leaves 116 reply bytes after the 48-byte header, so 116 bytes fill one
    // record and 500 need five (4 * 116 = 464).
    EXPECT_EQ(1u, orv_mgr_reply_cache_segments(164, 116));
    EXPECT_EQ(5u, orv_mgr_reply_cache_segments(164, 500));
}

TEST(MgrReplyCacheLogHdr, WireFormOfBothAddressKinds)
{
    orv_mgr_reply_cache_log_hdr_t h = {};
    // The bytes of the fields differ from one another, so a swapped field or a wrong byte order
    // shows up in the comparison.
    h.rpc_seqno = 0x1122334455667788ull;
    h.conn_addr.type = ORV_NET_ADDR_TYPE_IPV4;
    h.conn_addr.u.ipv4.addr = 0x0a0b0c0d;
    h.conn_addr.u.ipv4.port = 0x1234;
    h.conn_uniq = 0x0102;
    h.rpc_opset = 0x0304;
    h.rpc_opcode = 0x0506;
    h.seg_offset = 0x0708;
    h.seg_size = 0x090a;
    h.reply_size = 0x0b0c;
    const orv_uint8_t want4[32] = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, /* seqno */
                                   1,    0,    0,    0,                            /* type */
                                   0x0d, 0x0c, 0x0b, 0x0a, 0x34, 0x12, 0,    0,    /* addr, port, pad */
                                   2,    1,    4,    3,    6,    5,    8,    7,    10, 9, 12, 11};
    orv_uint8_t buf[48] = {};
    orv_otw_t *cur = buf;
    size_t used = 0;
    ASSERT_EQ(ORV_OK, orv_mgr_reply_cache_log_hdr_t_marshall_internal(&h, &cur, sizeof(buf), &used));
    EXPECT_EQ(32u, used);
    EXPECT_EQ(0, memcmp(want4, buf, 32));
    size_t size = 0;
    const orv_otw_t *rd = buf;
    // The same rd feeds the unmarshal below, so measuring must leave it at the start of the
    // header.
    ASSERT_EQ(ORV_OK, orv_mgr_reply_cache_log_hdr_t_get_size_otw_only_internal(&rd, &size, nullptr));
    EXPECT_EQ(32u, size);
    orv_mgr_reply_cache_log_hdr_t back = {};
    ASSERT_EQ(ORV_OK, orv_mgr_reply_cache_log_hdr_t_unmarshall_internal(&rd, &back, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(h.rpc_seqno, back.rpc_seqno);
    EXPECT_EQ(0x0b0c, back.reply_size);
    EXPECT_EQ(0x1234, back.conn_addr.u.ipv4.port);

    h.conn_addr = {};
    h.conn_addr.type = ORV_NET_ADDR_TYPE_IPV6;
    h.conn_addr.u.ipv6.addr.addr[0] = 0xfe;
    h.conn_addr.u.ipv6.port = 9;
    // Cleared so that bytes left from the IPv4 form cannot satisfy the checks of the IPv6 form.
    memset(buf, 0, sizeof(buf));
    cur = buf;
    ASSERT_EQ(ORV_OK, orv_mgr_reply_cache_log_hdr_t_marshall_internal(&h, &cur, sizeof(buf), &used));
    EXPECT_EQ(48u, used);
    // The type follows the 8-byte sequence number, and the address starts after its 4 bytes, at
    // offset 12.
    EXPECT_EQ(2, buf[8]);
    EXPECT_EQ(0xfe, buf[12]);
    // In little-endian order 0x0b0c puts 0x0c at byte 46 and 0x0b at byte 47.
    EXPECT_EQ(0x0b, buf[47]); /* reply_size ends the 48 bytes */
    rd = buf;
    ASSERT_EQ(ORV_OK, orv_mgr_reply_cache_log_hdr_t_get_size_otw_only_internal(&rd, &size, nullptr));
    EXPECT_EQ(48u, size);

    /* An address type above 2 measures as the address's own does. */
    buf[8] = 3;
    // A value no header has, so the 0 expected below must have been written by the failing call.
    size = 99;
    EXPECT_EQ(2031, orv_mgr_reply_cache_log_hdr_t_get_size_otw_only_internal(&rd, &size, nullptr));
    EXPECT_EQ(0u, size);
    h.conn_addr.type = 3;
    size = 99;
    // Measures the structure instead of the wire bytes and must refuse the type in the same way.
    EXPECT_EQ(2031, orv_mgr_reply_cache_log_hdr_t_get_size_core(&h, &size));
    EXPECT_EQ(0u, size);
}

TEST_F(MgrReplyCache, ARepliedRequestSurvivesARestart)
{
    ASSERT_EQ(ORV_OK, open());
    EXPECT_EQ(0u, cache.items_current);
    auto big = reply_of(500, 1), small = reply_of(60, 9);
    insert(1, big);
    insert(2, small);
    wait_logged(2);
    EXPECT_EQ(12u, cache.logitems_current); /* 10 records of 52 bytes, then 2 */
    EXPECT_EQ(12u, log_records());
    EXPECT_EQ(big, stored(1));
    stop_unit();

    // The new unit finds the log of the first one and rebuilds both entries from it.
    ASSERT_EQ(ORV_OK, open());
    EXPECT_EQ(2u, cache.items_current);
    EXPECT_EQ(12u, cache.logitems_current);
    EXPECT_EQ(big, stored(1));
    EXPECT_EQ(small, stored(2));
    // Stays 0 because the log was replayed; a reset or a newly made log would count here.
    EXPECT_EQ(0u, stat(&orv_mgr_reply_cache_stats_t::log_recreated));
    /* The replay's attempt count went back to 0. */
    orv_uint32_t word = 9;
    EXPECT_EQ(ORV_OK, orv_mgr_log_udata_read(cache.log_hndl, &word));
    EXPECT_EQ(0u, word);
    insert(3, small);
    // One is enough although three replies are stored: the counters began at 0 with the second
    // open, and replayed entries do not count as logged.
    wait_logged(1);
    /* And the statistics dataset shows the gauges. */
    void *otw = nullptr;
    orv_rpc_arrdim_t len = 0;
    ASSERT_EQ(ORV_OK, orv_debug_data_read(0, cache.stats_name, &otw, &len));
    ASSERT_EQ(224u, len);
    orv_uint64_t items_current = 0;
    // The fifth 64-bit value of the dataset, at byte 32.
    memcpy(&items_current, static_cast<orv_uint8_t *>(otw) + 4 * 8, 8);
    EXPECT_EQ(3u, items_current);
    // The buffer belongs to the caller and is freed with the length the read returned.
    orv_free(otw, len, ORV_MEM_POOL_ID__ORV_MAIN);
    /* A reset zeroes the counters and brings the high-water marks down to now. */
    cache.mem_hiwat += 1000;
    ASSERT_EQ(ORV_OK, orv_debug_data_read(ORV_DEBUG_DATA_READ_RESET, cache.stats_name, &otw, &len));
    orv_free(otw, len, ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_EQ(cache.mem_current, cache.mem_hiwat);
    EXPECT_EQ(0u, stat(&orv_mgr_reply_cache_stats_t::insert_logged));
}

TEST_F(MgrReplyCache, ArraysWhoseBytesWrapAreRefused)
{
    /* Times an even record size, 2^63 + 1 wraps round to that one size. */
    const orv_uint64_t wraps = (orv_uint64_t{1} << 63) + 1;
    // The third row is the largest count: times a record size s it wraps to 2^64 - s, a huge value
    // instead of a small one.
    struct {
        orv_uint64_t items, logitems;
    } rows[] = {{wraps, 40}, {4, wraps}, {~orv_uint64_t{0}, 40}};
    for (auto &r : rows) {
        // The unit is started by the first row and reused by the others, so each refused open must
        // leave the unit and the cache fit for another try.
        EXPECT_EQ(ORV_E_NOMEM, open(r.items, 0, r.logitems)) << r.items << " " << r.logitems;
        EXPECT_EQ(nullptr, cache.entries);
        EXPECT_EQ(nullptr, cache.logitems);
        EXPECT_EQ(nullptr, cache.log_hndl);
    }
}

TEST_F(MgrReplyCache, InsertWithEveryEntryInUseFailsAndLeavesTheFreeLists)
{
    ASSERT_EQ(ORV_OK, open(1));
    insert(1, reply_of(100, 1));
    wait_logged(1);
    /* The RPC layer is sending the stored reply: the entry is in use. */
    orv_net_addr_t a = ipv4(0x0a000001, 1);
    orv_rpc_reply_cache_hte_t *e = nullptr;
    orv_rpc_lock();
    orv_rpc_reply_cache_lookup_and_ref(1, &a, 7, 40, 3, &e);
    orv_rpc_unlock();
    ASSERT_NE(nullptr, e);
    // Taken before the refused insert: the two log items its 100 bytes need must be back on the
    // free list afterwards.
    orv_uint64_t free_items = cache.free_logitem_count;
    insert(2, reply_of(100, 2));
    // A refusal for want of an entry to evict counts both here and in the general insert_failed.
    EXPECT_EQ(1u, stat(&orv_mgr_reply_cache_stats_t::insert_failed_replace));
    EXPECT_EQ(1u, stat(&orv_mgr_reply_cache_stats_t::insert_failed));
    // The only entry still belongs to request 1, so none may appear as free.
    EXPECT_EQ(0u, free_entries());
    EXPECT_EQ(free_items, cache.free_logitem_count);
    EXPECT_TRUE(stored(2).empty());
    // Dropped before TearDown, whose cache teardown waits for entries in use.
    orv_rpc_lock();
    orv_rpc_reply_cache_ref_count(e, -1);
    orv_rpc_unlock();
}

TEST_F(MgrReplyCache, EvictionReusesTheItemsItNeedsAndRemovesTheRest)
{
    ASSERT_EQ(ORV_OK, open(1, 0, 10));
    insert(1, reply_of(500, 1)); /* all 10 items */
    wait_logged(1);
    EXPECT_EQ(0u, cache.free_logitem_count);
    insert(2, reply_of(100, 2)); /* needs 2: taken over from the evicted entry */
    wait_logged(2);
    // Counts log items handed straight from the evicted entry to the new one: 2 of its 10.
    EXPECT_EQ(2u, stat(&orv_mgr_reply_cache_stats_t::insert_reclaim_lh));
    EXPECT_EQ(1u, cache.items_current);
    EXPECT_EQ(2u, cache.logitems_current);
    // The other 8 items return to the free list, and their records leave the log, which then holds
    // just the 2 of the new reply.
    EXPECT_EQ(8u, cache.free_logitem_count);
    EXPECT_EQ(2u, log_records());
    EXPECT_TRUE(stored(1).empty());
    EXPECT_EQ(reply_of(100, 2), stored(2));
}

TEST_F(MgrReplyCache, MemoryLimitEvictsTheOldest)
{
    // Two 300-byte replies take 2 of the 4 entries and 12 of the 40 log items, so the memory limit
    // alone can force the eviction.
    ASSERT_EQ(ORV_OK, open(4, 0, 40));
    /* Room for the arrays and one 300-byte reply. */
    cache.mem_limit = cache.mem_current + 400;
    insert(1, reply_of(300, 1));
    wait_logged(1);
    insert(2, reply_of(300, 2));
    wait_logged(2);
    EXPECT_EQ(1u, cache.items_current);
    EXPECT_TRUE(stored(1).empty());
    EXPECT_EQ(reply_of(300, 2), stored(2));
}

TEST_F(MgrReplyCache, RepliesThatCannotBeLoggedAreRefusedBeforeAnyEviction)
{
    ASSERT_EQ(ORV_OK, open(1, 0, 10));
    insert(1, reply_of(100, 1));
    wait_logged(1);
    /* 64 KiB do not fit the header's 16-bit sizes; 11 segments are more
     * than the cache's 10 items. Neither may push the logged entry out. */
    for (size_t n : {size_t{65536}, size_t{70000}, size_t{11 * 52}}) {
        insert(9, reply_of(n, 3));
        EXPECT_EQ(reply_of(100, 1), stored(1)) << n;
        EXPECT_TRUE(stored(9).empty()) << n;
    }
    // One refusal for each size. insert_failed_replace stays 0 because none of them got as far as
    // looking for an entry to evict.
    EXPECT_EQ(3u, stat(&orv_mgr_reply_cache_stats_t::insert_failed));
    EXPECT_EQ(0u, stat(&orv_mgr_reply_cache_stats_t::insert_failed_replace));
    EXPECT_EQ(1u, cache.items_current);
    EXPECT_EQ(2u, log_records());
}

TEST_F(MgrReplyCache, AFailedWriteLeavesNeitherEntryNorRecord)
{
    ASSERT_EQ(ORV_OK, open());
    insert(1, reply_of(100, 1));
    wait_logged(1);
    // From here on each append is answered with this status and nothing reaches the mock-up.
    H.fail = 13005;
    insert(2, reply_of(500, 2));
    // wait_logged would not do here, since a failed insert does not raise insert_logged.
    ASSERT_TRUE(orv_test_wait_until(
        [&] { return stat(&orv_mgr_reply_cache_stats_t::insert_failed) == 1 && orv_mgr_reply_cache_ops_in_use() == 0; },
        60));
    H.fail = ORV_OK;
    EXPECT_EQ(1u, stat(&orv_mgr_reply_cache_stats_t::mgr_log_write_failed));
    EXPECT_EQ(1u, cache.items_current);
    EXPECT_EQ(2u, cache.logitems_current);
    // The 10 items taken for the 500 bytes are all back: 40 less the 2 of the first reply.
    EXPECT_EQ(38u, cache.free_logitem_count);
    EXPECT_TRUE(stored(2).empty());
    EXPECT_EQ(reply_of(100, 1), stored(1));
    EXPECT_EQ(2u, log_records());
}

TEST_F(MgrReplyCache, FlushMarksAnEntryInUseDeadAndItGoesWhenLogged)
{
    ASSERT_EQ(ORV_OK, open());
    // An entry of another client, which the first flush must leave alone.
    insert(1, reply_of(100, 1), 0x0a000009);
    wait_logged(1);
    {
        std::lock_guard g(H.m);
        H.hold = true;
    }
    insert(2, reply_of(100, 2));
    // The flush must find the insert in the middle of its write, so the test goes on only once an
    // append is really blocked.
    ASSERT_TRUE(orv_test_wait_until([] { std::lock_guard g(H.m); return H.waiting > 0; }, 60));
    orv_net_addr_t other = ipv4(0x0a000009, 1), client = ipv4(0x0a000001, 77);
    // The flush address has port 77 while the insert used 4000: entries are matched by host, not
    // by port. The entry is in use by its insert, so it is counted as not cleaned and only marked.
    orv_mgr_reply_cache_flush_addr(&cache, &client);
    EXPECT_EQ(1u, stat(&orv_mgr_reply_cache_stats_t::items_nocleaned));
    EXPECT_EQ(0u, stat(&orv_mgr_reply_cache_stats_t::items_cleaned));
    {
        std::lock_guard g(H.m);
        H.hold = false;
    }
    H.cv.notify_all();
    // The marked entry still counts as logged; it and its records are removed once its insert has
    // finished.
    wait_logged(2);
    EXPECT_EQ(1u, cache.items_current);
    EXPECT_EQ(2u, log_records()); /* only the other client's */
    EXPECT_TRUE(stored(2).empty());
    /* A flush of the other client removes its idle entry with its records. */
    orv_mgr_reply_cache_flush_addr(&cache, &other);
    EXPECT_EQ(1u, stat(&orv_mgr_reply_cache_stats_t::items_cleaned));
    EXPECT_EQ(0u, cache.items_current);
    EXPECT_EQ(0u, log_records());
    EXPECT_EQ(40u, cache.free_logitem_count);
}

/* The teardown waits for an entry in use with the RPC lock released; a
 * flush may meanwhile take that entry out (its user let it go). The
 * teardown must not then take out a record already back on the free list,
 * losing the entries after it from its walk. */
orv_mgr_reply_cache_t *waiting_cache;
// The hook below takes no arguments, so the test passes the cache and the referenced entry through
// these globals. Null means the hook has nothing left to do.
orv_rpc_reply_cache_hte_t *waiting_entry;
// Runs in place of the teardown's wait. It drops the test's reference and then flushes the now
// idle entry, which puts it on the free list while the teardown is still looking at it. Later
// calls return at once, so the reference is dropped a single time.
void release_and_flush(void)
{
    if (waiting_entry == nullptr)
        return;
    orv_rpc_lock();
    orv_rpc_reply_cache_ref_count(waiting_entry, -1);
    // The lock is released before the flush, which the tests call without holding it.
    orv_rpc_unlock();
    waiting_entry = nullptr;
    orv_net_addr_t a = ipv4(0x0a000009, 1);
    orv_mgr_reply_cache_flush_addr(waiting_cache, &a);
}

TEST_F(MgrReplyCache, AnEntryFlushedWhileTheTeardownWaitsForItIsNotTakenOutTwice)
{
    ASSERT_EQ(ORV_OK, open());
    insert(1, reply_of(100, 1), 0x0a000009);
    // A second entry, so that a teardown that lost its place in the list would leave something
    // behind.
    insert(2, reply_of(100, 2));
    wait_logged(2);
    orv_net_addr_t a = ipv4(0x0a000009, 1);
    orv_rpc_lock();
    // This reference is kept on purpose. It is not one of the operations stop_unit waits for, so
    // the stop reaches the cache's teardown and finds the entry in use.
    orv_rpc_reply_cache_lookup_and_ref(1, &a, 7, 40, 3, &waiting_entry);
    orv_rpc_unlock();
    ASSERT_NE(nullptr, waiting_entry);
    waiting_cache = &cache;
    auto saved = orv_mgr_reply_cache_in_use_wait_proc;
    orv_mgr_reply_cache_in_use_wait_proc = release_and_flush;
    stop_unit();
    // The hook is global, so it is put back before other tests tear down their caches.
    orv_mgr_reply_cache_in_use_wait_proc = saved;
    EXPECT_EQ(nullptr, waiting_entry);
    // Counts the entry taken by the flush; the one removed by the teardown itself is not counted
    // here.
    EXPECT_EQ(1u, stat(&orv_mgr_reply_cache_stats_t::items_cleaned));
    EXPECT_EQ(0u, cache.items_current);
    /* Both replies went with the cache: neither is found any more. */
    EXPECT_TRUE(stored(1, 0x0a000009).empty());
    EXPECT_TRUE(stored(2).empty());
}

TEST_F(MgrReplyCache, StressInsertsRacingFlushesKeepTheCountsWhole)
{
    // Replies run from 40 to 280 bytes, which is 1 to 6 log items. With 8 entries and 40 items,
    // inserts compete for both entries and items.
    ASSERT_EQ(ORV_OK, open(8, 0, 40));
    std::atomic<bool> stop{false};
    auto inserter = [&](orv_uint32_t host) {
        for (orv_uint64_t seq = 1; seq <= 300; seq++)
            insert(seq, reply_of(40 + (seq % 5) * 60, (orv_uint8_t)seq), host);
    };
    std::thread flusher([&] {
        orv_net_addr_t a = ipv4(0x0a000001, 1), b = ipv4(0x0a000002, 1);
        while (!stop.load()) {
            orv_mgr_reply_cache_flush_addr(&cache, &a);
            orv_mgr_reply_cache_flush_addr(&cache, &b);
            std::this_thread::yield();
        }
    });
    // Both threads use the same sequence numbers; the keys differ by host address alone.
    std::thread t1(inserter, 0x0a000001), t2(inserter, 0x0a000002);
    t1.join();
    t2.join();
    // The flusher keeps running until the last operation is done, so flushes also race the
    // completions. It is joined before the counting, which needs a cache at rest.
    ASSERT_TRUE(orv_test_wait_until([] { return orv_mgr_reply_cache_ops_in_use() == 0; }, 120));
    stop = true;
    flusher.join();
    orv_rpc_lock();
    orv_uint64_t live = 0, items = 0;
    for (auto *e = cache.lru.first; e != nullptr; e = e->next) {
        live++;
        // With no operation or lookup left, an entry still referenced here would be a lost
        // reference.
        EXPECT_EQ(0, e->rpc_hte.refcount);
        for (auto *it = e->logrec_handles; it != nullptr; it = it->next)
            items++;
    }
    EXPECT_EQ(live, cache.items_current);
    EXPECT_EQ(items, cache.logitems_current);
    // Each log item is either free or attached to an entry, so the two counts add up to the
    // maximum.
    EXPECT_EQ(cache.logitems_max, cache.free_logitem_count + cache.logitems_current);
    EXPECT_EQ(nullptr, cache.remove_list);
    // Released before free_entries and log_records: free_entries takes the RPC lock itself.
    orv_rpc_unlock();
    EXPECT_EQ(cache.items_max, free_entries() + cache.items_current);
    EXPECT_EQ(items, log_records());
    /* Every insert was logged, or refused while every entry was in use. */
    orv_uint64_t logged = stat(&orv_mgr_reply_cache_stats_t::insert_logged);
    EXPECT_GT(logged, 0u);
    // Two threads of 300 inserts make 600, and each insert must end as either logged or failed,
    // not as both or neither.
    EXPECT_EQ(600u, logged + stat(&orv_mgr_reply_cache_stats_t::insert_failed));
    EXPECT_EQ(600u - logged, stat(&orv_mgr_reply_cache_stats_t::insert_failed_replace));
}

TEST_F(MgrReplyCache, AFlushOfAConnectionOfAnotherSubsystemOnlyTakesDeadEntries)
{
    ASSERT_EQ(ORV_OK, open());
    insert(1, reply_of(100, 1));
    wait_logged(1);
    static orv_rpc_request_t req;
    memset(&req, 0, sizeof(req));
    req.conn_addr = ipv4(0x0a000001, 999);
    // The address matches but the subsystem does not, so the live entry must stay. With subsystem
    // 0 below, the same request removes it.
    req.subsystem_id = 1;
    orv_mgr_reply_cache_flush_conn(&cache, &req);
    EXPECT_EQ(reply_of(100, 1), stored(1));
    req.subsystem_id = 0;
    orv_mgr_reply_cache_flush_conn(&cache, &req);
    EXPECT_TRUE(stored(1).empty());
    EXPECT_EQ(1u, stat(&orv_mgr_reply_cache_stats_t::items_cleaned));
    EXPECT_EQ(0u, log_records());
}

TEST_F(MgrReplyCache, BackupEnableOpensTheLogUntilTheUnitGoes)
{
    // The log is made before the unit starts, because enabling the backup opens an existing log
    // and does not create one.
    ASSERT_EQ(ORV_OK, orv_mgr_reply_cache_log_create(MGR, 42, 200));
    start_unit();
    orv_mgr_reply_cache_backup_t b;
    orv_uint32_t before = orv_mgr_log_handle_count();
    ASSERT_EQ(ORV_OK, orv_mgr_reply_cache_backup_enable(&b, "rc_backup", unit, 200, 40, nullptr, nullptr, nullptr));
    EXPECT_NE(nullptr, b.log_hndl);
    // The record size of 200 less 36.
    EXPECT_EQ(164u, b.log_payload_size);
    EXPECT_EQ(orv_mgr_log_klog_rec_size(164), b.log_hndl->klog_rec_size);
    EXPECT_EQ(before + 1, orv_mgr_log_handle_count());
    stop_unit();
    // The test does not close the handle itself; stopping the unit does.
    EXPECT_EQ(before, orv_mgr_log_handle_count());
    EXPECT_EQ(ORV_OK, orv_mgr_reply_cache_log_delete(MGR));
    start_unit();
    // With the log deleted, enabling answers not found, where orv_mgr_reply_cache_open would
    // create a log.
    EXPECT_EQ(ORV_E_NOT_FOUND,
              orv_mgr_reply_cache_backup_enable(&b, "rc_backup", unit, 200, 40, nullptr, nullptr, nullptr));
}

/* ---- replay of hand-written logs ---- */

struct seg {
    // The size is what the header claims and payload is what the record really carries, kept apart
    // so that a row can make them disagree. Opcode 0 marks a dead record.
    orv_uint16_t opcode, offset, size, reply_size;
    orv_uint32_t payload; /* bytes after the 48-byte header */
    orv_uint64_t seqno;
};

// Writes a log under the cache's own name before the cache is opened, so that the next open
// replays it as if an earlier run had left it.
class MgrReplyCacheReplay : public MgrReplyCache {
protected:
    /* A log of the given records from an earlier run, user-data word udata. */
    void write_log(const std::vector<seg> &segs, orv_uint32_t udata = 0, orv_uint32_t version = 2)
    {
        ASSERT_EQ(ORV_OK, orv_mgr_log_create(MGR, ORV_MGR_REPLY_CACHE_LOG_NAME, 100, 42, udata, version));
        orv_mgr_log_open_result_t r = {};
        ASSERT_EQ(ORV_OK, orv_mgr_log_open(0, nullptr, MGR, ORV_MGR_REPLY_CACHE_LOG_NAME, 100, 42, nullptr, nullptr,
                                           nullptr, &r));
        for (const seg &s : segs) {
            orv_mgr_reply_cache_log_hdr_t h = {};
            h.rpc_seqno = s.seqno;
            h.conn_addr = ipv4(0x0a000001, 4000);
            h.conn_uniq = 7;
            h.rpc_opset = 40;
            h.rpc_opcode = s.opcode;
            h.seg_offset = s.offset;
            h.seg_size = s.size;
            h.reply_size = s.reply_size;
            std::vector<orv_uint8_t> rec(48 + s.payload, 0x5a);
            // The header takes 48 bytes in the record, but the IPv4 form fills only 32 of them;
            // the other 16 stay zero. The 0x5a pattern is left to the reply bytes.
            memset(rec.data(), 0, 48);
            orv_otw_t *cur = rec.data();
            ASSERT_EQ(ORV_OK, orv_mgr_reply_cache_log_hdr_t_marshall_internal(&h, &cur, 48, nullptr));
            orv_mgr_log_write_result_t w = {};
            ASSERT_EQ(ORV_OK, orv_mgr_log_write(r.log_hndl, ORV_MGR_LOG_WRITE_F_WITH_CONFIRMATION, rec.data(),
                                                (orv_uint32_t)rec.size(), nullptr, 0, nullptr, nullptr, nullptr, &w));
        }
        // Closed before the test opens the cache, which opens the log by the same name through a
        // handle of its own.
        ASSERT_EQ(ORV_OK, orv_mgr_log_close(r.log_hndl));
    }
};

TEST_F(MgrReplyCacheReplay, DamagedLogsAreResetOnce)
{
    // The user-data word counts replay attempts already begun: 2 makes this open the third, which
    // still replays, and 3 makes it the fourth, which resets the log. In the first row, 44 bytes
    // at offset 0 and 10 at offset 44 make up the 54 of the reply.
    struct row {
        const char *what;
        std::vector<seg> segs;
        orv_uint32_t udata, version;
        orv_uint64_t recreated, items;
    } rows[] = {
        {"complete reply of two segments", {{3, 0, 44, 54, 44, 1}, {3, 44, 10, 54, 10, 1}}, 0, 2, 0, 1},
        {"payload of exactly the header", {{3, 0, 0, 54, 0, 1}}, 0, 2, 1, 0},
        {"first segment under the RPC header", {{3, 0, 43, 43, 43, 1}}, 0, 2, 1, 0},
        {"segment size not the record's", {{3, 0, 40, 60, 44, 1}}, 0, 2, 1, 0},
        {"user version other than 2", {{3, 0, 44, 44, 44, 1}}, 0, 1, 1, 0},
        {"fourth replay attempt", {{3, 0, 44, 44, 44, 1}}, 3, 2, 1, 0},
        {"third replay attempt", {{3, 0, 44, 44, 44, 1}}, 2, 2, 0, 1},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        write_log(r.segs, r.udata, r.version);
        ASSERT_EQ(ORV_OK, open());
        EXPECT_EQ(r.recreated, stat(&orv_mgr_reply_cache_stats_t::log_recreated));
        EXPECT_EQ(r.items, cache.items_current);
        orv_uint32_t word = 9;
        EXPECT_EQ(ORV_OK, orv_mgr_log_udata_read(cache.log_hndl, &word));
        // Whether the log was replayed or reset, the attempt count must end at 0, or later
        // restarts would run into the limit.
        EXPECT_EQ(0u, word);
        if (r.items == 1) {
            EXPECT_EQ(r.segs[0].reply_size, stored(1).size());
        }
        // The unit is stopped before its log is deleted, and the log is deleted so that the next
        // row can create one of the same name.
        stop_unit();
        ASSERT_EQ(ORV_OK, orv_mgr_log_delete(MGR, ORV_MGR_REPLY_CACHE_LOG_NAME));
    }
}

TEST_F(MgrReplyCacheReplay, DeadAndIncompleteRecordsAreRemoved)
{
    /* A dead record (opcode 0) and a reply missing its second segment. */
    write_log({{0, 0, 44, 44, 44, 1}, {3, 0, 44, 54, 44, 2}});
    ASSERT_EQ(ORV_OK, open());
    EXPECT_EQ(0u, cache.items_current);
    // Just request 2 counts as incomplete, with 44 of its 54 bytes present; the dead record is
    // dropped without being counted.
    EXPECT_EQ(1u, stat(&orv_mgr_reply_cache_stats_t::remove_incomplete_entry));
    EXPECT_EQ(0u, stat(&orv_mgr_reply_cache_stats_t::insert_failed_segment));
    // Such records are removed one by one and do not cause the whole log to be reset.
    EXPECT_EQ(0u, stat(&orv_mgr_reply_cache_stats_t::log_recreated));
    EXPECT_EQ(0u, log_records());
    EXPECT_EQ(40u, cache.free_logitem_count);
}

TEST_F(MgrReplyCacheReplay, NewManagerCreatesItsLogButABackupEnabledOneDoesNot)
{
    /* No log yet: the first open makes it. */
    ASSERT_EQ(ORV_OK, open());
    // Creating a missing log counts as a recreation too.
    EXPECT_EQ(1u, stat(&orv_mgr_reply_cache_stats_t::log_recreated));
    stop_unit();
    ASSERT_EQ(ORV_OK, orv_mgr_log_delete(MGR, ORV_MGR_REPLY_CACHE_LOG_NAME));

    /* Without a log a backup-enabled unit would have to make one, which
     * would lose what its backup holds. */
    start_unit();
    // Set between start_unit and open, which would otherwise start the unit itself and leave no
    // chance to mark it as having a backup.
    unit->backup_mgr_id = MGR + 1;
    EXPECT_EQ(ORV_E_MGR_REPLY_CACHE_BACKUP_ENABLED, open());
    unit->backup_mgr_id = 0;
}

} // namespace orv_mgr_reply_cache_test
