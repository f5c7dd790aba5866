/*
 * The client exception handler: every engine calls it at a failure point
 * with its rollback counter. A negative counter (the stage lowered by 1024)
 * asks for a report: the handler restores the stage, logs the failure once
 * unless its status is one of the quiet ones (ordinary outcomes of file
 * operations: not found, permission denied, interrupted, ...) and writes
 * an exception trace record. A counter of 0 or more is an expected failure:
 * nothing is logged.
 */
#pragma once

#include "common/orv_types.h"

enum : orv_int32_t { ORV_FS_CLIENT_EXCEPTION_REPORT = 1024 };

/* error: a secondary code (an errno or another layer's number), 0 when
 * absent; short_name null prints "????" in the trace. */
void orv_fs_client_exception_begin_handler_proc(orv_status_t status, orv_int32_t error, orv_int32_t *rollback,
                                                const char *file, const char *short_name, orv_uint32_t line);
/* The handler's name for a secondary code. */
const char *orv_fs_client_exception_strerror(orv_int32_t error);
/* Whether the handler keeps status quiet (the file-manager engines ask the
 * same before they log a final failure). */
orv_bool_t orv_fs_client_exception_status_is_quiet(orv_status_t status);

/* The part of a path after its last '/'. */
constexpr const char *orv_fs_client_short_name(const char *path)
{
    const char *last = path;
    for (const char *p = path; *p != '\0'; p++)
        if (*p == '/')
            last = p + 1;
    return last;
}

#define orv_fs_client_exception(status, error, rollback_p)                                                      \
    orv_fs_client_exception_begin_handler_proc((status), (error), (rollback_p), __FILE__,                      \
                                               orv_fs_client_short_name(__FILE__), __LINE__)
