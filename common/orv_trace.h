/*
 * Trace buffers and the trace writer. A buffer is known by a 32-bit trace
 * id and is circular (overwrites its oldest bytes when full), collect-first
 * (refuses records with 9300 when full) or a spill buffer (writes itself to
 * a spill file when full, or every record at once when unbuffered).
 * Records leave circular and collect-first buffers by collection into a
 * caller's memory, by one-off spills and by resizing.
 *
 * Invariants:
 * - One process-wide mutex (orv_trace_lock) guards every buffer, the table
 *   of buffers, the module registry, the wishlist and the prego state.
 * - A buffer's oldest byte lies bytes_in_use bytes before bufptr, counted
 *   circularly; buf <= bufptr < endptr.
 * - Side buffers, their bytes in use and the pending side-byte count are
 *   guarded by the side lock (orv_trace_splhigh: in the kernel a spin lock
 *   taken with interrupts off, so nothing under it may sleep), taken
 *   after the trace mutex when both are held.
 * - Trace ids with bit 31 set are handed out automatically, from
 *   0x80000000; 1 is the default trace, 3 the prego trace, 4 is reserved.
 */
#pragma once

#include "common/orv_thread.h"
#include "common/orv_trace_format.h"
#include "common/orv_trace_plat.h"
#include "common/orv_types.h"

/* Trace statuses. */
enum : orv_status_t {
    ORV_E_TRACE_OVERFLOW = 9300,
    ORV_E_TRACE_ID_NOT_FOUND = 9301,
    ORV_E_TRACE_COLLECT_INTERRUPTED = 9304,
    ORV_E_TRACE_ID_IN_USE = 9305,
    ORV_E_TRACE_MODULE_NOT_REGISTERED = 9306,
    ORV_E_TRACE_MODULE_REGISTERED = 9307,
};

#define ORV_TRACE_ID_DEFAULT 1u
#define ORV_TRACE_ID_PREGO 3u
#define ORV_TRACE_ID_HEARTBEAT 4u
#define ORV_TRACE_ID_AUTO_FIRST 0x80000000u

#define ORV_TRACE_SIDE_BUF_MAX 8192u
#define ORV_TRACE_HT_BUCKETS 32
#define ORV_TRACE_NAME_MAX 1024
#define ORV_TRACE_UNBUFFERED_SIZE 16u
/* Size of a buffer made by modify when the parameters give none. */
#define ORV_TRACE_MODIFY_DEFAULT_SIZE 102400u

/* Collect flags. */
enum : orv_uint32_t {
    ORV_TRACE_COLLECT_WAIT = 0x1,     /* wait until three quarters full */
    ORV_TRACE_COLLECT_FIRST = 0x2,    /* first call of a collection */
    ORV_TRACE_COLLECT_USER = 0x4,     /* destination in the calling process (kernel build) */
    ORV_TRACE_COLLECT_OVERFLOW = 0x8, /* mark overflow with dump headers */
};

typedef struct orv_trace_params_s {
    orv_uint32_t size_in_bytes;
    orv_bool_t spill_when_full;
    orv_bool_t wrap_when_full;
    char *filename;
    char *filename_archive;
    orv_bool_t append_to_file;
    orv_uint32_t trace_id;
    orv_uint32_t side_buf_size;
    orv_bool_t spill_non_buf;
    orv_bool_t spill_write_sync;
    orv_uint64_t spill_max_size;
} orv_trace_params_t;

typedef struct orv_trace_buf_s orv_trace_buf_t;

typedef struct orv_trace_side_buf_s {
    char *side_buf;
    orv_uint32_t side_buf_size;
    orv_uint32_t side_buf_bytes_in_use;
    orv_trace_buf_t *buf;
    struct orv_trace_side_buf_s *next;
} orv_trace_side_buf_t;

struct orv_trace_buf_s {
    orv_trace_params_t params;
    orv_uint8_t *buf;
    orv_uint8_t *bufptr;
    orv_uint8_t *endptr;
    orv_uint32_t bytes_in_use;
    orv_bool_t overflow_condition;
    orv_bool_t stop_collection;
    orv_uint32_t waiters;
    orv_bool_t kick_waiters;
    orv_cond_t cond_data;
    orv_trace_file_t *file_handle;
    orv_bool_t spill_in_progress;
    orv_cond_t cond_done;
    orv_bool_t first_spill;
    orv_uint32_t collect_seqno;
    orv_uint32_t use_count;
    orv_trace_side_buf_t side_buf;
    orv_uint64_t spill_file_size;
    orv_trace_buf_t *next;
};

