/*
 * The module build's memory families of the storage-manager types, the
 * administration, report and device-weight records: its own compiled
 * form, charging pool 1 (the user build's charge the main pool,
 * tests/storage/sm/common/).
 */
#include <gtest/gtest.h>
#include <string.h>

#include "storage/sm/common/orv_sm_admin_marshall_wire.h"
#include "storage/sm/common/orv_sm_repair_types_marshall_wire.h"
#include "storage/sm/common/orv_sm_report_marshall_wire.h"
#include "storage/sm/common/orv_sm_types_marshall_wire.h"
#include "tests/support/orv_mem_kit.h"

namespace orv_kernel_sm_types_mem_test {

using orv_test::pool_kit;

class KernelSmTypesMem : public orv_test::fenced {};

/* A record's block and the record itself given back to pool 1. */
template <typename T>
void give_back(T *rec, void (*free_fn)(T *))
{
    free_fn(rec);
    orv_free(rec, sizeof(T), ORV_MEM_POOL_ID__ORV_DEBUG);
}

/* A copy of src, then the copy given back. */
template <typename T>
void copy_and_give_back(const T &src, orv_status_t (*dup)(const T *, T **, size_t *), void (*free_fn)(T *))
{
    T *copy = nullptr;
    ASSERT_EQ(dup(&src, &copy, nullptr), ORV_OK);
    give_back(copy, free_fn);
}

TEST_F(KernelSmTypesMem, FamiliesChargePoolOne)
{
    pool_kit kit(ORV_MEM_POOL_ID__ORV_DEBUG);

    /* T_alloc and T_free of a buffer: the record and its block. */
    orv_sm_simple_iobuf_t *buf = nullptr;
    ASSERT_EQ(orv_sm_simple_iobuf_t_alloc(9, &buf), ORV_OK);
    ASSERT_EQ(buf->size, 9u);
    give_back(buf, orv_sm_simple_iobuf_t_free);

    /* T_dup of a nested record: two batches of 3 and 1 objects. */
    orv_stor_obj_id_t ids[4];
    memset(ids, 0x5a, sizeof(ids));
    orv_sm_reconstruct_batch_t batches[2] = {};
    batches[0].objs = {3, ids};
    batches[1].objs = {1, ids + 3};
    orv_sm_reconstruct_batch_a src = {2, batches}, *copy = nullptr;
    size_t size = 0;
    ASSERT_EQ(orv_sm_reconstruct_batch_a_dup(&src, &copy, &size), ORV_OK);
    EXPECT_EQ(memcmp(copy->data[1].objs.data, ids + 3, sizeof(ids[0])), 0);
    give_back(copy, orv_sm_reconstruct_batch_a_free);

    /* An administration record's family: a string of 5 bytes. */
    orv_sm_admin_string_t *str = nullptr;
    ASSERT_EQ(orv_sm_admin_string_t_alloc(5, &str), ORV_OK);
    give_back(str, orv_sm_admin_string_t_free);

    EXPECT_GE(pool_kit::mallocs.size(), 6u);
    for (const auto &c : pool_kit::mallocs)
        EXPECT_EQ(c.pool, ORV_MEM_POOL_ID__ORV_DEBUG);
}

/* The report records and the device weights, whose families live in the
 * report description: every call names pool 1, nothing left outstanding. */
TEST_F(KernelSmTypesMem, ReportAndWeightFamiliesChargePoolOne)
{
    pool_kit kit(ORV_MEM_POOL_ID__ORV_DEBUG);

    orv_sm_set_dev_weight_a *w = nullptr;
    ASSERT_EQ(orv_sm_set_dev_weight_a_alloc(3, &w), ORV_OK);
    copy_and_give_back(*w, orv_sm_set_dev_weight_a_dup, orv_sm_set_dev_weight_a_free);
    give_back(w, orv_sm_set_dev_weight_a_free);

    orv_sm_set_dev_weight_status_a *ws = nullptr;
    ASSERT_EQ(orv_sm_set_dev_weight_status_a_alloc(2, &ws), ORV_OK);
    give_back(ws, orv_sm_set_dev_weight_status_a_free);

    orv_sm_report_io_error_rpc_args_v2_t *io = nullptr;
    ASSERT_EQ(orv_sm_report_io_error_rpc_args_v2_t_alloc(1, 7, 2, &io), ORV_OK);
    EXPECT_EQ(io->failure.size, 2u);
    give_back(io, orv_sm_report_io_error_rpc_args_v2_t_free);

    orv_sm_report_parity_comp_t comps[2] = {};
    comps[0].data.size = 5;
    comps[1].data.size = 7;
    orv_sm_report_parity_rpc_args_v2_t *rp = nullptr;
    ASSERT_EQ(orv_sm_report_parity_rpc_args_v2_t_alloc(1, 2, comps, &rp), ORV_OK);
    copy_and_give_back(*rp, orv_sm_report_parity_rpc_args_v2_t_dup, orv_sm_report_parity_rpc_args_v2_t_free);
    give_back(rp, orv_sm_report_parity_rpc_args_v2_t_free);

    EXPECT_GE(pool_kit::mallocs.size(), 12u);
    for (const auto &c : pool_kit::mallocs)
        EXPECT_EQ(c.pool, ORV_MEM_POOL_ID__ORV_DEBUG);
}

} // namespace orv_kernel_sm_types_mem_test
