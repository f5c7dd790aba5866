/*
 * Background system calls: on a mount with a syscall timeout above 0 the
 * file calls flush, fsync, getattr, open, read, release and write run in a
 * "korvfs_BGS" thread of their own while the caller waits at most the
 * timeout. A holder links the waiting caller to that thread: it carries
 * the call's arguments and result, its state, and the timeout.
 *
 * Calls on one file run one at a time in arrival order: each orvnode keeps
 * a queue of its holders (sys_specific.bg_holders), guarded by the global
 * orv_fs_client_bg_holder_lock; only the head may run.
 *
 * Lock order: orv_fs_client_bg_holder_lock, then a holder's bg_lock, then
 * the attached packed arguments' own mutex. bg_state changes only under
 * bg_lock; ref_count atomically, outside it (the lock lives in the holder
 * that the last reference frees). A worker that outlives its caller (the state went to
 * TIMED_OUT) gets false from the transition and from every critical
 * section and must not touch the caller's memory or objects any more.
 *
 * A holder's life ends with its last reference: one the caller's, one the
 * thread's (both the caller's when no thread was started). It is always
 * off its node's queue before that.
 */
#pragma once

#include "common/linux/orv_linux_kernel.h"
#include "common/orv_freelist.h"
#include "common/orv_list_dl.h"
#include "common/orv_thread.h"
#include "common/orv_timeout.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_packed_args.h"

typedef enum orv_fs_client_bg_syscall_state_e : orv_int32_t {
    ORV_FS_CLIENT_BG_SYSCALL__QUEUED = 0,      /* behind other calls on the file */
    ORV_FS_CLIENT_BG_SYSCALL__HEAD = 1,        /* first in the queue: may run */
    ORV_FS_CLIENT_BG_SYSCALL__RUNNING = 2,     /* the worker runs the call */
    ORV_FS_CLIENT_BG_SYSCALL__TIMED_OUT = 3,   /* the caller returns without the result */
    ORV_FS_CLIENT_BG_SYSCALL__ALMOST_DONE = 4, /* finished in time: may hand results over */
    ORV_FS_CLIENT_BG_SYSCALL__DONE = 5,        /* the result is in the holder */
} orv_fs_client_bg_syscall_state_t;

typedef enum orv_fs_client_bg_syscall_type_e : orv_uint32_t {
    ORV_FS_CLIENT_BG_SYSCALL_TYPE__FLUSH = 0,
    ORV_FS_CLIENT_BG_SYSCALL_TYPE__FSYNC = 1,
    ORV_FS_CLIENT_BG_SYSCALL_TYPE__GETATTR = 2,
    ORV_FS_CLIENT_BG_SYSCALL_TYPE__OPEN = 3,
    ORV_FS_CLIENT_BG_SYSCALL_TYPE__READ = 4,
    ORV_FS_CLIENT_BG_SYSCALL_TYPE__RELEASE = 5,
    ORV_FS_CLIENT_BG_SYSCALL_TYPE__WRITE = 6,
} orv_fs_client_bg_syscall_type_t;

/* The words of a read or write request's packed arguments that tell its
 * engines about the background call: set under the request's own mutex. */
#define ORV_FS_CLIENT_PACKED_ARGS_BG_TIMED_OUT(pa) ((pa)->op_word1)
#define ORV_FS_CLIENT_PACKED_ARGS_BG_BACKGROUND(pa) ((pa)->op_word2)

/* A call's arguments and result, by type. */
typedef union orv_fs_client_bg_syscall_args_u {
    struct {
        int result;
    } flush, fsync;
    struct {
        struct vfsmount *mnt;
        struct dentry *dentry;
        struct kstat *stat; /* the caller's */
        int result;
    } getattr;
    struct {
        struct inode *inode;
        struct file *file;
        long result;
    } open;
    struct {
        struct file *file;
        char *buf; /* user memory */
        const struct iovec *iov;
        size_t count;
        loff_t *pos; /* the caller's */
        long result; /* bytes or -errno */
    } rw; /* read and write */
    struct {
        struct inode *inode;
        orv_sec_ucreds_t *ucreds; /* the opener's; the worker drops them */
        long result;
    } release;
} orv_fs_client_bg_syscall_args_t;

