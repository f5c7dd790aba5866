/*
 * The kernel host's gateway on arbitrary bytes, in the module build over
 * the kernel stand-in. Input: the bytes a process sends on its connection
 * (messages of any kind, length, call number and segments). They go
 * through the request decoder as one CALL body, then as the whole stream
 * of one connection served in process for an unprivileged task (nothing
 * it may do changes the namespace); the host's questions about memory
 * meet the end of the stream. The replies are read as they come, as the
 * process would read them (unread, they would fill the socket and stop
 * the host in its send).
 *
 * Checks: the decoder's answer is 0, -EINVAL or -ENOSYS, and a decoded
 * call's segments lie in the body; serving ends (the stream's end) with
 * the task released; nothing leaks (ASan).
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "sim/kernel/host/orv_kernel_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    uint16_t no;
    memcpy(&no, data, sizeof(no));
    orv_kernel_host_call call;
    long rc = orv_kernel_host_decode(no, data + 2, size - 2, &call);
    if (rc != 0 && rc != -EINVAL && rc != -ENOSYS)
        abort();
    for (uint32_t i = 0; rc == 0 && i < call.nsegs; i++) {
        const orv_kernel_host_seg &s = call.segs[i];
        if (s.in != nullptr && (s.in < data + 2 || s.in + s.len > data + size))
            abort();
    }
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        abort();
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = write(sv[0], data + sent, size - sent);
        if (n <= 0)
            abort();
        sent += (size_t)n;
    }
    shutdown(sv[0], SHUT_WR);
    std::thread replies([fd = sv[0]] {
        char buf[4096];
        while (read(fd, buf, sizeof(buf)) > 0) {
        }
    });
    orv_gw_stats before, after;
    orv_kernel_host_stats(&before);
    orv_kernel_host_peer peer = {};
    orv_kernel_host_creds_of_ids(65534, 65534, &peer.creds);
    orv_kernel_host_serve(sv[1], &peer);
    orv_kernel_host_stats(&after);
    shutdown(sv[0], SHUT_RD);
    replies.join();
    if (after.tasks_released != before.tasks_released + 1 || after.connections != before.connections)
        abort();
    close(sv[0]);
    return 0;
}
