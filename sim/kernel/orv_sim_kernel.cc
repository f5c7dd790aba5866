/* The kernel stand-in (see orv_sim_kernel.h). Everything it needs of the
 * machine comes from the host seam (sim/core/orv_sim_host.h). */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <new>
#include <set>
#include <unordered_map>
#include <vector>

#include "sim/core/orv_sim_host.h"
#include "sim/kernel/orv_sim_kernel_host.h"
/* Last: its kernel names (current, jiffies) are macros. */
#include "sim/kernel/orv_sim_kernel.h"

orv_sim_kernel_knobs orv_sim_kernel;
struct pid_namespace init_pid_ns = {0};

/* ---- the stand-in's own locks ---------------------------------------------------------- */

namespace {

/* Whether a spin can see another task let go: on the real host, where
 * tasks are threads; the simulation runs its tasks on one thread. */
bool spins_pay(const orv_sim_host_ops_t *h) { return h == &orv_sim_host_real; }

} // namespace

void orv_sim_leaf_lock::lock()
{
    int spins = 0;
    while (held.exchange(true, std::memory_order_acquire)) {
        while (held.load(std::memory_order_relaxed)) {
            if (++spins < 64 && spins_pay(orv_sim_host()))
                __builtin_ia32_pause();
            else
                orv_sim_host()->yield();
        }
    }
}

namespace {

/* A host lock (and condition) made by the host now running; made again
 * when another host runs (a record of one host means nothing to another). */
struct host_rec {
    const orv_sim_host_ops_t *host;
    orv_sim_host_lock_t *lock;
    orv_sim_host_cond_t *cond;
};

host_rec *host_rec_of(std::atomic<void *> *slot, const char *name, bool with_cond)
{
    const orv_sim_host_ops_t *h = orv_sim_host();
    for (;;) {
        auto *r = (host_rec *)slot->load(std::memory_order_acquire);
        if (r != nullptr && r->host == h)
            return r;
        auto *made = new host_rec{h, h->lock_create(name), with_cond ? h->cond_create(name) : nullptr};
        if (made->lock == nullptr || (with_cond && made->cond == nullptr)) {
            fprintf(stderr, "sim kernel: the host made no record for %s\n", name);
            abort();
        }
        void *expected = r;
        if (slot->compare_exchange_strong(expected, made, std::memory_order_acq_rel))
            return made; /* a record of another host is left as it is */
        h->lock_destroy(made->lock);
        if (made->cond != nullptr)
            h->cond_destroy(made->cond);
        delete made;
    }
}

} // namespace

void orv_sim_kmutex_destroy(orv_sim_kmutex *m)
{
    auto *r = (host_rec *)m->rec.exchange(nullptr);
    if (r == nullptr)
        return;
    r->host->lock_destroy(r->lock);
    delete r;
}

void orv_sim_kmutex_lock(orv_sim_kmutex *m, bool recursive)
{
    const orv_sim_host_ops_t *h = orv_sim_host();
    uint64_t self = h->task_self();
    if (recursive && m->owner.load(std::memory_order_relaxed) == self) {
        m->depth++;
        return;
    }
    h->lock(host_rec_of(&m->rec, m->name, false)->lock, __FILE__, __LINE__);
    m->owner.store(self, std::memory_order_relaxed);
    m->depth = 1;
}

void orv_sim_kmutex_unlock(orv_sim_kmutex *m)
{
    if (--m->depth > 0)
        return;
    m->owner.store(0, std::memory_order_relaxed);
    orv_sim_host()->unlock(((host_rec *)m->rec.load(std::memory_order_acquire))->lock, __FILE__, __LINE__);
}

namespace {

/* ---- parking ---------------------------------------------------------------------- */

/* Sleepers park in a table of buckets chosen by the object's address:
 * each bucket is a short spin lock and the list of the tasks asleep on
 * its objects. A wake-up of an object wakes the sleepers of that object
 * alone, so which objects share a bucket changes nothing a task sees (in
 * the simulation, where a run replays from its seed, where memory lies
 * must not steer the run, and a bucket lock is never a host call). A
 * sleeping task waits on its own parker: a host lock and condition made
 * for it (kept for the next task when it ends) and a token a waker sets,
 * so waking a task that is not asleep yet costs no host call, and the
 * objects count their sleepers so that a wake-up that finds none skips
 * the bucket. */
struct parker {
    const orv_sim_host_ops_t *host = nullptr;
    orv_sim_host_lock_t *lock = nullptr;
    orv_sim_host_cond_t *cond = nullptr;
    /* 0 armed, 1 woken, 2 asleep on cond (set under lock) */
    std::atomic<int> token{1};
    parker *next_free = nullptr;
};

orv_sim_leaf_lock parkers_lock;
/* Every parker made, in the order made (a signal or a clock step wakes
 * them all in that order). Never freed: a waker may still signal one whose
 * task has ended. */
std::vector<parker *> &all_parkers_of(void)
{
    static auto *v = new std::vector<parker *>; /* made on first use, never destroyed */
    return *v;
}
parker *free_parkers = nullptr;

parker *parker_get(void)
{
    const orv_sim_host_ops_t *h = orv_sim_host();
    {
        orv_sim_leaf_guard g(parkers_lock);
        for (parker **pp = &free_parkers; *pp != nullptr; pp = &(*pp)->next_free) {
            if ((*pp)->host == h) {
                parker *p = *pp;
                *pp = p->next_free;
                p->next_free = nullptr;
                return p;
            }
        }
    }
    auto *p = new parker;
    p->host = h;
    p->lock = h->lock_create("sim kernel parker");
    p->cond = h->cond_create("sim kernel parker");
    if (p->lock == nullptr || p->cond == nullptr) {
        fprintf(stderr, "sim kernel: the host made no record for a parker\n");
        abort();
    }
    orv_sim_leaf_guard g(parkers_lock);
    all_parkers_of().push_back(p);
    return p;
}

void parker_put(parker *p)
{
    orv_sim_leaf_guard g(parkers_lock);
    p->next_free = free_parkers;
    free_parkers = p;
}

/* A mutex taker on the real host spins a little before it parks: holders
 * keep a mutex for a few instructions. A parked sleeper does not spin: what
 * it waits for (a reply, a worker's turn) takes longer than a spin, and on
 * a loaded machine a spin takes the processor from the task it waits for.
 * The simulation's tasks share one thread, where a spin only wastes time. */
constexpr int mutex_spins = 40;
/* A mutex taker spins on while the holder runs, as the kernel's mutex
 * spins on a running owner (it is on a processor, so the mutex comes back
 * soon) and sleeps as soon as the owner is off its processor. The stand-in
 * sees two signs of that: the owner asleep, or the taker on the host
 * processor the owner took the mutex on (the host put the taker in the
 * owner's place, so its spin only keeps the owner from running and
 * letting go). The kernel also stops for a reschedule due, which the
 * stand-in cannot see (its tasks are host threads a loaded host may
 * preempt): so the spin ends after this many pauses, some tens of
 * microseconds. And the kernel queues its spinners, one spinning on the
 * owner and the others each on its place in the queue until a reschedule
 * is due; the stand-in lets only one taker at a time spin on the owner
 * and parks the others, as a host with more takers than processors would
 * have rescheduled them (16 callers of a null call on one connection:
 * 43% of the processors' time was takers spinning on one mutex). */
constexpr int mutex_owner_spins = 1000;


/* Where the host has words to sleep on, a parker sleeps on its token
 * itself, as a kernel task sleeps in its own state: one host call to
 * sleep and one to wake, where a lock and condition take two or three on
 * each side (the waker's lock and unlock met the sleeper's, and the
 * sleeper woke into the waker's lock). */
static_assert(sizeof(std::atomic<int>) == sizeof(int), "a parker token is a word to sleep on");

bool parker_sleep_word(parker *p, uint64_t deadline_ns)
{
    int armed = 0;
    if (!p->token.compare_exchange_strong(armed, 2))
        return true;
    while (p->token.load() != 1) {
        if (!p->host->word_wait(reinterpret_cast<int *>(&p->token), 2, deadline_ns)) {
            int asleep = 2;
            return !p->token.compare_exchange_strong(asleep, 0);
        }
    }
    return true;
}

/* Sleeps until the token is set: true, or false at deadline_ns (0: none). */
bool parker_sleep(parker *p, uint64_t deadline_ns)
{
    const orv_sim_host_ops_t *h = p->host;
    if (h->word_wait != nullptr)
        return parker_sleep_word(p, deadline_ns);
    h->lock(p->lock, __FILE__, __LINE__);
    bool woken = true;
    int armed = 0;
    if (p->token.compare_exchange_strong(armed, 2)) {
        while (p->token.load() != 1) {
            if (!h->cond_wait_until(p->cond, p->lock, deadline_ns, __FILE__, __LINE__)) {
                int asleep = 2;
                if (p->token.compare_exchange_strong(asleep, 0)) {
                    woken = false;
                    break;
                }
            }
        }
    }
    h->unlock(p->lock, __FILE__, __LINE__);
    return woken;
}

/* Sets the token; true when the sleeper is on its condition and must be
 * signalled (parker_signal, with no spin lock held). */
bool parker_wake(parker *p) { return p->token.exchange(1) == 2; }

/* The sleeper set 2 and waits under its lock: once the lock was free the
 * sleeper is on the condition. The signal comes after the unlock, so the
 * sleeper it wakes does not run into the waker's lock. */
void parker_signal(parker *p)
{
    if (p->host->word_wake != nullptr) {
        p->host->word_wake(reinterpret_cast<int *>(&p->token));
        return;
    }
    p->host->lock(p->lock, __FILE__, __LINE__);
    p->host->unlock(p->lock, __FILE__, __LINE__);
    p->host->cond_signal(p->cond);
}

/* Parkers to signal once the spin locks are released. */
struct parker_batch {
    parker *few[16];
    int n = 0;
    std::vector<parker *> more;
    void add(parker *p)
    {
        if (n < 16)
            few[n++] = p;
        else
            more.push_back(p);
    }
    ~parker_batch()
    {
        for (int i = 0; i < n; i++)
            parker_signal(few[i]);
        for (parker *p : more)
            parker_signal(p);
    }
};

struct park_node {
    const void *obj;
    parker *p;
    park_node *prev, *next;
    bool queued;
};

struct alignas(64) park_bucket {
    orv_sim_leaf_lock lock;
    park_node *head = nullptr, *tail = nullptr;

