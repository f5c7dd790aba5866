/* The stand-in's system calls beyond the conformance table: attributes and
 * extended attributes, vectors and positioned calls, the file-size limit,
 * close's flush before release, lock waits, flock's locks and the
 * position of an open file shared by tasks. */
#include <limits.h>
#include <string.h>
#include <sys/file.h>
#include <sys/uio.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/sim/kernel/orv_sim_vfs_test_util.h"

namespace {

class VfsCalls : public ::testing::Test {
protected:
    vfs_user_mem um;
    std::string base;

    void SetUp() override
    {
        std::string volume = vfs_unique("calls");
        base = "/" + volume;
        ASSERT_EQ(vfs_mount_ref(um, base, volume), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(sys_umount(um.str(base), 0), 0);
        EXPECT_EQ(sys_rmdir(um.str(base)), 0);
    }
    char *at(const std::string &rel) { return um.str(base + "/" + rel); }
    long open_new(const std::string &rel) { return sys_open(at(rel), O_CREAT | O_RDWR, 0644); }
    struct stat stat_of(const std::string &rel)
    {
        auto *st = (struct stat *)um.alloc(sizeof(struct stat));
        EXPECT_EQ(sys_newstat(at(rel), st), 0);
        return *st;
    }
};

TEST_F(VfsCalls, OwnersTimesSpaceAndExtendedAttributes)
{
    long fd = open_new("f");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sys_chown(at("f"), 1000, 2000), 0);
    EXPECT_EQ(stat_of("f").st_uid, 1000u);
    EXPECT_EQ(stat_of("f").st_gid, 2000u);
    EXPECT_EQ(sys_chown(at("f"), (uid_t)-1, 3000), 0);
    EXPECT_EQ(stat_of("f").st_uid, 1000u);
    struct timeval tv[2] = {{1000, 5}, {2000, 7}};
    EXPECT_EQ(sys_utimes(at("f"), *um.copy(tv)), 0);
    struct stat st = stat_of("f");
    EXPECT_EQ(st.st_atim.tv_sec, 1000);
    EXPECT_EQ(st.st_mtim.tv_sec, 2000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 7000);
    struct timeval bad[2] = {{1, 1000000}, {1, 0}};
    EXPECT_EQ(sys_utimes(at("f"), *um.copy(bad)), -EINVAL);

    auto *sfs = (struct statfs *)um.alloc(sizeof(struct statfs));
    EXPECT_EQ(sys_statfs(at("f"), sfs), 0);
    EXPECT_EQ(sfs->f_type, 0x0F5EF00D);
    EXPECT_EQ(sfs->f_namelen, 255);
    EXPECT_EQ(sfs->f_frsize, sfs->f_bsize);

