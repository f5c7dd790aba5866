/* The stand-in's /proc on the path walk (entries, seq_file, "devices"
 * and "mounts") and its SysRq keys. */
#include <string.h>

#include <string>

#include "tests/sim/kernel/orv_sim_vfs_test_util.h"

namespace {

/* The text of a /proc file read through the system calls, or "-errno". */
std::string read_proc(vfs_user_mem &um, const std::string &path)
{
    um.reset();
    long fd = sys_open(um.str(path), O_RDONLY, 0);
    // A failed open comes back as decimal text, so a test compares one string in both cases: a
    // missing entry reads as "-2", which is -ENOENT.
    if (fd < 0)
        return std::to_string(fd);
    std::string out;
    char *buf = um.alloc(64);
    for (;;) { /* small reads: the text comes in pieces */
        long n = sys_read((unsigned)fd, buf, 64);
        // Zero is the end of the text and a negative value an error. Both stop the loop, so an
        // error after the first piece gives the text read so far, not the error number.
        if (n <= 0)
            break;
        out.append(buf, (size_t)n);
    }
    sys_close((unsigned)fd);
    return out;
}

// private_data is the pointer open_answer handed to single_open, here the entry's data string.
int show_answer(struct seq_file *m, void *)
{
    return seq_printf(m, "answer %d of %s\n", 42, (const char *)m->private_data);
}
// The entry's data is fetched at each open, so a test may set it after creating the entry, as long
// as it does so before the first open.
int open_answer(struct inode *inode, struct file *file) { return single_open(file, show_answer, PDE(inode)->data); }
// single_open allocates its own seq_operations, and only single_release frees them, so the two
// must stay paired.
const struct file_operations answer_fops = {
    .open = open_answer, .release = single_release, .llseek = seq_lseek, .read = seq_read};

TEST(SimProc, EntriesAreFilesOnTheWalk)
{
    vfs_user_mem um;
    struct path root;
    orv_sim_vfs_root(&root); /* makes /proc */
    path_put(&root);
    std::string dir = vfs_unique("fs/proctest");
    ASSERT_EQ(create_proc_entry((dir + "/x").c_str(), 0, nullptr), nullptr); /* no directory yet */
    ASSERT_NE(proc_mkdir(dir.c_str(), nullptr), nullptr);
    EXPECT_EQ(proc_mkdir(dir.c_str(), nullptr), nullptr); /* taken */
    // Mode 0 asks for the default, which the stat below sees as a regular file with 0444. The 0200
    // given for "secret" is kept as it is.
    struct proc_dir_entry *e = create_proc_entry((dir + "/answer").c_str(), 0, nullptr);
    ASSERT_NE(e, nullptr);
    e->proc_fops = &answer_fops;
    e->data = (void *)"everything";
    struct proc_dir_entry *w = create_proc_entry((dir + "/secret").c_str(), 0200, nullptr);
    ASSERT_NE(w, nullptr);

    // These 24 characters fit in one 64-byte read; the second read returns 0 and ends the loop.
    EXPECT_EQ(read_proc(um, "/proc/" + dir + "/answer"), "answer 42 of everything\n");
    um.reset();
    auto *ust = (struct stat *)um.alloc(sizeof(struct stat));
    ASSERT_EQ(sys_newstat(um.str("/proc/" + dir + "/answer"), ust), 0);
    EXPECT_EQ(ust->st_mode, (mode_t)(S_IFREG | 0444));
    ASSERT_EQ(sys_newstat(um.str("/proc/" + dir + "/secret"), ust), 0);
    EXPECT_EQ(ust->st_mode, (mode_t)(S_IFREG | 0200));

    // The returned list is dropped on purpose: the comparison below expects only the names removed
    // from here on.
    orv_sim_proc_removed();
    remove_proc_entry((dir + "/answer").c_str(), nullptr);
    remove_proc_entry((dir + "/secret").c_str(), nullptr);
    remove_proc_entry((dir + "/never").c_str(), nullptr); /* recorded, nothing else */
    remove_proc_entry(dir.c_str(), nullptr);
    EXPECT_EQ(read_proc(um, "/proc/" + dir + "/answer"), "-2");
    EXPECT_FALSE(orv_sim_proc_exists(dir.c_str()));
    // The order is that of the calls, and the name that never existed is in the list too.
    std::vector<std::string> want = {dir + "/answer", dir + "/secret", dir + "/never", dir};
    EXPECT_EQ(orv_sim_proc_removed(), want);

    // The armed failure is used up by one call: the first proc_mkdir returns null, and the second
    // creates the directory.
    orv_sim_proc_fail(dir.c_str());
    EXPECT_EQ(proc_mkdir(dir.c_str(), nullptr), nullptr);
    ASSERT_NE(proc_mkdir(dir.c_str(), nullptr), nullptr); /* once */
    remove_proc_entry(dir.c_str(), nullptr);
}

int dummy_open(struct inode *, struct file *) { return 0; }
const struct file_operations dummy_fops = {.open = dummy_open};

TEST(SimProc, DevicesAndMountsList)
{
    vfs_user_mem um;
    // With a fixed major number, success is 0; a major of 0 would ask for a free one and return
    // its number.
    ASSERT_EQ(register_chrdev(231, "procdev", &dummy_fops), 0);
    EXPECT_NE(read_proc(um, "/proc/devices").find("231 procdev\n"), std::string::npos);
    unregister_chrdev(231, "procdev");
    EXPECT_EQ(read_proc(um, "/proc/devices").find("procdev"), std::string::npos);

    std::string volume = vfs_unique("procvol");
    ASSERT_EQ(vfs_mount_ref(um, "/" + volume, volume, MS_RDONLY), 0);
    std::string mounts = read_proc(um, "/proc/mounts");
    EXPECT_NE(mounts.find(volume + " /" + volume + " orvsim_ref ro 0 0\n"), std::string::npos) << mounts;
    EXPECT_NE(mounts.find("proc /proc proc rw 0 0\n"), std::string::npos) << mounts;
    // rfind with position 0 can only match at the very start, so this demands that the root's line
    // comes first.
    EXPECT_EQ(mounts.rfind("rootfs / orvsim_ref rw 0 0\n", 0), 0u) << mounts;
    EXPECT_EQ(sys_umount(um.str("/" + volume), 0), 0);
    EXPECT_EQ(read_proc(um, "/proc/mounts").find(volume), std::string::npos);
    EXPECT_EQ(sys_rmdir(um.str("/" + volume)), 0);
}

// Adding up the keys checks both the key and the number of calls: 'x' is 120, and a second call
// would make it 240.
int sysrq_keys;
void count_key(int key, struct tty_struct *) { sysrq_keys += key; }

TEST(SimProc, SysrqKeysBelongToOneOperation)
{
    struct sysrq_key_op mine = {count_key, "xtest(X)", "Test key", 0};
    struct sysrq_key_op other = {count_key, "other", "Other", 0};
    EXPECT_FALSE(orv_sim_sysrq_trigger('x'));
    ASSERT_EQ(register_sysrq_key('x', &mine), 0);
    // A taken key is refused, and the first operation stays in place, as the trigger below shows
    // by logging its "Test key".
    EXPECT_EQ(register_sysrq_key('x', &other), -1);
    orv_sim_printk_clear();
    sysrq_keys = 0;
    EXPECT_TRUE(orv_sim_sysrq_trigger('x'));
    EXPECT_EQ(sysrq_keys, 'x');
    EXPECT_NE(orv_sim_printk_log().find("SysRq : Test key"), std::string::npos);
    // Only the operation that holds the key can give it up. Both structures live on this stack, so
    // the key must be free again before the test returns.
    EXPECT_EQ(unregister_sysrq_key('x', &other), -1);
    EXPECT_EQ(unregister_sysrq_key('x', &mine), 0);
    EXPECT_EQ(orv_sim_sysrq_op('x'), nullptr);
}

} // namespace
