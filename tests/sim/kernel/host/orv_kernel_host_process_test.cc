/* The kernel host as a program and coreutils as real processes through
 * the shim: the same commands on a directory of the reference file
 * system (under --ref-mount) and on a temporary directory of this
 * machine give the same names, sizes, modes, contents, messages and exit
 * codes; the module's device and /proc entries; the credentials of the
 * process; processes gone mid-call; and malformed input from a client. */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/sim/kernel/host/orv_kernel_host_coreutils.h"
#include "tests/sim/kernel/host/orv_kernel_host_test_util.h"
#include "tests/support/orv_test_tmpdir.h"

namespace {

const char ref_mount[] = "/orv_ref";

/* The start of the call scripts: libc with its errno, the file named by
 * the script's first argument holding "0123456789" and open read-write
 * as fd, and the iovec record. */
const char ten_byte_file_script[] =
    "import ctypes, errno, os, sys\n"
    "libc = ctypes.CDLL(None, use_errno=True)\n"
    "f = sys.argv[1]\n"
    "with open(f, 'w') as w: w.write('0123456789')\n"
    "fd = os.open(f, os.O_RDWR)\n"
    "class iov(ctypes.Structure): _fields_ = [('b', ctypes.c_void_p), ('l', ctypes.c_size_t)]\n";

class KernelHostProcess : public ::testing::Test {
protected:
    orv_test_tmpdir tmp;
    host_program host;

    void SetUp() override
    {
        /* Others (the credentials test's uid) reach the socket through it. */
        chmod(tmp.path().c_str(), 0711);
        std::string why;
        ASSERT_TRUE(host.start(tmp.path(), ref_mount, &why)) << why;
    }
    void TearDown() override
    {
        EXPECT_EQ(host.stop(), 0);
        std::ifstream err(host.stderr_path);
        std::stringstream text;
        text << err.rdbuf();
        EXPECT_EQ(text.str(), "");
    }
    run_result shim(const std::vector<std::string> &argv) { return run_shimmed(argv, host.socket, ref_mount); }
    orv_gw_stats stats()
    {
        gw_client c(gw_client::connect_to(host.socket));
        orv_gw_stats st = {};
        EXPECT_TRUE(c.stats(&st));
        return st;
    }
    /* Waits until the host serves no connection but the query's own (no
     * time is assumed: the host's own count says when), and its counters. */
    orv_gw_stats settled()
    {
        orv_gw_stats st = stats();
        for (int i = 0; i < 6000 && st.connections != 1; i++) {
            usleep(10000);
            st = stats();
        }
        return st;
    }
    void write_file(const std::string &path, const std::string &bytes)
    {
        std::ofstream f(path, std::ios::binary);
        f << bytes;
    }
};

TEST_F(KernelHostProcess, CoreutilsGiveTheSameResultsAsOnAHostDirectory)
{
    std::string why;
    const std::vector<run_result> host_side =
        orv_kernel_host_coreutils_run({tmp.file("host_side"), tmp.file("src_host"), "", ""}, &why);
    ASSERT_FALSE(host_side.empty()) << why;
    const std::vector<run_result> ref_side = orv_kernel_host_coreutils_run(
        {std::string(ref_mount) + "/ref_side", tmp.file("src_ref"), host.socket, ref_mount}, &why);
    ASSERT_FALSE(ref_side.empty()) << why;
    orv_kernel_host_coreutils_expect_same(host_side, ref_side);
    /* The table shows something: a refusal, a listing and the contents. */
    EXPECT_EQ(host_side[2].status, 1);
    EXPECT_NE(host_side[8].out.find("hello.txt"), std::string::npos);
    EXPECT_EQ(host_side[6].out, orv_kernel_host_coreutils_big());
}

/* Processes at once, each its own task: every copy lands whole. */
TEST_F(KernelHostProcess, ProcessesAtOnceAreServedSideBySide)
{
    std::string data;
    for (int i = 0; i < 200000; i++)
        data += (char)('0' + i % 10);
    write_file(tmp.file("data"), data);
    const int n = 4;
    std::vector<run_result> copies(n), reads(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; i++) {
        threads.emplace_back([&, i] {
            std::string to = std::string(ref_mount) + "/copy" + std::to_string(i);
            copies[i] = shim({"cp", tmp.file("data"), to});
            reads[i] = shim({"cat", to});
        });
    }
    for (auto &t : threads)
        t.join();
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(copies[i].status, 0) << copies[i].err;
        EXPECT_TRUE(reads[i].out == data) << i;
    }
    orv_gw_stats st = settled();
    EXPECT_EQ(st.open_files, 0u);
}

