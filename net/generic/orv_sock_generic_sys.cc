/*
 * The socket seam's calls that every user-space platform answers from the
 * generic socket layer alone (the POSIX sockets and the simulation's
 * in-memory ones): deprecation, alternate dispatch, callbacks, the
 * per-type locks, holds and read claims, reads and writes of one buffer,
 * stream sockets by address type and an accepted socket's entry; and the
 * descriptor set's two arrays.
 */
#include <atomic>

#include <string.h>
#include <sys/socket.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "net/generic/orv_sock_generic.h"
#include "net/orv_sock_sys.h"

orv_status_t orv_sock_sys_deprecate(orv_socket_t *sock) { return orv_sock_generic_deprecate(sock); }

orv_status_t orv_sock_sys_alt_dispatch_full(orv_sock_alt_dispatch_data_t *desc, orv_sock_alt_disp_fun_t fun,
                                            void *arg1, void *arg2, orv_sock_alt_disp_flags_t flags)
{
    return orv_sock_generic_alt_dispatch_full(desc, fun, arg1, arg2, flags);
}

orv_bool_t orv_sock_sys_in_worker_callback(void) { return ORV_FALSE; }

orv_status_t orv_sock_sys_alt_dispatch_alloc(orv_sock_alt_dispatch_data_t **elem_out)
{
    return orv_sock_generic_alt_dispatch_alloc(elem_out);
}

void orv_sock_sys_alt_dispatch_go(orv_sock_alt_dispatch_data_t *elem, orv_sock_alt_disp_fun_t fun, void *arg1,
                                  void *arg2)
{
    orv_sock_generic_alt_dispatch_go(elem, fun, arg1, arg2);
}

void orv_sock_sys_alt_dispatch_free(orv_sock_alt_dispatch_data_t *elem) { orv_sock_generic_alt_dispatch_free(elem); }

orv_status_t orv_sock_sys_set_callback(orv_socket_t *sock, orv_sock_callback_fun_t cb_func, void *cb_arg1,
                                       void *cb_arg2, orv_uint32_t type)
{
    return orv_sock_generic_set_callback(sock, cb_func, cb_arg1, cb_arg2, type);
}

orv_status_t orv_sock_sys_socket_lock(orv_socket_t *sock, orv_uint32_t type)
{
    return orv_sock_generic_socket_lock(sock, type);
}

orv_status_t orv_sock_sys_socket_release(orv_socket_t *sock, orv_uint32_t type)
{
    return orv_sock_generic_socket_release(sock, type);
}

orv_status_t orv_sock_sys_hold(const orv_socket_t *sock) { return orv_sock_generic_hold(sock); }

void orv_sock_sys_unhold(const orv_socket_t *sock) { orv_sock_generic_unhold(sock); }

namespace {

/* The look before a held wait sleeps, and how many threads look at once. */
constexpr orv_uint32_t orv_sock_held_spin_us = 50;
std::atomic<orv_uint32_t> orv_sock_held_spinners{0};

} // namespace

orv_bool_t orv_sock_sys_wait_held(const orv_socket_t *sock, orv_uint32_t type, orv_uint32_t timeout_us)
{
    const orv_bool_t write = type == ORV_SOCK_CB_WRITE ? ORV_TRUE : ORV_FALSE;
    /* The look yields after each try, so it takes no processor that
     * another thread wants (the peer moving the bytes is often woken onto
     * this one): a plain spin had to be kept off a machine past its
     * processors, where each refill of the socket then cost a sleep and a
     * wake-up on both sides. */
    if (timeout_us > orv_sock_held_spin_us) {
        if (orv_sock_held_spinners.fetch_add(1, std::memory_order_relaxed) < orv_sock_linux_user_spinners_max()) {
            const orv_bool_t came = orv_sock_linux_user_spin_yielding(*sock, write, orv_sock_held_spin_us);
            orv_sock_held_spinners.fetch_sub(1, std::memory_order_relaxed);
            if (came)
                return ORV_TRUE;
            timeout_us -= orv_sock_held_spin_us;
        } else {
            orv_sock_held_spinners.fetch_sub(1, std::memory_order_relaxed);
        }
    }
    return write ? orv_sock_linux_user_wait_writable(*sock, timeout_us)
                 : orv_sock_linux_user_wait_readable(*sock, timeout_us);
}

orv_status_t orv_sock_sys_read_claim(const orv_socket_t *sock, orv_sock_read_claim_t *claim)
{
    return orv_sock_generic_read_claim(sock, claim);
}

orv_status_t orv_sock_sys_read_claim_or_hold(const orv_socket_t *sock, const void *arg1, const void *arg2,
                                             orv_sock_read_claim_t *claim)
{
    return orv_sock_generic_read_claim_or_hold(sock, arg1, arg2, claim);
}

orv_status_t orv_sock_sys_read_claimed(orv_sock_read_claim_t *claim, orv_uint32_t timeout_us)
{
    return orv_sock_generic_read_claimed(claim, timeout_us);
}

orv_status_t orv_sock_sys_read_claim_wait(const orv_sock_read_claim_t *claim, orv_uint32_t timeout_us)
{
    return orv_sock_generic_read_claim_wait(claim, timeout_us);
}

