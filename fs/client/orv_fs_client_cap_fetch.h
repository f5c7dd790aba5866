/*
 * The capability fetch engine: one state machine that loads read
 * capabilities, starts writes (write capabilities) and ends them, alone or
 * batched. Concurrent fetches of one range merge on one capability: the
 * first creates a write-locked placeholder, later ones queue on its lock
 * and take what the first loaded.
 *
 * Invariants:
 * - The engine holds no lock across a file-manager call. It stores its
 *   next state before every call that may go asynchronous.
 * - A fetch that loads or ends a capability holds its capability lock
 *   exclusively (ORV_FS_CLIENT_CAP_FETCH_LOCK_HELD) from the placeholder's
 *   creation or the grant until its end state or its rollback.
 * - A synchronous fetch (no completion procedure) runs to its end in the
 *   caller's thread; an asynchronous one answers 55 and its completion
 *   procedure receives the final status exactly once.
 */
#pragma once

#include "common/orv_freelist.h"
#include "common/orv_shutdown.h"
#include "fs/client/orv_fs_client_cap.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_trace.h"
#include "storage/sm/common/orv_sm_attr.h"

/* Fetch flags. */
enum : orv_uint32_t {
    ORV_FS_CLIENT_CAP_FETCH_ENDW = 0x1,
    ORV_FS_CLIENT_CAP_FETCH_GETRCAP = 0x4,
    ORV_FS_CLIENT_CAP_FETCH_STARTW = 0x8,
    ORV_FS_CLIENT_CAP_FETCH_LOOKUP = 0x10,
    ORV_FS_CLIENT_CAP_FETCH_RENEW = 0x20,
    ORV_FS_CLIENT_CAP_FETCH_RESULT_FLAGS = 0x40,
    ORV_FS_CLIENT_CAP_FETCH_WITH_ATTRS = 0x80,
    ORV_FS_CLIENT_CAP_FETCH_LOCK_HELD = 0x1000,
    ORV_FS_CLIENT_CAP_FETCH_QUOTA_RETRY = 0x2000,
    ORV_FS_CLIENT_CAP_FETCH_BATCH = 0x8000,
    ORV_FS_CLIENT_CAP_FETCH_WAITING = 0x20000,
    ORV_FS_CLIENT_CAP_FETCH_RCAP_FLAG4 = 0x40000,
    ORV_FS_CLIENT_CAP_FETCH_WRITE_HINT = 0x1000000,
    ORV_FS_CLIENT_CAP_FETCH_PARENT_INFO = 0x2000000,
    /* With a callback the node did not hold: none, or one found lost. */
    ORV_FS_CLIENT_CAP_FETCH_CALLBACK_NOT_HELD = 0x4000000,
    ORV_FS_CLIENT_CAP_FETCH_PADDED = 0x8000000,
    ORV_FS_CLIENT_CAP_FETCH_NO_CB_OK = 0x10000000,
    ORV_FS_CLIENT_CAP_FETCH_DATA_WRITE = 0x20000000,

    /* The request's action mask asks for a copy of the request. */
    ORV_FS_CLIENT_CAP_REQUEST_COPY = 0x20000000,

    /* orv_fs_client_cap_fetch__get_write_cap flags. */
    ORV_FS_CLIENT_CAP_GET_WCAP_WITH_ATTRS = 0x2,
    ORV_FS_CLIENT_CAP_GET_WCAP_PAD = 0x4,
    ORV_FS_CLIENT_CAP_GET_WCAP_ANY_LIVE = 0x8,
    ORV_FS_CLIENT_CAP_GET_WCAP_BACKGROUND = 0x20,
    ORV_FS_CLIENT_CAP_GET_WCAP_PADDED_LENGTH = 65536,

    /* Result flags. */
    ORV_FS_CLIENT_CAP_FETCH_RES_OUTPUT_BIT0 = 0x1,
    ORV_FS_CLIENT_CAP_FETCH_RES_NO_CB = 0x4,

    ORV_FS_CLIENT_CAP_BATCH_MAX = 5,
    ORV_FS_CLIENT_CAP_STATE_FREELIST_MAX = 64,
    ORV_FS_CLIENT_CAP_STATE_FREELIST_START = 4,
    ORV_FS_CLIENT_CAP_BATCH_FREELIST_MAX = 16,
    ORV_FS_CLIENT_CAP_BATCH_FREELIST_START = 4,
};

enum : orv_status_t {
    ORV_FS_CLIENT_E_NULL_CALLBACK = 6553,
    ORV_FS_CLIENT_E_END_WRITE_FAILED = 6566,
    ORV_FS_CLIENT_E_CAP_QUOTA = 6568,
    ORV_FS_CLIENT_E_QUOTA = 6769,
    ORV_FS_CLIENT_E_RPC_RETRIES = 6901,
    ORV_FM_E_OUT_OF_QUOTA = 14063,
};

