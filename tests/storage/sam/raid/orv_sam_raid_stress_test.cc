/* The machines and the tokens with completions racing on many threads
 * (run under TSan as well). */
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "storage/sam/raid/orv_sam_raid_dag_list_machine.h"
#include "storage/sam/raid/orv_sam_raid_dag_machine.h"
#include "tests/storage/sam/raid/orv_sam_raid_fixture.h"
#include "tests/support/orv_test_thread.h"

namespace orv_sam_raid_stress_test {

using namespace orv_test_raid;

// Short names let a graph be written as its levels: {{B}, {W, W}, {T}} is one block node, two
// writes and the terminate node.
constexpr orv_uint32_t B = ORV_SAM_RAID_BLOCK_NODE, T = ORV_SAM_RAID_TERMINATE_NODE, W = ORV_SAM_RAID_WRITE_NODE,
                       X = ORV_SAM_RAID_XOR_NODE;

/* Threads that finish every parked node, in random order, as it parks. */
class finishers {
public:
    // The thread's index seeds its generator, so the threads shuffle their batches differently.
    // They start in the constructor's body, when the stop flag is already initialised.
    finishers(harness &h, int threads) : h_(h)
    {
        for (int i = 0; i < threads; i++)
            ts_.emplace_back([this, i] { run((unsigned)i); });
    }
    // The flag is read between batches, so a thread finishes the nodes it has already taken before
    // join returns.
    ~finishers()
    {
        stop_ = true;
        for (auto &t : ts_)
            t.join();
    }

private:
    void run(unsigned seed)
    {
        std::mt19937 rng(seed);
        while (!stop_) {
            auto nodes = h_.take_parked();
            std::shuffle(nodes.begin(), nodes.end(), rng);
            for (auto *n : nodes)
                (void)harness::finish(n);
            if (nodes.empty())
                std::this_thread::yield();
        }
    }
    harness &h_;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> ts_;
};

class RaidStress : public RaidTest {};

TEST_F(RaidStress, StressEightChildrenOnEightThreadsAdvanceTheLevelOnce)
{
    for (int round = 0; round < 200; round++) {
        graph g(&op, {{B}, {W, W, W, W, W, W, W, W}, {X}, {T}}, 0);
        g.watch();
        for (auto *n : g.levels[1])
            h.set(n, work::park);
        // The fired count runs on across rounds, so a round is judged by the difference.
        const int fired0 = h.fired.load();
        // The eight writes are parked, so the machine has to return with the graph unfinished.
        ASSERT_EQ(ORV_E_IN_PROGRESS, orv_sam_raid_dag_machine(g.dag.head_node, ORV_OK));
        harness::finish_on_threads(h.take_parked());
        // 1 block + 8 writes + 1 xor + 1 terminate = 11. If two of the finishing threads both
        // advanced the level, the xor node would fire twice and the count would pass 11.
        ASSERT_EQ(11, h.fired.load() - fired0) << round;
        ASSERT_EQ((std::vector<orv_status_t>{ORV_OK}), g.done) << round;
    }
}

// Guards done_list, which on_list fills from whichever thread completes the list.
std::mutex done_mutex;
std::condition_variable done_cv;
std::vector<orv_status_t> done_list;

/* The list's completion wakes the test at once: a poll's millisecond a
 * round was the finishers' time spinning between rounds. */
void on_list(orv_sam_packed_args_t *, orv_status_t st)
{
    std::lock_guard<std::mutex> g(done_mutex);
    done_list.push_back(st);
    done_cv.notify_all();
}

TEST_F(RaidStress, StressGraphCompletionsRaceTheListLaunch)
{
    // Declared outside the loop, so the four threads are already running while a list is being
    // launched; that is what makes completions race with the start call.
    finishers f(h, 4);
    for (int round = 0; round < 300; round++) {
        {
            // Cleared before the start, because the callback may come before the start call
            // returns.
            std::lock_guard<std::mutex> g(done_mutex);
            done_list.clear();
        }
        // A deque leaves its elements where they are as it grows, so the pointers kept in gs stay
        // valid.
        std::deque<graph> graphs;
        std::vector<graph *> gs;
        for (int i = 0; i < 5; i++) {
            graphs.emplace_back(&op, std::vector<std::vector<orv_uint32_t>>{{B}, {W, W}, {T}}, 0);
            h.set(graphs.back().at(1, 0), work::park);
            // Rounds with remainder 0 to 4 fail the second write of that graph, and remainders 5
            // and 6 fail none. Round 9 has remainder 2, so graph 2 fails with 1542 and the list
            // must report 1542.
            h.set(graphs.back().at(1, 1), round % 7 == i ? work::fail : work::park, 1540 + i);
            gs.push_back(&graphs.back());
        }
        link(gs);
        list.num_dags_done = list.inflight_count = 0;
        list.async_block_node_return = 0;
        const orv_status_t rc = orv_sam_raid_dag_list_machine_start(&op, on_list);
        orv_status_t result = rc;
        // Any other return is itself the list's final status, and then no callback may follow. The
        // predicate also covers a callback that ran before the wait began.
        if (rc == ORV_E_IN_PROGRESS) {
            std::unique_lock<std::mutex> g(done_mutex);
            ASSERT_TRUE(done_cv.wait_for(g, std::chrono::seconds(10), [] { return !done_list.empty(); })) << round;
            ASSERT_EQ(1u, done_list.size()) << round;
            result = done_list[0];
        }
        EXPECT_EQ(round % 7 < 5 ? 1540 + round % 7 : ORV_OK, result) << round;
        /* Every launched graph ran to its end; only graphs after a
         * synchronous failure stay unlaunched. */
        orv_uint32_t ended = 0;
        // Set at the first graph that did not finish; a finished graph after it would mean the
        // list skipped one.
        bool gap = false;
        for (auto &gr : graphs) {
            if (gr.dag.state == ORV_SAM_RAID_DAG_DONE) {
                EXPECT_FALSE(gap) << round;
                ended++;
            } else {
                EXPECT_EQ(ORV_SAM_RAID_NODE_NOT_LAUNCHED, gr.dag.head_node->node_state) << round;
                gap = true;
            }
        }
        // The finishers are still running, so the counters are read under the list's lock.
        orv_spinlock_lock(&list.lock);
        EXPECT_EQ(ended, list.num_dags_done) << round;
        EXPECT_EQ(0u, list.inflight_count) << round;
        orv_spinlock_unlock(&list.lock);
        // Looked at again at the round's end, to catch a second callback or one that followed a
        // synchronous return.
        std::lock_guard<std::mutex> g(done_mutex);
        EXPECT_EQ(rc == ORV_E_IN_PROGRESS ? 1u : 0u, done_list.size()) << round;
    }
}

std::atomic<int> token_grants{0};

void on_tokens(void *arg, orv_uint64_t, orv_sam_raid_rsrc_packet_t *p, orv_status_t)
{
    auto *ctrl = static_cast<orv_sam_raid_rsrc_ctrl_t *>(arg);
    (void)ctrl;
    EXPECT_GE(p->num_toks, 1u);
    // Released inside the callback, so a grant's tokens are free again for the next waiter and no
    // queued request holds up the rest.
    EXPECT_EQ(ORV_OK, orv_sam_raid_resource_release(p->num_toks, &p));
    token_grants++;
}

TEST_F(RaidStress, StressTokensComeBackWhateverTheOrder)
{
    orv_sam_raid_rsrc_ctrl_t *ctrl;
    ASSERT_EQ(ORV_OK, orv_sam_raid_resource_create(16, 0, 500, 64, 0, 64, 0, &ctrl));
    token_grants = 0;
    std::atomic<int> queued{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 6; t++)
        ts.emplace_back([&, t] {
            std::mt19937 rng((unsigned)t);
            for (int i = 0; i < 300; i++) {
                orv_sam_raid_rsrc_packet_t *p = nullptr;
                // The minimum is 1 to 8 and the wish at most 15, below the 16 tokens the test
                // expects back, so no single request asks for more than there is.
                const orv_uint32_t min = 1 + rng() % 8, wish = min + rng() % 8;
                orv_status_t st = orv_sam_raid_resource_acquire(ctrl, wish, min, on_tokens, ctrl, 0, &p);
                if (st == ORV_E_IN_PROGRESS) {
                    // The callback may run before this increment, so the two counters can be
                    // compared only once the threads have joined.
                    queued++;
                    continue;
                }
                ASSERT_EQ(ORV_OK, st);
                ASSERT_GE(p->num_toks, min);
                ASSERT_LE(p->num_toks, wish);
                ASSERT_EQ(ORV_OK, orv_sam_raid_resource_release(p->num_toks, &p));
            }
        });
    for (auto &t : ts)
        t.join();
    // After the joins `queued` is final, but grants may still be arriving.
    ASSERT_TRUE(orv_test_wait_until([&] { return token_grants.load() == queued.load(); }, 20));
    orv_uint32_t avail = 0;
    EXPECT_EQ(ORV_OK, orv_sam_raid_resource_current_available(ctrl, &avail));
    EXPECT_EQ(16u, avail);
    orv_sam_raid_resource_destroy(ctrl);
}

} // namespace orv_sam_raid_stress_test
