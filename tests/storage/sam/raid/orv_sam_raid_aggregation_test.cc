/* The aggregation machine over a fake layout: stripes and graphs of the
 * tests' own (head, one work node, terminate), run by the real graph and
 * graph-list machines; a watchdog clock the tests move. */
#include "storage/sam/raid/orv_sam_raid_aggregation.h"

#include <atomic>

#include "storage/sam/orv_sam_raid_entry.h"
#include "storage/sam/raid/orv_sam_raid_dag_create.h"
#include "storage/sam/raid/orv_sam_raid_dag_machine.h"
#include "tests/storage/sam/raid/orv_sam_raid_fixture.h"
#include "tests/support/orv_test_log.h"

namespace orv_sam_raid_aggregation_test {

using namespace orv_test_raid;

/* What the fake layout and its graphs do, per test. */
struct plan {
    int stripes = 2;
    bool fwo = false;
    std::vector<work> per_dag; /* the work node of graph i (default ok) */
    orv_status_t fail_with = 1810;
    orv_uint64_t unit_bytes = 100;
    std::mutex m;
    // Nodes whose work answered "in progress"; a test takes them with parked() and finishes them
    // itself.
    std::vector<orv_sam_raid_dag_node_t *> parked;
    std::atomic<int> fw_builds{0};
    std::atomic<int> async_ends{0};
    // Starts at a value no test expects, so a later 0 shows that the end callback really ran.
    orv_status_t async_status = -1;
};
// The layout, graph and end callbacks are plain function pointers without a context argument for
// the test, so they find the current plan here. It is valid between SetUp and TearDown.
plan *P = nullptr;

orv_status_t node_work(orv_sam_packed_args_t *, orv_sam_raid_dag_node_t *node, orv_sam_raid_op_t *)
{
    const orv_uint32_t i = node->dag->dag_number;
    // A graph beyond the end of per_dag succeeds, so a test lists just the leading graphs that
    // matter to it.
    const work w = i < P->per_dag.size() ? P->per_dag[i] : work::ok;
    // Set before the outcome is chosen, so a parked node already has its byte count when the test
    // finishes it later.
    if (node->stripe_unit != nullptr)
        node->stripe_unit->result_length = P->unit_bytes;
    switch (w) {
    case work::ok:
        return ORV_OK;
    case work::fail:
        return P->fail_with;
    case work::park: {
        std::lock_guard g(P->m);
        P->parked.push_back(node);
        return ORV_E_IN_PROGRESS;
    }
    }
    return ORV_OK;
}

/* head -> work -> terminate. */
orv_status_t chain(orv_sam_raid_op_t *op, orv_sam_raid_stripe_t *stripe, orv_uint32_t number,
                   orv_sam_raid_dag_t **out)
{
    orv_sam_raid_dag_t *dag;
    orv_status_t st = orv_sam_raid_get_dag(&dag, op);
    if (st != ORV_OK)
        return st;
    // dag_number is the index by which node_work later picks this graph's outcome from per_dag.
    dag->stripe = stripe;
    dag->dag_number = number;
    dag->dag_list = op->dag_list;
    dag->dag_type = ORV_SAM_RAID_DAG_RAID1_NON_REDUNDANT_READ;
    orv_sam_raid_dag_node_t *h, *w, *t;
    // The two counts are successors, then predecessors, and have to match the links made below: 1
    // and 0 for the head, 1 and 1 for the work node, 0 and 1 for the terminating one.
    EXPECT_EQ(ORV_OK, orv_sam_raid_dag_init_node(op, &h, ORV_SAM_RAID_BLOCK_NODE, nullptr, 1, 0, nullptr, dag));
    EXPECT_EQ(ORV_OK, orv_sam_raid_dag_init_node(op, &w, ORV_SAM_RAID_COMMIT_NODE, node_work, 1, 1,
                                                 stripe != nullptr ? stripe->stripe_units : nullptr, dag));
    EXPECT_EQ(ORV_OK, orv_sam_raid_dag_init_node(op, &t, ORV_SAM_RAID_TERMINATE_NODE, nullptr, 0, 1, nullptr, dag));
    h->succ[0] = w;
    w->pred[0] = h;
    w->succ[0] = t;
    t->pred[0] = w;
    dag->head_node = h;
    // The flag belongs to the whole list, so each graph of a list sets it again to the same value.
    // A graph built without a list has nowhere to put it.
    if (P->fwo && op->dag_list != nullptr)
        op->dag_list->do_FWO = 1;
    *out = dag;
    return ORV_OK;
}

orv_status_t select_chain(orv_sam_raid_op_t *, orv_sam_raid_stripe_t *, orv_sam_raid_dag_builder_t *b)
{
    *b = chain;
    return ORV_OK;
}

// Ignores the request's buffers and builds the number of stripes the plan asks for, with one unit
// each. The null rest and zero length it hands back leave nothing for a further pass.
orv_status_t make_stripes(orv_sam_raid_op_t *op, orv_uint64_t index, orv_sg_entry_t *, orv_uint64_t *length,
                          orv_uint64_t *, orv_sg_entry_t **rest, orv_sam_raid_stripe_t **stripes)
{
    orv_sam_raid_stripe_t **tail = stripes;
    for (int i = 0; i < P->stripes; i++) {
        orv_sam_raid_stripe_t *s;
        EXPECT_EQ(ORV_OK, orv_sam_raid_get_stripe(&s, op->op_shutdown_list));
        s->stripe_index = index + (orv_uint64_t)i;
        EXPECT_EQ(ORV_OK, orv_sam_raid_stripe_unit_create(op, s->stripe_index, 0, 0, nullptr, nullptr,
                                                          &s->stripe_units));
        s->num_data_units = 1;
        *tail = s;
        // Appending through the tail pointer keeps the stripes in ascending index order.
        tail = &s->next;
    }
    *rest = nullptr;
    *length = 0;
    return ORV_OK;
}

orv_status_t select_stripes(orv_sam_raid_op_t *, orv_sam_raid_stripe_builder_t *b)
{
    *b = make_stripes;
    return ORV_OK;
}

orv_uint64_t index_zero(const orv_agg_layout_hdr_t *, orv_uint64_t) { return 0; }
// Agrees with the single component that SetUp puts into the map.
orv_uint32_t one_comp(const orv_agg_layout_hdr_t *) { return 1; }

/* The full write: a graph of the same shape that always succeeds. */
orv_status_t full_write(orv_sam_raid_op_t *op, orv_sam_raid_stripe_t *stripe, orv_uint32_t number,
                        orv_sam_raid_dag_t **out)
{
    // Counts graphs built, not graphs finished, so 0 means that the full write was never started.
    P->fw_builds++;
    std::vector<work> saved;
    saved.swap(P->per_dag);
    orv_status_t st = chain(op, stripe, number, out);
    saved.swap(P->per_dag);
    return st;
}

/* The watchdog clock: the timer is armed and fires when the test says. */
struct fake_timer {
    orv_timeout_proc_t proc = nullptr;
    void *arg = nullptr;
    orv_timespec_t first{}, interval{};
    int armed = 0, cancels = 0;
    bool cancelled = false;
    /* Moves the clock to `seconds` after the arming; fires what is due. */
    int advance_to(orv_uint64_t seconds)
    {
        int fired = 0;
        // The cancel flag is tested again on each round because proc may cancel its own timer, as
        // the watchdog does.
        while (!cancelled && proc != nullptr && next <= seconds) {
            proc(&tm_seen, arg, nullptr);
            // Counts whole seconds. An interval of 0 would keep this loop running for as long as
            // the timer is not cancelled.
            next += (orv_uint64_t)interval.ts_sec;
            fired++;
        }
        return fired;
    }
    orv_uint64_t next = 0;
    orv_timeout_t tm_seen{};
};
// Plays the same part for the watchdog hooks as P does for the plan.
fake_timer *T = nullptr;

class Aggregation : public RaidTest {
protected:
    plan p;
    fake_timer timer;
    orv_sam_raid_layout_ops_and_params_t layout{};
    const orv_sam_raid_layout_ops_and_params_t *saved_layout = nullptr;
    orv_agg_comp_obj_t comp{0x0600000000000001ull, 1, 0, 0, 0};
    orv_sam_map_ccaps_t map{};
    orv_sam_read_args_t args{};
    orv_sam_read_res_t res{};
    sg_list data{{400}};
    orv_sam_raid_rsrc_ctrl_t *ctrl = nullptr;
    // The hooks are global pointers; their values are kept here so that TearDown can put them back
    // for other tests.
    decltype(orv_sam_raid_watchdog_arm) saved_arm = nullptr;
    decltype(orv_sam_raid_watchdog_cancel) saved_cancel = nullptr;
    decltype(orv_sam_raid_watchdog_uninit) saved_uninit = nullptr;
    decltype(orv_sam_raid_agg_machine_async_end) saved_end = nullptr;
    orv_sam_raid_dag_builder_t saved_fw = nullptr;

