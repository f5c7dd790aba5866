/*
 * The llapi lock module: the client side of file locking. The realm's
 * lock manager grants POSIX byte-range locks and share locks; the module
 * keeps what the client must remember about them: the lock-manager client
 * ids and their leases, the requests still pending at the lock manager,
 * the share locks per file and, per file, the byte-range locks held.
 *
 * Invariants:
 * - One module mutex guards the client-id list, the pending list, every
 *   record on them and every orvnode's byte-range lock list (except when
 *   the orvnode is freed and nobody else can reach it).
 * - An orvnode's spin lock guards its fence flag, its share-lock table
 *   pointer and the table's contents.
 * - Lock order: the module mutex, the orvnode table lock, an orvnode spin
 *   lock.
 * - The byte-range list holds the ordinary records first, by start and
 *   without overlaps for one owner, then the interrupted-lock markers
 *   (mode bit 0x40) in the order they came; every walk of the ordinary
 *   records stops at the first marker.
 */
#pragma once

#include "common/orv_list_dl.h"
#include "common/orv_types.h"
#include "common/orv_types_wire.h"
#include "fs/lm/client/orv_lm_client.h"

typedef struct orv_fs_client_cache_orvnode_s orv_fs_client_cache_orvnode_t;
typedef struct orv_fs_client_packed_args_s orv_fs_client_packed_args_t;
typedef struct orv_sec_ucreds_s orv_sec_ucreds_t;
typedef struct orv_rpc_request_s orv_rpc_request_t;
typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_fs_client_llapi_lock_cid_state_s orv_fs_client_llapi_lock_cid_state_t;

enum : orv_uint32_t {
    /* Request flags. */
    ORV_FS_CLIENT_LLAPI_LOCK_F_NONBLOCK = 0x10,
    ORV_FS_CLIENT_LLAPI_LOCK_F_BLOCK = 0x20,
    ORV_FS_CLIENT_LLAPI_LOCK_F_UNLOCK = 0x40,
    /* Modes. */
    ORV_FS_CLIENT_LLAPI_LOCK_MODE_SHARED = 0x10,
    ORV_FS_CLIENT_LLAPI_LOCK_MODE_EXCLUSIVE = 0x20,
    ORV_FS_CLIENT_LLAPI_LOCK_MODE_MARKER = 0x40, /* an interrupted-lock marker */
    /* The orvnode's fence flag (fs_flags, the sticky I/O-error bit): its
     * locks may have been lost; open, read, write and lock answer EIO. */
    ORV_FS_CLIENT_ORVNODE_F_LOCK_FENCED = 0x20,
    /* Freelist maxima. */
    ORV_FS_CLIENT_LLAPI_LOCK_MAX_LOCKS = 10000,
    ORV_FS_CLIENT_LLAPI_LOCK_MAX_SHARED = 10000,
    ORV_FS_CLIENT_LLAPI_LOCK_MAX_PENDING = 1000,
    ORV_FS_CLIENT_LLAPI_LOCK_SHUTDOWN_WAIT_SEC = 180,
    ORV_FS_CLIENT_LLAPI_LOCK_DUMP_ENTRY_SIZE = 48,
    ORV_FS_CLIENT_LLAPI_LOCK_BATCH_MAX = 10,
    ORV_FS_CLIENT_LLAPI_LOCK_SHARED_CHAINS = 3,
};

/* One byte-range lock the client holds (or a marker). */
typedef struct orv_fs_client_llapi_lock_rec_s orv_fs_client_llapi_lock_rec_t;
struct orv_fs_client_llapi_lock_rec_s {
    orv_fs_client_llapi_lock_rec_t *next;
    orv_lm_lock_owner_t owner; /* all zero in a request: every owner */
    orv_uint32_t mode;
    orv_uint32_t flags;        /* the request flags that made it */
    orv_uint64_t start;
    orv_uint64_t end;          /* inclusive; all ones: to the end of the file */
    orv_uint64_t generation;   /* of the client id it was taken under */
};

