/*
 * Reading a symbolic link's target into the caller's buffer. The target is
 * the link object's data: a tagged string (tag 1 UTF-8 or 5 ASCII, the
 * text, a terminator) of at most 4095 bytes, read through the page cache
 * and storage; targets shorter than 88 bytes are then kept in the link's
 * orvnode, so that later reads need neither. A realm link answers from the
 * target it holds in memory. The link is the frame's orvnode 0.
 */
#pragma once

#include "common/orv_completion.h"
#include "fs/client/orv_fs_client_llapi_dir_pages.h"
#include "fs/client/orv_fs_client_llapi_state.h"
#include "fs/client/orv_fs_client_packed_args.h"

enum : orv_uint32_t {
    LLAPI_SYMLINK_READ_STATE__START = 1210,
    LLAPI_SYMLINK_READ_STATE__GET_ATTRIBS = 1211,
    LLAPI_SYMLINK_READ_STATE__CHECK_ATTRIBS = 1212,
    LLAPI_SYMLINK_READ_STATE__STAT_PAGE = 1213,
    LLAPI_SYMLINK_READ_STATE__PREPARE_READ = 1214,
    LLAPI_SYMLINK_READ_STATE__SAM_READ = 1215,
    LLAPI_SYMLINK_READ_STATE__DATA_PARSE = 1216,
    LLAPI_SYMLINK_READ_STATE__DONE = 1217,

    /* The I/O kind of a link's read. */
    ORV_FS_CLIENT_IO_KIND_READLINK = 17,
};

typedef struct orv_fs_client_llapi_readlink_s {
    /* Inputs. */
    orv_uint8_t *dest;
    orv_uint32_t dest_len;
    /* Working data. */
    orv_uint64_t offset, link_len;
    orv_fs_client_llapi_dir_run_t run;
    orv_uint8_t page_held, read_from_storage;
    /* Output. */
    orv_uint32_t copied;
} orv_fs_client_llapi_readlink_t;

inline orv_fs_client_llapi_readlink_t *orv_fs_client_llapi_readlink_of(orv_fs_client_packed_args_t *pa)
{
    return orv_fs_client_llapi_part<orv_fs_client_llapi_readlink_t>(pa->state);
}

/* 0 with the byte count in copied, 55 when asynchronous, or a converted
 * status (6763 for a length over 4095, 6705 for data that is no tagged
 * string). */
orv_status_t orv_fs_client_llapi_symlink_read(orv_fs_client_packed_args_t *pa, const orv_completion_t *callback);
void orv_fs_client_llapi_symlink_read_engine(orv_status_t status, orv_fs_client_packed_args_t *pa);
void orv_fs_client_llapi_symlink_read__sam_read_closure(void *pa, void *unused, orv_sam_read_res_t *res,
                                                        orv_status_t status);
