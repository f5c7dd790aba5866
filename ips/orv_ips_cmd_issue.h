/*
 * The pattern every command-issuing operation follows once its writer has
 * built the request PDU (and returned the command reference, resolved):
 * the transport's sys callback and the caller's user callback installed,
 * the command handed to the transmit scheduler, then either 7509 with the
 * tag written out (a callback will report the completion) or a wait for
 * the command's status. A failure undoes the steps in reverse order.
 *
 * The command reference is consumed on every path; the session reference
 * stays the caller's (a lock the caller holds through it is given up
 * while waiting and taken back after). Statuses come back translated.
 */
#pragma once

#include "common/orv_types.h"
#include "ips/orv_ips_cmd_desc.h"
#include "ips/orv_ips_idref.h"
#include "ips/orv_ips_tx_sched_types.h"
#include "ips/orv_ips_types.h"

/* Installs orv_ips_cmd_std_callback as the sys callback, then ucb (or
 * none) as the user callback. */
void orv_ips_cmd_issue_callbacks_set(orv_ips_cmd_desc_t *cd, const orv_ips_callback_t *ucb);
/* The same for a command its writer left unlocked: under the command's lock. */
void orv_ips_cmd_issue_callbacks_set_ref(orv_ips_idref_t *cmdref, const orv_ips_callback_t *ucb);
/* Hands the command to the scheduler's queue (the flow-control queue, or
 * the immediate one for task management; data: the data queue), then
 * returns 7509 (with ucb's function) or waits. label names the operation
 * in the failure log. */
orv_status_t orv_ips_cmd_issue_send(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref, orv_bool_t data,
                                    const orv_ips_callback_t *ucb, orv_ips_tag_t *cmd_tag, const char *label);
/* Both, for an operation with nothing between them. */
orv_status_t orv_ips_cmd_issue(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref, const orv_ips_callback_t *ucb,
                               orv_ips_tag_t *cmd_tag, const char *label);
/* The failure path on its own (callbacks cleared, tag released, command
 * reference dropped), for a failure after the writer and before the send. */
orv_status_t orv_ips_cmd_issue_unwind(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref, orv_status_t st,
                                      const char *label);
