/*
 * One connection of the gateway: the stand-in task of a process, its
 * requests read and answered in turn, and the process's memory as the
 * task's user memory. The memory a call is known to copy came with the
 * request (IN segments) or goes back with the reply (OUT segments); the
 * rest is asked of the process while the call runs. A process that goes
 * away mid-call leaves its copies faulting, so the call ends with EFAULT
 * and the task is released like any other.
 */
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/kernel/host/orv_kernel_host.h"
#include "sim/kernel/host/orv_kernel_host_io.h"
/* Last: its kernel names (current, jiffies) are macros. */
#include "sim/kernel/orv_sim_kernel.h"

namespace {

std::atomic<uint64_t> connections, tasks_started, tasks_released, open_files, calls, bad_requests;

/* The descriptor tables kept for children about to be forked, by token;
 * each holds a reference on its files. */
struct forked_table {
    const void *parent; /* the connection that forked */
    std::vector<std::pair<unsigned, struct file *>> files;
};
std::mutex forked_lock;
std::map<uint64_t, forked_table> forked;
uint64_t next_token = 1;

/* Drops the tables kept for parent's children that no child took. */
void drop_forked(const void *parent)
{
    std::vector<struct file *> gone;
    {
        std::lock_guard<std::mutex> g(forked_lock);
        for (auto it = forked.begin(); it != forked.end();) {
            if (it->second.parent != parent) {
                ++it;
                continue;
            }
            for (auto &e : it->second.files)
                gone.push_back(e.second);
            it = forked.erase(it);
        }
    }
    for (struct file *f : gone)
        fput(f);
}

struct host_conn {
    int fd;
    bool broken = false;
    /* The /proc directory of the process that connected, or -1. */
    int proc_dir = -1;
    const orv_kernel_host_call *call = nullptr;
    /* The bytes of each OUT segment (IN ones' first) and how far they
     * were written. */
    std::vector<uint8_t> out[ORV_GW_MAX_SEGS];
    uint32_t written[ORV_GW_MAX_SEGS] = {};
    /* An OUT segment's bytes as the process holds them, asked for at
     * most once: 0 not yet, 1 in out[], 2 refused. */
    uint8_t fetched[ORV_GW_MAX_SEGS] = {};
    long fds_held = 0;
    /* Under calls_lock: the task, whether a call runs and whether its
     * process interrupted it. */
    int pid = 0;
    uint32_t slot = 0; /* 0: the process's connection; else joined to one */
    bool said_hello = false;
    struct task_struct *task = nullptr;
    bool in_call = false;
    unsigned long interrupted = 0; /* the signals sent to the call's task */
    uint64_t call_no = 0;
    std::chrono::steady_clock::time_point call_start;
};

/* The connections by their processes' pids, for INTERRUPT. */
std::mutex calls_lock;
std::multimap<int, host_conn *> by_pid;

/* Marks sig pending on the task of c's call (calls_lock held): any signal
 * ends an interruptible wait. */
void interrupt_locked(host_conn *c, int sig)
{
    c->interrupted |= sigmask(sig);
    send_sig(sig, c->task, 1);
}

/* INTERRUPT from process pid: the call in progress on its connection of
 * that slot ends its waits (the process handled its own signal; SIGINT
 * stands for it). 0, or -ESRCH when none runs. */
long interrupt_calls_of(int pid, uint32_t slot)
{
    std::lock_guard<std::mutex> g(calls_lock);
    long rc = -ESRCH;
    auto range = by_pid.equal_range(pid);
    for (auto it = range.first; it != range.second; ++it) {
        host_conn *c = it->second;
        if (c->slot != slot || !c->in_call || c->interrupted != 0)
            continue;
        interrupt_locked(c, SIGINT);
        rc = 0;
    }
    return rc;
}

/* JOIN: c's task shares the descriptors and creation mask of the task of
 * its process's connection (the latest one said HELLO on). */
long join_task(host_conn *c, uint32_t slot)
{
    std::lock_guard<std::mutex> g(calls_lock);
    if (slot == 0 || c->slot != 0 || c->task->files != nullptr)
        return -EPROTO;
    host_conn *own = nullptr;
    auto range = by_pid.equal_range(c->pid);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second != c && it->second->said_hello && it->second->slot == 0)
            own = it->second;
    }
    if (own == nullptr)
        return -ESRCH;
    orv_sim_share_files(own->task, c->task, true);
    delete c->task->fs; /* its own, made with the task */
    c->task->fs = own->task->fs;
    c->slot = slot;
    return 0;
}

