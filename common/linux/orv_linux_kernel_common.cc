/*
 * The pseudo-device "orvinta": a character device whose only operation is
 * ioctl. Every ioctl follows one rule: the argument record's size is bits
 * 29-16 of the command word; when either direction bit (31, 30) is set the
 * whole record is copied in before the sub-device's handler runs and
 * copied back after it, even after a failed handler, whatever the
 * direction bits say. Statuses become negative errno values.
 */
#include "common/linux/orv_linux_kernel.h"
#include "common/orv_kernel_kmod.h"
#include "common/orv_sys_copyinout.h"

const char orv_linux_kernel_pd_name[] = "orvinta";

int orv_linux_kernel_pd_open(struct inode *, struct file *) { return 0; }
int orv_linux_kernel_pd_release(struct inode *, struct file *) { return 0; }

/* A user range that is bad in any way is EFAULT to the caller, whether
 * it lies beyond the address limit or faulted part-way. */
static int orv_linux_kernel_pd_copy_errno(int copy_result)
{
    return copy_result == ORV_SYS_COPY_NOMEM ? ENOMEM : EFAULT;
}

long orv_linux_kernel_pd_ioctl(struct file *, unsigned int command, unsigned long argument)
{
    const orv_uint32_t size = orv_kernel_pdev_cmd_size(command);
    const orv_uint32_t both = ORV_SYS_WIRE_BUF_IN | ORV_SYS_WIRE_BUF_OUT;
    void *user = (void *)argument;
    void *buffer = nullptr;
    if (orv_kernel_pdev_cmd_copies(command)) {
        int r = orv_sys_remap_wire_buf(user, size, both, &buffer);
        if (r != 0)
            return -orv_linux_kernel_pd_copy_errno(r);
    }
    orv_uint32_t word = 0;
    orv_status_t st = orv_kernel_pdev_ioctl(command, buffer, &word);
    int err = st == ORV_OK ? 0 : orv_sys_status_to_errno(st);
    if (buffer != nullptr) {
        int r = orv_sys_unmap_wire_buf(user, size, both, buffer);
        if (r != 0 && err == 0)
            err = orv_linux_kernel_pd_copy_errno(r);
    }
    return -err;
}

const struct file_operations orv_linux_kernel_pd_fops = {
    THIS_MODULE,
    orv_linux_kernel_pd_open,
    orv_linux_kernel_pd_release,
    orv_linux_kernel_pd_ioctl,
};
