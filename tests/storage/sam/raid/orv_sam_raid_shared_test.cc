/* Shared layout functions: the range of one component, the lock range,
 * the predicates, the setattr graph and the request dump. */
#include "storage/sam/raid/orv_sam_raid_shared.h"

#include "common/orv_list_dl.h"
#include "storage/sam/orv_sam_raid_entry.h"
#include "storage/sam/orv_sam_report.h"
#include "storage/sam/raid/orv_sam_raid_dag_create.h"
#include "storage/sam/raid/orv_sam_raid_obsd.h"
#include "tests/storage/sam/raid/orv_sam_raid_fixture.h"
#include "tests/support/orv_test_log.h"

using namespace orv_test_raid;

namespace {

// Checks the layout functions shared by the RAID types against hand-built maps, stripes and layout
// records. The fixture joins three components to a map and the map to the request that most calls
// take. Two tests put stack-allocated records into the global orv_sam_raid_config table, so the
// calls under test reach the stub functions here, and they must put the saved entries back before
// returning. The setattr test walks the finished graph from its head node, and the last one
// searches the text of the request dump.
class RaidShared : public RaidTest {
protected:
    orv_agg_comp_obj_t comps[3] = {};
    orv_sam_map_ccaps_t map{};

    void SetUp() override
    {
        RaidTest::SetUp();
        ASSERT_EQ(ORV_OK, orv_sam_raid_dag_init(sl));
        for (auto &c : comps)
            c.avail_state = 1;
        map.full_map.components = {3, comps};
        packed.map_ccaps = &map;
        // The index and state pointers must lead to real storage before the setattr test writes
        // element 0; the holder's own inline arrays serve.
        holder.asc_index = holder.inline_asc_index;
        holder.asc_state = holder.inline_asc_state;
    }
};

// Ranges are in component offsets and take in parity units. Bytes 100000 to 500000 start 34464
// into unit 1 and end 41248 into unit 7, over two stripes of four data units. Component 2 holds
// units 2 and 7, so its range is 65536 + 41248 = 106784 bytes from 0. Component 0 starts at 65536,
// as unit 0 is not touched, and component 4 starts at 0 with the first stripe's parity.
TEST_F(RaidShared, TheRangeOfOneComponent)
{
    const orv_uint64_t want[5][2] = {{65536, 65536}, {34464, 96608}, {0, 106784}, {0, 131072}, {0, 131072}};
    for (orv_uint64_t k = 0; k < 5; k++) {
        orv_uint64_t off = 1, len = 1;
        ASSERT_EQ(ORV_OK, orv_sam_raid_single_component_range_core(65536, 5, 1, k, 100000, 400000, &off, &len));
        EXPECT_EQ(want[k][0], off) << k;
        EXPECT_EQ(want[k][1], len) << k;
    }
    // Both outputs start at 1, so the zeros below show that an empty range is written and not just
    // skipped.
    orv_uint64_t off = 1, len = 1;
    ASSERT_EQ(ORV_OK, orv_sam_raid_single_component_range_core(65536, 5, 1, 2, 100000, 0, &off, &len));
    EXPECT_EQ(0u, off);
    EXPECT_EQ(0u, len);
    /* Inside one unit of a data component (unit 1 lies on component 1). */
    ASSERT_EQ(ORV_OK, orv_sam_raid_single_component_range_core(65536, 5, 1, 1, 65536 + 100, 50, &off, &len));
    EXPECT_EQ(100u, off);
    EXPECT_EQ(50u, len);
    /* Without parity (RAID 0): two full stripes give every component 2u. */
    for (orv_uint64_t k = 0; k < 4; k++) {
        ASSERT_EQ(ORV_OK, orv_sam_raid_single_component_range_core(4096, 4, 0, k, 0, 8 * 4096, &off, &len));
        EXPECT_EQ(0u, off);
        EXPECT_EQ(8192u, len);
    }
}

orv_uint64_t index_of(const orv_agg_layout_hdr_t *, orv_uint64_t offset) { return offset / 8192; }
// Counts every stripe the range touches: the end is rounded up and the start down. From 24576,
// 20480 bytes end at 45056, within stripe 5, which gives 6 - 3 = 3.
orv_status_t stripes_of(const orv_agg_layout_hdr_t *, orv_uint16_t, orv_uint64_t offset, orv_uint64_t length,
                        orv_uint64_t *n)
{
    *n = (offset + length + 8191) / 8192 - offset / 8192;
    return ORV_OK;
}

TEST_F(RaidShared, TheLockRangeComesFromTheLayout)
{
    orv_sam_raid_layout_ops_and_params_t ops{};
    const orv_sam_raid_layout_ops_and_params_t *saved = orv_sam_raid_config[ORV_AGG_TYPE_RAID5_LEFT];
    // The table now points at a local record. Use only EXPECT until it is restored below: a
    // failing ASSERT would return early and leave the pointer dangling for later tests.
    orv_sam_raid_config[ORV_AGG_TYPE_RAID5_LEFT] = &ops;
    map.full_map.layout_hdr.type = ORV_AGG_TYPE_RAID5_LEFT;
    orv_uint64_t first = 9, count = 9;
    EXPECT_EQ(ORV_E_SAM_RAID_NOT_SUPPORTED, orv_sam_raid_get_stripe_lock_params(&packed, 0, 1, &first, &count));
    ops.get_stripe_index = index_of;
    ops.calculate_number_of_stripes = stripes_of;
    /* 2.5 stripes from a stripe boundary. */
    EXPECT_EQ(ORV_OK, orv_sam_raid_get_stripe_lock_params(&packed, 3 * 8192, 20480, &first, &count));
    EXPECT_EQ(3u, first);
    EXPECT_EQ(3u, count);
    orv_sam_raid_config[ORV_AGG_TYPE_RAID5_LEFT] = saved;
}

TEST_F(RaidShared, Predicates)
{
    map.full_map.map_hdr.avail_state = 1;
    EXPECT_EQ(1756, orv_sam_raid_can_simple_obsd_optimization_for_first_comp(&map));
    EXPECT_EQ(1757, orv_sam_raid_can_simple_obsd_optimization_for_all_comp(&map));
    map.full_map.map_hdr.avail_state = 2;
    EXPECT_EQ(1758, orv_sam_raid_can_simple_obsd_optimization_for_first_comp(&map));
    EXPECT_EQ(1758, orv_sam_raid_can_simple_obsd_optimization_for_all_comp(&map));
    EXPECT_EQ(0u, orv_sam_raid_optimized_write_for_two_comps(&packed, &map));
    // The size alone turns the answer from 0 to 1; the map's state stays at 2.
    map.full_map.components.size = 2;
    EXPECT_EQ(1u, orv_sam_raid_optimized_write_for_two_comps(&packed, &map));
    EXPECT_EQ(1u, orv_sam_raid_always_optimized_write(&packed, &map));
    EXPECT_EQ(0u, orv_sam_raid_no_optimized_write(&packed, &map));
}

// The request the stub layout was last asked about; null means that the layout was not reached.
const orv_sam_packed_args_t *asked = nullptr;

orv_bool_t dirty_layout(const orv_sam_packed_args_t *p)
{
    asked = p;
    return ORV_TRUE;
}

TEST_F(RaidShared, TheParityDirtyQuestionGoesToTheObjectsLayout)
{
    /* A dirty-answering record on every type the table can hold, one with
     * the question left out on type 4; type 3 has no record. */
    orv_sam_raid_layout_ops_and_params_t dirty{}, silent{};
    dirty.check_if_parity_is_dirty = dirty_layout;
    const orv_sam_raid_layout_ops_and_params_t *saved[ORV_AGG_TYPE_MAX + 1];
    // As in the lock range test, every entry points at a local record until the loop at the end,
    // so no ASSERT may come in between.
    for (int t = 0; t <= ORV_AGG_TYPE_MAX; t++) {
        saved[t] = orv_sam_raid_config[t];
        orv_sam_raid_config[t] = &dirty;
    }
    orv_sam_raid_config[ORV_AGG_TYPE_RAID0] = nullptr;
    orv_sam_raid_config[ORV_AGG_TYPE_RAID5_LEFT] = &silent;
    // The null, simple and policy types answer "not dirty" although a dirty-answering record
    // stands at their entries, so the type itself decides before the record is asked.
    struct {
        orv_uint8_t type;
        orv_bool_t dirty;
    } cases[] = {
        {ORV_AGG_TYPE_NULL, ORV_FALSE},          {ORV_AGG_TYPE_SIMPLE, ORV_FALSE},
        {ORV_AGG_TYPE_RAID1, ORV_TRUE},          {ORV_AGG_TYPE_RAID0, ORV_FALSE},
        {ORV_AGG_TYPE_RAID5_LEFT, ORV_FALSE},    {ORV_AGG_TYPE_POLICY_RAID5_LEFT, ORV_FALSE},
        {ORV_AGG_TYPE_GRP_RAID5_LEFT, ORV_TRUE}, {ORV_AGG_TYPE_GRP_RAIDN_LEFT, ORV_TRUE},
        {8, ORV_FALSE},                          {255, ORV_FALSE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.type));
        map.full_map.layout_hdr.type = c.type;
        asked = nullptr;
        // Starts at the opposite of the expected answer, so a call that leaves the flag alone
        // fails.
        orv_bool_t flag = c.dirty ? ORV_FALSE : ORV_TRUE;
        EXPECT_EQ(ORV_OK, orv_sam_raid_check_if_parity_dirty(&packed, &flag));
        EXPECT_EQ(c.dirty, flag);
        EXPECT_EQ(c.dirty ? &packed : nullptr, asked);
    }
    orv_bool_t flag = ORV_FALSE;
    EXPECT_EQ(ORV_E_INVAL, orv_sam_raid_check_if_parity_dirty(&packed, nullptr));
    EXPECT_EQ(ORV_E_INVAL, orv_sam_raid_check_if_parity_dirty(nullptr, &flag));
    packed.map_ccaps = nullptr;
    EXPECT_EQ(ORV_E_INVAL, orv_sam_raid_check_if_parity_dirty(&packed, &flag));
    packed.map_ccaps = &map;

