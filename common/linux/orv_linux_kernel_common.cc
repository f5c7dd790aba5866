/*
 * The kernel's common module (the first layer module load starts) and the
 * pseudo-device "orvinta": a character device whose only operation is
 * ioctl. Every ioctl follows one rule: the argument record's size is bits
 * 29-16 of the command word; when either direction bit (31, 30) is set the
 * whole record is copied in before the sub-device's handler runs and
 * copied back after it, even after a failed handler, whatever the
 * direction bits say. Statuses become negative errno values.
 */
#include <string.h>

#include "common/linux/orv_linux_kernel.h"
#include "common/orv_assert.h"
#include "common/orv_common.h"
#include "common/orv_error.h"
#include "common/orv_time.h"
#include "common/orv_getopt.h"
#include "common/orv_getopt_auto.h"
#include "common/orv_kernel_kmod.h"
#include "common/orv_kernel_trace.h"
#include "common/orv_log.h"
#include "common/orv_sys_copyinout.h"
#include "common/orv_trace_opts.h"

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
    .owner = THIS_MODULE,
    .open = orv_linux_kernel_pd_open,
    .release = orv_linux_kernel_pd_release,
    .unlocked_ioctl = orv_linux_kernel_pd_ioctl,
};

/* ---- the common library's platform start ------------------------------------------------ */

orv_uint64_t orv_timer_cycles_per_sec_64 = 0;
orv_uint32_t orv_timer_cycles_per_sec_32 = 0;
orv_sys_common_clock_speed_proc_t orv_sys_common_clock_speed_proc = orv_generic_get_clock_speed_64;

orv_status_t orv_sys_common_init(void)
{
    orv_uint64_t rate = 0;
    orv_status_t status = orv_sys_common_clock_speed_proc(&rate);
    if (status != ORV_OK)
        return status;
    orv_timer_cycles_per_sec_64 = rate;
    orv_timer_cycles_per_sec_32 = (orv_uint32_t)rate;
    return ORV_OK;
}

void orv_sys_common_shutdown(void) {}

const orv_sys_platform_t orv_sys_platform = ORV_SYS_PLATFORM_KERNEL;

/* ---- the common module ---------------------------------------------------------------- */

int orv_linux_kernel_pd_major_num = 0;
module_param(orv_linux_kernel_pd_major_num, int, 0);
orv_int32_t orv_linux_kernel_mod_init_count;

orv_bool_t orv_linux_kernel_is_smp(void) { return strstr(init_utsname()->version, "SMP") != nullptr; }

/* Slot 3: the trace options of every applied block. */
static void orv_linux_kernel_trace_apply_auto(orv_getopt_auto_t *auto_opts)
{
    orv_getopt_trace_apply_auto(&auto_opts->trace_auto_opts);
}

static int orv_linux_kernel_mod_aborted(int result)
{
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_common: load aborted\n");
    return result;
}

int orv_sys_common_mod_init(void)
{
    if (!orv_linux_kernel_is_smp()) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "orv_common: Loading orvfs SMP kernel module but utsname.version indicates that the kernel IS NOT an "
                "SMP kernel.  Please verify that the correct orvfs rpm was installed and run `uname -a` to verify "
                "the version of the kernel.  For an SMP kernel, the output of `uname -a` should contain the string "
                "'SMP'\n");
        return -EINVAL;
    }
    if ((unsigned)orv_linux_kernel_pd_major_num > 254) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_common: %d is not a valid major device number\n",
                orv_linux_kernel_pd_major_num);
        return orv_linux_kernel_mod_aborted(-EINVAL);
    }
    if (orv_linux_kernel_mod_init_count == 0) {
        orv_status_t st = orv_kernel_pdev_init();
        if (st != ORV_OK) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_common: got ~E initting pseudodevice manager\n", st);
            return orv_linux_kernel_mod_aborted(-EIO);
        }
        if ((st = orv_kernel_trace_ioctl_init()) != ORV_OK) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_common: got ~E initting trace_ioctl\n", st);
            orv_kernel_pdev_shutdown();
            return orv_linux_kernel_mod_aborted(-EIO);
        }
        orv_getopt_auto_set_opt_handler(3, orv_linux_kernel_trace_apply_auto);
        int r = register_chrdev((unsigned)orv_linux_kernel_pd_major_num, orv_linux_kernel_pd_name,
                                &orv_linux_kernel_pd_fops);
        if (r < 0) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_common: got %d registering %s at %d\n", r,
                    orv_linux_kernel_pd_name, orv_linux_kernel_pd_major_num);
            orv_kernel_trace_ioctl_shutdown();
            orv_kernel_pdev_shutdown();
            return orv_linux_kernel_mod_aborted(r);
        }
        if (orv_linux_kernel_pd_major_num == 0)
            orv_linux_kernel_pd_major_num = r;
        else
            ORV_ASSERT(r == 0);
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "orv_common: registered major number %d for device %s\n",
                orv_linux_kernel_pd_major_num, orv_linux_kernel_pd_name);
    }
    orv_linux_kernel_mod_init_count++;
    orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "orv_common: init complete\n");
    return 0;
}

/* The device goes first, then the trace sub-device and the manager; the
 * handler in slot 3 stays. */
void orv_sys_common_mod_shutdown(void)
{
    if (--orv_linux_kernel_mod_init_count != 0)
        return;
    orv_kernel_trace_ioctl_shutdown();
    unregister_chrdev((unsigned)orv_linux_kernel_pd_major_num, orv_linux_kernel_pd_name);
    orv_kernel_pdev_shutdown();
}

/* Kernel code runs with every privilege: nothing from a user's
 * environment names its files. */
orv_bool_t orv_sys_getopt_privileged(void) { return ORV_TRUE; }

/* A module's options come with its load; the stand-in keeps them in the
 * process's environment. */
orv_status_t orv_sys_getenv(const char *env_var, const char **var_valp)
{
    *var_valp = orv_sim_kernel_load_param(env_var);
    return *var_valp != nullptr ? ORV_OK : ORV_E_LOOKUP_NOTHING;
}
