/* The storage-transport decoder (ips): PDU headers from the transport's
 * own header writer and from a login to the loopback storage device, SCSI
 * command and flow records built field by field, through logsift run as a
 * process. */
#include <arpa/inet.h>
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_trace.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_login.h"
#include "ips/orv_ips_trace.h"
#include "ips/orv_ips_txt.h"
#include "net/orv_net_addr.h"
#include "sim/realm/osd/orv_sim_osd_proc.h"
#include "tests/utils/trace/orv_logsift_test_util.h"
#include "utils/trace/orv_logsift.h"
#include "utils/trace/orv_logsift_ips.h"


// Exercises the ips decoder through direct calls to its header printer, through the hooks that
// registration fills in, and through logsift run as a process. data_rec wraps the 48-byte header
// from scsi_cmd into a trace record, which the tests hand to the hooks or to write_trace. bodies
// then strips time and context id from the printed lines, so that they compare as plain text. The
// LogsiftIpsWriter tests take their records from the transport's own writer instead, so their
// fixture initialises the transport first and turns tracing off before shutting it down.
orv_status_t orv_logsift_lib_ips_register(orv_logsift_event_handler_t *h);

namespace orv_logsift_ips_test {

using namespace orv_test_logsift;

using hdr48 = std::array<orv_uint8_t, 48>;

void put32(orv_uint8_t *p, orv_uint32_t v) { orv_ips_put32(p, v); }

/* A data record of kind with captured bytes of header (count of them). */
bytes data_rec(orv_uint32_t kind, const orv_uint8_t *header, orv_uint32_t captured, orv_uint32_t magic = 0xCAFE,
               orv_uint64_t cycles = 4800001000ull)
{
    // The fixed part is 32 bytes with captured_length at offset 28, which later tests overwrite in
    // place. The header bytes follow directly, so 48 captured bytes make a record of 80.
    orv_ips_trace_data_rec_t d = {};
    d.code = ORV_IPS_TRACE_EVENT(10, 9, kind);
    d.magic = magic;
    d.cycles = cycles;
    d.ctxid = 0x1234;
    // Stays 48 however little was captured: a record with captured at 20 describes a header of
    // which 28 bytes were left out.
    d.length = 48;
    d.captured_length = captured;
    bytes b = record_of(d);
    // Reads captured bytes from header, so the count must not exceed the array behind it; the
    // callers pass 48 or 20 of an hdr48.
    b.insert(b.end(), header, header + captured);
    return b;
}

// Fields sit at their header offsets: length at 4, the low lun word at 12, itt at 16, edtl at 20,
// cmd_rn at 24, exp_stat_rn at 28. The values all differ, so a field read from the wrong offset
// shows in the text.
hdr48 scsi_cmd(orv_uint8_t flags)
{
    hdr48 h = {};
    h[0] = 0x01;
    h[1] = flags;
    put32(&h[4], 512);
    put32(&h[8], 0);
    put32(&h[12], 3); /* lun 3 */
    put32(&h[16], 77);
    put32(&h[20], 4096);
    put32(&h[24], 5);
    put32(&h[28], 6);
    return h;
}

/* Captures the header printer's line for count bytes of h. */
std::string printed(const orv_uint8_t *h, orv_uint32_t count)
{
    testing::internal::CaptureStdout();
    orv_logsift_ips_print_header(h, count);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// 0x20 alone prints READ, so in 0x30 the other bit, 0x10, is WRITE. 0x03 has two bits set yet
// prints three names, so at least two of those names share a bit. Without flags the brackets stay,
// empty.
TEST(LogsiftIpsHeader, FlagsUnknownOpcodeAndShortCaptures)
{
    struct {
        orv_uint8_t flags;
        const char *text;
    } cases[] = {
        {0x30, "SCSI CMD [opcode=1] [WRITE|READ] [flags=48] "},
        {0x03, "SCSI CMD [opcode=1] [SIMPLE|ORDERED|HEAD] [flags=3] "},
        {0x00, "SCSI CMD [opcode=1] [] [flags=0] "},
    };
    for (const auto &c : cases) {
        hdr48 h = scsi_cmd(c.flags);
        EXPECT_EQ(printed(h.data(), 48), std::string(c.text) + "length=512 itt=77 cmd_rn=5, exp_stat_rn=6 "
                                                              "edtl=4096, lun=3 \n");
    }
    hdr48 bad = {};
    /* the error (here on the same stream) and an empty rest of line */
    bad[0] = 200;
    EXPECT_EQ(printed(bad.data(), 48), "<UNKNOWN> [opcode=200] \n");
    bad[0] = 7;
    EXPECT_EQ(printed(bad.data(), 48), "<UNKNOWN> [opcode=7] \n");
    /* fewer than 48 bytes: only what lies inside them, and how many */
    hdr48 h = scsi_cmd(0x20);
    EXPECT_EQ(printed(h.data(), 0), "(truncated header, 0 bytes)\n");
    EXPECT_EQ(printed(h.data(), 1), "SCSI CMD [opcode=1] (truncated header, 1 bytes)\n");
    EXPECT_EQ(printed(h.data(), 8), "SCSI CMD [opcode=1] [READ] [flags=32] length=512 (truncated header, 8 bytes)\n");
    // At 31 bytes itt, edtl and cmd_rn lie inside the capture, yet the text equals that for 8
    // bytes: the fields after the length are not printed one by one as they fit, and exp_stat_rn
    // at 28 to 31 is a byte short.
    EXPECT_EQ(printed(h.data(), 31), "SCSI CMD [opcode=1] [READ] [flags=32] length=512 (truncated header, 31 bytes)\n");
    /* every opcode and every short count stays inside the bytes given */
    for (int op = 0; op < 256; op++) {
        for (orv_uint32_t n = 0; n <= 48; n++) {
            // A vector of exactly n bytes ends where the capture ends, so a memory checker can see
            // a read past it, which a 48-byte array would hide.
            std::vector<orv_uint8_t> only(n, 0xFF);
            // An empty capture has no first byte to set, so the opcode makes no difference when n
            // is 0.
            if (n > 0)
                only[0] = (orv_uint8_t)op;
            testing::internal::CaptureStdout();
            orv_logsift_ips_print_header(only.data(), n);
            std::string out = testing::internal::GetCapturedStdout();
            // back() on an empty string is undefined, so this check must end the test first.
            ASSERT_FALSE(out.empty());
            ASSERT_EQ(out.back(), '\n');
        }
    }
}

TEST(LogsiftIpsHooks, SizesValidationAndSummaries)
{
    orv_logsift_event_handler_t h = {};
    ASSERT_EQ(orv_logsift_lib_ips_register(&h), ORV_OK);
    EXPECT_EQ(h.event_type, (orv_uint32_t)ORV_TRACE_CODE_IPS_CLIENT);
    // min is asked with an event code alone, before there is a record. The 32 is a data record's
    // fixed part with nothing captured.
    EXPECT_EQ(h.min(5), 64u);
    EXPECT_EQ(h.min(0x0A090007), 144u);
    EXPECT_EQ(h.min(1), 32u);
    hdr48 hd = scsi_cmd(0);
    bytes d = data_rec(0, hd.data(), 48);
    EXPECT_EQ(h.size(d.data(), 80), 80u);
    EXPECT_EQ(h.validate(d.data(), 80), ORV_TRUE);
    // Kind 1 is itself valid, so the magic is what gets this record refused.
    bytes wrong = data_rec(1, hd.data(), 48, 0xBEEF);
    EXPECT_EQ(h.validate(wrong.data(), 80), ORV_FALSE);
    // 131072 is the largest capture accepted: one more makes size return 0, while the limit gives
    // 131104. Both calls pass 32 as the byte count, so size works from the fixed part and can
    // answer more than it was given.
    orv_uint32_t big = 131073, max = 131072;
    memcpy(d.data() + 28, &big, 4);
    EXPECT_EQ(h.size(d.data(), 32), 0u);
    memcpy(d.data() + 28, &max, 4);
    EXPECT_EQ(h.size(d.data(), 32), 131072u + 32);
    // The code is the record's first word, so four bytes at offset 0 change its kind. summary
    // still describes the same bytes as ips data after validate has refused them.
    orv_uint32_t kind4 = ORV_IPS_TRACE_EVENT(10, 9, 4);
    memcpy(d.data(), &kind4, 4);
    EXPECT_EQ(h.validate(d.data(), 80), ORV_FALSE);
    orv_logsift_summary_t sum = {};
    ASSERT_EQ(h.summary(&sum, d.data(), 80), ORV_OK);
    EXPECT_STREQ(sum.description, "ips data");
    // For kind 9 detailed hands the whole code word back as its status, so the caller sees which
    // code it was.
    orv_uint32_t kind9 = ORV_IPS_TRACE_EVENT(10, 9, 9);
    memcpy(d.data(), &kind9, 4);
    EXPECT_EQ(h.detailed(d.data(), 80), (orv_status_t)kind9);
}

/* The text after "IPS: ", with the record's context id cut out. */
std::vector<std::string> bodies(const std::string &out)
{
    std::vector<std::string> lines;
    for (std::string line : lines_with(out, "] IPS: ")) {
        // 7 is the length of the searched label, so the time stamp and the module name are dropped
        // together.
        line = line.substr(line.find("] IPS: ") + 7);
        // The first blank followed by 0x starts the context id; later values such as arg1=0x0
        // follow an equals sign and do not match. Searching on from ctx + 1 finds the blank behind
        // the id, so "flow 0x1234 [sid=9" becomes "flow|[sid=9". A line without an id is kept
        // whole.
        size_t ctx = line.find(" 0x");
        if (ctx != std::string::npos)
            line = line.substr(0, ctx) + "|" + line.substr(line.find(' ', ctx + 1) + 1);
        lines.push_back(line);
    }
    return lines;
}

class LogsiftIps : public Logsift {};

TEST_F(LogsiftIps, DataScsiAndFlowRecords)
{
    hdr48 cmd = scsi_cmd(0x30);
    orv_ips_trace_scsi_cmd_rec_t scsi = {};
    scsi.hdr = header(ORV_TRACE_CODE_IPS_CLIENT, 9, ORV_IPS_TRACE_SCSI_CMD_OUT, 101);
    scsi.addr.type = ORV_NET_ADDR_TYPE_IPV4;
    scsi.addr.u.ipv4.addr = __builtin_bswap32(0x7F000001);
    scsi.addr.u.ipv4.port = __builtin_bswap16(3260);
    const orv_uint8_t tag[4] = {0, 0, 1, 0};
    memcpy(&scsi.itt, tag, 4);
    orv_ips_trace_flow_rec_t unknown = {};
    unknown.hdr = header(ORV_TRACE_CODE_IPS_CLIENT, 9, ORV_IPS_TRACE_FLOW, 102);
    // The decoder has no name for code 3: the line says Unknown and an error goes to err.txt. With
    // cmd_common_exists set the record also prints a flow info line, so six records give seven
    // lines.
    unknown.code = 3;
    unknown.sid = 9;
    unknown.cmd_common_exists = 1;
    unknown.cmd_common.opcode = 0x43;
    unknown.cmd_common.itt = 77;
    unknown.cmd_common.cmd_rn = 1;
    unknown.cmd_common.max_cmd_rn = 5;
    unknown.line = 88;
    orv_ips_trace_flow_rec_t send = {};
    send.hdr = header(ORV_TRACE_CODE_IPS_CLIENT, 9, ORV_IPS_TRACE_FLOW, 103);
    send.code = ORV_IPS_TRACE_FLOW__TX_SCHED_SEND;
    send.sid = 9;
    send.line = 12;
    send.session_cmd_rn = 10;
    send.session_exp_stat_rn = 11;
    send.session_exp_cmd_rn = 12;
    send.session_max_cmd_rn = 13;
    send.pending = 2;
    // The text shows 0xabc: the upper part of the pointer is not printed.
    send.data_queue_head = (void *)0x1000000abcull;
    orv_ips_trace_flow_rec_t plain = send;
    // Shares all other fields with send, yet nothing follows its context id: the code decides
    // whether the counters are printed.
    plain.code = ORV_IPS_TRACE_FLOW__READ_COMMON_PTR;
    /* 3 s later at the dump header's 2.4 GHz */
    bytes short_rec = data_rec(1, cmd.data(), 20, 0xCAFE, 4800001000ull + 7200000000ull);
    write_trace("t.bin", {data_rec(0, cmd.data(), 48), short_rec, record_of(scsi), record_of(unknown),
                          record_of(send), record_of(plain)});
    run_result r = run({"-e", "err.txt", "t.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(bodies(r.out),
              (std::vector<std::string>{
                  "IPS_HEADER_OUT|SCSI CMD [opcode=1] [WRITE|READ] [flags=48] length=512 itt=77 cmd_rn=5, "
                  "exp_stat_rn=6 edtl=4096, lun=3 ",
                  "IPS_HEADER_IN|SCSI CMD [opcode=1] [WRITE|READ] [flags=48] length=512 (truncated header, 20 bytes)",
                  "SCSI_CMD_OUT|[127.0.0.1:3260 256]",
                  "flow|[cmd=(9:77) Unknown status=0x0 (Success) line=88 arg1=0x0 arg2=0x0] opcode LOGIN RSP",
                  "flow info|[cmd_rn=1 exp_stat_rn=0 stat_rn=0 exp_cmd_rn=0 max_cmd_rn=5 status=0]",
                  "flow|[sid=9 ORV_IPS_TRACE_FLOW__TX_SCHED_SEND line=12 s_cmd_rn=10 s_exp_stat_rn=11 "
                  "s_max_cmd_rn=13 s_exp_cmd_rn=12 pending=2 flow_ctrl_q_head=0x0 imm_q_head=0x0 "
                  "data_q_head=0xabc]",
                  "flow|",
              }))
        << r.out;
    /* the data record's time: its cycles through the dump header */
    std::vector<std::string> heads = lines_with(r.out, "] IPS: IPS_HEADER_");
    // Both lines are indexed below, so a missing one has to end the test here.
    ASSERT_EQ(heads.size(), 2u);
    unsigned long s0 = 0, n0 = 0, s1 = 0, n1 = 0;
    ASSERT_EQ(sscanf(heads[0].c_str(), "[%lu:%lu]", &s0, &n0), 2);
    ASSERT_EQ(sscanf(heads[1].c_str(), "[%lu:%lu]", &s1, &n1), 2);
    // Seconds and nanoseconds are joined before subtracting, because the fraction may wrap into
    // the next second. Taking the difference keeps the dump's start time out of the check.
    EXPECT_EQ((s1 * 1000000000 + n1) - (s0 * 1000000000 + n0), 3000000000u) << r.out;
    std::string err = read_text("err.txt");
    EXPECT_EQ(count(err, "unknown code 3\n"), 1u) << err;
}

TEST_F(LogsiftIps, WrongMagicAndOversizedCaptureAreRefused)
{
    hdr48 cmd = scsi_cmd(0);
    bytes big = data_rec(0, cmd.data(), 48);
    // One over the limit, while the record really holds 48 captured bytes.
    orv_uint32_t huge = 131073;
    memcpy(big.data() + 28, &huge, 4);
    write_trace("t.bin", {data_rec(1, cmd.data(), 48), data_rec(0, cmd.data(), 48, 0xBEEF), big});
    run_result r = run({"-e", "err.txt", "t.bin"});
    EXPECT_EQ(bodies(r.out).size(), 1u) << r.out;
    // The valid record is of kind 1 and both refused ones of kind 0, so the names IN and OUT tell
    // which of them was printed.
    EXPECT_EQ(count(r.out, "IPS: IPS_HEADER_IN "), 1u) << r.out;
    EXPECT_EQ(count(r.out, "IPS: IPS_HEADER_OUT "), 0u) << r.out;
}

class LogsiftIpsWriter : public Logsift {
protected:
    void SetUp() override
    {
        Logsift::SetUp();
        ASSERT_EQ(orv_ips_init(), ORV_OK);
    }
    void TearDown() override
    {
        // A test can end with tracing still on, as the next one does, or leave early at an
        // assertion, so it is switched off here while the transport is still up.
        orv_trace_module_disable_external(&orv_ips_trace_ctrl);
        orv_ips_shutdown();
        Logsift::TearDown();
    }
};

TEST_F(LogsiftIpsWriter, LoginHeadersShowTheirSessionIds)
{
    begin_trace("t.bin");
    orv_trace_set_t bits = {};
    bits.words[0] = ORV_IPS_TRACE_BIT_HEADER;
    orv_trace_module_maybe_activate(&orv_ips_trace_ctrl, kTraceId, &bits);
    // Ends the test at once if the header bit did not take, rather than at absent lines later.
    ASSERT_TRUE(orv_ips_trace_on(ORV_IPS_TRACE_BIT_HEADER));
    // req leaves bytes 14 and 15 at zero, hence its tsid=0, while rsp fills them. Ids print in
    // decimal: 0x1234 as 4660 and 0x4321 as 17185. Bytes 2 and 3 give version=1:0.
    hdr48 req = {}, rsp = {};
    req[0] = 0x03;
    req[2] = 1;
    req[3] = 0;
    put32(&req[4], 100);
    orv_ips_put16(&req[8], 1);       /* cid */
    orv_ips_put16(&req[12], 0x1234); /* isid */
    put32(&req[16], 5);
    put32(&req[24], 1);
    rsp[0] = 0x43;
    rsp[2] = 1;
    put32(&rsp[4], 60);
    orv_ips_put16(&rsp[12], 0x1234);
    orv_ips_put16(&rsp[14], 0x4321); /* tsid */
    put32(&rsp[16], 5);
    put32(&rsp[24], 1);
    put32(&rsp[28], 2);
    put32(&rsp[32], 9);
    // The second argument is the direction: ORV_FALSE prints as IPS_HEADER_OUT, ORV_TRUE as
    // IPS_HEADER_IN.
    _orv_ips_trace_header_core(req.data(), ORV_FALSE);
    _orv_ips_trace_header_core(rsp.data(), ORV_TRUE);
    end_trace("t.bin");
    run_result r = run({"t.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(bodies(r.out), (std::vector<std::string>{
                                 "IPS_HEADER_OUT|LOGIN CMD [opcode=3] length=100 itt=5, init_cmd_rn=1 "
                                 "version=1:0, cid=1, isid=4660 tsid=0 ",
                                 "IPS_HEADER_IN|LOGIN RSP [opcode=67] length=60 itt=5, init_stat_rn=1, "
                                 "exp_cmd_rn=2, max_cmd_rn=9 version=1:0, isid=4660, tsid=17185, status=0 ",
                             }))
        << r.out;
}

/* A real login to the loopback storage device and its logout: the
 * transport's own header writer traces the LOGIN CMD it sends and the
 * LOGIN RSP it reads, with the session's ISID and the device's TSID. */
TEST_F(LogsiftIpsWriter, ALoginToTheLoopbackDeviceShowsItsHeaders)
{
    orv_sim_osd_proc dev;
    ASSERT_TRUE(dev.start(ORV_SIM_OSD_PROGRAM));
    ASSERT_EQ(orv_ips_txt_install_default_handlers(), ORV_OK);
    begin_trace("login.bin");
    orv_trace_set_t bits = {};
    bits.words[0] = ORV_IPS_TRACE_BIT_HEADER;
    orv_trace_module_maybe_activate(&orv_ips_trace_ctrl, kTraceId, &bits);
    orv_net_addr_t a;
    memset(&a, 0, sizeof(a));
    a.type = ORV_NET_ADDR_TYPE_IPV4;
    a.u.ipv4.addr = htonl(INADDR_LOOPBACK);
    // The port is asked of the running device, so the start above must have succeeded.
    orv_net_addr_set_port_host_order(&a, dev.port());
    orv_ips_txt_param_holder_t mine = {0, nullptr}, theirs = {0, nullptr};
    orv_ips_session_id_t sid = 0;
    // Starts at a value other than ORV_OK, so the check below proves that the login stored its
    // status.
    orv_status_t login_status = 1;
    ASSERT_EQ(orv_ips_cmd_login_netaddr(&a, nullptr, &mine, nullptr, nullptr, nullptr, &sid, &login_status, &theirs),
              ORV_OK);
    EXPECT_EQ(login_status, ORV_OK);
    orv_ips_txt_param_holder_destroy(&theirs);
    // Runs while tracing is still on, because the last two checks look for the logout's headers in
    // the same trace.
    EXPECT_EQ(orv_ips_cmd_logout(sid, nullptr, nullptr, nullptr), ORV_OK);
    orv_trace_module_disable_external(&orv_ips_trace_ctrl);
    end_trace("login.bin");
    EXPECT_EQ(dev.stop(), 0);

    run_result r = run({"login.bin"});
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::string> lines = bodies(r.out);
    // Returns the first line that starts with head, or an empty string. rfind with position 0
    // compares at the start of the line and nowhere else.
    auto find = [&](const char *head) {
        for (const std::string &l : lines)
            if (l.rfind(head, 0) == 0)
                return l;
        return std::string();
    };
    std::string out = find("IPS_HEADER_OUT|LOGIN CMD [opcode=3] "), in = find("IPS_HEADER_IN|LOGIN RSP [opcode=67] ");
    ASSERT_FALSE(out.empty()) << r.out;
    ASSERT_FALSE(in.empty()) << r.out;
    /* the request names the session's ISID and no TSID yet; the answer
     * both, the TSID the device's own */
    char isid[32];
    // The session id carries the ISID in its low 16 bits.
    snprintf(isid, sizeof(isid), "isid=%u", (unsigned)(sid & 0xFFFF));
    EXPECT_NE(out.find(isid), std::string::npos) << out << " " << isid;
    EXPECT_NE(out.find(" tsid=0 "), std::string::npos) << out;
    EXPECT_NE(in.find(isid), std::string::npos) << in;
    EXPECT_EQ(in.find(", tsid=0,"), std::string::npos) << in;
    // Needed beside the check above, which a line with no tsid at all would pass too.
    EXPECT_NE(in.find(", tsid="), std::string::npos) << in;
    EXPECT_NE(in.find(", status=0 "), std::string::npos) << in;
    /* the logout and its answer follow */
    EXPECT_FALSE(find("IPS_HEADER_OUT|LOGOUT C [opcode=8] ").empty()) << r.out;
    // An answer's opcode is its request's plus 64: 3 gives 67 and 8 gives 72.
    EXPECT_FALSE(find("IPS_HEADER_IN|LOGOUT R [opcode=72] ").empty()) << r.out;
}

} // namespace orv_logsift_ips_test
