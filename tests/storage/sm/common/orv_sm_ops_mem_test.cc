/*
 * The memory families of the storage-manager operation records: the family
 * rule over a table of records (no block when empty, the statuses, the
 * undoing at every failing allocation, the free through a later array),
 * copies laid out as decoding lays them (a sweep over random shapes of
 * every record), the copy layouts, and what a refused copy leaves.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <vector>

#include "tests/storage/sm/common/orv_sm_ops_mem_kit.h"

namespace orv_sm_ops_mem_test {

using orv_sm_mem_test::expect_dup_failures;
using orv_sm_mem_test::expect_layout_identity;
using orv_sm_mem_test::obsd_cap;
using orv_sm_mem_test::pool_kit;
using orv_sm_mem_test::random_ops_shapes;

// The fixture adds no members of its own. Tests that count allocations create a pool_kit locally,
// so each starts with its own record of mallocs and frees.
class SmOpsMem : public orv_sm_mem_test::fenced {};

// T_free gives back only the block behind the arrays, so a record that came from the pool needs
// this second step. Call it after T_free, which still reads the record's counts and pointers; the
// size passed must be that of T.
template <typename T>
void give_back(T *rec)
{
    orv_free(rec, sizeof(T), ORV_MEM_POOL_ID__ORV_MAIN);
}

/* ---- the family rule, over records of every kind of skeleton */

/* One record's allocation with all counts zero (or a given shape), and
 * whether its scratch record comes from the pool. */
struct alloc_case {
    // Used in SCOPED_TRACE, so a failing expectation in the shared loop names its record.
    const char *name;
    // With it set, one more malloc is expected in every call, even when the result pointer is
    // null.
    bool heap;
    // The loop holds its record as void *, so the size for orv_free has to be kept here.
    size_t size;
    std::function<orv_status_t(void **)> empty;
};

// T is named by the caller and F deduced. The cast to T ** gives the generic lambdas a typed
// pointer to deduce from, also when the loop passes nullptr, which could not match auto ** by
// itself.
template <typename T, typename F>
alloc_case make_case(const char *name, bool heap, F f)
{
    return {name, heap, sizeof(T), [f](void **p) { return f((T **)p); }};
}

std::vector<alloc_case> empty_allocs()
{
    // The lambdas that use this value capture it by copy, since they run after this function has
    // returned; a reference would dangle.
    orv_sm_mem_test::attr_group none;
    return {
        make_case<orv_sm_list_rpc_res_v1_t>("list reply", false,
                                            [](auto **p) { return orv_sm_list_rpc_res_v1_t_alloc(0, 0, p); }),
        make_case<orv_sm_repair_comps_rpc_args_v1_t>(
            "repair_comps request", false, [](auto **p) { return orv_sm_repair_comps_rpc_args_v1_t_alloc(0, 0, p); }),
        make_case<orv_sm_userquota_set_rpc_args_v1_t>(
            "userquota_set request", false,
            [](auto **p) { return orv_sm_userquota_set_rpc_args_v1_t_alloc(0, nullptr, p); }),
        make_case<orv_sm_bc_get_progress_rpc_res_v1_t>(
            "bc_get_progress reply", true,
            [](auto **p) { return orv_sm_bc_get_progress_rpc_res_v1_t_alloc(0, nullptr, p); }),
        make_case<orv_sm_report_io_error_rpc_args_v2_t>(
            "report_io_error v2 request", true,
            [](auto **p) { return orv_sm_report_io_error_rpc_args_v2_t_alloc(2, 7, 0, p); }),
        make_case<orv_sm_create_rpc_args_v1_t>(
            "create request", true,
            [none](auto **p) { return orv_sm_create_rpc_args_v1_t_alloc(0, ORV_SM_ATTR_ARGS(none), 3, p); }),
        make_case<orv_sm_get_caps_rpc_res_v2_t>(
            "get_caps v2 reply", true,
            [](auto **p) { return orv_sm_get_caps_rpc_res_v2_t_alloc(7, 0, 0, nullptr, p); }),
        make_case<orv_sm_admin_rpc_res_v1_t>("admin reply", true,
                                             [](auto **p) {
                                                 // Code 2 has no arrays, so the 9s and 5s in the
                                                 // other arguments must not lead to a block. The case
                                                 // checks that counts belonging to arms that are not
                                                 // chosen are ignored.
                                                 return orv_sm_admin_rpc_res_v1_t_alloc(2, 9, 9, 5, 9, 9, 9, 9, 9, 9,
                                                                                        9, 5, 9, 9, 9, 9, 9, 9, p);
                                             }),
        make_case<orv_sm_list_rpc_args_v1_t>("list request", true,
                                             [none](auto **p) {
                                                 // The request holds two attribute sets, data_set and
                                                 // mask_set, so the 52 arguments are passed twice.
                                                 return orv_sm_list_rpc_args_v1_t_alloc(ORV_SM_ATTR_ARGS(none),
                                                                                        ORV_SM_ATTR_ARGS(none), p);
                                             }),
    };
}

/* All counts zero: no block, every data null, a free that gives back
 * nothing; into an existing record: the same address, the other members
 * zero; a null the_struct: 7, after the pool's scratch record is given
 * back (5 when none comes). */
