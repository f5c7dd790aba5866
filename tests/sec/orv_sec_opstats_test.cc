/*
 * Checks the credential-call counters in three forms: the in-memory record, its little-endian wire
 * form, and the log lines built from a table of names, offsets and formats. The record is 27
 * unsigned 64-bit counters, so the tests fill it as a plain array. The last test covers the
 * module's start count and leaves it stopped.
 */
#include <gtest/gtest.h>

#include <string>

#include "sec/orv_sec_opstats.h"
#include "tests/support/orv_test_log.h"

namespace {

TEST(SecOpstats, CredsCallsWireForm)
{
    orv_sec_opstats_creds_calls_t in;
    orv_uint64_t *counters = (orv_uint64_t *)&in;
    for (int i = 0; i < 27; i++)
        counters[i] = (orv_uint64_t)(i + 1);
    // The last counter becomes 0x010203040506071B: its low byte is still 27, so the loop below
    // holds, and its upper bytes show the byte order.
    counters[26] |= 0x0102030405060700ull;
    orv_sec_opstats_creds_calls_otw_t wire;
    // Bytes the marshaller fails to write stay 0xEE and fail the zero checks.
    memset(wire, 0xEE, sizeof(wire));
    orv_sec_opstats_creds_calls_t_marshall(&in, wire);
    for (int i = 0; i < 27; i++) {
        EXPECT_EQ(i + 1, wire[8 * i] & 0xFF) << i;
        if (i < 26) {
            for (int b = 1; b < 8; b++)
                EXPECT_EQ(0, wire[8 * i + b]) << i;
        }
    }
    EXPECT_EQ(0x07, wire[208 + 1]);   /* little-endian: the high bytes follow */
    EXPECT_EQ(0x01, wire[208 + 7]);
    orv_sec_opstats_creds_calls_t out;
    orv_sec_opstats_creds_calls_t_unmarshall(wire, &out);
    EXPECT_EQ(0, memcmp(&in, &out, sizeof(in)));
    EXPECT_EQ(counters[26], out.op__prot_nfs__unix_send_uid_svr__rpc_v2);

    orv_sec_timed_opstats_t t = {{1, 2, 3, 4, 5, 6, 7}}, t2;
    orv_sec_timed_opstats_otw_t twire;
    orv_sec_timed_opstats_t_marshall(&t, twire);
    EXPECT_EQ(1, twire[0]);
    EXPECT_EQ(7, twire[48]);
    orv_sec_timed_opstats_t_unmarshall(twire, &t2);
    EXPECT_EQ(0, memcmp(&t, &t2, sizeof(t)));
}

/* The counter table matches the record, and its formats put every value in
 * one column: with a 5-character prefix, at column 63. */
TEST(SecOpstats, LogLinesAlignTheValues)
{
    size_t expected_offset = 0;
    for (const auto &c : orv_sec_opstats_creds_calls_counters) {
        EXPECT_EQ(expected_offset, c.offset) << c.name;
        expected_offset += 8;
        EXPECT_EQ(std::string("%s") + c.name + "%*s ~lu\n", c.format);
        size_t len = strlen(c.name);
        EXPECT_GE(len, 13u);
        EXPECT_LE(len, 56u);
        std::string fmt = c.format;
        // Plain snprintf does not know ~lu, so it is swapped for a 64-bit conversion.
        fmt.replace(fmt.find("~lu"), 3, "%llu");
        char line[200];
        // Name and padding take 57 columns: for op__set_creds, 13 plus 44. With the 5-character
        // prefix and one space, the value starts at 5 + 57 + 1 = 63. The 56-character limit keeps
        // the padding width at 1 or more.
        snprintf(line, sizeof(line), fmt.c_str(), "pfx: ", (int)(57 - len), " ", 42ull);
        EXPECT_EQ(63u, std::string(line).find("42")) << line;
    }
    EXPECT_EQ(std::string("%sop__set_creds%*s ~lu\n"), orv_sec_opstats_creds_calls_counters[0].format);
}

TEST(SecOpstats, LoggedLinesThroughTheFormatter)
{
    orv_sec_opstats_creds_calls_t data;
    orv_uint64_t *counters = (orv_uint64_t *)&data;
    for (int i = 0; i < 27; i++)
        counters[i] = 1000 + (orv_uint64_t)i;
    orv_test_log_capture cap;
    orv_sec_opstats_creds_calls_t_log(ORV_LOG_INFO, ORV_LOG_NONE, "pfx: ", &data);
    auto lines = cap.syslog();
    ASSERT_EQ(27u, lines.size());
    for (int i = 0; i < 27; i++) {
        const std::string &text = lines[i].text;
        EXPECT_EQ(0u, text.find(std::string("pfx: ") + orv_sec_opstats_creds_calls_counters[i].name)) << text;
        // The logger must pad as the snprintf check above does.
        EXPECT_EQ(63u, text.find(std::to_string(1000 + i))) << text;
        EXPECT_EQ(ORV_LOG_INFO, lines[i].prio);
    }
}

TEST(SecOpstats, ModuleCountsItsStarts)
{
    ASSERT_EQ(ORV_OK, orv_sec_opstats_init());
    ASSERT_EQ(ORV_OK, orv_sec_opstats_init());
    // Takes the count from 2 to 1, so the module stays up.
    orv_sec_opstats_shutdown();
    EXPECT_TRUE(orv_sec_opstats_check_initted());
    orv_sec_opstats_shutdown();
    EXPECT_FALSE(orv_sec_opstats_check_initted());
}

}  // namespace
