/*
 * Directory listing through storage: hands the named entries of the
 * directory object from a position on to the VFS glue's listing sink,
 * reading the object through the page cache and storage. Positions are
 * directory offsets: the position after an entry is the next entry's
 * offset, so a listing resumes exactly where the sink filled up. The
 * directory is the frame's orvnode 0.
 */
#pragma once

#include "common/orv_completion.h"
#include "fs/client/orv_fs_client_llapi_dir_pages.h"
#include "fs/client/orv_fs_client_llapi_parse.h"
#include "fs/client/orv_fs_client_llapi_state.h"
#include "fs/client/orv_fs_client_packed_args.h"

enum : orv_uint32_t {
    LLAPI_DIR_GET_DIRENTS_STATE__START = 630,
    LLAPI_DIR_GET_DIRENTS_STATE__STAT_PAGE = 631,
    LLAPI_DIR_GET_DIRENTS_STATE__PREPARE_READ = 632,
    LLAPI_DIR_GET_DIRENTS_STATE__SAM_READ = 633,
    LLAPI_DIR_GET_DIRENTS_STATE__WAIT_FOR_SAM_READ = 634,
    LLAPI_DIR_GET_DIRENTS_STATE__DATA_PARSE = 635,
    LLAPI_DIR_GET_DIRENTS_STATE__DONE = 636,
};

typedef struct orv_fs_client_llapi_dir_get_dirents_s {
    orv_uint64_t *position; /* in/out */
    const orv_uint64_t *dir_len;
    orv_fs_client_snapmap_t *snapmap;
    orv_uint32_t parse_flags; /* bit 0: fetch the listed entries' attributes */
    orv_fs_client_llapi_dirent_sink_t *sink;
    orv_uint32_t access_class;      /* of the directory slot */
    orv_uint32_t mount_caches_dirs; /* the mount keeps directory pages */
    /* Working data. */
    orv_uint64_t pos;
    orv_uint64_t stop;
    orv_fs_client_llapi_dir_run_t run;
    orv_uint32_t run_was_read;
    orv_uint32_t parse_state;
    orv_fs_client_llapi_parse_rec_t parse;
} orv_fs_client_llapi_dir_get_dirents_t;

inline orv_fs_client_llapi_dir_get_dirents_t *orv_fs_client_llapi_dir_get_dirents_of(orv_fs_client_packed_args_t *pa)
{
    return orv_fs_client_llapi_part<orv_fs_client_llapi_dir_get_dirents_t>(pa->state);
}

/* 0 (the sink is full or the pages ran out), 6702 (the position is at or
 * past the end), 55 with a callback, or a converted status. */
orv_status_t orv_fs_client_llapi_dir_get_dirents(orv_fs_client_packed_args_t *pa, const orv_completion_t *callback);
void orv_fs_client_llapi_dir_get_dirents_engine(orv_status_t status, orv_fs_client_packed_args_t *pa);
void orv_fs_client_llapi_dir_get_dirents__sam_read_closure(void *pa, void *unused, orv_sam_read_res_t *res,
                                                           orv_status_t status);
