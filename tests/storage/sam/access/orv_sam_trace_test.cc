/*
 * The "sam" trace records as the trace buffer carries them: typed 80-byte
 * records, binary payloads cut at 1048496 bytes or short of their list,
 * strings of at most 32 bytes; and the API statistics printed in line.
 */
#include "common/orv_trace.h"
#include "storage/sam/orv_sam_trace.h"
#include "tests/common/orv_trace_test_util.h"
#include "tests/storage/sam/access/orv_sam_fixture.h"
#include "tests/support/orv_test_log.h"

namespace orv_sam_trace_test {

using namespace orv_test_sam;

// Starts the module's trace into a buffer, calls the record inserters or a real read, then
// collects the raw bytes and decodes them record by record. Records lie back to back, so a test
// finds one by its byte offset, and a binary payload follows its own 80-byte record. The module is
// enabled after the base fixture is up and disabled before the buffer is destroyed. The statistics
// test stands apart and reads the captured log instead.
constexpr orv_uint32_t TRACE_ID = 51;
// 3 MiB holds the 2 MiB payload used below, so a cut payload shows the record's limit and not a
// full buffer.
constexpr orv_uint32_t TRACE_SIZE = 3u << 20;

class SamTrace : public SamTest {
protected:
    void SetUp() override
    {
        SamTest::SetUp();
        ASSERT_EQ(ORV_OK, orv_test_trace::start_module_trace(&orv_sam_trace_ctrl, TRACE_ID, TRACE_SIZE, ~0ull));
    }
    void TearDown() override
    {
        // Tracing stops first, so that no insert can reach a buffer that is being destroyed.
        orv_trace_module_disable_external(&orv_sam_trace_ctrl);
        (void)orv_trace_destroy(TRACE_ID);
        SamTest::TearDown();
    }
    std::vector<orv_uint8_t> collect()
    {
        orv_status_t st;
        return orv_test_trace::collect(TRACE_ID, TRACE_SIZE, 0, &st);
    }
    // Copies the record out, since a byte offset need not be aligned for the struct. An offset too
    // near the end gives an all-zero record, so a short trace fails the field checks instead of
    // being read past its end.
    static orv_sam_trace_record_t rec_at(const std::vector<orv_uint8_t> &d, size_t off)
    {
        orv_sam_trace_record_t r;
        memset((void *)&r, 0, sizeof r);
        if (off + sizeof r <= d.size())
            memcpy((void *)&r, d.data() + off, sizeof r);
        return r;
    }
};

TEST_F(SamTrace, ABinaryRecordIsCutAtItsLimit)
{
    std::vector<orv_uint8_t> big(2u << 20, 0x5a);
    orv_sam_trace_insert__type_data_binary_impl(ORV_SAM_TRACE_MSG_SAM__RAID_XOR, 7, big.data(),
                                                (orv_uint32_t)big.size(), ORV_FALSE, 1, 2, 3, 4, 5);
    std::vector<orv_uint8_t> d = collect();
    // Record and payload together come to 1048576 bytes, exactly 1 MiB.
    ASSERT_EQ(80u + 1048496u, d.size());
    orv_sam_trace_record_t r = rec_at(d, 0);
    EXPECT_EQ(0x09280000u, r.hdr.event_code);
    EXPECT_EQ((orv_uint32_t)ORV_SAM_TRACE_TYPE__DATA_BINARY, r.type);
    EXPECT_EQ((orv_uint32_t)ORV_SAM_TRACE_MSG_SAM__RAID_XOR, r.msg);
    EXPECT_EQ(7u, r.uniquifier);
    // The record carries the length after the cut, not the 2 MiB asked for.
    EXPECT_EQ(1048496u, r.u.binary.len);
    EXPECT_EQ(5u, r.u.binary.extra_uint64_2);
    EXPECT_EQ(0x5a, d.back());
}

TEST_F(SamTrace, AShortListPayloadWritesWhatThereIsAndSaysSo)
{
    orv_uint8_t a[10], b[6];
    // The two entries get different bytes, so a final 2 shows that the list was followed into its
    // second entry.
    memset(a, 1, sizeof a);
    memset(b, 2, sizeof b);
    orv_sg_entry_t e[2] = {{a, sizeof a, &e[1]}, {b, sizeof b, nullptr}};
    orv_test_log_capture log;
    orv_sam_trace_insert__type_data_binary_impl(ORV_SAM_TRACE_MSG_SAM__RAID_XOR, 1, e, 40, ORV_TRUE, 0, 0, 0, 0, 0);
    std::vector<orv_uint8_t> d = collect();
    ASSERT_EQ(80u + 16u, d.size());
    // The record keeps the requested 40 although 10 + 6 = 16 bytes follow it; the 24 missing ones
    // show up in the log message.
    EXPECT_EQ(40u, rec_at(d, 0).u.binary.len);
    EXPECT_EQ(2, d.back());
    EXPECT_TRUE(log.syslog_has("Unexpected 24 bytes left to trace"));
}

TEST_F(SamTrace, StringsKeepThirtyTwoBytesAndTypedRecordsTheirFields)
{
    const char text[41] = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    orv_sam_trace_insert__type_data_string_impl(ORV_SAM_TRACE_MSG_SAM__ASC_FIND, 3, text, 40);
    orv_stor_obj_id_t oid = {0x0200000000000001ull, 9, 8};
    orv_sam_trace_insert__type_data_oid_impl(ORV_SAM_TRACE_MSG_SAM__READ__START, 4, &oid, 11, 12);
    orv_sam_trace_insert__type_data_mix_impl(ORV_SAM_TRACE_MSG_SAM__AGG_CB, 5, 1, 2, 3, 4, 5, 6);
    orv_sam_trace_error_impl(6, 1806, 2, 3, "orv_sam_report_engine.cc", 24, 321);
    std::vector<orv_uint8_t> d = collect();
    ASSERT_EQ(4u * 80u, d.size());
    orv_sam_trace_record_t s = rec_at(d, 0);
    EXPECT_EQ((orv_uint32_t)ORV_SAM_TRACE_TYPE__DATA_STRING, s.type);
    // Of the 40 characters the first 32 stay, up to the letter v. That leaves no room for a
    // terminator, hence memcmp.
    EXPECT_EQ(0, memcmp(s.u.data_string.string, text, 32));
    orv_sam_trace_record_t o = rec_at(d, 80);
    EXPECT_EQ(0x0200000000000001ull, o.u.data_oid.oid.dev_id);
    EXPECT_EQ(12u, o.u.data_oid.extra_uint32_1);
    EXPECT_EQ(6u, rec_at(d, 160).u.data_mix.extra_uint32_4);
    orv_sam_trace_record_t x = rec_at(d, 240);
    EXPECT_EQ((orv_uint32_t)ORV_SAM_TRACE_TYPE__EXCEPTIONS, x.type);
    // The 24-character file name is cut to its first 16 bytes.
    EXPECT_EQ(0, memcmp(x.u.exception.file, "orv_sam_report_e", 16));
    EXPECT_EQ(321u, x.u.exception.line);
    EXPECT_EQ(1806u, x.u.exception.rc);
}

TEST_F(SamTrace, ACallLeavesItsStartArgumentsAndStop)
{
    std::vector<orv_uint8_t> b(512);
    orv_sg_entry_t e = {b.data(), b.size(), nullptr};
    orv_sam_read_args_t ra{};
    ra.obj_id = {kObjDev, 0x55, 0x44};
    orv_sam_read_res_t rr{};
    ASSERT_EQ(ORV_OK, _orv_sam_read(0, realm, &ra, &sec, &e, nullptr, nullptr, nullptr, 0, &rr, nullptr, 0));
    std::vector<orv_uint8_t> d = collect();
    std::vector<orv_uint32_t> msgs;
    // Steps of 80 find the records as long as none has a payload behind it; a binary record would
    // shift all that follow.
    for (size_t off = 0; off + 80 <= d.size(); off += 80)
        msgs.push_back(rec_at(d, off).msg);
    ASSERT_GE(msgs.size(), 3u);
    EXPECT_EQ((orv_uint32_t)ORV_SAM_TRACE_MSG_SAM__READ__START, msgs.front());
    EXPECT_EQ((orv_uint32_t)ORV_SAM_TRACE_MSG_SAM__READ__ARGS, msgs[1]);
    EXPECT_EQ((orv_uint32_t)ORV_SAM_TRACE_MSG_SAM__READ__STOP, msgs.back());
    // The shared uniquifier is what ties a call's stop record to its start.
    EXPECT_EQ(rec_at(d, 0).uniquifier, rec_at(d, d.size() - 80).uniquifier);
}

TEST(SamStats, ApiStatisticsPrintTheirNamesInLine)
{
    orv_sam_api_stats_t s;
    memset(&s, 0, sizeof s);
    s.verify_parity.started = 3;
    orv_test_log_capture log;
    orv_sam_api_stats_t_log(ORV_LOG_INFO, 0, "x.", &s);
    std::string all;
    for (const auto &e : log.entries())
        all += e.text;
    // Names are padded to 15 characters after the prefix: verify_parity has 13 and gets two
    // spaces.
    for (const char *name : {"x.read           ", "x.write          ", "x.getattr        ", "x.setattr        ",
                             "x.verify_parity  "})
        EXPECT_NE(std::string::npos, all.find(name)) << name << "\n" << all;
}

} // namespace orv_sam_trace_test