typedef enum orv_trace_callback_type_e {
    ORV_TRACE_COLLECT = 0,
    ORV_TRACE_SHUTDOWN = 1,
    ORV_TRACE_STOP = 2,
} orv_trace_callback_type_t;

typedef void (*orv_trace_callback_fn_t)(orv_trace_callback_type_t type, orv_uint32_t trace_id);

typedef struct orv_trace_callback_list_s {
    orv_trace_callback_fn_t callback_fn;
    struct orv_trace_callback_list_s *next;
} orv_trace_callback_list_t;

/* ---- buffers (each takes the trace mutex; 2 when the module is not started) ---- */

/* Creates a buffer and writes its id into params and *id. 7 for a bad
 * parameter (bit 31 in the id, size 0, side buffer above 8192, spill mode
 * without file), 5, 9305 when the id exists, or the spill file's status.
 * A side-buffer size of 0 becomes 8192 in params. */
orv_status_t _orv_trace_create(orv_trace_params_t *params, orv_uint32_t *id, const char *file, int line);
/* Changes the buffer of params' id in place when its size and mode stay,
 * else replaces it (its contents are lost); creates it when missing. */
orv_status_t _orv_trace_modify(orv_trace_params_t *params, orv_uint32_t *id, const char *file, int line);
orv_status_t _orv_trace_destroy(orv_uint32_t id, const char *file, int line);
/* Shutdown-list form of destroy; failures are logged. */
void orv_trace_destroy_auto(void *id_p);
/* The name pointers in *params stay the buffer's own. */
orv_status_t _orv_trace_get_params(orv_uint32_t id, orv_trace_params_t *params, const char *file, int line);
/* An array of every id (main pool, count x 4 bytes, the caller frees it). */
orv_status_t _orv_trace_list_ids(orv_uint32_t *count, orv_uint32_t **ids, const char *file, int line);
/* Empties the buffer and its side buffer; the overflow flag stays. */
orv_status_t _orv_trace_clear(orv_uint32_t id, const char *file, int line);
/* Collects what the buffer holds into data (when data_size is not 0; a
 * spill buffer is spilled instead) and gives the buffer new_size bytes. */
orv_status_t _orv_trace_resize(orv_uint32_t id, orv_uint32_t new_size, void *data, orv_uint32_t data_size,
                               orv_bool_t ubuf, orv_uint32_t *bytes_returned, orv_uint32_t *seqno,
                               orv_status_t *collect_status, const char *file, int line);

#define orv_trace_create(params, id) _orv_trace_create((params), (id), ORV_FILE_LINE)
#define orv_trace_modify(params, id) _orv_trace_modify((params), (id), ORV_FILE_LINE)
#define orv_trace_destroy(id) _orv_trace_destroy((id), ORV_FILE_LINE)
#define orv_trace_get_params(id, params) _orv_trace_get_params((id), (params), ORV_FILE_LINE)
#define orv_trace_list_ids(count, ids) _orv_trace_list_ids((count), (ids), ORV_FILE_LINE)
#define orv_trace_clear(id) _orv_trace_clear((id), ORV_FILE_LINE)
#define orv_trace_resize(id, size, data, data_size, ubuf, ret, seqno, cst) \
    _orv_trace_resize((id), (size), (data), (data_size), (ubuf), (ret), (seqno), (cst), ORV_FILE_LINE)

/* ---- inserting (records of at least 24 bytes) ---- */

/* Stamps the header (time, the caller's context id) and inserts. */
orv_status_t _orv_trace_insert(orv_uint32_t id, void *rec, orv_uint32_t len, const char *file, int line);
/* The same; the caller holds the trace mutex. */
orv_status_t orv_trace_insert_with_lock(orv_uint32_t id, void *rec, orv_uint32_t len);
/* Inserts as given, without stamping; the caller holds the trace mutex. */
orv_status_t orv_trace_insert_with_lock_no_hdr(orv_uint32_t id, const void *rec, orv_uint32_t len);
/* Stamps the time and stores ctxid, for records written on behalf of
 * other work. */
void orv_trace_header_prefill(orv_trace_rec_header_t *hdr, orv_uint32_t rec_size, orv_thread_ctxid_t ctxid);
/* Inserts a prefilled record under the mutex; results are dropped, and
 * nothing happens before the module is started. */
void orv_trace_insert_header_prefilled(orv_uint32_t id, const void *rec, orv_uint32_t len);

/* A scatter-gather element (the layout of the library's scatter-gather
 * entry); the first one holds the record header. */
typedef struct orv_trace_sg_entry_s {
    void *buffer;
    size_t chunk_size;
    struct orv_trace_sg_entry_s *next;
} orv_trace_sg_entry_t;
orv_status_t _orv_trace_sg_insert(orv_uint32_t id, orv_trace_sg_entry_t *sg, const char *file, int line);
/* Appends to the side buffer of id without the trace mutex: 9300 when it
 * lacks room, 9301 when no such buffer exists. */
