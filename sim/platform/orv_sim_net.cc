/*
 * The in-memory network (see orv_sim_net.h).
 *
 * Invariants (all under the network's host lock):
 * - A connection is two pipes, one per direction, shared by its two
 *   endpoints; a pipe's segments are in the order written, and their
 *   arrival times never decrease, so the readable bytes are a prefix.
 * - queued counts the bytes written to a pipe and not yet read; a writer
 *   may add at most cap - queued.
 * - An accepted connection waits in its listener's queue (owned by it)
 *   until accepted; closing the listener resets every one still there.
 * - Every change a waiter could wait for is followed by a broadcast.
 */
#include "sim/platform/orv_sim_net.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <vector>

#include "net/orv_sock_types.h"
#include "sim/platform/orv_sim_platform.h"

namespace {

constexpr int kFirstFd = 1000000;
constexpr std::uint16_t kEphemeralFirst = 32768, kEphemeralEnd = 61000; /* first port not used */
constexpr std::uint64_t kNever = UINT64_MAX;
/* One-way latency of a segment, and the bounds of a pipe's capacity. */
constexpr std::uint64_t kLatencyMinNs = 2000, kLatencySpanNs = 50000;
constexpr size_t kCapChoices[] = {16384, 65536, 262144};
/* How long a reordered datagram waits at most for one to pass it. */
constexpr std::uint64_t kHeldNs = 1000000000;

/* A poller's descriptor (see orv_sim_net_poller_t) whose last poll went
 * through this endpoint or pipe: the next change of either marks it. */
struct watcher {
    std::uint32_t poller;
    std::uint32_t slot;
    std::uint64_t gen; /* the poller's, while it is open */
};

/* A segment's bytes are the next len of its pipe's byte queue once the
 * segments before it are read (segments are read in order). */
struct segment {
    size_t len;
    size_t off;
    std::uint64_t at;
    std::uint32_t seq;
    std::uint64_t end; /* bytes written to the pipe up to this segment's end */
};

struct pipe_t {
    std::uint64_t id; /* connection id * 2 + direction */
    std::deque<segment> segs;
    /* The queued segments' bytes, in order, from data[head] on: one
     * buffer a pipe, so a write is no allocation of its own (under the
     * sanitizer each is a recorded stack and a quarantined free). */
    std::vector<std::uint8_t> data;
    size_t head = 0;
    size_t queued = 0;
    size_t cap = 0;
    std::uint64_t last_at = 0;
    std::uint32_t seq = 0;
    bool fin = false;
    std::uint64_t fin_at = 0;
    bool rst = false; /* the writer's end reset the connection */
    std::uint64_t rst_at = 0;
    bool reader_gone = false;
    std::uint64_t taken = 0; /* bytes read so far */
    std::uint64_t written = 0; /* bytes appended so far */
    std::uint64_t stamp = 0;   /* of its last change (see polled) */
    std::vector<watcher> watchers;
};

enum class state { fresh, listening, connecting, connected, refused, kick };

struct datagram {
    std::vector<std::uint8_t> bytes;
    sockaddr_in from;
    std::uint64_t at;
    bool held = false; /* reordered: waits behind the next one (or kHeldNs) */
};

/* A poll's answer, kept: it holds while neither the endpoint nor its
 * pipes changed since (their stamps are not later than `at`) and time is
 * still before the next change it found, since the events move only at
 * those times. Every waiter polls all its descriptors at every wake-up,
 * and a wake-up is mostly for another connection. */
struct polled {
    bool ok = false;
    std::uint64_t at = 0, t = 0, next = 0;
    short events = 0;
    /* The status of that poll (orv_sim_net_status_locked), when asked:
     * it moves at the same times as the events. The kernel stand-in's
     * streams task asks every watched endpoint's at every change of the
     * network. */
    bool has_status = false;
    orv_sim_net_status_t status;
    std::uint64_t version = 0; /* of status: one counter for all endpoints */
};

struct endpoint {
    int fd = -1;
    bool stream = true;
    bool v6 = false;
    state st = state::fresh;
    sockaddr_in local{}, peer{};
    bool bound = false;
    bool nonblock = false;
    int opt[ORV_SOCK_OPT_MAX + 1][2] = {};
    int so_error = 0;
    std::uint64_t ready_at = 0; /* connecting: the end of the handshake */
    bool refused = false;
    std::uint64_t visible_at = 0; /* waiting in a listener's queue: from then on */
    std::shared_ptr<pipe_t> in, out;
    bool wr_shut = false;
    bool rst_seen = false;
    std::deque<std::unique_ptr<endpoint>> accept_q;
    std::uint64_t accepted = 0;
    std::deque<datagram> dgrams;
    bool kicked = false;
    std::uint64_t stamp = 0; /* of its last change (see polled) */
    polled last;
    std::vector<watcher> watchers;
    orv_sim_net_poller_t *poller = nullptr; /* a wake-up's: its set's (orv_sim_net_poller_of_locked) */
};

orv_sim_waitq_t net_q = {{nullptr}, {nullptr}, "orv_sim_net"};
/* Slot fd - kFirstFd holds descriptor fd (empty once closed), so a
 * lookup is an index and a scan goes in descriptor order; every poll of
 * every waiter looks its descriptors up. */
std::vector<std::unique_ptr<endpoint>> *endpoints;
std::uint64_t next_conn_id = 1;
std::uint16_t next_ephemeral = 0;
std::uint64_t stamps = 0; /* changes stamped so far */
std::uint64_t status_versions = 0; /* statuses worked out so far */
/* Grows whenever a descriptor's slot gets or loses its endpoint. */
std::uint64_t slot_changes = 0;

} // namespace

/* Per descriptor of its set: the events its last poll found, the next
 * time they may move by themselves, and whether the endpoint or its pipes
 * changed since (marked by their watchers). */
struct poller_slot {
    std::uint64_t next;
    const void *ep; /* the endpoint polled, to compare only */
    int fd;         /* the descriptor polled there */
    short events;   /* all its events, wanted or not */
    std::uint8_t changed;
    bool hit;          /* events has one the set's slot wants (or always) */
    std::uint32_t ver; /* grows at every poll that moves next: a due entry of an older one is stale */
    bool queued;       /* the heap holds its entry (next, ver) */
};
/* A slot's next time, in the poller's heap of them (soonest first). */
struct poller_due {
    std::uint64_t next;
    std::uint32_t slot, ver;
};
/* A look goes over the changes only: the slots marked since the last one
 * (their list), those due (the heap), and those whose descriptor or
 * events wanted the set moved (its copy, compared as a block). The set's
 * answer is the count of slots with an event wanted. A million looks of a
 * hundred slots each had scanned them all, to re-poll one. */
struct orv_sim_net_poller_s {
    std::uint32_t id = 0;
    std::uint64_t gen = 0; /* 0: closed */
    std::uint64_t slots_at = 0;
    std::vector<poller_slot> slots;
    bool built = false; /* what follows holds the last look's set */
    size_t n = 0;
    short always = 0;
    std::vector<struct pollfd> set; /* the last look's */
    size_t hits = 0;
    std::vector<std::uint32_t> marked;
    std::vector<poller_due> due; /* a heap by next */
};

