/* The pNFS, layout and map ioctls on files of a mounted loopback realm,
 * through the ioctl switch as the ioctl entry calls it: the test plays the
 * pNFS server (its records and XDR buffers in the caller's memory), the
 * capabilities and device addresses come from the realm. Files of chosen
 * layouts are made by the realm's "add-layout". */
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <sstream>

#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/pnfs/orv_fs_client_pnfs_ioctl.h"
#include "fs/client/pnfs/orv_fs_client_pnfs_node.h"
#include "fs/client/linux/orv_kernel_fs_client_doubles.h"
#include "fs/client/linux/orv_kernel_fs_client_file.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_cap.h"
#include "fs/client/orv_fs_client_cap_fetch.h"
#include "fs/client/orv_fs_client_perm.h"
#include "fs/client/orv_fs_client_stats.h"
#include "common/orv_trace.h"
#include "fs/client/unix/orv_unix_fs_client_ioctl_config.h"
#include "fs/client/unix/orv_unix_fs_client_ioctl_trace.h"
#include "fs/client/unix/orv_unix_fs_client_ioctl_switch.h"
#include "fs/client/linux/orv_kernel_fs_client_internal.h"
#include "common/orv_net_text.h"
#include "rm/client/orv_rm_client_bindcache_int.h"
#include "tests/support/orv_test_env.h"
#include "sec/ucreds/orv_sec_ucreds.h"
#include "sim/realm/fixture/orv_sim_realm_fixture.h"
#include "tests/fs/client/linux/orv_kernel_fs_client_realm_process.h"
#include "tests/fs/client/pnfs/orv_fs_client_pnfs_xdr_reader.h"
#include "tests/support/orv_test_thread.h"

namespace {

constexpr orv_uint64_t ALL = ~0ull;

class HandlerRealm : public MountRealm {
protected:
    orv_mount_data_block_t rec{};
    struct stat *st = nullptr;
    void *layouts = nullptr; /* one open file's layout list */
    std::vector<orv_fs_client_cache_orvnode_t *> opened;

    void SetUp() override
    {
        MountRealm::SetUp();
        if (HasFatalFailure())
            return;
        st = reinterpret_cast<struct stat *>(um.alloc(sizeof(struct stat)));
        rec = record("realm.rec", [](orv_mount_data_block_t *) {});
        ASSERT_EQ(mount(rec), 0);
    }
    void TearDown() override
    {
        for (orv_fs_client_cache_orvnode_t *n : opened)
            pnfs_file_close(&layouts, n);
        MountRealm::TearDown();
    }
    /* The orvnode of a path below the mount (stat makes it cached). */
    orv_fs_client_cache_orvnode_t *node(const std::string &rel)
    {
        EXPECT_EQ(sys_newstat(um.str(std::string(rec.mount_path) + rel), st), 0) << rel;
        orv_fs_client_cache_orvnode_t *n = node_of(cached(rel));
        if (n != nullptr)
            opened.push_back(n);
        return n;
    }
    /* A new file of a chosen layout (see the realm's add-layout), named
     * afresh for every call: the realm outlives the test. The client sees
     * it only when it is made before the directory is first looked at. */
    std::string add_file(const std::string &layout)
    {
        static int seq = 0;
        const std::string name = "/vol1/ioctl-" + std::to_string(getpid()) + "-" + std::to_string(seq++);
        EXPECT_EQ(realm_process->command("add-layout " + name + " " + layout), "ok") << layout;
        return name;
    }
    /* The switch as the ioctl entry calls it, with the caller's credentials. */
    orv_status_t ioctl(orv_fs_client_cache_orvnode_t *n, orv_uint64_t cmd, void *record)
    {
        orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__IOCTL, 0);
        EXPECT_NE(pa, nullptr);
        if (pa == nullptr)
            return ORV_E_NOMEM;
        pa->common.orvnodes[0] = n;
        EXPECT_EQ(orv_sec_ucreds_lookup_core(nullptr, ORV_SEC_UCREDS_KIND_TASK, 0, &pa->ucreds), ORV_OK);
        const orv_status_t rc = orv_unix_fs_client_ioctl_switch(cmd, pa, &layouts, record, nullptr, 0);
        if (pa->ucreds != nullptr)
            orv_sec_ucreds_drop(&pa->ucreds);
        pa->common.orvnodes[0] = nullptr;
        orv_fs_client_packed_args_put(pa);
        return rc;
    }

    /* A MAP_QUERY record with room for eight entries at *comps. */
    orv_fs_client_ioctl_map_query_args_t map_query_args(orv_fs_client_ioctl_map_comp_t **comps)
    {
        *comps = reinterpret_cast<orv_fs_client_ioctl_map_comp_t *>(um.alloc(16 * 8));
        orv_fs_client_ioctl_map_query_args_t m{};
        m.version = 1;
        m.num_comps = 8;
        m.comps = (orv_uint64_t)(uintptr_t)*comps;
        return m;
    }

    /* ---- the pNFS server's side ---- */
    struct Get {
        orv_uint32_t status = ~0u;
        orv_fs_client_pnfs_seg_t seg{};
        std::vector<uint8_t> xdr;
    };
    Get layoutget(orv_fs_client_cache_orvnode_t *n, orv_uint64_t client, orv_uint32_t iomode, orv_uint64_t offset,
                  orv_uint64_t length, orv_uint32_t xdr_size = 8192)
    {
        auto *block = reinterpret_cast<orv_fs_client_pnfs_layoutget_block_t *>(um.alloc(32));
        memset(block, 0, 32);
        block->device_prefix = 0x1111;
        auto *seg = reinterpret_cast<orv_fs_client_pnfs_seg_t *>(um.alloc(56));
        memset(seg, 0, 56);
        seg->iomode = iomode;
        seg->offset = offset;
        seg->length = length;
        char *xdr = um.alloc(xdr_size);
        orv_fs_client_pnfs_layoutget_args_t a{};
        a.xdr = {(orv_uint64_t)(uintptr_t)xdr, xdr_size, 0};
        a.client_id = client;
        a.cookie = 0x77;
        a.args = (orv_uint64_t)(uintptr_t)block;
        a.seg = (orv_uint64_t)(uintptr_t)seg;
        Get g;
        EXPECT_EQ(ioctl(n, ORV_FS_CLIENT_IOCTL_PNFS_LAYOUTGET, &a), ORV_OK);
        g.status = a.status;
        g.seg = *seg;
        g.xdr.assign(xdr, xdr + a.xdr.xdr_len);
        return g;
    }
    std::vector<orv_fs_client_pnfs_recall_entry_t> layoutrecall(orv_fs_client_cache_orvnode_t *n, orv_uint32_t max)
    {
        auto *arr = reinterpret_cast<orv_fs_client_pnfs_recall_entry_t *>(um.alloc(56 * max));
        orv_fs_client_pnfs_layoutrecall_args_t a{};
        a.recalls = (orv_uint64_t)(uintptr_t)arr;
        a.max_recalls = max;
        EXPECT_EQ(ioctl(n, ORV_FS_CLIENT_IOCTL_PNFS_LAYOUTRECALL, &a), ORV_OK);
        EXPECT_EQ(a.status, 0u);
        return std::vector<orv_fs_client_pnfs_recall_entry_t>(arr, arr + a.num_recalls);
    }
    void layoutreturn(orv_fs_client_cache_orvnode_t *n, orv_uint64_t layout, orv_uint64_t recall)
    {
        auto *b = reinterpret_cast<orv_fs_client_pnfs_layoutreturn_block_t *>(um.alloc(96));
        memset(b, 0, 96);
        b->layout = layout;
        b->recall_valid = recall != 0;
        b->recall = recall;
        orv_fs_client_pnfs_layoutreturn_args_t a{};
        a.args = (orv_uint64_t)(uintptr_t)b;
        a.status = ~0u;
        EXPECT_EQ(ioctl(n, ORV_FS_CLIENT_IOCTL_PNFS_LAYOUTRETURN, &a), ORV_OK);
        EXPECT_EQ(a.status, 0u);
    }
};

