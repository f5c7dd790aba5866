/* Module load and unload (see orv_kernel_fs_client_module.h). */
#include "fs/client/linux/orv_kernel_fs_client_module.h"

#include <string.h>

#include "common/linux/orv_linux_kernel.h"
#include "common/orv_log.h"
#include "fs/client/linux/orv_kernel_fs_client_super.h"
#include "fs/client/orv_fs_client_display.h"
#include "fs/client/orv_fs_client_errno.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/fm/client/orv_fm_client.h"
#include "fs/fm/common/orv_kernel_fm_common.h"
#include "net/linux/orv_linux_kernel_net.h"
#include "pm/client/orv_pm_client.h"
#include "rm/client/orv_rm_client.h"
#include "sec/orv_sec_kernel_glue.h"

// Loads and unloads the orvfs kernel module. init_module sets up the kernel-facing pieces first
// (backing device, file-system type, SysRq key, /proc entries) and then walks a table of library
// layers, starting one row after another; cleanup_module takes it all down from the other end. The
// backing device pointer and the SysRq flag are globals that record what was set up, so the
// teardown helpers know what to undo. Errors change form on the way out: a layer answers a status,
// the walk turns it into a positive errno, and init_module returns that negated.
long bdi_readahead = 1048576;
module_param(bdi_readahead, long, 0444);
MODULE_PARM_DESC(bdi_readahead, "The orvfs backing dev info readahead size in bytes");

// Allocated by init_module and freed by free_bdi. The inodes built by
// orv_sys_fs_client_orvnode_make_sysnode point at it, so it must outlive them.
struct backing_dev_info *orv_kernel_fs_client_backing_dev_info;
// 1 from a successful key registration until a successful unregistration, else 0.
orv_int32_t orv_kernel_fs_client_sysrq_enabled;
const int orv_kernel_fs_client_sysrq_magickey = 'a';
// Created before the first layer starts and destroyed after the last one has stopped.
orv_sys_mutex_t orv_unix_fs_client_module_init_lock;

namespace {

/* The common module answers a negative errno; the table wants a status. */
orv_status_t common_mod_init(void)
{
    int err = orv_sys_common_mod_init();
    // The sign is flipped because the converter is given a positive errno: -12 goes in as 12.
    return err == 0 ? ORV_OK : orv_sys_fs_client_errno_convert_errno(-err, __FILE__, __LINE__);
}
void net_shutdown(void) { (void)orv_kernel_net_shutdown(); }

} // namespace

// The owner lets the kernel pin the module while a mount exists. FS_RENAME_DOES_D_MOVE tells the
// VFS not to move the dentry after a rename, so the file system's own rename has to do it.
struct file_system_type orv_kernel_fs_client__fs_type = {
    .name = "orvfs",
    .fs_flags = FS_BINARY_MOUNTDATA | FS_RENAME_DOES_D_MOVE,
    .get_sb = orv_kernel_fs_client_super_get_sb,
    .kill_sb = orv_kernel_fs_client_super_kill_sb,
    .owner = THIS_MODULE,
};

struct sysrq_key_op orv_kernel_fs_client_sysrq_op = {
    .handler = orv_kernel_fs_client_sysrq_handle,
    .help_msg = "orvfs(A)",
    .action_msg = "Orvfs Opstats and Inflight operations",
    .enable_mask = 0,
};

/* From the console, even on a hung machine: the in-flight dump does not
 * wait for its lock. The markers frame the two dumps in the log. */
void orv_kernel_fs_client_sysrq_handle(int, struct tty_struct *)
{
    orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "-->>\n");
    orv_fs_client_kernel_display_opstats();
    orv_fs_client_kernel_display_inflight_ops();
    orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "-->>\n");
}

