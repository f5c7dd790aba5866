/* The kernel host in process: its request decoder, and one connection
 * served on a socket pair with this test as the process (its memory the
 * task's user memory), including malformed requests, descriptors the
 * task does not hold, a process that goes away mid-call and credentials
 * asked for by the wrong process; the parse of a thread's credentials. */
#include <fcntl.h>
#include <string.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "sim/kernel/host/orv_kernel_host.h"
#include "sim/kernel/host/orv_kernel_host_io.h"
#include "tests/sim/kernel/host/orv_kernel_host_test_util.h"

namespace {

/* A CALL body: nsegs in the head, the segment records each followed by
 * its IN bytes, then adjust bytes more (or fewer). */
std::vector<uint8_t> call_body(uint32_t nsegs, const std::vector<orv_gw_seg> &segs, int adjust = 0)
{
    orv_gw_call_head head = {};
    head.nsegs = nsegs;
    std::vector<uint8_t> b((uint8_t *)&head, (uint8_t *)&head + sizeof(head));
    for (const auto &s : segs) {
        b.insert(b.end(), (const uint8_t *)&s, (const uint8_t *)&s + sizeof(s));
        if (s.flags & ORV_GW_SEG_IN)
            b.resize(b.size() + s.len, 'x');
    }
    b.resize(b.size() + adjust, 'y');
    return b;
}

TEST(KernelHostDecode, RefusesEveryMalformedCall)
{
    const uint32_t in = ORV_GW_SEG_IN, out = ORV_GW_SEG_OUT;
    const struct {
        const char *what;
        uint16_t call;
        std::vector<uint8_t> body;
        long want;
    } rows[] = {
        {"no segment", ORV_GW_CLOSE, call_body(0, {}), 0},
        {"an IN and an OUT segment", ORV_GW_WRITE, call_body(2, {{0x1000, 4, in}, {0x2000, 8, out}}), 0},
        {"an unknown call", ORV_GW_NCALLS, call_body(0, {}), -ENOSYS},
        {"a short head", ORV_GW_OPEN, std::vector<uint8_t>(sizeof(orv_gw_call_head) - 1), -EINVAL},
        {"more segments than allowed", ORV_GW_OPEN, call_body(ORV_GW_MAX_SEGS + 1, {}), -EINVAL},
        {"a segment record cut", ORV_GW_OPEN, call_body(1, {}, 4), -EINVAL},
        {"IN bytes missing", ORV_GW_OPEN, call_body(1, {{0x1000, 8, in}}, -1), -EINVAL},
        {"bytes after the last segment", ORV_GW_OPEN, call_body(1, {{0x1000, 8, in}}, 1), -EINVAL},
        {"a segment of no flags", ORV_GW_OPEN, call_body(1, {{0x1000, 8, 0}}), -EINVAL},
        {"a segment of unknown flags", ORV_GW_OPEN, call_body(1, {{0x1000, 8, 4 | in}}), -EINVAL},
        {"a segment longer than a transfer", ORV_GW_READ, call_body(1, {{0x1000, ORV_GW_MAX_IO + 1, out}}),
         -EINVAL},
        {"a wrapping segment", ORV_GW_READ, call_body(1, {{~0ull - 3, 8, out}}), -EINVAL},
        {"overlapping segments", ORV_GW_READ, call_body(2, {{0x1000, 8, out}, {0x1004, 8, out}}), -EINVAL},
        {"OUT segments beyond a reply", ORV_GW_READ,
         call_body(3, {{0x100000, ORV_GW_MAX_IO, out}, {0x300000, ORV_GW_MAX_IO, out}, {0x500000, 16, out}}),
         -EINVAL},
    };
    for (const auto &r : rows) {
        orv_kernel_host_call c;
        EXPECT_EQ(orv_kernel_host_decode(r.call, r.body.data(), r.body.size(), &c), r.want) << r.what;
    }
    /* Every cut of a good request is refused. */
    std::vector<uint8_t> good = call_body(2, {{0x1000, 4, in}, {0x2000, 8, out}});
    for (size_t n = 0; n < good.size(); n++) {
        orv_kernel_host_call c;
        EXPECT_EQ(orv_kernel_host_decode(ORV_GW_WRITE, good.data(), n, &c), -EINVAL) << n;
    }
}

/* A thread's credentials as /proc shows them: the four ids of each line,
 * any number of groups (the first 64 kept); a line missing, repeated or
 * with anything but numbers is refused. */
TEST(KernelHostCreds, ParsesTheKernelsStatusLines)
{
    std::string many = "Groups:\t";
    std::vector<unsigned> first64;
    for (unsigned i = 0; i < 70; i++) {
        many += std::to_string(100 + i) + " ";
        if (i < ORV_KERNEL_HOST_NGROUPS)
            first64.push_back(100 + i);
    }
    const struct {
        const char *what;
        std::string text;
        bool ok;
        std::vector<unsigned> ids; /* uid euid suid fsuid gid egid sgid fsgid */
        std::vector<unsigned> groups;
    } rows[] = {
        {"a dropped process",
         "Name:\tpython3\nUid:\t5000\t5000\t5000\t5000\nGid:\t5000\t5000\t5000\t5000\n"
         "FDSize:\t64\nGroups:\t5001 5002 \nNStgid:\t7\n",
         true, {5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000}, {5001, 5002}},
        {"each id its own, no groups, no newline at the end", "Uid:\t0\t1000\t0\t7\nGroups:\t \nGid:\t1\t2\t3\t4",
         true, {0, 1000, 0, 7, 1, 2, 3, 4}, {}},
        {"70 groups", "Uid:\t1\t1\t1\t1\nGid:\t1\t1\t1\t1\n" + many + "\n", true, {1, 1, 1, 1, 1, 1, 1, 1},
         first64},
        {"no groups line", "Uid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\n", false, {}, {}},
        {"three uids", "Uid:\t0\t0\t0\nGid:\t0\t0\t0\t0\nGroups:\t\n", false, {}, {}},
        {"five gids", "Uid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\t0\nGroups:\t\n", false, {}, {}},
        {"a uid twice", "Uid:\t0\t0\t0\t0\nUid:\t5\t5\t5\t5\nGid:\t0\t0\t0\t0\nGroups:\t\n", false, {}, {}},
        {"a sign", "Uid:\t-1\t0\t0\t0\nGid:\t0\t0\t0\t0\nGroups:\t\n", false, {}, {}},
        {"past 32 bits", "Uid:\t4294967296\t0\t0\t0\nGid:\t0\t0\t0\t0\nGroups:\t\n", false, {}, {}},
        {"a word among the groups", "Uid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\nGroups:\t1 x\n", false, {}, {}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        orv_kernel_host_creds c;
        ASSERT_EQ(orv_kernel_host_creds_parse(r.text.data(), r.text.size(), &c), r.ok);
        if (!r.ok)
            continue;
        EXPECT_EQ(std::vector<unsigned>({c.uid, c.euid, c.suid, c.fsuid, c.gid, c.egid, c.sgid, c.fsgid}), r.ids);
        EXPECT_EQ(std::vector<unsigned>(c.groups, c.groups + c.ngroups), r.groups);
    }
}

/* One connection of the host served on a thread, this test the process. */
class KernelHostConn : public ::testing::Test {
protected:
    std::thread server;
    gw_client *client = nullptr;
    orv_gw_stats before = {};

    void SetUp() override
    {
        orv_kernel_host_stats(&before);
        client = another_connection(&server);
        ASSERT_NE(client, nullptr);
        ASSERT_GE(client->hello(), 0);
    }
    /* A new connection of this process, served on *thread (no HELLO yet);
     * null when the socket pair could not be made. */
    static gw_client *another_connection(std::thread *thread)
    {
        int sv[2];
        orv_kernel_host_peer peer;
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0 || !orv_kernel_host_peer_of(sv[1], &peer))
            return nullptr;
        *thread = std::thread([fd = sv[1], peer] { orv_kernel_host_serve(fd, &peer); });
        return new gw_client(sv[0]);
    }
    /* Ends the connection and waits for the host to release the task. */
    orv_gw_stats end()
    {
        delete client;
        client = nullptr;
        if (server.joinable())
            server.join();
        orv_gw_stats now;
        orv_kernel_host_stats(&now);
        return now;
    }
    void TearDown() override
    {
        orv_gw_stats now = end();
        EXPECT_EQ(now.connections, before.connections);
        EXPECT_EQ(now.open_files, before.open_files);
    }
    int64_t open_path(const char *path, int flags, int mode = 0644)
    {
        return client->call(ORV_GW_OPEN, {(int64_t)(uintptr_t)path, flags, mode},
                            {{(uint64_t)(uintptr_t)path, (uint32_t)strlen(path) + 1, ORV_GW_SEG_IN}});
    }
    /* CREDS on connection fd naming thread tid, sent as the shim sends it
     * (the calling thread's effective ids as its credentials): the answer,
     * INT64_MIN when the connection broke. Nothing allocated: a forked
     * child sends it. */
    static int64_t creds_on(int fd, uint32_t tid)
    {
        orv_gw_hdr a;
        orv_gw_reply_head r;
        if (orv_gw_send_creds(fd, tid, geteuid(), getegid()) != 1 || !orv_gw_read_full(fd, &a, sizeof(a)) ||
            a.kind != ORV_GW_REPLY || a.len != sizeof(r) || !orv_gw_read_full(fd, &r, sizeof(r)))
            return INT64_MIN;
        return r.result;
    }
    int64_t creds(uint32_t tid) { return creds_on(client->fd, tid); }
    /* A write whose bytes go with the call. */
    int64_t write_sent(int64_t fd, const char *data, uint32_t n)
    {
        return client->call(ORV_GW_WRITE, {fd, (int64_t)(uintptr_t)data, n},
                            {{(uint64_t)(uintptr_t)data, n, ORV_GW_SEG_IN}});
    }
};

TEST_F(KernelHostConn, CallsCopyTheProcessMemoryWithAndWithoutSegments)
{
    static const char path[] = "/kernel_host_conn_file";
    int64_t fd = open_path(path, O_CREAT | O_RDWR | O_TRUNC);
    ASSERT_GE(fd, 0);
    char data[] = "bytes sent along";
    EXPECT_EQ(write_sent(fd, data, 16), 16);
    /* Not sent along: the host asks for it. */
    char asked[] = "bytes asked for!";
    EXPECT_EQ(client->call(ORV_GW_WRITE, {fd, (int64_t)(uintptr_t)asked, 16}), 16);
    char back[40] = {};
    EXPECT_EQ(client->call(ORV_GW_PREAD, {fd, (int64_t)(uintptr_t)back, sizeof(back), 0},
                           {{(uint64_t)(uintptr_t)back, sizeof(back), ORV_GW_SEG_OUT}}),
              32);
    EXPECT_EQ(std::string(back), "bytes sent alongbytes asked for!");
    /* Written to memory that was not declared: the host writes it back. */
    char undeclared[8] = {};
    EXPECT_EQ(client->call(ORV_GW_PREAD, {fd, (int64_t)(uintptr_t)undeclared, 5, 6}), 5);
    EXPECT_EQ(std::string(undeclared), "sent ");
    struct stat st = {};
    EXPECT_EQ(client->call(ORV_GW_FSTAT, {fd, (int64_t)(uintptr_t)&st},
                           {{(uint64_t)(uintptr_t)&st, sizeof(st), ORV_GW_SEG_OUT}}),
              0);
    EXPECT_EQ(st.st_size, 32);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    orv_gw_stats mid;
    ASSERT_TRUE(client->stats(&mid));
    EXPECT_EQ(mid.open_files, before.open_files + 1);
    /* A kernel address: beyond the task's address limit. */
    EXPECT_EQ(client->call(ORV_GW_READ, {fd, (int64_t)0xffff880000000000ll, 4}), -EFAULT);
    /* Leave no dirty file behind for the write-back tests of this process. */
    EXPECT_EQ(client->call(ORV_GW_FSYNC, {fd, 0}), 0);
    EXPECT_EQ(client->call(ORV_GW_UNLINK, {(int64_t)(uintptr_t)path},
                           {{(uint64_t)(uintptr_t)path, (uint32_t)sizeof(path), ORV_GW_SEG_IN}}),
              0);
}

TEST_F(KernelHostConn, MalformedRequestsAnswerTheirErrorAndTheConnectionGoesOn)
{
    const std::vector<uint8_t> none;
    orv_gw_hdr unknown_kind = {0, 99, 0};
    EXPECT_EQ(client->raw(unknown_kind, none), -EPROTO);
    orv_gw_hdr unknown_call = {(uint32_t)sizeof(orv_gw_call_head), ORV_GW_CALL, 999};
    EXPECT_EQ(client->raw(unknown_call, std::vector<uint8_t>(sizeof(orv_gw_call_head))), -ENOSYS);
    orv_gw_hdr short_call = {3, ORV_GW_CALL, ORV_GW_OPEN};
    EXPECT_EQ(client->raw(short_call, {1, 2, 3}), -EINVAL);
    orv_gw_hdr bad_hello = {2, ORV_GW_HELLO, 0};
    EXPECT_EQ(client->raw(bad_hello, {1, 2}), -EPROTO);
    orv_gw_hdr bad_interrupt = {1, ORV_GW_INTERRUPT, 0};
    EXPECT_EQ(client->raw(bad_interrupt, {1}), -EPROTO);
    orv_gw_hdr bad_creds = {2, ORV_GW_CREDS, 0};
    EXPECT_EQ(client->raw(bad_creds, {1, 2}), -EPROTO);
    const std::vector<uint8_t> slot0(4, 0);
    /* Nothing of this process runs on another connection. */
    EXPECT_EQ(client->raw({4, ORV_GW_INTERRUPT, 0}, slot0), -ESRCH);
    EXPECT_EQ(client->raw({4, ORV_GW_JOIN, 0}, slot0), -EPROTO) << "slot 0 is the process's own";
    /* Descriptors this task does not hold. */
    for (int64_t fd : {57ll, -1ll, 100000ll})
        EXPECT_EQ(client->call(ORV_GW_CLOSE, {fd}), -EBADF) << fd;
    char buf[4];
    EXPECT_EQ(client->call(ORV_GW_READ, {3, (int64_t)(uintptr_t)buf, 4}), -EBADF);
    orv_gw_stats st;
    ASSERT_TRUE(client->stats(&st));
    EXPECT_EQ(st.bad_requests, before.bad_requests + 6);
    EXPECT_GE(open_path("/dev", O_RDONLY | O_DIRECTORY), 0);
}

/* FORK keeps a copy of the task's table for a child, which another
 * connection takes once with ADOPT: the same descriptor, the same open
 * file (its position moved by either). A copy nobody takes goes with the
 * parent's connection. */
TEST_F(KernelHostConn, AForkedTableIsTakenOnceByAnotherConnection)
{
    static const char path[] = "/kernel_host_conn_forked";
    int64_t fd = open_path(path, O_CREAT | O_RDWR | O_TRUNC);
    ASSERT_GE(fd, 0);
    char data[] = "0123456789";
    ASSERT_EQ(write_sent(fd, data, 10), 10);
    ASSERT_EQ(client->call(ORV_GW_LSEEK, {fd, 2, SEEK_SET}), 2);
    const std::vector<uint8_t> none;
    const int64_t token = client->raw({0, ORV_GW_FORK, 0}, none);
    ASSERT_GT(token, 0);
    const int64_t unclaimed = client->raw({0, ORV_GW_FORK, 0}, none);
    ASSERT_GT(unclaimed, token);

    std::thread child_server;
    auto *child = another_connection(&child_server);
    ASSERT_NE(child, nullptr);
    ASSERT_GE(child->hello(), 0);
    std::vector<uint8_t> body(sizeof(uint64_t));
    memcpy(body.data(), &token, sizeof(uint64_t));
    EXPECT_EQ(child->raw({(uint32_t)body.size(), ORV_GW_ADOPT, 0}, body), 0);
    EXPECT_EQ(child->raw({(uint32_t)body.size(), ORV_GW_ADOPT, 0}, body), -ESRCH) << "taken once";
    char back[4] = {};
    EXPECT_EQ(child->call(ORV_GW_READ, {fd, (int64_t)(uintptr_t)back, 3},
                          {{(uint64_t)(uintptr_t)back, 3, ORV_GW_SEG_OUT}}),
              3);
    EXPECT_EQ(std::string(back), "234") << "the parent's position";
    EXPECT_EQ(client->call(ORV_GW_LSEEK, {fd, 0, SEEK_CUR}), 5) << "moved for the parent too";
    EXPECT_EQ(child->call(ORV_GW_CLOSE, {fd}), 0);
    delete child;
    child_server.join();
    EXPECT_EQ(client->call(ORV_GW_CLOSE, {fd}), 0);
    EXPECT_EQ(client->call(ORV_GW_UNLINK, {(int64_t)(uintptr_t)path},
                           {{(uint64_t)(uintptr_t)path, (uint32_t)sizeof(path), ORV_GW_SEG_IN}}),
              0);
    /* The copy nobody took goes with the parent's connection: its token
     * is refused after it. */
    memcpy(body.data(), &unclaimed, sizeof(uint64_t));
    end();
    client = another_connection(&server);
    ASSERT_NE(client, nullptr);
    ASSERT_GE(client->hello(), 0);
    EXPECT_EQ(client->raw({(uint32_t)body.size(), ORV_GW_ADOPT, 0}, body), -ESRCH);
}

/* JOIN makes a connection of the same process share the task's table of
 * its process's connection (the calls of another thread): the same
 * descriptors, opened by either; its end closes none of them. */
TEST_F(KernelHostConn, AJoinedConnectionSharesItsProcesssDescriptors)
{
    static const char path[] = "/kernel_host_conn_joined";
    int64_t fd = open_path(path, O_CREAT | O_RDWR | O_TRUNC);
    ASSERT_GE(fd, 0);
    char data[] = "0123456789";
    ASSERT_EQ(write_sent(fd, data, 10), 10);
    std::thread thread_server;
    auto *joined = another_connection(&thread_server);
    ASSERT_NE(joined, nullptr);
    const std::vector<uint8_t> slot1 = {1, 0, 0, 0};
    EXPECT_EQ(joined->raw({4, ORV_GW_JOIN, 0}, slot1), 0);
    EXPECT_EQ(joined->raw({4, ORV_GW_JOIN, 0}, slot1), -EPROTO) << "joined once";
    char back[4] = {};
    EXPECT_EQ(joined->call(ORV_GW_PREAD, {fd, (int64_t)(uintptr_t)back, 3, 4},
                           {{(uint64_t)(uintptr_t)back, 3, ORV_GW_SEG_OUT}}),
              3);
    EXPECT_EQ(std::string(back), "456");
    static const char other[] = "/kernel_host_conn_joined_2";
    const int64_t fd2 = joined->call(ORV_GW_OPEN, {(int64_t)(uintptr_t)other, O_CREAT | O_RDWR, 0644},
                                     {{(uint64_t)(uintptr_t)other, (uint32_t)sizeof(other), ORV_GW_SEG_IN}});
    ASSERT_GE(fd2, 0);
    delete joined;
    thread_server.join();
    EXPECT_EQ(client->call(ORV_GW_CLOSE, {fd2}), 0) << "opened by the joined connection, kept after it";
    EXPECT_EQ(client->call(ORV_GW_CLOSE, {fd}), 0);
    for (const char *name : {path, other})
        EXPECT_EQ(client->call(ORV_GW_UNLINK, {(int64_t)(uintptr_t)name},
                               {{(uint64_t)(uintptr_t)name, (uint32_t)strlen(name) + 1, ORV_GW_SEG_IN}}),
                  0);
}

/* CREDS makes the task's credentials those the kernel shows for the
 * thread named, here one whose own file-system ids are another user's
 * (Linux keeps them per thread), and again root's once it has them
 * back. */
TEST_F(KernelHostConn, CredsGiveTheTaskTheNamedThreadsCredentials)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to take another user's file-system ids";
    static const char path[] = "/kernel_host_conn_creds";
    int64_t fd = open_path(path, O_CREAT | O_RDWR | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(client->call(ORV_GW_CLOSE, {fd}), 0);
    int64_t as_other = 0, told_back = 0, as_root = -1;
    std::thread own([&] {
        setfsgid(5000);
        setfsuid(5000);
        const uint32_t tid = (uint32_t)gettid();
        if (creds(tid) != 0)
            return;
        as_other = open_path(path, O_RDONLY);
        setfsuid(0);
        setfsgid(0);
        told_back = creds(tid);
        as_root = open_path(path, O_RDONLY);
    });
    own.join();
    EXPECT_EQ(as_other, -EACCES);
    EXPECT_EQ(told_back, 0);
    ASSERT_GE(as_root, 0);
    EXPECT_EQ(client->call(ORV_GW_CLOSE, {as_root}), 0);
    EXPECT_EQ(client->call(ORV_GW_UNLINK, {(int64_t)(uintptr_t)path},
                           {{(uint64_t)(uintptr_t)path, (uint32_t)sizeof(path), ORV_GW_SEG_IN}}),
              0);
}

/* A thread whose effective uid is another user's (its own, by the system
 * call: the C library's would change every thread's) gives the task its
 * credentials; naming another thread, whose effective ids are not those
 * it sent, changes nothing (as when they changed since the send: an exec
 * of a set-id program), and the connection goes on. */
TEST_F(KernelHostConn, CredsOfAThreadWhoseIdsAreNotThoseSentChangeNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to take another user's ids";
    static const char path[] = "/kernel_host_conn_creds_sent";
    int64_t fd = open_path(path, O_CREAT | O_RDWR | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(client->call(ORV_GW_CLOSE, {fd}), 0);
    const uint32_t root_thread = (uint32_t)gettid();
    int64_t own = INT64_MIN, other = INT64_MIN, after_own = 0, after_other = 0;
    std::thread dropped([&] {
        if (syscall(SYS_setresuid, -1, 5000, -1) != 0)
            return;
        own = creds((uint32_t)gettid());
        after_own = open_path(path, O_RDONLY);
        other = creds(root_thread);
        after_other = open_path(path, O_RDONLY);
        (void)syscall(SYS_setresuid, -1, 0, -1);
    });
    dropped.join();
    EXPECT_EQ(own, 0);
    EXPECT_EQ(after_own, -EACCES);
    EXPECT_EQ(other, -EAGAIN);
    EXPECT_EQ(after_other, -EACCES) << "the task keeps the dropped thread's";
    EXPECT_EQ(creds(root_thread), 0);
    EXPECT_EQ(client->call(ORV_GW_UNLINK, {(int64_t)(uintptr_t)path},
                           {{(uint64_t)(uintptr_t)path, (uint32_t)sizeof(path), ORV_GW_SEG_IN}}),
              0);
}

/* The host takes credentials only from the process that connected, for
 * one of its threads: CREDS naming a thread of another process, or sent
 * by a child that holds the connection (it could name its parent, after
 * an exec of a set-id program, say), is refused and ends the connection. */
TEST_F(KernelHostConn, CredsFromAnotherProcessOrForAnotherThreadEndTheConnection)
{
    const struct {
        const char *what;
        bool by_child; /* naming this process's main thread; else init */
    } rows[] = {{"this process, naming init", false}, {"a child holding the connection", true}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        int64_t answer = INT64_MIN;
        if (!r.by_child) {
            answer = creds(1);
        } else {
            const uint32_t parent = (uint32_t)getpid();
            const int fd = client->fd;
            const pid_t child = fork();
            if (child == 0)
                _exit(creds_on(fd, parent) == -ESRCH ? 0 : 1);
            int st = -1;
            ASSERT_EQ(waitpid(child, &st, 0), child);
            answer = WIFEXITED(st) && WEXITSTATUS(st) == 0 ? -ESRCH : INT64_MIN;
        }
        ASSERT_EQ(answer, -ESRCH);
        EXPECT_EQ(client->read_reply({}), INT64_MIN) << "the end follows";
        orv_gw_stats now = end();
        EXPECT_EQ(now.tasks_released, before.tasks_released + 1);
        orv_kernel_host_stats(&before);
        client = another_connection(&server);
        ASSERT_NE(client, nullptr);
        ASSERT_GE(client->hello(), 0);
    }
}

TEST_F(KernelHostConn, AnOversizedRequestIsAnsweredAndEndsTheConnection)
{
    int64_t fd = open_path("/dev", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    orv_gw_hdr huge = {ORV_GW_MAX_BODY + 1, ORV_GW_CALL, ORV_GW_WRITE};
    EXPECT_EQ(client->raw(huge, {}), -EMSGSIZE);
    EXPECT_EQ(client->read_reply({}), INT64_MIN); /* the end follows */
    orv_gw_stats now = end();
    EXPECT_EQ(now.tasks_released, before.tasks_released + 1);
}

TEST_F(KernelHostConn, AProcessGoneMidCallLeavesItsTaskReleased)
{
    static const char path[] = "/kernel_host_conn_gone";
    int64_t fd = open_path(path, O_CREAT | O_WRONLY);
    ASSERT_GE(fd, 0);
    orv_gw_stats mid;
    ASSERT_TRUE(client->stats(&mid));
    EXPECT_EQ(mid.open_files, before.open_files + 1);
    char data[16] = "never read";
    client->drop_on_memory = true;
    EXPECT_EQ(client->call(ORV_GW_WRITE, {fd, (int64_t)(uintptr_t)data, 10}), INT64_MIN);
    EXPECT_TRUE(client->dropped);
    orv_gw_stats now = end();
    EXPECT_EQ(now.tasks_released, before.tasks_released + 1);
    EXPECT_EQ(now.open_files, before.open_files);
}

} // namespace
