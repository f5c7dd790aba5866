/* The storage access glue's retry policy on an injectable clock, and the
 * mapping of storage failures to the client's statuses. */
#include "fs/client/orv_fs_client_llapi_io_stats.h"
#include "fs/client/orv_fs_client_sam.h"
#include "tests/common/orv_fake_clock.h"
#include "tests/fs/client/orv_fs_client_test_util.h"

namespace {

class SamRetry : public FsClientTest {
protected:
    orv_fake_clock clock{1000000};
    orv_eintr_t eintr{};
    void SetUp() override
    {
        FsClientTest::SetUp();
        orv_fs_client_sys_eintr_fill(&eintr);
    }
    /* A read `age` seconds old. */
    orv_status_t retry(orv_status_t status, orv_uint32_t attempt, orv_uint32_t age = 0)
    {
        orv_timespec_t created = orv_fake_clock::now();
        created.ts_sec -= age;
        return orv_fs_client_sam_should_i_retry(nullptr, status, attempt, &eintr, &created, ORV_FS_CLIENT_SAM_READ);
    }
};

TEST_F(SamRetry, TransientStatusesGetThreeAttemptsAndNewMapStatusesSixteen)
{
    EXPECT_EQ(retry(0, 1), 0u);
    for (orv_uint32_t attempt : {1u, 2u, 3u})
        EXPECT_EQ(retry(9112, attempt), 6509u) << attempt;
    /* The fourth goes to the storage layer, which does not list it. */
    EXPECT_EQ(retry(9112, 4), 9112u);
    for (orv_status_t s : {12029u, 12010u, 2034u, 11028u, 1816u}) {
        EXPECT_EQ(retry(s, 3), 6509u) << s;
        EXPECT_EQ(retry(s, 4), s) << s;
    }
    /* A map that keeps failing fails the call with the storage status
     * instead of retrying for ever. */
    for (orv_status_t s : {5u, 1776u, 1803u, 1806u, 1807u, 1813u}) {
        EXPECT_EQ(retry(s, 15), 6509u) << s;
        EXPECT_EQ(retry(s, 16), s) << s;
        EXPECT_EQ(retry(s, 1000), s) << s;
    }
    EXPECT_EQ(retry(1550, 1), 1550u);
}

TEST_F(SamRetry, AnImportantSignalStopsRetriesOnlyPastTheSignalTimeout)
{
    orv_fs_client_test_send_kill();
    EXPECT_EQ(retry(1776, 5, 300), 6509u);
    EXPECT_EQ(retry(1776, 5, 301), 6704u);
    EXPECT_EQ(retry(9112, 1, 301), 6704u);
    EXPECT_EQ(orv_fs_client_opstats.metadata_op_retry__sam_interrupted, 2u);
    /* Not for what is not retried at all. */
    EXPECT_EQ(retry(9112, 4, 1000), 9112u);
    /* A record that signals must not interrupt, or that names no task. */
    eintr.flags |= ORV_EINTR_FLAG_NOINTR;
    EXPECT_EQ(retry(1776, 1, 1000), 6509u);
    eintr = {};
    EXPECT_EQ(retry(1776, 1, 1000), 6509u);
    orv_fs_client_test_clear_signals();
    orv_fs_client_sys_eintr_fill(&eintr);
    EXPECT_EQ(retry(1776, 1, 1000), 6509u);
}

TEST(SamMapStatus, StorageFailuresBecomeClientStatuses)
{
    orv_fs_client_llapi_io_read_opstats.op__fs_client_sam_read__rvp_parity_inconsistent = 0;
    struct row {
        orv_status_t in, out;
    } rows[] = {{1816, 6705}, {1550, 6705}, {1551, 6705}, {1579, 6705}, {1585, 6705},
                {14136, 6728}, {1776, 1776}, {9112, 9112}, {0, 0}};
    for (const row &r : rows)
        EXPECT_EQ(orv_fs_client_sam_map_status(r.in), r.out) << r.in;
    EXPECT_EQ(orv_fs_client_llapi_io_read_opstats.op__fs_client_sam_read__rvp_parity_inconsistent, 1u);
}

} // namespace