    const struct {
        const char *name, *value;
        int flags;
        long want;
    } sets[] = {
        {"user.a", "one", XATTR_REPLACE, -ENODATA},
        {"user.a", "one", XATTR_CREATE, 0},
        {"user.a", "two", XATTR_CREATE, -EEXIST},
        {"user.a", "three", XATTR_REPLACE, 0},
        {"user.b", "", 0, 0},
        {"", "x", 0, -ERANGE},
        {"user.c", "x", 4, -EINVAL},
        /* No ACLs: the kernel's own names are refused, not stored. */
        {"system.posix_acl_access", "x", 0, -EOPNOTSUPP},
    };
    for (const auto &c : sets)
        EXPECT_EQ(sys_setxattr(at("f"), um.str(c.name), um.str(c.value), strlen(c.value), c.flags), c.want)
            << c.name << " " << c.flags;
    char *buf = um.alloc(64);
    EXPECT_EQ(sys_getxattr(at("f"), um.str("user.a"), nullptr, 0), 5);
    EXPECT_EQ(sys_getxattr(at("f"), um.str("user.a"), buf, 2), -ERANGE);
    EXPECT_EQ(sys_getxattr(at("f"), um.str("user.a"), buf, 64), 5);
    EXPECT_EQ(std::string(buf, 5), "three");
    EXPECT_EQ(sys_getxattr(at("f"), um.str("user.zz"), buf, 64), -ENODATA);
    EXPECT_EQ(sys_getxattr(at("f"), um.str("system.posix_acl_access"), buf, 64), -EOPNOTSUPP);
    EXPECT_EQ(sys_listxattr(at("f"), buf, 64), 14);
    EXPECT_EQ(std::string(buf, 14), std::string("user.a\0user.b\0", 14));
    EXPECT_EQ(sys_removexattr(at("f"), um.str("user.a")), 0);
    EXPECT_EQ(sys_removexattr(at("f"), um.str("user.a")), -ENODATA);
    ASSERT_EQ(sys_symlink(um.str("f"), at("l")), 0);
    EXPECT_EQ(sys_close((unsigned)fd), 0);
}

/* Another user's file it may not read: the security and system names are
 * asked of the file system all the same (`ls -l` asks them of every file),
 * the user names and every write are refused by the mode. */
TEST_F(VfsCalls, ExtendedAttributesOfAFileTheCallerCannotRead)
{
    long fd = open_new("private");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sys_fchmod((unsigned)fd, 0600), 0);
    EXPECT_EQ(sys_setxattr(at("private"), um.str("user.a"), um.str("v"), 1, 0), 0);
    char *buf = um.alloc(64);
    const struct {
        const char *name;
        bool as_owner; /* the other user's read answers as the owner's */
        long refused;  /* else, and every write */
    } cases[] = {
        {"system.posix_acl_access", true, -EACCES},
        {"security.selinux", true, -EACCES},
        {"user.a", false, -EACCES},
        {"trusted.a", false, -EPERM},
    };
    std::vector<long> owner;
    for (const auto &c : cases)
        owner.push_back(sys_getxattr(at("private"), um.str(c.name), buf, 64));
    struct cred saved = current->cred;
    current->cred.uid = current->cred.euid = current->cred.fsuid = 2000;
    current->cred.cap_effective = 0;
    for (size_t i = 0; i < std::size(cases); i++) {
        const auto &c = cases[i];
        EXPECT_EQ(sys_getxattr(at("private"), um.str(c.name), buf, 64), c.as_owner ? owner[i] : c.refused) << c.name;
        EXPECT_EQ(sys_setxattr(at("private"), um.str(c.name), um.str("x"), 1, 0), c.refused) << c.name;
    }
    current->cred = saved;
    EXPECT_EQ(sys_close((unsigned)fd), 0);
}

/* The descriptor forms of chmod and chown, access, and utimensat with its
 * special times and its owner rule, for the owner and for another uid. */
TEST_F(VfsCalls, DescriptorAttributesAccessAndUtimensat)
{
    long fd = open_new("u");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sys_fchmod((unsigned)fd, 0604), 0);
    EXPECT_EQ(stat_of("u").st_mode & 07777, 0604u);
    EXPECT_EQ(sys_fchown((unsigned)fd, 1000, 1000), 0);
    EXPECT_EQ(stat_of("u").st_uid, 1000u);
    EXPECT_EQ(sys_fchmod(9999, 0600), -EBADF);
    EXPECT_EQ(sys_access(at("u"), R_OK | W_OK), 0);
    EXPECT_EQ(sys_access(at("u"), 8), -EINVAL);
    EXPECT_EQ(sys_access(at("missing"), F_OK), -ENOENT);
    auto *ts = (struct timespec *)um.alloc(2 * sizeof(struct timespec));
    ts[0] = {1000, 5};
    ts[1] = {2000, UTIME_OMIT};
    EXPECT_EQ(sys_utimensat(AT_FDCWD, at("u"), ts, 0), 0);
    struct stat st = stat_of("u");
    EXPECT_EQ(st.st_atim.tv_sec, 1000);
    EXPECT_NE(st.st_mtim.tv_sec, 2000);
    ts[1] = {2000, 0};
    EXPECT_EQ(sys_utimensat((int)fd, nullptr, ts, 0), 0);
    EXPECT_EQ(stat_of("u").st_mtim.tv_sec, 2000);
    ts[0].tv_nsec = 1000000000;
    EXPECT_EQ(sys_utimensat(AT_FDCWD, at("u"), ts, 0), -EINVAL);
    EXPECT_EQ(sys_utimensat(AT_FDCWD, at("u"), nullptr, 0x8000), -EINVAL);
    /* Another uid, no capability: it may write (0604: no), so not even now. */
    struct cred saved = current->cred;
    current->cred.uid = current->cred.euid = current->cred.fsuid = 2000;
    current->cred.cap_effective = 0;
    EXPECT_EQ(sys_access(at("u"), W_OK), -EACCES);
    EXPECT_EQ(sys_utimensat(AT_FDCWD, at("u"), nullptr, 0), -EACCES);
    ts[0] = {1, 0};
    EXPECT_EQ(sys_utimensat(AT_FDCWD, at("u"), ts, 0), -EPERM);
    EXPECT_EQ(sys_fchmod((unsigned)fd, 0666), -EPERM);
    current->cred = saved;
    EXPECT_EQ(sys_close((unsigned)fd), 0);
}

