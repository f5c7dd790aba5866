/* The module's /proc entries: "fs/orvfs/info" (the version),
 * "fs/orvfs/tracebuf" (the kernel trace buffer, for CAP_SYS_RAWIO) and
 * "fs/orvfs/trigger" (one-letter dump commands to the kernel log). */
#include "common/linux/orv_linux_kernel.h"
#include "common/orv_log.h"
#include "common/orv_trace.h"
#include "common/orv_version.h"
#include "fs/client/linux/orv_kernel_fs_client_module.h"
#include "fs/client/orv_fs_client_display.h"
#include "fs/client/orv_fs_client_stats.h"
#include "ips/orv_ips_cmd_timeout.h"

// Creates and removes a small /proc directory through which an administrator can read the version,
// drain trace data and ask for dumps. The create function registers three entries, each tied to
// its own file operations, and the remove function takes them down again. Reads return their data
// to the caller, whereas a trigger write produces its output through the kernel log or the display
// functions it calls.
const char orv_proc_dirname[] = "fs/orvfs";
const char orv_proc_info_filename[] = "fs/orvfs/info";
const char orv_proc_tracebuf_filename[] = "fs/orvfs/tracebuf";
const char orv_proc_trigger_filename[] = "fs/orvfs/trigger";
struct proc_dir_entry *orv_proc_orvfs_pde, *orv_proc_info_pde, *orv_proc_trace_buf_pde, *orv_proc_trigger_pde;

namespace {

int orv_kernel_fs_client_proc_display_info(struct seq_file *m, void *)
{
    seq_printf(m, "\nOrvFS Version - %s\n", orv_version_bytes);
    return 0;
}

int orv_kernel_fs_client_proc_open_info(struct inode *inode, struct file *file)
{
    // The entry's data pointer is handed on to the seq_file, though the display function ignores
    // it. single_open allocates state that the single_release in info_fops frees, so the two must
    // stay paired.
    return single_open(file, orv_kernel_fs_client_proc_display_info, PDE(inode) != nullptr ? PDE(inode)->data : nullptr);
}

int orv_kernel_fs_client_proc_open_tracebuf(struct inode *, struct file *)
{
    // The capability is checked at open only; a descriptor that is already open can be read
    // without a further check.
    return capable(CAP_SYS_RAWIO) ? 0 : -EPERM;
}

const struct file_operations info_fops = {
    .open = orv_kernel_fs_client_proc_open_info,
    .release = single_release,
    .llseek = seq_lseek,
    .read = seq_read,
};
const struct file_operations tracebuf_fops = {
    .open = orv_kernel_fs_client_proc_open_tracebuf,
    .read = orv_kernel_fs_client_proc_read_tracebuf,
};
const struct file_operations trigger_fops = {
    .write = orv_kernel_fs_client_proc_write_trigger,
};

// Creates one entry and attaches its operations. The status is written only on failure, so one
// variable can be passed through several calls and still show that one of them failed.
struct proc_dir_entry *make_entry(const char *name, mode_t mode, const struct file_operations *fops,
                                  orv_status_t *status)
{
    struct proc_dir_entry *e = create_proc_entry(name, mode, nullptr);
    if (e == nullptr) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "Unable to create proc entry ~s\n", name);
        *status = ORV_E_SYSTEM;
        return nullptr;
    }
    e->proc_fops = fops;
    return e;
}

} // namespace

ssize_t orv_kernel_fs_client_proc_read_tracebuf(struct file *, char *buf, size_t count, loff_t *)
{
    orv_uint32_t got = 0, seqno = 0;
    // Clamps instead of truncating: a count of 0x100000001 becomes 0xffffffff, where a plain cast
    // would give 1.
    orv_uint32_t len = count > 0xffffffffu ? 0xffffffffu : (orv_uint32_t)count;
    orv_status_t status = orv_trace_collect_no_lock(1, buf, len, ORV_TRACE_COLLECT_FIRST | ORV_TRACE_COLLECT_USER,
                                                    &got, &seqno);
    if (status == ORV_E_INVAL)
        return -EINVAL;
    // An overflow only causes a warning; the bytes that were collected are still returned.
    if (status == 9300)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                "fs_client_proc: trace buffer has overflowed (some trace events may be missing)\n");
    // got starts at 0, so a call that collects nothing reads as end of file. The file offset is
    // neither used nor advanced.
    return (ssize_t)got;
}

ssize_t orv_kernel_fs_client_proc_write_trigger(struct file *, const char *buf, size_t count, loff_t *)
{
    if (count == 0)
        return 0;
    yield(); /* the kernel's cond_resched */
    char c;
    // Only the first byte selects the command, which is why "help" works like "h".
    if (copy_from_user(&c, buf, 1) != 0)
        return -EFAULT;
    switch (c) {
    case '?':
    case 'H':
    case 'h':
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                "proc/fs/orvfs usage:\n i - OrvFS pending iscsi commands\n o - OrvFS opstats\n R - in-flight OrvFS "
                "operations\n");
        break;
    case 'i':
        orv_ips_cmd_print_pending();
        break;
    case 'o':
        orv_fs_client_kernel_display_opstats();
        break;
    case 'R':
        orv_fs_client_proc_dump_inflight_ops();
        break;
    default:
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                "proc/fs/orvfs: Invalid trigger option - '%c', use '?' or \"help\" for usage \n", (int)c);
        break;
    }
    // The whole count is reported as consumed, an unknown letter included, so a writer does not
    // send the trailing newline again as a new command.
    return (ssize_t)count;
}

// Without the directory nothing else is attempted. If a single file fails, the others are still
// created and stay registered while ORV_E_SYSTEM is returned.
orv_status_t orv_kernel_fs_client_create_proc_entries(void)
{
    orv_proc_orvfs_pde = proc_mkdir(orv_proc_dirname, nullptr);
    if (orv_proc_orvfs_pde == nullptr) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                "fs_client_proc: Unable to create Proc Entry(proc interface unavailable)\n");
        return ORV_E_SYSTEM;
    }
    orv_status_t status = ORV_OK;
    // Mode 0 lets create_proc_entry apply its default, readable by everyone. The trace buffer is
    // readable by its owner only and the trigger writable by its owner only.
    orv_proc_info_pde = make_entry(orv_proc_info_filename, 0, &info_fops, &status);
    orv_proc_trace_buf_pde = make_entry(orv_proc_tracebuf_filename, 0400, &tracebuf_fops, &status);
    orv_proc_trigger_pde = make_entry(orv_proc_trigger_filename, 0200, &trigger_fops, &status);
    return status;
}

void orv_kernel_fs_client_remove_proc_entries(void)
{
    remove_proc_entry(orv_proc_info_filename, nullptr);
    remove_proc_entry(orv_proc_tracebuf_filename, nullptr);
    remove_proc_entry(orv_proc_trigger_filename, nullptr);
    // The directory goes last, after the files inside it.
    remove_proc_entry(orv_proc_dirname, nullptr);
    orv_proc_orvfs_pde = orv_proc_info_pde = orv_proc_trace_buf_pde = orv_proc_trigger_pde = nullptr;
}