/* One entry of the lock dump (48 bytes). */
typedef struct orv_fs_client_llapi_lock_dump_entry_s {
    orv_stor_obj_id_t obj_id;
    orv_uint32_t mode;
    orv_uint32_t pad;
    orv_uint64_t start;
    orv_uint64_t length; /* 0: to the end of the file */
} orv_fs_client_llapi_lock_dump_entry_t;
static_assert(sizeof(orv_fs_client_llapi_lock_dump_entry_t) == ORV_FS_CLIENT_LLAPI_LOCK_DUMP_ENTRY_SIZE);

typedef struct orv_fs_client_llapi_lock_dump_cursor_s {
    orv_stor_obj_id_t obj_id; /* a zero object number: from the start */
    orv_uint32_t index;       /* the last record returned of that file's list */
} orv_fs_client_llapi_lock_dump_cursor_t;

/* Pending-record flags. */
typedef enum orv_fs_client_llapi_lock_pending_flags_e : orv_uint32_t {
    ORV_FS_CLIENT_LLAPI_LOCK_PENDING_FORGOTTEN = 0x1,
    ORV_FS_CLIENT_LLAPI_LOCK_PENDING_CALLER_INSIDE = 0x2,
    ORV_FS_CLIENT_LLAPI_LOCK_PENDING_COLLECTED = 0x4,
} orv_fs_client_llapi_lock_pending_flags_t;

/* A lock or unlock request sent to the lock manager, while it lives. */
typedef struct orv_fs_client_llapi_lock_pending_s {
    orv_list_dl_t link;
    orv_uint64_t client_lock_handle; /* mount slot << 32 | counter */
    orv_status_t status;             /* 15516 while it waits */
    orv_uint32_t flags;              /* orv_fs_client_llapi_lock_pending_flags_t */
    orv_lm_client_id_t cli_id;
    orv_uint64_t lm_id;
    orv_fs_client_cache_orvnode_t *orvnode;
    orv_sec_ucreds_t *ucreds;
    orv_lm_byte_lock_args_t args;
    void *notify_vnode;
    orv_uint32_t notify_id;
    orv_int32_t retry_count;
    void *notify_cookie;
    void *caller_word;
    orv_fs_client_llapi_lock_rec_t *spare[2];
} orv_fs_client_llapi_lock_pending_t;

/* One share lock the client holds, in its orvnode's share-lock table. */
typedef struct orv_fs_client_llapi_lock_shared_rec_s orv_fs_client_llapi_lock_shared_rec_t;
struct orv_fs_client_llapi_lock_shared_rec_s {
    orv_fs_client_llapi_lock_shared_rec_t *chain;
    orv_fs_client_cache_orvnode_t *orvnode;
    orv_lm_lock_owner_t owner;
    orv_uint32_t lock_mode;
    orv_uint32_t flags;
    orv_uint64_t lock_handle;       /* current: recovery replaces it */
    orv_uint64_t first_lock_handle; /* the holder releases by it */
    orv_lm_client_id_t cli_id;      /* under which lock_handle was granted */
    orv_uint64_t lm_id;
};

/* The lock operations' part of the engine state. Inputs first. */
typedef struct orv_fs_client_llapi_lock_req_s {
    orv_uint32_t flags; /* 0x10, 0x20, 0x40; 0 for a query */
    orv_uint32_t mode;
    orv_lm_lock_owner_t owner;
    orv_uint64_t start;
    orv_uint64_t length;  /* all ones: to the end of the file */
    orv_uint32_t cid_flag; /* for a new client-id request */
    orv_uint32_t notify_id;
    void *notify_vnode; /* an asynchronous requester; null for the VFS */
    void *notify_cookie;
    void *caller_word;
    orv_int32_t retry_count;
    orv_timespec_t backoff;
    /* Working fields. */
    orv_uint32_t recorded;
    orv_uint32_t prepass;
    orv_uint64_t generation;
    orv_fs_client_llapi_lock_rec_t work_rec;
    orv_lm_byte_lock_args_t args;
    orv_lm_byte_lock_res_t res;
    orv_lm_byte_lock_query_args_t qargs;
    orv_lm_byte_lock_query_res_t qres; /* a query's answer */
    /* Share locks. */
    orv_uint64_t *share_handle_out;
    orv_lm_share_lock_args_t sargs;
    orv_lm_share_lock_res_t sres;
    orv_lm_unlock_args_t uargs; /* uargs.handle: the caller's lock handle */
    orv_lm_unlock_res_t ures;
} orv_fs_client_llapi_lock_req_t;

