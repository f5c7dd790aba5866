/*
 * The user build's socket table, dispatch queue and system-call seams,
 * as the module build's test binaries see them: absent. The net and RPC
 * suites compile once and name these entry points; linked over the
 * module build they find these stand-ins, and the tests that reach them
 * skip there (ORV_TEST_USER_BUILD_ONLY). One that does not skip stops here.
 */
#include <stdio.h>
#include <stdlib.h>

#include "net/generic/orv_sock_generic.h"
#include "net/orv_sock_sys.h"

namespace {

[[noreturn]] void orv_test_user_only(const char *what)
{
    fprintf(stderr, "%s belongs to the user build: the test must skip in the module build\n", what);
    abort();
}

} // namespace

orv_status_t orv_sock_generic_get_flags(orv_socket_t *, orv_uint32_t, orv_uint32_t *)
{
    orv_test_user_only("orv_sock_generic_get_flags");
}

orv_status_t orv_sock_generic_mark_socket_closed(orv_socket_t *)
{
    orv_test_user_only("orv_sock_generic_mark_socket_closed");
}

orv_status_t orv_sock_generic_count_sockets(orv_uint32_t *) { orv_test_user_only("orv_sock_generic_count_sockets"); }

orv_status_t orv_sock_generic_alt_dispatch_full(orv_sock_alt_dispatch_data_t *, orv_sock_alt_disp_fun_t, void *,
                                                void *, orv_sock_alt_disp_flags_t)
{
    orv_test_user_only("orv_sock_generic_alt_dispatch_full");
}

orv_status_t orv_sock_generic_alt_dispatch_alloc(orv_sock_alt_dispatch_data_t **)
{
    orv_test_user_only("orv_sock_generic_alt_dispatch_alloc");
}

void orv_sock_generic_alt_dispatch_go(orv_sock_alt_dispatch_data_t *, orv_sock_alt_disp_fun_t, void *, void *)
{
    orv_test_user_only("orv_sock_generic_alt_dispatch_go");
}

void orv_sock_generic_alt_dispatch_free(orv_sock_alt_dispatch_data_t *)
{
    orv_test_user_only("orv_sock_generic_alt_dispatch_free");
}

orv_status_t orv_sock_err_linux_user_to_orv(int) { orv_test_user_only("orv_sock_err_linux_user_to_orv"); }

orv_status_t orv_sock_linux_user_readv_now(orv_socket_t *, orv_sock_iovec_t *, orv_uint32_t, orv_uint32_t *)
{
    orv_test_user_only("orv_sock_linux_user_readv_now");
}

orv_bool_t orv_sock_linux_user_never_waits(orv_socket_t) { orv_test_user_only("orv_sock_linux_user_never_waits"); }

orv_bool_t orv_sock_linux_user_stay_blocking(orv_socket_t, orv_bool_t, orv_uint32_t)
{
    orv_test_user_only("orv_sock_linux_user_stay_blocking");
}

/* The seams are only ever replaced and put back by the tests. */
int (*orv_sock_linux_user_bind_proc)(int fd, const struct sockaddr *addr, socklen_t len) = nullptr;
int (*orv_sock_linux_user_getpid_proc)(void) = nullptr;
int (*orv_sock_linux_user_connect_proc)(int fd, const struct sockaddr *addr, socklen_t len) = nullptr;
int (*orv_sock_linux_user_accept_proc)(int fd, struct sockaddr *addr, socklen_t *len) = nullptr;

orv_status_t orv_sock_sys_fdset_init(orv_sock_sys_fdset_t *) { orv_test_user_only("orv_sock_sys_fdset_init"); }
void orv_sock_sys_fdset_destroy(orv_sock_sys_fdset_t *) { orv_test_user_only("orv_sock_sys_fdset_destroy"); }
orv_status_t orv_sock_linux_user_insert_in_fdset(orv_sock_sys_fdset_t *, orv_uint32_t, orv_socket_t)
{
    orv_test_user_only("orv_sock_linux_user_insert_in_fdset");
}
orv_status_t orv_sock_linux_user_select(orv_sock_fdset_info_t *, orv_uint32_t, const orv_timespec_t *,
                                        orv_uint32_t *, orv_sock_global_info_t *)
{
    orv_test_user_only("orv_sock_linux_user_select");
}
orv_bool_t orv_sock_linux_user_rearm_mark(orv_sock_sys_fdset_t *, orv_uint32_t, orv_bool_t *)
{
    orv_test_user_only("orv_sock_linux_user_rearm_mark");
}
void orv_sock_linux_user_rearm_tell(orv_sock_sys_fdset_t *, orv_uint32_t, orv_socket_t)
{
    orv_test_user_only("orv_sock_linux_user_rearm_tell");
}
