/* The kernel host with --realm: the loopback realm started as its child
 * and mounted, reached by coreutils through the shim; its banner (the
 * realm manager's address, the devices' processes), the realm's commands
 * through it, the stop that ends them, and the command lines it refuses;
 * links, snapshot roots, a 10 MiB copy and the coreutils table of the
 * reference mount on the realm mount. */
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "fs/client/linux/orv_kernel_fs_client_tables.h"
#include "tests/sim/kernel/host/orv_kernel_host_coreutils.h"
#include "tests/sim/kernel/host/orv_kernel_host_test_util.h"
#include "tests/support/orv_test_thread.h"
#include "tests/support/orv_test_tmpdir.h"

namespace {

const char realm_mount[] = "/orv_realm";

std::string text_of(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(KernelHostRealm, MountsTheRealmPrintsItsAddressAndDevicesAndStopsThemAtTheEnd)
{
    orv_test_tmpdir tmp;
    host_program host;
    std::string why;
    ASSERT_TRUE(host.start(tmp.path(), "", &why, {"--realm", realm_mount, "--realm-devices", "4"})) << why;
    ASSERT_EQ(host.banner.size(), 5u);
    unsigned port = 0;
    EXPECT_EQ(sscanf(host.banner[0].c_str(), "realm-manager 127.0.0.1:%u", &port), 1) << host.banner[0];
    EXPECT_GT(port, 0u);
    std::vector<pid_t> devices;
    for (size_t i = 1; i < host.banner.size(); i++) {
        unsigned index = 99;
        long pid = 0;
        ASSERT_EQ(sscanf(host.banner[i].c_str(), "realm-device %u %ld", &index, &pid), 2) << host.banner[i];
        EXPECT_EQ(index, i - 1);
        EXPECT_EQ(kill((pid_t)pid, 0), 0) << "device " << index << " runs";
        devices.push_back((pid_t)pid);
    }
    run_result ls = run_shimmed({"ls", realm_mount}, host.socket, realm_mount);
    EXPECT_EQ(ls.status, 0) << ls.err;
    EXPECT_EQ(ls.out, "vol1\nvol2\n");
    const std::string vol1 = std::string(realm_mount) + "/vol1";
    run_result st = run_shimmed({"stat", "-c", "%n %F", vol1, vol1 + "/raid0.d"}, host.socket, realm_mount);
    EXPECT_EQ(st.status, 0) << st.err;
    EXPECT_EQ(st.out, vol1 + " directory\n" + vol1 + "/raid0.d directory\n");
    run_result file = run_shimmed({"test", "-f", vol1 + "/raid0"}, host.socket, realm_mount);
    EXPECT_EQ(file.status, 0) << file.err;
    /* The realm's own commands, through the host. */
    std::string pids;
    for (size_t i = 0; i < devices.size(); i++)
        pids += (i == 0 ? "" : " ") + std::to_string(devices[i]);
    EXPECT_EQ(host.say("realm devices"), "realm: " + pids);
    EXPECT_EQ(host.say("realm lose 9").rfind("realm: error ", 0), 0u) << "no device 9";
    run_result missing = run_shimmed({"stat", std::string(realm_mount) + "/nothing"}, host.socket, realm_mount);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos) << missing.err;
    EXPECT_EQ(host.stop(), 0) << text_of(host.stderr_path);
    /* The realm's processes went with it (each was waited for). */
    for (pid_t pid : devices)
        EXPECT_NE(kill(pid, 0), 0) << pid;
    /* The realm's servers log there too; the host itself said nothing. */
    EXPECT_EQ(text_of(host.stderr_path).find("orv_kernel_host:"), std::string::npos) << text_of(host.stderr_path);
}

/* A process whose first write opens the storage sessions after a
 * connection of its own has ended (Python started by a shell in the
 * directory): the stop still logs every session out and ends. */
TEST(KernelHostRealm, StopsAfterAFileWasWrittenByAProcessStartedInItsDirectory)
{
    if (access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "no python3";
    orv_test_tmpdir tmp;
    host_program host;
    std::string why;
    ASSERT_TRUE(host.start(tmp.path(), "", &why, {"--realm", realm_mount, "--realm-lun-mib", "32"})) << why;
    const std::string dir = std::string(realm_mount) + "/vol1/raid0.d";
    run_result w = run_shimmed({"sh", "-c", "cd \"$0\" && python3 -c \"open('f','w').write('x')\"", dir}, host.socket,
                               realm_mount);
    EXPECT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(host.stop(), 0) << text_of(host.stderr_path);
}

TEST(KernelHostRealm, RefusesBadRealmOptionsWithAMessageAndStatus1)
{
    orv_test_tmpdir tmp;
    const struct {
        std::vector<std::string> args;
        const char *message;
    } rows[] = {
        {{"--realm", "relative/dir"}, "--realm relative/dir: not an absolute path"},
        {{"--realm", realm_mount, "--realm-devices", "0"}, "--realm-devices: not a count"},
        {{"--realm", realm_mount, "--realm-devices", "x4"}, "--realm-devices: not a count"},
        {{"--realm", realm_mount, "--realm-layouts", "/nonexistent/layouts"}, "--realm-layouts /nonexistent/layouts:"},
        {{"--realm-lun-mib", "8"}, "the --realm-* options need --realm"},
    };
    for (const auto &r : rows) {
        host_program host;
        std::string why;
        EXPECT_FALSE(host.start(tmp.path(), "", &why, r.args)) << r.message;
        EXPECT_EQ(host.stop(), 1) << r.message;
        EXPECT_NE(text_of(host.stderr_path).find(r.message), std::string::npos) << text_of(host.stderr_path);
    }
}


/* ---- coreutils through the shim on the host's realm mount ---- */

/* One host with a realm for the suite: devices with room for 10 MiB files. */
class KernelHostRealmShim : public ::testing::Test {
protected:
    static inline orv_test_tmpdir *tmp = nullptr;
    static inline host_program *host = nullptr;
    static inline std::string failure;
    static void SetUpTestSuite()
    {
        tmp = new orv_test_tmpdir;
        chmod(tmp->path().c_str(), 0711);
        host = new host_program;
        if (!host->start(tmp->path(), "", &failure, {"--realm", realm_mount, "--realm-lun-mib", "32"})) {
            delete host;
            host = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        if (host != nullptr) {
            EXPECT_EQ(host->stop(), 0) << text_of(host->stderr_path);
        }
        delete host;
        host = nullptr;
        delete tmp;
        tmp = nullptr;
    }
    std::string dir; /* the test's own directory on the mount */
    void SetUp() override
    {
        ASSERT_NE(host, nullptr) << failure;
        dir = std::string(realm_mount) + "/vol1/raid0.d/" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        run_result made = shim({"mkdir", dir});
        ASSERT_EQ(made.status, 0) << made.err;
    }
    static run_result shim(const std::vector<std::string> &argv) { return run_shimmed(argv, host->socket, realm_mount); }
    /* A Python script run in dir. */
    run_result python_here(const std::string &script) const
    {
        return shim({"sh", "-c", "cd \"$0\" && exec python3 -c \"$1\"", dir, script});
    }
    /* Data moves only once the module's files open (which sets the
     * writer's credentials that write-back uses), read and write. */
    static bool files_move_data()
    {
        const struct file_operations &f = orv_kernel_fs_client_file_fops;
        return f.open != nullptr && f.read != nullptr && f.write != nullptr;
    }
    struct shell_case {
        std::string command;
        int status;
        std::string out;
    };
    /* Each command run by sh in dir after prefix (another user's setpriv,
     * or nothing): its status and output, and a refusal's reason. */
    void expect_cases(const std::vector<std::string> &prefix, const std::vector<shell_case> &cases)
    {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.command);
            std::vector<std::string> argv = prefix;
            for (const char *a : {"sh", "-c"})
                argv.push_back(a);
            argv.push_back("cd \"$0\" && " + c.command);
            argv.push_back(dir);
            run_result r = shim(argv);
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_EQ(r.out, c.out);
            if (c.status != 0) {
                EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
            }
        }
    }
};

TEST_F(KernelHostRealmShim, LinksShowTheirTargetsAndASnapshotRootItsSnapshots)
{
    run_result ln = shim({"ln", "-s", "some/target", dir + "/l"});
    ASSERT_EQ(ln.status, 0) << ln.err;
    run_result ls = shim({"ls", "-l", dir});
    EXPECT_EQ(ls.status, 0) << ls.err;
    EXPECT_NE(ls.out.find(" l -> some/target\n"), std::string::npos) << ls.out;
    run_result rl = shim({"readlink", dir + "/l"});
    EXPECT_EQ(rl.out, "some/target\n") << rl.err;
    EXPECT_EQ(host->say("realm snapshot before 100 /vol1 same"), "realm: ok");
    EXPECT_EQ(host->say("realm snapshot after 200 - same"), "realm: ok");
    run_result snaps = shim({"ls", std::string(realm_mount) + "/vol1/.snapshot"});
    EXPECT_EQ(snaps.status, 0) << snaps.err;
    EXPECT_EQ(snaps.out, "after\nbefore\n");
    run_result in = shim({"ls", std::string(realm_mount) + "/vol1/.snapshot/before/raid0.d"});
    EXPECT_EQ(in.status, 0) << in.err;
    EXPECT_NE(in.out.find(::testing::UnitTest::GetInstance()->current_test_info()->name()), std::string::npos)
        << in.out;
}

TEST_F(KernelHostRealmShim, ATenMiBFileCopiedInAndOutComparesEqual)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    /* Written in place: an append a byte was a call each at -O1, a fifth
     * of the test's processor time. */
    std::string data(10u << 20, '\0');
    char *d = data.data();
    for (unsigned i = 0; i < (10u << 20); i++)
        d[i] = (char)(i * 2654435761u >> 24);
    {
        std::ofstream f(tmp->file("ten.bin"), std::ios::binary);
        f << data;
    }
    run_result in = shim({"cp", tmp->file("ten.bin"), dir + "/ten.bin"});
    ASSERT_EQ(in.status, 0) << in.err;
    run_result out = shim({"cp", dir + "/ten.bin", tmp->file("back.bin")});
    ASSERT_EQ(out.status, 0) << out.err;
    run_result cmp = run_shimmed({"cmp", tmp->file("ten.bin"), tmp->file("back.bin")}, "", "");
    EXPECT_EQ(cmp.status, 0) << cmp.out << cmp.err;
    /* What the devices said they use for it reaches stat and du. */
    run_result blocks = shim({"stat", "-c", "%b %B", dir + "/ten.bin"});
    ASSERT_EQ(blocks.status, 0) << blocks.err;
    unsigned long count = 0, unit = 0;
    ASSERT_EQ(sscanf(blocks.out.c_str(), "%lu %lu", &count, &unit), 2) << blocks.out;
    EXPECT_GE(count * unit, 10ul << 20) << blocks.out;
}

