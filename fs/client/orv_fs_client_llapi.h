/*
 * The engine framework of the client core's operations (llapi engines and
 * the client core's own engines): entry, engine and closure as one
 * pattern. See "File-system client engines" in docs/ARCHITECTURE.md for
 * the whole pattern and the test engine (tests/fs/client/) as its example.
 *
 * - The entry function fills the operation's inputs in the frame's current
 *   engine state, then calls orv_fs_client_llapi_start, which stores the
 *   caller's completion, clears rollback and status, sets the first state
 *   and runs the engine once with status 0. With a completion it returns
 *   55 (the completion has then run, or will run, exactly once); without,
 *   the final status, which is never 55.
 * - The engine is `for (;;) switch (st->state)`: each case stores the next
 *   state first, then works; a step that completes at once falls through.
 *   It calls a service with the completion the framework hands it
 *   (orv_fs_client_llapi_completion and kin), which is empty for a
 *   synchronous frame: the service then runs to its end before it returns.
 *   So a synchronous call is the asynchronous one plus a wait inside each
 *   service, and the engine has one code path. A service that answers 55
 *   makes the engine return; the completion re-enters it later at the
 *   stored state with the service's status. Any other answer (also a
 *   refusal before sending, which calls nothing back) is the step's
 *   status.
 * - Closures re-enter the engine from each service's completion shape:
 *   status-only services through orv_fs_client_llapi_resume; services with
 *   a result record through an engine's own closure, which copies the
 *   record into its result slot and calls orv_fs_client_llapi_reenter.
 * - The engine ends once, through orv_fs_client_llapi_end (from its DONE
 *   state, or from the failure path after orv_fs_client_llapi_exception
 *   and its undo): the status is converted, stored, and the completion
 *   fired. The engine returns at once and touches nothing afterwards (the
 *   completion may reuse or free the frame).
 */
#pragma once

#include "common/orv_completion.h"
#include "common/orv_types.h"
#include "fs/client/orv_fs_client_packed_args.h"

/* The frame's current engine state. */
inline orv_fs_client_llapi_state_t *orv_fs_client_llapi_state(orv_fs_client_packed_args_t *pa) { return pa->state; }
/* Whether the running operation has a completion (asynchronous caller). */
inline bool orv_fs_client_llapi_is_async(const orv_fs_client_packed_args_t *pa)
{
    return orv_completion_is_set(&pa->state->callback);
}

/* Runs engine on pa's current state from first_state; callback null or
 * clear: a synchronous call. 55 with a completion, else the final status. */
orv_status_t _orv_fs_client_llapi_start(orv_fs_client_packed_args_t *pa, orv_fs_client_llapi_engine_t engine,
                                        orv_uint32_t first_state, const orv_completion_t *callback,
                                        const char *file, int line);
#define orv_fs_client_llapi_start(pa, engine, first_state, callback) \
    _orv_fs_client_llapi_start((pa), (engine), (first_state), (callback), ORV_FILE_LINE)

/* Re-enters the engine of pa's current state with status (closures). */
inline void orv_fs_client_llapi_reenter(orv_fs_client_packed_args_t *pa, orv_status_t status)
{
    pa->state->engine(status, pa);
}
/* The (status, arg1, arg2) shape: wait-queue grants, delayed retries and
 * status-only services re-enter through this with the frame as arg1. */
void orv_fs_client_llapi_resume(orv_status_t status, void *pa, void *unused);

/* The completion to hand a service: empty for a synchronous frame. */
/* A status-only service (orv_completion_status shape). */
orv_completion_t orv_fs_client_llapi_completion(orv_fs_client_packed_args_t *pa);
/* A service with a result record, re-entered through the engine's closure
 * closure(res, pa, unused) (orv_completion_res shape). */
template <typename R>
inline orv_completion_t orv_fs_client_llapi_completion_res(orv_fs_client_packed_args_t *pa,
                                                           void (*closure)(R *res, void *pa, void *unused))
{
    return orv_fs_client_llapi_is_async(pa) ? orv_completion_res(closure, pa, nullptr) : orv_completion_t{};
}
/* The same for the file-manager wrappers' two piggy-backed shapes. */
template <typename R, typename C>
inline orv_completion_t orv_fs_client_llapi_completion_res_rcap(orv_fs_client_packed_args_t *pa,
                                                                void (*closure)(R *, C *, void *, void *))
{
    return orv_fs_client_llapi_is_async(pa) ? orv_completion_res_rcap(closure, pa, nullptr) : orv_completion_t{};
}
template <typename R, typename W, typename C>
inline orv_completion_t orv_fs_client_llapi_completion_res_sw_rcap(orv_fs_client_packed_args_t *pa,
                                                                   void (*closure)(R *, W *, C *, void *, void *))
{
    return orv_fs_client_llapi_is_async(pa) ? orv_completion_res_sw_rcap(closure, pa, nullptr)
                                            : orv_completion_t{};
}
/* A service that takes a raw (res, arg, arg2) procedure (the generic
 * cache, the realm-, policy- and lock-manager wrappers): the closure to
 * pass, null for a synchronous frame (pass the frame as arg). */
template <typename Fn>
inline Fn orv_fs_client_llapi_raw_closure(orv_fs_client_packed_args_t *pa, Fn closure)
{
    return orv_fs_client_llapi_is_async(pa) ? closure : nullptr;
}

/* The failure report at a failing step: report lowers rollback by 1024
 * first (logged unless the status is quiet), then the exception handler
 * restores it. The engine then undoes by st->rollback and ends. */
void _orv_fs_client_llapi_exception(orv_fs_client_packed_args_t *pa, orv_status_t status, orv_bool_t report,
                                    const char *file, int line);
#define orv_fs_client_llapi_exception(pa, status, report) \
    _orv_fs_client_llapi_exception((pa), (status), (report), __FILE__, __LINE__)

/* Ends the operation: writes the STOP record stop_msg (0: none) of trace
 * set trace_set, stores the converted status and fires the completion.
 * The engine must return at once. */
void orv_fs_client_llapi_end(orv_fs_client_packed_args_t *pa, orv_status_t status, orv_uint32_t trace_set,
                             orv_uint32_t stop_msg);

/* ---- file-manager calls in flight ------------------------------------------------ */

/* Classes of file-manager calls that engines issue themselves. */
enum : orv_uint32_t {
    ORV_FS_CLIENT_FM_INFLIGHT_CANCEL_ALL = 3,
    ORV_FS_CLIENT_FM_INFLIGHT_DIRCHECK = 4,
    ORV_FS_CLIENT_FM_INFLIGHT_CLASSES = 10,
};
/* Before the call: counts it in its class and the sum (under the in-flight
 * lock). */
void orv_fs_client_fm_inflight_begin(orv_uint32_t fm_class);
/* In the state after the call: uncounts it; the sum reaching 0 broadcasts
 * the in-flight condition. */
void orv_fs_client_fm_inflight_end(orv_uint32_t fm_class);
/* The sum and one class (for shutdown and tests). */
orv_uint32_t orv_fs_client_fm_inflight_sum(void);
orv_uint32_t orv_fs_client_fm_inflight_count(orv_uint32_t fm_class);
/* Waits until no call is in flight (the file-manager layer's shutdown). */
void orv_fs_client_fm_inflight_wait_idle(void);
