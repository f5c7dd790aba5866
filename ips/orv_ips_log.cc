/*
 * The transport's log core: counts, filters by level, prefixes the type
 * word and writes through the common log.
 */
#include "ips/orv_ips_log.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "ips/orv_ips_cfg.h"
#include "ips/orv_ips_stat.h"

void orv_ips_log_core(int level, orv_ips_log_type_t type, const char *format, va_list ap)
{
    orv_ips_stat_count(&orv_ips_stat_repository.log_messages);
    if (type == ORV_IPS_LOG_TYPE_ERROR)
        orv_ips_stat_count(&orv_ips_stat_repository.errors);
    if (level > orv_ips_cfg_repository.log_level)
        return;

    const bool info = type == ORV_IPS_LOG_TYPE_INFO;
    const char *word = info ? "informational" : "error";
    const orv_log_prio_t prio = info ? ORV_LOG_INFO : ORV_LOG_ERR;
    size_t len = strlen(format) + 14 + strlen(word);
    char *fmt = (char *)orv_malloc(len, ORV_MEM_POOL_ID__ORV_MAIN);
    if (fmt == nullptr) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_ips: could not allocate memory for log format\n");
        orv_vlog(prio, ORV_LOG_NONE, format, ap);
        return;
    }
    strcpy(fmt, "orv_ips: ");
    strcat(fmt, word);
    strcat(fmt, " -- ");
    strcat(fmt, format);
    orv_vlog(prio, ORV_LOG_NONE, fmt, ap);
    orv_free(fmt, len, ORV_MEM_POOL_ID__ORV_MAIN);
}

void orv_ips_log_info_internal(int level, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    orv_ips_log_core(level, ORV_IPS_LOG_TYPE_INFO, format, ap);
    va_end(ap);
}

void orv_ips_log_error_internal(int level, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    orv_ips_log_core(level, ORV_IPS_LOG_TYPE_ERROR, format, ap);
    va_end(ap);
    if (orv_ips_cfg_repository.fail_on_error)
        orv_panic("orv_ips error, aborting...");
}
