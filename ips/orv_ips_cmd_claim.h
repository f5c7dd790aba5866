/*
 * A caller that waits for its command's answer reads it on its own
 * thread: before the command is written it claims the read event of the
 * session's connection (the socket layer's read claim: the event off in
 * the dispatch set, the read lock taken as a callback's), and in its wait
 * it waits for the socket to turn readable and runs the connection's read
 * callback itself. The answer then costs the caller one wake-up (by the
 * kernel) instead of three (dispatch thread, pool worker, caller).
 *
 * The read callback reads whatever the socket holds, other commands'
 * PDUs too, whose completions then run on the caller's thread (the thread
 * that drops their last reference). While the caller's command is not
 * retired it claims again, through the session, until a wait finds
 * nothing: then it sleeps on the command as before (a slow device, a
 * build without claims, the event taken by a worker meanwhile).
 */
#pragma once

#include "common/orv_types.h"
#include "ips/orv_ips_cmd_desc.h"
#include "net/orv_sock_types.h"

typedef struct orv_ips_session_ctx_s orv_ips_session_ctx_t;

/* How long one claimed wait waits for the socket to turn readable. */
inline constexpr orv_uint32_t ORV_IPS_CMD_CLAIM_WAIT_US = 20000;
/* The most data a claimed command moves. A command answered in several
 * rounds (R2Ts, data-ins) is claimed too: the caller that reads an R2T
 * writes the data-out train itself, waiting for room on its own thread
 * (orv_ips_tx_sched_send), so each round costs it one wait instead of a
 * dispatch, a worker and its own wake-up. Before the trains were kept
 * by one writer, 1 MiB writes took twice as long read by their caller. */
inline constexpr orv_uint32_t ORV_IPS_CMD_CLAIM_MAX_DATA = 1u << 24;

/* Whether the caller of cd reads its answer itself. */
bool orv_ips_cmd_claim_suits(const orv_ips_cmd_desc_t *cd);

/* Session locked: claims the read event of an initiator session's
 * connection; false (claim->entry null) when refused. */
bool orv_ips_cmd_claim_reply(orv_ips_session_ctx_t *s, orv_sock_read_claim_t *claim);
/* No lock held, a claim made: runs the claimed reads until cd is retired
 * or a wait finds nothing; no claim is left on return. */
void orv_ips_cmd_read_claimed(orv_ips_cmd_desc_t *cd, orv_sock_read_claim_t *claim);
/* Whether the calling thread runs claimed reads for cd now: the read
 * callback that completes cd then ends there, as the claimant would, and
 * does not read the socket again only to find it empty (what else comes
 * goes to the dispatch thread, the event being on again). */
bool orv_ips_cmd_claimant_of(const orv_ips_cmd_desc_t *cd);