// Rows start top to bottom and stop bottom to top, so a row may rely on those above it. All
// ORV_KERNEL_FS_CLIENT_LAYERS slots must be filled: a missing row would leave null pointers for
// the loops to call.
orv_kernel_fs_client_layer_t orv_kernel_fs_client_layers[ORV_KERNEL_FS_CLIENT_LAYERS] = {
    {"common module", common_mod_init, orv_sys_common_mod_shutdown},
    {"net", orv_kernel_net_init, net_shutdown},
    {"sec crypto", orv_kernel_sec_crypto_init, orv_kernel_sec_crypto_shutdown},
    {"sec cipher", orv_kernel_sec_cipher_init, orv_kernel_sec_cipher_shutdown},
    {"rpc", orv_kernel_rpc_init, orv_kernel_rpc_shutdown},
    {"debug", orv_kernel_debug_init, orv_kernel_debug_shutdown},
    {"ips", orv_kernel_ips_init, orv_kernel_ips_shutdown},
    {"fs common", orv_kernel_fs_common_init, orv_kernel_fs_common_shutdown},
    {"rm common", orv_kernel_rm_common_init, orv_kernel_rm_common_shutdown},
    {"sm common", orv_kernel_sm_common_init, orv_kernel_sm_common_shutdown},
    {"fm common", orv_kernel_fm_common_init, orv_kernel_fm_common_shutdown},
    {"ptp client", orv_kernel_ptp_client_init, orv_kernel_ptp_client_shutdown},
    {"rm client", orv_kernel_rm_client_init, orv_kernel_rm_client_shutdown},
    {"sm client", orv_kernel_sm_client_init, orv_kernel_sm_client_shutdown},
    {"fm client", orv_kernel_fm_client_init, orv_kernel_fm_client_shutdown},
    {"pm client", orv_kernel_pm_client_init, orv_kernel_pm_client_shutdown},
    {"obsd common", orv_kernel_obsd_common_init, orv_kernel_obsd_common_shutdown},
    {"obsd client", orv_kernel_obsd_client_init, orv_kernel_obsd_client_shutdown},
    {"sam", orv_kernel_sam_init, orv_kernel_sam_shutdown},
    {"cache trace", orv_kernel_cache_trace_init, orv_kernel_cache_trace_shutdown},
};

orv_int32_t orv_unix_fs_client_module_init(void)
{
    orv_int32_t stage = 0;
    orv_status_t status = orv_sys_mutex_init(&orv_unix_fs_client_module_init_lock);
    if (status != ORV_OK) {
        stage -= 1024;
        orv_fs_client_exception(status, 0, &stage);
        return orv_sys_fs_client_errno_convert_rc(status, __FILE__, __LINE__);
    }
    for (int k = 1; k <= ORV_KERNEL_FS_CLIENT_LAYERS; k++) {
        stage = k;
        status = orv_kernel_fs_client_layers[k - 1].init();
        if (status == ORV_OK)
            continue;
        // If row 4 fails, stage becomes 4 - 1024 = -1020 and rows 3, 2 and 1 are shut down. The
        // failed row's own shutdown is not called, so its init must undo its partial work itself.
        stage = k - 1024;
        orv_fs_client_exception(status, 0, &stage);
        for (int j = k - 1; j >= 1; j--)
            orv_kernel_fs_client_layers[j - 1].shutdown();
        (void)orv_sys_mutex_destroy(&orv_unix_fs_client_module_init_lock);
        return orv_sys_fs_client_errno_convert_rc(status, __FILE__, __LINE__);
    }
    return 0;
}

// Calls the shutdown of every row without asking whether it started, so it belongs after a load in
// which all of them did.
orv_int32_t orv_unix_fs_client_module_shutdown(void)
{
    for (int j = ORV_KERNEL_FS_CLIENT_LAYERS; j >= 1; j--)
        orv_kernel_fs_client_layers[j - 1].shutdown();
    (void)orv_sys_mutex_destroy(&orv_unix_fs_client_module_init_lock);
    return 0;
}