    /* The storage access manager's write result takes the layout's answer
     * by default, except after a storage-manager status other than "not
     * ready". */
    map.full_map.layout_hdr.type = ORV_AGG_TYPE_GRP_RAIDN_LEFT;
    orv_sam_write_res_t wres{};
    const orv_uint16_t op = packed.stor_op;
    // The operation and the result record change together, as the report writes into a write
    // result. Both go back before the test ends, because wres is local.
    packed.stor_op = ORV_SAM_OP_WRITE;
    void *res = packed.res;
    packed.res = &wres;
    // 4499 gives 0 and 4500 gives 1, so the storage-manager statuses end between them.
    struct {
        orv_status_t status;
        orv_uint32_t dirty;
    } reports[] = {{ORV_OK, 1}, {4200, 0}, {4499, 0}, {ORV_E_SAM_SM_NOT_READY, 1}, {4500, 1}};
    for (const auto &r : reports) {
        SCOPED_TRACE(r.status);
        // A value that neither answer uses, so an unwritten field shows.
        wres.parity_dirty = 7;
        orv_sam_report_parity_dirty(&packed, r.status);
        EXPECT_EQ(r.dirty, wres.parity_dirty);
    }
    map.full_map.layout_hdr.type = ORV_AGG_TYPE_RAID0;
    orv_sam_report_parity_dirty(&packed, ORV_OK);
    EXPECT_EQ(0u, wres.parity_dirty);
    packed.res = res;
    packed.stor_op = op;
    for (int t = 0; t <= ORV_AGG_TYPE_MAX; t++)
        orv_sam_raid_config[t] = saved[t];
}