void begin_call(host_conn *c)
{
    std::lock_guard<std::mutex> g(calls_lock);
    c->in_call = true;
    c->call_no++;
    c->call_start = std::chrono::steady_clock::now();
}

/* The end of a call: an interrupt's signal goes with it, and a call it
 * ended answers EINTR (the process's handler asked for no restart). */
long end_call(host_conn *c, long rc)
{
    std::lock_guard<std::mutex> g(calls_lock);
    c->in_call = false;
    if (c->interrupted == 0)
        return rc;
    spin_lock(&c->task->sighand->siglock);
    c->task->pending &= ~c->interrupted;
    recalc_sigpending();
    spin_unlock(&c->task->sighand->siglock);
    c->interrupted = 0;
    if (rc == -ERESTARTSYS || rc == -ERESTARTNOINTR || rc == -ERESTARTNOHAND || rc == -ERESTART_RESTARTBLOCK)
        rc = -EINTR;
    return rc;
}

bool send_msg(host_conn *c, uint16_t kind, const void *a, size_t alen, const void *b = nullptr, size_t blen = 0)
{
    orv_gw_hdr h = {(uint32_t)(alen + blen), kind, 0};
    std::vector<uint8_t> m((const uint8_t *)&h, (const uint8_t *)&h + sizeof(h));
    m.insert(m.end(), (const uint8_t *)a, (const uint8_t *)a + alen);
    if (blen != 0)
        m.insert(m.end(), (const uint8_t *)b, (const uint8_t *)b + blen);
    if (!orv_gw_write_full(c->fd, m.data(), m.size()))
        c->broken = true;
    return !c->broken;
}

/* The answer to a MEM_READ or MEM_WRITE: its count, the data (for a
 * read) into to. A connection that breaks or answers out of turn faults. */
uint32_t mem_answer(host_conn *c, uint16_t kind, void *to, uint32_t asked)
{
    orv_gw_hdr h;
    orv_gw_mem_done d;
    if (!orv_gw_read_full(c->fd, &h, sizeof(h)) || h.kind != kind || h.len < sizeof(d) ||
        !orv_gw_read_full(c->fd, &d, sizeof(d)) || d.count > asked ||
        h.len != sizeof(d) + (kind == ORV_GW_MEM_DATA ? d.count : 0)) {
        c->broken = true;
        return 0;
    }
    if (kind == ORV_GW_MEM_DATA && d.count != 0 && !orv_gw_read_full(c->fd, to, d.count)) {
        c->broken = true;
        return 0;
    }
    return d.count;
}

/* A segment's bytes: an empty segment's buffer (an empty vector's data)
 * may be null, which memcpy may not be given even for no bytes. */
void seg_copy(void *to, const void *from, size_t n)
{
    if (n != 0)
        memcpy(to, from, n);
}

unsigned long mem_read_remote(host_conn *c, void *to, unsigned long from, unsigned long n)
{
    unsigned long done = 0;
    while (done < n && !c->broken) {
        uint32_t piece = (uint32_t)std::min<unsigned long>(n - done, ORV_GW_MAX_IO);
        orv_gw_mem m = {from + done, piece, 0};
        if (!send_msg(c, ORV_GW_MEM_READ, &m, sizeof(m)))
            break;
        uint32_t got = mem_answer(c, ORV_GW_MEM_DATA, (char *)to + done, piece);
        done += got;
        if (got != piece)
            break;
    }
    return done;
}

/* A read of an OUT segment the call has not written yet (a read(2)'s
 * buffer whose pages are made present, a byte asked for each): the
 * whole segment is asked of the process once, in one round trip instead
 * of one a page, and keeps the process's bytes where the call writes
 * none. */
bool out_fetched(host_conn *c, uint32_t i)
{
    const orv_kernel_host_seg &s = c->call->segs[i];
    if (c->fetched[i] == 0 && c->written[i] == 0 && !c->broken)
        c->fetched[i] = mem_read_remote(c, c->out[i].data(), s.addr, s.len) == s.len ? 1 : 2;
    return c->fetched[i] == 1;
}

