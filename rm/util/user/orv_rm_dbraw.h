/*
 * The realm manager's 18 databases as the offline tools see them: their
 * ids and names, the table of open handles of one environment, the raw
 * database module, and the loaded database set (every record of every
 * database as an entry of a list, indexed by key in an AA tree), with its
 * loaders, indexing, comparison, per-database stores and write-back.
 *
 * A set belongs to the one thread that loads it; entries are freed only
 * through the list-free functions. User space only (Berkeley DB).
 */
#pragma once

#include "common/orv_aatree.h"
#include "common/orv_types.h"
#include "db/orv_db.h"
#include "rm/util/orv_rmm_dbtypes_wire.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

enum : orv_status_t {
    ORV_E_RM_UTIL_DB_DAMAGED = 9400, /* "rm_util: RM database damaged" */
    ORV_E_RM_UTIL_BAD_DB_ID = 9421,  /* "rm_util: bad database id" */
    ORV_E_RM_UTIL_NO_FILE = 9426,    /* "rm_util: cannot open file" */
};

typedef enum orv_rm_db_type_e : orv_uint32_t {
    ORV_RM_DB_ID_HOC = 0,
    ORV_RM_DB_ID_CONFIG = 1,
    ORV_RM_DB_ID_BRICK = 2,
    ORV_RM_DB_ID_VSM = 3,
    ORV_RM_DB_ID_SNAP = 4,
    ORV_RM_DB_ID_VOLUME = 5,
    ORV_RM_DB_ID_BRICKSET = 6,
    ORV_RM_DB_ID_SHELF = 7,
    ORV_RM_DB_ID_OGROUP = 8,
    ORV_RM_DB_ID_BLOB = 9,
    ORV_RM_DB_ID_ZOMBIE = 10,
    ORV_RM_DB_ID_VOLPATH = 11,
    ORV_RM_DB_ID_ALIAS = 12,
    ORV_RM_DB_ID_CLIENT = 13,
    ORV_RM_DB_ID_CLIENTADDR = 14,
    ORV_RM_DB_ID_CLISTATUS = 15,
    ORV_RM_DB_ID_USERQUOTA = 16,
    ORV_RM_DB_ID_DATACC = 17,
    ORV_RM_DB_ID_COUNT = 18,
} orv_rm_db_type_t;

/* "hoc" .. "datacc"; "unrecognized_db_id" above 17. */
const char *orv_rm_db_id_to_name(orv_uint32_t id);
/* "hocdb" .. "dataccdb"; "INVALID" above 17. */
const char *orv_rm_db_id_to_db_name(orv_uint32_t id);
/* "hocdb.db" .. "dataccdb.db"; "unrecognized_db_id" above 17. */
const char *orv_rm_db_id_to_file_name(orv_uint32_t id);

/* One open handle per database, in id order; null: not open. */
typedef DB *orv_rm_db_handles_t[ORV_RM_DB_ID_COUNT];

/* ---- all databases of one environment -------------------------------------------------- */

/* progname null: no messages. mgr_id only names the manager in them. */
orv_status_t orv_rm_util_db_open_all(const char *progname, DB_ENV *env, orv_mgr_id_t mgr_id,
                                     orv_shutdown_list_t *sl, orv_rm_db_handles_t *handles);
/* Removes, creates (btree) and empties the 18 databases. */
orv_status_t orv_rm_util_db_create_all(const char *progname, DB_ENV *env, orv_mgr_id_t mgr_id,
                                       orv_shutdown_list_t *sl, orv_rm_db_handles_t *handles);
/* Closes every open slot and clears it; the first failure. */
orv_status_t orv_rm_util_db_close_all(const char *progname, orv_rm_db_handles_t *handles);

/* ---- the raw module ----------------------------------------------------------------------- */

/* Starts file I/O, the database wrapper and the realm-manager common layer
 * on its own list for the first caller. */
orv_status_t orv_rm_dbraw_init(void);
orv_status_t orv_rm_dbraw_shutdown(void);
orv_status_t orv_rm_dbraw_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_bool_t orv_rm_dbraw_initted(void);
/* The last step of the last shutdown: runs and forgets the module's list
 * (under the module lock). */
void orv_rm_dbraw_module_shutdown(void);

/* ---- entries ----------------------------------------------------------------------------------- */

enum : orv_uint32_t {
    ORV_RM_DBRAW_ENTRY_F_NOINDEX = 1, /* deleted: not indexed, removed by the write-back */
    ORV_RM_DBRAW_ENTRY_F_CHANGED = 2, /* a brickset whose counts the recount changed */
};

#define ORV_RM_DBRAW_SCRATCH_SIZE 64u

/* The value of a hoc or blob record: a copy of the stored bytes (null for
 * none). */
typedef struct orv_rm_dbraw_raw_value_s {
    orv_uint8_t *data;
    orv_uint64_t len;
} orv_rm_dbraw_raw_value_t;

typedef orv_uint8_t orv_rm_dbraw_key32_t[32];

/* The 16-byte clistatus key: alias id, then client id. */
typedef struct orv_rm_dbraw_clistatus_key_s {
    orv_uint64_t alias_id;
    orv_uint64_t client_id;
} orv_rm_dbraw_clistatus_key_t;

/* Every entry: key (first: the entry's address is its key's), the stored
 * key bytes, the record, flags, index node, scratch room, next. */
