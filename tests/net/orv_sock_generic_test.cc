/* The socket table's per-type locks and callbacks, deprecation, removal,
 * hang-up and the alternate dispatch, over loopback pairs. */
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "common/orv_error.h"
#include "tests/net/orv_sock_test_util.h"
#include "tests/support/orv_test_build.h"
#include "tests/support/orv_test_sock.h"
#include "tests/support/orv_test_thread.h"

namespace {

class SockGeneric : public orv_sock_started {
protected:
    void SetUp() override
    {
        orv_sock_started::SetUp();
        ORV_TEST_USER_BUILD_ONLY("the socket table");
    }
    /* Every entry of the table removed, in time. */
    static bool all_sockets_gone()
    {
        return orv_test_wait_for([] {
            orv_uint32_t n = 1;
            orv_sock_generic_count_sockets(&n);
            return n == 0;
        });
    }
    /* A pair whose server end echoes each message from a staying callback
     * (into *echoed) and whose client end reads the echoes (into *back). */
    void make_staying_echo(orv_socket_t *c, orv_socket_t *s, orv_test_cb_log **echoed, orv_test_cb_log **back);
};

TEST_F(SockGeneric, LockRules)
{
    orv_socket_t c = -1, s = -1;
    make_pair(&c, &s);
    orv_test_set_nonblocking(&c);

    EXPECT_EQ(ORV_E_INVAL, orv_sock_sys_socket_lock(&c, ORV_SOCK_CB_READ | ORV_SOCK_CB_WRITE));
    EXPECT_EQ(ORV_E_INVAL, orv_sock_sys_socket_release(&c, 0));
    orv_socket_t unknown = 1000000;
    EXPECT_EQ(ORV_E_SOCK_BAD_SOCKET, orv_sock_sys_socket_lock(&unknown, ORV_SOCK_CB_WRITE));

    /* The lock is exclusive even without a callback. */
    ASSERT_EQ(ORV_OK, orv_sock_sys_socket_lock(&c, ORV_SOCK_CB_WRITE));
    EXPECT_EQ(ORV_E_SOCK_WOULD_BLOCK, orv_sock_sys_socket_lock(&c, ORV_SOCK_CB_WRITE));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_lock(&c, ORV_SOCK_CB_READ)); /* other types are independent */

    /* With the wait modifier another thread waits for the release. */
    std::atomic<int> got{0};
    orv_test_thread waiter([&] {
        EXPECT_EQ(ORV_OK, orv_sock_sys_socket_lock(&c, ORV_SOCK_CB_WRITE | ORV_SOCK_CB_WAIT));
        got = 1;
        EXPECT_EQ(ORV_OK, orv_sock_sys_socket_release(&c, ORV_SOCK_CB_WRITE));
    });
    orv_test_sleep_us(20000);
    EXPECT_EQ(0, got.load());
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_release(&c, ORV_SOCK_CB_WRITE));
    waiter.join();
    EXPECT_EQ(1, got.load());

    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_release(&c, ORV_SOCK_CB_READ));
    EXPECT_EQ(ORV_E_SOCK_SPURIOUS_RELEASE, orv_sock_sys_socket_release(&c, ORV_SOCK_CB_READ));
    EXPECT_EQ(ORV_E_SOCK_SPURIOUS_RELEASE, orv_sock_sys_socket_release(&c, ORV_SOCK_CB_WRITE));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
}

TEST_F(SockGeneric, RemovalWakesLockWaitersWithBadSocket)
{
    orv_socket_t c = -1, s = -1;
    make_pair(&c, &s);
    ASSERT_EQ(ORV_OK, orv_sock_sys_socket_lock(&c, ORV_SOCK_CB_WRITE));
    std::atomic<orv_status_t> waited{ORV_OK};
    std::atomic<bool> done{false};
    orv_test_thread waiter([&] {
        waited = orv_sock_sys_socket_lock(&c, ORV_SOCK_CB_WRITE);
        done = true;
    });
    orv_test_sleep_us(20000);
    EXPECT_FALSE(done.load());
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c));
    waiter.join();
    EXPECT_EQ(ORV_E_SOCK_BAD_SOCKET, waited.load());
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
    EXPECT_TRUE(all_sockets_gone());
}

TEST_F(SockGeneric, ConnectCallbackOnConnectedSocketRunsAtOnce)
{
    orv_socket_t c = -1, s = -1;
    make_pair(&c, &s);
    orv_test_cb_log log;
    ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(&c, orv_test_connect_done, &log, nullptr, ORV_SOCK_CB_CONNECT));
    ASSERT_TRUE(log.wait_calls(1));
    EXPECT_EQ(ORV_OK, log.last_rc);
    EXPECT_EQ(ORV_SOCK_CB_CONNECT, log.last_type);
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
}

TEST_F(SockGeneric, CallbacksNeedAConnectionState)
{
    orv_socket_t fresh = -1;
    ASSERT_EQ(ORV_OK, orv_sock_sys_socket_create(ORV_NET_ADDR_TYPE_IPV4, &fresh));
    orv_test_cb_log log;
    EXPECT_EQ(ORV_E_INVAL,
              orv_sock_sys_set_callback(&fresh, orv_test_note_and_release, &log, nullptr, ORV_SOCK_CB_READ));
    EXPECT_EQ(ORV_E_INVAL, orv_sock_sys_set_callback(&fresh, orv_test_note_and_release, &log, nullptr, 0x3));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&fresh));
}

TEST_F(SockGeneric, DeprecatedSocketTakesNoNewCallbacks)
{
    orv_socket_t c = -1, s = -1;
    make_pair(&c, &s);
    orv_test_cb_log log;
    ASSERT_EQ(ORV_OK, orv_sock_sys_deprecate(&c));
    EXPECT_EQ(ORV_OK, orv_sock_sys_deprecate(&c));
    EXPECT_EQ(ORV_E_SOCK_HUNG_UP,
              orv_sock_sys_set_callback(&c, orv_test_note_and_release, &log, nullptr, ORV_SOCK_CB_READ));
    EXPECT_EQ(ORV_OK, orv_sock_sys_set_callback(&c, nullptr, nullptr, nullptr, ORV_SOCK_CB_READ));
    /* Nothing is dispatched for it any more. */
    orv_uint32_t w = 0;
    ASSERT_EQ(ORV_OK, orv_sock_sys_write(&s, "x", 1, &w));
    orv_test_sleep_us(50000);
    EXPECT_EQ(0, log.count());
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
}

/* R callback that reads one byte and, when arg2 is non-null, releases. */
void orv_test_read_one(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type, orv_status_t rc)
{
    char b;
    orv_uint32_t n = 0;
    orv_sock_sys_read(sock, &b, 1, &n);
    if (arg2 != nullptr)
        orv_sock_sys_socket_release(sock, type);
    ((orv_test_cb_log *)arg1)->note(type, rc);
}

TEST_F(SockGeneric, ReleaseReenablesTheDispatchedEvent)
{
    orv_socket_t c = -1, s = -1;
    make_pair(&c, &s);
    orv_test_set_nonblocking(&c);
    orv_uint32_t w = 0;

    /* A callback that keeps its lock is not called again, however much
     * data waits; the release switches the event back on. */
    orv_test_cb_log held;
    ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(&c, orv_test_read_one, &held, nullptr, ORV_SOCK_CB_READ));
    ASSERT_EQ(ORV_OK, orv_sock_sys_write(&s, "ab", 2, &w));
    ASSERT_TRUE(held.wait_calls(1));
    orv_test_sleep_us(50000);
    EXPECT_EQ(1, held.count());
    ASSERT_EQ(ORV_OK, orv_sock_sys_socket_release(&c, ORV_SOCK_CB_READ));
    ASSERT_TRUE(held.wait_calls(2));
    ASSERT_EQ(ORV_OK, orv_sock_sys_socket_release(&c, ORV_SOCK_CB_READ));

    /* A releasing callback runs once per byte. */
    orv_test_cb_log log;
    ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(&c, orv_test_read_one, &log, &log, ORV_SOCK_CB_READ));
    ASSERT_EQ(ORV_OK, orv_sock_sys_write(&s, "xyz", 3, &w));
    ASSERT_TRUE(log.wait_calls(3));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
}