TEST_F(VfsCalls, VectorsAndPositionedCallsLeaveOrMoveThePosition)
{
    long fd = open_new("f");
    ASSERT_GE(fd, 0);
    struct iovec out[2] = {{um.str("abc"), 3}, {um.str("defg"), 4}};
    EXPECT_EQ(sys_writev((unsigned long)fd, *um.copy(out), 2), 7);
    EXPECT_EQ(sys_lseek((unsigned)fd, 0, SEEK_CUR), 7);
    EXPECT_EQ(sys_pwrite64((unsigned)fd, um.str("XY"), 2, 1), 2);
    char *b = um.alloc(16);
    EXPECT_EQ(sys_pread64((unsigned)fd, b, 16, 0), 7);
    EXPECT_EQ(std::string(b, 7), "aXYdefg");
    EXPECT_EQ(sys_lseek((unsigned)fd, 0, SEEK_CUR), 7); /* positioned calls leave it */
    EXPECT_EQ(sys_pread64((unsigned)fd, b, 16, -1), -EINVAL);
    /* An end past the largest offset, for either direction. */
    EXPECT_EQ(sys_pwrite64((unsigned)fd, um.str("XY"), 2, LLONG_MAX), -EINVAL);
    EXPECT_EQ(sys_pread64((unsigned)fd, b, 16, LLONG_MAX - 8), -EINVAL);
    ASSERT_EQ(sys_lseek((unsigned)fd, 0, SEEK_SET), 0);
    char *p1 = um.alloc(4), *p2 = um.alloc(8);
    struct iovec in[2] = {{p1, 4}, {p2, 8}};
    EXPECT_EQ(sys_readv((unsigned long)fd, *um.copy(in), 2), 7);
    EXPECT_EQ(std::string(p1, 4) + std::string(p2, 3), "aXYdefg");
    EXPECT_EQ(sys_fsync((unsigned)fd), 0);
    EXPECT_EQ(sys_fdatasync((unsigned)fd), 0);
    ASSERT_EQ(sys_lseek((unsigned)fd, 0, SEEK_SET), 0);
    EXPECT_EQ(sys_read((unsigned)fd, (char *)0x10, 4), -EFAULT); /* unmapped user memory */
    EXPECT_EQ(sys_close((unsigned)fd), 0);
    EXPECT_EQ(sys_fsync((unsigned)fd), -EBADF);
    long dir = sys_open(um.str(base), O_RDONLY, 0);
    ASSERT_GE(dir, 0);
    EXPECT_EQ(sys_read((unsigned)dir, b, 4), -EISDIR);
    EXPECT_EQ(sys_write((unsigned)dir, b, 4), -EBADF);
    EXPECT_EQ(sys_close((unsigned)dir), 0);
}

/* A write whose buffer faults answers EFAULT (or the bytes it copied
 * before the fault) and leaves every byte it did not copy as the file
 * had it, in the cache and after the caches are dropped. */