TEST_F(HandlerRealm, LayoutGetRefusesDirectoriesAndCapabilitiesItWouldHaveToCut)
{
    orv_fs_client_cache_orvnode_t *dir = node("/vol1"), *f = node("/vol1/raid0");
    ASSERT_NE(dir, nullptr);
    ASSERT_NE(f, nullptr);
    const Get d = layoutget(dir, 1, ORV_FS_CLIENT_PNFS_IOMODE_RW, 0, ALL);
    EXPECT_EQ(d.status, 10083u);
    EXPECT_EQ(d.seg.granted, 0);
    EXPECT_TRUE(d.xdr.empty());

    /* The realm's devices take capabilities whose security records encode
     * to 136 bytes: a credential carries at most 104, and a cut one would
     * never verify, so no layout is handed out and none is kept. */
    const Get g = layoutget(f, 1, ORV_FS_CLIENT_PNFS_IOMODE_READ, 0, ALL);
    EXPECT_EQ(g.status, 10059u);
    EXPECT_EQ(g.seg.granted, 0);
    EXPECT_TRUE(g.xdr.empty());
    EXPECT_EQ(static_cast<orv_fs_client_pnfs_node_t *>(f->pnfs_node)->layouts.count, 0u);
}

/* With capabilities cut short enough for a credential (no device reads
 * them), the grant goes the whole way through the ioctls: the segment and
 * the handle come back, the layout names the file's components, and the
 * file keeps it until it is returned. */
TEST_F(HandlerRealm, LayoutGetGrantsWhenTheRealmsCapabilitiesFitACredential)
{
    orv_fs_client_cache_orvnode_t *f = node(add_file("3 3 16384 0 0 0 3")); /* RAID 0 over three devices */
    ASSERT_NE(f, nullptr);
    /* The read capability the stat left goes, so that the layout's is new. */
    orv_fs_client_ioctl_deprecate_caps_args_t d{};
    d.mode = 1;
    ASSERT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_DEPRECATE_CAPS, &d), ORV_OK);
    ASSERT_EQ(d.status, 0u);
    ASSERT_EQ(realm_process->command("cut-caps 68"), "ok");
    const Get g = layoutget(f, 0xa, ORV_FS_CLIENT_PNFS_IOMODE_READ, 0, ALL);
    EXPECT_EQ(realm_process->command("cut-caps 0"), "ok");
    ASSERT_EQ(g.status, 0u);
    EXPECT_EQ(g.seg.granted, 1);
    EXPECT_NE(g.seg.layout, 0u);
    EXPECT_EQ(g.seg.offset, 0u);
    PnfsXdrReader r(g.xdr.data(), g.xdr.size());
    const PnfsLayout l = pnfs_read_layout(r);
    EXPECT_TRUE(r.done());
    EXPECT_EQ(l.num_comps, 3u);
    EXPECT_EQ(l.stripe_unit, 16384u);
    EXPECT_EQ(l.raid, 1u);
    ASSERT_EQ(l.creds.size(), 3u);
    for (size_t i = 0; i < l.creds.size(); i++) {
        EXPECT_EQ(l.creds[i].prefix, 0x1111u);
        EXPECT_EQ(l.creds[i].dev, orv_sim_realm_fixture::dev_id((unsigned)i)) << i;
        EXPECT_EQ(l.creds[i].object, f->obj_id.obj_id);
        EXPECT_EQ(l.creds[i].cap.size(), 104u) << i;
    }
    auto *n = static_cast<orv_fs_client_pnfs_node_t *>(f->pnfs_node);
    EXPECT_EQ(n->layouts.count, 1u);
    layoutreturn(f, g.seg.layout, 0);
    EXPECT_EQ(n->layouts.count, 0u);
}

TEST_F(HandlerRealm, GroupedRaid5RecallsConflictingWritesOnly)
{
    /* Six components in groups of three, depth 2, 16 KiB units; the
     * realm process has three devices, so the map holds the first group. */
    orv_fs_client_cache_orvnode_t *f = node(add_file("6 6 16384 3 2 1 3"));
    ASSERT_NE(f, nullptr);
    constexpr orv_uint64_t A = 0xa, B = 0xb;
    /* A first get learns the file's group sizes (its capability is then
     * refused, as above). */
    (void)layoutget(f, A, ORV_FS_CLIENT_PNFS_IOMODE_RW, 0, 65536);
    auto *n = static_cast<orv_fs_client_pnfs_node_t *>(f->pnfs_node);
    ASSERT_EQ(n->group_data_size, 2u * 2 * 16384);
    /* A holds a write layout of the first group, as a grant leaves it. */
    orv_fs_client_pnfs_layout_t *lo = pnfs_lo_new();
    lo->client_id = A;
    lo->iomode = ORV_FS_CLIENT_PNFS_IOMODE_RW;
    lo->length = 65536;
    pnfs_lo_add2file(lo, &layouts, f, 0x77);
    const orv_uint64_t held = lo->handle;

    /* Reads never recall. */
    EXPECT_NE(layoutget(f, B, ORV_FS_CLIENT_PNFS_IOMODE_READ, 0, 65536).status, 10061u);
    EXPECT_EQ(n->layouts.count, 1u);
    /* B's write over A's range: one recall, then the same answer without
     * a second one. */
    EXPECT_EQ(layoutget(f, B, ORV_FS_CLIENT_PNFS_IOMODE_RW, 0, 4096).status, 10061u);
    EXPECT_EQ(layoutget(f, B, ORV_FS_CLIENT_PNFS_IOMODE_RW, 0, 4096).status, 10061u);
    const auto got = layoutrecall(f, 100);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].client_id, A);
    EXPECT_EQ(got[0].cookie, 0x77u);
    EXPECT_EQ(got[0].iomode, 2u);
    EXPECT_EQ(got[0].length, 65536u);
    /* A returns it: the conflict is gone. */
    layoutreturn(f, held, got[0].recall);
    EXPECT_NE(layoutget(f, B, ORV_FS_CLIENT_PNFS_IOMODE_RW, 0, 4096).status, 10061u);
}

TEST_F(HandlerRealm, LayoutRecallDeliversInRounds)
{
    std::vector<std::string> names;
    for (int i = 0; i < 40; i++)
        names.push_back(add_file("3 3 16384 0 0 0 3"));
    std::vector<orv_fs_client_cache_orvnode_t *> files;
    for (int i = 0; i < 40; i++) {
        orv_fs_client_cache_orvnode_t *f = node(names[i]);
        ASSERT_NE(f, nullptr);
        orv_fs_client_pnfs_node_t *n = nullptr;
        ASSERT_EQ(orv_fs_client_pnfs_node_get(f, &n), ORV_OK);
        orv_fs_client_pnfs_layout_t *lo = pnfs_lo_new();
        lo->client_id = 0xa;
        lo->iomode = ORV_FS_CLIENT_PNFS_IOMODE_RW;
        lo->length = ALL;
        pnfs_lo_add2file(lo, nullptr, f, i);
        ASSERT_EQ(pnfs_lo_recall(f, 0xb, ORV_FS_CLIENT_PNFS_IOMODE_RW, 0, ALL), 0);
        files.push_back(f);
    }
    const auto got = layoutrecall(files[0], 100);
    ASSERT_EQ(got.size(), 40u);
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].cookie, i); /* in queue order */
        EXPECT_EQ(got[i].client_id, 0xau);
    }
    for (orv_fs_client_cache_orvnode_t *f : files)
        pnfs_orvnode_release(f);
}

