/* The trace writer's kernel steps (the side lock with interrupts off, the
 * side-data thread's sleep, clearing) and korvtrace. */
#include <string.h>

#include <thread>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_trace_internal.h"
#include "tests/common/linux/orv_linux_test_util.h"
#include "tests/common/orv_trace_test_util.h"
#include "tests/support/orv_test_log.h"

namespace orv_linux_kernel_trace_test {

using namespace orv_test_trace;

// Reads trace state through the trace calls themselves, so the tests below can check what a buffer
// holds and whether it still exists.
class KernelTrace : public Fixture {
protected:
    // The lookup and the read share one hold of the trace mutex, so the side-data thread cannot
    // move records in between. The id must name an existing trace, as the found buffer is used
    // directly.
    static orv_uint32_t bytes_in_use(orv_uint32_t id)
    {
        orv_trace_lock();
        orv_uint32_t n = orv_trace_ht_find(id, ORV_FALSE)->bytes_in_use;
        orv_trace_unlock();
        return n;
    }
    // Any status other than ORV_OK counts as absent; the parameters fetched are dropped.
    static bool exists(orv_uint32_t id)
    {
        orv_trace_params_t p;
        return orv_trace_get_params(id, &p) == ORV_OK;
    }
};

TEST_F(KernelTrace, TheSideLockTurnsInterruptsOffAndRestoresThem)
{
    ASSERT_FALSE(irqs_disabled());
    orv_trace_spl_t s = orv_trace_splhigh();
    EXPECT_TRUE(irqs_disabled());
    EXPECT_TRUE(spin_is_locked(&orv_trace_side_lock));
    orv_trace_splx(s);
    EXPECT_FALSE(irqs_disabled());
    EXPECT_FALSE(spin_is_locked(&orv_trace_side_lock));
    /* Taken with interrupts already off, it leaves them off. */
    unsigned long outer = orv_sim_local_irq_save();
    // Here s records interrupts as already off. A release that simply turned them on would pass
    // the first half of this test and fail the check below.
    s = orv_trace_splhigh();
    orv_trace_splx(s);
    EXPECT_TRUE(irqs_disabled());
    orv_sim_local_irq_restore(outer);

    /* A side insert goes through it. */
    orv_trace_params_t p = circular(50, 4096);
    p.side_buf_size = 200;
    ASSERT_EQ(orv_trace_create(&p, nullptr), ORV_OK);
    unsigned before = orv_sim_kernel.irqsave_calls;
    auto r = record(40, 1);
    EXPECT_EQ(orv_trace_insert_side(50, r.data(), 40, 0), ORV_OK);
    // Only growth is asked for, which leaves open how many times one insert takes the lock.
    EXPECT_GT(orv_sim_kernel.irqsave_calls, before);
    EXPECT_FALSE(irqs_disabled());
}

TEST_F(KernelTrace, TheSideDataThreadSleepsAsTheOneExclusiveWaiterUntilWoken)
{
    orv_trace_params_t p = circular(51, 4096);
    p.side_buf_size = 200;
    ASSERT_EQ(orv_trace_create(&p, nullptr), ORV_OK);
    // Waits until the thread is really queued, so that the wakeup below finds a sleeper.
    while (orv_sim_waitqueue_entries(&tr_waitq) != 1)
        std::this_thread::yield();
    auto r = record(60, 2);
    ASSERT_EQ(orv_trace_insert_side(51, r.data(), 60, 0), ORV_OK);
    orv_trace_wakeup_side_data_insertion_thread();
    // The woken thread does the move, so the main buffer's count is polled until it goes from 0 to
    // the record's 60 bytes.
    while (bytes_in_use(51) != 60)
        std::this_thread::yield();
    EXPECT_EQ(orv_trace_pending_side_buf_bytes.load(), 0);
}

TEST_F(KernelTrace, ClearingMoreSideBytesThanPendingLeavesZero)
{
    orv_trace_params_t p = circular(52, 4096);
    p.side_buf_size = 200;
    ASSERT_EQ(orv_trace_create(&p, nullptr), ORV_OK);
    auto r = record(60, 3);
    // With one record here and one in the side buffer, the clear has both to empty.
    ASSERT_EQ(orv_trace_insert(52, r.data(), 60), ORV_OK);
    /* Under the trace mutex the side-data thread cannot move anything. */
    orv_trace_lock();
    ASSERT_EQ(orv_trace_insert_side(52, r.data(), 60, 0), ORV_OK);
    orv_trace_spl_t s = orv_trace_splhigh();
    // The side buffer holds 60 bytes while the pending count is forced to 10. Plain subtraction
    // would leave -50; the clear must stop at 0.
    orv_trace_pending_side_buf_bytes = 10;
    orv_trace_splx(s);
    orv_trace_buf_t *buf = orv_trace_ht_find(52, ORV_FALSE);
    EXPECT_EQ(orv_trace_clear_internal(buf), ORV_OK);
    EXPECT_EQ(orv_trace_pending_side_buf_bytes.load(), 0);
    EXPECT_EQ(buf->side_buf.side_buf_bytes_in_use, 0u);
    EXPECT_EQ(buf->bytes_in_use, 0u);
    // Clearing also rewinds the insert position to the start of the storage.
    EXPECT_EQ(buf->bufptr, buf->buf);
    orv_trace_unlock();
}

using Korvtrace = KernelTrace;

TEST_F(Korvtrace, OnlyTheCreatingStartOwnsTheBuffer)
{
    /* Id 0 is trace 13; a second start borrows it. */
    ASSERT_EQ(orv_korvtrace_init(0, 4096, 512), ORV_OK);
    EXPECT_TRUE(exists(ORV_KORVTRACE_ID));
    EXPECT_TRUE(korvtrace_was_created);
    ASSERT_EQ(orv_korvtrace_init(0, 4096, 512), ORV_OK);
    orv_korvtrace_shutdown(0);
    EXPECT_TRUE(exists(ORV_KORVTRACE_ID));
    orv_korvtrace_shutdown(0);
    EXPECT_FALSE(exists(ORV_KORVTRACE_ID));
    EXPECT_FALSE(korvtrace_was_created);

    /* The owner leaving first does not take it from the borrower either. */
    ASSERT_EQ(orv_korvtrace_init(0, 4096, 512), ORV_OK);
    // Ids 0 and 13 reach the same trace, so their starts and shutdowns balance each other: the
    // buffer survives the first shutdown and goes with the second.
    ASSERT_EQ(orv_korvtrace_init(13, 4096, 512), ORV_OK);
    orv_korvtrace_shutdown(0);
    auto r = record(40, 4);
    EXPECT_EQ(orv_korvtrace_insert(0, 0, 0, r.data(), 40), ORV_OK);
    orv_korvtrace_shutdown(13);
    EXPECT_FALSE(exists(ORV_KORVTRACE_ID));

    /* A buffer someone else made is never destroyed by korvtrace. */
    orv_trace_params_t p = circular(ORV_KORVTRACE_ID, 1024);
    ASSERT_EQ(orv_trace_create(&p, nullptr), ORV_OK);
    // Starting succeeds on the existing buffer although its size, 1024, differs from the 4096
    // asked for.
    ASSERT_EQ(orv_korvtrace_init(0, 4096, 512), ORV_OK);
    EXPECT_FALSE(korvtrace_was_created);
    orv_korvtrace_shutdown(0);
    EXPECT_TRUE(exists(ORV_KORVTRACE_ID));
    EXPECT_EQ(orv_trace_destroy(ORV_KORVTRACE_ID), ORV_OK);
}

TEST_F(Korvtrace, AFailedCreateIsLoggedAndReturned)
{
    orv_test_log_capture cap;
    // A size of 0 makes the create fail. The warning names id 13 because 0 has been mapped by
    // then.
    EXPECT_EQ(orv_korvtrace_init(0, 0, 512), ORV_E_INVAL);
    bool seen = false;
    for (const auto &e : cap.syslog())
        seen |= e.prio == ORV_LOG_WARNING &&
                e.text.find("orv_korvtrace_init: id 13: trace_create returned") != std::string::npos;
    EXPECT_TRUE(seen);
    EXPECT_FALSE(korvtrace_was_created);
    /* Its trace use was given back: the fixture's own is the last. */
    orv_trace_shutdown();
    EXPECT_FALSE(orv_trace_check_initted());
    // Takes back the use just dropped, leaving the count as the fixture set it.
    ASSERT_EQ(orv_trace_init(), ORV_OK);
}

TEST_F(Korvtrace, InsertStampsTheCycleCounterOnlyAtAPositiveOffset)
{
    ASSERT_EQ(orv_korvtrace_init(0, 4096, 512), ORV_OK);
    // The stamp is 8 bytes in a 40-byte record: offset 32 ends exactly at 40 and fits, while 36
    // would end at 44 and is refused.
    const struct {
        int side;
        int offset;
        orv_status_t want;
        bool stamped;
    } rows[] = {
        {0, 24, ORV_OK, true}, {1, 32, ORV_OK, true}, {0, 0, ORV_OK, false},
        {0, -8, ORV_OK, false}, {0, 36, ORV_E_INVAL, false}, /* the stamp would pass the record's end */
    };
    for (const auto &row : rows) {
        auto r = record(40, 0xAB);
        // The insert writes into the caller's record, so a copy is kept to compare with.
        auto given = r;
        EXPECT_EQ(orv_korvtrace_insert(0, row.side, row.offset, r.data(), 40), row.want) << row.offset;
        if (row.stamped) {
            EXPECT_NE(memcmp(r.data() + row.offset, given.data() + row.offset, 8), 0) << row.offset;
        }
        /* Past the header (which the insert stamps), the record is as given. */
        for (int i = 24; i < 40; i++)
            if (!row.stamped || i < row.offset || i >= row.offset + 8) {
                // With offset 32, bytes 24 to 31 are checked and the stamp's 32 to 39 skipped;
                // unstamped rows have all of 24 to 39 checked.
                EXPECT_EQ(r[i], 0xAB) << row.offset << " byte " << i;
            }
    }
    orv_trace_lock();
    orv_trace_buf_t *b = orv_trace_ht_find(ORV_KORVTRACE_ID, ORV_FALSE);
    // Offsets 24, 0 and -8 went to the main buffer, 120 bytes; the refused row added nothing.
    EXPECT_EQ(b->bytes_in_use, 3u * 40);
    // The side lock is taken inside the trace mutex and released first, the same nesting as in the
    // clearing test.
    orv_trace_spl_t s = orv_trace_splhigh();
    EXPECT_EQ(b->side_buf.side_buf_bytes_in_use, 40u);
    orv_trace_splx(s);
    orv_trace_unlock();
    orv_korvtrace_shutdown(0);
}

} // namespace orv_linux_kernel_trace_test
