/*
 * The kernel stand-in: the kernel interfaces that the module build's
 * platform layer (common/linux/) calls, written in user space with the
 * kernel's semantics, so that the module build runs in tests.
 *
 * It reaches the machine only through the host seam
 * (sim/core/orv_sim_host.h: tasks, locks and conditions with deadlines,
 * the clocks, random streams, memory; orv_sim_host_stream.h: stream
 * endpoints with readiness reports), so the same stand-in runs on real
 * threads and loopback TCP, or as fibers of the simulation in virtual time
 * over its in-memory network.
 *
 * - Every sleeping object (spin lock, mutex, semaphore, reader/writer
 *   semaphore, wait queue, completion) is a few counters changed with
 *   atomic operations; a sleeper parks in a bucket chosen by the object's
 *   address (a spin lock and a list) and sleeps on its task's own host
 *   lock/condition pair, so all-zero storage is a valid object and no
 *   object owns a host resource.
 * - Every thread has a task (`current`): kernel threads get theirs from
 *   kernel_thread, any other thread on its first use. Pids are the lowest
 *   free number, so an exited task's pid is reused at once.
 * - Signals are bits in the task's private and shared pending sets; a
 *   signal sent wakes every interruptible sleeper, which re-checks.
 * - jiffies run on the monotonic clock or on a manual one that tests
 *   advance; with auto-advance a timed sleep moves the clock to its end.
 * - Allocators can be told to fail and record the masks they were given;
 *   printk writes into a log tests read.
 */
#pragma once

#include <errno.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

/* ---- allocation masks ------------------------------------------------------- */

typedef unsigned gfp_t;
#define __GFP_WAIT 0x10u
#define __GFP_HIGH 0x20u
#define __GFP_IO 0x40u
#define __GFP_FS 0x80u
#define __GFP_ZERO 0x100u
#define __GFP_NOWARN 0x200u
#define GFP_ATOMIC (__GFP_HIGH)
#define GFP_NOFS (__GFP_WAIT | __GFP_IO)
#define GFP_KERNEL (__GFP_WAIT | __GFP_IO | __GFP_FS)

typedef struct {
    unsigned long pgprot;
} pgprot_t;
#define PAGE_KERNEL (pgprot_t{0x163})
#define PAGE_SIZE 4096ul
#define PAGE_SHIFT 12

#define PF_SIGNALED 0x00000400u /* killed by a signal */
#define PF_MEMALLOC 0x00000800u
#define PF_SWAPWRITE 0x00800000u
#define HARDIRQ_MASK 0x03FF0000u
#define SOFTIRQ_MASK 0x0000FF00u
#define NMI_MASK 0x04000000u

#define SLAB_RECLAIM_ACCOUNT 0x00020000ul

#ifndef CLONE_VM
#define CLONE_VM 0x00000100
#define CLONE_FS 0x00000200
#define CLONE_FILES 0x00000400
#define CLONE_SIGHAND 0x00000800
#endif

#define HZ 1000
#define MAX_SCHEDULE_TIMEOUT 0x7FFFFFFFFFFFFFFFl
#define TASK_COMM_LEN 16
#define TASK_RUNNING 0
#define TASK_INTERRUPTIBLE 1
#define TASK_UNINTERRUPTIBLE 2
#define CAP_SYS_ADMIN 21

/* ---- atomics ------------------------------------------------------------------ */

typedef struct {
    std::atomic<int> counter;
} atomic_t;
static inline int atomic_read(const atomic_t *v) { return v->counter.load(); }
static inline void atomic_set(atomic_t *v, int i) { v->counter.store(i); }
static inline void atomic_inc(atomic_t *v) { v->counter.fetch_add(1); }
static inline void atomic_dec(atomic_t *v) { v->counter.fetch_sub(1); }
static inline void atomic_add(int i, atomic_t *v) { v->counter.fetch_add(i); }
static inline void atomic_sub(int i, atomic_t *v) { v->counter.fetch_sub(i); }
static inline int atomic_inc_return(atomic_t *v) { return v->counter.fetch_add(1) + 1; }
static inline int atomic_dec_and_test(atomic_t *v) { return v->counter.fetch_sub(1) == 1; }

/* ---- the stand-in's own locks --------------------------------------------------- */

/* A lock of the host, made at its first use (all-zero is a free lock) and
 * made again on another host; recursive when taken with recursive set.
 * For the stand-in's records that are held while hooks run. */