typedef struct orv_rm_dbraw_hoc_entry_s {
    orv_rm_dbraw_key32_t key;
    orv_uint8_t key_raw[32];
    orv_rm_dbraw_raw_value_t data;
    orv_uint32_t flags;
    orv_aatree_node_t node;
    struct orv_rm_dbraw_hoc_entry_s *next;
} orv_rm_dbraw_hoc_entry_t;

typedef struct orv_rm_dbraw_config_entry_s {
    orv_rm_configdb_key_a key;
    orv_uint8_t key_raw[32];
    orv_rm_configdb_entry_data_t data;
    orv_uint32_t flags;
    orv_aatree_node_t node;
    orv_uint8_t scratch[ORV_RM_DBRAW_SCRATCH_SIZE];
    struct orv_rm_dbraw_config_entry_s *next;
} orv_rm_dbraw_config_entry_t;

typedef struct orv_rm_dbraw_brick_entry_s {
    orv_brick_serial_t key;
    orv_uint8_t key_raw[32];
    orv_rmm_brick_db_entry_t data;
    orv_uint32_t flags;
    orv_aatree_node_t node;
    orv_uint8_t scratch[ORV_RM_DBRAW_SCRATCH_SIZE];
    struct orv_rm_dbraw_brick_entry_s *next;
} orv_rm_dbraw_brick_entry_t;

typedef struct orv_rm_dbraw_vsm_entry_s {
    orv_mgr_id_t key;
    orv_uint8_t key_raw[8];
    orv_rmm_vsm_db_entry_t data;
    orv_uint32_t flags;
    orv_aatree_node_t node;
    orv_uint8_t scratch[ORV_RM_DBRAW_SCRATCH_SIZE];
    struct orv_rm_dbraw_vsm_entry_s *next;
} orv_rm_dbraw_vsm_entry_t;

typedef struct orv_rm_dbraw_snap_entry_s {
    orv_snapshot_id_t key;
    orv_uint8_t key_raw[8];
    orv_rmm_snap_db_entry_t data;
    orv_uint32_t flags;
    orv_aatree_node_t node;
    orv_uint8_t scratch[ORV_RM_DBRAW_SCRATCH_SIZE];
    struct orv_rm_dbraw_snap_entry_s *next;
} orv_rm_dbraw_snap_entry_t;

typedef struct orv_rm_dbraw_volume_entry_s {
    orv_volume_id_t key;
    orv_uint8_t key_raw[4];
    orv_rmm_volume_db_entry_t data;
    orv_uint32_t flags;
    orv_aatree_node_t node;
    orv_uint8_t scratch[ORV_RM_DBRAW_SCRATCH_SIZE];
    struct orv_rm_dbraw_volume_entry_s *next;
} orv_rm_dbraw_volume_entry_t;

typedef struct orv_rm_dbraw_brickset_entry_s {
    orv_brickset_id_t key;
    orv_uint8_t key_raw[4];
    orv_rmm_brickset_db_entry_t data;
    orv_uint32_t flags;
    orv_aatree_node_t node;
    orv_uint8_t scratch[ORV_RM_DBRAW_SCRATCH_SIZE]; /* the recount's T, N, D at the start */
    struct orv_rm_dbraw_brickset_entry_s *next;
} orv_rm_dbraw_brickset_entry_t;

typedef struct orv_rm_dbraw_shelf_entry_s {
    orv_brick_shelf_id_t key;
    orv_uint8_t key_raw[32];
    orv_rmm_shelf_db_entry_t data;
    orv_uint32_t flags;
    orv_aatree_node_t node;
    orv_uint8_t scratch[ORV_RM_DBRAW_SCRATCH_SIZE];
    struct orv_rm_dbraw_shelf_entry_s *next;
} orv_rm_dbraw_shelf_entry_t;

typedef struct orv_rm_dbraw_ogroup_entry_s {
    orv_stor_obj_grp_id_t key;
    orv_uint8_t key_raw[4];
    orv_rmm_ogroupdb_entry_t data;
    orv_uint32_t flags;
    orv_aatree_node_t node;
    orv_uint8_t scratch[ORV_RM_DBRAW_SCRATCH_SIZE];
    struct orv_rm_dbraw_ogroup_entry_s *next;
} orv_rm_dbraw_ogroup_entry_t;

typedef struct orv_rm_dbraw_blob_entry_s {
    orv_rm_blobdb_key_a key;
    orv_uint8_t key_raw[32];
    orv_rm_dbraw_raw_value_t data;
    orv_uint32_t flags;
    orv_aatree_node_t node;
    struct orv_rm_dbraw_blob_entry_s *next;
} orv_rm_dbraw_blob_entry_t;

typedef struct orv_rm_dbraw_zombie_entry_s {
    orv_zombie_id_t key;
    orv_uint8_t key_raw[36];
    orv_rmm_zombie_db_entry_t data;
    orv_uint32_t flags;
    orv_aatree_node_t node;
    orv_uint8_t scratch[ORV_RM_DBRAW_SCRATCH_SIZE];
    struct orv_rm_dbraw_zombie_entry_s *next;
} orv_rm_dbraw_zombie_entry_t;

