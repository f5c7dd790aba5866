/*
 * Classification of storage-manager statuses for the I/O-error reports:
 * which failures of a report are transient (worth another try) and which
 * call for no second report, and the storage-manager status a kernel-log
 * status stands for.
 */
#pragma once

#include "common/orv_types.h"

enum : orv_status_t {
    ORV_E_SM_KERN_LOG_MISC = 4249,      /* "SM: miscellaneous other error received from kern_log module" */
    ORV_E_SM_BACKUP_UPDATE = 4258,      /* "SM: failed to transmit updates to the backup" */
    ORV_E_KERN_LOG_BACKUP_UPDATE = 13014, /* "kern_log: failed to transmit updates to the backup" */
};

/* transient: 1 for a transient status, else 0; second: 0 for a status
 * that calls for no second report, else 1. A null output is not written. */
void orv_sm_error_analyze(orv_status_t status, orv_bool_t *transient, orv_bool_t *second);
/* 4258 for 13014, 4249 for every other status. */
orv_status_t orv_sm_error_map_kern_log_errors(orv_status_t status);
