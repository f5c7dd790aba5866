/*
 * Unit creation, starts of operations and stops (the records between a
 * caller and the unit, all 168-byte items of orv_mgr_unit_op_freelist).
 *
 * Every asynchronous form answers 55 and calls its done procedure exactly
 * once, on a socket dispatch thread or in the thread that ended the unit's
 * creation or stop; any other answer has finished and calls nothing. A
 * synchronous form waits on the record's cond (through the type lock's
 * condition wait) for the same completion.
 */
#pragma once

#include "common/orv_opstat.h"
#include "common/orv_thread.h"
#include "common/orv_types.h"
#include "mgr/common/orv_mgr_unit.h"
#include "net/orv_sock_types.h"

typedef struct orv_mgr_ops_s orv_mgr_ops_t;
typedef struct orv_rm_realm_log_sizing_info_s orv_rm_realm_log_sizing_info_t;
typedef struct orv_rm_realm_mem_sizing_info_s orv_rm_realm_mem_sizing_info_t;

enum : orv_status_t {
    ORV_E_MGR_BAD_FLAGS = 6012,
    ORV_E_MGR_STOPPED_DURING_CREATE = 6038,
    ORV_E_MGR_BAD_GENERATION = 6047,
    ORV_E_MGR_EVAL_IN_PROGRESS = 6301,
};

/* Creation flags. */
enum : orv_uint32_t {
    ORV_MGR_UNIT_CREATE_FLAG1 = 0x1,
    ORV_MGR_UNIT_CREATE_BACKUP = 0x10000,
};
/* Start flags: the type's first running unit instead of the id's. */
enum : orv_uint32_t { ORV_MGR_RPC_START_FIRST_RUNNING = 0x1 };

/* What a creation or start gives its caller: the unit holds one reference
 * for the caller when status is 0. */
typedef struct orv_mgr_unit_result_s {
    orv_status_t status;
    orv_mgr_unit_t *mgr_unit;
} orv_mgr_unit_result_t;

typedef void (*orv_mgr_unit_done_proc_t)(orv_mgr_unit_result_t *result, void *user_data, orv_uint64_t user_value);
typedef void (*orv_mgr_unit_stop_done_proc_t)(orv_status_t *status, void *user_data, orv_uint64_t user_value);

typedef struct orv_mgr_unit_op_s {
    orv_cond_t cond; /* made by the freelist */
    union {
        struct {
            orv_sock_alt_dispatch_data_t dispatch;
            orv_mgr_unit_t *mgr_unit;
            orv_mgr_ops_t *mgr_ops;
            void *user_data;
            orv_uint64_t user_value;
            orv_mgr_unit_done_proc_t done;
            orv_mgr_unit_result_t *result;
            orv_uint32_t done_flag;
        } create;
        struct {
            orv_mgr_id_t mgr_id;
            orv_opstat_t *stats;
            orv_timer_cc64_t *timer;
            void *user_data;
            orv_mgr_unit_done_proc_t done;
            orv_mgr_unit_result_t *result;
            orv_uint64_t user_value;
            orv_uint32_t done_flag;
            struct orv_mgr_unit_op_s *next; /* the unit's pend_start queue */
        } start;
        struct {
            orv_sock_alt_dispatch_data_t dispatch;
            orv_mgr_unit_t *mgr_unit;
            void *user_data;
            orv_uint64_t user_value;
            orv_mgr_unit_stop_done_proc_t done;
            orv_status_t *status;
            orv_uint32_t done_flag;
        } stop;
    } u;
    void *link; /* the freelist's link word */
} orv_mgr_unit_op_t;
static_assert(sizeof(orv_mgr_unit_op_t) == 168, "one operation is one 168-byte freelist item");

/* ---- creation ------------------------------------------------------------- */

/* Creates the unit mgr_id (flags 1 and 0x10000 only, else 6012). With done
 * the answer is 55 and done gets the result later; without, the call
 * waits and answers the result's status. log_sizing and mem_sizing are
 * optional; a generation is needed by every type but 1, 6 and 11. */
orv_status_t orv_mgr_unit_may_create_mgr(orv_mgr_id_t mgr_id, orv_uint32_t flags,
                                         const orv_rm_realm_log_sizing_info_t *log_sizing,
                                         const orv_rm_realm_mem_sizing_info_t *mem_sizing,
                                         orv_mgr_generation_t generation, orv_uint64_t creator_value,
                                         orv_mgr_id_t backup_mgr_id, const orv_net_addr_v2_a *backup_addrs,
                                         void *user_data, orv_uint64_t user_value, orv_mgr_unit_done_proc_t done,
                                         orv_mgr_unit_result_t *result);
/* Ends a creation whose mgr_op_create (or _backup) answered 55. */
void orv_mgr_create_done(orv_mgr_unit_t *unit, orv_status_t status);

/* The memory-sizing hook: called with a new unit's computed record. */
extern void (*orv_mgr_unit_mem_sizing_hook)(orv_mem_sizing_effective_t *sizing);

