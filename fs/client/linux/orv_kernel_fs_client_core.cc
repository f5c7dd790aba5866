/* The client core's start and stop (see orv_kernel_fs_client_core.h). */
#include "fs/client/linux/orv_kernel_fs_client_core.h"
#include "fs/client/linux/orv_kernel_fs_client_superrealm.h"
#include "fs/client/linux/orv_kernel_fs_client_dir.h"

#include "common/orv_cache_trace.h"
#include "common/orv_common.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "debug/orv_debug_data.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_data.h"
#include "fs/client/orv_fs_client_llapi_attrib_set.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_name.h"
#include "fs/client/linux/orv_kernel_fs_client_internal.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_callback_break.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_callback_cancel.h"
#include "fs/client/orv_fs_client_cap_fetch.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_identity.h"
#include "fs/client/orv_fs_client_internal.h"
#include "fs/client/orv_fs_client_llapi_access.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_llapi_io.h"
#include "fs/client/orv_fs_client_llapi_lock.h"
#include "fs/client/orv_fs_client_llapi_pathname.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/client/orv_fs_client_llapi_snapshot.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_perm.h"
#include "fs/client/orv_fs_client_pmeter.h"
#include "fs/client/orv_fs_client_sam.h"
#include "fs/client/orv_fs_client_llapi_dir_pages.h"
#include "fs/client/orv_fs_client_llapi_io_pages.h"
#include "fs/client/orv_fs_client_llapi_parse.h"
#include "fs/client/orv_fs_client_statahead.h"
#include "fs/client/orv_fs_client_statfs_cache.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "fs/fm/client/orv_fm_client.h"
#include "fs/fm/client/orv_fm_client_cb.h"
#include "fs/lm/client/orv_lm_client.h"
#include "obsd/client/orv_obsd_client.h"
#include "pm/client/orv_pm_client.h"
#include "rm/client/orv_rm_client.h"
#include "rm/client/orv_rm_client_bindcache_platform.h"
#include "rm/common/orv_rm_mem_all.h"
#include "rpc/api/native/orv_rpc_native.h"
#include "rpc/sec/orv_sec_init.h"
#include "sec/ucreds/orv_sec_ucreds.h"
#include "sec/wbd/orv_sec_wbd_records.h"
#include "storage/sam/orv_sam.h"
#include "storage/sam/raid/orv_sam_raid_dag_create.h"
#include "storage/sam/raid/orv_sam_raid_mirrored_write.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"
#include "storage/sm/common/orv_sm_range_lock.h"

orv_shutdown_list_t *orv_fs_client_shutdown_list;
orv_int32_t orv_fs_client_module_initted;

orv_layer_t orv_fs_client_module_layer =
    ORV_LAYER_INITIALIZER_ONCE("orv_fs_client_init", "orv_fs_client_shutdown", orv_fs_client_real_init,
                               orv_fs_client_real_shutdown, orv_fs_client_shutdown_auto,
                               orv_fs_client_module_lock__init_once_proc);

void orv_fs_client_module_lock__init_once_proc(void) { orv_layer_module_lock_create(&orv_fs_client_module_layer); }
orv_status_t orv_fs_client_init(void) { return orv_layer_init(&orv_fs_client_module_layer); }
void orv_fs_client_shutdown(void) { orv_layer_shutdown(&orv_fs_client_module_layer); }
void orv_fs_client_shutdown_auto(void *) { orv_fs_client_shutdown(); }
orv_bool_t orv_fs_client_check_initted(void) { return orv_layer_check_initted(&orv_fs_client_module_layer); }
orv_status_t orv_fs_client_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fs_client_module_layer, sl);
}

