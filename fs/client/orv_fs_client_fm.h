/*
 * The client core's own file-manager calls: get r capability, renew
 * callback, start write, end write (single or batched) and id translate.
 * Each is an engine over a call state from a freelist; live states sit on
 * the in-flight tracking list (dumped as "fmst" records) and are counted by
 * kind, and the layer's stop waits until every call has returned.
 *
 * Get r capability, start write and end write never run in the caller's
 * thread: they are handed to the alternate-dispatch pool, a synchronous
 * caller waiting for the outcome. Renew callback and id translate run in
 * the caller's thread.
 */
#pragma once

#include "common/orv_completion.h"
#include "common/orv_list_dl.h"
#include "common/orv_thread.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_internal.h"
#include "fs/client/orv_fs_client_llapi_state.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/fm/client/orv_fm_client_calls_kernel_all.h"
#include "net/orv_sock.h"
#include "sec/ucreds/orv_sec_ucreds.h"

enum : orv_uint32_t {
    ORV_FS_CLIENT_FM_KIND_NONE = 0,
    ORV_FS_CLIENT_FM_KIND_END_WRITE = 5,
    ORV_FS_CLIENT_FM_KIND_GET_R_CAP = 6,
    ORV_FS_CLIENT_FM_KIND_RENEW_CALLBACK = 7,
    ORV_FS_CLIENT_FM_KIND_START_WRITE = 8,
    ORV_FS_CLIENT_FM_KIND_ID_TRANSLATE = 9,

    ORV_FS_CLIENT_FM_STATE_SIZE = 392,
    ORV_FS_CLIENT_FM_STATE_TRACE_MAGIC = 0x74736d66, /* "fmst" */
    ORV_FS_CLIENT_FM_STATE_TRACE_SIZE = 432,
    ORV_FS_CLIENT_FM_STAGING_MAX = 8192,
    /* Wrong-manager answers in a row before a call gives up (two managers
     * naming each other must not loop for ever). */
    ORV_FS_CLIENT_FM_WRONG_MGR_MAX = 10,
};

enum : orv_status_t {
    ORV_FS_CLIENT_E_FM_BAD_STATE = 6505,
    ORV_FS_CLIENT_E_SETATTR_IN_FLIGHT = 6564,
    ORV_FS_CLIENT_E_DEADLOCK_AVOIDED = 6711,
    ORV_FS_CLIENT_E_FILE_TOO_LARGE = 6727,
    ORV_FS_CLIENT_E_READ_ONLY_FS = 6730,
    ORV_FS_CLIENT_E_RPC_VERSION = 6793,
    ORV_FS_CLIENT_E_STALE_MGR_ID = 6816,
    ORV_FM_E_AWOL = 14012,
    ORV_FM_E_WRONG_MGR = 14018,
    ORV_FM_E_BAD_CB_ID = 14040,
    ORV_FM_E_NO_SUCH_OBJECT = 14072,
    ORV_FM_E_EXPIRED = 14153,
    ORV_FM_E_DELTA_CAP = 14186,
    ORV_FM_E_DOWNGRADE = 15026,
    ORV_FM_E_FILE_TOO_LARGE = 4304,
};

/* The caller's completion of get r capability, start write, end write and
 * id translate: (status, argument 1, argument 2). */
typedef void (*orv_fs_client_fm_done_proc_t)(orv_status_t status, void *arg1, void *arg2);
/* Renew callback's: (result, argument 1, argument 2). */
typedef void (*orv_fs_client_fm_renew_done_proc_t)(orv_fm_renew_callback_res_t *res, void *arg1, void *arg2);

/* One waiter of the synchronous hand-off. */
typedef struct orv_fs_client_fm_alt_s {
    orv_mutex_t mutex; /* "&alt->mutex" */
    orv_cond_t cond;   /* "&alt->cond" */
    orv_uint32_t done;
    orv_status_t status;
    orv_uint32_t free_after_dispatch;
    orv_sock_alt_dispatch_data_t disp;
    void *link;
} orv_fs_client_fm_alt_t;

/* The slot of a call's delayed re-entry in the dumped record. The element
 * itself (the timeout and its dispatch element, larger than the slot)
 * follows the record in its freelist item
 * (orv_fs_client_fm_state_timeout). */
