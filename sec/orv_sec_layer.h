/*
 * The start/stop pattern shared by the security layers: a module lock, a
 * use count and an initialised flag. The first start runs the layer's real
 * start under the module lock (a failure leaves the layer stopped); the
 * last stop runs its real stop. The lock is statically initialised, so a
 * layer can be started from anywhere at any time.
 */
#pragma once

#include "common/orv_sys_thread.h"
#include "common/orv_types.h"

typedef struct orv_sec_layer_s {
    orv_sys_mutex_t module_lock;
    orv_int32_t refcount;
    orv_bool_t is_initted;
    const char *refcount_assertion;    /* the assertion text of a stop without a start */
} orv_sec_layer_t;

#define ORV_SEC_LAYER_INITIALIZER(assertion) {ORV_SYS_MUTEX_INITIALIZER, 0, ORV_FALSE, (assertion)}

orv_status_t orv_sec_layer_init(orv_sec_layer_t *layer, orv_status_t (*real_init)(void));
void orv_sec_layer_shutdown(orv_sec_layer_t *layer, void (*real_shutdown)(void));
orv_bool_t orv_sec_layer_check_initted(orv_sec_layer_t *layer);