typedef struct orv_rm_dbraw_volpath_entry_s {
    orv_volume_id_t key;
    orv_uint8_t key_raw[4];
    orv_rmm_volpath_db_entry_t data;
    orv_uint32_t flags;
    orv_aatree_node_t node;
    orv_uint8_t scratch[ORV_RM_DBRAW_SCRATCH_SIZE];
    struct orv_rm_dbraw_volpath_entry_s *next;
} orv_rm_dbraw_volpath_entry_t;

typedef struct orv_rm_dbraw_alias_entry_s {
    orv_mgr_id_t key;
    orv_uint8_t key_raw[8];
    orv_rmm_alias_db_entry_t data;
    orv_uint32_t flags;
    orv_aatree_node_t node;
    orv_uint8_t scratch[ORV_RM_DBRAW_SCRATCH_SIZE];
    struct orv_rm_dbraw_alias_entry_s *next;
} orv_rm_dbraw_alias_entry_t;

typedef struct orv_rm_dbraw_client_entry_s {
    orv_mgr_id_t key;
    orv_uint8_t key_raw[8];
    orv_rmm_client_db_entry_t data;
    orv_uint32_t flags;
    orv_aatree_node_t node;
    orv_uint8_t scratch[ORV_RM_DBRAW_SCRATCH_SIZE];
    struct orv_rm_dbraw_client_entry_s *next;
} orv_rm_dbraw_client_entry_t;

/* The stored key is the marshalled address, of no fixed width. */
typedef struct orv_rm_dbraw_clientaddr_entry_s {
    orv_net_addr_t key;
    orv_uint64_t key_block_size; /* the address's out-of-line block */
    orv_uint8_t *key_stored;
    orv_uint64_t key_stored_len;
    orv_rmm_clientaddr_db_entry_t data;
    orv_uint32_t flags;
    orv_aatree_node_t node;
    orv_uint8_t scratch[ORV_RM_DBRAW_SCRATCH_SIZE];
    struct orv_rm_dbraw_clientaddr_entry_s *next;
} orv_rm_dbraw_clientaddr_entry_t;

typedef struct orv_rm_dbraw_clistatus_entry_s {
    orv_rm_dbraw_clistatus_key_t key;
    orv_uint8_t key_raw[16];
    orv_rmm_clistatus_db_entry_t data;
    orv_uint32_t flags;
    orv_aatree_node_t node;
    orv_uint8_t scratch[ORV_RM_DBRAW_SCRATCH_SIZE];
    struct orv_rm_dbraw_clistatus_entry_s *next;
} orv_rm_dbraw_clistatus_entry_t;

typedef struct orv_rm_dbraw_userquota_entry_s {
    orv_userquota_key_t key;
    orv_uint8_t key_raw[48];
    orv_rmm_userquota_db_entry_t data;
    orv_uint32_t flags;
    orv_aatree_node_t node;
    orv_uint8_t scratch[ORV_RM_DBRAW_SCRATCH_SIZE];
    struct orv_rm_dbraw_userquota_entry_s *next;
} orv_rm_dbraw_userquota_entry_t;

typedef struct orv_rm_dbraw_datacc_entry_s {
    orv_rm_datacc_key_t key;
    orv_uint8_t key_raw[16];
    orv_rmm_datacc_db_entry_t data;
    orv_uint32_t flags;
    orv_aatree_node_t node;
    orv_uint8_t scratch[ORV_RM_DBRAW_SCRATCH_SIZE];
    struct orv_rm_dbraw_datacc_entry_s *next;
} orv_rm_dbraw_datacc_entry_t;

/* ---- the set ------------------------------------------------------------------------------------ */

typedef struct orv_rm_dbraw_db_s {
    void *entries;       /* first entry (the database's entry type), null when empty */
    orv_aatree_t index;  /* over the entries' keys; empty until indexed */
} orv_rm_dbraw_db_t;

typedef struct orv_rm_dbraw_set_s {
    orv_rm_dbraw_db_t db[ORV_RM_DB_ID_COUNT];
    orv_uint32_t indexed; /* 1 once indexed successfully */
} orv_rm_dbraw_set_t;

/* Opens the environment and all databases and, with txn or set wanted,
 * begins a transaction and, with set wanted, loads every database. Every
 * out may be null; wanted outs get whatever was made, also on failure.
 * Everything made belongs to sl. A transaction the caller did not ask for
 * is aborted before the return. */
orv_status_t orv_rm_dbraw_open_env(const char *progname, const char *env_dir, orv_shutdown_list_t *sl,
                                   DB_ENV **env_out, orv_rm_db_handles_t **handles_out, DB_TXN **txn_out,
                                   orv_rm_dbraw_set_t **set_out);

/* First entry of a database; null when empty or for an id above 17. */
void *orv_rm_dbraw_get_db(orv_uint32_t id, const orv_rm_dbraw_set_t *set);
/* The entry after entry in database id; null at the end or for a bad id. */
void *orv_rm_dbraw_get_next(orv_uint32_t id, const void *entry);