/* A read that ends at the end of the file leaves the rest of the caller's
 * buffer as it was: the module makes the whole buffer present before it
 * reads, and the host gives back only what the process held there. */
TEST_F(KernelHostRealmShim, AShortReadLeavesTheRestOfTheBufferAsItWas)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    const std::string file = dir + "/short";
    run_result made = shim({"sh", "-c", "printf 0123456789 > " + file});
    ASSERT_EQ(made.status, 0) << made.err;
    /* Three pages of buffer, a pattern in it, one read of ten bytes. */
    const std::string script = "import sys\n"
                               "b = bytearray(b'x' * 12288)\n"
                               "with open(sys.argv[1], 'rb', buffering=0) as f:\n"
                               "    n = f.readinto(b)\n"
                               "print(n, bytes(b[:n]).decode(), b[n:].count(b'x'))\n";
    run_result rd = shim({"python3", "-c", script, file});
    ASSERT_EQ(rd.status, 0) << rd.err;
    EXPECT_EQ(rd.out, "10 0123456789 12278\n");
    /* A buffer that runs into a page not mapped (the third) or one that
     * may only be read (the second) faults, whole or not; the read that
     * faulted leaves the position where it was and the descriptor open. */
    const std::string unmapped = "import ctypes, os, sys\n"
                                 "libc = ctypes.CDLL(None, use_errno=True)\n"
                                 "libc.mmap.restype = ctypes.c_void_p\n"
                                 "libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int,\n"
                                 "                      ctypes.c_int, ctypes.c_int, ctypes.c_long]\n"
                                 "libc.munmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t]\n"
                                 "libc.mprotect.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]\n"
                                 "libc.read.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t]\n"
                                 "p = libc.mmap(None, 12288, 3, 0x22, -1, 0)\n"
                                 "libc.mprotect(p + 4096, 4096, 1)\n"
                                 "libc.munmap(p + 8192, 4096)\n"
                                 "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
                                 "for at, n in ((p, 12288), (p + 8186, 10), (p + 4096, 10), (p + 4090, 10), (p, 10)):\n"
                                 "    r = libc.read(fd, at, n)\n"
                                 "    print(r, os.strerror(ctypes.get_errno()) if r < 0 else ctypes.string_at(at, r).decode())\n";
    run_result fault = shim({"python3", "-c", unmapped, file});
    ASSERT_EQ(fault.status, 0) << fault.err;
    EXPECT_EQ(fault.out, "-1 Bad address\n-1 Bad address\n-1 Bad address\n-1 Bad address\n10 0123456789\n");
}

/* A shell's redirections of remote files reach the programs it starts:
 * the descriptors go with the connection across exec and, with a copy of
 * the table kept by the host, across fork (a shared file position among
 * them); a standard stream follows its descriptor when the program moves
 * a remote file onto it itself; a child that closes every descriptor it
 * did not open keeps the connection. A close-on-exec one closes with the
 * exec. */
TEST_F(KernelHostRealmShim, ShellRedirectionsOfRemoteFilesReachTheProgramsItStarts)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    const std::string f = dir + "/lines", g = dir + "/out";
    ASSERT_EQ(shim({"sh", "-c", "printf 'one\\ntwo\\nthree\\n' > " + f}).status, 0);
    ASSERT_EQ(shim({"cat", f}).out, "one\ntwo\nthree\n");
    const struct {
        const char *shell, *script, *out;
    } rows[] = {
        {"sh", "cat < F", "one\ntwo\nthree\n"},
        {"sh", "sort -r < F > G; cat G", "two\nthree\none\n"},
        {"bash", "{ /bin/echo a; /bin/echo b; } > G; cat G", "a\nb\n"},
        {"bash", "exec 3< F; head -c 4 <&3 >/dev/null; cat <&3", "two\nthree\n"},
        {"bash", "exec 3>&1 > G; echo builtin; ls -d /; exec >&3; cat G", "builtin\n/\n"},
        {"sh", "sort -o G F; cat G", "one\nthree\ntwo\n"},
        {"bash", "echo builtin > G; printf %s more >> G; cat G", "builtin\nmore"},
    };
    for (const auto &r : rows) {
        std::string script = r.script;
        for (auto [from, to] : {std::pair<std::string, std::string>{"F", f}, {"G", g}})
            for (size_t at; (at = script.find(" " + from)) != std::string::npos;)
                script.replace(at + 1, 1, to);
        run_result run = shim({r.shell, "-c", script});
        EXPECT_EQ(run.status, 0) << r.script << ": " << run.err;
        EXPECT_EQ(run.out, r.out) << r.script;
    }
    /* A child started by a program's own library (fork, descriptors moved
     * and the rest closed, then exec). */
    run_result py = shim({"python3", "-c",
                          "import os, subprocess, sys\n"
                          "subprocess.run(['sort', '-r'], stdin=open(sys.argv[1]), stdout=open(sys.argv[2], 'w'))\n"
                          "print(open(sys.argv[2]).read(), end='', flush=True)\n"
                          "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
                          "os.set_inheritable(fd, True)\n"
                          "subprocess.run(['sh', '-c', 'head -1 <&%d' % fd], pass_fds=[fd])\n",
                          f, g});
    EXPECT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out, "two\nthree\none\none\n");
    /* Opened close-on-exec, then an exec: the program has no such file. */
    run_result cloexec = shim({"python3", "-c",
                               "import os, sys\n"
                               "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
                               "os.execv('/bin/sh', ['sh', '-c', 'cat <&%d' % fd])\n",
                               f});
    EXPECT_NE(cloexec.status, 0);
    EXPECT_NE(cloexec.err.find("Bad file descriptor"), std::string::npos) << cloexec.err;
}

/* A program started by posix_spawn (the C library's own clone and exec):
 * its file actions open remote files, and it inherits remote descriptors
 * and the remote working directory; a program that cannot run is the
 * spawn's error. */
TEST_F(KernelHostRealmShim, ProgramsStartedByPosixSpawnGetTheRemoteFilesTheirParentsGiveThem)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    const std::string f = dir + "/lines", g = dir + "/out";
    ASSERT_EQ(shim({"sh", "-c", "printf 'one\\ntwo\\n' > " + f}).status, 0);
    run_result py = shim({"sh", "-c",
                          "cd \"$0\" && exec python3 -c \"$1\" lines out < lines", dir,
                          "import os, sys\n"
                          "acts = [(os.POSIX_SPAWN_OPEN, 0, sys.argv[1], os.O_RDONLY, 0),\n"
                          "        (os.POSIX_SPAWN_OPEN, 1, sys.argv[2], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)]\n"
                          "print(os.waitpid(os.posix_spawnp('sort', ['sort', '-r'], os.environ, file_actions=acts), 0)[1])\n"
                          "print(os.waitpid(os.posix_spawnp('cat', ['cat', sys.argv[2]], os.environ), 0)[1], flush=True)\n"
                          "os.waitpid(os.posix_spawnp('head', ['head', '-1'], os.environ), 0)\n"
                          "try:\n"
                          "    os.posix_spawn('./missing', ['missing'], os.environ)\n"
                          "except OSError as e:\n"
                          "    print('error', e.errno)\n"});
    EXPECT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out, "0\ntwo\none\n0\none\nerror 2\n");
}

/* A program or a script on the mount runs where its modes let the caller
 * run it (the superuser too needs an execute bit), by its name relative
 * or absolute, through a shell, a script's interpreter (itself a script
 * on the mount), subprocess, or the C library's execvp (env, find) by
 * name or on a PATH of the mount; and make, built against an older C
 * library, finds the files it builds from (its stat is the versioned
 * form). */
TEST_F(KernelHostRealmShim, ProgramsAndScriptsOnTheMountRunAsTheirModesAllow)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    const std::string setup = "cd \"$0\" && cp /bin/echo prog && cp prog noexec && chmod 644 noexec && "
                              "printf '#!/bin/sh -e\\necho \"script $0 $*\"\\n' > s1 && chmod 755 s1 && "
                              "printf '#!%s/s1\\n' \"$0\" > s2 && chmod 755 s2 && cp s1 s3 && chmod 644 s3 && "
                              "printf 'out: in\\n\\t@cat in > out\\n' > Makefile && echo data > in";
    ASSERT_EQ(shim({"sh", "-c", setup, dir}).status, 0);
    expect_cases({}, {
        {"./prog one two", 0, "one two\n"},
        {"\"$0\"/prog abs", 0, "abs\n"},
        {"./s1 a b", 0, "script ./s1 a b\n"},
        {"./s2 x", 0, "script " + dir + "/s1 ./s2 x\n"},
        {"python3 -c 'import subprocess; print(subprocess.run([\"./prog\", \"sub\"], capture_output=True).stdout)'", 0,
         "b'sub\\n'\n"},
        {"env ./prog by env && find . -name prog -exec {} found \\;", 0, "by env\nfound\n"},
        {"PATH=\"$0\":$PATH env prog on the path", 0, "on the path\n"},
        {"make -s && cat out", 0, "data\n"},
        {"./noexec", 126, ""},
        {"./s3", 126, ""},
    });
}

