/*
 * Speaks the gateway protocol to a kernel host and runs the processes around it. A client packs a
 * call with its input bytes into one message, then serves the host's memory questions from its own
 * address space until the reply arrives. The host program is forked with pipes on its standard
 * input and output, read up to a ready line, then driven line by line until it is stopped and
 * reaped. Programs under test run with a rebuilt environment that can preload the shim, and their
 * output is collected until both pipes end.
 */
#include "tests/sim/kernel/host/orv_kernel_host_test_util.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/kernel/host/orv_kernel_host_io.h"

// POSIX leaves this declaration to the program; run_shimmed copies the entries it keeps from here.
extern char **environ;

gw_client::~gw_client()
{
    if (fd >= 0)
        close(fd);
}

int gw_client::connect_to(const std::string &path)
{
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof(sa.sun_path), "%s", path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, (struct sockaddr *)&sa, sizeof(sa)) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

int64_t gw_client::hello(uint32_t umask)
{
    orv_gw_hello h = {ORV_GW_VERSION, umask};
    std::vector<uint8_t> body((uint8_t *)&h, (uint8_t *)&h + sizeof(h));
    return raw({(uint32_t)body.size(), ORV_GW_HELLO, 0}, body);
}

// The header goes out as given: its len is not derived from body, so a caller can send a length
// that disagrees with the bytes. An empty body skips the second write.
int64_t gw_client::raw(const orv_gw_hdr &h, const std::vector<uint8_t> &body)
{
    if (!orv_gw_write_full(fd, &h, sizeof(h)) || (!body.empty() && !orv_gw_write_full(fd, body.data(), body.size())))
        return INT64_MIN;
    return read_reply({});
}

// The body is the head, then each segment's descriptor with an IN segment's bytes directly behind
// it. For an IN segment of 5 bytes and an OUT one of 100, that is head, descriptor, 5 bytes,
// descriptor. Missing arguments stay zero and those past the sixth are dropped.
int64_t gw_client::call(uint16_t no, std::vector<int64_t> args, std::vector<orv_gw_seg> segs)
{
    orv_gw_call_head head = {};
    for (size_t i = 0; i < args.size() && i < 6; i++)
        head.args[i] = args[i];
    head.nsegs = (uint32_t)segs.size();
    std::vector<uint8_t> body((uint8_t *)&head, (uint8_t *)&head + sizeof(head));
    for (const auto &s : segs) {
        body.insert(body.end(), (const uint8_t *)&s, (const uint8_t *)&s + sizeof(s));
        if (s.flags & ORV_GW_SEG_IN)
            body.insert(body.end(), (const uint8_t *)(uintptr_t)s.addr, (const uint8_t *)(uintptr_t)s.addr + s.len);
    }
    orv_gw_hdr h = {(uint32_t)body.size(), ORV_GW_CALL, no};
    if (!orv_gw_write_full(fd, &h, sizeof(h)) || !orv_gw_write_full(fd, body.data(), body.size()))
        return INT64_MIN;
    return read_reply(segs);
}