namespace {

template <typename P> void preset(P *params, orv_uint32_t max_items, orv_uint32_t initial_items)
{
    params->max_items = max_items;
    params->initial_items = initial_items;
}

/* The realm-manager client binds through the bind cache's platform: a
 * mount installs it when nobody did (the mount has already handed over
 * the configuration), and the core's stop takes it down again. */
void bindcache_platform_stop(void *)
{
    orv_rm_client_set_bindcache_platform(nullptr);
    orv_rm_bindcache_platform_stop();
}

orv_status_t rm_client_start(orv_shutdown_list_t *sl)
{
    if (orv_rm_bindcache_platform_rpc_sys() == nullptr) {
        const orv_rm_bindcache_ops_t *ops = nullptr;
        orv_status_t rc = orv_rm_bindcache_platform_start(orv_rm_bindcache_ptp_get_repset, nullptr, &ops);
        if (rc != ORV_OK)
            return rc;
        orv_rm_client_set_bindcache_platform(ops);
        if ((rc = orv_shutdown_proc(sl, nullptr, bindcache_platform_stop, nullptr)) != ORV_OK) {
            bindcache_platform_stop(nullptr);
            return rc;
        }
    }
    return orv_rm_client_init_on_shutdown_list(sl);
}

/* The orvnode cache reaches the VFS through the inode glue: its nodes get
 * inodes, their reference counts and their i_mutex. */
orv_bool_t sysnode_take_if_valid(orv_fs_client_cache_orvnode_t *node)
{
    return orv_sys_fs_client_orvnode_shared_take_if_sysnode_valid(node) ? ORV_TRUE : ORV_FALSE;
}
void detach_sysnode(orv_fs_client_cache_orvnode_t *node) { (void)orv_sys_fs_client_orvnode_detach_sysnode(node); }
orv_status_t vfs_level_lock(orv_fs_client_cache_orvnode_t *node, orv_uint32_t flags)
{
    return orv_sys_fs_client_orvnode_vfs_level_lock(node, flags);
}
void orvnode_ops_reset(void *)
{
    orv_fs_client_cache_orvnode_set_ops(nullptr);
    orv_fs_client_llapi_dir_page_ops_t none{};
    orv_fs_client_llapi_dir_pages_set_ops(&none);
    orv_fs_client_statahead_set_ops(nullptr);
    orv_fs_client_llapi_parse_ops_t parse{};
    orv_fs_client_llapi_parse_set_ops(&parse);
    orv_fs_client_llapi_io_pages_set_ops(nullptr);
    orv_fs_client_llapi_realm_set_attach_root(nullptr);
    orv_fs_client_llapi_attrib_set_ops(nullptr);
    orv_fs_client_llapi_attrib_set_set_ops(nullptr);
    orv_fs_client_callback_break_set_ops(nullptr);
    orv_fs_client_coherent_set_ops(nullptr);
    orv_fs_client_callback_cancel_set_ops(nullptr);
    orv_fs_client_cap_fetch_set_ops(nullptr);
}

/* A truncation the file manager took drops the inode's pages past the new
 * length: else they, not zeros, answer once the file grows again. */
orv_status_t truncate_cached_blocks(orv_fs_client_cache_orvnode_t *node, orv_uint64_t new_length)
{
    return orv_kernel_fs_client_cache_data_truncate_cached_blocks(node, 0, new_length);
}

orv_status_t orvnode_start(orv_shutdown_list_t *sl)
{
    orv_fs_client_cache_orvnode_ops_t o{};
    o.sysnode_take_if_valid = sysnode_take_if_valid;
    o.sysnode_release = orv_sys_fs_client_orvnode_shared_release;
    o.make_sysnode = orv_sys_fs_client_orvnode_make_sysnode;
    o.detach_sysnode = detach_sysnode;
    o.vfs_level_lock = vfs_level_lock;
    o.vfs_level_unlock = orv_sys_fs_client_orvnode_vfs_level_unlock;
    orv_fs_client_cache_orvnode_set_ops(&o);
    /* Every change of an orvnode's attributes reaches its inode, which
     * stat, llseek and the permission checks read. */
    orv_fs_client_llapi_attrib_ops_t a{};
    a.propagate = orv_sys_fs_client_orvnode_attrib_propagate;
    a.device_alias = orv_kernel_fs_client_internal_device_alias_hook;
    orv_fs_client_llapi_attrib_set_ops(&a);
    orv_fs_client_llapi_attrib_set_ops_t truncation{};
    truncation.truncate_cached_blocks = truncate_cached_blocks;
    orv_fs_client_llapi_attrib_set_set_ops(&truncation);
    /* The directory engines read through the directory inodes' page
     * caches, a name their parser finds gets its callback, and statahead
     * enters its answers into the name cache. */
    orv_fs_client_llapi_dir_page_ops_t d{};
    orv_kernel_fs_client_cache_data_fill_dir_page_ops(&d);
    orv_fs_client_llapi_dir_pages_set_ops(&d);
    orv_fs_client_statahead_ops_t sa{};
    orv_kernel_fs_client_orvnode_fill_statahead_hooks(&sa);
    orv_fs_client_statahead_set_ops(&sa);
    orv_fs_client_llapi_parse_ops_t parse{};
    parse.coherent_get = orv_kernel_fs_client_dir_found_coherent_get;
    orv_fs_client_llapi_parse_set_ops(&parse);
    /* The data engines' pages are the file inodes' page-cache pages: without
     * them a storage write's end would leave its pages under write-back. */
    orv_fs_client_llapi_io_page_ops_t pages{};
    orv_kernel_fs_client_cache_data_fill_io_page_ops(&pages);
    orv_fs_client_llapi_io_pages_set_ops(&pages);
    /* A callback break works on the inode: under its lock it writes the
     * dirty pages back before the answer and drops the pages and
     * attributes the callback covered (else another client's change is
     * overwritten by pages written back later, or read past). */
    orv_fs_client_callback_break_ops_t brk{};
    orv_kernel_fs_client_orvnode_fill_break_hooks(&brk);
    orv_fs_client_callback_break_set_ops(&brk);
    /* The coherence engine's work lands on the inodes and the name cache:
     * a break removes the dentries and negative names it covered, makes
     * mapped pages visible, and a delete tells the VFS; a callback found
     * lost keeps the length and attributes of a file whose pages are dirty
     * or under write-back, which the inode's page cache says, not the
     * dirty-page count the pages leave as they are gathered for a write
     * (else the write-back's own callback renewal cuts the cached length
     * and drops the pages it is writing as past the end). The cancels and
     * the capability fetch ask the same inodes (their lock, whether their
     * callback may go, their dirty and clean pages, their references). */
    orv_fs_client_coherent_ops_t coherent{};
    orv_fs_client_callback_cancel_ops_t cancel{};
    orv_kernel_fs_client_orvnode_fill_coherent_hooks(&coherent, &cancel);
    orv_fs_client_coherent_set_ops(&coherent);
    orv_fs_client_callback_cancel_set_ops(&cancel);
    orv_fs_client_cap_fetch_ops_t cap{};
    orv_kernel_fs_client_orvnode_fill_cap_hooks(&cap);
    orv_fs_client_cap_fetch_set_ops(&cap);
    /* A global mount's default realm gets its name under the super-realm root. */
    orv_fs_client_llapi_realm_set_attach_root(orv_kernel_fs_client_superrealm_attach_root);
    /* Before the layer's own entry: the defaults come back after its stop. */
    orv_status_t rc = orv_shutdown_proc(sl, nullptr, orvnode_ops_reset, nullptr);
    if (rc != ORV_OK) {
        orvnode_ops_reset(nullptr);
        return rc;
    }
    return orv_fs_client_cache_orvnode_init_on_shutdown_list(sl);
}

orv_status_t fm_client_start(orv_shutdown_list_t *sl)
{
    orv_fm_client_cb_preinit_set_port_type(orv_kernel_fs_client_core_cb_port_type);
    return orv_fm_client_init_on_shutdown_list(sl);
}

} // namespace