/* A directory's modify and change times move with each change of its
 * entries (a rename's to the second past the one before, as the mount
 * keeps whole seconds), and read the same once fetched afresh (from the
 * devices). */
TEST_F(KernelHostRealmShim, ADirectorysTimesMoveWithEachChangeOfItsEntries)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    run_result py = python_here("import os, time\n"
                                "os.mkdir('d')\n"
                                "steps = [(0, lambda: open('d/a', 'w').close()), (0, lambda: os.mkdir('d/s')),\n"
                                "         (1.05, lambda: os.rename('d/a', 'd/b')), (0, lambda: os.link('d/b', 'd/c')),\n"
                                "         (0, lambda: os.unlink('d/b')), (1.05, lambda: os.rename('d/c', 'd/s/c'))]\n"
                                "for i, (pause, step) in enumerate(steps):\n"
                                "    before = os.stat('d')\n"
                                "    time.sleep(pause)\n"
                                "    step()\n"
                                "    after = os.stat('d')\n"
                                "    later = after.st_mtime_ns > before.st_mtime_ns if pause else after.st_mtime_ns >= before.st_mtime_ns\n"
                                "    if not later or after.st_ctime_ns < after.st_mtime_ns:\n"
                                "        print('step', i, before.st_mtime_ns, after.st_mtime_ns, after.st_ctime_ns)\n"
                                "seen = os.stat('d')\n"
                                "with open('/proc/sys/vm/drop_caches', 'w') as f:\n"
                                "    f.write('3')\n"
                                "again = os.stat('d')\n"
                                "print((seen.st_mtime_ns, seen.st_ctime_ns, seen.st_nlink) ==\n"
                                "      (again.st_mtime_ns, again.st_ctime_ns, again.st_nlink))\n");
    EXPECT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out, "True\n");
}

/* A working directory entered through a link is the directory itself, as
 * the kernel keeps it: getcwd names it with the link followed, and ".."
 * from it is its real parent (a shell's own pwd stays as it went). */
TEST_F(KernelHostRealmShim, AWorkingDirectoryEnteredThroughALinkIsTheDirectoryItself)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    ASSERT_EQ(shim({"sh", "-c", "cd \"$0\" && mkdir -p a/b && ln -s a/b l && echo in-a > a/f", dir}).status, 0);
    expect_cases({}, {
        {"cd l && pwd && pwd -P && cat ../f", 0, dir + "/l\n" + dir + "/a/b\nin-a\n"},
        {"python3 -c 'import os; os.chdir(\"l\"); print(os.getcwd())'", 0, dir + "/a/b\n"},
    });
}

/* A working directory or directory descriptor is the directory itself,
 * whatever becomes of its name, as the kernel keeps it: after a rename of
 * it or a directory above it relative names follow it (and never reach a
 * new directory made under the old name) and getcwd gives its new name;
 * once removed, relative names find nothing and getcwd answers ENOENT. */
TEST_F(KernelHostRealmShim, AWorkingDirectoryIsTheDirectoryWhateverBecomesOfItsName)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    const struct {
        const char *script; /* run by sh in dir */
        std::string out;
    } cases[] = {
        /* the parent renamed, a new directory made under the old name */
        {"mkdir -p w/in && echo data > w/in/f && cd w/in && mv \"$0/w\" \"$0/w2\" && mkdir -p \"$0/w/in\" && "
         "cat f && touch again && ls \"$0/w/in\" && ls \"$0/w2/in\" && /bin/pwd",
         "data\nagain\nf\n" + dir + "/w2/in\n"},
        /* the directory removed and made again */
        {"mkdir g && cd g && rmdir \"$0/g\" && { /bin/pwd >/dev/null 2>&1 || echo no-cwd; } && mkdir \"$0/g\" && "
         "{ touch z 2>/dev/null || echo refused; } && ls \"$0/g\"",
         "no-cwd\nrefused\n"},
        /* a program it starts keeps the directory */
        {"mkdir -p c/in && cd c/in && mv \"$0/c\" \"$0/c2\" && mkdir -p \"$0/c/in\" && "
         "sh -c 'touch kid && /bin/pwd' && ls \"$0/c/in\" \"$0/c2/in\"",
         dir + "/c2/in\n" + dir + "/c/in:\n\n" + dir + "/c2/in:\nkid\n"},
        /* a descriptor of a directory renamed, another made in its place */
        {"mkdir d && python3 -c 'import os\n"
         "fd = os.open(\"d\", os.O_RDONLY)\n"
         "os.rename(\"d\", \"d2\"); os.mkdir(\"d\")\n"
         "os.close(os.open(\"x\", os.O_CREAT | os.O_WRONLY, 0o644, dir_fd=fd))\n"
         "print(os.listdir(\"d\"), os.listdir(\"d2\"))\n"
         "os.fchdir(fd)\n"
         "print(os.getcwd())'",
         "[] [\'x\']\n" + dir + "/d2\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        run_result r = shim({"sh", "-c", std::string("cd \"$0\" && ") + c.script, dir});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << r.err;
    }
}

/* A link on the mount whose target leaves it (an absolute name of this
 * machine's, a ".." above the mount's root) leads to this machine's file,
 * as the kernel follows it: reads, writes, listings, chdir and creates
 * through it reach the local file system, never the host's own namespace;
 * one back into the mount by its absolute name leads into the mount, and
 * so do a link of this machine's to it and a relative name from a local
 * working directory. */
TEST_F(KernelHostRealmShim, NamesAcrossTheMountsEdgeLeadWhereTheKernelsWould)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    const std::string local = tmp->path() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(mkdir(local.c_str(), 0755), 0);
    std::ofstream(local + "/f") << "local\n";
    std::string up; /* from dir to "/" */
    for (char ch : dir)
        up += ch == '/' ? "../" : "";
    ASSERT_EQ(shim({"sh", "-c",
                    "cd \"$0\" && echo remote > inside && ln -s \"$1/f\" abs && ln -s \"$2$1/f\" rel && "
                    "ln -s \"$1\" dir && ln -s / root && ln -s \"$0/inside\" back && ln -s dir chain && "
                    "mkdir -p deep/a/b && ln -s deep/a/b s",
                    dir, local, up.substr(0, up.size() - 1)})
                  .status,
              0);
    /* and a link of this machine's into the mount */
    ASSERT_EQ(symlink(dir.c_str(), (local + "/into").c_str()), 0);
    const std::string into = local + "/into";
    const struct {
        std::string command;
        const char *out;
    } cases[] = {
        {"cat abs rel dir/f chain/f", "local\nlocal\nlocal\nlocal\n"},
        {"cat " + into + "/inside && echo made > " + into + "/made && ls " + into + "/ | grep -c made && cd " + into +
             " && cat made && python3 -c 'print(open(\"" + into + "/inside\").read(), end=\"\")'",
         "remote\n1\nmade\nremote\n"},
        {"cat back && cd / && cat \"${0#/}/inside\"", "remote\nremote\n"},
        /* ".." is the real parent, of a link's directory too */
        {"cat s/../../../inside \"$0/s/../../../inside\"", "remote\nremote\n"},
        {"echo written > dir/new && mkdir dir/sub && ls dir/", "f\ninto\nnew\nsub\n"},
        {"cd dir && cat f && /bin/pwd -P", nullptr},
        {"python3 -c 'import os; print(open(\"rel\").read(), end=\"\"); print(os.path.isdir(\"root/etc\"))'",
         "local\nTrue\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        run_result r = shim({"sh", "-c", "cd \"$0\" && " + c.command, dir});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out != nullptr ? std::string(c.out) : "local\n" + local + "\n") << r.err;
    }
    /* What was written through the link is in the local directory. */
    std::ifstream written(local + "/new");
    std::string line;
    EXPECT_TRUE(std::getline(written, line));
    EXPECT_EQ(line, "written");
    struct stat st;
    EXPECT_EQ(stat((local + "/sub").c_str(), &st), 0);
}

/* flock locks a remote file against its other opens, through the host,
 * until its holder closes it (flock(1) and Python's fcntl.flock). */
TEST_F(KernelHostRealmShim, FlockLocksAnOpenFileAgainstItsOtherOpens)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    const std::string py = "import fcntl, os, subprocess\n"
                           "fd = os.open('f', os.O_CREAT | os.O_RDWR, 0o644)\n"
                           "fcntl.flock(fd, fcntl.LOCK_EX)\n"
                           "try_it = ['flock', '-n', 'f', 'true']\n"
                           "print('held', subprocess.run(try_it).returncode)\n"
                           "os.close(fd)\n"
                           "print('closed', subprocess.run(try_it).returncode)\n";
    expect_cases({}, {
        {"python3 -c \"" + py + "\"", 0, "held 1\nclosed 0\n"},
    });
}

/* A process's remote files close in its exit, before the next program
 * runs or its parent's wait ends, _exit's too: its lock is free, and the
 * temporary files sort removed while open are gone, not listed under
 * their hidden names. */
TEST_F(KernelHostRealmShim, AProcesssRemoteFilesCloseInItsExit)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    const std::string py = "import fcntl, os\n"
                           "fcntl.flock(os.open('f', os.O_CREAT | os.O_RDWR, 0o644), fcntl.LOCK_EX)\n";
    const std::string quick = "import fcntl, os\n"
                              "fd = os.open('g', os.O_CREAT | os.O_RDWR, 0o644)\n"
                              "if os.fork() == 0:\n"
                              "    fcntl.lockf(os.open('g', os.O_RDWR), fcntl.LOCK_EX)\n"
                              "    os._exit(0)\n"
                              "os.wait()\n"
                              "fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
                              "print('free')\n";
    expect_cases({}, {
        {"python3 -c \"" + py + "\" && flock -n f echo free", 0, "free\n"},
        {"seq 1 100000 | sort -r -T . -S 64K > out && ls -A && head -1 out", 0, "f\nout\n99999\n"},
        {"python3 -c \"" + quick + "\"", 0, "free\n"},
    });
}

