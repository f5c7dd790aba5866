/* The RAID engine's test fixture (see orv_sam_raid_fixture.h). */
#include "tests/storage/sam/raid/orv_sam_raid_fixture.h"

#include <string.h>

#include <thread>

#include "net/orv_sock.h"
#include "storage/sam/raid/orv_sam_raid_dag_machine.h"
#include "storage/sam/raid/orv_sam_raid_grp_geometry.h"
#include "storage/sam/raid/orv_sam_raid_stripe_lock.h"
#include "storage/sam/simple_obsd/orv_sam_simple_obsd.h"
#include "storage/sm/common/orv_sm_range_lock.h"

namespace orv_test_raid {

// Supplies what engine tests stand on: scripted node work, graphs wired level by level, the
// engine's layers set up around one request, and patterned scatter lists with a placement model. A
// node's work function looks up the plan of the harness that current points to, so set-up must
// come before any node fires. A parked node is taken by the test and handed back to the graph
// machine with a status, which drives the graph on. Graphs record their own completion and undo
// once watched.
harness *harness::current = nullptr;

orv_status_t harness::do_work(orv_sam_packed_args_t *, orv_sam_raid_dag_node_t *node, orv_sam_raid_op_t *)
{
    harness *hs = current;
    // Counted before the plan is looked up, so nodes that fail or park count as well.
    hs->fired++;
    std::lock_guard g(hs->m);
    auto it = hs->plan.find(node);
    // A node without a plan simply succeeds, so tests only script the exceptions.
    if (it == hs->plan.end())
        return ORV_OK;
    switch (it->second.first) {
    case work::ok:
        return ORV_OK;
    case work::fail:
        return it->second.second;
    case work::park:
        hs->parked.push_back(node);
        return ORV_E_IN_PROGRESS;
    }
    return ORV_OK;
}

void harness::set(orv_sam_raid_dag_node_t *node, work w, orv_status_t st)
{
    std::lock_guard<std::mutex> g(m);
    plan[node] = {w, st};
}

std::vector<orv_sam_raid_dag_node_t *> harness::take_parked()
{
    std::lock_guard<std::mutex> g(m);
    std::vector<orv_sam_raid_dag_node_t *> out;
    // Swapping under the lock empties the shared list, so each parked node is handed out once.
    out.swap(parked);
    return out;
}

orv_status_t harness::finish(orv_sam_raid_dag_node_t *node, orv_status_t st)
{
    return orv_sam_raid_dag_machine(node, st);
}

// Completes all nodes as nearly at once as threads allow, to exercise the race for the last child.
// It returns only after every thread has been joined.
void harness::finish_on_threads(const std::vector<orv_sam_raid_dag_node_t *> &nodes, orv_status_t st)
{
    std::atomic<bool> go{false};
    std::vector<std::thread> ts;
    for (auto *n : nodes)
        ts.emplace_back([&, n] {
            // Holds each thread until all have been created; otherwise the first could be done
            // before the last one starts.
            while (!go.load())
                std::this_thread::yield();
            // Each caller gets this code, including the one whose node completes the graph. The
            // node is captured by value because the loop variable changes.
            EXPECT_EQ(ORV_E_IN_PROGRESS, orv_sam_raid_dag_machine(n, st));
        });
    go = true;
    for (auto &t : ts)
        t.join();
}

// Builds the nodes level by level, then ties every node to all nodes of the next and the previous
// level. For {B}, {X, X}, {C} the head has two successors, each X one predecessor and one
// successor, and C two predecessors. The first level must hold at least one node, which becomes
// the head.
graph::graph(orv_sam_raid_op_t *op, const std::vector<std::vector<orv_uint32_t>> &types, orv_uint16_t commit_nodes)
{
    EXPECT_EQ(ORV_OK, orv_mutex_init(&dag.lock));
    dag.raid_op = op;
    dag.dag_list = op->dag_list;
    dag.can_roll_back = commit_nodes;
    dag.dag_type = ORV_SAM_RAID_DAG_RAID5_SMALL_WRITE;
    for (const auto &lv : types) {
        levels.emplace_back();
        for (orv_uint32_t t : lv) {
            nodes.emplace_back();
            // This address is kept in levels while more nodes are added, so the container must not
            // move its elements as it grows.
            orv_sam_raid_dag_node_t *n = &nodes.back();
            memset((void *)n, 0, sizeof *n);
            n->node_type = t;
            n->dag = &dag;
            n->do_func = harness::do_work;
            if (harness::current != nullptr) /* forget a plan of a node that lived here before */
                harness::current->set(n, work::ok);
            levels.back().push_back(n);
        }
    }
    // A second round, since a node can be linked forward only when the next level exists.
    for (size_t l = 0; l < levels.size(); l++)
        for (auto *n : levels[l]) {
            if (l + 1 < levels.size()) {
                arrays.push_back(levels[l + 1]);
                n->succ = arrays.back().data();
                n->num_succ = (orv_uint16_t)arrays.back().size();
            }
            if (l > 0) {
                arrays.push_back(levels[l - 1]);
                n->pred = arrays.back().data();
                n->num_pred = (orv_uint16_t)arrays.back().size();
            }
        }
    dag.head_node = levels[0][0];
}

graph::~graph() { orv_mutex_destroy(&dag.lock); }

namespace {

graph *graph_of(orv_sam_raid_dag_t *dag)
{
    // Steps back from the member to the object around it, so it is valid only for a dag that is
    // part of a graph.
    return reinterpret_cast<graph *>(reinterpret_cast<char *>(dag) - offsetof(graph, dag));
}

} // namespace

void graph::watch()
{
    // The callbacks capture nothing, so they find their graph through the address of its dag.
    dag.done_cb = [](orv_sam_raid_dag_t *d, orv_sam_raid_dag_list_t *, orv_sam_packed_args_t *, orv_status_t st) {
        graph_of(d)->done.push_back(st);
    };
    dag.undo_func = [](orv_sam_packed_args_t *p, orv_sam_raid_dag_node_t *head) -> orv_status_t {
        (void)p;
        graph *g = graph_of(head->dag);
        g->undo_calls++;
        g->undo_head = head;
        return ORV_OK;
    };
}

void RaidTest::SetUp()
{
    // Comes before any graph is built, because the graph constructor clears old plans through this
    // pointer.
    harness::current = &h;
    ASSERT_EQ(ORV_OK, orv_sock_init());
    ASSERT_EQ(ORV_OK, orv_sm_range_lock_init());
    ASSERT_EQ(ORV_OK, orv_sam_raid_resource_init());
    ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &sl));
    ASSERT_EQ(ORV_OK, orv_sam_simple_obsd_init_on_shutdown_list(sl));
    ASSERT_EQ(ORV_OK, orv_sam_raid_stripe_init(sl));
    ASSERT_EQ(ORV_OK, orv_sm_range_lock_handle_create(&orv_sam_raid_lock_handle));
    ASSERT_EQ(ORV_OK, orv_spinlock_init(&list.lock));
    packed.obj_id = {7, 8, 9};
    packed.raid_agg_var_holder = &holder;
    op.packed_args = &packed;
    op.dag_list = &list;
    list.raid_op = &op;
    ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &op.op_shutdown_list));
}

