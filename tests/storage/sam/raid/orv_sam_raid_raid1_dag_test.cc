/* The non-redundant, mirrored and RAID 1 verify-parity graphs: their
 * shapes, and the replica vote and corrections of the verify node, run on
 * replicas already read. */
#include "storage/sam/raid/orv_sam_raid_raid1_dag.h"

#include <string.h>

#include "common/orv_log.h"
#include "storage/sam/raid/orv_sam_raid_dag_create.h"
#include "storage/sam/raid/orv_sam_raid_obsd.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"
#include "tests/storage/sam/raid/orv_sam_raid_fixture.h"
#include "tests/support/orv_test_log.h"

namespace orv_sam_raid_raid1_dag_test {

using namespace orv_test_raid;

// The fault and model checks elsewhere use real device traffic; here a node is inspected by hand,
// through its succ and pred links.
typedef orv_sam_raid_dag_node_t node_t;
// Every replica in these graphs is this long, so one memset of kLen bytes fills a whole replica.
constexpr orv_uint32_t kLen = 64;

// The fixture holds the whole request itself: packed points at map, args and res, so a test sets
// their fields before it calls verify(), and reads res and the graph afterwards. Nothing is sent
// to a device.
class Raid1Graphs : public RaidTest {
protected:
    // Bounds replicas(): a stripe of more than eight would index past this array.
    orv_agg_comp_obj_t comps[8] = {};
    orv_sam_map_ccaps_t map{};
    orv_sam_raid_rsrc_packet_t pk{};
    orv_sam_verify_parity_args_t args{};
    orv_sam_verify_parity_res_t res{};
    orv_sam_raid_stripe_t stripe{};
    // args.comp_dev_ids points here. A test fills the first entries and sets args.comp_count to
    // match.
    orv_uint64_t named[4] = {};