    void SetUp() override
    {
        RaidTest::SetUp();
        P = &p;
        T = &timer;
        ASSERT_EQ(ORV_OK, orv_sam_raid_dag_init(sl));
        ASSERT_EQ(ORV_OK, orv_sam_raid_aggregation_init(sl));
        // The tests call the machine directly, so the locks and the packed arguments it works with
        // are prepared here.
        ASSERT_EQ(ORV_OK, orv_mutex_init(&orv_sam_tracking_list_lock));
        ASSERT_EQ(ORV_OK, orv_mutex_init(&packed.raid_debug_mutex));
        // These four callbacks are set and the rest of the table stays null.
        layout.get_stripe_index = index_zero;
        layout.select_stripe_creation = select_stripes;
        layout.select_dag_creation = select_chain;
        layout.get_comp_num = one_comp;
        saved_layout = orv_sam_raid_config[ORV_AGG_TYPE_RAID0];
        // The map's layout type below has to name this same slot, or the machine would not find
        // the fake layout.
        orv_sam_raid_config[ORV_AGG_TYPE_RAID0] = &layout;
        map.full_map.map_hdr.avail_state = 1;
        map.full_map.layout_hdr.type = ORV_AGG_TYPE_RAID0;
        map.full_map.components = {1, &comp};
        packed.map_ccaps = &map;
        packed.stor_op = ORV_SAM_OP_READ;
        packed.args = &args;
        packed.res = &res;
        packed.sg_list = data.head();
        saved_arm = orv_sam_raid_watchdog_arm;
        saved_cancel = orv_sam_raid_watchdog_cancel;
        saved_uninit = orv_sam_raid_watchdog_uninit;
        saved_end = orv_sam_raid_agg_machine_async_end;
        saved_fw = orv_sam_raid_full_write_dag_builder;
        orv_sam_raid_watchdog_arm = [](orv_timeout_t *, orv_timeout_proc_t proc, void *arg, orv_timespec_t first,
                                       orv_timespec_t interval) {
            T->proc = proc;
            T->arg = arg;
            T->first = first;
            T->interval = interval;
            // The first firing is due at `first`; `interval` counts from there on.
            T->next = (orv_uint64_t)first.ts_sec;
            T->armed++;
        };
        orv_sam_raid_watchdog_cancel = [](orv_timeout_t *) {
            T->cancels++;
            T->cancelled = true;
        };
        orv_sam_raid_watchdog_uninit = [](orv_timeout_t *) {};
        orv_sam_raid_agg_machine_async_end = [](orv_sam_packed_args_t *, orv_status_t st) {
            // The status is stored before the counter goes up, so whoever sees the new count also
            // sees its status.
            P->async_status = st;
            P->async_ends++;
        };
        orv_sam_raid_full_write_dag_builder = full_write;
        ASSERT_EQ(ORV_OK, orv_sam_raid_resource_create(64, 0, 500, 30, 30, 100, 50, &ctrl));
    }
    void TearDown() override
    {
        if (holder.packet != nullptr) {
            // Releases whatever count the machine left in the packet. This comes before the
            // control is destroyed, since the tokens were acquired from it.
            EXPECT_EQ(ORV_OK, orv_sam_raid_resource_release(holder.packet->num_toks, &holder.packet));
        }
        orv_sam_raid_resource_destroy(ctrl);
        orv_sam_raid_watchdog_arm = saved_arm;
        orv_sam_raid_watchdog_cancel = saved_cancel;
        orv_sam_raid_watchdog_uninit = saved_uninit;
        orv_sam_raid_agg_machine_async_end = saved_end;
        orv_sam_raid_full_write_dag_builder = saved_fw;
        orv_sam_raid_config[ORV_AGG_TYPE_RAID0] = saved_layout;
        RaidTest::TearDown();
        orv_mutex_destroy(&packed.raid_debug_mutex);
        orv_mutex_destroy(&orv_sam_tracking_list_lock);
        // Cleared after the hooks that read P and T have been replaced.
        P = nullptr;
        T = nullptr;
    }
    void take_tokens(orv_uint32_t n)
    {
        // The callback does nothing, so the tokens have to be granted within the call. The packet
        // lands in holder, where the machine finds it.
        ASSERT_EQ(ORV_OK, orv_sam_raid_resource_acquire(ctrl, n, n, [](void *, orv_uint64_t,
                                                                        orv_sam_raid_rsrc_packet_t *, orv_status_t) {},
                                                        nullptr, 0, &holder.packet));
    }
    std::vector<orv_sam_raid_dag_node_t *> parked()
    {
        std::lock_guard g(p.m);
        std::vector<orv_sam_raid_dag_node_t *> out;
        // Swapping empties the list, so no node is handed out twice. The lock is gone by the time
        // the caller finishes a node, which matters because finishing can run node_work, and that
        // takes the same lock.
        out.swap(p.parked);
        return out;
    }
};

TEST_F(Aggregation, ASynchronousListFinishesInTheCallAndFoldsTheBytesRead)
{
    take_tokens(5);
    EXPECT_EQ(ORV_OK, orv_sam_raid_agg_machine(&packed));
    EXPECT_EQ(0, p.async_ends.load());
    EXPECT_EQ(200u, res.bytes_read); /* two stripes of 100 */
    EXPECT_EQ(0u, res.status);
    EXPECT_EQ(nullptr, holder.raid_op);
    EXPECT_EQ(0u, packed.raid_word);
    /* Started at 420 s, every 420 s, and stopped at the end. */
    EXPECT_EQ(1, timer.armed);
    EXPECT_EQ(420, timer.first.ts_sec);
    EXPECT_EQ(420, timer.interval.ts_sec);
    EXPECT_TRUE(timer.cancelled);
    /* Nothing was consumed by buffers: all but one token went back. */
    ASSERT_NE(nullptr, holder.packet);
    EXPECT_EQ(1u, holder.packet->num_toks);
}

TEST_F(Aggregation, TokensConsumedByBuffersStayWithTheRequest)
{
    take_tokens(5);
    // Two of the five tokens count as used, so three go back. With none used, as in the test
    // before, one still stays with the request.
    holder.packet->num_toks_used = 2;
    EXPECT_EQ(ORV_OK, orv_sam_raid_agg_machine(&packed));
    ASSERT_NE(nullptr, holder.packet);
    EXPECT_EQ(2u, holder.packet->num_toks);
}

TEST_F(Aggregation, AFailingListNeverLaunchesTheFullWrite)
{
    /* Synchronously with the optimisation; asynchronously without it (a
     * list that did not wait for a lock runs the full write beside it). */
    for (bool async : {false, true}) {
        SCOPED_TRACE(async);
        p.fwo = !async;
        p.per_dag = {async ? work::park : work::fail, work::ok};
        p.async_ends = 0;
        // Both rounds share these members, so the second would otherwise start with the first
        // one's results.
        res = {};
        const orv_status_t st = orv_sam_raid_agg_machine(&packed);
        if (async) {
            EXPECT_EQ(ORV_E_IN_PROGRESS, st);
            auto nodes = parked();
            ASSERT_EQ(1u, nodes.size());
            EXPECT_EQ(ORV_E_IN_PROGRESS, harness::finish(nodes[0], 1810));
            /* The last reference moved the machine to its end once. */
            EXPECT_EQ(1, p.async_ends.load());
            EXPECT_EQ(1810, p.async_status);
        } else {
            EXPECT_EQ(1810, st);
        }
        EXPECT_EQ(1810u, res.status);
        // Graph 1 succeeded and left 100 bytes on its unit, yet a failed pass reports none of
        // them.
        EXPECT_EQ(0u, res.bytes_read);
        // Not reset between the rounds, so this covers both of them.
        EXPECT_EQ(0, p.fw_builds.load());
        EXPECT_EQ(nullptr, holder.raid_op);
    }
}

TEST_F(Aggregation, TheFullWriteRunsWithTheListAndTheLastPartyEndsThePass)
{
    p.fwo = true;
    packed.stor_op = ORV_SAM_OP_WRITE;
    orv_sam_write_args_t wargs{};
    orv_sam_write_res_t wres{};
    packed.args = &wargs;
    packed.res = &wres;
    holder.delta_cap_used = 4096;
    /* Synchronous: both finish inside the call. */
    EXPECT_EQ(ORV_OK, orv_sam_raid_agg_machine(&packed));
    EXPECT_EQ(1, p.fw_builds.load());
    // This is the length of the request's buffer, not the 200 that two units of 100 add up to in
    // the read test.
    EXPECT_EQ(400u, wres.bytes_written);
    EXPECT_EQ(4096u, wres.capacity_used_change);
    /* The list parks; the full write went at once, so the list's end is last. */
    p.per_dag = {work::park};
    EXPECT_EQ(ORV_E_IN_PROGRESS, orv_sam_raid_agg_machine(&packed));
    // The count runs on from the first pass, so 2 means one more full write.
    EXPECT_EQ(2, p.fw_builds.load());
    auto nodes = parked();
    ASSERT_EQ(1u, nodes.size());
    // The full write is already done at this point, but the parked graph still holds the pass
    // open.
    EXPECT_EQ(0, p.async_ends.load());
    EXPECT_EQ(ORV_E_IN_PROGRESS, harness::finish(nodes[0]));
    EXPECT_EQ(1, p.async_ends.load());
    EXPECT_EQ(0, p.async_status);
    EXPECT_EQ(nullptr, holder.raid_op);
}

TEST_F(Aggregation, AMapNeitherNormalNorDegradedFailsBeforeTheTimer)
{
    for (orv_uint8_t state : {0, 3, 9}) {
        map.full_map.map_hdr.avail_state = state;
        EXPECT_EQ(ORV_E_INVAL, orv_sam_raid_agg_machine(&packed));
    }
    // The state is checked before the timer is armed, so a refused map leaves no watchdog behind
    // to cancel.
    EXPECT_EQ(0, timer.armed);
    EXPECT_EQ(nullptr, holder.raid_op);
    /* A degraded map runs. */
    map.full_map.map_hdr.avail_state = 2;
    EXPECT_EQ(ORV_OK, orv_sam_raid_agg_machine(&packed));
}

TEST_F(Aggregation, TheWatchdogReportsAStuckPassOnceAt420Seconds)
{
    orv_test_log_capture log;
    // With a single stripe the parked graph is the only one, so nothing else can move the pass on.
    p.stripes = 1;
    p.per_dag = {work::park};
    ASSERT_EQ(ORV_E_IN_PROGRESS, orv_sam_raid_agg_machine(&packed));
    ASSERT_NE(nullptr, holder.raid_op);
    // The word is 1 while the pass is under way and is back at 0 once a pass has ended.
    EXPECT_EQ(1u, packed.raid_word);
    EXPECT_EQ(0, timer.advance_to(419));
    EXPECT_FALSE(log.syslog_has("did not complete in 7 minutes"));
    EXPECT_EQ(1, timer.advance_to(420));
    EXPECT_TRUE(log.syslog_has("orv_sam: RAID operation did not complete in 7 minutes"));
    EXPECT_TRUE(log.syslog_has("agg_mcn_state"));
    EXPECT_TRUE(log.syslog_has("dag done: FALSE"));
    EXPECT_TRUE(log.syslog_has("No full_write_dag"));
    /* It stopped its own timer: no second report at 840 s. */
    EXPECT_EQ(0, timer.advance_to(840));
    int reports = 0;
    for (const auto &e : log.syslog())
        reports += e.text.find("did not complete in 7 minutes") != std::string::npos;
    EXPECT_EQ(1, reports);
    auto nodes = parked();
    ASSERT_EQ(1u, nodes.size());
    // The pass is still alive after the report; finishing the node lets it end normally before the
    // teardown.
    EXPECT_EQ(ORV_E_IN_PROGRESS, harness::finish(nodes[0]));
    EXPECT_EQ(1, p.async_ends.load());
    EXPECT_EQ(100u, res.bytes_read);
}

} // namespace orv_sam_raid_aggregation_test