/* The caller's result record. */
typedef struct orv_fs_client_cap_fetch_res_s {
    orv_fs_client_cap_t *cap; /* one reference for the caller, or null */
    orv_fm_cb_id_t callback_id;
    orv_fm_cb_client_handle_t cb_client_handle;
    orv_fm_cb_type_t callback_type;
    orv_timespec_t cb_expiration_time;
    orv_fm_reply_serial_t reply_serial;
    orv_uint32_t result_flags;
    orv_uint32_t flags;
} orv_fs_client_cap_fetch_res_t;

/* The completion of a fetch or end write: (status, user data, argument). */
typedef void (*orv_fs_client_cap_fetch_done_t)(orv_status_t status, void *user_data, void *arg);

typedef struct orv_fs_client_cap_state_s orv_fs_client_cap_state_t;

/* A batch of end writes: five elements and their capabilities. */
typedef struct orv_fs_client_cap_batch_s {
    orv_fm_obj_end_write_element_args_t elems[ORV_FS_CLIENT_CAP_BATCH_MAX];
    orv_fs_client_cap_t *caps[ORV_FS_CLIENT_CAP_BATCH_MAX];
    orv_uint32_t count;
    orv_fs_client_callback_fm_table_entry_t *fm;
    orv_fs_client_llapi_realm_mountpoint_t *mountpoint;
    orv_fs_client_cap_state_t *next; /* the next batch of one scrub */
    void *link;                      /* on the freelist */
} orv_fs_client_cap_batch_t;

struct orv_fs_client_cap_state_s {
    orv_fs_client_cap_fetch_done_t callback; /* null: synchronous */
    void *user_data;
    void *callback_arg;
    orv_status_t status;
    orv_int32_t rollback;
    orv_uint32_t engine_state;
    orv_sec_ucreds_t *ucreds;
    orv_fs_client_cache_orvnode_t *orvnode;
    orv_fs_client_cap_t *cap;
    orv_fs_client_cap_request_t request;
    orv_uint64_t *range_hint;
    orv_fs_client_cap_fetch_res_t *res;
    orv_uint16_t generation;
    orv_uint32_t flags;
    orv_uint8_t commit_attempts;
    orv_eintr_t eintr;
    union {
        struct {
            orv_fm_obj_get_r_capability_args_t args;
            orv_fm_obj_get_r_capability_res_t res;
            orv_uint32_t result_flags;
        } rcap;
        struct {
            orv_fm_obj_start_write_args_t args;
            orv_fm_obj_start_write_res_t res;
        } sw;
        struct {
            orv_fm_obj_end_write_args_t args;
            orv_fm_obj_end_write_res_t res;
        } ew;
    } call;
    orv_sm_attr_set_t attrs;
    orv_bool_t attrs_in_use;
    orv_sm_map_cap_t *reply_map;
    orv_bool_t end_write_pending, serial_accepted, retry_rcap, layout_changed;
    orv_fm_cb_type_t old_cb_type;
    orv_fs_client_cap_batch_t *batch;
    /* An end write's element the file manager no longer knew, its write
     * opened again and ended with its length (orv_fs_client_cap_reopen.h). */
    struct {
        orv_bool_t tried, armed;
        orv_uint32_t index;  /* the element */
        orv_uint32_t again;  /* its write opened again once more: forgotten in another restart */
        orv_status_t status; /* a single end write's answer once done */
        orv_fm_obj_start_write_args_t sw_args;
        orv_fm_obj_start_write_res_t sw_res;
        orv_fm_obj_end_write_args_t ew_args;
        orv_fm_obj_end_write_res_t ew_res;
    } reopen;
    /* The write path's own request context. */
    orv_fs_client_cap_fetch_res_t wcap_res;
    orv_fs_client_cap_t **wcap_out;
    orv_uint32_t wcap_flags;
    orv_fs_client_cache_orvnode_t *wcap_node;
    orv_sec_ucreds_t *wcap_ucreds;
    void *link; /* on the freelist */
};

/* What the engine needs of the layers around it. The defaults stand in
 * until those layers install theirs (tests install doubles). */
