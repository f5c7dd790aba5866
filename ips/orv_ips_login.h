/*
 * The initiator's login, logout and text commands. A login creates a
 * session with a new ISID, opens its connection (non-blocking connect) and
 * sends a LOGIN CMD with the caller's keys; the device's answer is
 * written to the caller's login status (and keys). A logout sends a
 * LOGOUT CMD; when it retires (answered, aborted or timed out) the
 * connection and with it the session are removed.
 *
 * Every call is synchronous without a callback function and asynchronous
 * with one (7509: the callback reports the end). The login's record lives
 * from the start of a login until its command is queued; a failure before
 * the connection exists undoes the session in reverse order, a failure of
 * the connection step removes the session at once.
 *
 * Locks: the session is held while the login is built and given up while
 * a caller waits; the connection's removal callbacks are appended under
 * the session lock.
 */
#pragma once

#include "common/orv_net_addr_types.h"
#include "common/orv_opstat.h"
#include "common/orv_types.h"
#include "ips/orv_ips_idref.h"
#include "ips/orv_ips_txt_types.h"
#include "ips/orv_ips_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_net_addr_list_s orv_net_addr_list_t;

/* One login between its start and the moment its command is queued. */
typedef struct orv_ips_cmd_login_netaddr_op_s {
    orv_ips_txt_param_holder_t login_args; /* the keys sent */
    orv_ips_session_id_t sid;
    orv_ips_tag_t cmdid; /* the login command's tag */
    orv_net_addr_t target_address;
    orv_status_t callback_rc; /* the connection step's result when it ran in the caller's thread */
    orv_bool_t sync;
    orv_ips_txt_param_holder_t *txt;
    orv_status_t *login_status;
    orv_ips_tag_t *cmd_tag;
    orv_ips_callback_t ucb;
    orv_timer_cc64_t timer; /* login_connection_create */
} orv_ips_cmd_login_netaddr_op_t;

enum : orv_uint32_t {
    ORV_IPS_LOGIN_OP_FREELIST_MAX = 16,
    ORV_IPS_LOGIN_OP_FREELIST_INITIAL = 4,
    ORV_IPS_LOGIN_OP_FREELIST_GROWTH = 4,
};

/* The login records' freelist, destroyed when sl runs; 5. */
orv_status_t orv_ips_login_init(orv_shutdown_list_t *sl);

/* Logs in to remote_addr (port 0: the rendezvous port). sid and
 * login_status are required (7). Results: 0 (a synchronous exchange
 * ended: success or refusal is in *login_status), 7509 (ucb reports the
 * end), 55 (asynchronous, and the connection step already wrote its
 * failure to *login_status), or the failing step's status. *txt receives
 * the device's keys, which the caller frees. identity is not used. */
orv_status_t orv_ips_cmd_login_netaddr(const orv_net_addr_t *remote_addr, orv_net_addr_t *local_addr,
                                       const orv_ips_txt_param_holder_t *text_cmds, const void *identity,
                                       const orv_ips_callback_t *ucb, orv_ips_tag_t *cmd_tag,
                                       orv_ips_session_id_t *sid, orv_status_t *login_status,
                                       orv_ips_txt_param_holder_t *txt);
/* The first address of the list; the others are not tried. */
orv_status_t orv_ips_cmd_login_netaddr_list(const orv_net_addr_list_t *remote_addr_list, orv_net_addr_t *local_addr,
                                            const orv_ips_txt_param_holder_t *txt_param, const void *identity,
                                            const orv_ips_callback_t *ucb, orv_ips_tag_t *cmd_tag,
                                            orv_ips_session_id_t *sid, orv_status_t *login_status,
                                            orv_ips_txt_param_holder_t *txt);
/* A "scsi://" URL; its parse failure is returned. */
orv_status_t orv_ips_cmd_login(const char *scsi_url, orv_net_addr_t *local_address,
                               const orv_ips_txt_param_holder_t *text_cmds, const void *identity,
                               const orv_ips_callback_t *ucb, orv_ips_tag_t *cmd_tag, orv_ips_session_id_t *sid,
                               orv_status_t *login_status, orv_ips_txt_param_holder_t *txt);

/* Logs the session out: 0 when the logout (or, for a second logout, the
 * first one's connection removal) is done, 7509 when ucb reports it
 * (*cmd_tag 0), 7546 for a second asynchronous logout once the removal
 * runs or the session aborts, 7542 for an unknown session. */
orv_status_t orv_ips_cmd_logout(orv_ips_session_id_t sid, const void *identity, const orv_ips_callback_t *ucb,
                                orv_ips_tag_t *cmd_tag);

/* A text command of txt_type with the keys of txt_cmd; the answer's keys
 * go to txt_rsp (both required). 0, 7509 or the failing status. */
orv_status_t orv_ips_cmd_txt(orv_ips_session_id_t sid, orv_ips_txt_type_t txt_type,
                             const orv_ips_txt_param_holder_t *txt_cmd, const void *identity,
                             const orv_ips_callback_t *ucb, orv_ips_txt_param_holder_t *txt_rsp);

/* The connection step: queues the login command once connected, or
 * reports the failure in the login status and removes the session. */
void orv_ips_cmd_login_netaddr__connection_create_done(orv_status_t status, orv_ips_idref_t *sidref, void *arg);
/* The logout command's sys callback (arg1: its logout arguments). */
void orv_ips_cmd_logout_callback(orv_ips_cmd_desc_t *cd, void *arg1, void *arg2);
