/*
 * Renaming an entry within a directory or into another through the file
 * manager (rename), possibly replacing a target. A rename never edits
 * cached pages: it drops the cached pages and attributes of the source
 * and destination directories, takes the moved object's change time and
 * parent from the reply and settles the replaced target. Frame slots: the
 * moved object 2, the source directory 3, the destination directory 1,
 * the replaced target 0 (or null).
 */
#pragma once

#include "common/orv_completion.h"
#include "fs/client/orv_fs_client_llapi_fm_ns.h"
#include "fs/client/orv_fs_client_llapi_pathname.h"
#include "fs/client/orv_fs_client_llapi_state.h"
#include "fs/client/orv_fs_client_packed_args.h"

enum : orv_uint32_t {
    LLAPI_FILE_RENAME_STATE__START = 730,
    LLAPI_FILE_RENAME_STATE__PREP_CALL = 731,
    LLAPI_FILE_RENAME_STATE__CALL_FM = 732,
    LLAPI_FILE_RENAME_STATE__WAIT_FOR_RENAME = 733,
    LLAPI_FILE_RENAME_STATE__CHECK_CALL = 734,
    LLAPI_FILE_RENAME_STATE__DONE = 735,
};

typedef struct orv_fs_client_llapi_file_rename_s {
    const orv_fs_client_llapi_pathname_t *old_name, *new_name; /* tagged */
    /* Set by a caller that wrote the files' data back itself, having
     * changed a name already (an open target hidden): the rename then
     * writes nothing back, as a failure of that write-back would leave
     * the caller's change done and the rename not. */
    orv_bool_t data_synced;
    orv_fs_client_llapi_fm_ns_call_t call;
    orv_fm_rename_args_t args;
    orv_fm_rename_res_t res;
} orv_fs_client_llapi_file_rename_t;

inline orv_fs_client_llapi_file_rename_t *orv_fs_client_llapi_file_rename_of(orv_fs_client_packed_args_t *pa)
{
    return orv_fs_client_llapi_part<orv_fs_client_llapi_file_rename_t>(pa->state);
}

/* 0, 55 when asynchronous, or a converted status (a failure writing the
 * dirty data at once, nothing sent). */
orv_status_t orv_fs_client_llapi_file_rename(orv_fs_client_packed_args_t *pa, const orv_completion_t *callback);
void orv_fs_client_llapi_file_rename_engine(orv_status_t status, orv_fs_client_packed_args_t *pa);
void orv_fs_client_llapi_file_rename__rename_closure(orv_fm_rename_res_t *res, void *pa, void *unused);