/* A copy of no bytes is done at once: it must not fetch an OUT segment
 * (a round trip for nothing) nor mark one written up to its offset (the
 * reply would then write the call's zeros over the process's bytes). */
unsigned long mem_read(void *ctx, void *to, unsigned long from, unsigned long n)
{
    auto *c = (host_conn *)ctx;
    if (n == 0)
        return 0;
    for (uint32_t i = 0; i < c->call->nsegs; i++) {
        const orv_kernel_host_seg &s = c->call->segs[i];
        if (!(s.flags & (ORV_GW_SEG_IN | ORV_GW_SEG_OUT)) || from < s.addr || from + n > s.addr + s.len)
            continue;
        if (!(s.flags & ORV_GW_SEG_IN) && !out_fetched(c, i))
            continue;
        const uint8_t *src = (s.flags & ORV_GW_SEG_OUT) ? c->out[i].data() : s.in;
        memcpy(to, src + (from - s.addr), n);
        return n;
    }
    return mem_read_remote(c, to, from, n);
}

unsigned long mem_write(void *ctx, unsigned long to, const void *from, unsigned long n)
{
    auto *c = (host_conn *)ctx;
    if (n == 0)
        return 0;
    for (uint32_t i = 0; i < c->call->nsegs; i++) {
        const orv_kernel_host_seg &s = c->call->segs[i];
        if (!(s.flags & ORV_GW_SEG_OUT) || to < s.addr || to + n > s.addr + s.len)
            continue;
        uint32_t off = (uint32_t)(to - s.addr);
        memcpy(c->out[i].data() + off, from, n);
        c->written[i] = std::max(c->written[i], off + (uint32_t)n);
        return n;
    }
    unsigned long done = 0;
    while (done < n && !c->broken) {
        uint32_t piece = (uint32_t)std::min<unsigned long>(n - done, ORV_GW_MAX_IO);
        orv_gw_mem m = {to + done, piece, 0};
        if (!send_msg(c, ORV_GW_MEM_WRITE, &m, sizeof(m), (const char *)from + done, piece))
            break;
        uint32_t put = mem_answer(c, ORV_GW_MEM_WROTE, nullptr, piece);
        done += put;
        if (put != piece)
            break;
    }
    return done;
}

bool reply(host_conn *c, long result, const char *elsewhere = nullptr)
{
    orv_gw_reply_head r = {result, 0, 0};
    std::vector<uint8_t> body(sizeof(r));
    if (elsewhere != nullptr)
        body.insert(body.end(), (const uint8_t *)elsewhere, (const uint8_t *)elsewhere + strlen(elsewhere));
    for (uint32_t i = 0; elsewhere == nullptr && c->call != nullptr && i < c->call->nsegs; i++) {
        if (!(c->call->segs[i].flags & ORV_GW_SEG_OUT))
            continue;
        r.nouts++;
        uint32_t w = c->written[i];
        size_t at = body.size();
        body.resize(at + sizeof(w) + w);
        memcpy(body.data() + at, &w, sizeof(w));
        seg_copy(body.data() + at + sizeof(w), c->out[i].data(), w);
    }
    memcpy(body.data(), &r, sizeof(r));
    return send_msg(c, ORV_GW_REPLY, body.data(), body.size());
}

/* The pseudo-device's major, from the registered devices' list. */
long pseudo_device_major(void)
{
    std::string devices = orv_sim_proc_devices();
    size_t at = devices.find(" orvinta\n");
    if (at == std::string::npos)
        return 0;
    size_t start = devices.rfind('\n', at);
    return strtol(devices.c_str() + (start == std::string::npos ? 0 : start + 1), nullptr, 10);
}

/* Keeps the count of descriptors the task holds in the host's counter. */
void count_fds(host_conn *c)
{
    if (c->slot != 0) /* its process's connection counts the shared table */
        return;
    struct files_struct *files = orv_sim_task_files(current);
    long n = 0;
    for (int i = 0; i < ORV_SIM_NR_OPEN; i++)
        n += files->fd[i] != nullptr;
    open_files += (uint64_t)(n - c->fds_held);
    c->fds_held = n;
}

