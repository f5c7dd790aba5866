/* The RAID 1 layout: the replica a read goes to, its stripes for reads,
 * writes and verify parity, its record in the layout table, and the
 * mirrored write through the storage access manager's write entry over
 * three devices, one of them lost, and from several threads at once. */
#include "storage/sam/raid/orv_sam_raid_raid1.h"

#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "common/orv_permutation.h"
#include "storage/sam/orv_sam_geometry.h"
#include "storage/sam/orv_sam_report.h"
#include "storage/sam/raid/orv_sam_raid_dag_create.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"
#include "tests/storage/sam/raid/orv_sam_raid_devices_fixture.h"
#include "tests/storage/sam/raid/orv_sam_raid_fixture.h"
#include "tests/support/orv_test_runtime.h"

namespace orv_sam_raid_raid1_test {

using namespace orv_test_raid;

typedef orv_uint64_t u64;
// Short names for the state tables below. Only a replica in state N is expected to be chosen for a
// read.
constexpr orv_uint8_t N = ORV_AGG_COMP_STATE_NORMAL, U = ORV_AGG_COMP_STATE_UNAVAILABLE;

// A RAID 1 header with r replicas; everything not set here is zero.
orv_agg_layout_hdr_t raid1_hdr(orv_uint16_t r)
{
    orv_agg_layout_hdr_t h{};
    h.type = ORV_AGG_TYPE_RAID1;
    h.hdr.raid1 = {r};
    return h;
}

/* The statistics' lock, which the storage access manager's start makes,
 * for the tests that fill the record without it. */
struct stats_lock {
    stats_lock()
    {
        // The runtime is started before the mutex is made, and the destructor undoes the two in
        // reverse.
        orv_test_runtime_start();
        EXPECT_EQ(ORV_OK, orv_mutex_init(&orv_sam_raid1_stats_lock));
    }
    ~stats_lock()
    {
        orv_mutex_destroy(&orv_sam_raid1_stats_lock);
        orv_test_runtime_stop();
    }
};

/* Which replica a read takes, by order, states and attribute storage. */
TEST(Raid1ReadReplica, OrderStatesAndAttributeStorageChooseTheReplica)
{
    // The length of state sets the number of replicas, while order has four entries in each case.
    // In the second row, order 2, 0, 3, 1 meets replica 2 unavailable and settles on 0, which is
    // normal.
    struct {
        std::vector<orv_uint8_t> order;
        std::vector<orv_uint8_t> state; /* per replica */
        std::vector<orv_uint8_t> asc;   /* attribute-storing replicas */
        bool get_attrs;
        orv_status_t st;
        orv_uint16_t chosen;
    } cases[] = {
        {{2, 0, 3, 1}, {N, U, N, U}, {}, false, ORV_OK, 2},
        {{2, 0, 3, 1}, {N, U, U, U}, {}, false, ORV_OK, 0},
        {{0, 1, 2, 3}, {N, N}, {1}, true, ORV_OK, 1},
        {{0, 1, 2, 3}, {N, N}, {}, true, ORV_OK, 0},     /* none stores: the first normal */
        {{0, 1, 2, 3}, {N, N}, {1}, false, ORV_OK, 0},   /* attributes not wanted */
        {{1, 0, 2, 3}, {N, N, N}, {}, false, ORV_OK, 1}, /* entries past the replicas are skipped */
        {{3, 2, 1, 0}, {N, N, N, N, N}, {}, false, ORV_OK, 3},
        {{3, 2, 1, 0}, {U, U, U, U, N}, {}, false, ORV_OK, 4}, /* a fifth replica is tried after the four */
        {{3, 2, 1, 0}, {U, U, U, U, U, N}, {}, false, ORV_OK, 5},
        {{0, 1, 2, 3}, {N, N, N, N, N}, {4}, true, ORV_OK, 4},
        {{0, 1, 2, 3}, {U, U, U}, {}, false, ORV_E_SAM_INVALID_MAP, 0},
    };
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; k++) {
        auto &c = cases[k];
        std::vector<orv_agg_comp_obj_t> comps(c.state.size());
        for (size_t i = 0; i < comps.size(); i++)
            comps[i] = {100u + i, (orv_agg_comp_state_t)c.state[i], 0, 0, 0};
        // The flag is set by replica index, so each number in asc must be below the length of
        // state.
        for (orv_uint8_t a : c.asc)
            comps[a].comp_flags = (orv_agg_comp_flag_t)1;
        orv_agg_comp_obj_a arr{(orv_rpc_arrdim_t)comps.size(), comps.data()};
        orv_uint8_t order[4];
        // Four bytes are copied whatever the row holds, so a new row needs a full four-entry
        // order.
        memcpy(order, c.order.data(), 4);
        // No row expects 0xffff, so a successful call that left the output unset would fail the
        // comparison.
        orv_uint16_t chosen = 0xffff;
        EXPECT_EQ(c.st, orv_sam_raid_raid1_choose_read_replica(order, &arr, c.get_attrs ? ORV_TRUE : ORV_FALSE,
                                                               &chosen))
            << "case " << k;
        // The output is compared only on success; the 0 in the refused row is a filler.
        if (c.st == ORV_OK) {
            EXPECT_EQ(c.chosen, chosen) << "case " << k;
        }
    }
}