/* The request of a frame (its current engine state). */
orv_fs_client_llapi_lock_req_t *orv_fs_client_llapi_lock_req(orv_fs_client_packed_args_t *pa);

/* ---- the lock list ----------------------------------------------------------- */

/* Where the merge of a request starts and what it does. */
typedef struct orv_fs_client_llapi_lock_merge_s {
    orv_lm_lock_owner_t owner;
    orv_uint32_t mode;
    orv_uint32_t flags;
    orv_uint64_t start, length, generation;
    orv_uint32_t prepass;  /* stop before any change that needs a record */
    orv_uint32_t recorded; /* in/out */
} orv_fs_client_llapi_lock_merge_t;
/* Merges a granted request into the list at *head with the new record r1
 * and the spare r2 (the pre-pass: r1 a working record, r2 null). Returns
 * the case (0 none .. 5 ends after); *r1_used and *r2_used tell which
 * records the list kept. The module mutex is held. */
orv_uint32_t orv_fs_client_llapi_lock_merge(orv_fs_client_llapi_lock_rec_t **head,
                                            orv_fs_client_llapi_lock_merge_t *m, orv_fs_client_llapi_lock_rec_t *r1,
                                            orv_fs_client_llapi_lock_rec_t *r2, orv_bool_t *r1_used,
                                            orv_bool_t *r2_used);
/* The orvnode's list under the frame's request with r1 and r2 from the
 * freelist (either null: the pre-pass). */
void orv_fs_client_llapi_lock_do_lock_list(orv_fs_client_packed_args_t *pa, orv_fs_client_llapi_lock_rec_t *r1,
                                           orv_fs_client_llapi_lock_rec_t *r2);
void orv_fs_client_llapi_lock_clean_orvnode(orv_fs_client_cache_orvnode_t *orvnode);
/* 0 and the owner, or 8. */
orv_status_t orv_fs_client_llapi_lock_find_owner(orv_fs_client_cache_orvnode_t *orvnode, orv_uint64_t start,
                                                 orv_uint64_t length, orv_lm_lock_owner_t *owner);
/* 0 with *count the entries copied (at most *count), or 8. */
orv_status_t orv_fs_client_llapi_lock_byte_lock_dump(orv_fs_client_llapi_lock_dump_cursor_t *cursor,
                                                     orv_fs_client_llapi_lock_dump_entry_t *entries,
                                                     orv_uint32_t *count);
/* 5 (EIO) when the orvnode is fenced, else 0. */
orv_status_t orv_fs_client_llapi_lock_check_error(orv_fs_client_cache_orvnode_t *orvnode);
/* Removes the owner's share and byte-range records everywhere (module
 * mutex held). */
void orv_fs_client_llapi_lock_clean_owner(const orv_lm_lock_owner_t *owner);
/* The lock manager of an orvnode's file: 0 when it has no file manager. */
orv_uint64_t orv_fs_client_llapi_lock_lm_id(orv_fs_client_cache_orvnode_t *orvnode);

/* ---- byte-range lock requests ---------------------------------------------- */

/* Converted statuses; 0 granted, 6734 queued for an asynchronous
 * requester (or refused as pending, expired, denied). */
orv_status_t orv_fs_client_llapi_lock_byte_lock(orv_fs_client_packed_args_t *pa,
                                                orv_fs_client_llapi_lock_pending_t *pending);
