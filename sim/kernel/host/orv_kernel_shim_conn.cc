/*
 * The shim's connection to the kernel host: made at the first remote call
 * (HELLO with the umask), one call at a time under a lock, the host's
 * questions about this process's memory answered through
 * process_vm_readv/writev on itself, so a bad address is a short answer,
 * never a fault. A broken connection loses every remote descriptor; the
 * next remote call connects again. A forked child connects on its own with
 * a copy of its parent's descriptor table; an exec hands the connection to
 * the new image. Before each call the calling thread's credentials are
 * compared with those the connection's task was given: when they changed
 * (a set*id call of the process or of that thread alone, an exec) the host
 * is asked to read them again, from the kernel.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>

#include "sim/kernel/host/orv_kernel_host_io.h"
#include "sim/kernel/host/orv_kernel_shim.h"

namespace {

/* The shim's own descriptors close past its close, which keeps the
 * connection open for a program closing what it did not open. */
void real_close(int fd) { (void)ORV_SHIM_REAL(close)(fd); }

/* A thread's credentials as a connection's task keeps them. known is
 * false where the shim cannot say what the task has (a connection taken
 * over from the image before an exec). */
constexpr int CREDS_GROUPS = 64; /* the host keeps no more */
struct shim_creds {
    bool known = false;
    uid_t uids[4] = {}; /* real, effective, saved, file-system */
    gid_t gids[4] = {};
    int ngroups = 0; /* -1: more than CREDS_GROUPS */
    gid_t groups[CREDS_GROUPS] = {};
};

/* The calling thread's credentials now (its own: Linux keeps them per
 * thread, and the C library's set*id calls change every thread's). */
void creds_now(shim_creds *c)
{
    const int saved = errno;
    c->known = true;
    (void)getresuid(&c->uids[0], &c->uids[1], &c->uids[2]);
    (void)getresgid(&c->gids[0], &c->gids[1], &c->gids[2]);
    /* An id no one has changes nothing and answers the current one. */
    c->uids[3] = (uid_t)setfsuid((uid_t)-1);
    c->gids[3] = (gid_t)setfsgid((gid_t)-1);
    c->ngroups = getgroups(CREDS_GROUPS, c->groups);
    errno = saved;
}

bool same_creds(const shim_creds &a, const shim_creds &b)
{
    return a.known && b.known && memcmp(a.uids, b.uids, sizeof(a.uids)) == 0 &&
           memcmp(a.gids, b.gids, sizeof(a.gids)) == 0 && a.ngroups == b.ngroups &&
           (a.ngroups <= 0 || memcmp(a.groups, b.groups, sizeof(gid_t) * (size_t)a.ngroups) == 0);
}

/* What the task of a connection this thread is about to make will have:
 * the socket gives the host its effective ids for all four, and no groups
 * when there are more than the host keeps. */
void creds_for_dial(shim_creds *c)
{
    creds_now(c);
    for (int i = 0; i < 4; i++) {
        c->uids[i] = c->uids[1];
        c->gids[i] = c->gids[1];
    }
    if (c->ngroups < 0)
        c->ngroups = 0;
}

pthread_mutex_t conn_lock = PTHREAD_MUTEX_INITIALIZER;
int conn_fd = -1;
/* What the task of the process's connection was given (under conn_lock). */
shim_creds conn_creds;
unsigned device_major = 0;
/* The memory-answer buffer (one call at a time), made at its first use;
 * null when there is no memory for it. */
uint8_t *scratch = nullptr;
uint8_t *scratch_buffer(void)
{
    if (scratch == nullptr)
        scratch = (uint8_t *)malloc(ORV_GW_MAX_IO);
    return scratch;
}

/* A connection a call runs on: the process's own (slot 0), or one of the
 * pool's that joined its task, with its memory-answer buffer. */
struct shim_link {
    int fd;
    uint8_t *scratch;
    uint32_t slot;
};

/* The process's connection as the call running on it uses it. */
shim_link main_link = {-1, nullptr, 0};

/* Calls of other threads while one runs on the process's connection (it
 * may wait there long: a lock wait) take a connection of the pool, which
 * joined the task of the process's connection on the host and so shares
 * its descriptors, as a thread shares its process's. */
