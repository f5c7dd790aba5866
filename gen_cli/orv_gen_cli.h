/*
 * The generic client layer: every manager RPC client is an instance of it.
 * A client instantiates one orv_gen_cli_t for its service, fills in the
 * status slots under which the layer reports failures in the service's own
 * number range, adds one call profile per operation and protocol version,
 * and activates the instance. Profiles are kept in an AA tree keyed by
 * (opset, call index, version); activation links each operation's versions
 * into a chain the call worker steps down on rejection.
 *
 * Locking: orv_gen_cli_lock guards every instance's activated/enabled
 * flags, the instance list and every profile's bypass fields. Profiles are
 * read without a lock once their instance is activated.
 */
#pragma once

#include "common/orv_aatree.h"
#include "common/orv_completion.h"
#include "common/orv_freelist.h"
#include "common/orv_opstat.h"
#include "common/orv_thread.h"
#include "common/orv_trace_module.h"
#include "common/orv_types.h"
#include "rm/client/orv_rm_client_bindcache_res.h"
#include "timerq/orv_timer_queue.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_gen_cli_s orv_gen_cli_t;
typedef struct orv_gen_cli_call_profile_s orv_gen_cli_call_profile_t;
typedef struct orv_gen_cli_op_s orv_gen_cli_op_t;

/* Status slots, numbered as clients know them (1..23). */
enum : orv_uint32_t {
    ORV_GEN_CLI_SLOT_NOT_ENABLED = 1,
    ORV_GEN_CLI_SLOT_DELAY_RETRY_NEW_BINDING = 2,
    ORV_GEN_CLI_SLOT_DELAY_RETRY_FIXED = 3,
    ORV_GEN_CLI_SLOT_DELAY_RETRY = 4,
    ORV_GEN_CLI_SLOT_DELAY_RETRY_TRANSLATED = 5,
    ORV_GEN_CLI_SLOT_NETWORK_TRANSLATED = 6,
    ORV_GEN_CLI_SLOT_MAX_RETRY = 7,
    ORV_GEN_CLI_SLOT_MAX_DELAY_RETRY = 8,
    ORV_GEN_CLI_SLOT_REALM_OFFLINE = 9,
    ORV_GEN_CLI_SLOT_BAD_MGR_TYPE = 10,
    ORV_GEN_CLI_SLOT_NO_ARGS = 11,
    ORV_GEN_CLI_SLOT_NO_RES = 12,
    ORV_GEN_CLI_SLOT_BAD_FLAGS = 13,
    ORV_GEN_CLI_SLOT_NOT_EVALUATED = 14,
    ORV_GEN_CLI_SLOT_PIGGYBACK_ARGS_MISSING = 15,
    ORV_GEN_CLI_SLOT_PIGGYBACK_RES_MISSING = 16,
    ORV_GEN_CLI_SLOT_ABORTED = 17,
    ORV_GEN_CLI_SLOT_INTERRUPTED = 18,
    ORV_GEN_CLI_SLOT_CANNOT_DOWNGRADE = 19,
    ORV_GEN_CLI_SLOT_VERSION_TOO_NEW = 20,
    ORV_GEN_CLI_SLOT_RETRIES_DISALLOWED = 21,
    ORV_GEN_CLI_SLOT_CHUNK_LIST_CHANGED = 22,
    ORV_GEN_CLI_SLOT_CHUNK_LIST_CHURNING = 23,
    ORV_GEN_CLI_SLOT_COUNT = 23,
    /* Activation insists on the first 21. */
    ORV_GEN_CLI_SLOT_REQUIRED = 21,
};

/* The layer's own codes. */
enum : orv_status_t {
    ORV_GEN_CLI_E_CANNOT_BYPASS = 15800,
    ORV_GEN_CLI_E_STATUS_NOT_PROVIDED = 15823,
    ORV_GEN_CLI_E_STATUS_UNINITIALIZED = 15824,
    ORV_GEN_CLI_E_NOT_ENABLED = 15825,
};

