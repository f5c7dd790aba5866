/* The client core's start and stop over the loaded module: freelist
 * presets, the thirty-three rows with their rollback, the credentials
 * layer's status and a second user that starts nothing. */
#include <string>
#include <vector>

#include "common/orv_common.h"
#include "common/orv_shutdown.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_data.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_name.h"
#include "fs/client/linux/orv_kernel_fs_client_core.h"
#include "fs/client/linux/orv_kernel_fs_client_module.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_callback_break.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_cap_fetch.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_identity.h"
#include "fs/client/orv_fs_client_statahead.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "fs/fm/client/orv_fm_client.h"
#include "fs/fm/client/orv_fm_client_cb.h"
#include "rm/client/orv_rm_client.h"
#include "rm/client/orv_rm_client_bindcache.h"
#include "rm/client/orv_rm_client_bindcache_platform.h"
#include "sec/wbd/orv_sec_wbd_records.h"
#include "obsd/client/orv_obsd_client.h"
#include "rm/common/orv_rm_mem_all.h"
#include "rpc/api/native/orv_rpc_native.h"
#include "storage/sam/orv_sam.h"
#include "storage/sam/raid/orv_sam_raid_dag_create.h"
#include "storage/sam/raid/orv_sam_raid_mirrored_write.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"
#include "storage/sm/common/orv_sm_range_lock.h"
#include "tests/common/linux/orv_linux_test_util.h"
#include "tests/fs/client/linux/orv_kernel_fs_client_core_test_util.h"
#include "tests/support/orv_test_log.h"

