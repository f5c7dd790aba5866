/*
 * Checks the global RPC lock and the kernel-style lock that can stand behind it, for who holds
 * them, what is recorded about the holder and when deferred work runs. The fixture starts the
 * common layer around each ordinary test, and the tests of the RPC lock also bring that lock up
 * and down themselves. Death tests do their setup inside the dying child, so the parent process
 * keeps no started layer or held lock.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <vector>

#include "common/linux/orv_linux_lock.h"
#include "common/orv_common.h"
#include "common/orv_error.h"
#include "rpc/api/orv_rpc_lock.h"
#include "tests/support/orv_test_build.h"
#include "tests/support/orv_test_thread.h"

namespace {

// The lock tests need the common layer first; TearDown runs after the test body, so a lock is shut
// down before the layer beneath it.
class common_started : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ORV_OK, orv_common_init()); }
    void TearDown() override { orv_common_shutdown(); }
};

using RpcLock = common_started;
using KernelLock = common_started;

TEST_F(RpcLock, HolderIsRecordedAndMovesToPreviousOnRelease)
{
    ASSERT_EQ(ORV_OK, orv_rpc_lock_init());
    _orv_rpc_lock("a.cc", 10);
    EXPECT_STREQ("a.cc", orv_rpc_mutex_file_current);
    EXPECT_EQ(10, orv_rpc_mutex_line_current);
    // A different file and line are passed here so that the previous-holder fields reveal which of
    // the two places was kept.
    _orv_rpc_unlock("b.cc", 20);
    EXPECT_EQ(nullptr, orv_rpc_mutex_file_current);
    EXPECT_EQ(0, orv_rpc_mutex_line_current);
    /* The release's own place is not recorded. */
    EXPECT_STREQ("a.cc", orv_rpc_mutex_file_prev);
    EXPECT_EQ(10, orv_rpc_mutex_line_prev);
    orv_rpc_lock_shutdown();
}

/* Only the thread inside the lock counts as holding it; the assertion at
 * completion calls fires for that thread alone. */
TEST_F(RpcLock, OnlyTheHolderIsTheHolder)
{
    ASSERT_EQ(ORV_OK, orv_rpc_lock_init());
    EXPECT_FALSE(orv_rpc_lock_held_by_caller());
    orv_rpc_lock();
    EXPECT_TRUE(orv_rpc_lock_held_by_caller());
    // The lock is held by the main thread throughout, so a check that asked only whether it is
    // taken would fail in this thread.
    orv_test_thread([] {
        EXPECT_FALSE(orv_rpc_lock_held_by_caller());
        orv_rpc_lock_assert_not_held();
    }).join();
    orv_rpc_unlock();
    EXPECT_FALSE(orv_rpc_lock_held_by_caller());
    orv_rpc_lock_assert_not_held();
    orv_rpc_lock_shutdown();
}

/* Work left for after the unlock runs there, in the order it was left and
 * without the lock; what does not fit runs at once, under it. */
TEST_F(RpcLock, WorkLeftForAfterTheUnlockRunsThereInOrder)
{
    if (orv_test_module_build())
        GTEST_SKIP() << "the module build runs it at once";
    ASSERT_EQ(ORV_OK, orv_rpc_lock_init());
    struct run {
        orv_uint64_t value;
        bool held;
    };
    std::vector<run> runs;
    auto note = [](void *arg, orv_uint64_t value) {
        ((std::vector<run> *)arg)->push_back({value, orv_rpc_lock_held_by_caller() != ORV_FALSE});
    };
    orv_rpc_lock();
    // Four entries fit. Values 1 to 4 are queued and 5 finds no room, so it runs at once and
    // becomes runs[0] with the lock held.
    for (orv_uint64_t v = 1; v <= 5; v++)
        orv_rpc_after_unlock(note, &runs, v);
    ASSERT_EQ(1u, runs.size());
    EXPECT_EQ(5u, runs[0].value);
    EXPECT_TRUE(runs[0].held);
    orv_rpc_unlock();
    ASSERT_EQ(5u, runs.size());
    // Since 5 took slot 0, the queued values land at matching indexes: runs[1] is 1 and runs[4] is
    // 4.
    for (orv_uint64_t v = 1; v <= 4; v++) {
        EXPECT_EQ(v, runs[v].value);
        EXPECT_FALSE(runs[v].held);
    }
    /* Nothing is left over for the next holder. */
    orv_rpc_lock();
    orv_rpc_unlock();
    EXPECT_EQ(5u, runs.size());
    orv_rpc_lock_shutdown();
}