void serve_call(host_conn *c, uint16_t no, const std::vector<uint8_t> &body)
{
    orv_kernel_host_call call;
    long rc = orv_kernel_host_decode(no, body.data(), body.size(), &call);
    if (rc != 0) {
        bad_requests++;
        c->call = nullptr;
        reply(c, rc);
        return;
    }
    c->call = &call;
    for (uint32_t i = 0; i < call.nsegs; i++) {
        c->written[i] = 0;
        c->fetched[i] = 0;
        c->out[i].clear();
        if (call.segs[i].flags & ORV_GW_SEG_OUT) {
            c->out[i].resize(call.segs[i].len);
            if (call.segs[i].flags & ORV_GW_SEG_IN)
                seg_copy(c->out[i].data(), call.segs[i].in, call.segs[i].len);
        }
    }
    begin_call(c);
    rc = end_call(c, orv_kernel_host_dispatch(&call));
    orv_sim_user_pages_finish(); /* before the reply takes the OUT segments */
    count_fds(c);
    calls++;
    /* A name that left the mounted file systems goes on as the process's
     * own; of two names the call cannot be split between two machines. */
    const char *elsewhere = nullptr;
    if (rc == -ORV_SIM_ELEAVES && (no == ORV_GW_RENAME || no == ORV_GW_LINK))
        rc = -EXDEV;
    else if (rc == -ORV_SIM_ELEAVES)
        elsewhere = current->walk_leaves; /* shorter than PATH_MAX */
    if (!c->broken)
        reply(c, elsewhere != nullptr ? -ORV_GW_ELSEWHERE : rc, elsewhere);
    c->call = nullptr;
}

/* FORK: a copy of task t's table for a child, its files shared; the token. */
long fork_table(host_conn *c, struct task_struct *t)
{
    forked_table copy;
    copy.parent = c;
    struct files_struct *files = orv_sim_task_files(t);
    spin_lock(&files->file_lock);
    for (unsigned i = 0; i < ORV_SIM_NR_OPEN; i++) {
        if (struct file *f = files->fd[i]; f != nullptr) {
            f->f_count++;
            copy.files.push_back({i, f});
        }
    }
    spin_unlock(&files->file_lock);
    std::lock_guard<std::mutex> g(forked_lock);
    const uint64_t token = next_token++;
    forked[token] = std::move(copy);
    return (long)token;
}

/* ADOPT: the table kept under token into task t, at the same numbers (the
 * child's shim holds them; a number t already uses keeps its own file):
 * 0, or -ESRCH for a token no fork left. */
long adopt_table(host_conn *c, struct task_struct *t, uint64_t token)
{
    forked_table taken;
    {
        std::lock_guard<std::mutex> g(forked_lock);
        auto it = forked.find(token);
        if (it == forked.end())
            return -ESRCH;
        taken = std::move(it->second);
        forked.erase(it);
    }
    struct files_struct *files = orv_sim_task_files(t);
    for (auto &e : taken.files) {
        if (files->fd[e.first] == nullptr && !files->reserved[e.first])
            fd_install(e.first, e.second);
        else
            fput(e.second);
    }
    count_fds(c);
    return 0;
}

/* Calls whose process went away (killed in a lock wait, say): a watcher
 * looks every tenth of a second at the connections whose call has run
 * that long, and one whose process closed its end has its call
 * interrupted with SIGKILL, as the process's exit would on the kernel;
 * the connection then ends like any other. The host's stop, which shuts
 * every connection, ends the calls still waiting so. */
struct call_watch {
    std::thread thread;
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
};
call_watch watch;

void watch_calls(void)
{
    constexpr auto period = std::chrono::milliseconds(100);
    std::unique_lock<std::mutex> w(watch.lock);
    while (!watch.wake.wait_for(w, period, [] { return watch.stop; })) {
        struct seen {
            host_conn *c;
            int pid;
            uint64_t call_no;
        };
        std::vector<seen> long_calls;
        std::vector<struct pollfd> fds;
        {
            std::lock_guard<std::mutex> g(calls_lock);
            const auto now = std::chrono::steady_clock::now();
            for (auto &e : by_pid) {
                host_conn *c = e.second;
                if (c->in_call && !(c->interrupted & sigmask(SIGKILL)) && now - c->call_start >= period) {
                    long_calls.push_back({c, c->pid, c->call_no});
                    fds.push_back({c->fd, POLLRDHUP, 0});
                }
            }
        }
        if (fds.empty() || poll(fds.data(), fds.size(), 0) <= 0)
            continue;
        std::lock_guard<std::mutex> g(calls_lock);
        for (size_t i = 0; i < fds.size(); i++) {
            if (!(fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR)))
                continue;
            /* Still that call (so its descriptor is still the connection's). */
            const seen &s = long_calls[i];
            auto range = by_pid.equal_range(s.pid);
            for (auto it = range.first; it != range.second; ++it) {
                if (it->second == s.c && s.c->in_call && s.c->call_no == s.call_no)
                    interrupt_locked(s.c, SIGKILL);
            }
        }
    }
}

} // namespace