constexpr uint32_t POOL_MAX = ORV_SHIM_CONN_FDS_MAX - 1;
pthread_mutex_t pool_lock = PTHREAD_MUTEX_INITIALIZER;
struct pool_link {
    shim_link l = {-1, nullptr, 0};
    bool busy = false;
    uint64_t joined = 0; /* the process's connection it joined (conn_made) */
    shim_creds creds;    /* what its task was given (its taker's) */
};
pool_link pool[POOL_MAX];
uint32_t pool_busy = 0;
/* How many connections the process made: one joined to an earlier one
 * shares a table the shim has let go of. */
uint64_t conn_made = 0;

bool send_all_on(int fd, const struct iovec *iov, int n);

bool send_all_on(int fd, const struct iovec *iov, int n)
{
    struct iovec v[2 + 3 * ORV_GW_MAX_SEGS];
    memcpy(v, iov, sizeof(*iov) * (size_t)n);
    struct msghdr m = {};
    m.msg_iov = v;
    m.msg_iovlen = (size_t)n;
    for (;;) {
        /* Empty pieces (a short memory answer's data) send nothing. */
        while (m.msg_iovlen != 0 && m.msg_iov->iov_len == 0) {
            m.msg_iov++;
            m.msg_iovlen--;
        }
        if (m.msg_iovlen == 0)
            break;
        ssize_t r = sendmsg(fd, &m, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        while (r > 0 && m.msg_iovlen != 0) {
            size_t take = (size_t)r < m.msg_iov->iov_len ? (size_t)r : m.msg_iov->iov_len;
            m.msg_iov->iov_base = (char *)m.msg_iov->iov_base + take;
            m.msg_iov->iov_len -= take;
            r -= (ssize_t)take;
            if (m.msg_iov->iov_len == 0) {
                m.msg_iov++;
                m.msg_iovlen--;
            }
        }
    }
    return true;
}

/* A link's descriptor now: a program's dup2 onto its number moves it
 * (orv_shim_conn_move_off), also while a call runs on it. */
int link_fd(const shim_link *l) { return __atomic_load_n(&l->fd, __ATOMIC_RELAXED); }

bool recv_full(const shim_link *l, void *buf, size_t n) { return orv_gw_read_full(link_fd(l), buf, n); }

void disconnect(void)
{
    if (conn_fd >= 0)
        real_close(conn_fd);
    conn_fd = -1;
    orv_shim_fds_lost();
}

/* A fork of a process with remote descriptors: the host keeps a copy of
 * its table for the child (token), which the child takes on a connection
 * of its own at once, so that its descriptors are its own and close when
 * it ends. No call runs on the connection across the fork. */
uint64_t fork_token = 0;

bool connect_locked(void);
bool exchange_on(int fd, uint16_t kind, const void *body, uint32_t len, long *result);

pool_link *take_pool_link(void);
void give_pool_link(pool_link *p, bool broken);

/* Whether the fork holds conn_lock (released in the parent after it). */
bool fork_holds_conn = false;

void before_fork(void)
{
    /* Calls of other threads may go on meanwhile: the child closes the
     * connections, its parent's. The table is asked for on the process's
     * connection, or, while a call of another thread runs there (a lock
     * wait, which may wait for this very process), on one of the pool's,
     * whose task shares it. */
    fork_token = 0;
    fork_holds_conn = pthread_mutex_trylock(&conn_lock) == 0;
    /* The child takes the table when the process has remote files or the
     * host holds its working directory. */
    const bool table = orv_shim_has_remote_fds() || orv_shim_cwd_hold() >= 0;
    if (!fork_holds_conn && __atomic_load_n(&conn_fd, __ATOMIC_RELAXED) >= 0 && table) {
        if (pool_link *p = take_pool_link()) {
            long token = 0;
            const bool ok = exchange_on(p->l.fd, ORV_GW_FORK, nullptr, 0, &token);
            give_pool_link(p, !ok);
            if (ok && token > 0) {
                fork_token = (uint64_t)token;
                return;
            }
        }
        pthread_mutex_lock(&conn_lock);
        fork_holds_conn = true;
    }
    if (conn_fd < 0 || !table)
        return;
    long token = 0;
    if (exchange_on(conn_fd, ORV_GW_FORK, nullptr, 0, &token) && token > 0)
        fork_token = (uint64_t)token;
}

void after_fork_in_parent(void)
{
    if (fork_holds_conn)
        pthread_mutex_unlock(&conn_lock);
}

void after_fork_in_child(void)
{
    /* The connections (and the task behind them) are the parent's. */
    if (conn_fd >= 0)
        real_close(conn_fd);
    conn_fd = -1;
    for (pool_link &p : pool) {
        if (p.l.fd >= 0)
            real_close(p.l.fd);
        __atomic_store_n(&p.l.fd, -1, __ATOMIC_RELAXED);
        p.busy = false;
    }
    pool_busy = 0;
    pthread_mutex_init(&pool_lock, nullptr);
    pthread_mutex_init(&conn_lock, nullptr);
    if (fork_token == 0) {
        orv_shim_fds_lost();
        return;
    }
    pthread_mutex_lock(&conn_lock);
    (void)connect_locked(); /* without the table, its descriptors are lost */
    pthread_mutex_unlock(&conn_lock);
}

/* Takes the w bytes of the reply's segment i where the program said they
 * go; what cannot be written there is read off the connection and marks
 * the call. False when the connection broke. */
bool land(const shim_link *l, orv_shim_call *call, uint32_t i, uint32_t w)
{
    void *to = (void *)(uintptr_t)call->segs[i].addr;
    uint8_t *b = call->bounce[i];
    if (b != nullptr) {
        if (!recv_full(l, b, w))
            return false;
        struct iovec local = {b, w}, remote = {to, w};
        if (process_vm_writev(getpid(), &local, 1, &remote, 1, 0) != (ssize_t)w)
            call->unlanded = true;
        return true;
    }
    /* Straight into the program's memory: the socket refuses a page it may
     * not write (EFAULT) and keeps the bytes it did not copy. */
    size_t got = 0;
    if (orv_gw_read_full_got(link_fd(l), to, w, &got))
        return true;
    if (errno != EFAULT || l->scratch == nullptr)
        return false;
    call->unlanded = true;
    return recv_full(l, l->scratch, w - got);
}

int dial(void);

/* A signal whose handler ends the system calls it interrupts (one set
 * without SA_RESTART) came while the host runs the call: the host is told
 * on a connection of its own, and ends the call's waits as the kernel
 * would, answering EINTR. */
void interrupt_host_call(uint32_t slot)
{
    const int fd = dial();
    if (fd < 0)
        return;
    long rc = 0;
    (void)exchange_on(fd, ORV_GW_INTERRUPT, &slot, sizeof(slot), &rc);
    real_close(fd);
}

/* The next message's header; a signal caught while waiting for it
 * interrupts the host's call, once a call. */
bool recv_header(const shim_link *l, orv_gw_hdr *h, bool *interrupted)
{
    auto *p = (uint8_t *)h;
    size_t got = 0;
    while (got != sizeof(*h)) {
        const ssize_t r = recv(link_fd(l), p + got, sizeof(*h) - got, 0);
        if (r < 0 && errno == EINTR) {
            if (!*interrupted) {
                *interrupted = true;
                interrupt_host_call(l->slot);
            }
            continue;
        }
        if (r <= 0)
            return false;
        got += (size_t)r;
    }
    return true;
}

/* The name the latest call of this thread that left the host's file
 * systems goes on with, until taken. */
thread_local char elsewhere_name[PATH_MAX];
thread_local bool elsewhere_left = false;

/* Waits for the call's reply, answering the host's memory questions on
 * the way; the OUT segments land where they belong. False when the
 * connection broke or said something out of turn. */
bool read_reply(const shim_link *l, orv_shim_call *call, long *result)
{
    bool interrupted = false;
    for (;;) {
        orv_gw_hdr h;
        if (!recv_header(l, &h, &interrupted) || h.len > ORV_GW_MAX_BODY)
            return false;
        if (h.kind == ORV_GW_REPLY) {
            orv_gw_reply_head r;
            if (h.len < sizeof(r) || !recv_full(l, &r, sizeof(r)))
                return false;
            size_t left = h.len - sizeof(r);
            if (r.result == -ORV_GW_ELSEWHERE && r.nouts == 0) {
                /* The call's name goes on as one of this machine's. */
                if (left == 0 || left >= PATH_MAX || !recv_full(l, elsewhere_name, left))
                    return false;
                elsewhere_name[left] = '\0';
                elsewhere_left = true;
                *result = -ORV_GW_ELSEWHERE;
                return true;
            }
            uint32_t outs = 0;
            /* A refused request brings back no segment. */
            for (uint32_t i = 0; r.nouts != 0 && call != nullptr && i < call->nsegs; i++) {
                if (!(call->segs[i].flags & ORV_GW_SEG_OUT))
                    continue;
                uint32_t w;
                if (left < sizeof(w) || !recv_full(l, &w, sizeof(w)) || w > call->segs[i].len || left - sizeof(w) < w)
                    return false;
                if (w != 0 && !land(l, call, i, w))
                    return false;
                left -= sizeof(w) + w;
                outs++;
            }
            if (left != 0 || (r.nouts != outs && r.nouts != 0))
                return false;
            *result = (long)r.result;
            return true;
        }
        orv_gw_mem m;
        if ((h.kind != ORV_GW_MEM_READ && h.kind != ORV_GW_MEM_WRITE) || h.len < sizeof(m) ||
            !recv_full(l, &m, sizeof(m)) ||
            m.len > ORV_GW_MAX_IO || h.len != sizeof(m) + (h.kind == ORV_GW_MEM_WRITE ? m.len : 0))
            return false;
        uint8_t *scratch = l->scratch;
        if (scratch == nullptr)
            return false;
        struct iovec local = {scratch, m.len};
        struct iovec remote = {(void *)(uintptr_t)m.addr, m.len};
        orv_gw_mem_done d = {0, 0};
        if (h.kind == ORV_GW_MEM_WRITE) {
            if (m.len != 0 && !recv_full(l, scratch, m.len))
                return false;
            ssize_t n = m.len == 0 ? 0 : process_vm_writev(getpid(), &local, 1, &remote, 1, 0);
            d.count = n > 0 ? (uint32_t)n : 0;
        } else {
            ssize_t n = m.len == 0 ? 0 : process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
            d.count = n > 0 ? (uint32_t)n : 0;
        }
        bool data = h.kind == ORV_GW_MEM_READ;
        orv_gw_hdr a = {(uint32_t)(sizeof(d) + (data ? d.count : 0)),
                        (uint16_t)(data ? ORV_GW_MEM_DATA : ORV_GW_MEM_WROTE), 0};
        struct iovec v[3] = {{&a, sizeof(a)}, {&d, sizeof(d)}, {scratch, data ? d.count : 0}};
        if (!send_all_on(link_fd(l), v, 3))
            return false;
    }
}

/* A REPLY with no segments: its result, false when the connection broke
 * or said something else. */
bool plain_reply(int fd, long *result)
{
    orv_gw_hdr a;
    orv_gw_reply_head r;
    if (!orv_gw_read_full(fd, &a, sizeof(a)) || a.kind != ORV_GW_REPLY || a.len != sizeof(r) ||
        !orv_gw_read_full(fd, &r, sizeof(r)) || r.nouts != 0)
        return false;
    *result = (long)r.result;
    return true;
}

/* One message whose answer is a REPLY with no segments (HELLO, ADOPT,
 * FORK): its result, false when the connection broke. */
bool exchange_on(int fd, uint16_t kind, const void *body, uint32_t len, long *result)
{
    orv_gw_hdr h = {len, kind, 0};
    struct iovec v[2] = {{&h, sizeof(h)}, {const_cast<void *>(body), len}};
    return send_all_on(fd, v, 2) && plain_reply(fd, result);
}

/* A new connection to the host, said HELLO on and, for a forked child,
 * holding the table kept under token: its descriptor (high, close-on-exec)
 * or -1; *creds what its task has. */
int open_connection(uint64_t token, unsigned *major, shim_creds *creds)
{
    creds_for_dial(creds);
    const int fd = dial();
    if (fd < 0)
        return -1;
    mode_t mask = ORV_SHIM_REAL(umask)(0);
    ORV_SHIM_REAL(umask)(mask);
    orv_gw_hello hello = {ORV_GW_VERSION, (uint32_t)mask};
    long m = -1, adopted = 0;
    if (!exchange_on(fd, ORV_GW_HELLO, &hello, sizeof(hello), &m) || m < 0 ||
        (token != 0 && (!exchange_on(fd, ORV_GW_ADOPT, &token, sizeof(token), &adopted) || adopted != 0))) {
        real_close(fd);
        return -1;
    }
    *major = (unsigned)m;
    return fd;
}

/* A socket connected to the host (close-on-exec, high: out of the way of
 * the numbers a program expects to get), or -1. */
int dial(void)
{
    const char *path = getenv("ORV_SHIM_SOCKET");
    if (path == nullptr || *path == '\0')
        return -1;
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof(sa.sun_path))
        return -1;
    strcpy(sa.sun_path, path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, (struct sockaddr *)&sa, sizeof(sa)) != 0) {
        real_close(fd);
        return -1;
    }
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 900);
    if (high < 0)
        return fd;
    real_close(fd);
    return high;
}

