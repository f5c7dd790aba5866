/* The open engine's request record size (the request freelist's items hold it). */
#pragma once

#include <stddef.h>

size_t orv_mgr_log_open_req_size(void);
