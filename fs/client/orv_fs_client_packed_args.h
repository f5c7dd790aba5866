/*
 * The operation frame (orv_fs_client_packed_args_t): the record every
 * client-core operation carries from its start to its end. It holds the
 * operation's code, up to four orvnodes with the coherent state obtained
 * for each, the caller's credentials and interruption record, the byte
 * range, and the engine state (inline, or swapped for a borrowed extra
 * state while a nested operation runs).
 *
 * Frames come from a freelist; every frame in use sits on the in-flight
 * list (newest first) under the tracking spin lock, which the dump takes to
 * build its fixed 6760-byte "pakd" records. See "File-system client
 * engines" in docs/ARCHITECTURE.md.
 *
 * Invariants:
 * - A frame is on the in-flight list exactly from its get to its put.
 * - `extra_state` is attached (get) and detached (put) under the tracking
 *   lock, so a dump never copies an extra state being given back.
 * - Only the operation itself exchanges `state` and `extra_state`.
 * - The tracking lock is never held across a copy to user space.
 */
#pragma once

#include <cstddef>

#include "common/orv_list_dl.h"
#include "common/orv_thread.h"
#include "common/orv_types.h"
#include "common/orv_types_wire.h" /* orv_stor_obj_id_t */
#include "fs/client/orv_fs_client_llapi_state.h"
#include "fs/client/orv_fs_client_sys.h"

typedef struct orv_fs_client_cache_orvnode_s orv_fs_client_cache_orvnode_t;
typedef struct orv_sec_ucreds_s orv_sec_ucreds_t;
typedef struct orv_identity_s orv_identity_t;

/* Operation codes (`op`, `extra_op`); groups of ten by area. */
enum orv_fs_client_op_e : orv_uint32_t {
    ORV_FS_CLIENT_OP__NONE = 0,
    ORV_FS_CLIENT_OP__DEFERRED_USE = 1,
    ORV_FS_CLIENT_OP__ACCESS = 10,
    ORV_FS_CLIENT_OP__ATTRIB__GET = 20,
    ORV_FS_CLIENT_OP__ATTRIB__GETXATTR = 21,
    ORV_FS_CLIENT_OP__ATTRIB__SET = 25,
    ORV_FS_CLIENT_OP__ATTRIB__SETXATTR = 26,
    ORV_FS_CLIENT_OP__CB__BREAK = 30,
    ORV_FS_CLIENT_OP__CB__CANCEL = 31,
    ORV_FS_CLIENT_OP__CB__CANCEL_ALL = 32,
    ORV_FS_CLIENT_OP__CB__BATCH_CANCEL = 33,
    ORV_FS_CLIENT_OP__CB__UPGRADE = 34,
    ORV_FS_CLIENT_OP__CB__DELEG_CREATE = 35,
    ORV_FS_CLIENT_OP__CB__RECLAIM_REQ = 36,
    ORV_FS_CLIENT_OP__CB__BREAK_ALL = 37,
    ORV_FS_CLIENT_OP__COHERENT_GET = 40,
    ORV_FS_CLIENT_OP__COHERENT_DELEG = 41,
    ORV_FS_CLIENT_OP__CREATE_FROM_OBJID = 45,
    ORV_FS_CLIENT_OP__DEVICE__CREATE = 50,
    ORV_FS_CLIENT_OP__DIR__CREATE = 60,
    ORV_FS_CLIENT_OP__DIR__DELETE = 61,
    ORV_FS_CLIENT_OP__DIR__FMLOOKUP = 62,
    ORV_FS_CLIENT_OP__DIR__SEARCH = 63,
    ORV_FS_CLIENT_OP__DIR__MOD_DIRENT = 64,
    ORV_FS_CLIENT_OP__DIR__READ = 65,
    ORV_FS_CLIENT_OP__DIR_RDDIRPLUS = 66,
    ORV_FS_CLIENT_OP__DIR_RDDIRPLUS_CACVAL = 67,
    ORV_FS_CLIENT_OP__DIR__FMREADDIR = 68,
    ORV_FS_CLIENT_OP__FILE__CREATE = 70,
    ORV_FS_CLIENT_OP__FILE__DELETE = 71,
    ORV_FS_CLIENT_OP__FILE__LINK = 72,
    ORV_FS_CLIENT_OP__FILE__RENAME = 73,
    ORV_FS_CLIENT_OP__FILE__SILLYRENAME = 74,
    ORV_FS_CLIENT_OP__FD_OPEN = 80,
    ORV_FS_CLIENT_OP__FD_CLOSE = 81,
    ORV_FS_CLIENT_OP__FM__DIRCHECK = 82,
    ORV_FS_CLIENT_OP__IOCTL = 90,
    ORV_FS_CLIENT_OP__IOCTL_QU_LAYOUT = 91,
    ORV_FS_CLIENT_OP__IOCTL_ATTRIB_SET = 92,
    ORV_FS_CLIENT_OP__IOCTL_ATTRIB_GET = 93,
    ORV_FS_CLIENT_OP__LOCK = 100,
    ORV_FS_CLIENT_OP__LOCK_ACQUIRE = 101,
    ORV_FS_CLIENT_OP__LOCK_RELEASE = 102,
    ORV_FS_CLIENT_OP__LOCK_SHARE_ACQUIRE = 103,
    ORV_FS_CLIENT_OP__LOCK_SHARE_RELEASE = 104,
    ORV_FS_CLIENT_OP__LOCK_SHARE_RENEWLEASE = 105,
    ORV_FS_CLIENT_OP__READ = 110,
    ORV_FS_CLIENT_OP__READ_PAGE = 111,
    ORV_FS_CLIENT_OP__REALM_ACQUIRE = 120,
    ORV_FS_CLIENT_OP__REALM_STATFS = 121,
    ORV_FS_CLIENT_OP__SNAPSHOT_DIR_ACQUIRE = 123,
    ORV_FS_CLIENT_OP__STATAHEAD = 125,
    ORV_FS_CLIENT_OP__SYMLINK__CREATE = 130,
    ORV_FS_CLIENT_OP__SYMLINK__READ = 131,
    ORV_FS_CLIENT_OP__SYNC__FSYNC = 140,
    ORV_FS_CLIENT_OP__SYNC__STRATEGY = 141,
    ORV_FS_CLIENT_OP__SYNC__PUTPAGES = 142,
    ORV_FS_CLIENT_OP__SYNC__WRITE_PAGE = 143,
    ORV_FS_CLIENT_OP__SYNC__DO_IO = 144,
    ORV_FS_CLIENT_OP__USERQUOTA_GET = 145,
    ORV_FS_CLIENT_OP__WRITE = 150,
    /* Used without a name. */
    ORV_FS_CLIENT_OP__EXPORT_GET_PARENT = 160,
    ORV_FS_CLIENT_OP__IOCTL_MAP_QUERY = 161,
    ORV_FS_CLIENT_OP__IOCTL_MAP_GROW = 162,
    ORV_FS_CLIENT_OP__IOCTL_PNFS = 172,
};