namespace {

/* Kept for the process (never destroyed, as the table: a leak check at
 * exit sees them), numbered by their place; the closed ones reused. */
struct poller_set {
    std::vector<orv_sim_net_poller_t *> all;
    std::vector<std::uint32_t> closed;
    std::uint64_t gens = 0;
};
poller_set &pollers_of()
{
    static auto *p = new poller_set;
    return *p;
}

/* A change: every open poller watching through list polls that
 * descriptor again at its next look. */
void mark(std::vector<watcher> &list)
{
    for (const watcher &w : list) {
        orv_sim_net_poller_t *p = pollers_of().all[w.poller];
        if (p->gen == w.gen && w.slot < p->slots.size() && !p->slots[w.slot].changed) {
            p->slots[w.slot].changed = 1;
            p->marked.push_back(w.slot);
        }
    }
    list.clear();
}

void watch_add(std::vector<watcher> &list, const orv_sim_net_poller_t *p, std::uint32_t slot);

/* p's descriptor slot polls through list (a pipe is two endpoints', so it
 * may carry two slots of one poller); closed pollers' entries go past 4.
 * Nearly always the slot is there already: that scan has no frame for the
 * sanitizer to poison and clear at each call (a fifth of this function's
 * time had been that); watch_add is at the file's end, moving no host call's line. */
void watch(std::vector<watcher> &list, const orv_sim_net_poller_t *p, std::uint32_t slot)
{
    const watcher *w = list.data();
    for (const watcher *end = w + list.size(); w != end; w++)
        if (w->poller == p->id && w->slot == slot && w->gen == p->gen)
            return;
    watch_add(list, p, slot);
}

void touch(pipe_t *p)
{
    if (p != nullptr) {
        p->stamp = ++stamps;
        if (!p->watchers.empty())
            mark(p->watchers);
    }
}

/* The endpoint may change, and its pipes: every operation that takes it
 * under the lock says so before it changes anything (and again after a
 * wait), so no poll in between keeps an answer from before. */
void touch(endpoint *e)
{
    e->stamp = ++stamps;
    if (!e->watchers.empty())
        mark(e->watchers);
    touch(e->in.get());
    touch(e->out.get());
}

std::vector<std::unique_ptr<endpoint>> &table()
{
    if (endpoints == nullptr)
        endpoints = new std::vector<std::unique_ptr<endpoint>>;
    return *endpoints;
}

std::unique_ptr<endpoint> &slot_of(int fd) { return table()[(size_t)(fd - kFirstFd)]; }

/* Puts e in its descriptor's slot. */
void place(std::unique_ptr<endpoint> e)
{
    slot_changes++;
    int fd = e->fd;
    slot_of(fd) = std::move(e);
}

struct hold {
    hold() { orv_sim_waitq_lock(&net_q); }
    ~hold() { orv_sim_waitq_unlock(&net_q); }
};

std::uint64_t now() { return orv_sim_now_ns(); }
std::uint64_t draw() { return orv_sim_h()->random("net"); }
std::uint64_t latency() { return kLatencyMinNs + draw() % kLatencySpanNs; }

orv_sim_net_faults_t faults;
orv_sim_net_fault_counts_t fault_counts;

/* Whether a fault of ppm per million happens to traffic of endpoint e. */
bool fault_now(std::uint32_t ppm, const endpoint *e)
{
    if (ppm == 0)
        return false;
    if (faults.port != 0 && ntohs(e->local.sin_port) != faults.port && ntohs(e->peer.sin_port) != faults.port)
        return false;
    return orv_sim_h()->random("net.fault") % 1000000 < ppm;
}

/* The extra latency a delay fault adds (0 when none is drawn). */
std::uint64_t fault_delay(const endpoint *e)
{
    if (faults.delay_max_ns == 0 || !fault_now(faults.delay_ppm, e))
        return 0;
    fault_counts.delays++;
    return 1 + orv_sim_h()->random("net.fault") % faults.delay_max_ns;
}

/* Inlined, straight to the table: every poll of every waiter looks its
 * descriptors up. */
[[gnu::always_inline]] inline endpoint *find(int fd)
{
    if (endpoints == nullptr || fd < kFirstFd || (size_t)(fd - kFirstFd) >= endpoints->size())
        return nullptr;
    return (*endpoints)[(size_t)(fd - kFirstFd)].get();
}

/* The lowest free descriptor, its slot made. */
int alloc_fd()
{
    std::vector<std::unique_ptr<endpoint>> &t = table();
    size_t i = 0;
    while (i < t.size() && t[i] != nullptr)
        i++;
    if (i == t.size())
        t.emplace_back();
    return kFirstFd + (int)i;
}

bool is_wild(std::uint32_t a) { return a == 0; }

/* A bound socket of the same kind holds (addr, port). */
bool port_taken(const endpoint *self, std::uint32_t addr, std::uint16_t port)
{
    for (auto &slot : table()) {
        const endpoint *o = slot.get();
        if (o == nullptr || o == self || !o->bound || o->stream != self->stream || o->local.sin_port != port)
            continue;
        if (is_wild(addr) || is_wild(o->local.sin_addr.s_addr) || o->local.sin_addr.s_addr == addr)
            return true;
    }
    return false;
}

int bind_ephemeral(endpoint *e, std::uint32_t addr)
{
    if (next_ephemeral == 0)
        next_ephemeral = (std::uint16_t)(kEphemeralFirst + draw() % (kEphemeralEnd - kEphemeralFirst));
    for (int tries = 0; tries < kEphemeralEnd - kEphemeralFirst; tries++) {
        std::uint16_t port = next_ephemeral;
        next_ephemeral = port + 1 >= kEphemeralEnd ? kEphemeralFirst : (std::uint16_t)(port + 1);
        if (!port_taken(e, addr, htons(port))) {
            e->local.sin_family = AF_INET;
            e->local.sin_addr.s_addr = addr;
            e->local.sin_port = htons(port);
            e->bound = true;
            return 0;
        }
    }
    return EADDRNOTAVAIL;
}

void wake() { orv_sim_waitq_broadcast(&net_q); }

size_t writer_cap(const endpoint *e, const pipe_t *p)
{
    int sndbuf = e->opt[ORV_SOCK_OPT_SNDBUF][0];
    return sndbuf > 0 ? (size_t)sndbuf : p->cap;
}

/* Moves a connect on once its handshake has ended, and turns a reset that
 * has arrived into the pending error. */
void settle(endpoint *e, std::uint64_t t)
{
    if (e->st == state::connecting && t >= e->ready_at) {
        touch(e);
        if (e->refused) {
            e->st = state::refused;
            e->so_error = ECONNREFUSED;
        } else {
            e->st = state::connected;
        }
    }
    if (e->st == state::connected && e->in && e->in->rst && e->in->rst_at <= t && !e->rst_seen) {
        touch(e);
        e->rst_seen = true;
        e->so_error = ECONNRESET;
    }
}

bool rst_arrived(const endpoint *e, std::uint64_t t) { return e->in && e->in->rst && e->in->rst_at <= t; }
bool fin_arrived(const pipe_t *p, std::uint64_t t) { return p->fin && p->fin_at <= t; }

/* The first segment not arrived by t: arrival times never decrease, so
 * the arrived ones are a prefix, found by halving (a reader that lags
 * leaves thousands queued, and every poll asks). */
std::deque<segment>::const_iterator first_due(const pipe_t *p, std::uint64_t t)
{
    if (p->segs.empty() || p->segs.front().at > t)
        return p->segs.begin();
    if (p->segs.back().at <= t)
        return p->segs.end();
    return std::partition_point(p->segs.begin(), p->segs.end(), [t](const segment &s) { return s.at <= t; });
}

/* Segments are taken off once read, so a queued one has bytes left. */
bool any_readable(const pipe_t *p, std::uint64_t t) { return !p->segs.empty() && p->segs.front().at <= t; }

size_t readable(const pipe_t *p, std::uint64_t t)
{
    auto due = first_due(p, t);
    if (due == p->segs.begin())
        return 0;
    return (size_t)(std::prev(due)->end - p->taken);
}

/* The reader's end of a pipe went away: the writer's end is reset. */
void reset_writer(endpoint *reader_side, std::uint64_t t)
{
    if (reader_side->out && !reader_side->out->rst) {
        touch(reader_side->out.get());
        reader_side->out->rst = true;
        reader_side->out->rst_at = t + latency();
        orv_sim_h()->note("net.reset", reader_side->out->id, 0);
    }
}

/* A fault resets a connection: each end sees the reset after a latency,
 * and what is still on its way in is lost. */
void reset_both(endpoint *e, std::uint64_t t)
{
    touch(e);
    for (pipe_t *p : {e->in.get(), e->out.get()}) {
        if (!p->rst) {
            p->rst = true;
            p->rst_at = t + latency();
        }
    }
    fault_counts.resets++;
    orv_sim_h()->note("net.fault.reset", e->in->id, e->out->id);
}

/* Closes a connected (or connecting, or queued) endpoint's pipes. */
void close_stream(endpoint *e, std::uint64_t t)
{
    if (!e->in || !e->out)
        return;
    touch(e);
    bool abortive = e->in->queued > 0 || (e->opt[ORV_SOCK_OPT_LINGER][0] != 0 && e->opt[ORV_SOCK_OPT_LINGER][1] == 0);
    if (abortive) {
        reset_writer(e, t);
    } else if (!e->out->fin) {
        e->out->fin = true;
        e->out->fin_at = std::max(e->out->last_at, t + latency());
    }
    e->in->reader_gone = true;
}

short events_of(endpoint *e, std::uint64_t t)
{
    settle(e, t);
    switch (e->st) {
    case state::kick:
        return e->kicked ? POLLIN : 0;
    case state::fresh: {
        short r = POLLOUT;
        if (!e->stream) {
            for (const datagram &d : e->dgrams)
                if (d.at <= t)
                    return (short)(r | POLLIN);
            return r;
        }
        return (short)(r | POLLHUP);
    }
    case state::listening:
        for (const auto &p : e->accept_q)
            if (p->visible_at <= t)
                return POLLIN;
        return 0;
    case state::connecting:
        return 0;
    case state::refused:
        return (short)(POLLOUT | POLLHUP | (e->so_error ? POLLERR : 0));
    case state::connected:
        break;
    }
    short r = 0;
    if (rst_arrived(e, t))
        return (short)(POLLIN | POLLOUT | POLLHUP | (e->so_error ? POLLERR : 0));
    if (any_readable(e->in.get(), t) || fin_arrived(e->in.get(), t))
        r |= POLLIN;
    if (fin_arrived(e->in.get(), t))
        r |= POLLRDHUP;
    if (!e->wr_shut && (e->out->reader_gone || e->out->queued < writer_cap(e, e->out.get())))
        r |= POLLOUT;
    if (fin_arrived(e->in.get(), t) && e->wr_shut)
        r |= POLLHUP;
    return r;
}

std::uint64_t next_change(const endpoint *e, std::uint64_t t)
{
    std::uint64_t next = kNever;
    auto later = [&](std::uint64_t at) {
        if (at > t && at < next)
            next = at;
    };
    if (e->st == state::connecting)
        later(e->ready_at);
    for (const auto &p : e->accept_q)
        later(p->visible_at);
    for (const datagram &d : e->dgrams)
        later(d.at);
    if (e->in) {
        auto due = first_due(e->in.get(), t);
        if (due != e->in->segs.end())
            later(due->at);
        if (e->in->fin)
            later(e->in->fin_at);
        if (e->in->rst)
            later(e->in->rst_at);
    }
    return next;
}

/* Lock held: waits until the endpoint's state may have changed. False
 * when another thread closed it meanwhile (the caller answers EBADF). */
bool wait_for(endpoint *e, int fd, std::uint64_t t)
{
    std::uint64_t next = next_change(e, t);
    orv_sim_waitq_wait(&net_q, next == kNever ? 0 : next);
    if (find(fd) != e)
        return false;
    touch(e);
    return true;
}

/* Whether the endpoint's last poll still holds at t. Inlined: every
 * waiter asks it of each of its descriptors at every wake-up. */
[[gnu::always_inline]] inline bool poll_holds(const endpoint *e, std::uint64_t t)
{
    const polled &c = e->last;
    return c.ok && t >= c.t && t < c.next && e->stamp <= c.at && (!e->in || e->in->stamp <= c.at) &&
           (!e->out || e->out->stamp <= c.at);
}

/* The endpoint's events at t, and the earliest later time they may move
 * folded into *next: kept from the last poll while that still holds. */
short poll_of(endpoint *e, std::uint64_t t, std::uint64_t *next)
{
    polled &c = e->last;
    if (!poll_holds(e, t)) {
        c.events = events_of(e, t);
        c.next = next_change(e, t);
        c.t = t;
        c.at = stamps;
        c.ok = true;
        c.has_status = false;
    }
    *next = std::min(*next, c.next);
    return c.events;
}

/* Appends the n bytes of iov to p's byte queue, each copied once from the
 * writer's buffers (the RPC suites' payloads are up to a megabyte); read
 * bytes before them are dropped first when they are most of it. */
void queue_bytes(pipe_t *p, const struct iovec *iov, size_t n)
{
    if (p->head == p->data.size() || (p->head >= 65536 && p->head * 2 >= p->data.size())) {
        /* the rest, no longer than the part read: no overlap (erase's memmove is a byte loop, sanitized) */
        if (p->head != p->data.size())
            std::memcpy(p->data.data(), p->data.data() + p->head, p->data.size() - p->head);
        p->data.resize(p->data.size() - p->head);
        p->head = 0;
    }
    size_t at = p->data.size();
    p->data.resize(at + n);
    for (size_t i = 0; at < p->data.size(); i++) {
        const size_t take = std::min(iov[i].iov_len, p->data.size() - at);
        if (take != 0)
            memcpy(p->data.data() + at, iov[i].iov_base, take);
        at += take;
    }
}

/* Splits n bytes at seeded points into segments arriving one after the
 * other, after a seeded latency. Each segment's bytes are copied once,
 * from the writer's buffers (the RPC suites' payloads are up to a
 * megabyte). */
void append(const endpoint *e, pipe_t *p, const struct iovec *iov, size_t n, std::uint64_t t)
{
    size_t pieces = n > 1 ? 1 + draw() % 3 : 1;
    size_t done = 0;
    queue_bytes(p, iov, n);
    for (size_t k = 0; k < pieces && done < n; k++) {
        size_t len = k + 1 == pieces ? n - done : 1 + draw() % (n - done);
        std::uint64_t at = std::max(p->last_at, t + latency() + fault_delay(e));
        p->written += len;
        p->segs.push_back({len, 0, at, p->seq++, p->written});
        p->last_at = at;
        done += len;
    }
    p->queued += n;
    touch(p);
}

/* The stream endpoint of fd, for a call that only reads it: untouched,
 * so the pollers' and the streams' kept answers for it stand (the
 * kernel stand-in reads a socket's error with its state at every hook,
 * which had made every poller of it look again). What such a call moves
 * (settle, an error taken) touches it itself. */
int stream_endpoint_seen(int fd, endpoint **e)
{
    *e = find(fd);
    if (*e == nullptr)
        return EBADF;
    if ((*e)->st == state::kick)
        return ENOTSOCK;
    return 0;
}

int stream_endpoint(int fd, endpoint **e)
{
    if (int err = stream_endpoint_seen(fd, e))
        return err;
    touch(*e);
    return 0;
}

} // namespace

