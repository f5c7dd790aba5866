/* mount(2)'s failures as messages, and the mount-table entry under its
 * lock: a linked table left alone, the default options, a remount's
 * replacement written beside the table, a lock whose holder never lets
 * go. */
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/fs/client/linux/mount/orv_mount_fake_calls.h"
#include "net/orv_net_addr.h"
#include "tests/support/orv_test_tmpdir.h"

// POSIX leaves this declaration to the program. posix_spawnp needs it below to give python3 this
// process's environment.
extern char **environ;

namespace orv_linux_fs_client_mount_do_mount_test {

// A file that cannot be opened gives the same empty string as an empty file, so a comparison with
// "" shows that no entry was written, not that the table exists.
std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct MountTable : MountFakeTest {
    // Has to stay ahead of mtab, whose initialiser calls dir.file(): members are built in the
    // order of their declaration.
    orv_test_tmpdir dir;
    std::string mtab = dir.file("mtab");
    // Filled by do_mount. As a member it outlives the call, so a test can look at the bytes
    // afterwards and compare them with its address.
    orv_mount_data_block_t_otw_t wire;
    MountTable()
    {
        // Turns the table update to a scratch file, so the tests neither need nor touch the
        // machine's own table. The two names set next become the first two fields of an entry.
        setenv("ORV_MOUNT_MTAB", mtab.c_str(), 1);
        strcpy(rec.dev_name, "orvfs://h/vol1");
        strcpy(rec.mount_path, "/m");
    }
    // The variable belongs to the process; left set, it would point later tests at this test's
    // table.
    ~MountTable() override { unsetenv("ORV_MOUNT_MTAB"); }
    orv_status_t mount_it(std::string *out)
    {
        orv_test_log_capture cap;
        const orv_status_t rc = orv_linux_fs_client_mount_do_mount(&rec, &wire, flags);
        *out = cap.out();
        return rc;
    }
    // Runs the table update without a mount, with the options given directly, null included. The
    // capture keeps its messages out of the test's output.
    orv_status_t update(const char *options)
    {
        orv_test_log_capture cap;
        return orv_linux_fs_client_mount_update_mtab(&rec, rec.mount_path, options);
    }
};

// Every failure of mount(2) returns 32, so only the text tells them apart. The ENOMEDIUM row shows
// the general form, the system's text for the errno followed by the mount path.
TEST_F(MountTable, EachErrnoItsMessage)
{
    const struct {
        int err;
        // A std::string because two rows are joined at run time from strerror(), whose wording
        // belongs to the C library.
        std::string printed;
    } cases[] = {
        {EPERM, "mount.orvfs: the user is not the super-user\n"},
        {EPROTO, "mount.orvfs: communication protocol error: check the versions of mount.orvfs and the orvfs kernel "
                 "module\n"},
        {EBUSY, "mount.orvfs: orvfs is already mounted\n"},
        {EIO, "mount.orvfs: client-realm clock skew exceeds 10 seconds\n"},
        {EINVAL, std::string("mount.orvfs: ") + strerror(EINVAL) +
                     ": inspect options and try again.  /var/log/messages may have more details about the mount "
                     "failure.\n"},
        {ENOTCONN, "mount.orvfs: the realm couldn't be contacted\n"},
        {ETOOMANYREFS, "mount.orvfs: exceeded the maximum number of orvfs mountpoints\n"},
        {ENOMEDIUM, std::string("mount.orvfs: ") + strerror(ENOMEDIUM) + ": couldn't mount OrvFS filesystem at /m\n"},
    };
    std::ofstream(mtab) << "";
    for (const auto &c : cases) {
        fake.mount_errno = c.err;
        std::string out;
        EXPECT_EQ(32, mount_it(&out)) << c.err;
        EXPECT_EQ(c.printed, out) << c.err;
    }
    // After all the failed mounts the table is still empty: an entry is written only once mount(2)
    // has succeeded.
    EXPECT_EQ("", slurp(mtab));
}

TEST_F(MountTable, TheRecordGoesOutWithItsOwnAddress)
{
    std::ofstream(mtab) << "";
    std::string out;
    ASSERT_EQ(ORV_OK, mount_it(&out)) << out;
    orv_uint64_t addr;
    // Bytes 8 to 15 of the wire form hold the address of the wire form itself, in the host's byte
    // order. memcpy reads them without assuming alignment.
    memcpy(&addr, wire + 8, 8);
    EXPECT_EQ((orv_uint64_t)(uintptr_t)&wire, addr);
    /* No options: the entry's are "rw,noauto". */
    EXPECT_EQ("orvfs://h/vol1 /m orvfs rw,noauto 0 0\n", slurp(mtab));
    EXPECT_FALSE(access((mtab + "~").c_str(), F_OK) == 0) << "the lock is gone";
}

TEST_F(MountTable, LinkedTableIsLeftAlone)
{
    const std::string target = dir.file("mounts");
    std::ofstream(target) << "proc /proc proc rw 0 0\n";
    // Many Linux systems have the table as a link to the kernel's own list, which needs no entry
    // from a mount helper. The update therefore reports success and leaves the target's text as it
    // was.
    ASSERT_EQ(0, symlink(target.c_str(), mtab.c_str()));
    EXPECT_EQ(ORV_OK, update(nullptr));
    EXPECT_EQ("proc /proc proc rw 0 0\n", slurp(target));
    /* No table at all is an error of the update, not of the mount. */
    unlink(mtab.c_str());
    EXPECT_EQ(16, update(nullptr));
}

TEST_F(MountTable, RemountReplacesTheEntryThroughANewTable)
{
    std::ofstream(mtab) << "a /x ext4 rw 0 0\norvfs://h/vol1 /m orvfs rw,noauto 0 0\nb /y xfs ro 0 0\n";
    // The entry keeps its place between its neighbours. The new options replace the old ones
    // rather than join them, so noauto goes, and remount itself is not recorded: "rw,remount"
    // becomes "rw".
    EXPECT_EQ(ORV_OK, update("rw,remount"));
    EXPECT_EQ("a /x ext4 rw 0 0\norvfs://h/vol1 /m orvfs rw 0 0\nb /y xfs ro 0 0\n", slurp(mtab));
    struct stat st;
    ASSERT_EQ(0, stat(mtab.c_str(), &st));
    // Other users' programs read the table, so the file that takes its place has to be readable by
    // all as well.
    EXPECT_EQ(0644u, st.st_mode & 0777);
    /* Nothing else is left beside it. */
    int files = 0;
    for (const char *name : {"mtab", "mtab~"})
        files += access(dir.file(name).c_str(), F_OK) == 0;
    EXPECT_EQ(1, files);
    const std::string ls = slurp("/dev/null");
    (void)ls;
    /* Another device's remount appends. */
    strcpy(rec.dev_name, "orvfs://h/vol2");
    EXPECT_EQ(ORV_OK, update("remount,ro"));
    EXPECT_NE(std::string::npos, slurp(mtab).find("orvfs://h/vol2 /m orvfs ro 0 0\n")) << slurp(mtab);
}

TEST_F(MountTable, OptionsLeftEmptyAreTheDefaults)
{
    /* An empty field would shift the line's fields for every reader of
     * the table: the frequency would read as the options. */
    std::ofstream(mtab) << "orvfs://h/vol1 /m orvfs rw,noauto 0 0\n";
    // Dropping remount leaves nothing, and the defaults fill the field just as they do for null
    // and for an empty string.
    EXPECT_EQ(ORV_OK, update("remount"));
    EXPECT_EQ("orvfs://h/vol1 /m orvfs rw,noauto 0 0\n", slurp(mtab));
    // Truncates the table, so the entry expected next has to be written afresh and cannot be the
    // one from before.
    std::ofstream(mtab) << "";
    EXPECT_EQ(ORV_OK, update(""));
    EXPECT_EQ("orvfs://h/vol1 /m orvfs rw,noauto 0 0\n", slurp(mtab));
}

// The holder has to be another process: fcntl locks belong to a process, and one taken here would
// not stop this process's own attempt.
TEST_F(MountTable, HeldLockTimesOutAndTheMountStays)
{
    std::ofstream(mtab) << "";
    const std::string lock = mtab + "~";
    /* Another process holds the lock file's lock and never lets go. */
    std::ofstream(lock) << "";
    // Prints its word only once the lock is taken, flushed because a pipe is buffered, then blocks
    // on standard input until this side closes the pipe.
    const std::string script = "import fcntl,sys\nf=open(sys.argv[1],'w')\nfcntl.lockf(f,fcntl.LOCK_EX)\n"
                               "print('held',flush=True)\nsys.stdin.read()\n";
    int in[2], out_pipe[2];
    ASSERT_EQ(0, pipe(in));
    ASSERT_EQ(0, pipe(out_pipe));
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    // The child must not keep the write end of its own standard input, or closing it here would
    // never give it end of file and waitpid() would hang.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
    // With -c, sys.argv[0] is "-c" itself, so the lock's path arrives as sys.argv[1].
    char *argv[] = {(char *)"python3", (char *)"-c", (char *)script.c_str(), (char *)lock.c_str(), nullptr};
    pid_t pid;
    ASSERT_EQ(0, posix_spawnp(&pid, "python3", &fa, nullptr, argv, environ));
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    // With the write end still open here, a child that dies early would give no end of file, and
    // the read loop below would wait for ever.
    close(out_pipe[1]);
    /* Its word says the lock is taken. */
    std::string held;
    char c;
    // Ends at the newline, or at end of file or an error, in which case the comparison below
    // fails. Mounting before the word arrives could win the lock and spoil the test.
    while (held.find('\n') == std::string::npos && read(out_pipe[0], &c, 1) == 1)
        held.push_back(c);
    ASSERT_EQ("held\n", held) << "the holder did not start";
    std::string out;
    // The timeout costs only the table entry: the update's 16 is printed, and the mount still
    // returns ORV_OK. The message says /etc/mtab even though the table is the scratch file.
    EXPECT_EQ(ORV_OK, mount_it(&out));
    EXPECT_NE(std::string::npos,
              out.find("mount.orvfs: waiting to lock the lock file " + lock + ": timed out\n"
                       "mount.orvfs: mount succeeded but update of /etc/mtab failed with 16\n"))
        << out;
    EXPECT_EQ(1, fake.mounts);
    EXPECT_EQ("", slurp(mtab));
    // End of file lets the holder exit and drop its lock; this has to come before waitpid().
    close(in[1]);
    close(out_pipe[0]);
    int st;
    waitpid(pid, &st, 0);
    /* This process's own link file is gone. */
    EXPECT_NE(0, access((lock + std::to_string((long)getpid())).c_str(), F_OK));
}

TEST_F(MountTable, NoMtabUpdate)
{
    std::ofstream(mtab) << "";
    orv_mount_state.no_mtab_update = ORV_TRUE;
    // Null options would otherwise append the default entry; with the switch on, the update
    // succeeds without writing.
    EXPECT_EQ(ORV_OK, update(nullptr));
    orv_mount_state.no_mtab_update = ORV_FALSE; /* the option is the process's: the next test writes */
    EXPECT_EQ("", slurp(mtab));
}

using MountRealmManagers = MountFakeTest;

TEST_F(MountRealmManagers, HostAndRmlistMakeTheConfiguration)
{
    fake.resolved = {mount_test_addr("10.0.0.1"), mount_test_addr("10.0.0.2"), mount_test_addr("10.0.0.3"),
                     mount_test_addr("10.0.0.4")};
    orv_test_log_capture cap;
    ASSERT_EQ(ORV_OK, orv_unix_fs_client_mount_set_realm_managers(&rec, "rm1.example.com", 3095));
    // A reference into rec, so the checks after the later calls see the new configuration without
    // fetching it again.
    const orv_rm_bindcache_realm_cfg_t &r = rec.bindcache_args.realms[0];
    EXPECT_EQ(1u, rec.bindcache_args.nrealms);
    ASSERT_EQ(1u, r.nrms);
    ASSERT_EQ(2u, r.rms[0].naddrs) << "two of the four";
    EXPECT_EQ("10.0.0.2", mount_fake_text(&r.rms[0].addrs[1]));
    EXPECT_EQ(3095, orv_net_addr_get_port_host_order(&r.rms[0].addrs[1]));
    EXPECT_EQ(0u, r.rms[0].mgr_id);
    // The text starts at index 1, after a byte that is checked on its own below. The realm is
    // named after the host's first label, "rm1" of "rm1.example.com".
    EXPECT_STREQ("rm1", reinterpret_cast<const char *>(rec.bindcache_args.default_realm) + 1);
    EXPECT_STREQ("rm1", reinterpret_cast<const char *>(r.name) + 1);
    EXPECT_EQ(5, rec.bindcache_args.default_realm[0]);

    fake.resolved = {mount_test_addr("10.0.0.5")};
    parse("rmlist=(10.0.0.5;10.0.0.6)");
    ASSERT_EQ(ORV_OK, orv_unix_fs_client_mount_set_realm_managers(&rec, "10.0.0.5", 3095));
    ASSERT_EQ(2u, r.nrms);
    EXPECT_EQ(1u, r.rms[0].naddrs);
    EXPECT_EQ("10.0.0.6", mount_fake_text(&r.rms[1].addrs[0]));
    EXPECT_STREQ("unknown", reinterpret_cast<const char *>(r.name) + 1);

    /* Five entries at most. */
    parse("rmlist=(10.0.1.1;10.0.1.2;10.0.1.3;10.0.1.4;10.0.1.5)");
    ASSERT_EQ(ORV_OK, orv_unix_fs_client_mount_set_realm_managers(&rec, "10.0.0.5", 3095));
    EXPECT_EQ(5u, r.nrms);
    EXPECT_EQ("10.0.1.4", mount_fake_text(&r.rms[4].addrs[0]));

    // A host that resolves to no address is an error of its own, even with a usable rmlist still
    // set.
    fake.resolved.clear();
    EXPECT_EQ(12, orv_unix_fs_client_mount_set_realm_managers(&rec, "nowhere", 3095));
}

} // namespace orv_linux_fs_client_mount_do_mount_test
