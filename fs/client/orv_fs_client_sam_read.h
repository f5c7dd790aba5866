/*
 * The storage access glue's read: one I/O list read from the object
 * storage devices into its pages. The engine gets a capability that allows
 * the read, asks the storage access manager to read the list's range,
 * and retries transient failures with back-off (orv_fs_client_sam_should_i_retry).
 * Its state lives in the I/O list's glue area from the entry to the call
 * of its completion.
 *
 * Read-verify-parity is used only while nothing can change the file under
 * the read: no dirty pages, not memory-mapped, an exclusive or read-only
 * callback. The orvnode's callback stamps taken when the read is prepared
 * tell the bad-parity query whether that still holds.
 */
#pragma once

#include "fs/client/orv_fs_client_cap_fetch.h"
#include "fs/client/orv_fs_client_internal.h"
#include "fs/client/orv_fs_client_llapi_io.h"
#include "fs/client/orv_fs_client_sam.h"

/* The completion: (first word, second word, the results, status). */
typedef void (*orv_fs_client_sam_read_done_t)(void *arg1, void *arg2, orv_sam_read_res_t *res, orv_status_t status);
/* The bad-parity decision the storage access layer asks on a mismatch. */
typedef orv_bool_t (*orv_fs_client_sam_bad_parity_proc_t)(orv_bool_t query_only, orv_fs_client_llapi_io_list_t *list);

/* Capability rights of a read, and the capability's bits the glue reads. */
enum : orv_uint32_t {
    ORV_FS_CLIENT_SAM_READ_RIGHTS = 0xc0000000,
    ORV_FS_CLIENT_SAM_CAP_READ_RIGHT = 0x80000000,
    ORV_FS_CLIENT_SAM_CAP_TIMESTAMP_BYPASS = 0x40000000,
};
/* Storage-read flags the glue adds. */
enum : orv_uint32_t {
    ORV_FS_CLIENT_SAM_READ_F_BASE = 0x40, /* every reader of file and directory data */
    ORV_FS_CLIENT_SAM_READ_F_TIMESTAMP_BYPASS = 0x20,
    ORV_FS_CLIENT_SAM_READ_F_RETRY = 0x800,
    ORV_FS_CLIENT_SAM_READ_F_MISSING_IS_ERROR = 0x20000,
    ORV_FS_CLIENT_SAM_READ_F_RVP = 0x40000,
    ORV_FS_CLIENT_SAM_READ_F_RVP_LATE = 0x80000,
};

/* The callback stamps of an orvnode: both change when its callback does. */
typedef struct orv_fs_client_sam_cb_stamps_s {
    orv_uint64_t fm_generation;
    orv_uint64_t reply_seq;
} orv_fs_client_sam_cb_stamps_t;

/* The read's state (the I/O list's glue area). The caller fills req.args
 * (object id, offset, attribute keys or null), the fetch record's two
 * words, attrs (the set asked-for attributes land in, or null) and, for
 * readahead, readahead; the entry clears the rest. */
typedef struct orv_fs_client_sam_read_s {
    orv_fs_client_sam_read_done_t completion;
    void *arg1, *arg2;
    orv_uint32_t state;
    orv_status_t final_status, verdict, failed_status;
    orv_uint32_t attempt;
    struct {
        orv_sam_read_args_t args;
        void *carried; /* handed to a read-verify-parity request */
        orv_uint32_t carried_length;
        orv_fs_client_sam_bad_parity_proc_t bad_parity;
        orv_fs_client_llapi_io_list_t *bad_parity_arg;
    } req;
    orv_sam_read_res_t results;
    void *carry_slot; /* left by an earlier attempt */
    orv_uint32_t carry_length;
    orv_sm_attr_set_t *attrs;
    struct {
        orv_fs_client_cap_t *cap;
        orv_sam_obj_sec_t sec; /* the capability as the manager reads it */
    } cap_args;
    orv_fs_client_cap_request_t cap_request;
    orv_fs_client_cap_fetch_res_t fetch;
    orv_timespec_t start, end;
    orv_fs_client_timeout_t delay;
    orv_timespec_t backoff;
    orv_fs_client_sam_cb_stamps_t stamps;
    orv_uint32_t readahead; /* non-zero: a readahead list, never retried */
} orv_fs_client_sam_read_t;
static_assert(sizeof(orv_fs_client_sam_read_t) <= ORV_FS_CLIENT_IOLIST_GLUE_SIZE, "the read fits the glue area");

inline orv_fs_client_sam_read_t *orv_fs_client_sam_read_of(orv_fs_client_llapi_io_list_t *list)
{
    return reinterpret_cast<orv_fs_client_sam_read_t *>(list->u.bytes);
}

/* Reads list (filled as above, with its orvnode, range, items, user
 * credentials and interruption context). With a completion: 55, and the
 * completion runs once; without: the final status, with the results in
 * the list's read state. 5 when no wait record can be had. */
orv_status_t orv_fs_client_sam_read(orv_fs_client_llapi_io_list_t *list, orv_fs_client_sam_read_done_t completion,
                                    void *arg1, void *arg2);
/* The engine: states 101 to 107 (hint: the capability hint). */
orv_status_t orv_fs_client_sam_read_engine(orv_status_t status, orv_fs_client_llapi_io_list_t *list, void *hint);
void orv_fs_client_sam_read_engine_alt_disp(void *list, void *alt);
/* A synchronous caller's completion: first word the wait record. */
void orv_fs_client_sam_read_alt_closure(void *alt, void *list, orv_sam_read_res_t *res, orv_status_t status);

/* Whether a parity mismatch of list's read is to be reported: the read's
 * conditions still hold and the callback stamps are those the read took.
 * A pure query only answers; otherwise the answer is counted and traced. */
orv_bool_t orv_fs_client_sam_read_should_i_report_bad_parity(orv_bool_t query_only,
                                                             orv_fs_client_llapi_io_list_t *list);

/* The stripe width of node's layout in 4096-byte pages (at least 1);
 * *aligned (may be null): the width is a multiple of 4096. A width that
 * cannot be computed gives 1 page, not aligned. Always 0. */
orv_status_t orv_fs_client_sam_get_preferred_io_size(orv_fs_client_cache_orvnode_t *node, orv_uint64_t *pages,
                                                     orv_bool_t *aligned);

/* A copy of the capability's map and component capabilities in the
 * manager's form (one block, freed by orv_fs_client_sam_obj_sec_free),
 * taken under the lists lock so that it outlives a reload of the
 * capability: 0, 5 or 7. */
orv_status_t orv_fs_client_sam_obj_sec_make(orv_fs_client_cap_t *cap, orv_sam_obj_sec_t *sec);
/* The same for a map and capabilities held outside a capability record
 * (the caller keeps mc from changing while it is copied). */
orv_status_t orv_fs_client_sam_obj_sec_make_from_map(const orv_sm_map_cap_t *mc, orv_sam_obj_sec_t *sec);
void orv_fs_client_sam_obj_sec_free(orv_sam_obj_sec_t *sec);
