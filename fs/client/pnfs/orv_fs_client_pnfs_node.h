/*
 * The pNFS state of an orvnode: for a file the layouts handed out through
 * it and its recalls in progress; for the mount's root the queue of recalls
 * not yet delivered to the pNFS server, the recalls delivered, and the
 * receivers waiting for them.
 *
 * Handles: the server names layouts and recalls by opaque numbers this
 * client gave out; a number is followed only when it names a layout or
 * recall of the file it is given for (anything else is ignored), and no
 * kernel address ever leaves the kernel.
 *
 * Locks: a file's layout_lock before the root's. The file's lock guards
 * its layout list and every layout's list membership (the file's list or a
 * recall's); the root's lock guards its queue and delivered list, every
 * file's recall list and each recall's layout count, so a receiver holding
 * the root's lock alone can free a delivered recall whose layouts are all
 * gone. Nothing here sleeps holding a lock.
 */
#pragma once

#include "common/orv_list_dl.h"
#include "common/orv_thread.h"
#include "common/orv_types.h"
#include "common/linux/orv_linux_kernel.h"

typedef struct orv_fs_client_cache_orvnode_s orv_fs_client_cache_orvnode_t;
typedef struct orv_fs_client_cap_s orv_fs_client_cap_t;

enum : orv_uint32_t {
    ORV_FS_CLIENT_PNFS_IOMODE_READ = 1,
    ORV_FS_CLIENT_PNFS_IOMODE_RW = 2,
    ORV_FS_CLIENT_PNFS_IOMODE_ANY = 3,
};

/* The layout-get state of a file. */
enum : orv_uint32_t {
    ORV_FS_CLIENT_PNFS_LG_IDLE = 0,
    ORV_FS_CLIENT_PNFS_LG_FETCHING = 1,
    ORV_FS_CLIENT_PNFS_LG_DONE = 2,
    ORV_FS_CLIENT_PNFS_LG_FAILED = 3,
};

/* All ones: to the end of the file (lengths), any client (client ids). */
inline constexpr orv_uint64_t ORV_FS_CLIENT_PNFS_ALL = ~0ull;

typedef struct orv_fs_client_pnfs_node_s orv_fs_client_pnfs_node_t;
typedef struct orv_fs_client_pnfs_recall_s orv_fs_client_pnfs_recall_t;

/* One layout handed out. */
typedef struct orv_fs_client_pnfs_layout_s {
    orv_list_dl_t list_link;        /* in list_holder: the file's layouts or a recall's */
    orv_list_dl_holder_t *list_holder;
    orv_fs_client_pnfs_recall_t *recall; /* the recall holding it, or null */
    struct orv_fs_client_pnfs_layout_s *open_next, *open_prev;
    void **open_list;               /* the open file's list head, or null */
    orv_uint64_t handle;
    orv_uint32_t iomode;
    orv_uint64_t offset;
    orv_uint64_t length;
    orv_uint64_t client_id;
    orv_fs_client_cap_t *cap;       /* the reference backing it, or null */
} orv_fs_client_pnfs_layout_t;

struct orv_fs_client_pnfs_recall_s {
    orv_list_dl_t root_link;        /* in the root's queue or delivered list */
    orv_list_dl_holder_t *root_holder; /* which one; null: on neither */
    orv_list_dl_t file_link;        /* in the file's recalls */
    orv_fs_client_pnfs_node_t *file;
    orv_list_dl_holder_t layouts;
    orv_uint64_t handle;
    orv_uint32_t iomode;
    orv_uint64_t offset;
    orv_uint64_t length;
    orv_uint64_t cookie;
    orv_uint64_t client_id;
};

struct orv_fs_client_pnfs_node_s {
    wait_queue_head_t wq;  /* root: recall receivers; file: layout-get waiters */
    orv_spinlock_t layout_lock; /* "&pnfs_node->layout_lock" */
    orv_fs_client_pnfs_node_t *root; /* a file's: its mount root's node (null on the root) */
    orv_list_dl_holder_t layouts;
    orv_uint64_t recall_cookie;
    orv_uint32_t layout_get_state;
    orv_uint64_t group_data_size;
    orv_uint64_t stripe_data_size;
    orv_list_dl_holder_t recall_queue; /* root */
    orv_list_dl_holder_t recalls;      /* file: in progress; root: delivered */
    orv_uint8_t cancel;                /* root */
    /* Root: its orvnode's hold and one per file node made under it; the
     * node goes with the last (the root's orvnode may go before its
     * files' at unmount). Under the root's lock. */
    orv_uint32_t refs;
};

