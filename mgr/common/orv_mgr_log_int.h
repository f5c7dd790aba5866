/*
 * What the manager-log sources share: the module's lock, handle list and
 * freelists, the request record of write, remove and user-data write, and
 * the rule applied to every kernel-log answer.
 */
#pragma once

#include "common/orv_thread.h"
#include "mgr/common/orv_mgr_log.h"

typedef struct orv_freelist_s orv_freelist_t;

extern orv_mutex_t orv_mgr_log_lock;
extern orv_mgr_log_hndl_t *orv_mgr_log_hndl_list;
extern orv_freelist_t *orv_mgr_log_hndl_freelist;
extern orv_freelist_t *orv_mgr_log_req_freelist;
extern orv_freelist_t *orv_mgr_log_check_freelist;

/* One record operation in flight (write, replace, remove, user-data write). */
typedef struct orv_mgr_log_req_s {
    orv_uint32_t state;
    orv_mgr_log_hndl_t *hndl;
    void *arg1;
    void *arg2;
    union {
        orv_mgr_log_write_done_t write;
        orv_mgr_log_status_done_t status;
        orv_mgr_log_replace_done_t replace;
    } done;
    orv_mgr_log_write_result_t *write_result;
    orv_status_t *status_out;
    orv_kern_log_record_id_t record_id;
    orv_mgr_log_rec_hdr_t hdr;
    orv_uint32_t value;
    orv_bool_t owned;
} orv_mgr_log_req_t;

/* Zeroed; null when none can be had. */
orv_mgr_log_req_t *orv_mgr_log_req_get(void);
void orv_mgr_log_req_put(orv_mgr_log_req_t *req);

/* A 13014 answer on a handle of a unit with a backup starts the
 * backup-disable report, once per handle; the status stays. */
orv_status_t orv_mgr_log_note_status(orv_mgr_log_hndl_t *hndl, orv_status_t status);

/* The handle list (under orv_mgr_log_lock). */
void orv_mgr_log_hndl_link(orv_mgr_log_hndl_t *hndl);
void orv_mgr_log_hndl_unlink(orv_mgr_log_hndl_t *hndl);
/* Closes the stream (when open_stream) and the file, unlinks and frees;
 * quiet: failures only logged at debug priority (a failed open). */
void orv_mgr_log_hndl_teardown(orv_mgr_log_hndl_t *hndl, orv_bool_t stream_open, orv_bool_t quiet);
/* The 4096-byte path buffer from the main pool (null on failure). */
char *orv_mgr_log_path_alloc(void);
void orv_mgr_log_path_free(char *path);
/* The records of a log's stream: the count given and the header record,
 * at most 0xffffffff (the largest count has no successor to wrap to). */
orv_uint32_t orv_mgr_log_stream_records(orv_uint64_t record_count);
/* Milliseconds passed since start, whole seconds, by the timeout clock. */
orv_uint32_t orv_mgr_log_secs_since(const orv_timespec_t *start);

/* The "mgr_log" printf trace (catalogue 28; message numbers of the
 * catalogue: 1 create, 2 create done, 3 delete, 4 delete done, 5 open,
 * 6 open done, 7 close, 8 close done). */
#include "common/orv_trace_format.h"
#include "common/orv_trace_module.h"
#include "common/orv_trace_records.h"
extern orv_trace_module_control_t orv_mgr_log_trace_ctrl;
#define ORV_MGR_LOG_TRACE(msg, fmt, ...)                                                                            \
    orv_trace_printf_point(&orv_mgr_log_trace_ctrl, 0x1, (28u << 16) | (msg), orv_trace_printf_format fmt,         \
                           __VA_ARGS__)
#define ORV_MGR_LOG_TRACE_NAME(msg, name, id) \
    ORV_MGR_LOG_TRACE(msg, (ORV_TRACE_ARG_STRING, ORV_TRACE_ARG_MGR_ID), (name), (orv_uint64_t)(id))
#define ORV_MGR_LOG_TRACE_RC(msg, rc) ORV_MGR_LOG_TRACE(msg, (ORV_TRACE_ARG_UINT32), (orv_uint32_t)(rc))