/* Caller flag bits, in the order of a profile's flag-bit table. */
enum : orv_uint32_t {
    ORV_GEN_CLI_FLAG_NO_REBIND_ON_NETWORK_FAILURE,
    ORV_GEN_CLI_FLAG_NO_DELAY_RETRY,
    ORV_GEN_CLI_FLAG_NOT_INTERRUPTIBLE,
    ORV_GEN_CLI_FLAG_INTERRUPTIBLE,
    ORV_GEN_CLI_FLAG_NO_BIND_RETRY,
    ORV_GEN_CLI_FLAG_BINDCACHE_300_NO_TRANSLATE,
    ORV_GEN_CLI_FLAG_NO_TRANSLATE,
    ORV_GEN_CLI_FLAG_BINDCACHE_1,
    ORV_GEN_CLI_FLAG_BINDCACHE_400,
    ORV_GEN_CLI_FLAG_BINDCACHE_800,
    ORV_GEN_CLI_FLAG_COUNT,
};
/* The bit values every profile of the kernel module uses. */
extern const orv_uint32_t orv_gen_cli_default_flag_bits[ORV_GEN_CLI_FLAG_COUNT];

typedef void (*orv_gen_cli_gettime_proc_t)(orv_timespec_t *ts);
typedef orv_bool_t (*orv_gen_cli_new_binding_error_proc_t)(orv_gen_cli_t *gc, const orv_gen_cli_call_profile_t *prof,
                                                            orv_status_t status);
typedef orv_bool_t (*orv_gen_cli_delay_retry_error_proc_t)(orv_gen_cli_t *gc, const orv_gen_cli_call_profile_t *prof,
                                                            orv_status_t status, orv_uint32_t *deprecate);
typedef orv_status_t (*orv_gen_cli_retry_bindcache_call_proc_t)(orv_gen_cli_op_t *op, orv_gen_cli_t *gc,
                                                                 orv_status_t status);
typedef void (*orv_gen_cli_rpc_error_handler_proc_t)(orv_gen_cli_op_t *op, orv_gen_cli_t *gc, orv_status_t status);
/* Replaces the RPC of an asynchronous call: 15800 sends the call down the
 * RPC path; 55 means the bypass fires the completion itself (in the
 * shape of the call); any other status is the call's outcome. */
typedef orv_status_t (*orv_gen_cli_rpc_bypass_proc_t)(const char *file, int line, orv_uint32_t flags, void *ctx,
                                                       void *args, const orv_completion_t *completion, void *res);
/* Bind hooks: get (flags, realm name or null, target, bind deadline or
 * null, completion of an asynchronous get (unset: synchronous), result)
 * -> 0 with the bind status in the result, 55 when the completion comes
 * later, or a failure; release and deprecate-release (result, realm name). */
typedef orv_status_t (*orv_gen_cli_bindcache_get_proc_t)(orv_uint32_t flags, const char *realm_name, void *target,
                                                          const orv_timespec_t *deadline, orv_completion_t completion,
                                                          orv_rm_bindcache_res_t *res);
typedef orv_status_t (*orv_gen_cli_bindcache_release_proc_t)(orv_rm_bindcache_res_t *res, const char *realm_name);
/* The completion the worker gives a stub for an asynchronous RPC: the
 * RPC status and the received result parts (null when absent). */
typedef void (*orv_gen_cli_rpc_done_t)(orv_gen_cli_op_t *op, orv_status_t rpc_status, void *res, void *sw_res,
                                       void *rcap_res);
/* Issues one RPC: (binding, deadline, RPC flags, target descriptor, caller
 * context and value, binding record, request context, completion (null:
 * synchronous), op, and the op's six buffers: RPC args, RPC res,
 * get-read-capability args and res, start-write args and res). Returns 55
 * when done will be called, else the RPC status with the results in the
 * buffers. */
typedef orv_status_t (*orv_gen_cli_stub_core_proc_t)(orv_rpc_binding_t *binding, const orv_timespec_t *deadline,
                                                      orv_uint32_t rpc_flags, const orv_uint64_t *target_desc,
                                                      void *caller_ctx, orv_uint32_t caller_value,
                                                      orv_rm_bindcache_res_t *binding_rec, orv_uint64_t *request_ctx,
                                                      orv_gen_cli_rpc_done_t done, orv_gen_cli_op_t *op,
                                                      void *const *bufs);
typedef orv_status_t (*orv_gen_cli_args_to_rpc_proc_t)(void *args, void *rpc_args);
typedef orv_status_t (*orv_gen_cli_rpc_to_res_proc_t)(void *rpc_res, void *res);
typedef void (*orv_gen_cli_rpc_free_proc_t)(void *rpc_record);
typedef orv_status_t (*orv_gen_cli_addr_fill_proc_t)(orv_gen_cli_t *gc, const orv_gen_cli_call_profile_t *prof,
                                                      void *args, void *field);