orv_status_t orv_sock_sys_read_claim_end(orv_sock_read_claim_t *claim) { return orv_sock_generic_read_claim_end(claim); }

orv_status_t orv_sock_sys_read_claim_park(orv_sock_read_claim_t *claim, orv_uint32_t *watch, orv_uint32_t expect)
{
    return orv_sock_generic_read_claim_park(claim, watch, expect);
}

orv_status_t orv_sock_sys_read_unpark(const orv_socket_t *sock) { return orv_sock_generic_read_unpark(sock); }

orv_status_t orv_sock_sys_read(orv_socket_t *socket, void *buf, orv_uint32_t nbytes, orv_uint32_t *n_read)
{
    orv_sock_iovec_t iov = {buf, nbytes};
    return orv_sock_sys_readv(socket, &iov, 1, n_read);
}

orv_status_t orv_sock_sys_write(orv_socket_t *socket, const void *buf, orv_uint32_t nbytes,
                                orv_uint32_t *n_written)
{
    orv_sock_iovec_t iov = {(void *)buf, nbytes};
    return orv_sock_sys_writev(socket, &iov, 1, n_written);
}

orv_status_t orv_sock_sys_socket_create(orv_net_addr_type_t addr_type, orv_socket_t *sock_p)
{
    if (addr_type == ORV_NET_ADDR_TYPE_IPV4)
        return orv_sock_sys_socket_create_type(sock_p, AF_INET, SOCK_STREAM, 0);
    if (addr_type == ORV_NET_ADDR_TYPE_IPV6)
        return orv_sock_sys_socket_create_type(sock_p, AF_INET6, SOCK_STREAM, 0);
    return ORV_E_SOCK_UNKNOWN_ADDR_TYPE;
}

orv_status_t orv_sock_generic_accepted(orv_socket_t *sock_out, int fd, const struct sockaddr *peer,
                                       orv_net_addr_t *addr_out, int (*close_fd)(int))
{
    *sock_out = fd;
    orv_status_t st = orv_sock_generic_hte_install(sock_out, ORV_TRUE, 0);
    if (st != ORV_OK) {
        (void)close_fd(fd);
        *sock_out = -1;
        return st;
    }
    if (orv_sock_generic_set_flag(sock_out, ORV_SOCK_FLAG_CONNECTED, ORV_FALSE) != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "Unable to set CONNECTING flag\n");
    if (addr_out != nullptr) {
        st = orv_sock_sys_sockaddr_to_netaddr(peer, addr_out);
        if (st != ORV_OK) {
            orv_sock_sys_socket_destroy(sock_out);
            *sock_out = -1;
            return st;
        }
    }
    return ORV_OK;
}

/* ---- descriptor set arrays ------------------------------------------------- */

size_t orv_sock_fdset_bytes(orv_uint32_t n) { return n * sizeof(orv_sock_fdset_elem_t); }

void orv_sock_fdset_clear(orv_sock_fdset_elem_t *elems, orv_uint32_t n)
{
    for (orv_uint32_t i = 0; i < n; i++)
        elems[i] = {-1, 0, 0};
}

void orv_sock_fdset_free_arrays(orv_sock_sys_fdset_t *fdset)
{
    if (fdset->fdset != nullptr)
        orv_free(fdset->fdset, orv_sock_fdset_bytes(fdset->n_alloc), ORV_MEM_POOL_ID__ORV_MAIN);
    if (fdset->armed != nullptr)
        orv_free(fdset->armed, orv_sock_fdset_bytes(fdset->n_alloc), ORV_MEM_POOL_ID__ORV_MAIN);
    fdset->fdset = fdset->armed = nullptr;
    fdset->n_alloc = 0;
}

orv_status_t orv_sock_fdset_grow(orv_sock_sys_fdset_t *fdset, orv_uint32_t n, void (*lock)(void),
                                 void (*unlock)(void))
{
    auto *grown = (orv_sock_fdset_elem_t *)orv_malloc(orv_sock_fdset_bytes(n), ORV_MEM_POOL_ID__ORV_MAIN);
    auto *armed = (orv_sock_fdset_elem_t *)orv_malloc(orv_sock_fdset_bytes(n), ORV_MEM_POOL_ID__ORV_MAIN);
    if (grown == nullptr || armed == nullptr) {
        if (grown != nullptr)
            orv_free(grown, orv_sock_fdset_bytes(n), ORV_MEM_POOL_ID__ORV_MAIN);
        if (armed != nullptr)
            orv_free(armed, orv_sock_fdset_bytes(n), ORV_MEM_POOL_ID__ORV_MAIN);
        return ORV_E_NOMEM;
    }
    if (lock != nullptr)
        lock();
    orv_uint32_t old = fdset->n_alloc;
    if (old != 0) {
        memcpy(grown, fdset->fdset, orv_sock_fdset_bytes(old));
        memcpy(armed, fdset->armed, orv_sock_fdset_bytes(old));
    }
    orv_sock_fdset_clear(grown + old, n - old);
    orv_sock_fdset_clear(armed + old, n - old);
    orv_sock_fdset_free_arrays(fdset);
    fdset->fdset = grown;
    fdset->armed = armed;
    fdset->n_alloc = n;
    if (unlock != nullptr)
        unlock();
    return ORV_OK;
}
