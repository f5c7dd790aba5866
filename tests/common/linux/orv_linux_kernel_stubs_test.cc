/* What the module build does not offer: files and identity look-ups by
 * name answer 49. */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_sys_fileio.h"
#include "common/orv_sys_identity.h"
#include "tests/common/linux/orv_linux_test_util.h"

namespace {

using KernelStubs = KernelLayer;

TEST_F(KernelStubs, EveryFileOperationAnswers49)
{
    orv_fileio_param_t param = {0};
    EXPECT_EQ(orv_sys_fileio_init(&param), ORV_OK);
    EXPECT_EQ(param.max_file_len, 0x7FFFFFFFFFFFFFFFull);
    orv_sys_fileio_handle_t h = 3;
    orv_fileio_offset_t n = 0;
    char buf[16] = "x";
    orv_fileio_stat_t st;
    orv_fileio_statfs_t sfs;
    orv_sys_fileio_dir_handle_t dir = nullptr;
    orv_fileio_dirent_t ent;
    long pos = 0;
    void *addr = nullptr;
    const orv_status_t results[] = {
        orv_sys_fileio_open("/tmp/x", 0, &h),
        orv_sys_fileio_open_perm("/tmp/x", 0, 0600, &h),
        orv_sys_fileio_close(&h),
        orv_sys_fileio_read(h, buf, 1, &n),
        orv_sys_fileio_pread(h, 0, buf, 1, &n),
        orv_sys_fileio_write(h, buf, 1, &n),
        orv_sys_fileio_pwrite(h, 0, buf, 1, &n),
        orv_sys_fileio_seek(h, 0, 0, &n),
        orv_sys_fileio_truncate(h, 0),
        orv_sys_fileio_fsync(h),
        orv_sys_fileio_fsync_data(h),
        orv_sys_fileio_lock(h, 0, 0, 1),
        orv_sys_fileio_stat(h, &st),
        orv_sys_fileio_stat_name("/", &st),
        orv_sys_fileio_statfs(h, &sfs),
        orv_sys_fileio_statfs_name("/", &sfs),
        orv_sys_fileio_mmap(-1, 0, 4096, 0, 0, &addr),
        orv_sys_fileio_munmap(buf, 16),
        orv_sys_fileio_create("/tmp/x", 0),
        orv_sys_fileio_delete("/tmp/x"),
        orv_sys_fileio_rename("/tmp/x", "/tmp/y"),
        orv_sys_fileio_mkdir("/tmp/d"),
        orv_sys_fileio_rmdir("/tmp/d"),
        orv_sys_fileio_make_temp(buf, &h),
        orv_sys_fileio_getcwd(buf, sizeof(buf)),
        orv_sys_fileio_opendir("/", &dir, &ent),
        orv_sys_fileio_readdir(dir, &ent),
        orv_sys_fileio_closedir(dir),
        orv_sys_fileio_seekdir(dir, 0),
        orv_sys_fileio_telldir(dir, &pos),
    };
    for (size_t i = 0; i < sizeof(results) / sizeof(results[0]); i++)
        EXPECT_EQ(results[i], ORV_E_NOT_IMPLEMENTED) << "operation " << i;
    /* Nothing was touched. */
    EXPECT_EQ(h, 3);
    EXPECT_EQ(n, 0);
    EXPECT_STREQ(buf, "x");
    EXPECT_EQ(addr, nullptr);
    orv_sys_fileio_shutdown();
}

TEST_F(KernelStubs, IdentityLookUpsByNameAnswer49WithAClearedIdentity)
{
    orv_identity_t id;
    memset(&id, 0xAB, sizeof(id));
    EXPECT_EQ(orv_sys_identity_fill_native_id_by_name("root", 1, &id), ORV_E_NOT_IMPLEMENTED);
    orv_identity_t zero;
    memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(memcmp(&id, &zero, sizeof(id)), 0);
    memset(&id, 0xAB, sizeof(id));
    EXPECT_EQ(orv_sys_identity_get_nobody_identity(&id), ORV_E_NOT_IMPLEMENTED);
    EXPECT_EQ(memcmp(&id, &zero, sizeof(id)), 0);
}

} // namespace
