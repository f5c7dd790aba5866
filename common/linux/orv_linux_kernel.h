/*
 * The kernel layer's own interface: the kernel's API it is written on (in
 * tests the user-space stand-in of sim/kernel/), the reserve and counters
 * of the kernel allocator, the kernel's condition variables and signal
 * checks, and the interruption record of an operation.
 *
 * Only files of the kernel layer and their tests include this; shared code
 * reaches the layer through orv_sys_* and the orv_linux_* / orv_kernel_*
 * entry points declared here.
 */
#pragma once

#include <atomic>

#include "common/orv_freelist.h"
#include "common/orv_mem.h"
#include "common/orv_sys_thread.h"
#include "common/orv_timeout.h"
#include "common/orv_types.h"
/* Last: the kernel's names (current, jiffies) are macros. */
#include "sim/kernel/orv_sim_kernel.h"

/* ---- memory ------------------------------------------------------------------ */

/* Blocks up to this size come from kmalloc, larger ones from vmalloc. */
inline constexpr size_t ORV_LINUX_KERNEL_KMALLOC_MAX = 131072;

/* GFP_ATOMIC in interrupt context or in a task doing page reclaim
 * (PF_SWAPWRITE), else GFP_NOFS without failure warnings. */
gfp_t orv_linux_kernel_gfp(void);

typedef struct orv_linux_kernel_mem_reserve_s {
    orv_uint32_t item_size; /* 0 ends the table */
    orv_uint32_t item_count;
    orv_uint32_t use_counter; /* blocks taken since start-up */
    char *start;
    char *end;
    void *head; /* a free block holds the next one in its first word */
} orv_linux_kernel_mem_reserve_t;

extern orv_linux_kernel_mem_reserve_t orv_linux_kernel_mem_reserve_table[];
extern char *orv_linux_kernel_mem_reserve_buf;
extern char *orv_linux_kernel_mem_reserve_buf_end;
extern orv_uint32_t orv_linux_kernel_mem_malloc_kmalloc_fail;
extern orv_uint32_t orv_linux_kernel_mem_malloc_vmalloc_fail;
extern orv_uint32_t orv_linux_kernel_mem_malloc_rsv_pool_exhausted;
extern orv_uint32_t orv_linux_kernel_mem_malloc_return_null;
extern orv_uint32_t orv_linux_kernel_mem_init_once_use_count;

void orv_linux_kernel_mem_set_reserve_callout(void (*proc)(void));
void *orv_sys_malloc_wired(size_t size);
void orv_sys_free_wired(void *block);
orv_uint64_t orv_linux_kernel_physmem(void);
orv_uint64_t orv_linux_kernel_physmem_pcg(orv_uint64_t minimum, orv_uint64_t maximum, orv_uint64_t numerator,
                                          orv_uint64_t denominator);

/* ---- freelists ----------------------------------------------------------------- */

/* The slab numbers: 1000 (000 to 999); a destroyed cache's number is free
 * again. */
inline constexpr orv_uint32_t ORV_LINUX_KERNEL_SLAB_NUMBERS = 1000;

/* Off: every freelist gets the generic implementation (for tests of it). */
extern orv_bool_t orv_linux_kernel_freelist_slabs;

orv_status_t orv_linux_kernel_freelist_init(void);
void orv_linux_kernel_freelist_shutdown(void);
orv_status_t orv_linux_kernel_freelist_create(orv_freelist_t *list, size_t initial_items, int round_static_slab,
                                              const char *file, int line);
void orv_linux_kernel_freelist_destroy(orv_freelist_t *list, const char *file, int line);
void *orv_linux_kernel_freelist_mempool_alloc_slabs(gfp_t gfp_mask, void *pool_data);

/* ---- threads, conditions, the recursive lock -------------------------------------- */

extern std::atomic<orv_uint32_t> orv_sys_linux_kernel;

orv_status_t orv_sys_thread_create_nondaemonized(const char *name, orv_thread_proc_t proc, orv_thread_arg_t arg);
void orv_linux_cond_signal(orv_sys_cond_t *cond);
void orv_linux_cond_broadcast(orv_sys_cond_t *cond);
void orv_linux_cond_wait(orv_sys_cond_t *cond, orv_sys_mutex_t *mutex);
void orv_linux_cond_wait_signal_ok(orv_sys_cond_t *cond, orv_sys_mutex_t *mutex);
void orv_linux_cond_wait_impsig_ok(orv_sys_cond_t *cond, orv_sys_mutex_t *mutex);

/* ---- per-thread data and the timeout thread ---------------------------------------- */

/* Removes the thread's values under every key (its procedure has returned). */
void orv_linux_kernel_thread_data_exit(orv_thread_id_t thread_id);
orv_status_t orv_sys_thread_data_hash_match_proc(void *key, void *entry);
void orv_sys_thread_data_hash_clean_proc(void *entry, void *rock);

/* The dispatcher's sleep in jiffies: a second, or the time to the first
 * fine-grained timeout when it is due within the current second (0: due). */
long orv_linux_kernel_timeout_sleep_jiffies(const orv_timeout_t *first, const orv_timespec_t *now);
extern wait_queue_head_t orv_linux_kernel_timeout_wq;
extern std::atomic<orv_uint32_t> orv_linux_kernel_timeout_kicked;

/* ---- the pseudo-device -------------------------------------------------------------- */