typedef struct orv_fs_client_fm_timeout_slot_s {
    orv_fs_client_timeout_t *elem; /* set by the first retry wait */
    orv_timespec_t armed;          /* when the last one was armed */
    orv_uint8_t reserved[80];
} orv_fs_client_fm_timeout_slot_t;
static_assert(sizeof(orv_fs_client_fm_timeout_slot_t) == 96);

/* The state of one call: a common head, then the fields of its kind. The
 * layout is the "fmst" dump's, byte for byte (offsets in the comments are
 * the record's); every arm names the fields the engines share alike, so
 * the shared reply checks take any arm. A field an arm adds beyond the
 * dump's list sits in a gap or after the arm's backoff. */
typedef struct orv_fs_client_fm_get_r_cap_arm_s {
    orv_sec_ucreds_t *ucreds;       /* 48 */
    orv_uint32_t in_flags;          /* 56 */
    orv_uint32_t *result_flags;     /* 64 */
    orv_rpc_retry_token_t cookie;   /* 72 */
    orv_fm_obj_get_r_capability_args_t *req; /* 88 */
    void *arg1, *arg2;              /* 96, 104 */
    orv_fs_client_fm_done_proc_t done; /* 112 */
    orv_fm_obj_get_r_capability_res_t *res; /* 120 */
    orv_sm_attr_set_t *attrs;       /* 128 */
    orv_uint32_t engine_state;      /* 136 */
    orv_status_t final_status;      /* 140 */
    orv_int32_t rollback, ncalls;   /* 144, 148 */
    orv_eintr_t eintr;              /* 152 */
    orv_fm_cb_id_t cached_cb_id;    /* 176 */
    orv_fm_cb_client_handle_t cached_cb_handle; /* 184 */
    orv_fm_cb_type_t cached_cb_type; /* 192 */
    orv_timespec_t cached_cb_exp;   /* 196 */
    orv_uint32_t wrong_mgr_in_a_row; /* 204 */
    orv_fs_client_fm_timeout_slot_t timeout; /* 208 */
    orv_timespec_t backoff;         /* 304 */
} orv_fs_client_fm_get_r_cap_arm_t;

typedef struct orv_fs_client_fm_renew_arm_s {
    orv_uint32_t no_delay, in_flags; /* 48, 52 */
    orv_fs_client_callback_fm_table_entry_t *fm; /* 56: the node's file manager */
    orv_sec_creds_t *creds;         /* 64 */
    orv_rpc_retry_token_t cookie;   /* 72 */
    orv_fm_renew_callback_args_t *req; /* 88 */
    void *arg1, *arg2;              /* 96, 104 */
    orv_fs_client_fm_renew_done_proc_t done; /* 112 */
    orv_fm_renew_callback_res_t *res; /* 120 */
    orv_uint32_t engine_state;      /* 128 */
    orv_status_t final_status;      /* 132 */
    orv_int32_t rollback, ncalls;   /* 136, 140 */
    orv_eintr_t eintr;              /* 144 */
    orv_fs_client_fm_timeout_slot_t timeout; /* 168 */
    orv_timespec_t backoff;         /* 264 */
    orv_uint32_t wrong_mgr_in_a_row; /* 272 */
} orv_fs_client_fm_renew_arm_t;

typedef struct orv_fs_client_fm_start_write_arm_s {
    void *wcap;                     /* 48: the write capability */
    orv_sec_ucreds_t *ucreds;       /* 56 */
    orv_fm_cb_id_t *cb_id_out;      /* 64 */
    orv_uint32_t quiesce_seen, wrong_mgr_in_a_row; /* 72, 76 */
    orv_uint32_t in_flags;          /* 80 */
    orv_rpc_retry_token_t cookie;   /* 88 */
    orv_fm_obj_start_write_args_t *req; /* 104 */
    void *arg1, *arg2;              /* 112, 120 */
    orv_fs_client_fm_done_proc_t done; /* 128 */
    orv_fm_obj_start_write_res_t *res; /* 136 */
    orv_sm_attr_set_t *attrs;       /* 144 */
    orv_uint32_t engine_state;      /* 152 */
    orv_status_t final_status;      /* 156 */
    orv_int32_t rollback, ncalls;   /* 160, 164 */
    orv_uint64_t delta;             /* 168: delta capacity over the retries */
    orv_eintr_t eintr;              /* 176 */
    orv_fs_client_packed_args_t *coherent_get_op; /* 200 */
    orv_fs_client_fm_timeout_slot_t timeout; /* 208 */
    orv_timespec_t backoff;         /* 304 */
} orv_fs_client_fm_start_write_arm_t;

