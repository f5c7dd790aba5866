/*
 * The unit in which the transmit scheduler queues one PDU of a command
 * descriptor: the PDU's I/O vector (built by the wire layer) and what the
 * scheduler tracks while it is written.
 */
#pragma once

#include "common/orv_types.h"
#include "ips/orv_ips_idref.h"
#include "ips/orv_ips_types.h"

typedef struct orv_ips_socket_holder_s orv_ips_socket_holder_t;

typedef enum orv_ips_tx_sched_cmd_type_e : orv_uint32_t {
    ORV_IPS_TX_SCHED_IMMEDIATE = 0,
    ORV_IPS_TX_SCHED_DATA = 1,
    ORV_IPS_TX_SCHED_FLOW_CONTROL = 2,
} orv_ips_tx_sched_cmd_type_t;

typedef struct orv_ips_tx_sched_data_unit_s {
    orv_ips_iovec_t iovec;     /* the PDU's own vector */
    orv_ips_idref_t cmd_idref; /* the descriptor while queued */
    orv_uint32_t byte_len;     /* bytes not yet written */
    orv_uint32_t iovec_len;    /* vectors not yet fully written */
    orv_ips_tag_t cmd_itt;
    orv_ips_idref_type_t cmd_idref_type;
    orv_ips_tx_sched_cmd_type_t cmd_tx_type;
    orv_ips_socket_holder_t *sh;
    struct orv_ips_tx_sched_data_unit_s *next;
    struct orv_ips_tx_sched_data_unit_s *prev;
} orv_ips_tx_sched_data_unit_t;