orv_status_t _orv_trace_insert_side(orv_uint32_t id, void *rec, orv_uint32_t len, orv_uint32_t flags,
                                    const char *file, int line);

#define orv_trace_insert(id, rec, len) _orv_trace_insert((id), (rec), (len), ORV_FILE_LINE)
#define orv_trace_sg_insert(id, sg) _orv_trace_sg_insert((id), (sg), ORV_FILE_LINE)
#define orv_trace_insert_side(id, rec, len, flags) _orv_trace_insert_side((id), (rec), (len), (flags), ORV_FILE_LINE)

/* ---- collecting ---- */

/* Copies dump headers and the oldest bytes into dest (see the collect
 * flags); 9300 when records were lost since the last collection, 9304
 * when the collection was cancelled, 7 for a spill buffer or a bad flag. */
orv_status_t _orv_trace_collect(orv_uint32_t id, void *dest, orv_uint32_t length, orv_uint32_t flags,
                                orv_uint32_t *bytes_returned, orv_uint32_t *seqno, const char *file, int line);
/* The same with the mutex held by the caller, who does not ask to wait. */
orv_status_t _orv_trace_collect_no_lock(orv_uint32_t id, void *dest, orv_uint32_t length, orv_uint32_t flags,
                                        orv_uint32_t *bytes_returned, orv_uint32_t *seqno, const char *file,
                                        int line);
/* Wakes waiting collectors and makes the next collection end with 9304. */
orv_status_t _orv_trace_cancel_collect(orv_uint32_t id, const char *file, int line);

#define orv_trace_collect(id, dest, len, flags, ret, seqno) \
    _orv_trace_collect((id), (dest), (len), (flags), (ret), (seqno), ORV_FILE_LINE)
#define orv_trace_collect_no_lock(id, dest, len, flags, ret, seqno) \
    _orv_trace_collect_no_lock((id), (dest), (len), (flags), (ret), (seqno), ORV_FILE_LINE)
#define orv_trace_cancel_collect(id) _orv_trace_cancel_collect((id), ORV_FILE_LINE)

/* ---- spilling ---- */

/* Empties the side buffer into the spill buffer and spills it; 7 when it
 * is no spill buffer. */
orv_status_t _orv_trace_flush(orv_uint32_t id, const char *file, int line);
/* Flushes every buffered spill buffer; failures are logged. */
void _orv_trace_flush_all(const char *file, int line);
/* As above, returning the first failure (a 96 in prego mode is ignored). */
orv_status_t _orv_trace_flush_all_checked(const char *file, int line);
/* Shutdown-list step: flushes the buffer whose id arg holds. */
void _orv_trace_flush_on_shutdown(void *id_p);

#define orv_trace_flush(id) _orv_trace_flush((id), ORV_FILE_LINE)
#define orv_trace_flush_all() _orv_trace_flush_all(ORV_FILE_LINE)
#define orv_trace_flush_all_checked() _orv_trace_flush_all_checked(ORV_FILE_LINE)

/* ---- helpers ---- */

/* A dump header carrying buf's overflow flag (flags 1 for a null buf):
 * into dest when dest_len is not 0 (22 when too short), else into a new
 * block of the main pool returned through *hdr (7 for a null hdr, 90 when
 * it cannot be had). *size (when given) gets the header's size. */
orv_status_t orv_trace_dump_header_put(orv_trace_buf_t *buf, void *dest, orv_uint32_t dest_len, orv_bool_t ubuf,
                                       orv_uint32_t *size, orv_trace_dump_header_t **hdr);
/* The size of a dump header with the current version string. */
orv_uint32_t orv_trace_dump_header_size(void);

void orv_trace_lock(void);
void orv_trace_unlock(void);
/* ---- the steps the two builds take differently (the platform layers) ---- */

/* The side lock; splhigh returns what splx needs to restore (the saved
 * interrupt state in the kernel). */
typedef unsigned long orv_trace_spl_t;
orv_trace_spl_t orv_trace_splhigh(void);
void orv_trace_splx(orv_trace_spl_t saved);
/* The side-data thread's sleep: returns once side bytes are pending or the
 * thread is asked to stop. Called without the trace mutex. */
void orv_trace_wait_for_side_data(void);
/* Wakes the side-data thread (after side data was inserted, and to stop). */
void orv_trace_wakeup_side_data_insertion_thread(void);
/* Set up and tear down what the sleep uses; the thread sets it up as it
 * starts. */
