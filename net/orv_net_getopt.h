/*
 * The socket layer's settings that the automatic option block fills: the
 * worker pool's size (read by the scheduler at its start) and whether one
 * worker is kept for heartbeat-priority dispatch.
 */
#pragma once

#include "common/orv_types.h"

extern const orv_uint32_t orv_sock_thpool_size_app_default;              /* 7 */
extern const orv_bool_t orv_sock_thpool_dedicated_hb_thread_app_default; /* off */
extern orv_uint32_t orv_sock_thpool_size;
extern orv_bool_t orv_sock_thpool_dedicated_hb_thread;
