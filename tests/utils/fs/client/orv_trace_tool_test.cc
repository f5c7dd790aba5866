/*
 * orvfs_trace in process: the checks in their order, the TRACING command
 * the options build, and the printers over crafted answers (in-flight
 * records, directory blocks, attributes, silly-rename names), with a
 * stand-in ioctl for the walks that issue more than one call.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/orv_trace.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_llapi_io.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/unix/orv_unix_fs_client_ioctl_trace.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_runtime.h"
#include "utils/fs/client/orv_trace_tool.h"

namespace {

// Compares the messages, commands and error counts of the tool's functions with tables of expected
// values, calling them directly inside the runtime that SetUp starts and TearDown stops. Small
// helpers build the bytes that go in, and a log capture opened before the call collects what is
// printed. Tests that need an ioctl put a plain function into orv_trace_tool_sys, which reaches
// the test's data through a file-level pointer, so that pointer has to be set before the call. A
// saved copy of orv_trace_tool_sys undoes the replacement after each test.
class TraceTool : public testing::Test {
protected:
    void SetUp() override { orv_test_runtime_start(); }
    void TearDown() override
    {
        orv_trace_tool_sys = saved_sys;
        orv_test_runtime_stop();
    }
    // The initializer runs when gtest constructs the fixture, ahead of SetUp and the test body, so
    // the copy is taken before the test can replace anything.
    orv_trace_tool_sys_t saved_sys = orv_trace_tool_sys;
};

// Gives the defaults plus a target, so a case sets only the options it is about. The target is a
// string literal with its const cast away; nothing may write through it.
orv_trace_tool_opts_t opts(void)
{
    orv_trace_tool_opts_t o;
    orv_trace_tool_opts_default(&o);
    o.target = const_cast<char *>("/mnt/vol1");
    return o;
}

// These are writable arrays, not literals, because the option fields take a plain char pointer.
// They sit at file level so that the captureless lambdas in the tables can name them.
char collect_name[] = "t.bin", proc_name[] = "out";

// Each case starts from fresh options, applies its lambda and compares the returned message by a
// fragment; null means the options are accepted. The lambdas convert to plain function pointers,
// so they cannot capture anything.
TEST_F(TraceTool, ChecksRefuseInTheirOrder)
{
    const struct {
        const char *what;
        void (*set)(orv_trace_tool_opts_t *);
        const char *want; /* a piece of the message, or null */
    } cases[] = {
        {"nothing", [](orv_trace_tool_opts_t *) {}, nullptr},
        {"-F -1", [](orv_trace_tool_opts_t *o) { o->filter_mask = -1; }, nullptr},
        {"-F 7", [](orv_trace_tool_opts_t *o) { o->filter_mask = 7; }, nullptr},
        {"-F 8", [](orv_trace_tool_opts_t *o) { o->filter_mask = 8; }, "trace level should be between 0 and 7"},
        {"-F -2", [](orv_trace_tool_opts_t *o) { o->filter_mask = -2; }, "trace level should be between 0 and 7"},
        {"-f -F 3",
         [](orv_trace_tool_opts_t *o) {
             o->filter_given = true;
             o->filter_mask = 3;
         },
         "filter_mask and filter at the same time"},
        {"-f -F -5",
         [](orv_trace_tool_opts_t *o) {
             // Next to -f a negative level is let through, although -2 by itself is refused. The
             // command test below shows that such a level is then not sent: the command holds only
             // the filter flag and a mask of 0.
             o->filter_given = true;
             o->filter_mask = -5;
         },
         nullptr},
        {"-T -d",
         [](orv_trace_tool_opts_t *o) {
             o->trace_collect = collect_name;
             o->proc_trace_dump = proc_name;
         },
         "trace collect and dump traces using procfs"},
        {"-T -R",
         [](orv_trace_tool_opts_t *o) {
             o->trace_collect = collect_name;
             o->packed_args = 1;
         },
         "trace collect and packed_arg tracing"},
        {"-d -R",
         [](orv_trace_tool_opts_t *o) {
             o->proc_trace_dump = proc_name;
             o->packed_args = 1;
         },
         "collect traces using procfs and do packed_arg"},
        /* Several faults at once: the first check in order speaks. */
        {"-f -F 3 -T -d -R",
         [](orv_trace_tool_opts_t *o) {
             // Four options that clash in several ways: -f with a level, -T with -d, -T with -R
             // and -d with -R. Only the -f message may come back, which pins that check ahead of
             // the other three.
             o->filter_given = true;
             o->filter_mask = 3;
             o->trace_collect = collect_name;
             o->proc_trace_dump = proc_name;
             o->packed_args = 1;
         },
         "filter_mask and filter at the same time"},
        {"-F 9 -T -R",
         [](orv_trace_tool_opts_t *o) {
             // The level 9 is out of range and -T clashes with -R; the range message has to win.
             o->filter_mask = 9;
             o->trace_collect = collect_name;
             o->packed_args = 1;
         },
         "trace level should be"},
    };
    for (const auto &c : cases) {
        orv_trace_tool_opts_t o = opts();
        c.set(&o);
        const char *got = orv_trace_tool_check(&o);
        if (c.want == nullptr) {
            EXPECT_EQ(nullptr, got) << c.what;
        } else {
            // When no message came back, the conditional yields null without calling strstr, which
            // must not be given a null string. The expectation then fails as it should.
            EXPECT_NE(nullptr, got != nullptr ? strstr(got, c.want) : nullptr) << c.what << ": " << (got ? got : "");
        }
    }
}

