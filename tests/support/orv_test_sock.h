/*
 * Plain stream sockets for tests that speak to the socket layer from
 * outside it (a hand-made client, a listener that never accepts): system
 * sockets over the user build, the in-memory network's over the
 * simulation platform. Descriptors and results follow the system calls
 * (-1 and errno on failure); every socket is IPv4 on the loopback address.
 */
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

/* The IPv4 loopback address with a port (0: one the system picks). */
sockaddr_in orv_test_sock_loopback(unsigned short port);
/* flags: SOCK_NONBLOCK or 0. */
int orv_test_sock_stream(int flags);
/* port in host order; 0 picks one. */
int orv_test_sock_bind(int fd, unsigned short port);
int orv_test_sock_listen(int fd, int backlog);
int orv_test_sock_connect(int fd, unsigned short port);
int orv_test_sock_accept(int fd);
/* The bound port in host order, 0 on failure. */
unsigned short orv_test_sock_port(int fd);
/* A port nobody listens on now, for a listener that must know its port
 * before it binds. It lies below the range the system hands out itself,
 * so no other process's bind to port 0 or connect takes it meanwhile;
 * only another caller picking the same one could (a chance in thousands). */
unsigned short orv_test_sock_free_port(void);
ssize_t orv_test_sock_send(int fd, const void *buf, size_t len);
ssize_t orv_test_sock_recv(int fd, void *buf, size_t len);
/* >0 once readable (data, end of stream or an error), 0 after timeout_ms. */
int orv_test_sock_wait_readable(int fd, int timeout_ms);
int orv_test_sock_shutdown_write(int fd);
/* Lingering on with 0 seconds: the close resets the peer. */
int orv_test_sock_reset_on_close(int fd);
int orv_test_sock_close(int fd);
