/*
 * The user-space form of the calling task's credentials: the calling
 * thread's file-system uid and gid and its supplementary groups, as the
 * kernel keeps them per thread.
 */
#include <errno.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "sec/ucreds/orv_sys_sec_ucreds.h"

namespace {

/* Groups read without an allocation; larger lists take one. */
constexpr int ORV_UNIX_UCREDS_STACK_GROUPS = 64;

orv_status_t orv_unix_sec_ucreds_task_ids(orv_sys_sec_ucreds_task_ids_t *ids)
{
    /* An invalid id changes nothing and answers the current one. */
    ids->fsuid = (orv_uint32_t)setfsuid((uid_t)-1);
    ids->fsgid = (orv_uint32_t)setfsgid((gid_t)-1);
    gid_t stack_groups[ORV_UNIX_UCREDS_STACK_GROUPS];
    for (;;) {
        int n = getgroups(0, nullptr);
        if (n < 0)
            return ORV_E_SYSCALL;
        gid_t *groups = stack_groups;
        size_t size = 0;
        if (n > ORV_UNIX_UCREDS_STACK_GROUPS) {
            size = (size_t)n * sizeof(gid_t);
            groups = (gid_t *)orv_malloc(size, ORV_MEM_POOL_ID__ORV_MAIN);
            if (groups == nullptr)
                return ORV_E_NOMEM;
        }
        int got = getgroups(n, groups);
        if (got >= 0) {
            ids->ngroups = (orv_uint32_t)got;
            for (int i = 0; i < got && i < (int)ORV_SYS_SEC_UCREDS_GROUPS; i++)
                ids->groups[i] = (orv_uint32_t)groups[i];
        }
        int err = errno;
        if (size != 0)
            orv_free(groups, size, ORV_MEM_POOL_ID__ORV_MAIN);
        if (got >= 0)
            return ORV_OK;
        /* The list grew between the two calls: ask again. */
        if (err != EINVAL)
            return ORV_E_SYSCALL;
    }
}

} // namespace

orv_status_t (*orv_sys_sec_ucreds_task_ids_proc)(orv_sys_sec_ucreds_task_ids_t *ids) = orv_unix_sec_ucreds_task_ids;

orv_status_t orv_sys_sec_ucreds_task_ids(orv_sys_sec_ucreds_task_ids_t *ids)
{
    return orv_sys_sec_ucreds_task_ids_proc(ids);
}

orv_status_t orv_sys_sec_ucreds_init_platform(void) { return ORV_OK; }