void orv_kernel_host_watch_start(void)
{
    std::lock_guard<std::mutex> w(watch.lock);
    watch.stop = false;
    if (!watch.thread.joinable())
        watch.thread = std::thread(watch_calls);
}

void orv_kernel_host_watch_stop(void)
{
    {
        std::lock_guard<std::mutex> w(watch.lock);
        watch.stop = true;
    }
    watch.wake.notify_all();
    if (watch.thread.joinable())
        watch.thread.join();
}

namespace {
/* The one word a message's body is (its length checked by the caller). */
template <typename T> T body_word(const std::vector<uint8_t> &body)
{
    T v;
    memcpy(&v, body.data(), sizeof(v));
    return v;
}

/* n bytes, as orv_gw_read_full reads them, and the credentials they were
 * sent with as the socket gives them (SO_PASSCRED: the sender's process
 * and the ids it named, which the kernel checked at the send, its real
 * ones when it named none): sender->pid 0 when there are none, or more
 * than one. Descriptors sent along are closed. */
bool read_sent_by(int fd, void *buf, size_t n, struct ucred *sender)
{
    *sender = {};
    bool named = false;
    for (size_t got = 0; got != n;) {
        struct iovec v = {(char *)buf + got, n - got};
        alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct ucred)) + CMSG_SPACE(4 * sizeof(int))];
        struct msghdr m = {};
        m.msg_iov = &v;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof(control);
        const ssize_t r = recvmsg(fd, &m, MSG_CMSG_CLOEXEC);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        struct ucred from = {};
        for (struct cmsghdr *c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level != SOL_SOCKET)
                continue;
            if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len == CMSG_LEN(sizeof(struct ucred))) {
                memcpy(&from, CMSG_DATA(c), sizeof(from));
            } else if (c->cmsg_type == SCM_RIGHTS) {
                const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (size_t i = 0; i < count; i++) {
                    int passed;
                    memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                    close(passed);
                }
            }
        }
        if (!named)
            *sender = from;
        else if (sender->pid != from.pid || sender->uid != from.uid || sender->gid != from.gid)
            sender->pid = 0;
        named = true;
        got += (size_t)r;
    }
    return true;
}

/* CREDS: thread tid's credentials, read from the kernel, become the
 * task's when the message came from the process that connected, and the
 * thread's effective ids are still those it was sent with: 0; -EAGAIN,
 * the task's left as they were, when they are not (they changed since
 * the send, by an exec of a set-id program, say: the credentials read
 * are not the sender's to give); -ESRCH, and the connection then ends,
 * for another sender or no such thread. */
long follow_creds(host_conn *c, struct task_struct *t, const struct ucred &sender, uint32_t tid)
{
    orv_kernel_host_creds now;
    if (sender.pid != c->pid || sender.pid <= 0)
        return -ESRCH;
    const long rc = orv_kernel_host_thread_creds(c->proc_dir, tid, &now);
    if (rc != 0)
        return rc;
    if (now.euid != sender.uid || now.egid != sender.gid)
        return -EAGAIN;
    orv_kernel_host_task_set_creds(t, &now);
    return 0;
}
} // namespace

void orv_kernel_host_stats(orv_gw_stats *out)
{
    out->connections = connections;
    out->tasks_started = tasks_started;
    out->tasks_released = tasks_released;
    out->open_files = open_files;
    out->calls = calls;
    out->bad_requests = bad_requests;
}

