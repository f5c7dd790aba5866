/*
 * Sessions and identifiers: ISID and TSID allocation (never 0, skipping
 * ids in use), task tags across the wrap, transfer ids (two puts of one
 * at once), new sessions' numbers, shutdown refusal, command-table
 * entries, the socket map and the counters the shutdown waits on.
 */
#include <atomic>
#include <thread>
#include <vector>

#include "common/orv_timeout.h"
#include "ips/orv_ips_cmd_desc.h"
#include "ips/orv_ips_stat.h"
#include "ips/orv_ips_worker.h"
#include "net/orv_sock_sys.h"
#include "tests/ips/orv_ips_test_socket_map.h"
#include "tests/ips/orv_ips_test_util.h"
#include "tests/support/orv_test_env.h"
#include "tests/support/orv_test_build.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_thread.h"

namespace {

using IpsNexus = orv_ips_test::ips;

template <typename Get>
std::vector<orv_uint32_t> take(int n, Get get)
{
    std::vector<orv_uint32_t> ids;
    for (int i = 0; i < n; i++) {
        orv_uint16_t id = 0;
        EXPECT_EQ(ORV_OK, get(&id));
        ids.push_back(id);
    }
    return ids;
}

TEST_F(IpsNexus, SessionIdsStartAt65525AndNeverAre0)
{
    const std::vector<orv_uint32_t> want = {65525, 65526, 65527, 65528, 65529, 65530, 65531,
                                            65532, 65533, 65534, 65535, 1,     2};
    EXPECT_EQ(want, take(13, orv_ips_nexus_isid_get));
    for (orv_uint32_t id : want)
        EXPECT_EQ(ORV_OK, orv_ips_nexus_isid_put((orv_ips_isid_t)id));
    EXPECT_EQ(want, take(13, orv_ips_nexus_tsid_get));
    for (orv_uint32_t id : want)
        EXPECT_EQ(ORV_OK, orv_ips_nexus_tsid_put((orv_ips_tsid_t)id));
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_ips_nexus_isid_put(65525));
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_ips_nexus_tsid_put(3));
}

/* ISIDs and TSIDs key one session table, and both counters start at one
 * value: an initiator and a target in one process (devices beside the
 * client) take ids the other side does not hold. */
TEST_F(IpsNexus, InitiatorAndTargetSessionsInOneProcessNeverShareAnId)
{
    const std::vector<orv_uint32_t> isids = take(3, orv_ips_nexus_isid_get);
    EXPECT_EQ((std::vector<orv_uint32_t>{65525, 65526, 65527}), isids);
    const std::vector<orv_uint32_t> tsids = take(3, orv_ips_nexus_tsid_get);
    EXPECT_EQ((std::vector<orv_uint32_t>{65528, 65529, 65530}), tsids);
    /* And the other way round: the ISID counter meets the TSIDs held. */
    EXPECT_EQ(std::vector<orv_uint32_t>{65531}, take(1, orv_ips_nexus_isid_get));
    for (orv_uint32_t id : isids)
        EXPECT_EQ(ORV_OK, orv_ips_nexus_isid_put((orv_ips_isid_t)id));
    EXPECT_EQ(ORV_OK, orv_ips_nexus_isid_put(65531));
    for (orv_uint32_t id : tsids)
        EXPECT_EQ(ORV_OK, orv_ips_nexus_tsid_put((orv_ips_tsid_t)id));
}

/* When the counter comes round to an id still in use, both kinds take the
 * next free value (a TSID allocation used to fail with 9 there). */