/* A signal ends a process's lock wait as its handler asks: one set
 * without SA_RESTART with EINTR (flock -w times out), one set with it
 * waits on for the lock, which the holder's exit lets go of. */
TEST_F(KernelHostRealmShim, ASignalEndsALockWaitAsItsHandlerAsks)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    run_result py = python_here("import fcntl, os, signal, subprocess, time\n"
                                "fd = os.open('f', os.O_CREAT | os.O_RDWR, 0o644)\n"
                                "r, w = os.pipe()\n"
                                "if os.fork() == 0:\n"
                                "    h = os.open('f', os.O_RDWR)\n"
                                "    fcntl.lockf(h, fcntl.LOCK_EX)\n"
                                "    fcntl.flock(h, fcntl.LOCK_EX)\n"
                                "    os.write(w, b'x')\n"
                                "    time.sleep(4)\n"
                                "    os._exit(0)\n"
                                "os.read(r, 1)\n"
                                "def ring(*a):\n"
                                "    raise TimeoutError()\n"
                                "signal.signal(signal.SIGALRM, ring)\n"
                                "signal.alarm(1)\n"
                                "began = time.monotonic()\n"
                                "try:\n"
                                "    fcntl.lockf(fd, fcntl.LOCK_EX)\n"
                                "except TimeoutError:\n"
                                "    print('interrupted', time.monotonic() - began < 2)\n"
                                "print(subprocess.run(['flock', '-w', '1', 'f', 'true']).returncode)\n"
                                "rang = []\n"
                                "signal.signal(signal.SIGALRM, lambda *a: rang.append(1))\n"
                                "signal.siginterrupt(signal.SIGALRM, False)\n"
                                "signal.alarm(1)\n"
                                "fcntl.lockf(fd, fcntl.LOCK_EX)\n"
                                "signal.alarm(0)\n"
                                "print('locked', rang)\n"
                                "print(len(os.read(fd, 10)))\n");
    EXPECT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out, "interrupted True\n1\nlocked [1]\n0\n");
}

/* A byte-range lock wait ends once the holder lets go, by unlocking or
 * by exiting, however its release and the wait's own request to the lock
 * manager cross (pairs run side by side, so that some waits reach the lock
 * manager before the release does and are queued there). */
TEST_F(KernelHostRealmShim, AByteRangeLockWaitEndsWhenItsHolderLetsGo)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    run_result py = python_here("import fcntl, os, signal, time\n"
                                "signal.alarm(60)\n"
                                "def pair(i):\n"
                                "    signal.alarm(60)  # a fork's child has none of its parent's\n"
                                "    fd = os.open('w%d' % i, os.O_CREAT | os.O_RDWR, 0o644)\n"
                                "    r, w = os.pipe()\n"
                                "    if os.fork() == 0:\n"
                                "        h = os.open('w%d' % i, os.O_RDWR)\n"
                                "        fcntl.lockf(h, fcntl.LOCK_EX)\n"
                                "        os.write(w, b'x')\n"
                                "        time.sleep(0.5)\n"
                                "        if i % 2:\n"
                                "            fcntl.lockf(h, fcntl.LOCK_UN)\n"
                                "            time.sleep(1)\n"
                                "        os._exit(0)\n"
                                "    os.read(r, 1)\n"
                                "    fcntl.lockf(fd, fcntl.LOCK_EX)\n"
                                "    os.wait()\n"
                                "pids = []\n"
                                "for i in range(8):\n"
                                "    pid = os.fork()\n"
                                "    if pid == 0:\n"
                                "        pair(i)\n"
                                "        os._exit(0)\n"
                                "    pids.append(pid)\n"
                                "print([os.waitpid(p, 0)[1] for p in pids])\n");
    EXPECT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out, "[0, 0, 0, 0, 0, 0, 0, 0]\n");
}

/* Processes that take turns on a byte-range lock to update a counter in
 * the file lose no update and none waits for good: each turn's lock and
 * unlock reach the lock manager as the same file's, whatever the memory
 * its requests were decoded in held before. */
TEST_F(KernelHostRealmShim, TurnsOnAByteRangeLockLoseNoUpdate)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    run_result py = python_here("import fcntl, os, signal\n"
                                "signal.alarm(60)\n"
                                "fd = os.open('n', os.O_CREAT | os.O_RDWR, 0o644)\n"
                                "os.write(fd, b'0'.ljust(8))\n"
                                "pids = []\n"
                                "for i in range(8):\n"
                                "    pid = os.fork()\n"
                                "    if pid == 0:\n"
                                "        signal.alarm(60)\n"
                                "        h = os.open('n', os.O_RDWR)\n"
                                "        for k in range(50):\n"
                                "            fcntl.lockf(h, fcntl.LOCK_EX, 1, 0)\n"
                                "            v = int(os.pread(h, 8, 0))\n"
                                "            os.pwrite(h, str(v + 1).ljust(8).encode(), 0)\n"
                                "            fcntl.lockf(h, fcntl.LOCK_UN, 1, 0)\n"
                                "        os._exit(0)\n"
                                "    pids.append(pid)\n"
                                "print([os.waitpid(p, 0)[1] for p in pids].count(0), int(os.pread(fd, 8, 0)))\n");
    EXPECT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out, "8 400\n");
}

/* A process's byte-range locks are its own under its id: another process
 * asking about one is told the holder's process id, and a thread of the
 * holder (its calls on a connection of their own while the first thread
 * waits) takes a lock over the process's without waiting. */
TEST_F(KernelHostRealmShim, AProcesssThreadsShareItsByteRangeLocks)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    run_result py = python_here("import fcntl, os, struct, threading, time, signal\n"
                                "signal.alarm(30)\n"
                                "fd = os.open('p', os.O_CREAT | os.O_RDWR, 0o644)\n"
                                "qd = os.open('q', os.O_CREAT | os.O_RDWR, 0o644)\n"
                                "fcntl.lockf(fd, fcntl.LOCK_EX, 10, 0)\n"
                                "r, w = os.pipe()\n"
                                "r2, w2 = os.pipe()\n"
                                "child = os.fork()\n"
                                "if child == 0:\n"
                                "    h = os.open('q', os.O_RDWR)\n"
                                "    fcntl.lockf(h, fcntl.LOCK_EX)\n"
                                "    a = struct.pack('hhqqi', fcntl.F_WRLCK, 0, 0, 10, 0)\n"
                                "    b = fcntl.fcntl(os.open('p', os.O_RDWR), fcntl.F_GETLK, a)\n"
                                "    os.write(w, b'%d' % (struct.unpack('hhqqi', b)[4] == os.getppid()))\n"
                                "    os.read(r2, 1)\n"
                                "    os._exit(0)\n"
                                "print('holder named', os.read(r, 1) == b'1')\n"
                                "got = []\n"
                                "def other():\n"
                                "    time.sleep(0.5)\n"
                                "    try:\n"
                                "        fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 20, 5)\n"
                                "        got.append('taken')\n"
                                "    except OSError as e:\n"
                                "        got.append(e.errno)\n"
                                "    os.write(w2, b'g')\n"
                                "t = threading.Thread(target=other)\n"
                                "t.start()\n"
                                "fcntl.lockf(qd, fcntl.LOCK_EX)\n"
                                "t.join()\n"
                                "os.waitpid(child, 0)\n"
                                "print(got)\n");
    EXPECT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out, "holder named True\n['taken']\n");
}

/* A thread's calls go on while another thread of its process waits in
 * one (a lock it gets once the first thread lets go of another), a fork
 * among them; threads share the process's descriptors, and children
 * forked by threads busy with calls start whole. */
TEST_F(KernelHostRealmShim, AThreadsCallsGoOnWhileAnotherThreadWaits)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    run_result py = python_here("import fcntl, os, signal, subprocess, threading, time\n"
                                "from concurrent.futures import ThreadPoolExecutor\n"
                                "signal.alarm(30)\n"
                                "a = os.open('f', os.O_CREAT | os.O_RDWR, 0o644)\n"
                                "b = os.open('f', os.O_RDWR)\n"
                                "fcntl.flock(b, fcntl.LOCK_EX)\n"
                                "t = threading.Thread(target=lambda: fcntl.flock(a, fcntl.LOCK_EX))\n"
                                "t.start()\n"
                                "time.sleep(0.5)\n"
                                "os.write(b, b'written meanwhile')\n"
                                "pid = os.fork()\n"
                                "if pid == 0:\n"
                                "    os.write(b, b' and by a child')\n"
                                "    os._exit(0)\n"
                                "os.waitpid(pid, 0)\n"
                                "fcntl.flock(b, fcntl.LOCK_UN)\n"
                                "t.join()\n"
                                "print(os.pread(a, 100, 0))\n"
                                "def copy(i):\n"
                                "    data = bytes([i]) * (300000 + i)\n"
                                "    with open('c%d' % i, 'wb') as f:\n"
                                "        f.write(data)\n"
                                "    return open('c%d' % i, 'rb').read() == data\n"
                                "with ThreadPoolExecutor(8) as pool:\n"
                                "    print(all(pool.map(copy, range(24))))\n"
                                "def child(i):\n"
                                "    p = os.path.abspath('s%d' % i)\n"
                                "    with open(p, 'w') as f:\n"
                                "        f.write('line %d\\n' % i * 1000)\n"
                                "    r = subprocess.run(['sh', '-c', 'wc -l < $0 && sort -u $0 > $0.u && cat $0.u', p],\n"
                                "                       capture_output=True)\n"
                                "    os.rename(p + '.u', p + '.v')\n"
                                "    return r.stdout == b'1000\\nline %d\\n' % i\n"
                                "with ThreadPoolExecutor(6) as pool:\n"
                                "    print(all(pool.map(child, range(54))))\n");
    EXPECT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out, "b'written meanwhile and by a child'\nTrue\nTrue\n");
}

