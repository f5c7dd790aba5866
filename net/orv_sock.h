/*
 * The socket module: its counted start and stop, the pool-size options,
 * the no-allocation alternate dispatch and the background give-back of
 * freelist memory on the worker pool.
 *
 * A program applies its options (or sets the pool size) before the first
 * start; the first start runs the real start (trace, the platform socket
 * layer with its worker pool and dispatch thread, the "sock" trace module,
 * the reclaim), the last stop undoes it in reverse.
 */
#pragma once

#include "common/orv_types.h"
#include "net/orv_sock_global.h"
#include "net/orv_sock_types.h"

extern volatile orv_bool_t orv_sock_is_initted;
/* True while the real stop runs. */
extern volatile orv_bool_t orv_sock_global_shutdown_flag;

/* Counts one use; the first runs the real start (9141 when the pool size
 * is 0), whose failure leaves nothing started. */
orv_status_t orv_sock_init(void);
/* Drops one use (a stop without a start is asserted); the last stops. */
void orv_sock_shutdown(void);
void orv_sock_shutdown_auto(void *ignored);
typedef struct orv_shutdown_list_s orv_shutdown_list_t;
/* Starts the module and registers orv_sock_shutdown_auto on sl. */
orv_status_t orv_sock_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_bool_t orv_sock_check_initted(void);

void orv_sock_get_thpool_size(orv_uint32_t *npool_out);
/* Stores a non-zero size; 0 is ignored. Effective at the next start. */
void orv_sock_set_thpool_size(orv_uint32_t npool);

/* Queues fun(arg1, arg2) on the pool in the caller's element, which stays
 * the caller's (it may be queued again once fun runs). Cannot fail for a
 * non-null fun; a failure ends the process. */
void orv_sock_alt_dispatch_noalloc(orv_sock_alt_dispatch_data_t *data, orv_sock_alt_disp_fun_t fun, void *arg1,
                                   void *arg2);
/* The same from a socket callback that returns at once: on a pool worker
 * of a build that can tell (the kernel's), the item is queued without
 * waking another worker, and the worker running the callback takes it
 * up when the callback returns (the workers serve the alternate queue
 * first), one wake-up fewer. */
void orv_sock_alt_dispatch_noalloc_after_callback(orv_sock_alt_dispatch_data_t *data, orv_sock_alt_disp_fun_t fun,
                                                  void *arg1, void *arg2);

/* The memory layer's reclaim callback: queues one chain of 1 MiB
 * give-back rounds on the pool and returns 0 at once. */
size_t orv_sock_freelist_mem_reclaim_backgrounded(void *arg, size_t amount_to_reclaim, int ntry);
/* Reclaim state (tests read it under the reclaim mutex). */
extern orv_bool_t orv_sock_freelist_mem_reclaim_backgrounded__in_progress;
extern orv_bool_t orv_sock_freelist_mem_reclaim_backgrounded__enabled;
