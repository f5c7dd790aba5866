/*
 * orvfs mounted in the kernel stand-in from the loopback realm beside it in
 * one seeded run (orv_sim_realm_side_mount.h): in a directory of each
 * layout a file is created, written across stripe units, read back, listed
 * and removed through the stand-in's system calls; a directory renamed over
 * one that holds a name is refused as not empty; a file of each redundant
 * layout stats, reads back and is listed with any one device lost (the
 * first component's, which keeps the attributes, included); directories
 * are mirrored: with either of their devices lost the volume and a layout
 * directory still list, from a cold cache; a file made in a subdirectory
 * of a layout's directory takes its layout; and the realm unmounts.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <vector>

#include "sim/kernel/orv_sim_kernel.h"
#include "sim/kernel/orv_sim_pagemap.h"
#include "sim/realm/side/orv_sim_realm_side.h"
#include "tests/sim/realm/side/orv_sim_realm_side_mount.h"

namespace {

/* The names a directory lists (getdents64 calls of 4096 bytes); a failed
 * call ends them with "error -N". */
std::vector<std::string> names_in(vfs_user_mem &um, const std::string &dir)
{
    std::vector<std::string> names;
    const long fd = sys_open(um.str(dir), O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0)
        return {"error " + std::to_string(fd)};
    char *dents = um.alloc(4096);
    long n;
    while ((n = sys_getdents64((unsigned)fd, dents, 4096)) > 0)
        for (long off = 0; off < n;) {
            unsigned short reclen;
            memcpy(&reclen, dents + off + 16, 2);
            names.push_back(dents + off + 19);
            off += reclen;
        }
    if (n < 0)
        names.push_back("error " + std::to_string(n));
    sys_close((unsigned)fd);
    return names;
}

/* A new file at path holding len bytes of a pattern at offset at, synced
 * and closed: the bytes (in um), null when the create failed. */
char *create_written(vfs_user_mem &um, const std::string &path, size_t len, size_t at)
{
    const long fd = sys_open(um.str(path), O_CREAT | O_EXCL | O_RDWR, 0644);
    EXPECT_GE(fd, 0);
    if (fd < 0)
        return nullptr;
    char *out = um.alloc(len);
    for (size_t i = 0; i < len; i++)
        out[i] = (char)(i * 7 + 3);
    EXPECT_EQ(sys_pwrite64((unsigned)fd, out, len, at), (long)len);
    EXPECT_EQ(sys_fsync((unsigned)fd), 0);
    EXPECT_EQ(sys_close((unsigned)fd), 0);
    return out;
}

TEST(SimWholeMount, EachLayoutCreatesWritesReadsListsAndRemovesAFileAndRenamesKeepFullDirectories)
{
    vfs_user_mem um(1 << 21);
    ASSERT_EQ("", orv_test_whole_start(um, 6));
    constexpr size_t kLen = 200000, kAt = 1000; /* across 64 KiB stripe units */
    for (const char *layout : {"raid0.d", "raid1.d", "raid5.d", "grp-raid5.d", "grp-raidn.d"}) {
        SCOPED_TRACE(layout);
        um.reset();
        const std::string dir = std::string(kWholeMount) + "/vol1/" + layout, path = dir + "/f";
        const char *out = create_written(um, path, kLen, kAt);
        ASSERT_NE(out, nullptr);
        char *in = um.alloc(kLen);
        long fd = sys_open(um.str(path), O_RDONLY, 0);
        ASSERT_GE(fd, 0);
        struct stat *st = reinterpret_cast<struct stat *>(um.alloc(sizeof(struct stat)));
        EXPECT_EQ(sys_newfstat((unsigned)fd, st), 0);
        EXPECT_EQ(st->st_size, (off_t)(kAt + kLen));
        EXPECT_EQ(sys_pread64((unsigned)fd, in, kLen, kAt), (long)kLen);
        EXPECT_EQ(0, memcmp(in, out, kLen)) << "the bytes read back";
        /* The hole before the data reads as zeros. */
        EXPECT_EQ(sys_pread64((unsigned)fd, in, kAt, 0), (long)kAt);
        EXPECT_EQ(std::string(kAt, '\0'), std::string(in, kAt));
        EXPECT_EQ(sys_close((unsigned)fd), 0);
        const std::vector<std::string> names = names_in(um, dir);
        EXPECT_NE(std::find(names.begin(), names.end(), "f"), names.end());
        EXPECT_EQ(sys_unlink(um.str(path)), 0);
        EXPECT_EQ(sys_newstat(um.str(path), st), -ENOENT);
    }
    /* A directory renamed over one that holds a name: not empty. */
    um.reset();
    const std::string vol = std::string(kWholeMount) + "/vol1";
    ASSERT_EQ(sys_mkdir(um.str(vol + "/empty"), 0755), 0);
    ASSERT_EQ(sys_mkdir(um.str(vol + "/full"), 0755), 0);
    const long fd = sys_open(um.str(vol + "/full/f"), O_CREAT | O_EXCL | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sys_close((unsigned)fd), 0);
    EXPECT_EQ(sys_rename(um.str(vol + "/empty"), um.str(vol + "/full")), -ENOTEMPTY);
    EXPECT_EQ(sys_unlink(um.str(vol + "/full/f")), 0);
    EXPECT_EQ(sys_rename(um.str(vol + "/empty"), um.str(vol + "/full")), 0) << "over an empty one";
    EXPECT_EQ(sys_rmdir(um.str(vol + "/full")), 0);
    um.reset();
    orv_test_whole_stop(um);
}

