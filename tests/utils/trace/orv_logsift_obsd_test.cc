/* The object-storage client decoder (obsd_client): records in the
 * writer's layouts, through logsift run as a process, and the hooks'
 * framing. */
#include <string.h>

#include "common/orv_error.h"
#include "obsd/client/orv_obsd_op_info.h"
#include "obsd/client/orv_obsd_trace.h"
#include "tests/utils/trace/orv_logsift_golden.h"
#include "tests/utils/trace/orv_logsift_test_util.h"
#include "utils/trace/orv_logsift.h"


// Declared at global scope, ahead of the namespace below; inside it, this would name a different
// function.
orv_status_t orv_logsift_lib_obsd_client_register(orv_logsift_event_handler_t *h);

namespace orv_logsift_obsd_test {

using namespace orv_test_logsift;

template <typename R> R obsd(orv_uint32_t type)
{
    // The record is cleared as raw bytes, padding included, so the built traces are the same on
    // each run and unset fields read as 0. R can be any of the writer's record structs that begin
    // with hdr; type becomes the event number of module 12.
    R r;
    memset((void *)&r, 0, sizeof r);
    r.hdr = header(ORV_TRACE_CODE_OBSD_CLIENT, 12, type);
    return r;
}

bytes data_rec(orv_uint32_t type, orv_uint32_t length, const bytes &captured)
{
    // The captured bytes follow the fixed part directly. length is the size of the transfer and
    // captured_length the part of it kept in the trace, so they may differ, as in 4096 against 20.
    // captured_length is taken from the vector, so a record built here is consistent by itself.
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
    // Type 34 is a request and 35 a response. Both share this layout, but offset and length are
    // expected only in the line of a request for a known read or write action.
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
    // The call's stage is in extra: 1 prints "start", and a value without a meaning, such as 7,
    // prints an error text in its place.
    auto r = obsd<orv_obsd_trace_api_call_rec_t>(36);
    r.action = action;
    r.extra = extra;
    return record_of(r);
}

/* A call record as the writer builds it: the command table's event and
 * that many bytes of the command's argument record. */
bytes call_rec(orv_uint16_t action, const orv_obsd_cmd_args_t &args)
{
    // The command table has to be set up before the lookup. The action must be in the table, since
    // op is used without a check.
    orv_obsd_op_info_init();
    const orv_obsd_op_info_t *op = orv_obsd_op_info_get(action);
    auto r = obsd<orv_obsd_trace_call_rec_t>(op->trace_call_type);
    r.dev_id = 0x0200000000000001ull;
    // Only the bytes the table assigns to this command are copied, as a real trace would hold; the
    // rest of args stays zero. A decoder that read further would print zeros and not the caller's
    // values.
    memcpy(r.args, &args, op->trace_args_size);
    return record_of(r);
}

// The length is 64 bits wide. The test passes 4 GiB + 5 and expects data_length=5, the low 32 bits
// of that value.
bytes read_call(orv_uint64_t length)
{
    orv_obsd_cmd_args_t a;
    memset((void *)&a, 0, sizeof a);
    a.read.options = 1;
    a.read.obj_id = {0x0200000000000001ull, 8, 9};
    a.read.starting_byte = 100;
    a.read.length = length;
    return call_rec(ORV_OBSD_READ, a);
}

bytes misc(orv_uint32_t extra, orv_uint32_t status)
{
    auto r = obsd<orv_obsd_trace_misc_rec_t>(41);
    r.action_code = 0x8805;
    // Only a number to be printed; it points to nothing and must not be followed.
    r.wire_data = (void *)0x1000;
    // extra says which member of the union is meant: 5 is the asynchronous status. With 9 there is
    // no such member, and the line reports the code without reading the status set below.
    r.extra = extra;
    r.u.status.status = status;
    return record_of(r);
}

/* The text of each obsd_client line after its label and context id. */
std::vector<std::string> texts(const std::string &out) { return line_texts(out, "obsd_client"); }

class LogsiftObsd : public Logsift {};

TEST_F(LogsiftObsd, RecordsOfEveryLayout)
{
    // Twenty bytes are more than one row of the dump, which holds 16, shown in groups of four.
    bytes data(20);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (orv_uint8_t)(0xa0 + i);
    write_trace("t.bin",
                {data_rec(31, 4096, {}), data_rec(32, 4096, data), read_call((4ull << 30) + 5), req_rsp(34, 11),
                 req_rsp(35, 11), req_rsp(34, 27), api(10, 1), api(10, 7), misc(5, ORV_E_INVAL), misc(9, 0)});
    run_result r = run({"-e", "err.txt", "t.bin"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> t = texts(r.out);
    // An assertion, because the indexes below would run past the end of a shorter vector. The rows
    // of the dumps carry no label, so they do not count towards the ten.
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
    // Action 27 is unknown, so even the request leaves out the offset and length that were set.
    // Its label reads "<unknown>", and a warning goes to err.txt.
    EXPECT_EQ(t[5], "request sync sid=9 itt=77");
    EXPECT_EQ(lines_with(r.out, "] obsd_client: write ").size(), 2u) << r.out;
    EXPECT_EQ(lines_with(r.out, "] obsd_client: <unknown> ").size(), 1u) << r.out;
    EXPECT_EQ(t[6], "start");
    EXPECT_EQ(t[7], "invalid api call extra info");
    EXPECT_EQ(t[8], "ASYNC_STATUS: wire_data 0x1000, status 0x7 (Invalid argument)");
    EXPECT_EQ(t[9], "Invalid misc extra code 9");
    EXPECT_EQ(count(read_text("err.txt"), "obsd: unknown action code 27, "), 1u) << read_text("err.txt");
}

/* Each command that names an object prints the group and the object the
 * caller named, whatever the record's layout. */
TEST_F(LogsiftObsd, CallRecordsNameTheGroupAndObjectTheCommandNamed)
{
    // Group and object differ within each id and between the two ids, so a swapped or misread
    // field changes the text.
    const orv_obsd_obj_id_t id = {0x0200000000000001ull, 0x1904240, 0x102c};
    const orv_obsd_obj_id_t id2 = {0x0200000000000001ull, 0x55, 0x66};
    struct {
        orv_uint16_t action;
        // Each lambda captures nothing and so converts to this plain function pointer. It fills in
        // only what its command needs; the second id is used by ORV_OBSD_DIFF_READ alone.
        void (*fill)(orv_obsd_cmd_args_t &, const orv_obsd_obj_id_t &, const orv_obsd_obj_id_t &);
        const char *text;
    } cases[] = {
        {ORV_OBSD_CREATE,
         [](orv_obsd_cmd_args_t &a, const orv_obsd_obj_id_t &o, const orv_obsd_obj_id_t &) {
             a.create.obj_id = o;
             a.create.length = 0x30;
         },
         "osd_dev_id=0x200000000000001 options=0x0 group=0x1904240 object=0x102c length=0x30"},
        {ORV_OBSD_SETATTR, [](orv_obsd_cmd_args_t &a, const orv_obsd_obj_id_t &o,
                              const orv_obsd_obj_id_t &) { a.setattr.obj_id = o; },
         "osd_dev_id=0x200000000000001 options=0x0 group=0x1904240 object=0x102c"},
        {ORV_OBSD_GETATTR, [](orv_obsd_cmd_args_t &a, const orv_obsd_obj_id_t &o,
                              const orv_obsd_obj_id_t &) { a.getattr.obj_id = o; },
         "osd_dev_id=0x200000000000001 options=0x0 group=0x1904240 object=0x102c"},
        {ORV_OBSD_REMOVE, [](orv_obsd_cmd_args_t &a, const orv_obsd_obj_id_t &o,
                             const orv_obsd_obj_id_t &) { a.remove.obj_id = o; },
         "osd_dev_id=0x200000000000001 group=0x1904240 object=0x102c options=0"},
        {ORV_OBSD_CLONE,
         [](orv_obsd_cmd_args_t &a, const orv_obsd_obj_id_t &o, const orv_obsd_obj_id_t &) {
             a.clone.obj_id = o;
             a.clone.dest_group = 0x77;
             a.clone.dest_object = 0x88;
         },
         "osd_dev_id=0x200000000000001 group=0x1904240 object=0x102c options=0 dest_grp=0x77 dest_obj=0x88"},
        {ORV_OBSD_READ,
         [](orv_obsd_cmd_args_t &a, const orv_obsd_obj_id_t &o, const orv_obsd_obj_id_t &) {
             a.read.obj_id = o;
             a.read.starting_byte = 65536;
             a.read.length = 4096;
         },
         "osd_dev_id=0x200000000000001 group=0x1904240 object=0x102c options=0 starting_byte=65536 "
         "data_length=4096"},
        {ORV_OBSD_WRITE,
         [](orv_obsd_cmd_args_t &a, const orv_obsd_obj_id_t &o, const orv_obsd_obj_id_t &) {
             a.write.obj_id = o;
             a.write.length = 512;
         },
         "osd_dev_id=0x200000000000001 group=0x1904240 object=0x102c options=0 starting_byte=0 data_length=512"},
        {ORV_OBSD_CLEAR, [](orv_obsd_cmd_args_t &a, const orv_obsd_obj_id_t &o,
                            const orv_obsd_obj_id_t &) { a.clear.obj_id = o; },
         "osd_dev_id=0x200000000000001 group=0x1904240 object=0x102c options=0 starting_byte=0 data_length=0"},
        {ORV_OBSD_READ_MAP,
         [](orv_obsd_cmd_args_t &a, const orv_obsd_obj_id_t &o, const orv_obsd_obj_id_t &) {
             a.read_map.obj_id = o;
             a.read_map.max_entries = 3;
         },
         "osd_dev_id=0x200000000000001 group=0x1904240 object=0x102c starting_byte=0 "
         "entry_count=3,data_type_specifiers=0,options=0"},
        {ORV_OBSD_DIFF_READ,
         [](orv_obsd_cmd_args_t &a, const orv_obsd_obj_id_t &o, const orv_obsd_obj_id_t &o2) {
             a.diff_read.obj_id1 = o;
             a.diff_read.obj_id2 = o2;
         },
         "osd_dev_id=0x200000000000001 group_one=0x1904240 object_one=0x102c,group_two=0x55 "
         "object_two=0x66,starting_byte=0 entry_count=0,options=0"},
        {ORV_OBSD_CLEAR_ERROR,
         [](orv_obsd_cmd_args_t &a, const orv_obsd_obj_id_t &o, const orv_obsd_obj_id_t &) {
             // The expected line shows the object but not the group for this command, and the same
             // holds for ORV_OBSD_CLONE_MULTI.
             a.clear_error.obj_id = o;
             a.clear_error.options = 4;
         },
         "osd_dev_id=0x200000000000001 obj_id=0x102c options=4,"},
        {ORV_OBSD_CLONE_MULTI,
         [](orv_obsd_cmd_args_t &a, const orv_obsd_obj_id_t &o, const orv_obsd_obj_id_t &) {
             a.clone_multi.obj_id = o;
             // Only the count is set: the line prints how many groups there are, not their ids.
             a.clone_multi.grp_ids.size = 2;
         },
         "osd_dev_id=0x200000000000001 obj_id=0x102c groups=2 options=0,"},
    };
    std::vector<bytes> recs;
    for (const auto &c : cases) {
        orv_obsd_cmd_args_t a;
        // Cleared for each case, so that no field set by the previous command remains; the zeros
        // in the expected texts come from here.
        memset((void *)&a, 0, sizeof a);
        c.fill(a, id, id2);
        recs.push_back(call_rec(c.action, a));
    }
    write_trace("t.bin", recs);
    run_result r = run({"-e", "err.txt", "t.bin"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> t = texts(r.out);
    // The records are written in the order of the cases, so line i belongs to case i. The sizes
    // must agree before the two are compared by index.
    ASSERT_EQ(t.size(), std::size(cases)) << r.out;
    for (size_t i = 0; i < t.size(); i++)
        EXPECT_EQ(t[i], cases[i].text) << "action " << cases[i].action;
    // An empty error file shows that the decoder knew each of these commands.
    EXPECT_EQ(read_text("err.txt"), "");
}

/* Every call type with a layout, each 8-byte word of its arguments (and
 * of a miscellaneous record's union) holding its own number. */
std::vector<bytes> every_layout()
{
    std::vector<bytes> v;
    // The numbers missing between these, such as 9, 20 and 29, have no layout; SizesByCallType
    // expects a minimum size of 0 for them.
    const orv_uint32_t calls[] = {1,  5,  6,  7,  8,  11, 12, 14, 15, 16, 17, 18,
                                  19, 21, 22, 23, 24, 25, 26, 27, 37, 38, 39, 40};
    for (orv_uint32_t t : calls) {
        auto r = obsd<orv_obsd_trace_call_rec_t>(t);
        r.dev_id = 0x0200000000000001ull;
        // Word w holds w + 1, so a field read from the wrong place prints a wrong number. The ten
        // words fill 80 bytes of args. The temporary holding w + 1 lives until the end of the full
        // expression, long enough for memcpy to read it.
        for (orv_uint64_t w = 0; w < 10; w++)
            memcpy(r.args + 8 * w, &(const orv_uint64_t &)(w + 1), 8);
        v.push_back(record_of(r));
    }
    // The captures are 4 to 7 bytes long (30 - 26 up to 33 - 26), so three of the four end in the
    // middle of a 4-byte group of the dump.
    for (orv_uint32_t t = 30; t <= 33; t++)
        v.push_back(data_rec(t, 100, bytes(t - 26, (orv_uint8_t)t)));
    v.push_back(req_rsp(34, 10));
    v.push_back(req_rsp(35, 10));
    for (orv_uint32_t x = 0; x <= 3; x++)
        v.push_back(api(x, x));
    // The same numbered words are read through a different member of the union for each value of
    // extra.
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
    // Splits the output by hand and not by label, because the rows of a dump have none. The first
    // line is the only one that starts at 0; text after the last newline would be left out.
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
    // The capture has to start before the printer is set up, because without a file name the
    // printer writes to standard output.
    testing::internal::CaptureStdout();
    ASSERT_EQ(orv_logsift_printf_init(nullptr, nullptr, ORV_FALSE), ORV_OK);
    struct {
        // A minimum of 0 means the type has no layout. The types with one are sampled from each
        // kind of record: calls, data, requests and responses, API calls and miscellaneous ones.
        orv_uint32_t type, min;
    } mins[] = {{1, 120}, {18, 120}, {40, 120}, {30, 48}, {33, 48}, {34, 56}, {35, 56},
                {36, 32}, {41, 104}, {20, 0},   {29, 0},  {0, 0},   {9, 0},   {42, 0}};
    for (const auto &m : mins)
        EXPECT_EQ(h.min(orv_obsd_trace_event(12, m.type)), m.min) << m.type;
    // A data record takes its 48-byte head plus the captured bytes. With only 40 bytes available
    // the count cannot be read yet, so 48 is returned to ask for the head first. 1048528 + 48 is
    // exactly 1 MiB and is accepted; one more gives 0. 0xFFFFFFF0 + 48 would wrap to 32 and look
    // valid.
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
    // Text still held in the stdio buffer has to be written out before the capture is read.
    fflush(stdout);
    orv_logsift_printf_shutdown();
    std::string out = testing::internal::GetCapturedStdout();
    // These messages come from the min calls in the first loop, as the size calls use only type
    // 32.
    EXPECT_EQ(count(out, "UNKNOWN OBSD TRACE ENTRY TYPE IN GET_SIZE (20), "), 1u) << out;
    EXPECT_EQ(count(out, "UNKNOWN OBSD TRACE ENTRY TYPE IN GET_SIZE (29), "), 1u) << out;
}

/* Each record alone in a buffer of its size, so that a read past it
 * faults (a data record's count cut to what was framed as well). */
TEST(LogsiftObsdBounds, EveryPrinterStaysInsideItsRecord)
{
    orv_logsift_event_handler_t h{};
    ASSERT_EQ(orv_logsift_lib_obsd_client_register(&h), ORV_OK);
    // The printers run inside the test process and need the output set up; the text itself is of
    // no interest here and is thrown away.
    ASSERT_EQ(orv_logsift_printf_init("/dev/null", nullptr, ORV_FALSE), ORV_OK);
    std::vector<bytes> recs = every_layout();
    recs.push_back(data_rec(32, 100, bytes(8, 1)));
    // Offset 44 is the low byte of captured_length, which lies at the end of the 48-byte head. It
    // is changed after the record is built, because data_rec takes the count from the vector. The
    // printer then has to go by the 8 bytes that are there.
    recs.back()[44] = 200; /* says 200 captured, framed with 8 */
    decode_each_alone(h, recs);
    orv_logsift_printf_shutdown();
}

} // namespace orv_logsift_obsd_test
