/*
 * The network layer's start and stop: a counted layer whose first start
 * creates the address-list memory and starts the platform's network part,
 * and whose last stop undoes both.
 *
 * Invariant: orv_net_is_initted is true exactly between the first start
 * and the last stop; the lists and arrays refuse work (2) while it is false.
 */
#pragma once

#include "common/orv_types.h"

extern volatile orv_bool_t orv_net_is_initted;

/* The layer pattern (common/orv_layer.h): counts one use (and one use of
 * the common library); the first runs the real start, whose failure leaves
 * the layer stopped and is returned. */
orv_status_t orv_net_init(void);
/* Drops one use; the last runs the real stop. A stop without a start is a
 * programming error (assertion). */
void orv_net_shutdown(void);
/* Shutdown-list form of orv_net_shutdown; the argument is ignored. */
void orv_net_shutdown_auto(void *ignored);
/* Whether the layer is started. */
orv_bool_t orv_net_check_initted(void);
/* Creates the layer's module lock; the entry points run it once first. */
void orv_net_module_lock__init_once_proc(void);
/* Starts the layer and registers orv_net_shutdown_auto on sl. */
orv_status_t orv_net_init_on_shutdown_list(struct orv_shutdown_list_s *sl);