/* A process killed in a lock wait leaves no task behind on the host
 * waiting for the lock (nor taking it once free): its call ends with it. */
TEST_F(KernelHostRealmShim, AProcessKilledInALockWaitLeavesNoWaiterBehind)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    const std::string marks = tmp->path() + "/killed_waiter";
    const std::string py = "import fcntl, os, subprocess, sys, time\n"
                           "fd = os.open('f', os.O_CREAT | os.O_RDWR, 0o644)\n"
                           "fcntl.lockf(fd, fcntl.LOCK_EX)\n"
                           "w = subprocess.Popen([sys.executable, '-c', 'import fcntl, os; "
                           "fcntl.lockf(os.open(\\\"f\\\", os.O_RDWR), fcntl.LOCK_EX)'])\n"
                           "time.sleep(0.5)\n"
                           "open(sys.argv[1] + '.waiting', 'w').close()\n"
                           "time.sleep(0.5)\n"
                           "w.kill()\n"
                           "w.wait()\n"
                           "open(sys.argv[1] + '.killed', 'w').close()\n"
                           "time.sleep(5)\n";
    gw_client stats(gw_client::connect_to(host->socket));
    ASSERT_GE(stats.hello(), 0);
    run_result holder;
    std::thread run([&] { holder = shim({"sh", "-c", "cd \"$0\" && exec python3 -c \"$1\" \"$2\"", dir, py, marks}); });
    struct stat st;
    orv_gw_stats waiting = {}, now = {};
    EXPECT_TRUE(orv_test_wait_until([&] { return stat((marks + ".waiting").c_str(), &st) == 0; }, 20));
    EXPECT_TRUE(stats.stats(&waiting));
    EXPECT_TRUE(orv_test_wait_until([&] { return stat((marks + ".killed").c_str(), &st) == 0; }, 20));
    EXPECT_TRUE(orv_test_wait_until(
        [&] { return stats.stats(&now) && now.tasks_released >= waiting.tasks_released + 1; }, 3))
        << "the killed waiter's task is still there while the lock is held";
    run.join();
    EXPECT_EQ(holder.status, 0) << holder.err;
}

/* A hard link stays within its volume, as a rename does. */
TEST_F(KernelHostRealmShim, AHardLinkToAnotherVolumeIsACrossDeviceLink)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    const std::string other = std::string(realm_mount) + "/vol2/raid0.d/" +
                              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(shim({"sh", "-c", "echo x > \"$0\"/f && mkdir \"$1\"", dir, other}).status, 0);
    for (const std::string &to : {other + "/f", std::string(realm_mount) + "/vol2/f"}) {
        SCOPED_TRACE(to);
        run_result ln = shim({"ln", dir + "/f", to});
        EXPECT_EQ(ln.status, 1);
        EXPECT_NE(ln.err.find("Invalid cross-device link"), std::string::npos) << ln.err;
    }
    run_result st = shim({"stat", "-c", "%h", dir + "/f"});
    EXPECT_EQ(st.out, "1\n") << st.err;
}

/* Times set on a directory or a link show at once, and stay: the file
 * manager keeps them where a client reads them back from storage too. */
TEST_F(KernelHostRealmShim, TimesSetOnADirectoryOrALinkShowAtOnce)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    expect_cases({}, {
        {"mkdir d && touch -d @1012615322 d && stat -c %Y d && stat -c %Y d", 0, "1012615322\n1012615322\n"},
        {"ln -s d l && touch -h -d @1012615322 l && stat -c %Y l", 0, "1012615322\n"},
        {"mkdir e && touch -r d e && stat -c %Y e", 0, "1012615322\n"},
    });
}

/* What a program writes through a shared map of a remote file reaches
 * the file by its msync, its munmap (the descriptor closed before), its
 * _exit and a fork, at its offsets on a descriptor opened to append; a
 * private map's writes stay in the map, a shared writable map of a file
 * opened for reading is refused, and a mapped page past the file's end
 * writes nothing past it. */
TEST_F(KernelHostRealmShim, ASharedMapsChangesReachTheFileAndAPrivateMapsStayInIt)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    run_result py = python_here("import mmap, os\n"
                                "with open('f', 'wb') as f:\n"
                                "    f.write(b'.' * 10000)\n"
                                "fd = os.open('f', os.O_RDWR)\n"
                                "m = mmap.mmap(fd, 10000)\n"
                                "m[100:101] = b'a'\n"
                                "m.flush()\n"
                                "print(os.pread(os.open('f', os.O_RDONLY), 1, 100))\n"
                                "os.close(fd)\n"
                                "m[5000:5001] = b'b'\n"
                                "m.close()\n"
                                "fd = os.open('f', os.O_RDWR)\n"
                                "p = mmap.mmap(fd, 10000, access=mmap.ACCESS_COPY)\n"
                                "p[0:1] = b'p'\n"
                                "p.close()\n"
                                "m = mmap.mmap(fd, 10000)\n"
                                "m[6000:6001] = b'c'\n"
                                "if os.fork() == 0:\n"
                                "    m[7000:7001] = b'd'\n"
                                "    os._exit(0)\n"
                                "os.wait()\n"
                                "m[9999:10000] = b'e'\n"
                                "os.ftruncate(fd, 9000)\n"
                                "g = os.open('g', os.O_CREAT | os.O_RDWR | os.O_APPEND, 0o644)\n"
                                "os.write(g, b'.' * 8192)\n"
                                "a = mmap.mmap(g, 8192)\n"
                                "a[10:11] = b'X'\n"
                                "a.close()\n"
                                "os.write(g, b'end')\n"
                                "b = open('g', 'rb').read()\n"
                                "print(len(b), b[10:11], b[-3:])\n"
                                "try:\n"
                                "    mmap.mmap(os.open('f', os.O_RDONLY), 100, access=mmap.ACCESS_WRITE)\n"
                                "except PermissionError:\n"
                                "    print('refused')\n"
                                "os._exit(0)\n");
    EXPECT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out, "b'a'\n8195 b'X' b'end'\nrefused\n");
    run_result back = shim({"python3", "-c",
                            "import sys\n"
                            "b = open(sys.argv[1], 'rb').read()\n"
                            "print(len(b), [(i, chr(c)) for i, c in enumerate(b) if c != 46])\n",
                            dir + "/f"});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out, "9000 [(100, 'a'), (5000, 'b'), (6000, 'c'), (7000, 'd')]\n");
}

/* A shared map's write-back writes only the bytes its program changed:
 * another process's store through its own map and the program's own
 * pwrite into a page the map changed stay. */
TEST_F(KernelHostRealmShim, ASharedMapsWriteBackWritesOnlyWhatItsProgramChanged)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    run_result py = python_here("import mmap, os\n"
                                "open('f', 'wb').write(b'.' * 8192)\n"
                                "fd = os.open('f', os.O_RDWR)\n"
                                "a = mmap.mmap(fd, 8192)\n"
                                "if os.fork() == 0:\n"
                                "    b = mmap.mmap(os.open('f', os.O_RDWR), 8192)\n"
                                "    b[2000] = ord('B'); b.flush()\n"
                                "    os._exit(0)\n"
                                "os.wait()\n"
                                "a[0] = a[4000] = ord('A')\n"
                                "os.pwrite(fd, b'W' * 100, 100)\n"
                                "a.flush(); a.close()\n"
                                "d = open('f', 'rb').read()\n"
                                "print(len(d), [(i, chr(c)) for i, c in enumerate(d) if c not in b'.W'],\n"
                                "      d[100:200] == b'W' * 100)\n");
    EXPECT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out, "8192 [(0, 'A'), (2000, 'B'), (4000, 'A')] True\n");
}

/* A shared map's write-back through a descriptor opened with O_APPEND
 * leaves its flags alone: a forked child appending through the same
 * descriptor meanwhile appends at the end, never into the mapped part. */
TEST_F(KernelHostRealmShim, ASharedMapsWriteBackLeavesAnAppendingDescriptorAppending)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    run_result py = python_here("import mmap, os\n"
                                "S = 1 << 20\n"
                                "open('g', 'wb').write(b'.' * S)\n"
                                "g = os.open('g', os.O_RDWR | os.O_APPEND)\n"
                                "m = mmap.mmap(g, S)\n"
                                "pid = os.fork()\n"
                                "if pid == 0:\n"
                                "    for i in range(1000):\n"
                                "        os.write(g, b'<%06d>' % i)\n"
                                "    os._exit(0)\n"
                                "for rnd in range(6):\n"
                                "    for p in range(0, S, 4096):\n"
                                "        m[p] = 65 + rnd\n"
                                "    m.flush()\n"
                                "os.waitpid(pid, 0)\n"
                                "m.close()\n"
                                "d = open('g', 'rb').read()\n"
                                "print(len(d), d[:S].count(b'<'), d[S:] == b''.join(b'<%06d>' % i for i in range(1000)),\n"
                                "      d[:S:4096] == b'F' * 256)\n");
    EXPECT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out, "1056576 0 True True\n");
}

/* One read or write of a file moves its whole count, however large; a
 * read that reaches the end stops there. */
TEST_F(KernelHostRealmShim, AReadOrWriteOfSeveralMiBMovesItsWholeCount)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    run_result py = python_here("import os\n"
                                "data = bytes(range(251)) * 20000\n"
                                "fd = os.open('f', os.O_RDWR | os.O_CREAT, 0o644)\n"
                                "print(os.write(fd, data), os.pwritev(fd, [data[:7], data], 5000000))\n"
                                "got = os.pread(fd, 6000000, 0)\n"
                                "print(len(got), got == data[:5000000] + data[:7] + data[:999993])\n"
                                "os.lseek(fd, 9000000, 0)\n"
                                "print(len(os.read(fd, 4000000)))\n");
    EXPECT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out, "5020000 5020007\n6000000 True\n1020007\n");
}

