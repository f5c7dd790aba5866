/* The text form of the client statistics records: each printer's lines as
 * the statistics tool prints them (priority 7, print only, a tab or no
 * prefix), compared whole with golden texts for the small records and by
 * column, count and spot checks for the long ones; the per-member prefix
 * buffers of the per-system-call printers and their failure lines; the
 * cycle rate their times use; the padding of the read and write records. */
#include <cstddef>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "common/orv_common.h"
#include "fs/client/orv_fs_client_ace_stats_wire.h"
#include "fs/client/orv_fs_client_cap_stats_wire.h"
#include "fs/client/orv_fs_client_llapi_io_stats_wire.h"
#include "fs/client/orv_fs_client_opstats_wire.h"
#include "fs/client/orv_fs_client_perm_stats_wire.h"
#include "tests/support/orv_mem_kit.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_stats_print.h"
#include "tests/support/orv_test_str.h"

namespace {

/* The line of a field: its name, then the value after `column` characters. */
const std::string *line_of(const std::vector<std::string> &lines, const std::string &start)
{
    // The blank required after the name keeps a short name from matching a longer one: "read"
    // passes over a "readdir" line. The first match wins, and the result points into the caller's
    // vector, so it must not outlive that vector.
    for (const std::string &l : lines)
        if (l.compare(0, start.size(), start) == 0 && l.size() > start.size() && l[start.size()] == ' ')
            return &l;
    // Null covers a name that is absent and also a line that ends right after the name, so callers
    // check the pointer before they dereference it.
    return nullptr;
}

// One expected field of a long record. The name carries no prefix, because line_of() compares from
// the first character of the line.
struct spot {
    const char *name;
    // Kept as text and compared with the whole rest of the line, so sign, width and trailing
    // characters count: "-3" and "4294967295" are different outcomes even for 32-bit members.
    const char *value;
};

/* Every line's value after `column` characters, and the named fields' values. */
void expect_columns(const std::vector<std::string> &lines, size_t count, size_t column,
                    std::initializer_list<spot> spots)
{
    // A fatal assertion leaves just this helper, not the test that called it. Callers therefore
    // wrap the call in ASSERT_NO_FATAL_FAILURE and stop before they index lines that may not
    // exist.
    ASSERT_EQ(lines.size(), count);
    for (const std::string &l : lines) {
        // Must come before the two character checks: a line longer than the column has both a
        // character at column - 1 and one at column.
        ASSERT_GT(l.size(), column) << l;
        // A blank just before the column and a non-blank on it pin the start of the value. With
        // column 56, character 55 is a space and character 56 is the first digit or the minus
        // sign.
        EXPECT_EQ(l[column - 1], ' ') << l;
        EXPECT_NE(l[column], ' ') << l;
    }
    for (const spot &s : spots) {
        const std::string *l = line_of(lines, s.name);
        ASSERT_NE(l, nullptr) << s.name;
        EXPECT_EQ(l->substr(column), s.value) << *l;
    }
}

// Builds a record whose bytes all hold one value. It writes over the object representation, so T
// has to be a plain structure without constructors or pointers that matter.
template <typename T> T filled(int byte)
{
    T rec;
    memset(&rec, byte, sizeof(rec));
    return rec;
}

/* ---- every printer: its line count, priority and flags -------------------------- */

struct printer_case {
    const char *name;
    // Also the number of fields, since each printer writes one line per field. Adding a member to
    // a record means raising its count here.
    size_t lines;
    std::function<void(orv_log_prio_t, int, const char *)> print;
};

// The printer is a template argument rather than a captured pointer, so the lambda needs no state
// and printers with different record types fit the same printer_case.
template <typename T, void (*LOG)(orv_log_prio_t, int, const char *, const T *)>
printer_case case_of(const char *name, size_t lines)
{
    // The record is built inside the call and dies with it, so a printer_case can be copied or
    // kept without any record to look after.
    return {name, lines, [](orv_log_prio_t p, int f, const char *prefix) {
                T rec = filled<T>(0x5A); /* padding and all */
                LOG(p, f, prefix, &rec);
            }};
}

// The table behind the line count test. A printer that is not listed here gets no check of its
// count, priority and flags from that test.
std::vector<printer_case> all_printers()
{
    return {
        case_of<orv_fs_client_opstats_exported_t, orv_fs_client_opstats_exported_t_log>("exported", 31),
        case_of<orv_fs_client_opstats_linux_syscall_t, orv_fs_client_opstats_linux_syscall_t_log>("linux", 27),
        case_of<orv_fs_client_opstats_freebsd_syscall_t, orv_fs_client_opstats_freebsd_syscall_t_log>("freebsd",
                                                                                                        27),
        case_of<orv_fs_client_internal_opstats_t, orv_fs_client_internal_opstats_t_log>("internal", 506),
        case_of<orv_freebsd_fs_client_dirent_cache_stats_t, orv_freebsd_fs_client_dirent_cache_stats_t_log>(
            "dirent", 16),
        case_of<orv_fs_client_cap_opstats_t, orv_fs_client_cap_opstats_t_log>("cap_opstats", 86),
        case_of<orv_fs_client_cap_memory_t, orv_fs_client_cap_memory_t_log>("cap_memory", 7),
        case_of<orv_fs_client_perm_memory_t, orv_fs_client_perm_memory_t_log>("perm_memory", 7),
        case_of<orv_fs_client_ace_memory_stat_t, orv_fs_client_ace_memory_stat_t_log>("ace_memory", 4),
        case_of<orv_fs_client_llapi_io_read_opstats_t, orv_fs_client_llapi_io_read_opstats_t_log>("read", 47),
        case_of<orv_fs_client_llapi_io_write_opstats_t, orv_fs_client_llapi_io_write_opstats_t_log>("write", 65),
    };
}

TEST(ClientStatsPrint, EveryPrinterWritesOneLinePerFieldWithTheCallersPriorityAndFlags)
{
    // Two passes per printer: the first looks at the printed text and its prefix, the second at
    // what reaches the system log, where priority and flags can be read back per line.
    for (const printer_case &c : all_printers()) {
        SCOPED_TRACE(c.name);
        /* As the tools print: standard output only, every line after the prefix. */
        std::string text = orv_test_printed([&](orv_log_prio_t p, int f) { c.print(p, f, "\t"); });
        std::vector<std::string> lines = orv_test_lines(text);
        EXPECT_EQ(lines.size(), c.lines);
        for (const std::string &l : lines)
            EXPECT_EQ(l.compare(0, 1, "\t"), 0) << l;
        /* To the system log as well: each line keeps priority and flags. */
        orv_test_log_capture cap;
        // The capture is already in place when the printer runs. The priority and flags differ
        // from those of the statistics tool, so a printer with fixed values of its own would fail
        // here.
        c.print(ORV_LOG_NOTICE, ORV_LOG_PRINT, "");
        std::vector<orv_test_log_capture::entry> sys = cap.syslog();
        EXPECT_EQ(sys.size(), c.lines);
        for (const auto &e : sys) {
            EXPECT_EQ(e.prio, ORV_LOG_NOTICE) << e.text;
            EXPECT_EQ(e.flags, ORV_LOG_PRINT) << e.text;
        }
    }
}

/* ---- exported counters ------------------------------------------------------------ */

TEST(ClientStatsPrint, ExportedRecordOfZerosPrintsItsGoldenText)
{
    orv_fs_client_opstats_exported_t rec{};
    std::string text = orv_test_printed(orv_fs_client_opstats_exported_t_log, "", rec);
    // Compared as one string, so order, spelling, padding and the final newline all count. The
    // longest name, op__write__total_bytes, has 22 characters and is followed by two spaces, which
    // puts the values at column 24.
    EXPECT_EQ(text, "callback__breaks        0\n"
                    "callback__break_all     0\n"
                    "callback__cancels       0\n"
                    "ioctl__getattr          0\n"
                    "ioctl__setattr          0\n"
                    "op__device_create       0\n"
                    "op__dir_create          0\n"
                    "op__dir_delete          0\n"
                    "op__dir_fmlookup        0\n"
                    "op__dir_lookup          0\n"
                    "op__dir_fmreaddir       0\n"
                    "op__file_create         0\n"
                    "op__file_link_create    0\n"
                    "op__file_delete         0\n"
                    "op__file_rename         0\n"
                    "op__file_silly_rename   0\n"
                    "op__getattr_total       0\n"
                    "op__ioctl               0\n"
                    "op__llapi_sync          0\n"
                    "op__read                0\n"
                    "op__read__total_bytes   0\n"
                    "op__sync                0\n"
                    "op__sync__total_bytes   0\n"
                    "op__symlink_create      0\n"
                    "op__symlink_follow      0\n"
                    "op__symlink_read        0\n"
                    "op__setattr             0\n"
                    "op__write               0\n"
                    "op__write__total_bytes  0\n"
                    "op__write_retried       0\n"
                    "op__writepage           0\n");
}

TEST(ClientStatsPrint, ExportedValuesFollowTheToolsTabAndTheNameColumn)
{
    orv_fs_client_opstats_exported_t rec{};
    // Treats the record as an array of 64-bit counters, which holds as long as its members are all
    // 64 bits wide with no gaps. Slot i then has to come out on line i.
    orv_uint64_t *v = reinterpret_cast<orv_uint64_t *>(&rec);
    for (size_t i = 0; i < sizeof(rec) / 8; i++)
        v[i] = 1000 + i;
    // Set after the loop so that it replaces the 1028 in slot 28. The largest 64-bit value shows
    // that the counter is printed unsigned and in full width.
    rec.op__write__total_bytes = ~0ull;
    std::vector<std::string> lines = orv_test_lines(orv_test_printed(orv_fs_client_opstats_exported_t_log, "\t", rec));
    ASSERT_EQ(lines.size(), 31u);
    for (size_t i = 0; i < lines.size(); i++) {
        /* The tab, 23 characters of padded name, one space. */
        EXPECT_EQ(lines[i][24], ' ') << lines[i];
        EXPECT_NE(lines[i][25], ' ') << lines[i];
        EXPECT_EQ(lines[i].substr(25), i == 28 ? "18446744073709551615" : std::to_string(1000 + i)) << lines[i];
    }
    // The name has 16 characters and 8 spaces follow, so the value starts 24 characters after the
    // tab.
    EXPECT_EQ(lines[0], orv_test_cat("\tcallback__breaks", std::string(8, ' '), "1000"));
    EXPECT_EQ(lines[19], orv_test_cat("\top__read", std::string(16, ' '), "1019"));
}

/* ---- per-system-call records -------------------------------------------------------- */

struct syscall_case {
    const char *printer;
    // Room for the padded name and the terminating null: the Linux names are padded to 11
    // characters, hence 12 bytes, and the FreeBSD names to 13, hence 14. The prefix length is
    // added on top.
    size_t buffer; /* with an empty prefix */
    std::function<void(orv_log_prio_t, int, const char *)> print;
    // Depends on the order in which the printer handles its members: close, create, fsync, getattr
    // and then getxattr for Linux. Reordering the members changes this name.
    const char *fifth; /* the member whose buffer is the fifth taken */
};

// The lambdas copy the pointers, not the records, so both records must outlive the returned
// vector.
std::vector<syscall_case> syscall_printers(const orv_fs_client_opstats_linux_syscall_t *linux_rec,
                                           const orv_fs_client_opstats_freebsd_syscall_t *bsd_rec)
{
    return {
        {"orv_fs_client_opstats_linux_syscall_t_log", 12,
         [=](orv_log_prio_t p, int f, const char *prefix) {
             orv_fs_client_opstats_linux_syscall_t_log(p, f, prefix, linux_rec);
         },
         "getxattr"},
        {"orv_fs_client_opstats_freebsd_syscall_t_log", 14,
         [=](orv_log_prio_t p, int f, const char *prefix) {
             orv_fs_client_opstats_freebsd_syscall_t_log(p, f, prefix, bsd_rec);
         },
         "create"},
    };
}

TEST(ClientStatsPrint, LinuxSyscallRecordOfZerosPrintsItsGoldenText)
{
    orv_fs_client_opstats_linux_syscall_t rec{};
    std::string text = orv_test_printed(orv_fs_client_opstats_linux_syscall_t_log, "", rec);
    const char *const z = orv_test_zero_opstat_line;
    std::string want;
    // Each name is padded to 11 characters, one more than the longest, permission. The rest of the
    // line is the same for all members because their counters are all zero.
    for (const char *name : {"close      ", "create     ", "fsync      ", "getattr    ", "getxattr   ", "ioctl      ",
                             "link       ", "llseek     ", "lock       ", "lookup     ", "mkdir      ", "mknod      ",
                             "mmap       ", "open       ", "permission ", "put_super  ", "read       ", "readdir    ",
                             "rename     ", "rmdir      ", "setattr    ", "setxattr   ", "statfs     ", "symlink    ",
                             "unlink     ", "vfs_admit  ", "write      "})
        want += orv_test_cat(name, z);
    EXPECT_EQ(text, want);
}

TEST(ClientStatsPrint, SyscallPrintersTakeOneSizedBufferPerMemberAndSkipOneTheyCannotHave)
{
    orv_fs_client_opstats_linux_syscall_t linux_rec{};
    orv_fs_client_opstats_freebsd_syscall_t bsd_rec{};
    for (const syscall_case &c : syscall_printers(&linux_rec, &bsd_rec)) {
        SCOPED_TRACE(c.printer);
        // The prefix is part of each member's buffer, so the size must grow with it: "pfx: " adds
        // 5 and gives 17 bytes for Linux and 19 for FreeBSD.
        for (const char *prefix : {"", "\t", "pfx: "}) {
            // A new kit for each prefix, so that the counts of allocations and frees start from
            // zero.
            orv_test::pool_kit kit;
            orv_test_printed([&](orv_log_prio_t p, int f) { c.print(p, f, prefix); });
            ASSERT_EQ(kit.mallocs.size(), 27u);
            for (const auto &m : kit.mallocs)
                EXPECT_EQ(m.size, c.buffer + strlen(prefix));
            // As many frees as allocations: no member's buffer is left behind after its line is
            // printed.
            EXPECT_EQ(kit.frees.size(), 27u);
        }
        /* The fifth buffer fails: one error line, the other 26 members print. */
        orv_test::pool_kit kit;
        // Set before the printer runs, so that exactly the member named in c.fifth goes without a
        // buffer.
        kit.fail_at = 5;
        orv_test_log_capture cap;
        // Print only keeps the members' own lines out of the system log. What the log holds
        // afterwards is the allocation failure alone, which makes the single entry below a
        // meaningful check.
        c.print(ORV_LOG_DEBUG, ORV_LOG_PRINTONLY, "");
        std::vector<orv_test_log_capture::entry> sys = cap.syslog();
        ASSERT_EQ(sys.size(), 1u);
        EXPECT_EQ(sys[0].prio, ORV_LOG_ERR);
        EXPECT_EQ(sys[0].flags, ORV_LOG_PRINT);
        // For the Linux printer this reads "orv_fs_client_opstats_linux_syscall_t_log: cannot
        // allocate 12 bytes (". What follows the bracket is checked just for the source file's
        // name, so a moved source line does not break the test.
        std::string head = orv_test_cat(c.printer, ": cannot allocate ", c.buffer, " bytes (");
        EXPECT_EQ(sys[0].text.compare(0, head.size(), head), 0) << sys[0].text;
        EXPECT_NE(sys[0].text.find("orv_fs_client_opstats_wire.cc:"), std::string::npos) << sys[0].text;
        std::vector<std::string> lines = orv_test_lines(cap.out());
        /* The error line is printed too; the members' lines are the rest. */
        size_t members = 0;
        for (const std::string &l : lines) {
            // Adds one for a line with the success count, which the members' lines have and the
            // error line lacks.
            members += l.find(" suc ") != std::string::npos;
            // The space after the name matters: it ties the comparison to the skipped member
            // itself and not to another whose name starts the same way.
            EXPECT_EQ(l.compare(0, strlen(c.fifth) + 1, orv_test_cat(c.fifth, " ")) == 0, false) << l;
        }
        EXPECT_EQ(members, 26u);
        // One fewer than the 27 attempts: the failed allocation has nothing to give back, while
        // the buffers taken before and after it are still freed.
        EXPECT_EQ(kit.frees.size(), 26u);
    }
}

TEST(ClientStatsPrint, SyscallMemberNamesAreFollowedByPadPlusOneSpaces)
{
    orv_fs_client_opstats_freebsd_syscall_t rec{};
    // Filled by position. The second value appears as the success count and the third as the
    // failure count, and different numbers show a swap of the two.
    rec.cachedlookup = {3, 2, 1, 0, 0, 0, 0};
    std::vector<std::string> lines = orv_test_lines(
        orv_test_printed(orv_fs_client_opstats_freebsd_syscall_t_log, "", rec));
    ASSERT_EQ(lines.size(), 27u);
    /* The longest name (pad 1) and a short one (pad 10): the column is 13 wide. */
    EXPECT_EQ(lines[2].substr(0, 37), "cachedlookup  suc     2 / unsuc     1");
    // Name and spaces make 14 characters here as well: the 13 of the padded name and the one space
    // before "suc". For access that is 6 + 8, for write 5 + 9.
    EXPECT_EQ(lines[0].substr(0, 18), orv_test_cat("access", std::string(8, ' '), "suc "));
    EXPECT_EQ(lines[26].substr(0, 18), orv_test_cat("write", std::string(9, ' '), "suc "));
}

TEST(ClientStatsPrint, SyscallTimesConvertAtTheRateTheCallerSets)
{
    // The average is the cycle total divided by the count, 3000 / 2 = 1500, which equals the
    // longest. Both times must therefore print the same in each row below.
    orv_fs_client_opstats_linux_syscall_t rec{};
    /* Two reads of 3000 cycles together, the longest 1500. */
    rec.read = {2, 2, 0, 1500, 0, 3000, 0};
    // The rate is a global shared by the whole process, so it is kept here and put back after the
    // loop. Otherwise later tests would convert their times at the last row's rate.
    orv_uint64_t saved = orv_timer_cycles_per_sec_64;
    struct {
        orv_uint64_t rate;
        // Seconds, a colon and nine digits of nanoseconds. 1500 cycles are 1.5 s at 1000 cycles
        // per second, 0.5 s at 3000 and 1500 ns at 1000000000.
        const char *times;
    } rows[] = {
        {1000, "longest 1:500000000 / 0:000000000  avg 1:500000000 / 0:000000000"},
        {3000, "longest 0:500000000 / 0:000000000  avg 0:500000000 / 0:000000000"},
        {1000000000, "longest 0:000001500 / 0:000000000  avg 0:000001500 / 0:000000000"},
    };
    for (const auto &r : rows) {
        // Has to be set before the record is printed, because the conversion from cycles takes
        // place while the line is formatted. The record itself stays the same in all rows.
        orv_timer_cycles_per_sec_64 = r.rate;
        const std::string *line = nullptr;
        std::vector<std::string> lines = orv_test_lines(
            orv_test_printed(orv_fs_client_opstats_linux_syscall_t_log, "", rec));
        line = line_of(lines, "read");
        ASSERT_NE(line, nullptr);
        EXPECT_NE(line->find(r.times), std::string::npos) << r.rate << ": " << *line;
    }
    orv_timer_cycles_per_sec_64 = saved;
    /* The process's own rate: measured when the common library started. */
    EXPECT_NE(saved, 0u);
}

/* ---- internal counters and the directory-entry cache ----------------------------- */

TEST(ClientStatsPrint, InternalRecordPrintsEveryValueAfterItsNameColumn)
{
    orv_fs_client_internal_opstats_t rec{};
    // The four values cover the widths in this record: a full 64-bit counter, a full 32-bit one,
    // its small neighbour and the last field. The fields left at zero must still print.
    rec.attrib__invalidate = ~0ull;
    rec.dir_hash__memory_bytes = 0xFFFFFFFFu;
    rec.dir_hash__no_mem = 7;
    rec.waitq__herd_woken_good = 12;
    std::vector<std::string> lines = orv_test_lines(orv_test_printed(orv_fs_client_internal_opstats_t_log, "", rec));
    // Column 56 follows from long names such as
    // metadata_op_retry__pm_report_space_vol__retry_exceeded, whose 54 characters are followed by
    // two spaces. A longer member name would move the column for all lines.
    ASSERT_NO_FATAL_FAILURE(expect_columns(lines, 506, 56,
                                           {{"attrib__invalidate", "18446744073709551615"},
                                            {"dir_hash__memory_bytes", "4294967295"},
                                            {"dir_hash__no_mem", "7"},
                                            {"metadata_op_retry__pm_report_space_vol__retry_exceeded", "0"},
                                            {"rddir", "0"},
                                            {"waitq__herd_woken_good", "12"}}));
    EXPECT_EQ(lines.front().substr(0, 18), "attrib__invalidate");
    EXPECT_EQ(lines.back().substr(0, 22), "waitq__herd_woken_good");
    EXPECT_EQ(*line_of(lines, "rddir"), orv_test_cat("rddir", std::string(51, ' '), "0"));
    /* The two 32-bit counters share one 64-bit slot. */
    EXPECT_EQ(offsetof(orv_fs_client_internal_opstats_t, dir_hash__memory_bytes), 1312u);
    // 1312 + 4 = 1316, so the pair fills bytes 1312 to 1319 and the 64-bit counters after it stay
    // aligned without padding.
    EXPECT_EQ(offsetof(orv_fs_client_internal_opstats_t, dir_hash__no_mem), 1316u);
    orv_fs_client_internal_opstats_t_otw_t w;
    orv_fs_client_internal_opstats_t_marshall(&rec, w);
    orv_uint32_t mem, nomem;
    // Read with memcpy at the same offset as in the record, which avoids any assumption about the
    // alignment or type of the wire form.
    memcpy(&mem, reinterpret_cast<const orv_uint8_t *>(&w) + 1312, 4);
    memcpy(&nomem, reinterpret_cast<const orv_uint8_t *>(&w) + 1316, 4);
    EXPECT_EQ(mem, 0xFFFFFFFFu);
    // Different values in the two halves show an exchange: if the slot were converted as one
    // 64-bit number with its bytes reversed, the 7 would not be found at 1316.
    EXPECT_EQ(nomem, 7u);
}

TEST(ClientStatsPrint, DirentCacheRecordPrintsItsGoldenText)
{
    orv_freebsd_fs_client_dirent_cache_stats_t rec{};
    // Walks the twelve 32-bit members from dirent_limit to vhash_mem_highwater as an array, so
    // they must stay adjacent and in this order. They get 10 to 21.
    orv_uint32_t *small = &rec.dirent_limit;
    for (orv_uint32_t i = 0; i < 12; i++)
        small[i] = 10 + i;
    // Replaces the 12 that the loop gave to the third member. The golden text shows 4294967295
    // there, so the 32-bit members print unsigned.
    rec.dirent_highwater = 0xFFFFFFFFu;
    rec.recycle__dirs_max = 100;
    rec.recycle__out_of_mem = 101;
    rec.recycle__entries = 102;
    rec.recycle__vhash_mem = ~0ull;
    std::string text = orv_test_printed(orv_freebsd_fs_client_dirent_cache_stats_t_log, "\t", rec);
    EXPECT_EQ(text, "\tdirent_limit         10\n"
                    "\tdirent_current       11\n"
                    "\tdirent_highwater     4294967295\n"
                    "\tname_mem_limit       13\n"
                    "\tname_mem_current     14\n"
                    "\tname_mem_highwater   15\n"
                    "\tdirs_limit           16\n"
                    "\tdirs_current         17\n"
                    "\tdirs_highwater       18\n"
                    "\tvhash_mem_limit      19\n"
                    "\tvhash_mem_current    20\n"
                    "\tvhash_mem_highwater  21\n"
                    "\trecycle__dirs_max    100\n"
                    "\trecycle__out_of_mem  101\n"
                    "\trecycle__entries     102\n"
                    "\trecycle__vhash_mem   18446744073709551615\n");
    orv_freebsd_fs_client_dirent_cache_stats_t_otw_t w;
    orv_freebsd_fs_client_dirent_cache_stats_t_marshall(&rec, w);
    // Filled with a value the record does not hold, so a member that the unmarshall leaves out
    // keeps 0x11 bytes and fails the comparison.
    orv_freebsd_fs_client_dirent_cache_stats_t back = filled<orv_freebsd_fs_client_dirent_cache_stats_t>(0x11);
    orv_freebsd_fs_client_dirent_cache_stats_t_unmarshall(w, &back);
    EXPECT_EQ(memcmp(&back, &rec, sizeof(rec)), 0);
}

/* ---- capability, permission and ACL caches --------------------------------------- */

TEST(ClientStatsPrint, CacheMemoryRecordsPrintTheirGoldenTexts)
{
    // Initialized by position, so the order of the members matters. The -1 for used must print
    // with its sign, while the ~0ull for rcaps_evicted must print as the largest unsigned value.
    orv_fs_client_cap_memory_t cap = {1 << 20, -1, 4096, 27200, 10, ~0ull, 3};
    std::string text = orv_test_printed(orv_fs_client_cap_memory_t_log, "\t", cap);
    /* The tab, 27 characters of padded name, one space. */
    EXPECT_EQ(text, "\tmax                         1048576\n"
                    "\tused                        -1\n"
                    "\thighwater                   4096\n"
                    "\tevict_proportion            27200\n"
                    "\trcap_wcap_evict_proportion  10\n"
                    "\trcaps_evicted               18446744073709551615\n"
                    "\twcaps_evicted               3\n");

    orv_fs_client_perm_memory_t perm = {1, 2, 3, 4, 5, 6, 7};
    text = orv_test_printed(orv_fs_client_perm_memory_t_log, "", perm);
    // The name column is particular to each record: here the longest name has 17 characters and
    // values start at 19, while in the ACE record below it has 16 and they start at 18.
    EXPECT_EQ(text, "num_perms          1\n"
                    "num_static_perms   2\n"
                    "num_dynamic_perms  3\n"
                    "dynamic_limit      4\n"
                    "dynamic_cur        5\n"
                    "highwater          6\n"
                    "evict_quanta       7\n");

    orv_fs_client_ace_memory_stat_t ace = {8, 9, 10, 11};
    text = orv_test_printed(orv_fs_client_ace_memory_stat_t_log, "", ace);
    EXPECT_EQ(text, "num_dynamic_aces  8\n"
                    "dynamic_limit     9\n"
                    "dynamic_cur       10\n"
                    "highwater         11\n");
}

TEST(ClientStatsPrint, CapabilityOperationRecordAlignsItsLongestNames)
{
    orv_fs_client_cap_opstats_t rec{};
    rec.num_rcaps_in_cache = 4;
    // At 64 characters this name sets the width: with two spaces after it, the values of the whole
    // record start at column 66.
    rec.op__cap_fetch__endw_cancel_cb__missed_due_to_vfs_trylock_failure = 9;
    std::vector<std::string> lines = orv_test_lines(orv_test_printed(orv_fs_client_cap_opstats_t_log, "", rec));
    ASSERT_EQ(lines.size(), 86u);
    // Looks for the first blank, which ends the name, and then for the next non-blank, which
    // starts the value. This finds the column from the line itself, whatever the length of the
    // name.
    for (const std::string &l : lines)
        EXPECT_EQ(l.find_first_not_of(' ', l.find(' ')), 66u) << l;
    EXPECT_EQ(lines[0], orv_test_cat("num_rcaps_in_cache", std::string(48, ' '), "4"));
    EXPECT_EQ(lines[20], "op__cap_fetch__endw_cancel_cb__missed_due_to_vfs_trylock_failure  9");
    EXPECT_EQ(lines[85].substr(0, 44), "op__cap_wait_on_inflight_endw__nothing_to_do");
}

/* ---- data read and write ---------------------------------------------------------- */

TEST(ClientStatsPrint, ReadAndWriteRecordsPrintTheirFieldsWhateverThePaddingHolds)
{
    // The fill reaches the counters too, so with 0xFF the fields not set below hold all ones.
    // Their values are not compared, just their number and their column.
    for (int pad : {0x00, 0xFF}) {
        SCOPED_TRACE(pad);
        auto rd = filled<orv_fs_client_llapi_io_read_opstats_t>(pad);
        rd.cache_data__read_hit = 5;
        rd.op__vfs_read_retried_may_block = 6;
        // The two maxima differ in sign: the retry maximum must print as unsigned and the parallel
        // maximum as signed.
        rd.op__vfs_read_may_block_retries__max = 0xFFFFFFFFu;
        rd.op__vfs_reads_in_parallel__max = -3;
        std::vector<std::string> lines = orv_test_lines(
            orv_test_printed(orv_fs_client_llapi_io_read_opstats_t_log, "", rd));
        ASSERT_NO_FATAL_FAILURE(expect_columns(lines, 47, 72,
                                               {{"op__vfs_read_retried_may_block", "6"},
                                                {"op__vfs_read_may_block_retries__max", "4294967295"},
                                                {"op__vfs_reads_in_parallel__max", "-3"}}));
        EXPECT_EQ(lines[0], orv_test_cat("cache_data__read_hit", std::string(52, ' '), "5"));

        auto wr = filled<orv_fs_client_llapi_io_write_opstats_t>(pad);
        wr.op__strategy__read = 8;
        wr.op__vfs_writes_in_parallel__max = -1;
        wr.op__vfs_write_may_block_retries__max = 4;
        lines = orv_test_lines(orv_test_printed(orv_fs_client_llapi_io_write_opstats_t_log, "", wr));
        ASSERT_NO_FATAL_FAILURE(expect_columns(
            lines, 65, 67, {{"op__vfs_writes_in_parallel__max", "-1"}, {"op__vfs_write_may_block_retries__max", "4"}}));
        // The fifth line is compared whole, which fixes the field's place in the order as well: 18
        // characters of name and 49 spaces reach column 67.
        EXPECT_EQ(lines[4], orv_test_cat("op__strategy__read", std::string(49, ' '), "8"));
    }
}

/* A record's codec over raw bytes. */
struct codec_row {
    const char *name;
    size_t size;
    // Byte offsets of the gaps in the structure, each taken to be 4 bytes long. They follow from
    // the order and width of the members, so a change in the layout changes this list.
    std::vector<size_t> pads;
    // Untyped pointers let records of different types share one table. The caller must pass
    // buffers of at least size bytes, for the record and for the wire form alike.
    void (*marshall)(const void *, void *);
    void (*unmarshall)(const void *, void *);
};

template <typename T, void (*M)(const T *, orv_otw_t *), void (*U)(const orv_otw_t *, T *)>
codec_row codec_of(const char *name, std::vector<size_t> pads)
{
    // The codec functions are template arguments, so these lambdas capture nothing and can convert
    // to the plain function pointers of the row.
    return {name, sizeof(T), std::move(pads),
            [](const void *r, void *w) { M(static_cast<const T *>(r), static_cast<orv_otw_t *>(w)); },
            [](const void *w, void *r) { U(static_cast<const orv_otw_t *>(w), static_cast<T *>(r)); }};
}

TEST(ClientStatsPrint, ReadAndWriteCodecsZeroThePaddingAndLeaveTheRecordsOwn)
{
    codec_row rows[] = {
        codec_of<orv_fs_client_llapi_io_read_opstats_t, orv_fs_client_llapi_io_read_opstats_t_marshall,
                 orv_fs_client_llapi_io_read_opstats_t_unmarshall>("read", {44, 76, 140}),
        codec_of<orv_fs_client_llapi_io_write_opstats_t, orv_fs_client_llapi_io_write_opstats_t_marshall,
                 orv_fs_client_llapi_io_write_opstats_t_unmarshall>("write", {116, 164}),
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Four different values tell where a byte came from: 0xA5 from the record, 0x00 written as
        // padding, 0x77 or 0x3C not written at all. As the record repeats a single byte, the
        // result does not depend on byte order.
        std::vector<orv_uint8_t> rec(row.size, 0xA5), wire(row.size, 0x77), back(row.size, 0x3C);
        row.marshall(rec.data(), wire.data());
        row.unmarshall(wire.data(), back.data());
        for (size_t i = 0; i < row.size; i++) {
            bool in_pad = false;
            // An offset p stands for bytes p to p + 3: for 44 these are bytes 44 to 47, and byte
            // 48 belongs to a counter again.
            for (size_t p : row.pads)
                in_pad |= i >= p && i < p + 4;
            // The record's padding holds 0xA5 like the rest, so a codec that copied the structure
            // whole would send those bytes out and fail here.
            EXPECT_EQ(wire[i], in_pad ? 0x00 : 0xA5) << i;
            // On the way back the gaps are left as they were: the receiving record keeps its 0x3C
            // there and does not take the zeros from the wire.
            EXPECT_EQ(back[i], in_pad ? 0x3C : 0xA5) << i;
        }
    }
}

} // namespace
