/*
 * stat(2) of a cached name through the stand-in's system calls: on a
 * mount of the VFS glue, where the name's dentry carries a callback's
 * expiry ahead of the clock (revalidation answers from the dentry, no
 * request), against the same stat on the stand-in's reference file
 * system. Items per second are stat calls; the glue's run reports the
 * lookups it made (none expected) in its label.
 */
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <array>
#include <vector>

#include "common/orv_common.h"
#include "fs/client/linux/orv_kernel_fs_client_dir.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/linux/orv_kernel_fs_client_tables.h"
#include "fs/client/orv_fs_client_stats.h"

namespace {

constexpr unsigned long FAR_AHEAD = 4000000000ul; /* seconds: beyond any clock */

/* The glue's tables with the kernel's own permission check and getattr:
 * the glue's ask the client's coherence layer, which this mount does not
 * start. What is timed is the walk's revalidation of the name from its
 * dentry. (Made at first use: the glue's tables are made at start-up.) */
const struct inode_operations *without_client(bool dir)
{
    static const std::array<struct inode_operations, 2> tables = [] {
        std::array<struct inode_operations, 2> t = {orv_kernel_fs_client_file_iops, orv_kernel_fs_client_dir_iops};
        for (auto &i : t) {
            i.permission = nullptr;
            i.getattr = nullptr;
        }
        return t;
    }();
    return &tables[dir ? 1 : 0];
}

/* A directory node and a file node under it, with their inodes. */
struct glue_nodes {
    orv_fs_client_llapi_realm_mountpoint_t mp{};
    std::vector<char> mem[2] = {std::vector<char>(sizeof(orv_fs_client_cache_orvnode_t)),
                                std::vector<char>(sizeof(orv_fs_client_cache_orvnode_t))};
    orv_fs_client_cache_orvnode_t *make(int i, orv_fs_client_cache_orvnode_type_t type, struct super_block *sb)
    {
        auto *n = reinterpret_cast<orv_fs_client_cache_orvnode_t *>(mem[i].data());
        (void)orv_fs_client_freelist_orvnode_init(n, nullptr);
        n->type = type;
        n->obj_id.obj_id = 10 + i;
        n->obj_id.grp_id = 1;
        n->load_state = ORV_FS_CLIENT_LOAD_STATE_LOADED;
        orv_kernel_fs_client_orvnode_reinit_sys_specific(n);
        mp.sys_mount = sb;
        (void)orv_sys_fs_client_orvnode_make_sysnode(n, &mp);
        struct inode *inode = orv_kernel_fs_client_inode_of(n);
        inode->i_mode = (type == ORV_FS_CLIENT_ORVNODE_TYPE_DIR ? S_IFDIR | 0755 : S_IFREG | 0644);
        inode->i_op = without_client(type == ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
        return n;
    }
};
glue_nodes nodes;

void test_clear_inode(struct inode *inode)
{
    auto *n = orv_kernel_fs_client_orvnode_of(inode);
    if (n != nullptr)
        (void)orv_sys_fs_client_orvnode_detach_sysnode(n);
}
struct super_operations make_sops()
{
    struct super_operations s;
    s.clear_inode = test_clear_inode;
    return s;
}
const struct super_operations sops = make_sops();

/* The root's orvnode carries the directory tables; "f" is cached with a
 * callback's expiry, as a lookup leaves it. */
int fill_super(struct super_block *sb, void *, int)
{
    sb->s_op = &sops;
    orv_fs_client_cache_orvnode_t *dir = nodes.make(0, ORV_FS_CLIENT_ORVNODE_TYPE_DIR, sb);
    sb->s_root = d_alloc_root(orv_kernel_fs_client_inode_of(dir));
    orv_fs_client_cache_orvnode_t *file = nodes.make(1, ORV_FS_CLIENT_ORVNODE_TYPE_FILE, sb);
    struct qstr q = {0, 1, (const unsigned char *)"f"};
    q.hash = full_name_hash(q.name, q.len);
    struct dentry *d = d_alloc(sb->s_root, &q);
    d->d_op = &orv_kernel_fs_client_common_dops;
    d->d_time = FAR_AHEAD;
    d_add(d, orv_kernel_fs_client_inode_of(file));
    dput(d);
    return 0;
}
int get_sb(struct file_system_type *t, int flags, const char *, void *data, struct vfsmount *mnt)
{
    return get_sb_nodev(t, flags, data, fill_super, mnt);
}
struct file_system_type make_type()
{
    struct file_system_type t;
    t.name = "orvfs_dir_bench";
    t.get_sb = get_sb;
    t.kill_sb = kill_anon_super;
    return t;
}
struct file_system_type type = make_type();

/* User memory for the system calls' arguments. */
struct user_args {
    char *base = (char *)orv_sim_user_map(1 << 16);
    size_t used = 0;
    ~user_args() { orv_sim_user_unmap(base); }
    char *str(const char *s)
    {
        char *p = base + used;
        memcpy(p, s, strlen(s) + 1);
        used += (strlen(s) + 16) & ~(size_t)15;
        return p;
    }
    struct stat *st() { return reinterpret_cast<struct stat *>(base + 32768); }
};

void BM_StatCachedName(benchmark::State &state)
{
    const bool glue = state.range(0) != 0;
    (void)_orv_common_init(ORV_FILE_LINE);
    user_args u;
    const char *where = glue ? "/bench_glue" : "/bench_ref";
    (void)sys_mkdir(u.str(where), 0755);
    long rc;
    if (glue) {
        (void)register_filesystem(&type);
        rc = sys_mount(u.str("bench"), u.str(where), u.str("orvfs_dir_bench"), 0, nullptr);
    } else {
        orv_sim_ref_mount_data data = {};
        snprintf(data.volume, sizeof(data.volume), "%s", "bench_dir");
        char *d = u.base + 16384;
        memcpy(d, &data, sizeof(data));
        rc = sys_mount(u.str("bench_dir"), u.str(where), u.str("orvsim_ref"), 0, d);
        if (rc == 0) {
            const long fd = sys_open(u.str("/bench_ref/f"), O_CREAT | O_WRONLY, 0644);
            if (fd >= 0)
                sys_close((unsigned)fd);
        }
    }
    if (rc != 0) {
        state.SkipWithError("mount failed");
        return;
    }
    char *path = u.str(glue ? "/bench_glue/f" : "/bench_ref/f");
    orv_fs_client_opstats_exported_t before, after;
    orv_fs_client_opstats_exported_collect(&before);
    for (auto _ : state) {
        if (sys_newstat(path, u.st()) != 0) {
            state.SkipWithError("stat failed");
            break;
        }
        benchmark::DoNotOptimize(u.st()->st_ino);
    }
    orv_fs_client_opstats_exported_collect(&after);
    state.SetItemsProcessed((int64_t)state.iterations());
    if (glue) {
        char label[64];
        snprintf(label, sizeof(label), "glue, %llu lookups",
                 (unsigned long long)(after.op__dir_lookup - before.op__dir_lookup));
        state.SetLabel(label);
    } else {
        state.SetLabel("reference");
    }
    (void)sys_umount(u.str(where), 0);
    if (glue) {
        (void)unregister_filesystem(&type);
        for (auto &m : nodes.mem)
            orv_fs_client_freelist_orvnode_clean(reinterpret_cast<orv_fs_client_cache_orvnode_t *>(m.data()), nullptr);
    }
    _orv_common_shutdown(ORV_FILE_LINE);
}

} // namespace

BENCHMARK(BM_StatCachedName)->Arg(1)->Arg(0);
