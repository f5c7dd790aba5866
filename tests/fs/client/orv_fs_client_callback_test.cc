/* Callback state: the file-manager table, handles, reply serials and
 * generations, dumps, the layer's start against a listener double, and
 * registration, lookup, peek and invalidation on an injectable clock. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <cstring>
#include <vector>

#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_llapi_lock.h"
#include "fs/fm/client/orv_fm_client.h"
#include "net/orv_net_addr.h"
#include "tests/fs/fm/common/orv_fm_test_no_rm.h"
#include "tests/fs/client/orv_fs_client_orvnode_fakes.h"
#include "tests/fs/client/orv_fs_client_test_util.h"
#include "tests/support/orv_test_sock.h"

namespace orv_fs_client_callback_test {

// Expiry times in the tests are computed from this fixed value and nothing here advances it, so a
// margin can be hit to the nanosecond. Tests move the expiry instead of the clock.
orv_timespec_t clock_now = {1000000, 0};
void fake_now(orv_timespec_t *out) { *out = clock_now; }

// Calls counted by the doubles below. SetUp zeroes them before the mount starts, so a start made
// by the fixture itself is included in what a test reads.
int fm_client_starts, rw_checks, cancels_now, deprecations;
// Handlers in the order of the register call's arguments, so the index used in a test is the
// argument's position: 0 is the first, 3 the last.
std::vector<orv_fm_client_cb_handler_t> registered;
orv_uint64_t deregistered;
// Status the next registration returns. Anything but ORV_OK also leaves the handle at 0, which
// lets a test drive the failure path of the layer's start.
orv_status_t register_answer;

orv_status_t fake_start_fm_client(orv_shutdown_list_t *)
{
    fm_client_starts++;
    return ORV_OK;
}
orv_status_t fake_register(orv_fm_client_cb_handler_t b, orv_fm_client_cb_handler_t ba, orv_fm_client_cb_handler_t rr,
                           orv_fm_client_cb_handler_t ln, orv_uint64_t *handle_out)
{
    registered = {b, ba, rr, ln};
    *handle_out = register_answer == ORV_OK ? 77 : 0;
    return register_answer;
}
orv_status_t fake_deregister(orv_uint64_t handle)
{
    // Kept so that a test can compare it with the 77 handed out by fake_register: the stop must
    // give back the very handle the start received.
    deregistered = handle;
    return ORV_OK;
}
void fake_rw_check(orv_fs_client_cache_orvnode_t *) { rw_checks++; }
orv_status_t fake_cancel_now(orv_fs_client_callback_fm_table_entry_t *, orv_fs_client_cache_orvnode_t *,
                             orv_fm_cb_id_t)
{
    cancels_now++;
    return ORV_OK;
}
void fake_deprecate(orv_fs_client_cache_orvnode_t *, orv_uint32_t flags)
{
    // Checked inside the double, so an unexpected flags value fails whichever test led to the
    // call.
    EXPECT_EQ(flags, 9u);
    deprecations++;
}
// Does no work; its address is what matters, because a test compares it with the first registered
// handler.
orv_status_t fake_break(orv_rpc_request_t *, orv_uint32_t, void *, void *) { return ORV_OK; }

constexpr orv_uint64_t kMgr = 0x0400000000000009ull;

/* The peer check's sources: whether the request's context is verified,
 * its peer host, and the hosts the bind cache holds per manager. */
bool verified;
orv_uint32_t peer_ipv4;
// 6701 is also the status the peer check must return when it refuses a caller, so the rows of that
// test can tell it from the host lookup's ORV_E_NOT_FOUND.
orv_status_t fake_verified(orv_rpc_request_t *) { return verified ? ORV_OK : 6701; }
orv_status_t fake_peer(orv_rpc_request_t *, orv_net_addr_t *addr)
{
    *addr = {};
    addr->type = ORV_NET_ADDR_TYPE_IPV4;
    addr->u.ipv4.addr = peer_ipv4;
    return ORV_OK;
}
// Knows a single pair, kMgr at 0x0A000001. The realm argument is ignored, and the address is
// compared in the same form in which fake_peer stored it, so no byte order conversion is involved.
orv_status_t fake_holds_host(const orv_uint8_t *, orv_uint64_t mgr_id, const orv_net_addr_t *host)
{
    return mgr_id == kMgr && host->u.ipv4.addr == 0x0A000001u ? ORV_OK : ORV_E_NOT_FOUND;
}

// Fixture that runs the callback layer under a fake mount with doubles for the clock, the
// file-manager client, the listener and the cancel calls. The doubles are installed before the
// mount starts and removed after it stops, so both the start and the stop run against them. A test
// that shuts the layer down itself starts it again before it ends.
class Callback : public FsClientTest {
protected:
    FakeMount mount;
    orv_fs_client_llapi_realm_t &realm = mount.realm;
    orv_fs_client_llapi_realm_mountpoint_t &mp = mount.mp;

    void SetUp() override
    {
        FsClientTest::SetUp();
        orv_fs_client_callback_ops_t c = {};
        c.now = fake_now;
        c.start_fm_client = fake_start_fm_client;
        c.listener_register = fake_register;
        c.listener_deregister = fake_deregister;
        c.rw_check_cancel = fake_rw_check;
        c.cancel_now = fake_cancel_now;
        c.deprecate_caps = fake_deprecate;
        c.cb_break = fake_break;
        c.request_verified = fake_verified;
        c.request_peer = fake_peer;
        c.mgr_holds_host = fake_holds_host;
        // Must come before mount.start(), which starts the layer: the start calls start_fm_client
        // and listener_register through this table. Installed later, the real client would be used
        // and fm_client_starts would stay 0.
        orv_fs_client_callback_set_ops(&c);
        fm_client_starts = rw_checks = cancels_now = deprecations = 0;
        register_answer = ORV_OK;
        deregistered = 0;
        mount.start();
    }
    void TearDown() override
    {
        // The stop still needs the doubles, for instance to deregister, so they are taken away
        // only afterwards. An inode still alive at that point fails the test that left it behind.
        mount.stop();
        orv_fs_client_callback_set_ops(nullptr);
        EXPECT_EQ(live_inodes.load(), 0);
        FsClientTest::TearDown();
    }
    // Nodes are made under kMgr, so the entry in n->fm is the one that calls with kMgr and
    // realm.name reach.
    orv_fs_client_cache_orvnode_t *node(orv_uint64_t obj, orv_fs_client_cache_orvnode_type_t type =
                                                              ORV_FS_CLIENT_ORVNODE_TYPE_FILE)
    {
        return mount.make_node(kMgr, obj, type);
    }
    static orv_fm_reply_serial_t rs(orv_uint64_t gen, orv_uint64_t seq)
    {
        orv_fm_reply_serial_t r{};
        r.fm_generation = gen;
        r.reply_seq = seq;
        return r;
    }
    // Absolute time a given distance after the fake clock. Nanoseconds are added without a carry
    // into seconds, which holds here because the clock sits at 0 ns and callers add at most 1.
    static orv_timespec_t in(orv_uint32_t sec, orv_uint32_t nsec = 0)
    {
        return {clock_now.ts_sec + sec, clock_now.ts_nsec + nsec};
    }
    /* A node holding callback id with the entry's generation set. */
    orv_fs_client_cache_orvnode_t *registered_node(orv_uint64_t obj, orv_fm_cb_id_t id, orv_uint32_t secs)
    {
        // The generation check comes before the registration and expects NEW, the answer for the
        // first reply an entry sees. The helper therefore suits one call on an entry with no
        // generation yet. It leaves the entry at generation 5, and the reply serial used is 10.
        orv_fs_client_cache_orvnode_t *n = node(obj);
        orv_fm_reply_serial_t r = rs(5, 10);
        EXPECT_EQ(orv_fs_client_callback_check_fm_generation(n, &r, 0), ORV_FS_CLIENT_E_FM_GENERATION_NEW);
        orv_timespec_t exp = in(secs);
        orv_int32_t out = 0;
        EXPECT_EQ(orv_fs_client_callback_register(n, &r, id, ORV_FM_CB_TYPE_RO, 0, &exp, nullptr, &out), ORV_OK);
        // On success no broken-to type is reported, which is -1; 0 and 2 appear when a break
        // overtook the grant.
        EXPECT_EQ(out, -1);
        return n;
    }
    static void release(orv_fs_client_cache_orvnode_t *n) { orv_fs_client_cache_orvnode_shared_release(n); }
};

