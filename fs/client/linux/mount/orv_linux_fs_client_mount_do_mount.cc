/*
 * The helper's last step: mount(2) with the record while the process is
 * shielded from the signals that would end it half-way, one message for
 * each error number, and the mount-table entry of a mount that succeeded.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "common/orv_log.h"
#include "common/orv_time.h"
#include "fs/client/linux/mount/orv_linux_fs_client_mount.h"

namespace {

/* The kernel's advice on reserve memory, for the kernels that need it. */
void check_min_free_kbytes(void)
{
    struct utsname u;
    // Other releases, and a failing uname, skip the check. Nothing here stops the mount, as the
    // function returns no status.
    if (uname(&u) != 0 || strncmp(u.release, "2.6.", 4) != 0)
        return;
    const int fd = open("/proc/sys/vm/min_free_kbytes", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        orv_printf("%s: failed to open /proc/sys/vm/min_free_kbytes.\n", orv_mount_progname);
        return;
    }
    // One byte more than is read, and zeroed, so the text is terminated for atoi even at the full
    // 16 bytes. A file holding 8192 and a newline gives 8192, which is below 16384 and logs both
    // lines.
    char buf[17] = {};
    const ssize_t n = read(fd, buf, 16);
    if (n <= 0) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: failed to verify the value of vm.min_free_kbytes.\n",
                orv_mount_progname);
    } else {
        const int kb = atoi(buf);
        if (kb < 16384) {
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT,
                    "%s: the value of vm.min_free_kbytes is %d and it is below the recommended value of 16384.\n",
                    orv_mount_progname, kb);
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: the line vm.min_free_kbytes=16384 should be added to "
                                                "/etc/sysctl.conf\n",
                    orv_mount_progname);
        }
    }
    close(fd);
}

// Passes the same four arguments to each format, in this order: program name, time, rc, text. A
// format may use just the leading ones, as the launch line does with two.
void verbose_line(const char *format, long rc = 0, const char *text = nullptr)
{
    if (!orv_mount_state.verbose)
        return;
    orv_timespec_t now;
    orv_linux_fs_client_mount_calls()->now(&now);
    orv_printf(format, orv_mount_progname, &now, rc, text);
}

// The err argument is the errno saved right after the mount call. Some texts give a number a
// meaning of OrvFS's own, such as EIO for clock skew; the 10 seconds there is just message text,
// and nothing here measures the skew.
void failure_message(int err, const char *mount_path)
{
    const char *p = orv_mount_progname;
    switch (err) {
    case EPERM: orv_printf("%s: the user is not the super-user\n", p); break;
    case ENOENT: orv_printf("%s: A pathname was empty or had  a  nonexistent component\n", p); break;
    case EIO: orv_printf("%s: client-realm clock skew exceeds %d seconds\n", p, 10); break;
    case ENOMEM: orv_printf("%s: couldn't allocate memory!?\n", p); break;
    case EACCES: orv_printf("%s: path not searchable or read only filesystem\n", p); break;
    case EFAULT: orv_printf("%s: segmentation error\n", p); break;
    case EBUSY: orv_printf("%s: orvfs is already mounted\n", p); break;
    case ENODEV: orv_printf("%s: orvfs is not configured in the kernel\n", p); break;
    case ENOTDIR:
        orv_printf("%s: The second argument, or a prefix of the first argument, is not a directory\n", p);
        break;
    case EINVAL:
        orv_printf("%s: %s: inspect options and try again.  /var/log/messages may have more details about the "
                   "mount failure.\n",
                   p, strerror(EINVAL));
        break;
    case EMFILE: orv_printf("%s: mountpoint table is full\n", p); break;
    case ENAMETOOLONG:
        orv_printf("%s: A pathname was longer than the system's maxumum pathname length\n", p);
        break;
    case ELOOP: orv_printf("%s: too many links or would create a loop\n", p); break;
    case EPROTO:
        orv_printf("%s: communication protocol error: check the versions of %s and the orvfs kernel module\n", p, p);
        break;
    case ENOTCONN: orv_printf("%s: the realm couldn't be contacted\n", p); break;
    case ETOOMANYREFS: orv_printf("%s: exceeded the maximum number of orvfs mountpoints\n", p); break;
    default: orv_printf("%s: %s: couldn't mount OrvFS filesystem at %s\n", p, strerror(err), mount_path); break;
    }
}

} // namespace

// The empty body matters: with a handler installed, SIGALRM interrupts a blocking call instead of
// ending the process.
void orv_linux_fs_client_mount_alarm_handler(int) {}

void orv_linux_fs_client_mount_install_alarm_handler(void)
{
    struct sigaction sa;
    // This leaves sa_flags at 0, and without SA_RESTART a blocked fcntl returns EINTR when the
    // alarm fires. lock_table depends on that to end its wait on the lock file.
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = orv_linux_fs_client_mount_alarm_handler;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGALRM);
    sigaction(SIGALRM, &sa, nullptr);
}

// Replacements in the calls table must follow mount(2): 0 on success, otherwise a nonzero result
// with errno set, which do_mount reads.
int orv_linux_fs_client_mount_own_mount(const char *source, const char *target, const char *type,
                                        unsigned long flags, const void *data)
{
    return mount(source, target, type, flags, data);
}

orv_status_t orv_linux_fs_client_mount_do_mount(orv_mount_data_block_t *rec, orv_mount_data_block_t_otw_t *wire,
                                                orv_uint32_t mount_flags)
{
    check_min_free_kbytes();
    verbose_line("%s verbose: [~T] launching mount syscall\n");
    orv_linux_fs_client_mount_install_alarm_handler();
    sigset_t block, old;
    sigemptyset(&block);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGBUS, SIGFPE, SIGKILL, SIGUSR1, SIGUSR2})
        sigaddset(&block, sig);
    // Blocked signals stay pending until the old mask returns, which on success is after the
    // mount-table update, so a terminal interrupt does not fall between the mount and its entry.
    // SIGALRM, number 14, is in neither loop and must stay out: if blocked, it could not end the
    // wait in lock_table.
    for (int sig = 15; sig <= 31; sig++)
        sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, &old);
    /* The kernel copies the record from its own address. */
    rec->data_block_addr = (orv_uint64_t)(uintptr_t)wire;
    // Marshalled after data_block_addr is set, or the wire copy would lack its own address.
    orv_mount_data_block_t_marshall(rec, *wire);
    const int rc = orv_linux_fs_client_mount_calls()->mount(rec->dev_name, rec->mount_path, "orvfs", mount_flags,
                                                            wire);
    // Saved at once, since the printing and the later calls may overwrite errno.
    const int err = rc == 0 ? 0 : errno;
    verbose_line("%s verbose: [~T] mount syscall returned ~d (%s)\n", rc, strerror(err));
    if (rc == 0) {
        const orv_status_t mrc =
            orv_linux_fs_client_mount_update_mtab(rec, rec->mount_path, orv_mount_state.original_options);
        // The filesystem is mounted by now, so a failed table update is just reported and the
        // status stays ORV_OK.
        if (mrc != ORV_OK)
            orv_printf("%s: mount succeeded but update of /etc/mtab failed with %d\n", orv_mount_progname, (int)mrc);
        sigprocmask(SIG_SETMASK, &old, nullptr);
        return ORV_OK;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    failure_message(err, rec->mount_path);
    return 32;
}
