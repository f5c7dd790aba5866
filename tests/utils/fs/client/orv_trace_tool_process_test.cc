/*
 * orvfs_trace as a process, on paths outside OrvFS: the sole "-v", the
 * checks with their messages and exit status, the root check (the tool
 * run under another user id when the suite runs as root), and the runs
 * that fail before or at their first ioctl (a FIFO target among them).
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/utils/fs/client/orv_client_tools_process.h"

namespace {

/* The tool as orvfs_trace (its link); as_user: under the unprivileged
 * user when the suite runs as root (otherwise it already is one). */
orv_test_run_result run_trace(const std::vector<std::string> &args, bool as_user = false)
{
    std::vector<std::string> argv = {client_tools_path("orvfs_trace")};
    argv.insert(argv.end(), args.begin(), args.end());
    if (as_user && geteuid() == 0)
        argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    return orv_test_run(argv);
}

class TraceToolProcess : public testing::Test {
protected:
    void SetUp() override
    {
        char d[] = "/tmp/orv_trace_toolXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(d));
        dir = d;
        file = dir + "/plain";
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    void TearDown() override
    {
        unlink(file.c_str());
        unlink((dir + "/t.bin").c_str());
        unlink((dir + "/out").c_str());
        rmdir(dir.c_str());
    }
    std::string dir, file;
};

TEST_F(TraceToolProcess, MessagesAndExitStatusBeforeAndAtTheFirstIoctl)
{
    const std::string none = "/nonexistent/orv_trace_tool";
    const struct {
        const char *what;
        std::vector<std::string> args;
        int status;
        std::string out; /* a piece of standard output */
        std::string not_out;
    } cases[] = {
        {"a sole -v", {"-v"}, 0, "orvfs_trace utility version: ", "error"},
        {"-v with a target opens it and issues nothing", {"-v", dir}, 0, "orvfs_trace utility version: ", "error"},
        {"-F -1 is as if not given", {"-F", "-1", dir}, 0, "", "error"},
        {"-F 8", {"-F", "8", dir}, 1, "error: trace level should be between 0 and 7 (inclusive). \n", "version"},
        {"-F -2", {"-F", "-2", dir}, 1, "error: trace level should be between 0 and 7 (inclusive). \n", ""},
        {"-f with -F 3", {"-f", "fs_client:7", "-F", "3", dir}, 1,
         "error: you can not do filter_mask and filter at the same time. \n", ""},
        {"-U 511", {"-U", "511", dir}, 1, "error: mininum trace buffer size is 512 bytes.\n", ""},
        {"-T with -d", {"-T", dir + "/t.bin", "-d", dir + "/out", dir}, 1,
         "error: you can not do trace collect and dump traces using procfs at the same time\n", ""},
        {"-d on another target", {"-d", dir + "/out", dir}, 1,
         "Error: invalid proc trace buffer file : " + dir + "\nerror: couldn't read traces from the proc file\n", ""},
        {"a collect file that cannot be created", {"-T", none + "/t.bin", dir}, 1,
         "error: couldn't open " + none + "/t.bin for writing traces\n", "succeeded"},
        {"a target that cannot be opened", {"-c", none}, 1, "error: couldn't open the target for reading\n", ""},
        {"a file outside OrvFS refuses the ioctl", {"-c", file}, 1, "error: ioctl failed on target \"" + file + "\" \n",
         "succeeded"},
        {"a query outside OrvFS", {"-L", file}, 1, "error: could not get statfs ioctl for \"" + file + "\"\n", ""},
    };
    for (const auto &c : cases) {
        const orv_test_run_result r = run_trace(c.args);
        EXPECT_EQ(c.status, r.status) << c.what << "\n" << r.out << r.err;
        EXPECT_NE(std::string::npos, r.out.find(c.out)) << c.what << "\n" << r.out;
        if (!c.not_out.empty()) {
            EXPECT_EQ(std::string::npos, r.out.find(c.not_out)) << c.what << "\n" << r.out;
        }
    }
}

TEST_F(TraceToolProcess, AFifoTargetIsOpenedWithoutWaitingForAWriter)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root reaches the open";
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    /* The bound only ends a run that waits. */
    const orv_test_run_result r = orv_test_run({"timeout", "60", client_tools_path("orvfs_trace"), "-c", fifo});
    unlink(fifo.c_str());
    EXPECT_EQ(1, r.status) << r.out << r.err;
    EXPECT_EQ("error: ioctl failed on target \"" + fifo + "\" \n", r.out);
}

TEST_F(TraceToolProcess, OnlyRootMayRunIt)
{
    const orv_test_run_result r = run_trace({"-c", dir}, true);
    EXPECT_EQ(1, r.status) << r.out << r.err;
    EXPECT_EQ("error: orvfs_trace utility must be run as root\n", r.out);
    /* The checks before it still speak first. */
    const orv_test_run_result early = run_trace({"-F", "9", dir}, true);
    EXPECT_EQ(1, early.status);
    EXPECT_EQ("error: trace level should be between 0 and 7 (inclusive). \n", early.out);
}

} // namespace