void orv_kernel_host_serve(int fd, const orv_kernel_host_peer *peer)
{
    struct task_struct *t = current;
    /* The task serves the process (one of its threads, on a joined
     * connection): its locks are the process's, under its id. */
    t->tgid = (int)peer->pid;
    orv_kernel_host_task_set_creds(t, &peer->creds);
    char comm[TASK_COMM_LEN];
    snprintf(comm, sizeof(comm), "gw%d", (int)peer->pid);
    set_task_comm(t, comm);
    host_conn c;
    c.fd = fd;
    c.pid = (int)peer->pid;
    c.task = t;
    /* The process's names outside the mounts are its own machine's. */
    std::vector<char> leaves(ORV_SIM_PATH_MAX);
    t->walk_leaves = leaves.data();
    /* The senders of what comes from here on are named: a process sends
     * CREDS only once an answer of the host's came. */
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) == 0)
        c.proc_dir = orv_kernel_host_peer_dir(fd, peer->pid);
    {
        std::lock_guard<std::mutex> g(calls_lock);
        by_pid.emplace(c.pid, &c);
    }
    const orv_sim_user_provider provider = {mem_read, mem_write, &c};
    orv_sim_set_user_provider(&provider);
    connections++;
    tasks_started++;
    for (;;) {
        orv_gw_hdr h;
        if (!orv_gw_read_full(fd, &h, sizeof(h)))
            break;
        if (h.len > ORV_GW_MAX_BODY) {
            /* The rest of the stream cannot be framed: the error, then the end. */
            bad_requests++;
            reply(&c, -EMSGSIZE);
            break;
        }
        std::vector<uint8_t> body(h.len);
        struct ucred sender = {};
        if (h.len != 0 && !(h.kind == ORV_GW_CREDS ? read_sent_by(fd, body.data(), h.len, &sender)
                                                   : orv_gw_read_full(fd, body.data(), h.len)))
            break;
        if (h.kind == ORV_GW_HELLO) {
            orv_gw_hello hello;
            if (h.len == sizeof(hello))
                memcpy(&hello, body.data(), sizeof(hello));
            if (h.len != sizeof(hello) || hello.version != ORV_GW_VERSION) {
                bad_requests++;
                reply(&c, -EPROTO);
                continue;
            }
            t->fs->umask = (int)(hello.umask & 0777);
            {
                std::lock_guard<std::mutex> g(calls_lock);
                c.said_hello = c.slot == 0;
            }
            reply(&c, pseudo_device_major());
        } else if (h.kind == ORV_GW_CALL) {
            serve_call(&c, h.call, body);
        } else if (h.kind == ORV_GW_FORK && h.len == 0) {
            reply(&c, fork_table(&c, t));
        } else if (h.kind == ORV_GW_INTERRUPT && h.len == sizeof(uint32_t)) {
            reply(&c, interrupt_calls_of(c.pid, body_word<uint32_t>(body)));
        } else if (h.kind == ORV_GW_JOIN && h.len == sizeof(uint32_t)) {
            reply(&c, join_task(&c, body_word<uint32_t>(body)));
        } else if (h.kind == ORV_GW_ADOPT && h.len == sizeof(uint64_t)) {
            reply(&c, adopt_table(&c, t, body_word<uint64_t>(body)));
        } else if (h.kind == ORV_GW_CREDS && h.len == sizeof(uint32_t)) {
            const long rc = follow_creds(&c, t, sender, body_word<uint32_t>(body));
            reply(&c, rc);
            if (rc == -ESRCH)
                break; /* the task's credentials can no longer be vouched for */
        } else {
            bad_requests++;
            reply(&c, -EPROTO);
        }
        if (c.broken)
            break;
    }
    drop_forked(&c);
    /* The process is gone: its task's descriptors close as at its exit
     * (a joined connection's are its process's connection's to close, or
     * go with the last task sharing them). */
    if (c.slot == 0) {
        struct files_struct *files = orv_sim_task_files(t);
        for (int i = 0; i < ORV_SIM_NR_OPEN; i++) {
            if (files->fd[i] != nullptr)
                sys_close((unsigned)i);
        }
    }
    count_fds(&c);
    {
        std::lock_guard<std::mutex> g(calls_lock);
        for (auto it = by_pid.lower_bound(c.pid); it != by_pid.end() && it->first == c.pid; ++it) {
            if (it->second == &c) {
                by_pid.erase(it);
                break;
            }
        }
    }
    orv_sim_set_user_provider(nullptr);
    t->walk_leaves = nullptr;
    if (c.proc_dir >= 0)
        close(c.proc_dir);
    close(fd);
    connections--;
    tasks_released++;
}
