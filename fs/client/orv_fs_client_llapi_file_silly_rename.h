/*
 * Silly rename: a regular file still open on this client is renamed to a
 * hidden name in its directory instead of being removed, and the name is
 * remembered in the file's orvnode until its last close, when the VFS glue
 * removes it through the file delete (with the silly-rename flag) and
 * forgets it here. The file is the frame's orvnode 2, its directory
 * orvnode 3; the caller sets the file's current name as the rename's old
 * name (orv_fs_client_llapi_file_rename_of(pa)->old_name).
 *
 * The hidden name is ".orvfs." + the client's first callback address
 * (IPv4, hexadecimal) + "." + the monotonic seconds and the nanoseconds,
 * nine digits with leading zeros: two renames can never make one name
 * (nanoseconds written without their zeros could, and the second rename
 * would replace the first file's hidden name).
 */
#pragma once

#include "common/orv_completion.h"
#include "fs/client/orv_fs_client_llapi_pathname.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "net/orv_net_mem.h"

enum : orv_uint32_t {
    LLAPI_FILE_SILLY_RENAME_STATE__START = 740,
    LLAPI_FILE_SILLY_RENAME_STATE__SETUP_NAME = 741,
    LLAPI_FILE_SILLY_RENAME_STATE__RENAME = 742,
    LLAPI_FILE_SILLY_RENAME_STATE__WAIT_FOR_RENAME = 743,
    LLAPI_FILE_SILLY_RENAME_STATE__CHECK_RENAME = 744,
    LLAPI_FILE_SILLY_RENAME_STATE__DONE = 745,

    ORV_FS_CLIENT_SILLY_NAME_MAX = 64,
};

/* What the file's orvnode holds from a silly rename to its last close; the
 * engine keeps its own progress here too, as the rename runs in the
 * frame's engine state. */
typedef struct orv_fs_client_llapi_silly_rename_s {
    orv_sec_ucreds_t *ucreds;             /* the renaming process's, held */
    orv_fs_client_llapi_pathname_t *name; /* the hidden name, tagged */
    orv_fs_client_cache_orvnode_t *dir;   /* held */
    /* The engine's. */
    orv_uint32_t state;
    orv_int32_t rollback;
    orv_completion_t callback;
} orv_fs_client_llapi_silly_rename_t;

/* The hidden name for the callback address and the clock into out: 0, or
 * 1 for an IPv6 address (out then holds its placeholder name). */
orv_status_t orv_fs_client_llapi_file_silly_rename_name(const orv_net_addr_t *addr, const orv_timespec_t *mono,
                                                        char out[ORV_FS_CLIENT_SILLY_NAME_MAX]);

/* 0, 55 when asynchronous, or the status as it failed (not converted). */
orv_status_t orv_fs_client_llapi_file_silly_rename(orv_fs_client_packed_args_t *pa, const orv_completion_t *callback);
void orv_fs_client_llapi_file_silly_rename_engine(orv_status_t status, orv_fs_client_packed_args_t *pa);
/* At the file's last close, after its hidden name was removed. */
void orv_fs_client_llapi_file_silly_rename_on_close(orv_fs_client_cache_orvnode_t *node);