/* A link made or removed changes the file's ctime (its link count is an
 * attribute), and the time holds once the caches are dropped. */
TEST_F(KernelHostRealmShim, ALinkMadeOrRemovedMovesTheFilesChangeTime)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    run_result py = python_here("import os, time\n"
                                "open('f', 'w').write('x')\n"
                                "os.chmod('f', 0o600)\n"
                                "c = [os.stat('f').st_ctime_ns]\n"
                                "for step in (lambda: os.link('f', 'g'), lambda: os.unlink('g')):\n"
                                "    time.sleep(1.1)\n"
                                "    step()\n"
                                "    c.append(os.stat('f').st_ctime_ns)\n"
                                "with open('/proc/sys/vm/drop_caches', 'w') as f: f.write('1')\n"
                                "s = os.stat('f')\n"
                                "print(c[1] > c[0], c[2] > c[1], s.st_ctime_ns == c[2], s.st_nlink)\n");
    EXPECT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out, "True True True 1\n");
}

/* Files written past 4 GiB (where 32-bit offsets wrap) read back in each
 * layout from the devices, and with a device lost in each that keeps a
 * copy or parity. */
TEST_F(KernelHostRealmShim, AFileWrittenPastFourGiBReadsBackInEachLayoutWithADeviceLost)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::string script = "import os, sys\n"
                               "offs = [(1 << 32) - 3000, (1 << 32) + 70001, (5 << 30) + 12345]\n"
                               "def data(i): return bytes((i * 7 + j) % 251 for j in range(40000))\n"
                               "for lay in ['raid0', 'raid1', 'raid5']:\n"
                               "    p = '" + std::string(realm_mount) + "/vol1/%s.d/" + name + ".bin' % lay\n"
                               "    if sys.argv[1] == 'write':\n"
                               "        fd = os.open(p, os.O_RDWR | os.O_CREAT, 0o644)\n"
                               "        for i, o in enumerate(offs): os.pwrite(fd, data(i), o)\n"
                               "        os.fsync(fd)\n"
                               "        os.close(fd)\n"
                               "        continue\n"
                               "    if sys.argv[1] == 'lost' and lay == 'raid0': continue\n"
                               "    with open('/proc/sys/vm/drop_caches', 'w') as f: f.write('1')\n"
                               "    fd = os.open(p, os.O_RDONLY)\n"
                               "    print(lay, os.fstat(fd).st_size, all(os.pread(fd, 40000, o) == data(i) "
                               "for i, o in enumerate(offs)), os.pread(fd, 9, 1 << 31) == bytes(9))\n"
                               "    os.close(fd)\n";
    const auto run = [&](const char *step) { return shim({"python3", "-c", script, step}); };
    run_result w = run("write");
    ASSERT_EQ(w.status, 0) << w.err;
    const std::string size = std::to_string((5ull << 30) + 12345 + 40000);
    run_result clean = run("clean");
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.out, "raid0 " + size + " True True\nraid1 " + size + " True True\nraid5 " + size + " True True\n");
    ASSERT_EQ(host->say("realm lose 1"), "realm: ok");
    run_result lost = run("lost");
    EXPECT_EQ(host->say("realm restore 1"), "realm: ok");
    EXPECT_EQ(lost.status, 0) << lost.err;
    EXPECT_EQ(lost.out, "raid1 " + size + " True True\nraid5 " + size + " True True\n");
}

/* O_DIRECT moves a process's own pages: a read into a buffer it never
 * wrote (whose pages the kernel shares until written), a write from one at
 * an offset within its page, dd's direct copies and shred's overwrite. */
TEST_F(KernelHostRealmShim, DirectIoMovesAProcesssOwnBuffers)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    run_result py = python_here("import mmap, os\n"
                                "data = bytes(range(256)) * 64\n"
                                "with open('f', 'wb') as f:\n"
                                "    f.write(data)\n"
                                "fd = os.open('f', os.O_RDWR | os.O_DIRECT)\n"
                                "m = mmap.mmap(-1, 5 * 4096)\n"
                                "print(os.preadv(fd, [m], 0), m[:16384] == data, m[16384:] == bytes(4096))\n"
                                "w = mmap.mmap(-1, 8192)\n"
                                "w[512:4608] = b'w' * 4096\n"
                                "print(os.pwritev(fd, [memoryview(w)[512:4608]], 4096 + 512))\n"
                                "try:\n"
                                "    os.pwritev(fd, [memoryview(w)[512:4608]], 4096)\n"
                                "except OSError as e:\n"
                                "    print(e.strerror)\n"
                                "os.close(fd)\n"
                                "b = open('f', 'rb').read()\n"
                                "print(b == data[:4608] + b'w' * 4096 + data[8704:])\n");
    EXPECT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out, "16384 True True\n4096\nInvalid argument\nTrue\n");
    run_result dd = shim({"sh", "-c",
                          "cd \"$0\" && head -c 3000000 /dev/urandom > /tmp/orv_direct_$$ && "
                          "dd if=/tmp/orv_direct_$$ of=g bs=64k oflag=direct status=none && "
                          "dd if=g of=/tmp/orv_direct_back_$$ bs=1M iflag=direct status=none && "
                          "cmp /tmp/orv_direct_$$ /tmp/orv_direct_back_$$; s=$?; "
                          "rm -f /tmp/orv_direct_$$ /tmp/orv_direct_back_$$; exit $s",
                          dir});
    EXPECT_EQ(dd.status, 0) << dd.err;
    run_result shred = shim({"sh", "-c", "cd \"$0\" && shred -n 1 -u g && ! test -e g", dir});
    EXPECT_EQ(shred.status, 0) << shred.err;
}

/* Calls the C library makes through its own internal ones, out of a
 * preloaded library's reach, each on the mount (through ctypes where
 * Python has no call of its own). */
TEST_F(KernelHostRealmShim, CallsTheCLibraryMakesThroughItsOwnReachTheMount)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    const std::string py = "import ctypes, errno, glob, os, select, socket\n"
                           "libc = ctypes.CDLL(None, use_errno=True)\n"
                           "for n in 'abc':\n"
                           "    open(n + '.txt', 'w').write(n * 3)\n"
                           "print(os.statvfs('.').f_namemax, os.pathconf('.', 'PC_NAME_MAX'))\n"
                           "fd = os.open('a.txt', os.O_RDWR)\n"
                           "print(os.pwritev(fd, [b'x', b'y'], 1), os.preadv(fd, [bytearray(2), bytearray(9)], 0))\n"
                           "a, b = socket.socketpair()\n"
                           "print(os.sendfile(a.fileno(), fd, 1, 2), b.recv(9), os.lseek(fd, 0, os.SEEK_CUR))\n"
                           "try:\n"
                           "    os.sendfile(os.open('b.txt', os.O_WRONLY), fd, 0, 2)\n"
                           "except OSError as e:\n"
                           "    print(errno.errorcode[e.errno])\n"
                           "p = select.poll()\n"
                           "p.register(fd)\n"
                           "print([ev for _, ev in p.poll(0)])\n"
                           "print(libc.lockf(fd, 2, 0), libc.syncfs(fd))\n"
                           "os.umask(0o077)\n"
                           "open('new', 'w').close()\n"
                           "print(oct(os.stat('new').st_mode & 0o777))\n"
                           "print(sorted(glob.glob('*.txt')))\n"
                           "g = ctypes.create_string_buffer(128)\n"
                           "print(libc.glob(b'*.txt', 0, None, g), ctypes.c_size_t.from_buffer(g).value)\n"
                           "names = ctypes.c_void_p()\n"
                           "print(libc.scandir(b'.', ctypes.byref(names), None, None))\n"
                           "libc.get_current_dir_name.restype = ctypes.c_char_p\n"
                           "print(libc.get_current_dir_name() == os.getcwd().encode())\n";
    run_result r = python_here(py);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "255 255\n"
                     "2 3\n"
                     "2 b'xy' 0\n"
                     "EINVAL\n"
                     "[5]\n"
                     "0 0\n"
                     "0o600\n"
                     "['a.txt', 'b.txt', 'c.txt']\n"
                     "0 3\n"
                     "6\n"
                     "True\n");
}

/* A program that defines a function of a name the shim has (patch's own
 * renameat2, which calls the kernel by number and falls back on renameat
 * when the kernel has none) leaves the shim's own calls to the shim. */
TEST_F(KernelHostRealmShim, AProgramsOwnFunctionOfAShimsNameLeavesTheShimsCallsAlone)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    expect_cases({}, {
        {"printf '1\\n2\\n3\\n' > a && printf '1\\nX\\n3\\n' > b && { diff a b > p; patch -s a p; } && cat a", 0,
         "1\nX\n3\n"},
    });
}

/* posix_fallocate of a remote file gives it the length the range needs
 * and keeps its bytes; fallocate itself is the module's to refuse. */
TEST_F(KernelHostRealmShim, PosixFallocateGrowsAFileToTheRangeAndKeepsItsBytes)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    run_result py = python_here("import errno, os\n"
                                "fd = os.open('f', os.O_CREAT | os.O_WRONLY, 0o644)\n"
                                "os.write(fd, b'abc')\n"
                                "os.posix_fallocate(fd, 100, 5000)\n"
                                "os.posix_fallocate(fd, 0, 10)\n"
                                "os.close(fd)\n"
                                "b = open('f', 'rb').read()\n"
                                "print(len(b), b[:3], b[3:] == bytes(len(b) - 3))\n"
                                "fd = os.open('f', os.O_RDONLY)\n"
                                "for call in (lambda: os.posix_fallocate(fd, 0, 10), lambda: os.posix_fallocate(fd, -1, 10)):\n"
                                "    try:\n"
                                "        call()\n"
                                "    except OSError as e:\n"
                                "        print(errno.errorcode[e.errno])\n");
    EXPECT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out, "5100 b'abc' True\nEBADF\nEINVAL\n");
    run_result fa = shim({"fallocate", "-l", "10", dir + "/f"});
    EXPECT_EQ(fa.status, 1);
    EXPECT_NE(fa.err.find("Operation not supported"), std::string::npos) << fa.err;
}

