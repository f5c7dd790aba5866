/*
 * The VFS glue over the kernel stand-in: the name cache's negative purge
 * of 10000 unused negative dentries against the kernel's
 * shrink_dcache_parent of the same directory, and memio copies of 64 KiB
 * (a kernel and a user descriptor) against one memcpy. Items per second
 * are dentries freed and bytes copied.
 */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <vector>

#include "common/orv_common.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_data.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_name.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"

namespace {

// Two pairs of benchmarks share this code. The purge pair builds a dir_fixture: a super block
// whose root holds one directory dentry, alias, tied to an orvnode. Each iteration refills that
// directory through add_negatives with the timer paused, then times a single call that empties it,
// given the orvnode in one case and the dentry in the other. The copy pair needs no fixture and
// moves one block between two buffers that live for the whole run.
constexpr int NEGATIVES = 10000;

struct file_system_type bench_type()
{
    struct file_system_type t;
    t.name = "orvfs_glue_bench";
    t.kill_sb = kill_anon_super;
    return t;
}
struct file_system_type type = bench_type();

/* A super block with a directory orvnode under its root. */
struct dir_fixture {
    struct super_block *sb = nullptr;
    orv_fs_client_llapi_realm_mountpoint_t mp{};
    orv_fs_client_cache_orvnode_t *node = nullptr;
    struct dentry *alias = nullptr;
    // Backing storage for node, which is only a pointer into it; the vector outlives the
    // destructor's body, so the node can still be cleaned there.
    std::vector<char> mem = std::vector<char>(sizeof(orv_fs_client_cache_orvnode_t));

    dir_fixture()
    {
        (void)_orv_common_init(ORV_FILE_LINE);
        (void)register_filesystem(&type);
        sb = sget(&type, nullptr, set_anon_super, nullptr);
        // sget returns a new super block with s_umount held for writing; it is released here, or
        // the destructor's down_write would wait on it forever.
        up_write(&sb->s_umount);
        mp.sys_mount = sb;
        struct inode *root = new_inode(sb);
        root->i_mode = S_IFDIR | 0755;
        sb->s_root = d_alloc_root(root);
        node = reinterpret_cast<orv_fs_client_cache_orvnode_t *>(mem.data());
        (void)orv_fs_client_freelist_orvnode_init(node, nullptr);
        node->type = ORV_FS_CLIENT_ORVNODE_TYPE_DIR;
        node->obj_id.obj_id = 1;
        orv_kernel_fs_client_orvnode_reinit_sys_specific(node);
        (void)orv_sys_fs_client_orvnode_make_sysnode(node, &mp);
        struct qstr q = {0, 1, (const unsigned char *)"d"};
        // The hash must be set before d_alloc, which copies it into the dentry for d_add to choose
        // the bucket.
        q.hash = full_name_hash(q.name, q.len);
        alias = d_alloc(sb->s_root, &q);
        d_add(alias, orv_kernel_fs_client_inode_of(node)); /* the node's reference moves in */
    }
    ~dir_fixture()
    {
        // Dropping the last use of alias lets shrink_dcache_sb free it, and with it the inode
        // reference it holds, before the node is cleaned.
        dput(alias);
        shrink_dcache_sb(sb);
        orv_fs_client_freelist_orvnode_clean(node, nullptr);
        // deactivate_locked_super expects s_umount held for writing and releases it itself.
        down_write(&sb->s_umount);
        deactivate_locked_super(sb);
        (void)unregister_filesystem(&type);
        _orv_common_shutdown(ORV_FILE_LINE);
    }
    void add_negatives()
    {
        for (int i = 0; i < NEGATIVES; i++) {
            char name[16];
            const int len = snprintf(name, sizeof(name), "n%d", i);
            struct qstr q = {0, (unsigned)len, (const unsigned char *)name};
            q.hash = full_name_hash(q.name, q.len);
            struct dentry *d = d_alloc(alias, &q);
            // A null inode is what makes the dentry negative; it is still hashed under its name.
            d_add(d, nullptr);
            // Gives up the reference from d_alloc, leaving the dentry cached but unused; one still
            // in use could not be reclaimed.
            dput(d);
        }
    }
};

void BM_NegativePurge(benchmark::State &state)
{
    dir_fixture f;
    for (auto _ : state) {
        state.PauseTiming();
        f.add_negatives();
        state.ResumeTiming();
        orv_kernel_fs_client_cache_name_negative_entry_purge(f.node);
    }
    state.SetItemsProcessed(state.iterations() * NEGATIVES);
}

void BM_ShrinkDcacheParent(benchmark::State &state)
{
    dir_fixture f;
    for (auto _ : state) {
        state.PauseTiming();
        f.add_negatives();
        state.ResumeTiming();
        shrink_dcache_parent(f.alias);
    }
    state.SetItemsProcessed(state.iterations() * NEGATIVES);
}

constexpr size_t COPY = 65536;

void BM_MemioCopy(benchmark::State &state)
{
    std::vector<char> src(COPY, 'x');
    const bool user = state.range(0) != 0;
    // The buffer's origin must match kind, and the release at the end follows the same flag.
    char *dst = user ? (char *)orv_sim_user_map(COPY) : new char[COPY];
    orv_kernel_fs_client_memio_t io = {};
    io.kind = user ? ORV_KERNEL_FS_CLIENT_MEMIO_USER : ORV_KERNEL_FS_CLIENT_MEMIO_KERNEL;
    io.user_buf = dst;
    io.kernel_buf = dst;
    orv_uint64_t copied = 0;
    for (auto _ : state) {
        (void)orv_kernel_fs_client_memio_copy_cache_to_callers_data(nullptr, src.data(), 0, &io, 0, COPY, &copied);
        benchmark::DoNotOptimize(dst);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)COPY);
    state.SetLabel(user ? "user" : "kernel");
    if (user)
        orv_sim_user_unmap(dst);
    else
        delete[] dst;
}

void BM_Memcpy(benchmark::State &state)
{
    std::vector<char> src(COPY, 'x'), dst(COPY);
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), COPY);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)COPY);
}

} // namespace

// The count is fixed because the library otherwise sizes a run by its timed part alone, and the
// untimed refills of 10000 dentries could make that very long.
BENCHMARK(BM_NegativePurge)->Iterations(10);
BENCHMARK(BM_ShrinkDcacheParent)->Iterations(10);
BENCHMARK(BM_MemioCopy)->Arg(0)->Arg(1);
BENCHMARK(BM_Memcpy);
