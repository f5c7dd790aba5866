/* The pseudo-device from user space: common/linux/orv_alt_pdev.h. */
#include "common/linux/orv_alt_pdev.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "common/orv_error.h"
#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "common/orv_sys_thread.h"
#include "common/orv_thread.h"

namespace {

const char *const DEVICES = "/proc/devices";
const char *const ONCE = "orv_alt_pdev_once_proc";
const char *const CREATE = "orv_alt_pdev_create_and_open";

/* Written once, by orv_alt_pdev_once_proc. */
int pdev_major = 0;
int pdev_minor = 0;
orv_sys_once_t pdev_once = ORV_SYS_ONCE_INIT;

/* The directory that holds the private node while it is opened. */
bool make_node_dir(char dir[PATH_MAX])
{
    const char *tmp = getenv("TMPDIR");
    if (tmp == nullptr || tmp[0] != '/' || strlen(tmp) > PATH_MAX - 32)
        tmp = "/tmp";
    snprintf(dir, PATH_MAX, "%s/orvinta.XXXXXX", tmp);
    return mkdtemp(dir) != nullptr;
}

} // namespace

orv_status_t orv_alt_pdev_scan(FILE *f, const char *path, int *major_no)
{
    char line[129];
    int lines = 0, devices = 0;
    while (fgets(line, sizeof(line), f) != nullptr) {
        lines++;
        int number = 0;
        char name[129];
        if (sscanf(line, "\t%d\t%128s\n", &number, name) != 2)
            continue;
        devices++;
        if (strcmp(name, ORV_ALT_PDEV_NAME) == 0) {
            *major_no = number;
            return ORV_OK;
        }
    }
    orv_log(ORV_LOG_ERR, 0, "%s: failed to match \"%s\" in \"%s\" (~d lines, ~d devices)\n", ONCE, ORV_ALT_PDEV_NAME,
            path, lines, devices);
    return ORV_E_NOT_FOUND;
}

void orv_alt_pdev_once_proc(void)
{
    FILE *f = fopen(DEVICES, "r");
    if (f == nullptr) {
        orv_log(ORV_LOG_ERR, 0, "%s: failed to open \"%s\" (errno = ~d)\n", ONCE, DEVICES, errno);
        return;
    }
    int major_no = 0;
    if (orv_alt_pdev_scan(f, DEVICES, &major_no) == ORV_OK) {
        pdev_major = major_no;
        pdev_minor = 0;
    }
    fclose(f);
}

int orv_alt_pdev_create_and_open(int major_no, int minor_no)
{
    /* A name another user can guess could be made in the shared temporary
     * directory first: the node goes into a directory of its own, and what
     * is opened must be this device. */
    char dir[PATH_MAX];
    if (!make_node_dir(dir)) {
        orv_log(ORV_LOG_ERR, 0, "%s: failed to create \"%s\" (errno = ~d)\n", CREATE, dir, errno);
        return -1;
    }
    char name[4096];
    const orv_status_t rc = orv_sprintf(name, sizeof(name), "%s/dev.orvinta.~d:~lu", dir, (int)getpid(),
                                        (unsigned long)orv_thread_self_id());
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_ERR, 0, "%s: failed to generate filename: ~E\n", CREATE, rc);
        rmdir(dir);
        return -1;
    }
    const dev_t dev = makedev((unsigned)major_no, (unsigned)minor_no);
    int fd = -1;
    if (mknod(name, S_IFCHR | 0600, dev) != 0) {
        orv_log(ORV_LOG_ERR, 0, "%s: failed to create \"%s\" (errno = ~d)\n", CREATE, name, errno);
        rmdir(dir);
        return -1;
    }
    fd = open(name, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        orv_log(ORV_LOG_ERR, 0, "%s: failed to open \"%s\" (errno = ~d)\n", CREATE, name, errno);
    } else {
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != dev) {
            orv_log(ORV_LOG_ERR, 0, "%s: \"%s\" is not the pseudo-device ~d:~d\n", CREATE, name, major_no,
                    minor_no);
            close(fd);
            fd = -1;
        }
    }
    const bool removed = unlink(name) == 0;
    if (!removed)
        orv_log(ORV_LOG_ERR, 0, "%s: failed to remove (new) \"%s\" (errno = ~d)\n", CREATE, name, errno);
    rmdir(dir);
    if (!removed && fd >= 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

orv_status_t orv_alt_pdev_open(int *fd)
{
    *fd = -1;
    const char *name = nullptr;
    if (orv_getenv("ORV_PDNAME", &name) == ORV_OK && name != nullptr) {
        *fd = open(name, O_RDWR | O_CLOEXEC);
        return *fd >= 0 ? ORV_OK : ORV_E_PD_OPEN;
    }
    if (orv_sys_once(&pdev_once, orv_alt_pdev_once_proc) == ORV_OK && pdev_major > 0) {
        const int got = orv_alt_pdev_create_and_open(pdev_major, pdev_minor);
        if (got >= 0) {
            *fd = got;
            return ORV_OK;
        }
    }
    *fd = open(ORV_ALT_PDEV_NODE, O_RDWR | O_CLOEXEC);
    return *fd >= 0 ? ORV_OK : ORV_E_PD_OPEN;
}

orv_status_t orv_alt_pdev_ioctl(int fd, orv_uint32_t cmd, void *record)
{
    void *arg = (cmd & 0xC0000000u) != 0 ? record : nullptr;
    if (ioctl(fd, (unsigned long)cmd, arg) == 0)
        return ORV_OK;
    switch (errno) {
    case EBADF:
    case ENOTTY:
        return ORV_E_BAD_PD_HANDLE;
    case ENOMEM:
        return ORV_E_NOMEM;
    case EINVAL:
        return ORV_E_INVAL;
    case ENOPKG:
        return ORV_E_UNKNOWN_SUBDEVICE;
    case EFAULT:
        return ORV_E_BAD_ADDRESS;
    default:
        return ORV_E_SYSTEM;
    }
}

orv_status_t orv_alt_pdev_close(int *fd)
{
    const int rc = close(*fd);
    *fd = -1;
    return rc == 0 ? ORV_OK : ORV_E_SYSTEM;
}
