/* The graph-list machine and the stripe locks its graphs take. */
#include "storage/sam/raid/orv_sam_raid_dag_list_machine.h"

#include <mutex>

#include "storage/sam/raid/orv_sam_raid_dag_machine.h"
#include "storage/sam/raid/orv_sam_raid_stripe_lock.h"
#include "tests/storage/sam/raid/orv_sam_raid_fixture.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_thread.h"

namespace orv_sam_raid_dag_list_test {

using namespace orv_test_raid;

// Short names let a graph be written as a list of levels, such as {{B}, {W, W}, {T}}.
constexpr orv_uint32_t B = ORV_SAM_RAID_BLOCK_NODE, T = ORV_SAM_RAID_TERMINATE_NODE, W = ORV_SAM_RAID_WRITE_NODE;
// Two holders of this mode cannot share a range, which is what makes a graph wait when another
// owner has its stripe.
constexpr orv_uint8_t WRITE_LOCK = 0x21;

// Guards list_done, since the list may finish on another thread while the test is polling for the
// result.
std::mutex cb_mutex;
std::vector<orv_status_t> list_done;
std::atomic<int> heads_fired{0};

// Appends instead of overwriting, so a second callback for the same list would show up as an extra
// element.
void on_list_done(orv_sam_packed_args_t *, orv_status_t st)
{
    std::lock_guard<std::mutex> g(cb_mutex);
    list_done.push_back(st);
}

// Returns a copy made under the mutex, so callers can compare it while callbacks are still
// possible.
std::vector<orv_status_t> list_results()
{
    std::lock_guard<std::mutex> g(cb_mutex);
    return list_done;
}

// Continues a graph whose head had to wait. The grant status goes into the machine either way, so
// a failed grant ends the graph as a failure of its head, while the held flag is set only on
// success.
void lock_granted(void *data1, void *, orv_sm_range_lock_id_t lock_id, orv_sm_range_lock_id_t, orv_status_t st)
{
    auto *head = static_cast<orv_sam_raid_dag_node_t *>(data1);
    // The id is stored before the machine resumes, because the graph may run through to
    // unlock_terminate within that call and release the lock by this id.
    head->dag->stripe->range_lock_id = lock_id;
    if (st == ORV_OK)
        head->dag->stripe_lock_held = 1;
    (void)orv_sam_raid_dag_machine(head, st);
}

/* A block head that takes its stripe's lock, and a terminate node that
 * gives it back. */
orv_status_t lock_head(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node, orv_sam_raid_op_t *)
{
    // Counted before the acquire, so a head that is still waiting for its lock counts as launched.
    heads_fired++;
    orv_sam_raid_stripe_t *s = node->dag->stripe;
    orv_sm_range_lock_id_t uid;
    orv_status_t st = orv_sam_raid_stripe_lock_acquire(packed, s->lock_offset, s->lock_length, WRITE_LOCK,
                                                       lock_granted, node, nullptr, &s->range_lock_id, &uid);
    // An immediate grant does not go through lock_granted, so the held flag is set here. Any other
    // status is returned as it is, and for a queued request lock_granted picks the graph up later.
    if (st == ORV_E_SAM_LOCK_TAKEN) {
        node->dag->stripe_lock_held = 1;
        return ORV_OK;
    }
    return st;
}

orv_status_t unlock_terminate(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node, orv_sam_raid_op_t *)
{
    orv_sam_raid_stripe_t *s = node->dag->stripe;
    // Without the flag there is nothing to give back, and the node still succeeds.
    if (!node->dag->stripe_lock_held)
        return ORV_OK;
    orv_status_t st = orv_sam_raid_stripe_lock_release(packed, s->lock_offset, s->lock_length, s->range_lock_id);
    EXPECT_EQ(ORV_E_SAM_LOCK_RELEASED, st);
    node->dag->stripe_lock_held = 0;
    return ORV_OK;
}

class DagList : public RaidTest {
protected:
    // Graphs and stripes are linked by address. A deque keeps its elements in place when more are
    // added at the end, whereas a growing vector would leave those pointers dangling.
    std::deque<graph> graphs;
    std::deque<orv_sam_raid_stripe_t> stripes;