orv_rm_dbraw_hoc_entry_t *orv_rm_dbraw_hoc_next(const orv_rm_dbraw_hoc_entry_t *e);
orv_rm_dbraw_config_entry_t *orv_rm_dbraw_config_next(const orv_rm_dbraw_config_entry_t *e);
orv_rm_dbraw_brick_entry_t *orv_rm_dbraw_brick_next(const orv_rm_dbraw_brick_entry_t *e);
orv_rm_dbraw_vsm_entry_t *orv_rm_dbraw_vsm_next(const orv_rm_dbraw_vsm_entry_t *e);
orv_rm_dbraw_snap_entry_t *orv_rm_dbraw_snap_next(const orv_rm_dbraw_snap_entry_t *e);
orv_rm_dbraw_volume_entry_t *orv_rm_dbraw_volume_next(const orv_rm_dbraw_volume_entry_t *e);
orv_rm_dbraw_brickset_entry_t *orv_rm_dbraw_brickset_next(const orv_rm_dbraw_brickset_entry_t *e);
orv_rm_dbraw_shelf_entry_t *orv_rm_dbraw_shelf_next(const orv_rm_dbraw_shelf_entry_t *e);
orv_rm_dbraw_ogroup_entry_t *orv_rm_dbraw_ogroup_next(const orv_rm_dbraw_ogroup_entry_t *e);
orv_rm_dbraw_blob_entry_t *orv_rm_dbraw_blob_next(const orv_rm_dbraw_blob_entry_t *e);
orv_rm_dbraw_zombie_entry_t *orv_rm_dbraw_zombie_next(const orv_rm_dbraw_zombie_entry_t *e);
orv_rm_dbraw_volpath_entry_t *orv_rm_dbraw_volpath_next(const orv_rm_dbraw_volpath_entry_t *e);
orv_rm_dbraw_alias_entry_t *orv_rm_dbraw_alias_next(const orv_rm_dbraw_alias_entry_t *e);
orv_rm_dbraw_client_entry_t *orv_rm_dbraw_client_next(const orv_rm_dbraw_client_entry_t *e);
orv_rm_dbraw_clientaddr_entry_t *orv_rm_dbraw_clientaddr_next(const orv_rm_dbraw_clientaddr_entry_t *e);
orv_rm_dbraw_clistatus_entry_t *orv_rm_dbraw_clistatus_next(const orv_rm_dbraw_clistatus_entry_t *e);
orv_rm_dbraw_userquota_entry_t *orv_rm_dbraw_userquota_next(const orv_rm_dbraw_userquota_entry_t *e);
orv_rm_dbraw_datacc_entry_t *orv_rm_dbraw_datacc_next(const orv_rm_dbraw_datacc_entry_t *e);

/* The addresses of the entry's key and record; both null for a bad id.
 * Either out may be null. */
void orv_rm_dbraw_entry_key_data(orv_uint32_t id, void *entry, void **key_out, void **data_out);

/* By key in the index: null when the set is not indexed, the id is above
 * 17 or no entry has the key. */
void *orv_rm_dbraw_lookup(orv_uint32_t id, const orv_rm_dbraw_set_t *set, const void *key);
/* The composite-keyed databases, without the indexed test. */
orv_rm_dbraw_datacc_entry_t *orv_rm_dbraw_datacc_lookup(const orv_rm_dbraw_set_t *set, const orv_rm_datacc_key_t *key);
orv_rm_dbraw_userquota_entry_t *orv_rm_dbraw_userquota_lookup(const orv_rm_dbraw_set_t *set,
                                                              const orv_userquota_key_t *key);
orv_rm_dbraw_clistatus_entry_t *orv_rm_dbraw_clistatus_lookup(const orv_rm_dbraw_set_t *set,
                                                              const orv_rm_dbraw_clistatus_key_t *key);
orv_rm_dbraw_clientaddr_entry_t *orv_rm_dbraw_clientaddr_lookup(const orv_rm_dbraw_set_t *set,
                                                                const orv_net_addr_t *key);

/* Into the database's index (an equal key is not refused). */
void orv_rm_dbraw_hoc_insert(orv_rm_dbraw_set_t *set, orv_rm_dbraw_hoc_entry_t *e);
void orv_rm_dbraw_config_insert(orv_rm_dbraw_set_t *set, orv_rm_dbraw_config_entry_t *e);
void orv_rm_dbraw_brick_insert(orv_rm_dbraw_set_t *set, orv_rm_dbraw_brick_entry_t *e);
void orv_rm_dbraw_vsm_insert(orv_rm_dbraw_set_t *set, orv_rm_dbraw_vsm_entry_t *e);
void orv_rm_dbraw_snap_insert(orv_rm_dbraw_set_t *set, orv_rm_dbraw_snap_entry_t *e);
void orv_rm_dbraw_volume_insert(orv_rm_dbraw_set_t *set, orv_rm_dbraw_volume_entry_t *e);
void orv_rm_dbraw_brickset_insert(orv_rm_dbraw_set_t *set, orv_rm_dbraw_brickset_entry_t *e);
void orv_rm_dbraw_shelf_insert(orv_rm_dbraw_set_t *set, orv_rm_dbraw_shelf_entry_t *e);
void orv_rm_dbraw_ogroup_insert(orv_rm_dbraw_set_t *set, orv_rm_dbraw_ogroup_entry_t *e);
void orv_rm_dbraw_blob_insert(orv_rm_dbraw_set_t *set, orv_rm_dbraw_blob_entry_t *e);
void orv_rm_dbraw_zombie_insert(orv_rm_dbraw_set_t *set, orv_rm_dbraw_zombie_entry_t *e);
void orv_rm_dbraw_volpath_insert(orv_rm_dbraw_set_t *set, orv_rm_dbraw_volpath_entry_t *e);
void orv_rm_dbraw_alias_insert(orv_rm_dbraw_set_t *set, orv_rm_dbraw_alias_entry_t *e);
void orv_rm_dbraw_client_insert(orv_rm_dbraw_set_t *set, orv_rm_dbraw_client_entry_t *e);
void orv_rm_dbraw_clientaddr_insert(orv_rm_dbraw_set_t *set, orv_rm_dbraw_clientaddr_entry_t *e);
void orv_rm_dbraw_clistatus_insert(orv_rm_dbraw_set_t *set, orv_rm_dbraw_clistatus_entry_t *e);
void orv_rm_dbraw_userquota_insert(orv_rm_dbraw_set_t *set, orv_rm_dbraw_userquota_entry_t *e);
void orv_rm_dbraw_datacc_insert(orv_rm_dbraw_set_t *set, orv_rm_dbraw_datacc_entry_t *e);