TEST_F(Callback, LayerRegistersItsHandlersAndStopsCleanly)
{
    EXPECT_EQ(fm_client_starts, 1);
    ASSERT_EQ(registered.size(), 4u);
    // The first handler comes from the ops table, while the lock notification one is the default,
    // since SetUp sets no double for it.
    EXPECT_EQ(registered[0], fake_break);
    EXPECT_NE(registered[1], nullptr);
    EXPECT_EQ(registered[3], orv_fs_client_llapi_lock_lock_notify_handler) << "the lock module's, by default";
    EXPECT_EQ(orv_fs_client_cb_min_lifetime_delta, 45u);
    EXPECT_EQ(orv_fs_client_write_cap_window, 1210u);
    orv_timespec_t t;
    // Argument 0 gives the whole window, 1210 seconds from now; 1 and 3 give shorter times, 310
    // and 250 seconds.
    orv_fs_client_callback_get_write_cap_expire_time(0, &t);
    EXPECT_EQ(t.ts_sec, clock_now.ts_sec + 1210);
    orv_fs_client_callback_get_write_cap_expire_time(1, &t);
    EXPECT_EQ(t.ts_sec, clock_now.ts_sec + 310);
    orv_fs_client_callback_get_write_cap_expire_time(3, &t);
    EXPECT_EQ(t.ts_sec, clock_now.ts_sec + 250);
    orv_fs_client_callback_handler_shutdown();
    EXPECT_EQ(deregistered, 77u);
    /* A refused registration undoes the start. */
    register_answer = 15015;
    // The registration's own status comes back unchanged, and the layer must not count as started
    // although the client start before it succeeded.
    EXPECT_EQ(orv_fs_client_callback_handler_init(), 15015u);
    EXPECT_FALSE(orv_fs_client_callback_handler_check_initted());
    register_answer = ORV_OK;
    // The layer is brought up again so that the fixture's stop finds it running, as after any
    // other test.
    ASSERT_EQ(ORV_OK, orv_fs_client_callback_handler_init());
}

TEST_F(Callback, PeerCheckPassesAVerifiedCallerOrTheManagersHost)
{
    struct Row {
        bool verified;
        orv_uint32_t peer;
        orv_uint64_t mgr;
        orv_status_t want;
    } rows[] = {
        {true, 0x0B000001u, kMgr + 1, ORV_OK}, /* a verified context speaks for anyone */
        {false, 0x0A000001u, kMgr, ORV_OK},    /* the named manager's host */
        {false, 0x0B000001u, kMgr, 6701},      /* a host the cache does not hold for it */
        {false, 0x0A000001u, kMgr + 1, 6701},  /* a manager it does not know */
    };
    // The request can be null because the doubles ignore it and answer from the globals set here.
    // In the third row verification gives 6701, the peer is 0x0B000001 and the host lookup gives
    // ORV_E_NOT_FOUND, yet the caller sees the 6701.
    for (const Row &r : rows) {
        verified = r.verified;
        peer_ipv4 = r.peer;
        EXPECT_EQ(orv_fs_client_callback_check_peer(nullptr, realm.name, r.mgr), r.want) << r.peer << " " << r.mgr;
    }
}

TEST_F(Callback, FmTableEntriesByManagerAndRealm)
{
    orv_fs_client_callback_fm_table_entry_t *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(orv_fs_client_callback_fm_table_get(kMgr, realm.name, ORV_FALSE, &a), ORV_OK);
    EXPECT_EQ(a->break_all_count, 1u);
    EXPECT_EQ(a->ref_count, 1);
    // A second get for the same pair returns the same entry with one more reference, so each get
    // needs its own drop.
    ASSERT_EQ(orv_fs_client_callback_fm_table_get(kMgr, realm.name, ORV_FALSE, &b), ORV_OK);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->ref_count, 2);
    // Bytes after the text are zero, filling the whole 50-byte name. The manager id stays the
    // same, which shows that the realm is part of the key.
    const orv_uint8_t other[50] = "\x01realm-b";
    ASSERT_EQ(orv_fs_client_callback_fm_table_get(kMgr, other, ORV_FALSE, &c), ORV_OK);
    EXPECT_NE(a, c);
    // a and b are one entry with two references. The second drop takes the count to 0 and the
    // entry leaves the table, which the query below confirms. Neither pointer may be used after
    // that.
    _orv_fs_client_callback_fm_table_drop_ref(b, ORV_TRUE);
    _orv_fs_client_callback_fm_table_drop_ref(a, ORV_TRUE);
    orv_fs_client_callback_fm_table_entry_t *q = nullptr;
    // Unlike get, the query is made with the table lock held by the caller.
    orv_fs_client_callback_fm_table_lock();
    EXPECT_EQ(orv_fs_client_callback_fm_table_query(kMgr, realm.name, &q), ORV_E_NOT_FOUND);
    orv_fs_client_callback_fm_table_unlock();

    /* An orvnode moves to the entry of the manager a reply names. */
    orv_fs_client_cache_orvnode_t *n = node(1);
    // Kept for its address only. The exchange drops the node's reference to the old entry, which
    // can free it, so it must not be read through this pointer afterwards.
    orv_fs_client_callback_fm_table_entry_t *before = n->fm;
    orv_fs_client_callback_fm_table_exchange_entry(n, kMgr + 1);
    EXPECT_NE(n->fm, before);
    EXPECT_EQ(n->fm->mgr_id, kMgr + 1);
    _orv_fs_client_callback_fm_table_drop_ref(c, ORV_TRUE);
    release(n);
}

