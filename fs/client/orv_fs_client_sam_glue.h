/*
 * The storage access glue's write, getattr and setattr operations: each an
 * engine over one state record (a write's in its I/O list, a getattr's in
 * the caller's attribute-acquire state, a setattr's in the capability
 * fetch's state) that fetches a capability, calls the storage access
 * manager, retries transient failures with back-off and deprecates the
 * file's capabilities after a failed call. A write and a setattr carry the
 * file's pending length, capacity and times to storage (its pending setattr
 * flags) and put back whatever did not arrive.
 *
 * Rollback stages of the three engines: 1 a capability reference is held;
 * 2 as well the in-flight setattr flags of this operation are to be undone.
 */
#pragma once

#include "fs/client/orv_fs_client_cap_fetch.h"
#include "fs/client/orv_fs_client_internal.h"
#include "fs/client/orv_fs_client_llapi_io.h"
#include "fs/client/orv_fs_client_sam.h"
#include "fs/client/orv_fs_client_sam_alt.h"
#include "fs/client/orv_fs_client_sam_read.h"
#include "fs/client/orv_fs_client_sam_setattr_flags.h"
#include "storage/sam/orv_sam.h"
#include "storage/sm/common/orv_sm_attr.h"

/* A glue operation's completion: (first word, second word, the results,
 * status). */
typedef void (*orv_fs_client_sam_glue_done_t)(void *arg1, void *arg2, void *res, orv_status_t status);
/* The setattr's completion: (status, first word, second word). */
typedef void (*orv_fs_client_sam_setattr_done_t)(orv_status_t status, void *arg1, void *arg2);

/* What every glue engine keeps: its machine, attempts, the capability and
 * its fetch, the capability arguments handed to storage (a copy of the
 * capability's map and per-component capabilities, the call's own), the
 * storage call's times and the retry wait. */
typedef struct orv_fs_client_sam_call_s {
    orv_uint32_t machine; /* 200, 300, 400: traced and given to the retry policy */
    orv_uint32_t state;
    orv_status_t final_status, verdict, last_status;
    orv_uint32_t attempt;
    orv_int32_t rollback;
    orv_uint32_t fetch_flags;
    orv_fs_client_cap_t *cap;
    orv_fs_client_cap_request_t cap_req;
    orv_fs_client_cap_fetch_res_t fetch;
    orv_sam_obj_sec_t obj_sec; /* built per attempt, freed with the attempt */
    orv_timespec_t start, end, backoff;
    orv_fs_client_timeout_t delay;
} orv_fs_client_sam_call_t;

/* ---- write ---- */

/* The attribute set a write or setattr carries, and its one group. */
typedef struct orv_fs_client_sam_attrs_s {
    orv_sm_attr_set_t set;
    orv_sm_attr_obj_common_v1_t common;
} orv_fs_client_sam_attrs_t;

/* A write's glue state, in its I/O list's glue area. */
typedef struct orv_fs_client_sam_write_state_s {
    orv_fs_client_sam_glue_done_t done;
    void *arg1, *arg2;
    orv_fs_client_sam_call_t call;
    orv_uint32_t piggyback;   /* the list carries a capacity change (the write engine sets it) */
    orv_uint32_t local_flags; /* the orvnode's pending changes this write carries */
    orv_uint32_t release_flags;
    orv_uint32_t req_flags;   /* storage-write flags: 64 from the sync engine */
    orv_uint32_t extended;    /* this write raised the capability's written end */
    orv_uint64_t prior_end, raised_to; /* that end before the write raised it, and to what */
    orv_sam_write_args_t req;
    orv_sam_write_res_t results;
    orv_fs_client_sam_attrs_t *attrs; /* the piggybacked changes, or null */
    orv_uint64_t sent_length, stored_at_send; /* the length carried, the stored one then */
    orv_timespec_t sent_mtime, sent_ctime;
} orv_fs_client_sam_write_state_t;
static_assert(sizeof(orv_fs_client_sam_write_state_t) <= ORV_FS_CLIENT_IOLIST_GLUE_SIZE);

