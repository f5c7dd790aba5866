/* The kernel stand-in's knobs the client-core suites turn, kept in one
 * source so the others need not see the kernel's macros. */
#include "tests/fs/client/orv_fs_client_test_util.h"

#include "common/linux/orv_linux_kernel.h"

// Sets up the calling task's privileges and signals, user mappings, allocation failures and the
// kernel log through plain functions, which act on current or on the simulated kernel's global
// state.
void orv_fs_client_test_set_admin(bool admin)
{
    if (admin)
        current->cred.cap_effective |= 1ull << CAP_SYS_ADMIN;
    else
        current->cred.cap_effective &= ~(1ull << CAP_SYS_ADMIN);
}

void orv_fs_client_test_send_kill(void) { send_sig(SIGKILL, current, 0); }

void orv_fs_client_test_clear_signals(void)
{
    // Signals may be pending for the task or for its whole group; both sets are emptied before the
    // task's signal flag is recomputed from them.
    current->pending = 0;
    if (current->signal != nullptr)
        current->signal->shared_pending = 0;
    recalc_sigpending();
}

void *orv_fs_client_test_user_map(size_t size) { return orv_sim_user_map(size); }
void orv_fs_client_test_user_unmap(void *addr) { orv_sim_user_unmap(addr); }

void orv_fs_client_test_fail_allocations(bool fail)
{
    // One value drives all three allocators, so they fail and recover together.
    int n = fail ? -1 : 0;
    orv_sim_kernel.kmalloc_fail = n;
    orv_sim_kernel.vmalloc_fail = n;
    orv_sim_kernel.slab_alloc_fail = n;
}

std::string orv_fs_client_test_printk_log(void) { return orv_sim_printk_log(); }
void orv_fs_client_test_printk_clear(void) { orv_sim_printk_clear(); }
