/* The model runs' devices: three loopback devices, one object each under
 * one id, every component reached through its own session; a lost device
 * fails what touches it and keeps its bytes for its restoration. */
#include "tests/storage/sam/raid/orv_sam_raid_model_devices.h"

#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_runtime.h"

using namespace orv_test_raid;

namespace {

class ModelDevices : public ::testing::Test {
protected:
    model_devices md;

    void SetUp() override
    {
        orv_test_runtime_start();
        orv_obsd_set_static_ips_session(ORV_TRUE);
        ASSERT_EQ(ORV_OK, orv_obsd_init());
        md.start(3, 4096);
    }
    void TearDown() override
    {
        md.stop();
        orv_obsd_shutdown();
        orv_obsd_set_static_ips_session(ORV_FALSE);
        orv_test_runtime_stop();
    }
    orv_status_t write(unsigned i, orv_uint64_t at, std::vector<uint8_t> data)
    {
        orv_sg_entry_t e = {data.data(), data.size(), nullptr};
        orv_obsd_cmd_args_t a;
        memset((void *)&a, 0, sizeof a);
        a.write.obj_id = {md.dev_id(i), md.group_id, md.object_id};
        a.write.starting_byte = at;
        a.write.length = data.size();
        a.write.data_buffer = &e;
        orv_obsd_cmd_res_t r;
        memset((void *)&r, 0, sizeof r);
        const orv_status_t st = md.command(i, ORV_OBSD_WRITE, a, &r);
        return st != ORV_OK ? st : (orv_status_t)r.write.status;
    }
};

TEST_F(ModelDevices, EachComponentHasItsOwnDeviceAndALostOneKeepsItsBytes)
{
    for (unsigned i = 0; i < 3; i++)
        ASSERT_EQ(ORV_OK, write(i, 100, std::vector<uint8_t>(50, (uint8_t)(0x10 + i))));
    for (unsigned i = 0; i < 3; i++) {
        std::vector<uint8_t> want(4096, 0);
        std::fill(want.begin() + 100, want.begin() + 150, (uint8_t)(0x10 + i));
        EXPECT_EQ(want, md.bytes(i, 4096)) << i;
    }
    orv_test_log_capture quiet; /* the refused logins of the client's retries */
    md.lose(1);
    EXPECT_NE(ORV_OK, write(1, 0, std::vector<uint8_t>(10, 0xee)));
    EXPECT_TRUE(md.bytes(1, 4096).empty());
    EXPECT_EQ(ORV_OK, write(2, 0, std::vector<uint8_t>(10, 0x77))); /* the others go on */
    md.restore(1);
    std::vector<uint8_t> back = md.bytes(1, 4096);
    ASSERT_EQ(4096u, back.size());
    EXPECT_EQ(0x11, back[120]);
    EXPECT_EQ(0, back[0]); /* the write to the lost device never landed */
}

} // namespace