// Each row lists the expected fields of the main command and then the flags and length of a resize
// that has to be sent before it. Zeros in the last two columns mean that no separate resize is
// wanted.
TEST_F(TraceTool, TheOptionsBuildTheTracingCommand)
{
    // Only the address of this array matters: commands that use a buffer must carry it in buf,
    // while their len is ORV_TRACE_TOOL_BUF_SIZE and not the 16 bytes here. The builder must
    // therefore store the pointer without touching the memory.
    static orv_uint8_t buf[16];
    const orv_uint64_t buf_addr = (orv_uint64_t)(uintptr_t)buf;
    const struct {
        const char *what;
        void (*set)(orv_trace_tool_opts_t *);
        orv_uint64_t flags;
        orv_uint32_t len, mask, on;
        orv_uint64_t buf;
        orv_uint64_t first_flags; /* the resize sent first */
        orv_uint32_t first_len;
    } cases[] = {
        {"-U 512", [](orv_trace_tool_opts_t *o) { o->trace_resize = 512; }, ORV_FS_CLIENT_TRACE_CMD_RESIZE, 512, 0, 1,
         0, 0, 0},
        {"-c -U 1M",
         [](orv_trace_tool_opts_t *o) {
             // A dump and a resize share one command. Its len can hold only one value, and that is
             // the buffer's length, not the 1048576 asked for; no first command is built.
             o->callbacks = 1;
             o->trace_resize = 1 << 20;
         },
         ORV_FS_CLIENT_TRACE_DUMP_CALLBACKS | ORV_FS_CLIENT_TRACE_CMD_RESIZE | ORV_FS_CLIENT_TRACE_CMD_DUMP,
         ORV_TRACE_TOOL_BUF_SIZE, 0, 1, buf_addr, 0, 0},
        {"-F 3", [](orv_trace_tool_opts_t *o) { o->filter_mask = 3; }, ORV_FS_CLIENT_TRACE_CMD_MODIFY, 0, 0x100FF, 1, 0,
         0, 0},
        {"-F 7 -x",
         [](orv_trace_tool_opts_t *o) {
             // Switching off does not cancel the level change: the modify flag and the mask are
             // still set, and only on drops to 0.
             o->filter_mask = 7;
             o->off = 1;
         },
         ORV_FS_CLIENT_TRACE_CMD_MODIFY, 0, 0xFF03FFFF, 0, 0, 0, 0},
        {"-f -F -5",
         [](orv_trace_tool_opts_t *o) {
             o->filter_given = true;
             o->filter_mask = -5;
         },
         ORV_FS_CLIENT_TRACE_CMD_FILTER, 0, 0, 1, 0, 0, 0},
        {"-T", [](orv_trace_tool_opts_t *o) { o->trace_collect = collect_name; }, ORV_FS_CLIENT_TRACE_CMD_COLLECT,
         ORV_TRACE_TOOL_BUF_SIZE, 0, 1, buf_addr, 0, 0},
        {"-T -U 200M: the resize goes first, the collect keeps its buffer's length",
         [](orv_trace_tool_opts_t *o) {
             // Unlike a dump, a collect is split from the resize: first carries the resize flag
             // with 200 << 20 = 209715200 bytes, and the main command keeps the collect flag with
             // the buffer's own length.
             o->trace_collect = collect_name;
             o->trace_resize = 200u << 20;
         },
         ORV_FS_CLIENT_TRACE_CMD_COLLECT, ORV_TRACE_TOOL_BUF_SIZE, 0, 1, buf_addr, ORV_FS_CLIENT_TRACE_CMD_RESIZE,
         200u << 20},
        {"-O -N", [](orv_trace_tool_opts_t *o) { o->opstat_reset = o->sock_dump = 1; },
         ORV_FS_CLIENT_TRACE_CMD_RESET_STATS | ORV_FS_CLIENT_TRACE_CMD_SOCK_DEBUG, 0, 0, 1, 0, 0, 0},
        {"-p -n -m -C -z -M -R",
         [](orv_trace_tool_opts_t *o) {
             // Seven options give seven dump flags, and the general dump flag is added once for
             // all of them. The packed_args option is the one behind the in-flight flag.
             o->orvnodes = o->name_cache = o->realm = o->caps = o->orvnode_extra = o->print_map = o->packed_args = 1;
         },
         ORV_FS_CLIENT_TRACE_DUMP_ORVNODES | ORV_FS_CLIENT_TRACE_DUMP_NAMES | ORV_FS_CLIENT_TRACE_DUMP_REALMS |
             ORV_FS_CLIENT_TRACE_DUMP_CAPS | ORV_FS_CLIENT_TRACE_DUMP_ORVNODE | ORV_FS_CLIENT_TRACE_DUMP_MAP |
             ORV_FS_CLIENT_TRACE_DUMP_INFLIGHT | ORV_FS_CLIENT_TRACE_CMD_DUMP,
         ORV_TRACE_TOOL_BUF_SIZE, 0, 1, buf_addr, 0, 0},
        {"-I -Z -P", [](orv_trace_tool_opts_t *o) { o->init_perf_meter = o->reset_perf_meter = o->print_perf_meter = 1; },
         (1ull << 56) | (1ull << 57) | (1ull << 58), 0, 0, 1, 0, 0, 0},
        {"-x alone", [](orv_trace_tool_opts_t *o) { o->off = 1; }, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        orv_trace_tool_opts_t o = opts();
        // A value other than zero shows that the id is copied into the command in each case, even
        // where no flag is set.
        o.trace_id = 3;
        c.set(&o);
        // Both are left uninitialized on purpose of the check: the builder has to fill first as
        // well, with zero flags and length, when no resize goes ahead. A caller can then test
        // first.cmd_flags alone.
        orv_fs_client_trace_cmd_t cmd, first;
        ASSERT_EQ(ORV_OK, orv_trace_tool_build_cmd(&o, buf, &cmd, &first)) << c.what;
        EXPECT_EQ(c.flags, cmd.cmd_flags) << c.what;
        EXPECT_EQ(c.len, cmd.len) << c.what;
        EXPECT_EQ(c.mask, cmd.mask) << c.what;
        EXPECT_EQ(c.on, cmd.on) << c.what;
        EXPECT_EQ(c.buf, cmd.buf) << c.what;
        EXPECT_EQ(3u, cmd.trace_id) << c.what;
        EXPECT_EQ(c.first_flags, first.cmd_flags) << c.what;
        EXPECT_EQ(c.first_len, first.len) << c.what;
    }
}

// The two sizes sit just outside the accepted range: 511 is one below the 512 that the table above
// accepts, and 1 << 32 is one more than a 32-bit length can hold. Each has its own status and
// message.
TEST_F(TraceTool, AResizeBelowTheMinimumOrPast32BitsIsRefused)
{
    const struct {
        orv_uint64_t size;
        orv_status_t want;
        const char *text;
    } cases[] = {
        {511, 7, "error: mininum trace buffer size is 512 bytes.\n"},
        {1ull << 32, 84, "error: trace buffer size 4294967296 overflows uint32\n"},
    };
    for (const auto &c : cases) {
        orv_trace_tool_opts_t o = opts();
        o.trace_resize = c.size;
        orv_fs_client_trace_cmd_t cmd, first;
        orv_test_log_capture cap;
        EXPECT_EQ(c.want, orv_trace_tool_build_cmd(&o, nullptr, &cmd, &first));
        // The whole output is compared, not a fragment, so an extra line would fail the case. The
        // capture is created inside the loop and holds the text of one case.
        EXPECT_EQ(c.text, cap.out());
    }
}

TEST_F(TraceTool, TheFilterOptionSendsItsEntries)
{
    orv_trace_tool_opts_t o = opts();
    o.filter_given = true;
    ASSERT_EQ(ORV_OK, orv_trace_parse_module_opts(&o.filter, "fs_client:7"));
    orv_fs_client_trace_cmd_t cmd, first;
    ASSERT_EQ(ORV_OK, orv_trace_tool_build_cmd(&o, nullptr, &cmd, &first));
    EXPECT_EQ(o.filter.ptmf_n_available, cmd.filter_count);
    // The names differ between the two structures: filter_flags carries the number of used
    // entries, while filter_count carries the number available.
    EXPECT_EQ(o.filter.ptmf_n_used, cmd.filter_flags);
    EXPECT_EQ((orv_uint64_t)(uintptr_t)o.filter.ptmf_modules, cmd.filter_buf);
    // Stops the test before entry 0 is read from an empty table.
    ASSERT_GE(cmd.filter_count, 1u);
    EXPECT_STREQ("fs_client", o.filter.ptmf_modules[0].ptms_name);
    // The command holds the address of the filter's own entries, not a copy, so they may be
    // released only after the last use of the command.
    orv_trace_parse_module_opts_free(&o.filter);
}

/* ---- in-flight records ---- */

void put_record(std::vector<orv_uint8_t> *b, orv_uint32_t magic, orv_uint32_t size, size_t serial_at,
                orv_uint32_t serial)
{
    // Appends one zero-filled record: magic at byte 0, its size at byte 4, and the serial at an
    // offset that depends on the record kind. The start is kept as an index because resize may
    // move the bytes. The size must be at least 8 to hold the two header words.
    const size_t at = b->size();
    b->resize(at + size, 0);
    memcpy(b->data() + at, &magic, 4);
    memcpy(b->data() + at + 4, &size, 4);
    // The serial is written only if its four bytes lie inside the record, so a record made short
    // on purpose does not spill past its end.
    if (serial_at + 4 <= size)
        memcpy(b->data() + at + serial_at, &serial, 4);
}
void pakd(std::vector<orv_uint8_t> *b, orv_uint32_t serial, orv_uint32_t size = ORV_FS_CLIENT_PACKED_ARGS_TRACE_SIZE)
{
    // The serial of this kind is at byte 480; the two helpers below use 36 and 136. These offsets
    // have to follow the record layouts, or the printer would show a serial of 0.
    put_record(b, ORV_FS_CLIENT_PACKED_ARGS_TRACE_MAGIC, size, 480, serial);
}
void fmst(std::vector<orv_uint8_t> *b, orv_uint32_t serial, orv_uint32_t size = ORV_FS_CLIENT_FM_STATE_TRACE_SIZE)
{
    put_record(b, ORV_FS_CLIENT_FM_STATE_TRACE_MAGIC, size, 36, serial);
}
void ioli(std::vector<orv_uint8_t> *b, orv_uint32_t serial)
{
    put_record(b, ORV_FS_CLIENT_LLAPI_IO_TRACE_MAGIC, ORV_FS_CLIENT_LLAPI_IO_TRACE_SIZE, 136, serial);
}

// Returns the first position of each text, in the order given. A missing text gives npos, the
// largest value, so it also compares as greater than a position that was found.
std::vector<size_t> positions(const std::string &out, const std::vector<std::string> &needles)
{
    std::vector<size_t> at;
    for (const std::string &n : needles)
        at.push_back(out.find(n));
    return at;
}

// The records go in with serials 9, 4, 9 and 1 and must come out as 1, 4, 9, 9. The two with
// serial 9 are of different kinds, so neither may replace the other and the total stays 4.
TEST_F(TraceTool, InFlightRecordsPrintInSerialOrderWithTheirTotal)
{
    std::vector<orv_uint8_t> b;
    pakd(&b, 9);
    fmst(&b, 4);
    ioli(&b, 9);
    fmst(&b, 1);
    orv_test_log_capture cap;
    int errors = 0;
    orv_trace_tool_print_inflight(b.data(), b.size(), false, &errors);
    const std::string out = cap.out();
    EXPECT_EQ(0, errors);
    EXPECT_EQ(0u, out.find("inflight ops from (")) << out;
    /* Serials 1, 4, then the two 9s in the order they came. */
    const auto at = positions(out, {"S/N=1 ", "S/N=4 ", "S/N=9 "});
    ASSERT_NE(std::string::npos, at[0]) << out;
    EXPECT_LT(at[0], at[1]);
    EXPECT_LT(at[1], at[2]);
    // This also covers a missing first 9. With at[2] equal to npos the comparison above still
    // passes, but adding 1 wraps to 0, the search from the start finds nothing and the assertion
    // below fails.
    const size_t second9 = out.find("S/N=9 ", at[2] + 1);
    ASSERT_NE(std::string::npos, second9);
    EXPECT_LT(out.rfind("+-", second9), second9); /* separated from the first 9 */
    EXPECT_NE(std::string::npos, out.find("total number of in-flight operations: 4\n\n"));
    // The loop expects no entries at all; each one found becomes a failure that shows its text.
    for (const orv_test_log_capture::entry &e : cap.syslog())
        ADD_FAILURE() << "display line sent to the system log: " << e.text;
}

// All records have to be checked before the first is printed. Good records stand in front of the
// bad one in these cases, yet neither a serial nor a total may appear, and the error is counted
// once.
TEST_F(TraceTool, ABadRecordAnywherePrintsOnlyTheHeaderAndTheError)
{
    const struct {
        const char *what;
        void (*fill)(std::vector<orv_uint8_t> *);
        const char *error;
    } cases[] = {
        {"unknown magic after a good record",
         [](std::vector<orv_uint8_t> *b) {
             pakd(b, 1);
             put_record(b, 0x12345678, 64, 8, 0);
         },
         "ERROR:  trace info contains unknown magic number (0x12345678) size (64)\n"},
        {"a file-manager state of another size",
         [](std::vector<orv_uint8_t> *b) {
             // The record really is 400 bytes long and its header says so, so the walk stays in
             // step. Only the difference from the expected 432 can cause the error.
             ioli(b, 2);
             fmst(b, 1, 400);
         },
         "ERROR:  fm_state_trace_t size differs in kernel(400) and user space(432)\n"},
        {"a record cut by the byte count",
         [](std::vector<orv_uint8_t> *b) {
             // The header still announces 6760 bytes, but 6759 are left.
             pakd(b, 1);
             b->resize(b->size() - 1);
         },
         "ERROR:  trace info ends inside a record of size (6760)"},
        {"a tail too short for a header",
         [](std::vector<orv_uint8_t> *b) {
             fmst(b, 1);
             // Five bytes remain after a complete record, fewer than the eight that the magic and
             // size words take.
             b->resize(b->size() + 5, 0);
         },
         "ERROR:  trace info ends inside a record header"},
    };
    for (const auto &c : cases) {
        std::vector<orv_uint8_t> b;
        c.fill(&b);
        orv_test_log_capture cap;
        int errors = 0;
        orv_trace_tool_print_inflight(b.data(), b.size(), false, &errors);
        const std::string out = cap.out();
        EXPECT_EQ(1, errors) << c.what;
        EXPECT_EQ(0u, out.find("inflight ops from (")) << c.what;
        EXPECT_NE(std::string::npos, out.find(c.error)) << c.what << ":\n" << out;
        EXPECT_EQ(std::string::npos, out.find("S/N=")) << c.what;
        EXPECT_EQ(std::string::npos, out.find("total number")) << c.what;
    }
}

// Records are 256 bytes here, each starting with its type word. The count 512 gives records at 0
// and 256, and 0 gives only the timestamp line. The count 522 leaves a remainder of 10, which is
// reported as the kernel's size, and then not even the two complete records are printed.
TEST_F(TraceTool, TableDumpsPrintWholeRecordsOnly)
{
    std::vector<orv_uint8_t> b(2 * 256 + 10, 0);
    const orv_uint32_t types[2] = {70232, 10080};
    memcpy(b.data(), &types[0], 4);
    memcpy(b.data() + 256, &types[1], 4);
    const struct {
        orv_uint32_t count;
        int errors;
        size_t records;
    } cases[] = {{512, 0, 2}, {0, 0, 0}, {512 + 10, 1, 0}};
    for (const auto &c : cases) {
        orv_fs_client_trace_cmd_t cmd;
        memset(&cmd, 0, sizeof(cmd));
        cmd.buf = (orv_uint64_t)(uintptr_t)b.data();
        // The printer takes the number of bytes to show from mask, the field that holds the trace
        // mask when a command is sent.
        cmd.mask = c.count;
        int errors = 0;
        orv_test_log_capture cap;
        orv_fs_client_display_table_dump(&cmd, &errors);
        const std::string out = cap.out();
        EXPECT_EQ(0u, out.find("table dump timestamp: ")) << out;
        EXPECT_EQ(c.errors, errors) << c.count;
        // Counts the record headings; each search starts one character past the last match, so the
        // same heading is not found twice.
        size_t n = 0;
        for (size_t at = out.find("debug_dump_record_t type "); at != std::string::npos;
             at = out.find("debug_dump_record_t type ", at + 1))
            n++;
        EXPECT_EQ(c.records, n) << c.count << "\n" << out;
        if (c.records == 2) {
            EXPECT_NE(std::string::npos, out.find("debug_dump_record_t type 70232 at 0 {\n"));
            EXPECT_NE(std::string::npos, out.find("debug_dump_record_t type 10080 at 256 {\n"));
        }
        if (c.errors != 0) {
            EXPECT_NE(std::string::npos, out.find("ERROR: debug_dump_record_t size differs in kernel(10) and user "
                                                  "space(256 (256/256/256/256/256/256/256))\n"))
                << out;
        }
    }
}

/* ---- directory blocks ---- */

struct dir_block {
    // The block as the printer will see it. Lengths are stored as given and not checked, so a test
    // can build an entry whose length word is wrong.
    std::vector<orv_uint8_t> bytes;
    void header()
    {
        const orv_uint16_t version = 1;
        const orv_uint32_t header_len = 8;
        // Has to come before the entries: on a block that already holds some, this resize would
        // cut it to 8 bytes.
        bytes.resize(8, 0);
        memcpy(bytes.data(), &version, 2);
        memcpy(bytes.data() + 4, &header_len, 4);
    }
    /* An entry of ent_len bytes (at least 96 of them laid out), type, name. */
    void entry(orv_uint32_t ent_len, orv_uint32_t type, const char *name)
    {
        // The entry starts where the last one ended, which puts the first at offset 8 after a
        // header and at 0 without one.
        const size_t at = bytes.size();
        const size_t room = ent_len >= 96 ? ent_len : 96;
        bytes.resize(at + room, 0);
        memcpy(bytes.data() + at, &ent_len, 4);
        memcpy(bytes.data() + at + 4, &type, 4);
        memcpy(bytes.data() + at + 80, "README  TXT", 11); /* the 8.3 name */
        if (name != nullptr) {
            bytes[at + 96] = 5;
            memcpy(bytes.data() + at + 97, name, strlen(name));
        }
    }
};

// The second entry is found by adding the first one's length: 8 + 96 = 104. The free slot in front
// shows that a type without a name is still listed and stepped over.
TEST_F(TraceTool, DirectoryBlocksWalkEntriesByTheirLength)
{
    dir_block d;
    d.header();
    d.entry(96, 6, nullptr);
    d.entry(112, 2, "hello.c");
    orv_test_log_capture cap;
    EXPECT_TRUE(orv_trace_tool_print_dir_block(0, d.bytes.data(), d.bytes.size(), false));
    const std::string out = cap.out();
    EXPECT_NE(std::string::npos, out.find("orv_fs_dir_header_v1_t {\n  version    = 1\n  header_len = 8\n}\n")) << out;
    EXPECT_NE(std::string::npos, out.find("orv_fs_dir_ent_v1_t at offset 8 {\n  ent_len        = 96\n"
                                          "  type           = 6 (ORV_FS_DIR_ENT_NONE)\n"));
    EXPECT_NE(std::string::npos, out.find("orv_fs_dir_ent_v1_t at offset 104 {\n  ent_len        = 112\n"
                                          "  type           = 2 (ORV_FS_DIR_ENT_FILE)\n"));
    // The eleven stored bytes are printed as eight, a dot and three, with the padding blanks kept.
    EXPECT_NE(std::string::npos, out.find("  name_83        = \"README  .TXT\"\n"));
    EXPECT_NE(std::string::npos, out.find("  ent_name       = \"hello.c\"\n    [\x05][h][e][l][l][o][.][c][ ][ ]\n"
                                          "    [5][104][101][108][108][111][46][99][0][0]\n}\n"))
        << out;
    /* The free slot prints no name. */
    EXPECT_EQ(out.find("ent_name"), out.rfind("ent_name"));

    /* In hex, the bytes only (more than one 1024-character piece), even an
     * entry that could not be walked. */
    dir_block big = d;
    big.entry(0, 2, nullptr);
    // Fills the rest of the block with a byte that is easy to find in the dump, which makes the
    // output long enough to need several pieces.
    big.bytes.resize(4096, 0xAB);
    orv_test_log_capture hex;
    // The result is true despite the entry of length 0, because the hex form does not walk
    // entries.
    EXPECT_TRUE(orv_trace_tool_print_dir_block(0, big.bytes.data(), big.bytes.size(), true));
    const std::string h = hex.out();
    EXPECT_EQ(std::string::npos, h.find("orv_fs_dir_header_v1_t")) << h.substr(0, 200);
    EXPECT_EQ(std::string::npos, h.find("ent_len is 0"));
    // The first eight bytes in memory order: version 1 as 0100, two bytes of padding, then the
    // header length 8 as 08000000, lowest byte first.
    EXPECT_NE(std::string::npos, h.find("<0000> 0100000008000000")) << h.substr(0, 200);
    EXPECT_NE(std::string::npos, h.find("abababab"));
    // Each byte takes two digits, so 4096 bytes need 8192 characters; the line offsets make the
    // text longer than that.
    EXPECT_GT(h.size(), 4096u * 2);
}

// A good entry of 104 bytes comes first, then the bad one, then another good one. The first must
// be printed, while the walk stops at the bad one and does not look for a place to go on.
TEST_F(TraceTool, ADirectoryEntryThatCannotBeWalkedEndsTheListing)
{
    const struct {
        const char *what;
        orv_uint32_t bad_len;
        size_t keep; /* bytes of the block returned (0: all) */
        const char *error;
    } cases[] = {
        {"ent_len 0", 0, 0, "error: fs_dir_ent.ent_len is 0\n"},
        {"shorter than an entry", 50, 0, "error: fs_dir_ent.ent_len 50 at offset 4200 is shorter than an entry"},
        {"past the bytes returned", 4000, 104 + 96 + 10,
         "error: fs_dir_ent at offset 4200 of ent_len 4000 ends past the 210 bytes returned"},
        {"a tail too short for its length word", 96, 104 + 2, "is shorter than an entry"},
    };
    for (const auto &c : cases) {
        dir_block d;
        d.entry(104, 1, "sub");
        d.entry(c.bad_len, 2, "bad");
        d.entry(120, 2, "after");
        if (c.keep != 0)
            d.bytes.resize(c.keep);
        orv_test_log_capture cap;
        // The first argument is the block's place in the directory. Messages give offsets in the
        // directory, 4096 + 104 = 4200, but the 210 in the third case counts the bytes of this
        // block alone.
        EXPECT_FALSE(orv_trace_tool_print_dir_block(4096, d.bytes.data(), d.bytes.size(), false)) << c.what;
        const std::string out = cap.out();
        EXPECT_NE(std::string::npos, out.find("ent_name       = \"sub\"")) << c.what;
        EXPECT_NE(std::string::npos, out.find(c.error)) << c.what << ":\n" << out;
        EXPECT_EQ(std::string::npos, out.find("\"bad\"")) << c.what;
        EXPECT_EQ(std::string::npos, out.find("\"after\"")) << c.what;
    }
}

/* A stand-in module: DIR_BUF_COLLECT answers from a table of blocks. */
struct fake_dir {
    // An answer is chosen by an exact match of the offset asked for. Its status is what the module
    // reports inside the arguments, separate from a failure of the ioctl call itself.
    struct answer {
        orv_uint64_t offset;
        orv_uint32_t status;
        std::vector<orv_uint8_t> bytes;
    };
    std::vector<answer> answers;
    // Offsets in the order of the calls, with the failing call included, so a test can check where
    // the listing stopped.
    std::vector<orv_uint64_t> asked;
    // Counted from 0 and compared with the number of calls made so far; -1 matches no call.
    int fail_at = -1; /* the call that fails as the ioctl */
};
// The ioctl hook is a plain function without a context argument, so it finds its data here. It has
// to point at a living fake_dir whenever the hook runs.
fake_dir *the_dir;

int fake_dir_ioctl(int, unsigned long cmd, void *arg)
{
    if (cmd != ORV_FS_CLIENT_IOCTL_DIR_BUF_COLLECT) {
        errno = ENOTTY;
        return -1;
    }
    auto *a = static_cast<orv_fs_client_ioctl_dir_buf_collect_args_t *>(arg);
    if ((int)the_dir->asked.size() == the_dir->fail_at) {
        the_dir->asked.push_back(a->offset);
        errno = EIO;
        return -1;
    }
    the_dir->asked.push_back(a->offset);
    // Checked on each answered call: the listing must offer a buffer of 16384 bytes, which also
    // leaves room for the blocks copied below.
    EXPECT_EQ(16384u, a->buf_len);
    for (const fake_dir::answer &an : the_dir->answers)
        if (an.offset == a->offset) {
            // A status other than 0 still returns 0 from the call, which lets the test tell a
            // block that is not cached from a failed ioctl.
            a->status = an.status;
            a->len = an.bytes.size();
            // An empty vector may have a null data pointer, which memcpy must not be given even
            // for a length of 0.
            if (!an.bytes.empty())
                memcpy(reinterpret_cast<void *>(a->buf), an.bytes.data(), an.bytes.size());
            return 0;
        }
    // An offset without an answer succeeds with no bytes, and the listing takes that as its end
    // without counting an error.
    a->status = 0;
    a->len = 0;
    return 0;
}

/* A file of size bytes standing in for the directory (fstat's size). */
int sized_file(off_t size)
{
    // The template has to be a writable array because mkstemp puts the final name into it.
    char name[] = "/tmp/orv_trace_tool_dirXXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    // The name goes away at once while the open descriptor keeps the file alive, so closing the
    // descriptor, which is left to the caller, also removes the file.
    unlink(name);
    EXPECT_EQ(0, ftruncate(fd, size));
    return fd;
}

// The asked offsets show how the listing advances. Block 0 returns 4096 bytes, so 4096 comes next;
// status 8 there skips one block to 8192; 104 bytes are returned at that point, so 8296 is asked
// last and its empty answer ends the walk. Status 22 or a failed ioctl ends it with one error.
TEST_F(TraceTool, TheDirectoryListingSkipsBlocksNotCachedAndEndsOnFailures)
{
    dir_block first;
    first.header();
    // With the 8 header bytes, 4088 makes the block exactly 4096 bytes long, so the next request
    // falls on a block boundary.
    first.entry(4088, 1, "dir0");
    dir_block third;
    third.entry(104, 2, "file2");
    const struct {
        const char *what;
        std::vector<fake_dir::answer> answers;
        int fail_at;
        std::vector<orv_uint64_t> asked;
        int errors;
        std::vector<const char *> texts;
    } cases[] = {
        {"block 1 not cached",
         {{0, 0, first.bytes}, {4096, 8, {}}, {8192, 0, third.bytes}},
         -1,
         {0, 4096, 8192, 8192 + 104},
         0,
         {"Directory buffer at offset 4096 status 0x8", "\"dir0\"", "\"file2\""}},
        {"an ioctl failure",
         {{0, 0, first.bytes}},
         1,
         {0, 4096},
         1,
         {"error: dir_buf_collect ioctl failed on target \"/mnt/vol1/d\"\n"}},
        {"another status", {{0, 22, {}}}, -1, {0}, 1, {"error: dir_buf_collect ioctl on target \"/mnt/vol1/d\" got status"}},
        {"nothing cached past the first block", {{0, 0, first.bytes}}, -1, {0, 4096}, 0, {"\"dir0\""}},
    };
    for (const auto &c : cases) {
        fake_dir d;
        d.answers = c.answers;
        d.fail_at = c.fail_at;
        the_dir = &d;
        orv_trace_tool_sys.ioctl = fake_dir_ioctl;
        // A size of 12288 keeps 8296, the last offset asked for in the first case, inside the
        // directory, so the empty answer ends that listing and not the file size.
        const int fd = sized_file(3 * 4096);
        int errors = 0;
        orv_test_log_capture cap;
        orv_trace_tool_dir_listing("/mnt/vol1/d", fd, false, &errors);
        close(fd);
        const std::string out = cap.out();
        EXPECT_EQ(c.asked, d.asked) << c.what;
        EXPECT_EQ(c.errors, errors) << c.what;
        for (const char *t : c.texts)
            EXPECT_NE(std::string::npos, out.find(t)) << c.what << ": " << t << "\n" << out;
    }
}

/* ---- per-object queries ---- */

std::vector<unsigned long> *the_calls;
// Notes each request and fails two of them, one early and one late in the expected order. The
// others succeed with their argument left as the caller filled it.
int record_ioctl(int, unsigned long cmd, void *)
{
    the_calls->push_back(cmd);
    if (cmd == ORV_FS_CLIENT_IOCTL_GET_CBINFO || cmd == ORV_FS_CLIENT_IOCTL_STACK_DUMP) {
        errno = EIO;
        return -1;
    }
    return 0;
}

TEST_F(TraceTool, QueriesRunInTheirOrderAndAFailureDoesNotStopTheRest)
{
    std::vector<unsigned long> calls;
    the_calls = &calls;
    orv_trace_tool_sys.ioctl = record_ioctl;
    orv_trace_tool_opts_t o = opts();
    // Eight options lead to only seven calls, since the on-disk and the cached attributes share
    // one request. The order of the assignments has no effect on the order of the calls.
    o.ucreds_cache_debug = o.stack_dump = o.bindcache = o.statfs = o.getattr_ondisk = o.getattr_cached = o.getcbinfo =
        o.flush = 1;
    int errors = 0;
    orv_test_log_capture cap;
    orv_trace_tool_queries(&o, -1, &errors);
    const std::vector<unsigned long> want = {
        ORV_FS_CLIENT_IOCTL_CW_MODE_FLUSH,     ORV_FS_CLIENT_IOCTL_GET_CBINFO,        ORV_FS_CLIENT_IOCTL_ATTR_GET,
        ORV_FS_CLIENT_IOCTL_STATFS_EXTENDED,   ORV_FS_CLIENT_IOCTL_GET_BINDCACHE_CFG, ORV_FS_CLIENT_IOCTL_STACK_DUMP,
        ORV_FS_CLIENT_IOCTL_UCREDS_CACHE_DEBUG,
    };
    EXPECT_EQ(want, calls);
    EXPECT_EQ(2, errors);
    const std::string out = cap.out();
    EXPECT_NE(std::string::npos, out.find("\"/mnt/vol1\" flushed from the cache\n"));
    EXPECT_NE(std::string::npos, out.find("error: could not get callback info for \"/mnt/vol1\"\n"));
    EXPECT_NE(std::string::npos, out.find("\"/mnt/vol1\" has attributes\n"));
    EXPECT_NE(std::string::npos, out.find("error: stack dump ioctl failed.\n"));
    EXPECT_NE(std::string::npos, out.find("bindcache configuration for \"/mnt/vol1\":\n"));
}

// The flag follows the entry rendered last: a bad entry followed by a good one leaves it false,
// although the bad one is still printed as unknown.
TEST_F(TraceTool, TheLastAclEntryDecidesTheRenderingStatus)
{
    orv_fs_ace_t good, bad;
    memset(&good, 0, sizeof(good)); /* an invalid kind renders as "invalid" */
    memset(&bad, 0, sizeof(bad));
    bad.info = 0x4001; /* an allow entry with the unused flag bit */
    const struct {
        const char *what;
        std::vector<orv_fs_ace_t> aces;
        bool failed;
    } cases[] = {
        {"bad last", {good, bad}, true},
        {"bad first, good last", {bad, good}, false},
    };
    for (const auto &c : cases) {
        // Zeroed storage in 64-bit units, so that the structure laid over it is aligned for its
        // 64-bit fields.
        std::vector<orv_uint64_t> block(sizeof(orv_fs_client_ioctl_attr_t) / 8, 0);
        auto *a = reinterpret_cast<orv_fs_client_ioctl_attr_t *>(block.data());
        a->obj_type = 2;
        a->ace_count = (orv_uint16_t)c.aces.size();
        for (size_t i = 0; i < c.aces.size(); i++)
            a->aces[i] = c.aces[i];
        orv_test_log_capture cap;
        // The flag is global and the first case leaves it true, so it is cleared before each call.
        orv_trace_tool_render_failed = false;
        orv_trace_tool_print_attrs("/mnt/vol1/f", a);
        EXPECT_EQ(c.failed, orv_trace_tool_render_failed) << c.what;
        const std::string out = cap.out();
        EXPECT_NE(std::string::npos, out.find("               ACL identity: :unknown:\n")) << c.what << "\n" << out;
        EXPECT_NE(std::string::npos, out.find("               ACL identity: invalid\n")) << c.what;
        EXPECT_EQ(std::string::npos, out.find("parent_obj_id")) << c.what; /* not a directory */
    }
}

// The hex part of the name is an address with its lowest byte first: 201a8c0 gives c0, a8, 01, 02,
// which is 192.168.1.2. The last nine digits of the number are nanoseconds and those before them
// seconds, so 5000000007 prints as 5:000000007. A path that ends in a slash leaves no name to
// translate and returns 24.
TEST_F(TraceTool, SillyRenameNamesTranslateToTheirCreator)
{
    const struct {
        const char *path;
        bool verbose;
        orv_status_t want;
        std::vector<const char *> texts;
    } cases[] = {
        {"/mnt/vol1/.orvfs.a00000a.1234567890123456789", false, ORV_OK,
         {" sillyrenamed file:\n        created by: 10.0.0.10\n", "           at time: 1234567890:123456789 ("}},
        /* The seconds of any width before nine digits of nanoseconds. */
        {".orvfs.100007f.5000000007", false, ORV_OK, {"created by: 127.0.0.1\n", "at time: 5:000000007 ("}},
        {".orvfs.201a8c0.1798960371069305000", false, ORV_OK,
         {"created by: 192.168.1.2\n", "at time: 1798960371:069305000 ("}},
        {"/mnt/vol1/.orvfs.a00000a.1234567890123456789", true, ORV_OK,
         {"OrvFS Silly Renamed File : \"/mnt/vol1/.orvfs.a00000a.1234567890123456789\"\n"}},
        /* Seconds only: no time line. */
        {".orvfs.0100007f.123456789", false, ORV_OK, {"created by: 127.0.0.1\n"}},
        {"/mnt/vol1/.orvfs.a00000a.1234567890123456789/", true, 24,
         {"error: couldn't translate sillyrename filename: \"/mnt/vol1/.orvfs.a00000a.1234567890123456789/\" -> "
          "(\"\")"}},
        {"/mnt/vol1/plain", false, 24, {}},
    };
    for (const auto &c : cases) {
        orv_test_log_capture cap;
        EXPECT_EQ(c.want, orvfs_trace_silly_rename_translate(c.path, c.verbose)) << c.path;
        const std::string out = cap.out();
        for (const char *t : c.texts)
            EXPECT_NE(std::string::npos, out.find(t)) << c.path << "\n" << out;
        // A case without texts expects silence: a name that does not translate prints nothing
        // unless verbose is set.
        if (c.texts.empty()) {
            EXPECT_EQ("", out) << c.path;
        }
        if (strcmp(c.path, ".orvfs.0100007f.123456789") == 0) { /* the seconds-only name */
            EXPECT_EQ(std::string::npos, out.find("at time")) << out;
        }
    }
}

} // namespace