/* A read callback that takes itself off the socket (its owner is gone)
 * and releases without reading. */
void orv_test_read_gone(orv_socket_t *sock, void *arg1, void *, orv_uint32_t type, orv_status_t rc)
{
    EXPECT_EQ(ORV_OK, orv_sock_sys_set_callback(sock, nullptr, nullptr, nullptr, type | ORV_SOCK_CB_HAVE_LOCK));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_release(sock, type));
    ((orv_test_cb_log *)arg1)->note(type, rc);
}

/* The release of a callback cleared meanwhile leaves its event off: the
 * unread data is not dispatched again and again to no callback, and the
 * next callback set gets it. */
TEST_F(SockGeneric, ReleaseAfterTheCallbackWasClearedLeavesTheEventOff)
{
    orv_socket_t c = -1, s = -1;
    make_pair(&c, &s);
    orv_test_set_nonblocking(&c);
    orv_test_cb_log gone, next;
    ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(&c, orv_test_read_gone, &gone, nullptr, ORV_SOCK_CB_READ));
    orv_uint32_t w = 0;
    ASSERT_EQ(ORV_OK, orv_sock_sys_write(&s, "ab", 2, &w));
    ASSERT_TRUE(gone.wait_calls(1));
    /* Off, not merely without a callback: a claim finds nothing armed. */
    orv_sock_read_claim_t claim;
    orv_test_sleep_us(20000);
    EXPECT_EQ(ORV_E_SOCK_WOULD_BLOCK, orv_sock_sys_read_claim(&c, &claim));
    ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(&c, orv_test_read_one, &next, &next, ORV_SOCK_CB_READ));
    ASSERT_TRUE(next.wait_calls(2));
    EXPECT_EQ(1, gone.count());
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
}

/* Which thread ran a read callback: the one that claimed the event or
 * another (a worker). */
thread_local bool orv_test_claimer = false;
std::atomic<int> orv_test_claimer_runs{0};

void orv_test_read_one_where(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type, orv_status_t rc)
{
    if (orv_test_claimer)
        orv_test_claimer_runs++;
    orv_test_read_one(sock, arg1, arg2, type, rc);
}

/* A thread that claims a socket's read event runs the read callback itself
 * for data that comes while it holds the claim, even data that came before
 * it waits; a wait that finds nothing hands the event back, and around a
 * claim events reach the workers as before. A claim is refused while the
 * lock is held, and for a socket that is gone. */
TEST_F(SockGeneric, ClaimedReadEventRunsTheCallbackOnTheClaimer)
{
    orv_socket_t c = -1, s = -1;
    make_pair(&c, &s);
    orv_test_set_nonblocking(&c);
    orv_test_claimer_runs = 0;
    orv_test_cb_log log;
    ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(&c, orv_test_read_one_where, &log, &log, ORV_SOCK_CB_READ));
    orv_uint32_t w = 0;
    orv_sock_read_claim_t claim;

    /* Nothing comes: handed back, and the next byte reaches a worker. The
     * event is claimable once the dispatch thread has switched it on. */
    ASSERT_TRUE(orv_test_wait_for([&] { return orv_sock_sys_read_claim(&c, &claim) == ORV_OK; }));
    orv_test_claimer = true;
    EXPECT_EQ(ORV_E_SOCK_WOULD_BLOCK, orv_sock_sys_read_claimed(&claim, 1000));
    orv_test_claimer = false;
    EXPECT_EQ(0, log.count());
    ASSERT_EQ(ORV_OK, orv_sock_sys_write(&s, "a", 1, &w));
    ASSERT_TRUE(log.wait_calls(1));

    /* The lock held by another user refuses the claim. */
    ASSERT_TRUE(orv_test_wait_for([&] { return orv_sock_sys_socket_lock(&c, ORV_SOCK_CB_READ) == ORV_OK; }));
    EXPECT_EQ(ORV_E_SOCK_WOULD_BLOCK, orv_sock_sys_read_claim(&c, &claim));
    ASSERT_EQ(ORV_OK, orv_sock_sys_socket_release(&c, ORV_SOCK_CB_READ));

    /* Written after the claim, before the wait: read by the claimer, and
     * no worker sees it meanwhile. */
    ASSERT_TRUE(orv_test_wait_for([&] { return orv_sock_sys_read_claim(&c, &claim) == ORV_OK; }));
    ASSERT_EQ(ORV_OK, orv_sock_sys_write(&s, "b", 1, &w));
    orv_test_sleep_us(20000);
    EXPECT_EQ(1, log.count());
    orv_test_claimer = true;
    EXPECT_EQ(ORV_OK, orv_sock_sys_read_claimed(&claim, 30000000));
    orv_test_claimer = false;
    EXPECT_EQ(2, log.count());
    EXPECT_EQ(1, orv_test_claimer_runs.load());

    /* Released by the callback: the next byte goes to a worker again. */
    ASSERT_EQ(ORV_OK, orv_sock_sys_write(&s, "c", 1, &w));
    ASSERT_TRUE(log.wait_calls(3));
    EXPECT_EQ(1, orv_test_claimer_runs.load());

    /* A claim handed back at once (timeout 0) changes nothing. */
    ASSERT_TRUE(orv_test_wait_for([&] { return orv_sock_sys_read_claim(&c, &claim) == ORV_OK; }));
    EXPECT_EQ(ORV_E_SOCK_WOULD_BLOCK, orv_sock_sys_read_claimed(&claim, 0));
    ASSERT_EQ(ORV_OK, orv_sock_sys_write(&s, "d", 1, &w));
    ASSERT_TRUE(log.wait_calls(4));

    orv_socket_t gone = c;
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c));
    EXPECT_EQ(ORV_E_SOCK_BAD_SOCKET, orv_sock_sys_read_claim(&gone, &claim));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
    EXPECT_EQ(1, orv_test_claimer_runs.load());
}

/* A claimant may read the socket itself: the wait reports the data with
 * the claim kept (no callback runs, on the claimant or a worker), a wait
 * that finds nothing keeps it too, and the end switches the event on again,
 * so that the next data reaches a worker. An end after the socket's
 * removal frees the entry the claim kept. */
TEST_F(SockGeneric, ClaimantReadingItselfEndsTheClaimWithTheEventOn)
{
    orv_socket_t c = -1, s = -1;
    make_pair(&c, &s);
    orv_test_set_nonblocking(&c);
    orv_test_cb_log log;
    ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(&c, orv_test_read_one, &log, &log, ORV_SOCK_CB_READ));
    orv_uint32_t w = 0, n = 0;
    char buf[4];
    orv_sock_read_claim_t claim;
    ASSERT_TRUE(orv_test_wait_for([&] { return orv_sock_sys_read_claim(&c, &claim) == ORV_OK; }));
    EXPECT_EQ(c, claim.sock);
    EXPECT_EQ(ORV_E_SOCK_WOULD_BLOCK, orv_sock_sys_read_claim_wait(&claim, 1000));
    ASSERT_EQ(ORV_OK, orv_sock_sys_write(&s, "ab", 2, &w));
    EXPECT_EQ(ORV_OK, orv_sock_sys_read_claim_wait(&claim, 30000000));
    orv_test_sleep_us(20000);
    EXPECT_EQ(0, log.count());
    ASSERT_EQ(ORV_OK, orv_sock_sys_read(&c, buf, sizeof(buf), &n));
    EXPECT_EQ(2u, n);
    EXPECT_EQ(ORV_OK, orv_sock_sys_read_claim_end(&claim));
    EXPECT_EQ(nullptr, claim.entry);
    ASSERT_EQ(ORV_OK, orv_sock_sys_write(&s, "c", 1, &w));
    ASSERT_TRUE(log.wait_calls(1));

    orv_uint32_t all = 0, now = 0;
    ASSERT_EQ(ORV_OK, orv_sock_generic_count_sockets(&all));
    ASSERT_TRUE(orv_test_wait_for([&] { return orv_sock_sys_read_claim(&c, &claim) == ORV_OK; }));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c));
    ASSERT_EQ(ORV_OK, orv_sock_generic_count_sockets(&now));
    EXPECT_EQ(all, now);
    EXPECT_EQ(ORV_OK, orv_sock_sys_read_claim_end(&claim));
    ASSERT_EQ(ORV_OK, orv_sock_generic_count_sockets(&now));
    EXPECT_EQ(all - 1, now);
    EXPECT_EQ(1, log.count());
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
}

