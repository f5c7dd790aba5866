/* Single configuration records by name: 128 bytes each, typed values at
 * their start, compare-and-replace, rename and the array store. */
#include "common/orv_log.h"
#include "rm/util/user/orv_rm_dbraw_access_int.h"

#define CONFIG_SIZE ((size_t)sizeof(orv_rm_configdb_value_a))

orv_status_t orv_rm_dbraw_configdb_get(const char *caller, DB *db, DB_TXN *txn, const char *name,
                                       orv_uint8_t value[128])
{
    memset(value, 0, CONFIG_SIZE);
    orv_status_t st = orv_rm_dbraw_read_exact(caller, "configdb", db, txn, name, value, CONFIG_SIZE);
    if (st != ORV_OK)
        memset(value, 0, CONFIG_SIZE);
    return st;
}

namespace {

/* The record read; its first len bytes into result (may be null). */
orv_status_t get_typed(const char *caller, DB *db, DB_TXN *txn, const char *name, void *result, size_t len)
{
    if (result != nullptr)
        memset(result, 0, len);
    orv_uint8_t value[CONFIG_SIZE];
    orv_status_t st = orv_rm_dbraw_configdb_get(caller, db, txn, name, value);
    if (st == ORV_OK && result != nullptr)
        memcpy(result, value, len);
    return st;
}

orv_status_t put_typed(const char *caller, DB *db, DB_TXN *txn, const char *name, const void *v, size_t len)
{
    orv_uint8_t value[CONFIG_SIZE] = {};
    memcpy(value, v, len);
    return orv_rm_dbraw_configdb_put(caller, db, txn, name, value);
}

template <typename T>
orv_status_t update_if_unchanged(const char *caller, const char *fn, DB *db, DB_TXN *txn, const char *name,
                                 T expected, T value)
{
    T cur = 0;
    orv_status_t st = get_typed(caller, db, txn, name, &cur, sizeof(cur));
    if (st == ORV_E_DB_NOTFOUND)
        return ORV_OK;
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: %s: failed reading %s: ~E\n", caller, fn, name, st);
        return st;
    }
    if (cur != expected)
        return ORV_OK;
    if ((st = put_typed(caller, db, txn, name, &value, sizeof(value))) != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: %s: failed writing %s: ~E\n", caller, fn, name, st);
    return st;
}

} // namespace

orv_status_t orv_rm_dbraw_configdb_get_uint16(const char *caller, DB *db, DB_TXN *txn, const char *name,
                                              orv_uint16_t *result)
{
    return get_typed(caller, db, txn, name, result, sizeof(*result));
}

orv_status_t orv_rm_dbraw_configdb_get_uint32(const char *caller, DB *db, DB_TXN *txn, const char *name,
                                              orv_uint32_t *result)
{
    return get_typed(caller, db, txn, name, result, sizeof(*result));
}

orv_status_t orv_rm_dbraw_configdb_get_uint64(const char *caller, DB *db, DB_TXN *txn, const char *name,
                                              orv_uint64_t *result)
{
    return get_typed(caller, db, txn, name, result, sizeof(*result));
}

orv_status_t orv_rm_dbraw_configdb_get_uint32_pair(const char *caller, DB *db, DB_TXN *txn, const char *name,
                                                   orv_uint32_t result[2])
{
    return get_typed(caller, db, txn, name, result, result != nullptr ? 2 * sizeof(*result) : 0);
}

orv_status_t orv_rm_dbraw_configdb_put(const char *caller, DB *db, DB_TXN *txn, const char *name,
                                       const orv_uint8_t value[128])
{
    orv_status_t st = orv_rm_dbraw_put_name(db, txn, 0, name, value, CONFIG_SIZE);
    if (st != ORV_OK && st != ORV_E_DB_NOTFOUND) {
        orv_uint8_t key[33] = {};
        orv_rm_dbraw_name_key(name, key);
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: cannot write configdb entry for \"%s\": ~E (line %d)\n", caller,
                (const char *)key, st, __LINE__);
    }
    return st;
}