TEST_F(IpsNexus, AnIdStillInUseIsSkippedForIsidsAndTsids)
{
    struct {
        const char *what;
        orv_uint32_t *counter;
        orv_status_t (*get)(orv_uint16_t *);
        orv_status_t (*put)(orv_uint16_t);
    } const kinds[] = {
        {"isid", &orv_ips_ctx.nexus.initiator_sid, orv_ips_nexus_isid_get, orv_ips_nexus_isid_put},
        {"tsid", &orv_ips_ctx.nexus.target_sid, orv_ips_nexus_tsid_get, orv_ips_nexus_tsid_put},
    };
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.what);
        std::vector<orv_uint32_t> held = take(3, k.get); /* 65525, 65526, 65527 */
        /* Once round the 16-bit space: the next candidates are in use. */
        __atomic_store_n(k.counter, 65536u + 65525u, __ATOMIC_RELEASE);
        orv_ips_opstats.nexus_isid_get_collision = 0;
        EXPECT_EQ(std::vector<orv_uint32_t>{65528}, take(1, k.get));
        if (k.counter == &orv_ips_ctx.nexus.initiator_sid) {
            EXPECT_EQ(orv_ips_opstats.nexus_isid_get_collision, 3u);
        }
        held.push_back(65528);
        for (orv_uint32_t id : held)
            EXPECT_EQ(ORV_OK, k.put((orv_uint16_t)id));
    }
}

TEST_F(IpsNexus, TransferIdsSkip0AndBelongToTheirCommand)
{
    __atomic_store_n(&orv_ips_ctx.nexus.transfer_id_counter, 0xFFFFFFFEu, __ATOMIC_RELEASE);
    orv_ips_tag_t a = 0, b = 0;
    ASSERT_EQ(ORV_OK, orv_ips_nexus_trid_get(3, 10, &a));
    ASSERT_EQ(ORV_OK, orv_ips_nexus_trid_get(3, 11, &b));
    EXPECT_EQ(a, 0xFFFFFFFFu);
    EXPECT_EQ(b, 1u);
    EXPECT_EQ(ORV_OK, orv_ips_nexus_trid_put(a));
    EXPECT_EQ(ORV_OK, orv_ips_nexus_trid_put(b));
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_ips_nexus_trid_put(b));
}

/* A transfer id is given back twice at once when a session abort's sweep
 * and a data-out (or an unsent R2T) both end one R2T: one put frees its
 * holder, the other finds nothing. Both start together in every round. */
TEST_F(IpsNexus, TwoPutsOfOneTransferIdAtOnceFreeItsHolderOnce)
{
    constexpr int rounds = 3000;
    std::atomic<orv_ips_tag_t> trid{0};
    std::atomic<int> started{-1}, finished{0};
    std::atomic<unsigned> ok{0}, not_found{0}, other{0};
    auto put = [&] {
        orv_status_t st = orv_ips_nexus_trid_put(trid.load());
        (st == ORV_OK ? ok : st == ORV_E_NOT_FOUND ? not_found : other)++;
        finished++;
    };
    orv_test_thread peer([&] {
        for (int r = 0; r < rounds; r++) {
            while (started.load() < r)
                orv_test_yield();
            put();
        }
    });
    for (int r = 0; r < rounds; r++) {
        orv_ips_tag_t t = 0;
        ASSERT_EQ(ORV_OK, orv_ips_nexus_trid_get(3, (orv_ips_tag_t)r, &t));
        trid.store(t);
        started.store(r);
        put();
        while (finished.load() < 2 * (r + 1))
            orv_test_yield();
    }
    peer.join();
    EXPECT_EQ(ok.load(), (unsigned)rounds);
    EXPECT_EQ(not_found.load(), (unsigned)rounds);
    EXPECT_EQ(other.load(), 0u);
    orv_uint32_t left = 99;
    EXPECT_EQ(ORV_OK, orv_hash_count(orv_ips_ctx.nexus.transfer_id_hash, 0, &left));
    EXPECT_EQ(left, 0u);
}

