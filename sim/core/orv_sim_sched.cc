/*
 * The simulation's host: one scheduler over the fibers of a run, virtual
 * time, named random streams and the trace hash chain (see orv_sim.h).
 *
 * Invariants:
 *   - runq holds exactly the fibers in state runnable, the running one
 *     included while it is runnable; a fiber that waits is on one wait list
 *     (a lock's or a condition's waiters, a task's joiner) and, with a
 *     deadline, in timers.
 *   - Switches go fiber to fiber; only the end of the run (the first fiber
 *     returning, or a report) goes back to the context orv_sim_run was
 *     called on.
 *   - Nothing folded into the chain depends on an address or on real time:
 *     fibers, locks and conditions are numbered in creation order.
 */
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/core/orv_sim_internal.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace orv_sim {

thread_local sim *tl_sim;

namespace {

constexpr uint64_t kStartNs = 1000ULL * 1000000000ULL;       /* virtual clock at start: 1000 s */
constexpr size_t kFiberStackMin = 256 * 1024;
constexpr size_t kMainStackDefault = 8 * 1024 * 1024;
constexpr uint64_t kLivelockStepsDefault = 10000000;
constexpr uint32_t kWatchdogMsDefault = 10000;
constexpr uint64_t kMarksEveryDefault = 256;

/* What each step folds into the chain first. */
enum kind : uint64_t {
    k_start = 1,
    k_end,
    k_yield,
    k_sleep,
    k_lock,
    k_trylock,
    k_unlock,
    k_wait,
    k_signal,
    k_broadcast,
    k_join,
    k_detach,
    k_random,
    k_time,
    k_choose,
    k_change,
    k_lock_create,
    k_lock_destroy,
    k_cond_create,
    k_cond_destroy,
    k_wake,
    k_spurious,
    k_count
};
const char *const kind_names[k_count] = {
    "?",     "start",  "end",    "yield",  "sleep",  "lock",   "trylock",     "unlock",
    "wait",  "signal", "bcast",  "join",   "detach", "random", "time",        "choose",
    "change", "lock+", "lock-",  "cond+",  "cond-",  "wake",   "spurious",
};

/* Fibers abandoned by a report or by the first fiber's end: never resumed,
 * kept so that what only they point to is not reported as leaked. */
std::vector<fiber *> g_abandoned;

std::atomic<uint64_t> g_runs{0};

/* Task-local storage: thread-local bytes each fiber has its own copy of,
 * swapped at every switch (host->task_local). Registered once per thread
 * that runs simulations (the addresses are that thread's), for its life. */
struct local_region {
    uint8_t *addr;
    size_t size;
    size_t offset; /* in a fiber's saved bytes */
    uint8_t initial[64];
};
thread_local std::vector<local_region> g_locals;
thread_local size_t g_locals_size;

/* A few bytes copied in place: a call of memcpy, even from this file
 * (built without the sanitizer's checks), is the sanitizer's interceptor
 * and its range checks, and the task-local regions (a word or two each)
 * were copied so at every switch (a percent of a whole-system run). */
inline void copy_small(uint8_t *to, const uint8_t *from, size_t n)
{
    size_t i = 0;
    for (; i + sizeof(uint64_t) <= n; i += sizeof(uint64_t)) {
        uint64_t w;
        __builtin_memcpy(&w, from + i, sizeof w); /* a constant size: a plain load and store */
        __builtin_memcpy(to + i, &w, sizeof w);
    }
    for (; i < n; i++)
        to[i] = from[i];
}

/* Saves the running context's bytes in save (null: it has ended) and loads
 * load's (missing ones: the initial bytes). */
inline void locals_swap(std::vector<uint8_t> *save, const std::vector<uint8_t> *load)
{
    if (g_locals.empty())
        return;
    if (save != nullptr)
        save->resize(g_locals_size);
    for (const local_region &r : g_locals) {
        if (save != nullptr)
            copy_small(save->data() + r.offset, r.addr, r.size);
        const bool have = load->size() >= r.offset + r.size;
        copy_small(r.addr, have ? load->data() + r.offset : r.initial, r.size);
    }
}

[[noreturn, gnu::noinline, gnu::cold]] void outside_sim()
{
    std::fprintf(stderr, "sim: fault: a host call from a thread outside the simulation (a thread the code "
                         "started by other means than the host's tasks); the call:\n");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    __sanitizer_print_stack_trace();
#endif
    std::fputs(replay_text(g_watch.seed.load(), g_watch.policy.load()).c_str(), stderr);
    std::abort();
}

/* Inline at every host call: the report's path is a call of its own. */
inline sim *self_sim()
{
    sim *s = tl_sim;
    if (s == nullptr || s->cur == nullptr) [[unlikely]]
        outside_sim();
    return s;
}

inline void fold(sim *s, uint64_t w)
{
    s->chain = orv_sim_mix64(s->chain ^ w);
}

/* One event: folded into the chain, kept in the ring, shown to the
 * watchdog. */
void record(sim *s, uint64_t k, const char *note, uint64_t a, uint64_t b, lockdep_site site)
{
    fiber *me = s->cur;
    fold(s, k);
    fold(s, me->id);
    fold(s, a);
    fold(s, b ^ (static_cast<uint64_t>(static_cast<uint32_t>(site.line)) << 32));
    ring_entry &e = s->ring[s->ring_next++ % kRingSize];
    e.step = s->steps;
    e.now = s->now;
    e.fiber = me->id;
    if (note != nullptr) {
        /* The note's text as far as it fits, for a report of the ring:
         * copied in place, not formatted (a call of the C library's). */
        e.what = nullptr;
        size_t i = 0;
        for (; i + 1 < sizeof e.note_text && note[i] != '\0'; i++)
            e.note_text[i] = note[i];
        e.note_text[i] = '\0';
    } else {
        e.what = kind_names[k < k_count ? k : 0];
    }
    e.a = a;
    e.b = b;
    e.site = site;
    if (s->trace != nullptr)
        std::fprintf(s->trace, "%" PRIu64 " %" PRIu64 " %" PRIu64 " %s %" PRIu64 " %" PRIu64 " %s:%d %016" PRIx64 "\n",
                     e.step, e.now, e.fiber, e.what != nullptr ? e.what : e.note_text, a, b,
                     site.file ? site.file : "-", site.line, s->chain);
    /* A load and a store, not a locked add: the watchdog only looks
     * whether the count moved, and an add lost to a run on another
     * thread still moves it. */
    g_watch.progress.store(g_watch.progress.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    g_watch.fiber_id.store(me->id, std::memory_order_relaxed);
    g_watch.fiber_name.store(me->iname, std::memory_order_relaxed);
    g_watch.call.store(e.what != nullptr ? e.what : "note", std::memory_order_relaxed);
    g_watch.file.store(site.file, std::memory_order_relaxed);
    g_watch.line.store(site.line, std::memory_order_relaxed);
}

[[noreturn]] void fail(sim *s, orv_sim_end_t kind, const std::string &body)
{
    s->end = kind;
    s->reporter = s->cur;
    s->report = report_text(s, kind, body);
    if (!s->cfg.quiet)
        std::fputs(s->report.c_str(), stderr);
    s->ended = true;
    locals_swap(&s->cur->locals, &s->main_locals);
    orv_sim_fiber_switch(&s->cur->ctx, &s->main_ctx);
    std::abort();
}

std::string site_str(lockdep_site st)
{
    return std::string(st.file ? st.file : "?") + ":" + std::to_string(st.line);
}

[[noreturn]] void fault(sim *s, const std::string &what, const sim_lock *l, lockdep_site site)
{
    std::string body = what;
    if (l != nullptr)
        body += " (lock '" + std::string(l->name ? l->name : "?") + "' #" + std::to_string(l->id) + ")";
    body += " by fiber " + std::to_string(s->cur->id) + " '" + s->cur->name + "' at " + site_str(site) + "\n";
    fail(s, ORV_SIM_END_FAULT, body);
}

void step(sim *s, uint64_t k, uint64_t a, uint64_t b, lockdep_site site)
{
    s->steps++;
    s->cur->last_call = kind_names[k];
    s->cur->last_site = site;
    record(s, k, nullptr, a, b, site);
    if (s->marks != nullptr && s->steps % s->marks_every == 0)
        std::fprintf(s->marks, "%" PRIu64 " %" PRIu64 " %016" PRIx64 " %" PRIu64 " %s %" PRIu64 " %" PRIu64 " %s:%d\n",
                     s->steps, s->now, s->chain, s->cur->id, kind_names[k], a, b, site.file ? site.file : "-",
                     site.line);
    if (++s->still_steps > s->cfg.livelock_steps) {
        std::string body = std::to_string(s->cfg.livelock_steps) +
                           " scheduling steps without virtual time moving or any fiber ending; runnable:\n";
        for (fiber *f : s->runq)
            body += "  fiber " + std::to_string(f->id) + " '" + f->name + "': last host call " + f->last_call +
                    " at " + site_str(f->last_site) + "\n";
        fail(s, ORV_SIM_END_LIVELOCK, body);
    }
}

void runq_add(sim *s, fiber *f)
{
    f->runq_index = s->runq.size();
    s->runq.push_back(f);
}

void runq_remove(sim *s, fiber *f)
{
    size_t i = f->runq_index;
    fiber *last = s->runq.back();
    s->runq[i] = last;
    last->runq_index = i;
    s->runq.pop_back();
    f->runq_index = SIZE_MAX;
}

/* The timers' heap: the soonest (deadline, sequence) first. */
bool timer_before(const fiber *a, const fiber *b)
{
    return a->deadline != b->deadline ? a->deadline < b->deadline : a->wait_gen < b->wait_gen;
}

void timer_place(sim *s, size_t i, fiber *f)
{
    s->timers[i] = f;
    f->timer_index = i;
}

void timer_sift(sim *s, size_t i)
{
    std::vector<fiber *> &h = s->timers;
    fiber *f = h[i];
    while (i > 0 && timer_before(f, h[(i - 1) / 2])) {
        timer_place(s, i, h[(i - 1) / 2]);
        i = (i - 1) / 2;
    }
    for (;;) {
        size_t c = 2 * i + 1;
        if (c >= h.size())
            break;
        if (c + 1 < h.size() && timer_before(h[c + 1], h[c]))
            c++;
        if (!timer_before(h[c], f))
            break;
        timer_place(s, i, h[c]);
        i = c;
    }
    timer_place(s, i, f);
}

void timer_add(sim *s, fiber *f)
{
    s->timers.push_back(f);
    timer_sift(s, s->timers.size() - 1);
}

void timer_remove(sim *s, fiber *f)
{
    const size_t i = f->timer_index;
    fiber *last = s->timers.back();
    s->timers.pop_back();
    f->timer_index = SIZE_MAX;
    if (last != f) {
        timer_place(s, i, last);
        timer_sift(s, i);
    }
}

void timer_cancel(sim *s, fiber *f)
{
    if (f->deadline != 0) {
        timer_remove(s, f);
        f->deadline = 0;
    }
}

void make_runnable(sim *s, fiber *f)
{
    timer_cancel(s, f);
    f->state = fstate::runnable;
    f->wait_lock = nullptr;
    f->wait_cond = nullptr;
    f->wait_task = nullptr;
    runq_add(s, f);
}

/* The running fiber stops being runnable (its wait records are set). */
void park(sim *s, fiber *me, fstate st, lockdep_site site, uint64_t deadline)
{
    me->state = st;
    me->wait_site = site;
    runq_remove(s, me);
    if (deadline != 0) {
        /* The key's second half is unique per wait: (deadline, sequence). */
        me->wait_gen = ++s->timer_seq;
        me->deadline = deadline;
        timer_add(s, me);
    }
}

void reap(sim *s)
{
    fiber *z = s->zombie;
    if (z != nullptr && z != s->cur) {
        s->zombie = nullptr;
        auto it = std::find(s->all.begin(), s->all.end(), z);
        if (it != s->all.end())
            s->all.erase(it);
        orv_sim_fiber_destroy(&z->ctx);
        delete z;
    }
}

uint64_t below(sim *s, uint64_t n)
{
    return orv_sim_xoshiro_below(&s->sched_rng, n);
}

/* The policy's choice among the runnable fibers; null when none is. */
fiber *choose(sim *s)
{
    const size_t n = s->runq.size();
    if (n == 0)
        return nullptr;
    fiber *me = s->cur;
    const bool me_runnable = me->state == fstate::runnable;
    fiber *f = nullptr;
    switch (s->policy) {
    case ORV_SIM_POLICY_PRIORITY:
        if (me_runnable && n > 1 && below(s, s->change_period) == 0) {
            me->prio = s->low_prio_next--;
            fold(s, k_change);
        }
        f = s->runq[0];
        for (fiber *c : s->runq)
            if (c->prio > f->prio)
                f = c;
        break;
    case ORV_SIM_POLICY_UNTIL_BLOCKED:
        if (me_runnable) {
            if (n == 1 || below(s, s->preempt_period) != 0) {
                f = me;
            } else {
                size_t i = below(s, n - 1);
                f = s->runq[i >= me->runq_index ? i + 1 : i];
            }
            break;
        }
        [[fallthrough]];
    default:
        f = n == 1 ? s->runq[0] : s->runq[below(s, n)];
        break;
    }
    fold(s, k_choose ^ (f->id << 8));
    return f;
}

void wake_timed_out(sim *s, fiber *f)
{
    if (f->state == fstate::cond_wait) {
        auto &w = f->wait_cond->waiters;
        w.erase(std::find(w.begin(), w.end(), f));
        f->woken = false;
    }
    f->deadline = 0; /* its timer is being taken out already */
    make_runnable(s, f);
}

/* Moves virtual time to the earliest deadline and wakes every fiber due
 * then; false when no deadline is pending. */
bool advance_time(sim *s)
{
    auto &t = s->timers;
    if (t.empty())
        return false;
    const uint64_t at = t.front()->deadline;
    if (at > s->now)
        s->now = at;
    fold(s, k_time);
    fold(s, s->now);
    s->still_steps = 0;
    if (s->waits_at != 0 && s->now >= s->waits_at) {
        s->waits_at = 0;
        std::fprintf(stderr, "sim: the fibers at step %" PRIu64 ":\n%s", s->steps, wait_graph(s).c_str());
    }
    while (!t.empty() && t.front()->deadline == at) {
        fiber *f = t.front();
        timer_remove(s, f);
        wake_timed_out(s, f);
    }
    return true;
}

[[noreturn]] void deadlock(sim *s)
{
    fail(s, ORV_SIM_END_DEADLOCK, "every live fiber waits and no timed event is pending\n" + wait_graph(s));
}

void switch_to(sim *s, fiber *next)
{
    fiber *me = s->cur;
    if (next == me)
        return;
    s->cur = next;
    locals_swap(&me->locals, &next->locals);
    orv_sim_fiber_switch(&me->ctx, &next->ctx);
    reap(s);
}

/* The running fiber has parked: run another until it is woken. */
void block(sim *s)
{
    fiber *next = choose(s);
    while (next == nullptr) {
        if (!advance_time(s))
            deadlock(s);
        next = choose(s);
    }
    switch_to(s, next);
}

/* A scheduling point: the policy may run another fiber first. */
void point(sim *s, uint64_t k, uint64_t a, uint64_t b, lockdep_site site)
{
    step(s, k, a, b, site);
    if (s->runq.size() > 1)
        switch_to(s, choose(s));
}

fiber *as_fiber(orv_sim_host_task_t *t)
{
    return reinterpret_cast<fiber *>(t);
}
sim_lock *sched_as_lock(orv_sim_host_lock_t *l)
{
    return reinterpret_cast<sim_lock *>(l);
}
sim_cond *as_cond(orv_sim_host_cond_t *c)
{
    return reinterpret_cast<sim_cond *>(c);
}

/* A record's mark cleared as it is freed: a store the compiler would
 * drop as dead before the delete, kept. */
void unmark(uint64_t *magic)
{
    *static_cast<volatile uint64_t *>(magic) = 0;
}

/* A record made by an earlier run (or after one) joins this run: its
 * fibers are gone, its lock class is this run's. */
sim_lock *adopt(sim *s, sim_lock *l)
{
    /* This file goes without the sanitizer's checks of its accesses: a
     * record destroyed (its mark cleared) and still used is told here. */
    if (l->magic != kLockMagic)
        fault(s, "a lock used after it was destroyed", nullptr, {});
    if (l->run != s->run) {
        if (l->owner != nullptr)
            fault(s, "a lock held by a fiber of an earlier run", l, l->site);
        l->waiters.clear();
        l->cls = s->deps.class_of(l->name, l->id);
        l->run = s->run;
    }
    return l;
}

sim_cond *adopt(sim *s, sim_cond *c)
{
    if (c->magic != kCondMagic)
        fault(s, "a condition used after it was destroyed", nullptr, {});
    if (c->run != s->run) {
        c->waiters.clear();
        c->run = s->run;
    }
    return c;
}

void take(sim *s, sim_lock *l, fiber *me, lockdep_site site)
{
    l->owner = me;
    l->site = site;
    me->held.push_back({l, site});
}

void release(sim_lock *l, fiber *me, sim *s)
{
    /* The later ones move down in place (the held list's order is the
     * taking order): a vector's erase is a memmove, the sanitizer's
     * interceptor, at every unlock out of the taking order. */
    std::vector<held_lock> &h = me->held;
    for (size_t i = h.size(); i-- > 0;) {
        if (h[i].lock == l) {
            for (size_t j = i + 1; j < h.size(); j++)
                h[j - 1] = h[j];
            h.pop_back();
            break;
        }
    }
    l->owner = nullptr;
    for (fiber *w : l->waiters)
        make_runnable(s, w);
    l->waiters.clear();
}

/* Learns the order of the locks held; reports an inversion. */
void lockdep_check(sim *s, fiber *me, sim_lock *l, lockdep_site site)
{
    /* Nearly every take learns nothing: the list and the fiber's name are
     * made only for one that may. */
    bool all_known = true;
    for (const auto &h : me->held)
        all_known = all_known && s->deps.known(h.lock->cls, l->cls);
    if (all_known)
        return;
    std::vector<lockdep_held> held;
    held.reserve(me->held.size());
    for (const auto &h : me->held)
        held.push_back({h.lock->cls, h.site});
    std::string report;
    if (!s->deps.check(held, l->cls, site, std::to_string(me->id) + " '" + me->name + "'", &report))
        fail(s, ORV_SIM_END_LOCK_ORDER, report);
}

/* Takes l, waiting while another fiber holds it. */
void acquire(sim *s, sim_lock *l, fiber *me, lockdep_site site)
{
    while (l->owner != nullptr) {
        me->wait_lock = l;
        l->waiters.push_back(me);
        park(s, me, fstate::lock_wait, site, 0);
        step(s, k_lock, l->id, 1, site);
        block(s);
    }
    take(s, l, me, site);
}

fiber *new_fiber(sim *s, orv_sim_host_task_fn_t fn, void *arg, const char *name, size_t stack_size);

void fiber_entry(void *p)
{
    auto *f = static_cast<fiber *>(p);
    sim *s = tl_sim;
    reap(s);
    f->fn(f->arg);
    s = tl_sim;
    step(s, k_end, f->id, 0, {nullptr, 0});
    if (!f->held.empty()) {
        const held_lock &h = f->held.back();
        fault(s, "a task ended holding a lock taken at " + site_str(h.site), h.lock, {nullptr, 0});
    }
    f->state = fstate::done;
    runq_remove(s, f);
    s->still_steps = 0;
    if (f == s->first) {
        s->ended = true;
        locals_swap(nullptr, &s->main_locals);
        orv_sim_fiber_switch_final(&f->ctx, &s->main_ctx);
    }
    if (f->joiner != nullptr)
        make_runnable(s, f->joiner);
    if (f->detached)
        s->zombie = f;
    fiber *next = choose(s);
    while (next == nullptr) {
        if (!advance_time(s))
            deadlock(s);
        next = choose(s);
    }
    s->cur = next;
    locals_swap(nullptr, &next->locals);
    orv_sim_fiber_switch_final(&f->ctx, &next->ctx);
}

/* ---- the host's operations ---------------------------------------------- */

uint64_t sim_now_ns()
{
    return self_sim()->now;
}

uint64_t sim_wall_ns()
{
    sim *s = self_sim();
    return kWallStartNs + s->now + (uint64_t)s->wall_jump;
}

void sim_sleep_until(uint64_t deadline)
{
    sim *s = self_sim();
    fiber *me = s->cur;
    if (deadline <= s->now) {
        point(s, k_sleep, deadline, 0, {nullptr, 0});
        return;
    }
    step(s, k_sleep, deadline, 0, {nullptr, 0});
    park(s, me, fstate::sleeping, {nullptr, 0}, deadline);
    block(s);
}

fiber *new_fiber(sim *s, orv_sim_host_task_fn_t fn, void *arg, const char *name, size_t stack_size)
{
    auto *f = new fiber;
    f->id = s->next_fiber_id++;
    f->name = name != nullptr ? name : "task";
    f->iname = nullptr;
    f->fn = fn;
    f->arg = arg;
    if (!orv_sim_fiber_create(&f->ctx, stack_size, fiber_entry, f)) {
        delete f;
        return nullptr;
    }
    f->prio = (orv_sim_xoshiro_next(&s->sched_rng) >> 2) | (uint64_t{1} << 62);
    s->all.push_back(f);
    s->fibers_started++;
    runq_add(s, f);
    return f;
}

orv_sim_host_task_t *sim_task_start(orv_sim_host_task_fn_t fn, void *arg, const char *name, size_t stack_size)
{
    sim *s = self_sim();
    fiber *f = new_fiber(s, fn, arg, name, std::max(stack_size, kFiberStackMin));
    if (f == nullptr)
        return nullptr;
    f->iname = intern(f->name);
    point(s, k_start, f->id, 0, {nullptr, 0});
    return reinterpret_cast<orv_sim_host_task_t *>(f);
}

void free_fiber(sim *s, fiber *f)
{
    s->all.erase(std::find(s->all.begin(), s->all.end(), f));
    orv_sim_fiber_destroy(&f->ctx);
    delete f;
}

void sim_task_join(orv_sim_host_task_t *task)
{
    sim *s = self_sim();
    fiber *me = s->cur;
    fiber *f = as_fiber(task);
    if (f == me || f->detached || f->joiner != nullptr)
        fault(s, f == me ? "a task joins itself" : "a join of a detached or already joined task", nullptr, {});
    point(s, k_join, f->id, 0, {nullptr, 0});
    if (f->state != fstate::done) {
        f->joiner = me;
        me->wait_task = f;
        park(s, me, fstate::joining, {nullptr, 0}, 0);
        block(s);
    }
    free_fiber(s, f);
}

void sim_task_detach(orv_sim_host_task_t *task)
{
    sim *s = self_sim();
    fiber *f = as_fiber(task);
    point(s, k_detach, f->id, 0, {nullptr, 0});
    if (f->state == fstate::done)
        free_fiber(s, f);
    else
        f->detached = true;
}

uint64_t sim_task_self()
{
    return self_sim()->cur->id;
}

void sim_yield()
{
    sim *s = self_sim();
    point(s, k_yield, 0, 0, {nullptr, 0});
}

orv_sim_host_lock_t *sim_lock_create(const char *name)
{
    sim *s = self_sim();
    auto *l = new_record<sim_lock>(s->run, s->next_obj_id++, name);
    l->cls = s->deps.class_of(name, l->id);
    step(s, k_lock_create, l->id, 0, {nullptr, 0});
    return reinterpret_cast<orv_sim_host_lock_t *>(l);
}

void sim_lock_destroy(orv_sim_host_lock_t *lock)
{
    sim *s = self_sim();
    sim_lock *l = adopt(s, sched_as_lock(lock));
    if (l->owner != nullptr)
        fault(s, "destroying a lock held since " + site_str(l->site), l, {});
    step(s, k_lock_destroy, l->id, 0, {nullptr, 0});
    unmark(&l->magic);
    delete l;
}

/* What every lock operation starts from. */
struct lock_call {
    sim *s;
    fiber *me;
    sim_lock *l;
    lockdep_site site;
};

lock_call lock_call_of(orv_sim_host_lock_t *lock, const char *file, int line)
{
    sim *s = self_sim();
    sim_lock *l = adopt(s, sched_as_lock(lock));
    return {s, s->cur, l, {file, line}};
}

void sim_lock_op(orv_sim_host_lock_t *lock, const char *file, int line)
{
    auto [s, me, l, site] = lock_call_of(lock, file, line);
    if (l->owner == me)
        fault(s, "a lock taken again by its holder (taken at " + site_str(l->site) + ")", l, site);
    lockdep_check(s, me, l, site);
    point(s, k_lock, l->id, 0, site);
    acquire(s, l, me, site);
}

bool sim_trylock(orv_sim_host_lock_t *lock, const char *file, int line)
{
    auto [s, me, l, site] = lock_call_of(lock, file, line);
    point(s, k_trylock, l->id, l->owner == nullptr, site);
    if (l->owner != nullptr)
        return false;
    take(s, l, me, site);
    return true;
}

void sim_unlock(orv_sim_host_lock_t *lock, const char *file, int line)
{
    auto [s, me, l, site] = lock_call_of(lock, file, line);
    if (l->owner != me)
        fault(s, "an unlock by a task that does not hold the lock", l, site);
    release(l, me, s);
    point(s, k_unlock, l->id, 0, site);
}

orv_sim_host_cond_t *sim_cond_create(const char *name)
{
    sim *s = self_sim();
    auto *c = new_record<sim_cond>(s->run, s->next_obj_id++, name);
    step(s, k_cond_create, c->id, 0, {nullptr, 0});
    return reinterpret_cast<orv_sim_host_cond_t *>(c);
}

void sim_cond_destroy(orv_sim_host_cond_t *cond)
{
    sim *s = self_sim();
    sim_cond *c = adopt(s, as_cond(cond));
    if (!c->waiters.empty())
        fault(s, "destroying a condition that fiber " + std::to_string(c->waiters[0]->id) + " waits on", nullptr, {});
    step(s, k_cond_destroy, c->id, 0, {nullptr, 0});
    unmark(&c->magic);
    delete c;
}

bool sim_cond_wait_until(orv_sim_host_cond_t *cond, orv_sim_host_lock_t *lock, uint64_t deadline, const char *file,
                         int line)
{
    sim *s = self_sim();
    fiber *me = s->cur;
    sim_cond *c = adopt(s, as_cond(cond));
    sim_lock *l = adopt(s, sched_as_lock(lock));
    const lockdep_site site{file, line};
    if (l->owner != me)
        fault(s, "a condition wait without its lock", l, site);
    release(l, me, s);
    bool woken = false;
    if (deadline != 0 && deadline <= s->now) {
        point(s, k_wait, c->id, deadline, site);
    } else if (s->spurious_one_in != kSpuriousNever && below(s, s->spurious_one_in) == 0) {
        /* Every real platform's wait may end with no wake-up: here at a
         * seeded chance, after the others had their turn with the lock
         * free, so code that does not test its condition again shows. */
        point(s, k_spurious, c->id, deadline, site);
        woken = true;
    } else {
        step(s, k_wait, c->id, deadline, site);
        me->wait_cond = c;
        me->wait_lock = l;
        me->woken = false;
        c->waiters.push_back(me);
        park(s, me, fstate::cond_wait, site, deadline);
        block(s);
        woken = me->woken;
    }
    lockdep_check(s, me, l, site);
    acquire(s, l, me, site);
    return woken;
}

void sim_cond_signal(orv_sim_host_cond_t *cond)
{
    sim *s = self_sim();
    sim_cond *c = adopt(s, as_cond(cond));
    uint64_t woke = 0;
    if (!c->waiters.empty()) {
        /* Which waiter a signal wakes is the scheduler's choice too. */
        size_t i = c->waiters.size() == 1 ? 0 : below(s, c->waiters.size());
        fiber *w = c->waiters[i];
        c->waiters.erase(c->waiters.begin() + static_cast<long>(i));
        w->woken = true;
        make_runnable(s, w);
        woke = w->id;
    }
    point(s, k_signal, c->id, woke, {nullptr, 0});
}

void sim_cond_broadcast(orv_sim_host_cond_t *cond)
{
    sim *s = self_sim();
    sim_cond *c = adopt(s, as_cond(cond));
    const uint64_t n = c->waiters.size();
    for (fiber *w : c->waiters) {
        w->woken = true;
        make_runnable(s, w);
    }
    c->waiters.clear();
    point(s, k_broadcast, c->id, n, {nullptr, 0});
}

uint64_t sim_random(const char *stream)
{
    sim *s = self_sim();
    const uint64_t h = orv_sim_hash_text(stream);
    sim::stream *st = nullptr;
    for (auto &x : s->streams)
        if (x.name_hash == h && x.name == stream)
            st = &x;
    if (st == nullptr) {
        s->streams.push_back({h, stream, {}});
        st = &s->streams.back();
        orv_sim_xoshiro_seed(&st->rng, orv_sim_stream_seed(s->cfg.seed, stream));
    }
    const uint64_t v = orv_sim_xoshiro_next(&st->rng);
    record(s, k_random, nullptr, h, v, {nullptr, 0});
    return v;
}

void sim_note(const char *what, uint64_t a, uint64_t b)
{
    sim *s = self_sim();
    record(s, orv_sim_hash_text(what), what, a, b, {nullptr, 0});
}

void sim_task_local(void *addr, const void *initial, size_t size)
{
    sim *s = self_sim();
    local_region r{static_cast<uint8_t *>(addr), size, g_locals_size, {}};
    if (size > sizeof r.initial)
        fault(s, "task-local storage of more than 64 bytes", nullptr, {});
    for (const local_region &x : g_locals)
        if (x.addr == r.addr)
            return;
    std::memcpy(r.initial, initial, size);
    g_locals.push_back(r);
    g_locals_size += size;
    /* The calling fiber keeps what it has: saved with the rest at its next
     * switch. The others, and the context the run started on, start from
     * the initial bytes. */
}

const orv_sim_host_ops_t sim_ops = {
    "sim",
    sim_now_ns,
    sim_wall_ns,
    sim_sleep_until,
    sim_task_start,
    sim_task_join,
    sim_task_detach,
    sim_task_self,
    sim_yield,
    sim_lock_create,
    sim_lock_destroy,
    sim_lock_op,
    sim_trylock,
    sim_unlock,
    sim_cond_create,
    sim_cond_destroy,
    sim_cond_wait_until,
    sim_cond_signal,
    sim_cond_broadcast,
    sim_random,
    sim_note,
    sim_task_local,
    sim_mem_alloc,
    sim_mem_alloc_zero,
    sim_mem_free,
    sim_mem_info,
    nullptr, /* word_wait: tasks sleep on a lock and condition */
    nullptr,
    nullptr, /* processor: the tasks share one thread */
};

} // namespace

} // namespace orv_sim

using namespace orv_sim;

void orv_sim_config_default(orv_sim_config_t *cfg)
{
    *cfg = {};
    cfg->seed = 1;
    cfg->policy = ORV_SIM_POLICY_BY_SEED;
}

int orv_sim_policy_of_seed(uint64_t seed)
{
    return static_cast<int>(orv_sim_mix64(seed) % ORV_SIM_POLICY_COUNT);
}

bool orv_sim_active(void)
{
    return tl_sim != nullptr && tl_sim->cur != nullptr;
}

uint64_t orv_sim_chain(void)
{
    return tl_sim != nullptr ? tl_sim->chain : 0;
}

uint64_t orv_sim_steps(void)
{
    return tl_sim != nullptr ? tl_sim->steps : 0;
}

void orv_sim_jump_wall(int64_t ns)
{
    if (tl_sim != nullptr)
        tl_sim->wall_jump += ns;
}

void orv_sim_fail(const char *fmt, ...)
{
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (!orv_sim_active()) {
        std::fprintf(stderr, "sim: failed outside a simulation: %s\n", buf);
        std::abort();
    }
    std::string body = buf;
    if (body.empty() || body.back() != '\n')
        body += '\n';
    fail(tl_sim, ORV_SIM_END_FAILED, body);
}

int orv_sim_run(const orv_sim_config_t *cfg, orv_sim_host_task_fn_t main_fn, void *arg, orv_sim_result_t *res)
{
    sim *outer = tl_sim;
    const orv_sim_host_ops_t *prev_host = orv_sim_host();
    auto *s = new sim;
    s->run = ++g_runs;
    s->cfg = *cfg;
    if (s->cfg.livelock_steps == 0)
        s->cfg.livelock_steps = kLivelockStepsDefault;
    if (s->cfg.watchdog_ms == 0)
        s->cfg.watchdog_ms = kWatchdogMsDefault;
    if (s->cfg.main_stack_size == 0)
        s->cfg.main_stack_size = kMainStackDefault;
    s->policy = cfg->policy >= 0 && cfg->policy < ORV_SIM_POLICY_COUNT ? cfg->policy
                                                                       : orv_sim_policy_of_seed(cfg->seed);
    orv_sim_xoshiro_seed(&s->sched_rng, orv_sim_stream_seed(cfg->seed, "sched"));
    /* Log-uniform: some seeds switch often, some seldom, so both short
     * races and long stretches without a switch are explored. */
    s->change_period = uint64_t{2} << below(s, 10);
    s->preempt_period = uint64_t{2} << below(s, 8);
    s->spurious_one_in = cfg->spurious_one_in != 0 ? cfg->spurious_one_in : uint64_t{8} << below(s, 6);
    s->now = kStartNs;
    s->chain = orv_sim_mix64(cfg->seed ^ (static_cast<uint64_t>(s->policy) << 56));

    /* Only the outermost run writes the trace: nested runs would mix in. */
    const char *trace_path = std::getenv("ORV_SIM_TRACE_FILE");
    if (outer == nullptr && trace_path != nullptr && *trace_path != '\0')
        s->trace = std::fopen(trace_path, "w");
    const char *marks_path = std::getenv("ORV_SIM_MARKS_FILE");
    if (outer == nullptr && marks_path != nullptr && *marks_path != '\0') {
        const char *every = std::getenv("ORV_SIM_MARKS_EVERY");
        s->marks_every = every != nullptr ? std::strtoull(every, nullptr, 10) : 0;
        if (s->marks_every == 0)
            s->marks_every = kMarksEveryDefault;
        s->marks = std::fopen(marks_path, "w");
    }
    const char *waits_at = std::getenv("ORV_SIM_WAITS_AT_S");
    if (outer == nullptr && waits_at != nullptr && *waits_at != '\0')
        s->waits_at = kStartNs + std::strtoull(waits_at, nullptr, 10) * 1000000000ULL;
    tl_sim = s;
    orv_sim_host_set(&sim_ops);
    const uint32_t prev_limit = g_watch.limit_ms.exchange(s->cfg.watchdog_ms);
    const uint64_t prev_seed = g_watch.seed.exchange(cfg->seed);
    const int prev_policy = g_watch.policy.exchange(s->policy);
    g_watch.active.fetch_add(1);
    if (outer == nullptr)
        watchdog_start();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    /* A sanitizer's report during a run says how to replay it. */
    static const bool death_hook = [] {
        __sanitizer_set_death_callback([] { orv_sim_dump(stderr); });
        return true;
    }();
    (void)death_hook;
#endif

    orv_sim_fiber_init_current(&s->main_ctx);
    s->first = new_fiber(s, main_fn, arg, "main", s->cfg.main_stack_size);
    if (s->first != nullptr) {
        s->first->iname = intern("main");
        s->cur = s->first;
        locals_swap(&s->main_locals, &s->first->locals);
        orv_sim_fiber_switch(&s->main_ctx, &s->first->ctx);
        s->cur = nullptr;
        reap(s);
    }

    if (outer == nullptr)
        watchdog_stop();
    g_watch.active.fetch_sub(1);
    g_watch.limit_ms.store(prev_limit);
    g_watch.seed.store(prev_seed);
    g_watch.policy.store(prev_policy);
    /* The outermost run leaves its records to the process: the host after
     * the run serves them (and the real host's own). */
    orv_sim_host_set(outer != nullptr || (prev_host != &orv_sim_host_real && std::strcmp(prev_host->name, "sim") != 0)
                         ? prev_host
                         : after_host(s->now, cfg->seed));
    tl_sim = outer;

    uint32_t left = 0;
    for (fiber *f : s->all) {
        if (f->state == fstate::done && f != s->reporter) {
            orv_sim_fiber_destroy(&f->ctx);
            delete f;
        } else {
            left++;
            orv_sim_fiber_abandon(&f->ctx);
            g_abandoned.push_back(f);
        }
    }
    if (s->first == nullptr) {
        s->end = ORV_SIM_END_FAULT;
        s->report = "sim: fault: no stack for the first fiber\n";
    }
    if (s->trace != nullptr)
        std::fclose(s->trace);
    if (s->marks != nullptr) {
        /* The last line is the end, so runs that part after the last mark
         * still differ on a line. */
        std::fprintf(s->marks, "%" PRIu64 " %" PRIu64 " %016" PRIx64 " end %s\n", s->steps, s->now, s->chain,
                     orv_sim_end_name(s->end));
        std::fclose(s->marks);
    }
    /* The learnt lock order of the outermost run, for the documented one. */
    const char *graph_path = std::getenv("ORV_SIM_LOCK_GRAPH_FILE");
    if (outer == nullptr && graph_path != nullptr && *graph_path != '\0') {
        if (std::FILE *g = std::fopen(graph_path, "w")) {
            s->deps.write_learnt(g);
            std::fclose(g);
        }
    }
    const int rc = s->end == ORV_SIM_END_OK ? 0 : -1;
    if (res != nullptr) {
        res->end = s->end;
        res->seed = cfg->seed;
        res->policy = s->policy;
        res->chain = s->chain;
        res->steps = s->steps;
        res->now_ns = s->now;
        res->fibers = s->fibers_started;
        res->fibers_left = s->end == ORV_SIM_END_OK ? left : 0;
        res->report = s->end == ORV_SIM_END_OK ? nullptr : strdup(s->report.c_str());
    }
    delete s;
    return rc;
}

void orv_sim_result_release(orv_sim_result_t *res)
{
    std::free(res->report);
    res->report = nullptr;
}
