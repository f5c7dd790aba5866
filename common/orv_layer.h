/*
 * The start/stop pattern every layer follows: a module lock, a use count
 * and an initialised flag. <layer>_init takes one use of the common library
 * and runs the layer's real start for the first caller (later callers give
 * their common use straight back), so a started layer holds exactly one
 * common use; <layer>_shutdown runs the real stop for the last caller and
 * gives that use back. A layer defines one orv_layer_t and its five entry
 * points as one-line calls of the functions below.
 *
 * Invariants:
 * - The module lock is statically initialised; it is taken before the
 *   module locks of the layers a real start starts, and before the common
 *   library's mutex.
 * - is_initted is set exactly from a successful real start to the start of
 *   the real stop; it may be read without the lock (orv_layer_is_initted).
 */
#pragma once

#include <atomic>

#include "common/orv_sys_thread.h"
#include "common/orv_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

typedef struct orv_layer_s {
    orv_sys_mutex_t module_lock;
    orv_uint32_t module_refcount;       /* under module_lock */
    std::atomic<int> is_initted;
    orv_status_t (*real_init)(void);    /* run under module_lock */
    void (*real_shutdown)(void);        /* run under module_lock */
    const char *init_name;              /* "<layer>_init", for tracking lines */
    const char *shutdown_name;          /* "<layer>_shutdown" */
    const char *refcount_assertion;     /* "<layer>_module_refcount > 0" */
    const char *file;                   /* the module definition's place */
    int line;
} orv_layer_t;

/* The definition of a layer's record: ORV_LAYER_INITIALIZER(orv_queue,
 * orv_queue_real_init, orv_queue_real_shutdown). */
#define ORV_LAYER_INITIALIZER(layer, real_init, real_shutdown)                                         \
    {ORV_SYS_MUTEX_INITIALIZER, 0, 0, (real_init), (real_shutdown), #layer "_init", #layer "_shutdown", \
     #layer "_module_refcount > 0", __FILE__, __LINE__}

/* <layer>_init: the common library's status, or the real start's (the
 * count back at 0 and the common use given back). */
orv_status_t orv_layer_init(orv_layer_t *layer);
/* <layer>_shutdown: a stop with no use outstanding is an assertion
 * failure (and changes nothing when the assertion resumes). */
void orv_layer_shutdown(orv_layer_t *layer);
/* <layer>_check_initted: whether the use count is not 0 (under the lock). */
orv_bool_t orv_layer_check_initted(orv_layer_t *layer);
/* <layer>_init_on_shutdown_list: starts the layer and registers
 * shutdown_auto (which stops it) on sl at the module definition's place;
 * the registration's status (the layer already stopped when it failed). */
orv_status_t orv_layer_init_on_shutdown_list(orv_layer_t *layer, orv_shutdown_list_t *sl,
                                             void (*shutdown_auto)(void *ignored));

/* Lock-free: whether the real start has run and the real stop not begun. */
static inline orv_bool_t orv_layer_is_initted(const orv_layer_t *layer)
{
    return layer->is_initted.load(std::memory_order_acquire) ? ORV_TRUE : ORV_FALSE;
}