/* The record: the replica geometry, and a read order that is one of the
 * 24 orders, the same in the statistics. */
TEST(Raid1Layout, TheRecordAnswersForReplicas)
{
    // Filling the record needs the statistics' lock, so this has to stand before the init call.
    stats_lock lock;
    orv_sam_raid_layout_ops_and_params_t ops{};
    orv_sam_raid_raid1_init_ops_and_params(&ops);
    const orv_agg_layout_hdr_t h = raid1_hdr(3);
    EXPECT_EQ(ORV_AGG_TYPE_RAID1, ops.type);
    // Four entries that yield the set 0 to 3 can't contain a repeat, so this proves a true
    // permutation without knowing which one was drawn.
    std::set<orv_uint8_t> seen(ops.read_comps, ops.read_comps + 4);
    EXPECT_EQ((std::set<orv_uint8_t>{0, 1, 2, 3}), seen);
    // Word 0 of the statistics holds the number of the drawn permutation, and words 1 to 4 the
    // order it stands for.
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(ops.read_comps[k], orv_sam_raid1_stats.words[1 + k]);
    EXPECT_LT(orv_sam_raid1_stats.words[0], 24u);
    orv_uint64_t perm[4];
    /* The ends of the draw's range. */
    ASSERT_EQ(ORV_OK, orv_int_to_permutation64(0, 4, perm));
    // Number 0 is not the identity order; number 23, the last of the 24, is.
    EXPECT_EQ((std::vector<u64>{1, 2, 3, 0}), std::vector<u64>(perm, perm + 4));
    ASSERT_EQ(ORV_OK, orv_int_to_permutation64(23, 4, perm));
    EXPECT_EQ((std::vector<u64>{0, 1, 2, 3}), std::vector<u64>(perm, perm + 4));
    // Expanding the recorded number again must give the order in use, so the statistics alone are
    // enough to recover it.
    ASSERT_EQ(ORV_OK, orv_int_to_permutation64(orv_sam_raid1_stats.words[0], 4, perm));
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(perm[k], ops.read_comps[k]);

    EXPECT_EQ(3u, ops.get_comp_num(&h));
    EXPECT_EQ(3u, ops.get_data_comp_num_per_parity_stripe(&h));
    EXPECT_EQ(0x200000u, ops.get_stripe_unit_size(&h));
    // Each replica has two words in pairs: its length, then the one fill_holes writes. With
    // lengths 10, 700 and 5 the longest replica decides, so the second words become 700 and so
    // does the aggregate length. The 9s below are markers that the call must overwrite.
    u64 lengths[3], pairs[6] = {10, 0, 700, 0, 5, 0}, agg = 0;
    orv_uint16_t last = 9, parity = 9;
    ASSERT_EQ(ORV_OK, ops.calculate_component_length(&h, 3, 12345, lengths, &last, &parity));
    // Each replica is a full copy, so all three are as long as the object and nothing is divided.
    EXPECT_EQ((std::vector<u64>{12345, 12345, 12345}), std::vector<u64>(lengths, lengths + 3));
    EXPECT_EQ(0, last);
    EXPECT_EQ(1, parity);
    // The count passed in, 2, disagrees with the header's 3, and such a map is refused.
    EXPECT_EQ(ORV_E_SAM_INVALID_MAP, ops.calculate_component_length(&h, 2, 1, lengths, &last, &parity));
    ASSERT_EQ(ORV_OK, ops.fill_holes(&h, 3, pairs));
    EXPECT_EQ(700u, pairs[1]);
    EXPECT_EQ(700u, pairs[5]);
    ASSERT_EQ(ORV_OK, ops.calculate_aggregate_length(&h, 3, pairs, &agg));
    EXPECT_EQ(700u, agg);
    EXPECT_EQ(ORV_OK, ops.detect_not_created_comps(ORV_SAM_OP_WRITE, &h, 3, 0, 100, nullptr));
    EXPECT_EQ(ORV_E_SAM_INVALID_MAP, ops.detect_not_created_comps(ORV_SAM_OP_WRITE, &h, 2, 0, 100, nullptr));
    u64 start = 0, part = 0, n = 9;
    // A replica's range is the object's range unshifted, whichever replica is asked for. Index 3,
    // just past the last replica, is refused below.
    ASSERT_EQ(ORV_OK, ops.calculate_single_component_range(&h, 3, 2, 77, 1000, &start, &part));
    EXPECT_EQ(77u, start);
    EXPECT_EQ(1000u, part);
    EXPECT_EQ(ORV_E_INVAL, ops.calculate_single_component_range(&h, 3, 3, 77, 1000, &start, &part));
    // No bytes take no stripe, but 10 MiB still takes just one: the 2 MiB unit size doesn't divide
    // ordinary requests, only verify parity.
    ASSERT_EQ(ORV_OK, ops.calculate_number_of_stripes(&h, 3, 5, 0, &n));
    EXPECT_EQ(0u, n);
    ASSERT_EQ(ORV_OK, ops.calculate_number_of_stripes(&h, 3, 5, 10u << 20, &n));
    EXPECT_EQ(1u, n);
    orv_uint16_t used[3] = {};
    ASSERT_EQ(ORV_OK, ops.calculate_components_used(&h, 0, 1, 0, used));
    // The expected entries start at 1, unlike map_index in the stripe units, which starts at 0.
    EXPECT_EQ((std::vector<orv_uint16_t>{1, 2, 3}), std::vector<orv_uint16_t>(used, used + 3));
    // Even at 1 TiB the index stays 0, as the object is not striped.
    EXPECT_EQ(0u, ops.get_stripe_index(&h, 1ull << 40));
    EXPECT_EQ(1u, ops.needs_stripe_lock);
    // The lock range is the request's own range, so the call is expected to work without a layout
    // header.
    ASSERT_EQ(ORV_OK, ops.get_stripe_lock_params(nullptr, 4096, 300, &start, &n));
    EXPECT_EQ(4096u, start);
    EXPECT_EQ(300u, n);
    EXPECT_EQ(1u, ops.optimized_write(nullptr, nullptr));
}

