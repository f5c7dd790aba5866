/* The file-manager decoder (fmm and fmm_aux): its event names, its hooks
 * and the line head, size and text-record rules, in the test's process
 * and through logsift run as a process. */
#include <string.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <set>
#include <sstream>

#include "common/orv_error.h"
#include "tests/utils/trace/orv_logsift_fmm_test_util.h"
#include "utils/trace/orv_logsift_fmm.h"
#include "utils/trace/orv_logsift_fmm_names.h"

using namespace orv_test_logsift;
using namespace orv_test_logsift_fmm;

orv_status_t orv_logsift_lib_fmm_register(orv_logsift_event_handler_t *h);
orv_status_t orv_logsift_lib_fmm_aux_register(orv_logsift_event_handler_t *h);

namespace {

TEST(LogsiftFmmNames, TableAndLookups)
{
    struct {
        orv_uint32_t code;
        const char *name;
    } cases[] = {
        {0, nullptr},
        {1, "DIR_CREATE__SETUP"},
        {8720, "METALOG__PURGE_REC_OP__ERR"},
        {8721, nullptr},
        {1050, "DIR_CREATE_REALM_ROOT__SETUP"},
        {1051, nullptr},
        {1052, "DIR_CREATE_REALM_ROOT__END_SETUP_ERR"},
        {6310, "DIR_BATCH_MARK_DIRTY"},
        {6311, "DIR_BATCH_MARK_DIRTY__FLUSH"},
        {2113, "OBJ_INFO_LIST_FETCH__END"},
        {1999999999u, nullptr},
        {2000000000u, nullptr},
        {2000001300u, "CANCEL_CALLBACK_CALL"},
        {2000001324u, "CANCEL_CALLBACK_REQ_ARGS"},
        {2000001333u, nullptr},
        {2000001500u, nullptr},
        {2000008600u, "OBJ_GET_R_CAPABILITY_CALL"},
        {2000013531u, "VOLUME_FLUSH_DIRS_REQ_BYPASS"},
        {2000013532u, "VOLUME_FLUSH_DIRS_REQ_BYPASS"},
        {2000013533u, nullptr},
        {0xFFFFFFFFu, nullptr},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(orv_logsift_fmm_event_name(c.code), c.name) << c.code;
    /* every listed code finds its own name; the dense ranges hold no other */
    std::set<orv_uint32_t> codes;
    std::set<std::string> names;
    orv_uint32_t requests = 0;
    for (const orv_logsift_fmm_event_t &e : orv_logsift_fmm_events_listed) {
        ASSERT_STREQ(orv_logsift_fmm_event_name(e.code), e.name) << e.code;
        codes.insert(e.code);
        names.insert(e.name);
        requests += e.code >= ORV_LOGSIFT_FMM_REQUEST_BASE ? 1 : 0;
    }
    EXPECT_EQ(codes.size(), 2446u);
    EXPECT_EQ(names.size(), 2405u);
    EXPECT_EQ(requests, 1353u);
    orv_uint32_t found = 0;
    for (orv_uint32_t c = 0; c < 20000; c++)
        found += orv_logsift_fmm_event_name(c) != nullptr ? 1 : 0;
    for (orv_uint32_t c = 0; c < 20000; c++)
        found += orv_logsift_fmm_event_name(ORV_LOGSIFT_FMM_REQUEST_BASE + c) != nullptr ? 1 : 0;
    EXPECT_EQ(found, 2446u);
}

TEST(LogsiftFmmNames, UnlistedCodeIsReported)
{
    testing::internal::CaptureStdout();
    orv_bool_t known = ORV_TRUE;
    const char *name = orv_logsift_lib_fmm_trace_ev_string(8721, &known);
    orv_bool_t known2 = ORV_FALSE;
    const char *name2 = orv_logsift_lib_fmm_trace_ev_string(1, &known2);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(name, "FMM_TRACE_UNKNOWN");
    EXPECT_EQ(known, ORV_FALSE);
    EXPECT_STREQ(name2, "DIR_CREATE__SETUP");
    EXPECT_EQ(known2, ORV_TRUE);
    EXPECT_EQ(count(out, "logsift_fmm: unknown trace code 8721 at "), 1u) << out;
    EXPECT_EQ(count(out, "logsift_fmm:"), 1u) << out;
}

/* What a hook prints on the output and error streams (both stdout here). */
template <typename F> std::string captured(F f)
{
    fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(LogsiftFmmHooks, RegistrationSizesAndRefusals)
{
    orv_logsift_event_handler_t fmm = {}, aux = {};
    ASSERT_EQ(orv_logsift_lib_fmm_register(&fmm), ORV_OK);
    ASSERT_EQ(orv_logsift_lib_fmm_aux_register(&aux), ORV_OK);
    EXPECT_STREQ(fmm.module_name, "fmm");
    EXPECT_STREQ(aux.module_name, "fmm_aux");
    EXPECT_STREQ(fmm.module_ev_type, "ORV_TRACE_CODE_FMM()");
    EXPECT_STREQ(aux.module_ev_type, "ORV_TRACE_CODE_FMM_AUX()");
    EXPECT_EQ(fmm.event_type, 3u);
    EXPECT_EQ(aux.event_type, 55u);
    EXPECT_EQ(fmm.detailed, aux.detailed);
    EXPECT_EQ(fmm.size, aux.size);
    EXPECT_EQ(fmm.version(), nullptr);
    EXPECT_EQ(fmm.start(), ORV_OK);
    EXPECT_EQ(fmm.stop(), ORV_OK);
    EXPECT_EQ(fmm.accumulate, nullptr);
    EXPECT_EQ(fmm.print_stats, nullptr);
    EXPECT_EQ(fmm.min(0x03000005), 48u);

    /* the table's sizes, and refusals of layouts without a row */
    for (orv_uint32_t layout : {0u, 140u, 0xFFFFu}) {
        bytes r = rec(layout, 64).b;
        std::string out = captured([&] {
            EXPECT_EQ(fmm.validate(r.data(), 64), ORV_FALSE);
            EXPECT_EQ(fmm.size(r.data(), 48), 0u);
            EXPECT_EQ(fmm.detailed(r.data(), 64), ORV_E_INVAL);
        });
        std::string type = std::to_string(layout);
        EXPECT_EQ(count(out, "logsift_fmm: no handler for type " + type + ", record is invalid at "), 2u) << out;
    }
    bytes r = rec(68, 80).b;
    EXPECT_EQ(fmm.validate(r.data(), 80), ORV_TRUE);
    EXPECT_EQ(fmm.validate(r.data(), 47), ORV_FALSE);
    EXPECT_EQ(fmm.size(r.data(), 48), 80u);
    EXPECT_EQ(rec(110, 1192).b.size(), 1192u);
    EXPECT_EQ(fmm.size(rec(110, 1192).b.data(), 48), 1192u);
    std::string shorter = captured([&] {
        EXPECT_EQ(fmm.size(r.data(), 47), 0u);
        EXPECT_EQ(fmm.detailed(r.data(), 47), ORV_E_INVAL);
    });
    EXPECT_EQ(count(shorter, "logsift_fmm: bad record size 47 at "), 2u) << shorter;

    orv_logsift_summary_t sum = {};
    ASSERT_EQ(fmm.summary(&sum, r.data(), 80), ORV_OK);
    EXPECT_STREQ(sum.description, "fmm_obj");
    ASSERT_EQ(fmm.summary(&sum, rec(27, 128).b.data(), 128), ORV_OK);
    EXPECT_STREQ(sum.description, "fmm_dir_cache_overlimitb_ins");
    captured([&] { EXPECT_EQ(fmm.summary(&sum, rec(140, 64).b.data(), 64), ORV_E_INVAL); });

    /* a text record is as long as its handle says, within 32 bits */
    EXPECT_EQ(fmm.size(rec(127, 48, 1, 61).b.data(), 48), 61u);
    EXPECT_EQ(fmm.size(rec(127, 48, 1, 56).b.data(), 48), 56u);
    std::string big = captured([&] { EXPECT_EQ(fmm.size(rec(127, 48, 1, (1ull << 32) | 61).b.data(), 48), 0u); });
    EXPECT_EQ(count(big, "logsift_fmm: text record length 0x10000003d too large at "), 1u) << big;
}

TEST(LogsiftFmmHooks, SizeOtherThanTheTablesEndsTheLine)
{
    orv_logsift_event_handler_t fmm = {};
    ASSERT_EQ(orv_logsift_lib_fmm_register(&fmm), ORV_OK);
    bytes r = rec(124, 56, 1, 0, 9).b;
    orv_status_t st = ORV_OK;
    std::string out = captured([&] { st = fmm.detailed(r.data(), 56); });
    EXPECT_EQ(st, ORV_E_INVAL);
    EXPECT_NE(out.find("FMM: DIR_CREATE__SETUP "), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.find("(line 9)")), "(line 9) size_mismatch size=56 hndlr->size=48\n");
    /* the payload is not printed */
    bytes m = rec(45, 72).fields("M@48 S@56").b;
    out = captured([&] { st = fmm.detailed(m.data(), 72); });
    EXPECT_EQ(st, ORV_E_INVAL);
    EXPECT_EQ(out.find("(FM)"), std::string::npos) << out;
    EXPECT_EQ(count(out, " size_mismatch size=72 hndlr->size=64\n"), 1u) << out;
}

class LogsiftFmm : public Logsift {
protected:
    /* The lines' text after "FMM: " (run with -q, so without a context). */
    static std::vector<std::string> bodies(const std::string &out)
    {
        std::vector<std::string> lines;
        for (const std::string &line : lines_with(out, "] FMM: "))
            lines.push_back(line.substr(line.find("] FMM: ") + 7));
        return lines;
    }
};

TEST_F(LogsiftFmm, HeadPartsOfLineAndHandle)
{
    write_trace("t.bin", {rec(124, 48, 1, 0x5, 0).b, rec(124, 48, 1, 0x5, 7).b, rec(124, 48, 1, 0, 0).b,
                          rec(124, 48, 2, 0, 8).b});
    run_result r = run({"-q", "t.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(bodies(r.out), (std::vector<std::string>{
                                 "DIR_CREATE__SETUP (fm_uniq 0x0000000000000005)",
                                 "DIR_CREATE__SETUP (line 7) (fm_uniq 0x0000000000000005)",
                                 "DIR_CREATE__SETUP ",
                                 "DIR_CREATE__END (line 8)",
                             }))
        << r.out;
    /* without -q the record's context follows the name */
    r = run({"t.bin"});
    EXPECT_EQ(count(r.out, "] FMM: DIR_CREATE__SETUP 0x0000000000001234 (fm_uniq 0x0000000000000005)\n"), 1u)
        << r.out;
}

TEST_F(LogsiftFmm, UnlistedEventIsPrintedAndReportedTwice)
{
    write_trace("t.bin", {rec(45, 64, 8721, 0, 3).fields("M@48 S@56").b});
    run_result r = run({"-q", "-e", "err.txt", "t.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(bodies(r.out), (std::vector<std::string>{"FMM_TRACE_UNKNOWN (event_code 0x2211) (line 3) "
                                                       "0x0400000000002d01(FM) (status 0x7 (Invalid argument))"}))
        << r.out;
    std::string err = read_text("err.txt");
    EXPECT_EQ(count(err, "logsift_fmm: unknown trace code 8721 at "), 1u) << err;
    EXPECT_EQ(count(err, "FMM: unknown trace code 0x2211\n"), 1u) << err;
}

