/* The in-flight display: the printers of the three record kinds, their
 * indentation, lead-ins and name tables, the driver over the in-flight
 * lists, and displays running at once. */
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/orv_fs_client_display.h"
#include "fs/client/orv_fs_client_llapi_state_names.h"
#include "tests/fs/client/orv_fs_client_test_util.h"
#include "tests/support/orv_test_log.h"

namespace {

// Text printed for an identity whose bytes are all zero. The records here never fill in the
// identity, so the golden lines end in this string.
const std::string zero_id = "I-xD0000000000000000-xG00000000-xU0000000000000000";

// Holds one packed-args record as raw bytes, so a test can set a field by its offset and then hand
// the bytes to the printer as a trace record. The offsets pin the record's layout: if a field
// moves, the offsets here must move with it.
class Display : public FsClientTest {
protected:
    // Zero-filled to the exact record size. The test framework builds a new fixture for each test,
    // so a field that a test does not set reads as zero.
    std::vector<orv_uint8_t> pakd = std::vector<orv_uint8_t>(sizeof(orv_fs_client_packed_args_trace_t));

    // Callers name T explicitly because it decides how many bytes are written. A plain 150 would
    // be an int, and writing four bytes at 6752 would also overwrite the 16-bit field at 6754.
    // Nothing checks the range: off + sizeof(T) must stay within rec.
    template <typename T> void put(std::vector<orv_uint8_t> &rec, size_t off, T v)
    {
        memcpy(rec.data() + off, &v, sizeof(v));
    }
    // A view of pakd and not a copy, so a later put shows up in the next display call.
    const orv_fs_client_packed_args_trace_t *pa() const
    {
        return reinterpret_cast<const orv_fs_client_packed_args_trace_t *>(pakd.data());
    }
    // Copies out the text of the captured entries in order and leaves their priority behind. The
    // result is a snapshot; lines logged later need another call.
    static std::vector<std::string> lines(const orv_test_log_capture &cap)
    {
        std::vector<std::string> out;
        for (const auto &e : cap.syslog())
            out.push_back(e.text);
        return out;
    }
    // Substring match: s may sit anywhere in a line, so leading spaces in s ask for at least that
    // much indent, not exactly that much. False for an empty list.
    static bool has(const std::vector<std::string> &v, const std::string &s)
    {
        for (const auto &l : v)
            if (l.find(s) != std::string::npos)
                return true;
        return false;
    }
    /* A WRITE record with one orvnode in slot 0. */
    void write_record()
    {
        // The two halves of the heading "WRITE/DEFERRED_USE": 150 at 6752 is the operation, 1 at
        // 6754 is the name after the slash.
        put<orv_uint16_t>(pakd, 6752, 150);
        put<orv_uint16_t>(pakd, 6754, 1);
        put<orv_uint32_t>(pakd, 480, 77);   /* serial */
        put<orv_uint32_t>(pakd, 484, 4242); /* pid */
        put<orv_uint32_t>(pakd, 488, 100);  /* start seconds */
        put<orv_uint32_t>(pakd, 560, 1003); /* LLAPI_IO_WRITE_STATE__REQUEST_PAGES */
        // The addresses in this record are made-up numbers. They work as long as the printer shows
        // them as values and does not follow them.
        put<orv_uint64_t>(pakd, 408, 0x1000);
        put<orv_uint64_t>(pakd, 400, 0x2000);
        put<orv_uint32_t>(pakd, 460, 0);
        put<orv_uint32_t>(pakd, 464, 0x30);
        put<orv_uint8_t>(pakd, 468, 2);
        put<orv_uint32_t>(pakd, 472, 219);
        put<orv_uint64_t>(pakd, 16, 0x3000);
        put<orv_uint64_t>(pakd, 152, 9);  /* callback id */
        put<orv_uint32_t>(pakd, 168, 3);  /* RW */
        put<orv_uint32_t>(pakd, 200, 0x7);
        put<orv_uint32_t>(pakd, 424, 0x40);
        // Two offset/length pairs print on separate lines: 440/448 as packed_args->offset and
        // length, 664/672 as the operation's own. The lengths differ, 8192 against 100, so mixing
        // up the two pairs would fail the golden comparison.
        put<orv_uint64_t>(pakd, 440, 4096);
        put<orv_uint64_t>(pakd, 448, 8192);
        put<orv_uint64_t>(pakd, 664, 4096);
        put<orv_uint64_t>(pakd, 672, 100);
        put<orv_uint32_t>(pakd, 476, 2);
        put<orv_uint32_t>(pakd, 776, 0x11);
    }
};

TEST_F(Display, NameTablesPrefixesAndTheLineBreak)
{
    EXPECT_STREQ(orv_fs_client_display_packed_arg_op_name(150), "WRITE");
    EXPECT_STREQ(orv_fs_client_display_packed_arg_op_name(1), "DEFERRED_USE");
    // A number without a name yields placeholder text, whether it falls between named values, as 2
    // does between 1 and 150, or above them.
    EXPECT_STREQ(orv_fs_client_display_packed_arg_op_name(2), "????");
    EXPECT_STREQ(orv_fs_client_display_packed_arg_op_name(160), "????");
    EXPECT_STREQ(orv_fs_client_display_packed_arg_op_name(999), "????");
    EXPECT_STREQ(orv_fs_client_display_fm_state_op_name(8), "START_WRITE");
    EXPECT_STREQ(orv_fs_client_display_fm_state_op_name(3), "????");
    EXPECT_STREQ(orv_fs_client_display_fm_state_op_name(9), "????");
    EXPECT_STREQ(orv_fs_client_display_iolist_op_name(18), "IOLIST__READ_TILE");
    EXPECT_STREQ(orv_fs_client_display_iolist_op_name(19), "????");
    // Two different command numbers share this one name.
    EXPECT_STREQ(orv_fs_client_display_ioctl_name(0xC0242440), "LAYOUT_QUERY_FILE");
    EXPECT_STREQ(orv_fs_client_display_ioctl_name(0xC020243F), "LAYOUT_QUERY_FILE");
    EXPECT_STREQ(orv_fs_client_display_ioctl_name(0x1234), "UNKNOWN IOCTL COMMAND");
    EXPECT_STREQ(orv_fs_client_display_slot_name(3), "OP");
    EXPECT_STREQ(orv_fs_client_display_slot_name(4), "??");
    // The indent is two spaces for each level after the first: level 3 gives 2 * (3 - 1) = 4 and
    // level 17 gives 32. It stops growing there, so level 40 also gives 32. Level 0 gives none,
    // the same as level 1.
    const struct {
        orv_uint32_t level;
        size_t spaces;
    } rows[] = {{0, 0}, {1, 0}, {2, 2}, {3, 4}, {17, 32}, {40, 32}};
    for (const auto &r : rows)
        EXPECT_EQ(std::string(orv_fs_client_display_prefix(r.level)), std::string(r.spaces, ' ')) << r.level;

    orv_test_log_capture cap;
    orv_fs_client_display_line_break(3, "\n", "tail");
    ASSERT_EQ(cap.syslog().size(), 1u);
    // The indent comes before the lead-in. With a newline as lead-in, the four spaces stay on the
    // line above and the dashes start in the first column. All of it arrives as a single log
    // entry.
    EXPECT_EQ(cap.syslog()[0].text, "    \n" + std::string(66, '-') + "\ntail");
    EXPECT_EQ(cap.syslog()[0].prio, ORV_LOG_WARNING);
}

TEST_F(Display, AWriteRecordPrintsItsGoldenLines)
{
    write_record();
    orv_test_log_capture cap;
    orv_fs_client_display_packed_arg(pa(), 0, "", ORV_FALSE);
    // The whole list is compared, so an extra, missing or reordered line fails. Slot 0 is the one
    // slot filled in, and the zeroed slots add no lines of their own.
    const std::vector<std::string> want = {
        "OP: WRITE/DEFERRED_USE S/N=77 timestamp=100:000000000 pid=4242\n",
        "    machine=LLAPI_IO_WRITE_STATE__REQUEST_PAGES \n",
        "     packed_args=0x1000, ucreds=0x2000\n",
        "    coherent[TO] type: 0x2 flags: 0x30, machine=COHERENT_GET__DONE\n",
        "    orvnode[TO]=0x3000 " + zero_id + "\n",
        "      callback[TO] (id/type/exp): 9 RW 0:000000000\n",
        "      perms[TO]: 0x7 fs_flags[TO]: 0x40\n",
        "    packed_args->offset=4096, packed_args->length=8192\n",
        "    offset=4096, length=100,\n",
        "    retry_count=2, wr_flags=0x11\n",
        std::string(66, '-') + "\n\n",
    };
    EXPECT_EQ(lines(cap), want);
}

TEST_F(Display, LevelsLeadInsUnknownOperationsAndHexdumps)
{
    write_record();
    {
        orv_test_log_capture cap;
        orv_fs_client_display_packed_arg(pa(), 3, "\n", ORV_FALSE);
        const auto got = lines(cap);
        ASSERT_FALSE(got.empty());
        // rfind with position 0 can match at the start alone, which makes it a "starts with" test.
        EXPECT_EQ(got[0].rfind("    \nOP: WRITE/DEFERRED_USE", 0), 0u) << got[0];
        for (const auto &l : got)
            EXPECT_EQ(l.rfind("    \n", 0), 0u) << l;
        EXPECT_FALSE(has(got, "-----")); /* only level 0 ends with the dashes */
    }
    {
        orv_test_log_capture cap;
        // Level 1 has the same empty indent as level 0 but no closing dashes, so it is the level
        // itself that decides about them.
        orv_fs_client_display_packed_arg(pa(), 1, "", ORV_FALSE);
        EXPECT_EQ(lines(cap)[0].rfind("OP: ", 0), 0u);
        EXPECT_FALSE(has(lines(cap), "-----"));
    }
    put<orv_uint16_t>(pakd, 6752, 999);
    {
        orv_test_log_capture cap;
        orv_fs_client_display_packed_arg(pa(), 0, "", ORV_FALSE);
        const auto got = lines(cap);
        EXPECT_EQ(got[0].rfind("OP: \?\?\?\?/DEFERRED_USE", 0), 0u) << got[0];
        EXPECT_TRUE(has(got, "    UNKNOWN PACKED_ARG VALUE\n"));
    }
    /* A CB__BREAK whose states are both outside the break engine shows
     * only its work line; an extra state's position follows a '/'. */
    put<orv_uint16_t>(pakd, 6752, 30);
    // The work line prints 624 first and 622 after the plus sign, the reverse of their order in
    // the record.
    put<orv_uint16_t>(pakd, 624, 0x12);
    put<orv_uint16_t>(pakd, 622, 0x3);
    put<orv_uint32_t>(pakd, 652, 0x5);
    {
        orv_test_log_capture cap;
        orv_fs_client_display_packed_arg(pa(), 0, "", ORV_FALSE);
        const auto got = lines(cap);
        EXPECT_TRUE(has(got, "    work=0x12 + 0x3 brk=0x5\n"));
        EXPECT_FALSE(has(got, "cb_id="));
    }
    put<orv_uint32_t>(pakd, 8, 1);
    // The extra state's position lies one state image after the first one's: 560 + 3128 = 3688.
    // Value 105 belongs to the break engine, so the cb_id line that was absent above now appears,
    // filled from the fields at 3808 to 3824.
    put<orv_uint32_t>(pakd, 3688, 105);
    put<orv_uint64_t>(pakd, 3808, 44);
    put<orv_uint32_t>(pakd, 3816, 2);
    put<orv_uint32_t>(pakd, 3820, 1);
    put<orv_uint32_t>(pakd, 3824, 4);
    {
        orv_test_log_capture cap;
        orv_fs_client_display_packed_arg(pa(), 0, "", ORV_TRUE);
        const auto got = lines(cap);
        EXPECT_TRUE(has(got, "    machine=LLAPI_IO_WRITE_STATE__REQUEST_PAGES/CALLBACK_BREAK__TRY_LOCK\n"));
        EXPECT_TRUE(has(got, "    cb_id=44, cb_type=2->1 (RO->EX), cb_event=4 (DATA)\n"));
        EXPECT_TRUE(has(got, "      orv_fs_client_llapi_state_t state hexdump:\n"));
        EXPECT_TRUE(has(got, "      orv_fs_client_llapi_state_t extra_state hexdump:\n"));
    }
}

TEST_F(Display, FmStateAndIoListRecordsPrintTheirOwnersFields)
{
    orv_fs_client_fm_state_t st{};
    // The kind selects which union member the printer reads, so it has to agree with the get_r_cap
    // fields set below.
    st.kind = ORV_FS_CLIENT_FM_KIND_GET_R_CAP;
    st.serial = 5;
    st.pid = 31;
    st.created = {200, 0};
    st.u.get_r_cap.engine_state = 312;
    st.u.get_r_cap.ncalls = 3;
    orv_fs_client_fm_state_trace_t fm;
    // fm starts uninitialised; this call has to come before any display of it.
    orv_fs_client_fm_state_trace_fill(&st, &fm);
    {
        orv_test_log_capture cap;
        orv_fs_client_display_fm_state(&fm, 0, "", ORV_FALSE);
        const auto got = lines(cap);
        // Stops the test here if lines are missing, since the checks below index up to got[6].
        ASSERT_EQ(got.size(), 8u);
        EXPECT_EQ(got[0], "OP: GET_R_CAP S/N=5 timestamp=200:000000000 pid=31\n");
        EXPECT_EQ(got[1], "    machine=FM_GET_R_CAP_STATE__CHECK_FM\n");
        EXPECT_EQ(got[4].rfind("    num_fm_calls=3 rollback=0 eintr(proc/pid)=", 0), 0u) << got[4];
        EXPECT_EQ(got[6], "    in_flags=0x0\n");
    }
    /* An unknown kind shows -1 for its counters and nothing of its own. */
    memset(fm.state + 16, 0, 4);
    // The kind sits 16 bytes into the saved image. Clearing four bytes and setting the first gives
    // 3 on a little-endian machine, a number the name table does not know.
    fm.state[16] = 3;
    {
        orv_test_log_capture cap;
        orv_fs_client_display_fm_state(&fm, 2, "\n", ORV_TRUE);
        const auto got = lines(cap);
        EXPECT_EQ(got[0].rfind("  \nOP: \?\?\?\? S/N=5", 0), 0u) << got[0];
        EXPECT_TRUE(has(got, "  \n    machine=NONE\n"));
        EXPECT_TRUE(has(got, "  \n    num_fm_calls=-1 rollback=-1 eintr(proc/pid)="));
        EXPECT_TRUE(has(got, "  \n    UNKNOWN FM_STATE VALUE\n"));
        EXPECT_TRUE(has(got, "orv_fs_client_fm_state_t fm_state hexdump:\n"));
    }

    std::vector<orv_uint8_t> io(sizeof(orv_fs_client_llapi_io_trace_t));
    put<orv_uint64_t>(io, 8, 0x5000);
    put<orv_uint64_t>(io, 16, 0);
    put<orv_uint64_t>(io, 24, 65535);
    // Length is stored before offset, but the line prints offset first: "10,100".
    put<orv_uint64_t>(io, 32, 100);
    put<orv_uint64_t>(io, 40, 10);
    put<orv_uint32_t>(io, 120, 1005);
    // Stored as unsigned bits and expected back as -2, so the printer must treat the field as
    // signed.
    put<orv_uint32_t>(io, 128, (orv_uint32_t)-2);
    put<orv_uint32_t>(io, 136, 8);
    put<orv_uint32_t>(io, 140, 9);
    // 20 prints as IOLIST__WRITE, so the unnamed 19 in the name table test is a gap and not the
    // end of the table.
    put<orv_uint32_t>(io, 144, 20);
    put<orv_uint32_t>(io, 148, 300);
    orv_test_log_capture cap;
    orv_fs_client_display_iolist(reinterpret_cast<const orv_fs_client_llapi_io_trace_t *>(io.data()), 0, "",
                                 ORV_FALSE);
    const std::vector<std::string> want = {
        "OP: IOLIST__WRITE S/N=8 timestamp=300:000000000 pid=9\n",
        "    machine=LLAPI_IO_WRITE_STATE__WAIT_FOR_PREREADS\n",
        "    iolist=0x5000, ucreds=0x0\n",
        "    orvnode=0x0 " + zero_id + "\n",
        "    base/end address=0,65535 offset/length=10,100\n",
        "    cap=0x0 rollback=-2 eintr(proc/pid)=0x0/0\n",
        "    closure=0x0/0x0/0x0\n",
        std::string(66, '-') + "\n\n",
    };
    EXPECT_EQ(lines(cap), want);
}

/* A hex dump is many rows, far more than one display line holds: every
 * row is shown, each ending its line, for each record kind. */
TEST_F(Display, HexdumpsShowEveryRowOfTheImage)
{
    write_record();
    // The image starts at 496 and is 3128 bytes long, so its last eight bytes start at 3616 in the
    // record. The dump labels rows by position within the image, hence 3128 - 8 = 3120 in the
    // expected row.
    memset(pakd.data() + 496 + 3128 - 8, 0xab, 8); /* the state image's last row */
    orv_fs_client_fm_state_trace_t fm{};
    fm.magic = ORV_FS_CLIENT_FM_STATE_TRACE_MAGIC;
    memset(reinterpret_cast<orv_uint8_t *>(&fm) + 16 + 392 - 8, 0xcd, 8);
    std::vector<orv_uint8_t> io(sizeof(orv_fs_client_llapi_io_trace_t));
    memset(io.data() + 16 + 1096 - 8, 0xef, 8);
    struct Case {
        const char *what;
        std::function<void()> show;
        std::string last_row;
    } cases[] = {
        {"packed args", [&] { orv_fs_client_display_packed_arg(pa(), 0, "", ORV_TRUE); }, "<3120> abababababababab"},
        {"fm state", [&] { orv_fs_client_display_fm_state(&fm, 0, "", ORV_TRUE); }, "cdcdcdcdcdcdcdcd"},
        {"io list",
         [&] {
             orv_fs_client_display_iolist(reinterpret_cast<const orv_fs_client_llapi_io_trace_t *>(io.data()), 0, "",
                                          ORV_TRUE);
         },
         "efefefefefefefef"},
    };
    for (const Case &c : cases) {
        // A new capture for each case, so rows from one record kind cannot satisfy the search for
        // the next.
        orv_test_log_capture cap;
        c.show();
        // The entries are joined so that the searches do not depend on how the dump is divided
        // among log entries.
        std::string all;
        for (const auto &l : lines(cap))
            all += l;
        EXPECT_NE(all.find(c.last_row), std::string::npos) << c.what;
        /* The dashed line that ends the record starts a line of its own. */
        EXPECT_NE(all.find("\n" + std::string(66, '-') + "\n\n"), std::string::npos) << c.what;
    }
}

TEST_F(Display, TheDriverShowsEmptyListsAndTheRecordsInFlight)
{
    {
        orv_test_log_capture cap;
        orv_fs_client_kernel_display_inflight_ops();
        const auto got = lines(cap);
        // One heading plus one notice for each of the three lists. This holds only if nothing is
        // in flight when the test begins.
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(got[0].rfind("\nOrvFS Client Inflight Operations (current time=", 0), 0u) << got[0];
        EXPECT_EQ(got[1], "\nNo OrvFS client inflight packed args available\n");
        EXPECT_EQ(got[2], "\nNo OrvFS client inflight llapi io available\n");
        EXPECT_EQ(got[3], "\nNo OrvFS client inflight fm state available\n");
    }
    // Getting the packed args is enough to put them on the in-flight list; the zero second
    // argument shows up as NONE in the heading.
    orv_fs_client_packed_args_t *w = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__WRITE, 0);
    ASSERT_NE(w, nullptr);
    {
        orv_test_log_capture cap;
        orv_fs_client_proc_dump_inflight_ops();
        const auto got = lines(cap);
        EXPECT_TRUE(has(got, "\nOP: WRITE/NONE S/N="));
        EXPECT_FALSE(has(got, "No OrvFS client inflight packed args available"));
        EXPECT_TRUE(has(got, "No OrvFS client inflight fm state available"));
        // Starts at 1 because the first entry is the driver's heading, not a record line.
        for (size_t i = 1; i < got.size(); i++)
            EXPECT_EQ(got[i][0], '\n') << got[i]; /* the /proc lead-in */
    }
    // The checks since the get are all EXPECTs, which carry on after a failure, so the record is
    // always given back.
    orv_fs_client_packed_args_put(w);
}

