/*
 * A device's status byte and sense bytes as statuses: every row of the
 * device-to-client table, the codes that bypass it and the unknown ones.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <memory>

#include "obsd/client/orv_obsd_sense.h"
#include "tests/support/orv_test_runtime.h"

namespace {

class ObsdSense : public ::testing::Test {
protected:
    void SetUp() override
    {
        orv_test_runtime_start();
        w.reset(new orv_obsd_command_t);
        memset((void *)w.get(), 0, sizeof *w);
        w->obj_id.dev_id = 0x0600000000000009ull;
    }
    void TearDown() override { orv_test_runtime_stop(); }
    /* The status of a status byte with the two sense bytes. */
    orv_status_t xlate(orv_uint8_t status, orv_uint8_t asc, orv_uint8_t ascq)
    {
        sense[0] = asc;
        sense[1] = ascq;
        w->results.status = status;
        w->sense_otw = sense;
        w->sense = orv_obsd_native_sense_t{};
        orv_obsd_sense_t_unmarshall_if_failed(w.get());
        return orv_obsd_xlate_sense(w.get());
    }
    std::unique_ptr<orv_obsd_command_t> w;
    orv_uint8_t sense[2];
};

TEST_F(ObsdSense, EveryQualifierOfTheTableForBothCodes)
{
    const orv_uint32_t want[66] = {
        1504, 1506, 1544, 1507, 1575, 1575, 1576, 1577, 1578, 1579, 1575, 1575, 1580, 1512, 1508, 1513, 1514,
        1515, 1516, 1517, 1517, 1517, 1517, 1517, 1545, 1584, 1528, 1516, 1581, 1582, 1583, 1519, 1520, 1521,
        1522, 1523, 1524, 1509, 1525, 1526, 1510, 1527, 1527, 1527, 1527, 1529, 1530, 1531, 1532, 1533, 1534,
        1535, 1536, 1540, 1546, 1547, 1549, 1543, 1552, 1553, 1504, 1555, 1556, 1557, 1558, 1559,
    };
    for (orv_uint8_t ascq = 1; ascq < 66; ascq++) {
        EXPECT_EQ(want[ascq], obsd_server_to_client_error_conv_tbl[ascq]) << (int)ascq;
        for (orv_uint8_t status : {1, 3})
            for (orv_uint8_t asc : {2, 3})
                EXPECT_EQ((orv_status_t)want[ascq], xlate(status, asc, ascq)) << (int)ascq;
    }
}

TEST_F(ObsdSense, StatusBytesAndCodesOutsideTheTable)
{
    struct {
        orv_uint8_t status, asc, ascq;
        orv_status_t want;
    } cases[] = {
        {0, 2, 34, 0},       {1, 0, 0, 1502},    {3, 0, 7, 1503},    {1, 2, 0, 1504},    {1, 3, 0, 1505},
        {1, 2, 9, 1579},     {3, 3, 9, 1579},    {1, 2, 61, 1555},   {1, 2, 66, 1538},   {1, 2, 149, 1538},
        {1, 2, 150, 1542},   {1, 1, 5, 1537},    {2, 2, 34, 1550},   {4, 2, 34, 1551},   {5, 0, 0, 1539},
        {255, 0, 0, 1539},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.want, xlate(c.status, c.asc, c.ascq))
            << (int)c.status << " " << (int)c.asc << " " << (int)c.ascq;
}

TEST_F(ObsdSense, GoodStatusLeavesTheSenseAndMissingSenseReadsAsNone)
{
    w->sense = orv_obsd_native_sense_t{7, 8};
    sense[0] = 2;
    sense[1] = 34;
    w->sense_otw = sense;
    w->results.status = 0;
    orv_obsd_sense_t_unmarshall_if_failed(w.get());
    EXPECT_EQ(7, w->sense.asc);
    EXPECT_EQ(8, w->sense.ascq);
    EXPECT_EQ(ORV_OK, orv_obsd_xlate_sense(w.get()));

    /* A check without sense bytes: no cause, 1502. */
    w->sense_otw = nullptr;
    w->results.status = 1;
    orv_obsd_sense_t_unmarshall_if_failed(w.get());
    EXPECT_EQ(0, w->sense.asc);
    EXPECT_EQ(0, w->sense.ascq);
    EXPECT_EQ(ORV_OBSD_E_CHECK_COMMAND, orv_obsd_xlate_sense(w.get()));
}

} // namespace
