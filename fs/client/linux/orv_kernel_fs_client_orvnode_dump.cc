/* The orvnode dump of the tracing file ioctl: one 256-byte record per
 * node, the node's and its inode's identities, mode, count and type. */
#include <string.h>

#include "common/orv_error.h"
#include "fs/client/linux/orv_kernel_fs_client_dump_record.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/orv_fs_client_callback.h"

// Packs the identities of a node and its inode into a fixed-size record, which the walk function
// builds on its stack and hands to the dump context. The record is cleared first, so whatever a
// null node, a null fm or a missing inode leaves unwritten reads as 0.
void orv_kernel_fs_client_orvnode_dump_fill(orv_fs_client_cache_orvnode_t *node, orv_uint8_t *r)
{
    memset(r, 0, ORV_FS_CLIENT_DUMP_RECORD_SIZE);
    orv_kernel_fs_client_dump_put32(r, 0, ORV_KERNEL_FS_CLIENT_ORVNODE_DUMP_TYPE);
    struct inode *inode = node != nullptr ? orv_kernel_fs_client_inode_of(node) : nullptr;
    if (node != nullptr) {
        orv_kernel_fs_client_dump_put64(r, 8, node->obj_id.dev_id);
        orv_kernel_fs_client_dump_put64(r, 16, node->obj_id.obj_id);
        orv_kernel_fs_client_dump_put32(r, 24, node->obj_id.grp_id);
        orv_kernel_fs_client_dump_put64(r, 32, (orv_uint64_t)(uintptr_t)node);
        if (node->fm != nullptr)
            orv_kernel_fs_client_dump_put32(r, 68, (orv_uint32_t)node->fm->mgr_id);
    }
    // Mode and count become 0xffffffff, so a reader can tell a node without an inode from an inode
    // whose count is 0. Offsets 40, 48 and 64 stay 0, so the node's type is not recorded either.
    if (inode == nullptr) {
        orv_kernel_fs_client_dump_put32(r, 56, 0xffffffffu);
        orv_kernel_fs_client_dump_put32(r, 60, 0xffffffffu);
        return;
    }
    orv_kernel_fs_client_dump_put64(r, 40, (orv_uint64_t)(uintptr_t)inode);
    // Equals the node address at offset 32 when inode and node point at each other.
    orv_kernel_fs_client_dump_put64(r, 48, (orv_uint64_t)(uintptr_t)inode->i_private);
    orv_kernel_fs_client_dump_put32(r, 56, inode->i_mode);
    orv_kernel_fs_client_dump_put32(r, 60, (orv_uint32_t)inode->i_count.load());
    orv_kernel_fs_client_dump_put32(r, 64, node->type);
}

orv_status_t orv_sys_fs_client_cache_orvnode_dump_info_walkfunc(orv_fs_client_cache_orvnode_t *node,
                                                                orv_fs_client_dump_ctx_t *ctx)
{
    orv_uint8_t record[ORV_FS_CLIENT_DUMP_RECORD_SIZE];
    orv_kernel_fs_client_orvnode_dump_fill(node, record);
    // The status goes back unchanged and so decides whether the walk goes on.
    return orv_fs_client_cache_orvnode_dump_put_record(ctx, record);
}