/* Rebuild the lists in index (key) order; entries not in the index drop
 * out of their list. */
void orv_rm_dbraw_relink_sorted(orv_rm_dbraw_set_t *set);
void orv_rm_dbraw_hoc_relink_sorted(orv_rm_dbraw_set_t *set);
void orv_rm_dbraw_config_relink_sorted(orv_rm_dbraw_set_t *set);
void orv_rm_dbraw_brick_relink_sorted(orv_rm_dbraw_set_t *set);
void orv_rm_dbraw_vsm_relink_sorted(orv_rm_dbraw_set_t *set);
void orv_rm_dbraw_snap_relink_sorted(orv_rm_dbraw_set_t *set);
void orv_rm_dbraw_volume_relink_sorted(orv_rm_dbraw_set_t *set);
void orv_rm_dbraw_brickset_relink_sorted(orv_rm_dbraw_set_t *set);
void orv_rm_dbraw_shelf_relink_sorted(orv_rm_dbraw_set_t *set);
void orv_rm_dbraw_ogroup_relink_sorted(orv_rm_dbraw_set_t *set);
void orv_rm_dbraw_blob_relink_sorted(orv_rm_dbraw_set_t *set);
void orv_rm_dbraw_zombie_relink_sorted(orv_rm_dbraw_set_t *set);
void orv_rm_dbraw_volpath_relink_sorted(orv_rm_dbraw_set_t *set);
void orv_rm_dbraw_alias_relink_sorted(orv_rm_dbraw_set_t *set);
void orv_rm_dbraw_client_relink_sorted(orv_rm_dbraw_set_t *set);
void orv_rm_dbraw_clientaddr_relink_sorted(orv_rm_dbraw_set_t *set);
void orv_rm_dbraw_clistatus_relink_sorted(orv_rm_dbraw_set_t *set);
void orv_rm_dbraw_userquota_relink_sorted(orv_rm_dbraw_set_t *set);
void orv_rm_dbraw_datacc_relink_sorted(orv_rm_dbraw_set_t *set);

/* Copies of a 32-byte key between its stored and native forms. */
void orv_rm_dbraw_key32_unmarshall(const orv_uint8_t *stored, orv_uint8_t *native);
void orv_rm_dbraw_key32_marshall(const orv_uint8_t *native, orv_uint8_t *stored);

/* ---- loading and indexing ----------------------------------------------------------------------- */

/* Every record of db, read inside txn, into a new list in cursor order
 * (null for an empty database); on failure *list stays null. env is not
 * used. */
orv_status_t orv_rm_dbraw_hoc_load(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, orv_rm_dbraw_hoc_entry_t **list);
orv_status_t orv_rm_dbraw_config_load(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, orv_rm_dbraw_config_entry_t **list);
orv_status_t orv_rm_dbraw_brick_load(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, orv_rm_dbraw_brick_entry_t **list);
orv_status_t orv_rm_dbraw_vsm_load(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, orv_rm_dbraw_vsm_entry_t **list);
orv_status_t orv_rm_dbraw_snap_load(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, orv_rm_dbraw_snap_entry_t **list);
orv_status_t orv_rm_dbraw_volume_load(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, orv_rm_dbraw_volume_entry_t **list);
orv_status_t orv_rm_dbraw_brickset_load(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, orv_rm_dbraw_brickset_entry_t **list);
orv_status_t orv_rm_dbraw_shelf_load(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, orv_rm_dbraw_shelf_entry_t **list);
orv_status_t orv_rm_dbraw_ogroup_load(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, orv_rm_dbraw_ogroup_entry_t **list);
orv_status_t orv_rm_dbraw_blob_load(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, orv_rm_dbraw_blob_entry_t **list);
orv_status_t orv_rm_dbraw_zombie_load(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, orv_rm_dbraw_zombie_entry_t **list);
orv_status_t orv_rm_dbraw_volpath_load(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, orv_rm_dbraw_volpath_entry_t **list);
orv_status_t orv_rm_dbraw_alias_load(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, orv_rm_dbraw_alias_entry_t **list);
orv_status_t orv_rm_dbraw_client_load(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, orv_rm_dbraw_client_entry_t **list);
orv_status_t orv_rm_dbraw_clientaddr_load(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, orv_rm_dbraw_clientaddr_entry_t **list);
orv_status_t orv_rm_dbraw_clistatus_load(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, orv_rm_dbraw_clistatus_entry_t **list);
orv_status_t orv_rm_dbraw_userquota_load(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, orv_rm_dbraw_userquota_entry_t **list);
orv_status_t orv_rm_dbraw_datacc_load(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, orv_rm_dbraw_datacc_entry_t **list);

