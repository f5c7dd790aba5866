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
    rec.bindcache_args.default_realm[0] = rec.bindcache_args.realms[0].name[0] = ORV_REALM_NAME_TAG_ASCII;
    rec.bindcache_args.default_realm[1] = rec.bindcache_args.realms[0].name[1] = 'A';
    rec.bindcache_args.nrealms = 1;
    snprintf(rec.dev_name, sizeof(rec.dev_name), "%s", dev.c_str());
    rec.dev_name_len = (orv_uint32_t)dev.size() + 1;
    snprintf(rec.mount_path, sizeof(rec.mount_path), "%s", path.c_str());
    rec.mount_path_len = (orv_uint32_t)path.size() + 1;
    orv_mount_data_set_defaults(&rec);
    return rec;
}
