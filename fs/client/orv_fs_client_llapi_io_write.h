/*
 * The llapi write: a write(2) of a regular file. It obtains a write
 * capability, cuts a large write into passes that end on stripe
 * boundaries, and for each pass copies the caller's data into page-cache
 * pages, reading first (pre-reads) the parts of partly written pages that
 * storage holds and the cache does not. Under an exclusive callback the
 * pages stay dirty for the page-I/O path; otherwise, and whenever the write
 * must reach storage at once (write-through), each pass goes to storage
 * through the sync engine. Pre-reads and storage writes run
 * asynchronously; the frame counts its users, and the last one returns it.
 *
 * The write's state is the `u.write` part of the frame's engine state
 * (orv_fs_client_llapi_io_write_of). The frame's mutex and condition guard
 * the counters, the status and the queue of pre-read lists; completions
 * broadcast the condition. Pages come through the data engines' page
 * procedures (orv_fs_client_llapi_io_page_ops).
 */
#pragma once

#include "fs/client/orv_fs_client_llapi_io.h"
#include "fs/client/orv_fs_client_llapi_state.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_sam_read.h"

enum : orv_uint32_t {
    ORV_FS_CLIENT_LLAPI_IO_WRITE_STATE__START = 1000,
    ORV_FS_CLIENT_LLAPI_IO_WRITE_STATE__START_ENGINE = 1001,
    ORV_FS_CLIENT_LLAPI_IO_WRITE_STATE__STAT_PAGES = 1002,
    ORV_FS_CLIENT_LLAPI_IO_WRITE_STATE__REQUEST_PAGES = 1003,
    ORV_FS_CLIENT_LLAPI_IO_WRITE_STATE__COPY_READY_PAGES = 1004,
    ORV_FS_CLIENT_LLAPI_IO_WRITE_STATE__WAIT_FOR_PREREADS = 1005,
    ORV_FS_CLIENT_LLAPI_IO_WRITE_STATE__SYNC_PAGES = 1006,
    ORV_FS_CLIENT_LLAPI_IO_WRITE_STATE__DONE = 1007,
    ORV_FS_CLIENT_LLAPI_IO_WRITE_STATE__DONE_ERROR = 1008,
};

/* Write flags. */
enum : orv_uint32_t {
    ORV_FS_CLIENT_LLAPI_IO_WRITE_F_NO_CACHE = 0x1,      /* partial pages as byte ranges, pages not kept */
    ORV_FS_CLIENT_LLAPI_IO_WRITE_F_WRITE_THROUGH = 0x2, /* each pass reaches storage before the write returns */
    ORV_FS_CLIENT_LLAPI_IO_WRITE_F_WAIT = 0x8,          /* wait for every pass's storage write, the last too */
    ORV_FS_CLIENT_LLAPI_IO_WRITE_F_DIRECT_IO = 0x10,    /* the caller's own pages are written */
};

/* Capability-fetch modes of the write capability. */
enum : orv_uint32_t {
    ORV_FS_CLIENT_LLAPI_IO_WCAP_NFS_EX = 70,
    ORV_FS_CLIENT_LLAPI_IO_WCAP_NFS = 6,
    ORV_FS_CLIENT_LLAPI_IO_WCAP_PREFETCH_EX = 74,
    ORV_FS_CLIENT_LLAPI_IO_WCAP_WRITE_THROUGH_EX = 66,
    ORV_FS_CLIENT_LLAPI_IO_WCAP_WRITE_THROUGH = 2,
};

/* The caller's completion: (status, first word, second word, the state). */
typedef void (*orv_fs_client_llapi_io_write_callback_t)(orv_status_t status, void *arg1, void *arg2,
                                                        orv_fs_client_llapi_state_t *state);

/* `u.write`. The caller fills offset, length (the whole write), memio,
 * flags (0x2, 0x8, 0x10 as the file and call ask), obj_flags, nfs,
 * cb_type, and the cached and stored lengths (all ones without a callback
 * of type 1, 2 or 4); a background call also its two flags. */