TEST_F(HandlerRealm, CancelWakesABlockedLayoutRecall)
{
    orv_fs_client_cache_orvnode_t *f = node("/vol1/raid0");
    ASSERT_NE(f, nullptr);
    std::vector<orv_fs_client_pnfs_recall_entry_t> got{orv_fs_client_pnfs_recall_entry_t{}};
    orv_test_thread t([&] { got = layoutrecall(f, 10); });
    ASSERT_TRUE(orv_test_wait_until(
        [&] {
            /* The recall's thread makes the root's node under its spinlock. */
            orv_fs_client_cache_orvnode_t *top = f->mountpoint->root;
            orv_spinlock_lock(&top->spinlock);
            auto *root = static_cast<orv_fs_client_pnfs_node_t *>(top->pnfs_node);
            orv_spinlock_unlock(&top->spinlock);
            return root != nullptr && orv_sim_waitqueue_entries(&root->wq) == 1;
        },
        30));
    orv_fs_client_pnfs_cancel_recalls_args_t c{};
    c.result = 9;
    EXPECT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_PNFS_CANCEL_RECALLS, &c), ORV_OK);
    t.join();
    EXPECT_EQ(c.result, 0u);
    EXPECT_TRUE(got.empty());
}

TEST_F(HandlerRealm, DeviceInfoNamesTheDeviceAndItsAddress)
{
    orv_fs_client_cache_orvnode_t *f = node("/vol1/raid0");
    ASSERT_NE(f, nullptr);
    struct Case {
        orv_uint64_t dev;
        bool available;
    } cases[] = {{orv_sim_realm_fixture::dev_id(1), true}, {0x06000000000000ffull, false}};
    for (const Case &k : cases) {
        char *xdr = um.alloc(512);
        orv_fs_client_pnfs_deviceinfo_args_t a{};
        a.xdr = {(orv_uint64_t)(uintptr_t)xdr, 512, 0};
        a.dev_id = k.dev;
        a.status = ~0u;
        ASSERT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_PNFS_DEVICEINFO, &a), ORV_OK);
        ASSERT_EQ(a.status, 0u);
        PnfsXdrReader r(xdr, a.xdr.xdr_len);
        EXPECT_EQ(r.u32(), 1u);
        ASSERT_EQ(r.u32(), k.available ? 1u : 0u) << std::hex << k.dev;
        if (k.available) {
            EXPECT_EQ(r.opaque(), "");
            const std::string addr = r.opaque();
            EXPECT_EQ(addr.rfind("iscsi://127.0.0.1:3251", 0), 0u) << addr;
            EXPECT_EQ(addr.back(), '\0'); /* its length counts the terminator */
        }
        r.p += 8;
        EXPECT_EQ(r.opaque(), "");
        (void)pnfs_read_cred(r);
        char name[17];
        snprintf(name, sizeof(name), "%016llx", (unsigned long long)k.dev);
        EXPECT_EQ(r.opaque(), name);
        EXPECT_TRUE(r.done());
    }
    /* A buffer too short: 10005 and nothing produced. */
    orv_fs_client_pnfs_deviceinfo_args_t a{};
    a.xdr = {(orv_uint64_t)(uintptr_t)um.alloc(16), 16, 0};
    a.dev_id = orv_sim_realm_fixture::dev_id(0);
    ASSERT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_PNFS_DEVICEINFO, &a), ORV_OK);
    EXPECT_EQ(a.status, 10005u);
    EXPECT_EQ(a.xdr.xdr_len, 0u);
    /* A size below the input length, or above a megabyte, is refused. */
    a.xdr = {(orv_uint64_t)(uintptr_t)um.alloc(16), 16, 17};
    EXPECT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_PNFS_DEVICEINFO, &a), ORV_E_INVAL);
    a.xdr = {(orv_uint64_t)(uintptr_t)um.alloc(16), (1u << 20) + 1, 0};
    EXPECT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_PNFS_DEVICEINFO, &a), ORV_E_INVAL);
}

TEST_F(HandlerRealm, LayoutCommitAtTheCachedLengthExtendsByOneByte)
{
    orv_fs_client_cache_orvnode_t *f = node("/vol1/raid0");
    ASSERT_NE(f, nullptr);
    const orv_uint64_t len = f->attribs.cached_length;
    auto *b = reinterpret_cast<orv_fs_client_pnfs_layoutcommit_block_t *>(um.alloc(80));
    memset(b, 0, 80);
    b->last_write_valid = 1;
    b->last_write_offset = len;
    auto *res = reinterpret_cast<orv_fs_client_pnfs_layoutcommit_res_t *>(um.alloc(32));
    memset(res, 0xee, 32);
    /* A layout update cut short is read no further than its length. */
    auto *xdr = reinterpret_cast<uint8_t *>(um.alloc(16));
    memset(xdr, 0, 16);
    xdr[3] = 1; /* a space delta follows, but only 4 bytes are given */
    orv_fs_client_pnfs_layoutcommit_args_t a{};
    a.xdr = {(orv_uint64_t)(uintptr_t)xdr, 16, 4};
    a.args = (orv_uint64_t)(uintptr_t)b;
    a.res = (orv_uint64_t)(uintptr_t)res;
    a.status = ~0u;
    ASSERT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_PNFS_LAYOUTCOMMIT, &a), ORV_OK);
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(res->size_changed, 1);
    EXPECT_EQ(res->new_size, len + 1);
    EXPECT_EQ(res->pad0, 0u);
    EXPECT_EQ(f->attribs.cached_length, len + 1);
    /* Below the length: nothing changes. */
    b->last_write_offset = 0;
    ASSERT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_PNFS_LAYOUTCOMMIT, &a), ORV_OK);
    EXPECT_EQ(res->size_changed, 0);
    EXPECT_EQ(f->attribs.cached_length, len + 1);
    /* A descriptor naming input bytes but no buffer (or one of no size)
     * holds no layout update: the commit goes on without reading one. */
    const struct {
        orv_uint64_t buf;
        orv_uint32_t size, len;
    } empty[] = {{0, 0, 12}, {0, 16, 12}, {(orv_uint64_t)(uintptr_t)xdr, 0, 12}};
    for (const auto &e : empty) {
        a.xdr = {e.buf, e.size, e.len};
        a.status = ~0u;
        b->last_write_offset = f->attribs.cached_length;
        ASSERT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_PNFS_LAYOUTCOMMIT, &a), ORV_OK) << e.size;
        EXPECT_EQ(a.status, 0u) << e.size;
        EXPECT_EQ(res->size_changed, 1) << e.size;
        EXPECT_EQ(f->attribs.cached_length, b->last_write_offset + 1) << e.size;
    }
}

