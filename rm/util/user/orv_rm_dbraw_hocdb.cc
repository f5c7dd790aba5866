/* Single hoc records by name, and the three well-known ones. */
#include "common/boot/devinfolib/orv_devinfolib.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "rm/util/user/orv_rm_dbraw_access_int.h"

void orv_rm_dbraw_name_key(const char *name, orv_uint8_t key[32])
{
    memset(key, 0, 32);
    if (name != nullptr)
        memcpy(key, name, strnlen(name, 31));
}

void orv_rm_dbraw_key_dbt(DBT *k, const orv_uint8_t *key, size_t len)
{
    memset(k, 0, sizeof(*k));
    k->data = (void *)key;
    k->size = k->ulen = (u_int32_t)len;
    k->flags = DB_DBT_USERMEM;
}

orv_status_t orv_rm_dbraw_get_into(DB *db, DB_TXN *txn, orv_uint32_t flags, const orv_uint8_t key[32], void *buf,
                                   size_t buf_len, size_t *size)
{
    DBT k, d;
    orv_rm_dbraw_key_dbt(&k, key, 32);
    memset(&d, 0, sizeof(d));
    d.data = buf;
    d.ulen = (u_int32_t)buf_len;
    d.flags = DB_DBT_USERMEM;
    orv_status_t st = orv_db_get(db, txn, &k, &d, flags);
    *size = d.size;
    /* A record longer than the buffer is a wrong length, not a failure. */
    if (st == ORV_E_BUF_TOO_SMALL && d.size > buf_len)
        return ORV_OK;
    return st;
}

orv_status_t orv_rm_dbraw_get_alloc(DB *db, DB_TXN *txn, orv_uint32_t flags, const orv_uint8_t key[32],
                                    orv_uint8_t **block, size_t *len)
{
    DBT k, d;
    orv_rm_dbraw_key_dbt(&k, key, 32);
    memset(&d, 0, sizeof(d));
    d.flags = DB_DBT_MALLOC;
    orv_status_t st = orv_db_get(db, txn, &k, &d, flags);
    *block = nullptr;
    *len = 0;
    if (st != ORV_OK) {
        if (d.data != nullptr)
            orv_free(d.data, d.size, ORV_MEM_POOL_ID__ORV_MAIN);
        return st;
    }
    *block = (orv_uint8_t *)d.data;
    *len = d.size;
    return ORV_OK;
}

orv_status_t orv_rm_dbraw_put_name(DB *db, DB_TXN *txn, orv_uint32_t flags, const char *name, const void *buf,
                                   size_t len)
{
    orv_uint8_t key[32];
    orv_rm_dbraw_name_key(name, key);
    return orv_rm_dbraw_put_bytes(db, txn, flags, key, sizeof(key), buf, len);
}

orv_status_t orv_rm_dbraw_del_key(DB *db, DB_TXN *txn, orv_uint32_t flags, const orv_uint8_t key[32])
{
    DBT k;
    orv_rm_dbraw_key_dbt(&k, key, 32);
    return orv_db_del(db, txn, &k, flags);
}

orv_status_t orv_rm_dbraw_del_list(const char *caller, const char *what,
                                   orv_status_t (*del)(const char *, DB *, DB_TXN *, const char *), DB *db,
                                   DB_TXN *txn, va_list ap)
{
    orv_status_t first = ORV_OK;
    for (const char *name = va_arg(ap, const char *); name != nullptr; name = va_arg(ap, const char *)) {
        orv_status_t st = del(caller, db, txn, name);
        orv_log(ORV_LOG_INFO, ORV_LOG_PRINT, "%s: delete %s \"%s\": ~E\n", caller, what, name, st);
        if (st != ORV_OK && first == ORV_OK)
            first = st;
    }
    return first;
}

orv_status_t orv_rm_dbraw_read_exact(const char *caller, const char *what, DB *db, DB_TXN *txn, const char *name,
                                     void *buf, size_t len)
{
    orv_uint8_t key[32];
    orv_rm_dbraw_name_key(name, key);
    size_t got = 0;
    orv_status_t st = orv_rm_dbraw_get_into(db, txn, 0, key, buf, len, &got);
    if (st == ORV_E_DB_NOTFOUND)
        return st;
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: cannot read %s entry for \"%s\": ~E (line %d)\n", caller, what,
                (const char *)key, st, __LINE__);
        return st;
    }
    if (got != len) {
        st = ORV_E_RM_UTIL_DB_DAMAGED;
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: %s entry for \"%s\" has size ~u, expected ~u: ~E (line %d)\n",
                caller, what, (const char *)key, (unsigned)got, (unsigned)len, st, __LINE__);
    }
    return st;
}