/* The stripe builder over a live pass of three replicas. */
class Raid1Stripes : public RaidTest {
protected:
    // Held by pointer so that SetUp and TearDown decide when the lock exists, rather than the
    // fixture's construction.
    std::unique_ptr<stats_lock> lock;
    orv_agg_comp_obj_t comps[3] = {};
    orv_sam_map_ccaps_t map{};
    orv_sam_raid_layout_ops_and_params_t ops{};
    orv_sam_read_args_t read{};
    orv_sam_write_args_t write{};
    orv_sam_verify_parity_args_t vp{};

    void SetUp() override
    {
        lock = std::make_unique<stats_lock>();
        RaidTest::SetUp();
        ASSERT_EQ(ORV_OK, orv_sam_raid_dag_init(sl));
        orv_sam_raid_raid1_init_ops_and_params(&ops);
        // The init call above draws the read order at random. It is replaced with a fixed one so
        // the tests can name the replica they expect; its entry 3 lies past the three replicas and
        // gets skipped.
        const orv_uint8_t order[4] = {2, 0, 3, 1};
        memcpy(ops.read_comps, order, 4);
        for (orv_uint16_t i = 0; i < 3; i++)
            comps[i] = {100u + i, ORV_AGG_COMP_STATE_NORMAL, 0, 0, 0};
        map.full_map.map_hdr.avail_state = 1;
        map.full_map.layout_hdr = raid1_hdr(3);
        map.full_map.components = {3, comps};
        packed.map_ccaps = &map;
        // op and the map point into the fixture, so a test can change comps after SetUp and the
        // next build sees the new states.
        op.layout_hdr = &map.full_map.layout_hdr;
        op.layout_ops = &ops;
        op.comp_a = &map.full_map.components;
    }
    void TearDown() override
    {
        // The base fixture is torn down first, while the runtime and the statistics' lock are
        // still there.
        RaidTest::TearDown();
        lock.reset();
    }
    // Runs one request through the stripe list builder. args is untyped, so its real type must
    // match stor_op. A failed build is recorded as a test failure and may return null, which is
    // why callers check the list before using it.
    orv_sam_raid_stripe_list_t *build(orv_uint16_t stor_op, void *args, orv_sg_entry_t *data)
    {
        packed.stor_op = stor_op;
        packed.args = args;
        packed.sg_list = data;
        orv_sam_raid_stripe_list_t *l = nullptr;
        EXPECT_EQ(ORV_OK, orv_sam_raid_stripe_list_create(&op, &packed, &l));
        return l;
    }
};