void orv_sim_net_lock(void) { orv_sim_waitq_lock(&net_q); }
void orv_sim_net_unlock(void) { orv_sim_waitq_unlock(&net_q); }
void orv_sim_net_wake_locked(void) { wake(); }

void orv_sim_net_wait_locked(std::uint64_t deadline_ns) { orv_sim_waitq_wait(&net_q, deadline_ns); }

short orv_sim_net_ready_locked(int fd, std::uint64_t t, std::uint64_t *next)
{
    endpoint *e = find(fd);
    if (e == nullptr)
        return 0;
    return poll_of(e, t, next);
}

namespace {

orv_sim_net_poller_t *poller_open()
{
    poller_set &ps = pollers_of();
    orv_sim_net_poller_t *p;
    if (!ps.closed.empty()) {
        p = ps.all[ps.closed.back()];
        ps.closed.pop_back();
    } else {
        p = new orv_sim_net_poller_t;
        p->id = (std::uint32_t)ps.all.size();
        ps.all.push_back(p);
    }
    p->gen = ++ps.gens;
    p->slots.clear();
    p->built = false;
    p->set.clear();
    p->marked.clear();
    p->due.clear();
    return p;
}

void poller_close(orv_sim_net_poller_t *p)
{
    p->gen = 0;
    pollers_of().closed.push_back(p->id);
}

} // namespace