struct orv_sim_kmutex;
void orv_sim_kmutex_destroy(orv_sim_kmutex *m);
struct orv_sim_kmutex {
    std::atomic<void *> rec{nullptr};
    std::atomic<uint64_t> owner{0};
    int depth = 0;
    const char *name; /* for the simulation's reports and lock order */
    explicit orv_sim_kmutex(const char *lock_name) : name(lock_name) {}
    orv_sim_kmutex(const orv_sim_kmutex &) = delete;
    orv_sim_kmutex &operator=(const orv_sim_kmutex &) = delete;
    ~orv_sim_kmutex() { orv_sim_kmutex_destroy(this); }
};
void orv_sim_kmutex_lock(orv_sim_kmutex *m, bool recursive);
void orv_sim_kmutex_unlock(orv_sim_kmutex *m);
struct orv_sim_kmutex_guard {
    orv_sim_kmutex *m;
    explicit orv_sim_kmutex_guard(orv_sim_kmutex *mutex, bool recursive = false) : m(mutex)
    {
        orv_sim_kmutex_lock(m, recursive);
    }
    ~orv_sim_kmutex_guard() { orv_sim_kmutex_unlock(m); }
    orv_sim_kmutex_guard(const orv_sim_kmutex_guard &) = delete;
    orv_sim_kmutex_guard &operator=(const orv_sim_kmutex_guard &) = delete;
};

/* ---- sleeping objects ----------------------------------------------------------- */

typedef struct {
    int locked;  /* taken with atomic exchanges */
    int waiters; /* unused: a spin lock spins */
} spinlock_t;

struct mutex {
    int locked;  /* 0 free, 1 held, 2 held with sleepers (a futex word) */
    int waiters; /* tasks parked on it */
    struct task_struct *owner;
    int spinning; /* a taker spins on its running owner */
};

/* The counts are changed with atomic operations; waiters counts the
 * parked tasks, so that an up, a complete or a wake-up that finds none
 * costs no more than the atomic change. */
struct semaphore {
    int count;
    int waiters;
};

struct rw_semaphore {
    int readers;
    int writer;
    int waiters;
};

typedef struct __wait_queue wait_queue_t;
/* sleep_on sleepers wait for seq to move; prepared entries are listed from
 * first, under the queue's own spin lock. */
typedef struct {
    unsigned seq;
    int waiters;
    wait_queue_t *first;
    spinlock_t lock;
} wait_queue_head_t;

#define WQ_FLAG_EXCLUSIVE 0x01
struct __wait_queue {
    unsigned flags;
    struct task_struct *task;
    wait_queue_t *next;
    int queued;
};
#define DEFINE_WAIT(name) wait_queue_t name = {0, current, nullptr, 0}

struct completion {
    unsigned done;
    int waiters;
};

void spin_lock_init(spinlock_t *lock);
void spin_lock(spinlock_t *lock);
void spin_unlock(spinlock_t *lock);
int spin_trylock(spinlock_t *lock);
int spin_is_locked(spinlock_t *lock);
/* Interrupts of the calling CPU (thread): the saved state is restored. */
unsigned long orv_sim_local_irq_save(void);
void orv_sim_local_irq_restore(unsigned long flags);
int irqs_disabled(void);
#define spin_lock_irqsave(lock, flags)         \
    do {                                       \
        (flags) = orv_sim_local_irq_save();    \
        spin_lock(lock);                       \
    } while (0)
#define spin_unlock_irqrestore(lock, flags)     \
    do {                                        \
        spin_unlock(lock);                      \
        orv_sim_local_irq_restore(flags);       \
    } while (0)
void spin_lock_bh(spinlock_t *lock);
void spin_unlock_bh(spinlock_t *lock);

/* A reader/writer lock: count is the readers inside, -1 a writer.
 * Readers pass while other readers are inside, so a reader may nest (as
 * the kernel's readers in softirq do); a writer waits until none is. */
typedef struct {
    int count;
    int waiters; /* tasks parked on it */
} rwlock_t;
void rwlock_init(rwlock_t *lock);
void read_lock(rwlock_t *lock);
void read_unlock(rwlock_t *lock);
void read_lock_bh(rwlock_t *lock);
void read_unlock_bh(rwlock_t *lock);
void write_lock_bh(rwlock_t *lock);
void write_unlock_bh(rwlock_t *lock);

void mutex_init(struct mutex *lock);
void mutex_lock(struct mutex *lock);
int mutex_lock_interruptible(struct mutex *lock);
int mutex_trylock(struct mutex *lock);
void mutex_unlock(struct mutex *lock);
int mutex_is_locked(struct mutex *lock);

void sema_init(struct semaphore *sem, int val);
void down(struct semaphore *sem);
/* 0, or -EINTR when a signal is pending (and nothing taken). */
int down_interruptible(struct semaphore *sem);
/* 0 when taken, 1 otherwise (the kernel's sense). */
int down_trylock(struct semaphore *sem);
void up(struct semaphore *sem);

void init_rwsem(struct rw_semaphore *sem);
void down_read(struct rw_semaphore *sem);
void up_read(struct rw_semaphore *sem);
void down_write(struct rw_semaphore *sem);
void up_write(struct rw_semaphore *sem);

