/* Comparing two records of one database, the brick order by storage
 * index, and the two edits of a vsm record's manager units. */
#include "common/orv_log.h"
#include "rm/util/user/orv_rm_dbraw_int.h"

orv_status_t orv_rm_dbraw_raw_value_cmp(const orv_rm_dbraw_raw_value_t *a, const orv_rm_dbraw_raw_value_t *b,
                                        int *cmp, char *name, size_t name_len)
{
    if (name != nullptr && name_len != 0)
        memset(name, 0, name_len);
    *cmp = 0;
    orv_uint64_t n = a->len < b->len ? a->len : b->len;
    orv_uint64_t i = 0;
    while (i < n && a->data[i] == b->data[i])
        i++;
    if (i < n)
        *cmp = a->data[i] < b->data[i] ? -1 : 1;
    else if (a->len != b->len)
        *cmp = a->len > b->len ? 1 : -1;
    if (*cmp != 0 && name != nullptr && name_len != 0)
        (void)orv_sprintf(name, name_len, "data[~u]", (unsigned)i);
    return ORV_OK;
}

orv_status_t orv_rm_dbraw_entry_data_cmp(void *, orv_uint32_t id, const void *a, const void *b, int *cmp, char *name,
                                         size_t name_len)
{
    if (id >= ORV_RM_DB_ID_COUNT)
        return ORV_E_RM_UTIL_BAD_DB_ID;
    if (id == ORV_RM_DB_ID_HOC || id == ORV_RM_DB_ID_BLOB)
        return orv_rm_dbraw_raw_value_cmp((const orv_rm_dbraw_raw_value_t *)a, (const orv_rm_dbraw_raw_value_t *)b,
                                          cmp, name, name_len);
    if (id == ORV_RM_DB_ID_CLIENTADDR) {
        orv_rmm_clientaddr_db_entry_t_cmp_full((const orv_rmm_clientaddr_db_entry_t *)a,
                                               (const orv_rmm_clientaddr_db_entry_t *)b, cmp, name, name_len);
        return ORV_OK;
    }
    if (id == ORV_RM_DB_ID_ALIAS)
        return orv_rmm_alias_db_entry_t_codec_desc.cmp_full(a, b, cmp, name, name_len);
    return orv_rm_dbraw_descs[id].codec->cmp_full(a, b, cmp, name, name_len);
}

int orv_rm_dbraw_brick_storage_index_cmp(const void *a, const void *b)
{
    orv_uint64_t x = ((const orv_rmm_brick_db_entry_t *)a)->brick_storage_index;
    orv_uint64_t y = ((const orv_rmm_brick_db_entry_t *)b)->brick_storage_index;
    return x < y ? -1 : x > y;
}

namespace {

/* Rebuilds the record's arrays with its addresses and units: the kept old
 * ones (all but mgr_id when drop), then one new unit when add. */
orv_status_t rebuild(orv_rmm_vsm_db_entry_t *record, orv_rpc_arrdim_t kept, orv_mgr_id_t mgr_id, bool drop,
                     bool add, orv_rm_vsm_state_t state)
{
    orv_rmm_vsm_db_entry_t fresh;
    memset(&fresh, 0, sizeof(fresh));
    orv_rmm_vsm_db_entry_t *p = &fresh;
    orv_status_t st = orv_rmm_vsm_db_entry_t_alloc(record->addrs.size, record->addrs.data, kept + (add ? 1 : 0), &p);
    if (st != ORV_OK)
        return st;
    for (orv_rpc_arrdim_t i = 0; i < record->addrs.size; i++)
        fresh.addrs.data[i] = record->addrs.data[i];
    orv_rpc_arrdim_t n = 0;
    for (orv_rpc_arrdim_t i = 0; i < record->mgr_units.size; i++)
        if (!drop || record->mgr_units.data[i].mgr_id != mgr_id)
            fresh.mgr_units.data[n++] = record->mgr_units.data[i];
    if (add) {
        memset(&fresh.mgr_units.data[n], 0, sizeof(fresh.mgr_units.data[n]));
        fresh.mgr_units.data[n].mgr_id = mgr_id;
        fresh.mgr_units.data[n].state = state;
    }
    orv_rmm_vsm_db_entry_t_free(record);
    record->addrs = fresh.addrs;
    record->mgr_units = fresh.mgr_units;
    return ORV_OK;
}

} // namespace

orv_status_t orv_rm_dbraw_vsm_mgr_unit_remove(orv_rmm_vsm_db_entry_t *record, orv_mgr_id_t mgr_id)
{
    orv_rpc_arrdim_t kept = 0;
    for (orv_rpc_arrdim_t i = 0; i < record->mgr_units.size; i++)
        if (record->mgr_units.data[i].mgr_id != mgr_id)
            kept++;
    if (kept == record->mgr_units.size)
        return ORV_OK;
    return rebuild(record, kept, mgr_id, true, false, 0);
}

orv_status_t orv_rm_dbraw_vsm_mgr_unit_set(orv_rmm_vsm_db_entry_t *record, orv_mgr_id_t mgr_id,
                                           orv_rm_vsm_state_t state)
{
    for (orv_rpc_arrdim_t i = 0; i < record->mgr_units.size; i++) {
        if (record->mgr_units.data[i].mgr_id == mgr_id) {
            record->mgr_units.data[i].state = state;
            return ORV_OK;
        }
    }
    return rebuild(record, record->mgr_units.size, mgr_id, false, true, state);
}