TEST_F(HandlerRealm, LayoutAndMapQueries)
{
    /* A grouped RAID 5 of width 2 reads as RAID 10. */
    const std::string r10_name = add_file("6 2 65536 2 4 1 2"), grp_name = add_file("6 20 65536 10 1 1 3");
    orv_fs_client_cache_orvnode_t *r10 = node(r10_name);
    ASSERT_NE(r10, nullptr);
    orv_fs_client_ioctl_layout_query_args_t q{};
    ASSERT_EQ(ioctl(r10, ORV_FS_CLIENT_IOCTL_LAYOUT_QUERY_FILE, &q), ORV_OK);
    EXPECT_EQ(q.layout.layout_type, 4u);
    EXPECT_EQ(q.layout.u.raid10.stripe_unit, 262144u);
    orv_fs_client_ioctl_layout_query2_args_t q2{};
    ASSERT_EQ(ioctl(r10, ORV_FS_CLIENT_IOCTL_LAYOUT_QUERY_FILE2, &q2), ORV_OK);
    EXPECT_EQ(q2.layout.layout_type, 4u);
    EXPECT_EQ(q2.num_map_comps, 2u);

    /* A complete RAID 0 map, with its devices' addresses. */
    orv_fs_client_cache_orvnode_t *f = node("/vol1/raid0");
    ASSERT_NE(f, nullptr);
    orv_fs_client_ioctl_map_comp_t *comps = nullptr;
    orv_fs_client_ioctl_map_query_args_t m = map_query_args(&comps);
    ASSERT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_MAP_QUERY, &m), ORV_OK);
    EXPECT_EQ(m.map_limit, 0x7fffffffffffffffull);
    ASSERT_GE(m.num_comps, 1u);
    EXPECT_EQ(comps[0].dev_id, orv_sim_realm_fixture::dev_id(0));
    EXPECT_EQ(comps[0].ipv4_addr, htonl(0x7f000001));
    EXPECT_EQ(comps[0].lane, 0u);
    /* Too small an array: refused, the count left as it was. */
    orv_fs_client_ioctl_map_query_args_t small = m;
    small.num_comps = 0;
    EXPECT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_MAP_QUERY, &small), ORV_E_INVAL);
    /* A partial grouped map: three of twenty components in groups of ten. */
    orv_fs_client_cache_orvnode_t *g = node(grp_name);
    ASSERT_NE(g, nullptr);
    m.num_comps = 8;
    ASSERT_EQ(ioctl(g, ORV_FS_CLIENT_IOCTL_MAP_QUERY, &m), ORV_OK);
    EXPECT_EQ(m.num_comps, 3u);
    EXPECT_EQ(m.map_limit, 2u * 65536);
    m.version = 2;
    EXPECT_EQ(ioctl(g, ORV_FS_CLIENT_IOCTL_MAP_QUERY, &m), 6722);
    orv_fs_client_ioctl_map_grow_args_t grow{2, 0, 0};
    EXPECT_EQ(ioctl(g, ORV_FS_CLIENT_IOCTL_MAP_GROW, &grow), 6722);
}

/* A realm of four devices, for a grouped map of four components. */
class HandlerRealmFourDevices : public HandlerRealm {
protected:
    static void SetUpTestSuite() { start_suite_realm(4); }
};

TEST_F(HandlerRealmFourDevices, AGroupedMapShorterThanItsFirstGroupReachesOverItsDataComponents)
{
    /* Twenty components in groups of ten, depth 1: four in the map. */
    orv_fs_client_cache_orvnode_t *g = node(add_file("6 20 65536 10 1 1 4"));
    ASSERT_NE(g, nullptr);
    orv_fs_client_ioctl_map_comp_t *comps = nullptr;
    orv_fs_client_ioctl_map_query_args_t m = map_query_args(&comps);
    ASSERT_EQ(ioctl(g, ORV_FS_CLIENT_IOCTL_MAP_QUERY, &m), ORV_OK);
    EXPECT_EQ(m.num_comps, 4u);
    EXPECT_EQ(m.map_limit, 3u * 65536);
    for (orv_uint32_t i = 0; i < 4; i++)
        EXPECT_EQ(comps[i].dev_id, orv_sim_realm_fixture::dev_id(i)) << i;
}

} // namespace

namespace {

/* The configuration words a test changes, put back when it ends. */
struct saved_tuning {
    orv_uint32_t window = orv_fs_client_write_cap_window, readahead = orv_kernel_fs_client_vnops__use_readahead,
                 multiple = orv_fs_client_llapi_io__write_stripe_multiple;
    ~saved_tuning()
    {
        orv_fs_client_write_cap_window = window;
        orv_kernel_fs_client_vnops__use_readahead = readahead;
        orv_fs_client_llapi_io__write_stripe_multiple = multiple;
    }
};

TEST_F(HandlerRealm, ConfigureClientInItsOrderWithItsChecksFirst)
{
    saved_tuning keep;
    orv_fs_client_cache_orvnode_t *f = node("/vol1/raid0");
    ASSERT_NE(f, nullptr);
    orv_fs_client_ioctl_configure_client_args_t c{};
    /* The window goes in before the deprecated value stops the call. */
    c.valid = 0x24;
    c.write_cap_window = keep.window + 17;
    c.use_readahead = 7;
    orv_status_t rc = 0;
    const std::string log =
        orv_test_logged([&] { rc = ioctl(f, ORV_FS_CLIENT_IOCTL_CONFIGURE_CLIENT, &c); });
    EXPECT_EQ(rc, 7);
    EXPECT_NE(log.find("fs_client_ioctl: attempt to set deprecated parameter W_CAP_EXPIRE_WINDOW"), std::string::npos);
    EXPECT_EQ(orv_fs_client_write_cap_window, keep.window + 17);

    c.valid = 0x2000;
    orv_kernel_fs_client_vnops__use_readahead = 0;
    EXPECT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_CONFIGURE_CLIENT, &c), 0);
    EXPECT_EQ(orv_kernel_fs_client_vnops__use_readahead, 1u);

    /* A zero stripe multiple is refused before anything applies. */
    c.valid = 0x4 | 0x40000;
    c.write_cap_window = keep.window + 99;
    c.write_stripe_multiple = 0;
    EXPECT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_CONFIGURE_CLIENT, &c), 7);
    EXPECT_EQ(orv_fs_client_write_cap_window, keep.window + 17);
    EXPECT_EQ(orv_fs_client_llapi_io__write_stripe_multiple, keep.multiple);

    /* Nothing asked, nothing changed; 0x1 reports the configuration. */
    c.valid = 0x1;
    const std::string report =
        orv_test_logged([&] { EXPECT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_CONFIGURE_CLIENT, &c), 0); });
    EXPECT_NE(report.find("orv_fs_client_write_cap_window = " + std::to_string(keep.window + 17) + " seconds"),
              std::string::npos);
    EXPECT_NE(report.find("orv_kernel_fs_client_vnops__enable_readahead = TRUE"), std::string::npos);
}

TEST_F(HandlerRealm, BindCacheConfigurationOfTheFilesRealm)
{
    orv_fs_client_cache_orvnode_t *f = node("/vol1/raid0");
    ASSERT_NE(f, nullptr);
    orv_rm_bindcache_realm_cfg_t cfg;
    memset(&cfg, 0xee, sizeof(cfg));
    ASSERT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_GET_BINDCACHE_CFG, &cfg), 0);
    EXPECT_EQ(memcmp(&cfg.name, &f->realm->name, sizeof(cfg.name)), 0);
    ASSERT_EQ(cfg.nrms, 2u); /* the realm's two realm managers */
    for (orv_uint32_t i = 0; i < cfg.nrms; i++) {
        EXPECT_NE(cfg.rms[i].mgr_id, 0u);
        EXPECT_GE(cfg.rms[i].naddrs, 1u);
        EXPECT_LE(cfg.rms[i].naddrs, 2u);
    }
}

TEST_F(HandlerRealm, DeprecateCapsDialAnywhereAndTheFaultNoOps)
{
    orv_fs_client_cache_orvnode_t *f = node("/vol1/raid0");
    ASSERT_NE(f, nullptr);
    orv_fs_client_ioctl_deprecate_caps_args_t d{};
    d.mode = 2;
    d.wait = 1;
    d.status = 99;
    ASSERT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_DEPRECATE_CAPS, &d), 0);
    EXPECT_NE(d.status, 7u); /* the final status, not the pending one */
    EXPECT_EQ(d.fs_flags, f->fs_flags);

    orv_fs_client_ioctl_dial_anywhere_args_t a{};
    a.type = 8;
    EXPECT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_DIAL_ANYWHERE, &a), 7); /* a zero object id */
    a.obj_id = f->obj_id;
    a.obj_id.obj_id += 0x7777; /* not cached */
    EXPECT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_DIAL_ANYWHERE, &a), 6702);
    a.obj_id = f->obj_id;
    char *buf = um.alloc(4096);
    a.buf = (orv_uint64_t)(uintptr_t)buf;
    a.buf_len = 4096;
    EXPECT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_DIAL_ANYWHERE, &a), 0);
    EXPECT_GE(a.len_used, 256u);
    for (orv_uint64_t type : {1, 2}) {
        a.type = type;
        EXPECT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_DIAL_ANYWHERE, &a), 1) << type;
    }
    a.type = 9;
    EXPECT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_DIAL_ANYWHERE, &a), 0);

    struct Case {
        orv_uint64_t word;
        const char *line;
    } faults[] = {
        {ORV_FS_CLIENT_IOCTL_CONTROL_RPC_FAULTS, "orv_fs_client_ioctl_control_rpc_faults_args_t: no-op"},
        {ORV_FS_CLIENT_IOCTL_FAULT_INSERT_RC, "orv_fs_client_ioctl_fault_insert_rc_args_t: no-op"},
        {ORV_FS_CLIENT_IOCTL_FAULT_INSERT_CALLOUT, "orv_fs_client_ioctl_fault_insert_callout_args_t: no-op"},
    };
    char record[232] = {};
    for (const Case &c : faults) {
        orv_status_t rc = 0;
        const std::string log = orv_test_logged([&] { rc = ioctl(f, c.word, record); });
        EXPECT_EQ(rc, 1) << c.line; /* EIO at the entry */
        EXPECT_NE(log.find(c.line), std::string::npos);
    }
    EXPECT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_STACK_DUMP, record), 0);
}