/* A claimed wait looks for data before it sleeps, and after spins that
 * found nothing sleeps at once for a while: whichever way it waits, data
 * that was there, that comes within the spin or long after it is found,
 * by more waiting threads than may spin at once, and a wait with nothing
 * coming ends at its timeout, also one shorter than a spin. */
TEST_F(SockGeneric, ClaimedWaitsFindDataWhetherTheySpinOrSleep)
{
    constexpr int kPairs = 6, kRounds = 80;
    const orv_uint32_t delays_us[] = {0, 20, 300, 3000};
    struct pair {
        orv_socket_t c = -1, s = -1;
        orv_test_cb_log log;
        std::atomic<int> claimed{-1};
    } pairs[kPairs];
    for (pair &p : pairs) {
        make_pair(&p.c, &p.s);
        orv_test_set_nonblocking(&p.c);
        ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(&p.c, orv_test_read_one, &p.log, &p.log, ORV_SOCK_CB_READ));
    }
    std::atomic<int> found{0};
    std::vector<orv_test_thread> threads;
    for (pair &p : pairs) {
        threads.emplace_back([&] {
            for (int r = 0; r < kRounds; r++) {
                /* Not the millisecond poll: the shortest delays must
                 * fall within a spin. A sleep now and then lets the
                 * simulation's clock move. */
                for (orv_uint64_t k = 1, end = orv_test_now_ms() + 30000; p.claimed.load() < r; k++) {
                    ASSERT_LT(orv_test_now_ms(), end);
                    if (k % 1000 == 0)
                        orv_test_sleep_us(100);
                    else
                        orv_test_yield();
                }
                if (delays_us[r % 4] != 0)
                    orv_test_sleep_us(delays_us[r % 4]);
                orv_uint32_t w = 0;
                ASSERT_EQ(ORV_OK, orv_sock_sys_write(&p.s, "x", 1, &w));
            }
        });
        threads.emplace_back([&] {
            orv_sock_read_claim_t claim;
            for (int r = 0; r < kRounds; r++) {
                ASSERT_TRUE(orv_test_wait_for([&] { return orv_sock_sys_read_claim(&p.c, &claim) == ORV_OK; }));
                if (r % 10 == 0) {
                    EXPECT_EQ(ORV_E_SOCK_WOULD_BLOCK, orv_sock_sys_read_claim_wait(&claim, 20));
                    EXPECT_EQ(ORV_E_SOCK_WOULD_BLOCK, orv_sock_sys_read_claim_wait(&claim, 1000));
                }
                p.claimed = r;
                /* A miss ends the claim too: a claim left held would keep
                 * the socket's removal waiting. */
                char b = 0;
                orv_uint32_t n = 0;
                if (orv_sock_sys_read_claim_wait(&claim, 30000000) == ORV_OK &&
                    orv_sock_sys_read(&p.c, &b, 1, &n) == ORV_OK && n == 1 && b == 'x')
                    found++;
                EXPECT_EQ(ORV_OK, orv_sock_sys_read_claim_end(&claim));
            }
        });
    }
    for (orv_test_thread &t : threads)
        t.join();
    EXPECT_EQ(kPairs * kRounds, found.load());
    for (pair &p : pairs) {
        EXPECT_EQ(0, p.log.count());
        EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&p.c));
        EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&p.s));
    }
}

/* A claim ended parked leaves the read event off: data that comes then
 * reaches no worker, and the next claim (granted at once) finds it. A
 * watch that changed ends the claim as claim_end does; an unpark switches
 * a parked event on; and the peer's shutdown of a parked socket still
 * reaches the read callback. */
TEST_F(SockGeneric, ClaimEndedParkedLeavesTheEventOffUntilClaimedOrUnparked)
{
    orv_socket_t c = -1, s = -1, c2 = -1, s2 = -1;
    make_pair(&c, &s);
    make_pair(&c2, &s2);
    orv_test_set_nonblocking(&c);
    orv_test_set_nonblocking(&c2);
    orv_test_cb_log log, gone;
    ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(&c, orv_test_read_one, &log, &log, ORV_SOCK_CB_READ));
    ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(&c2, orv_test_read_gone, &gone, nullptr, ORV_SOCK_CB_READ));
    orv_uint32_t w = 0, n = 0, gen = 7;
    char b;
    orv_sock_read_claim_t claim;
    auto claim_read_park = [&](orv_socket_t *sock, orv_socket_t *peer, const char *what, orv_uint32_t expect) {
        ASSERT_TRUE(orv_test_wait_for([&] { return orv_sock_sys_read_claim(sock, &claim) == ORV_OK; }));
        ASSERT_EQ(ORV_OK, orv_sock_sys_write(peer, what, 1, &w));
        ASSERT_EQ(ORV_OK, orv_sock_sys_read_claim_wait(&claim, 30000000));
        ASSERT_EQ(ORV_OK, orv_sock_sys_read(sock, &b, 1, &n));
        EXPECT_EQ(what[0], b);
        EXPECT_EQ(ORV_OK, orv_sock_sys_read_claim_park(&claim, &gen, expect));
    };

    claim_read_park(&c, &s, "a", 7);
    ASSERT_EQ(ORV_OK, orv_sock_sys_write(&s, "b", 1, &w));
    orv_test_sleep_us(20000);
    EXPECT_EQ(0, log.count());
    ASSERT_EQ(ORV_OK, orv_sock_sys_read_claim(&c, &claim));
    ASSERT_EQ(ORV_OK, orv_sock_sys_read_claim_wait(&claim, 0));
    ASSERT_EQ(ORV_OK, orv_sock_sys_read(&c, &b, 1, &n));
    EXPECT_EQ('b', b);
    gen = 8;
    EXPECT_EQ(ORV_OK, orv_sock_sys_read_claim_park(&claim, &gen, 7));
    ASSERT_EQ(ORV_OK, orv_sock_sys_write(&s, "c", 1, &w));
    ASSERT_TRUE(log.wait_calls(1));

    claim_read_park(&c, &s, "d", 8);
    ASSERT_EQ(ORV_OK, orv_sock_sys_write(&s, "e", 1, &w));
    orv_test_sleep_us(20000);
    EXPECT_EQ(1, log.count());
    EXPECT_EQ(ORV_OK, orv_sock_sys_read_unpark(&c));
    ASSERT_TRUE(log.wait_calls(2));

    claim_read_park(&c2, &s2, "f", 8);
    ASSERT_EQ(0, orv_test_sock_shutdown_write((int)s2));
    ASSERT_TRUE(gone.wait_calls(1));

    for (orv_socket_t *x : {&c, &s, &c2, &s2})
        EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(x));
}

/* A hold by the thread that has claimed the socket's read event counts on
 * the claim, without a count of its own: the entry (and its descriptor)
 * outlives a removal meanwhile and goes once hold and claim have both
 * ended. A hold of another socket meanwhile is counted as always, and its
 * unhold after that socket's removal frees it. */
TEST_F(SockGeneric, HoldUnderAClaimKeepsTheSocketUntilTheClaimEnds)
{
    orv_socket_t c = -1, s = -1, c2 = -1, s2 = -1;
    make_pair(&c, &s);
    make_pair(&c2, &s2);
    orv_test_set_nonblocking(&c);
    auto entries = [] {
        orv_uint32_t n = 0;
        EXPECT_EQ(ORV_OK, orv_sock_generic_count_sockets(&n));
        return n;
    };
    const orv_uint32_t all = entries();
    orv_test_cb_log log;
    ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(&c, orv_test_read_one, &log, &log, ORV_SOCK_CB_READ));
    orv_sock_read_claim_t claim;
    ASSERT_TRUE(orv_test_wait_for([&] { return orv_sock_sys_read_claim(&c, &claim) == ORV_OK; }));
    ASSERT_EQ(ORV_OK, orv_sock_sys_hold(&c));
    ASSERT_EQ(ORV_OK, orv_sock_sys_hold(&s2));
    orv_socket_t held = c, held2 = s2;
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s2));
    EXPECT_EQ(ORV_E_SOCK_BAD_SOCKET, orv_sock_sys_hold(&held2));
    EXPECT_EQ(all, entries());
    orv_sock_sys_unhold(&held2);
    EXPECT_EQ(all - 1, entries());
    orv_sock_sys_unhold(&held);
    EXPECT_EQ(all - 1, entries());
    EXPECT_EQ(ORV_E_SOCK_WOULD_BLOCK, orv_sock_sys_read_claimed(&claim, 0));
    EXPECT_EQ(all - 2, entries());
    EXPECT_EQ(0, log.count());
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c2));
}

