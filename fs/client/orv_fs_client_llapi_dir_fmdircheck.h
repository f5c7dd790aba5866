/*
 * The directory check at the file manager: when a directory object cannot
 * be parsed, the VFS glue asks the directory's file manager to check it
 * before it retries the lookup or listing through the file manager. The
 * check is advisory: only its counters and trace show the outcome. It runs
 * nested on the frame of the operation that found the damage (the
 * directory is the frame's orvnode 0); with ORV_FS_CLIENT_FMDIRCHECK_EXTRA
 * in an extra engine state, so the caller's state survives.
 */
#pragma once

#include "common/orv_completion.h"
#include "fs/client/orv_fs_client_llapi_fm_ns.h"
#include "fs/client/orv_fs_client_llapi_state.h"
#include "fs/client/orv_fs_client_packed_args.h"

enum : orv_uint32_t {
    LLAPI_DIR_FMDIRCHECK_STATE__START = 650,
    LLAPI_DIR_FMDIRCHECK_STATE__SEND_RPC = 651,
    LLAPI_DIR_FMDIRCHECK_STATE__CHECK_RPC = 652,
    LLAPI_DIR_FMDIRCHECK_STATE__DONE = 653,

    /* Call flags. */
    ORV_FS_CLIENT_FMDIRCHECK_EXTRA = 0x10,   /* in a deferred extra state; synchronous */
    ORV_FS_CLIENT_FMDIRCHECK_SEARCH = 0x20,  /* a search found the damage */
    ORV_FS_CLIENT_FMDIRCHECK_READDIR = 0x40, /* a listing found it */

    ORV_FS_CLIENT_FMDIRCHECK_UNWRITTEN = 255, /* the check byte before the reply */
};

typedef struct orv_fs_client_llapi_dir_fmdircheck_s {
    orv_fm_dir_check_args_t args;
    orv_fm_dir_check_res_t res;
} orv_fs_client_llapi_dir_fmdircheck_t;

inline orv_fs_client_llapi_dir_fmdircheck_t *orv_fs_client_llapi_dir_fmdircheck_of(orv_fs_client_packed_args_t *pa)
{
    return orv_fs_client_llapi_part<orv_fs_client_llapi_dir_fmdircheck_t>(pa->state);
}

/* Without ORV_FS_CLIENT_FMDIRCHECK_EXTRA: the engine's status (55 with a
 * callback, which then gets it, also on success). With it: 0 unless the
 * file manager wrote check byte 0, then the engine's status; a callback is
 * called with that result before the return. */
orv_status_t orv_fs_client_llapi_dir_fmdircheck(orv_fs_client_packed_args_t *pa, orv_uint32_t flags,
                                                const orv_completion_t *callback);
void orv_fs_client_llapi_dir_fmdircheck_engine(orv_status_t status, orv_fs_client_packed_args_t *pa);
void orv_fs_client_llapi_dir_fmdircheck__dircheck_closure(orv_fm_dir_check_res_t *res, void *pa, void *unused);
