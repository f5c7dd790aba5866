/*
 * The llapi read: serves read(2) of a regular file from the page cache and
 * storage. The callback the client holds on the file decides how far cached
 * pages are trusted; the mount may widen the range to tiles or to whole
 * stripes (read-verify-parity); the engine walks the range in chunks that
 * never cross a multiple of engine_size_limit, reads each chunk's missing
 * pages through the storage glue, copies into the caller's memory and, at
 * the end, starts an asynchronous readahead. The file is the frame's
 * orvnode 0. Also: the read of a prepared I/O list of cache pages.
 */
#pragma once

#include "fs/client/orv_fs_client_llapi_attrib_update.h" /* ORV_FS_CLIENT_E_BAD_STATE */
#include "fs/client/orv_fs_client_llapi_io.h"
#include "fs/client/orv_fs_client_llapi_state.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "storage/sm/common/orv_sm_attr.h"

typedef struct orv_sam_read_res_s orv_sam_read_res_t;

enum : orv_uint32_t {
    LLAPI_IO_READ_STATE__START = 800,
    LLAPI_IO_READ_STATE__START_CHUNK = 801,
    LLAPI_IO_READ_STATE__STAT_PAGES = 802,
    LLAPI_IO_READ_STATE__CALL_SAM = 803,
    LLAPI_IO_READ_STATE__CHECK_SAM = 804,
    LLAPI_IO_READ_STATE__COPY_PAGES = 805,
    LLAPI_IO_READ_STATE__END_CHUNK = 806,
    LLAPI_IO_READ_STATE__DONE = 807,
    LLAPI_IO_READ_STATE__DONE_ERROR_AFTER_IO = 808,
    LLAPI_IO_READ_STATE__DONE_ERROR = 809,
};

/* Read flags. */
enum orv_fs_client_llapi_io_flags_t : orv_uint32_t {
    ORV_FS_CLIENT_LLAPI_IO_F_NO_CACHE = 0x1,   /* do not keep the pages once read */
    ORV_FS_CLIENT_LLAPI_IO_F_NO_TRUST = 0x2,   /* a clean cached page counts as missing */
    ORV_FS_CLIENT_LLAPI_IO_F_RVP = 0x4,        /* widened to whole stripes for read-verify-parity */
    ORV_FS_CLIENT_LLAPI_IO_F_DIRECT_IO = 0x8,  /* the caller's own pages are the buffers */
};

/* The callback type the client holds on the file. */
enum : orv_uint32_t {
    ORV_FS_CLIENT_LLAPI_IO_CB_NONE = 0,
    ORV_FS_CLIENT_LLAPI_IO_CB_EX = 1,
    ORV_FS_CLIENT_LLAPI_IO_CB_RO = 2,
    ORV_FS_CLIENT_LLAPI_IO_CB_RW = 3,
    ORV_FS_CLIENT_LLAPI_IO_CB_CONCURRENT = 4,
};

enum : orv_status_t {
    ORV_FS_CLIENT_E_SYSCALL_TIMED_OUT = 6630, /* "fs_client: syscall timed out" */
};

typedef void (*orv_fs_client_llapi_io_read_callback_t)(orv_status_t status, void *arg1, void *arg2);

/* The read's part of the engine state. The caller fills offset, length,
 * memio, cb_type, the readahead fields, end_of_previous_read, flag 0x8 for
 * direct I/O and, holding a callback of type 1, 2 or 4, the two lengths and
 * obj_flags from the orvnode's attributes (otherwise both lengths all ones
 * and obj_flags 0). The background machinery sets the two flags first. */