TEST_F(SmOpsMem, EmptyShapesNullResultPointersAndOverwrites)
{
    for (const auto &c : empty_allocs()) {
        SCOPED_TRACE(c.name);
        // A new kit for every table entry keeps the counts of one record from leaking into the
        // next.
        pool_kit kit;
        void *rec = nullptr;
        ASSERT_EQ(c.empty(&rec), ORV_OK);
        ASSERT_NE(rec, nullptr);
        // Two mallocs when a scratch record is used, one otherwise. A third would mean that a
        // block was allocated for arrays without elements.
        EXPECT_EQ(kit.mallocs.size(), c.heap ? 2u : 1u) << "the scratch record and the record, no block";
        kit.clear();

        /* Into the record just made: the same address, no new record. */
        void *again = rec;
        // A non-null pointer on entry means that the caller supplies the record, so just the
        // scratch record may still be allocated.
        ASSERT_EQ(c.empty(&again), ORV_OK);
        EXPECT_EQ(again, rec);
        EXPECT_EQ(kit.mallocs.size(), c.heap ? 1u : 0u);
        kit.clear();

        // This call must not touch rec, which is still allocated and is given back at the end of
        // the loop body.
        EXPECT_EQ(c.empty(nullptr), ORV_E_INVAL);
        EXPECT_EQ(kit.mallocs.size(), c.heap ? 1u : 0u);
        EXPECT_EQ(kit.frees.size(), c.heap ? 1u : 0u);
        if (c.heap) {
            kit.clear();
            // The first allocation after clear is the scratch record. The status changes from
            // ORV_E_INVAL to ORV_E_NOMEM for the same null pointer, which shows that the scratch
            // record is taken before the pointer is checked.
            kit.fail_at = 1;
            EXPECT_EQ(c.empty(nullptr), ORV_E_NOMEM) << "no scratch record";
            kit.fail_at = 0;
        }
        // T_free is not needed here because no block was made; the record itself is all that is
        // left.
        orv_free(rec, c.size, ORV_MEM_POOL_ID__ORV_MAIN);
    }
}

TEST_F(SmOpsMem, AllocIntoAnExistingRecordZeroesWhatNoArgumentNames)
{
    pool_kit kit;
    orv_sm_list_rpc_res_v1_t rec;
    // A recognizable fill makes the zeros below meaningful: a member that the allocation skipped
    // would still read 0x5a5a5a5a, or the same pattern at its own width.
    memset((void *)&rec, 0x5a, sizeof(rec));
    orv_sm_list_rpc_res_v1_t *p = &rec;
    ASSERT_EQ(orv_sm_list_rpc_res_v1_t_alloc(0, 0, &p), ORV_OK);
    EXPECT_EQ(p, &rec);
    EXPECT_EQ(rec.status, 0u);
    EXPECT_EQ(rec.list_flags, 0u);
    EXPECT_EQ(rec.obj_ids.data, nullptr);
    EXPECT_EQ(rec.map_hints.data, nullptr);
    // With both arrays empty there is no block, so freeing must not reach the pool, and the record
    // on the stack stays the test's own.
    orv_sm_list_rpc_res_v1_t_free(&rec);
    EXPECT_TRUE(kit.frees.empty());

    orv_sm_admin_rpc_args_v1_t cmd;
    memset((void *)&cmd, 0x5a, sizeof(cmd));
    orv_sm_admin_rpc_args_v1_t *c = &cmd;
    // Command 20 selects userquota_refresh. Its identity type is the 8 in the argument list, the
    // one value that differs from the surrounding 9s, so the check below can tell that the right
    // argument arrived.
    ASSERT_EQ(orv_sm_admin_rpc_args_v1_t_alloc(20, 9, 9, 9, 9, 9, 8, 9, &c), ORV_OK);
    EXPECT_EQ(cmd.target_mgr, 0u);
    EXPECT_EQ(cmd.options, 0u);
    EXPECT_EQ(cmd.cmd.type, 20u);
    EXPECT_EQ(cmd.cmd.u.userquota_refresh.args.identity.type, 8u);
    // The kit has been counting since the start of the test, so this also shows that the list
    // reply above allocated nothing.
    EXPECT_EQ(kit.mallocs.size(), 1u) << "the scratch record alone: no block";
}

/* At every failing allocation a T_dup returns 5: a record it allocated is
 * given back and the pointer null, *size 0; a record passed in is left as
 * it was, *size the wanted size. */
