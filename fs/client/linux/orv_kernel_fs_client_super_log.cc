/* What a new mount logs: its settings that differ from the defaults and,
 * when asked, the callback addresses it will use. */
#include "common/orv_log.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_data.h"
#include "fs/client/linux/orv_kernel_fs_client_super.h"
#include "fs/client/orv_fs_client_layout.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "ips/orv_ips_cfg.h"
#include "net/orv_net_addr.h"
#include "net/orv_net_mem.h"
#include "storage/sam/orv_sam_geometry.h"

namespace {

// Logs, as warnings, the settings of a new mount that differ from their defaults, and the callback
// addresses it will use. The settings function checks the values one after another and stays
// silent on a match, so a mount with all defaults adds no line. Values come from the mount point,
// except the dirty-data limit, the iSCSI buffer sizes and the sam resource level, which are
// module-wide. The address function lists the mount's own addresses or, without these, the local
// host's. Neither function changes the mount point.
void note(const char *fmt, auto... v) { orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, fmt, v...); }
// 0 gives DISABLED; any other value, 2 as well as 1, gives ENABLED.
const char *enabled(orv_uint32_t v) { return v == 0 ? "DISABLED" : "ENABLED"; }

} // namespace

void orv_kernel_fs_client_super_settings_log(const orv_fs_client_llapi_realm_mountpoint_t *mp)
{
    // At most one line comes from this chain, and a tile size hides the readahead level: tile_size
    // 65536 with level 0 logs just the tile size. Without a tile size, level 0 logs OFF, level 5
    // logs policy 5 and the default 7 logs nothing.
    if (mp->tile_size != 0)
        note("orvfs mount: Tile size is ~u\n", (orv_uint32_t)mp->tile_size);
    else if (mp->readahead_level == 0)
        note("orvfs mount: Readahead is turned OFF\n");
    else if (mp->readahead_level != 7)
        note("orvfs mount: Readahead Policy ~u is ON\n", mp->readahead_level);
    if (mp->statahead_level == 0)
        note("orvfs mount: Statahead is turned OFF\n");
    else if (mp->statahead_level != 1)
        note("orvfs mount: Statahead Policy %d is ON\n", (int)mp->statahead_level);
    if (mp->blksize != ORV_KERNEL_FS_CLIENT_SUPER_BLKSIZE)
        note("orvfs mount: blksize is ~u\n", mp->blksize);
    if (mp->concurrent_sam_writes_per_file != 4)
        note("orvfs mount: concurrent sam writes per file is ~u\n", mp->concurrent_sam_writes_per_file);
    if (mp->max_async_writepages != 0)
        note("orvfs mount: Maximum number of asynchronous writepages calls is ~u\n", mp->max_async_writepages);
    if (mp->num_stripes_per_read != 4)
        note("orvfs mount: Number of stripes per read is ~u\n", mp->num_stripes_per_read);
    // The limit is asked of the cache data and not of mp, so the line shows the value now in force
    // for the module.
    const orv_int32_t dirty = orv_kernel_fs_client_cache_data_get_max_amount_written_per_file_in_buffers();
    if (dirty != 16384)
        note("orvfs mount: Per File Dirty Data High Watermark is ~d\n", dirty);
    // 0 is tested first because it also differs from 262144 and would otherwise be logged as a
    // threshold of 0 bytes.
    if (mp->dir_caching_threshold == 0)
        note("orvfs mount: Directory Caching is DISABLED");
    else if (mp->dir_caching_threshold != 262144)
        note("orvfs mount: Directory Caching Threshold is set to ~lu bytes\n",
             (unsigned long)mp->dir_caching_threshold);
    if (mp->byte_locking != 1)
        note("orvfs mount: Byte range locking is %s\n", enabled(mp->byte_locking));
    if (mp->osd_timestamp_bypass != 1)
        note("orvfs mount: OSD timestamp bypass is turned %s\n", enabled(mp->osd_timestamp_bypass));
    if (mp->rvp != 0)
        note("orvfs mount: Read Verify Parity is ENABLED\n");
    if (mp->force_fm_readdir != 0)
        note("orvfs_mount: Force FM Readdir is ENABLED\n");
    if (mp->fm_readdir_bufsize != 4096)
        note("orvfs mount: Setting FM readdir bufsize to ~u bytes\n", mp->fm_readdir_bufsize);
    if (mp->syscall_timeout != -1)
        note("orvfs mount: Setting syscall_timeout to ~d seconds\n", mp->syscall_timeout);
    if (mp->sigtimeout != 300)
        note("orvfs mount: changing syncer sigtimeout to ~u seconds\n", mp->sigtimeout);
    if (mp->xattr_level == 0)
        note("orvfs mount: xattr is turned OFF\n");
    else if (mp->xattr_level != 1)
        note("orvfs mount: xattr Policy %u is ON\n", mp->xattr_level);
    if (mp->ts_precision != 0)
        note("orvfs mount: ts precision is %c\n",
             orv_fs_client_internal_ts_precision_int32_to_char((orv_int32_t)mp->ts_precision));
    if (mp->statfs_renew_window != 30)
        note("orvfs mount: set the statfs renew window to %u seconds\n", mp->statfs_renew_window);
    // The socket sizes belong to the iSCSI configuration shared by all mounts, so a value set
    // earlier is logged again by a later mount.
    if (orv_ips_cfg_repository.sock_rcvbuf != 40960)
        note("orvfs mount: set the iSCSI receive socket buffer size to %u bytes\n",
             (unsigned)orv_ips_cfg_repository.sock_rcvbuf);
    if (orv_ips_cfg_repository.sock_sndbuf != 65535)
        note("orvfs mount: set the iSCSI send socket buffer size to %u bytes\n",
             (unsigned)orv_ips_cfg_repository.sock_sndbuf);
    if (mp->logging_flags != 0)
        note("orvfs mount: set logging flag to %u\n", mp->logging_flags);
    // The default is asked for at run time here, not written as a constant as in the checks above.
    if (orv_sam_get_resource_level() != orv_sam_get_default_resource_level())
        note("orvfs mount: set sam resource level to %u\n", orv_sam_get_resource_level());
}

void orv_kernel_fs_client_super_callback_address_log(const orv_fs_client_llapi_realm_mountpoint_t *mp)
{
    const orv_net_addr_list_t *list = mp->cb_addrs;
    // Stays null when the mount has its own list. Only a list fetched here is freed at the end;
    // the one in mp->cb_addrs belongs to the mount point and is freed by put_super.
    orv_net_addr_list_t *local = nullptr;
    const char *source = "mount options";
    if (list == nullptr) {
        orv_status_t rc = orv_net_get_local_host_addrs(ORV_FALSE, &local);
        if (rc != ORV_OK) {
            note("orv_kernel_fs_client_super_callback_address_log: failed getting "
                 "localhost addresses ~E\n",
                 rc);
            // The failure is only logged: the function returns nothing, so the caller's mount is
            // not affected by it.
            return;
        }
        list = local;
        source = "localhost addrs";
    }
    // The list is walked twice because the heading states the number of addresses before the first
    // one is printed. Three addresses give a heading with 3 and then lines numbered 1 to 3.
    orv_uint32_t count = 0;
    for (const orv_net_addr_list_t *l = list; l != nullptr; l = l->next)
        count++;
    note("orvfs mount: configured with ~u callback addresses from %s:\n", count, source);
    orv_uint32_t n = 0;
    for (const orv_net_addr_list_t *l = list; l != nullptr; l = l->next)
        note("orvfs mount: callback address ~u: ~N\n", ++n, &l->addr);
    orv_net_addr_list_free(local);
}