TEST_F(IpsNexus, NewSessionsStartWithTheirWindowAndFirstTag)
{
    orv_ips_session_ctx_t s;
    ASSERT_EQ(ORV_OK, orv_ips_nexus_session_create(&s, ORV_IPS_DEVICE_INITIATOR));
    EXPECT_EQ(s.flow.initiator.cmd_rn, 1u);
    EXPECT_EQ(s.flow.initiator.max_cmd_rn, 2u);
    EXPECT_EQ(s.flow.initiator.exp_stat_rn, 0u);
    EXPECT_EQ(s.active_ctx->itt_counter, 1u);
    EXPECT_EQ(s.state, ORV_IPS_SESSION_NONE);
    EXPECT_EQ(orv_ips_nexus_counter_get(&orv_ips_ctx.nexus.session_counter), 1u);
    s.isid = 0x1234;
    orv_ips_nexus_session_login(&s, 0x5678);
    EXPECT_EQ(orv_ips_nexus_session_whole_id_get(&s, nullptr), 0x12345678u);
    orv_ips_nexus_session_destroy(&s);

    ASSERT_EQ(ORV_OK, orv_ips_nexus_session_create(&s, ORV_IPS_DEVICE_TARGET));
    EXPECT_EQ(s.flow.target.max_cmd_rn, 64u);
    EXPECT_EQ(s.flow.target.window_size, 64u);
    EXPECT_EQ(s.active_ctx->itt_counter, 0x7FFFFFFFu);
    orv_ips_nexus_session_destroy(&s);
    EXPECT_EQ(orv_ips_nexus_counter_get(&orv_ips_ctx.nexus.session_counter), 0u);

    /* Once shutdown has begun nothing is created or counted. */
    orv_ips_ctx.nexus.shutdown_in_progress = ORV_TRUE;
    EXPECT_EQ(ORV_IPS_E_SHUTTING_DOWN, orv_ips_nexus_session_create(&s, ORV_IPS_DEVICE_INITIATOR));
    EXPECT_EQ(orv_ips_nexus_counter_get(&orv_ips_ctx.nexus.session_counter), 0u);
    orv_ips_ctx.nexus.shutdown_in_progress = ORV_FALSE;
}

TEST_F(IpsNexus, SessionTableFreeReturnsTheIsid)
{
    orv_ips_session_id_t sid = orv_ips_test::make_session();
    orv_ips_idref_t r = orv_ips_test::session_ref(sid);
    orv_bool_t target = ORV_TRUE;
    ASSERT_EQ(ORV_OK, orv_ips_nexus_session_is_target(&r, &target));
    EXPECT_FALSE(target);
    orv_ips_test::drop_session(sid); /* r still holds the session */
    EXPECT_EQ(orv_ips_nexus_counter_get(&orv_ips_ctx.nexus.session_counter), 1u);
    orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &r);
    EXPECT_EQ(orv_ips_nexus_counter_get(&orv_ips_ctx.nexus.session_counter), 0u);
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_ips_nexus_isid_put((orv_ips_isid_t)sid));
    orv_ips_idref_t gone = orv_ips_test::session_ref(sid);
    EXPECT_EQ(ORV_IPS_E_SESSION_NOT_FOUND, orv_ips_nexus_session_is_target(&gone, &target));
}

class IpsNexusCmd : public orv_ips_test::ips {
protected:
    void SetUp() override
    {
        orv_ips_test::ips::SetUp();
        sid = orv_ips_test::make_session();
        sidref = orv_ips_test::session_ref(sid);
        ASSERT_EQ(ORV_OK, orv_ips_idref_lock(&orv_ips_ctx.nexus.session_table, &sidref));
        session = (orv_ips_session_ctx_t *)sidref.ptr;
    }
    void TearDown() override
    {
        orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &sidref);
        orv_ips_test::drop_session(sid);
        orv_ips_test::ips::TearDown();
    }
    orv_ips_cmd_desc_t *desc()
    {
        orv_ips_cmd_desc_t *cd = nullptr;
        EXPECT_EQ(ORV_OK, orv_ips_mem_cmd_desc_get(sid, &cd));
        cd->sidref = sidref;
        cd->sidref.ptr = nullptr;
        cd->sidref.lock_count = 0;
        return cd;
    }
    orv_ips_session_id_t sid = 0;
    orv_ips_idref_t sidref;
    orv_ips_session_ctx_t *session = nullptr;
};