typedef struct orv_fs_client_bg_holder_s orv_fs_client_bg_holder_t;
struct orv_fs_client_bg_holder_s {
    orv_mutex_t bg_lock; /* "&holder->bg_lock" */
    orv_cond_t bg_cond;  /* "&holder->bg_cond", with bg_lock */
    orv_int32_t bg_state;
    orv_uint32_t bg_type;
    orv_fs_client_cache_orvnode_t *orvnode;
    orv_timeout_t timeout_elem;
    orv_list_dl_t list_elem; /* in the node's queue; both null when on none */
    orv_uint8_t ref_count; /* atomic */
    /* First in the node's queue: set under bg_lock by the enqueue or the
     * dequeue that made it so, whatever the state. A timed-out release
     * waits for it before it runs. */
    orv_uint8_t bg_turn;
    /* Read and write: the request, attached by the worker; the freelist's
     * link while the holder is free. */
    orv_fs_client_packed_args_t *packed_args;
    orv_fs_client_bg_syscall_args_t u;
};

/* Who gives a holder up, for the trace records. */
enum : orv_uint32_t {
    ORV_FS_CLIENT_BG_HOLDER_TAG_LAUNCHER = 1,
    ORV_FS_CLIENT_BG_HOLDER_TAG_DISPATCHER = 2,
};

extern orv_freelist_t *orv_fs_client_bg_holder_freelist;
extern orv_mutex_t orv_fs_client_bg_holder_lock;
extern int orv_fs_client_bg_holder_freelist_count; /* mounts using the freelist */

/* Each mount with a syscall timeout: the first makes the freelist and the
 * global lock (5, or the lock's status), the last destroy frees them. Safe
 * against concurrent mounts. */
orv_status_t orv_fs_client_bg_holder_freelist_init(void);
void orv_fs_client_bg_holder_freelist_destroy(void);
/* The freelist's item procedures: the holder's lock and condition. */
orv_status_t orv_fs_client_bg_holder_freelist_initproc(void *holder, void *rock);
void orv_fs_client_bg_holder_freelist_cleanproc(void *holder, void *rock);

/* A holder with its lock and condition ready, every other field the
 * caller's to set; null when none can be had. */
orv_fs_client_bg_holder_t *_orv_fs_client_bg_holder_get(orv_fs_client_cache_orvnode_t *node, int line);
/* Back to the freelist; *holder is cleared. */
void _orv_fs_client_bg_holder_put(orv_uint32_t tag, orv_fs_client_bg_holder_t **holder, int line);
/* One reference less; the last puts the holder back. *holder is cleared. */
void _orv_fs_client_bg_holder_drop(orv_uint32_t tag, orv_fs_client_bg_holder_t **holder, int line);
#define orv_fs_client_bg_holder_get(n) _orv_fs_client_bg_holder_get((n), __LINE__)
#define orv_fs_client_bg_holder_put(tag, h) _orv_fs_client_bg_holder_put((tag), (h), __LINE__)
#define orv_fs_client_bg_holder_drop(tag, h) _orv_fs_client_bg_holder_drop((tag), (h), __LINE__)

/* Appends the holder to the node's queue (HEAD when it was empty) with a
 * shared reference on the node: 0, or the list's status, nothing queued. */
orv_status_t orv_fs_client_bg_holder_enqueue_and_check_for_head(orv_fs_client_cache_orvnode_t *node,
                                                                orv_fs_client_bg_holder_t *holder,
                                                                orv_bool_t *is_head);
/* Takes the holder off the queue, makes a QUEUED successor HEAD and gives
 * the node reference of the enqueue back. */
void _orv_fs_client_bg_holder_dequeue_and_signal_next_head(orv_fs_client_cache_orvnode_t *node,
                                                           orv_fs_client_bg_holder_t *holder, int line);
#define orv_fs_client_bg_holder_dequeue_and_signal_next_head(n, h) \
    _orv_fs_client_bg_holder_dequeue_and_signal_next_head((n), (h), __LINE__)
/* Frees the node's (empty) queue: when its inode is detached. */
void orv_fs_client_bg_holder_node_queue_destroy(orv_fs_client_cache_orvnode_t *node);