TEST_F(Raid1Stripes, AReadIsOneUnitOnTheChosenReplicaUnderItsLock)
{
    struct {
        orv_uint8_t state1; /* replica 1's state; replica 2's below */
        orv_uint8_t state2;
        orv_uint16_t replica;
    } cases[] = {{U, N, 2}, {U, U, 0}, {N, U, 0}};
    // With the order 2, 0, 3, 1, replica 2 is taken when normal. Otherwise 0 is, even in the last
    // case where replica 1 is normal too, because 0 comes earlier in the order.
    for (auto &c : cases) {
        comps[1].avail_state = (orv_agg_comp_state_t)c.state1;
        comps[2].avail_state = (orv_agg_comp_state_t)c.state2;
        sg_list data({100, 28});
        read.offset = 4096;
        orv_sam_raid_stripe_list_t *l = build(ORV_SAM_OP_READ, &read, data.head());
        ASSERT_NE(nullptr, l);
        ASSERT_EQ(1u, l->num_stripes);
        orv_sam_raid_stripe_t *s = l->head;
        ASSERT_NE(nullptr, s->stripe_units);
        EXPECT_EQ(nullptr, s->stripe_units->next);
        EXPECT_EQ(c.replica, s->stripe_units->map_index);
        // The test puts only an offset in the arguments; the length expected is the sum of the
        // list's entries, 100 + 28.
        EXPECT_EQ(128u, s->stripe_units->comp_length);
        EXPECT_EQ(4096u, s->stripe_units->comp_offset);
        EXPECT_EQ(data.head(), s->stripe_units->sg_entry);
        EXPECT_EQ(4096u, s->first_offset);
        // last_offset is inclusive: 4096 + 128 - 1 = 4223.
        EXPECT_EQ(4096u + 127, s->last_offset);
        EXPECT_EQ(1u, s->lock_params_valid);
        EXPECT_EQ(4096u, s->lock_offset);
        EXPECT_EQ(128u, s->lock_length);
    }
}

