/* Binding data records: made on first demand without the bind cache's
 * mutex (a lost race frees its own copy), freed by the slot's owner. */
#include "rm/client/orv_rm_client_bindcache_res.h"

#include <cstring>

#include "common/orv_error.h"
#include "common/orv_mem.h"

orv_status_t orv_rm_bindcache_binding_data_from_res(orv_rm_bindcache_res_t *res,
                                                    orv_rm_bindcache_binding_data_t **data_out)
{
    *data_out = nullptr;
    if (res->data_slot == nullptr)
        return ORV_RM_BINDCACHE_E_NO_DATA_SLOT;
    orv_rm_bindcache_binding_data_t *bd = res->data_slot->load(std::memory_order_acquire);
    if (bd != nullptr) {
        *data_out = bd;
        return ORV_OK;
    }
    bd = static_cast<orv_rm_bindcache_binding_data_t *>(orv_malloc(sizeof(*bd), ORV_MEM_POOL_ID__ORV_MAIN));
    if (bd == nullptr)
        return ORV_E_NOMEM;
    memset(static_cast<void *>(bd), 0, sizeof(*bd));
    orv_status_t rc = orv_spinlock_init(&bd->crit);
    if (rc != ORV_OK) {
        orv_free(bd, sizeof(*bd), ORV_MEM_POOL_ID__ORV_MAIN);
        return rc;
    }
    orv_rm_bindcache_binding_data_t *expected = nullptr;
    if (!res->data_slot->compare_exchange_strong(expected, bd, std::memory_order_acq_rel)) {
        orv_spinlock_destroy(&bd->crit);
        orv_free(bd, sizeof(*bd), ORV_MEM_POOL_ID__ORV_MAIN);
        bd = expected;
    }
    *data_out = bd;
    return ORV_OK;
}

void orv_rm_bindcache_binding_data_free(std::atomic<orv_rm_bindcache_binding_data_t *> *slot)
{
    orv_rm_bindcache_binding_data_t *bd = slot->exchange(nullptr);
    if (bd == nullptr)
        return;
    orv_spinlock_destroy(&bd->crit);
    orv_free(bd, sizeof(*bd), ORV_MEM_POOL_ID__ORV_MAIN);
}
