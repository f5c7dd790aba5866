/*
 * The programs' realm-manager call layer: every operation of both
 * realm-manager sets (0 and the management set 11) with its callers'
 * records, conversion hooks, call profile and wrapper _orv_rm_<op>, and
 * the thirteen whole-list entry points (orv_rm_client_user_call.h says
 * how a call behaves). The records, hooks and wrappers are generated from
 * the protocol tables (tools/orv_gen_rm_client.py) into
 * rm/client/user/orv_rm_client_user_ops.h.
 *
 * A result's lists and copied blocks are its own until its
 * orv_rm_<op>_res_free, which leaves every list null and every copy
 * empty, so a second release does nothing.
 */
#pragma once

#include "rm/client/user/orv_rm_client_user_call.h"
#include "rm/client/user/orv_rm_client_user_ops.h"
