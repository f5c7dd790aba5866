/* Byte-range lock requests, lock notifies, share locks, client ids and
 * recovery against the loopback lock manager. */
#include <string>
#include <thread>
#include <vector>

#include "common/orv_mem.h"
#include "common/orv_timeout.h"
#include "tests/support/orv_test_env.h"
#include "timerq/orv_timer_queue.h"
#include "tests/fs/client/lock/orv_fs_client_llapi_lock_fixture.h"
#include "tests/support/orv_test_runtime.h"

namespace orv_lock_test {
namespace {

using Requests = std::vector<orv_sim_lm_request_t>;
constexpr orv_status_t kInterrupted = 15607; /* "lm_client: call interrupted by signal" */

/* A blocking lock that the lock manager queues waits for the notify with
 * its client lock handle; notifies for other handles, for a request
 * already decided, or from a host the bind cache does not hold for the
 * lock manager are declined. */
TEST_F(LockLoopback, QueuedLockIsGrantedByItsLockManagersNotify)
{
    orv_fs_client_cache_orvnode_t *f = file(0x11);
    ASSERT_EQ(ORV_OK, lock(f, 1, EX, NOWAIT, 0, 100));
    EXPECT_EQ(6734, lock(f, 2, EX, NOWAIT, 50, 10)) << "a conflict that may not wait is denied";
    orv_status_t waited = -1;
    std::thread t([&] { waited = lock(f, 2, EX, WAIT, 50, 10); });
    ASSERT_TRUE(eventually([&] { return lm.pending().size() == 1; }));
    const orv_uint64_t handle = lm.pending()[0];
    EXPECT_EQ(3u, handle >> 32) << "the mount's slot";

    orv_status_t answer = 0;
    ASSERT_EQ(ORV_OK, lm.notify_any(handle + 1000, &answer));
    EXPECT_EQ(15027, answer) << "unknown handle";
    spoof_peer = true;
    ASSERT_EQ(ORV_OK, lm.notify_any(handle, &answer));
    EXPECT_EQ(15027, answer) << "a host not held for the lock manager";
    spoof_peer = false;
    ASSERT_EQ(ORV_OK, lm.notify(handle, &answer));
    EXPECT_EQ(ORV_OK, answer);
    t.join();
    EXPECT_EQ(ORV_OK, waited);
    EXPECT_EQ("[1:32 0-99][2:32 50-59]", list(f)) << "owners' ranges are kept apart";
    ASSERT_EQ(ORV_OK, lm.notify_any(handle, &answer));
    EXPECT_EQ(15027, answer) << "a request already decided";
    EXPECT_EQ(1u, orv_fs_client_opstats.op__llapi_lock__lock_wait);
    EXPECT_EQ(3u, orv_fs_client_opstats.op__llapi_lock__notify_declined);
    EXPECT_EQ(0, (int)orv_fs_client_opstats.byte_lock_num_pending);
    fake_release(f);
}

/* The lock manager queues a waiting request and grants it by a notify,
 * which the client accepts, before the request's own call ends; when that
 * call then fails (given up after its retries, or interrupted), the lock
 * is still the caller's: the lock manager holds it for the owner, so the
 * list keeps it and the caller hears it granted. */
TEST_F(LockLoopback, AGrantAcceptedBeforeItsCallFailedIsTheCallersLock)
{
    const orv_status_t failures[] = {kInterrupted, ORV_LM_CLIENT_E_ABORTED};
    orv_uint64_t obj = 0x1a0;
    for (const orv_status_t failure : failures) {
        SCOPED_TRACE(failure);
        orv_fs_client_cache_orvnode_t *f = file(obj++);
        ASSERT_EQ(ORV_OK, lock(f, 1, EX, NOWAIT, 0, 100));
        orv_status_t answer = -1;
        bool once = false;
        lm.before_byte_lock_reply = [&](const orv_sim_lm_request_t &r, orv_status_t *st) {
            if (*st != ORV_LM_E_PENDING || once)
                return;
            once = true;
            EXPECT_EQ(ORV_OK, lm.notify(r.client_lock_handle, &answer));
            *st = failure;
        };
        EXPECT_EQ(ORV_OK, lock(f, 2, EX, WAIT, 50, 10));
        lm.before_byte_lock_reply = nullptr;
        EXPECT_EQ(ORV_OK, answer) << "the client took the grant";
        bool held = false;
        for (const orv_sim_lm_lock_t &l : lm.locks())
            held |= l.owner.loword == 2 && l.start == 50 && l.end == 59;
        EXPECT_TRUE(held);
        EXPECT_EQ("[1:32 0-99][2:32 50-59]", list(f)) << "what the lock manager holds, and no marker";
        EXPECT_EQ(0, (int)orv_fs_client_opstats.byte_lock_num_pending);
        ASSERT_EQ(ORV_OK, lock(f, 2, 0, UNLOCK, 50, 10));
        ASSERT_EQ(ORV_OK, lock(f, 1, 0, UNLOCK, 0, 100));
        fake_release(f);
    }
}

/* The thread that has an important signal pending, for the signal check. */
std::atomic<std::thread::id> signalled_thread{};
orv_bool_t signal_pending_on_thread(void)
{
    return std::this_thread::get_id() == signalled_thread.load() ? ORV_TRUE : ORV_FALSE;
}

/* An important signal ends the wait for a queued lock with 15016 (6704 to
 * the caller) and frees the pending record, so the lock manager's later
 * notify for it is declined; the list keeps only what was granted. */
TEST_F(LockLoopback, SignalEndsTheWaitForAQueuedLock)
{
    orv_fs_client_cache_orvnode_t *f = file(0x17);
    ASSERT_EQ(ORV_OK, lock(f, 1, EX, NOWAIT, 0, 100));
    orv_interrupted_impsig_proc_t saved = orv_timer_queue_set_impsig_proc(signal_pending_on_thread);
    orv_status_t waited = -1;
    std::thread t([&] { waited = lock(f, 2, EX, WAIT, 50, 10); });
    const std::thread::id waiter = t.get_id();
    ASSERT_TRUE(eventually([&] { return lm.pending().size() == 1; }));
    const orv_uint64_t handle = lm.pending()[0];
    /* Counted under the module mutex, which the waiter holds until it sleeps. */
    ASSERT_TRUE(eventually([&] {
        orv_fs_client_llapi_lock_mutex_take();
        const bool asleep = orv_fs_client_opstats.op__llapi_lock__lock_wait == 1;
        orv_fs_client_llapi_lock_mutex_drop();
        return asleep;
    }));
    EXPECT_EQ(1, (int)orv_fs_client_opstats.byte_lock_num_pending);

    /* The signal arrives and wakes the sleeping task. */
    orv_fs_client_llapi_lock_mutex_take();
    signalled_thread = waiter;
    orv_fs_client_llapi_lock_broadcast();
    orv_fs_client_llapi_lock_mutex_drop();
    t.join();
    signalled_thread = std::thread::id{};
    orv_timer_queue_set_impsig_proc(saved);
    EXPECT_EQ(6704, waited);
    EXPECT_EQ(0, (int)orv_fs_client_opstats.byte_lock_num_pending) << "the pending record is freed";
    EXPECT_EQ("[1:32 0-99]", list(f)) << "no marker: the lock manager still holds it queued";

    orv_status_t answer = 0;
    ASSERT_EQ(ORV_OK, lm.notify(handle, &answer));
    EXPECT_EQ(15027, answer) << "the grant of an abandoned request is declined";
    EXPECT_EQ("[1:32 0-99]", list(f));
    EXPECT_EQ(1u, orv_fs_client_opstats.op__llapi_lock__notify_declined);
    fake_release(f);
}

/* A release grants the queued requests it unblocks, in the order they
 * came: a grant whose waiter gave up is declined and undone, so the lock
 * goes to the next waiter, whose call ends with no notify sent by hand. */
TEST_F(LockLoopback, AReleaseGrantsTheNextWaiterThatStillWaits)
{
    orv_fs_client_cache_orvnode_t *f = file(0x18);
    ASSERT_EQ(ORV_OK, lock(f, 1, EX, NOWAIT, 0, 100));
    orv_interrupted_impsig_proc_t saved = orv_timer_queue_set_impsig_proc(signal_pending_on_thread);
    orv_status_t gave_up = -1, waited = -1;
    std::atomic<bool> done{false};
    std::thread quitter([&] { gave_up = lock(f, 2, EX, WAIT, 50, 10); });
    ASSERT_TRUE(eventually([&] { return lm.pending().size() == 1; }));
    std::thread waiter([&] {
        waited = lock(f, 3, EX, WAIT, 40, 20);
        done = true;
    });
    ASSERT_TRUE(eventually([&] {
        orv_fs_client_llapi_lock_mutex_take();
        const bool asleep = orv_fs_client_opstats.op__llapi_lock__lock_wait == 2;
        orv_fs_client_llapi_lock_mutex_drop();
        return asleep;
    }));
    orv_fs_client_llapi_lock_mutex_take();
    signalled_thread = quitter.get_id();
    orv_fs_client_llapi_lock_broadcast();
    orv_fs_client_llapi_lock_mutex_drop();
    quitter.join();
    EXPECT_EQ(6704, gave_up);

    EXPECT_EQ(ORV_OK, lock(f, 1, 0, UNLOCK, 0, 100));
    const bool granted = eventually([&] { return done.load(); });
    if (!granted) { /* no grant came: the signal ends the wait */
        orv_fs_client_llapi_lock_mutex_take();
        signalled_thread = waiter.get_id();
        orv_fs_client_llapi_lock_broadcast();
        orv_fs_client_llapi_lock_mutex_drop();
    }
    waiter.join();
    signalled_thread = std::thread::id{};
    orv_timer_queue_set_impsig_proc(saved);
    ASSERT_TRUE(granted);
    EXPECT_EQ(ORV_OK, waited);
    EXPECT_EQ("[3:32 40-59]", list(f));
    const std::vector<orv_sim_lm_lock_t> held = lm.locks();
    ASSERT_EQ(1u, held.size()) << "the declined grant is not held";
    EXPECT_EQ(3u, held[0].owner.loword);
    EXPECT_EQ(40u, held[0].start);
    EXPECT_EQ(59u, held[0].end);
    EXPECT_TRUE(lm.pending().empty());
    EXPECT_EQ(1u, orv_fs_client_opstats.op__llapi_lock__notify_declined);
    fake_release(f);
}

/* An unlock that splits a held range changes the list only once the lock
 * manager grants it; one that removes a whole range is done at once and
 * returns 0 even when the lock manager fails, leaving a marker so that
 * close releases the owner's whole file. */
TEST_F(LockLoopback, UnlocksChangeTheListOnTheLockManagersWord)
{
    orv_fs_client_cache_orvnode_t *f = file(0x12);
    ASSERT_EQ(ORV_OK, lock(f, 1, SH, NOWAIT, 0, 100));
    lm.script({15513});
    EXPECT_EQ(6734, lock(f, 1, 0, UNLOCK, 40, 20));
    EXPECT_EQ("[1:16 0-99]", list(f));
    EXPECT_EQ(ORV_OK, lock(f, 1, 0, UNLOCK, 40, 20));
    EXPECT_EQ("[1:16 0-39][1:16 60-99]", list(f));

    lm.script({15513});
    const size_t before = lm.requests(54).size();
    EXPECT_EQ(ORV_OK, lock(f, 1, 0, UNLOCK, 0, 40));
    EXPECT_EQ("[1:16 60-99][1:64 0-39]", list(f)) << "a marker for the unlock that failed";
    orv_fs_client_llapi_lock_unlock_after_intr(f, nullptr);
    Requests un = lm.requests(54);
    ASSERT_EQ(before + 2, un.size());
    EXPECT_EQ(UNLOCK, un.back().flag);
    EXPECT_EQ(0u, un.back().lock.start_offset);
    EXPECT_EQ(END, un.back().lock.length);
    EXPECT_EQ("[1:16 60-99]", list(f));
    fake_release(f);
}

/* A lock call interrupted by a signal leaves a marker; close sends one
 * whole-file unlock for its owner and removes it. */
TEST_F(LockLoopback, InterruptedLockLeavesAMarkerThatCloseReleases)
{
    orv_fs_client_cache_orvnode_t *f = file(0x13);
    lm.script({ORV_OK, 20}); /* the client id as usual, then the lock */
    EXPECT_EQ(6704, lock(f, 5, EX, NOWAIT, 10, 10));
    EXPECT_EQ("[5:96 10-19]", list(f));
    ASSERT_EQ(ORV_OK, lock(f, 5, EX, NOWAIT, 10, 10));
    EXPECT_EQ("[5:32 10-19][5:96 10-19]", list(f)) << "markers are not merged";
    const size_t before = lm.requests(54).size();
    orv_fs_client_llapi_lock_unlock_after_intr(f, nullptr);
    Requests r = lm.requests(54);
    ASSERT_EQ(before + 1, r.size());
    EXPECT_EQ(5u, r.back().owner.loword);
    EXPECT_EQ(UNLOCK, r.back().flag);
    EXPECT_EQ(END, r.back().lock.length);
    EXPECT_EQ("[5:32 10-19]", list(f));
    fake_release(f);
}

/* A lease expiry seen by a lock fences the files locked under the client
 * id: locks fail with 15512 (6734), unlocks still go out. */
TEST_F(LockLoopback, FencedFileRefusesLocksButSendsUnlocks)
{
    orv_fs_client_cache_orvnode_t *f = file(0x14), *g = file(0x15);
    ASSERT_EQ(ORV_OK, lock(f, 1, EX, NOWAIT, 0, 10));
    ASSERT_EQ(ORV_OK, lock(g, 1, EX, NOWAIT, 0, 10));
    lm.expire();
    EXPECT_EQ(6734, lock(f, 1, EX, NOWAIT, 20, 10));
    EXPECT_EQ(5, orv_fs_client_llapi_lock_check_error(f));
    EXPECT_EQ(5, orv_fs_client_llapi_lock_check_error(g)) << "every file of the client id";
    const size_t sent = lm.requests(54).size();
    EXPECT_EQ(6734, lock(g, 1, EX, NOWAIT, 20, 10));
    EXPECT_EQ(sent, lm.requests(54).size()) << "refused before the call";
    EXPECT_EQ(ORV_OK, lock(g, 1, 0, UNLOCK, 0, 10));
    EXPECT_EQ(sent + 1, lm.requests(54).size());
    fake_release(f);
    fake_release(g);
}

/* The handle's low half wraps from 0xffffffff to 0 and keeps the slot. */
TEST_F(LockLoopback, ClientLockHandleWrapsKeepingTheSlot)
{
    orv_fs_client_cache_orvnode_t *f = file(0x16);
    orv_fs_client_llapi_lock_set_handle_counter(0x00000005ffffffffull);
    ASSERT_EQ(ORV_OK, lock(f, 1, EX, NOWAIT, 0, 10));
    ASSERT_EQ(ORV_OK, lock(f, 1, EX, NOWAIT, 20, 10));
    Requests r = lm.requests(54);
    ASSERT_EQ(2u, r.size());
    EXPECT_EQ(0x0000000300000000ull, r[0].client_lock_handle);
    EXPECT_EQ(0x0000000300000001ull, r[1].client_lock_handle);
    fake_release(f);
}

/* ---- share locks -------------------------------------------------------------------------- */

orv_status_t share(orv_fs_client_packed_args_t *pa, orv_uint64_t *handle)
{
    orv_fs_client_llapi_lock_req_t *req = orv_fs_client_llapi_lock_req(pa);
    req->share_handle_out = handle;
    req->sargs.owner = {1, 2};
    req->sargs.open_mode = ORV_LM_SHARE_READ;
    req->sargs.lock_mode = ORV_LM_SHARE_WRITE;
    return orv_fs_client_llapi_lock_share_acquire(pa);
}

TEST_F(LockLoopback, ShareLocksKeepTheirHandlesThroughRecovery)
{
    orv_fs_client_cache_orvnode_t *f = file(0x21), *d = dir(0x22);
    orv_fs_client_packed_args_t *pa = frame(d, 0, 0, 0, 0, 0);
    orv_uint64_t h = 0;
    EXPECT_EQ(ORV_E_INVAL, share(pa, &h)) << "a directory";
    orv_fs_client_packed_args_put(pa);

    /* A client id first, so that the script below meets the share lock. */
    pa = frame(f, 0, 0, 0, 0, 0);
    orv_lm_client_id_t cid;
    orv_fs_client_llapi_lock_cid_state_t *rec = nullptr;
    orv_fs_client_llapi_lock_mutex_take();
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_lock_validate_client_id(pa, LM, &cid, &rec));
    orv_fs_client_llapi_lock_cid_release(rec);
    orv_fs_client_llapi_lock_mutex_drop();