TEST(RpcLockDeathTest, ACompletionCalledUnderTheLockIsAProgrammingError)
{
    // The child joins stdout to stderr with dup2, because a death test matches its pattern against
    // stderr only.
    ASSERT_DEATH(
        {
            dup2(2, 1);
            orv_common_init();
            orv_rpc_lock_init();
            orv_rpc_lock();
            orv_rpc_lock_assert_not_held();
        },
        "!orv_rpc_lock_held_by_caller\\(\\)");
}

TEST_F(KernelLock, HolderMayTakeItAgainAndOthersWaitForTheLastRelease)
{
    orv_linux_lock_t l;
    ASSERT_EQ(ORV_OK, orv_linux_lock_init(&l));
    orv_linux_lock_lock(&l);
    // Taken twice by one thread, so two releases are needed before another thread can get in.
    orv_linux_lock_lock(&l);
    EXPECT_TRUE(orv_linux_lock_held(&l));
    EXPECT_EQ(0, orv_linux_lock_trylock(&l)); /* not even for its holder */

    /* The other thread records what stage the holder had reached when it
     * got the lock: only the last release may let it in. */
    std::atomic<int> stage{0}, seen{-1};
    std::atomic<bool> trying{false};
    orv_test_thread other([&] {
        EXPECT_FALSE(orv_linux_lock_held(&l));
        trying = true;
        orv_linux_lock_lock(&l);
        seen = stage.load();
        EXPECT_TRUE(orv_linux_lock_held(&l));
        orv_linux_lock_unlock(&l);
    });
    // Waits until the other thread is about to ask for the lock. It may not be blocked yet, but
    // the stages still order the outcome correctly.
    while (!trying)
        orv_test_yield();
    stage = 1;
    orv_linux_lock_unlock(&l);
    EXPECT_TRUE(orv_linux_lock_held(&l));
    // Set before the last release, so a thread let in by that release is sure to read 2.
    stage = 2;
    orv_linux_lock_unlock(&l);
    other.join();
    EXPECT_EQ(2, seen.load());
    EXPECT_FALSE(orv_linux_lock_held(&l));
    EXPECT_EQ(1, orv_linux_lock_trylock(&l));
    orv_linux_lock_unlock(&l);
    orv_linux_lock_destroy(&l);
}

TEST_F(KernelLock, RpcFormAssertsItsHolder)
{
    using ops = orv_rpc_lock_ops<orv_linux_lock_t>;
    orv_linux_lock_t l;
    ASSERT_EQ(ORV_OK, ops::init(&l));
    ops::lock(&l, __FILE__, __LINE__);
    ops::lock(&l, __FILE__, __LINE__);
    ops::assert_held(&l, __FILE__, __LINE__);
    ops::unlock(&l, __FILE__, __LINE__);
    // One of two holds is gone, and the assertion must still pass.
    ops::assert_held(&l, __FILE__, __LINE__);
    ops::unlock(&l, __FILE__, __LINE__);
    ops::destroy(&l);
}

TEST(KernelLockDeathTest, ReleasingOrRelyingOnALockNotHeldIsAProgrammingError)
{
    using ops = orv_rpc_lock_ops<orv_linux_lock_t>;
    // The expected text names orv_rpc_mutex although the lock checked is the local l.
    ASSERT_DEATH(
        {
            dup2(2, 1);
            orv_common_init();
            orv_linux_lock_t l;
            ops::init(&l);
            ops::assert_held(&l, __FILE__, __LINE__);
        },
        "\\(\\(&orv_rpc_mutex\\)->owner == get_current\\(\\)\\) && \\(\\(&orv_rpc_mutex\\)->lock_count\\)");
    // The lock is taken by a thread that has ended, so it is still locked but its owner is not the
    // caller; being locked is not enough to allow the release.
    ASSERT_DEATH(
        {
            dup2(2, 1);
            orv_common_init();
            orv_linux_lock_t l;
            orv_linux_lock_init(&l);
            orv_test_thread([&] { orv_linux_lock_lock(&l); }).join();
            orv_linux_lock_unlock(&l);
        },
        "lock->owner == get_current");
}

}  // namespace
