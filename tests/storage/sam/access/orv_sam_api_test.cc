/*
 * The entry points: range, device-id, layout and map-state checks, the
 * deadline taken from the map's expiry, the choice of the simple path,
 * and completion through the caller's callback exactly once.
 */
#include "storage/sam/orv_sam_geometry.h"
#include "storage/sam/orv_sam_raid_entry.h"
#include "storage/sam/raid/orv_sam_raid_config.h"
#include "tests/storage/sam/access/orv_sam_fixture.h"

namespace orv_sam_api_test {

using namespace orv_test_sam;

// Drives the access manager's entry points against the fixture's fake device and compares the
// returned status with the commands that reached it. The read helper builds a complete request in
// members, so buffer, arguments and result outlive the call when a read finishes later. Those
// members are reused, so an asynchronous read has to complete before the next one starts. Tests
// change the fixture's map in place, and the next call sees the change because the security
// argument points at that map.
class SamApi : public SamTest {
protected:
    orv_status_t read(orv_uint64_t offset, orv_uint64_t len, orv_sam_completion_t cb = nullptr, void *arg = nullptr)
    {
        // The buffer is filled with 0xee so that bytes delivered by the device can be told from
        // untouched ones. The length reaches the call only through the size of this list; a zero
        // length passes no list at all.
        buf.assign(len, 0xee);
        sg = {buf.data(), buf.size(), nullptr};
        memset(&ra, 0, sizeof ra);
        ra.obj_id = {kObjDev, 0x55, 0x44};
        ra.offset = offset;
        memset(&rr, 0, sizeof rr);
        return _orv_sam_read(0, realm, &ra, &sec, len != 0 ? &sg : nullptr, nullptr, cb, arg, 9, &rr, nullptr, 0);
    }
    std::vector<orv_uint8_t> buf;
    orv_sg_entry_t sg{};
    orv_sam_read_args_t ra;
    orv_sam_read_res_t rr;
};

TEST_F(SamApi, ReadRangeIsCheckedAgainstTheMaximumBeforeARecordIsTaken)
{
    const orv_uint64_t max = ORV_SAM_SIMPLE_MAX_OBJ_LENGTH;
    // The first read has a length of 0 and fails on its offset alone. The second starts inside the
    // limit but ends at max - 10 + 11 = max + 1.
    EXPECT_EQ(ORV_E_SAM_BEYOND_MAX, read(max + 1, 0));
    EXPECT_EQ(ORV_E_SAM_BEYOND_MAX, read(max - 10, 11));
    EXPECT_TRUE(dev.cmds.empty());
    // A refused range is not even counted as started.
    EXPECT_EQ(0u, orv_sam_api_stats.read.started);
    /* A zero-length read at the maximum passes (and needs no command). */
    EXPECT_EQ(ORV_OK, read(max, 0));
    EXPECT_TRUE(dev.cmds.empty());
    EXPECT_EQ(1u, orv_sam_api_stats.read.successful);
}

TEST_F(SamApi, DeviceIdTypeAndLayoutTypeAreRefused)
{
    // Run for its side effect: it fills ra, sg and rr for the direct calls below. Its command is
    // then dropped so that the final check sees refused calls only.
    read(0, 16);
    dev.cmds.clear();
    ra.obj_id.dev_id = 0x0300000000000001ull;
    EXPECT_EQ(ORV_E_SAM_BAD_DEV_ID,
              _orv_sam_read(0, realm, &ra, &sec, &sg, nullptr, nullptr, nullptr, 0, &rr, nullptr, 0));
    ra.obj_id.dev_id = kObjDev;
    for (orv_agg_type_t t : std::vector<orv_agg_type_t>{5, 0, 8}) {
        map.full_map.layout_hdr.type = t;
        EXPECT_EQ(ORV_E_NOT_SUPPORTED,
                  _orv_sam_read(0, realm, &ra, &sec, &sg, nullptr, nullptr, nullptr, 0, &rr, nullptr, 0))
            << (int)t;
    }
    EXPECT_TRUE(dev.cmds.empty());
}

TEST_F(SamApi, TheDeadlineComesFromTheMapExpiry)
{
    // The deadline lies 15 seconds before the map's expiry, but no sooner than 3 seconds from now.
    // An expiry of now + 15 leaves nothing after the subtraction, so the floor gives now + 3; an
    // expiry of now + 100 gives now + 85 and keeps the expiry's nanoseconds.
    map.expiry = {now.ts_sec + 15, 0};
    ASSERT_EQ(ORV_OK, read(0, 64));
    ASSERT_EQ(1u, dev.cmds.size());
    EXPECT_EQ(now.ts_sec + 3, dev.cmds[0].deadline.ts_sec);
    EXPECT_EQ(now.ts_nsec, dev.cmds[0].deadline.ts_nsec);
    map.expiry = {now.ts_sec + 100, 7};
    ASSERT_EQ(ORV_OK, read(0, 64));
    EXPECT_EQ(now.ts_sec + 85, dev.cmds[1].deadline.ts_sec);
    EXPECT_EQ(7, dev.cmds[1].deadline.ts_nsec);
    // Less than 15 seconds of validity counts the same as an expired map: the caller must fetch a
    // new one, and no command is sent.
    map.expiry = {now.ts_sec + 14, 0};
    EXPECT_EQ(ORV_E_SAM_NEW_MAP, read(0, 64));
    map.expiry = {now.ts_sec - 1, 0};
    EXPECT_EQ(ORV_E_SAM_NEW_MAP, read(0, 64));
    EXPECT_EQ(2u, dev.cmds.size());
}

TEST_F(SamApi, DegradedMapsRefuseChangesAndVerifyOnRaid0AnswersAtOnce)
{
    // State 2 is degraded and state 1, which make_map sets, is the normal one. The write and the
    // setattr are both refused in it.
    map.full_map.map_hdr.avail_state = 2;
    orv_sam_write_args_t wa{};
    wa.obj_id = {kObjDev, 0x55, 0x44};
    orv_sam_write_res_t wr{};
    orv_uint8_t b[8] = {};
    orv_sg_entry_t e = {b, sizeof b, nullptr};
    EXPECT_EQ(ORV_E_SAM_DEGRADED, _orv_sam_write(0, realm, &wa, &sec, &e, nullptr, nullptr, nullptr, 0, &wr, nullptr,
                                                 0));
    orv_sam_setattr_args_t sa{};
    sa.obj_id = wa.obj_id;
    orv_sam_setattr_res_t sr{};
    EXPECT_EQ(ORV_E_SAM_DEGRADED, _orv_sam_setattr(0, realm, &sa, &sec, nullptr, nullptr, nullptr, 0, &sr));
    map.full_map.map_hdr.avail_state = 1;

    make_map(ORV_AGG_TYPE_RAID0, 3);
    // Has to follow make_map, which zeroes the whole map including the layout parameters.
    map.full_map.layout_hdr.hdr.raid0 = {3, 4096};
    orv_sam_verify_parity_args_t va{};
    va.obj_id = wa.obj_id;
    va.length = 4096;
    orv_sam_verify_parity_res_t vr{};
    // Preset to a value that is not a valid answer, so the 1 expected below must have been written
    // by the call. RAID 0 keeps no parity, hence success without a device command.
    vr.parity_ok = 9;
    EXPECT_EQ(ORV_OK, _orv_sam_verify_parity(0, realm, &va, &sec, nullptr, nullptr, nullptr, 0, &vr));
    EXPECT_EQ(0u, vr.status);
    EXPECT_EQ(1u, vr.parity_ok);
    EXPECT_TRUE(dev.cmds.empty());
}

TEST_F(SamApi, VerifyParityChecksItsComponentSelection)
{
    make_map(ORV_AGG_TYPE_RAID5_LEFT, 3);
    orv_sam_verify_parity_args_t va{};
    va.obj_id = {kObjDev, 0x55, 0x44};
    orv_sam_verify_parity_res_t vr{};
    // The ids are copied, not pointed to. They stay correct after make_map rebuilds the components
    // below, because it numbers them the same way each time.
    const orv_uint64_t two[2] = {comps[0].dev_id, comps[1].dev_id};
    const orv_uint64_t stranger[1] = {0x0600000000009999ull};
    struct {
        orv_uint8_t mode;
        orv_uint16_t count;
        const orv_uint64_t *ids;
        orv_status_t want;
    } cases[] = {
        {1, 0, nullptr, ORV_E_INVAL},
        {1, 2, two, ORV_E_INVAL},
        {3, 0, nullptr, ORV_E_NOT_SUPPORTED},
        {1, 1, stranger, ORV_E_SAM_COMP_NOT_IN_MAP},
    };
    for (const auto &c : cases) {
        va.mode = c.mode;
        va.comp_count = c.count;
        va.comp_dev_ids = c.ids;
        EXPECT_EQ(c.want, _orv_sam_verify_parity(0, realm, &va, &sec, nullptr, nullptr, nullptr, 0, &vr))
            << (int)c.mode << "/" << c.count;
    }
    /* A RAID 1 object accepts two components to correct: the engine reads
     * every replica, which agree. */
    make_map(ORV_AGG_TYPE_RAID1, 3);
    va.mode = 1;
    va.comp_count = 2;
    va.comp_dev_ids = two;
    va.length = 100;
    dev.cmds.clear();
    EXPECT_EQ(ORV_OK, _orv_sam_verify_parity(0, realm, &va, &sec, nullptr, nullptr, nullptr, 0, &vr));
    EXPECT_EQ(1u, vr.parity_ok);
    ASSERT_EQ(3u, dev.cmds.size());
    for (const auto &c : dev.cmds)
        EXPECT_EQ(ORV_OBSD_READ, c.action);
}

TEST_F(SamApi, AnAsynchronousReadCompletesThroughItsCallbackOnce)
{
    // With async set, the fake device parks a command that has a callback and reports it as in
    // progress. The caller's callback must therefore stay silent until fire_all runs.
    dev.async = true;
    call_result r;
    ASSERT_EQ(ORV_E_IN_PROGRESS, read(0, 100, record_completion, &r));
    EXPECT_EQ(0, r.calls);
    fire_all();
    EXPECT_EQ(1, r.calls);
    EXPECT_EQ(ORV_OK, r.status);
    EXPECT_EQ(100u, rr.bytes_read);
    // The last of the 100 bytes has changed from 0xee to the device's fill value, so the whole
    // buffer was written.
    EXPECT_EQ(orv_uint8_t(0xab), buf[99]);
    EXPECT_TRUE(orv_list_dl_isempty(&orv_sam_tracking_list));
}

TEST_F(SamApi, StripedReadsWithoutALayoutGoToTheRaidEngine)
{
    /* Every layout type has its record: take one out of the table. */
    const orv_sam_raid_layout_ops_and_params_t *saved = orv_sam_raid_config[ORV_AGG_TYPE_GRP_RAIDN_LEFT];
    // The table is global, so the record must be put back before the test ends. The checks in
    // between are EXPECTs, which carry on after a failure and so reach the restoring line.
    orv_sam_raid_config[ORV_AGG_TYPE_GRP_RAIDN_LEFT] = nullptr;
    make_map(ORV_AGG_TYPE_GRP_RAIDN_LEFT, 3);
    EXPECT_EQ(ORV_E_NOT_SUPPORTED, read(0, 64));
    EXPECT_TRUE(dev.cmds.empty());
    // The refused read leaves no tracking record behind.
    EXPECT_TRUE(orv_list_dl_isempty(&orv_sam_tracking_list));
    orv_sam_raid_config[ORV_AGG_TYPE_GRP_RAIDN_LEFT] = saved;
}

TEST(SamOption, TheModuleLoadInstallsHandlerNineWhichCopiesTheOption)
{
    // Runs without the fixture, so it starts and stops the module itself.
    ASSERT_EQ(ORV_OK, orv_kernel_sam_init());
    EXPECT_EQ(&orv_getopt_sam_apply_auto, orv_getopt_auto_handlers[ORV_SAM_OPT_HANDLER_SLOT]);
    orv_getopt_auto_t block;
    memset(&block, 0, sizeof block);
    block.sam_auto_opts.use_ksam = ORV_TRUE;
    // The option is copied once through the handler table and once by a direct call, with opposite
    // values, so that both calls are seen to take effect.
    orv_getopt_auto_handlers[ORV_SAM_OPT_HANDLER_SLOT](&block);
    EXPECT_EQ(ORV_TRUE, orv_sam_auto_opts.use_ksam);
    block.sam_auto_opts.use_ksam = ORV_FALSE;
    orv_getopt_sam_apply_auto(&block);
    EXPECT_EQ(ORV_FALSE, orv_sam_auto_opts.use_ksam);
    orv_kernel_sam_shutdown();
    EXPECT_EQ(nullptr, orv_getopt_auto_handlers[ORV_SAM_OPT_HANDLER_SLOT]);
}

} // namespace orv_sam_api_test