typedef struct orv_fs_client_fm_end_write_arm_s {
    orv_sec_ucreds_t *ucreds;       /* 48 */
    orv_uint32_t in_flags;          /* 56 */
    orv_uint32_t wrong_mgr_in_a_row; /* 60 */
    orv_rpc_retry_token_t cookie;   /* 64 */
    orv_fm_obj_end_write_args_t *req; /* 80 */
    void *arg1, *arg2;              /* 88, 96 */
    orv_fs_client_fm_done_proc_t done; /* 104 */
    orv_fm_obj_end_write_res_t *res; /* 112 */
    orv_uint32_t engine_state;      /* 120 */
    orv_status_t final_status;      /* 124 */
    orv_status_t retry_status, failure_status; /* 128, 132 */
    orv_uint32_t elems_done, elems_retry, elems_failed; /* 136, 140, 144 */
    orv_int32_t rollback, ncalls;   /* 148, 152 */
    orv_uint32_t elem_index;        /* 156 */
    orv_eintr_t eintr;              /* 160 */
    orv_fs_client_fm_timeout_slot_t timeout; /* 184 */
    orv_timespec_t backoff;         /* 280 */
} orv_fs_client_fm_end_write_arm_t;

typedef struct orv_fs_client_fm_id_translate_arm_s {
    orv_sec_ucreds_t *ucreds;       /* 48 */
    orv_identity_t *identity_out;   /* 56 */
    orv_fm_id_identity_translate_args_t args; /* 64 */
    orv_fm_id_identity_translate_res_t res;   /* 128: the identity at 160 */
    orv_fs_client_fm_done_proc_t done; /* 208 */
    void *arg1, *arg2;              /* 216, 224 */
    orv_uint32_t engine_state;      /* 232 */
    orv_int32_t ncalls, rollback;   /* 236, 240 */
    orv_uint32_t wrong_mgr_in_a_row; /* 244 */
    orv_rpc_retry_token_t cookie;   /* 248 */
    orv_eintr_t eintr;              /* 264 */
    orv_fs_client_fm_timeout_slot_t timeout; /* 288 */
    orv_timespec_t backoff;         /* 384 */
} orv_fs_client_fm_id_translate_arm_t;

typedef struct orv_fs_client_fm_state_s orv_fs_client_fm_state_t;
typedef struct orv_fs_client_fm_state_s {
    orv_list_dl_t links; /* 0: tracking list */
    orv_uint32_t kind;   /* 16 */
    orv_uint32_t serial; /* 20 */
    orv_timespec_t created; /* 24 */
    orv_uint32_t pid;    /* 32 */
    union {              /* 40 */
        orv_fs_client_cache_orvnode_t *node;                 /* kinds 5 to 8 */
        orv_fs_client_llapi_realm_mountpoint_t *mountpoint; /* kind 9 */
    };
    union {              /* 48 */
        orv_fs_client_fm_get_r_cap_arm_t get_r_cap;
        orv_fs_client_fm_renew_arm_t renew;
        orv_fs_client_fm_start_write_arm_t start_write;
        orv_fs_client_fm_end_write_arm_t end_write;
        orv_fs_client_fm_id_translate_arm_t id_translate;
    } u;
} orv_fs_client_fm_state_t;
static_assert(sizeof(orv_fs_client_fm_state_t) == ORV_FS_CLIENT_FM_STATE_SIZE, "the dump's image");
static_assert(offsetof(orv_fs_client_fm_state_t, u) == 48);
static_assert(offsetof(orv_fs_client_fm_state_t, u.get_r_cap.cookie) == 72 &&
              offsetof(orv_fs_client_fm_state_t, u.get_r_cap.eintr) == 152 &&
              offsetof(orv_fs_client_fm_state_t, u.get_r_cap.cached_cb_exp) == 196 &&
              offsetof(orv_fs_client_fm_state_t, u.get_r_cap.timeout) == 208 &&
              offsetof(orv_fs_client_fm_state_t, u.get_r_cap.backoff) == 304, "get r capability arm");
