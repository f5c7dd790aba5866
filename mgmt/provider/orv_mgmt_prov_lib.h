/*
 * The management provider library: how a process publishes named values
 * to its node's management agent. orv_mgmt_prov_lib_init creates the
 * process's provider (the first use starts the library: the security
 * layer as a manager, the call queue bound to the agent, the provider
 * list); orv_mgmt_prov_lib_add_value adds values; orv_mgmt_prov_add_value_complete
 * registers them, after which the agent may call (operation set 14) and
 * no value can be added; the setters change values; orv_mgmt_prov_lib_shutdown
 * unregisters and destroys the provider.
 *
 * Every per-value function takes a null value as "do nothing" (0 or null).
 */
#pragma once

#include "common/orv_opstat.h"
#include "mgmt/provider/orv_mgmt_prov_value.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
class Provider;

orv_status_t orv_mgmt_prov_lib_singleton_init(void);
orv_status_t orv_mgmt_prov_lib_singleton_shutdown(void);
orv_bool_t orv_mgmt_prov_lib_singleton_check_initted(void);
orv_status_t orv_mgmt_prov_lib_singleton_init_on_shutdown_list(orv_shutdown_list_t *sl);

/* 10667 when the provider cannot be allocated. */
orv_status_t orv_mgmt_prov_lib_init(const char *provider_name, Provider **provider_out);
void orv_mgmt_prov_lib_shutdown(Provider *provider);
orv_status_t orv_mgmt_prov_lib_add_value(Provider *provider, const char *name, orv_uint32_t type, orv_uint32_t attrs,
                                         orv_mgmt_prov_set_value_proc_t set_value_proc, const void *user_data,
                                         orv_uint32_t user_data_len, Value **value_out);
orv_status_t orv_mgmt_prov_lib_add_value_with_get_proc(Provider *provider, const char *name, orv_uint32_t type,
                                                       orv_uint32_t attrs,
                                                       orv_mgmt_prov_get_value_proc_t get_value_proc,
                                                       orv_mgmt_prov_set_value_proc_t set_value_proc,
                                                       const void *user_data, orv_uint32_t user_data_len,
                                                       Value **value_out);
orv_status_t orv_mgmt_prov_add_value_complete(Provider *provider);

orv_status_t orv_mgmt_prov_set_value_uint64(Value *value, orv_uint64_t v);
orv_status_t orv_mgmt_prov_set_value_int64(Value *value, orv_int64_t v);
orv_status_t orv_mgmt_prov_set_value_uint32(Value *value, orv_uint32_t v);
orv_status_t orv_mgmt_prov_set_value_int32(Value *value, orv_int32_t v);
orv_status_t orv_mgmt_prov_set_value_uint16(Value *value, orv_uint16_t v);
orv_status_t orv_mgmt_prov_set_value_int16(Value *value, orv_int16_t v);
orv_status_t orv_mgmt_prov_set_value_string(Value *value, const char *text);
orv_status_t orv_mgmt_prov_set_value_generic(Value *value, const void *bytes, orv_uint32_t count);
orv_uint64_t orv_mgmt_prov_get_value_uint64(Value *value);
orv_int64_t orv_mgmt_prov_get_value_int64(Value *value);
orv_uint32_t orv_mgmt_prov_get_value_uint32(Value *value);
orv_int32_t orv_mgmt_prov_get_value_int32(Value *value);
orv_uint16_t orv_mgmt_prov_get_value_uint16(Value *value);
orv_int16_t orv_mgmt_prov_get_value_int16(Value *value);
/* New copies from the main pool (freed with their stored length); null
 * when memory runs out or nothing is stored. */
char *orv_mgmt_prov_get_value_string(Value *value);
void *orv_mgmt_prov_get_value_generic(Value *value, orv_uint32_t *count);
orv_status_t orv_mgmt_prov_set_tracked_values_proc(Value *value, orv_mgmt_prov_tracked_values_proc_t proc);
const void *orv_mgmt_prov_get_user_data(Value *value, orv_uint32_t *count);
orv_status_t orv_mgmt_prov_set_user_data(Value *value, const void *bytes, orv_uint32_t count);
/* Asks the agent (through the call queue) to set the value it knows as
 * name; name must stay valid until the call has run. */
orv_status_t orv_mgmt_prov_agent_set_value(Provider *provider, const char *name, const orv_mgmt_value_t *value);

/* Ends a timed operation (orv_opstat_end_op) and publishes it: values[0]
 * (occurrence) 1, values[1] (count) the successes plus failures, and with
 * a timer values[2] (lifetime) its duration in nanoseconds. values may be
 * null, values[2] too. */
void orv_mgmt_prov_opstat_end_op(orv_timer_cc64_t *timer, orv_opstat_t *opstat, Value **values,
                                 orv_bool_t successful);
/* The publishing half, with the timer already ended. */
void orv_mgmt_prov_opstat_publish(const orv_timer_cc64_t *timer, const orv_opstat_t *opstat, Value **values);

void orv_mgmt_prov_lib_print(Provider *provider);
void orv_mgmt_prov_lib_debug_on(void);