    void SetUp() override
    {
        RaidTest::SetUp();
        ASSERT_EQ(ORV_OK, orv_sam_raid_dag_init(sl));
        // Ids run from 0x1000 to 0x1007, so replica 2 is device 0x1002 and each replica can be
        // told apart by its id.
        for (orv_uint16_t i = 0; i < 8; i++)
            comps[i] = {0x1000u + i, ORV_AGG_COMP_STATE_NORMAL, 0, 0, 0};
        map.full_map.map_hdr.avail_state = 1;
        map.full_map.components = {8, comps};
        packed.map_ccaps = &map;
        packed.args = &args;
        packed.res = &res;
        packed.stor_op = ORV_SAM_OP_VERIFY_PARITY;
        pk.num_toks = 16;
        holder.packet = &pk;
        // Starts at 1 so that a 0 found after verify() must have been written by the run.
        res.parity_ok = 1;
        args.comp_dev_ids = named;
    }
    /* t replicas of kLen bytes at component offset 4096. */
    void replicas(orv_uint16_t t)
    {
        // tail holds the address of the link to fill next, first the stripe's own head, so units
        // are linked in replica order without a special case for the first.
        orv_sam_raid_stripe_unit_t **tail = &stripe.stripe_units;
        for (orv_uint16_t i = 0; i < t; i++) {
            orv_sam_raid_stripe_unit_t *u;
            ASSERT_EQ(ORV_OK, orv_sam_raid_get_stripe_unit(&u, op.op_shutdown_list));
            u->map_index = i;
            u->comp_obj = &comps[i];
            u->comp_offset = 4096;
            u->comp_length = kLen;
            *tail = u;
            tail = &u->next;
        }
        stripe.total_stripe_unit_number = t;
    }
    // Walks i links from the head, so unit(2) follows next twice. There is no bounds check: i must
    // be below the number of units still linked.
    orv_sam_raid_stripe_unit_t *unit(orv_uint16_t i)
    {
        orv_sam_raid_stripe_unit_t *u = stripe.stripe_units;
        while (i-- > 0)
            u = u->next;
        return u;
    }
    /* Builds the verify graph, "reads" each replica's content (one letter
     * per replica) into its buffer, and runs the verify node. */
    orv_sam_raid_dag_t *verify(const char *contents)
    {
        // One letter per replica: "AAB" makes three replicas, the third differing in all its
        // bytes.
        const orv_uint16_t t = (orv_uint16_t)strlen(contents);
        replicas(t);
        orv_sam_raid_dag_t *dag = nullptr;
        // The graph must be built before the contents are set, because the buffers filled below
        // hang on the units only once it exists. EXPECT is used since ASSERT cannot appear in a
        // function that returns a value.
        EXPECT_EQ(ORV_OK, orv_sam_raid_raid1_create_verify_parity_dag(&op, &stripe, 0, &dag));
        if (dag == nullptr)
            return nullptr;
        for (orv_uint16_t i = 0; i < t; i++) {
            orv_sam_raid_stripe_unit_t *u = unit(i);
            EXPECT_EQ(kLen, u->sg_entry->chunk_size);
            memset(u->sg_entry->buffer, contents[i], kLen);
            EXPECT_EQ(ORV_SAM_RAID_READ_NODE, dag->head_node->succ[i]->node_type);
            EXPECT_EQ(u, dag->head_node->succ[i]->stripe_unit);
        }
        // All t reads lead to the one verify node, so the first read's only needed link finds it,
        // and its predecessor count must be t.
        node_t *vp = dag->head_node->succ[0]->succ[0];
        EXPECT_EQ(ORV_SAM_RAID_VERIFY_PARITY_NODE, vp->node_type);
        EXPECT_EQ(t, vp->num_pred);
        // Returns ORV_OK even when replicas differ; the outcome is in res and in the graph's
        // branch.
        EXPECT_EQ(ORV_OK, orv_sam_raid_raid1_verify_parity(&packed, vp, &op));
        return dag;
    }
    // Follows block, first read, verify node and the node after it. With no correction built, the
    // node reached is the terminate node, so callers check node_type.
    static node_t *conditional(orv_sam_raid_dag_t *dag) { return dag->head_node->succ[0]->succ[0]->succ[0]->succ[0]; }
    /* The units the correction writes, in order (nodes that do nothing
     * are left out). */
    static std::vector<orv_sam_raid_stripe_unit_t *> rewritten(orv_sam_raid_dag_t *dag)
    {
        std::vector<orv_sam_raid_stripe_unit_t *> out;
        node_t *cond = conditional(dag);
        // The type is tested first because a terminate node has no correction behind it. Branch 0
        // means that nothing is to be written.
        if (cond->node_type != ORV_SAM_RAID_CONDITIONAL_NODE || cond->branch != 1)
            return out;
        node_t *commit = cond->succ[1];
        // Spare write nodes stay linked under the commit, so the function pointer, not the node
        // count, tells which ones write.
        for (orv_uint16_t i = 0; i < commit->num_succ; i++)
            if (commit->succ[i]->do_func == orv_sam_raid_obsd_write)
                out.push_back(commit->succ[i]->stripe_unit);
        return out;
    }
    std::string device_text(orv_uint16_t i)
    {
        char buf[64];
        orv_sprintf(buf, sizeof buf, "~M", &comps[i].dev_id);
        return buf;
    }
};

TEST_F(Raid1Graphs, TheOddReplicaIsRewrittenFromTheMajority)
{
    orv_test_log_capture log;
    args.mode = 2;
    orv_sam_raid_dag_t *dag = verify("AAB");
    ASSERT_NE(nullptr, dag);
    EXPECT_EQ(0u, res.parity_ok);
    const auto w = rewritten(dag);
    ASSERT_EQ(1u, w.size());
    EXPECT_EQ(unit(2), w[0]);
    // The correction copies no bytes: the odd unit is pointed at the good replica's entry, and its
    // write sends that buffer.
    EXPECT_EQ(unit(0)->sg_entry, unit(2)->sg_entry);
    /* Two WRITE nodes were built (t - 1); the spare one does nothing. */
    EXPECT_EQ(2, conditional(dag)->succ[1]->num_succ);
    EXPECT_TRUE(log.syslog_has("target source device for correcting parity: " + device_text(0)));
}

TEST_F(Raid1Graphs, NoTwoReplicasAgree)
{
    args.mode = 3;
    orv_sam_raid_dag_t *dag = verify("ABC");
    ASSERT_NE(nullptr, dag);
    // The failure is reported in res.status, while the verify node itself returned ORV_OK.
    EXPECT_EQ((orv_uint32_t)ORV_E_SAM_TOO_MANY_CORRUPTIONS, res.status);
    EXPECT_EQ(0, conditional(dag)->branch); /* nothing written */
    EXPECT_TRUE(rewritten(dag).empty());
}

TEST_F(Raid1Graphs, NoTwoReplicasAgreeInModeTwoRewritesFromTheFirst)
{
    args.mode = 2;
    orv_sam_raid_dag_t *dag = verify("ABC");
    ASSERT_NE(nullptr, dag);
    // The same contents as in mode 3, but here a tie is no error: replica 0 becomes the source and
    // the other two are rewritten.
    EXPECT_EQ(0u, res.status);
    const auto w = rewritten(dag);
    ASSERT_EQ(2u, w.size());
    EXPECT_EQ(unit(1), w[0]);
    EXPECT_EQ(unit(2), w[1]);
    EXPECT_EQ(unit(0)->sg_entry, w[1]->sg_entry);
}

/* More than four replicas: the vote has a place for each. */
TEST_F(Raid1Graphs, SixReplicasVote)
{
    args.mode = 3;
    // A has four votes (1, 2, 3 and 5) and B two (0 and 4). The source is unit 1, the first holder
    // of the majority, not unit 0.
    orv_sam_raid_dag_t *dag = verify("BAAABA");
    ASSERT_NE(nullptr, dag);
    const auto w = rewritten(dag);
    ASSERT_EQ(2u, w.size());
    EXPECT_EQ(unit(0), w[0]);
    EXPECT_EQ(unit(4), w[1]);
    EXPECT_EQ(unit(1)->sg_entry, w[0]->sg_entry);
}

TEST_F(Raid1Graphs, NamedDevicesAreRewrittenFromAnother)
{
    args.mode = 1;
    // Must be set before verify(), which both builds the graph and runs the node.
    named[0] = comps[0].dev_id;
    args.comp_count = 1;
    orv_sam_raid_dag_t *dag = verify("BAA");
    ASSERT_NE(nullptr, dag);
    const auto w = rewritten(dag);
    ASSERT_EQ(1u, w.size());
    EXPECT_EQ(unit(0), w[0]);
    EXPECT_EQ(unit(1)->sg_entry, w[0]->sg_entry);
}

/* Naming no device of the stripe builds no correction at all. */
TEST_F(Raid1Graphs, NamingNoDeviceOfTheStripeBuildsNoCorrection)
{
    args.mode = 1;
    // Outside 0x1000 to 0x1007, so it matches no replica. The mismatch is still reported through
    // parity_ok.
    named[0] = 0x9999;
    args.comp_count = 1;
    orv_sam_raid_dag_t *dag = verify("ABA");
    ASSERT_NE(nullptr, dag);
    EXPECT_EQ(0u, res.parity_ok);
    node_t *after_commit = conditional(dag);
    EXPECT_EQ(ORV_SAM_RAID_TERMINATE_NODE, after_commit->node_type);
}

/* Every replica named: there is nothing to copy from. */
TEST_F(Raid1Graphs, NamingEveryReplicaIsRefused)
{
    args.mode = 1;
    named[0] = comps[0].dev_id;
    named[1] = comps[1].dev_id;
    args.comp_count = 2;
    orv_sam_raid_dag_t *dag = verify("AB");
    ASSERT_NE(nullptr, dag);
    EXPECT_EQ((orv_uint32_t)ORV_E_INVAL, res.status);
    // The conditional node was built, but its branch stays at 0, so neither replica is
    // overwritten.
    EXPECT_EQ(0, conditional(dag)->branch);
}

/* The dump holds the replicas as read, even those the correction rewrites. */
TEST_F(Raid1Graphs, TheDumpHoldsTheReplicasAsRead)
{
    std::vector<std::vector<unsigned char>> bufs(3, std::vector<unsigned char>(kLen, 0));
    orv_sam_parity_info_t info{};
    // Exactly one replica's length, the smallest capacity that still fits.
    info.buffer_capacity = kLen;
    for (int i = 0; i < 3; i++)
        info.entries[i].buffer = bufs[i].data();
    res.parity_info = &info;
    args.mode = 2;
    ASSERT_NE(nullptr, verify("AAC"));
    ASSERT_EQ(3u, info.count);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(comps[i].dev_id, info.entries[i].dev_id);
        EXPECT_EQ(kLen, info.entries[i].length);
        // The last byte shows that the full length was copied. Replica 2 must still show C,
        // although its unit now points at replica 0's entry.
        EXPECT_EQ(i == 2 ? 'C' : 'A', bufs[i][kLen - 1]) << i;
    }
    /* Agreeing replicas are dumped only when asked; too small an area
     * dumps nothing. */
    Raid1Graphs::TearDown();
    // SetUp leaves stripe and args alone, so the stripe is cleared by hand and args.mode is still
    // 2, which has nothing to correct in "AAA". The framework's own TearDown pairs with this
    // second SetUp.
    Raid1Graphs::SetUp();
    stripe = {};
    // A value the dump would not give, so the 0 below proves that the count was reset. The
    // capacity is one byte short, 63 for 64.
    info.count = 9;
    info.buffer_capacity = kLen - 1;
    res.parity_info = &info;
    packed.flags = ORV_SAM_RAID_F_DUMP_REPLICAS;
    ASSERT_NE(nullptr, verify("AAA"));
    EXPECT_EQ(1u, res.parity_ok);
    EXPECT_EQ(0u, info.count);
}