static_assert(offsetof(orv_fs_client_fm_state_t, u.renew.creds) == 64 &&
              offsetof(orv_fs_client_fm_state_t, u.renew.engine_state) == 128 &&
              offsetof(orv_fs_client_fm_state_t, u.renew.timeout) == 168 &&
              offsetof(orv_fs_client_fm_state_t, u.renew.backoff) == 264, "renew callback arm");
static_assert(offsetof(orv_fs_client_fm_state_t, u.start_write.in_flags) == 80 &&
              offsetof(orv_fs_client_fm_state_t, u.start_write.cookie) == 88 &&
              offsetof(orv_fs_client_fm_state_t, u.start_write.delta) == 168 &&
              offsetof(orv_fs_client_fm_state_t, u.start_write.coherent_get_op) == 200 &&
              offsetof(orv_fs_client_fm_state_t, u.start_write.backoff) == 304, "start write arm");
static_assert(offsetof(orv_fs_client_fm_state_t, u.end_write.cookie) == 64 &&
              offsetof(orv_fs_client_fm_state_t, u.end_write.engine_state) == 120 &&
              offsetof(orv_fs_client_fm_state_t, u.end_write.elem_index) == 156 &&
              offsetof(orv_fs_client_fm_state_t, u.end_write.timeout) == 184 &&
              offsetof(orv_fs_client_fm_state_t, u.end_write.backoff) == 280, "end write arm");
static_assert(offsetof(orv_fs_client_fm_state_t, u.id_translate.res.identity) == 160 &&
              offsetof(orv_fs_client_fm_state_t, u.id_translate.done) == 208 &&
              offsetof(orv_fs_client_fm_state_t, u.id_translate.cookie) == 248 &&
              offsetof(orv_fs_client_fm_state_t, u.id_translate.timeout) == 288 &&
              offsetof(orv_fs_client_fm_state_t, u.id_translate.backoff) == 384, "id translate arm");

typedef struct orv_fs_client_fm_state_trace_s {
    orv_uint32_t magic;
    orv_uint32_t size;
    orv_uint64_t address;
    orv_uint8_t state[ORV_FS_CLIENT_FM_STATE_SIZE];
    orv_stor_obj_id_t obj_id;
} orv_fs_client_fm_state_trace_t;
static_assert(sizeof(orv_fs_client_fm_state_trace_t) == ORV_FS_CLIENT_FM_STATE_TRACE_SIZE, "fmst record");

/* The calls the engines make: by default the file-manager client's
 * wrappers (every one is _orv_fm_client_call of its operation). Tests
 * install a scripted manager. */
typedef orv_status_t (*orv_fs_client_fm_call_proc_t)(const orv_fm_client_op_t *op, orv_uint32_t flags,
                                                     const char *realm_name, orv_uint32_t vers_min,
                                                     orv_uint32_t vers_max, orv_sec_creds_t *creds,
                                                     orv_rpc_retry_token_t *cookie, orv_timespec_t *deadline,
                                                     void *args, orv_completion_t completion, void *res);
orv_fs_client_fm_call_proc_t orv_fs_client_fm_set_call_proc(orv_fs_client_fm_call_proc_t proc);

/* What start write needs of the layers above the call engines: the
 * coherent get that re-acquires a broken or lost callback (by default the
 * coherence engine's), the write capability's flags and deprecated list,
 * the node's quiesce state and the mount's read-only switch. The other
 * defaults stand in until those layers install theirs. */
typedef struct orv_fs_client_fm_start_write_ops_s {
    /* The coherent get of slot 0 of a frame the engine filled (its node,
     * credentials, interruption identity and type): 55 when done will
     * run, else the status; the callback id is the slot's. */
    orv_status_t (*coherent_get)(orv_fs_client_packed_args_t *pa, orv_fs_client_fm_done_proc_t done, void *arg1,
                                 void *arg2);
    void (*clear_placeholder)(void *wcap);
    /* Sets deprecated-in-flight and takes the capability off the
     * deprecated list before a resend; a placeholder again either way. */
    void (*retry_wcap)(void *wcap);
    orv_bool_t (*node_quiesced)(orv_fs_client_cache_orvnode_t *node);
    void (*mark_readonly)(orv_fs_client_cache_orvnode_t *node);
} orv_fs_client_fm_start_write_ops_t;
/* null: the defaults. */
void orv_fs_client_fm_set_start_write_ops(const orv_fs_client_fm_start_write_ops_t *ops);