/* A write capability held elsewhere keeps the deprecation in progress;
 * an important signal ends the wait with the pending status, also for a
 * caller that blocks every signal (the wait lets the important ones in),
 * and the deprecation's late completion writes into its own slot only. */
TEST_F(HandlerRealm, DeprecateCapsWaitEndsAtAnImportantSignalWithThePendingStatus)
{
    orv_fs_client_cache_orvnode_t *f = node("/vol1/raid0");
    ASSERT_NE(f, nullptr);
    for (const bool blocks_all : {false, true}) {
        SCOPED_TRACE(blocks_all ? "a caller blocking every signal" : "a caller blocking none");
        orv_sec_ucreds_t *u = nullptr;
        ASSERT_EQ(orv_sec_ucreds_lookup_core(nullptr, ORV_SEC_UCREDS_KIND_TASK, 0, &u), ORV_OK);
        orv_fs_client_cap_request_t r{};
        r.action_mask = 0x38000000; /* write */
        r.length = 4096;
        orv_fs_client_cap_fetch_res_t held{};
        ASSERT_EQ(_orv_fs_client_cap_fetch(f, u, ORV_FS_CLIENT_CAP_FETCH_LOOKUP, &r, nullptr, &held, nullptr,
                                           nullptr, nullptr),
                  ORV_OK);
        orv_sec_ucreds_drop(&u);
        ASSERT_NE(held.cap, nullptr);

        std::atomic<struct task_struct *> waiter{nullptr};
        auto *d = new orv_fs_client_ioctl_deprecate_caps_args_t{};
        d->mode = 2;
        d->wait = 1;
        orv_status_t rc = ~0u;
        orv_test_thread t([&] {
            current->blocked = blocks_all ? ~0ul : 0ul;
            waiter = current;
            rc = ioctl(f, ORV_FS_CLIENT_IOCTL_DEPRECATE_CAPS, d);
        });
        /* Queued behind the held capability (the record says pending). The
         * call queues its waiter under the node's spinlock, after it wrote
         * the record. */
        const auto waiting = [&] {
            orv_spinlock_lock(&f->spinlock);
            const bool listed = f->u.file.deprecate_waiters != nullptr;
            orv_spinlock_unlock(&f->spinlock);
            return listed;
        };
        const bool queued =
            orv_test_wait_until([&] { return waiter.load() != nullptr && waiting() && d->status == 7; }, 60);
        send_sig(SIGINT, waiter.load(), 0);
        t.join();
        EXPECT_TRUE(queued);
        EXPECT_EQ(rc, ORV_OK);
        EXPECT_EQ(d->status, 7u) << "the deprecation had not finished";
        delete d; /* the call has returned: nothing may write here any more */

        /* The capability's release lets the deprecation end: its
         * completion frees the slot the waiter left. */
        EXPECT_EQ(orv_kernel_fs_client_ioctl_deprecate_caps_slots(), 1u);
        orv_fs_client_cap_release(held.cap, 0);
        EXPECT_TRUE(orv_test_wait_until([&] { return orv_kernel_fs_client_ioctl_deprecate_caps_slots() == 0; }, 60));
        EXPECT_EQ(f->deprecated_cap_list.next, nullptr);
    }
}

} // namespace

