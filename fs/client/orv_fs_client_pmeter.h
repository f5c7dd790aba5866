/*
 * The performance meter: per-module operations to start, reset and dump
 * performance statistics. Every operation is an empty stub that succeeds,
 * started and stopped with the client core so the interface is in place.
 */
#pragma once

#include "common/orv_types.h"

orv_status_t orv_fs_client_pmeter_init_all_modules(void);
orv_status_t orv_fs_client_pmeter_init_module(void);
orv_status_t orv_fs_client_pmeter_reset_all_modules(void);
orv_status_t orv_fs_client_pmeter_reset_module(void);
orv_status_t orv_fs_client_pmeter_dump_stats_all_modules(void);
orv_status_t orv_fs_client_pmeter_dump_stats_module(void);

orv_status_t orv_fs_client_pmeter_init(void);
void orv_fs_client_pmeter_shutdown(void);
void orv_fs_client_pmeter_shutdown_auto(void *ignored);
orv_bool_t orv_fs_client_pmeter_check_initted(void);
typedef struct orv_shutdown_list_s orv_shutdown_list_t;
orv_status_t orv_fs_client_pmeter_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_fs_client_pmeter_module_lock__init_once_proc(void);
orv_status_t orv_fs_client_pmeter_real_init(void);
void orv_fs_client_pmeter_real_shutdown(void);