TEST_F(VfsCalls, AWriteFromMemoryThatFaultsLeavesTheBytesItDidNotCopy)
{
    long fd = open_new("f");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(sys_write((unsigned)fd, um.str("0123456789"), 10), 10);
    char *b = um.alloc(16);
    for (uintptr_t bad : {(uintptr_t)0, (uintptr_t)0x10}) {
        EXPECT_EQ(sys_pwrite64((unsigned)fd, (const char *)bad, 5, 3), -EFAULT);
        EXPECT_EQ(sys_pread64((unsigned)fd, b, 16, 0), 10);
        EXPECT_EQ(std::string(b, 10), "0123456789") << bad;
    }
    EXPECT_EQ(sys_lseek((unsigned)fd, 3, SEEK_SET), 3);
    EXPECT_EQ(sys_write((unsigned)fd, nullptr, 5), -EFAULT);
    EXPECT_EQ(sys_lseek((unsigned)fd, 0, SEEK_CUR), 3);
    EXPECT_EQ(sys_close((unsigned)fd), 0);
    orv_sim_drop_page_caches();
    fd = sys_open(at("f"), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sys_read((unsigned)fd, b, 16), 10);
    EXPECT_EQ(std::string(b, 10), "0123456789");
    EXPECT_EQ(sys_close((unsigned)fd), 0);
}

TEST_F(VfsCalls, TheFileSizeLimitCutsWritesAndRefusesBeyondIt)
{
    long fd = open_new("f");
    ASSERT_GE(fd, 0);
    struct rlimit saved = current->signal->rlim[RLIMIT_FSIZE];
    current->signal->rlim[RLIMIT_FSIZE].rlim_cur = 10;
    EXPECT_EQ(sys_write((unsigned)fd, um.str("0123456789abcdef"), 16), 10);
    EXPECT_FALSE(current->pending.load() & sigmask(SIGXFSZ));
    EXPECT_EQ(sys_write((unsigned)fd, um.str("x"), 1), -EFBIG);
    EXPECT_TRUE(current->pending.load() & sigmask(SIGXFSZ));
    current->pending = 0;
    EXPECT_EQ(sys_truncate(at("f"), 100), -EFBIG);
    EXPECT_EQ(sys_truncate(at("f"), 4), 0); /* shrinking is never refused */
    current->signal->rlim[RLIMIT_FSIZE] = saved;
    current->pending = 0;
    spin_lock(&current->sighand->siglock);
    recalc_sigpending();
    spin_unlock(&current->sighand->siglock);
    EXPECT_EQ(sys_close((unsigned)fd), 0);
}

/* A character device of the test: what close asks of it, in order. */
std::vector<std::string> device_calls;
struct module device_module = {"device", {0}, {0}};
int dev_flush(struct file *, fl_owner_t id)
{
    device_calls.push_back(id == current->files ? "flush by the closing table" : "flush");
    return -EIO;
}
int dev_release(struct inode *, struct file *)
{
    device_calls.push_back("release");
    return 0;
}
const struct file_operations device_fops = {.owner = &device_module, .release = dev_release, .flush = dev_flush};

