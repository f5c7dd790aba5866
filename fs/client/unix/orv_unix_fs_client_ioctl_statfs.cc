/* The extended statfs ioctls (see orv_unix_fs_client_ioctl_statfs.h). */
#include "fs/client/unix/orv_unix_fs_client_ioctl_statfs.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/client/orv_fs_client_llapi_realm_statfs.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_pm.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_sys.h"

namespace {

bool realm_space(const orv_fs_client_cache_orvnode_t *node)
{
    if (node->type == ORV_FS_CLIENT_ORVNODE_TYPE_SUPER_REALM)
        return true;
    return node->mountpoint != nullptr && node->mountpoint->statfs_realm_figures != 0 &&
           (node->attribs.obj_flags & ORV_FS_CLIENT_OBJ_FLAG_REALM_SPACE) != 0;
}

void fill(const orv_fs_client_llapi_realm_mountpoint_t *mp, const orv_fs_client_statfs_report_t &r,
          orv_uint32_t version, orv_fs_client_ioctl_statfs_extended_t *a)
{
    if (mp != nullptr) {
        /* The device string's text (the mount's length counts its NUL),
         * terminated when it leaves room. */
        const orv_uint32_t n = (orv_uint32_t)strnlen(mp->dev_name, sizeof(a->mount_device));
        memset(a->mount_device, 0, sizeof(a->mount_device));
        memcpy(a->mount_device, mp->dev_name, n);
        a->mount_device_len = n;
    }
    a->volume_id = r.volume_id;
    a->baygroup = r.baygroup;
    a->osd_blade_count = r.words[0];
    orv_uint64_t *counts[] = {&a->baygroup_total_bytes, &a->baygroup_free_bytes, &a->bucket_0_total_bytes,
                              &a->bucket_0_free_bytes,  &a->bucket_1_total_bytes, &a->live_snapshot_bytes,
                              &a->other_snapshot_bytes, &a->hard_quota_bytes,     &a->soft_quota_bytes};
    static_assert(sizeof(counts) / sizeof(counts[0]) == sizeof(r.counters) / sizeof(r.counters[0]));
    for (size_t i = 0; i < sizeof(counts) / sizeof(counts[0]); i++)
        *counts[i] = r.counters[i];
    if (version == 2)
        a->osd_spare_count = r.words[1];
}

} // namespace

orv_status_t orv_kernel_fs_client_ioctl_statfs_extended(orv_fs_client_cache_orvnode_t *orvnode,
                                                        orv_sec_ucreds_t *ucreds,
                                                        orv_fs_client_ioctl_statfs_extended_t *a,
                                                        orv_uint32_t force_v1)
{
    ORV_FS_CLIENT_OPSTAT_INC(ioctl__statfs_extended);
    if (a == nullptr)
        return ORV_E_INVAL;
    const orv_uint32_t version = force_v1 != 0 ? 1u : a->version;
    if (version != 1 && version != 2) {
        orv_log(ORV_LOG_WARNING, 0, "fs_client: statfs_extended on ~I detected invalid version ~u\n",
                &orvnode->obj_id, version);
        return ORV_E_INVAL;
    }
    orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__REALM_STATFS, 0);
    if (pa == nullptr)
        return ORV_E_NOMEM;
    orv_fs_client_llapi_statfs_t *op = orv_fs_client_llapi_statfs(pa);
    memset(static_cast<void *>(op), 0, sizeof(*op));
    pa->state->rollback = 0;
    pa->state->status = ORV_OK;
    pa->common.orvnodes[0] = orvnode;
    pa->ucreds = ucreds;
    orv_fs_client_sys_eintr_fill(&pa->eintr);
    orv_status_t rc;
    if (realm_space(orvnode)) {
        op->mountpoint = orvnode->mountpoint;
        op->root = orvnode;
        op->pm.realm_name = orvnode->realm != nullptr ? (const char *)orvnode->realm->name : nullptr;
        rc = orv_fs_client_pm_report_space(pa, nullptr, nullptr, nullptr);
    } else {
        rc = orv_fs_client_llapi_volume_statfs(pa, orvnode);
    }
    if (rc == ORV_OK)
        fill(orvnode->mountpoint, op->pm.statfs.report, version, a);
    pa->common.orvnodes[0] = nullptr;
    pa->ucreds = nullptr;
    orv_fs_client_packed_args_put(pa);
    return rc;
}

orv_status_t orv_kernel_fs_client_ioctl_statfs_extended_handler(const orv_unix_fs_client_ioctl_call_t *call)
{
    return orv_kernel_fs_client_ioctl_statfs_extended(
        call->orvnode, call->ucreds, static_cast<orv_fs_client_ioctl_statfs_extended_t *>(call->record),
        call->cmd == ORV_FS_CLIENT_IOCTL_STATFS_EXTENDED_V1 ? 1u : 0u);
}