orv_status_t orv_rm_dbraw_hocdb_get_fixed(const char *caller, DB *db, DB_TXN *txn, orv_uint32_t flags,
                                          const char *name, void *buf, size_t len)
{
    orv_uint8_t key[32];
    orv_rm_dbraw_name_key(name, key);
    orv_uint8_t *block;
    size_t got;
    orv_status_t st = orv_rm_dbraw_get_alloc(db, txn, flags, key, &block, &got);
    if (st != ORV_OK)
        return st;
    if (got == len) {
        memcpy(buf, block, len);
    } else {
        st = ORV_E_RM_UTIL_DB_DAMAGED;
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: hocdb entry for \"%s\" has size ~u, expected ~u: ~E at %s:%d\n",
                caller, (const char *)key, (unsigned)got, (unsigned)len, st, ORV_FILE_LINE);
    }
    if (block != nullptr)
        orv_free(block, got, ORV_MEM_POOL_ID__ORV_MAIN);
    return st;
}

namespace {

orv_status_t hoc_write(const char *caller, DB *db, DB_TXN *txn, const char *name, const void *buf, size_t len)
{
    orv_status_t st = orv_rm_dbraw_put_name(db, txn, 0, name, buf, len);
    if (st != ORV_OK) {
        orv_uint8_t key[33] = {};
        orv_rm_dbraw_name_key(name, key);
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: cannot update hocdb entry for \"%s\": ~E (line %d)\n", caller,
                (const char *)key, st, __LINE__);
    }
    return st;
}

} // namespace

orv_status_t orv_rm_dbraw_hocdb_get_uint32(const char *caller, DB *db, DB_TXN *txn, const char *name,
                                           orv_uint32_t *result)
{
    if (result != nullptr)
        *result = 0;
    orv_uint8_t buf[4];
    orv_status_t st = orv_rm_dbraw_read_exact(caller, "hocdb", db, txn, name, buf, sizeof(buf));
    if (st == ORV_OK && result != nullptr)
        *result = orv_rm_dbraw_ld32(buf);
    return st;
}

orv_status_t orv_rm_dbraw_hocdb_get_bool(const char *caller, DB *db, DB_TXN *txn, const char *name,
                                         orv_bool_t *result)
{
    *result = ORV_FALSE;
    orv_uint32_t v = 0;
    orv_status_t st = orv_rm_dbraw_hocdb_get_uint32(caller, db, txn, name, &v);
    if (st == ORV_E_DB_NOTFOUND)
        return ORV_OK;
    if (st == ORV_OK)
        *result = v != 0 ? ORV_TRUE : ORV_FALSE;
    return st;
}

orv_status_t orv_rm_dbraw_hocdb_get_serial_set(const char *caller, DB *db, DB_TXN *txn, const char *name,
                                               orv_rm_db_serial_set_t *result)
{
    memset(result, 0, sizeof(*result));
    orv_rm_db_serial_set_t_otw_t buf;
    orv_status_t st = orv_rm_dbraw_read_exact(caller, "hocdb", db, txn, name, buf, sizeof(buf));
    if (st == ORV_OK)
        orv_rm_db_serial_set_t_unmarshall(buf, result);
    return st;
}

orv_status_t orv_rm_dbraw_hocdb_put_buf(DB *db, DB_TXN *txn, orv_uint32_t flags, const char *name, const void *buf,
                                        size_t len)
{
    return orv_rm_dbraw_put_name(db, txn, flags, name, buf, len);
}

orv_status_t orv_rm_dbraw_hocdb_put_uint32(const char *caller, DB *db, DB_TXN *txn, const char *name,
                                           orv_uint32_t value)
{
    orv_uint8_t buf[4];
    orv_rm_dbraw_st32(buf, value);
    return hoc_write(caller, db, txn, name, buf, sizeof(buf));
}

orv_status_t orv_rm_dbraw_hocdb_put_uint32_pair(const char *caller, DB *db, DB_TXN *txn, const char *name,
                                                const orv_uint32_t pair[2])
{
    orv_uint8_t buf[8];
    orv_rm_dbraw_st32(buf, pair[0]);
    orv_rm_dbraw_st32(buf + 4, pair[1]);
    return hoc_write(caller, db, txn, name, buf, sizeof(buf));
}

orv_status_t orv_rm_dbraw_hocdb_put_serial_set(const char *caller, DB *db, DB_TXN *txn, const char *name,
                                               const orv_rm_db_serial_set_t *set)
{
    orv_rm_db_serial_set_t_otw_t buf;
    orv_rm_db_serial_set_t_marshall(set, buf);
    return hoc_write(caller, db, txn, name, buf, sizeof(buf));
}

orv_status_t orv_rm_dbraw_del_name(const char *caller, const char *what, DB *db, DB_TXN *txn, const char *name)
{
    orv_uint8_t key[33] = {};
    orv_rm_dbraw_name_key(name, key);
    orv_status_t st = orv_rm_dbraw_del_key(db, txn, 0, key);
    if (st == ORV_E_DB_NOTFOUND)
        return ORV_OK;
    if (st != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: failed to remove key \"%s\" from %s: ~E\n", caller,
                (const char *)key, what, st);
    return st;
}

