/* The model runs' devices: three loopback devices, one object each under
 * one id, every component reached through its own session; a lost device
 * fails what touches it and keeps its bytes for its restoration. */
#include "bench/common/orv_bench_osd_devices.h"

#include <gtest/gtest.h>

#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_runtime.h"

namespace {

class ModelDevices : public ::testing::Test {
protected:
    orv_bench_osd_devices devs;

    void SetUp() override
    {
        orv_test_runtime_start();
        devs.start_devices(3);
        orv_obsd_set_static_ips_session(ORV_TRUE);
        ASSERT_EQ(ORV_OK, orv_obsd_init());
        devs.open();
    }
    void TearDown() override
    {
        devs.close();
        orv_obsd_set_static_ips_session(ORV_FALSE);
        orv_obsd_shutdown();
        orv_test_runtime_stop();
    }
    orv_status_t write(size_t i, orv_uint64_t at, std::vector<unsigned char> data)
    {
        orv_sg_entry_t e = {data.data(), data.size(), nullptr};
        orv_obsd_command_t *w = new orv_obsd_command_t;
        memset((void *)w, 0, sizeof *w);
        EXPECT_EQ(ORV_OK, orv_obsd_wire_data_init(w));
        w->cdb.args.write.obj_id = {devs.dev_id(i), devs.obj.grp_id, devs.obj.obj_id};
        w->cdb.args.write.starting_byte = at;
        w->cdb.args.write.length = data.size();
        w->cdb.args.write.data_buffer = &e;
        orv_obsd_cmd_res_t r;
        memset((void *)&r, 0, sizeof r);
        const orv_status_t st = devs.command(i, ORV_OBSD_WRITE, w, &r);
        orv_obsd_wire_data_destroy(w);
        delete w;
        return st != ORV_OK ? st : (orv_status_t)r.write.status;
    }
};

TEST_F(ModelDevices, EachComponentHasItsOwnDeviceAndALostOneKeepsItsBytes)
{
    for (size_t i = 0; i < 3; i++)
        ASSERT_EQ(ORV_OK, write(i, 100, std::vector<unsigned char>(50, (unsigned char)(0x10 + i))));
    for (size_t i = 0; i < 3; i++) {
        /* The written bytes, a hole before them and nothing after. */
        std::vector<unsigned char> want(4096, 0);
        std::fill(want.begin() + 100, want.begin() + 150, (unsigned char)(0x10 + i));
        EXPECT_EQ(want, devs.object_bytes(i, 150, 4096 - 150)) << i;
    }
    orv_test_log_capture quiet; /* the client's failed attempts */
    devs.lose(1);
    EXPECT_NE(ORV_OK, write(1, 0, std::vector<unsigned char>(10, 0xee)));
    EXPECT_TRUE(devs.object_bytes(1, 150, 0).empty());
    EXPECT_EQ(ORV_OK, write(2, 0, std::vector<unsigned char>(10, 0x77))); /* the others go on */
    devs.restore(1);
    std::vector<unsigned char> back = devs.object_bytes(1, 150, 0);
    ASSERT_EQ(150u, back.size());
    EXPECT_EQ(0x11, back[120]);
    EXPECT_EQ(0, back[0]); /* the write to the lost device never landed */
    EXPECT_EQ(0x77, devs.object_bytes(2, 150, 0)[0]);
}

} // namespace
