/* Graph records, the node constructor and the block and terminate nodes
 * over the graph machine and the engine's stripe-lock table. */
#include "storage/sam/raid/orv_sam_raid_dag_create.h"

#include "storage/sam/orv_sam_raid_entry.h"
#include "storage/sam/raid/orv_sam_raid_dag_funcs.h"
#include "storage/sam/raid/orv_sam_raid_dag_machine.h"
#include "tests/storage/sam/raid/orv_sam_raid_fixture.h"

using namespace orv_test_raid;

namespace {

// Kept at file scope because watch_acquire is called through a plain function pointer and has no
// fixture to write to. SetUp empties it, and a test that runs several graphs clears it again
// itself.
std::vector<int> modes; /* the lock modes the block nodes asked for */

// Records the mode and then passes every argument on unchanged, so the lock is really taken in the
// stripe-lock table and the caller sees the real status. A mode is recorded even when the acquire
// does not succeed.
orv_status_t watch_acquire(orv_sam_packed_args_t *packed, orv_uint64_t start, orv_uint64_t length,
                           orv_uint8_t lock_type, orv_sm_range_lock_grant_closure_t cb, void *a1, void *a2,
                           orv_sm_range_lock_id_t *id, orv_sm_range_lock_id_t *token)
{
    modes.push_back(lock_type);
    return orv_sam_raid_stripe_lock_acquire(packed, start, length, lock_type, cb, a1, a2, id, token);
}

// Fails inside the call rather than through a later completion, so the machine can hand 1501
// straight back to whoever started the graph.
orv_status_t fail_write(orv_sam_packed_args_t *, orv_sam_raid_dag_node_t *, orv_sam_raid_op_t *) { return 1501; }

// Gives every test a layout that asks for stripe locks, one lockable stripe and a hook on the
// block node's acquire function. The op keeps a pointer to the layout, so both live in the
// fixture.
class DagCreate : public RaidTest {
protected:
    orv_sam_raid_layout_ops_and_params_t layout{};
    orv_sam_raid_stripe_t stripe{};

    void SetUp() override
    {
        // The base class goes first because the graph initialisation below already uses the
        // inherited sl, and op is filled in after it.
        RaidTest::SetUp();
        ASSERT_EQ(ORV_OK, orv_sam_raid_dag_init(sl));
        layout.needs_stripe_lock = 1;
        op.layout_ops = &layout;
        // Index 3 goes with the lock range of offset 3 and length 1. The rollback test asks for
        // exactly that range again with literal numbers, so the two must change together.
        stripe.stripe_index = 3;
        stripe.lock_params_valid = 1;
        stripe.lock_offset = 3;
        stripe.lock_length = 1;
        modes.clear();
        // The hook is a global pointer, not part of the fixture. TearDown has to put the real
        // function back, or later tests in the same process would go on recording here.
        orv_sam_raid_block_lock_acquire = watch_acquire;
    }
    void TearDown() override
    {
        orv_sam_raid_block_lock_acquire = orv_sam_raid_stripe_lock_acquire;
        RaidTest::TearDown();
    }

