/* The storage-access decoder (sam): records of each kind in the writer's
 * layout, through logsift run as a process, and the hooks' framing. */
#include <string.h>

#include "common/orv_error.h"
#include "storage/sam/orv_sam_trace.h"
#include "tests/utils/trace/orv_logsift_golden.h"
#include "tests/utils/trace/orv_logsift_test_util.h"
#include "utils/trace/orv_logsift.h"
#include "utils/trace/orv_logsift_sam.h"


// Builds storage-access records in memory and checks what logsift makes of them. The LogsiftSam
// tests write the records to t.bin, run logsift on that file as a process and compare the printed
// lines and the messages in err.txt. The other two tests register the decoder's hooks in a local
// handler and call them directly, to probe sizes, validity and reads past a record's end. sam()
// makes the common part of a record; every_kind() makes a list that the golden-file test and the
// bounds test share, so a change to it reaches both.
orv_status_t orv_logsift_lib_sam_register(orv_logsift_event_handler_t *h);

namespace orv_logsift_sam_test {

using namespace orv_test_logsift;

// The caller fills the union member that belongs to kind. Validation accepts the result when kind
// is 1 to 7 and module is 40; the uniquifier comes out as seq_no=77 in the expected texts.
orv_sam_trace_record_t sam(orv_uint32_t kind, orv_uint32_t msg, orv_uint64_t ctxid = 0x1234, orv_uint32_t module = 40)
{
    orv_sam_trace_record_t r;
    // Clears padding and unused slots too, so the trace bytes are the same from run to run; the
    // golden-file test hands those bytes to expect_golden.
    memset((void *)&r, 0, sizeof r);
    r.hdr = header(ORV_TRACE_CODE_SAM, module, 0, 100, 0, ctxid);
    r.pid = 1234;
    r.type = kind;
    r.uniquifier = 77;
    r.msg = msg;
    return r;
}

/* The text of each SAM line after its label and context id. */
std::vector<std::string> texts(const std::string &out) { return line_texts(out, "SAM"); }

class LogsiftSam : public Logsift {};

TEST_F(LogsiftSam, KindsSlotsAndFormats)
{
    orv_sam_trace_record_t launch = sam(2, 20);
    launch.u.data_64 = {4096, 512, 1, 9};
    orv_sam_trace_record_t start = sam(1, 9);
    // The initializer has the xU part (9) before the xG part (8), while the printed id shows xG
    // first.
    start.u.data_oid.oid = {0x0200000000000001ull, 9, 8};
    start.u.data_oid.extra_uint64_1 = 0xabc;
    start.u.data_oid.extra_uint32_1 = 55; /* slot B: no name */
    orv_sam_trace_record_t cb = sam(4, 1, 0);
    // -5 is stored as 0xFFFFFFFB and must come back signed. Slot 1 is left at 0 and has no name in
    // this message, so the expected line goes straight on to rc.
    cb.u.data_32.extra_uint32[0] = (orv_uint32_t)-5;
    cb.u.data_32.extra_uint32[2] = ORV_E_INVAL;
    cb.u.data_32.extra_uint32[3] = 0;
    orv_sam_trace_record_t tagged = sam(5, 144);
    tagged.u.data_string.string[0] = 3;
    memcpy(tagged.u.data_string.string + 1, "abc", 3);
    orv_sam_trace_record_t ascii = tagged;
    // Differs from tagged in the tag byte alone, so the different output of the two lines can come
    // only from that byte.
    ascii.u.data_string.string[0] = 5;
    orv_sam_trace_record_t plain = sam(5, 144);
    memcpy(plain.u.data_string.string, "0123456789abcdef0123456789abcdef", 32);
    orv_sam_trace_record_t empty = sam(6, 76);
    empty.u.binary.extra_uint32_1 = 0x10;
    orv_sam_trace_record_t exc = sam(7, 0);
    memcpy(exc.u.exception.file, "orv_sam_report_e", 16);
    exc.u.exception.line = 321;
    exc.u.exception.error = 2;
    exc.u.exception.rollback_state = 3;
    exc.u.exception.rc = ORV_E_INVAL;
    // A message number without a name costs one line of output and one message in err.txt; the
    // records around it still decode and the exit status stays 0.
    orv_sam_trace_record_t unknown = sam(2, 156);
    unknown.u.data_64 = {1, 2, 3, 4};
    write_trace("t.bin", {record_of(launch), record_of(start), record_of(cb), record_of(tagged), record_of(ascii),
                          record_of(plain), record_of(empty), record_of(exc), record_of(unknown)});
    run_result r = run({"-e", "err.txt", "t.bin"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> t = texts(r.out);
    ASSERT_EQ(t.size(), 9u) << r.out;
    EXPECT_EQ(t[0], "seq_no=77: SAM__DAG_LIST_MCN__LAUNCH, offset=4096, "
                    "length=512, dag_type=RAID1_MIRRORED_WRITE, "
                    "stripe_id=9");
    EXPECT_EQ(t[1], "seq_no=77: SAM__AGG_MCN__START, "
                    "obj_id=I-xD0200000000000001-xG00000008-xU0000000000000009, "
                    "raid_op=0xabc");
    EXPECT_EQ(t[2], "seq_no=77: SAM__AGG_CB, delta_capacity=-5, rc=0x7 (Invalid "
                    "argument), result=0");
    /* a leading tag byte makes the text a tagged string (3: UTF-32, 5: ASCII) */
    EXPECT_EQ(t[3].rfind("seq_no=77: SAM__ASC_FIND, dev_id=(unicode: ", 0), 0u) << t[3];
    EXPECT_EQ(t[4], "seq_no=77: SAM__ASC_FIND, dev_id=abc");
    EXPECT_EQ(t[5], "seq_no=77: SAM__ASC_FIND, dev_id=0123456789abcdef0123456789abcdef");
    EXPECT_EQ(t[6], "seq_no=77: SAM__RAID_XOR, dag=0x10, node=0x0, map_index=0, length=0");
    EXPECT_EQ(t[7], "sam_error: filename=orv_sam_report_e line=321 rollback=3 "
                    "error=2 rc=0x7 (Invalid argument)");
    EXPECT_EQ(t[8], "seq_no=77: unknown");
    /* labels; a context id of 0 shows the pid */
    std::vector<std::string> cbs = lines_with(r.out, "] SAM: event 0x00000000000004d2 ");
    // Only cb was built with a context id of 0, so just one event line may carry 0x4d2, which is
    // the pid 1234.
    EXPECT_EQ(cbs.size(), 1u) << r.out;
    EXPECT_EQ(lines_with(r.out, "] SAM: data ").size(), 1u) << r.out;
    EXPECT_EQ(lines_with(r.out, "] SAM: exception ").size(), 1u) << r.out;
    EXPECT_EQ(count(r.out, "<<<end of data record>>>\n"), 1u) << r.out;
    EXPECT_EQ(count(read_text("err.txt"), "unknown trace type 156"), 1u) << read_text("err.txt");
}

/* Messages with the kind and values their writers give them: a read
 * command's two populate records, a write's first, and a RAID 5 stripe
 * unit's creation. Each value prints under its own name. */
TEST_F(LogsiftSam, MessagesNameTheValuesTheirWritersPass)
{
    orv_sam_trace_record_t read1 = sam(2, ORV_SAM_TRACE_MSG_SAM__POPULATE_READ_CMD1);
    read1.u.data_64 = {65536, 4096, 0x2, 0}; /* starting byte, length, options */
    orv_sam_trace_record_t read2 = sam(2, ORV_SAM_TRACE_MSG_SAM__POPULATE_READ_CMD2);
    read2.u.data_64 = {7, 3, 1, 0}; /* cluster tag, size, sequence number */
    orv_sam_trace_record_t write1 = sam(2, ORV_SAM_TRACE_MSG_SAM__POPULATE_WRITE_CMD1);
    write1.u.data_64 = {0x5000, 2, 0, 0}; /* node, component */
    orv_sam_trace_record_t unit = sam(3, ORV_SAM_TRACE_MSG_SAM__RAID_RAID5_STRIPE_CREATE);
    // The second value, 0, has no name in this message, so su->length must take the third one,
    // 4096.
    unit.u.data_mix = {8192, 0, 4096, 5, 2, 1}; /* offset; length, stripe, component, unit number */
    write_trace("t.bin", {record_of(read1), record_of(read2), record_of(write1), record_of(unit)});
    run_result r = run({"-e", "err.txt", "t.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(texts(r.out), (std::vector<std::string>{
                                "seq_no=77: SAM__POPULATE_READ_CMD1, starting_byte=65536, length=4096, options=0x2",
                                "seq_no=77: SAM__POPULATE_READ_CMD2, cluster_tag_id=7, cluster_size=3, "
                                "cluster_seqnum=1",
                                "seq_no=77: SAM__POPULATE_WRITE_CMD1, node=0x5000, map_index=2",
                                "seq_no=77: SAM__RAID_RAID5_STRIPE_CREATE, su->start_address=8192, "
                                "su->length=4096, stripe_index=5, stripe_unit_index=2, current_vsn=1",
                            }))
        << r.out;
    EXPECT_EQ(read_text("err.txt"), "");
}

// The payload follows the 80-byte record, so this one takes 80 + 40 = 120 bytes. Another record
// comes right behind it: if framing left out the payload, the next header would be looked for
// among the payload's bytes.
TEST_F(LogsiftSam, BinaryPayloadIsDumped)
{
    orv_sam_trace_record_t b = sam(6, 76);
    b.u.binary.len = 40;
    bytes rec = record_of(b);
    for (int i = 0; i < 40; i++)
        rec.push_back((orv_uint8_t)(0x41 + i % 26));
    write_trace("t.bin", {rec, record_of(sam(2, 20))});
    run_result r = run({"-e", "err.txt", "t.bin"});
    EXPECT_EQ(r.status, 0);
    /* 32 bytes a row: two rows, then the marker, then the next record */
    size_t at = r.out.find("SAM__RAID_XOR");
    ASSERT_NE(at, std::string::npos) << r.out;
    size_t end = r.out.find("<<<end of data record>>>\n", at);
    ASSERT_NE(end, std::string::npos) << r.out;
    std::string dump = r.out.substr(r.out.find('\n', at) + 1, end - r.out.find('\n', at) - 1);
    EXPECT_EQ(count(dump, "\n"), 2u) << dump;
    EXPECT_NE(dump.find("<00> 4142434445464748 494a4b4c4d4e4f50 "), std::string::npos) << dump;
    EXPECT_EQ(texts(r.out).size(), 2u) << r.out;
}

/* Every kind, and every value format by message, each slot a value of
 * its own. */
std::vector<bytes> every_kind()
{
    std::vector<bytes> v;
    auto filled = [](orv_uint32_t kind, orv_uint32_t msg) {
        orv_sam_trace_record_t r = sam(kind, msg);
        // Bytes 0, 8, 16, 24 and 32 get 1 to 5 and the rest stay 0. On a little-endian machine a
        // 64-bit slot then reads as its own position, so a 3 in the output came from the third
        // slot.
        for (int i = 0; i < 40; i++)
            r.u.bytes[i] = (orv_uint8_t)(i % 8 == 0 ? 1 + i / 8 : 0);
        return r;
    };
    // Pairs of kind and message: the kind picks the layout, the message the names and formats. A
    // new format needs a pair here to reach the golden file and the bounds test.
    const orv_uint32_t mixes[][2] = {
        {1, 9},  {1, 144}, {2, 20}, {2, 74}, {2, 89}, {2, 18}, {3, 60}, {3, 140}, {4, 140}, {4, 24},
        {4, 23}, {4, 10},  {4, 19}, {4, 74}, {4, 1},  {4, 16}, {3, 8},  {2, 131}, {4, 136},
    };
    for (const auto &m : mixes)
        v.push_back(record_of(filled(m[0], m[1])));
    orv_sam_trace_record_t text = sam(5, 144);
    memcpy(text.u.data_string.string, "stripe", 6);
    v.push_back(record_of(text));
    orv_sam_trace_record_t bin = filled(6, 141);
    bin.u.binary.len = 70;
    bytes b = record_of(bin);
    for (int i = 0; i < 70; i++)
        b.push_back((orv_uint8_t)(0x20 + i));
    v.push_back(b);
    // The exception goes last, which leaves the payload record second from the end, where
    // EveryPrinterStaysInsideItsRecord picks it by index. Add new records ahead of those two.
    orv_sam_trace_record_t exc = sam(7, 0);
    memcpy(exc.u.exception.file, "orv_sam.cc", 10);
    exc.u.exception.line = 12;
    exc.u.exception.rc = 0;
    v.push_back(record_of(exc));
    return v;
}

TEST_F(LogsiftSam, EveryKindMatchesTheGoldenFile)
{
    bytes file = write_trace("t.bin", every_kind());
    run_result r = run({"-e", "err.txt", "t.bin"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = record_lines(r.out);
    /* the payload's rows and its marker follow its line */
    size_t at = r.out.find("SAM__RAID5_STRIPE_CREATE_RVP");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::string tail = r.out.substr(r.out.find('\n', at) + 1);
    // 70 payload bytes give rows of 32, 32 and 6, and the marker is the fourth line. Another
    // payload length in every_kind() may need another count here.
    for (size_t i = 0; i < 4; i++) {
        lines.push_back(tail.substr(0, tail.find('\n')));
        tail = tail.substr(tail.find('\n') + 1);
    }
    expect_golden("orv_logsift_sam_golden.txt", "sam_layouts", lines, file);
    EXPECT_EQ(read_text("err.txt"), "");
}

TEST(LogsiftSamHooks, SizesAndValidation)
{
    orv_logsift_event_handler_t h{};
    ASSERT_EQ(orv_logsift_lib_sam_register(&h), ORV_OK);
    EXPECT_EQ(h.min(0), 80u);
    // A size of 0 means that the record can't be framed. Kind 6 adds len to 80: 1048496 + 80 is
    // exactly 1048576 and still allowed, one more is not, and 0xFFFFFFF0 + 80 would wrap to 64.
    // Kind 2 ignores len. Validation looks at the module and the kind and not at len, so an
    // oversized record still passes it.
    struct {
        orv_uint32_t kind, len, module;
        orv_uint32_t size;
        bool valid;
    } cases[] = {
        {6, 0, 40, 80, true},          {6, 100, 40, 180, true}, {6, 1048496, 40, 1048576, true},
        {6, 1048497, 40, 0, true},     /* past 1 MiB: framed as nothing */
        {6, 0xFFFFFFF0u, 40, 0, true}, /* would wrap 32 bits */
        {2, 100, 40, 80, true},        {2, 0, 41, 80, false},   {0, 0, 40, 80, false},
        {8, 0, 40, 80, false},         {7, 0, 40, 80, true},
    };
    for (const auto &c : cases) {
        orv_sam_trace_record_t r = sam(c.kind, 1, 1, c.module);
        r.u.binary.len = c.len;
        EXPECT_EQ(h.size(&r, 80), c.size) << c.kind << " " << c.len;
        EXPECT_EQ(h.validate(&r, 80), c.valid ? ORV_TRUE : ORV_FALSE) << c.kind << " " << c.module;
    }
    EXPECT_STREQ(orv_logsift_sam_msgs[155].name, "SAM__RAIDN_VERIFY_PARITY_COMPARE");
    EXPECT_STREQ(orv_logsift_sam_msgs[136].slots[0], "SU0 start_address");
    EXPECT_EQ(orv_logsift_sam_msgs[136].slots[1], nullptr);
}

/* Each record alone in a buffer of its size, so that a read past it
 * faults (a data record's count cut to what was framed as well). */
TEST(LogsiftSamBounds, EveryPrinterStaysInsideItsRecord)
{
    orv_logsift_event_handler_t h{};
    ASSERT_EQ(orv_logsift_lib_sam_register(&h), ORV_OK);
    ASSERT_EQ(orv_logsift_printf_init("/dev/null", nullptr, ORV_FALSE), ORV_OK);
    std::vector<bytes> recs = every_kind();
    // Copies the payload record, second from the end in every_kind(). The standard lets push_back
    // take an element of the same vector, even when the storage moves.
    recs.push_back(recs[recs.size() - 2]);
    // Byte 40 is the low byte of len, so 70 becomes 200 while the buffer still ends after 80 + 70
    // = 150 bytes.
    recs.back()[40] = 200; /* says 200 bytes of payload, framed with 70 */
    decode_each_alone(h, recs);
    orv_logsift_printf_shutdown();
}

} // namespace orv_logsift_sam_test