bool connect_locked(void)
{
    if (conn_fd >= 0)
        return true;
    unsigned major = 0;
    const int fd = open_connection(fork_token, &major, &conn_creds);
    fork_token = 0;
    if (fd < 0) {
        orv_shim_fds_lost(); /* a forked child's table was not taken */
        return false;
    }
    conn_fd = fd;
    device_major = major;
    __atomic_add_fetch(&conn_made, 1, __ATOMIC_RELAXED);
    return true;
}

/* A new image started by an exec of a process that had a connection
 * takes it over, with the remote descriptors that stayed open (the same
 * numbers, their placeholders inherited); the variables that said so are
 * the shim's own and leave the environment. */
__attribute__((constructor)) void adopt_after_exec(void)
{
    const char *conn = getenv("ORV_SHIM_CONN");
    if (conn == nullptr || !orv_shim_enabled())
        return;
    char *end = nullptr;
    const long fd = strtol(conn, &end, 10);
    const unsigned long major = *end == ':' ? strtoul(end + 1, nullptr, 10) : 0;
    struct stat st;
    if (*end == ':' && fd >= 0 && fstat((int)fd, &st) == 0 && S_ISSOCK(st.st_mode)) {
        (void)fcntl((int)fd, F_SETFD, FD_CLOEXEC);
        conn_fd = (int)fd;
        device_major = (unsigned)major;
        /* Whatever the image before had, an exec may have changed (a
         * set-id program's, or one dropped to another user's meanwhile). */
        conn_creds.known = false;
        orv_shim_fds_adopt(getenv("ORV_SHIM_FDS"), getenv("ORV_SHIM_FDS_CLOSED"));
        if (const char *hold = getenv("ORV_SHIM_CWD_HOLD"); hold != nullptr)
            orv_shim_cwd_hold_adopt((int)strtol(hold, nullptr, 10));
        for (int i = 0; i < 3; i++)
            orv_shim_std_stream_follow(i, false);
    }
    unsetenv("ORV_SHIM_CONN");
    unsetenv("ORV_SHIM_FDS");
    unsetenv("ORV_SHIM_FDS_CLOSED");
    unsetenv("ORV_SHIM_CWD_HOLD");
}

} // namespace

