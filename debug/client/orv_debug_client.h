/*
 * The debug client: the calling side of the debug operation set (set 10)
 * that every node serves, built into the user-space programs only.
 *
 * The module registers the set's call table with the bind cache for
 * manager types 1 to 31, so every binding the bind cache makes carries it
 * (a binding made by address is registered as type 7), and runs a
 * generic-client instance "debug" whose one profile is the hook call. The
 * stubs of every operation are generated from debug/orv_debug_ops.rpc; the
 * functions below bind to one node, make one synchronous call and give the
 * binding back (deprecated after a transport failure).
 */
#pragma once

#include "common/orv_shutdown.h"
#include "common/orv_trace_module.h"
#include "debug/orv_debug_ops_rpc.h"
#include "gen_cli/orv_gen_cli.h"
#include "rm/client/orv_rm_client.h"

enum : orv_uint32_t {
    ORV_DEBUG_TARGET_MGR_ID = 1,
    ORV_DEBUG_TARGET_RESERVED = 2,
    ORV_DEBUG_TARGET_NET_ADDR = 3,
    ORV_DEBUG_OP_HOOK = 37,
    ORV_DEBUG_CALL_INDEXES = 39,
    ORV_DEBUG_CALL_VERSIONS = 2,
    ORV_DEBUG_TRACE_MODULE_ID = 64,
    /* A binding made straight to an address is one to a node of this type. */
    ORV_DEBUG_ADDR_MGR_TYPE = 7,
    ORV_DEBUG_TRACE_START_F_FILTER_ALL = 64,
    ORV_DEBUG_TRACE_COLLECT_F_WAIT = 1,
    ORV_DEBUG_RM_PORT = 3095,
};

/* The node a call goes to; the caller zeroes it before filling it. */
typedef struct orv_debug_target_s {
    orv_uint32_t type; /* ORV_DEBUG_TARGET_MGR_ID or _NET_ADDR */
    union {
        orv_mgr_id_t mgr_id;
        orv_net_addr_t addr;
    } u;
} orv_debug_target_t;

/* The caller's result of _orv_debug_hook: the status is the second word. */
typedef struct orv_debug_hook_res_s {
    orv_uint32_t version;
    orv_status_t status;
    orv_debug_rpc_buf_a out_buf; /* the caller frees it (orv_debug_hook_res_free) */
} orv_debug_hook_res_t;

extern orv_gen_cli_t orv_debug_gen_cli;
extern orv_gen_cli_call_profile_t orv_debug_call_profile_hook_v1;
extern orv_uint32_t orv_debug_is_initted;

/* ---- module ---------------------------------------------------------------- */
orv_status_t orv_debug_init(void);
orv_status_t orv_debug_shutdown(void);
orv_status_t orv_debug_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_bool_t orv_debug_check_initted(void);
void orv_debug_client_add_profiles(void);

/* ---- the generic-client path (no program calls it) ------------------------- */
orv_status_t orv_debug_hook_args_to_rpc_v1(void *args, void *rpc_args);
orv_status_t orv_debug_hook_rpc_v1_to_res(void *rpc_res, void *res);
void orv_debug_hook_args_rpc_v1_free(void *rpc_args);
void orv_debug_hook_res_rpc_v1_free(void *rpc_res);
void orv_debug_hook_res_free(orv_debug_hook_res_t *res);
/* 2 before the start, 7 without res; 55 when a callback finishes the call. */
orv_status_t _orv_debug_hook(ORV_RM_CALL_PARAMS(orv_debug_hook_rpc_args_v1_t, orv_debug_hook_res_t));

/* ---- functions: bind to one node, call once, give the binding back --------- */
/* Each returns 2 before the start, then a binding failure (1 for target
 * type 2, 7 for an unknown type, the bind cache's status), then the call's.
 * realm: a tagged realm name, or null or empty for the default realm. */
orv_status_t orv_debug_get_binding(const orv_uint8_t *realm, const orv_debug_target_t *target,
                                   orv_rpc_binding_t **binding, orv_rm_bindcache_res_t *handle);
/* Deprecates the binding after a transport or security failure, else
 * releases it; a failure is only logged. */
void _orv_debug_release_binding(const char *file, int line, orv_rm_bindcache_res_t *handle, orv_status_t status);
#define orv_debug_release_binding(handle, status) _orv_debug_release_binding(__FILE__, __LINE__, (handle), (status))
/* The statuses after which a binding is not used again. */
orv_bool_t orv_debug_is_transport_failure(orv_status_t status);

typedef const orv_uint8_t *orv_debug_realm_t;
orv_status_t orv_debug_trace_stop(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_uint32_t trace_id);
orv_status_t orv_debug_trace_spill(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_uint32_t trace_id);
orv_status_t orv_debug_trace_cancel_collect(orv_debug_realm_t realm, const orv_debug_target_t *t,
                                            orv_uint32_t trace_id);
orv_status_t orv_debug_trace_insert_string(orv_debug_realm_t realm, const orv_debug_target_t *t,
                                           const orv_debug_rpc_string_a *text, orv_uint32_t trace_id);
orv_status_t orv_debug_trace_query(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_uint32_t *running);
orv_status_t orv_debug_trace_destroy(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_uint32_t trace_id);
orv_status_t orv_debug_trace_list(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_debug_trace_id_a *ids);
orv_status_t orv_debug_context_switch_start(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_uint32_t word);
orv_status_t orv_debug_context_switch_count_get(orv_debug_realm_t realm, const orv_debug_target_t *t,
                                                orv_uint64_t *count);
