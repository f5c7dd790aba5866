/*
 * Removing one name of a non-directory object through the file manager
 * (file_delete), after its dirty cached data is written: the object's link
 * count follows the reply (the last name takes its coherent state), and
 * the parent's cached page turns the entry into free space when it can.
 * The parent is the frame's orvnode 1, the object orvnode 0. Request flag
 * bit 0 marks the hidden name of a silly-renamed file at its last close.
 */
#pragma once

#include "common/orv_completion.h"
#include "fs/client/orv_fs_client_llapi_fm_ns.h"
#include "fs/client/orv_fs_client_llapi_pathname.h"
#include "fs/client/orv_fs_client_llapi_state.h"
#include "fs/client/orv_fs_client_packed_args.h"

enum : orv_uint32_t {
    LLAPI_FILE_DELETE_STATE__START = 710,
    LLAPI_FILE_DELETE_STATE__PREP_CALL = 711,
    LLAPI_FILE_DELETE_STATE__CALL_FM = 712,
    LLAPI_FILE_DELETE_STATE__WAIT_FOR_DELETE = 713,
    LLAPI_FILE_DELETE_STATE__CHECK_CALL = 714,
    LLAPI_FILE_DELETE_STATE__DONE = 715,

    ORV_FS_CLIENT_FILE_DELETE_SILLY = 0x1,
    /* Call flags of the request: a silly-renamed file's hidden name. */
    ORV_FS_CLIENT_FILE_DELETE_CALL_FLAGS = 2,
    ORV_FS_CLIENT_FILE_DELETE_CALL_FLAGS_SILLY = 6,
};

typedef struct orv_fs_client_llapi_file_delete_s {
    const orv_fs_client_llapi_pathname_t *name; /* tagged */
    orv_uint32_t flags;
    orv_fs_client_llapi_fm_ns_call_t call;
    orv_fm_file_delete_args_t args;
    orv_fm_file_delete_res_t res;
} orv_fs_client_llapi_file_delete_t;

inline orv_fs_client_llapi_file_delete_t *orv_fs_client_llapi_file_delete_of(orv_fs_client_packed_args_t *pa)
{
    return orv_fs_client_llapi_part<orv_fs_client_llapi_file_delete_t>(pa->state);
}

/* 0, 55 when asynchronous, or a converted status (a failure writing the
 * dirty data at once, nothing sent). */
orv_status_t orv_fs_client_llapi_file_delete(orv_fs_client_packed_args_t *pa, const orv_completion_t *callback);
void orv_fs_client_llapi_file_delete_engine(orv_status_t status, orv_fs_client_packed_args_t *pa);
void orv_fs_client_llapi_file_delete__file_delete_closure(orv_fm_file_delete_res_t *res, void *pa, void *unused);