/* One delivered recall, as LAYOUTRECALL copies it out (56 bytes). */
typedef struct orv_fs_client_pnfs_recall_entry_s {
    orv_uint64_t iomode;
    orv_uint64_t offset;
    orv_uint64_t length;
    orv_uint64_t cookie;
    orv_uint64_t recall;
    orv_uint64_t client_id;
    orv_uint64_t reserved;
} orv_fs_client_pnfs_recall_entry_t;
static_assert(sizeof(orv_fs_client_pnfs_recall_entry_t) == 56);

/* Creates the orvnode's pNFS node (5 without memory); a second call only
 * logs. The node of a file other than the mount's root needs the root's
 * node first (the entry creates both). */
orv_status_t pnfs_orvnode_init(orv_fs_client_cache_orvnode_t *orvnode);
/* The node, created when missing: 0 or 5. */
orv_status_t orv_fs_client_pnfs_node_get(orv_fs_client_cache_orvnode_t *orvnode, orv_fs_client_pnfs_node_t **out);
/* Frees the orvnode's pNFS state: its layouts, its recalls (off the
 * root's lists too) and the node; on the mount's root, what is left
 * queued or delivered. The orvnode cache calls it when the node goes. */
void pnfs_orvnode_release(orv_fs_client_cache_orvnode_t *orvnode);
/* Deletes the layouts obtained through a closing open file. */
void pnfs_file_close(void **open_list, orv_fs_client_cache_orvnode_t *orvnode);

/* A zeroed layout (null without memory), freed with pnfs_lo_free. */
orv_fs_client_pnfs_layout_t *pnfs_lo_new(void);
/* Releases its capability and frees it (it must be on no list). */
void pnfs_lo_free(orv_fs_client_pnfs_layout_t *lo);
/* Links lo to the file and to the open file's list (when given), gives it
 * its handle and keeps cookie as the file's recall cookie. */
void pnfs_lo_add2file(orv_fs_client_pnfs_layout_t *lo, void **open_list, orv_fs_client_cache_orvnode_t *orvnode,
                      orv_uint64_t cookie);
/* Returns the layout named by layout (0: none) and, when recall_valid,
 * frees the recall named by recall once it holds no layouts; handles
 * not of this file are ignored. */
void pnfs_lo_return(orv_uint64_t layout, orv_fs_client_cache_orvnode_t *orvnode, orv_bool_t recall_valid,
                    orv_uint64_t recall);
/* Recalls the file's layouts of mode mask overlapping [offset, offset +
 * length) held by clients other than client_id (ORV_FS_CLIENT_PNFS_ALL:
 * any client): 0 a recall was queued, -11 one in progress already
 * overlaps, -2 nothing to recall, -12 no memory. */
int pnfs_lo_recall(orv_fs_client_cache_orvnode_t *orvnode, orv_uint64_t client_id, orv_uint32_t mode_mask,
                   orv_uint64_t offset, orv_uint64_t length);
/* Moves up to max queued recalls of the mount to the delivered list,
 * filling entries: their count; with wait, sleeps for one first (-512 on
 * a signal; 0 once cancelled). */
int pnfs_lo_receive_recalls(orv_fs_client_cache_orvnode_t *orvnode, orv_fs_client_pnfs_recall_entry_t *entries,
                            orv_uint32_t max, orv_bool_t wait);
/* With recall_first, a whole-file recall of every mode and client: 1 when
 * it queued one. Otherwise wakes the mount's receivers cancelled: 0. */
int pnfs_lo_cancel_recalls(orv_fs_client_cache_orvnode_t *orvnode, orv_bool_t recall_first);

/* Ranges [a, a + n) and [b, b + m) overlap (all-ones lengths reach the
 * end of the file). */
orv_bool_t orv_fs_client_pnfs_ranges_overlap(orv_uint64_t a, orv_uint64_t n, orv_uint64_t b, orv_uint64_t m);
