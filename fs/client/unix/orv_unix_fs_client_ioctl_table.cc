/* The file ioctl command table (see orv_unix_fs_client_ioctl_table.h). */
#include "fs/client/unix/orv_unix_fs_client_ioctl_table.h"

#include "fs/client/linux/orv_kernel_fs_client_ioctl_attr.h"
#include "fs/client/linux/orv_kernel_fs_client_ioctl_names.h"
#include "fs/client/pnfs/orv_fs_client_pnfs_ioctl.h"
#include "fs/client/unix/orv_fs_client_ioctl.h"
#include "fs/client/unix/orv_unix_fs_client_ioctl_config.h"
#include "fs/client/unix/orv_unix_fs_client_ioctl_layout.h"
#include "fs/client/unix/orv_unix_fs_client_ioctl_statfs.h"
#include "fs/client/unix/orv_unix_fs_client_ioctl_stats.h"
#include "fs/client/unix/orv_unix_fs_client_ioctl_trace.h"
#include "fs/client/unix/orv_unix_fs_client_ioctl_switch.h"

namespace {

constexpr orv_uint8_t A = ORV_UNIX_FS_CLIENT_IOCTL_ADMIN;
constexpr orv_uint8_t R = ORV_UNIX_FS_CLIENT_IOCTL_ROOT;
constexpr orv_uint8_t O = ORV_UNIX_FS_CLIENT_IOCTL_OWNER;

/* Commands that change the client's global state or dump any object
 * (CONFIGURE_CLIENT, TRACING, DIAL_ANYWHERE, the pNFS words) need
 * CAP_SYS_ADMIN like OPLOCK_NO_CACHE, STACK_DUMP and TRACK_STACK; so do
 * the reports of an object named by id or kernel address, which no path's
 * permissions guard (GET_CBINFO_BY_OBJID, GET_ORVNODE_DEBUG), and the
 * reports into the kernel log (PRINT_MEMORY_STATS, UCREDS_CACHE_DEBUG).
 * Those that change one object's stored attributes or drop its cached
 * data for every user (ATTR_SET, ATTR_SET_EXTERNAL, CW_MODE_FLUSH) need
 * its owner, as chmod(2) does: a descriptor open for reading is no right
 * to them. */
const orv_unix_fs_client_ioctl_cmd_t table[] = {
    /* attributes, callback information, caching */
    {ORV_FS_CLIENT_IOCTL_ATTR_GET, R, orv_kernel_fs_client_ioctl_h_getattr},
    {ORV_FS_CLIENT_IOCTL_ATTR_SET, O, orv_kernel_fs_client_ioctl_h_setattr},
    {ORV_FS_CLIENT_IOCTL_GET_CBINFO, 0, orv_kernel_fs_client_ioctl_h_get_cbinfo},
    {ORV_FS_CLIENT_IOCTL_OPLOCK_NO_CACHE, A, orv_kernel_fs_client_ioctl_h_no_cache},
    {ORV_FS_CLIENT_IOCTL_CW_MODE_FLUSH, O, orv_kernel_fs_client_ioctl_h_cw_mode_flush},
    {ORV_FS_CLIENT_IOCTL_LIST_RANGE_LOCK, 0, orv_unix_fs_client_ioctl_list_range_lock},
    {ORV_FS_CLIENT_IOCTL_ATTR_GET_EXTERNAL, 0, orv_kernel_fs_client_ioctl_h_getattr_external},
    {ORV_FS_CLIENT_IOCTL_ATTR_SET_EXTERNAL, O, orv_kernel_fs_client_ioctl_h_setattr_external},
    /* the file-operations glue: flags, names, creates */
    {ORV_FS_CLIENT_IOCTL_SET_ORV_FLAGS, 0, orv_kernel_fs_client_ioctl_h_setflags},
    {ORV_FS_CLIENT_IOCTL_LOOKUP, 0, orv_kernel_fs_client_ioctl_h_lookup},
    {ORV_FS_CLIENT_IOCTL_LAYOUT_CREATE_FILE, 0, orv_kernel_fs_client_ioctl_h_create_file},
    {ORV_FS_CLIENT_IOCTL_LAYOUT_CREATE_DIR, 0, orv_kernel_fs_client_ioctl_h_create_dir},
    /* client configuration and debugging controls */
    {ORV_FS_CLIENT_IOCTL_CONFIGURE_CLIENT, A | R, orv_kernel_fs_client_ioctl_configure_client_handler},
    {ORV_FS_CLIENT_IOCTL_CONTROL_RPC_FAULTS, R, orv_kernel_fs_client_ioctl_control_rpc_faults_handler},
    {ORV_FS_CLIENT_IOCTL_GET_BINDCACHE_CFG, R, orv_kernel_fs_client_ioctl_get_bindcache_cfg_handler},
    {ORV_FS_CLIENT_IOCTL_FAULT_INSERT_RC, R, orv_kernel_fs_client_ioctl_fault_insert_rc_handler},
    {ORV_FS_CLIENT_IOCTL_DEPRECATE_CAPS, 0, orv_kernel_fs_client_ioctl_deprecate_caps_handler},
    {ORV_FS_CLIENT_IOCTL_FAULT_INSERT_CALLOUT, R, orv_kernel_fs_client_ioctl_fault_insert_callout_handler},
    {ORV_FS_CLIENT_IOCTL_DIAL_ANYWHERE, A | R, orv_kernel_fs_client_ioctl_dial_anywhere_handler},
    {ORV_FS_CLIENT_IOCTL_STACK_DUMP, A, orv_unix_fs_client_ioctl_stack_dump},
    /* statistics, tracing and dumps */
    {ORV_FS_CLIENT_IOCTL_GET_CBINFO_BY_OBJID, A, orv_kernel_fs_client_ioctl_get_cbinfo_by_objid_handler},
    {ORV_FS_CLIENT_IOCTL_TRACING, A | R, orv_kernel_fs_client_ioctl_tracing_handler},
    {ORV_FS_CLIENT_IOCTL_OPSTATS_COLLECT, R, orv_kernel_fs_client_ioctl_opstat_collect_handler},
    {ORV_FS_CLIENT_IOCTL_DIR_BUF_COLLECT, 0, orv_kernel_fs_client_ioctl_dir_buf_collect_handler},
    {ORV_FS_CLIENT_IOCTL_GET_ORVNODE_DEBUG, A, orv_kernel_fs_client_ioctl_get_orvnode_debug_handler},
    {ORV_FS_CLIENT_IOCTL_PRINT_MEMORY_STATS, A, orv_kernel_fs_client_ioctl_print_memory_stats_handler},
    {ORV_FS_CLIENT_IOCTL_UCREDS_CACHE_DEBUG, A | R, orv_unix_fs_client_ioctl_ucreds_cache_debug},
    /* layouts, maps, quotas and space */
    {ORV_FS_CLIENT_IOCTL_USERQUOTA_GET, 0, orv_kernel_fs_client_ioctl_userquota_get_handler},
    {ORV_FS_CLIENT_IOCTL_LAYOUT_QUERY_FILE, 0, orv_kernel_fs_client_ioctl_query_layout_handler},
    {ORV_FS_CLIENT_IOCTL_LAYOUT_QUERY_FILE2, 0, orv_kernel_fs_client_ioctl_query_layout_handler},
    {ORV_FS_CLIENT_IOCTL_STATFS_EXTENDED_V1, 0, orv_kernel_fs_client_ioctl_statfs_extended_handler},
    {ORV_FS_CLIENT_IOCTL_STATFS_EXTENDED, R, orv_kernel_fs_client_ioctl_statfs_extended_handler},
    {ORV_FS_CLIENT_IOCTL_MAP_QUERY, 0, orv_kernel_fs_client_ioctl_map_query_handler},
    {ORV_FS_CLIENT_IOCTL_MAP_GROW, 0, orv_kernel_fs_client_ioctl_map_grow_handler},
    /* pNFS objects layouts (the pNFS entry dispatches again) */
    {ORV_FS_CLIENT_IOCTL_PNFS_LAYOUTGET, A, orv_fs_client_pnfs_ioctl_handler},
    {ORV_FS_CLIENT_IOCTL_PNFS_DEVICEINFO, A, orv_fs_client_pnfs_ioctl_handler},
    {ORV_FS_CLIENT_IOCTL_PNFS_LAYOUTRETURN, A, orv_fs_client_pnfs_ioctl_handler},
    {ORV_FS_CLIENT_IOCTL_PNFS_LAYOUTCOMMIT, A, orv_fs_client_pnfs_ioctl_handler},
    {ORV_FS_CLIENT_IOCTL_PNFS_LAYOUTRECALL, A, orv_fs_client_pnfs_ioctl_handler},
    {ORV_FS_CLIENT_IOCTL_PNFS_CANCEL_RECALLS, A, orv_fs_client_pnfs_ioctl_handler},
    /* words the kernel knows and does not serve */
    {ORV_FS_CLIENT_IOCTL_OPLOCK_CANCEL_DEL, 0, nullptr},
    {ORV_FS_CLIENT_IOCTL_OPLOCK_REQ_DEL, 0, nullptr},
    {ORV_FS_CLIENT_IOCTL_OPLOCK_ACK_BREAK_DEL, 0, nullptr},
    {ORV_FS_CLIENT_IOCTL_SET_SHARE_LOCK, 0, nullptr},
    {ORV_FS_CLIENT_IOCTL_CLEAR_SHARE_LOCK, 0, nullptr},
    {ORV_FS_CLIENT_IOCTL_SET_RANGE_LOCK, 0, nullptr},
    {ORV_FS_CLIENT_IOCTL_UNLOCK_RANGE_LOCK, 0, nullptr},
    {ORV_FS_CLIENT_IOCTL_GET_NOTIFIES, 0, nullptr},
    {ORV_FS_CLIENT_IOCTL_FORGET_LOCKS, 0, nullptr},
    {ORV_FS_CLIENT_IOCTL_TRACK_STACK, A, nullptr},
    {ORV_FS_CLIENT_IOCTL_ORVNODE_VHASH_DEBUG, R, nullptr},
};

} // namespace