/* A layout directory's policy is its subtree's: a file made in a
 * directory under it takes the layout, not the directories' two mirrors,
 * so it reads back with both of those devices lost (RAID-N of two coding
 * units). */
TEST(SimWholeMount, AFileInASubdirectoryOfALayoutsDirectoryTakesItsLayout)
{
    vfs_user_mem um(1 << 21);
    ASSERT_EQ("", orv_test_whole_start(um, 6));
    constexpr size_t kLen = 150000;
    const std::string sub = std::string(kWholeMount) + "/vol1/grp-raidn.d/sub", path = sub + "/f";
    ASSERT_EQ(sys_mkdir(um.str(sub), 0755), 0);
    const char *out = create_written(um, path, kLen, 0);
    ASSERT_NE(out, nullptr);
    const long fd = sys_open(um.str(path), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    for (uint32_t lost : {0u, 1u})
        ASSERT_EQ(ORV_OK, orv_sim_realm_side_realm_lose_device(lost));
    orv_sim_drop_page_caches();
    char *in = um.alloc(kLen);
    EXPECT_EQ(sys_pread64((unsigned)fd, in, kLen, 0), (long)kLen);
    EXPECT_EQ(0, memcmp(in, out, kLen)) << "the bytes read back";
    EXPECT_EQ(sys_close((unsigned)fd), 0);
    for (uint32_t lost : {0u, 1u})
        ASSERT_EQ(ORV_OK, orv_sim_realm_side_realm_restore_device(lost));
    EXPECT_EQ(sys_unlink(um.str(path)), 0);
    EXPECT_EQ(sys_rmdir(um.str(sub)), 0);
    um.reset();
    orv_test_whole_stop(um);
}

TEST(SimWholeMount, DirectoriesListWithEitherOfTheirMirrorsLost)
{
    vfs_user_mem um(1 << 21);
    ASSERT_EQ("", orv_test_whole_start(um, 6));
    const std::string vol = std::string(kWholeMount) + "/vol1", dir = vol + "/grp-raid5.d";
    const long fd = sys_open(um.str(dir + "/f"), O_CREAT | O_EXCL | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sys_close((unsigned)fd), 0);
    const std::vector<std::string> in_vol = names_in(um, vol), in_dir = names_in(um, dir);
    ASSERT_NE(std::find(in_vol.begin(), in_vol.end(), "grp-raid5.d"), in_vol.end());
    ASSERT_EQ(in_dir, std::vector<std::string>({".", "..", "f"}));
    for (uint32_t lost : {0u, 1u}) {
        SCOPED_TRACE("device " + std::to_string(lost) + " lost");
        um.reset();
        ASSERT_EQ(ORV_OK, orv_sim_realm_side_realm_lose_device(lost));
        orv_sim_drop_page_caches(); /* the listings read the directory objects */
        EXPECT_EQ(names_in(um, vol), in_vol);
        EXPECT_EQ(names_in(um, dir), in_dir);
        ASSERT_EQ(ORV_OK, orv_sim_realm_side_realm_restore_device(lost));
    }
    um.reset();
    orv_test_whole_stop(um);
}

TEST(SimWholeMount, ARedundantFileStatsReadsBackAndIsListedWithAnyOneDeviceLost)
{
    /* Each object's attributes live on its attribute-keeping components:
     * with only the first keeping them, losing its device failed every
     * stat, read and listing of the file (and of its directory) with EIO. */
    constexpr unsigned kDevices = 6;
    vfs_user_mem um(1 << 21);
    ASSERT_EQ("", orv_test_whole_start(um, kDevices));
    constexpr size_t kLen = 150000;
    for (const char *layout : {"raid1.d", "raid5.d", "grp-raid5.d", "grp-raidn.d"}) {
        SCOPED_TRACE(layout);
        um.reset();
        const std::string dir = std::string(kWholeMount) + "/vol1/" + layout, path = dir + "/f";
        const char *out = create_written(um, path, kLen, 0);
        ASSERT_NE(out, nullptr);
        char *in = um.alloc(kLen);
        struct stat *st = reinterpret_cast<struct stat *>(um.alloc(sizeof(struct stat)));
        for (unsigned d = 0; d < kDevices; d++) {
            SCOPED_TRACE(d);
            orv_sim_drop_page_caches();
            ASSERT_EQ(ORV_OK, orv_sim_realm_side_realm_lose_device(d));
            const long fd = sys_open(um.str(path), O_RDONLY, 0);
            EXPECT_GE(fd, 0);
            if (fd >= 0) {
                EXPECT_EQ(sys_newfstat((unsigned)fd, st), 0);
                EXPECT_EQ(st->st_size, (off_t)kLen);
                EXPECT_EQ(sys_pread64((unsigned)fd, in, kLen, 0), (long)kLen);
                EXPECT_EQ(0, memcmp(in, out, kLen)) << "the bytes read back";
                EXPECT_EQ(sys_close((unsigned)fd), 0);
            }
            const std::vector<std::string> names = names_in(um, dir);
            EXPECT_NE(std::find(names.begin(), names.end(), "f"), names.end());
            ASSERT_EQ(ORV_OK, orv_sim_realm_side_realm_restore_device(d));
        }
        EXPECT_EQ(sys_unlink(um.str(path)), 0);
    }
    um.reset();
    orv_test_whole_stop(um);
}

} // namespace