orv_uint32_t orv_kernel_fs_client_core_cb_port_type = 1;

void orv_fs_client_preset_freelists(void)
{
    /* Records the kernel client keeps at most one of at a time. The file
     * I/O, skip-list container, cipher and crypto and storage-attribute
     * records have no freelists of their own in this tree: nothing to size. */
    for (orv_freelist_params_t *p :
         {&orv_rm_configdb_freelist_params, &orv_rm_brick_info_freelist_params, &orv_brickset_info_freelist_params,
          &orv_volume_info_freelist_params, &orv_volume_id_freelist_params, &orv_shelf_info_freelist_params,
          &orv_rm_vsm_info_freelist_params, &orv_rm_statd_mon_freelist_params, &orv_rm_mount_info_freelist_params,
          &orv_rm_snapshot_create_volume_res_freelist_params, &orv_rm_ogroup_info_freelist_params})
        preset(p, 1, 0);
    preset(&orv_sam_obsd_freelist_params, 8, 0);
    preset(&orv_sam_raid__dag_node_ext__fl_param, 784, 256);
    preset(&orv_sam_raid__sg_entry__fl_param, 5120, 4096);
    preset(&orv_sam_raid__sg_entry_batch__fl_param, 320, 256);
    preset(&orv_obsd_list_of_sges_params, 6700, 5000);
    preset(&orv_sam_packed_args_freelist_params, 256, 64);
    preset(&orv_sam_packed_args_ext_freelist_params, 32, 8);
    preset(&orv_sam_raid__dag__fl_param, 128, 16);
    preset(&orv_sam_raid_mirrored_write_freelist_param, 150, 90);
    preset(&orv_sm_range_lock_ent_freelist_params, 4000, 900);
    orv_shutdown__fl_ent_max = 13000;
    orv_shutdown__fl_ent_initial = 11000;
    orv_rpc_native_svrconn_vmaddr_tree_buckets = 128;
}