namespace {

/* The same commands as a process sends them: ioctl(2) on an open file. */
TEST_F(HandlerRealm, ThroughTheSystemCallWithTheAdministratorsRight)
{
    const long fd = sys_open(um.str(std::string(rec.mount_path) + "/vol1/raid0"), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    auto *cancel = reinterpret_cast<orv_fs_client_pnfs_cancel_recalls_args_t *>(um.alloc(12));
    memset(cancel, 0, 12);
    cancel->result = 9;
    EXPECT_EQ(sys_ioctl((unsigned)fd, ORV_FS_CLIENT_IOCTL_PNFS_CANCEL_RECALLS, (unsigned long)cancel), 0);
    EXPECT_EQ(cancel->result, 0u);
    auto *cfg = reinterpret_cast<orv_fs_client_ioctl_configure_client_args_t *>(um.alloc(96));
    memset(cfg, 0, 96);
    cfg->valid = 0x20;
    EXPECT_EQ(sys_ioctl((unsigned)fd, ORV_FS_CLIENT_IOCTL_CONFIGURE_CLIENT, (unsigned long)cfg), -EINVAL);
    char *rec232 = um.alloc(232);
    EXPECT_EQ(sys_ioctl((unsigned)fd, ORV_FS_CLIENT_IOCTL_FAULT_INSERT_CALLOUT, (unsigned long)rec232), -EIO);
    auto *mq = reinterpret_cast<orv_fs_client_ioctl_map_query_args_t *>(um.alloc(24));
    memset(mq, 0, 24);
    mq->version = 2;
    EXPECT_EQ(sys_ioctl((unsigned)fd, ORV_FS_CLIENT_IOCTL_MAP_QUERY, (unsigned long)mq), -EINVAL);

    /* Without CAP_SYS_ADMIN the commands that change the whole client or
     * hand out its layouts are refused before their records are read. */
    const unsigned long long caps = current->cred.cap_effective;
    current->cred.cap_effective &= ~(1ull << CAP_SYS_ADMIN);
    char *any = um.alloc(512);
    for (orv_uint64_t w : {ORV_FS_CLIENT_IOCTL_CONFIGURE_CLIENT, ORV_FS_CLIENT_IOCTL_TRACING,
                           ORV_FS_CLIENT_IOCTL_DIAL_ANYWHERE, ORV_FS_CLIENT_IOCTL_PNFS_LAYOUTGET,
                           ORV_FS_CLIENT_IOCTL_PNFS_DEVICEINFO, ORV_FS_CLIENT_IOCTL_PNFS_LAYOUTRETURN,
                           ORV_FS_CLIENT_IOCTL_PNFS_LAYOUTCOMMIT, ORV_FS_CLIENT_IOCTL_PNFS_LAYOUTRECALL,
                           ORV_FS_CLIENT_IOCTL_PNFS_CANCEL_RECALLS})
        EXPECT_EQ(sys_ioctl((unsigned)fd, (unsigned)w, (unsigned long)any), -EPERM) << std::hex << w;
    /* The queries stay open to everyone. */
    EXPECT_EQ(sys_ioctl((unsigned)fd, ORV_FS_CLIENT_IOCTL_MAP_QUERY, (unsigned long)mq), -EINVAL);
    current->cred.cap_effective = caps;
    EXPECT_EQ(sys_close((unsigned)fd), 0);
}

} // namespace

namespace {

TEST_F(HandlerRealm, OpstatsCollectAndDirectoryBlocks)
{
    orv_fs_client_cache_orvnode_t *f = node("/vol1/raid0"), *dir = node("/vol1");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(dir, nullptr);
    auto *block = reinterpret_cast<orv_uint64_t *>(um.alloc(7504));
    memset(block, 0xee, 7504);
    orv_fs_client_ioctl_opstat_collect_args_t o{};
    o.size = 7496; /* a caller built for another layout */
    o.buf = (orv_uint64_t)(uintptr_t)block;
    EXPECT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_OPSTATS_COLLECT, &o), 6775); /* EPROTO */
    EXPECT_EQ(block[0], 0xeeeeeeeeeeeeeeeeull);
    o.size = 7504;
    ASSERT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_OPSTATS_COLLECT, &o), 0);
    EXPECT_EQ(block[0], orv_timer_cycles_per_sec_64);
    /* Each array at its place: the block ends with the permission cache's memory. */
    EXPECT_EQ(memcmp(reinterpret_cast<char *>(block) + 7448, &orv_fs_client_perm_memory, 56), 0);
    EXPECT_EQ(memcmp(reinterpret_cast<char *>(block) + 6496, &orv_fs_client_cap_memory, 56), 0);
    /* A hot exported counter is kept per thread slot: the reply adds the
     * slots in, as every other reader does. */
    orv_fs_client_opstats_exported_t before{};
    orv_fs_client_opstats_exported_collect(&before);
    for (int i = 0; i < 3; i++)
        ORV_FS_CLIENT_OPSTAT_EXPORTED_HOT_INC(op__getattr_total);
    ASSERT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_OPSTATS_COLLECT, &o), 0);
    orv_uint64_t getattr_total = 0;
    memcpy(&getattr_total,
           reinterpret_cast<char *>(block) + 1520 + offsetof(orv_fs_client_opstats_exported_t, op__getattr_total),
           sizeof(getattr_total));
    EXPECT_GE(getattr_total, before.op__getattr_total + 3);

    char *buf = um.alloc(4096);
    memset(buf, 0x5a, 4096);
    orv_fs_client_ioctl_dir_buf_collect_args_t d{};
    d.buf = (orv_uint64_t)(uintptr_t)buf;
    d.buf_len = 4095;
    d.len = 99;
    ASSERT_EQ(ioctl(dir, ORV_FS_CLIENT_IOCTL_DIR_BUF_COLLECT, &d), 0);
    EXPECT_EQ(d.status, 22u);
    EXPECT_EQ(buf[0], 0x5a);
    /* Past the directory's cached length nothing is looked at. */
    d.buf_len = 4096;
    d.offset = dir->attribs.cached_length + 4096;
    ASSERT_EQ(ioctl(dir, ORV_FS_CLIENT_IOCTL_DIR_BUF_COLLECT, &d), 0);
    EXPECT_EQ(d.status, 0u);
    EXPECT_EQ(d.len, 0u);
    /* The first block: as cached, or 8 when no page holds it. */
    d.offset = 0;
    ASSERT_EQ(ioctl(dir, ORV_FS_CLIENT_IOCTL_DIR_BUF_COLLECT, &d), 0);
    EXPECT_TRUE(d.status == 0 || d.status == 8) << d.status;
    EXPECT_LE(d.len, 4096u);
    d.buf = 0;
    EXPECT_EQ(ioctl(dir, ORV_FS_CLIENT_IOCTL_DIR_BUF_COLLECT, &d), 7);
    const std::string log =
        orv_test_logged([&] { EXPECT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_PRINT_MEMORY_STATS, &d), 0); });
    EXPECT_NE(log.find("orvfs ioctl_print_memory_stats: dumping memory stats"), std::string::npos);
}

} // namespace

namespace {

TEST_F(HandlerRealm, OrvnodeDebugFollowsOnlyLiveNodes)
{
    orv_fs_client_cache_orvnode_t *f = node("/vol1/raid0"), *dir = node("/vol1");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(dir, nullptr);
    auto *d = reinterpret_cast<orv_fs_client_ioctl_orvnode_debug_t *>(um.alloc(32));
    orv_fs_client_ioctl_get_orvnode_debug_args_t a{(orv_uint64_t)(uintptr_t)d};
    struct Case {
        const char *what;
        orv_uint64_t orvnode, inode;
        orv_fs_client_cache_orvnode_t *want;
    } cases[] = {
        {"none named: the file's own", 0, 0, f},
        {"a live orvnode", (orv_uint64_t)(uintptr_t)dir, 0, dir},
        {"a live inode", 0, (orv_uint64_t)(uintptr_t)dir->sys_specific.inode, dir},
        {"an address of no orvnode", (orv_uint64_t)(uintptr_t)d, 0, f},
        {"an address of no inode", 0, 0x12345678, f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        memset(d, 0, 32);
        d->size = 32;
        d->orvnode = c.orvnode;
        d->inode = c.inode;
        d->status = 9;
        ASSERT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_GET_ORVNODE_DEBUG, &a), 0);
        EXPECT_EQ(d->orvnode, (orv_uint64_t)(uintptr_t)c.want);
        EXPECT_EQ(d->status, 0u);
    }
    d->size = 24;
    EXPECT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_GET_ORVNODE_DEBUG, &a), 6775);
}

} // namespace

namespace {

TEST_F(HandlerRealm, CallbackInformationByObjectId)
{
    orv_fs_client_cache_orvnode_t *f = node("/vol1/raid0"), *dir = node("/vol1");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(dir, nullptr);
    orv_fs_client_ioctl_cbinfo_by_objid_t r{};
    EXPECT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_GET_CBINFO_BY_OBJID, &r), 7);
    r.obj_id = dir->obj_id; /* a directory, found after the file type */
    const std::string log = orv_test_logged([&] { ASSERT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_GET_CBINFO_BY_OBJID, &r), 0); });
    EXPECT_NE(log.find("|->  cb     : cd_id = "), std::string::npos);
    EXPECT_EQ(r.cb_id, dir->callback.cb_id);
    EXPECT_EQ(r.cb_type, (orv_uint32_t)dir->callback.cb_type);
    EXPECT_EQ(r.mgr_id, dir->fm != nullptr ? dir->fm->mgr_id : 0u);
    r.obj_id.obj_id += 0x7777;
    EXPECT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_GET_CBINFO_BY_OBJID, &r), 6702);
}

} // namespace