void *orv_shim_next(const char *name) { return dlsym(RTLD_NEXT, name); }

int orv_shim_conn_fd(void) { return __atomic_load_n(&conn_fd, __ATOMIC_RELAXED); }

/* A child of vfork shares its parent's memory, and with it the shim's
 * descriptor table and the connection's state, so what it does to its
 * descriptors before its exec (a shell's redirections) could not be its
 * own: it is a child of fork instead, which the fork handlers give a
 * connection and a table of its own. vfork's child may do only what a
 * fork's may. */
ORV_SHIM_EXPORT pid_t vfork(void) noexcept { return fork(); }

/* The creation mask goes to the task once it is made (the HELLO carried
 * the one before). */
ORV_SHIM_EXPORT mode_t umask(mode_t mask) noexcept
{
    const mode_t old = ORV_SHIM_REAL(umask)(mask);
    if (orv_shim_conn_fd() >= 0) {
        orv_shim_call c(ORV_GW_UMASK);
        c.arg(0, (int64_t)(mask & 0777));
        (void)orv_shim_run(&c);
    }
    return old;
}

bool orv_shim_exec_begin(std::string *conn)
{
    pthread_mutex_lock(&conn_lock);
    if (conn_fd < 0 || fcntl(conn_fd, F_SETFD, 0) != 0)
        return false;
    *conn = std::to_string(conn_fd) + ":" + std::to_string(device_major);
    return true;
}