/* Another user gets what the objects' modes give it (the file managers
 * grant by the ACL, the superuser everything) and owns what it makes. */
TEST_F(KernelHostRealmShim, AnotherUserGetsWhatTheModesGiveAndOwnsWhatItMakes)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    const std::string script = "cd \"$0\" && echo secret > s600 && chmod 600 s600 && echo open > p644 && "
                               "chmod 644 p644 && mkdir d755 d777 && chmod 755 d755 && chmod 777 d777";
    ASSERT_EQ(shim({"sh", "-c", script, dir}).status, 0);
    expect_cases({"setpriv", "--reuid=1000", "--regid=1000", "--clear-groups"}, {
        {"cat s600", 1, ""},
        {"cat p644", 0, "open\n"},
        {"echo more >> p644", 2, ""},
        {"touch d755/f", 1, ""},
        {"touch d777/f && stat -c %u:%g d777/f", 0, "1000:1000\n"},
        {"echo mine > d777/f && cat d777/f", 0, "mine\n"},
    });
}

/* A write by another user strips a set-id file's setuid and setgid bits;
 * the owner's own write keeps them. */
TEST_F(KernelHostRealmShim, AWriteByAnotherUserClearsTheSetIdBits)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    const struct {
        const char *name;
        std::vector<std::string> as; /* the writer: another user, or the owner */
        const char *mode_after;
    } rows[] = {
        {"other", {"setpriv", "--reuid=1000", "--regid=1000", "--clear-groups"}, "777\n"},
        {"owner", {}, "6777\n"},
    };
    for (const auto &r : rows) {
        const std::string f = dir + "/" + r.name;
        ASSERT_EQ(shim({"cp", "/etc/hostname", f}).status, 0) << r.name;
        run_result ch = shim({"chmod", "6777", f});
        ASSERT_EQ(ch.status, 0) << ch.err;
        ASSERT_EQ(shim({"stat", "-c", "%a", f}).out, "6777\n") << "the set-id bits stick";
        std::vector<std::string> argv = r.as;
        for (const std::string &a : {std::string("sh"), std::string("-c"), "echo x | tee -a " + f + " >/dev/null"})
            argv.push_back(a);
        run_result w = shim(argv);
        EXPECT_EQ(w.status, 0) << r.name << ": " << w.err;
        EXPECT_EQ(shim({"stat", "-c", "%a", f}).out, r.mode_after) << r.name;
    }
}

/* A process that changes its credentials after it reached the mount is
 * checked as what it is now, as a local file system checks it: a root
 * process dropped to uid 5000 (gid 5000, groups 5001) in process, in a
 * forked child that holds a remote descriptor, in a thread waiting on
 * the process's connection meanwhile, and across an exec (its own and
 * setpriv's) reads, opens, chmods and writes as uid 5000 with group 5001;
 * a file-system uid set by one thread is that thread's alone; an
 * effective uid given back is root's again; a process that was uid 5000
 * from its start gains nothing by asking for more. */
TEST_F(KernelHostRealmShim, AProcessThatChangesItsIdsIsCheckedAsItsNewIds)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    const std::string setup = "cd \"$0\" && printf secret > s600 && chmod 600 s600 && printf group > g640 && "
                              "chown 0:5001 g640 && chmod 640 g640 && cp /etc/hostname sid && chmod 6777 sid";
    ASSERT_EQ(shim({"sh", "-c", setup, dir}).status, 0);
    /* probe: read s600, chmod it (to its own mode), open it for appending,
     * read g640; each "ok" or the errno's name. */
    const std::string script = tmp->file("creds.py");
    std::ofstream(script) << "import ctypes, errno, fcntl, os, sys, threading, time\n"
                             "def attempt(f):\n"
                             "    try:\n"
                             "        f()\n"
                             "        return 'ok'\n"
                             "    except OSError as e:\n"
                             "        return errno.errorcode[e.errno]\n"
                             "def probe():\n"
                             "    return ' '.join(attempt(f) for f in (\n"
                             "        lambda: open('s600').read(), lambda: os.chmod('s600', 0o600),\n"
                             "        lambda: os.close(os.open('s600', os.O_WRONLY | os.O_APPEND)),\n"
                             "        lambda: open('g640').read()))\n"
                             "def drop():\n"
                             "    os.setgroups([5001])\n"
                             "    os.setgid(5000)\n"
                             "    os.setuid(5000)\n"
                             "libc = ctypes.CDLL(None)\n"
                             "step = sys.argv[1]\n"
                             "os.stat('.')\n"
                             "if step == 'probe':\n"
                             "    print(probe())\n"
                             "elif step == 'drop':\n"
                             "    drop()\n"
                             "    print(probe())\n"
                             "elif step == 'exec':\n"
                             "    drop()\n"
                             "    os.execv(sys.executable, [sys.executable, sys.argv[0], 'probe'])\n"
                             "elif step == 'fork':\n"
                             "    held = os.open('g640', os.O_RDONLY)\n"
                             "    child = os.fork()\n"
                             "    if child == 0:\n"
                             "        drop()\n"
                             "        print(probe(), os.read(held, 5), flush=True)\n"
                             "        os._exit(0)\n"
                             "    os.waitpid(child, 0)\n"
                             "    print(probe())\n"
                             "elif step == 'waiting':\n"
                             "    a = os.open('lock', os.O_CREAT | os.O_RDWR, 0o666)\n"
                             "    b = os.open('lock', os.O_RDWR)\n"
                             "    fcntl.flock(b, fcntl.LOCK_EX)\n"
                             "    t = threading.Thread(target=lambda: fcntl.flock(a, fcntl.LOCK_EX))\n"
                             "    t.start()\n"
                             "    time.sleep(0.5)\n"
                             "    print(probe())\n"
                             "    drop()\n"
                             "    print(probe())\n"
                             "    fcntl.flock(b, fcntl.LOCK_UN)\n"
                             "    t.join()\n"
                             "elif step == 'euid':\n"
                             "    os.setgroups([5001])\n"
                             "    os.setegid(5000)\n"
                             "    os.seteuid(5000)\n"
                             "    print(probe())\n"
                             "    os.seteuid(0)\n"
                             "    os.setegid(0)\n"
                             "    print(probe())\n"
                             "elif step == 'thread-fsuid':\n"
                             "    def own():\n"
                             "        libc.setfsgid(5000)\n"
                             "        libc.setfsuid(5000)\n"
                             "        print(probe(), flush=True)\n"
                             "    t = threading.Thread(target=own)\n"
                             "    t.start()\n"
                             "    t.join()\n"
                             "    print(probe())\n"
                             "elif step == 'raise':\n"
                             "    print(attempt(lambda: os.setuid(0)), attempt(lambda: os.setgroups([0])))\n"
                             "    libc.setfsuid(0)\n"
                             "    print(probe())\n"
                             "elif step == 'setid':\n"
                             "    drop()\n"
                             "    with open('sid', 'a') as f:\n"
                             "        f.write('x')\n"
                             "    print(oct(os.stat('sid').st_mode & 0o7777))\n";
    const std::string py = "/usr/bin/python3 " + script + " ";
    const std::string as_5000 = "setpriv --reuid=5000 --regid=5000 --groups=5001 ";
    const std::string dropped = "EACCES EPERM EACCES ok\n";
    expect_cases({}, {
        {py + "probe", 0, "ok ok ok ok\n"},
        {py + "drop", 0, dropped},
        {py + "exec", 0, dropped},
        {"exec " + as_5000 + py + "probe", 0, dropped},
        {py + "fork", 0, "EACCES EPERM EACCES ok b'group'\nok ok ok ok\n"},
        {py + "waiting", 0, "ok ok ok ok\n" + dropped},
        {py + "euid", 0, dropped + "ok ok ok ok\n"},
        {py + "thread-fsuid", 0, "EACCES EPERM EACCES EACCES\nok ok ok ok\n"},
        {as_5000 + py + "raise", 0, "EPERM EPERM\n" + dropped},
        {py + "setid", 0, "0o777\n"},
    });
}

/* The reference table: a directory's size and link count, times set by
 * touch -d and kept by cp -p, as on the host's own directory. */
TEST_F(KernelHostRealmShim, CoreutilsGiveTheSameResultsAsOnAHostDirectory)
{
    if (!files_move_data() || orv_kernel_fs_client_file_iops.getattr == nullptr)
        GTEST_SKIP() << "the module's files do not open, read, write or stat yet";
    std::string why;
    const std::vector<run_result> host_side =
        orv_kernel_host_coreutils_run({tmp->file("host_side"), tmp->file("src_host"), "", ""}, &why);
    ASSERT_FALSE(host_side.empty()) << why;
    const std::vector<run_result> realm_side =
        orv_kernel_host_coreutils_run({dir + "/side", tmp->file("src_realm"), host->socket, realm_mount}, &why);
    ASSERT_FALSE(realm_side.empty()) << why;
    orv_kernel_host_coreutils_expect_same(host_side, realm_side);
}

/* A relative name whose join to a remote working directory or directory
 * descriptor passes PATH_MAX stays on the mount: one of "./" repeats is
 * made short, a longer one answers ENAMETOOLONG; neither reaches the
 * process's local working directory (mkdir -p of a deep path neither). */
