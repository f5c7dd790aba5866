/* Blob values of a loaded set: the chunked read's hook over the blob
 * index, and adding a blob entry. */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "rm/util/user/orv_rm_blob_chunk.h"
#include "rm/util/user/orv_rm_dbraw_access.h"

orv_status_t orv_rm_dbraw_blob_value_get(void *set, orv_uint64_t, orv_uint64_t, const orv_rm_blobdb_key_a *key,
                                         orv_rm_blobdb_value_a *value)
{
    orv_rm_blob_value_clear(value);
    auto *s = (orv_rm_dbraw_set_t *)set;
    auto *e = (const orv_rm_dbraw_blob_entry_t *)orv_aatree_get(&s->db[ORV_RM_DB_ID_BLOB].index, key);
    if (e == nullptr)
        return ORV_E_RM_UTIL_BLOB_ABSENT;
    if (value == nullptr || e->data.len == 0)
        return ORV_OK;
    auto *copy = (orv_byte_t *)orv_malloc(e->data.len, ORV_MEM_POOL_ID__ORV_MAIN);
    if (copy == nullptr)
        return ORV_E_NOMEM;
    memcpy(copy, e->data.data, e->data.len);
    value->size = (orv_rpc_arrdim_t)e->data.len;
    value->data = copy;
    return ORV_OK;
}

orv_status_t orv_rm_dbraw_blob_add(orv_rm_dbraw_set_t *set, const char *name, const void *value, size_t len)
{
    auto *e = (orv_rm_dbraw_blob_entry_t *)orv_malloc_zero(sizeof(orv_rm_dbraw_blob_entry_t),
                                                           ORV_MEM_POOL_ID__ORV_MAIN);
    if (e == nullptr)
        return ORV_E_NOMEM;
    orv_rm_dbraw_name_key(name, e->key);
    orv_rm_blobdb_key_a_marshall(&e->key, e->key_raw);
    if (len != 0) {
        e->data.data = (orv_uint8_t *)orv_malloc(len, ORV_MEM_POOL_ID__ORV_MAIN);
        if (e->data.data == nullptr) {
            orv_free(e, sizeof(*e), ORV_MEM_POOL_ID__ORV_MAIN);
            return ORV_E_NOMEM;
        }
        memcpy(e->data.data, value, len);
        e->data.len = len;
    }
    e->next = (orv_rm_dbraw_blob_entry_t *)set->db[ORV_RM_DB_ID_BLOB].entries;
    set->db[ORV_RM_DB_ID_BLOB].entries = e;
    if (set->indexed)
        orv_rm_dbraw_blob_insert(set, e);
    return ORV_OK;
}
