/* The client exception handler: the report, the quiet statuses and the
 * exception trace record. */
#include "fs/client/orv_fs_client_exception.h"

#include <cstring>

#include "common/orv_log.h"
#include "fs/client/orv_fs_client_trace.h"

static const orv_status_t quiet_statuses[] = {20,    4207,  4210,  4283,  6563,  6701,  6702,  6704,
                                              6711,  6713,  6764,  6769,  6901,  11005, 14024, 14063,
                                              14072, 14078, 14087, 14109, 14177, 15016, 15026};

orv_bool_t orv_fs_client_exception_status_is_quiet(orv_status_t status)
{
    for (orv_status_t q : quiet_statuses)
        if (q == status)
            return ORV_TRUE;
    return ORV_FALSE;
}

const char *orv_fs_client_exception_strerror(orv_int32_t) { return "unknown error"; }

static void trace_record(orv_status_t status, orv_int32_t error, orv_int32_t rollback, const char *short_name,
                         orv_uint32_t line)
{
    const char *name = short_name != nullptr ? short_name : "????";
    orv_fs_client_trace_error_impl(nullptr, status, (orv_uint32_t)error, (orv_uint32_t)rollback, name,
                                   (orv_uint32_t)strlen(name), line);
}

void orv_fs_client_exception_begin_handler_proc(orv_status_t status, orv_int32_t error, orv_int32_t *rollback,
                                                const char *file, const char *short_name, orv_uint32_t line)
{
    if (*rollback >= 0) {
        if (orv_fs_client_trace_on(ORV_FS_CLIENT_TRACE_SET_EXCEPTIONS))
            trace_record(status, error, *rollback, short_name, line);
        return;
    }
    *rollback += ORV_FS_CLIENT_EXCEPTION_REPORT;
    if (!orv_fs_client_exception_status_is_quiet(status)) {
        if (status == 0 && error == 0)
            orv_log(ORV_LOG_WARNING, 0, "orvfs exception: at %s:%d, rollback: %d\n", file, (int)line, *rollback);
        else if (error == 0)
            orv_log(ORV_LOG_WARNING, 0, "orvfs exception: at %s:%d, ~E, rollback: %d\n", file, (int)line, status,
                    *rollback);
        else if (status == 0)
            orv_log(ORV_LOG_WARNING, 0, "orvfs exception: at %s:%d, %s:(%d), rollback: %d\n", file, (int)line,
                    orv_fs_client_exception_strerror(error), (int)error, *rollback);
        else
            orv_log(ORV_LOG_WARNING, 0, "orvfs exception: at %s:%d, ~E, %s:(%d), rollback: %d\n", file, (int)line,
                    status, orv_fs_client_exception_strerror(error), (int)error, *rollback);
    }
    if (orv_fs_client_trace_on(ORV_FS_CLIENT_TRACE_SET_GENERAL))
        trace_record(status, error, *rollback, short_name, line);
}