const orv_unix_fs_client_ioctl_cmd_t *orv_unix_fs_client_ioctl_cmd_find(orv_uint64_t word)
{
    for (const orv_unix_fs_client_ioctl_cmd_t &row : table)
        if (row.word == word)
            return &row;
    return nullptr;
}

bool orv_unix_fs_client_ioctl_cmd_needs_admin(orv_uint64_t word)
{
    const orv_unix_fs_client_ioctl_cmd_t *row = orv_unix_fs_client_ioctl_cmd_find(word);
    return row != nullptr && (row->perms & ORV_UNIX_FS_CLIENT_IOCTL_ADMIN) != 0;
}

bool orv_unix_fs_client_ioctl_cmd_root_ok(orv_uint64_t word)
{
    const orv_unix_fs_client_ioctl_cmd_t *row = orv_unix_fs_client_ioctl_cmd_find(word);
    return row != nullptr && (row->perms & ORV_UNIX_FS_CLIENT_IOCTL_ROOT) != 0;
}

bool orv_unix_fs_client_ioctl_cmd_needs_owner(orv_uint64_t word)
{
    const orv_unix_fs_client_ioctl_cmd_t *row = orv_unix_fs_client_ioctl_cmd_find(word);
    return row != nullptr && (row->perms & ORV_UNIX_FS_CLIENT_IOCTL_OWNER) != 0;
}
