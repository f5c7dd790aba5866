/*
 * Signal checks of the kernel layer with their notion of an important
 * signal (HUP, INT, QUIT, KILL, TERM: the waits of file writes, locks,
 * statfs, RPC calls and timers end on these only), the pinning of a task's
 * pages for later checks, and the status-to-errno table.
 *
 * Invariant: the signal sets of a task are read or changed under its
 * signal-handler lock with interrupts saved, except the lock-free read of
 * orv_linux_kernel_get_pending_signal.
 */
#include "common/linux/orv_linux_kernel.h"
#include "common/orv_error.h"

namespace {

unsigned long pending_of(struct task_struct *t) { return (t->pending | t->signal->shared_pending) & ~t->blocked; }

orv_bool_t impsig_pending_locked(struct task_struct *t)
{
    return test_tsk_thread_flag(t, TIF_SIGPENDING) && (pending_of(t) & orv_linux_kernel_sigmask_impsig) != 0;
}

orv_bool_t impsig_pending(struct task_struct *t)
{
    unsigned long flags;
    spin_lock_irqsave(&t->sighand->siglock, flags);
    orv_bool_t pending = impsig_pending_locked(t);
    spin_unlock_irqrestore(&t->sighand->siglock, flags);
    return pending;
}

enum : orv_uint32_t {
    ORV_EINTR_PINNED_TASK = 0x4,
    ORV_EINTR_PINNED_PID_NS = 0x8,
    ORV_EINTR_PINNED_SIGHAND = 0x10,
    ORV_EINTR_PINNED_SIGNAL = 0x20,
};

/* errno of status codes 0 to 20. */
constexpr int orv_status_errno[] = {
    0,  EIO, EIO, EIO, EINVAL, ENOMEM, EBUSY, EINVAL, EIO,    EIO,    EIO,
    EIO, EIO, EIO, EIO, ENOPKG, EFAULT, EIO,  EIO,    EINVAL, EINTR,
};
static_assert(sizeof(orv_status_errno) / sizeof(orv_status_errno[0]) == 21);

} // namespace

void orv_linux_kernel_sigmask_imp_ok(unsigned long *saved)
{
    struct task_struct *t = current;
    unsigned long flags;
    spin_lock_irqsave(&t->sighand->siglock, flags);
    *saved = t->blocked;
    t->blocked = ~orv_linux_kernel_sigmask_impsig;
    recalc_sigpending();
    spin_unlock_irqrestore(&t->sighand->siglock, flags);
}

void orv_linux_kernel_sigmask_restore(const unsigned long *saved)
{
    struct task_struct *t = current;
    unsigned long flags;
    spin_lock_irqsave(&t->sighand->siglock, flags);
    t->blocked = *saved;
    recalc_sigpending();
    spin_unlock_irqrestore(&t->sighand->siglock, flags);
}

orv_bool_t orv_linux_interrupted(void) { return signal_pending(current) ? ORV_TRUE : ORV_FALSE; }

orv_bool_t orv_linux_interrupted_impsig(void) { return impsig_pending(current); }

orv_bool_t orv_linux_interrupted_proc_impsig(orv_eintr_info_t *record)
{
    struct task_struct *t = record->proc;
    if (t == nullptr)
        return ORV_FALSE;
    /* Gone, or its pid now names another task. */
    if (task_pid_nr_ns(t, record->pid_ns) != record->pid)
        return ORV_FALSE;
    if ((record->eintr_flags & (ORV_EINTR_PINNED_SIGHAND | ORV_EINTR_PINNED_SIGNAL)) !=
        (ORV_EINTR_PINNED_SIGHAND | ORV_EINTR_PINNED_SIGNAL))
        return ORV_FALSE;
    return impsig_pending(t);
}

int orv_linux_kernel_verify_page(const void *address, struct page **slot)
{
    struct page *page = virt_to_page(address);
    *slot = page;
    if (!get_page_unless_zero(page))
        return 0;
    if (test_and_set_bit(PG_locked, &page->flags)) {
        put_page(page);
        return 0;
    }
    return 1;
}

int orv_linux_eintr_get_impsig_pages(orv_eintr_info_t *record, struct page *pages[4])
{
    struct task_struct *t = record->proc;
    if (t == nullptr)
        return 0;
    if (!orv_linux_kernel_verify_page(t, &pages[0]))
        return 0;
    record->eintr_flags |= ORV_EINTR_PINNED_TASK;
    if (!orv_linux_kernel_verify_page(record->pid_ns, &pages[1]))
        return 0;
    record->eintr_flags |= ORV_EINTR_PINNED_PID_NS;
    if (t->sighand != nullptr && orv_linux_kernel_verify_page(&t->sighand->siglock, &pages[2]))
        record->eintr_flags |= ORV_EINTR_PINNED_SIGHAND;
    if (t->signal != nullptr && orv_linux_kernel_verify_page(&t->signal->shared_pending, &pages[3]))
        record->eintr_flags |= ORV_EINTR_PINNED_SIGNAL;
    return 1;
}

int orv_linux_eintr_put_impsig_pages(orv_eintr_info_t *record, struct page *pages[4])
{
    static constexpr orv_uint32_t bits[4] = {ORV_EINTR_PINNED_TASK, ORV_EINTR_PINNED_PID_NS,
                                             ORV_EINTR_PINNED_SIGHAND, ORV_EINTR_PINNED_SIGNAL};
    for (int i = 0; i < 4; i++) {
        if (record->eintr_flags & bits[i]) {
            unlock_page(pages[i]);
            put_page(pages[i]);
            record->eintr_flags &= ~bits[i];
        }
    }
    return 1;
}

const char *orv_linux_kernel_get_comm(struct task_struct *task)
{
    return (task != nullptr ? task : current)->comm;
}

int orv_linux_kernel_get_pending_signal(struct task_struct *task)
{
    static constexpr int order[] = {SIGHUP, SIGINT, SIGTERM, SIGKILL, SIGQUIT};
    unsigned long pending = pending_of(task != nullptr ? task : current);
    for (int sig : order)
        if (pending & sigmask(sig))
            return sig;
    return -1;
}

int orv_linux_kernel_set_pending_signal(struct task_struct *task, int signal)
{
    (task != nullptr ? task : current)->pending |= sigmask(signal);
    return 0;
}

orv_bool_t orv_interrupted(void) { return orv_linux_interrupted(); }
orv_bool_t orv_interrupted_impsig(void) { return orv_linux_interrupted_impsig(); }
orv_bool_t orv_interrupted_proc_impsig(orv_eintr_info_t *record) { return orv_linux_interrupted_proc_impsig(record); }
int orv_eintr_get_impsig_pages(orv_eintr_info_t *record, struct page *pages[4])
{
    return orv_linux_eintr_get_impsig_pages(record, pages);
}
int orv_eintr_put_impsig_pages(orv_eintr_info_t *record, struct page *pages[4])
{
    return orv_linux_eintr_put_impsig_pages(record, pages);
}
const char *orv_kernel_get_comm(struct task_struct *task) { return orv_linux_kernel_get_comm(task); }
int orv_kernel_get_pending_signal(struct task_struct *task) { return orv_linux_kernel_get_pending_signal(task); }
int orv_kernel_set_pending_signal(struct task_struct *task, int signal)
{
    return orv_linux_kernel_set_pending_signal(task, signal);
}

int orv_sys_status_to_errno(orv_status_t status)
{
    return status < sizeof(orv_status_errno) / sizeof(orv_status_errno[0]) ? orv_status_errno[status] : EIO;
}