/* ---- call states ---- */
orv_fs_client_fm_state_t *orv_fs_client_fm_state_freelist_get(orv_uint32_t kind);
/* The state's delayed re-entry element (after the record in its item). */
orv_fs_client_timeout_t *orv_fs_client_fm_state_timeout(orv_fs_client_fm_state_t *state);
void orv_fs_client_fm_state_freelist_put(orv_fs_client_fm_state_t *state);
/* Releases the state and uncounts it, then (only then) the caller's
 * completion may run. */
void orv_fs_client_fm_state_release(orv_fs_client_fm_state_t *state);
orv_status_t orv_fs_client_fm_state_dump_inflight_list(orv_uint64_t user_buffer, orv_uint32_t length,
                                                       orv_uint32_t flags, orv_int32_t *written);
void orv_fs_client_fm_state_trace_fill(const orv_fs_client_fm_state_t *state, orv_fs_client_fm_state_trace_t *rec);

/* ---- the synchronous hand-off ---- */
orv_fs_client_fm_alt_t *orv_fs_client_fm_alt_get(void);
void orv_fs_client_fm_alt_put(orv_fs_client_fm_alt_t *alt);
orv_status_t orv_fs_client_fm_alt_wait(orv_fs_client_fm_alt_t *alt);
void orv_fs_client_fm_alt_closure(orv_status_t status, void *alt, void *unused);
/* Hands engine(0, state) to the pool; synchronous callers (state->done
 * null) wait for the final status, asynchronous ones get 55. */
orv_status_t orv_fs_client_fm_hand_off(orv_fs_client_fm_state_t *state,
                                       void (*alt_disp)(void *state, void *alt));

/* ---- the engines ---- */
orv_status_t orv_fs_client_fm_get_r_capability(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                               orv_eintr_t *eintr, orv_uint32_t in_flags,
                                               orv_uint32_t *result_flags, orv_fm_obj_get_r_capability_args_t *req,
                                               orv_fm_obj_get_r_capability_res_t *res, orv_sm_attr_set_t *attrs,
                                               orv_fs_client_fm_done_proc_t done, void *arg1, void *arg2);
orv_status_t orv_fs_client_fm_renew_callback(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                             orv_eintr_t *eintr, orv_uint32_t no_delay, orv_uint32_t in_flags,
                                             orv_fm_renew_callback_args_t *req, void *arg1, void *arg2,
                                             orv_fs_client_fm_renew_done_proc_t done,
                                             orv_fm_renew_callback_res_t *res);
/* A start write's in_flags bit (never sent): the write goes under the
 * callback the node holds when it is valid, else under none; no new one is
 * taken (a new callback's break work could deprecate the very capability
 * whose write is opened again, see orv_fs_client_cap_reopen.h). */
#define ORV_FS_CLIENT_FM_START_WRITE_F_NO_NEW_CB 0x80000000u
/* Another (never sent): the write goes while a setattr is in flight on the
 * node. Only for a write opened again to be ended with the length it
 * already wrote: a truncation ends the file's writes itself, after it
 * marked the setattr, and such a write adds nothing it could race. */
#define ORV_FS_CLIENT_FM_START_WRITE_F_UNDER_SETATTR 0x40000000u
orv_status_t orv_fs_client_fm_start_write(orv_fs_client_cache_orvnode_t *node, void *wcap, orv_sec_ucreds_t *ucreds,
                                          orv_eintr_t *eintr, orv_fm_cb_id_t *cb_id_out, orv_uint32_t in_flags,
                                          orv_fm_obj_start_write_args_t *req, orv_fm_obj_start_write_res_t *res,
                                          orv_sm_attr_set_t *attrs, orv_fs_client_fm_done_proc_t done, void *arg1,
                                          void *arg2);
orv_status_t orv_fs_client_fm_end_write(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                        orv_eintr_t *eintr, orv_uint32_t in_flags, orv_fm_obj_end_write_args_t *req,
                                        orv_fm_obj_end_write_res_t *res, orv_fs_client_fm_done_proc_t done,
                                        void *arg1, void *arg2);