TEST_F(Raid1Stripes, AWriteHasAUnitOnEveryReplicaWhateverItsState)
{
    // A read or a verify leaves an unavailable replica out. A write keeps its unit, so the count
    // below stays at 3.
    comps[1].avail_state = ORV_AGG_COMP_STATE_UNAVAILABLE;
    sg_list data({300});
    write.offset = 10;
    orv_sam_raid_stripe_list_t *l = build(ORV_SAM_OP_WRITE, &write, data.head());
    ASSERT_NE(nullptr, l);
    ASSERT_EQ(1u, l->num_stripes);
    orv_uint16_t i = 0;
    for (orv_sam_raid_stripe_unit_t *u = l->head->stripe_units; u != nullptr; u = u->next, i++) {
        EXPECT_EQ(i, u->map_index);
        EXPECT_EQ(10u, u->comp_offset);
        EXPECT_EQ(300u, u->comp_length);
        // The units share the caller's list; each replica is sent the same bytes from the same
        // entries.
        EXPECT_EQ(data.head(), u->sg_entry);
    }
    EXPECT_EQ(3, i);
    EXPECT_EQ(3, l->head->total_stripe_unit_number);
    EXPECT_EQ(10u, l->head->lock_offset);
    EXPECT_EQ(300u, l->head->lock_length);
}

TEST_F(Raid1Stripes, AVerifyGoesInStripesOfAtMostTwoMebibytes)
{
    struct {
        u64 length;
        std::vector<u64> stripes;
    } cases[] = {
        {5u << 20, {2u << 20, 2u << 20, 1u << 20}},
        {2u << 20, {2u << 20}},
        {100, {100}},
    };
    // Taken out for all the cases, so that a verify is seen to compare only the two replicas that
    // can be read.
    comps[2].avail_state = ORV_AGG_COMP_STATE_UNAVAILABLE;
    for (auto &c : cases) {
        // Stripes are counted from the request's start, not from 2 MiB boundaries in the object: 5
        // MiB from 1000 begins stripes at 1000, 2098152 and 4195304.
        vp.offset = 1000;
        vp.length = c.length;
        // A verify carries no caller data, so the list is null and the length comes from the
        // arguments.
        orv_sam_raid_stripe_list_t *l = build(ORV_SAM_OP_VERIFY_PARITY, &vp, nullptr);
        ASSERT_NE(nullptr, l);
        ASSERT_EQ(c.stripes.size(), l->num_stripes);
        // Follows where the next stripe must begin, so a gap or an overlap between stripes fails
        // the test.
        u64 at = 1000;
        size_t k = 0;
        for (orv_sam_raid_stripe_t *s = l->head; s != nullptr; s = s->next, k++) {
            EXPECT_EQ(at, s->first_offset);
            EXPECT_EQ(at + c.stripes[k] - 1, s->last_offset);
            /* the unavailable replica has no unit */
            ASSERT_EQ(2, s->total_stripe_unit_number);
            for (orv_sam_raid_stripe_unit_t *u = s->stripe_units; u != nullptr; u = u->next) {
                EXPECT_NE(2, u->map_index);
                EXPECT_EQ(at, u->comp_offset);
                EXPECT_EQ(c.stripes[k], u->comp_length);
            }
            at += c.stripes[k];
        }
    }
}

TEST_F(Raid1Stripes, AVerifyLongerThanFourGibibytesTakesOneStripeAtATime)
{
    packed.stor_op = ORV_SAM_OP_VERIFY_PARITY;
    // 5 GiB doesn't fit in 32 bits; cut to that width it would read as 1 GiB. The stripe function
    // is called directly here, to look at one step of the split.
    u64 length = 5ull << 30, offset = 0;
    orv_sg_entry_t *rest = nullptr;
    orv_sam_raid_stripe_t *s = nullptr;
    // length and offset go in and out: the call takes one stripe off the front and leaves what
    // remains, ready for the next call.
    ASSERT_EQ(ORV_OK, orv_sam_raid_raid1_stripe_create(&op, 0, nullptr, &length, &offset, &rest, &s));
    ASSERT_NE(nullptr, s);
    EXPECT_EQ((5ull << 30) - (2u << 20), length);
    EXPECT_EQ(2u << 20, offset);
    EXPECT_EQ((2u << 20) - 1, s->last_offset);
    // No state was changed in this test, so all three replicas have a unit.
    EXPECT_EQ(3, s->total_stripe_unit_number);
}

/* The mirrored write through the write entry, over three devices. */
constexpr size_t kReplicas = 3;

class Raid1MirroredWrite : public SamOverDevices {
protected:
    void SetUp() override { start(kReplicas, raid1_hdr((orv_uint16_t)kReplicas)); }
};

