/*
 * The outside calls of the object writes and their clock, replaceable by
 * tests. The argument records are only named here, so that a user of
 * this header need not see both the file manager's and the storage
 * manager's generated call headers.
 */
#pragma once

#include "common/orv_sg.h"
#include "common/orv_types.h"
#include "rpc/sec/orv_sec_types.h"

typedef struct orv_sm_setattr_args_s orv_sm_setattr_args_t;
typedef struct orv_sm_setattr_res_s orv_sm_setattr_res_t;
typedef struct orv_sm_get_caps_args_s orv_sm_get_caps_args_t;
typedef struct orv_sm_get_caps_res_s orv_sm_get_caps_res_t;
typedef struct orv_sm_remove_args_s orv_sm_remove_args_t;
typedef struct orv_sm_remove_res_s orv_sm_remove_res_t;
typedef struct orv_sm_admin_args_s orv_sm_admin_args_t;
typedef struct orv_sm_admin_res_s orv_sm_admin_res_t;
typedef struct orv_fm_obj_setattr_args_s orv_fm_obj_setattr_args_t;
typedef struct orv_fm_obj_setattr_res_s orv_fm_obj_setattr_res_t;
typedef struct orv_sam_write_args_s orv_sam_write_args_t;
typedef struct orv_sam_write_res_s orv_sam_write_res_t;
typedef struct orv_sam_obj_sec_s orv_sam_obj_sec_t;

/* Each returns the call's status, else the answer's. */
typedef struct orv_fm_util_obj_write_calls_s {
    orv_status_t (*sm_setattr)(orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_sm_setattr_args_t *args,
                               orv_sm_setattr_res_t *res);
    orv_status_t (*sm_get_caps)(orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_sm_get_caps_args_t *args,
                                orv_sm_get_caps_res_t *res);
    orv_status_t (*sm_remove)(orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_sm_remove_args_t *args,
                              orv_sm_remove_res_t *res);
    orv_status_t (*sm_admin)(orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_sm_admin_args_t *args,
                             orv_sm_admin_res_t *res);
    orv_status_t (*fm_setattr)(orv_sec_creds_t *creds, orv_fm_obj_setattr_args_t *args,
                               orv_fm_obj_setattr_res_t *res);
    orv_status_t (*sam_write)(orv_sam_write_args_t *args, orv_sam_obj_sec_t *sec, const orv_sg_entry_t *sg,
                              orv_sam_write_res_t *res);
    /* The pause between setattr attempts. */
    void (*delay)(const orv_timespec_t *ts);
} orv_fm_util_obj_write_calls_t;
/* Null restores the library's own. */
void orv_fm_util_obj_write_set_calls(const orv_fm_util_obj_write_calls_t *calls);
const orv_fm_util_obj_write_calls_t *orv_fm_util_obj_write_calls(void);
