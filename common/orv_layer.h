/*
 * The start/stop pattern shared by the layers of the timeout services, the
 * worker pool and the debug-data registry: a module lock, a use count and
 * a started flag; the first start runs the layer's real start, the last
 * stop its real stop, both under the module lock.
 *
 * Invariants: `is_initted` is true exactly while the use count is above 0;
 * a real start that fails leaves the count at 0 (it has undone itself).
 */
#pragma once

#include <atomic>

#include "common/orv_sys_thread.h"
#include "common/orv_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

typedef struct orv_layer_s {
    const char *init_name;     /* the layer's start function, for tracking lines */
    const char *shutdown_name; /* its stop function */
    orv_status_t (*real_init)(void);
    void (*real_shutdown)(void);
    void (*shutdown_auto)(void *ignored); /* what a caller's shutdown list calls */
    orv_sys_mutex_t module_lock;
    orv_uint32_t module_refcount;
    std::atomic<orv_bool_t> is_initted;
} orv_layer_t;

#define ORV_LAYER_INITIALIZER(init_name, shutdown_name, real_init, real_shutdown, shutdown_auto) \
    {(init_name), (shutdown_name), (real_init), (real_shutdown), (shutdown_auto), ORV_SYS_MUTEX_INITIALIZER, 0, {0}}

orv_status_t _orv_layer_init(orv_layer_t *layer, const char *file, int line);
void _orv_layer_shutdown(orv_layer_t *layer, const char *file, int line);
/* Starts the layer and registers its stop on sl; the registration's status. */
orv_status_t _orv_layer_init_on_shutdown_list(orv_layer_t *layer, orv_shutdown_list_t *sl, const char *file,
                                              int line);
#define orv_layer_init(l) _orv_layer_init((l), ORV_FILE_LINE)
#define orv_layer_shutdown(l) _orv_layer_shutdown((l), ORV_FILE_LINE)
#define orv_layer_init_on_shutdown_list(l, sl) _orv_layer_init_on_shutdown_list((l), (sl), ORV_FILE_LINE)

/* Starts a layer that has no shutdown-list form of its own and registers
 * its stop on sl: init's status, or the registration's (a failed
 * registration has already stopped the layer again). */
orv_status_t orv_layer_start_on(orv_shutdown_list_t *sl, orv_status_t (*init)(void), void (*stop)(void));

/* Under the module lock: whether the use count is above 0. */
orv_bool_t orv_layer_check_initted(orv_layer_t *layer);
/* Lock-free: for the layer's own assertions on its hot paths. */
static inline orv_bool_t orv_layer_is_initted(const orv_layer_t *layer)
{
    return layer->is_initted.load(std::memory_order_acquire);
}