namespace {

TEST_F(HandlerRealm, TracingControlAndDumps)
{
    orv_fs_client_cache_orvnode_t *f = node("/vol1/raid0");
    ASSERT_NE(f, nullptr);
    char *buf = um.alloc(8192);
    orv_fs_client_trace_cmd_t t{};
    /* The statistics reset alone, and not when a collect is asked too. */
    orv_fs_client_cap_opstats.op__cap_reclaim_called = 5;
    t.cmd_flags = ORV_FS_CLIENT_TRACE_CMD_RESET_STATS | ORV_FS_CLIENT_TRACE_CMD_COLLECT;
    t.trace_id = 1;
    t.buf = (orv_uint64_t)(uintptr_t)buf;
    t.len = 8192;
    (void)ioctl(f, ORV_FS_CLIENT_IOCTL_TRACING, &t);
    EXPECT_EQ(orv_fs_client_cap_opstats.op__cap_reclaim_called, 5u);
    t.cmd_flags = ORV_FS_CLIENT_TRACE_CMD_RESET_STATS;
    EXPECT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_TRACING, &t), 0);
    EXPECT_EQ(orv_fs_client_cap_opstats.op__cap_reclaim_called, 0u);

    /* Sizes and filter counts are checked before anything applies. */
    t.cmd_flags = ORV_FS_CLIENT_TRACE_CMD_MODIFY | ORV_FS_CLIENT_TRACE_CMD_RESIZE;
    t.len = 0;
    EXPECT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_TRACING, &t), 7);
    t.len = ORV_FS_CLIENT_TRACE_SIZE_MAX + 1;
    EXPECT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_TRACING, &t), 7);
    t.cmd_flags = ORV_FS_CLIENT_TRACE_CMD_FILTER;
    t.filter_count = 1025;
    t.filter_buf = (orv_uint64_t)(uintptr_t)buf;
    EXPECT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_TRACING, &t), 7);

    /* A modify that resizes comes back with the resize bit clear. */
    t = {};
    t.cmd_flags = ORV_FS_CLIENT_TRACE_CMD_MODIFY | ORV_FS_CLIENT_TRACE_CMD_RESIZE;
    t.trace_id = 77;
    t.len = 65536;
    t.mask = 0x1;
    ASSERT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_TRACING, &t), 0);
    EXPECT_EQ(t.cmd_flags & ORV_FS_CLIENT_TRACE_CMD_RESIZE, 0u);
    (void)orv_trace_destroy(77);

    /* A dump whose first routine finds the buffer full succeeds with what
     * was written; with room, the orvnode and its capabilities. */
    t = {};
    t.cmd_flags = ORV_FS_CLIENT_TRACE_CMD_DUMP | ORV_FS_CLIENT_TRACE_DUMP_ORVNODE;
    t.buf = (orv_uint64_t)(uintptr_t)buf;
    t.len = 100;
    t.mask = 7;
    EXPECT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_TRACING, &t), 0);
    EXPECT_EQ(t.mask, 0u);
    t.cmd_flags = ORV_FS_CLIENT_TRACE_CMD_DUMP | ORV_FS_CLIENT_TRACE_DUMP_ORVNODE | ORV_FS_CLIENT_TRACE_DUMP_CAPS;
    t.len = 8192;
    EXPECT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_TRACING, &t), 0);
    EXPECT_GE(t.mask, 256u);
    EXPECT_LE(t.mask, 8192u);
}

} // namespace

namespace {

TEST_F(HandlerRealm, UserQuotaEntriesAsManyAsAsked)
{
    orv_fs_client_cache_orvnode_t *f = node("/vol1/raid0");
    ASSERT_NE(f, nullptr);
    auto *entries = reinterpret_cast<orv_sm_userquota_info_t *>(um.alloc(2 * 136));
    memset(entries, 0xee, 2 * 136);
    orv_fs_client_ioctl_userquota_get_args_t q{};
    q.ident.type = ORV_IDENTITY_TYPE_UID;
    q.ident.u.uid = 1000;
    q.entries = (orv_uint64_t)(uintptr_t)entries;
    q.max_entries = 0;
    q.num_entries = 99;
    ASSERT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_USERQUOTA_GET, &q), 0);
    EXPECT_EQ(q.num_entries, 1u); /* the loopback manager's one entry */
    EXPECT_EQ(reinterpret_cast<unsigned char *>(entries)[0], 0xee) << "nothing copied";
    q.max_entries = 2;
    ASSERT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_USERQUOTA_GET, &q), 0);
    EXPECT_EQ(q.num_entries, 1u);
    EXPECT_EQ(reinterpret_cast<unsigned char *>(entries)[136], 0xee) << "one entry copied, no more";
    EXPECT_NE(memcmp(entries, std::string(136, '\xee').data(), 136), 0);
}

} // namespace

namespace {

/* The close of an open file drops the layouts got through it, one held in
 * a recall too, and nothing stays in the file's registry or the root's
 * queue (the sanitizers see any layout left behind). */
TEST_F(HandlerRealm, ClosingAFileDropsTheLayoutsGotThroughIt)
{
    const std::string name = add_file("6 6 16384 3 2 1 3");
    orv_fs_client_cache_orvnode_t *f = node(name);
    ASSERT_NE(f, nullptr);
    const long fd = sys_open(um.str(std::string(rec.mount_path) + name), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    struct file *file = fget((unsigned)fd);
    fput(file);
    auto *priv = static_cast<orv_kernel_fs_client_file_priv_data_t *>(file->private_data);
    ASSERT_NE(priv, nullptr);
    EXPECT_EQ(priv->pnfs_layouts, nullptr);
    /* The grant's last step, as LAYOUTGET leaves two layouts of client A
     * on this open file (the realm's capabilities are too long to grant). */
    (void)layoutget(f, 0xa, ORV_FS_CLIENT_PNFS_IOMODE_READ, 0, 65536); /* makes the file's pNFS state */
    auto *n = static_cast<orv_fs_client_pnfs_node_t *>(f->pnfs_node);
    ASSERT_NE(n, nullptr);
    for (orv_uint64_t off : {0ull, 65536ull}) {
        orv_fs_client_pnfs_layout_t *lo = pnfs_lo_new();
        ASSERT_NE(lo, nullptr);
        lo->client_id = 0xa;
        lo->iomode = ORV_FS_CLIENT_PNFS_IOMODE_RW;
        lo->offset = off;
        lo->length = 65536;
        pnfs_lo_add2file(lo, &priv->pnfs_layouts, f, 0x77);
    }
    ASSERT_EQ(n->layouts.count, 2u);
    /* B's write recalls the first: it now sits in a queued recall. */
    EXPECT_EQ(pnfs_lo_recall(f, 0xb, ORV_FS_CLIENT_PNFS_IOMODE_RW, 0, 4096), 0);
    EXPECT_EQ(n->layouts.count, 1u);
    EXPECT_EQ(n->recalls.count, 1u);
    ASSERT_NE(n->root, nullptr);
    EXPECT_EQ(n->root->recall_queue.count, 1u);

    EXPECT_EQ(sys_close((unsigned)fd), 0);
    EXPECT_EQ(n->layouts.count, 0u);
    /* The recall it emptied left the root's queue and the file's list. */
    EXPECT_EQ(n->recalls.count, 0u);
    EXPECT_EQ(n->root->recall_queue.count, 0u);
}

/* The extended statfs of a volume's file over the loopback realm's policy
 * manager: version 2 has the spares, version 1 (or the V1 word whatever
 * the record says) leaves them; another version is refused. */
TEST_F(HandlerRealm, StatfsExtendedVersions)
{
    orv_fs_client_cache_orvnode_t *f = node("/vol1/raid0");
    ASSERT_NE(f, nullptr);
    orv_fs_client_ioctl_statfs_extended_t s;
    memset(&s, 0xee, sizeof(s));
    s.version = 3;
    orv_status_t rc = 0;
    const std::string log = orv_test_logged([&] { rc = ioctl(f, ORV_FS_CLIENT_IOCTL_STATFS_EXTENDED, &s); });
    EXPECT_EQ(rc, 7);
    EXPECT_NE(log.find("detected invalid version 3"), std::string::npos) << log;

    ASSERT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_STATFS_EXTENDED_V1, &s), 0);
    EXPECT_EQ(s.osd_spare_count, 0xeeeeeeeeeeeeeeeeull) << "version 1 has no spares";
    const std::string dev(reinterpret_cast<const char *>(rec.dev_name), strnlen(reinterpret_cast<const char *>(rec.dev_name), 256));
    EXPECT_EQ(std::string(s.mount_device, s.mount_device_len < 256 ? s.mount_device_len : 256), dev);
    const orv_uint64_t v = s.volume_id;
    EXPECT_NE(v, 0u);
    EXPECT_EQ(s.baygroup, v); /* the loopback manager names the pool after the volume */
    EXPECT_EQ(s.osd_blade_count, 3u);
    /* The named counts of the manager's thirteen (volume x 1000 + index). */
    const orv_uint64_t got[] = {s.baygroup_total_bytes, s.baygroup_free_bytes,  s.bucket_0_total_bytes,
                                s.bucket_0_free_bytes,  s.bucket_1_total_bytes, s.live_snapshot_bytes,
                                s.other_snapshot_bytes, s.hard_quota_bytes,     s.soft_quota_bytes};
    const orv_uint64_t index[] = {0, 1, 2, 3, 4, 6, 7, 9, 10};
    for (size_t i = 0; i < 9; i++)
        EXPECT_EQ(got[i], v * 1000 + index[i]) << i;

