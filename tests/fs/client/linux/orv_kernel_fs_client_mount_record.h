/* A mount record as mount.orvfs writes it, with the defaults of every
 * setting, and a mount(2) of it from user memory. */
#pragma once

#include <string.h>

#include <string>

#include "common/orv_version.h"
#include "fs/client/linux/orv_kernel_fs_client_super.h"
#include "tests/sim/kernel/orv_sim_vfs_test_util.h"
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

/* The record's wire form in um (its own address filled in unless
 * keep_addr); the user address of its first byte. */
inline char *orv_test_mount_record_place(vfs_user_mem &um, orv_mount_data_block_t rec, bool keep_addr = false)
{
    char *at = um.alloc(sizeof(orv_mount_data_block_t_otw_t));
    if (!keep_addr)
        rec.data_addr = (orv_uint64_t)(uintptr_t)at;
    orv_mount_data_block_t_otw_t wire;
    orv_mount_data_block_t_marshall(&rec, wire);
    memcpy(at, wire, sizeof(wire));
    return at;
}

/* mount(2) of the record at its mount path, or at target when given (made
 * first): 0 or -errno. */
inline long orv_test_mount(vfs_user_mem &um, const orv_mount_data_block_t &rec, const char *target = nullptr)
{
    const char *at = target != nullptr ? target : rec.mnt_path;
    long rc = sys_mkdir(um.str(at), 0755);
    if (rc != 0 && rc != -EEXIST)
        return rc;
    char *data = orv_test_mount_record_place(um, rec);
    return sys_mount(um.str(rec.dev_name), um.str(at), um.str("orvfs"), 0, data);
}
