/* Binding data records: made on first demand without the bind cache's
 * mutex (a lost race frees its own copy), freed by the slot's owner; from
 * the freelist the slot names (the bind cache's, for its own bindings),
 * else from the main pool. */
#include "rm/client/orv_rm_client_bindcache_res.h"

#include <cstring>

#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_mem.h"

orv_freelist_t *orv_rm_bindcache_binding_data_fl;

namespace {

orv_rm_bindcache_binding_data_t *data_new(const orv_rm_bindcache_data_slot_t *slot)
{
    void *p = slot->pool != nullptr ? orv_freelist_get(slot->pool)
                                    : orv_malloc(sizeof(orv_rm_bindcache_binding_data_t), ORV_MEM_POOL_ID__ORV_MAIN);
    if (p == nullptr)
        return nullptr;
    auto *bd = static_cast<orv_rm_bindcache_binding_data_t *>(p);
    memset(static_cast<void *>(bd), 0, sizeof(*bd));
    return bd;
}

void data_delete(const orv_rm_bindcache_data_slot_t *slot, orv_rm_bindcache_binding_data_t *bd)
{
    if (slot->pool != nullptr)
        orv_freelist_put(slot->pool, bd);
    else
        orv_free(bd, sizeof(*bd), ORV_MEM_POOL_ID__ORV_MAIN);
}

} // namespace

orv_status_t orv_rm_bindcache_binding_data_from_res(orv_rm_bindcache_res_t *res,
                                                    orv_rm_bindcache_binding_data_t **data_out)
{
    *data_out = nullptr;
    if (res->data_slot == nullptr)
        return ORV_RM_BINDCACHE_E_NO_DATA_SLOT;
    orv_rm_bindcache_data_slot_t *slot = res->data_slot;
    orv_rm_bindcache_binding_data_t *bd = slot->rec.load(std::memory_order_acquire);
    if (bd != nullptr) {
        *data_out = bd;
        return ORV_OK;
    }
    bd = data_new(slot);
    if (bd == nullptr)
        return ORV_E_NOMEM;
    orv_status_t rc = orv_spinlock_init(&bd->crit);
    if (rc != ORV_OK) {
        data_delete(slot, bd);
        return rc;
    }
    orv_rm_bindcache_binding_data_t *expected = nullptr;
    if (!slot->rec.compare_exchange_strong(expected, bd, std::memory_order_acq_rel)) {
        orv_spinlock_destroy(&bd->crit);
        data_delete(slot, bd);
        bd = expected;
    }
    *data_out = bd;
    return ORV_OK;
}

void orv_rm_bindcache_binding_data_free(orv_rm_bindcache_data_slot_t *slot)
{
    orv_rm_bindcache_binding_data_t *bd = slot->rec.exchange(nullptr);
    if (bd == nullptr)
        return;
    orv_spinlock_destroy(&bd->crit);
    data_delete(slot, bd);
}
