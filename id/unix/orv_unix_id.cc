/*
 * The identity a user-space program works under: the process's effective
 * user, and its effective group followed by at most 32 supplementary
 * groups.
 */
#include <errno.h>
#include <unistd.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "id/orv_id_api.h"

namespace {

constexpr int max_groups = 32;

} // namespace

orv_status_t orv_unix_id_get_default_identity(orv_identity_t *identity, orv_user_groups_t *groups)
{
    identity->type = ORV_IDENTITY_TYPE_UID;
    identity->u.uid = (orv_uint32_t)geteuid();
    if (groups == nullptr)
        return ORV_OK;
    int n = getgroups(0, nullptr);
    if (n < 0) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "ID unix:getgroups failed with errno %d\n", errno);
        return ORV_E_SYSCALL;
    }
    gid_t *list = nullptr;
    size_t list_size = (size_t)n * sizeof(gid_t);
    if (n > 0) {
        list = static_cast<gid_t *>(orv_malloc(list_size, ORV_MEM_POOL_ID__ORV_MAIN));
        if (list == nullptr)
            return ORV_E_NOMEM;
        /* The count may have grown since it was asked: then this fails
         * like any other failure of the call. */
        int got = getgroups(n, list);
        if (got < 0) {
            int err = errno;
            orv_free(list, list_size, ORV_MEM_POOL_ID__ORV_MAIN);
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "ID unix:getgroups failed with errno %d\n", err);
            return ORV_E_SYSCALL;
        }
        n = got;
    }
    int kept = n;
    if (kept > max_groups) {
        orv_log(ORV_LOG_DEBUG, ORV_LOG_PRINT, "warning: user group vector size truncated to %d\n", max_groups);
        kept = max_groups;
    }
    orv_user_groups_t *g = groups;
    orv_status_t rc = orv_user_groups_t_alloc(ORV_USER_GROUPS_TYPE_UNIX, (orv_rpc_arrdim_t)(kept + 1), 0, &g);
    if (rc == ORV_OK) {
        groups->type = ORV_USER_GROUPS_TYPE_UNIX;
        groups->u.gids.size = (orv_rpc_arrdim_t)(kept + 1);
        groups->u.gids.data[0] = (orv_uint32_t)getegid();
        for (int i = 0; i < kept; i++)
            groups->u.gids.data[i + 1] = (orv_uint32_t)list[i];
    }
    if (list != nullptr)
        orv_free(list, list_size, ORV_MEM_POOL_ID__ORV_MAIN);
    return rc;
}

orv_status_t orv_id_sys_get_default_identity(orv_identity_t *identity, orv_user_groups_t *groups)
{
    return orv_unix_id_get_default_identity(identity, groups);
}
