/*
 * Directory listing through the file manager: asks the directory's file
 * manager for one batch of entries from a position and hands them to the
 * VFS glue's listing sink. Positions are the file manager's; the position
 * word is left after the last entry delivered. The directory is the
 * frame's orvnode 0. Unlike the other entry functions the result is the
 * engine's: a batch answered at once calls no callback.
 */
#pragma once

#include "common/orv_completion.h"
#include "fs/client/orv_fs_client_llapi_fm_ns.h"
#include "fs/client/orv_fs_client_llapi_parse.h"
#include "fs/client/orv_fs_client_llapi_state.h"
#include "fs/client/orv_fs_client_packed_args.h"

enum : orv_uint32_t {
    LLAPI_DIR_FMREADDIR_STATE__START = 680,
    LLAPI_DIR_FMREADDIR_STATE__DO_READDIR = 681,
    LLAPI_DIR_FMREADDIR_STATE__WAIT_FOR_READDIR = 682,
    LLAPI_DIR_FMREADDIR_STATE__CHECK_READDIR = 683,
    LLAPI_DIR_FMREADDIR_STATE__PARSE_READDIR = 684,
    LLAPI_DIR_FMREADDIR_STATE__DONE = 685,
    LLAPI_DIR_FMREADDIR_STATE__RESTART_READDIR = 686,

    /* Set in the caller's flag word when the batch reached the end of the
     * directory (and the sink took all of it). */
    ORV_FS_CLIENT_FMREADDIR_FLAG_EOF = 0x200,
};

typedef struct orv_fs_client_llapi_dir_fmreaddir_s {
    orv_uint64_t *position; /* in/out: the file manager's position */
    const orv_uint64_t *dir_len;
    orv_fs_client_llapi_dirent_sink_t *sink;
    orv_fs_client_snapmap_t *snapmap;
    orv_uint32_t *flags; /* in/out: bit 0 fetch attributes; 0x200 set at the end */
    orv_uint32_t count;  /* entries to ask for (the mount's readdir count) */
    /* Working data. */
    orv_fs_client_llapi_fm_ns_call_t call;
    orv_fm_readdir_args_t args;
    orv_fm_readdir_res_t res;
    orv_fs_client_llapi_parse_rec_t parse;
    /* Whether a step answered 55 (the callback then reports the end), and
     * the entry's record of an end within its own call (on its stack:
     * after a 55 the frame is the callback's). */
    orv_uint32_t went_async;
    struct orv_fs_client_llapi_dir_fmreaddir_at_once_s {
        bool ended;
        orv_status_t status;
    } *at_once;
} orv_fs_client_llapi_dir_fmreaddir_t;

inline orv_fs_client_llapi_dir_fmreaddir_t *orv_fs_client_llapi_dir_fmreaddir_of(orv_fs_client_packed_args_t *pa)
{
    return orv_fs_client_llapi_part<orv_fs_client_llapi_dir_fmreaddir_t>(pa->state);
}

/* 0 (the batch was delivered or the sink filled up), 55 when the request
 * went asynchronous (the callback then gets the result), or a converted
 * status. */
orv_status_t orv_fs_client_llapi_dir_fmreaddir(orv_fs_client_packed_args_t *pa, const orv_completion_t *callback);
void orv_fs_client_llapi_dir_fmreaddir_engine(orv_status_t status, orv_fs_client_packed_args_t *pa);
/* The re-entry of the closures: the engine, whose end then calls the
 * callback (an end after a 55 always does). */
void orv_fs_client_llapi_dir_fmreaddir_engine__reenter_engine(orv_status_t status, orv_fs_client_packed_args_t *pa);
/* The delayed retry's re-entry (status, frame, unused). */
void orv_fs_client_llapi_dir_fmreaddir__delay_closure(orv_status_t status, void *pa, void *unused);
void orv_fs_client_llapi_dir_fmreaddir__readdir_closure(orv_fm_readdir_res_t *res, void *pa, void *unused);
