/* Wait queues (synchronous and asynchronous waiters, types side by side),
 * the exception handler's rollback and log, and the errno conversions and
 * filters. */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "fs/client/orv_fs_client_errno.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_waitq.h"
#include "tests/fs/client/orv_fs_client_test_util.h"

namespace orv_fs_client_waitq_exception_test {

// The holder is initialised after the base fixture and destroyed before it, so it lives wholly
// inside the base's lifetime. The tests compare orv_fs_client_opstats with absolute numbers, which
// needs those counters to be zero when a test starts.
class Waitq : public FsClientTest {
protected:
    orv_fs_client_waitq_holder_t holder;
    void SetUp() override
    {
        FsClientTest::SetUp();
        // A fatal failure here makes gtest skip the test body, so no test runs on a holder that
        // was not initialised; TearDown is still called.
        ASSERT_EQ(orv_fs_client_waitq_holder_init(&holder), ORV_OK);
    }
    void TearDown() override
    {
        orv_fs_client_waitq_holder_destroy(&holder);
        FsClientTest::TearDown();
    }
};

TEST_F(Waitq, ANullHolderIsRefused) { EXPECT_EQ(orv_fs_client_waitq_holder_init(nullptr), 7u); }

TEST_F(Waitq, ASecondSynchronousWaiterReturnsOnlyAfterTheFirstAlerts)
{
    orv_fs_client_waitq_struct_t first, second, other;
    // With a null callback the call is synchronous. Nobody holds this type yet, so it returns at
    // once and first becomes the holder that second has to wait for.
    ASSERT_EQ(orv_fs_client_waitq_start(&holder, ORV_FS_CLIENT_WAITQ_TYPE__COHERENT_GET, &first, nullptr, nullptr,
                                        nullptr, nullptr),
              ORV_OK);
    /* Another type runs beside it. */
    ASSERT_EQ(orv_fs_client_waitq_start(&holder, ORV_FS_CLIENT_WAITQ_TYPE__ATTR_ACQU, &other, nullptr, nullptr,
                                        nullptr, nullptr),
              ORV_OK);
    std::atomic<bool> returned{false};
    std::thread t([&] {
        EXPECT_EQ(orv_fs_client_waitq_start(&holder, ORV_FS_CLIENT_WAITQ_TYPE__COHERENT_GET, &second, nullptr,
                                            nullptr, nullptr, nullptr),
                  ORV_OK);
        returned = true;
    });
    // The slow path counter proves that the second waiter has reached the queue. Without this
    // spin, returned could be false merely because the thread had not run yet, and the check below
    // would show nothing.
    while (__atomic_load_n(&orv_fs_client_opstats.waitq__start_slowpath_sync, __ATOMIC_RELAXED) == 0)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // EXPECT rather than ASSERT while t is running: an early return would destroy a joinable
    // std::thread, which ends the process through std::terminate.
    EXPECT_FALSE(returned.load());
    orv_fs_client_waitq_alert_waiters(&holder, ORV_FS_CLIENT_WAITQ_TYPE__COHERENT_GET, &first);
    t.join();
    EXPECT_TRUE(returned.load());
    // The alerted entry reads 2, while the one just granted still reads 0 because its own alert
    // comes later.
    EXPECT_EQ(first.status, 2u);
    EXPECT_EQ(second.status, 0u);
    // The grant made second the holder of its type, so it needs an alert of its own. The list is
    // empty only after both types have been released.
    orv_fs_client_waitq_alert_waiters(&holder, ORV_FS_CLIENT_WAITQ_TYPE__COHERENT_GET, &second);
    orv_fs_client_waitq_alert_waiters(&holder, ORV_FS_CLIENT_WAITQ_TYPE__ATTR_ACQU, &other);
    EXPECT_EQ(holder.head, nullptr);
    // The two fast starts are first and other. One wakeup is counted over three alerts, since only
    // the first alert had a waiter behind it.
    EXPECT_EQ(orv_fs_client_opstats.waitq__start_fastpath, 2u);
    EXPECT_EQ(orv_fs_client_opstats.waitq__herd_woken_good, 1u);
}

TEST_F(Waitq, AsynchronousWaitersAreGrantedInOrderOnAPoolWorker)
{
    // Written by the callbacks on pool threads and read by the test thread, with m guarding both
    // vectors. It is on the test's stack, so it has to outlive the last callback.
    struct grants {
        std::mutex m;
        std::condition_variable cv;
        std::vector<int> order;
        std::vector<std::thread::id> threads;
    } g;
    // The lambda captures nothing, so it can be passed as a plain function pointer. Its context
    // travels in the two arguments: a1 is the grants struct and a2 is the entry's index stored in
    // a pointer.
    auto cb = [](orv_status_t status, void *a1, void *a2) {
        auto *g = static_cast<grants *>(a1);
        std::lock_guard l(g->m);
        EXPECT_EQ(status, 0u);
        g->order.push_back((int)(intptr_t)a2);
        g->threads.push_back(std::this_thread::get_id());
        g->cv.notify_all();
    };
    orv_fs_client_waitq_struct_t e[3];
    // Entry 0 finds the type free and gets 0 directly. Entries 1 and 2 get 55, meaning that the
    // grant will arrive later through the callback.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(orv_fs_client_waitq_start(&holder, ORV_FS_CLIENT_WAITQ_TYPE__COHERENT_GET, &e[i], nullptr, cb,
                                            &g, (void *)(intptr_t)i),
                  i == 0 ? 0u : 55u);
    // The time limit turns a lost grant into a test failure instead of a hang.
    auto wait_for = [&](size_t n) {
        std::unique_lock l(g.m);
        return g.cv.wait_for(l, std::chrono::seconds(30), [&] { return g.order.size() >= n; });
    };
    for (int i = 0; i < 2; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        {
            // The lock is dropped before the alert below, because the callback takes the same
            // mutex.
            std::lock_guard l(g.m);
            EXPECT_EQ(g.order.size(), (size_t)i); /* nothing granted before its turn */
        }
        orv_fs_client_waitq_alert_waiters(&holder, ORV_FS_CLIENT_WAITQ_TYPE__COHERENT_GET, &e[i]);
        ASSERT_TRUE(wait_for(i + 1));
    }
    orv_fs_client_waitq_alert_waiters(&holder, ORV_FS_CLIENT_WAITQ_TYPE__COHERENT_GET, &e[2]);
    // Index 0 is absent because its start returned 0 and no callback ran for it.
    EXPECT_EQ(g.order, (std::vector<int>{1, 2}));
    for (auto id : g.threads)
        EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(holder.head, nullptr);
    EXPECT_EQ(orv_fs_client_opstats.waitq__start_slowpath_async, 2u);
}

