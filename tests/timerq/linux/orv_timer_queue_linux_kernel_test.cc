/* The timer queue over the kernel layer: an important signal to the
 * waiting task ends the signal-aware wait (the operation stays in the
 * wheel), and an abort continues an asynchronous operation on a socket
 * worker through the kernel's alternate dispatch. */
#include <signal.h>
#include <string.h>

#include <string>

#include "common/linux/orv_linux_kernel.h"
#include "tests/timerq/orv_timer_queue_test_util.h"

namespace orv_timer_queue_linux_kernel_test {

using namespace orv_timer_queue_test;

TEST_F(orv_timer_queue, AnImportantSignalEndsTheSignalAwareWaitInTheKernel)
{
    owner_op a;
    start(&a, ORV_TIMER_QUEUE_MODE_SYNC);
    insert(&a, 10);
    std::atomic<struct task_struct *> task{nullptr};
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        orv_mutex_lock(&mutex);
        task = current;
        orv_timer_queue_wait_on_cond_impsig_ok(&a.tq);
        returned = true;
        orv_mutex_unlock(&mutex);
    });
    ASSERT_TRUE(eventually([&] { return task.load() != nullptr; }));
    /* The waiter holds the mutex until its wait gives it up. */
    orv_mutex_lock(&mutex);
    orv_mutex_unlock(&mutex);
    send_sig(SIGTERM, task.load(), 0);
    bool ended = eventually([&] { return returned.load(); });
    EXPECT_TRUE(ended) << "the signal did not end the wait";
    orv_mutex_lock(&mutex);
    if (!ended)
        orv_timer_queue_abort_all(&q); /* releases the waiter */
    else {
        EXPECT_TRUE(a.tq.waiting);
        EXPECT_TRUE(a.tq.in_wheel);
        EXPECT_EQ(ORV_OK, orv_timer_queue_op_remove(&a.tq));
    }
    orv_mutex_unlock(&mutex);
    waiter.join();
    finish(&a);
}

/* Where a continuation ran: the task's name. */
struct named_op : owner_op {
    std::string comm;
    std::atomic<bool> ran{false};
};
void record_comm(void *arg, orv_timer_queue_op_t *)
{
    named_op *op = static_cast<named_op *>(arg);
    op->comm = current->comm;
    op->ran = true;
}

TEST_F(orv_timer_queue, AnAbortedAsynchronousOpContinuesOnASocketWorker)
{
    named_op a;
    ASSERT_EQ(ORV_OK, orv_timer_queue_op_init(&a.tq, &a, ORV_TIMER_QUEUE_MODE_ASYNC, record_comm, nullptr, &a.aborted));
    orv_mutex_lock(&mutex);
    orv_timer_queue_op_enqueue_outstanding(&q, &a.tq);
    orv_mutex_unlock(&mutex);
    insert(&a, 600);
    orv_mutex_lock(&mutex);
    orv_timer_queue_abort_all(&q);
    orv_mutex_unlock(&mutex);
    ASSERT_TRUE(eventually([&] { return a.ran.load(); }));
    EXPECT_EQ("korvfs_thpool", a.comm);
    finish(&a);
}

} // namespace orv_timer_queue_linux_kernel_test