orv_status_t orv_fs_client_llapi_lock_byte_lock_query(orv_fs_client_packed_args_t *pa);
/* The lock-notify callback handler (registered by the callback layer). */
orv_status_t orv_fs_client_llapi_lock_lock_notify_handler(orv_rpc_request_t *request, orv_uint32_t version,
                                                          void *args, void *res);
/* 0 with one completed request's converted status and cookie, or 6702. */
orv_status_t orv_fs_client_llapi_lock_get_notifies(orv_fs_client_packed_args_t *pa, orv_status_t *status,
                                                   void **cookie);
enum : orv_uint32_t {
    ORV_FS_CLIENT_LLAPI_LOCK_RELEASE_LM = 0x1,
    ORV_FS_CLIENT_LLAPI_LOCK_RELEASE_ASYNC = 0x2,
    ORV_FS_CLIENT_LLAPI_LOCK_RELEASE_WAKE = 0x4,
};
orv_status_t orv_fs_client_llapi_lock_release_all(orv_sec_ucreds_t *ucreds, const orv_lm_lock_owner_t *owner,
                                                  orv_bool_t include_pending, orv_uint32_t flags);
void orv_fs_client_llapi_lock_forget_all(const orv_lm_lock_owner_t *owner, orv_bool_t do_it);
void orv_fs_client_llapi_lock_unlock_after_intr(orv_fs_client_cache_orvnode_t *orvnode, orv_sec_ucreds_t *ucreds);
orv_uint64_t orv_fs_client_trace_pack_bytelock_args(const orv_lm_byte_lock_t *lock, orv_uint32_t flags,
                                                    orv_status_t status);

/* ---- share locks ---------------------------------------------------------------- */

orv_status_t orv_fs_client_llapi_lock_share_acquire(orv_fs_client_packed_args_t *pa);
orv_status_t orv_fs_client_llapi_lock_share_release(orv_fs_client_packed_args_t *pa);
orv_uint64_t orv_fs_client_trace_pack_sharelock_args(orv_uint32_t open_mode, orv_uint32_t lock_mode,
                                                     orv_status_t status);
/* The share-lock records an orvnode holds (tests and tools). */
orv_uint32_t orv_fs_client_llapi_lock_shared_count(orv_fs_client_cache_orvnode_t *orvnode);

/* ---- client ids ------------------------------------------------------------------ */

/* Module mutex held (released around the request): 0 with a user
 * reference on *out_rec, or the converted failure. */
orv_status_t orv_fs_client_llapi_lock_validate_client_id(orv_fs_client_packed_args_t *pa, orv_uint64_t lm_id,
                                                         orv_lm_client_id_t *out_cid,
                                                         orv_fs_client_llapi_lock_cid_state_t **out_rec);
/* Drops a user reference taken by the validation (module mutex held). */
void orv_fs_client_llapi_lock_cid_release(orv_fs_client_llapi_lock_cid_state_t *rec);
/* The number of client-id records and of those alive (tests). */
orv_uint32_t orv_fs_client_llapi_lock_client_id_count(orv_uint32_t *alive);
/* The renewal timer: renews the lease of every idle client id (tests call
 * it directly). */
typedef struct orv_user_timeout_s orv_timeout_t;
void orv_fs_client_llapi_lock_timeout_proc(orv_timeout_t *tm, void *arg1, void *arg2);

/* ---- the module -------------------------------------------------------------------- */

extern orv_bool_t orv_fs_client_llapi_lock_is_initted;
orv_status_t orv_fs_client_llapi_lock_init(void);
orv_status_t orv_fs_client_llapi_lock_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_fs_client_llapi_lock_shutdown(void);
void orv_fs_client_llapi_lock_shutdown_auto(void *unused);
orv_bool_t orv_fs_client_llapi_lock_check_initted(void);
void orv_fs_client_llapi_lock_module_lock__init_once_proc(void);
/* Tests: the low half of the next client lock handle's counter. */
void orv_fs_client_llapi_lock_set_handle_counter(orv_uint64_t value);