TEST_F(Display, StressConcurrentDisplaysKeepEveryLineWhole)
{
    write_record();
    constexpr int threads = 4, rounds = 200;
    // Each thread gets its own copy, made before any thread starts. The outer vector is not
    // resized afterwards, so the data pointers stay valid.
    std::vector<std::vector<orv_uint8_t>> recs(threads, pakd);
    // Serials 1000000 to 4000000 tell which thread a heading came from.
    for (int t = 0; t < threads; t++)
        put<orv_uint32_t>(recs[t], 480, 1000000u * (orv_uint32_t)(t + 1));
    // One capture is shared by all threads, so it has to exist before they start and outlast them.
    orv_test_log_capture cap;
    std::vector<std::thread> ts;
    // t is captured by value because the loop goes on changing it while the threads run.
    for (int t = 0; t < threads; t++)
        ts.emplace_back([&recs, t] {
            const auto *rec = reinterpret_cast<const orv_fs_client_packed_args_trace_t *>(recs[t].data());
            for (int i = 0; i < rounds; i++)
                orv_fs_client_display_packed_arg(rec, 2, "", ORV_FALSE);
        });
    // A fifth thread runs the driver at the same time to add competing output; its lines are not
    // counted.
    ts.emplace_back([] {
        for (int i = 0; i < 50; i++)
            orv_fs_client_proc_dump_inflight_ops();
    });
    // Join before reading the capture, so that all output is in and nobody is still writing.
    for (auto &th : ts)
        th.join();
    int heads[threads] = {};
    for (const auto &l : lines(cap)) {
        // Compares the entire entry, so a heading that was cut or mixed with another thread's text
        // does not count. Level 2 gives the two leading spaces.
        for (int t = 0; t < threads; t++)
            if (l == "  OP: WRITE/DEFERRED_USE S/N=" + std::to_string(1000000 * (t + 1)) +
                         " timestamp=100:000000000 pid=4242\n")
                heads[t]++;
    }
    // Exactly 200 for each thread, 800 in total: a lost heading and a repeated one both fail.
    for (int t = 0; t < threads; t++)
        EXPECT_EQ(heads[t], rounds) << t;
}

} // namespace