TEST_F(Callback, MgrIdReadsRaceExchangesSafely)
{
    /* Each exchange frees the entry it replaces (the node held its only
     * reference), so a read that is not ordered with it reads freed
     * memory: the sanitizer builds catch that. */
    orv_fs_client_cache_orvnode_t *n = node(4);
    // Only ends the reader's loop, so relaxed loads are enough: the stray count is read after
    // join, which orders everything the reader did.
    std::atomic<bool> stop{false};
    std::atomic<int> strays{0};
    std::thread reader([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            // The id is read through the table's own function rather than as n->fm->mgr_id, since
            // the entry behind n->fm can go away between the two loads.
            const orv_uint64_t id = orv_fs_client_callback_fm_table_node_mgr_id(n);
            if (id != kMgr && id != kMgr + 1)
                strays++;
        }
    });
    // The node starts at kMgr, so i = 0 moves it to kMgr + 1, i = 1 back to kMgr, and so on. Each
    // round really changes the manager; asking for the current one would not replace an entry.
    for (int i = 0; i < 20000; i++)
        orv_fs_client_callback_fm_table_exchange_entry(n, (i & 1) != 0 ? kMgr : kMgr + 1);
    stop = true;
    reader.join();
    EXPECT_EQ(strays.load(), 0);
    release(n);
}

TEST_F(Callback, ExchangeGivesUpAfterSixAttempts)
{
    orv_fs_client_cache_orvnode_t *n = node(2);
    // The node's reference is returned by hand and the pointer cleared, so that a null n->fm after
    // the failed exchange shows that no entry was put in.
    _orv_fs_client_callback_fm_table_drop_ref(n->fm, ORV_TRUE);
    n->fm = nullptr;
    /* An entry still referenced at the stop is reported and freed. */
    orv_fs_client_callback_fm_table_entry_t *kept = nullptr;
    // kMgr ends in 9, and 9 + 7 is 16, hence the 0x0400000000000010 in the message expected below.
    // This reference is deliberately left in place; the stop frees the entry, so kept is dangling
    // from then on.
    ASSERT_EQ(ORV_OK, orv_fs_client_callback_fm_table_get(kMgr + 7, nullptr, ORV_FALSE, &kept));
    orv_fs_client_test_printk_clear();
    /* With no table every attempt fails. */
    orv_fs_client_callback_handler_shutdown();
    EXPECT_NE(orv_fs_client_test_printk_log().find("fs_client_callback: freeing ref-counted FM (0x10 - 0x0400000000000010(FM) - ref_count=1"),
              std::string::npos)
        << orv_fs_client_test_printk_log();
    orv_fs_client_test_printk_clear();
    // The function returns nothing, so its failure shows only in the log and in n->fm staying
    // null.
    orv_fs_client_callback_fm_table_exchange_entry(n, kMgr + 5);
    EXPECT_EQ(n->fm, nullptr);
    EXPECT_NE(orv_fs_client_test_printk_log().find("fs_client_callback: couldn't exchange fm_table entry"),
              std::string::npos)
        << orv_fs_client_test_printk_log();
    // Started again before the release, so that the node goes away with the table in place and the
    // fixture's stop has a layer to stop.
    ASSERT_EQ(ORV_OK, orv_fs_client_callback_handler_init());
    release(n);
}

