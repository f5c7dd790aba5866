/*
 * The kernel's network pieces beside the socket layer: the kernel context
 * in which the module calls socket ioctls on kernel buffers, the net
 * layer's option slot, host-name lookup (none in the kernel) and the
 * socket ping layer, which offers no ping in the kernel.
 */
#pragma once

#include "common/linux/orv_linux_kernel.h"
#include "common/orv_net_addr_types.h"

typedef struct orv_net_addr_list_s orv_net_addr_list_t;
typedef struct orv_shutdown_list_s orv_shutdown_list_t;

/* What a kernel context replaced: the credentials in force and the
 * thread's address limit. */
typedef struct orv_linux_kernel_context_s {
    const struct cred *saved_cred;
    mm_segment_t saved_fs;
} orv_linux_kernel_context_t;

/* Raises the address limit to KERNEL_DS and runs on fresh root
 * credentials (asserted to be had), saving both. */
void orv_linux_kernel_context_save(orv_linux_kernel_context_t *ctx);
/* Puts the credentials back, then the address limit. */
void orv_linux_kernel_context_restore(orv_linux_kernel_context_t *ctx);

/* Slot 6 of the automatic-option handlers: the net layer's options (the
 * socket worker pool's size). orv_kernel_net_init installs it (it runs at
 * once on a block already applied); 0. orv_kernel_net_shutdown clears the
 * slot; 0. */
orv_status_t orv_kernel_net_init(void);
orv_status_t orv_kernel_net_shutdown(void);

/* No name service in the kernel: 1 whatever is asked. */
orv_status_t orv_net_gethostbyname(const char *name, orv_net_addr_list_t **list);

/* ---- the socket ping layer (no ping in the kernel) ----------------------------------- */

typedef struct orv_sock_ping_desc_s orv_sock_ping_desc_t;

/* The layer pattern; the first start allocates the zeroed receive buffer
 * orv_sock_ping_rcvbuf (ORV_SOCK_PING_RCVBUF_SIZE bytes; 5 without it). */
inline constexpr orv_uint32_t ORV_SOCK_PING_RCVBUF_SIZE = 9096;
extern char *orv_sock_ping_rcvbuf;
orv_status_t orv_sock_ping_init(void);
void orv_sock_ping_shutdown(void);
orv_bool_t orv_sock_ping_check_initted(void);
orv_status_t orv_sock_ping_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_sock_ping_shutdown_auto(void *ignored);
void orv_sock_ping_module_lock__init_once_proc(void);
/* Each 1 ("Operation not supported"), touching nothing. */
orv_status_t orv_sock_ping(const orv_net_addr_t *addr, orv_sock_ping_desc_t *desc);
orv_status_t orv_sock_ping_bind_local(const orv_net_addr_t *addr);
orv_status_t orv_sock_ping_getsockname(orv_net_addr_t *addr);
orv_status_t orv_sock_ping_desc_alloc(orv_sock_ping_desc_t **desc);
/* 0. */
orv_status_t orv_sock_ping_unbind_local(void);
/* Nothing. */
void orv_sock_ping_desc_cleanup(orv_sock_ping_desc_t *desc);