/* ---- the exception handler -------------------------------------------------------- */

using Exception = FsClientTest;

TEST_F(Exception, ARollbackBelowZeroIsRestoredAndLoggedOnceUnlessQuiet)
{
    struct row {
        orv_status_t status;
        orv_int32_t error;
        orv_int32_t rollback, after;
        const char *line; /* expected log text, or null */
    };
    // A negative rollback has 1024 added to it: -1023 becomes 1 and -1024 becomes 0. A value that
    // is already non-negative, as in the last row, stays as it is.
    const row rows[] = {
        {14000, 0, -1023, 1, ", 0x36b0 (fmm: directory is damaged), rollback: 1\n"},
        {0, 0, -1022, 2, ", rollback: 2\n"},
        {0, 17, -1024, 0, ", unknown error:(17), rollback: 0\n"},
        {14000, 5, -1021, 3, ", 0x36b0 (fmm: directory is damaged), unknown error:(5), rollback: 3\n"},
        {6702, 0, -1023, 1, nullptr}, /* quiet */
        {15026, 0, -1023, 1, nullptr},
        {14000, 0, 1, 1, nullptr}, /* expected failure: not logged */
    };
    for (const row &r : rows) {
        orv_fs_client_test_printk_clear();
        orv_int32_t rb = r.rollback;
        orv_fs_client_exception(r.status, r.error, &rb);
        EXPECT_EQ(rb, r.after) << r.status;
        std::string log = orv_fs_client_test_printk_log();
        if (r.line == nullptr) {
            // Quiet rows still have their rollback restored; only the log line is held back.
            EXPECT_EQ(log.find("orvfs exception"), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find("orvfs exception: at "), std::string::npos) << log;
            EXPECT_NE(log.find(r.line), std::string::npos) << log;
        }
    }
}

/* ---- errno conversions and filters -------------------------------------------------- */

TEST(FsClientErrno, ErrnosConvertToStatusesWhateverTheirSign)
{
    struct row {
        orv_int32_t err;
        orv_status_t status;
    };
    // 3, 123 and 200 share the status 6705, while 2 and -2 both give 6702.
    const row rows[] = {{-2, 6702}, {2, 6702}, {200, 6705}, {-200, 6705}, {0, 0},    {12, 5},   {3, 6705},
                        {122, 6769}, {123, 6705}, {36, 6763}, {20, 6720}, {111, 6761}, {-4, 6704}};
    for (const row &r : rows)
        EXPECT_EQ(orv_sys_fs_client_errno_convert_errno(r.err, __FILE__, __LINE__), r.status) << r.err;
}

// This is not the exact inverse of the conversion above: 20 becomes 6720, but 6720 comes back as
// 5. Statuses 6570 and 6721 count as success and give 0.
TEST(FsClientErrno, StatusesConvertBackToErrnos)
{
    struct row {
        orv_status_t status;
        orv_int32_t err;
    };
    const row rows[] = {{0, 0},      {6570, 0},    {6721, 0},    {5, 12},      {36, 5},      {6705, 5},
                        {6611, 37},  {6816, 116},  {6731, 31},   {6701, 1},    {6702, 2},    {6734, 11},
                        {6769, 122}, {6793, 93},   {6763, 36},   {6764, 112},  {6720, 5},    {14001, 5}};
    for (const row &r : rows)
        EXPECT_EQ(orv_sys_fs_client_errno_convert_rc(r.status, __FILE__, __LINE__), r.err) << r.status;
}

TEST(FsClientErrno, TheWriteAndFsyncFiltersReportOnlyTheirErrnos)
{
    for (orv_int32_t e : {0, 4, 5, 6, 9, 11, 13, 22, 27, 28, 29, 32, 34, 100, 101, 104, 105})
        EXPECT_EQ(orv_sys_fs_client_errno_write_filter(e), e);
    for (orv_int32_t e : {2, 1, 12, 116, 200})
        EXPECT_EQ(orv_sys_fs_client_errno_write_filter(e), 5) << e;
    for (orv_int32_t e : {0, 4, 5, 9, 22})
        EXPECT_EQ(orv_sys_fs_client_errno_fsync_filter(e), e);
    // 28, 11 and 13 pass the write filter unchanged but become 5 here, so the two lists are not
    // interchangeable.
    for (orv_int32_t e : {28, 2, 11, 13})
        EXPECT_EQ(orv_sys_fs_client_errno_fsync_filter(e), 5) << e;
}

} // namespace orv_fs_client_waitq_exception_test