/* The coherent state obtained for one orvnode slot (64 bytes, dumped as
 * is): filled by the coherence engine and callback lookup. */
typedef struct orv_fs_client_coherent_result_s {
    void *cap;
    orv_uint64_t cb_id;
    orv_uint64_t cb_client_handle;
    orv_uint32_t cb_type; /* orv_fm_cb_type_t: 0 NONE, 1 EX, 2 RO, 3 RW, 4 CW, 5 NC */
    orv_timespec_t cb_expiry;
    orv_uint32_t coherent_word;
    orv_uint8_t reply_serial[16]; /* orv_fm_reply_serial_t of a callback just granted */
    orv_uint32_t perms;
    orv_uint32_t result_flags;
} orv_fs_client_coherent_result_t;
static_assert(sizeof(orv_fs_client_coherent_result_t) == 64);
static_assert(offsetof(orv_fs_client_coherent_result_t, reply_serial) == 40);

/* Orvnode slots of `common.orvnodes`. */
enum : orv_uint32_t {
    ORV_FS_CLIENT_ORVNODE_TO = 0, /* the target object */
    ORV_FS_CLIENT_ORVNODE_TP = 1, /* the target's parent */
    ORV_FS_CLIENT_ORVNODE_OO = 2, /* the old object */
    ORV_FS_CLIENT_ORVNODE_OP = 3, /* the old object's parent */
    ORV_FS_CLIENT_ORVNODES = 4,
};

/* Bit 0 of the frame's `flags`: work done in the background (statahead,
 * page writes for another process). */
enum : orv_uint32_t { ORV_FS_CLIENT_PACKED_ARGS_FLAG_BACKGROUND = 0x1 };

