/*
 * Directory search through storage: looks a name up by reading the
 * directory object page by page through the page cache and storage,
 * starting where the previous search of the directory ended and wrapping
 * around once. The directory is the frame's orvnode 0; a found name's
 * orvnode lands in orvnode 1 (the caller's reference on success).
 */
#pragma once

#include "common/orv_completion.h"
#include "fs/client/orv_fs_client_llapi_dir_pages.h"
#include "fs/client/orv_fs_client_llapi_parse.h"
#include "fs/client/orv_fs_client_llapi_state.h"
#include "fs/client/orv_fs_client_packed_args.h"

enum : orv_uint32_t {
    LLAPI_DIR_SEARCH_STATE__START = 640,
    LLAPI_DIR_SEARCH_STATE__START_STANDARD_DIR = 641,
    LLAPI_DIR_SEARCH_STATE__STAT_PAGE = 642,
    LLAPI_DIR_SEARCH_STATE__GET_BUFS = 643,
    LLAPI_DIR_SEARCH_STATE__SAM_READ = 644,
    LLAPI_DIR_SEARCH_STATE__WAIT_FOR_SAM_READ = 645,
    LLAPI_DIR_SEARCH_STATE__DATA_PARSE = 646,
    LLAPI_DIR_SEARCH_STATE__CLEANUP = 647,
    LLAPI_DIR_SEARCH_STATE__WAIT = 648,
    LLAPI_DIR_SEARCH_STATE__DONE = 649,
};
enum : orv_uint32_t {
    ORV_FS_CLIENT_DIR_READ_KIND_GET_DIRENTS = 13, /* I/O kinds of the lists */
    ORV_FS_CLIENT_DIR_READ_KIND_SEARCH = 14,
    ORV_FS_CLIENT_DIR_READ_MAX = 16384, /* bytes one storage read fetches */
};

/* The search's part of the engine state: inputs set by the caller, then
 * the working data. */
typedef struct orv_fs_client_llapi_dir_search_s {
    const orv_fs_client_llapi_pathname_t *name;
    orv_fs_client_snapmap_t *snapmap;
    orv_uint64_t dir_len;
    orv_uint32_t parse_flags; /* the Linux glue sets 4 */
    orv_uint32_t no_compare;
    orv_fs_client_llapi_dirent_sink_t *sink;
    orv_uint32_t *seen_enoent;
    /* Working data. */
    orv_fs_client_llapi_pathname_block_t block;
    orv_uint64_t start_pos, cur_pos;
    orv_uint32_t first_ent; /* header_len as remembered */
    orv_uint32_t wrapped;
    orv_fs_client_llapi_dir_run_t run;
    orv_uint32_t run_was_read;
    orv_uint32_t parse_state;
    orv_fs_client_llapi_parse_rec_t parse;
    orv_status_t result;
} orv_fs_client_llapi_dir_search_t;

inline orv_fs_client_llapi_dir_search_t *orv_fs_client_llapi_dir_search_of(orv_fs_client_packed_args_t *pa)
{
    return orv_fs_client_llapi_part<orv_fs_client_llapi_dir_search_t>(pa->state);
}

/* 0 with the found orvnode in orvnode 1; 55 with a callback; 6702 not in
 * the directory; 6522 an unsupported version; 36 a malformed object; or
 * another converted status. */
orv_status_t orv_fs_client_llapi_dir_search(orv_fs_client_packed_args_t *pa, const orv_completion_t *callback);
void orv_fs_client_llapi_dir_search_engine(orv_status_t status, orv_fs_client_packed_args_t *pa);
void orv_fs_client_llapi_dir_search__sam_read_closure(void *pa, void *unused, orv_sam_read_res_t *res,
                                                      orv_status_t status);
