/* What the mount suites share: the module loaded, the client core's start
 * rows wrapped (one may fail; the listener on ports the system picks), the
 * values a mount changes put back afterwards, and the check that nothing
 * of a failed mount is left. */
#pragma once

#include <string>

#include "fs/client/linux/orv_kernel_fs_client_bg_holder.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_data.h"
#include "fs/client/linux/orv_kernel_fs_client_core.h"
#include "fs/client/linux/orv_kernel_fs_client_module.h"
#include "fs/client/linux/orv_kernel_fs_client_super.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/fm/client/orv_fm_client.h"
#include "fs/fm/client/orv_fm_client_cb.h"
#include "ips/orv_ips_cfg.h"
#include "rm/client/orv_rm_client_bindcache.h"
#include "sec/ucreds/orv_sec_ucreds.h"
#include "tests/common/linux/orv_linux_test_util.h"
#include "tests/fs/client/linux/orv_kernel_fs_client_core_test_util.h"
#include "tests/fs/client/linux/orv_kernel_fs_client_mount_record.h"
#include "tests/sim/kernel/orv_sim_vfs_test_util.h"

/* The record's wire form in um (its own address filled in unless
 * keep_addr); the user address of its first byte. */
inline char *orv_test_mount_record_place(vfs_user_mem &um, orv_mount_data_block_t rec, bool keep_addr = false)
{
    char *at = um.alloc(sizeof(orv_mount_data_block_t_otw_t));
    if (!keep_addr)
        rec.data_block_addr = (orv_uint64_t)(uintptr_t)at;
    orv_mount_data_block_t_otw_t wire;
    orv_mount_data_block_t_marshall(&rec, wire);
    memcpy(at, wire, sizeof(wire));
    return at;
}

/* mount(2) of the record at its mount path, or at target when given (made
 * first): 0 or -errno. */
inline long orv_test_mount(vfs_user_mem &um, const orv_mount_data_block_t &rec, const char *target = nullptr)
{
    const char *at = target != nullptr ? target : rec.mount_path;
    long rc = sys_mkdir(um.str(at), 0755);
    if (rc != 0 && rc != -EEXIST)
        return rc;
    char *data = orv_test_mount_record_place(um, rec);
    return sys_mount(um.str(rec.dev_name), um.str(at), um.str("orvfs"), 0, data);
}

/* The start rows, one of which may answer fail_status. */
inline int failing_row = 0;
inline orv_status_t fail_status = ORV_E_NOMEM;
inline orv_fs_client_start_row_t real_rows[ORV_FS_CLIENT_START_ROWS];

template <int K> orv_status_t row_k(orv_shutdown_list_t *sl)
{
    if (K == failing_row)
        return fail_status;
    if (K == 10) { /* the listener on ports the system picks */
        orv_fm_client_cb_preinit_set_port_type(ORV_FM_CLIENT_CB_PORT_ZERO);
        return orv_fm_client_init_on_shutdown_list(sl);
    }
    return real_rows[K - 1].start(sl);
}
template <int... K> void wrap_rows(std::integer_sequence<int, K...>)
{
    ((orv_fs_client_start_rows[K] = {row_k<K + 1>, real_rows[K].failure_msg}), ...);
}

class MountTest : public KernelLayer {
protected:
    vfs_user_mem um{1 << 21};
    orv_fs_client_core_saved_sizes sizes;
    orv_int32_t dirty_limit = 0;
    orv_ips_cfg_repository_t ips{};
    bool holding = false;
    bool realm_served = false; /* set by a suite before SetUp */

