/* Start and stop of the kernel socket layer and of the net layer in the
 * module build: the freelist statistics the socket layer publishes while
 * it runs, and starts that fail at each step (an allocation, a worker or
 * the timer service's thread) and leave nothing behind. */
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_thread_ctxid.h"
#include "common/orv_timeout.h"
#include "debug/orv_debug_data.h"
#include "net/linux/orv_sock_linux_kernel.h"
#include "net/orv_net.h"
#include "net/orv_net_mem.h"
#include "net/orv_sock_sys.h"
#include "tests/common/linux/orv_linux_test_util.h"
#include "tests/support/orv_test_env.h"
#include "tests/support/orv_test_str.h"

namespace {

/* The statistics of a dataset, read through the registry; false when it
 * cannot be read. */
bool read_stats(const char *name, orv_freelist_perf_stats_t *stats, orv_status_t *st)
{
    void *data = nullptr;
    orv_rpc_arrdim_t size = 0;
    *st = orv_debug_data_read(0, name, &data, &size);
    if (*st != ORV_OK)
        return false;
    EXPECT_EQ(size, sizeof(orv_freelist_perf_stats_t_otw_t));
    orv_freelist_perf_stats_t_unmarshall((orv_otw_t *)data, stats);
    orv_free(data, size, ORV_MEM_POOL_ID__ORV_MAIN);
    return true;
}

std::string dataset_list(void)
{
    char *text = nullptr;
    size_t size = 0;
    if (orv_debug_data_list(&text, &size) != ORV_OK)
        return "";
    std::string out(text);
    orv_free(text, size, ORV_MEM_POOL_ID__ORV_MAIN);
    return out;
}

class KernelSockStart : public KernelLayer {
protected:
    /* What a stopped layer, or a start that failed, leaves: nothing of its
     * own running or allocated, and the layers it started stopped again. */
    void expect_stopped(const std::string &what)
    {
        EXPECT_FALSE(orv_sock_linux_kernel_is_initted) << what;
        EXPECT_EQ(orv_sock_junk.ht, nullptr) << what;
        EXPECT_EQ(orv_sock_junk.altq_fl, nullptr) << what;
        EXPECT_EQ(orv_sock_linux_kernel_vec_freelist, nullptr) << what;
        EXPECT_EQ(orv_sock_linux_kernel_sock_freelist, nullptr) << what;
        EXPECT_EQ(orv_sock_junk.flags, 0u) << what;
        EXPECT_EQ(orv_debug_data_check_initted(), debug_before_) << what;
        EXPECT_EQ(orv_thread_ctxid_check_initted(), ctxid_before_) << what;
        EXPECT_EQ(orv_timeout_check_initted(), timeout_before_) << what;
        EXPECT_EQ(orv_sim_kernel.live_caches.load(), caches_before_) << what;
        EXPECT_EQ(orv_test_mem_stats().mem_allocated, mem_before_) << what;
    }
    void SetUp() override { baseline(); }
    /* What the layers around the socket layer hold now. */
    void baseline(void)
    {
        timeout_before_ = orv_timeout_check_initted();
        debug_before_ = orv_debug_data_check_initted();
        ctxid_before_ = orv_thread_ctxid_check_initted();
        caches_before_ = orv_sim_kernel.live_caches.load();
        mem_before_ = orv_test_mem_stats().mem_allocated;
    }
    orv_bool_t timeout_before_ = ORV_FALSE, debug_before_ = ORV_FALSE, ctxid_before_ = ORV_FALSE;
    unsigned caches_before_ = 0;
    orv_int64_t mem_before_ = 0;
};

/* The request and read-scratch freelists are published as datasets under
 * their own names while the layer runs; the record freelist is not. */
TEST_F(KernelSockStart, FreelistStatisticsArePublishedWhileStarted)
{
    orv_freelist_perf_stats_t stats;
    orv_status_t st;
    EXPECT_FALSE(read_stats("orv_sock_junk.altq_fl", &stats, &st));
    EXPECT_EQ(st, ORV_E_NOT_FOUND);

    ASSERT_EQ(orv_sock_sys_init(2), ORV_OK);
    std::string list = dataset_list();
    EXPECT_NE(list.find(" orv_sock_junk.altq_fl\n"), std::string::npos) << list;
    EXPECT_NE(list.find(" orv_sock_linux_kernel_vec_freelist\n"), std::string::npos) << list;
    EXPECT_EQ(list.find("sock_freelist"), std::string::npos) << list;

    ASSERT_TRUE(read_stats("orv_sock_junk.altq_fl", &stats, &st)) << st;
    EXPECT_EQ(stats.item_size, sizeof(orv_sock_alt_dispatch_data_t));
    EXPECT_EQ(stats.max_items_allowed, 100u);

    ASSERT_TRUE(read_stats("orv_sock_linux_kernel_vec_freelist", &stats, &st)) << st;
    EXPECT_EQ(stats.item_size, sizeof(orv_sock_linux_kernel_vec_t));
    EXPECT_EQ(stats.max_items_allowed, 128u);

    orv_sock_sys_shutdown();
    EXPECT_FALSE(read_stats("orv_sock_junk.altq_fl", &stats, &st));
    EXPECT_EQ(st, ORV_E_NOT_FOUND);
    EXPECT_FALSE(read_stats("orv_sock_linux_kernel_vec_freelist", &stats, &st));
    expect_stopped("after a stop");
}

/* Fails each allocation of start() in turn, until a start no longer
 * reaches the failing one (and so must pass); a start that passed is
 * stopped, and check(what) runs after every round. The failed starts. */
template <typename Start, typename Stop, typename Check>
int sweep_allocation_failures(Start start, Stop stop, Check check)
{
    int failed = 0;
    for (unsigned n = 1; n < 2000; n++) {
        orv_status_t st;
        bool reached;
        {
            orv_test_mem_fail_at fail(n);
            st = start();
            reached = fail.calls() >= n;
        }
        if (st == ORV_OK)
            stop();
        else
            failed++;
        check("allocation " + std::to_string(n) + " failed, status " + std::to_string(st));
        if (!reached) {
            EXPECT_EQ(st, ORV_OK);
            return failed;
        }
    }
    ADD_FAILURE() << "no start passed";
    return failed;
}

/* Each allocation of a start fails in turn: every failure is returned and
 * undoes the steps before it; a start whose failed allocation was only a
 * warning (a dataset) runs and stops cleanly. */
TEST_F(KernelSockStart, AStartUnwindsWhenAnAllocationFails)
{
    int failed = sweep_allocation_failures([] { return orv_sock_sys_init(3); }, [] { orv_sock_sys_shutdown(); },
                                           [this](const std::string &what) { expect_stopped(what); });
    EXPECT_GT(failed, 0);
}

/* Each worker fails to start in turn (an error the thread layer does not
 * retry; the timer service runs already, so the workers are the start's
 * only threads): the failure is returned, and a worker failing after
 * others run stops them through the full stop, before any timer exists. */
TEST_F(KernelSockStart, AStartUnwindsWhenAWorkerCannotBeStarted)
{
    ASSERT_EQ(orv_timeout_init(), ORV_OK);
    baseline();
    const orv_uint32_t npool = 3;
    for (size_t started = 0; started <= npool; started++) {
        std::vector<int> script(started, 0);
        script.push_back(-EPERM);
        orv_sim_kernel_thread_fail(script);
        orv_status_t st = orv_sock_sys_init(npool);
        orv_sim_kernel_thread_fail({});
        const std::string what = orv_test_cat(started, " workers started");
        if (started < npool) {
            EXPECT_EQ(st, ORV_E_SYSTEM) << what;
        } else {
            ASSERT_EQ(st, ORV_OK);
            orv_sock_sys_shutdown();
        }
        expect_stopped(what);
    }
    orv_timeout_shutdown();
}

/* The timer service cannot start its thread: the start says so and
 * undoes nothing more. */
TEST_F(KernelSockStart, AStartFailsWhenTheTimerServiceCannotStart)
{
    ASSERT_FALSE(orv_timeout_check_initted());
    orv_sim_kernel_thread_fail({-EPERM});
    orv_status_t st = orv_sock_sys_init(2);
    orv_sim_kernel_thread_fail({});
    EXPECT_EQ(st, ORV_E_SYSTEM);
    EXPECT_NE(orv_sim_printk_log().find("Error initing the timeout\n"), std::string::npos) << orv_sim_printk_log();
    expect_stopped("the timer service failed");
}

/* The net layer's start: each allocation failing in turn leaves the layer
 * stopped with its freelists gone. */
TEST_F(KernelSockStart, TheNetLayerStartUnwindsWhenAnAllocationFails)
{
    int failed = sweep_allocation_failures(
        [] { return orv_net_init(); }, [] { orv_net_shutdown(); },
        [this](const std::string &what) {
            EXPECT_FALSE(orv_net_check_initted()) << what;
            EXPECT_EQ(orv_net_mem_net_addr_freelist, nullptr) << what;
            EXPECT_EQ(orv_net_mem_net_subnet_freelist, nullptr) << what;
            EXPECT_EQ(orv_net_mem_array_hdr_freelist, nullptr) << what;
            EXPECT_FALSE(orv_debug_data_check_initted()) << what;
            EXPECT_EQ(orv_sim_kernel.live_caches.load(), caches_before_) << what;
            EXPECT_EQ(orv_test_mem_stats().mem_allocated, mem_before_) << what;
        });
    EXPECT_GT(failed, 0);
}

/* Entries run on the workers, counted; a test waits (bounded) on the count. */
struct RanLog {
    std::mutex m;
    std::condition_variable cv;
    int ran = 0;
    bool wait_for(int n, int seconds = 30)
    {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(seconds), [&] { return ran >= n; });
    }
    static void run(void *a, void *)
    {
        auto *log = (RanLog *)a;
        std::lock_guard<std::mutex> g(log->m);
        log->ran++;
        log->cv.notify_all();
    }
};

