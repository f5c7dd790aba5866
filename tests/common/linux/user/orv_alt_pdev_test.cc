/*
 * The pseudo-device from user space, in process: the "/proc/devices"
 * scan, the open's order (ORV_PDNAME, the private node, "/dev/orvinta")
 * with its scan made once, the private node made in a directory of its
 * own and checked to be the device, and the ioctl's and close's statuses.
 * ringdump's suite opens the module's device through the shim.
 */
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "common/linux/orv_alt_pdev.h"
#include "common/orv_error.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_runtime.h"
#include "tests/support/orv_test_tmpdir.h"

namespace {

struct AltPdev : testing::Test {
    void SetUp() override { orv_test_runtime_start(); }
    void TearDown() override { orv_test_runtime_stop(); }
};

/* The entries of a directory but "." and "..". */
int entries(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    int n = 0;
    while (d != nullptr && readdir(d) != nullptr)
        n++;
    if (d != nullptr)
        closedir(d);
    return n - 2;
}

TEST_F(AltPdev, ScanFindsTheDeviceByItsWholeName)
{
    const struct {
        const char *listing;
        int major_no; /* 0: no match */
        const char *counts;
    } cases[] = {
        {"Character devices:\n  1 mem\n 10 misc\n245 orvinta\n\nBlock devices:\n  8 sd\n", 245, nullptr},
        {"Character devices:\n245 orvinta_x\n246 xorvinta\n\nBlock devices:\n  8 sd\n", 0,
         "(6 lines, 3 devices)"},
        {"", 0, "(0 lines, 0 devices)"},
        /* Block devices are not looked at apart: the first line counts. */
        {"\t7\torvinta\t\n254 orvinta\n", 7, nullptr},
    };
    for (const auto &c : cases) {
        FILE *f = fmemopen(const_cast<char *>(c.listing), strlen(c.listing), "r");
        ASSERT_NE(nullptr, f);
        orv_test_log_capture cap;
        int major_no = 0;
        const orv_status_t rc = orv_alt_pdev_scan(f, "/proc/devices", &major_no);
        fclose(f);
        EXPECT_EQ(c.major_no != 0 ? ORV_OK : ORV_E_NOT_FOUND, rc) << c.listing;
        EXPECT_EQ(c.major_no, major_no) << c.listing;
        if (c.counts == nullptr) {
            EXPECT_TRUE(cap.syslog().empty());
        } else {
            ASSERT_EQ(1u, cap.syslog().size()) << c.listing;
            EXPECT_EQ(std::string("orv_alt_pdev_once_proc: failed to match \"orvinta\" in \"/proc/devices\" ") +
                          c.counts + "\n",
                      cap.syslog()[0].text);
            EXPECT_EQ(3, cap.syslog()[0].prio);
        }
    }
}

/* This machine's "/proc/devices" lists no "orvinta" and it has no
 * "/dev/orvinta": the scan's one message, then 18; a second open skips
 * the scan. ORV_PDNAME is the only name tried when set. */
TEST_F(AltPdev, OpenTriesTheNamedNodeOrScansOnce)
{
    struct stat st;
    if (stat(ORV_ALT_PDEV_NODE, &st) == 0)
        GTEST_SKIP() << "this machine has " ORV_ALT_PDEV_NODE;
    orv_test_log_capture cap;
    int fd = 0;
    setenv("ORV_PDNAME", "/dev/null", 1);
    EXPECT_EQ(ORV_OK, orv_alt_pdev_open(&fd));
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ORV_OK, orv_alt_pdev_close(&fd));
    setenv("ORV_PDNAME", "/nonexistent/orvinta", 1);
    EXPECT_EQ(ORV_E_PD_OPEN, orv_alt_pdev_open(&fd));
    EXPECT_EQ(-1, fd);
    unsetenv("ORV_PDNAME");
    EXPECT_TRUE(cap.syslog().empty()) << "scanned for a named node";

    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(ORV_E_PD_OPEN, orv_alt_pdev_open(&fd));
        EXPECT_EQ(-1, fd);
    }
    ASSERT_EQ(1u, cap.syslog().size());
    EXPECT_EQ(0u, cap.syslog()[0].text.find("orv_alt_pdev_once_proc: failed to match \"orvinta\" in \"/proc/devices\""))
        << cap.syslog()[0].text;
}

/* The private node: made in a directory of its own under TMPDIR, opened,
 * checked and removed with its directory. */
TEST_F(AltPdev, PrivateNodeIsTheDeviceAndLeavesNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making device nodes needs root";
    orv_test_tmpdir dir;
    const char *was = getenv("TMPDIR");
    const std::string old = was != nullptr ? was : "";
    setenv("TMPDIR", dir.path().c_str(), 1);
    orv_test_log_capture cap;
    /* /dev/null's numbers. */
    int fd = orv_alt_pdev_create_and_open(1, 3);
    ASSERT_GE(fd, 0) << (cap.syslog().empty() ? "" : cap.syslog()[0].text);
    struct stat st;
    ASSERT_EQ(0, fstat(fd, &st));
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(makedev(1, 3), st.st_rdev);
    EXPECT_EQ(4, write(fd, "data", 4));
    close(fd);
    EXPECT_EQ(0, entries(dir.path()));
    EXPECT_TRUE(cap.syslog().empty());

    /* A number no driver serves: the open fails, and still nothing stays. */
    EXPECT_EQ(-1, orv_alt_pdev_create_and_open(4000, 0));
    ASSERT_EQ(1u, cap.syslog().size());
    EXPECT_EQ(0u, cap.syslog()[0].text.find("orv_alt_pdev_create_and_open: failed to open \"" + dir.path() +
                                             "/orvinta."))
        << cap.syslog()[0].text;
    EXPECT_EQ(0, entries(dir.path()));
    if (was != nullptr)
        setenv("TMPDIR", old.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST_F(AltPdev, IoctlAndCloseStatuses)
{
    FILE *f = tmpfile();
    ASSERT_NE(nullptr, f);
    int rec = 0;
    /* A plain file knows no such command; a closed descriptor is no handle. */
    EXPECT_EQ(ORV_E_BAD_PD_HANDLE, orv_alt_pdev_ioctl(fileno(f), 0xC0207801u, &rec));
    fclose(f);
    EXPECT_EQ(ORV_E_BAD_PD_HANDLE, orv_alt_pdev_ioctl(-1, 0x80047802u, &rec));
    int fd = -1;
    EXPECT_EQ(ORV_E_SYSTEM, orv_alt_pdev_close(&fd));
}

} // namespace