    void SetUp() override
    {
        sizes.save();
        dirty_limit = orv_kernel_fs_client_cache_data__max_amount_written_per_file_in_buffers;
        ips = orv_ips_cfg_repository;
        struct path root;
        orv_sim_vfs_root(&root);
        path_put(&root);
        /* A machine of 1 GiB on every host, as its CPUs are: from 2 GiB up
         * every core start's RAID level takes 2048 parity buffers (128 MiB,
         * whose shadow the sanitizer writes at allocation and again at
         * free), where 1 GiB gives it 96. */
        orv_sim_set_totalram_pages(262144);
        ASSERT_EQ(init_module(), 0);
        for (int i = 0; i < ORV_FS_CLIENT_START_ROWS; i++)
            real_rows[i] = orv_fs_client_start_rows[i];
        wrap_rows(std::make_integer_sequence<int, ORV_FS_CLIENT_START_ROWS>());
        failing_row = 0;
        fail_status = ORV_E_NOMEM;
        /* No realm manager to ask, unless the suite serves a realm. */
        if (!realm_served)
            orv_rm_bindcache_realm_enable = ORV_FALSE;
        orv_sim_printk_clear();
    }
    void TearDown() override
    {
        if (holding)
            release();
        orv_kernel_fs_client_super_fail_after_stage = 0;
        for (int i = 0; i < ORV_FS_CLIENT_START_ROWS; i++)
            orv_fs_client_start_rows[i] = real_rows[i];
        EXPECT_EQ(orv_fs_client_module_layer.module_refcount, 0u);
        orv_rm_bindcache_realm_enable = ORV_TRUE;
        orv_rm_client_bindcache_preinit(nullptr);
        cleanup_module();
        orv_kernel_fs_client_cache_data__max_amount_written_per_file_in_buffers = dirty_limit;
        orv_ips_cfg_repository.sock_rcvbuf = ips.sock_rcvbuf;
        orv_ips_cfg_repository.sock_sndbuf = ips.sock_sndbuf;
        orv_sim_set_online_cpus(0);
        orv_sim_set_totalram_pages(0);
        sizes.restore();
        KernelLayer::TearDown();
    }
    /* The test itself holds the client core, as another super block would
     * (the bind cache's configuration handed over as a mount would). */
    void hold()
    {
        static orv_rm_bindcache_config_t cfg;
        cfg = orv_test_mount_record().bindcache_args;
        ASSERT_EQ(orv_rm_client_bindcache_preinit(&cfg), ORV_OK);
        ASSERT_EQ(orv_fs_client_init(), ORV_OK);
        holding = true;
    }
    void release()
    {
        orv_fs_client_shutdown();
        holding = false;
    }
    /* With no realm to reach, a mount fails where it would ask the realm
     * manager (stage 9 of a realm mount) unless told to fail earlier. */
    long mount(const orv_mount_data_block_t &rec, orv_int32_t fail_after = 9)
    {
        orv_kernel_fs_client_super_fail_after_stage = fail_after;
        const long rc = orv_test_mount(um, rec);
        orv_kernel_fs_client_super_fail_after_stage = 0;
        return rc;
    }
    /* Nothing of a failed mount is left; the core runs only for the test. */
    void expect_clean(const std::string &what)
    {
        for (auto *mp : orv_fs_client_llapi_realm_mountpoints)
            EXPECT_EQ(mp, nullptr) << what;
        EXPECT_EQ(orv_fs_client_module_layer.module_refcount, holding ? 1u : 0u) << what;
        EXPECT_EQ(orv_fs_client_module_initted, holding ? 1 : 0) << what;
        EXPECT_EQ(orv_fs_client_bg_holder_freelist_count, 0) << what;
        if (!holding)
            return;
        orv_sec_ucreds_t *u = nullptr;
        ASSERT_EQ(orv_sec_ucreds_lookup_core(nullptr, ORV_SEC_UCREDS_KIND_TASK, 0, &u), ORV_OK) << what;
        EXPECT_EQ(u->refcnt.load(), 1u) << what << ": a credential reference is left";
        orv_sec_ucreds_drop(&u);
        orv_net_addr_list_t *l = nullptr;
        EXPECT_NE(orv_fm_client_cb_addr_list_from_cookie(1, &l), ORV_OK) << what << ": a listener socket is left";
    }
};
