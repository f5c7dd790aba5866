/*
 * The ping engine: checks a device by logging in, pinging and logging out,
 * as an explicit state machine (LOGIN -> PING -> LOGOUT -> COMPLETE). A
 * failed login ends it (a login the device refuses is a failure too, and
 * its session is taken down); a failed ping still logs out, so no session
 * is left behind.
 *
 * Synchronous without a callback function; with one, 7509 and the
 * callback gets a descriptor whose cmd_rc is the result. The result is
 * the last step's status, or the ping's when that one is 0.
 */
#pragma once

#include "common/orv_net_addr_types.h"
#include "common/orv_types.h"
#include "ips/orv_ips_cmd_desc.h"
#include "ips/orv_ips_txt_types.h"
#include "ips/orv_ips_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

typedef enum orv_ips_ping_state_e : orv_uint32_t {
    ORV_IPS_PING_STATE_LOGIN = 0,
    ORV_IPS_PING_STATE_PING = 1,
    ORV_IPS_PING_STATE_LOGOUT = 2,
    ORV_IPS_PING_STATE_COMPLETE = 3,
} orv_ips_ping_state_t;

enum : orv_uint32_t {
    ORV_IPS_PING_OP_FL_MAX = 10,
    ORV_IPS_PING_OP_FL_INITIAL = 3,
};

/* One run of the engine, from orv_ips_ping_netaddr until it completes. */
typedef struct orv_ips_ping_op_s {
    orv_net_addr_t remote_addr;
    orv_ips_callback_t caller_ucb;
    orv_ips_callback_t internal_ucb;
    orv_ips_session_id_t sid;
    orv_status_t cmd_rc;
    orv_status_t ping_rc;
    orv_status_t login_rc; /* the device's answer to the login */
    orv_ips_txt_param_holder_t login_txt_out;
    orv_ips_buffer_t null_buf;
    orv_ips_ping_state_t state;
    orv_bool_t sync_path;
    orv_uint32_t bytes_returned;
    orv_ips_cmd_desc_t cmd_desc; /* the caller's callback gets it, only cmd_rc set */
    struct orv_ips_ping_op_s *next;
} orv_ips_ping_op_t;

/* The record freelist (freed on sl); 5 when it cannot be made. */
orv_status_t orv_ips_ping_init(orv_shutdown_list_t *sl);
/* Checks the device at remote_addr: 5 without a record, else the engine's
 * result (7509 with ucb's function). */
orv_status_t orv_ips_ping_netaddr(const orv_net_addr_t *remote_addr, const orv_ips_callback_t *ucb);
/* Runs the engine from the record's state. */
orv_status_t orv_ips_ping_engine(orv_ips_ping_op_t *op);
/* The internal completion of each asynchronous step (arg1 the record). */
void orv_ips_ping_callback_wrapper(orv_ips_cmd_desc_t *cd, void *op, void *unused);
