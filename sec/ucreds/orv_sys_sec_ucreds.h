/*
 * What the user credentials cache needs of the platform: the credentials
 * of the calling task (its file-system uid and gid and its supplementary
 * groups). The user-space form (sec/ucreds/unix/) reads the calling
 * thread's ids and groups; the kernel form reads the current task's.
 */
#pragma once

#include "common/orv_types.h"

/* The calling task's ids; groups holds the first ORV_SYS_SEC_UCREDS_GROUPS
 * of its ngroups supplementary groups. */
inline constexpr orv_uint32_t ORV_SYS_SEC_UCREDS_GROUPS = 32;
typedef struct orv_sys_sec_ucreds_task_ids_s {
    orv_uint32_t fsuid;
    orv_uint32_t fsgid;
    orv_uint32_t ngroups; /* all the task has, beyond what groups holds too */
    orv_uint32_t groups[ORV_SYS_SEC_UCREDS_GROUPS];
} orv_sys_sec_ucreds_task_ids_t;

/* 0, or the platform's failure (the ids are then undefined). */
orv_status_t orv_sys_sec_ucreds_task_ids(orv_sys_sec_ucreds_task_ids_t *ids);
/* The platform's part of the cache's start: 0. */
orv_status_t orv_sys_sec_ucreds_init_platform(void);

/* Where orv_sys_sec_ucreds_task_ids reads from; tests replace it to give
 * a task any ids and group list. */
extern orv_status_t (*orv_sys_sec_ucreds_task_ids_proc)(orv_sys_sec_ucreds_task_ids_t *ids);