/* The write state of list (its glue area). */
inline orv_fs_client_sam_write_state_t *orv_fs_client_sam_write_state(orv_fs_client_llapi_io_list_t *list)
{
    return reinterpret_cast<orv_fs_client_sam_write_state_t *>(list->u.bytes);
}

/* Writes the list's pages; before the call the list holds its orvnode,
 * range, items, credentials, interruption context, the storage-write flags
 * (in its write state's req_flags) and, for a capacity change, the
 * piggyback mark. 55 with done (it runs once), else the final status. */
orv_status_t orv_fs_client_sam_write(orv_fs_client_llapi_io_list_t *list, orv_fs_client_sam_glue_done_t done,
                                     void *arg1, void *arg2);
orv_status_t orv_fs_client_sam_write_engine(orv_status_t status, orv_fs_client_llapi_io_list_t *list,
                                            void *hint);
void orv_fs_client_sam_write_engine_closure(void *list, orv_uint64_t unused, void *res_p, orv_status_t status);

/* ---- getattr ---- */

typedef struct orv_fs_client_sam_getattr_state_s {
    orv_fs_client_sam_glue_done_t done;
    void *arg1, *arg2;
    orv_fs_client_cache_orvnode_t *node;
    orv_sec_ucreds_t *ucreds;
    orv_eintr_t eintr;
    orv_timespec_t created;
    orv_uint32_t sam_flags; /* storage-read flags (64) */
    orv_fs_client_sam_call_t call;
    orv_sam_getattr_args_t req;
    orv_sam_getattr_res_t res;
    /* The caller's slot for the orvnode's callback stamps (or null). */
    orv_fs_client_sam_cb_stamps_t *stamps;
} orv_fs_client_sam_getattr_state_t;

/* Reads the file's attributes from its component objects into res (the
 * caller has filled node, ucreds, eintr, created, sam_flags and req's
 * attribute spec). 55 with done, else the final status. */
orv_status_t orv_fs_client_sam_getattr(orv_fs_client_sam_getattr_state_t *state, orv_fs_client_sam_glue_done_t done,
                                       void *arg1, void *arg2);
orv_status_t orv_fs_client_sam_getattr_engine(orv_status_t status, orv_fs_client_sam_getattr_state_t *state,
                                              void *hint);

/* ---- setattr ---- */

typedef struct orv_fs_client_sam_setattr_state_s {
    orv_fs_client_cache_orvnode_t *node;
    orv_sec_ucreds_t *ucreds;
    orv_sec_ucreds_t *writer; /* the file's writer's, referenced while the setattr runs with them */
    orv_eintr_t eintr;
    orv_timespec_t created;
    orv_fs_client_sam_setattr_done_t done;
    void *arg1, *arg2;
    orv_fs_client_sam_call_t call;
    orv_uint32_t given_cap; /* the caller's capability: no fetch, no release, no retry */
    orv_uint32_t local_flags;
    orv_uint32_t req_flags;
    orv_sam_setattr_args_t req;
    orv_sam_setattr_res_t res;
    orv_fs_client_sam_attrs_t attrs;
    orv_uint64_t sent_length, sent_capacity;
    orv_uint64_t stored_at_send; /* the stored length when the length was taken */
    orv_timespec_t sent_mtime, sent_ctime;
} orv_fs_client_sam_setattr_state_t;

/* Writes the orvnode's pending changes (length, capacity, times) with cap,
 * or with a capability it fetches when cap is null. The caller has filled
 * node, ucreds, eintr and created. 0 at once when nothing is pending; 55
 * with done; else the final status. */
orv_status_t orv_fs_client_sam_setattr(orv_fs_client_sam_setattr_state_t *state, orv_fs_client_cap_t *cap,
                                       orv_fs_client_sam_setattr_done_t done, void *arg1, void *arg2);
orv_status_t orv_fs_client_sam_setattr_engine(orv_status_t status, orv_fs_client_sam_setattr_state_t *state,
                                              void *hint);

/* ---- what the three engines share ---- */

