/* mount.orvfs as a process: its command line, device and mount-point
 * checks, option errors before the device is read, and the version. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/orv_version.h"
#include "tests/support/orv_test_process.h"
#include "tests/support/orv_test_tmpdir.h"

namespace {

orv_test_run_result run(std::vector<std::string> args)
{
    args.insert(args.begin(), ORV_MOUNT_ORVFS_PROGRAM);
    return orv_test_run(args);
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
        const orv_test_run_result r = run(c.args);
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
    const orv_test_run_result r = run({"-V", "orvfs://h/", "/"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(std::string("OrvFS Client version: ") + orv_version_bytes + "\n", r.out);
}

} // namespace