typedef struct orv_fs_client_llapi_io_write_s {
    orv_fs_client_llapi_io_write_callback_t callback;
    void *callback_arg1, *callback_arg2;
    orv_uint32_t state;
    orv_status_t status;
    orv_uint32_t timed_out, background; /* of a background system call (frame mutex) */
    orv_uint64_t offset, length;        /* the current pass */
    orv_uint64_t length_completed;
    orv_uint64_t stripe_width_in_bytes;
    orv_uint64_t max_good_offset_target, min_good_offset_actual;
    orv_uint64_t obj_cached_length, obj_storage_length;
    orv_uint64_t preread_limit; /* pages wholly at or beyond it need no pre-read */
    orv_uint64_t total_length;
    orv_uint64_t obj_flags;
    void *memio;
    orv_fs_client_llapi_io_list_t *preread_queue; /* not yet started, chained by next */
    orv_fs_client_llapi_io_list_t *iolist;        /* the pass's write list */
    orv_uint32_t flags;
    orv_uint32_t prereads_in_flight, writes_in_flight, users;
    orv_uint32_t passes_remaining, pages_newly_dirty;
    orv_uint32_t nfs;
    orv_uint32_t cb_type;
    orv_uint64_t write_thru_start, write_thru_end;
    orv_fs_client_llapi_io_delta_cap_t delta_cap;
    orv_uint64_t storage_length_after;
    orv_uint32_t file_grows;
} orv_fs_client_llapi_io_write_t;

inline orv_fs_client_llapi_io_write_t *orv_fs_client_llapi_io_write_of(orv_fs_client_packed_args_t *pa)
{
    return orv_fs_client_llapi_part<orv_fs_client_llapi_io_write_t>(pa->state);
}

/* The whole write, run in the caller's thread on the frame's target
 * orvnode with its credentials and interruption record. With a callback:
 * it is called at the end and 55 returned; else the status. Afterwards
 * length_completed holds the bytes written. The caller ends its use of
 * the frame with orv_fs_client_llapi_io_write_packed_args_put. */
orv_status_t orv_fs_client_llapi_io_write(orv_fs_client_packed_args_t *pa,
                                          orv_fs_client_llapi_io_write_callback_t callback, void *callback_arg1,
                                          void *callback_arg2);
/* One pass, from the state stored (STAT_PAGES). */
void orv_fs_client_llapi_io_write_engine(orv_fs_client_packed_args_t *pa);
/* Waits until no pre-read and no storage write is in flight: 0, or 6704
 * (stored as the write's status) for an important signal. */
orv_status_t orv_fs_client_llapi_io_write_wait_for_async_calls(orv_fs_client_packed_args_t *pa);
/* Drops the caller's use; the last user releases the write list and
 * returns the frame. */
void orv_fs_client_llapi_io_write_packed_args_put(orv_fs_client_packed_args_t *pa);
/* Raises the cached length to the data written and sets the times. */
void orv_fs_client_llapi_io_write_update_attributes(orv_fs_client_packed_args_t *pa);
/* Releases the write list's pages and returns it (none: nothing). */
void orv_fs_client_llapi_io_write_cleanup_iolist(orv_fs_client_packed_args_t *pa);

/* Completions: a pre-read (frame, list) and a storage write (list, frame). */
void orv_fs_client_llapi_io_write__sam_read_closure(void *pa, void *list, orv_sam_read_res_t *res,
                                                    orv_status_t status);
void orv_fs_client_llapi_io_write__io_sync_closure(orv_status_t status, void *list, void *pa);

/* What the write calls in other layers: the capability layer's write
 * capability and the storage glue's read (tests install doubles; null
 * entries restore the defaults). */
typedef struct orv_fs_client_llapi_io_write_ops_s {
    orv_status_t (*get_write_cap)(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds, orv_uint32_t mode,
                                  orv_uint64_t offset, orv_uint64_t length, orv_uint64_t *hint, orv_eintr_t *eintr,
                                  orv_fs_client_cap_t **out);
    orv_status_t (*sam_read)(orv_fs_client_llapi_io_list_t *list, orv_fs_client_sam_read_done_t done, void *arg1,
                             void *arg2);
} orv_fs_client_llapi_io_write_ops_t;
void orv_fs_client_llapi_io_write_set_ops(const orv_fs_client_llapi_io_write_ops_t *ops);
