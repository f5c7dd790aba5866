/*
 * What one receive pass over a connection carries, on the initiator's side
 * and the target's alike: the socket, the PDU's common fields and buffers,
 * the session it belongs to, and the first failure with its line. Next is
 * the side's step result, Error the one a failure gives.
 */
#pragma once

#include "ips/orv_ips_nexus.h"
#include "ips/orv_ips_tx_sched.h"
#include "net/orv_sock_types.h"

template <typename Next, Next Error> struct orv_ips_rx_pass {
    orv_socket_t *sock;
    orv_ips_cmd_common_t common;
    orv_ips_buffer_t header_buffer, data_digest_buffer, preread;
    orv_ips_idref_t sidref;
    orv_ips_session_ctx_t *session = nullptr;
    orv_ips_connection_ctx_t *conn = nullptr;
    orv_uint8_t flags = 0;
    orv_status_t err_rc = ORV_OK;
    int err_line = 0;

    Next fail(orv_status_t st, int line)
    {
        err_rc = st;
        err_line = line;
        return Error;
    }
    void stage0() { conn->read_stage = ORV_IPS_TX_SCHED_RX_NONE; }
    /* A data PDU cut short: its rest is on its way. */
    bool mid_data() const
    {
        return conn->read_stage == ORV_IPS_TX_SCHED_RX_DATA && conn->partial_read.data_cmd_idref.ptr != nullptr;
    }
};