struct orv_fs_client_packed_args_s {
    orv_mutex_t lock; /* "&local_args->lock": what concurrent completions of one operation update */
    orv_cond_t cond;  /* "&local_args->cond" */
    /* Operation words of the engines. */
    orv_uint32_t retry_count; /* READ and WRITE: the retry count */
    orv_uint32_t num_fm_calls;
    orv_uint32_t flags; /* ORV_FS_CLIENT_PACKED_ARGS_FLAG_* */
    orv_uint32_t op_word0;
    const orv_identity_t *identity;
    struct {
        orv_fs_client_cache_orvnode_t *orvnodes[ORV_FS_CLIENT_ORVNODES];
    } common;
    orv_fs_client_coherent_result_t coherent[ORV_FS_CLIENT_ORVNODES];
    orv_sec_ucreds_t *ucreds;
    orv_uint64_t op_word1;
    orv_uint64_t offset;
    orv_uint64_t length;
    orv_uint64_t op_word2;
    orv_eintr_t eintr;
    /* The coherent request the coherence engine serves, and its position. */
    struct {
        orv_uint32_t flags;
        orv_uint8_t type;  /* what is to be obtained */
        orv_uint8_t index; /* which orvnode: 0 to 3 */
        orv_uint32_t sm_state;
    } coherent_req;
    orv_fs_client_llapi_state_t *state;       /* the current engine state */
    orv_fs_client_llapi_state_t *extra_state; /* a borrowed second state, or null */
    orv_fs_client_llapi_state_t llapi_state;  /* the inline state; its first word points here */
    orv_uint32_t op;       /* orv_fs_client_op_e */
    orv_uint32_t extra_op; /* 0 none, 1 promised or given back, else the nested code */
    orv_uint32_t serial;   /* in-flight serial ("S/N") */
    orv_uint32_t pid;
    orv_timespec_t timestamp; /* when the frame was taken */
    orv_list_dl_t link;       /* in-flight list */
};

/* The in-flight record of one frame (6760 bytes, little-endian), as the
 * dump copies it to user space and hands it to the printer. */
enum : orv_uint32_t {
    ORV_FS_CLIENT_PACKED_ARGS_TRACE_MAGIC = 0x646B6170, /* "pakd" */
    ORV_FS_CLIENT_PACKED_ARGS_TRACE_SIZE = 6760,
};
typedef struct orv_fs_client_packed_args_trace_s {
    orv_uint32_t magic;
    orv_uint32_t size;
    orv_uint32_t has_extra_state;
    orv_uint32_t zero0;
    orv_uint64_t orvnodes[ORV_FS_CLIENT_ORVNODES];
    orv_stor_obj_id_t obj_ids[ORV_FS_CLIENT_ORVNODES];
    orv_fs_client_coherent_result_t coherent[ORV_FS_CLIENT_ORVNODES];
    orv_uint64_t ucreds;
    orv_uint64_t packed_args;
    orv_uint64_t extra_state;
    orv_uint32_t fs_flags[ORV_FS_CLIENT_ORVNODES];
    orv_uint64_t offset;
    orv_uint64_t length;
    orv_uint32_t sync_error; /* of orvnode 0; 0xFFFFFFFF when slot 0 is empty */
    orv_uint32_t coherent_index;
    orv_uint32_t coherent_flags;
    orv_uint8_t coherent_type;
    orv_uint8_t zero1[3];
    orv_uint32_t coherent_sm_state;
    orv_uint32_t retry_count; /* READ and WRITE only */
    orv_uint32_t serial;
    orv_uint32_t pid;
    orv_timespec_t timestamp;
    orv_uint8_t state[ORV_FS_CLIENT_LLAPI_STATE_SIZE];
    orv_uint8_t extra_state_image[ORV_FS_CLIENT_LLAPI_STATE_SIZE];
    orv_uint16_t op;
    orv_uint16_t extra_op;
    orv_uint32_t zero2;
} orv_fs_client_packed_args_trace_t;
static_assert(sizeof(orv_fs_client_packed_args_trace_t) == ORV_FS_CLIENT_PACKED_ARGS_TRACE_SIZE);
static_assert(sizeof(orv_stor_obj_id_t) == 24);
static_assert(offsetof(orv_fs_client_packed_args_trace_t, obj_ids) == 48);
static_assert(offsetof(orv_fs_client_packed_args_trace_t, coherent) == 144);
static_assert(offsetof(orv_fs_client_packed_args_trace_t, ucreds) == 400);
static_assert(offsetof(orv_fs_client_packed_args_trace_t, fs_flags) == 424);
static_assert(offsetof(orv_fs_client_packed_args_trace_t, sync_error) == 456);
static_assert(offsetof(orv_fs_client_packed_args_trace_t, coherent_type) == 468);
static_assert(offsetof(orv_fs_client_packed_args_trace_t, retry_count) == 476);
static_assert(offsetof(orv_fs_client_packed_args_trace_t, timestamp) == 488);
static_assert(offsetof(orv_fs_client_packed_args_trace_t, state) == 496);
static_assert(offsetof(orv_fs_client_packed_args_trace_t, extra_state_image) == 3624);
static_assert(offsetof(orv_fs_client_packed_args_trace_t, op) == 6752);

/* Dump flags. */
enum : orv_uint32_t {
    ORV_FS_CLIENT_DUMP_COPYOUT = 0x1, /* copy the records to the user buffer */
    ORV_FS_CLIENT_DUMP_CONSOLE = 0x2, /* never wait for the tracking lock */
    ORV_FS_CLIENT_DUMP_PROC = 0x4,    /* print for the /proc trigger (lines led by a newline) */
};

