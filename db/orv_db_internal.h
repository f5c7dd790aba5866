/*
 * The wrapper's own records and module state: the environment record (one
 * per open home, reachable through DB_ENV's app_private), the database
 * record (one per open handle, through DB's app_private), the freelists,
 * locks and global-clean state, and the trace helpers every operation
 * uses.
 *
 * Invariants: orv_db_env_lock guards orv_db_env_data_list, every refcnt
 * and the global-clean running and queued flags; a record on the list has
 * refcnt > 0 and its env's app_private points at it.
 */
#pragma once

#include "common/orv_fileio.h"
#include "common/orv_opstat.h"
#include "common/orv_thread.h"
#include "common/orv_timeout.h"
#include "common/orv_trace_format.h"
#include "common/orv_trace_module.h"
#include "common/orv_trace_records.h"
#include "db/orv_db.h"

#define ORV_DB_MEM_HDR 40u
#define ORV_DB_MEM_SMALL 512u
#define ORV_DB_MEM_LARGE 10240u
#define ORV_DB_DEFAULT_CACHE_BYTES 262144u
#define ORV_DB_MIN_TXNS 20u
#define ORV_DB_LOCK_FILE "orv_db_env_lock.dat"

typedef struct orv_db_env_stats_s {
    orv_opstat_t dbe_create, dbe_remove, dbe_open, dbe_close, dbe_txn_begin, dbe_txn_commit, dbe_txn_abort,
        dbe_txn_checkpoint, dbe_txn_prepare, dbe_log_archive, dbe_log_clean, dbe_check_deadlock;
} orv_db_env_stats_t;

typedef struct orv_db_env_data_s {
    DB_ENV *env;
    char *name;
    orv_int32_t refcnt;
    orv_uint64_t page_size;
    struct orv_db_env_data_s *gl_prev, *gl_next;
    orv_fileio_handle_t *lock_file;
    orv_uint64_t dir_dev, dir_ino; /* the directory, whatever its name */
    orv_uint32_t no_locking;
    orv_thread_group_t thread_group;
    orv_mutex_t th_lock;
    orv_cond_t th_cond;
    orv_uint32_t deadlock_always;
    orv_timeout_t deadlock_tm;
    orv_timespec_t deadlock_interval, deadlock_ck_min_interval;
    orv_timespec_t ckpt_interval, ckpt_min_interval;
    orv_timeout_t ckpt_tm;
    orv_timespec_t clean_interval, clean_min_interval;
    orv_timeout_t clean_tm;
    orv_mutex_t checkpoint_lock;
    orv_db_env_stats_t stats;
} orv_db_env_data_t;

typedef struct orv_db_db_stats_s {
    orv_opstat_t put, txn_put, get, del, txn_del, get_type, sync, cursor_new, cursor_close, cursor_del, cursor_dup,
        cursor_get, cursor_put, cursor_join;
} orv_db_db_stats_t;

typedef struct orv_db_db_data_s {
    char *name;
    orv_uint32_t no_locking;
    orv_db_db_stats_t stats;
    void *next; /* freelist link */
} orv_db_db_data_t;

/* ---- module state ---------------------------------------------------------------------- */

extern orv_freelist_t *orv_db_env_data_freelist;
extern orv_freelist_t *orv_db_db_data_freelist;
extern orv_freelist_t *orv_db_mem_small_freelist;
extern orv_freelist_t *orv_db_mem_large_freelist;
extern orv_mutex_t orv_db_env_lock;
extern orv_mutex_t orv_db_env_stat_lock;
extern orv_cond_t orv_db_env_global_clean_tmh_cond;
extern orv_db_env_data_t *orv_db_env_data_list;
extern orv_bool_t orv_db_env_global_clean;
extern orv_bool_t orv_db_env_global_clean_running;
extern orv_bool_t orv_db_env_global_clean_queued;
extern orv_timeout_t orv_db_env_global_clean_tm;
extern orv_trace_module_control_t orv_db_trace_ctrl;
extern orv_trace_module_control_t orv_db_pr_trace_ctrl;

/* The global-clean timeout handler (arg1: the record to clean next, or
 * none) and its stop at module shutdown. */
void orv_db_env_global_clean_tmh(orv_timeout_t *tm, void *env_record, void *unused);
void orv_db_env_global_clean_stop(void *ignored);
void orv_db_env_service_thread(void *env);

/* The record behind a handle (null when app_private does not point back). */
orv_db_env_data_t *orv_db_env_data_of(const DB_ENV *env);
orv_db_db_data_t *orv_db_db_data_of(const DB *db);

/* The cache split handed to set_cachesize (5 when the gigabytes do not
 * fit in 32 bits, 7 for a negative count) and the transaction count
 * handed to set_tx_max. */
orv_status_t orv_db_env_cache_split(const orv_db_env_sizing_t *sizing, orv_uint32_t *gbytes, orv_uint32_t *bytes,
                                    int *ncache);
orv_uint32_t orv_db_env_max_txns(const orv_db_env_sizing_t *sizing);

/* Collectors registered with the debug-data service (wire buffer out). */
orv_status_t orv_db_bdb_stat_collect(void *db, void *otw);
orv_status_t orv_db_env_stat_collect(void *env, void *otw);
/* Collects, reads back and prints a handle's statistics at close. */
void orv_db_bdb_stat_dump(DB *db, const char *prefix);
void orv_db_env_stat_dump(DB_ENV *env, const char *prefix);

/* The fsync the wrapper's fsync function retries (a seam for tests). */
extern int (*orv_db_fsync_sys)(int fd);