orv_sim_net_poller_t *orv_sim_net_poller_open_locked(void) { return poller_open(); }

orv_sim_net_poller_t *orv_sim_net_poller_of_locked(int kick)
{
    endpoint *e = find(kick);
    if (e == nullptr || e->st != state::kick)
        return nullptr;
    if (e->poller == nullptr)
        e->poller = poller_open();
    return e->poller;
}

namespace {

bool due_later(const poller_due &a, const poller_due &b) { return a.next > b.next; }

/* Polls slot s of p again, for descriptor fd (the set's there). */
void repoll(orv_sim_net_poller_t *p, std::uint32_t s, int fd, short wanted, std::uint64_t t,
            std::vector<std::uint32_t> *looked)
{
    poller_slot &ps = p->slots[s];
    ps.changed = 0;
    ps.fd = fd;
    std::uint64_t nx = kNever;
    short ev = 0;
    endpoint *e = find(fd);
    if (e != nullptr) {
        ev = poll_of(e, t, &nx);
        watch(e->watchers, p, s);
        if (e->in)
            watch(e->in->watchers, p, s);
        if (e->out)
            watch(e->out->watchers, p, s);
    }
    ps.ep = e;
    ps.events = ev;
    const bool hit = (ev & (wanted | p->always)) != 0;
    p->hits += (size_t)hit - (size_t)ps.hit;
    ps.hit = hit;
    /* The same next time as its entry in the heap: that entry stands (a
     * poll again after a mark mostly finds the same next arrival). */
    if (!(ps.queued && nx == ps.next)) {
        ps.ver++;
        ps.queued = nx != kNever;
        if (ps.queued) {
            p->due.push_back({nx, s, ps.ver});
            std::push_heap(p->due.begin(), p->due.end(), due_later);
        }
    }
    ps.next = nx;
    if (looked != nullptr)
        looked->push_back(s);
}

/* Slot s holds no descriptor: it counts for nothing. */
void vacate(orv_sim_net_poller_t *p, std::uint32_t s)
{
    poller_slot &ps = p->slots[s];
    p->hits -= ps.hit;
    ps.hit = false;
    ps.ver++;
    ps.queued = false;
}

/* The look of every slot, with the records a look of the changes needs
 * built again: at the first look, and when the set's size, its events
 * always wanted or the descriptors' endpoints moved. */
[[gnu::noinline]] void look_all(orv_sim_net_poller_t *p, const struct pollfd *fds, size_t n, short always,
                                std::uint64_t t, std::vector<std::uint32_t> *looked)
{
    if (p->slots.size() < n)
        p->slots.resize(n, {kNever, nullptr, -1, 0, 1, false, 0, false});
    /* A descriptor got or lost its endpoint: the slots whose endpoint is
     * another than at their poll look again. */
    const bool moved = p->slots_at != slot_changes;
    p->slots_at = slot_changes;
    p->built = true;
    p->n = n;
    p->always = always;
    p->set.assign(fds, fds + n);
    p->hits = 0;
    p->marked.clear();
    p->due.clear();
    for (size_t s = 0; s < n; s++) {
        poller_slot &ps = p->slots[s];
        ps.hit = false;
        ps.ver++;
        ps.queued = false;
        const int fd = fds[s].fd;
        if (fd < 0)
            continue;
        if (ps.changed || ps.next <= t || ps.fd != fd || (moved && find(fd) != ps.ep)) {
            repoll(p, (std::uint32_t)s, fd, fds[s].events, t, looked);
            continue;
        }
        ps.hit = (ps.events & (fds[s].events | always)) != 0;
        p->hits += ps.hit;
        ps.queued = ps.next != kNever;
        if (ps.queued)
            p->due.push_back({ps.next, (std::uint32_t)s, ps.ver});
    }
    std::make_heap(p->due.begin(), p->due.end(), due_later);
}

/* A slot's descriptor and events wanted, its returned events left out:
 * the word of a struct pollfd with those bits set. */
std::uint64_t slot_key_mask()
{
    struct pollfd m;
    m.fd = -1;
    m.events = -1;
    m.revents = 0;
    std::uint64_t w;
    std::memcpy(&w, &m, sizeof w);
    return w;
}
static_assert(sizeof(struct pollfd) == sizeof(std::uint64_t), "a slot compared as one word");

/* The first slot from s on whose descriptor or events wanted differ in
 * a and b (n: none). Outside the sanitizers' checks: a select's first
 * look goes over its whole set here (the returned events differ from the
 * last look's), and both arrays are the platform's own, of the caller's
 * n slots. Each slot is one word with the returned events masked off,
 * four slots a test while they agree. */
__attribute__((no_sanitize_address, no_sanitize("undefined"))) size_t
first_moved(const struct pollfd *a, const struct pollfd *b, size_t s, size_t n)
{
    /* Plain loads (a memcpy here is a call, the sanitizer's). */
    typedef std::uint64_t word __attribute__((may_alias, aligned(alignof(struct pollfd))));
    static const std::uint64_t mask = slot_key_mask();
    const word *wa = reinterpret_cast<const word *>(a);
    const word *wb = reinterpret_cast<const word *>(b);
    for (; s + 4 <= n; s += 4) {
        const std::uint64_t d =
            (wa[s] ^ wb[s]) | (wa[s + 1] ^ wb[s + 1]) | (wa[s + 2] ^ wb[s + 2]) | (wa[s + 3] ^ wb[s + 3]);
        if ((d & mask) != 0)
            break;
    }
    for (; s < n; s++)
        if (((wa[s] ^ wb[s]) & mask) != 0)
            return s;
    return n;
}

/* The slots of the set whose descriptor or events wanted moved since the
 * last look: vacated, polled again or counted again. */
[[gnu::noinline]] void look_moved(orv_sim_net_poller_t *p, const struct pollfd *fds, size_t n, size_t from,
                                  std::uint64_t t, std::vector<std::uint32_t> *looked)
{
    for (size_t s = from; s < n; s = first_moved(p->set.data(), fds, s + 1, n)) {
        const struct pollfd &was = p->set[s];
        const struct pollfd &now_at = fds[s];
        const bool other = was.fd != now_at.fd;
        poller_slot &ps = p->slots[s];
        if (now_at.fd < 0) {
            vacate(p, (std::uint32_t)s);
        } else if (other) {
            vacate(p, (std::uint32_t)s);
            repoll(p, (std::uint32_t)s, now_at.fd, now_at.events, t, looked);
        } else {
            const bool hit = (ps.events & (now_at.events | p->always)) != 0;
            p->hits += (size_t)hit - (size_t)ps.hit;
            ps.hit = hit;
        }
    }
    std::memcpy(p->set.data(), fds, n * sizeof *fds);
}

/* Every slot's entries of the heap but its latest are stale: kept to a
 * few times the set. */
[[gnu::noinline]] void due_compact(orv_sim_net_poller_t *p)
{
    size_t kept = 0;
    for (const poller_due &d : p->due)
        if (d.ver == p->slots[d.slot].ver)
            p->due[kept++] = d;
    p->due.resize(kept);
    std::make_heap(p->due.begin(), p->due.end(), due_later);
}

[[gnu::noinline]] void looked_sort(std::vector<std::uint32_t> *looked, size_t from)
{
    std::sort(looked->begin() + (long)from, looked->end());
    looked->erase(std::unique(looked->begin() + (long)from, looked->end()), looked->end());
}

} // namespace

