/* Component object calls of graph nodes against the loopback storage
 * device: each node runs through the graph machine, its command goes the
 * real way (signed, over the device's fixed session) and its completion
 * comes back through the node's callback. The bytes on the device, in the
 * read buffers and the statuses are checked end to end. */
#include <string.h>

#include <chrono>
#include <condition_variable>

#include "bench/common/orv_bench_osd_object.h"
#include "storage/sam/raid/orv_sam_raid_dag_create.h"
#include "storage/sam/raid/orv_sam_raid_dag_machine.h"
#include "storage/sam/raid/orv_sam_raid_obsd.h"
#include "storage/sm/common/orv_sm_common.h"
#include "tests/storage/sam/raid/orv_sam_raid_fixture.h"
#include "tests/support/orv_test_runtime.h"

using namespace orv_test_raid;

namespace {

constexpr size_t kObject = 16384;

/* The statuses the graphs finished with. */
struct finished {
    std::mutex m;
    std::condition_variable cv;
    std::vector<orv_status_t> st;
};
finished *fin = nullptr;

class RaidObsdLoopback : public RaidTest {
protected:
    orv_bench_osd_object b;
    orv_agg_comp_obj_t comp{};
    orv_sam_ccap_t ccap{};
    orv_sam_map_ccaps_t map{};
    orv_sam_raid_stripe_t stripe{};
    std::deque<orv_sam_raid_stripe_unit_t> units;
    orv_sam_direct_error_report_t failures[1]{};
    orv_sam_failure_list_t failure_list{sizeof failures, 1, failures};
    finished f;