/* A hold and its unhold pair up when a claim begins or ends between them
 * (a send holds its socket, then claims its reply's read): the removed
 * socket's entry goes when the last of the two ends, not before, not
 * never. */
TEST_F(SockGeneric, AHoldPairsWithItsUnholdAcrossAClaimsStartOrEnd)
{
    const struct {
        const char *what;
        bool hold_first, unhold_first;
    } rows[] = {
        {"hold, claim, unhold, claim ends", true, true},
        {"claim, hold, claim ends, unhold", false, false},
        {"hold, claim, claim ends, unhold", true, false},
    };
    orv_uint32_t before = 0;
    ASSERT_EQ(ORV_OK, orv_sock_generic_count_sockets(&before));
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        /* The last row's sockets leave the table once the dispatch thread
         * is done with them: counted here, they would be gone by the
         * count below. */
        ASSERT_TRUE(orv_test_wait_for([&] {
            orv_uint32_t n = 0;
            return orv_sock_generic_count_sockets(&n) == ORV_OK && n == before;
        }));
        orv_socket_t c = -1, s = -1;
        make_pair(&c, &s);
        orv_test_set_nonblocking(&c);
        orv_uint32_t all = 0;
        ASSERT_EQ(ORV_OK, orv_sock_generic_count_sockets(&all));
        orv_test_cb_log log;
        ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(&c, orv_test_read_one, &log, &log, ORV_SOCK_CB_READ));
        orv_sock_read_claim_t claim;
        if (row.hold_first) {
            ASSERT_EQ(ORV_OK, orv_sock_sys_hold(&c));
        }
        ASSERT_TRUE(orv_test_wait_for([&] { return orv_sock_sys_read_claim(&c, &claim) == ORV_OK; }));
        if (!row.hold_first) {
            ASSERT_EQ(ORV_OK, orv_sock_sys_hold(&c));
        }
        orv_socket_t held = c;
        EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c));
        if (row.unhold_first)
            orv_sock_sys_unhold(&held);
        EXPECT_EQ(ORV_E_SOCK_WOULD_BLOCK, orv_sock_sys_read_claimed(&claim, 0));
        orv_uint32_t n = 0;
        if (!row.unhold_first) {
            ASSERT_EQ(ORV_OK, orv_sock_generic_count_sockets(&n));
            EXPECT_EQ(all, n); /* the hold keeps it */
            orv_sock_sys_unhold(&held);
        }
        ASSERT_EQ(ORV_OK, orv_sock_generic_count_sockets(&n));
        EXPECT_EQ(all - 1, n);
        EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
    }
}

/* An echoing read callback that may keep its worker (ORV_SOCK_CB_STAY):
 * reads one byte, writes it back, releases (with ORV_SOCK_CB_LAST when
 * arg2 is set), counts. */
void orv_test_echo_one(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type, orv_status_t rc)
{
    char b;
    orv_uint32_t n = 0, w = 0;
    if (orv_sock_sys_read(sock, &b, 1, &n) == ORV_OK && n == 1) {
        /* Held around the write as the RPC layer's replies are. */
        EXPECT_EQ(ORV_OK, orv_sock_sys_hold(sock));
        EXPECT_EQ(ORV_OK, orv_sock_sys_write(sock, &b, 1, &w));
        orv_sock_sys_unhold(sock);
    }
    orv_sock_sys_socket_release(sock, type | (arg2 != nullptr ? ORV_SOCK_CB_LAST : 0));
    if (n == 1)
        ((orv_test_cb_log *)arg1)->note(type, rc);
}

/* Ping-pongs over sockets whose workers stay with them: every message is
 * echoed once, other work still finds workers, and sockets destroyed
 * while a worker waits with them are freed once it lets go. Half the
 * echoes release with ORV_SOCK_CB_LAST. */
TEST_F(SockGeneric, StayingWorkersEchoEveryMessageOnceStress)
{
    constexpr int kPairs = 6, kRounds = 60;
    /* A peer's hang-up still reaches a read callback after its thread is
     * done: the logs live until the process ends. */
    static std::deque<orv_test_cb_log> logs;
    std::vector<orv_test_cb_log *> mine;
    for (int i = 0; i < 2 * kPairs; i++)
        mine.push_back(&logs.emplace_back());
    std::vector<orv_test_thread> threads;
    std::atomic<int> good{0};
    for (int p = 0; p < kPairs; p++) {
        threads.emplace_back([&, p] {
            orv_socket_t c = -1, s = -1;
            make_pair(&c, &s);
            orv_test_cb_log &echoed = *mine[2 * p], &back = *mine[2 * p + 1];
            void *last = p % 2 != 0 ? &echoed : nullptr;
            ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(&s, orv_test_echo_one, &echoed, last,
                                                        ORV_SOCK_CB_READ | ORV_SOCK_CB_STAY));
            ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(&c, orv_test_read_one, &back, &back, ORV_SOCK_CB_READ));
            orv_uint32_t w = 0;
            int round = 0;
            for (; round < kRounds; round++) {
                if (orv_sock_sys_write(&c, "p", 1, &w) != ORV_OK || !back.wait_calls(round + 1))
                    break;
            }
            /* The echo's count follows its write: it may come after the
             * last answer. */
            good += round == kRounds && echoed.wait_calls(kRounds) && echoed.count() == kRounds;
            EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
            EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c));
        });
    }
    /* Queued while workers stay with their sockets. */
    static std::atomic<int> other_work{0};
    other_work = 0;
    auto count_run = [](void *, void *) { other_work++; };
    for (int i = 0; i < 20; i++) {
        ASSERT_EQ(ORV_OK, orv_sock_sys_alt_dispatch_full(nullptr, count_run, nullptr, nullptr, 0));
    }
    EXPECT_TRUE(orv_test_wait_for([] { return other_work.load() == 20; }));
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(kPairs, good.load());
    EXPECT_TRUE(all_sockets_gone());
}

/* An echo that, as the RPC server's read callback does, releases its read
 * lock before its work: a 'b' makes that work wait for `open`. */
struct orv_test_gated_echo {
    orv_test_cb_log log;
    std::atomic<bool> blocked{false};
    std::atomic<bool> *open = nullptr;
};

void orv_test_echo_gated(orv_socket_t *sock, void *arg1, void *, orv_uint32_t type, orv_status_t rc)
{
    auto *e = (orv_test_gated_echo *)arg1;
    char b;
    orv_uint32_t n = 0, w = 0;
    const bool got = orv_sock_sys_read(sock, &b, 1, &n) == ORV_OK && n == 1;
    orv_sock_sys_socket_release(sock, type);
    if (!got)
        return;
    if (b == 'b') {
        e->blocked = true;
        EXPECT_TRUE(orv_test_wait_until([e] { return e->open->load(); }, 20));
    }
    EXPECT_EQ(ORV_OK, orv_sock_sys_hold(sock));
    EXPECT_EQ(ORV_OK, orv_sock_sys_write(sock, &b, 1, &w));
    orv_sock_sys_unhold(sock);
    e->log.note(type, rc);
}

/* More busy staying connections than the pool lets workers stay with (a
 * pool of 4: two), so staying workers wait on several at once; then one
 * connection's work blocks inside its callback. The other connections'
 * messages must still be answered meanwhile (a worker waiting on several
 * sockets gives the others back when one callback runs long), and every
 * message is answered once. */
