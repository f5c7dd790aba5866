/*
 * Removing a subdirectory through the file manager (dir_delete): the
 * removed directory's coherent state goes, and the parent's cached page
 * turns the entry into free space when it can (else its pages, or pages
 * and attributes, are dropped). The parent is the frame's orvnode 1, the
 * removed directory orvnode 0.
 */
#pragma once

#include "common/orv_completion.h"
#include "fs/client/orv_fs_client_llapi_fm_ns.h"
#include "fs/client/orv_fs_client_llapi_pathname.h"
#include "fs/client/orv_fs_client_llapi_state.h"
#include "fs/client/orv_fs_client_packed_args.h"

enum : orv_uint32_t {
    LLAPI_DIR_DELETE_STATE__START = 610,
    LLAPI_DIR_DELETE_STATE__CALL_FM = 611,
    LLAPI_DIR_DELETE_STATE__CHECK_CALL = 612,
    LLAPI_DIR_DELETE_STATE__DONE = 613,
};

typedef struct orv_fs_client_llapi_dir_delete_s {
    const orv_fs_client_llapi_pathname_t *name; /* tagged */
    orv_fs_client_llapi_fm_ns_call_t call;
    orv_fm_dir_delete_args_t args;
    orv_fm_dir_delete_res_t res;
} orv_fs_client_llapi_dir_delete_t;

inline orv_fs_client_llapi_dir_delete_t *orv_fs_client_llapi_dir_delete_of(orv_fs_client_packed_args_t *pa)
{
    return orv_fs_client_llapi_part<orv_fs_client_llapi_dir_delete_t>(pa->state);
}

/* 0, 55 when asynchronous, or a converted status. */
orv_status_t orv_fs_client_llapi_dir_delete(orv_fs_client_packed_args_t *pa, const orv_completion_t *callback);
void orv_fs_client_llapi_dir_delete_engine(orv_status_t status, orv_fs_client_packed_args_t *pa);
void orv_fs_client_llapi_dir_delete__dir_delete_closure(orv_fm_dir_delete_res_t *res, void *pa, void *unused);