bool orv_sim_net_poller_any_locked(orv_sim_net_poller_t *p, const struct pollfd *fds, size_t n, short always,
                                   std::uint64_t t, std::uint64_t *next, std::vector<std::uint32_t> *looked)
{
    if (p == nullptr) { /* no kick descriptor: every one polled */
        bool any = false;
        for (size_t s = 0; s < n; s++) {
            if (fds[s].fd >= 0 && (orv_sim_net_ready_locked(fds[s].fd, t, next) & (fds[s].events | always)))
                any = true;
            if (looked != nullptr && fds[s].fd >= 0)
                looked->push_back((std::uint32_t)s);
        }
        return any;
    }
    const size_t looked_from = looked != nullptr ? looked->size() : 0;
    if (!p->built || n != p->n || always != p->always || p->slots_at != slot_changes) {
        look_all(p, fds, n, always, t, looked);
    } else {
        /* The set's slots whose descriptor or events moved (a re-arm, a
         * slot given to another descriptor): mostly none did (the copy's
         * returned events are never read). */
        const size_t from = first_moved(p->set.data(), fds, 0, n);
        if (from < n)
            look_moved(p, fds, n, from, t, looked);
        /* Marked since: their endpoint or pipes changed (a poll may mark
         * more, looked at in turn). */
        for (size_t i = 0; i < p->marked.size(); i++) {
            const std::uint32_t s = p->marked[i];
            if (!p->slots[s].changed || s >= n || fds[s].fd < 0)
                continue; /* stays marked while it holds no descriptor */
            repoll(p, s, fds[s].fd, fds[s].events, t, looked);
        }
        p->marked.clear();
        /* Due: their events may have moved by themselves. */
        while (!p->due.empty() && p->due.front().next <= t) {
            const poller_due d = p->due.front();
            std::pop_heap(p->due.begin(), p->due.end(), due_later);
            p->due.pop_back();
            if (d.ver == p->slots[d.slot].ver) {
                p->slots[d.slot].queued = false;
                repoll(p, d.slot, fds[d.slot].fd, fds[d.slot].events, t, looked);
            }
        }
    }
    /* The soonest next time of a slot as it was last polled. */
    while (!p->due.empty() && p->due.front().ver != p->slots[p->due.front().slot].ver) {
        std::pop_heap(p->due.begin(), p->due.end(), due_later);
        p->due.pop_back();
    }
    if (!p->due.empty())
        *next = std::min(*next, p->due.front().next);
    if (p->due.size() > 4 * n + 64)
        due_compact(p);
    if (looked != nullptr && looked->size() > looked_from + 1)
        looked_sort(looked, looked_from);
    return p->hits != 0;
}

short orv_sim_net_poller_events_locked(const orv_sim_net_poller_t *p, size_t slot)
{
    return slot < p->slots.size() ? p->slots[slot].events : 0;
}

/* The TCP state an endpoint would be in. */
static int tcp_state_of(const endpoint *e, std::uint64_t t)
{
    switch (e->st) {
    case state::kick:
        return 0;
    case state::fresh:
    case state::refused:
        return TCP_CLOSE;
    case state::listening:
        return TCP_LISTEN;
    case state::connecting:
        return TCP_SYN_SENT;
    case state::connected:
        break;
    }
    if (rst_arrived(e, t))
        return TCP_CLOSE;
    if (fin_arrived(e->in.get(), t))
        return e->wr_shut ? TCP_TIME_WAIT : TCP_CLOSE_WAIT;
    return e->wr_shut ? TCP_FIN_WAIT2 : TCP_ESTABLISHED;
}