orv_fs_client_start_row_t orv_fs_client_start_rows[ORV_FS_CLIENT_START_ROWS] = {
    {orv_sec_init_on_shutdown_list, "orv_fs_client: failed to init security (~E)\n"},
    {orv_fs_client_trace_init_on_shutdown_list, "orv_fs_client: error initializing trace (~E)\n"},
    {orv_fs_client_packed_arg_init_on_shutdown_list, "orv_fs_client: error initializing packed arg (~E)\n"},
    {orv_fs_client_stats_init_on_shutdown_list, "orv_fs_client: error initializing stats (~E)\n"},
    {orv_debug_data_init_on_shutdown_list, "orv_fs_client: error initializing debug data (~E)\n"},
    {orv_cache_trace_init_on_shutdown_list, "orv_fs_client: error initializing cache trace (~E)\n"},
    {orv_fs_client_sam_init_on_shutdown_list, "orv_fs_client: error initializing SAM (~E)\n"},
    {orv_fs_client_fm_init_on_shutdown_list, "orv_fs_client: error initializing FM (~E)\n"},
    {rm_client_start, "orv_fs_client: error initializing rm (~E)\n"},
    {fm_client_start, "orv_fs_client: error initializing fm (~E)\n"},
    {orv_lm_client_init_on_shutdown_list, "orv_fs_client: error initializing lm (~E)\n"},
    {orv_sam_init_on_shutdown_list, "orv_fs_client: error initializing sam (~E)\n"},
    {orv_pm_client_init_on_shutdown_list, "orv_fs_client: error initializing pm (~E)\n"},
    {orv_fs_client_llapi_access_init_on_shutdown_list, "orv_fs_client: error initializing access layer (~E)\n"},
    /* Logged with both statuses by the start itself. */
    {orv_sec_ucreds_init_on_shutdown_list, nullptr},
    {orv_kernel_fs_client_internal_init,
     "orv_fs_client: error initializing fs_client_internal module (~E)\n"},
    {orv_fs_client_llapi_pathname_init_on_shutdown_list, "orv_fs_client: error initializing pathname layer (~E)\n"},
    {orv_fs_client_perm_init_on_shutdown_list, "orv_fs_client: error initializing perm cache (~E)\n"},
    {orv_fs_client_cache_data_init_on_shutdown_list, "orv_fs_client: error initializing data caching layer (~E)\n"},
    {orv_fs_client_llapi_realm_init_on_shutdown_list,
     "orv_fs_client: error initializing orvfs client realm layer (~E)\n"},
    {orv_fs_client_callback_handler_init_on_shutdown_list,
     "orv_fs_client: error initializing fm callback layer (~E)\n"},
    {orvnode_start, "orv_fs_client: error initializing orvnode layer (~E)\n"},
    {orv_fs_client_cache_name_init_on_shutdown_list, "orv_fs_client: error initializing cache name layer (~E)\n"},
    {orv_fs_client_llapi_io_init_on_shutdown_list, "orv_fs_client: error initializing orvfs client io layer (~E)\n"},
    {orv_fs_client_llapi_attrib_init_on_shutdown_list,
     "orv_fs_client: error initializing orvfs client attrib layer (~E)\n"},
    {orv_fs_client_llapi_snapshot_init_on_shutdown_list,
     "orv_fs_client: error initializing orvfs snapshot layer (~E)\n"},
    {orv_fs_client_llapi_lock_init_on_shutdown_list, "orv_fs_client: error initializing orvfs lock layer (~E)\n"},
    {orv_fs_client_coherent_init_on_shutdown_list, "orv_fs_client: error initializing cache coherency layer (~E)\n"},
    {orv_fs_client_cap_init_on_shutdown_list, "orv_fs_client: error initializing object cap layer (~E)\n"},
    {orv_fs_client_pmeter_init_on_shutdown_list, "error initializing pmeter layer (~E)\n"},
    {orv_fs_client_statfs_cache_init_on_shutdown_list, "orv_fs_client: error initializing statfs cache (~E)\n"},
    {orv_fs_client_statahead_init_on_shutdown_list, "orv_fs_client: error initializing statahead cache (~E)\n"},
    {orv_fs_client_identity_init_on_shutdown_list,
     "orv_fs_client: error initializing identity mapping cache (~E)\n"},
};

