/*
 * The database wrapper: the only code that talks to Berkeley DB. A layer
 * with the usual start and stop (common/orv_layer.h); environments are
 * shared per home directory by reference count and locked against other
 * processes, databases, records, cursors and transactions are Berkeley
 * DB's own handles, and every operation checks its flags first (7),
 * translates every Berkeley DB return with orv_db_status_from_bdb, counts
 * itself in its environment's or database's statistics and writes a trace
 * record of trace module "db" when tracing is on. User space only.
 */
#pragma once

#include <db.h>

#include "common/orv_getopt_auto.h"
#include "common/orv_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

/* Database statuses of the common table that the wrapper produces. */
enum : orv_status_t {
    ORV_E_DB_DONOTINDEX = 2850,
    ORV_E_DB_KEYEMPTY = 2852,
    ORV_E_DB_KEYEXIST = 2853,
    ORV_E_DB_LOCK_DEADLOCK = 2854,
    ORV_E_DB_LOCK_NOTGRANTED = 2855,
    ORV_E_DB_NOSERVER = 2856,
    ORV_E_DB_NOTFOUND = 2859,
    ORV_E_DB_OLD_VERSION = 2860,
    ORV_E_DB_PAGE_NOTFOUND = 2861,
    ORV_E_DB_RUNRECOVERY = 2862,
    ORV_E_DB_SECONDARY_BAD = 2863,
    ORV_E_DB_VERIFY_BAD = 2864,
    ORV_E_DB_UNKNOWN_OUT_OF_RANGE = 2865,
    ORV_E_DB_READ_ONLY = 2866,
    ORV_E_DB_UNKNOWN = 2868,
    ORV_E_DB_IO = 2869,
    ORV_E_DB_TXN_MAX = 2870,
    ORV_E_DB_FOREIGN_CONFLICT = 2871,
    ORV_E_DB_LOG_BUFFER_FULL = 2872,
    ORV_E_DB_VERSION_MISMATCH = 2873,
    ORV_E_DB_BAD_TYPE = 2874,
};

/* ---- module ------------------------------------------------------------------------ */

orv_status_t orv_db_init(void);
orv_status_t orv_db_shutdown(void);
/* Starts the wrapper and registers orv_db_shutdown_auto on sl. */
orv_status_t orv_db_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_db_shutdown_auto(void *ignored);
orv_bool_t orv_db_check_initted(void);

/* Adds the nine "db-*" options; applies their parsed values (before
 * orv_db_init: the global-clean mode is decided at the first start). */
void orv_getopt_setup_db_default_opts(orv_optset_t *optset);
void orv_getopt_db_apply_auto(orv_getopt_auto_t *auto_opts);
/* The wrapper's option record (all zero until options are applied). */
extern orv_db_auto_opts_t orv_db_auto_opts;

/* Keeps the pointer; nothing reads it. */
void orv_db_set_ft_dir(const char *path);

/* One table for every Berkeley DB or system return code. */
orv_status_t orv_db_status_from_bdb(int ret);

/* The memory, yield and fsync functions handed to Berkeley DB. Every block
 * carries a 40-byte header whose first 8 bytes hold its total size. */
void *orv_db_malloc(size_t size);
void *orv_db_realloc(void *ptr, size_t size);
void orv_db_free(void *ptr);
int orv_db_yield(u_long secs, u_long usecs);
/* Two attempts, 0.5 s apart; -1 when any attempt failed (a write-back that
 * failed once may be lost even when the retry succeeds). */
int orv_db_fsync(int fd);

/* ---- environments --------------------------------------------------------------------- */

enum : orv_uint32_t {
    ORV_DB_ENVOPEN_NOLOCKING = 2, /* without Berkeley DB's locking and log subsystems */
};

typedef struct orv_db_lock_sizing_s {
    orv_uint32_t lk_locks;
    orv_uint32_t lk_lockers;
    orv_uint32_t lk_objects;
} orv_db_lock_sizing_t;

typedef struct orv_db_env_sizing_s {
    orv_uint64_t cache_bytes;         /* 0: 262144 */
    orv_int32_t cache_count;          /* 0: 1; negative refused (7) */
    orv_uint32_t max_txns;            /* 0: the socket thread-pool size; at least 20 */
    orv_db_lock_sizing_t *lock_sizing; /* optional wanted minimum lock limits */
} orv_db_env_sizing_t;

/* The same home twice gives the same handle (one more reference); 515 a
 * path that is no directory; 521 a directory another process holds. */
orv_status_t orv_db_envopen(orv_uint32_t flags, const char *home, const orv_db_env_sizing_t *sizing,
                            DB_ENV **out_env);
/* Drops one reference; the last one checkpoints and closes. */
orv_status_t orv_db_envclose(DB_ENV *env);
void db_env_shutdown_auto(void *env);
orv_status_t orv_db_envrename(DB_ENV *env, const char *old_name, const char *new_name, orv_uint32_t flags);
void orv_db_env_check_deadlock(DB_ENV *env);
orv_status_t orv_db_env_clean_log(DB_ENV *env);
/* flags: 0 or DB_FORCE. */
orv_status_t orv_db_txn_checkpoint(DB_ENV *env, orv_uint32_t kbyte, orv_uint32_t min, orv_uint32_t flags);

typedef struct orv_db_log_archive_node_s {
    char *name;
    struct orv_db_log_archive_node_s *next;
} orv_db_log_archive_node_t;
/* flags: DB_ARCH_ABS and DB_ARCH_LOG only. Nodes built before a failure
 * stay in *out_list; free with orv_db_log_archive_list_free. */