TEST_F(Raid1Graphs, ModeZeroOnlyCompares)
{
    // args.mode keeps its initial 0.
    orv_sam_raid_dag_t *dag = verify("AB");
    ASSERT_NE(nullptr, dag);
    EXPECT_EQ(0u, res.parity_ok);
    EXPECT_EQ(ORV_SAM_RAID_TERMINATE_NODE, conditional(dag)->node_type);
}

/* Write graphs: a write per data unit; the data of a lost first component
 * goes to the parity unit; the mirrored write writes both copies. */
TEST_F(Raid1Graphs, WriteGraphs)
{
    packed.stor_op = ORV_SAM_OP_WRITE;
    sg_list data({kLen});
    replicas(2);
    unit(0)->sg_entry = data.head();
    // Emptied so that the length checked later can only come from the builder.
    unit(1)->comp_length = 0; /* the second unit is the parity position */
    // Kept before the link is cut below, since unit(1) can no longer reach it afterwards.
    orv_sam_raid_stripe_unit_t *parity = unit(1);
    unit(0)->next = nullptr;
    stripe.parity_units = parity;
    stripe.num_data_units = 1;

    orv_sam_raid_dag_t *dag = nullptr;
    ASSERT_EQ(ORV_OK, orv_sam_raid_raid1_create_nonredundant_write_dag(&op, &stripe, 0, &dag));
    node_t *commit = dag->head_node->succ[0];
    ASSERT_EQ(1, commit->num_succ);
    EXPECT_EQ(unit(0), commit->succ[0]->stripe_unit);

    // With the data unit's component lost, the same builder must redirect the write: still one
    // node, now on the parity unit and with the caller's own entries.
    comps[0].avail_state = ORV_AGG_COMP_STATE_UNAVAILABLE;
    ASSERT_EQ(ORV_OK, orv_sam_raid_raid1_create_nonredundant_write_dag(&op, &stripe, 0, &dag));
    commit = dag->head_node->succ[0];
    ASSERT_EQ(1, commit->num_succ);
    EXPECT_EQ(parity, commit->succ[0]->stripe_unit);
    EXPECT_EQ(data.head(), parity->sg_entry);
    EXPECT_EQ(4096u, parity->comp_offset);
    EXPECT_EQ(kLen, parity->comp_length);

    ASSERT_EQ(ORV_OK, orv_sam_raid_raid1_create_nonredundant_read_dag(&op, &stripe, 0, &dag));
    // Reads hang directly on the head node, whereas the writes above hang on a commit node behind
    // it.
    ASSERT_EQ(1, dag->head_node->num_succ);
    EXPECT_EQ(parity, dag->head_node->succ[0]->stripe_unit);
    EXPECT_EQ(orv_sam_raid_obsd_read, dag->head_node->succ[0]->do_func);

    comps[0].avail_state = ORV_AGG_COMP_STATE_NORMAL;
    // Cleared because the redirected write filled it; otherwise the check below would pass without
    // the mirrored builder doing anything.
    parity->sg_entry = nullptr;
    ASSERT_EQ(ORV_OK, orv_sam_raid_raid1_create_mirrored_write_dag(&op, &stripe, 0, &dag));
    EXPECT_EQ(ORV_SAM_RAID_DAG_RAID1_MIRRORED_WRITE, dag->dag_type);
    commit = dag->head_node->succ[0];
    ASSERT_EQ(2, commit->num_succ);
    EXPECT_EQ(unit(0), commit->succ[0]->stripe_unit);
    EXPECT_EQ(parity, commit->succ[1]->stripe_unit);
    EXPECT_EQ(data.head(), parity->sg_entry);
    // Both writes lead to one node, which therefore waits for two predecessors.
    EXPECT_EQ(2, commit->succ[0]->succ[0]->num_pred);

    orv_sam_raid_dag_builder_t b = nullptr;
    ASSERT_EQ(ORV_OK, orv_sam_raid_raid1_select_dag_creation(&op, &stripe, &b));
    EXPECT_EQ(orv_sam_raid_raid1_create_nonredundant_write_dag, b);
    packed.stor_op = ORV_SAM_OP_SETATTR;
    EXPECT_EQ(ORV_E_INVAL, orv_sam_raid_raid1_select_dag_creation(&op, &stripe, &b));
}

} // namespace orv_sam_raid_raid1_dag_test