orv_status_t orv_fs_client_ucreds_status_replace(orv_status_t status)
{
    return status == ORV_SEC_E_WBD_BAD_RESULT ? ORV_FS_CLIENT_E_NOT_CONNECTED : ORV_FS_CLIENT_E_PROG_VERSION;
}

orv_status_t orv_fs_client_real_init(void)
{
    orv_int32_t stage = 0;
    orv_status_t rc;
    orv_fs_client_preset_freelists();
    orv_fs_client_internal_preinit();
    /* Neither the listener's enabling nor the binary type is undone: the
     * listener stays enabled and the type is set once per module life. */
    if ((rc = orv_fm_client_cb_listener_enable()) != ORV_OK) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_fs_client: error enabling callback listener (~E)\n", rc);
        goto fail;
    }
    if ((rc = orv_common_init()) != ORV_OK) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_fs_client: error in common init (~E)\n", rc);
        goto fail;
    }
    stage = 1;
    if ((rc = orv_shutdown_list_create(0, &orv_fs_client_shutdown_list)) != ORV_OK) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_fs_client: error creating shutdown list (~E)\n", rc);
        goto fail;
    }
    stage = 2;
    rc = orv_sec_set_binary_type(orv_sec_ucreds_is_gateway ? ORV_SEC_BINARY_GW_CLIENT : ORV_SEC_BINARY_UNIX_CLIENT);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_fs_client: failed to set security binary type (~E)\n", rc);
        goto fail;
    }
    for (int k = 1; k <= ORV_FS_CLIENT_START_ROWS; k++) {
        const orv_fs_client_start_row_t &row = orv_fs_client_start_rows[k - 1];
        if ((rc = row.start(orv_fs_client_shutdown_list)) == ORV_OK)
            continue;
        if (k == ORV_FS_CLIENT_START_ROW_UCREDS) {
            orv_status_t replaced = orv_fs_client_ucreds_status_replace(rc);
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                    "orv_fs_client: error initializing orvfs client ucreds layer (~E) (~E)\n", rc, replaced);
            rc = replaced;
        } else {
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, row.failure_msg, rc);
        }
        goto fail;
    }
    orv_fs_client_opstats_reset();
    orv_fs_client_module_initted = 1;
    return ORV_OK;

fail:
    /* A non-negative stage: the handler does not log a second time. */
    orv_fs_client_exception(rc, 0, &stage);
    if (stage >= 2) {
        orv_shutdown_list_run(orv_fs_client_shutdown_list, 0);
        orv_fs_client_shutdown_list = nullptr;
    }
    if (stage >= 1)
        orv_common_shutdown();
    return rc;
}

void orv_fs_client_real_shutdown(void)
{
    orv_shutdown_list_run(orv_fs_client_shutdown_list, 0);
    orv_fs_client_shutdown_list = nullptr;
    orv_common_shutdown();
    orv_fs_client_module_initted = 0;
}
