/*
 * The global dispatch state shared by the worker pool (common/orv_sched)
 * and the socket layer: one dispatch queue of entries that the pool's
 * threads take first come, first served, and the socket layer's own
 * dispatch threads, flags, lock and socket-table freelist beside it.
 *
 * Ownership:
 * - The worker pool owns npool, pool_thg, disp_mutex, disp_q, disp_cond and
 *   disp_q_fl; the socket layer owns disp_thg, flags, mutex and hte_fl.
 * - disp_mutex guards disp_q and every entry's link while it is queued.
 * - An entry with ORV_SOCK_ALT_DISP_FLAG_OWNED belongs to the record it is
 *   embedded in (a timeout's `sched`); others come from disp_q_fl and go
 *   back to it after they ran.
 */
#pragma once

#include "common/orv_list_dl.h"
#include "common/orv_thread.h"
#include "common/orv_thread_ctxid.h"
#include "common/orv_types.h"

struct orv_user_timeout_s;
typedef struct orv_freelist_s orv_freelist_t;

/* A timeout's procedure: proc(tm, arg1, arg2). */
typedef void (*orv_timeout_proc_t)(struct orv_user_timeout_s *tm, void *arg1, void *arg2);
/* An alternate dispatch: func(arg1, arg2) on a worker. */
typedef void (*orv_sock_alt_disp_fun_t)(void *arg1, void *arg2);

/* The socket layer's table entry; only passed through here. */
typedef struct orv_sock_hte_s orv_sock_hte_t;

typedef orv_uint32_t orv_sock_sys_event_type_t;
enum : orv_sock_sys_event_type_t {
    ORV_SOCK_SYS_EVENT_INVALID = 0,
    ORV_SOCK_SYS_EVENT_ALT_DISPATCH = 1,
    ORV_SOCK_SYS_EVENT_TIMEOUT = 2,
    ORV_SOCK_SYS_EVENT_SOCKET = 3,
    ORV_SOCK_SYS_EVENT_FREE = 0xFFFFFFFF, /* an entry resting in the freelist */
};

typedef orv_uint32_t orv_sock_alt_disp_flags_t;
enum : orv_sock_alt_disp_flags_t {
    ORV_SOCK_ALT_DISP_FLAG_OWNED = 0x1, /* not returned to the freelist after it ran */
};

/* Socket callback kinds (low four bits of cb_type). */
enum : orv_uint32_t {
    ORV_SOCK_CB_READ = 0x01,
    ORV_SOCK_CB_WRITE = 0x02,
    ORV_SOCK_CB_ERROR = 0x04,
    ORV_SOCK_CB_CONNECT = 0x08,
};

typedef struct orv_sock_disp_q_s {
    orv_list_dl_t link;
    orv_thread_ctxid_t ctxid; /* adopted by the worker while it runs the entry */
    union {
        struct {
            orv_sock_alt_disp_fun_t func;
            void *arg1;
            void *arg2;
        } alt_disp;
        struct {
            orv_timeout_proc_t func;
            void *arg1;
            void *arg2;
        } timeout;
        struct {
            orv_sock_hte_t *hte;
            orv_uint32_t cb_type;
        } socket;
    } event;
    orv_sock_sys_event_type_t type;
    orv_sock_alt_disp_flags_t flags;
} orv_sock_disp_q_t;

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

/* The socket layer's settings in the automatic option block. */
typedef struct orv_net_auto_opts_s {
    orv_uint32_t npool;               /* "sock-thpool-size" */
    orv_bool_t dedicated_hb_thread;   /* "sock-thpool-hb-dedicated" */
} orv_net_auto_opts_t;
static_assert(sizeof(orv_net_auto_opts_t) == 8);

#define ORV_SOCK_THPOOL_SIZE_APP_DEFAULT 7u

/* What the options filled in; the worker pool reads npool at its start.
 * {1, false} until the options are set up, {0, false} from their set-up
 * until they are applied (a start in between fails with 9141). */
extern orv_net_auto_opts_t orv_net_auto_opts;

/* The socket layer's callback dispatch, set when the socket layer starts;
 * a worker calls it for an entry of type 3. */
typedef void (*orv_sock_generic_disp_func_t)(orv_sock_hte_t *hte, orv_uint32_t type);
extern orv_sock_generic_disp_func_t orv_sock_generic_disp_func_p;