TEST_F(RaidShared, SetattrGraphsChooseTheirNodesByTheAttributeState)
{
    // State 3 turns component 0's node into a getattr, while the other two still set attributes
    // and the graph keeps type 21. With a single component in state 0 no setattr node is left, and
    // the type is 22.
    struct row {
        orv_uint16_t comps;
        orv_uint8_t state; /* of component 0, the attribute-storing one */
        std::vector<orv_uint32_t> nodes;
        orv_uint32_t type;
    } rows[] = {
        {3, 1, {ORV_SAM_RAID_SETATTR_NODE, ORV_SAM_RAID_SETATTR_NODE, ORV_SAM_RAID_SETATTR_NODE}, 21},
        {3, 3, {ORV_SAM_RAID_GETATTR_NODE, ORV_SAM_RAID_SETATTR_NODE, ORV_SAM_RAID_SETATTR_NODE}, 21},
        {1, 0, {ORV_SAM_RAID_GETATTR_NODE}, 22},
    };
    comps[0].comp_flags = 1;
    holder.num_asc = 1;
    holder.asc_index[0] = 0;
    for (const row &r : rows) {
        holder.asc_state[0] = r.state;
        orv_sam_raid_stripe_unit_t units[3] = {};
        orv_sam_raid_stripe_t s{};
        for (orv_uint16_t i = 0; i < r.comps; i++) {
            units[i].map_index = i;
            units[i].comp_obj = &comps[i];
            // The chain must end in null at the row's own count, since the array has room for
            // three units.
            units[i].next = i + 1 < r.comps ? &units[i + 1] : nullptr;
        }
        s.stripe_units = units;
        s.total_stripe_unit_number = r.comps;
        orv_sam_raid_dag_t *dag = nullptr;
        ASSERT_EQ(ORV_OK, orv_sam_raid_create_setattr_getattr_dag(&op, &s, 4, &dag));
        EXPECT_EQ(r.type, dag->dag_type);
        EXPECT_EQ(4u, dag->dag_number);
        ASSERT_EQ(ORV_SAM_RAID_BLOCK_NODE, dag->head_node->node_type);
        // The graph runs from the block node through one commit node, out to one node per stripe
        // unit in chain order, and on to the terminate node.
        orv_sam_raid_dag_node_t *commit = dag->head_node->succ[0];
        ASSERT_EQ(r.comps, commit->num_succ);
        std::vector<orv_uint32_t> got;
        for (orv_uint16_t i = 0; i < commit->num_succ; i++) {
            got.push_back(commit->succ[i]->node_type);
            EXPECT_EQ(&units[i], commit->succ[i]->stripe_unit);
            EXPECT_EQ(ORV_SAM_RAID_TERMINATE_NODE, commit->succ[i]->succ[0]->node_type);
        }
        EXPECT_EQ(r.nodes, got);
        // The units start zeroed, so this flag was set while the graph was built.
        EXPECT_EQ(1u, units[0].asc_pos_valid);
    }
}