typedef void (*orv_gen_cli_timing_lock_proc_t)(orv_gen_cli_t *gc, void *arg);
typedef void (*orv_gen_cli_generic_proc_t)(void);

typedef struct orv_gen_cli_call_index_s {
    orv_uint32_t call_opset;
    orv_uint32_t call_index;
    orv_uint32_t call_vers;
} orv_gen_cli_call_index_t;

enum : orv_uint32_t {
    ORV_GEN_CLI_TARGET_MGR_ID = 1,
    ORV_GEN_CLI_TARGET_BIND_HOOK_CHOOSES = 2,
    ORV_GEN_CLI_TARGET_NET_ADDR = 3,
};
enum : orv_uint32_t { ORV_GEN_CLI_TRACE_EVENT_COUNT = 15 };
enum : orv_uint32_t { ORV_GEN_CLI_BYPASS_REMOVING = 1 };

struct orv_gen_cli_call_profile_s {
    const char *op_name;
    orv_gen_cli_call_index_t index;
    orv_gen_cli_bindcache_get_proc_t bindcache_get_proc;
    orv_gen_cli_bindcache_release_proc_t bindcache_release_proc;
    orv_gen_cli_bindcache_release_proc_t bindcache_deprecate_release_proc;
    orv_uint32_t rebind_on_network_failure;
    orv_uint32_t new_binding_on_mgr_unavailable;
    orv_uint32_t has_request_context;
    orv_uint32_t flag_bits[ORV_GEN_CLI_FLAG_COUNT];
    orv_uint32_t trace_events[ORV_GEN_CLI_TRACE_EVENT_COUNT];
    orv_gen_cli_args_to_rpc_proc_t args_to_rpc;
    orv_gen_cli_rpc_to_res_proc_t rpc_to_res;
    orv_gen_cli_rpc_free_proc_t args_rpc_free;
    orv_gen_cli_rpc_free_proc_t res_rpc_free;
    orv_gen_cli_stub_core_proc_t stub_core;
    orv_int32_t rpc_args_size;
    orv_int32_t rpc_res_size;
    orv_int32_t res_size;
    orv_gen_cli_addr_fill_proc_t addr_fill_proc;
    orv_uint64_t addr_field_offset;
    orv_uint32_t target_kind;
    orv_uint64_t target_offset;
    orv_uint64_t chosen_mgr_offset;
    orv_uint32_t clockskew_stamp;
    orv_uint64_t clockskew_stamp_offset;
    orv_uint32_t time_stamp;
    orv_uint64_t time_stamp_offset;
    orv_uint64_t res_version_offset;
    orv_uint64_t res_status_offset;
    orv_uint64_t rpc_res_status_offset;
    orv_uint32_t res_carries_binding_data;
    orv_uint64_t version_table_base;
    orv_uint64_t version_table_slot;
    orv_gen_cli_call_profile_t *piggyback_get_r_cap;
    orv_gen_cli_call_profile_t *piggyback_start_write;
    orv_uint32_t *downgrade_counter;
    orv_gen_cli_timing_lock_proc_t timing_stat_lock_proc;
    orv_gen_cli_timing_lock_proc_t timing_stat_unlock_proc;
    void *timing_stat_arg;
    orv_opstat_t *timing_stat_call;
    orv_opstat_t *timing_stat_bindcache;
    orv_opstat_t *timing_stat_rpc;
    orv_gen_cli_rpc_bypass_proc_t rpc_bypass;
    orv_uint32_t bypass_users;
    orv_uint32_t bypass_flags;
    orv_gen_cli_call_profile_t *next_lower_version;
    orv_gen_cli_call_profile_t *next_higher_version;
    orv_aatree_node_t tree_node;
};

