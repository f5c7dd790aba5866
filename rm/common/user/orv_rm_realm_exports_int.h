/* Inside the exports parser: its mutex, held over every whole parse. */
#pragma once

#include "common/orv_thread.h"
#include "rm/common/user/orv_rm_realm_exports.h"

extern orv_mutex_t orv_rm_realm_exports_parse_parser_mutex;