orv_status_t orv_debug_context_switch_stop(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_uint32_t word);
orv_status_t orv_debug_gco_cache_get_capacity_used(orv_debug_realm_t realm, const orv_debug_target_t *t,
                                                   const orv_stor_obj_id_t *obj_id, orv_uint64_t *used);
/* Names are NUL-terminated texts of at most 255 characters (else 7). */
orv_status_t orv_debug_data_remote_write(orv_debug_realm_t realm, const orv_debug_target_t *t, const char *name,
                                         const orv_debug_data_a *data);
orv_status_t orv_debug_data_remote_list(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_debug_data_a *out);
orv_status_t orv_debug_cache_deprecate(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_uint32_t flags,
                                       const char *cache_name);
orv_status_t orv_debug_cache_get_bucket_lengths(orv_debug_realm_t realm, const orv_debug_target_t *t,
                                                const char *cache_name, orv_debug_data_a *out);
orv_status_t orv_debug_prof_control(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_uint32_t prof_flags);
orv_status_t orv_debug_misc_control(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_uint32_t flags);
orv_status_t orv_debug_misc_control_word2(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_uint32_t value);
orv_status_t orv_debug_obsd_attribute_stats(orv_debug_realm_t realm, const orv_debug_target_t *t);
orv_status_t orv_debug_trace_set_final_spillfile(orv_debug_realm_t realm, const orv_debug_target_t *t,
                                                 const orv_debug_rpc_string_a *name);
orv_status_t orv_debug_mem_outage_control(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_uint32_t word1,
                                          orv_uint32_t word2, orv_uint32_t word3,
                                          const orv_debug_rpc_list_of_strings_a *strings);
orv_status_t orv_debug_dump_cache_contents_by_name(orv_debug_realm_t realm, const orv_debug_target_t *t,
                                                   const orv_debug_rpc_string_a *cache_name, orv_status_t *dump_status);
orv_status_t orv_debug_trace_reset(orv_debug_realm_t realm, const orv_debug_target_t *t);

/* Flag 64 (filter all) is refused here with 49 before anything is sent. */
orv_status_t orv_debug_trace_start(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_uint32_t trace_id,
                                   orv_uint32_t flags, orv_uint32_t extension_minutes, orv_uint32_t buffer_size,
                                   const char *spill_file, const orv_trace_module_filter_t *filter,
                                   const orv_trace_set_t *default_sets);
/* Flag 1 waits without a time limit. The collected bytes go to *bytes when
 * given (the caller frees them with orv_debug_rpc_string_a_free), else they
 * are freed; the result is then the node's collection status. */
orv_status_t orv_debug_trace_collect(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_uint32_t trace_id,
                                     orv_uint32_t flags, orv_uint32_t size, orv_debug_rpc_string_a *bytes,
                                     orv_uint32_t *seqno);
/* The caller frees filter->ptmf_modules (orv_debug_trace_filter_entries_free). */
orv_status_t orv_debug_trace_info(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_uint32_t trace_id,
                                  orv_uint32_t *size, orv_uint32_t *flags, orv_trace_module_filter_t *filter);
void orv_debug_trace_filter_entries_free(orv_trace_module_filter_t *filter);
orv_status_t orv_debug_trace_modify(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_uint32_t trace_id,
                                    orv_uint32_t new_size, const orv_trace_module_filter_t *filter);
/* The hook's return code is the result once the call went through (0 in
 * *rc when it did not); output data go to *out (the caller frees them
 * with orv_debug_hook_output_free) only when the hook answered 0. */
orv_status_t orv_debug_hook(orv_debug_realm_t realm, const orv_debug_target_t *t, const char *hook_name,
                            const void *in, orv_uint32_t in_len, orv_int32_t *rc, void **out, orv_uint32_t *out_len);
void orv_debug_hook_output_free(void *out, orv_uint32_t out_len);
/* Both retry on a new binding after a transport failure, at most
 * ORV_DEBUG_READ_ATTEMPTS times, ORV_DEBUG_READ_PAUSE_SEC apart. */
enum : orv_uint32_t { ORV_DEBUG_READ_ATTEMPTS = 10, ORV_DEBUG_READ_PAUSE_SEC = 1 };
/* The pause between attempts (tests shorten it). */
extern orv_timespec_t orv_debug_read_pause;
orv_status_t orv_debug_data_remote_read(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_uint32_t flags,
                                        const char *name, orv_debug_data_a *out);
orv_status_t orv_debug_sm_get_layout_table(orv_debug_realm_t realm, const orv_debug_target_t *t,
                                           const orv_uint32_t *selector, orv_debug_sm_layout_table_t *out);
/* The file manager on the host of a realm manager (port 3095): a zero
 * address when the target is not one or no file manager runs there. */
orv_status_t orv_debug_rm_addr_to_fm_addr(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_net_addr_t *out);
/* 7 for a used count without entries or a module name without its NUL in
 * its 32 bytes, 5 out of memory; the caller frees rpc->data
 * (orv_debug_trace_filter_rpc_free); the names point into filter. */
orv_status_t orv_debug_trace_filter_to_rpc(const orv_trace_module_filter_t *filter, orv_debug_trace_filter_a *rpc);
void orv_debug_trace_filter_rpc_free(orv_debug_trace_filter_a *rpc);
orv_bool_t orv_debug_trace_is_filter_in_defaults(const orv_trace_module_filter_t *filter);