int orv_sim_net_status_locked(int fd, std::uint64_t t, orv_sim_net_status_t *st, std::uint64_t *next)
{
    std::uint64_t version = 0;
    return orv_sim_net_status_since_locked(fd, t, st, next, &version);
}

int orv_sim_net_status_since_locked(int fd, std::uint64_t t, orv_sim_net_status_t *st, std::uint64_t *next,
                                    std::uint64_t *version)
{
    endpoint *e = find(fd);
    if (e == nullptr) {
        *st = {};
        return EBADF;
    }
    if (poll_holds(e, t) && e->last.has_status) {
        *next = std::min(*next, e->last.next);
        if (*version == e->last.version)
            return ORV_SIM_NET_SAME;
        *st = e->last.status;
        *version = e->last.version;
        return 0;
    }
    *st = {};
    st->events = poll_of(e, t, next);
    st->tcp_state = tcp_state_of(e, t);
    int sndbuf = e->opt[ORV_SOCK_OPT_SNDBUF][0];
    st->sndbuf = e->out ? writer_cap(e, e->out.get()) : sndbuf > 0 ? (size_t)sndbuf : kCapChoices[1];
    st->arrived = e->accepted;
    for (const auto &p : e->accept_q)
        st->arrived += p->visible_at <= t;
    if (e->st == state::connected) {
        const pipe_t *in = e->in.get();
        st->readable = readable(in, t);
        st->unsent = e->out->queued;
        st->peer_closed = fin_arrived(in, t) || rst_arrived(e, t);
        st->arrived += in->taken + st->readable + fin_arrived(in, t) + rst_arrived(e, t);
    }
    e->last.status = *st;
    e->last.has_status = true;
    e->last.version = *version = ++status_versions;
    return 0;
}

int orv_sim_net_reset_peer(int fd)
{
    hold h;
    endpoint *e;
    if (int err = stream_endpoint(fd, &e))
        return err;
    std::uint64_t t = now();
    settle(e, t);
    if (e->st != state::connected)
        return ENOTCONN;
    if (!e->in->rst) {
        e->in->rst = true;
        e->in->rst_at = t;
        orv_sim_h()->note("net.reset", e->in->id, 1);
    }
    e->out->reader_gone = true;
    wake();
    return 0;
}

void orv_sim_net_faults_set(const orv_sim_net_faults_t *f)
{
    hold h;
    faults = f != nullptr ? *f : orv_sim_net_faults_t{};
}

void orv_sim_net_fault_counts(orv_sim_net_fault_counts_t *out)
{
    hold h;
    *out = fault_counts;
}

int orv_sim_net_reset_port(std::uint16_t port)
{
    hold h;
    std::uint64_t t = now();
    int n = 0;
    for (auto &slot : table()) {
        endpoint *e = slot.get();
        if (e == nullptr)
            continue;
        settle(e, t);
        if (!e->stream || e->st != state::connected || !e->in || !e->out || e->in->rst || e->out->rst)
            continue;
        if (port != 0 && ntohs(e->local.sin_port) != port && ntohs(e->peer.sin_port) != port)
            continue;
        reset_both(e, t);
        n++;
    }
    wake();
    return n;
}

void orv_sim_net_kick_set_locked(int fd, bool kicked)
{
    endpoint *e = find(fd);
    if (e != nullptr && e->st == state::kick) {
        touch(e);
        e->kicked = kicked;
        if (kicked)
            wake();
    }
}

