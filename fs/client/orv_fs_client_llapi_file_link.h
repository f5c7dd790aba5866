/*
 * A hard link: a new name in a directory for an existing non-directory
 * object through the file manager (obj_link), after the object's dirty
 * data is written. The object's cached link count grows and the
 * directory's cached page takes the new entry when it can. The directory
 * is the frame's orvnode 1, the object orvnode 0.
 */
#pragma once

#include "common/orv_completion.h"
#include "fs/client/orv_fs_client_llapi_fm_ns.h"
#include "fs/client/orv_fs_client_llapi_pathname.h"
#include "fs/client/orv_fs_client_llapi_state.h"
#include "fs/client/orv_fs_client_packed_args.h"

enum : orv_uint32_t {
    LLAPI_FILE_LINK_CREATE_STATE__START = 720,
    LLAPI_FILE_LINK_CREATE_STATE__PREP_CALL = 721,
    LLAPI_FILE_LINK_CREATE_STATE__CALL_FM = 722,
    LLAPI_FILE_LINK_CREATE_STATE__WAIT_FOR_LINK = 723,
    LLAPI_FILE_LINK_CREATE_STATE__CHECK_CALL = 724,
    LLAPI_FILE_LINK_CREATE_STATE__DONE = 725,
};

typedef struct orv_fs_client_llapi_file_link_create_s {
    const orv_fs_client_llapi_pathname_t *name; /* tagged */
    orv_fs_client_llapi_fm_ns_call_t call;
    orv_fm_obj_link_args_t args;
    orv_fm_obj_link_res_t res;
} orv_fs_client_llapi_file_link_create_t;

inline orv_fs_client_llapi_file_link_create_t *orv_fs_client_llapi_file_link_create_of(
    orv_fs_client_packed_args_t *pa)
{
    return orv_fs_client_llapi_part<orv_fs_client_llapi_file_link_create_t>(pa->state);
}

/* The entry type of an object's client type (0: none). */
orv_uint32_t orv_fs_client_llapi_file_link_ent_type(orv_uint32_t client_type);

/* 0, 55 when asynchronous, or a converted status (a failure writing the
 * dirty data at once, nothing sent). */
orv_status_t orv_fs_client_llapi_file_link_create(orv_fs_client_packed_args_t *pa, const orv_completion_t *callback);
void orv_fs_client_llapi_file_link_create_engine(orv_status_t status, orv_fs_client_packed_args_t *pa);
void orv_fs_client_llapi_file_link_create__obj_link_closure(orv_fm_obj_link_res_t *res, void *pa, void *unused);