/* Option flags of an op, decoded from the caller's flags at setup. */
enum : orv_uint32_t {
    ORV_GEN_CLI_OPT_NO_REBIND,
    ORV_GEN_CLI_OPT_NO_DELAY_RETRY,
    ORV_GEN_CLI_OPT_INTERRUPTIBLE,
    ORV_GEN_CLI_OPT_NO_BIND_RETRY,
    ORV_GEN_CLI_OPT_BIND_300,
    ORV_GEN_CLI_OPT_DELAYED,
    ORV_GEN_CLI_OPT_BIND_1,
    ORV_GEN_CLI_OPT_BIND_400,
    ORV_GEN_CLI_OPT_BIND_800,
    ORV_GEN_CLI_OPT_COUNT = 10,
};
enum : orv_uint32_t { ORV_GEN_CLI_TARGET_WORDS = 6 };
/* Status written into a result while its call runs. */
enum : orv_status_t {
    ORV_GEN_CLI_E_IN_PROGRESS = 15807,
    ORV_GEN_CLI_E_UNEXPECTED_PIGGYBACK = 15815,
    ORV_GEN_CLI_E_BAD_PROFILE = 15826,
};

/* The fixed part of a call op; the six RPC and piggyback buffers follow it
 * in the same freelist item. */
struct orv_gen_cli_op_s {
    void *freelist_link;
    /* Set up by the freelist; setup clears what follows it. */
    orv_timer_queue_op_t tq;
    orv_gen_cli_t *gc;
    orv_uint32_t state;
    orv_gen_cli_call_profile_t *profile;
    orv_gen_cli_call_profile_t *profile_min, *profile_max;
    orv_uint32_t aborted;
    orv_uint32_t rpc_flags;
    void *caller_ctx;
    orv_uint32_t caller_value;
    orv_uint64_t *request_ctx;
    orv_uint64_t own_request_ctx[2];
    orv_timespec_t *deadline;
    orv_timespec_t _timeout;
    orv_uint32_t bind_time_limit;
    orv_timespec_t bind_deadline;
    orv_uint32_t options[ORV_GEN_CLI_OPT_COUNT];
    orv_uint32_t bind_flags;
    orv_uint32_t bind_attempts;
    orv_uint32_t delay_count;
    orv_uint32_t delay_limit;
    const char *realm_name_p;
    char realm_name[ORV_REALM_NAME_LEN];
    orv_completion_t completion; /* unset for a synchronous call */
    void *args, *res;
    void *caller_get_r_cap_args, *caller_get_r_cap_res;
    void *caller_start_write_args, *caller_start_write_res;
    orv_uint32_t translate;
    orv_uint64_t target_desc[ORV_GEN_CLI_TARGET_WORDS];
    void *target;
    orv_uint32_t bind_phase;
    orv_uint32_t args_converted, get_r_cap_args_converted, start_write_args_converted;
    orv_uint32_t binding_held;
    orv_uint32_t deprecate_requested;
    orv_rm_bindcache_binding_data_t *server_version_table;
    orv_uint32_t timing_begun;
    orv_timer_cc64_t timer; /* the whole call's timing */
    void *rpc_res_received, *start_write_rpc_res_received, *get_r_cap_rpc_res_received;
    orv_status_t rpc_status;
    orv_timespec_t delay;
    /* rpc args, rpc res, get-r-cap args/res, start-write args/res */
    void *buf[6];
    orv_rm_bindcache_res_t binding;
    orv_sock_alt_dispatch_data_t dispatch;
    orv_status_t dispatch_status; /* the step's status carried by dispatch */
    orv_status_t bind_status_translated;
    orv_status_t delay_status; /* the failure that asked for the current delay */
    orv_timespec_t now;
    /* The next bind follows a completed wait (not counted as an attempt). */
    orv_uint32_t from_wait;
    orv_uint32_t bind_timing_begun, rpc_timing_begun;
    orv_timer_cc64_t bind_timer, rpc_timer;
};

enum : orv_uint32_t { ORV_GEN_CLI_FAULT_POINT_COUNT = 12, ORV_GEN_CLI_SIZE_MAX_COUNT = 6 };