namespace orv_kernel_fs_client_core_test {

/* Rows started, in order; the failing row answers fail_status instead. */
std::vector<int> started;
int failing_row = 0;
orv_status_t fail_status = ORV_E_NOMEM;
orv_fs_client_start_row_t real[ORV_FS_CLIENT_START_ROWS];

template <int K> orv_status_t start_k(orv_shutdown_list_t *sl)
{
    if (K == failing_row)
        return fail_status;
    started.push_back(K);
    /* The kernel's callback listener takes a fixed port; suites running
     * at once take ports the system picks. */
    if (K == 10) {
        orv_fm_client_cb_preinit_set_port_type(ORV_FM_CLIENT_CB_PORT_ZERO);
        return orv_fm_client_init_on_shutdown_list(sl);
    }
    return real[K - 1].start(sl);
}
template <int... K> void wrap(std::integer_sequence<int, K...>)
{
    ((orv_fs_client_start_rows[K] = {start_k<K + 1>, real[K].failure_msg}), ...);
}

orv_uint32_t common_uses()
{
    orv_uint32_t n = 0;
    EXPECT_EQ(orv_common_get_refcnt(&n), ORV_OK);
    return n;
}

/* Layers only the core starts: none may be left running after a stop. */
bool any_core_layer_running()
{
    return orv_fs_client_stats_check_initted() || orv_fs_client_trace_check_initted() ||
           orv_fs_client_fm_check_initted() || orv_fs_client_cache_orvnode_check_initted() ||
           orv_fs_client_cap_check_initted() || orv_fs_client_statahead_check_initted() ||
           orv_fs_client_identity_check_initted();
}

/* What a mount's option block hands the bind cache: one realm; and the
 * platform it binds on. */
void bindcache_start()
{
    static orv_rm_bindcache_config_t cfg;
    cfg = {};
    cfg.default_realm[0] = cfg.realms[0].name[0] = ORV_REALM_NAME_TAG_ASCII;
    cfg.default_realm[1] = cfg.realms[0].name[1] = 'A';
    cfg.nrealms = 1;
    orv_rm_bindcache_realm_enable = ORV_FALSE;
    ASSERT_EQ(orv_rm_client_bindcache_preinit(&cfg), ORV_OK);
    const orv_rm_bindcache_ops_t *ops = nullptr;
    ASSERT_EQ(orv_rm_bindcache_platform_start(nullptr, nullptr, &ops), ORV_OK);
    orv_rm_client_set_bindcache_platform(ops);
}
void bindcache_stop()
{
    orv_rm_bindcache_realm_enable = ORV_TRUE;
    orv_rm_client_bindcache_preinit(nullptr);
    orv_rm_client_set_bindcache_platform(nullptr);
    orv_rm_bindcache_platform_stop();
}

class CoreStart : public KernelLayer {
protected:
    orv_uint32_t uses_before = 0;
    orv_fs_client_core_saved_sizes sizes;
    void SetUp() override
    {
        sizes.save();
        ASSERT_EQ(init_module(), 0);
        bindcache_start();
        for (int i = 0; i < ORV_FS_CLIENT_START_ROWS; i++)
            real[i] = orv_fs_client_start_rows[i];
        wrap(std::make_integer_sequence<int, ORV_FS_CLIENT_START_ROWS>());
        started.clear();
        failing_row = 0;
        fail_status = ORV_E_NOMEM;
        uses_before = common_uses();
    }
    void TearDown() override
    {
        for (int i = 0; i < ORV_FS_CLIENT_START_ROWS; i++)
            orv_fs_client_start_rows[i] = real[i];
        EXPECT_EQ(orv_fs_client_module_layer.module_refcount, 0u);
        bindcache_stop();
        cleanup_module();
        sizes.restore();
        KernelLayer::TearDown();
    }
    void expect_stopped(const std::string &what)
    {
        EXPECT_EQ(orv_fs_client_shutdown_list, nullptr) << what;
        EXPECT_EQ(orv_fs_client_module_initted, 0) << what;
        EXPECT_EQ(orv_fs_client_module_layer.module_refcount, 0u) << what;
        EXPECT_FALSE(orv_fs_client_check_initted()) << what;
        EXPECT_FALSE(any_core_layer_running()) << what;
        EXPECT_EQ(common_uses(), uses_before) << what;
    }
};

TEST_F(CoreStart, FirstUserStartsEveryRowAndTheLastStopsThem)
{
    /* Sizes other than the presets, so the start must write each. */
    for (orv_freelist_params_t *p : {&orv_rm_mount_info_freelist_params, &orv_sam_raid__sg_entry__fl_param,
                                     &orv_sam_raid_mirrored_write_freelist_param,
                                     &orv_sm_range_lock_ent_freelist_params})
        *p = {77, 7, p->flags};
    orv_sam_obsd_freelist_params = {77, 7, orv_sam_obsd_freelist_params.flags};
    orv_obsd_list_of_sges_params = {77, 7, orv_obsd_list_of_sges_params.flags};
    {
        orv_test_log_capture cap;
        orv_status_t rc = orv_fs_client_init();
        if (rc != ORV_OK)
            for (const auto &e : cap.syslog())
                ADD_FAILURE() << e.text;
        ASSERT_EQ(rc, ORV_OK);
    }
    EXPECT_EQ(orv_fs_client_module_initted, 1);
    EXPECT_NE(orv_fs_client_shutdown_list, nullptr);
    ASSERT_EQ(started.size(), (size_t)ORV_FS_CLIENT_START_ROWS);
    for (int k = 1; k <= ORV_FS_CLIENT_START_ROWS; k++)
        EXPECT_EQ(started[k - 1], k);
    struct {
        const char *what;
        size_t max, initial, want_max, want_initial;
    } presets[] = {
        {"rm mount info", orv_rm_mount_info_freelist_params.max_items,
         orv_rm_mount_info_freelist_params.initial_items, 1, 0},
        {"sam obsd", orv_sam_obsd_freelist_params.max_items, orv_sam_obsd_freelist_params.initial_items, 8, 0},
        {"sg entries", orv_sam_raid__sg_entry__fl_param.max_items, orv_sam_raid__sg_entry__fl_param.initial_items,
         5120, 4096},
        {"obsd sg lists", orv_obsd_list_of_sges_params.max_items, orv_obsd_list_of_sges_params.initial_items, 6700,
         5000},
        {"mirrored writes", orv_sam_raid_mirrored_write_freelist_param.max_items,
         orv_sam_raid_mirrored_write_freelist_param.initial_items, 150, 90},
        {"range lock entries", orv_sm_range_lock_ent_freelist_params.max_items,
         orv_sm_range_lock_ent_freelist_params.initial_items, 4000, 900},
    };
    for (const auto &p : presets) {
        EXPECT_EQ(p.max, p.want_max) << p.what;
        EXPECT_EQ(p.initial, p.want_initial) << p.what;
    }
    EXPECT_EQ(orv_shutdown__fl_ent_max, 13000u);
    EXPECT_EQ(orv_shutdown__fl_ent_initial, 11000u);
    EXPECT_EQ(orv_rpc_native_svrconn_vmaddr_tree_buckets, 128u);
    EXPECT_TRUE(orv_fs_client_stats_check_initted());
    EXPECT_TRUE(orv_fs_client_identity_check_initted());

    /* A second user (another mount) starts nothing and keeps no extra
     * common use. */
    const orv_uint32_t uses_running = common_uses();
    started.clear();
    ASSERT_EQ(orv_fs_client_init(), ORV_OK);
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(orv_fs_client_module_layer.module_refcount, 2u);
    EXPECT_EQ(common_uses(), uses_running);
    orv_fs_client_shutdown();
    EXPECT_EQ(orv_fs_client_module_initted, 1);
    EXPECT_TRUE(orv_fs_client_identity_check_initted());
    orv_fs_client_shutdown();
    expect_stopped("after the last stop");

    /* A stopped core starts again whole. */
    started.clear();
    ASSERT_EQ(orv_fs_client_init(), ORV_OK);
    EXPECT_EQ(started.size(), (size_t)ORV_FS_CLIENT_START_ROWS);
    orv_fs_client_shutdown();
    expect_stopped("after the second stop");
}

/* A running core's callback breaks work on the inodes (their lock, their
 * dirty pages, their page cache), not on the callback layer's stand-ins,
 * which write nothing back and drop no page: a break of another client's
 * change would leave pages that overwrite or hide it. So do the coherence
 * engine's work (the name cache, mapped pages, the delete notification)
 * and the capability fetch (dirty and clean pages, inode references). The
 * stop puts the stand-ins back. */
TEST_F(CoreStart, ARunningCoresBreaksWorkOnTheInodes)
{
    const orv_fs_client_callback_break_ops_t before = orv_fs_client_callback_break_ops;
    const orv_fs_client_coherent_ops_t coherent_before = orv_fs_client_coherent_ops;
    const orv_fs_client_cap_fetch_ops_t cap_before = orv_fs_client_cap_fetch_ops;
    ASSERT_EQ(orv_fs_client_init(), ORV_OK);
    const orv_fs_client_callback_break_ops_t &ops = orv_fs_client_callback_break_ops;
    EXPECT_EQ(ops.vfs_level_unlock, orv_sys_fs_client_orvnode_vfs_level_unlock);
    EXPECT_EQ(ops.safe_to_give_up_callback, orv_kernel_fs_client_cache_orvnode_safe_to_give_up_callback);
    EXPECT_NE(ops.sync_data, before.sync_data);
    EXPECT_NE(ops.invalidate_buffers, before.invalidate_buffers);
    EXPECT_NE(ops.vfs_level_trylock, before.vfs_level_trylock);
    EXPECT_EQ(ops.send_reply, before.send_reply); /* the callback layer's own */
    /* A callback found lost asks the inode whether its pages are dirty or
     * under write-back, not the dirty-page count, which pages gathered for
     * a write have left: else the write-back's own callback renewal cuts
     * the cached length and drops the pages it writes as past the end. */
    const orv_fs_client_coherent_ops_t &c = orv_fs_client_coherent_ops;
    EXPECT_NE(c.holds_dirty_data, coherent_before.holds_dirty_data);
    EXPECT_EQ(c.upgrade_callback, coherent_before.upgrade_callback);
    EXPECT_EQ(c.names_remove, orv_kernel_fs_client_cache_name_remove);
    EXPECT_EQ(c.negative_names_purge, orv_kernel_fs_client_cache_name_negative_entry_purge);
    EXPECT_EQ(c.delete_notify_begin, orv_sys_fs_client_orvnode_notify_delete__start);
    EXPECT_EQ(c.delete_notify_end, orv_sys_fs_client_orvnode_notify_delete__end);
    EXPECT_NE(c.make_mmap_visible, coherent_before.make_mmap_visible);
    const orv_fs_client_cap_fetch_ops_t &f = orv_fs_client_cap_fetch_ops;
    EXPECT_EQ(f.invalidate_clean_buffers, orv_kernel_fs_client_cache_data_invalidate_clean_buffers);
    EXPECT_EQ(f.shared_take, orv_sys_fs_client_orvnode_shared_take);
    EXPECT_EQ(f.shared_release, orv_sys_fs_client_orvnode_shared_release);
    EXPECT_NE(f.is_dirty, cap_before.is_dirty);
    EXPECT_EQ(f.sam_setattr, cap_before.sam_setattr); /* the fetch's own */
    orv_fs_client_shutdown();
    expect_stopped("after the stop");
    EXPECT_EQ(ops.sync_data, before.sync_data);
    EXPECT_EQ(ops.vfs_level_unlock, before.vfs_level_unlock);
    EXPECT_EQ(c.holds_dirty_data, coherent_before.holds_dirty_data);
    EXPECT_EQ(c.names_remove, coherent_before.names_remove);
    EXPECT_EQ(f.is_dirty, cap_before.is_dirty);
    EXPECT_EQ(f.shared_take, cap_before.shared_take);
}

TEST_F(CoreStart, AFailingRowStopsTheRowsBeforeItAndLogsOnce)
{
    for (int k = 1; k <= ORV_FS_CLIENT_START_ROWS; k++) {
        if (k == ORV_FS_CLIENT_START_ROW_UCREDS)
            continue; /* its own case below */
        const std::string what = "row " + std::to_string(k);
        orv_test_log_capture cap;
        started.clear();
        failing_row = k;
        EXPECT_EQ(orv_fs_client_init(), ORV_E_NOMEM) << what;
        EXPECT_EQ(started.size(), (size_t)(k - 1)) << what;
        const std::string msg = real[k - 1].failure_msg;
        const std::string prefix = msg.substr(0, msg.find("~E"));
        int n = 0;
        for (const auto &e : cap.syslog())
            n += e.text.find(prefix) != std::string::npos;
        EXPECT_EQ(n, 1) << what;
        expect_stopped(what);
    }
    /* And the next start, with nothing failing, goes through. */
    failing_row = 0;
    ASSERT_EQ(orv_fs_client_init(), ORV_OK);
    orv_fs_client_shutdown();
    expect_stopped("after the rollbacks");
}

TEST_F(CoreStart, TheCredentialsLayersFailureIsReplaced)
{
    struct {
        orv_status_t layer;
        orv_status_t start;
    } cases[] = {
        {ORV_SEC_E_WBD_BAD_RESULT, ORV_FS_CLIENT_E_NOT_CONNECTED},
        {ORV_E_NOMEM, ORV_FS_CLIENT_E_PROG_VERSION},
        {10012, ORV_FS_CLIENT_E_PROG_VERSION},
    };
    for (const auto &c : cases) {
        orv_test_log_capture cap;
        failing_row = ORV_FS_CLIENT_START_ROW_UCREDS;
        fail_status = c.layer;
        EXPECT_EQ(orv_fs_client_init(), c.start) << c.layer;
        EXPECT_TRUE(cap.syslog_has("orv_fs_client: error initializing orvfs client ucreds layer ("))
            << c.layer;
        expect_stopped("credentials " + std::to_string(c.layer));
    }
}

} // namespace orv_kernel_fs_client_core_test
