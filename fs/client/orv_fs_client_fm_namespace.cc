/* After a failed namespace call the client's view of the objects involved
 * can no longer be trusted: targets lose attributes and names, directories
 * their capabilities, data pages and attributes. */
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"

// Drops cached state of the objects named by a failed namespace call, working through a
// replaceable table of three procedures. The table starts with these do-nothing defaults and the
// setter fills gaps from them, so callers use its entries without a null test. The error handler
// treats the targets first, then the directories.
static void no_name_remove(orv_fs_client_cache_orvnode_t *) {}
static orv_status_t no_data_invalidate(orv_fs_client_cache_orvnode_t *) { return ORV_OK; }
static orv_status_t no_deprecate(orv_fs_client_cache_orvnode_t *, orv_uint32_t) { return ORV_OK; }

static const orv_fs_client_fm_namespace_ops_t default_ns_ops = {no_name_remove, no_data_invalidate, no_deprecate};
static orv_fs_client_fm_namespace_ops_t ns_ops = default_ns_ops;

void orv_fs_client_fm_set_namespace_ops(const orv_fs_client_fm_namespace_ops_t *ops)
{
    // The table is copied, so the caller's need not outlive the call; null brings back all the
    // defaults.
    ns_ops = ops != nullptr ? *ops : default_ns_ops;
    /* A procedure left out does nothing, as before any was installed. */
    if (ns_ops.name_remove == nullptr)
        ns_ops.name_remove = default_ns_ops.name_remove;
    if (ns_ops.data_invalidate == nullptr)
        ns_ops.data_invalidate = default_ns_ops.data_invalidate;
    if (ns_ops.deprecate_caps == nullptr)
        ns_ops.deprecate_caps = default_ns_ops.deprecate_caps;
}

void orv_fs_client_fm_get_namespace_ops(orv_fs_client_fm_namespace_ops_t *ops) { *ops = ns_ops; }

orv_status_t orv_fs_client_fm_flush_dir(orv_fs_client_cache_orvnode_t *node)
{
    return ns_ops.deprecate_caps(node, ORV_FS_CLIENT_FM_FLUSH_DIR_REASON);
}

void orv_fs_client_fm_name_remove(orv_fs_client_cache_orvnode_t *node) { ns_ops.name_remove(node); }

void orv_fs_client_fm_handle_namespace_op_error(orv_fs_client_packed_args_t *op, orv_uint32_t attributes)
{
    orv_fs_client_cache_orvnode_t **n = op->common.orvnodes;
    for (orv_uint32_t slot : {ORV_FS_CLIENT_FM_NS_TARGET, ORV_FS_CLIENT_FM_NS_TARGET2}) {
        // Empty slots are skipped, and an object that fills both slots is handled once.
        if (n[slot] == nullptr || (slot == ORV_FS_CLIENT_FM_NS_TARGET2 && n[slot] == n[ORV_FS_CLIENT_FM_NS_TARGET]))
            continue;
        // The caller's attributes argument reaches only the directories below; targets pass 0 in
        // its place.
        orv_fs_client_llapi_attrib_invalidate_attribs(n[slot], 0, 0, nullptr, nullptr);
        ns_ops.name_remove(n[slot]);
    }
    for (orv_uint32_t slot : {ORV_FS_CLIENT_FM_NS_DIR, ORV_FS_CLIENT_FM_NS_DIR2}) {
        if (n[slot] == nullptr || (slot == ORV_FS_CLIENT_FM_NS_DIR2 && n[slot] == n[ORV_FS_CLIENT_FM_NS_DIR]))
            continue;
        // The statuses of this call and the next are dropped, so a failure in one does not keep
        // the later steps from running.
        orv_fs_client_fm_flush_dir(n[slot]);
        ns_ops.data_invalidate(n[slot]);
        orv_fs_client_llapi_attrib_invalidate_attribs(n[slot], 0, attributes, nullptr, nullptr);
    }
}