TEST_F(RaidShared, TheRequestDumpShowsNoKeyOrAddress)
{
    // The tracking list and its lock are globals that this test sets up itself, before the first
    // dump.
    orv_list_dl_create_static(offsetof(orv_sam_packed_args_t, link), 0, &orv_sam_tracking_list);
    ASSERT_EQ(ORV_OK, orv_mutex_init(&orv_sam_tracking_list_lock));
    {
        orv_test_log_capture cap;
        orv_sam_raid_dump_packed_args_list();
        EXPECT_NE(std::string::npos, cap.out().find("Nothing on packed_args list")) << cap.out();
    }
    orv_uint8_t key[20];
    // Bytes 0xC0 to 0xD3 make a run that is easy to find in the dump, however it is printed.
    for (int i = 0; i < 20; i++)
        key[i] = (orv_uint8_t)(0xC0 + i);
    orv_sam_ccap_t cap_rec = {sizeof key, key, key};
    map.ccaps = {1, &cap_rec};
    packed.seqnum = 0x1234;
    packed.stor_op = ORV_SAM_OP_WRITE;
    // Links the request to its RAID operation, so that the dump also prints the graph counts set
    // below.
    holder.raid_op = &op;
    list.num_dags = 3;
    list.inflight_count = 1;
    orv_list_dl_insert_at_tail(&orv_sam_tracking_list, &packed);
    orv_test_log_capture cap;
    orv_sam_raid_dump_packed_args_list();
    const std::string out = cap.out();
    // The global list must let go of the fixture's request before the test ends.
    orv_list_dl_remove(&orv_sam_tracking_list, &packed);
    orv_mutex_destroy(&orv_sam_tracking_list_lock);
    EXPECT_NE(std::string::npos, out.find("packed_args seqnum: 0x1234 ")) << out;
    EXPECT_NE(std::string::npos, out.find("num_dags: 3 inflight_count: 1 num_dags_done: 0")) << out;
    char addr[32];
    // Formatted without a 0x prefix, so the search finds the address with or without one.
    snprintf(addr, sizeof addr, "%llx", (unsigned long long)(orv_vmoffset_t)&packed);
    EXPECT_EQ(std::string::npos, out.find(addr)) << out;
    for (const char *k : {"c0c1c2", "C0C1C2", "c0 c1", "C0 C1"})
        EXPECT_EQ(std::string::npos, out.find(k)) << out;
}

} // namespace