    /* Granted without the oplock: the status comes back, the lock stays. */
    lm.script({15515});
    EXPECT_EQ(15515, share(pa, &h));
    EXPECT_NE(0u, h);
    EXPECT_EQ(1u, orv_fs_client_llapi_lock_shared_count(f));
    orv_fs_client_packed_args_put(pa);

    /* The lock manager restarts; recovery re-claims the share lock. */
    lm.restart();
    renew_and_settle();
    Requests reclaims = lm.requests(2);
    ASSERT_EQ(2u, reclaims.size());
    EXPECT_EQ(ORV_LM_FLAG_RECLAIM, reclaims[1].flag & ORV_LM_FLAG_RECLAIM);
    EXPECT_EQ(1u, lm.share_locks());
    ASSERT_EQ(1u, lm.requests(8).size()) << "the batch goes even when empty";

    /* Released by its first handle: sent with the new one and client id. */
    pa = frame(f, 0, 0, 0, 0, 0);
    orv_fs_client_llapi_lock_req(pa)->uargs.handle = h;
    EXPECT_EQ(ORV_OK, orv_fs_client_llapi_lock_share_release(pa));
    orv_fs_client_packed_args_put(pa);
    Requests un = lm.requests(4);
    ASSERT_EQ(1u, un.size());
    EXPECT_NE(h, un[0].handle);
    EXPECT_EQ(reclaims[1].cli_id.seq_no, un[0].cli_id.seq_no);
    EXPECT_EQ(ORV_OK, un[0].answered);
    EXPECT_EQ(0u, lm.share_locks());
    EXPECT_EQ(0u, orv_fs_client_llapi_lock_shared_count(f));

