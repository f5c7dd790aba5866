/* Background file calls: the holder's queue, timeouts and the korvfs_BGS
 * threads, on the timeout engine driven by a hand-moved clock. Each call's
 * test worker is steered by the Call record passed as its first argument:
 * it waits for its gate, then reports what the protocol let it do. */
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_sys_thread.h"
#include "common/orv_timeout.h"
#include "common/orv_timeout_clock.h"
#include "fs/client/linux/orv_kernel_fs_client_bg_holder.h"
#include "fs/client/orv_fs_client_errno.h"
#include "tests/fs/client/linux/orv_kernel_fs_client_glue_test_util.h"
#include "tests/support/orv_test_thread.h"

namespace orv_kernel_fs_client_bg_syscall_test {

// For states that other threads reach in their own time. The result must be checked, because
// running into the limit gives false and does not stop the test.
bool eventually(const std::function<bool()> &pred) { return orv_test_wait_until(pred, 30); }

// Atomic because the timeout engine's thread reads it while a test, or the stress test's clock
// thread, moves it.
std::atomic<orv_uint64_t> clock_ns{4000000ull * 1000000000ull};
void test_clock(orv_timespec_t *ts)
{
    // Loaded once, so that seconds and nanoseconds belong to the same moment.
    orv_uint64_t ns = clock_ns.load();
    ts->ts_sec = (orv_timespec_sec_t)(ns / 1000000000ull);
    ts->ts_nsec = (orv_timespec_nsec_t)(ns % 1000000000ull);
}

/* One call's steering and what its worker saw. */
struct Call {
    std::mutex m;
    std::condition_variable cv;
    bool attach = true;   /* the read worker may attach its request */
    bool go = false;      /* the worker may finish */
    bool hold_after = false; /* after the transition, wait for go2 */
    bool go2 = false;
    // Polled by the test thread while the worker runs, hence atomic.
    std::atomic<bool> entered{false}, started{false}, transitioned{false}, finished{false};
    // Plain fields. A test reads them only after it has seen a flag that work sets later, or after
    // the call has come back.
    bool in_time = false, wrote = false;
    std::string comm;
    orv_fs_client_bg_holder_t *holder = nullptr;
    long result = 0;
    // The request a read worker attaches to its holder. It lives inside the Call, so the Call has
    // to outlast the worker's use of it.
    orv_fs_client_packed_args_t pa{};
    std::vector<int> *order = nullptr;
    std::mutex *order_m = nullptr;
    int id = 0;

    Call() { EXPECT_EQ(_orv_mutex_init(&pa.lock, "&local_args->lock", ORV_FALSE, 0, ORV_FILE_LINE), ORV_OK); }
    ~Call() { _orv_mutex_destroy(&pa.lock, "&local_args->lock", ORV_FILE_LINE); }
    // The flag changes under the mutex, so a worker between its check and its sleep cannot miss
    // the notification. A gate stays open, so it may be opened before the worker gets there.
    void open_gate(bool &g)
    {
        std::lock_guard<std::mutex> l(m);
        g = true;
        cv.notify_all();
    }
    void wait_gate(bool &g)
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return g; });
    }
};

/* The common shape of the test workers: write stands for the copy into
 * the caller's memory. */
template <typename Write> long work(Call *c, orv_fs_client_bg_holder_t *h, Write write)
{
    c->holder = h;
    c->comm = current->comm;
    if (c->order != nullptr) {
        // Workers of different files run at once and share the vector.
        std::lock_guard<std::mutex> l(*c->order_m);
        c->order->push_back(c->id);
    }
    // Set after comm and order are written, so a test that has seen started may read comm.
    c->started = true;
    c->wait_gate(c->go);
    // False if the timeout came first. From a true result on, a later timeout no longer changes
    // what the caller gets.
    c->in_time = orv_fs_client_bg_syscall_transition_to_almost_done(h);
    c->transitioned = true;
    if (c->hold_after)
        c->wait_gate(c->go2);
    // The caller's memory may be written only between begin and end, and only by a worker that was
    // in time. After a timeout the caller has returned and its buffer may be gone.
    if (c->in_time && orv_fs_client_bg_syscall_critical_section_begin(h)) {
        write();
        c->wrote = true;
        orv_fs_client_bg_syscall_critical_section_end(h);
    }
    // Copied out first: once finished is set, work does not touch the Call again.
    long r = c->result;
    c->finished = true;
    return r;
}

