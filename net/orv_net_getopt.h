/*
 * The socket layer's option defaults: the worker pool's size (the
 * scheduler reads orv_net_auto_opts.npool at its start) and whether one
 * worker is kept for heartbeat-priority dispatch.
 */
#pragma once

#include "common/orv_types.h"

/* Read when the options are set up; a program may change them first. */
extern orv_uint32_t orv_sock_thpool_size_app_default;              /* 7 */
extern orv_bool_t orv_sock_thpool_dedicated_hb_thread_app_default; /* off */