orv_status_t orv_rm_dbraw_configdb_put_uint16(const char *caller, DB *db, DB_TXN *txn, const char *name,
                                              orv_uint16_t value)
{
    return put_typed(caller, db, txn, name, &value, sizeof(value));
}

orv_status_t orv_rm_dbraw_configdb_put_uint32(const char *caller, DB *db, DB_TXN *txn, const char *name,
                                              orv_uint32_t value)
{
    return put_typed(caller, db, txn, name, &value, sizeof(value));
}

orv_status_t orv_rm_dbraw_configdb_put_uint64(const char *caller, DB *db, DB_TXN *txn, const char *name,
                                              orv_uint64_t value)
{
    return put_typed(caller, db, txn, name, &value, sizeof(value));
}

orv_status_t orv_rm_dbraw_configdb_put_uint32_pair(const char *caller, DB *db, DB_TXN *txn, const char *name,
                                                   const orv_uint32_t pair[2])
{
    return put_typed(caller, db, txn, name, pair, 2 * sizeof(*pair));
}

orv_status_t orv_rm_dbraw_configdb_update_if_unchanged_uint16(const char *caller, DB *db, DB_TXN *txn,
                                                              const char *name, orv_uint16_t expected,
                                                              orv_uint16_t value)
{
    return update_if_unchanged(caller, "configdb_update_if_unchanged_uint16", db, txn, name, expected, value);
}

orv_status_t orv_rm_dbraw_configdb_update_if_unchanged_uint32(const char *caller, DB *db, DB_TXN *txn,
                                                              const char *name, orv_uint32_t expected,
                                                              orv_uint32_t value)
{
    return update_if_unchanged(caller, "configdb_update_if_unchanged_uint32", db, txn, name, expected, value);
}

orv_status_t orv_rm_dbraw_configdb_update_if_unchanged_uint64(const char *caller, DB *db, DB_TXN *txn,
                                                              const char *name, orv_uint64_t expected,
                                                              orv_uint64_t value)
{
    return update_if_unchanged(caller, "configdb_update_if_unchanged_uint64", db, txn, name, expected, value);
}

orv_status_t orv_rm_dbraw_configdb_del(const char *caller, DB *db, DB_TXN *txn, const char *name)
{
    return orv_rm_dbraw_del_name(caller, "configdb", db, txn, name);
}

orv_status_t orv_rm_dbraw_configdb_del_list(const char *caller, DB *db, DB_TXN *txn, ...)
{
    va_list ap;
    va_start(ap, txn);
    orv_status_t st = orv_rm_dbraw_del_list(caller, "configdb", orv_rm_dbraw_configdb_del, db, txn, ap);
    va_end(ap);
    return st;
}

orv_status_t orv_rm_dbraw_configdb_rename(const char *caller, DB *db, DB_TXN *txn, orv_bool_t must_exist,
                                          const char *old_name, const char *new_name)
{
    orv_uint8_t value[CONFIG_SIZE];
    orv_status_t st = orv_rm_dbraw_configdb_get(caller, db, txn, old_name, value);
    if (st == ORV_E_DB_NOTFOUND)
        return must_exist ? st : ORV_OK;
    if (st != ORV_OK)
        return st;
    if ((st = orv_rm_dbraw_configdb_put(caller, db, txn, new_name, value)) != ORV_OK)
        return st;
    return orv_rm_dbraw_configdb_del(caller, db, txn, old_name);
}

orv_status_t orv_rm_dbraw_configdb_put_arr(DB *db, DB_TXN *txn, orv_uint32_t flags, const orv_rm_configdb_arr_a *arr)
{
    for (orv_rpc_arrdim_t i = 0; i < arr->size; i++) {
        const orv_rm_configdb_entry_t *e = &arr->data[i];
        orv_rm_configdb_entry_data_t_otw_t value;
        orv_rm_configdb_entry_data_t_marshall(&e->data, value);
        orv_status_t st = orv_rm_dbraw_put_bytes(db, txn, flags, e->key, sizeof(e->key), value, sizeof(value));
        if (st != ORV_OK)
            return st;
    }
    return ORV_OK;
}

#undef CONFIG_SIZE