TEST_F(VfsCalls, CloseFlushesThenReleasesAtTheLastReference)
{
    int major = register_chrdev(0, "vfstest", &device_fops);
    ASSERT_GT(major, 0);
    ASSERT_EQ(sys_mknod(at("dev"), S_IFCHR | 0600, new_encode_dev(MKDEV(major, 3))), 0);
    EXPECT_EQ(stat_of("dev").st_rdev, new_encode_dev(MKDEV(major, 3)));
    device_calls.clear();
    long fd = sys_open(at("dev"), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(module_refcount(&device_module), 1);
    struct file *held = fget((unsigned)fd);
    EXPECT_EQ(sys_close((unsigned)fd), -EIO); /* flush's answer */
    EXPECT_EQ(device_calls, std::vector<std::string>{"flush by the closing table"});
    fput(held); /* the last reference */
    EXPECT_EQ(device_calls, (std::vector<std::string>{"flush by the closing table", "release"}));
    EXPECT_EQ(module_refcount(&device_module), 0);
    unregister_chrdev((unsigned)major, "vfstest");
    EXPECT_EQ(sys_unlink(at("dev")), 0);
}

TEST_F(VfsCalls, ALockWaitEndsWhenTheHolderUnlocksAndACycleIsRefused)
{
    long fd = open_new("f");
    ASSERT_GE(fd, 0);
    auto lock = [&](vfs_user_mem &m, long on, int cmd, short type, off_t start) {
        struct flock fl = {};
        fl.l_type = type;
        fl.l_whence = SEEK_SET;
        fl.l_start = start;
        fl.l_len = 1;
        return sys_fcntl((unsigned)on, (unsigned)cmd, (unsigned long)m.copy(fl));
    };
    ASSERT_EQ(lock(um, fd, F_SETLK, F_WRLCK, 0), 0);
    std::atomic<int> stage{0};
    std::atomic<long> waited{1}, cycle{1};
    std::thread other([&] {
        vfs_user_mem mine;
        long ofd = sys_open(mine.str(base + "/f"), O_RDWR, 0);
        EXPECT_EQ(lock(mine, ofd, F_SETLK, F_WRLCK, 1), 0);
        stage = 1;
        waited = lock(mine, ofd, F_SETLKW, F_WRLCK, 0); /* until the test unlocks byte 0 */
        stage = 2;
        sys_close((unsigned)ofd);
    });
    while (stage.load() != 1)
        std::this_thread::yield();
    /* The other task may not be asleep yet; once it is, waiting for its
     * byte would close a cycle. */
    for (int i = 0; i < 1000 && cycle.load() != -EDEADLK; i++) {
        cycle = lock(um, fd, F_SETLK, F_WRLCK, 1) == -EAGAIN ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        long r = lock(um, fd, F_SETLKW, F_WRLCK, 1);
        if (r == -EDEADLK)
            cycle = -EDEADLK;
        else if (r == 0)
            break; /* the other task got byte 0 first and ended */
    }
    EXPECT_EQ(cycle.load(), -EDEADLK);
    EXPECT_EQ(stage.load(), 1);
    ASSERT_EQ(lock(um, fd, F_SETLK, F_UNLCK, 0), 0);
    other.join();
    EXPECT_EQ(waited.load(), 0);
    EXPECT_EQ(sys_close((unsigned)fd), 0);
}

/* A task holds as many descriptors as 2.6.32's default limit gives it,
 * then EMFILE. */
/* A task serving a real process (walk_leaves set) stops a name walk that
 * would leave the mounted file systems for the root one, with the name to
 * go on with: a link's absolute target, or the mount point's parent for a
 * ".." above the mount's root, and the rest of the name after them; a
 * task without it follows into the root file system as before. */
TEST_F(VfsCalls, AWalkLeavingTheMountsStopsWithTheNameToGoOnWith)
{
    ASSERT_EQ(sys_mkdir(at("d"), 0755), 0);
    const struct {
        const char *link, *text;
    } links[] = {{"abs", "/etc/passwd"}, {"tmp", "/tmp"}, {"up", "../../x"}, {"d/up", "../../../y"},
                 {"via", "tmp"},         {"in", "d"}};
    for (const auto &l : links)
        ASSERT_EQ(sys_symlink(um.str(l.text), at(l.link)), 0) << l.link;
    std::vector<char> leaves(ORV_SIM_PATH_MAX);
    current->walk_leaves = leaves.data();
    auto *st = (struct stat *)um.alloc(sizeof(struct stat));
    const struct {
        std::string name;
        long rc;
        std::string then;
    } cases[] = {
        {"abs", -ORV_SIM_ELEAVES, "/etc/passwd"},
        {"tmp/a/b", -ORV_SIM_ELEAVES, "/tmp/a/b"},
        {"tmp/", -ORV_SIM_ELEAVES, "/tmp/"},
        {"via/a", -ORV_SIM_ELEAVES, "/tmp/a"},
        {"up/z", -ORV_SIM_ELEAVES, "/../x/z"},
        {"d/up", -ORV_SIM_ELEAVES, "/../y"},
        {"..", -ORV_SIM_ELEAVES, "/"},
        {"in/../in", 0, ""}, /* a link and ".." within the mount stay */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        leaves[0] = '\0';
        EXPECT_EQ(sys_newstat(at(c.name), st), c.rc);
        EXPECT_EQ(std::string(leaves.data()), c.then);
    }
    /* A create through a dangling link out of the mount leaves too. */
    leaves[0] = '\0';
    EXPECT_EQ(sys_open(at("tmp/new"), O_CREAT | O_WRONLY, 0644), -ORV_SIM_ELEAVES);
    EXPECT_STREQ(leaves.data(), "/tmp/new");
    ASSERT_EQ(sys_symlink(um.str("/nowhere/f"), at("dangling")), 0);
    EXPECT_EQ(sys_open(at("dangling"), O_CREAT | O_WRONLY, 0644), -ORV_SIM_ELEAVES);
    EXPECT_STREQ(leaves.data(), "/nowhere/f");
    current->walk_leaves = nullptr;
    EXPECT_EQ(sys_newstat(at("up/z"), st), -ENOENT);
}

/* A working directory's descriptor (the kernel host's) holds the
 * directory: its name follows a rename, a removed one has none (ENOENT),
 * and a buffer too short is ERANGE, as getcwd answers. */
TEST_F(VfsCalls, AWorkingDirectorysDescriptorNamesItWhateverBecomesOfItsName)
{
    ASSERT_EQ(sys_mkdir(at("a"), 0755), 0);
    ASSERT_EQ(sys_mkdir(at("a/b"), 0755), 0);
    const long file = open_new("f");
    ASSERT_GE(file, 0);
    EXPECT_EQ(sys_close((unsigned)file), 0);
    EXPECT_EQ(orv_sim_open_cwd(at("f")), -ENOTDIR);
    EXPECT_EQ(orv_sim_open_cwd(at("none")), -ENOENT);
    ASSERT_EQ(sys_symlink(um.str("a/b"), at("l")), 0);
    const long fd = orv_sim_open_cwd(at("l"));
    ASSERT_GE(fd, 0);
    char *buf = um.alloc(ORV_SIM_PATH_MAX);
    auto name = [&]() -> std::string {
        const long n = orv_sim_fd_name((unsigned)fd, buf, ORV_SIM_PATH_MAX);
        return n > 0 ? std::string(buf, (size_t)n - 1) : "error " + std::to_string(n);
    };
    EXPECT_EQ(name(), base + "/a/b"); /* the link followed */
    ASSERT_EQ(sys_rename(at("a"), at("a2")), 0);
    ASSERT_EQ(sys_mkdir(at("a"), 0755), 0);
    ASSERT_EQ(sys_mkdir(at("a/b"), 0755), 0);
    EXPECT_EQ(name(), base + "/a2/b");
    EXPECT_EQ(orv_sim_fd_name((unsigned)fd, buf, base.size() + 5), -ERANGE);
    ASSERT_EQ(sys_rmdir(at("a2/b")), 0);
    EXPECT_EQ(name(), "error " + std::to_string(-ENOENT));
    EXPECT_EQ(sys_close((unsigned)fd), 0);
}

TEST_F(VfsCalls, ATaskHoldsTheDefaultLimitOfDescriptors)
{
    std::vector<long> fds;
    long fd = open_new("f");
    while (fd >= 0) {
        fds.push_back(fd);
        fd = sys_open(at("f"), O_RDONLY, 0);
    }
    EXPECT_EQ(fd, -EMFILE);
    EXPECT_EQ(fds.size(), 1024u);
    for (long f : fds)
        EXPECT_EQ(sys_close((unsigned)f), 0);
}

/* flock's locks belong to open files: a second open of the file is
 * refused what conflicts and another reference to the open file shares
 * the lock;
 * POSIX locks are apart; a change gives the held lock up first; the last
 * close lets it go, which ends a waiter's wait. */
TEST_F(VfsCalls, FlockLocksAreTheOpenFilesAndApartFromPosixLocks)
{
    long a = open_new("f");
    ASSERT_GE(a, 0);
    long b = sys_open(at("f"), O_RDWR, 0);
    ASSERT_GE(b, 0);
    auto fl = [](long fd, unsigned cmd) { return sys_flock((unsigned)fd, cmd); };
    EXPECT_EQ(fl(a, LOCK_EX), 0);
    EXPECT_EQ(fl(b, LOCK_EX | LOCK_NB), -EWOULDBLOCK);
    EXPECT_EQ(fl(b, LOCK_SH | LOCK_NB), -EWOULDBLOCK);
    struct file *same = fget((unsigned)a); /* another reference to a's open file */
    EXPECT_EQ(orv_sim_flock(same, LOCK_EX | LOCK_NB), 0);
    fput(same);
    struct flock pl = {};
    pl.l_type = F_WRLCK;
    pl.l_whence = SEEK_SET;
    EXPECT_EQ(sys_fcntl((unsigned)b, F_SETLK, (unsigned long)um.copy(pl)), 0);
    EXPECT_EQ(fl(a, LOCK_SH), 0);
    EXPECT_EQ(fl(b, LOCK_SH | LOCK_NB), 0);
    EXPECT_EQ(fl(a, LOCK_EX | LOCK_NB), -EWOULDBLOCK); /* and a's shared lock is gone */
    EXPECT_EQ(fl(b, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(fl(a, LOCK_SH | LOCK_NB), -EWOULDBLOCK);
    EXPECT_EQ(fl(a, 0), -EINVAL);
    std::atomic<long> waited{1};
    struct file *a_file = fget((unsigned)a); /* for another task, whose descriptors are its own */
    std::thread waiter([&] {
        waited = orv_sim_flock(a_file, LOCK_EX);
        fput(a_file);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(waited.load(), 1);
    EXPECT_EQ(sys_close((unsigned)b), 0); /* b's only reference */
    waiter.join();
    EXPECT_EQ(waited.load(), 0);
    EXPECT_EQ(sys_close((unsigned)a), 0);
    long c = sys_open(at("f"), O_RDWR, 0);
    EXPECT_EQ(fl(c, LOCK_EX | LOCK_NB), 0); /* a's went with its last close */
    EXPECT_EQ(sys_close((unsigned)c), 0);
}

/* The gateway's write at an offset (a map's write-back) on a file opened
 * with O_APPEND: it lands at its offset through a file of its own, the
 * open file keeps its flags and appends, and the task's POSIX lock of the
 * file stays (a close of the write's file would have dropped it). */
TEST_F(VfsCalls, AWriteAtAnOffsetOfAnAppendingFileLeavesItsFlagsAndLocks)
{
    long fd = sys_open(at("f"), O_CREAT | O_RDWR | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(sys_write((unsigned)fd, um.str("........"), 8), 8);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_len = 1;
    ASSERT_EQ(sys_fcntl((unsigned)fd, F_SETLK, (unsigned long)um.copy(fl)), 0);
    EXPECT_EQ(orv_sim_pwrite_at_offset((unsigned)fd, um.str("AB"), 2, 2), 2);
    EXPECT_EQ(sys_pwrite64((unsigned)fd, um.str("C"), 1, 0), 1); /* the kernel's pwrite appends here */
    EXPECT_EQ(orv_sim_pwrite_at_offset((unsigned)fd, um.str("D"), 1, -1), -EINVAL);
    EXPECT_EQ(sys_fcntl((unsigned)fd, F_GETFL, 0) & O_APPEND, O_APPEND);
    EXPECT_EQ(sys_write((unsigned)fd, um.str("E"), 1), 1);
    char *b = um.alloc(16);
    EXPECT_EQ(sys_pread64((unsigned)fd, b, 16, 0), 10);
    EXPECT_EQ(std::string(b, 10), "..AB....CE");
    std::atomic<long> other_lock{1};
    std::thread other([&] {
        vfs_user_mem mine;
        long ofd = sys_open(mine.str(base + "/f"), O_RDWR, 0);
        other_lock = sys_fcntl((unsigned)ofd, F_SETLK, (unsigned long)mine.copy(fl));
        sys_close((unsigned)ofd);
    });
    other.join();
    EXPECT_EQ(other_lock.load(), -EAGAIN);
    long plain = sys_open(at("f"), O_RDWR, 0); /* without O_APPEND: a pwrite */
    EXPECT_EQ(orv_sim_pwrite_at_offset((unsigned)plain, um.str("F"), 1, 1), 1);
    EXPECT_EQ(sys_pread64((unsigned)fd, b, 16, 0), 10);
    EXPECT_EQ(std::string(b, 10), ".FAB....CE");
    EXPECT_EQ(sys_close((unsigned)plain), 0);
    EXPECT_EQ(sys_close((unsigned)fd), 0);
}

/* Tasks sharing one open file (threads of a process, or processes after a
 * fork, whose calls the gateway serves in parallel): each call that moves
 * the position starts where the one before left it, so no write lands on
 * another's bytes and no record is read twice or skipped. */
TEST_F(VfsCalls, TasksSharingAnOpenFileMoveItsPositionOneCallAtATime)
{
    constexpr int tasks = 4, records = 1500, rec = 16;
    constexpr long size = (long)tasks * records * rec;
    enum kind { WRITE, WRITEV, READ, READV, READ_AND_SEEK };
    struct row {
        const char *name;
        kind k;
    };
    const row rows[] = {
        {"write", WRITE}, {"writev", WRITEV}, {"read", READ}, {"readv", READV}, {"read_and_lseek", READ_AND_SEEK},
    };
    vfs_user_mem whole(size + 4096);
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        whole.reset();
        const bool writes = r.k == WRITE || r.k == WRITEV;
        long fd = open_new(r.name);
        ASSERT_GE(fd, 0);
        char *all = whole.alloc((size_t)size);
        if (!writes) {
            for (int i = 0; i < tasks * records; i++)
                snprintf(all + i * rec, rec + 1, "%015d\n", i);
            ASSERT_EQ(sys_pwrite64((unsigned)fd, all, (size_t)size, 0), size);
        }
        struct file *shared = fget((unsigned)fd);
        ASSERT_NE(shared, nullptr);
        /* Records read or skipped, by each task (a reading row). */
        std::vector<std::vector<int>> seen(tasks);
        std::vector<std::thread> ts;
        for (int t = 0; t < tasks; t++) {
            shared->f_count.fetch_add(1);
            ts.emplace_back([&, t] {
                vfs_user_mem mine;
                const int my = get_unused_fd();
                fd_install((unsigned)my, shared);
                char *buf = mine.alloc(rec + 1);
                auto *vec = (struct iovec *)mine.alloc(2 * sizeof(struct iovec));
                vec[0] = {buf, rec / 2};
                vec[1] = {buf + rec / 2, rec / 2};
                if (writes) {
                    for (int i = 0; i < records; i++) {
                        snprintf(buf, rec + 1, "%02d %011d\n", t, i);
                        long n = r.k == WRITE ? sys_write((unsigned)my, buf, rec) : sys_writev((unsigned long)my, vec, 2);
                        EXPECT_EQ(n, rec);
                    }
                }
                for (long n = 1; !writes && n > 0;) {
                    if (r.k == READ_AND_SEEK && t % 2 == 1) {
                        n = sys_lseek((unsigned)my, rec, SEEK_CUR);
                        if (n <= size)
                            seen[(size_t)t].push_back((int)(n / rec) - 1);
                        n = n < size ? 1 : 0;
                        continue;
                    }
                    n = r.k == READV ? sys_readv((unsigned long)my, vec, 2) : sys_read((unsigned)my, buf, rec);
                    if (n == rec)
                        seen[(size_t)t].push_back(atoi(buf));
                    else
                        EXPECT_EQ(n, 0) << "a read of part of a record";
                }
                EXPECT_EQ(sys_close((unsigned)my), 0);
            });
        }
        for (std::thread &t : ts)
            t.join();
        fput(shared);
        std::vector<int> times(tasks * records, 0);
        if (writes) {
            EXPECT_EQ(stat_of(r.name).st_size, size);
            EXPECT_EQ(sys_pread64((unsigned)fd, all, (size_t)size, 0), size);
            for (long at = 0; at < size; at += rec) {
                int t = -1, i = -1;
                if (sscanf(all + at, "%d %d", &t, &i) == 2 && t >= 0 && t < tasks && i >= 0 && i < records)
                    times[(size_t)(t * records + i)]++;
            }
        } else {
            for (const std::vector<int> &s : seen)
                for (int i : s)
                    times[(size_t)i]++;
        }
        int once = 0;
        for (int n : times)
            once += n == 1;
        EXPECT_EQ(once, tasks * records) << "records written or read other than once";
        EXPECT_EQ(sys_close((unsigned)fd), 0);
    }
}

} // namespace