TEST_F(Callback, HandlesNeverZeroAndBucketsCarryBreaks)
{
    // The largest 32-bit value: the next step wraps to 0, which is skipped. The handle gets 1 in
    // its lower half and the 3 passed in its upper half, so it is (3 << 32) | 1.
    orv_fs_client_callback_set_handle_counter(4294967295u);
    orv_fs_client_callback_handle_bucket_t b{};
    orv_fs_client_callback_handler_get_handle_next_value(&b, 3);
    EXPECT_EQ(b.cb_client_handle, (3ull << 32) | 1);

    orv_fs_client_cache_orvnode_t *dir = node(3, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
    orv_fs_client_callback_handle_bucket_t bucket{};
    const orv_fm_cb_client_handle_t h = orv_fs_client_callback_handler_get_handle_from_parent(dir, &bucket);
    EXPECT_EQ(h, (3ull << 32) | 2) << "the parent's mount number in the upper half";
    EXPECT_EQ(bucket.fm, dir->fm);
    // A value no bucket holds. Both this and a null handle pointer give 15005, the answer for a
    // break that found no taker.
    const orv_fm_cb_client_handle_t stranger = h + 100;
    EXPECT_EQ(orv_fs_client_callback_fm_table_invalidate_handle(kMgr, realm.name, &stranger, 2), 15005u);
    EXPECT_EQ(orv_fs_client_callback_fm_table_invalidate_handle(kMgr, realm.name, nullptr, 2), 15005u);
    // The break finds the bucket through the handle and is recorded there with its type, 2, so
    // that whoever waits for the reply can see it came first.
    EXPECT_EQ(orv_fs_client_callback_fm_table_invalidate_handle(kMgr, realm.name, &h, 2), ORV_OK);
    EXPECT_EQ(bucket.break_seen, 1u);
    EXPECT_EQ(bucket.break_cb_type, 2u);
    // The bucket moves on to a fresh handle, and the table finds it under the new value.
    const orv_fm_cb_client_handle_t renewed = orv_fs_client_callback_handler_renew_handle(dir, &bucket, 1);
    EXPECT_NE(renewed, h);
    EXPECT_EQ(orv_fs_client_callback_fm_table_invalidate_handle(kMgr, realm.name, &renewed, 0), ORV_OK);
    // Dropping takes the bucket out of the table, so the handle that worked one line earlier is
    // now unknown.
    orv_fs_client_callback_handler_drop_handle_from_parent(&bucket, ORV_FALSE);
    EXPECT_EQ(orv_fs_client_callback_fm_table_invalidate_handle(kMgr, realm.name, &renewed, 0), 15005u);

    /* A node with no callback gets a handle of its own; one holding a
     * callback gets none. */
    const orv_fm_cb_client_handle_t own = orv_fs_client_callback_handler_get_handle(dir);
    EXPECT_EQ(dir->callback.cb_client_handle, own);
    // A callback is faked by planting an id. The node then gets 0 instead of a handle, and the
    // statistics count the case.
    dir->callback.cb_id = 5;
    EXPECT_EQ(orv_fs_client_callback_handler_get_handle(dir), 0u);
    EXPECT_EQ(orv_fs_client_opstats.callback__handle_get__saw_valid_cb, 1u);
    // The planted values are cleared before the release, since no grant stands behind them.
    dir->callback.cb_id = 0;
    dir->callback.cb_client_handle = 0;
    release(dir);
}

TEST_F(Callback, GenerationAndReplySerialChecks)
{
    orv_fs_client_cache_orvnode_t *n = node(4);
    orv_fs_client_callback_fm_table_entry_t *e = n->fm;
    orv_fm_reply_serial_t r = rs(5, 10);
    // The entry had no generation, so the reply's 5 is stored in both the entry and the node. The
    // same reply again gives SAME.
    EXPECT_EQ(orv_fs_client_callback_check_fm_generation(n, &r, 0), ORV_FS_CLIENT_E_FM_GENERATION_NEW);
    EXPECT_EQ(e->fm_generation, 5u);
    EXPECT_EQ(n->cb_fm_generation, 5u);
    EXPECT_EQ(orv_fs_client_callback_check_fm_generation(n, &r, 0), ORV_FS_CLIENT_E_FM_GENERATION_SAME);

    /* Reply serials of the callback: equal passes, smaller fails and
     * leaves the stored one. */
    struct Row {
        orv_uint64_t seq;
        bool ok;
        orv_uint64_t stored;
    } rows[] = {{10, true, 10}, {10, true, 10}, {9, false, 10}, {12, true, 12}};
    // Rows depend on each other, as each starts from the serial the one before left: 0 becomes 10,
    // stays 10, refuses 9, then rises to 12.
    for (const Row &row : rows) {
        orv_fm_reply_serial_t x = rs(5, row.seq);
        EXPECT_EQ(orv_fs_client_callback_check_and_update_reply_serial(n, &x, ORV_FS_CLIENT_REPLY_SERIAL_CB),
                  row.ok)
            << row.seq;
        EXPECT_EQ(n->callback.cb_reply_seq, row.stored);
    }
    // Serial 3 is below the callback's stored 12. The call with both flags still passes, so it
    // compared and updated the attribute serial alone.
    orv_fm_reply_serial_t attr = rs(5, 3);
    EXPECT_TRUE(orv_fs_client_callback_check_and_update_reply_serial(n, &attr, ORV_FS_CLIENT_REPLY_SERIAL_ATTR |
                                                                                   ORV_FS_CLIENT_REPLY_SERIAL_CB));
    EXPECT_EQ(n->attribs.attr_reply_seq, 3u) << "4 wins over 2";
    EXPECT_TRUE(orv_fs_client_callback_check_and_update_reply_serial(n, &attr, ORV_FS_CLIENT_REPLY_SERIAL_COMPARE));
    EXPECT_TRUE(orv_fs_client_callback_reply_serial_is_equal(n, &attr));

    /* Awol: raised to the reply's sequence, never lowered. */
    orv_fm_reply_serial_t awol = rs(5, 40);
    EXPECT_EQ(orv_fs_client_callback_check_fm_generation(n, &awol, ORV_FS_CLIENT_FM_GENERATION_AWOL),
              ORV_FS_CLIENT_E_FM_GENERATION_SAME);
    EXPECT_EQ(e->break_all_reply_seq, 40u);
    awol.reply_seq = 30;
    (void)orv_fs_client_callback_check_fm_generation(n, &awol, ORV_FS_CLIENT_FM_GENERATION_AWOL);
    EXPECT_EQ(e->break_all_reply_seq, 40u);

    /* An older generation: 6557 and nothing changes, not even the node. */
    orv_fm_reply_serial_t old = rs(4, 100);
    // Serial 100 is higher than the stored 12 and 40, yet the reply is refused: the generation is
    // compared first, and a serial means something only within its generation.
    EXPECT_EQ(orv_fs_client_callback_check_fm_generation(n, &old, 0), ORV_FS_CLIENT_E_FM_GENERATION_BACKWARDS);
    EXPECT_FALSE(orv_fs_client_callback_check_and_update_reply_serial(n, &old, ORV_FS_CLIENT_REPLY_SERIAL_CB));
    EXPECT_EQ(e->fm_generation, 5u);
    EXPECT_EQ(n->cb_fm_generation, 5u);
    EXPECT_EQ(n->callback.cb_reply_seq, 12u);
    EXPECT_EQ(e->break_all_reply_seq, 40u);

    /* A newer one: 6558, the break-all serial and both sequences reset. */
    orv_fm_reply_serial_t newer = rs(6, 1);
    // Serial 1 is lower than the stored 12 and 40. Without the resets, replies of the new
    // generation would count as older than those of the previous one and be turned away.
    EXPECT_EQ(orv_fs_client_callback_check_fm_generation(n, &newer, 0), ORV_FS_CLIENT_E_FM_GENERATION_FORWARDS);
    EXPECT_EQ(e->fm_generation, 6u);
    EXPECT_EQ(e->break_all_reply_seq, 0u);
    EXPECT_EQ(n->callback.cb_reply_seq, 0u);
    EXPECT_EQ(n->attribs.attr_reply_seq, 0u);
    EXPECT_EQ(n->cb_fm_generation, 6u);
    release(n);
}

TEST_F(Callback, LookupRenewsWithinTheMarginAndPeekChangesNothing)
{
    // 45 seconds is exactly orv_fs_client_cb_min_lifetime_delta, and a callback needs more than
    // that left to be valid. At the limit peek finds nothing, while lookup asks for a renewal and
    // still hands out the id and type.
    orv_fs_client_cache_orvnode_t *n = registered_node(5, 501, 45);
    orv_fm_cb_id_t id = 0;
    orv_fm_cb_type_t type = 0;
    EXPECT_EQ(orv_fs_client_callback_peek(n, &id, nullptr, &type, nullptr), ORV_E_NOT_FOUND);
    EXPECT_EQ(orv_fs_client_callback_lookup(n, &id, nullptr, &type, nullptr), ORV_FS_CLIENT_E_CB_RENEW);
    EXPECT_EQ(id, 501u);
    EXPECT_EQ(type, ORV_FM_CB_TYPE_RO);
    // One nanosecond past the margin is enough to make both calls succeed.
    n->callback.cb_exp_time = in(45, 1);
    EXPECT_EQ(orv_fs_client_callback_lookup(n, nullptr, nullptr, nullptr, nullptr), ORV_OK);
    EXPECT_EQ(orv_fs_client_callback_peek(n, nullptr, nullptr, nullptr, nullptr), ORV_OK);

    /* After a break-all: peek 8 and nothing cleared, lookup 6552 and the
     * callback gone. */
    n->fm->break_all_count++;
    // Raising the entry's count voids callbacks registered under the old count without touching
    // the node. The id is therefore still 501 after the peek, and the next lookup does the
    // clearing.
    EXPECT_EQ(orv_fs_client_callback_peek(n, nullptr, nullptr, nullptr, nullptr), ORV_E_NOT_FOUND);
    EXPECT_EQ(n->callback.cb_id, 501u);
    // Zeroed first, so the bit found afterwards can only come from the lookup.
    n->attribs.valid_mask = 0;
    EXPECT_EQ(orv_fs_client_callback_lookup(n, nullptr, nullptr, nullptr, nullptr), ORV_FS_CLIENT_E_CB_BROKEN);
    EXPECT_EQ(n->callback.cb_id, 0u);
    EXPECT_EQ(n->callback.cb_type, 0u);
    EXPECT_EQ(n->attribs.valid_mask, 0x40000000u) << "the next update takes the manager's length";
    // A break is reported once. With the callback cleared, the next lookup simply finds none.
    EXPECT_EQ(orv_fs_client_callback_lookup(n, nullptr, nullptr, nullptr, nullptr), ORV_E_NOT_FOUND);
    release(n);
}

TEST_F(Callback, RegistrationOutcomes)
{
    orv_timespec_t exp = in(600);
    orv_int32_t out = 0;

    /* A reply no newer than the last break-all installs nothing. */
    orv_fs_client_cache_orvnode_t *a = node(6);
    orv_fm_reply_serial_t r = rs(5, 10);
    (void)orv_fs_client_callback_check_fm_generation(a, &r, 0);
    // Set equal to the reply's serial 10, the edge of the rule: a tie counts as broken too.
    a->fm->break_all_reply_seq = 10;
    EXPECT_EQ(orv_fs_client_callback_register(a, &r, 601, ORV_FM_CB_TYPE_RO, 0, &exp, nullptr, &out),
              ORV_FS_CLIENT_E_CB_BROKEN);
    EXPECT_EQ(out, -1);
    EXPECT_EQ(a->callback.cb_id, 0u);
    // Back to 0, or the same reply r would be refused in each of the registrations that follow.
    a->fm->break_all_reply_seq = 0;

    /* A break to RO overtook the reply. */
    a->fs_flags |= ORV_FS_CLIENT_ORVNODE_F_BROKEN_BEFORE_REGISTER;
    // Together with the flag, this is the state left by a break that arrived before the reply: a
    // read-only callback with its own id, 599.
    a->callback.cb_id = 599;
    a->callback.cb_type = ORV_FM_CB_TYPE_RO;
    EXPECT_EQ(orv_fs_client_callback_register(a, &r, 601, ORV_FM_CB_TYPE_EX, 0, &exp, nullptr, &out),
              ORV_FS_CLIENT_E_CB_BROKEN);
    EXPECT_EQ(out, 2);
    // The broken callback stays and the granted 601 is not installed. Only the expiry is taken
    // from the reply, out reports the type broken to, and the flag is used up so that the next
    // registration is a normal one.
    EXPECT_EQ(a->callback.cb_id, 599u);
    EXPECT_EQ(a->callback.cb_type, ORV_FM_CB_TYPE_RO);
    EXPECT_EQ(a->callback.cb_exp_time.ts_sec, exp.ts_sec);
    EXPECT_EQ(a->fs_flags & ORV_FS_CLIENT_ORVNODE_F_BROKEN_BEFORE_REGISTER, 0u);

    /* A grant for a handle the node no longer uses goes back in a batch. */
    a->callback.cb_client_handle = 0x55;
    // The node waits on handle 0x55 but the grant names 0x66. Callback 602 is not installed; it is
    // queued for cancelling so that the manager can forget it.
    EXPECT_EQ(orv_fs_client_callback_register(a, &r, 602, ORV_FM_CB_TYPE_RO, 0x66, &exp, nullptr, &out),
              ORV_FS_CLIENT_E_CB_OTHER_HANDLE);
    EXPECT_EQ(out, 0);
    ASSERT_EQ(a->fm->batch_cancel_list_cnt, 1u);
    EXPECT_EQ(a->fm->batch_cancel_list[0].cb_id, 602u);

    /* Replacing a valid callback queues the old one; an expired one not
     * (nor the break's leftover, which was never installed here). */
    EXPECT_EQ(orv_fs_client_callback_register(a, &r, 603, ORV_FM_CB_TYPE_RO, 0x55, &exp, nullptr, &out), ORV_OK);
    EXPECT_EQ(a->fm->batch_cancel_list_cnt, 1u);
    EXPECT_EQ(orv_fs_client_callback_register(a, &r, 604, ORV_FM_CB_TYPE_RO, 0x55, &exp, nullptr, &out), ORV_OK);
    ASSERT_EQ(a->fm->batch_cancel_list_cnt, 2u);
    EXPECT_EQ(a->fm->batch_cancel_list[1].cb_id, 603u);
    // An expiry equal to now already counts as expired, so 604 is replaced by 605 without being
    // queued and the count stays at 2.
    a->callback.cb_exp_time = in(0);
    EXPECT_EQ(orv_fs_client_callback_register(a, &r, 605, ORV_FM_CB_TYPE_RO, 0x55, &exp, nullptr, &out), ORV_OK);
    EXPECT_EQ(a->fm->batch_cancel_list_cnt, 2u);

    /* RW starts the read-write check. */
    EXPECT_EQ(rw_checks, 0);
    EXPECT_EQ(orv_fs_client_callback_register(a, &r, 607, ORV_FM_CB_TYPE_RW, 0x55, &exp, nullptr, &out), ORV_OK);
    EXPECT_EQ(rw_checks, 1);

    /* A break on the request's handle came first. */
    orv_fs_client_cache_orvnode_t *dir = node(7, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
    orv_fs_client_callback_handle_bucket_t bucket{};
    const orv_fm_cb_client_handle_t h = orv_fs_client_callback_handler_get_handle_from_parent(dir, &bucket);
    // Break type 0 here, against 2 in the handle test. The registration below therefore reports 0
    // in out and installs nothing on the child.
    ASSERT_EQ(orv_fs_client_callback_fm_table_invalidate_handle(kMgr, realm.name, &h, 0), ORV_OK);
    orv_fs_client_cache_orvnode_t *child = node(8);
    // The bucket is passed along so that the registration can see the break recorded under h while
    // the reply was on its way.
    EXPECT_EQ(orv_fs_client_callback_register(child, &r, 606, ORV_FM_CB_TYPE_RO, h, &exp, &bucket, &out),
              ORV_FS_CLIENT_E_CB_BROKEN);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(child->callback.cb_id, 0u);
    EXPECT_EQ(orv_fs_client_opstats.callback__register__break_on_handle_to_none, 1u);

    for (auto *n : {a, dir, child}) {
        // Callbacks planted or installed above are wiped, so each node is released holding none.
        n->callback = {};
        release(n);
    }
}

TEST_F(Callback, Invalidate)
{
    orv_fs_client_cache_orvnode_t *n = registered_node(9, 901, 600);
    orv_fm_cb_id_t id = 1;
    // The old id needs exactly one way out: cancelled at once with 0x1, queued with 0x2, or handed
    // back through the pointer with neither flag. Two ways or none is refused before anything
    // changes.
    EXPECT_EQ(orv_fs_client_callback_invalidate(n, 0x1 | 0x2, nullptr), ORV_E_INVAL);
    EXPECT_EQ(orv_fs_client_callback_invalidate(n, 0x1, &id), ORV_E_INVAL);
    EXPECT_EQ(orv_fs_client_callback_invalidate(n, 0, nullptr), ORV_E_INVAL);
    EXPECT_EQ(n->callback.cb_id, 901u) << "a refused call changes nothing";
    EXPECT_EQ(orv_fs_client_callback_invalidate(n, 0, &id), ORV_OK);
    EXPECT_EQ(id, 901u);
    EXPECT_EQ(n->callback.cb_type, 0u);
    EXPECT_EQ(deprecations, 1);
    // The call above already took the callback. Invalidating an empty node succeeds, is counted,
    // and sends no cancel.
    EXPECT_EQ(orv_fs_client_callback_invalidate(n, 0x1, nullptr), ORV_OK);
    EXPECT_EQ(orv_fs_client_opstats.callback__invalidate__cb_id_null, 1u);
    EXPECT_EQ(cancels_now, 0);

    orv_fm_reply_serial_t r = rs(5, 11);
    orv_timespec_t exp = in(600);
    orv_int32_t out;
    ASSERT_EQ(orv_fs_client_callback_register(n, &r, 902, ORV_FM_CB_TYPE_RO, 0, &exp, nullptr, &out), ORV_OK);
    // With 0x8 added the callback is cancelled at once, but the capabilities are not deprecated:
    // the count stays at 1 from the earlier call.
    EXPECT_EQ(orv_fs_client_callback_invalidate(n, 0x1 | 0x8, nullptr), ORV_OK);
    EXPECT_EQ(cancels_now, 1);
    EXPECT_EQ(deprecations, 1);
    ASSERT_EQ(orv_fs_client_callback_register(n, &r, 903, ORV_FM_CB_TYPE_RO, 0, &exp, nullptr, &out), ORV_OK);
    // Flag 0x2 puts the id in the entry's batch instead of sending a cancel.
    EXPECT_EQ(orv_fs_client_callback_invalidate(n, 0x2, nullptr), ORV_OK);
    ASSERT_EQ(n->fm->batch_cancel_list_cnt, 1u);
    EXPECT_EQ(n->fm->batch_cancel_list[0].cb_id, 903u);
    release(n);
}

TEST_F(Callback, Dumps)
{
    orv_fs_client_cache_orvnode_t *n = registered_node(10, 1001, 600);
    // The dump takes a user address, so the buffer comes from the test's user mapping and not from
    // the heap.
    auto *buf = static_cast<orv_uint8_t *>(orv_fs_client_test_user_map(4096));
    // One record takes 256 bytes, yet a buffer of exactly 256 is refused with nothing written to
    // done. The room needed is more than the record itself.
    orv_uint32_t done = 0;
    EXPECT_EQ(orv_fs_client_callback_fm_table_dump_info((orv_uint64_t)(uintptr_t)buf, 256, &done),
              ORV_E_BUF_TOO_SMALL);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(orv_fs_client_callback_fm_table_dump_info((orv_uint64_t)(uintptr_t)buf, 4096, &done), ORV_OK);
    EXPECT_EQ(done, 256u);
    orv_uint32_t type;
    orv_uint64_t mgr, gen;
    // Fields are copied out at fixed offsets of the record: type at 0, manager id at 8, realm name
    // at 16, generation at 80. Moving a field in the dump layout breaks these checks.
    memcpy(&type, buf, 4);
    memcpy(&mgr, buf + 8, 8);
    memcpy(&gen, buf + 80, 8);
    EXPECT_EQ(type, 20080u);
    EXPECT_EQ(mgr, kMgr);
    EXPECT_EQ(memcmp(buf + 16, realm.name, 8), 0);
    EXPECT_EQ(gen, 5u);

    // The callback dump has its own layout, with the callback id at 32. Its different type word
    // tells it from the table's record in the same buffer.
    done = 0;
    EXPECT_EQ(orv_fs_client_cache_orvnode_dump_info((orv_uint64_t)(uintptr_t)buf, 4096, &done,
                                                    orv_fs_client_callback_handler_dump_info_walkfunc),
              ORV_OK);
    EXPECT_EQ(done, 256u);
    orv_uint64_t cb_id;
    memcpy(&type, buf, 4);
    memcpy(&cb_id, buf + 32, 8);
    EXPECT_EQ(type, 10080u);
    EXPECT_EQ(cb_id, 1001u);
    orv_fs_client_test_user_unmap(buf);
    n->callback = {};
    release(n);
}

/* A queued record of the tests: where it ran, what it hands over, and
 * whether the stop gave it back. */
struct TestWork {
    // Must stay the first member: from() turns a pointer to it straight into a TestWork pointer.
    orv_fs_client_callback_work_t w{};
    // -1 means not run yet; otherwise it is the index of the thread that ran the record.
    std::atomic<int> ran{-1};
    std::atomic<bool> given_back{false};
    std::atomic<bool> *gate = nullptr; /* run waits while it is false */
    std::atomic<bool> started{false};
    std::thread::id thread;
    const void *hand_over_key = nullptr;
    TestWork()
    {
        // Both lambdas capture nothing, so they reach their record through from(cw).
        w.run = [](orv_fs_client_callback_work_t *cw, orv_uint32_t index) -> orv_fs_client_callback_work_t * {
            TestWork *t = from(cw);
            t->thread = std::this_thread::get_id();
            // Set before the wait on the gate, so a test can tell that the thread is occupied by
            // this record and not still on its way to it.
            t->started = true;
            while (t->gate != nullptr && !t->gate->load())
                std::this_thread::yield();
            // The parked record is taken before ran is set, because the test may destroy this
            // record from then on. Returning it makes the same thread run it next.
            orv_fs_client_callback_work_t *next =
                t->hand_over_key != nullptr ? orv_fs_client_callback_break_inprog_take(t->hand_over_key) : nullptr;
            t->ran = (int)index; /* the last touch: the test may end its record now */
            return next;
        };
        w.give_back = [](orv_fs_client_callback_work_t *cw) { from(cw)->given_back = true; };
    }
    static TestWork *from(orv_fs_client_callback_work_t *cw) { return reinterpret_cast<TestWork *>(cw); }
    // Once ran is seen set, thread can be read as well, since it was written before it.
    void wait_ran() const
    {
        while (ran.load() < 0)
            std::this_thread::yield();
    }
};

/* Breaks of files go to the threads that prefer the slow queue, never to
 * thread 0; a parked break runs right after the one it waited for, on its
 * thread; break-all and reclaim records reach their own threads. */
TEST_F(Callback, QueuedWorkReachesItsThread)
{
    orv_uint32_t pool = 0;
    orv_sock_get_thpool_size(&pool);
    // At least two threads even for a pool of one: thread 0 keeps to the fast queue, so the slow
    // queue needs another.
    EXPECT_EQ(orv_fs_client_callback_break_thread_count(), std::max(pool, 2u));

    TestWork slow[4], fast, all, reclaim, first, parked;
    for (TestWork &t : slow)
        ASSERT_EQ(ORV_OK, orv_fs_client_callback_queue_work(ORV_FS_CLIENT_CALLBACK_Q_BREAK_SLOW, &t.w));
    ASSERT_EQ(ORV_OK, orv_fs_client_callback_queue_work(ORV_FS_CLIENT_CALLBACK_Q_BREAK_FAST, &fast.w));
    ASSERT_EQ(ORV_OK, orv_fs_client_callback_queue_work(ORV_FS_CLIENT_CALLBACK_Q_BREAK_ALL, &all.w));
    ASSERT_EQ(ORV_OK, orv_fs_client_callback_queue_work(ORV_FS_CLIENT_CALLBACK_Q_RECLAIM, &reclaim.w));
    // Only the address serves as the key; the value plays no part.
    const int key = 0;
    parked.w.key = &key;
    orv_fs_client_callback_break_inprog_park(&parked.w);
    // A different key takes nothing and leaves the parked record where it is. That record must be
    // parked before first is queued, because first looks for it while running.
    EXPECT_EQ(nullptr, orv_fs_client_callback_break_inprog_take(&slow[0]));
    first.hand_over_key = &key;
    ASSERT_EQ(ORV_OK, orv_fs_client_callback_queue_work(ORV_FS_CLIENT_CALLBACK_Q_BREAK_FAST, &first.w));
    EXPECT_EQ(ORV_E_INVAL, orv_fs_client_callback_queue_work((orv_fs_client_callback_queue_t)9, &fast.w));

    // Each record has to finish before the function returns, as the threads work on these stack
    // objects directly.
    for (TestWork *t : {&slow[0], &slow[1], &slow[2], &slow[3], &fast, &all, &reclaim, &first, &parked})
        t->wait_ran();
    for (TestWork &t : slow)
        EXPECT_NE(0, t.ran.load()) << "thread 0 serves only the fast queue";
    EXPECT_EQ(parked.thread, first.thread);
    EXPECT_EQ(parked.ran.load(), first.ran.load());
    EXPECT_NE(all.thread, reclaim.thread);
    // Taking removes the record, so the key finds nothing a second time.
    EXPECT_EQ(nullptr, orv_fs_client_callback_break_inprog_take(&key));
    for (TestWork *t : {&slow[0], &fast, &all, &reclaim, &parked})
        EXPECT_FALSE(t->given_back.load());
}

// The vectors have no lock. Each double appends first and raises its atomic counter afterwards, so
// a test that has seen the counter move, or has joined the stop, can read the list.
std::vector<orv_uint64_t> cancelled_all, batch_sent;
std::atomic<int> cancel_all_calls, batch_calls;
orv_status_t fake_cancel_all(orv_fs_client_callback_fm_table_entry_t *fm)
{
    // The id is noted before the drop below, which may free the entry.
    cancelled_all.push_back(fm->mgr_id);
    cancel_all_calls++;
    /* The cancel-all ends what held the entry. */
    if (fm->mgr_id == kMgr + 20)
        _orv_fs_client_callback_fm_table_drop_ref(fm, ORV_TRUE);
    return ORV_OK;
}
orv_status_t fake_batch_send(orv_fs_client_callback_fm_table_entry_t *fm)
{
    orv_mutex_lock(&fm->batch_cancel_list_lock);
    // Emptying the list marks the batch as sent. Left non-empty, it would be due again at the next
    // timeout and its manager would appear twice in batch_sent.
    fm->batch_cancel_list_cnt = 0;
    orv_mutex_unlock(&fm->batch_cancel_list_lock);
    batch_sent.push_back(fm->mgr_id);
    batch_calls++;
    return ORV_OK;
}

// Puts the id in the list and wakes nobody, so the batch goes out only through the timeout or the
// stop.
void batch(orv_fs_client_callback_fm_table_entry_t *e, orv_fm_cb_id_t id)
{
    orv_mutex_lock(&e->batch_cancel_list_lock);
    e->batch_cancel_list[e->batch_cancel_list_cnt++].cb_id = id;
    orv_mutex_unlock(&e->batch_cancel_list_lock);
}

/* The 1-second timeout sends a non-empty batch; the stop gives back what
 * no thread worked (a parked break with its warning), sends the pending
 * batches, cancels all callbacks of every entry and waits for the
 * asynchronous cancels still in flight. */
TEST_F(Callback, StopDrainsQueuesCancelsAllAndWaitsForCancels)
{
    // The fixture's layer is stopped first, so that the new doubles are in place from the start of
    // the next one.
    orv_fs_client_callback_handler_shutdown();
    orv_fs_client_callback_ops_t c = {};
    c.cancel_all_cbs = fake_cancel_all;
    c.batch_cancel_cb = fake_batch_send;
    c.start_fm_client = fake_start_fm_client;
    c.listener_register = fake_register;
    c.listener_deregister = fake_deregister;
    orv_fs_client_callback_set_ops(&c);
    ASSERT_EQ(ORV_OK, orv_fs_client_callback_handler_init());
    // These globals outlive a test, so results of an earlier run in the same process are wiped.
    cancelled_all.clear();
    batch_sent.clear();
    cancel_all_calls = 0;
    batch_calls = 0;

    orv_fs_client_callback_fm_table_entry_t *held = nullptr, *timed = nullptr, *at_stop = nullptr;
    ASSERT_EQ(ORV_OK, orv_fs_client_callback_fm_table_get(kMgr + 20, nullptr, ORV_FALSE, &held));
    ASSERT_EQ(ORV_OK, orv_fs_client_callback_fm_table_get(kMgr + 21, nullptr, ORV_FALSE, &timed));
    batch(timed, 5);
    // The send is due after about a second. The 30-second bound leaves room for a slow machine and
    // still ends in a failed assertion instead of a hang.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (batch_calls.load() == 0 && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(batch_sent, std::vector<orv_uint64_t>{kMgr + 21});
    // With its only reference gone, this entry is out of the table before the stop. That is why
    // kMgr + 21 is missing from the cancel-all list checked at the end.
    _orv_fs_client_callback_fm_table_drop_ref(timed, ORV_TRUE);
    ASSERT_EQ(ORV_OK, orv_fs_client_callback_fm_table_get(kMgr + 22, nullptr, ORV_FALSE, &at_stop));
    batch(at_stop, 6);

    /* The reclaim thread is busy with one record while two more wait. */
    std::atomic<bool> gate{false};
    TestWork busy, queued[2], parked;
    busy.gate = &gate;
    ASSERT_EQ(ORV_OK, orv_fs_client_callback_queue_work(ORV_FS_CLIENT_CALLBACK_Q_RECLAIM, &busy.w));
    // Until busy has started, the reclaim thread could still take another record. Waiting here
    // makes sure the next two stay in the queue.
    while (!busy.started.load())
        std::this_thread::yield();
    for (TestWork &t : queued)
        ASSERT_EQ(ORV_OK, orv_fs_client_callback_queue_work(ORV_FS_CLIENT_CALLBACK_Q_RECLAIM, &t.w));
    // Any unique address will do as a key. No running break takes this one, so only the stop can
    // give it back.
    parked.w.key = &parked;
    orv_fs_client_callback_break_inprog_park(&parked.w);
    // Stands for a cancel whose reply has not come yet. The stop may not finish until the matching
    // end call.
    orv_fs_client_callback_async_cancel_begin();

    orv_fs_client_test_printk_clear();
    std::atomic<bool> stopped{false};
    // The shutdown blocks on the gate and on the open cancel, so it needs its own thread while the
    // test releases them one by one.
    std::thread stopper([&] {
        orv_fs_client_callback_handler_shutdown();
        stopped = true;
    });
    /* The break-all queue refuses once the threads are told to stop. */
    TestWork probe;
    // Probes until the queue refuses, which shows that the stop has begun. An accepted record is
    // reused only after it has run or been given back, because until then a thread or the queue
    // still refers to it.
    while (orv_fs_client_callback_queue_work(ORV_FS_CLIENT_CALLBACK_Q_BREAK_ALL, &probe.w) == ORV_OK) {
        while (probe.ran.load() < 0 && !probe.given_back.load())
            std::this_thread::yield();
        if (probe.given_back.load())
            break; /* queued just before the stop: given back unworked */
        probe.ran = -1;
    }
    // Opened only now that the stop is under way: the reclaim thread finishes busy and then
    // leaves, with the two queued records unworked. Opened earlier, it would have run them.
    gate = true;
    /* Everything else is done; only the cancel in flight holds the stop. */
    while (cancel_all_calls.load() < 2)
        std::this_thread::yield();
    // The two entries have had their cancel-all, so a stop that ignored the open cancel would
    // finish within this pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(stopped.load()) << "the stop waits for the asynchronous cancel";
    orv_fs_client_callback_async_cancel_end();
    stopper.join();

    EXPECT_EQ(busy.ran.load(), 0);
    // Not run and given back: the owner of a record learns of the stop and can clean it up.
    for (TestWork &t : queued) {
        EXPECT_EQ(t.ran.load(), -1);
        EXPECT_TRUE(t.given_back.load());
    }
    EXPECT_TRUE(parked.given_back.load());
    EXPECT_EQ(batch_sent, (std::vector<orv_uint64_t>{kMgr + 21, kMgr + 22}));
    // The order in which the stop visits the entries is not part of the check.
    std::sort(cancelled_all.begin(), cancelled_all.end());
    EXPECT_EQ(cancelled_all, (std::vector<orv_uint64_t>{kMgr + 20, kMgr + 22}));
    const std::string log = orv_fs_client_test_printk_log();
    EXPECT_NE(log.find("fs_client_callback: destroy non-empty orv_fs_client_callback_break_inprog_q"),
              std::string::npos)
        << log;
    /* The held entry's cancel-all ended its hold: only at_stop is left. */
    const size_t first_left = log.find("freeing ref-counted FM");
    // at_stop was never dropped, so the stop must report it exactly once. The second search starts
    // one character further on to look for another such message.
    EXPECT_NE(first_left, std::string::npos) << log;
    EXPECT_EQ(log.find("freeing ref-counted FM", first_left + 1), std::string::npos) << log;
    // Once stopped, the layer refuses work with ORV_E_NOT_INITTED instead of accepting a record
    // that no thread would run.
    EXPECT_EQ(ORV_E_NOT_INITTED, orv_fs_client_callback_queue_work(ORV_FS_CLIENT_CALLBACK_Q_RECLAIM, &busy.w));
    ASSERT_EQ(ORV_OK, orv_fs_client_callback_handler_init());
}

// Limits the listener to the loopback address, so the test does not depend on the host's network
// interfaces.
orv_status_t loopback_only(orv_net_addr_list_t **out)
{
    *out = nullptr;
    orv_net_addr_t a{};
    a.type = ORV_NET_ADDR_TYPE_IPV4;
    a.u.ipv4.addr = htonl(INADDR_LOOPBACK);
    return orv_net_addr_list_append(out, &a);
}

/* The layer over the real file-manager client and its callback listener
 * (the bind cache with a configuration record and no realm manager): the
 * listener is enabled before the client starts, the handlers registered,
 * and everything stops again. */
class CallbackListener : public FsClientTest {
protected:
    // As a member it is built before SetUp and destroyed after TearDown, so it covers the whole
    // life of the client in a test.
    orv_test_fm::no_rm_client no_rm_;
};

TEST_F(CallbackListener, StartsOverTheListenerAndStopsCleanly)
{
    // Null brings back the default operations, so the start below reaches the real client and
    // listener.
    orv_fs_client_callback_set_ops(nullptr);
    // This and the port type are read when the listener starts, so both are set before the init.
    orv_fm_client_cb_preinit_set_addr_list_proc(loopback_only);
    orv_fm_client_cb_preinit_set_port_type(ORV_FM_CLIENT_CB_PORT_ZERO);
    /* A free port of this host for the default socket. */
    const orv_uint16_t port = orv_test_sock_free_port();
    orv_fm_client_auto_opts_t opts = {port, (orv_uint16_t)(port + 1), 1};
    orv_getopt_fm_client_apply_auto(&opts);
    // One call brings up the listener and the client, and the one shutdown below takes both down.
    ASSERT_EQ(ORV_OK, orv_fs_client_callback_handler_init());
    EXPECT_TRUE(orv_fm_client_cb_listener_is_active());
    EXPECT_EQ(1u, orv_fm_client_is_initted.load());
    orv_fs_client_callback_fm_table_entry_t *e = nullptr;
    ASSERT_EQ(ORV_OK, orv_fs_client_callback_fm_table_get(kMgr, nullptr, ORV_FALSE, &e));
    // Returned before the stop, which would otherwise report the entry as still referenced.
    _orv_fs_client_callback_fm_table_drop_ref(e, ORV_TRUE);
    orv_fs_client_callback_handler_shutdown();
    EXPECT_EQ(0u, orv_fm_client_is_initted.load());
    EXPECT_FALSE(orv_fs_client_callback_handler_check_initted());
    // The address source is global and would otherwise stay in force for later tests in this
    // process.
    orv_fm_client_cb_preinit_set_addr_list_proc(nullptr);
}

} // namespace orv_fs_client_callback_test
