/*
 * A general thread pool: a fixed set of worker threads fed from an
 * unbounded queue of requests, each with a work procedure and an optional
 * completion, for layers that need work done asynchronously.
 *
 * A pool is busy when queued requests plus busy workers reach the number
 * of workers. Work and completions run with no pool lock held. Destroying
 * a pool drops the requests still queued: their work never runs, and each
 * completion runs once with status 2 so its caller learns the request's
 * end.
 */
#pragma once

#include <atomic>

#include "common/orv_completion.h"
#include "common/orv_queue.h"
#include "common/orv_thread.h"
#include "common/orv_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

enum : orv_uint32_t {
    ORV_THPOOL_SUBMIT_INLINE_IF_BUSY = 1, /* busy: run in the caller's thread */
    ORV_THPOOL_SUBMIT_SYNC = 2,           /* always run in the caller's thread */
    ORV_THPOOL_SUBMIT_FAIL_IF_BUSY = 4,   /* busy: refuse with 61 */
    ORV_THPOOL_SUBMIT_QUEUE = 8,          /* queue even without a completion (orv_thpool_submit) */
};

typedef orv_status_t (*orv_thpool_proc_t)(void *arg1, void *arg2);
typedef void (*orv_thpool_done_proc_t)(orv_status_t status, void *arg1, void *arg2);

typedef struct orv_thpool_req_s {
    orv_uint64_t reserved;
    orv_thpool_proc_t proc;
    void *arg1;
    void *arg2;
    orv_completion_t done;
    orv_uint32_t caller_owned; /* 1: the caller's record, never the freelist's */
} orv_thpool_req_t;

typedef struct orv_thpool_s {
    orv_uint32_t dispatched;
    orv_uint32_t max_busy_seen;
    orv_uint32_t max_queued_seen;
    orv_thread_group_t group;
    orv_mutex_t lock;
    orv_cond_t cond;
    orv_queue_t queue;
    orv_uint32_t workers;
    orv_uint32_t busy;
    orv_uint32_t queued;
    /* Workers past their last step: the group lock's unlock touches the
     * lock after the destroyer may hold it, so the pool is freed only
     * once every worker has counted itself out here, its last touch of
     * the pool. */
    std::atomic<int> left;
} orv_thpool_t;

/* The layer pattern (common/orv_layer.h). */
orv_status_t orv_thpool_init(void);
void orv_thpool_shutdown(void);
orv_bool_t orv_thpool_check_initted(void);
orv_status_t orv_thpool_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_thpool_shutdown_auto(void *ignored);

/* 7 for a null name or result or no threads; the layer's start status; 5;
 * the set-up or thread-start failure (nothing of the pool remains). With
 * a shutdown list the pool's destruction is registered on it. */
orv_status_t orv_thpool_create(const char *name, orv_uint32_t thread_count, orv_shutdown_list_t *sl,
                               orv_thpool_t **pool_p);
void orv_thpool_destroy(orv_thpool_t *pool);
void orv_thpool_destroy_auto(void *pool_pp);

/* 55 when queued (the work runs later, then the completion); the work's
 * status when it ran in the caller's thread; 7 bad flags or arguments; 2
 * layer not started; 61 busy with flag 4; 5 no request record. A null
 * request takes one from the layer's freelist. */
orv_status_t orv_thpool_submit(orv_uint32_t flags, orv_thpool_t *pool, orv_thpool_req_t *req, orv_thpool_proc_t proc,
                               void *arg1, void *arg2, orv_thpool_done_proc_t done, void *done_arg1,
                               void *done_arg2);
/* Queues without a completion (flags 1, 2 and 4 only). */
orv_status_t orv_thpool_submit_ncb(orv_uint32_t flags, orv_thpool_t *pool, orv_thpool_req_t *req,
                                   orv_thpool_proc_t proc, void *arg1, void *arg2);
void orv_thpool_req_put(orv_thpool_req_t *req);

/* The worker's procedure; the pool record's clean-up. */
void orv_thpool_thrd_start(void *pool);
void orv_thpool_t_clean(orv_thpool_t *pool);
