/* The provider library: its start and stop, and the functions a
 * publishing process calls. */
#include "mgmt/provider/orv_mgmt_prov_lib.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_common.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "mgmt/provider/orv_mgmt_prov_print.h"
#include "mgmt/provider/orv_mgmt_prov_provider.h"
#include "rpc/sec/orv_sec_init.h"

static CallQueue *s_queue;

static orv_status_t prov_lib_real_init(void)
{
    orv_status_t rc = orv_sec_set_binary_type(ORV_SEC_BINARY_MANAGER);
    bool sec = false;
    if (rc == 0) {
        rc = orv_sec_init();
        sec = rc == 0;
    }
    if (rc == 0) {
        ORV_ASSERT(s_queue == __null);
        s_queue = orv_mgmt_prov_new<CallQueue>(&rc);
        if (s_queue == nullptr)
            rc = 5;
    }
    if (rc == 0)
        rc = Provider::createList();
    if (rc != 0) {
        orv_mgmt_prov_delete(s_queue);
        s_queue = nullptr;
        if (sec)
            orv_sec_shutdown();
    }
    return rc;
}

static void prov_lib_real_shutdown(void)
{
    Provider::destroyList();
    ORV_ASSERT(s_queue != __null);
    orv_mgmt_prov_delete(s_queue);
    s_queue = nullptr;
    orv_sec_shutdown();
}

static void prov_lib_shutdown_auto(void *) { (void)orv_mgmt_prov_lib_singleton_shutdown(); }

static orv_layer_t orv_mgmt_prov_lib_singleton_layer =
    ORV_LAYER_INITIALIZER("orv_mgmt_prov_lib_singleton_init", "orv_mgmt_prov_lib_singleton_shutdown",
                          prov_lib_real_init, prov_lib_real_shutdown, prov_lib_shutdown_auto);

orv_status_t orv_mgmt_prov_lib_singleton_init(void) { return orv_layer_init(&orv_mgmt_prov_lib_singleton_layer); }

orv_status_t orv_mgmt_prov_lib_singleton_shutdown(void)
{
    orv_layer_shutdown(&orv_mgmt_prov_lib_singleton_layer);
    return 0;
}

orv_bool_t orv_mgmt_prov_lib_singleton_check_initted(void)
{
    return orv_layer_check_initted(&orv_mgmt_prov_lib_singleton_layer);
}

orv_status_t orv_mgmt_prov_lib_singleton_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_mgmt_prov_lib_singleton_layer, sl);
}

orv_status_t orv_mgmt_prov_lib_init(const char *provider_name, Provider **provider_out)
{
    *provider_out = nullptr;
    orv_status_t rc = orv_mgmt_prov_lib_singleton_init();
    if (rc != 0)
        return rc;
    ORV_ASSERT(s_queue != __null);
    void *m = ValueManager::operator new(sizeof(ValueManager));
    if (m == nullptr) {
        orv_log(ORV_LOG_ERR, 0, "Failed to create new ValueManager object: rc = ~E\n", (orv_status_t)0);
        orv_mgmt_prov_lib_singleton_shutdown();
        return 10667;
    }
    ValueManager *vm = new (m) ValueManager(provider_name, s_queue, &rc);
    if (rc != 0) {
        orv_mgmt_prov_delete(vm);
        orv_mgmt_prov_lib_singleton_shutdown();
        return rc;
    }
    *provider_out = vm;
    return 0;
}

void orv_mgmt_prov_lib_shutdown(Provider *provider)
{
    if (provider == nullptr)
        return;
    orv_mgmt_prov_delete(provider);
    orv_mgmt_prov_lib_singleton_shutdown();
}

orv_status_t orv_mgmt_prov_lib_add_value_with_get_proc(Provider *provider, const char *name, orv_uint32_t type,
                                                       orv_uint32_t attrs,
                                                       orv_mgmt_prov_get_value_proc_t get_value_proc,
                                                       orv_mgmt_prov_set_value_proc_t set_value_proc,
                                                       const void *user_data, orv_uint32_t user_data_len,
                                                       Value **value_out)
{
    if (provider == nullptr)
        return 10650;
    void *m = Value::operator new(sizeof(Value));
    if (m == nullptr) {
        orv_log(ORV_LOG_ERR, 0, "Failed to create new Value object: err = ~E\n", (orv_status_t)0);
        return 10667;
    }
    orv_status_t rc = 0;
    Value *v = new (m) Value(name, type, attrs, get_value_proc, set_value_proc, user_data, user_data_len, &rc);
    if (rc == 0)
        rc = static_cast<ValueManager *>(provider)->addValue(v);
    if (rc != 0) {
        orv_mgmt_prov_delete(v);
        return rc;
    }
    if (value_out != nullptr)
        *value_out = v;
    return 0;
}

orv_status_t orv_mgmt_prov_lib_add_value(Provider *provider, const char *name, orv_uint32_t type, orv_uint32_t attrs,
                                         orv_mgmt_prov_set_value_proc_t set_value_proc, const void *user_data,
                                         orv_uint32_t user_data_len, Value **value_out)
{
    return orv_mgmt_prov_lib_add_value_with_get_proc(provider, name, type, attrs, nullptr, set_value_proc, user_data,
                                                     user_data_len, value_out);
}

