/* Inside the network-configuration parser: its mutex, held over every
 * whole parse. */
#pragma once

#include "common/orv_thread.h"
#include "rm/common/user/orv_rm_realm_netconfig.h"

extern orv_mutex_t orv_rm_realm_netconfig_parse_parser_mutex;