TEST_F(IpsNexusCmd, TaskTagsSkip0AcrossTheWrap)
{
    session->active_ctx->itt_counter = 0xFFFFFFFFu;
    std::vector<orv_uint32_t> tags;
    std::vector<orv_ips_cmd_desc_t *> cds;
    for (int i = 0; i < 3; i++) {
        orv_ips_cmd_desc_t *cd = desc();
        orv_ips_tag_t itt = 0;
        ASSERT_EQ(ORV_OK, orv_ips_nexus_itt_get_ptr(session, &session->connection, cd, ORV_IPS_IDREF_TYPE_CMD, &itt));
        cd->itt = itt;
        tags.push_back(itt);
        cds.push_back(cd);
    }
    EXPECT_EQ(tags, (std::vector<orv_uint32_t>{0xFFFFFFFFu, 1, 3}));
    for (orv_ips_cmd_desc_t *cd : cds) {
        orv_ips_idref_t cmdref;
        orv_ips_idref_init(&cmdref, ORV_IPS_IDREF_TYPE_CMD, sid, cd->itt, nullptr);
        orv_ips_nexus_itt_release_ptr_impl(session, &session->connection, &sidref, ORV_IPS_IDREF_TYPE_CMD, &cmdref);
    }
    orv_uint32_t n = 1;
    orv_ips_idref_t *all = nullptr;
    ASSERT_EQ(ORV_OK, orv_ips_idref_list(&orv_ips_ctx.nexus.cmd_table, &n, &all));
    EXPECT_EQ(n, 0u);
}

TEST_F(IpsNexusCmd, ACommandEnteredTwiceIsRefused)
{
    orv_ips_cmd_desc_t *cd = desc();
    ASSERT_EQ(ORV_OK, orv_ips_nexus_cmd_add_ptr(session, &session->connection, cd, ORV_IPS_IDREF_TYPE_CMD, 9));
    EXPECT_TRUE(cd->flags & ORV_IPS_CMD_FLAG_IN_TABLE);
    EXPECT_TRUE(cd->idref.dont_free);
    {
        orv_test_log_capture cap;
        EXPECT_EQ(ORV_IPS_E_CMD_IN_TABLE,
                  orv_ips_nexus_cmd_add_ptr(session, &session->connection, cd, ORV_IPS_IDREF_TYPE_CMD, 9));
    }
    orv_uint32_t n = 0;
    orv_ips_idref_t *all = nullptr;
    ASSERT_EQ(ORV_OK, orv_ips_idref_list(&orv_ips_ctx.nexus.cmd_table, &n, &all));
    EXPECT_EQ(n, 1u);
    orv_ips_idref_list_put(&orv_ips_ctx.nexus.cmd_table, n, all);

    /* A reference keeps the descriptor after its entry is released; the
     * last drop returns it to its freelist with the in-table flag clear. */
    orv_ips_idref_t cmdref;
    orv_ips_idref_init(&cmdref, ORV_IPS_IDREF_TYPE_CMD, sid, 9, nullptr);
    ASSERT_EQ(ORV_OK, orv_ips_idref_s_cmd_lock(&sidref, &cmdref));
    EXPECT_EQ(cmdref.ptr, cd);
    EXPECT_EQ(sidref.lock_count, 2u);
    orv_ips_idref_unlock(&orv_ips_ctx.nexus.cmd_table, &cmdref);
    orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, &sidref);
    orv_ips_nexus_itt_release_by_tag_impl(sid, ORV_IPS_IDREF_TYPE_CMD, &cmdref);
    EXPECT_FALSE(cd->flags & ORV_IPS_CMD_FLAG_IN_TABLE);
    orv_ips_idref_cmd_unref_impl(&orv_ips_ctx.nexus.cmd_table, &sidref, &cmdref, ORV_FILE_LINE);
    EXPECT_EQ(sidref.lock_count, 1u);
}

TEST_F(IpsNexus, SocketMapFindsTheSessionOrLeavesTheReferenceAlone)
{
    orv_ips_socket_holder_t *h = nullptr;
    ASSERT_EQ(ORV_OK, orv_ips_mem_socket_get(&h));
    memset(h, 0, sizeof(*h));
    h->sock = 4321;
    h->sid = 77;
    ASSERT_EQ(ORV_OK, orv_ips_nexus_socket_add(h));
    orv_ips_idref_t r;
    ASSERT_EQ(ORV_OK, orv_ips_nexus_socket_to_session(&h->sock, &r));
    EXPECT_EQ(r.type, ORV_IPS_IDREF_TYPE_SESSION);
    EXPECT_EQ(r.id_s, 77u);
    EXPECT_EQ(r.ptr, nullptr);
    orv_ips_idref_t untouched = orv_ips_test::session_ref(5);
    orv_socket_t other = 999;
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_ips_nexus_socket_to_session(&other, &untouched));
    EXPECT_EQ(untouched.id_s, 5u);
    EXPECT_EQ(ORV_OK, orv_ips_nexus_socket_del(h));
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_ips_nexus_socket_del(h));
    orv_ips_mem_socket_put(h);
}

