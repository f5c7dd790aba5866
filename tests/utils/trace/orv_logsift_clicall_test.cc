/* The client-call decoder (clicall) and its event names, with records made
 * by the generic client layer's own record fillers, through logsift run as
 * a process. */
#include <string.h>

#include "common/orv_error.h"
#include "gen_cli/orv_gen_cli_trace.h"
#include "tests/utils/trace/orv_logsift_test_util.h"
#include "utils/trace/orv_logsift.h"
#include "utils/trace/orv_logsift_clicall.h"


// The client-call decoder is tested at three levels: its name table by direct lookups, its handler
// hooks on single records in this process, and whole traces through logsift. Records come from the
// client layer's own fill functions; stamped then gives them a fixed header, so the printed text
// can be compared exactly. bodies reduces logsift's output to the part this decoder writes. The
// registration function declared here gives the hook tests a filled handler without loading the
// registry.
orv_status_t orv_logsift_lib_clicall_register(orv_logsift_event_handler_t *h);

namespace orv_logsift_clicall_test {

using namespace orv_test_logsift;

/* A filled record with the test's header time and context. */
template <typename T> bytes stamped(T r, orv_uint32_t secs)
{
    // Saved first, because the next line replaces the whole header, event code included.
    orv_uint32_t code = r.hdr.event_code;
    // The event code is split into its top 8, middle 8 and low 16 bits and put together again by
    // header, so only the remaining header fields change.
    r.hdr = header(code >> 24, (code >> 16) & 0xFF, code & 0xFFFF, secs);
    return record_of(r);
}

bytes simple(orv_uint32_t code, orv_uint32_t event, orv_uint64_t op, orv_status_t status, int line,
             orv_uint32_t secs = 100)
{
    orv_trace_clicall_tracerec_simple_t r;
    // code selects the kind of record, while event is the client-call event whose name is printed.
    // op stands for a pointer; 0 becomes null, which the decoder leaves out of its line.
    orv_gen_cli_trace_fill_simple(&r, code, event, (const void *)(uintptr_t)op, status, line);
    return stamped(r, secs);
}

/* The text after "CLICALL: ", with the record's context id cut out. */
std::vector<std::string> bodies(const std::string &out)
{
    std::vector<std::string> lines;
    for (std::string line : lines_with(out, "] CLICALL: ")) {
        // 11 is the length of the searched text, "] CLICALL: ".
        line = line.substr(line.find("] CLICALL: ") + 11);
        size_t ctx = line.find(" 0x0000000000001234 ");
        // The context id and its two spaces, 20 characters, become a single bar that shows where
        // the id stood. A line without it is kept as it is.
        if (ctx != std::string::npos)
            line = line.substr(0, ctx) + "|" + line.substr(ctx + 20);
        lines.push_back(line);
    }
    return lines;
}

TEST(LogsiftClicallNames, TableAndLookups)
{
    // Strictly ascending order also rules out a code that is listed twice.
    const orv_uint32_t *s = orv_logsift_clicall_codes_sorted;
    for (orv_uint32_t i = 1; i < ORV_LOGSIFT_CLICALL_CODES; i++)
        ASSERT_LT(s[i - 1], s[i]) << i;
    /* the sorted table finds every listed pair, and only those */
    for (const orv_logsift_clicall_name_t &e : orv_logsift_clicall_names_listed)
        ASSERT_STREQ(orv_logsift_clicall_name_lookup(e.code), e.name) << e.code;
    // The call number is in the bits above 16 and the step in the low bits. For call 1, 0x10a19 is
    // the last step and 0x10a1a is one past it; 0x0a00 has a valid step but call number 0, so it
    // has no name.
    struct {
        orv_uint32_t code;
        const char *name;
    } cases[] = {
        {0x10a00, "ORV_TRACE_DHCP_RELEASE_ADDR_CLI_ENTER_TEMPLATE"},
        {0x10a04, "ORV_TRACE_DHCP_RELEASE_ADDR_CLI_START_RPC"},
        {0x10a19, "ORV_TRACE_DHCP_RELEASE_ADDR_CHUNK_ERR"},
        {0x10a1a, nullptr},
        {(86u << 16) | 0x0221, "ORV_TRACE_FM_OBJ_GET_R_CAPABILITY_CLI_ENTER_TEMPLATE"},
        {(297u << 16) | 0x0510 | 15, "ORV_TRACE_RM_USERQUOTA_REPORT_LOG_LOST_CLI_RETURN"},
        {(105u << 16) | 0x0900 | 25, "ORV_TRACE_SBOX_SIMUL_COMMIT_CONFIG_CHUNK_ERR"},
        {0, nullptr},
        {0x0a00, nullptr},
        {0xFFFFFFFFu, nullptr},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(orv_logsift_clicall_name_lookup(c.code), c.name) << std::hex << c.code;
    // Starts as true, so the false expected after the unknown code must have been written by the
    // call; the second lookup must then set it back.
    orv_bool_t known = ORV_TRUE;
    EXPECT_STREQ(clicall_event_to_string(0x10a1a, &known), "unknown clicall event code");
    EXPECT_EQ(known, ORV_FALSE);
    EXPECT_STREQ(clicall_event_to_string(0x10a19, &known), "ORV_TRACE_DHCP_RELEASE_ADDR_CHUNK_ERR");
    EXPECT_EQ(known, ORV_TRUE);
}

TEST(LogsiftClicallHooks, SizesValidationAndSummaries)
{
    orv_logsift_event_handler_t h = {};
    ASSERT_EQ(orv_logsift_lib_clicall_register(&h), ORV_OK);
    EXPECT_EQ(h.event_type, (orv_uint32_t)ORV_TRACE_CODE_CLICALL);
    EXPECT_STREQ(h.module_name, "clicall");
    EXPECT_EQ(h.min(1), 24u);
    // Size depends on the kind alone: an unknown event of kind 1 still has size 56 but isn't
    // valid. A kind outside 1 to 3 has size 0.
    struct {
        orv_uint32_t kind, event;
        orv_uint32_t size;
        orv_bool_t valid;
        const char *summary;
    } cases[] = {
        {1, 0x10a00, 56, ORV_TRUE, "clicall-simple"},   {2, 0x10a04, 56, ORV_TRUE, "clicall-vers"},
        {3, 0x10a0d, 56, ORV_TRUE, "clicall-errtrans"}, {1, 0x10a1a, 56, ORV_FALSE, "clicall-simple"},
        {4, 0x10a00, 0, ORV_FALSE, "clicall-unknown"},  {0, 0x10a00, 0, ORV_FALSE, "clicall-unknown"},
    };
    for (const auto &c : cases) {
        // The simple filler serves for all the kinds, since these hooks tell them apart by the
        // kind in the header and the event.
        bytes rec = simple(orv_trace_event_code(ORV_TRACE_CODE_CLICALL, 2, c.kind), c.event, 0, ORV_OK, 0);
        EXPECT_EQ(h.size(rec.data(), 56), c.size) << c.kind;
        EXPECT_EQ(h.validate(rec.data(), 56), c.valid) << c.kind << " " << c.event;
        orv_logsift_summary_t sum = {};
        ASSERT_EQ(h.summary(&sum, rec.data(), 56), ORV_OK);
        EXPECT_STREQ(sum.description, c.summary);
        // One byte less than the minimum of 24. The hook still returns success and puts the error
        // into the description.
        ASSERT_EQ(h.summary(&sum, rec.data(), 23), ORV_OK);
        EXPECT_STREQ(sum.description, "clicall: trace record size error");
    }
}

class LogsiftClicall : public Logsift {};

TEST_F(LogsiftClicall, RecordsOfEachKind)
{
    orv_trace_clicall_tracerec_vers_t sent, failed, plain;
    // The three records of this layout differ in what is zero: sent has both ids but status OK,
    // failed has no second id, and plain has neither id nor a line.
    orv_gen_cli_trace_fill_vers(&sent, ORV_TRACE_CLICALL_VERS_SENT, 0x10a04, 3, (const void *)0x5000, 0x77, ORV_OK,
                                321);
    orv_gen_cli_trace_fill_vers(&failed, ORV_TRACE_CLICALL_VERS_FAILED, 0x10a0c, 2, (const void *)0x5000, 0,
                                ORV_E_INVAL, 322);
    orv_gen_cli_trace_fill_vers(&plain, ORV_TRACE_CLICALL_VERS_SENT, 0x10a04, 1, nullptr, 0, ORV_OK, 0);
    orv_trace_clicall_tracerec_errtrans_t trans, zero;
    orv_gen_cli_trace_fill_errtrans(&trans, 0x10a0d, (const void *)0x5000, ORV_E_INVAL, ORV_OK, 400);
    // With everything zero, this layout still prints both statuses and the line number, whereas
    // the other two leave zero fields out.
    orv_gen_cli_trace_fill_errtrans(&zero, 0x10a0d, nullptr, ORV_OK, ORV_OK, 0);
    write_trace("t.bin", {simple(ORV_TRACE_CLICALL_START, 0x10a00, 0, ORV_OK, 0, 100),
                          simple(ORV_TRACE_CLICALL_END, 0x10a0f, 0x5000, ORV_E_INVAL, 77, 101),
                          stamped(sent, 102), stamped(failed, 103), stamped(plain, 104), stamped(trans, 105),
                          stamped(zero, 106)});
    run_result r = run({"t.bin"});
    EXPECT_EQ(r.status, 0);
    const std::string einval = "0x7 (Invalid argument)", eok = "0x0 (Success)";
    EXPECT_EQ(bodies(r.out),
              (std::vector<std::string>{
                  "ORV_TRACE_DHCP_RELEASE_ADDR_CLI_ENTER_TEMPLATE|",
                  std::string("ORV_TRACE_DHCP_RELEASE_ADDR_CLI_RETURN| (uniq1 0x5000) (line 77) (status ") + einval +
                      ")",
                  "ORV_TRACE_DHCP_RELEASE_ADDR_CLI_START_RPC| (uniq1 0x5000) (uniq2 0x77) (vers 3)",
                  std::string("ORV_TRACE_DHCP_RELEASE_ADDR_CLI_RPC_FAIL| (uniq1 0x5000) (vers 2) (line 322) (status ") +
                      einval + ")",
                  "ORV_TRACE_DHCP_RELEASE_ADDR_CLI_START_RPC| (vers 1)",
                  std::string("ORV_TRACE_DHCP_RELEASE_ADDR_CLI_ERR_TRANS| (uniq1 0x5000) ") + einval + " -> " + eok +
                      " (line 400)",
                  std::string("ORV_TRACE_DHCP_RELEASE_ADDR_CLI_ERR_TRANS| ") + eok + " -> " + eok + " (line 0)",
              }))
        << r.out;
}

TEST_F(LogsiftClicall, UnknownCodeAndKindAreRefused)
{
    // The known event with kind 4, so only the kind can be the reason for refusing this record.
    bytes kind4 = simple(orv_trace_event_code(ORV_TRACE_CODE_CLICALL, 2, 4), 0x10a00, 0, ORV_OK, 0, 101);
    write_trace("t.bin", {simple(ORV_TRACE_CLICALL_START, 0x10a1a, 0, ORV_OK, 0, 100), kind4,
                          simple(ORV_TRACE_CLICALL_START, 0x10a01, 0, ORV_OK, 0, 102)});
    run_result r = run({"-e", "err.txt", "t.bin"});
    // Only the third record is printed; neither refused one leaves a line in the output.
    EXPECT_EQ(bodies(r.out), (std::vector<std::string>{"ORV_TRACE_DHCP_RELEASE_ADDR_CLI_FAIL_SETUP|"})) << r.out;
    std::string err = read_text("err.txt");
    EXPECT_EQ(count(err, "unknown clicall event code 0x10a1a at "), 1u) << err;
    /* framing passes over both refused records to the third */
    EXPECT_EQ(count(err, "framing initially acquired 112 bytes past t.bin:0"), 1u) << err;
}

TEST(LogsiftClicallHooks, UnknownKindPrintedWithStatus)
{
    orv_logsift_event_handler_t h = {};
    ASSERT_EQ(orv_logsift_lib_clicall_register(&h), ORV_OK);
    bytes rec = simple(orv_trace_event_code(ORV_TRACE_CODE_CLICALL, 2, 4), 0x10a00, 0, ORV_OK, 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(h.size(rec.data(), 24), 0u);
    // The result is kept and checked only after the capture has ended, so a failure message from
    // the test isn't swallowed by it.
    orv_status_t rc = h.detailed(rec.data(), 56);
    // The streams are joined because the checks are about the text and not about which stream
    // carries it. Fetching the text also ends the capture.
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, ORV_E_INVAL);
    EXPECT_EQ(count(out, "logsift_clicall: bad ev 0x4 at "), 1u) << out;
    EXPECT_EQ(count(out, "logsift_clicall_detailed: bad ev 0x4 at "), 1u) << out;
    EXPECT_EQ(count(out, "CLICALL: unknown record type "), 1u) << out;
    EXPECT_EQ(count(out, " 4\n"), 1u) << out;
}

} // namespace orv_logsift_clicall_test