TEST_F(Raid1MirroredWrite, EveryReplicaGetsTheBytesAndALostOneIsReported)
{
    struct {
        int lost; /* -1: none */
        bool async;
        orv_status_t st;
    } cases[] = {{-1, false, ORV_OK}, {1, false, ORV_E_SAM_NEW_MAP}, {-1, true, ORV_OK}, {2, true, ORV_E_SAM_NEW_MAP}};
    // Each case writes to its own 4096-byte slot, so bytes left by an earlier case can't pass for
    // this one's.
    u64 offset = 0;
    for (auto &c : cases) {
        // The counter runs on across the cases, so each one looks only at the difference.
        const int before = reports.load();
        if (c.lost >= 0)
            devs.lose((size_t)c.lost);
        sg_list data({1000, 24});
        // The last element of bytes is not part of the length written.
        const u64 len = data.bytes.size() - 1;
        if (c.async) {
            /* Through the callback, once, after the one report; or, when
             * every reply is in before the call returns, as its final
             * status with no callback at all (the entry's contract). */
            struct done_t {
                std::mutex m;
                std::condition_variable cv;
                int calls = 0;
                orv_status_t st = 0;
            } d;
            orv_sam_write_args_t wa{};
            wa.obj_id = id;
            wa.offset = offset;
            orv_sam_write_res_t wr{};
            const orv_status_t st = _orv_sam_write(
                0, realm, &wa, &sec, data.head(), nullptr,
                [](void *arg1, orv_uint64_t, void *, orv_status_t s) {
                    auto *x = static_cast<done_t *>(arg1);
                    std::lock_guard g(x->m);
                    x->calls++;
                    x->st = s;
                    x->cv.notify_all();
                },
                &d, 0, &wr, nullptr, 0);
            // The callback changes d under the same mutex, so it is taken before calls is read.
            // wait_for gives it up while waiting, which lets the callback in.
            std::unique_lock g(d.m);
            if (st == ORV_E_IN_PROGRESS) {
                // d, wa and wr live on this block's stack, so the block has to stay until the
                // callback has run.
                ASSERT_TRUE(d.cv.wait_for(g, std::chrono::seconds(30), [&] { return d.calls != 0; }));
                EXPECT_EQ(1, d.calls);
                EXPECT_EQ(c.st, d.st);
            } else {
                EXPECT_EQ(c.st, st);
                EXPECT_EQ(0, d.calls);
            }
            // The full length counts as written even with a replica lost; the loss shows in the
            // status and in the report.
            EXPECT_EQ(len, wr.bytes_written);
            g.unlock();
            orv_sam_write_res_t_free(&wr);
        } else {
            EXPECT_EQ(c.st, write(offset, data.head()));
        }
        EXPECT_EQ(c.lost >= 0 ? 1 : 0, reports.load() - before);
        // The device comes back before its contents are read and before the next case, so at most
        // one is down at a time.
        if (c.lost >= 0)
            devs.restore((size_t)c.lost);
        for (size_t i = 0; i < kReplicas; i++) {
            std::vector<unsigned char> got = devs.object_bytes(i, offset + len, 0);
            // The size is tested first, as comparing a shorter object would run past its end.
            const bool has = got.size() >= offset + len &&
                             std::equal(data.bytes.begin(), data.bytes.begin() + (long)len, got.begin() + (long)offset);
            // Holds both ways: the surviving replicas must have the bytes, and the lost one must
            // still lack them after its return.
            EXPECT_EQ((int)i != c.lost, has) << "replica " << i;
        }
        offset += 4096;
    }
    /* A map without every replica's capability is refused before any
     * command goes out. */
    map.ccaps.count = kReplicas - 1;
    sg_list data({10});
    EXPECT_EQ(ORV_E_SAM_INVALID_MAP, write(offset, data.head()));
    map.ccaps.count = kReplicas;
    for (size_t i = 0; i < kReplicas; i++) {
        // offset is now 4 * 4096 = 16384, a slot no case wrote to. The last ten bytes returned are
        // the ones the refused write was aimed at, and they must still be zero.
        const std::vector<unsigned char> got = devs.object_bytes(i, offset, 10);
        ASSERT_EQ(offset + 10, got.size());
        EXPECT_TRUE(std::all_of(got.end() - 10, got.end(), [](unsigned char b) { return b == 0; })) << "replica " << i;
    }
}

