/* RAID resource tokens: grants, the strict FIFO queue, level changes. */
#include "storage/sam/raid/orv_sam_raid_resource.h"

#include <mutex>

#include "tests/storage/sam/raid/orv_sam_raid_fixture.h"
#include "tests/support/orv_test_env.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_thread.h"

using namespace orv_test_raid;

namespace {

// Takes tokens from a 64-token control and gives them back, checking the packet's count, the
// tokens left free and the waiters queued. A request that has to wait returns ORV_E_IN_PROGRESS
// and is answered later through on_grant, which adds to the shared grants list under gmutex;
// wait_grants blocks until enough answers have come. Tokens held plus tokens free, less the
// overcount, equal the level, so each step's figures build on the steps before it.
struct granted {
    orv_uint64_t word;
    orv_sam_raid_rsrc_packet_t *packet;
    orv_uint32_t toks;
};
std::mutex gmutex;
std::vector<granted> grants;

// Copies num_toks at the moment of the grant, since a later release through the same packet
// changes it. The word is the caller's own number and tells the waiters apart.
void on_grant(void *, orv_uint64_t word, orv_sam_raid_rsrc_packet_t *packet, orv_status_t st)
{
    EXPECT_EQ(ORV_OK, st);
    std::lock_guard<std::mutex> g(gmutex);
    grants.push_back({word, packet, packet != nullptr ? packet->num_toks : 0});
}

// Returns a copy taken under the lock, so a test can read it while further grants arrive. On a
// timeout it fails the expectation but still returns what came, so callers assert the size before
// they index.
std::vector<granted> wait_grants(size_t n)
{
    EXPECT_TRUE(orv_test_wait_until(
        [n] {
            std::lock_guard<std::mutex> g(gmutex);
            return grants.size() >= n;
        },
        10));
    std::lock_guard<std::mutex> g(gmutex);
    return grants;
}

class Resource : public RaidTest {
protected:
    orv_sam_raid_rsrc_ctrl_t *ctrl = nullptr;
    void SetUp() override
    {
        RaidTest::SetUp();
        // The list is global and outlives a test; grants left from the previous one would satisfy
        // wait_grants too early.
        grants.clear();
        ASSERT_EQ(ORV_OK, orv_sam_raid_resource_create(64, 0, 500, 300, 300, 1000, 500, &ctrl));
    }
    void TearDown() override
    {
        orv_sam_raid_resource_destroy(ctrl);
        RaidTest::TearDown();
    }
    // Wish and minimum are equal, so the caller gets exactly n tokens; a call that would have to
    // wait fails the expectation here.
    orv_sam_raid_rsrc_packet_t *take(orv_uint32_t n)
    {
        orv_sam_raid_rsrc_packet_t *p = nullptr;
        EXPECT_EQ(ORV_OK, orv_sam_raid_resource_acquire(ctrl, n, n, on_grant, nullptr, 0, &p));
        return p;
    }
};

TEST_F(Resource, GrantsLieBetweenTheMinimumAndTheWish)
{
    orv_sam_raid_rsrc_packet_t *p = nullptr;
    EXPECT_EQ(ORV_OK, orv_sam_raid_resource_acquire(ctrl, 100, 10, on_grant, nullptr, 0, &p));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(64u, p->num_toks);
    EXPECT_EQ(0u, ctrl->available);
    /* A later segment asking for less gives the excess back. */
    EXPECT_EQ(ORV_OK, orv_sam_raid_resource_acquire(ctrl, 20, 5, on_grant, nullptr, 0, &p));
    // The packet already holds 64, so this call shrinks it: 64 - 20 = 44 tokens become free again.
    EXPECT_EQ(20u, p->num_toks);
    EXPECT_EQ(44u, ctrl->available);
    EXPECT_EQ(ORV_OK, orv_sam_raid_resource_release(20, &p));
    // Giving back the last token ends the packet and clears the caller's pointer; a partial
    // release keeps it usable.
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(64u, ctrl->available);
    EXPECT_EQ(64u, orv_sam_raid_resource_stats.current_number_of_tokens_available);
    orv_test_log_capture cap;
    orv_sam_raid_resource_print_ctrl_state(ctrl);
    EXPECT_NE(std::string::npos, cap.out().find("**orv_sam_raid_resource: Status:**\n"));
    EXPECT_NE(std::string::npos, cap.out().find("Max Resource         : 64\nCurrent Resource     : 64\n"));
}

TEST_F(Resource, WaitersAreCalledBackInArrivalOrder)
{
    orv_sam_raid_rsrc_packet_t *held = take(60);
    /* 4 free: (8, 5) waits; a release of 2 calls it back with 6. */
    orv_sam_raid_rsrc_packet_t *w = nullptr;
    EXPECT_EQ(ORV_E_IN_PROGRESS, orv_sam_raid_resource_acquire(ctrl, 8, 5, on_grant, nullptr, 1, &w));
    EXPECT_EQ(nullptr, w);
    /* Behind a waiter, even a request that could be served waits. */
    orv_sam_raid_rsrc_packet_t *w2 = nullptr;
    EXPECT_EQ(ORV_E_IN_PROGRESS, orv_sam_raid_resource_acquire(ctrl, 1, 1, on_grant, nullptr, 2, &w2));
    EXPECT_EQ(2u, ctrl->resource_queue.length);
    EXPECT_EQ(ORV_OK, orv_sam_raid_resource_release(2, &held));
    auto got = wait_grants(1);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(1u, got[0].word);
    // 4 free + 2 released = 6, which meets the minimum of 5 but not the wish of 8, so all 6 go to
    // the first waiter.
    EXPECT_EQ(6u, got[0].toks);
    EXPECT_EQ(1u, ctrl->resource_queue.length); /* the second waits for the next token */
    EXPECT_EQ(2u, orv_sam_raid_resource_stats.largest_queue_length);
    EXPECT_EQ(ORV_OK, orv_sam_raid_resource_release(1, &held));
    got = wait_grants(2);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(2u, got[1].word);
    EXPECT_EQ(0u, ctrl->available);

    /* A minimum of 0 with nothing free still waits. */
    orv_sam_raid_rsrc_packet_t *z = nullptr;
    EXPECT_EQ(ORV_E_IN_PROGRESS, orv_sam_raid_resource_acquire(ctrl, 3, 0, on_grant, nullptr, 3, &z));
    EXPECT_EQ(ORV_OK, orv_sam_raid_resource_release(1, &held));
    got = wait_grants(3);
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(3u, got[2].word);
    EXPECT_EQ(1u, got[2].toks);
    // The grants hold 6 + 1 + 1 tokens and held has 60 - 2 - 1 - 1 = 56 left, so these releases
    // bring all 64 back.
    for (auto &g : got)
        EXPECT_EQ(ORV_OK, orv_sam_raid_resource_release(g.packet->num_toks, &g.packet));
    EXPECT_EQ(ORV_OK, orv_sam_raid_resource_release(held->num_toks, &held));
    EXPECT_EQ(64u, ctrl->available);
}

TEST_F(Resource, ALoweredLevelIsPaidBackFirst)
{
    orv_sam_raid_rsrc_packet_t *p = take(60);
    EXPECT_EQ(ORV_OK, orv_sam_raid_resource_set_level(ctrl, 16));
    EXPECT_EQ(0u, ctrl->available);
    // Going from 64 to 16 takes away 48 tokens: the 4 free ones go at once and the other 44 are
    // owed by the holder.
    EXPECT_EQ(44u, ctrl->overcount);
    EXPECT_EQ(ORV_OK, orv_sam_raid_resource_release(40, &p));
    EXPECT_EQ(4u, ctrl->overcount);
    EXPECT_EQ(0u, ctrl->available);
    EXPECT_EQ(ORV_OK, orv_sam_raid_resource_release(10, &p));
    EXPECT_EQ(0u, ctrl->overcount);
    // Of the 10 released, 4 settle the debt and 6 become free; with the 10 still held that makes
    // the level of 16.
    EXPECT_EQ(6u, ctrl->available);
    /* Raising again pays what is still owed before adding tokens: no more
     * tokens exist than the level. */
    EXPECT_EQ(ORV_OK, orv_sam_raid_resource_set_level(ctrl, 8));
    EXPECT_EQ(ORV_OK, orv_sam_raid_resource_set_level(ctrl, 12));
    // Lowering 16 to 8 takes the 6 free tokens and leaves 2 owed. Raising to 12 adds 4, of which 2
    // pay the debt and 2 are free.
    EXPECT_EQ(2u, ctrl->available);
    EXPECT_EQ(0u, ctrl->overcount);
    EXPECT_EQ(ORV_OK, orv_sam_raid_resource_release(10, &p));
    EXPECT_EQ(12u, ctrl->available);
}

TEST_F(Resource, RequestsThatCannotBeMetAreRefused)
{
    orv_sam_raid_rsrc_packet_t *p = nullptr;
    // A request for nothing succeeds without a packet and needs no callback.
    EXPECT_EQ(ORV_OK, orv_sam_raid_resource_acquire(ctrl, 0, 0, nullptr, nullptr, 0, &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(ORV_E_SAM_RSRC_BAD_REQUEST, orv_sam_raid_resource_acquire(ctrl, 4, 5, on_grant, nullptr, 0, &p));
    EXPECT_EQ(ORV_E_SAM_RSRC_BAD_REQUEST, orv_sam_raid_resource_acquire(ctrl, 80, 65, on_grant, nullptr, 0, &p));
    orv_sam_raid_rsrc_packet_t *held = take(64);
    // All 64 tokens are held, so this request would have to wait, and without a callback nobody
    // could be told of the grant.
    EXPECT_EQ(ORV_E_SAM_RSRC_NO_CALLBACK, orv_sam_raid_resource_acquire(ctrl, 2, 1, nullptr, nullptr, 0, &p));
    // A release larger than the packet is refused whole: the packet keeps its 64 tokens for the
    // next line.
    EXPECT_EQ(ORV_E_INVAL, orv_sam_raid_resource_release(65, &held));
    EXPECT_EQ(ORV_OK, orv_sam_raid_resource_release(64, &held));

    /* A cutoff caps wishes and refuses minimums above it. */
    orv_sam_raid_rsrc_ctrl_t *cut = nullptr;
    ASSERT_EQ(ORV_OK, orv_sam_raid_resource_create(64, 8, 10, 4, 0, 4, 0, &cut));
    EXPECT_EQ(ORV_E_SAM_RSRC_BAD_REQUEST, orv_sam_raid_resource_acquire(cut, 10, 9, on_grant, nullptr, 0, &p));
    EXPECT_EQ(ORV_OK, orv_sam_raid_resource_acquire(cut, 10, 2, on_grant, nullptr, 0, &p));
    EXPECT_EQ(8u, p->num_toks);
    EXPECT_EQ(ORV_OK, orv_sam_raid_resource_release(8, &p));
    orv_sam_raid_resource_destroy(cut);

    EXPECT_EQ(ORV_E_INVAL, orv_sam_raid_resource_create(64, 0, 65536, 4, 0, 4, 0, &cut));
    // The variable still held the destroyed control's address, so null here shows that a failed
    // create overwrites its output.
    EXPECT_EQ(nullptr, cut);
}

TEST_F(Resource, TheQueueHoldsAtMost65535Waiters)
{
    orv_sam_raid_rsrc_packet_t *held = take(64);
    // One slot more than the queue takes, so the refused request has its own output pointer too.
    std::vector<orv_sam_raid_rsrc_packet_t *> none(65536, nullptr);
    for (orv_uint32_t i = 0; i < 65535; i++)
        ASSERT_EQ(ORV_E_IN_PROGRESS, orv_sam_raid_resource_acquire(ctrl, 1, 1, on_grant, nullptr, i, &none[i]));
    EXPECT_EQ(ORV_E_SAM_RSRC_QUEUE_FULL,
              orv_sam_raid_resource_acquire(ctrl, 1, 1, on_grant, nullptr, 0, &none[65535]));
    EXPECT_EQ(65535u, orv_sam_raid_resource_stats.current_queue_length);
    /* Destroying with waiters warns and drops them. */
    std::string logged = orv_test_logged([&] {
        orv_sam_raid_resource_destroy(ctrl);
        // TearDown destroys ctrl again, so it must not keep the old address.
        ctrl = nullptr;
    });
    EXPECT_NE(std::string::npos, logged.find("Queue_length(65535) != 0"));
    EXPECT_NE(std::string::npos, logged.find("Outstanding resources!"));
    (void)held;
}

} // namespace