struct orv_gen_cli_s {
    const char *name;
    orv_uint16_t mgr_type, alt_mgr_type;
    const char *trace_name;
    orv_uint32_t sync_trace_module;
    orv_timer_queue_t timer_queue;
    orv_uint32_t activated, enabled;
    orv_shutdown_list_t *shutdown_list;
    orv_cond_t deactivate_cond;
    orv_timespec_t delay_unit;
    orv_timespec_t fixed_delay;
    orv_timespec_t default_rpc_timeout;
    orv_uint32_t try_limit;
    orv_uint32_t delay_retry_limit;
    orv_uint32_t fixed_delay_retry_limit;
    orv_uint32_t deprecate_on_any_error;
    orv_uint32_t print_error_translations_store, print_errors_store;
    orv_uint32_t *print_error_translations, *print_errors;
    orv_uint32_t check_mgr_type;
    orv_uint32_t interruptible_default;
    orv_gen_cli_gettime_proc_t gettime_for_clockskew_proc;
    orv_gen_cli_gettime_proc_t gettime_proc;
    orv_gen_cli_new_binding_error_proc_t new_binding_error_proc;
    orv_gen_cli_delay_retry_error_proc_t delay_retry_error_proc;
    orv_gen_cli_retry_bindcache_call_proc_t retry_bindcache_call_proc;
    orv_gen_cli_rpc_error_handler_proc_t rpc_error_handler_proc;
    orv_uint64_t op_freelist_max, op_freelist_initial;
    orv_uint32_t op_freelist_flags;
    orv_status_t slots[ORV_GEN_CLI_SLOT_COUNT]; /* slot N at index N-1 */
    orv_uint32_t bind_flags;
    const char *fault_points[ORV_GEN_CLI_FAULT_POINT_COUNT];
    orv_spinlock_t stats_spinlock;
    orv_trace_module_control_t *trace_ctrl_p;
    orv_trace_module_control_t trace_ctrl;
    orv_uint32_t call_index_cnt, call_vers_cnt;
    orv_aatree_t profile_tree;
    char *op_freelist_name;
    orv_freelist_t *op_freelist;
    /* rpc args, rpc res, get-r-cap args/res, start-write args/res */
    orv_int32_t size_max[ORV_GEN_CLI_SIZE_MAX_COUNT];
    orv_int32_t op_size;
    orv_int32_t chunk_size_max;
    orv_int32_t chunk_op_size;
    char *chunk_op_freelist_name;
    orv_freelist_t *chunk_op_freelist;
    orv_gen_cli_t *prev, *next;
    orv_uint64_t opset_mask;
    /* Whether a failed RPC's status is a network failure (rebind and
     * retry); null: orv_gen_cli_is_network_error. An instance whose
     * servers answer some of those statuses themselves narrows it. */
    orv_bool_t (*network_error_proc)(orv_status_t status);
    /* The service's call template traces a synchronous call's end at its
     * newest profile's DONE_SYNC point (a success record only when the
     * call worked). */
    orv_uint32_t trace_done_sync;
};

/* Slot N of an instance. */
static inline orv_status_t orv_gen_cli_slot(const orv_gen_cli_t *gc, orv_uint32_t slot)
{
    return gc->slots[slot - 1];
}

/* The retry tunables (try_limit, delay_retry_limit, delay_unit) may be
 * changed while calls run: they are read and written as relaxed atomics, so
 * a call sees the old or the new value of each word. */
static inline orv_uint32_t orv_gen_cli_tunable_get(const orv_uint32_t *word)
{
    return std::atomic_ref<const orv_uint32_t>(*word).load(std::memory_order_relaxed);
}
static inline void orv_gen_cli_tunable_set(orv_uint32_t *word, orv_uint32_t value)
{
    std::atomic_ref<orv_uint32_t>(*word).store(value, std::memory_order_relaxed);
}
static inline orv_timespec_t orv_gen_cli_delay_unit_get(const orv_gen_cli_t *gc)
{
    return orv_timespec_t{orv_gen_cli_tunable_get(&gc->delay_unit.ts_sec),
                          orv_gen_cli_tunable_get(&gc->delay_unit.ts_nsec)};
}

/* ---- module -------------------------------------------------------------- */
orv_status_t orv_gen_cli_init(void);
void orv_gen_cli_shutdown(void);
orv_status_t orv_gen_cli_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_bool_t orv_gen_cli_check_initted(void);
extern orv_mutex_t orv_gen_cli_lock;
/* Broadcast when the last call leaves a bypass that is being removed. */
extern orv_cond_t orv_gen_cli_cond;
extern std::atomic<orv_uint64_t> orv_clicall_trace_insert_failure_count;
/* A uniformly drawn word of the layer's jitter generator. */
orv_uint32_t orv_gen_cli_random(void);

/* ---- instances and profiles ---------------------------------------------- */
orv_status_t orv_gen_cli_instantiate(orv_gen_cli_t *gc, const char *name, orv_uint16_t mgr_type,
                                     const char *trace_name, orv_uint32_t sync_trace_module,
                                     orv_uint32_t call_index_cnt, orv_uint32_t call_vers_cnt,
                                     orv_shutdown_list_t *caller_sl);