/* ---- operations ----------------------------------------------------------- */

/* Starts an operation on the unit of mgr_id (flag 1: the type's first
 * running unit; type 0: the id's). 0: the result holds the referenced
 * unit, one more operation in flight, statistics begun; 55: queued while
 * the unit is created, done answers later; 7 without done or for other
 * flags; 6034 for a type above 31 or one differing from the id's. */
orv_status_t orv_mgr_rpc_start(const char *file, int line, orv_uint32_t flags, orv_mgr_id_t mgr_id,
                               orv_mgr_type_t type, orv_opstat_t *stats, orv_timer_cc64_t *timer, void *user_data,
                               orv_uint64_t user_value, orv_mgr_unit_done_proc_t done, orv_mgr_unit_result_t *result);
/* The same without queueing: a unit in CREATE answers 6039. */
orv_status_t orv_mgr_rpc_start_sync(const char *file, int line, orv_uint32_t flags, orv_mgr_id_t mgr_id,
                                    orv_mgr_type_t type, orv_opstat_t *stats, orv_timer_cc64_t *timer,
                                    orv_mgr_unit_t **unit_out);
/* The caller holds a reference (panics without): a RUN unit that is no
 * backup takes one more and counts one more in flight; else 6039. */
orv_status_t orv_mgr_rpc_start_on_mgr_unit(orv_mgr_unit_t *unit, orv_opstat_t *stats, orv_timer_cc64_t *timer,
                                           const char *file, int line);
/* The same for work a unit's own record operations start, which may run
 * after its last reference went (on its shutdown list): such a unit, in
 * DESTROY or CREATE_FAIL, answers 6039 instead of the panic. */
orv_status_t orv_mgr_rpc_start_on_mgr_unit_unheld(orv_mgr_unit_t *unit, const char *file, int line);

/* The management provider's three tracked values of an operation set:
 * operations ended, their counts and their time in nanoseconds. */
typedef struct orv_mgr_rpc_prov_stats_s {
    orv_uint64_t *ops_ended;
    orv_uint64_t *op_counts;
    orv_uint64_t *elapsed_ns;
} orv_mgr_rpc_prov_stats_t;

/* Ends an operation (statistics ended when given, the provider's values
 * added when given); the last one of a stopping unit finishes its stop. */
void orv_mgr_rpc_stop_norelease(orv_mgr_unit_t *unit, orv_opstat_t *stats, orv_timer_cc64_t *timer,
                                const orv_mgr_rpc_prov_stats_t *prov, orv_bool_t success);
/* The same, then *unitp is cleared and its reference released. */
void orv_mgr_rpc_stop(orv_mgr_unit_t **unitp, orv_opstat_t *stats, orv_timer_cc64_t *timer,
                      const orv_mgr_rpc_prov_stats_t *prov, orv_bool_t success, const char *file, int line);

/* ---- stop and release ----------------------------------------------------- */

/* Stops the unit (the caller holds a reference). 8609 when it stops
 * already, 6039 when destroyed or failed; a stop during CREATE begins when
 * the creation ends. With done: 55, done(status, ...) once the stop has
 * finished; without: waits and answers *status. */
orv_status_t orv_mgr_unit_stop(orv_mgr_unit_t *unit, void *user_data, orv_uint64_t user_value,
                               orv_mgr_unit_stop_done_proc_t done, orv_status_t *status);

/* Drops a reference; the last one of a DESTROY or CREATE_FAIL unit fires
 * its shutdown list, frees it, runs its finalize list and counts it off
 * its type. */
void _orv_mgr_unit_release(orv_mgr_unit_t *unit, const char *file, int line);
#define orv_mgr_unit_release(u) _orv_mgr_unit_release((u), ORV_FILE_LINE)
void _orv_mgr_unit_release_p(orv_mgr_unit_t **unitp, const char *file, int line);
#define orv_mgr_unit_release_p(up) _orv_mgr_unit_release_p((up), ORV_FILE_LINE)
void orv_mgr_unit_release_proc(void *unit);

/* Runs a unit's list with the trace buffers flushed around it. */
void orv_mgr_unit_fire_list(orv_mgr_id_t mgr_id, orv_shutdown_list_t *sl, orv_bool_t verbose);

/* Internal to the runtime: the stop sequence of a unit the caller holds
 * (type lock held on entry, not on return: its last step drops the stop's
 * own reference, which a done procedure that dropped the caller's makes
 * the last), used by creation too. */
void orv_mgr_unit_stop_begin(orv_mgr_unit_t *unit, orv_mgr_unit_op_t *op);
/* No lock held: queued starts answered 6003, the lists fired, STOP ->
 * DESTROY, a pending stop answered. */
void orv_mgr_unit_stop_finish(orv_mgr_unit_t *unit);
/* Caller holds the type lock: answers the unit's queued starts. */
void orv_mgr_unit_pend_starts_answer(orv_mgr_unit_t *unit, orv_bool_t fail_all);
