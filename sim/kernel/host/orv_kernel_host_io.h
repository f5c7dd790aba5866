/*
 * Whole reads and writes of a gateway connection: both ends read and
 * write messages in full, going on after a signal, and never take
 * SIGPIPE from a peer that went away.
 */
#pragma once

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sim/kernel/host/orv_kernel_host_proto.h"

/* Whether n bytes were read (false at the end of the stream or an error). */
/* The same, *got the bytes that landed: a buffer the caller may not write
 * stops it with errno EFAULT, the socket keeping the bytes not copied. */
inline bool orv_gw_read_full_got(int fd, void *buf, size_t n, size_t *got)
{
    auto *p = (uint8_t *)buf;
    *got = 0;
    while (*got != n) {
        ssize_t r = recv(fd, p + *got, n - *got, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        *got += (size_t)r;
    }
    return true;
}
inline bool orv_gw_read_full(int fd, void *buf, size_t n)
{
    size_t got;
    return orv_gw_read_full_got(fd, buf, n, &got);
}

/* Whether n bytes were written. */
inline bool orv_gw_write_full(int fd, const void *buf, size_t n)
{
    auto *p = (const uint8_t *)buf;
    while (n != 0) {
        ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= (size_t)r;
    }
    return true;
}

/* CREDS naming thread tid, sent with the process's pid and the effective
 * ids euid and egid as its credentials (the kernel checks them at the
 * send): 1 when sent, 0 when the kernel refused those ids (the thread has
 * others), -1 when the connection broke. */
inline int orv_gw_send_creds(int fd, uint32_t tid, uid_t euid, gid_t egid)
{
    orv_gw_hdr h = {sizeof(tid), ORV_GW_CREDS, 0};
    uint8_t msg[sizeof(h) + sizeof(tid)];
    memcpy(msg, &h, sizeof(h));
    memcpy(msg + sizeof(h), &tid, sizeof(tid));
    const struct ucred u = {getpid(), euid, egid};
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(u))] = {};
    for (size_t sent = 0; sent != sizeof(msg);) {
        struct iovec v = {msg + sent, sizeof(msg) - sent};
        struct msghdr m = {};
        m.msg_iov = &v;
        m.msg_iovlen = 1;
        /* Every piece with the same credentials: the host takes them only
         * from a message sent with one set. */
        m.msg_control = control;
        m.msg_controllen = sizeof(control);
        struct cmsghdr *c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_CREDENTIALS;
        c->cmsg_len = CMSG_LEN(sizeof(u));
        memcpy(CMSG_DATA(c), &u, sizeof(u));
        const ssize_t r = sendmsg(fd, &m, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && errno == EPERM && sent == 0)
            return 0;
        if (r <= 0)
            return -1;
        sent += (size_t)r;
    }
    return 1;
}