/* The start every manager client's profiles share: zeroed; named and
 * indexed; the bind hooks given; a rebind after a network failure and a new
 * binding when the manager is unavailable; the default flag bits; trace
 * events (index << 16) + trace_base + 0..16, without 5 and 11. The client
 * then sets its conversions, sizes and offsets. */
void orv_gen_cli_call_profile_start(orv_gen_cli_call_profile_t *prof, const char *name, orv_gen_cli_call_index_t index,
                                    orv_gen_cli_bindcache_get_proc_t get, orv_gen_cli_bindcache_release_proc_t release,
                                    orv_gen_cli_bindcache_release_proc_t deprecate_release, orv_uint32_t trace_base);
orv_status_t orv_gen_cli_call_profile_add(orv_gen_cli_t *gc, orv_gen_cli_call_profile_t *prof);
/* 15824 when one of the first 21 slots was left unset; 5 out of memory. */
orv_status_t orv_gen_cli_activate(orv_gen_cli_t *gc);
void orv_gen_cli_deinstantiate(orv_gen_cli_t *gc);
void orv_gen_cli_cleanup(orv_gen_cli_t *gc);
orv_gen_cli_call_profile_t *orv_gen_cli_call_profile_get(orv_gen_cli_t *gc, orv_uint32_t opset,
                                                         orv_uint32_t call_index, orv_uint32_t vers);
int orv_gen_cli_call_profile_index_compare(const void *a, const void *b);
orv_gen_cli_call_profile_t *orv_gen_cli_install_rpc_bypass(orv_gen_cli_t *gc, orv_uint32_t opset,
                                                           orv_uint32_t call_index, orv_uint32_t vers,
                                                           orv_gen_cli_rpc_bypass_proc_t bypass);
void orv_gen_cli_remove_rpc_bypass(orv_gen_cli_t *gc, orv_uint32_t opset, orv_uint32_t call_index,
                                   orv_uint32_t vers);
/* Call setup's side of a bypass: enters it (null when none is installed or
 * it is being removed), and leaves it. */
orv_gen_cli_rpc_bypass_proc_t orv_gen_cli_bypass_enter(orv_gen_cli_call_profile_t *prof);
void orv_gen_cli_bypass_leave(orv_gen_cli_call_profile_t *prof);
void orv_gen_cli_abort_all(orv_gen_cli_t *gc);
void orv_gen_cli_abort_all_global(void);

/* Freelist procedures of the op freelist. */
orv_status_t orv_gen_cli_op_init(void *item, void *gc);
void orv_gen_cli_op_clean(void *item, void *gc);

/* ---- clock procedures ---------------------------------------------------- */
void orv_gen_cli_gettime_for_clockskew_proc_default_disabled(orv_timespec_t *ts);
void orv_gen_cli_gettime_for_clockskew_proc_default_enabled(orv_timespec_t *ts);
void orv_gen_cli_gettime_no_uniq(orv_timespec_t *ts);
orv_gen_cli_gettime_proc_t orv_gen_cli_get_gettime_for_clockskew_proc(orv_gen_cli_t *gc);
void orv_gen_cli_set_gettime_for_clockskew_proc(orv_gen_cli_t *gc, orv_gen_cli_gettime_proc_t proc);
orv_gen_cli_gettime_proc_t orv_gen_cli_get_gettime_proc(orv_gen_cli_t *gc);
void orv_gen_cli_set_gettime_proc(orv_gen_cli_t *gc, orv_gen_cli_gettime_proc_t proc);

/* ---- retry classification and status translation ------------------------- */
orv_bool_t orv_gen_cli_is_delay_and_retry_with_new_binding_error(orv_gen_cli_t *gc,
                                                                 const orv_gen_cli_call_profile_t *prof,
                                                                 orv_status_t status);
orv_bool_t orv_gen_cli_is_delay_and_retry_error(orv_gen_cli_t *gc, const orv_gen_cli_call_profile_t *prof,
                                                orv_status_t status, orv_uint32_t *deprecate);
/* ---- call setup and the call op ------------------------------------------ */
/* On 0 *opp is the new op (the caller's until it runs the worker); else
 * the refusal, usually also in the result's status word, and no op. A
 * set completion makes the call asynchronous. */
