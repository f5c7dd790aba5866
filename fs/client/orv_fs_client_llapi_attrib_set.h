/*
 * Attribute set: one setattr call to the object's file manager that also
 * commits what the client changed locally and has not sent yet (a length
 * grown or cut, times set through the timestamp fast path). The engine
 * retries transient failures, follows the object to another manager,
 * steps the call down to version 2 for an old manager, and afterwards
 * makes the caches agree with the result (pages past a new length,
 * capacity, permissions and capabilities, attributes, callback type).
 *
 * Pending length and times move to in flight only at the start, and
 * leave in flight only at the end (to none, or back to pending when the
 * cached value changed meanwhile) or on failure (back to pending): one
 * setattr at a time may hold them; a second finding them in flight fails
 * with 6705.
 */
#pragma once

#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_internal.h"
#include "fs/client/orv_fs_client_llapi.h"
#include "fs/client/orv_fs_client_llapi_access.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/fm/client/orv_fm_client_conv.h"

enum : orv_status_t {
    ORV_FS_CLIENT_E_SETATTR_VERSION = 6660,  /* "fs_client: setattr version mismatch" */
    ORV_FS_CLIENT_E_NOT_PERMITTED = 6701,    /* "fs client: Operation not permitted" */
    ORV_FS_CLIENT_E_PENDING_IN_FLIGHT = 6705,
    ORV_FS_CLIENT_E_DOWNGRADE_FAILED = 6730,
    ORV_FS_CLIENT_E_INVALID_TIMESPEC = 10,
};

enum : orv_uint32_t {
    ORV_FS_CLIENT_LLAPI_ATTRIB_SET_STATE__START = 420,
    ORV_FS_CLIENT_LLAPI_ATTRIB_SET_STATE__CALL_FM = 421,
    ORV_FS_CLIENT_LLAPI_ATTRIB_SET_STATE__CHECK_CALL = 422,
    ORV_FS_CLIENT_LLAPI_ATTRIB_SET_STATE__DONE = 423,
};

/* The set's part of the engine state: the caller fills the first block. */
typedef struct orv_fs_client_llapi_setattr_s {
    orv_sm_attr_set_t *attr_set;  /* the caller's set (initialise/finalise), or null */
    orv_uint32_t set_times;       /* the request sets times */
    orv_timespec_t mtime, ctime;  /* the requested times */
    const orv_fs_client_llapi_access_t *access; /* requested access, converted to ACEs here */
    orv_uint32_t acl_count;       /* or a given ACL */
    orv_fs_ace_t *acl;
    orv_uint32_t acl_mode;        /* orv_fm_obj_setattr_acl_mode_t: 1 to 4 */
    orv_uint32_t acl_submode;     /* mode 2: 1 or 2 */
    orv_uint32_t truncate;
    orv_uint64_t old_length, new_length;
    orv_int64_t capacity_delta;
    /* The engine's. */
    orv_fs_client_cache_orvnode_t *node;
    orv_uint32_t slot;
    orv_uint32_t has_attr_set;
    orv_uint32_t local_pending_flags; /* moved to in flight by this call: 0x1 length, 0x4 times */
    orv_uint32_t aces_made;
    orv_uint32_t downgraded;
    orv_uint32_t attrs_returned, serial_stale;
    orv_uint64_t sent_length, stored_at_send; /* the pending length committed, the stored one then */
    orv_timespec_t sent_mtime, sent_ctime;
    orv_sm_attr_set_t pending_set;
    orv_sm_attr_obj_common_v1_t pending_common;
    orv_sm_attr_obj_fs_obj_v1_t pending_fs_obj;
    orv_fs_client_llapi_fsace_t made;
    orv_fm_obj_setattr_args_t args;
    orv_fm_obj_setattr_res_t res;
    orv_sm_attr_set_t res_set;
    orv_timespec_t backoff;
    orv_fs_client_timeout_t timer;
    orv_fs_client_llapi_attrib_update_t update;
} orv_fs_client_llapi_setattr_t;

inline orv_fs_client_llapi_setattr_t *orv_fs_client_llapi_setattr(orv_fs_client_packed_args_t *pa)
{
    return orv_fs_client_llapi_part<orv_fs_client_llapi_setattr_t>(pa->state);
}

orv_status_t orv_fs_client_llapi_attrib_set(orv_fs_client_packed_args_t *pa, orv_uint32_t slot,
                                            const orv_completion_t *callback);
void orv_fs_client_llapi_attrib_set_engine(orv_status_t status, orv_fs_client_packed_args_t *pa);
void orv_fs_client_llapi_attrib_set__setattr_closure(orv_fm_obj_setattr_res_t *res, void *pa, void *unused);
/* mtime and ctime set locally under a write capability when they do not
 * go backwards: 0, 10 when the fast path does not apply, or the write
 * capability's failure. Slot 0 holds the orvnode; the times are in the
 * setattr part. */
orv_status_t orv_fs_client_llapi_attrib_set_timestamp_fastpath(orv_fs_client_packed_args_t *pa,
                                                               orv_bool_t set_mtime);

/* The page truncation of the VFS glue (the kernel build installs it;
 * the default drops nothing). */
typedef struct orv_fs_client_llapi_attrib_set_ops_s {
    orv_status_t (*truncate_cached_blocks)(orv_fs_client_cache_orvnode_t *node, orv_uint64_t new_length);
} orv_fs_client_llapi_attrib_set_ops_t;
void orv_fs_client_llapi_attrib_set_set_ops(const orv_fs_client_llapi_attrib_set_ops_t *ops);