    void enqueue(park_node *n)
    {
        n->next = nullptr;
        n->prev = tail;
        if (tail != nullptr)
            tail->next = n;
        else
            head = n;
        tail = n;
        n->queued = true;
    }
    void dequeue(park_node *n)
    {
        if (n->prev != nullptr)
            n->prev->next = n->next;
        else
            head = n->next;
        if (n->next != nullptr)
            n->next->prev = n->prev;
        else
            tail = n->prev;
        n->prev = n->next = nullptr;
        n->queued = false;
    }
};

constexpr int nbuckets = 1021;
park_bucket buckets[nbuckets];

park_bucket &bucket_of(const void *obj)
{
    uint64_t a = (uint64_t)(uintptr_t)obj >> 3;
    return buckets[(a * 0x9E3779B97F4A7C15ull >> 32) % nbuckets];
}

/* Wakes the sleepers of obj, all or the first one only (with the bucket
 * locked: a batch signals them after it is unlocked). A woken sleeper is
 * taken off the bucket, so the next wake-up finds the next one. */
void wake_locked(park_bucket &b, const void *obj, parker_batch &batch, bool all = true)
{
    for (park_node *n = b.head, *next; n != nullptr; n = next) {
        next = n->next;
        if (n->obj != obj)
            continue;
        b.dequeue(n);
        if (parker_wake(n->p))
            batch.add(n->p);
        if (!all)
            return;
    }
}

/* Wakes every parked task (a signal, a clock step): each looks again. */
void wake_everyone(void)
{
    const orv_sim_host_ops_t *h = orv_sim_host();
    parker_batch batch;
    orv_sim_leaf_guard g(parkers_lock);
    for (parker *p : all_parkers_of())
        if (p->host == h && parker_wake(p))
            batch.add(p);
    /* the batch signals after the guard is gone: declared first, destroyed last */
}

/* ---- clock -------------------------------------------------------------------------- */

/* jiffies count host milliseconds from 100000; when the host changes they
 * go on from where they were. */
constexpr unsigned long first_jiffy = 100000;
orv_sim_leaf_lock clock_lock;
struct clock_base_t {
    const orv_sim_host_ops_t *host = nullptr;
    uint64_t ns = 0;
    unsigned long jif = first_jiffy;
};
clock_base_t clock_base;
std::atomic<bool> clock_is_manual{false}, clock_auto{false};
std::atomic<unsigned long> manual_jiffies{first_jiffy};

unsigned long jiffies_at(const clock_base_t &b, uint64_t ns) { return b.jif + (unsigned long)((ns - b.ns) / 1000000); }

/* The base of the host now running (set up at its first reading). */
clock_base_t base_now(void)
{
    const orv_sim_host_ops_t *h = orv_sim_host();
    orv_sim_leaf_guard g(clock_lock);
    if (clock_base.host != h) {
        uint64_t now = h->now_ns();
        unsigned long j = clock_base.host == nullptr ? first_jiffy : jiffies_at(clock_base, clock_base.host->now_ns());
        clock_base = {h, now, j};
    }
    return clock_base;
}

unsigned long host_jiffies(void)
{
    clock_base_t b = base_now();
    return jiffies_at(b, b.host->now_ns());
}

/* The host time at which the running clock reads j. */
uint64_t host_ns_of_jiffy(unsigned long j)
{
    clock_base_t b = base_now();
    return b.ns + (uint64_t)(long)(j - b.jif) * 1000000;
}

parker *my_parker(void);
/* The calling thread's task, or null when it has none yet. */
task_struct *my_task(void);

/* The host time a sleep waits to in park_core: no sleep, only another look. */
constexpr uint64_t no_sleep = ~0ull;

/* Every sleep of the stand-in: parks the calling task on obj until pred()
 * holds (evaluated with the bucket locked): 1; a pending signal
 * (interruptible): -EINTR; or expired(): 0. deadline() is the host time to
 * wake at for another look (0: none; no_sleep: look again at once).
 * waiters, when given, counts the sleepers, so that a waker that finds
 * none need not take the bucket: the count goes up before pred() is
 * looked at, as a waker's change goes in before it reads the count.
 * started() runs once with the bucket locked: a wake-up after it is not
 * lost. */
template <typename Pred, typename Expired, typename Deadline, typename Started>
int park_core(const void *obj, int *waiters, Pred pred, bool interruptible, Expired expired, Deadline deadline,
              Started started)
{
    parker *p = my_parker();
    park_bucket &b = bucket_of(obj);
    park_node node{obj, p, nullptr, nullptr, false};
    b.lock.lock();
    started();
    int rc;
    for (;;) {
        /* Before the tests: a wake-up from here on is kept in the token. */
        p->token.store(0);
        if (waiters != nullptr)
            __atomic_add_fetch(waiters, 1, __ATOMIC_SEQ_CST);
        if (pred())
            rc = 1;
        else if (interruptible && signal_pending(current))
            rc = -EINTR;
        else if (expired())
            rc = 0;
        else {
            uint64_t until = deadline();
            if (until != no_sleep) {
                b.enqueue(&node);
                b.lock.unlock();
                task_struct *t = my_task();
                if (t != nullptr)
                    t->sleeping.fetch_add(1, std::memory_order_relaxed);
                parker_sleep(p, until);
                if (t != nullptr)
                    t->sleeping.fetch_sub(1, std::memory_order_relaxed);
                b.lock.lock();
                if (node.queued)
                    b.dequeue(&node);
            }
            if (waiters != nullptr)
                __atomic_sub_fetch(waiters, 1, __ATOMIC_SEQ_CST);
            continue;
        }
        if (waiters != nullptr)
            __atomic_sub_fetch(waiters, 1, __ATOMIC_SEQ_CST);
        break;
    }
    /* A sleeper that leaves without what it waited for may have been the
     * one a wake-up of one chose: the next one looks instead. */
    parker_batch batch;
    if (rc != 1 && waiters != nullptr && __atomic_load_n(waiters, __ATOMIC_SEQ_CST) != 0)
        wake_locked(b, obj, batch, false);
    b.lock.unlock();
    return rc;
}

/* Sleeps on obj until pred() holds, a pending signal (interruptible) or
 * timeout jiffies: 1 pred, 0 timeout, -EINTR signal. timeout < 0: none.
 * started() runs once with the bucket locked and the deadline fixed: a
 * wake-up or clock step after it is not lost. */
template <typename Pred, typename Started>
int park(const void *obj, int *waiters, Pred pred, bool interruptible, long timeout, Started started)
{
    unsigned long deadline = 0;
    return park_core(
        obj, waiters, pred, interruptible,
        [&] { return timeout >= 0 && (long)(orv_sim_jiffies() - deadline) >= 0; },
        [&]() -> uint64_t {
            if (timeout < 0)
                return 0;
            if (clock_is_manual && clock_auto) {
                manual_jiffies.store(deadline);
                return no_sleep;
            }
            return clock_is_manual ? 0 : host_ns_of_jiffy(deadline);
        },
        [&] {
            deadline = timeout >= 0 ? orv_sim_jiffies() + (unsigned long)timeout : 0;
            started();
        });
}

template <typename Pred> int park(const void *obj, int *waiters, Pred pred, bool interruptible, long timeout)
{
    return park(obj, waiters, pred, interruptible, timeout, [] {});
}

/* Runs change() with the object's bucket locked, then wakes its sleepers. */
template <typename Change> void poke(const void *obj, Change change)
{
    parker_batch batch;
    park_bucket &b = bucket_of(obj);
    orv_sim_leaf_guard g(b.lock);
    change();
    wake_locked(b, obj, batch);
}

/* Wakes the sleepers of obj (all, or the first only: one that leaves
 * without what it waited for wakes the next) when its count says there
 * are any; the caller's change went in before, with a sequentially
 * consistent write. */
void wake_if_waiting(const void *obj, int *waiters, bool all = true)
{
    if (__atomic_load_n(waiters, __ATOMIC_SEQ_CST) == 0)
        return;
    parker_batch batch;
    park_bucket &b = bucket_of(obj);
    orv_sim_leaf_guard g(b.lock);
    wake_locked(b, obj, batch, all);
}

/* ---- tasks ---------------------------------------------------------------------------- */

orv_sim_leaf_lock task_mutex;
std::set<int> &pids_in_use_of(void)
{
    static auto *v = new std::set<int>; /* made on first use, never destroyed */
    return *v;
}
std::map<int, task_struct *> &live_tasks_of(void)
{
    static auto *v = new std::map<int, task_struct *>; /* made on first use, never destroyed */
    return *v;
}
/* Never freed (nor destroyed at exit): records may point at any task. */
std::vector<task_struct *> &all_tasks_of(void)
{
    static auto *v = new std::vector<task_struct *>; /* made on first use, never destroyed */
    return *v;
}
struct fs_struct init_fs = {022};
orv_sim_fail_queue &thread_failures_of(void)
{
    static auto *v = new orv_sim_fail_queue; /* made on first use, never destroyed */
    return *v;
}

void end_task(task_struct *t);

/* What each task (thread, or fiber) keeps of its own: the host's
 * task-local storage on the host that runs it. */
struct task_locals {
    task_struct *task;
    int owned; /* made on first use: ends with the thread */
    int preempt_count;
    unsigned long irqs_off;
    parker *park; /* made at the first sleep: given back when the task ends */
};
struct task_holder {
    task_locals v{};
    ~task_holder()
    {
        if (v.task != nullptr && v.owned)
            end_task(v.task);
        if (v.park != nullptr)
            parker_put(v.park);
    }
};
thread_local task_holder tl;
std::atomic<const orv_sim_host_ops_t *> locals_host{nullptr};

task_locals &locals(void)
{
    const orv_sim_host_ops_t *h = orv_sim_host();
    if (locals_host.load(std::memory_order_relaxed) != h) {
        static const task_locals initial{};
        h->task_local(&tl.v, &initial, sizeof(task_locals));
        locals_host.store(h, std::memory_order_relaxed);
    }
    return tl.v;
}

task_struct *my_task(void) { return locals().task; }

parker *my_parker(void)
{
    task_locals &l = locals();
    if (l.park == nullptr || l.park->host != orv_sim_host())
        l.park = parker_get(); /* one of another host stays with it */
    return l.park;
}

/* A call that may sleep, made with interrupts off, is the kernel's
 * "sleeping function called from invalid context": fatal here. */
void might_sleep(const char *what)
{
    if (locals().irqs_off != 0) {
        fprintf(stderr, "sim kernel: BUG: %s may sleep and was called with interrupts disabled\n", what);
        abort();
    }
}

/* Task, signal and signal-handler records each on pages of their own, as
 * the kernel's caches place them (their pages are pinned one by one). */
template <typename T> T *new_on_own_pages(void)
{
    size_t size = (sizeof(T) + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
    void *p = orv_sim_host()->mem_alloc(size, PAGE_SIZE);
    if (p == nullptr)
        abort();
    return new (p) T();
}

task_struct *new_task(task_struct *parent)
{
    auto *t = new_on_own_pages<task_struct>();
    t->fs = parent != nullptr ? parent->fs : new fs_struct(init_fs);
    t->signal = new_on_own_pages<signal_struct>();
    t->sighand = new_on_own_pages<sighand_struct>();
    t->cred = cred();
    t->cred.cap_effective = ~0ull;
    if (parent != nullptr) {
        t->cred = parent->cred;
        t->parent_pid = parent->pid;
    }
    t->exit_signal = SIGCHLD;
    for (auto &r : t->signal->rlim)
        r.rlim_cur = r.rlim_max = RLIM_INFINITY;
    orv_sim_leaf_guard g(task_mutex);
    int pid = 1;
    while (pids_in_use_of().count(pid) != 0)
        pid++;
    pids_in_use_of().insert(pid);
    t->pid = t->tgid = pid;
    snprintf(t->comm, sizeof(t->comm), "task%d", pid);
    live_tasks_of()[pid] = t;
    all_tasks_of().push_back(t);
    return t;
}

void end_task(task_struct *t)
{
    orv_sim_exit_mm(t);
    orv_sim_exit_files(t);
    orv_sim_leaf_guard g(task_mutex);
    t->dead = 1;
    pids_in_use_of().erase(t->pid);
    live_tasks_of().erase(t->pid);
}

struct thread_start {
    int (*fn)(void *);
    void *arg;
    task_struct *task;
};

void thread_root(void *p)
{
    thread_start start = *(thread_start *)p;
    delete (thread_start *)p;
    task_locals &l = locals();
    l.task = start.task;
    l.owned = 0;
    start.fn(start.arg);
    end_task(start.task);
    task_locals &done = locals();
    done.task = nullptr;
    if (done.park != nullptr)
        parker_put(done.park);
    done.park = nullptr;
}

/* ---- memory ---------------------------------------------------------------------------- */

bool should_fail(std::atomic<int> &knob)
{
    int v = knob.load();
    while (v > 0) {
        if (knob.compare_exchange_weak(v, v - 1))
            return true;
    }
    return v < 0;
}

/* A mask of the last call, stored only when it changed: a line every
 * thread's allocations wrote, nearly always with the same mask. */
void note_gfp(std::atomic<unsigned> &last, gfp_t flags)
{
    if (last.load(std::memory_order_relaxed) != flags)
        last = flags;
}

/* The blocks the stand-in gave (kmalloc, vmalloc), so that a free of a
 * block it did not give, or of the other kind, is caught: an
 * open-addressed table of the blocks' addresses with the kind in the low
 * bit (a block is aligned to 16). A map node per block, made and freed at
 * every allocation, was one host allocation more for each of the
 * stand-in's (under the sanitizer a stack unwound and stored at both
 * ends). Only looked up by address: nothing walks it, so its order steers
 * nothing. The caller holds its shard's lock. */
struct block_table {
    uintptr_t *slot = nullptr; /* 0: free */
    size_t mask = 0;           /* slots - 1 */
    size_t used = 0;

    /* Blocks are 16-byte aligned: the bits above hold the spread. */
    static uint64_t hash(uintptr_t addr) { return (uint64_t)(addr >> 4) * 0x9e3779b97f4a7c15ull; }

    static size_t home(uintptr_t addr, size_t mask) { return (size_t)(hash(addr) >> 20) & mask; }

    void grow()
    {
        const size_t old_n = slot != nullptr ? mask + 1 : 0;
        uintptr_t *old = slot;
        const size_t n = old_n != 0 ? old_n * 2 : 1024;
        slot = new uintptr_t[n]();
        mask = n - 1;
        for (size_t i = 0; i < old_n; i++) {
            if (old[i] != 0)
                place(old[i]);
        }
        delete[] old;
    }

    void place(uintptr_t v)
    {
        size_t i = home(v & ~(uintptr_t)1, mask);
        while (slot[i] != 0) {
            /* Still recorded: freed behind kfree's back (free(3) of a
             * kmalloc block), which would be found at some later free. */
            if (((slot[i] ^ v) & ~(uintptr_t)1) == 0) {
                fprintf(stderr, "sim kernel: block %p given again while recorded (freed behind its back)\n",
                        (void *)(v & ~(uintptr_t)1));
                abort();
            }
            i = (i + 1) & mask;
        }
        slot[i] = v;
    }

    /* kind 0 or 1; a block given again after its free is put anew. */
    void put(const void *p, unsigned kind)
    {
        if ((used + 1) * 2 > mask + 1 || slot == nullptr)
            grow();
        place((uintptr_t)p | kind);
        used++;
    }

    /* The block's kind, taken out; -1 when it is not there. */
    int take(const void *p)
    {
        if (slot == nullptr)
            return -1;
        const uintptr_t a = (uintptr_t)p;
        size_t i = home(a, mask);
        while (slot[i] != 0 && (slot[i] & ~(uintptr_t)1) != a)
            i = (i + 1) & mask;
        if (slot[i] == 0)
            return -1;
        const int kind = (int)(slot[i] & 1);
        /* Backward shift: the entries after it that would not be found
         * past the hole move into it. */
        size_t hole = i;
        for (size_t j = (i + 1) & mask; slot[j] != 0; j = (j + 1) & mask) {
            const size_t h = home(slot[j] & ~(uintptr_t)1, mask);
            if (((j - h) & mask) >= ((j - hole) & mask)) {
                slot[hole] = slot[j];
                hole = j;
            }
        }
        slot[hole] = 0;
        used--;
        return kind;
    }
};

enum block_kind { KMALLOC, VMALLOC };

/* The table split by address, each shard with its own lock on lines of its
 * own: every thread's kmalloc and kfree took one lock word and one table
 * header, lines that moved between processors at each call. A block's
 * address names its shard, so a free looks where its allocation put it and
 * a block not given, or of the other kind, is caught as before. */
struct alignas(64) block_shard {
    orv_sim_leaf_lock lock;
    block_table table;
};
constexpr int block_shard_bits = 6;
block_shard *block_shards_of(void)
{
    static auto *v = new block_shard[1 << block_shard_bits]; /* made on first use, never destroyed */
    return v;
}
block_shard &block_shard_of(const void *p)
{
    /* The hash's top bits: a shard's table homes its blocks by lower ones. */
    return block_shards_of()[block_table::hash((uintptr_t)p) >> (64 - block_shard_bits)];
}
unsigned long totalram_pages = 0;

void *alloc_block(size_t size, block_kind kind, bool zero = false)
{
    void *p = zero ? orv_sim_host()->mem_alloc_zero(size == 0 ? 1 : size)
                   : orv_sim_host()->mem_alloc(size == 0 ? 1 : size, 0);
    if (p != nullptr) {
        block_shard &b = block_shard_of(p);
        orv_sim_leaf_guard g(b.lock);
        b.table.put(p, kind);
    }
    return p;
}

void free_block(const void *p, block_kind kind, const char *who)
{
    if (p == nullptr)
        return;
    {
        block_shard &b = block_shard_of(p);
        orv_sim_leaf_guard g(b.lock);
        const int was = b.table.take(p);
        if (was != (int)kind) {
            fprintf(stderr, "sim kernel: %s of a block it did not allocate (%p)\n", who, p);
            abort();
        }
    }
    orv_sim_host()->mem_free((void *)p);
}

orv_sim_leaf_lock log_mutex;
std::string &log_text_of(void)
{
    static auto *v = new std::string; /* made on first use, never destroyed */
    return *v;
}

} // namespace

void orv_sim_kernel_host_attach(void) { (void)locals(); }

/* ---- locks --------------------------------------------------------------------------------- */

void spin_lock_init(spinlock_t *lock) { *lock = spinlock_t{0, 0}; }

/* A kernel spin lock spins: its holders keep it for a few instructions and
 * never sleep. The stand-in's tasks may be preempted while they hold one,
 * so a waiter gives the CPU away after a short spin (at once in the
 * simulation: its tasks share one thread, and no pause sees an unlock). */
void spin_lock(spinlock_t *lock)
{
    int spins = 0;
    while (__atomic_exchange_n(&lock->locked, 1, __ATOMIC_ACQUIRE) != 0) {
        while (__atomic_load_n(&lock->locked, __ATOMIC_RELAXED) != 0) {
            if (++spins < 128 && spins_pay(orv_sim_host()))
                __builtin_ia32_pause();
            else
                orv_sim_host()->yield();
        }
    }
}

void spin_unlock(spinlock_t *lock) { __atomic_store_n(&lock->locked, 0, __ATOMIC_RELEASE); }

int spin_trylock(spinlock_t *lock) { return __atomic_exchange_n(&lock->locked, 1, __ATOMIC_ACQUIRE) == 0; }

int spin_is_locked(spinlock_t *lock) { return __atomic_load_n(&lock->locked, __ATOMIC_RELAXED); }

unsigned long orv_sim_local_irq_save(void)
{
    orv_sim_kernel.irqsave_calls++;
    task_locals &l = locals();
    unsigned long was = l.irqs_off;
    l.irqs_off = 1;
    return was;
}

void orv_sim_local_irq_restore(unsigned long flags) { locals().irqs_off = flags; }
int irqs_disabled(void) { return locals().irqs_off != 0; }

/* Bottom halves off and on for the _bh lock forms: the kernel's
 * SOFTIRQ_DISABLE_OFFSET in the task's preempt count. */
static void bh_disable() { locals().preempt_count += 0x200; }
static void bh_enable() { locals().preempt_count -= 0x200; }

void spin_lock_bh(spinlock_t *lock)
{
    bh_disable();
    spin_lock(lock);
}

void spin_unlock_bh(spinlock_t *lock)
{
    spin_unlock(lock);
    bh_enable();
}

void mutex_init(struct mutex *lock) { *lock = mutex{0, 0, nullptr, 0}; }

/* A kernel mutex: its word is 0 free, 1 held, 2 held with sleepers, who
 * park on the word's bucket; an unlock that finds 2 wakes them, and one
 * takes it. */
namespace {

/* The calling task's host processor now (-1: not known). */
int host_processor(void)
{
    const orv_sim_host_ops_t *h = orv_sim_host();
    return h->processor != nullptr ? h->processor() : -1;
}

/* The mutex taken: the caller its owner, with the processor it runs on
 * (where takers spin; written before the owner is published, and only when
 * it changed: the spinners of a mutex the owner holds read it at every
 * pause, and a holder taking other mutexes on the same processor would
 * otherwise take the line from them each time). */
void mutex_own(struct mutex *lock)
{
    task_struct *t = current;
    if (spins_pay(orv_sim_host())) {
        const int cpu = host_processor();
        if (t->mutex_cpu.load(std::memory_order_relaxed) != cpu)
            t->mutex_cpu.store(cpu, std::memory_order_relaxed);
    }
    __atomic_store_n(&lock->owner, t, __ATOMIC_RELEASE);
}

/* False when a signal came first (interruptible only). */
bool mutex_acquire(struct mutex *lock, bool interruptible)
{
    int c = 0;
    if (__atomic_compare_exchange_n(&lock->locked, &c, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
        return true;
    /* Holders keep a mutex briefly: on the real host a taker spins a while
     * before it sleeps, on while the holder runs. */
    if (spins_pay(orv_sim_host())) {
        const int here = host_processor();
        bool spinner = false, got = false;
        for (int i = 0; i < mutex_owner_spins; i++) {
            __builtin_ia32_pause();
            c = 0;
            if (__atomic_load_n(&lock->locked, __ATOMIC_RELAXED) == 0 &&
                __atomic_compare_exchange_n(&lock->locked, &c, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
                got = true;
                break;
            }
            if (i < mutex_spins)
                continue;
            /* One taker at a time spins on the owner. */
            if (!spinner) {
                if (__atomic_load_n(&lock->spinning, __ATOMIC_RELAXED) != 0 ||
                    __atomic_exchange_n(&lock->spinning, 1, __ATOMIC_ACQUIRE) != 0)
                    break;
                spinner = true;
            }
            /* Tasks are never freed: an owner read here may have let go
             * of the mutex since, not gone (none yet: a taker between its
             * exchange and its store). The owner is published with release
             * and read with acquire: a task made on its thread's first
             * lock is then seen whole here (relaxed, its `sleeping` raced
             * with its creation), and its processor written before it. */
            task_struct *owner = __atomic_load_n(&lock->owner, __ATOMIC_ACQUIRE);
            if (owner != nullptr && (owner->sleeping.load(std::memory_order_relaxed) != 0 ||
                                     (here >= 0 && owner->mutex_cpu.load(std::memory_order_relaxed) == here)))
                break;
        }
        if (spinner)
            __atomic_store_n(&lock->spinning, 0, __ATOMIC_RELEASE);
        if (got)
            return true;
    }
    /* Set 2 before sleeping, under the bucket: an unlock after it must
     * take the bucket to wake, so it cannot slip in before the wait. */
    return park(lock, &lock->waiters, [&] { return __atomic_exchange_n(&lock->locked, 2, __ATOMIC_ACQUIRE) == 0; },
                interruptible, -1) == 1;
}

} // namespace

void mutex_lock(struct mutex *lock)
{
    might_sleep("mutex_lock");
    mutex_acquire(lock, false);
    mutex_own(lock);
}

int mutex_lock_interruptible(struct mutex *lock)
{
    might_sleep("mutex_lock_interruptible");
    if (!mutex_acquire(lock, true))
        return -EINTR;
    mutex_own(lock);
    return 0;
}

int mutex_trylock(struct mutex *lock)
{
    int c = 0;
    if (!__atomic_compare_exchange_n(&lock->locked, &c, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
        return 0;
    mutex_own(lock);
    return 1;
}

void mutex_unlock(struct mutex *lock)
{
    if (__atomic_load_n(&lock->locked, __ATOMIC_RELAXED) == 0 ||
        __atomic_load_n(&lock->owner, __ATOMIC_RELAXED) != current) {
        fprintf(stderr, "sim kernel: mutex_unlock of a mutex the task does not hold\n");
        abort();
    }
    __atomic_store_n(&lock->owner, (struct task_struct *)nullptr, __ATOMIC_RELAXED);
    /* One sleeper is woken, as by the kernel: it sets 2 again when it takes
     * the mutex, so its unlock wakes the next. */
    if (__atomic_exchange_n(&lock->locked, 0, __ATOMIC_SEQ_CST) == 2)
        wake_if_waiting(lock, &lock->waiters, false);
}

int mutex_is_locked(struct mutex *lock) { return __atomic_load_n(&lock->locked, __ATOMIC_RELAXED) != 0; }

void sema_init(struct semaphore *sem, int val) { *sem = semaphore{val, 0}; }

/* Takes one from a count that is above 0 (a semaphore's, a completion's). */
static bool take_one(int *count)
{
    int c = __atomic_load_n(count, __ATOMIC_SEQ_CST);
    while (c > 0)
        if (__atomic_compare_exchange_n(count, &c, c - 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
            return true;
    return false;
}

/* take_one, trying a while on the real host before the caller sleeps (a
 * semaphore of one token is a lock, held briefly). */
static bool take_one_spinning(int *count)
{
    if (take_one(count))
        return true;
    if (!spins_pay(orv_sim_host()))
        return false;
    for (int i = 0; i < mutex_spins; i++) {
        __builtin_ia32_pause();
        if (__atomic_load_n(count, __ATOMIC_RELAXED) > 0 && take_one(count))
            return true;
    }
    return false;
}

/* Adds to the count, then wakes the sleepers if there are any: one for
 * one more, all for many. */
static void give(const void *obj, int *count, int n, int *waiters)
{
    __atomic_add_fetch(count, n, __ATOMIC_SEQ_CST);
    wake_if_waiting(obj, waiters, n != 1);
}

void down(struct semaphore *sem)
{
    might_sleep("down");
    if (!take_one_spinning(&sem->count))
        park(sem, &sem->waiters, [&] { return take_one(&sem->count); }, false, -1);
}

int down_interruptible(struct semaphore *sem)
{
    might_sleep("down_interruptible");
    if (take_one_spinning(&sem->count))
        return 0;
    int rc = park(sem, &sem->waiters, [&] { return take_one(&sem->count); }, true, -1);
    return rc == 1 ? 0 : -EINTR;
}

int down_trylock(struct semaphore *sem) { return !take_one(&sem->count); }

void up(struct semaphore *sem) { give(sem, &sem->count, 1, &sem->waiters); }

void init_rwsem(struct rw_semaphore *sem) { *sem = rw_semaphore{0, 0, 0}; }

void down_read(struct rw_semaphore *sem)
{
    might_sleep("down_read");
    park(sem, &sem->waiters, [&] { return sem->writer == 0 ? (sem->readers++, true) : false; }, false, -1);
}

void up_read(struct rw_semaphore *sem)
{
    poke(sem, [&] { sem->readers--; });
}

void down_write(struct rw_semaphore *sem)
{
    might_sleep("down_write");
    park(sem, &sem->waiters,
         [&] { return sem->writer == 0 && sem->readers == 0 ? (sem->writer = 1, true) : false; }, false, -1);
}

void up_write(struct rw_semaphore *sem)
{
    poke(sem, [&] { sem->writer = 0; });
}

void rwlock_init(rwlock_t *lock) { *lock = rwlock_t{0, 0}; }

/* A reader comes in unless a writer is inside. */
static bool read_enter(rwlock_t *lock)
{
    int n = __atomic_load_n(&lock->count, __ATOMIC_SEQ_CST);
    while (n >= 0)
        if (__atomic_compare_exchange_n(&lock->count, &n, n + 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
            return true;
    return false;
}

static bool write_enter(rwlock_t *lock)
{
    int free = 0;
    return __atomic_compare_exchange_n(&lock->count, &free, -1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

/* A waiter parks rather than spins: a reader's hook may sleep in the
 * stand-in, and in the simulation time moves only while every task
 * waits. */
void read_lock(rwlock_t *lock)
{
    if (!read_enter(lock))
        park(lock, &lock->waiters, [&] { return read_enter(lock); }, false, -1);
}

void read_unlock(rwlock_t *lock)
{
    if (__atomic_sub_fetch(&lock->count, 1, __ATOMIC_SEQ_CST) == 0)
        wake_if_waiting(lock, &lock->waiters);
}

void read_lock_bh(rwlock_t *lock)
{
    bh_disable();
    read_lock(lock);
}

void read_unlock_bh(rwlock_t *lock)
{
    read_unlock(lock);
    bh_enable();
}

void write_lock_bh(rwlock_t *lock)
{
    bh_disable();
    if (!write_enter(lock))
        park(lock, &lock->waiters, [&] { return write_enter(lock); }, false, -1);
}

void write_unlock_bh(rwlock_t *lock)
{
    __atomic_store_n(&lock->count, 0, __ATOMIC_SEQ_CST);
    wake_if_waiting(lock, &lock->waiters);
    bh_enable();
}

void init_waitqueue_head(wait_queue_head_t *q) { *q = wait_queue_head_t{0, 0, nullptr, {0, 0}}; }

/* Wakes a task that set itself to sleep (schedule, a timed sleep). */
static void wake_task(task_struct *t)
{
    t->woken.store(1);
    wake_if_waiting(t, &t->parked);
}

/* Wakes the sleepers of sleep_on, then the entries in queue order: every
 * non-exclusive one and at most nr_exclusive exclusive ones that were
 * asleep (0: all of them). */
static void wake_common(wait_queue_head_t *q, int nr_exclusive)
{
    /* The waker's change of what the sleepers test goes in before the
     * looks at the queue below, as the kernel's queue lock orders them. */
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    __atomic_add_fetch(&q->seq, 1, __ATOMIC_SEQ_CST);
    wake_if_waiting(q, &q->waiters);
    if (__atomic_load_n(&q->first, __ATOMIC_SEQ_CST) == nullptr)
        return;
    task_struct *few[16];
    int n = 0;
    std::vector<task_struct *> more;
    spin_lock(&q->lock);
    for (wait_queue_t *w = q->first; w != nullptr; w = w->next) {
        task_struct *t = w->task;
        bool was_asleep = t->state.exchange(TASK_RUNNING) != TASK_RUNNING;
        if (n < 16)
            few[n++] = t;
        else
            more.push_back(t);
        if (was_asleep && (w->flags & WQ_FLAG_EXCLUSIVE) && --nr_exclusive == 0)
            break;
    }
    spin_unlock(&q->lock);
    for (int i = 0; i < n; i++)
        wake_task(few[i]);
    for (task_struct *t : more)
        wake_task(t);
}

void wake_up(wait_queue_head_t *q) { wake_common(q, 1); }
void wake_up_all(wait_queue_head_t *q) { wake_common(q, 0); }
void wake_up_interruptible(wait_queue_head_t *q) { wake_common(q, 1); }

static void prepare_common(wait_queue_head_t *q, wait_queue_t *wait, int state, bool exclusive)
{
    spin_lock(&q->lock);
    if (!wait->queued) {
        /* Exclusive entries go to the tail, others to the head. */
        wait->flags = exclusive ? (wait->flags | WQ_FLAG_EXCLUSIVE) : (wait->flags & ~WQ_FLAG_EXCLUSIVE);
        wait_queue_t **pp = &q->first;
        if (exclusive)
            while (*pp != nullptr)
                pp = &(*pp)->next;
        wait->next = *pp;
        __atomic_store_n(pp, wait, __ATOMIC_SEQ_CST);
        wait->queued = 1;
    }
    /* As in the kernel, going to sleep forgets a wake-up that came before:
     * only one from here on ends the next schedule_timeout. */
    wait->task->woken = 0;
    wait->task->state = state;
    spin_unlock(&q->lock);
}

void prepare_to_wait(wait_queue_head_t *q, wait_queue_t *wait, int state) { prepare_common(q, wait, state, false); }
void prepare_to_wait_exclusive(wait_queue_head_t *q, wait_queue_t *wait, int state)
{
    prepare_common(q, wait, state, true);
}

void finish_wait(wait_queue_head_t *q, wait_queue_t *wait)
{
    wait->task->state = TASK_RUNNING;
    if (!wait->queued)
        return; /* never queued, or taken off: only its owner queues it */
    spin_lock(&q->lock);
    for (wait_queue_t **pp = &q->first; *pp != nullptr; pp = &(*pp)->next) {
        if (*pp == wait) {
            __atomic_store_n(pp, wait->next, __ATOMIC_SEQ_CST);
            break;
        }
    }
    wait->queued = 0;
    wait->next = nullptr;
    spin_unlock(&q->lock);
}

int orv_sim_waitqueue_entries(wait_queue_head_t *q)
{
    spin_lock(&q->lock);
    int n = 0;
    for (wait_queue_t *w = q->first; w != nullptr; w = w->next)
        n++;
    spin_unlock(&q->lock);
    return n;
}

static orv_sim_leaf_lock sleep_record_lock;
static std::vector<std::pair<std::string, long>> sleep_record;

std::vector<long> orv_sim_sleep_record(const char *comm)
{
    orv_sim_leaf_guard g(sleep_record_lock);
    std::vector<long> out;
    for (auto &e : sleep_record)
        if (e.first == comm)
            out.push_back(e.second);
    return out;
}

void orv_sim_sleep_record_clear(void)
{
    orv_sim_leaf_guard g(sleep_record_lock);
    sleep_record.clear();
}

static void record_sleep(long timeout)
{
    orv_sim_leaf_guard g(sleep_record_lock);
    if (sleep_record.size() < 4096)
        sleep_record.emplace_back(current->comm, timeout);
}

/* A sleep is recorded once the sleeper is committed to it (its deadline
 * fixed, its wake-ups counted), so a test that sees the record and then
 * wakes the sleeper or moves the clock cannot slip in before the sleep. */
static long sleep_on(wait_queue_head_t *q, long timeout, bool interruptible)
{
    might_sleep("sleep_on");
    if (timeout == 0) {
        record_sleep(timeout);
        orv_sim_host()->yield(); /* until the next tick */
        return 0;
    }
    unsigned long start = jiffies;
    unsigned seq = 0;
    park(q, &q->waiters, [&] { return __atomic_load_n(&q->seq, __ATOMIC_SEQ_CST) != seq; }, interruptible, timeout, [&] {
        seq = __atomic_load_n(&q->seq, __ATOMIC_SEQ_CST);
        record_sleep(timeout);
    });
    long left = timeout - (long)(jiffies - start);
    return left > 0 ? left : 0;
}

long interruptible_sleep_on_timeout(wait_queue_head_t *q, long timeout) { return sleep_on(q, timeout, true); }
long sleep_on_timeout(wait_queue_head_t *q, long timeout) { return sleep_on(q, timeout, false); }

void init_completion(struct completion *x) { *x = completion{0, 0}; }

/* A completion often lives on its waiter's stack. As the kernel's
 * complete() and wait_for_completion() both hold its wait-queue lock, the
 * waker posts and wakes with the bucket locked, and a waiter that took the
 * count passes that lock before it returns: the waker is done with the
 * completion by then. */
static void complete_n(struct completion *x, int n)
{
    parker_batch batch;
    park_bucket &b = bucket_of(x);
    orv_sim_leaf_guard g(b.lock);
    __atomic_add_fetch((int *)&x->done, n, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&x->waiters, __ATOMIC_SEQ_CST) != 0)
        wake_locked(b, x, batch, n != 1);
}

/* A count taken without sleeping: waits out a complete still under way. */
static bool took_completion(struct completion *x)
{
    if (!take_one((int *)&x->done))
        return false;
    orv_sim_leaf_guard g(bucket_of(x).lock);
    return true;
}

void complete(struct completion *x) { complete_n(x, 1); }

void complete_all(struct completion *x) { complete_n(x, 0x7FFFFFFF / 2); }

void wait_for_completion(struct completion *x)
{
    might_sleep("wait_for_completion");
    if (!took_completion(x))
        park(x, &x->waiters, [&] { return take_one((int *)&x->done); }, false, -1);
}

unsigned long wait_for_completion_timeout(struct completion *x, unsigned long timeout)
{
    might_sleep("wait_for_completion_timeout");
    unsigned long start = jiffies;
    int rc = took_completion(x) ? 1 : park(x, &x->waiters, [&] { return take_one((int *)&x->done); }, false, (long)timeout);
    if (rc != 1)
        return 0;
    unsigned long used = jiffies - start;
    return used < timeout ? timeout - used : 1;
}

/* ---- tasks ------------------------------------------------------------------------------------ */

struct task_struct *orv_sim_current(void)
{
    task_locals &l = locals();
    if (l.task == nullptr) {
        l.task = new_task(nullptr);
        l.owned = 1;
        /* a thread the stand-in did not start is a process's: it has user
         * memory, where a kernel thread has none */
        (void)orv_sim_task_mm(l.task);
    }
    return l.task;
}

struct task_struct *orv_sim_find_task(int pid)
{
    orv_sim_leaf_guard g(task_mutex);
    auto it = live_tasks_of().find(pid);
    return it == live_tasks_of().end() ? nullptr : it->second;
}

int test_tsk_thread_flag(struct task_struct *task, int flag)
{
    return flag == TIF_SIGPENDING ? task->sigpending.load() : 0;
}

int signal_pending(struct task_struct *task) { return task->sigpending.load(); }

static void recalc(struct task_struct *t)
{
    t->sigpending = ((t->pending | t->signal->shared_pending) & ~t->blocked) != 0;
}

void recalc_sigpending(void) { recalc(current); }

int send_sig(int sig, struct task_struct *task, int)
{
    spin_lock(&task->sighand->siglock);
    task->pending |= sigmask(sig);
    recalc(task);
    spin_unlock(&task->sighand->siglock);
    wake_everyone();
    return 0;
}

int orv_sim_send_group_sig(int sig, struct task_struct *task)
{
    spin_lock(&task->sighand->siglock);
    task->signal->shared_pending |= sigmask(sig);
    recalc(task);
    spin_unlock(&task->sighand->siglock);
    wake_everyone();
    return 0;
}

int task_pid_nr_ns(struct task_struct *task, struct pid_namespace *) { return task->dead ? 0 : task->pid; }
struct pid_namespace *task_active_pid_ns(struct task_struct *) { return &init_pid_ns; }

char *get_task_comm(char *buf, struct task_struct *task)
{
    memcpy(buf, task->comm, TASK_COMM_LEN);
    return buf;
}

void set_task_comm(struct task_struct *task, const char *name)
{
    size_t len = strnlen(name, TASK_COMM_LEN - 1);
    memcpy(task->comm, name, len);
    task->comm[len] = '\0';
}

int capable(int cap) { return (current->cred.cap_effective >> cap) & 1; }

void orv_sim_kernel_thread_fail(std::initializer_list<int> errors)
{
    orv_sim_kernel_thread_fail(std::vector<int>(errors));
}

void orv_sim_kernel_thread_fail(const std::vector<int> &errors)
{
    orv_sim_leaf_guard g(task_mutex);
    thread_failures_of().set(errors.data(), errors.data() + errors.size());
}

int kernel_thread(int (*fn)(void *), void *arg, unsigned long flags)
{
    {
        orv_sim_leaf_guard g(task_mutex);
        int err = thread_failures_of().take();
        if (err != 0)
            return err;
    }
    task_struct *parent = current;
    task_struct *t = new_task(parent);
    if (!(flags & CLONE_FS))
        t->fs = new fs_struct(*parent->fs);
    orv_sim_share_files(parent, t, (flags & CLONE_FILES) != 0);
    snprintf(t->comm, sizeof(t->comm), "%s", parent->comm);
    auto *start = new thread_start{fn, arg, t};
    const orv_sim_host_ops_t *h = orv_sim_host();
    orv_sim_host_task_t *task = h->task_start(thread_root, start, "kernel_thread", 0);
    if (task == nullptr) {
        delete start;
        end_task(t);
        return -EAGAIN;
    }
    h->task_detach(task);
    return t->pid;
}

void daemonize(const char *fmt, ...)
{
    task_struct *t = current;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(t->daemon_name, sizeof(t->daemon_name), fmt, ap);
    va_end(ap);
    set_task_comm(t, t->daemon_name);
    t->fs = new fs_struct(init_fs);
    t->blocked = ~0ul;
    t->daemonized = 1;
    spin_lock(&t->sighand->siglock);
    recalc(t);
    spin_unlock(&t->sighand->siglock);
}

int unshare_fs_struct(void)
{
    task_struct *t = current;
    t->fs = new fs_struct(*t->fs);
    return 0;
}

void yield(void) { orv_sim_host()->yield(); }
void cpu_relax(void)
{
    if (spins_pay(orv_sim_host()))
        __builtin_ia32_pause();
    else
        orv_sim_host()->yield();
}
/* A running task only yields; one that marked itself sleeping sleeps until
 * a wake-up (or, interruptibly, a signal). */
void schedule(void)
{
    task_struct *t = current;
    int state = t->state.load();
    if (state == TASK_RUNNING) {
        orv_sim_host()->yield();
        return;
    }
    might_sleep("schedule");
    park(t, &t->parked, [&] { return t->woken.exchange(0) != 0 || t->state.load() == TASK_RUNNING; },
         state == TASK_INTERRUPTIBLE, -1);
    t->state = TASK_RUNNING;
}
void set_current_state(int state) { current->state = state; }

static signed long sleep_task(signed long timeout, bool interruptible)
{
    might_sleep("schedule_timeout");
    task_struct *t = current;
    unsigned long start = jiffies;
    park(t, &t->parked, [&] { return t->woken.exchange(0) != 0; }, interruptible,
         timeout == MAX_SCHEDULE_TIMEOUT ? -1 : timeout, [&] {
             if (timeout != MAX_SCHEDULE_TIMEOUT)
                 record_sleep(timeout);
         });
    t->state = TASK_RUNNING;
    if (timeout == MAX_SCHEDULE_TIMEOUT)
        return timeout;
    long left = timeout - (long)(jiffies - start);
    return left > 0 ? left : 0;
}

signed long schedule_timeout(signed long timeout)
{
    return sleep_task(timeout, current->state.load() == TASK_INTERRUPTIBLE);
}

signed long schedule_timeout_interruptible(signed long timeout) { return sleep_task(timeout, true); }
signed long schedule_timeout_uninterruptible(signed long timeout) { return sleep_task(timeout, false); }

/* Sleeps on the task's bucket until the host clock's end, a signal
 * (interruptible) or nothing; the milliseconds left. */
static unsigned long host_sleep(unsigned int msecs, bool interruptible)
{
    task_struct *t = current;
    const orv_sim_host_ops_t *h = orv_sim_host();
    const uint64_t end = h->now_ns() + (uint64_t)msecs * 1000000;
    auto due = [&] { return h->now_ns() >= end; };
    if (park_core(t, &t->parked, due, interruptible, [] { return false; }, [&] { return end; }, [] {}) != -EINTR)
        return 0;
    uint64_t now = h->now_ns();
    return now >= end ? 0 : std::max<unsigned long>((end - now) / 1000000, 1);
}

void msleep(unsigned int msecs)
{
    might_sleep("msleep");
    host_sleep(msecs, false);
}

unsigned long msleep_interruptible(unsigned int msecs)
{
    might_sleep("msleep_interruptible");
    return host_sleep(msecs, true);
}

/* A busy wait in the kernel; a sleep on the host, whose clock would not
 * move under a spin in the simulation. */
void udelay(unsigned long usecs)
{
    const orv_sim_host_ops_t *h = orv_sim_host();
    h->sleep_until(h->now_ns() + (uint64_t)usecs * 1000);
}

const struct cred *current_cred(void) { return &current->cred; }

int wake_up_process(struct task_struct *task)
{
    wake_task(task);
    return 1;
}

unsigned long orv_sim_jiffies(void)
{
    if (clock_is_manual)
        return manual_jiffies.load();
    return host_jiffies();
}

void orv_sim_clock_manual(bool manual, bool auto_advance)
{
    manual_jiffies = orv_sim_jiffies();
    clock_auto = auto_advance;
    clock_is_manual = manual;
    wake_everyone();
}

void orv_sim_clock_advance(unsigned long ticks)
{
    manual_jiffies += ticks;
    wake_everyone();
}

int preempt_count(void) { return locals().preempt_count; }
void orv_sim_set_preempt_count(int count) { locals().preempt_count = count; }

/* ---- memory ------------------------------------------------------------------------------------- */

void *kmalloc(size_t size, gfp_t flags)
{
    if (flags & __GFP_WAIT)
        might_sleep("kmalloc");
    orv_sim_kernel.kmalloc_calls++;
    note_gfp(orv_sim_kernel.kmalloc_gfp, flags);
    if (should_fail(orv_sim_kernel.kmalloc_fail))
        return nullptr;
    return alloc_block(size, KMALLOC);
}

void kfree(const void *block)
{
    orv_sim_kernel.kfree_calls++;
    free_block(block, KMALLOC, "kfree");
}

void *__vmalloc(unsigned long size, gfp_t gfp_mask, pgprot_t prot)
{
    if (gfp_mask & __GFP_WAIT)
        might_sleep("vmalloc");
    orv_sim_kernel.vmalloc_calls++;
    note_gfp(orv_sim_kernel.vmalloc_gfp, gfp_mask);
    orv_sim_kernel.vmalloc_prot = prot.pgprot;
    if (should_fail(orv_sim_kernel.vmalloc_fail))
        return nullptr;
    return alloc_block(size, VMALLOC, (gfp_mask & __GFP_ZERO) != 0);
}

void *vmalloc(unsigned long size) { return __vmalloc(size, GFP_KERNEL, PAGE_KERNEL); }

void vfree(const void *block)
{
    orv_sim_kernel.vfree_calls++;
    free_block(block, VMALLOC, "vfree");
}

void orv_sim_set_totalram_pages(unsigned long pages) { totalram_pages = pages; }

namespace {
/* A fixed machine, the same on every host (and in the simulation). */
constexpr int DEFAULT_ONLINE_CPUS = 4;
std::atomic<int> online_cpus{0};
} // namespace

void orv_sim_set_online_cpus(int cpus) { online_cpus.store(cpus); }

int num_online_cpus(void)
{
    const int n = online_cpus.load();
    return n > 0 ? n : DEFAULT_ONLINE_CPUS;
}

void si_meminfo(struct sysinfo *val)
{
    uint64_t total = 0, free = 0;
    orv_sim_host()->mem_info(&total, &free);
    unsigned long pages = totalram_pages;
    if (pages == 0)
        pages = (unsigned long)(total / PAGE_SIZE);
    val->totalram = pages;
    val->freeram = (unsigned long)(free / PAGE_SIZE);
    if (orv_sim_mm.freeram_pages.load() != 0)
        val->freeram = orv_sim_mm.freeram_pages.load();
    val->totalhigh = orv_sim_mm.totalhigh_pages.load();
    val->freehigh = orv_sim_mm.freehigh_pages.load();
    val->mem_unit = PAGE_SIZE;
}

/* A cache's objects in use, counted in slots on lines of their own that
 * threads take in turn, and summed only where read (at its destroy): one
 * count that every thread's allocation and free wrote moved between
 * processors at each. An object freed on another thread than the one that
 * took it is counted down in another slot, so one slot may go below zero;
 * the sum is what is in use. */
constexpr int cache_count_slots = 16;
struct alignas(64) cache_count {
    std::atomic<long> n{0};
};

struct kmem_cache {
    std::string name;
    size_t size;
    unsigned long flags;
    cache_count objects[cache_count_slots];

    long in_use() const
    {
        long sum = 0;
        for (const cache_count &c : objects)
            sum += c.n.load(std::memory_order_relaxed);
        return sum;
    }
};

namespace {
std::atomic<unsigned> cache_slots_given{0};
thread_local int cache_slot = -1;
std::atomic<long> &my_count(struct kmem_cache *cache)
{
    if (cache_slot < 0)
        cache_slot = (int)(cache_slots_given.fetch_add(1, std::memory_order_relaxed) % cache_count_slots);
    return cache->objects[cache_slot].n;
}

orv_sim_leaf_lock cache_mutex;
std::set<std::string> &cache_names_of(void)
{
    static auto *v = new std::set<std::string>; /* made on first use, never destroyed */
    return *v;
}
} // namespace

struct kmem_cache *kmem_cache_create(const char *name, size_t size, size_t, unsigned long flags, void (*)(void *))
{
    if (should_fail(orv_sim_kernel.cache_create_fail))
        return nullptr;
    orv_sim_leaf_guard g(cache_mutex);
    /* Two live caches of one name are refused, as the kernel's slab
     * debugging does. */
    if (!cache_names_of().insert(name).second)
        return nullptr;
    auto *c = new kmem_cache;
    c->name = name;
    c->size = size;
    c->flags = flags;
    orv_sim_kernel.live_caches++;
    return c;
}

void kmem_cache_destroy(struct kmem_cache *cache)
{
    const long in_use = cache->in_use();
    if (in_use != 0) {
        fprintf(stderr, "sim kernel: cache %s destroyed with %ld objects in use\n", cache->name.c_str(), in_use);
        abort();
    }
    orv_sim_leaf_guard g(cache_mutex);
    cache_names_of().erase(cache->name);
    orv_sim_kernel.live_caches--;
    delete cache;
}

void *kmem_cache_alloc(struct kmem_cache *cache, gfp_t flags)
{
    note_gfp(orv_sim_kernel.slab_alloc_gfp, flags);
    if (should_fail(orv_sim_kernel.slab_alloc_fail))
        return nullptr;
    void *p = orv_sim_host()->mem_alloc(cache->size, 0);
    if (p != nullptr)
        my_count(cache).fetch_add(1, std::memory_order_relaxed);
    return p;
}

void kmem_cache_free(struct kmem_cache *cache, void *obj)
{
    my_count(cache).fetch_sub(1, std::memory_order_relaxed);
    orv_sim_host()->mem_free(obj);
}

int kmem_cache_shrink(struct kmem_cache *) { return 0; }
const char *kmem_cache_name(struct kmem_cache *cache) { return cache->name.c_str(); }

bool orv_sim_cache_exists(const char *name)
{
    orv_sim_leaf_guard g(cache_mutex);
    return cache_names_of().count(name) != 0;
}

struct mempool_s {
    spinlock_t lock;
    int min_nr;
    std::vector<void *> elements;
    /* elements.size(), written under the lock: a free reads it first
     * without, as the kernel's does, and takes the lock only when the
     * reserve looks short (every free took the pool's lock word). A free
     * of an element taken from the reserve sees the count that take left. */
    std::atomic<int> curr_nr;
    mempool_alloc_t *alloc;
    mempool_free_t *free;
    void *pool_data;
    struct semaphore freed; /* posted when an element comes back */
};

mempool_t *mempool_create(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn, void *pool_data)
{
    if (should_fail(orv_sim_kernel.mempool_create_fail))
        return nullptr;
    auto *pool = new mempool_s{};
    pool->min_nr = min_nr;
    pool->alloc = alloc_fn;
    pool->free = free_fn;
    pool->pool_data = pool_data;
    pool->elements.reserve(min_nr);
    while ((int)pool->elements.size() < min_nr) {
        void *e = alloc_fn(GFP_KERNEL, pool_data);
        if (e == nullptr) {
            mempool_destroy(pool);
            return nullptr;
        }
        pool->elements.push_back(e);
    }
    pool->curr_nr.store(min_nr, std::memory_order_relaxed);
    return pool;
}

void mempool_destroy(mempool_t *pool)
{
    for (void *e : pool->elements)
        pool->free(e, pool->pool_data);
    delete pool;
}

void *mempool_alloc(mempool_t *pool, gfp_t gfp_mask)
{
    note_gfp(orv_sim_kernel.mempool_alloc_gfp, gfp_mask);
    for (;;) {
        void *e = pool->alloc(gfp_mask & ~(__GFP_WAIT | __GFP_IO), pool->pool_data);
        if (e != nullptr)
            return e;
        spin_lock(&pool->lock);
        if (!pool->elements.empty()) {
            e = pool->elements.back();
            pool->elements.pop_back();
            pool->curr_nr.store((int)pool->elements.size(), std::memory_order_relaxed);
            spin_unlock(&pool->lock);
            return e;
        }
        spin_unlock(&pool->lock);
        if (!(gfp_mask & __GFP_WAIT))
            return nullptr;
        down(&pool->freed);
    }
}

void mempool_free(void *element, mempool_t *pool)
{
    if (element == nullptr)
        return;
    if (pool->curr_nr.load(std::memory_order_relaxed) < pool->min_nr) {
        spin_lock(&pool->lock);
        if ((int)pool->elements.size() < pool->min_nr) {
            pool->elements.push_back(element);
            pool->curr_nr.store((int)pool->elements.size(), std::memory_order_relaxed);
            spin_unlock(&pool->lock);
            up(&pool->freed);
            return;
        }
        spin_unlock(&pool->lock);
    }
    pool->free(element, pool->pool_data);
}

void *mempool_alloc_slab(gfp_t gfp_mask, void *pool_data)
{
    return kmem_cache_alloc((struct kmem_cache *)pool_data, gfp_mask);
}

void mempool_free_slab(void *element, void *pool_data) { kmem_cache_free((struct kmem_cache *)pool_data, element); }

/* ---- pages ---------------------------------------------------------------------------------------- */

namespace {
orv_sim_leaf_lock page_mutex;
/* Never freed (nor destroyed at exit): pinned records point at them. */
std::unordered_map<uintptr_t, page *> &pages_of(void)
{
    static auto *v = new std::unordered_map<uintptr_t, page *>; /* made on first use, never destroyed */
    return *v;
}
} // namespace

struct page *virt_to_page(const void *addr)
{
    orv_sim_leaf_guard g(page_mutex);
    page *&p = pages_of()[(uintptr_t)addr >> PAGE_SHIFT];
    if (p == nullptr) {
        p = new page();
        p->count = 1;
    }
    return p;
}

void orv_sim_might_sleep(const char *what) { might_sleep(what); }
bool orv_sim_should_fail(std::atomic<int> &knob) { return should_fail(knob); }

int get_page_unless_zero(struct page *page)
{
    int c = page->count.load();
    while (c != 0) {
        if (page->count.compare_exchange_weak(c, c + 1))
            return 1;
    }
    return 0;
}

void get_page(struct page *page) { page->count++; }
void put_page(struct page *page)
{
    /* pages of the page allocator go at their last reference */
    if (--page->count != 0)
        return;
    if (page->flags.load() & (1ul << PG_orv_sim_cache))
        __free_page(page);
    else if (page->flags.load() & (1ul << PG_orv_sim_user))
        delete page;
}
int page_count(struct page *page) { return page->count.load(); }

int test_and_set_bit(int nr, std::atomic<unsigned long> *addr)
{
    unsigned long bit = 1ul << nr;
    return (addr->fetch_or(bit) & bit) != 0;
}

int trylock_page(struct page *page) { return !test_and_set_bit(PG_locked, &page->flags); }
void unlock_page(struct page *page)
{
    page->flags &= ~(1ul << PG_locked);
    orv_sim_page_wake();
}
int PageLocked(struct page *page) { return (page->flags.load() >> PG_locked) & 1; }

/* ---- log -------------------------------------------------------------------------------------------- */

/* Lines of any length (the callers bound them); the log keeps its last
 * MiB. */
const char *orv_sim_kernel_load_param(const char *name) { return getenv(name); }

int printk(const char *fmt, ...)
{
    va_list ap, again;
    va_start(ap, fmt);
    va_copy(again, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n < 0) {
        va_end(again);
        return 0;
    }
    std::string text((size_t)n + 1, '\0');
    vsnprintf(&text[0], text.size(), fmt, again);
    va_end(again);
    text.resize((size_t)n);
    orv_sim_leaf_guard g(log_mutex);
    if (getenv("ORV_SIM_PRINTK_STDERR") != nullptr)
        fputs(text.c_str(), stderr);
    std::string &log = log_text_of();
    log += text;
    if (log.size() > (1u << 20))
        log.erase(0, log.size() - (1u << 20));
    return n;
}

std::string orv_sim_printk_log(void)
{
    orv_sim_leaf_guard g(log_mutex);
    return log_text_of();
}

void orv_sim_printk_clear(void)
{
    orv_sim_leaf_guard g(log_mutex);
    log_text_of().clear();
}

/* ---- user memory ---------------------------------------------------------------------- */

namespace {

orv_sim_leaf_lock user_map_lock;
std::map<uintptr_t, size_t> &user_maps_of(void)
{
    static auto *v = new std::map<uintptr_t, size_t>; /* made on first use, never destroyed */
    return *v;
}

/* How many bytes from addr on are mapped user memory (at most n). */
unsigned long user_mapped_prefix(uintptr_t addr, unsigned long n)
{
    orv_sim_leaf_guard g(user_map_lock);
    auto &maps = user_maps_of();
    unsigned long done = 0;
    while (done < n) {
        uintptr_t p = addr + done;
        auto it = maps.upper_bound(p);
        if (it == maps.begin())
            break;
        --it;
        if (p >= it->first + it->second)
            break;
        done += std::min<unsigned long>(n - done, it->first + it->second - p);
    }
    return done;
}

/* The bytes of [user, user + n) a copy can touch before it faults. */
unsigned long user_copyable(const void *user, unsigned long n)
{
    if (!access_ok(VERIFY_READ, user, n))
        return 0;
    if (current->addr_limit == KERNEL_DS.seg)
        return n;
    return user_mapped_prefix((uintptr_t)user, n);
}

} // namespace

mm_segment_t get_fs(void) { return MAKE_MM_SEG(current->addr_limit); }
void set_fs(mm_segment_t fs) { current->addr_limit = fs.seg; }

int access_ok(int, const void *addr, unsigned long size)
{
    uintptr_t a = (uintptr_t)addr;
    uintptr_t end = a + size;
    return end >= a && end <= current->addr_limit;
}

void orv_sim_set_user_provider(const struct orv_sim_user_provider *provider) { current->user_provider = provider; }

namespace {
/* The provider that holds the calling task's user memory now, or null. */
const orv_sim_user_provider *user_provider_now(void)
{
    task_struct *t = current;
    return t->addr_limit == KERNEL_DS.seg ? nullptr : t->user_provider;
}
} // namespace

unsigned long copy_from_user(void *to, const void *from, unsigned long n)
{
    might_sleep("copy_from_user");
    unsigned long ok;
    if (const orv_sim_user_provider *up = user_provider_now()) {
        ok = access_ok(VERIFY_READ, from, n) ? up->read(up->ctx, to, (unsigned long)from, n) : 0;
    } else {
        ok = user_copyable(from, n);
        if (ok != 0)
            memcpy(to, from, ok);
    }
    if (n != ok)
        memset((char *)to + ok, 0, n - ok);
    return n - ok;
}

unsigned long copy_to_user(void *to, const void *from, unsigned long n)
{
    might_sleep("copy_to_user");
    if (const orv_sim_user_provider *up = user_provider_now())
        return n - (access_ok(VERIFY_WRITE, to, n) ? up->write(up->ctx, (unsigned long)to, from, n) : 0);
    unsigned long ok = user_copyable(to, n);
    if (ok != 0) /* a faulting address copies nothing */
        memcpy(to, from, ok);
    return n - ok;
}

int orv_sim_user_page_mapped(unsigned long page_addr)
{
    orv_sim_leaf_guard g(user_map_lock);
    auto &maps = user_maps_of();
    auto it = maps.lower_bound(page_addr + PAGE_SIZE);
    if (it == maps.begin())
        return 0;
    --it; /* the last map starting before the page's end */
    return it->first + it->second > page_addr;
}

void *orv_sim_user_map(size_t size)
{
    void *p = orv_sim_host()->mem_alloc(size == 0 ? 1 : size, 0);
    if (p == nullptr)
        abort();
    memset(p, 0, size == 0 ? 1 : size);
    orv_sim_leaf_guard g(user_map_lock);
    user_maps_of()[(uintptr_t)p] = size;
    return p;
}

void orv_sim_user_unmap(void *addr)
{
    {
        orv_sim_leaf_guard g(user_map_lock);
        if (user_maps_of().erase((uintptr_t)addr) != 1) {
            fprintf(stderr, "sim kernel: unmap of user memory that was not mapped (%p)\n", addr);
            abort();
        }
    }
    orv_sim_host()->mem_free(addr);
}

/* ---- the FPU in kernel code ------------------------------------------------------------- */

void kernel_fpu_begin(void) { orv_sim_kernel.fpu_begin_calls++; }
void kernel_fpu_end(void) { orv_sim_kernel.fpu_end_calls++; }

/* ---- character devices and names ---------------------------------------------------------- */

namespace {

orv_sim_leaf_lock chrdev_lock;
struct chrdev {
    std::string name;
    const struct file_operations *fops;
};
std::map<unsigned, chrdev> &chrdevs_of(void)
{
    static auto *v = new std::map<unsigned, chrdev>; /* made on first use, never destroyed */
    return *v;
}
int chrdev_next_error = 0;

const struct new_utsname default_uts = {"Linux", "sim", "2.6.32-sim", "#1 SMP Thu Dec 17 00:00:00 UTC 2026",
                                        "x86_64", "(none)"};
struct new_utsname uts = default_uts;

} // namespace

int register_chrdev(unsigned int major, const char *name, const struct file_operations *fops)
{
    orv_sim_leaf_guard g(chrdev_lock);
    if (chrdev_next_error != 0) {
        int e = chrdev_next_error;
        chrdev_next_error = 0;
        return e;
    }
    auto &devs = chrdevs_of();
    if (major == 0) {
        for (unsigned m = 254; m > 0; m--) {
            if (devs.count(m) == 0) {
                devs[m] = {name, fops};
                return (int)m;
            }
        }
        return -EBUSY;
    }
    if (major > 254)
        return -EINVAL;
    if (devs.count(major) != 0)
        return -EBUSY;
    devs[major] = {name, fops};
    return 0;
}

void unregister_chrdev(unsigned int major, const char *name)
{
    orv_sim_leaf_guard g(chrdev_lock);
    auto it = chrdevs_of().find(major);
    if (it != chrdevs_of().end() && it->second.name == name)
        chrdevs_of().erase(it);
}

std::string orv_sim_proc_devices(void)
{
    orv_sim_leaf_guard g(chrdev_lock);
    std::string out = "Character devices:\n";
    char line[96];
    for (auto &d : chrdevs_of()) {
        snprintf(line, sizeof(line), "%3u %s\n", d.first, d.second.name.c_str());
        out += line;
    }
    return out;
}

const struct file_operations *orv_sim_chrdev_fops(unsigned int major)
{
    orv_sim_leaf_guard g(chrdev_lock);
    auto it = chrdevs_of().find(major);
    return it == chrdevs_of().end() ? nullptr : it->second.fops;
}

void orv_sim_chrdev_fail(int error)
{
    orv_sim_leaf_guard g(chrdev_lock);
    chrdev_next_error = error;
}

struct new_utsname *init_utsname(void) { return &uts; }

void orv_sim_set_uts_version(const char *version)
{
    if (version == nullptr) {
        uts = default_uts;
        return;
    }
    snprintf(uts.version, sizeof(uts.version), "%s", version);
}

/* ---- wall clock, cycles, panic ----------------------------------------------------------- */

namespace {

std::atomic<bool> wallclock_manual{false};
std::atomic<long> wallclock_sec{0}, wallclock_usec{0};
std::atomic<unsigned> breakpoints{0};

} // namespace

void do_gettimeofday(struct timeval *tv)
{
    if (wallclock_manual) {
        tv->tv_sec = wallclock_sec;
        tv->tv_usec = wallclock_usec;
        return;
    }
    uint64_t ns = orv_sim_host()->wall_ns();
    tv->tv_sec = (time_t)(ns / 1000000000);
    tv->tv_usec = (suseconds_t)(ns % 1000000000 / 1000);
}

struct timespec current_kernel_time(void)
{
    struct timespec ts;
    if (wallclock_manual) {
        ts.tv_sec = wallclock_sec;
        ts.tv_nsec = wallclock_usec * 1000;
    } else {
        uint64_t ns = orv_sim_host()->wall_ns();
        ts.tv_sec = (time_t)(ns / 1000000000);
        ts.tv_nsec = (long)(ns % 1000000000 / 1000000 * 1000000); /* as of the last tick */
    }
    return ts;
}

unsigned long get_seconds(void)
{
    struct timeval tv;
    do_gettimeofday(&tv);
    return (unsigned long)tv.tv_sec;
}

void orv_sim_set_wallclock(bool manual, long sec, long usec)
{
    wallclock_sec = sec;
    wallclock_usec = usec;
    wallclock_manual = manual;
}

cycles_t get_cycles(void) { return orv_sim_host()->now_ns(); }

void get_random_bytes(void *buf, int nbytes)
{
    auto *p = (unsigned char *)buf;
    while (nbytes > 0) {
        uint64_t v = orv_sim_host()->random("entropy");
        int n = std::min(nbytes, (int)sizeof(v));
        memcpy(p, &v, (size_t)n);
        p += n;
        nbytes -= n;
    }
}

void kgdb_breakpoint(void) { breakpoints++; }
unsigned orv_sim_breakpoints(void) { return breakpoints; }

void panic(const char *fmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    /* What the console shows: the log's end, then the panic line. */
    std::string log = orv_sim_printk_log();
    if (log.size() > 8192)
        log.erase(0, log.size() - 8192);
    fprintf(stderr, "%sKernel panic - not syncing: %s\n", log.c_str(), text);
    fflush(stderr);
    abort();
}

/* ---- credentials ------------------------------------------------------------------------------- */

namespace {
std::atomic<int> live_creds{0};
} // namespace

struct cred *prepare_kernel_cred(struct task_struct *daemon)
{
    if (daemon != nullptr)
        abort(); /* the module only asks for the init task's */
    if (should_fail(orv_sim_kernel.prepare_cred_fail))
        return nullptr;
    auto *c = new cred();
    c->cap_effective = ~0ull;
    c->usage = 1;
    live_creds++;
    return c;
}

const struct cred *override_creds(const struct cred *cred)
{
    auto *old = new struct cred(current->cred);
    old->usage = 1;
    live_creds++;
    current->cred = *cred;
    const_cast<struct cred *>(cred)->usage++;
    current->cred_overrides.push_back(cred);
    return old;
}

void revert_creds(const struct cred *old)
{
    current->cred = *old;
    put_cred(old);
    std::vector<const struct cred *> &overrides = current->cred_overrides;
    if (!overrides.empty()) {
        put_cred(overrides.back());
        overrides.pop_back();
    }
}

void put_cred(const struct cred *cred)
{
    auto *c = const_cast<struct cred *>(cred);
    if (--c->usage == 0) {
        live_creds--;
        delete c;
    }
}

int orv_sim_live_creds(void) { return live_creds; }