extern const char orv_linux_kernel_pd_name[];
extern const struct file_operations orv_linux_kernel_pd_fops;
int orv_linux_kernel_pd_open(struct inode *inode, struct file *file);
int orv_linux_kernel_pd_release(struct inode *inode, struct file *file);
/* The ioctl rule: 0 or a negative errno. */
long orv_linux_kernel_pd_ioctl(struct file *file, unsigned int command, unsigned long argument);

/* The module parameter: 0 asks the kernel for a major (stored back here),
 * 1 to 254 are used as given, anything else refuses the load. */
extern int orv_linux_kernel_pd_major_num;
/* Completed common-module starts not yet stopped. */
extern orv_int32_t orv_linux_kernel_mod_init_count;
/* Whether the running kernel's version string says "SMP". */
orv_bool_t orv_linux_kernel_is_smp(void);
/* The common module's start: refuses a kernel that is not SMP and a major
 * above 254 (-22); the first start brings up the sub-device manager, the
 * trace sub-device, the trace options' slot 3 and the device "orvinta"
 * with 256 minors, undoing them on a failure (-5, or the registration's
 * error); later starts only count. 0 or a negative errno. */
int orv_sys_common_mod_init(void);
/* The last stop unregisters the trace sub-device and the device and stops
 * the manager. */
void orv_sys_common_mod_shutdown(void);
/* Module parameter: non-zero makes a failed assertion panic (default 1). */
extern int orv_linux_kernel_panic_failed_asserts;
/* Set by orv_sys_openlog (bit 2); nothing in the kernel build reads it. */
extern orv_uint32_t orv_log_flags;
/* A negative exception counter gets 1024 added and is logged. */
void orv_exception_begin_handler_proc(void *context, orv_int32_t *counter, const char *file, int line);

/* ---- the trace writer's kernel steps ------------------------------------------------- */

/* Taken with interrupts disabled (orv_trace_splhigh). */
extern spinlock_t orv_trace_side_lock;
/* The side-data thread's sleep. */
extern wait_queue_head_t tr_waitq;

/* ---- korvtrace ------------------------------------------------------------------------ */

#define ORV_KORVTRACE_ID 13u
/* Set while a korvtrace start owns the buffer it created. */
extern orv_bool_t korvtrace_was_created;
/* Takes a use of the trace layer and creates the circular buffer trace_id
 * (0: 13); an id already in use is borrowed and gives 0. Failures are
 * logged and returned. */
orv_status_t orv_korvtrace_init(orv_uint32_t trace_id, orv_uint32_t size_in_bytes, orv_uint32_t side_buf_size);
/* Undoes one start: the owner's destroys the buffer when no borrower is
 * left; every stop drops its trace use. */
void orv_korvtrace_shutdown(orv_uint32_t trace_id);
/* Stamps the cycle counter at stamp_offset when it is positive (7 when the
 * stamp does not fit the record), then inserts into the side buffer (side
 * non-zero) or the buffer. */
orv_status_t orv_korvtrace_insert(orv_uint32_t trace_id, int side, int stamp_offset, void *record, orv_uint32_t length);

/* ---- the fs common layer's kernel glue ------------------------------------------------- */

orv_status_t orv_kernel_fs_common_init(void);
void orv_kernel_fs_common_shutdown(void);

/* ---- signals and interruption ------------------------------------------------------ */

/* SIGHUP, SIGINT, SIGQUIT, SIGKILL and SIGTERM. */
inline constexpr unsigned long orv_linux_kernel_sigmask_impsig = 0x4107;

/* Blocks every signal but the important ones, saving the mask; restore puts
 * it back. */
void orv_linux_kernel_sigmask_imp_ok(unsigned long *saved);
void orv_linux_kernel_sigmask_restore(const unsigned long *saved);

/* What an operation keeps of the task that began it. Bits 0x4, 0x8, 0x10
 * and 0x20 of eintr_flags record the pinned pages (task record, pid
 * namespace, signal-handler lock, shared signal record). */
typedef struct orv_eintr_info_s {
    struct task_struct *proc;
    orv_int32_t pid;
    orv_uint32_t eintr_flags;
    struct pid_namespace *pid_ns;
} orv_eintr_info_t;

orv_bool_t orv_interrupted(void);
orv_bool_t orv_interrupted_impsig(void);
orv_bool_t orv_interrupted_proc_impsig(orv_eintr_info_t *record);
int orv_eintr_get_impsig_pages(orv_eintr_info_t *record, struct page *pages[4]);
int orv_eintr_put_impsig_pages(orv_eintr_info_t *record, struct page *pages[4]);
const char *orv_kernel_get_comm(struct task_struct *task);
int orv_kernel_get_pending_signal(struct task_struct *task);
int orv_kernel_set_pending_signal(struct task_struct *task, int signal);
orv_bool_t orv_linux_interrupted(void);
orv_bool_t orv_linux_interrupted_impsig(void);
orv_bool_t orv_linux_interrupted_proc_impsig(orv_eintr_info_t *record);
int orv_linux_eintr_get_impsig_pages(orv_eintr_info_t *record, struct page *pages[4]);
int orv_linux_eintr_put_impsig_pages(orv_eintr_info_t *record, struct page *pages[4]);
int orv_linux_kernel_verify_page(const void *address, struct page **slot);

/* Status codes 0 to 20 as Linux errno values; every larger code is EIO. */
int orv_sys_status_to_errno(orv_status_t status);