orv_status_t orv_trace_init_side_data_wait(void);
void orv_trace_shutdown_side_data_wait(void);

/* ---- steps both builds share ---- */

/* Copies collected bytes into the collector's destination, through the
 * user copy when to_user is set; a failed user copy is logged ("trace:
 * unable to copyout") and gives 16. */
orv_status_t orv_trace_copyout(const void *source, void *destination, orv_uint32_t length, orv_bool_t to_user);
/* Waits (trace mutex held) while another spill of buf runs, then spills. */
orv_status_t orv_trace_spill_with_wait(orv_trace_buf_t *buf);
/* Empties buf and its side buffer under the side lock; the pending side
 * byte count drops by the side bytes, never below 0. Returns 0. */
orv_status_t orv_trace_clear_internal(orv_trace_buf_t *buf);
/* The buffer of id or null; the caller holds the mutex. */
orv_trace_buf_t *orv_trace_ht_find(orv_uint32_t id, orv_bool_t lock_free);
int orv_trace_uint32_to_int(orv_uint32_t value);


/* ---- start, stop and administration ---- */

/* The common library's start of the writer: the first start, while the
 * facility does not run, clears the writer's state and sets the automatic
 * ids back to 0x80000000; later ones only count. orv_trace_common_shutdown
 * is its teardown, for the common shutdown list. */
orv_status_t orv_trace_common_init(void);
void orv_trace_common_shutdown(void);

/* The layer pattern: the first start runs the real start (side-data
 * thread, default trace, command-line trace, the "sync_call" and "comint"
 * module records), the last stop runs the module's shutdown steps. */
orv_status_t orv_trace_init(void);
void orv_trace_shutdown(void);
orv_bool_t orv_trace_check_initted(void);
/* orv_trace_shutdown, for shutdown lists. */
void orv_trace_shutdown_auto(void *ignored);
/* The same without the module lock (for callers that may not sleep long). */
orv_bool_t orv_trace_is_initted(void);

/* Brings trace 1 back to circular mode with the default size and sets. */
orv_status_t _orv_trace_start_default_trace(void);
/* Raises the default size, growing trace 1 in place, keeping its bytes. */
void orv_trace_default_buffer_size_grow(orv_uint64_t new_size);
/* Back to defaults: flushes spill buffers, detaches every module (but
 * "mc_heartbeat" on trace 4), destroys every buffer but trace 4 and starts
 * the default trace again. The first failure is returned. */
orv_status_t orv_trace_reset(void);
/* Starts prego tracing into a new file under dir, or stops it (reset) for
 * an empty dir. For callers that own the process's configuration. */
orv_status_t orv_trace_prego(const char *dir, const char *prefix, orv_uint32_t prego_set);
/* The same for requests from outside the process: only a privileged
 * requester may name a directory (98 otherwise). */
orv_status_t orv_trace_prego_request(const char *dir, const char *prefix, orv_uint32_t prego_set,
                                     orv_bool_t privileged);
/* Writes circular buffer id to "<dir>/debug_trace_spill.<tag>.<time>.tr";
 * 7 for a spill buffer or a tag with "/" or "..". */
orv_status_t _orv_trace_debug_spill(orv_uint32_t id, const char *tag, const char *file, int line);
#define orv_trace_debug_spill(id, tag) _orv_trace_debug_spill((id), (tag), ORV_FILE_LINE)
/* Prego limits; 0 gives the default of each. */
void _orv_trace_set_spill_file_limits(orv_uint64_t max_spill_file_size, orv_uint64_t min_partition_free);
/* Only the first text counts; an identical later one is accepted. */
void _orv_trace_set_version_string(const char *text);
const char *orv_trace_get_version_string(void);

/* The shutdown spill file of id: the configured name, a dot and id in
 * three digits; 7 for an id above 999. */
orv_status_t orv_trace_shutdown_spill_name(orv_uint32_t id, char *out, size_t out_size);

/* The client handle (one per process): a prepared dump header (flags 1)
 * and the buffer of tmc's trace id; 5. */
struct orv_trace_module_control_s;
orv_status_t _orv_trace_create_client_handle(struct orv_trace_module_control_s *tmc);
void _orv_trace_destroy_client_handle(void);

void orv_trace_register_callback(orv_trace_callback_fn_t fn);
void orv_trace_execute_callback(orv_trace_callback_type_t type, orv_uint32_t id);

/* ---- settings (from the options; read at start) ---- */

extern orv_uint32_t orv_trace_default_buffer_size;
extern orv_bool_t orv_trace_default_disable;
extern char orv_trace_spill_on_shutdown[ORV_TRACE_NAME_MAX];
extern char orv_trace_debug_spill_dir[ORV_TRACE_NAME_MAX];