    /* block -> commit -> n writes -> terminate, with the real block,
     * undo and terminate; the writes run `write`. */
    orv_sam_raid_dag_t *build(orv_uint16_t n, orv_sam_raid_node_func_t write, bool commit_first)
    {
        orv_sam_raid_dag_t *dag = nullptr;
        // EXPECT is used throughout this helper because the fatal ASSERT macros only work in
        // functions that return void, and this one returns the graph.
        EXPECT_EQ(ORV_OK, orv_sam_raid_get_dag(&dag, &op));
        dag->stripe = &stripe;
        dag->dag_list = &list;
        // Both fields matter to a failure ahead of the commit node: the graph may be rolled back,
        // and the undo function is what then gives the stripe lock back.
        dag->can_roll_back = 1;
        dag->undo_func = orv_sam_raid_dag_block_undo_func;
        orv_sam_raid_dag_node_t *b, *c, *t;
        std::vector<orv_sam_raid_dag_node_t *> w(n);
        // The two counts after the function are successors and then predecessors. The head has one
        // successor and no predecessor.
        EXPECT_EQ(ORV_OK, orv_sam_raid_dag_init_node(&op, &b, ORV_SAM_RAID_BLOCK_NODE, orv_sam_raid_dag_block_do_func,
                                                     1, 0, nullptr, dag));
        // The commit node gets its final counts here only for the commit-first shape. In the other
        // shape it starts as 1 and 1 and is resized below.
        EXPECT_EQ(ORV_OK, orv_sam_raid_dag_init_node(&op, &c, ORV_SAM_RAID_COMMIT_NODE, nullptr, commit_first ? n : 1,
                                                     1, nullptr, dag));
        for (auto &x : w)
            EXPECT_EQ(ORV_OK, orv_sam_raid_dag_init_node(&op, &x, ORV_SAM_RAID_WRITE_NODE, write, 1, 1, nullptr, dag));
        // The terminate node ends the graph, so it has no successors. Its n predecessors fit the
        // commit-first shape, where it waits for each write.
        EXPECT_EQ(ORV_OK, orv_sam_raid_dag_init_node(&op, &t, ORV_SAM_RAID_TERMINATE_NODE,
                                                     orv_sam_raid_dag_terminate_do_func, 0, n, nullptr, dag));
        dag->head_node = b;
        if (commit_first) { /* b -> c -> writes -> t */
            b->succ[0] = c;
            c->pred[0] = b;
            // With n = 2 the commit node fans out to w[0] and w[1], and both lead to t, which has
            // them as pred[0] and pred[1]. Links are set in both directions.
            for (orv_uint16_t i = 0; i < n; i++) {
                c->succ[i] = w[i];
                w[i]->pred[0] = c;
                w[i]->succ[0] = t;
                t->pred[i] = w[i];
            }
        } else { /* b -> writes -> c -> t */
            // Resizing comes before linking because a node's links may sit inline or in an
            // allocated array, and succ and pred can move when the counts change. With n = 2 the
            // counts become 2 and 0 for b, 1 and 2 for c, and 0 and 1 for t.
            EXPECT_EQ(ORV_OK, orv_sam_raid_dag_modify_parent_child_count(&op, b, n, 0));
            EXPECT_EQ(ORV_OK, orv_sam_raid_dag_modify_parent_child_count(&op, c, 1, n));
            EXPECT_EQ(ORV_OK, orv_sam_raid_dag_modify_parent_child_count(&op, t, 0, 1));
            // The writes now sit between the block and the commit node, so a failing write is met
            // while the graph can still be undone.
            for (orv_uint16_t i = 0; i < n; i++) {
                b->succ[i] = w[i];
                w[i]->pred[0] = b;
                w[i]->succ[0] = c;
                c->pred[i] = w[i];
            }
            c->succ[0] = t;
            t->pred[0] = c;
        }
        return dag;
    }
};

TEST_F(DagCreate, LinksStayInlineUpTo40AndCommandNodesComeReady)
{
    orv_sam_raid_dag_t *dag;
    ASSERT_EQ(ORV_OK, orv_sam_raid_get_dag(&dag, &op));
    orv_sam_raid_dag_node_t *n40, *n41, *cmd;
    // The limit counts both directions together: 30 + 10 = 40 links stay inline, while 30 + 11 =
    // 41 on the next node do not.
    ASSERT_EQ(ORV_OK, orv_sam_raid_dag_init_node(&op, &n40, ORV_SAM_RAID_XOR_NODE, nullptr, 30, 10, nullptr, dag));
    ASSERT_EQ(ORV_OK, orv_sam_raid_dag_init_node(&op, &n41, ORV_SAM_RAID_XOR_NODE, nullptr, 30, 11, nullptr, dag));
    EXPECT_TRUE(orv_sam_raid_node_links_inline(n40));
    // Successors and predecessors share one array, with the predecessors starting right after the
    // 30 successor slots.
    EXPECT_EQ(n40->links + 30, n40->pred);
    EXPECT_FALSE(orv_sam_raid_node_links_inline(n41));
    // n40 serves only as a recognisable non-null pointer, to be looked for again after the array
    // has shrunk.
    for (int i = 0; i < 30; i++)
        n41->succ[i] = n40; /* the allocated array holds every link */
    for (int i = 0; i < 11; i++)
        n41->pred[i] = n40;
    /* Shrinking back keeps what fits, inline again. */
    ASSERT_EQ(ORV_OK, orv_sam_raid_dag_modify_parent_child_count(&op, n41, 2, 1));
    // Two successors and one predecessor make 3 links, well under 40. The surviving entries must
    // have been copied over from the allocated array.
    EXPECT_TRUE(orv_sam_raid_node_links_inline(n41));
    EXPECT_EQ(n40, n41->succ[1]);
    EXPECT_EQ(n40, n41->pred[0]);

    // A read node carries the command extension, which has to start as a cluster of one with
    // sequence number 0 without the caller setting it.
    ASSERT_EQ(ORV_OK, orv_sam_raid_dag_init_node(&op, &cmd, ORV_SAM_RAID_READ_NODE, nullptr, 1, 1, nullptr, dag));
    orv_sam_raid_dag_node_ext_t *x = orv_sam_raid_node_ext(cmd);
    EXPECT_EQ(1u, x->cluster_size);
    EXPECT_EQ(0u, x->cluster_seqnum);
    EXPECT_EQ(dag, cmd->dag);
    EXPECT_NE(nullptr, dag->dag_shutdown_list);
}

TEST_F(DagCreate, LockModesFollowTheOperationAndTheMap)
{
    // Each row changes only the operation, the degraded flag or the layout's wish for locks.
    // Healthy reads take no lock but degraded ones do, a write changes from 33 to 32 when
    // degraded, and the last row shows that the layout can switch locking off altogether.
    struct row {
        orv_uint16_t stor_op;
        orv_uint32_t degraded;
        orv_uint32_t needs_lock;
        int mode; /* 0: none */
    } rows[] = {
        {ORV_SAM_OP_READ, 0, 1, 0},  {ORV_SAM_OP_VERIFY_PARITY, 0, 1, 0}, {ORV_SAM_OP_READ, 1, 1, 17},
        {ORV_SAM_OP_VERIFY_PARITY, 1, 1, 17}, {ORV_SAM_OP_WRITE, 0, 1, 33}, {ORV_SAM_OP_SET_LENGTH, 0, 1, 33},
        {ORV_SAM_OP_WRITE, 1, 1, 32}, {ORV_SAM_OP_WRITE, 0, 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.stor_op << " degraded " << r.degraded);
        modes.clear();
        packed.stor_op = r.stor_op;
        op.degraded = r.degraded;
        layout.needs_stripe_lock = r.needs_lock;
        // All rows share one stripe, so its lock id is cleared to let each graph start without
        // one.
        stripe.range_lock_id = 0;
        // The writes have no function, which the machine treats as success, so the run reaches the
        // terminate node and only the locking is under test.
        orv_sam_raid_dag_t *dag = build(2, nullptr, true);
        EXPECT_EQ(ORV_OK, orv_sam_raid_dag_machine(dag->head_node, ORV_OK));
        // Comparing whole vectors checks the number of acquires as well as the mode: exactly one,
        // or none when the row says 0.
        EXPECT_EQ(r.mode == 0 ? std::vector<int>{} : std::vector<int>{r.mode}, modes);
        EXPECT_EQ(0u, dag->stripe_lock_held); /* the terminate node let it go */
    }
    /* Attribute graphs and the full-write stripe take none. */
    packed.stor_op = ORV_SAM_OP_WRITE;
    // These settings match the healthy write row that took mode 33, so only the graph type or the
    // stripe index can explain a missing lock below.
    op.degraded = 0;
    layout.needs_stripe_lock = 1;
    modes.clear();
    orv_sam_raid_dag_t *attr = build(1, nullptr, true);
    // The type is set after building but before the machine starts, because the block node decides
    // about the lock when it runs.
    attr->dag_type = ORV_SAM_RAID_DAG_SETATTR;
    EXPECT_EQ(ORV_OK, orv_sam_raid_dag_machine(attr->head_node, ORV_OK));
    stripe.stripe_index = ORV_SAM_RAID_FULL_WRITE_STRIPE_INDEX;
    stripe.range_lock_id = 0;
    orv_sam_raid_dag_t *fw = build(1, nullptr, true);
    EXPECT_EQ(ORV_OK, orv_sam_raid_dag_machine(fw->head_node, ORV_OK));
    // Nothing clears the vector between the two graphs, so this one check covers both.
    EXPECT_TRUE(modes.empty());
}

TEST_F(DagCreate, AFailureBeforeTheCommitReleasesTheLockThroughTheUndo)
{
    packed.stor_op = ORV_SAM_OP_WRITE;
    // The block node takes the lock, the writes fail with 1501 ahead of the commit node, and the
    // machine goes back through the block undo, which releases the lock.
    orv_sam_raid_dag_t *dag = build(2, fail_write, false);
    EXPECT_EQ(1501, orv_sam_raid_dag_machine(dag->head_node, ORV_OK));
    EXPECT_EQ(std::vector<int>{33}, modes);
    // A rolled-back graph also ends in the done state; the failure shows only in the returned
    // status.
    EXPECT_EQ(ORV_SAM_RAID_DAG_DONE, dag->state);
    EXPECT_EQ(0u, dag->stripe_lock_held);
    /* The range is free again: another request takes it at once. */
    orv_sam_packed_args_t other{};
    // A separate request on the same object id competes for the same range, so a lock left behind
    // by the graph would make it wait.
    other.obj_id = packed.obj_id;
    orv_sm_range_lock_id_t id, token;
    // The taken status means the lock was granted inside the call; a plain ORV_OK is not what an
    // immediate grant returns.
    EXPECT_EQ(ORV_E_SAM_LOCK_TAKEN,
              orv_sam_raid_stripe_lock_acquire(&other, 3, 1, 33, orv_sam_raid_range_lock_cb, &other, nullptr, &id,
                                               &token));
    EXPECT_EQ(ORV_E_SAM_LOCK_RELEASED, orv_sam_raid_stripe_lock_release(&other, 3, 1, id));
}

TEST_F(DagCreate, ADeferredReleaseKeepsTheGraphAndItsLock)
{
    packed.stor_op = ORV_SAM_OP_WRITE;
    // The list does not provide this array here, so the test supplies room for the single graph
    // that will be kept.
    orv_sam_raid_dag_t *kept[1];
    list.kept_dags = kept;
    orv_sam_raid_dag_t *dag = build(1, nullptr, true);
    dag->defer_lock_release = 1;
    EXPECT_EQ(ORV_OK, orv_sam_raid_dag_machine(dag->head_node, ORV_OK));
    // This has to stop the test on failure, because kept[0] is uninitialised until the machine has
    // stored a graph there.
    ASSERT_EQ(1u, list.num_kept_dags);
    EXPECT_EQ(dag, kept[0]);
    EXPECT_EQ(1u, dag->stripe_lock_held);
    // Keeping a graph leaves its lock to the caller. Calling the block undo by hand gives it back
    // and also leaves the lock table without this entry.
    EXPECT_EQ(ORV_OK, orv_sam_raid_dag_block_undo_func(&packed, dag->head_node));
    EXPECT_EQ(0u, dag->stripe_lock_held);
}

TEST_F(DagCreate, TheDelayedFullWriteGathersEachComponentsListsInOrder)
{
    orv_sg_entry_t *heads[2] = {};
    // Each tail points at the link where the next list is to be hung. It starts at the component's
    // own head, so the first append fills the head without a special case.
    orv_sg_entry_t **tails[2] = {&heads[0], &heads[1]};
    orv_uint64_t offs[2] = {};
    orv_uint32_t set[2] = {};
    list.num_fw_comps = 2;
    list.sg_entries = heads;
    list.last_entries_ptr = tails;
    list.fw_offsets = offs;
    list.fw_offset_set = set;
    orv_sam_raid_dag_t *dag;
    ASSERT_EQ(ORV_OK, orv_sam_raid_get_dag(&dag, &op));
    dag->dag_list = &list;
    sg_list a({4, 4}), b({8});
    // All three units belong to component 1, so component 0 must stay untouched. The first unit
    // has no data and offset 0, and it must not be recorded as the start.
    orv_sam_raid_stripe_unit_t empty{}, u1{}, u2{};
    empty.map_index = u1.map_index = u2.map_index = 1;
    u1.comp_offset = 100;
    u1.sg_entry = a.head();
    u2.comp_offset = 108;
    u2.sg_entry = b.head();
    // The order is part of the test: the empty unit comes first, then 8 bytes at offset 100, then
    // 8 bytes at 108, which continue where the previous ones end.
    for (orv_sam_raid_stripe_unit_t *u : {&empty, &u1, &u2}) {
        orv_sam_raid_dag_node_t *n;
        ASSERT_EQ(ORV_OK, orv_sam_raid_dag_init_node(&op, &n, ORV_SAM_RAID_FWO_NODE, nullptr, 0, 0, u, dag));
        EXPECT_EQ(ORV_OK, orv_sam_raid_dag_delay_obsd_for_full_write_optimization_op(&packed, n, &op));
    }
    EXPECT_EQ(nullptr, heads[0]);
    // The offset is taken from the first unit that has data. It stays 100 and is neither 0 from
    // the empty unit nor 108 from the last one.
    EXPECT_EQ(1u, set[1]);
    EXPECT_EQ(100u, offs[1]);
    // Cutting to 8 keeps just the 4 + 4 bytes of the first list, even if that list now runs on
    // into the second one.
    std::vector<unsigned char> want = bytes_of(a.head());
    want.resize(8);
    std::vector<unsigned char> bb = bytes_of(b.head());
    want.insert(want.end(), bb.begin(), bb.end());
    EXPECT_EQ(want, bytes_of(heads[1]));
}

// Builds a graph without nodes, which is enough because the list is only created and inspected
// here, never run.
orv_status_t plain_builder(orv_sam_raid_op_t *op, orv_sam_raid_stripe_t *stripe, orv_uint32_t number,
                           orv_sam_raid_dag_t **out)
{
    EXPECT_EQ(ORV_OK, orv_sam_raid_get_dag(out, op));
    (*out)->stripe = stripe;
    (*out)->dag_number = number;
    (*out)->dag_type = ORV_SAM_RAID_DAG_RAID5_SMALL_WRITE;
    return ORV_OK;
}

orv_status_t select_plain(orv_sam_raid_op_t *, orv_sam_raid_stripe_t *, orv_sam_raid_dag_builder_t *b)
{
    *b = plain_builder;
    return ORV_OK;
}

orv_uint32_t three_comps(const orv_agg_layout_hdr_t *) { return 3; }

TEST_F(DagCreate, TheListHasAGraphPerStripeAndOneForAttributesLeftOver)
{
    layout.select_dag_creation = select_plain;
    layout.get_comp_num = three_comps;
    orv_agg_comp_obj_t comps[3] = {{1, 1, 1, 0, 0}, {2, 1, 0, 0, 0}, {3, 1, 0, 0, 0}};
    orv_sam_map_ccaps_t map{};
    map.full_map.components = {3, comps};
    packed.map_ccaps = &map;
    packed.stor_op = ORV_SAM_OP_WRITE;
    // Two stripes are chained by hand as s1 and then s2, and a graph is expected for each in that
    // order.
    orv_sam_raid_stripe_t s2{}, s1{};
    s1.next = &s2;
    s2.stripe_index = 1;
    orv_sam_raid_stripe_list_t stripes{};
    stripes.num_stripes = 2;
    stripes.head = &s1;
    op.stripe_list = &stripes;
    holder.asc_index = holder.inline_asc_index;
    holder.asc_state = holder.inline_asc_state;
    holder.num_asc = 1;
    // The one pending attribute entry belongs to component 0, which is the map index checked on
    // the extra graph's node at the end.
    holder.asc_index[0] = 0;

    struct row {
        orv_uint32_t all_issued;
        orv_uint8_t asc_state, asc_flags;
        orv_uint32_t dags;
        orv_uint32_t last_type;
        orv_uint32_t last_node;
    } rows[] = {
        {0, 1, 0, 2, 0, 0},                                            /* not the last segment */
        {1, 0, 0, 2, 0, 0},                                            /* nothing left */
        {1, 1, 0, 3, ORV_SAM_RAID_DAG_SETATTR, ORV_SAM_RAID_SETATTR_NODE}, /* changes no write carried */
        {1, 3, 0, 2, 0, 0},                                            /* a write carries them */
        {1, 0, 0x6, 3, ORV_SAM_RAID_DAG_GETATTR, ORV_SAM_RAID_GETATTR_NODE}, /* a fetch no read made */
        {1, 0, 0x6 | 0x8, 2, 0, 0},                                    /* a read made it */
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.all_issued << " " << int(r.asc_state) << " " << int(r.asc_flags));
        // A row that creates an attribute graph appends a stripe behind s2. Cutting the chain here
        // returns the shared list to two stripes for the next row.
        s2.next = nullptr;
        holder.all_issued = r.all_issued;
        holder.asc_state[0] = r.asc_state;
        holder.asc_flags = r.asc_flags;
        ASSERT_EQ(ORV_OK, orv_sam_raid_dag_list_create(&op));
        orv_sam_raid_dag_list_t *l = op.dag_list;
        EXPECT_EQ(r.dags, l->num_dags);
        EXPECT_EQ(3u, l->num_fw_comps);
        ASSERT_NE(nullptr, l->last_entries_ptr);
        // Each tail must start at its own component's head, as the gathering of delayed writes
        // relies on. The last of the three shows that the whole array was set up.
        EXPECT_EQ(&l->sg_entries[2], l->last_entries_ptr[2]);
        std::vector<orv_sam_raid_dag_t *> chain;
        for (orv_sam_raid_dag_t *d = l->first_dag; d != nullptr; d = d->next_dag)
            chain.push_back(d);
        // The chain is walked separately from the stored count, and a mismatch ends the test
        // before chain[1] or chain[2] is read.
        ASSERT_EQ(r.dags, chain.size());
        EXPECT_EQ(&s2, chain[1]->stripe);
        if (r.dags == 3) {
            EXPECT_EQ(r.last_type, chain[2]->dag_type);
            // Graph numbers start at 0, so the extra graph after two stripes has number 2.
            EXPECT_EQ(2u, chain[2]->dag_number);
            EXPECT_EQ(chain[2]->stripe, s2.next); /* appended after the last stripe */
            // The attribute node sits two links below the head, so the extra graph has the usual
            // nodes in front of its work.
            orv_sam_raid_dag_node_t *n = chain[2]->head_node->succ[0]->succ[0];
            EXPECT_EQ(r.last_node, n->node_type);
            EXPECT_EQ(0u, n->stripe_unit->map_index);
        }
    }
}

} // namespace
