/*
 * The command lifecycle: obtaining a descriptor with its task tag,
 * recording its completion status, completing answer-less PDUs once they
 * are written, waiting for a command, retiring a descriptor when its last
 * reference goes (running its callbacks exactly once or waking its
 * waiter) and translating internal statuses (a PDU's digests are the
 * security part's, orv_ips_cmd_sec_digest).
 *
 * Ownership: descriptors of every kind but SCSI come from the descriptor
 * pool and go back to it at the end of their life; a SCSI command's
 * descriptor is its caller's (`caller_mem`), prepared once with
 * orv_ips_cmd_desc_init and torn down with orv_ips_cmd_desc_destroy. The
 * command counter counts descriptors in existence.
 *
 * Locks: session before command; `lock` guards only `pst` and `done`; a
 * waiting caller gives its session lock up while it waits.
 */
#pragma once

#include "common/orv_freelist.h"
#include "common/orv_types.h"
#include "ips/orv_ips_cmd_desc.h"
#include "ips/orv_ips_idref.h"
#include "ips/orv_ips_types.h"
#include "net/orv_sock_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_ips_session_ctx_s orv_ips_session_ctx_t;
typedef struct orv_ips_connection_ctx_s orv_ips_connection_ctx_t;

/* Statuses of the command lifecycle. */
enum : orv_status_t {
    ORV_IPS_E_CMD_TIMED_OUT = 7544,
    ORV_IPS_E_SESSION_ABORTING = 7546,
    ORV_IPS_E_NO_COMPLETION = 7553,
    ORV_IPS_E_INTERNAL_FIRST = 7750,
    ORV_IPS_E_INTERNAL_LAST = 7999,
};

/* The deferred user callback's procedure (the scheduler hook's argument). */
typedef void (*orv_ips_cmd_deferred_proc_t)(orv_ips_cmd_desc_t *cd);
/* A scheduler that may take a user callback over: (0, 0, 5, 0, the
 * descriptor's queue element, the descriptor, 0, the deferred procedure,
 * 0); 55 means it took it. */
typedef orv_status_t (*orv_ips_scheduler_function_t)(orv_uint32_t a0, orv_uint32_t a1, orv_uint32_t a2,
                                                     orv_uint32_t a3, orv_sock_alt_dispatch_data_t *elem, void *cd,
                                                     void *a6, orv_ips_cmd_deferred_proc_t proc, void *a8);

/* Module start of the lifecycle: installs retirement as the command
 * table's destroy procedure, sets up and enables the command timeouts and
 * creates the task-management freelist (undone on sl); 5 when a freelist
 * cannot be made. A descriptor obtained afterwards has its expiry timer
 * armed (orv_ips_cmd_timeout.h). */
orv_status_t orv_ips_cmd_init(orv_shutdown_list_t *sl);

/* Records of the transport's own task requests (orv_ips_cmd_task_mgmt_op_t),
 * while the module runs. */
extern orv_freelist_t *orv_ips_cmd_task_mgmt_fl;

/* Lock, condition, entry mutex and timer element of a caller's descriptor;
 * a failure undoes the earlier steps. */
orv_status_t orv_ips_cmd_desc_init(orv_ips_cmd_desc_t *cd);
void orv_ips_cmd_desc_destroy(orv_ips_cmd_desc_t *cd);

/* Obtains a descriptor of the given kind (caller_cd for SCSI, the pool
 * otherwise), enters it under cmdref's tag when it carries one or under a
 * new tag, and resolves cmdref to it (type CMD or CMD_LOCAL). 7546 when the
 * session is aborting or its connection is being removed. The session is
 * locked by the caller. */
orv_status_t orv_ips_cmd_get_ptr_impl(orv_ips_session_ctx_t *session, orv_ips_connection_ctx_t *conn,
                                      orv_ips_cmd_desc_type_t type, orv_ips_idref_type_t ref_type,
                                      orv_ips_idref_t *cmdref, orv_ips_cmd_desc_t *caller_cd, const char *file,
                                      int line);
/* The same, locking the session of sidref itself. */
orv_status_t orv_ips_cmd_get_impl(orv_ips_idref_t *sidref, orv_ips_cmd_desc_type_t type,
                                  orv_ips_idref_type_t ref_type, orv_ips_idref_t *cmdref, orv_ips_cmd_desc_t *caller_cd,
                                  const char *file, int line);

/* Records status as the command's completion: the first one stands, a
 * later failure replaces it, a later success never hides a failure. 7543
 * when cmdref finds no descriptor. */
orv_status_t _orv_ips_cmd_done(orv_ips_idref_t *cmdref, orv_status_t status, const char *file, int line);
#define orv_ips_cmd_done(cmdref, status) _orv_ips_cmd_done((cmdref), (status), ORV_FILE_LINE)

/* After a PDU was written whole: PDUs that expect no answer complete with
 * 0 and give their tag back. */
orv_status_t orv_ips_cmd_send_done(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref);

/* Waits until the descriptor of cmdref (resolved, the caller's reference,
 * which this drops) is retired and returns its status; sidref (or null) is
 * the session lock the caller holds, given up while waiting. With a read
 * claim of the session's connection the caller reads the answer itself
 * first (orv_ips_cmd_read_claimed); the claim is over on return. */
orv_status_t orv_ips_cmd_wait_done(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref,
                                   orv_sock_read_claim_t *claim = nullptr);

/* Retirement (the command table's destroy procedure). */
void orv_ips_cmd_destroy(orv_ips_cmd_desc_t *cd);
void orv_ips_cmd_std_callback(orv_ips_cmd_desc_t *cd, void *arg1, void *arg2);
/* The standard callback's work: the user callback under the issuer's
 * context id (or handed to the scheduler hook), the status translated
 * when asked, incomplete_msg (~p descriptor, ~S stack) logged for a
 * command never completed; a pool descriptor nobody owns or waits for
 * goes back to its pool. */
void orv_ips_cmd_user_callback_run(orv_ips_cmd_desc_t *cd, orv_bool_t translate, const char *incomplete_msg);
void orv_ips_cmd_deferred_user_callback(orv_ips_cmd_desc_t *cd);
void orv_ips_cmd_null_callback(orv_ips_cmd_desc_t *cd, void *arg1, void *arg2);

/* Installs the transport's sys callback and the caller's user callback
 * (recording the calling thread's context id); clearing sets a null one. */
void orv_ips_cmd_callback_set(orv_ips_cmd_desc_t *cd, orv_ips_callback_fun_t fn, void *arg1, void *arg2);
void orv_ips_cmd_user_callback_set(orv_ips_cmd_desc_t *cd, const orv_ips_callback_t *ucb);
/* An initiator's login command lets its caller's records go (the status
 * and answer it was to write), its opstat ended as success or not. */
void orv_ips_cmd_login_let_go(orv_ips_cmd_desc_t *cd, orv_bool_t success);

/* 7750..7999 become 7547 (logged); everything else passes. */
orv_status_t orv_ips_cmd_translate_error(orv_status_t status);
orv_uint32_t orv_ips_cmd_get_pending(void);
void orv_ips_install_scheduler_function(orv_ips_scheduler_function_t fn);
orv_status_t orv_ips_cmd_get_target_sid(orv_ips_session_id_t sid, orv_ips_tsid_t *tsid);

/* The command table (the nexus's), for the transport's reference calls. */
orv_ips_id_table_t *orv_ips_cmd_table(void);
