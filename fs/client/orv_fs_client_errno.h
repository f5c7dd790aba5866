/*
 * Conversions between the file-system client's statuses (6700-6999) and
 * Linux errno values at the VFS boundary, and the filters that restrict
 * what write(2) and fsync(2) may report. The file and line arguments are
 * the caller's, accepted for its diagnostics.
 */
#pragma once

#include "common/orv_types.h"

/* The sign is ignored; magnitudes above 122, and every errno the table
 * does not name, give 6705 (I/O error). */
orv_status_t orv_sys_fs_client_errno_convert_errno(orv_int32_t err, const char *file, int line);
/* A positive errno (the VFS glue negates it); a status outside the table
 * goes to the platform's common mapping. */
orv_int32_t orv_sys_fs_client_errno_convert_rc(orv_status_t status, const char *file, int line);
/* Values write(2) and fsync(2) may report; every other one becomes EIO. */
orv_int32_t orv_sys_fs_client_errno_write_filter(orv_int32_t err);
orv_int32_t orv_sys_fs_client_errno_fsync_filter(orv_int32_t err);
