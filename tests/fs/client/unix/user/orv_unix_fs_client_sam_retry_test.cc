/*
 * The storage glue's retry decision as the user build makes it: no task
 * is watched, so a listed status is retried for three attempts and then,
 * as every other status, goes through the storage layer's translation;
 * each decision leaves record 225 when storage tracing is on.
 */
#include <gtest/gtest.h>

#include "fs/client/orv_fs_client_sam.h"
#include "fs/client/orv_fs_client_trace.h"
#include "tests/fs/client/orv_fs_client_trace_test_util.h"

namespace {

constexpr orv_uint32_t kTraceId = 23;

class UnixSamRetry : public ::testing::Test {
protected:
    orv_eintr_t eintr{};
    bool traced = false;
    void SetUp() override
    {
        ASSERT_EQ(ORV_OK, orv_fs_client_trace_init());
        orv_fs_client_sys_eintr_fill(&eintr);
    }
    void TearDown() override
    {
        if (traced)
            orv_fs_client_test_trace_stop(kTraceId);
        orv_fs_client_trace_shutdown();
    }
    /* An operation begun long ago: age never stops a retry here. */
    orv_status_t retry(orv_status_t status, orv_uint32_t attempt)
    {
        orv_timespec_t created{};
        return orv_fs_client_sam_should_i_retry(nullptr, status, attempt, &eintr, &created, 77);
    }
};

TEST_F(UnixSamRetry, ListedStatusesRetryThreeTimesThenTheTranslationAnswers)
{
    EXPECT_EQ(nullptr, eintr.proc); /* no task to watch */
    struct Case {
        orv_status_t status;
        orv_uint32_t attempt;
        orv_status_t want;
    } cases[] = {
        {0, 1, 0},          {1816, 3, 6509}, {1816, 4, 1816}, {1776, 4, 6509}, {1776, 1000, 1776},
        {2034, 1, 6509},    {9112, 3, 6509}, {9112, 4, 9112}, {11028, 2, 6509}, {12010, 3, 6509},
        {12029, 3, 6509},   {12029, 4, 12029}, {1550, 1, 1550},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.want, retry(c.status, c.attempt)) << c.status << " at " << c.attempt;
}

TEST_F(UnixSamRetry, EachDecisionLeavesRecord225WhenStorageTracingIsOn)
{
    ASSERT_TRUE(orv_fs_client_test_trace_start(kTraceId));
    traced = true;
    for (auto &w : orv_fs_client_trace_ctrl.tmc_sets.words)
        w = 0;
    orv_fs_client_trace_ctrl.tmc_sets.words[ORV_FS_CLIENT_TRACE_SET_SAM / 64] |=
        1ull << (ORV_FS_CLIENT_TRACE_SET_SAM % 64);
    EXPECT_EQ(6509u, retry(1816, 3));
    const std::vector<orv_fs_client_trace_record_t> r = orv_fs_client_test_trace_records(kTraceId);
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(225u, r[0].msg);
    EXPECT_EQ(3u, r[0].u.data_32.extra_uint32_1);
    EXPECT_EQ(1816u, r[0].u.data_32.extra_uint32_2);
    EXPECT_EQ(6509u, r[0].u.data_32.extra_uint32_3);
    EXPECT_EQ(77u, r[0].u.data_32.extra_uint32_4);
}

} // namespace
