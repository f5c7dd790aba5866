/* The size check's record size (its freelist's items). */
#pragma once

#include <stddef.h>

size_t orv_mgr_log_check_rec_size(void);
