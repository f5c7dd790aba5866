/* Fixed transport sessions against the loopback storage device. */
#include <gtest/gtest.h>

#include "common/orv_net_addr_types.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_login.h"
#include "ips/orv_ips_txt.h"
#include "obsd/user/orv_obsd_static_session.h"
#include "sim/realm/osd/orv_sim_osd_proc.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_runtime.h"

namespace {

// Opens and closes static sessions, singly or as a table, against a storage device process on the
// loopback address. SetUp starts the runtime, the session layer and the device in that order, then
// builds addr_ from the device's port for the tests to pass to the open or table call. The session
// id, the using flag and the table pointer live outside the fixture, so a test has to leave them
// as the next one expects.
class ObsdStaticSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        orv_test_runtime_start();
        ASSERT_EQ(ORV_OK, orv_ips_init());
        ASSERT_EQ(ORV_OK, orv_ips_txt_install_default_handlers());
        ASSERT_TRUE(dev_.start(ORV_SIM_OSD_PROGRAM));
        addr_.type = ORV_NET_ADDR_TYPE_IPV4;
        addr_.u.ipv4.addr = orv_net_swap32(0x7f000001);
        // The port is read after start() and swapped because the address is held in network byte
        // order; 0x7f000001 above is 127.0.0.1.
        addr_.u.ipv4.port = orv_net_swap16(dev_.port());
    }
    void TearDown() override
    {
        dev_.stop();
        orv_ips_shutdown();
        orv_test_runtime_stop();
    }
    orv_sim_osd_proc dev_;
    orv_net_addr_t addr_{};
};

TEST_F(ObsdStaticSession, OpensWithAWarningAndCloses)
{
    orv_test_log_capture log;
    orv_ips_session_id_t sid = 0;
    ASSERT_EQ(ORV_OK, orv_obsd_open_static_ips_session(&addr_, &sid));
    EXPECT_NE(0u, sid);
    EXPECT_EQ(sid, orv_obsd_static_ips_sid());
    EXPECT_TRUE(orv_obsd_is_using_static_ips_session());
    bool warned = false;
    for (const auto &e : log.syslog())
        warned |= e.text.find("without authentication") != std::string::npos;
    EXPECT_TRUE(warned);
    orv_obsd_close_static_ips_session();
    EXPECT_EQ(0u, orv_obsd_static_ips_sid());
    EXPECT_TRUE(orv_obsd_is_using_static_ips_session()) << "the flag keeps its value";
    // Closing leaves the flag true, so it is cleared by hand; otherwise
    // AnUnreachableAddressFailsTheOpen would find it still set when both run in one process.
    orv_obsd_set_static_ips_session(ORV_FALSE);
}

TEST_F(ObsdStaticSession, TableOfSessionsAlreadyClosedIsDestroyed)
{
    orv_test_log_capture log;
    ASSERT_EQ(ORV_OK, orv_obsd_create_static_session_table(&addr_, 2));
    ASSERT_NE(nullptr, orv_obsd_static_conn_table_p);
    ASSERT_EQ(2u, orv_obsd_static_conn_table_p->count);
    EXPECT_NE(orv_obsd_static_conn_table_p->sids[0], orv_obsd_static_conn_table_p->sids[1]);
    EXPECT_NE(std::string::npos, log.out().find("creating conn 1 for static table\n"));
    /* Log both out behind the table's back: destroying it notes each. */
    for (orv_uint32_t i = 0; i < 2; i++)
        ASSERT_EQ(ORV_OK, orv_ips_cmd_logout(orv_obsd_static_conn_table_p->sids[i], nullptr, nullptr, nullptr));
    log.clear();
    ASSERT_EQ(ORV_OK, orv_obsd_destroy_static_session_table());
    EXPECT_EQ(nullptr, orv_obsd_static_conn_table_p);
    std::string out = log.out();
    EXPECT_NE(std::string::npos, out.find("Connection 0 was already closed\n"));
    EXPECT_NE(std::string::npos, out.find("Connection 1 was already closed\n"));
}

TEST_F(ObsdStaticSession, AnUnreachableAddressFailsTheOpen)
{
    // addr_ keeps the port copied in SetUp, so the open aims at a port the stopped device has
    // left. TearDown then calls stop() a second time.
    dev_.stop();
    orv_test_log_capture log;
    orv_ips_session_id_t sid = 0;
    EXPECT_NE(ORV_OK, orv_obsd_open_static_ips_session(&addr_, &sid));
    EXPECT_FALSE(orv_obsd_is_using_static_ips_session());
    EXPECT_NE(std::string::npos, log.out().find("ERROR: code = "));
}

} // namespace