TEST_F(SockGeneric, AStayingWorkersOtherSocketsAreServedWhileOneCallbackBlocks)
{
    constexpr int kPairs = 7, kWarm = 150, kDuring = 20;
    static std::deque<orv_test_gated_echo> echoes; /* a late hang-up may still reach them */
    static std::deque<orv_test_cb_log> backs;
    static std::atomic<bool> open{false};
    open = false;
    std::vector<orv_test_gated_echo *> echo;
    std::vector<orv_test_cb_log *> back;
    for (int i = 0; i < kPairs; i++) {
        echo.push_back(&echoes.emplace_back());
        echo.back()->open = &open;
        back.push_back(&backs.emplace_back());
    }
    std::atomic<int> warm{0}, done{0};
    std::vector<orv_test_thread> threads;
    for (int p = 0; p < kPairs; p++) {
        threads.emplace_back([&, p] {
            orv_socket_t c = -1, s = -1;
            make_pair(&c, &s);
            ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(&s, orv_test_echo_gated, echo[p], nullptr,
                                                        ORV_SOCK_CB_READ | ORV_SOCK_CB_STAY));
            ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(&c, orv_test_read_one, back[p], back[p], ORV_SOCK_CB_READ));
            orv_uint32_t w = 0;
            int round = 0;
            for (; round < kWarm; round++)
                if (orv_sock_sys_write(&c, "p", 1, &w) != ORV_OK || !back[p]->wait_calls(round + 1))
                    break;
            EXPECT_EQ(kWarm, round);
            warm++;
            EXPECT_TRUE(orv_test_wait_until([&] { return warm.load() == kPairs; }, 20));
            if (p == 0) {
                EXPECT_EQ(ORV_OK, orv_sock_sys_write(&c, "b", 1, &w));
                EXPECT_TRUE(back[p]->wait_calls(kWarm + 1, 30));
            } else {
                EXPECT_TRUE(orv_test_wait_until([&] { return echo[0]->blocked.load(); }, 20));
                for (int k = 0; k < kDuring; k++, round++)
                    if (orv_sock_sys_write(&c, "p", 1, &w) != ORV_OK || !back[p]->wait_calls(round + 1))
                        break;
                EXPECT_EQ(kWarm + kDuring, round) << "pair " << p << " held back by a blocked callback";
                EXPECT_FALSE(open.load());
                done++;
            }
            EXPECT_TRUE(echo[p]->log.wait_calls(back[p]->count()));
            EXPECT_EQ(back[p]->count(), echo[p]->log.count());
            EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
            EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c));
        });
    }
    EXPECT_TRUE(orv_test_wait_until([&] { return done.load() == kPairs - 1; }, 25));
    open = true;
    for (auto &t : threads)
        t.join();
    EXPECT_TRUE(all_sockets_gone());
}

/* The look a staying worker takes at its socket before it waits on all
 * its sockets never waits, on a blocking socket too: a look that waited
 * for that socket's next message held every other socket of the set, and
 * their peers' messages went unanswered. It finds nothing, then a byte
 * sent, then the end. */
TEST_F(SockGeneric, AStayingWorkersLookAtABlockingSocketNeverWaits)
{
    orv_socket_t c = -1, s = -1;
    make_pair(&c, &s);
    char b = 0;
    orv_uint32_t n = 0;
    orv_status_t st = ORV_E_INVAL;
    auto look = [&] {
        orv_sock_iovec_t iov = {&b, 1};
        n = 0;
        st = orv_sock_linux_user_readv_now(&s, &iov, 1, &n);
    };
    std::atomic<bool> looked{false};
    orv_test_thread first([&] {
        look();
        looked = true;
    });
    const bool at_once = orv_test_wait_until([&] { return looked.load(); }, 10);
    orv_uint32_t w = 0;
    if (!at_once) {
        EXPECT_EQ(ORV_OK, orv_sock_sys_write(&c, "w", 1, &w)); /* lets the look go */
    }
    first.join();
    ASSERT_TRUE(at_once) << "the look waited for data";
    EXPECT_EQ(ORV_OK, st);
    EXPECT_EQ(0u, n);
    ASSERT_EQ(ORV_OK, orv_sock_sys_write(&c, "x", 1, &w));
    EXPECT_TRUE(orv_test_wait_for([&] {
        look();
        return st != ORV_OK || n != 0;
    }));
    EXPECT_EQ(ORV_OK, st);
    EXPECT_EQ(1u, n);
    EXPECT_EQ('x', b);
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c));
    EXPECT_TRUE(orv_test_wait_for([&] {
        look();
        return st != ORV_OK || n != 0;
    }));
    EXPECT_EQ(ORV_E_SOCK_CONN_RESET, st);
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
}

void SockGeneric::make_staying_echo(orv_socket_t *c, orv_socket_t *s, orv_test_cb_log **echoed, orv_test_cb_log **back)
{
    make_pair(c, s);
    static std::deque<orv_test_cb_log> logs; /* a late hang-up may still reach them */
    *echoed = &logs.emplace_back();
    *back = &logs.emplace_back();
    ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(s, orv_test_echo_one, *echoed, *echoed,
                                                ORV_SOCK_CB_READ | ORV_SOCK_CB_STAY));
    ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(c, orv_test_read_one, *back, *back, ORV_SOCK_CB_READ));
}

/* A staying callback's last release leaves its event's telling to the
 * end of the run: a worker that stays switches it off again anyway, and
 * one that leaves (its stay ended with nothing come) tells the set, so a
 * message sent after the stay still reaches the callback. */
TEST_F(SockGeneric, LastReleaseOfAStayingCallbackKeepsLaterMessagesComing)
{
    orv_socket_t c = -1, s = -1;
    orv_test_cb_log *echoed_p = nullptr, *back_p = nullptr;
    ASSERT_NO_FATAL_FAILURE(make_staying_echo(&c, &s, &echoed_p, &back_p));
    orv_test_cb_log &echoed = *echoed_p, &back = *back_p;
    orv_uint32_t w = 0;
    for (int round = 0; round < 4; round++) {
        ASSERT_EQ(ORV_OK, orv_sock_sys_write(&c, "p", 1, &w));
        ASSERT_TRUE(back.wait_calls(round + 1));
        /* Past the stay: the next message goes through the dispatch thread. */
        if (round % 2 == 0)
            orv_test_sleep_us(20000);
    }
    EXPECT_TRUE(echoed.wait_calls(4));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c));
}

/* The read lock of a socket whose worker stays with it, taken while the
 * worker waits there for the next message (the peer quiet) and while the
 * peer keeps sending: the worker gives its claim up to the waiter (its
 * stay ends; a claim does not go ahead of a waiting thread), and every
 * message before and after is echoed once. */
TEST_F(SockGeneric, ReadLockOfAStayingWorkersSocketKeepsMessagesComing)
{
    orv_socket_t c = -1, s = -1;
    orv_test_cb_log *echoed_p = nullptr, *back_p = nullptr;
    ASSERT_NO_FATAL_FAILURE(make_staying_echo(&c, &s, &echoed_p, &back_p));
    orv_test_cb_log &echoed = *echoed_p, &back = *back_p;
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    auto ping_pong = [&](int n) {
        orv_uint32_t w = 0;
        for (int k = 0; k < n && !stop.load(); k++, rounds++)
            if (orv_sock_sys_write(&c, "p", 1, &w) != ORV_OK || !back.wait_calls(rounds.load() + 1))
                return false;
        return true;
    };
    /* Quiet peer: the worker waits in its stay when the lock is asked. */
    for (int i = 0; i < 8; i++) {
        ASSERT_TRUE(ping_pong(20));
        ASSERT_EQ(ORV_OK, orv_sock_sys_socket_lock(&s, ORV_SOCK_CB_READ | ORV_SOCK_CB_WAIT));
        ASSERT_EQ(ORV_OK, orv_sock_sys_socket_release(&s, ORV_SOCK_CB_READ));
    }
    /* Busy peer. */
    std::atomic<bool> peer_ok{false};
    orv_test_thread peer([&] { peer_ok = ping_pong(1 << 30); });
    for (int i = 0; i < 8; i++) {
        ASSERT_TRUE(back.wait_calls(rounds.load() + 20));
        ASSERT_EQ(ORV_OK, orv_sock_sys_socket_lock(&s, ORV_SOCK_CB_READ | ORV_SOCK_CB_WAIT));
        ASSERT_EQ(ORV_OK, orv_sock_sys_socket_release(&s, ORV_SOCK_CB_READ));
    }
    stop = true;
    peer.join();
    EXPECT_TRUE(peer_ok.load());
    EXPECT_EQ(rounds.load(), back.count());
    EXPECT_TRUE(echoed.wait_calls(rounds.load()));
    EXPECT_EQ(rounds.load(), echoed.count());
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c));
}

