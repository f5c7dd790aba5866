/*
 * The mirroring calls as the mock-up sees them: the primary's remote_open
 * and remote_batch over the "kern_log_mockup_client" instance, and the
 * server side of operation set 63 that every manager binding carries.
 */
#pragma once

#include "kern_log/orv_kern_log_mockup.h"

typedef struct orv_rpc_sys_s orv_rpc_sys_t;
typedef struct orv_sec_creds_s orv_sec_creds_t;
typedef struct orv_rpc_binding_s orv_rpc_binding_t;

/* The sender's completion: (group, pointer to the call's final status). */
typedef void (*orv_kern_log_mockup_batch_done_t)(void *group, void *status);

/* Sends batch b of group g (lock not held) with the time now: 55 when
 * done(g, &status) follows on a dispatch thread, else the final status
 * (the call's, or the backup's answer). */
orv_status_t orv_kern_log_mockup_send_remote_batch(orv_kern_log_mockup_log_group_t *g, orv_kern_log_mockup_batch_t *b,
                                                   const orv_timespec_t *now, orv_kern_log_mockup_batch_done_t done);

/* The server side of set 63 on one binding, behind the admission check
 * that admits only a verified manager. */
orv_status_t orv_kern_log_mockup_svr_registration(orv_rpc_sys_t *sys, orv_rpc_binding_t *binding);

/* The credentials the mirroring calls carry (a manager's; null: the
 * process's default ones). The caller keeps them alive. */
void orv_kern_log_mockup_client_set_creds(orv_sec_creds_t *creds);
/* Frees a group's call record (null is fine). */
void orv_kern_log_mockup_batch_call_free(void *call);
