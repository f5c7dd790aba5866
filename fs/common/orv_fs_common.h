/*
 * The file-system common layer's start and stop: a counted layer whose
 * first start brings up the network layer and the debug-data registry and
 * creates the two freelists of manager-list elements, all registered on
 * the layer's own shutdown list, which the last stop runs.
 *
 * Invariant: the freelist variables are set exactly while the layer is
 * started; the conversions that need them refuse with 2 otherwise.
 */
#pragma once

#include "common/orv_freelist.h"
#include "common/orv_shutdown.h"
#include "common/orv_types.h"

/* Elements of manager lists and of manager-id lists. */
extern orv_freelist_t *orv_fs_mem_mgr_freelist;
extern orv_freelist_t *orv_fs_mem_mgr_id_freelist;

/* Counts one use; the first runs the real start, whose failure leaves the
 * layer stopped (everything it started stopped again) and is returned. */
orv_status_t orv_fs_common_init(void);
/* Drops one use; the last stops the layer. More stops than starts is a
 * programming error (assertion). */
void orv_fs_common_shutdown(void);
/* Starts the layer and registers orv_fs_common_shutdown_auto on sl. */
orv_status_t orv_fs_common_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_fs_common_shutdown_auto(void *ignored);
/* Whether the use count is above 0 (read under the module lock). */
orv_bool_t orv_fs_common_check_initted(void);
/* Creates the layer's module lock; init, shutdown and check_initted run it
 * once first. */
void orv_fs_common_module_lock__init_once_proc(void);

/* Part of the start: starts the debug-data registry on sl and creates the
 * two freelists, their destruction and statistics registered on sl. 5 when
 * a freelist cannot be created; a registration's failure. */
orv_status_t orv_fs_mem_init(orv_shutdown_list_t *sl);
