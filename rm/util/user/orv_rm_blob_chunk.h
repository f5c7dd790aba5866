/*
 * Blob values of any length as chunk sets: a master record "<base>.master"
 * names the current set (1 or 2, 4 bytes little-endian), and the set's
 * chunks "<base>.<set>.<chunk>" (chunk ids from 1 without gaps, at most
 * 54000 bytes each) hold the value in order. A writer fills the set the
 * master does not name and switches the master last, so a reader sees the
 * old value or the new one whole.
 *
 * The chunked read and write reach single blob records only through three
 * hooks; this file also holds the hooks over the realm manager's
 * blob_get, blob_set and blob_delete and the read hook over a loaded set.
 * No state, no lock.
 */
#pragma once

#include "rm/util/user/orv_rm_dbraw.h"

enum : orv_status_t {
    ORV_E_RM_UTIL_CHUNK_MASTER_IN_USE = 9427, /* "rm_util: master key for chunk is already in use" */
    ORV_E_RM_UTIL_CHUNK_MASTER_BAD = 9428,    /* "rm_util: master value for chunk set is invalid" */
    ORV_E_RMM_BLOB_ABSENT = 11069,            /* "rmm: Requested blobdb record does not exist" */
};

#define ORV_RM_BLOB_CHUNK_MAX 54000u

/* The hooks: context and two words pass through unchanged. A read gives
 * the value (freed by the caller with orv_rm_blobdb_value_a_free; value
 * may be null: only whether the record is there) or 9429 / 11069 when
 * absent. A delete with flags 1 removes every key beginning with key. */
typedef orv_status_t (*orv_rm_blob_get_fn_t)(void *ctx, orv_uint64_t a, orv_uint64_t b, const orv_rm_blobdb_key_a *key,
                                             orv_rm_blobdb_value_a *value);
typedef orv_status_t (*orv_rm_blob_set_fn_t)(void *ctx, orv_uint64_t a, orv_uint64_t b, const orv_rm_blobdb_key_a *key,
                                             const orv_rm_blobdb_value_a *value);
typedef orv_status_t (*orv_rm_blob_delete_fn_t)(void *ctx, orv_uint64_t a, orv_uint64_t b,
                                                const orv_rm_blobdb_key_a *key, orv_uint32_t flags);

/* A hook's value result emptied, its old bytes freed (null allowed). */
static inline void orv_rm_blob_value_clear(orv_rm_blobdb_value_a *value)
{
    if (value == nullptr)
        return;
    orv_rm_blobdb_value_a_free(value);
    value->size = 0;
    value->data = nullptr;
}

/* Whether a hook's status means an absent record. */
static inline orv_bool_t orv_rm_blob_is_absent(orv_status_t st)
{
    return st == 9429 || st == ORV_E_RMM_BLOB_ABSENT ? ORV_TRUE : ORV_FALSE;
}

/* The value of base into *block (main pool, *len bytes; null for an empty
 * value). A non-zero *set_id is read without the master; otherwise the
 * master's set id is stored there. Without block or len only the set id is
 * established. No master: its absent status, unlogged. Messages at
 * priority and log_flags. */
orv_status_t orv_rm_blob_chunk_get(const char *caller, orv_log_prio_t priority, int log_flags, orv_uint32_t flags,
                                   const char *base, orv_rm_blob_get_fn_t get, void *ctx, orv_uint64_t a,
                                   orv_uint64_t b, orv_uint32_t *set_id, orv_uint8_t **block, size_t *len);
/* Stores data as the set set_id (0: the one the master does not name; the
 * one it names gives 9427), then switches the master to it. */
orv_status_t orv_rm_blob_chunk_set(const char *caller, orv_log_prio_t priority, int log_flags, orv_uint32_t flags,
                                   const char *base, orv_uint32_t set_id, const void *data, size_t len,
                                   orv_rm_blob_set_fn_t set, orv_rm_blob_delete_fn_t del, orv_rm_blob_get_fn_t get,
                                   void *ctx, orv_uint64_t a, orv_uint64_t b);

/* ---- over the realm manager (creds: its security credentials, may be null) ---------- */

orv_status_t orv_rm_blob_value_read_cb(void *creds, orv_uint64_t a, orv_uint64_t b, const orv_rm_blobdb_key_a *key,
                                       orv_rm_blobdb_value_a *value);
orv_status_t orv_rm_blob_value_write_cb(void *creds, orv_uint64_t a, orv_uint64_t b, const orv_rm_blobdb_key_a *key,
                                        const orv_rm_blobdb_value_a *value);
orv_status_t orv_rm_blob_value_delete_cb(void *creds, orv_uint64_t a, orv_uint64_t b, const orv_rm_blobdb_key_a *key,
                                         orv_uint32_t flags);
orv_status_t orv_rm_blob_value_read(void *creds, const orv_rm_blobdb_key_a *key, orv_rm_blobdb_value_a *value);
orv_status_t orv_rm_blob_value_delete(void *creds, const orv_rm_blobdb_key_a *key, orv_uint32_t flags);
orv_status_t orv_rm_blob_chunk_get_rm(const char *caller, orv_log_prio_t priority, int log_flags, void *creds,
                                      orv_uint32_t flags, const char *base, orv_uint32_t *set_id, orv_uint8_t **block,
                                      size_t *len);
orv_status_t orv_rm_blob_chunk_set_rm(const char *caller, orv_log_prio_t priority, int log_flags, void *creds,
                                      orv_uint32_t flags, const char *base, orv_uint32_t set_id, const void *data,
                                      size_t len);

/* ---- over a loaded set ---------------------------------------------------------------------- */

/* The read hook; ctx is an indexed orv_rm_dbraw_set_t. Absent: 9429. */
orv_status_t orv_rm_dbraw_blob_value_get(void *set, orv_uint64_t a, orv_uint64_t b, const orv_rm_blobdb_key_a *key,
                                         orv_rm_blobdb_value_a *value);
/* A new blob entry at the front of the list (and into the index when the
 * set is indexed); an equal key is not replaced. */
orv_status_t orv_rm_dbraw_blob_add(orv_rm_dbraw_set_t *set, const char *name, const void *value, size_t len);
