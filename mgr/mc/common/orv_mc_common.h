/*
 * The manager-controller common layer: what both ends of the
 * manager-controller protocol share (the records and codecs of
 * mgr/mc/common/orv_mc_types.wire). Its only state is its own shutdown
 * list, on which a layer may hang work for the common layer's stop; the
 * manager-controller client starts it first.
 */
#pragma once

#include <atomic>

#include "common/orv_shutdown.h"
#include "common/orv_types.h"
#include "mgr/mc/common/orv_mc_types_wire.h"

/* 1 between the first successful start and the last stop. */
extern std::atomic<orv_uint32_t> orv_mc_common_is_initted;
/* The layer's own teardown list; set exactly while started (a start after
 * a full stop makes a new, empty one). */
extern orv_shutdown_list_t *orv_mc_common_shutdown_list;

/* Counts one use; the first creates the shutdown list (its failure is
 * returned, the layer left stopped). */
orv_status_t orv_mc_common_init(void);
/* Drops one use; the last runs the list, newest entry first. A stop
 * without a start is an assertion failure
 * ("orv_mc_common_module_refcount > 0"). */
void orv_mc_common_shutdown(void);
void orv_mc_common_shutdown_auto(void *ignored);
/* Starts the layer and registers orv_mc_common_shutdown_auto on sl. */
orv_status_t orv_mc_common_init_on_shutdown_list(orv_shutdown_list_t *sl);
/* Whether the use count is above 0. */
orv_bool_t orv_mc_common_check_initted(void);