typedef struct orv_fs_client_llapi_io_read_s {
    orv_uint32_t timed_out; /* under the frame's mutex */
    orv_uint32_t background;
    orv_uint64_t offset, length, length_completed;
    orv_uint64_t io_read_offset, io_read_length, io_read_remaining_length;
    orv_uint64_t max_good_offset_target, min_good_offset_actual;
    orv_uint64_t stripe_width_in_bytes, sam_read_size_in_bytes;
    orv_uint64_t obj_cached_length, obj_storage_length, real_storage_length;
    orv_uint64_t engine_size_limit, engine_offset, engine_length, engine_length_completed;
    orv_uint64_t engine_max_good_offset_target, engine_min_good_offset_actual;
    orv_uint64_t obj_flags;
    void *memio;
    orv_fs_client_llapi_io_list_t *iolist;
    orv_uint32_t flags; /* orv_fs_client_llapi_io_flags_t */
    orv_uint64_t readahead_count, readahead_offset, tile_size, end_of_previous_read;
    orv_uint32_t cb_type;
    /* The caller's completion of an asynchronous read. */
    orv_fs_client_llapi_io_read_callback_t callback;
    void *callback_arg1, *callback_arg2;
    /* Bytes the caller's position moved on by. */
    orv_uint64_t delivered;
    /* The read/write length a read without a callback brings back. */
    orv_sm_attr_set_t attrs;
} orv_fs_client_llapi_io_read_t;

inline orv_fs_client_llapi_io_read_t *orv_fs_client_llapi_io_read_of(orv_fs_client_packed_args_t *pa)
{
    return orv_fs_client_llapi_part<orv_fs_client_llapi_io_read_t>(pa->state);
}

/* Sets the read up and runs the engine: 0 for an empty read; without a
 * callback the final status; with one 55 when storage answers later, the
 * callback then called once with the status. length_completed holds the
 * bytes delivered from offset. 6571: retry where blocking is allowed. */
orv_status_t orv_fs_client_llapi_io_read(orv_fs_client_packed_args_t *pa,
                                         orv_fs_client_llapi_io_read_callback_t callback, void *callback_arg1,
                                         void *callback_arg2);
orv_status_t orv_fs_client_llapi_io_read_engine(orv_status_t status, orv_fs_client_packed_args_t *pa);
void orv_fs_client_llapi_io_read_engine__sam_read_closure(void *pa, void *unused, orv_sam_read_res_t *res,
                                                          orv_status_t status);
void orv_fs_client_llapi_io_read__sam_read_readahead_closure(void *node, void *list, orv_sam_read_res_t *res,
                                                             orv_status_t status);

/* Reads a prepared list of whole pages (offset equal to its base address)
 * into its pages: loaded-clean on success, load errors and 6705 on a
 * failure. With a completion 55, then completion(status, word1, word2). */
orv_status_t orv_fs_client_llapi_io_read_into_iolist(orv_fs_client_llapi_io_list_t *list,
                                                     orv_fs_client_llapi_io_closure_proc_t completion, void *word1,
                                                     void *word2);
/* The storage read it calls: the glue's unless a test installs a double
 * (null restores the glue's). */
typedef orv_status_t (*orv_fs_client_llapi_io_read_into_iolist_read_t)(
    orv_fs_client_llapi_io_list_t *list, void (*done)(void *arg1, void *arg2, orv_sam_read_res_t *res, orv_status_t status),
    void *arg1, void *arg2);
void orv_fs_client_llapi_io_read_into_iolist_set_read(orv_fs_client_llapi_io_read_into_iolist_read_t read);
void orv_fs_client_llapi_io_read_into_iolist__sam_read_closure(void *list, void *unused, orv_sam_read_res_t *res,
                                                               orv_status_t status);

/* Helpers. A missing page past the real storage length comes back loaded
 * (zeros); one across it gets a zeroed tail; *loaded is updated. */
void orv_fs_client_llapi_io_read__set_buffer_state(void *page, orv_uint64_t page_offset,
                                                   orv_fs_client_llapi_io_read_t *rd,
                                                   orv_fs_client_cache_orvnode_t *node, orv_bool_t *loaded);
/* Readies a list for the storage glue (whole pages except direct I/O). */
void orv_fs_client_llapi_io_read_setup_iolist_for_io(orv_fs_client_llapi_io_list_t *list,
                                                     orv_fs_client_packed_args_t *pa,
                                                     orv_fs_client_llapi_io_read_t *rd);
/* Releases every page (missing ones become load errors) and returns the
 * list. */
void orv_fs_client_llapi_io_read_cleanup_iolist(orv_fs_client_llapi_io_list_t **list);
void orv_fs_client_llapi_io_read_cleanup_iolist_item(orv_fs_client_llapi_io_list_item_t *item, void *direct);
