/* A mount record as mount.orvfs writes it, with the defaults of every
 * setting (for the mount suites and the mount's fuzz target). */
#pragma once

#include <string.h>

#include <string>

#include "common/orv_version.h"
#include "fs/client/linux/orv_kernel_fs_client_super.h"
#include "tests/support/orv_test_runtime.h"

/* A record of realm "A", device dev at path, every setting its default
 * (the option block as an option set with no arguments fills it). */
inline orv_mount_data_block_t orv_test_mount_record(const std::string &dev = "orvfs://host/dir",
                                                    const std::string &path = "/orvfs_mnt")
{
    orv_mount_data_block_t rec;
    memset(&rec, 0, sizeof(rec));
    rec.magic = ORV_MOUNT_DATA_MAGIC;
    rec.auto_opts = *orv_test_runtime_optset()->auto_opts;
    snprintf(rec.version, sizeof(rec.version), "%s", orv_version_bytes);
    rec.bindcache_cfg.default_realm[0] = rec.bindcache_cfg.realms[0].name[0] = ORV_REALM_NAME_TAG_ASCII;
    rec.bindcache_cfg.default_realm[1] = rec.bindcache_cfg.realms[0].name[1] = 'A';
    rec.bindcache_cfg.nrealms = 1;
    snprintf(rec.dev_name, sizeof(rec.dev_name), "%s", dev.c_str());
    rec.dev_name_len = (orv_uint32_t)dev.size() + 1;
    snprintf(rec.mnt_path, sizeof(rec.mnt_path), "%s", path.c_str());
    rec.mnt_path_len = (orv_uint32_t)path.size() + 1;
    rec.readahead_level = 7;
    rec.statahead_level = 1;
    rec.byte_locking = 1;
    rec.num_stripes_per_read = 4;
    rec.blksize = 16384;
    rec.osd_timestamp_bypass = 1;
    rec.concurrent_sam_writes_per_file = 4;
    rec.syscall_timeout = -1;
    rec.sigtimeout = 300;
    rec.dir_caching_threshold = 262144;
    rec.xattr_level = 1;
    rec.statfs_renew_window = 30;
    rec.fm_readdir_bufsize = 4096;
    return rec;
}