/* A stay whose peer goes quiet ends by itself, with nobody asking for its
 * lock (a try without waiting wakes no staying worker): the read lock
 * comes free and the next message reaches the callback through the
 * dispatch thread. The user build's stay waits with no timeout, its end
 * coming with its thread's tick. */
TEST_F(SockGeneric, AQuietStayGivesItsReadLockBackUnasked)
{
    orv_socket_t c = -1, s = -1;
    orv_test_cb_log *echoed_p = nullptr, *back_p = nullptr;
    ASSERT_NO_FATAL_FAILURE(make_staying_echo(&c, &s, &echoed_p, &back_p));
    ASSERT_NO_FATAL_FAILURE(orv_test_set_nonblocking(&s)); /* the try below must not wait */
    orv_test_cb_log &echoed = *echoed_p, &back = *back_p;
    orv_uint32_t w = 0;
    int sent = 0;
    for (int round = 1; round <= 3; round++) {
        for (int k = 0; k < 10; k++) {
            ASSERT_EQ(ORV_OK, orv_sock_sys_write(&c, "p", 1, &w));
            ASSERT_TRUE(back.wait_calls(++sent));
        }
        EXPECT_TRUE(orv_test_wait_for([&] {
            if (orv_sock_sys_socket_lock(&s, ORV_SOCK_CB_READ) != ORV_OK)
                return false;
            EXPECT_EQ(ORV_OK, orv_sock_sys_socket_release(&s, ORV_SOCK_CB_READ));
            return true;
        }, 10)) << "round " << round;
    }
    ASSERT_EQ(ORV_OK, orv_sock_sys_write(&c, "p", 1, &w));
    EXPECT_TRUE(echoed.wait_calls(31));
    EXPECT_TRUE(back.wait_calls(31));
    EXPECT_EQ(31, echoed.count());
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c));
}

/* A worker staying with a socket its owner made non-blocking waits inside
 * its read, the descriptor blocking meanwhile: a write of the socket then
 * still takes only what fits, and once the stay ends (the read lock
 * asked for) the descriptor is non-blocking again, as its owner set it. */
TEST_F(SockGeneric, ANonBlockingSocketsStayLeavesItsWritesAndItsModeAlone)
{
    ORV_TEST_SKIP_ON_SIM("system descriptors and their modes");
    orv_socket_t c = -1, s = -1;
    orv_test_cb_log *echoed_p = nullptr, *back_p = nullptr;
    ASSERT_NO_FATAL_FAILURE(make_staying_echo(&c, &s, &echoed_p, &back_p));
    ASSERT_NO_FATAL_FAILURE(orv_test_set_nonblocking(&s));
    ASSERT_NO_FATAL_FAILURE(orv_test_set_nonblocking(&c));
    orv_test_cb_log &echoed = *echoed_p, &back = *back_p;
    orv_uint32_t w = 0;
    /* Until the worker waits in its read for the next message (a stay
     * that went quiet ends by itself; a loaded machine may give none). */
    for (int k = 1; k <= 50; k++) {
        ASSERT_EQ(ORV_OK, orv_sock_sys_write(&c, "p", 1, &w));
        ASSERT_TRUE(back.wait_calls(k));
        ASSERT_TRUE(echoed.wait_calls(k));
        if ((fcntl((int)s, F_GETFL) & O_NONBLOCK) == 0)
            break;
    }
    /* A write of more than the socket holds comes back with a part. */
    static std::vector<char> big(32 << 20, 'b');
    std::atomic<bool> wrote{false};
    orv_status_t wst = ORV_E_INVAL;
    orv_uint32_t wn = 0;
    orv_test_thread writer([&] {
        wst = orv_sock_sys_write(&s, big.data(), (orv_uint32_t)big.size(), &wn);
        wrote = true;
    });
    const bool at_once = orv_test_wait_until([&] { return wrote.load(); }, 10);
    if (!at_once) {
        EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c)); /* lets the write go */
    }
    writer.join();
    ASSERT_TRUE(at_once) << "the write waited for room";
    EXPECT_EQ(ORV_OK, wst);
    EXPECT_LT(wn, big.size());
    ASSERT_EQ(ORV_OK, orv_sock_sys_socket_lock(&s, ORV_SOCK_CB_READ | ORV_SOCK_CB_WAIT));
    EXPECT_NE(0, fcntl((int)s, F_GETFL) & O_NONBLOCK);
    char b = 0;
    orv_uint32_t n = 1;
    EXPECT_EQ(ORV_OK, orv_sock_sys_read(&s, &b, 1, &n));
    EXPECT_EQ(0u, n);
    ASSERT_EQ(ORV_OK, orv_sock_sys_socket_release(&s, ORV_SOCK_CB_READ));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c));
}

/* R callback that reads one byte, counts, then releases. */
void orv_test_read_one_note_first(orv_socket_t *sock, void *arg1, void *, orv_uint32_t type, orv_status_t rc)
{
    char b;
    orv_uint32_t n = 0;
    orv_sock_sys_read(sock, &b, 1, &n);
    ((orv_test_cb_log *)arg1)->note(type, rc);
    orv_sock_sys_socket_release(sock, type);
}

/* A thread that reads its own answers claims the socket's read before
 * each request; while a worker stays with the socket the claim fails and
 * the worker reads the answer, waking the thread before it lets the read
 * go (as the transport's reader does). The first claim that fails makes
 * the stay give way, and no worker stays with the socket until a claim is
 * had, so the thread reads its own answers from then on. Kept, the stay
 * would read every answer, each a hand-over. */
TEST_F(SockGeneric, AClaimThatFindsAStayingReaderGetsTheSocketBack)
{
    orv_socket_t c = -1, s = -1;
    make_pair(&c, &s);
    static std::deque<orv_test_cb_log> logs; /* a late hang-up may still reach them */
    orv_test_cb_log &echoed = logs.emplace_back(), &back = logs.emplace_back();
    ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(&s, orv_test_echo_one, &echoed, nullptr,
                                                ORV_SOCK_CB_READ | ORV_SOCK_CB_STAY));
    ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(&c, orv_test_read_one_note_first, &back, nullptr,
                                                ORV_SOCK_CB_READ | ORV_SOCK_CB_STAY));
    orv_uint32_t w = 0;
    int k = 0;
    /* The answers through the pool: a worker comes to stay with c. */
    for (; k < 20; k++) {
        ASSERT_EQ(ORV_OK, orv_sock_sys_write(&c, "p", 1, &w));
        ASSERT_TRUE(back.wait_calls(k + 1));
    }
    int claimed = 0;
    for (; k < 120; k++) {
        orv_sock_read_claim_t claim = {nullptr, -1, nullptr};
        const bool mine = orv_sock_sys_read_claim(&c, &claim) == ORV_OK;
        ASSERT_EQ(ORV_OK, orv_sock_sys_write(&c, "p", 1, &w));
        if (mine) {
            claimed++;
            EXPECT_EQ(ORV_OK, orv_sock_sys_read_claimed(&claim, 10000000));
        }
        ASSERT_TRUE(back.wait_calls(k + 1));
    }
    EXPECT_GE(claimed, 50);
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c));
}

/* What the layer notes of a non-blocking socket ends with its descriptor:
 * a socket made later, on the same number or not, blocks. */
TEST_F(SockGeneric, ANewSocketOnAClosedNonBlockingOnesNumberBlocks)
{
    ORV_TEST_SKIP_ON_SIM("system descriptors and their modes");
    orv_socket_t c = -1, s = -1;
    make_pair(&c, &s);
    ASSERT_NO_FATAL_FAILURE(orv_test_set_nonblocking(&s));
    ASSERT_NO_FATAL_FAILURE(orv_test_set_nonblocking(&c));
    EXPECT_TRUE(orv_sock_linux_user_never_waits(s));
    ASSERT_NO_FATAL_FAILURE(orv_test_set_nonblocking(&c, false));
    EXPECT_FALSE(orv_sock_linux_user_never_waits(c));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c));
    ASSERT_TRUE(all_sockets_gone());
    make_pair(&c, &s);
    EXPECT_FALSE(orv_sock_linux_user_never_waits(s));
    EXPECT_FALSE(orv_sock_linux_user_never_waits(c));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c));
}

