/*
 * How the storage access glue's four operations (read, write, getattr,
 * setattr) run their engines. In the module an engine never runs on its
 * caller's stack: the entry queues it on the socket layer's alternate
 * dispatch threads, and a synchronous caller sleeps on a wait record until
 * the operation's closure has stored the outcome there. The user-space
 * build has no dispatch and no wait records: the entry runs the engine at
 * once in the caller's thread.
 *
 * A wait record lives from the entry to the end of the caller's wait
 * (synchronous) or to the dispatch (asynchronous).
 */
#pragma once

#include "common/orv_shutdown.h"
#include "common/orv_thread.h"
#include "common/orv_types.h"
#include "net/orv_sock_types.h"

typedef struct orv_freelist_s orv_freelist_t;

enum : orv_uint32_t {
    ORV_FS_CLIENT_SAM_ALT_FREELIST_START = 32,
    ORV_FS_CLIENT_SAM_ALT_FREELIST_MAX = 64,
};

typedef struct orv_fs_client_sam_alt_s {
    orv_sock_alt_dispatch_data_t disp; /* the queue element; the record's own */
    orv_mutex_t mutex;                 /* "&alt->mutex" */
    orv_cond_t cond;                   /* "&alt->cond" */
    orv_uint32_t done;
    orv_status_t status;
    orv_uint32_t async;
    /* Set by the closure once it touches the record no more: its mutex
     * unlock may still read the mutex after the woken caller has seen
     * done, so the caller gives the record back only after this. */
    orv_uint32_t released;
} orv_fs_client_sam_alt_t;

/* One glue operation as the entry hands it over. */
typedef struct orv_fs_client_sam_alt_op_s {
    /* Synchronous calls: makes the operation's closure the state's
     * completion, with alt as its first word and the state as its second. */
    void (*install_closure)(void *state, orv_fs_client_sam_alt_t *alt);
    /* Queued as engine_alt_disp(state, alt); begins with
     * orv_fs_client_sam_alt_dispatched(alt). */
    orv_sock_alt_disp_fun_t engine_alt_disp;
    /* The engine from its start with status 0, in the caller's thread
     * (user-space build): its return is the final status when the state
     * has no completion. */
    orv_status_t (*engine_run)(void *state);
} orv_fs_client_sam_alt_op_t;

extern orv_freelist_t *orv_fs_client_sam_alt_freelist;
orv_status_t orv_fs_client_sam_alt_freelist_init_proc(void *item, void *rock);
void orv_fs_client_sam_alt_freelist_clean_proc(void *item, void *rock);

/* Runs op's engine for state: 55 when async (the state's completion then
 * runs once), else the final status; 5 when no wait record can be had
 * (nothing ran). The state is filled and its state number set first. */
orv_status_t orv_fs_client_sam_alt_call(const orv_fs_client_sam_alt_op_t *op, void *state, orv_bool_t async);
/* The start of every engine_alt_disp: an asynchronous record goes back to
 * the freelist at once (nobody waits on it). */
void orv_fs_client_sam_alt_dispatched(orv_fs_client_sam_alt_t *alt);
/* A synchronous closure's end: under the mutex sets done, keeps status and
 * wakes the caller; then marks the record released. */
void orv_fs_client_sam_alt_signal(orv_fs_client_sam_alt_t *alt, orv_status_t status);
/* Blocks until alt's done flag is set and its closure has let the record
 * go; its status. */
orv_status_t orv_fs_client_sam_alt_wait(orv_fs_client_sam_alt_t *alt);

/* The glue module's part: the wait-record freelist (module build) with its
 * statistics ("fs_client_sam" / "orv_fs_client_sam_alt_freelist"), on sl. */
orv_status_t orv_fs_client_sam_alt_init(orv_shutdown_list_t *sl);