void init_waitqueue_head(wait_queue_head_t *q);
void wake_up(wait_queue_head_t *q);
void wake_up_all(wait_queue_head_t *q);
void wake_up_interruptible(wait_queue_head_t *q);
/* Queue the entry (exclusive ones at the tail) and set the task's state;
 * a wake-up then wakes every non-exclusive entry and one exclusive entry
 * that was asleep. finish_wait sets the task running and dequeues. */
void prepare_to_wait(wait_queue_head_t *q, wait_queue_t *wait, int state);
void prepare_to_wait_exclusive(wait_queue_head_t *q, wait_queue_t *wait, int state);
void finish_wait(wait_queue_head_t *q, wait_queue_t *wait);
/* Entries queued on q (for tests). */
int orv_sim_waitqueue_entries(wait_queue_head_t *q);
/* Sleeps until woken, a signal or timeout jiffies; the jiffies left. */
long interruptible_sleep_on_timeout(wait_queue_head_t *q, long timeout);
long sleep_on_timeout(wait_queue_head_t *q, long timeout);
/* The timeouts (jiffies) of the timed sleeps (sleep_on, schedule_timeout) of
 * tasks named comm, oldest first, since the last clear; a sleep shows here
 * only once a wake-up or clock step can no longer slip in before it. */
std::vector<long> orv_sim_sleep_record(const char *comm);
void orv_sim_sleep_record_clear(void);

void init_completion(struct completion *x);
void complete(struct completion *x);
void complete_all(struct completion *x);
void wait_for_completion(struct completion *x);
/* 0 on timeout, else the jiffies left (at least 1). */
unsigned long wait_for_completion_timeout(struct completion *x, unsigned long timeout);

/* ---- tasks -------------------------------------------------------------------- */

struct fs_struct {
    int umask;
};

/* The supplementary groups of a credential, as the kernel keeps them. */
#define ORV_SIM_NGROUPS_MAX 64
struct group_info {
    int ngroups;
    unsigned gid[ORV_SIM_NGROUPS_MAX];
};

struct cred {
    unsigned uid, gid, euid, egid, fsuid, fsgid;
    uint64_t cap_effective;
    struct group_info group_info;
    int usage; /* references of a credential made by prepare_kernel_cred */
};
/* Fresh root credentials with every capability (one reference), or null
 * when the knob says so; the task argument must be null here. */
struct cred *prepare_kernel_cred(struct task_struct *daemon);
/* Makes cred the current task's and returns the old ones (to revert). */
const struct cred *override_creds(const struct cred *cred);
void revert_creds(const struct cred *old);
void put_cred(const struct cred *cred);
/* Credentials made and not yet put (for tests). */
int orv_sim_live_creds(void);

struct signal_struct {
    std::atomic<unsigned long> shared_pending;
    struct rlimit rlim[RLIM_NLIMITS]; /* every one infinite at the start */
};

struct sighand_struct {
    spinlock_t siglock;
};

struct pid_namespace {
    int level;
};
extern struct pid_namespace init_pid_ns;

/* A user page get_user_pages pinned outside the stand-in's own maps for
 * a kernel host process (orv_sim_user_page_pin): the page holding a copy
 * of its bytes and, pinned for writing, the bytes as they were. */
struct orv_sim_user_pin {
    struct page *page;
    unsigned long addr;
    bool write;
    std::vector<unsigned char> before;
};

struct task_struct {
    int pid;
    int tgid; /* its process's id: its own pid, or the process's a gateway task serves */
    char comm[TASK_COMM_LEN];
    std::atomic<unsigned> flags;
    struct fs_struct *fs;
    struct cred cred;
    std::atomic<unsigned long> blocked;
    std::atomic<unsigned long> pending; /* private pending set */
    std::atomic<int> sigpending;        /* the thread-info signal-pending flag */
    struct signal_struct *signal;
    struct sighand_struct *sighand;
    int exit_signal;
    std::atomic<int> state;
    std::atomic<int> woken;
    int parked; /* sleeps on the task itself (schedule, delays) going on */
    /* the task sleeps now, on whatever it waits for (read by the takers of
     * a mutex it holds, who spin only while it runs). On a cache line of
     * its own with mutex_cpu: every spinner reads both at each pause, and
     * a write beside them by the running owner would take the line from
     * all of them and have them fetch it back while it holds the mutex. */
    alignas(64) std::atomic<int> sleeping{0};
    /* the host processor it ran on when it last took a mutex (-1: not
     * known): a taker there finds it off its processor */
    std::atomic<int> mutex_cpu{-1};
    alignas(64) std::atomic<int> dead;
    int daemonized;
    char daemon_name[64]; /* what daemonize was asked for, untruncated */
    int parent_pid;
    unsigned long addr_limit = 0x00007ffffffff000ul; /* USER_DS */
    /* The credentials each override put in force, innermost last. */
    std::vector<const struct cred *> cred_overrides;
    struct files_struct *files; /* made at its first use */
    struct mm_struct *mm = nullptr; /* memory maps, made at their first use */
    /* Where the task's user memory lives when it is not this process's
     * (the kernel host's tasks stand for real processes), or null. */
    const struct orv_sim_user_provider *user_provider = nullptr;
    /* The provider's pages pinned by the system call in progress. */
    std::vector<struct orv_sim_user_pin> user_pins;
    /* Set (ORV_SIM_PATH_MAX bytes) for a task serving a real process, whose
     * names outside the mounted file systems are that process's own: a
     * name walk that would leave them for the stand-in's root file system
     * stops with ORV_SIM_ELEAVES and the name to go on with there. */
    char *walk_leaves = nullptr;
};

