/*
 * State of the trace writer shared by its source files: the table of
 * buffers, the side-buffer list, prego mode, the module registry, the
 * wishlist and the command-line trace. Everything here is guarded by the
 * trace mutex unless its comment says otherwise.
 */
#pragma once

#include <atomic>

#include "common/orv_trace.h"
#include "common/orv_trace_module.h"
#include "common/orv_trace_opts.h"

extern orv_mutex_t orv_trace_mutex;
/* The module is started (its use count is above 0); read without lock. */
extern std::atomic<orv_bool_t> orv_trace_initted;

extern orv_trace_buf_t *orv_trace_ht[ORV_TRACE_HT_BUCKETS];
extern orv_uint32_t orv_trace_ht_count;
extern orv_uint32_t orv_trace_next_auto_id;

/* Guarded by the side guard. */
extern orv_trace_side_buf_t *orv_trace_side_buf_list;
extern std::atomic<orv_int32_t> orv_trace_pending_side_buf_bytes;
extern orv_uint32_t orv_trace_side_buf_insertion_errors;

extern orv_bool_t orv_trace_prego_mode;
extern orv_uint64_t orv_trace_prego_max_spill_file_size;
extern orv_uint64_t orv_trace_prego_min_partition_free;
#define ORV_TRACE_PREGO_MAX_SPILL_FILE_SIZE_DEFAULT 8588886016ull
#define ORV_TRACE_PREGO_MIN_PARTITION_FREE_DEFAULT 11811160064ull

extern orv_trace_module_control_t *orv_trace_module_registry;
extern orv_trace_wishlist_t *orv_trace_wishlist;
extern orv_trace_cmd_opts_t orv_trace_cmd_opts;
extern orv_trace_callback_list_t *orv_trace_callback_list;

/* Buffers, with the mutex held. */
orv_status_t orv_trace_create_locked(orv_trace_params_t *params, orv_uint32_t *id, orv_bool_t take_lock);
orv_status_t orv_trace_modify_locked(orv_trace_params_t *params, orv_uint32_t *id);
/* flags bit 0: also take it out of the table. */
orv_status_t orv_trace_destroy_locked(orv_trace_buf_t *buf, orv_uint32_t flags);
orv_status_t orv_trace_flush_locked(orv_trace_buf_t *buf);
/* Writes a circular buffer, oldest first, after a dump header into name. */
orv_status_t orv_trace_spill_oneoff(orv_trace_buf_t *buf, const char *name);
void orv_trace_empty_side_buf(orv_trace_buf_t *buf);
/* Copies the buffered bytes, oldest first, into dest (at most len). */
orv_uint32_t orv_trace_copy_oldest(const orv_trace_buf_t *buf, orv_uint8_t *dest, orv_uint32_t len);

/* Registry and wishlist, with the mutex held. */
orv_status_t orv_trace_set_filter_locked(orv_uint32_t id, const orv_trace_module_filter_t *filter);
void orv_trace_disable_locked(orv_uint32_t id);
void orv_trace_wishlist_destroy(void);
/* Disables tmc and attaches it to trace 1 with the command-line default sets. */
void orv_trace_module_detach(orv_trace_module_control_t *tmc);
void orv_trace_module_set_enabled(orv_trace_module_control_t *tmc, orv_bool_t enabled);
void orv_trace_module_set_attach(orv_trace_module_control_t *tmc, orv_uint32_t id, const orv_trace_set_t *sets);

/* The 40-byte header of comint and sched records (module 0). */
void orv_trace_rt_header(orv_comint_tracerec_hdr_t *h, orv_uint32_t type, orv_uint32_t kind, orv_uint32_t event_code,
                         int line);

/* Set to stop the side-data thread (then woken); its sleep tests it. */
extern std::atomic<orv_bool_t> orv_trace_side_thread_stop;

/* The side-data thread's round and test; mutex held. */
bool orv_trace_side_data_move_one(orv_uint8_t *staging);
orv_bool_t orv_trace_side_bufs_empty(void);
void orv_trace_version_string_reset(void);