/* A stay that ends while the owner switches its socket's mode leaves the
 * mode the owner asked for: each round a worker gives the descriptor back
 * at the moment the owner makes the socket blocking (odd rounds) or, after
 * making it blocking during the stay, non-blocking again (even rounds). */
TEST_F(SockGeneric, AStayEndingWhileItsOwnerSwitchesTheModeLeavesTheOwnersMode)
{
    ORV_TEST_SKIP_ON_SIM("system descriptors and their modes");
    orv_socket_t c = -1, s = -1;
    make_pair(&c, &s);
    const int rounds = 2000;
    std::atomic<int> go{0}, ended{0};
    orv_test_thread worker([&] {
        for (int r = 1; r <= rounds; r++) {
            for (int i = 0; go.load() < r; i++)
                if (i > 1000)
                    orv_test_yield();
            (void)orv_sock_linux_user_stay_blocking(c, ORV_FALSE, 0);
            ended.store(r);
        }
    });
    int stays = 0, wrong[2] = {0, 0};
    for (int r = 1; r <= rounds; r++) {
        const bool nonblocking = r % 2 == 0;
        orv_test_set_nonblocking(&c);
        stays += orv_sock_linux_user_stay_blocking(c, ORV_TRUE, 100000) ? 1 : 0;
        if (nonblocking)
            orv_test_set_nonblocking(&c, false);
        go.store(r);
        orv_test_set_nonblocking(&c, nonblocking);
        for (int i = 0; ended.load() < r; i++)
            if (i > 1000)
                orv_test_yield();
        const bool got = (fcntl((int)c, F_GETFL) & O_NONBLOCK) != 0;
        wrong[nonblocking] += got != nonblocking || (orv_sock_linux_user_never_waits(c) != 0) != nonblocking;
    }
    worker.join();
    EXPECT_EQ(rounds, stays);
    EXPECT_EQ(0, wrong[0]) << "rounds left non-blocking though the owner made the socket block";
    EXPECT_EQ(0, wrong[1]) << "rounds left blocking though the owner made the socket non-blocking";
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c));
}

/* A staying read callback that reads its byte only from its tenth call on
 * and releases every time. */
struct orv_test_late_reader {
    std::atomic<int> calls{0};
    std::atomic<int> bytes{0};
};

void orv_test_read_late(orv_socket_t *sock, void *arg1, void *, orv_uint32_t type, orv_status_t)
{
    auto *r = (orv_test_late_reader *)arg1;
    if (r->calls.fetch_add(1) + 1 >= 10) {
        char b;
        orv_uint32_t n = 0;
        if (orv_sock_sys_read(sock, &b, 1, &n) == ORV_OK && n == 1)
            r->bytes++;
    }
    orv_sock_sys_socket_release(sock, type);
}

/* Data left unread under a staying worker is run again at once only a few
 * times, then goes back through the dispatch thread: the callback is
 * called until it reads, and not again once nothing waits. */
TEST_F(SockGeneric, StayingWorkerRunsUndrainedDataUntilReadThenStops)
{
    orv_socket_t c = -1, s = -1;
    make_pair(&c, &s);
    static orv_test_late_reader r; /* a late hang-up may still reach it */
    r.calls = 0;
    r.bytes = 0;
    ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(&s, orv_test_read_late, &r, nullptr,
                                                ORV_SOCK_CB_READ | ORV_SOCK_CB_STAY));
    orv_uint32_t w = 0;
    ASSERT_EQ(ORV_OK, orv_sock_sys_write(&c, "q", 1, &w));
    ASSERT_TRUE(orv_test_wait_for([] { return r.bytes.load() == 1; }));
    EXPECT_EQ(10, r.calls.load());
    orv_test_sleep_us(20000);
    EXPECT_EQ(10, r.calls.load());
    /* Read at its first call now, staying or dispatched. */
    ASSERT_EQ(ORV_OK, orv_sock_sys_write(&c, "r", 1, &w));
    ASSERT_TRUE(orv_test_wait_for([] { return r.bytes.load() == 2; }));
    orv_test_sleep_us(20000);
    EXPECT_EQ(11, r.calls.load());
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c));
}

/* A staying read callback that takes one byte a call, and on the end of
 * the stream notes it and deprecates its socket. */
struct orv_test_byte_reader {
    std::mutex mu;
    std::string got;
    int resets = 0;
    std::string before_reset;
};

void orv_test_read_a_byte(orv_socket_t *sock, void *arg1, void *, orv_uint32_t type, orv_status_t)
{
    auto *r = (orv_test_byte_reader *)arg1;
    char b;
    orv_uint32_t n = 0;
    const orv_status_t st = orv_sock_sys_read(sock, &b, 1, &n);
    {
        std::lock_guard<std::mutex> g(r->mu);
        if (n == 1)
            r->got += b;
        if (st == ORV_E_SOCK_CONN_RESET && r->resets++ == 0)
            r->before_reset = r->got;
    }
    if (st == ORV_E_SOCK_CONN_RESET)
        (void)orv_sock_sys_deprecate(sock);
    orv_sock_sys_socket_release(sock, type);
}

/* Resets r and sets it on s as a staying read callback. */
void orv_test_byte_reader_stay(orv_test_byte_reader *r, orv_socket_t *s)
{
    {
        std::lock_guard<std::mutex> g(r->mu);
        r->got.clear();
        r->before_reset.clear();
        r->resets = 0;
    }
    ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(s, orv_test_read_a_byte, r, nullptr,
                                                ORV_SOCK_CB_READ | ORV_SOCK_CB_STAY));
}

std::string orv_test_byte_reader_got(orv_test_byte_reader *r)
{
    std::lock_guard<std::mutex> g(r->mu);
    return r->got;
}

/* Writes each burst from c, waits until r got every byte so far, then
 * pauses pause_us(i) (0: none); sent is what went. */
void orv_test_byte_reader_send(orv_test_byte_reader *r, orv_socket_t *c, const std::vector<std::string> &bursts,
                               orv_uint32_t (*pause_us)(size_t), std::string *sent)
{
    orv_uint32_t w = 0;
    for (size_t i = 0; i < bursts.size(); i++) {
        ASSERT_EQ(ORV_OK, orv_sock_sys_write(c, bursts[i].data(), (orv_uint32_t)bursts[i].size(), &w));
        *sent += bursts[i];
        ASSERT_TRUE(orv_test_wait_for([&] { return orv_test_byte_reader_got(r) == *sent; }))
            << orv_test_byte_reader_got(r);
        if (const orv_uint32_t us = pause_us(i))
            orv_test_sleep_us(us);
    }
}

/* A last burst and the end at once (c destroyed): the end is seen after
 * every byte sent. */
void orv_test_byte_reader_burst_then_end(orv_test_byte_reader *r, orv_socket_t *c, std::string sent)
{
    orv_uint32_t w = 0;
    ASSERT_EQ(ORV_OK, orv_sock_sys_write(c, "vwxyz", 5, &w));
    sent += "vwxyz";
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(c));
    ASSERT_TRUE(orv_test_wait_for([r] {
        std::lock_guard<std::mutex> g(r->mu);
        return r->resets != 0;
    }));
    std::lock_guard<std::mutex> g(r->mu);
    EXPECT_EQ(sent, r->got);
    EXPECT_EQ(sent, r->before_reset);
}

/* A staying worker reads before it waits, more than its callback takes:
 * what the callback leaves comes to it next, in the order sent, after a
 * stay's end too, and the end of the stream only after the bytes. */
TEST_F(SockGeneric, BytesAStayingWorkerReadAheadComeInOrderBeforeTheEnd)
{
    orv_socket_t c = -1, s = -1;
    make_pair(&c, &s);
    static orv_test_byte_reader r; /* a late call may still reach it */
    ASSERT_NO_FATAL_FAILURE(orv_test_byte_reader_stay(&r, &s));
    std::string sent;
    /* Past the stay after the third, so the next burst comes through the
     * dispatch thread. */
    ASSERT_NO_FATAL_FAILURE(orv_test_byte_reader_send(&r, &c, {"a", "bcd", "efghij", "k", "lmnopqrstu"},
                                                      [](size_t i) { return i == 2 ? 20000u : 0u; }, &sent));
    ASSERT_NO_FATAL_FAILURE(orv_test_byte_reader_burst_then_end(&r, &c, sent));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
}

