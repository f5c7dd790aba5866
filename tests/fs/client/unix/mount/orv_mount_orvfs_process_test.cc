/* mount.orvfs as a process: its command line, device and mount-point
 * checks, option errors before the device is read, and the version. */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/orv_version.h"
#include "tests/support/orv_test_tmpdir.h"

extern char **environ;

namespace {

struct run_result {
    int status = -1;
    std::string out;
};

run_result run(std::vector<std::string> args)
{
    run_result r;
    args.insert(args.begin(), ORV_MOUNT_ORVFS_PROGRAM);
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return r;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof(buf))) > 0)
        r.out.append(buf, (size_t)n);
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

const char *const FORMAT = "mount.orvfs error: the device mountpoint format is incorrect\n correct format:\n";

TEST(MountOrvfsProgram, RefusedCommandLines)
{
    orv_test_tmpdir dir;
    const std::string d = dir.path();
    const struct {
        std::vector<std::string> args;
        std::string printed; /* the start of the output */
    } cases[] = {
        {{}, "mount.orvfs error: missing device and mountpoint information\n"},
        {{"orvfs://h", d}, FORMAT},
        {{"orvfs://h:x", d}, FORMAT},
        {{"orvfs://h:", d}, FORMAT},
        {{"nfs://h/vol1", d}, FORMAT},
        {{"orvfs://h/"}, "mount.orvfs error: mountpoint information not found\n"},
        {{"orvfs://h/", d + "/none"}, "mount.orvfs error: mountpoint \"" + d + "/none\" is not valid\n"},
        {{"orvfs://h:global", d}, "mount.orvfs error: the orvfs global filesystem mountpoint must be \"/orvfs\"\n"},
        /* An option error ends the run before the device is read. */
        {{"-o", "tile=6000", "orvfs://h", d}, "mount.orvfs: tile 6000 should be a multiple of the page size (4096).\n"},
        {{"-o", "foo,rmlist=(10.0.0.1)", "orvfs://h"}, "mount.orvfs: unrecognized/unsupported mount option: foo\n"},
        /* sloppy lets the run go on to the device. */
        {{"-o", "foo,sloppy", "orvfs://h:global", d},
         "mount.orvfs: unrecognized/unsupported mount option: foo\n"
         "All unrecognized mount options are ignored because sloppy mount option is provided. \n"
         "mount.orvfs error: the orvfs global filesystem mountpoint must be \"/orvfs\"\n"},
    };
    for (const auto &c : cases) {
        const run_result r = run(c.args);
        std::string line;
        for (const auto &a : c.args)
            line += a + " ";
        EXPECT_EQ(1, r.status) << line << "\n" << r.out;
        EXPECT_EQ(0u, r.out.find(c.printed)) << line << "\n" << r.out;
    }
    /* Exactly one message when an option is refused. */
    EXPECT_EQ("mount.orvfs: tile 6000 should be a multiple of the page size (4096).\n",
              run({"-o", "tile=6000", "orvfs://h", d}).out);
}

TEST(MountOrvfsProgram, VersionEndsTheRun)
{
    const run_result r = run({"-V", "orvfs://h/", "/"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(std::string("OrvFS Client version: ") + orv_version_bytes + "\n", r.out);
}

} // namespace
