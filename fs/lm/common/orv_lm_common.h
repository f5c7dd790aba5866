/*
 * The lock-manager common module: what the lock-manager client starts
 * before it speaks the protocol (the file-system common layer, on the
 * module's own shutdown list).
 */
#pragma once

#include "common/orv_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

orv_status_t orv_lm_common_init(void);
orv_status_t orv_lm_common_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_lm_common_shutdown(void);
void orv_lm_common_shutdown_auto(void *unused);
orv_bool_t orv_lm_common_check_initted(void);
/* True from a successful start to the start of the last stop. */
orv_bool_t orv_lm_common_is_initted(void);

/* The module build's hooks: nothing to start or stop. */
orv_status_t orv_kernel_lm_common_init(void);
void orv_kernel_lm_common_shutdown(void);