/* ---- trace ---------------------------------------------------------------------------------- */

enum : orv_uint32_t {
    ORV_DB_TR_ENVOPEN = 1,
    ORV_DB_TR_OPEN = 2,
    ORV_DB_TR_CREATE = 3,
    ORV_DB_TR_CURS_NEW = 4,
    ORV_DB_TR_CURS_DEL = 5,
    ORV_DB_TR_CURS_GET = 6,
    ORV_DB_TR_CURS_PUT = 7,
    ORV_DB_TR_CURS_JOIN = 8,
    ORV_DB_TR_CHECK_DL = 9,
    ORV_DB_TR_PUT = 10,
    ORV_DB_TR_GET = 11,
    ORV_DB_TR_DEL = 12,
    ORV_DB_TR_TXN_BEGIN = 13,
    ORV_DB_TR_TXN_COMMIT = 14,
    ORV_DB_TR_TXN_ABORT = 15,
    ORV_DB_TR_CURS_CLOSE = 16,
    ORV_DB_TR_CURS_DUP = 17,
    ORV_DB_TR_ENVCLOSE = 18,
    ORV_DB_TR_CLOSE = 19,
    ORV_DB_TR_REMOVE = 20,
    ORV_DB_TR_STAT = 21,
    ORV_DB_TR_SYNC = 22,
    ORV_DB_TR_TXN_CKPT = 23,
    ORV_DB_TR_ENVRENAME = 24,
};
#define ORV_DB_TRACE_TYPE 20u
#define ORV_DB_TRACE_NAME_LEN 40u
#define ORV_DB_PR_CODE(n) (0x0c0d0000u + (n))

typedef struct orv_db_tracerec_hdr_s {
    orv_trace_rec_header_t hdr;
    orv_uint32_t elapsed_cycles;
    orv_uint32_t pad;
    orv_uint64_t ptr;
} orv_db_tracerec_hdr_t;
typedef struct orv_db_tracerec_s {
    orv_db_tracerec_hdr_t hdr;
    orv_status_t status;
    orv_uint32_t pad;
    orv_uint64_t txn_id;
} orv_db_tracerec_t;
typedef struct orv_db_open_tracerec_s {
    orv_db_tracerec_hdr_t hdr;
    char name[ORV_DB_TRACE_NAME_LEN];
} orv_db_open_tracerec_t;
typedef struct orv_db_rename_tracerec_s {
    orv_db_tracerec_hdr_t hdr;
    char oldname[ORV_DB_TRACE_NAME_LEN];
    char newname[ORV_DB_TRACE_NAME_LEN];
} orv_db_rename_tracerec_t;
static_assert(sizeof(orv_db_tracerec_hdr_t) == 40 && offsetof(orv_db_tracerec_hdr_t, elapsed_cycles) == 24 &&
              offsetof(orv_db_tracerec_hdr_t, ptr) == 32);
static_assert(sizeof(orv_db_tracerec_t) == 56 && offsetof(orv_db_tracerec_t, status) == 40 &&
              offsetof(orv_db_tracerec_t, txn_id) == 48);
static_assert(sizeof(orv_db_open_tracerec_t) == 80);
static_assert(sizeof(orv_db_rename_tracerec_t) == 120 && offsetof(orv_db_rename_tracerec_t, newname) == 80);

/* The cycle counter at an operation's start, 0 when "db" is not traced. */
orv_uint64_t orv_db_trace_start(void);
void orv_db_trace_rec(orv_uint32_t event, orv_uint64_t start, const void *ptr, orv_status_t status,
                      orv_uint64_t txn_id);
void orv_db_trace_open_rec(orv_uint32_t event, orv_uint64_t start, const void *ptr, const char *name);
void orv_db_trace_rename_rec(orv_uint64_t start, const void *ptr, const char *oldname, const char *newname);
/* Runs one counted operation: its statistic in stat, then its trace
 * record of event with ptr and txn_id. */
template <typename Op>
static inline orv_status_t orv_db_counted(orv_opstat_t *stat, orv_uint32_t event, const void *ptr, orv_uint64_t txn_id,
                                          Op &&op)
{
    orv_uint64_t start = orv_db_trace_start();
    orv_timer_cc64_t t;
    orv_opstat_begin_op(&t, stat);
    orv_status_t rc = op();
    orv_opstat_end_op(&t, stat, rc == ORV_OK);
    orv_db_trace_rec(event, start, ptr, rc, txn_id);
    return rc;
}

/* The last 40 characters of name, of which the first 39 are kept. */
void orv_db_trace_name_copy(char (&out)[ORV_DB_TRACE_NAME_LEN], const char *name);

/* A printf trace point of module "db_pr" (bits: its trace-set bits). */
#define orv_db_pr(bits, n, format, ...) \
    orv_trace_printf_point(&orv_db_pr_trace_ctrl, (bits), ORV_DB_PR_CODE(n), (format)__VA_OPT__(, ) __VA_ARGS__)
#define ORV_DB_PR_PTR_STR 197u
#define ORV_DB_PR_PTR_INT 37u
#define ORV_DB_PR_INT 1u
#define ORV_DB_PR_INT_INT 33u
#define ORV_DB_PR_PTR 5u
#define ORV_DB_PR_NONE 0u
#define ORV_DB_PR_PTR_INT_STATUS 7205u
#define ORV_DB_PR_STR_PTR_STR 6310u
#define ORV_DB_PR_STR_PTR_STATUS 7334u
#define ORV_DB_PR_PTR_STR_STATUS 7365u
