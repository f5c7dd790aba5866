/*
 * Component failures: their merging per component, the failures returned
 * to the caller with flag 0x4, and the report engine's path from the file
 * manager to the storage manager, its retries of a dirty-parity write and
 * its map hint.
 */
#include "sim/realm/sm/orv_sim_sm.h"
#include "storage/sam/orv_sam_raid_entry.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "tests/storage/sam/access/orv_sam_fixture.h"

namespace orv_sam_report_test {

using namespace orv_test_sam;

// Drives setattr and write calls over components whose device answers are scripted, then checks
// the failures reported, the status the caller gets and the waits between repeated reports.
// Answers are keyed by device id, so a test that needs several components calls make_map first and
// then takes the ids from comps. The helpers clear and refill the argument and result members on
// each call, so a result stays readable until the next one. The last test sends its report to a
// loopback storage manager instead of taking a scripted answer.
class SamReport : public SamTest {
protected:
    /* A setattr over every component, failing as dev.answers say. */
    orv_status_t setattr(orv_uint32_t flags)
    {
        orv_sm_attr_set_init(&set);
        memset(&sa, 0, sizeof sa);
        sa.obj_id = {kObjDev, 0x55, 0x44};
        sa.set_attributes = &set;
        // Clearing drops the pointer to a failures array without freeing it, so a test that
        // received failures frees sr before it calls setattr again.
        memset(&sr, 0, sizeof sr);
        return _orv_sam_setattr(flags, realm, &sa, &sec, nullptr, nullptr, nullptr, 0, &sr);
    }
    orv_status_t write(orv_uint64_t len)
    {
        // The buffer is resized before the entry takes its pointer; the other order could leave
        // the entry pointing at storage that assign has released.
        wbuf.assign(len, 3);
        orv_sg_entry_t e = {wbuf.data(), wbuf.size(), nullptr};
        memset(&wa, 0, sizeof wa);
        wa.obj_id = {kObjDev, 0x55, 0x44};
        memset(&wr, 0, sizeof wr);
        return _orv_sam_write(0, realm, &wa, &sec, &e, nullptr, nullptr, nullptr, 0, &wr, nullptr, 0);
    }
    orv_sm_attr_set_t set;
    orv_sam_setattr_args_t sa;
    orv_sam_setattr_res_t sr;
    std::vector<orv_uint8_t> wbuf;
    orv_sam_write_args_t wa;
    orv_sam_write_res_t wr;
};

// The two components that answered well add no entry. The caller gets ORV_E_SAM_NEW_MAP, while the
// 1559 itself travels in the report.
TEST_F(SamReport, OneLostDeviceOfThreeSendsAOneEntryArray)
{
    make_map(ORV_AGG_TYPE_SIMPLE, 3);
    dev.answers[comps[1].dev_id].local = 1559;
    EXPECT_EQ(ORV_E_SAM_NEW_MAP, setattr(0));
    ASSERT_EQ(1u, reports.size());
    EXPECT_TRUE(reports[0].to_fm);
    ASSERT_EQ(1u, reports[0].failures.size());
    const orv_sm_failure_report_t &f = reports[0].failures[0];
    EXPECT_EQ(comps[1].dev_id, f.obj_id.dev_id);
    EXPECT_EQ(0x44u, f.obj_id.grp_id);
    EXPECT_EQ(ORV_SAM_OP_SETATTR, f.op);
    EXPECT_EQ(1559u, f.error);
    /* The capability's data range, read from its wire form. */
    EXPECT_EQ(0x100u, f.cap_offset);
    EXPECT_EQ(0x2000u, f.cap_length);
}

TEST_F(SamReport, AFileManagerThatCannotTakeItHandsTheSameFailuresToTheStorageManager)
{
    make_map(ORV_AGG_TYPE_SIMPLE, 3);
    dev.answers[comps[2].dev_id].device = 1522;
    // One status for each send: the first makes the engine turn to the storage manager, and the 0
    // ends the report there.
    report_script = {ORV_E_SAM_FM_CANNOT_DOWNGRADE, 0};
    EXPECT_EQ(ORV_E_SAM_NEW_MAP, setattr(0));
    ASSERT_EQ(2u, reports.size());
    EXPECT_TRUE(reports[0].to_fm);
    EXPECT_FALSE(reports[1].to_fm);
    ASSERT_EQ(1u, reports[1].failures.size());
    EXPECT_EQ(comps[2].dev_id, reports[1].failures[0].obj_id.dev_id);
    /* A report the manager refuses for good is the call's answer. */
    reports.clear();
    // dev.answers still holds 1522 for comps[2], so each further setattr here has a failure to
    // report without new setup.
    report_script = {ORV_E_SAM_OBSD_NOT_FOUND};
    EXPECT_EQ(ORV_E_SAM_OBSD_NOT_FOUND, setattr(0));
    /* A retryable refusal asks the caller for a new map. */
    report_script = {2025};
    EXPECT_EQ(ORV_E_SAM_NEW_MAP, setattr(0));
}

TEST_F(SamReport, FailuresReturnedToTheCallerKeepOnlyTheFailedEntries)
{
    make_map(ORV_AGG_TYPE_SIMPLE, 3);
    dev.answers[comps[0].dev_id].device = 1524;
    dev.answers[comps[2].dev_id].device = 1522;
    // With this flag the call's own status comes back in place of ORV_E_SAM_NEW_MAP, and the
    // failures go into sr instead of a report.
    EXPECT_EQ(ORV_E_SAM_OBSD_NOT_FOUND, setattr(ORV_SAM_FLAG_RETURN_FAILURES));
    EXPECT_TRUE(reports.empty());
    ASSERT_EQ(2u, sr.failures.count);
    EXPECT_EQ(32u, sr.failures.size);
    EXPECT_EQ(comps[0].dev_id, sr.failures.data[0].dev_id);
    EXPECT_EQ(1524u, sr.failures.data[0].status);
    // The healthy comps[1] leaves no gap, so array index 1 holds component 2. Entries are matched
    // to components by dev_id, not by position.
    EXPECT_EQ(comps[2].dev_id, sr.failures.data[1].dev_id);
    EXPECT_EQ(ORV_SAM_OP_SETATTR, sr.failures.data[1].stor_op);
    orv_sam_setattr_res_t_free(&sr);
    EXPECT_EQ(0u, sr.failures.size);
}

TEST_F(SamReport, EntriesMergeByOperationAndKeepCapacityStatuses)
{
    orv_sm_failure_report_t e;
    memset((void *)&e, 0, sizeof e);
    orv_sam_fill_in_sm_error_report(&e, nullptr, ORV_SAM_OP_WRITE, 4096, 4096, 1559);
    // A read does not displace the write already recorded, nor does it widen the write's range.
    orv_sam_fill_in_sm_error_report(&e, nullptr, ORV_SAM_OP_READ, 0, 100, 1522);
    EXPECT_EQ(ORV_SAM_OP_WRITE, e.op);
    EXPECT_EQ(4096u, e.offset);
    // A second write widens the range to cover both: 4096 to 8192 and 16384 to 16484 become offset
    // 4096 and length 12388, the gap included.
    orv_sam_fill_in_sm_error_report(&e, nullptr, ORV_SAM_OP_WRITE, 16384, 100, 1559);
    EXPECT_EQ(4096u, e.offset);
    EXPECT_EQ(16484u - 4096u, e.length);
    orv_sam_fill_in_sm_error_report(&e, nullptr, ORV_SAM_OP_SETATTR, 0, 0, 1559);
    EXPECT_EQ(ORV_SAM_OP_WRITE, e.op);

    orv_sam_direct_error_report_t d{};
    orv_sam_fill_in_direct_error_report(&d, ORV_SAM_OP_WRITE, ORV_E_SAM_OBSD_CAPACITY);
    // Once a capacity status is recorded, neither a later read nor a later setattr replaces it or
    // its operation.
    orv_sam_fill_in_direct_error_report(&d, ORV_SAM_OP_READ, 1559);
    EXPECT_EQ(ORV_SAM_OP_WRITE, d.stor_op);
    EXPECT_EQ((orv_uint32_t)ORV_E_SAM_OBSD_CAPACITY, d.status);
    orv_sam_fill_in_direct_error_report(&d, ORV_SAM_OP_SETATTR, 1559);
    EXPECT_EQ(ORV_SAM_OP_WRITE, d.stor_op);
    EXPECT_EQ((orv_uint32_t)ORV_E_SAM_OBSD_CAPACITY, d.status);
}

// Only components flagged as storing attributes qualify. In the third case the first one does not,
// so the last takes slot 0 and the second takes slot 1, giving 4 and 2. A lone component fills one
// slot and is not repeated as the last.
TEST_F(SamReport, TheMapHintTakesTheFirstTheLastThenTheMiddle)
{
    const struct {
        std::vector<bool> asc;
        orv_uint64_t h0, h1; /* component indexes + 1; 0: none */
    } cases[] = {
        {{true, false, false, true}, 1, 4},
        {{false, true, true, false}, 2, 3},
        {{false, true, false, true}, 4, 2},
        {{true}, 1, 0},
        {{false, false}, 0, 0},
    };
    for (const auto &c : cases) {
        make_map(ORV_AGG_TYPE_RAID1, (orv_uint32_t)c.asc.size());
        for (size_t i = 0; i < c.asc.size(); i++)
            comps[i].comp_flags = c.asc[i] ? ORV_AGG_COMP_FLAG_ATTR_STORING : 0;
        // Left uninitialized on purpose: the 0 expected for an empty slot has to be written by the
        // function.
        orv_uint64_t hint[2];
        orv_sam_fill_in_map_hint(&map.full_map, hint);
        EXPECT_EQ(c.h0 != 0 ? comps[c.h0 - 1].dev_id : 0, hint[0]);
        EXPECT_EQ(c.h1 != 0 ? comps[c.h1 - 1].dev_id : 0, hint[1]);
    }
}

TEST_F(SamReport, ADirtyParityWriteRepeatsItsReportWithADoublingDelay)
{
    auto saved = orv_sam_raid_parity_dirty_query;
    orv_sam_raid_parity_dirty_query = [](const orv_sam_packed_args_t *, orv_bool_t *dirty) -> orv_status_t {
        *dirty = ORV_TRUE;
        return ORV_OK;
    };
    dev.answers[comps[0].dev_id].device = 1559;
    // An hour away, so that the deadline plays no part in this first half.
    map.expiry = {now.ts_sec + 3600, 0};
    // Three retryable refusals and a success make four sends with three waits between them.
    report_script = {2025, 2025, 2025, 0};
    EXPECT_EQ(ORV_E_SAM_NEW_MAP, write(4096));
    EXPECT_EQ(4u, reports.size());
    ASSERT_EQ(3u, report_sleeps.size());
    EXPECT_EQ(50000000, report_sleeps[0].ts_nsec);
    EXPECT_EQ(100000000, report_sleeps[1].ts_nsec);
    EXPECT_EQ(200000000, report_sleeps[2].ts_nsec);
    /* The successful report cleared the flag. */
    EXPECT_EQ(0u, wr.parity_dirty);
    /* A report that keeps failing stops at the deadline (3 s away here):
     * 1806 after the waits of 50 ms doubling, not a tight loop. */
    reports.clear();
    report_sleeps.clear();
    // Far more refusals than the deadline leaves time for, so the stop cannot come from reaching a
    // success.
    for (int i = 0; i < 100; i++)
        report_script.push_back(2025);
    map.expiry = {now.ts_sec + 16, 0};
    EXPECT_EQ(ORV_E_SAM_NEW_MAP, write(4096));
    // The waits of 50, 100, 200, 400, 800 and 1600 ms add up to 3150 ms. After five of them 1550
    // ms have passed, still within the 3 s, so a sixth follows; the seventh send comes past the
    // deadline and is the last.
    EXPECT_EQ(7u, reports.size());
    ASSERT_EQ(6u, report_sleeps.size());
    EXPECT_EQ(1, report_sleeps[5].ts_sec);
    EXPECT_EQ(600000000, report_sleeps[5].ts_nsec);
    orv_sam_raid_parity_dirty_query = saved;
}

using namespace orv_test_sam;

/* The storage-manager leg against the loopback storage manager, which
 * serves the object's storage-manager id. */
class SamReportLoopback : public SamTest {
protected:
    orv_sim_sm_t sm;
    void shape() override
    {
        ASSERT_EQ(ORV_OK, sm.start());
        orv_rm_loopback::fixture::realm.set_addrs(kObjDev, {sm.addr()});
    }
    void TearDown() override
    {
        // The base fixture is torn down while the storage manager is still up.
        SamTest::TearDown();
        sm.stop();
    }
};

// Kept at namespace scope because the replacement sender is a plain function and can carry no
// state. It has to be set before that function is installed, or the storage-manager leg would call
// through a null pointer.
decltype(orv_sam_report_io_error_send) real_send;

/* The file manager cannot take the report; the storage manager is called for real. */
orv_status_t fm_cannot_downgrade(orv_sam_packed_args_t *p, orv_bool_t to_fm, orv_timespec_t *deadline, void *buffer)
{
    return to_fm ? ORV_E_SAM_FM_CANNOT_DOWNGRADE : real_send(p, to_fm, deadline, buffer);
}

TEST_F(SamReportLoopback, TheStorageManagersSuccessAsksForANewMap)
{
    make_map(ORV_AGG_TYPE_SIMPLE, 3);
    dev.answers[comps[1].dev_id].local = 1559;
    real_send = saved_send;
    orv_sam_report_io_error_send = fm_cannot_downgrade;
    orv_sm_attr_set_t set;
    orv_sm_attr_set_init(&set);
    orv_sam_setattr_args_t sa{};
    sa.obj_id = {kObjDev, 0x55, 0x44};
    sa.set_attributes = &set;
    orv_sam_setattr_res_t sr{};
    EXPECT_EQ(ORV_E_SAM_NEW_MAP, _orv_sam_setattr(0, realm, &sa, &sec, nullptr, nullptr, nullptr, 0, &sr));
    std::vector<orv_sim_sm_request_t> got = sm.requests();
    ASSERT_EQ(1u, got.size());
    // The request is addressed to the object's own storage manager, not to the device that failed.
    EXPECT_EQ(kObjDev, got[0].target_mgr);
    EXPECT_EQ(1u, got[0].nfailures);
    /* A storage manager that refuses for good: its status is the answer. */
    sm.script({ORV_E_SAM_SM_NOT_FOUND});
    EXPECT_EQ(ORV_E_SAM_SM_NOT_FOUND, _orv_sam_setattr(0, realm, &sa, &sec, nullptr, nullptr, nullptr, 0, &sr));
    // The list runs over both calls, so 2 means that the refusal was not sent again.
    EXPECT_EQ(2u, sm.requests().size());
}

} // namespace orv_sam_report_test
