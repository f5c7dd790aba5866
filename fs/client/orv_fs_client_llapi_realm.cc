/* The realm records' references and the walk marks the node caches use. */
#include "fs/client/orv_fs_client_llapi_realm.h"

orv_fs_client_llapi_realm_mountpoint_t *orv_fs_client_llapi_realm_mountpoints[ORV_FS_CLIENT_LLAPI_REALM_MOUNTPOINTS];

static orv_uint32_t orvnode_list_walks;

void orv_fs_client_llapi_realm_take(orv_fs_client_llapi_realm_t *realm)
{
    __atomic_add_fetch(&realm->refcount, 1, __ATOMIC_RELAXED);
}

void _orv_fs_client_llapi_realm_release(orv_fs_client_llapi_realm_t **realm, const char *, int)
{
    if (*realm != nullptr)
        __atomic_sub_fetch(&(*realm)->refcount, 1, __ATOMIC_ACQ_REL);
    *realm = nullptr;
}

void orv_fs_client_llapi_realm_mountpoint_notify_orvnode_list_walk(void)
{
    __atomic_add_fetch(&orvnode_list_walks, 1, __ATOMIC_ACQ_REL);
}

void orv_fs_client_llapi_realm_mountpoint_end_orvnode_list_walk(void)
{
    __atomic_sub_fetch(&orvnode_list_walks, 1, __ATOMIC_ACQ_REL);
}

orv_uint32_t orv_fs_client_llapi_realm_orvnode_list_walks(void)
{
    return __atomic_load_n(&orvnode_list_walks, __ATOMIC_ACQUIRE);
}