orv_status_t orv_rm_dbraw_hocdb_del(const char *caller, DB *db, DB_TXN *txn, const char *name)
{
    return orv_rm_dbraw_del_name(caller, "hocdb", db, txn, name);
}

orv_status_t orv_rm_dbraw_hocdb_del_list(const char *caller, DB *db, DB_TXN *txn, ...)
{
    va_list ap;
    va_start(ap, txn);
    orv_status_t st = orv_rm_dbraw_del_list(caller, "hocdb", orv_rm_dbraw_hocdb_del, db, txn, ap);
    va_end(ap);
    return st;
}

orv_status_t orv_rm_dbraw_db_version_get(const char *caller, DB *db, DB_TXN *txn, orv_uint32_t *result)
{
    *result = 0;
    orv_uint8_t key[32];
    orv_rm_dbraw_name_key(ORV_RM_HOC_KEY_DB_VERSION, key);
    orv_uint8_t buf[4];
    size_t got = 0;
    orv_status_t st = orv_rm_dbraw_get_into(db, txn, 0, key, buf, sizeof(buf), &got);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: failed db_get for ORV_RM_HOC_KEY_DB_VERSION (%s): ~E at %s:%d\n",
                caller, ORV_RM_HOC_KEY_DB_VERSION, st, ORV_FILE_LINE);
        return st;
    }
    if (got != sizeof(buf)) {
        st = ORV_E_RM_UTIL_DB_DAMAGED;
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT,
                "%s: hocdb entry for ORV_RM_HOC_KEY_DB_VERSION (%s) has size ~u, expected ~u: ~E at %s:%d\n", caller,
                ORV_RM_HOC_KEY_DB_VERSION, (unsigned)got, (unsigned)sizeof(buf), st, ORV_FILE_LINE);
        return st;
    }
    orv_uint32_t v = orv_rm_dbraw_ld32(buf);
    if (v == 0 || v == 1)
        return ORV_E_RM_UTIL_DB_DAMAGED;
    *result = v;
    return ORV_OK;
}

orv_status_t orv_rm_dbraw_db_version_put(const char *caller, DB *db, DB_TXN *txn, orv_uint32_t version)
{
    orv_uint8_t buf[4];
    orv_rm_dbraw_st32(buf, version);
    orv_status_t st = orv_rm_dbraw_put_name(db, txn, 0, ORV_RM_HOC_KEY_DB_VERSION, buf, sizeof(buf));
    if (st != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: failed db_put for ORV_RM_HOC_KEY_DB_VERSION (%s): ~E at %s:%d\n",
                caller, ORV_RM_HOC_KEY_DB_VERSION, st, ORV_FILE_LINE);
    return st;
}

orv_status_t orv_rm_dbraw_datagen_get(const char *caller, DB *db, DB_TXN *txn, orv_uint32_t flags,
                                      orv_uint64_t *result)
{
    *result = 0;
    orv_uint8_t key[32];
    orv_rm_dbraw_name_key(ORV_RM_HOC_KEY_DATAGEN, key);
    orv_uint8_t buf[8];
    size_t got = 0;
    orv_status_t st = orv_rm_dbraw_get_into(db, txn, flags, key, buf, sizeof(buf), &got);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: failed reading data_generation: ~E at %s:%d\n", caller, st,
                ORV_FILE_LINE);
        return st;
    }
    if (got != sizeof(buf)) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: data.size (~u) != sizeof(datagen_otw) (~u) at %s:%d\n", caller,
                (unsigned)got, (unsigned)sizeof(buf), ORV_FILE_LINE);
        return ORV_E_RM_UTIL_DB_DAMAGED;
    }
    memcpy(result, buf, sizeof(buf));
    return ORV_OK;
}

orv_status_t orv_rm_dbraw_datagen_put(DB *db, DB_TXN *txn, orv_uint64_t value)
{
    orv_uint8_t buf[8];
    memcpy(buf, &value, sizeof(buf));
    return orv_rm_dbraw_put_name(db, txn, 0, ORV_RM_HOC_KEY_DATAGEN, buf, sizeof(buf));
}

orv_status_t orv_rm_dbraw_realm_id_to_devinfo(const char *caller, DB *db, DB_TXN *txn)
{
    orv_uuid_t id;
    orv_status_t st = orv_rm_dbraw_hocdb_get_fixed(caller, db, txn, DB_RMW, ORV_RM_HOC_KEY_REALM_ID, &id, sizeof(id));
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: failed reading ORV_RM_HOC_KEY_REALM_ID: ~E (line %d)\n", caller, st,
                __LINE__);
        return st;
    }
    if ((st = orv_devinfolib_set_realm_id(&id)) != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: cannot write realm_id ~U to devinfolib: ~E\n", caller, &id, st);
    return st;
}
