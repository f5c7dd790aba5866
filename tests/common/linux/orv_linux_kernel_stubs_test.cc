/* What the module build does not offer (files, spill files and identity
 * look-ups by name answer 49), and the least kernel forms of delays and
 * the task's credentials. */
#include <string.h>

#include <chrono>

#include "common/orv_delay.h"
#include "common/orv_error.h"
#include "common/orv_sys_fileio.h"
#include "common/orv_sys_identity.h"
#include "common/orv_trace_plat.h"
#include "sec/ucreds/orv_sys_sec_ucreds.h"
#include "tests/common/linux/orv_linux_test_util.h"

namespace orv_linux_kernel_stubs_test {

using KernelStubs = KernelLayer;

// Calls made in one initialiser list run in order, and the results are checked afterwards by
// index, so one failing operation does not hide the others.
TEST_F(KernelStubs, EveryFileOperationAnswers49)
{
    orv_fileio_param_t param = {0};
    // Initialisation is the exception that succeeds. The parameter block starts at zero, so the
    // length found in it, the largest signed 64-bit value, was stored by this call.
    EXPECT_EQ(orv_sys_fileio_init(&param), ORV_OK);
    EXPECT_EQ(param.max_file_len, 0x7FFFFFFFFFFFFFFFull);
    // The starting values of the handle, count, buffer and address are compared again at the end,
    // so an operation that wrote an output despite its error would show.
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
    // The index names the culprit: "operation 2" is the close, counting from 0 in the array.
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
    // The 0xAB fill makes the clearing visible. The comparison is bytewise, so every byte of the
    // structure must become zero, padding included.
    memset(&id, 0xAB, sizeof(id));
    EXPECT_EQ(orv_sys_identity_fill_native_id_by_name("root", 1, &id), ORV_E_NOT_IMPLEMENTED);
    orv_identity_t zero;
    memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(memcmp(&id, &zero, sizeof(id)), 0);
    // Filled again because the first look-up left zeros, which would let the second check pass
    // even if that call wrote nothing.
    memset(&id, 0xAB, sizeof(id));
    EXPECT_EQ(orv_sys_identity_get_nobody_identity(&id), ORV_E_NOT_IMPLEMENTED);
    EXPECT_EQ(memcmp(&id, &zero, sizeof(id)), 0);
}

TEST_F(KernelStubs, SpillFilesAnswer49)
{
    // The pointer starts as its own address merely to be non-null, so the null seen after the
    // failed open must have been stored by it.
    orv_trace_file_t *f = (orv_trace_file_t *)&f;
    EXPECT_EQ(orv_trace_file_open("/tmp/spill", ORV_TRACE_FILE_TRUNCATE, &f), ORV_E_NOT_IMPLEMENTED);
    EXPECT_EQ(f, nullptr);
    // Starts non-zero so that the 0 expected below proves the failed write reset the count.
    size_t written = 7;
    EXPECT_EQ(orv_trace_file_write(nullptr, "x", 1, &written), ORV_E_NOT_IMPLEMENTED);
    EXPECT_EQ(written, 0u);
    orv_uint64_t n = 0;
    EXPECT_EQ(orv_trace_file_size(nullptr, &n), ORV_E_NOT_IMPLEMENTED);
    EXPECT_EQ(orv_trace_file_bytes_avail(nullptr, &n), ORV_E_NOT_IMPLEMENTED);
    EXPECT_EQ(orv_trace_file_rename("/tmp/a", "/tmp/b"), ORV_E_NOT_IMPLEMENTED);
    EXPECT_EQ(orv_trace_file_mkpath("/tmp/d"), ORV_E_NOT_IMPLEMENTED);
}

/* A delay runs on real time: a test that froze the kernel's clock does not
 * hold it up, whether it is a sleep or a spin. */
TEST_F(KernelStubs, DelaysDoNotWaitOnAFrozenClock)
{
    orv_sim_clock_manual(true, false);
    const orv_timespec_t spans[] = {{0, 20000}, {0, 3000000}};
    for (const auto &span : spans) {
        // Measured on the host's steady clock, since the kernel's own clock stands still here.
        auto start = std::chrono::steady_clock::now();
        orv_sys_ts_delay(&span, ORV_FALSE);
        auto took = std::chrono::steady_clock::now() - start;
        // Only a lower bound is checked, as scheduling may lengthen a delay. Comparing nanoseconds
        // alone works because both spans have zero seconds; a longer span would need its seconds
        // added.
        EXPECT_GE(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count(), span.ts_nsec);
    }
}

/* An interruptible delay ends on a pending signal; a plain one sleeps on. */
TEST_F(KernelStubs, AnInterruptibleDelayEndsOnASignal)
{
    // Sent before either delay and left pending through both, so the second one shows that a plain
    // delay ignores the same signal.
    send_sig(SIGUSR1, current, 1);
    const orv_timespec_t hour = {3600, 0};
    orv_sys_ts_delay(&hour, ORV_TRUE); /* returns at once: the signal is pending */
    const orv_timespec_t short_span = {0, 2000000};
    auto start = std::chrono::steady_clock::now();
    orv_sys_ts_delay(&short_span, ORV_FALSE);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2));
    // Empties the pending set first, then recomputes the flag derived from it, so the signal does
    // not linger on this thread.
    current->pending = 0;
    recalc_sigpending();
}

TEST_F(KernelStubs, TaskCredentialsComeFromTheCurrentTask)
{
    // The whole credential structure is saved because the test overwrites the running task's own.
    struct cred saved = current->cred;
    current->cred.fsuid = 501;
    current->cred.fsgid = 20;
    current->cred.group_info.ngroups = 40;
    // Groups 1000 to 1039 each differ, so a shifted or reordered copy would show.
    for (int i = 0; i < 40; i++)
        current->cred.group_info.gid[i] = 1000u + (unsigned)i;
    orv_sys_sec_ucreds_task_ids_t ids;
    memset(&ids, 0, sizeof(ids));
    EXPECT_EQ(orv_sys_sec_ucreds_task_ids(&ids), ORV_OK);
    // Restored before the checks, which need only the copied ids.
    current->cred = saved;
    EXPECT_EQ(ids.fsuid, 501u);
    EXPECT_EQ(ids.fsgid, 20u);
    EXPECT_EQ(ids.ngroups, 40u); /* all of them are counted, the first 32 kept */
    EXPECT_EQ(ids.groups[0], 1000u);
    // With 32 slots the last is index 31 and holds 1031; groups 1032 to 1039 are counted but not
    // stored.
    EXPECT_EQ(ids.groups[ORV_SYS_SEC_UCREDS_GROUPS - 1], 1000u + ORV_SYS_SEC_UCREDS_GROUPS - 1);
}

} // namespace orv_linux_kernel_stubs_test
