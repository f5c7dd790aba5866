/* The object-storage client decoder (obsd_client): records in the
 * writer's layouts, through logsift run as a process, and the hooks'
 * framing. */
#include <string.h>

#include "common/orv_error.h"
#include "obsd/client/orv_obsd_trace.h"
#include "tests/utils/trace/orv_logsift_golden.h"
#include "tests/utils/trace/orv_logsift_test_util.h"
#include "utils/trace/orv_logsift.h"


orv_status_t orv_logsift_lib_obsd_client_register(orv_logsift_event_handler_t *h);

namespace orv_logsift_obsd_test {

using namespace orv_test_logsift;

template <typename R> R obsd(orv_uint32_t type)
{
    R r;
    memset((void *)&r, 0, sizeof r);
    r.hdr = header(ORV_TRACE_CODE_OBSD_CLIENT, 12, type);
    return r;
}

bytes data_rec(orv_uint32_t type, orv_uint32_t length, const bytes &captured)
{
    auto r = obsd<orv_obsd_trace_data_rec_t>(type);
    r.sid = 3;
    r.dev_id = 0x0200000000000001ull;
    r.length = length;
    r.captured_length = (orv_uint32_t)captured.size();
    bytes b = record_of(r);
    b.insert(b.end(), captured.begin(), captured.end());
    return b;
}

bytes req_rsp(orv_uint32_t type, orv_uint32_t action)
{
    auto r = obsd<orv_obsd_trace_req_rsp_rec_t>(type);
    r.action = action;
    r.sync = 1;
    r.sid = 9;
    r.itt = 77;
    r.offset = 4096;
    r.length = 512;
    return record_of(r);
}

bytes api(orv_uint32_t action, orv_uint32_t extra)
{
    auto r = obsd<orv_obsd_trace_api_call_rec_t>(36);
    r.action = action;
    r.extra = extra;
    return record_of(r);
}

bytes read_call(orv_uint64_t length)
{
    auto r = obsd<orv_obsd_trace_call_rec_t>(18);
    r.dev_id = 0x0200000000000001ull;
    const orv_uint64_t obj = 9, start = 100;
    const orv_uint32_t grp = 8, options = 1;
    memcpy(r.args + 0, &options, 4);
    memcpy(r.args + 16, &obj, 8);
    memcpy(r.args + 24, &grp, 4);
    memcpy(r.args + 32, &start, 8);
    memcpy(r.args + 40, &length, 8);
    return record_of(r);
}

bytes misc(orv_uint32_t extra, orv_uint32_t status)
{
    auto r = obsd<orv_obsd_trace_misc_rec_t>(41);
    r.action_code = 0x8805;
    r.wire_data = (void *)0x1000;
    r.extra = extra;
    r.u.status.status = status;
    return record_of(r);
}

/* The text of each obsd_client line after its label and context id. */
std::vector<std::string> texts(const std::string &out) { return line_texts(out, "obsd_client"); }

class LogsiftObsd : public Logsift {};

TEST_F(LogsiftObsd, RecordsOfEveryLayout)
{
    bytes data(20);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (orv_uint8_t)(0xa0 + i);
    write_trace("t.bin",
                {data_rec(31, 4096, {}), data_rec(32, 4096, data), read_call((4ull << 30) + 5), req_rsp(34, 11),
                 req_rsp(35, 11), req_rsp(34, 27), api(10, 1), api(10, 7), misc(5, ORV_E_INVAL), misc(9, 0)});
    run_result r = run({"-e", "err.txt", "t.bin"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> t = texts(r.out);
    ASSERT_EQ(t.size(), 10u) << r.out;
    /* an empty capture: its line, an empty dump and the marker */
    EXPECT_EQ(count(r.out, "] obsd_client: DATA OUT 0x0000000000001234 "
                           "osd_dev_id=0x200000000000001, iscsi_sid=0x3 "
                           "length=4096, captured len=0\n\n<<<end of data record>>>\n"),
              1u)
        << r.out;
    EXPECT_EQ(count(r.out, "captured len=20\n<00> a0a1a2a3 a4a5a6a7 a8a9aaab acadaeaf "), 1u) << r.out;
    EXPECT_EQ(count(r.out, "<<<end of data record>>>\n"), 2u) << r.out;
    EXPECT_EQ(t[2], "osd_dev_id=0x200000000000001 group=0x8 object=0x9 options=1 "
                    "starting_byte=100 data_length=5");
    EXPECT_EQ(t[3], "request sync sid=9 itt=77 offset=4096 length=512");
    EXPECT_EQ(t[4], "response sync sid=9 itt=77");
    EXPECT_EQ(t[5], "request sync sid=9 itt=77");
    EXPECT_EQ(lines_with(r.out, "] obsd_client: write ").size(), 2u) << r.out;
    EXPECT_EQ(lines_with(r.out, "] obsd_client: <unknown> ").size(), 1u) << r.out;
    EXPECT_EQ(t[6], "start");
    EXPECT_EQ(t[7], "invalid api call extra info");
    EXPECT_EQ(t[8], "ASYNC_STATUS: wire_data 0x1000, status 0x7 (Invalid argument)");
    EXPECT_EQ(t[9], "Invalid misc extra code 9");
    EXPECT_EQ(count(read_text("err.txt"), "obsd: unknown action code 27, "), 1u) << read_text("err.txt");
}

/* Every call type with a layout, each 8-byte word of its arguments (and
 * of a miscellaneous record's union) holding its own number. */
std::vector<bytes> every_layout()
{
    std::vector<bytes> v;
    const orv_uint32_t calls[] = {1,  5,  6,  7,  8,  11, 12, 14, 15, 16, 17, 18,
                                  19, 21, 22, 23, 24, 25, 26, 27, 37, 38, 39, 40};
    for (orv_uint32_t t : calls) {
        auto r = obsd<orv_obsd_trace_call_rec_t>(t);
        r.dev_id = 0x0200000000000001ull;
        for (orv_uint64_t w = 0; w < 10; w++)
            memcpy(r.args + 8 * w, &(const orv_uint64_t &)(w + 1), 8);
        v.push_back(record_of(r));
    }
    for (orv_uint32_t t = 30; t <= 33; t++)
        v.push_back(data_rec(t, 100, bytes(t - 26, (orv_uint8_t)t)));
    v.push_back(req_rsp(34, 10));
    v.push_back(req_rsp(35, 10));
    for (orv_uint32_t x = 0; x <= 3; x++)
        v.push_back(api(x, x));
    for (orv_uint32_t x = 2; x <= 6; x++) {
        auto r = obsd<orv_obsd_trace_misc_rec_t>(41);
        r.action_code = 0x8805;
        r.wire_data = (void *)0x1000;
        r.extra = x;
        orv_uint8_t *u = reinterpret_cast<orv_uint8_t *>(&r.u);
        for (orv_uint64_t w = 0; w < 7; w++)
            memcpy(u + 8 * w, &(const orv_uint64_t &)(w + 1), 8);
        v.push_back(record_of(r));
    }
    return v;
}

TEST_F(LogsiftObsd, EveryLayoutMatchesTheGoldenFile)
{
    bytes file = write_trace("t.bin", every_layout());
    run_result r = run({"-e", "err.txt", "t.bin"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
        if (at > 0) /* all but the version line: the dumps too */
            lines.push_back(r.out.substr(at, nl - at));
    expect_golden("orv_logsift_obsd_golden.txt", "obsd_client_layouts", lines, file);
    EXPECT_EQ(read_text("err.txt"), "");
}

TEST(LogsiftObsdHooks, SizesByCallType)
{
    orv_logsift_event_handler_t h{};
    ASSERT_EQ(orv_logsift_lib_obsd_client_register(&h), ORV_OK);
    testing::internal::CaptureStdout();
    ASSERT_EQ(orv_logsift_printf_init(nullptr, nullptr, ORV_FALSE), ORV_OK);
    struct {
        orv_uint32_t type, min;
    } mins[] = {{1, 120}, {18, 120}, {40, 120}, {30, 48}, {33, 48}, {34, 56}, {35, 56},
                {36, 32}, {41, 104}, {20, 0},   {29, 0},  {0, 0},   {9, 0},   {42, 0}};
    for (const auto &m : mins)
        EXPECT_EQ(h.min(orv_obsd_trace_event(12, m.type)), m.min) << m.type;
    struct {
        orv_uint32_t captured, available, size;
    } sizes[] = {
        {0, 48, 48},
        {100, 48, 148},
        {100, 40, 48}, /* the head not yet there */
        {1048528, 48, 1048576},
        {1048529, 48, 0},     /* past 1 MiB */
        {0xFFFFFFF0u, 48, 0}, /* would wrap 32 bits */
    };
    for (const auto &s : sizes) {
        auto r = obsd<orv_obsd_trace_data_rec_t>(32);
        r.captured_length = s.captured;
        EXPECT_EQ(h.size(&r, s.available), s.size) << s.captured;
    }
    fflush(stdout);
    orv_logsift_printf_shutdown();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, "UNKNOWN OBSD TRACE ENTRY TYPE IN GET_SIZE (20), "), 1u) << out;
    EXPECT_EQ(count(out, "UNKNOWN OBSD TRACE ENTRY TYPE IN GET_SIZE (29), "), 1u) << out;
}

/* Each record alone in a buffer of its size, so that a read past it
 * faults (a data record's count cut to what was framed as well). */
TEST(LogsiftObsdBounds, EveryPrinterStaysInsideItsRecord)
{
    orv_logsift_event_handler_t h{};
    ASSERT_EQ(orv_logsift_lib_obsd_client_register(&h), ORV_OK);
    ASSERT_EQ(orv_logsift_printf_init("/dev/null", nullptr, ORV_FALSE), ORV_OK);
    std::vector<bytes> recs = every_layout();
    recs.push_back(data_rec(32, 100, bytes(8, 1)));
    recs.back()[44] = 200; /* says 200 captured, framed with 8 */
    decode_each_alone(h, recs);
    orv_logsift_printf_shutdown();
}

} // namespace orv_logsift_obsd_test
