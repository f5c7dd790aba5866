/*
 * Key and data records on their way to Berkeley DB: the wrapper never
 * hands the caller's DBT over, it builds a local one with only the fields
 * the caller's flags allow, writes back what a get returns, and moves
 * DB_DBT_MALLOC results into main-pool blocks of exactly their size.
 */
#pragma once

#include "common/orv_error.h"
#include "db/orv_db.h"

#define ORV_DB_DBT_FLAGS (DB_DBT_MALLOC | DB_DBT_PARTIAL | DB_DBT_USERMEM)

/* 7 when the DBT carries a flag other than the three accepted. */
static inline orv_status_t orv_db_dbt_check(const DBT *dbt)
{
    return dbt == nullptr || (dbt->flags & ~(u_int32_t)ORV_DB_DBT_FLAGS) != 0 ? ORV_E_INVAL : ORV_OK;
}
static inline bool orv_db_dbt_returns(const DBT *dbt) { return (dbt->flags & (DB_DBT_MALLOC | DB_DBT_USERMEM)) != 0; }

/* The local DBT of a get (ulen unless DB_DBT_MALLOC; empty with it) and of
 * a put (ulen only with DB_DBT_USERMEM); dlen and doff with
 * DB_DBT_PARTIAL. */
void orv_db_dbt_local_get(DBT *local, const DBT *caller);
void orv_db_dbt_local_put(DBT *local, const DBT *caller);
/* After a get: data, size, ulen and (with DB_DBT_PARTIAL) dlen, doff. */
void orv_db_dbt_write_back(DBT *caller, const DBT *local);
/* Moves Berkeley DB's block of a DB_DBT_MALLOC result into a main-pool
 * block of exactly size bytes (none for 0); 5 when it cannot be had. */
orv_status_t orv_db_dbt_malloc_copy(DBT *local);
/* The get's result from Berkeley DB's return: 22 when a DB_DBT_USERMEM
 * buffer was too small, then the DB_DBT_MALLOC moves of data and key. */
orv_status_t orv_db_dbt_get_result(int ret, const DBT *caller_key, DBT *key, const DBT *caller_data, DBT *data);

/* A get through local records: call(k, d) runs Berkeley DB's get on them;
 * then the result and the write-back above (the buffer check of the key
 * too when check_key). */
template <typename Call> orv_status_t orv_db_dbt_get_through(DBT *key, DBT *data, bool check_key, Call &&call)
{
    DBT k, d;
    orv_db_dbt_local_get(&k, key);
    orv_db_dbt_local_get(&d, data);
    int ret = call(&k, &d);
    orv_status_t rc = orv_db_dbt_get_result(ret, check_key ? key : nullptr, &k, data, &d);
    orv_db_dbt_write_back(key, &k);
    orv_db_dbt_write_back(data, &d);
    return rc;
}