namespace {

void unregister_sysrq(void)
{
    if (!orv_kernel_fs_client_sysrq_enabled)
        return;
    // A failed removal leaves the flag at 1, since the key is still registered.
    if (unregister_sysrq_key(orv_kernel_fs_client_sysrq_magickey, &orv_kernel_fs_client_sysrq_op) != 0)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orvfs_client error: Failed to unregister orvfs sysrq \n");
    else
        orv_kernel_fs_client_sysrq_enabled = 0;
}

// The pointer is cleared as well because cleanup_module tests it before bdi_destroy.
void free_bdi(void)
{
    kfree(orv_kernel_fs_client_backing_dev_info);
    orv_kernel_fs_client_backing_dev_info = nullptr;
}

} // namespace

int init_module(void)
{
    auto *bdi = (struct backing_dev_info *)kmalloc(sizeof(struct backing_dev_info), GFP_KERNEL);
    if (bdi == nullptr)
        return -ENOMEM;
    // bdi_init does not set every member, so the rest must start as zero.
    memset(bdi, 0, sizeof(*bdi));
    orv_kernel_fs_client_backing_dev_info = bdi;
    // Bytes become 4096-byte pages, rounded down: the default 1048576 gives 256, and anything from
    // 0 to 4095 gives 0, which means no readahead.
    bdi->ra_pages = (unsigned long)(bdi_readahead / 4096);
    int err = bdi_init(bdi);
    if (err != 0) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "orvfs_client error: could not initialize backing dev info (return code: ~d)\n", err);
        free_bdi();
        return err;
    }
    err = bdi_register(bdi, nullptr, "orvfs");
    if (err != 0) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "orvfs_client error: could not register backing dev info (return code: ~d)\n", err);
        // Once bdi_init has succeeded, bdi_destroy must come before the memory is freed; the
        // failure path above it has nothing to destroy yet.
        bdi_destroy(bdi);
        free_bdi();
        return err;
    }
    err = register_filesystem(&orv_kernel_fs_client__fs_type);
    if (err != 0) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orvfs_client error: could not register file system (return code: ~d)\n",
                err);
        bdi_destroy(bdi);
        free_bdi();
        return err;
    }
    // Losing the key is not fatal. The flag then stays 0, which keeps the unload from
    // unregistering a key this module does not own.
    if (register_sysrq_key(orv_kernel_fs_client_sysrq_magickey, &orv_kernel_fs_client_sysrq_op) == 0)
        orv_kernel_fs_client_sysrq_enabled = 1;
    else
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orvfs_client warning: Failed to register OrvFs SysRq key \"%c\" \n",
                orv_kernel_fs_client_sysrq_magickey);
    orv_status_t status = orv_kernel_fs_client_create_proc_entries();
    if (status != ORV_OK)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                "orvfs_client warning: could not register proc interfaces: ~E\norvfs proc interface may be unusable",
                status);
    orv_int32_t rc = orv_unix_fs_client_module_init();
    if (rc == 0)
        return 0;
    // The layers have already rolled themselves back, so what remains is to undo the steps above,
    // last one first.
    orv_kernel_fs_client_remove_proc_entries();
    unregister_sysrq();
    unregister_filesystem(&orv_kernel_fs_client__fs_type);
    bdi_destroy(bdi);
    free_bdi();
    // The kernel expects a negative errno from a module's init: 12 becomes -12.
    return -rc;
}

void cleanup_module(void)
{
    (void)orv_unix_fs_client_module_shutdown();
    orv_kernel_fs_client_remove_proc_entries();
    unregister_sysrq();
    // A failure here is logged and the teardown goes on, as an unload cannot be refused at this
    // point.
    int err = unregister_filesystem(&orv_kernel_fs_client__fs_type);
    if (err != 0)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orvfs_client error: could not unregister file system (return code: ~d)\n",
                err);
    if (orv_kernel_fs_client_backing_dev_info != nullptr)
        bdi_destroy(orv_kernel_fs_client_backing_dev_info);
    free_bdi();
}
