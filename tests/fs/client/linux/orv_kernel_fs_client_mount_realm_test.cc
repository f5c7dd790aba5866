/* Mounts of a whole loopback realm (served by its own process,
 * sim/realm/proc) through mount(2) of the kernel stand-in: the realm, a
 * directory and the global space, statfs, /proc/mounts, sharing of a super
 * block, the background-call freelist and unmounts down to the core's
 * stop. */
#include "fs/client/linux/orv_kernel_fs_client_export.h"
#include "fs/client/linux/orv_kernel_fs_client_fh.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "tests/fs/client/linux/orv_kernel_fs_client_realm_process.h"

namespace {

/* The newest mount point in use (null: none). */
orv_fs_client_llapi_realm_mountpoint_t *last_mountpoint()
{
    orv_fs_client_llapi_realm_mountpoint_t *mp = nullptr;
    for (auto *m : orv_fs_client_llapi_realm_mountpoints)
        if (m != nullptr)
            mp = m;
    return mp;
}

TEST_F(MountRealm, MountsTheRealmADirectoryAndTheGlobalSpaceAndTheLastUnmountStopsTheCore)
{
    const orv_mount_data_block_t recs[] = {record("realm.rec"), record("dir.rec"), record("global.rec")};
    for (const auto &rec : recs) {
        orv_test_log_capture cap;
        ASSERT_EQ(mount(rec), 0) << rec.dev_name;
        EXPECT_TRUE(cap.syslog_has(std::string("orvfs mount: started OrvFS device [") + rec.dev_name + "]"));
        long rc = 0;
        const struct statfs st = statfs_of(rec, &rc);
        ASSERT_EQ(rc, 0) << rec.dev_name;
        EXPECT_EQ((unsigned long)st.f_type, 0xAAD7AAEAul) << rec.dev_name;
        EXPECT_EQ(st.f_bsize, 16384) << rec.dev_name;
        EXPECT_EQ(st.f_namelen, 255) << rec.dev_name;
        if (rec.global == 0 && std::string(rec.dev_name) != "orvfs://A/") {
            /* A directory's space is its volume's: the file manager names
             * volume 1, whose report (1000 + i for figure i) has more used
             * (1003) than its limit (1002): that much, none free. */
            EXPECT_EQ(st.f_files, 1003u) << rec.dev_name;
            EXPECT_EQ(st.f_ffree, 0u) << rec.dev_name;
        }
    }
    EXPECT_EQ(orv_fs_client_module_layer.module_refcount, 3u);
    const std::string mounts = proc_mounts();
    for (const auto &rec : recs)
        EXPECT_NE(mounts.find(rec.mount_path), std::string::npos) << mounts;
    /* Each unmount but the last leaves the core running. */
    for (size_t i = 0; i < 3; i++) {
        ASSERT_EQ(umount(recs[i]), 0) << recs[i].dev_name;
        EXPECT_EQ(orv_fs_client_module_initted, i < 2 ? 1 : 0) << recs[i].dev_name;
    }
    expect_clean("after the last unmount");
}

TEST_F(MountRealm, TheSameDeviceAtTheSamePathSharesOneSuperBlockYetSetsTheModulesValues)
{
    const orv_mount_data_block_t first = record("realm.rec");
    ASSERT_EQ(mount(first), 0);
    /* The same record (device and path) mounted on a second directory. */
    const orv_mount_data_block_t second =
        record("realm.rec", [](orv_mount_data_block_t *r) { r->iscsi_sock_rsize = 77777; });
    ASSERT_EQ(mount(second, "/mnt_realm_again"), 0);
    EXPECT_EQ(device_at("/mnt_realm_again"), device_at(first.mount_path));
    int mps = 0;
    for (auto *mp : orv_fs_client_llapi_realm_mountpoints)
        mps += mp != nullptr;
    EXPECT_EQ(mps, 1);
    EXPECT_EQ(orv_fs_client_module_layer.module_refcount, 1u);
    EXPECT_EQ(orv_ips_cfg_repository.sock_rcvbuf, 77777);
    /* The same device at another path: a super block of its own. */
    const orv_mount_data_block_t elsewhere = record("realm.rec", [](orv_mount_data_block_t *r) {
        snprintf(r->mount_path, sizeof(r->mount_path), "/mnt_realm_2");
        r->mount_path_len = (orv_uint32_t)strlen(r->mount_path) + 1;
    });
    ASSERT_EQ(mount(elsewhere), 0);
    EXPECT_NE(device_at(elsewhere.mount_path), device_at(first.mount_path));
    EXPECT_EQ(orv_fs_client_module_layer.module_refcount, 2u);
    EXPECT_EQ(umount(elsewhere), 0);
    EXPECT_EQ(umount(second, "/mnt_realm_again"), 0);
    EXPECT_EQ(orv_fs_client_module_initted, 1); /* the first still holds it */
    EXPECT_EQ(umount(first), 0);
    expect_clean("after the shared unmounts");
}

TEST_F(MountRealm, ASyscallTimeoutMakesTheBackgroundFreelistAndItsUnmountDestroysIt)
{
    const orv_mount_data_block_t rec = record("dir.rec", [](orv_mount_data_block_t *r) {
        r->syscall_timeout = 5;
        snprintf(r->mount_options, sizeof(r->mount_options), ",user_xattr");
    });
    ASSERT_EQ(mount(rec), 0);
    EXPECT_EQ(orv_fs_client_bg_holder_freelist_count, 1);
    EXPECT_NE(orv_fs_client_bg_holder_freelist, nullptr);
    EXPECT_NE(proc_mounts().find(",syscall-timeout=5,user_xattr"), std::string::npos) << proc_mounts();
    ASSERT_EQ(umount(rec), 0);
    EXPECT_EQ(orv_fs_client_bg_holder_freelist_count, 0);
    EXPECT_EQ(orv_fs_client_bg_holder_freelist, nullptr);
    expect_clean("after the unmount");
}

/* The stages only a reachable realm gets to: each one's failure gives
 * back what the mount took, and the core stops with the mount. */
TEST_F(MountRealm, TheStagesAfterTheRealmRollBackToo)
{
    struct {
        const char *name;
        orv_int32_t stage;
    } cases[] = {{"realm.rec", 10}, {"realm.rec", 11},  {"realm.rec", 12},
                 {"dir.rec", 12},   {"global.rec", 12}, {"global.rec", 13}};
    for (const auto &c : cases) {
        const std::string what = std::string(c.name) + " after stage " + std::to_string(c.stage);
        const orv_mount_data_block_t rec = record(c.name, [](orv_mount_data_block_t *r) { r->syscall_timeout = 5; });
        orv_kernel_fs_client_super_fail_after_stage = c.stage;
        EXPECT_LT(mount(rec), 0) << what;
        orv_kernel_fs_client_super_fail_after_stage = 0;
        expect_clean(what);
    }
    /* And a mount afterwards goes through. */
    const orv_mount_data_block_t rec = record("realm.rec");
    ASSERT_EQ(mount(rec), 0);
    ASSERT_EQ(umount(rec), 0);
    expect_clean("after the last unmount");
}

/* The export operations over a mounted global space, whose realm is the
 * default one (a handle lookup acquires that realm when it is missing). */
TEST_F(MountRealm, AHandleReloadsAnUnreadyRealmAndAnObjectTheFileManagerLacksIsStale)
{
    const orv_mount_data_block_t rec = record("global.rec");
    ASSERT_EQ(mount(rec), 0);
    orv_fs_client_llapi_realm_mountpoint_t *mp = last_mountpoint();
    ASSERT_NE(mp, nullptr);
    ASSERT_NE(mp->realm, nullptr);
    auto *sb = static_cast<struct super_block *>(mp->sys_mount);
    /* The super-realm root gets no handle. */
    orv_kernel_fs_client_fid_t fh;
    int len = 12;
    EXPECT_EQ(orv_kernel_fs_client_export_encode_fh(sb->s_root, reinterpret_cast<__u32 *>(&fh), &len, 0), 0);
    /* The mount's realm no longer ready: a handle's lookup loads it again
     * (asking the realm manager) before it looks the object up, and an
     * object the file manager does not have is stale. */
    orv_fs_client_llapi_realm_t *realm = mp->realm;
    orv_mutex_lock(&realm->load_state_lock);
    realm->load_state = ORV_FS_CLIENT_LLAPI_REALM_NOT_LOADED;
    orv_mutex_unlock(&realm->load_state_lock);
    orv_stor_obj_id_t lost = realm->root_obj_id;
    lost.obj_id += 0x7777;
    orv_kernel_fs_client_internal_build_filehandle(&lost, ORV_FS_CLIENT_ORVNODE_TYPE_FILE, 0, &fh);
    struct dentry *d = orv_kernel_fs_client_export_fh_to_dentry(sb, reinterpret_cast<struct fid *>(&fh), 12, 1);
    EXPECT_EQ(IS_ERR(d) ? PTR_ERR(d) : 0L, -ESTALE);
    EXPECT_EQ(mp->realm, realm);
    EXPECT_EQ(realm->load_state, ORV_FS_CLIENT_LLAPI_REALM_LOADED);
    ASSERT_EQ(umount(rec), 0);
    expect_clean("after the unmount");
}

/* A realm whose object ids name their file managers, as a handle's
 * decoding needs (it has nothing else to find the manager from). */
class ExportRealm : public MountRealm {
protected:
    static void SetUpTestSuite()
    {
        setenv("ORV_SIM_REALM_NAMED_OBJECTS", "1", 1);
        MountRealm::SetUpTestSuite();
        unsetenv("ORV_SIM_REALM_NAMED_OBJECTS");
    }
};

/* What a path walk over a mounted realm finds: the handles of a file, a
 * symbolic link and a snapshot root decode back to the same objects with
 * every dentry, inode and orvnode of the mount dropped (the objects are
 * looked up at the file manager again), and a directory's parent is found
 * through its attributes. */
TEST_F(ExportRealm, HandlesOfWalkedObjectsDecodeWithEveryCacheDroppedAndADirectoryFindsItsParent)
{
    ASSERT_EQ(realm_process->command("symlink /vol1/link"), "ok");
    const orv_mount_data_block_t rec = record("realm.rec");
    ASSERT_EQ(mount(rec), 0);
    orv_fs_client_llapi_realm_mountpoint_t *mp = last_mountpoint();
    ASSERT_NE(mp, nullptr);
    auto *sb = static_cast<struct super_block *>(mp->sys_mount);
    const std::string at = rec.mount_path;
    /* The object found at rel, without following a link. */
    auto walk = [&](const std::string &rel, struct path *p) { return kern_path((at + rel).c_str(), 0, p); };
    auto cached = [&](const orv_stor_obj_id_t &id, orv_fs_client_cache_orvnode_type_t type, orv_uint32_t flags) {
        orv_fs_client_cache_orvnode_t *n = nullptr;
        const orv_status_t rc =
            orv_fs_client_cache_orvnode_lookup_if_available(&id, type, flags, mp, mp->realm, -1, &n);
        if (rc == ORV_OK)
            orv_fs_client_cache_orvnode_shared_release(n);
        return rc == ORV_OK;
    };
    const struct {
        const char *rel;
        orv_fs_client_cache_orvnode_type_t type;
        orv_uint8_t first;
    } cases[] = {
        {"/vol1/raid5", ORV_FS_CLIENT_ORVNODE_TYPE_FILE, 0x02},
        {"/vol1/link", ORV_FS_CLIENT_ORVNODE_TYPE_SOFTLINK, 0x03},
        {"/vol1/.snapshot", ORV_FS_CLIENT_ORVNODE_TYPE_SNAPSHOT_ROOT, 0x2A},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rel);
        struct path p;
        ASSERT_EQ(walk(c.rel, &p), 0);
        orv_fs_client_cache_orvnode_t *n = orv_kernel_fs_client_orvnode_of(p.dentry->d_inode);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->type, c.type);
        const orv_stor_obj_id_t id = n->obj_id;
        orv_kernel_fs_client_fid_t fh;
        int len = 12;
        ASSERT_EQ(orv_kernel_fs_client_export_encode_fh(p.dentry, reinterpret_cast<__u32 *>(&fh), &len, 0), 1);
        EXPECT_EQ(reinterpret_cast<const orv_uint8_t *>(&fh)[0], c.first);
        path_put(&p);
        /* Every cache of the mount let go: nothing of the object is left. */
        shrink_dcache_sb(sb);
        const orv_uint32_t flags = c.first & 0xF0;
        ASSERT_FALSE(cached(id, c.type, flags)) << "the orvnode outlived its dentry";
        struct dentry *d = orv_kernel_fs_client_export_fh_to_dentry(sb, reinterpret_cast<struct fid *>(&fh), 12, 1);
        ASSERT_FALSE(IS_ERR(d)) << PTR_ERR(d);
        orv_fs_client_cache_orvnode_t *back = orv_kernel_fs_client_orvnode_of(d->d_inode);
        EXPECT_EQ(back->type, c.type);
        EXPECT_EQ(back->obj_id.dev_id, id.dev_id);
        EXPECT_EQ(back->obj_id.grp_id, id.grp_id);
        EXPECT_EQ(back->obj_id.obj_id, id.obj_id);
        dput(d);
    }
    /* A directory's parent, from the directory's attributes at its file
     * manager. */
    struct path dir, parent;
    ASSERT_EQ(walk("/vol1/raid5.d", &dir), 0);
    ASSERT_EQ(walk("/vol1", &parent), 0);
    struct dentry *got = orv_kernel_fs_client_export_get_parent(dir.dentry);
    ASSERT_FALSE(IS_ERR(got)) << PTR_ERR(got);
    EXPECT_EQ(got->d_inode, parent.dentry->d_inode) << "the parent's own inode";
    dput(got);
    path_put(&dir);
    path_put(&parent);
    ASSERT_EQ(umount(rec), 0);
    expect_clean("after the unmount");
}

} // namespace
