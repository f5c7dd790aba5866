/*
 * What the raw database module knows of each of the 18 databases: its
 * entry layout, stored key and value forms and messages, one table row per
 * database (orv_rm_dbraw_desc.cc). The loaders, indexing, writers and
 * stores are written once over these rows.
 */
#pragma once

#include "rm/util/user/orv_rm_dbraw.h"

/* How a stored value becomes the entry's record. */
typedef enum orv_rm_dbraw_value_kind_e : orv_uint32_t {
    ORV_RM_DBRAW_VALUE_RAW = 0,   /* hoc, blob: a copy of the bytes */
    ORV_RM_DBRAW_VALUE_COPY = 1,  /* alias, clientaddr: the words as stored */
    ORV_RM_DBRAW_VALUE_FIXED = 2, /* the fixed wire form through a local buffer */
    ORV_RM_DBRAW_VALUE_ALLOC = 3, /* the generated allocating codecs */
} orv_rm_dbraw_value_kind_t;

/* The widest fixed value (a volume record). */
#define ORV_RM_DBRAW_VALUE_MAX 1352u

/* An encoded value: in buf, or in a block the encoder allocated. */
typedef struct orv_rm_dbraw_val_s {
    orv_uint8_t buf[ORV_RM_DBRAW_VALUE_MAX];
    const void *data;
    size_t len;
    orv_otw_t *block; /* freed by orv_rm_dbraw_val_release */
    size_t block_len;
} orv_rm_dbraw_val_t;

typedef struct orv_rm_dbraw_desc_s {
    const char *short_name;
    size_t entry_size;
    size_t data_off, flags_off, node_off, next_off;
    size_t key_raw_off;      /* fixed-width keys */
    orv_uint32_t key_width;  /* 0: the clientaddr address */
    orv_rm_dbraw_value_kind_t value_kind;
    orv_uint32_t value_width; /* RAW and ALLOC: 0 */
    const orv_codec_desc_t *codec; /* FIXED and ALLOC */
    void (*rec_free)(void *rec);   /* ALLOC */
    const char *rec_name;          /* "orv_rmm_brick_db_entry" ...; null for hoc and blob */
    /* Stored key to native key; only userquota's fails. */
    orv_status_t (*key_read)(const orv_uint8_t *stored, void *key);
    /* Native key to its stored form in out (key_width bytes); only
     * userquota's fails. Null for clientaddr. */
    orv_status_t (*key_write)(const void *key, orv_uint8_t *out);
    /* The line naming the entry before a failure; null: none. */
    void (*key_line)(const char *progname, const void *key);
    /* The duplicate report (without the status and place). */
    orv_status_t (*dup_report)(char *msg, size_t len, const void *key);
    orv_aatree_cmp_proc_t key_cmp;
} orv_rm_dbraw_desc_t;

extern const orv_rm_dbraw_desc_t orv_rm_dbraw_descs[ORV_RM_DB_ID_COUNT];

/* Field access through a row. */
static inline void *orv_rm_dbraw_field(const void *entry, size_t off) { return (orv_uint8_t *)entry + off; }
static inline void *orv_rm_dbraw_entry_next(const orv_rm_dbraw_desc_t *d, const void *entry)
{
    return *(void **)orv_rm_dbraw_field(entry, d->next_off);
}
static inline void orv_rm_dbraw_entry_set_next(const orv_rm_dbraw_desc_t *d, void *entry, void *next)
{
    *(void **)orv_rm_dbraw_field(entry, d->next_off) = next;
}
static inline orv_uint32_t orv_rm_dbraw_entry_flags(const orv_rm_dbraw_desc_t *d, const void *entry)
{
    return *(const orv_uint32_t *)orv_rm_dbraw_field(entry, d->flags_off);
}

/* The generic forms behind the per-database functions. */
orv_status_t orv_rm_dbraw_load_db(orv_uint32_t id, const char *progname, DB *db, DB_TXN *txn, void **list);
void orv_rm_dbraw_list_free_db(orv_uint32_t id, void *first);
orv_status_t orv_rm_dbraw_write_db(orv_uint32_t id, const char *progname, DB *db, DB_TXN *txn, const void *first);
void orv_rm_dbraw_relink_db(orv_rm_dbraw_set_t *set, orv_uint32_t id);

/* A record encoded as its database stores it; release after the store. */
orv_status_t orv_rm_dbraw_val_encode(orv_uint32_t id, const void *rec, orv_rm_dbraw_val_t *v);
void orv_rm_dbraw_val_release(orv_rm_dbraw_val_t *v);
/* Puts key and value bytes (caller memory) in txn. */
orv_status_t orv_rm_dbraw_put_bytes(DB *db, DB_TXN *txn, orv_uint32_t flags, const void *key, size_t key_len,
                                    const void *val, size_t val_len);

/* A transaction of the module's own (DB_TXN_SYNC), its failure logged as
 * "cannot create database txn"; the abort's failure logged as "cannot
 * destroy database txn". */
orv_status_t orv_rm_dbraw_txn_begin(const char *progname, DB_ENV *env, DB_TXN **txn);
orv_status_t orv_rm_dbraw_txn_abort(const char *progname, DB_TXN *txn);

/* A 32-byte key as text (always terminated). */
void orv_rm_dbraw_key32_text(const orv_uint8_t *key, char out[33]);