    void SetUp() override
    {
        orv_test_runtime_start();
        RaidTest::SetUp();
        ASSERT_EQ(ORV_OK, orv_sam_raid_dag_init(sl));
        ASSERT_EQ(ORV_OK, orv_sm_attr_freelist_init_on_shutdown_list(sl));
        fin = &f;
        orv_bench_osd_start_device(&b);
        orv_obsd_set_static_ips_session(ORV_TRUE);
        ASSERT_EQ(ORV_OK, orv_obsd_init());
        orv_bench_osd_open_object(&b, kObject); /* 16 KiB of 0x5a */
        comp = {b.obj.dev_id, ORV_AGG_COMP_STATE_NORMAL, 0, 0, 0};
        ccap = {(orv_uint32_t)b.cap.cap.size(), b.cap.cap.data(), b.holder.data()};
        map.full_map.map_hdr.avail_state = 1;
        map.full_map.map_hdr.obj_id = {0x0200000000000001ull, b.obj.obj_id, b.obj.grp_id};
        map.full_map.layout_hdr.type = ORV_AGG_TYPE_RAID0;
        map.full_map.components = {1, &comp};
        map.ccaps = {1, &ccap};
        packed.map_ccaps = &map;
        packed.flags = ORV_SAM_FLAG_RETURN_FAILURES;
        packed.failures = &failure_list;
        packed.failures_allocated = 1;
        ASSERT_EQ(ORV_OK, orv_spinlock_init(&packed.obj_lock));
        ASSERT_EQ(ORV_OK, orv_mutex_init(&packed.packed_lock));
        ASSERT_EQ(ORV_OK, orv_spinlock_init(&holder.var_holder_lock));
        holder.asc_index = holder.inline_asc_index;
        holder.asc_state = holder.inline_asc_state;
        stripe.cluster_tag = 9;
    }
    void TearDown() override
    {
        RaidTest::TearDown(); /* the nodes and their wire data go first */
        orv_spinlock_destroy(&holder.var_holder_lock);
        orv_mutex_destroy(&packed.packed_lock);
        orv_spinlock_destroy(&packed.obj_lock);
        orv_obsd_close_static_ips_session();
        orv_obsd_set_static_ips_session(ORV_FALSE);
        orv_obsd_shutdown();
        b.dev.stop();
        orv_test_runtime_stop();
        fin = nullptr;
    }
    orv_sam_raid_stripe_unit_t *unit(orv_uint64_t offset, orv_sg_entry_t *data)
    {
        units.push_back({});
        orv_sam_raid_stripe_unit_t *u = &units.back();
        u->comp_obj = &comp;
        u->comp_offset = offset;
        u->sg_entry = data;
        for (orv_sg_entry_t *e = data; e != nullptr; e = e->next)
            u->comp_length += (orv_uint32_t)e->chunk_size;
        return u;
    }
    /* One graph: a commit head, the work node, a terminate node, run by
     * the graph machine until its done callback. The work node's status. */
    orv_status_t run(orv_uint32_t type, orv_sam_raid_node_func_t work, orv_sam_raid_stripe_unit_t *u,
                     orv_status_t *graph_status)
    {
        orv_sam_raid_dag_t *dag = nullptr;
        EXPECT_EQ(ORV_OK, orv_sam_raid_get_dag(&dag, &op));
        dag->stripe = &stripe;
        dag->dag_list = &list;
        orv_sam_raid_dag_node_t *head, *n, *term;
        EXPECT_EQ(ORV_OK,
                  orv_sam_raid_dag_init_node(&op, &head, ORV_SAM_RAID_COMMIT_NODE, nullptr, 1, 0, nullptr, dag));
        EXPECT_EQ(ORV_OK, orv_sam_raid_dag_init_node(&op, &n, type, work, 1, 1, u, dag));
        EXPECT_EQ(ORV_OK,
                  orv_sam_raid_dag_init_node(&op, &term, ORV_SAM_RAID_TERMINATE_NODE, nullptr, 0, 1, nullptr, dag));
        head->succ[0] = n;
        n->pred[0] = head;
        n->succ[0] = term;
        term->pred[0] = n;
        dag->head_node = head;
        dag->done_cb = [](orv_sam_raid_dag_t *, orv_sam_raid_dag_list_t *, orv_sam_packed_args_t *, orv_status_t st) {
            std::lock_guard g(fin->m);
            fin->st.push_back(st);
            fin->cv.notify_all();
        };
        std::unique_lock g(f.m);
        f.st.clear();
        g.unlock();
        /* The completions finish it, unless the device answered before the
         * launch was over: then the graph ends here with its status. */
        const orv_status_t rc = orv_sam_raid_dag_machine(head, ORV_OK);
        g.lock();
        if (rc != ORV_E_IN_PROGRESS)
            f.st.push_back(rc);
        EXPECT_TRUE(f.cv.wait_for(g, std::chrono::seconds(20), [&] { return !f.st.empty(); }));
        *graph_status = f.st.empty() ? -1 : f.st[0];
        EXPECT_EQ(1u, f.st.size());
        return n->node_status;
    }
};

std::vector<unsigned char> pattern(size_t n, unsigned seed)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (unsigned char)(i * 13 + i / 251 + seed);
    return v;
}

/* A WRITE of two buffers at 4 KiB, then READs back: the bytes written, the
 * object's untouched bytes around them, and a read past the object's end
 * comes back with the rest of its buffer zeroed. */
