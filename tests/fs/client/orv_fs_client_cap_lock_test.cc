/* Capability locks, deprecation and its waiters, the end-write element,
 * the timer wheel (on a clock the test moves), reclaim, the eviction
 * proportions and the layer's stop. */
#include <algorithm>
#include <cstring>

#include "fs/client/orv_fs_client_llapi.h"

#include "common/orv_time.h"
#include "tests/fs/client/orv_fs_client_cap_manager.h"
#include "tests/fs/client/orv_fs_client_trace_test_util.h"

namespace orv_fs_client_cap_lock_test {

using CapLock = CapLayerTest;

/* A record on the node's list (lists lock taken here), born write-locked
 * and held once by its creator. */
orv_fs_client_cap_t *new_cap(orv_fs_client_cache_orvnode_t *node, orv_uint32_t actions)
{
    // The attach must happen under the same hold of the lists lock as the allocation, so no other
    // thread walks the node's list while the record is half linked. The caller gets the creator's
    // reference and exclusive lock, and has to give both back, by free_cap or by hand.
    orv_fs_client_cap_t *cap = nullptr;
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    EXPECT_EQ(ORV_OK, orv_fs_client_cap_allocate(&cap, actions));
    orv_fs_client_cap_attach_orvnode(node, cap, ORV_FS_CLIENT_CAP_ON_CAP_LIST);
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
    return cap;
}

// Collects the grants that lock requests receive. A grant may run on a dispatch thread while the
// test thread reads, so every access in these methods goes through mu. Tests that index threads
// directly do so once the grant is known to have run.
struct Grants {
    std::mutex mu;
    std::vector<std::string> order;
    std::vector<std::thread::id> threads;
    // The state pointer given to the lock request is the label and the data pointer is the
    // collector. The label is copied into a string, but the char array behind it must live until
    // the grant has run.
    static void proc(orv_status_t, void *state, void *data)
    {
        auto *g = static_cast<Grants *>(data);
        std::lock_guard<std::mutex> l(g->mu);
        g->order.push_back(static_cast<const char *>(state));
        g->threads.push_back(std::this_thread::get_id());
    }
    size_t size()
    {
        std::lock_guard<std::mutex> l(mu);
        return order.size();
    }
    bool wait(size_t n)
    {
        // Polls for at most 5000 rounds of 1 ms, so a lost grant ends as a failed assertion
        // instead of a hang. The count is read once more after the loop, which also covers a grant
        // arriving during the last sleep.
        for (int i = 0; i < 5000 && size() < n; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return size() >= n;
    }
    bool has(const char *what)
    {
        std::lock_guard<std::mutex> l(mu);
        for (auto &s : order)
            if (s == what)
                return true;
        return false;
    }
};

// Drops a capability that the caller still references. The write-lock bit is cleared by hand,
// which is harmless if a lock release already cleared it, and the two retire flags make the
// release discard a read or a write record instead of caching it.
void free_cap(orv_fs_client_cap_t *cap)
{
    cap->flags &= ~ORV_FS_CLIENT_CAP_F_WRITE_LOCKED;
    orv_fs_client_cap_release(cap, ORV_FS_CLIENT_CAP_RELEASE_RETIRE_RCAP | ORV_FS_CLIENT_CAP_RELEASE_RETIRE_WCAP);
}

TEST_F(CapLock, AReleaseGrantsBothQueuedSharedRequestsAndTheExclusiveOneWaits)
{
    // The creator's exclusive hold makes all three requests queue, each answering 55. The queue is
    // then s1, x, s2, so s2 has to be granted past the exclusive request ahead of it.
    orv_fs_client_cap_t *cap = new_cap(node, 0x1);
    Grants g;
    char s1[] = "s1", x[] = "x", s2[] = "s2";
    EXPECT_EQ(55, orv_fs_client_cap_lock_get(cap, ORV_FS_CLIENT_CAP_LOCK_SHARED, Grants::proc, s1, &g));
    EXPECT_EQ(55, orv_fs_client_cap_lock_get(cap, 0, Grants::proc, x, &g));
    EXPECT_EQ(55, orv_fs_client_cap_lock_get(cap, ORV_FS_CLIENT_CAP_LOCK_SHARED, Grants::proc, s2, &g));
    orv_fs_client_cap_lock_release(cap, 0); /* the creator's exclusive hold */
    ASSERT_TRUE(g.wait(2));
    // Two grants have arrived by now. The extra 20 ms gives a wrongly granted x time to show up,
    // since its absence can't be waited for.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(g.has("s1"));
    EXPECT_TRUE(g.has("s2"));
    EXPECT_FALSE(g.has("x"));
    // Both grants count as holders, so two shared releases are needed before x can get the lock:
    // 2, then 1 with x still waiting, then 0.
    EXPECT_EQ(cap->shared_holders, 2u);
    orv_fs_client_cap_lock_release(cap, ORV_FS_CLIENT_CAP_LOCK_SHARED);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(g.has("x")); /* one shared holder is left */
    orv_fs_client_cap_lock_release(cap, ORV_FS_CLIENT_CAP_LOCK_SHARED);
    ASSERT_TRUE(g.wait(3));
    EXPECT_TRUE(cap->flags & ORV_FS_CLIENT_CAP_F_WRITE_LOCKED);
    // The three dispatches are s1, s2 and x. The count is exact, so a grant handed over twice
    // would show here as well.
    EXPECT_EQ(orv_fs_client_cap_opstats.op__cap_lock_event__dispatched_success, 3u);
    // This gives back the exclusive hold that x was granted. The creator's reference is separate
    // and is still there for free_cap.
    orv_fs_client_cap_lock_release(cap, 0);
    free_cap(cap);
}

TEST_F(CapLock, MarkedCapabilitiesRefuseWithoutQueueing)
{
    // Rows with two marks fix which one wins: a gone object beats a quota error, and a quota error
    // beats a failed load.
    struct row {
        orv_uint32_t mark;
        orv_status_t want;
    } rows[] = {
        {ORV_FS_CLIENT_CAP_F_LOAD_FAILED, ORV_FS_CLIENT_E_CAP_LOAD_FAILED},
        {ORV_FS_CLIENT_CAP_F_QUOTA_ERROR | ORV_FS_CLIENT_CAP_F_LOAD_FAILED, ORV_FS_CLIENT_E_CAP_QUOTA},
        {ORV_FS_CLIENT_CAP_F_OBJ_GONE | ORV_FS_CLIENT_CAP_F_QUOTA_ERROR, ORV_FS_CLIENT_E_NOENT},
    };
    for (const row &w : rows) {
        // The capability is still write-locked by its creator, so an unmarked one would queue the
        // shared request and answer 55. That makes the empty waiter list below proof that the mark
        // is checked before queueing.
        orv_fs_client_cap_t *cap = new_cap(node, 0x1);
        cap->flags |= w.mark;
        Grants g;
        char s[] = "s";
        EXPECT_EQ(w.want, orv_fs_client_cap_lock_get(cap, ORV_FS_CLIENT_CAP_LOCK_SHARED, Grants::proc, s, &g));
        EXPECT_EQ(cap->lock_waiters.next, nullptr);
        free_cap(cap);
    }
}

// Has the dispatcher's signature and answers non-zero without running the function, which the lock
// code must take as a failed hand-over.
orv_status_t refuse(orv_sock_alt_disp_fun_t, void *, void *) { return 5; }

TEST_F(CapLock, ARefusedHandOverRunsTheGrantInTheReleasingThread)
{
    orv_fs_client_cap_t *cap = new_cap(node, 0x1);
    Grants g;
    char x[] = "x";
    EXPECT_EQ(55, orv_fs_client_cap_lock_get(cap, 0, Grants::proc, x, &g));
    // The dispatcher is a process-wide pointer, so it is swapped for the one release under test
    // and put back before any assertion can leave the test.
    auto old = orv_fs_client_cap_alt_dispatch;
    orv_fs_client_cap_alt_dispatch = refuse;
    orv_fs_client_cap_lock_release(cap, 0);
    orv_fs_client_cap_alt_dispatch = old;
    // No wait is used here on purpose: with the hand-over refused, the grant must have run inside
    // the release call itself, so the entry is there when that call returns.
    ASSERT_EQ(g.size(), 1u); /* already run */
    EXPECT_EQ(g.threads[0], std::this_thread::get_id());
    EXPECT_EQ(orv_fs_client_cap_opstats.op__cap_lock_event__dispatched_failure, 1u);
    orv_fs_client_cap_lock_release(cap, 0);
    free_cap(cap);
}

TEST_F(CapLock, ASynchronousDeprecationWaitsForAReferencedWriteCapability)
{
    orv_fs_client_cap_t *cap = granted_write(0, 4096);
    ASSERT_NE(cap, nullptr);
    // 0xFFFF marks a call that has not returned yet. The deprecation runs in its own thread
    // because, with no callback given, it blocks until the capability is gone.
    std::atomic<orv_status_t> rc{0xFFFF};
    std::thread t([&] {
        rc = orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS, nullptr,
                                                         nullptr, nullptr);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rc.load(), 0xFFFFu); /* still waiting */
    EXPECT_EQ(first_deprecated(), cap);
    // The capability is already on the deprecated list but still referenced, so no end write may
    // have been sent. Sending it early would end the write under its user.
    EXPECT_EQ(capmgr::count(capmgr::END_WRITE), 0u);
    orv_fs_client_cap_release(cap, 0); /* the last release ends the write */
    // The join comes before the checks, so rc holds the deprecation's own answer and its end write
    // has been counted.
    t.join();
    EXPECT_EQ(rc.load(), ORV_OK);
    EXPECT_EQ(capmgr::count(capmgr::END_WRITE), 1u);
    EXPECT_EQ(first_deprecated(), nullptr);
}

TEST_F(CapLock, ABackgroundDeprecationAnswers55AndNeverCallsBack)
{
    // The capability keeps its reference, so the deprecation can't finish on the spot and has to
    // leave a waiter behind. The caller gets 55 at once and passes no callback to be told of the
    // end.
    orv_fs_client_cap_t *cap = granted_write(0, 4096);
    ASSERT_NE(cap, nullptr);
    EXPECT_EQ(55, orv_fs_client_cap_deprecate_caps_on_orvnode(
                      node, nullptr, ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS | ORV_FS_CLIENT_CAP_DEPRECATE_BACKGROUND,
                      nullptr, nullptr, nullptr));
    // The waiter exists even though nobody is called back. It is counted here so that the last
    // check can show it was returned.
    EXPECT_EQ(orv_fs_client_cache_orvnode_deprecate_caps_waiters_out(), 1u);
    orv_fs_client_cap_release(cap, 0);
    // The end write is sent asynchronously after the release, so the test waits first for the call
    // and then for the records to be freed before it reads the counts.
    ASSERT_TRUE(capmgr::wait_calls(capmgr::END_WRITE, 1));
    wait_all_freed();
    EXPECT_EQ(outstanding(), 0u);
    /* Its waiter went back when the list emptied: nothing queued for the
     * dispatch pool outlives the capabilities (an unmount, then the
     * module's unload, wait for nothing there). */
    EXPECT_EQ(orv_fs_client_cache_orvnode_deprecate_caps_waiters_out(), 0u);
}

/* The scrub of a deprecation drops the lists lock: the end write may
 * answer, empty the deprecated list and hand the queued waiter to the
 * wake-up, which calls back and frees it, all before the deprecation
 * takes the lock again. The hook lets that happen there every time. */
Done *completed_in_hook;
// Counts the hook's runs. Like the other hook globals it outlives a test, so the test resets it
// before installing the hook.
std::atomic<int> hook_runs{0};
std::atomic<bool> emptied_in_hook{false};
// Entered and left with the lists lock held, as the deprecation code around it expects. It opens
// the lock, waits until the caller's callback has run, and only then takes the lock back.
void complete_while_unlocked(orv_fs_client_cache_orvnode_t *node)
{
    hook_runs++;
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
    completed_in_hook->wait();
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    // Sampled under the lock, right before control returns to the deprecation. True means the list
    // was already empty there, so the dangerous order really occurred.
    emptied_in_hook = node->deprecated_cap_list.next == nullptr;
}

TEST_F(CapLock, AWaiterWokenAndFreedDuringTheScrubIsNotReadAfterIt)
{
    // The write is released before the deprecation, so nothing references it and the deprecation
    // itself starts the end write. A referenced one would leave that to its last release.
    orv_fs_client_cap_t *cap = granted_write(0, 4096);
    ASSERT_NE(cap, nullptr);
    orv_fs_client_cap_release(cap, 0); /* cached: the deprecation claims and scrubs it */
    Done d;
    completed_in_hook = &d;
    hook_runs = 0;
    emptied_in_hook = false;
    orv_fs_client_cap_deprecate_queued_hook = complete_while_unlocked;
    const orv_status_t rc = orv_fs_client_cap_deprecate_caps_on_orvnode(
        node, nullptr, ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS, Done::proc, &d, nullptr);
    // Removed at once, since the hook pointer is global and completed_in_hook points at a local of
    // this test.
    orv_fs_client_cap_deprecate_queued_hook = nullptr;
    // The call answers 55 although the callback has already run with ORV_OK inside it. A caller
    // therefore has to expect its callback before the call returns.
    EXPECT_EQ(rc, 55);
    EXPECT_EQ(hook_runs.load(), 1);
    EXPECT_TRUE(emptied_in_hook.load());
    // Exactly one call matters as much as the status: a waiter touched after it was freed could be
    // completed a second time.
    EXPECT_EQ(d.calls.load(), 1);
    EXPECT_EQ(d.status.load(), ORV_OK);
    EXPECT_EQ(capmgr::count(capmgr::END_WRITE), 1u);
    EXPECT_EQ(first_deprecated(), nullptr);
    wait_all_freed();
    EXPECT_EQ(outstanding(), 0u);
}

TEST_F(CapLock, ReadDeprecationOfADirectoryFreesItsUnreferencedReadCapability)
{
    orv_fs_client_cache_orvnode_t *dir = mount.make_node(kMgr, 43, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
    orv_fs_client_cap_t *cap = new_cap(dir, 0x1);
    // new_cap returns a locked and referenced record. Clearing the bit and zeroing the count by
    // hand turns it into a cached, idle one, which the deprecation may free at once.
    cap->flags &= ~ORV_FS_CLIENT_CAP_F_WRITE_LOCKED;
    cap->refcnt = 0;
    // ORV_OK instead of 55 shows that nothing had to be waited for: there is no callback and no
    // waiter, and the directory's list is empty on return.
    EXPECT_EQ(ORV_OK, orv_fs_client_cap_deprecate_caps_on_orvnode(dir, nullptr, ORV_FS_CLIENT_CAP_DEPRECATE_RCAPS,
                                                                  nullptr, nullptr, nullptr));
    EXPECT_EQ(dir->cap_list.next, nullptr);
    orv_fs_client_cache_orvnode_shared_release(dir);
}

TEST_F(CapLock, TheEndWriteElementSaysWhatTheClientOwns)
{
    // Each row sets the inputs of one element and the two flag words expected from them. The first
    // row needs EX, dirty pages and the last write capability together; the third differs from it
    // in not being the last, and loses the flush flag.
    struct row {
        const char *what;
        bool ex, dirty, used, last;
        orv_uint32_t pending;
        orv_uint32_t want_flags, want_attr_flags;
    } rows[] = {
        {"last EX of a dirty file", true, true, true, true, 0, ORV_FS_CLIENT_CAP_ENDW_FLUSH_INCOMPLETE,
         ORV_FS_CLIENT_CAP_NEW_ATTRS_EX},
        {"EX, something pending", true, false, true, true, 1, 0, ORV_FS_CLIENT_CAP_NEW_ATTRS_EX_PENDING},
        {"EX, dirty, not the last", true, true, true, false, 0, 0, ORV_FS_CLIENT_CAP_NEW_ATTRS_EX},
        {"never written, not EX", false, false, false, true, 0, ORV_FS_CLIENT_CAP_ENDW_NOT_USED,
         ORV_FS_CLIENT_CAP_NEW_ATTRS_TIMES},
        {"written, not EX", false, true, true, true, 0, 0, ORV_FS_CLIENT_CAP_NEW_ATTRS_TIMES},
    };
    trace_sets({ORV_FS_CLIENT_TRACE_SET_CAP});
    for (const row &w : rows) {
        orv_fs_client_cap_t *cap = new_cap(node, kWriteActions);
        cap->flags |= (w.ex ? (orv_uint32_t)ORV_FS_CLIENT_CAP_F_EX_MODE : 0u) | (w.used ? (orv_uint32_t)ORV_FS_CLIENT_CAP_F_USED : 0u);
        node->sys_specific.dirty_pages = w.dirty ? 1 : 0;
        node->u.file.pending_flags = w.pending;
        // One write capability on the file means that this is the last one, two mean that another
        // remains. The end-write count starts from 0 so that the check below sees exactly the one
        // added by the setup.
        node->u.file.write_caps = w.last ? 1 : 2;
        node->u.file.end_writes = 0;
        orv_fm_obj_end_write_element_args_t e{};
        orv_fs_client_cap_setup_end_write_element_args(node, cap, &e);
        EXPECT_EQ(e.flags, w.want_flags) << w.what;
        EXPECT_EQ(e.new_attrs.flags, w.want_attr_flags) << w.what;
        EXPECT_TRUE(cap->flags & ORV_FS_CLIENT_CAP_F_END_WRITE_ISSUED) << w.what;
        EXPECT_EQ(node->u.file.end_writes, 1u) << w.what;
        // No end write is sent for this element, so its issued mark and both file counters are
        // undone by hand. Otherwise the release and the next row would start with an end write
        // still outstanding.
        cap->flags &= ~ORV_FS_CLIENT_CAP_F_END_WRITE_ISSUED;
        node->u.file.write_caps = node->u.file.end_writes = 0;
        free_cap(cap);
    }
    node->sys_specific.dirty_pages = 0;
    node->u.file.pending_flags = 0;
    trace_sets({});
}

orv_timespec_sec_t now_sec()
{
    orv_timespec_t now{};
    orv_gettime_no_unique(&now);
    return now.ts_sec;
}

// Runs the wheel as if the clock stood at the given second, so expiry is tested without waiting.
// The lists lock is held across the run, so callers must not hold it already.
void run_wheel_at(orv_timespec_sec_t sec)
{
    orv_timespec_t t{sec, 0};
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    orv_timer_wheel_run_no_gettime(orv_fs_client_cap_timer_wheel, &t);
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
}

TEST_F(CapLock, AWriteCapabilityExpiresBeforeItsCallbackLessTheMargin)
{
    const orv_timespec_sec_t now = now_sec();
    orv_spinlock_lock(&node->spinlock);
    // The callback ends sooner than the capability's own time of now + 1000, so it sets the limit.
    // The margin is 45 seconds: 500 - 45 = 455.
    node->callback.cb_exp_time.ts_sec = now + 500;
    orv_spinlock_unlock(&node->spinlock);
    orv_fs_client_cap_t *cap = new_cap(node, kWriteActions); /* referenced */
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    orv_fs_client_cap_attach_timeout(cap, now + 1000);
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
    EXPECT_EQ(cap->timer_elem.timeout_time_sec, now + 455u);
    // The wheel fires 190 seconds ahead of the timeout, at 455 - 190 = 265. A run at 263 must
    // leave the capability alone, and one at 266 must expire it.
    run_wheel_at(now + 263);
    EXPECT_FALSE(cap->flags & ORV_FS_CLIENT_CAP_F_EXPIRED);
    run_wheel_at(now + 266); /* 455 - 190 */
    EXPECT_TRUE(cap->flags & ORV_FS_CLIENT_CAP_F_EXPIRED);
    EXPECT_TRUE(cap->flags & ORV_FS_CLIENT_CAP_F_RETIRE);
    EXPECT_EQ(outstanding(), 1u); /* referenced: it stays */
    // The creator's lock bit goes first. As the expiry has marked the record to be retired, the
    // plain release with no flags frees it instead of caching it.
    cap->flags &= ~ORV_FS_CLIENT_CAP_F_WRITE_LOCKED;
    orv_fs_client_cap_release(cap, 0);
    EXPECT_EQ(outstanding(), 0u); /* its last release frees it */
}

TEST_F(CapLock, ACapabilityWithLessThanTheNoticeLeftFiresAtTheNextRun)
{
    const orv_timespec_sec_t now = now_sec();
    orv_fs_client_cap_t *cap = new_cap(node, 0x1);
    cap->flags &= ~ORV_FS_CLIENT_CAP_F_WRITE_LOCKED;
    cap->refcnt = 0;
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    // With 100 seconds left, the 190 second notice has already begun, so the firing time lies in
    // the past. The run at now + 1 must still catch it.
    orv_fs_client_cap_attach_timeout(cap, now + 100);
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
    run_wheel_at(now + 1);
    EXPECT_EQ(outstanding(), 0u); /* an unreferenced read capability goes at once */
    EXPECT_EQ(orv_fs_client_cap_opstats.op__cap_timed_out_scrubbed__rcap, 1u);
}

// A freelist that is always empty: it takes the arguments of a real get proc and hands out
// nothing.
void *no_item(orv_freelist_t *, int, orv_bool_t, orv_uint32_t, const char *, int) { return nullptr; }

TEST_F(CapLock, ExpiredWriteCapabilitiesAreEndedEvenWithoutAScrubGroup)
{
    const orv_timespec_sec_t now = now_sec();
    std::vector<orv_fs_client_cap_t *> caps;
    // The ranges start at 0 and at 1 MiB and are 4096 bytes long, so they don't overlap and the
    // second fetch can't be served by the first capability.
    for (orv_uint64_t i = 0; i < 2; i++)
        caps.push_back(granted_write(i << 20, 4096));
    for (auto *c : caps) {
        ASSERT_NE(c, nullptr);
        orv_fs_client_cap_release(c, 0);
    }
    /* The group freelist has nothing to give while the wheel runs. */
    const orv_freelist_get_proc_t get = orv_fs_client_cap_group_freelist->get_proc;
    // Only the wheel run sees the empty freelist. The real proc goes back before the checks, so
    // later allocations work.
    orv_fs_client_cap_group_freelist->get_proc = no_item;
    // The scripted manager grants for 3600 seconds, so now + 4000 is past the end of both
    // capabilities.
    run_wheel_at(now + 4000);
    orv_fs_client_cap_group_freelist->get_proc = get;
    // With no group to gather them in, the two writes can't share a batch. The count is read
    // without waiting, because each end write completes within the wheel run.
    EXPECT_EQ(capmgr::count(capmgr::END_WRITE), 2u); /* one each, synchronously */
    EXPECT_EQ(outstanding(), 0u);
    EXPECT_EQ(orv_fs_client_cap_opstats.op__cap_timed_out_scrubbed__wcap, 2u);
}

/* An expired write capability's end write reports what went through it
 * as any end write does: the manager learns the length it stored then,
 * and one through which nothing went reports none. */
TEST_F(CapLock, AnExpiredWriteCapabilityEndsWithTheLengthWrittenThroughIt)
{
    const orv_timespec_sec_t now = now_sec();
    const orv_uint64_t written[] = {(1u << 20) + 3000, 0};
    for (orv_uint64_t i = 0; i < 2; i++) {
        orv_fs_client_cap_t *c = granted_write(i << 20, 4096);
        ASSERT_NE(c, nullptr);
        orv_spinlock_lock(&c->spinlock);
        // The length is set directly, in place of real I/O, under the capability's spinlock. The
        // used flag goes with it only for the non-zero length, so the second capability looks
        // never written.
        c->off_plus_len = written[i];
        if (written[i] != 0)
            c->flags |= ORV_FS_CLIENT_CAP_F_USED;
        orv_spinlock_unlock(&c->spinlock);
        orv_fs_client_cap_release(c, 0);
    }
    run_wheel_at(now + 4000);
    wait_all_freed();
    EXPECT_EQ(outstanding(), 0u);
    // The two lengths may come in one call or in two and in either order, so they are gathered
    // over all calls and sorted before the comparison.
    std::vector<orv_uint64_t> reported;
    for (const auto &call : capmgr::calls_of(capmgr::END_WRITE))
        for (orv_uint32_t e = 0; e < call.n_elems; e++)
            reported.push_back(call.elems[e].new_attrs.off_plus_len);
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, (std::vector<orv_uint64_t>{0, (1u << 20) + 3000}));
}

/* The timer wheel's batch may hold the end writes of several files: each
 * element's answer is its own. The manager forgot one file's write and
 * refuses it again, so that file's next sync reports the length lost;
 * the other file's element was answered 0 and loses nothing. */
TEST_F(CapLock, ABatchElementsFailureStaysWithItsOwnFile)
{
    orv_fs_client_cache_orvnode_t *other = mount.make_node(kMgr, 43, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    ASSERT_NE(other, nullptr);
    // The second file needs an exclusive callback of its own, with an id different from the 99
    // that the fixture registers for node.
    orv_fs_client_test_grant(other, 98, ORV_FM_CB_TYPE_EX, 0);
    const orv_timespec_sec_t now = now_sec();
    for (orv_fs_client_cache_orvnode_t *n : {node, other}) {
        orv_fs_client_cap_request_t r = write_request(0, 4096);
        orv_fs_client_cap_fetch_res_t res{};
        ASSERT_EQ(ORV_OK, _orv_fs_client_cap_fetch(n, nullptr, ORV_FS_CLIENT_CAP_FETCH_LOOKUP, &r, nullptr, &res,
                                                   nullptr, nullptr, nullptr));
        ASSERT_NE(res.cap, nullptr);
        orv_spinlock_lock(&res.cap->spinlock);
        // Both files claim 3000 bytes written. Without a written length, the refused element would
        // have nothing to lose and no error to latch.
        res.cap->off_plus_len = 3000;
        res.cap->flags |= ORV_FS_CLIENT_CAP_F_USED;
        orv_spinlock_unlock(&res.cap->spinlock);
        orv_fs_client_cap_release(res.cap, 0);
    }
    // The answers are queued after both fetches, since a start write sent by the loop would use up
    // the refusal. The first element of the batch is answered stale and the second is answered 0.
    capmgr::script(capmgr::END_WRITE, {{0, 0, ORV_FM_CB_TYPE_EX, 0, 0, {ORV_FM_E_END_WRITE_STALE, ORV_OK}}});
    capmgr::script(capmgr::START_WRITE, {{0, 14072}}); /* the write opened again refused */
    run_wheel_at(now + 4000);
    wait_all_freed();
    const auto ew = capmgr::calls_of(capmgr::END_WRITE);
    // One call with two elements is the precondition of the test: if the files went out
    // separately, their answers could not be mixed up.
    ASSERT_EQ(ew.size(), 1u);
    EXPECT_EQ(ew[0].n_elems, 2u) << "one batch of both files";
    // Which file comes first in the batch isn't fixed, so the test counts the failures instead of
    // naming the file. 0 would mean a lost error, 2 an error spread to both.
    int lost = 0;
    for (orv_fs_client_cache_orvnode_t *n : {node, other})
        lost += orv_fs_client_cache_orvnode_check_sync_error(n, ORV_FS_CLIENT_SYNC_ERROR_CLEAR) == ORV_FS_CLIENT_E_IO;
    EXPECT_EQ(lost, 1) << "the lost length latches for its own file alone";
    orv_fs_client_cache_orvnode_shared_release(other);
}

TEST_F(CapLock, ReclaimEvictsUpToItsQuotas)
{
    // The write quota is 5 and the read share is 10, so a reclaim may evict 5 write or 5 x 10 = 50
    // read capabilities: 60 - 50 leaves 10, and 7 - 5 leaves 2.
    struct row {
        orv_uint32_t actions;
        int made;
        int want_left;
    } rows[] = {{0x1, 60, 10}, {kWriteActions, 7, 2}};
    /* The eviction counts live as long as the process, past a restart of
     * the layer: counted here from zero. */
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    orv_fs_client_cap_memory.rcaps_evicted = orv_fs_client_cap_memory.wcaps_evicted = 0;
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
    for (const row &w : rows) {
        for (int i = 0; i < w.made; i++) {
            orv_fs_client_cap_t *c = new_cap(node, w.actions);
            // Only idle records can be evicted, so each is unlocked and its count zeroed.
            c->flags &= ~ORV_FS_CLIENT_CAP_F_WRITE_LOCKED;
            c->refcnt = 0;
        }
        EXPECT_EQ(ORV_OK, orv_fs_client_cap_memory_reclaim());
        EXPECT_EQ((int)outstanding(), w.want_left) << w.actions;
        // Clears what the reclaim left, so the next row counts from zero. These frees are not
        // evictions, as the totals of exactly 50 and 5 show.
        orv_fs_client_test_free_caps(node);
    }
    EXPECT_EQ(orv_fs_client_cap_memory.rcaps_evicted, 50u);
    EXPECT_EQ(orv_fs_client_cap_memory.wcaps_evicted, 5u);
    /* Below one record's size the write quota is 0: nothing goes. */
    orv_fs_client_cap_memory_set_cache_evict_proportions(10, 10);
    orv_fs_client_cap_t *c = new_cap(node, 0x1);
    c->flags &= ~ORV_FS_CLIENT_CAP_F_WRITE_LOCKED;
    c->refcnt = 0;
    EXPECT_EQ(ORV_OK, orv_fs_client_cap_memory_reclaim());
    EXPECT_EQ(outstanding(), 1u);
}

/* A reclaim's record gives its write quota, the write and read
 * capabilities it evicted and its status, each a value of its own. */
TEST_F(CapLock, AReclaimIsTracedWithItsQuotaCountsAndStatus)
{
    constexpr orv_uint32_t kTrace = 55;
    ASSERT_EQ(ORV_OK, orv_fs_client_trace_init());
    ASSERT_TRUE(orv_fs_client_test_trace_start(kTrace));
    // Sets all 64 bits of the first word, so the reclaim's trace set is on, whichever of those
    // bits it has.
    orv_fs_client_trace_ctrl.tmc_sets.words[0] = ~0ull;
    for (int i = 0; i < 60; i++) {
        orv_fs_client_cap_t *c = new_cap(node, 0x1);
        c->flags &= ~ORV_FS_CLIENT_CAP_F_WRITE_LOCKED;
        c->refcnt = 0;
    }
    EXPECT_EQ(ORV_OK, orv_fs_client_cap_memory_reclaim());
    // The records are copied out before the trace is stopped and shut down, so the loop below
    // works on its own data.
    std::vector<orv_fs_client_trace_record_t> recs = orv_fs_client_test_trace_records(kTrace);
    orv_fs_client_test_trace_stop(kTrace);
    orv_fs_client_trace_shutdown();
    orv_fs_client_test_free_caps(node);
    size_t found = 0;
    for (const orv_fs_client_trace_record_t &r : recs) {
        if (r.msg != ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__RECLAIM)
            continue;
        found++;
        EXPECT_EQ((orv_uint32_t)ORV_FS_CLIENT_TRACE_TYPE__DATA_32, (orv_uint32_t)r.type);
        /* quota 5, no write capability, 50 reads, success */
        EXPECT_EQ(5u, r.u.data_32.extra_uint32_1);
        EXPECT_EQ(0u, r.u.data_32.extra_uint32_2);
        EXPECT_EQ(50u, r.u.data_32.extra_uint32_3);
        EXPECT_EQ(0u, r.u.data_32.extra_uint32_4);
    }
    // Keeps the loop from passing on nothing: with no reclaim record found, none of the field
    // checks would have run.
    EXPECT_EQ(1u, found);
}

TEST_F(CapLock, OnlyProportionsFromOneToTwentyChangeTheReadShare)
{
    // The rows build on each other. The share starts at 10, and 0 and 21 fall just outside the
    // range and leave it there; 7 and 20 are taken. The evict proportion changes in every row,
    // even when the share is refused.
    struct row {
        orv_int64_t evict, share;
        orv_int64_t want_share;
    } rows[] = {{1000, 0, 10}, {2000, 21, 10}, {3000, 7, 7}, {4000, 20, 20}};
    for (const row &w : rows) {
        orv_fs_client_cap_memory_set_cache_evict_proportions(w.evict, w.share);
        EXPECT_EQ(orv_fs_client_cap_memory.evict_proportion, w.evict);
        EXPECT_EQ(orv_fs_client_cap_memory.rcap_wcap_evict_proportion, w.want_share);
    }
}

TEST_F(CapLock, TheStopReportsACapabilityNeverReleased)
{
    // In this style the child process runs the test binary afresh instead of just forking, which
    // matters because the fixture may have threads running. The leaked capability and the
    // shortened wait stay in that child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            orv_fs_client_cap_stop_wait_ms = 1;
            (void)new_cap(node, 0x1);
            orv_fs_client_cap_shutdown();
        },
        "orv_fs_client_cap_memory.used == 0");
}

/* Fetch, lock, deprecate, expire and release from eight threads over a
 * few ranges: every capability is freed once and the memory comes back. */
TEST_F(CapLock, StressEightThreadsFetchLockDeprecateExpireAndRelease)
{
    // A reply delay of 1 ms keeps end writes and fetches in flight long enough for the threads to
    // meet them half done. It is set before the threads start.
    capmgr::default_delay_ms = 1;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&, t] {
            // Each thread has its own fixed seed, so its sequence of operations is the same in
            // every run and only the interleaving differs.
            unsigned seed = 7919u * (unsigned)(t + 1);
            for (int i = 0; i < 150; i++) {
                seed = seed * 1103515245u + 12345u;
                // The choice is taken from the higher bits, because the low bits of such a
                // generator repeat after short cycles. Values 0 and 1 both write, so a third of
                // the rounds do.
                const unsigned what = (seed >> 16) % 6;
                // Gives the offsets 0, 1 MiB or 2 MiB. Eight threads on three ranges are bound to
                // share capabilities.
                const orv_uint64_t range = ((seed >> 8) % 3) << 20;
                if (what <= 1) {
                    orv_fs_client_cap_t *cap = nullptr;
                    orv_status_t rc = orv_fs_client_cap_fetch__get_write_cap(node, nullptr, 0, range, 4096, nullptr,
                                                                              nullptr, &cap);
                    if (rc != ORV_OK || cap == nullptr) {
                        failures++;
                        continue;
                    }
                    // Passing no grant proc means that a lock not available at once is simply
                    // skipped. The lock is released only after ORV_OK, so the holder count stays
                    // balanced.
                    if (orv_fs_client_cap_lock_get(cap, ORV_FS_CLIENT_CAP_LOCK_SHARED, nullptr, nullptr, nullptr) ==
                        ORV_OK)
                        orv_fs_client_cap_lock_release(cap, ORV_FS_CLIENT_CAP_LOCK_SHARED);
                    orv_fs_client_cap_used(cap);
                    // Value 1 retires the capability and 0 leaves it cached, so later rounds meet
                    // both fresh and reused ones.
                    orv_fs_client_cap_release(cap, what == 1 ? (orv_uint32_t)ORV_FS_CLIENT_CAP_RELEASE_RETIRE_WCAP : 0u);
                } else if (what == 2) {
                    orv_fs_client_cap_request_t r{};
                    r.action_mask = 0x1;
                    orv_fs_client_cap_fetch_res_t res{};
                    if (_orv_fs_client_cap_fetch(node, nullptr, ORV_FS_CLIENT_CAP_FETCH_LOOKUP, &r, nullptr, &res,
                                                 nullptr, nullptr, nullptr) == ORV_OK &&
                        res.cap != nullptr)
                        orv_fs_client_cap_release(res.cap, 0);
                } else if (what == 3) {
                    (void)orv_fs_client_cap_deprecate_caps_on_orvnode(
                        node, nullptr, ORV_FS_CLIENT_CAP_DEPRECATE_RCAPS | ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS, nullptr,
                        nullptr, nullptr);
                } else if (what == 4) {
                    (void)orv_fs_client_cap_deprecate_caps_on_orvnode(
                        node, nullptr, ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS | ORV_FS_CLIENT_CAP_DEPRECATE_BACKGROUND,
                        nullptr, nullptr, nullptr);
                } else {
                    // 4000 seconds is beyond the manager's 3600, so cached capabilities expire
                    // while other threads fetch and release. Adding i moves the wheel on from
                    // round to round.
                    run_wheel_at(now_sec() + 4000 + i);
                }
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    /* Let background end writes and their wakeups finish. */
    for (int i = 0; i < 5000 && orv_fs_client_fm_inflight_sum() != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The in-flight count drops before the wake-ups it causes are done, so they get a moment more
    // before the shutdown checks that everything came back.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    orv_fs_client_cap_shutdown(); /* scrubs the rest: asserts every record and byte came back */
    EXPECT_EQ(outstanding(), 0u);
    EXPECT_EQ(orv_fs_client_cap_memory.used, 0);
    ASSERT_EQ(ORV_OK, orv_fs_client_cap_init()); /* for TearDown's stop */
}

} // namespace orv_fs_client_cap_lock_test
