/*
 * The kernel's platform part of the network layer: its start, the host's
 * IPv4 interface addresses read with the interface ioctls of a temporary
 * kernel socket, and the kernel context those ioctls run in.
 */
#include "net/linux/orv_linux_kernel_net.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "net/orv_net_mem.h"
#include "net/orv_net_sys.h"

orv_status_t orv_sys_net_init(orv_shutdown_list_t *) { return ORV_OK; }

orv_status_t orv_sys_net_init_wrap(void) { return orv_sys_net_init(nullptr); }

orv_status_t orv_net_gethostbyname(const char *, orv_net_addr_list_t **) { return ORV_E_NOT_SUPPORTED; }

void orv_linux_kernel_context_save(orv_linux_kernel_context_t *ctx)
{
    ctx->saved_fs = get_fs();
    set_fs(KERNEL_DS);
    struct cred *newcred = prepare_kernel_cred(nullptr);
    ORV_ASSERT(newcred != ((void *)0));
    ctx->saved_cred = override_creds(newcred);
    /* The override holds its own reference. */
    put_cred(newcred);
}

void orv_linux_kernel_context_restore(orv_linux_kernel_context_t *ctx)
{
    revert_creds(ctx->saved_cred);
    set_fs(ctx->saved_fs);
}

namespace {

/* One interface ioctl on the socket's file, in a kernel context; 3 (with
 * its log line) when the file has no ioctl or the ioctl fails. */
orv_status_t orv_linux_kernel_dev_ioctl(int fd, unsigned int cmd, void *arg)
{
    struct file *file = fget((unsigned int)fd);
    if (file == nullptr || file->f_op == nullptr || file->f_op->unlocked_ioctl == nullptr) {
        if (file != nullptr)
            fput(file);
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_linux_kernel_dev_ioctl_ifconf: could not call the socket ioctl\n");
        return ORV_E_SYSTEM;
    }
    orv_linux_kernel_context_t ctx;
    orv_linux_kernel_context_save(&ctx);
    long rc = file->f_op->unlocked_ioctl(file, cmd, (unsigned long)arg);
    orv_linux_kernel_context_restore(&ctx);
    fput(file);
    if (rc < 0) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_linux_kernel_dev_ioctl_ifconf: failed with %d\n", (int)rc);
        return ORV_E_SYSTEM;
    }
    return ORV_OK;
}

void orv_linux_kernel_close_fd(int fd)
{
    orv_linux_kernel_context_t ctx;
    orv_linux_kernel_context_save(&ctx);
    sys_close((unsigned int)fd);
    orv_linux_kernel_context_restore(&ctx);
}

/* A temporary socket with a descriptor, so that its file's ioctl can be
 * called; 3 when either cannot be had. */
orv_status_t orv_linux_kernel_socket_setup(int *fd)
{
    struct socket *sock = nullptr;
    int rc = sock_create(AF_INET, SOCK_STREAM, IPPROTO_TCP, &sock);
    if (rc < 0) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                "orv_linux_kernel_socket_setup:could not create temporary socket to query interfaces: %d\n", rc);
        return ORV_E_SYSTEM;
    }
    *fd = sock_map_fd(sock, 0);
    if (*fd < 0) {
        sock_release(sock);
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_linux_kernel_socket_setup: could not get fd for socket\n");
        return ORV_E_SYSTEM;
    }
    return ORV_OK;
}

} // namespace

orv_status_t orv_sys_net_get_local_host_addrs(orv_bool_t, orv_net_addr_list_t **net_addr_listp)
{
    *net_addr_listp = nullptr;
    int fd;
    orv_status_t st = orv_linux_kernel_socket_setup(&fd);
    if (st != ORV_OK)
        return st;

    /* The list's length first; interfaces added before the second call
     * are not reported. */
    struct ifconf ifc;
    memset(&ifc, 0, sizeof(ifc));
    if ((st = orv_linux_kernel_dev_ioctl(fd, SIOCGIFCONF, &ifc)) != ORV_OK) {
        orv_linux_kernel_close_fd(fd);
        return st;
    }
    size_t len = (size_t)ifc.ifc_len;
    size_t alloc_len = len == 0 ? 1 : len;
    char *buf = (char *)orv_malloc(alloc_len, ORV_MEM_POOL_ID__ORV_MAIN);
    if (buf == nullptr) {
        orv_linux_kernel_close_fd(fd);
        return ORV_E_NOMEM;
    }
    memset(buf, 0, alloc_len);
    ifc.ifc_len = (int)len;
    ifc.ifc_buf = buf;
    st = len == 0 ? ORV_OK : orv_linux_kernel_dev_ioctl(fd, SIOCGIFCONF, &ifc);

    orv_net_addr_list_t *head = nullptr, **tail = &head;
    size_t count = st == ORV_OK && len != 0 ? len / sizeof(struct ifreq) : 0;
    for (size_t i = 0; i < count; i++) {
        struct ifreq *req = (struct ifreq *)(buf + i * sizeof(struct ifreq));
        orv_net_addr_list_t *e;
        if ((st = orv_net_addr_list_elem_get(&e)) != ORV_OK)
            break;
        if (req->ifr_addr.sa_family == AF_INET) {
            struct sockaddr_in sin;
            memcpy(&sin, &req->ifr_addr, sizeof(sin));
            e->addr.type = ORV_NET_ADDR_TYPE_IPV4;
            e->addr.u.ipv4.addr = sin.sin_addr.s_addr;
            e->addr.u.ipv4.port = 0;
        }
        if ((st = orv_linux_kernel_dev_ioctl(fd, SIOCGIFFLAGS, req)) != ORV_OK) {
            orv_net_addr_list_elem_free(e);
            break;
        }
        if ((req->ifr_flags & IFF_UP) == 0) {
            orv_net_addr_list_elem_free(e);
            continue;
        }
        e->next = nullptr;
        *tail = e;
        tail = &e->next;
    }
    orv_free(buf, alloc_len, ORV_MEM_POOL_ID__ORV_MAIN);
    orv_linux_kernel_close_fd(fd);
    if (st != ORV_OK) {
        orv_net_addr_list_free(head);
        return st;
    }
    *net_addr_listp = head;
    return ORV_OK;
}