/* Fills the call's capability arguments from its capability: 0 or 5. */
orv_status_t orv_fs_client_sam_call_cap_args(orv_fs_client_sam_call_t *call);
/* Frees the capability arguments of the last attempt. */
void orv_fs_client_sam_call_cap_args_free(orv_fs_client_sam_call_t *call);
/* Releases the call's capability (when held) with the hints. */
void orv_fs_client_sam_call_release_cap(orv_fs_client_sam_call_t *call, orv_uint32_t hints);
/* Notes the storage call's end; true (and the stall trace msg written)
 * when it took more than 60 seconds. */
void orv_fs_client_sam_call_note_end(orv_fs_client_sam_call_t *call, orv_fs_client_cache_orvnode_t *node,
                                     orv_uint32_t stalled_msg);
/* The failing step's part of the rollback convention: the exception
 * record, the call's mapped status. */
orv_status_t orv_fs_client_sam_call_fail(orv_fs_client_sam_call_t *call, orv_status_t status, const char *file,
                                         int line);

/* A length a storage call carried reached storage: the stored length
 * becomes it, higher or lower, unless a storage write past it landed
 * while the call was out (the stored length moved from stored_at_send to
 * above it), which storage may have taken after the call. Under the
 * attribute lock. */
void orv_fs_client_sam_land_length(orv_fs_client_cache_orvnode_t *node, orv_uint64_t sent_length,
                                   orv_uint64_t stored_at_send);

/* The capability fetch's storage setattr: the fetch state's orvnode,
 * credentials and capability; with done, 55 and done(status, state, null)
 * once, else the final status. */
orv_status_t orv_fs_client_sam_setattr_for_cap_fetch(orv_fs_client_cap_state_t *state,
                                                     orv_fs_client_cap_fetch_done_t done);

/* The steps every glue engine takes alike. resume (null: synchronous) is
 * called as resume(status, arg, null) when a step went asynchronous (55). */
typedef void (*orv_fs_client_sam_resume_t)(orv_status_t status, void *arg, void *unused);
/* FETCH_CAP: the call's capability request with its fetch flags. */
orv_status_t orv_fs_client_sam_call_fetch(orv_fs_client_sam_call_t *call, orv_fs_client_cache_orvnode_t *node,
                                          orv_sec_ucreds_t *ucreds, void *hint, orv_fs_client_sam_resume_t resume,
                                          void *arg);
/* CHECK_SAM's failure: keeps the status and the retry verdict, releases
 * the capability with hints and deprecates the file's capabilities. */
orv_status_t orv_fs_client_sam_call_failed(orv_fs_client_sam_call_t *call, orv_fs_client_cache_orvnode_t *node,
                                           orv_status_t status, orv_eintr_t *eintr, const orv_timespec_t *created,
                                           orv_uint32_t hints, orv_fs_client_sam_resume_t resume, void *arg);
/* DEPRECATE_CAPS_DONE's verdict: 6509 (retry), else the status to fail
 * with (6704 kept, else the attempt's). A refusal on a degraded map
 * (1803) is retried once, with a freshly fetched map, and then fails. */
orv_status_t orv_fs_client_sam_call_verdict(const orv_fs_client_sam_call_t *call);
/* A retry's wait: none after the first attempt, the back-off after later
 * ones. */
orv_status_t orv_fs_client_sam_call_backoff(orv_fs_client_sam_call_t *call, orv_fs_client_sam_resume_t resume,
                                            void *arg);

/* The alternate-dispatch procedures of an engine over state S whose
 * completion fields are installed by install. */
template <typename S, orv_status_t (*Engine)(orv_status_t, S *, void *)>
struct orv_fs_client_sam_glue_alt {
    static void disp(void *state, void *alt)
    {
        orv_fs_client_sam_alt_dispatched(static_cast<orv_fs_client_sam_alt_t *>(alt));
        (void)Engine(ORV_OK, static_cast<S *>(state), nullptr);
    }
    static orv_status_t run(void *state) { return Engine(ORV_OK, static_cast<S *>(state), nullptr); }
};
