/* The printf-record decoder and its message tables: records built word by
 * word and the worker pool's own trace points, through the printer and
 * through logsift run as a process. */
#include <string.h>

#include <unistd.h>

#include <atomic>

#include "common/orv_error.h"
#include "common/orv_thpool.h"
#include "common/orv_time.h"
#include "common/orv_trace.h"
#include "tests/utils/trace/orv_logsift_test_util.h"
#include "utils/trace/orv_logsift.h"
#include "utils/trace/orv_logsift_trace_printf.h"

using namespace orv_test_logsift;

// Fills h with the decoder's functions, so that a test can call min, size, validate and detailed
// on a record without a trace file.
orv_status_t orv_logsift_lib_printf_register(orv_logsift_event_handler_t *h);

namespace {

/* A printf record of module and message with the words, the kinds and
 * the source location. */
bytes printf_rec(orv_uint32_t module, orv_uint32_t number, const std::vector<orv_uint32_t> &words,
                 orv_uint32_t format, const std::string &file = "file.c", orv_int32_t line = 12)
{
    // Fixed part of 68 bytes: header at 0, word count at 24, kinds at 28, file name at 32 to 63,
    // line at 64. The words follow, with room for at least one, so no words give 72 bytes and two
    // give 76.
    bytes b(68 + 4 * std::max<size_t>(words.size(), 1), 0);
    orv_trace_rec_header_t h = header(ORV_TRACE_CODE_PRINTF, module, number);
    memcpy(b.data(), &h, sizeof(h));
    orv_uint32_t n = (orv_uint32_t)words.size();
    memcpy(&b[24], &n, 4);
    memcpy(&b[28], &format, 4);
    // A shorter name is padded with zeros; one of 32 characters or more fills the field and leaves
    // no terminator.
    memcpy(&b[32], file.data(), std::min<size_t>(file.size(), 32));
    memcpy(&b[64], &line, 4);
    // An empty vector's data() may be null, which memcpy must not be given.
    if (!words.empty())
        memcpy(&b[68], words.data(), 4 * words.size());
    return b;
}

/* What the printer writes for text with the record (after the head). */
std::string printed(const char *text, const bytes &rec)
{
    testing::internal::CaptureStdout();
    orv_logsift_printf_message(text, rec.data(), (orv_uint32_t)rec.size());
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    // Cuts the head off after the context id, the first " 0x" in the line. Two spaces follow the
    // id and only one is cut, so the result starts with a space.
    size_t ctx = out.find(" 0x");
    out = ctx == std::string::npos ? out : out.substr(out.find(' ', ctx + 1) + 1);
    /* the reports (on the same stream here) cut out */
    for (const char *report : {"orv_logsift_printf_", "WRITE MORE CODE"}) {
        // Each report is erased together with its newline, which joins the message text before and
        // after it into one line again.
        for (size_t at; (at = out.find(report)) != std::string::npos;)
            out.erase(at, out.find('\n', at) + 1 - at);
    }
    return out;
}

TEST(LogsiftPrintfTables, CountsAndLookups)
{
    EXPECT_EQ(orv_logsift_printf_table_count, 17u);
    EXPECT_EQ(orv_logsift_printf_text_count, 705u);
    orv_uint32_t total = 0;
    for (orv_uint32_t i = 0; i < orv_logsift_printf_table_count; i++)
        total += orv_logsift_printf_tables[i].count;
    // The total is also added up table by table, so the constant and the tables cannot drift
    // apart.
    EXPECT_EQ(total, 705u);
    struct {
        orv_uint32_t module;
        const char *name;
        orv_uint32_t count;
    } cases[] = {{4, "smm", 232}, {14, "com_pr", 56}, {53, "id_module", 13}, {12, "obsd_client", 2}};
    for (const auto &c : cases) {
        const orv_logsift_printf_table_t *t = orv_logsift_printf_table(c.module);
        // Stops the test here, as t is dereferenced next.
        ASSERT_NE(t, nullptr) << c.module;
        EXPECT_STREQ(t->name, c.name);
        EXPECT_EQ(t->count, c.count);
    }
    // Module 14 has 56 texts, so 55 is its last index; an entry lost or added earlier in the table
    // would shift it.
    EXPECT_STREQ(orv_logsift_printf_table(14)->texts[55], "thpool: enqueue 0x~lx / 0x~lx (thread ~lu)\n");
    EXPECT_STREQ(orv_logsift_printf_table(48)->texts[7], "fault injection: executing fault point \"%s\"");
    // Modules without a table give null, among them 54, just above id_module's 53.
    for (orv_uint32_t m : {0u, 6u, 54u, 255u})
        EXPECT_EQ(orv_logsift_printf_table(m), nullptr) << m;
}

TEST(LogsiftPrintfFragments, KindsConversionsAndMismatches)
{
    const orv_uint32_t U32 = ORV_TRACE_ARG_UINT32, U64 = ORV_TRACE_ARG_UINT64, PTR = ORV_TRACE_ARG_POINTER,
                       STR = ORV_TRACE_ARG_STRING, ST = ORV_TRACE_ARG_STATUS;
    // In little-endian memory this word is the bytes 61 62 63 00, the text with its terminator.
    std::vector<orv_uint32_t> abc = {0x00636261}; /* "abc" */
    // A 64-bit argument takes two words, the high one first: {1, 2} is 1 * 4294967296 + 2 =
    // 4294967298. The stack trace is made of such pairs too: {0xa, 0xb} prints as a0000000b, and
    // the zero pair at the end adds no entry. With too few words for "n=~lu" even the "n=" is left
    // out. A newline that ends the text is printed after the source location, not before it.
    struct {
        const char *text;
        std::vector<orv_uint32_t> words;
        orv_uint32_t format;
        const char *want;
    } cases[] = {
        /* "%%" and "~~" are text and take no argument */
        {"a %% b ~~ c ~u d", {5}, orv_trace_printf_format(U32), "a % b ~ c 5 d (file.c:12)\n"},
        {"x=~lu y=0x~lx", {1, 2, 0, 255}, orv_trace_printf_format(U64, U64), "x=4294967298 y=0xff (file.c:12)\n"},
        {"p=%p rc=~E", {0, 0x1000, 7}, orv_trace_printf_format(PTR, ST), "p=0x1000 rc=0x7 (Invalid argument) (file.c:12)\n"},
        {"s=%s!", abc, orv_trace_printf_format(STR), "s=abc! (file.c:12)\n"},
        /* flags and width do not change what a conversion is */
        {"v=~08x.", {0xab}, orv_trace_printf_format(U32), "v=000000ab. (file.c:12)\n"},
        /* a 64-bit kind for a 32-bit conversion: the fragments before it,
         * then nothing of the rest */
        {"one ~u two ~u three ~u", {1, 0, 2}, orv_trace_printf_format(U32, U64, U32), "one 1 two  (file.c:12)\n"},
        /* too few words */
        {"n=~lu", {1}, orv_trace_printf_format(U64), " (file.c:12)\n"},
        /* a text without terminator stops at the record's last word */
        {"t=%s.", {0x64636261, 0x68676665}, orv_trace_printf_format(STR), "t=abcdefgh. (file.c:12)\n"},
        /* a stack trace and the text after "~R" */
        {"~R done", {0, 0x1234, 0xa, 0xb, 0, 0}, orv_trace_printf_format(ORV_TRACE_ARG_STACK_R),
         "_{1234|a0000000b}_ done (file.c:12)\n"},
        /* no conversion: the text unchanged */
        {"plain ~~ text\n", {}, 0, "plain ~~ text (file.c:12)\n"},
    };
    for (const auto &c : cases) {
        bytes rec = printf_rec(14, 0, c.words, c.format);
        EXPECT_EQ(printed(c.text, rec), std::string(" ") + c.want) << c.text;
    }
}

TEST(LogsiftPrintfFragments, UnterminatedFileName)
{
    // The name fills its field to the last byte and the line number follows directly, so the
    // printer has to stop at 32 characters by itself.
    std::string file(32, 'f');
    bytes rec = printf_rec(14, 0, {}, 0, file, 7);
    EXPECT_EQ(printed("x", rec), " x (" + file + ":7)\n");
}

/* A text argument may fill a record of any size the decoder takes, far
 * beyond the writer's largest: it prints whole. */
TEST(LogsiftPrintfFragments, TextFillingALargeRecord)
{
    // 20000 words without a zero byte are 80000 characters, so only the end of the record can stop
    // the text.
    const orv_uint32_t words = 20000;
    bytes rec = printf_rec(14, 0, std::vector<orv_uint32_t>(words, 0x61616161),
                           orv_trace_printf_format(ORV_TRACE_ARG_STRING));
    EXPECT_EQ(printed("t=%s.", rec), " t=" + std::string(4 * words, 'a') + ". (file.c:12)\n");
}

class LogsiftPrintf : public Logsift {};

TEST_F(LogsiftPrintf, RecordsRefusalsAndComplaints)
{
    // Message 231 is the last of the 232 of module 4. In the second record the words {0, 1} print
    // as thread 1 and the pair {0, 2} is the argument that gets refused.
    write_trace("t.bin", {printf_rec(4, 8, {}, 0), printf_rec(14, 51, {0, 1, 0, 2}, orv_trace_printf_format(3, 5)),
                          printf_rec(4, 231, {}, 0)});
    run_result r = run({"-e", "err.txt", "t.bin"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = lines_with(r.out, "] PRINTF: (none) 0x");
    // A refused argument shortens its line but does not drop the record, so all three must appear.
    ASSERT_EQ(lines.size(), 3u) << r.out;
    std::string text = orv_logsift_printf_table(4)->texts[8];
    // The table text ends in a newline, which the decoder moves behind the source location.
    text.pop_back();
    EXPECT_NE(lines[0].find(" 0x0000000000001234  " + text + " (file.c:12)"), std::string::npos) << lines[0];
    /* the pointer kind does not take "~lx": the fragment before it only */
    EXPECT_NE(lines[1].find("  thpool: thread 1 start work_proc 0x (file.c:12)"), std::string::npos) << lines[1];
    std::string err = read_text("err.txt");
    // The quoted string shows what a fragment is: a conversion with the text after it, up to the
    // next conversion.
    EXPECT_EQ(count(err, "orv_logsift_printf_pointer: invalid fmt_string \"~lx (0x\"\n"),
              2u)
        << err;
    EXPECT_EQ(count(err, "WRITE MORE CODE: \"\" at "), 1u) << err;

    orv_logsift_event_handler_t h = {};
    ASSERT_EQ(orv_logsift_lib_printf_register(&h), ORV_OK);
    // 68 fixed bytes and one word of 4, the size of a record without arguments.
    EXPECT_EQ(h.min(0), 72u);
    // big claims 250000 words, which would need 68 + 4 * 250000 = 1000068 bytes, and its size must
    // come back as 0, the sign of refusal. two needs 68 + 4 * 2 = 76.
    bytes none = printf_rec(4, 8, {}, 0), big = printf_rec(4, 8, {}, 0), two = printf_rec(4, 8, {1, 2}, 0);
    orv_uint32_t n = 250000;
    memcpy(&big[24], &n, 4);
    EXPECT_EQ(h.size(none.data(), 72), 72u);
    EXPECT_EQ(h.size(two.data(), 76), 76u);
    EXPECT_EQ(h.size(big.data(), 72), 0u);
    testing::internal::CaptureStdout();
    // Module 54 has no table, so the record is invalid and has no size. Number 232 is one past the
    // last message of module 4, yet the record stays valid: detailed returns ORV_OK with a
    // complaint and prints no PRINTF line.
    bytes m54 = printf_rec(54, 0, {}, 0), m232 = printf_rec(4, 232, {}, 0);
    EXPECT_FALSE(h.validate(m54.data(), 72));
    EXPECT_EQ(h.size(m54.data(), 72), 0u);
    EXPECT_TRUE(h.validate(m232.data(), 72));
    EXPECT_EQ(h.detailed(m232.data(), 72), ORV_OK);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("logsift (printf): unknown module 54\n"), std::string::npos) << out;
    EXPECT_NE(out.find("logsift (printf): message number 232 is larger than the number of messages (232) in "
                       "module smm\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("PRINTF"), std::string::npos) << out;
}

// Atomic because the pool's thread raises it while the test's thread polls it.
std::atomic<int> pool_runs;
// Its ORV_OK is what the pool's last record shows as "rc=0x0 (Success)".
orv_status_t pool_work(void *, void *)
{
    pool_runs++;
    return ORV_OK;
}

TEST_F(LogsiftPrintf, WorkerPoolRecords)
{
    orv_thpool_t *pool = nullptr;
    // The pool is created before the trace exists, so nothing its creation might trace gets into
    // t.bin. It has a single thread, which runs the one job.
    ASSERT_EQ(orv_thpool_create("logsift_pool", 1, nullptr, &pool), ORV_OK);
    begin_trace("t.bin");
    orv_trace_module_filter_t f = {};
    // com_pr is the module whose message table holds the "thpool:" texts.
    ASSERT_EQ(orv_trace_string_to_filter(&f, "com_pr:0x8"), ORV_OK);
    ASSERT_EQ(orv_trace_set_filter(kTraceId, &f), ORV_OK);
    orv_trace_filter_free(&f);
    pool_runs = 0;
    // A job that was accepted returns ORV_E_IN_PROGRESS, not ORV_OK. 0x11 and 0x22 are plain marks
    // to find again in the records; pool_work does not touch its arguments.
    ASSERT_EQ(orv_thpool_submit_ncb(0, pool, nullptr, pool_work, (void *)0x11, (void *)0x22), ORV_E_IN_PROGRESS);
    // Waits for the callback for at most 5000 sleeps of 1 ms, about 5 seconds.
    for (int i = 0; i < 5000 && pool_runs == 0; i++)
        usleep(1000);
    // pool_runs changes inside the callback, before the worker can write the "done" record with
    // its result. The pool is therefore destroyed before end_trace closes the trace.
    orv_thpool_destroy(pool);
    end_trace("t.bin");
    // Checked only now, so that a job that never ran does not leave the pool and the trace behind
    // for later tests.
    ASSERT_EQ(pool_runs, 1);

    run_result r = run({"-e", "err.txt", "t.bin"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = lines_with(r.out, "] PRINTF: (none) ");
    // One job leaves three records, in this order: enqueue, start and done.
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_NE(lines[0].find("  thpool: enqueue 0x"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" start work_proc 0x"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(" (0x11, 0x22) wake_cnt=0 ("), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(" done work_proc 0x"), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find(" (0x11, 0x22) rc=0x0 (Success) ("), std::string::npos) << lines[2];
    for (const std::string &l : lines)
        EXPECT_NE(l.find("orv_thpool.cc:"), std::string::npos) << l;
    // No complaint means that the kinds the runtime's writer stored fit the conversions in the
    // table's texts.
    EXPECT_EQ(read_text("err.txt").find("WRITE MORE CODE"), std::string::npos) << read_text("err.txt");
}

} // namespace
