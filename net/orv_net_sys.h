/*
 * The platform's part of the network layer that addresses need: its start
 * and stop, the host's interface addresses and the loopback test.
 */
#pragma once

#include "common/orv_net_addr_types.h"

typedef struct orv_net_addr_list_s orv_net_addr_list_t;

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

/* The platform's start on the net layer's shutdown list: nothing to do in
 * user space; 0. The _wrap form is for callers without a list. */
orv_status_t orv_sys_net_init(orv_shutdown_list_t *sl);
orv_status_t orv_sys_net_init_wrap(void);

/* The addresses of the interfaces that are up, in interface order, as a
 * fresh address list (port 0; an interface of another family gives an
 * empty address). 3 for a failing system call, 5 out of memory. */
orv_status_t orv_sys_net_get_local_host_addrs(orv_bool_t allow_ipv6_ll, orv_net_addr_list_t **net_addr_listp);

/* IPv4 127.0.0.0/8 or IPv6 ::1. */
orv_bool_t orv_sys_net_is_loopback_addr(const orv_net_addr_t *addr);

/* IPv4 0.0.0.0 or IPv6 all zero; other types false. */
orv_bool_t orv_sys_net_is_wildcard_addr(const orv_net_addr_t *addr);
/* Type 2: the IPv6 any-address bytes; any other type: IPv4 0.0.0.0 (type
 * set to 1). The port is left as it was. */
void orv_sys_net_set_wildcard_addr(orv_net_addr_t *net_addr, orv_net_addr_type_t type);
/* Type 2: ::1; any other type: IPv4 127.0.0.1. The port is left. */
void orv_sys_net_set_loopback_addr(orv_net_addr_t *net_addr, orv_net_addr_type_t type);