void orv_shim_exec_end(bool kept)
{
    if (kept)
        (void)fcntl(conn_fd, F_SETFD, FD_CLOEXEC);
    pthread_mutex_unlock(&conn_lock);
}

namespace {
/* Another number for the shim's connection at fd (close-on-exec, high
 * where one is free), fd closed: false, nothing changed, when there is
 * none. */
bool renumber(int fd, int *number, int *also = nullptr)
{
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 900);
    if (moved < 0)
        moved = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (moved < 0)
        return false;
    if (also != nullptr && __atomic_load_n(also, __ATOMIC_RELAXED) == fd)
        __atomic_store_n(also, moved, __ATOMIC_RELAXED);
    __atomic_store_n(number, moved, __ATOMIC_RELAXED);
    real_close(fd);
    return true;
}
} // namespace

void orv_shim_conn_move_off(int fd)
{
    if (fd < 0)
        return;
    if (__atomic_load_n(&conn_fd, __ATOMIC_RELAXED) == fd) {
        /* Under the lock when no call runs; else under that call, which
         * takes the number anew for each step of its exchange. */
        const bool locked = pthread_mutex_trylock(&conn_lock) == 0;
        if (__atomic_load_n(&conn_fd, __ATOMIC_RELAXED) == fd)
            (void)renumber(fd, &conn_fd, &main_link.fd);
        if (locked)
            pthread_mutex_unlock(&conn_lock);
    }
    pthread_mutex_lock(&pool_lock);
    for (pool_link &p : pool) {
        if (__atomic_load_n(&p.l.fd, __ATOMIC_RELAXED) == fd)
            (void)renumber(fd, &p.l.fd);
    }
    pthread_mutex_unlock(&pool_lock);
}

