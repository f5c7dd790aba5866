/* Local key and data records of the data path and DB_DBT_MALLOC moves. */
#include "common/orv_error.h"
#include "db/orv_db_dbt.h"

#include <cstring>

#include "common/orv_mem.h"

#define POOL ORV_MEM_POOL_ID__ORV_MAIN

void orv_db_dbt_local_get(DBT *local, const DBT *caller)
{
    memset(local, 0, sizeof(*local));
    local->flags = caller->flags;
    // With DB_DBT_MALLOC the record goes in empty, since Berkeley DB allocates the block itself. A
    // stale caller pointer copied here would be taken for a result and freed by
    // orv_db_dbt_malloc_copy.
    if (!(caller->flags & DB_DBT_MALLOC)) {
        local->data = caller->data;
        local->size = caller->size;
        local->ulen = caller->ulen;
    }
    if (caller->flags & DB_DBT_PARTIAL) {
        local->dlen = caller->dlen;
        local->doff = caller->doff;
    }
}

void orv_db_dbt_local_put(DBT *local, const DBT *caller)
{
    memset(local, 0, sizeof(*local));
    local->flags = caller->flags;
    local->data = caller->data;
    local->size = caller->size;
    if (caller->flags & DB_DBT_USERMEM)
        local->ulen = caller->ulen;
    if (caller->flags & DB_DBT_PARTIAL) {
        local->dlen = caller->dlen;
        local->doff = caller->doff;
    }
}

void orv_db_dbt_write_back(DBT *caller, const DBT *local)
{
    caller->data = local->data;
    caller->size = local->size;
    caller->ulen = local->ulen;
    bool partial = (caller->flags & DB_DBT_PARTIAL) != 0;
    // Without DB_DBT_PARTIAL the caller's dlen and doff are cleared, not kept.
    caller->dlen = partial ? local->dlen : 0;
    caller->doff = partial ? local->doff : 0;
}

orv_status_t orv_db_dbt_malloc_copy(DBT *local)
{
    if (!(local->flags & DB_DBT_MALLOC) || local->data == nullptr) {
        if (local->flags & DB_DBT_MALLOC)
            local->size = local->data == nullptr ? 0 : local->size;
        return ORV_OK;
    }
    void *copy = nullptr;
    orv_status_t rc = ORV_OK;
    // A zero-length result gets no block: Berkeley DB's block is freed and data ends null with
    // success. A failed allocation leaves the same empty record but returns ORV_E_NOMEM.
    if (local->size != 0) {
        if ((copy = orv_malloc(local->size, POOL)) != nullptr)
            memcpy(copy, local->data, local->size);
        else
            rc = ORV_E_NOMEM;
    }
    orv_db_free(local->data);
    local->data = copy;
    if (copy == nullptr)
        local->size = 0;
    return rc;
}

orv_status_t orv_db_dbt_get_result(int ret, const DBT *caller_key, DBT *key, const DBT *caller_data, DBT *data)
{
    orv_status_t rc = orv_db_status_from_bdb(ret);
    // A short caller buffer also arrives as ORV_E_NOMEM; a ulen below the needed size tells it
    // apart. With ulen 16 and size 40 the result is ORV_E_BUF_TOO_SMALL.
    if (rc == ORV_E_NOMEM) {
        if (((caller_data->flags & DB_DBT_USERMEM) && data->ulen < data->size) ||
            (caller_key != nullptr && (caller_key->flags & DB_DBT_USERMEM) && key->ulen < key->size))
            rc = ORV_E_BUF_TOO_SMALL;
    }
    // The moves run even after a failed get, so no Berkeley DB block reaches the caller. The first
    // error is the one kept.
    orv_status_t mv = orv_db_dbt_malloc_copy(data);
    if (rc == ORV_OK)
        rc = mv;
    if (key != nullptr) {
        mv = orv_db_dbt_malloc_copy(key);
        if (rc == ORV_OK)
            rc = mv;
    }
    return rc;
}

#undef POOL
