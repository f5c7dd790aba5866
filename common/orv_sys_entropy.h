/*
 * The operating system's entropy source, below the random generators: what
 * seeds them. Each platform build has its own implementation.
 */
#pragma once

#include "common/orv_types.h"

/* Fills len bytes with unpredictable bytes; 3 when the source fails. */
orv_status_t orv_sys_entropy_get(void *buf, size_t len);
