/* logsift's command line, output streams, registry and definitions file,
 * run as a process. */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>

#include "common/orv_error.h"
#include "common/orv_version.h"
#include "tests/utils/trace/orv_logsift_test_util.h"
#include "common/orv_trace_records.h"
#include "utils/trace/orv_logsift.h"
#include "utils/trace/orv_logsift_fmm.h"

using namespace orv_test_logsift;

namespace {

// The tests write small traces into a working directory, run logsift on them and check its status,
// its two streams and the files it leaves. Refusals and decoded records are expected on standard
// output, while failed writes are expected on standard error. The registry tests also use the
// decoder table linked into this program: registered_rows compares it with kLibTable and returns
// the rows in registration order, from which the expected load, unload and decode results are
// worked out. A decoder that is added or moved therefore has to be entered in kLibTable too.
class LogsiftCli : public Logsift {};

// A run without input is not an error: it says so on standard output and exits with 0.
TEST_F(LogsiftCli, NoTraceFiles)
{
    run_result r = run({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "No trace files specified\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(LogsiftCli, RefusedCommandLines)
{
    // The named inputs exist and hold a valid record, so each refusal below comes from the options
    // and not from a trace that can't be read.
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
    // Two cases name x as an output. The refusal has to come before any output is opened, or an
    // empty x would be left behind.
    EXPECT_FALSE(exists("x"));
}

/* The trace under another name (a path, a symbolic or a hard link) is
 * still the input: opening it for output would empty it before it is
 * read. */
TEST_F(LogsiftCli, OutputThatIsTheInputUnderAnotherName)
{
    // The bytes are kept so that each refused run can be shown to have left the trace unchanged.
    const bytes trace = write_trace("t.bin", comint_run(3));
    ASSERT_EQ(0, symlink("t.bin", path("sym.bin").c_str()));
    // A hard link has no target to resolve, so comparing path names can't find this case; the two
    // names share only the file itself.
    ASSERT_EQ(0, link(path("t.bin").c_str(), path("hard.bin").c_str()));
    // In the last case out.txt alone would be acceptable and only the error file is the input.
    // Both outputs must be checked before either is created, which the check after the loop
    // confirms.
    const std::vector<std::string> cases[] = {
        {"-o", "./t.bin", "t.bin"},
        {"-e", "sym.bin", "t.bin"},
        {"-o", "out.txt", "-e", path("hard.bin"), "t.bin"},
    };
    for (const auto &args : cases) {
        run_result r = run(args);
        EXPECT_EQ(r.status, 1) << args[1];
        EXPECT_EQ(r.out, "logsift: may not overwrite input file t.bin\n") << args[1];
        EXPECT_EQ(read_text("t.bin"), std::string(trace.begin(), trace.end())) << args[1];
    }
    EXPECT_FALSE(exists("out.txt"));
    /* a file that only shares the name's last part is another file */
    ASSERT_EQ(0, mkdir(path("d").c_str(), 0755));
    EXPECT_EQ(run({"-o", "d/t.bin", "t.bin"}).status, 0);
    // Each of the three records gives one such line, so the trace was still intact when it was
    // read.
    EXPECT_EQ(count(read_text("d/t.bin"), "MEM_RECLAIM_ERR"), 3u);
}

TEST_F(LogsiftCli, GeneratedAndEmptyFileNames)
{
    // Event 0 is unknown to the comint decoder. One record thus gives both a line in the output
    // and a report among the errors, which fills both generated files.
    write_trace("t.bin", {comint_status(0, ORV_OK)});
    // The generated names are the trace's name with .txt and .error.txt added, and nothing is left
    // for standard output.
    run_result r = run({"-O", "-E", "t.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(count(read_text("t.bin.txt"), "COMINT: COMINT_TRACE_UNKNOWN"), 1u);
    EXPECT_EQ(count(read_text("t.bin.error.txt"), "logsift_comint: unknown trace code 0"), 1u);

    // An empty output name is taken as standard output and not as a file to be opened.
    r = run({"-o", "", "t.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(count(r.out, "COMINT: COMINT_TRACE_UNKNOWN"), 1u);
}

TEST_F(LogsiftCli, VerboseAndCountModes)
{
    write_trace("t.bin", comint_run(7));
    // The doubled option is what the other tests rely on for one process_file line per record.
    run_result r = run({"-vv", "t.bin"});
    EXPECT_EQ(count(r.out, "logsift: read: fname t.bin offset 0\n"), 1u);
    EXPECT_EQ(count(r.out, "logsift: process_file: record "), 7u);

    // Counting replaces the decoding: the seven records are reported as a number and no record
    // line appears.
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
    // The record with the unknown event lies between two good ones, so the place of its report in
    // a shared file shows whether the order was kept.
    write_trace("t.bin", {comint_status(8, ORV_OK, 100), comint_status(0, ORV_OK, 101), comint_status(8, ORV_OK, 102)});
    /* one file by one name, or by two (written through two streams, each
     * would overwrite the other's lines) */
    for (const char *err_name : {"both.txt", "./both.txt"}) {
        run_result r = run({"-o", "both.txt", "-e", err_name, "t.bin"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        std::string text = read_text("both.txt");
        size_t first = text.find("MEM_RECLAIM_ERR"), err = text.find("logsift_comint: unknown trace code 0"),
               last = text.rfind("MEM_RECLAIM_ERR");
        EXPECT_EQ(count(text, "MEM_RECLAIM_ERR"), 2u) << err_name << "\n" << text;
        // Output line, report, output line: this order holds only if both kinds of text pass
        // through one stream. Two buffered streams would group them by kind or overwrite each
        // other.
        EXPECT_LT(first, err) << err_name;
        EXPECT_LT(err, last) << err_name;
        EXPECT_NE(err, std::string::npos) << err_name;
        EXPECT_EQ(count(text, "COMINT: unknown trace code 0x0\n"), 1u) << err_name;
    }

    run_result r = run({"-e", "err.txt", "t.bin"});
    EXPECT_EQ(count(r.out, "MEM_RECLAIM_ERR"), 2u);
    // One unknown event is reported twice, once with the prefix logsift_comint and once with
    // COMINT, hence two matches for a single record.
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
    // Seven extra bytes go between the dump header and the first record, so the record no longer
    // starts where the header ends and has to be searched for. The cast gives the iterator the
    // signed offset it expects.
    data.insert(data.begin() + (long)header_size(), {0x28, 0, 0, 0x2E, 0x28, 0, 0});
    // Replaces the valid file that write_trace has just made under the same name.
    write_file("noisy.bin", data);
    r = run({"--error-count-announce=on", "-R", "noisy.bin"});
    EXPECT_EQ(count(r.out, "logsift error count 2\n"), 1u) << r.out;
}

TEST_F(LogsiftCli, UnwritableOutputFile)
{
    write_trace("t.bin", comint_run(1));
    // A directory can't be opened for writing by any user. A file without write permission would
    // not do, since root could still open it.
    run_result r = run({"-o", "/", "t.bin"});
    EXPECT_EQ(r.status, 1);
    // The system's reason goes to standard error, while the line about the print buffer goes to
    // standard output.
    EXPECT_EQ(r.err, "/: Is a directory\n");
    EXPECT_EQ(count(r.out, "Could not create print buffer: "), 1u);
}

/* Output lost on a full device is a failed run, whichever stream lost it:
 * a record's line (one record, or more than the 256 KiB buffer), an error
 * file's report or the standard output everything goes to by default
 * (whose failed write may have been flushed before the reason is known). */
TEST_F(LogsiftCli, OutputThatCannotBeWrittenFailsTheRun)
{
    write_trace("t.bin", comint_run(1));
    // Enough records to overflow the output buffer, so the write fails during decoding. The single
    // record of t.bin stays in the buffer and fails only when it is flushed.
    write_trace("many.bin", comint_run(4000));
    write_trace("unknown.bin", {comint_status(0, ORV_OK)});
    // The shell takes the argument after the script as $0, here the logsift program, and the rest
    // as its arguments. With exec the shell is replaced, so the status seen is logsift's own.
    const std::string sh = "exec \"$0\" \"$@\" >/dev/full";
    // A null program runs logsift directly. The shell cases are needed because only a shell can
    // point standard output at the full device here.
    struct {
        std::vector<std::string> args;
        const char *program;
        const char *message;
    } cases[] = {
        {{"-o", "/dev/full", "t.bin"}, nullptr, "logsift: write error on /dev/full: No space left on device\n"},
        {{"-o", "/dev/full", "many.bin"}, nullptr, "logsift: write error on /dev/full"},
        {{"-e", "/dev/full", "-o", "out.txt", "unknown.bin"}, nullptr, "logsift: write error on /dev/full"},
        {{"-c", sh, ORV_LOGSIFT_PROGRAM, "t.bin"}, "/bin/sh", "logsift: write error"},
        {{"-c", sh, ORV_LOGSIFT_PROGRAM, "many.bin"}, "/bin/sh", "logsift: write error"},
    };
    for (const auto &c : cases) {
        run_result r = run(c.args, c.program);
        EXPECT_EQ(r.status, 1) << c.args.back() << ": " << r.err;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. Some messages leave out the reason because it may no longer be known by then.
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    }
    /* the same runs to a device with room succeed */
    EXPECT_EQ(run({"-o", "/dev/null", "many.bin"}).status, 0);
    EXPECT_EQ(run({"-e", "/dev/null", "-o", "out.txt", "unknown.bin"}).status, 0);
}

/* The whole registration table, in its order: module, type-code name,
 * type code. */
struct lib_row {
    const char *module, *ev_type;
    int code;
};
// The order matters: the load messages are expected in it, and the unload order is worked out from
// it.
const lib_row kLibTable[] = {
    {"bindcache", "BINDCACHE", 39}, {"clicall", "CLICALL", 43},
    {"comint", "COMINT", 46},       {"cycle_time", "CTIME", 18},
    {"db", "DB", 20},               {"debug", "DEBUG", 32},
    {"etime", "ETIME", 1},          {"fileio", "FILEIO_OP", 2},
    {"fmm", "FMM", 3},              {"fmm_aux", "FMM_AUX", 55},
    {"fs_client", "FS_CLIENT", 11}, {"ips", "IPS_CLIENT", 10},
    {"magent", "MAGENT", 54},       {"mgr", "MGR", 4},
    {"mgr_db", "MGR_DB", 21},       {"obsd_client", "OBSD_CLIENT", 8},
    {"pmm", "PMM", 15},             {"printf", "PRINTF", 12},
    {"ptp", "PTP", 6},              {"rmm", "RMM", 42},
    {"rpc", "RPC", 7},              {"rpc_rw", "RPC_RW", 22},
    {"sam", "SAM", 9},              {"sched", "SCHED", 48},
    {"sec", "SEC", 14},             {"smm", "SMM", 16},
    {"sock", "SOCK", 5},            {"sync_call", "SYNC_CALL", 23},
    {"threads", "THREADS", 25},     {"lock_stat", "LOCK_STAT", 33},
    {"trace", "TRACE", 17},         {"ksock", "SOSEND", 29},
    {"ktcp", "TCP", 30},            {"cache", "CACHE", 37},
    {"lmm", "LMM", 45},             {"kern_log_mockup", "KERN_LOG_MOCKUP", 50},
    {"rpc_reply_cache", "RPC_REPLY_CACHE", 51},
};
// Catches a row lost or added by accident, which the tests built on the table might otherwise take
// for the intended state.
static_assert(sizeof(kLibTable) / sizeof(kLibTable[0]) == 37);

/* The rows this build registers: every row but those of the storage
 * client decoders (object-storage client, storage access, storage
 * manager) that have not joined the table yet; with them all 37. */
std::vector<lib_row> registered_rows()
{
    // Built from kLibTable and not from the linked table, so the rows carry the expected names and
    // keep the expected order.
    std::vector<lib_row> rows;
    for (const lib_row &r : kLibTable) {
        bool joins_later = r.code == 8 || r.code == 9 || r.code == 16;
        bool present = false;
        for (size_t i = 0; i < orv_logsift_lib_table_count; i++) {
            // Each registration function fills an empty handler of its own, from which only the
            // type code is used. The real registry isn't consulted here.
            orv_logsift_event_handler_t h = {};
            EXPECT_EQ(orv_logsift_lib_table[i](&h), ORV_OK);
            present = present || (int)h.event_type == r.code;
        }
        // A row may be absent only if its code is 8, 9 or 16; any other missing decoder fails the
        // calling test.
        EXPECT_TRUE(present || joins_later) << r.module;
        if (present)
            rows.push_back(r);
    }
    // Finds the opposite mistake: a linked decoder without a row in kLibTable makes the table
    // longer than the list of rows.
    EXPECT_EQ(rows.size(), orv_logsift_lib_table_count);
    return rows;
}

TEST_F(LogsiftCli, RegistryLoadAndUnloadOrder)
{
    // The trace doesn't exist and doesn't need to: the decoders are loaded before it is opened,
    // and they are unloaded even though opening it fails.
    run_result r = run({"-v", "nothing.bin"});
    std::vector<lib_row> rows = registered_rows();
    std::vector<std::string> expect_loaded;
    for (const lib_row &w : rows)
        expect_loaded.push_back("Loaded library \"" + std::string(w.module) + "\" for event type ORV_TRACE_CODE_" +
                                w.ev_type + "() (" + std::to_string(w.code) + ")");
    EXPECT_EQ(lines_with(r.out, "Loaded library"), expect_loaded);
    /* unloading walks the chains by type code modulo 20, newest entry first
     * in a chain */
    std::vector<size_t> order(rows.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        // Chain first, then the later registration first. Codes 2, 22 and 42 all fall into chain
        // 2; they were registered as fileio, rmm (42), rpc_rw (22), so they are unloaded as
        // rpc_rw, rmm, fileio. The size of the code plays no part within a chain.
        return rows[a].code % 20 != rows[b].code % 20 ? rows[a].code % 20 < rows[b].code % 20 : a > b;
    });
    std::vector<std::string> expect_unloaded;
    for (size_t i : order)
        expect_unloaded.push_back("Unloaded library \"" + std::string(rows[i].module) + "\"");
    std::vector<std::string> unloaded = lines_with(r.out, "Unloaded library");
    EXPECT_EQ(unloaded, expect_unloaded);
    /* chain 1 holds mgr_db (registered later) before etime */
    EXPECT_EQ(std::vector<std::string>(unloaded.begin(), unloaded.begin() + 3),
              (std::vector<std::string>{"Unloaded library \"db\"", "Unloaded library \"mgr_db\"",
                                        "Unloaded library \"etime\""}));
}

TEST_F(LogsiftCli, TypeCodesWithoutDecoder)
{
    std::vector<lib_row> rows = registered_rows();
    // The registry is loaded inside the test process here. Printing is set up first, to /dev/null,
    // and shut down only after the decoders are unloaded.
    ASSERT_EQ(orv_logsift_printf_init(nullptr, "/dev/null", ORV_FALSE), ORV_OK);
    ASSERT_EQ(orv_logsift_load_libs(nullptr), ORV_OK);
    std::vector<int> missing;
    for (int code = 0; code < 128; code++)
        if (orv_logsift_lib_get_handler((orv_uint32_t)code) == nullptr)
            missing.push_back(code);
    orv_logsift_unload_libs();
    orv_logsift_printf_shutdown();
    // The gaps below 55, the highest code in kLibTable; the loop after it adds everything from 56
    // to 127.
    std::vector<int> expect = {0, 13, 19, 24, 26, 27, 28, 31, 34, 35, 36, 38, 40, 41, 44, 47, 49, 52, 53};
    for (int code = 56; code < 128; code++)
        expect.push_back(code);
    // The storage codes count as missing only while their decoders are not registered, so the test
    // holds before and after they join.
    for (int code : {8, 9, 16})
        if (std::none_of(rows.begin(), rows.end(), [&](const lib_row &w) { return w.code == code; }))
            expect.push_back(code);
    // The storage codes were added at the end, while missing was collected in ascending order.
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(missing, expect);

    /* a record of such a type is a decode failure */
    for (orv_uint32_t code : {0u, 13u, 53u, 56u, 127u}) {
        bytes rec = comint_status(8, ORV_OK, 101);
        orv_uint32_t ec = orv_trace_event_code(code, 0, 7);
        // Only the event code in the first four bytes changes. The record otherwise stays a valid
        // comint record, and the good one before it gives the reader its framing.
        memcpy(rec.data(), &ec, 4);
        write_trace("t.bin", {comint_status(8, ORV_OK, 100), rec});
        run_result r = run({"t.bin"});
        EXPECT_EQ(count(r.out, "unknown type code " + std::to_string(code) + " in the trace"), 1u) << r.out;
    }
}

/* Every decoding type code in one trace: the fuzz target's seeds of
 * every decoder's layouts (each a dump header and its records) read as
 * one stream, and the runtime's own records. Type codes whose records
 * are never decoded (sec, lock_stat and the placeholders) stay out. */
TEST_F(LogsiftCli, EveryTypeCodeDecodesEndToEnd)
{
    std::string corpus = std::string(ORV_LOGSIFT_SOURCE_DIR) + "/fuzz/corpus/fuzz_logsift/";
    orv_trace_sync_call_tracerec_t call;
    // Clears the padding and the unused end of the name as well, so the bytes written to the trace
    // are the same on each run.
    memset(&call, 0, sizeof(call));
    call.hdr = header(ORV_TRACE_CODE_SYNC_CALL, 1, ORV_TRACE_SYNC_CALL_END, 102);
    strcpy(call.name, "op");
    call.thread_id = 5;
    struct {
        orv_trace_rec_header_t hdr;
        orv_uint32_t lineno, pad;
    } yield;
    memset(&yield, 0, sizeof(yield));
    yield.hdr = header(ORV_TRACE_CODE_THREADS, 0, 2, 103);
    /* the file managers' second type code: layout 1 of the first */
    std::ifstream fmm(corpus + "fmm_layouts", std::ios::binary);
    // The extra parentheses around the first argument keep this from being read as a function
    // declaration.
    bytes aux((std::istreambuf_iterator<char>(fmm)), std::istreambuf_iterator<char>());
    // Makes sure that the two leading bytes, the dump header and one whole record are there before
    // the iterators below step over them.
    ASSERT_GT(aux.size(), 2 + header_size() + orv_logsift_lib_fmm_handler_get(1)->size);
    aux = bytes(aux.begin() + 2 + (long)header_size(),
                aux.begin() + 2 + (long)header_size() + orv_logsift_lib_fmm_handler_get(1)->size);
    orv_uint32_t ec = orv_logsift_get<orv_uint32_t>(aux.data(), 0);
    // Only the type code in the top 8 bits is exchanged; the middle 8 bits and the low 16 bits are
    // carried over, so the record keeps its layout number.
    ec = orv_trace_event_code(ORV_TRACE_CODE_FMM_AUX, (ec >> 16) & 0xFF, ec & 0xFFFF);
    memcpy(aux.data(), &ec, 4);
    // own.bin is never read by logsift. The call is used for the bytes it returns, a dump header
    // with these five records, to which the seeds are added.
    bytes stream = write_trace("own.bin", {comint_status(8, ORV_OK, 100), sched_alt(0, 101), record_of(call),
                                           record_of(yield), aux});
    DIR *d = opendir(corpus.c_str());
    ASSERT_NE(d, nullptr) << corpus;
    std::vector<std::string> seeds;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        // The suffix has 8 characters, so a name needs at least one more in front of it.
        if (name.size() > 8 && name.compare(name.size() - 8, 8, "_layouts") == 0)
            seeds.push_back(name);
    }
    closedir(d);
    // readdir gives no fixed order. Sorting makes the combined trace, and with it any failure, the
    // same on every machine.
    std::sort(seeds.begin(), seeds.end());
    for (const std::string &name : seeds) {
        std::ifstream f(corpus + name, std::ios::binary);
        bytes seed((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        ASSERT_GT(seed.size(), 2u) << name;
        // The first two bytes of a seed are not part of the trace and are left out; the dump
        // header after them stays in the stream.
        stream.insert(stream.end(), seed.begin() + 2, seed.end());
    }
    write_file("all.bin", stream);
    /* a seed may end in a cut record: the framing is searched again */
    run_result r = run({"-R", "-vv", "-e", "err.txt", "all.bin"});
    EXPECT_EQ(r.status, 0);
    std::vector<int> decoded;
    for (const std::string &line : lines_with(r.out, "logsift: process_file: record ")) {
        const size_t at = line.find("typecode ");
        ASSERT_NE(at, std::string::npos) << line;
        int code = 0;
        // from_chars returns its start pointer when it finds no digits, so this rejects a line
        // without a number. The 9 is the length of "typecode " with its space.
        ASSERT_NE(std::from_chars(line.data() + at + 9, line.data() + line.size(), code).ptr, line.data() + at + 9)
            << line;
        decoded.push_back(code);
    }
    for (const lib_row &w : registered_rows()) {
        bool never = w.code == 14 || w.code == 33 || w.code == 21 || w.code == 15;
        // Compared in both directions: an expected decoder must have seen a record, and the four
        // excluded ones must have seen none.
        EXPECT_EQ(std::count(decoded.begin(), decoded.end(), w.code) > 0, !never) << w.module;
    }
}

TEST_F(LogsiftCli, DuplicateTypeCodeFailsTheStart)
{
    // x.bin doesn't exist, but the start fails over the table before any trace would be opened.
    run_result r = run({"x.bin"}, ORV_LOGSIFT_DUP_PROGRAM);
    EXPECT_EQ(r.status, 1);
    // Two messages belong together: the first names the registration that is refused, the second
    // the one already in place.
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
    // Covers both accepted forms, with and without #define, a comment that is skipped, and a
    // hexadecimal and a decimal value: 0x10 is 16.
    write_text("three.defns", "#define FIRST 0x10\n# a comment\nSECOND 17\n");
    run_result r = run({"-v", "-f", "three.defns"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lines_with(r.out, "Got symbol"),
              (std::vector<std::string>{"Got symbol 'FIRST' = 16", "Got symbol 'SECOND' = 17"}));

    // Only the first line is accepted. Hexadecimal digits must be upper case, a leading 0 means
    // octal and so excludes the digit 9, and the last name, 69 characters long, exceeds what the
    // parser takes.
    write_text("numbers.defns", "#define UPPER 0x1F\n#define LOWER 0x1f\n#define OCTAL 019\n#define "
                                "TOO_LONG_" + std::string(60, 'X') + " 1\n");
    r = run({"-v", "-f", "numbers.defns"});
    // Lines that can't be parsed are reported and skipped; they don't fail the run.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lines_with(r.out, "Got symbol"), (std::vector<std::string>{"Got symbol 'UPPER' = 31"}));
    EXPECT_EQ(count(r.out, "this line does not contain a number: '#define LOWER 0x1f'\n"), 1u);
    EXPECT_EQ(count(r.out, "this line does not contain a number: '#define OCTAL 019'\n"), 1u);
    EXPECT_EQ(count(r.out, "Can't parse line '#define TOO_LONG_"), 1u);

    r = run({"-f", "missing.defns"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(count(r.out, "Could not read defns file: "), 1u);
    EXPECT_EQ(count(r.out, "Can't open file missing.defns: "), 1u);
    // This test writes no trace.defns, yet the run goes on without a message, whereas any absence
    // of missing.defns above was fatal.
    r = run({"-f", "trace.defns"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "No trace files specified\n");
}

TEST_F(LogsiftCli, SizeHistograms)
{
    write_trace("t.bin", comint_run(3));
    // A bucket count of 0 is accepted and replaced by a default, not used as a divisor.
    run_result r = run({"--size-histo-print", "--size-histo-buckets=0", "t.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(count(r.out, "+++ RM_CLIENT +++"), 1u) << r.out;
    /* 10 buckets of 25 bytes */
    EXPECT_EQ(count(r.out, "increment 25 "), 1u);

    // Twenty buckets over 10 bytes would each be less than one byte wide, so the histograms are
    // refused and the run fails.
    r = run({"--size-histo-max-size=10", "--size-histo-buckets=20", "t.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(count(r.out, "Failed to initialize size histograms: "), 1u);
}

} // namespace