orv_status_t orv_fs_client_fm_id_translate(orv_fs_client_llapi_realm_mountpoint_t *mp, orv_sec_ucreds_t *ucreds,
                                           orv_eintr_t *eintr, const orv_identity_t *in, orv_uint32_t flags,
                                           orv_identity_t *out,
                                           orv_fs_client_fm_done_proc_t done, void *arg1, void *arg2);

/* User-quota get keeps its state in the operation's frame: the part of
 * its engine state (states 350 to 353 in the frame's state number). */
typedef struct orv_fs_client_fm_userquota_get_part_s {
    orv_identity_t identity; /* to look up */
    orv_fm_userquota_get_args_t userquota_get_args;
    orv_fm_userquota_get_res_t userquota_get_res;
    orv_uint64_t cap_used;  /* of the first quota entry */
    orv_uint64_t num_files;
    orv_status_t status;
    orv_int32_t ncalls;
    orv_uint32_t wrong_mgr_in_a_row;
    orv_rpc_retry_token_t cookie;
    orv_timespec_t backoff;
    orv_fs_client_timeout_t timeout;
    orv_fs_client_fm_done_proc_t done;
    void *arg1;
    void *arg2;
    /* Set by a caller that wants every entry: the reply's array then
     * stays in userquota_get_res for it to free. */
    orv_uint32_t keep_entries;
} orv_fs_client_fm_userquota_get_part_t;
orv_fs_client_fm_userquota_get_part_t *orv_fs_client_fm_userquota_get_part(orv_fs_client_packed_args_t *op);
/* op's orvnode 0, ucreds, eintr and creation time are used; the result
 * and the two counts land in its part. */
orv_status_t orv_fs_client_fm_userquota_get(orv_fs_client_packed_args_t *op, orv_fs_client_fm_done_proc_t done,
                                            void *arg1, void *arg2);

/* ---- after a failed namespace call ---- */

/* The frame's orvnode slots of a namespace operation. */
enum : orv_uint32_t {
    ORV_FS_CLIENT_FM_NS_DIR = 0,
    ORV_FS_CLIENT_FM_NS_TARGET = 1,
    ORV_FS_CLIENT_FM_NS_DIR2 = 2,
    ORV_FS_CLIENT_FM_NS_TARGET2 = 3,
    ORV_FS_CLIENT_FM_FLUSH_DIR_REASON = 9,
};
/* What the platform glue and the capability cache do for it; the defaults
 * do nothing until those install theirs. */
typedef struct orv_fs_client_fm_namespace_ops_s {
    void (*name_remove)(orv_fs_client_cache_orvnode_t *node);
    /* Drops the cached data pages without writing them. */
    orv_status_t (*data_invalidate)(orv_fs_client_cache_orvnode_t *node);
    orv_status_t (*deprecate_caps)(orv_fs_client_cache_orvnode_t *node, orv_uint32_t reason);
} orv_fs_client_fm_namespace_ops_t;
/* A null member (or table) keeps that procedure's default. */
void orv_fs_client_fm_set_namespace_ops(const orv_fs_client_fm_namespace_ops_t *ops);
void orv_fs_client_fm_get_namespace_ops(orv_fs_client_fm_namespace_ops_t *ops);
/* The targets lose their attributes and names, the directories their
 * capabilities, data pages and attributes (attributes: the bits set). */
void orv_fs_client_fm_handle_namespace_op_error(orv_fs_client_packed_args_t *op, orv_uint32_t attributes);
orv_status_t orv_fs_client_fm_flush_dir(orv_fs_client_cache_orvnode_t *node);
/* Removes the node's names from the name cache (the glue's procedure). */
void orv_fs_client_fm_name_remove(orv_fs_client_cache_orvnode_t *node);

/* The re-entry of id translate after its call or delay: the completion and
 * its arguments are saved first (the engine frees the state). */
void orv_fs_client_fm_id_translate_engine__reenter_engine(orv_status_t status, orv_fs_client_fm_state_t *state);

/* ---- the layer ---- */
orv_status_t orv_fs_client_fm_init(void);
void orv_fs_client_fm_shutdown(void);
void orv_fs_client_fm_shutdown_auto(void *ignored);
orv_bool_t orv_fs_client_fm_check_initted(void);
orv_status_t orv_fs_client_fm_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_fs_client_fm_module_lock__init_once_proc(void);
orv_status_t orv_fs_client_fm_real_init(void);
void orv_fs_client_fm_real_shutdown(void);