orv_status_t orv_gen_cli_call_setup(orv_gen_cli_t *gc, orv_gen_cli_call_profile_t *prof_min,
                                    orv_gen_cli_call_profile_t *prof_max, const char *file, int line,
                                    orv_uint32_t flags, const char *realm_name, void *caller_ctx,
                                    orv_uint32_t caller_value, orv_uint64_t *request_ctx, orv_timespec_t *deadline,
                                    void *args, void *start_write_args, void *get_r_cap_args,
                                    orv_completion_t completion, void *res, void *start_write_res,
                                    void *get_r_cap_res, orv_gen_cli_op_t **opp);

/* A call kept in one record by the callers that build their arguments in
 * place (the file-manager and client-core wrappers): the caller fills the
 * first block; setup fills the second. */
typedef struct orv_gen_cli_packed_call_s {
    orv_uint32_t flags;
    orv_uint32_t vers_min, vers_max; /* requested range */
    const char *realm_name;
    void *caller_ctx;
    orv_uint32_t caller_value;
    orv_timespec_t *deadline;
    orv_uint64_t *request_ctx;
    void *args, *start_write_args, *get_r_cap_args;
    orv_completion_t completion;
    void *res, *start_write_res, *get_r_cap_res;
    orv_uint32_t bind_time_limit; /* seconds; 0: the call's deadline */
    orv_gen_cli_t *gen_cli;
    const char *file;
    int line;
    orv_gen_cli_call_profile_t *profile_min, *profile_max;
    /* Working state of the wrapper and of setup. */
    orv_uint32_t vers_lowest, vers_highest; /* chosen by the wrapper */
    orv_uint64_t tmp_off;
    orv_uint32_t flags_work;
    orv_status_t status;
    orv_uint64_t target_mgr_id;
    orv_timer_cc64_t opstats_timer;
    orv_uint32_t opstats_begun;
    orv_uint32_t bypass_allowed; /* set by the caller: an asynchronous call may try the bypass once */
    orv_gen_cli_op_t *op;
} orv_gen_cli_packed_call_t;

/* Setup over a packed record: the op and the status also land in it (the
 * op cleared on failure); its bind time limit bounds each bind. */
orv_status_t orv_gen_cli_call_setup_packed(orv_gen_cli_packed_call_t *pc);
orv_status_t orv_gen_cli_call__op_setup(orv_gen_cli_op_t *op);
void orv_gen_cli_call__op_reset(orv_gen_cli_op_t *op, orv_bool_t release_binding);
void orv_gen_cli_call__op_free(orv_gen_cli_op_t *op);
orv_status_t orv_gen_cli_call_setup__cook_incore_args(orv_gen_cli_t *gc, const orv_gen_cli_call_profile_t *prof,
                                                      void *args);
/* Ends the op's call timing (begun at setup) once. */
void orv_gen_cli_call_timing_end(orv_gen_cli_op_t *op, orv_bool_t successful);
void orv_gen_cli_call__cook_rpc_args(orv_gen_cli_t *gc, const orv_gen_cli_call_profile_t *prof, void *rpc_args);

orv_status_t orv_gen_cli_should_retry_bindcache_call(orv_gen_cli_op_t *op, orv_gen_cli_t *gc, orv_status_t status);
orv_status_t orv_gen_cli_fixup_status_internal(orv_gen_cli_t *gc, const orv_gen_cli_call_profile_t *prof,
                                               orv_status_t status);
orv_status_t _orv_gen_cli_fixup_status(const char *file, int line, orv_gen_cli_t *gc,
                                       const orv_gen_cli_call_profile_t *prof, orv_gen_cli_op_t *op,
                                       const char *op_name, orv_status_t status);
orv_status_t _orv_gen_cli_fixup_status_from_call_execute(const char *file, int line, orv_gen_cli_t *gc,
                                                         const orv_gen_cli_call_profile_t *prof, orv_gen_cli_op_t *op,
                                                         orv_status_t status);
#define orv_gen_cli_fixup_status(gc, prof, op, name, st) \
    _orv_gen_cli_fixup_status(ORV_FILE_LINE, (gc), (prof), (op), (name), (st))
/* Network-class statuses: the RPC failed on its way, a new binding may help. */
orv_bool_t orv_gen_cli_is_network_error(orv_status_t status);

