/* Single blob records, by validated key array or by name. */
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "rm/common/orv_rm_common.h"
#include "rm/util/user/orv_rm_dbraw_access_int.h"

orv_status_t orv_rm_dbraw_blobdb_get(DB_TXN *txn, DB *db, orv_uint32_t flags, const orv_rm_blobdb_key_a *key,
                                     orv_rm_blobdb_value_a *result)
{
    result->size = 0;
    result->data = nullptr;
    if (!orv_rm_blobdb_key_a_is_valid(key))
        return ORV_E_RM_UTIL_BLOB_BAD_KEY;
    orv_uint8_t *block;
    size_t len;
    orv_status_t st = orv_rm_dbraw_get_alloc(db, txn, flags, *key, &block, &len);
    if (st == ORV_E_DB_NOTFOUND)
        return ORV_E_RM_UTIL_BLOB_ABSENT;
    if (st != ORV_OK)
        return st;
    result->size = (orv_rpc_arrdim_t)len;
    result->data = block;
    return ORV_OK;
}

orv_status_t orv_rm_dbraw_blobdb_del(DB_TXN *txn, DB *db, orv_uint32_t flags, const orv_rm_blobdb_key_a *key)
{
    if (!orv_rm_blobdb_key_a_is_valid(key))
        return ORV_E_RM_UTIL_BLOB_BAD_KEY;
    orv_status_t st = orv_rm_dbraw_del_key(db, txn, flags, *key);
    return st == ORV_E_DB_NOTFOUND ? ORV_E_RM_UTIL_BLOB_ABSENT : st;
}

orv_status_t orv_rm_dbraw_blobdb_put(DB_TXN *txn, DB *db, orv_uint32_t flags, const orv_rm_blobdb_key_a *key,
                                     const orv_rm_blobdb_value_a *value)
{
    if (!orv_rm_blobdb_key_a_is_valid(key))
        return ORV_E_RM_UTIL_BLOB_BAD_KEY;
    return orv_rm_dbraw_put_bytes(db, txn, flags, *key, sizeof(*key), value->data, value->size);
}

orv_status_t orv_rm_dbraw_blobdb_put_buf(const char *caller, DB *db, DB_TXN *txn, orv_uint32_t flags,
                                         const orv_rm_blobdb_key_a *key, const void *buf, size_t len)
{
    (void)caller;
    if (!orv_rm_blobdb_key_a_is_valid(key))
        return ORV_E_RMM_BLOB_BAD_KEY;
    return orv_rm_dbraw_put_bytes(db, txn, flags, *key, sizeof(*key), buf, len);
}

orv_status_t orv_rm_dbraw_blob_get_by_name(const char *caller, DB *db, DB_TXN *txn, orv_uint32_t flags,
                                           const char *name, orv_uint8_t **block, size_t *len)
{
    *block = nullptr;
    *len = 0;
    orv_uint8_t key[32];
    orv_rm_dbraw_name_key(name, key);
    orv_status_t st = orv_rm_dbraw_get_alloc(db, txn, flags, key, block, len);
    if (st != ORV_OK && st != ORV_E_DB_NOTFOUND)
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: cannot get blob \"%s\": ~E at %s:%d\n", caller, (const char *)key,
                st, ORV_FILE_LINE);
    return st;
}

orv_status_t orv_rm_dbraw_blob_get_uint32(const char *caller, DB *db, DB_TXN *txn, orv_uint32_t flags,
                                          const char *name, orv_uint32_t *result)
{
    *result = 0;
    orv_uint8_t *block;
    size_t len;
    orv_status_t st = orv_rm_dbraw_blob_get_by_name(caller, db, txn, flags, name, &block, &len);
    if (st != ORV_OK)
        return st;
    if (len == 4) {
        *result = orv_rm_dbraw_ld32(block);
    } else {
        st = ORV_E_RM_UTIL_DB_DAMAGED;
        orv_uint8_t key[32];
        orv_rm_dbraw_name_key(name, key);
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: blobdb entry for \"%s\" has size ~u, expected 4: ~E at %s:%d\n",
                caller, (const char *)key, (unsigned)len, st, ORV_FILE_LINE);
    }
    if (block != nullptr)
        orv_free(block, len, ORV_MEM_POOL_ID__ORV_MAIN);
    return st;
}

orv_status_t orv_rm_dbraw_blob_del_by_name(const char *caller, DB *db, DB_TXN *txn, orv_uint32_t flags,
                                           const char *name)
{
    orv_uint8_t key[32];
    orv_rm_dbraw_name_key(name, key);
    orv_status_t st = orv_rm_dbraw_del_key(db, txn, flags, key);
    if (st != ORV_OK && st != ORV_E_DB_NOTFOUND && caller != nullptr)
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: cannot delete blob \"%s\": ~E at %s:%d\n", caller,
                (const char *)key, st, ORV_FILE_LINE);
    return st;
}

orv_status_t orv_rm_dbraw_blob_put_uint32(const char *caller, DB *db, DB_TXN *txn, orv_uint32_t flags,
                                          const char *name, orv_uint32_t value)
{
    orv_rm_blobdb_key_a key;
    orv_rm_dbraw_name_key(name, key);
    orv_uint8_t buf[4];
    orv_rm_dbraw_st32(buf, value);
    return orv_rm_dbraw_blobdb_put_buf(caller, db, txn, flags, &key, buf, sizeof(buf));
}