/* Free a list from first on (null allowed), with what each entry owns. */
void orv_rm_dbraw_hoc_list_free(orv_rm_dbraw_hoc_entry_t *first);
void orv_rm_dbraw_config_list_free(orv_rm_dbraw_config_entry_t *first);
void orv_rm_dbraw_brick_list_free(orv_rm_dbraw_brick_entry_t *first);
void orv_rm_dbraw_vsm_list_free(orv_rm_dbraw_vsm_entry_t *first);
void orv_rm_dbraw_snap_list_free(orv_rm_dbraw_snap_entry_t *first);
void orv_rm_dbraw_volume_list_free(orv_rm_dbraw_volume_entry_t *first);
void orv_rm_dbraw_brickset_list_free(orv_rm_dbraw_brickset_entry_t *first);
void orv_rm_dbraw_shelf_list_free(orv_rm_dbraw_shelf_entry_t *first);
void orv_rm_dbraw_ogroup_list_free(orv_rm_dbraw_ogroup_entry_t *first);
void orv_rm_dbraw_blob_list_free(orv_rm_dbraw_blob_entry_t *first);
void orv_rm_dbraw_zombie_list_free(orv_rm_dbraw_zombie_entry_t *first);
void orv_rm_dbraw_volpath_list_free(orv_rm_dbraw_volpath_entry_t *first);
void orv_rm_dbraw_alias_list_free(orv_rm_dbraw_alias_entry_t *first);
void orv_rm_dbraw_client_list_free(orv_rm_dbraw_client_entry_t *first);
void orv_rm_dbraw_clientaddr_list_free(orv_rm_dbraw_clientaddr_entry_t *first);
void orv_rm_dbraw_clistatus_list_free(orv_rm_dbraw_clistatus_entry_t *first);
void orv_rm_dbraw_userquota_list_free(orv_rm_dbraw_userquota_entry_t *first);
void orv_rm_dbraw_datacc_list_free(orv_rm_dbraw_datacc_entry_t *first);

/* One DHCP lease of the blob database, as the lease reader lists them in
 * increasing lease number: its stored 40 bytes, the IPv4 address of bytes
 * 4 to 7 and the hardware address as text. */
typedef struct orv_rm_dbraw_dhcp_lease_s {
    orv_uint32_t lease_no;
    orv_uint8_t value[40];
    orv_net_addr_t addr;
    char hw_addr[24];
    struct orv_rm_dbraw_dhcp_lease_s *next;
} orv_rm_dbraw_dhcp_lease_t;
void orv_rm_dbraw_dhcp_lease_list_free(orv_rm_dbraw_dhcp_lease_t *first);

/* Frees the 18 lists and clears them; indexes and indexed stay. */
void orv_rm_dbraw_free(orv_rm_dbraw_set_t *set);
/* One stored record (key and value as a database holds them) decoded
 * into a new entry of database id, as loading does; the entry is freed
 * with the database's list. 9400 for a key or value of the wrong size. */
orv_status_t orv_rm_dbraw_decode_entry(orv_uint32_t id, const char *progname, const void *key, size_t key_len,
                                       const void *value, size_t value_len, void **entry_out);
/* Zeroes the set and loads all 18 databases inside txn or, without one,
 * inside a transaction of its own that it aborts. On failure the set is
 * left empty. */
orv_status_t orv_rm_dbraw_read_all(const char *progname, DB_ENV *env, orv_rm_db_handles_t *handles, DB_TXN *txn,
                                   orv_rm_dbraw_set_t *set);

void orv_rm_dbraw_index_init(orv_rm_dbraw_set_t *set);
/* Rebuilds the 18 indexes; a duplicate key gives 9400 with its report in
 * msg (cleared over msg_len first). */
orv_status_t orv_rm_dbraw_index_entry(orv_rm_dbraw_set_t *set, char *msg, size_t msg_len);
/* The names the map-hint tool walks a set by. */
static inline orv_status_t orv_rm_dbraw_index_all(orv_rm_dbraw_set_t *set, char *msg, size_t msg_len)
{
    return orv_rm_dbraw_index_entry(set, msg, msg_len);
}
static inline void *orv_rm_dbraw_first_record(orv_uint32_t id, const orv_rm_dbraw_set_t *set)
{
    return orv_rm_dbraw_get_db(id, set);
}
static inline void *orv_rm_dbraw_next_record(orv_uint32_t id, const void *entry)
{
    return orv_rm_dbraw_get_next(id, entry);
}
/* Index compare procedures of the keys without a common one. */
int orv_rm_dbraw_key32_cmp(const void *a, const void *b);
int orv_rm_dbraw_clistatus_key_cmp(const void *a, const void *b);
int orv_rm_dbraw_userquota_key_cmp(const void *a, const void *b);

/* Indexes the set and recounts the storage nodes of every brickset from
 * the bricks; changed bricksets get ORV_RM_DBRAW_ENTRY_F_CHANGED. */
orv_status_t orv_rm_dbraw_brickset_recompute_num_osds(const char *progname, orv_log_prio_t priority, int flags,
                                                      orv_rm_dbraw_set_t *set);

