/*
 * The ioctl entry of the file system's files (and of the super-realm and
 * snapshot-root directories): the argument record copied into kernel
 * memory by the size in the command word, the '$' switch run on it, and
 * the record copied back whole when the command succeeded. Who may send
 * a command (CAP_SYS_ADMIN, the file's owner), and which the super
 * realm's root answers, are the command table's columns.
 */
#include "common/orv_error.h"
#include "fs/client/linux/orv_kernel_fs_client_file.h"
#include "fs/client/linux/orv_kernel_fs_client_file_call.h"
#include "fs/client/unix/orv_unix_fs_client_ioctl_switch.h"
#include "fs/client/unix/orv_unix_fs_client_ioctl_table.h"
#include "sec/ucreds/orv_sec_ucreds.h"

namespace {

bool without_open_state(const orv_fs_client_cache_orvnode_t *node)
{
    return node->type == ORV_FS_CLIENT_ORVNODE_TYPE_SUPER_REALM ||
           node->type == ORV_FS_CLIENT_ORVNODE_TYPE_SNAPSHOT_ROOT;
}

/* The switch's run on the copied record: 0 or -errno. */
int run_command(struct file *file, unsigned cmd, unsigned long arg, orv_fs_client_packed_args_t *pa)
{
    const size_t size = (cmd >> 16) & 0x3fff;
    void *record = nullptr;
    if (size != 0) {
        if ((record = kmalloc(size, GFP_KERNEL)) == nullptr)
            return -EIO;
        if (copy_from_user(record, reinterpret_cast<const void *>(arg), size) != 0) {
            kfree(record);
            return -EFAULT;
        }
    }
    orv_kernel_fs_client_file_priv_data_t *priv = orv_kernel_fs_client_file_priv(file);
    void *layouts = priv != nullptr ? static_cast<void *>(&priv->pnfs_layouts) : nullptr;
    const orv_status_t rc = orv_unix_fs_client_ioctl_switch(cmd, pa, layouts, record, file->f_path.dentry, 0);
    int err = 0;
    if (rc != ORV_OK)
        err = -orv_sys_fs_client_errno_convert_rc(rc, ORV_FILE_LINE);
    else if (size != 0 && copy_to_user(reinterpret_cast<void *>(arg), record, size) != 0)
        err = -EFAULT;
    kfree(record);
    return err;
}

} // namespace

int orv_kernel_fs_client_file_fops_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg)
{
    orv_fs_client_cache_orvnode_t *node = orv_kernel_fs_client_orvnode_of(inode);
    orv_timer_cc64_t timer;
    orv_opstat_begin_op(&timer, &orv_fs_client_opstats_syscall.ioctl);
    orv_fs_client_packed_args_t *pa = orv_kernel_fs_client_file_args(node, ORV_FS_CLIENT_OP__IOCTL);
    if (pa == nullptr) {
        orv_kernel_fs_client_file_exception(ORV_E_NOMEM);
        orv_kernel_fs_client_file_end_op(&timer, &orv_fs_client_opstats_syscall.ioctl, false);
        return -ENOMEM;
    }
    ORV_FS_CLIENT_OPSTAT_EXPORTED_INC(op__ioctl);
    orv_kernel_fs_client_file_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__IOCTL__START, node, cmd, arg);

    int err = 0;
    orv_kernel_fs_client_file_priv_data_t *priv = orv_kernel_fs_client_file_priv(file);
    if (without_open_state(node) || priv == nullptr || priv->ucreds == nullptr) {
        if (_orv_sec_ucreds_lookup_core(nullptr, ORV_SEC_UCREDS_KIND_TASK, 0, &pa->ucreds, ORV_FILE_LINE) != ORV_OK)
            err = -EACCES;
    } else {
        orv_sec_ucreds_take(priv->ucreds);
        pa->ucreds = priv->ucreds;
    }
    if (err == 0 && arg == 0)
        err = -EINVAL;
    /* The command table's column: the tuning, tracing, dial-anywhere and
     * pNFS commands change the whole client, like the three the protocol
     * names. */
    if (err == 0 && orv_unix_fs_client_ioctl_cmd_needs_admin(cmd) && !capable(CAP_SYS_ADMIN))
        err = -EPERM;
    if (err == 0 && node->type == ORV_FS_CLIENT_ORVNODE_TYPE_SUPER_REALM && !orv_unix_fs_client_ioctl_cmd_root_ok(cmd))
        err = -ENOTTY;
    /* The calling task, as the VFS's own attribute checks ask it: the
     * opener's credentials are no owner's right. */
    if (err == 0 && orv_unix_fs_client_ioctl_cmd_needs_owner(cmd) && !is_owner_or_cap(inode))
        err = -EPERM;
    if (err == 0)
        err = run_command(file, cmd, arg, pa);

    if (pa->ucreds != nullptr)
        orv_sec_ucreds_drop(&pa->ucreds);
    orv_fs_client_packed_args_put(pa);
    orv_kernel_fs_client_file_end_op(&timer, &orv_fs_client_opstats_syscall.ioctl, err == 0);
    orv_kernel_fs_client_file_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__IOCTL__STOP, node, cmd,
                                    (orv_uint64_t)(orv_uint32_t)-err);
    return err;
}

long orv_kernel_fs_client_file_fops_unlocked_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
    return orv_kernel_fs_client_file_fops_ioctl(orv_kernel_fs_client_file_inode(file), file, cmd, arg);
}

long orv_kernel_fs_client_file_fops_compat_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
    return orv_kernel_fs_client_file_fops_ioctl(orv_kernel_fs_client_file_inode(file), file, cmd, arg);
}
