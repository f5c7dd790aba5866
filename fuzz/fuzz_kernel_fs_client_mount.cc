/* get_sb over any mount record: the input is laid over a valid record
 * (all of it but the option block, which stays the defaults), its first
 * byte choosing whether the magic, the record's own address and the
 * version are kept valid. Every call must answer 0 or a negative errno and
 * leave no mount point behind. The client core runs for the whole run, as
 * another mount would hold it, and no realm is asked: a mount that gets as
 * far as the realm fails there. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fs/client/linux/orv_kernel_fs_client_module.h"
#include "fs/client/linux/orv_kernel_fs_client_super.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fuzz/orv_fuzz_fs_client_core.h"
#include "rm/client/orv_rm_client_bindcache.h"
#include "sim/kernel/orv_sim_kernel.h"
#include "tests/fs/client/linux/orv_kernel_fs_client_mount_record.h"

namespace {

orv_mount_data_block_t valid_record() { return orv_test_mount_record("orvfs://A/", "/mnt"); }

bool started = false;
void *user = nullptr;

void stop()
{
    orv_kernel_fs_client_super_fail_after_stage = 0;
    orv_sim_user_unmap(user);
    orv_fuzz_fs_client_core_stop();
}

void start()
{
    orv_fuzz_fs_client_core_start();
    user = orv_sim_user_map(sizeof(orv_mount_data_block_t_otw_t));
    orv_kernel_fs_client_super_fail_after_stage = 9;
    started = true;
    atexit(stop);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!started)
        start();
    const uint8_t choice = size > 0 ? data[0] : 0;
    orv_mount_data_block_t rec = valid_record();
    orv_mount_data_block_t_otw_t wire;
    orv_mount_data_block_t_marshall(&rec, wire);
    /* The input over everything but the option block. */
    const size_t opts_at = 272, opts_end = 272 + sizeof(orv_getopt_auto_t);
    for (size_t i = 1, at = 0; i < size && at < sizeof(wire); i++, at++) {
        if (at == opts_at)
            at = opts_end;
        if (at < sizeof(wire))
            wire[at] = data[i];
    }
    orv_mount_data_block_t_unmarshall(wire, &rec);
    if (choice & 1)
        rec.magic = ORV_MOUNT_DATA_MAGIC;
    if (choice & 2)
        rec.data_block_addr = (orv_uint64_t)(uintptr_t)user;
    if (choice & 4)
        snprintf(rec.version, sizeof(rec.version), "%s", orv_version_bytes);
    orv_mount_data_block_t_marshall(&rec, wire);
    if (copy_to_user(user, wire, sizeof(wire)) != 0)
        abort();
    struct vfsmount mnt {};
    const int rc = orv_kernel_fs_client_super_get_sb(&orv_kernel_fs_client__fs_type, 0, "orvfs://A/", user, &mnt);
    if (rc > 0 || rc < -4095)
        abort();
    for (auto *mp : orv_fs_client_llapi_realm_mountpoints)
        if (mp != nullptr)
            abort();
    if (orv_fs_client_module_layer.module_refcount != 1)
        abort();
    return 0;
}
