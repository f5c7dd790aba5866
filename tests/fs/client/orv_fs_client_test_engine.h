/*
 * The test engine: an operation written on the engine framework the way
 * every engine of the client core is (docs/ARCHITECTURE.md, "File-system
 * client engines"), over test doubles of the services later layers build.
 * One step per completion shape a service calls back with:
 * - a status-only service (orv_completion_status: the wait queue's shape,
 *   the read-capability call), re-entered through orv_fs_client_llapi_resume;
 * - a service with a result record (orv_completion_res: the generic
 *   client, the bind cache), and the file-manager wrappers' two
 *   piggy-backed shapes (res, rcap) and (res, sw, rcap), each through its
 *   closure;
 * - a raw (res, arg, arg2) procedure (the generic cache, the realm-,
 *   policy- and lock-manager wrappers);
 * - the wait queue of an orvnode and a delayed retry after a backoff.
 * A plan picks the steps; each double completes as the test asks.
 */
#pragma once

#include "fs/client/orv_fs_client_internal.h"
#include "fs/client/orv_fs_client_llapi.h"
#include "fs/client/orv_fs_client_waitq.h"

/* How a double answers a call that came with a completion. */
enum class test_svc_mode {
    deferred, /* 55, then delivers once from a pool worker */
    refuse,   /* refuses before sending: the status, nothing called back */
};

/* A double's behaviour: how it answers and the status it delivers. */
struct test_svc {
    test_svc_mode mode = test_svc_mode::deferred;
    orv_status_t status = 0;
};

/* Result records of the doubles. */
struct test_res_t {
    orv_status_t status;
    orv_uint32_t value;
};
struct test_rcap_t {
    orv_uint32_t cap;
};
struct test_sw_t {
    orv_uint32_t sw;
};

/* Steps of a plan (bits). */
enum : orv_uint32_t {
    TEST_STEP_STATUS = 0x01,
    TEST_STEP_RES = 0x02,
    TEST_STEP_RES_RCAP = 0x04,
    TEST_STEP_RES_SW_RCAP = 0x08,
    TEST_STEP_RAW = 0x10,
    TEST_STEP_WAITQ = 0x20,
    TEST_STEP_DELAY = 0x40,
    TEST_STEPS_ALL = 0x7F,
};

/* The engine's state block. */
enum : orv_uint32_t {
    TEST_ENGINE_STATE__START = 9000,
    TEST_ENGINE_STATE__CALL_STATUS,
    TEST_ENGINE_STATE__WAITING_FOR_STATUS,
    TEST_ENGINE_STATE__CHECK_STATUS,
    TEST_ENGINE_STATE__CALL_RES,
    TEST_ENGINE_STATE__WAITING_FOR_RES,
    TEST_ENGINE_STATE__CHECK_RES,
    TEST_ENGINE_STATE__CALL_RES_RCAP,
    TEST_ENGINE_STATE__WAITING_FOR_RES_RCAP,
    TEST_ENGINE_STATE__CHECK_RES_RCAP,
    TEST_ENGINE_STATE__CALL_RES_SW_RCAP,
    TEST_ENGINE_STATE__WAITING_FOR_RES_SW_RCAP,
    TEST_ENGINE_STATE__CHECK_RES_SW_RCAP,
    TEST_ENGINE_STATE__CALL_RAW,
    TEST_ENGINE_STATE__WAITING_FOR_RAW,
    TEST_ENGINE_STATE__CHECK_RAW,
    TEST_ENGINE_STATE__WAITQ_START,
    TEST_ENGINE_STATE__WAITING_FOR_WAITQ,
    TEST_ENGINE_STATE__CHECK_WAITQ,
    TEST_ENGINE_STATE__DELAY,
    TEST_ENGINE_STATE__WAITING_FOR_DELAY,
    TEST_ENGINE_STATE__DONE,
};

/* The engine's part of the engine state (its member of `u`). */
struct test_engine_part {
    orv_uint32_t plan;
    test_svc svc[5]; /* status, res, res_rcap, res_sw_rcap, raw */
    orv_fs_client_waitq_holder_t *waitq;
    /* Result slots the closures fill. */
    test_res_t res;
    test_rcap_t rcap;
    test_sw_t sw;
    orv_fs_client_waitq_struct_t waitq_entry;
    orv_fs_client_timeout_t delay;
    orv_uint32_t undone; /* rollback levels undone by the failure path */
};

/* The entry function: runs the plan on pa; callback null for a
 * synchronous call. 55 with a callback, else the final status. */
orv_status_t test_engine_run(orv_fs_client_packed_args_t *pa, orv_uint32_t plan, const test_svc svc[5],
                             orv_fs_client_waitq_holder_t *waitq, const orv_completion_t *callback);
void test_engine(orv_status_t status, orv_fs_client_packed_args_t *pa);

/* What the doubles saw: calls made with and without a completion, and
 * the calls still to deliver. */
struct test_svc_counts {
    unsigned with_completion, without_completion;
};
test_svc_counts test_svc_counts_get(void);
void test_svc_counts_reset(void);
