/*
 * Security operation statistics: the 27 call counters of the credentials
 * layer and of the two identity-sending protocols ("nokrb" and "nfs"), the
 * timed credential look-up, their wire forms and log lines, and the small
 * module whose shutdown list other parts of the library may use.
 */
#pragma once

#include "common/orv_log.h"
#include "common/orv_types_wire.h"
#include "common/orv_types.h"

typedef struct orv_sec_opstats_creds_calls_s {
    orv_uint64_t op__set_creds;
    orv_uint64_t op__detach_creds;
    orv_uint64_t op__get_creds;
    orv_uint64_t op__ucreds__matchfunc;
    orv_uint64_t op__ucreds__mem_reclaim;
    orv_uint64_t op__prot_nokrb__send_caller_cli;
    orv_uint64_t op__prot_nokrb__send_caller_cli__bogus_rpc_version_state;
    orv_uint64_t op__prot_nokrb__send_caller_cli__rpc_v2_to_v1;
    orv_uint64_t op__prot_nokrb__send_caller_cli__rpc_v2_to_v1_failed;
    orv_uint64_t op__prot_nokrb__send_caller_cli__trying_rpc_v1_to_v2;
    orv_uint64_t op__prot_nokrb__send_caller_cli__sent_rpc_v1_sync;
    orv_uint64_t op__prot_nokrb__send_caller_cli__sent_rpc_v1_async;
    orv_uint64_t op__prot_nokrb__send_caller_cli__sent_rpc_v2_sync;
    orv_uint64_t op__prot_nokrb__send_caller_cli__sent_rpc_v2_async;
    orv_uint64_t op__prot_nokrb__send_caller_svr__rpc_v1;
    orv_uint64_t op__prot_nokrb__send_caller_svr__rpc_v2;
    orv_uint64_t op__prot_nfs__unix_send_uid_cli;
    orv_uint64_t op__prot_nfs__unix_send_uid_cli__bogus_rpc_version_state;
    orv_uint64_t op__prot_nfs__unix_send_uid_cli__rpc_v2_to_v1;
    orv_uint64_t op__prot_nfs__unix_send_uid_cli__rpc_v2_to_v1_failed;
    orv_uint64_t op__prot_nfs__unix_send_uid_cli__trying_rpc_v1_to_v2;
    orv_uint64_t op__prot_nfs__unix_send_uid_cli__sent_rpc_v1_sync;
    orv_uint64_t op__prot_nfs__unix_send_uid_cli__sent_rpc_v1_async;
    orv_uint64_t op__prot_nfs__unix_send_uid_cli__sent_rpc_v2_sync;
    orv_uint64_t op__prot_nfs__unix_send_uid_cli__sent_rpc_v2_async;
    orv_uint64_t op__prot_nfs__unix_send_uid_svr__rpc_v1;
    orv_uint64_t op__prot_nfs__unix_send_uid_svr__rpc_v2;
} orv_sec_opstats_creds_calls_t;

#define ORV_SEC_OPSTATS_CREDS_CALLS_COUNT 27
#define ORV_SEC_OPSTATS_CREDS_CALLS_OTW_SIZE 216
static_assert(sizeof(orv_sec_opstats_creds_calls_t) == 8 * ORV_SEC_OPSTATS_CREDS_CALLS_COUNT,
              "27 64-bit counters");

typedef orv_uint8_t orv_sec_opstats_creds_calls_otw_t[ORV_SEC_OPSTATS_CREDS_CALLS_OTW_SIZE];

typedef struct orv_sec_timed_opstats_s {
    orv_opstat_t op__ucreds__lookup;
} orv_sec_timed_opstats_t;

typedef orv_uint8_t orv_sec_timed_opstats_otw_t[sizeof(orv_opstat_t_otw_t)];

/* One counter of the table: its name and its log format. */
typedef struct orv_sec_opstats_counter_s {
    const char *name;
    const char *format;     /* "%s<name>%*s ~lu\n": prefix, width 57 - name length, " ", value */
    size_t offset;
} orv_sec_opstats_counter_t;

extern const orv_sec_opstats_counter_t orv_sec_opstats_creds_calls_counters[ORV_SEC_OPSTATS_CREDS_CALLS_COUNT];

void orv_sec_opstats_creds_calls_t_marshall(const orv_sec_opstats_creds_calls_t *in, orv_uint8_t *out);
void orv_sec_opstats_creds_calls_t_unmarshall(const orv_uint8_t *in, orv_sec_opstats_creds_calls_t *out);
/* 27 lines, the values aligned in one column after the prefix. */
void orv_sec_opstats_creds_calls_t_log(orv_log_prio_t priority, int flags, const char *prefix,
                                       const orv_sec_opstats_creds_calls_t *data);

void orv_sec_timed_opstats_t_marshall(const orv_sec_timed_opstats_t *in, orv_uint8_t *out);
void orv_sec_timed_opstats_t_unmarshall(const orv_uint8_t *in, orv_sec_timed_opstats_t *out);
void orv_sec_timed_opstats_t_log(orv_log_prio_t priority, int flags, const char *prefix,
                                 const orv_sec_timed_opstats_t *data);

/* Layer pattern. */
orv_status_t orv_sec_opstats_init(void);
void orv_sec_opstats_shutdown(void);
orv_bool_t orv_sec_opstats_check_initted(void);
/* Starts the layer and registers orv_sec_opstats_shutdown_auto on sl. */
orv_status_t orv_sec_opstats_init_on_shutdown_list(struct orv_shutdown_list_s *sl);
void orv_sec_opstats_shutdown_auto(void *ignored);
/* Creates the module lock; run once by the layer's first init,
 * check_initted or shutdown. */
void orv_sec_opstats_module_lock__init_once_proc(void);