// One call may bring several memory questions before its reply, so each is answered and the loop
// reads again. segs must be the list the call was sent with, since the reply's output is matched
// to it by order.
int64_t gw_client::read_reply(const std::vector<orv_gw_seg> &segs)
{
    for (;;) {
        orv_gw_hdr h;
        if (!orv_gw_read_full(fd, &h, sizeof(h)))
            return INT64_MIN;
        std::vector<uint8_t> body(h.len);
        if (h.len != 0 && !orv_gw_read_full(fd, body.data(), h.len))
            return INT64_MIN;
        if (h.kind == ORV_GW_REPLY) {
            orv_gw_reply_head r;
            memcpy(&r, body.data(), sizeof(r));
            size_t at = sizeof(r);
            for (const auto &s : segs) {
                // With nouts at zero the caller's buffers stay untouched. Otherwise each OUT
                // segment takes the next block, a 32-bit length and that many bytes: blocks of 4
                // and 8 bytes move the offset by 8, then by 12.
                if (r.nouts == 0 || !(s.flags & ORV_GW_SEG_OUT))
                    continue;
                uint32_t w;
                memcpy(&w, body.data() + at, sizeof(w));
                memcpy((void *)(uintptr_t)s.addr, body.data() + at + sizeof(w), w);
                at += sizeof(w) + w;
            }
            return r.result;
        }
        if (drop_on_memory) {
            dropped = true;
            close(fd);
            // Keeps the destructor from closing a descriptor number that may have been reused by
            // then.
            fd = -1;
            return INT64_MIN;
        }
        orv_gw_mem m;
        memcpy(&m, body.data(), sizeof(m));
        orv_gw_mem_done d = {m.len, 0};
        // Directions are the host's: a read wants bytes out of this process, while a write has
        // brought them and is copied in before it is acknowledged. For 100 bytes, the answer's
        // length is sizeof(d) + 100 for a read and sizeof(d) for a write.
        bool data = h.kind == ORV_GW_MEM_READ;
        if (!data)
            memcpy((void *)(uintptr_t)m.addr, body.data() + sizeof(m), m.len);
        orv_gw_hdr a = {(uint32_t)(sizeof(d) + (data ? m.len : 0)),
                        (uint16_t)(data ? ORV_GW_MEM_DATA : ORV_GW_MEM_WROTE), 0};
        if (!orv_gw_write_full(fd, &a, sizeof(a)) || !orv_gw_write_full(fd, &d, sizeof(d)) ||
            (data && m.len != 0 && !orv_gw_write_full(fd, (const void *)(uintptr_t)m.addr, m.len)))
            return INT64_MIN;
    }
}

bool gw_client::stats(orv_gw_stats *out)
{
    // The address goes out both as the argument and as an OUT segment; the segment is what makes
    // read_reply store the counters there.
    return call(ORV_GW_STATS, {(int64_t)(uintptr_t)out},
                {{(uint64_t)(uintptr_t)out, (uint32_t)sizeof(*out), ORV_GW_SEG_OUT}}) == 0;
}

bool host_program::start(const std::string &dir, const std::string &ref_mount, std::string *why,
                         const std::vector<std::string> &more)
{
    socket = dir + "/gw.sock";
    stderr_path = dir + "/host.err";
    banner.clear();
    int in[2], out[2];
    // Close-on-exec keeps the host from inheriting the write end of its own standard input, which
    // would hide the end of input when stop closes it. The copies dup2 makes in the child do not
    // carry the flag.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        *why = "pipe";
        return false;
    }
    /* Made before the fork: the child of a threaded process only execs. */
    std::vector<const char *> argv = {orv_kernel_host_program(), "--socket", socket.c_str()};
    if (!ref_mount.empty()) {
        argv.push_back("--ref-mount");
        argv.push_back(ref_mount.c_str());
    }
    for (const std::string &m : more)
        argv.push_back(m.c_str());
    argv.push_back(nullptr);
    int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        if (err >= 0)
            dup2(err, 2);
        execv(argv[0], (char **)argv.data());
        _exit(127);
    }
    if (err >= 0)
        close(err);
    close(in[0]);
    // While this process held the write end, a host that died before getting ready would leave the
    // read below waiting forever.
    close(out[1]);
    stdin_fd = in[1];
    /* "ready" or the end of its output: no time is assumed. */
    std::string got;
    char c;
    for (;;) {
        // Read byte by byte so nothing after the ready line is consumed; say reads its answers
        // from the same pipe.
        ssize_t n = read(out[0], &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != 1)
            break;
        if (c != '\n') {
            got += c;
            continue;
        }
        if (got == "ready")
            break;
        banner.push_back(got);
        got.clear();
    }
    stdout_fd = out[0];
    if (got != "ready") {
        *why = "the host said '" + got + "'";
        return false;
    }
    return true;
}

