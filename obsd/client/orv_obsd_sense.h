/*
 * A device's status byte and sense bytes as one status of the
 * object-storage range: 0 good; 1 (check) and 3 (terminated) read the
 * sense code and its qualifier, whose values 1 to 65 map through the
 * device-to-client table; 2 busy, 4 queue full; anything unknown is logged
 * and reported as 1539 (status), 1537 (code) or 1538 (qualifier).
 */
#pragma once

#include "obsd/client/orv_obsd_client.h"

enum : orv_uint32_t { ORV_OBSD_SENSE_TABLE_SIZE = 66 };

/* The device's qualifiers 0 to 65 as client statuses. */
extern const orv_uint32_t obsd_server_to_client_error_conv_tbl[ORV_OBSD_SENSE_TABLE_SIZE];

/* With a status byte other than 0, copies the sense bytes into the
 * record's sense (missing sense reads as code 0, qualifier 0). */
void orv_obsd_sense_t_unmarshall_if_failed(orv_obsd_command_t *wire_data);
/* The status of the record's status byte and sense. */
orv_status_t orv_obsd_xlate_sense(const orv_obsd_command_t *wire_data);