orv_status_t orv_mgmt_prov_add_value_complete(Provider *provider)
{
    if (provider == nullptr)
        return 10650;
    ValueManager *vm = static_cast<ValueManager *>(provider);
    orv_mgmt_value_info_array_t *infos = vm->buildValueInfoArray();
    if (infos == nullptr)
        return 5;
    orv_status_t rc = vm->registerWithAgent(infos);
    ValueManager::freeValueInfoArray(infos);
    return rc;
}

orv_status_t orv_mgmt_prov_set_value_uint64(Value *value, orv_uint64_t v)
{
    if (value != nullptr)
        value->setUInt64(v);
    return 0;
}

orv_uint64_t orv_mgmt_prov_get_value_uint64(Value *value) { return value != nullptr ? value->getUInt64() : 0; }

orv_status_t orv_mgmt_prov_set_value_int64(Value *value, orv_int64_t v)
{
    if (value != nullptr)
        value->setInt64(v);
    return 0;
}

orv_int64_t orv_mgmt_prov_get_value_int64(Value *value) { return value != nullptr ? value->getInt64() : 0; }

orv_status_t orv_mgmt_prov_set_value_uint32(Value *value, orv_uint32_t v)
{
    if (value != nullptr)
        value->setUInt32(v);
    return 0;
}

orv_uint32_t orv_mgmt_prov_get_value_uint32(Value *value) { return value != nullptr ? value->getUInt32() : 0; }

orv_status_t orv_mgmt_prov_set_value_int32(Value *value, orv_int32_t v)
{
    if (value != nullptr)
        value->setInt32(v);
    return 0;
}

orv_int32_t orv_mgmt_prov_get_value_int32(Value *value) { return value != nullptr ? value->getInt32() : 0; }

orv_status_t orv_mgmt_prov_set_value_uint16(Value *value, orv_uint16_t v)
{
    if (value != nullptr)
        value->setUInt16(v);
    return 0;
}

orv_uint16_t orv_mgmt_prov_get_value_uint16(Value *value) { return value != nullptr ? value->getUInt16() : 0; }

orv_status_t orv_mgmt_prov_set_value_int16(Value *value, orv_int16_t v)
{
    if (value != nullptr)
        value->setInt16(v);
    return 0;
}

orv_int16_t orv_mgmt_prov_get_value_int16(Value *value) { return value != nullptr ? value->getInt16() : 0; }

orv_status_t orv_mgmt_prov_set_value_string(Value *value, const char *text)
{
    return value != nullptr && text != nullptr ? value->setString(text) : 0;
}

orv_status_t orv_mgmt_prov_set_value_generic(Value *value, const void *bytes, orv_uint32_t count)
{
    return value != nullptr ? value->setGeneric(bytes, count) : 0;
}

char *orv_mgmt_prov_get_value_string(Value *value)
{
    orv_uint32_t len = 0;
    return value != nullptr ? value->getString(&len) : nullptr;
}

void *orv_mgmt_prov_get_value_generic(Value *value, orv_uint32_t *count)
{
    *count = 0;
    return value != nullptr ? value->getGeneric(count) : nullptr;
}

orv_status_t orv_mgmt_prov_set_tracked_values_proc(Value *value, orv_mgmt_prov_tracked_values_proc_t proc)
{
    if (value != nullptr)
        value->setTrackedValuesProc(proc);
    return 0;
}

const void *orv_mgmt_prov_get_user_data(Value *value, orv_uint32_t *count)
{
    *count = 0;
    return value != nullptr ? value->getUserData(count)->data : nullptr;
}

orv_status_t orv_mgmt_prov_set_user_data(Value *value, const void *bytes, orv_uint32_t count)
{
    return value != nullptr ? value->setUserData(bytes, count) : 0;
}

orv_status_t orv_mgmt_prov_agent_set_value(Provider *provider, const char *name, const orv_mgmt_value_t *value)
{
    return provider != nullptr ? provider->queueSetValue(name, value) : 10650;
}

void orv_mgmt_prov_opstat_publish(const orv_timer_cc64_t *timer, const orv_opstat_t *opstat, Value **values)
{
    if (values == nullptr)
        return;
    orv_mgmt_prov_set_value_uint64(values[0], 1);
    orv_mgmt_prov_set_value_uint64(values[1], opstat->successful + opstat->unsuccessful);
    if (timer == nullptr || orv_timer_cycles_per_sec_64 == 0)
        return;
    orv_uint64_t cycles = timer->end.cc - timer->start.cc;
    orv_uint64_t rate = orv_timer_cycles_per_sec_64;
    orv_uint32_t secs = (orv_uint32_t)(cycles / rate);
    /* The remainder is below the rate, so its product fits while the rate
     * is below 2^64 / 10^9 (18 GHz). */
    orv_uint32_t frac = (orv_uint32_t)((cycles % rate) * 1000000000ull / rate);
    orv_mgmt_prov_set_value_uint64(values[2], (orv_uint64_t)secs * 1000000000ull + frac);
}

void orv_mgmt_prov_opstat_end_op(orv_timer_cc64_t *timer, orv_opstat_t *opstat, Value **values, orv_bool_t successful)
{
    orv_opstat_end_op(timer, opstat, successful);
    orv_mgmt_prov_opstat_publish(timer, opstat, values);
}

void orv_mgmt_prov_lib_print(Provider *provider)
{
    ORV_ASSERT(orv_mgmt_prov_lib_singleton_check_initted());
    if (provider != nullptr)
        Provider::printAll();
}

void orv_mgmt_prov_lib_debug_on(void) { orv_print_mask_set(ORV_MGMT_PROV_PRINT_DEBUG); }