TEST_F(LogsiftFmm, AuxRecordsPrintLikeFileManagerRecords)
{
    std::vector<bytes> plain, aux;
    const struct {
        orv_uint32_t layout;
        size_t size;
        const char *spec;
    } recs[] = {{68, 80, "t@48 S@72"}, {124, 48, ""}, {59, 120, "M@48 8@56 4a@64 U@72"}, {105, 192, "M@48 1=4@56"}};
    for (const auto &x : recs) {
        plain.push_back(rec(x.layout, x.size, 2000001300u, 0x77, 5, 3).fields(x.spec).b);
        aux.push_back(rec(x.layout, x.size, 2000001300u, 0x77, 5, 55).fields(x.spec).b);
    }
    write_trace("plain.bin", plain);
    write_trace("aux.bin", aux);
    run_result p = run({"-q", "plain.bin"}), a = run({"-q", "aux.bin"});
    EXPECT_EQ(bodies(p.out).size(), 4u) << p.out;
    EXPECT_EQ(bodies(a.out), bodies(p.out)) << a.out;
    EXPECT_EQ(lines_with(a.out, "FMM: unknown op_log record type 4 (ev 0x77359914 line 5)").size(), 1u) << a.out;
}

TEST_F(LogsiftFmm, TextRecords)
{
    auto text = [](const std::string &t, orv_uint64_t uniq, orv_uint32_t secs) {
        rec r(127, 56 + t.size(), 1, uniq, 0, 3, secs);
        r.put<orv_uint64_t>(48, 0x0400000000000042ull);
        memcpy(r.b.data() + 56, t.data(), t.size());
        return r.b;
    };
    /* the record's last byte stands for the terminator */
    write_trace("t.bin", {text("ends in a newline\n?", 75, 100), text("plain?", 62, 101), text("?", 57, 102),
                          text("", 56, 103), text("after?", 62, 104)});
    run_result r = run({"-q", "-e", "err.txt", "t.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(bodies(r.out), (std::vector<std::string>{
                                 "STR 0x0400000000000042(FM) \"ends in a newline",
                                 "STR 0x0400000000000042(FM) \"plain\"",
                                 "STR 0x0400000000000042(FM) \"\"",
                                 "STR  bad len 0",
                                 "STR 0x0400000000000042(FM) \"after\"",
                             }))
        << r.out;
    /* no second newline: the closing quote starts the next line */
    EXPECT_EQ(count(r.out, "\"ends in a newline\n\"["), 1u) << r.out;
    std::string err = read_text("err.txt");
    EXPECT_EQ(count(err, "FMM: trace code 0x1 handler fmm_str rc 0x7 (Invalid argument)\n"), 1u) << err;
}