std::string host_program::say(const std::string &line)
{
    const std::string out = line + "\n";
    if (write(stdin_fd, out.data(), out.size()) != (ssize_t)out.size())
        return "";
    std::string got;
    char c;
    for (;;) {
        const ssize_t n = read(stdout_fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // End of output also lands here, so a last line without its newline is returned as far as
        // it came.
        if (n != 1 || c == '\n')
            return got;
        got += c;
    }
}

int host_program::stop()
{
    if (pid < 0)
        return -1;
    close(stdin_fd);
    stdin_fd = -1;
    if (stdout_fd >= 0)
        close(stdout_fd);
    stdout_fd = -1;
    /* A stop that hangs fails the test that waits for it, not the run. */
    int st = 0;
    pid_t got = 0;
    // 12000 rounds of 10 ms make the two minutes.
    for (int waited_ms = 0; waited_ms < 120000; waited_ms += 10) {
        got = waitpid(pid, &st, WNOHANG);
        if (got != 0 && !(got < 0 && errno == EINTR))
            break;
        usleep(10000);
    }
    bool hung = got == 0;
    if (hung) {
        kill(pid, SIGKILL);
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
    }
    // Makes a second stop return at once and leaves the destructor nothing to kill.
    pid = -1;
    if (hung)
        return -2;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

host_program::~host_program()
{
    if (pid > 0) {
        // Killed first so that stop reaps it promptly instead of waiting for it to exit by itself.
        kill(pid, SIGKILL);
        stop();
    }
}

run_result run_shimmed(const std::vector<std::string> &argv, const std::string &socket, const std::string &prefix,
                       bool keep_out)
{
    run_result r;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return r;
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; e++) {
        // Inherited shim settings are dropped so that an empty socket really runs the program
        // without the shim, and the locale is pinned so that its messages do not vary with the
        // machine.
        if (strncmp(*e, "LD_PRELOAD=", 11) != 0 && strncmp(*e, "ORV_SHIM_", 9) != 0 && strncmp(*e, "LC_", 3) != 0 &&
            strncmp(*e, "LANG=", 5) != 0)
            env.push_back(*e);
    }
    env.push_back("LC_ALL=C");
    if (!socket.empty()) {
        env.push_back(std::string("LD_PRELOAD=") + orv_kernel_shim_library());
        env.push_back("ORV_SHIM_SOCKET=" + socket);
        env.push_back("ORV_SHIM_PREFIX=" + prefix);
    }
    /* Made before the fork: the child of a threaded process only execs. */
    std::vector<char *> a, e;
    for (const auto &s : argv)
        a.push_back((char *)s.c_str());
    a.push_back(nullptr);
    for (const auto &s : env)
        e.push_back((char *)s.c_str());
    e.push_back(nullptr);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(keep_out ? out[1] : null, 1);
        dup2(err[1], 2);
        dup2(null, 0);
        execvpe(a[0], a.data(), e.data());
        _exit(127);
    }
    close(null);
    // The pipes reach their end only when every write end is closed, this process's included. With
    // keep_out false nothing else holds this one for long, so r.out ends empty.
    close(out[1]);
    close(err[1]);
    // Both pipes are drained together: a child blocked on a full one would never finish the other.
    struct pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_ends = 2;
    while (open_ends > 0) {
        if (poll(p, 2, -1) < 0 && errno != EINTR)
            break;
        for (auto &q : p) {
            if (q.fd < 0 || q.revents == 0)
                continue;
            char buf[65536];
            ssize_t n = read(q.fd, buf, sizeof(buf));
            if (n > 0) {
                (q.fd == out[0] ? r.out : r.err).append(buf, (size_t)n);
            } else if (n == 0 || errno != EINTR) {
                close(q.fd);
                // poll ignores a negative descriptor, so the ended pipe stays quiet while the
                // other goes on.
                q.fd = -1;
                open_ends--;
            }
        }
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    // A program killed by SIGKILL (9) gives 137; one that could not be executed gives the child's
    // 127.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

const char *orv_kernel_shim_library(void) { return ORV_KERNEL_SHIM_LIBRARY; }
const char *orv_kernel_host_program(void) { return ORV_KERNEL_HOST_PROGRAM; }