    void SetUp() override
    {
        RaidTest::SetUp();
        list_done.clear();
        heads_fired = 0;
    }
    /* n locking graphs of three levels, stripe i locking range [i, i+1). */
    void make(size_t n)
    {
        std::vector<graph *> gs;
        for (size_t i = 0; i < n; i++) {
            graphs.emplace_back(&op, std::vector<std::vector<orv_uint32_t>>{{B}, {W, W}, {T}}, 0);
            stripes.emplace_back();
            stripes.back() = orv_sam_raid_stripe_t{};
            // Graph 2 locks [2, 3), for example, so graphs of one list never block each other and
            // only an outside owner can make one wait.
            stripes.back().stripe_index = i;
            stripes.back().lock_offset = i;
            stripes.back().lock_length = 1;
            graph &g = graphs.back();
            g.dag.stripe = &stripes.back();
            // Level 0 is the block node and level 2 the terminate node. The two writes at level 1
            // are left for the tests to steer.
            g.at(0)->do_func = lock_head;
            g.at(2)->do_func = unlock_terminate;
            gs.push_back(&g);
        }
        link(gs);
    }
};

TEST_F(DagList, ListsThatFinishInsideTheStartAnswerWithoutACallback)
{
    // An empty list is finished at once and reports success through the return value.
    link({});
    EXPECT_EQ(ORV_OK, orv_sam_raid_dag_list_machine_start(&op, on_list_done));
    EXPECT_EQ(ORV_SAM_RAID_DLM_DONE, list.state);

    make(3);
    // Graph 0 succeeds and graph 1 fails with 1520. Graph 2 would fail with 1521, but it is never
    // launched, so that number must not appear.
    h.set(graphs[1].at(1, 1), work::fail, 1520);
    h.set(graphs[2].at(1, 0), work::fail, 1521);
    EXPECT_EQ(1520, orv_sam_raid_dag_list_machine_start(&op, on_list_done));
    // The failed graph counts as done too: graph 0 and graph 1 make 2.
    EXPECT_EQ(2u, list.num_dags_done); /* the failure stopped the launching */
    EXPECT_EQ(ORV_SAM_RAID_NODE_NOT_LAUNCHED, graphs[2].at(0)->node_state);
    EXPECT_EQ(0u, list.inflight_count);
    EXPECT_TRUE(list_results().empty());
}

TEST_F(DagList, AGraphWaitingForItsLockHoldsBackTheNextUntilTheGrant)
{
    make(3);
    /* Another owner holds the second stripe. */
    orv_sm_range_lock_id_t blocker = 0, uid = 0;
    // The range is free, so the lock is granted within the call and lock_granted does not run.
    // That matters because it would dereference the null first argument.
    ASSERT_EQ(ORV_E_SAM_LOCK_TAKEN, orv_sam_raid_stripe_lock_acquire(&packed, 1, 1, WRITE_LOCK, lock_granted,
                                                                     nullptr, nullptr, &blocker, &uid));
    EXPECT_EQ(ORV_E_IN_PROGRESS, orv_sam_raid_dag_list_machine_start(&op, on_list_done));
    // Graph 0 has run to its end and graph 1 is queued for [1, 2). Graph 2 is held back although
    // its own range [2, 3) is free, so launching follows the list order.
    EXPECT_EQ(2, heads_fired.load());
    EXPECT_EQ(ORV_SAM_RAID_DAG_DONE, graphs[0].dag.state);
    EXPECT_EQ(ORV_SAM_RAID_NODE_NOT_LAUNCHED, graphs[2].at(0)->node_state);
    EXPECT_EQ(ORV_SAM_RAID_DLM_WAIT_FOR_STRIPE_LOCK, list.state);
    EXPECT_EQ(1u, list.async_block_node_return);
    EXPECT_TRUE(list_results().empty());

    // Releasing the blocker grants the queued request. lock_granted then restarts graph 1, and the
    // list goes on to launch graph 2 and finally calls on_list_done.
    EXPECT_EQ(ORV_E_SAM_LOCK_RELEASED, orv_sam_raid_stripe_lock_release(&packed, 1, 1, blocker));
    // The grant need not be delivered inside the release call, so the test waits for the callback
    // before it looks at any result.
    ASSERT_TRUE(orv_test_wait_until([] { return !list_results().empty(); }, 10));
    EXPECT_EQ(3, heads_fired.load());
    EXPECT_EQ((std::vector<orv_status_t>{ORV_OK}), list_results());
    EXPECT_EQ(3u, list.num_dags_done);
    for (auto &g : graphs)
        EXPECT_EQ(0u, g.dag.stripe_lock_held);
}

TEST_F(DagList, ASynchronousFailureStopsLaunchingWhileEarlierGraphsRunOn)
{
    make(3);
    // Graph 0 stays in flight with one parked write, while graph 1 fails within the start call.
    h.set(graphs[0].at(1, 0), work::park);
    h.set(graphs[1].at(1, 0), work::fail, 1522);
    EXPECT_EQ(ORV_E_IN_PROGRESS, orv_sam_raid_dag_list_machine_start(&op, on_list_done));
    EXPECT_EQ(2, heads_fired.load());
    // The list has a failure already but must wait for graph 0, so the start reports progress and
    // the status comes later by callback.
    EXPECT_EQ(ORV_SAM_RAID_DLM_WAIT_FOR_DAGS, list.state);
    auto parked = h.take_parked();
    ASSERT_EQ(1u, parked.size());
    // The parked write finishes successfully, yet the list answers 1522, because the earlier
    // failure of graph 1 is kept.
    EXPECT_EQ(ORV_E_IN_PROGRESS, harness::finish(parked[0]));
    EXPECT_EQ((std::vector<orv_status_t>{1522}), list_results());
    EXPECT_EQ(ORV_SAM_RAID_NODE_NOT_LAUNCHED, graphs[2].at(0)->node_state);
    EXPECT_EQ(2u, list.num_dags_done);
}

TEST_F(DagList, TheFirstAsynchronousFailureIsTheListsStatus)
{
    make(2);
    h.set(graphs[0].at(1, 1), work::park);
    h.set(graphs[1].at(1, 1), work::park);
    EXPECT_EQ(ORV_E_IN_PROGRESS, orv_sam_raid_dag_list_machine_start(&op, on_list_done));
    auto parked = h.take_parked();
    ASSERT_EQ(2u, parked.size());
    // The second graph finishes first, so first means first in time and not in list order. The
    // list remembers 1531, waits for the other graph and ignores its 1530.
    EXPECT_EQ(ORV_E_IN_PROGRESS, harness::finish(parked[1], 1531));
    EXPECT_TRUE(list_results().empty());
    EXPECT_EQ(ORV_E_IN_PROGRESS, harness::finish(parked[0], 1530));
    EXPECT_EQ((std::vector<orv_status_t>{1531}), list_results());
}

TEST_F(DagList, ReleasingLockIdZeroIsLoggedAndCountsAsDone)
{
    orv_test_log_capture cap;
    // Id 0 stands for no lock. The call returns ORV_OK, not the released status that a real
    // release gives, and leaves a log line.
    EXPECT_EQ(ORV_OK, orv_sam_raid_stripe_lock_release(&packed, 0, 1, 0));
    EXPECT_TRUE(cap.syslog_has("orv_sam: RAID: Did not release stripe lock for object: "));
    EXPECT_TRUE(cap.syslog_has("RL_ID:0 packed_args->flags: 0x0 avail_state: 0"));
    /* A lock never taken: the release fails, is logged and returned. */
    EXPECT_NE(ORV_OK, orv_sam_raid_stripe_lock_release(&packed, 0, 1, 99));
    // Id 99 is not zero, so it is looked up and not found. Unlike id 0, this is an error for the
    // caller.
    EXPECT_TRUE(cap.syslog_has("orv_sam: RAID: Failed to release stripe lock for object: "));
}

} // namespace orv_sam_raid_dag_list_test