/* The generator refuses a list that loses or doubles a name. */
TEST_F(LogsiftFmm, GeneratorChecksTheListsCounts)
{
    const std::string top = ORV_LOGSIFT_SOURCE_DIR;
    std::ifstream in(top + "/utils/trace/orv_logsift_fmm_event_names.txt");
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string list = whole.str();
    struct {
        const char *from, *to;
    } edits[] = {
        {"", ""},                                        /* as checked in */
        {"RENAMEE_CB_BROKEN, RESET,", "RENAMEE_CB_BROKEN,"}, /* a suffix lost */
        {"- RENAME, 400-427:", "- RENAME, 400-428:"},    /* a code too many */
        {"ERR, CREATE_START,", "ERR, ERR,"},             /* a name twice */
        {"- DIR_DELETE, 100-101:", "- DIR_DELETE, 1-2:"}, /* a code twice */
    };
    for (size_t i = 0; i < sizeof(edits) / sizeof(edits[0]); i++) {
        std::string text = list;
        size_t at = text.find(edits[i].from);
        ASSERT_NE(at, std::string::npos) << edits[i].from;
        text.replace(at, strlen(edits[i].from), edits[i].to);
        write_text("list.txt", text);
        std::string cmd = "python3 " + top + "/tools/orv_gen_fmm_event_names.py " + path("list.txt") + " " +
                          path("out.cc") + " 2>" + path("gen.err");
        int ws = system(cmd.c_str());
        EXPECT_EQ(WIFEXITED(ws) ? WEXITSTATUS(ws) : -1, i == 0 ? 0 : 1) << i << ": " << read_text("gen.err");
    }
}

} // namespace
