/*
 * The user-space side of the bind cache's start: the realm-manager client
 * configuration file is read when no record was handed over, and the
 * mount fallback's file calls are the system's.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "common/orv_mem.h"
#include "rm/client/orv_rm_client_bindcache_int.h"
#include "rm/client/orv_rm_client_cfg.h"

orv_status_t orv_rm_bindcache_sys_read_config(orv_rm_bindcache_config_t *cfg)
{
    orv_rm_bindcache_config_t *read = nullptr;
    orv_status_t rc = orv_rm_client_parse_rm_cfg(orv_rm_bindcache_config_dir, orv_rm_bindcache_config_name, &read);
    if (rc != ORV_OK)
        return rc;
    *cfg = *read;
    orv_free(read, sizeof(*read), ORV_MEM_POOL_ID__ORV_MAIN);
    return ORV_OK;
}

namespace {

int sys_open(const char *path, int *err)
{
    int fd = open(path, O_RDONLY);
    *err = fd < 0 ? errno : 0;
    return fd;
}

int sys_ioctl(int fd, orv_uint32_t command, void *arg, int *err)
{
    int ret = ioctl(fd, (unsigned long)command, arg);
    *err = ret < 0 ? errno : 0;
    return ret;
}

int sys_close(int fd, int *err)
{
    int ret = close(fd);
    *err = ret < 0 ? errno : 0;
    return ret;
}

} // namespace

const orv_rm_client_cfg_mount_ops_t orv_rm_client_cfg_sys_mount_ops = {sys_open, sys_ioctl, sys_close};