void RaidTest::TearDown()
{
    // Null when a derived fixture has already run the list itself.
    if (op.op_shutdown_list != nullptr)
        orv_shutdown_list_run(op.op_shutdown_list, 0);
    orv_spinlock_destroy(&list.lock);
    orv_sm_range_lock_handle_destroy(&orv_sam_raid_lock_handle);
    orv_shutdown_list_run(sl, 0);
    (void)orv_sam_raid_resource_shutdown();
    orv_sm_range_lock_shutdown();
    orv_sock_shutdown();
    harness::current = nullptr;
}

// Chains the graphs in the order given, numbered from 0, with a null link after the last; no
// graphs gives an empty list. The list holds plain pointers, so the graphs must outlive its use.
void RaidTest::link(const std::vector<graph *> &graphs)
{
    list.first_dag = graphs.empty() ? nullptr : &graphs[0]->dag;
    list.num_dags = (orv_uint32_t)graphs.size();
    for (size_t i = 0; i < graphs.size(); i++) {
        graphs[i]->dag.dag_number = (orv_uint32_t)i;
        graphs[i]->dag.dag_list = &list;
        graphs[i]->dag.next_dag = i + 1 < graphs.size() ? &graphs[i + 1]->dag : nullptr;
    }
}

sg_list::sg_list(const std::vector<size_t> &sizes)
{
    size_t total = 0;
    for (size_t s : sizes)
        total += s;
    // The extra byte keeps &bytes[at] valid when at equals the total, as for an empty last entry.
    // Sizes {3, 2, 0} give starts 0, 3 and 5 in 6 bytes.
    bytes.resize(total + 1);
    /* Through a pointer: at -O1 the vector's [] and size() are a call each
     * a byte, and the property tests fill megabytes a round. */
    unsigned char *b = bytes.data();
    // The pattern runs 1, 8, 15 and wraps at 256, so byte 37 is 260 - 256 = 4. It repeats only
    // after 256 bytes, so data shifted by less than that shows.
    for (size_t i = 0; i <= total; i++)
        b[i] = (unsigned char)(i * 7 + 1);
    // Sized once before the links are made, so the next pointers stay valid.
    e.resize(sizes.size());
    size_t at = 0;
    for (size_t i = 0; i < sizes.size(); i++) {
        e[i].buffer = &bytes[at];
        e[i].chunk_size = sizes[i];
        e[i].next = i + 1 < sizes.size() ? &e[i + 1] : nullptr;
        at += sizes[i];
    }
}

std::vector<unsigned char> bytes_of(const orv_sg_entry_t *list)
{
    std::vector<unsigned char> out;
    for (; list != nullptr; list = list->next)
        out.insert(out.end(), (const unsigned char *)list->buffer,
                   (const unsigned char *)list->buffer + list->chunk_size);
    return out;
}

// The group comes from the engine's own function; the arithmetic in the two functions below is
// separate. n must be at least w, or n / w is 0.
orv_uint64_t grp_placement::group(orv_uint64_t r) const
{
    return orv_sam_raid_grp_chunk_to_group((orv_uint8_t)policy, n / w, r);
}

// Gives the component and the offset in it for x. With w = 3, u = 10 and xo = 45: k = 4, t = 2, so
// the component is the group's second (4 % 3 = 1) and the last two terms of the offset are 20 + 5.
// The division by n / w comes before the multiplications and drops its remainder. w must be above
// 1.
std::pair<orv_uint64_t, orv_uint64_t> grp_placement::at(orv_uint64_t x) const
{
    const orv_uint64_t r = x / E(), xo = x % E(), k = xo / u, t = k / (w - 1);
    return {group(r) * w + k % w, r / (n / w) * d * u + t * u + xo % u};
}

// Names the component that at() leaves free in the same row t. With w = 3 and t = 2, data takes k
// = 4 and 5, which are places 1 and 2, and this gives 2 - 2 = 0.
orv_uint64_t grp_placement::parity_comp(orv_uint64_t x) const
{
    const orv_uint64_t r = x / E(), t = x % E() / u / (w - 1);
    return group(r) * w + (w - 1 - t % w);
}

} // namespace orv_test_raid
