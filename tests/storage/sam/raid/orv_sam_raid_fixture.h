/*
 * The RAID engine's test fixture: the layers the engine's machines stand
 * on (socket dispatch threads, range locks, resource statistics, the
 * stripe freelists and the stripe-lock table), a fake request and pass,
 * graphs built level by level from a table, and a completion harness:
 * node work that finishes at once, fails, or parks until the test
 * finishes it, on any thread and in any order.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "storage/sam/raid/orv_sam_raid_dag.h"
#include "storage/sam/raid/orv_sam_raid_op.h"
#include "storage/sam/raid/orv_sam_raid_resource.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"

namespace orv_test_raid {

/* What a node's work does when fired. */
enum class work { ok, fail, park };

/* The harness: parked nodes wait here until the test finishes them. */
struct harness {
    std::mutex m;
    std::map<orv_sam_raid_dag_node_t *, std::pair<work, orv_status_t>> plan;
    std::vector<orv_sam_raid_dag_node_t *> parked;
    std::atomic<int> fired{0};

    static harness *current;
    static orv_status_t do_work(orv_sam_packed_args_t *, orv_sam_raid_dag_node_t *node, orv_sam_raid_op_t *);

    void set(orv_sam_raid_dag_node_t *node, work w, orv_status_t st = ORV_OK);
    /* The parked nodes, in the order they were fired. */
    std::vector<orv_sam_raid_dag_node_t *> take_parked();
    /* Re-enters the graph machine for a parked node on this thread. */
    static orv_status_t finish(orv_sam_raid_dag_node_t *node, orv_status_t st = ORV_OK);
    /* Finishes the nodes, each on a thread of its own, all at once. */
    static void finish_on_threads(const std::vector<orv_sam_raid_dag_node_t *> &nodes, orv_status_t st = ORV_OK);
};

/* One graph, built from a table of levels: every node of a level is a
 * successor of every node of the level before. Level 0 is the head. */
struct graph {
    orv_sam_raid_dag_t dag{};
    std::deque<orv_sam_raid_dag_node_t> nodes;
    std::vector<std::vector<orv_sam_raid_dag_node_t *>> levels;
    std::deque<std::vector<orv_sam_raid_dag_node_t *>> arrays;
    int undo_calls = 0;
    orv_sam_raid_dag_node_t *undo_head = nullptr;
    std::vector<orv_status_t> done; /* done_cb's statuses */

    /* Node types per level; the head is a block node unless said. */
    graph(orv_sam_raid_op_t *op, const std::vector<std::vector<orv_uint32_t>> &types, orv_uint16_t commit_nodes);
    ~graph();
    orv_sam_raid_dag_node_t *at(size_t level, size_t i = 0) { return levels[level][i]; }
    /* Installs a done_cb that records into `done` and an undo that counts. */
    void watch();
};

/* The layers, one shutdown list, a request and a pass. */
class RaidTest : public ::testing::Test {
protected:
    orv_shutdown_list_t *sl = nullptr;
    orv_sam_packed_args_t packed{};
    orv_sam_raid_agg_var_holder_t holder{};
    orv_sam_raid_op_t op{};
    orv_sam_raid_dag_list_t list{};
    harness h;

    void SetUp() override;
    void TearDown() override;
    /* Chains the graphs into the pass's list. */
    void link(const std::vector<graph *> &graphs);
};

/* A list of entries over one buffer, cut at the given sizes. */
struct sg_list {
    std::vector<orv_sg_entry_t> e;
    std::vector<unsigned char> bytes;
    explicit sg_list(const std::vector<size_t> &sizes);
    orv_sg_entry_t *head() { return e.empty() ? nullptr : &e[0]; }
};

/* The bytes a list describes. */
std::vector<unsigned char> bytes_of(const orv_sg_entry_t *list);

/* Grouped RAID 5 placement, from the layout's rules: file byte x is in
 * chunk r = x / E (E = u d (w - 1)), which goes to a group of row r / G by
 * the policy; in it unit k = (x mod E) / u lies in local stripe k / (w - 1)
 * on the group's component k mod w, whose parity is on w - 1 - (stripe
 * mod w). (component, component offset) of a data byte; the parity
 * component of its stripe. */
struct grp_placement {
    orv_uint64_t n, u, w, d, policy;
    orv_uint64_t E() const { return u * d * (w - 1); }
    orv_uint64_t group(orv_uint64_t r) const;
    std::pair<orv_uint64_t, orv_uint64_t> at(orv_uint64_t x) const;
    orv_uint64_t parity_comp(orv_uint64_t x) const;
};

} // namespace orv_test_raid
