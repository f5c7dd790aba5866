/*
 * The dispatch state that the worker pool and the socket layer share: the
 * dispatch-queue element, the global record and the pool-size options.
 *
 * Ownership inside orv_sock_global_info: the worker pool owns npool,
 * pool_thg, disp_mutex, disp_q, disp_cond and disp_q_fl; the socket layer
 * owns disp_thg, flags, mutex and hte_fl. Lock order: mutex before
 * disp_mutex, never the other way.
 */
#pragma once

#include "common/orv_freelist.h"
#include "common/orv_list_dl.h"
#include "common/orv_thread.h"
#include "common/orv_thread_ctxid.h"
#include "common/orv_types.h"

struct orv_sock_hte_s;

typedef void (*orv_sock_alt_disp_fun_t)(void *arg1, void *arg2);

typedef orv_uint32_t orv_sock_sys_event_type_t;
enum : orv_sock_sys_event_type_t {
    ORV_SOCK_SYS_EVENT_INVALID = 0,
    ORV_SOCK_SYS_EVENT_ALT_DISP = 1,
    ORV_SOCK_SYS_EVENT_TIMEOUT = 2,
    ORV_SOCK_SYS_EVENT_SOCKET = 3,
    /* the element sits on its freelist */
    ORV_SOCK_SYS_EVENT_FREE = 0xFFFFFFFFu,
};

typedef orv_uint32_t orv_sock_alt_disp_flags_t;
enum : orv_sock_alt_disp_flags_t {
    /* the element belongs to its owner; the pool never frees it */
    ORV_SOCK_ALT_DISP_FLAG_OWNED = 0x1,
    /* queue without signalling a pool thread */
    ORV_SOCK_ALT_DISP_FLAG_NO_SIGNAL = 0x2,
};

typedef struct orv_sock_disp_q_s {
    orv_list_dl_t link;
    orv_thread_ctxid_t ctxid;
    union {
        struct {
            orv_sock_alt_disp_fun_t func;
            void *arg1;
            void *arg2;
        } alt_disp;
        struct {
            void *func;
            void *arg1;
            void *arg2;
        } timeout;
        struct {
            struct orv_sock_hte_s *hte;
            orv_uint32_t cb_type;
        } socket;
    } event;
    orv_sock_sys_event_type_t type;
    orv_sock_alt_disp_flags_t flags;
} orv_sock_disp_q_t;

/* What callers embed to queue work without an allocation. */
typedef orv_sock_disp_q_t orv_sock_alt_dispatch_data_t;

/* Bits of orv_sock_global_info.flags. */
enum : orv_uint32_t {
    ORV_SOCK_GLOBAL_DISP_THREADS_RUN = 0x1,
    ORV_SOCK_GLOBAL_SHUTTING_DOWN = 0x4,
};

typedef struct orv_sock_generic_global_desc_info_s {
    orv_uint32_t npool;
    orv_thread_group_t pool_thg;
    orv_mutex_t disp_mutex;
    orv_list_dl_holder_t disp_q;
    orv_cond_t disp_cond;
    orv_freelist_t *disp_q_fl;
    orv_thread_group_t disp_thg;
    orv_uint32_t flags;
    orv_mutex_t mutex;
    orv_freelist_t *hte_fl;
} orv_sock_global_info_t;

extern orv_sock_global_info_t orv_sock_global_info;

/* The socket layer's dispatch of one socket event; set by the socket
 * layer's start, called by a pool thread for elements of type SOCKET. */
extern void (*orv_sock_generic_disp_func_p)(struct orv_sock_hte_s *hte, orv_uint32_t type);

/* Pool-size options (filled by "sock-thpool-size" and
 * "sock-thpool-hb-dedicated"); {1, false} before any option handling. */
typedef struct orv_net_auto_opts_s {
    orv_uint32_t npool;
    orv_bool_t dedicated_hb_thread;
} orv_net_auto_opts_t;

extern orv_net_auto_opts_t orv_net_auto_opts;