bool orv_shim_conn_idle(void)
{
    if (pthread_mutex_trylock(&conn_lock) != 0)
        return false;
    pthread_mutex_lock(&pool_lock);
    const bool idle = pool_busy == 0;
    pthread_mutex_unlock(&pool_lock);
    pthread_mutex_unlock(&conn_lock);
    return idle;
}

/* Without the pool's lock: a close in a signal handler may run while
 * its thread holds it. */
int orv_shim_conn_fds(int *out, int max)
{
    int n = 0;
    if (orv_shim_conn_fd() >= 0 && n < max)
        out[n++] = orv_shim_conn_fd();
    for (const pool_link &p : pool) {
        const int fd = __atomic_load_n(&p.l.fd, __ATOMIC_RELAXED);
        if (fd >= 0 && n < max)
            out[n++] = fd;
    }
    std::sort(out, out + n);
    return n;
}

namespace {
template <orv_shim_fork_phase phase> void leaf_locks_fork(void)
{
    orv_shim_fds_fork(phase);
    orv_shim_paths_fork(phase);
    orv_shim_dirs_fork(phase);
}
} // namespace

bool orv_shim_enabled(void)
{
    static const bool on = [] {
        const char *s = getenv("ORV_SHIM_SOCKET");
        /* Registered first, so the leaf locks are taken last and given up first. */
        pthread_atfork(leaf_locks_fork<ORV_SHIM_FORK_PREPARE>, leaf_locks_fork<ORV_SHIM_FORK_PARENT>,
                       leaf_locks_fork<ORV_SHIM_FORK_CHILD>);
        pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
        return s != nullptr && *s != '\0';
    }();
    return on;
}

unsigned orv_shim_device_major(void)
{
    if (!orv_shim_enabled())
        return 0;
    pthread_mutex_lock(&conn_lock);
    unsigned m = connect_locked() ? device_major : 0;
    pthread_mutex_unlock(&conn_lock);
    return m;
}

void orv_shim_call::seg_at(uintptr_t addr, size_t len, uint32_t flags)
{
    if (nsegs == ORV_GW_MAX_SEGS || addr == 0)
        return; /* left to the host to ask for */
    segs[nsegs++] = {(uint64_t)addr, (uint32_t)len, flags};
}

namespace {
/* A buffer of len bytes, with a copy of those at p when read is set;
 * null when they cannot all be read (never a fault). */
uint8_t *shim_copy(const void *p, size_t len, bool read)
{
    auto *b = (uint8_t *)malloc(len == 0 ? 1 : len);
    struct iovec local = {b, len}, remote = {(void *)p, len};
    if (b != nullptr && read && len != 0 && process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != (ssize_t)len) {
        free(b);
        return nullptr;
    }
    return b;
}
} // namespace

void orv_shim_call::seg_checked(const void *p, size_t len, uint32_t flags)
{
    if (nsegs == ORV_GW_MAX_SEGS || p == nullptr || len > ORV_GW_MAX_IO)
        return;
    uint8_t *b = shim_copy(p, len, (flags & ORV_GW_SEG_IN) != 0);
    if (b == nullptr)
        return;
    bounce[nsegs] = b;
    seg(p, len, flags);
}