int orv_sim_net_socket(int domain, int type, int *fd)
{
    if (domain != AF_INET && domain != AF_INET6)
        return EAFNOSUPPORT;
    int base = type & ~(SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (base != SOCK_STREAM && base != SOCK_DGRAM && base != SOCK_RAW)
        return EINVAL;
    hold h;
    auto e = std::make_unique<endpoint>();
    e->fd = *fd = alloc_fd();
    e->stream = base == SOCK_STREAM;
    e->v6 = domain == AF_INET6;
    e->nonblock = (type & SOCK_NONBLOCK) != 0;
    place(std::move(e));
    return 0;
}

int orv_sim_net_kick_create(int *fd)
{
    hold h;
    auto e = std::make_unique<endpoint>();
    e->fd = *fd = alloc_fd();
    e->st = state::kick;
    place(std::move(e));
    return 0;
}

int orv_sim_net_close(int fd)
{
    hold h;
    if (find(fd) == nullptr)
        return EBADF;
    std::unique_ptr<endpoint> e = std::move(slot_of(fd));
    slot_changes++;
    touch(e.get());
    if (e->poller != nullptr)
        poller_close(e->poller);
    while (!table().empty() && table().back() == nullptr)
        table().pop_back();
    std::uint64_t t = now();
    settle(e.get(), t);
    close_stream(e.get(), t);
    for (auto &pending : e->accept_q) {
        reset_writer(pending.get(), t);
        touch(pending->in.get());
        pending->in->reader_gone = true;
    }
    orv_sim_h()->note("net.close", e->in ? e->in->id / 2 : 0, (std::uint64_t)e->st);
    wake();
    return 0;
}

int orv_sim_net_shutdown_wr(int fd)
{
    hold h;
    endpoint *e;
    if (int err = stream_endpoint(fd, &e))
        return err;
    settle(e, now());
    if (e->st != state::connected)
        return ENOTCONN;
    if (!e->wr_shut) {
        e->wr_shut = true;
        if (!e->out->fin) {
            e->out->fin = true;
            e->out->fin_at = std::max(e->out->last_at, now() + latency());
        }
        wake();
    }
    return 0;
}

int orv_sim_net_set_nonblock(int fd, bool on)
{
    hold h;
    endpoint *e;
    if (int err = stream_endpoint(fd, &e))
        return err;
    e->nonblock = on;
    return 0;
}

int orv_sim_net_bind(int fd, const struct sockaddr_in *addr)
{
    hold h;
    endpoint *e;
    if (int err = stream_endpoint(fd, &e))
        return err;
    if (e->bound || e->st != state::fresh)
        return EINVAL;
    if (addr->sin_port == 0)
        return bind_ephemeral(e, addr->sin_addr.s_addr);
    if (port_taken(e, addr->sin_addr.s_addr, addr->sin_port))
        return EADDRINUSE;
    e->local = *addr;
    e->local.sin_family = AF_INET;
    e->bound = true;
    return 0;
}

int orv_sim_net_listen(int fd, int)
{
    hold h;
    endpoint *e;
    if (int err = stream_endpoint(fd, &e))
        return err;
    if (!e->stream)
        return EOPNOTSUPP;
    if (e->st != state::fresh && e->st != state::listening)
        return EINVAL;
    if (!e->bound && bind_ephemeral(e, 0) != 0)
        return EADDRINUSE;
    e->st = state::listening;
    return 0;
}

int orv_sim_net_connect(int fd, const struct sockaddr_in *addr)
{
    hold h;
    endpoint *e;
    if (int err = stream_endpoint(fd, &e))
        return err;
    std::uint64_t t = now();
    settle(e, t);
    if (e->st == state::connected)
        return EISCONN;
    if (e->st == state::connecting)
        return EALREADY;
    if (e->st != state::fresh || !e->stream)
        return EINVAL;
    std::uint32_t target = addr->sin_addr.s_addr;
    if (!e->bound) {
        std::uint32_t self = is_wild(target) ? htonl(INADDR_LOOPBACK) : target;
        if (int err = bind_ephemeral(e, self))
            return err;
    }
    if (is_wild(e->local.sin_addr.s_addr))
        e->local.sin_addr.s_addr = is_wild(target) ? htonl(INADDR_LOOPBACK) : target;
    endpoint *listener = nullptr;
    for (auto &slot : table()) {
        endpoint *l = slot.get();
        if (l == nullptr || l->st != state::listening || l->local.sin_port != addr->sin_port)
            continue;
        if (l->local.sin_addr.s_addr == target) {
            listener = l;
            break;
        }
        if (is_wild(l->local.sin_addr.s_addr))
            listener = l;
    }
    e->peer = *addr;
    e->peer.sin_family = AF_INET;
    e->st = state::connecting;
    e->ready_at = t + latency();
    e->refused = listener == nullptr;
    if (listener != nullptr) {
        std::uint64_t id = next_conn_id++;
        size_t cap = kCapChoices[draw() % (sizeof(kCapChoices) / sizeof(kCapChoices[0]))];
        e->out = std::make_shared<pipe_t>();
        e->in = std::make_shared<pipe_t>();
        e->out->id = id * 2;
        e->in->id = id * 2 + 1;
        e->out->cap = e->in->cap = cap;
        auto s = std::make_unique<endpoint>();
        s->st = state::connected;
        s->local = e->peer;
        s->peer = e->local;
        s->in = e->out;
        s->out = e->in;
        s->visible_at = e->ready_at;
        touch(listener);
        for (unsigned o = 0; o <= ORV_SOCK_OPT_MAX; o++)
            s->opt[o][0] = listener->opt[o][0], s->opt[o][1] = listener->opt[o][1];
        listener->accept_q.push_back(std::move(s));
        orv_sim_h()->note("net.connect", id, cap);
    } else {
        orv_sim_h()->note("net.refused", 0, 0);
    }
    wake();
    if (e->nonblock)
        return EINPROGRESS;
    while (e->st == state::connecting) {
        if (!wait_for(e, fd, t))
            return EBADF;
        t = now();
        settle(e, t);
    }
    int err = e->so_error;
    e->so_error = 0;
    return err;
}

int orv_sim_net_accept(int fd, int *new_fd, struct sockaddr_in *peer)
{
    hold h;
    endpoint *l;
    if (int err = stream_endpoint(fd, &l))
        return err;
    if (l->st != state::listening)
        return EINVAL;
    for (;;) {
        std::uint64_t t = now();
        for (auto it = l->accept_q.begin(); it != l->accept_q.end(); ++it) {
            if ((*it)->visible_at > t)
                continue;
            std::unique_ptr<endpoint> s = std::move(*it);
            l->accept_q.erase(it);
            l->accepted++;
            s->fd = *new_fd = alloc_fd();
            s->bound = false; /* shares the listener's port, holds none */
            if (peer != nullptr)
                *peer = s->peer;
            orv_sim_h()->note("net.accept", s->in->id / 2, 0);
            place(std::move(s));
            return 0;
        }
        if (l->nonblock)
            return EAGAIN;
        if (!wait_for(l, fd, t))
            return EBADF;
    }
}

int orv_sim_net_conn_error(int fd, bool in_progress_is_error)
{
    hold h;
    endpoint *e;
    if (int err = stream_endpoint_seen(fd, &e))
        return err;
    settle(e, now());
    if (e->st == state::connecting)
        return in_progress_is_error ? EINPROGRESS : 0;
    int err = e->so_error;
    if (err != 0) {
        e->so_error = 0;
        touch(e);
    }
    return err;
}

int orv_sim_net_name(int fd, bool peer, struct sockaddr_in *addr)
{
    hold h;
    endpoint *e;
    if (int err = stream_endpoint_seen(fd, &e))
        return err;
    settle(e, now());
    if (peer) {
        if (e->st != state::connected)
            return ENOTCONN;
        *addr = e->peer;
    } else {
        *addr = e->local;
        addr->sin_family = AF_INET;
    }
    return 0;
}

namespace {

/* wait: a blocking socket waits for data, as its own read does. */
int recv_stream(int fd, const struct iovec *iov, size_t nelem, size_t *got, bool *eof, bool wait)
{
    *got = 0;
    *eof = false;
    hold h;
    endpoint *e;
    if (int err = stream_endpoint(fd, &e))
        return err;
    for (;;) {
        std::uint64_t t = now();
        settle(e, t);
        if (e->st == state::connecting) {
            if (e->nonblock || !wait)
                return EAGAIN;
            if (!wait_for(e, fd, t))
                return EBADF;
            continue;
        }
        if (e->st != state::connected)
            return ENOTCONN;
        if (e->so_error != 0) {
            int err = e->so_error;
            e->so_error = 0;
            return err;
        }
        if (rst_arrived(e, t)) {
            *eof = true;
            return 0;
        }
        pipe_t *p = e->in.get();
        size_t want = 0;
        for (size_t i = 0; i < nelem; i++)
            want += iov[i].iov_len;
        size_t i = 0, at = 0;
        while (*got < want && !p->segs.empty() && p->segs.front().at <= t) {
            segment &s = p->segs.front();
            if (s.off == 0)
                orv_sim_h()->note("net.segment", p->id, ((std::uint64_t)s.seq << 32) | s.len);
            while (i < nelem && at == iov[i].iov_len)
                i++, at = 0;
            size_t n = std::min(s.len - s.off, iov[i].iov_len - at);
            memcpy((std::uint8_t *)iov[i].iov_base + at, p->data.data() + p->head, n);
            p->head += n;
            s.off += n;
            at += n;
            *got += n;
            if (s.off == s.len)
                p->segs.pop_front();
        }
        if (*got > 0) {
            p->queued -= *got;
            p->taken += *got;
            wake();
            return 0;
        }
        if (fin_arrived(p, t)) {
            *eof = true;
            return 0;
        }
        if (e->nonblock || !wait)
            return EAGAIN;
        if (!wait_for(e, fd, t))
            return EBADF;
    }
}

} // namespace

int orv_sim_net_recv(int fd, const struct iovec *iov, size_t nelem, size_t *got, bool *eof)
{
    return recv_stream(fd, iov, nelem, got, eof, true);
}

int orv_sim_net_recv_now(int fd, const struct iovec *iov, size_t nelem, size_t *got, bool *eof)
{
    return recv_stream(fd, iov, nelem, got, eof, false);
}

int orv_sim_net_send(int fd, const struct iovec *iov, size_t nelem, size_t *put)
{
    *put = 0;
    hold h;
    endpoint *e;
    if (int err = stream_endpoint(fd, &e))
        return err;
    size_t want = 0;
    for (size_t i = 0; i < nelem; i++)
        want += iov[i].iov_len;
    for (;;) {
        std::uint64_t t = now();
        settle(e, t);
        if (e->st == state::connecting) {
            if (e->nonblock)
                return EAGAIN;
            if (!wait_for(e, fd, t))
                return EBADF;
            continue;
        }
        if (e->st != state::connected || e->wr_shut || rst_arrived(e, t))
            return EPIPE;
        pipe_t *p = e->out.get();
        if (p->reader_gone) {
            /* Nobody reads any more: the bytes are lost and the peer's
             * system answers with a reset. */
            if (!e->in->rst) {
                e->in->rst = true;
                e->in->rst_at = t + latency();
            }
            *put = want;
            wake();
            return 0;
        }
        size_t cap = writer_cap(e, p);
        size_t room = p->queued < cap ? cap - p->queued : 0;
        if (want == 0)
            return 0;
        if (room > 0) {
            *put = std::min(want, room);
            append(e, p, iov, *put, t);
            if (fault_now(faults.reset_ppm, e))
                reset_both(e, t);
            wake();
            return 0;
        }
        if (e->nonblock)
            return EAGAIN;
        if (!wait_for(e, fd, t))
            return EBADF;
    }
}

int orv_sim_net_sendto(int fd, const void *data, size_t len, const struct sockaddr_in *to, size_t *put)
{
    hold h;
    endpoint *e;
    if (int err = stream_endpoint(fd, &e))
        return err;
    if (e->stream)
        return EOPNOTSUPP;
    std::uint64_t t = now();
    if (!e->bound && bind_ephemeral(e, htonl(INADDR_LOOPBACK)) != 0)
        return EADDRNOTAVAIL;
    *put = len;
    for (auto &slot : table()) {
        endpoint *r = slot.get();
        if (r == nullptr || r->stream || !r->bound || r->local.sin_port != to->sin_port)
            continue;
        if (r->local.sin_addr.s_addr != to->sin_addr.s_addr && !is_wild(r->local.sin_addr.s_addr))
            continue;
        touch(r);
        const std::uint8_t *b = (const std::uint8_t *)data;
        if (fault_now(faults.drop_ppm, r)) {
            fault_counts.drops++;
            orv_sim_h()->note("net.fault.drop", ntohs(to->sin_port), len);
            break;
        }
        int copies = 1;
        if (fault_now(faults.dup_ppm, r)) {
            fault_counts.dups++;
            copies = 2;
        }
        for (int c = 0; c < copies; c++) {
            datagram d{std::vector<std::uint8_t>(b, b + len), e->local, t + latency() + fault_delay(r)};
            /* The ones held back before go behind this one. */
            std::deque<datagram> held;
            for (auto it = r->dgrams.begin(); it != r->dgrams.end();) {
                if (it->held) {
                    held.push_back(std::move(*it));
                    it = r->dgrams.erase(it);
                } else {
                    ++it;
                }
            }
            if (fault_now(faults.reorder_ppm, r)) {
                fault_counts.reorders++;
                d.held = true;
                d.at += kHeldNs;
            }
            r->dgrams.push_back(std::move(d));
            for (datagram &h : held) {
                h.held = false;
                h.at = std::max(h.at - kHeldNs, r->dgrams.back().at);
                r->dgrams.push_back(std::move(h));
            }
        }
        orv_sim_h()->note("net.datagram", ntohs(to->sin_port), len);
        wake();
        break;
    }
    return 0;
}

int orv_sim_net_recvfrom(int fd, void *data, size_t len, struct sockaddr_in *from, size_t *got)
{
    hold h;
    endpoint *e;
    if (int err = stream_endpoint(fd, &e))
        return err;
    if (e->stream)
        return EOPNOTSUPP;
    for (;;) {
        std::uint64_t t = now();
        for (auto it = e->dgrams.begin(); it != e->dgrams.end(); ++it) {
            if (it->at > t)
                continue;
            *got = std::min(len, it->bytes.size());
            memcpy(data, it->bytes.data(), *got);
            *from = it->from;
            e->dgrams.erase(it);
            return 0;
        }
        if (e->nonblock)
            return EAGAIN;
        if (!wait_for(e, fd, t))
            return EBADF;
    }
}

int orv_sim_net_setopt(int fd, unsigned optid, const int *val, size_t n)
{
    hold h;
    endpoint *e;
    if (int err = stream_endpoint(fd, &e))
        return err;
    if (optid > ORV_SOCK_OPT_MAX)
        return EINVAL;
    for (size_t i = 0; i < n && i < 2; i++)
        e->opt[optid][i] = val[i];
    wake(); /* a larger send buffer may make the socket writable */
    return 0;
}

int orv_sim_net_getopt(int fd, unsigned optid, int *val, size_t n)
{
    hold h;
    endpoint *e;
    if (int err = stream_endpoint_seen(fd, &e))
        return err;
    if (optid > ORV_SOCK_OPT_MAX)
        return EINVAL;
    for (size_t i = 0; i < n && i < 2; i++)
        val[i] = e->opt[optid][i];
    return 0;
}

/* After every host call of this file, so that their lines (which the
 * chain folds) stay where they are. One call a select instead of one a
 * slot: the stress's selects go over 129 slots each, at every wake-up.
 * Outside the sanitizers' checks, as first_moved: the set, its armed copy
 * (the platform's own arrays, of at least the caller's n slots) and the
 * poller's slots; the library's own accesses of the set stay checked. */
__attribute__((no_sanitize_address, no_sanitize("undefined"))) std::uint32_t
orv_sim_net_poller_revents_locked(const orv_sim_net_poller_t *p, struct pollfd *fds, const struct pollfd *armed,
                                  size_t n, short always)
{
    const poller_slot *slots = p->slots.data();
    const size_t known = p->slots.size();
    std::uint32_t ready = 0;
    for (size_t s = 0; s < n; s++) {
        struct pollfd &pe = fds[s];
        pe.revents = 0;
        if (pe.fd < 0 || pe.fd != armed[s].fd)
            continue;
        const short ev = s < known ? slots[s].events : 0;
        pe.revents = (short)(ev & (pe.events | always));
        ready += pe.revents != 0;
    }
    return ready;
}

namespace {

/* The slot not yet watched through list: closed pollers' entries are
 * dropped past the first 4 (mark passes a closed one by), and it is added. */
[[gnu::noinline]] void watch_add(std::vector<watcher> &list, const orv_sim_net_poller_t *p, std::uint32_t slot)
{
    orv_sim_net_poller_t *const *all = pollers_of().all.data();
    size_t kept = list.size() < 4 ? list.size() : 0;
    for (size_t i = kept; i < list.size(); i++)
        if (all[list[i].poller]->gen == list[i].gen)
            list[kept++] = list[i];
    list.resize(kept);
    list.push_back({p->id, slot, p->gen});
}

} // namespace