/* A holder still awaiting its clean-up after its socket went is not found
 * through a new socket that got the same descriptor number; a holder of
 * the new socket is. */
TEST_F(IpsNexus, AHolderAwaitingCleanUpIsNotFoundThroughAReusedDescriptor)
{
    ORV_TEST_USER_BUILD_ONLY("descriptor numbers");
    orv_socket_t old_sock = -1;
    ASSERT_EQ(ORV_OK, orv_sock_sys_socket_create(ORV_NET_ADDR_TYPE_IPV4, &old_sock));
    orv_ips_socket_holder_t *h = nullptr;
    ASSERT_EQ(ORV_OK, orv_ips_mem_socket_get(&h));
    memset(h, 0, sizeof(*h));
    h->sock = old_sock;
    h->sid = 77;
    ASSERT_EQ(ORV_OK, orv_ips_nexus_socket_add(h));
    orv_socket_t gone = old_sock;
    ASSERT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&gone));
    /* Sockets until one reuses the number (the lowest free descriptor). */
    std::vector<orv_socket_t> others;
    orv_socket_t reused = -1;
    for (int i = 0; i < 64 && reused == -1; i++) {
        orv_socket_t s = -1;
        ASSERT_EQ(ORV_OK, orv_sock_sys_socket_create(ORV_NET_ADDR_TYPE_IPV4, &s));
        if (s == old_sock)
            reused = s;
        else
            others.push_back(s);
        if (reused == -1)
            orv_test_sleep_ms(1);
    }
    ASSERT_EQ(old_sock, reused);
    orv_ips_idref_t r = orv_ips_test::session_ref(5);
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_ips_nexus_socket_to_session(&reused, &r));
    EXPECT_EQ(r.id_s, 5u);
    orv_ips_socket_holder_t *fresh = nullptr;
    ASSERT_EQ(ORV_OK, orv_ips_mem_socket_get(&fresh));
    memset(fresh, 0, sizeof(*fresh));
    fresh->sock = reused;
    fresh->sid = 78;
    ASSERT_EQ(ORV_OK, orv_ips_nexus_socket_add(fresh));
    ASSERT_EQ(ORV_OK, orv_ips_nexus_socket_to_session(&reused, &r));
    EXPECT_EQ(r.id_s, 78u);
    EXPECT_EQ(ORV_OK, orv_ips_nexus_socket_del(fresh));
    EXPECT_EQ(ORV_OK, orv_ips_nexus_socket_del(h));
    orv_ips_mem_socket_put(fresh);
    orv_ips_mem_socket_put(h);
    others.push_back(reused);
    for (orv_socket_t s : others)
        EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
}

/* A connection's end takes its holder out of the socket map and gives it
 * back to the socket freelist while the socket's callbacks may still look
 * the socket up on another thread: a lookup reads the session id while the
 * holder is in the map, never after (the freelist poisons a holder given
 * back, and its next taker names another session). */
TEST_F(IpsNexus, ALookupNeverReadsAHolderGivenBackMeanwhile)
{
    orv_ips_test::socket_map_churn c = orv_ips_test::socket_map_churn_run(4321, 1000000);
    EXPECT_EQ(0u, c.wrong);
    EXPECT_GE(c.found, 1000000u);
}

