/*
 * The whole system's start and stop (orv_sim_realm_side_mount.h).
 */
#include "tests/sim/realm/side/orv_sim_realm_side_mount.h"

#include "fs/client/linux/orv_kernel_fs_client_module.h"
#include "fs/client/unix/orv_mount_data_wire.h"
#include "sim/realm/side/orv_sim_realm_side.h"

namespace {

// Each flag is set only once its step has succeeded, so the stop undoes just what came up: after a
// failed mount, side, realm and module are true and mounted is false.
struct whole_state {
    bool side = false, realm = false, module = false, mounted = false;
};
whole_state whole;

// Stops what already runs, then builds the message from the step and its code, such as
// "init_module: -12".
std::string fail(vfs_user_mem &um, const std::string &what, long rc)
{
    orv_test_whole_stop(um);
    return what + ": " + std::to_string(rc);
}

} // namespace

std::string orv_test_whole_start(vfs_user_mem &um, unsigned devices, uint32_t fm_second_address)
{
    long rc = orv_sim_realm_side_init();
    if (rc != ORV_OK)
        return fail(um, "the realm side's runtime", rc);
    whole.side = true;
    if ((rc = orv_sim_realm_side_realm_start(devices, 0)) != ORV_OK)
        return fail(um, "the realm", rc);
    whole.realm = true;
    if (fm_second_address != 0 && (rc = orv_sim_realm_side_realm_fm_second_address(fm_second_address)) != ORV_OK)
        return fail(um, "the file manager's second address", rc);
    if ((rc = init_module()) != 0)
        return fail(um, "init_module", rc);
    whole.module = true;
    // The parent comes first, as mkdir makes one level. The stop removes neither directory, so a
    // later start in the same process meets -EEXIST here.
    for (const char *d : {"/mnt", kWholeMount})
        if ((rc = sys_mkdir(um.str(d), 0755)) != 0 && rc != -EEXIST)
            return fail(um, std::string("mkdir ") + d, rc);
    /* The record in the task's memory, naming its own address, as the
     * mount helper hands it over. */
    char *wire = um.alloc(sizeof(orv_mount_data_block_t_otw_t));
    if ((rc = orv_sim_realm_side_realm_record(kWholeMount, (uint64_t)(uintptr_t)wire, wire,
                                              sizeof(orv_mount_data_block_t_otw_t))) != ORV_OK)
        return fail(um, "the mount record", rc);
    // Decoded only to learn the device name; the mount call itself is handed the wire form.
    orv_mount_data_block_t rec;
    memset(&rec, 0, sizeof(rec));
    orv_mount_data_block_t_unmarshall(reinterpret_cast<const orv_otw_t *>(wire), &rec);
    if ((rc = sys_mount(um.str(rec.dev_name), um.str(kWholeMount), um.str("orvfs"), 0, wire)) != 0)
        return fail(um, std::string("mount ") + rec.dev_name, rc);
    whole.mounted = true;
    return "";
}

void orv_test_whole_stop(vfs_user_mem &um)
{
    // Teardown runs in reverse order of the start, so the unmount still has the module and the
    // realm's servers to work with. A failed unmount is reported but the rest is still stopped.
    if (whole.mounted) {
        EXPECT_EQ(sys_umount(um.str(kWholeMount), 0), 0);
    }
    if (whole.module)
        cleanup_module();
    if (whole.realm)
        orv_sim_realm_side_realm_stop();
    if (whole.side)
        orv_sim_realm_side_shutdown();
    // With the flags cleared, a repeated stop does nothing and the next start begins afresh.
    whole = whole_state{};
}