/* ---- comparison, vsm units, name sets ------------------------------------------------------------- */

/* cmp -1, 0 or 1 and (name non-null, name_len not 0) the first differing
 * field's name; 9421 for an id above 17. The first argument is unused. */
orv_status_t orv_rm_dbraw_entry_data_cmp(void *ignored, orv_uint32_t id, const void *a, const void *b, int *cmp,
                                         char *name, size_t name_len);
orv_status_t orv_rm_dbraw_raw_value_cmp(const orv_rm_dbraw_raw_value_t *a, const orv_rm_dbraw_raw_value_t *b,
                                        int *cmp, char *name, size_t name_len);
/* Two brick records by brick_storage_index (an AA-tree compare). */
int orv_rm_dbraw_brick_storage_index_cmp(const void *a, const void *b);

orv_status_t orv_rm_dbraw_vsm_mgr_unit_remove(orv_rmm_vsm_db_entry_t *record, orv_mgr_id_t mgr_id);
orv_status_t orv_rm_dbraw_vsm_mgr_unit_set(orv_rmm_vsm_db_entry_t *record, orv_mgr_id_t mgr_id,
                                           orv_rm_vsm_state_t state);

typedef struct orv_rm_dbraw_namelist_elem_s {
    char name[32];
    orv_uint32_t seen;
    orv_aatree_node_t node;
} orv_rm_dbraw_namelist_elem_t;

void orv_rm_dbraw_namelist_init(orv_aatree_t *nameset);
/* Adds the names of a text file ('#' starts a comment, blanks around a
 * name are dropped, at most 31 characters kept); 9426 when it cannot be
 * opened. */
orv_status_t orv_rm_dbraw_namelist_read(orv_aatree_t *nameset, const char *path);
orv_bool_t orv_rm_dbraw_namelist_mark(orv_aatree_t *nameset, const char *name);
orv_bool_t orv_rm_dbraw_namelist_contains(const orv_aatree_t *nameset, const char *name);
void orv_rm_dbraw_namelist_free(orv_aatree_t *nameset);
/* Logs (warning, terminal) the heading once and every unmarked name;
 * whether it logged one. */
orv_bool_t orv_rm_dbraw_namelist_report_unmarked(const char *progname, const orv_aatree_t *nameset,
                                                 const char *heading);

/* ---- per-database stores and cursor reads -------------------------------------------------------- */

orv_status_t orv_rm_dbraw_brick_db_put(DB *db, DB_TXN *txn, orv_uint32_t flags, const orv_brick_serial_t *key,
                                       const orv_rmm_brick_db_entry_t *rec);
orv_status_t orv_rm_dbraw_shelf_db_put(DB *db, DB_TXN *txn, orv_uint32_t flags, const orv_brick_shelf_id_t *key,
                                       const orv_rmm_shelf_db_entry_t *rec);
/* Warns first when the key and the record disagree (orv_rm_dbraw_vsm_db_put_check). */
orv_status_t orv_rm_dbraw_vsm_db_put(const char *progname, DB *db, DB_TXN *txn, orv_uint32_t flags,
                                     orv_mgr_id_t key, const orv_rmm_vsm_db_entry_t *rec);
void orv_rm_dbraw_vsm_db_put_check(const char *progname, orv_mgr_id_t key, const orv_rmm_vsm_db_entry_t *rec);
orv_status_t orv_rm_dbraw_snap_db_put(DB *db, DB_TXN *txn, orv_uint32_t flags, const orv_snapshot_id_t *key,
                                      const orv_rmm_snap_db_entry_t *rec);
orv_status_t orv_rm_dbraw_volume_db_put(DB *db, DB_TXN *txn, orv_uint32_t flags, orv_volume_id_t key,
                                        const orv_rmm_volume_db_entry_t *rec);
orv_status_t orv_rm_dbraw_volpath_db_put(DB *db, DB_TXN *txn, orv_uint32_t flags, orv_volume_id_t key,
                                         const orv_rmm_volpath_db_entry_t *rec);
orv_status_t orv_rm_dbraw_brickset_db_put(DB *db, DB_TXN *txn, orv_uint32_t flags, orv_brickset_id_t key,
                                          const orv_rmm_brickset_db_entry_t *rec);
orv_status_t orv_rm_dbraw_ogroup_db_put(DB *db, DB_TXN *txn, orv_uint32_t flags, orv_stor_obj_grp_id_t key,
                                        const orv_rmm_ogroupdb_entry_t *rec);
orv_status_t orv_rm_dbraw_zombie_db_put(DB *db, DB_TXN *txn, orv_uint32_t flags, const orv_zombie_id_t *key,
                                        const orv_rmm_zombie_db_entry_t *rec);
orv_status_t orv_rm_dbraw_alias_db_put(DB *db, DB_TXN *txn, orv_uint32_t flags, orv_mgr_id_t key,
                                       const orv_rmm_alias_db_entry_t *rec);
orv_status_t orv_rm_dbraw_client_db_put(DB *db, DB_TXN *txn, orv_uint32_t flags, orv_mgr_id_t key,
                                        const orv_rmm_client_db_entry_t *rec);
/* 2031 for an address type the encoder does not know. */
orv_status_t orv_rm_dbraw_clientaddr_db_put(DB *db, DB_TXN *txn, orv_uint32_t flags, const orv_net_addr_t *key,
                                            const orv_rmm_clientaddr_db_entry_t *rec);
