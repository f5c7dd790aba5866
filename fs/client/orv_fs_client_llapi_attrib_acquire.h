/*
 * Attribute acquire: takes an orvnode's attribute lock and, unless the
 * cached attributes are valid, fetches them (from the file manager with a
 * read capability, or from the object's storage when an EX or RO callback
 * makes the storage authoritative and a read capability is cached) and
 * merges them through the attribute update. One fetch per orvnode runs at
 * a time; later acquirers wait on the orvnode's attribute wait queue and
 * use what the first brought. On success the caller holds the attribute
 * lock and gives it back with orv_fs_client_llapi_attrib_release.
 *
 * An RW or NONE callback does not keep the attributes current: a valid
 * block is used once and then invalidated (the use-once rule).
 */
#pragma once

#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_llapi.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_sam_glue.h"
#include "fs/client/orv_fs_client_waitq.h"
#include "storage/sm/common/orv_sm_attr.h"

enum : orv_status_t {
    ORV_FS_CLIENT_E_ATTRS_UNAVAILABLE = 6545, /* "fs client: some attributes unavailable" */
    ORV_FS_CLIENT_E_INTERRUPTED = 6704,       /* "fs client: Interrupted system call" */
};

enum : orv_uint32_t {
    ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__START = 400,
    ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__WAITQ_START = 401,
    ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__WAITING_FOR_WAITQ = 402,
    ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__CHECK_WAITQ_START = 403,
    ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__PREP_ATTRSET = 404,
    ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__CALL_FM = 405,
    ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__WAITING_FOR_GET_R_CAP = 406,
    ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__CHECK_FM = 407,
    ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__CALL_SAM = 408,
    ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__WAITING_FOR_SAM_GETATTR = 409,
    ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__CHECK_SAM = 410,
    ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__UPDATE_ATTRS = 411,
    ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__DONE = 412,
};

/* The acquire's part of the engine state. The caller sets refresh, flags
 * and the outputs before the call. */
typedef struct orv_fs_client_llapi_getattr_s {
    orv_uint32_t refresh;      /* fetch even when valid, and every attribute */
    orv_uint32_t flags;        /* the caller's update flags; the engine adds its own */
    orv_identity_t *owner_out; /* optional outputs */
    orv_identity_t *group_out;
    orv_dynamic_array_t **aces_out;
    /* The engine's. */
    orv_fs_client_cache_orvnode_t *node;
    orv_uint32_t slot;
    orv_uint32_t sync_error;
    orv_uint32_t from_storage;
    orv_uint32_t retries; /* file-manager fetches made */
    orv_uint32_t waitq_held;
    orv_uint32_t rflags;
    orv_sm_attr_set_t attr_set; /* what the fetch fills */
    orv_uint32_t attr_set_live;
    orv_fs_client_waitq_struct_t waitq;
    orv_fm_reply_serial_t zero_serial;
    orv_fm_obj_get_r_capability_args_t fm_req;
    orv_fm_obj_get_r_capability_res_t fm_res;
    orv_fs_client_sam_getattr_state_t sam;
    orv_fs_client_llapi_attrib_update_t update;
} orv_fs_client_llapi_getattr_t;

inline orv_fs_client_llapi_getattr_t *orv_fs_client_llapi_getattr(orv_fs_client_packed_args_t *pa)
{
    return orv_fs_client_llapi_part<orv_fs_client_llapi_getattr_t>(pa->state);
}

/* The key sets, built at module start, and the table by orvnode type. */
extern orv_sm_attr_spec_t orv_fs_client_llapi_attrib_keyset_all, orv_fs_client_llapi_attrib_keyset_dir,
    orv_fs_client_llapi_attrib_keyset_file, orv_fs_client_llapi_attrib_keyset_file_rw_length,
    orv_fs_client_llapi_attrib_keyset_symlink, orv_fs_client_llapi_attrib_keyset_device,
    orv_fs_client_llapi_attrib_keyset_fifo, orv_fs_client_llapi_attrib_keyset_socket;
extern const orv_sm_attr_spec_t *orv_fs_client_llapi_attrib_keyset[ORV_FS_CLIENT_ORVNODE_TYPE__COUNT];

/* The module (key sets; the storage-manager common layer under it). */
typedef struct orv_shutdown_list_s orv_shutdown_list_t;
orv_status_t orv_fs_client_llapi_attrib_init(void);
void orv_fs_client_llapi_attrib_shutdown(void);
void orv_fs_client_llapi_attrib_shutdown_auto(void *ignored);
orv_bool_t orv_fs_client_llapi_attrib_check_initted(void);
orv_status_t orv_fs_client_llapi_attrib_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_fs_client_llapi_attrib_module_lock__init_once_proc(void);
orv_status_t orv_fs_client_llapi_attrib_real_init(void);
void orv_fs_client_llapi_attrib_real_shutdown(void);

/* 0 with the attribute lock held (at once when the cache can answer), 55
 * with a callback, else the final status (lock not held). */
orv_status_t _orv_fs_client_llapi_attrib_acquire(orv_fs_client_packed_args_t *pa, orv_uint32_t slot,
                                                 const orv_completion_t *callback, const char *file, int line);
#define orv_fs_client_llapi_attrib_acquire(pa, slot, cb) \
    _orv_fs_client_llapi_attrib_acquire((pa), (slot), (cb), __FILE__, __LINE__)
void orv_fs_client_llapi_attrib_acquire_engine(orv_status_t status, orv_fs_client_packed_args_t *pa);
void orv_fs_client_llapi_attrib_get__getattr_closure(void *pa, void *unused, void *res, orv_status_t status);
void orv_fs_client_llapi_attrib_release(orv_fs_client_cache_orvnode_t *node);
void orv_fs_client_llapi_toggle_attrib_debug(void);

/* What the acquire calls in layers that may be absent: the storage
 * getattr and the snapshot-root fill (called with the attribute lock
 * held; returns with it held). Defaults stand in until installed. */
typedef struct orv_fs_client_llapi_attrib_acquire_ops_s {
    orv_status_t (*sam_getattr)(orv_fs_client_sam_getattr_state_t *state, orv_fs_client_sam_glue_done_t done,
                                void *arg1, void *arg2);
    orv_status_t (*snapshot_root_attrib_acquire)(orv_fs_client_cache_orvnode_t *node);
} orv_fs_client_llapi_attrib_acquire_ops_t;
/* Non-null entries replace, null ones restore the default. */
void orv_fs_client_llapi_attrib_acquire_set_ops(const orv_fs_client_llapi_attrib_acquire_ops_t *ops);
/* The snapshot layer installs its root fill while it runs (null: the
 * stand-in again), leaving the other entries alone. */
void orv_fs_client_llapi_attrib_acquire_set_snapshot_root_fill(orv_status_t (*fill)(orv_fs_client_cache_orvnode_t *));