TEST_F(RaidObsdLoopback, WritesAndReadsMoveTheBytesThroughTheDevice)
{
    std::vector<unsigned char> w = pattern(6000, 3);
    orv_sg_entry_t we[2] = {{w.data(), 1000, &we[1]}, {w.data() + 1000, 5000, nullptr}};
    orv_status_t gs = 1;
    orv_sam_raid_stripe_unit_t *wu = unit(4096, we);
    EXPECT_EQ(ORV_OK, run(ORV_SAM_RAID_WRITE_NODE, orv_sam_raid_obsd_write, wu, &gs));
    EXPECT_EQ(ORV_OK, gs);
    EXPECT_EQ(0u, packed.errors_recorded);

    std::vector<unsigned char> r(8192, 0xEE);
    orv_sg_entry_t re[2] = {{r.data(), 3000, &re[1]}, {r.data() + 3000, 5192, nullptr}};
    orv_sam_raid_stripe_unit_t *ru = unit(2048, re);
    EXPECT_EQ(ORV_OK, run(ORV_SAM_RAID_READ_NODE, orv_sam_raid_obsd_read, ru, &gs));
    EXPECT_EQ(ORV_OK, gs);
    std::vector<unsigned char> want(2048, 0x5a);
    want.insert(want.end(), w.begin(), w.end());
    want.resize(8192, 0x5a);
    EXPECT_TRUE(want == r);
    EXPECT_EQ(8192u, ru->result_length);

    /* 4 KiB from 14 KiB: the device has 2 KiB of it. */
    std::vector<unsigned char> tail(4096, 0xEE);
    orv_sg_entry_t te = {tail.data(), tail.size(), nullptr};
    orv_sam_raid_stripe_unit_t *tu = unit(kObject - 2048, &te);
    EXPECT_EQ(ORV_OK, run(ORV_SAM_RAID_READ_NODE, orv_sam_raid_obsd_read, tu, &gs));
    std::vector<unsigned char> tail_want(2048, 0x5a);
    tail_want.resize(4096, 0);
    EXPECT_TRUE(tail_want == tail);
}

/* A read over a buffer with a hole: two READs, each part's bytes from its
 * own offset on the device, the hole's buffer never written. */
TEST_F(RaidObsdLoopback, AReadWithAHoleFillsEachPartFromItsOwnOffset)
{
    std::vector<unsigned char> w = pattern(kObject, 7);
    orv_sg_entry_t we = {w.data(), w.size(), nullptr};
    orv_status_t gs = 1;
    EXPECT_EQ(ORV_OK, run(ORV_SAM_RAID_WRITE_NODE, orv_sam_raid_obsd_write, unit(0, &we), &gs));

    std::vector<unsigned char> b1(4096, 0xEE), b2(4096, 0xEE);
    orv_sg_entry_t e[3] = {{b1.data(), 4096, &e[1]}, {nullptr, 8192, &e[2]}, {b2.data(), 4096, nullptr}};
    stripe.has_holes = 1;
    orv_sam_raid_stripe_unit_t *u = unit(0, e);
    EXPECT_EQ(ORV_OK, run(ORV_SAM_RAID_READ_NODE, orv_sam_raid_obsd_read_with_holes, u, &gs));
    EXPECT_EQ(ORV_OK, gs);
    EXPECT_TRUE(std::vector<unsigned char>(w.begin(), w.begin() + 4096) == b1);
    EXPECT_TRUE(std::vector<unsigned char>(w.begin() + 12288, w.end()) == b2);
    EXPECT_EQ(8192u, u->result_length);
}

/* A component object the device does not have: the device's status fails
 * the node and the graph, and the failure is recorded for the component. */
TEST_F(RaidObsdLoopback, AMissingObjectFailsTheNodeWithTheDevicesStatus)
{
    map.full_map.map_hdr.obj_id.obj_id = b.obj.obj_id + 100;
    std::vector<unsigned char> r(512, 0xEE);
    orv_sg_entry_t re = {r.data(), r.size(), nullptr};
    orv_status_t gs = 0;
    EXPECT_EQ(1522, run(ORV_SAM_RAID_READ_NODE, orv_sam_raid_obsd_read, unit(0, &re), &gs));
    EXPECT_EQ(1522, gs);
    EXPECT_EQ(1u, packed.errors_recorded);
    EXPECT_EQ(1522u, failures[0].status);
    EXPECT_EQ(b.obj.dev_id, failures[0].dev_id);
    std::vector<unsigned char> w(512, 1);
    orv_sg_entry_t we = {w.data(), w.size(), nullptr};
    EXPECT_EQ(1522, run(ORV_SAM_RAID_WRITE_NODE, orv_sam_raid_obsd_write, unit(0, &we), &gs));
    EXPECT_EQ(1522, gs);
}

} // namespace
