/*
 * A getattr through the background path (holder, queue, timeout, a
 * korvfs_BGS thread) against the same worker called directly, as a mount
 * without a syscall timeout runs it. Items per second are calls.
 */
#include <benchmark/benchmark.h>

#include <sched.h>

#include <vector>

#include "common/orv_common.h"
#include "common/orv_sys_thread.h"
#include "common/orv_timeout.h"
#include "fs/client/linux/orv_kernel_fs_client_bg_holder.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"

namespace {

struct file_system_type bench_type()
{
    struct file_system_type t;
    t.name = "orvfs_bgs_bench";
    t.kill_sb = kill_anon_super;
    return t;
}
struct file_system_type type = bench_type();

int getattr_worker(struct vfsmount *, struct dentry *, struct kstat *st, orv_fs_client_bg_holder_t *h)
{
    if (!orv_fs_client_bg_syscall_transition_to_almost_done(h))
        return -EIO;
    if (orv_fs_client_bg_syscall_critical_section_begin(h)) {
        st->size = 1;
        orv_fs_client_bg_syscall_critical_section_end(h);
    }
    return 0;
}

void BM_Getattr(benchmark::State &state)
{
    const bool background = state.range(0) != 0;
    (void)_orv_common_init(ORV_FILE_LINE);
    (void)orv_timeout_init();
    (void)orv_fs_client_bg_holder_freelist_init();
    const orv_kernel_fs_client_bg_syscall_workers_t real = orv_kernel_fs_client_bg_syscall_workers;
    orv_kernel_fs_client_bg_syscall_workers.file_iops_getattr_worker = getattr_worker;
    orv_fs_client_llapi_realm_mountpoint_t mp{};
    mp.syscall_timeout = background ? 10 : 0;
    (void)register_filesystem(&type);
    struct super_block *sb = sget(&type, nullptr, set_anon_super, nullptr);
    up_write(&sb->s_umount);
    mp.sys_mount = sb;
    std::vector<char> mem(sizeof(orv_fs_client_cache_orvnode_t));
    auto *node = reinterpret_cast<orv_fs_client_cache_orvnode_t *>(mem.data());
    (void)orv_fs_client_freelist_orvnode_init(node, nullptr);
    node->type = ORV_FS_CLIENT_ORVNODE_TYPE_FILE;
    node->obj_id.obj_id = 1;
    orv_kernel_fs_client_orvnode_reinit_sys_specific(node);
    (void)orv_sys_fs_client_orvnode_make_sysnode(node, &mp);
    node->mountpoint = &mp;
    struct kstat st{};
    const orv_uint32_t launched = orv_thread_create_launched_count.load(),
                       exited = orv_thread_create_exited_count.load();
    for (auto _ : state) {
        long r = orv_kernel_fs_client_bg_syscall_call(node, ORV_FS_CLIENT_BG_SYSCALL_TYPE__GETATTR, nullptr, nullptr,
                                                      nullptr, &st, 0, nullptr);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(background ? "background" : "direct");
    /* A call returns once its worker is done, before its thread has taken
     * its holder off the inode's queue and let the inode go: the inode is
     * taken apart only after the last of them has ended. */
    while (orv_thread_create_launched_count.load() - launched != orv_thread_create_exited_count.load() - exited)
        sched_yield();
    struct inode *inode = orv_sys_fs_client_orvnode_detach_sysnode(node); /* frees the queue */
    iput(inode);
    orv_fs_client_freelist_orvnode_clean(node, nullptr);
    down_write(&sb->s_umount);
    deactivate_locked_super(sb);
    (void)unregister_filesystem(&type);
    orv_kernel_fs_client_bg_syscall_workers = real;
    orv_fs_client_bg_holder_freelist_destroy();
    orv_timeout_shutdown();
    _orv_common_shutdown(ORV_FILE_LINE);
}

} // namespace

BENCHMARK(BM_Getattr)->Arg(1)->Arg(0)->UseRealTime();