/* Two subshells writing through the one descriptor their shell's
 * redirection opened: each write goes where the other's ended, so every
 * line is in the file once. */
TEST_F(KernelHostProcess, ProcessesSharingAnOpenFileWriteEachAfterTheOther)
{
    const std::string f = std::string(ref_mount) + "/shared";
    run_result r = shim({"sh", "-c",
                         "{ for i in $(seq 1000); do printf 'A%05d%057d\\n' $i 0; done &\n"
                         "  for i in $(seq 1000); do printf 'B%05d%057d\\n' $i 0; done &\n"
                         "  wait; } > " + f + "\n"
                         "stat -c %s " + f + "; sort -u " + f + " | wc -l"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "128000\n2000\n");
}

TEST_F(KernelHostProcess, TheModulesDeviceAndProcEntriesAreReachable)
{
    run_result devices = shim({"cat", "/proc/devices"});
    ASSERT_EQ(devices.status, 0) << devices.err;
    size_t at = devices.out.find(" orvinta\n");
    ASSERT_NE(at, std::string::npos) << devices.out;
    std::string major = devices.out.substr(devices.out.rfind('\n', at) + 1, at - devices.out.rfind('\n', at) - 1);
    run_result node = shim({"stat", "-c", "%F %t", "/dev/orvinta"});
    EXPECT_EQ(node.status, 0) << node.err;
    char hex[16];
    snprintf(hex, sizeof(hex), "%x", atoi(major.c_str()));
    EXPECT_EQ(node.out, std::string("character special file ") + hex + "\n");
    /* Opened (and closed without a transfer). */
    run_result opened = shim({"dd", "if=/dev/orvinta", "count=0", "status=none"});
    EXPECT_EQ(opened.status, 0) << opened.err;
    run_result info = shim({"cat", "/proc/fs/orvfs/info"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("OrvFS Version - "), std::string::npos) << info.out;
    /* A private node of the major, made, opened and removed by one process
     * (python's os calls are the C library's). */
    if (access("/usr/bin/python3", X_OK) == 0) {
        std::string node = tmp.file("node");
        std::string script = "import os, stat\n"
                             "p = '" + node + "'\n"
                             "os.mknod(p, stat.S_IFCHR | 0o600, os.makedev(" + major + ", 0))\n"
                             "print(stat.S_ISCHR(os.stat(p).st_mode), os.major(os.stat(p).st_rdev))\n"
                             "os.close(os.open(p, os.O_RDWR))\n"
                             "os.unlink(p)\n"
                             "print(os.path.exists(p))\n";
        run_result priv = shim({"python3", "-c", script});
        EXPECT_EQ(priv.status, 0) << priv.err;
        EXPECT_EQ(priv.out, "True " + major + "\nFalse\n");
        struct stat st;
        EXPECT_NE(stat(node.c_str(), &st), 0) << "the node is the host's, not this machine's";
        /* An ioctl reaches the module's handler: a record it copies, then
         * one at an address the process has not mapped. */
        std::string ioctls = "import os, fcntl, errno\n"
                             "fd = os.open('/dev/orvinta', os.O_RDWR)\n"
                             "for arg in (bytearray(4), 0x10):\n"
                             "    try:\n"
                             "        print(fcntl.ioctl(fd, 0xC0045401, arg))\n"
                             "    except OSError as e:\n"
                             "        print(errno.errorcode[e.errno])\n";
        run_result io = shim({"python3", "-c", ioctls});
        EXPECT_EQ(io.status, 0) << io.err;
        EXPECT_EQ(io.out, "ENOPKG\nEFAULT\n") << "no sub-device answers; a bad record faults";
    }
}

/* A program may put a descriptor of its own at any free number, the
 * shim's connections' too: dup2 and dup3 onto them, of a local file and
 * of a remote one, give the program that number while its remote files
 * go on, also with another thread's call waiting on the connection (a
 * lock wait: the thread seen waiting in its receive) and the pool's
 * connection the main thread's calls took meanwhile. */
TEST_F(KernelHostProcess, AProgramsDescriptorAtTheShimsConnectionsNumberIsItsOwn)
{
    if (access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "needs python3";
    const std::string f = std::string(ref_mount) + "/dup_target";
    const std::string script =
        "import fcntl, os, signal, stat, threading\n"
        "signal.alarm(60)\n"
        "f = '" + f + "'\n"
        "with open(f, 'w') as w: w.write('remote bytes')\n"
        "def conns():\n"
        "    return sorted(int(n) for n in os.listdir('/proc/self/fd') if int(n) >= 900 and\n"
        "                  stat.S_ISSOCK(os.stat('/proc/self/fd/' + n).st_mode))\n"
        "def onto(c, dup):\n"
        "    r, w = os.pipe()\n"
        "    dup(w, c)\n"
        "    os.write(c, b'mine')\n"
        "    got = os.read(r, 4)\n"
        "    for n in (r, w, c): os.close(n)\n"
        "    return got\n"
        "fd = os.open(f, os.O_RDONLY)\n"
        "c = conns()\n"
        "print(len(c), onto(c[0], os.dup2), os.pread(fd, 6, 0))\n"
        "print(onto(conns()[0], lambda a, b: os.dup2(a, b, inheritable=False)), os.pread(fd, 6, 6))\n"
        "c = conns()[0]\n"
        "os.dup2(fd, c)\n"
        "print(os.pread(c, 6, 0), os.pread(os.open(f, os.O_RDONLY), 5, 7))\n"
        "os.close(c)\n"
        "locked, go = os.pipe(), os.pipe()\n"
        "if os.fork() == 0:\n"
        "    held = os.open(f, os.O_RDWR)\n"
        "    fcntl.lockf(held, fcntl.LOCK_EX)\n"
        "    os.write(locked[1], b'l')\n"
        "    os.read(go[0], 1)\n"
        "    os._exit(0)\n"
        "os.read(locked[0], 1)\n"
        "lk = os.open(f, os.O_RDWR)\n"
        "tid = []\n"
        "def wait():\n"
        "    tid.append(threading.get_native_id())\n"
        "    fcntl.lockf(lk, fcntl.LOCK_EX)\n"
        "t = threading.Thread(target=wait)\n"
        "t.start()\n"
        "while not tid: pass\n"
        "in_recv = lambda: open('/proc/self/task/%d/syscall' % tid[0]).read().split()[0] == '45'\n"
        "while not in_recv(): pass\n"
        "os.stat(f)\n"
        "c = conns()\n"
        "print(len(c), [onto(n, os.dup2) for n in c], os.pread(fd, 6, 0))\n"
        "os.write(go[1], b'x')\n"
        "t.join()\n"
        "os.wait()\n"
        "print(os.pread(lk, 6, 6), len(conns()))\n";
    run_result py = shim({"python3", "-c", script});
    EXPECT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out, "1 b'mine' b'remote'\n"
                      "b'mine' b' bytes'\n"
                      "b'remote' b'bytes'\n"
                      "2 [b'mine', b'mine'] b'remote'\n"
                      "b' bytes' 2\n");
    EXPECT_EQ(settled().open_files, 0u);
}

/* A call whose bytes come from memory the program may not read answers
 * EFAULT as the kernel's does, and changes nothing: the connection, the
 * program's remote descriptors and the file's bytes stay. */
TEST_F(KernelHostProcess, ACallFromMemoryTheProgramCannotReadAnswersEFAULTAndLosesNothing)
{
    if (access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "needs python3";
    const std::string f = std::string(ref_mount) + "/bad_buffer";
    const std::string script =
        std::string(ten_byte_file_script) +
        "ok = ctypes.create_string_buffer(b'abcd')\n"
        "unmapped = ctypes.c_void_p(4096)\n"
        "rows = [('write', lambda: libc.write(fd, unmapped, 5)),\n"
        "        ('write null', lambda: libc.write(fd, None, 5)),\n"
        "        ('pwrite', lambda: libc.pwrite(fd, unmapped, 5, ctypes.c_long(2))),\n"
        "        ('writev', lambda: libc.writev(fd, (iov * 1)(iov(4096, 3)), 1)),\n"
        "        ('setxattr', lambda: libc.setxattr(f.encode(), b'user.k', unmapped, 4, 0))]\n"
        "for name, call in rows:\n"
        "    libc.lseek(fd, 3, 0)\n"
        "    rc = call()\n"
        "    print(name, rc, errno.errorcode.get(ctypes.get_errno()), os.pread(fd, 10, 0))\n"
        "print(libc.write(fd, ok, 4), os.pread(os.open(f, os.O_RDONLY), 10, 0))\n";
    run_result py = shim({"python3", "-c", script, f});
    EXPECT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out, "write -1 EFAULT b'0123456789'\n"
                      "write null -1 EFAULT b'0123456789'\n"
                      "pwrite -1 EFAULT b'0123456789'\n"
                      "writev -1 EFAULT b'0123456789'\n"
                      "setxattr -1 EFAULT b'0123456789'\n"
                      "4 b'012abcd789'\n");
}

/* The descriptor calls on a remote descriptor answer as on a local file:
 * a bad target number or flag is refused, and the close-on-exec ioctls
 * set the flag. */
TEST_F(KernelHostProcess, DescriptorCallsOnARemoteFileAnswerAsOnALocalOne)
{
    if (access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "needs python3";
    const std::string script =
        "import ctypes, errno, fcntl, os, sys\n"
        "libc = ctypes.CDLL(None, use_errno=True)\n"
        "fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o644)\n"
        "def c(name, rc):\n"
        "    print(name, rc, errno.errorcode.get(ctypes.get_errno()) if rc < 0 else '')\n"
        "    ctypes.set_errno(0)\n"
        "c('dup2 -1', libc.dup2(fd, -1))\n"
        "c('dup3 -1', libc.dup3(fd, -1, 0))\n"
        "c('dup3 flag', libc.dup3(fd, 50, 1))\n"
        "c('fcntl 50', libc.fcntl(50, fcntl.F_GETFD))\n"
        "c('FIONCLEX', libc.ioctl(fd, 0x5450))\n"
        "c('getfd', libc.fcntl(fd, fcntl.F_GETFD))\n"
        "c('FIOCLEX', libc.ioctl(fd, 0x5451))\n"
        "c('getfd', libc.fcntl(fd, fcntl.F_GETFD))\n";
    std::vector<std::string> outs;
    for (const std::string &f : {tmp.file("local_fd"), std::string(ref_mount) + "/remote_fd"}) {
        run_result py = shim({"python3", "-c", script, f});
        EXPECT_EQ(py.status, 0) << py.err;
        outs.push_back(py.out);
    }
    EXPECT_EQ(outs[0], "dup2 -1 -1 EBADF\ndup3 -1 -1 EBADF\ndup3 flag -1 EINVAL\nfcntl 50 -1 EBADF\n"
                       "FIONCLEX 0 \ngetfd 0 \nFIOCLEX 0 \ngetfd 1 \n");
    EXPECT_EQ(outs[1], outs[0]);
}

/* Reads and writes whose buffers the kernel refuses before it moves a
 * byte: a vector count below 0 or past IOV_MAX, a length that is negative
 * as a ssize_t, or a buffer past the end of the address space. Each
 * answers as on a local file and leaves the file and its position as they
 * were; the caller's vectors past the count it gave are never read. */
TEST_F(KernelHostProcess, ReadsAndWritesTheKernelRefusesAnswerAsOnALocalFile)
{
    if (access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "needs python3";
    const std::string script =
        std::string(ten_byte_file_script) +
        "buf = ctypes.create_string_buffer(16)\n"
        "two = (iov * 2)(iov(ctypes.addressof(buf), 4), iov(ctypes.addressof(buf), 4))\n"
        "neg = (iov * 1)(iov(ctypes.addressof(buf), 1 << 63))\n"
        "huge = ctypes.c_size_t(1 << 62)\n"
        "at = ctypes.c_long(2)\n"
        "rows = [('readv -1', lambda: libc.readv(fd, two, -1)),\n"
        "        ('readv 1025', lambda: libc.readv(fd, two, 1025)),\n"
        "        ('writev 1025', lambda: libc.writev(fd, two, 1025)),\n"
        "        ('preadv -1', lambda: libc.preadv(fd, two, -1, at)),\n"
        "        ('pwritev 1025', lambda: libc.pwritev(fd, two, 1025, at)),\n"
        "        ('readv negative', lambda: libc.readv(fd, neg, 1)),\n"
        "        ('writev negative', lambda: libc.writev(fd, neg, 1)),\n"
        "        ('read huge', lambda: libc.read(fd, buf, huge)),\n"
        "        ('pread huge', lambda: libc.pread(fd, buf, huge, at)),\n"
        "        ('write huge', lambda: libc.write(fd, buf, huge)),\n"
        "        ('pwrite huge', lambda: libc.pwrite(fd, buf, huge, at)),\n"
        "        ('readv 0', lambda: libc.readv(fd, two, 0))]\n"
        "libc.lseek.restype = ctypes.c_long\n"
        "for name, call in rows:\n"
        "    libc.lseek(fd, 3, 0)\n"
        "    ctypes.memset(buf, 0, 16)\n"
        "    ctypes.set_errno(0)\n"
        "    rc = call()\n"
        "    print(name, rc, errno.errorcode.get(ctypes.get_errno()) if rc < 0 else '', buf.raw[:4],\n"
        "          libc.lseek(fd, 0, 1), os.pread(fd, 12, 0))\n";
    std::vector<std::string> outs;
    for (const std::string &f : {tmp.file("local_rw"), std::string(ref_mount) + "/remote_rw"}) {
        run_result py = shim({"python3", "-c", script, f});
        EXPECT_EQ(py.status, 0) << py.err;
        outs.push_back(py.out);
    }
    std::string expected;
    for (const char *row : {"readv -1 -1 EINVAL", "readv 1025 -1 EINVAL", "writev 1025 -1 EINVAL",
                            "preadv -1 -1 EINVAL", "pwritev 1025 -1 EINVAL", "readv negative -1 EINVAL",
                            "writev negative -1 EINVAL", "read huge -1 EFAULT", "pread huge -1 EFAULT",
                            "write huge -1 EFAULT", "pwrite huge -1 EFAULT", "readv 0 0 "})
        expected += std::string(row) + " b'\\x00\\x00\\x00\\x00' 3 b'0123456789'\n";
    EXPECT_EQ(outs[0], expected);
    EXPECT_EQ(outs[1], outs[0]);
}

/* A check this kernel makes that a newer host's does not: a vector whose
 * later buffer runs past the end of the address space is EFAULT before
 * its first buffer is read into or written from. */
TEST_F(KernelHostProcess, AVectorWithABufferPastTheAddressSpaceMovesNothing)
{
    if (access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "needs python3";
    const std::string f = std::string(ref_mount) + "/vectors";
    const std::string script =
        std::string(ten_byte_file_script) +
        "buf = ctypes.create_string_buffer(16)\n"
        "a = ctypes.addressof(buf)\n"
        "v = (iov * 2)(iov(a, 4), iov(a, 1 << 62))\n"
        "for call, args in (('readv', ()), ('writev', ()), ('preadv', (ctypes.c_long(0),))):\n"
        "    os.lseek(fd, 3, 0)\n"
        "    rc = getattr(libc, call)(fd, v, 2, *args)\n"
        "    print(call, rc, errno.errorcode.get(ctypes.get_errno()), buf.raw[:4],\n"
        "          os.lseek(fd, 0, 1), os.pread(fd, 12, 0))\n";
    run_result py = shim({"python3", "-c", script, f});
    EXPECT_EQ(py.status, 0) << py.err;
    std::string expected;
    for (const char *call : {"readv", "writev", "preadv"})
        expected += std::string(call) + " -1 EFAULT b'\\x00\\x00\\x00\\x00' 3 b'0123456789'\n";
    EXPECT_EQ(py.out, expected);
}

/* The reference volume's files end at 4 GiB, as a disk file system's
 * end at its largest file size: a size or a write past that is EFBIG,
 * the file stays as it was and the host goes on serving. */
TEST_F(KernelHostProcess, ASizePastTheReferenceVolumesLargestFileIsEFBIG)
{
    if (access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "needs python3";
    const std::string f = std::string(ref_mount) + "/large";
    const std::string script =
        std::string(ten_byte_file_script) +
        "def c(name, call):\n"
        "    try:\n"
        "        print(name, call())\n"
        "    except OSError as e:\n"
        "        print(name, errno.errorcode[e.errno])\n"
        "    print(' ', os.fstat(fd).st_size, os.pread(fd, 12, 0))\n"
        "c('truncate 1<<62', lambda: os.ftruncate(fd, 1 << 62))\n"
        "c('truncate 4G+1', lambda: os.truncate(f, (1 << 32) + 1))\n"
        "c('pwrite 1<<62', lambda: os.pwrite(fd, b'x', 1 << 62))\n"
        "c('pwrite 4G', lambda: os.pwrite(fd, b'x', 1 << 32))\n"
        "c('seek 4G+1', lambda: os.lseek(fd, (1 << 32) + 1, 0))\n"
        "c('seek 4G', lambda: os.lseek(fd, 1 << 32, 0))\n"
        "c('write 4G', lambda: os.write(fd, b'x'))\n"
        "c('truncate 1M', lambda: os.ftruncate(fd, 1 << 20))\n"
        "c('pwrite 1M', lambda: os.pwrite(fd, b'end', (1 << 20) - 3))\n";
    run_result py = shim({"python3", "-c", script, f});
    EXPECT_EQ(py.status, 0) << py.err;
    const std::string same = "  10 b'0123456789'\n";
    EXPECT_EQ(py.out, "truncate 1<<62 EFBIG\n" + same + "truncate 4G+1 EFBIG\n" + same + "pwrite 1<<62 EFBIG\n" +
                          same + "pwrite 4G EFBIG\n" + same + "seek 4G+1 EINVAL\n" + same + "seek 4G 4294967296\n" + same +
                          "write 4G EFBIG\n" + same + "truncate 1M None\n" +
                          "  1048576 b'0123456789\\x00\\x00'\n" + "pwrite 1M 3\n" +
                          "  1048576 b'0123456789\\x00\\x00'\n");
    run_result still = shim({"tail", "-c", "3", f});
    EXPECT_EQ(still.out, "end");
}

TEST_F(KernelHostProcess, AProcessIsItsOwnUidAndMeetsEACCES)
{
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to run a process under another uid";
    std::string d = std::string(ref_mount) + "/creds";
    ASSERT_EQ(shim({"mkdir", "-m", "0777", d}).status, 0);
    ASSERT_EQ(shim({"mkdir", "-m", "0700", d + "/private"}).status, 0);
    write_file(tmp.file("secret"), "root only\n");
    ASSERT_EQ(shim({"cp", tmp.file("secret"), d + "/private/secret"}).status, 0);
    std::vector<std::string> as_nobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    auto nobody = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin(), as_nobody.begin(), as_nobody.end());
        return shim(argv);
    };
    run_result made = nobody({"mkdir", d + "/mine"});
    ASSERT_EQ(made.status, 0) << made.err;
    run_result owner = shim({"stat", "-c", "%u %g", d + "/mine"});
    EXPECT_EQ(owner.out, "65534 65534\n");
    run_result refused = nobody({"cat", d + "/private/secret"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "cat: " + d + "/private/secret: Permission denied\n");
    run_result listing = nobody({"ls", d + "/private"});
    EXPECT_EQ(listing.status, 2);
    EXPECT_NE(listing.err.find("Permission denied"), std::string::npos) << listing.err;
    run_result root = shim({"cat", d + "/private/secret"});
    EXPECT_EQ(root.out, "root only\n");
}

TEST_F(KernelHostProcess, AClientKilledMidCallLeavesTheHostServingAndItsTaskReleased)
{
    write_file(tmp.file("f"), "still here\n");
    ASSERT_EQ(shim({"cp", tmp.file("f"), std::string(ref_mount) + "/f"}).status, 0);
    orv_gw_stats before = settled();
    /* A process killed while it holds a descriptor of the host. */
    run_result killed = shim({"sh", "-c", std::string("exec 3<") + ref_mount + "/f; kill -9 $$"});
    EXPECT_EQ(killed.status, 128 + SIGKILL);
    /* And one gone while the host waits for its memory. */
    {
        gw_client c(gw_client::connect_to(host.socket));
        ASSERT_GE(c.hello(), 0);
        static const char path[] = "/orv_ref/f";
        int64_t fd = c.call(ORV_GW_OPEN, {(int64_t)(uintptr_t)path, O_RDONLY, 0},
                            {{(uint64_t)(uintptr_t)path, sizeof(path), ORV_GW_SEG_IN}});
        ASSERT_GE(fd, 0);
        char buf[16];
        c.drop_on_memory = true;
        EXPECT_EQ(c.call(ORV_GW_READ, {fd, (int64_t)(uintptr_t)buf, sizeof(buf)}), INT64_MIN);
    }
    orv_gw_stats after = settled();
    EXPECT_EQ(after.connections, 1u); /* the query itself */
    EXPECT_GE(after.tasks_released, before.tasks_released + 2); /* the killed, the dropped */
    EXPECT_EQ(after.open_files, 0u);
    run_result still = shim({"cat", std::string(ref_mount) + "/f"});
    EXPECT_EQ(still.out, "still here\n");
}

TEST_F(KernelHostProcess, GarbageFromAClientGetsItsErrorsAndTheOthersAreServed)
{
    gw_client other(gw_client::connect_to(host.socket));
    ASSERT_GE(other.hello(), 0);
    {
        gw_client bad(gw_client::connect_to(host.socket));
        EXPECT_EQ(bad.raw({4, 77, 0}, {1, 2, 3, 4}), -EPROTO);
        EXPECT_EQ(bad.raw({5, ORV_GW_CALL, ORV_GW_OPEN}, {9, 9, 9, 9, 9}), -EINVAL);
        EXPECT_EQ(bad.call(ORV_GW_CLOSE, {3}), -EBADF);
        EXPECT_EQ(bad.raw({0xffffffffu, ORV_GW_CALL, 0}, {}), -EMSGSIZE);
        EXPECT_EQ(bad.read_reply({}), INT64_MIN);
    }
    orv_gw_stats st;
    ASSERT_TRUE(other.stats(&st));
    EXPECT_GE(st.bad_requests, 3u);
    run_result ok = shim({"ls", "/orv_ref"});
    EXPECT_EQ(ok.status, 0) << ok.err;
}

TEST(KernelHostProgram, RefusesABadCommandLine)
{
    for (std::vector<std::string> argv : {std::vector<std::string>{}, {"--socket"}, {"--bogus", "x"}}) {
        argv.insert(argv.begin(), orv_kernel_host_program());
        run_result r = run_shimmed(argv, "", "");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("usage: orv_kernel_host --socket PATH [--ref-mount DIR]"), std::string::npos) << r.err;
    }
}

} // namespace