// The launcher hands its first argument through untouched, so the mount pointer is really the
// Call. 4242 is a recognisable size that reaches the caller only through the critical section.
int getattr_worker(struct vfsmount *mnt, struct dentry *, struct kstat *st, orv_fs_client_bg_holder_t *h)
{
    return (int)work(reinterpret_cast<Call *>(mnt), h, [&] { st->size = 4242; });
}
long open_worker(struct inode *inode, struct file *, orv_fs_client_bg_holder_t *h)
{
    return work(reinterpret_cast<Call *>(inode), h, [] {});
}
long read_worker(struct file *file, char *buf, const struct iovec *, size_t count, loff_t *pos,
                 orv_fs_client_bg_holder_t *h)
{
    auto *c = reinterpret_cast<Call *>(file);
    // Reported before the request is attached, which lets a test run the timeout out between the
    // two.
    c->entered = true;
    c->wait_gate(c->attach);
    orv_fs_client_bg_holder_attach_packed_args(h, &c->pa);
    long r = work(c, h, [&] {
        // Copies at most four bytes and moves the position in the same critical section, so a late
        // read changes neither.
        memcpy(buf, "data", count < 4 ? count : 4);
        *pos += 4;
    });
    // Detached before the worker returns, since the request belongs to the Call and not to the
    // holder.
    orv_fs_client_bg_holder_attach_packed_args(h, nullptr);
    return r;
}
long release_worker(struct inode *inode, orv_sec_ucreds_t *, orv_fs_client_bg_holder_t *h)
{
    return work(reinterpret_cast<Call *>(inode), h, [] {});
}
int flush_worker(orv_fs_client_cache_orvnode_t *, orv_fs_client_bg_holder_t *) { return 0; }

class BgSyscall : public GlueTest {
protected:
    static constexpr int kTimeout = 10; /* seconds */