void orv_shim_call::seg_readable(const void *p, size_t len)
{
    /* A byte of each page: one call, whatever the length. */
    constexpr uintptr_t page = 4096;
    constexpr size_t max_pages = ORV_GW_MAX_IO / page + 1;
    if (p == nullptr || len > ORV_GW_MAX_IO)
        return;
    struct iovec remote[max_pages];
    uint8_t bytes[max_pages];
    size_t n = 0;
    const uintptr_t start = (uintptr_t)p, last = start + (len == 0 ? 0 : len - 1);
    for (uintptr_t at = start; n < max_pages; at = (at & ~(page - 1)) + page) {
        remote[n++] = {(void *)at, 1};
        if ((at & ~(page - 1)) == (last & ~(page - 1)))
            break;
    }
    struct iovec local = {bytes, n};
    if (len != 0 && process_vm_readv(getpid(), &local, 1, remote, n, 0) != (ssize_t)n)
        return;
    seg(p, len, ORV_GW_SEG_IN);
}

void orv_shim_call::seg_read_buffer(void *p, size_t len)
{
    const bool fits = nsegs < ORV_GW_MAX_SEGS && p != nullptr && len != 0 && len <= ORV_SHIM_READ_SENT_MAX;
    uint8_t *b = fits ? shim_copy(p, len, true) : nullptr;
    if (b == nullptr)
        return seg(p, len, ORV_GW_SEG_OUT);
    sent[nsegs] = b;
    seg(p, len, ORV_GW_SEG_IN | ORV_GW_SEG_OUT);
}

orv_shim_call::~orv_shim_call()
{
    for (auto *b : bounce)
        free(b);
    for (auto *b : sent)
        free(b);
}

void orv_shim_call::str(int i, const char *s)
{
    arg(i, s);
    if (s != nullptr)
        seg(s, strlen(s) + 1, ORV_GW_SEG_IN);
}

