/*
 * The storage access glue: the client's road to file data and storage
 * attributes on the object storage devices. This header holds what the
 * glue's read, write, getattr and setattr engines share: their state
 * numbers, the retry policy and the mapping of storage failures to the
 * client's statuses.
 */
#pragma once

#include "common/orv_shutdown.h"
#include "common/orv_types.h"
#include "fs/client/orv_fs_client_sys.h"
#include "storage/sam/orv_sam.h"

typedef struct orv_fs_client_cache_orvnode_s orv_fs_client_cache_orvnode_t;

/* Glue state numbers; each block's first value names the machine. */
enum orv_fs_client_sam_state_machine_e : orv_uint32_t {
    ORV_FS_CLIENT_SAM_READ = 100,
    ORV_FS_CLIENT_SAM_READ_STATE__START = 101,
    ORV_FS_CLIENT_SAM_READ_STATE__FETCH_CAP = 102,
    ORV_FS_CLIENT_SAM_READ_STATE__CHECK_FETCH = 103,
    ORV_FS_CLIENT_SAM_READ_STATE__CALL_SAM = 104,
    ORV_FS_CLIENT_SAM_READ_STATE__CHECK_SAM = 105,
    ORV_FS_CLIENT_SAM_READ_STATE__DEPRECATE_CAPS_DONE = 106,
    ORV_FS_CLIENT_SAM_READ_STATE__DONE = 107,
    ORV_FS_CLIENT_SAM_WRITE = 200,
    ORV_FS_CLIENT_SAM_WRITE_STATE__START = 201,
    ORV_FS_CLIENT_SAM_WRITE_STATE__CHECK_FOR_SETATTR = 202,
    ORV_FS_CLIENT_SAM_WRITE_STATE__FETCH_CAP = 203,
    ORV_FS_CLIENT_SAM_WRITE_STATE__CHECK_FETCH = 204,
    ORV_FS_CLIENT_SAM_WRITE_STATE__PREP_PIGGYBACK_SETATTR = 205,
    ORV_FS_CLIENT_SAM_WRITE_STATE__CALL_SAM = 206,
    ORV_FS_CLIENT_SAM_WRITE_STATE__CHECK_SAM = 207,
    ORV_FS_CLIENT_SAM_WRITE_STATE__DEPRECATE_CAPS_DONE = 208,
    ORV_FS_CLIENT_SAM_WRITE_STATE__DONE = 209,
    ORV_FS_CLIENT_SAM_GETATTR = 300,
    ORV_FS_CLIENT_SAM_GETATTR_STATE__START = 301,
    ORV_FS_CLIENT_SAM_GETATTR_STATE__FETCH_CAP = 302,
    ORV_FS_CLIENT_SAM_GETATTR_STATE__CHECK_FETCH = 303,
    ORV_FS_CLIENT_SAM_GETATTR_STATE__CALL_SAM = 304,
    ORV_FS_CLIENT_SAM_GETATTR_STATE__CHECK_SAM = 305,
    ORV_FS_CLIENT_SAM_GETATTR_STATE__DEPRECATE_CAPS_DONE = 306,
    ORV_FS_CLIENT_SAM_GETATTR_STATE__DONE = 307,
    ORV_FS_CLIENT_SAM_SETATTR = 400,
    ORV_FS_CLIENT_SAM_SETATTR_STATE__START = 401,
    ORV_FS_CLIENT_SAM_SETATTR_STATE__LOOK_FOR_CAP = 402,
    ORV_FS_CLIENT_SAM_SETATTR_STATE__FETCH_CAP = 403,
    ORV_FS_CLIENT_SAM_SETATTR_STATE__CHECK_FETCH = 404,
    ORV_FS_CLIENT_SAM_SETATTR_STATE__PREPARE_ATTRIBUTES = 405,
    ORV_FS_CLIENT_SAM_SETATTR_STATE__SANITY_CHECK_CAP = 406,
    ORV_FS_CLIENT_SAM_SETATTR_STATE__CALL_SAM = 407,
    ORV_FS_CLIENT_SAM_SETATTR_STATE__CHECK_SAM = 408,
    ORV_FS_CLIENT_SAM_SETATTR_STATE__DEPRECATE_CAPS_DONE = 409,
    ORV_FS_CLIENT_SAM_SETATTR_STATE__DONE = 410,
};

/* 0: no failure; 6509: retry; any other value: the failure to report.
 * A few transient statuses are retried for three attempts, those the
 * storage layer asks a new map for up to the sixteenth attempt (then the
 * status itself is the failure); both stop with 6704
 * once an important signal is pending and the operation is older than
 * the mount's signal timeout. */
orv_status_t orv_fs_client_sam_should_i_retry(orv_fs_client_cache_orvnode_t *node, orv_status_t status,
                                              orv_uint32_t attempt, orv_eintr_t *eintr,
                                              const orv_timespec_t *op_created, orv_uint32_t machine);

/* The status a glue engine reports for a storage failure: parity
 * mismatches, busy devices and expired capabilities are I/O errors
 * (6705), a full device is 6728; others stay. */
orv_status_t orv_fs_client_sam_map_status(orv_status_t status);

/* ---- the storage calls and the module ---- */


/* The storage access manager's entries the glue calls: the manager's own
 * unless tests install doubles (a null entry restores the manager's). */
typedef struct orv_fs_client_sam_ops_s {
    decltype(&_orv_sam_read) read;
    decltype(&_orv_sam_write) write;
    decltype(&_orv_sam_getattr) getattr;
    decltype(&_orv_sam_setattr) setattr;
} orv_fs_client_sam_ops_t;
extern orv_fs_client_sam_ops_t orv_fs_client_sam_ops;
void orv_fs_client_sam_set_ops(const orv_fs_client_sam_ops_t *ops);

/* The glue's module: its shutdown list and the wait records. The client
 * core starts it with its own layers. */
orv_status_t orv_fs_client_sam_init(void);
void orv_fs_client_sam_shutdown(void);
void orv_fs_client_sam_shutdown_auto(void *);
orv_bool_t orv_fs_client_sam_check_initted(void);
orv_status_t orv_fs_client_sam_init_on_shutdown_list(orv_shutdown_list_t *sl);
