/* Eight stand-in tasks look up, create, rename, link and unlink names of
 * one volume of the reference file system while its revalidation fails at
 * random; afterwards the caches must agree with themselves (counts, unused
 * lists, aliases, hash chains) and the volume must unmount with nothing
 * left over. Kernel threads and completions only, so the same test runs on
 * threads here and seeded in the simulation (test_vfs_module_seeded). */
#include <string.h>

#include <string>

#include "tests/sim/kernel/orv_sim_vfs_test_util.h"

namespace {

constexpr int TASKS = 8;
constexpr int OPS = 300;

struct stress_task {
    std::string base;
    struct completion done;
    std::string failure; /* the first unexpected answer */
};

uint64_t next(uint64_t &x)
{
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

/* A directory's name (d0..d2 start out, e0..e2 are where they move). */
std::string dir_name(const std::string &base, uint64_t r)
{
    return base + "/" + ((r & 1) ? "e" : "d") + std::to_string((r >> 1) % 3);
}

std::string file_name(const std::string &base, uint64_t r)
{
    return dir_name(base, r) + "/n" + std::to_string((r >> 8) % 6);
}

int run_task(void *p)
{
    auto *t = (stress_task *)p;
    set_fs(KERNEL_DS); /* names and buffers in kernel memory */
    uint64_t r = 0;
    get_random_bytes(&r, sizeof r);
    r |= 1;
    for (int i = 0; i < OPS; i++) {
        uint64_t op = next(r) % 8;
        std::string a = file_name(t->base, next(r)), b = file_name(t->base, next(r));
        long rc = 0;
        switch (op) {
        case 0:
        case 1: {
            struct stat st;
            rc = sys_newstat(a.c_str(), &st);
            break;
        }
        case 2:
            rc = sys_open(a.c_str(), O_CREAT | O_RDWR, 0644);
            if (rc >= 0)
                rc = sys_close((unsigned)rc);
            break;
        case 3:
            rc = sys_rename(a.c_str(), b.c_str());
            break;
        case 4:
            rc = sys_unlink(a.c_str());
            break;
        case 5:
            rc = sys_link(a.c_str(), b.c_str());
            break;
        case 6: {
            std::string from = dir_name(t->base, next(r)), to = dir_name(t->base, next(r));
            rc = sys_rename(from.c_str(), to.c_str());
            break;
        }
        case 7: {
            long fd = sys_open(a.c_str(), O_RDONLY, 0);
            rc = fd;
            if (fd >= 0) {
                char buf[8];
                rc = sys_read((unsigned)fd, buf, sizeof buf);
                sys_close((unsigned)fd);
            }
            break;
        }
        }
        yield(); /* the simulation switches tasks at host calls: one per step */
        bool expected = rc >= 0 || rc == -ENOENT || rc == -EEXIST || rc == -ENOTEMPTY;
        if (!expected && t->failure.empty())
            t->failure = "op " + std::to_string(op) + " on " + a + ": " + std::to_string(rc);
    }
    complete(&t->done);
    return 0;
}

TEST(VfsStress, EightTasksOfNameChangesUnderRevalidationFailuresLeaveConsistentCaches)
{
    vfs_user_mem um;
    struct path root;
    orv_sim_vfs_root(&root);
    struct super_block *root_sb = root.mnt->mnt_sb;
    path_put(&root);
    int dentries = orv_sim_live_dentries(), inodes = orv_sim_live_inodes(), supers = orv_sim_live_supers();
    std::string volume = vfs_unique("stress"), base = "/" + volume;
    ASSERT_EQ(vfs_mount_ref(um, base, volume), 0);
    for (int d = 0; d < 3; d++)
        ASSERT_EQ(sys_mkdir(um.str(base + "/d" + std::to_string(d)), 0755), 0);
    uint64_t seed = 0;
    get_random_bytes(&seed, sizeof seed);
    orv_sim_ref.rand_state = seed | 1;
    orv_sim_ref.revalidate_fail_ppm = 100000;
    unsigned failures = orv_sim_ref.revalidate_failures;

    /* Never reused: a task's complete may still touch its completion as
     * the waiter leaves. */
    static stress_task tasks[TASKS];
    for (auto &t : tasks) {
        t.failure.clear();
        t.base = base;
        init_completion(&t.done);
        ASSERT_GT(kernel_thread(run_task, &t, 0), 0);
    }
    for (auto &t : tasks)
        wait_for_completion(&t.done);
    orv_sim_ref.revalidate_fail_ppm = 0;
    for (auto &t : tasks)
        EXPECT_EQ(t.failure, "");
    EXPECT_GT(orv_sim_ref.revalidate_failures, failures);

    struct path p;
    ASSERT_EQ(kern_path(base.c_str(), LOOKUP_FOLLOW, &p), 0);
    struct super_block *sb = p.mnt->mnt_sb;
    path_put(&p);
    EXPECT_EQ(orv_sim_vfs_check(sb), "");
    EXPECT_EQ(orv_sim_vfs_check(root_sb), "");
    /* every unused dentry goes with a shrink: only the root stays */
    shrink_dcache_sb(sb);
    spin_lock(&dcache_lock);
    EXPECT_TRUE(list_empty(&sb->s_root->d_subdirs));
    EXPECT_EQ(sb->s_root->d_count.load(), 2); /* the block's and the mount's */
    spin_unlock(&dcache_lock);
    orv_sim_printk_clear();
    ASSERT_EQ(sys_umount(um.str(base), 0), 0);
    EXPECT_EQ(orv_sim_printk_log().find("Busy"), std::string::npos) << orv_sim_printk_log();
    EXPECT_EQ(orv_sim_printk_log().find("still in use"), std::string::npos) << orv_sim_printk_log();
    ASSERT_EQ(sys_rmdir(um.str(base)), 0);
    shrink_dcache_sb(root_sb);
    EXPECT_EQ(orv_sim_live_supers(), supers);
    EXPECT_LE(orv_sim_live_dentries(), dentries);
    EXPECT_LE(orv_sim_live_inodes(), inodes);
}

} // namespace