    /* 15506 on release: the record goes and the release succeeds. */
    pa = frame(f, 0, 0, 0, 0, 0);
    ASSERT_EQ(ORV_OK, share(pa, &h));
    orv_fs_client_llapi_lock_req(pa)->uargs.handle = h;
    lm.script({15506});
    EXPECT_EQ(ORV_OK, orv_fs_client_llapi_lock_share_release(pa));
    EXPECT_EQ(0u, orv_fs_client_llapi_lock_shared_count(f));
    orv_fs_client_packed_args_put(pa);
    fake_release(f);
    fake_release(d);
}

/* ---- client ids and recovery ---------------------------------------------------------------- */

/* Two operations on files of one lock manager and realm share a record;
 * the second waits while the first's request is out. Another realm makes
 * another record. */
TEST_F(LockLoopback, ClientIdRecordsPerLockManagerAndRealm)
{
    orv_fs_client_cache_orvnode_t *a = file(0x31), *b = file(0x32), *c = file(0x33, true);
    lm.hold_client_ids(true);
    orv_status_t ra = -1, rb = -1;
    std::thread t1([&] { ra = lock(a, 1, EX, NOWAIT, 0, 10); });
    lm.wait_client_id_arrivals(1);
    std::thread t2([&] { rb = lock(b, 1, EX, NOWAIT, 0, 10); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(1u, orv_fs_client_llapi_lock_client_id_count(nullptr)) << "the second waits on the first's record";
    lm.hold_client_ids(false);
    t1.join();
    t2.join();
    EXPECT_EQ(ORV_OK, ra);
    EXPECT_EQ(ORV_OK, rb);
    EXPECT_EQ(1u, lm.requests(1).size());
    EXPECT_EQ(1u, orv_fs_client_llapi_lock_client_id_count(nullptr));
    ASSERT_EQ(ORV_OK, lock(c, 1, EX, NOWAIT, 0, 10));
    EXPECT_EQ(2u, lm.requests(1).size());
    EXPECT_EQ(2u, orv_fs_client_llapi_lock_client_id_count(nullptr));
    fake_release(a);
    fake_release(b);
    fake_release(c);
}

/* A renewal answered 15506 starts one recovery, however many lock calls
 * see 15506 meanwhile; 25 locks go back in batches of 10, 10 and 5. */
TEST_F(LockLoopback, RestartRecoversInBatchesWithOneNewClientId)
{
    std::vector<orv_fs_client_cache_orvnode_t *> files;
    for (int i = 0; i < 5; i++) {
        files.push_back(file(0x40 + i));
        for (int j = 0; j < 5; j++)
            ASSERT_EQ(ORV_OK, lock(files.back(), 1, EX, NOWAIT, j * 100, 10));
    }
    orv_fs_client_cache_orvnode_t *extra = file(0x4f);
    lm.restart();
    std::vector<std::thread> lockers;
    std::vector<orv_status_t> results(4, -1);
    for (int i = 0; i < 4; i++)
        lockers.emplace_back([&, i] { results[i] = lock(extra, 2, SH, NOWAIT, i * 10, 5); });
    renew_and_settle();
    for (auto &t : lockers)
        t.join();
    for (orv_status_t r : results)
        EXPECT_EQ(ORV_OK, r);
    EXPECT_EQ(2u, lm.requests(1).size()) << "the first client id and one for the recovery";
    std::vector<orv_uint32_t> batches;
    for (const auto &r : lm.requests(8))
        batches.push_back(r.batch_entries);
    EXPECT_EQ((std::vector<orv_uint32_t>{10, 10, 5}), batches);
    size_t old_gen = 0;
    for (const auto &l : lm.locks())
        old_gen += l.cli_id.generation == 7 ? 1 : 0;
    EXPECT_EQ(0u, old_gen);
    EXPECT_EQ(29u, lm.locks().size()) << "25 re-claimed, 4 new";
    for (auto *f : files)
        EXPECT_EQ(ORV_OK, orv_fs_client_llapi_lock_check_error(f));
    for (auto *f : files)
        fake_release(f);
    fake_release(extra);
}

/* A recovery whose batch fails fences every file locked under the old
 * client id; a later lock there fails with 15512 (6734). */
TEST_F(LockLoopback, FailedRecoveryFencesTheFiles)
{
    orv_fs_client_cache_orvnode_t *a = file(0x51), *b = file(0x52);
    ASSERT_EQ(ORV_OK, lock(a, 1, EX, NOWAIT, 0, 10));
    ASSERT_EQ(ORV_OK, lock(b, 1, EX, NOWAIT, 0, 10));
    lm.restart();
    lm.script({ORV_OK, ORV_OK, 15513}); /* renewal, client id, batch */
    renew_and_settle();
    EXPECT_EQ(5, orv_fs_client_llapi_lock_check_error(a));
    EXPECT_EQ(5, orv_fs_client_llapi_lock_check_error(b));
    EXPECT_EQ(6734, lock(a, 1, EX, NOWAIT, 20, 10));
    fake_release(a);
    fake_release(b);
}

/* Shutdown wakes a waiting request with 15016 (6704 to its caller), and
 * waits for a client id's users at most 180 s. */
TEST_F(LockLoopback, ShutdownWakesWaitersAndWaitsAtMost180Seconds)
{
    orv_fs_client_cache_orvnode_t *f = file(0x61);
    ASSERT_EQ(ORV_OK, lock(f, 1, EX, NOWAIT, 0, 10));
    orv_status_t waited = -1;
    std::thread t([&] { waited = lock(f, 2, EX, WAIT, 0, 10); });
    ASSERT_TRUE(eventually([&] { return lm.pending().size() == 1; }));

    /* A user that never lets go of the client id. */
    orv_fs_client_packed_args_t *pa = frame(f, 3, 0, 0, 0, 0);
    orv_lm_client_id_t cid;
    orv_fs_client_llapi_lock_cid_state_t *held = nullptr;
    orv_fs_client_llapi_lock_mutex_take();
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_lock_validate_client_id(pa, LM, &cid, &held));
    orv_fs_client_llapi_lock_mutex_drop();
    orv_fs_client_packed_args_put(pa);

    std::atomic<bool> stopped{false};
    std::string logged;
    std::thread stopper([&] {
        logged = orv_test_logged([] { orv_fs_client_llapi_lock_shutdown(); });
        stopped = true;
    });
    t.join();
    EXPECT_EQ(6704, waited);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(stopped.load()) << "waits for the user";
    /* 180 s later by the timeout services' clock. The shutdown may not
     * have read its deadline yet on a loaded machine, so the clock steps
     * again until it stops. */
    for (int tick = 0; !stopped; tick++) {
        if (tick % 40 == 0)
            orv_rm_loopback::clock_offset_ns += 181 * 1000000000ull;
        orv_sys_timeout_proc_kick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stopper.join();
    EXPECT_NE(std::string::npos, logged.find("orv_fs_client_llapi_lock_real_shutdown: shutdown timed out"));
    /* The record left behind for its user. */
    orv_free(held, sizeof(*held), ORV_MEM_POOL_ID__ORV_MAIN);
    fake_release(f);
}

} // namespace
} // namespace orv_lock_test

namespace orv_lock_test {
namespace {

/* Eight threads lock and unlock ranges of four files (some of them wait
 * for a notify) while the lock manager grants queued requests and
 * restarts twice, each restart recovered by a renewal. Every thread ends
 * with its locks released, so the lists end empty. */
TEST_F(LockLoopback, StressLockUnlockNotifyAndRecoveryFromEightThreads)
{
    std::vector<orv_fs_client_cache_orvnode_t *> files;
    for (int i = 0; i < 4; i++)
        files.push_back(file(0x70 + i));
    std::atomic<int> running{8};
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; t++)
        workers.emplace_back([&, t] {
            orv_fs_client_cache_orvnode_t *f = files[t % 4];
            for (int i = 0; i < 40; i++) {
                const orv_uint64_t start = (orv_uint64_t)(i % 5) * 10;
                /* Threads t and t + 4 share a file and its ranges. */
                orv_status_t rc = lock(f, 100 + t, i % 3 == 0 ? SH : EX, i % 4 == 0 ? WAIT : NOWAIT, start, 10);
                if (rc != ORV_OK && rc != 6734)
                    failures++;
                if (lock(f, 100 + t, 0, UNLOCK, start, 10) != ORV_OK)
                    failures++;
            }
            running--;
        });
    int restarts = 0;
    while (running.load() != 0) {
        for (orv_uint64_t h : lm.pending()) {
            orv_status_t answer = 0;
            (void)lm.notify(h, &answer);
        }
        if (restarts < 2 && running.load() < 8 - 2 * restarts) {
            lm.restart();
            renew_and_settle();
            restarts++;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto &w : workers)
        w.join();
    EXPECT_EQ(0, failures.load());
    for (auto *f : files) {
        orv_fs_client_llapi_lock_unlock_after_intr(f, nullptr);
        EXPECT_EQ("", list(f));
        fake_release(f);
    }
    EXPECT_EQ(0, (int)orv_fs_client_opstats.byte_lock_num_pending);
}

} // namespace
} // namespace orv_lock_test

namespace orv_lock_test {
namespace {

/* An asynchronous requester's queued lock comes back as 6734; its grant
 * is collected by get_notifies with its cookie and merged then. */
TEST_F(LockLoopback, AsynchronousRequesterCollectsItsGrant)
{
    orv_fs_client_cache_orvnode_t *f = file(0x81);
    ASSERT_EQ(ORV_OK, lock(f, 1, EX, NOWAIT, 0, 10));
    static int requester, cookie;
    orv_fs_client_packed_args_t *pa = frame(f, 2, EX, WAIT, 0, 10);
    orv_fs_client_llapi_lock_req_t *req = orv_fs_client_llapi_lock_req(pa);
    req->notify_vnode = &requester;
    req->notify_id = 4;
    req->notify_cookie = &cookie;
    EXPECT_EQ(6734, orv_fs_client_llapi_lock_byte_lock(pa, nullptr));
    orv_fs_client_packed_args_put(pa);
    ASSERT_EQ(1u, lm.pending().size());

    auto collect = [&](orv_status_t *st, void **ck) {
        orv_fs_client_packed_args_t *q = frame(nullptr, 0, 0, 0, 0, 0);
        orv_fs_client_llapi_lock_req(q)->notify_vnode = &requester;
        orv_fs_client_llapi_lock_req(q)->notify_id = 4;
        orv_status_t rc = orv_fs_client_llapi_lock_get_notifies(q, st, ck);
        orv_fs_client_packed_args_put(q);
        return rc;
    };
    orv_status_t st = -1;
    void *ck = nullptr;
    EXPECT_EQ(6702, collect(&st, &ck)) << "nothing decided yet";
    orv_status_t answer = -1;
    ASSERT_EQ(ORV_OK, lm.notify(lm.pending()[0], &answer));
    EXPECT_EQ(ORV_OK, answer);
    EXPECT_EQ(ORV_OK, collect(&st, &ck));
    EXPECT_EQ(ORV_OK, st);
    EXPECT_EQ(&cookie, ck);
    EXPECT_EQ("[1:32 0-9][2:32 0-9]", list(f));
    EXPECT_EQ(6702, collect(&st, &ck)) << "collected once";
    EXPECT_EQ(0, (int)orv_fs_client_opstats.byte_lock_num_pending);
    fake_release(f);
}

/* Forget drops a waiting request (its caller sees 6734) and the owner's
 * locks without a word to the lock manager; release-all tells every lock
 * manager and drops them too. A query's "no conflict" comes back as is. */
TEST_F(LockLoopback, ForgetReleaseAllAndQuery)
{
    orv_fs_client_cache_orvnode_t *f = file(0x82);
    ASSERT_EQ(ORV_OK, lock(f, 1, EX, NOWAIT, 0, 10));
    ASSERT_EQ(ORV_OK, lock(f, 2, SH, NOWAIT, 20, 10));
    orv_status_t waited = -1;
    std::thread t([&] { waited = lock(f, 2, EX, WAIT, 0, 10); });
    ASSERT_TRUE(eventually([&] { return lm.pending().size() == 1; }));
    const orv_lm_lock_owner_t two = {7, 2};
    const size_t sent = lm.requests().size();
    orv_fs_client_llapi_lock_forget_all(&two, ORV_TRUE);
    t.join();
    EXPECT_EQ(6734, waited);
    EXPECT_EQ("[1:32 0-9]", list(f));
    EXPECT_EQ(sent, lm.requests().size());

    const orv_lm_lock_owner_t one = {7, 1};
    EXPECT_EQ(ORV_OK, orv_fs_client_llapi_lock_release_all(nullptr, &one, ORV_TRUE, ORV_FS_CLIENT_LLAPI_LOCK_RELEASE_LM));
    Requests all = lm.requests(5);
    ASSERT_EQ(1u, all.size());
    EXPECT_NE(0u, all[0].cli_id.seq_no) << "under the client id";
    EXPECT_EQ("", list(f));
    /* The release let the lock manager grant owner 2's queued request,
     * which the client, having forgotten it, declines. */
    ASSERT_TRUE(eventually([&] { return lm.locks().size() == 1; }));
    EXPECT_EQ(1u, orv_fs_client_opstats.op__llapi_lock__notify_declined);

    orv_fs_client_packed_args_t *pa = frame(f, 1, EX, 0, 0, 10);
    EXPECT_EQ(15514, orv_fs_client_llapi_lock_byte_lock_query(pa));
    lm.script({ORV_OK});
    EXPECT_EQ(ORV_OK, orv_fs_client_llapi_lock_byte_lock_query(pa));
    EXPECT_EQ(10u, orv_fs_client_llapi_lock_req(pa)->qres.lock.length);
    orv_fs_client_packed_args_put(pa);
    fake_release(f);
}

} // namespace
} // namespace orv_lock_test

namespace orv_lock_test {
namespace {

/* A query answers the lock of another owner that the asked one conflicts
 * with, as the lock manager merged it (an owner's touching locks of one
 * mode are one), with its holder's process; none for the owner's own
 * locks, for shared against shared, or once the lock is gone. */
TEST_F(LockLoopback, QueryReportsTheConflictingLockOfAnotherOwner)
{
    orv_fs_client_cache_orvnode_t *f = file(0x83);
    ASSERT_EQ(ORV_OK, lock(f, 1, SH, NOWAIT, 0, 10));
    ASSERT_EQ(ORV_OK, lock(f, 1, SH, NOWAIT, 10, 10));
    ASSERT_EQ(ORV_OK, lock(f, 1, EX, NOWAIT, 100, END));
    struct {
        orv_uint64_t owner;
        orv_uint32_t mode;
        orv_uint64_t start, length;
        orv_status_t want;
        orv_uint64_t held_start, held_length;
        orv_uint32_t held_mode;
    } cases[] = {
        {2, EX, 15, 2, ORV_OK, 0, 20, SH},
        {2, SH, 15, 2, 15514, 0, 0, 0},
        {1, EX, 0, 200, 15514, 0, 0, 0},
        {2, SH, 200, 1, ORV_OK, 100, END, EX},
        {2, EX, 20, 80, 15514, 0, 0, 0},
    };
    for (const auto &c : cases) {
        orv_fs_client_packed_args_t *pa = frame(f, c.owner, c.mode, 0, c.start, c.length);
        EXPECT_EQ(c.want, orv_fs_client_llapi_lock_byte_lock_query(pa)) << c.owner << " " << c.start;
        const orv_lm_byte_lock_query_res_t &q = orv_fs_client_llapi_lock_req(pa)->qres;
        if (c.want == ORV_OK) {
            EXPECT_EQ(c.held_start, q.lock.start_offset);
            EXPECT_EQ(c.held_length, q.lock.length);
            EXPECT_EQ(c.held_mode, q.lock.lock_mode);
            EXPECT_EQ(2u, q.version);
            EXPECT_EQ(7u, q.blocking_pid) << "the holder's process";
        }
        orv_fs_client_packed_args_put(pa);
    }
    ASSERT_EQ(ORV_OK, lock(f, 1, 0, UNLOCK, 0, 20));
    orv_fs_client_packed_args_t *pa = frame(f, 2, EX, 0, 15, 2);
    EXPECT_EQ(15514, orv_fs_client_llapi_lock_byte_lock_query(pa)) << "unlocked";
    orv_fs_client_packed_args_put(pa);
    ASSERT_EQ(ORV_OK, lock(f, 1, 0, UNLOCK, 100, END));
    fake_release(f);
}

/* A renewal answered "lease expired" fences the files locked under the
 * client id; the next lock gets a new client id and still fails there. */
TEST_F(LockLoopback, ExpiredLeaseSeenByTheRenewalFencesTheFiles)
{
    orv_fs_client_cache_orvnode_t *a = file(0x91), *b = file(0x92);
    ASSERT_EQ(ORV_OK, lock(a, 1, EX, NOWAIT, 0, 10));
    lm.expire();
    renew_and_settle();
    ASSERT_EQ(1u, lm.requests(6).size());
    EXPECT_EQ(15512, lm.requests(6)[0].answered);
    EXPECT_EQ(5, orv_fs_client_llapi_lock_check_error(a));
    EXPECT_EQ(ORV_OK, orv_fs_client_llapi_lock_check_error(b)) << "no locks there";
    EXPECT_EQ(0u, orv_fs_client_llapi_lock_client_id_count(nullptr)) << "the dead record is gone";
    EXPECT_EQ(6734, lock(a, 1, EX, NOWAIT, 20, 10));
    EXPECT_EQ(ORV_OK, lock(b, 1, EX, NOWAIT, 20, 10));
    fake_release(a);
    fake_release(b);
}

} // namespace
} // namespace orv_lock_test