TEST_F(IpsNexus, ConnectionAddSetsUpTheEmbeddedConnection)
{
    orv_ips_session_ctx_t s;
    ASSERT_EQ(ORV_OK, orv_ips_nexus_session_create(&s, ORV_IPS_DEVICE_INITIATOR));
    orv_ips_socket_holder_t *holder;
    ASSERT_EQ(ORV_OK, orv_ips_mem_socket_get(&holder));
    holder->sock = -1; /* never connected */
    orv_net_addr_t peer = {};
    peer.type = ORV_NET_ADDR_TYPE_IPV4;
    orv_ips_sock_options_t opts = {ORV_TRUE, ORV_TRUE, ORV_FALSE, 1, 2, 3, ORV_FALSE, 0};
    ASSERT_EQ(ORV_OK, orv_ips_nexus_connection_add(&s, 12, &peer, holder, &opts));
    EXPECT_EQ(s.connection.state, ORV_IPS_NEXUS_CONN_STATE_INITTED);
    EXPECT_EQ(s.connection.sidref.id_s, 12u);
    EXPECT_EQ(s.connection.sidref.type, ORV_IPS_IDREF_TYPE_SESSION);
    EXPECT_EQ(holder->sid, 12u);
    EXPECT_EQ(s.connection.socket_options.rcvbuf, 2u);
    s.isid = 0;
    /* Also undoes the connection; the holder goes back to its freelist. */
    orv_test_logged([&] { orv_ips_nexus_session_destroy(&s); });
}

/* A connection's set-up names the holder's session, which its creation
 * named already, while the holder's write callback may run and read it
 * without a lock: the set-up leaves a holder that names the session
 * alone (the thread sanitizer sees the two threads unsynchronised). */
TEST_F(IpsNexus, ConnectionAddLeavesAHolderThatNamesItsSessionAlone)
{
    orv_ips_session_ctx_t s;
    ASSERT_EQ(ORV_OK, orv_ips_nexus_session_create(&s, ORV_IPS_DEVICE_INITIATOR));
    orv_ips_socket_holder_t *holder;
    ASSERT_EQ(ORV_OK, orv_ips_mem_socket_get(&holder));
    holder->sock = -1;
    holder->sid = 12;
    std::thread writer([holder] { orv_ips_worker_initiator_write_callback(&holder->sock, holder); });
    orv_net_addr_t peer = {};
    peer.type = ORV_NET_ADDR_TYPE_IPV4;
    EXPECT_EQ(ORV_OK, orv_ips_nexus_connection_add(&s, 12, &peer, holder, nullptr));
    writer.join();
    EXPECT_EQ(holder->sid, 12u);
    s.isid = 0;
    orv_test_logged([&] { orv_ips_nexus_session_destroy(&s); });
}

/* Until a waiter is on the counter (with its timer armed if `armed`); the
 * counter's fields are read under its own lock, as the nexus reads them. */
void wait_for_waiter(orv_ips_nexus_counter_t *c, bool armed)
{
    for (;;) {
        orv_mutex_lock(&c->mutex);
        bool waiting = c->has_waiter && (!armed || orv_timeout_is_enqueued(&c->timeout));
        orv_mutex_unlock(&c->mutex);
        if (waiting)
            return;
        std::this_thread::yield();
    }
}

TEST_F(IpsNexus, CounterWaitReturnsAtOnceAt0AndEndsWhenItDrains)
{
    orv_ips_nexus_counter_t *c = &orv_ips_ctx.nexus.cmd_counter;
    orv_ips_nexus_counter_wait(c);
    orv_ips_nexus_counter_increment(c);
    orv_ips_nexus_counter_increment(c);
    std::thread waiter([&] { orv_ips_nexus_counter_wait(c); });
    wait_for_waiter(c, false);
    orv_ips_nexus_counter_decrement(c);
    orv_ips_nexus_counter_decrement(c);
    waiter.join();
    EXPECT_EQ(orv_ips_nexus_counter_get(c), 0u);
}

/* A counter that never drains: the 30-second timer (fired early here)
 * ends the wait, forces the counter to 0 and names the counter. */
TEST_F(IpsNexus, CounterThatNeverDrainsIsForcedTo0ByItsTimer)
{
    orv_ips_nexus_counter_t *c = &orv_ips_ctx.nexus.session_counter;
    orv_ips_nexus_counter_increment(c);
    orv_test_log_capture cap;
    std::thread waiter([&] { orv_ips_nexus_counter_wait(c); });
    wait_for_waiter(c, true);
    orv_timeout_fire_asap(&c->timeout);
    waiter.join();
    EXPECT_EQ(orv_ips_nexus_counter_get(c), 0u);
    bool logged = false;
    for (const auto &e : cap.syslog())
        logged |= e.text.find("nexus_counter_timeout_proc: session timeout period expired (1)") != std::string::npos;
    EXPECT_TRUE(logged);
}

}  // namespace
