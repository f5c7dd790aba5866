/* The operation-graph machine over graphs of the harness's nodes. */
#include "storage/sam/raid/orv_sam_raid_dag_machine.h"

#include "storage/sam/orv_sam_log.h"
#include "storage/sam/raid/orv_sam_raid_dag_list_machine.h"
#include "tests/storage/sam/raid/orv_sam_raid_fixture.h"

namespace orv_sam_raid_dag_machine_test {

using namespace orv_test_raid;

// Drives orv_sam_raid_dag_machine over small hand-built graphs whose nodes do scripted work:
// succeed, fail with a chosen status, or park until the test finishes them. A run that never waits
// gives its status as the call's return value. Once something has parked, the call answers with a
// waiting code and the final status arrives through done_cb instead. The tests check which levels
// ran, how often the undo ran and in what order the parties acted; the last one only checks the
// names printed for kinds and states.
constexpr orv_uint32_t B = ORV_SAM_RAID_BLOCK_NODE, C = ORV_SAM_RAID_COMMIT_NODE, T = ORV_SAM_RAID_TERMINATE_NODE,
                       W = ORV_SAM_RAID_WRITE_NODE, X = ORV_SAM_RAID_XOR_NODE, K = ORV_SAM_RAID_CONDITIONAL_NODE;

class DagMachine : public RaidTest {};

TEST_F(DagMachine, SynchronousGraphsRunInOneCall)
{
    // Each inner brace is a level and the last argument is the number of commit nodes. The nodes
    // add up to 1 + 1 + 1 + 3 + 1 = 7, the count expected of both the harness and the graph.
    graph g(&op, {{B}, {X}, {C}, {W, W, W}, {T}}, 1);
    g.watch();
    EXPECT_EQ(ORV_OK, orv_sam_raid_dag_machine(g.dag.head_node, ORV_OK));
    EXPECT_EQ(ORV_SAM_RAID_DAG_DONE, g.dag.state);
    EXPECT_EQ(7, h.fired.load());
    EXPECT_EQ(7u, g.dag.nodes_done);
    EXPECT_EQ(1u, g.dag.commits_done);
    EXPECT_TRUE(g.done.empty()); /* a starting call answers itself */
    EXPECT_EQ(0, g.undo_calls);

    /* A head that is a terminate node ends without a level. */
    graph t(&op, {{T}, {W}}, 0);
    t.watch();
    EXPECT_EQ(ORV_OK, orv_sam_raid_dag_machine(t.dag.head_node, ORV_OK));
    EXPECT_EQ(ORV_SAM_RAID_NODE_NOT_LAUNCHED, t.at(1)->node_state);
    EXPECT_EQ(ORV_SAM_RAID_DAG_DONE, t.dag.state);
}

TEST_F(DagMachine, FailuresRollBackBeforeTheCommitAndForwardAfterIt)
{
    /* Before the commit: the graph rolls back, fires no further level and
     * runs the undo once, on the head. */
    graph before(&op, {{B}, {X, X}, {C}, {W}, {T}}, 1);
    before.watch();
    h.set(before.at(1, 0), work::fail, 1501);
    h.set(before.at(1, 1), work::fail, 1502);
    // Both children of the level are run although the first one fails: the call answers with the
    // first failure, 1501, while the second node keeps its own 1502.
    EXPECT_EQ(1501, orv_sam_raid_dag_machine(before.dag.head_node, ORV_OK));
    EXPECT_EQ(1, before.undo_calls);
    EXPECT_EQ(before.dag.head_node, before.undo_head);
    EXPECT_EQ(ORV_SAM_RAID_NODE_NOT_LAUNCHED, before.at(2)->node_state);
    EXPECT_EQ(1502, before.at(1, 1)->node_status);

    /* After the commit: the remaining levels run, the first failure wins. */
    graph after(&op, {{B}, {C}, {W, W}, {X}, {T}}, 1);
    after.watch();
    h.set(after.at(2, 0), work::fail, 1503);
    h.set(after.at(3), work::fail, 1504);
    EXPECT_EQ(1503, orv_sam_raid_dag_machine(after.dag.head_node, ORV_OK));
    EXPECT_EQ(0, after.undo_calls);
    // The terminate node is reached in spite of two failures, which shows that the graph went
    // forward to its end.
    EXPECT_EQ(ORV_SAM_RAID_NODE_DONE, after.at(4)->node_state);

    /* Without commit nodes a graph always rolls forward. */
    graph none(&op, {{B}, {X}, {W}, {T}}, 0);
    none.watch();
    h.set(none.at(1), work::fail, 1505);
    EXPECT_EQ(1505, orv_sam_raid_dag_machine(none.dag.head_node, ORV_OK));
    EXPECT_EQ(0, none.undo_calls);
    EXPECT_EQ(ORV_SAM_RAID_NODE_DONE, none.at(3)->node_state);

    /* A failed roll-back replaces the graph's status. */
    graph undo(&op, {{B}, {X}, {C}, {T}}, 1);
    // Set by hand in place of watch(), whose undo function returns ORV_OK and would leave 1506 as
    // the answer.
    undo.dag.undo_func = [](orv_sam_packed_args_t *, orv_sam_raid_dag_node_t *) -> orv_status_t { return 4210; };
    h.set(undo.at(1), work::fail, 1506);
    EXPECT_EQ(4210, orv_sam_raid_dag_machine(undo.dag.head_node, ORV_OK));
}

/* The order the parties of a waiting head's completion act in. */
std::vector<std::string> events;

// Stands in for the harness's work, so these nodes are not counted in fired. It notes whether the
// list was still in its lock-waiting state when the level ran, which tells if the level came
// before the list moved on.
orv_status_t record_level(orv_sam_packed_args_t *, orv_sam_raid_dag_node_t *node, orv_sam_raid_op_t *op)
{
    events.push_back(op->dag_list->state == ORV_SAM_RAID_DLM_WAIT_FOR_STRIPE_LOCK ? "level" : "level-late");
    (void)node;
    return ORV_OK;
}

TEST_F(DagMachine, AWaitingHeadStartsWith1767AndReleasesTheNextGraphBeforeDone)
{
    graph g(&op, {{B}, {W, W}, {T}}, 0);
    // Parking the head plays a block node that has to wait for its lock; the children then run
    // inside the later finish call.
    h.set(g.at(0), work::park);
    g.at(1, 0)->do_func = record_level;
    g.at(1, 1)->do_func = record_level;
    // The lambda captures nothing and so reaches the record only through the namespace-level
    // events. It reads the list's state to tell whether the list machine had already moved on when
    // the graph reported.
    g.dag.done_cb = [](orv_sam_raid_dag_t *d, orv_sam_raid_dag_list_t *l, orv_sam_packed_args_t *, orv_status_t st) {
        EXPECT_EQ(ORV_OK, st);
        events.push_back(l->state == ORV_SAM_RAID_DLM_WAIT_FOR_DAGS ? "done-after-next" : "done-first");
        // Gives back one of the two counts set below. The other has to be given back elsewhere
        // during the finish call for the final check of 0 to hold.
        l->inflight_count--;
        (void)d;
    };
    /* The list as its machine leaves it when a head waits. */
    link({&g});
    list.state = ORV_SAM_RAID_DLM_WAIT_FOR_STRIPE_LOCK;
    list.current_dag = &g.dag;
    list.inflight_count = 2;
    // The vector outlives the test, so a repeated run in the same process would otherwise start
    // with old entries.
    events.clear();

    // A waiting head gets its own code, not the ORV_E_IN_PROGRESS that a wait in a later level
    // gives, so the caller can tell the two apart.
    EXPECT_EQ(ORV_E_SAM_BLOCK_NODE_ASYNC, orv_sam_raid_dag_machine(g.dag.head_node, ORV_OK));
    EXPECT_TRUE(events.empty());
    auto parked = h.take_parked();
    ASSERT_EQ(1u, parked.size());
    // Even the call that brings the graph to its end answers ORV_E_IN_PROGRESS; the real status
    // goes to done_cb.
    EXPECT_EQ(ORV_E_IN_PROGRESS, harness::finish(parked[0]));
    EXPECT_EQ((std::vector<std::string>{"level", "level", "done-after-next"}), events);
    EXPECT_EQ(0u, list.inflight_count);
}

TEST_F(DagMachine, TheLastOfEightChildrenOnEightThreadsLaunchesTheNextLevelOnce)
{
    graph g(&op, {{B}, {W, W, W, W, W, W, W, W}, {X}, {T}}, 0);
    g.watch();
    for (auto *n : g.levels[1])
        h.set(n, work::park);
    EXPECT_EQ(ORV_E_IN_PROGRESS, orv_sam_raid_dag_machine(g.dag.head_node, ORV_OK));
    auto parked = h.take_parked();
    ASSERT_EQ(8u, parked.size());
    // With all eight children outstanding the next level must not have started.
    EXPECT_EQ(ORV_SAM_RAID_NODE_NOT_LAUNCHED, g.at(2)->node_state);
    harness::finish_on_threads(parked);
    // finish_on_threads joins its threads before it returns, so the graph can be read here without
    // a lock.
    EXPECT_EQ(ORV_SAM_RAID_NODE_DONE, g.at(2)->node_state);
    EXPECT_EQ(11, h.fired.load()); /* head, eight, the XOR once, terminate */
    ASSERT_EQ(1u, g.done.size());
    EXPECT_EQ(ORV_OK, g.done[0]);
}

TEST_F(DagMachine, AConditionalHeadRunsOnlyItsSelectedChild)
{
    graph g(&op, {{B}, {K}, {W, X, W}, {T}}, 0);
    // The index counts from 0 among the successors, so 1 selects the X between the two W nodes.
    g.at(1)->branch = 1;
    EXPECT_EQ(ORV_OK, orv_sam_raid_dag_machine(g.dag.head_node, ORV_OK));
    EXPECT_EQ(ORV_SAM_RAID_NODE_NOT_LAUNCHED, g.at(2, 0)->node_state);
    EXPECT_EQ(ORV_SAM_RAID_NODE_DONE, g.at(2, 1)->node_state);
    EXPECT_EQ(ORV_SAM_RAID_NODE_NOT_LAUNCHED, g.at(2, 2)->node_state);
    // The terminate node has three predecessors of which one ran. It must still fire, so skipped
    // siblings may not hold it back.
    EXPECT_EQ(ORV_SAM_RAID_NODE_DONE, g.at(3)->node_state);
}

TEST_F(DagMachine, ALevelCompletingOutOfOrderAfterAFailureRollsBackOnce)
{
    /* Parked children finish in reverse order, one failing: the graph
     * rolls back when the last one comes in, and reports through done_cb. */
    graph g(&op, {{B}, {X, X, X}, {C}, {T}}, 1);
    g.watch();
    for (auto *n : g.levels[1])
        h.set(n, work::park);
    EXPECT_EQ(ORV_E_IN_PROGRESS, orv_sam_raid_dag_machine(g.dag.head_node, ORV_OK));
    auto parked = h.take_parked();
    ASSERT_EQ(3u, parked.size());
    EXPECT_EQ(ORV_E_IN_PROGRESS, harness::finish(parked[2]));
    EXPECT_EQ(ORV_E_IN_PROGRESS, harness::finish(parked[1], 1510));
    // The failure is already known here, but one child is still out, so neither the undo nor the
    // report may happen yet.
    EXPECT_TRUE(g.done.empty());
    EXPECT_EQ(ORV_E_IN_PROGRESS, harness::finish(parked[0]));
    EXPECT_EQ((std::vector<orv_status_t>{1510}), g.done);
    EXPECT_EQ(1, g.undo_calls);
    EXPECT_EQ(ORV_SAM_RAID_NODE_NOT_LAUNCHED, g.at(2)->node_state);
}

// A plain TEST, as these lookups need none of the engine's layers set up. How much of the
// enumerator's prefix is dropped differs: a graph type loses DAG_ as well (GETATTR), while graph,
// machine and list states keep DAG_ or DLM_.
TEST(RaidRecords, KindsAndStatesPrintThroughTheLogNames)
{
    EXPECT_STREQ("XOR_WRITE_NODE", orv_sam_raid_dag_node_type_to_string(ORV_SAM_RAID_XOR_WRITE_NODE));
    EXPECT_STREQ("GETATTR_NODE", orv_sam_raid_dag_node_type_to_string(ORV_SAM_RAID_GETATTR_NODE));
    EXPECT_STREQ("GETATTR", orv_sam_raid_dag_type_to_string(ORV_SAM_RAID_DAG_GETATTR));
    EXPECT_STREQ("RAIDN_DELAYED_FULL_WRITE",
                 orv_sam_raid_dag_type_to_string(ORV_SAM_RAID_DAG_RAIDN_DELAYED_FULL_WRITE));
    EXPECT_STREQ("DAG_ROLL_BACKWARD", orv_sam_raid_dag_state_to_string(ORV_SAM_RAID_DAG_ROLL_BACKWARD));
    EXPECT_STREQ("DAG_MCN__GO_ASYNC", orv_sam_raid_dag_machine_state_to_string(ORV_SAM_RAID_DAG_MCN__GO_ASYNC));
    EXPECT_STREQ("DLM_WAIT_FOR_DAGS", orv_sam_raid_dag_list_machine_state_to_string(ORV_SAM_RAID_DLM_WAIT_FOR_DAGS));
    EXPECT_STREQ("RUN_DAG_LIST_DONE", orv_sam_raid_agg_machine_state_to_string(ORV_SAM_RAID_AGG_RUN_DAG_LIST_DONE));
}

} // namespace orv_sam_raid_dag_machine_test