/* A peer that answers late (after the worker's read-ahead found nothing
 * a few times, so that the worker waits without reading first): every
 * byte still comes in order, a burst taken one byte a call, and the end
 * after the bytes. */
TEST_F(SockGeneric, BytesOfALatePeerComeInOrderWhenTheStayingWorkerWaitsFirst)
{
    orv_socket_t c = -1, s = -1;
    make_pair(&c, &s);
    static orv_test_byte_reader r; /* a late call may still reach it */
    ASSERT_NO_FATAL_FAILURE(orv_test_byte_reader_stay(&r, &s));
    std::vector<std::string> bytes;
    for (char b = 'a'; b < 'a' + 16; b++)
        bytes.push_back(std::string(1, b));
    std::string sent;
    /* Within the stay after each: the worker's next look finds nothing. */
    ASSERT_NO_FATAL_FAILURE(orv_test_byte_reader_send(&r, &c, bytes, [](size_t) { return 300u; }, &sent));
    ASSERT_NO_FATAL_FAILURE(orv_test_byte_reader_burst_then_end(&r, &c, sent));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
}

/* A descriptor number freed by one socket and taken at once by the next
 * one: the new socket's events still reach its callback, however the
 * removal of the old one and the insertion of the new one fall between
 * two waits of the dispatch thread. */
TEST_F(SockGeneric, ReusedDescriptorNumberKeepsItsEvents)
{
    /* A destroyed socket's peer sees its hang-up as a read event, whose
     * callback may still be noting when the round ends: the logs live
     * until the process ends. */
    static std::deque<orv_test_cb_log> logs;
    int reused = 0;
    for (int round = 0; round < 20; round++) {
        orv_socket_t c = -1, s = -1;
        make_pair(&c, &s);
        orv_test_cb_log &first = logs.emplace_back();
        ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(&c, orv_test_read_one, &first, &first, ORV_SOCK_CB_READ));
        orv_uint32_t w = 0;
        ASSERT_EQ(ORV_OK, orv_sock_sys_write(&s, "a", 1, &w));
        ASSERT_TRUE(first.wait_calls(1));
        const orv_socket_t old_fd = c;
        EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c));
        EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));

        orv_socket_t c2 = -1, s2 = -1;
        make_pair(&c2, &s2);
        reused += c2 == old_fd || s2 == old_fd;
        orv_test_cb_log &second = logs.emplace_back();
        ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(&c2, orv_test_read_one, &second, &second, ORV_SOCK_CB_READ));
        ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(&s2, orv_test_read_one, &second, &second, ORV_SOCK_CB_READ));
        ASSERT_EQ(ORV_OK, orv_sock_sys_write(&s2, "b", 1, &w));
        ASSERT_EQ(ORV_OK, orv_sock_sys_write(&c2, "c", 1, &w));
        ASSERT_TRUE(second.wait_calls(2)) << "round " << round;
        EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c2));
        EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s2));
    }
    EXPECT_GT(reused, 0);
}

struct removal_probe {
    orv_test_cb_log log;
    std::atomic<orv_status_t> lookup_after{ORV_OK};
};

void orv_test_remove_self(orv_socket_t *sock, void *arg1, void *, orv_uint32_t type, orv_status_t rc)
{
    removal_probe *p = (removal_probe *)arg1;
    orv_socket_t copy = *sock;
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&copy));
    orv_uint32_t flags;
    p->lookup_after = orv_sock_generic_get_flags(&copy, 0, &flags);
    p->log.note(type, rc);
}

TEST_F(SockGeneric, RemovalFromInsideACallback)
{
    orv_socket_t c = -1, s = -1;
    make_pair(&c, &s);
    removal_probe probe;
    ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(&c, orv_test_remove_self, &probe, nullptr, ORV_SOCK_CB_READ));
    orv_uint32_t w = 0;
    ASSERT_EQ(ORV_OK, orv_sock_sys_write(&s, "x", 1, &w));
    ASSERT_TRUE(probe.log.wait_calls(1));
    EXPECT_EQ(ORV_E_SOCK_BAD_SOCKET, probe.lookup_after.load());
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
    EXPECT_TRUE(all_sockets_gone());
    EXPECT_EQ(1, probe.log.count());
}

TEST_F(SockGeneric, HangUpWithoutErrorCallback)
{
    orv_socket_t c = -1, s = -1;
    make_pair(&c, &s);
    ASSERT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
    orv_test_sock_shutdown_write((int)c); /* both directions shut: a hang-up */
    ASSERT_TRUE(orv_test_wait_for([&] {
        orv_uint32_t f = 0;
        orv_sock_generic_get_flags(&c, 0, &f);
        return (f & ORV_SOCK_FLAG_HUP) != 0;
    }));
    orv_test_cb_log log;
    EXPECT_EQ(ORV_E_SOCK_HUNG_UP,
              orv_sock_sys_set_callback(&c, orv_test_note_and_release, &log, nullptr, ORV_SOCK_CB_ERROR));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c));
}

TEST_F(SockGeneric, MarkClosedCallsTheErrorCallbackOnce)
{
    orv_socket_t c = -1, s = -1;
    make_pair(&c, &s);
    orv_test_cb_log log;
    ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(&c, orv_test_note_and_release, &log, nullptr, ORV_SOCK_CB_ERROR));
    ASSERT_EQ(ORV_OK, orv_sock_generic_mark_socket_closed(&c));
    ASSERT_TRUE(log.wait_calls(1));
    EXPECT_EQ(ORV_SOCK_CB_ERROR, log.last_type);
    EXPECT_EQ(ORV_OK, orv_sock_generic_mark_socket_closed(&c));
    orv_test_sleep_us(30000);
    EXPECT_EQ(1, log.count());
    orv_uint32_t f = 0;
    ASSERT_EQ(ORV_OK, orv_sock_generic_get_flags(&c, 0, &f));
    EXPECT_TRUE(f & ORV_SOCK_FLAG_HUP);
    /* The dispatch thread drops it from the set. */
    EXPECT_TRUE(orv_test_wait_for([&] {
        orv_sock_generic_get_flags(&c, 0, &f);
        return (f & ORV_SOCK_FLAG_FDS_INS) == 0;
    }));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
}

struct owned_run {
    orv_sock_alt_dispatch_data_t elem;
    std::atomic<int> runs{0};
    orv_test_cb_log log;
};

void orv_test_owned_fun(void *arg1, void *)
{
    owned_run *r = (owned_run *)arg1;
    /* The element is still ours while it runs: queue it once more. */
    if (++r->runs == 1)
        orv_sock_alt_dispatch_noalloc(&r->elem, orv_test_owned_fun, r, nullptr);
    r->log.note(0, ORV_OK);
}

void orv_test_plain_fun(void *arg1, void *arg2)
{
    ((orv_test_cb_log *)arg1)->note((orv_uint32_t)(uintptr_t)arg2, ORV_OK);
}

TEST_F(SockGeneric, AlternateDispatch)
{
    owned_run r;
    memset(&r.elem, 0, sizeof(r.elem));
    orv_sock_alt_dispatch_noalloc(&r.elem, orv_test_owned_fun, &r, nullptr);
    ASSERT_TRUE(r.log.wait_calls(2));
    EXPECT_EQ(2, r.runs.load());

    orv_test_cb_log log;
    EXPECT_EQ(ORV_E_INVAL, orv_sock_generic_alt_dispatch_full(nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(ORV_OK, orv_sock_generic_alt_dispatch_full(nullptr, orv_test_plain_fun, &log, (void *)7, 0));
    orv_sock_alt_dispatch_data_t *reserved = nullptr;
    ASSERT_EQ(ORV_OK, orv_sock_generic_alt_dispatch_alloc(&reserved));
    orv_sock_generic_alt_dispatch_go(reserved, orv_test_plain_fun, &log, (void *)8);
    ASSERT_TRUE(log.wait_calls(2));
    ASSERT_EQ(ORV_OK, orv_sock_generic_alt_dispatch_alloc(&reserved));
    orv_sock_generic_alt_dispatch_free(reserved);
}

} // namespace
