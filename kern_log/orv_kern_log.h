/*
 * The log-stream layer. The kernel module carries only its stubs: the
 * layer follows the start-and-stop pattern, but its real start is not
 * supported (1), so a start gives everything back and fails; the module
 * never starts it.
 */
#pragma once

#include "common/orv_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

orv_status_t orv_kern_log_init(void);
void orv_kern_log_shutdown(void);
void orv_kern_log_shutdown_auto(void *ignored);
orv_bool_t orv_kern_log_check_initted(void);
orv_status_t orv_kern_log_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_kern_log_module_lock__init_once_proc(void);