/* Writes from several threads over the same bytes, each thread's all in
 * flight at once: the stripe lock serialises the overlapping ones (the
 * later ones granted through its callback), so every replica ends with the
 * same bytes. */
class Raid1Stress : public SamOverDevices {
protected:
    void SetUp() override { start(kReplicas, raid1_hdr((orv_uint16_t)kReplicas)); }
};

// What one write needs until it completes. The call may return with the write still in progress,
// so the buffer, its list entry, the arguments and the result live here and not on the issuing
// thread's stack.
struct pending_write {
    std::vector<unsigned char> buf;
    orv_sg_entry_t e{};
    orv_sam_write_args_t args{};
    orv_sam_write_res_t res{};
};

TEST_F(Raid1Stress, OverlappingMirroredWritesLeaveTheReplicasAlike)
{
    constexpr int kThreads = 6, kWrites = 40;
    constexpr u64 kSpan = 16384;
    // Sized once for all 240 writes and never resized, so pointers into it stay good. Slot t *
    // kWrites + k belongs to one thread only, so filling it needs no lock.
    std::vector<pending_write> w(kThreads * kWrites);
    std::mutex m;
    std::condition_variable cv;
    int done = 0, failures = 0;
    struct ctx {
        std::mutex *m;
        std::condition_variable *cv;
        int *done, *failures;
    } c{&m, &cv, &done, &failures};
    // Captures nothing, so it can be passed as a plain function pointer; its state comes through
    // arg1. It may run on several threads at once, hence the mutex around both counters.
    auto completion = [](void *arg1, orv_uint64_t, void *, orv_status_t st) {
        auto *x = static_cast<ctx *>(arg1);
        std::lock_guard<std::mutex> g(*x->m);
        (*x->done)++;
        *x->failures += st != ORV_OK;
        x->cv->notify_all();
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            // A fixed seed for each thread repeats the same lengths and offsets from run to run;
            // only the interleaving varies.
            std::mt19937_64 rng(0x51 + t);
            for (int k = 0; k < kWrites; k++) {
                pending_write &p = w[t * kWrites + k];
                // Lengths run from 1 to 8192. The fill byte tells the threads apart: thread 5's
                // write 39 uses 16 * 5 + 39 % 16 = 87, and thread 4 stays below 80.
                p.buf.assign(1 + rng() % 8192, (unsigned char)(16 * t + k % 16));
                p.e = {p.buf.data(), p.buf.size(), nullptr};
                p.args.obj_id = id;
                p.args.offset = rng() % kSpan;
                const orv_status_t st = _orv_sam_write(0, realm, &p.args, &sec, &p.e, nullptr, completion, &c, 0,
                                                       &p.res, nullptr, 0);
                // A write that finishes within the call gets no callback, so it is counted here.
                // Otherwise done would never reach 240 and the wait below would time out.
                if (st != ORV_E_IN_PROGRESS)
                    completion(&c, 0, nullptr, st);
            }
        });
    for (auto &th : threads)
        th.join();
    {
        std::unique_lock<std::mutex> g(m);
        // Joining the threads only shows that the writes were issued. Once this wait ends no
        // completion is outstanding, so failures can be read and the results freed without the
        // lock.
        ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(60), [&] { return done == kThreads * kWrites; }));
    }
    EXPECT_EQ(0, failures);
    for (auto &p : w)
        orv_sam_write_res_t_free(&p.res);
    // Which write wins a byte depends on the order the lock was granted in, so replica 0 is the
    // reference instead of fixed contents. The furthest write ends at 16383 + 8192 = 24575, inside
    // the 24576 bytes compared.
    const std::vector<unsigned char> first = devs.object_bytes(0, kSpan + 8192, 0);
    ASSERT_EQ(kSpan + 8192, first.size());
    for (size_t i = 1; i < kReplicas; i++)
        EXPECT_EQ(first, devs.object_bytes(i, kSpan + 8192, 0)) << "replica " << i;
}

} // namespace orv_sam_raid_raid1_test