orv_status_t orv_db_log_archive(DB_ENV *env, orv_uint32_t flags, orv_db_log_archive_node_t **out_list);
void orv_db_log_archive_list_free(orv_db_log_archive_node_t *list);
void orv_db_errcall(const DB_ENV *env, const char *prefix, const char *message);
orv_status_t check_lock_sizing(DB_ENV *env, const orv_db_lock_sizing_t *wanted);
orv_status_t orv_db_env_lock_values_get(DB_ENV *env, orv_db_lock_sizing_t *out);

/* ---- databases ----------------------------------------------------------------------------- */

typedef int (*orv_db_bt_compare_t)(DB *db, const DBT *a, const DBT *b);

typedef struct orv_db_open_params_s {
    const orv_uint32_t *revsplitoff; /* points at nonzero: DB_REVSPLITOFF */
    orv_db_bt_compare_t bt_compare;  /* optional */
    const char *dbname;              /* optional database within the file */
} orv_db_open_params_t;

typedef struct orv_db_create_params_s {
    orv_uint32_t flags;     /* DB_DUP and DB_DUPSORT only */
    orv_uint32_t pagesize;  /* 0: none */
    orv_uint32_t re_len;    /* DB_QUEUE only; 0: none */
} orv_db_create_params_t;

orv_status_t orv_db_create(const char *file, DBTYPE type, const char *dbname, DB_ENV *env,
                           const orv_db_create_params_t *params, DB **out_db);
orv_status_t orv_db_open(const char *file, DB_ENV *env, const orv_db_open_params_t *params, DB **out_db);
orv_status_t orv_db_close(DB *db, orv_uint32_t flags);
void db_shutdown_auto(void *db);
/* A missing file is success. */
orv_status_t orv_db_remove(DB_ENV *env, const char *file, orv_uint32_t flags);
orv_status_t orv_db_sync(DB *db, orv_uint32_t flags);
orv_status_t orv_db_get_type(DB *db, DBTYPE *out_type);
orv_status_t orv_db_type_to_bdb(orv_uint32_t type, DBTYPE *out);
/* Deletes every record, in the caller's transaction or one of its own;
 * who (optional) and dbname only name the database in messages. */
orv_status_t orv_db_clear(const char *who, DB_ENV *env, const char *dbname, DB *db, DB_TXN *txn);

/* ---- records --------------------------------------------------------------------------------- */

/* data must carry DB_DBT_MALLOC or DB_DBT_USERMEM. A DB_DBT_MALLOC result
 * is a main-pool block of exactly its size (none for 0 bytes), freed by the
 * caller with that size; a USERMEM buffer too small gives 22 and the size
 * needed. */
orv_status_t orv_db_get(DB *db, DB_TXN *txn, DBT *key, DBT *data, orv_uint32_t flags);
/* Without a transaction: warns and runs in one of its own (DB_TXN_SYNC). */
orv_status_t orv_db_put(DB *db, DB_TXN *txn, DBT *key, DBT *data, orv_uint32_t flags);
orv_status_t orv_db_txn_put(DB *db, DBT *key, DBT *data, orv_uint32_t txn_flags, orv_uint32_t put_flags);
orv_status_t orv_db_del(DB *db, DB_TXN *txn, DBT *key, orv_uint32_t flags);
orv_status_t orv_db_txn_del(DB *db, DBT *key, orv_uint32_t txn_flags, orv_uint32_t del_flags);
void *orv_db_dbt_data(const DBT *dbt);
orv_uint32_t orv_db_dbt_size(const DBT *dbt);

/* Btree comparisons of 8-byte keys (a key of another size is logged and
 * compared by its size). */
int orv_db_keys_cmp_u64(DB *db, const DBT *a, const DBT *b);
int orv_db_keys_cmp_u32_pair(DB *db, const DBT *a, const DBT *b);
int orv_db_keys_cmp_int64(DB *db, const DBT *a, const DBT *b);

/* ---- cursors --------------------------------------------------------------------------------- */

orv_status_t orv_db_cursor_open(DB *db, DB_TXN *txn, orv_uint32_t flags, DBC **out_cursor);
orv_status_t orv_db_cursor_get(DBC *cursor, orv_uint32_t flags, DBT *key, DBT *data);
orv_status_t orv_db_cursor_put(DBC *cursor, orv_uint32_t flags, DBT *key, DBT *data);
orv_status_t orv_db_cursor_del(DBC *cursor, orv_uint32_t flags);
orv_status_t orv_db_cursor_dup(DBC *cursor, orv_uint32_t flags, DBC **out_cursor);
orv_status_t orv_db_cursor_close(DBC *cursor);
orv_status_t orv_db_join(DB *db, DBC **cursor_list, orv_uint32_t flags, DBC **out_cursor);

/* ---- transactions ----------------------------------------------------------------------------- */

/* 2870 when Berkeley DB has no room for another transaction. */
orv_status_t orv_db_txn_begin(DB_ENV *env, DB_TXN *parent, orv_uint32_t flags, DB_TXN **out_txn);
orv_status_t orv_db_txn_begin_db(DB *db, DB_TXN *parent, orv_uint32_t flags, DB_TXN **out_txn);
/* Then, with a checkpoint threshold, a checkpoint of that many KiB. */
orv_status_t orv_db_txn_commit(DB_TXN *txn, orv_uint32_t flags);
orv_status_t orv_db_txn_abort(DB_TXN *txn);
orv_status_t orv_db_txn_id(DB_TXN *txn, orv_uint32_t *out_id);