TEST_F(SmOpsMem, DupFailuresUndoWhatTheyTook)
{
    // Two ids and three hints give a block with two arrays, so a copy takes one allocation for the
    // record and one for the block.
    orv_stor_obj_id_t ids[2] = {};
    orv_sm_obj_map_hint_t hints[3] = {};
    orv_sm_list_rpc_res_v1_t src = {};
    src.obj_ids = {2, ids};
    src.map_hints = {3, hints};
    expect_dup_failures(ORV_SM_FAMILY(orv_sm_list_rpc_res_v1_t), src);

    // This kit is created after the helper has finished, so the allocation numbers below start at
    // 1 with the next call.
    pool_kit kit;
    const size_t want = sizeof(ids) + sizeof(hints);
    // Allocation 1 is the new record and allocation 2 the block, so the failure comes when there
    // is already a record to undo.
    kit.fail_at = 2;
    orv_sm_list_rpc_res_v1_t *copy = nullptr;
    // A start value other than 0 shows that the failing call really writes the size.
    size_t size = 99;
    EXPECT_EQ(orv_sm_list_rpc_res_v1_t_dup(&src, &copy, &size), ORV_E_NOMEM);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(size, 0u);
    // The count runs on from the call before, failed attempt included: that call used numbers 1
    // and 2. With the record supplied, the block is the next allocation, number 3.
    kit.fail_at = 3;
    orv_sm_list_rpc_res_v1_t mine;
    memset((void *)&mine, 0x5a, sizeof(mine));
    copy = &mine;
    size = 99;
    EXPECT_EQ(orv_sm_list_rpc_res_v1_t_dup(&src, &copy, &size), ORV_E_NOMEM);
    EXPECT_EQ(size, want);
    // The status still has its fill, so the failure came before anything was copied into the
    // caller's record.
    EXPECT_EQ(mine.status, 0x5a5a5a5au);

    /* Into the caller's record: only the block is allocated. */
    kit.fail_at = 0;
    kit.clear();
    ASSERT_EQ(orv_sm_list_rpc_res_v1_t_dup_simple(&src, &mine), ORV_OK);
    ASSERT_EQ(kit.mallocs.size(), 1u);
    // The ids are the first array that is not empty, so they begin at the start of the block.
    // Freeing depends on that address.
    EXPECT_EQ((void *)mine.obj_ids.data, kit.mallocs[0].ptr);
    orv_sm_list_rpc_res_v1_t_free(&mine);

    /* A source above a maximum: 2030, the record it took given back. */
    orv_sm_move_components_rpc_res_v1_t over = {};
    // The maximum is 500. The data pointer stays null, so the count has to be refused before any
    // element is read.
    over.obj_status.size = 501;
    orv_sm_move_components_rpc_res_v1_t *oc = nullptr;
    EXPECT_EQ(orv_sm_move_components_rpc_res_v1_t_dup(&over, &oc, nullptr), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(oc, nullptr);
}

/* A count above its maximum: 2030, nothing that survives, the pointer
 * null; the maximum itself is taken. */
TEST_F(SmOpsMem, CountsAboveTheirMaximaGive2030)
{
    struct limit {
        const char *name;
        // A plain function pointer is enough because the lambdas capture nothing; the record type
        // is hidden inside each lambda.
        orv_status_t (*alloc)(orv_rpc_arrdim_t);
        orv_rpc_arrdim_t max;
    };
// The call is pasted into the lambda as text and refers to its local n and p. On success the block
// is freed before the record; on failure the pointer must be null, since there would be nothing
// for the caller to give back.
#define ORV_SM_LIMIT(T, max, call)                                     \
    limit{#T,                                                          \
          [](orv_rpc_arrdim_t n) {                                     \
              T *p = nullptr;                                          \
              orv_status_t st = call;                                  \
              if (st == ORV_OK) {                                      \
                  T##_free(p);                                         \
                  give_back(p);                                        \
              } else {                                                 \
                  EXPECT_EQ(p, nullptr);                               \
              }                                                        \
              return st;                                               \
          },                                                           \
          max}
    // The list reply is entered twice, once for ids and once for hints, because each array has its
    // own limit. The other count is 0, so only one limit is tested at a time.
    const limit limits[] = {
        ORV_SM_LIMIT(orv_sm_move_components_rpc_res_v1_t, 500, orv_sm_move_components_rpc_res_v1_t_alloc(n, &p)),
        ORV_SM_LIMIT(orv_sm_move_components_rpc_args_v1_t, 500, orv_sm_move_components_rpc_args_v1_t_alloc(n, &p)),
        ORV_SM_LIMIT(orv_sm_reconstruct_scheduler_done_rpc_args_v1_t, 100000,
                     orv_sm_reconstruct_scheduler_done_rpc_args_v1_t_alloc(n, &p)),
        ORV_SM_LIMIT(orv_sm_set_disk_weight_rpc_res_v1_t, 10000, orv_sm_set_disk_weight_rpc_res_v1_t_alloc(n, &p)),
        ORV_SM_LIMIT(orv_sm_set_disk_weight_rpc_args_v1_t, 10000, orv_sm_set_disk_weight_rpc_args_v1_t_alloc(n, &p)),
        ORV_SM_LIMIT(orv_sm_list_rpc_res_v1_t, 10000, orv_sm_list_rpc_res_v1_t_alloc(n, 0, &p)),
        ORV_SM_LIMIT(orv_sm_list_rpc_res_v1_t, 10000, orv_sm_list_rpc_res_v1_t_alloc(0, n, &p)),
        ORV_SM_LIMIT(orv_sm_userquota_get_rpc_args_v1_t, 110000, orv_sm_userquota_get_rpc_args_v1_t_alloc(n, &p)),
        ORV_SM_LIMIT(orv_sm_userquota_get_rpc_res_v1_t, 110000, orv_sm_userquota_get_rpc_res_v1_t_alloc(n, &p)),
    };
#undef ORV_SM_LIMIT
    for (const auto &l : limits) {
        SCOPED_TRACE(l.name);
        pool_kit kit;
        // Both sides of the limit are tried: for the move records 500 elements succeed and 501 are
        // refused. Testing the maximum itself catches a comparison that is off by one.
        EXPECT_EQ(l.alloc(l.max), ORV_OK);
        EXPECT_EQ(l.alloc(l.max + 1), ORV_E_CODEC_ARRAY_MAX);
    }
}

/* The block is given back through the first array that is not empty, with
 * the whole block's size. */
TEST_F(SmOpsMem, FreeGivesTheBlockBackThroughTheFirstNonEmptyArray)
{
    pool_kit kit;
    orv_sm_list_rpc_res_v1_t *list = nullptr;
    ASSERT_EQ(orv_sm_list_rpc_res_v1_t_alloc(0, 3, &list), ORV_OK);
    // The record is allocated first and the block second, so the last malloc is the block.
    void *block = kit.mallocs.back().ptr;
    // An empty array takes no room, so the ids and the hints start at the same address. The ids
    // pointer is not null here, unlike the case where no block exists at all; emptiness has to be
    // judged by the size.
    EXPECT_EQ((void *)list->obj_ids.data, block);
    EXPECT_EQ((void *)list->map_hints.data, block);
    orv_sm_list_rpc_res_v1_t_free(list);
    ASSERT_EQ(kit.frees.size(), 1u);
    // T_free leaves the pointers in the record, so their values can still be compared. The memory
    // behind them is gone.
    EXPECT_EQ(kit.frees[0].ptr, (void *)list->map_hints.data);
    EXPECT_EQ(kit.frees[0].size, 3 * sizeof(orv_sm_obj_map_hint_t));
    give_back(list);
    // Clearing the kit lets the next part expect exactly one free at index 0 again.
    kit.clear();

    orv_sm_repair_comps_rpc_args_v1_t *rc = nullptr;
    ASSERT_EQ(orv_sm_repair_comps_rpc_args_v1_t_alloc(0, 2, &rc), ORV_OK);
    orv_sm_repair_comps_rpc_args_v1_t_free(rc);
    ASSERT_EQ(kit.frees.size(), 1u);
    EXPECT_EQ(kit.frees[0].ptr, (void *)rc->devices.data);
    EXPECT_EQ(kit.frees[0].size, 2 * sizeof(orv_stor_dev_id_t));
    give_back(rc);
    kit.clear();

    orv_sm_list_multi_rpc_res_v1_t *lm = nullptr;
    // Two empty arrays precede the last one, so the free has to pass over both before it finds the
    // block.
    ASSERT_EQ(orv_sm_list_multi_rpc_res_v1_t_alloc(0, 0, 5, &lm), ORV_OK);
    orv_sm_list_multi_rpc_res_v1_t_free(lm);
    ASSERT_EQ(kit.frees.size(), 1u);
    EXPECT_EQ(kit.frees[0].ptr, (void *)lm->num_objs.data);
    // Five elements of two bytes each make 10, the whole block.
    EXPECT_EQ(kit.frees[0].size, 10u);
    give_back(lm);
}

TEST_F(SmOpsMem, FreeOfARecordThatCannotBeMeasuredPanics)
{
    orv_sm_move_components_rpc_res_v1_t rec = {};
    // T_free works out the block size again from the counts. A count of 501 is over the limit of
    // 500, so no size can be found, and as the function returns no status it panics.
    rec.obj_status.size = 501;
    ORV_SM_EXPECT_PANIC(orv_sm_move_components_rpc_res_v1_t_free(&rec), "rpc: get_size failed during _free\n");
}

/* ---- copies are laid out as decoding lays them, for every record */

TEST_F(SmOpsMem, CopiesOfEveryRecordAreLaidOutAsDecodingLaysThem)
{
    // One generator serves all ten rounds, so each round continues the sequence instead of
    // starting it again.
    random_ops_shapes r;
    for (int round = 0; round < 10; round++) {
        SCOPED_TRACE(round);
// The fill is wrapped in parentheses at each use, because commas outside parentheses would split
// it into more macro arguments. The record is cleared first, so members that the fill does not
// name are zero, and the do-while makes each use one statement.
#define ORV_SM_LAYOUT(T, fill)                    \
    do {                                          \
        T v;                                      \
        memset((void *)&v, 0, sizeof(v));         \
        fill;                                     \
        expect_layout_identity(ORV_SM_FAMILY(T), v); \
    } while (0)
        // Byte data comes before the attribute set, so random lengths move the alignment gap in
        // front of the first element record.
        ORV_SM_LAYOUT(orv_sm_create_rpc_args_v1_t, (v.data = r.bytes<orv_sm_simple_iobuf_t>(7),
                                                    v.set_attributes = r.attr_set(), v.param1 = r.rng()));
        ORV_SM_LAYOUT(orv_sm_create_rpc_res_v1_t, (v.attributes = r.attr_set(), v.status = r.rng()));
        ORV_SM_LAYOUT(orv_sm_getattr_rpc_res_v1_t, (v.attributes = r.attr_set(), v.result2 = r.rng()));
        ORV_SM_LAYOUT(orv_sm_setattr_rpc_args_v1_t, (v.set_attributes = r.attr_set(), v.param2 = r.rng()));
        ORV_SM_LAYOUT(orv_sm_setattr_rpc_res_v1_t, (v.attributes = r.attr_set(), v.result1 = r.rng()));
        ORV_SM_LAYOUT(orv_sm_write_atomic_rpc_args_v1_t,
                      (v.data = r.bytes<orv_sm_simple_iobuf_t>(7), v.set_attributes = r.attr_set()));
        ORV_SM_LAYOUT(orv_sm_write_atomic_rpc_res_v1_t, (v.attributes = r.attr_set(), v.result1 = 3));
        ORV_SM_LAYOUT(orv_sm_get_caps_rpc_res_v1_t, (v.cap = r.map_cap(), v.delta_capacity_used = r.rng()));
        ORV_SM_LAYOUT(orv_sm_get_caps_rpc_res_v2_t, (v.cap = r.map_cap(), v.res_flags = 1));
        ORV_SM_LAYOUT(orv_sm_create_group_rpc_args_v1_t, (v.set_attributes = r.attr_set(), v.param3 = r.rng()));
        ORV_SM_LAYOUT(orv_sm_create_group_rpc_res_v1_t, (v.attributes = r.attr_set()));
        ORV_SM_LAYOUT(orv_sm_clone_group_rpc_args_v1_t, (v.set_attributes = r.attr_set(), v.param1 = r.rng()));
        ORV_SM_LAYOUT(orv_sm_clone_group_rpc_res_v1_t, (v.attributes = r.attr_set()));
        // Both sets are random and independent, so either can be empty while the other has a block
        // to fill.
        ORV_SM_LAYOUT(orv_sm_list_rpc_args_v1_t, (v.filter.data_set = r.attr_set(), v.filter.mask_set = r.attr_set(),
                                                  v.max_entries = r.rng()));
        ORV_SM_LAYOUT(orv_sm_list_rpc_res_v1_t, (v.obj_ids = r.flat<orv_stor_obj_id_a>(4),
                                                 v.map_hints = r.flat<orv_sm_obj_map_hint_a>(4)));
        ORV_SM_LAYOUT(orv_sm_list_multi_rpc_args_v1_t, (v.groups = r.flat<orv_stor_obj_grp_id_a>(4)));
        ORV_SM_LAYOUT(orv_sm_list_multi_rpc_res_v1_t, (v.obj_ids = r.flat<orv_stor_obj_id_a>(3),
                                                       v.share_counts = r.flat<orv_sm_obj_list_share_count_a>(5),
                                                       v.num_objs = r.flat<orv_sm_obj_list_num_obj_a>(5)));
        ORV_SM_LAYOUT(orv_sm_move_components_rpc_args_v1_t, (v.objects = r.flat<orv_sm_reconstruct_obj_id_a>(3)));
        ORV_SM_LAYOUT(orv_sm_move_components_rpc_res_v1_t,
                      (v.obj_status = r.flat<orv_sm_reconstruct_obj_status_a>(3)));
        ORV_SM_LAYOUT(orv_sm_repair_comps_rpc_args_v1_t, (v.objects = r.flat<orv_sm_reconstruct_obj_id_a>(3),
                                                          v.devices = r.flat<orv_stor_dev_id_a>(3)));
        ORV_SM_LAYOUT(orv_sm_repair_comps_rpc_res_v1_t, (v.obj_status = r.flat<orv_sm_reconstruct_obj_status_a>(3)));
        // The array helper calls the lambda to build each element, for batches that hold more than
        // flat data.
        ORV_SM_LAYOUT(orv_sm_reconstruct_query_rpc_res_v1_t,
                      (v.batches = r.array<orv_sm_reconstruct_batch_a>(3, [&] { return r.batch(); })));
        ORV_SM_LAYOUT(orv_sm_bc_get_progress_rpc_res_v1_t,
                      (v.batches = r.array<orv_sm_reconstruct_batch_a>(3, [&] { return r.batch(); })));
        ORV_SM_LAYOUT(orv_sm_reconstruct_scheduler_done_rpc_args_v1_t,
                      (v.obj_status = r.array<orv_sm_reconstruct_scheduler_done_obj_status_a>(3, [&] {
                          orv_sm_reconstruct_scheduler_done_obj_status_t s = {};
                          s.status = r.rng();
                          return s;
                      })));
        // Three arrays share one block, and the first has elements built by obj_info rather than
        // flat ones.
        ORV_SM_LAYOUT(orv_sm_reconstruct_worker_push_rpc_args_v1_t,
                      (v.obj_info = r.array<orv_sm_reconstruct_disk_obj_info_a>(2, [&] { return r.obj_info(); }),
                       v.dev_table = r.flat<orv_stor_dev_id_a>(3), v.grp_table = r.flat<orv_sm_reconstruct_disk_grp_id_a>(3)));
        ORV_SM_LAYOUT(orv_sm_set_disk_weight_rpc_args_v1_t, (v.weights = r.flat<orv_sm_set_dev_weight_a>(4)));
        ORV_SM_LAYOUT(orv_sm_set_disk_weight_rpc_res_v1_t, (v.weight_status = r.flat<orv_sm_set_dev_weight_status_a>(4)));
        // The cache entry brings components with attribute sets of their own, and the capabilities
        // follow it, which makes this one of the most deeply nested shapes in the sweep.
        ORV_SM_LAYOUT(orv_sm_debug_get_details_rpc_res_v1_t, (v.entry = r.cache_entry(), v.caps = r.caps(3)));
        ORV_SM_LAYOUT(orv_sm_userquota_get_rpc_args_v1_t, (v.keys = r.array<orv_sm_userquota_key_arr_a>(3, [&] {
                          orv_sm_userquota_key_t k = {};
                          k.ident.type = 1;
                          return k;
                      })));
        ORV_SM_LAYOUT(orv_sm_userquota_get_rpc_res_v1_t, (v.infos = r.array<orv_sm_userquota_info_a>(3, [&] {
                          orv_sm_userquota_info_t q = {};
                          q.key.ident.type = 2, q.cap_used = r.rng();
                          return q;
                      })));
        ORV_SM_LAYOUT(orv_sm_userquota_set_rpc_args_v1_t,
                      (v.updates = r.array<orv_sm_userquota_set_one_a>(3, [&] { return r.set_one(); })));
        ORV_SM_LAYOUT(orv_sm_report_io_error_rpc_args_v2_t, (v.failure = r.flat<orv_sm_failure_report_a>(3)));
        ORV_SM_LAYOUT(orv_sm_report_io_error_rpc_args_v1_t, (v.failure = r.flat<orv_sm_failure_report_a>(3)));
        // Version 2 has an address union that is copied by its type, so a valid code is set.
        // Version 1 below fills just the components.
        ORV_SM_LAYOUT(orv_sm_report_parity_rpc_args_v2_t,
                      (v.addr.type = 1, v.comps = r.array<orv_sm_report_parity_comp_a>(3, [&] { return r.parity_comp(); })));
        ORV_SM_LAYOUT(orv_sm_report_parity_rpc_args_v1_t,
                      (v.comps = r.array<orv_sm_report_parity_comp_a>(3, [&] { return r.parity_comp(); })));
        /* The administration unions: an arm with parts, by code. */
        static const orv_uint32_t response_codes[] = {1, 4, 7, 19, 23, 34, 35, 2, 37};
        // An expression cannot hold if statements, so the fill is a lambda that is called on the
        // spot.
        ORV_SM_LAYOUT(orv_sm_admin_rpc_res_v1_t, ([&] {
                          // Nine codes are indexed by a draw from 0 to 8. Index 3, for example,
                          // gives code 19, which takes the variable_value branch with a string.
                          v.response.type = response_codes[r.n(8)];
                          if (v.response.type == 7 || v.response.type == 19) {
                              v.response.u.variable_value.type = 5;
                              v.response.u.variable_value.u.string = r.bytes<orv_string_t>(6);
                          } else if (v.response.type == 34) {
                              v.response.u.dev_id_set.dev_ids = r.flat<orv_stor_dev_id_a>(3);
                          } else if (v.response.type != 2 && v.response.type != 37) {
                              v.response.u.string = r.bytes<orv_sm_admin_string_t>(6);
                          }
                      }()));
        static const orv_uint32_t cmd_codes[] = {7, 15, 19, 33, 20, 0};
        ORV_SM_LAYOUT(orv_sm_admin_rpc_args_v1_t, ([&] {
                          // Six codes, indexed 0 to 5. Code 0 matches no branch and leaves the
                          // union zero.
                          v.cmd.type = cmd_codes[r.n(5)];
                          if (v.cmd.type == 7) {
                              v.cmd.u.query_variable.name = r.bytes<orv_string_t>(5);
                          } else if (v.cmd.type == 15) {
                              // Storage for two records is made whatever count is drawn, so the
                              // count cannot exceed it, and a count of 0 comes with a non-null
                              // pointer.
                              v.cmd.u.dev_info = {r.n(2), r.zeroed<orv_sm_admin_dev_info_t>(2)};
                          } else if (v.cmd.type == 19) {
                              v.cmd.u.variable_value.name = r.bytes<orv_string_t>(5);
                              v.cmd.u.variable_value.value.type = 5;
                              v.cmd.u.variable_value.value.u.string = r.bytes<orv_string_t>(5);
                          } else if (v.cmd.type == 33) {
                              v.cmd.u.zombie_info.zombies = {r.n(2), r.zeroed<orv_zombie_info_t>(2)};
                          } else if (v.cmd.type == 20) {
                              v.cmd.u.userquota_refresh.args.identity.type = 4;
                          }
                      }()));
#undef ORV_SM_LAYOUT
    }
}

/* ---- copy layouts */

TEST_F(SmOpsMem, GetCapsCopyHoldsComponentsCapabilitiesThenTheKindTwoBytes)
{
    orv_agg_comp_obj_t comps[2] = {};
    orv_uint8_t a[4] = {1, 2, 3, 4}, c[2] = {5, 6};
    // The middle entry holds a plain value and no bytes. It stands between two byte capabilities
    // to show that it takes a record but leaves no gap in the bytes.
    orv_sm_sec_t caps[3] = {obsd_cap(4, a), {}, obsd_cap(2, c)};
    caps[1].u.value = 77;
    orv_sm_get_caps_rpc_res_v2_t src = {};
    src.cap.map.components = {2, comps};
    src.cap.secs = {3, caps};
    pool_kit kit;
    orv_sm_get_caps_rpc_res_v2_t *copy = nullptr;
    size_t size = 0;
    ASSERT_EQ(orv_sm_get_caps_rpc_res_v2_t_dup(&src, &copy, &size), ORV_OK);
    auto *block = (orv_uint8_t *)kit.mallocs.back().ptr;
    // The layout is breadth first: all component records, then all capability records, then the
    // bytes of the capabilities.
    const size_t caps_at = sizeof(comps), bytes_at = caps_at + sizeof(caps);
    // The bytes end the block without padding: 4 from the first capability and 2 from the third.
    EXPECT_EQ(size, bytes_at + 6);
    EXPECT_EQ((void *)copy->cap.map.components.data, block);
    EXPECT_EQ((void *)copy->cap.secs.data, block + caps_at);
    EXPECT_EQ(copy->cap.secs.data[0].u.obsd.cap.data, block + bytes_at);
    EXPECT_EQ(copy->cap.secs.data[1].u.value, 77u);
    // The third capability starts right after the 4 bytes of the first, as the second adds none.
    EXPECT_EQ(copy->cap.secs.data[2].u.obsd.cap.data, block + bytes_at + 4);
    EXPECT_EQ(memcmp(block + bytes_at, "\1\2\3\4\5\6", 6), 0);
    orv_sm_get_caps_rpc_res_v2_t_free(copy);
    EXPECT_EQ(kit.frees.back().ptr, (void *)block);
    give_back(copy);
}

/* The administration reply's copy: a code above 37 is refused, 37 copies
 * as stored, 19 with a string value holds the string alone. */
TEST_F(SmOpsMem, AdminReplyCopiesByResponseCode)
{
    orv_sm_admin_rpc_res_v1_t src = {}, dst;
    orv_sm_admin_rpc_res_v1_t *d = &dst;
    // Code 38 is one past the highest accepted code. The block pointer is null because the copy is
    // expected to fail before it places anything.
    src.response.type = 38;
    EXPECT_EQ(orv_sm_admin_rpc_res_v1_t_dup_noalloc(&src, &d, nullptr), ORV_E_CODEC_BAD_DISCRIMINATOR);
    src.response.type = 37;
    src.response.u.value64 = 0x1234;
    // Clearing the destination makes sure that the value compared below was written by this copy.
    // Code 37 has no parts, so the null block is fine again.
    memset((void *)&dst, 0, sizeof(dst));
    EXPECT_EQ(orv_sm_admin_rpc_res_v1_t_dup_noalloc(&src, &d, nullptr), ORV_OK);
    EXPECT_EQ(dst.response.u.value64, 0x1234u);

    orv_uint8_t text[5] = {'h', 'e', 'l', 'l', 'o'};
    src.response.type = 19;
    // The union still holds the 0x1234 stored above, so the arm is cleared before its members are
    // set.
    src.response.u.variable_value = {};
    src.response.u.variable_value.type = 5;
    src.response.u.variable_value.u.string = {5, text};
    // Exactly five bytes, the length of the text. Strings carry a size and no terminator, and the
    // value record itself lives in the reply, not in the block.
    orv_uint8_t block[5];
    ASSERT_EQ(orv_sm_admin_rpc_res_v1_t_dup_noalloc(&src, &d, block), ORV_OK);
    EXPECT_EQ(dst.response.u.variable_value.u.string.data, block);
    EXPECT_EQ(memcmp(block, "hello", 5), 0);
}

/* A refused address code: 2031 with no part placed, and the components
 * after it cleared, not left on the source's block. */
TEST_F(SmOpsMem, RefusedCopyClearsTheMembersItDidNotPlace)
{
    orv_sm_report_parity_comp_t comps[1] = {};
    orv_uint8_t bytes[3] = {1, 2, 3};
    comps[0].data = {3, bytes};
    orv_sm_report_parity_rpc_args_v2_t src = {};
    // Code 3 is the refused one; the layout sweep uses 1 for the same member.
    src.addr.type = 3;
    src.comps = {1, comps};
    src.value32 = 9;
    orv_sm_report_parity_rpc_args_v2_t dst, *d = &dst;
    // Two different fills, 0x5a for the record and 0xee for the block, tell apart what the copy
    // wrote in each.
    memset((void *)&dst, 0x5a, sizeof(dst));
    orv_uint8_t block[64];
    memset(block, 0xee, sizeof(block));
    EXPECT_EQ(orv_sm_report_parity_rpc_args_v2_t_dup_noalloc(&src, &d, block), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(dst.addr.type, 3u);
    // Plain members are copied although the call fails, so a refused copy is partly filled and its
    // status must be checked.
    EXPECT_EQ(dst.value32, 9u);
    // Had the source's count and pointer stayed here, freeing the destination would give back
    // memory that belongs to the source.
    EXPECT_EQ(dst.comps.size, 0u);
    EXPECT_EQ(dst.comps.data, nullptr);
    EXPECT_EQ(block[0], 0xee) << "nothing placed";

    /* In an array: the elements after a refused one are cleared too. */
    orv_sm_sec_t caps[3] = {obsd_cap(2, bytes), {}, obsd_cap(1, bytes)};
    // The first capability is valid, the second has a refused type, and the third is valid but
    // comes too late to be placed.
    caps[1].type = 1;
    orv_sm_get_caps_rpc_res_v1_t gsrc = {}, gdst, *g = &gdst;
    gsrc.cap.secs = {3, caps};
    memset((void *)&gdst, 0x5a, sizeof(gdst));
    // The capability records are written straight into this byte array, so it needs their
    // alignment. After the three records there are 8 bytes for at most 2 + 1 bytes of capability
    // data.
    alignas(8) orv_uint8_t gblock[3 * sizeof(orv_sm_sec_t) + 8];
    memset(gblock, 0xee, sizeof(gblock));
    EXPECT_EQ(orv_sm_get_caps_rpc_res_v1_t_dup_noalloc(&gsrc, &g, gblock), ORV_E_CODEC_BAD_DISCRIMINATOR);
    // The element before the refused one is complete: its bytes lie directly behind the three
    // records.
    EXPECT_EQ(gdst.cap.secs.data[0].u.obsd.cap.data, gblock + 3 * sizeof(orv_sm_sec_t));
    // The refused element keeps its type, so the caller can see which one stopped the copy.
    EXPECT_EQ(gdst.cap.secs.data[1].type, 1u);
    // Type 0 has no bytes to own, so the cleared element no longer refers to the source's array.
    EXPECT_EQ(gdst.cap.secs.data[2].type, 0u);
    EXPECT_EQ(gdst.cap.secs.data[2].u.obsd.cap.data, nullptr);
}

TEST_F(SmOpsMem, ListRequestWithAnEmptyValueSetStartsTheBlockWithTheMasks)
{
    orv_stor_attr_obj_common_v1_t common[1] = {};
    orv_sm_list_rpc_args_v1_t src;
    memset((void *)&src, 0, sizeof(src));
    // Kind 3 selects the obj arm. The data_set before it keeps kind 0 and adds nothing to the
    // block.
    src.filter.mask_set.type = 3;
    src.filter.mask_set.u.obj.common.type = 1;
    src.filter.mask_set.u.obj.common.u.v1 = {1, common};
    pool_kit kit;
    orv_sm_list_rpc_args_v1_t *copy = nullptr;
    ASSERT_EQ(orv_sm_list_rpc_args_v1_t_dup(&src, &copy, nullptr), ORV_OK);
    EXPECT_EQ((void *)copy->filter.mask_set.u.obj.common.u.v1.data, kit.mallocs.back().ptr);
    orv_sm_list_rpc_args_v1_t_free(copy);
    // The free has to look past the empty data_set and find the block through the mask's common
    // element.
    EXPECT_EQ(kit.frees.back().ptr, kit.mallocs.back().ptr);
    give_back(copy);
}

/* Element records start at their alignment after byte data (the codec's
 * rule), not right after the bytes. */
TEST_F(SmOpsMem, WriteAtomicPlacesTheCommonElementAlignedAfterTheData)
{
    // Three bytes leave the next position unaligned for a record that needs more than one-byte
    // alignment, so a missing round-up would show.
    orv_uint8_t data[3] = {7, 8, 9};
    orv_stor_attr_obj_common_v1_t common[1] = {};
    orv_sm_write_atomic_rpc_args_v1_t src;
    memset((void *)&src, 0, sizeof(src));
    src.data = {3, data};
    src.set_attributes.type = 3;
    src.set_attributes.u.obj.common.type = 1;
    src.set_attributes.u.obj.common.u.v1 = {1, common};
    pool_kit kit;
    orv_sm_write_atomic_rpc_args_v1_t *copy = nullptr;
    size_t size = 0;
    ASSERT_EQ(orv_sm_write_atomic_rpc_args_v1_t_dup(&src, &copy, &size), ORV_OK);
    auto *block = (orv_uint8_t *)kit.mallocs.back().ptr;
    // Rounds 3 up to the next multiple of the alignment, which works because alignments are powers
    // of two. With an alignment of 8, (3 + 7) & ~7 gives 8, so five bytes of padding follow the
    // data.
    const size_t at = (3 + alignof(orv_stor_attr_obj_common_v1_t) - 1) & ~(alignof(orv_stor_attr_obj_common_v1_t) - 1);
    EXPECT_EQ((void *)copy->set_attributes.u.obj.common.u.v1.data, block + at);
    // The reported size includes the padding, so it matches the block that was allocated and not
    // just the sum of the parts.
    EXPECT_EQ(size, at + sizeof(common));
    orv_sm_write_atomic_rpc_args_v1_t_free(copy);
    EXPECT_EQ(kit.frees.back().ptr, (void *)block);
    give_back(copy);
}

} // namespace orv_sm_ops_mem_test