typedef struct orv_fs_client_cap_fetch_ops_s {
    /* Writes the attributes the client owns at the storage devices with
     * the state's capability (the storage setattr): with done, 55 and
     * done(status, state, null) once; without, the final status. */
    orv_status_t (*sam_setattr)(orv_fs_client_cap_state_t *state, orv_fs_client_cap_fetch_done_t done);
    /* 0 when the node's map covers length. */
    orv_status_t (*check_map_against_length)(orv_fs_client_cache_orvnode_t *node, orv_uint64_t length);
    /* Whether the node has dirty data (called under its spin lock). */
    orv_bool_t (*is_dirty)(orv_fs_client_cache_orvnode_t *node);
    void (*invalidate_clean_buffers)(orv_fs_client_cache_orvnode_t *node);
    void (*shared_take)(orv_fs_client_cache_orvnode_t *node);
    void (*shared_release)(orv_fs_client_cache_orvnode_t *node);
    /* The attribute keys a fetch with attributes asks for (null: none;
     * default: every attribute). */
    const orv_stor_attr_spec_t *(*full_attr_spec)(void);
    /* Applies attributes that came with a reply in the update mode. */
    orv_status_t (*attrib_update)(orv_fs_client_cap_state_t *state, orv_uint32_t mode);
    /* The parent information a statahead hint asks for. */
    void (*parent_info)(orv_fs_client_cap_state_t *state);
} orv_fs_client_cap_fetch_ops_t;
/* Non-null entries replace, null ones restore the default. */
void orv_fs_client_cap_fetch_set_ops(const orv_fs_client_cap_fetch_ops_t *ops);
extern orv_fs_client_cap_fetch_ops_t orv_fs_client_cap_fetch_ops;

/* The capability's flags, read under its spin lock. */
inline orv_uint32_t orv_fs_client_cap_flags(orv_fs_client_cap_t *cap)
{
    orv_spinlock_lock(&cap->spinlock);
    const orv_uint32_t f = cap->flags;
    orv_spinlock_unlock(&cap->spinlock);
    return f;
}

/* A capability-cache trace record (set 2) of node's object. */
inline void orv_fs_client_cap_trace(orv_uint32_t msg, const orv_fs_client_cache_orvnode_t *node, orv_uint64_t v1 = 0,
                                    orv_uint64_t v2 = 0)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_CAP,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, node != nullptr ? &node->obj_id : nullptr,
                                                                      v1, v2));
}

/* Runs fun(arg1, arg2) on the alternate-dispatch queue: 0, or the refusal
 * (the caller then runs it itself). Tests may replace it. */
extern orv_status_t (*orv_fs_client_cap_alt_dispatch)(orv_sock_alt_disp_fun_t fun, void *arg1, void *arg2);

/* ---- the engine ---- */
orv_status_t _orv_fs_client_cap_fetch(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                      orv_uint32_t flags, orv_fs_client_cap_request_t *request,
                                      orv_uint64_t *range_hint, orv_fs_client_cap_fetch_res_t *result,
                                      orv_fs_client_cap_fetch_done_t callback, void *user_data, void *callback_arg);
orv_status_t orv_fs_client_cap_fetch_engine(orv_status_t status, orv_fs_client_cap_state_t *state,
                                            void *ignored = nullptr);
void orv_fs_client_cap_fetch_engine__alt_dispatch(orv_fs_client_cap_state_t *state);
void _orv_fs_client_cap_fetch_engine__cap_rollback_work(orv_fs_client_cap_state_t *state, int line);
orv_status_t orv_fs_client_cap_end_write(orv_fs_client_cap_t *cap, orv_fs_client_cap_fetch_done_t callback,
                                         void *arg, void *counter);
void orv_fs_client_cap_end_write_state_init(orv_fs_client_cap_state_t *state, orv_fs_client_cap_t *cap,
                                            orv_fs_client_cap_fetch_done_t callback, void *arg, void *counter);
orv_status_t orv_fs_client_cap_fetch__get_write_cap(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                                    orv_uint32_t flags, orv_uint64_t offset, orv_uint64_t length,
                                                    orv_uint64_t *hint, orv_eintr_t *extra,
                                                    orv_fs_client_cap_t **out_cap);

/* The attribute update's mark (ORV_FS_CLIENT_ATTRIB_UPDATE_OWN_END_WRITE_OUT)
 * for a file manager's reply about node while the length this client
 * stored may still be on its way there: an end write of the file out, or
 * a write capability (current or deprecated) holding a written end; else
 * (and for a node other than a file) 0. Takes the lists and accounting locks: called before the attribute
 * mutex. */
orv_uint32_t orv_fs_client_cap_own_end_write_out(orv_fs_client_cache_orvnode_t *node);

/* ---- states and batch buffers ---- */
orv_fs_client_cap_state_t *orv_fs_client_cap_state_get(void);
void orv_fs_client_cap_state_put(orv_fs_client_cap_state_t *state);
orv_fs_client_cap_batch_t *orv_fs_client_cap_batch_get(void);
void orv_fs_client_cap_batch_put(orv_fs_client_cap_batch_t *batch);
/* Accounting lock held: takes the fetch waiting in node's in-flight
 * end-write slot (null when none); the caller resumes it. */
orv_fs_client_cap_state_t *orv_fs_client_cap_take_inflight_end_write_waiter(orv_fs_client_cache_orvnode_t *node);
void orv_fs_client_cap_resume_inflight_end_write_waiter(orv_fs_client_cap_state_t *state);

extern orv_freelist_t *orv_fs_client_cap_state_freelist;
extern orv_freelist_t *orv_fs_client_cap_batch_end_write_freelist;
