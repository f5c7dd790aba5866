/*
 * What the text-keyed accessors share: key records, reads into a caller
 * buffer or a wrapper block, stores and deletes by name, the delete lists.
 */
#pragma once

#include <stdarg.h>
#include <string.h>

#include "rm/util/user/orv_rm_dbraw_access.h"
#include "rm/util/user/orv_rm_dbraw_int.h"

/* Scalars are stored as they lie in memory (little-endian). */
static inline orv_uint32_t orv_rm_dbraw_ld32(const orv_uint8_t *p)
{
    orv_uint32_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}
static inline void orv_rm_dbraw_st32(orv_uint8_t *p, orv_uint32_t v) { memcpy(p, &v, sizeof(v)); }

void orv_rm_dbraw_key_dbt(DBT *k, const orv_uint8_t *key, size_t len);
/* Into buf (caller memory); *size is the record's length, also when it
 * is longer than buf (then success, the caller tests the length). */
orv_status_t orv_rm_dbraw_get_into(DB *db, DB_TXN *txn, orv_uint32_t flags, const orv_uint8_t key[32], void *buf,
                                   size_t buf_len, size_t *size);
/* A wrapper block (main pool, none for 0 bytes) the caller frees. */
orv_status_t orv_rm_dbraw_get_alloc(DB *db, DB_TXN *txn, orv_uint32_t flags, const orv_uint8_t key[32],
                                    orv_uint8_t **block, size_t *len);
orv_status_t orv_rm_dbraw_put_name(DB *db, DB_TXN *txn, orv_uint32_t flags, const char *name, const void *buf,
                                   size_t len);
orv_status_t orv_rm_dbraw_del_key(DB *db, DB_TXN *txn, orv_uint32_t flags, const orv_uint8_t key[32]);
/* Exactly len bytes of a named record of the hoc or config database (what)
 * into buf: absent unlogged, another failure logged, another length
 * logged as 9400. */
orv_status_t orv_rm_dbraw_read_exact(const char *caller, const char *what, DB *db, DB_TXN *txn, const char *name,
                                     void *buf, size_t len);
/* Deletes a named record of the hoc or config database (what); absent is
 * success, another failure logged. */
orv_status_t orv_rm_dbraw_del_name(const char *caller, const char *what, DB *db, DB_TXN *txn, const char *name);
/* Every name of ap deleted with del and logged "%s: delete <what> ..." at
 * information priority; the first failure. */
orv_status_t orv_rm_dbraw_del_list(const char *caller, const char *what,
                                   orv_status_t (*del)(const char *, DB *, DB_TXN *, const char *), DB *db,
                                   DB_TXN *txn, va_list ap);
/* One lease element from the stored value of record name (lease number n):
 * 9400 for a length other than 40 or an address length other than 4,
 * logged; *out null on failure. */
orv_status_t orv_rm_dbraw_dhcp_lease_make(const char *caller, orv_uint32_t n, const char *name, const orv_uint8_t *v,
                                          size_t len, orv_rm_dbraw_dhcp_lease_t **out);
