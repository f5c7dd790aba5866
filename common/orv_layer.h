/*
 * The start/stop pattern every layer follows: a module lock, a use count
 * and an initialised flag. <layer>_init takes one use of the common library
 * and runs the layer's real start for the first caller (later callers give
 * their common use straight back), so a started layer holds exactly one
 * common use; <layer>_shutdown runs the real stop for the last caller and
 * gives that use back. A layer defines one orv_layer_t and its entry points
 * as one-line calls of the functions below.
 *
 * Invariants:
 * - The module lock is statically initialised; it is taken before the
 *   module locks of the layers a real start starts, and before the common
 *   library's mutex. A layer may also name a once-procedure that creates
 *   the lock (the kernel's way): init, check_initted and shutdown run it
 *   once through orv_sys_once before they touch the lock, and use the lock
 *   only when its creation status is 0. One compilation serves both
 *   builds, so in user space it re-creates a static mutex no one holds yet.
 * - is_initted is true exactly from a successful real start to the start
 *   of the real stop; a real start that fails has undone itself and leaves
 *   the count at 0 and the common use count as it was.
 * - file and line are the place of the layer's definition: its common use
 *   and its shutdown-list entries are charged there.
 */
#pragma once

#include <atomic>

#include "common/orv_sys_thread.h"
#include "common/orv_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

typedef struct orv_layer_s {
    const char *init_name;     /* the layer's start function, for tracking lines */
    const char *shutdown_name; /* its stop function */
    orv_status_t (*real_init)(void);      /* run under module_lock */
    void (*real_shutdown)(void);          /* run under module_lock */
    void (*shutdown_auto)(void *ignored); /* what a caller's shutdown list calls */
    orv_sys_mutex_t module_lock;
    orv_uint32_t module_refcount; /* under module_lock */
    std::atomic<orv_bool_t> is_initted;
    const char *file;
    int line;
    /* Null, or creates module_lock (see orv_layer_module_lock_create). */
    void (*module_lock_init_once_proc)(void);
    orv_sys_once_t module_lock_once;
    orv_status_t module_lock_status; /* the creation's status, once run */
} orv_layer_t;

#define ORV_LAYER_INITIALIZER(init_name, shutdown_name, real_init, real_shutdown, shutdown_auto) \
    ORV_LAYER_INITIALIZER_ONCE(init_name, shutdown_name, real_init, real_shutdown, shutdown_auto, nullptr)
/* A layer whose module lock is created by once_proc. */
#define ORV_LAYER_INITIALIZER_ONCE(init_name, shutdown_name, real_init, real_shutdown, shutdown_auto, once_proc) \
    {(init_name), (shutdown_name), (real_init), (real_shutdown), (shutdown_auto), ORV_SYS_MUTEX_INITIALIZER,     \
     0, {0}, __FILE__, __LINE__, (once_proc), ORV_SYS_ONCE_INIT, ORV_OK}

/* The body of a layer's module-lock once-procedure: creates the module
 * lock, sets the use count to 0 and keeps the creation's status, which
 * init (logging "<init_name>: no module lock (<file>:<line>): <status>")
 * and check_initted test. It runs under the platform's once lock, so it
 * logs nothing itself. */
void orv_layer_module_lock_create(orv_layer_t *layer);

/* <layer>_init: the common library's status, 33 when the lock's once call
 * fails, the lock's creation status, or the real start's. The caller's
 * file and line are not used: the layer's own place is. */
orv_status_t _orv_layer_init(orv_layer_t *layer, const char *file, int line);
/* <layer>_shutdown: a stop with no use outstanding is an assertion failure
 * ("<layer>_module_refcount > 0") and changes nothing when it resumes. */
void _orv_layer_shutdown(orv_layer_t *layer, const char *file, int line);
/* <layer>_init_on_shutdown_list: starts the layer and registers its
 * shutdown_auto on sl; the registration's status (the layer already
 * stopped again when it failed). */
orv_status_t _orv_layer_init_on_shutdown_list(orv_layer_t *layer, orv_shutdown_list_t *sl, const char *file,
                                              int line);
#define orv_layer_init(l) _orv_layer_init((l), ORV_FILE_LINE)
#define orv_layer_shutdown(l) _orv_layer_shutdown((l), ORV_FILE_LINE)
#define orv_layer_init_on_shutdown_list(l, sl) _orv_layer_init_on_shutdown_list((l), (sl), ORV_FILE_LINE)

/* Starts a layer that has no shutdown-list form of its own and registers
 * its stop on sl: init's status, or the registration's (a failed
 * registration has already stopped the layer again). */
orv_status_t orv_layer_start_on(orv_shutdown_list_t *sl, orv_status_t (*init)(void), void (*stop)(void));

/* <layer>_check_initted: under the module lock, whether the use count is
 * above 0 (false when the lock could not be created). */
orv_bool_t orv_layer_check_initted(orv_layer_t *layer);
/* Lock-free: for the layer's own checks on its hot paths. */
static inline orv_bool_t orv_layer_is_initted(const orv_layer_t *layer)
{
    return layer->is_initted.load(std::memory_order_acquire);
}
