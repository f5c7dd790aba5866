/* logsift's command line, output streams, registry and definitions file,
 * run as a process. */
#include <algorithm>

#include "common/orv_error.h"
#include "common/orv_version.h"
#include "tests/utils/trace/orv_logsift_test_util.h"

using namespace orv_test_logsift;

namespace {

class LogsiftCli : public Logsift {};

TEST_F(LogsiftCli, NoTraceFiles)
{
    run_result r = run({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "No trace files specified\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(LogsiftCli, RefusedCommandLines)
{
    write_trace("t.bin", comint_run(1));
    write_trace("a", comint_run(1));
    write_trace("b", comint_run(1));
    struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"-o", "t.bin", "t.bin"}, "logsift: may not overwrite input file t.bin\n"},
        {{"-e", "t.bin", "t.bin"}, "logsift: may not overwrite input file t.bin\n"},
        {{"-O", "a", "b"}, "logsift: must specify exactly one tracefile with -O and/or -E\n"},
        {{"-E", "-e", "x", "a"}, "logsift: may not combine -e and -E\n"},
        {{"-O", "-o", "x", "a"}, "logsift: may not combine -o and -O\n"},
        {{"-C", "0", "a"}, "logsift: cycles-per-second may not be 0\n"},
    };
    for (const auto &c : cases) {
        run_result r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.out, c.message);
    }
    EXPECT_FALSE(exists("x"));
}