orv_status_t orv_rm_dbraw_clistatus_db_put(DB *db, DB_TXN *txn, orv_uint32_t flags,
                                           const orv_rm_dbraw_clistatus_key_t *key,
                                           const orv_rmm_clistatus_db_entry_t *rec);
orv_status_t orv_rm_dbraw_userquota_db_put(DB *db, DB_TXN *txn, orv_uint32_t flags, const orv_userquota_key_t *key,
                                           const orv_rmm_userquota_db_entry_t *rec);
orv_status_t orv_rm_dbraw_datacc_db_put(DB *db, DB_TXN *txn, orv_uint32_t flags, const orv_rm_datacc_key_t *key,
                                        const orv_rmm_datacc_db_entry_t *rec);
/* A record of another length than 56 bytes logs and gives 9400. */
orv_status_t orv_rm_dbraw_datacc_db_get(const char *progname, DB *db, DB_TXN *txn, orv_uint32_t flags,
                                        const orv_rm_datacc_key_t *key, orv_rmm_datacc_db_entry_t *rec);
/* The record decoded into rec (its out-of-line data in the decoder's
 * block: free with the record type's free function); 2859 at the end,
 * rec untouched. */
orv_status_t orv_rm_dbraw_vsm_db_cursor_get(orv_uint32_t flags, DBC *cursor, orv_rmm_vsm_db_entry_t *rec);
orv_status_t orv_rm_dbraw_brick_db_cursor_get(DBC *cursor, orv_uint32_t flags, orv_brick_serial_t *key,
                                              orv_rmm_brick_db_entry_t *rec);

/* ---- writing back ----------------------------------------------------------------------------------- */

/* Every entry stored under its stored key, every deleted one removed, in
 * list order, inside txn. */
orv_status_t orv_rm_dbraw_hoc_write(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, const orv_rm_dbraw_hoc_entry_t *first);
orv_status_t orv_rm_dbraw_config_write(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, const orv_rm_dbraw_config_entry_t *first);
orv_status_t orv_rm_dbraw_brick_write(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, const orv_rm_dbraw_brick_entry_t *first);
orv_status_t orv_rm_dbraw_vsm_write(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, const orv_rm_dbraw_vsm_entry_t *first);
orv_status_t orv_rm_dbraw_snap_write(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, const orv_rm_dbraw_snap_entry_t *first);
orv_status_t orv_rm_dbraw_volume_write(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, const orv_rm_dbraw_volume_entry_t *first);
orv_status_t orv_rm_dbraw_brickset_write(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, const orv_rm_dbraw_brickset_entry_t *first);
orv_status_t orv_rm_dbraw_shelf_write(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, const orv_rm_dbraw_shelf_entry_t *first);
orv_status_t orv_rm_dbraw_ogroup_write(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, const orv_rm_dbraw_ogroup_entry_t *first);
orv_status_t orv_rm_dbraw_blob_write(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, const orv_rm_dbraw_blob_entry_t *first);
orv_status_t orv_rm_dbraw_zombie_write(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, const orv_rm_dbraw_zombie_entry_t *first);
orv_status_t orv_rm_dbraw_volpath_write(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, const orv_rm_dbraw_volpath_entry_t *first);
orv_status_t orv_rm_dbraw_alias_write(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, const orv_rm_dbraw_alias_entry_t *first);
orv_status_t orv_rm_dbraw_client_write(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, const orv_rm_dbraw_client_entry_t *first);
orv_status_t orv_rm_dbraw_clientaddr_write(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, const orv_rm_dbraw_clientaddr_entry_t *first);
orv_status_t orv_rm_dbraw_clistatus_write(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, const orv_rm_dbraw_clistatus_entry_t *first);
orv_status_t orv_rm_dbraw_userquota_write(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, const orv_rm_dbraw_userquota_entry_t *first);
orv_status_t orv_rm_dbraw_datacc_write(const char *progname, DB_ENV *env, DB *db, DB_TXN *txn, const orv_rm_dbraw_datacc_entry_t *first);

/* The 18 writers in id order inside txn or, without one, inside one of
 * its own, committed after a complete run and aborted after a failure. */
orv_status_t orv_rm_dbraw_write_all(const char *progname, DB_ENV *env, orv_rm_db_handles_t *handles, DB_TXN *txn,
                                    const orv_rm_dbraw_set_t *set);
/* An environment in dir with the 18 databases created empty, all on sl;
 * either out may be null. */
orv_status_t orv_rm_dbraw_create_env(const char *progname, const char *dir, orv_shutdown_list_t *sl,
                                     DB_ENV **env_out, orv_rm_db_handles_t **handles_out);

/* The loaded value zeroed with the value at its start in wire form. */
void orv_rm_dbraw_config_entry_set_uint32(orv_rm_dbraw_config_entry_t *entry, orv_uint32_t value);
void orv_rm_dbraw_config_entry_set_uint64(orv_rm_dbraw_config_entry_t *entry, orv_uint64_t value);
/* The largest number of overlapping acting zombies of a volume that died
 * at or after data_generation. */
orv_uint32_t orv_rm_dbraw_zombie_overlap_max(const orv_rm_dbraw_set_t *set, orv_volume_id_t vol_id,
                                             orv_uint64_t data_generation);