namespace {

/* The call on link l: false when the connection broke (result unset). */
bool run_on(const shim_link *l, orv_shim_call *call, long *result)
{
    orv_gw_call_head head = {};
    memcpy(head.args, call->args, sizeof(head.args));
    head.nsegs = call->nsegs;
    orv_gw_hdr h = {sizeof(head), ORV_GW_CALL, call->no};
    struct iovec v[2 + 2 * ORV_GW_MAX_SEGS];
    int n = 2;
    for (uint32_t i = 0; i < call->nsegs; i++) {
        const orv_gw_seg &s = call->segs[i];
        v[n++] = {(void *)&call->segs[i], sizeof(s)};
        h.len += sizeof(s);
        if (s.flags & ORV_GW_SEG_IN) {
            void *from = call->bounce[i] != nullptr ? call->bounce[i]
                         : call->sent[i] != nullptr ? call->sent[i]
                                                    : (void *)(uintptr_t)s.addr;
            v[n++] = {from, s.len};
            h.len += s.len;
        }
    }
    v[0] = {&h, sizeof(h)};
    v[1] = {&head, sizeof(head)};
    if (!send_all_on(link_fd(l), v, n) || !read_reply(l, call, result))
        return false;
    if (call->unlanded) {
        /* As the kernel's copy to the program fails. */
        call->host_result = *result;
        *result = -EFAULT;
    }
    return true;
}

/* A pool connection for this thread's call (busy until given back), or
 * null when none is free and no more can be made. */
pool_link *take_pool_link(void)
{
    pthread_mutex_lock(&pool_lock);
    pool_link *got = nullptr, *unmade = nullptr;
    const uint64_t made = __atomic_load_n(&conn_made, __ATOMIC_RELAXED);
    for (pool_link &p : pool) {
        if (p.busy)
            continue;
        if (p.l.fd >= 0 && p.joined != made) {
            real_close(p.l.fd);
            __atomic_store_n(&p.l.fd, -1, __ATOMIC_RELAXED);
        }
        if (p.l.fd >= 0) {
            got = &p;
            break;
        }
        if (unmade == nullptr)
            unmade = &p;
    }
    if (got == nullptr)
        got = unmade;
    if (got != nullptr) {
        got->busy = true;
        pool_busy++;
    }
    pthread_mutex_unlock(&pool_lock);
    if (got == nullptr || got->l.fd >= 0)
        return got;
    /* A new one joins the task of the process's connection. */
    const uint32_t slot = (uint32_t)(got - pool) + 1;
    shim_creds creds;
    creds_for_dial(&creds);
    int fd = dial();
    long joined = -1;
    uint8_t *scratch = got->l.scratch != nullptr ? got->l.scratch : (uint8_t *)malloc(ORV_GW_MAX_IO);
    if (fd >= 0 && (scratch == nullptr || !exchange_on(fd, ORV_GW_JOIN, &slot, sizeof(slot), &joined) ||
                    joined != 0)) {
        real_close(fd);
        fd = -1;
    }
    pthread_mutex_lock(&pool_lock);
    got->l.scratch = scratch;
    got->l.slot = slot;
    got->creds = creds;
    __atomic_store_n(&got->l.fd, fd, __ATOMIC_RELAXED);
    got->joined = made;
    if (fd < 0) {
        got->busy = false;
        pool_busy--;
        got = nullptr;
    }
    pthread_mutex_unlock(&pool_lock);
    return got;
}

void give_pool_link(pool_link *p, bool broken)
{
    pthread_mutex_lock(&pool_lock);
    if (broken) {
        real_close(p->l.fd);
        __atomic_store_n(&p->l.fd, -1, __ATOMIC_RELAXED);
    }
    p->busy = false;
    pool_busy--;
    pthread_mutex_unlock(&pool_lock);
}

/* CREDS naming this thread, sent with the effective ids of now as its
 * credentials: 1 with the host's answer, 0 when the kernel refused them
 * (the thread has others since), -1 when the connection broke. */
int send_creds(int fd, const shim_creds &now, long *result)
{
    const int sent = orv_gw_send_creds(fd, (uint32_t)gettid(), now.uids[1], now.gids[1]);
    if (sent <= 0)
        return sent;
    return plain_reply(fd, result) ? 1 : -1;
}

/* Before a call on connection fd, whose task has *told: when the calling
 * thread's credentials are others, the host reads this thread's from the
 * kernel (CREDS), again while they change under the asking (another
 * thread's set*id call). False when it would not, which ends the
 * connection. */
bool creds_follow(int fd, shim_creds *told)
{
    for (int tries = 0; tries < 8; tries++) {
        shim_creds now;
        creds_now(&now);
        if (same_creds(now, *told))
            return true;
        long rc = -1;
        const int sent = send_creds(fd, now, &rc);
        if (sent < 0 || (sent > 0 && rc != 0 && rc != -EAGAIN))
            return false;
        if (sent > 0 && rc == 0) {
            *told = now;
            return true;
        }
    }
    return false;
}

} // namespace

long orv_shim_run(orv_shim_call *call)
{
    if (!orv_shim_enabled())
        return -ENOTCONN;
    int saved = errno;
    long result = -ENOTCONN;
    if (pthread_mutex_trylock(&conn_lock) != 0) {
        /* Another thread's call runs on the process's connection. */
        if (pool_link *p = __atomic_load_n(&conn_fd, __ATOMIC_RELAXED) >= 0 ? take_pool_link() : nullptr) {
            const bool ok = creds_follow(p->l.fd, &p->creds) && run_on(&p->l, call, &result);
            give_pool_link(p, !ok);
            errno = saved;
            return ok ? result : -ENOTCONN;
        }
        pthread_mutex_lock(&conn_lock);
    }
    if (connect_locked()) {
        main_link = {conn_fd, scratch_buffer(), 0};
        if (!creds_follow(conn_fd, &conn_creds) || !run_on(&main_link, call, &result)) {
            disconnect();
            result = -ENOTCONN;
        }
    }
    pthread_mutex_unlock(&conn_lock);
    errno = saved;
    return result;
}

bool orv_shim_elsewhere(char out[PATH_MAX])
{
    if (!elsewhere_left)
        return false;
    elsewhere_left = false;
    strcpy(out, elsewhere_name);
    return true;
}

void orv_shim_elsewhere_forget(void) { elsewhere_left = false; }

long orv_shim_ret(long rc)
{
    /* A caller that does not make the call again by the name the host
     * gave: the name leads off the mount, where this call cannot follow. */
    if (rc == -ORV_GW_ELSEWHERE)
        rc = -EXDEV;
    if (rc < 0 && rc >= -4095) {
        errno = (int)-rc;
        return -1;
    }
    return rc;
}
