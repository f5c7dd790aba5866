/*
 * The socket seam's calls that every user-space platform answers from the
 * generic socket layer alone (the POSIX sockets and the simulation's
 * in-memory ones): deprecation, alternate dispatch, callbacks and the
 * per-type locks.
 */
#include "net/generic/orv_sock_generic.h"
#include "net/orv_sock_sys.h"

orv_status_t orv_sock_sys_deprecate(orv_socket_t *sock) { return orv_sock_generic_deprecate(sock); }

orv_status_t orv_sock_sys_alt_dispatch_full(orv_sock_alt_dispatch_data_t *desc, orv_sock_alt_disp_fun_t fun,
                                            void *arg1, void *arg2, orv_sock_alt_disp_flags_t flags)
{
    return orv_sock_generic_alt_dispatch_full(desc, fun, arg1, arg2, flags);
}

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