/* The calling thread's task (made on first use). */
struct task_struct *orv_sim_current(void);
#define current (orv_sim_current())
/* The task of a live pid, or null. */
struct task_struct *orv_sim_find_task(int pid);

#define TIF_SIGPENDING 2
int test_tsk_thread_flag(struct task_struct *task, int flag);
int signal_pending(struct task_struct *task);
/* Recomputes the current task's signal-pending flag from its sets (the
 * caller holds its siglock). */
void recalc_sigpending(void);
/* Marks sig pending for the task (private set) and wakes its sleepers. */
int send_sig(int sig, struct task_struct *task, int priv);
/* The same in the shared set of the task's process. */
int orv_sim_send_group_sig(int sig, struct task_struct *task);
#undef sigmask
#define sigmask(sig) (1ul << ((sig) - 1))

int task_pid_nr_ns(struct task_struct *task, struct pid_namespace *ns);
const struct cred *current_cred(void);
#define current_fsuid() (current_cred()->fsuid)
#define current_fsgid() (current_cred()->fsgid)
#define GROUP_AT(gi, i) ((gi)->gid[(i)])
struct pid_namespace *task_active_pid_ns(struct task_struct *task);
char *get_task_comm(char *buf, struct task_struct *task);
void set_task_comm(struct task_struct *task, const char *name);
int capable(int cap);

/* kernel_thread starts fn(arg) in a new thread with a new task; the pid or
 * a negative errno (see orv_sim_kernel_thread_fail). */
int kernel_thread(int (*fn)(void *), void *arg, unsigned long flags);
/* Names the task (comm gets the first 15 characters), detaches it from its
 * parent's file-system context and blocks every signal. */
