/*
 * The ping module's read callback on arbitrary datagrams, with two pings
 * outstanding (a raw-socket stand-in hands the bytes over and takes what
 * is sent). The first input byte chooses whether the rest is the whole
 * datagram or follows an IPv4 header from the destination and an echo
 * head naming an outstanding ping, so that the checks past the header are
 * reached. A datagram completes at most one ping, and the pings it does
 * not complete stay outstanding.
 */
#include <arpa/inet.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "fuzz/orv_fuzz_codec.h"
#include "net/unix/orv_sock_ping.h"

namespace {

std::vector<uint8_t> inbox;
orv_net_addr_t dest;
int completions;

orv_status_t s_create(orv_socket_t *s, int, int, int)
{
    *s = 1;
    return ORV_OK;
}
orv_status_t s_setsockopt(orv_socket_t *, orv_uint32_t, const orv_sock_optval_t *) { return ORV_OK; }
orv_status_t s_set_callback(orv_socket_t *, orv_sock_callback_fun_t, void *, void *, orv_uint32_t) { return ORV_OK; }
orv_status_t s_ok(orv_socket_t *) { return ORV_OK; }
orv_status_t s_release(orv_socket_t *, orv_uint32_t) { return ORV_OK; }
orv_status_t s_recvfrom(orv_socket_t *, void *data, orv_uint32_t size, int, orv_net_addr_t *from, orv_uint32_t *got)
{
    *got = (orv_uint32_t)std::min<size_t>(size, inbox.size());
    memcpy(data, inbox.data(), *got);
    *from = dest;
    return ORV_OK;
}
orv_status_t s_sendto(orv_socket_t *, const void *, orv_uint32_t size, int, const orv_net_addr_t *, orv_uint32_t *sent)
{
    *sent = size;
    return ORV_OK;
}
orv_status_t s_bind(orv_socket_t *, orv_net_addr_t *, orv_uint32_t) { return ORV_OK; }
orv_status_t s_getname(orv_socket_t *, orv_net_addr_t *, orv_bool_t) { return ORV_OK; }
const orv_sock_ping_sys_t standin = {s_create, s_setsockopt, s_set_callback, s_ok, s_release,
                                     s_recvfrom, s_sendto, s_bind, s_getname};

orv_sock_ping_desc_t pings[2];

void done(void *user, uintptr_t, orv_status_t)
{
    completions++;
    *static_cast<bool *>(user) = true;
}
bool finished[2];

void send(int i)
{
    memset(&pings[i], 0, sizeof(pings[i]));
    pings[i].destination = dest;
    pings[i].timeout = {3600, 0};
    pings[i].callback = done;
    pings[i].user_data = &finished[i];
    finished[i] = false;
    orv_fuzz_check(orv_sock_ping(&pings[i]) == ORV_E_IN_PROGRESS);
}

void start(void)
{
    orv_fuzz_runtime();
    memset(&dest, 0, sizeof(dest));
    dest.type = ORV_NET_ADDR_TYPE_IPV4;
    inet_pton(AF_INET, "127.0.0.1", &dest.u.ipv4.addr);
    orv_sock_ping_set_sys(&standin);
    orv_fuzz_check(orv_sock_ping_init() == ORV_OK);
    send(0);
    send(1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = (start(), true);
    (void)started;
    if (size == 0)
        return 0;
    inbox.clear();
    if (data[0] & 1) {
        const orv_sock_ping_desc_t &p = pings[(data[0] >> 1) & 1];
        uint8_t head[40] = {0x45};
        head[9] = 1;
        memcpy(&head[12], &dest.u.ipv4.addr, 4);
        orv_sock_ping_echo_packet_t echo;
        memset(&echo, 0, sizeof(echo));
        echo.identifier = (orv_uint16_t)(p.desc_id & 0xffff);
        echo.sequence = (orv_uint16_t)(p.desc_id >> 16);
        echo.desc_id = p.desc_id;
        memcpy(&head[20], &echo, sizeof(echo));
        /* The fuzzer's bytes overwrite the head from its start. */
        size_t n = std::min(size - 1, sizeof(head));
        memcpy(head, data + 1, std::min<size_t>(n, (data[0] >> 2) & 31));
        inbox.assign(head, head + sizeof(head));
        inbox.resize(std::min(sizeof(head), 20 + (size_t)(data[0] >> 2)));
    } else {
        inbox.assign(data + 1, data + size);
    }
    int before = completions;
    orv_socket_t s = 1;
    orv_sock_ping_recv_cb(&s, nullptr, nullptr, ORV_SOCK_CB_READ, ORV_OK);
    orv_fuzz_check(completions - before <= 1);
    for (int i = 0; i < 2; i++)
        if (finished[i])
            send(i);
    return 0;
}
