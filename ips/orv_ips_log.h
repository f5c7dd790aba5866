/*
 * The transport's two log functions. Every message is counted in the
 * statistics repository; one above the configured log level is dropped;
 * the rest go to the system log as "orv_ips: informational -- ..." (info,
 * priority 6) or "orv_ips: error -- ..." (error, priority 3). With
 * fail_on_error set, an error message ends the program.
 */
#pragma once

#include <stdarg.h>

#include "common/orv_types.h"

typedef enum orv_ips_log_type_e {
    ORV_IPS_LOG_TYPE_ERROR = 0,
    ORV_IPS_LOG_TYPE_INFO = 1,
} orv_ips_log_type_t;

void orv_ips_log_core(int level, orv_ips_log_type_t type, const char *format, va_list ap);
void orv_ips_log_info_internal(int level, const char *format, ...);
void orv_ips_log_error_internal(int level, const char *format, ...);

/* The one line every failing transport step logs: label, status, place. */
#define ORV_IPS_LOG_FAILURE(label, status) \
    orv_ips_log_error_internal(5, "%s, ~E, %s:%d\n", (label), (orv_status_t)(status), ORV_FILE_LINE)