    void SetUp() override
    {
        // Taken before the base fixture and the timeout engine start their threads, so the last
        // check in TearDown covers those threads too.
        setup_launched_ = orv_thread_create_launched_count.load();
        setup_exited_ = orv_thread_create_exited_count.load();
        GlueTest::SetUp();
        orv_sim_clock_manual(true, false);
        // Installed before the engine is initialised, so the engine runs on the hand-moved time
        // from its start.
        prev_clock_ = orv_timeout_clock_set(test_clock);
        ASSERT_EQ(orv_timeout_init(), ORV_OK);
        ASSERT_EQ(orv_fs_client_bg_holder_freelist_init(), ORV_OK);
        mp.syscall_timeout = kTimeout;
        saved_workers_ = orv_kernel_fs_client_bg_syscall_workers;
        // Replaces the real workers by position, in the order of the struct's fields. One slot
        // stays null because no test here launches that type, and read_worker fills two slots.
        orv_kernel_fs_client_bg_syscall_workers = {flush_worker,   nullptr,        getattr_worker, open_worker,
                                                   read_worker,    release_worker, read_worker};
        // Taken after the engines are up, so threads_started counts just the threads the test's
        // calls cause.
        outstanding_base_ = orv_freelist_outstanding_at_destroy.load();
        exited_base_ = orv_thread_create_exited_count.load();
        launched_base_ = orv_thread_create_launched_count.load();
    }
    void TearDown() override
    {
        /* Every korvfs_BGS thread has ended (its holder given back). */
        EXPECT_TRUE(eventually([&] { return threads_running() == 0; }));
        orv_kernel_fs_client_bg_syscall_workers = saved_workers_;
        orv_fs_client_bg_holder_freelist_destroy();
        // Reaches zero only if each test has balanced its own init and destroy calls against the
        // one in SetUp.
        EXPECT_EQ(orv_fs_client_bg_holder_freelist_count, 0);
        EXPECT_EQ(orv_freelist_outstanding_at_destroy.load(), outstanding_base_) << "a holder was not given back";
        // The engine is stopped before the clock is given back, so it never runs on two different
        // clocks.
        orv_timeout_shutdown();
        orv_timeout_clock_set(prev_clock_);
        GlueTest::TearDown();
        /* The engines' threads have counted their ends too: the shutdowns
         * return before a thread's last steps, and one counted during the
         * next test would make its count of running threads wrong. */
        EXPECT_TRUE(eventually([&] {
            // A start that failed was counted as launched but can never be counted as ended, so it
            // is taken out.
            return orv_thread_create_launched_count.load() - setup_launched_ - failed_starts_ ==
                   orv_thread_create_exited_count.load() - setup_exited_;
        }));
    }
    /* A regular file of the test mount. */
    orv_fs_client_cache_orvnode_t *file(orv_uint64_t obj)
    {
        orv_fs_client_cache_orvnode_t *n = node(obj, 1, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
        // The call reads its timeout from this mount.
        n->mountpoint = &mp;
        return n;
    }
    orv_uint32_t threads_started() const { return orv_thread_create_launched_count.load() - launched_base_; }
    orv_uint32_t threads_running() const
    {
        // In the test with a failing start, three launches less one failure less two ended threads
        // give 0.
        return threads_started() - failed_starts_ - (orv_thread_create_exited_count.load() - exited_base_);
    }
    static void advance_s(unsigned s)
    {
        // The engine's clock moves before the ticks do, so a sleeper woken by the ticks already
        // reads the new time. Ten seconds add 10,000,000,000 ns and 10 * HZ ticks.
        clock_ns += (orv_uint64_t)s * 1000000000ull;
        orv_sim_clock_advance((unsigned long)s * HZ);
    }
    // The running call counts as well: 2 means one at the head and one waiting behind it. A file
    // without a list has none queued.
    static orv_uint32_t queued(orv_fs_client_cache_orvnode_t *n)
    {
        orv_mutex_lock(&orv_fs_client_bg_holder_lock);
        orv_uint32_t k = n->sys_specific.bg_holders != nullptr
                             ? orv_list_dl_count_elements(n->sys_specific.bg_holders)
                             : 0;
        orv_mutex_unlock(&orv_fs_client_bg_holder_lock);
        return k;
    }

    /* A launch on its own thread (it blocks); the result in *out. */
    struct Launch {
        // result and launched are filled by the thread t and read after it is joined. The thread
        // keeps a reference to the Launch, so the record must stay in place until then.
        std::thread t;
        std::atomic<bool> done{false};
        long result = 0;
        orv_bool_t launched = ORV_FALSE;
    };
    void launch(Launch &l, orv_fs_client_cache_orvnode_t *n, orv_uint32_t type, Call *c, void *arg1 = nullptr,
                void *arg2 = nullptr, size_t count = 0, loff_t *pos = nullptr)
    {
        // The arguments are captured by value, but what they point to, such as buffer, position
        // and Call, stays the test's and must live on.
        l.t = std::thread([=, &l] {
            l.result = orv_kernel_fs_client_bg_syscall_launch(n, type, &l.launched, c, arg1, arg2, count, pos);
            l.done = true;
        });
    }

    orv_kernel_fs_client_bg_syscall_workers_t saved_workers_{};
    orv_timeout_clock_proc_t prev_clock_ = nullptr;
    orv_uint32_t exited_base_ = 0, launched_base_ = 0, setup_exited_ = 0, setup_launched_ = 0;
    orv_uint64_t outstanding_base_ = 0;
    orv_uint32_t failed_starts_ = 0; /* counted as launched, never run */
};

TEST_F(BgSyscall, ANullHolderRunsInTheCallersThreadAndLetsTheWorkerDoEverything)
{
    auto *n = file(10);
    // With a timeout of zero the call gets no holder and no thread.
    mp.syscall_timeout = 0;
    Call c;
    // Opened beforehand, because the worker runs in this very thread and nobody else could open
    // the gate.
    c.go = true;
    c.result = 0;
    struct kstat st{};
    // Starts true, so the false checked below must have been stored by the call.
    orv_bool_t launched = ORV_TRUE;
    EXPECT_EQ(orv_kernel_fs_client_bg_syscall_call(n, ORV_FS_CLIENT_BG_SYSCALL_TYPE__GETATTR, &launched, &c,
                                                   nullptr, &st, 0, nullptr),
              0);
    EXPECT_FALSE(launched);
    EXPECT_EQ(c.holder, nullptr);
    EXPECT_EQ(c.comm, std::string(current->comm));
    EXPECT_TRUE(c.in_time);
    EXPECT_EQ(st.size, 4242);
    EXPECT_EQ(threads_started(), 0u);
    EXPECT_EQ(n->sys_specific.bg_holders, nullptr);

    orv_fs_client_packed_args_t pa{};
    // Stale values: attaching with a null holder must reset both fields, not just leave them
    // alone.
    ORV_FS_CLIENT_PACKED_ARGS_BG_TIMED_OUT(&pa) = 7;
    ORV_FS_CLIENT_PACKED_ARGS_BG_BACKGROUND(&pa) = 7;
    orv_fs_client_bg_holder_attach_packed_args(nullptr, &pa);
    EXPECT_EQ(ORV_FS_CLIENT_PACKED_ARGS_BG_TIMED_OUT(&pa), 0u);
    EXPECT_EQ(ORV_FS_CLIENT_PACKED_ARGS_BG_BACKGROUND(&pa), 0u);
    EXPECT_TRUE(orv_fs_client_bg_syscall_critical_section_begin(nullptr));
    orv_fs_client_bg_syscall_critical_section_end(nullptr);
}

TEST_F(BgSyscall, AStatBehindAHungReadTimesOutUnrunWhileTheReadKeepsTheQueue)
{
    auto *n = file(11);
    Call read, stat;
    read.result = 4;
    // The stat could finish at once if it ever ran, so started staying false proves that it never
    // got its turn.
    stat.go = true;
    char buf[8] = "xxxxxxx";
    loff_t pos = 0;
    Launch r, s;
    launch(r, n, ORV_FS_CLIENT_BG_SYSCALL_TYPE__READ, &read, buf, nullptr, 4, &pos);
    ASSERT_TRUE(eventually([&] { return read.started.load(); }));
    EXPECT_EQ(read.comm, "korvfs_BGS");
    EXPECT_EQ(ORV_FS_CLIENT_PACKED_ARGS_BG_BACKGROUND(&read.pa), 1u);
    struct kstat st{};
    launch(s, n, ORV_FS_CLIENT_BG_SYSCALL_TYPE__GETATTR, &stat, nullptr, &st);
    // Both calls must be queued before the clock moves. A stat launched later would count its ten
    // seconds from the new time and never time out.
    ASSERT_TRUE(eventually([&] { return queued(n) == 2; }));

    advance_s(kTimeout);
    r.t.join();
    s.t.join();
    // The two timeouts differ: the read had started and reports launched with -EIO, while the stat
    // was still waiting and reports -EACCES and not launched.
    EXPECT_EQ(r.result, -EIO);
    EXPECT_TRUE(r.launched);
    EXPECT_EQ(s.result, -EACCES);
    EXPECT_FALSE(s.launched);
    EXPECT_FALSE(stat.started);
    EXPECT_EQ(ORV_FS_CLIENT_PACKED_ARGS_BG_TIMED_OUT(&read.pa), 1u);
    /* The hung read's thread still holds the file's queue. */
    EXPECT_EQ(queued(n), 1u);

    // The worker now wakes up after its caller has left. The transition refuses it, so buffer and
    // position stay as they were.
    read.open_gate(read.go);
    ASSERT_TRUE(eventually([&] { return read.finished.load(); }));
    EXPECT_FALSE(read.in_time);
    EXPECT_FALSE(read.wrote);
    EXPECT_STREQ(buf, "xxxxxxx");
    EXPECT_EQ(pos, 0);
    // Only the end of the late worker frees the file's queue for later calls.
    EXPECT_TRUE(eventually([&] { return queued(n) == 0; }));
}

TEST_F(BgSyscall, ARequestAttachedAfterItsTimeoutIsMarkedTimedOut)
{
    auto *n = file(20);
    Call read;
    // Keeps the worker before its attach, so at the timeout the holder has no request to mark.
    read.attach = false;
    read.go = true;
    char buf[8] = "xxxxxxx";
    loff_t pos = 0;
    Launch r;
    launch(r, n, ORV_FS_CLIENT_BG_SYSCALL_TYPE__READ, &read, buf, nullptr, 4, &pos);
    ASSERT_TRUE(eventually([&] { return read.entered.load(); }));
    advance_s(kTimeout);
    r.t.join();
    EXPECT_EQ(r.result, -EIO);
    // The attach itself now has to pass the holder's timed-out state on to the request.
    read.open_gate(read.attach);
    ASSERT_TRUE(eventually([&] { return read.finished.load(); }));
    EXPECT_EQ(ORV_FS_CLIENT_PACKED_ARGS_BG_TIMED_OUT(&read.pa), 1u);
    EXPECT_EQ(ORV_FS_CLIENT_PACKED_ARGS_BG_BACKGROUND(&read.pa), 1u);
    EXPECT_FALSE(read.wrote);
    EXPECT_STREQ(buf, "xxxxxxx");
}

TEST_F(BgSyscall, AReadInTimeCopiesAndReturnsItsResult)
{
    auto *n = file(12);
    Call read;
    read.result = 4;
    read.go = true;
    char buf[8] = "xxxxxxx";
    loff_t pos = 0;
    orv_bool_t launched = ORV_FALSE;
    EXPECT_EQ(orv_kernel_fs_client_bg_syscall_call(n, ORV_FS_CLIENT_BG_SYSCALL_TYPE__READ, &launched, &read, buf,
                                                   nullptr, 4, &pos),
              4);
    EXPECT_TRUE(launched);
    // Four of the seven x are replaced, and the position moves from 0 to 4 along with them.
    EXPECT_STREQ(buf, "dataxxx");
    EXPECT_EQ(pos, 4);
    EXPECT_EQ(ORV_FS_CLIENT_PACKED_ARGS_BG_TIMED_OUT(&read.pa), 0u);
}

TEST_F(BgSyscall, ATimedOutReleaseStillReleases)
{
    auto *n = file(13);
    Call rel;
    rel.result = 0;
    Launch l;
    launch(l, n, ORV_FS_CLIENT_BG_SYSCALL_TYPE__RELEASE, &rel);
    ASSERT_TRUE(eventually([&] { return rel.started.load(); }));
    advance_s(kTimeout);
    l.t.join();
    EXPECT_EQ(l.result, -EIO);
    // The caller already has its -EIO, yet the worker must still run to its end, or the file would
    // never be released.
    rel.open_gate(rel.go);
    EXPECT_TRUE(eventually([&] { return rel.finished.load(); }));
}

TEST_F(BgSyscall, AReleaseTimedOutInTheQueueStillReleasesInItsTurn)
{
    auto *n = file(19);
    Call open, rel;
    open.result = 0;
    rel.go = true;
    Launch lo, lr;
    launch(lo, n, ORV_FS_CLIENT_BG_SYSCALL_TYPE__OPEN, &open);
    ASSERT_TRUE(eventually([&] { return open.started.load(); }));
    launch(lr, n, ORV_FS_CLIENT_BG_SYSCALL_TYPE__RELEASE, &rel);
    ASSERT_TRUE(eventually([&] { return queued(n) == 2; }));
    advance_s(kTimeout);
    lo.t.join();
    lr.t.join();
    // An open reports -EACCES on timeout although its worker had started, so the error is not
    // simply a matter of having run.
    EXPECT_EQ(lo.result, -EACCES);
    EXPECT_EQ(lr.result, -EIO);
    // Unlike a stat that times out in the queue, the release counts as launched, because it will
    // still run.
    EXPECT_TRUE(lr.launched);
    /* Not before the hung open has left the queue. */
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(rel.started);
    open.open_gate(open.go);
    ASSERT_TRUE(eventually([&] { return rel.finished.load(); }));
    // The release runs in its turn but learns that it is late.
    EXPECT_FALSE(rel.in_time);
    EXPECT_TRUE(eventually([&] { return queued(n) == 0; }));
}

TEST_F(BgSyscall, ATimeoutAfterAlmostDoneDeliversTheWorkersResult)
{
    auto *n = file(14);
    Call stat;
    stat.go = true;
    // Stops the worker between the transition and its copy, which is the window this test is
    // about.
    stat.hold_after = true;
    stat.result = 0;
    struct kstat st{};
    Launch l;
    launch(l, n, ORV_FS_CLIENT_BG_SYSCALL_TYPE__GETATTR, &stat, nullptr, &st);
    ASSERT_TRUE(eventually([&] { return stat.transitioned.load(); }));
    advance_s(kTimeout + 5);
    /* Let the timeout run (it changes nothing) before the worker goes on. */
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The caller goes on waiting for the worker, although 15 seconds have passed on a timeout of
    // 10.
    EXPECT_FALSE(l.done);
    stat.open_gate(stat.go2);
    l.t.join();
    EXPECT_EQ(l.result, 0);
    EXPECT_TRUE(stat.in_time);
    EXPECT_EQ(st.size, 4242);
}

TEST_F(BgSyscall, OneFilesCallsRunInOrderTwoFilesAtOnce)
{
    auto *a = file(15);
    auto *b = file(16);
    std::vector<int> order;
    std::mutex order_m;
    Call c[3];
    for (int i = 0; i < 3; i++) {
        c[i].id = i;
        c[i].order = &order;
        c[i].order_m = &order_m;
        c[i].result = 10 + i;
    }
    Launch l[3];
    launch(l[0], a, ORV_FS_CLIENT_BG_SYSCALL_TYPE__OPEN, &c[0]);
    // Waiting for the first to start before launching the second fixes their order in the queue.
    ASSERT_TRUE(eventually([&] { return c[0].started.load(); }));
    launch(l[1], a, ORV_FS_CLIENT_BG_SYSCALL_TYPE__OPEN, &c[1]);
    ASSERT_TRUE(eventually([&] { return queued(a) == 2; }));
    /* Another file's call runs while the first file's head is held. */
    c[2].go = true;
    launch(l[2], b, ORV_FS_CLIENT_BG_SYSCALL_TYPE__OPEN, &c[2]);
    l[2].t.join();
    EXPECT_EQ(l[2].result, 12);
    EXPECT_FALSE(c[1].started);
    // The second call's gate opens before the first's, so the order seen below comes from the
    // queue and not from the gates.
    c[1].open_gate(c[1].go);
    c[0].open_gate(c[0].go);
    l[0].t.join();
    l[1].t.join();
    EXPECT_EQ(l[0].result, 10);
    EXPECT_EQ(l[1].result, 11);
    // Call 2 sits in the middle because the other file's queue was free while call 0 still held
    // the first one.
    EXPECT_EQ(order, (std::vector<int>{0, 2, 1}));
}

TEST_F(BgSyscall, NoHolderFailsWithOutOfMemoryAndQueuesNothing)
{
    auto *n = file(17);
    // Gives up the only use of the freelist, so that no holder can be had. The init at the end of
    // the test takes it back for TearDown.
    orv_fs_client_bg_holder_freelist_destroy();
    ASSERT_EQ(orv_fs_client_bg_holder_freelist, nullptr);
    Call c;
    c.go = true;
    orv_bool_t launched = ORV_TRUE;
    EXPECT_EQ(orv_kernel_fs_client_bg_syscall_launch(n, ORV_FS_CLIENT_BG_SYSCALL_TYPE__OPEN, &launched, &c,
                                                     nullptr, nullptr, 0, nullptr),
              -(long)orv_sys_fs_client_errno_convert_rc(ORV_E_NOMEM, ORV_FILE_LINE));
    EXPECT_FALSE(launched);
    EXPECT_FALSE(c.started);
    // No list is left behind on the file either.
    EXPECT_EQ(n->sys_specific.bg_holders, nullptr);
    ASSERT_EQ(orv_fs_client_bg_holder_freelist_init(), ORV_OK);
}

TEST_F(BgSyscall, AThreadThatCannotStartCancelsItsTimeoutAndPassesTheQueueOn)
{
    auto *n = file(18);
    Call first, second, third;
    first.result = 1;
    second.go = third.go = true;
    third.result = 3;
    Launch l1, l2;
    launch(l1, n, ORV_FS_CLIENT_BG_SYSCALL_TYPE__OPEN, &first);
    ASSERT_TRUE(eventually([&] { return first.started.load(); }));
    launch(l2, n, ORV_FS_CLIENT_BG_SYSCALL_TYPE__OPEN, &second);
    ASSERT_TRUE(eventually([&] { return queued(n) == 2; }));
    // Set once the first worker is running and the second call is queued. The thread for a queued
    // call is started when its turn comes, so this failure hits the second one.
    orv_sim_kernel_thread_fail({-EPERM});
    failed_starts_ = 1;
    first.open_gate(first.go);
    l1.t.join();
    l2.t.join();
    EXPECT_EQ(l1.result, 1);
    // The caller gets the general system error, converted, and not the -EPERM of the failed start.
    EXPECT_EQ(l2.result, -(long)orv_sys_fs_client_errno_convert_rc(ORV_E_SYSTEM, ORV_FILE_LINE));
    EXPECT_FALSE(l2.launched);
    EXPECT_FALSE(second.started);
    EXPECT_TRUE(eventually([&] { return queued(n) == 0; }));
    /* Its timeout is gone with it: nothing fires on the freed holder. */
    advance_s(kTimeout * 2);
    orv_bool_t launched = ORV_FALSE;
    // Only one failure was set up, so this start succeeds and shows that the queue still works.
    EXPECT_EQ(orv_kernel_fs_client_bg_syscall_launch(n, ORV_FS_CLIENT_BG_SYSCALL_TYPE__OPEN, &launched, &third,
                                                     nullptr, nullptr, 0, nullptr),
              3);
    EXPECT_TRUE(launched);
}

TEST_F(BgSyscall, TwoMountsMakeTheFreelistOnceAndTheSecondDestroyFreesIt)
{
    orv_freelist_t *made = orv_fs_client_bg_holder_freelist;
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(orv_fs_client_bg_holder_freelist_init(), ORV_OK);
    EXPECT_EQ(orv_fs_client_bg_holder_freelist, made);
    // One use from SetUp and one from this test share the same list; the first destroy only lowers
    // the count.
    EXPECT_EQ(orv_fs_client_bg_holder_freelist_count, 2);
    orv_fs_client_bg_holder_freelist_destroy();
    EXPECT_EQ(orv_fs_client_bg_holder_freelist, made);
    orv_fs_client_bg_holder_freelist_destroy();
    EXPECT_EQ(orv_fs_client_bg_holder_freelist, nullptr);
    EXPECT_EQ(orv_fs_client_bg_holder_freelist_count, 0);
    // Restores the single use that TearDown will destroy.
    ASSERT_EQ(orv_fs_client_bg_holder_freelist_init(), ORV_OK);
}

/* Calls on a few files whose workers end just before, at and after their
 * timeouts, while other threads init and destroy the freelist as mounts
 * come and go. ASan catches a holder touched after it went back. */
TEST_F(BgSyscall, StressCallsRacingTheirTimeoutsAndConcurrentMounts)
{
    // Nine calls a round, three on each file. The index modulo 3 decides when a worker may finish:
    // at once, during the clock's move, or after it.
    constexpr int kFiles = 3, kPerFile = 3, kRounds = 20;
    orv_fs_client_cache_orvnode_t *files[kFiles];
    for (int f = 0; f < kFiles; f++)
        files[f] = file(100 + f);
    std::atomic<bool> stop{false};
    std::thread mounts([&] {
        while (!stop) {
            EXPECT_EQ(orv_fs_client_bg_holder_freelist_init(), ORV_OK);
            std::this_thread::yield();
            orv_fs_client_bg_holder_freelist_destroy();
        }
    });
    for (int round = 0; round < kRounds; round++) {
        Call calls[kFiles * kPerFile];
        Launch l[kFiles * kPerFile];
        char bufs[kFiles * kPerFile][8] = {};
        loff_t pos[kFiles * kPerFile] = {};
        for (int i = 0; i < kFiles * kPerFile; i++) {
            calls[i].result = 4;
            calls[i].go = (i % 3 == 0); /* some finish at once */
            // Calls 3 and 7 are releases, the other seven are reads.
            if (i % 4 == 3)
                launch(l[i], files[i / kPerFile], ORV_FS_CLIENT_BG_SYSCALL_TYPE__RELEASE, &calls[i]);
            else
                launch(l[i], files[i / kPerFile], ORV_FS_CLIENT_BG_SYSCALL_TYPE__READ, &calls[i], bufs[i], nullptr,
                       4, &pos[i]);
        }
        // Queued and returned calls together have to reach nine before the clock moves.
        ASSERT_TRUE(eventually([&] {
            orv_uint32_t k = 0;
            for (auto *f : files)
                k += queued(f);
            int done = 0;
            for (auto &x : l)
                done += x.done ? 1 : 0;
            return k + (orv_uint32_t)done >= (orv_uint32_t)(kFiles * kPerFile);
        }));
        /* The clock and the workers race: some end before, some at, some
         * after their timeouts. */
        std::thread clock([&] { advance_s(kTimeout); });
        // Workers 1, 4 and 7 are let go while the clock thread is moving the time, so either side
        // may win.
        for (int i = 0; i < kFiles * kPerFile; i++)
            if (i % 3 == 1)
                calls[i].open_gate(calls[i].go);
        clock.join();
        // The clock has moved by now, so workers 2, 5 and 8 are let go only after it.
        for (int i = 0; i < kFiles * kPerFile; i++)
            if (i % 3 == 2)
                calls[i].open_gate(calls[i].go);
        for (int i = 0; i < kFiles * kPerFile; i++) {
            l[i].t.join();
            // Whichever side wins, only two outcomes are allowed: the worker's 4 or the timeout's
            // -EIO.
            EXPECT_TRUE(l[i].result == 4 || l[i].result == -EIO) << l[i].result;
            // A read that reports success must have copied its data. Releases return 4 too but
            // have no buffer to check.
            if (l[i].result == 4 && i % 4 != 3) {
                EXPECT_EQ(memcmp(bufs[i], "data", 4), 0);
            }
        }
        /* The round's workers are gone before their Call records go. */
        ASSERT_TRUE(eventually([&] {
            for (auto *f : files)
                if (queued(f) != 0)
                    return false;
            return threads_running() == 0;
        }));
        // Visits 3 and 7, the releases. They must have run even if their callers were told -EIO.
        for (int i = 3; i < kFiles * kPerFile; i += 4)
            EXPECT_TRUE(calls[i].finished) << "a release was lost";
        /* Our mount goes and comes back: when it was the last, the round's
         * holders are freed for real and a late touch is a use after free. */
        orv_fs_client_bg_holder_freelist_destroy();
        ASSERT_EQ(orv_fs_client_bg_holder_freelist_init(), ORV_OK);
    }
    // The mount thread is joined before the test ends, so its init and destroy calls are balanced
    // when TearDown checks the count.
    stop = true;
    mounts.join();
}

} // namespace orv_kernel_fs_client_bg_syscall_test