/* The timeout (arg1 the node, arg2 the holder): TIMED_OUT unless
 * ALMOST_DONE or DONE, the caller woken, an attached request marked. */
void orv_fs_client_bg_syscall_timeout_proc(orv_timeout_t *tm, void *node, void *holder);

/* Links a read or write request to its holder (timed-out word 0, or 1
 * when the call has timed out already; background word 1); with no holder
 * both words are 0. With a holder and a
 * null request the link is cleared: a worker does so before it gives its
 * request back, so that a late timeout leaves it alone. */
void orv_fs_client_bg_holder_attach_packed_args(orv_fs_client_bg_holder_t *holder,
                                                orv_fs_client_packed_args_t *packed_args);
/* The worker finished: true (RUNNING became ALMOST_DONE, or no holder) to
 * hand results over, false after a timeout. */
orv_bool_t orv_fs_client_bg_syscall_transition_to_almost_done(orv_fs_client_bg_holder_t *holder);
/* true with bg_lock held (RUNNING or ALMOST_DONE, or no holder): the worker
 * may write into the caller's memory until the end; false: skip it. */
orv_bool_t orv_fs_client_bg_syscall_critical_section_begin(orv_fs_client_bg_holder_t *holder);
void orv_fs_client_bg_syscall_critical_section_end(orv_fs_client_bg_holder_t *holder);

/* ---- the launcher and the thread ------------------------------------------ */

/* The workers of the seven calls; each takes the holder (or null, run
 * directly) last. The file operations install them; an empty slot answers
 * -ENOSYS. */
typedef struct orv_kernel_fs_client_bg_syscall_workers_s {
    int (*file_fops_flush_worker)(orv_fs_client_cache_orvnode_t *node, orv_fs_client_bg_holder_t *holder);
    int (*file_fops_fsync_worker)(orv_fs_client_cache_orvnode_t *node, orv_fs_client_bg_holder_t *holder);
    int (*file_iops_getattr_worker)(struct vfsmount *mnt, struct dentry *dentry, struct kstat *stat,
                                    orv_fs_client_bg_holder_t *holder);
    long (*file_fops_open_worker)(struct inode *inode, struct file *file, orv_fs_client_bg_holder_t *holder);
    long (*file_fops_read_worker_bottom)(struct file *file, char *buf, const struct iovec *iov, size_t count,
                                         loff_t *pos, orv_fs_client_bg_holder_t *holder);
    long (*file_fops_release_worker)(struct inode *inode, orv_sec_ucreds_t *ucreds,
                                     orv_fs_client_bg_holder_t *holder);
    long (*file_fops_write_worker_bottom)(struct file *file, char *buf, const struct iovec *iov, size_t count,
                                          loff_t *pos, orv_fs_client_bg_holder_t *holder);
} orv_kernel_fs_client_bg_syscall_workers_t;
extern orv_kernel_fs_client_bg_syscall_workers_t orv_kernel_fs_client_bg_syscall_workers;

/* A file call of the type: with the mount's syscall timeout above 0
 * through the launcher, else its worker in the caller's thread with no
 * holder. Arguments and result as the launcher's. */
long orv_kernel_fs_client_bg_syscall_call(orv_fs_client_cache_orvnode_t *node, orv_uint32_t type,
                                          orv_bool_t *launched, void *arg0, void *arg1, void *arg2, size_t count,
                                          loff_t *pos);
/* Runs the call of the type in a "korvfs_BGS" thread, waiting at most the
 * mount's syscall timeout. Arguments by type: flush, fsync none; getattr
 * (mnt, dentry, kstat); open (inode, file); read and write (file, buf,
 * iov) with count and pos; release (inode, ucreds). *launched (may be null)
 * says whether a thread was started. The worker's result; on a timeout
 * -EACCES for getattr and open, -EIO for the others; a failure to launch
 * its -errno. */
long orv_kernel_fs_client_bg_syscall_launch(orv_fs_client_cache_orvnode_t *node, orv_uint32_t type,
                                            orv_bool_t *launched, void *arg0, void *arg1, void *arg2,
                                            size_t count, loff_t *pos);
/* The body of a "korvfs_BGS" thread. */
void orv_kernel_fs_client_bg_syscall_dispatch_worker(void *holder);