    s.version = 2;
    ASSERT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_STATFS_EXTENDED, &s), 0);
    EXPECT_EQ(s.osd_spare_count, 2u);
}

} // namespace

namespace {

/* A collect whose buffer lost records, a dump filling or failing at its
 * first routine. */
TEST_F(HandlerRealm, TracingOverflowedCollectsAndDumpEnds)
{
    orv_fs_client_cache_orvnode_t *f = node("/vol1/raid0");
    ASSERT_NE(f, nullptr);
    char *buf = um.alloc(8192);
    /* A 100-byte circular buffer that three 40-byte records overran. */
    constexpr orv_uint32_t ID = 79;
    orv_trace_params_t p;
    memset(&p, 0, sizeof(p));
    p.trace_id = ID;
    p.size_in_bytes = 100;
    p.wrap_when_full = ORV_TRUE;
    ASSERT_EQ(orv_trace_create(&p, nullptr), ORV_OK);
    for (orv_uint8_t i = 0; i < 3; i++) {
        orv_uint8_t r[40];
        memset(r, i, sizeof(r));
        orv_trace_rec_header_t h;
        memset(&h, 0, sizeof(h));
        h.event_code = orv_trace_event_code(ORV_TRACE_CODE_FILEIO_OP, 0, i);
        memcpy(r, &h, sizeof(h));
        ASSERT_EQ(orv_trace_insert(ID, r, sizeof(r)), ORV_OK);
    }
    orv_fs_client_trace_cmd_t t{};
    t.cmd_flags = ORV_FS_CLIENT_TRACE_CMD_COLLECT;
    t.trace_id = ID;
    t.buf = (orv_uint64_t)(uintptr_t)buf;
    t.len = 8192;
    EXPECT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_TRACING, &t), 0);
    EXPECT_EQ(t.mask, 9300u);
    EXPECT_GT(t.len, 0u);
    /* Nothing lost since: a plain collect. */
    t.len = 8192;
    EXPECT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_TRACING, &t), 0);
    EXPECT_EQ(t.mask, 0u);
    /* A modify alone with no size (a trace level, as the tool sends it)
     * keeps the trace's size. */
    t = {};
    t.cmd_flags = ORV_FS_CLIENT_TRACE_CMD_MODIFY;
    t.trace_id = ID;
    t.mask = 0x11;
    ASSERT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_TRACING, &t), 0);
    orv_trace_params_t kept;
    ASSERT_EQ(orv_trace_get_params(ID, &kept), ORV_OK);
    EXPECT_EQ(kept.size_in_bytes, p.size_in_bytes);
    /* A modify that also asks a resize applies the one size once. */
    t = {};
    t.cmd_flags = ORV_FS_CLIENT_TRACE_CMD_MODIFY | ORV_FS_CLIENT_TRACE_CMD_RESIZE;
    t.trace_id = ID;
    t.len = 4096;
    t.mask = 0x1;
    ASSERT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_TRACING, &t), 0);
    EXPECT_EQ(t.cmd_flags, ORV_FS_CLIENT_TRACE_CMD_MODIFY);
    ASSERT_EQ(orv_trace_get_params(ID, &p), ORV_OK);
    EXPECT_EQ(p.size_in_bytes, 4096u);
    (void)orv_trace_destroy(ID);

    /* The orvnode's record alone, then a buffer it fills: the capability
     * dump after it meets a full buffer and the call succeeds with the
     * record's bytes. */
    const orv_uint64_t node_caps =
        ORV_FS_CLIENT_TRACE_CMD_DUMP | ORV_FS_CLIENT_TRACE_DUMP_ORVNODE | ORV_FS_CLIENT_TRACE_DUMP_CAPS;
    t = {};
    t.cmd_flags = ORV_FS_CLIENT_TRACE_CMD_DUMP | ORV_FS_CLIENT_TRACE_DUMP_ORVNODE;
    t.buf = (orv_uint64_t)(uintptr_t)buf;
    t.len = 8192;
    ASSERT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_TRACING, &t), 0);
    const orv_uint64_t record = t.mask;
    EXPECT_EQ(record, 256u);
    t.cmd_flags = node_caps;
    t.len = (orv_uint32_t)record;
    EXPECT_EQ(ioctl(f, ORV_FS_CLIENT_IOCTL_TRACING, &t), 0);
    EXPECT_EQ(t.mask, record);
    /* A first routine that fails otherwise (its copy faults) fails the
     * call, with nothing written. */
    t.buf = 16;
    t.len = 8192;
    const orv_status_t rc = ioctl(f, ORV_FS_CLIENT_IOCTL_TRACING, &t);
    EXPECT_NE(rc, 0);
    EXPECT_NE(rc, 22);
    EXPECT_EQ(t.mask, 0u);
}

/* The bind cache's static configuration of a realm of seven managers of
 * three addresses each (the realm's lists keep two of a manager's): the
 * record has room for five, two addresses each. */
TEST_F(HandlerRealm, BindCacheConfigurationOfSevenStaticManagers)
{
    static int seq = 0;
    orv_fs_client_llapi_realm_t realm{};
    realm.name[0] = ORV_REALM_NAME_TAG_ASCII;
    snprintf(reinterpret_cast<char *>(realm.name) + 1, ORV_REALM_NAME_LEN - 1, "seven-%d-%d", (int)getpid(), seq++);
    orv_net_addr_t addrs[7][3];
    orv_rm_bindcache_static_rms_t rms{};
    for (int i = 0; i < 7; i++) {
        orv_rm_bindcache_static_rm_t rm{};
        rm.mgr_id = 0x700 + (orv_uint64_t)i;
        for (int k = 0; k < 3; k++)
            ASSERT_EQ(orv_net_text_to_addr(("127.0." + std::to_string(i) + "." + std::to_string(k + 1)).c_str(),
                                           "7000", nullptr, &addrs[i][k]),
                      ORV_OK);
        rm.addrs.assign(addrs[i], addrs[i] + 3);
        ASSERT_TRUE(rms.push_back(rm));
    }
    ASSERT_TRUE(orv_rm_bindcache_lock_if_up());
    const orv_status_t added = orv_rm_bindcache_realm_add(realm.name, &rms, nullptr);
    orv_mutex_unlock(&orv_rm_bindcache_g.mutex);
    ASSERT_EQ(added, ORV_OK);

    orv_fs_client_cache_orvnode_t n{};
    n.realm = &realm;
    orv_rm_bindcache_realm_cfg_t cfg;
    memset(&cfg, 0xee, sizeof(cfg));
    orv_unix_fs_client_ioctl_call_t call{};
    call.cmd = ORV_FS_CLIENT_IOCTL_GET_BINDCACHE_CFG;
    call.orvnode = &n;
    call.record = &cfg;
    ASSERT_EQ(orv_kernel_fs_client_ioctl_get_bindcache_cfg_handler(&call), 0);
    EXPECT_EQ(memcmp(cfg.name, realm.name, sizeof(cfg.name)), 0);
    ASSERT_EQ(cfg.nrms, 5u);
    for (orv_uint32_t i = 0; i < 5; i++) {
        EXPECT_EQ(cfg.rms[i].mgr_id, 0x700u + i) << "in list order";
        ASSERT_EQ(cfg.rms[i].naddrs, 2u) << i;
        EXPECT_EQ(memcmp(&cfg.rms[i].addrs[0], &addrs[i][0], sizeof(orv_net_addr_t)), 0);
        EXPECT_EQ(memcmp(&cfg.rms[i].addrs[1], &addrs[i][1], sizeof(orv_net_addr_t)), 0);
    }
}

} // namespace