/* An all-zero object id, for wherever an id is needed and no orvnode is. */
extern orv_stor_obj_id_t orv_fs_client_packed_args__zero_id;
/* Guards the in-flight lists of frames, file-manager call states and I/O
 * lists. */
extern orv_spinlock_t orv_fs_client_packed_arg_tracking_lock;

/* The first record from the head of a tracking list whose serial is below
 * `below` (serials fall towards the tail, wrapping aside), tracking lock
 * held: where an in-flight dump goes on after copying out without the lock. */
template <typename T> T *orv_fs_client_tracking_first_below(orv_list_dl_holder_t *list, orv_uint32_t below)
{
    void *item = nullptr;
    orv_list_dl_head(list, &item);
    while (item != nullptr) {
        auto *rec = static_cast<T *>(item);
        if ((orv_int32_t)(rec->serial - below) < 0)
            return rec;
        orv_list_dl_next(list, item, &item);
    }
    return nullptr;
}
/* The next frame's serial (under the tracking lock); wraps at 2^32. */
extern orv_uint32_t orv_fs_client_packed_arg_tracking_serial;

/* A frame for op (and extra_op: above 1 takes the extra state at once), or
 * null when no frame or extra state could be had (reported as status 5;
 * the in-flight list is then as it was). */
orv_fs_client_packed_args_t *_orv_fs_client_packed_args_get(orv_uint32_t op, orv_uint32_t extra_op);
/* Ends every successful get: off the in-flight list, a held extra state
 * back, the frame back. */
void orv_fs_client_packed_args_put(orv_fs_client_packed_args_t *pa);
/* Borrows an extra state for the nested operation extra_op (its back
 * pointer set, its state number 0, the rest not cleared): 0, or 5 after
 * four tries. */
orv_status_t orv_fs_client_packed_args_deferred_extra_get(orv_uint32_t extra_op, orv_fs_client_packed_args_t *pa);
/* Gives a held extra state back (`extra_op` becomes 1); none held: nothing. */
void orv_fs_client_packed_args_deferred_extra_put(orv_fs_client_packed_args_t *pa);
/* Exchanges `state` and `extra_state` around a nested operation. */
void orv_fs_client_packed_args_swap_states(orv_fs_client_packed_args_t *pa);

/* Dumps the in-flight list (flags ORV_FS_CLIENT_DUMP_*): copies whole
 * records to the user buffer at user_address (at most buffer_length
 * bytes), or prints them; *bytes_out grows by the bytes copied, or by 6760
 * per record printed. Copy mode serves the administrator only (6701). */
orv_status_t orv_fs_client_packed_arg_dump_inflight_list(orv_uint64_t user_address, orv_uint32_t buffer_length,
                                                         orv_uint32_t flags, orv_uint32_t *bytes_out);
/* Builds the record of pa (tracking lock held). */
void orv_fs_client_packed_args_trace_fill(const orv_fs_client_packed_args_t *pa,
                                          orv_fs_client_packed_args_trace_t *rec);

/* What the dump reads of an orvnode. The orvnode cache installs its reader;
 * until then a slot's orvnode dumps the zero id, fs flags 0 and sync
 * error 0. */
typedef struct orv_fs_client_orvnode_dump_info_s {
    orv_stor_obj_id_t obj_id;
    orv_uint32_t fs_flags;
    orv_uint32_t sync_error;
} orv_fs_client_orvnode_dump_info_t;
typedef void (*orv_fs_client_orvnode_dump_info_proc_t)(const orv_fs_client_cache_orvnode_t *node,
                                                       orv_fs_client_orvnode_dump_info_t *out);
/* Installs proc (null: the default); returns the one replaced. */
orv_fs_client_orvnode_dump_info_proc_t
orv_fs_client_packed_args_set_orvnode_dump_info_proc(orv_fs_client_orvnode_dump_info_proc_t proc);

/* The layer (started by the client core's start). */
orv_status_t orv_fs_client_packed_arg_init(void);
void orv_fs_client_packed_arg_shutdown(void);
void orv_fs_client_packed_arg_shutdown_auto(void *ignored);
orv_bool_t orv_fs_client_packed_arg_check_initted(void);
typedef struct orv_shutdown_list_s orv_shutdown_list_t;
orv_status_t orv_fs_client_packed_arg_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_fs_client_packed_arg_module_lock__init_once_proc(void);
orv_status_t orv_fs_client_packed_arg_real_init(void);
void orv_fs_client_packed_arg_real_shutdown(void);
orv_status_t orv_fs_client_packed_arg_freelist_init(void *item, void *rock);
void orv_fs_client_packed_arg_freelist_clean(void *item, void *rock);
