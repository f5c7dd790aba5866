/*
 * orvfs_stat as a process: the version forms, targets outside OrvFS (a
 * FIFO among them) or that cannot be opened, the statistics of a mounted realm with the skip
 * flags, and the reset (a failed one counted); output a full device did
 * not take fails the run.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/orv_version.h"
#include "tests/support/orv_test_regex.h"
#include "tests/utils/fs/client/orv_client_tools_process.h"

namespace {

const std::string VERSION = std::string("orvfs_stat utility version: ") + orv_version_bytes + "\n";

bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

TEST(OrvfsStatProgram, RunsWithoutAMount)
{
    orv_test_tmpdir dir;
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"-V"}, 0, VERSION},
        /* Parsed, then the version without opening the target. */
        {{"-V", dir.file("none")}, 0, VERSION},
        {{dir.file("none")}, 1, "error: couldn't open the target for reading\n"},
        {{dir.path()}, 1, "Running against non-OrvFS filesystem.\nFailed ioctl on target \"" + dir.path() + "\" \n"},
    };
    for (const auto &c : cases) {
        const orv_test_run_result r = client_tools_run_as(client_tools_path("orvfs_stat"), c.args);
        EXPECT_EQ(c.status, r.status) << c.args[0] << "\n" << r.out << r.err;
        EXPECT_EQ(c.out, r.out) << c.args[0];
    }
    /* A FIFO nobody writes is opened without waiting for a writer (the
     * bound only ends a run that waits). */
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const orv_test_run_result f = orv_test_run({"timeout", "60", client_tools_path("orvfs_stat"), fifo});
    EXPECT_EQ(1, f.status) << f.out << f.err;
    EXPECT_EQ("Running against non-OrvFS filesystem.\nFailed ioctl on target \"" + fifo + "\" \n", f.out);
    /* A version line that a full device did not take is a failed run,
     * the reason on standard error. */
    for (const char *tool : {"orvfs_stat", "orv_quota"}) {
        const orv_test_run_result full =
            orv_test_run({client_tools_path(tool), "-V"}, {}, {"/dev/full", "/usr/sbin/" + std::string(tool)});
        EXPECT_EQ(1, full.status) << tool;
        EXPECT_EQ(std::string(tool) + ": write error: No space left on device\n", full.err);
    }
    /* A failed reset is an error of the run. */
    const orv_test_run_result r = client_tools_run_as("orvfs_stat", {"-r", dir.path()});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("error: ioctl failed on target \"" + dir.path() + "\" \n", r.out);
    EXPECT_TRUE(has(r.err, "tracing ioctl: ")) << r.err;
}

#if defined(ORV_CLIENT_TOOLS_REALM)

TEST(OrvfsStatProgram, PrintsAndResetsTheMountsStatistics)
{
    client_tools_realm realm;
    std::string why;
    ASSERT_TRUE(realm.start(&why)) << why;
    const std::string file = realm.mnt + "/raid0";
    ASSERT_EQ(0, realm.coreutil({"ls", "-l", realm.mnt}).status);

    /* The timestamp, then each heading followed by tab-prefixed lines. */
    const orv_test_run_result all = realm.run("orvfs_stat", {file});
    EXPECT_EQ(0, all.status) << all.out << all.err;
    EXPECT_TRUE(orv_test_regex_search(all.out, "^opstats timestamp: [0-9]+:[0-9]{9}\n\n"
                                               "OrvFS Client Exported Opstats\n(\t[^\n]*\n)+"
                                               "OrvFS Syscall Opstats\n(\t[^\n]*\n)+$"))
        << all.out;
    /* The listing's directory reads were counted. */
    EXPECT_TRUE(orv_test_regex_search(all.out, "\treaddir +suc +[1-9]")) << all.out;
    /* The statistics are the run's work: a full device lost them. */
    const orv_test_run_result full = realm.program({client_tools_path("orvfs_stat"), file}, {}, true, {"/dev/full"});
    EXPECT_EQ(1, full.status) << full.err;
    EXPECT_TRUE(has(full.err, "orvfs_stat: write error: No space left on device\n")) << full.err;

    const struct {
        std::vector<std::string> flags;
        bool exported, syscall;
    } skips[] = {
        {{"-p"}, false, true},
        {{"-s"}, true, false},
        {{"-p", "-s"}, false, false},
    };
    for (const auto &c : skips) {
        std::vector<std::string> args = c.flags;
        args.push_back(file);
        const orv_test_run_result r = realm.run("orvfs_stat", args);
        EXPECT_EQ(0, r.status) << r.out;
        EXPECT_EQ(0u, r.out.find("opstats timestamp: ")) << r.out;
        EXPECT_EQ(c.exported, has(r.out, "OrvFS Client Exported Opstats\n")) << c.flags.size();
        EXPECT_EQ(c.syscall, has(r.out, "OrvFS Syscall Opstats\n")) << c.flags.size();
    }

    /* The reset prints its result alone, skip flags or not, and the
     * counters start again. */
    const orv_test_run_result reset = realm.run("orvfs_stat", {"-r", "-p", "-s", realm.mnt});
    EXPECT_EQ(0, reset.status) << reset.err;
    EXPECT_EQ("orvfs_stat: opstat reset trace command succeeded.\n", reset.out);
    const orv_test_run_result after = realm.run("orvfs_stat", {"-p", file});
    EXPECT_TRUE(orv_test_regex_search(after.out, "\treaddir +suc +0 ")) << after.out;
    /* The user refused reading its own file of mode 0 (then refused the
     * open without an access mode too): the run's error. */
    if (geteuid() == 0) {
        const std::string closed = realm.mnt + "/closed";
        ASSERT_EQ(0, realm.coreutil({"sh", "-c", "touch \"$0\" && chown " CLIENT_TOOLS_USER " \"$0\" && chmod 0 \"$0\"",
                                     closed})
                         .status);
        const orv_test_run_result refused = realm.run("orvfs_stat", {closed}, false);
        EXPECT_EQ(1, refused.status) << refused.err;
        EXPECT_EQ("error: couldn't open the target for reading\n", refused.out);
    }
    EXPECT_TRUE(realm.stop());
}

#endif

} // namespace
