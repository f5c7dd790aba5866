/*
 * The kernel form of the calling task's credentials: the current task's
 * file-system uid and gid and the supplementary groups of its credentials.
 */
#include "common/linux/orv_linux_kernel.h"
#include "common/orv_error.h"
#include "sec/ucreds/orv_sys_sec_ucreds.h"

namespace {

orv_status_t orv_linux_sec_ucreds_task_ids(orv_sys_sec_ucreds_task_ids_t *ids)
{
    const struct cred *cred = current_cred();
    ids->fsuid = cred->fsuid;
    ids->fsgid = cred->fsgid;
    const struct group_info *gi = &cred->group_info;
    ids->ngroups = (orv_uint32_t)gi->ngroups;
    for (int i = 0; i < gi->ngroups && i < (int)ORV_SYS_SEC_UCREDS_GROUPS; i++)
        ids->groups[i] = GROUP_AT(gi, i);
    return ORV_OK;
}

} // namespace

orv_status_t (*orv_sys_sec_ucreds_task_ids_proc)(orv_sys_sec_ucreds_task_ids_t *ids) = orv_linux_sec_ucreds_task_ids;

orv_status_t orv_sys_sec_ucreds_task_ids(orv_sys_sec_ucreds_task_ids_t *ids)
{
    return orv_sys_sec_ucreds_task_ids_proc(ids);
}

orv_status_t orv_sys_sec_ucreds_init_platform(void) { return ORV_OK; }