void daemonize(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* Gives the current task a file-system context of its own, a copy of the
 * one it shared; 0, or -ENOMEM. */
int unshare_fs_struct(void);
void yield(void);
/* Tells the processor the caller is spinning; on the simulated host, where
 * nothing moves while a task spins, the task yields instead. */
void cpu_relax(void);
/* Gives the processor up when a reschedule is due (here: always yields). */
static inline int cond_resched(void)
{
    yield();
    return 1;
}
void schedule(void);
void set_current_state(int state);
#define __set_current_state(s) set_current_state(s)
signed long schedule_timeout(signed long timeout);
signed long schedule_timeout_interruptible(signed long timeout);
signed long schedule_timeout_uninterruptible(signed long timeout);
int wake_up_process(struct task_struct *task);

/* Delays. They run on the host's clock, not on jiffies: a test that
 * freezes the manual clock does not hold up a delay. msleep_interruptible returns the
 * milliseconds left when a signal ended it early (0 otherwise). */
void msleep(unsigned int msecs);
unsigned long msleep_interruptible(unsigned int msecs);
void udelay(unsigned long usecs);

/* jiffies */
unsigned long orv_sim_jiffies(void);
#define jiffies (orv_sim_jiffies())
void orv_sim_clock_manual(bool manual, bool auto_advance);
void orv_sim_clock_advance(unsigned long ticks);

/* preempt_count() and in_interrupt() of the calling thread. */
int preempt_count(void);
void orv_sim_set_preempt_count(int count);
#define in_interrupt() (preempt_count() & (HARDIRQ_MASK | SOFTIRQ_MASK | NMI_MASK))

/* ---- memory -------------------------------------------------------------------- */

void *kmalloc(size_t size, gfp_t flags);
void kfree(const void *block);
void *__vmalloc(unsigned long size, gfp_t gfp_mask, pgprot_t prot);
void *vmalloc(unsigned long size);
void vfree(const void *block);

struct sysinfo {
    unsigned long totalram;
    unsigned long freeram;
    unsigned long totalhigh; /* high memory: 0 unless a test sets it */
    unsigned long freehigh;
    unsigned int mem_unit;
};
void si_meminfo(struct sysinfo *val);
/* Processors online: 4, or what a test set. */
int num_online_cpus(void);

struct kmem_cache;
struct kmem_cache *kmem_cache_create(const char *name, size_t size, size_t align, unsigned long flags,
                                     void (*ctor)(void *));
void kmem_cache_destroy(struct kmem_cache *cache);
void *kmem_cache_alloc(struct kmem_cache *cache, gfp_t flags);
void kmem_cache_free(struct kmem_cache *cache, void *obj);
int kmem_cache_shrink(struct kmem_cache *cache);
const char *kmem_cache_name(struct kmem_cache *cache);

typedef void *(mempool_alloc_t)(gfp_t gfp_mask, void *pool_data);
typedef void(mempool_free_t)(void *element, void *pool_data);
typedef struct mempool_s mempool_t;
mempool_t *mempool_create(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn, void *pool_data);
void mempool_destroy(mempool_t *pool);
void *mempool_alloc(mempool_t *pool, gfp_t gfp_mask);
void mempool_free(void *element, mempool_t *pool);
void *mempool_alloc_slab(gfp_t gfp_mask, void *pool_data);
void mempool_free_slab(void *element, void *pool_data);

/* ---- pages ---------------------------------------------------------------------- */

struct address_space;
struct page {
    std::atomic<int> count;
    std::atomic<unsigned long> flags;
    /* Page-cache pages: their file, their index in it, the file system's
     * word (PG_private) and their bytes. */
    struct address_space *mapping;
    unsigned long index;
    unsigned long private_;
    void *virtual_;
    std::atomic<int> mapcount; /* user mappings of it */
    std::atomic<unsigned long> wrprotects; /* write-protections of its mappings (a clean) */
    struct orv_sim_page_link {
        struct orv_sim_page_link *next, *prev;
    } lru; /* a page list's link (a list_head's layout) */
};
#define PG_locked 0
/* The page that holds a kernel address (made with one reference on first
 * use). */
struct page *virt_to_page(const void *addr);
int get_page_unless_zero(struct page *page);
void get_page(struct page *page);
void put_page(struct page *page);
int page_count(struct page *page);
int test_and_set_bit(int nr, std::atomic<unsigned long> *addr);
int trylock_page(struct page *page);
void unlock_page(struct page *page);
int PageLocked(struct page *page);

/* ---- user memory ---------------------------------------------------------------- */

/* A task's address limit: user copies reach addresses below it only. */
typedef struct {
    unsigned long seg;
} mm_segment_t;
#define MAKE_MM_SEG(s) (mm_segment_t{(s)})
#define TASK_SIZE_MAX 0x00007ffffffff000ul
#define USER_DS MAKE_MM_SEG(TASK_SIZE_MAX)
#define KERNEL_DS MAKE_MM_SEG(~0ul)
#define segment_eq(a, b) ((a).seg == (b).seg)
#define VERIFY_READ 0
#define VERIFY_WRITE 1
mm_segment_t get_fs(void);
void set_fs(mm_segment_t fs);
/* Non-zero when [addr, addr + size) neither wraps nor ends beyond the
 * calling task's address limit. */
int access_ok(int type, const void *addr, unsigned long size);
/* The bytes not copied (0: all were). A range that fails access_ok copies
 * nothing; otherwise, under USER_DS, the copy stops at the first byte no
 * test mapped (copy_from_user zero-fills the rest of its destination).
 * Under KERNEL_DS every address is kernel memory and is copied. */
unsigned long copy_from_user(void *to, const void *from, unsigned long n);
unsigned long copy_to_user(void *to, const void *from, unsigned long n);
/* A task's user memory served from elsewhere: with one set, a copy under
 * USER_DS that passes access_ok goes through read or write, which answer
 * how many bytes (from the start) they copied; read leaves the rest of
 * its destination as it was. */
struct orv_sim_user_provider {
    unsigned long (*read)(void *ctx, void *to, unsigned long from, unsigned long n);
    unsigned long (*write)(void *ctx, unsigned long to, const void *from, unsigned long n);
    void *ctx;
};
/* Sets (or, with null, clears) the calling task's provider. */
void orv_sim_set_user_provider(const struct orv_sim_user_provider *provider);
/* Maps size zero-filled bytes of user memory; unmap takes the address
 * that map returned. */
void *orv_sim_user_map(size_t size);
void orv_sim_user_unmap(void *addr);
/* Whether any byte of the page at page_addr is a test's mapped user memory. */
int orv_sim_user_page_mapped(unsigned long page_addr);
/* get_user_pages of a user page no map of the stand-in holds: the page
 * (a reference for the caller) or -EFAULT. */
int orv_sim_user_page_pin(unsigned long page_addr, int write, struct page **out);
/* The end of a system call of a task with a provider: the pages it
 * pinned of the provider's memory are finished. */
void orv_sim_user_pages_finish(void);

/* ---- the FPU in kernel code ------------------------------------------------------ */

/* Nothing to save in user space; the calls are counted. */
void kernel_fpu_begin(void);
void kernel_fpu_end(void);

/* ---- files and modules ------------------------------------------------------------ */

/* struct module, struct file and the operation tables are the VFS's
 * (orv_sim_vfs.h, included at the end). */
struct module;
struct inode;
struct file;
struct file_operations;

/* Character devices: 0 asks for a free major (the highest free one below
 * 255, returned); a given major returns 0, or -EBUSY when taken. */
int register_chrdev(unsigned int major, const char *name, const struct file_operations *fops);
void unregister_chrdev(unsigned int major, const char *name);
/* The "/proc/devices" text of the registered character devices. */
std::string orv_sim_proc_devices(void);
/* The error (negative errno) the next register_chrdev returns; 0 none. */
void orv_sim_chrdev_fail(int error);

/* Module parameters are plain variables here. */
#define module_param(name, type, perm)
#define MODULE_PARM_DESC(name, text)

/* ---- sockets ------------------------------------------------------------------------- */

#define ENOIOCTLCMD 515

/* Kernel sockets stand on the host's stream endpoints
 * (sim/core/orv_sim_host_stream.h: IPv4 TCP over loopback, or the
 * simulation's in-memory network). The streams' task reports readiness
 * and the stand-in runs the kernel socket's hooks as the kernel's softirq
 * would: in softirq context, data-ready when data or a connection arrives
 * or the peer closes, write-space when send room comes back, state-change
 * when the TCP state moved; the fields the hooks read (state, error,
 * queued send bytes, receive and accept queues, shutdown, SOCK_DONE) are
 * brought up to date from the endpoint before each round of hooks and on
 * each read of them below. sk_destruct runs on the streams' task once the
 * socket was released and the last reference dropped. */
/* The TCP states are the host's (netinet/tcp.h), the same numbers. */
#define RCV_SHUTDOWN 1
#define SEND_SHUTDOWN 2
/* sock flags (sk_flags) and socket flags (socket.flags) */
enum sock_flags { SOCK_DEAD, SOCK_DONE, SOCK_USE_WRITE_QUEUE };
#define SOCK_NOSPACE 2
#define SOCK_ASYNC_NOSPACE 0
#ifndef O_NONBLOCK
#define O_NONBLOCK 04000
#endif

struct sock;
struct socket;
struct sk_buff_head {
    struct sock *owner; /* its emptiness is asked of the endpoint */
};
int skb_queue_empty(const struct sk_buff_head *list);

typedef void (*orv_sim_sk_data_ready_t)(struct sock *sk, int bytes);
typedef void (*orv_sim_sk_hook_t)(struct sock *sk);
struct sock {
    std::atomic<int> sk_state;
    std::atomic<int> sk_err;
    std::atomic<int> sk_sndbuf;
    std::atomic<int> sk_wmem_queued;
    std::atomic<int> sk_shutdown;
    std::atomic<unsigned long> sk_flags;
    std::atomic<int> sk_refcnt;
    gfp_t sk_allocation;
    struct sk_buff_head sk_receive_queue;
    wait_queue_head_t *sk_sleep;
    struct socket *sk_socket;
    std::atomic<void *> sk_user_data;
    std::atomic<orv_sim_sk_data_ready_t> sk_data_ready;
    std::atomic<orv_sim_sk_hook_t> sk_write_space;
    std::atomic<orv_sim_sk_hook_t> sk_state_change;
    std::atomic<orv_sim_sk_hook_t> sk_destruct;
    /* Held (read) while a data-ready, write-space or state hook runs, and
     * (write) while the release orphans the sock: a hook sees sk_socket
     * either cleared or alive until it returns. */
    rwlock_t sk_callback_lock;
    /* the stand-in's own */
    std::atomic<int> host_fd; /* the host's stream endpoint */
    wait_queue_head_t wq;
    std::atomic<int> last_state;
    /* a state change and its hook, one at a time (recursive) */
    orv_sim_kmutex state_mutex{"sim kernel sock state"};
    /* holds host_fd steady while a call uses it (taken under state_mutex) */
    orv_sim_kmutex fd_mutex{"sim kernel sock endpoint"};
    /* The IPv4 connection (local, peer) while a loopback peer may find this
     * sock by it; 0 when not known. */
    unsigned long long conn_local = 0, conn_peer = 0;
    /* Arrivals as the kernel's softirq makes them: rx_gen moves on each
     * report of bytes, the end or a failure, before its data-ready runs;
     * rx_end_gen on each report of the streams' task alone (the peer's
     * end, a failure or a reset come only so; a loopback sender's tell is
     * of bytes). rx_empty_gen is the report up to which the endpoint was
     * looked at and found empty (or read to its last byte told while
     * every byte still to come is a loopback send's to tell); rx_live_gen
     * the streams' report up to which it was looked at without the peer's
     * end. A look at the receive queue or at SOCK_DONE asks the endpoint
     * only when such a report came since (a spinning reader costs no host
     * calls, nor does a look at SOCK_DONE after a loopback peer's message),
     * and at the queue not while bytes told are unread (rx_told). */
    std::atomic<unsigned> rx_gen{1};
    std::atomic<unsigned> rx_end_gen{1};
    std::atomic<unsigned> rx_empty_gen{0};
    std::atomic<unsigned> rx_live_gen{0};
    /* The bytes taken by readers (rx_reading counts the reads under way)
     * and the bytes up to which arrivals were told by a data-ready in a
     * loopback sender's own softirq: the streams' task's later report of
     * the same bytes tells nothing new, and runs no second data-ready. */
    std::atomic<unsigned long long> rx_read{0};
    std::atomic<int> rx_reading{0};
    std::atomic<unsigned long long> rx_told{0};
    /* Loopback senders between their send and their softirq's data-ready:
     * what the streams' task finds meanwhile is theirs to tell. */
    std::atomic<int> rx_telling{0};
    /* Bytes this sock's sends took. Its peer, when a sock of ours, has
     * read or holds all of them unless some are still on their way (the
     * host delivered them after the send returned). */
    std::atomic<unsigned long long> tx_sent{0};
    /* Whether the streams leave this sock's arrivals unreported, as its
     * loopback peer's sends tell them (set under bytes_mutex, which comes
     * before fd_mutex; a reader looks at it without). */
    orv_sim_kmutex bytes_mutex{"sim kernel sock bytes watch"};
    std::atomic<bool> bytes_quiet{false};
};
int sock_flag(struct sock *sk, enum sock_flags flag);
void sock_set_flag(struct sock *sk, enum sock_flags flag);
void sock_reset_flag(struct sock *sk, enum sock_flags flag);
/* sk_sndbuf less sk_wmem_queued, refreshed from the endpoint. */
int sk_stream_wspace(struct sock *sk);
/* The accept queue of a listening socket is empty. */
int orv_sim_accept_queue_empty(struct sock *sk);
void sock_hold(struct sock *sk);
void sock_put(struct sock *sk);
int waitqueue_active(wait_queue_head_t *q);

struct proto_ops {
    int family;
    int (*bind)(struct socket *sock, struct sockaddr *addr, int len);
    int (*connect)(struct socket *sock, struct sockaddr *addr, int len, int flags);
    int (*accept)(struct socket *sock, struct socket *newsock, int flags);
    int (*getname)(struct socket *sock, struct sockaddr *addr, int *len, int peer);
    int (*listen)(struct socket *sock, int backlog);
    int (*shutdown)(struct socket *sock, int how);
    int (*setsockopt)(struct socket *sock, int level, int optname, char *optval, unsigned int optlen);
    int (*getsockopt)(struct socket *sock, int level, int optname, char *optval, int *optlen);
};

struct socket {
    short type;
    std::atomic<unsigned long> flags;
    struct sock *sk;
    struct file *file;
    const struct proto_ops *ops;
    int host_fd; /* the host's stream endpoint behind it */
};
/* A kernel socket on a new stream endpoint; 0 or -errno. */
int sock_create(int family, int type, int protocol, struct socket **res);
int sock_create_kern(int family, int type, int protocol, struct socket **res);
/* Closes the endpoint; the sock lives on until its last reference. */
void sock_release(struct socket *sock);
/* MSG_DONTWAIT is implied (kernel sockets here never block). The vector's
 * buffers are user memory: they must pass access_ok under the calling
 * task's address limit (KERNEL_DS for kernel buffers), else -EFAULT. */
int sock_recvmsg(struct socket *sock, struct msghdr *msg, size_t size, int flags);
int sock_sendmsg(struct socket *sock, struct msghdr *msg, size_t len);
/* SOL_SOCKET options; optval is user memory as above. */
int sock_setsockopt(struct socket *sock, int level, int op, char *optval, unsigned int optlen);
/* optval is kernel memory. */
int kernel_getsockopt(struct socket *sock, int level, int optname, char *optval, int *optlen);

/* Knobs. Ports below 1024 are not bound on the host: a bind of one is
 * recorded (and refused with -EADDRINUSE when the port is marked in use),
 * and the socket is bound to a free port instead. */
void orv_sim_mark_port_in_use(unsigned port, bool in_use);
std::vector<unsigned> orv_sim_low_port_binds(void);
void orv_sim_low_port_binds_clear(void);
/* Makes the peer of a connected kernel socket reset it (the next read
 * gives -ECONNRESET). */
void orv_sim_sock_reset(struct socket *sock);
/* Live struct sock (for tests). */
int orv_sim_live_socks(void);
/* Sets the pid of the calling task (reserved-port tests). */
void orv_sim_set_pid(int pid);
/* A descriptor (of the stand-in's own table) whose file is the socket's;
 * fget takes a reference on it, fput drops it, sys_close ends the
 * descriptor and releases the socket with its last reference. */
int sock_map_fd(struct socket *sock, int flags);
struct file *fget(unsigned int fd);
void fput(struct file *file);
long sys_close(unsigned int fd);
/* Files made by sock_map_fd and not yet closed (for tests). */
int orv_sim_open_socket_files(void);


/* The interfaces SIOCGIFCONF and SIOCGIFFLAGS report: the host streams'
 * (the default) or a scripted list. The ioctls copy through the user-copy
 * functions, so they reach kernel buffers only under KERNEL_DS. */
struct orv_sim_ifaddr {
    std::string name;
    int family;     /* AF_INET, or another family */
    uint32_t addr;  /* network order */
    bool up;
};
void orv_sim_set_interfaces(const std::vector<orv_sim_ifaddr> *list);
/* Knobs of the socket calls: the error (negative errno) the next calls
 * return, in order; a 0 lets that one succeed. */
void orv_sim_sock_create_fail(std::initializer_list<int> errors);
void orv_sim_sock_map_fd_fail(std::initializer_list<int> errors);
void orv_sim_sock_ioctl_fail(std::initializer_list<int> errors);
/* Socket files without an ioctl operation (as a file of another kind). */
void orv_sim_sock_file_without_ioctl(bool without);

/* ---- the running kernel's names ----------------------------------------------------- */

struct new_utsname {
    char sysname[65];
    char nodename[65];
    char release[65];
    char version[65];
    char machine[65];
    char domainname[65];
};
struct new_utsname *init_utsname(void);
/* Sets the version field (the default names an SMP kernel). */
void orv_sim_set_uts_version(const char *version);

/* ---- time, cycles, panic --------------------------------------------------------------- */

/* The wall clock; manual (orv_sim_set_wallclock) or the host's. */
void do_gettimeofday(struct timeval *tv);
unsigned long get_seconds(void);
/* The wall clock as of the last tick: the manual clock, or the host's
 * to the millisecond. */
struct timespec current_kernel_time(void);
void orv_sim_set_wallclock(bool manual, long sec, long usec);
typedef unsigned long long cycles_t;
/* One cycle per nanosecond of the host's clock. */
cycles_t get_cycles(void);
/* The kernel's entropy pool: the host's "entropy" stream. */
void get_random_bytes(void *buf, int nbytes);
/* The debugger trap: counted, nothing else. */
void kgdb_breakpoint(void);
unsigned orv_sim_breakpoints(void);
/* Writes the log's end and the panic line to stderr and aborts (death
 * tests catch it). */
[[noreturn]] void panic(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* ---- log ------------------------------------------------------------------------ */

/* With ORV_SIM_PRINTK_STDERR set in the environment every line also goes
 * to standard error (for reading a module-build test's log as it runs). */
int printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* A load-time parameter of the module, or null: the stand-in's are the
 * process's environment variables. */
const char *orv_sim_kernel_load_param(const char *name);

/* ---- knobs and records for tests -------------------------------------------------- */

struct orv_sim_kernel_knobs {
    /* Failures to inject: n > 0 fails the next n calls, -1 every call. */
    std::atomic<int> kmalloc_fail;
    std::atomic<int> vmalloc_fail;
    std::atomic<int> slab_alloc_fail;
    std::atomic<int> cache_create_fail;
    std::atomic<int> mempool_create_fail;
    std::atomic<int> prepare_cred_fail;
    /* Masks of the last call of each kind. */
    std::atomic<unsigned> kmalloc_gfp, vmalloc_gfp, slab_alloc_gfp, mempool_alloc_gfp;
    std::atomic<unsigned long> vmalloc_prot;
    /* Calls made. */
    std::atomic<unsigned> kmalloc_calls, kfree_calls, vmalloc_calls, vfree_calls, irqsave_calls;
    std::atomic<unsigned> fpu_begin_calls, fpu_end_calls;
    std::atomic<unsigned> live_caches;
};
extern orv_sim_kernel_knobs orv_sim_kernel;

/* Errors (negative errno) that the next kernel_thread calls return, in
 * order, before any thread is started again; a 0 starts that one. */
void orv_sim_kernel_thread_fail(std::initializer_list<int> errors);
void orv_sim_kernel_thread_fail(const std::vector<int> &errors);
/* Total RAM reported by si_meminfo, in pages of PAGE_SIZE. */
void orv_sim_set_totalram_pages(unsigned long pages);
/* Processors num_online_cpus reports (0: the default 4). */
void orv_sim_set_online_cpus(int cpus);
/* Text that printk has written since the last clear. */
std::string orv_sim_printk_log(void);
void orv_sim_printk_clear(void);
/* Whether a live slab cache has this name. */
bool orv_sim_cache_exists(const char *name);

/* Makes the stand-in ready for the host it now runs on: its per-task
 * state is the host's task-local storage. Called by the first task on a
 * new host before it starts others (a call from any stand-in function
 * does it too, when no other task has used the stand-in yet). */
void orv_sim_kernel_host_attach(void);

#include "sim/kernel/orv_sim_vfs.h"