TEST_F(KernelHostRealmShim, ALongRelativeNameStaysOnTheMount)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    const std::string local = tmp->path() + "/long_local";
    ASSERT_EQ(mkdir(local.c_str(), 0755), 0);
    const std::string py = "import errno, os\n"
                           "local, remote = '" + local + "', '" + dir + "'\n"
                           "os.chdir(local)\n"
                           "os.chdir(remote)\n"
                           "os.close(os.open('./' * 2040 + 'victim', os.O_CREAT | os.O_WRONLY, 0o644))\n"
                           "dfd = os.open('.', os.O_RDONLY)\n"
                           "os.close(os.open('./' * 2040 + 'byfd', os.O_CREAT | os.O_WRONLY, 0o644, dir_fd=dfd))\n"
                           "print(sorted(os.listdir(remote)), os.listdir(local))\n"
                           "deep = '/'.join(['d' * 200] * 20) + '/' + 'v' * 60\n"
                           "for call in (lambda: os.open(deep, os.O_CREAT | os.O_WRONLY, 0o644),\n"
                           "             lambda: os.open(deep, os.O_CREAT | os.O_WRONLY, 0o644, dir_fd=dfd),\n"
                           "             lambda: os.mkdir(deep), lambda: os.stat(deep)):\n"
                           "    try:\n"
                           "        call()\n"
                           "        print('made')\n"
                           "    except OSError as e:\n"
                           "        print(errno.errorcode[e.errno])\n";
    run_result r = shim({"python3", "-c", py});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "['byfd', 'victim'] []\n"
                     "ENAMETOOLONG\nENAMETOOLONG\nENAMETOOLONG\nENAMETOOLONG\n");
    const std::string c(200, 'd');
    std::string deep = c;
    for (int i = 0; i < 21; i++)
        deep += "/" + c;
    run_result p = shim({"sh", "-c", "cd \"$0\" && cd \"$1\" && mkdir -p \"$2\"", local, dir, deep});
    EXPECT_NE(p.status, 0);
    EXPECT_NE(p.err.find("File name too long"), std::string::npos) << p.err;
    run_result ls = shim({"ls", "-A", local});
    EXPECT_EQ(ls.out, "") << ls.err;
}

/* The *at calls' flags on remote names, as the old kernel takes them:
 * flags it does not know answer EINVAL and change nothing; linkat with
 * AT_SYMLINK_FOLLOW links the link's target; AT_EMPTY_PATH (2.6.39's,
 * in fstatat, fchownat and linkat) names the descriptor or the working
 * directory itself, and utimensat, which took it only later, refuses it. */
TEST_F(KernelHostRealmShim, TheAtCallsTakeTheFlagsTheKernelTakes)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    const std::string py =
        "import ctypes, errno, os\n"
        "libc = ctypes.CDLL(None, use_errno=True)\n"
        "open('f', 'w').write('x')\n"
        "os.mkdir('d')\n"
        "os.symlink('f', 'tog')\n"
        "dfd = os.open('.', os.O_RDONLY)\n"
        "fd = os.open('f', os.O_RDONLY)\n"
        "buf = ctypes.create_string_buffer(256)\n"
        "AT_EMPTY_PATH, AT_REMOVEDIR, AT_SYMLINK_FOLLOW = 0x1000, 0x200, 0x400\n"
        "cases = [\n"
        "    ('unlinkat bad', lambda: libc.unlinkat(dfd, b'f', 0x1)),\n"
        "    ('rmdir bad', lambda: libc.unlinkat(dfd, b'd', AT_REMOVEDIR | 0x1)),\n"
        "    ('fstatat bad', lambda: libc.fstatat(dfd, b'f', buf, 0x1)),\n"
        "    ('fchownat bad', lambda: libc.fchownat(dfd, b'f', -1, -1, 0x1)),\n"
        "    ('faccessat bad', lambda: libc.faccessat(dfd, b'f', 0, 0x1)),\n"
        "    ('fchmodat bad', lambda: libc.fchmodat(dfd, b'f', 0o644, 0x1)),\n"
        "    ('utimensat bad', lambda: libc.utimensat(dfd, b'f', None, 0x1)),\n"
        "    ('linkat bad', lambda: libc.linkat(dfd, b'f', dfd, b'bad', 0x1)),\n"
        "    ('linkat follow', lambda: libc.linkat(dfd, b'tog', dfd, b'x', AT_SYMLINK_FOLLOW)),\n"
        "    ('linkat empty', lambda: libc.linkat(fd, b'', dfd, b'y', AT_EMPTY_PATH)),\n"
        "    ('fchownat empty', lambda: libc.fchownat(fd, b'', -1, -1, AT_EMPTY_PATH)),\n"
        "    ('fstatat empty cwd', lambda: libc.fstatat(-100, b'', buf, AT_EMPTY_PATH)),\n"
        "    ('utimensat empty', lambda: libc.utimensat(fd, b'', None, AT_EMPTY_PATH)),\n"
        "]\n"
        "for name, call in cases:\n"
        "    rc = call()\n"
        "    print(name, rc, errno.errorcode.get(ctypes.get_errno(), 0) if rc else '')\n"
        "print(sorted(os.listdir('.')), os.stat('f').st_nlink, os.path.islink('x'))\n";
    run_result r = python_here(py);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "unlinkat bad -1 EINVAL\n"
                     "rmdir bad -1 EINVAL\n"
                     "fstatat bad -1 EINVAL\n"
                     "fchownat bad -1 EINVAL\n"
                     "faccessat bad -1 EINVAL\n"
                     "fchmodat bad -1 EINVAL\n"
                     "utimensat bad -1 EINVAL\n"
                     "linkat bad -1 EINVAL\n"
                     "linkat follow 0 \n"
                     "linkat empty 0 \n"
                     "fchownat empty 0 \n"
                     "fstatat empty cwd 0 \n"
                     "utimensat empty -1 EINVAL\n"
                     "['d', 'f', 'tog', 'x', 'y'] 3 False\n");
}

/* realpath of a name whose component is followed by more of the name
 * answers ENOTDIR where that component (or a link's target) is no
 * directory. */
TEST_F(KernelHostRealmShim, RealpathOfAFileFollowedByMoreOfTheNameIsNotADirectory)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    const std::string py = "import ctypes, errno, os\n"
                           "libc = ctypes.CDLL(None, use_errno=True)\n"
                           "libc.realpath.restype = ctypes.c_char_p\n"
                           "open('f', 'w').close()\n"
                           "os.mkdir('d')\n"
                           "os.symlink('f', 'lf')\n"
                           "os.symlink('d', 'ld')\n"
                           "here = os.getcwd()\n"
                           "for n in ('f/', 'f/.', 'f/..', 'lf/', 'lf/x', 'f', 'lf', 'd/', 'ld/.', 'd/../d'):\n"
                           "    r = libc.realpath(n.encode(), None)\n"
                           "    print(n, r.decode().replace(here, '.') if r else errno.errorcode[ctypes.get_errno()])\n";
    run_result r = python_here(py);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "f/ ENOTDIR\nf/. ENOTDIR\nf/.. ENOTDIR\nlf/ ENOTDIR\nlf/x ENOTDIR\nf ./f\nlf ./f\nd/ ./d\n"
                     "ld/. ./d\nd/../d ./d\n");
}

/* A call by number whose relative name leaves the remote working
 * directory's tree by ".." reaches the local name it leads to, not the
 * one relative to the process's old local directory. */
TEST_F(KernelHostRealmShim, ACallByNumberLeavingTheMountByDotDotReachesItsLocalName)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    const std::string local = tmp->path() + "/bynum/a/b/c/d/e";
    ASSERT_EQ(shim({"mkdir", "-p", local}).status, 0);
    const std::string py = "import ctypes, errno, os\n"
                           "libc = ctypes.CDLL(None, use_errno=True)\n"
                           "os.chdir('" + local + "')\n"
                           "os.chdir('" + dir + "')\n"
                           "name = b'../../../../etc'\n"
                           "buf = ctypes.create_string_buffer(256)\n"
                           "for no, args in ((332, (-100, name, 0, 0, buf)), (439, (-100, name, 0, 0))):\n"
                           "    rc = libc.syscall(no, *args)\n"
                           "    print(no, rc, errno.errorcode.get(ctypes.get_errno(), 0) if rc else '')\n";
    run_result r = shim({"python3", "-c", py});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "332 0 \n439 0 \n");
}

/* An empty name with AT_EMPTY_PATH names the descriptor's file, or the
 * working directory, whatever became of its name: after the directory
 * holding both is renamed and another made with a file of the same name
 * in its place, linkat links the descriptor's own file and fstatat gives
 * the working directory itself. */
TEST_F(KernelHostRealmShim, AnEmptyNameNamesItsFileWhateverBecameOfItsName)
{
    if (!files_move_data())
        GTEST_SKIP() << "the module's files do not open, read or write yet";
    const std::string py = "import ctypes, os\n"
                           "libc = ctypes.CDLL(None, use_errno=True)\n"
                           "os.mkdir('w')\n"
                           "open('w/f', 'w').write('x')\n"
                           "fd = os.open('w/f', os.O_RDONLY)\n"
                           "os.chdir('w')\n"
                           "os.rename('../w', '../w2')\n"
                           "os.mkdir('../w')\n"
                           "open('../w/f', 'w').close()\n"
                           "rc = libc.linkat(fd, b'', -100, b'g', 0x1000)\n"
                           "print(rc, sorted(os.listdir('.')), os.stat('g').st_size, os.stat('f').st_nlink)\n"
                           "buf = ctypes.create_string_buffer(256)\n"
                           "rc = libc.fstatat(-100, b'', buf, 0x1000)\n"
                           "print(rc, ctypes.c_uint64.from_buffer(buf, 8).value == os.stat('../w2').st_ino)\n";
    run_result r = python_here(py);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0 ['f', 'g'] 1 2\n0 True\n");
}

} // namespace
