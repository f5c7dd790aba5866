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

/* The state of one call. */
typedef struct orv_fs_client_fm_state_s orv_fs_client_fm_state_t;
typedef struct orv_fs_client_fm_state_s {
    /* the common header */
    orv_list_dl_t links; /* tracking list */
    orv_uint32_t kind;
    orv_uint32_t serial;
    orv_timespec_t created;
    orv_uint32_t pid;
    orv_fs_client_cache_orvnode_t *node; /* id translate: null */
    /* the engine's */
    orv_fs_client_llapi_realm_mountpoint_t *mountpoint;
    orv_sec_ucreds_t *ucreds;
    orv_sec_creds_t *creds; /* the ucreds' */
    orv_uint32_t in_flags;
    orv_uint32_t engine_state;
    orv_status_t final_status;
    orv_int32_t rollback;
    orv_int32_t ncalls;
    orv_uint32_t wrong_mgr_in_a_row;
    orv_uint32_t no_delay;
    orv_uint32_t quiesce_seen;
    orv_rpc_retry_token_t cookie;
    void *req;     /* the kind's request */
    void *res;     /* the kind's result */
    void *out_res; /* what the call writes (res) */
    orv_sm_attr_set_t *attrs;
    orv_uint32_t *result_flags; /* get r capability */
    orv_fm_cb_id_t *cb_id_out;  /* start write */
    void *wcap;                 /* start write: the write capability */
    orv_identity_t *identity_out;
    orv_uint64_t delta;
    orv_fm_cb_id_t cached_cb_id;
    orv_fm_cb_client_handle_t cached_cb_handle;
    orv_fm_cb_type_t cached_cb_type;
    orv_timespec_t cached_cb_exp;
    orv_uint32_t elems_done, elems_retry, elems_failed;
    orv_status_t retry_status, failure_status;
    orv_fs_client_fm_done_proc_t done;
    orv_fs_client_fm_renew_done_proc_t renew_done;
    void *arg1;
    void *arg2;
    orv_fm_id_identity_translate_args_t translate_args;
    orv_fm_id_identity_translate_res_t translate_res;
    orv_eintr_t eintr;
    orv_timespec_t backoff;
    orv_fs_client_timeout_t timeout;
} orv_fs_client_fm_state_t;
/* The dump carries the state's first 392 bytes: the header and the engine's
 * progress come first, the timer element and the translate records last. */
static_assert(sizeof(orv_fs_client_fm_state_t) >= ORV_FS_CLIENT_FM_STATE_SIZE, "the dump's image");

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
 * coherent get that re-acquires a broken callback, the write capability's
 * flags and deprecated list, the node's quiesce state and the mount's
 * read-only switch. The defaults stand in until those layers install
 * theirs. */
typedef struct orv_fs_client_fm_start_write_ops_s {
    /* 0 and the callback id obtained, or the failure. */
    orv_status_t (*coherent_get)(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds, orv_eintr_t *eintr,
                                 orv_fm_cb_id_t *cb_id_out);
    void (*clear_placeholder)(void *wcap);
    /* Sets deprecated-in-flight and takes the capability off the
     * deprecated list before a resend. */
    void (*retry_wcap)(void *wcap);
    orv_bool_t (*node_quiesced)(orv_fs_client_cache_orvnode_t *node);
    void (*mark_readonly)(orv_fs_client_cache_orvnode_t *node);
} orv_fs_client_fm_start_write_ops_t;
/* null: the defaults. */
void orv_fs_client_fm_set_start_write_ops(const orv_fs_client_fm_start_write_ops_t *ops);

/* ---- call states ---- */
orv_fs_client_fm_state_t *orv_fs_client_fm_state_freelist_get(orv_uint32_t kind);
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
void orv_fs_client_fm_set_namespace_ops(const orv_fs_client_fm_namespace_ops_t *ops);
/* The targets lose their attributes and names, the directories their
 * capabilities, data pages and attributes (attributes: the bits set). */
void orv_fs_client_fm_handle_namespace_op_error(orv_fs_client_packed_args_t *op, orv_uint32_t attributes);
orv_status_t orv_fs_client_fm_flush_dir(orv_fs_client_cache_orvnode_t *node);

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
