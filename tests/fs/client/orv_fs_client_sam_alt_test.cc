/* The glue's call through the alternate dispatch (module build): engines
 * never run in the caller's thread, a synchronous caller gets the status
 * its closure stored, and a call without a wait record runs nothing. */
#include <atomic>
#include <thread>
#include <vector>

#include "common/orv_freelist.h"
#include "fs/client/orv_fs_client_sam.h"
#include "fs/client/orv_fs_client_sam_alt.h"
#include "tests/fs/client/orv_fs_client_test_util.h"

namespace {

/* A toy operation: its engine completes at once with `result`. */
struct toy_state {
    // Decides how the engine reports its end. It starts out null for a synchronous caller, whose
    // first hook in toy_op installs toy_closure, while an asynchronous caller sets toy_async_done
    // itself.
    void (*completion)(toy_state *st, orv_status_t status);
    orv_fs_client_sam_alt_t *alt;
    orv_status_t result;
    std::thread::id ran_on;
    // Atomic because the test thread polls it while the engine's thread increments it.
    std::atomic<int> completions{0};
};

void toy_closure(toy_state *st, orv_status_t status) { orv_fs_client_sam_alt_signal(st->alt, status); }
void toy_async_done(toy_state *st, orv_status_t) { st->completions++; }

orv_status_t toy_run(void *arg)
{
    auto *st = static_cast<toy_state *>(arg);
    // Stored before the completion runs, so whoever observes the completion also sees the thread
    // id.
    st->ran_on = std::this_thread::get_id();
    if (st->completion != nullptr)
        st->completion(st, st->result);
    return st->result;
}

// The first hook overwrites the completion. It must not run for an asynchronous call, or
// toy_async_done would be lost and the count would stay 0.
const orv_fs_client_sam_alt_op_t toy_op = {
    [](void *state, orv_fs_client_sam_alt_t *alt) {
        auto *st = static_cast<toy_state *>(state);
        st->completion = toy_closure;
        st->alt = alt;
    },
    [](void *state, void *alt) {
        orv_fs_client_sam_alt_dispatched(static_cast<orv_fs_client_sam_alt_t *>(alt));
        (void)toy_run(state);
    },
    toy_run,
};

class SamAlt : public FsClientTest {
protected:
    void SetUp() override
    {
        FsClientTest::SetUp();
        ASSERT_EQ(ORV_OK, orv_fs_client_sam_init());
    }
    void TearDown() override
    {
        orv_fs_client_sam_shutdown();
        FsClientTest::TearDown();
    }
};

TEST_F(SamAlt, SynchronousCallWaitsForItsClosureOnAnotherThread)
{
    // One success and one failure: 6705 goes from toy_run through toy_closure into the signal and
    // must come back as the call's own return value.
    for (orv_status_t result : {0u, 6705u}) {
        toy_state st;
        st.completion = nullptr;
        st.result = result;
        EXPECT_EQ(orv_fs_client_sam_alt_call(&toy_op, &st, ORV_FALSE), result);
        EXPECT_NE(st.ran_on, std::this_thread::get_id());
    }
}

TEST_F(SamAlt, AsynchronousCallAnswers55AndCompletesOnce)
{
    toy_state st;
    st.completion = toy_async_done;
    st.result = 6705;
    EXPECT_EQ(orv_fs_client_sam_alt_call(&toy_op, &st, ORV_TRUE), ORV_E_IN_PROGRESS);
    // Bounded at 5000 sleeps of 1 ms, so a lost completion fails the count below instead of
    // hanging the test.
    for (int i = 0; i < 5000 && st.completions.load() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(st.completions.load(), 1);
    EXPECT_NE(st.ran_on, std::this_thread::get_id());
}

TEST_F(SamAlt, NoWaitRecordMeansNoCall)
{
    /* Every cached record taken and no memory for another. */
    std::vector<void *> taken;
    // Set before the drain, so an empty list cannot be topped up with fresh memory.
    orv_fs_client_test_fail_allocations(true);
    for (void *r; taken.size() < 100000 && (r = orv_freelist_get_noreclaim(orv_fs_client_sam_alt_freelist));)
        taken.push_back(r);
    toy_state st;
    st.completion = toy_async_done;
    st.result = 0;
    // Kept in a variable so that allocations work again before anything is checked.
    const orv_status_t rc = orv_fs_client_sam_alt_call(&toy_op, &st, ORV_TRUE);
    orv_fs_client_test_fail_allocations(false);
    EXPECT_EQ(rc, ORV_E_NOMEM);
    // Gives an engine started by mistake time to show up in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(st.completions.load(), 0);
    // The drained records go back before TearDown shuts the module down.
    for (void *r : taken)
        orv_freelist_put(orv_fs_client_sam_alt_freelist, r);
}

} // namespace