/* The last stop run from inside an entry on a worker (a layer whose last
 * use goes on a completion path): the stop returns without waiting for the
 * worker it runs on, that worker leaves once its entry returns without
 * touching the stopped layer, and the next start has a working pool. */
TEST_F(KernelSockStart, TheLastStopRunOnAWorkerEndsThePoolWithoutWaitingForIt)
{
    for (orv_uint32_t npool : {1u, 3u}) {
        SCOPED_TRACE(npool);
        ASSERT_EQ(orv_sock_sys_init(npool), ORV_OK);
        RanLog before;
        ASSERT_EQ(orv_sock_sys_alt_dispatch_full(nullptr, RanLog::run, &before, nullptr, 0), ORV_OK);
        ASSERT_TRUE(before.wait_for(1));
        RanLog stopped;
        ASSERT_EQ(orv_sock_sys_alt_dispatch_full(
                      nullptr,
                      [](void *a, void *b) {
                          orv_sock_sys_shutdown();
                          RanLog::run(a, b);
                      },
                      &stopped, nullptr, 0),
                  ORV_OK);
        if (!stopped.wait_for(1, 10)) {
            /* The worker waits for itself: no later start or stop can run
             * in this process. */
            ADD_FAILURE() << "the stop run on a worker never returned";
            abort();
        }
        expect_stopped(orv_test_cat(npool, " workers, stopped from one"));
        ASSERT_EQ(orv_sock_sys_init(npool), ORV_OK);
        RanLog after;
        for (int i = 0; i < 20; i++)
            ASSERT_EQ(orv_sock_sys_alt_dispatch_full(nullptr, RanLog::run, &after, nullptr, 0), ORV_OK);
        EXPECT_TRUE(after.wait_for(20));
        orv_sock_sys_shutdown();
        expect_stopped(orv_test_cat(npool, " workers, started again"));
    }
}

} // namespace