TEST_F(LogsiftCli, GeneratedAndEmptyFileNames)
{
    write_trace("t.bin", {comint_status(0, ORV_OK)});
    run_result r = run({"-O", "-E", "t.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(count(read_text("t.bin.txt"), "COMINT: COMINT_TRACE_UNKNOWN"), 1u);
    EXPECT_EQ(count(read_text("t.bin.error.txt"), "logsift_comint: unknown trace code 0"), 1u);

    r = run({"-o", "", "t.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(count(r.out, "COMINT: COMINT_TRACE_UNKNOWN"), 1u);
}

TEST_F(LogsiftCli, VerboseAndCountModes)
{
    write_trace("t.bin", comint_run(7));
    run_result r = run({"-vv", "t.bin"});
    EXPECT_EQ(count(r.out, "logsift: read: fname t.bin offset 0\n"), 1u);
    EXPECT_EQ(count(r.out, "logsift: process_file: record "), 7u);

    r = run({"-c", "t.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(count(r.out, "COMINT"), 0u);
    EXPECT_EQ(count(r.out, "logsift: counted 7 records in trace file\n"), 1u);
}

TEST_F(LogsiftCli, MissingTraceFileFailsTheRun)
{
    run_result r = run({"gone.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(count(r.out, "logsift: open error on gone.bin: "), 1u);
}

TEST_F(LogsiftCli, OneFileForOutputAndErrors)
{
    write_trace("t.bin", {comint_status(8, ORV_OK, 100), comint_status(0, ORV_OK, 101), comint_status(8, ORV_OK, 102)});
    run_result r = run({"-o", "both.txt", "-e", "both.txt", "t.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    std::string text = read_text("both.txt");
    size_t first = text.find("MEM_RECLAIM_ERR"), err = text.find("logsift_comint: unknown trace code 0"),
           last = text.rfind("MEM_RECLAIM_ERR");
    EXPECT_LT(first, err);
    EXPECT_LT(err, last);
    EXPECT_EQ(count(text, "COMINT: unknown trace code 0x0\n"), 1u);

    r = run({"-e", "err.txt", "t.bin"});
    EXPECT_EQ(count(r.out, "MEM_RECLAIM_ERR"), 2u);
    EXPECT_EQ(count(read_text("err.txt"), "unknown trace code"), 2u);
}

TEST_F(LogsiftCli, ErrorCountAnnounced)
{
    write_trace("clean.bin", comint_run(2));
    run_result r = run({"--error-count-announce=on", "clean.bin"});
    EXPECT_EQ(count(r.out, "logsift error count 0\n"), 1u);

    /* Garbage in front of the records: the search's trial decodes report
     * nothing; the one record of an unknown event counts two errors. */
    bytes data = write_trace("noisy.bin", {comint_status(0, ORV_OK)});
    data.insert(data.begin() + (long)header_size(), {0x28, 0, 0, 0x2E, 0x28, 0, 0});
    write_file("noisy.bin", data);
    r = run({"--error-count-announce=on", "-R", "noisy.bin"});
    EXPECT_EQ(count(r.out, "logsift error count 2\n"), 1u) << r.out;
}

TEST_F(LogsiftCli, UnwritableOutputFile)
{
    write_trace("t.bin", comint_run(1));
    run_result r = run({"-o", "/", "t.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "/: Is a directory\n");
    EXPECT_EQ(count(r.out, "Could not create print buffer: "), 1u);
}

TEST_F(LogsiftCli, RegistryLoadAndUnloadOrder)
{
    run_result r = run({"-v", "nothing.bin"});
    std::vector<std::string> loaded = lines_with(r.out, "Loaded library");
    std::vector<std::string> expect_loaded = {
        "Loaded library \"comint\" for event type ORV_TRACE_CODE_COMINT() (46)",
        "Loaded library \"sched\" for event type ORV_TRACE_CODE_SCHED() (48)",
        "Loaded library \"sec\" for event type ORV_TRACE_CODE_SEC() (14)",
        "Loaded library \"sync_call\" for event type ORV_TRACE_CODE_SYNC_CALL() (23)",
        "Loaded library \"threads\" for event type ORV_TRACE_CODE_THREADS() (25)",
        "Loaded library \"lock_stat\" for event type ORV_TRACE_CODE_LOCK_STAT() (33)",
        "Loaded library \"trace\" for event type ORV_TRACE_CODE_TRACE() (17)",
    };
    /* the runtime's own decoders come first; later rows follow them */
    ASSERT_GE(loaded.size(), expect_loaded.size());
    EXPECT_EQ(std::vector<std::string>(loaded.begin(), loaded.begin() + (long)expect_loaded.size()), expect_loaded);
    /* unloading walks the chains by type code modulo 20, newest entry first
     * in a chain: 23 (3), 25 (5), 46 (6), 48 (8), 33 (13), 14, 17 for the
     * runtime's own */
    struct row {
        std::string name;
        int chain, index;
    };
    std::vector<row> rows;
    for (const std::string &line : loaded) {
        size_t q = line.find('"'), code = line.rfind('(');
        rows.push_back({line.substr(q + 1, line.find('"', q + 1) - q - 1), std::stoi(line.substr(code + 1)) % 20,
                        (int)rows.size()});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const row &a, const row &b) {
        return a.chain != b.chain ? a.chain < b.chain : a.index > b.index;
    });
    std::vector<std::string> expect_unloaded;
    for (const row &w : rows)
        expect_unloaded.push_back("Unloaded library \"" + w.name + "\"");
    std::vector<std::string> unloaded = lines_with(r.out, "Unloaded library");
    EXPECT_EQ(unloaded, expect_unloaded);
    std::vector<std::string> own_order;
    for (const std::string &line : unloaded)
        for (const char *own : {"sync_call", "threads", "comint", "sched", "lock_stat", "sec", "trace"})
            if (line == "Unloaded library \"" + std::string(own) + "\"")
                own_order.push_back(own);
    EXPECT_EQ(own_order, (std::vector<std::string>{"sync_call", "threads", "comint", "sched", "lock_stat", "sec",
                                                   "trace"}));
}

TEST_F(LogsiftCli, DuplicateTypeCodeFailsTheStart)
{
    run_result r = run({"x.bin"}, ORV_LOGSIFT_DUP_PROGRAM);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(count(r.out, "ERROR: Handler for module \"comint\", event type 46 <\"ORV_TRACE_CODE_COMINT()\"> "
                           "registered at \"utils/trace/orv_logsift_comint\" already exists\n"),
              1u);
    EXPECT_EQ(count(r.out, "       Handler for module \"comint\", event type 46 <\"ORV_TRACE_CODE_COMINT()\"> "
                           "registered at \"utils/trace/orv_logsift_comint\" previously\n"),
              1u);
    EXPECT_EQ(count(r.out, "Failed to load libraries\n"), 1u);
}

TEST_F(LogsiftCli, DefinitionsFile)
{
    write_text("three.defns", "#define FIRST 0x10\n# a comment\nSECOND 17\n");
    run_result r = run({"-v", "-f", "three.defns"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lines_with(r.out, "Got symbol"),
              (std::vector<std::string>{"Got symbol 'FIRST' = 16", "Got symbol 'SECOND' = 17"}));

    write_text("numbers.defns", "#define UPPER 0x1F\n#define LOWER 0x1f\n#define OCTAL 019\n#define "
                                "TOO_LONG_" + std::string(60, 'X') + " 1\n");
    r = run({"-v", "-f", "numbers.defns"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lines_with(r.out, "Got symbol"), (std::vector<std::string>{"Got symbol 'UPPER' = 31"}));
    EXPECT_EQ(count(r.out, "this line does not contain a number: '#define LOWER 0x1f'\n"), 1u);
    EXPECT_EQ(count(r.out, "this line does not contain a number: '#define OCTAL 019'\n"), 1u);
    EXPECT_EQ(count(r.out, "Can't parse line '#define TOO_LONG_"), 1u);

    r = run({"-f", "missing.defns"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(count(r.out, "Could not read defns file: "), 1u);
    EXPECT_EQ(count(r.out, "Can't open file missing.defns: "), 1u);
    r = run({"-f", "trace.defns"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "No trace files specified\n");
}

TEST_F(LogsiftCli, SizeHistograms)
{
    write_trace("t.bin", comint_run(3));
    run_result r = run({"--size-histo-print", "--size-histo-buckets=0", "t.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(count(r.out, "+++ RM_CLIENT +++"), 1u) << r.out;
    /* 10 buckets of 25 bytes */
    EXPECT_EQ(count(r.out, "increment 25 "), 1u);

    r = run({"--size-histo-max-size=10", "--size-histo-buckets=20", "t.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(count(r.out, "Failed to initialize size histograms: "), 1u);
}

} // namespace