/* ---- the call worker ----------------------------------------------------- */
/* Worker states (the op's state word). */
enum : orv_uint32_t {
    ORV_GEN_CLI_STATE_BIND = 1,
    ORV_GEN_CLI_STATE_RPC = 2,
    ORV_GEN_CLI_STATE_WAIT = 3,
    ORV_GEN_CLI_STATE_DELAY_GROWING = 4,
    ORV_GEN_CLI_STATE_DELAY_JITTERED = 5,
    ORV_GEN_CLI_STATE_DELAY_FIXED = 6,
};
/* Drives op: first_entry 1 from a wrapper (the other two 0), 0 when a
 * completion re-enters with the RPC status and the step's status. 55 when
 * the op goes on asynchronously; else the final untranslated status with
 * the op still allocated. */
orv_status_t orv_gen_cli_call__worker(orv_gen_cli_op_t *op, orv_uint32_t first_entry, orv_status_t rpc_status,
                                      orv_status_t status);
/* Completions of the worker's asynchronous steps; each queues the op on
 * the socket pool's alternate dispatch, never re-entering the worker on
 * the completing thread. */
void orv_gen_cli_call__bindcache_call_done(orv_rm_bindcache_res_t *res, void *op, void *unused);
void orv_gen_cli_generic_call__rpc_done(orv_gen_cli_op_t *op, orv_status_t rpc_status, void *res, void *sw_res,
                                        void *rcap_res);
void orv_gen_cli_generic_call__rpc_done_rcap(orv_gen_cli_op_t *op, orv_status_t rpc_status, void *res,
                                             void *sw_res, void *rcap_res);
void orv_gen_cli_generic_call__rpc_done_rwcap(orv_gen_cli_op_t *op, orv_status_t rpc_status, void *res,
                                              void *sw_res, void *rcap_res);
void orv_gen_cli_call__alt_dispatch(void *op, void *unused);
void orv_gen_cli_call__timer_queue_cb(void *op, orv_timer_queue_op_t *tq);
/* Default bind hooks over the bind cache: the target is a manager id
 * (by_mgrid) or an address list (by_netaddr); release, and deprecate with
 * release. */
orv_status_t orv_gen_cli_call_bindcache_get_by_mgrid(orv_uint32_t flags, const char *realm_name, void *target,
                                                     const orv_timespec_t *deadline, orv_completion_t completion,
                                                     orv_rm_bindcache_res_t *res);
orv_status_t orv_gen_cli_call_bindcache_get_by_netaddr(orv_uint32_t flags, const char *realm_name, void *target,
                                                       const orv_timespec_t *deadline, orv_completion_t completion,
                                                       orv_rm_bindcache_res_t *res);
orv_status_t orv_gen_cli_call_bindcache_release_normal(orv_rm_bindcache_res_t *res, const char *realm_name);
orv_status_t orv_gen_cli_call_bindcache_deprecate_release_normal(orv_rm_bindcache_res_t *res,
                                                                 const char *realm_name);
void orv_gen_cli_call__bindcache_release(orv_gen_cli_op_t *op);
void orv_gen_cli_call__bindcache_deprecate_release(orv_gen_cli_op_t *op);
/* The jittered delay for base_ns and a random word (the worker's state 5
 * draws r itself). */
void orv_gen_cli_call__jitter_delay(orv_uint64_t base_ns, orv_uint32_t r, orv_timespec_t *delay);

/* Runs a set-up op (op setup included) to its end, as every call wrapper
 * does. Synchronous: the final translated status, also stored in the
 * result; the op is freed. Asynchronous: 55, and the completion runs
 * exactly once on the socket pool, also when the call ends at once. */
orv_status_t orv_gen_cli_call_run(orv_gen_cli_op_t *op);
/* A whole call: setup, then orv_gen_cli_call_run. An asynchronous call
 * refused by setup (or answered by a bypass) is completed the same way,
 * with the refusal in the result's status word, and returns 55; only when
 * no op can be had at all (5) does it return the refusal. */
orv_status_t orv_gen_cli_call(orv_gen_cli_t *gc, orv_gen_cli_call_profile_t *prof_min,
                              orv_gen_cli_call_profile_t *prof_max, const char *file, int line, orv_uint32_t flags,
                              const char *realm_name, void *caller_ctx, orv_uint32_t caller_value,
                              orv_uint64_t *request_ctx, orv_timespec_t *deadline, void *args, void *start_write_args,
                              void *get_r_cap_args, orv_completion_t completion, void *res, void *start_write_res,
                              void *get_r_cap_res);
